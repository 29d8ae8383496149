// ZUDMONK.DLL: "KORV Monitor" as the spooler loads an installed language
// monitor, by its library and its InitializePrintMonitor.
#include "langmon/korv_monitor.h"
#include "plat/export.h"

KORV_EXPORT LPMONITOREX WINAPI InitializePrintMonitor(LPWSTR) {
    static MONITOREX table{sizeof(MONITOR), korv::langmon::MonitorTable()};
    return &table;
}

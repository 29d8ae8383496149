// ZUDMONK.DLL: "KORV Monitor" as the spooler loads an installed language
// monitor, by its library and its InitializePrintMonitor.
#include "langmon/korv_monitor.h"
#include "plat/export.h"

KORV_EXPORT LPMONITOREX WINAPI InitializePrintMonitor(LPWSTR) {
    static MONITOREX table{sizeof(MONITOR), korv::langmon::MonitorTable()};
    return &table;
}

// For tools such as the demo: how the last document on a printer went
// through the monitor. FALSE when none did.
KORV_EXPORT BOOL WINAPI KorvMonitor_LastDocument(LPCWSTR printer, DWORD* jobId, DWORD* pagesWritten,
                                                 DWORD* pagesRefused, DWORD* refusalError) {
    korv::langmon::DocumentReport report;
    if (!printer || !korv::langmon::LastDocument(printer, report)) return FALSE;
    if (jobId) *jobId = report.jobId;
    if (pagesWritten) *pagesWritten = report.pagesWritten;
    if (pagesRefused) *pagesRefused = report.pagesRefused;
    if (refusalError) *refusalError = report.refusalError;
    return TRUE;
}

// For tools: the engine's last status report for a printer. FALSE before
// the first.
KORV_EXPORT BOOL WINAPI KorvMonitor_LastStatus(LPCWSTR printer, DWORD* printerStatus, DWORD* jobStatus,
                                               DWORD* pagesPrinted) {
    korv::langmon::StatusSnapshot status;
    if (!printer || !korv::langmon::LastStatus(printer, status)) return FALSE;
    if (printerStatus) *printerStatus = status.printerStatus;
    if (jobStatus) *jobStatus = status.jobStatus;
    if (pagesPrinted) *pagesPrinted = status.pagesPrinted;
    return TRUE;
}

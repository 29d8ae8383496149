// What the spooler does with the driver's answer to the events that make a
// printer or a connection: a driver that refuses (its setup failed and was
// rolled back) leaves no printer behind, and the call fails with the
// driver's error. The driver may have deleted the printer itself from
// inside the event; that is no fault.
#include "spooler_internal.h"

namespace plat::spooler::detail {

DWORD InitializeAddedPrinter(const std::u16string& printer, const std::u16string& driver) {
    const DWORD rc = SendPrinterEvent(printer, driver, PRINTER_EVENT_INITIALIZE, 0);
    if (rc == ERROR_SUCCESS) return ERROR_SUCCESS;
    PrinterRecord left;
    if (LoadPrinter(printer, left) == ERROR_SUCCESS) {
        PurgeJobs(printer);
        ClosePrinterPorts(printer);
        DeletePrinterState(printer);
    }
    RaiseChange(printer, PRINTER_CHANGE_DELETE_PRINTER);
    return rc;
}

DWORD AnnounceConnection(const std::u16string& name, const std::u16string& driver) {
    const DWORD rc = SendPrinterEvent(name, driver, PRINTER_EVENT_ADD_CONNECTION, 0);
    if (rc == ERROR_SUCCESS) return ERROR_SUCCESS;
    std::u16string stored;
    if (FindConnection(name, &stored)) DeleteConnection(stored);
    return rc;
}

}  // namespace plat::spooler::detail

// The spooler's W functions for printer drivers, print monitors and
// ports: installing, listing and removing them.
#include "api_internal.h"
#include "spooler_internal.h"
#include "win/string.h"

using namespace plat::spooler::detail;
using namespace plat::spooler::api;

// ---- drivers --------------------------------------------------------------------------

// The fields levels 2 and 3 of a driver's record share.
template <typename Info>
static void PackDriverFiles(Info& r, const DriverRecord& d, Packer& pk) {
    // Works for both structures because they name these fields alike. On a sizing pass the packer
    // has no buffer: each Str call only adds to the length and returns null.
    r.cVersion = d.version;
    r.pName = pk.Str(d.name);
    r.pEnvironment = pk.Str(d.environment);
    r.pDriverPath = pk.Str(d.driverPath);
    r.pDataFile = pk.Str(d.dataFile);
    r.pConfigFile = pk.Str(d.configFile);
}

// Goes from handle to printer record to driver record, then packs that single driver at the level
// asked for. The level is judged last, so a bad handle or missing driver is reported before a bad
// level.
BOOL WINAPI GetPrinterDriverW(HANDLE hPrinter, LPWSTR pEnvironment, DWORD Level, LPBYTE pDriverInfo, DWORD cbBuf,
                              LPDWORD pcbNeeded) {
    Handle handle;
    if (!GetHandle(hPrinter, handle)) return FALSE;
    PrinterRecord record;
    // RecordOf also counts the queue's jobs, so a queue that cannot be counted fails this call as
    // well, though the count is not used here.
    if (DWORD rc = RecordOf(handle, record)) return Fail(rc);
    // A connection's driver is the one of that name installed here.
    if (record.driver.empty()) return Fail(ERROR_UNKNOWN_PRINTER_DRIVER);
    DriverRecord driver;
    if (DWORD rc = LoadDriver(record.driver, Str(pEnvironment), driver)) return Fail(rc);
    // PackArray works on lists, so the driver is wrapped in a list of one; the null count argument
    // goes with that, as this function has no count to return.
    std::vector<DriverRecord> one{driver};
    switch (Level) {
    case 1:
        return PackArray<DRIVER_INFO_1W>(
            one, [](DRIVER_INFO_1W& r, const DriverRecord& d, Packer& pk) { r.pName = pk.Str(d.name); }, pDriverInfo,
            cbBuf, pcbNeeded, nullptr);
    case 2:
        return PackArray<DRIVER_INFO_2W>(
            one,
            [](DRIVER_INFO_2W& r, const DriverRecord& d, Packer& pk) { PackDriverFiles(r, d, pk); },
            pDriverInfo, cbBuf, pcbNeeded, nullptr);
    case 3:
        return PackArray<DRIVER_INFO_3W>(
            one,
            [](DRIVER_INFO_3W& r, const DriverRecord& d, Packer& pk) {
                PackDriverFiles(r, d, pk);
                r.pHelpFile = pk.OptStr(d.helpFile);
                // With no dependent files the field is null rather than an empty list. Otherwise
                // each name keeps its zero and one more closes the list: "a.dll" and "b.dll" take
                // 6 + 6 + 1 = 13 units, 26 bytes.
                r.pDependentFiles = d.dependentFiles.empty() ? nullptr : pk.MultiSz(d.dependentFiles);
                r.pMonitorName = pk.OptStr(d.monitor);
                r.pDefaultDataType = pk.OptStr(d.defaultDatatype);
            },
            pDriverInfo, cbBuf, pcbNeeded, nullptr);
    default:
        return Fail(ERROR_INVALID_LEVEL);
    }
}

// Checks the arguments first and the caller's rights next, and only then builds and saves the
// record. Nothing is announced unless the save succeeded.
BOOL WINAPI AddPrinterDriverW(LPWSTR pName, DWORD Level, LPBYTE pDriverInfo) {
    if (pName && *pName) return Fail(ERROR_INVALID_NAME);
    if (Level != 3 && Level != 2) return Fail(ERROR_INVALID_LEVEL);
    // A level 2 record is the leading part of a level 3 one, so one pointer type serves both as
    // long as the later fields are read only when Level is 3.
    const auto* in = reinterpret_cast<const DRIVER_INFO_3W*>(pDriverInfo);
    if (!in || !in->pName || !*in->pName || !in->pDriverPath || !in->pConfigFile || !in->pDataFile)
        return Fail(ERROR_INVALID_PARAMETER);
    if (!CurrentCaller().admin) return Fail(ERROR_ACCESS_DENIED);
    DriverRecord record;
    record.version = in->cVersion;
    record.name = in->pName;
    // The environment is the one shared field that may be null; the name and the three file paths
    // were required above.
    record.environment = in->pEnvironment ? in->pEnvironment : kDefaultEnvironment;
    record.driverPath = in->pDriverPath;
    record.dataFile = in->pDataFile;
    record.configFile = in->pConfigFile;
    if (Level == 3) {
        record.helpFile = Str(in->pHelpFile);
        record.monitor = Str(in->pMonitorName);
        record.defaultDatatype = Str(in->pDefaultDataType);
        // Steps over each name and its zero until an empty name ends the list. For "a.dll",
        // "b.dll" the offsets are 0, 6 and 12, where the closing zero stops the loop. A null list
        // adds nothing.
        for (LPCWSTR p = in->pDependentFiles; p && *p; p += std::char_traits<char16_t>::length(p) + 1)
            record.dependentFiles.emplace_back(p);
    }
    bool replaced = false;
    if (DWORD rc = SaveDriver(record, &replaced)) return Fail(rc);
    // SaveDriver reports whether a driver of that name was already there, which decides between a
    // "set" and an "add" notice.
    RaiseChange(u"", replaced ? PRINTER_CHANGE_SET_PRINTER_DRIVER : PRINTER_CHANGE_ADD_PRINTER_DRIVER);
    if (replaced) {
        // Printers of an upgraded driver hear about it, as on Windows.
        DriverRecord saved;
        // The driver is read back from storage for the notices. If that fails, no printer is told,
        // but the call still succeeds because the driver itself is saved.
        if (LoadDriver(record.name, record.environment, saved) == ERROR_SUCCESS)
            for (const auto& printer : PrinterNames()) {
                PrinterRecord p;
                // Driver names are compared without regard to case, and a printer whose record
                // cannot be loaded is passed over instead of failing the installation.
                if (LoadPrinter(printer, p) == ERROR_SUCCESS && EqualNoCase(p.driver, record.name))
                    SendUpgrade(p.name, saved);
            }
    }
    return TRUE;
}

// Refuses to remove a driver that a printer still names, so the scan of the printers has to come
// before the deletion.
BOOL WINAPI DeletePrinterDriverW(LPWSTR pName, LPWSTR pEnvironment, LPWSTR pDriverName) {
    if (pName && *pName) return Fail(ERROR_INVALID_NAME);
    if (!pDriverName || !*pDriverName) return Fail(ERROR_INVALID_PARAMETER);
    if (!CurrentCaller().admin) return Fail(ERROR_ACCESS_DENIED);
    for (const auto& printer : PrinterNames()) {
        PrinterRecord p;
        // Only the driver's name is compared: a printer using it blocks the deletion whichever
        // environment was asked for.
        if (LoadPrinter(printer, p) == ERROR_SUCCESS && EqualNoCase(p.driver, pDriverName))
            return Fail(ERROR_PRINTER_DRIVER_IN_USE);
    }
    return Done(DeleteDriverState(pDriverName, Str(pEnvironment)));
}

BOOL WINAPI GetPrinterDriverDirectoryW(LPWSTR pName, LPWSTR pEnvironment, DWORD Level, LPBYTE pDriverDirectory,
                                       DWORD cbBuf, LPDWORD pcbNeeded) {
    if (pName && *pName) return Fail(ERROR_INVALID_NAME);
    if (Level != 1) return Fail(ERROR_INVALID_LEVEL);
    if (!pcbNeeded) return Fail(ERROR_INVALID_PARAMETER);
    std::u16string dir;
    // An environment that this call rejects ends the function here, before a path is built or a
    // size reported.
    if (DWORD rc = EnvironmentDirectory(Str(pEnvironment), &dir)) return Fail(rc);
    const std::u16string path = DriverDirectory(Str(pEnvironment));
    // Counted in bytes with the closing zero: a path of 39 characters needs 80.
    const DWORD needed = static_cast<DWORD>((path.size() + 1) * sizeof(WCHAR));
    *pcbNeeded = needed;
    // The size has been stored by now, so a first call with a null buffer fails with this error
    // but tells the caller how much to allocate.
    if (!pDriverDirectory || cbBuf < needed) return Fail(ERROR_INSUFFICIENT_BUFFER);
    std::memcpy(pDriverDirectory, path.c_str(), needed);
    return TRUE;
}

// ---- monitors and ports ---------------------------------------------------------------

BOOL WINAPI AddMonitorW(LPWSTR pName, DWORD Level, LPBYTE pMonitors) {
    if (pName && *pName) return Fail(ERROR_INVALID_NAME);
    if (Level != 2) return Fail(ERROR_INVALID_LEVEL);
    const auto* in = reinterpret_cast<const MONITOR_INFO_2W*>(pMonitors);
    if (!in || !in->pName || !in->pDLLName) return Fail(ERROR_INVALID_PARAMETER);
    if (!CurrentCaller().admin) return Fail(ERROR_ACCESS_DENIED);
    // The braces fill the monitor record by position: name, environment, library. A null
    // environment is stored as empty text.
    return Done(AddMonitorState({in->pName, Str(in->pEnvironment), in->pDLLName}));
}

BOOL WINAPI DeleteMonitorW(LPWSTR pName, LPWSTR pEnvironment, LPWSTR pMonitorName) {
    if (pName && *pName) return Fail(ERROR_INVALID_NAME);
    if (!pMonitorName || !*pMonitorName) return Fail(ERROR_INVALID_PARAMETER);
    if (!CurrentCaller().admin) return Fail(ERROR_ACCESS_DENIED);
    // A printer is tied to a monitor only through its driver, so each printer's driver is loaded
    // and the monitor named there is compared. Printers or drivers that cannot be loaded do not
    // block the deletion.
    for (const auto& printer : PrinterNames()) {
        PrinterRecord p;
        DriverRecord d;
        if (LoadPrinter(printer, p) == ERROR_SUCCESS && LoadDriver(p.driver, kDefaultEnvironment, d) == ERROR_SUCCESS &&
            EqualNoCase(d.monitor, pMonitorName))
            return Fail(ERROR_PRINT_MONITOR_IN_USE);
    }
    LONG rc = DeleteTree(HKEY_LOCAL_MACHINE, std::u16string(kMonitorsKey) + u"\\" + pMonitorName);
    // A missing registry key means there was no such monitor, so the registry's "file not found"
    // is turned into the spooler's own error; other codes pass unchanged.
    return Done(rc == ERROR_FILE_NOT_FOUND ? DWORD(ERROR_UNKNOWN_PRINT_MONITOR) : DWORD(rc));
}

BOOL WINAPI EnumMonitorsW(LPWSTR pName, DWORD Level, LPBYTE pMonitor, DWORD cbBuf, LPDWORD pcbNeeded,
                          LPDWORD pcReturned) {
    if (pName && *pName) return Fail(ERROR_INVALID_NAME);
    // The count is required here, unlike in the single-record queries, since a caller could not
    // otherwise tell how many records were written.
    if (!pcReturned) return Fail(ERROR_INVALID_PARAMETER);
    auto list = Monitors();
    if (Level == 1)
        return PackArray<MONITOR_INFO_1W>(
            list, [](MONITOR_INFO_1W& r, const MonitorRecord& m, Packer& pk) { r.pName = pk.Str(m.name); }, pMonitor,
            cbBuf, pcbNeeded, pcReturned);
    if (Level == 2)
        return PackArray<MONITOR_INFO_2W>(
            list,
            [](MONITOR_INFO_2W& r, const MonitorRecord& m, Packer& pk) {
                r.pName = pk.Str(m.name);
                r.pEnvironment = pk.Str(m.environment);
                r.pDLLName = pk.Str(m.dll);
            },
            pMonitor, cbBuf, pcbNeeded, pcReturned);
    return Fail(ERROR_INVALID_LEVEL);
}

BOOL WINAPI EnumPortsW(LPWSTR pName, DWORD Level, LPBYTE pPort, DWORD cbBuf, LPDWORD pcbNeeded, LPDWORD pcReturned) {
    if (pName && *pName) return Fail(ERROR_INVALID_NAME);
    if (!pcReturned) return Fail(ERROR_INVALID_PARAMETER);
    // The ports are collected before the level is looked at; both levels are then packed from this
    // same list.
    auto list = Ports();
    if (Level == 1)
        return PackArray<PORT_INFO_1W>(
            list, [](PORT_INFO_1W& r, const PortRecord& p, Packer& pk) { r.pName = pk.Str(p.name); }, pPort, cbBuf,
            pcbNeeded, pcReturned);
    if (Level == 2)
        return PackArray<PORT_INFO_2W>(
            list,
            [](PORT_INFO_2W& r, const PortRecord& p, Packer& pk) {
                r.pPortName = pk.Str(p.name);
                r.pMonitorName = pk.Str(p.monitor);
                r.pDescription = pk.Str(p.description);
                r.fPortType = p.type;
                r.Reserved = 0;
            },
            pPort, cbBuf, pcbNeeded, pcReturned);
    return Fail(ERROR_INVALID_LEVEL);
}

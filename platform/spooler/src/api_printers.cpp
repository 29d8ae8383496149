// The spooler's W functions for printers and connections: opening and
// closing them, their records and settings, adding and deleting printers
// and connections, listing them, and the user's default printer.
#include "api_internal.h"
#include "driver_ui.h"
#include "plat/devmode_bounds.h"
#include "plat/registry.h"
#include "spooler_internal.h"
#include "win/string.h"

using namespace plat::spooler::detail;
using namespace plat::spooler::api;

namespace {

// A connection of the user as listed: its printer when its computer is
// reached, else its name and server only. (A queue the server will not list
// to this process shows no jobs here; GetPrinterW on the connection says why.)
PrinterRecord ListedConnection(const std::u16string& name) {
    // Both steps must succeed: finding the printer on its server and loading its record. If either
    // fails the connection is still listed, so an unreachable server does not make it vanish.
    ServerPrinter where;
    PrinterRecord record;
    if (FindServerPrinter(name, where) == ERROR_SUCCESS && LoadServerPrinter(where, record) == ERROR_SUCCESS)
        return ConnectionView(where, record);
    return ConnectionRecord(name);
}

// Replaces the generic bits with the specific rights of a server or a printer and keeps the other
// bits. For a printer, GENERIC_READ | DELETE becomes PRINTER_READ | DELETE. OpenPrinterW relies on
// this before it looks for administrative rights, which a generic bit would otherwise hide.
ACCESS_MASK MapGeneric(ACCESS_MASK access, bool server) {
    const ACCESS_MASK read = server ? SERVER_READ : PRINTER_READ, write = server ? SERVER_WRITE : PRINTER_WRITE,
                      exec = server ? SERVER_EXECUTE : PRINTER_EXECUTE, all = server ? SERVER_ALL_ACCESS
                                                                                     : PRINTER_ALL_ACCESS;
    ACCESS_MASK out = access & ~(GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE | GENERIC_ALL);
    if (access & GENERIC_READ) out |= read;
    if (access & GENERIC_WRITE) out |= write;
    if (access & GENERIC_EXECUTE) out |= exec;
    if (access & GENERIC_ALL) out |= all;
    return out;
}

// The description joins name, driver and location with commas and keeps the commas for empty
// parts: name "Laser", driver "Gen" and no location give "Laser,Gen,".
void FillPrinter1(PRINTER_INFO_1W& r, const PrinterRecord& p, Packer& pk) {
    r.Flags = PRINTER_ENUM_ICON8;
    r.pDescription = pk.Str(p.name + u"," + p.driver + u"," + p.location);
    r.pName = pk.Str(p.name);
    r.pComment = pk.Str(p.comment);
}

// Copies a record into level 2 form. No security descriptor is handed out and AveragePPM is
// reported as 0, whatever the printer. The settings come from p.devMode as it stands, so
// DefaultsForFailedDevMode has to run before this.
void FillPrinter2(PRINTER_INFO_2W& r, const PrinterRecord& p, Packer& pk) {
    r.pServerName = pk.OptStr(p.server);
    r.pPrinterName = pk.Str(p.name);
    r.pShareName = pk.Str(p.share);
    r.pPortName = pk.Str(p.port);
    r.pDriverName = pk.Str(p.driver);
    r.pComment = pk.Str(p.comment);
    r.pLocation = pk.Str(p.location);
    r.pDevMode = reinterpret_cast<LPDEVMODEW>(pk.Blob(p.devMode));
    r.pSepFile = pk.Str(p.sepFile);
    r.pPrintProcessor = pk.Str(p.printProcessor);
    r.pDatatype = pk.Str(p.datatype);
    r.pParameters = pk.Str(p.parameters);
    r.pSecurityDescriptor = nullptr;
    r.Attributes = p.attributes;
    r.Priority = p.priority;
    r.DefaultPriority = p.defaultPriority;
    r.StartTime = p.startTime;
    r.UntilTime = p.untilTime;
    r.Status = p.status;
    r.cJobs = p.jobs;
    r.AveragePPM = 0;
}

// Level 4 is the short form: names and attributes only, with no settings, so its callers skip the
// driver's defaults.
void FillPrinter4(PRINTER_INFO_4W& r, const PrinterRecord& p, Packer& pk) {
    r.pPrinterName = pk.Str(p.name);
    r.pServerName = pk.OptStr(p.server);
    r.Attributes = p.attributes;
}

// A printer whose stored record failed its check is handed out with the
// driver's defaults in its place (DrvConvertDevMode, CDM_DRIVER_DEFAULT),
// or with none when the driver cannot give them. The stored bytes stay:
// the next record an administrator sets replaces them.
void DefaultsForFailedDevMode(PrinterRecord& record) {
    // If the driver asks for this printer's level 2 record while it is being queried, the call
    // comes back here on the same thread. The flag lets that inner call return with the record as
    // loaded and stops endless recursion.
    static thread_local bool asking = false;  // the driver may look at the printer meanwhile
    if (!record.devModeFailed || asking) return;
    asking = true;
    // The open, the driver's code and the close may all change the last error. It is put back at
    // the end so that this detour stays invisible to the caller.
    const DWORD error = GetLastError();
    HANDLE printer = nullptr;
    std::u16string name = record.name;
    if (OpenPrinterW(name.data(), &printer, nullptr)) {
        {
            // The inner block ends the life of ui before ClosePrinter runs, so the printer handle
            // it was given stays open for as long as it exists.
            DriverUi ui(printer);
            using Convert = BOOL(WINAPI*)(LPWSTR, PDEVMODEW, PDEVMODEW, PLONG, DWORD);
            if (auto convert = ui.Entry<Convert>("DrvConvertDevMode")) {
                LONG needed = 0;
                // With no output buffer this call only asks for the size. Its result is not looked
                // at; needed, which starts at 0, decides whether to go on.
                convert(name.data(), nullptr, nullptr, &needed, CDM_DRIVER_DEFAULT);
                // The driver's size is held between 1 and 0x10000 bytes before memory is set aside
                // for it. Outside that range the record stays as it was loaded.
                if (needed > 0 && needed <= 0x10000) {
                    Bytes defaults(static_cast<size_t>(needed));
                    auto* dm = reinterpret_cast<PDEVMODEW>(defaults.data());
                    if (convert(name.data(), nullptr, dm, &needed, CDM_DRIVER_DEFAULT)) {
                        // The driver's output is checked like other settings. A size of 0 means it
                        // was rejected and the record is left alone; otherwise the buffer is cut
                        // to the accepted size. Only the record in memory changes, nothing is
                        // saved.
                        if (const size_t size = DevmodeTrustedSize(defaults.data(), defaults.size())) {
                            defaults.resize(size);
                            record.devMode = std::move(defaults);
                        }
                    }
                }
            }
        }
        ClosePrinter(printer);
    }
    SetLastError(error);
    asking = false;
}

// Collects the records for EnumPrintersW. The caller must look at *error, because an empty list
// with ERROR_SUCCESS is a valid answer. Printers of this machine come first, then the user's
// connections.
std::vector<PrinterRecord> PrintersFor(DWORD flags, const std::u16string& name, DWORD* error) {
    std::vector<PrinterRecord> list;
    *error = ERROR_SUCCESS;
    if (!name.empty() && !(flags & PRINTER_ENUM_NAME)) {
        // Only this machine's printers are known here.
        *error = ERROR_INVALID_NAME;
        return list;
    }
    // The default flag wins over the others: the list then holds one entry at most, and the
    // remaining flags are not looked at.
    if (flags & PRINTER_ENUM_DEFAULT) {
        if (auto def = DefaultPrinter()) {
            PrinterRecord r;
            if (LoadPrinter(*def, r) == ERROR_SUCCESS) {
                // The assignment inside the condition is intended: a failed job count sets *error
                // and gives up the whole listing, so a wrong count is never shown.
                if ((*error = CountJobs(r.name, r.jobs))) return {};
                list.push_back(r);
            } else if (FindConnection(*def)) {
                list.push_back(ListedConnection(*def));
            }
        }
        return list;
    }
    if (flags & (PRINTER_ENUM_LOCAL | PRINTER_ENUM_NAME)) {
        for (const auto& printer : PrinterNames()) {
            PrinterRecord r;
            // A printer whose record cannot be loaded, for instance because it was deleted after
            // the names were read, is left out and the listing goes on.
            if (LoadPrinter(printer, r) != ERROR_SUCCESS) continue;
            if ((flags & PRINTER_ENUM_SHARED) && !(r.attributes & PRINTER_ATTRIBUTE_SHARED)) continue;
            if ((*error = CountJobs(r.name, r.jobs))) return {};
            list.push_back(r);
        }
    }
    if (flags & PRINTER_ENUM_CONNECTIONS)
        for (const auto& c : Connections()) list.push_back(ListedConnection(c));
    return list;
}

// A printer or connection that is gone stops being the default: the first
// printer left takes its place, or there is none.
void ForgetDefault(const std::u16string& name) {
    // Does nothing unless name is the current default, compared without regard to case. The
    // successor comes from PrinterNames and not from Connections. When a printer is deleted its
    // stored state must go first, or it could still be in that list and be chosen as its own
    // successor.
    auto def = DefaultPrinter();
    if (!def || !EqualNoCase(*def, name)) return;
    auto names = PrinterNames();
    if (!names.empty()) {
        SetDefault(names.front());
        return;
    }
    // With no printer left to take over, the user's "Device" value is removed, so that no default
    // remains. If the key cannot be opened nothing is done.
    Key key;
    if (OpenKey(HKEY_CURRENT_USER, kWindowsKey, key) == ERROR_SUCCESS) {
        plat::registry::SystemScope system;
        RegDeleteValueW(key.h, u"Device");
    }
}

// True for two leading backslashes, at least one more character and no further backslash: "\\PC"
// is a server, while "\\PC\Laser" is a printer on it.
bool IsServerName(const std::u16string& name) {
    return name.size() > 2 && name[0] == u'\\' && name[1] == u'\\' && name.find(u'\\', 2) == std::u16string::npos;
}

}  // namespace

// ---- printers -----------------------------------------------------------------------

BOOL WINAPI OpenPrinterW(LPWSTR pPrinterName, LPHANDLE phPrinter, LPPRINTER_DEFAULTSW pDefault) {
    // The out handle is checked first and then cleared, so on every later failure the caller finds
    // null in it.
    if (!phPrinter) return Fail(ERROR_INVALID_PARAMETER);
    *phPrinter = nullptr;
    Handle handle;
    std::u16string name = Str(pPrinterName);
    // No name, or "\\computer": the server handle of this machine or of
    // another computer of the network.
    handle.server = name.empty() || IsServerName(name);
    // substr(2) drops the two backslashes, so "\\PC" is looked up as "PC". An empty name skips the
    // lookup and leaves serverRoot empty.
    if (!name.empty() && handle.server && !ComputerRoot(name.substr(2), handle.serverRoot))
        return Fail(ERROR_INVALID_PRINTER_NAME);
    if (!handle.server) {
        PrinterRecord record;
        ServerPrinter where;
        std::u16string stored;
        // The order matters: a printer of this machine is tried first, then a printer on a
        // reachable server, and last a connection the user has whose server does not answer.
        if (LoadPrinter(name, record) == ERROR_SUCCESS) {
            // The handle keeps the name from the record and not the caller's spelling, because
            // later calls build keys and look up state from it.
            handle.printer = record.name;
        } else if (FindServerPrinter(name, where) == ERROR_SUCCESS) {
            if (where.root.empty()) {
                handle.printer = where.printer;  // "\\this computer\printer" is the printer itself
            } else {
                handle.connection = true;
                handle.printer = name;
                handle.serverRoot = where.root;
                handle.serverPrinter = where.printer;
                // A server's printer can be opened without being one of the user's connections.
                // Only when it is one is the kept copy refreshed, under its stored name.
                if (FindConnection(name, &stored)) RefreshConnection(stored, where, true);
            }
        } else if (FindConnection(name, &stored)) {
            handle.connection = true;  // a connection whose computer is out of reach
            // serverRoot stays empty here. Together with the connection flag this marks the server
            // as unreachable, and GetPrinterDataW and EnumPrinterDataW refuse such a handle.
            handle.printer = stored;
        } else {
            return Fail(ERROR_INVALID_PRINTER_NAME);
        }
    }
    // Another computer serves this user as a standard user.
    const bool admin = CurrentCaller().admin && !handle.connection && handle.serverRoot.empty();
    ACCESS_MASK desired = pDefault ? pDefault->DesiredAccess : 0;
    desired = MapGeneric(desired, handle.server);
    // MAXIMUM_ALLOWED replaces the whole request with the most this caller may have, so it cannot
    // fail the check below: a standard user gets the read rights and an administrator gets all.
    if (desired & MAXIMUM_ALLOWED)
        desired = admin ? (handle.server ? SERVER_ALL_ACCESS : PRINTER_ALL_ACCESS)
                        : (handle.server ? SERVER_READ : PRINTER_READ);
    // A request for no rights gets the basic ones, for example when pDefault is null.
    if (!desired) desired = handle.server ? SERVER_READ : PRINTER_ACCESS_USE;
    const ACCESS_MASK adminRights =
        DELETE | WRITE_DAC | WRITE_OWNER | (handle.server ? SERVER_ACCESS_ADMINISTER : PRINTER_ACCESS_ADMINISTER);
    // Excess rights are refused and not quietly dropped: GENERIC_ALL from a standard user fails,
    // as PRINTER_ALL_ACCESS contains DELETE and PRINTER_ACCESS_ADMINISTER. Functions such as
    // SetPrinterW and DeletePrinter later look only at handle.access, so this is where the
    // caller's standing is decided for them.
    if ((desired & adminRights) && !admin) return Fail(ERROR_ACCESS_DENIED);
    handle.access = desired;
    *phPrinter = NewHandle(handle);
    return TRUE;
}

// Ends a job still attached to the handle before the handle's entry is removed, since the entry is
// what ties the job to its caller.
BOOL WINAPI ClosePrinter(HANDLE hPrinter) {
    Handle handle;
    if (!GetHandle(hPrinter, handle)) return FALSE;
    if (handle.job) EndJob(handle.job, handle.serverRoot, handle.jobHere);  // an unfinished document is still printed, as Windows does
    CloseHandleEntry(hPrinter);
    return TRUE;
}

// Loads one record and packs it with the same Fill functions as EnumPrintersW, so both calls give
// the same layout at levels 1, 2 and 4. Only level 2 puts the driver's defaults in place of failed
// settings.
BOOL WINAPI GetPrinterW(HANDLE hPrinter, DWORD Level, LPBYTE pPrinter, DWORD cbBuf, LPDWORD pcbNeeded) {
    Handle handle;
    if (!GetHandle(hPrinter, handle)) return FALSE;
    PrinterRecord record;
    if (DWORD rc = RecordOf(handle, record)) return Fail(rc);
    if (Level == 2) DefaultsForFailedDevMode(record);
    std::vector<PrinterRecord> one{record};
    switch (Level) {
    case 1:
        return PackArray<PRINTER_INFO_1W>(one, FillPrinter1, pPrinter, cbBuf, pcbNeeded, nullptr);
    case 2:
        return PackArray<PRINTER_INFO_2W>(one, FillPrinter2, pPrinter, cbBuf, pcbNeeded, nullptr);
    case 4:
        return PackArray<PRINTER_INFO_4W>(one, FillPrinter4, pPrinter, cbBuf, pcbNeeded, nullptr);
    case 8:
    case 9: {
        // Levels 8 and 9 differ only in whose settings they return, the printer's or the user's.
        // Both structures hold a single pDevMode pointer, so PRINTER_INFO_8W serves for the two.
        Bytes settings;
        if (Level == 8) {
            // A connection answers its converted copy of the server's settings.
            settings = record.devMode;
            if (handle.connection)
                if (auto kept = ConnectionSettings(handle.printer)) settings = *kept;
        } else if (auto mine = PerUserSettings(handle.printer)) {
            settings = *mine;
            // Kept by an earlier driver, perhaps: this computer's driver reads them now.
            if (handle.connection)
                if (auto converted = ConvertSettings(handle.printer, record.driver, settings)) settings = *converted;
        }
        // One element is packed even when there are no settings. The call then succeeds with a
        // null pDevMode, which is how a caller learns that the user has none of their own.
        std::vector<Bytes> blob{settings};
        return PackArray<PRINTER_INFO_8W>(
            blob,
            [](PRINTER_INFO_8W& r, const Bytes& b, Packer& pk) {
                r.pDevMode = b.empty() ? nullptr : reinterpret_cast<DEVMODEW*>(pk.Blob(b));
            },
            pPrinter, cbBuf, pcbNeeded, nullptr);
    }
    default:
        return Fail(ERROR_INVALID_LEVEL);
    }
}

namespace {

// Level 9: the user's own settings, a right of whoever may use the printer.
// A connection's pass through this computer's driver; when it refuses them
// the stored ones stay.
BOOL SetUserSettings(const Handle& handle, const PRINTER_INFO_9W* in) {
    // A null structure is an error, but a structure with a null pDevMode is a request: it drops
    // the user's own settings.
    if (!in) return Fail(ERROR_INVALID_PARAMETER);
    if (!in->pDevMode) {
        ForgetPerUserSettings(handle.printer);
        return TRUE;
    }
    Bytes settings;
    if (!CopyDevMode(in->pDevMode, settings)) return Fail(ERROR_INVALID_PARAMETER);
    if (handle.connection) {
        PrinterRecord record;
        // The record is needed for the driver's name, so setting a connection's user settings
        // fails when its record cannot be loaded.
        if (DWORD rc = RecordOf(handle, record)) return Fail(rc);
        auto converted = ConvertSettings(handle.printer, record.driver, settings);
        // The conversion may fail without setting an error. In that case ERROR_INVALID_PARAMETER
        // is used, so that FALSE does not come with a last error of 0.
        if (!converted) return Fail(GetLastError() ? GetLastError() : DWORD(ERROR_INVALID_PARAMETER));
        settings = *converted;
    }
    if (DWORD rc = SetPerUserSettings(handle.printer, settings)) return Fail(rc);
    RaiseChange(handle.printer, PRINTER_CHANGE_SET_PRINTER);
    return TRUE;
}

}  // namespace

// The order of the checks carries the access rules. Level 9 is handled before the connection and
// administrator checks because it touches only the user's own settings. After those checks the
// printer is one of this machine and the handle has the right to administer it, which the levels
// below rely on.
BOOL WINAPI SetPrinterW(HANDLE hPrinter, DWORD Level, LPBYTE pPrinter, DWORD Command) {
    Handle handle;
    if (!GetHandle(hPrinter, handle)) return FALSE;
    if (handle.server) return Fail(ERROR_INVALID_HANDLE);
    if (Level == 9 && Command == 0) return SetUserSettings(handle, reinterpret_cast<const PRINTER_INFO_9W*>(pPrinter));
    // Another computer serves this user as a standard user: its printer's
    // global settings are not ours to set.
    if (handle.connection) return Fail(Level == 8 ? ERROR_ACCESS_DENIED : ERROR_INVALID_HANDLE);
    if (!(handle.access & PRINTER_ACCESS_ADMINISTER)) return Fail(ERROR_ACCESS_DENIED);
    PrinterRecord record;
    if (DWORD rc = RecordOf(handle, record)) return Fail(rc);
    if (Level == 8) {
        const auto* in = reinterpret_cast<const PRINTER_INFO_8W*>(pPrinter);
        // The tests run from left to right, so the structure is known to exist before its pDevMode
        // is read. A failure here returns before anything is saved.
        if (!in || Command != 0 || !CopyDevMode(in->pDevMode, record.devMode)) return Fail(ERROR_INVALID_PARAMETER);
        const DWORD rc = SavePrinter(record, false);
        if (rc == ERROR_SUCCESS) RaiseChange(record.name, PRINTER_CHANGE_SET_PRINTER);
        return Done(rc);
    }
    // At level 0 the work is named by Command, and pPrinter may be null except for
    // PRINTER_CONTROL_SET_STATUS.
    if (Level == 0) {
        switch (Command) {
        case PRINTER_CONTROL_PAUSE:
            record.status |= PRINTER_STATUS_PAUSED;
            break;
        case PRINTER_CONTROL_RESUME:
            record.status &= ~PRINTER_STATUS_PAUSED;
            break;
        case PRINTER_CONTROL_PURGE:
            // Purging leaves the record as it is, so this returns without saving it.
            PurgeJobs(record.name);
            return TRUE;
        case PRINTER_CONTROL_SET_STATUS:
            if (!pPrinter) return Fail(ERROR_INVALID_PARAMETER);
            // The new value replaces the whole status word: a paused printer stays paused only if
            // the caller includes PRINTER_STATUS_PAUSED.
            std::memcpy(&record.status, pPrinter, sizeof(DWORD));
            break;
        default:
            return Fail(ERROR_INVALID_PARAMETER);
        }
        DWORD rc = SavePrinter(record, false);
        if (rc == ERROR_SUCCESS) {
            RaiseChange(record.name, PRINTER_CHANGE_SET_PRINTER);
            DevicesChanged();
        }
        // Waking comes after the save, so that a resumed printer's new status is already stored
        // when the despooler looks.
        WakeDespooler();
        return Done(rc);
    }
    if (!pPrinter) return Fail(ERROR_INVALID_PARAMETER);
    // Commands belong to level 0, so every other level that gets this far must pass 0.
    if (Command != 0) return Fail(ERROR_INVALID_PARAMETER);
    if (Level == 1) {
        const auto* in = reinterpret_cast<const PRINTER_INFO_1W*>(pPrinter);
        // Level 1 changes only the comment; the name, description and flags in the structure are
        // ignored.
        record.comment = Str(in->pComment);
        const DWORD rc = SavePrinter(record, false);
        if (rc == ERROR_SUCCESS) {
            RaiseChange(record.name, PRINTER_CHANGE_SET_PRINTER);
            DevicesChanged();
        }
        return Done(rc);
    }
    if (Level != 2) return Fail(ERROR_INVALID_LEVEL);
    const auto* in = reinterpret_cast<const PRINTER_INFO_2W*>(pPrinter);
    // Changes are gathered in next while record keeps the old name, driver and port for
    // comparison. Nothing is stored until SavePrinter, so a check that fails before it leaves the
    // printer unchanged. next keeps the old name, as a rename is a separate step at the end.
    PrinterRecord next = record;
    const std::u16string newName = Str(in->pPrinterName);
    // An empty name means no rename. The comparison is exact, so going from "laser" to "Laser"
    // counts as one and is validated.
    if (!newName.empty() && newName != record.name)
        if (DWORD rc = ValidatePrinterName(newName)) return Fail(rc);
    if (in->pDriverName && Str(in->pDriverName) != record.driver) {
        DriverRecord driver;
        // The driver must already be installed, and its record's spelling is stored in place of
        // the caller's. The port below is treated the same way.
        if (LoadDriver(in->pDriverName, kDefaultEnvironment, driver) != ERROR_SUCCESS)
            return Fail(ERROR_UNKNOWN_PRINTER_DRIVER);
        next.driver = driver.name;
    }
    if (in->pPortName && Str(in->pPortName) != record.port) {
        auto port = FindPort(in->pPortName);
        if (!port) return Fail(ERROR_UNKNOWN_PORT);
        next.port = port->name;
    }
    if (in->pDevMode && !CopyDevMode(in->pDevMode, next.devMode)) return Fail(ERROR_INVALID_PARAMETER);
    if (in->Priority > MAX_PRIORITY || in->DefaultPriority > MAX_PRIORITY) return Fail(ERROR_INVALID_PRIORITY);
    // Share, comment, location, separator file and parameters are always taken from the structure,
    // so a caller who changes one field should read the record first and pass the others back. A
    // null driver, port, pDevMode, print processor or datatype keeps the old value.
    next.share = Str(in->pShareName);
    next.comment = Str(in->pComment);
    next.location = Str(in->pLocation);
    next.sepFile = Str(in->pSepFile);
    if (in->pPrintProcessor) next.printProcessor = in->pPrintProcessor;
    if (in->pDatatype) next.datatype = in->pDatatype;
    next.parameters = Str(in->pParameters);
    // The caller cannot change the printer's kind: SHARED | NETWORK is stored as SHARED | LOCAL.
    next.attributes = in->Attributes | PRINTER_ATTRIBUTE_LOCAL;
    next.attributes &= ~PRINTER_ATTRIBUTE_NETWORK;
    // A priority of 0 keeps the old one, while a default priority of 0 is stored as 0.
    if (in->Priority) next.priority = in->Priority;
    next.defaultPriority = in->DefaultPriority;
    next.startTime = in->StartTime;
    next.untilTime = in->UntilTime;
    // The settings are saved under the old name first, and the rename then carries the stored
    // state over to the new one.
    if (DWORD rc = SavePrinter(next, false)) return Fail(rc);
    if (!newName.empty() && newName != record.name) {
        // Ports held open under the old name are closed before the stored state moves. The
        // in-memory state follows only once the stored rename has succeeded, so the two do not
        // drift apart.
        ClosePrinterPorts(record.name);
        if (DWORD rc = RenamePrinterState(record.name, newName)) return Fail(rc);
        RenameInMemory(record.name, newName);
        // The default printer is kept by name, so it has to follow the rename or it would point at
        // a printer that no longer exists.
        if (auto def = DefaultPrinter(); def && EqualNoCase(*def, record.name)) SetDefault(newName);
        RaiseChange(newName, PRINTER_CHANGE_SET_PRINTER);
    }
    RaiseChange(record.name, PRINTER_CHANGE_SET_PRINTER);
    DevicesChanged();
    WakeDespooler();
    return TRUE;
}

// PrintersFor chooses the records and the level chooses how they are packed. The level is looked
// at only after the list is built, so a listing error is reported ahead of a bad level.
BOOL WINAPI EnumPrintersW(DWORD Flags, LPWSTR Name, DWORD Level, LPBYTE pPrinterEnum, DWORD cbBuf,
                          LPDWORD pcbNeeded, LPDWORD pcReturned) {
    if (!pcReturned) return Fail(ERROR_INVALID_PARAMETER);
    DWORD error;
    auto list = PrintersFor(Flags, Str(Name), &error);
    if (error) return Fail(error);
    switch (Level) {
    case 1:
        return PackArray<PRINTER_INFO_1W>(list, FillPrinter1, pPrinterEnum, cbBuf, pcbNeeded, pcReturned);
    case 2:
        // Asking a driver for defaults means opening the printer and running the driver's code, so
        // it is done only for level 2, which returns settings.
        for (auto& record : list) DefaultsForFailedDevMode(record);
        return PackArray<PRINTER_INFO_2W>(list, FillPrinter2, pPrinterEnum, cbBuf, pcbNeeded, pcReturned);
    case 4:
        return PackArray<PRINTER_INFO_4W>(list, FillPrinter4, pPrinterEnum, cbBuf, pcbNeeded, pcReturned);
    default:
        return Fail(ERROR_INVALID_LEVEL);
    }
}

// Runs every check before the first write, so a refused request leaves nothing behind. The steps
// after that are the save, the default, the handle, the announcement and the driver's set-up.
HANDLE WINAPI AddPrinterW(LPWSTR pName, DWORD Level, LPBYTE pPrinter) {
    if (pName && *pName) {
        SetLastError(ERROR_INVALID_NAME);
        return nullptr;
    }
    if (Level != 2) {
        SetLastError(ERROR_INVALID_LEVEL);
        return nullptr;
    }
    const auto* in = reinterpret_cast<const PRINTER_INFO_2W*>(pPrinter);
    if (!in || !in->pPrinterName || !in->pPortName || !in->pDriverName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const Caller caller = CurrentCaller();
    // Gives failures a null handle, since the BOOL result of Fail does not suit a function that
    // returns HANDLE.
    auto fail = [](DWORD error) -> HANDLE {
        SetLastError(error);
        return nullptr;
    };
    if (!caller.admin) return fail(ERROR_ACCESS_DENIED);
    PrinterRecord record;
    record.name = in->pPrinterName;
    if (DWORD rc = ValidatePrinterName(record.name)) return fail(rc);
    PrinterRecord existing;
    if (LoadPrinter(record.name, existing) == ERROR_SUCCESS) return fail(ERROR_PRINTER_ALREADY_EXISTS);
    DriverRecord driver;
    if (LoadDriver(in->pDriverName, kDefaultEnvironment, driver) != ERROR_SUCCESS)
        return fail(ERROR_UNKNOWN_PRINTER_DRIVER);
    auto port = FindPort(in->pPortName);
    if (!port) return fail(ERROR_UNKNOWN_PORT);
    if (in->pDevMode && !CopyDevMode(in->pDevMode, record.devMode)) return fail(ERROR_INVALID_PARAMETER);
    record.driver = driver.name;
    record.port = port->name;
    record.share = Str(in->pShareName);
    record.comment = Str(in->pComment);
    record.location = Str(in->pLocation);
    record.sepFile = Str(in->pSepFile);
    if (in->pPrintProcessor) record.printProcessor = in->pPrintProcessor;
    if (in->pDatatype) record.datatype = in->pDatatype;
    record.parameters = Str(in->pParameters);
    record.attributes = (in->Attributes | PRINTER_ATTRIBUTE_LOCAL) & ~PRINTER_ATTRIBUTE_NETWORK;
    // A new printer has no earlier priority to keep, so 0 becomes 1 here, unlike in SetPrinterW.
    record.priority = in->Priority ? in->Priority : 1;
    record.defaultPriority = in->DefaultPriority;
    record.startTime = in->StartTime;
    record.untilTime = in->UntilTime;
    // A save that fails partway may have written some of the state, so what exists under the new
    // name is deleted again.
    if (DWORD rc = SavePrinter(record, true)) {
        DeletePrinterState(record.name);
        return fail(rc);
    }
    // The new printer becomes the default only when the user has none; an existing choice is left
    // alone.
    if (!DefaultPrinter()) SetDefault(record.name);
    Handle handle;
    handle.printer = record.name;
    // Full access is given without going through OpenPrinterW, because the caller was found to be
    // an administrator above.
    handle.access = PRINTER_ALL_ACCESS;
    HANDLE h = NewHandle(handle);
    RaiseChange(record.name, PRINTER_CHANGE_ADD_PRINTER);
    // The printer is stored and its handle exists before this step. On failure the handle is
    // closed and the default given up, as the printer may have become the default a few lines
    // earlier.
    if (DWORD rc = InitializeAddedPrinter(record.name, record.driver)) {
        CloseHandleEntry(h);
        ForgetDefault(record.name);
        DevicesChanged();
        return fail(rc);
    }
    DevicesChanged();
    // Clears what the earlier lookups may have left in the last error, so success is not mistaken
    // for a failure.
    SetLastError(ERROR_SUCCESS);
    return h;
}

// The DELETE right checked here was granted when the handle was opened. The handle itself is not
// closed, so the caller still has to call ClosePrinter.
BOOL WINAPI DeletePrinter(HANDLE hPrinter) {
    Handle handle;
    if (!GetHandle(hPrinter, handle)) return FALSE;
    if (handle.server || handle.connection) return Fail(ERROR_INVALID_HANDLE);
    if (!(handle.access & DELETE)) return Fail(ERROR_ACCESS_DENIED);
    PrinterRecord record;
    // The record is loaded up front because its name and driver are needed after the stored state
    // is gone.
    if (DWORD rc = RecordOf(handle, record)) return Fail(rc);
    // The driver cleans up while the printer and its data still exist.
    SendPrinterEvent(record.name, record.driver, PRINTER_EVENT_DELETE, 0);
    // Jobs go first, then the open ports, then the stored state they belong to. The default is
    // settled only after that, when the list of printers no longer holds this one.
    PurgeJobs(record.name);
    ClosePrinterPorts(record.name);
    if (DWORD rc = DeletePrinterState(record.name)) return Fail(rc);
    RaiseChange(record.name, PRINTER_CHANGE_DELETE_PRINTER);
    ForgetDefault(record.name);
    DevicesChanged();
    return TRUE;
}

// A connection names a printer of a computer ("\\server\share", this
// computer's too); it is the user's own. Its driver runs here, so it must
// be installed on this machine (nothing is copied from the server).
BOOL WINAPI AddPrinterConnectionW(LPWSTR pName) {
    const std::u16string name = Str(pName);
    ServerPrinter where;
    PrinterRecord record;
    // The server must answer: its record names the driver that has to be found on this machine.
    if (DWORD rc = FindServerPrinter(name, where)) return Fail(rc);
    if (DWORD rc = LoadServerPrinter(where, record)) return Fail(rc);
    DriverRecord driver;
    if (LoadDriver(record.driver, kDefaultEnvironment, driver) != ERROR_SUCCESS)
        return Fail(ERROR_UNKNOWN_PRINTER_DRIVER);
    // Adding a connection twice succeeds and does not announce it again. The check comes after the
    // lookups, so a repeated call still fails when the server is out of reach or the driver is
    // missing.
    if (FindConnection(name)) return TRUE;
    if (DWORD rc = AddConnection(name)) return Fail(rc);
    RefreshConnection(name, where, false);
    // When the driver's side of the set-up fails, the connection must not stay the user's default,
    // so that is given up before the error is returned.
    if (DWORD rc = AnnounceConnection(name, driver.name)) {
        ForgetDefault(name);
        DevicesChanged();
        return Fail(rc);
    }
    DevicesChanged();
    return TRUE;
}

BOOL WINAPI DeletePrinterConnectionW(LPWSTR pName) {
    std::u16string stored;
    // stored receives the name as the connection was saved. The steps below use it in place of the
    // caller's spelling, so they act on the same entry.
    if (!FindConnection(Str(pName), &stored)) return Fail(ERROR_INVALID_PRINTER_NAME);
    // The driver hears of it while the connection still exists; a server out
    // of reach names no driver, and the connection goes all the same.
    ServerPrinter where;
    PrinterRecord record;
    if (FindServerPrinter(stored, where) == ERROR_SUCCESS && LoadServerPrinter(where, record) == ERROR_SUCCESS)
        SendPrinterEvent(stored, record.driver, PRINTER_EVENT_DELETE_CONNECTION, 0);
    // The connection itself goes first. If that fails, its data, the user's settings and the
    // default are all still in place.
    if (DWORD rc = DeleteConnection(stored)) return Fail(rc);
    ForgetConnectionData(stored);
    ForgetPerUserSettings(stored);
    ForgetDefault(stored);
    DevicesChanged();
    return TRUE;
}

BOOL WINAPI GetDefaultPrinterW(LPWSTR pszBuffer, LPDWORD pcchBuffer) {
    if (!pcchBuffer) return Fail(ERROR_INVALID_PARAMETER);
    auto def = DefaultPrinter();
    if (!def) return Fail(ERROR_FILE_NOT_FOUND);
    // Lengths are in characters with the terminator: "Office" needs 7, and 7 * 2 = 14 bytes are
    // copied. *pcchBuffer receives the needed length on success as well as when the buffer is too
    // small.
    const DWORD needed = static_cast<DWORD>(def->size() + 1);
    if (!pszBuffer || *pcchBuffer < needed) {
        *pcchBuffer = needed;
        return Fail(ERROR_INSUFFICIENT_BUFFER);
    }
    std::memcpy(pszBuffer, def->c_str(), needed * sizeof(WCHAR));
    *pcchBuffer = needed;
    return TRUE;
}

BOOL WINAPI SetDefaultPrinterW(LPCWSTR pszPrinter) {
    std::u16string name = Str(pszPrinter);
    // An empty name picks the first printer of this machine, even if another default is set. With
    // no printers the call fails and the old default stays.
    if (name.empty()) {
        auto names = PrinterNames();
        if (names.empty()) return Fail(ERROR_INVALID_PRINTER_NAME);
        name = names.front();
    }
    return Done(SetDefault(name));
}

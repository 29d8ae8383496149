// The spooler's W functions: argument checks, rights against the calling
// user, and the size-query marshalling around the core operations.
#include "driver_ui.h"
#include "plat/devmode_bounds.h"
#include "plat/registry.h"
#include "spooler_internal.h"
#include "win/string.h"

using namespace plat::spooler::detail;

namespace plat::spooler::detail {

BYTE* Packer::Reserve(size_t size, size_t align) {
    pos_ = (pos_ + align - 1) / align * align;
    BYTE* at = buffer_ ? buffer_ + pos_ : nullptr;
    pos_ += size;
    return at;
}

LPWSTR Packer::Str(const std::u16string& text) {
    const size_t bytes = (text.size() + 1) * sizeof(WCHAR);
    BYTE* at = Reserve(bytes, alignof(WCHAR));
    if (at) std::memcpy(at, text.c_str(), bytes);
    return reinterpret_cast<LPWSTR>(at);
}

LPSTR Packer::Ansi(const std::u16string& text) {
    const std::string converted = ToAnsi(text);
    BYTE* at = Reserve(converted.size() + 1, 1);
    if (at) std::memcpy(at, converted.c_str(), converted.size() + 1);
    return reinterpret_cast<LPSTR>(at);
}

LPWSTR Packer::MultiSz(const std::vector<std::u16string>& items) {
    std::u16string text;
    for (const auto& item : items) text += item + u'\0';
    if (text.empty()) text += u'\0';
    BYTE* at = Reserve((text.size() + 1) * sizeof(WCHAR), alignof(WCHAR));
    if (at) std::memcpy(at, text.c_str(), (text.size() + 1) * sizeof(WCHAR));
    return reinterpret_cast<LPWSTR>(at);
}

BYTE* Packer::Blob(const Bytes& data) {
    if (data.empty()) return nullptr;
    BYTE* at = Reserve(data.size(), 8);
    if (at) std::memcpy(at, data.data(), data.size());
    return at;
}

std::string ToAnsi(const std::u16string& text) {
    if (text.empty()) return {};
    int n = WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(n > 0 ? n : 0, '\0');
    if (n > 0)
        WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
    return out;
}

std::u16string FromAnsi(const char* text, size_t length) {
    if (!text || !length) return {};
    int n = MultiByteToWideChar(CP_ACP, 0, text, static_cast<int>(length), nullptr, 0);
    std::u16string out(n > 0 ? n : 0, u'\0');
    if (n > 0) MultiByteToWideChar(CP_ACP, 0, text, static_cast<int>(length), out.data(), n);
    return out;
}

std::u16string FromAnsi(const char* text) { return text ? FromAnsi(text, std::strlen(text)) : std::u16string(); }

}  // namespace plat::spooler::detail

namespace {

std::u16string Str(LPCWSTR text) { return text ? std::u16string(text) : std::u16string(); }

BOOL Fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

BOOL Done(DWORD error) {
    if (error != ERROR_SUCCESS) return Fail(error);
    return TRUE;
}

// Where a connection handle's printer is.
ServerPrinter WhereOf(const Handle& handle) {
    ServerPrinter where;
    where.root = handle.serverRoot;
    where.printer = handle.serverPrinter;
    if (auto parts = SplitRemoteName(handle.printer)) where.computer = parts->first;
    return where;
}

// A printer of a computer as a connection shows it: named
// "\\computer\printer", a network printer, with its queue's job count
// (*error when the queue cannot be counted).
PrinterRecord ConnectionView(const ServerPrinter& where, PrinterRecord record, DWORD* error = nullptr) {
    const DWORD counted = CountJobs(record.name, record.jobs, where.root);
    if (error) *error = counted;
    record.name = u"\\\\" + where.computer + u"\\" + record.name;
    record.server = u"\\\\" + where.computer;
    record.attributes = (record.attributes & ~PRINTER_ATTRIBUTE_LOCAL) | PRINTER_ATTRIBUTE_NETWORK;
    record.connection = true;
    return record;
}

// A connection of the user as listed: its printer when its computer is
// reached, else its name and server only. (A queue the server will not list
// to this process shows no jobs here; GetPrinterW on the connection says why.)
PrinterRecord ListedConnection(const std::u16string& name) {
    ServerPrinter where;
    PrinterRecord record;
    if (FindServerPrinter(name, where) == ERROR_SUCCESS && LoadServerPrinter(where, record) == ERROR_SUCCESS)
        return ConnectionView(where, record);
    return ConnectionRecord(name);
}

// The handle's printer record: a local printer's from the registry, a
// connection's from its computer's registry.
DWORD RecordOf(const Handle& handle, PrinterRecord& out) {
    if (handle.server) return ERROR_INVALID_HANDLE;
    if (handle.connection) {
        if (handle.serverRoot.empty()) {  // its computer was out of reach when opened
            if (!FindConnection(handle.printer)) return ERROR_INVALID_PRINTER_NAME;
            out = ConnectionRecord(handle.printer);
            return ERROR_SUCCESS;
        }
        const ServerPrinter where = WhereOf(handle);
        PrinterRecord record;
        if (LoadServerPrinter(where, record) != ERROR_SUCCESS) return ERROR_INVALID_PRINTER_NAME;
        DWORD counted = ERROR_SUCCESS;
        out = ConnectionView(where, record, &counted);
        return counted;
    }
    DWORD rc = LoadPrinter(handle.printer, out);
    // A count that cannot be made fails the call rather than answer too few.
    if (rc == ERROR_SUCCESS) rc = CountJobs(out.name, out.jobs);
    return rc == ERROR_INVALID_PRINTER_NAME ? DWORD(ERROR_INVALID_HANDLE) : rc;
}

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

void FillPrinter1(PRINTER_INFO_1W& r, const PrinterRecord& p, Packer& pk) {
    r.Flags = PRINTER_ENUM_ICON8;
    r.pDescription = pk.Str(p.name + u"," + p.driver + u"," + p.location);
    r.pName = pk.Str(p.name);
    r.pComment = pk.Str(p.comment);
}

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

void FillPrinter4(PRINTER_INFO_4W& r, const PrinterRecord& p, Packer& pk) {
    r.pPrinterName = pk.Str(p.name);
    r.pServerName = pk.OptStr(p.server);
    r.Attributes = p.attributes;
}

// A device mode given by a caller: its public and private parts, checked
// as the driver checks a caller's record. One that fails is refused, so
// the record stored before stays.
bool CopyDevMode(const DEVMODEW* dm, Bytes& out) {
    if (!dm) return true;
    const size_t size = DevmodeTrustedSize(dm);
    if (!size || dm->dmSize > sizeof(DEVMODEW)) return false;
    const BYTE* bytes = reinterpret_cast<const BYTE*>(dm);
    out.assign(bytes, bytes + size);
    return true;
}

// A printer whose stored record failed its check is handed out with the
// driver's defaults in its place (DrvConvertDevMode, CDM_DRIVER_DEFAULT),
// or with none when the driver cannot give them. The stored bytes stay:
// the next record an administrator sets replaces them.
void DefaultsForFailedDevMode(PrinterRecord& record) {
    static thread_local bool asking = false;  // the driver may look at the printer meanwhile
    if (!record.devModeFailed || asking) return;
    asking = true;
    const DWORD error = GetLastError();
    HANDLE printer = nullptr;
    std::u16string name = record.name;
    if (OpenPrinterW(name.data(), &printer, nullptr)) {
        {
            DriverUi ui(printer);
            using Convert = BOOL(WINAPI*)(LPWSTR, PDEVMODEW, PDEVMODEW, PLONG, DWORD);
            if (auto convert = ui.Entry<Convert>("DrvConvertDevMode")) {
                LONG needed = 0;
                convert(name.data(), nullptr, nullptr, &needed, CDM_DRIVER_DEFAULT);
                if (needed > 0 && needed <= 0x10000) {
                    Bytes defaults(static_cast<size_t>(needed));
                    auto* dm = reinterpret_cast<PDEVMODEW>(defaults.data());
                    if (convert(name.data(), nullptr, dm, &needed, CDM_DRIVER_DEFAULT)) {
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

std::vector<PrinterRecord> PrintersFor(DWORD flags, const std::u16string& name, DWORD* error) {
    std::vector<PrinterRecord> list;
    *error = ERROR_SUCCESS;
    if (!name.empty() && !(flags & PRINTER_ENUM_NAME)) {
        // Only this machine's printers are known here.
        *error = ERROR_INVALID_NAME;
        return list;
    }
    if (flags & PRINTER_ENUM_DEFAULT) {
        if (auto def = DefaultPrinter()) {
            PrinterRecord r;
            if (LoadPrinter(*def, r) == ERROR_SUCCESS) {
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
    auto def = DefaultPrinter();
    if (!def || !EqualNoCase(*def, name)) return;
    auto names = PrinterNames();
    if (!names.empty()) {
        SetDefault(names.front());
        return;
    }
    Key key;
    if (OpenKey(HKEY_CURRENT_USER, kWindowsKey, key) == ERROR_SUCCESS) {
        plat::registry::SystemScope system;
        RegDeleteValueW(key.h, u"Device");
    }
}

bool IsServerName(const std::u16string& name) {
    return name.size() > 2 && name[0] == u'\\' && name[1] == u'\\' && name.find(u'\\', 2) == std::u16string::npos;
}

}  // namespace

// ---- printers -----------------------------------------------------------------------

BOOL WINAPI OpenPrinterW(LPWSTR pPrinterName, LPHANDLE phPrinter, LPPRINTER_DEFAULTSW pDefault) {
    if (!phPrinter) return Fail(ERROR_INVALID_PARAMETER);
    *phPrinter = nullptr;
    Handle handle;
    std::u16string name = Str(pPrinterName);
    // No name, or "\\computer": the server handle of this machine or of
    // another computer of the network.
    handle.server = name.empty() || IsServerName(name);
    if (!name.empty() && handle.server && !ComputerRoot(name.substr(2), handle.serverRoot))
        return Fail(ERROR_INVALID_PRINTER_NAME);
    if (!handle.server) {
        PrinterRecord record;
        ServerPrinter where;
        std::u16string stored;
        if (LoadPrinter(name, record) == ERROR_SUCCESS) {
            handle.printer = record.name;
        } else if (FindServerPrinter(name, where) == ERROR_SUCCESS) {
            if (where.root.empty()) {
                handle.printer = where.printer;  // "\\this computer\printer" is the printer itself
            } else {
                handle.connection = true;
                handle.printer = name;
                handle.serverRoot = where.root;
                handle.serverPrinter = where.printer;
                if (FindConnection(name, &stored)) RefreshConnection(stored, where, true);
            }
        } else if (FindConnection(name, &stored)) {
            handle.connection = true;  // a connection whose computer is out of reach
            handle.printer = stored;
        } else {
            return Fail(ERROR_INVALID_PRINTER_NAME);
        }
    }
    // Another computer serves this user as a standard user.
    const bool admin = CurrentCaller().admin && !handle.connection && handle.serverRoot.empty();
    ACCESS_MASK desired = pDefault ? pDefault->DesiredAccess : 0;
    desired = MapGeneric(desired, handle.server);
    if (desired & MAXIMUM_ALLOWED)
        desired = admin ? (handle.server ? SERVER_ALL_ACCESS : PRINTER_ALL_ACCESS)
                        : (handle.server ? SERVER_READ : PRINTER_READ);
    if (!desired) desired = handle.server ? SERVER_READ : PRINTER_ACCESS_USE;
    const ACCESS_MASK adminRights =
        DELETE | WRITE_DAC | WRITE_OWNER | (handle.server ? SERVER_ACCESS_ADMINISTER : PRINTER_ACCESS_ADMINISTER);
    if ((desired & adminRights) && !admin) return Fail(ERROR_ACCESS_DENIED);
    handle.access = desired;
    *phPrinter = NewHandle(handle);
    return TRUE;
}

BOOL WINAPI ClosePrinter(HANDLE hPrinter) {
    Handle handle;
    if (!GetHandle(hPrinter, handle)) return FALSE;
    if (handle.job) EndJob(handle.job, handle.serverRoot, handle.jobHere);  // an unfinished document is still printed, as Windows does
    CloseHandleEntry(hPrinter);
    return TRUE;
}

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
    if (!in) return Fail(ERROR_INVALID_PARAMETER);
    if (!in->pDevMode) {
        ForgetPerUserSettings(handle.printer);
        return TRUE;
    }
    Bytes settings;
    if (!CopyDevMode(in->pDevMode, settings)) return Fail(ERROR_INVALID_PARAMETER);
    if (handle.connection) {
        PrinterRecord record;
        if (DWORD rc = RecordOf(handle, record)) return Fail(rc);
        auto converted = ConvertSettings(handle.printer, record.driver, settings);
        if (!converted) return Fail(GetLastError() ? GetLastError() : DWORD(ERROR_INVALID_PARAMETER));
        settings = *converted;
    }
    if (DWORD rc = SetPerUserSettings(handle.printer, settings)) return Fail(rc);
    RaiseChange(handle.printer, PRINTER_CHANGE_SET_PRINTER);
    return TRUE;
}

}  // namespace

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
        if (!in || Command != 0 || !CopyDevMode(in->pDevMode, record.devMode)) return Fail(ERROR_INVALID_PARAMETER);
        const DWORD rc = SavePrinter(record, false);
        if (rc == ERROR_SUCCESS) RaiseChange(record.name, PRINTER_CHANGE_SET_PRINTER);
        return Done(rc);
    }
    if (Level == 0) {
        switch (Command) {
        case PRINTER_CONTROL_PAUSE:
            record.status |= PRINTER_STATUS_PAUSED;
            break;
        case PRINTER_CONTROL_RESUME:
            record.status &= ~PRINTER_STATUS_PAUSED;
            break;
        case PRINTER_CONTROL_PURGE:
            PurgeJobs(record.name);
            return TRUE;
        case PRINTER_CONTROL_SET_STATUS:
            if (!pPrinter) return Fail(ERROR_INVALID_PARAMETER);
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
        WakeDespooler();
        return Done(rc);
    }
    if (!pPrinter) return Fail(ERROR_INVALID_PARAMETER);
    if (Command != 0) return Fail(ERROR_INVALID_PARAMETER);
    if (Level == 1) {
        const auto* in = reinterpret_cast<const PRINTER_INFO_1W*>(pPrinter);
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
    PrinterRecord next = record;
    const std::u16string newName = Str(in->pPrinterName);
    if (!newName.empty() && newName != record.name)
        if (DWORD rc = ValidatePrinterName(newName)) return Fail(rc);
    if (in->pDriverName && Str(in->pDriverName) != record.driver) {
        DriverRecord driver;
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
    next.share = Str(in->pShareName);
    next.comment = Str(in->pComment);
    next.location = Str(in->pLocation);
    next.sepFile = Str(in->pSepFile);
    if (in->pPrintProcessor) next.printProcessor = in->pPrintProcessor;
    if (in->pDatatype) next.datatype = in->pDatatype;
    next.parameters = Str(in->pParameters);
    next.attributes = in->Attributes | PRINTER_ATTRIBUTE_LOCAL;
    next.attributes &= ~PRINTER_ATTRIBUTE_NETWORK;
    if (in->Priority) next.priority = in->Priority;
    next.defaultPriority = in->DefaultPriority;
    next.startTime = in->StartTime;
    next.untilTime = in->UntilTime;
    if (DWORD rc = SavePrinter(next, false)) return Fail(rc);
    if (!newName.empty() && newName != record.name) {
        ClosePrinterPorts(record.name);
        if (DWORD rc = RenamePrinterState(record.name, newName)) return Fail(rc);
        RenameInMemory(record.name, newName);
        if (auto def = DefaultPrinter(); def && EqualNoCase(*def, record.name)) SetDefault(newName);
        RaiseChange(newName, PRINTER_CHANGE_SET_PRINTER);
    }
    RaiseChange(record.name, PRINTER_CHANGE_SET_PRINTER);
    DevicesChanged();
    WakeDespooler();
    return TRUE;
}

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
        for (auto& record : list) DefaultsForFailedDevMode(record);
        return PackArray<PRINTER_INFO_2W>(list, FillPrinter2, pPrinterEnum, cbBuf, pcbNeeded, pcReturned);
    case 4:
        return PackArray<PRINTER_INFO_4W>(list, FillPrinter4, pPrinterEnum, cbBuf, pcbNeeded, pcReturned);
    default:
        return Fail(ERROR_INVALID_LEVEL);
    }
}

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
    record.priority = in->Priority ? in->Priority : 1;
    record.defaultPriority = in->DefaultPriority;
    record.startTime = in->StartTime;
    record.untilTime = in->UntilTime;
    if (DWORD rc = SavePrinter(record, true)) {
        DeletePrinterState(record.name);
        return fail(rc);
    }
    if (!DefaultPrinter()) SetDefault(record.name);
    Handle handle;
    handle.printer = record.name;
    handle.access = PRINTER_ALL_ACCESS;
    HANDLE h = NewHandle(handle);
    RaiseChange(record.name, PRINTER_CHANGE_ADD_PRINTER);
    if (DWORD rc = InitializeAddedPrinter(record.name, record.driver)) {
        CloseHandleEntry(h);
        ForgetDefault(record.name);
        DevicesChanged();
        return fail(rc);
    }
    DevicesChanged();
    SetLastError(ERROR_SUCCESS);
    return h;
}

BOOL WINAPI DeletePrinter(HANDLE hPrinter) {
    Handle handle;
    if (!GetHandle(hPrinter, handle)) return FALSE;
    if (handle.server || handle.connection) return Fail(ERROR_INVALID_HANDLE);
    if (!(handle.access & DELETE)) return Fail(ERROR_ACCESS_DENIED);
    PrinterRecord record;
    if (DWORD rc = RecordOf(handle, record)) return Fail(rc);
    // The driver cleans up while the printer and its data still exist.
    SendPrinterEvent(record.name, record.driver, PRINTER_EVENT_DELETE, 0);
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
    if (DWORD rc = FindServerPrinter(name, where)) return Fail(rc);
    if (DWORD rc = LoadServerPrinter(where, record)) return Fail(rc);
    DriverRecord driver;
    if (LoadDriver(record.driver, kDefaultEnvironment, driver) != ERROR_SUCCESS)
        return Fail(ERROR_UNKNOWN_PRINTER_DRIVER);
    if (FindConnection(name)) return TRUE;
    if (DWORD rc = AddConnection(name)) return Fail(rc);
    RefreshConnection(name, where, false);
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
    if (!FindConnection(Str(pName), &stored)) return Fail(ERROR_INVALID_PRINTER_NAME);
    // The driver hears of it while the connection still exists; a server out
    // of reach names no driver, and the connection goes all the same.
    ServerPrinter where;
    PrinterRecord record;
    if (FindServerPrinter(stored, where) == ERROR_SUCCESS && LoadServerPrinter(where, record) == ERROR_SUCCESS)
        SendPrinterEvent(stored, record.driver, PRINTER_EVENT_DELETE_CONNECTION, 0);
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
    if (name.empty()) {
        auto names = PrinterNames();
        if (names.empty()) return Fail(ERROR_INVALID_PRINTER_NAME);
        name = names.front();
    }
    return Done(SetDefault(name));
}

// ---- drivers --------------------------------------------------------------------------

// The fields levels 2 and 3 of a driver's record share.
template <typename Info>
static void PackDriverFiles(Info& r, const DriverRecord& d, Packer& pk) {
    r.cVersion = d.version;
    r.pName = pk.Str(d.name);
    r.pEnvironment = pk.Str(d.environment);
    r.pDriverPath = pk.Str(d.driverPath);
    r.pDataFile = pk.Str(d.dataFile);
    r.pConfigFile = pk.Str(d.configFile);
}

BOOL WINAPI GetPrinterDriverW(HANDLE hPrinter, LPWSTR pEnvironment, DWORD Level, LPBYTE pDriverInfo, DWORD cbBuf,
                              LPDWORD pcbNeeded) {
    Handle handle;
    if (!GetHandle(hPrinter, handle)) return FALSE;
    PrinterRecord record;
    if (DWORD rc = RecordOf(handle, record)) return Fail(rc);
    // A connection's driver is the one of that name installed here.
    if (record.driver.empty()) return Fail(ERROR_UNKNOWN_PRINTER_DRIVER);
    DriverRecord driver;
    if (DWORD rc = LoadDriver(record.driver, Str(pEnvironment), driver)) return Fail(rc);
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
                r.pDependentFiles = d.dependentFiles.empty() ? nullptr : pk.MultiSz(d.dependentFiles);
                r.pMonitorName = pk.OptStr(d.monitor);
                r.pDefaultDataType = pk.OptStr(d.defaultDatatype);
            },
            pDriverInfo, cbBuf, pcbNeeded, nullptr);
    default:
        return Fail(ERROR_INVALID_LEVEL);
    }
}

BOOL WINAPI AddPrinterDriverW(LPWSTR pName, DWORD Level, LPBYTE pDriverInfo) {
    if (pName && *pName) return Fail(ERROR_INVALID_NAME);
    if (Level != 3 && Level != 2) return Fail(ERROR_INVALID_LEVEL);
    const auto* in = reinterpret_cast<const DRIVER_INFO_3W*>(pDriverInfo);
    if (!in || !in->pName || !*in->pName || !in->pDriverPath || !in->pConfigFile || !in->pDataFile)
        return Fail(ERROR_INVALID_PARAMETER);
    if (!CurrentCaller().admin) return Fail(ERROR_ACCESS_DENIED);
    DriverRecord record;
    record.version = in->cVersion;
    record.name = in->pName;
    record.environment = in->pEnvironment ? in->pEnvironment : kDefaultEnvironment;
    record.driverPath = in->pDriverPath;
    record.dataFile = in->pDataFile;
    record.configFile = in->pConfigFile;
    if (Level == 3) {
        record.helpFile = Str(in->pHelpFile);
        record.monitor = Str(in->pMonitorName);
        record.defaultDatatype = Str(in->pDefaultDataType);
        for (LPCWSTR p = in->pDependentFiles; p && *p; p += std::char_traits<char16_t>::length(p) + 1)
            record.dependentFiles.emplace_back(p);
    }
    bool replaced = false;
    if (DWORD rc = SaveDriver(record, &replaced)) return Fail(rc);
    RaiseChange(u"", replaced ? PRINTER_CHANGE_SET_PRINTER_DRIVER : PRINTER_CHANGE_ADD_PRINTER_DRIVER);
    if (replaced) {
        // Printers of an upgraded driver hear about it, as on Windows.
        DriverRecord saved;
        if (LoadDriver(record.name, record.environment, saved) == ERROR_SUCCESS)
            for (const auto& printer : PrinterNames()) {
                PrinterRecord p;
                if (LoadPrinter(printer, p) == ERROR_SUCCESS && EqualNoCase(p.driver, record.name))
                    SendUpgrade(p.name, saved);
            }
    }
    return TRUE;
}

BOOL WINAPI DeletePrinterDriverW(LPWSTR pName, LPWSTR pEnvironment, LPWSTR pDriverName) {
    if (pName && *pName) return Fail(ERROR_INVALID_NAME);
    if (!pDriverName || !*pDriverName) return Fail(ERROR_INVALID_PARAMETER);
    if (!CurrentCaller().admin) return Fail(ERROR_ACCESS_DENIED);
    for (const auto& printer : PrinterNames()) {
        PrinterRecord p;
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
    if (DWORD rc = EnvironmentDirectory(Str(pEnvironment), &dir)) return Fail(rc);
    const std::u16string path = DriverDirectory(Str(pEnvironment));
    const DWORD needed = static_cast<DWORD>((path.size() + 1) * sizeof(WCHAR));
    *pcbNeeded = needed;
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
    return Done(AddMonitorState({in->pName, Str(in->pEnvironment), in->pDLLName}));
}

BOOL WINAPI DeleteMonitorW(LPWSTR pName, LPWSTR pEnvironment, LPWSTR pMonitorName) {
    if (pName && *pName) return Fail(ERROR_INVALID_NAME);
    if (!pMonitorName || !*pMonitorName) return Fail(ERROR_INVALID_PARAMETER);
    if (!CurrentCaller().admin) return Fail(ERROR_ACCESS_DENIED);
    for (const auto& printer : PrinterNames()) {
        PrinterRecord p;
        DriverRecord d;
        if (LoadPrinter(printer, p) == ERROR_SUCCESS && LoadDriver(p.driver, kDefaultEnvironment, d) == ERROR_SUCCESS &&
            EqualNoCase(d.monitor, pMonitorName))
            return Fail(ERROR_PRINT_MONITOR_IN_USE);
    }
    LONG rc = DeleteTree(HKEY_LOCAL_MACHINE, std::u16string(kMonitorsKey) + u"\\" + pMonitorName);
    return Done(rc == ERROR_FILE_NOT_FOUND ? DWORD(ERROR_UNKNOWN_PRINT_MONITOR) : DWORD(rc));
}

BOOL WINAPI EnumMonitorsW(LPWSTR pName, DWORD Level, LPBYTE pMonitor, DWORD cbBuf, LPDWORD pcbNeeded,
                          LPDWORD pcReturned) {
    if (pName && *pName) return Fail(ERROR_INVALID_NAME);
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

// ---- forms -------------------------------------------------------------------------------

BOOL WINAPI EnumFormsW(HANDLE hPrinter, DWORD Level, LPBYTE pForm, DWORD cbBuf, LPDWORD pcbNeeded,
                       LPDWORD pcReturned) {
    Handle handle;
    if (!GetHandle(hPrinter, handle)) return FALSE;
    if (Level != 1) return Fail(ERROR_INVALID_LEVEL);
    if (!pcReturned) return Fail(ERROR_INVALID_PARAMETER);
    return PackArray<FORM_INFO_1W>(
        Forms(),
        [](FORM_INFO_1W& r, const FormRecord& f, Packer& pk) {
            r.Flags = f.flags;
            r.pName = pk.Str(f.name);
            r.Size = f.size;
            r.ImageableArea = f.imageable;
        },
        pForm, cbBuf, pcbNeeded, pcReturned);
}

BOOL WINAPI AddFormW(HANDLE hPrinter, DWORD Level, LPBYTE pForm) {
    Handle handle;
    if (!GetHandle(hPrinter, handle)) return FALSE;
    if (Level != 1) return Fail(ERROR_INVALID_LEVEL);
    const auto* in = reinterpret_cast<const FORM_INFO_1W*>(pForm);
    if (!in || !in->pName) return Fail(ERROR_INVALID_PARAMETER);
    if (!CurrentCaller().admin) return Fail(ERROR_ACCESS_DENIED);
    const DWORD rc = AddFormState({in->Flags, in->pName, in->Size, in->ImageableArea});
    if (rc == ERROR_SUCCESS) RaiseChange(u"", PRINTER_CHANGE_ADD_FORM);
    return Done(rc);
}

BOOL WINAPI DeleteFormW(HANDLE hPrinter, LPWSTR pFormName) {
    Handle handle;
    if (!GetHandle(hPrinter, handle)) return FALSE;
    if (!CurrentCaller().admin) return Fail(ERROR_ACCESS_DENIED);
    const DWORD rc = DeleteFormState(Str(pFormName));
    if (rc == ERROR_SUCCESS) RaiseChange(u"", PRINTER_CHANGE_DELETE_FORM);
    return Done(rc);
}

// ---- printer data ---------------------------------------------------------------------
// Values of Printers\<name>\PrinterDriverData, typed and byte for byte as
// given. A name without a stored value goes to the printer's language
// monitor when there is one.

DWORD WINAPI GetPrinterDataW(HANDLE hPrinter, LPWSTR pValueName, LPDWORD pType, LPBYTE pData, DWORD nSize,
                             LPDWORD pcbNeeded) {
    Handle handle;
    if (!GetHandle(hPrinter, handle)) return ERROR_INVALID_HANDLE;
    if (handle.connection && handle.serverRoot.empty()) return ERROR_INVALID_HANDLE;  // its computer is out of reach
    if (!pcbNeeded) return ERROR_INVALID_PARAMETER;
    const std::u16string name = Str(pValueName);
    DWORD type = 0;
    std::optional<Bytes> data;
    if (handle.server) {
        // The machine's own values (spool folder, versions).
        Bytes value;
        if (DWORD rc = ServerValue(handle.serverRoot, name, &type, value)) return rc;
        data = std::move(value);
    } else if (handle.connection) {
        data = ServerPrinterData(WhereOf(handle), name, &type);
    } else {
        Key key;
        if (OpenKey(HKEY_LOCAL_MACHINE, PrinterDataKey(handle.printer), key) == ERROR_SUCCESS)
            data = ReadValue(key.h, name, &type);
    }
    if (!data) {
        DWORD needed = 0;
        auto answer = AskLanguageMonitor(handle.QueueName(), name, nSize ? pData : nullptr, pData ? nSize : 0,
                                         &needed, handle.serverRoot);
        if (!answer) return ERROR_FILE_NOT_FOUND;
        if (*answer == ERROR_SUCCESS || *answer == ERROR_MORE_DATA) {
            *pcbNeeded = needed;
            if (pType) *pType = REG_BINARY;
        }
        return *answer;
    }
    if (pType) *pType = type;
    *pcbNeeded = static_cast<DWORD>(data->size());
    if (nSize < data->size() || (!pData && !data->empty())) return ERROR_MORE_DATA;
    if (!data->empty()) std::memcpy(pData, data->data(), data->size());
    return ERROR_SUCCESS;
}

DWORD WINAPI SetPrinterDataW(HANDLE hPrinter, LPWSTR pValueName, DWORD Type, LPBYTE pData, DWORD cbData) {
    Handle handle;
    if (!GetHandle(hPrinter, handle)) return ERROR_INVALID_HANDLE;
    if (handle.server || handle.connection) return ERROR_INVALID_HANDLE;
    if (!(handle.access & PRINTER_ACCESS_ADMINISTER)) return ERROR_ACCESS_DENIED;
    if (!pData && cbData) return ERROR_INVALID_PARAMETER;
    Key key;
    LONG rc = CreateKey(HKEY_LOCAL_MACHINE, PrinterDataKey(handle.printer), key);
    if (rc != ERROR_SUCCESS) return static_cast<DWORD>(rc);
    rc = WriteValue(key.h, Str(pValueName), Type, pData, cbData);
    if (rc == ERROR_SUCCESS) RaiseChange(handle.printer, PRINTER_CHANGE_SET_PRINTER);
    return static_cast<DWORD>(rc);
}

DWORD WINAPI EnumPrinterDataW(HANDLE hPrinter, DWORD dwIndex, LPWSTR pValueName, DWORD cbValueName,
                              LPDWORD pcbValueName, LPDWORD pType, LPBYTE pData, DWORD cbData, LPDWORD pcbData) {
    Handle handle;
    if (!GetHandle(hPrinter, handle)) return ERROR_INVALID_HANDLE;
    if (handle.server || (handle.connection && handle.serverRoot.empty())) return ERROR_INVALID_HANDLE;
    if (!pcbValueName || !pcbData) return ERROR_INVALID_PARAMETER;
    Key key;
    std::vector<std::u16string> names;
    const ServerPrinter where = WhereOf(handle);
    if (handle.connection) {
        names = ServerPrinterDataNames(where);
    } else {
        if (OpenKey(HKEY_LOCAL_MACHINE, PrinterDataKey(handle.printer), key) != ERROR_SUCCESS)
            return ERROR_NO_MORE_ITEMS;
        names = ValueNames(key.h);
    }
    auto read = [&](const std::u16string& value, DWORD* type) {
        return handle.connection ? ServerPrinterData(where, value, type) : ReadValue(key.h, value, type);
    };
    // Index 0 with no buffers asks for the largest name and data.
    if (dwIndex == 0 && cbValueName == 0 && cbData == 0) {
        if (names.empty()) return ERROR_NO_MORE_ITEMS;
        DWORD maxName = 0, maxData = 0;
        for (const auto& n : names) {
            maxName = std::max<DWORD>(maxName, static_cast<DWORD>((n.size() + 1) * sizeof(WCHAR)));
            if (auto d = read(n, nullptr)) maxData = std::max<DWORD>(maxData, static_cast<DWORD>(d->size()));
        }
        *pcbValueName = maxName;
        *pcbData = maxData;
        return ERROR_MORE_DATA;
    }
    if (dwIndex >= names.size()) return ERROR_NO_MORE_ITEMS;
    const auto& name = names[dwIndex];
    DWORD type = 0;
    auto data = read(name, &type);
    if (!data) return ERROR_NO_MORE_ITEMS;
    const DWORD nameBytes = static_cast<DWORD>((name.size() + 1) * sizeof(WCHAR));
    *pcbValueName = nameBytes;
    *pcbData = static_cast<DWORD>(data->size());
    if (pType) *pType = type;
    if (!pValueName || cbValueName < nameBytes || (!pData && !data->empty()) || cbData < data->size())
        return ERROR_MORE_DATA;
    std::memcpy(pValueName, name.c_str(), nameBytes);
    if (!data->empty()) std::memcpy(pData, data->data(), data->size());
    return ERROR_SUCCESS;
}

DWORD WINAPI DeletePrinterDataW(HANDLE hPrinter, LPWSTR pValueName) {
    Handle handle;
    if (!GetHandle(hPrinter, handle)) return ERROR_INVALID_HANDLE;
    if (handle.server || handle.connection) return ERROR_INVALID_HANDLE;
    if (!(handle.access & PRINTER_ACCESS_ADMINISTER)) return ERROR_ACCESS_DENIED;
    Key key;
    if (OpenKey(HKEY_LOCAL_MACHINE, PrinterDataKey(handle.printer), key) != ERROR_SUCCESS) return ERROR_FILE_NOT_FOUND;
    plat::registry::SystemScope system;
    const LONG rc = RegDeleteValueW(key.h, pValueName ? pValueName : u"");
    if (rc == ERROR_SUCCESS) RaiseChange(handle.printer, PRINTER_CHANGE_SET_PRINTER);
    return static_cast<DWORD>(rc);
}

// ---- documents and jobs -------------------------------------------------------------------

DWORD WINAPI StartDocPrinterW(HANDLE hPrinter, DWORD Level, LPBYTE pDocInfo) {
    Handle handle;
    if (!GetHandle(hPrinter, handle)) return 0;
    if (handle.server || (handle.connection && handle.serverRoot.empty())) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    if (Level != 1) {
        SetLastError(ERROR_INVALID_LEVEL);
        return 0;
    }
    const auto* doc = reinterpret_cast<const DOC_INFO_1W*>(pDocInfo);
    if (!doc) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (handle.job) {
        SetLastError(ERROR_INVALID_PRINTER_STATE);
        return 0;
    }
    DWORD id = 0;
    bool here = false;
    if (DWORD rc = StartJob(handle, CurrentCaller(), Str(doc->pDocName), Str(doc->pDatatype), &id, &here)) {
        SetLastError(rc);
        return 0;
    }
    handle.job = id;
    handle.jobHere = here;
    handle.inPage = false;
    UpdateHandle(hPrinter, handle);
    return id;
}

BOOL WINAPI StartPagePrinter(HANDLE hPrinter) {
    Handle handle;
    if (!GetHandle(hPrinter, handle)) return FALSE;
    if (!handle.job) return Fail(ERROR_SPL_NO_STARTDOC);
    if (DWORD rc = AddJobPage(handle.job, handle.serverRoot, handle.jobHere)) return Fail(rc);
    handle.inPage = true;
    UpdateHandle(hPrinter, handle);
    return TRUE;
}

BOOL WINAPI WritePrinter(HANDLE hPrinter, LPVOID pBuf, DWORD cbBuf, LPDWORD pcWritten) {
    // Called for every few kilobytes of a job stream: the handle's document
    // only, not a copy of the whole handle.
    HandleJob handle;
    if (!GetHandleJob(hPrinter, handle)) return FALSE;
    if (!pcWritten || (!pBuf && cbBuf)) return Fail(ERROR_INVALID_PARAMETER);
    *pcWritten = 0;
    if (!handle.job) return Fail(ERROR_SPL_NO_STARTDOC);
    DWORD written = 0;
    if (DWORD rc = WriteJob(handle.job, static_cast<const BYTE*>(pBuf), cbBuf, &written, handle.serverRoot,
                            handle.here))
        return Fail(rc);
    *pcWritten = written;
    return TRUE;
}

BOOL WINAPI EndPagePrinter(HANDLE hPrinter) {
    Handle handle;
    if (!GetHandle(hPrinter, handle)) return FALSE;
    if (!handle.job) return Fail(ERROR_SPL_NO_STARTDOC);
    handle.inPage = false;
    UpdateHandle(hPrinter, handle);
    return TRUE;
}

BOOL WINAPI EndDocPrinter(HANDLE hPrinter) {
    Handle handle;
    if (!GetHandle(hPrinter, handle)) return FALSE;
    if (!handle.job) return Fail(ERROR_SPL_NO_STARTDOC);
    const DWORD job = handle.job;
    const bool here = handle.jobHere;
    handle.job = 0;
    handle.jobHere = false;
    handle.inPage = false;
    UpdateHandle(hPrinter, handle);
    return Done(EndJob(job, handle.serverRoot, here));
}

BOOL WINAPI AbortPrinter(HANDLE hPrinter) {
    Handle handle;
    if (!GetHandle(hPrinter, handle)) return FALSE;
    if (!handle.job) return Fail(ERROR_SPL_NO_STARTDOC);
    const DWORD job = handle.job;
    const bool here = handle.jobHere;
    handle.job = 0;
    handle.jobHere = false;
    handle.inPage = false;
    UpdateHandle(hPrinter, handle);
    return Done(AbortJob(job, handle.serverRoot, here));
}

namespace {

void FillJob1(JOB_INFO_1W& r, const JobRecord& j, Packer& pk) {
    r.JobId = j.id;
    r.pPrinterName = pk.Str(j.printer);
    r.pMachineName = pk.OptStr(j.machine);
    r.pUserName = pk.Str(j.user);
    r.pDocument = pk.Str(j.document);
    r.pDatatype = pk.Str(j.datatype);
    r.pStatus = pk.OptStr(j.statusText);
    r.Status = j.status;
    r.Priority = j.priority;
    r.Position = j.position;
    r.TotalPages = j.totalPages;
    r.PagesPrinted = j.pagesPrinted;
    r.Submitted = j.submitted;
}

void FillJob2(JOB_INFO_2W& r, const JobRecord& j, Packer& pk) {
    r.JobId = j.id;
    r.pPrinterName = pk.Str(j.printer);
    r.pMachineName = pk.OptStr(j.machine);
    r.pUserName = pk.Str(j.user);
    r.pDocument = pk.Str(j.document);
    r.pNotifyName = pk.Str(j.user);
    r.pDatatype = pk.Str(j.datatype);
    r.pPrintProcessor = pk.Str(u"WinPrint");
    r.pParameters = pk.Str(u"");
    r.pDriverName = pk.Str(j.driver);
    r.pDevMode = reinterpret_cast<LPDEVMODEW>(pk.Blob(j.devMode));
    r.pStatus = pk.OptStr(j.statusText);
    r.pSecurityDescriptor = nullptr;
    r.Status = j.status;
    r.Priority = j.priority;
    r.Position = j.position;
    r.StartTime = 0;
    r.UntilTime = 0;
    r.TotalPages = j.totalPages;
    r.Size = j.size;
    r.Submitted = j.submitted;
    r.Time = 0;
    r.PagesPrinted = j.pagesPrinted;
}

}  // namespace

BOOL WINAPI EnumJobsW(HANDLE hPrinter, DWORD FirstJob, DWORD NoJobs, DWORD Level, LPBYTE pJob, DWORD cbBuf,
                      LPDWORD pcbNeeded, LPDWORD pcReturned) {
    Handle handle;
    if (!GetHandle(hPrinter, handle)) return FALSE;
    if (handle.server || (handle.connection && handle.serverRoot.empty())) return Fail(ERROR_INVALID_HANDLE);
    if (!pcReturned) return Fail(ERROR_INVALID_PARAMETER);
    std::vector<JobRecord> all;
    if (DWORD rc = JobsOf(handle.QueueName(), all, handle.serverRoot)) return Fail(rc);
    std::vector<JobRecord> list;
    for (size_t i = FirstJob; i < all.size() && list.size() < NoJobs; ++i) list.push_back(all[i]);
    if (Level == 1) return PackArray<JOB_INFO_1W>(list, FillJob1, pJob, cbBuf, pcbNeeded, pcReturned);
    if (Level == 2) return PackArray<JOB_INFO_2W>(list, FillJob2, pJob, cbBuf, pcbNeeded, pcReturned);
    return Fail(ERROR_INVALID_LEVEL);
}

BOOL WINAPI GetJobW(HANDLE hPrinter, DWORD JobId, DWORD Level, LPBYTE pJob, DWORD cbBuf, LPDWORD pcbNeeded) {
    Handle handle;
    if (!GetHandle(hPrinter, handle)) return FALSE;
    if (handle.server || (handle.connection && handle.serverRoot.empty())) return Fail(ERROR_INVALID_HANDLE);
    if (Level != 1 && Level != 2) return Fail(ERROR_INVALID_LEVEL);
    JobRecord job;
    if (DWORD rc = GetJobRecord(handle.QueueName(), JobId, job, handle.serverRoot)) return Fail(rc);
    std::vector<JobRecord> one{job};
    if (Level == 1) return PackArray<JOB_INFO_1W>(one, FillJob1, pJob, cbBuf, pcbNeeded, nullptr);
    return PackArray<JOB_INFO_2W>(one, FillJob2, pJob, cbBuf, pcbNeeded, nullptr);
}

BOOL WINAPI SetJobW(HANDLE hPrinter, DWORD JobId, DWORD Level, LPBYTE pJob, DWORD Command) {
    Handle handle;
    if (!GetHandle(hPrinter, handle)) return FALSE;
    if (handle.server || (handle.connection && handle.serverRoot.empty())) return Fail(ERROR_INVALID_HANDLE);
    JobRecord update;
    const JobRecord* changes = nullptr;
    if (Level == 1 || Level == 2) {
        if (!pJob) return Fail(ERROR_INVALID_PARAMETER);
        // Both levels start with JobId, printer, machine, user, document.
        const auto* in = reinterpret_cast<const JOB_INFO_1W*>(pJob);
        update.document = Str(in->pDocument);
        update.priority = Level == 1 ? in->Priority : reinterpret_cast<const JOB_INFO_2W*>(pJob)->Priority;
        // New settings for the job (a held job is asked about again).
        if (Level == 2 && !CopyDevMode(reinterpret_cast<const JOB_INFO_2W*>(pJob)->pDevMode, update.devMode))
            return Fail(ERROR_INVALID_PARAMETER);
        changes = &update;
    } else if (Level != 0) {
        return Fail(ERROR_INVALID_LEVEL);
    }
    return Done(ControlJob(handle, CurrentCaller(), JobId, Command, changes));
}

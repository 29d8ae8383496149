// Printers of other computers: "\\computer\printer" names found on the
// network, their state read from that machine's registry (read-only, as
// the file functions read another machine's shares), the values of a
// server handle, and the "devices" broadcast that tells the session's
// windows the printers changed.
#include <filesystem>
#include <mutex>

#include "plat/broker.h"
#include "plat/machine.h"
#include "plat/network.h"
#include "plat/registry.h"
#include "spooler_internal.h"
#include "win/machine.h"
#include "win/user.h"

namespace plat::spooler::detail {

namespace {

// Both paths are resolved first, so links and ".." don't matter: "/a/../b" and "/b" are the same
// folder. A path that can't be resolved counts as different.
bool SameFolder(const std::string& a, const std::string& b) {
    std::error_code ea, eb;
    const auto ca = std::filesystem::weakly_canonical(a, ea), cb = std::filesystem::weakly_canonical(b, eb);
    return !ea && !eb && ca == cb;
}

std::u16string PrinterKeyOf(const std::u16string& printer) { return std::u16string(kPrintersKey) + u"\\" + printer; }

// Compares names without case, as the registry does. The data is returned as a copy, so it
// outlives the list it came from; type is written only when the value is found.
std::optional<Bytes> Find(const std::vector<plat::registry::MachineValue>& values, const char16_t* name,
                          DWORD* type = nullptr) {
    for (const auto& v : values)
        if (EqualNoCase(v.name, name)) {
            if (type) *type = v.type;
            return v.data;
        }
    return std::nullopt;
}

}  // namespace

// An empty root is the mark for "this machine" that the functions below test with
// where.root.empty(). A name that leads back to this machine's own folder therefore returns true
// with root left empty. An unknown computer returns false, also with an empty root, so the result
// has to be checked before the root is used.
bool ComputerRoot(const std::u16string& computer, std::string& root) {
    root.clear();
    if (computer.empty()) return false;
    std::string found;
    if (!plat::network::MachineRoot(computer, found)) return false;
    if (!SameFolder(found, plat::machine::Root())) root = found;
    return true;
}

// Works on a local copy and assigns out only on success, so a failed search leaves the caller's
// record as it was. Every failure is reported as ERROR_INVALID_PRINTER_NAME.
DWORD FindServerPrinter(const std::u16string& name, ServerPrinter& out) {
    auto parts = SplitRemoteName(name);
    if (!parts) return ERROR_INVALID_PRINTER_NAME;
    ServerPrinter where;
    where.computer = parts->first;
    if (!ComputerRoot(where.computer, where.root)) return ERROR_INVALID_PRINTER_NAME;
    const std::u16string& wanted = parts->second;
    if (where.root.empty()) {
        // This machine: a printer by its name, or a shared one by its share name.
        PrinterRecord record;
        // The name is tried before any share name, and the printer need not be shared. If printer
        // A is shared as "B" and another printer is named B, this machine answers "B" with printer
        // B; for another computer the loop further down would choose A.
        if (LoadPrinter(wanted, record) == ERROR_SUCCESS) {
            where.printer = record.name;
            out = where;
            return ERROR_SUCCESS;
        }
        for (const auto& printer : PrinterNames())
            if (LoadPrinter(printer, record) == ERROR_SUCCESS && (record.attributes & PRINTER_ATTRIBUTE_SHARED) &&
                EqualNoCase(record.share, wanted)) {
                where.printer = record.name;
                out = where;
                return ERROR_SUCCESS;
            }
        return ERROR_INVALID_PRINTER_NAME;
    }
    // Another computer shows only what it shares: by share name first, then by name.
    std::vector<std::u16string> printers;
    if (plat::registry::ReadMachineKey(where.root, kPrintersKey, &printers, nullptr) != ERROR_SUCCESS)
        return ERROR_INVALID_PRINTER_NAME;
    // A match by name is only remembered here, because a printer later in the list may still have
    // the wanted share name, and that one wins.
    std::u16string byName;
    for (const auto& printer : printers) {
        where.printer = printer;
        PrinterRecord record;
        // A printer whose record can't be read is passed over like an unshared one, so one bad key
        // doesn't end the search.
        if (LoadServerPrinter(where, record) != ERROR_SUCCESS || !(record.attributes & PRINTER_ATTRIBUTE_SHARED))
            continue;
        if (EqualNoCase(record.share, wanted)) {
            out = where;
            return ERROR_SUCCESS;
        }
        if (EqualNoCase(printer, wanted)) byName = printer;
    }
    // The loop left where.printer at the last printer listed, so it must be set back to the
    // remembered name before it is handed out.
    if (byName.empty()) return ERROR_INVALID_PRINTER_NAME;
    where.printer = byName;
    out = where;
    return ERROR_SUCCESS;
}

// For another computer the record is built by the same PrinterFrom fields, with Find answering
// from one read of the whole key instead of one read for each value.
DWORD LoadServerPrinter(const ServerPrinter& where, PrinterRecord& out) {
    if (where.root.empty()) return LoadPrinter(where.printer, out);
    // The name becomes part of a registry path in the next step, so it is checked before that path
    // is built.
    if (ValidatePrinterName(where.printer) != ERROR_SUCCESS) return ERROR_INVALID_PRINTER_NAME;
    std::vector<plat::registry::MachineValue> values;
    if (plat::registry::ReadMachineKey(where.root, PrinterKeyOf(where.printer), nullptr, &values) != ERROR_SUCCESS)
        return ERROR_INVALID_PRINTER_NAME;
    out = PrinterFrom(where.printer, [&](const char16_t* value) { return Find(values, value); });
    return ERROR_SUCCESS;
}

// A value that exists but has no bytes comes back as an empty vector; only a failed read gives
// nullopt.
std::optional<Bytes> ServerPrinterData(const ServerPrinter& where, const std::u16string& name, DWORD* type) {
    std::vector<BYTE> data;
    if (plat::registry::ReadMachineValue(where.root, PrinterKeyOf(where.printer) + u"\\PrinterDriverData", name, type,
                                         &data) != ERROR_SUCCESS)
        return std::nullopt;
    return data;
}

// A failed read is not reported: the caller gets the names that were collected, which may be none.
std::vector<std::u16string> ServerPrinterDataNames(const ServerPrinter& where) {
    std::vector<plat::registry::MachineValue> values;
    plat::registry::ReadMachineKey(where.root, PrinterKeyOf(where.printer) + u"\\PrinterDriverData", nullptr, &values);
    std::vector<std::u16string> names;
    for (const auto& v : values) names.push_back(v.name);
    return names;
}

// A fingerprint of the printer's settings and driver data, compared by RefreshConnection to see
// whether anything changed. Zero is reserved for "no stamp": a printer of this machine, or a key
// that can't be read. Values are mixed in the order they are listed, so a different order also
// gives a different stamp.
uint64_t ServerPrinterStamp(const ServerPrinter& where) {
    std::vector<plat::registry::MachineValue> settings, data;
    if (where.root.empty() ||
        plat::registry::ReadMachineKey(where.root, PrinterKeyOf(where.printer), nullptr, &settings) != ERROR_SUCCESS)
        return 0;
    plat::registry::ReadMachineKey(where.root, PrinterKeyOf(where.printer) + u"\\PrinterDriverData", nullptr, &data);
    uint64_t h = 0xcbf29ce484222325ull;  // FNV-1a
    auto mix = [&](const void* bytes, size_t n) {
        for (size_t i = 0; i < n; ++i) h = (h ^ static_cast<const BYTE*>(bytes)[i]) * 0x100000001b3ull;
    };
    auto add = [&](const std::vector<plat::registry::MachineValue>& values, bool settingsKey) {
        for (const auto& v : values) {
            if (settingsKey && EqualNoCase(v.name, u"Status")) continue;  // passes with every job
            // The lengths keep neighbouring fields apart. Without them, name "A" with the bytes of
            // "B" as data would mix the same bytes as name "AB" with no data; with them the
            // records start 1, type, 2 and 2, type, 0.
            const uint32_t sizes[] = {static_cast<uint32_t>(v.name.size()), v.type,
                                      static_cast<uint32_t>(v.data.size())};
            mix(sizes, sizeof sizes);
            mix(v.name.data(), v.name.size() * sizeof(char16_t));
            mix(v.data.data(), v.data.size());
        }
        // Closes each key's list, so a value that moves from the settings to the driver data
        // changes the stamp. No record can start like this, since a registry value name is never
        // that long.
        const uint32_t end = 0xFFFFFFFFu;
        mix(&end, sizeof end);
    };
    add(settings, true);
    add(data, false);
    // A hash that happens to be 0 becomes 1, so it isn't taken for a failure.
    return h ? h : 1;
}

// Does nothing when the server can't be read or the stamp is unchanged, so what was cached stays
// usable while the server is away. A connection without a stored stamp is refreshed in any case.
void RefreshConnection(const std::u16string& stored, const ServerPrinter& where, bool announce) {
    const uint64_t now = ServerPrinterStamp(where);
    if (!now) return;
    const auto seen = ConnectionStamp(stored);
    if (seen && *seen == now) return;
    // Kept before the driver hears of it: the driver opens the printer again
    // from inside the event, which must not refresh it a second time.
    if (SetConnectionStamp(stored, now) != ERROR_SUCCESS) return;
    // Both copies are renewed before the event below goes out, so a driver that reads them from
    // inside it finds the new data.
    CacheConnectionData(stored, where);
    CacheConnectionSettings(stored, where);
    if (!announce) return;
    PrinterRecord record;
    if (LoadServerPrinter(where, record) == ERROR_SUCCESS)
        SendPrinterEvent(stored, record.driver, PRINTER_EVENT_CACHE_REFRESH, 0);
}

// ---- server handles ---------------------------------------------------------------

DWORD ServerValue(const std::string& root, const std::u16string& name, DWORD* type, Bytes& out) {
    // The settings are loaded before the name is looked at, so a computer whose settings can't be
    // read gives ERROR_INVALID_HANDLE even for values that don't depend on them.
    plat::machine::Settings settings;
    if (root.empty())
        settings = plat::machine::Current();
    else if (!plat::machine::LoadSettings(root, settings))
        return ERROR_INVALID_HANDLE;
    auto text = [&](const std::u16string& value) {
        // The terminator is part of the data, as REG_SZ expects: "abc" takes 8 bytes.
        out.assign(reinterpret_cast<const BYTE*>(value.c_str()),
                   reinterpret_cast<const BYTE*>(value.c_str() + value.size() + 1));
        *type = REG_SZ;
        return DWORD(ERROR_SUCCESS);
    };
    auto number = [&](DWORD value) {
        out.resize(sizeof value);
        std::memcpy(out.data(), &value, sizeof value);
        *type = REG_DWORD;
        return DWORD(ERROR_SUCCESS);
    };
    auto version = [&](bool extended) {
        OSVERSIONINFOEXW info{};
        // OSVERSIONINFOEXW begins with the fields of OSVERSIONINFOW, so one filled structure
        // serves both values; the shorter one is cut off at this size when it is copied out.
        info.dwOSVersionInfoSize = extended ? sizeof(OSVERSIONINFOEXW) : sizeof(OSVERSIONINFOW);
        info.dwMajorVersion = settings.majorVersion;
        info.dwMinorVersion = settings.minorVersion;
        info.dwBuildNumber = settings.buildNumber;
        info.dwPlatformId = 2;  // VER_PLATFORM_WIN32_NT
        // szCSDVersion holds 128 characters. At most 127 are copied, and the zeroed structure
        // supplies the terminator.
        const size_t n = std::min<size_t>(settings.servicePack.size(), 127);
        std::memcpy(info.szCSDVersion, settings.servicePack.data(), n * sizeof(WCHAR));
        info.wServicePackMajor = settings.servicePackMajor;
        info.wServicePackMinor = settings.servicePackMinor;
        info.wSuiteMask = settings.suiteMask;
        info.wProductType = settings.productType;
        const BYTE* bytes = reinterpret_cast<const BYTE*>(&info);
        out.assign(bytes, bytes + info.dwOSVersionInfoSize);
        *type = REG_BINARY;
        return DWORD(ERROR_SUCCESS);
    };
    if (EqualNoCase(name, u"DefaultSpoolDirectory")) return text(std::u16string(kSystemDirectory) + u"\\spool\\PRINTERS");
    if (EqualNoCase(name, u"Architecture")) return text(kDefaultEnvironment);
    if (EqualNoCase(name, u"DNSMachineName")) return text(settings.computerName);
    if (EqualNoCase(name, u"MajorVersion")) return number(3);  // the driver interface's version
    if (EqualNoCase(name, u"MinorVersion")) return number(0);
    if (EqualNoCase(name, u"DsPresent")) return number(0);  // no directory service
    if (EqualNoCase(name, u"OSVersion")) return version(false);
    if (EqualNoCase(name, u"OSVersionEx")) return version(true);
    // For an unknown name neither type nor out has been touched.
    return ERROR_INVALID_PARAMETER;
}

// ---- the "devices" broadcast --------------------------------------------------------

namespace {
// How long the broadcast waits for the session's windows in all: a window
// that does not answer (hung, or its process stopped) must not hold up
// the spooler's caller.
constexpr DWORD kBroadcastTimeoutMs = 5000;

// Guards g_hook, which is empty until SetDevicesHook is called.
std::mutex g_hookLock;
DevicesHook g_hook;
}  // namespace

void DevicesChanged() {
    DevicesHook hook;
    {
        // The hook is copied under the lock and called outside it. The mutex isn't recursive, so a
        // hook that called SetDevicesHook would otherwise deadlock, and a slow broadcast would
        // block other threads.
        std::lock_guard<std::mutex> guard(g_hookLock);
        hook = g_hook;
    }
    static const char16_t kDevices[] = u"devices";
    if (hook) {
        hook(kDevices, kBroadcastTimeoutMs);
        return;
    }
    // No window system in this process: the other processes' windows only.
    LRESULT ignored = 0;
    plat::broker::SendToWindow(HWND_BROADCAST, WM_WININICHANGE, 0, reinterpret_cast<LPARAM>(kDevices), &ignored,
                               [] {}, kBroadcastTimeoutMs);
}

}  // namespace plat::spooler::detail

namespace plat::spooler {

// An empty hook brings back the broadcast through the broker. A DevicesChanged already running may
// still call the previous hook after this returns, so whatever that hook uses must outlive such a
// call.
void SetDevicesHook(DevicesHook hook) {
    std::lock_guard<std::mutex> guard(detail::g_hookLock);
    detail::g_hook = std::move(hook);
}

}  // namespace plat::spooler

// The spooler's state in the machine's registry, where Windows keeps it, so
// that direct registry reads by the package agree with the API. Every
// access runs as the system account; rights are checked by the callers.
#include <filesystem>
#include <mutex>
#include <unordered_map>

#include "plat/devmode_bounds.h"
#include "plat/machine.h"
#include "plat/registry.h"
#include "spooler_internal.h"
#include "win/string.h"

namespace plat::spooler::detail {

// These paths name no root, so each caller supplies one: kPrintersKey, kMonitorsKey and kPortsKey
// are opened below HKEY_LOCAL_MACHINE, while kConnectionsKey and kWindowsKey are opened below
// HKEY_CURRENT_USER. Printers, monitors and ports are thus shared by the machine, but connections
// and the default printer belong to a user.
const char16_t kPrintKey[] = u"System\\CurrentControlSet\\Control\\Print";
const char16_t kPrintersKey[] = u"System\\CurrentControlSet\\Control\\Print\\Printers";
const char16_t kMonitorsKey[] = u"System\\CurrentControlSet\\Control\\Print\\Monitors";
const char16_t kFormsKey[] = u"System\\CurrentControlSet\\Control\\Print\\Forms";
const char16_t kPortsKey[] = u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Ports";
const char16_t kConnectionsKey[] = u"Printers\\Connections";
const char16_t kWindowsKey[] = u"Software\\Microsoft\\Windows NT\\CurrentVersion\\Windows";
const char16_t kDefaultEnvironment[] = u"Windows NT x86";
const char16_t kSystemDirectory[] = u"C:\\WINDOWS\\system32";

namespace {
// Built at run time during static initialisation, unlike the plain arrays above, so static
// constructors in other units must not reach VersionsKey, which reads it.
const std::u16string kEnvironmentsKey = std::u16string(kPrintKey) + u"\\Environments";
}


// ---- registry helpers ----------------------------------------------------------

Key::~Key() {
    // A null handle means the open failed or the owner closed it early; code that closes h itself
    // has to set it to null, or the handle would be closed twice.
    if (h) RegCloseKey(h);
}

// Pass a Key that holds nothing: h is overwritten without closing what was there. The root may be
// any open key, not just a predefined one. Full access is asked for even when the caller only
// reads, so one Key serves reading, writing and deleting alike.
LONG OpenKey(HKEY root, const std::u16string& path, Key& key) {
    plat::registry::SystemScope system;
    return RegOpenKeyExW(root, path.c_str(), 0, KEY_ALL_ACCESS, &key.h);
}

// Opens the key if it exists already and does not say which happened, so callers that must tell
// new from old try OpenKey first, as SaveDriver does. Missing levels of the path are created on
// the way.
LONG CreateKey(HKEY root, const std::u16string& path, Key& key) {
    plat::registry::SystemScope system;
    return RegCreateKeyExW(root, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key.h,
                           nullptr);
}

// Asks for the size first, then reads. A missing value gives nullopt, while a value with no data
// gives an empty buffer, and callers such as LoadPrinter's reader rely on that difference to
// choose defaults.
std::optional<Bytes> ReadValue(HKEY key, const std::u16string& name, DWORD* type) {
    plat::registry::SystemScope system;
    DWORD size = 0, t = 0;
    if (RegQueryValueExW(key, name.c_str(), nullptr, &t, nullptr, &size) != ERROR_SUCCESS) return std::nullopt;
    Bytes data(size);
    // The value can grow between the size query and the read. ERROR_MORE_DATA then brings the new
    // size, and the read is tried again with a larger buffer until both agree.
    for (;;) {
        LONG rc = RegQueryValueExW(key, name.c_str(), nullptr, &t, data.data(), &size);
        if (rc == ERROR_MORE_DATA) {
            data.resize(size);
            continue;
        }
        if (rc != ERROR_SUCCESS) return std::nullopt;
        // The value may also have shrunk since the size query, so the buffer is cut to what was
        // really read.
        data.resize(size);
        break;
    }
    if (type) *type = t;
    return data;
}

// Copies bytes into whole UTF-16 units and keeps any NULs, which the callers handle. An odd last
// byte is dropped: 5 bytes give 2 characters.
static std::u16string TextOf(const Bytes& data) {
    std::u16string text(data.size() / 2, u'\0');
    if (!text.empty()) std::memcpy(text.data(), data.data(), text.size() * 2);
    return text;
}

// The text ends at the first NUL or, if none was stored, at the end of the data, since the
// registry does not force a terminator on strings. The value's type is not looked at.
std::optional<std::u16string> ReadSz(HKEY key, const char16_t* name) {
    auto data = ReadValue(key, name);
    if (!data) return std::nullopt;
    std::u16string text = TextOf(*data);
    auto end = text.find(u'\0');
    if (end != std::u16string::npos) text.resize(end);
    return text;
}

// Only the size decides: anything but exactly 4 bytes counts as missing, so callers fall back to
// their default instead of using part of a number.
std::optional<DWORD> ReadDword(HKEY key, const char16_t* name) {
    auto data = ReadValue(key, name);
    if (!data || data->size() != 4) return std::nullopt;
    DWORD value;
    std::memcpy(&value, data->data(), 4);
    return value;
}

// Splits at NULs and stops at the first empty item, which marks the end of the list. The units
// a,0,b,c,0,0 give "a" from 0 to 1 and "bc" from 2 to 4, and then stop at 5. A list without its
// closing NULs is still read to the end of the data, and a missing value gives an empty list.
std::vector<std::u16string> ReadMultiSz(HKEY key, const char16_t* name) {
    std::vector<std::u16string> items;
    auto data = ReadValue(key, name);
    if (!data) return items;
    std::u16string text = TextOf(*data);
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find(u'\0', start);
        if (end == std::u16string::npos) end = text.size();
        if (end == start) break;
        items.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return items;
}

LONG WriteValue(HKEY key, const std::u16string& name, DWORD type, const BYTE* data, DWORD size) {
    plat::registry::SystemScope system;
    return RegSetValueExW(key, name.c_str(), 0, type, data, size);
}

// The size is in bytes and counts the terminator, as REG_SZ expects: "RAW" is stored as (3 + 1) *
// 2 = 8 bytes.
LONG WriteSz(HKEY key, const char16_t* name, const std::u16string& value) {
    return WriteValue(key, name, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                      static_cast<DWORD>((value.size() + 1) * 2));
}

LONG WriteDword(HKEY key, const char16_t* name, DWORD value) {
    return WriteValue(key, name, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4);
}

// Each item gets its own NUL and the list one more: "a" and "bc" become 6 units, 12 bytes. Items
// must not be empty, because ReadMultiSz takes an empty item for the end of the list.
LONG WriteMultiSz(HKEY key, const char16_t* name, const std::vector<std::u16string>& items) {
    std::u16string text;
    for (const auto& item : items) {
        text += item;
        text += u'\0';
    }
    text += u'\0';
    return WriteValue(key, name, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(text.data()),
                      static_cast<DWORD>(text.size() * 2));
}

// Returns a full snapshot of the names, so callers can delete or add subkeys while walking the
// result without shifting the index of a running enumeration.
std::vector<std::u16string> SubKeys(HKEY key) {
    plat::registry::SystemScope system;
    std::vector<std::u16string> names;
    for (DWORD i = 0;; ++i) {
        // Key names are limited to 255 characters, so 256 leaves room for the NUL. The count is
        // both input and output and must be reset on each round; on return it excludes the NUL.
        WCHAR name[256];
        DWORD count = 256;
        if (RegEnumKeyExW(key, i, name, &count, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        names.emplace_back(name, count);
    }
    return names;
}

std::vector<std::u16string> ValueNames(HKEY key) {
    plat::registry::SystemScope system;
    std::vector<std::u16string> names;
    // Value names may have 16383 characters, far more than key names, hence a heap buffer reused
    // for each index. The count is set again per call because the call overwrites it with the
    // length found.
    std::u16string name(16384, u'\0');
    for (DWORD i = 0;; ++i) {
        DWORD count = static_cast<DWORD>(name.size());
        if (RegEnumValueW(key, i, name.data(), &count, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        names.emplace_back(name.data(), count);
    }
    return names;
}

// RegDeleteKeyW refuses a key that still has subkeys, so the children go first, depth by depth.
// The first failure stops the walk and is returned; what was deleted until then stays deleted. A
// missing key gives ERROR_FILE_NOT_FOUND, which callers translate into their own error.
LONG DeleteTree(HKEY root, const std::u16string& path) {
    plat::registry::SystemScope system;
    Key key;
    LONG rc = OpenKey(root, path, key);
    if (rc != ERROR_SUCCESS) return rc;
    for (const auto& child : SubKeys(key.h)) {
        rc = DeleteTree(root, path + u"\\" + child);
        if (rc != ERROR_SUCCESS) return rc;
    }
    return RegDeleteKeyW(root, path.c_str());
}

// Copies values with their types, then recurses into the subkeys. Values already in the target
// under other names stay, so the result is an exact copy only if the target starts empty. The
// first failed write ends the copy and leaves a partial target for the caller to remove.
static LONG CopyTree(HKEY from, HKEY to) {
    for (const auto& name : ValueNames(from)) {
        DWORD type = 0;
        auto data = ReadValue(from, name, &type);
        // A value that can no longer be read, for example because it was deleted after the names
        // were listed, is left out and does not fail the copy.
        if (!data) continue;
        LONG rc = WriteValue(to, name, type, data->data(), static_cast<DWORD>(data->size()));
        if (rc != ERROR_SUCCESS) return rc;
    }
    for (const auto& child : SubKeys(from)) {
        Key src, dst;
        LONG rc = OpenKey(from, child, src);
        if (rc == ERROR_SUCCESS) rc = CreateKey(to, child, dst);
        if (rc == ERROR_SUCCESS) rc = CopyTree(src.h, dst.h);
        if (rc != ERROR_SUCCESS) return rc;
    }
    return ERROR_SUCCESS;
}

// The size test comes first because lstrcmpiW stops at a NUL and compares by locale rules, under
// which strings of different length can count as equal.
bool EqualNoCase(const std::u16string& a, const std::u16string& b) {
    return a.size() == b.size() && lstrcmpiW(a.c_str(), b.c_str()) == 0;
}

std::string LinuxPath(const std::u16string& windowsPath) {
    if (auto mapped = plat::machine::MapPath(windowsPath)) return *mapped;
    // Until the machine's own path mapping answers: C:\ is <root>/drive_c/.
    std::u16string rest = windowsPath;
    // The fallback takes only absolute paths on drive C. With C:\WINDOWS\system32 the first three
    // characters are dropped and the result is <root>/drive_c/WINDOWS/system32; other drives,
    // relative paths and non-ASCII characters give an empty string, which callers must treat as no
    // path.
    if (rest.size() >= 3 && (rest[0] == u'C' || rest[0] == u'c') && rest[1] == u':' && rest[2] == u'\\')
        rest = rest.substr(3);
    else
        return {};
    std::string out = plat::machine::Root() + "/drive_c/";
    for (char16_t c : rest) {
        if (c == u'\\') {
            out += '/';
        } else if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            return {};
        }
    }
    return out;
}

// ---- printers --------------------------------------------------------------------

DWORD ValidatePrinterName(const std::u16string& name) {
    // A printer's name is one component of its registry path, so a backslash would make it a
    // nested key. A comma would break the Device value, where DefaultPrinter takes all text before
    // the first comma as the name.
    if (name.empty() || name.size() > 220 || name.find_first_of(u"\\,!") != std::u16string::npos)
        return ERROR_INVALID_PRINTER_NAME;
    return ERROR_SUCCESS;
}

static std::u16string PrinterKey(const std::u16string& name) { return std::u16string(kPrintersKey) + u"\\" + name; }

std::u16string PrinterDataKey(const std::u16string& printer) { return PrinterKey(printer) + u"\\PrinterDriverData"; }

// Case is folded in the cache key because registry names ignore case: "PageSize" and "PAGESIZE"
// share one answer. The type is written only if the value exists, so a caller's variable stays as
// it was otherwise.
std::optional<Bytes> ReadPrinterData(const std::u16string& printer, const std::u16string& name, DWORD* type) {
    // A driver asks for the same few values again and again (a printer DC
    // reads its custom paper names twice, most of them missing), each a
    // walk of seven keys: answers, found or not, are kept as the records
    // are; values over 4 KB are read each time.
    struct Answer {
        std::optional<Bytes> data;
        DWORD type = 0;
    };
    // Allocated once and never freed, so no destructor runs at exit while another thread may still
    // be reading through it.
    static auto* cache = new RegistryCache<Answer>;
    std::u16string folded[2] = {printer, name};
    for (auto& text : folded) CharUpperW(text.data());
    const std::u16string key = folded[0] + u'\0' + folded[1];  // neither name holds a NUL
    Answer answer;
    cache->Get(
        key, answer,
        [&](Answer& fresh) {
            Key k;
            if (OpenKey(HKEY_LOCAL_MACHINE, PrinterDataKey(printer), k) == ERROR_SUCCESS)
                fresh.data = ReadValue(k.h, name, &fresh.type);
            // Success is reported even if the key or value is missing; the absence is carried by
            // the empty optional, which lets a missing value be kept as an answer like any other.
            return DWORD(ERROR_SUCCESS);
        },
        [](const Answer& fresh) { return !fresh.data || fresh.data->size() <= 4096; });
    if (type && answer.data) *type = answer.type;
    return answer.data;
}

// Builds a record from whatever source the caller passes as get, so the defaults and checks are
// the same wherever the values come from. A missing value, or a number not 4 bytes long, takes its
// fallback: with no Priority stored the record gets 1, with no Datatype "RAW".
PrinterRecord PrinterFrom(const std::u16string& name, const ValueSource& get) {
    auto text = [&](const char16_t* value, const char16_t* fallback) {
        auto data = get(value);
        if (!data) return std::u16string(fallback);
        std::u16string t = TextOf(*data);
        if (auto end = t.find(u'\0'); end != std::u16string::npos) t.resize(end);
        return t;
    };
    auto number = [&](const char16_t* value, DWORD fallback) {
        auto data = get(value);
        if (!data || data->size() != 4) return fallback;
        DWORD v;
        std::memcpy(&v, data->data(), 4);
        return v;
    };
    PrinterRecord r;
    r.name = text(u"Name", name.c_str());
    r.share = text(u"Share Name", u"");
    r.port = text(u"Port", u"");
    r.driver = text(u"Printer Driver", u"");
    r.comment = text(u"Description", u"");
    r.location = text(u"Location", u"");
    r.sepFile = text(u"Separator File", u"");
    r.printProcessor = text(u"Print Processor", u"WinPrint");
    r.datatype = text(u"Datatype", u"RAW");
    r.parameters = text(u"Parameters", u"");
    r.attributes = number(u"Attributes", PRINTER_ATTRIBUTE_LOCAL);
    r.status = number(u"Status", 0);
    r.priority = number(u"Priority", 1);
    r.defaultPriority = number(u"Default Priority", 0);
    r.startTime = number(u"StartTime", 0);
    r.untilTime = number(u"UntilTime", 0);
    r.devMode = get(u"Default DevMode").value_or(Bytes{});
    // A stored record is read only as far as its size fields hold together
    // and lie within the bytes stored; one that fails is not handed out
    // (its bytes stay stored, nothing is rewritten on a read).
    if (!r.devMode.empty()) {
        // Zero means that the record failed the check. Otherwise bytes past the size found are
        // dropped: with 300 stored and an answer of 220, the last 80 go.
        const size_t trusted = DevmodeTrustedSize(r.devMode.data(), r.devMode.size());
        if (trusted) {
            r.devMode.resize(trusted);
        } else {
            r.devMode.clear();
            // Tells a record that was stored but refused from one that was never stored, since
            // devMode is empty in both cases.
            r.devModeFailed = true;
        }
    }
    return r;
}

// Reads past the cache. The key stays open for the whole call because the lambda reads each value
// from it on demand.
static DWORD ReadPrinter(const std::u16string& name, PrinterRecord& out) {
    Key key;
    if (OpenKey(HKEY_LOCAL_MACHINE, PrinterKey(name), key) != ERROR_SUCCESS) return ERROR_INVALID_PRINTER_NAME;
    out = PrinterFrom(name, [&](const char16_t* value) { return ReadValue(key.h, value); });
    return ERROR_SUCCESS;
}

// The name is checked before the cache is asked, so a name with a backslash, such as a
// connection's, is refused here without a registry read. SetDefault depends on that to fall
// through to the connections.
DWORD LoadPrinter(const std::u16string& name, PrinterRecord& out) {
    if (ValidatePrinterName(name) != ERROR_SUCCESS) return ERROR_INVALID_PRINTER_NAME;
    static auto* cache = new RegistryCache<PrinterRecord>;
    // The record carries the name as asked for, so the key keeps its case.
    return cache->Get(name, out, [&](PrinterRecord& fresh) { return ReadPrinter(name, fresh); });
}

// Writes the values one by one and returns at the first failure, so an error can leave some new
// and some old values behind. With create false the key must exist already; it is never made here
// by accident.
DWORD SavePrinter(const PrinterRecord& r, bool create) {
    Key key;
    LONG rc = create ? CreateKey(HKEY_LOCAL_MACHINE, PrinterKey(r.name), key)
                     : OpenKey(HKEY_LOCAL_MACHINE, PrinterKey(r.name), key);
    if (rc != ERROR_SUCCESS) return static_cast<DWORD>(rc);
    struct {
        const char16_t* name;
        const std::u16string* value;
    } texts[] = {{u"Name", &r.name},
                 {u"Share Name", &r.share},
                 {u"Port", &r.port},
                 {u"Printer Driver", &r.driver},
                 {u"Description", &r.comment},
                 {u"Location", &r.location},
                 {u"Separator File", &r.sepFile},
                 {u"Print Processor", &r.printProcessor},
                 {u"Datatype", &r.datatype},
                 {u"Parameters", &r.parameters}};
    for (const auto& t : texts)
        if ((rc = WriteSz(key.h, t.name, *t.value)) != ERROR_SUCCESS) return static_cast<DWORD>(rc);
    struct {
        const char16_t* name;
        DWORD value;
    } words[] = {{u"Attributes", r.attributes}, {u"Status", r.status},       {u"Priority", r.priority},
                 {u"Default Priority", r.defaultPriority}, {u"StartTime", r.startTime}, {u"UntilTime", r.untilTime}};
    for (const auto& w : words)
        if ((rc = WriteDword(key.h, w.name, w.value)) != ERROR_SUCCESS) return static_cast<DWORD>(rc);
    // An empty devMode leaves the stored one alone. A record that PrinterFrom emptied because its
    // devmode failed can therefore be saved again without wiping the stored bytes.
    if (!r.devMode.empty()) {
        rc = WriteValue(key.h, u"Default DevMode", REG_BINARY, r.devMode.data(), static_cast<DWORD>(r.devMode.size()));
        if (rc != ERROR_SUCCESS) return static_cast<DWORD>(rc);
    }
    if (create) {
        Key data;
        // Made below the printer's own key, where PrinterDataKey points, so driver data has a
        // place from the start.
        rc = CreateKey(key.h, u"PrinterDriverData", data);
    }
    return static_cast<DWORD>(rc);
}

std::vector<std::u16string> PrinterNames() {
    Key key;
    if (OpenKey(HKEY_LOCAL_MACHINE, kPrintersKey, key) != ERROR_SUCCESS) return {};
    return SubKeys(key.h);
}

DWORD DeletePrinterState(const std::u16string& name) {
    LONG rc = DeleteTree(HKEY_LOCAL_MACHINE, PrinterKey(name));
    return rc == ERROR_FILE_NOT_FOUND ? ERROR_INVALID_PRINTER_NAME : static_cast<DWORD>(rc);
}

// The registry calls used here have no rename, so the tree is copied and the old one deleted
// afterwards. The source is untouched until the copy and its Name value are complete; if either
// fails, the partial copy is removed and the old printer remains.
DWORD RenamePrinterState(const std::u16string& from, const std::u16string& to) {
    Key src, dst;
    if (OpenKey(HKEY_LOCAL_MACHINE, PrinterKey(from), src) != ERROR_SUCCESS) return ERROR_INVALID_PRINTER_NAME;
    // If only the case differs, opening the new name would find the printer itself and report it
    // as a clash, so the test is skipped.
    if (!EqualNoCase(from, to)) {
        Key existing;
        if (OpenKey(HKEY_LOCAL_MACHINE, PrinterKey(to), existing) == ERROR_SUCCESS) return ERROR_PRINTER_ALREADY_EXISTS;
    }
    // A change of case only: copy through a temporary name.
    const std::u16string staging = EqualNoCase(from, to) ? to + u" (renaming)" : to;
    // For a new name this is the final key. For "hp" to "HP" it is "HP (renaming)", because
    // creating "HP" now would just open the existing "hp" and copy the key onto itself.
    LONG rc = CreateKey(HKEY_LOCAL_MACHINE, PrinterKey(staging), dst);
    if (rc == ERROR_SUCCESS) rc = CopyTree(src.h, dst.h);
    // Has to follow CopyTree, which brings the old Name value along and would overwrite this one.
    if (rc == ERROR_SUCCESS) rc = WriteSz(dst.h, u"Name", to);
    if (rc != ERROR_SUCCESS) {
        DeleteTree(HKEY_LOCAL_MACHINE, PrinterKey(staging));
        return static_cast<DWORD>(rc);
    }
    RegCloseKey(src.h);
    // Cleared because the destructor of src would otherwise close the same handle again.
    src.h = nullptr;
    rc = DeleteTree(HKEY_LOCAL_MACHINE, PrinterKey(from));
    // Second half of a change of case: with the old key gone, the new name can be created with its
    // own spelling and filled from the staging copy. The Name value is right already, as it was
    // set there. The staging key is deleted only once this copy has succeeded.
    if (rc == ERROR_SUCCESS && staging != to) {
        Key again, final;
        rc = OpenKey(HKEY_LOCAL_MACHINE, PrinterKey(staging), again);
        if (rc == ERROR_SUCCESS) rc = CreateKey(HKEY_LOCAL_MACHINE, PrinterKey(to), final);
        if (rc == ERROR_SUCCESS) rc = CopyTree(again.h, final.h);
        RegCloseKey(again.h);
        again.h = nullptr;
        if (rc == ERROR_SUCCESS) rc = DeleteTree(HKEY_LOCAL_MACHINE, PrinterKey(staging));
    }
    return static_cast<DWORD>(rc);
}

// ---- connections and the default printer -------------------------------------------
// A connection to \\server\share is the user's key Printers\Connections\,,server,share
// with the values Server and Provider, as Windows XP keeps it.

std::optional<std::pair<std::u16string, std::u16string>> SplitRemoteName(const std::u16string& name) {
    // The shortest valid name has 5 characters, such as \\a\b.
    if (name.size() < 5 || name[0] != u'\\' || name[1] != u'\\') return std::nullopt;
    size_t slash = name.find(u'\\', 2);
    // Refuses an empty server (slash at 2) and an empty share. In \\srv\hp the slash is at 5,
    // giving "srv" and "hp".
    if (slash == std::u16string::npos || slash == 2 || slash + 1 >= name.size()) return std::nullopt;
    std::u16string server = name.substr(2, slash - 2), share = name.substr(slash + 1);
    // A comma stands for a backslash in the stored key name, so one inside the server or share
    // would come back from Connections as a different name.
    if (share.find_first_of(u"\\,") != std::u16string::npos || server.find(u',') != std::u16string::npos)
        return std::nullopt;
    return std::make_pair(server, share);
}

// Turns key names back into printer names, the reverse of ConnectionKeyName: ",,srv,hp" becomes
// \\srv\hp. A user without the key simply has no connections.
std::vector<std::u16string> Connections() {
    std::vector<std::u16string> names;
    Key key;
    if (OpenKey(HKEY_CURRENT_USER, kConnectionsKey, key) != ERROR_SUCCESS) return names;
    for (auto sub : SubKeys(key.h)) {
        for (auto& c : sub)
            if (c == u',') c = u'\\';
        names.push_back(sub);
    }
    return names;
}

// A backslash separates registry levels, so the name has to lose its backslashes to fit into a
// single key.
static std::u16string ConnectionKeyName(const std::u16string& name) {
    std::u16string key = name;
    for (auto& c : key)
        if (c == u'\\') c = u',';
    return key;
}

// Compares without case and hands back the spelling in the registry; stored is left alone if
// nothing matches, which lets SetDefault preset it.
bool FindConnection(const std::u16string& name, std::u16string* stored) {
    for (const auto& c : Connections())
        if (EqualNoCase(c, name)) {
            if (stored) *stored = c;
            return true;
        }
    return false;
}

// Adding a connection that exists already succeeds and rewrites its two values, because CreateKey
// opens an existing key.
DWORD AddConnection(const std::u16string& name) {
    auto parts = SplitRemoteName(name);
    if (!parts) return ERROR_INVALID_PRINTER_NAME;
    Key key;
    LONG rc = CreateKey(HKEY_CURRENT_USER, std::u16string(kConnectionsKey) + u"\\" + ConnectionKeyName(name), key);
    if (rc == ERROR_SUCCESS) rc = WriteSz(key.h, u"Server", u"\\\\" + parts->first);
    if (rc == ERROR_SUCCESS) rc = WriteSz(key.h, u"Provider", u"win32spl.dll");
    return static_cast<DWORD>(rc);
}

// No connection, no stamp and a stamp that is not 8 bytes long all give nullopt, so a caller
// cannot tell these cases apart.
std::optional<uint64_t> ConnectionStamp(const std::u16string& stored) {
    Key key;
    if (OpenKey(HKEY_CURRENT_USER, std::u16string(kConnectionsKey) + u"\\" + ConnectionKeyName(stored), key) !=
        ERROR_SUCCESS)
        return std::nullopt;
    auto data = ReadValue(key.h, kConnectionStampValue);
    if (!data || data->size() != sizeof(uint64_t)) return std::nullopt;
    uint64_t stamp = 0;
    std::memcpy(&stamp, data->data(), sizeof stamp);
    return stamp;
}

// Opens the key and never creates it, so stamping a connection that has been deleted fails and
// does not bring it back. The 8 bytes are stored in memory order, as ConnectionStamp copies them
// back.
DWORD SetConnectionStamp(const std::u16string& stored, uint64_t stamp) {
    Key key;
    LONG rc = OpenKey(HKEY_CURRENT_USER, std::u16string(kConnectionsKey) + u"\\" + ConnectionKeyName(stored), key);
    if (rc == ERROR_SUCCESS)
        rc = WriteValue(key.h, kConnectionStampValue, REG_BINARY, reinterpret_cast<const BYTE*>(&stamp), sizeof stamp);
    return static_cast<DWORD>(rc);
}

DWORD DeleteConnection(const std::u16string& name) {
    std::u16string stored;
    if (!FindConnection(name, &stored)) return ERROR_INVALID_PRINTER_NAME;
    return static_cast<DWORD>(
        DeleteTree(HKEY_CURRENT_USER, std::u16string(kConnectionsKey) + u"\\" + ConnectionKeyName(stored)));
}

// Made from the name alone without touching the registry, so it does not prove that the connection
// exists. A name that SplitRemoteName refuses leaves server and share empty.
PrinterRecord ConnectionRecord(const std::u16string& name) {
    PrinterRecord r;
    r.connection = true;
    r.name = name;
    if (auto parts = SplitRemoteName(name)) {
        r.server = u"\\\\" + parts->first;
        r.share = parts->second;
    }
    r.attributes = PRINTER_ATTRIBUTE_NETWORK;
    return r;
}

std::optional<std::u16string> DefaultPrinter() {
    Key key;
    if (OpenKey(HKEY_CURRENT_USER, kWindowsKey, key) != ERROR_SUCCESS) return std::nullopt;
    auto device = ReadSz(key.h, u"Device");
    if (!device || device->empty()) return std::nullopt;
    // The value has the form name,winspool,port, so "HP,winspool,LPT1:" gives "HP". Without a
    // comma the whole text is taken as the name.
    return device->substr(0, device->find(u','));
}

DWORD SetDefault(const std::u16string& name) {
    std::u16string port;
    std::u16string stored = name;
    PrinterRecord record;
    // Local printers are tried first, but the order cannot hide a connection: local names may not
    // contain a backslash and connection names start with two. Either way the stored spelling is
    // written, not the one the caller used.
    if (LoadPrinter(name, record) == ERROR_SUCCESS) {
        stored = record.name;
        port = record.port;
    } else if (FindConnection(name, &stored)) {
        port = u"Ne00:";
    } else {
        return ERROR_INVALID_PRINTER_NAME;
    }
    Key key;
    LONG rc = CreateKey(HKEY_CURRENT_USER, kWindowsKey, key);
    if (rc == ERROR_SUCCESS) rc = WriteSz(key.h, u"Device", stored + u",winspool," + port);
    return static_cast<DWORD>(rc);
}

// ---- drivers --------------------------------------------------------------------------
// Environments\<env>\Drivers\Version-<n>\<name>: file names only; the files
// live in the environment's driver directory below the version's folder.

DWORD EnvironmentDirectory(const std::u16string& environment, std::u16string* dir) {
    // An empty environment means the default one. On an unknown environment dir is not written,
    // and a caller has to look at the result before using it.
    if (environment.empty() || EqualNoCase(environment, kDefaultEnvironment)) {
        *dir = u"W32X86";
    } else if (EqualNoCase(environment, u"Windows 4.0")) {
        *dir = u"WIN40";
    } else {
        return ERROR_INVALID_ENVIRONMENT;
    }
    return ERROR_SUCCESS;
}

// Maps everything but "Windows 4.0" to the default, including unknown names. ReadDriver,
// SaveDriver and DeleteDriverState therefore call EnvironmentDirectory first, which refuses those.
static std::u16string CanonicalEnvironment(const std::u16string& environment) {
    return EqualNoCase(environment, u"Windows 4.0") ? u"Windows 4.0" : kDefaultEnvironment;
}

std::u16string DriverDirectory(const std::u16string& environment) {
    std::u16string dir;
    EnvironmentDirectory(environment, &dir);
    return std::u16string(kSystemDirectory) + u"\\spool\\DRIVERS\\" + dir;
}

static std::u16string VersionsKey(const std::u16string& environment) {
    return kEnvironmentsKey + u"\\" + CanonicalEnvironment(environment) + u"\\Drivers";
}

// Also cuts at a colon, so a drive-relative "C:a.dll" gives "a.dll". A path ending in a separator
// gives an empty name.
static std::u16string BaseName(const std::u16string& path) {
    size_t cut = path.find_last_of(u"\\/:");
    return cut == std::u16string::npos ? path : path.substr(cut + 1);
}

// The order is the order of preference: ReadDriver returns the first version it finds, so a
// version 3 driver wins over a version 2 driver of the same name.
static std::vector<DWORD> VersionsOf(const std::u16string& environment) {
    if (EqualNoCase(environment, u"Windows 4.0")) return {0};
    return {3, 2};
}

static DWORD ReadDriver(const std::u16string& name, const std::u16string& environment, DriverRecord& out) {
    std::u16string dir;
    if (DWORD rc = EnvironmentDirectory(environment, &dir)) return rc;
    for (DWORD version : VersionsOf(environment)) {
        Key key;
        const std::u16string versionText = std::u16string(u"Version-") + char16_t(u'0' + version);
        if (OpenKey(HKEY_LOCAL_MACHINE, VersionsKey(environment) + u"\\" + versionText + u"\\" + name, key) !=
            ERROR_SUCCESS)
            continue;
        // The driver's files lie in a folder named by the version digit, for version 3 in
        // ...\DRIVERS\W32X86\3\. It follows the key where the driver was found, not the Version
        // value read below.
        const std::u16string folder = DriverDirectory(environment) + u"\\" + char16_t(u'0' + version) + u"\\";
        auto full = [&](const char16_t* value) {
            auto file = ReadSz(key.h, value).value_or(u"");
            // An absent file stays empty; otherwise the folder alone would look like a path to a
            // file.
            return file.empty() ? file : folder + file;
        };
        DriverRecord r;
        r.name = name;
        r.environment = CanonicalEnvironment(environment);
        r.version = ReadDword(key.h, u"Version").value_or(version);
        r.driverPath = full(u"Driver");
        r.dataFile = full(u"Data File");
        r.configFile = full(u"Configuration File");
        r.helpFile = full(u"Help File");
        r.monitor = ReadSz(key.h, u"Monitor").value_or(u"");
        r.defaultDatatype = ReadSz(key.h, u"Datatype").value_or(u"");
        for (const auto& file : ReadMultiSz(key.h, u"Dependent Files")) r.dependentFiles.push_back(folder + file);
        // The stored name keeps its case.
        Key parent;
        // Opening a key ignores case, so name may be spelled differently from the key. Listing the
        // parent is the way to get the spelling used when the driver was saved.
        if (OpenKey(HKEY_LOCAL_MACHINE, VersionsKey(environment) + u"\\" + versionText, parent) == ERROR_SUCCESS)
            for (const auto& sub : SubKeys(parent.h))
                if (EqualNoCase(sub, name)) r.name = sub;
        out = std::move(r);
        return ERROR_SUCCESS;
    }
    return ERROR_UNKNOWN_PRINTER_DRIVER;
}

DWORD LoadDriver(const std::u16string& name, const std::u16string& environment, DriverRecord& out) {
    static auto* cache = new RegistryCache<DriverRecord>;
    // The line feed keeps name and environment apart, so that two different pairs do not run
    // together into one key. Both are used as passed: an empty environment and the default one
    // spelled out have separate entries with the same content.
    return cache->Get(name + u'\n' + environment, out,
                      [&](DriverRecord& fresh) { return ReadDriver(name, environment, fresh); });
}

// Stores bare file names, to which ReadDriver adds the folder again, so paths outside the driver
// directory are not kept. An existing driver of the same version is overwritten value by value.
// replaced must not be null, and it is set only once environment and version have been accepted.
DWORD SaveDriver(const DriverRecord& r, bool* replaced) {
    std::u16string dir;
    if (DWORD rc = EnvironmentDirectory(r.environment, &dir)) return rc;
    DWORD version = r.version;
    // This environment has a single version, 0, whatever the record says, matching what VersionsOf
    // looks for.
    if (EqualNoCase(r.environment, u"Windows 4.0")) version = 0;
    // Below this limit the version is one digit, which char16_t(u'0' + version) needs: 3 gives
    // "Version-3", while 10 would give a colon.
    if (version > 3) return ERROR_INVALID_PARAMETER;
    const std::u16string path = VersionsKey(r.environment) + u"\\Version-" + char16_t(u'0' + version) + u"\\" + r.name;
    Key key;
    *replaced = OpenKey(HKEY_LOCAL_MACHINE, path, key) == ERROR_SUCCESS;
    if (!*replaced) {
        LONG rc = CreateKey(HKEY_LOCAL_MACHINE, path, key);
        if (rc != ERROR_SUCCESS) return static_cast<DWORD>(rc);
    }
    std::vector<std::u16string> dependent;
    for (const auto& file : r.dependentFiles) dependent.push_back(BaseName(file));
    LONG rc = WriteSz(key.h, u"Configuration File", BaseName(r.configFile));
    if (rc == ERROR_SUCCESS) rc = WriteSz(key.h, u"Data File", BaseName(r.dataFile));
    if (rc == ERROR_SUCCESS) rc = WriteSz(key.h, u"Driver", BaseName(r.driverPath));
    if (rc == ERROR_SUCCESS) rc = WriteSz(key.h, u"Help File", BaseName(r.helpFile));
    if (rc == ERROR_SUCCESS) rc = WriteSz(key.h, u"Monitor", r.monitor);
    if (rc == ERROR_SUCCESS) rc = WriteSz(key.h, u"Datatype", r.defaultDatatype);
    if (rc == ERROR_SUCCESS) rc = WriteMultiSz(key.h, u"Dependent Files", dependent);
    if (rc == ERROR_SUCCESS) rc = WriteDword(key.h, u"Version", version);
    return static_cast<DWORD>(rc);
}

// Removes the driver in each version that VersionsOf lists. A version that is missing is passed
// over, and one removal is enough for success; another error ends the loop, with earlier removals
// left in place.
DWORD DeleteDriverState(const std::u16string& name, const std::u16string& environment) {
    std::u16string dir;
    if (DWORD rc = EnvironmentDirectory(environment, &dir)) return rc;
    bool found = false;
    for (DWORD version : VersionsOf(environment)) {
        LONG rc = DeleteTree(HKEY_LOCAL_MACHINE,
                             VersionsKey(environment) + u"\\Version-" + char16_t(u'0' + version) + u"\\" + name);
        if (rc == ERROR_SUCCESS) found = true;
        else if (rc != ERROR_FILE_NOT_FOUND) return static_cast<DWORD>(rc);
    }
    return found ? ERROR_SUCCESS : ERROR_UNKNOWN_PRINTER_DRIVER;
}

// ---- monitors and ports -----------------------------------------------------------------

std::vector<MonitorRecord> Monitors() {
    std::vector<MonitorRecord> monitors;
    Key key;
    if (OpenKey(HKEY_LOCAL_MACHINE, kMonitorsKey, key) != ERROR_SUCCESS) return monitors;
    for (const auto& name : SubKeys(key.h)) {
        Key sub;
        if (OpenKey(key.h, name, sub) != ERROR_SUCCESS) continue;
        // The registry layout used here has no environment for a monitor, so the default one is
        // reported. A monitor without a Driver value is still listed, with an empty dll.
        monitors.push_back({name, kDefaultEnvironment, ReadSz(sub.h, u"Driver").value_or(u"")});
    }
    return monitors;
}

// All checks come before the first write, so a refused monitor leaves no key behind. Names are
// compared without case because CreateKey would open the existing monitor's key and its Driver
// would be replaced.
DWORD AddMonitorState(const MonitorRecord& record) {
    if (record.name.empty() || record.name.find(u'\\') != std::u16string::npos || record.dll.empty())
        return ERROR_INVALID_PARAMETER;
    if (!record.environment.empty() && !EqualNoCase(record.environment, kDefaultEnvironment))
        return ERROR_INVALID_ENVIRONMENT;
    for (const auto& m : Monitors())
        if (EqualNoCase(m.name, record.name)) return ERROR_PRINT_MONITOR_ALREADY_INSTALLED;
    // The folder in record.dll is ignored: the file must already lie in the system directory under
    // its bare name, which is also all that gets stored.
    const std::string file = LinuxPath(std::u16string(kSystemDirectory) + u"\\" + BaseName(record.dll));
    std::error_code ec;
    // The error_code overload keeps a failed file lookup from throwing; it counts as not found.
    if (file.empty() || !std::filesystem::is_regular_file(file, ec)) return ERROR_MOD_NOT_FOUND;
    Key key;
    LONG rc = CreateKey(HKEY_LOCAL_MACHINE, std::u16string(kMonitorsKey) + u"\\" + record.name, key);
    if (rc == ERROR_SUCCESS) rc = WriteSz(key.h, u"Driver", BaseName(record.dll));
    return static_cast<DWORD>(rc);
}

// Gathers ports from three places in order: the built-in ones, the value names of kPortsKey, and
// the Ports subkey of each monitor. The first entry for a name wins regardless of case, so a
// monitor's own "lpt1:" does not replace the built-in LPT1:.
static std::vector<PortRecord> ReadPorts() {
    std::vector<PortRecord> ports;
    auto known = [&](const std::u16string& name) {
        for (const auto& p : ports)
            if (EqualNoCase(p.name, name)) return true;
        return false;
    };
    // The local port monitor always has these.
    for (const char16_t* name : {u"LPT1:", u"LPT2:", u"LPT3:", u"COM1:", u"COM2:", u"COM3:", u"COM4:", u"FILE:"})
        ports.push_back({name, u"Local Port", u"Local Port",
                         std::u16string(name) == u"FILE:" ? DWORD(PORT_TYPE_WRITE)
                                                          : DWORD(PORT_TYPE_WRITE | PORT_TYPE_READ)});
    Key local;
    if (OpenKey(HKEY_LOCAL_MACHINE, kPortsKey, local) == ERROR_SUCCESS)
        for (const auto& name : ValueNames(local.h))
            if (!name.empty() && !known(name)) ports.push_back({name, u"Local Port", u"Local Port", PORT_TYPE_WRITE});
    for (const auto& monitor : Monitors()) {
        Key key;
        if (OpenKey(HKEY_LOCAL_MACHINE, std::u16string(kMonitorsKey) + u"\\" + monitor.name + u"\\Ports", key) !=
            ERROR_SUCCESS)
            continue;
        for (const auto& name : SubKeys(key.h)) {
            if (known(name)) continue;
            Key port;
            // The result is not tested, since a port that cannot be opened is still listed; port.h
            // then decides whether its stored description and type replace the defaults set in p.
            OpenKey(key.h, name, port);
            PortRecord p{name, monitor.name, monitor.name, PORT_TYPE_WRITE};
            if (port.h) {
                p.description = ReadSz(port.h, u"Description").value_or(monitor.name);
                p.type = ReadDword(port.h, u"Port Type").value_or(PORT_TYPE_WRITE);
            }
            ports.push_back(p);
        }
    }
    return ports;
}

std::vector<PortRecord> Ports() {
    static auto* cache = new RegistryCache<std::vector<PortRecord>>;
    std::vector<PortRecord> ports;
    // There is just one list for the machine, so a constant key is enough. The loader cannot fail,
    // and missing registry keys only make the list shorter.
    cache->Get(u"", ports, [](std::vector<PortRecord>& fresh) {
        fresh = ReadPorts();
        return DWORD(ERROR_SUCCESS);
    });
    return ports;
}

std::optional<PortRecord> FindPort(const std::u16string& name) {
    // The list returned by Ports lives until the loop ends, so the match is returned as a copy and
    // not as a reference into it.
    for (auto& p : Ports())
        if (EqualNoCase(p.name, name)) return p;
    return std::nullopt;
}

}  // namespace plat::spooler::detail

namespace plat::spooler {

// Creates the key that ReadPorts looks for below the monitor, including the Ports level if it is
// missing. Adding a port that exists succeeds and sets its type anew, leaving a stored Description
// as it was.
DWORD AddMonitorPort(const std::u16string& monitor, const std::u16string& port, DWORD portType) {
    using namespace detail;
    // The port is one key name below Ports, so a backslash would create nested keys and ReadPorts
    // would list only the first part.
    if (monitor.empty() || port.empty() || port.find(u'\\') != std::u16string::npos) return ERROR_INVALID_PARAMETER;
    Key key;
    LONG rc = CreateKey(HKEY_LOCAL_MACHINE, std::u16string(kMonitorsKey) + u"\\" + monitor + u"\\Ports\\" + port, key);
    if (rc == ERROR_SUCCESS) rc = WriteDword(key.h, u"Port Type", portType);
    return static_cast<DWORD>(rc);
}

}  // namespace plat::spooler

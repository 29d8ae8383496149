// The simulated machine: its root, settings file, layout and identity.
#include <sys/stat.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string_view>

#include "ini_document.h"
#include "machine_internal.h"
#include "plat/locale_settings.h"
#include "plat/machine.h"
#include "plat/network.h"
#include "win/machine.h"

namespace plat::machine {

namespace {

using detail::EqualNoCase;
using detail::Utf16ToUtf8;
using detail::Utf8ToUtf16;

constexpr const char* kSettingsFile = "machine.ini";

// Holds the settings of one root at a time. The lock guards all the fields, and current counts
// just while root equals the value of Root().
struct Cache {
    std::mutex lock;
    std::string root;
    // Points into kept; null before the first load and after Reload.
    const Settings* current = nullptr;
    // Settings once handed out stay alive: callers hold references.
    std::vector<std::unique_ptr<Settings>> kept;
};

// Created on first use, so it works during static initialization, and never destroyed, so
// references to the settings stay valid while the process exits.
Cache& cache() {
    static Cache* c = new Cache;
    return *c;
}

std::string Narrow(const std::u16string& s) { return Utf16ToUtf8(s); }

// digits is the least number of digits after the prefix: 0x411 with 4 gives "0x0411". The prefix
// is needed because Number tells hexadecimal from decimal by it.
std::u16string Hex(DWORD value, int digits) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%0*X", digits, value);
    return Utf8ToUtf16(buf);
}

// Missing, empty, overflowing or partly numeric text gives the fallback instead of an error. Base
// 0 reads "0x0411" as 1041, and a leading zero means octal. A negative number wraps in the DWORD
// and is restored by a cast to LONG: -540 becomes 4294966756 and then -540 again.
DWORD Number(const std::optional<std::u16string>& text, DWORD fallback) {
    if (!text || text->empty()) return fallback;
    std::string s = Narrow(*text);
    char* end = nullptr;
    errno = 0;
    long long v = std::strtoll(s.c_str(), &end, 0);
    if (errno || end == s.c_str() || *end) return fallback;
    return static_cast<DWORD>(v);
}

// Free at most total, and a machine has some of each.
bool ValidSizes(DWORD memory, DWORD freeMemory, DWORD disk, DWORD freeDisk) {
    return memory > 0 && freeMemory <= memory && disk > 0 && freeDisk <= disk;
}

bool ValidComputerName(const std::u16string& name) {
    if (name.empty() || name.size() > MAX_COMPUTERNAME_LENGTH) return false;
    for (char16_t c : name) {
        bool ok = (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') ||
                  c == u'-' || c == u'_';
        if (!ok) return false;
    }
    return true;
}

// The name becomes a folder under Documents and Settings and a key in [Users]. A backslash would
// split the folder, '=' would split the key, and outer spaces would be lost when keys are trimmed.
bool ValidUserName(const std::u16string& name) {
    if (name.empty() || name.size() > 20) return false;
    if (name.back() == u'.' || name.front() == u' ' || name.back() == u' ') return false;
    for (char16_t c : name) {
        if (c < 0x20 || std::u16string_view(u"\\/:*?\"<>|[]=;,+@").find(c) != std::u16string_view::npos)
            return false;
    }
    return true;
}

std::u16string Upper(std::u16string s) {
    for (auto& c : s) c = detail::FoldChar(c);
    return s;
}

// Creates each level in turn: "/m/run" makes "/m", then "/m/run". A level that already exists is
// no error, so overlapping paths can be passed one after the other.
bool MakeDirs(const std::string& path, std::string* error) {
    std::string partial;
    size_t pos = 0;
    while (pos != std::string::npos) {
        pos = path.find('/', pos + 1);
        partial = path.substr(0, pos);
        if (partial.empty()) continue;
        if (::mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST) {
            if (error) *error = "cannot create " + partial + ": " + std::strerror(errno);
            return false;
        }
    }
    return true;
}

// Writes the sections and keys that LoadSettings looks up, so a setting added or renamed in one
// must follow in the other. The caller converts the result to UTF-8, which the loader insists on.
std::u16string SettingsText(const Settings& s) {
    std::u16string t;
    t += u"; The settings of a simulated machine. See docs/platform-machine.md.\r\n";
    t += u"[Machine]\r\nComputerName=" + s.computerName + u"\r\nDomain=" + s.domain + u"\r\n";
    // Left out when there is no network folder, so that loading keeps the field's default.
    if (!s.network.empty()) t += u"Network=" + Utf8ToUtf16(s.network) + u"\r\n";
    t += u"ParallelPorts=" + Utf8ToUtf16(std::to_string(s.parallelPorts)) + u"\r\n";
    t += u"MemoryMB=" + Utf8ToUtf16(std::to_string(s.memoryMB)) + u"\r\nFreeMemoryMB=" +
         Utf8ToUtf16(std::to_string(s.freeMemoryMB)) + u"\r\nDiskMB=" + Utf8ToUtf16(std::to_string(s.diskMB)) +
         u"\r\nFreeDiskMB=" + Utf8ToUtf16(std::to_string(s.freeDiskMB)) + u"\r\n";
    t += u"[Windows]\r\nVersion=" + Utf8ToUtf16(std::to_string(s.majorVersion) + "." +
                                              std::to_string(s.minorVersion) + "." +
                                              std::to_string(s.buildNumber));
    t += u"\r\nServicePack=" + s.servicePack;
    t += u"\r\nServicePackVersion=" +
         Utf8ToUtf16(std::to_string(s.servicePackMajor) + "." + std::to_string(s.servicePackMinor));
    t += u"\r\nSuiteMask=" + Hex(s.suiteMask, 4);
    t += u"\r\nProductType=" + Utf8ToUtf16(std::to_string(s.productType)) + u"\r\n";
    t += u"[Locale]\r\nCodePage=" + Utf8ToUtf16(std::to_string(s.codePage));
    t += u"\r\nUserLocale=" + Hex(s.userLocale, 4) + u"\r\nSystemLocale=" + Hex(s.systemLocale, 4);
    t += u"\r\nTimeZone=" + s.timeZone + u"\r\nTimeZoneBias=" +
         Utf8ToUtf16(std::to_string(s.timeZoneBias)) + u"\r\n";
    t += u"[Users]\r\n";
    // The order of the users is kept because CurrentUser takes the first administrator.
    for (const auto& u : s.users) t += u.name + (u.administrator ? u"=administrator\r\n" : u"=user\r\n");
    return t;
}

// Turns a path relative to drive C into one on the host: root "/m" and WINDOWS\Inf give
// "/m/drive_c/WINDOWS/Inf". Letter case is kept as given.
std::string LinuxUnder(const std::string& root, const std::u16string& windowsRelative) {
    std::string rel = Narrow(windowsRelative);
    for (auto& c : rel) {
        if (c == '\\') c = '/';
    }
    return root + "/drive_c/" + rel;
}

// The regional settings object of the text and time functions follows the
// machine's settings file.
void ApplyLocale(const Settings& s) {
    // Starts from the present values because Set replaces the whole object; user overrides and the
    // OEM code page, which the settings file does not carry, would otherwise be lost.
    plat::locale::Settings l = plat::locale::Current();
    l.codePage = s.codePage;
    l.userLcid = s.userLocale;
    l.systemLcid = s.systemLocale;
    l.timeZone.bias = s.timeZoneBias;
    l.timeZone.standardName = s.timeZone;
    l.timeZone.daylightName = s.timeZone;
    plat::locale::Set(l);
}

}  // namespace

namespace {

// The view points into the environment's own storage and holds until the variable is changed, so
// anything kept longer must be copied, as Root does. Trailing slashes are cut so that "/m/" and
// "/m" are the same machine, while "/" alone stays.
std::string_view RootView() {
    const char* env = std::getenv("KORV_MACHINE");
    std::string_view root = env ? env : "";
    while (root.size() > 1 && root.back() == '/') root.remove_suffix(1);
    return root;
}

}  // namespace

std::string Root() { return std::string(RootView()); }

// Compares without making a string. The argument must carry no trailing slash, since the view has
// lost its own: "/m/" does not match.
bool RootIs(const std::string& root) { return RootView() == root; }

// Fills a local object and assigns it to out at the very end, so a failure leaves out as it was;
// Current relies on this to keep the defaults. A null error pointer just drops the message.
bool LoadSettings(const std::string& root, Settings& out, std::string* error) {
    std::string data;
    if (!detail::ReadWholeFile(root + "/" + kSettingsFile, data)) {
        if (error) *error = "no machine at " + root + " (" + kSettingsFile + " missing)";
        return false;
    }
    bool ok = true;
    auto doc = detail::IniDocument::Parse(Utf8ToUtf16(data, &ok));
    if (!ok) {
        if (error) *error = std::string(kSettingsFile) + " is not UTF-8";
        return false;
    }
    Settings s;
    auto name = doc.Get(u"Machine", u"ComputerName");
    if (!name || !ValidComputerName(*name)) {
        if (error) *error = "bad or missing ComputerName in " + std::string(kSettingsFile);
        return false;
    }
    s.computerName = Upper(*name);
    s.domain = doc.Get(u"Machine", u"Domain").value_or(u"WORKGROUP");
    if (auto v = doc.Get(u"Machine", u"Network")) s.network = Narrow(*v);
    if (auto v = doc.Get(u"Machine", u"ParallelPorts")) {
        unsigned ports = 0;
        // A count that is no number or above 9 refuses the whole file, unlike the fields read
        // through Number, which fall back to their default.
        if (std::sscanf(Narrow(*v).c_str(), "%u", &ports) != 1 || ports > 9) {
            if (error) *error = "bad ParallelPorts in " + std::string(kSettingsFile);
            return false;
        }
        s.parallelPorts = ports;
    }
    s.memoryMB = Number(doc.Get(u"Machine", u"MemoryMB"), s.memoryMB);
    s.freeMemoryMB = Number(doc.Get(u"Machine", u"FreeMemoryMB"), s.freeMemoryMB);
    s.diskMB = Number(doc.Get(u"Machine", u"DiskMB"), s.diskMB);
    s.freeDiskMB = Number(doc.Get(u"Machine", u"FreeDiskMB"), s.freeDiskMB);
    // Checked once all four are known, because defaults fill the gaps: a file that sets MemoryMB
    // below the default free memory and leaves out FreeMemoryMB is refused.
    if (!ValidSizes(s.memoryMB, s.freeMemoryMB, s.diskMB, s.freeDiskMB)) {
        if (error) *error = "bad MemoryMB, FreeMemoryMB, DiskMB or FreeDiskMB in " + std::string(kSettingsFile);
        return false;
    }
    if (auto v = doc.Get(u"Windows", u"Version")) {
        unsigned major = 0, minor = 0, build = 0;
        // All three parts are required: "5.1.2600" is accepted, "5.1" is not.
        if (std::sscanf(Narrow(*v).c_str(), "%u.%u.%u", &major, &minor, &build) != 3) {
            if (error) *error = "bad Version in " + std::string(kSettingsFile);
            return false;
        }
        s.majorVersion = major;
        s.minorVersion = minor;
        s.buildNumber = build;
    }
    s.servicePack = doc.Get(u"Windows", u"ServicePack").value_or(s.servicePack);
    if (auto v = doc.Get(u"Windows", u"ServicePackVersion")) {
        unsigned major = 0, minor = 0;
        // The minor part may be missing, so "4" means 4.0. Text without a leading number leaves
        // the defaults in place.
        if (std::sscanf(Narrow(*v).c_str(), "%u.%u", &major, &minor) >= 1) {
            s.servicePackMajor = static_cast<WORD>(major);
            s.servicePackMinor = static_cast<WORD>(minor);
        }
    }
    s.suiteMask = static_cast<WORD>(Number(doc.Get(u"Windows", u"SuiteMask"), s.suiteMask));
    s.productType = static_cast<BYTE>(Number(doc.Get(u"Windows", u"ProductType"), s.productType));
    s.codePage = Number(doc.Get(u"Locale", u"CodePage"), s.codePage);
    if (s.codePage != 1252 && s.codePage != 932) {
        if (error) *error = "unsupported CodePage in " + std::string(kSettingsFile);
        return false;
    }
    s.userLocale = Number(doc.Get(u"Locale", u"UserLocale"), s.userLocale);
    s.systemLocale = Number(doc.Get(u"Locale", u"SystemLocale"), s.systemLocale);
    s.timeZone = doc.Get(u"Locale", u"TimeZone").value_or(s.timeZone);
    s.timeZoneBias = static_cast<LONG>(Number(doc.Get(u"Locale", u"TimeZoneBias"), 0));
    // Users come from the file alone. Without this a file lacking a [Users] section could pass
    // with the default ones. Any role other than administrator, even a misspelt one, makes an
    // ordinary user.
    s.users.clear();
    for (const auto& user : doc.Keys(u"Users")) {
        auto role = doc.Get(u"Users", user).value_or(u"");
        s.users.push_back({user, EqualNoCase(role, u"administrator")});
    }
    if (s.users.empty()) {
        if (error) *error = "no users in " + std::string(kSettingsFile);
        return false;
    }
    out = std::move(s);
    return true;
}

// The load runs under the lock, so nothing called from it may call Current again: the mutex is not
// recursive. A changed KORV_MACHINE is noticed on the next call. References handed out earlier
// stay valid but show the settings of their own load.
const Settings& Current() {
    Cache& c = cache();
    std::string root = Root();
    std::lock_guard<std::mutex> guard(c.lock);
    if (c.current && c.root == root) return *c.current;
    auto s = std::make_unique<Settings>();
    // Defaults when there is no machine or its settings cannot be read.
    if (!root.empty() && LoadSettings(root, *s)) ApplyLocale(*s);
    c.current = s.get();
    c.root = root;
    c.kept.push_back(std::move(s));
    return *c.current;
}

void Reload() {
    {
        // The inner block releases the mutex before Current, further down, locks it again; holding
        // it would deadlock.
        Cache& c = cache();
        std::lock_guard<std::mutex> guard(c.lock);
        c.current = nullptr;
        c.root.clear();
    }
    detail::ResetCurrentDirectory();
    detail::ResetEnvironment();
    if (Root().empty()) {
        // Current does not touch the locale settings when there is no root, so values from an
        // earlier machine have to be cleared here.
        plat::locale::Reset();
    } else {
        Current();
    }
}

namespace {
// A process started inside a machine takes its code page and locale from
// the machine before any text function runs.
const bool g_loadedAtStart = [] {
    // Runs during static initialization. The cache and the locale store are created on first use,
    // so they do not depend on the order in which source files are initialized.
    if (!Root().empty()) Current();
    return true;
}();
}  // namespace

// KORV_USER wins and is not checked against the machine's users; an empty value counts as unset.
// After it come the first administrator in file order, the first user, and a fixed name if there
// are none.
std::u16string CurrentUser() {
    const char* env = std::getenv("KORV_USER");
    if (env && *env) return Utf8ToUtf16(env);
    const Settings& s = Current();
    for (const auto& u : s.users) {
        if (u.administrator) return u.name;
    }
    return s.users.empty() ? u"Administrator" : s.users.front().name;
}

DWORD CurrentSession() {
    const char* env = std::getenv("KORV_SESSION");
    return env ? static_cast<DWORD>(std::strtoul(env, nullptr, 10)) : 0;
}

// A name from KORV_USER that the settings do not list is no administrator. SYSTEM is tested first
// because it counts as one without being listed.
bool IsAdministrator() {
    std::u16string user = CurrentUser();
    if (EqualNoCase(user, u"SYSTEM")) return true;  // the services' account
    for (const auto& u : Current().users) {
        if (EqualNoCase(u.name, user)) return u.administrator;
    }
    return false;
}

std::u16string WindowsDirectory() { return u"C:\\WINDOWS"; }
std::u16string SystemDirectory() { return u"C:\\WINDOWS\\system32"; }
// A user the settings do not know gets a path with the name as passed in.
std::u16string ProfileDirectory(const std::u16string& user) {
    // The profile folder keeps the case the settings give the user.
    for (const auto& u : Current().users) {
        if (EqualNoCase(u.name, user)) return u"C:\\Documents and Settings\\" + u.name;
    }
    return u"C:\\Documents and Settings\\" + user;
}
std::u16string TempDirectory(const std::u16string& user) {
    return ProfileDirectory(user) + u"\\Local Settings\\Temp";
}

// Options are checked before anything is written. A failure after that leaves the folders made so
// far, but no settings file, so a later call for the same root is not turned away as an existing
// machine.
bool Create(const std::string& rootIn, const Options& o, std::string* error) {
    std::string root = rootIn;
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    if (root.empty() || root[0] != '/') {
        char cwd[4096];
        if (!::getcwd(cwd, sizeof cwd)) {
            if (error) *error = "cannot read the current folder";
            return false;
        }
        // A relative root is completed from the current folder: "m" in "/home" becomes "/home/m",
        // and an empty root means the current folder itself.
        root = std::string(cwd) + (root.empty() ? "" : "/" + root);
    }
    if (!ValidComputerName(o.computerName)) {
        if (error) *error = "computer name must be 1 to 15 letters, digits, '-' or '_'";
        return false;
    }
    if (o.codePage != 1252 && o.codePage != 932) {
        if (error) *error = "code page must be 1252 or 932";
        return false;
    }
    if (o.users.empty()) {
        if (error) *error = "a machine needs at least one user";
        return false;
    }
    bool anyAdmin = false;
    for (size_t i = 0; i < o.users.size(); ++i) {
        if (!ValidUserName(o.users[i].name)) {
            if (error) *error = "bad user name \"" + Narrow(o.users[i].name) + "\"";
            return false;
        }
        // Compares with the earlier names, ignoring case as the [Users] keys do: Guest and GUEST
        // would be read back as a single user.
        for (size_t j = 0; j < i; ++j) {
            if (EqualNoCase(o.users[i].name, o.users[j].name)) {
                if (error) *error = "user \"" + Narrow(o.users[i].name) + "\" given twice";
                return false;
            }
        }
        anyAdmin = anyAdmin || o.users[i].administrator;
    }
    if (!anyAdmin) {
        if (error) *error = "a machine needs an administrator";
        return false;
    }
    struct stat st {};
    if (::stat((root + "/" + kSettingsFile).c_str(), &st) == 0) {
        if (error) *error = "a machine already exists at " + root;
        return false;
    }

    Settings s;
    s.computerName = Upper(o.computerName);
    s.domain = o.domain.empty() ? u"WORKGROUP" : o.domain;
    // Each case has to set every field that differs from the defaults, since the rest keep their
    // XP values; servicePackMinor and productType are set by neither.
    switch (o.version) {
        case WindowsVersion::Xp:
            break;  // the defaults
        case WindowsVersion::Vista:
            s.majorVersion = 6;
            s.minorVersion = 0;
            s.buildNumber = 6000;
            s.servicePack = u"";
            s.servicePackMajor = 0;
            s.suiteMask = VER_SUITE_SINGLEUSERTS;
            break;
        case WindowsVersion::W2000:
            s.majorVersion = 5;
            s.minorVersion = 0;
            s.buildNumber = 2195;
            s.servicePack = u"Service Pack 4";
            s.servicePackMajor = 4;
            s.suiteMask = 0;
            break;
    }
    s.codePage = o.codePage;
    // Without a locale the code page decides: 932 gives Japanese (0x0411), 1252 gives US English
    // (0x0409).
    LCID locale = o.locale ? o.locale : (o.codePage == 932 ? 0x0411 : 0x0409);
    s.userLocale = s.systemLocale = locale;
    if (o.timeZone.empty()) {
        s.timeZone = o.codePage == 932 ? u"Tokyo Standard Time" : u"GMT Standard Time";
        // The bias is UTC minus local time in minutes, so Tokyo, 9 hours ahead, has -540. A bias
        // in the options counts only together with a zone name.
        s.timeZoneBias = o.codePage == 932 ? -540 : 0;
    } else {
        s.timeZone = o.timeZone;
        s.timeZoneBias = o.timeZoneBias;
    }
    s.users = o.users;
    if (o.parallelPorts > 9) {
        if (error) *error = "a machine has 0 to 9 parallel ports";
        return false;
    }
    s.parallelPorts = o.parallelPorts;
    if (!ValidSizes(o.memoryMB, o.freeMemoryMB, o.diskMB, o.freeDiskMB)) {
        if (error) *error = "a machine's memory and disk are above 0 and free at most all of it";
        return false;
    }
    s.memoryMB = o.memoryMB;
    s.freeMemoryMB = o.freeMemoryMB;
    s.diskMB = o.diskMB;
    s.freeDiskMB = o.freeDiskMB;
    if (!o.network.empty()) {
        s.network = o.network;
        while (s.network.size() > 1 && s.network.back() == '/') s.network.pop_back();
        // Indexing is valid because the text was not empty and the trimming stops at one
        // character. Unlike the root, a relative folder is refused and not completed.
        if (s.network[0] != '/') {
            if (error) *error = "the network folder must be an absolute path";
            return false;
        }
    }

    std::vector<std::u16string> folders = {
        u"WINDOWS\\system32\\drivers",
        u"WINDOWS\\system32\\spool\\drivers\\w32x86\\3",
        u"WINDOWS\\system32\\spool\\drivers\\w32x86\\2",
        u"WINDOWS\\system32\\spool\\drivers\\Win40\\0",
        u"WINDOWS\\system32\\spool\\drivers\\color",
        u"WINDOWS\\system32\\spool\\PRINTERS",
        u"WINDOWS\\system32\\spool\\prtprocs\\w32x86",
        u"WINDOWS\\Inf",
        u"WINDOWS\\Temp",
        u"WINDOWS\\Fonts",
        u"WINDOWS\\Help",
        u"Documents and Settings\\All Users\\Start Menu\\Programs\\Startup",
        u"Documents and Settings\\All Users\\Desktop",
        u"Documents and Settings\\All Users\\Application Data",
        u"Program Files\\Common Files",
    };
    for (const auto& u : o.users) {
        // These folders must match what ProfileDirectory and TempDirectory return for the user.
        std::u16string p = u"Documents and Settings\\" + u.name;
        for (const char16_t* sub : {u"\\Desktop", u"\\My Documents", u"\\Application Data",
                                    u"\\Start Menu\\Programs\\Startup", u"\\Local Settings\\Temp",
                                    u"\\Local Settings\\Application Data"}) {
            folders.push_back(p + sub);
        }
    }
    // Also creates the root itself, as the first levels of this path.
    if (!MakeDirs(root + "/run", error)) return false;
    for (const auto& f : folders) {
        if (!MakeDirs(LinuxUnder(root, f), error)) return false;
    }
    // Done before the settings file is written, so a failed registration leaves no machine that
    // looks complete.
    if (!s.network.empty() && !plat::network::Register(s.network, s.computerName, root, error)) return false;
    // The settings file last: its presence marks a complete machine.
    if (!detail::WriteWholeFile(root + "/" + kSettingsFile, Narrow(SettingsText(s)))) {
        if (error) *error = "cannot write " + root + "/" + kSettingsFile;
        return false;
    }
    return true;
}

}  // namespace plat::machine

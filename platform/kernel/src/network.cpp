// The network folder that machines share: registration by computer name,
// the lookup of another machine's root, disk shares, and the faults tests
// inject into the datagrams the brokers exchange.
#include "plat/network.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "machine_internal.h"
#include "plat/registry.h"
#include "win/error.h"
#include "win/registry.h"

namespace plat::network {
namespace {

namespace d = machine::detail;

// Relative to HKEY_LOCAL_MACHINE. AddShare writes one REG_MULTI_SZ value per share here, and
// ShareFolder reads it back by the share's name.
constexpr const char16_t* kSharesKey = u"System\\CurrentControlSet\\Services\\LanmanServer\\Shares";

// Folding the case first gives a computer one file under machines, however a caller spells its
// name.
std::string Upper(const std::u16string& name) { return d::Utf16ToUtf8(d::Fold(name)); }

// Computer names are what a file name may hold anyway (letters, digits,
// '-', '_'); anything else is refused before it becomes a path.
bool PlainName(const std::u16string& name) {
    // The empty case needs its own test: all_of is true for an empty range, and an empty name
    // would make the path the machines folder itself.
    if (name.empty() || name.size() > 15) return false;
    return std::all_of(name.begin(), name.end(), [](char16_t c) {
        return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c == u'-' ||
               c == u'_';
    });
}

std::string Trim(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
    return s;
}

// The root registered under a name, if it still holds a machine of that
// name (a machine removed without leaving the network is forgotten).
bool Registered(const std::string& folder, const std::u16string& name, std::string& root) {
    // `root` is overwritten before the last checks, so it means something to the caller only when
    // the result is true.
    std::string text;
    if (!d::ReadWholeFile(folder + "/machines/" + Upper(name), text)) return false;
    root = Trim(text);
    machine::Settings s;
    return !root.empty() && root[0] == '/' && machine::LoadSettings(root, s) && d::EqualNoCase(s.computerName, name);
}

}  // namespace

// An empty argument means the current machine, whose settings are at hand; another root has its
// settings loaded. An empty result means no network folder is known.
std::string FolderOf(const std::string& rootIn) {
    std::string root = rootIn.empty() ? machine::Root() : rootIn;
    if (root.empty()) return {};
    if (rootIn.empty() || rootIn == machine::Root()) return machine::Current().network;
    machine::Settings s;
    return machine::LoadSettings(root, s) ? s.network : std::string();
}

bool Register(const std::string& folder, const std::u16string& computerName, const std::string& root,
              std::string* error) {
    if (!PlainName(computerName)) {
        if (error) *error = "a computer name on a network must be 1 to 15 letters, digits, '-' or '_'";
        return false;
    }
    std::string machines = folder + "/machines";
    // The order matters, since mkdir makes one level only: the folder must exist before machines
    // and hub. EEXIST is fine because other machines, or an earlier registration, may have made
    // them.
    for (const std::string& dir : {folder, machines, folder + "/hub"}) {
        if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
            if (error) *error = "cannot create " + dir + ": " + std::strerror(errno);
            return false;
        }
    }
    std::string held;
    // The same root may register again, and an entry whose machine is gone or renamed does not
    // count as held, so the write below replaces it.
    if (Registered(folder, computerName, held) && held != root) {
        if (error) *error = "computer " + Upper(computerName) + " is on the network already (" + held + ")";
        return false;
    }
    if (!d::WriteWholeFile(machines + "/" + Upper(computerName), root + "\n")) {
        if (error) *error = "cannot register in " + machines;
        return false;
    }
    return true;
}

bool MachineRoot(const std::u16string& computerName, std::string& root) {
    std::string own = machine::Root();
    if (own.empty() || computerName.empty()) return false;
    // Our own name is answered first, so it resolves even when the machine has no network folder.
    if (d::EqualNoCase(computerName, machine::Current().computerName)) {
        root = own;
        return true;
    }
    std::string folder = FolderOf();
    return !folder.empty() && PlainName(computerName) && Registered(folder, computerName, root);
}

std::vector<std::u16string> Computers() {
    std::vector<std::u16string> out;
    std::string folder = FolderOf();
    if (folder.empty()) return out;
    if (DIR* dir = ::opendir((folder + "/machines").c_str())) {
        while (dirent* e = ::readdir(dir)) {
            std::u16string name = d::Utf8ToUtf16(e->d_name);
            std::string root;
            // PlainName also drops the "." and ".." entries, as it allows no dots. The names
            // returned are the file names, upper-case as Register wrote them.
            if (PlainName(name) && Registered(folder, name, root)) out.push_back(name);
        }
        ::closedir(dir);
    }
    // readdir promises no order; sorting makes the result repeatable.
    std::sort(out.begin(), out.end());
    return out;
}

// Turns a share name into a Windows path of the machine at `root`. The two built-in shares are
// matched before the registry, so a value of the same name there is never consulted.
bool ShareFolder(const std::string& root, const std::u16string& share, std::u16string& windowsFolder) {
    if (d::EqualNoCase(share, u"C$")) {
        windowsFolder = u"C:\\";
        return true;
    }
    if (d::EqualNoCase(share, u"ADMIN$")) {
        windowsFolder = u"C:\\WINDOWS";
        return true;
    }
    DWORD type = 0;
    std::vector<BYTE> data;
    if (share.empty() || registry::ReadMachineValue(root, kSharesKey, share, &type, &data) != ERROR_SUCCESS ||
        type != REG_MULTI_SZ)
        return false;
    // "Name=value" strings, each ended by a NUL.
    std::u16string text(data.size() / 2, u'\0');
    // Copied because the byte buffer need not be aligned for char16_t. An odd last byte is
    // dropped: 7 bytes give 3 units.
    std::memcpy(text.data(), data.data(), text.size() * 2);
    std::u16string path;
    bool disk = true;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find(u'\0', at);
        // The last string may lack its NUL; it then runs to the end of the data.
        if (end == std::u16string::npos) end = text.size();
        std::u16string entry = text.substr(at, end - at);
        if (entry.rfind(u"Path=", 0) == 0) path = entry.substr(5);
        // A value without a Type entry counts as a disk share; "Type=1", for example, clears
        // `disk` and the lookup fails.
        if (entry.rfind(u"Type=", 0) == 0) disk = entry == u"Type=0";
        // Steps over the NUL. An empty string only moves on by one unit, so the closing NUL
        // matches no prefix and does no harm.
        at = end + 1;
    }
    if (!disk || path.empty()) return false;
    windowsFolder = path;
    return true;
}

// Returns a Windows error code, ERROR_SUCCESS when stored. Adding a share that exists replaces its
// value.
DWORD AddShare(const std::u16string& share, const std::u16string& windowsFolder, const std::u16string& remark) {
    if (!machine::IsAdministrator()) return ERROR_ACCESS_DENIED;
    if (share.empty() || share.size() > 80 || share.find_first_of(u"\\/:*?\"<>|") != std::u16string::npos)
        return ERROR_INVALID_NAME;
    HKEY key = nullptr;
    LONG rc = RegCreateKeyExW(HKEY_LOCAL_MACHINE, kSharesKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr);
    if (rc != ERROR_SUCCESS) return static_cast<DWORD>(rc);
    std::u16string value;
    const std::u16string entries[] = {u"MaxUses=4294967295", u"Path=" + windowsFolder, u"Permissions=0",
                                      u"Remark=" + remark, u"Type=0"};
    for (const std::u16string& entry : entries) {
        value += entry;
        value.push_back(u'\0');
    }
    // A REG_MULTI_SZ ends with an empty string, hence a second NUL after the last entry's own.
    value.push_back(u'\0');
    // The size is in bytes and counts the NULs: "Type=0" with its own NUL is 7 units, 14 bytes.
    rc = RegSetValueExW(key, share.c_str(), 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(value.data()),
                        static_cast<DWORD>(value.size() * 2));
    RegCloseKey(key);
    return static_cast<DWORD>(rc);
}

bool InjectFaults(const std::string& folder, const Faults& f) {
    std::string path = folder + "/faults";
    // Opened without O_TRUNC, since emptying the file before the lock is held could pull it away
    // from a broker reading it.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    // The brokers take the same lock while they consume a fault.
    ::flock(fd, LOCK_EX);
    // Drop 2, duplicate 0 and delay 1 by 50 ms give the lines "drop 2", "duplicate 0" and "delay 1
    // 50". They replace earlier counts rather than add to them.
    std::string text = "drop " + std::to_string(f.drop) + "\nduplicate " + std::to_string(f.duplicate) +
                       "\ndelay " + std::to_string(f.delay) + " " + std::to_string(f.delayMs) + "\n";
    bool ok = ::ftruncate(fd, 0) == 0 && ::pwrite(fd, text.data(), text.size(), 0) == ssize_t(text.size());
    ::close(fd);
    // Closing the descriptor has released the lock, on failure as well as on success.
    return ok;
}

}  // namespace plat::network

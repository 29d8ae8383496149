// Windows paths on the machine's drive C: normalisation, the per-process
// current directory, and the case-insensitive mapping under <root>/drive_c.
#include <dirent.h>
#include <limits.h>
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "file_object.h"
#include "plat/network.h"
#include "win/file.h"

namespace plat::machine {
namespace {

using detail::EqualNoCase;
using detail::Utf16ToUtf8;
using detail::Utf8ToUtf16;

bool IsSep(char16_t c) { return c == u'\\' || c == u'/'; }

struct CurrentDir {
    std::mutex lock;
    bool set = false;
    std::u16string path;  // "C:\" or "C:\Dir\Sub", never a trailing separator otherwise
};

CurrentDir& currentDir() {
    static CurrentDir* c = new CurrentDir;
    return *c;
}

std::u16string CurrentDirectory() {
    CurrentDir& c = currentDir();
    std::lock_guard<std::mutex> guard(c.lock);
    if (!c.set) {
        c.set = true;
        c.path = u"C:\\";
        // Whoever starts the program may give its starting folder.
        if (const char* env = std::getenv("KORV_CURRENT_DIRECTORY"); env && *env) {
            std::u16string given = Utf8ToUtf16(env);
            if (given.size() >= 3 && (given[0] == u'C' || given[0] == u'c') && given[1] == u':' && IsSep(given[2])) {
                while (given.size() > 3 && IsSep(given.back())) given.pop_back();
                c.path = given;
            }
        }
    }
    return c.path;
}

bool InvalidChar(char16_t c) {
    return c < 0x20 || c == u'<' || c == u'>' || c == u'"' || c == u'|' || c == u'?' || c == u'*';
}

// Trailing dots and spaces of a name are dropped, as Windows does.
std::u16string StripTail(std::u16string name) {
    if (name == u"." || name == u"..") return name;
    while (!name.empty() && (name.back() == u'.' || name.back() == u' ')) name.pop_back();
    return name;
}

void Split(const std::u16string& text, std::vector<std::u16string>& out) {
    size_t pos = 0;
    while (pos <= text.size()) {
        size_t end = pos;
        while (end < text.size() && !IsSep(text[end])) ++end;
        if (end > pos) out.push_back(text.substr(pos, end - pos));
        pos = end + 1;
    }
}

}  // namespace

namespace detail {

void ResetCurrentDirectory() {
    CurrentDir& c = currentDir();
    std::lock_guard<std::mutex> guard(c.lock);
    c.set = false;
}

// Turns a Windows path into the components of a full path on drive C, or
// below a share for a UNC path. Errors: ERROR_PATH_NOT_FOUND (empty, other
// drive, ".." above the root or the share), ERROR_INVALID_NAME (characters
// Windows refuses), ERROR_BAD_NETPATH (a UNC path without computer or share).
DWORD Normalize(const std::u16string& input, std::vector<std::u16string>& parts, bool& trailingSep, UncName* unc) {
    parts.clear();
    trailingSep = false;
    if (unc) *unc = {};
    if (input.empty()) return ERROR_PATH_NOT_FOUND;
    std::u16string path = input;
    bool isUnc = false;
    if (path.size() >= 8 && EqualNoCase(path.substr(0, 8), u"\\\\?\\UNC\\")) {
        path = u"\\\\" + path.substr(8);
        isUnc = true;
    } else if (path.rfind(u"\\\\?\\", 0) == 0 || path.rfind(u"\\??\\", 0) == 0) {
        path = path.substr(4);
    } else if (path.size() >= 2 && IsSep(path[0]) && IsSep(path[1])) {
        // Devices (\\.\...) are none of ours; mailslots are taken before this.
        if (path.size() >= 3 && (path[2] == u'.' || path[2] == u'?') && (path.size() == 3 || IsSep(path[3])))
            return ERROR_FILE_NOT_FOUND;
        isUnc = true;
    }
    std::u16string rest;
    std::vector<std::u16string> base;
    if (isUnc) {
        // \\computer\share\rest
        size_t at = 2;
        size_t end = at;
        while (end < path.size() && !IsSep(path[end])) ++end;
        std::u16string computer = path.substr(at, end - at);
        at = end + 1;
        end = at;
        while (end < path.size() && !IsSep(path[end])) ++end;
        std::u16string share = at < path.size() ? path.substr(at, end - at) : std::u16string();
        auto bad = [](const std::u16string& name) {
            return name.empty() || name == u"." || name == u".." ||
                   std::any_of(name.begin(), name.end(), [](char16_t c) { return InvalidChar(c) || c == u':'; });
        };
        if (bad(computer) || bad(share)) return ERROR_BAD_NETPATH;
        if (unc) *unc = {computer, share};
        rest = end < path.size() ? path.substr(end) : std::u16string();
    } else {
        bool hasDrive = path.size() >= 2 && path[1] == u':' &&
                        ((path[0] >= u'A' && path[0] <= u'Z') || (path[0] >= u'a' && path[0] <= u'z'));
        if (hasDrive) {
            if (path[0] != u'C' && path[0] != u'c') return ERROR_PATH_NOT_FOUND;
            rest = path.substr(2);
            if (rest.empty() || !IsSep(rest[0])) Split(CurrentDirectory().substr(2), base);
        } else {
            rest = path;
            if (!IsSep(rest[0])) Split(CurrentDirectory().substr(2), base);
        }
    }
    for (char16_t c : rest) {
        if (InvalidChar(c) || c == u':') return ERROR_INVALID_NAME;
    }
    std::vector<std::u16string> given;
    Split(rest, given);
    parts = base;
    for (auto& name : given) {
        name = StripTail(name);
        if (name.empty() || name == u".") continue;
        if (name == u"..") {
            if (parts.empty()) return ERROR_PATH_NOT_FOUND;  // would leave the drive or the share
            parts.pop_back();
            continue;
        }
        parts.push_back(name);
    }
    trailingSep = !rest.empty() && IsSep(rest.back()) && !parts.empty();
    return ERROR_SUCCESS;
}

std::u16string JoinWindows(const std::vector<std::u16string>& parts, const UncName* unc) {
    std::u16string out = unc && !unc->computer.empty() ? u"\\\\" + unc->computer + u"\\" + unc->share + u"\\"
                                                       : u"C:\\";
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i) out.push_back(u'\\');
        out += parts[i];
    }
    return out;
}

}  // namespace detail

namespace {

// Follows components down from `linux`, matching existing names without
// case; `deepest` is the last one that exists. `link`, when given, is set
// when an existing component is a symbolic link.
DWORD Walk(const std::vector<std::u16string>& parts, std::string& linux, std::string& deepest, bool* link = nullptr) {
    deepest = linux;
    bool exists = true;
    for (const auto& part : parts) {
        bool ok = true;
        std::string name = Utf16ToUtf8(part, &ok);
        if (!ok) return ERROR_INVALID_NAME;
        if (exists) {
            struct stat st {};
            std::string exact = linux + "/" + name;
            if (::lstat(exact.c_str(), &st) == 0) {
                linux = exact;
                if (link && S_ISLNK(st.st_mode)) *link = true;
            } else {
                // Find the entry whose name matches without regard to case;
                // the smallest such name wins so the choice is stable.
                std::string found;
                if (DIR* dir = ::opendir(linux.c_str())) {
                    while (dirent* e = ::readdir(dir)) {
                        std::string candidate = e->d_name;
                        if (candidate == "." || candidate == "..") continue;
                        if (EqualNoCase(Utf8ToUtf16(candidate), part) && (found.empty() || candidate < found)) {
                            found = candidate;
                        }
                    }
                    ::closedir(dir);
                }
                if (found.empty()) {
                    exists = false;
                    linux = exact;
                } else {
                    linux += "/" + found;
                    if (link && (::lstat(linux.c_str(), &st) != 0 || S_ISLNK(st.st_mode))) *link = true;
                }
            }
            if (exists) deepest = linux;
        } else {
            linux += "/" + name;
        }
    }
    return ERROR_SUCCESS;
}

// Whether the real place of `path` lies within `boundary` (a real path).
bool Within(const std::string& path, const std::string& boundary) {
    char real[PATH_MAX];
    if (!::realpath(path.c_str(), real)) return false;
    size_t n = boundary.size();
    return std::strncmp(real, boundary.c_str(), n) == 0 && (real[n] == 0 || real[n] == '/');
}

// The Linux folder of a share: the machine of that computer (this one or
// one of its network), the share's folder there.
DWORD ShareRoot(const detail::UncName& unc, std::string& folder) {
    std::string root;
    if (!network::MachineRoot(unc.computer, root)) return ERROR_BAD_NETPATH;
    std::u16string windowsFolder;
    if (!network::ShareFolder(root, unc.share, windowsFolder)) return ERROR_BAD_NET_NAME;
    // The share's folder as the registry gives it: C:\ and components, no "..".
    if (windowsFolder.size() < 3 || (windowsFolder[0] != u'C' && windowsFolder[0] != u'c') || windowsFolder[1] != u':' ||
        !IsSep(windowsFolder[2]))
        return ERROR_BAD_NET_NAME;
    std::vector<std::u16string> parts;
    Split(windowsFolder.substr(3), parts);
    for (const auto& p : parts)
        if (p == u".." || p == u".") return ERROR_BAD_NET_NAME;
    std::string drive = root + "/drive_c";
    char realDrive[PATH_MAX];
    if (!::realpath(drive.c_str(), realDrive)) return ERROR_BAD_NET_NAME;
    std::string linux = drive, deepest;
    if (Walk(parts, linux, deepest) != ERROR_SUCCESS || linux != deepest) return ERROR_BAD_NET_NAME;
    struct stat st {};
    if (::stat(linux.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || !Within(linux, realDrive)) return ERROR_BAD_NET_NAME;
    folder = linux;
    return ERROR_SUCCESS;
}

}  // namespace

DWORD ResolvePath(const std::u16string& windowsPath, MappedPath& out) {
    std::vector<std::u16string> parts;
    bool trailing = false;
    detail::UncName unc;
    if (DWORD err = detail::Normalize(windowsPath, parts, trailing, &unc)) return err;
    std::string root = Root();
    if (root.empty()) return unc.computer.empty() ? ERROR_PATH_NOT_FOUND : ERROR_BAD_NETPATH;
    std::string start = root + "/drive_c";
    if (!unc.computer.empty()) {
        if (DWORD err = ShareRoot(unc, start)) return err;
    }
    std::string linux = start;
    std::string deepestExisting;
    bool link = false;
    if (DWORD err = Walk(parts, linux, deepestExisting, &link)) return err;
    // A link inside drive_c (or the share) must not lead out of it. Without
    // one (the walk saw every existing component, none "..") the path lies
    // within by its making; the drive itself must still be there.
    if (link || deepestExisting == start) {
        char boundary[PATH_MAX], real[PATH_MAX];
        if (!::realpath(start.c_str(), boundary) || !::realpath(deepestExisting.c_str(), real))
            return ERROR_PATH_NOT_FOUND;
        if (!Within(deepestExisting, boundary)) return ERROR_ACCESS_DENIED;
    }
    out.linux = linux;
    out.windows = detail::JoinWindows(parts, &unc);
    if (trailing) out.windows.push_back(u'\\');
    return ERROR_SUCCESS;
}

std::optional<std::string> MapPath(const std::u16string& windowsPath) {
    MappedPath mapped;
    if (ResolvePath(windowsPath, mapped) != ERROR_SUCCESS) return std::nullopt;
    return mapped.linux;
}

std::u16string WindowsPathOf(const std::string& linuxPath) {
    std::string root = Root();
    if (root.empty()) return u"";
    std::string drive = root + "/drive_c";
    if (linuxPath == drive) return u"C:\\";
    if (linuxPath.rfind(drive + "/", 0) != 0) return u"";
    std::u16string rest = Utf8ToUtf16(linuxPath.substr(drive.size() + 1));
    for (auto& c : rest) {
        if (c == u'/') c = u'\\';
    }
    return u"C:\\" + rest;
}

}  // namespace plat::machine

namespace m = plat::machine;

DWORD WINAPI GetCurrentDirectoryW(DWORD size, LPWSTR buffer) {
    return m::detail::CopyOut(m::CurrentDirectory(), buffer, size);
}

DWORD WINAPI GetCurrentDirectoryA(DWORD size, LPSTR buffer) {
    return m::detail::CopyOutA(m::ToAnsi(m::CurrentDirectory()), buffer, size);
}

BOOL WINAPI SetCurrentDirectoryW(LPCWSTR path) {
    if (!path) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    m::MappedPath mapped;
    if (DWORD err = m::ResolvePath(path, mapped)) {
        SetLastError(err);
        return FALSE;
    }
    // Relative paths resolve against drive C:, so the current folder stays there.
    if (mapped.windows.rfind(u"\\\\", 0) == 0) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    struct stat st {};
    if (::stat(mapped.linux.c_str(), &st) != 0) {
        SetLastError(m::detail::MissingError(mapped.linux));
        return FALSE;
    }
    if (!S_ISDIR(st.st_mode)) {
        SetLastError(ERROR_DIRECTORY);
        return FALSE;
    }
    std::u16string dir = mapped.windows;
    while (dir.size() > 3 && dir.back() == u'\\') dir.pop_back();
    m::CurrentDir& c = m::currentDir();
    std::lock_guard<std::mutex> guard(c.lock);
    c.set = true;
    c.path = dir;
    return TRUE;
}

BOOL WINAPI SetCurrentDirectoryA(LPCSTR path) {
    if (!path) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return SetCurrentDirectoryW(m::FromAnsi(path).c_str());
}

DWORD WINAPI GetFullPathNameW(LPCWSTR name, DWORD size, LPWSTR buffer, LPWSTR* filePart) {
    if (!name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::vector<std::u16string> parts;
    bool trailing = false;
    m::detail::UncName unc;
    if (DWORD err = m::detail::Normalize(name, parts, trailing, &unc)) {
        SetLastError(err);
        return 0;
    }
    std::u16string full = m::detail::JoinWindows(parts, &unc);
    if (trailing) full.push_back(u'\\');
    DWORD n = m::detail::CopyOut(full, buffer, size);
    if (filePart && n == full.size()) {
        *filePart = trailing || parts.empty() ? nullptr : buffer + full.size() - parts.back().size();
    }
    return n;
}

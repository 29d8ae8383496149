// Identity functions: version, names, folders, environment, command line,
// memory status.
#include <sched.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>

#include "machine_internal.h"
#include "plat/machine.h"
#include "win/machine.h"

namespace {

namespace m = plat::machine;
using m::detail::CopyOut;
using m::detail::CopyOutA;

// Copies into a fixed CHAR/WCHAR array, truncating.
template <class C, size_t N>
void Fill(C (&dest)[N], const std::basic_string<C>& text) {
    // One element is kept for the terminator: with N = 128 at most 127 units are copied, and a
    // longer text is cut without an error.
    size_t n = std::min(text.size(), N - 1);
    std::memcpy(dest, text.data(), n * sizeof(C));
    dest[n] = 0;
}

// Writes the numeric fields from the current settings and leaves dwOSVersionInfoSize and
// szCSDVersion alone; the callers check the first and fill the second themselves.
template <class Info>
void FillVersion(Info* info, bool extended) {
    const m::Settings& s = m::Current();
    info->dwMajorVersion = s.majorVersion;
    info->dwMinorVersion = s.minorVersion;
    info->dwBuildNumber = s.buildNumber;
    info->dwPlatformId = VER_PLATFORM_WIN32_NT;
    // The plain structures have no service pack, suite or product fields, so this block must be
    // discarded at compile time for them; a runtime test of extended alone would not compile.
    if constexpr (std::is_same_v<Info, OSVERSIONINFOEXW> || std::is_same_v<Info, OSVERSIONINFOEXA>) {
        if (extended) {
            info->wServicePackMajor = s.servicePackMajor;
            info->wServicePackMinor = s.servicePackMinor;
            info->wSuiteMask = s.suiteMask;
            info->wProductType = s.productType;
            info->wReserved = 0;
        }
    }
}

// Name-query protocol shared by the computer and user name: on a short
// buffer, the needed size (with NUL) and the given error.
BOOL NameOut(const std::u16string& name, LPWSTR buffer, LPDWORD size, DWORD shortError, bool countNul) {
    // Without size there is nowhere to report the needed length, so this is refused before the
    // buffer is looked at. A null buffer with a valid size is the normal way to ask for the
    // length.
    if (!size) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!buffer || *size < name.size() + 1) {
        *size = static_cast<DWORD>(name.size() + 1);
        SetLastError(shortError);
        return FALSE;
    }
    // CopyOut gets the caller's capacity, so *size may be overwritten with the result only
    // afterwards. For the name "PC" success reports 2, or 3 with countNul; a short buffer reports
    // 3 either way.
    CopyOut(name, buffer, *size);
    *size = static_cast<DWORD>(name.size() + (countNul ? 1 : 0));
    return TRUE;
}

// Same protocol as NameOut, but the sizes count bytes of the ANSI text, which need not equal the
// number of UTF-16 units.
BOOL NameOutA(const std::string& name, LPSTR buffer, LPDWORD size, DWORD shortError, bool countNul) {
    if (!size) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!buffer || *size < name.size() + 1) {
        *size = static_cast<DWORD>(name.size() + 1);
        SetLastError(shortError);
        return FALSE;
    }
    CopyOutA(name, buffer, *size);
    *size = static_cast<DWORD>(name.size() + (countNul ? 1 : 0));
    return TRUE;
}

// The process's variables, built from the machine settings on first use and from then on changed
// only in memory. Keys are folded, so "Path" and "PATH" are one variable, while the pair keeps the
// spelling last set.
struct Environment {
    std::mutex lock;
    bool loaded = false;
    std::map<std::u16string, std::pair<std::u16string, std::u16string>> vars;  // folded -> name, value

    // The caller holds lock. An existing variable is replaced together with the spelling of its
    // name.
    void Put(const std::u16string& name, const std::u16string& value) {
        vars[m::detail::Fold(name)] = {name, value};
    }
    // Must be called with lock held, before vars is read or changed. It does nothing once loaded
    // is set, so changes made by the program survive later calls.
    void LoadLocked() {
        if (loaded) return;
        loaded = true;
        // After ResetEnvironment the old variables are still in the map; without this, ones the
        // program had added would outlive the reset.
        vars.clear();
        std::u16string user = m::CurrentUser();
        std::u16string profile = m::ProfileDirectory(user);
        std::u16string temp = m::TempDirectory(user);
        const m::Settings& s = m::Current();
        Put(u"ALLUSERSPROFILE", u"C:\\Documents and Settings\\All Users");
        Put(u"APPDATA", profile + u"\\Application Data");
        Put(u"CommonProgramFiles", u"C:\\Program Files\\Common Files");
        Put(u"COMPUTERNAME", s.computerName);
        Put(u"ComSpec", u"C:\\WINDOWS\\system32\\cmd.exe");
        Put(u"HOMEDRIVE", u"C:");
        // Drops the two characters of the drive, which HOMEDRIVE carries: "C:\Users\x" gives
        // "\Users\x". The profile path must have at least two characters, or substr throws.
        Put(u"HOMEPATH", profile.substr(2));
        Put(u"NUMBER_OF_PROCESSORS", u"1");
        Put(u"OS", u"Windows_NT");
        Put(u"Path", u"C:\\WINDOWS\\system32;C:\\WINDOWS;C:\\WINDOWS\\System32\\Wbem");
        Put(u"PATHEXT", u".COM;.EXE;.BAT;.CMD");
        Put(u"PROCESSOR_ARCHITECTURE", u"x86");
        Put(u"ProgramFiles", u"C:\\Program Files");
        Put(u"SystemDrive", u"C:");
        Put(u"SystemRoot", m::WindowsDirectory());
        Put(u"TEMP", temp);
        Put(u"TMP", temp);
        Put(u"USERDOMAIN", s.computerName);
        Put(u"USERNAME", user);
        Put(u"USERPROFILE", profile);
        Put(u"windir", m::WindowsDirectory());
    }
    // Returns a copy, so the value stays usable after the lock is released. An empty optional
    // means no such variable; a variable set to empty text comes back as an empty string. Don't
    // call it with lock held, since the mutex is not recursive.
    std::optional<std::u16string> Get(const std::u16string& name) {
        std::lock_guard<std::mutex> guard(lock);
        LoadLocked();
        auto it = vars.find(m::detail::Fold(name));
        if (it == vars.end()) return std::nullopt;
        return it->second.second;
    }
};

// Created on first use and never destroyed, so code that runs during static destruction can still
// read variables.
Environment& env() {
    static Environment* e = new Environment;
    return *e;
}

}  // namespace

// Quotes one argument so that the usual Windows command line parsing gives it back unchanged.
// Backslashes are special there only in front of a quote, so they are counted and written once the
// next character is known. An empty argument becomes "" and so keeps its place.
std::u16string plat::machine::QuoteArgument(const std::u16string& arg) {
    if (!arg.empty() && arg.find_first_of(u" \t\"") == std::u16string::npos) return arg;
    std::u16string out = u"\"";
    size_t slashes = 0;
    for (char16_t c : arg) {
        if (c == u'\\') {
            ++slashes;
        } else if (c == u'"') {
            // Doubles the pending backslashes and adds one to escape the quote itself: a\"b turns
            // into "a\\\"b", with three backslashes before the inner quote.
            out.append(slashes * 2 + 1, u'\\');
            slashes = 0;
        } else {
            // These backslashes stand before an ordinary character, so they are written as they
            // were.
            out.append(slashes, u'\\');
            slashes = 0;
        }
        if (c != u'\\') out.push_back(c);
    }
    out.append(slashes * 2, u'\\');
    out.push_back(u'"');
    return out;
}

namespace {

// Both forms of the command line, worked out once. Text from KORV_COMMAND_LINE is taken as it
// stands, without quoting; otherwise the line is rebuilt from the arguments Linux holds for the
// process.
struct CommandLine {
    std::u16string wide;
    std::string narrow;
    CommandLine() {
        const char* given = std::getenv("KORV_COMMAND_LINE");
        if (given) {
            wide = m::detail::Utf8ToUtf16(given);
        } else {
            // The arguments stand here one after another, each ended by a NUL. Splitting at the
            // NULs and quoting each piece turns prog, my file into: prog "my file".
            std::ifstream in("/proc/self/cmdline", std::ios::binary);
            std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            size_t pos = 0;
            while (pos < all.size()) {
                size_t end = all.find('\0', pos);
                if (end == std::string::npos) end = all.size();
                if (!wide.empty()) wide.push_back(u' ');
                wide += m::QuoteArgument(m::detail::Utf8ToUtf16(all.substr(pos, end - pos)));
                pos = end + 1;
            }
        }
        narrow = m::ToAnsi(wide);
    }
};

// The object is never freed or rebuilt, so the pointers handed out by GetCommandLineW and
// GetCommandLineA stay the same and valid for the life of the process.
CommandLine& commandLine() {
    static CommandLine* c = new CommandLine;
    return *c;
}

}  // namespace

namespace plat::machine::detail {
// Only marks the variables as stale; the next access rebuilds them from the settings then in
// force, and changes made through SetEnvironmentVariableW are lost.
void ResetEnvironment() {
    std::lock_guard<std::mutex> guard(env().lock);
    env().loaded = false;
}
}  // namespace plat::machine::detail

void WINAPI GetSystemInfo(LPSYSTEM_INFO info) {
    if (!info) return;
    *info = {};
    info->wProcessorArchitecture = PROCESSOR_ARCHITECTURE_AMD64;
    info->dwPageSize = 4096;
    info->lpMinimumApplicationAddress = reinterpret_cast<LPVOID>(0x10000);
    info->lpMaximumApplicationAddress = reinterpret_cast<LPVOID>(0x7FFFFFFEFFFF);
    // The processors the host lets this process use (an affinity set by
    // the one who started it counts), at most one mask's worth.
    cpu_set_t set;
    CPU_ZERO(&set);
    DWORD count = 0;
    DWORD_PTR mask = 0;
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        for (int cpu = 0; cpu < CPU_SETSIZE && count < 64; ++cpu) {
            if (!CPU_ISSET(cpu, &set)) continue;
            // Bits are handed out in sequence, not by host processor number: an affinity to
            // processors 2 and 5 gives mask 3 and count 2. The limit of 64 in the loop also keeps
            // the shift within the mask's width.
            mask |= DWORD_PTR{1} << count;
            ++count;
        }
    }
    // If the affinity can't be read, one processor is reported, so callers never see a count of
    // zero.
    if (count == 0) count = 1, mask = 1;
    info->dwActiveProcessorMask = mask;
    info->dwNumberOfProcessors = count;
    info->dwProcessorType = PROCESSOR_AMD_X8664;
    info->dwAllocationGranularity = 65536;
    info->wProcessorLevel = 6;
}

BOOL WINAPI GetVersionExW(LPOSVERSIONINFOW info) {
    if (!info) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The size tells which structure the caller really passed. It must match one of the two
    // exactly before the cast below, as the longer form writes past the end of the short one.
    DWORD size = info->dwOSVersionInfoSize;
    if (size != sizeof(OSVERSIONINFOW) && size != sizeof(OSVERSIONINFOEXW)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    if (size == sizeof(OSVERSIONINFOEXW)) {
        FillVersion(reinterpret_cast<OSVERSIONINFOEXW*>(info), true);
    } else {
        FillVersion(info, false);
    }
    // The longer structure begins with the same fields as the short one, so this one write serves
    // both.
    Fill(info->szCSDVersion, m::Current().servicePack);
    return TRUE;
}

BOOL WINAPI GetVersionExA(LPOSVERSIONINFOA info) {
    if (!info) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    DWORD size = info->dwOSVersionInfoSize;
    if (size != sizeof(OSVERSIONINFOA) && size != sizeof(OSVERSIONINFOEXA)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    if (size == sizeof(OSVERSIONINFOEXA)) {
        FillVersion(reinterpret_cast<OSVERSIONINFOEXA*>(info), true);
    } else {
        FillVersion(info, false);
    }
    Fill(info->szCSDVersion, m::ToAnsi(m::Current().servicePack));
    return TRUE;
}

DWORD WINAPI GetVersion(void) {
    // Version 5.1 build 2600, for example, gives 0x0A280105.
    const m::Settings& s = m::Current();
    // Low byte major, next byte minor, high word the build (bit 31 clear: NT).
    return (s.majorVersion & 0xFF) | ((s.minorVersion & 0xFF) << 8) | ((s.buildNumber & 0x7FFF) << 16);
}

BOOL WINAPI GetComputerNameW(LPWSTR buffer, LPDWORD size) {
    // The two names differ as in Windows: the computer name reports its length without the NUL and
    // a short buffer as ERROR_BUFFER_OVERFLOW, the user name counts the NUL and uses
    // ERROR_INSUFFICIENT_BUFFER.
    return NameOut(m::Current().computerName, buffer, size, ERROR_BUFFER_OVERFLOW, false);
}

BOOL WINAPI GetComputerNameA(LPSTR buffer, LPDWORD size) {
    return NameOutA(m::ToAnsi(m::Current().computerName), buffer, size, ERROR_BUFFER_OVERFLOW, false);
}

BOOL WINAPI GetUserNameW(LPWSTR buffer, LPDWORD size) {
    return NameOut(m::CurrentUser(), buffer, size, ERROR_INSUFFICIENT_BUFFER, true);
}

BOOL WINAPI GetUserNameA(LPSTR buffer, LPDWORD size) {
    return NameOutA(m::ToAnsi(m::CurrentUser()), buffer, size, ERROR_INSUFFICIENT_BUFFER, true);
}

UINT WINAPI GetSystemDirectoryW(LPWSTR buffer, UINT size) { return CopyOut(m::SystemDirectory(), buffer, size); }
UINT WINAPI GetSystemDirectoryA(LPSTR buffer, UINT size) {
    return CopyOutA(m::ToAnsi(m::SystemDirectory()), buffer, size);
}
UINT WINAPI GetWindowsDirectoryW(LPWSTR buffer, UINT size) { return CopyOut(m::WindowsDirectory(), buffer, size); }
UINT WINAPI GetWindowsDirectoryA(LPSTR buffer, UINT size) {
    return CopyOutA(m::ToAnsi(m::WindowsDirectory()), buffer, size);
}
UINT WINAPI GetSystemWindowsDirectoryW(LPWSTR buffer, UINT size) { return GetWindowsDirectoryW(buffer, size); }

// Takes the first of TMP, TEMP and USERPROFILE that is set and not empty, else the Windows folder.
// It reads the live variables, so SetEnvironmentVariableW changes the answer. The result ends in a
// backslash, which callers rely on when they append a file name.
static std::u16string TempPath() {
    auto temp = env().Get(u"TMP");
    if (!temp || temp->empty()) temp = env().Get(u"TEMP");
    if (!temp || temp->empty()) temp = env().Get(u"USERPROFILE");
    std::u16string path = temp && !temp->empty() ? *temp : m::WindowsDirectory();
    if (path.back() != u'\\') path.push_back(u'\\');
    return path;
}

DWORD WINAPI GetTempPathW(DWORD size, LPWSTR buffer) { return CopyOut(TempPath(), buffer, size); }
DWORD WINAPI GetTempPathA(DWORD size, LPSTR buffer) { return CopyOutA(m::ToAnsi(TempPath()), buffer, size); }

DWORD WINAPI GetEnvironmentVariableW(LPCWSTR name, LPWSTR buffer, DWORD size) {
    if (!name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    auto value = env().Get(name);
    if (!value) {
        SetLastError(ERROR_ENVVAR_NOT_FOUND);
        return 0;
    }
    return CopyOut(*value, buffer, size);
}

DWORD WINAPI GetEnvironmentVariableA(LPCSTR name, LPSTR buffer, DWORD size) {
    if (!name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    auto value = env().Get(m::FromAnsi(name));
    if (!value) {
        SetLastError(ERROR_ENVVAR_NOT_FOUND);
        return 0;
    }
    return CopyOutA(m::ToAnsi(*value), buffer, size);
}

BOOL WINAPI SetEnvironmentVariableW(LPCWSTR name, LPCWSTR value) {
    // A '=' separates name and value in an environment block, so it can't be part of a name.
    if (!name || !*name || std::u16string_view(name).find(u'=') != std::u16string_view::npos) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    Environment& e = env();
    std::lock_guard<std::mutex> guard(e.lock);
    // The defaults must be in place before the change: if this were the first access, a later load
    // would clear the map and drop it.
    e.LoadLocked();
    if (value) {
        e.Put(name, value);
    } else {
        // A null value deletes the variable; deleting one that does not exist succeeds too.
        e.vars.erase(m::detail::Fold(name));
    }
    return TRUE;
}

DWORD WINAPI ExpandEnvironmentStringsW(LPCWSTR src, LPWSTR dst, DWORD size) {
    if (!src) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::u16string in(src), out;
    size_t pos = 0;
    while (pos < in.size()) {
        size_t open = in.find(u'%', pos);
        size_t close = open == std::u16string::npos ? open : in.find(u'%', open + 1);
        // No complete %name% is left, so the rest, including a lone '%', is copied as it is.
        if (close == std::u16string::npos) {
            out += in.substr(pos);
            break;
        }
        out += in.substr(pos, open - pos);
        auto value = env().Get(in.substr(open + 1, close - open - 1));
        if (value) {
            out += *value;
            pos = close + 1;
        } else {
            // Unknown names stay as written; the closing '%' may open the next one.
            out += in.substr(open, close - open);
            // Going on at the closing '%' lets "%A%TMP%" with A unknown give "%A" followed by the
            // value of TMP. As close lies beyond pos, the loop still moves forward.
            pos = close;
        }
    }
    // The count includes the terminating NUL, whether or not it fitted.
    DWORD needed = static_cast<DWORD>(out.size() + 1);
    // A buffer that is too small is left untouched; the caller learns this by comparing the
    // returned count with its size.
    if (dst && size >= needed) {
        std::memcpy(dst, out.c_str(), needed * sizeof(char16_t));
    }
    return needed;
}

LPWSTR WINAPI GetCommandLineW(void) { return commandLine().wide.data(); }
LPSTR WINAPI GetCommandLineA(void) { return commandLine().narrow.data(); }

BOOL WINAPI GlobalMemoryStatusEx(LPMEMORYSTATUSEX status) {
    if (!status || status->dwLength != sizeof(MEMORYSTATUSEX)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The machine's figures, not the host's (machine.ini); the page file is
    // as large as the memory and unused.
    const m::Settings& s = m::Current();
    // Widened before the shift, since 4096 MB in bytes no longer fits in 32 bits.
    const DWORDLONG total = DWORDLONG(s.memoryMB) << 20, avail = DWORDLONG(s.freeMemoryMB) << 20;
    // Percentage in use, with a guard against dividing by zero: 512 MB with 128 MB free gives 100
    // - 25 = 75.
    status->dwMemoryLoad = total ? static_cast<DWORD>(100 - (avail * 100) / total) : 0;
    status->ullTotalPhys = total;
    status->ullAvailPhys = avail;
    // The page file totals count memory and page file together: with 512 MB, 128 MB of it free,
    // the total is 1024 MB and 640 MB are available.
    status->ullTotalPageFile = total * 2;
    status->ullAvailPageFile = avail + total;
    // A 32-bit process's user address space.
    status->ullTotalVirtual = 0x7FFE0000ull;
    status->ullAvailVirtual = 0x7FFE0000ull - 0x4000000ull;
    status->ullAvailExtendedVirtual = 0;
    return TRUE;
}

// Other processes of the machine: CreateProcessW starts a built executable
// that lies on the machine's drive C:, the process handle follows it to its
// end. The child learns its command line, program path, current folder and
// first-window request from its environment (docs/platform-broker.md).
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>

#include "machine_internal.h"
#include "security_internal.h"
#include "win/session.h"
#include "plat/handles.h"
#include "plat/broker.h"
#include "plat/machine.h"
#include "plat/sync.h"
#include "win/file.h"
#include "win/module.h"
#include "win/process.h"
#include "win/sync.h"

extern char** environ;

namespace plat::process {
namespace {

using machine::detail::Utf16ToUtf8;
using machine::detail::Utf8ToUtf16;

// A process this one started. Signalled when it has ended.
class ChildProcess final : public KernelObject {
public:
    ChildProcess() : KernelObject(ObjectKind::Process) {}
    bool IsWaitable() const override { return true; }
    bool IsSignaledLocked(DWORD) const override { return ended; }

    pid_t pid = 0;
    // Under WaitLock().
    bool ended = false;
    DWORD exitCode = STILL_ACTIVE;
    bool terminated = false;  // by TerminateProcess, with this code
    DWORD terminateCode = 0;
    // A process of the machine that another one started (OpenProcess):
    // watched through a pidfd; its exit code comes from its starter.
    bool foreign = false;
    int pidfd = -1;
    uint64_t startTime = 0;
    bool codeKnown = true;
};

// The processes this one started, by id, for OpenProcess.
struct Children {
    std::mutex lock;
    std::map<pid_t, std::weak_ptr<ChildProcess>> byPid;
};

Children& children() {
    static auto* c = new Children;
    return *c;
}

// A process's start time in clock ticks since boot (field 22 of its stat),
// which tells it from a later process with the same id; 0 when gone.
uint64_t StartTime(pid_t pid) {
    std::string stat;
    if (!machine::detail::ReadWholeFile("/proc/" + std::to_string(pid) + "/stat", stat)) return 0;
    size_t at = stat.rfind(')');
    if (at == std::string::npos) return 0;
    // After ") ": state is field 3, start time field 22.
    int field = 2;
    for (size_t i = at + 1; i < stat.size(); ++i) {
        if (stat[i] != ' ') continue;
        if (++field == 22) return std::strtoull(stat.c_str() + i + 1, nullptr, 10);
    }
    return 0;
}

// How processes of a machine learn each other's exit codes: the starter
// (or a TerminateProcess) writes <root>/run/exits/<pid> with the process's
// start time and its code.
std::string ExitFile(pid_t pid) {
    std::string root = machine::Root();
    return root.empty() ? std::string() : root + "/run/exits/" + std::to_string(pid);
}

void RecordExit(pid_t pid, uint64_t startTime, DWORD code) {
    std::string file = ExitFile(pid);
    if (file.empty() || startTime == 0) return;
    ::mkdir((machine::Root() + "/run/exits").c_str(), 0755);
    machine::detail::WriteWholeFile(file, std::to_string(startTime) + " " + std::to_string(code) + "\n");
}

bool RecordedExit(pid_t pid, uint64_t startTime, DWORD& code) {
    std::string text;
    if (startTime == 0 || !machine::detail::ReadWholeFile(ExitFile(pid), text)) return false;
    unsigned long long start = 0;
    unsigned long value = 0;
    if (std::sscanf(text.c_str(), "%llu %lu", &start, &value) != 2 || start != startTime) return false;
    code = static_cast<DWORD>(value);
    return true;
}

// Follows a process this one did not start until its end, then waits a
// moment for its starter to tell the exit code.
void Watch(std::shared_ptr<ChildProcess> p) {
    pollfd fd{p->pidfd, POLLIN, 0};
    while (::poll(&fd, 1, -1) < 0 && errno == EINTR) {
    }
    DWORD code = 0;
    bool known = false;
    for (int i = 0; i < 100 && !(known = RecordedExit(p->pid, p->startTime, code)); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::lock_guard<std::mutex> lock(WaitLock());
    if (p->terminated) {
        code = p->terminateCode;
        known = true;
    }
    p->exitCode = code;
    p->codeKnown = known;
    p->ended = true;
    SatisfyWaitersLocked();
    NotifyWaiters();
}

// The child's first thread. Its id is the process id (a process's first
// thread has the process's id on Linux) and it ends with the process.
class ChildThread final : public KernelObject {
public:
    explicit ChildThread(std::shared_ptr<ChildProcess> p) : KernelObject(ObjectKind::Other), process(std::move(p)) {}
    bool IsWaitable() const override { return true; }
    bool IsSignaledLocked(DWORD t) const override { return process->IsSignaledLocked(t); }
    std::shared_ptr<ChildProcess> process;
};

// What the Windows side sees when a child died of a signal.
DWORD CodeOfSignal(int sig) {
    switch (sig) {
        case SIGSEGV:
        case SIGBUS: return 0xC0000005u;  // access violation
        case SIGILL: return 0xC000001Du;
        case SIGFPE: return 0xC0000094u;
        case SIGABRT: return 3;           // what abort() leaves on Windows
        default: return 1;
    }
}

// Waits for the child's end without reaping it first, so that the process
// id cannot be reused while TerminateProcess may still aim at it.
void Reap(std::shared_ptr<ChildProcess> child) {
    siginfo_t info{};
    int rc;
    do {
        rc = ::waitid(P_PID, static_cast<id_t>(child->pid), &info, WEXITED | WNOWAIT);
    } while (rc != 0 && errno == EINTR);
    // Still a zombie: its start time still names it.
    uint64_t started = StartTime(child->pid);
    DWORD recorded = 0;
    DWORD code = 0;
    {
        std::lock_guard<std::mutex> lock(WaitLock());
        if (child->terminated) {
            code = child->terminateCode;
        } else if (RecordedExit(child->pid, started, recorded)) {
            code = recorded;  // another process terminated it with this code
        } else if (rc != 0) {
            code = 0;  // someone else reaped it: nothing more is known
        } else if (info.si_code == CLD_EXITED) {
            code = static_cast<DWORD>(info.si_status);
        } else {
            code = CodeOfSignal(info.si_status);
        }
    }
    // Told before anyone here sees the end: whoever waits may end this
    // process right after.
    RecordExit(child->pid, started, code);
    {
        std::lock_guard<std::mutex> lock(WaitLock());
        child->exitCode = child->terminated ? child->terminateCode : code;
        child->ended = true;
        SatisfyWaitersLocked();
        NotifyWaiters();
    }
    int status;
    while (::waitpid(child->pid, &status, 0) < 0 && errno == EINTR) {
    }
}

bool HasExtension(const std::u16string& name) {
    size_t slash = name.find_last_of(u"\\/");
    size_t dot = name.find_last_of(u'.');
    return dot != std::u16string::npos && (slash == std::u16string::npos || dot > slash);
}

bool IsBareName(const std::u16string& name) { return name.find_first_of(u"\\/:") == std::u16string::npos; }

std::u16string FolderOf(const std::u16string& path) {
    size_t slash = path.find_last_of(u"\\/");
    return slash == std::u16string::npos ? std::u16string() : path.substr(0, slash);
}

std::u16string Join(const std::u16string& folder, const std::u16string& name) {
    if (folder.empty()) return name;
    return folder.back() == u'\\' ? folder + name : folder + u"\\" + name;
}

std::u16string CurrentFolder() {
    WCHAR buf[MAX_PATH + 1];
    DWORD n = GetCurrentDirectoryW(MAX_PATH + 1, buf);
    return n && n <= MAX_PATH ? std::u16string(buf, n) : std::u16string(u"C:\\");
}

std::u16string OwnProgramFolder() {
    WCHAR buf[1024];
    DWORD n = GetModuleFileNameW(nullptr, buf, 1024);
    return n && n < 1024 ? FolderOf(std::u16string(buf, n)) : std::u16string();
}

// One candidate: ERROR_SUCCESS when it names an executable file of the
// machine.
DWORD Check(const std::u16string& windowsPath, machine::MappedPath& out) {
    DWORD error = machine::ResolvePath(windowsPath, out);
    if (error != ERROR_SUCCESS) return error;
    struct stat st{};
    if (::stat(out.linux.c_str(), &st) != 0) {
        std::string parent = out.linux.substr(0, out.linux.find_last_of('/'));
        return ::stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
    }
    if (S_ISDIR(st.st_mode)) return ERROR_ACCESS_DENIED;
    int fd = ::open(out.linux.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return ERROR_ACCESS_DENIED;
    char magic[4] = {};
    ssize_t n = ::read(fd, magic, sizeof magic);
    ::close(fd);
    // Only built programs run; a text or data file named .EXE does not.
    if (n != 4 || std::memcmp(magic, "\x7F" "ELF", 4) != 0) return ERROR_BAD_EXE_FORMAT;
    return ERROR_SUCCESS;
}

// Finds a program named in a command line or given as the application
// name. A bare name is searched where Windows searches; ".exe" is added
// to a name without an extension when searching.
DWORD FindProgram(std::u16string name, bool search, machine::MappedPath& out) {
    if (name.empty()) return ERROR_FILE_NOT_FOUND;
    if (search && !HasExtension(name)) {
        if (name.back() == u'.')
            name.pop_back();
        else
            name += u".exe";
    }
    if (!search || !IsBareName(name)) return Check(name, out);
    DWORD first = ERROR_FILE_NOT_FOUND;
    for (const auto& folder : {OwnProgramFolder(), CurrentFolder(), machine::SystemDirectory(), machine::WindowsDirectory()}) {
        if (folder.empty()) continue;
        DWORD error = Check(Join(folder, name), out);
        if (error == ERROR_SUCCESS) return error;
        if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND && first == ERROR_FILE_NOT_FOUND)
            first = error;
    }
    return first;
}

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }

// The program of a command line without an application name: a quoted
// first token, or else the shortest run up to a blank that names a file
// (so "C:\Program Files\A\B.EXE x" finds the file even unquoted).
// `rest` receives where the arguments begin.
DWORD ProgramOfCommandLine(const std::u16string& line, machine::MappedPath& out, size_t& rest) {
    size_t at = 0;
    while (at < line.size() && IsBlank(line[at])) ++at;
    if (at < line.size() && line[at] == u'"') {
        size_t end = line.find(u'"', at + 1);
        if (end == std::u16string::npos) end = line.size();
        rest = std::min(end + 1, line.size());
        return FindProgram(line.substr(at + 1, end - at - 1), true, out);
    }
    DWORD first = ERROR_SUCCESS;
    size_t end = at;
    for (;;) {
        while (end < line.size() && !IsBlank(line[end])) ++end;
        DWORD error = FindProgram(line.substr(at, end - at), true, out);
        rest = end;
        if (error == ERROR_SUCCESS) return error;
        if (first == ERROR_SUCCESS) first = error;
        if (end >= line.size()) return first;
        while (end < line.size() && IsBlank(line[end])) ++end;
        if (end >= line.size()) return first;
    }
}

// The arguments from `i` on as the C runtime splits them (backslashes
// before a quote escape it, "" inside quotes is a quote), for programs
// that read argv; GetCommandLineW gives the whole line.
std::vector<std::string> SplitArguments(const std::u16string& line, size_t i) {
    std::vector<std::string> args;
    for (;;) {
        while (i < line.size() && IsBlank(line[i])) ++i;
        if (i >= line.size()) break;
        std::u16string arg;
        bool inQuotes = false;
        while (i < line.size() && (inQuotes || !IsBlank(line[i]))) {
            size_t slashes = 0;
            while (i < line.size() && line[i] == u'\\') ++slashes, ++i;
            if (i < line.size() && line[i] == u'"') {
                arg.append(slashes / 2, u'\\');
                if (slashes % 2) {
                    arg.push_back(u'"');
                } else if (inQuotes && i + 1 < line.size() && line[i + 1] == u'"') {
                    arg.push_back(u'"');
                    ++i;
                } else {
                    inQuotes = !inQuotes;
                }
                ++i;
            } else {
                arg.append(slashes, u'\\');
                if (i < line.size() && (inQuotes || !IsBlank(line[i]))) arg.push_back(line[i++]);
            }
        }
        args.push_back(Utf16ToUtf8(arg));
    }
    return args;
}

// The end of a line's first token: quotes group, backslashes are plain.
size_t ProgramTokenEnd(const std::u16string& line) {
    size_t i = 0;
    while (i < line.size() && IsBlank(line[i])) ++i;
    bool quoted = false;
    while (i < line.size() && (quoted || !IsBlank(line[i]))) {
        if (line[i] == u'"') quoted = !quoted;
        ++i;
    }
    return i;
}

bool StartsWith(const std::string& s, const char* prefix) { return s.compare(0, std::strlen(prefix), prefix) == 0; }

std::string NameOf(const std::string& entry) { return entry.substr(0, entry.find('=')); }

// The child's environment: the caller's block (or ours) with the
// machine's identity kept and the start-up variables set.
bool BuildEnvironment(LPVOID block, bool unicode, const std::vector<std::string>& startup,
                      std::vector<std::string>& out) {
    std::vector<std::string> base;
    if (block) {
        if (unicode) {
            for (auto* p = static_cast<const char16_t*>(block); *p;) {
                std::u16string entry(p);
                base.push_back(Utf16ToUtf8(entry));
                p += entry.size() + 1;
            }
        } else {
            for (auto* p = static_cast<const char*>(block); *p;) {
                std::string entry(p);
                base.push_back(Utf16ToUtf8(machine::FromAnsi(entry.c_str())));
                p += entry.size() + 1;
            }
        }
    }
    // Identity and platform settings come from us; a given block cannot
    // move the child to another machine, user or session.
    const char* inherited[] = {"KORV_MACHINE=", "KORV_USER=", "KORV_SESSION="};
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        bool identity = false;
        for (const char* name : inherited) identity = identity || StartsWith(entry, name);
        if (block && !identity && !StartsWith(entry, "KORV_")) continue;
        if (block && !identity) {
            // Other platform settings: the block's own value wins.
            bool given = false;
            for (auto& b : base) given = given || NameOf(b) == NameOf(entry);
            if (given) continue;
        }
        out.push_back(entry);
    }
    for (auto& b : base) {
        bool identity = false;
        for (const char* name : inherited) identity = identity || StartsWith(b, name);
        if (!identity) out.push_back(b);
    }
    // What only this start decides replaces what the caller had.
    for (auto it = out.begin(); it != out.end();) {
        bool replaced = false;
        for (auto& s : startup) replaced = replaced || NameOf(*it) == NameOf(s);
        it = replaced ? out.erase(it) : std::next(it);
    }
    out.insert(out.end(), startup.begin(), startup.end());
    return true;
}

constexpr DWORD kAcceptedFlags = NORMAL_PRIORITY_CLASS | IDLE_PRIORITY_CLASS | HIGH_PRIORITY_CLASS |
                                 REALTIME_PRIORITY_CLASS | BELOW_NORMAL_PRIORITY_CLASS | ABOVE_NORMAL_PRIORITY_CLASS |
                                 CREATE_NEW_PROCESS_GROUP | CREATE_UNICODE_ENVIRONMENT | DETACHED_PROCESS |
                                 CREATE_NEW_CONSOLE | CREATE_NO_WINDOW | CREATE_DEFAULT_ERROR_MODE |
                                 CREATE_BREAKAWAY_FROM_JOB | CREATE_SEPARATE_WOW_VDM | CREATE_SHARED_WOW_VDM;

std::shared_ptr<ChildProcess> LookupChild(HANDLE handle, bool& self) {
    self = reinterpret_cast<intptr_t>(handle) == -1;
    if (self) return nullptr;
    auto object = LookupHandleAs<KernelObject>(handle, ObjectKind::Process);
    if (!object) return nullptr;
    auto child = std::dynamic_pointer_cast<ChildProcess>(object);
    self = !child;  // the only other process object is this process
    return child;
}

// Set by CreateProcessAsUserW for the start it makes on this thread: the
// child's user and session.
thread_local const std::vector<std::string>* t_identity = nullptr;
thread_local const std::pair<std::u16string, DWORD>* t_asUser = nullptr;
// Set with it when the token is the broker's: its id there.
thread_local const std::array<uint8_t, 16>* t_token = nullptr;
// Set by CreateServiceProcess: the service whose program starts.
thread_local const std::u16string* t_service = nullptr;

}  // namespace
}  // namespace plat::process

BOOL WINAPI CreateProcessW(LPCWSTR lpApplicationName, LPWSTR lpCommandLine, LPSECURITY_ATTRIBUTES,
                           LPSECURITY_ATTRIBUTES, BOOL, DWORD dwCreationFlags, LPVOID lpEnvironment,
                           LPCWSTR lpCurrentDirectory, LPSTARTUPINFOW lpStartupInfo,
                           LPPROCESS_INFORMATION lpProcessInformation) {
    namespace p = plat::process;
    namespace m = plat::machine;
    if (!lpStartupInfo || !lpProcessInformation || (!lpApplicationName && !lpCommandLine) ||
        (dwCreationFlags & ~p::kAcceptedFlags) ||
        ((dwCreationFlags & DETACHED_PROCESS) && (dwCreationFlags & CREATE_NEW_CONSOLE))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (m::Root().empty()) {
        // Outside a machine there are no programs of the machine.
        SetLastError(ERROR_FILE_NOT_FOUND);
        return FALSE;
    }
    m::MappedPath program;
    size_t argumentsAt = 0;
    DWORD error = lpApplicationName ? p::FindProgram(lpApplicationName, false, program)
                                    : p::ProgramOfCommandLine(lpCommandLine, program, argumentsAt);
    if (error != ERROR_SUCCESS) {
        SetLastError(error);
        return FALSE;
    }
    std::u16string commandLine = lpCommandLine ? std::u16string(lpCommandLine) : m::QuoteArgument(program.windows);

    std::u16string folder = p::CurrentFolder();
    if (lpCurrentDirectory) {
        m::MappedPath dir;
        struct stat st{};
        if (m::ResolvePath(lpCurrentDirectory, dir) != ERROR_SUCCESS || ::stat(dir.linux.c_str(), &st) != 0 ||
            !S_ISDIR(st.st_mode)) {
            SetLastError(ERROR_DIRECTORY);
            return FALSE;
        }
        folder = dir.windows;
    }

    std::vector<std::string> startup = {
        "KORV_COMMAND_LINE=" + m::detail::Utf16ToUtf8(commandLine),
        "KORV_PROGRAM_PATH=" + m::detail::Utf16ToUtf8(program.windows),
        "KORV_CURRENT_DIRECTORY=" + m::detail::Utf16ToUtf8(folder),
        "KORV_SHOW_WINDOW=" + ((lpStartupInfo->dwFlags & STARTF_USESHOWWINDOW)
                                   ? std::to_string(lpStartupInfo->wShowWindow)
                                   : std::string()),
    };
    if (p::t_identity) startup.insert(startup.end(), p::t_identity->begin(), p::t_identity->end());
    // The child is who the broker's launch ticket says: our own user and
    // session, or the token's user. Without a broker nobody asks.
    {
        std::array<uint8_t, 16> ticket{};
        DWORD error = ERROR_SUCCESS;
        const bool issued = p::t_service ? plat::broker::LaunchTicketForService(*p::t_service, ticket, &error)
                            : p::t_token ? plat::broker::LaunchTicketForToken(*p::t_token, ticket, &error)
                            : p::t_asUser ? plat::broker::LaunchTicketAs(p::t_asUser->first, p::t_asUser->second,
                                                                         ticket, &error)
                                          : plat::broker::LaunchTicketForChild(ticket, &error);
        if (issued) {
            startup.push_back(plat::broker::LaunchTicketEntry(ticket));
        } else if ((p::t_asUser || p::t_service) && error != ERROR_SERVICE_NOT_ACTIVE) {
            SetLastError(error);
            return FALSE;
        } else {
            startup.push_back(std::string(plat::broker::kLaunchTicketVariable) + "=");
        }
    }
    std::vector<std::string> envStrings;
    p::BuildEnvironment(lpEnvironment, dwCreationFlags & CREATE_UNICODE_ENVIRONMENT, startup, envStrings);
    std::vector<std::string> argStrings = {program.linux};
    // With an application name the line's first token is the program's
    // own business, skipped as the C runtime skips it.
    if (lpApplicationName) argumentsAt = p::ProgramTokenEnd(commandLine);
    for (auto& a : p::SplitArguments(commandLine, argumentsAt)) argStrings.push_back(std::move(a));

    // Everything the child needs is ready before the fork: after it, only
    // calls that are safe in a copy of a threaded process.
    std::vector<char*> argv;
    for (auto& a : argStrings) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& e : envStrings) envp.push_back(e.data());
    envp.push_back(nullptr);
    bool newGroup = dwCreationFlags & CREATE_NEW_PROCESS_GROUP;

    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    // Nothing of our streams' buffers in the copy (see broker_client.cpp).
    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid < 0) {
        ::close(report[0]);
        ::close(report[1]);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    if (pid == 0) {
        if (newGroup) ::setpgid(0, 0);
        // No handle of ours reaches the child: every descriptor but the
        // standard three and the report pipe closes at exec.
        ::close_range(3, ~0u, CLOSE_RANGE_CLOEXEC);
        ::execve(argv[0], argv.data(), envp.data());
        int err = errno;
        (void)!::write(report[1], &err, sizeof err);
        ::_exit(127);
    }
    ::close(report[1]);
    int childErrno = 0;
    ssize_t n;
    do {
        n = ::read(report[0], &childErrno, sizeof childErrno);
    } while (n < 0 && errno == EINTR);
    ::close(report[0]);
    if (n == static_cast<ssize_t>(sizeof childErrno)) {
        int status;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        SetLastError(childErrno == ENOEXEC ? ERROR_BAD_EXE_FORMAT
                     : childErrno == ENOENT ? ERROR_FILE_NOT_FOUND
                                            : ERROR_ACCESS_DENIED);
        return FALSE;
    }

    auto child = std::make_shared<p::ChildProcess>();
    child->pid = pid;
    {
        auto& c = p::children();
        std::lock_guard<std::mutex> guard(c.lock);
        for (auto it = c.byPid.begin(); it != c.byPid.end();) it = it->second.expired() ? c.byPid.erase(it) : std::next(it);
        c.byPid[pid] = child;
    }
    std::thread(p::Reap, child).detach();
    lpProcessInformation->dwProcessId = static_cast<DWORD>(pid);
    lpProcessInformation->dwThreadId = static_cast<DWORD>(pid);
    lpProcessInformation->hThread = plat::InsertHandle(std::make_shared<p::ChildThread>(child));
    lpProcessInformation->hProcess = plat::InsertHandle(std::move(child));
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL WINAPI GetExitCodeProcess(HANDLE hProcess, LPDWORD lpExitCode) {
    bool self = false;
    auto child = plat::process::LookupChild(hProcess, self);
    if (!child && !self) return FALSE;
    if (!lpExitCode) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (self) {
        *lpExitCode = STILL_ACTIVE;
        return TRUE;
    }
    std::lock_guard<std::mutex> lock(plat::WaitLock());
    if (child->ended && !child->codeKnown) {
        // Ended, but whoever started it never told how.
        *lpExitCode = 0;
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    *lpExitCode = child->ended ? child->exitCode : STILL_ACTIVE;
    return TRUE;
}

HANDLE WINAPI OpenProcess(DWORD dwDesiredAccess, BOOL bInheritHandle, DWORD dwProcessId) {
    namespace p = plat::process;
    pid_t pid = static_cast<pid_t>(dwProcessId);
    if (dwProcessId == GetCurrentProcessId()) return plat::InsertHandle(plat::LookupHandle(GetCurrentProcess()));
    {
        auto& c = p::children();
        std::lock_guard<std::mutex> guard(c.lock);
        auto it = c.byPid.find(pid);
        if (auto child = it == c.byPid.end() ? nullptr : it->second.lock()) return plat::InsertHandle(child);
    }
    // Any other process of this machine (not of another, nor of the host).
    std::string environ;
    std::string root = plat::machine::Root();
    bool ours = false;
    if (pid > 0 && !root.empty() &&
        plat::machine::detail::ReadWholeFile("/proc/" + std::to_string(pid) + "/environ", environ)) {
        for (size_t at = 0; at < environ.size();) {
            size_t end = environ.find('\0', at);
            if (end == std::string::npos) end = environ.size();
            if (environ.compare(at, end - at, "KORV_MACHINE=" + root) == 0) ours = true;
            at = end + 1;
        }
    }
    int fd = ours ? static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)) : -1;
    uint64_t started = fd >= 0 ? p::StartTime(pid) : 0;
    if (fd < 0 || started == 0) {
        if (fd >= 0) ::close(fd);
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    auto other = std::make_shared<p::ChildProcess>();
    other->pid = pid;
    other->foreign = true;
    other->pidfd = fd;
    other->startTime = started;
    std::thread(p::Watch, other).detach();
    return plat::InsertHandle(other);
}

BOOL WINAPI TerminateProcess(HANDLE hProcess, UINT uExitCode) {
    bool self = false;
    auto child = plat::process::LookupChild(hProcess, self);
    if (!child && !self) return FALSE;
    if (self) {
        std::fflush(nullptr);
        std::_Exit(static_cast<int>(uExitCode));
    }
    std::lock_guard<std::mutex> lock(plat::WaitLock());
    // An ended child is a zombie until its reaper has marked it, so the id
    // still names it here.
    if (child->ended) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    if (child->terminated) return TRUE;  // the first code stands
    child->terminated = true;
    child->terminateCode = uExitCode;
    if (child->foreign) {
        // Its starter learns the code from here; the pidfd cannot hit a
        // later process with the same id.
        plat::process::RecordExit(child->pid, child->startTime, uExitCode);
        ::syscall(SYS_pidfd_send_signal, child->pidfd, SIGKILL, nullptr, 0);
        return TRUE;
    }
    ::kill(child->pid, SIGKILL);
    return TRUE;
}

DWORD WINAPI GetProcessId(HANDLE Process) {
    bool self = false;
    auto child = plat::process::LookupChild(Process, self);
    if (self) return GetCurrentProcessId();
    return child ? static_cast<DWORD>(child->pid) : 0;
}

void WINAPI ExitProcess(UINT uExitCode) {
    std::fflush(nullptr);
    std::_Exit(static_cast<int>(uExitCode));
}

void WINAPI GetStartupInfoW(LPSTARTUPINFOW lpStartupInfo) {
    if (!lpStartupInfo) return;
    std::memset(lpStartupInfo, 0, sizeof *lpStartupInfo);
    lpStartupInfo->cb = sizeof *lpStartupInfo;
    if (const char* show = std::getenv("KORV_SHOW_WINDOW"); show && *show) {
        lpStartupInfo->dwFlags = STARTF_USESHOWWINDOW;
        lpStartupInfo->wShowWindow = static_cast<WORD>(std::strtoul(show, nullptr, 10));
    }
}

BOOL WINAPI CreateProcessAsUserW(HANDLE hToken, LPCWSTR lpApplicationName, LPWSTR lpCommandLine,
                                 LPSECURITY_ATTRIBUTES lpProcessAttributes, LPSECURITY_ATTRIBUTES lpThreadAttributes,
                                 BOOL bInheritHandles, DWORD dwCreationFlags, LPVOID lpEnvironment,
                                 LPCWSTR lpCurrentDirectory, LPSTARTUPINFOW lpStartupInfo,
                                 LPPROCESS_INFORMATION lpProcessInformation) {
    std::u16string user;
    DWORD session = 0;
    plat::security::TokenOrigin origin;
    if (!plat::security::TokenIdentity(hToken, user, session, &origin)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // The process's own token starts a child as ourselves, as CreateProcessW
    // does; any other token must be one the broker issued to us, and the
    // broker checks that it is when it gives the child its identity.
    if (origin.ownProcess)
        return CreateProcessW(lpApplicationName, lpCommandLine, lpProcessAttributes, lpThreadAttributes,
                              bInheritHandles, dwCreationFlags, lpEnvironment, lpCurrentDirectory, lpStartupInfo,
                              lpProcessInformation);
    const std::vector<std::string> identity = {"KORV_USER=" + plat::machine::detail::Utf16ToUtf8(user),
                                               "KORV_SESSION=" + std::to_string(session)};
    const std::pair<std::u16string, DWORD> asUser{user, session};
    plat::process::t_identity = &identity;
    plat::process::t_asUser = &asUser;
    plat::process::t_token = origin.issued ? &origin.brokerId : nullptr;
    const BOOL ok = CreateProcessW(lpApplicationName, lpCommandLine, lpProcessAttributes, lpThreadAttributes,
                                   bInheritHandles, dwCreationFlags, lpEnvironment, lpCurrentDirectory,
                                   lpStartupInfo, lpProcessInformation);
    plat::process::t_identity = nullptr;
    plat::process::t_asUser = nullptr;
    plat::process::t_token = nullptr;
    return ok;
}

namespace plat::machine {

namespace {

bool NamesMachine(pid_t pid, const std::string& root) {
    std::string environ;
    if (!detail::ReadWholeFile("/proc/" + std::to_string(pid) + "/environ", environ)) return false;
    const std::string entry = "KORV_MACHINE=" + root;
    for (size_t at = 0; at < environ.size();) {
        size_t end = environ.find('\0', at);
        if (end == std::string::npos) end = environ.size();
        if (environ.compare(at, end - at, entry) == 0) return true;
        at = end + 1;
    }
    return false;
}

bool IsBroker(pid_t pid) {
    std::string comm;
    return detail::ReadWholeFile("/proc/" + std::to_string(pid) + "/comm", comm) && comm == "korv-broker\n";
}

}  // namespace

std::vector<DWORD> ProcessesOf(const std::string& root) {
    std::vector<DWORD> out;
    if (root.empty()) return out;
    DIR* proc = ::opendir("/proc");
    if (!proc) return out;
    const pid_t self = ::getpid();
    while (dirent* e = ::readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(e->d_name, &end, 10);
        if (pid <= 0 || *end || pid == self) continue;
        if (NamesMachine(pid_t(pid), root) && !IsBroker(pid_t(pid))) out.push_back(DWORD(pid));
    }
    ::closedir(proc);
    return out;
}

size_t EndProcesses(const std::string& root) {
    namespace p = plat::process;
    // Killed at once, as a power-off ends them; each followed through a
    // pidfd until it is gone.
    std::vector<pid_t> killed;
    for (DWORD pid : ProcessesOf(root)) {
        const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid_t(pid), 0));
        if (fd < 0) continue;
        if (::syscall(SYS_pidfd_send_signal, fd, SIGKILL, nullptr, 0) == 0) {
            killed.push_back(pid_t(pid));
            pollfd gone{fd, POLLIN, 0};
            while (::poll(&gone, 1, -1) < 0 && errno == EINTR) {
            }
        }
        ::close(fd);
    }
    // The processes this one started that were killed or have just ended:
    // we record their ends in the run folder, so we wait until that is done.
    std::vector<std::shared_ptr<p::ChildProcess>> started;
    {
        auto& c = p::children();
        std::lock_guard<std::mutex> guard(c.lock);
        for (auto& [pid, weak] : c.byPid) {
            auto child = weak.lock();
            if (!child) continue;
            const bool ours = std::find(killed.begin(), killed.end(), pid) != killed.end();
            std::string stat;
            detail::ReadWholeFile("/proc/" + std::to_string(pid) + "/stat", stat);
            const size_t at = stat.rfind(") ");
            const bool zombie = at != std::string::npos && at + 2 < stat.size() && stat[at + 2] == 'Z';
            if (ours || zombie) started.push_back(std::move(child));
        }
    }
    std::unique_lock<std::mutex> lock(WaitLock());
    WaitCondition().wait(lock, [&] {
        return std::all_of(started.begin(), started.end(), [](const auto& c) { return c->ended; });
    });
    return killed.size();
}

}  // namespace plat::machine

namespace plat::process {

BOOL CreateServiceProcess(const std::u16string& service, const std::u16string& account, LPWSTR commandLine,
                          DWORD flags, LPSTARTUPINFOW startup, LPPROCESS_INFORMATION info) {
    const std::vector<std::string> identity = {"KORV_USER=" + plat::machine::detail::Utf16ToUtf8(account),
                                               "KORV_SESSION=0"};
    t_identity = &identity;
    t_service = &service;
    const BOOL ok = CreateProcessW(nullptr, commandLine, nullptr, nullptr, FALSE, flags, nullptr, nullptr, startup, info);
    t_identity = nullptr;
    t_service = nullptr;
    return ok;
}

}  // namespace plat::process

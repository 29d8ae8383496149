// CreateProcessW and process handles with real programs of the machine: the
// peer program copied onto the machine's drive C: under Windows names.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "broker_fixture.h"
#include "plat/broker.h"
#include "plat/handles.h"
#include "plat/machine.h"
#include "windows.h"

namespace {

using namespace broker_test;
namespace fs = std::filesystem;

class ProcessTest : public BrokerTest {
protected:
    void SetUp() override {
        BrokerTest::SetUp();
        Install("WINDOWS/system32/PEER.EXE");
        Install("Program Files/Korv Test/PEER.EXE");
    }

    void Install(const std::string& relative) {
        fs::path target = fs::path(root_) / "drive_c" / relative;
        fs::create_directories(target.parent_path());
        fs::copy_file(KORV_BROKER_PEER, target, fs::copy_options::overwrite_existing);
    }

    std::string Linux(const std::string& relative) { return (fs::path(root_) / "drive_c" / relative).string(); }

    // Starts a command line; the process handle (thread handle closed), or
    // null with the error in `error`.
    HANDLE Run(std::u16string line, DWORD flags = 0, const WCHAR* app = nullptr, const WCHAR* dir = nullptr,
               DWORD* error = nullptr, DWORD* pid = nullptr, LPVOID env = nullptr) {
        STARTUPINFOW si{};
        si.cb = sizeof si;
        si.dwFlags = STARTF_USESHOWWINDOW;
        si.wShowWindow = SW_SHOWNORMAL;
        PROCESS_INFORMATION pi{};
        SetLastError(0);
        if (!CreateProcessW(app, line.empty() ? nullptr : line.data(), nullptr, nullptr, FALSE, flags, env, dir, &si,
                            &pi)) {
            if (error) *error = GetLastError();
            return nullptr;
        }
        EXPECT_EQ(pi.dwThreadId, pi.dwProcessId);
        if (pid) *pid = pi.dwProcessId;
        CloseHandle(pi.hThread);
        return pi.hProcess;
    }

    // Waits for the end and answers the exit code.
    DWORD Finish(HANDLE h) {
        EXPECT_EQ(WaitForSingleObject(h, 20000), WAIT_OBJECT_0);
        DWORD code = 12345;
        EXPECT_TRUE(GetExitCodeProcess(h, &code));
        EXPECT_TRUE(CloseHandle(h));
        return code;
    }

    // The report a peer wrote: key -> values in order.
    std::multimap<std::string, std::string> Report(const std::string& relative) {
        std::ifstream in(Linux(relative));
        std::multimap<std::string, std::string> out;
        std::string line;
        while (std::getline(in, line)) {
            size_t eq = line.find('=');
            if (eq != std::string::npos) out.emplace(line.substr(0, eq), line.substr(eq + 1));
        }
        return out;
    }
    static std::vector<std::string> All(const std::multimap<std::string, std::string>& r, const std::string& key) {
        std::vector<std::string> v;
        auto [a, b] = r.equal_range(key);
        for (auto it = a; it != b; ++it) v.push_back(it->second);
        return v;
    }
    static std::string One(const std::multimap<std::string, std::string>& r, const std::string& key) {
        auto v = All(r, key);
        return v.size() == 1 ? v[0] : "<" + std::to_string(v.size()) + " values>";
    }
};

TEST_F(ProcessTest, TheCommandLineReachesTheChildAsDataWithTheMachineAndSession) {
    // Quotes, backslashes, shell syntax and non-ASCII text arrive unchanged;
    // no shell ever sees them.
    std::u16string line =
        u"\"C:\\Program Files\\Korv Test\\PEER.EXE\" report C:\\out.txt 7 \"a b\" q\\\"x $(touch${IFS}/tmp/x);echo Grüße";
    DWORD pid = 0;
    HANDLE h = Run(line, CREATE_NEW_PROCESS_GROUP | NORMAL_PRIORITY_CLASS, nullptr, nullptr, nullptr, &pid);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(GetProcessId(h), pid);
    DWORD session = 99;
    // The child may have ended already; the broker knows it while it runs.
    if (ProcessIdToSessionId(pid, &session)) {
        EXPECT_EQ(session, 0u);
    }
    EXPECT_EQ(Finish(h), 7u);

    auto r = Report("out.txt");
    EXPECT_EQ(One(r, "cmd"),
              "\"C:\\Program Files\\Korv Test\\PEER.EXE\" report C:\\out.txt 7 \"a b\" q\\\"x "
              "$(touch${IFS}/tmp/x);echo Grüße");
    EXPECT_EQ(All(r, "arg"), (std::vector<std::string>{"a b", "q\"x", "$(touch${IFS}/tmp/x);echo", "Grüße"}));
    EXPECT_EQ(One(r, "module"), "C:\\Program Files\\Korv Test\\PEER.EXE");
    EXPECT_EQ(One(r, "cwd"), "C:\\");
    EXPECT_EQ(One(r, "session"), "0");
    EXPECT_EQ(One(r, "user"), "Administrator");
    EXPECT_EQ(One(r, "show"), "1");
    EXPECT_EQ(One(r, "own-group"), "1");
}

TEST_F(ProcessTest, ProgramsAreFoundAsWindowsFindsThem) {
    struct Case {
        const char* what;
        const char16_t* app;
        std::u16string line;
        const char16_t* dir;
        const char* module;
        const char* cwd;
    };
    const Case cases[] = {
        {"unquoted path with blanks", nullptr, u"C:\\Program Files\\Korv Test\\PEER.EXE report C:\\out.txt 0",
         nullptr, "C:\\Program Files\\Korv Test\\PEER.EXE", "C:\\"},
        {"bare name, .exe added, system folder", nullptr, u"peer report C:\\out.txt 0", nullptr,
         "C:\\WINDOWS\\system32\\peer.exe", "C:\\"},
        {"application name beside the line", u"C:\\Program Files\\Korv Test\\peer.exe",
         u"anything report C:\\out.txt 0", u"C:\\Program Files", "C:\\Program Files\\Korv Test\\peer.exe",
         "C:\\Program Files"},
        {"bare name in the current folder", nullptr, u"PEER.EXE report C:\\out.txt 0", u"C:\\WINDOWS",
         "C:\\WINDOWS\\system32\\PEER.EXE", "C:\\WINDOWS"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(Linux("out.txt"));
        HANDLE h = Run(c.line, 0, reinterpret_cast<const WCHAR*>(c.app), reinterpret_cast<const WCHAR*>(c.dir));
        ASSERT_NE(h, nullptr) << GetLastError();
        EXPECT_EQ(Finish(h), 0u);
        auto r = Report("out.txt");
        EXPECT_EQ(One(r, "module"), c.module);
        EXPECT_EQ(One(r, "cwd"), c.cwd);
        EXPECT_EQ(One(r, "show"), "1");
        EXPECT_EQ(One(r, "own-group"), "0");
    }
}

TEST_F(ProcessTest, StartsThatCannotHappenFailWithTheWindowsError) {
    std::ofstream(Linux("WINDOWS/system32/TEXT.EXE")) << "not a program\n";
    fs::create_directories(Linux("WINDOWS/system32/FOLDER.EXE"));
    struct Case {
        const char* what;
        std::u16string line;
        DWORD flags;
        const char16_t* dir;
        DWORD error;
    };
    const Case cases[] = {
        {"missing file", u"C:\\WINDOWS\\system32\\NONE.EXE x", 0, nullptr, ERROR_FILE_NOT_FOUND},
        {"missing bare name", u"NONE x", 0, nullptr, ERROR_FILE_NOT_FOUND},
        {"missing folder", u"C:\\Nowhere\\PEER.EXE", 0, nullptr, ERROR_PATH_NOT_FOUND},
        {"not a program", u"C:\\WINDOWS\\system32\\TEXT.EXE", 0, nullptr, ERROR_BAD_EXE_FORMAT},
        {"a folder", u"C:\\WINDOWS\\system32\\FOLDER.EXE", 0, nullptr, ERROR_ACCESS_DENIED},
        {"escaping the machine", u"C:\\..\\..\\..\\..\\bin\\true", 0, nullptr, ERROR_FILE_NOT_FOUND},
        {"Linux path", u"/bin/true", 0, nullptr, ERROR_FILE_NOT_FOUND},
        {"missing current folder", u"PEER.EXE linger -", 0, u"C:\\Nowhere", ERROR_DIRECTORY},
        {"suspended start", u"PEER.EXE linger -", CREATE_SUSPENDED, nullptr, ERROR_INVALID_PARAMETER},
        {"debugging", u"PEER.EXE linger -", DEBUG_PROCESS, nullptr, ERROR_INVALID_PARAMETER},
        {"no line", u"", 0, nullptr, ERROR_INVALID_PARAMETER},
    };
    size_t handles = plat::OpenHandleCount();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DWORD error = 0;
        HANDLE h = Run(c.line, c.flags, nullptr, reinterpret_cast<const WCHAR*>(c.dir), &error);
        EXPECT_EQ(h, nullptr);
        if (h) TerminateProcess(h, 0), CloseHandle(h);
        if (c.error == ERROR_FILE_NOT_FOUND) {
            EXPECT_TRUE(error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) << error;
        } else {
            EXPECT_EQ(error, c.error);
        }
    }
    EXPECT_EQ(plat::OpenHandleCount(), handles);
    STARTUPINFOW si{};
    PROCESS_INFORMATION pi{};
    std::u16string line = u"PEER.EXE linger -";
    EXPECT_FALSE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr, &pi));
    EXPECT_FALSE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, nullptr));
}

TEST_F(ProcessTest, ProcessHandlesWaitAndTerminate) {
    DWORD pid = 0;
    HANDLE h = Run(u"PEER.EXE linger -", 0, nullptr, nullptr, nullptr, &pid);
    ASSERT_NE(h, nullptr);
    HANDLE local = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE both[] = {local, h};
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_TIMEOUT);
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeProcess(h, &code));
    EXPECT_EQ(code, static_cast<DWORD>(STILL_ACTIVE));

    // The machine knows it while it runs.
    DWORD session = 99;
    EXPECT_TRUE(ProcessIdToSessionId(pid, &session));
    EXPECT_EQ(session, 0u);

    ASSERT_TRUE(TerminateProcess(h, 0xC0DE0042u));
    // A second call finds it still ending (accepted) or already ended
    // (refused), as the kill is quick or not; either way the first code stands.
    if (!TerminateProcess(h, 5)) {
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    }
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 20000), WAIT_OBJECT_0 + 1);
    ASSERT_TRUE(GetExitCodeProcess(h, &code));
    EXPECT_EQ(code, 0xC0DE0042u);
    EXPECT_FALSE(TerminateProcess(h, 1));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    // Gone from the machine once the broker has seen it go.
    WaitUntil([&] { return !ProcessIdToSessionId(pid, &session); });
    CloseHandle(h);
    CloseHandle(local);

    // A process killed from outside ends its handle's wait too.
    h = Run(u"PEER.EXE linger -", 0, nullptr, nullptr, nullptr, &pid);
    ASSERT_NE(h, nullptr);
    ::kill(static_cast<pid_t>(pid), SIGSEGV);
    EXPECT_EQ(Finish(h), 0xC0000005u);

    EXPECT_FALSE(GetExitCodeProcess(local, &code));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    ASSERT_TRUE(GetExitCodeProcess(GetCurrentProcess(), &code));
    EXPECT_EQ(code, static_cast<DWORD>(STILL_ACTIVE));
    EXPECT_EQ(GetProcessId(GetCurrentProcess()), GetCurrentProcessId());
}

TEST_F(ProcessTest, OpenProcessFollowsAnyProcessOfTheMachineToItsEnd) {
    // A child of this process: the same process object, by its id.
    DWORD pid = 0;
    HANDLE child = Run(u"PEER.EXE report C:\\out.txt 7", 0, nullptr, nullptr, nullptr, &pid);
    ASSERT_NE(child, nullptr);
    HANDLE again = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION, FALSE, pid);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(GetProcessId(again), pid);
    EXPECT_EQ(WaitForSingleObject(again, 20000), WAIT_OBJECT_0);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeProcess(again, &code));
    EXPECT_EQ(code, 7u);
    CloseHandle(again);
    EXPECT_EQ(Finish(child), 7u);

    // Processes another process started: waits end with them, and the exit
    // code is the one their starter sees, also when this process ends one.
    HANDLE go = CreateEventW(nullptr, TRUE, FALSE, u"Global\\KorvGo");
    ASSERT_NE(go, nullptr);
    struct Case {
        bool terminate;
        DWORD code;
    };
    for (const Case c : {Case{false, 0}, Case{true, 9}}) {
        // The event is manual-reset: set by the case before, it would let
        // this child end before it is looked at.
        ASSERT_TRUE(ResetEvent(go));
        Peer starter = Peer::Start({"spawn-wait", "PEER.EXE wait-event Global\\KorvGo"});
        // The child's own words ("waiting", "wait ...") share the output.
        auto next = [&] {
            std::string l = starter.Line();
            while (l.rfind("wait", 0) == 0) l = starter.Line();
            return l;
        };
        std::string line = next();
        ASSERT_EQ(line.rfind("child ", 0), 0u) << line;
        DWORD other = static_cast<DWORD>(std::stoul(line.substr(6)));
        HANDLE h = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION | PROCESS_TERMINATE, FALSE, other);
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(GetProcessId(h), other);
        EXPECT_EQ(WaitForSingleObject(h, 0), static_cast<DWORD>(WAIT_TIMEOUT));
        EXPECT_TRUE(GetExitCodeProcess(h, &code));
        EXPECT_EQ(code, static_cast<DWORD>(STILL_ACTIVE));
        if (c.terminate) {
            EXPECT_TRUE(TerminateProcess(h, c.code));
        } else {
            EXPECT_TRUE(SetEvent(go));
        }
        EXPECT_EQ(WaitForSingleObject(h, 20000), WAIT_OBJECT_0);
        EXPECT_TRUE(GetExitCodeProcess(h, &code));
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(next(), "child exit " + std::to_string(c.code));
        EXPECT_EQ(starter.Exit(), 0);
        CloseHandle(h);
    }
    CloseHandle(go);

    // This process itself; processes outside the machine are not reachable.
    HANDLE self = OpenProcess(SYNCHRONIZE, FALSE, GetCurrentProcessId());
    ASSERT_NE(self, nullptr);
    EXPECT_TRUE(GetExitCodeProcess(self, &code));
    EXPECT_EQ(code, static_cast<DWORD>(STILL_ACTIVE));
    EXPECT_EQ(WaitForSingleObject(self, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    CloseHandle(self);
    for (DWORD outside : {DWORD(1), DWORD(0), DWORD(0x7FFFFFF0)}) {
        SetLastError(0);
        EXPECT_EQ(OpenProcess(SYNCHRONIZE, FALSE, outside), nullptr);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    }
}

TEST_F(ProcessTest, EndProcessesLeavesNothingOfTheMachineRunning) {
    // Processes that would run on: a child of ours, and another process of
    // the machine with the one it started.
    DWORD lingering = 0;
    HANDLE h = Run(u"PEER.EXE linger -", 0, nullptr, nullptr, nullptr, &lingering);
    ASSERT_NE(h, nullptr);
    HANDLE never = CreateEventW(nullptr, TRUE, FALSE, u"Global\\KorvNever");
    Peer starter = Peer::Start({"spawn-wait", "PEER.EXE wait-event Global\\KorvNever"});
    std::string line = starter.Line();
    while (line.rfind("wait", 0) == 0) line = starter.Line();
    ASSERT_EQ(line.rfind("child ", 0), 0u) << line;
    const DWORD grandchild = static_cast<DWORD>(std::stoul(line.substr(6)));
    const std::vector<DWORD> running = plat::machine::ProcessesOf(root_);
    for (DWORD pid : {lingering, grandchild, DWORD(starter.pid)})
        EXPECT_NE(std::find(running.begin(), running.end(), pid), running.end()) << pid;
    const DWORD broker = plat::broker::BrokerProcessId();
    EXPECT_EQ(std::find(running.begin(), running.end(), broker), running.end());
    EXPECT_EQ(std::find(running.begin(), running.end(), GetCurrentProcessId()), running.end());

    EXPECT_EQ(plat::machine::EndProcesses(root_), 3u);
    // Our child's end is known, and recorded for the machine, on return.
    EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_OBJECT_0);
    CloseHandle(h);
    EXPECT_TRUE(std::filesystem::exists(root_ + "/run/exits/" + std::to_string(lingering)));
    for (DWORD pid : {grandchild, DWORD(starter.pid)}) {
        std::string state;
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::getline(stat, state);
        // Gone, or a zombie its starter has yet to reap.
        EXPECT_TRUE(state.empty() || state.find(") Z ") != std::string::npos) << state;
    }
    starter.Exit();
    EXPECT_TRUE(plat::machine::ProcessesOf(root_).empty());
    EXPECT_EQ(plat::machine::EndProcesses(root_), 0u);
    // The broker is left to end by itself.
    EXPECT_EQ(::kill(pid_t(broker), 0), 0);
    CloseHandle(never);
}

TEST_F(ProcessTest, ChildrenKeepUserAndSessionWhateverTheirEnvironmentSays) {
    // A peer in session 2 as "User" starts a child; the child is in session 2
    // as "User" although the block it was given names others.
    Peer parent = Peer::Start({"spawn", "PEER.EXE linger -", "end"}, {"KORV_SESSION=2", "KORV_USER=User"});
    EXPECT_EQ(parent.Line(), "child session 2");
    EXPECT_EQ(parent.Line(), "child exit 3");
    EXPECT_EQ(parent.Exit(), 0);
    // (A standard user writes its report where users may write.)
    parent = Peer::Start({"spawn", "PEER.EXE report C:\\WINDOWS\\Temp\\out.txt 3"},
                         {"KORV_SESSION=2", "KORV_USER=User"});
    parent.Line();  // the child may be gone before its session is asked
    EXPECT_EQ(parent.Line(), "child exit 3");
    EXPECT_EQ(parent.Exit(), 0);
    auto r = Report("WINDOWS/Temp/out.txt");
    EXPECT_EQ(One(r, "session"), "2");
    EXPECT_EQ(One(r, "user"), "User");
    EXPECT_EQ(One(r, "show"), "-");

    std::u16string block = u"PEER_EXTRA=given";
    block.push_back(u'\0');
    block += u"KORV_SESSION=5";
    block.push_back(u'\0');
    block += u"KORV_USER=Nobody";
    block.push_back(u'\0');
    block.push_back(u'\0');
    HANDLE h = Run(u"PEER.EXE report C:\\env.txt 0", CREATE_UNICODE_ENVIRONMENT, nullptr, nullptr, nullptr, nullptr,
                   block.data());
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(Finish(h), 0u);
    r = Report("env.txt");
    EXPECT_EQ(One(r, "extra"), "given");
    EXPECT_EQ(One(r, "session"), "0");
    EXPECT_EQ(One(r, "user"), "Administrator");
}

}  // namespace

// Ending Windows, logons and starting programs as a logged-on user, with
// real programs of the machine (the peer copied onto drive C:), and the
// whole road of an installation across a restart.
#include "plat/logon.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "broker_fixture.h"
#include "plat/broker.h"
#include "plat/handles.h"
#include "plat/machine.h"
#include "plat/registry.h"
#include "plat/sessions.h"
#include "plat/shell.h"
#include "windows.h"

namespace {

using namespace broker_test;
namespace fs = std::filesystem;

// Tests act in this process under the account RunAs last chose, while the programs they start are
// copies of the peer that write what they saw to a file for Report to read. Helpers returning void
// may use ASSERT macros, but a failure there ends only the helper, not the test that called it.
class LogonTest : public BrokerTest {
  protected:
    // A failed hardware preparation ends SetUp before the peer is copied, and gtest then skips the
    // test body, so tests may count on both.
    void SetUp() override {
        BrokerTest::SetUp();
        ASSERT_EQ(plat::machine::PrepareHardware(), DWORD(ERROR_SUCCESS));
        Install("WINDOWS/system32/PEER.EXE");
    }
    void TearDown() override {
        ::unsetenv("KORV_USER");
        // The variable is removed first and the reload follows, in the same order as in RunAs, so
        // that the account a test chose does not outlast it.
        plat::machine::Reload();
        BrokerTest::TearDown();
    }
    // Takes a path below drive_c with forward slashes, makes missing folders and replaces a file
    // already there. The contents are the peer's whatever the target is called, so OTHER.EXE or
    // ZUDLPTN.SYS are the same bytes as PEER.EXE.
    void Install(const std::string& relative) {
        fs::path target = fs::path(root_) / "drive_c" / relative;
        fs::create_directories(target.parent_path());
        fs::copy_file(KORV_BROKER_PEER, target, fs::copy_options::overwrite_existing);
    }
    // Changes the account of the test process itself, and it stays changed until the next RunAs or
    // TearDown. HKEY_CURRENT_USER and the privileges switched on follow the account, so the order
    // of RunAs and the calls around it matters.
    void RunAs(const char* user) {
        ::setenv("KORV_USER", user, 1);
        plat::machine::Reload();
    }
    // key=value lines a peer's "report" wrote into C:\WINDOWS\Temp, where
    // every user of the machine may write.
    std::map<std::string, std::string> Report(const std::string& name) {
        // The file is read once without waiting, so call this after the writer has finished. A
        // missing file gives an empty map, and looking up a key in it then yields an empty string,
        // which fails the comparison instead of crashing.
        std::ifstream in((fs::path(root_) / "drive_c" / "WINDOWS" / "Temp" / name).string());
        std::map<std::string, std::string> out;
        std::string line;
        while (std::getline(in, line)) {
            // The first equals sign splits the line, so "a=b=c" becomes key "a" with value "b=c".
            // Lines without one are skipped, and emplace keeps the first value when a key comes
            // twice.
            size_t eq = line.find('=');
            if (eq != std::string::npos) out.emplace(line.substr(0, eq), line.substr(eq + 1));
        }
        return out;
    }
    // Makes the key if it is missing and writes a string value. With HKEY_CURRENT_USER it writes
    // for the account in force at the call, so RunAs has to come first.
    static void SetValue(HKEY root, const char16_t* path, const char16_t* name,
                         const std::u16string& data) {
        HKEY key = nullptr;
        ASSERT_EQ(
            RegCreateKeyExW(root, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
        // The registry counts bytes and a REG_SZ includes its terminating null: a string of 4
        // characters is stored as (4 + 1) * 2 = 10 bytes.
        ASSERT_EQ(RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                                 DWORD((data.size() + 1) * 2)),
                  ERROR_SUCCESS);
        RegCloseKey(key);
    }
    // Passing no type, data or size buffer asks only whether the value is there. A key that cannot
    // be opened also counts as not having it.
    static bool HasValue(HKEY root, const char16_t* path, const char16_t* name) {
        HKEY key = nullptr;
        if (RegOpenKeyExW(root, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
        const bool has =
            RegQueryValueExW(key, name, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
        RegCloseKey(key);
        return has;
    }
    // Looks under HKEY_LOCAL_MACHINE only, and takes any failure to open the key as its absence.
    static bool KeyExists(const char16_t* path) {
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key) != ERROR_SUCCESS)
            return false;
        RegCloseKey(key);
        return true;
    }
    // The folder must exist already, since an ofstream makes no directories. The name gets ".lnk"
    // appended, and Logon reports it in that form: "Common" comes back as "Common.lnk".
    void WriteShortcut(const std::string& folder, const std::string& name,
                       const std::u16string& target, const std::u16string& arguments) {
        plat::shell::Link link;
        link.target = target;
        link.arguments = arguments;
        link.workingDirectory = u"C:\\WINDOWS";
        const auto bytes = plat::shell::EncodeLink(link);
        std::ofstream out((fs::path(root_) / "drive_c" / folder / (name + ".lnk")).string(),
                          std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
    }
    // Besides waiting up to 20 seconds for each program, this makes the reports complete before
    // they are read. Closed handles are set to null, so calling it again on the same list is
    // harmless, and entries without a process are passed over.
    static void WaitAll(std::vector<plat::machine::LogonStart>& started) {
        for (auto& s : started) {
            if (!s.process) continue;
            EXPECT_EQ(WaitForSingleObject(s.process, 20000), WAIT_OBJECT_0) << s.source;
            CloseHandle(s.process);
            s.process = nullptr;
        }
    }
    static bool SetShutdownPrivilege(bool on) {
        HANDLE token = nullptr;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token))
            return false;
        TOKEN_PRIVILEGES p{};
        p.PrivilegeCount = 1;
        LookupPrivilegeValueW(nullptr, SE_SHUTDOWN_NAME, &p.Privileges[0].Luid);
        // Zero attributes switch the privilege off but leave it in the token, so a later call can
        // switch it on again.
        p.Privileges[0].Attributes = on ? SE_PRIVILEGE_ENABLED : 0;
        AdjustTokenPrivileges(token, FALSE, &p, 0, nullptr, nullptr);
        // AdjustTokenPrivileges returns success even when the token does not hold the privilege
        // and tells so only through the last error. It has to be read here, before CloseHandle can
        // change it.
        const bool ok = GetLastError() == ERROR_SUCCESS;
        CloseHandle(token);
        return ok;
    }
};

// The same path serves under both HKEY_LOCAL_MACHINE and HKEY_CURRENT_USER; the root given beside
// it decides whether a value is for every user or for one.
constexpr const char16_t* kRun = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const char16_t* kRunOnce = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnce";

TEST_F(LogonTest, ExitWindowsNeedsTheShutdownPrivilegeSwitchedOn) {
    EXPECT_FALSE(plat::machine::PendingExit());
    // Logging off needs no privilege, while restarting and shutting down do. The unknown flag is
    // tried with the privilege on, so that its refusal can come only from the flag.
    const struct {
        UINT flags;
        bool privilege;
        DWORD error;  // 0: recorded
    } cases[] = {
        {EWX_REBOOT, false, ERROR_PRIVILEGE_NOT_HELD},
        {EWX_SHUTDOWN | EWX_FORCE, false, ERROR_PRIVILEGE_NOT_HELD},
        {EWX_LOGOFF, false, 0},
        {0x1000, true, ERROR_INVALID_PARAMETER},
        {EWX_REBOOT, true, 0},
    };
    for (const auto& c : cases) {
        // Without this, a request recorded by an earlier case would still be pending and a refused
        // call would look as if it had been recorded.
        plat::machine::ClearPendingExit();
        ASSERT_TRUE(SetShutdownPrivilege(c.privilege));
        // A value no case expects, so a refused call must set the last error itself to pass.
        SetLastError(0xDEAD);
        EXPECT_EQ(ExitWindowsEx(c.flags, 0x40000) != FALSE, c.error == 0) << c.flags;
        const auto request = plat::machine::PendingExit();
        if (c.error) {
            EXPECT_EQ(GetLastError(), c.error) << c.flags;
            EXPECT_FALSE(request) << c.flags;
        } else {
            ASSERT_TRUE(request) << c.flags;
            EXPECT_EQ(request->flags, c.flags);
            EXPECT_EQ(request->reason, 0x40000u);
            // No RunAs has happened yet in this test, so the request carries the account the
            // fixture starts with.
            EXPECT_EQ(request->user, u"Administrator");
        }
    }
    // A standard user holds the privilege too, but must switch it on.
    RunAs("User");
    // The last case left a recorded restart, which is cleared here. It also left the privilege
    // switched on, yet the next call is refused: the switch does not carry over to the new
    // account.
    plat::machine::ClearPendingExit();
    EXPECT_FALSE(ExitWindowsEx(EWX_REBOOT, 0));
    ASSERT_TRUE(SetShutdownPrivilege(true));
    EXPECT_TRUE(ExitWindowsEx(EWX_REBOOT, 0));
    ASSERT_EQ(plat::machine::Restart(), DWORD(ERROR_SUCCESS));
    EXPECT_FALSE(plat::machine::PendingExit());  // carried out
}

TEST_F(LogonTest, OnlyTheSystemAccountGetsAUsersTokenAndStartsAsThatUser) {
    HANDLE token = nullptr;
    // Nobody has logged on yet, so the console is session 0; the logon below moves it to session
    // 1.
    EXPECT_EQ(WTSGetActiveConsoleSessionId(), 0u);
    EXPECT_FALSE(WTSQueryUserToken(0, &token));  // an administrator is not the system
    EXPECT_EQ(GetLastError(), DWORD(ERROR_PRIVILEGE_NOT_HELD));
    RunAs("SYSTEM");
    EXPECT_FALSE(WTSQueryUserToken(1, &token));  // nobody logged on there
    EXPECT_EQ(GetLastError(), DWORD(ERROR_NO_TOKEN));

    // The name is given in lower case on purpose of no consequence: the report further down still
    // names the account "User".
    auto started = plat::machine::Logon(u"user", 1);  // nothing to start yet
    EXPECT_TRUE(started.empty());
    EXPECT_EQ(WTSGetActiveConsoleSessionId(), 1u);
    ASSERT_TRUE(WTSQueryUserToken(WTSGetActiveConsoleSessionId(), &token));
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    // CreateProcessAsUserW takes a writable command line, which is why this is a string whose
    // data() is passed and not a literal.
    std::u16string line = u"PEER.EXE report C:\\WINDOWS\\Temp\\as-user.txt 0";
    ASSERT_TRUE(CreateProcessAsUserW(token, nullptr, line.data(), nullptr, nullptr, FALSE, 0,
                                     nullptr, nullptr, &si, &pi));
    // The peer has to end before its report is read, as Report does not wait.
    EXPECT_EQ(WaitForSingleObject(pi.hProcess, 20000), WAIT_OBJECT_0);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    CloseHandle(token);
    auto r = Report("as-user.txt");
    EXPECT_EQ(r["user"], "User");
    EXPECT_EQ(r["session"], "1");
    // Anything but a token is refused.
    EXPECT_FALSE(CreateProcessAsUserW(GetCurrentProcess(), nullptr, line.data(), nullptr, nullptr,
                                      FALSE, 0, nullptr, nullptr, &si, &pi));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
}

// A service started on demand is the account it is configured with, in
// session 0, whoever asked for the start; an account the machine does not
// have starts nothing.
TEST_F(LogonTest, ServiceStartedOnDemandIsItsConfiguredAccount) {
    const struct {
        const char* starter;
        const char16_t* account;  // null: no ObjectName
        DWORD error;
        const char* user;  // as the broker gives it
    } cases[] = {
        {"User", nullptr, ERROR_SUCCESS, "SYSTEM"},
        {"User", u"LocalSystem", ERROR_SUCCESS, "SYSTEM"},
        {"Administrator", u".\\User", ERROR_SUCCESS, "User"},
        {"User", u".\\Administrator", ERROR_SUCCESS, "Administrator"},
        {"Administrator", u".\\Nobody", ERROR_SERVICE_LOGON_FAILED, nullptr},
        {"Administrator", u"ELSEWHERE\\User", ERROR_SERVICE_LOGON_FAILED, nullptr},
    };
    int n = 0;
    for (const auto& c : cases) {
        // Each case gets a service, stop event and report of its own, such as PeerSvc1 and
        // svc1.txt for the first, so nothing left by one case can satisfy the next.
        const std::string name = "PeerSvc" + std::to_string(++n);
        SCOPED_TRACE(name + " started by " + c.starter);
        const std::u16string service(name.begin(), name.end());
        const std::u16string key = u"System\\CurrentControlSet\\Services\\" + service;
        const std::string report = "svc" + std::to_string(n) + ".txt";
        // The case before may have left a standard user in force, and the service is set up as the
        // administrator. The starter's account is taken only after the configuration is complete.
        RunAs("Administrator");
        // For the first case the command becomes "C:\WINDOWS\system32\PEER.EXE service PeerSvc1
        // C:\WINDOWS\Temp\svc1.txt".
        SetValue(HKEY_LOCAL_MACHINE, key.c_str(), u"ImagePath",
                 u"C:\\WINDOWS\\system32\\PEER.EXE service " + service + u" C:\\WINDOWS\\Temp\\" +
                     std::u16string(report.begin(), report.end()));
        if (c.account) SetValue(HKEY_LOCAL_MACHINE, key.c_str(), u"ObjectName", c.account);
        // The key is opened again because SetValue writes strings only, while Type and Start are
        // numbers.
        HKEY k = nullptr;
        ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_ALL_ACCESS, &k), ERROR_SUCCESS);
        const DWORD type = SERVICE_WIN32_OWN_PROCESS, start = SERVICE_DEMAND_START;
        RegSetValueExW(k, u"Type", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&type), sizeof type);
        RegSetValueExW(k, u"Start", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&start), sizeof start);
        RegCloseKey(k);

        RunAs(c.starter);
        // Made before the service starts, so that the event exists throughout the service's run.
        // It is manual-reset and begins unset; the Global prefix makes the name the same for
        // session 0 and for the starter's session.
        HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, (u"Global\\PeerServiceStop." + service).c_str());
        EXPECT_EQ(plat::machine::StartServiceProcess(service), c.error);
        SetEvent(stop);
        CloseHandle(stop);
        // These cases started nothing, so there is no report to read.
        if (!c.user) continue;
        auto r = Report(report);
        EXPECT_EQ(r["user"], c.user);
        EXPECT_EQ(r["session"], "0");
    }
}

// A process that greets the broker without a ticket it can redeem is a
// guest, whatever it names: one started from outside the machine's own
// process calls that claims to be the administrator (with or without a
// made-up ticket) gets no identity, no token and no launch ticket.
TEST_F(LogonTest, AGreetingWithoutATicketIsAGuestWhateverItClaims) {
    // Each row is the account claimed and, in the last one, a ticket the broker never issued. All
    // three must give the same answer.
    const char* claims[][2] = {{"Administrator", nullptr}, {"SYSTEM", nullptr},
                               {"Administrator", "00112233445566778899aabbccddeeff"}};
    for (const auto& claim : claims) {
        SCOPED_TRACE(claim[0]);
        std::vector<std::string> args = {"intrude", root_, claim[0]};
        // With no ticket in the row the argument is left out altogether, so the peer sees a
        // shorter command line and not an empty ticket.
        if (claim[1]) args.push_back(claim[1]);
        // Its environment at start names no machine and holds no ticket.
        broker_test::Peer p = broker_test::Peer::Start(args, {"KORV_MACHINE=", "KORV_LAUNCH_TICKET="});
        // The whole line is compared, so all three results must be right at once: "user=ANONYMOUS
        // LOGON issue=1314 launch=5".
        EXPECT_EQ(p.Line(), "user=ANONYMOUS LOGON issue=" + std::to_string(ERROR_PRIVILEGE_NOT_HELD) +
                                " launch=" + std::to_string(ERROR_ACCESS_DENIED));
        EXPECT_EQ(p.Exit(), 0);
    }
}

// A service's launch ticket is good for the service's program only: a
// standard user who asks for one cannot give the service's account to a
// program of their own, which is a guest.
TEST_F(LogonTest, ServiceTicketIsGoodForTheServicesProgramOnly) {
    // A second copy of the same program under another name. The two cases then differ only in the
    // program's path, so the different accounts cannot come from different contents.
    Install("WINDOWS/system32/OTHER.EXE");
    const std::u16string key = u"System\\CurrentControlSet\\Services\\PeerSvc";
    SetValue(HKEY_LOCAL_MACHINE, key.c_str(), u"ImagePath", u"C:\\WINDOWS\\system32\\PEER.EXE service PeerSvc x");
    HKEY k = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_ALL_ACCESS, &k), ERROR_SUCCESS);
    const DWORD type = SERVICE_WIN32_OWN_PROCESS;
    RegSetValueExW(k, u"Type", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&type), sizeof type);
    RegCloseKey(k);
    // Created already set, and manual-reset so that it stays set for both runs: the std::system
    // call below returns only when the program has ended.
    HANDLE stop = CreateEventW(nullptr, TRUE, TRUE, u"Global\\PeerServiceStop.PeerSvc");
    RunAs("User");
    const struct {
        const char* program;
        const char* user;
    } cases[] = {{"PEER.EXE", "SYSTEM"}, {"OTHER.EXE", "ANONYMOUS LOGON"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        std::array<uint8_t, 16> ticket{};
        DWORD error = 0;
        // A new ticket is asked for in each case, so the second program is not refused merely
        // because the first one used the ticket up.
        ASSERT_TRUE(plat::broker::LaunchTicketForService(u"PeerSvc", ticket, &error)) << error;
        const std::string report = std::string("ticket-") + c.program + ".txt";
        // The ticket's entry stands before the program, where the shell takes it as a variable for
        // this one command. The single quotes keep the backslashes of the Windows path as they
        // are.
        const std::string command = plat::broker::LaunchTicketEntry(ticket) + " '" + root_ +
                                    "/drive_c/WINDOWS/system32/" + c.program +
                                    "' service PeerSvc 'C:\\WINDOWS\\Temp\\" + report + "'";
        // Both programs must end normally: the one that gets no account still runs and writes its
        // report, only as a guest.
        ASSERT_EQ(std::system(command.c_str()), 0);
        auto r = Report(report);
        EXPECT_EQ(r["user"], c.user);
    }
    DWORD error = 0;
    std::array<uint8_t, 16> ticket{};
    // A ticket exists only for a configured service; an unknown name fails and says why through
    // the error.
    EXPECT_FALSE(plat::broker::LaunchTicketForService(u"NoSuchSvc", ticket, &error));
    EXPECT_EQ(error, DWORD(ERROR_SERVICE_DOES_NOT_EXIST));
    CloseHandle(stop);
}

// A program starts as another user only through a token the broker issued
// to the starting process: a token closed, forged, or another process's
// starts nothing; a process started with a user's token is that user at the
// broker and gets no token of anyone else.
TEST_F(LogonTest, OnlyATokenTheBrokerIssuedToTheCallerStartsAProgramAsItsUser) {
    // Tokens are given to the system account only, and a user's token needs that user logged on in
    // the session, so both steps come before any token is asked for.
    RunAs("SYSTEM");
    plat::machine::Logon(u"User", 1);
    // Two digits for each byte with leading zeros, so 0x0A gives "0a" and an id is always 32
    // characters. The buffer holds the two digits and the terminating null.
    auto hex = [](const std::array<uint8_t, 16>& id) {
        std::string out;
        char digits[3];
        for (uint8_t b : id) std::snprintf(digits, sizeof digits, "%02x", b), out += digits;
        return out;
    };
    // Ids as the broker sees them: one open, one closed, one it never issued.
    std::array<uint8_t, 16> open{}, closed{}, forged{}, ticket{};
    DWORD error = 0;
    ASSERT_TRUE(plat::broker::IssueToken(u"User", 1, open, &error)) << error;
    ASSERT_TRUE(plat::broker::IssueToken(u"User", 1, closed, &error)) << error;
    plat::broker::CloseToken(closed);
    // Changing one byte by a nonzero XOR guarantees an id that differs from the open one while
    // resembling it in the other fifteen bytes.
    forged = open;
    forged[0] ^= 0x5A;
    const struct {
        const char* name;
        const std::array<uint8_t, 16>* id;
        DWORD error;
    } ids[] = {{"open", &open, ERROR_SUCCESS}, {"closed", &closed, ERROR_INVALID_HANDLE},
               {"forged", &forged, ERROR_INVALID_HANDLE}};
    // The error is compared on success too, so LaunchTicketForToken has to write ERROR_SUCCESS and
    // not leave the value of the case before.
    for (const auto& c : ids) {
        EXPECT_EQ(plat::broker::LaunchTicketForToken(*c.id, ticket, &error), c.error == ERROR_SUCCESS) << c.name;
        EXPECT_EQ(error, c.error) << c.name;
    }

    HANDLE good = nullptr, stale = nullptr;
    ASSERT_TRUE(WTSQueryUserToken(1, &good));
    ASSERT_TRUE(WTSQueryUserToken(1, &stale));
    // The value is kept to be used after the close. Should the event created next receive the same
    // value, the outcome is unchanged, because an event is refused with the same error.
    const HANDLE staleValue = stale;
    CloseHandle(stale);
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    const struct {
        const char* name;
        HANDLE token;
        DWORD error;  // 0: started
    } cases[] = {
        {"the user's token", good, 0},
        {"a closed token", staleValue, ERROR_INVALID_HANDLE},
        {"an event", event, ERROR_INVALID_HANDLE},
        {"a made-up handle", reinterpret_cast<HANDLE>(uintptr_t(0x7FFF1234)), ERROR_INVALID_HANDLE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        STARTUPINFOW si{};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi{};
        // The child is handed the id of a token that is open, but was issued to this process. Its
        // "launch" result below shows that knowing the id is not enough.
        std::u16string line = u"PEER.EXE token-check C:\\WINDOWS\\Temp\\token-check.txt ";
        for (char ch : hex(open)) line += char16_t(ch);
        ::unlink((root_ + "/drive_c/token-check.txt").c_str());
        // Clears what earlier calls left, so that the error checked after a refusal comes from
        // this call.
        SetLastError(0);
        const BOOL ok = CreateProcessAsUserW(c.token, nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                             nullptr, &si, &pi);
        EXPECT_EQ(ok != FALSE, c.error == 0);
        // A refused start leaves no process to wait for, no handles to close and no report.
        if (!ok) {
            EXPECT_EQ(GetLastError(), c.error);
            continue;
        }
        EXPECT_EQ(WaitForSingleObject(pi.hProcess, 20000), WAIT_OBJECT_0);
        CloseHandle(pi.hProcess);
        CloseHandle(pi.hThread);
        auto r = Report("token-check.txt");
        EXPECT_EQ(r["user"], "User");
        EXPECT_EQ(r["session"], "1");
        EXPECT_EQ(r["issue"], std::to_string(ERROR_PRIVILEGE_NOT_HELD)) << "a standard user got a token";
        EXPECT_EQ(r["launch"], std::to_string(ERROR_INVALID_HANDLE)) << "another process's token was taken";
    }
    CloseHandle(event);
    CloseHandle(good);
    // This id came straight from IssueToken and has no handle around it, so CloseHandle cannot
    // release it as it does for the token above.
    plat::broker::CloseToken(open);
}

TEST_F(LogonTest, LogonRunsRunOnceRunAndStartupAsTheUser) {
    // Machine-wide values are written as the administrator and the HKEY_CURRENT_USER ones after
    // RunAs("User"), so that they land in the registry of the user who will log on.
    SetValue(HKEY_LOCAL_MACHINE, kRunOnce, u"Once", u"PEER.EXE report C:\\WINDOWS\\Temp\\hklm-once.txt 0");
    SetValue(HKEY_LOCAL_MACHINE, kRun, u"Always", u"PEER.EXE report C:\\WINDOWS\\Temp\\hklm-run.txt 0");
    RunAs("User");
    SetValue(HKEY_CURRENT_USER, kRun, u"Mine", u"PEER.EXE report C:\\WINDOWS\\Temp\\hkcu-run.txt 0");
    SetValue(HKEY_CURRENT_USER, kRunOnce, u"MineOnce", u"PEER.EXE report C:\\WINDOWS\\Temp\\hkcu-once.txt 0");
    // Names a program that does not exist, to show that a failed start is reported in the list and
    // does not keep the later entries from starting.
    SetValue(HKEY_CURRENT_USER, kRunOnce, u"Broken", u"C:\\nowhere\\missing.exe");
    // Logon is called from the administrator's account, so that the check after it can tell
    // whether the caller's own identity was restored.
    RunAs("Administrator");
    WriteShortcut("Documents and Settings/All Users/Start Menu/Programs/Startup", "Common",
                  u"C:\\WINDOWS\\system32\\PEER.EXE", u"report C:\\WINDOWS\\Temp\\common.txt 0");
    WriteShortcut("Documents and Settings/User/Start Menu/Programs/Startup", "Own",
                  u"C:\\WINDOWS\\system32\\PEER.EXE", u"report C:\\WINDOWS\\Temp\\own.txt 0");

    // Starts out as a value other than ERROR_SUCCESS, so the check passes only if Logon writes the
    // result.
    DWORD error = 1;
    auto started = plat::machine::Logon(u"User", 2, &error);
    EXPECT_EQ(error, DWORD(ERROR_SUCCESS));
    WaitAll(started);
    // The order of the rows is part of the test, as entries are compared by position: machine
    // RunOnce, machine Run, user Run, user RunOnce, then the common and the user's own Startup
    // folder.
    const struct {
        const char* source;
        const char* name;
        DWORD error;
        const char* report;
    } expected[] = {
        {"HKLM RunOnce", "Once", 0, "hklm-once.txt"},
        {"HKLM Run", "Always", 0, "hklm-run.txt"},
        {"HKCU Run", "Mine", 0, "hkcu-run.txt"},
        {"HKCU RunOnce", "MineOnce", 0, "hkcu-once.txt"},
        {"HKCU RunOnce", "Broken", ERROR_PATH_NOT_FOUND, nullptr},
        {"Common Startup", "Common.lnk", 0, "common.txt"},
        {"Startup", "Own.lnk", 0, "own.txt"},
    };
    // Fatal on purpose, since the loop indexes expected by the position in started and a longer
    // list would read past its end.
    ASSERT_EQ(started.size(), std::size(expected));
    for (size_t i = 0; i < started.size(); ++i) {
        EXPECT_EQ(started[i].source, expected[i].source);
        // Copying character by character narrows the name, which is exact here because the names
        // are plain ASCII.
        EXPECT_EQ(std::string(started[i].name.begin(), started[i].name.end()), expected[i].name);
        EXPECT_EQ(started[i].error, expected[i].error) << expected[i].name;
        if (!expected[i].report) continue;
        auto r = Report(expected[i].report);
        EXPECT_EQ(r["user"], "User") << expected[i].name;
        EXPECT_EQ(r["session"], "2") << expected[i].name;
    }
    // The process is itself again; RunOnce values are gone, Run values stay.
    EXPECT_EQ(plat::machine::CurrentUser(), u"Administrator");
    EXPECT_FALSE(HasValue(HKEY_LOCAL_MACHINE, kRunOnce, u"Once"));
    EXPECT_TRUE(HasValue(HKEY_LOCAL_MACHINE, kRun, u"Always"));
    // HKEY_CURRENT_USER belongs to the account in force, so the user's values can be checked only
    // as that user.
    RunAs("User");
    EXPECT_FALSE(HasValue(HKEY_CURRENT_USER, kRunOnce, u"MineOnce"));
    EXPECT_TRUE(HasValue(HKEY_CURRENT_USER, kRun, u"Mine"));
    RunAs("Administrator");
    // The next logon starts the Run values only.
    started = plat::machine::Logon(u"User", 2);
    WaitAll(started);
    // Seven entries less the three RunOnce ones leave Always, Mine and the two shortcuts. The
    // Broken value is not tried again although its program never started.
    ASSERT_EQ(started.size(), 4u);
    EXPECT_EQ(started[0].source, "HKLM Run");
    // An account the machine does not have starts nothing, not even the machine-wide entries,
    // which are still there.
    EXPECT_TRUE(plat::machine::Logon(u"Stranger", 3, &error).empty());
    EXPECT_EQ(error, DWORD(ERROR_NO_SUCH_USER));
}

// The road of an installation: the port driver service as the setup makes
// it, a file replaced at the restart, the logon clean-up under Run and a
// Startup shortcut; the restart that the setup asks for; the user's logon;
// then the uninstaller's stop and delete and one more restart.
TEST_F(LogonTest, InstallationAcrossRestartAndLogon) {
    // The Windows name of the folder that the Install call and the streams below reach through
    // drive_c.
    const std::u16string w32 = u"C:\\WINDOWS\\system32\\spool\\drivers\\w32x86\\3";
    Install("WINDOWS/system32/spool/drivers/w32x86/3/ZUDONN.EXE");  // stands in for the clean-up
                                                                    // program
    Install("WINDOWS/system32/drivers/ZUDLPTN.SYS");
    {
        SC_HANDLE scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CREATE_SERVICE);
        ASSERT_NE(scm, nullptr);
        // The dependencies are a list of null-separated names ended by an empty one; the literal's
        // own terminator supplies the last null. The plus sign marks "Parallel arbitrator" as a
        // load order group and not a service. Automatic start is what has to bring the driver back
        // after the restart.
        SC_HANDLE service =
            CreateServiceW(scm, u"Tervane", u"Tervane", SERVICE_ALL_ACCESS, SERVICE_KERNEL_DRIVER,
                           SERVICE_AUTO_START, SERVICE_ERROR_IGNORE,
                           u"C:\\WINDOWS\\system32\\Drivers\\ZUDLPTN.SYS", u"Extended base",
                           nullptr, u"Parport\0+Parallel arbitrator\0", nullptr, nullptr);
        ASSERT_NE(service, nullptr) << GetLastError();
        ASSERT_TRUE(StartServiceW(service, 0, nullptr)) << GetLastError();
        // Both handles are closed before the restart, and the service is opened anew afterwards to
        // see what the restart made of it.
        CloseServiceHandle(service);
        CloseServiceHandle(scm);
    }
    // A driver file in use is replaced at the restart.
    std::ofstream(
        (fs::path(root_) / "drive_c/WINDOWS/system32/spool/drivers/w32x86/3/ZUD1K.DLL").string())
        << "old";
    // Each stream is a temporary that is flushed and closed at the end of its statement, so both
    // files are complete before the move is asked for.
    std::ofstream(
        (fs::path(root_) / "drive_c/WINDOWS/system32/spool/drivers/w32x86/3/ZUD1K.NEW").string())
        << "new";
    // The move is only noted now and carried out by Restart. The replace flag is needed because
    // the target already exists with the content "old".
    ASSERT_TRUE(MoveFileExW((w32 + u"\\ZUD1K.NEW").c_str(), (w32 + u"\\ZUD1K.DLL").c_str(),
                            MOVEFILE_DELAY_UNTIL_REBOOT | MOVEFILE_REPLACE_EXISTING));
    SetValue(HKEY_LOCAL_MACHINE, kRun, u"ZUDON", w32 + u"\\ZUDONN.EXE report C:\\WINDOWS\\Temp\\zudon.txt 0");
    WriteShortcut("Documents and Settings/All Users/Start Menu/Programs/Startup", "Status",
                  u"C:\\WINDOWS\\system32\\PEER.EXE", u"report C:\\WINDOWS\\Temp\\startup.txt 0");

    // A restart is refused without this privilege, even to the administrator.
    ASSERT_TRUE(SetShutdownPrivilege(true));
    ASSERT_TRUE(ExitWindowsEx(EWX_REBOOT, 0));
    ASSERT_TRUE(plat::machine::PendingExit());
    std::vector<std::string> log;
    // Restart is a call within this process, which lives on, so the test can go straight to the
    // logon that follows.
    ASSERT_EQ(plat::machine::Restart(&log), DWORD(ERROR_SUCCESS));
    auto started = plat::machine::Logon(u"User", 0);
    // The reports of the Run value and the shortcut are read below, so their programs have to end
    // first.
    WaitAll(started);

    std::ifstream replaced(
        (fs::path(root_) / "drive_c/WINDOWS/system32/spool/drivers/w32x86/3/ZUD1K.DLL").string());
    std::string content;
    replaced >> content;
    EXPECT_EQ(content, "new");
    EXPECT_EQ(Report("zudon.txt")["user"], "User");
    EXPECT_EQ(Report("startup.txt")["user"], "User");
    SC_HANDLE scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CREATE_SERVICE);
    SC_HANDLE service = OpenServiceW(scm, u"Tervane", SERVICE_ALL_ACCESS);
    ASSERT_NE(service, nullptr);
    SERVICE_STATUS status{};
    ASSERT_TRUE(QueryServiceStatus(service, &status));
    // Nothing has called StartServiceW since the restart, so a running state means the automatic
    // start worked.
    EXPECT_EQ(status.dwCurrentState, DWORD(SERVICE_RUNNING));
    EXPECT_TRUE(KeyExists(u"HARDWARE\\DEVICEMAP\\PARALLEL PORTS"));
    EXPECT_TRUE(KeyExists(u"System\\CurrentControlSet\\Services\\Tervane\\Enum"));

    // The uninstaller: stop, delete; the key goes at the latest with the restart.
    EXPECT_TRUE(ControlService(service, SERVICE_CONTROL_STOP, &status));
    // The service may remain while handles to it are open, so both are closed before the restart
    // that must find it gone.
    EXPECT_TRUE(DeleteService(service));
    CloseServiceHandle(service);
    CloseServiceHandle(scm);
    ASSERT_EQ(plat::machine::Restart(&log), DWORD(ERROR_SUCCESS));
    EXPECT_FALSE(KeyExists(u"System\\CurrentControlSet\\Services\\Tervane"));
    // Only the deleted service disappears; Parport, which it depended on, has to stay.
    EXPECT_TRUE(KeyExists(u"System\\CurrentControlSet\\Services\\Parport"));
}

}  // namespace

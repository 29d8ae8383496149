// The korv-machine tool, run as its own process.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "plat/handles.h"
#include "plat/machine.h"
#include "plat/registry.h"
#include "plat/spooler.h"
#include "windows.h"

namespace {

// Drives the machine tool end to end: a test creates a machine in a fresh temporary directory,
// runs the tool as a child process and judges it by exit status, printed text and the files or
// registry values left behind. Where a test also acts as a process of that machine, it sets
// KORV_MACHINE and calls Reload before using the Windows calls, and disconnects from the registry
// before running the tool on the machine again. The fixture undoes the environment afterwards, so
// the tests don't affect each other.
struct Result {
    int status = -1;
    std::string out;
};

// Runs the tool with the arguments (no shell) and collects its output.
Result Tool(std::vector<std::string> args) {
    // execv does no PATH search, so the tool must be given as a path; it also serves as argv[0].
    args.insert(args.begin(), KORV_MACHINE_TOOL);
    int pipefd[2];
    if (::pipe(pipefd) != 0) return {};
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(pipefd[1], 1);
        ::close(pipefd[0]);
        ::close(pipefd[1]);
        // The pointers refer to the strings in the child's own copy of args, which stay put until
        // execv replaces the process. Only standard output was redirected, so error output doesn't
        // reach the result.
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::unsetenv("KORV_USER");
        ::execv(argv[0], argv.data());
        ::_exit(126);
    }
    ::close(pipefd[1]);
    Result r;
    char buf[4096];
    // read returns 0 only when every copy of the write end is closed, so a process that the tool
    // leaves running must not hold on to the standard output it inherited.
    ssize_t n;
    while ((n = ::read(pipefd[0], buf, sizeof buf)) > 0) r.out.append(buf, static_cast<size_t>(n));
    ::close(pipefd[0]);
    // The child is waited for after its output is drained; the other way round, a child that fills
    // the pipe would block forever.
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Death by a signal gives -1, which no normal exit can produce; 126 means the tool itself
    // could not be executed.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

class ToolTest : public ::testing::Test {
protected:
    void SetUp() override {
        char templ[] = "/tmp/korv-tool-XXXXXX";
        ASSERT_NE(::mkdtemp(templ), nullptr);
        // The root is a directory that doesn't exist yet, because create refuses one that does.
        // Siblings such as root_ + "2" also fall inside the temporary directory and go with it.
        root_ = std::string(templ) + "/m";
    }
    void TearDown() override {
        plat::registry::Disconnect();
        ::unsetenv("KORV_MACHINE");
        // Reload comes after the variable is removed, so the next test doesn't start on this
        // machine's settings.
        plat::machine::Reload();
        std::filesystem::remove_all(std::filesystem::path(root_).parent_path());
    }
    std::string root_;
};

TEST_F(ToolTest, CreateRunAndInspect) {
    Result r = Tool({"create", root_, "--version", "2000", "--codepage", "932", "--computer", "print-srv", "--user",
                     "Boss:admin", "--user", "Hanako"});
    ASSERT_EQ(r.status, 0) << r.out;
    plat::machine::Settings s;
    ASSERT_TRUE(plat::machine::LoadSettings(root_, s));
    // The name was given in lower case and is kept in capitals.
    EXPECT_EQ(s.computerName, u"PRINT-SRV");
    EXPECT_EQ(s.buildNumber, 2195u);
    EXPECT_EQ(s.codePage, 932u);
    ASSERT_EQ(s.users.size(), 2u);
    // The ":admin" suffix makes the administrator and is not needed for an ordinary user.
    EXPECT_TRUE(s.users[0].administrator);
    EXPECT_EQ(Tool({"create", root_}).status, 1);                      // already there
    EXPECT_EQ(Tool({"create", root_ + "2", "--version", "95"}).status, 2);  // usage

    // The program gets the machine, the user as the machine spells it, the
    // session and its Windows command line.
    r = Tool({"run", root_, "--user", "hanako", "--session", "3", "/usr/bin/printenv", "KORV_MACHINE", "KORV_USER",
              "KORV_SESSION", "KORV_COMMAND_LINE"});
    EXPECT_EQ(r.out, root_ + "\nHanako\n3\n/usr/bin/printenv KORV_MACHINE KORV_USER KORV_SESSION KORV_COMMAND_LINE\n");
    // Arguments are quoted only where needed: a b becomes "a b", and the quote inside q"x gets a
    // backslash.
    r = Tool({"run", root_, "/usr/bin/printenv", "KORV_COMMAND_LINE", "a b", "q\"x"});
    EXPECT_EQ(r.out, "/usr/bin/printenv KORV_COMMAND_LINE \"a b\" \"q\\\"x\"\n");
    EXPECT_EQ(Tool({"run", root_, "--user", "nobody", "/bin/true"}).status, 1);
    // 127 follows the shell's convention for a program that is not found, apart from the 1 for an
    // unknown user.
    EXPECT_EQ(Tool({"run", root_, "/no/such/program"}).status, 127);

    r = Tool({"inspect", root_, "files", "C:\\WINDOWS\\system32\\spool\\drivers"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("w32x86"), std::string::npos) << r.out;
    EXPECT_EQ(Tool({"inspect", root_, "files", "C:\\nowhere"}).status, 1);
}

TEST_F(ToolTest, RestartAppliesPendingMoves) {
    ASSERT_EQ(Tool({"create", root_}).status, 0);
    ::setenv("KORV_MACHINE", root_.c_str(), 1);
    plat::machine::Reload();
    HANDLE h = CreateFileW(u"C:\\WINDOWS\\Temp\\new.dll", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
    // The file stays where it is for now; the call only records the move, which restart carries
    // out.
    ASSERT_TRUE(MoveFileExW(u"C:\\WINDOWS\\Temp\\new.dll", u"C:\\WINDOWS\\system32\\ZUD1K.DLL",
                            MOVEFILE_DELAY_UNTIL_REBOOT | MOVEFILE_REPLACE_EXISTING));
    plat::registry::Disconnect();

    // The value holds pairs of source and target, and the "!" before the target stands for
    // replacing an existing file.
    Result r = Tool({"inspect", root_, "registry", "HKLM\\SYSTEM\\CurrentControlSet\\Control\\Session Manager"});
    EXPECT_NE(r.out.find("PendingFileRenameOperations = REG_MULTI_SZ \"\\??\\C:\\WINDOWS\\Temp\\new.dll\" "
                         "\"!\\??\\C:\\WINDOWS\\system32\\ZUD1K.DLL\""),
              std::string::npos)
        << r.out;
    r = Tool({"restart", root_});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(std::filesystem::exists(root_ + "/drive_c/WINDOWS/system32/ZUD1K.DLL"));
    EXPECT_FALSE(std::filesystem::exists(root_ + "/drive_c/WINDOWS/Temp/new.dll"));
    // The value must be gone, or the next restart would try the same moves again.
    r = Tool({"inspect", root_, "registry", "HKLM\\SYSTEM\\CurrentControlSet\\Control\\Session Manager"});
    EXPECT_EQ(r.out.find("PendingFileRenameOperations"), std::string::npos) << r.out;
}

TEST_F(ToolTest, RestartStartsTheSpoolerServiceOnce) {
    Result r = Tool({"create", root_});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(std::filesystem::exists(root_ + "/drive_c/WINDOWS/system32/spoolsv.exe"));
    EXPECT_TRUE(std::filesystem::exists(root_ + "/drive_c/WINDOWS/system32/COMPSTUI.DLL"));
    r = Tool({"restart", root_});
    ASSERT_EQ(r.status, 0) << r.out;
    const size_t at = r.out.find("started Spooler (process ");
    ASSERT_NE(at, std::string::npos) << r.out;
    // The text searched for is 25 characters long, so the number starts there; stol stops at the
    // first character that isn't a digit.
    const pid_t service = static_cast<pid_t>(std::stol(r.out.substr(at + 25)));
    const std::string socket = root_ + "/run/spoolsv.sock";
    EXPECT_TRUE(std::filesystem::exists(socket));

    // This process of the machine is now a client of the service.
    ::setenv("KORV_MACHINE", root_.c_str(), 1);
    plat::machine::Reload();
    EXPECT_TRUE(plat::spooler::UsesService());
    plat::registry::Disconnect();

    // A second restart finds it running and leaves it.
    r = Tool({"restart", root_});
    EXPECT_NE(r.out.find("Spooler runs already"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("started Spooler"), std::string::npos) << r.out;

    ASSERT_EQ(::kill(service, SIGTERM), 0);
    // The tool started the service, so it is no child of this process and can't be waited for. Its
    // socket disappearing is the sign of its end, polled every millisecond for at least 20
    // seconds.
    for (int i = 0; i < 20000 && std::filesystem::exists(socket); ++i) ::usleep(1000);
    EXPECT_FALSE(std::filesystem::exists(socket));
}

TEST_F(ToolTest, LogonStartsWhatTheRunKeysNameAsTheUser) {
    ::setenv("KORV_SPOOLSV", "off", 1);
    Result r = Tool({"create", root_});
    ::unsetenv("KORV_SPOOLSV");
    ASSERT_EQ(r.status, 0) << r.out;
    // The device map of the parallel ports is there from the start.
    r = Tool({"inspect", root_, "registry", "HKLM\\HARDWARE\\DEVICEMAP\\PARALLEL PORTS"});
    EXPECT_NE(r.out.find("\\Device\\Parallel0 = REG_SZ \"\\DosDevices\\LPT1\""), std::string::npos) << r.out;
    ::setenv("KORV_MACHINE", root_.c_str(), 1);
    plat::machine::Reload();
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnce", 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const std::u16string missing = u"C:\\nowhere\\setup.exe /finish";
    // The size is in bytes and includes the terminator: 28 characters give 58.
    RegSetValueExW(key, u"Finish", 0, REG_SZ, reinterpret_cast<const BYTE*>(missing.c_str()),
                   DWORD((missing.size() + 1) * 2));
    RegCloseKey(key);
    plat::registry::Disconnect();
    ::unsetenv("KORV_MACHINE");
    plat::machine::Reload();

    // A command that can't be started is reported but doesn't fail the logon. The account "user"
    // exists although create was given no --user.
    r = Tool({"logon", root_, "user", "--session", "1"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("HKLM RunOnce Finish: could not start C:\\nowhere\\setup.exe /finish (error 3)"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("user logged on to session 1"), std::string::npos) << r.out;
    r = Tool({"logon", root_, "user"});  // the RunOnce value went before it started
    EXPECT_EQ(r.out.find("Finish"), std::string::npos) << r.out;
    r = Tool({"logon", root_, "nobody"});
    EXPECT_EQ(r.status, 1);
    // An option without its value is a usage error, status 2, unlike the unknown user's 1.
    EXPECT_EQ(Tool({"logon", root_, "user", "--session"}).status, 2);
}

}  // namespace

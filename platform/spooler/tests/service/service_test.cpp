// The spooler service with real processes: korv-spoolsv owns the queue, the
// test process and peers (spooler_peer) are clients of it.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "plat/machine.h"
#include "plat/modules.h"
#include "plat/registry.h"
#include "plat/spooler.h"
#include "service_wire.h"
#include "testsupport/test_machine.h"
#include "windows.h"

extern char** environ;

namespace {

namespace wire = plat::spooler::wire;
constexpr const char16_t* kPrinter = u"Office Laser";

pid_t Spawn(const char* program, const std::vector<std::string>& args, const std::vector<std::string>& env,
            int outFd, int readyFd) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (outFd >= 0) posix_spawn_file_actions_adddup2(&actions, outFd, 1);
    if (readyFd >= 0) posix_spawn_file_actions_adddup2(&actions, readyFd, 3);
    std::vector<std::string> all = {program};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envStrings = env;  // earlier entries win
    for (char** e = environ; *e; ++e) envStrings.emplace_back(*e);
    std::vector<char*> envp;
    for (auto& e : envStrings) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    EXPECT_EQ(posix_spawn(&pid, program, &actions, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Runs spooler_peer to its end; its output line.
std::string Peer(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
    int out[2];
    EXPECT_EQ(::pipe(out), 0);
    pid_t pid = Spawn(KORV_SPOOLER_PEER, args, env, out[1], -1);
    ::close(out[1]);
    std::string text;
    char buffer[256];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, n);
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "peer " << args[0];
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

class SpoolerServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(machine_.Create("korv-spoolsv")) << machine_.Error();
        root_ = machine_.Root();
        ASSERT_TRUE(plat::modules::InstallIntoSystemFolder(KORV_FILE_PORT));
        EXPECT_FALSE(plat::spooler::UsesService());  // nothing runs yet: the process's own queue
        service_ = StartService();
        ASSERT_GT(service_, 0);
        ASSERT_TRUE(plat::spooler::UsesService());
        InstallPrinter();
    }

    void TearDown() override {
        if (service_ > 0) StopService();
        machine_.TearDown(0);
    }

    // The service, once it listens; -1 when it did not come up.
    pid_t StartService(int* exitCode = nullptr) {
        int ready[2];
        EXPECT_EQ(::pipe(ready), 0);
        pid_t pid = Spawn(KORV_SPOOLSV, {"--ready-fd", "3"}, {}, -1, ready[1]);
        ::close(ready[1]);
        pollfd p{ready[0], POLLIN, 0};
        char byte = 0;
        const bool up = ::poll(&p, 1, 20000) > 0 && ::read(ready[0], &byte, 1) == 1;
        ::close(ready[0]);
        if (up) return pid;
        int status = 0;
        ::waitpid(pid, &status, 0);
        if (exitCode) *exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return -1;
    }

    void StopService() {
        ::kill(service_, SIGTERM);
        int status = 0;
        ::waitpid(service_, &status, 0);
        service_ = -1;
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        EXPECT_FALSE(std::filesystem::exists(root_ + "/run/spoolsv.sock"));
    }

    void InstallPrinter() {
        std::u16string name = u"File Port", env = u"Windows NT x86", dll = u"FILEPORT.DLL";
        MONITOR_INFO_2W monitor{name.data(), env.data(), dll.data()};
        ASSERT_TRUE(AddMonitorW(nullptr, 2, reinterpret_cast<LPBYTE>(&monitor))) << GetLastError();
        ASSERT_EQ(plat::spooler::AddMonitorPort(u"File Port", u"FILE1:", PORT_TYPE_WRITE), DWORD(ERROR_SUCCESS));
        korv::testsupport::DriverSpec driver;
        driver.name = u"Test Laser";
        driver.dataFile = u"ZUD1K.DLL";
        driver.monitor = name;
        ASSERT_TRUE(machine_.InstallDriver(driver)) << machine_.Error();
        ASSERT_TRUE(machine_.AddPrinter({kPrinter, driver.name, u"FILE1:"})) << machine_.Error();
    }

    static HANDLE Open() {
        HANDLE h = nullptr;
        EXPECT_TRUE(OpenPrinterW(const_cast<LPWSTR>(kPrinter), &h, nullptr));
        return h;
    }

    static DWORD StartDoc(HANDLE h) {
        DOC_INFO_1W doc{const_cast<LPWSTR>(u"Report"), nullptr, nullptr};
        return StartDocPrinterW(h, 1, reinterpret_cast<LPBYTE>(&doc));
    }

    std::string Printed(DWORD job) const {
        std::ifstream in(root_ + "/printed-" + std::to_string(job) + ".bin", std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

    korv::testsupport::TestMachine machine_;
    std::string root_;
    pid_t service_ = -1;
};

TEST_F(SpoolerServiceTest, JobOfOneProcessIsSeenByAnotherAndPrintedInTheService) {
    HANDLE h = Open();
    const DWORD job = StartDoc(h);
    ASSERT_NE(job, 0u) << GetLastError();
    // Odd chunk sizes, one larger than a request frame carries.
    std::string data;
    for (size_t i = 0; i < 70000 + 1 + 7 + 999; ++i) data += static_cast<char>('a' + (i * 13) % 26);
    size_t at = 0;
    for (size_t size : {size_t(1), size_t(7), size_t(70000), size_t(999)}) {
        DWORD written = 0;
        ASSERT_TRUE(WritePrinter(h, data.data() + at, static_cast<DWORD>(size), &written));
        ASSERT_EQ(written, size);
        at += size;
    }
    // Another process sees the job while it is being written, as the owner's.
    EXPECT_EQ(Peer({"jobs", "Office Laser"}),
              "1 " + std::to_string(job) + ":Administrator:" + std::to_string(JOB_STATUS_SPOOLING));
    ASSERT_TRUE(EndDocPrinter(h));
    ASSERT_TRUE(plat::spooler::WaitIdle(60000));
    EXPECT_EQ(Printed(job), data);
    EXPECT_EQ(Peer({"jobs", "Office Laser"}), "0");

    // A peer's job goes the same way.
    const std::string peerJob = Peer({"print", "Office Laser", "from the peer"});
    ASSERT_NE(peerJob.find_first_not_of("0123456789"), 0u) << peerJob;
    ASSERT_TRUE(plat::spooler::WaitIdle(60000));
    EXPECT_EQ(Printed(std::stoul(peerJob)), "from the peer");

    // The language monitor answers printer data from inside the service.
    DWORD type = 0, pid = 0, needed = 0;
    ASSERT_EQ(GetPrinterDataW(h, const_cast<LPWSTR>(u"Pid"), &type, reinterpret_cast<LPBYTE>(&pid), 4, &needed),
              DWORD(ERROR_SUCCESS));
    EXPECT_EQ(pid, static_cast<DWORD>(service_));
    ClosePrinter(h);
}

TEST_F(SpoolerServiceTest, CallerIsWhoTheProcessIsNotWhatItSays) {
    plat::spooler::detail::Caller me;
    ASSERT_EQ(plat::spooler::detail::ServiceWhoAmI(me), DWORD(ERROR_SUCCESS));
    EXPECT_EQ(me.user, u"Administrator");
    EXPECT_TRUE(me.admin);
    EXPECT_EQ(Peer({"whoami"}, {"KORV_USER=User"}), "User 0");

    HANDLE h = Open();
    const DWORD job = StartDoc(h);
    ASSERT_NE(job, 0u);
    const std::string id = std::to_string(job);
    // A standard user may not control the administrator's job, nor write
    // into a job another process is writing.
    EXPECT_EQ(Peer({"setjob", "Office Laser", id, std::to_string(JOB_CONTROL_PAUSE)}, {"KORV_USER=User"}),
              std::to_string(ERROR_ACCESS_DENIED));
    EXPECT_EQ(Peer({"write", id}, {"KORV_USER=Administrator"}), std::to_string(ERROR_ACCESS_DENIED));
    // An administrator may control it.
    EXPECT_EQ(Peer({"setjob", "Office Laser", id, std::to_string(JOB_CONTROL_PAUSE)}), "0");
    DWORD written = 0;
    ASSERT_TRUE(WritePrinter(h, const_cast<char*>("mine"), 4, &written));
    ASSERT_TRUE(AbortPrinter(h));
    ClosePrinter(h);

    // A process of another machine is turned away.
    const std::string other = root_ + "-other";
    ASSERT_TRUE(plat::machine::Create(other, {}));
    EXPECT_EQ(Peer({"rawwho", root_ + "/run/spoolsv.sock"}, {"KORV_MACHINE=" + other}), "closed");
    std::filesystem::remove_all(other);
}

TEST_F(SpoolerServiceTest, BadRequestsFailAndTheServiceServesOn) {
    const std::string path = root_ + "/run/spoolsv.sock";
    auto exchange = [&](const std::vector<uint8_t>& frame) -> std::string {
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        EXPECT_EQ(::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL), static_cast<ssize_t>(frame.size()));
        // A status reply is a header and four bytes.
        uint8_t reply[wire::kHeaderSize + 4];
        ssize_t n = ::recv(fd, reply, sizeof reply, MSG_WAITALL);
        ::close(fd);
        if (n != static_cast<ssize_t>(sizeof reply)) return "closed";
        wire::Reader r(reply + wire::kHeaderSize, 4);
        return std::to_string(r.U32());
    };
    struct Case {
        const char* what;
        std::vector<uint8_t> frame;
        std::string answer;
    };
    std::vector<uint8_t> badMagic = wire::Writer(wire::kWakeDespooler, 1).Finish();
    badMagic[0] = 0;
    std::vector<Case> cases = {
        {"unknown request", wire::Writer(0x0077, 1).Finish(), std::to_string(ERROR_INVALID_FUNCTION)},
        {"bytes left over", wire::Writer(wire::kEndJob, 1).U32(5).U8(0).Finish(), std::to_string(ERROR_INVALID_DATA)},
        {"string past the end", wire::Writer(wire::kJobsOf, 1).U32(100).Finish(), std::to_string(ERROR_INVALID_DATA)},
        {"not a frame of ours", badMagic, "closed"},
    };
    for (const auto& c : cases) EXPECT_EQ(exchange(c.frame), c.answer) << c.what;
    // A second service for the same machine does not start.
    int exitCode = 0;
    EXPECT_EQ(StartService(&exitCode), -1);
    EXPECT_EQ(exitCode, 1);
    HANDLE h = Open();
    EXPECT_NE(StartDoc(h), 0u);
    ASSERT_TRUE(AbortPrinter(h));
    ClosePrinter(h);
}

TEST_F(SpoolerServiceTest, ProcessesCanKeepTheirOwnQueue) {
    // KORV_SPOOLER=off keeps a process's jobs to itself: the peer's job is
    // not in the service's queue.
    const std::string job = Peer({"print", "Office Laser", "own"}, {"KORV_SPOOLER=off"});
    ASSERT_NE(job.find_first_not_of("0123456789"), 0u) << job;
    EXPECT_EQ(Peer({"jobs", "Office Laser"}), "0");
}

}  // namespace

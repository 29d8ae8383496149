// The spooler service with real processes: korv-spoolsv owns the queue, the
// test process and peers (spooler_peer) are clients of it.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "plat/broker.h"
#include "plat/machine.h"
#include "plat/modules.h"
#include "plat/registry.h"
#include "plat/spooler.h"
#include "service_wire.h"
#include "spooler_internal.h"
#include "../peer_process.h"
#include "testsupport/test_machine.h"
#include "win/spool_notify.h"
#include "windows.h"

extern char** environ;

namespace {

namespace wire = plat::spooler::wire;
constexpr const char16_t* kPrinter = u"Office Laser";

using spooler_test::Eventually;

std::string narrow(const char16_t* text) {
    std::string out;
    for (; *text; ++text) out += static_cast<char>(*text);
    return out;
}
using spooler_test::Spawn;

struct PeerRun {
    pid_t pid = -1;
    int out = -1;
};

PeerRun StartPeer(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
    int out[2];
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    PeerRun run{Spawn(KORV_SPOOLER_PEER, args, env, out[1], -1), out[0]};
    ::close(out[1]);
    return run;
}

// The peer's output line once it ended; it must end by itself with exit
// code 0 unless it is to be killed.
std::string FinishPeer(PeerRun run, const std::string& what, bool killed = false) {
    std::string text;
    char buffer[256];
    for (ssize_t n; (n = ::read(run.out, buffer, sizeof buffer)) > 0;) text.append(buffer, n);
    ::close(run.out);
    int status = 0;
    ::waitpid(run.pid, &status, 0);
    if (killed)
        EXPECT_TRUE(WIFSIGNALED(status)) << "peer " << what;
    else
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "peer " << what;
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

// Runs spooler_peer to its end; its output line.
std::string Peer(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
    return FinishPeer(StartPeer(args, env), args[0]);
}

class SpoolerServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        plat::machine::Options options;
        options.users.push_back({u"Other", false});  // a second standard user
        ASSERT_TRUE(machine_.Create("korv-spoolsv", options)) << machine_.Error();
        root_ = machine_.Root();
        if (!limits_.empty()) {  // the service's settings, read when it starts
            HKEY key = nullptr;
            ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"System\\CurrentControlSet\\Services\\Spooler", 0,
                                      nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
                      ERROR_SUCCESS);
            for (const auto& [name, value] : limits_)
                ASSERT_EQ(RegSetValueExW(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4),
                          ERROR_SUCCESS);
            RegCloseKey(key);
        }
        ASSERT_TRUE(plat::modules::InstallIntoSystemFolder(KORV_FILE_PORT));
        EXPECT_FALSE(plat::spooler::UsesService());  // nothing runs yet: the process's own queue
        if (!startService_) return InstallPrinter();
        service_ = StartService();
        ASSERT_GT(service_, 0);
        ASSERT_TRUE(plat::spooler::UsesService());
        InstallPrinter();
    }

    void TearDown() override {
        if (service_ > 0) StopService();
        if (HasFailure()) {  // what the service said helps more than the test's view
            std::ifstream log(root_ + "/run/spoolsv.log");
            std::cerr << "spoolsv.log:\n" << log.rdbuf() << "\n";
        }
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

    // A handle that administers the printer (pause, purge).
    static HANDLE OpenToAdminister() {
        PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ALL_ACCESS};
        HANDLE h = nullptr;
        EXPECT_TRUE(OpenPrinterW(const_cast<LPWSTR>(kPrinter), &h, &defaults)) << GetLastError();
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
    bool startService_ = true;
    std::vector<std::pair<std::u16string, DWORD>> limits_;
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

// A process that holds a document open on the printer as a user: it has
// written its text and ends the document when told.
class Holder {
public:
    Holder(const std::string& user, const std::string& text) {
        int in[2], out[2];
        EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
        EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
        pid_ = Spawn(KORV_SPOOLER_PEER, {"hold", "Office Laser", text}, {"KORV_USER=" + user}, out[1], -1, in[0]);
        ::close(in[0]);
        ::close(out[1]);
        in_ = in[1];
        out_ = out[0];
        const std::string id = Line();
        EXPECT_EQ(id.find_first_not_of("0123456789"), std::string::npos) << id;
        job_ = id.empty() || id.find_first_not_of("0123456789") != std::string::npos ? 0 : std::stoul(id);
    }
    ~Holder() {
        Tell("quit");
        ::close(in_);
        ::close(out_);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    DWORD Job() const { return job_; }
    // EndDocPrinter's error (0 when it succeeded).
    std::string End() {
        Tell("end");
        return Line();
    }

private:
    void Tell(const std::string& what) { (void)!::write(in_, (what + "\n").data(), what.size() + 1); }
    std::string Line() {
        std::string line;
        char c;
        while (::read(out_, &c, 1) == 1 && c != '\n') line += c;
        return line;
    }
    pid_t pid_ = -1;
    int in_ = -1, out_ = -1;
    DWORD job_ = 0;
};

TEST_F(SpoolerServiceTest, NobodyButItsWriterWritesAJobAndOnlyItsOwnerOrAnAdministratorControlsIt) {
    // Ended jobs stay in the queue of a paused printer, so what is done to
    // them after their end can be seen.
    PRINTER_DEFAULTSW all{nullptr, nullptr, PRINTER_ALL_ACCESS};
    HANDLE admin = nullptr;
    ASSERT_TRUE(OpenPrinterW(const_cast<LPWSTR>(kPrinter), &admin, &all)) << GetLastError();
    ASSERT_TRUE(SetPrinterW(admin, 0, nullptr, PRINTER_CONTROL_PAUSE)) << GetLastError();

    struct Actor {
        const char* who;
        const char* user;
        bool ownerOrAdministrator;
    };
    const Actor actors[] = {
        {"the owner in another process", "User", true},
        {"another standard user", "Other", false},
        {"an administrator", "Administrator", true},
    };
    struct Request {
        const char* what;
        std::vector<std::string> args;  // the job id follows
        bool writersOnly;  // only the process writing the job may
        bool deletes;
        bool pauses;
    };
    const std::string pause = std::to_string(JOB_CONTROL_PAUSE), remove = std::to_string(JOB_CONTROL_DELETE);
    const Request requests[] = {
        {"raw write", {"rawjob", "write", "Office Laser"}, true, false, false},
        {"raw add page", {"rawjob", "page", "Office Laser"}, true, false, false},
        {"raw end", {"rawjob", "end", "Office Laser"}, true, false, false},
        {"raw abort", {"rawjob", "abort", "Office Laser"}, false, true, false},
        {"raw set job (claiming every right)", {"rawjob", "setjob", "Office Laser"}, false, false, true},
        {"SetJobW pause", {"setjob", "Office Laser"}, false, false, true},
        {"SetJobW delete", {"setjob", "Office Laser"}, false, true, false},
    };
    const std::string victim = "the owner's document";
    for (const bool ended : {false, true})
        for (const Actor& actor : actors)
            for (const Request& request : requests) {
                const std::string what = std::string(actor.who) + ", " + request.what +
                                         (ended ? ", after the end" : ", while written");
                Holder owner("User", victim);
                const DWORD job = owner.Job();
                ASSERT_NE(job, 0u) << what;
                if (ended) {
                    ASSERT_EQ(owner.End(), "0") << what;
                }
                std::vector<std::string> args = request.args;
                args.push_back(std::to_string(job));
                if (args[0] == "setjob") args.push_back(std::string(request.what).ends_with("pause") ? pause : remove);
                const bool allowed = !request.writersOnly && actor.ownerOrAdministrator;
                EXPECT_EQ(Peer(args, {std::string("KORV_USER=") + actor.user}),
                          std::to_string(allowed ? 0 : ERROR_ACCESS_DENIED))
                    << what;

                // What became of the job, as its owner sees it.
                DWORD needed = 0, count = 0;
                EnumJobsW(admin, 0, 100, 1, nullptr, 0, &needed, &count);
                std::vector<BYTE> buffer(needed + 1);
                ASSERT_TRUE(EnumJobsW(admin, 0, 100, 1, buffer.data(), needed, &needed, &count)) << what;
                const auto* jobs = reinterpret_cast<const JOB_INFO_1W*>(buffer.data());
                const JOB_INFO_1W* found = nullptr;
                for (DWORD i = 0; i < count; ++i)
                    if (jobs[i].JobId == job) found = &jobs[i];
                if (allowed && request.deletes) {
                    EXPECT_TRUE(!found || (found->Status & JOB_STATUS_DELETING)) << what;
                } else {
                    ASSERT_NE(found, nullptr) << what;
                    EXPECT_EQ(found->Status & JOB_STATUS_DELETING, 0u) << what;
                    EXPECT_EQ(found->Status & JOB_STATUS_SPOOLING, ended ? 0u : DWORD(JOB_STATUS_SPOOLING)) << what;
                    EXPECT_EQ(found->Status & JOB_STATUS_PAUSED,
                              allowed && request.pauses ? DWORD(JOB_STATUS_PAUSED) : 0u)
                        << what;
                    EXPECT_EQ(found->TotalPages, 0u) << what;
                    // Its owner ends it as usual, and it holds the owner's bytes only.
                    if (!ended) {
                        EXPECT_EQ(owner.End(), "0") << what;
                    }
                    char spool[32];
                    std::snprintf(spool, sizeof spool, "/%05u.SPL", static_cast<unsigned>(job));
                    std::ifstream in(root_ + "/drive_c/WINDOWS/system32/spool/PRINTERS" + spool, std::ios::binary);
                    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()),
                              victim)
                        << what;
                }
                ASSERT_TRUE(SetPrinterW(admin, 0, nullptr, PRINTER_CONTROL_PURGE)) << what;
            }
    ClosePrinter(admin);
}

// Who a process is comes from the launch ticket it was started with, never
// from what its environment or its greeting claims; without a valid ticket
// it is a guest with no rights.
TEST_F(SpoolerServiceTest, AProcessThatClaimsAnotherIdentityIsAGuest) {
    std::array<uint8_t, 16> userTicket{}, spent{};
    ASSERT_TRUE(plat::broker::WriteDoorTicket(root_, u"User", 0, userTicket));
    ASSERT_TRUE(plat::broker::WriteDoorTicket(root_, u"User", 0, spent));
    auto raw = [](const std::vector<std::string>& args, const std::vector<std::string>& env, const char* what) {
        int out[2];
        EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
        PeerRun run{Spawn(KORV_SPOOLER_PEER, args, env, out[1], -1, -1, false), out[0]};
        ::close(out[1]);
        return FinishPeer(run, what);
    };
    EXPECT_EQ(raw({"whoami"}, {plat::broker::LaunchTicketEntry(spent)}, "first use"), "User 0");
    const std::string madeUp = std::string(plat::broker::kLaunchTicketVariable) + "=00112233445566778899aabbccddeeff";
    const std::string guest = std::string(narrow(plat::broker::kGuestUser)) + " 0";
    struct Case {
        const char* what;
        std::vector<std::string> env;
        std::vector<std::string> args;
        std::string seen;
    } cases[] = {
        {"a ticket for User, claiming Administrator", {plat::broker::LaunchTicketEntry(userTicket), "KORV_USER=Administrator"},
         {"whoami"}, "User 0"},
        {"no ticket, claiming Administrator", {"KORV_USER=Administrator"}, {"whoami"}, guest},
        {"no ticket, claiming Administrator in its greeting", {"KORV_USER=Administrator"}, {"whoami", "greet"}, guest},
        {"a ticket used before", {plat::broker::LaunchTicketEntry(spent), "KORV_USER=Administrator"}, {"whoami"}, guest},
        {"a made-up ticket", {madeUp, "KORV_USER=Administrator"}, {"whoami", "greet"}, guest},
    };
    for (const Case& c : cases) EXPECT_EQ(raw(c.args, c.env, c.what), c.seen) << c.what;
    // A guest cannot touch a job of the administrator's.
    HANDLE h = Open();
    const DWORD job = StartDoc(h);
    ASSERT_NE(job, 0u);
    EXPECT_EQ(raw({"setjob", "Office Laser", std::to_string(job), std::to_string(JOB_CONTROL_PAUSE)},
                  {"KORV_USER=Administrator"}, "guest setjob"),
              std::to_string(ERROR_ACCESS_DENIED));
    ASSERT_TRUE(AbortPrinter(h));
    ClosePrinter(h);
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

// One request frame on a connection of its own; the reply's status and
// payload, or nothing when the service closed without one.
std::optional<std::pair<DWORD, std::vector<uint8_t>>> Exchange(const std::string& root,
                                                               const std::vector<uint8_t>& frame) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", (root + "/run/spoolsv.sock").c_str());
    std::optional<std::pair<DWORD, std::vector<uint8_t>>> out;
    uint8_t head[wire::kHeaderSize];
    wire::FrameHeader h{};
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(frame.size()) &&
        ::recv(fd, head, sizeof head, MSG_WAITALL) == static_cast<ssize_t>(sizeof head) &&
        wire::ParseHeader(head, h) && h.length >= wire::kHeaderSize + 4) {
        std::vector<uint8_t> body(h.length - wire::kHeaderSize);
        if (::recv(fd, body.data(), body.size(), MSG_WAITALL) == static_cast<ssize_t>(body.size())) {
            wire::Reader r(body.data(), 4);
            out.emplace(r.U32(), std::vector<uint8_t>(body.begin() + 4, body.end()));
        }
    }
    ::close(fd);
    return out;
}

TEST_F(SpoolerServiceTest, SettingsStoredWithAJobMustFitTheBytesGiven) {
    HANDLE h = OpenToAdminister();
    ASSERT_TRUE(SetPrinterW(h, 0, nullptr, PRINTER_CONTROL_PAUSE));
    const DWORD job = StartDoc(h);
    ASSERT_NE(job, 0u) << GetLastError();
    ASSERT_TRUE(EndDocPrinter(h));
    plat::spooler::detail::JobRecord before;
    ASSERT_EQ(plat::spooler::detail::GetJobRecord(kPrinter, job, before), DWORD(ERROR_SUCCESS));

    // A settings record: public size, private size, and the bytes sent.
    auto settings = [](WORD size, WORD extra, size_t bytes) {
        std::vector<uint8_t> dm(bytes, 0x5A);
        DEVMODEW head{};
        head.dmSpecVersion = 0x0401;
        head.dmSize = size;
        head.dmDriverExtra = extra;
        std::memcpy(dm.data(), &head, std::min(bytes, sizeof head));
        return dm;
    };
    // The job's new settings and a new name, as a crafted client sends them.
    auto control = [&](const std::vector<uint8_t>& dm) {
        return Exchange(root_, wire::Writer(wire::kControlJob, 1)
                                   .Str(kPrinter).U32(0).U32(job).U32(0).U8(1)
                                   .Str(u"Renamed").U32(0).Bytes(dm.data(), dm.size())
                                   .Finish());
    };
    struct Case {
        const char* what;
        std::vector<uint8_t> dm;
    };
    const Case lying[] = {
        {"private part past the bytes", settings(220, 4000, 300)},
        {"public part past the bytes", settings(220, 0, 200)},
        {"public part larger than any we know", settings(sizeof(DEVMODEW) + 4, 0, 400)},
        {"public part under its header", settings(40, 0, 220)},
    };
    for (const auto& c : lying) {
        const auto answer = control(c.dm);
        ASSERT_TRUE(answer) << c.what;
        EXPECT_EQ(answer->first, DWORD(ERROR_INVALID_PARAMETER)) << c.what;
        plat::spooler::detail::JobRecord after;
        ASSERT_EQ(plat::spooler::detail::GetJobRecord(kPrinter, job, after), DWORD(ERROR_SUCCESS));
        EXPECT_EQ(after.devMode, before.devMode) << c.what;
        EXPECT_EQ(after.document, u"Report") << c.what;
    }

    // Bytes past an honest claim are not kept: every reader sees the record
    // its size fields describe.
    const auto answer = control(settings(220, 16, 220 + 16 + 100));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->first, DWORD(ERROR_SUCCESS));
    std::vector<BYTE> storage;
    DWORD needed = 0;
    GetJobW(h, job, 2, nullptr, 0, &needed);
    storage.resize(needed);
    ASSERT_TRUE(GetJobW(h, job, 2, storage.data(), needed, &needed));
    const auto* info = reinterpret_cast<const JOB_INFO_2W*>(storage.data());
    EXPECT_EQ(std::u16string(info->pDocument), u"Renamed");
    ASSERT_NE(info->pDevMode, nullptr);
    EXPECT_EQ(info->pDevMode->dmSize, 220);
    EXPECT_EQ(info->pDevMode->dmDriverExtra, 16);
    plat::spooler::detail::JobRecord after;
    ASSERT_EQ(plat::spooler::detail::GetJobRecord(kPrinter, job, after), DWORD(ERROR_SUCCESS));
    EXPECT_EQ(after.devMode.size(), 236u);
    ClosePrinter(h);
}

TEST_F(SpoolerServiceTest, AQueueLargerThanOneReplyIsListedWhole) {
    HANDLE h = OpenToAdminister();
    ASSERT_TRUE(SetPrinterW(h, 0, nullptr, PRINTER_CONTROL_PAUSE));
    auto count = [&](DWORD* jobs) {
        DWORD needed = 0;
        GetPrinterW(h, 2, nullptr, 0, &needed);
        std::vector<BYTE> buffer(needed);
        if (!GetPrinterW(h, 2, buffer.data(), needed, &needed)) return false;
        *jobs = reinterpret_cast<PRINTER_INFO_2W*>(buffer.data())->cJobs;
        return true;
    };
    auto listed = [&](std::vector<std::u16string>& names, DWORD* error) {
        names.clear();
        DWORD needed = 0, returned = 0;
        EnumJobsW(h, 0, 0xFFFFFFFF, 1, nullptr, 0, &needed, &returned);
        std::vector<BYTE> buffer(needed + 1);
        if (!EnumJobsW(h, 0, 0xFFFFFFFF, 1, buffer.data(), needed, &needed, &returned)) {
            *error = GetLastError();
            return false;
        }
        const auto* jobs = reinterpret_cast<const JOB_INFO_1W*>(buffer.data());
        for (DWORD i = 0; i < returned; ++i) {
            EXPECT_EQ(jobs[i].Position, i + 1);
            names.emplace_back(jobs[i].pDocument);
        }
        return true;
    };
    // Forty documents with the longest names a request carries: over two
    // megabytes of names, more than twice what one reply holds.
    std::vector<std::u16string> expected;
    for (int i = 0; i < 40; ++i) {
        std::u16string name(wire::kMaxText, static_cast<char16_t>(u'A' + i % 26));
        name.replace(0, 2, std::u16string(1, static_cast<char16_t>(u'0' + i / 10)) + char16_t(u'0' + i % 10));
        DOC_INFO_1W doc{name.data(), nullptr, nullptr};
        ASSERT_NE(StartDocPrinterW(h, 1, reinterpret_cast<LPBYTE>(&doc)), 0u) << i << " " << GetLastError();
        ASSERT_TRUE(EndDocPrinter(h));
        expected.push_back(name);
    }
    ASSERT_GT(expected.size() * wire::kMaxText * 2, 2 * wire::kMaxFrame);
    std::vector<std::u16string> names;
    DWORD error = 0, jobs = 0;
    ASSERT_TRUE(listed(names, &error)) << error;
    EXPECT_EQ(names, expected);
    ASSERT_TRUE(count(&jobs));
    EXPECT_EQ(jobs, 40u);
    // Another process reads the same queue.
    EXPECT_EQ(Peer({"jobs", "Office Laser"}).substr(0, 3), "40 ");

    // Thousands of short ones on top.
    for (int i = 0; i < 3000; ++i) {
        const std::u16string name = u"short " + std::u16string(1, char16_t(u'0' + i % 10));
        DOC_INFO_1W doc{const_cast<LPWSTR>(name.c_str()), nullptr, nullptr};
        ASSERT_NE(StartDocPrinterW(h, 1, reinterpret_cast<LPBYTE>(&doc)), 0u) << i << " " << GetLastError();
        ASSERT_TRUE(EndDocPrinter(h));
        expected.push_back(name);
    }
    ASSERT_TRUE(listed(names, &error)) << error;
    EXPECT_EQ(names, expected);
    ASSERT_TRUE(count(&jobs));
    EXPECT_EQ(jobs, 3040u);
    ASSERT_TRUE(SetPrinterW(h, 0, nullptr, PRINTER_CONTROL_PURGE));
    ClosePrinter(h);
}

TEST_F(SpoolerServiceTest, ProcessesCanKeepTheirOwnQueue) {
    // KORV_SPOOLER=off keeps a process's jobs to itself: the peer's job is
    // not in the service's queue.
    const std::string job = Peer({"print", "Office Laser", "own"}, {"KORV_SPOOLER=off"});
    ASSERT_NE(job.find_first_not_of("0123456789"), 0u) << job;
    EXPECT_EQ(Peer({"jobs", "Office Laser"}), "0");
}

TEST_F(SpoolerServiceTest, JobsLeftUnfinishedArePrintedOrDeleted) {
    // Closing the handle ends the document, as does a job started on a
    // thread that ended before the process wrote and ended it; a process
    // that dies mid-job leaves a spool file that may stop anywhere, so its
    // job is deleted.
    struct Case {
        const char* how;
        bool printed;
    };
    for (const Case& c : {Case{"close", true}, Case{"thread", true}, Case{"die", false}}) {
        const std::string text = std::string("left by ") + c.how;
        const std::string out = FinishPeer(StartPeer({"leave", "Office Laser", text, c.how}), c.how, !c.printed);
        ASSERT_EQ(out.find_first_not_of("0123456789"), std::string::npos) << c.how << ": " << out;
        const DWORD job = std::stoul(out);
        char spool[32];
        std::snprintf(spool, sizeof spool, "/%05u.SPL", static_cast<unsigned>(job));
        const std::string spoolFile = root_ + "/drive_c/WINDOWS/system32/spool/PRINTERS" + spool;
        EXPECT_TRUE(Eventually([&] { return Peer({"jobs", "Office Laser"}) == "0"; })) << c.how;
        ASSERT_TRUE(plat::spooler::WaitIdle(60000));
        EXPECT_EQ(Printed(job), c.printed ? text : "") << c.how;
        EXPECT_FALSE(std::filesystem::exists(spoolFile)) << c.how;
    }
}

TEST_F(SpoolerServiceTest, ChangesMadeByOtherProcessesReachAWatchThroughTheService) {
    HANDLE h = Open();
    HANDLE change = FindFirstPrinterChangeNotification(h, PRINTER_CHANGE_JOB | PRINTER_CHANGE_SET_PRINTER, 0, nullptr);
    ASSERT_NE(change, INVALID_HANDLE_VALUE) << GetLastError();
    EXPECT_EQ(WaitForSingleObject(change, 0), DWORD(WAIT_TIMEOUT));

    // A peer's job: added, ended, printed and gone.
    const std::string job = Peer({"print", "Office Laser", "watched"});
    ASSERT_EQ(job.find_first_not_of("0123456789"), std::string::npos) << job;
    ASSERT_EQ(WaitForSingleObject(change, 20000), DWORD(WAIT_OBJECT_0));
    ASSERT_TRUE(plat::spooler::WaitIdle(60000));
    DWORD word = 0;
    ASSERT_TRUE(FindNextPrinterChangeNotification(change, &word, nullptr, nullptr)) << GetLastError();
    const DWORD jobChanges = PRINTER_CHANGE_ADD_JOB | PRINTER_CHANGE_SET_JOB | PRINTER_CHANGE_DELETE_JOB;
    EXPECT_EQ(word & jobChanges, jobChanges);
    EXPECT_EQ(WaitForSingleObject(change, 0), DWORD(WAIT_TIMEOUT));

    // Printer data a peer sets.
    EXPECT_EQ(Peer({"setdata", "Office Laser", "Watched"}), "0");
    ASSERT_EQ(WaitForSingleObject(change, 20000), DWORD(WAIT_OBJECT_0));
    ASSERT_TRUE(FindNextPrinterChangeNotification(change, &word, nullptr, nullptr));
    EXPECT_EQ(word, DWORD(PRINTER_CHANGE_SET_PRINTER));
    EXPECT_TRUE(FindClosePrinterChangeNotification(change));
    ClosePrinter(h);
}

// A service with small bounds on its connections.
class SpoolerLimitsTest : public SpoolerServiceTest {
protected:
    SpoolerLimitsTest() {
        limits_ = {{u"MaxConnections", 16},   {u"MaxConnectionsPerUser", 8}, {u"AdministratorConnections", 4},
                   {u"ConnectionIdleTime", 0}, {u"MaxJobsPerProcess", 3},     {u"MaxWatchesPerProcess", 2}};
    }

    // A peer flooding the service as a user; it holds what it was given
    // until Release.
    struct Flood {
        pid_t pid = -1;
        int in = -1, out = -1;
        int answered = 0, refused = 0, other = 0;
    };
    static Flood StartFlood(const std::string& user, int connections) {
        int in[2], out[2];
        EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
        EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
        Flood f;
        f.pid = Spawn(KORV_SPOOLER_PEER, {"flood", std::to_string(connections)}, {"KORV_USER=" + user}, out[1], -1,
                      in[0]);
        ::close(in[0]);
        ::close(out[1]);
        f.in = in[1];
        f.out = out[0];
        std::string line;
        char c;
        while (::read(f.out, &c, 1) == 1 && c != '\n') line += c;
        EXPECT_EQ(std::sscanf(line.c_str(), "%d %d %d", &f.answered, &f.refused, &f.other), 3) << line;
        return f;
    }
    static void Release(Flood& f) {
        ::close(f.in);
        ::close(f.out);
        int status = 0;
        ::waitpid(f.pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
};

TEST_F(SpoolerLimitsTest, ConnectionsPastTheCapsAreRefusedWhileOthersPrint) {
    // One user's 5000 connections: its first 8 are served, every other one
    // is told at once why it is refused.
    Flood other = StartFlood("Other", 5000);
    EXPECT_EQ(other.answered, 8);
    EXPECT_EQ(other.refused, 5000 - 8);
    EXPECT_EQ(other.other, 0);

    // Everyone else prints as before, this process too.
    const std::string job = Peer({"print", "Office Laser", "printed meanwhile"}, {"KORV_USER=User"});
    ASSERT_EQ(job.find_first_not_of("0123456789"), std::string::npos) << job;
    HANDLE h = Open();
    const DWORD mine = StartDoc(h);
    ASSERT_NE(mine, 0u) << GetLastError();
    DWORD written = 0;
    ASSERT_TRUE(WritePrinter(h, const_cast<char*>("mine"), 4, &written));
    ASSERT_TRUE(EndDocPrinter(h));
    ASSERT_TRUE(plat::spooler::WaitIdle(60000));
    EXPECT_EQ(Printed(std::stoul(job)), "printed meanwhile");
    EXPECT_EQ(Printed(mine), "mine");

    // A second standard user's flood stops short of its own cap, where the
    // connections kept for administrators begin: an administrator still
    // comes in.
    Flood user = StartFlood("User", 5000);
    EXPECT_GT(user.answered, 0);
    EXPECT_LT(user.answered, 8);
    EXPECT_EQ(user.answered + user.refused, 5000);
    const std::string admins = Peer({"print", "Office Laser", "kept for us"}, {"KORV_USER=Administrator"});
    ASSERT_EQ(admins.find_first_not_of("0123456789"), std::string::npos) << admins;

    // An administrator's flood fills what is left of the 16; then even a
    // new user's connection is refused, with a clear error rather than a wait.
    Flood administrator = StartFlood("Administrator", 5000);
    EXPECT_GT(administrator.answered, 0);
    EXPECT_LT(administrator.answered, 8);
    EXPECT_EQ(administrator.answered + administrator.refused, 5000);
    EXPECT_EQ(Peer({"print", "Office Laser", "refused"}, {"KORV_USER=User"}),
              "error " + std::to_string(RPC_S_SERVER_TOO_BUSY));

    // Connections that go make room again.
    Release(other);
    Release(user);
    Release(administrator);
    std::string again;
    EXPECT_TRUE(Eventually([&] {
        again = Peer({"print", "Office Laser", "after the flood"}, {"KORV_USER=User"});
        return again.find_first_not_of("0123456789") == std::string::npos;
    })) << again;
    ClosePrinter(h);
}

TEST_F(SpoolerLimitsTest, AProcessHoldsABoundedNumberOfJobsAndWatches) {
    // Three documents written at once by this process; a fourth is refused
    // and changes nothing; one ended makes room.
    std::vector<HANDLE> handles;
    std::vector<DWORD> jobs;
    for (int i = 0; i < 4; ++i) handles.push_back(OpenToAdminister());
    for (int i = 0; i < 3; ++i) {
        jobs.push_back(StartDoc(handles[i]));
        ASSERT_NE(jobs.back(), 0u) << i << " " << GetLastError();
    }
    EXPECT_EQ(StartDoc(handles[3]), 0u);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_ENOUGH_QUOTA));
    EXPECT_EQ(Peer({"jobs", "Office Laser"}).substr(0, 2), "3 ");
    // Another process has its own bound.
    const std::string peerJob = Peer({"print", "Office Laser", "the peer's"});
    ASSERT_EQ(peerJob.find_first_not_of("0123456789"), std::string::npos) << peerJob;
    ASSERT_TRUE(EndDocPrinter(handles[0]));
    EXPECT_NE(StartDoc(handles[3]), 0u) << GetLastError();
    for (int i = 1; i < 4; ++i) ASSERT_TRUE(AbortPrinter(handles[i]));

    // Two change watches; a third is refused, the two still see changes.
    HANDLE first = FindFirstPrinterChangeNotification(handles[0], PRINTER_CHANGE_SET_PRINTER, 0, nullptr);
    HANDLE second = FindFirstPrinterChangeNotification(handles[1], PRINTER_CHANGE_SET_PRINTER, 0, nullptr);
    ASSERT_NE(first, INVALID_HANDLE_VALUE);
    ASSERT_NE(second, INVALID_HANDLE_VALUE);
    EXPECT_EQ(FindFirstPrinterChangeNotification(handles[2], PRINTER_CHANGE_SET_PRINTER, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_ENOUGH_QUOTA));
    ASSERT_TRUE(SetPrinterW(handles[3], 0, nullptr, PRINTER_CONTROL_PAUSE));
    for (HANDLE change : {first, second}) {
        ASSERT_EQ(WaitForSingleObject(change, 20000), DWORD(WAIT_OBJECT_0));
        DWORD word = 0;
        ASSERT_TRUE(FindNextPrinterChangeNotification(change, &word, nullptr, nullptr));
        EXPECT_EQ(word, DWORD(PRINTER_CHANGE_SET_PRINTER));
    }
    // One closed makes room.
    EXPECT_TRUE(FindClosePrinterChangeNotification(first));
    HANDLE third = FindFirstPrinterChangeNotification(handles[2], PRINTER_CHANGE_SET_PRINTER, 0, nullptr);
    EXPECT_NE(third, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(FindClosePrinterChangeNotification(third));
    EXPECT_TRUE(FindClosePrinterChangeNotification(second));
    for (HANDLE h : handles) ClosePrinter(h);
}

class SpoolerIdleTest : public SpoolerServiceTest {
protected:
    SpoolerIdleTest() { limits_ = {{u"ConnectionIdleTime", 300}}; }
};

TEST_F(SpoolerIdleTest, IdleConnectionsAreClosedAndTheirProcessesCarryOn) {
    HANDLE h = Open();
    const DWORD job = StartDoc(h);
    ASSERT_NE(job, 0u) << GetLastError();
    DWORD written = 0;
    ASSERT_TRUE(WritePrinter(h, const_cast<char*>("before "), 7, &written));

    // A connection that asks nothing hears the service close it, then the end.
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", (root_ + "/run/spoolsv.sock").c_str());
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    uint8_t closing[wire::kHeaderSize + 4];
    ASSERT_EQ(::recv(fd, closing, sizeof closing, MSG_WAITALL), static_cast<ssize_t>(sizeof closing));
    // A 20-byte frame of type 0x8000, request id 0, status ERROR_TIMEOUT (1460).
    const std::vector<uint8_t> expected = {0x4B, 0x53, 0x50, 0x4C, 0x14, 0, 0, 0, 0x00, 0x80,
                                           0,    0,    0,    0,    0,    0, 0xB4, 0x05, 0, 0};
    EXPECT_EQ(std::vector<uint8_t>(closing, closing + sizeof closing), expected);
    char more = 0;
    EXPECT_EQ(::recv(fd, &more, 1, 0), 0);
    ::close(fd);

    // This process's own connection went idle before that one: its job is
    // still its own, and its next calls go on a new connection.
    ASSERT_TRUE(WritePrinter(h, const_cast<char*>("after"), 5, &written)) << GetLastError();
    ASSERT_TRUE(EndDocPrinter(h)) << GetLastError();
    ASSERT_TRUE(plat::spooler::WaitIdle(60000));
    EXPECT_EQ(Printed(job), "before after");
    ClosePrinter(h);
}

// A machine with the service installed but not running: the first process
// that calls the spooler starts it.
class SpoolerOnDemandTest : public SpoolerServiceTest {
protected:
    SpoolerOnDemandTest() { startService_ = false; }

    void SetUp() override {
        SpoolerServiceTest::SetUp();
        ASSERT_EQ(plat::spooler::InstallService(KORV_SPOOLSV), DWORD(ERROR_SUCCESS));
        plat::spooler::ResetForTests();  // this process looked for a service before there was one
    }

    void TearDown() override {
        // The service is no child of ours: stop it by the process id its
        // lock file names and wait for its socket to go.
        if (const pid_t pid = LockHolder(); pid > 0) {
            ::kill(pid, SIGTERM);
            EXPECT_TRUE(Eventually([&] { return !std::filesystem::exists(root_ + "/run/spoolsv.sock"); }));
            ::waitpid(pid, nullptr, WNOHANG);
        }
        SpoolerServiceTest::TearDown();
    }

    pid_t LockHolder() const {
        std::ifstream in(root_ + "/run/spoolsv.lock");
        long pid = 0;
        return in >> pid ? static_cast<pid_t>(pid) : -1;
    }

    std::string Log() const {
        std::ifstream in(root_ + "/run/spoolsv.log");
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
};

TEST_F(SpoolerOnDemandTest, FirstCallerStartsTheServiceAndEveryoneSharesIt) {
    // A process that keeps its own queue starts nothing.
    const std::string own = Peer({"print", "Office Laser", "own"}, {"KORV_SPOOLER=off"});
    ASSERT_EQ(own.find_first_not_of("0123456789"), std::string::npos) << own;
    EXPECT_FALSE(std::filesystem::exists(root_ + "/run/spoolsv.sock"));

    // Processes calling at once: one service starts, every job is in its
    // queue and printed there.
    std::vector<PeerRun> runs;
    for (int i = 0; i < 4; ++i) runs.push_back(StartPeer({"print", "Office Laser", "job " + std::to_string(i)}));
    std::vector<DWORD> jobs;
    for (int i = 0; i < 4; ++i) {
        const std::string out = FinishPeer(runs[i], "print");
        ASSERT_EQ(out.find_first_not_of("0123456789"), std::string::npos) << out;
        jobs.push_back(std::stoul(out));
    }
    const pid_t service = LockHolder();
    ASSERT_GT(service, 0);
    EXPECT_EQ(::kill(service, 0), 0);
    EXPECT_EQ(Log().find("runs already"), std::string::npos) << Log();
    ASSERT_TRUE(plat::spooler::UsesService());
    ASSERT_TRUE(plat::spooler::WaitIdle(60000));
    for (int i = 0; i < 4; ++i) EXPECT_EQ(Printed(jobs[i]), "job " + std::to_string(i));
    // The language monitor answering printer data runs in that service.
    HANDLE h = Open();
    DWORD type = 0, pid = 0, needed = 0;
    ASSERT_EQ(GetPrinterDataW(h, const_cast<LPWSTR>(u"Pid"), &type, reinterpret_cast<LPBYTE>(&pid), 4, &needed),
              DWORD(ERROR_SUCCESS));
    EXPECT_EQ(pid, static_cast<DWORD>(service));
    ClosePrinter(h);
}

TEST_F(SpoolerOnDemandTest, ServiceThatCannotStartFailsTheCall) {
    // A broken program in the service's place: the call fails as Windows'
    // does without its spooler, and nothing is queued in this process.
    std::filesystem::resize_file(root_ + "/drive_c/WINDOWS/system32/spoolsv.exe", 0);
    HANDLE h = Open();
    EXPECT_EQ(StartDoc(h), 0u);
    EXPECT_EQ(GetLastError(), DWORD(RPC_S_SERVER_UNAVAILABLE));
    ClosePrinter(h);
}

// A process spooling a job in its own queue when the machine's service
// starts: the job stays in that queue, written, ended and printed whole
// there, since the service never heard of it; the service serves the rest.
class SpoolerStartsMidJobTest : public SpoolerServiceTest {
protected:
    SpoolerStartsMidJobTest() { startService_ = false; }
};

TEST_F(SpoolerStartsMidJobTest, JobOfTheOwnQueueIsFinishedThere) {
    HANDLE h = Open();
    const DWORD job = StartDoc(h);
    ASSERT_NE(job, 0u);
    ASSERT_TRUE(StartPagePrinter(h));
    const std::string first = "written before; ", second = "written after the service started";
    DWORD written = 0;
    ASSERT_TRUE(WritePrinter(h, const_cast<char*>(first.data()), DWORD(first.size()), &written));
    ASSERT_TRUE(EndPagePrinter(h));

    service_ = StartService();
    ASSERT_GT(service_, 0);
    const std::string theirs = Peer({"print", "Office Laser", "theirs"});
    ASSERT_EQ(theirs.find_first_not_of("0123456789"), std::string::npos) << theirs;
    ASSERT_NE(std::stoul(theirs), job);

    ASSERT_TRUE(StartPagePrinter(h));
    ASSERT_TRUE(WritePrinter(h, const_cast<char*>(second.data()), DWORD(second.size()), &written))
        << GetLastError();
    EXPECT_EQ(written, second.size());
    ASSERT_TRUE(EndPagePrinter(h));
    ASSERT_TRUE(EndDocPrinter(h)) << GetLastError();
    ASSERT_TRUE(ClosePrinter(h));
    ASSERT_TRUE(plat::spooler::detail::queue::WaitIdle(60000));  // this process's own queue
    EXPECT_EQ(Printed(job), first + second);
    ASSERT_TRUE(plat::spooler::WaitIdle(60000));  // the service's
    EXPECT_EQ(Printed(std::stoul(theirs)), "theirs");
}

}  // namespace

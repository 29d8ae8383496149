// Machines on one network folder: mailslot messages between their brokers,
// the sending machine as the receiver sees it, injected loss, duplication
// and delay, and datagrams nobody should trust.
#include <sys/socket.h>
#include <sys/un.h>

#include "broker_fixture.h"
#include "plat/handles.h"
#include "plat/net_datagram.h"
#include "plat/network.h"

namespace broker_test {
namespace {

namespace dg = plat::network::datagram;

// Three machines on one network: this process runs on KORVPC, peers on
// SERVER and CLIENT2.
class NetworkTest : public BrokerTest {
protected:
    void SetUp() override {
        char templ[] = "/tmp/korv-net-XXXXXX";
        ASSERT_NE(::mkdtemp(templ), nullptr);
        net_ = templ;
        for (const char* name : {"KORVPC", "SERVER", "CLIENT2"}) {
            std::string root = net_ + "/m-" + name;
            plat::machine::Options o;
            o.computerName = std::u16string(name, name + std::strlen(name));
            o.network = net_ + "/net";
            std::string error;
            ASSERT_TRUE(plat::machine::Create(root, o, &error)) << error;
            roots_.push_back(root);
        }
        ::setenv("KORV_MACHINE", roots_[0].c_str(), 1);
        ::setenv("KORV_BROKER", KORV_BROKER_PROGRAM, 1);
        ::unsetenv("KORV_USER");
        ::unsetenv("KORV_SESSION");
        plat::machine::Reload();
        root_ = net_;  // removed by the base fixture
    }

    // A peer on machine i (1 SERVER, 2 CLIENT2).
    Peer On(size_t i, const std::vector<std::string>& args, std::vector<std::string> env = {}) {
        env.push_back("KORV_MACHINE=" + roots_[i]);
        return Peer::Start(args, env);
    }

    std::string Folder() const { return net_ + "/net"; }

    // Reads the next message of a slot of this process: "text COMPUTER pid session user".
    static std::string Next(HANDLE slot) {
        char buf[512];
        DWORD read = 0;
        if (!ReadFile(slot, buf, sizeof buf, &read, nullptr)) return "read failed " + std::to_string(GetLastError());
        plat::broker::Sender from;
        plat::broker::LastMailslotSender(slot, from);
        return std::string(buf, read) + " " + std::string(from.computer.begin(), from.computer.end()) + " " +
               std::to_string(from.processId) + " " + std::to_string(from.sessionId) + " " +
               std::string(from.user.begin(), from.user.end());
    }

    std::string net_;
    std::vector<std::string> roots_;
};

TEST_F(NetworkTest, MachinesFindEachOtherByComputerName) {
    std::string root;
    ASSERT_TRUE(plat::network::MachineRoot(u"server", root));
    EXPECT_EQ(root, roots_[1]);
    ASSERT_TRUE(plat::network::MachineRoot(u"KorvPC", root));
    EXPECT_EQ(root, roots_[0]);
    EXPECT_FALSE(plat::network::MachineRoot(u"NOBODY", root));
    EXPECT_FALSE(plat::network::MachineRoot(u"../m-SERVER", root));
    EXPECT_EQ(plat::network::Computers(), (std::vector<std::u16string>{u"CLIENT2", u"KORVPC", u"SERVER"}));
    EXPECT_EQ(plat::network::FolderOf(), Folder());

    // A second machine cannot take a name the network knows.
    plat::machine::Options o;
    o.computerName = u"Server";
    o.network = Folder();
    std::string error;
    EXPECT_FALSE(plat::machine::Create(net_ + "/m-twin", o, &error));
    EXPECT_NE(error.find("SERVER"), std::string::npos) << error;
    // A machine that is gone gives its name back.
    std::filesystem::remove_all(roots_[2]);
    EXPECT_FALSE(plat::network::MachineRoot(u"CLIENT2", root));
}

TEST_F(NetworkTest, MailslotMessagesReachOtherMachinesWithTheirSender) {
    HANDLE slot = CreateMailslotW(u"\\\\.\\mailslot\\korv\\net", 0, 20000, nullptr);
    ASSERT_NE(slot, INVALID_HANDLE_VALUE);
    struct Case {
        size_t machine;
        const char* path;
        const char* text;
        const char* computer;
    };
    const Case cases[] = {
        {1, "\\\\KORVPC\\mailslot\\korv\\net", "direct", "SERVER"},
        {2, "\\\\korvpc\\MAILSLOT\\KORV\\NET", "case", "CLIENT2"},
        {2, "\\\\*\\mailslot\\korv\\net", "domain", "CLIENT2"},
        {1, "\\\\WORKGROUP\\mailslot\\korv\\net", "workgroup", "SERVER"},
        {0, "\\\\.\\mailslot\\korv\\net", "here", "KORVPC"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> env = {"KORV_SESSION=3", "KORV_USER=User"};
        Peer p = c.machine ? On(c.machine, {"mailslot-write", c.path, c.text}, env)
                           : Peer::Start({"mailslot-write", c.path, c.text}, env);
        EXPECT_EQ(p.Line(), "pid " + std::to_string(p.pid)) << c.path;
        EXPECT_EQ(p.Exit(), 0);
        EXPECT_EQ(Next(slot), std::string(c.text) + " " + c.computer + " " + std::to_string(p.pid) + " 3 User");
    }

    // The other way: from here to a slot on SERVER, and to the whole
    // network, which reaches SERVER, CLIENT2 and this machine.
    Peer server = On(1, {"mailslot-read", "\\\\.\\mailslot\\korv\\net", "2"});
    Peer client = On(2, {"mailslot-read", "\\\\.\\mailslot\\korv\\net", "1"});
    ASSERT_EQ(server.Line(), "ready 0");
    ASSERT_EQ(client.Line(), "ready 0");
    std::string me = std::to_string(GetCurrentProcessId());
    for (const char16_t* path : {u"\\\\SERVER\\mailslot\\korv\\net", u"\\\\*\\mailslot\\korv\\net"}) {
        HANDLE h = CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        DWORD written = 0;
        EXPECT_TRUE(WriteFile(h, path[2] == u'*' ? "all" : "one", 3, &written, nullptr));
        CloseHandle(h);
    }
    EXPECT_EQ(server.Line(), "one KORVPC " + me + " 0 Administrator");
    EXPECT_EQ(server.Line(), "all KORVPC " + me + " 0 Administrator");
    EXPECT_EQ(client.Line(), "all KORVPC " + me + " 0 Administrator");
    EXPECT_EQ(Next(slot), "all KORVPC " + me + " 0 Administrator");
    EXPECT_EQ(server.Exit(), 0);
    EXPECT_EQ(client.Exit(), 0);
    CloseHandle(slot);
}

TEST_F(NetworkTest, LimitsAndUnknownComputers) {
    HANDLE slot = CreateMailslotW(u"\\\\.\\mailslot\\big", 0, 20000, nullptr);
    ASSERT_NE(slot, INVALID_HANDLE_VALUE);
    // Unknown computers are not on the network; a slot elsewhere need not
    // exist to be opened (nobody can tell from here).
    EXPECT_EQ(CreateFileW(u"\\\\NOBODY\\mailslot\\big", GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                          nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_BAD_NETPATH);
    HANDLE nobody = CreateFileW(u"\\\\SERVER\\mailslot\\nobody", GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(nobody, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    EXPECT_TRUE(WriteFile(nobody, "lost", 4, &written, nullptr));
    CloseHandle(nobody);

    // 424 bytes is the most one message carries between computers; a slot
    // of this machine takes more.
    std::string big(425, 'x');
    Peer p = On(1, {"mailslot-write", "\\\\KORVPC\\mailslot\\big", big.substr(0, 424)});
    EXPECT_EQ(p.Line(), "pid " + std::to_string(p.pid));
    EXPECT_EQ(p.Exit(), 0);
    Peer over = On(1, {"mailslot-write", "\\\\KORVPC\\mailslot\\big", big});
    EXPECT_EQ(over.Line(), "write failed " + std::to_string(ERROR_BAD_NETPATH));
    EXPECT_EQ(over.Exit(), 2);
    HANDLE local = CreateFileW(u"\\\\.\\mailslot\\big", GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                               nullptr);
    EXPECT_TRUE(WriteFile(local, big.data(), 425, &written, nullptr));
    CloseHandle(local);
    char buf[512];
    DWORD read = 0;
    ASSERT_TRUE(ReadFile(slot, buf, sizeof buf, &read, nullptr));
    EXPECT_EQ(read, 424u);
    ASSERT_TRUE(ReadFile(slot, buf, sizeof buf, &read, nullptr));
    EXPECT_EQ(read, 425u);
    CloseHandle(slot);
}

TEST_F(NetworkTest, InjectedLossDuplicationAndDelay) {
    HANDLE slot = CreateMailslotW(u"\\\\.\\mailslot\\faults", 0, 20000, nullptr);
    ASSERT_NE(slot, INVALID_HANDLE_VALUE);
    struct Case {
        plat::network::Faults faults;
        std::vector<std::string> sent;
        std::vector<std::string> received;
    };
    const Case cases[] = {
        {{1, 0, 0, 0}, {"a", "b", "c"}, {"b", "c"}},
        {{0, 2, 0, 0}, {"a", "b", "c"}, {"a", "a", "b", "b", "c"}},
        {{1, 1, 0, 0}, {"a", "b", "c"}, {"b", "b", "c"}},
        // A delayed datagram is overtaken by the ones sent after it.
        {{0, 0, 1, 300}, {"a", "b", "c"}, {"b", "c", "a"}},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(plat::network::InjectFaults(Folder(), c.faults));
        std::vector<std::string> args = {"mailslot-write", "\\\\KORVPC\\mailslot\\faults"};
        args.insert(args.end(), c.sent.begin(), c.sent.end());
        Peer p = On(2, args);
        EXPECT_EQ(p.Line(), "pid " + std::to_string(p.pid));
        EXPECT_EQ(p.Exit(), 0);
        std::vector<std::string> got;
        for (size_t i = 0; i < c.received.size(); ++i) {
            std::string m = Next(slot);
            got.push_back(m.substr(0, m.find(' ')));
            EXPECT_NE(m.find(" CLIENT2 " + std::to_string(p.pid) + " "), std::string::npos) << m;
        }
        EXPECT_EQ(got, c.received);
        DWORD count = 1;
        ASSERT_TRUE(GetMailslotInfo(slot, nullptr, nullptr, &count, nullptr));
        EXPECT_EQ(count, 0u);
    }
    CloseHandle(slot);
}

// Anyone may write into the network folder: what arrives is checked whole
// and the sender is the socket it came from, never what the bytes claim.
TEST_F(NetworkTest, BadDatagramsAreDroppedAndTheBrokerServesOn) {
    HANDLE slot = CreateMailslotW(u"\\\\.\\mailslot\\probe", 0, 20000, nullptr);
    ASSERT_NE(slot, INVALID_HANDLE_VALUE);
    auto bound = [&](const std::string& name) {
        int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (!name.empty()) {
            sockaddr_un a{};
            a.sun_family = AF_UNIX;
            std::string path = name[0] == '/' ? name : Folder() + "/hub/" + name;
            std::strcpy(a.sun_path, path.c_str());
            EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        }
        return fd;
    };
    auto send = [&](int fd, const std::vector<uint8_t>& bytes) {
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::string path = Folder() + "/hub/KORVPC";
        std::strcpy(a.sun_path, path.c_str());
        ASSERT_EQ(::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a),
                  ssize_t(bytes.size()));
    };
    dg::Message m;
    m.senderPid = 77;
    m.senderSession = 1;
    m.senderUser = u"Mallory";
    m.slot = u"\\MAILSLOT\\PROBE";
    m.data = {'o', 'k'};
    std::vector<uint8_t> good = dg::Encode(m);
    int evil = bound("EVIL");
    int anonymous = bound("");
    int badName = bound("bad.name");
    // A socket named like a computer of the network, in a folder of its own.
    std::filesystem::create_directories(net_ + "/elsewhere");
    int fakeServer = bound(net_ + "/elsewhere/SERVER");
    std::vector<uint8_t> lying = good;
    lying[8] ^= 1;
    std::vector<uint8_t> extra = good;
    extra.push_back(0);
    m.data.assign(425, 'x');
    std::vector<uint8_t> oversized = dg::Encode(m);
    send(evil, {});
    send(evil, {1, 2, 3});
    send(evil, lying);
    send(evil, extra);
    send(evil, oversized);
    send(evil, std::vector<uint8_t>(dg::kMaxDatagram + 1, 0));
    // Well formed, but from no broker of the network: whatever they say of
    // their sender, or whatever their socket is called, they are dropped.
    send(anonymous, good);
    send(badName, good);
    send(evil, good);
    send(fakeServer, good);
    for (int fd : {evil, anonymous, badName, fakeServer}) ::close(fd);
    // The broker still carries messages between machines, and the first
    // one read is the real one.
    Peer p = On(1, {"mailslot-write", "\\\\KORVPC\\mailslot\\probe", "after"});
    EXPECT_EQ(p.Line(), "pid " + std::to_string(p.pid));
    EXPECT_EQ(p.Exit(), 0);
    EXPECT_EQ(Next(slot), "after SERVER " + std::to_string(p.pid) + " 0 Administrator");
    DWORD count = 1;
    ASSERT_TRUE(GetMailslotInfo(slot, nullptr, nullptr, &count, nullptr));
    EXPECT_EQ(count, 0u);
    CloseHandle(slot);
}

// A computer that is down (plat::network::SetDown) sends and receives
// nothing; what is written meanwhile is lost, as on a cut cable. Messages
// between two brokers keep their order, so the first message read after
// the computer is back shows whether anything came through.
TEST_F(NetworkTest, AComputerThatIsDownExchangesNoMessages) {
    HANDLE slot = CreateMailslotW(u"\\\\.\\mailslot\\korv\\down", 0, 20000, nullptr);
    ASSERT_NE(slot, INVALID_HANDLE_VALUE);
    for (const char16_t* down : {u"SERVER", u"KORVPC"}) {
        ASSERT_TRUE(plat::network::SetDown(down, true));
        EXPECT_TRUE(plat::network::IsDown(down));
        Peer lost = On(1, {"mailslot-write", "\\\\KORVPC\\mailslot\\korv\\down", "lost"});
        EXPECT_EQ(lost.Line(), "pid " + std::to_string(lost.pid));  // the writer cannot know
        EXPECT_EQ(lost.Exit(), 0);
        ASSERT_TRUE(plat::network::SetDown(down, false));
        Peer after = On(1, {"mailslot-write", "\\\\KORVPC\\mailslot\\korv\\down", "after"});
        EXPECT_EQ(after.Line(), "pid " + std::to_string(after.pid));
        EXPECT_EQ(after.Exit(), 0);
        EXPECT_EQ(Next(slot).substr(0, 12), "after SERVER");
    }
    CloseHandle(slot);
}

}  // namespace
}  // namespace broker_test

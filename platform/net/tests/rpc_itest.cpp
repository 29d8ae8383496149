// The RPC runtime between processes, sessions and computers: string
// bindings, calls on each protocol sequence, the server's states as the
// listening query and a call see them, who the server thinks is calling,
// tickets that must not pass, bad strings, and callers waiting their turn.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <future>
#include <thread>

#include "echo_interface.h"
#include "plat/machine.h"
#include "plat/network.h"
#include "plat/rpc_bounds.h"
#include "plat/testing/network.h"

namespace {

using namespace std::chrono_literals;
using plat::testing::Network;

struct Seq {
    const char16_t* protseq;
    const char16_t* endpoint;
    const char* arg;  // for the peer: PROTSEQ=ENDPOINT
};
const Seq kSeqs[] = {
    {u"ncacn_ip_tcp", u"1000", "ncacn_ip_tcp=1000"},
    {u"ncacn_np", u"\\pipe\\ZUD1", "ncacn_np=\\pipe\\ZUD1"},
    {u"ncacn_nb_nb", u"100", "ncacn_nb_nb=100"},
};

std::string Narrow(const std::u16string& s) { return std::string(s.begin(), s.end()); }

void WaitUntil(const std::function<bool()>& condition) {
    auto giveUp = std::chrono::steady_clock::now() + 20s;
    while (!condition()) {
        ASSERT_LT(std::chrono::steady_clock::now(), giveUp) << "condition never came true";
        std::this_thread::sleep_for(1ms);
    }
}

// KORVPC (this process), SERVER and CLIENT on one network.
class RpcTest : public ::testing::Test {
protected:
    void SetUp() override {
        plat::machine::Options client;
        client.users = {{u"Administrator", true}, {u"User", false}, {u"Bob", false}};
        ASSERT_TRUE(net_.AddComputer(u"KORVPC")) << net_.Error();
        ASSERT_TRUE(net_.AddComputer(u"SERVER")) << net_.Error();
        ASSERT_TRUE(net_.AddComputer(u"CLIENT", client)) << net_.Error();
        net_.Enter(u"KORVPC");
        echo::managerCalls = 0;
        echo::onEcho = nullptr;
        echo::onHold = nullptr;
    }
    void TearDown() override {
        // The server of this process lives as long as the process: leave it quiet.
        RpcMgmtStopServerListening(nullptr);
        RpcServerUnregisterIf(nullptr, nullptr, 1);
    }

    // This process serves the echo interface on all three.
    void ServeHere(unsigned maxCalls = RPC_C_LISTEN_MAX_CALLS_DEFAULT) {
        for (const auto& s : kSeqs)
            ASSERT_EQ(RpcServerUseProtseqEpW(const_cast<RPC_WSTR>(s.protseq), 1, const_cast<RPC_WSTR>(s.endpoint),
                                             nullptr),
                      RPC_S_OK);
        ASSERT_EQ(RpcServerRegisterIfEx(const_cast<plat::rpc::Interface*>(&echo::kServer), nullptr, nullptr, 0,
                                        maxCalls, echo::Callback),
                  RPC_S_OK);
        ASSERT_EQ(RpcServerListen(1, maxCalls, 1), RPC_S_OK);
    }

    std::unique_ptr<Network::Program> Peer(const std::u16string& computer, const std::vector<std::string>& args,
                                           const std::u16string& user = {}, DWORD session = 0) {
        return net_.Start(computer, RPC_PEER, args, user, session);
    }

    // RpcMgmtIsServerListening and an echo call, from this process.
    std::pair<RPC_STATUS, RPC_STATUS> Ask(const Seq& s, const char16_t* address) {
        RPC_BINDING_HANDLE b = nullptr;
        EXPECT_EQ(echo::Bind(s.protseq, address, s.endpoint, true, b), RPC_S_OK);
        RPC_STATUS listening = RpcMgmtIsServerListening(b);
        LONG result = 0;
        RPC_STATUS call = echo::Echo(b, 5, u"abc", result);
        if (call == RPC_S_OK) {
            EXPECT_EQ(result, 8);
        }
        RpcBindingFree(&b);
        return {listening, call};
    }

    Network net_;
};

TEST_F(RpcTest, StringBindingsAreComposedAndParsedWithoutTraffic) {
    RPC_WSTR text = nullptr;
    ASSERT_EQ(RpcStringBindingComposeW(nullptr, const_cast<RPC_WSTR>(u"ncacn_np"), const_cast<RPC_WSTR>(u"SERVER"),
                                       const_cast<RPC_WSTR>(u"\\pipe\\ZUD1"), nullptr, &text),
              RPC_S_OK);
    EXPECT_EQ(std::u16string(text), u"ncacn_np:SERVER[\\pipe\\ZUD1]");
    RpcStringFreeW(&text);
    EXPECT_EQ(text, nullptr);
    ASSERT_EQ(RpcStringBindingComposeW(nullptr, const_cast<RPC_WSTR>(u"ncacn_ip_tcp"), nullptr, nullptr, nullptr, &text),
              RPC_S_OK);
    EXPECT_EQ(std::u16string(text), u"ncacn_ip_tcp:");
    RpcStringFreeW(&text);

    struct Case {
        const char16_t* binding;
        RPC_STATUS status;
    };
    const Case cases[] = {
        {u"ncacn_ip_tcp:SERVER[1000]", RPC_S_OK},
        {u"ncacn_np:SERVER[\\pipe\\ZUD1]", RPC_S_OK},
        {u"ncacn_nb_nb:NOSUCHPC[100]", RPC_S_OK},  // nothing is sent yet
        {u"NCACN_IP_TCP:[1000,Security=none]", RPC_S_OK},
        {u"ncacn_ip_tcp", RPC_S_INVALID_STRING_BINDING},
        {u":SERVER[1000]", RPC_S_INVALID_STRING_BINDING},
        {u"ncacn_ip_tcp:SERVER[1000", RPC_S_INVALID_STRING_BINDING},
        {u"ncacn_ip_tcp:SERVER[1000]x", RPC_S_INVALID_STRING_BINDING},
        {u"ncadg_ip_udp:SERVER[1000]", RPC_S_PROTSEQ_NOT_SUPPORTED},
    };
    for (const auto& c : cases) {
        RPC_BINDING_HANDLE b = nullptr;
        EXPECT_EQ(RpcBindingFromStringBindingW(const_cast<RPC_WSTR>(c.binding), &b), c.status) << Narrow(c.binding);
        EXPECT_EQ(b != nullptr, c.status == RPC_S_OK);
        if (b) {
            EXPECT_EQ(RpcBindingFree(&b), RPC_S_OK);
        }
    }

    // A machine that offers only TCP.
    ASSERT_TRUE(net_.SetProtseqs(u"KORVPC", "ncacn_ip_tcp"));
    EXPECT_EQ(RpcNetworkIsProtseqValidW(const_cast<RPC_WSTR>(u"ncacn_ip_tcp")), RPC_S_OK);
    EXPECT_EQ(RpcNetworkIsProtseqValidW(const_cast<RPC_WSTR>(u"ncacn_np")), RPC_S_PROTSEQ_NOT_SUPPORTED);
    EXPECT_EQ(RpcNetworkIsProtseqValidW(const_cast<RPC_WSTR>(u"ncacn_what")), RPC_S_INVALID_RPC_PROTSEQ);
    RPC_BINDING_HANDLE b = nullptr;
    EXPECT_EQ(RpcBindingFromStringBindingW(const_cast<RPC_WSTR>(u"ncacn_nb_nb:SERVER[100]"), &b),
              RPC_S_PROTSEQ_NOT_SUPPORTED);
    EXPECT_EQ(RpcServerUseProtseqEpW(const_cast<RPC_WSTR>(u"ncacn_np"), 1, const_cast<RPC_WSTR>(u"\\pipe\\ZUD1"), nullptr),
              RPC_S_PROTSEQ_NOT_SUPPORTED);
}

TEST_F(RpcTest, CallsRoundTripOnEachProtocolSequenceWithTheCallerKnown) {
    ServeHere();
    for (const auto& s : kSeqs)
        for (const char16_t* address : {u"", u"localhost", u"korvpc"}) {
            EXPECT_EQ(Ask(s, address), std::make_pair(RPC_S_OK, RPC_S_OK)) << Narrow(s.protseq) << " " << Narrow(address);
            std::lock_guard lock(echo::seenLock);
            EXPECT_EQ(echo::lastSeen.computer, u"KORVPC");
            EXPECT_EQ(echo::lastSeen.user, u"Administrator");
            EXPECT_EQ(echo::lastSeen.process, DWORD(::getpid()));
            EXPECT_TRUE(echo::lastSeen.administrator);
            EXPECT_EQ(echo::lastPrivs, u"KORVPC\\Administrator");
        }
    EXPECT_EQ(echo::managerCalls, 9);

    // The server's own errors.
    EXPECT_EQ(RpcServerUseProtseqEpW(const_cast<RPC_WSTR>(u"ncacn_ip_tcp"), 1, const_cast<RPC_WSTR>(u"1000"), nullptr),
              RPC_S_OK);  // ours already
    EXPECT_EQ(RpcServerRegisterIfEx(const_cast<plat::rpc::Interface*>(&echo::kServer), nullptr, nullptr, 0, 1,
                                    echo::Callback),
              RPC_S_TYPE_ALREADY_REGISTERED);
    EXPECT_EQ(RpcServerListen(1, 1, 1), RPC_S_ALREADY_LISTENING);
    EXPECT_EQ(RpcServerUseProtseqEpW(const_cast<RPC_WSTR>(u"ncacn_ip_tcp"), 1, const_cast<RPC_WSTR>(u"http"), nullptr),
              RPC_S_INVALID_ENDPOINT_FORMAT);
    EXPECT_EQ(RpcServerUseProtseqEpW(const_cast<RPC_WSTR>(u"ncacn_np"), 1, const_cast<RPC_WSTR>(u"\\pipe\\..\\x/y"), nullptr),
              RPC_S_INVALID_ENDPOINT_FORMAT);
}

TEST_F(RpcTest, CallsTheServerRefuses) {
    ServeHere();
    RPC_BINDING_HANDLE b = nullptr, plain = nullptr;
    ASSERT_EQ(echo::Bind(u"ncacn_np", u"", u"\\pipe\\ZUD1", true, b), RPC_S_OK);
    ASSERT_EQ(echo::Bind(u"ncacn_np", u"", u"\\pipe\\ZUD1", false, plain), RPC_S_OK);

    // Stub data the manager must never see.
    auto stringCall = [&](uint32_t max, uint32_t offset, uint32_t actual, const std::u16string& units) {
        plat::rpc::NdrWriter w;
        w.Long(1);
        w.Long(LONG(max));
        w.Long(LONG(offset));
        w.Long(LONG(actual));
        std::vector<uint8_t> bytes = w.Take();
        for (char16_t c : units) {
            bytes.push_back(uint8_t(c));
            bytes.push_back(uint8_t(c >> 8));
        }
        std::vector<uint8_t> out;
        return plat::rpc::Call(b, echo::kClient, 0, bytes, out);
    };
    std::u16string big(4096, u'x');
    struct Case {
        const char* what;
        std::function<RPC_STATUS()> call;
        RPC_STATUS status;
    };
    const Case cases[] = {
        {"longest string", [&] { return stringCall(4096, 0, 4096, big.substr(0, 4095) + u'\0'); }, RPC_S_OK},
        {"over 4096 units", [&] { return stringCall(4097, 0, 4097, big + u'\0'); }, RPC_X_BAD_STUB_DATA},
        {"unterminated", [&] { return stringCall(3, 0, 3, u"abc"); }, RPC_X_BAD_STUB_DATA},
        {"miscounted", [&] { return stringCall(3, 0, 4, std::u16string(u"ab\0\0", 4)); }, RPC_X_BAD_STUB_DATA},
        {"short stub data", [&] { std::vector<uint8_t> out; return plat::rpc::Call(b, echo::kClient, 1, {1, 0}, out); },
         RPC_X_BAD_STUB_DATA},
        {"no such procedure", [&] { std::vector<uint8_t> out; return plat::rpc::Call(b, echo::kClient, 7, {}, out); },
         RPC_S_PROCNUM_OUT_OF_RANGE},
        {"unknown interface",
         [&] {
             plat::rpc::Interface other = echo::kClient;
             other.id.uuid.Data1 ^= 1;
             std::vector<uint8_t> out;
             return plat::rpc::Call(b, other, 0, {}, out);
         },
         RPC_S_UNKNOWN_IF},
        {"newer minor version",
         [&] {
             plat::rpc::Interface other = echo::kClient;
             other.id.minor = 1;
             std::vector<uint8_t> out;
             return plat::rpc::Call(b, other, 0, {}, out);
         },
         RPC_S_UNKNOWN_IF},
        {"no authentication", [&] { LONG r; return echo::Echo(plain, 1, u"a", r); }, RPC_S_ACCESS_DENIED},
    };
    for (const auto& c : cases) {
        int before = echo::managerCalls;
        EXPECT_EQ(c.call(), c.status) << c.what;
        EXPECT_EQ(echo::managerCalls - before, c.status == RPC_S_OK ? 1 : 0) << c.what;
    }
    // The exception frame the stubs raise through.
    RPC_STATUS caught = 0;
    RpcTryExcept {
        LONG r;
        RPC_STATUS st = echo::Echo(plain, 1, u"a", r);
        if (st) RpcRaiseException(st);
    }
    RpcExcept(RpcExceptionCode() == RPC_S_ACCESS_DENIED) {
        caught = RPC_STATUS(RpcExceptionCode());
    }
    RpcEndExcept
    EXPECT_EQ(caught, RPC_S_ACCESS_DENIED);
    RpcBindingFree(&b);
    RpcBindingFree(&plain);
}

// A bind written by hand, on the pipe endpoint of this machine.
std::pair<bool, RPC_STATUS> RawCall(const std::string& root, const std::optional<plat::rpc::wire::Ticket>& ticket) {
    namespace w = plat::rpc::wire;
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string path = root + "/run/rpc/np/ZUD1";
    std::strcpy(addr.sun_path, path.c_str());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return {false, 0};
    }
    auto send = [&](const std::vector<uint8_t>& b) { return ::send(fd, b.data(), b.size(), MSG_NOSIGNAL) == ssize_t(b.size()); };
    auto read = [&](std::vector<uint8_t>& b) {
        b.assign(16, 0);
        if (::recv(fd, b.data(), 16, MSG_WAITALL) != 16) return false;
        size_t n = size_t(b[8] | (b[9] << 8));
        b.resize(n);
        return ::recv(fd, b.data() + 16, n - 16, MSG_WAITALL) == ssize_t(n - 16);
    };
    w::Bind bind;
    bind.callId = 1;
    bind.abstract = echo::kId;
    bind.transfer = plat::rpc::kNdr20;
    if (ticket) bind.auth = w::Auth{RPC_C_AUTHN_WINNT, RPC_C_AUTHN_LEVEL_PKT_PRIVACY, w::EncodeTicket(*ticket)};
    std::vector<uint8_t> reply;
    bool acked = send(w::Encode(bind)) && read(reply) && w::DecodeBindAck(reply).has_value();
    plat::rpc::NdrWriter args;
    args.Long(1);
    args.WideString(u"z");
    RPC_STATUS status = RPC_S_CALL_FAILED;
    if (acked && send(w::Encode(w::Request{2, 0, 0, args.Take()})[0]) && read(reply)) {
        if (auto fault = w::DecodeFault(reply)) status = w::StatusOfFault(fault->status);
        else if (w::DecodeResponseFragment(reply)) status = RPC_S_OK;
    }
    ::close(fd);
    return {acked, status};
}

TEST_F(RpcTest, ForgedReplayedAndMisdirectedTicketsAreRefused) {
    ServeHere();
    std::string root = plat::machine::Root();
    plat::rpc::wire::Ticket real;
    ASSERT_TRUE(plat::rpc::IssueTicket(real));
    EXPECT_EQ(RawCall(root, real), std::make_pair(true, RPC_S_OK));
    EXPECT_EQ(RawCall(root, real), std::make_pair(true, RPC_S_ACCESS_DENIED)) << "used twice";

    plat::rpc::wire::Ticket forged;
    for (int i = 0; i < 16; ++i) forged.id[i] = uint8_t(0xA5 ^ i);
    forged.computer = u"KORVPC";
    EXPECT_EQ(RawCall(root, forged), std::make_pair(true, RPC_S_ACCESS_DENIED));

    // A real ticket of this machine that claims another computer is asked
    // of that computer, which never issued it.
    plat::rpc::wire::Ticket elsewhere;
    ASSERT_TRUE(plat::rpc::IssueTicket(elsewhere));
    elsewhere.computer = u"SERVER";
    EXPECT_EQ(RawCall(root, elsewhere), std::make_pair(true, RPC_S_ACCESS_DENIED));
    elsewhere.computer = u"NOWHERE";
    EXPECT_EQ(RawCall(root, elsewhere), std::make_pair(true, RPC_S_ACCESS_DENIED));
    EXPECT_EQ(RawCall(root, std::nullopt), std::make_pair(true, RPC_S_ACCESS_DENIED));
    EXPECT_EQ(echo::managerCalls, 1);
}

// Bytes that are no PDU of ours end their association; the server serves on.
TEST_F(RpcTest, MalformedPdusEndTheirAssociationAndTheServerServesOn) {
    ServeHere();
    std::string path = plat::machine::Root() + "/run/rpc/np/ZUD1";
    auto exchange = [&](std::vector<uint8_t> bytes) {
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strcpy(addr.sun_path, path.c_str());
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        ::shutdown(fd, SHUT_WR);
        std::vector<uint8_t> reply;
        uint8_t buf[256];
        ssize_t n;
        while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) reply.insert(reply.end(), buf, buf + n);
        ::close(fd);
        return reply;
    };
    plat::rpc::wire::Bind bind;
    bind.abstract = echo::kId;
    bind.transfer = plat::rpc::kNdr20;
    std::vector<uint8_t> good = plat::rpc::wire::Encode(bind);
    std::vector<uint8_t> twoContexts = good, otherSyntax = good, bigEndian = good;
    twoContexts[24] = 2;
    otherSyntax[56] ^= 0xFF;  // the transfer syntax's UUID
    bigEndian[4] = 0x00;
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        uint8_t replyType;  // 0xFF: the connection just ends
    };
    const Case cases[] = {
        {"not a PDU", {'G', 'E', 'T', ' ', '/', ' ', 'H', 'T', 'T', 'P', '/', '1', '.', '1', '\r', '\n'}, 0xFF},
        {"big-endian data", bigEndian, 0xFF},
        {"a bind of two contexts", twoContexts, plat::rpc::wire::kBindNak},
        {"another transfer syntax", otherSyntax, plat::rpc::wire::kBindAck},
        {"a request before any bind",
         plat::rpc::wire::Encode(plat::rpc::wire::Request{2, 0, 0, {1, 2, 3, 4}})[0], plat::rpc::wire::kBindNak},
        {"half a header", std::vector<uint8_t>(good.begin(), good.begin() + 10), 0xFF},
    };
    for (const auto& c : cases) {
        auto reply = exchange(c.bytes);
        if (c.replyType == 0xFF) {
            EXPECT_TRUE(reply.empty()) << c.what;
        } else {
            ASSERT_GE(reply.size(), 16u) << c.what;
            EXPECT_EQ(reply[2], c.replyType) << c.what;
        }
        if (c.replyType == plat::rpc::wire::kBindAck) {
            auto ack = plat::rpc::wire::DecodeBindAck(reply);
            ASSERT_TRUE(ack) << c.what;
            EXPECT_EQ(ack->result, plat::rpc::wire::kProviderRejection);
            EXPECT_EQ(ack->reason, plat::rpc::wire::kTransferSyntaxesNotSupported);
        }
    }
    EXPECT_EQ(Ask(kSeqs[1], u""), std::make_pair(RPC_S_OK, RPC_S_OK));
}

// What a broker vouches for: the process that asked, once, while it lives.
TEST_F(RpcTest, ATicketNamesItsHolderOnceAndNotAfterItsEnd) {
    auto holder = Peer(u"CLIENT", {"tickets", "3"}, u"User", 4);
    std::vector<std::string> hex = {holder->Line(), holder->Line(), holder->Line()};
    auto id = [&](int i) {
        std::array<uint8_t, 16> bytes{};
        for (size_t k = 0; k < 16 && hex[i].size() == 32; ++k)
            bytes[k] = uint8_t(std::stoi(hex[i].substr(2 * k, 2), nullptr, 16));
        return bytes;
    };
    for (const auto& h : hex) ASSERT_EQ(h.size(), 32u);
    EXPECT_NE(hex[0], hex[1]);
    plat::rpc::TicketHolder who;
    ASSERT_TRUE(plat::rpc::RedeemTicket(net_.Root(u"CLIENT"), id(0).data(), who));
    EXPECT_EQ(who.process, DWORD(holder->Pid()));
    EXPECT_EQ(who.session, 4u);
    EXPECT_EQ(who.user, u"User");
    EXPECT_EQ(who.computer, u"CLIENT");
    EXPECT_FALSE(plat::rpc::RedeemTicket(net_.Root(u"CLIENT"), id(0).data(), who)) << "used";
    EXPECT_FALSE(plat::rpc::RedeemTicket(net_.Root(u"SERVER"), id(1).data(), who)) << "another broker's";
    EXPECT_TRUE(plat::rpc::RedeemTicket(net_.Root(u"CLIENT"), id(1).data(), who));
    // Another process keeps CLIENT's broker (and its tickets) alive.
    auto keeper = Peer(u"CLIENT", {"tickets", "1"});
    ASSERT_EQ(keeper->Line().size(), 32u);
    EXPECT_EQ(holder->Exit(), 0);
    EXPECT_FALSE(plat::rpc::RedeemTicket(net_.Root(u"CLIENT"), id(2).data(), who)) << "its process has ended";
}

TEST_F(RpcTest, ServerStatesAsTheListeningQueryAndACallSeeThem) {
    const std::pair<RPC_STATUS, RPC_STATUS> unavailable{RPC_S_SERVER_UNAVAILABLE, RPC_S_SERVER_UNAVAILABLE};
    const std::pair<RPC_STATUS, RPC_STATUS> notListening{RPC_S_NOT_LISTENING, RPC_S_NOT_LISTENING};
    const std::pair<RPC_STATUS, RPC_STATUS> fine{RPC_S_OK, RPC_S_OK};
    auto all = [&](const std::pair<RPC_STATUS, RPC_STATUS>& want, const char* state) {
        for (const auto& s : kSeqs) EXPECT_EQ(Ask(s, u"SERVER"), want) << state << " " << Narrow(s.protseq);
    };
    all(unavailable, "no endpoint");
    auto server = Peer(u"SERVER", {"serve", kSeqs[0].arg, kSeqs[1].arg, kSeqs[2].arg, "nolisten"});
    ASSERT_EQ(server->Line(), "ready 0");
    all(notListening, "not listening");
    ASSERT_TRUE(server->Say("listen"));
    ASSERT_EQ(server->Line(), "listening 0");
    all(fine, "listening");
    for (int i = 0; i < 3; ++i) EXPECT_EQ(server->Line().rfind("echo KORVPC Administrator 0 ", 0), 0u);
    ASSERT_TRUE(server->Say("stop"));
    ASSERT_EQ(server->Line(), "stopped 0");
    all(notListening, "stopped");
    ASSERT_TRUE(server->Say("stop"));
    EXPECT_EQ(server->Line(), "stopped 1715");
    server->Kill();
    all(unavailable, "killed");

    server = Peer(u"SERVER", {"serve", kSeqs[0].arg, kSeqs[1].arg, kSeqs[2].arg});
    ASSERT_EQ(server->Line(), "ready 0");
    all(fine, "started again");
    for (int i = 0; i < 3; ++i) server->Line();
    ASSERT_TRUE(plat::network::SetDown(u"SERVER", true));
    all(unavailable, "computer down");
    ASSERT_TRUE(plat::network::SetDown(u"SERVER", false));
    all(fine, "computer up again");
    EXPECT_EQ(Ask(kSeqs[0], u"NOSUCHPC"), unavailable);
    EXPECT_EQ(Ask(kSeqs[0], u"ALONGERNAMETHANNETBIOS"), unavailable);
}

TEST_F(RpcTest, AServerThatDiesDuringACallFailsTheCall) {
    for (const auto& s : kSeqs) {
        auto server = Peer(u"SERVER", {"serve", s.arg});
        ASSERT_EQ(server->Line(), "ready 0");
        auto call = std::async(std::launch::async, [&] {
            RPC_BINDING_HANDLE b = nullptr;
            echo::Bind(s.protseq, u"SERVER", s.endpoint, true, b);
            BYTE r = 0;
            RPC_STATUS st = echo::Hold(b, 1, r);
            RpcBindingFree(&b);
            return st;
        });
        ASSERT_EQ(server->Line(), "hold 1");
        server->Kill();
        EXPECT_EQ(call.get(), RPC_S_CALL_FAILED) << Narrow(s.protseq);
    }
}

TEST_F(RpcTest, TheServerKnowsCallersOfOtherComputersAndSessions) {
    net_.Enter(u"SERVER");
    ServeHere();
    struct Case {
        std::u16string computer;
        std::u16string user;
        DWORD session;
        const char16_t* address;
        std::u16string localUser;
        bool admin;
    };
    const Case cases[] = {
        {u"CLIENT", u"User", 0, u"SERVER", u"User", false},
        {u"CLIENT", u"Administrator", 1, u"server", u"Administrator", true},
        {u"CLIENT", u"Bob", 0, u"SERVER", u"Guest", false},  // no Bob on SERVER
        {u"SERVER", u"User", 2, u"", u"User", false},
    };
    for (const auto& c : cases)
        for (const auto& s : kSeqs) {
            std::string what = Narrow(c.computer) + " " + Narrow(c.user) + " " + Narrow(s.protseq);
            auto client = Peer(c.computer, {"call", Narrow(s.protseq), Narrow(c.address), Narrow(s.endpoint)}, c.user,
                               c.session);
            EXPECT_EQ(client->Line(), "ok 8") << what;
            pid_t pid = client->Pid();
            EXPECT_EQ(client->Exit(), 0);
            std::lock_guard lock(echo::seenLock);
            EXPECT_EQ(echo::lastSeen.computer, c.computer) << what;
            EXPECT_EQ(echo::lastSeen.user, c.user) << what;
            EXPECT_EQ(echo::lastSeen.session, c.session) << what;
            EXPECT_EQ(echo::lastSeen.process, DWORD(pid)) << what;
            EXPECT_EQ(echo::lastSeen.localUser, c.localUser) << what;
            EXPECT_EQ(echo::lastSeen.administrator, c.admin) << what;
            EXPECT_EQ(echo::lastPrivs, c.computer + u"\\" + c.user) << what;
        }
    auto unauthenticated = Peer(u"CLIENT", {"call", "ncacn_ip_tcp", "SERVER", "1000", "noauth"});
    EXPECT_EQ(unauthenticated->Line(), "raised 5");
}

TEST_F(RpcTest, EndpointsHeldByAnotherProcess) {
    for (const auto& s : kSeqs) {
        auto holder = Peer(u"KORVPC", {"use", Narrow(s.protseq), Narrow(s.endpoint)});
        ASSERT_EQ(holder->Line(), "0");
        EXPECT_EQ(RpcServerUseProtseqEpW(const_cast<RPC_WSTR>(s.protseq), 1, const_cast<RPC_WSTR>(s.endpoint), nullptr),
                  RPC_S_DUPLICATE_ENDPOINT)
            << Narrow(s.protseq);
        holder->Kill();  // a dead holder's entry is free
        EXPECT_EQ(RpcServerUseProtseqEpW(const_cast<RPC_WSTR>(s.protseq), 1, const_cast<RPC_WSTR>(s.endpoint), nullptr),
                  RPC_S_OK)
            << Narrow(s.protseq);
    }
}

TEST_F(RpcTest, CallsBeyondTheLimitWaitInTheOrderTheyCame) {
    std::mutex m;
    std::condition_variable cv;
    bool release = false;
    std::vector<LONG> order;
    echo::onHold = [&](LONG n) -> BYTE {
        std::unique_lock lock(m);
        order.push_back(n);
        cv.notify_all();
        cv.wait(lock, [&] { return release; });
        return BYTE(n);
    };
    ServeHere(1);
    auto call = [](LONG n) {
        RPC_BINDING_HANDLE b = nullptr;
        echo::Bind(u"ncacn_ip_tcp", u"", u"1000", true, b);
        BYTE r = 0;
        RPC_STATUS st = echo::Hold(b, n, r);
        RpcBindingFree(&b);
        return st == RPC_S_OK ? LONG(r) : -LONG(st);
    };
    auto first = std::async(std::launch::async, call, 1);
    {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return order.size() == 1; });
    }
    auto second = std::async(std::launch::async, call, 2);
    WaitUntil([] { return plat::rpc::WaitingCalls() == 1; });
    auto third = std::async(std::launch::async, call, 3);
    WaitUntil([] { return plat::rpc::WaitingCalls() == 2; });
    // The listening query is no call: it answers while calls wait.
    RPC_BINDING_HANDLE b = nullptr;
    ASSERT_EQ(echo::Bind(u"ncacn_ip_tcp", u"", u"1000", true, b), RPC_S_OK);
    EXPECT_EQ(RpcMgmtIsServerListening(b), RPC_S_OK);
    RpcBindingFree(&b);
    {
        std::lock_guard lock(m);
        EXPECT_EQ(order, std::vector<LONG>{1});
        release = true;
        cv.notify_all();
    }
    EXPECT_EQ(first.get(), 1);
    EXPECT_EQ(second.get(), 2);
    EXPECT_EQ(third.get(), 3);
    EXPECT_EQ(order, (std::vector<LONG>{1, 2, 3}));
}

// ---- bounds on associations ----------------------------------------------

// A field of /proc/self/status ("Threads", "VmRSS" in kB).
long ProcessStatus(const std::string& field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
    return -1;
}

// A raw association with this process's server, on its named-pipe endpoint.
int ConnectRaw() {
    const std::string path = plat::machine::Root() + "/run/rpc/np/ZUD1";
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The next PDU the server sends; empty when it closed the association.
std::vector<uint8_t> ReadPdu(int fd) {
    std::vector<uint8_t> pdu(plat::rpc::wire::kHeaderSize);
    if (::recv(fd, pdu.data(), pdu.size(), MSG_WAITALL) != ssize_t(pdu.size())) return {};
    plat::rpc::wire::CommonHeader h;
    if (!plat::rpc::wire::ParseHeader(pdu.data(), pdu.size(), h)) return {};
    pdu.resize(h.fragLength);
    const size_t rest = pdu.size() - plat::rpc::wire::kHeaderSize;
    if (rest && ::recv(fd, pdu.data() + plat::rpc::wire::kHeaderSize, rest, MSG_WAITALL) != ssize_t(rest)) return {};
    return pdu;
}

// Binds the echo interface on a raw association, with a ticket of this
// process or none; whether the server accepted it.
bool BindRaw(int fd, bool ticketed) {
    plat::rpc::wire::Bind bind;
    bind.callId = 1;
    bind.abstract = echo::kId;
    bind.transfer = plat::rpc::kNdr20;
    if (ticketed) {
        plat::rpc::wire::Ticket ticket;
        if (!plat::rpc::IssueTicket(ticket)) return false;
        bind.auth = plat::rpc::wire::Auth{RPC_C_AUTHN_WINNT, RPC_C_AUTHN_LEVEL_CONNECT,
                                          plat::rpc::wire::EncodeTicket(ticket)};
    }
    const auto bytes = plat::rpc::wire::Encode(bind);
    if (::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) != ssize_t(bytes.size())) return false;
    const auto ack = plat::rpc::wire::DecodeBindAck(ReadPdu(fd));
    return ack && ack->result == plat::rpc::wire::kAcceptance;
}

// Whether the server closed the association (waits for it to; a server
// that never does fails the test rather than hang it).
bool ClosedByServer(int fd) {
    pollfd p{fd, POLLIN, 0};
    char c;
    return ::poll(&p, 1, 20000) == 1 && ::recv(fd, &c, 1, 0) == 0;
}

class RpcBoundsTest : public RpcTest {
protected:
    void SetUp() override {
        RpcTest::SetUp();
        saved_ = plat::rpc::GetServerBounds();
    }
    void TearDown() override {
        RpcTest::TearDown();
        plat::rpc::SetServerBounds(saved_);
    }
    plat::rpc::ServerBounds saved_;
};

TEST_F(RpcBoundsTest, TenThousandIdleAssociationsCostBoundedThreadsAndMemoryAndTheServerAnswersOn) {
    // The flood and the server share this process: its descriptor limit is
    // raised to what the system allows, and the flood is as large as that
    // leaves room for (10 000 wherever the hard limit is 12 000 or more).
    rlimit files{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &files), 0);
    files.rlim_cur = files.rlim_max;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &files), 0);
    const size_t flood = std::min<size_t>(10000, files.rlim_cur > 2000 ? files.rlim_cur - 2000 : 0);
    ASSERT_GE(flood, 1000u) << "descriptor limit " << files.rlim_cur;
    RecordProperty("idle_associations", int(flood));

    const plat::rpc::ServerBounds bounds = plat::rpc::GetServerBounds();
    ServeHere();
    EXPECT_EQ(Ask(kSeqs[1], u"").second, RPC_S_OK);  // the server's threads are up
    const long threadsBefore = ProcessStatus("Threads"), memoryBefore = ProcessStatus("VmRSS");

    std::vector<int> idle;
    idle.reserve(flood);
    for (size_t i = 0; i < flood; ++i) {
        const int fd = ConnectRaw();
        ASSERT_GE(fd, 0) << i;
        idle.push_back(fd);
    }
    // A real client is answered on every protocol sequence; the server
    // keeps no more associations and threads than its bounds, and no
    // memory to speak of for those it dropped.
    for (const auto& s : kSeqs) EXPECT_EQ(Ask(s, u""), std::make_pair(RPC_S_OK, RPC_S_OK)) << Narrow(s.protseq);
    EXPECT_LE(plat::rpc::OpenAssociations(), bounds.associations);
    EXPECT_LE(plat::rpc::ServerThreads(), 1 + bounds.workers);
    EXPECT_LE(ProcessStatus("Threads"), threadsBefore + long(bounds.workers));
    EXPECT_LE(ProcessStatus("VmRSS") - memoryBefore, 64L * 1024) << "kB";
    for (int fd : idle) ::close(fd);
}

TEST_F(RpcBoundsTest, AssociationsThatWaitTooLongAreClosed) {
    plat::rpc::ServerBounds bounds = plat::rpc::GetServerBounds();
    // Long enough for a bind sent right after connecting to come first.
    bounds.unauthenticatedMs = 2000;
    bounds.idleMs = 20;
    plat::rpc::SetServerBounds(bounds);
    ServeHere();
    // Nothing sent; a bind without a ticket; a ticketed bind and no call:
    // each is closed after its time, and the server serves on.
    const int silent = ConnectRaw();
    ASSERT_GE(silent, 0);
    EXPECT_TRUE(ClosedByServer(silent));
    const int anonymous = ConnectRaw();
    ASSERT_TRUE(BindRaw(anonymous, false));
    EXPECT_TRUE(ClosedByServer(anonymous));
    // (Its ticket takes a round trip to the broker: the time without one
    // is long enough for it here.)
    bounds.unauthenticatedMs = 600000;
    plat::rpc::SetServerBounds(bounds);
    const int idle = ConnectRaw();
    ASSERT_TRUE(BindRaw(idle, true));
    EXPECT_TRUE(ClosedByServer(idle));
    for (int fd : {silent, anonymous, idle}) ::close(fd);
    EXPECT_EQ(Ask(kSeqs[1], u"").second, RPC_S_OK);
}

TEST_F(RpcBoundsTest, OneCallersAssociationsAreBounded) {
    plat::rpc::ServerBounds bounds = plat::rpc::GetServerBounds();
    bounds.perCaller = 2;
    plat::rpc::SetServerBounds(bounds);
    std::mutex m;
    std::condition_variable cv;
    bool release = false;
    int holding = 0;
    echo::onHold = [&](LONG n) -> BYTE {
        std::unique_lock lock(m);
        ++holding;
        cv.notify_all();
        cv.wait(lock, [&] { return release; });
        return BYTE(n);
    };
    ServeHere();
    WaitUntil([] { return plat::rpc::OpenAssociations() == 0; });  // none left by earlier calls
    // Two idle associations of this caller; a third takes the oldest's place.
    const int first = ConnectRaw(), second = ConnectRaw();
    ASSERT_TRUE(BindRaw(first, true));
    ASSERT_TRUE(BindRaw(second, true));
    const int third = ConnectRaw();
    ASSERT_TRUE(BindRaw(third, true));
    EXPECT_TRUE(ClosedByServer(first));
    for (int fd : {first, second, third}) ::close(fd);
    WaitUntil([] { return plat::rpc::OpenAssociations() == 0; });

    // Two calls held in the server: a third association of the caller has
    // no idle one to take the place of and is refused, saying why; another
    // computer's caller is not.
    auto hold = [](LONG n) {
        RPC_BINDING_HANDLE b = nullptr;
        echo::Bind(u"ncacn_np", u"", u"\\pipe\\ZUD1", true, b);
        BYTE r = 0;
        const RPC_STATUS st = echo::Hold(b, n, r);
        RpcBindingFree(&b);
        return st == RPC_S_OK ? LONG(r) : -LONG(st);
    };
    auto a = std::async(std::launch::async, hold, 1), b = std::async(std::launch::async, hold, 2);
    {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return holding == 2; });
    }
    EXPECT_EQ(Ask(kSeqs[1], u"").second, RPC_S_SERVER_TOO_BUSY);
    auto other = Peer(u"CLIENT", {"call", "ncacn_np", "KORVPC", "\\pipe\\ZUD1"}, u"User");
    EXPECT_EQ(other->Line(), "ok 8");
    EXPECT_EQ(other->Exit(), 0);
    {
        std::lock_guard lock(m);
        release = true;
        cv.notify_all();
    }
    EXPECT_EQ(a.get(), 1);
    EXPECT_EQ(b.get(), 2);
    EXPECT_EQ(Ask(kSeqs[1], u"").second, RPC_S_OK);
}

TEST_F(RpcTest, ListenBlocksUntilStopped) {
    ASSERT_EQ(RpcServerListen(1, 1, 0), RPC_S_NO_PROTSEQS_REGISTERED);
    ASSERT_EQ(RpcServerUseProtseqEpW(const_cast<RPC_WSTR>(u"ncacn_nb_nb"), 1, const_cast<RPC_WSTR>(u"100"), nullptr),
              RPC_S_OK);
    ASSERT_EQ(RpcServerRegisterIfEx(const_cast<plat::rpc::Interface*>(&echo::kServer), nullptr, nullptr, 0, 1,
                                    echo::Callback),
              RPC_S_OK);
    auto listening = std::async(std::launch::async, [] { return RpcServerListen(1, 1, 0); });
    RPC_BINDING_HANDLE b = nullptr;
    ASSERT_EQ(echo::Bind(u"ncacn_nb_nb", u"", u"100", true, b), RPC_S_OK);
    WaitUntil([&] { return RpcMgmtIsServerListening(b) == RPC_S_OK; });
    EXPECT_EQ(RpcServerListen(1, 1, 1), RPC_S_ALREADY_LISTENING);
    EXPECT_EQ(RpcMgmtStopServerListening(nullptr), RPC_S_OK);
    EXPECT_EQ(listening.get(), RPC_S_OK);
    EXPECT_EQ(RpcMgmtIsServerListening(b), RPC_S_NOT_LISTENING);
    EXPECT_EQ(RpcServerUnregisterIf(const_cast<plat::rpc::Interface*>(&echo::kServer), nullptr, 1), RPC_S_OK);
    EXPECT_EQ(RpcServerUnregisterIf(const_cast<plat::rpc::Interface*>(&echo::kServer), nullptr, 1), RPC_S_UNKNOWN_IF);
    RpcBindingFree(&b);
}

}  // namespace

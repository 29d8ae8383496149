// ZUDRPCSK.EXE as a real process of a simulated computer, steered by its
// three named events as the status manager steers it. What it tells on its
// standard output and what a client sees (no endpoint,
// held but not listening, listening) follow its state table.
#include <gtest/gtest.h>

#include <cstdlib>

#include "plat/handles.h"
#include "plat/rpc.h"
#include "plat/testing/network.h"
#include "smrpc/smrpc.h"
#include "windows.h"

void* __RPC_USER midl_user_allocate(size_t size) { return std::malloc(size); }
void __RPC_USER midl_user_free(void* block) { std::free(block); }

namespace {

using plat::testing::Network;

RPC_WSTR W(const char16_t* s) { return const_cast<RPC_WSTR>(reinterpret_cast<const WCHAR*>(s)); }

class RpcServerProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(net_.AddComputer(u"PRINTSRV")) << net_.Error();
        // The status manager's events, made where the program runs; this
        // process is the program's client there too.
        net_.Enter(u"PRINTSRV");
        for (int i = 0; i < 3; ++i) {
            events_[i] = CreateEventW(nullptr, FALSE, FALSE, kNames[i]);
            ASSERT_NE(events_[i], nullptr);
        }
    }
    void TearDown() override {
        for (HANDLE e : events_)
            if (e) CloseHandle(e);
        for (RPC_BINDING_HANDLE b : bindings_) RpcBindingFree(&b);
    }

    std::unique_ptr<Network::Program> StartServer() {
        return net_.Start(u"PRINTSRV", ZUDRPCSK_PATH, {}, {}, 0, {"KORV_TIME_SCALE=10"});
    }
    void Signal(int which) { ASSERT_TRUE(SetEvent(events_[which])); }

    // A binding to PRINTSRV's endpoint of a protocol sequence.
    RPC_BINDING_HANDLE Bind(const char16_t* protseq, const char16_t* endpoint, bool authenticate = true) {
        RPC_WSTR text = nullptr;
        EXPECT_EQ(RpcStringBindingComposeW(nullptr, W(protseq), W(u"PRINTSRV"), W(endpoint), nullptr, &text),
                  RPC_S_OK);
        RPC_BINDING_HANDLE b = nullptr;
        EXPECT_EQ(RpcBindingFromStringBindingW(text, &b), RPC_S_OK);
        RpcStringFreeW(&text);
        if (authenticate) {
            EXPECT_EQ(RpcBindingSetAuthInfoW(b, nullptr, RPC_C_AUTHN_LEVEL_CONNECT, RPC_C_AUTHN_WINNT, nullptr, 0),
                      RPC_S_OK);
        }
        bindings_.push_back(b);
        return b;
    }
    // What every endpoint says about the server: one answer for all three.
    RPC_STATUS Listening() {
        const RPC_STATUS tcp = RpcMgmtIsServerListening(Bind(u"ncacn_ip_tcp", u"1000"));
        EXPECT_EQ(RpcMgmtIsServerListening(Bind(u"ncacn_np", u"\\pipe\\ZUD1")), tcp);
        EXPECT_EQ(RpcMgmtIsServerListening(Bind(u"ncacn_nb_nb", u"100")), tcp);
        return tcp;
    }
    static RPC_STATUS Poll(RPC_BINDING_HANDLE b, BYTE& result) {
        RPC_STATUS status = RPC_S_OK;
        RpcTryExcept { result = SmRpc_PollStatus(b, 0, 0, const_cast<WCHAR*>(u"laser"), const_cast<WCHAR*>(u"PRINTSRV")); }
        RpcExcept(1) { status = RpcExceptionCode(); }
        RpcEndExcept;
        return status;
    }

    static constexpr const char16_t* kNames[3] = {u"ZUDSM_EVENT_RPC_START", u"ZUDSM_EVENT_RPC_STOP",
                                                  u"ZUDSM_EVENT_RPC_TERMINATE"};
    enum { kStart, kStop, kTerminate };
    Network net_;
    HANDLE events_[3] = {};
    std::vector<RPC_BINDING_HANDLE> bindings_;
};

TEST_F(RpcServerProgramTest, FollowsItsStateTableFromStartToEnd) {
    auto server = StartServer();
    ASSERT_EQ(server->Line(), "started");
    EXPECT_EQ(Listening(), RPC_S_SERVER_UNAVAILABLE);  // no endpoint yet

    // STOP while not listening changes nothing: the next thing it does is
    // the start that follows.
    Signal(kStop);
    Signal(kStart);
    ASSERT_EQ(server->Line(), "starting");
    // STOP within the 5 s before listening cancels the start; no endpoint
    // was ever held.
    Signal(kStop);
    ASSERT_EQ(server->Line(), "stopped");
    EXPECT_EQ(Listening(), RPC_S_SERVER_UNAVAILABLE);

    Signal(kStart);
    ASSERT_EQ(server->Line(), "starting");
    ASSERT_EQ(server->Line(), "listening");
    EXPECT_EQ(Listening(), RPC_S_OK);
    // START while listening changes nothing: the STOP after it is the next
    // thing it does.
    Signal(kStart);
    Signal(kStop);
    ASSERT_EQ(server->Line(), "stopped");
    // The endpoints stay held: a client tells "not listening" from "no server".
    EXPECT_EQ(Listening(), RPC_S_NOT_LISTENING);

    // And listens again, registering what it holds already.
    Signal(kStart);
    ASSERT_EQ(server->Line(), "starting");
    ASSERT_EQ(server->Line(), "listening");
    EXPECT_EQ(Listening(), RPC_S_OK);

    Signal(kTerminate);
    EXPECT_EQ(server->Line(), "stopped");
    EXPECT_EQ(server->Line(), "ended");
    EXPECT_EQ(server->Exit(), 0);
}

TEST_F(RpcServerProgramTest, RefusesCallsWithoutAuthenticationAndAnswersZeroWithoutTheManagersWindow) {
    auto server = StartServer();
    ASSERT_EQ(server->Line(), "started");
    Signal(kStart);
    ASSERT_EQ(server->Line(), "starting");
    ASSERT_EQ(server->Line(), "listening");

    BYTE result = 7;
    EXPECT_EQ(Poll(Bind(u"ncacn_ip_tcp", u"1000", false), result), RPC_S_ACCESS_DENIED);
    EXPECT_EQ(result, 7);
    // Authenticated, but no "SMWindow" on PRINTSRV takes the poll.
    EXPECT_EQ(Poll(Bind(u"ncacn_np", u"\\pipe\\ZUD1"), result), RPC_S_OK);
    EXPECT_EQ(result, 0);

    Signal(kTerminate);
    EXPECT_EQ(server->Line(), "stopped");
    EXPECT_EQ(server->Line(), "ended");
    EXPECT_EQ(server->Exit(), 0);
}

TEST_F(RpcServerProgramTest, EndsAtOnceWithoutItsEvents) {
    for (HANDLE& e : events_) {
        CloseHandle(e);
        e = nullptr;
    }
    auto server = StartServer();
    EXPECT_EQ(server->Line(), "ended");
    EXPECT_EQ(server->Exit(), 0);
}

}  // namespace

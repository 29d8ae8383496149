// The client half of SmRpc: the bytes it sends for each procedure, the
// byte it answers, and the failures it raises.
#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>

#include "plat/rpc.h"
#include "plat/testing/network.h"
#include "smrpc/smrpc.h"

void* __RPC_USER midl_user_allocate(size_t size) { return std::malloc(size); }
void __RPC_USER midl_user_free(void* block) { std::free(block); }

namespace {

using Bytes = std::vector<uint8_t>;

// A server that keeps what it was sent and answers `reply`.
std::mutex gLock;
WORD gOpnum = 0xFFFF;
Bytes gStub;
Bytes gReply = {1};

// Reads the request byte by byte until the reader is empty, so gStub also holds the alignment
// padding. An empty gReply sends back no bytes at all, which one of the failure cases uses.
RPC_STATUS Capture(WORD opnum, plat::rpc::NdrReader& in, plat::rpc::NdrWriter& out) {
    std::lock_guard lock(gLock);
    gOpnum = opnum;
    gStub.clear();
    BYTE b;
    while (in.Byte(b)) gStub.push_back(b);
    for (BYTE r : gReply) out.Byte(r);
    return RPC_S_OK;
}
RPC_STATUS Op0(RPC_BINDING_HANDLE, const plat::rpc::Interface&, plat::rpc::NdrReader& in, plat::rpc::NdrWriter& out) {
    return Capture(0, in, out);
}
RPC_STATUS Op1(RPC_BINDING_HANDLE, const plat::rpc::Interface&, plat::rpc::NdrReader& in, plat::rpc::NdrWriter& out) {
    return Capture(1, in, out);
}
const plat::rpc::ServerRoutine kRoutines[] = {Op0, Op1};
// The UUID is written out rather than taken from smrpc_ids.h, so a client half with a changed
// identity no longer finds this server.
const plat::rpc::Interface kCapture{
    {{0x84387360, 0x8D05, 0x11D1, {0x80, 0xED, 0x00, 0x00, 0x1B, 0x4A, 0xC1, 0x3D}}, 1, 0},
    plat::rpc::kNdr20, kRoutines, 2, std::malloc, std::free};

// Admits a call when the runtime can name its caller. A binding without authentication gets
// RPC_S_ACCESS_DENIED, 5, before Capture runs.
RPC_STATUS RPC_ENTRY AuthenticatedOnly(RPC_IF_HANDLE, void* call) {
    plat::rpc::Identity who;
    return plat::rpc::CallerIdentity(call, who) == RPC_S_OK ? RPC_S_OK : RPC_S_ACCESS_DENIED;
}

class SmRpcClientTest : public ::testing::Test {
protected:
    // The computer must exist before the thread enters it, and the endpoint, interface and
    // listener must be up before a test calls. The last argument of RpcServerListen makes it
    // return at once, so the test thread can go on as the client.
    void SetUp() override {
        ASSERT_TRUE(net_.AddComputer(u"SERVER")) << net_.Error();
        net_.Enter(u"SERVER");
        ASSERT_EQ(RpcServerUseProtseqEpW(const_cast<RPC_WSTR>(u"ncacn_ip_tcp"), 1, const_cast<RPC_WSTR>(u"1000"), nullptr),
                  RPC_S_OK);
        ASSERT_EQ(RpcServerRegisterIfEx(const_cast<plat::rpc::Interface*>(&kCapture), nullptr, nullptr, 0, 1,
                                        AuthenticatedOnly),
                  RPC_S_OK);
        ASSERT_EQ(RpcServerListen(1, 1, 1), RPC_S_OK);
        binding_ = Bind(u"ncacn_ip_tcp:SERVER[1000]", true);
        gReply = {1};
    }
    void TearDown() override {
        RpcBindingFree(&binding_);
        RpcMgmtStopServerListening(nullptr);
        RpcServerUnregisterIf(nullptr, nullptr, 1);
    }
    static RPC_BINDING_HANDLE Bind(const char16_t* text, bool auth) {
        RPC_BINDING_HANDLE b = nullptr;
        EXPECT_EQ(RpcBindingFromStringBindingW(const_cast<RPC_WSTR>(text), &b), RPC_S_OK);
        if (auth) {
            EXPECT_EQ(RpcBindingSetAuthInfoW(b, nullptr, RPC_C_AUTHN_LEVEL_CONNECT, RPC_C_AUTHN_WINNT, nullptr,
                                             RPC_C_AUTHZ_NONE),
                      RPC_S_OK);
        }
        return b;
    }
    // The result byte, or the raised code as a negative number.
    static long Raised(const std::function<BYTE()>& call) {
        // Result bytes are 0 or more and raised codes come out below 0, so one number tells them
        // apart: access denied, 5, becomes -5.
        long result = 0;
        RpcTryExcept { result = call(); }
        RpcExcept(1) { result = -long(RpcExceptionCode()); }
        RpcEndExcept
        return result;
    }

    plat::testing::Network net_;
    RPC_BINDING_HANDLE binding_ = nullptr;
};

TEST_F(SmRpcClientTest, EachProcedureSendsItsArgumentsAsNdr) {
    WCHAR share[] = u"Q", computer[] = u"PC";
    EXPECT_EQ(SmRpc_JobRequest(binding_, 2048, 7, share, computer), 1);
    {
        // The lock ends with this block: Capture takes the same mutex, so holding it across the
        // next call would leave that call waiting forever.
        std::lock_guard lock(gLock);
        EXPECT_EQ(gOpnum, 0);
        // Each string goes as maximum count, offset and actual count, then its characters with the
        // terminator. "Q" counts 2 and fills 4 bytes, so the next count needs no padding.
        EXPECT_EQ(gStub, (Bytes{0x00, 0x08, 0x00, 0x00, 0x07, 0x00, 0x00, 0x00,  // 2048, 7
                                0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 'Q', 0, 0, 0,
                                0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 'P', 0, 'C', 0,
                                0, 0}));
    }
    gReply = {0};
    WCHAR share2[] = u"Office", computer2[] = u"CLIENT";
    EXPECT_EQ(SmRpc_PollStatus(binding_, -1, 2, share2, computer2), 0);
    std::lock_guard lock(gLock);
    EXPECT_EQ(gOpnum, 1);
    // "Office" with its terminator is 7 characters, 14 bytes, so 2 bytes of padding bring the next
    // count to a multiple of 4; the total is 62.
    ASSERT_EQ(gStub.size(), 8u + 12 + 14 + 2 + 12 + 14);
    EXPECT_EQ(Bytes(gStub.begin(), gStub.begin() + 8), (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0x02, 0x00, 0x00, 0x00}));
}

TEST_F(SmRpcClientTest, FailuresAreRaised) {
    WCHAR share[] = u"Q", computer[] = u"PC";
    RPC_BINDING_HANDLE plain = Bind(u"ncacn_ip_tcp:SERVER[1000]", false);
    RPC_BINDING_HANDLE nobody = Bind(u"ncacn_np:SERVER[\\pipe\\ZUD1]", true);
    struct Case {
        const char* what;
        Bytes reply;
        std::function<BYTE()> call;
        long expected;
    };
    // The two replies of wrong length fail in the client half itself as bad stub data, 1783,
    // though the server routine returned RPC_S_OK. The null share raises 1780 before anything is
    // sent. 1722 means that no server is listening at that endpoint.
    const Case cases[] = {
        {"done", {1}, [&] { return SmRpc_JobRequest(binding_, 1, 2, share, computer); }, 1},
        {"no authentication", {1}, [&] { return SmRpc_JobRequest(plain, 1, 2, share, computer); }, -5},
        {"nobody on the pipe", {1}, [&] { return SmRpc_PollStatus(nobody, 1, 2, share, computer); }, -1722},
        {"a reply of two bytes", {1, 1}, [&] { return SmRpc_PollStatus(binding_, 1, 2, share, computer); }, -1783},
        {"no reply byte", {}, [&] { return SmRpc_PollStatus(binding_, 1, 2, share, computer); }, -1783},
        {"null share", {1}, [&] { return SmRpc_JobRequest(binding_, 1, 2, nullptr, computer); }, -1780},
    };
    for (const auto& c : cases) {
        gReply = c.reply;
        EXPECT_EQ(Raised(c.call), c.expected) << c.what;
    }
    // The cases hold these handles by reference, so they are freed after the loop.
    RpcBindingFree(&plain);
    RpcBindingFree(&nobody);
}

}  // namespace

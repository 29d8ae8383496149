// The server half of SmRpc: what the manager routines receive from the
// bytes of the wire, what the client gets back, and what never reaches a
// manager.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <mutex>

#include "plat/rpc.h"
#include "plat/testing/network.h"
#include "smrpc/smrpc.h"

namespace {
// Blocks handed out and not yet returned. Atomic because the stub may run on a server thread.
std::atomic<int> gBlocks{0};
std::mutex gLock;
std::vector<std::string> gCalls;
BYTE gResult = 1;
RPC_STATUS gRaise = RPC_S_OK;

std::string Narrow(const WCHAR* s) {
    std::string out;
    while (s && *s) out += char(*s++);
    return out;
}

// Both manager routines end here. The call is recorded before gRaise is looked at, so a raising
// case still shows what arrived, as in "job 2048 7 Q PC from SERVER". The computer at the end
// comes from the caller's identity, not from the arguments.
BYTE Manage(const char* name, handle_t call, LONG a, LONG b, WCHAR* share, WCHAR* computer) {
    plat::rpc::Identity who;
    plat::rpc::CallerIdentity(call, who);
    {
        std::lock_guard lock(gLock);
        gCalls.push_back(std::string(name) + " " + std::to_string(a) + " " + std::to_string(b) + " " + Narrow(share) +
                         " " + Narrow(computer) + " from " + std::string(who.computer.begin(), who.computer.end()));
    }
    if (gRaise) RpcRaiseException(gRaise);
    return gResult;
}
}  // namespace

void* __RPC_USER midl_user_allocate(size_t size) {
    ++gBlocks;
    return std::malloc(size);
}
void __RPC_USER midl_user_free(void* block) {
    --gBlocks;
    std::free(block);
}

BYTE SmRpc_JobRequest(handle_t h, LONG code, LONG value, WCHAR* share, WCHAR* computer) {
    return Manage("job", h, code, value, share, computer);
}
BYTE SmRpc_PollStatus(handle_t h, LONG sequence, LONG session, WCHAR* share, WCHAR* computer) {
    return Manage("poll", h, sequence, session, share, computer);
}

namespace {

using Bytes = std::vector<uint8_t>;

// Calls go through this bare interface instead of the client stubs, so a test can send malformed
// bytes. It uses plain malloc and free, which keeps the client's own blocks out of gBlocks.
const plat::rpc::Interface kClient{
    {{0x84387360, 0x8D05, 0x11D1, {0x80, 0xED, 0x00, 0x00, 0x1B, 0x4A, 0xC1, 0x3D}}, 1, 0},
    plat::rpc::kNdr20, nullptr, 0, std::malloc, std::free};

// Long 2048, long 7, "Q", "PC".
const Bytes kJob = {0x00, 0x08, 0x00, 0x00, 0x07, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                    0x00, 0x02, 0x00, 0x00, 0x00, 'Q',  0,    0,    0,    0x03, 0x00, 0x00, 0x00, 0x00, 0x00,
                    0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 'P',  0,    'C',  0,    0,    0};

TEST(SmRpcServer, ManagersGetTheArgumentsAndTheClientTheirByte) {
    plat::testing::Network net;
    ASSERT_TRUE(net.AddComputer(u"SERVER")) << net.Error();
    net.Enter(u"SERVER");
    ASSERT_EQ(RpcServerUseProtseqEpW(const_cast<RPC_WSTR>(u"ncacn_np"), 1, const_cast<RPC_WSTR>(u"\\pipe\\ZUD1"), nullptr),
              RPC_S_OK);
    ASSERT_EQ(RpcServerRegisterIfEx(SmRpc_v1_0_s_ifspec, nullptr, nullptr, 0, 1, nullptr), RPC_S_OK);
    ASSERT_EQ(RpcServerListen(1, 1, 1), RPC_S_OK);
    RPC_BINDING_HANDLE b = nullptr;
    // With no computer named the call stays on the local one, so SERVER is both server and caller.
    ASSERT_EQ(RpcBindingFromStringBindingW(const_cast<RPC_WSTR>(u"ncacn_np:[\\pipe\\ZUD1]"), &b), RPC_S_OK);
    ASSERT_EQ(RpcBindingSetAuthInfoW(b, nullptr, RPC_C_AUTHN_LEVEL_PKT_INTEGRITY, RPC_C_AUTHN_WINNT, nullptr, 0),
              RPC_S_OK);

    Bytes poll = kJob;
    poll[0] = 0xFE, poll[1] = 0xFF, poll[2] = 0xFF, poll[3] = 0xFF;  // -2
    Bytes unterminated = kJob;
    // kJob holds 8 bytes of longs, 16 for "Q" and 12 of counts before "PC" starts at 36, so its
    // terminator lies at 40.
    unterminated[40] = 'D';  // the second string's terminator
    Bytes extra = kJob;
    extra.push_back(0);
    // The count still says 3 characters, but the 2 bytes of the terminator are gone.
    Bytes cut(kJob.begin(), kJob.end() - 2);
    struct Case {
        const char* what;
        WORD opnum;
        Bytes in;
        // Compared with the reply only when status is RPC_S_OK.
        BYTE result;
        RPC_STATUS raise;
        RPC_STATUS status;
        const char* call;  // what the manager saw; null: no manager ran
    };
    // The bad-stub cases fail in Dispatch before the manager is called; in the unterminated and
    // cut ones the first string has already been read, so its block must be freed too. Opnum 2
    // lies past the two routines of the server interface.
    const Case cases[] = {
        {"job request", 0, kJob, 1, RPC_S_OK, RPC_S_OK, "job 2048 7 Q PC from SERVER"},
        {"poll", 1, poll, 0, RPC_S_OK, RPC_S_OK, "poll -2 7 Q PC from SERVER"},
        {"manager raises", 0, kJob, 1, RPC_S_ACCESS_DENIED, RPC_S_ACCESS_DENIED, "job 2048 7 Q PC from SERVER"},
        {"unterminated string", 0, unterminated, 1, RPC_S_OK, RPC_X_BAD_STUB_DATA, nullptr},
        {"bytes left over", 1, extra, 1, RPC_S_OK, RPC_X_BAD_STUB_DATA, nullptr},
        {"cut short", 1, cut, 1, RPC_S_OK, RPC_X_BAD_STUB_DATA, nullptr},
        {"no third procedure", 2, kJob, 1, RPC_S_OK, RPC_S_PROCNUM_OUT_OF_RANGE, nullptr},
    };
    for (const auto& c : cases) {
        gResult = c.result;
        gRaise = c.raise;
        gCalls.clear();
        Bytes out;
        EXPECT_EQ(plat::rpc::Call(b, kClient, c.opnum, c.in, out), c.status) << c.what;
        if (c.status == RPC_S_OK) {
            EXPECT_EQ(out, Bytes{c.result}) << c.what;
        }
        std::lock_guard lock(gLock);
        EXPECT_EQ(gCalls, c.call ? std::vector<std::string>{c.call} : std::vector<std::string>{}) << c.what;
        // Dispatch frees both strings before it returns its status, so the count is back at 0 once
        // the call has ended, whether or not a manager ran.
        EXPECT_EQ(gBlocks, 0) << c.what << ": every block the stub took went back";
    }
    RpcBindingFree(&b);
    RpcMgmtStopServerListening(nullptr);
    RpcServerUnregisterIf(nullptr, nullptr, 1);
}

}  // namespace

// A printer's window in a user's session (session 1) that starts while the
// machine's RPC server program does not listen yet: the program listens
// only a few seconds after it is told to start, and a window started in
// between must still come to follow the printer once it does. The road's
// machine: a spooler service with the language monitor, the status manager,
// the engine and a simulated printer, the real RPC server program, and the
// session's window as the per-printer process runs it.
#include <gtest/gtest.h>

#include "road_machine.h"
#include "session_support.h"
#include "session_window.h"

namespace {

using psw_session::CameThroughRpc;
using psw_session::RpcServerListens;
using road_machine::Fire;
using road_machine::kPort;
using road_machine::kPrinter;

class SessionRegistrationProcessTest : public road_machine::RoadMachine {
protected:
    std::string RpcServerProgram() const override { return ZUDRPCSK_PATH; }
    void BeforeServiceEnds() override { session_.End(); }

    // Sets one of the RPC server program's named events.
    static bool SetServerEvent(const char16_t* name) {
        HANDLE event = OpenEventW(EVENT_MODIFY_STATE, FALSE, name);
        if (!event) return false;
        const bool set = SetEvent(event) != FALSE;
        CloseHandle(event);
        return set;
    }

    // Forgets the answer a request through the RPC server program left
    // under the printer's name, so that the next one can be seen.
    static void ForgetRpcAnswer() {
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, SM_MONITOR_KEY, 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return;
        RegDeleteValueW(key, kPrinter);
        RegCloseKey(key);
    }

    // For a condition that no message of this process announces: a thread
    // timer wakes the pump to look again.
    static bool PumpPolling(const std::function<bool()>& condition) {
        const UINT_PTR look = SetTimer(nullptr, 0, 20, nullptr);
        const bool ok = PumpUntil(condition);
        KillTimer(nullptr, look);
        return ok;
    }

    psw_session::SessionWindow session_;
};

TEST_F(SessionRegistrationProcessTest, AWindowStartedBeforeTheRpcServerListensFollowsThePrinterOnceItListens) {
    PswWindow& w = Win();
    // The program the status manager started listens; it is stopped, as if
    // it had just been started and were still in its wait before listening.
    ASSERT_TRUE(PumpPolling([] { return RpcServerListens(); }));
    ASSERT_TRUE(SetServerEvent(u"ZUDSM_EVENT_RPC_STOP"));
    ASSERT_TRUE(PumpPolling([] { return !RpcServerListens(); }));
    ForgetRpcAnswer();

    // The window starts hidden (it does not poll) and tries to register its
    // session while nothing listens; once it answers a command it is in its
    // message loop, past that try.
    ASSERT_TRUE(session_.Start(KORV_SESSION_PEER, root_, kPrinter, kPort, w.main));
    ASSERT_TRUE(PumpUntil([&] { return session_.Saw("window") || session_.Ended(); }));
    ASSERT_FALSE(session_.Ended());
    EXPECT_TRUE(session_.Tell("state"));
    ASSERT_TRUE(PumpUntil([&] { return !session_.States().empty() || session_.Ended(); })) << session_.Trace();
    ASSERT_FALSE(session_.States().empty());
    EXPECT_EQ(session_.States().back().code, 101u) << session_.Trace();  // "Getting Status"
    EXPECT_FALSE(session_.States().back().shown);
    EXPECT_FALSE(CameThroughRpc(kPrinter));

    // The program listens again a few (platform-clock) seconds after it is
    // told to start: the window's registration comes through then.
    ASSERT_TRUE(SetServerEvent(u"ZUDSM_EVENT_RPC_START"));
    ASSERT_TRUE(PumpPolling([] { return CameThroughRpc(kPrinter); })) << session_.Trace();

    // Known to the status manager, the hidden window is told of the
    // printer's next report by mailslot.
    Fire(u"PaperOut");
    ASSERT_TRUE(PumpUntil([&] {
        const auto states = session_.States();
        return (!states.empty() && states.back().code != 101) || session_.Ended();
    })) << session_.Trace();
    EXPECT_NE(session_.States().back().code, 102u) << session_.Trace();  // not "Server Not Ready"
    EXPECT_FALSE(session_.States().back().shown);
}

}  // namespace

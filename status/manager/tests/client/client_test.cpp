// The status window's side of the status manager against real SmRpc
// servers on another computer: which binding the check chooses and what it
// writes as "TCPIP", a chosen server that stops listening, the options, and
// the SmPsw_ functions' opening, closing, announcing and failing.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "plat/clock.h"
#include "plat/rpc.h"
#include "plat/testing/network.h"
#include "sm_state.h"

namespace {

using plat::testing::Network;
using namespace std::chrono_literals;
namespace sm = korv::sm;

constexpr char16_t kRemote[] = u"\\\\PRINTSRV\\laser";
const std::u16string kOptionKey = u"SOFTWARE\\Velto\\KORV\\,,PRINTSRV,laser\\OPTION";

void SetDword(const std::u16string& path, const char16_t* name, DWORD value, DWORD type = REG_DWORD,
              DWORD size = 4) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    BYTE bytes[8] = {};
    std::memcpy(bytes, &value, 4);
    RegSetValueExW(key, name, 0, type, bytes, size);
    RegCloseKey(key);
}

// The value as a REG_DWORD, or -1 when there is none.
long long GetDword(const std::u16string& path, const char16_t* name) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return -1;
    DWORD value = 0, type = 0, size = 4;
    const LONG rc = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(&value), &size);
    RegCloseKey(key);
    return rc == ERROR_SUCCESS && type == REG_DWORD ? value : -1;
}

// A status window of the test's thread that keeps the states it is told.
struct Recorder {
    static std::vector<DWORD>& States() {
        static std::vector<DWORD> states;
        return states;
    }
    static LRESULT CALLBACK Proc(HWND h, UINT m, WPARAM w, LPARAM l) {
        if (m == WM_COPYDATA) {
            const auto* cds = reinterpret_cast<const COPYDATASTRUCT*>(l);
            if (cds->dwData == SMCD_PSEUDO_STATUS && cds->cbData == 8)
                States().push_back(static_cast<const DWORD*>(cds->lpData)[1]);
            else if (cds->dwData == 100 + SMCD_REGISTER_PSW)  // a stand-in "SMWindow" counts registrations
                States().push_back(1000);
            return 0;
        }
        return DefWindowProcW(h, m, w, l);
    }
    explicit Recorder(DWORD style = 0) {
        WNDCLASSW wc{};
        wc.lpfnWndProc = Proc;
        wc.lpszClassName = u"SmClientTestWindow";
        RegisterClassW(&wc);
        hwnd = CreateWindowExW(0, wc.lpszClassName, u"Client test", WS_OVERLAPPED | style, 0, 0, 10, 10, nullptr,
                               nullptr, nullptr, nullptr);
        States().clear();
    }
    ~Recorder() { DestroyWindow(hwnd); }
    // Serves what other threads send until `count` states of `state` came.
    bool WaitStates(DWORD state, size_t count) {
        const auto giveUp = std::chrono::steady_clock::now() + 20s;
        for (;;) {
            size_t n = 0;
            for (DWORD s : States()) n += s == state;
            if (n >= count) return true;
            if (std::chrono::steady_clock::now() > giveUp) return false;
            MSG msg;
            PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
            std::this_thread::sleep_for(1ms);
        }
    }
    HWND hwnd = nullptr;
};

class ClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(net_.AddComputer(u"PRINTSRV")) << net_.Error();
        ASSERT_TRUE(net_.AddComputer(u"DESK")) << net_.Error();
        net_.Enter(u"DESK");
    }
    void TearDown() override { sm::FreeAllClients(); }

    std::unique_ptr<Network::Program> Serve(const std::string& protseqs) {
        auto server = net_.Start(u"PRINTSRV", SM_RPC_PEER, {protseqs});
        EXPECT_EQ(server->Line(), "listening");
        return server;
    }
    // A client record of DESK for PRINTSRV's "laser", with its bindings.
    static sm::SM_PSW_CLIENT* Client() {
        sm::SM_PSW_CLIENT* c = sm::CreateClient(kRemote, u"", 0);
        c->server = u"PRINTSRV";
        c->share = u"laser";
        c->thisComputer = u"DESK";
        c->dwRemote = 1;
        c->dwPollingOn = 1;
        EXPECT_TRUE(sm::MakeBindings(c));
        return c;
    }
    static void Drop(sm::SM_PSW_CLIENT* c) {
        sm::FreeBindings(c);
        sm::FreeAllClients();
    }

    Network net_;
};

TEST_F(ClientTest, TheBindingCheckChoosesByTheTcpipOptionAndWritesItsChoice) {
    const struct {
        DWORD tcpip;           // 7: not 0, and tells a write of 1 from none
        const char* serving;   // the server's protocol sequences, "" for no server
        int chosen;            // -1: none usable
        long long written;     // "TCPIP" afterwards
    } cases[] = {
        {7, "nb,tcp,np", sm::kBindingTcp, 1},
        {0, "nb,tcp,np", sm::kBindingNetBios, 0},
        {7, "nb,np", sm::kBindingNetBios, 0},
        {0, "tcp,np", sm::kBindingTcp, 1},
        {7, "np", sm::kBindingPipe, 7},
        {0, "np", sm::kBindingPipe, 0},
        {7, "", -1, 7},
    };
    for (const auto& c : cases) {
        const std::string what = std::string("TCPIP ") + std::to_string(c.tcpip) + " serving " + c.serving;
        SetDword(kOptionKey, u"TCPIP", c.tcpip);
        SetDword(kOptionKey, u"RetryInterval", 100);
        std::unique_ptr<Network::Program> server;
        if (*c.serving) server = Serve(c.serving);
        sm::SM_PSW_CLIENT* client = Client();
        EXPECT_EQ(client->dwOptions[1], c.tcpip ? 1u : 0u) << what;
        EXPECT_EQ(sm::CheckBinding(client), c.chosen >= 0) << what;
        if (c.chosen >= 0) EXPECT_EQ(client->hBinding, client->hBindings[c.chosen]) << what;
        else EXPECT_EQ(client->hBinding, nullptr) << what;
        EXPECT_EQ(GetDword(kOptionKey, u"TCPIP"), c.written) << what;
        if (c.chosen >= 0) {
            // The poll goes over it as DESK, with the last sequence and session.
            client->dwLastSequence = 41;
            EXPECT_EQ(sm::PollServer(client), 1) << what;
            EXPECT_EQ(server->Line(), "poll 41 0 laser DESK") << what;
        }
        Drop(client);
    }
}

TEST_F(ClientTest, AChosenServerThatStopsListeningIsAskedAgainUntilItListensOrTheRetriesEnd) {
    SetDword(kOptionKey, u"RunningRetry", 3);
    SetDword(kOptionKey, u"RetryInterval", 100);
    auto server = Serve("np");
    sm::SM_PSW_CLIENT* client = Client();
    ASSERT_EQ(sm::PollServer(client), 1);
    EXPECT_EQ(server->Line(), "poll 0 0 laser DESK");
    server->Say("stop");
    ASSERT_EQ(server->Line(), "stopped");
    EXPECT_EQ(sm::PollServer(client), 0);  // three more questions, then it gives up

    // With retries enough, a server that listens again meanwhile is used.
    client->dwRetry[1] = 100;
    auto poll = std::async(std::launch::async, [&] { return sm::PollServer(client); });
    server->Say("listen");
    ASSERT_EQ(server->Line(), "listening");
    EXPECT_EQ(poll.get(), 1);
    EXPECT_EQ(server->Line(), "poll 0 0 laser DESK");
    // A share the server does not know answers 0.
    client->share = u"Nobody";
    EXPECT_EQ(sm::PollServer(client), 0);
    EXPECT_EQ(server->Line(), "poll 0 0 Nobody DESK");
    Drop(client);
    // Once the server is gone the check fails without waiting out retries.
    client = Client();
    server.reset();
    EXPECT_EQ(sm::CheckBinding(client), false);
    Drop(client);
}

TEST_F(ClientTest, OptionsAreFourByteNumbersWithinTheirBounds) {
    const struct {
        const char16_t* name;
        DWORD value;
        DWORD type, size;
        int index;       // 0-4: dwOptions, 5-7: dwRetry
        DWORD expected;
    } cases[] = {
        {u"PollingMode", 0, REG_DWORD, 4, 0, 0},
        {u"PollingMode", 5, REG_DWORD, 4, 0, 1},
        {u"PollingMode", 0, REG_BINARY, 4, 0, 1},
        {u"TCPIP", 0, REG_DWORD, 4, 1, 0},
        {u"TCPIP", 0, REG_DWORD, 2, 1, 1},
        {u"PollingInterval1", 250, REG_DWORD, 4, 2, 250},
        {u"PollingInterval1", 5, REG_DWORD, 4, 2, 100},
        {u"PollingInterval2", 60000, REG_QWORD, 8, 3, 30000},
        {u"MessageInterval", 0, REG_DWORD, 4, 4, 100},
        {u"OpeningRetry", 0, REG_DWORD, 4, 5, 1},
        {u"RunningRetry", 1000, REG_DWORD, 4, 6, 100},
        {u"RetryInterval", 20, REG_DWORD, 4, 7, 100},
        {u"RetryInterval", 700, REG_DWORD, 4, 7, 700},
    };
    for (const auto& c : cases) {
        RegDeleteKeyW(HKEY_LOCAL_MACHINE, kOptionKey.c_str());
        SetDword(kOptionKey, c.name, c.value, c.type, c.size);
        sm::SM_PSW_CLIENT* client = sm::CreateClient(kRemote, u"", 0);
        const DWORD got = c.index < 5 ? client->dwOptions[c.index] : client->dwRetry[c.index - 5];
        EXPECT_EQ(got, c.expected) << std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name)) << " "
                                   << c.value;
        sm::FreeAllClients();
    }
    // Without any option: the defaults.
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, kOptionKey.c_str());
    sm::SM_PSW_CLIENT* client = sm::CreateClient(kRemote, u"", 0);
    EXPECT_EQ(std::vector<DWORD>(client->dwOptions, client->dwOptions + 5),
              (std::vector<DWORD>{1, 1, 3000, 30000, 30000}));
    EXPECT_EQ(std::vector<DWORD>(client->dwRetry, client->dwRetry + 3), (std::vector<DWORD>{2, 10, 500}));
}

TEST_F(ClientTest, OpeningTwiceFailsAndClosingWhilePollsAndTheReceiverWaitDoesNotHang) {
    // Polling every 100 ms against a server that holds its endpoint but
    // does not listen: each poll waits out its retries.
    SetDword(kOptionKey, u"PollingInterval1", 100);
    SetDword(kOptionKey, u"PollingInterval2", 100);
    SetDword(kOptionKey, u"RunningRetry", 100);
    SetDword(kOptionKey, u"RetryInterval", 100);
    auto server = Serve("np");
    Recorder window(WS_VISIBLE);
    HANDLE client = nullptr;
    ASSERT_TRUE(SmPsw_OpenPrinter(window.hwnd, kRemote, kRemote, &client));
    EXPECT_EQ(server->Line(), "poll 0 0 laser DESK");  // polling began: the window is shown
    HANDLE again = nullptr;
    EXPECT_FALSE(SmPsw_OpenPrinter(window.hwnd, kRemote, kRemote, &again));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ALREADY_EXISTS));
    EXPECT_EQ(again, nullptr);
    server->Say("stop");
    ASSERT_EQ(server->Line(), "stopped");
    // Status of a remote printer is not asked of this computer's spooler.
    EXPECT_TRUE(SmPsw_GetPrinterStatus(client, TRUE));
    EXPECT_TRUE(SmPsw_ClosePrinter(client));
    // The record is gone: a new open of the same printer is taken.
    ASSERT_TRUE(SmPsw_OpenPrinter(window.hwnd, kRemote, kRemote, &client));
    EXPECT_TRUE(SmPsw_ClosePrinter(client));
}

TEST_F(ClientTest, PushModeWithoutAServerShowsServerNotReadyAtOnceAndAgainAfterTheMessageInterval) {
    SetDword(kOptionKey, u"PollingMode", 0);
    SetDword(kOptionKey, u"MessageInterval", 300);
    SetDword(kOptionKey, u"OpeningRetry", 1);
    Recorder window;
    HANDLE client = nullptr;
    ASSERT_TRUE(SmPsw_OpenPrinter(window.hwnd, kRemote, kRemote, &client));
    // The poll at the open failed.
    ASSERT_EQ(Recorder::States(), std::vector<DWORD>{ServerNotReady});
    // No datagram for the interval, and no server that listens: the timer
    // fires, finds no server, tells the window and stops.
    EXPECT_TRUE(window.WaitStates(ServerNotReady, 2));
    EXPECT_TRUE(SmPsw_ClosePrinter(client));
}

TEST_F(ClientTest, GetPrinterStatusFollowsStatusSenseAndAnnouncesWhatItAsks) {
    // A local printer of the spooler's session: this window stands in for
    // "SMWindow" and takes the registration.
    Recorder sm;
    const DWORD handle = DWORD(reinterpret_cast<uintptr_t>(sm.hwnd));
    {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, SM_MONITOR_KEY, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                                  nullptr),
                  ERROR_SUCCESS);
        RegSetValueExW(key, SM_WINDOW_HANDLE_VALUE, 0, REG_BINARY, reinterpret_cast<const BYTE*>(&handle), 4);
        RegCloseKey(key);
    }
    const std::u16string psw = u"SOFTWARE\\Velto\\KORV\\Nowhere\\PSW";
    HANDLE client = nullptr;
    ASSERT_TRUE(SmPsw_OpenPrinter(sm.hwnd, u"Nowhere", u"USB001", &client));
    const struct {
        long long sense;  // -1: no value
        BOOL announce;
        BOOL result;
        std::vector<DWORD> states;
    } cases[] = {
        {0, TRUE, TRUE, {}},
        {-1, FALSE, FALSE, {}},
        {1, TRUE, FALSE, {GettingStatus, CannotGetStatus}},  // no spooler printer answers
        {-1, TRUE, FALSE, {GettingStatus, CannotGetStatus}},
    };
    for (const auto& c : cases) {
        RegDeleteKeyW(HKEY_LOCAL_MACHINE, psw.c_str());
        if (c.sense >= 0) SetDword(psw, u"StatusSense", DWORD(c.sense));
        Recorder::States().clear();
        EXPECT_EQ(SmPsw_GetPrinterStatus(client, c.announce), c.result) << c.sense << " " << c.announce;
        EXPECT_EQ(Recorder::States(), c.states) << c.sense << " " << c.announce;
    }
    EXPECT_TRUE(SmPsw_ClosePrinter(client));
    // Without "LP Window handle" a local printer cannot be opened.
    HKEY key = nullptr;
    RegOpenKeyExW(HKEY_LOCAL_MACHINE, SM_MONITOR_KEY, 0, KEY_ALL_ACCESS, &key);
    RegDeleteValueW(key, SM_WINDOW_HANDLE_VALUE);
    RegCloseKey(key);
    EXPECT_FALSE(SmPsw_OpenPrinter(sm.hwnd, u"Nowhere", u"USB001", &client));
}

}  // namespace

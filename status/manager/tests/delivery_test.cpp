// "SMWindow" and status delivery in one process: a status window on its own
// thread registers, gets the last status at once and the engine's reports
// after it; job requests reach the language monitor and the engine; remote
// requests leave their result under the share's name.
#include <map>
#include <future>
#include <thread>

#include "sm_fixture.h"
#include "payload.h"
#include "sm_payload.h"

using namespace sm_test;

namespace {

// What the status window got.
struct Seen {
    size_t blobs = 0;
    std::vector<BYTE> last;
    WPARAM from = 0;
    size_t portClosed = 0;
};

// A status window as the status window program keeps one: it counts the
// status blocks it gets and keeps the last.
class StatusWindow {
public:
    StatusWindow() {
        std::promise<HWND> made;
        thread_ = std::thread([&] {
            WNDCLASSW wc{};
            wc.lpfnWndProc = Proc;
            wc.lpszClassName = u"SmTestStatusWindow";
            RegisterClassW(&wc);
            HWND h = CreateWindowExW(0, wc.lpszClassName, u"Status", WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr,
                                     nullptr, nullptr);
            made.set_value(h);
            MSG msg;
            while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
        });
        hwnd = made.get_future().get();
    }
    ~StatusWindow() {
        PostMessageW(hwnd, WM_CLOSE, 0, 0);
        thread_.join();
    }

    static Seen Get() {
        std::lock_guard l(lock_);
        return seen_;
    }
    static void Reset() {
        std::lock_guard l(lock_);
        seen_ = Seen{};
    }

    // Sends a record payload with its strings to "SMWindow".
    // What "SMWindow" answered (for remote requests: the share's result).
    static LRESULT SendToSm(ULONG_PTR code, std::vector<BYTE> payload) {
        COPYDATASTRUCT cds{code, DWORD(payload.size()), payload.data()};
        HWND sm = FindWindowW(SM_WINDOW_CLASS, SM_WINDOW_NAME);
        EXPECT_NE(sm, nullptr);
        return SendMessageW(sm, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds));
    }
    void Register(const std::u16string& printer, const std::u16string& port) {
        SendToSm(SMCD_REGISTER_PSW, Payload(DWORD(reinterpret_cast<uintptr_t>(hwnd)), 0, printer, port));
    }

    HWND hwnd = nullptr;

private:
    static LRESULT CALLBACK Proc(HWND h, UINT m, WPARAM w, LPARAM l) {
        if (m == WM_COPYDATA) {
            const auto* cds = reinterpret_cast<const COPYDATASTRUCT*>(l);
            if (cds->dwData == SMCD_STATUS) {
                std::lock_guard lock(lock_);
                ++seen_.blobs;
                const auto* b = static_cast<const BYTE*>(cds->lpData);
                seen_.last.assign(b, b + cds->cbData);
                seen_.from = w;
            }
            return 0;
        }
        if (m == WM_PSW_PORT_CLOSED) {
            std::lock_guard lock(lock_);
            ++seen_.portClosed;
            return 0;
        }
        if (m == WM_DESTROY) {
            PostQuitMessage(0);
            return 0;
        }
        return DefWindowProcW(h, m, w, l);
    }
    static inline std::mutex lock_;
    static inline Seen seen_;
    std::thread thread_;
};

bool Eventually(const std::function<bool()>& condition) {
    for (int i = 0; i < 2000; ++i) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return condition();
}

class DeliveryTest : public StatusManagerTest {
protected:
    void SetUp() override {
        StatusManagerTest::SetUp();
        StatusWindow::Reset();
    }
};

DWORD U32(const std::vector<BYTE>& b, size_t at) {
    return DWORD(b[at]) | DWORD(b[at + 1]) << 8 | DWORD(b[at + 2]) << 16 | DWORD(b[at + 3]) << 24;
}

TEST_F(DeliveryTest, ARegisteredWindowGetsTheEnginesReportsAndTheLastOneAtOnce) {
    AddPrinter(kPrinter);
    Init();
    auto& port = AddPort();
    SM_ENGINE_NODE* node = Open(port);
    ASSERT_NE(node, nullptr) << GetLastError();
    // The engine reports its first status rounds; nobody is registered yet,
    // but the node keeps the last block.
    ASSERT_TRUE(Eventually([&] { return !korv::sm::CopyBlob(node).empty(); }));
    EXPECT_EQ(StatusWindow::Get().blobs, 0u);

    StatusWindow window;
    window.Register(u"velto qmt-a20", kPort);
    // Sent during the registration itself.
    const auto seen = StatusWindow::Get();
    ASSERT_GE(seen.blobs, 1u);
    EXPECT_EQ(seen.from, reinterpret_cast<WPARAM>(FindWindowW(SM_WINDOW_CLASS, SM_WINDOW_NAME)));
    ASSERT_GE(seen.last.size(), 124u);
    EXPECT_EQ(U32(seen.last, 0), 124u);
    // The device ID the simulated printer gave, at its offset.
    const DWORD at = U32(seen.last, 20);
    ASSERT_GE(at, 124u);
    ASSERT_LT(at, seen.last.size());
    std::u16string id;
    for (size_t i = at; i + 1 < seen.last.size() && (seen.last[i] | seen.last[i + 1]); i += 2)
        id.push_back(char16_t(seen.last[i] | seen.last[i + 1] << 8));
    EXPECT_NE(id.find(u"QMT-A20"), std::u16string::npos);

    // A change at the printer reaches the window by the callback.
    const size_t before = StatusWindow::Get().blobs;
    printers_[0]->SetCoverOpen(true);
    ASSERT_TRUE(Eventually([&] {
        auto s = StatusWindow::Get();
        return s.blobs > before && (U32(s.last, 4) & 0x00400000);  // CoverOpen
    }));

    // The port closes: the window is told, and no blob is kept.
    EXPECT_TRUE(SmSpl_ClosePort(kPort));
    ASSERT_TRUE(Eventually([&] { return StatusWindow::Get().portClosed == 1; }));
    EXPECT_TRUE(korv::sm::CopyBlob(node).empty());

    // Unregistered, it gets nothing more.
    std::vector<BYTE> name;
    for (char16_t c : std::u16string(kPrinter)) name.push_back(BYTE(c)), name.push_back(BYTE(c >> 8));
    name.push_back(0), name.push_back(0);
    StatusWindow::SendToSm(SMCD_UNREGISTER_PSW, name);
    ASSERT_NE(Open(port), nullptr);
    const size_t after = StatusWindow::Get().blobs;
    ASSERT_TRUE(Eventually([&] { return !korv::sm::CopyBlob(node).empty(); }));
    EXPECT_EQ(StatusWindow::Get().blobs, after);
}

TEST_F(DeliveryTest, JobRequestsReachTheMonitorsCancelAndTheEngine) {
    AddPrinter(kPrinter);
    Init();
    auto& port = AddPort();
    ASSERT_NE(Open(port), nullptr);
    StatusWindow window;
    window.Register(kPrinter, kPort);
    StatusWindow::SendToSm(SMCD_JOB_REQUEST, Payload(SM_REQ_CANCEL, 12, kPrinter, {}));
    EXPECT_EQ(Log().Calls(), std::vector<std::string>{"cancel 12"});
    // Registering a session makes a client record for it.
    StatusWindow::SendToSm(SMCD_JOB_REQUEST, Payload(SM_REQ_REGISTER_SESSION, 3, kPrinter, {}));
    ASSERT_NE(korv::sm::FindClient(kPrinter, 3), nullptr);
    EXPECT_EQ(korv::sm::FindClient(kPrinter, 3)->portName, kPort);
    // A request for an unknown printer changes nothing.
    StatusWindow::SendToSm(SMCD_JOB_REQUEST, Payload(SM_REQ_CANCEL, 13, u"Nobody", {}));
    EXPECT_EQ(Log().Calls().size(), 1u);
    // Once its window is gone the printer has no node for a registered port:
    // a cancel changes nothing either.
    std::vector<BYTE> name;
    for (char16_t c : std::u16string(kPrinter)) name.push_back(BYTE(c)), name.push_back(BYTE(c >> 8));
    name.push_back(0), name.push_back(0);
    StatusWindow::SendToSm(SMCD_UNREGISTER_PSW, name);
    StatusWindow::SendToSm(SMCD_JOB_REQUEST, Payload(SM_REQ_CANCEL, 14, kPrinter, {}));
    EXPECT_EQ(Log().Calls().size(), 1u);
}

TEST_F(DeliveryTest, RemoteRequestsAndPollsAnswerTheShareResultAndLeaveItOnlyUnderAMatchedName) {
    AddPrinter(kPrinter);
    AddPrinter(u"Unopened", u"USB002");
    Init();
    auto& port = AddPort();
    ASSERT_NE(Open(port), nullptr);
    StatusWindow window;
    window.Register(kPrinter, kPort);
    window.Register(u"Unopened", u"USB002");
    const struct {
        ULONG_PTR code;
        std::vector<BYTE> payload;
        const char16_t* share;
        DWORD result;
    } cases[] = {
        {SMCD_REMOTE_POLL, Payload(0, 1, u"NoSuchShare", u"CLIENT"), u"NoSuchShare", 1},
        {SMCD_REMOTE_POLL, Payload(0, 1, u"Unopened", u"CLIENT"), u"Unopened", 2},
        {SMCD_REMOTE_POLL, Payload(0, 1, kPrinter, u"CLIENT"), kPrinter, 0},
        {SMCD_REMOTE_JOB_REQUEST, Payload(EMON_CTL_RESUME, 0, u"Nobody", {}), u"Nobody", 1},
        {SMCD_REMOTE_JOB_REQUEST, Payload(EMON_CTL_RESUME, 0, kPrinter, {}), kPrinter, 0},
    };
    for (const auto& c : cases) {
        SetDword(SM_MONITOR_KEY, c.share, 77);
        EXPECT_EQ(StatusWindow::SendToSm(c.code, c.payload), korv::sm::SM_SHARE_ANSWERED | c.result)
            << Narrow(c.share) << " " << c.code;
        // A name that matched no printer is the caller's own: nothing is
        // written under it.
        DWORD result = 0;
        ASSERT_TRUE(GetDword(SM_MONITOR_KEY, c.share, result));
        EXPECT_EQ(result, c.result == SM_SHARE_NO_PRINTER ? 77 : c.result) << Narrow(c.share) << " " << c.code;
    }
    // The poll made a client record for the poller's session, on its computer.
    EXPECT_NE(korv::sm::FindRemoteClient(kPrinter, u"CLIENT", 1), nullptr);
    EXPECT_EQ(korv::sm::FindClient(kPrinter, 1), nullptr);
}

TEST_F(DeliveryTest, PollersOfManySessionsKeepOnlyTheNewestClientRecords) {
    AddPrinter(kPrinter);
    Init();
    auto& port = AddPort();
    ASSERT_NE(Open(port), nullptr);
    StatusWindow window;
    window.Register(kPrinter, kPort);
    // Each poll names a session of its own: the printer keeps 64 records.
    for (DWORD session = 1; session <= 70; ++session)
        EXPECT_EQ(StatusWindow::SendToSm(SMCD_REMOTE_POLL, Payload(0, session, kPrinter, u"CLIENT")),
                  korv::sm::SM_SHARE_ANSWERED | SM_SHARE_DONE);
    size_t records = 0;
    {
        std::lock_guard lock(korv::sm::S().lock);
        for (auto* c = korv::sm::S().clients; c; c = c->pNext) records += korv::sm::SameText(c->printerName, kPrinter);
    }
    // The pollers' records, and the spooler session's own a status
    // delivery during the polls may add.
    EXPECT_LE(records, 65u);
    for (DWORD session = 1; session <= 6; ++session)
        EXPECT_EQ(korv::sm::FindRemoteClient(kPrinter, u"CLIENT", session), nullptr);
    for (DWORD session = 7; session <= 70; ++session)
        EXPECT_NE(korv::sm::FindRemoteClient(kPrinter, u"CLIENT", session), nullptr);
    // A poller's computer must be a name a mailslot can carry.
    EXPECT_EQ(StatusWindow::SendToSm(SMCD_REMOTE_POLL, Payload(0, 80, kPrinter, u"FAR.AWAY.EXAMPLE")), 0);
    EXPECT_EQ(korv::sm::FindRemoteClient(kPrinter, u"FAR.AWAY.EXAMPLE", 80), nullptr);
    EXPECT_EQ(korv::sm::FindClient(kPrinter, 80), nullptr);
}

// Pollers of other computers have a budget of their own: however many
// sessions they name, the records of this computer's sessions stay, and a
// poller naming a session number of ours gets a record of its own.
TEST_F(DeliveryTest, PollersOfOtherComputersNeverPushOutThisComputersSessions) {
    AddPrinter(kPrinter);
    Init();
    auto& port = AddPort();
    ASSERT_NE(Open(port), nullptr);
    StatusWindow window;
    window.Register(kPrinter, kPort);
    for (DWORD session = 2; session <= 11; ++session)
        StatusWindow::SendToSm(SMCD_JOB_REQUEST, Payload(SM_REQ_REGISTER_SESSION, session, kPrinter, {}));
    std::map<DWORD, korv::sm::SM_PSW_CLIENT*> ours;
    for (DWORD session = 2; session <= 11; ++session) {
        ours[session] = korv::sm::FindClient(kPrinter, session);
        ASSERT_NE(ours[session], nullptr);
    }
    for (DWORD round = 0; round < 3; ++round)
        for (DWORD session = 1; session <= 200; ++session)
            StatusWindow::SendToSm(SMCD_REMOTE_POLL, Payload(0, session, kPrinter, u"CLIENT"));
    for (DWORD session = 2; session <= 11; ++session)
        EXPECT_EQ(korv::sm::FindClient(kPrinter, session), ours[session]) << "session " << session;
    size_t remote = 0;
    {
        std::lock_guard lock(korv::sm::S().lock);
        for (auto* c = korv::sm::S().clients; c; c = c->pNext) remote += !c->pollerComputer.empty();
    }
    EXPECT_EQ(remote, korv::sm::kMaxClientsPerPrinter);
    EXPECT_NE(korv::sm::FindRemoteClient(kPrinter, u"client", 200), nullptr);
    EXPECT_EQ(korv::sm::FindRemoteClient(kPrinter, u"CLIENT", 3), nullptr);
}

// Ten thousand session registrations: a printer keeps a bounded number of
// records (the newest; a session registered again is refreshed, not
// doubled), and finding a record looks at no more records at the end than
// at the start (records looked at are counted, not time).
TEST_F(DeliveryTest, TenThousandRegistrationsKeepTheRecordsBoundedAndTheLookupsShort) {
    AddPrinter(kPrinter);
    Init();
    auto& port = AddPort();
    ASSERT_NE(Open(port), nullptr);
    StatusWindow window;
    window.Register(kPrinter, kPort);
    auto records = [] {
        std::lock_guard lock(korv::sm::S().lock);
        size_t n = 0;
        for (auto* c = korv::sm::S().clients; c; c = c->pNext) ++n;
        return n;
    };
    auto visits = [] {
        std::lock_guard lock(korv::sm::S().lock);
        return korv::sm::S().clientVisits;
    };
    auto registerSession = [](DWORD session) {
        StatusWindow::SendToSm(SMCD_JOB_REQUEST, Payload(SM_REQ_REGISTER_SESSION, session, kPrinter, {}));
    };
    constexpr DWORD kRegistrations = 10000, kSample = 500;
    size_t firstVisits = 0, lastVisits = 0;
    for (DWORD session = 1; session <= kRegistrations; ++session) {
        const size_t before = visits();
        registerSession(session);
        if (session <= kSample) firstVisits += visits() - before;
        if (session > kRegistrations - kSample) lastVisits += visits() - before;
        if (session % 1000 == 0) {
            EXPECT_LE(records(), korv::sm::kMaxClientsPerPrinter + 1) << "after " << session;
        }
    }
    EXPECT_LE(lastVisits, firstVisits + kSample) << "first " << firstVisits << ", last " << lastVisits;
    // The newest are kept, the oldest gone.
    EXPECT_NE(korv::sm::FindClient(kPrinter, kRegistrations), nullptr);
    EXPECT_EQ(korv::sm::FindClient(kPrinter, 1), nullptr);
    // A session registered again keeps one record.
    const size_t kept = records();
    for (int again = 0; again < 100; ++again) registerSession(kRegistrations);
    EXPECT_EQ(records(), kept);
    size_t ofSession = 0;
    {
        std::lock_guard lock(korv::sm::S().lock);
        for (auto* c = korv::sm::S().clients; c; c = c->pNext)
            ofSession += c->dwSession == kRegistrations && korv::sm::SameText(c->printerName, kPrinter);
    }
    EXPECT_EQ(ofSession, 1u);
}

TEST_F(DeliveryTest, MalformedMessagesChangeNothing) {
    AddPrinter(kPrinter);
    Init();
    StatusWindow window;
    auto good = Payload(DWORD(reinterpret_cast<uintptr_t>(window.hwnd)), 0, kPrinter, kPort);
    const std::vector<std::vector<BYTE>> bad = {
        {},
        {1, 2, 3},
        std::vector<BYTE>(good.begin(), good.end() - 2),  // the port's terminator cut off
        [&] {
            auto b = good;
            b[8] = 200;  // the printer's offset past the end
            return b;
        }(),
        [&] {
            auto b = good;
            b[8] = 4;  // the printer's offset inside the head
            return b;
        }(),
    };
    for (const auto& payload : bad) StatusWindow::SendToSm(SMCD_REGISTER_PSW, payload);
    EXPECT_TRUE(korv::sm::FindPrinter(kPrinter)->registeredPort.empty());
    StatusWindow::SendToSm(99, good);
    EXPECT_TRUE(korv::sm::FindPrinter(kPrinter)->registeredPort.empty());
    // Another section than "devices" does nothing.
    HWND sm = FindWindowW(SM_WINDOW_CLASS, SM_WINDOW_NAME);
    EXPECT_EQ(SendMessageW(sm, WM_WININICHANGE, 0, reinterpret_cast<LPARAM>(u"windows")), 0);
    StatusWindow::SendToSm(SMCD_REGISTER_PSW, good);
    EXPECT_EQ(korv::sm::FindPrinter(kPrinter)->registeredPort, kPort);
}

}  // namespace

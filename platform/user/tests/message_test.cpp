#include <atomic>
#include <condition_variable>
#include <mutex>
#include <future>
#include <thread>

#include "plat/clock.h"
#include "user_fixture.h"

using namespace usertest;

namespace {

// Runs a window on a thread of its own that pumps messages until it is
// told to quit (on leaving the test).
struct WindowThread {
    HWND hwnd = nullptr;
    DWORD tid = 0;
    std::promise<std::pair<HWND, DWORD>> made;
    std::thread thread;
    explicit WindowThread(LPCWSTR title) {
        thread = std::thread([this, title] {
            HWND h = CreateWindowExW(0, kClass, title, WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr, nullptr,
                                     nullptr);
            made.set_value({h, GetCurrentThreadId()});
            MSG m;
            while (GetMessageW(&m, nullptr, 0, 0) > 0) DispatchMessageW(&m);
            DestroyWindow(h);
        });
        std::tie(hwnd, tid) = made.get_future().get();
    }
    ~WindowThread() {
        PostThreadMessageW(tid, WM_QUIT, 0, 0);
        thread.join();
    }
};

TEST_F(UserTest, PostedMessagesKeepOrderAndFilters) {
    HWND a = Make(u"A");
    HWND child = Make(u"AChild", WS_CHILD, a, 1);
    HWND b = Make(u"B");
    ASSERT_TRUE(PostMessageW(a, WM_USER + 1, 1, 0));
    ASSERT_TRUE(PostMessageW(b, WM_USER + 2, 2, 0));
    ASSERT_TRUE(PostMessageW(child, WM_USER + 3, 3, 0));
    ASSERT_TRUE(PostMessageW(nullptr, WM_APP, 4, 0));  // a thread message
    PostQuitMessage(9);

    MSG m;
    ASSERT_TRUE(PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE));
    EXPECT_EQ(m.message, static_cast<UINT>(WM_USER + 1));
    // A window filter takes its children's messages too.
    ASSERT_TRUE(PeekMessageW(&m, a, 0, 0, PM_REMOVE));
    EXPECT_EQ(m.wParam, 1u);
    ASSERT_TRUE(PeekMessageW(&m, a, 0, 0, PM_REMOVE));
    EXPECT_EQ(m.hwnd, child);
    EXPECT_FALSE(PeekMessageW(&m, a, WM_USER, WM_USER + 10, PM_REMOVE));
    ASSERT_TRUE(PeekMessageW(&m, reinterpret_cast<HWND>(-1), 0, 0, PM_REMOVE));
    EXPECT_EQ(m.message, static_cast<UINT>(WM_APP));
    ASSERT_TRUE(PeekMessageW(&m, nullptr, WM_USER + 2, WM_USER + 2, PM_REMOVE));
    EXPECT_EQ(m.hwnd, b);

    // Once the posted messages are taken, quit ends the loop.
    EXPECT_EQ(GetMessageW(&m, nullptr, 0, 0), FALSE);
    EXPECT_EQ(m.message, static_cast<UINT>(WM_QUIT));
    EXPECT_EQ(m.wParam, 9u);
    EXPECT_FALSE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));

    HWND gone = Make(u"Gone");
    ASSERT_TRUE(PostMessageW(gone, WM_USER, 0, 0));
    DestroyWindow(gone);
    EXPECT_FALSE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));  // its messages went with it
    SetLastError(0);
    EXPECT_FALSE(PostMessageW(gone, WM_USER, 0, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
    EXPECT_EQ(GetMessageW(&m, gone, 0, 0), -1);
    EXPECT_FALSE(PostThreadMessageW(0x7ffffff0, WM_USER, 0, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_THREAD_ID));
}

TEST_F(UserTest, SendToAnotherThreadRunsOnItsThreadWhileItWaits) {
    std::atomic<DWORD> ranOn{0};
    g_answer = [&](HWND, UINT m, WPARAM w, LPARAM) -> std::optional<LRESULT> {
        if (m != WM_USER) return std::nullopt;
        ranOn = GetCurrentThreadId();
        EXPECT_TRUE(InSendMessage());
        return static_cast<LRESULT>(w * 2);
    };
    WindowThread wt(u"Remote");
    HWND h = wt.hwnd;
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(SendMessageW(h, WM_USER, 21, 0), 42);
    EXPECT_NE(ranOn.load(), GetCurrentThreadId());
    EXPECT_EQ(ranOn.load(), GetWindowThreadProcessId(h, nullptr));
    EXPECT_FALSE(InSendMessage());

    // WM_COPYDATA's data stays valid for the whole send.
    std::string payload = "status";
    g_answer = [&](HWND, UINT m, WPARAM, LPARAM l) -> std::optional<LRESULT> {
        if (m != WM_COPYDATA) return std::nullopt;
        auto* cds = reinterpret_cast<COPYDATASTRUCT*>(l);
        return std::string(static_cast<char*>(cds->lpData), cds->cbData) == "status" ? 1 : 0;
    };
    COPYDATASTRUCT cds{1027, static_cast<DWORD>(payload.size()), payload.data()};
    EXPECT_EQ(SendMessageW(h, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds)), 1);
    g_answer = nullptr;
    EXPECT_EQ(SendMessageW(h, WM_CLOSE, 0, 0), 0);  // DefWindowProc destroys it
    EXPECT_FALSE(IsWindow(h));
}

TEST_F(UserTest, ASenderServesSendsBackToItWhileWaiting) {
    // The remote window, while handling our send, sends to a window of ours;
    // we are blocked inside SendMessageW and must serve it, or both hang.
    HWND mine = Make(u"Mine");
    std::atomic<DWORD> servedOn{0};
    g_answer = [&](HWND h, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
        if (m == WM_USER && h != mine) return SendMessageW(mine, WM_USER + 1, 0, 0) + 1;
        if (m == WM_USER + 1 && h == mine) {
            servedOn = GetCurrentThreadId();
            return 10;
        }
        return std::nullopt;
    };
    WindowThread wt(u"Echo");
    HWND remote = wt.hwnd;
    EXPECT_EQ(SendMessageW(remote, WM_USER, 0, 0), 11);
    EXPECT_EQ(servedOn.load(), GetCurrentThreadId());
    g_answer = nullptr;
}

TEST_F(UserTest, SendToAThreadThatEndsAnswersZero) {
    std::promise<HWND> made;
    std::promise<void> release;
    std::thread t([&] {
        HWND h = CreateWindowExW(0, kClass, u"Leaving", WS_OVERLAPPED, 0, 0, 1, 1, nullptr, nullptr, nullptr,
                                 nullptr);
        made.set_value(h);
        release.get_future().wait();  // never pumps; its windows go when it ends
    });
    HWND h = made.get_future().get();
    auto answer = std::async(std::launch::async, [h] { return SendMessageW(h, WM_USER, 0, 0); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    release.set_value();
    t.join();
    EXPECT_EQ(answer.get(), 0);
    EXPECT_FALSE(IsWindow(h));
}

TEST_F(UserTest, CopyDataOfASenderThatStoppedWaitingStaysIntact) {
    // The receiver reads the block only once the sender gave up and reused
    // its own; a send the receiver never took is tried again.
    std::promise<void> reused;
    std::shared_future<void> afterReuse = reused.get_future().share();
    std::mutex lock;
    std::condition_variable changed;
    bool entered = false;
    std::string seen;
    int markers = 0;
    g_answer = [&](HWND, UINT m, WPARAM, LPARAM l) -> std::optional<LRESULT> {
        if (m == WM_COPYDATA) {
            {
                std::lock_guard g(lock);
                entered = true;
                changed.notify_all();
            }
            afterReuse.wait();
            const auto* cds = reinterpret_cast<const COPYDATASTRUCT*>(l);
            std::lock_guard g(lock);
            seen = std::to_string(cds->dwData) + ":" + std::string(static_cast<const char*>(cds->lpData), cds->cbData);
            changed.notify_all();
            return 1;
        }
        if (m == WM_USER + 7) {
            std::lock_guard g(lock);
            ++markers;
            changed.notify_all();
            return 0;
        }
        return std::nullopt;
    };
    WindowThread wt(u"Slow");
    std::string block = "status bytes";
    COPYDATASTRUCT cds{42, DWORD(block.size()), block.data()};
    for (int attempt = 1;; ++attempt) {
        DWORD_PTR answer = 7;
        EXPECT_EQ(SendMessageTimeoutW(wt.hwnd, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds), SMTO_NORMAL, 50,
                                      &answer),
                  0);
        EXPECT_EQ(GetLastError(), DWORD(ERROR_TIMEOUT));
        // Sent messages are served before posted ones, and a taken one holds
        // the receiver: the marker comes only when the block was never taken.
        ASSERT_TRUE(PostMessageW(wt.hwnd, WM_USER + 7, 0, 0));
        std::unique_lock g(lock);
        changed.wait(g, [&] { return entered || markers == attempt; });
        if (entered) break;
    }
    // Taken and waiting: the sender's block changes under it.
    block.assign(block.size(), 'X');
    cds = {7, 0, nullptr};
    reused.set_value();
    {
        std::unique_lock g(lock);
        changed.wait(g, [&] { return !seen.empty(); });
        EXPECT_EQ(seen, "42:status bytes");
    }
}

class ScaledClock : public UserTest {
protected:
    void SetUp() override {
        UserTest::SetUp();
        saved_ = plat::clock::Scale();
        plat::clock::SetScale(1000.0);  // a simulated second per real millisecond
    }
    void TearDown() override {
        plat::clock::SetScale(saved_);
        UserTest::TearDown();
    }
    double saved_ = 1.0;
};

TEST_F(ScaledClock, WindowTimersFireOnTheSimulatedClock) {
    HWND h = Make(u"Timed");
    uint64_t start = plat::clock::NowMs();
    EXPECT_EQ(SetTimer(h, 5, 2000, nullptr), 5u);
    MSG m;
    int fired = 0;
    while (fired < 3 && GetMessageW(&m, nullptr, 0, 0) > 0) {
        if (m.message != WM_TIMER) continue;
        EXPECT_EQ(m.hwnd, h);
        EXPECT_EQ(m.wParam, 5u);
        DispatchMessageW(&m);
        fired++;
    }
    EXPECT_GE(plat::clock::NowMs() - start, 6000u);
    EXPECT_TRUE(KillTimer(h, 5));
    EXPECT_FALSE(KillTimer(h, 5));
    // Neither the killed timer nor a destroyed window's timer fires again:
    // a timer ten periods longer comes due first.
    HWND brief = Make(u"Brief");
    SetTimer(brief, 1, 10, nullptr);
    DestroyWindow(brief);
    ASSERT_EQ(SetTimer(h, 6, 20000, nullptr), 6u);
    while (GetMessageW(&m, nullptr, 0, 0) > 0) {
        if (m.message != WM_TIMER) continue;
        EXPECT_EQ(m.hwnd, h);
        EXPECT_EQ(m.wParam, 6u);
        break;
    }
    EXPECT_TRUE(KillTimer(h, 6));
}

int g_procCalls = 0;
VOID CALLBACK CountingTimerProc(HWND, UINT, UINT_PTR, DWORD) { g_procCalls++; }

TEST_F(ScaledClock, ThreadTimersCallTheirProcedureOnlyThroughDispatch) {
    g_procCalls = 0;
    UINT_PTR id = SetTimer(nullptr, 0, 500, CountingTimerProc);
    ASSERT_NE(id, 0u);
    EXPECT_EQ(SetTimer(nullptr, id, 700, CountingTimerProc), id);  // resets, same id
    MSG m;
    ASSERT_GT(GetMessageW(&m, nullptr, 0, 0), 0);
    EXPECT_EQ(m.message, static_cast<UINT>(WM_TIMER));
    EXPECT_EQ(m.hwnd, nullptr);
    EXPECT_EQ(m.wParam, id);
    DispatchMessageW(&m);
    EXPECT_EQ(g_procCalls, 1);
    EXPECT_TRUE(KillTimer(nullptr, id));

    // A posted WM_TIMER naming a procedure no live timer has is not called.
    MSG forged = m;
    DispatchMessageW(&forged);
    forged.lParam = 0x1234;
    DispatchMessageW(&forged);
    EXPECT_EQ(g_procCalls, 1);
}

// A receiver that does not pump is given up on after the time-out (on the
// platform clock) whatever the flags; a broadcast gives each window the
// time-out and returns; a message given up on is not handled later.
TEST_F(ScaledClock, SendWithATimeOutGivesUpOnAHungReceiver) {
    std::promise<HWND> made;
    std::promise<void> release;
    std::thread hung([&] {
        HWND h = CreateWindowExW(0, kClass, u"Hung", WS_OVERLAPPED, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
        made.set_value(h);
        release.get_future().wait();
        MSG m;
        PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE);  // serves what is still sent to it
    });
    HWND stuck = made.get_future().get();
    HWND mine = Make(u"Mine");
    TakeLog();

    for (UINT flags : {SMTO_NORMAL, SMTO_BLOCK, SMTO_ABORTIFHUNG, SMTO_BLOCK | SMTO_ABORTIFHUNG}) {
        SCOPED_TRACE(flags);
        DWORD_PTR result = 99;
        SetLastError(0);
        uint64_t start = plat::clock::NowMs();
        EXPECT_EQ(SendMessageTimeoutW(stuck, WM_USER, 0, 0, flags, 3000, &result), 0);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TIMEOUT));
        EXPECT_EQ(result, 0u);
        EXPECT_GE(plat::clock::NowMs() - start, 3000u);
    }

    g_answer = [&](HWND h, UINT m, WPARAM w, LPARAM) -> std::optional<LRESULT> {
        if (m == WM_USER + 2 && h == mine) return static_cast<LRESULT>(w + 1);
        return std::nullopt;
    };
    DWORD_PTR result = 99;
    EXPECT_NE(SendMessageTimeoutW(HWND_BROADCAST, WM_USER + 2, 5, 0, SMTO_NORMAL, 3000, &result), 0);
    EXPECT_EQ(result, 0u);  // a broadcast has no one result
    // Its own window answers at once; the time-out does not matter then.
    EXPECT_NE(SendMessageTimeoutW(mine, WM_USER + 2, 5, 0, SMTO_BLOCK, 0, &result), 0);
    EXPECT_EQ(result, 6u);

    release.set_value();
    hung.join();
    g_answer = nullptr;
    size_t atStuck = 0, atMine = 0;
    for (auto& e : TakeLog()) {
        if (e.msg < WM_USER || e.msg > WM_USER + 2) continue;
        (e.hwnd == stuck ? atStuck : atMine)++;
    }
    EXPECT_EQ(atStuck, 0u);
    EXPECT_EQ(atMine, 2u);
}

TEST_F(UserTest, SendWithATimeOutAnswersLikeASend) {
    g_answer = [&](HWND, UINT m, WPARAM w, LPARAM) -> std::optional<LRESULT> {
        if (m == WM_USER) return static_cast<LRESULT>(w * 2);
        return std::nullopt;
    };
    WindowThread wt(u"Remote");
    DWORD_PTR result = 0;
    EXPECT_NE(SendMessageTimeoutW(wt.hwnd, WM_USER, 21, 0, SMTO_ABORTIFHUNG, 5000, &result), 0);
    EXPECT_EQ(result, 42u);
    EXPECT_NE(SendMessageTimeoutW(wt.hwnd, WM_USER, 4, 0, SMTO_NORMAL, 5000, nullptr), 0);  // result optional
    g_answer = nullptr;

    HWND gone = Make(u"Gone");
    DestroyWindow(gone);
    result = 99;
    EXPECT_EQ(SendMessageTimeoutW(gone, WM_USER, 0, 0, SMTO_NORMAL, 100, &result), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
    EXPECT_EQ(result, 0u);
}

}  // namespace

// Windows across the machine's processes: finding another process's
// window, sending and posting to it (WM_COPYDATA copied across), a send
// that comes back to the waiting sender, and windows that are gone.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstring>
#include <functional>
#include <future>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "broker_fixture.h"
#include "plat/clock.h"
#include "plat/handles.h"
#include "windows.h"

namespace {

using namespace broker_test;

uintptr_t Value(HWND h) { return reinterpret_cast<uintptr_t>(h); }

// The peer's window handle from its "window N" line.
HWND PeerWindow(Peer& p) {
    std::string line = p.Line();
    EXPECT_EQ(line.rfind("window ", 0), 0u) << line;
    return reinterpret_cast<HWND>(static_cast<uintptr_t>(std::stoul(line.substr(7))));
}

std::u16string g_ownSetting;

LRESULT CALLBACK AnswerBack(HWND h, UINT m, WPARAM w, LPARAM l) {
    if (m == WM_USER + 3) return 100;
    if (m == WM_SETTINGCHANGE) g_ownSetting = reinterpret_cast<const char16_t*>(l);
    return DefWindowProcW(h, m, w, l);
}

class WindowTest : public BrokerTest {
protected:
    void TearDown() override {
        for (HWND h : mine_) DestroyWindow(h);
        BrokerTest::TearDown();
    }
    // A window of this process, on this thread.
    HWND Own(const char16_t* cls) {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = AnswerBack;
        wc.lpszClassName = reinterpret_cast<const WCHAR*>(cls);
        RegisterClassExW(&wc);
        HWND h = CreateWindowExW(0, wc.lpszClassName, u"Test Window", WS_OVERLAPPEDWINDOW, 0, 0, 10, 10, nullptr,
                                 nullptr, nullptr, nullptr);
        mine_.push_back(h);
        return h;
    }
    std::vector<HWND> mine_;
};

TEST_F(WindowTest, AnotherProcesssWindowIsFoundAndDescribed) {
    Peer peer = Peer::Start({"window", "KorvPeerClass", "Peer Window"});
    HWND h = PeerWindow(peer);
    // Machine-wide handles: 32 bits, never small numbers.
    EXPECT_GE(Value(h), 0x00200000u);
    EXPECT_LE(Value(h), 0xFFFFFFFFu);
    HWND own = Own(u"TestClass");
    EXPECT_GE(Value(own), 0x00200000u);
    EXPECT_NE(own, h);

    EXPECT_EQ(FindWindowW(u"korvpeerclass", u"Peer Window"), h);
    EXPECT_EQ(FindWindowW(u"KORVPEERCLASS", nullptr), h);
    EXPECT_EQ(FindWindowW(nullptr, u"Peer Window"), h);
    EXPECT_EQ(FindWindowW(u"KorvPeerClass", u"peer window"), nullptr);  // titles keep their case
    EXPECT_EQ(FindWindowW(nullptr, u"Test Window"), own);               // this process's own first
    EXPECT_TRUE(IsWindow(h));
    DWORD pid = 0;
    GetWindowThreadProcessId(h, &pid);
    EXPECT_EQ(static_cast<pid_t>(pid), peer.pid);
    WCHAR buf[64];
    EXPECT_EQ(GetClassNameW(h, buf, 64), 13);
    EXPECT_EQ(std::u16string(buf), u"KorvPeerClass");
    EXPECT_EQ(GetWindowTextW(h, buf, 5), 4);
    EXPECT_EQ(std::u16string(buf), u"Peer");
    EXPECT_EQ(GetWindowLongPtrW(h, GWLP_USERDATA), 0x5150);

    EXPECT_TRUE(PostMessageW(h, WM_CLOSE, 0, 0));
    EXPECT_EQ(peer.Line(), "closed 0");
    EXPECT_EQ(peer.Exit(), 0);
    WaitUntil([&] { return !IsWindow(h); });
    EXPECT_EQ(FindWindowW(u"KorvPeerClass", nullptr), nullptr);
    SetLastError(0);
    EXPECT_EQ(SendMessageW(h, WM_USER + 1, 1, 0), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
    EXPECT_FALSE(PostMessageW(h, WM_USER + 4, 0, 0));
}

TEST_F(WindowTest, MessagesCrossWithTheirDataAndTheSendersIdentity) {
    Peer peer = Peer::Start({"window", "KorvPeerClass", "Peer Window"});
    HWND h = PeerWindow(peer);

    EXPECT_EQ(SendMessageW(h, WM_USER + 1, 21, 0), 42);
    EXPECT_EQ(peer.Line(), "from " + std::to_string(GetCurrentProcessId()) + " session 0 user Administrator");

    const char status[] = "status block";
    COPYDATASTRUCT cds{7, static_cast<DWORD>(std::strlen(status)), const_cast<char*>(status)};
    EXPECT_EQ(SendMessageW(h, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds)), 12);
    EXPECT_EQ(peer.Line(), "copydata 7 status block");
    // A block cannot be posted: it would be gone before the receiver reads it.
    EXPECT_FALSE(PostMessageW(h, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds)));

    // The peer sends back to this thread's window while this thread waits.
    HWND own = Own(u"TestClass");
    EXPECT_EQ(SendMessageW(h, WM_USER + 2, 0, reinterpret_cast<LPARAM>(own)), 101);

    EXPECT_TRUE(PostMessageW(h, WM_USER + 4, 9, 0));
    EXPECT_EQ(peer.Line(), "posted 9");
    // Posts from one thread arrive in the order they were made.
    for (unsigned i = 10; i < 40; i++) EXPECT_TRUE(PostMessageW(h, WM_USER + 4, i, 0));
    for (unsigned i = 10; i < 40; i++) EXPECT_EQ(peer.Line(), "posted " + std::to_string(i));

    // A receiver that dies in the middle of a send: the send fails, it
    // does not hang.
    SetLastError(0);
    EXPECT_EQ(SendMessageW(h, WM_USER + 5, 0, 0), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
    EXPECT_EQ(peer.Exit(), 0);
    WaitUntil([&] { return !IsWindow(h); });
}

TEST_F(WindowTest, ASendWithATimeOutStopsWaitingAndDropsTheLateResult) {
    Peer peer = Peer::Start({"window", "KorvPeerClass", "Peer Window"});
    HWND h = PeerWindow(peer);
    HANDLE late = CreateEventW(nullptr, FALSE, FALSE, u"KorvLate");
    ASSERT_NE(late, nullptr);
    DWORD_PTR result = 99;
    EXPECT_TRUE(SendMessageTimeoutW(h, WM_USER + 1, 5, 0, SMTO_NORMAL, 20000, &result));
    EXPECT_EQ(result, 10u);
    EXPECT_EQ(peer.Line(), "from " + std::to_string(GetCurrentProcessId()) + " session 0 user Administrator");

    // 2 s of the platform clock, 100 ms of real time.
    plat::clock::SetScale(20);
    for (UINT flags : {UINT(SMTO_NORMAL), UINT(SMTO_BLOCK)}) {
        result = 99;
        SetLastError(0);
        EXPECT_EQ(SendMessageTimeoutW(h, WM_USER + 6, 0, 0, flags, 2000, &result), 0);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TIMEOUT));
        EXPECT_EQ(result, 0u);
        // The receiver finishes later; its 7 goes nowhere, and the next
        // send gets its own answer.
        ASSERT_TRUE(SetEvent(late));
        EXPECT_EQ(SendMessageW(h, WM_USER + 1, 21, 0), 42);
        EXPECT_EQ(peer.Line(), "from " + std::to_string(GetCurrentProcessId()) + " session 0 user Administrator");
    }
    plat::clock::SetScale(1);
    CloseHandle(late);
    EXPECT_TRUE(PostMessageW(h, WM_CLOSE, 0, 0));
    EXPECT_EQ(peer.Line(), "closed 0");
    EXPECT_EQ(peer.Exit(), 0);
}

TEST_F(WindowTest, ThreadMessagesReachThreadsOfOtherProcessesOfTheSession) {
    Peer peer = Peer::Start({"window", "KorvPeerClass", "Peer Window"});
    HWND h = PeerWindow(peer);
    DWORD thread = GetWindowThreadProcessId(h, nullptr);
    EXPECT_TRUE(PostThreadMessageW(thread, WM_USER + 7, 5, 0));
    EXPECT_EQ(peer.Line(), "thread message 5");
    Peer away = Peer::Start({"window", "KorvPeerClass", "Away"}, {"KORV_SESSION=2"});
    HWND other = PeerWindow(away);
    (void)other;
    struct Case {
        DWORD thread;
        const char* what;
    };
    const Case refused[] = {
        {static_cast<DWORD>(away.pid), "a thread of another session"},
        {1, "a process outside the machine"},
        {0, "no thread"},
    };
    for (const auto& c : refused) {
        SetLastError(0);
        EXPECT_FALSE(PostThreadMessageW(c.thread, WM_USER + 7, 6, 0)) << c.what;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_THREAD_ID)) << c.what;
    }
    EXPECT_TRUE(PostMessageW(h, WM_CLOSE, 0, 0));
    EXPECT_EQ(peer.Line(), "closed 0");  // nothing else reached it
    EXPECT_EQ(peer.Exit(), 0);
    ::kill(away.pid, SIGTERM);
    EXPECT_EQ(away.Line(), "");  // nor the other session's peer
    away.Exit();
}

TEST_F(WindowTest, BroadcastsReachEveryTopLevelWindowOfTheSession) {
    Peer one = Peer::Start({"window", "KorvPeerClass", "One"});
    HWND h1 = PeerWindow(one);
    Peer two = Peer::Start({"window", "OtherClass", "Two"});
    HWND h2 = PeerWindow(two);
    Peer away = Peer::Start({"window", "KorvPeerClass", "Away"}, {"KORV_SESSION=2"});
    PeerWindow(away);
    Own(u"TestClass");

    // A setting change with its section name, sent: every window has seen
    // it when the send returns.
    const char16_t devices[] = u"devices";
    EXPECT_EQ(SendMessageW(HWND_BROADCAST, WM_SETTINGCHANGE, 0, reinterpret_cast<LPARAM>(devices)), 0);
    EXPECT_EQ(one.Line(), "setting devices 0");
    EXPECT_EQ(two.Line(), "setting devices 0");
    EXPECT_EQ(g_ownSetting, u"devices");

    EXPECT_TRUE(PostMessageW(HWND_BROADCAST, WM_USER + 4, 3, 0));
    EXPECT_EQ(one.Line(), "posted 3");
    EXPECT_EQ(two.Line(), "posted 3");
    // The other session's window saw neither: its next line is its own end.
    EXPECT_TRUE(PostMessageW(h1, WM_CLOSE, 0, 0));
    EXPECT_TRUE(PostMessageW(h2, WM_CLOSE, 0, 0));
    EXPECT_EQ(one.Line(), "closed 0");
    EXPECT_EQ(two.Line(), "closed 0");
    one.Exit();
    two.Exit();
    ::kill(away.pid, SIGTERM);
    EXPECT_EQ(away.Line(), "");
    away.Exit();
}

TEST_F(WindowTest, WindowsOfAnotherSessionAreOutOfReach) {
    Peer peer = Peer::Start({"window", "KorvPeerClass", "Peer Window"}, {"KORV_SESSION=2"});
    HWND h = PeerWindow(peer);
    EXPECT_EQ(FindWindowW(u"KorvPeerClass", nullptr), nullptr);
    EXPECT_FALSE(IsWindow(h));
    EXPECT_EQ(SendMessageW(h, WM_USER + 1, 1, 0), 0);
    EXPECT_FALSE(PostMessageW(h, WM_CLOSE, 0, 0));
    ::kill(peer.pid, SIGTERM);
    peer.Exit();
}

// Registered messages are the session's: the same name (in any case) has
// one number in every process, and distinct names never share one, in
// whichever order the processes ask.
TEST_F(WindowTest, RegisteredMessagesAgreeAcrossTheProcessesOfASession) {
    std::vector<std::string> names, upper;
    for (int i = 0; i < 150; ++i) names.push_back("KorvMsg" + std::to_string(i * 7919 % 1000));
    for (auto& n : names) {
        std::string u = n;
        for (auto& ch : u) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        upper.push_back(u);
    }
    // This process asks for the later half first, the peer for all in order.
    std::map<std::string, UINT> mine;
    for (size_t i = names.size() / 2; i < names.size(); ++i)
        mine[upper[i]] = RegisterWindowMessageW(std::u16string(names[i].begin(), names[i].end()).c_str());
    std::vector<std::string> args = {"register"};
    args.insert(args.end(), upper.begin(), upper.end());
    Peer peer = Peer::Start(args);
    std::istringstream theirs(peer.Line());
    EXPECT_EQ(peer.Exit(), 0);
    std::set<UINT> numbers;
    for (size_t i = 0; i < names.size(); ++i) {
        UINT msg = 0;
        ASSERT_TRUE(theirs >> msg) << i;
        EXPECT_GE(msg, 0xC000u);
        EXPECT_LE(msg, 0xFFFFu);
        std::u16string lower(names[i].begin(), names[i].end());
        for (auto& ch : lower) ch = ch >= u'A' && ch <= u'Z' ? char16_t(ch + 32) : ch;
        EXPECT_EQ(RegisterWindowMessageW(lower.c_str()), msg) << names[i];
        if (mine.count(upper[i])) {
            EXPECT_EQ(mine[upper[i]], msg) << names[i];
        }
        numbers.insert(msg);
    }
    std::set<std::string> distinct(upper.begin(), upper.end());
    EXPECT_EQ(numbers.size(), distinct.size());

    // A name too long for an atom is refused through the broker too.
    std::u16string tooLong(256, u'L');
    SetLastError(0);
    EXPECT_EQ(RegisterWindowMessageW(tooLong.c_str()), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

// The receiver asks who sent the message it handles: the broker's word
// (the process from the socket, user and session from its greeting), for
// every way a message travels.
TEST_F(WindowTest, EveryMessageTellsTheReceiverWhoSentIt) {
    Peer peer = Peer::Start({"window", "KorvPeerClass", "Peer Window"});
    HWND h = PeerWindow(peer);
    DWORD thread = GetWindowThreadProcessId(h, nullptr);
    std::string me = " from " + std::to_string(GetCurrentProcessId()) + " session 0 user Administrator";
    struct Way {
        const char* what;
        std::function<bool(WPARAM)> send;
    };
    const Way ways[] = {
        {"sent", [&](WPARAM t) { return SendMessageW(h, WM_USER + 8, t, 0) == 0; }},
        {"posted", [&](WPARAM t) { return PostMessageW(h, WM_USER + 8, t, 0) != 0; }},
        {"posted to the thread", [&](WPARAM t) { return PostThreadMessageW(thread, WM_USER + 8, t, 0) != 0; }},
        {"broadcast, sent", [&](WPARAM t) { return SendMessageW(HWND_BROADCAST, WM_USER + 8, t, 0) == 0; }},
        {"broadcast, posted", [&](WPARAM t) { return PostMessageW(HWND_BROADCAST, WM_USER + 8, t, 0) != 0; }},
    };
    WPARAM tag = 10;
    for (const auto& way : ways) {
        EXPECT_TRUE(way.send(tag)) << way.what;
        EXPECT_EQ(peer.Line(), "who " + std::to_string(tag) + me) << way.what;
        ++tag;
    }
    // The receiver's own messages, sent and posted while it handles ours
    // and after it, are nobody else's.
    EXPECT_TRUE(PostMessageW(h, WM_USER + 8, 99, 0));
    EXPECT_EQ(peer.Line(), "who 99" + me);
    EXPECT_EQ(peer.Line(), "who 101 from nobody");
    EXPECT_EQ(peer.Line(), "who 100 from nobody");

    // A process of another user in the session is told apart, whichever
    // way its messages come (their order between the ways is not fixed).
    Peer bob = Peer::Start({"message", std::to_string(Value(h)), "20"}, {"KORV_USER=Bob"});
    EXPECT_EQ(bob.Line(), "sent 1");
    EXPECT_EQ(bob.Exit(), 0);
    std::string fromBob = " from " + std::to_string(bob.pid) + " session 0 user Bob";
    std::multiset<std::string> got, expected;
    for (int i = 20; i < 25; ++i) {
        expected.insert("who " + std::to_string(i) + fromBob);
        got.insert(peer.Line());
    }
    EXPECT_EQ(got, expected);

    EXPECT_TRUE(PostMessageW(h, WM_CLOSE, 0, 0));
    EXPECT_EQ(peer.Line(), "closed 0");
    EXPECT_EQ(peer.Exit(), 0);
}

}  // namespace

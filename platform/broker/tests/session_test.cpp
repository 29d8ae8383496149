// Terminal Services across the machine's processes: the session list and
// message boxes answered by the scripted user of another session.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstring>
#include <future>
#include <string>
#include <vector>

#include "broker_fixture.h"
#include "plat/scripted_user.h"
#include "windows.h"

namespace {

using namespace broker_test;

// Message box styles and answers (values of the message box functions).
constexpr DWORD kOk = 0x0;
constexpr DWORD kYesNo = 0x4;
constexpr DWORD kIconQuestion = 0x20;
constexpr DWORD kAnswerOk = 1;
constexpr DWORD kAnswerYes = 6;

struct Session {
    DWORD id;
    std::u16string name;
    WTS_CONNECTSTATE_CLASS state;
    bool operator==(const Session&) const = default;
};

std::vector<Session> Sessions() {
    PWTS_SESSION_INFOW list = nullptr;
    DWORD n = 0;
    EXPECT_TRUE(WTSEnumerateSessionsW(WTS_CURRENT_SERVER_HANDLE, 0, 1, &list, &n));
    std::vector<Session> out;
    for (DWORD i = 0; i < n; ++i) out.push_back({list[i].SessionId, list[i].pWinStationName, list[i].State});
    WTSFreeMemory(list);
    return out;
}

// Sends a box; FALSE leaves the last error.
BOOL Send(DWORD session, std::u16string title, std::u16string text, DWORD style, BOOL wait, DWORD& response) {
    // Lengths in bytes with the terminator, as callers usually give them.
    return WTSSendMessageW(WTS_CURRENT_SERVER_HANDLE, session, title.data(),
                           static_cast<DWORD>((title.size() + 1) * 2), text.data(),
                           static_cast<DWORD>((text.size() + 1) * 2), style, 0, &response, wait);
}

void Stop(Peer& p) {
    ::kill(p.pid, SIGTERM);
    p.Exit();
}

TEST_F(BrokerTest, MessageBoxesReachTheScreenOfTheirSession) {
    Peer screen = Peer::Start({"screen", "6"}, {"KORV_SESSION=2", "KORV_USER=User"});
    ASSERT_EQ(screen.Line(), "answering 1");
    EXPECT_EQ(Sessions(), (std::vector<Session>{{0, u"Console", WTSActive}, {2, u"RDP-Tcp#2", WTSActive}}));

    DWORD response = 0;
    ASSERT_TRUE(Send(2, u"Setup", u"Insert the disk.\nGo on?", kYesNo | kIconQuestion, TRUE, response));
    EXPECT_EQ(response, kAnswerYes);
    EXPECT_EQ(screen.Line(), "shown Setup|Insert the disk.\\nGo on?|" + std::to_string(kYesNo | kIconQuestion) +
                                 "|" + std::to_string(GetCurrentProcessId()) + "|0");
    // Without waiting the box still appears; the sender learns nothing.
    ASSERT_TRUE(Send(2, u"Note", u"Done", kOk, FALSE, response));
    EXPECT_EQ(response, static_cast<DWORD>(IDASYNC));
    EXPECT_EQ(screen.Line(), "shown Note|Done|0|" + std::to_string(GetCurrentProcessId()) + "|0");

    // Nobody sits at the screen of session 0 (only this test runs there).
    ASSERT_TRUE(Send(0, u"T", u"x", kOk, TRUE, response));
    EXPECT_EQ(response, static_cast<DWORD>(IDTIMEOUT));
    ASSERT_TRUE(Send(WTS_CURRENT_SESSION, u"T", u"x", kOk, FALSE, response));
    EXPECT_EQ(response, static_cast<DWORD>(IDASYNC));

    struct Bad {
        const char* what;
        HANDLE server;
        DWORD session;
        DWORD titleBytes;
        DWORD error;
    };
    const Bad bad[] = {
        {"unknown session", WTS_CURRENT_SERVER_HANDLE, 7, 4, ERROR_FILE_NOT_FOUND},
        {"other server", reinterpret_cast<HANDLE>(0x1234), 2, 4, ERROR_INVALID_HANDLE},
        {"odd byte count", WTS_CURRENT_SERVER_HANDLE, 2, 3, ERROR_INVALID_PARAMETER},
    };
    for (const auto& b : bad) {
        SCOPED_TRACE(b.what);
        WCHAR title[] = u"T";
        WCHAR text[] = u"x";
        EXPECT_FALSE(WTSSendMessageW(b.server, b.session, title, b.titleBytes, text, 4, kOk, 0, &response, TRUE));
        EXPECT_EQ(GetLastError(), b.error);
    }
    PWTS_SESSION_INFOW list = nullptr;
    DWORD n = 0;
    EXPECT_FALSE(WTSEnumerateSessionsW(WTS_CURRENT_SERVER_HANDLE, 0, 2, &list, &n));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    Stop(screen);
}

TEST_F(BrokerTest, AScreenThatGoesAwayAnswersTimedOut) {
    Peer screen = Peer::Start({"screen", "0"}, {"KORV_SESSION=3"});
    ASSERT_EQ(screen.Line(), "answering 1");
    auto answer = std::async(std::launch::async, [] {
        DWORD response = 0;
        return Send(3, u"T", u"never answered", kOk, TRUE, response) ? response : 0;
    });
    EXPECT_EQ(screen.Line().rfind("shown T|never answered|", 0), 0u);
    Stop(screen);
    EXPECT_EQ(answer.get(), static_cast<DWORD>(IDTIMEOUT));
}

TEST_F(BrokerTest, OnVistaSessionZeroHoldsOnlyServices) {
    // A Vista machine: the setup's rule (the first active session) must
    // find the user's console session, not session 0.
    std::string vista = root_ + "/vista";
    plat::machine::Options options;
    options.version = plat::machine::WindowsVersion::Vista;
    std::string error;
    ASSERT_TRUE(plat::machine::Create(vista, options, &error)) << error;
    ::setenv("KORV_MACHINE", vista.c_str(), 1);
    plat::machine::Reload();

    Peer screen = Peer::Start({"screen", "1"}, {"KORV_SESSION=1"});
    ASSERT_EQ(screen.Line(), "answering 1");
    auto sessions = Sessions();
    EXPECT_EQ(sessions, (std::vector<Session>{{0, u"Services", WTSDisconnected}, {1, u"Console", WTSActive}}));
    DWORD response = 0;
    ASSERT_TRUE(Send(1, u"XSN System Installation", u"failed", kOk, TRUE, response));
    EXPECT_EQ(response, kAnswerOk);
    Stop(screen);
}

}  // namespace

namespace {

// The scripted user as the screen of this test's session: another process
// of the session gets its answers, and the boxes are recorded like
// MessageBoxW's.
TEST_F(BrokerTest, TheScriptedUserAnswersMessagesToItsSession) {
    namespace script = plat::user::script;
    script::Reset();
    ASSERT_TRUE(script::AnswerForSession());
    struct Case {
        const char* title;
        const char* text;
        UINT style;
        int queued;  // 0: none, the default button
        int answer;
    };
    const Case cases[] = {
        {"Setup", "Go on?", MB_YESNO | MB_ICONQUESTION, IDNO, IDNO},
        {"Note", "Done", MB_OKCANCEL | MB_DEFBUTTON2, 0, IDCANCEL},
        // Only a button the box has can be pressed.
        {"Retry", "Again?", MB_RETRYCANCEL, IDYES, IDRETRY},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        if (c.queued) script::AnswerMessageBox(c.queued);
        Peer sender = Peer::Start({"send-message", c.title, c.text, std::to_string(c.style)});
        EXPECT_EQ(sender.Line(), "response " + std::to_string(c.answer));
        EXPECT_EQ(sender.Exit(), 0);
    }
    auto boxes = script::MessageBoxes();
    ASSERT_EQ(boxes.size(), std::size(cases));
    for (size_t i = 0; i < boxes.size(); ++i) {
        SCOPED_TRACE(cases[i].title);
        EXPECT_EQ(boxes[i].owner, nullptr);
        EXPECT_EQ(boxes[i].caption, std::u16string(cases[i].title, cases[i].title + std::strlen(cases[i].title)));
        EXPECT_EQ(boxes[i].text, std::u16string(cases[i].text, cases[i].text + std::strlen(cases[i].text)));
        EXPECT_EQ(boxes[i].type, cases[i].style);
        EXPECT_EQ(boxes[i].answer, cases[i].answer);
    }

    // Stopped, nobody is at the screen any more.
    ASSERT_TRUE(script::AnswerForSession(false));
    Peer late = Peer::Start({"send-message", "Late", "x", "0"});
    EXPECT_EQ(late.Line(), "response " + std::to_string(IDTIMEOUT));
    EXPECT_EQ(late.Exit(), 0);
    EXPECT_EQ(script::MessageBoxes().size(), std::size(cases));
    script::Reset();
}

}  // namespace

// The status road end to end: a spooler service runs the language monitor,
// the real status manager, the engine and a simulated printer behind the
// port monitor stand-in; this process is the printer's status window in the
// spooler's session (as on XP), bound to the installed ZUD1PMN.DLL and
// ZUDSMK.DLL, and prints multi-page jobs through the spooler. The printer
// is changed through the simulator's named events: paper out and in, a jam
// at a definite page, the jam cleared. A second window of the printer runs
// in a user's session (session 1) in a process of its own and follows the
// same jobs through the RPC server program and mailslots.
#include <gtest/gtest.h>

#include "road_machine.h"
#include "session_support.h"
#include "session_window.h"

namespace {

using psw_session::CameThroughRpc;
using psw_session::InOrder;
using psw_session::RpcServerListens;
using road_machine::Fire;
using road_machine::kPort;
using road_machine::kPrinter;
using road_machine::PictureDir;

// What the window showed after each status message: the display code and
// whether the window was shown.
struct Seen {
    DWORD code;
    bool visible;
    int autoHide;
};
std::vector<Seen> g_seen;
// A status message left one of the animation players running.
bool g_passStarted = false;
WNDPROC g_windowProc = nullptr;

LRESULT CALLBACK Recorder(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    const LRESULT r = CallWindowProcW(g_windowProc, hwnd, msg, wParam, lParam);
    if (msg == WM_COPYDATA && IsWindow(hwnd)) {
        if (Win().playerA.running || Win().playerB.running) g_passStarted = true;
        const Seen now{Win().display.dwCode, IsWindowVisible(hwnd) != FALSE, Win().autoHide};
        if (g_seen.empty() || g_seen.back().code != now.code || g_seen.back().visible != now.visible)
            g_seen.push_back(now);
    }
    return r;
}

// The codes this process's window showed contain `wanted` in this order.
bool SawInOrder(const std::vector<DWORD>& wanted) {
    std::vector<DWORD> codes;
    for (const Seen& s : g_seen) codes.push_back(s.code);
    return InOrder(codes, wanted);
}

std::string Trace() {
    std::string out;
    for (const Seen& s : g_seen)
        out += std::to_string(s.code) + (s.visible ? "+" : "-") + std::to_string(s.autoHide) + " ";
    return out;
}

// The road's machine with the RPC server program, the window's messages
// recorded, and a second window in a user's session when a test starts it.
class StatusRoadProcessTest : public road_machine::RoadMachine {
protected:
    std::string RpcServerProgram() const override { return ZUDRPCSK_PATH; }
    void WindowMade(HWND window) override {
        g_windowProc =
            reinterpret_cast<WNDPROC>(SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(Recorder)));
    }
    void BeforeServiceEnds() override {
        g_seen.clear();
        session_.End();
    }

    // For a condition that no message of this process announces: a thread
    // timer wakes the pump to look again.
    static bool PumpPolling(const std::function<bool()>& condition) {
        const UINT_PTR look = SetTimer(nullptr, 0, 20, nullptr);
        const bool ok = PumpUntil(condition);
        KillTimer(nullptr, look);
        return ok;
    }

    // A job of distinct pages (each its own pattern; another `variant`
    // gives other patterns), as one spooler page per sheet; the stream's
    // sheets, decoded, are returned.
    static std::vector<std::string> PrintDistinct(const std::u16string& document, size_t sheets, size_t variant = 0) {
        std::string error;
        const std::vector<std::string> digests = psw_road::PrintDistinct(kPrinter, document, sheets, variant, &error);
        EXPECT_TRUE(error.empty()) << error;
        return digests;
    }

    psw_session::SessionWindow session_;
};

TEST_F(StatusRoadProcessTest, JobsThroughPaperOutJamPauseAndCompletionThenAJamPopsAHiddenWindowThenARename) {
    PswWindow& w = Win();
    PswProcess& p = Psw();
    ASSERT_EQ(w.display.dwCode, 300u) << Trace();
    EXPECT_FALSE(IsWindowVisible(w.main));
    const auto record = [&] { return reinterpret_cast<const EMON_STATUS_BLOB*>(w.record.data()); };

    // Job 1 ("Showing" 0), six pages, the tray empty: the job waits for paper.
    Fire(u"PaperOut");
    Print(u"Road report", 6);
    ASSERT_TRUE(PumpUntil([&] { return w.display.dwCode == 408 && IsWindowVisible(w.main); })) << Trace();
    EXPECT_EQ(std::u16string(w.road.document), u"Road report");
    EXPECT_EQ(w.road.totalPages, 6u);
    Save("psw-road-add-paper.png");

    // Paper added: the job goes on by itself, until the next page jams.
    Fire(u"JamAtNextPage");
    Fire(u"PaperIn");
    ASSERT_TRUE(PumpUntil([&] { return w.display.dwCode == 402 && IsWindowVisible(w.main); })) << Trace();
    Save("psw-road-paper-jam.png");

    // The user pauses while the jam lasts; once it is cleared, the job stays paused.
    ASSERT_TRUE(p.fn.JobRequest(p.client, EMON_CTL_PAUSE, 0));
    ASSERT_TRUE(PumpUntil([&] { return record()->dwPrinterStatus & PSW_PS_PAUSE; })) << Trace();
    EXPECT_EQ(w.display.dwCode, 402u);
    Fire(u"JamCleared");
    ASSERT_TRUE(PumpUntil([&] { return w.display.dwCode == 202; })) << Trace();
    EXPECT_FALSE(w.timer[PSW_TIMER_3] || w.timer[PSW_TIMER_4]);
    Save("psw-road-paused.png");

    // Resumed, the job completes.
    ASSERT_TRUE(p.fn.JobRequest(p.client, EMON_CTL_RESUME, 0));
    ASSERT_TRUE(PumpUntil([&] { return w.display.dwCode == 301; })) << Trace();
    EXPECT_TRUE(SawInOrder({408, 402, 202, 200, 301})) << Trace();
    EXPECT_EQ(record()->dwPagesPrinted, 6u);
    EXPECT_TRUE(w.timer[PSW_TIMER_CLEANING_BLOCK]);
    // A window that popped up for the job hides with its end; one that
    // popped up for an error hides when the error clears.
    EXPECT_TRUE(!IsWindowVisible(w.main) || w.autoHide == 3) << Trace();
    if (IsWindowVisible(w.main)) Save("psw-road-completed.png");

    // Job 2 ("Showing" 1, the window hidden): no pop-up for the job, one for
    // the jam at its first page, hidden again once the jam is cleared.
    ShowWindow(w.main, SW_HIDE);
    w.showing = 1;
    g_seen.clear();
    Fire(u"JamAtNextPage");
    Print(u"Second report", 3);
    ASSERT_TRUE(PumpUntil([&] { return w.display.dwCode == 402 && IsWindowVisible(w.main); })) << Trace();
    EXPECT_EQ(w.autoHide, 3);
    for (const Seen& s : g_seen) EXPECT_TRUE(s.code == 402 || !s.visible) << Trace();
    Fire(u"JamCleared");
    ASSERT_TRUE(PumpUntil([&] { return !IsWindowVisible(w.main); })) << Trace();
    ASSERT_TRUE(PumpUntil([&] { return w.display.dwCode == 301; })) << Trace();
    EXPECT_FALSE(IsWindowVisible(w.main));
    EXPECT_EQ(std::u16string(w.road.document), u"Second report");
    EXPECT_EQ(record()->dwPagesPrinted, 3u);
    // A page that jammed reaches the paper once, when it is printed again:
    // the printer delivered the two jobs' nine pages, no more, no fewer.
    EXPECT_EQ(psw_road::DeliveredPages(kPort).size(), 9u);

    // Renamed through the spooler: the same window takes the new name and
    // its status client follows; the printer's reports still come.
    {
        HANDLE h = nullptr;
        PRINTER_DEFAULTSW all{nullptr, nullptr, PRINTER_ALL_ACCESS};
        ASSERT_TRUE(OpenPrinterW(const_cast<LPWSTR>(kPrinter), &h, &all));
        DWORD needed = 0;
        GetPrinterW(h, 2, nullptr, 0, &needed);
        std::vector<BYTE> buffer(needed);
        ASSERT_TRUE(GetPrinterW(h, 2, buffer.data(), needed, &needed));
        reinterpret_cast<PRINTER_INFO_2W*>(buffer.data())->pPrinterName = const_cast<LPWSTR>(u"Road Laser Upstairs");
        EXPECT_TRUE(SetPrinterW(h, 2, buffer.data(), 0)) << GetLastError();
        ClosePrinter(h);
    }
    const auto title = [&] {
        WCHAR text[PSW_TITLE_CCH] = {};
        GetWindowTextW(w.main, text, int(PSW_TITLE_CCH));
        return std::u16string(text);
    };
    ASSERT_TRUE(PumpUntil([&] { return title() == u"Road Laser Upstairs"; })) << Trace();
    EXPECT_EQ(std::u16string(p.printerName), u"Road Laser Upstairs");
    Fire(u"CoverOpen");
    ASSERT_TRUE(PumpUntil([&] { return w.display.dwCode == 503; })) << Trace();
    Fire(u"CoverClosed");
    ASSERT_TRUE(PumpUntil([&] { return w.display.dwCode == 300; })) << Trace();
}

// "Showing" 0 and the window hidden: it pops up at the job's first page,
// with "Printing" and its animation, and hides itself with the job's end.
// The printer warms up meanwhile: the first page is accepted and not yet
// imaged for as long as the test waits, so the record of the accepted page
// (page phase 1) is sure to come whatever the machine's load.
TEST_F(StatusRoadProcessTest, AHiddenWindowShowingJobsPopsUpAtTheFirstPageAndHidesWithTheJobsEnd) {
    PswWindow& w = Win();
    ASSERT_EQ(w.display.dwCode, 300u) << Trace();
    ASSERT_FALSE(IsWindowVisible(w.main));
    w.showing = 0;
    g_seen.clear();
    g_passStarted = false;
    const auto record = [&] { return reinterpret_cast<const EMON_STATUS_BLOB*>(w.record.data()); };

    Fire(u"WarmingUp");
    Print(u"First page report", 3);
    ASSERT_TRUE(PumpUntil([&] { return IsWindowVisible(w.main); })) << Trace();
    EXPECT_EQ(w.display.dwCode, 200u) << Trace();
    EXPECT_EQ(record()->dwPagePhase, 1u);
    EXPECT_EQ(record()->dwPagesPrinted, 0u);
    EXPECT_EQ(record()->dwPagesStarted, 0u);
    EXPECT_TRUE(record()->dwJobStatus & PSW_JS_OPENED);
    EXPECT_EQ(record()->dwPrinterStatus & PSW_PS_ERRORS, 0u);
    EXPECT_EQ(std::u16string(w.road.document), u"First page report");
    EXPECT_EQ(w.autoHide, 0);
    EXPECT_NE(w.display.dwAnimation, 0u);
    // Shown for the first time with "Printing": nothing else popped it up.
    for (const Seen& s : g_seen) EXPECT_TRUE(!s.visible || s.code == 200) << Trace();
    Save("psw-road-first-page.png");

    Fire(u"WarmedUp");
    ASSERT_TRUE(PumpUntil([&] { return w.display.dwCode == 301; })) << Trace();
    EXPECT_TRUE(g_passStarted) << "no page's pass played";
    EXPECT_EQ(record()->dwPagesPrinted, 3u);
    EXPECT_FALSE(IsWindowVisible(w.main)) << Trace();
    EXPECT_TRUE(SawInOrder({200, 301})) << Trace();
    EXPECT_EQ(psw_road::DeliveredPages(kPort).size(), 3u);
}

TEST_F(StatusRoadProcessTest, AWindowInAUserSessionFollowsTheSameJobThroughRpcAndMailslotsAndEveryPagePrintsOnce) {
    PswWindow& w = Win();
    ASSERT_EQ(w.display.dwCode, 300u) << Trace();
    // The second window makes itself known through the RPC server program,
    // which listens a moment after the status manager started it.
    ASSERT_TRUE(PumpPolling([] { return RpcServerListens(); }));
    ASSERT_TRUE(session_.Start(KORV_SESSION_PEER, root_, kPrinter, kPort, w.main));
    ASSERT_TRUE(PumpUntil([&] { return session_.Saw("window") || session_.Ended(); }));
    ASSERT_FALSE(session_.Ended());
    // Hidden, it does not poll: it is known to the status manager once its
    // session's registration came through the RPC server program (the
    // answer is left under the printer's name); every later report reaches
    // it by mailslot.
    ASSERT_TRUE(PumpPolling([] { return CameThroughRpc(kPrinter); }));
    EXPECT_TRUE(session_.Tell("state"));
    ASSERT_TRUE(PumpUntil([&] { return !session_.States().empty() || session_.Ended(); }));
    ASSERT_FALSE(session_.States().empty());
    EXPECT_FALSE(session_.States().back().shown) << session_.Trace();
    const auto lastShown = [&](DWORD code) {
        const auto states = session_.States();
        return !states.empty() && states.back().code == code && states.back().shown;
    };
    const auto saveBoth = [&](const std::string& name) {
        Save("psw-road-console-" + name);
        if (PictureDir().empty()) return;
        const size_t before = session_.Count("saved 1");
        EXPECT_TRUE(session_.Tell("save " + PictureDir() + "/psw-road-session1-" + name));
        EXPECT_TRUE(PumpUntil([&] { return session_.Count("saved 1") > before || session_.Ended(); }));
        EXPECT_GT(session_.Count("saved 1"), before) << name;
    };

    // Paper out before a job of six distinct pages: both windows pop up
    // with "Add Paper" for the same job.
    Fire(u"PaperOut");
    const std::vector<std::string> sheets = PrintDistinct(u"Shared report", 6);
    ASSERT_EQ(sheets.size(), 6u);
    ASSERT_TRUE(PumpUntil([&] {
        return (w.display.dwCode == 408 && IsWindowVisible(w.main) && lastShown(408)) || session_.Ended();
    })) << Trace() << " / session 1: " << session_.Trace();
    EXPECT_EQ(std::u16string(w.road.document), u"Shared report");
    saveBoth("add-paper.png");

    // Paper added; the next page jams: both show the jam.
    const auto bothAt = [&](DWORD code) {
        return [&, code] {
            const auto states = session_.States();
            return (w.display.dwCode == code && !states.empty() && states.back().code == code) || session_.Ended();
        };
    };
    Fire(u"JamAtNextPage");
    Fire(u"PaperIn");
    ASSERT_TRUE(PumpUntil(bothAt(402))) << Trace() << " / session 1: " << session_.Trace();
    saveBoth("paper-jam.png");

    // Cleared: the job goes on by itself to its end.
    Fire(u"JamCleared");
    ASSERT_TRUE(PumpUntil(bothAt(301))) << Trace() << " / session 1: " << session_.Trace();
    saveBoth("complete.png");
    EXPECT_TRUE(SawInOrder({408, 402, 200, 301})) << Trace();
    const auto sessionCodes = [&](size_t from) {
        std::vector<DWORD> codes;
        const auto states = session_.States();
        for (size_t i = from; i < states.size(); ++i) codes.push_back(states[i].code);
        return codes;
    };
    EXPECT_TRUE(InOrder(sessionCodes(0), {408, 402, 200, 301})) << session_.Trace();
    EXPECT_EQ(reinterpret_cast<const EMON_STATUS_BLOB*>(w.record.data())->dwPagesPrinted, 6u);

    // A second job, cancelled with Delete in the first window while it
    // prints: both windows see it stop.
    g_seen.clear();
    const size_t seenBefore = session_.States().size();
    const std::vector<std::string> cancelled = PrintDistinct(u"Cancelled report", 10, 1);
    ASSERT_EQ(cancelled.size(), 10u);
    ASSERT_TRUE(PumpUntil([&] {
        return (w.display.dwCode == 200 && std::u16string(w.road.document) == u"Cancelled report") || session_.Ended();
    })) << Trace();
    JobCommand(PSW_CMD_DELETE);
    ASSERT_TRUE(PumpUntil(bothAt(302))) << Trace() << " / session 1: " << session_.Trace();
    // "Stopping" (204) shows only when a record of the cancel reaches the
    // window before the job's end; an abort that ends first goes from 200
    // straight to 302, so only the order around it is certain.
    EXPECT_TRUE(SawInOrder({200, 302})) << Trace();
    EXPECT_TRUE(InOrder(sessionCodes(seenBefore), {200, 302})) << session_.Trace();
    EXPECT_EQ(w.road.totalPages, 10u);  // "n of 10": a cancel keeps the job's length
    saveBoth("cancelled.png");

    // At the printer: every page of the first job once, each equal to its
    // sheet of the decoded job stream, in order; of the cancelled job only
    // pages that came before the cancel, none twice.
    const std::vector<std::string> delivered = psw_road::DeliveredPages(kPort);
    ASSERT_GE(delivered.size(), sheets.size());
    EXPECT_EQ(std::vector<std::string>(delivered.begin(), delivered.begin() + sheets.size()), sheets);
    const std::vector<std::string> rest(delivered.begin() + sheets.size(), delivered.end());
    ASSERT_LT(rest.size(), cancelled.size());
    EXPECT_EQ(rest, std::vector<std::string>(cancelled.begin(), cancelled.begin() + rest.size()));
}

}  // namespace

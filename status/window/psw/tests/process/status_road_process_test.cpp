// The status road end to end (the machine of road_machine.h): multi-page
// jobs through paper out and in, a jam at a definite page, the jam cleared,
// pause and completion, a jam that pops a hidden window, and a rename.
#include "plat/scripted_user.h"
#include "road_machine.h"

namespace {

using namespace road_machine;

// What the window showed after each status message: the display code and
// whether the window was shown.
struct Seen {
    DWORD code;
    bool visible;
    int autoHide;
};
std::vector<Seen> g_seen;
WNDPROC g_windowProc = nullptr;

LRESULT CALLBACK Recorder(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    const LRESULT r = CallWindowProcW(g_windowProc, hwnd, msg, wParam, lParam);
    if (msg == WM_COPYDATA && IsWindow(hwnd)) {
        const Seen now{Win().display.dwCode, IsWindowVisible(hwnd) != FALSE, Win().autoHide};
        if (g_seen.empty() || g_seen.back().code != now.code || g_seen.back().visible != now.visible)
            g_seen.push_back(now);
    }
    return r;
}

// The codes seen, in order, contain `wanted` in this order.
bool SawInOrder(const std::vector<DWORD>& wanted) {
    size_t at = 0;
    for (const Seen& s : g_seen)
        if (at < wanted.size() && s.code == wanted[at]) ++at;
    return at == wanted.size();
}

std::string Trace() {
    std::string out;
    for (const Seen& s : g_seen)
        out += std::to_string(s.code) + (s.visible ? "+" : "-") + std::to_string(s.autoHide) + " ";
    return out;
}

class StatusRoadProcessTest : public RoadMachine {
protected:
    void WindowMade(HWND hwnd) override {
        g_windowProc = reinterpret_cast<WNDPROC>(
            SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(Recorder)));
    }
    void TearDown() override {
        RoadMachine::TearDown();
        g_seen.clear();
    }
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

}  // namespace

// The sounds heard along the status road end to end: the scheme installed
// as the setup installs it (the waves of ZUDZWAV.BIN), "SoundMessage" set as
// Status Options leaves it, jobs through the real spooler service, status
// manager, engine and simulated printer, and the printer changed at the
// simulator. The machine's sound record is read back: the window's own
// calls, one per display change that sounds, in the order the displays came.
#include <algorithm>

#include "options.h"
#include "plat/scripted_user.h"
#include "road_machine.h"
#include "sound_schemes.h"

namespace {

using namespace road_machine;
namespace script = plat::user::script;

constexpr DWORD kChoiceFlags = SND_FILENAME | SND_NOWAIT | SND_NOSTOP | SND_ASYNC;
constexpr DWORD kRetryFlags = SND_FILENAME | SND_NOWAIT | SND_NOSTOP;

std::string Narrow(const std::u16string& s) { return std::string(s.begin(), s.end()); }

// The window's own choices in the sound record (retries are synchronous).
std::vector<script::SoundCall> Choices() {
    std::vector<script::SoundCall> out;
    for (const script::SoundCall& c : script::Sounds())
        if (c.flags == kChoiceFlags) out.push_back(c);
    return out;
}

// One status message as the window took it: the display it replaced, the
// new one with its sound event, and the waves the window asked for meanwhile.
struct Change {
    DWORD previous, code;
    std::u16string event;
    DWORD pagePhase;
    bool visible;
    std::vector<std::u16string> asked;
};
std::vector<Change> g_changes;
WNDPROC g_windowProc = nullptr;

LRESULT CALLBACK Recorder(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg != WM_COPYDATA) return CallWindowProcW(g_windowProc, hwnd, msg, wParam, lParam);
    const DWORD previous = Win().display.dwCode;
    const size_t before = Choices().size();
    const LRESULT r = CallWindowProcW(g_windowProc, hwnd, msg, wParam, lParam);
    if (IsWindow(hwnd)) {
        const PSW_DISPLAY& d = Win().display;
        const auto* kept = reinterpret_cast<const EMON_STATUS_BLOB*>(Win().record.data());
        Change c{previous, d.dwCode, d.pszSound ? d.pszSound : u"", Win().record.empty() ? 0 : kept->dwPagePhase,
                 IsWindowVisible(hwnd) != FALSE, {}};
        const auto after = Choices();
        for (size_t i = before; i < after.size(); ++i) c.asked.push_back(after[i].sound);
        g_changes.push_back(std::move(c));
    }
    return r;
}

std::string Trace() {
    std::string out = "displays:";
    for (size_t i = 0; i < g_changes.size(); ++i) {
        const Change& c = g_changes[i];
        // Messages that changed nothing one can hear or see are left out.
        if (i && c.previous == c.code && c.asked.empty() && !(c.pagePhase & 1)) continue;
        out += " " + std::to_string(c.previous) + ">" + std::to_string(c.code) + "p" + std::to_string(c.pagePhase) +
               (c.visible ? "+" : "-");
        if (!c.event.empty()) out += "(" + Narrow(c.event) + ")";
        for (const auto& a : c.asked) out += "[" + Narrow(a.substr(a.rfind(u'\\') + 1)) + "]";
    }
    out += "\nsound record:";
    for (const script::SoundCall& s : script::Sounds())
        out += " " + Narrow(s.sound.substr(s.sound.rfind(u'\\') + 1)) + (s.flags == kChoiceFlags ? "" : "(retry)") +
               (s.played ? "" : "(busy)");
    return out;
}

// The scheme's wave for an event, as the setup wrote it.
std::u16string WaveOf(const std::u16string& event) {
    for (const auto& [name, wave] : psw_fixture::StandardScheme().events)
        if (name == event) return psw_fixture::PackageFolder() + u"\\" + wave;
    return {};
}

class SoundRoadTest : public RoadMachine, public ::testing::WithParamInterface<DWORD> {
protected:
    void BeforeWindow() override {
        std::string error;
        ASSERT_TRUE(psw_fixture::InstallSoundSchemes(ZUDZWAV_PATH, {psw_fixture::StandardScheme()}, &error)) << error;
        WriteUserSetting(kPrinter, u"SoundMessage", GetParam());
        script::Reset();
    }
    void WindowMade(HWND hwnd) override {
        g_changes.clear();
        g_windowProc = reinterpret_cast<WNDPROC>(
            SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(Recorder)));
    }
    void TearDown() override {
        WaitForSoundRetry(INFINITE);
        RoadMachine::TearDown();
        g_changes.clear();
    }
    // How many status messages from `from` on (an index into the changes)
    // brought display 200 with an accepted page (page phase 1), coming
    // from `previous` (any: 0).
    static size_t AcceptedPages(size_t from, DWORD previous = 0) {
        size_t n = 0;
        for (size_t i = from; i < g_changes.size(); ++i) {
            const Change& c = g_changes[i];
            if (c.code == 200 && (c.pagePhase & 1) && (!previous || c.previous == previous)) ++n;
        }
        return n;
    }
    // The first change from `from` on that went from `previous` to `code`
    // (the number of changes when none did).
    static size_t Find(size_t from, DWORD previous, DWORD code) {
        for (size_t i = from; i < g_changes.size(); ++i)
            if ((!previous || g_changes[i].previous == previous) && g_changes[i].code == code) return i;
        return g_changes.size();
    }
    static bool Saw(size_t from, DWORD code) { return Find(from, 0, code) < g_changes.size(); }
};

// The information events; every other event of the road is a warning.
bool IsInformation(const std::u16string& event) {
    return event == u"PrintStart" || event == u"PrintResume" || event == u"PrintComplete" || event == u"PrintStop";
}

TEST_P(SoundRoadTest, EachDisplayChangeSoundsTheEventTheRulesChooseAsSoundMessageLets) {
    PswWindow& w = Win();
    PswProcess& p = Psw();
    ASSERT_EQ(w.soundMessage, GetParam());
    ASSERT_TRUE(SoundSchemeLoaded()) << "the installed \"Standard\" scheme";
    const auto record = [&] { return reinterpret_cast<const EMON_STATUS_BLOB*>(w.record.data()); };
    // The events the rules choose along the road, display change by display
    // change, with "SoundMessage" 0. The record of an accepted page (page
    // phase 1) reaches the window only when the engine is free to send it
    // before the page is imaged (a record still being delivered makes the
    // engine send the newest state after it): a "PrintStart" is expected
    // where such a record came.
    std::vector<std::u16string> all;
    const auto expect = [&](std::initializer_list<const char16_t*> events) {
        for (const char16_t* e : events) all.push_back(e);
    };

    // Job 1 ("Showing" 0), the tray empty from the start.
    w.showing = 0;
    Fire(u"PaperOut");
    Print(u"Road report", 6);
    ASSERT_TRUE(PumpUntil([&] { return w.display.dwCode == 408 && IsWindowVisible(w.main); })) << Trace();
    expect({u"AddPaper"});  // 300 > 408, popped up for the error
    // Paper added, the first page jams at once; a 200 between them (page
    // phase 0: nothing accepted yet) is silent, and hides the window until
    // the jam pops it up again.
    Fire(u"JamAtNextPage");
    Fire(u"PaperIn");
    ASSERT_TRUE(PumpUntil([&] { return w.display.dwCode == 402 && IsWindowVisible(w.main); })) << Trace();
    expect({u"PaperJam"});
    // Paused during the jam: the same display again is silent.
    ASSERT_TRUE(p.fn.JobRequest(p.client, EMON_CTL_PAUSE, 0));
    ASSERT_TRUE(PumpUntil([&] { return record()->dwPrinterStatus & PSW_PS_PAUSE; })) << Trace();
    Fire(u"JamCleared");
    ASSERT_TRUE(PumpUntil([&] { return w.display.dwCode == 202; })) << Trace();
    expect({u"PrintPause"});  // 402 > 202
    // Resumed: the first page is accepted only now, and the resume holds
    // back the "PrintStart" of the next message (a later message of the
    // same accepted page would sound it); the later pages and the end.
    const size_t job1Resume = g_changes.size();
    ASSERT_TRUE(p.fn.JobRequest(p.client, EMON_CTL_RESUME, 0));
    ASSERT_TRUE(PumpUntil([&] { return w.display.dwCode == 301; })) << Trace();
    const size_t resumed = Find(job1Resume, 202, 200);
    ASSERT_LT(resumed, g_changes.size()) << Trace();
    expect({u"PrintResume"});
    for (size_t n = AcceptedPages(resumed + 2); n; --n) expect({u"PrintStart"});
    expect({u"PrintComplete"});

    // Job 2 ("Showing" 1, the window closed by the user): the first page
    // jams and pops the window up; once the jam is cleared the accepted
    // page sounds as the window hides itself again; the end is silent.
    ShowWindow(w.main, SW_HIDE);
    w.showing = 1;
    const size_t job2 = g_changes.size();
    Fire(u"JamAtNextPage");
    Print(u"Second report", 3);
    ASSERT_TRUE(PumpUntil([&] { return w.display.dwCode == 402 && IsWindowVisible(w.main); })) << Trace();
    expect({u"PaperJam"});
    Fire(u"JamCleared");
    ASSERT_TRUE(PumpUntil([&] { return w.display.dwCode == 301 && !IsWindowVisible(w.main); })) << Trace();
    if (AcceptedPages(job2, 402)) expect({u"PrintStart"});

    // Job 3: the first page jams (pop-up), the user pauses, the jam is
    // cleared, and the job is cancelled while paused. The engine ends it
    // before any record shows "Stopping" (204); only after 204 does the
    // end sound "PrintStop".
    const size_t job3 = g_changes.size();
    Fire(u"JamAtNextPage");
    Print(u"Third report", 3);
    ASSERT_TRUE(PumpUntil([&] { return w.display.dwCode == 402 && IsWindowVisible(w.main); })) << Trace();
    ASSERT_TRUE(p.fn.JobRequest(p.client, EMON_CTL_PAUSE, 0));
    ASSERT_TRUE(PumpUntil([&] { return record()->dwPrinterStatus & PSW_PS_PAUSE; })) << Trace();
    Fire(u"JamCleared");
    ASSERT_TRUE(PumpUntil([&] { return w.display.dwCode == 202; })) << Trace();
    ASSERT_TRUE(p.fn.JobRequest(p.client, EMON_CTL_CANCEL, 0));
    ASSERT_TRUE(PumpUntil([&] { return w.display.dwCode == 302; })) << Trace();
    expect({u"PaperJam", u"PrintPause"});
    if (Saw(job3, 204)) expect({u"PrintStop"});

    // Job 4: the user closes the window and opens it again from the tray
    // (shown again, nothing replays), prints, and cancels once the first
    // page is on its way: "Stopping", then "PrintStop". On a busy machine
    // the engine may end the job before it polls again, with no record
    // showing "Stopping" (as in job 3): then the end is silent. The job
    // comes while the printer warms up: its first page stays accepted, not
    // imaged, until the record of the accepted page came, and that record
    // sounds "PrintStart" whatever the machine's load.
    ShowWindow(w.main, SW_HIDE);
    ShowWindow(w.main, SW_SHOW);
    SendMessageW(w.main, WM_PSW_SHOW, 0, 0);
    const size_t job4 = g_changes.size();
    Fire(u"WarmingUp");
    Print(u"Fourth report", 8);
    ASSERT_TRUE(PumpUntil([&] { return AcceptedPages(job4) > 0; })) << Trace();
    EXPECT_EQ(record()->dwPagesPrinted, 0u);
    Fire(u"WarmedUp");
    ASSERT_TRUE(PumpUntil([&] { return w.display.dwCode == 200 && record()->dwPagesStarted >= 1; })) << Trace();
    ASSERT_TRUE(p.fn.JobRequest(p.client, EMON_CTL_CANCEL, 0));
    ASSERT_TRUE(PumpUntil([&] { return w.display.dwCode == 302; })) << Trace();
    for (size_t n = AcceptedPages(job4); n; --n) expect({u"PrintStart"});
    if (Saw(job4, 204)) expect({u"PrintStop"});
    Save("psw-sound-road-stopped.png");
    ASSERT_TRUE(WaitForSoundRetry(INFINITE));

    // "SoundMessage" 1 leaves the warnings, 2 nothing.
    std::vector<std::u16string> expected;
    for (const std::u16string& e : all)
        if (GetParam() == 0 || (GetParam() == 1 && !IsInformation(e))) expected.push_back(e);
    std::vector<std::u16string> chosen;
    for (const Change& c : g_changes) {
        // A change asks for its own display's wave, once.
        ASSERT_LE(c.asked.size(), 1u) << Trace();
        if (c.asked.empty()) continue;
        EXPECT_EQ(c.asked[0], WaveOf(c.event)) << Narrow(c.event) << "\n" << Trace();
        chosen.push_back(c.event);
    }
    EXPECT_EQ(chosen, expected) << Trace();

    // The record holds nothing else: only this window's choices and their
    // retries. A choice that found the device busy is tried again from its
    // own thread and may be heard after a later one; a newer busy choice
    // takes the place of one still waiting.
    const auto heard = script::Sounds();
    EXPECT_EQ(Choices().size(), chosen.size()) << Trace();
    std::vector<std::u16string> waiting;
    std::u16string last;
    for (const script::SoundCall& s : heard) {
        EXPECT_EQ(s.processId, DWORD(::getpid())) << Trace();
        if (s.flags == kChoiceFlags) {
            if (!s.played) waiting.push_back(last = s.sound);
            continue;
        }
        ASSERT_EQ(s.flags, kRetryFlags) << Trace();
        const auto at = std::find(waiting.begin(), waiting.end(), s.sound);
        ASSERT_NE(at, waiting.end()) << "a retry repeats a choice that found the device busy\n" << Trace();
        if (!s.played) continue;
        waiting.erase(at);
        if (s.sound == last) last.clear();
    }
    EXPECT_TRUE(last.empty()) << "the last busy choice is heard in the end\n" << Trace();
}

INSTANTIATE_TEST_SUITE_P(SoundMessage, SoundRoadTest, ::testing::Values(DWORD(0), DWORD(1), DWORD(2)),
                         [](const ::testing::TestParamInfo<DWORD>& info) {
                             return info.param == 0   ? std::string("AllSounds")
                                    : info.param == 1 ? std::string("OnlyWarnings")
                                                      : std::string("NoSounds");
                         });

}  // namespace

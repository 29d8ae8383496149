// Sounds: which event a change of display plays, how "SoundMessage" and
// the device decide what is heard, retries on a busy device, and what a
// scheme's registry key puts into the table.
#include "options_fixture.h"
#include "status_record.h"

namespace {

using namespace options_test;

constexpr DWORD kPsAddPaper = 1u << 16, kPsCleaning = 1u << 13;
constexpr DWORD kJsMisc = 1u << 31, kJsPaperSize = 1u << 28, kJsRequested = 1u << 12, kJsPrinting = 1u << 3,
                kJsAborted = 1u << 2, kJsCompleted = 1u << 1;

const char16_t* const kAllEvents[] = {
    u"Title",     u"PrintStop",    u"PrintComplete", u"PrintResume", u"PrintStart",  u"Cleaning",     u"PrintPause",
    u"AddPaper",  u"CheckPrinter", u"CoverOpen",     u"PrinterError", u"PaperJam",   u"ChangePaper",  u"ManualDuplex",
    u"CheckServer", u"LowMemory",  u"NoCartridge",   u"PrinterBusy", u"PortBusy",    u"PrintFail"};

class SoundTest : public OptionsTest {
protected:
    void SetUp() override {
        OptionsTest::SetUp();
        if (HasFatalFailure()) return;
        CreateDirectoryW(u"C:\\waves", nullptr);
        HKEY key = FreshSchemeKey(u"Rules");
        ASSERT_NE(key, nullptr);
        for (const char16_t* e : kAllEvents) {
            const std::u16string path = WavePath(e);
            ASSERT_TRUE(WriteMachineFile(path, SilentWave()));
            SetString(key, e, path);
        }
        RegCloseKey(key);
        ASSERT_TRUE(LoadSoundSchemeKey(u"Rules"));
        LoadSoundScheme(u"Rules");
        ASSERT_TRUE(SoundSchemeLoaded());
    }
    static std::u16string WavePath(const std::u16string& event) { return u"C:\\waves\\" + event + u".wav"; }

    // What ChooseSound asked to play (one path, or empty).
    static std::u16string Chosen(DWORD previous) {
        const size_t before = Heard().size();
        ChooseSound(previous);
        EXPECT_TRUE(WaitForSoundRetry(kRetryWaitMs));
        const auto after = Heard();
        if (after.size() == before) return {};
        EXPECT_EQ(after.size(), before + 1);
        return after[before].sound;
    }
    static void Show(DWORD code, LPCWSTR event) {
        Win().display.dwCode = code;
        Win().display.pszSound = event;
    }
};

struct RuleCase {
    const char16_t* event;
    DWORD previous, current;
    DWORD jobStatus = 0, printerStatus = 0, pagePhase = 0;
    DWORD portKind = PSW_PORT_LOCAL;
    bool hasRecord = true;
    bool otherUserElsewhere = false;
    bool resumedBefore = false;
    bool plays = false;
};

TEST_F(SoundTest, EachEventPlaysOnlyForTheChangesItsRuleAllows) {
    const RuleCase cases[] = {
        // "PrintStop": not from nothing, not for a job the engine still holds as requested.
        {u"PrintStop", 0, 302, 0, 0, 0, 1, true, false, false, false},
        {u"PrintStop", 204, 302, 0, 0, 0, 1, true, false, false, true},
        {u"PrintStop", 204, 302, kJsRequested, 0, 0, 1, true, false, false, false},
        // "PrintComplete": any change but from nothing.
        {u"PrintComplete", 0, 301, kJsCompleted, 0, 0, 1, true, false, false, false},
        {u"PrintComplete", 200, 301, kJsCompleted, 0, 0, 1, true, false, false, true},
        // "PrintPause".
        {u"PrintPause", 200, 202, 0, 0, 0, 1, true, false, false, true},
        {u"PrintPause", 200, 202, kJsCompleted, 0, 0, 1, true, false, false, false},
        {u"PrintPause", 202, 202, 0, 0, 0, 1, true, false, false, false},
        {u"PrintPause", 101, 202, 0, 0, 0, 1, true, false, false, false},
        {u"PrintPause", 203, 202, 0, 0, 0, 1, true, false, false, false},
        // "PrintResume" always.
        {u"PrintResume", 202, 200, 0, 0, 1, 1, true, false, false, true},
        {u"PrintResume", 202, 202, 0, 0, 0, 1, true, false, false, true},
        // "PrintStart": the first page accepted, not a pause ending in the same
        // display, the same display again only for a compliant port or a new paper.
        {u"PrintStart", 100, 200, 0, 0, 1, 1, true, false, false, true},
        {u"PrintStart", 100, 200, 0, 0, 0, 1, true, false, false, false},
        {u"PrintStart", 100, 200, 0, 0, 2, 1, true, false, false, false},
        {u"PrintStart", 201, 200, 0, 0, 1, 1, true, false, false, false},
        {u"PrintStart", 203, 202, 0, 0, 1, 1, true, false, false, false},
        {u"PrintStart", 201, 201, 0, 0, 1, 1, true, false, false, false},
        {u"PrintStart", 201, 201, 0, 0, 1, 2, true, false, false, true},
        {u"PrintStart", 201, 201, kJsPaperSize, 0, 1, 1, true, false, false, true},
        {u"PrintStart", 203, 203, kJsPaperSize, 0, 1, 1, true, false, false, true},
        {u"PrintStart", 200, 200, 0, 0, 1, 1, true, false, false, true},
        {u"PrintStart", 101, 200, 0, 0, 1, 1, true, false, false, false},
        {u"PrintStart", 100, 200, 0, 0, 1, 1, true, false, true, false},  // right after a resume
        // "AddPaper".
        {u"AddPaper", 101, 408, 0, 0, 0, 1, true, false, false, false},
        {u"AddPaper", 408, 408, 0, kPsAddPaper, 0, 1, true, false, false, false},
        {u"AddPaper", 200, 408, 0, kPsAddPaper | kPsCleaning, 0, 1, true, false, false, true},
        {u"AddPaper", 200, 504, 0, kPsCleaning, 0, 1, true, false, false, false},
        {u"AddPaper", 200, 504, 0, 0, 0, 1, true, false, false, true},
        // "CheckPrinter" for the idle codes 100, 501, 505 ...
        {u"CheckPrinter", 300, 100, kJsMisc, 0, 0, 1, true, false, false, true},
        {u"CheckPrinter", 300, 501, 0, 0, 0, 1, true, false, false, false},
        {u"CheckPrinter", 300, 505, kJsMisc | kJsAborted, 0, 0, 1, true, false, false, false},
        {u"CheckPrinter", 0, 505, kJsMisc | kJsAborted, 0, 0, 1, true, false, false, true},
        {u"CheckPrinter", 101, 100, kJsMisc, 0, 0, 1, true, false, false, false},
        {u"CheckPrinter", 100, 100, kJsMisc, 0, 0, 1, true, false, false, false},
        // ... and for the others only while printing.
        {u"CheckPrinter", 200, 400, kJsPrinting, 0, 0, 1, true, false, false, true},
        {u"CheckPrinter", 200, 410, 0, 0, 0, 1, true, false, false, false},
        {u"CheckPrinter", 101, 400, kJsPrinting, 0, 0, 1, true, false, false, false},
        // A jam, a paper change, cleaning: once per display.
        {u"PaperJam", 200, 402, 0, 0, 0, 1, true, false, false, true},
        {u"PaperJam", 402, 402, 0, 0, 0, 1, true, false, false, false},
        {u"PaperJam", 101, 402, 0, 0, 0, 1, true, false, false, false},
        {u"ChangePaper", 200, 406, 0, 0, 0, 1, true, false, false, true},
        {u"ChangePaper", 406, 406, 0, 0, 0, 1, true, false, false, false},
        {u"Cleaning", 300, 206, 0, 0, 0, 1, true, false, false, true},
        {u"Cleaning", 101, 206, 0, 0, 0, 1, true, false, false, false},
        // "ManualDuplex" always.
        {u"ManualDuplex", 410, 410, 0, 0, 0, 1, true, false, false, true},
        // "CheckServer", also without a record.
        {u"CheckServer", 101, 102, 0, 0, 0, 1, true, false, false, true},
        {u"CheckServer", 102, 102, 0, 0, 0, 1, true, false, false, false},
        {u"CheckServer", 101, 102, 0, 0, 0, 1, false, false, false, true},
        {u"CheckServer", 102, 102, 0, 0, 0, 1, false, false, false, false},
        {u"PaperJam", 200, 402, 0, 0, 0, 1, false, false, false, false},
        // "LowMemory": 101 does not hold it back; an aborted job only from nothing.
        {u"LowMemory", 101, 413, 0, 0, 0, 1, true, false, false, true},
        {u"LowMemory", 413, 413, 0, 0, 0, 1, true, false, false, false},
        {u"LowMemory", 200, 413, kJsAborted, 0, 0, 1, true, false, false, false},
        {u"LowMemory", 0, 413, kJsAborted, 0, 0, 1, true, false, false, true},
        // The printer's faults.
        {u"CoverOpen", 200, 405, 0, 0, 0, 1, true, false, false, true},
        {u"PrinterError", 101, 401, 0, 0, 0, 1, true, false, false, false},
        {u"NoCartridge", 414, 414, 0, 0, 0, 1, true, false, false, false},
        {u"PrinterBusy", 200, 411, kJsAborted, 0, 0, 1, true, false, false, false},
        {u"PortBusy", 0, 507, kJsAborted, 0, 0, 1, true, false, false, true},
        {u"PrintFail", 200, 409, 0, 0, 0, 1, true, false, false, true},
        // Names without a rule, and no name.
        {u"Title", 200, 300, 0, 0, 0, 1, true, false, false, false},
        {u"Beep", 200, 300, 0, 0, 0, 1, true, false, false, false},
        {nullptr, 200, 300, 0, 0, 0, 1, true, false, false, false},
        // Another user's job from another computer: silent on a remote printer,
        // except for the "Check Printer" display 100.
        {u"PaperJam", 200, 402, 0, 0, 0, PSW_PORT_REMOTE, true, true, false, false},
        {u"PaperJam", 200, 402, 0, 0, 0, PSW_PORT_REMOTE, true, false, false, true},
        {u"PaperJam", 200, 402, 0, 0, 0, PSW_PORT_LOCAL, true, true, false, true},
        {u"PaperJam", 200, 402, 0, 0, 0, PSW_PORT_COMPLIANT, true, true, false, true},
        {u"CheckPrinter", 300, 100, kJsMisc, 0, 0, PSW_PORT_REMOTE, true, true, false, true},
    };
    for (const RuleCase& c : cases) {
        ResetSounds();
        LoadSoundScheme(u"Rules");
        PswWindow& w = Win();
        w.portKind = c.portKind;
        RecordSpec r;
        r.jobStatus = c.jobStatus;
        r.printerStatus = c.printerStatus;
        r.pagePhase = c.pagePhase;
        r.user = c.otherUserElsewhere ? u"Bob" : CurrentUser();
        r.machine = c.otherUserElsewhere ? u"\\\\FARAWAY" : u"\\\\KORVPC";
        w.record = c.hasRecord ? MakeRecord(r) : std::vector<BYTE>{};
        w.jobOfOther = c.hasRecord && c.otherUserElsewhere;  // as the status road notes it
        if (c.resumedBefore) {
            Show(200, u"PrintResume");
            ASSERT_EQ(Chosen(202), WavePath(u"PrintResume"));
            ASSERT_TRUE(SoundResumed());
        }
        Show(c.current, c.event);
        const std::string what = Narrow(c.event ? c.event : u"(none)") + " " + std::to_string(c.previous) + " -> " +
                                 std::to_string(c.current) + " J=" + std::to_string(c.jobStatus) +
                                 " kind=" + std::to_string(c.portKind);
        EXPECT_EQ(Chosen(c.previous), c.plays ? WavePath(c.event) : u"") << what;
    }
}

TEST_F(SoundTest, ResumedFlagHoldsBackOnlyTheNextStart) {
    Win().record = MakeRecord({0, 0, 1, CurrentUser(), u"\\\\KORVPC"});
    // Printing, pausing, resuming: the resume is heard, the start right after it is not.
    const struct {
        DWORD previous, current;
        const char16_t* event;
        const char16_t* heard;
        bool resumedAfter;
    } steps[] = {
        {100, 200, u"PrintStart", u"PrintStart", false},
        {200, 202, u"PrintPause", u"PrintPause", false},
        {202, 200, u"PrintResume", u"PrintResume", true},
        {200, 201, u"PrintStart", u"", false},
        {300, 200, u"PrintStart", u"PrintStart", false},
    };
    for (const auto& s : steps) {
        Show(s.current, s.event);
        EXPECT_EQ(Chosen(s.previous), *s.heard ? WavePath(s.heard) : u"") << s.previous << " -> " << s.current;
        EXPECT_EQ(SoundResumed(), s.resumedAfter) << s.previous << " -> " << s.current;
    }
}

TEST_F(SoundTest, DisplaysOfThePresentationLibraryChooseTheirSounds) {
    // The event names come from the real library: a completed job after
    // "Getting Status" (101) has none; the same jam twice is heard once.
    PswProcess& p = Psw();
    const struct {
        DWORD previous;
        RecordSpec record;
        const char16_t* heard;
    } steps[] = {
        {101, {0, kJsCompleted, 0, CurrentUser(), u"\\\\KORVPC"}, u""},
        {204, {0, kJsCompleted, 0, CurrentUser(), u"\\\\KORVPC"}, u"PrintComplete"},
        {200, {1u << 23, kJsPrinting, 1, CurrentUser(), u"\\\\KORVPC"}, u"PaperJam"},
        {402, {1u << 23, kJsPrinting, 1, CurrentUser(), u"\\\\KORVPC"}, u""},
    };
    for (const auto& s : steps) {
        PswWindow& w = Win();
        w.record = MakeRecord(s.record);
        ASSERT_TRUE(p.fn.GetPSWDisplay(p.pmn, int(s.previous), w.record.data(), &w.display, PSM_RECORD_STATUS));
        EXPECT_EQ(Chosen(s.previous), *s.heard ? WavePath(s.heard) : u"")
            << s.previous << " -> " << w.display.dwCode;
    }
}

TEST_F(SoundTest, AJobsDisplaysAreHeardChangeByChange) {
    // A job's records one after another, each shown through the real
    // presentation library as the status road shows it: what the machine
    // hears, with all sounds and with warnings only.
    constexpr DWORD kPsPause = 1u << 0, kPsJam = 1u << 23, kJsAbortRequest = 1u << 8;
    struct Step {
        DWORD printerStatus, jobStatus, pagePhase;
        DWORD code;  // the display the library gives
    };
    const Step job[] = {
        {0, 0, 0, 300},
        {0, kJsPrinting, 1, 200},                 // first page accepted: "PrintStart"
        {kPsAddPaper, kJsPrinting, 1, 408},        // "AddPaper"
        {0, kJsPrinting, 1, 200},                 // paper put back: "PrintStart"
        {kPsJam, kJsPrinting, 2, 402},            // "PaperJam"
        {kPsJam, kJsPrinting, 2, 402},            // the same jam reported again: silent
        {0, kJsPrinting, 2, 200},                 // jam cleared, page imaged: silent
        {kPsPause, kJsPrinting, 2, 202},          // "PrintPause"
        {0, kJsPrinting, 2, 200},                 // "PrintResume"
        {0, kJsPrinting, 1, 200},                 // the next page right after it: silent
        {0, kJsCompleted, 0, 301},                // "PrintComplete"
        {0, kJsPrinting, 1, 200},                 // the next job: "PrintStart"
        {0, kJsPrinting | kJsAbortRequest, 1, 204},
        {0, kJsAborted, 0, 302},                  // "PrintStop"
    };
    const struct {
        DWORD setting;
        std::vector<std::u16string> heard;
    } settings[] = {
        {0,
         {u"PrintStart", u"AddPaper", u"PrintStart", u"PaperJam", u"PrintPause", u"PrintResume", u"PrintComplete",
          u"PrintStart", u"PrintStop"}},
        {1, {u"AddPaper", u"PaperJam", u"PrintPause"}},
        {2, {}},
    };
    PswProcess& p = Psw();
    for (const auto& s : settings) {
        ResetSounds();
        LoadSoundScheme(u"Rules");
        script::Reset();
        PswWindow& w = Win();
        w.soundMessage = s.setting;
        w.display = PSW_DISPLAY{};
        w.display.dwCode = 101;
        for (const Step& step : job) {
            RecordSpec r{step.printerStatus, step.jobStatus, step.pagePhase, CurrentUser(), u"\\KORVPC"};
            w.record = MakeRecord(r);
            reinterpret_cast<EMON_STATUS_BLOB*>(w.record.data())->dwTotalPages = 3;
            const DWORD previous = w.display.dwCode;
            ASSERT_TRUE(p.fn.GetPSWDisplay(p.pmn, int(previous), w.record.data(), &w.display, PSM_RECORD_STATUS));
            ASSERT_EQ(w.display.dwCode, step.code) << "after " << previous;
            ChooseSound(previous);
            ASSERT_TRUE(WaitForSoundRetry(kRetryWaitMs));
        }
        std::vector<std::u16string> heard;
        for (const auto& call : Heard())
            if (call.played) heard.push_back(call.sound.substr(9, call.sound.size() - 13));  // C:\waves\<event>.wav
        EXPECT_EQ(heard, s.heard) << "SoundMessage " << s.setting;
    }
}

TEST_F(SoundTest, SoundMessageAndTheEventsKindDecideWhatIsHeard) {
    const struct {
        DWORD setting;
        const char16_t* event;
        bool heard;
    } cases[] = {
        {0, u"PrintComplete", true}, {0, u"PaperJam", true},        {1, u"PrintComplete", false},
        {1, u"PaperJam", true},      {1, u"PrintPause", true},      {2, u"PaperJam", false},
        {2, u"PrintComplete", false}, {7, u"PrintComplete", true},  {0xFFFFFFFF, u"PaperJam", true},
    };
    for (const auto& c : cases) {
        Win().soundMessage = c.setting;
        const size_t before = Heard().size();
        EXPECT_TRUE(PlayEvent(c.event));
        const auto after = Heard();
        ASSERT_EQ(after.size(), before + (c.heard ? 1 : 0)) << c.setting << " " << Narrow(c.event);
        if (c.heard) {
            EXPECT_EQ(after.back().sound, WavePath(c.event));
            EXPECT_EQ(after.back().flags, DWORD(SND_FILENAME | SND_NOWAIT | SND_NOSTOP | SND_ASYNC));
            EXPECT_TRUE(after.back().played);
        }
    }
}

TEST_F(SoundTest, NothingPlaysWithoutADeviceOrATable) {
    Win().waveDevices = 0;
    EXPECT_FALSE(PlayEvent(u"PaperJam"));
    Win().waveDevices = 1;
    FreeSoundScheme();
    EXPECT_FALSE(PlayEvent(u"PaperJam"));
    LoadSoundScheme(u"Rules");
    EXPECT_TRUE(PlayEvent(u"NoSuchEvent"));  // not in the table: nothing, but no failure
    EXPECT_TRUE(Heard().empty());

    // An event whose path is empty is silent too.
    HKEY key = FreshSchemeKey(u"Empty");
    SetString(key, u"PaperJam", u"");
    RegCloseKey(key);
    LoadSoundScheme(u"Empty");
    EXPECT_TRUE(PlayEvent(u"PaperJam"));
    EXPECT_TRUE(Heard().empty());
}

TEST_F(SoundTest, ABusyDeviceIsTriedAgainTenTimesOnAThreadOfItsOwn) {
    const struct {
        UINT busy;
        size_t calls;
        bool playedAtLast;
    } cases[] = {{1, 2, true}, {3, 4, true}, {10, 11, true}, {11, 11, false}, {25, 11, false}};
    for (const auto& c : cases) {
        script::Reset();
        script::SetSoundDevices(1, c.busy);
        EXPECT_TRUE(PlayEvent(u"PaperJam"));
        ASSERT_TRUE(WaitForSoundRetry(kRetryWaitMs));
        const auto heard = Heard();
        ASSERT_EQ(heard.size(), c.calls) << c.busy;
        EXPECT_FALSE(heard.front().played);
        EXPECT_EQ(heard.front().flags, DWORD(SND_FILENAME | SND_NOWAIT | SND_NOSTOP | SND_ASYNC));
        for (size_t i = 1; i < heard.size(); ++i) {
            EXPECT_EQ(heard[i].sound, WavePath(u"PaperJam"));
            EXPECT_EQ(heard[i].flags, DWORD(SND_FILENAME | SND_NOWAIT | SND_NOSTOP)) << "synchronous retries";
            EXPECT_EQ(heard[i].played, c.playedAtLast && i + 1 == heard.size()) << c.busy << " try " << i;
        }
    }
}

TEST_F(SoundTest, ALongPathIsRetriedWhole) {
    // The retry keeps the whole path (a 255-character cut would lose the file).
    std::u16string folder = u"C:\\waves\\" + std::u16string(120, u'a');
    CreateDirectoryW(folder.c_str(), nullptr);
    folder += u"\\" + std::u16string(120, u'b');
    CreateDirectoryW(folder.c_str(), nullptr);
    const std::u16string path = folder + u"\\jam.wav";
    ASSERT_GT(path.size(), 255u);
    ASSERT_TRUE(WriteMachineFile(path, SilentWave()));
    HKEY key = FreshSchemeKey(u"Long");
    SetString(key, u"PaperJam", path);
    RegCloseKey(key);
    LoadSoundScheme(u"Long");
    script::SetSoundDevices(1, 1);
    EXPECT_TRUE(PlayEvent(u"PaperJam"));
    ASSERT_TRUE(WaitForSoundRetry(kRetryWaitMs));
    const auto heard = Heard();
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_EQ(heard[1].sound, path);
    EXPECT_TRUE(heard[1].played);
}

TEST_F(SoundTest, ASchemeKeyFillsTheTableWithTheEventsItKnows) {
    HKEY key = FreshSchemeKey(u"Mixed");
    SetString(key, u"Title", u"Mixed Bag");
    SetString(key, u"paperjam", u"C:\\waves\\PaperJam.wav");  // names ignore case
    SetString(key, u"Doorbell", u"C:\\waves\\Title.wav");     // no such event
    SetString(key, u"PrintStart", std::u16string(260, u'x'));
    SetString(key, u"PrintStop", std::u16string(261, u'y'));  // longer than a path
    RegSetValueExW(key, u"PrintComplete", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(u"C:\\w.wav"), 18);
    const DWORD number = 5;
    RegSetValueExW(key, u"CoverOpen", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), 4);
    RegSetValueExW(key, u"AddPaper", 0, REG_SZ, reinterpret_cast<const BYTE*>(u"C:\\unterminated"), 10);
    RegCloseKey(key);
    ASSERT_TRUE(LoadSoundSchemeKey(u"Mixed"));
    std::vector<std::pair<std::u16string, SHORT>> entries;
    for (size_t i = 0; i < PSW_SOUND_ENTRIES; ++i) {
        const SoundEntry& e = SoundSchemeTable()[i];
        if (!e.event.empty()) entries.push_back({e.event, e.kind});
    }
    std::sort(entries.begin(), entries.end());
    const std::vector<std::pair<std::u16string, SHORT>> expected = {
        {u"PrintStart", PSW_SOUND_INFORMATION}, {u"Title", PSW_SOUND_INFORMATION}, {u"paperjam", PSW_SOUND_WARNING}};
    EXPECT_EQ(entries, expected);
    for (size_t i = 0; i < PSW_SOUND_ENTRIES; ++i)
        if (SoundSchemeTable()[i].event == u"PrintStart") {
            EXPECT_EQ(SoundSchemeTable()[i].path.size(), 260u);
        }
    EXPECT_TRUE(PlayEvent(u"PAPERJAM"));
    ASSERT_EQ(Heard().size(), 1u);
    EXPECT_EQ(Heard()[0].sound, u"C:\\waves\\PaperJam.wav");
}

TEST_F(SoundTest, MoreValuesThanEntriesAndSwitchingSchemes) {
    // Every event, "Title" and more: twenty entries, no more.
    HKEY key = FreshSchemeKey(u"Big");
    for (const char16_t* e : kAllEvents) SetString(key, e, WavePath(e));
    for (int i = 0; i < 8; ++i) SetString(key, u"Extra" + Wide(std::to_string(i)), u"C:\\waves\\Title.wav");
    RegCloseKey(key);
    ASSERT_TRUE(LoadSoundSchemeKey(u"Big"));
    size_t used = 0;
    for (size_t i = 0; i < PSW_SOUND_ENTRIES; ++i) used += !SoundSchemeTable()[i].event.empty();
    EXPECT_EQ(used, PSW_SOUND_ENTRIES);

    // A smaller scheme replaces the whole table: nothing of "Big" is left.
    key = FreshSchemeKey(u"Small");
    SetString(key, u"Title", u"Small");
    SetString(key, u"PaperJam", u"C:\\waves\\CoverOpen.wav");
    RegCloseKey(key);
    ASSERT_TRUE(LoadSoundSchemeKey(u"Small"));
    used = 0;
    for (size_t i = 0; i < PSW_SOUND_ENTRIES; ++i) used += !SoundSchemeTable()[i].event.empty();
    EXPECT_EQ(used, 2u);
    EXPECT_TRUE(PlayEvent(u"PrintStart"));
    EXPECT_TRUE(PlayEvent(u"PaperJam"));
    ASSERT_EQ(Heard().size(), 1u);
    EXPECT_EQ(Heard()[0].sound, u"C:\\waves\\CoverOpen.wav");

    // A scheme that is not there leaves the table as it was.
    EXPECT_FALSE(LoadSoundSchemeKey(u"Missing"));
    EXPECT_FALSE(LoadSoundSchemeKey(u""));
    EXPECT_FALSE(SoundSchemeTable()[0].event.empty());
}

TEST_F(SoundTest, AMissingSchemeIsTriedAgainAtTheNextSound) {
    // "Sound" names a scheme that is not installed yet: the window starts
    // silent and picks the scheme up once it is there.
    HKEY user = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, UserSettingsKey(u"Office Laser").c_str(), 0, nullptr, 0, KEY_WRITE,
                              nullptr, &user, nullptr),
              ERROR_SUCCESS);
    SetString(user, u"Sound", u"Later");
    RegCloseKey(user);
    LoadSoundScheme(ReadSoundScheme(u"Office Laser"));
    EXPECT_FALSE(SoundSchemeLoaded());
    Win().record = MakeRecord({1u << 23, kJsPrinting, 1, CurrentUser(), u"\\\\KORVPC"});
    Show(402, u"PaperJam");
    EXPECT_EQ(Chosen(200), u"");
    HKEY key = FreshSchemeKey(u"Later");
    SetString(key, u"PaperJam", WavePath(u"PaperJam"));
    RegCloseKey(key);
    EXPECT_EQ(Chosen(200), WavePath(u"PaperJam"));
    EXPECT_TRUE(SoundSchemeLoaded());
}

TEST_F(SoundTest, TheArchivesWavesPlayFromTheInstalledScheme) {
    InstallSchemes();
    LoadSoundScheme(u"Standard");
    ASSERT_TRUE(SoundSchemeLoaded());
    EXPECT_TRUE(PlayEvent(u"PaperJam"));
    const auto heard = Heard();
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_TRUE(heard[0].played) << "a wave of ZUDZWAV.BIN";
    EXPECT_EQ(heard[0].file, psw_fixture::PackageFolder() + u"\\ZUDJAM.WAV");
    EXPECT_GT(heard[0].durationMs, 0u);
}

TEST_F(SoundTest, TheStatusRoadSoundsAShownDisplayWithTheCodeItReplacedBeforeHidingAgain) {
    // Status messages as the status manager sends them: a display is heard
    // only while the window is shown (a pop-up counts, as it comes first),
    // with the code it replaced, and before an error that clears hides the
    // window again: the page accepted after a jam sounds "PrintStart" as
    // the window goes.
    using namespace psw_records;
    CreateMainWindow();
    if (HasFatalFailure()) return;
    LoadSoundScheme(u"Rules");
    PswWindow& w = Win();
    w.showing = 1;  // pop up only for errors
    w.soundMessage = 0;
    const DWORD open = kPrinting | kOpened;
    const struct {
        const char* what;
        Rec record;
        DWORD code;
        const char16_t* heard;
        bool visibleAfter;
    } steps[] = {
        {"idle", {.document = nullptr, .jobId = 0}, 300, u"", false},
        {"first page, hidden", {.job = open, .total = 3, .started = 1, .phase = 1}, 200, u"", false},
        {"jam pops up", {.printer = kPaperJam, .job = open, .total = 3, .started = 1, .phase = 2}, 402, u"PaperJam",
         true},
        {"the same jam again", {.printer = kPaperJam, .job = open, .total = 3, .started = 1, .phase = 2}, 402, u"",
         true},
        {"page accepted after the jam", {.job = open, .total = 3, .started = 1, .phase = 1}, 200, u"PrintStart",
         false},
        {"completed, hidden", {.job = kDone | kCompleted, .total = 3, .started = 3, .printed = 3}, 301, u"", false},
    };
    for (const auto& s : steps) {
        // The last step's wave may still play (its length is platform time,
        // which runs fast here): each step starts with the device free, so
        // no sound of this test waits for a retry that a slow machine could
        // see give up.
        PlaySoundW(nullptr, nullptr, 0);
        const size_t before = Heard().size();
        SendStatus(w.main, SMCD_STATUS, Blob(s.record));
        ASSERT_TRUE(WaitForSoundRetry(kRetryWaitMs));
        const auto after = Heard();
        std::u16string heard;
        if (after.size() > before) heard = after[before].sound;
        EXPECT_EQ(after.size(), before + (*s.heard ? 1 : 0)) << s.what;
        EXPECT_EQ(heard, *s.heard ? WavePath(s.heard) : u"") << s.what;
        EXPECT_EQ(w.display.dwCode, s.code) << s.what;
        EXPECT_EQ(IsWindowVisible(w.main) != FALSE, s.visibleAfter) << s.what;
    }
}

}  // namespace

// The status road inside the window: what each message of the status
// manager does to the display, the pop-up and the auto-hide state, the
// remaining-time clock, the animation players and the window's timers.
// The presentation library is the built ZUD1PMN.DLL; the status manager's
// functions are recorded here.
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "plat/clock.h"
#include "plat/scripted_user.h"
#include "plat/user.h"
#include "status_record.h"
#include "window_fixture.h"

namespace {

using namespace psw_test;
using namespace psw_records;

// Takes its argument by value, so the shared constants stay as they are. User and machine are
// changed together because a job counts as another's in these tests only when both the user and
// the computer differ.
Rec Others(Rec r) {
    r.user = u"Someone";
    r.machine = u"\\\\FARPC";
    return r;
}

// The job's life: first page accepted, pages on their way, a jam, the end.
const Rec kFirstPage{.job = kPrinting | kOpened, .total = 3, .started = 0, .printed = 0, .phase = 1};
// started is 2 and printed 1 while phase is 2: one page is out and the next is under way.
// kJamCleared reuses this record, so clearing a jam brings back exactly the state before it.
const Rec kSecondPage{.job = kPrinting | kOpened, .total = 3, .started = 2, .printed = 1, .phase = 2};
// Same counts and phase as kSecondPage. Only the printer word differs, so a step between the two
// tests the jam alone and not a change of page.
const Rec kJam{.printer = kPaperJam, .job = kPrinting | kOpened, .total = 3, .started = 2, .printed = 1, .phase = 2};
const Rec kJamCleared = kSecondPage;
const Rec kPaused{.printer = kPause, .job = kPrinting | kOpened, .total = 3, .started = 2, .printed = 1, .phase = 2};
const Rec kPaperOut{.printer = kAddPaper, .job = kPrinting | kOpened, .total = 3, .started = 1, .printed = 0, .phase = 1};
// printed is what the history entry must show as its page count, here 3; kCancelled ends with 1.
const Rec kDoneRec{.job = kDone | kCompleted, .total = 3, .started = 3, .printed = 3};
const Rec kCancelled{.job = kDone | kAborted, .total = 3, .started = 2, .printed = 1};
// No document and job id 0 stand for a printer without a job, which displays as 300. Tests also
// send it between cases to get back to a known display.
const Rec kIdle{.document = nullptr, .jobId = 0};
// Sent after kIdle, this record and kCleaningRequested must leave display 300 alone, although
// their job words say printing and requested.
const Rec kCleaningPage{.printer = kCleaning, .job = kPrinting, .document = nullptr, .jobId = 0};
const Rec kCleaningRequested{.printer = kCleaning, .job = kRequested, .document = nullptr, .jobId = 0};
const Rec kBusyIdle{.printer = kPrinterBusy, .document = nullptr, .jobId = 0};

// Drives the window by sending it messages directly. Each helper returns after the window has
// handled its message, so a test can read Win() and g_sm on the next line without pumping.
class StatusRoadTest : public PswWindowFixture {
protected:
    // The answer must be 0 for refused data too, so it says nothing about whether a record was
    // taken. Tests have to look at the record, the display and the window for that.
    static void Send(ULONG_PTR code, const std::vector<BYTE>& bytes) { EXPECT_EQ(SendStatus(Win().main, code, bytes), 0); }
    static void SendRecord(const Rec& r) { Send(SMCD_STATUS, Blob(r)); }
    // Builds the 8 bytes of a state message: a size of 8 and then the state, both little-endian.
    // Only the lowest byte of the state is filled in, so this works for states below 256.
    static void SendPseudo(DWORD state) {
        std::vector<BYTE> b(8, 0);
        b[0] = 8;
        b[4] = BYTE(state);
        Send(SMCD_PSEUDO_STATUS, b);
    }
    // Delivers the timer message by hand, so a test moves a clock on without waiting. The message
    // arrives whether or not the timer is armed, so tests check w.timer separately.
    static void Tick(UINT id) { SendMessageW(Win().main, WM_TIMER, id, 0); }

    // Does nothing when no picture directory is set. The pictures are extra output, and only a
    // failed save can fail a test here.
    static void Save(HWND hwnd, const std::string& name) {
        if (job_test::PictureDir().empty()) return;
        EXPECT_TRUE(plat::user::SavePicture(hwnd, job_test::PictureDir() + "/" + name)) << name;
    }
};

// ---- Message sequences ----

enum class Act { Record, Pseudo, Invalid, Move, Minimise, UserHides };

// One action and the state that must hold after it. The three expectations are checked after steps
// that send no record as well, so such steps repeat the display code that is still standing.
struct Step {
    Act act;
    Rec rec;
    DWORD code;  // the display afterwards
    bool visible;
    // In the sequences below this is 0 from the start, 3 once an error has brought up a hidden
    // window, and 2 after the user moved the window. A clearing error hides the window again in
    // state 3 but not in state 0.
    int autoHide;
};

// The cases name just the fields that differ from these defaults. popUps has no initialiser of its
// own, so each case states it.
struct Sequence {
    const char* name;
    // With 0 the first page of a job brings the window up; with 1 the first page leaves it hidden
    // and a jam brings it up.
    DWORD showing = 0;
    DWORD portKind = PSW_PORT_LOCAL;
    bool vista = false;
    const char* session = nullptr;  // KORV_SESSION; null: 0
    std::vector<Step> steps;
    // Counts each time the window is brought up, even when it was visible already: a first page
    // followed by a jam with Showing 0 gives 2.
    int popUps;       // times the window brought itself up
    int history = 0;  // jobs added to the printed-job history
};

TEST_F(StatusRoadTest, MessageSequencesDecideDisplayPopUpAndAutoHide) {
    const Sequence cases[] = {
        {.name = "first page pops up, job end hides again",
         .steps = {{Act::Record, kFirstPage, 200, true, 0},
                   {Act::Record, kSecondPage, 200, true, 0},
                   {Act::Record, kDoneRec, 301, false, 0}},
         .popUps = 1,
         .history = 1},
        {.name = "the same record twice is handled once",
         .steps = {{Act::Record, kFirstPage, 200, true, 0},
                   {Act::UserHides, {}, 200, false, 0},
                   {Act::Record, kFirstPage, 200, false, 0}},
         .popUps = 1},
        {.name = "Showing 1: only an error pops up, clearing it hides",
         .showing = 1,
         .steps = {{Act::Record, kFirstPage, 200, false, 0},
                   {Act::Record, kJam, 402, true, 3},
                   {Act::Record, kJamCleared, 200, false, 3}},
         .popUps = 1},
        {.name = "Showing 0: a jam after the job's pop-up keeps state 0, so clearing it does not hide",
         .steps = {{Act::Record, kFirstPage, 200, true, 0},
                   {Act::Record, kJam, 402, true, 0},
                   {Act::Record, kJamCleared, 200, true, 0},
                   {Act::Record, kDoneRec, 301, false, 0}},
         .popUps = 2,
         .history = 1},
        {.name = "another user's job from another computer on a network port stays hidden",
         .portKind = PSW_PORT_REMOTE,
         .steps = {{Act::Record, Others(kFirstPage), 200, false, 0},
                   {Act::Record, Others(kJam), 402, false, 0}},
         .popUps = 0},
        {.name = "the same job on a local port pops up",
         .steps = {{Act::Record, Others(kFirstPage), 200, true, 0}, {Act::Record, Others(kDoneRec), 301, false, 0}},
         .popUps = 1,
         .history = 1},
        {.name = "another user on this computer pops up on a network port",
         .portKind = PSW_PORT_REMOTE,
         .steps = {{Act::Record, Rec{kJam.printer, kJam.job, 3, 2, 1, 2, u"Someone"}, 402, true, 3}},
         .popUps = 1},
        {.name = "Vista session 0 never pops up",
         .vista = true,
         .steps = {{Act::Record, kFirstPage, 200, false, 0}, {Act::Record, kJam, 402, false, 0}},
         .popUps = 0},
        {.name = "Vista in a user's session pops up",
         .vista = true,
         .session = "1",
         .steps = {{Act::Record, kFirstPage, 200, true, 0}},
         .popUps = 1},
        {.name = "a moved window stays when the job ends",
         .steps = {{Act::Record, kFirstPage, 200, true, 0},
                   {Act::Move, {}, 200, true, 2},
                   {Act::Record, kDoneRec, 301, true, 2}},
         .popUps = 1,
         .history = 1},
        {.name = "a window started minimised is restored for a jam",
         .showing = 1,
         .steps = {{Act::Record, kSecondPage, 200, false, 0},
                   {Act::Minimise, {}, 200, true, 0},
                   {Act::Record, kJam, 402, true, 3},
                   {Act::Record, kJamCleared, 200, false, 3}},
         .popUps = 1},
        {.name = "a cleaning page keeps the display",
         .steps = {{Act::Record, kIdle, 300, false, 0},
                   {Act::Record, kCleaningPage, 300, false, 0},
                   {Act::Record, kCleaningRequested, 300, false, 0}},
         .popUps = 0},
        {.name = "an invalid blob is dropped whole",
         .steps = {{Act::Record, kFirstPage, 200, true, 0},
                   {Act::Invalid, kJam, 200, true, 0},
                   {Act::Record, kDoneRec, 301, false, 0}},
         .popUps = 1,
         .history = 1},
        {.name = "a status-manager state drops the record; a job that ends under it is not one of ours",
         .steps = {{Act::Record, kFirstPage, 200, true, 0},
                   {Act::Pseudo, {}, 101, true, 0},
                   {Act::Record, kDoneRec, 301, true, 0}},
         .popUps = 1,
         .history = 0},
        {.name = "a cancelled job hides as a finished one",
         .steps = {{Act::Record, kFirstPage, 200, true, 0}, {Act::Record, kCancelled, 302, false, 0}},
         .popUps = 1,
         .history = 1},
    };
    // Each sequence runs on a window of its own. The display left by one step is the starting
    // point of the next, so the order of steps within a sequence is part of the test.
    for (const Sequence& c : cases) {
        SCOPED_TRACE(c.name);
        // The fixture is rebuilt by hand because all the sequences share one test. Otherwise the
        // pop-up count, the history and the auto-hide state of one case would run into the next.
        TearDown();
        SetUp();
        ASSERT_FALSE(HasFatalFailure());
        // Version and session are changed after SetUp has made the window, so the expected results
        // need the pop-up decision to look at them when a record arrives.
        if (c.vista) SetVersion("6.0.6000");
        if (c.session) ::setenv("KORV_SESSION", c.session, 1);
        PswWindow& w = Win();
        w.showing = c.showing;
        w.portKind = c.portKind;
        for (size_t i = 0; i < c.steps.size(); ++i) {
            const Step& s = c.steps[i];
            switch (s.act) {
            case Act::Record: SendRecord(s.rec); break;
            case Act::Pseudo: SendPseudo(GettingStatus); break;
            case Act::Invalid: {
                std::vector<BYTE> bad = Blob(s.rec);
                // The string fields are offsets into the blob. This one is even and lies past the
                // end, so it is refused for its range and not for being odd. The rest is a good
                // jam record, which would show 402 if any of it were used.
                reinterpret_cast<EMON_STATUS_BLOB*>(bad.data())->pszDocument = DWORD(bad.size() + 2);
                Send(SMCD_STATUS, bad);
                break;
            }
            // Changes the position and nothing else; that is enough for auto-hide to go to 2,
            // after which the end of the job leaves the window on the screen.
            case Act::Move: SetWindowPos(w.main, nullptr, 150, 120, 0, 0, SWP_NOSIZE | SWP_NOZORDER); break;
            // Minimising a hidden window makes it visible as an icon, which is why this step
            // expects visible to be true.
            case Act::Minimise: ShowWindow(w.main, SW_MINIMIZE); break;
            case Act::UserHides: ShowWindow(w.main, SW_HIDE); break;
            }
            EXPECT_EQ(w.display.dwCode, s.code) << "step " << i;
            EXPECT_EQ(bool(IsWindowVisible(w.main)), s.visible) << "step " << i;
            // A window that a record leaves visible must not be an icon. The check is limited to
            // records because the Minimise step ends as an icon on purpose.
            EXPECT_FALSE(s.visible && IsIconic(w.main) && s.act == Act::Record) << "step " << i;
            EXPECT_EQ(w.autoHide, s.autoHide) << "step " << i;
        }
        // The status manager's start-polling calls are the measure of pop-ups: one is expected
        // each time the window brings itself up.
        EXPECT_EQ(g_sm.startPolling, c.popUps);
        EXPECT_EQ(PrintedJobCount(), size_t(c.history));
        // The expected entry is worked out from the last step, so a case with a history count must
        // end with the record that finished its job.
        if (c.history) {
            const PrintedJob* job = PrintedJobAt(0);
            ASSERT_NE(job, nullptr);
            EXPECT_EQ(std::u16string(job->document), u"Report.doc");
            EXPECT_EQ(job->pages, c.steps.back().rec.printed);
            // The aborted bit decides the wording: kCancelled has it and gives "Cancel", kDoneRec
            // does not and gives "Done".
            EXPECT_EQ(std::u16string(job->result), c.steps.back().rec.job & kAborted ? u"Cancel" : u"Done");
        }
    }
}

TEST_F(StatusRoadTest, AnotherUsersJobOnANetworkPortGreysTheJobCommands) {
    PswWindow& w = Win();
    const struct {
        DWORD kind;
        Rec rec;
        // The two differ on a local port: the job is still another's there, but its commands stay
        // usable. Greying needs the remote port as well.
        bool other, grey;
    } cases[] = {
        {PSW_PORT_REMOTE, Others(kSecondPage), true, true},
        {PSW_PORT_REMOTE, kSecondPage, false, false},
        {PSW_PORT_LOCAL, Others(kSecondPage), true, false},
        // The machine name counts without its leading backslashes.
        {PSW_PORT_REMOTE, Rec{kSecondPage.printer, kSecondPage.job, 3, 2, 1, 2, u"Someone", nullptr}, false, false},
    };
    for (const auto& c : cases) {
        w.portKind = c.kind;
        // Drops the record of the case before, so the new port kind is applied to a record that is
        // handled from the beginning and not compared with an old one.
        SendPseudo(GettingStatus);
        SendRecord(c.rec);
        EXPECT_EQ(bool(IsOtherUser() && IsOtherComputer()), c.other) << c.kind;
        // The window's own note must agree with the two functions, since the note is a stored copy
        // of what they found when the record came in.
        EXPECT_EQ(w.jobOfOther, c.other);
        EXPECT_EQ(bool(GetMenuState(w.menu, PSW_CMD_PAUSE, MF_BYCOMMAND) & MF_GRAYED), c.grey) << c.kind;
    }
    // Without a record neither holds.
    SendPseudo(GettingStatus);
    EXPECT_FALSE(IsOtherUser());
    EXPECT_FALSE(IsOtherComputer());

    // Letter case counts, and a machine name that goes on after the computer's name still counts
    // as the same: KORVPC2 against KORVPC is not another computer, while the shorter KORV is. An
    // empty machine name is another computer.
    const struct {
        const char16_t *machine, *computer;
        bool other;
    } names[] = {
        {u"\\\\KORVPC", u"KORVPC", false}, {u"KORVPC", u"KORVPC", false}, {u"\\\\korvpc", u"KORVPC", true},
        {u"\\\\KORV", u"KORVPC", true},    {u"\\\\KORVPC2", u"KORVPC", false}, {u"", u"KORVPC", true},
    };
    for (const auto& n : names)
        EXPECT_EQ(OtherComputerName(n.machine, n.computer), n.other) << Narrow(n.machine);
    // User names, unlike machine names, are compared without regard to case.
    EXPECT_FALSE(OtherUserName(u"administrator", u"Administrator"));
    EXPECT_TRUE(OtherUserName(u"User", u"Administrator"));
}

TEST_F(StatusRoadTest, RenameChangesTitleNameAndClientInPlace) {
    const std::u16string name = u"Laser on the second floor";
    std::vector<BYTE> b;
    // The payload is UTF-16 with the low byte first, and the zero unit that must end it is added
    // below.
    for (char16_t c : name) b.push_back(BYTE(c)), b.push_back(BYTE(c >> 8));
    b.push_back(0), b.push_back(0);
    Send(SMCD_PRINTER_RENAMED, b);
    WCHAR title[PSW_TITLE_CCH] = {};
    GetWindowTextW(Win().main, title, int(PSW_TITLE_CCH));
    EXPECT_EQ(std::u16string(title), name);
    EXPECT_EQ(std::u16string(Psw().printerName), name);
    EXPECT_EQ(std::u16string(Psw().windowTitle), name);
    // The status manager's client has to follow the new name too, or it would go on under the old
    // one.
    EXPECT_EQ(g_sm.renamedTo, name);

    // A name without its terminator, or past 259 characters, changes nothing.
    g_sm.renamedTo.clear();
    // Cuts exactly the two bytes of the terminator, so this name fails for that reason alone.
    std::vector<BYTE> open(b.begin(), b.end() - 2);
    // 600 bytes make 300 characters. The name is properly terminated, so its length is what gets
    // it refused.
    std::vector<BYTE> longName(2 * 300, 'a');
    longName.push_back(0), longName.push_back(0);
    for (const auto& bad : {open, longName}) {
        Send(SMCD_PRINTER_RENAMED, bad);
        EXPECT_EQ(std::u16string(Psw().printerName), name);
        // Was cleared before the loop, so an empty string here means that a refused name was not
        // passed on to the status manager either.
        EXPECT_TRUE(g_sm.renamedTo.empty());
    }
}

TEST_F(StatusRoadTest, InvalidBlobsLeaveNothingBehind) {
    SendRecord(kIdle);
    // A valid record is in place first, so the test can tell "left alone" from "was empty anyway".
    const std::vector<BYTE> kept = Win().record;
    ASSERT_FALSE(kept.empty());
    const std::vector<BYTE> good = Blob(kJam);
    // Copies the good jam and hands the change both the bytes and a view of the head in those same
    // bytes. Each case then has one defect, and a failure points to the check that let it through.
    const auto bent = [&](auto change) {
        std::vector<BYTE> b = good;
        change(b, *reinterpret_cast<EMON_STATUS_BLOB*>(b.data()));
        return b;
    };
    const std::vector<BYTE> cases[] = {
        {},                                                                          // nothing
        std::vector<BYTE>(good.begin(), good.begin() + 100),                         // shorter than the head
        bent([](auto&, EMON_STATUS_BLOB& h) { h.cbSize = 120; }),                    // wrong size
        bent([](auto& b, EMON_STATUS_BLOB& h) { h.pszUser = DWORD(b.size()); }),     // past the end
        bent([](auto&, EMON_STATUS_BLOB& h) { h.pszMachine = 125; }),                // odd
        bent([](auto& b, auto&) { b.resize(b.size() - 2); }),                        // unterminated
        bent([](auto&, EMON_STATUS_BLOB& h) { h.cSources = 9; }),                    // too many sources
    };
    for (const auto& bad : cases) {
        Send(SMCD_STATUS, bad);
        // The blobs are all made from a jam. Had one been taken, the code would be 402 and the
        // window would have popped up, so the three checks cover the record, the display and the
        // pop-up.
        EXPECT_EQ(Win().record, kept);
        EXPECT_EQ(Win().display.dwCode, 300u);
        EXPECT_FALSE(IsWindowVisible(Win().main));
    }
    // A state that is not 8 bytes long, and an unknown code.
    Send(SMCD_PSEUDO_STATUS, std::vector<BYTE>{4, 0, 0, 0, 1, 0, 0, 0});
    Send(SMCD_PSEUDO_STATUS, std::vector<BYTE>{8, 0, 0});
    // The blob itself is valid here, so only the unknown code can be the reason for ignoring it.
    Send(9, good);
    EXPECT_EQ(Win().record, kept);
    EXPECT_EQ(Win().display.dwCode, 300u);
}

TEST_F(StatusRoadTest, ACopyDataWhoseWParamIs1027OnlyPostsQuit) {
    SendRecord(kIdle);
    const std::vector<BYTE> kept = Win().record;
    MSG left;
    // Takes out any quit message left in this thread's queue, so that the one found further down
    // must come from the message under test.
    while (PeekMessageW(&left, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
    }
    // A good record with it: not looked at.
    const std::vector<BYTE> jam = Blob(kJam);
    // Built by hand and sent directly, because this test needs to choose the wParam itself. The
    // same structure is used again at the end with another wParam, which shows that the data was
    // good all along.
    COPYDATASTRUCT cds{SMCD_STATUS, DWORD(jam.size()), const_cast<BYTE*>(jam.data())};
    EXPECT_EQ(SendMessageW(Win().main, WM_COPYDATA, PSW_COPYDATA_QUIT, reinterpret_cast<LPARAM>(&cds)), 0);
    EXPECT_EQ(Win().record, kept);
    EXPECT_EQ(Win().display.dwCode, 300u);
    EXPECT_TRUE(IsWindow(Win().main));  // the loop ends; the window is not closed
    MSG quit;
    ASSERT_TRUE(PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
    EXPECT_EQ(quit.wParam, 0u);
    // Any other wParam is the status manager's window: the record is taken.
    SendMessageW(Win().main, WM_COPYDATA, 1028, reinterpret_cast<LPARAM>(&cds));
    EXPECT_NE(Win().record, kept);
    // The quit message was removed above, so finding none now shows that the ordinary message
    // posted no second one.
    EXPECT_FALSE(PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
}

// ---- Time left ----

TEST_F(StatusRoadTest, TimeLeftFollowsThePhasesAndStaysInRange) {
    const auto blob = [](Rec r) { return Blob(r); };
    // Times are in milliseconds and the result is cut down to whole seconds: 2 * 6000 - 1000 +
    // 8700 = 19700 gives 19. Pages left never go below 0, so total 2 with 5 started still counts
    // the current page: 6000 - 1000 gives 5. A zero total, overhead, page time or adjustment means
    // no estimate.
    const struct {
        const char* name;
        Rec rec;
        // True asks for the first estimate of a job, which ignores both the phase and the elapsed
        // times.
        bool initial;
        // Milliseconds gone on the first page and on the current page. Phase 1 subtracts the first
        // and phase 2 the second; a value as large as UINT64_MAX must end at 0 and not wrap round.
        uint64_t first, page;
        // Stays between 0 and 359999, which is 99:59:59.
        DWORD seconds;
    } cases[] = {
        // R = 3 - 1 = 2: 2 * 6000 - 1000 + 8700.
        {"initial", {.total = 3, .started = 1, .phase = 1}, true, 0, 0, 19},
        {"initial ignores the phase", {.total = 3, .started = 1, .phase = 0}, true, 5000, 5000, 19},
        {"first page after 5 s", {.total = 3, .started = 1, .phase = 1}, false, 5000, 0, 14},
        // (R + 1) * 6000 - 1000 - 2000.
        {"later page after 2 s", {.total = 3, .started = 2, .phase = 2}, false, 0, 2000, 9},
        {"no phase", {.total = 3, .started = 1, .phase = 0}, false, 0, 0, 0},
        {"no overhead", {.total = 3, .started = 1, .phase = 1, .overhead = 0}, true, 0, 0, 0},
        {"no page time", {.total = 3, .started = 1, .phase = 1, .pageTime = 0}, true, 0, 0, 0},
        {"no adjustment", {.total = 3, .started = 1, .phase = 1, .adjust = 0}, true, 0, 0, 0},
        {"no total", {.total = 0, .started = 1, .phase = 2}, false, 0, 0, 0},
        {"ran out", {.total = 3, .started = 1, .phase = 1}, false, 600000, 0, 0},
        {"elapsed beyond any range", {.total = 3, .started = 2, .phase = 2}, false, 0, UINT64_MAX, 0},
        {"more started than total", {.total = 2, .started = 5, .phase = 2}, false, 0, 0, 5},
        {"huge counts clamp", {.total = 0xFFFFFFFF, .started = 0, .phase = 1, .pageTime = 0xFFFFFFFF}, true, 0, 0, 359999},
        {"huge overhead clamps", {.total = 1, .phase = 1, .overhead = 0xFFFFFFFF}, false, 0, 0, 359999},
        {"negative adjustment", {.total = 1, .started = 1, .phase = 2, .adjust = INT_MIN}, false, 0, 0, 0},
        {"just under a second", {.total = 1, .started = 1, .phase = 2, .pageTime = 1999, .adjust = -1000}, false, 0, 0, 0},
    };
    for (const auto& c : cases) {
        const std::vector<BYTE> b = blob(c.rec);
        EXPECT_EQ(TimeLeftSeconds(reinterpret_cast<const EMON_STATUS_BLOB*>(b.data()), c.initial, c.first, c.page),
                  c.seconds)
            << c.name;
    }
    EXPECT_EQ(TimeLeftSeconds(nullptr, true, 0, 0), 0u);

    // Only the time of day is kept, so whole days drop out: 10:00:00 plus 99:59:59 is 109:59:59,
    // and less four days that is 13:59:59.
    const struct {
        WORD h, m, s;
        DWORD seconds;
        WORD fh, fm, fs;
    } finish[] = {{10, 0, 0, 0, 10, 0, 0},   {23, 59, 30, 45, 0, 0, 15}, {10, 0, 0, 359999, 13, 59, 59},
                  {12, 30, 59, 1, 12, 31, 0}, {0, 0, 0, 86400, 0, 0, 0}};
    for (const auto& f : finish) {
        SYSTEMTIME now{};
        now.wHour = f.h, now.wMinute = f.m, now.wSecond = f.s;
        // 99 is no valid hour, minute or second, so an output that is not written would show up.
        WORD h = 99, m = 99, s = 99;
        FinishTime(now, f.seconds, h, m, s);
        EXPECT_EQ(h, f.fh) << f.seconds;
        EXPECT_EQ(m, f.fm) << f.seconds;
        EXPECT_EQ(s, f.fs) << f.seconds;
    }
}

TEST_F(StatusRoadTest, TheClocksRunThroughAJob) {
    PswWindow& w = Win();
    // A reference, so each check below reads the values as the latest message left them.
    RoadState& road = w.road;
    // The first page: the estimate flag starts timer 3 with the initial estimate.
    SendRecord(Rec{.job = kPrinting | kOpened, .total = 3, .started = 0, .phase = 1});
    ASSERT_EQ(w.display.dwCode, 200u);
    EXPECT_TRUE(w.timer[PSW_TIMER_3]);
    EXPECT_EQ(road.period[PSW_TIMER_3], 1000u);
    EXPECT_EQ(road.secondsLeft, 25u);  // 3 * 6000 - 1000 + 8700
    Tick(PSW_TIMER_3);
    Tick(PSW_TIMER_3);
    // Each tick adds the timer's period of 1000 and not measured time, so two ticks give 2000
    // however fast the test runs. The estimate falls from 25700 to 23700, shown as 23.
    EXPECT_EQ(road.elapsedFirst, 2000u);
    EXPECT_EQ(road.secondsLeft, 23u);
    // The first page is imaged: timer 4 takes over from 0.
    SendRecord(Rec{.job = kPrinting | kOpened, .total = 3, .started = 1, .phase = 2});
    // The two clocks hand over to each other: timer 3 covers the first page until it is imaged,
    // timer 4 the pages after that.
    EXPECT_FALSE(w.timer[PSW_TIMER_3]);
    EXPECT_TRUE(w.timer[PSW_TIMER_4]);
    EXPECT_EQ(road.elapsedPage, 0u);
    Tick(PSW_TIMER_4);
    EXPECT_EQ(road.secondsLeft, 16u);  // 3 * 6000 - 1000 - 1000
    // The next page restarts timer 4's count.
    SendRecord(Rec{.job = kPrinting | kOpened, .total = 3, .started = 2, .printed = 1, .phase = 2});
    EXPECT_EQ(road.elapsedPage, 0u);
    EXPECT_TRUE(w.timer[PSW_TIMER_4]);
    // Timer 4 stops itself when nothing is left.
    for (int i = 0; i < 20 && w.timer[PSW_TIMER_4]; ++i) Tick(PSW_TIMER_4);
    EXPECT_FALSE(w.timer[PSW_TIMER_4]);
    EXPECT_EQ(road.secondsLeft, 0u);
    // With one page left after the current one the estimate starts at 2 * 6000 - 1000 = 11000. The
    // eleventh tick brings it to 0 and stops the timer, well within the loop's limit of 20.
    EXPECT_EQ(road.elapsedPage, 11000u);

    // Pause and the errors 400-414 stop both clocks.
    const struct {
        Rec rec;
        DWORD code;
    } stops[] = {{kPaused, 202}, {kJam, 402}, {kPaperOut, 408}};
    for (const auto& s : stops) {
        // Goes through the idle display first, so kFirstPage starts the estimate again for each of
        // the stops.
        SendRecord(kIdle);
        SendRecord(kFirstPage);
        // Without a running clock here, the checks that both timers are off would prove nothing.
        ASSERT_TRUE(w.timer[PSW_TIMER_3]);
        SendRecord(s.rec);
        EXPECT_EQ(w.display.dwCode, s.code);
        EXPECT_FALSE(w.timer[PSW_TIMER_3]) << s.code;
        EXPECT_FALSE(w.timer[PSW_TIMER_4]) << s.code;
    }
    // Without a total there is no estimate (201).
    SendRecord(Rec{.job = kPrinting | kOpened, .total = 0, .started = 0, .phase = 1});
    EXPECT_EQ(w.display.dwCode, 201u);
    EXPECT_FALSE(w.timer[PSW_TIMER_3]);
}

// ---- Animation ----

TEST_F(StatusRoadTest, PassesAlternateBetweenThePlayersOnOddAndEvenPages) {
    // The number of pages started picks the player: an odd page runs on A and an even one on B, so
    // the pass of one page can finish while the next is already moving.
    PswWindow& w = Win();
    SendRecord(Rec{.job = kPrinting | kOpened, .total = 4, .started = 0, .phase = 1});
    ASSERT_EQ(w.display.dwAnimation, PSW_ANIM_PER_PAGE);
    const DWORD frames = w.display.cFrames;
    // The test reads the duration of the second frame further down, so the display must have at
    // least two.
    ASSERT_GE(frames, 2u);
    EXPECT_FALSE(w.playerA.running || w.playerB.running);
    // Page 1 on A, page 2 on B: both passes run at once.
    SendRecord(Rec{.job = kPrinting | kOpened, .total = 4, .started = 1, .phase = 2});
    EXPECT_TRUE(w.playerA.running);
    EXPECT_FALSE(w.playerB.running);
    EXPECT_EQ(w.road.period[PSW_TIMER_PLAYER_A], w.display.pFrames[0].dwDuration);
    Tick(PSW_TIMER_PLAYER_A);
    EXPECT_EQ(w.playerA.frame, 1u);
    // The timer is set anew for each frame, since every frame has a duration of its own.
    EXPECT_EQ(w.road.period[PSW_TIMER_PLAYER_A], w.display.pFrames[1].dwDuration);
    SendRecord(Rec{.job = kPrinting | kOpened, .total = 4, .started = 2, .printed = 1, .phase = 2});
    EXPECT_TRUE(w.playerB.running);
    EXPECT_EQ(w.playerB.frame, 0u);
    EXPECT_EQ(w.playerA.frame, 1u);
    Save(w.main, "psw-window-printing-two-passes.png");
    // A's pass ends after its last frame; B goes on.
    for (DWORD i = 1; i < frames; ++i) Tick(PSW_TIMER_PLAYER_A);
    // A stood at frame 1. With four frames, for example, three ticks take it to 2, to 3 and then
    // past the end, where both the flag and the timer go off.
    EXPECT_FALSE(w.playerA.running);
    EXPECT_FALSE(w.timer[PSW_TIMER_PLAYER_A]);
    EXPECT_TRUE(w.playerB.running);
    // Page 3 starts on A again, at its first frame.
    SendRecord(Rec{.job = kPrinting | kOpened, .total = 4, .started = 3, .printed = 2, .phase = 2});
    EXPECT_TRUE(w.playerA.running);
    EXPECT_EQ(w.playerA.frame, 0u);

    // 200 -> 201 keeps the passes; 200 -> 202 (pause) stops them.
    SendRecord(Rec{.job = kPrinting | kOpened, .total = 0, .started = 3, .printed = 2, .phase = 2});
    ASSERT_EQ(w.display.dwCode, 201u);
    // The total of 0 changes the display code, but the started count is still 3. No new page has
    // begun, so the running passes are left as they are.
    EXPECT_TRUE(w.playerA.running && w.playerB.running);
    SendRecord(Rec{.job = kPrinting | kOpened, .total = 4, .started = 3, .printed = 2, .phase = 2});
    ASSERT_EQ(w.display.dwCode, 200u);
    EXPECT_TRUE(w.playerA.running && w.playerB.running);
    SendRecord(kPaused);
    EXPECT_FALSE(w.playerA.running || w.playerB.running);
    // A pause stops the timers along with the flags. A record with no page started, tested next,
    // drops the flags and lets a timer live until its pass is over.
    EXPECT_FALSE(w.timer[PSW_TIMER_PLAYER_A] || w.timer[PSW_TIMER_PLAYER_B]);

    // No page started: the flags drop, the timers run out by themselves.
    SendRecord(Rec{.job = kPrinting | kOpened, .total = 4, .started = 1, .phase = 2});
    SendRecord(Rec{.job = kPrinting | kOpened, .total = 4, .started = 2, .phase = 2});
    ASSERT_TRUE(w.playerB.running);
    SendRecord(Rec{.job = kPrinting | kOpened, .total = 4, .started = 0, .phase = 1});
    EXPECT_FALSE(w.playerA.running || w.playerB.running);
    EXPECT_TRUE(w.timer[PSW_TIMER_PLAYER_B]);
    // One tick per frame is enough to run out a pass; the bound keeps the loop from hanging if the
    // timer never stops.
    for (DWORD i = 0; i < frames && w.timer[PSW_TIMER_PLAYER_B]; ++i) Tick(PSW_TIMER_PLAYER_B);
    EXPECT_FALSE(w.timer[PSW_TIMER_PLAYER_B]);

    // A looping display starts again at its first frame.
    w.display.dwAnimation = PSW_ANIM_LOOP;
    // Player 0 is A. The display was changed in place and not through a record, so the pass has to
    // be started by hand.
    StartPlayer(0);
    for (DWORD i = 1; i < frames; ++i) Tick(PSW_TIMER_PLAYER_A);
    // Starting from frame 0, one tick fewer than there are frames reaches the last one. The next
    // tick must wrap to frame 0, where a per-page pass would have ended.
    EXPECT_EQ(w.playerA.frame, frames - 1);
    Tick(PSW_TIMER_PLAYER_A);
    EXPECT_TRUE(w.playerA.running);
    EXPECT_EQ(w.playerA.frame, 0u);
}

// ---- The other timers ----

TEST_F(StatusRoadTest, StatusRequestRepeatsUntilAnswered) {
    PswWindow& w = Win();
    ArmPswTimer(PSW_TIMER_STATUS_RETRY, 3000);
    // The scripted answer of the status manager. While it is FALSE each tick asks once and leaves
    // the timer armed; the first TRUE ends it.
    g_sm.statusResult = FALSE;
    Tick(PSW_TIMER_STATUS_RETRY);
    Tick(PSW_TIMER_STATUS_RETRY);
    EXPECT_EQ(g_sm.statusAsked, 2);
    EXPECT_TRUE(w.timer[PSW_TIMER_STATUS_RETRY]);
    g_sm.statusResult = TRUE;
    Tick(PSW_TIMER_STATUS_RETRY);
    EXPECT_EQ(g_sm.statusAsked, 3);
    EXPECT_FALSE(w.timer[PSW_TIMER_STATUS_RETRY]);
    // A record that arrived stops it without asking.
    ArmPswTimer(PSW_TIMER_STATUS_RETRY, 3000);
    g_sm.statusResult = FALSE;
    SendRecord(kIdle);
    Tick(PSW_TIMER_STATUS_RETRY);
    // Still 3 although the scripted answer is FALSE: the tick sees that a record is there and
    // turns the timer off instead of asking.
    EXPECT_EQ(g_sm.statusAsked, 3);
    EXPECT_FALSE(w.timer[PSW_TIMER_STATUS_RETRY]);
    // The port closing drops the record and asks again, with the timer when
    // that fails (the timer may already have come due while the messages
    // were pumped, and asked once more).
    PostMessageW(w.main, WM_PSW_PORT_CLOSED, 0, 0);
    // The message was posted, not sent, so nothing happens until the queue is pumped.
    plat::user::script::Pump();
    EXPECT_TRUE(w.record.empty());
    EXPECT_GE(g_sm.statusAsked, 4);
    EXPECT_TRUE(w.timer[PSW_TIMER_STATUS_RETRY]);
    EXPECT_EQ(w.road.period[PSW_TIMER_STATUS_RETRY], 3000u);
}

TEST_F(StatusRoadTest, CleaningWaitsAfterAJobAndWhileBusy) {
    PswWindow& w = Win();
    // Reads the menu each time it is called, so the checks see what the last message did to it.
    const auto cleaningGrey = [&] { return bool(GetMenuState(w.menu, PSW_CMD_CLEANING, MF_BYCOMMAND) & MF_GRAYED); };
    SendRecord(kIdle);
    EXPECT_FALSE(cleaningGrey());
    SendRecord(kFirstPage);
    SendRecord(kDoneRec);
    EXPECT_TRUE(w.timer[PSW_TIMER_CLEANING_BLOCK]);
    EXPECT_EQ(w.road.period[PSW_TIMER_CLEANING_BLOCK], 30000u);
    EXPECT_TRUE(cleaningGrey());
    // An idle record brings the menu up to date again, but cleaning stays blocked until the
    // 30-second timer comes due.
    SendRecord(kIdle);
    EXPECT_TRUE(cleaningGrey());
    Tick(PSW_TIMER_CLEANING_BLOCK);
    EXPECT_FALSE(w.timer[PSW_TIMER_CLEANING_BLOCK]);
    EXPECT_FALSE(cleaningGrey());
    // A busy printer blocks it once the busy word is remembered.
    SendRecord(kBusyIdle);
    // The second record is what sets the block: the busy word is judged from the remembered
    // record, so kBusyIdle alone is not enough.
    SendRecord(kIdle);
    EXPECT_TRUE(w.timer[PSW_TIMER_CLEANING_BLOCK]);
    EXPECT_TRUE(cleaningGrey());
    // A job that ends right after the window started ("Getting Status") blocks nothing.
    TearDown();
    SetUp();
    SendRecord(kDoneRec);
    // Win() is asked again because the window was rebuilt. Its display was still "Getting Status",
    // so the completed record did not end a job this window had shown.
    EXPECT_FALSE(Win().timer[PSW_TIMER_CLEANING_BLOCK]);
}

TEST_F(StatusRoadTest, WatchdogRestartsAnEndedJobThread) {
    PswProcess& p = Psw();
    // The fixture starts no job thread, so the first tick has to both open the printer and start
    // one.
    ASSERT_EQ(p.watchThread, nullptr);
    Tick(PSW_TIMER_7);
    ASSERT_NE(p.watchThread, nullptr);
    ASSERT_NE(p.printer, nullptr);
    HANDLE first = p.watchThread;
    // A running thread is left alone.
    Tick(PSW_TIMER_7);
    EXPECT_EQ(p.watchThread, first);
    // Once it ended, a new one on a new printer handle.
    SetEvent(p.watch.hStopEvent);
    // The thread must really have ended before the tick, or the watchdog would see it running and
    // leave it alone.
    WaitForSingleObject(first, INFINITE);
    Tick(PSW_TIMER_7);
    // The new handle is not compared with the first, because Windows may give a closed handle's
    // value out again. The exit code below shows that a live thread is there.
    EXPECT_NE(p.watchThread, nullptr);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(p.watchThread, &code));
    EXPECT_EQ(code, DWORD(STILL_ACTIVE));
    EXPECT_EQ(p.watch.dwChangeFlags, 0xFF00u);
    // A printer that cannot be opened is tried again on the next tick.
    SetEvent(p.watch.hStopEvent);
    WaitForSingleObject(p.watchThread, INFINITE);
    lstrcpynW(p.printerName, u"Gone Printer", int(PSW_PRINTER_CCH));
    Tick(PSW_TIMER_7);
    // With an unknown name the open fails and the handle stays null. That is also what makes the
    // next tick try again, once the name is right.
    EXPECT_EQ(p.printer, nullptr);
    lstrcpynW(p.printerName, u"Office Laser", int(PSW_PRINTER_CCH));
    Tick(PSW_TIMER_7);
    EXPECT_NE(p.printer, nullptr);
}

// A window of another session that started before the RPC server program
// listened: its registration is asked again at each watchdog tick until it
// goes through, or until a record shows the status manager knows it.
TEST_F(StatusRoadTest, SessionRegistrationIsAskedAgainUntilItGoesThrough) {
    PswProcess& p = Psw();
    const std::pair<DWORD, DWORD> registration{SM_REQ_REGISTER_SESSION, 1};
    // Counts just the registration for session 1, so other requests sent by a tick do not disturb
    // the numbers.
    const auto asked = [&] { return std::count(g_sm.requests.begin(), g_sm.requests.end(), registration); };
    // Registered at start: the ticks ask nothing.
    Tick(PSW_TIMER_7);
    EXPECT_EQ(asked(), 0);
    // Not registered: asked at every tick until it is.
    p.session = 1;
    p.registrationPending = true;
    g_sm.requestResult = FALSE;
    Tick(PSW_TIMER_7);
    Tick(PSW_TIMER_7);
    EXPECT_EQ(asked(), 2);
    EXPECT_TRUE(p.registrationPending);
    g_sm.requestResult = TRUE;
    Tick(PSW_TIMER_7);
    EXPECT_EQ(asked(), 3);
    EXPECT_FALSE(p.registrationPending);
    Tick(PSW_TIMER_7);
    EXPECT_EQ(asked(), 3);
    // A record that arrived (a poll answered, a report pushed) ends it
    // without asking.
    p.registrationPending = true;
    // With the answer set to FALSE a request could not clear the flag, so if it clears, the record
    // did it.
    g_sm.requestResult = FALSE;
    SendRecord(kIdle);
    Tick(PSW_TIMER_7);
    EXPECT_EQ(asked(), 3);
    EXPECT_FALSE(p.registrationPending);
}

// ---- Pictures of the main states ----

TEST_F(StatusRoadTest, TheWindowShowsEachMainState) {
    PswWindow& w = Win();
    w.showing = 1;
    // Shown by hand, since the first state is the idle one and would not bring the window up.
    ShowWindow(w.main, SW_SHOW);
    const struct {
        Rec rec;
        DWORD code;
        const char* picture;
    } states[] = {
        {kIdle, 300, "psw-state-ready.png"},
        {kFirstPage, 200, "psw-state-printing.png"},
        {kPaperOut, 408, "psw-state-add-paper.png"},
        {kJam, 402, "psw-state-paper-jam.png"},
        {kPaused, 202, "psw-state-paused.png"},
        {Rec{.job = kPrinting | kOpened, .total = 0, .started = 1, .phase = 2}, 201, "psw-state-printing-no-total.png"},
        {kDoneRec, 301, "psw-state-completed.png"},
        {kCancelled, 302, "psw-state-cancelled.png"},
    };
    for (const auto& s : states) {
        SendRecord(s.rec);
        EXPECT_EQ(w.display.dwCode, s.code);
        // The title shows the display's text.
        plat::user::Render(w.main);
        const plat::user::Picture title = plat::user::Snapshot(w.message);
        int dark = 0;
        for (LONG y = 0; y < title.height; ++y)
            for (LONG x = 0; x < title.width; ++x) dark += title.At(x, y) == GetSysColor(COLOR_BTNTEXT);
        // Shows that some text was painted in the button text colour. It does not check which
        // text; the display code above stands for that.
        EXPECT_GT(dark, 20) << s.code;
        Save(w.main, s.picture);
    }
}

// Detail lines longer than the detail box wrap at word breaks: every word
// of "Insufficient Memory"'s line shows, none is cut at the box's edge.
TEST_F(StatusRoadTest, ALongDetailLineWrapsInTheDetailBox) {
    PswWindow& w = Win();
    w.showing = 1;
    ShowWindow(w.main, SW_SHOW);
    SendRecord(Rec{.printer = 1u << 14, .job = kPrinting | kOpened, .total = 3, .started = 1, .phase = 2});
    ASSERT_EQ(w.display.dwCode, 413u);
    // The message area fills the detail box when it paints.
    plat::user::Render(w.main);
    // Has to be read after the window was painted once, because painting is what puts the text
    // into the box.
    const std::u16string detail = plat::user::script::Text(w.detail);
    ASSERT_GT(detail.size(), 60u);  // wider than the box on one line
    // Rendered a second time, now that the box holds its text; this is the picture that gets
    // examined.
    const plat::user::Picture pic = plat::user::Render(w.main);
    RECT wr, er, cr;
    GetWindowRect(w.main, &wr);
    GetWindowRect(w.detail, &er);
    GetClientRect(w.detail, &cr);
    POINT origin{0, 0};
    // The picture starts at the window's outer corner, frame included, while the box has
    // coordinates of its own. Both are taken to screen coordinates, and the difference gives the
    // place to read.
    ClientToScreen(w.detail, &origin);
    std::vector<LONG> rows;
    bool atEdge = false;
    for (LONG y = 0; y < cr.bottom; ++y) {
        bool ink = false;
        for (LONG x = 0; x < cr.right; ++x)
            if (pic.At(origin.x - wr.left + x, origin.y - wr.top + y) == GetSysColor(COLOR_WINDOWTEXT)) {
                ink = true;
                // Text colour in the last two columns of the box would mean a word running into
                // its edge.
                atEdge = atEdge || x >= cr.right - 2;
            }
        if (ink) rows.push_back(y);
    }
    int lines = 0;
    // Neighbouring rows with text count as one line and a gap starts the next: rows 3, 4, 5, 18
    // and 19 give 2.
    for (size_t i = 0; i < rows.size(); ++i) lines += i == 0 || rows[i] != rows[i - 1] + 1;
    EXPECT_GE(lines, 2);
    EXPECT_FALSE(atEdge);
    Save(w.main, "psw-state-long-detail.png");
}

}  // namespace

// The Overlay dialog as a user works it: opening with and without a file,
// units, proportions, spins, the file box and Browse, OK with its history
// rules, read-only, the preview; and the milestone: the dialog's choice
// printed by an application.
#include <stdlib.h>

#include <fstream>
#include <iterator>

#include "../../src/overlay_forms_ids.h"
#include "overlay_fixture.h"
#include "plat/faults.h"
#include "plat/scripted_user.h"
#include "plat/user.h"
#include "streamcheck/stream_check.h"
#include "win/commctrl.h"

using namespace overlaytest;
namespace script = plat::user::script;

namespace {

// Drives the real dialog procedure with a scripted user and compares what the controls show, what
// the live settings block holds and what the printer has stored. A test first stores overlay
// values and queues its steps with script::Then, then calls Run, which blocks in the modal dialog
// while the queued steps work it. The steps therefore have to end the dialog themselves, and Run
// returns 1 after OK and 2 after Cancel. The dialog works directly on ps_, so a step can read a
// committed value from it or change it while the dialog is open. Lengths are held in units of
// 1/600 inch, whatever unit the dialog shows.
class OverlayDialog : public OverlayMachine {
protected:
    // The preview's window class is registered once for the whole suite, before a test creates the
    // dialog or the bare control.
    static void SetUpTestSuite() {
        OverlayMachine::SetUpTestSuite();
        RegisterOverlayBitmapClass(UiModule());
    }
    void SetUp() override {
        OverlayMachine::SetUp();
        script::Reset();
        dm_ = Defaults();
        std::memset(&ps_, 0, sizeof ps_);
        ps_.dmPublic = dm_.dmPublic;
        // Full permission is the normal case here; the read-only test turns it off again before
        // Run.
        ps_.bPermission = TRUE;
        ps_.spooling.hPrinter = printer_;
        ps_.pszPrinterName = kPrinter;
        ps_.pszHelpFile = const_cast<LPWSTR>(kHelp);
        PAPER_TABLE table;
        // A fatal failure in SetUp keeps the test body from running, so no test works with a paper
        // table that did not load.
        ASSERT_TRUE(LoadPaperTable(UiModule(), &table));
        std::memcpy(ps_.layout.aPaperTable, table.rows, sizeof table.rows);
        ps_.layout.wLastPaperSize = DMPAPER_LETTER;
        ps_.quality.wResolution = 600;
        // The tests expect 1875 x 937 as this bitmap's standard size. That agrees with 300 x 150
        // pixels at 96 to the inch: 300 * 600 / 96 = 1875, and 150 * 600 / 96 = 937.5 with the
        // half dropped.
        bitmap_ = PutFile("frame.bmp", samples::FramedBitmap(1, 300, 150, 20));
        // Both metafiles are twice as wide as high, like the bitmap, so one stored placement of
        // 1800 x 900 and one set of pixel checks serve all three pictures.
        metafile_ = PutFile("frame.wmf", samples::FramedMetafile(4320, 2160, 288));
        placeable_ = PutFile("frame.apm", samples::FramedMetafile(4320, 2160, 288, 1440));
    }
    void TearDown() override {
        script::Reset();
        OverlayMachine::TearDown();
    }
    // Opens the dialog on the page settings as the sheet holds them.
    INT_PTR Run() {
        // Has to come after the test has stored its values, and is repeated on each Run, so a loop
        // over cases starts every dialog from the newly stored state.
        InitOverlaySettings(&dm_, &ps_, nullptr);
        return DialogBoxParamW(UiModule(), MAKEINTRESOURCEW(IDD_OVERLAY), nullptr, OverlayDlgProc,
                               reinterpret_cast<LPARAM>(&ps_));
    }
    // Saves a picture just when KORV_PICTURE_DIR is set; otherwise it does nothing and the test
    // goes on unchanged.
    static void Picture(HWND dlg, const char* name) {
        if (const char* dir = std::getenv("KORV_PICTURE_DIR")) {
            EXPECT_TRUE(plat::user::SavePicture(dlg, std::string(dir) + "/" + name + ".png"));
        }
    }
    static std::u16string Text(HWND dlg, int id) { return script::Text(GetDlgItem(dlg, id)); }
    static bool Enabled(HWND dlg, int id) { return script::Enabled(GetDlgItem(dlg, id)); }
    // Types into an edit and moves on, so it is committed.
    static void Enter(HWND dlg, int id, std::u16string_view text) {
        SetFocus(GetDlgItem(dlg, id));
        // Selects the whole old text, so that the typed characters replace it instead of being
        // added to it.
        SendDlgItemMessageW(dlg, id, EM_SETSEL, 0, -1);
        script::Type(text);
        script::Pump();
        // The click moves the focus off the edit, and leaving the edit is what commits the value
        // to ps_.
        script::Click(GetDlgItem(dlg, IDC_OVL_PREVIEW_BUTTON));
        script::Pump();  // a value out of range takes the focus back
    }
    // The read's result is not looked at: a value that is not there shows as the 0xFFFFFFFF put in
    // beforehand. The Cancel test relies on this to tell that nothing was written.
    DWORD Stored(const char16_t* name) {
        DWORD v = 0xFFFFFFFF;
        ReadOverlayDword(printer_, name, &v);
        return v;
    }

    static constexpr const char16_t* kHelp = u"C:\\WINDOWS\\system32\\spool\\DRIVERS\\W32X86\\3\\zud1.hlp";
    DRIVER_DEVMODE dm_{};
    PAGE_SETTINGS ps_{};
    std::u16string bitmap_, metafile_, placeable_;
};

// No overlay is stored, so the file box holds just its (None) entry. The placement then shows its
// defaults but cannot be edited, while choosing a file, the units and the buttons stay available.
TEST_F(OverlayDialog, OpensWithNoneAndThePlacementGreyed) {
    bool ran = false;
    // Runs later, from inside Run. The flag proves that it ran at all, since expectations in a
    // step that is never called would fail silently.
    script::Then([&](HWND dlg) {
        ran = true;
        Picture(dlg, "overlay-none");
        EXPECT_EQ(script::Text(dlg), u"Overlay");
        EXPECT_EQ(script::Items(GetDlgItem(dlg, IDC_OVL_FILE)), std::vector<std::u16string>{u"(None)"});
        EXPECT_EQ(Text(dlg, IDC_OVL_LEFT), u"0.00");
        EXPECT_EQ(Text(dlg, IDC_OVL_TOP), u"0.00");
        EXPECT_EQ(Text(dlg, IDC_OVL_WIDTH), u"1.00");
        EXPECT_EQ(Text(dlg, IDC_OVL_HEIGHT), u"1.00");
        for (int id : {IDC_OVL_LEFT, IDC_OVL_WIDTH_SPIN, IDC_OVL_BACKGROUND, IDC_OVL_RESTORE})
            EXPECT_FALSE(Enabled(dlg, id)) << id;
        for (int id : {IDC_OVL_FILE, IDC_OVL_BROWSE, IDC_OVL_INCHES, IDC_OVL_OK, IDC_OVL_CANCEL, IDC_OVL_HELP})
            EXPECT_TRUE(Enabled(dlg, id)) << id;
        // Help names the dialog's topic; a right click the control's.
        script::Click(GetDlgItem(dlg, IDC_OVL_HELP));
        script::RightClick(GetDlgItem(dlg, IDC_OVL_BROWSE));
        script::Click(GetDlgItem(dlg, IDC_OVL_CANCEL));
    });
    // Unit 0 is inches. Setting it after Then is in time, because the queued step does not start
    // before the dialog is open.
    SetDword(u"OVER-Unit", 0);
    EXPECT_EQ(Run(), 2);
    EXPECT_TRUE(ran);
    const auto help = script::HelpCalls();
    // Stops here if a call is missing, as the lines below index both entries.
    ASSERT_EQ(help.size(), 2u);
    EXPECT_EQ(help[0].command, UINT(HELP_CONTEXT));
    EXPECT_EQ(help[0].data, ULONG_PTR(OVERLAY_HELP_TOPIC));
    EXPECT_EQ(help[0].file, kHelp);
    EXPECT_EQ(help[1].command, UINT(HELP_CONTEXTMENU));
    const auto& pairs = help[1].contextPairs;
    bool browse = false;
    // The context help table is a flat list of control id and help topic in turn. Going by twos
    // keeps the pairs aligned, and i + 1 keeps the second half of a pair within the list.
    for (size_t i = 0; i + 1 < pairs.size(); i += 2) browse = browse || (pairs[i] == 1302 && pairs[i + 1] == 1602);
    EXPECT_TRUE(browse);
    EXPECT_EQ(Stored(u"OVER-FilePos"), 0xFFFFFFFFu);  // Cancel wrote nothing
}

TEST_F(OverlayDialog, ShowsTheStoredFileAndItsPreview) {
    struct Case {
        const char* picture;
        std::u16string* file;
        // 1 puts the overlay in the foreground and 0 in the background; the radio button check
        // below follows it.
        DWORD order;
    } cases[] = {{"overlay-bitmap", &bitmap_, 1}, {"overlay-metafile", &metafile_, 0},
                 {"overlay-placeable", &placeable_, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.picture);
        // One inch from the corner, 3 x 1.5 inches, on Letter.
        StoreOverlay(1, c.order, 600, 600, 1800, 900, *c.file);
        // A second history entry makes the box hold three items: (None), the stored file at index
        // 1 and this one.
        SetText(HistoryName(2), u"C:\\OVERLAYS\\other.bmp");
        SetDword(u"OVER-Unit", 0);
        script::Then([&](HWND dlg) {
            Picture(dlg, c.picture);
            EXPECT_EQ(script::Selection(GetDlgItem(dlg, IDC_OVL_FILE)), 1);
            EXPECT_EQ(script::Items(GetDlgItem(dlg, IDC_OVL_FILE)).size(), 3u);
            EXPECT_EQ(Text(dlg, IDC_OVL_LEFT), u"1.00");
            EXPECT_EQ(Text(dlg, IDC_OVL_WIDTH), u"3.00");
            EXPECT_EQ(Text(dlg, IDC_OVL_HEIGHT), u"1.50");
            EXPECT_TRUE(script::Checked(GetDlgItem(dlg, c.order ? IDC_OVL_FOREGROUND : IDC_OVL_BACKGROUND)));
            EXPECT_TRUE(script::Checked(GetDlgItem(dlg, IDC_OVL_INCHES)));
            EXPECT_TRUE(Enabled(dlg, IDC_OVL_LEFT));
            // The preview: the page at 90 percent of the control, the
            // frame's top-left corner an inch in, drawn in black.
            HWND preview = GetDlgItem(dlg, IDC_OVL_PREVIEW);
            RECT r;
            GetClientRect(preview, &r);
            // As the control scales: per mille, 90 percent, centred.
            const LONG scale = std::min(r.bottom * 1000 / 6600, r.right * 1000 / 5100);
            // Repeats the control's integer steps in the same order, so that the cut-off fractions
            // match too. 5100 x 6600 is Letter in 1/600 inch. For a control of 100 x 120 the scale
            // is min(18, 19) = 18, the page is drawn 82 x 106, and its corner lies at 9, 7.
            const LONG dw = 5100 * scale * 9 / 10000, dh = 6600 * scale * 9 / 10000;
            const LONG x0 = (r.right - dw) / 2, y0 = (r.bottom - dh) / 2;
            // Adding half the page size before dividing rounds to the nearest pixel. With a page
            // drawn 82 wide, 600 gives (49200 + 2550) / 5100 = 10.
            auto at = [&](LONG v, LONG drawn, LONG page) { return (v * drawn + page / 2) / page; };
            const LONG fx = x0 + at(600, dw, 5100), fy = y0 + at(600, dh, 6600);
            // The far edges are position plus size: 600 + 1800 = 2400 across and 600 + 900 = 1500
            // down.
            const LONG fr = x0 + at(2400, dw, 5100), fb = y0 + at(1500, dh, 6600);
            // Looks at a patch of 4 x 4 pixels from one before to two after the point, which
            // allows for rounding when the picture is shrunk. A false result means that the whole
            // patch is free of black. The mask drops the top byte, which is not part of the
            // colour.
            auto blackNear = [&](LONG x, LONG y) {
                for (LONG dy = -1; dy <= 2; ++dy)
                    for (LONG dx = -1; dx <= 2; ++dx)
                        if ((script::PixelAt(preview, {x + dx, y + dy}) & 0xFFFFFF) == 0) return true;
                return false;
            };
            EXPECT_TRUE(blackNear(fx, fy));
            EXPECT_TRUE(blackNear(fr - 2, (fy + fb) / 2));  // its right side
            // The patch reaches two pixels past its point, so from fx - 4 it ends at fx - 2, still
            // clear of the frame.
            EXPECT_FALSE(blackNear(fx - 4, fy - 4));        // white page outside it
            EXPECT_FALSE(blackNear(fx + (fr - fx) / 4, fy + (fb - fy) * 3 / 4));  // inside the frame
            EXPECT_TRUE(blackNear(x0, y0 + 20));  // the page's border
            script::Click(GetDlgItem(dlg, IDC_OVL_CANCEL));
        });
        EXPECT_EQ(Run(), 2);
    }
}

// Without permission the stored overlay is still loaded and shown, but the controls that could
// change it are disabled, and so is Help.
TEST_F(OverlayDialog, WithoutAdministrationOnlyCancelWorks) {
    StoreOverlay(1, 0, 600, 600, 1800, 900, bitmap_);
    ps_.bPermission = FALSE;
    script::Then([&](HWND dlg) {
        Picture(dlg, "overlay-read-only");
        for (int id : {IDC_OVL_FILE, IDC_OVL_BROWSE, IDC_OVL_LEFT, IDC_OVL_CENTIMETERS, IDC_OVL_OK, IDC_OVL_HELP,
                       IDC_OVL_RESTORE, IDC_OVL_PREVIEW_BUTTON})
            EXPECT_FALSE(Enabled(dlg, id)) << id;
        EXPECT_TRUE(Enabled(dlg, IDC_OVL_CANCEL));
        // A click on the disabled OK is refused and leaves the dialog open, so it takes the Cancel
        // below to end it.
        EXPECT_FALSE(script::Click(GetDlgItem(dlg, IDC_OVL_OK)));
        script::Click(GetDlgItem(dlg, IDC_OVL_CANCEL));
    });
    EXPECT_EQ(Run(), 2);
}

// Starts from the bitmap's standard size, so the proportions kept are 1875 to 937. The values in
// ps_ are read while the dialog is still open.
TEST_F(OverlayDialog, UnitsRangesAndProportions) {
    StoreOverlay(1, 0, 600, 600, 1875, 937, bitmap_);
    SetDword(u"OVER-Unit", 0);
    script::Then([&](HWND dlg) {
        // Too large: the bound, with a beep.
        Enter(dlg, IDC_OVL_LEFT, u"20");
        EXPECT_EQ(Text(dlg, IDC_OVL_LEFT), u"16.54");
        // The unit value follows from the two decimals shown: 16.54 * 600 = 9924.
        EXPECT_EQ(ps_.overlay.dwLeft, 9924u);
        EXPECT_FALSE(script::Beeps().empty());
        // More than five characters or other characters are refused.
        Enter(dlg, IDC_OVL_TOP, u"1a.2345");
        // The letter is dropped and the 5 would be a sixth character, which leaves 1.234, shown
        // with two decimals as 1.23.
        EXPECT_EQ(Text(dlg, IDC_OVL_TOP), u"1.23");
        // A width keeps the standard proportions (1875 x 937).
        Enter(dlg, IDC_OVL_WIDTH, u"5");
        EXPECT_EQ(ps_.overlay.dwWidth, 3000u);
        // 3000 * 937 / 1875 = 1499.2, so 1499. The edit shows 1499 / 600 as 2.50, but that rounded
        // text is not read back, or the height would be 1500.
        EXPECT_EQ(ps_.overlay.dwHeight, 1499u);
        EXPECT_EQ(Text(dlg, IDC_OVL_HEIGHT), u"2.50");
        // An empty edit takes the standard value.
        script::Click(GetDlgItem(dlg, IDC_OVL_LEFT));
        // Empties the edit without typing. The click before it gave the edit the focus, so the
        // next click makes it lose the focus and commit the empty text.
        SetWindowTextW(GetDlgItem(dlg, IDC_OVL_LEFT), u"");
        script::Click(GetDlgItem(dlg, IDC_OVL_PREVIEW_BUTTON));
        EXPECT_EQ(Text(dlg, IDC_OVL_LEFT), u"2.69");  // the standard left, 1612
        // 1612 centres the standard width on Letter: (5100 - 1875) / 2, cut to a whole number. It
        // shows as 2.69, and the value kept is taken from that text: 2.69 * 600 = 1614.
        EXPECT_EQ(ps_.overlay.dwLeft, 1614u);
        // Centimetres: 600 shows as 2.54; 2.54 cm is 600.
        Enter(dlg, IDC_OVL_LEFT, u"1");
        script::Click(GetDlgItem(dlg, IDC_OVL_CENTIMETERS));
        EXPECT_EQ(Text(dlg, IDC_OVL_LEFT), u"2.54");
        Enter(dlg, IDC_OVL_TOP, u"2.54");
        EXPECT_EQ(ps_.overlay.dwTop, 600u);
        Enter(dlg, IDC_OVL_TOP, u"50");
        EXPECT_EQ(Text(dlg, IDC_OVL_TOP), u"42.00");
        // The bound in centimetres is a round 42.00, and 42 / 2.54 * 600 = 9921.3 gives 9921. It
        // therefore differs slightly from the 9924 that the bound gives in inches.
        EXPECT_EQ(ps_.overlay.dwTop, 9921u);
        script::Click(GetDlgItem(dlg, IDC_OVL_CANCEL));
    });
    EXPECT_EQ(Run(), 2);
}

// A step ends on a multiple of half an inch instead of adding a fixed amount: 1.20 goes up to
// 1.50, not 1.70, and down to 1.00, not 0.70.
TEST_F(OverlayDialog, SpinsStepOnTheUnitsGrid) {
    StoreOverlay(1, 0, 720, 600, 1800, 900, bitmap_);  // left 1.20 in
    SetDword(u"OVER-Unit", 0);
    script::Then([&](HWND dlg) {
        HWND spin = GetDlgItem(dlg, IDC_OVL_LEFT_SPIN);
        RECT r;
        GetClientRect(spin, &r);
        // The upper half of the spin steps up and the lower half down, so the points lie in the
        // middle of each half.
        const POINT up{r.right / 2, r.bottom / 4}, down{r.right / 2, r.bottom * 3 / 4};
        script::ClickAt(spin, up);
        EXPECT_EQ(Text(dlg, IDC_OVL_LEFT), u"1.50");
        EXPECT_EQ(ps_.overlay.dwLeft, 900u);
        // Puts the value off the grid again. From 1.50 a step down would also end at 1.00 and
        // would not show the snapping.
        Enter(dlg, IDC_OVL_LEFT, u"1.2");
        script::ClickAt(spin, down);
        EXPECT_EQ(Text(dlg, IDC_OVL_LEFT), u"1.00");
        // At the top the step stops there; at 0 it stays.
        Enter(dlg, IDC_OVL_LEFT, u"16.3");
        script::ClickAt(spin, up);
        // Half an inch more than 16.30 would pass the bound, so the step ends on the bound itself
        // and not on 16.50, the last multiple below it.
        EXPECT_EQ(Text(dlg, IDC_OVL_LEFT), u"16.54");
        Enter(dlg, IDC_OVL_LEFT, u"0");
        script::ClickAt(spin, down);
        EXPECT_EQ(Text(dlg, IDC_OVL_LEFT), u"0.00");
        script::Click(GetDlgItem(dlg, IDC_OVL_CANCEL));
    });
    EXPECT_EQ(Run(), 2);
}

// Choosing a file that cannot be used removes it from the box, falls back to (None) and greys the
// placement, with a message that gives the reason. One entry exists but is no picture, the other
// does not exist.
TEST_F(OverlayDialog, ABadFileLeavesTheBoxWithAMessage) {
    const auto text = PutFile("notes.txt", samples::NotAnOverlay());
    StoreOverlay(1, 0, 600, 600, 1800, 900, bitmap_);
    SetText(HistoryName(2), text);
    SetText(HistoryName(3), u"C:\\OVERLAYS\\gone.bmp");
    script::Then([&](HWND dlg) {
        HWND box = GetDlgItem(dlg, IDC_OVL_FILE);
        // Index 0 is (None) and 1 the stored bitmap, so 2 is the text file. Its removal takes the
        // box from four items to three.
        script::Choose(box, 2);
        EXPECT_EQ(script::Items(box).size(), 3u);
        EXPECT_EQ(script::Selection(box), 0);
        EXPECT_FALSE(Enabled(dlg, IDC_OVL_LEFT));
        // Chosen by its text, because the removal above has moved it up from index 3.
        script::Choose(box, u"C:\\OVERLAYS\\gone.bmp");
        EXPECT_EQ(script::Items(box).size(), 2u);
        script::Click(GetDlgItem(dlg, IDC_OVL_CANCEL));
    });
    EXPECT_EQ(Run(), 2);
    const auto boxes = script::MessageBoxes();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].text, text + u"\nThis file is not a Windows bitmap file or metafile.");
    EXPECT_EQ(boxes[0].caption, u"Select File");
    EXPECT_EQ(boxes[1].text, u"C:\\OVERLAYS\\gone.bmp\nFile not found.\nCheck the path and filename.");
    EXPECT_TRUE(boxes[1].type & MB_ICONWARNING);
}

// Runs the same choice once as an application and once as the shell. The two take different ways
// to the stored history but have to end in the same order.
TEST_F(OverlayDialog, OkWritesTheValuesAndTheHistory) {
    struct Case {
        const char* name;
        BOOL explorer;
        std::vector<std::u16string> expected;
    } cases[] = {
        // The third entry chosen: in an application it moves to the front.
        {"application", FALSE, {u"C", u"A", u"B"}},
        // In the shell the box's items are written as they stand; the
        // chosen one was moved to place 1 when the box lost the focus.
        {"shell", TRUE, {u"C", u"A", u"B"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The case before has left its own reordered history and values, which would change what
        // index 3 means.
        ClearOverlayData();
        const std::u16string a = PutFile("a.bmp", samples::FramedBitmap(8, 30, 30, 2)),
                             b = PutFile("b.bmp", samples::FramedBitmap(8, 30, 30, 2)),
                             cc = PutFile("c.wmf", samples::FramedMetafile(300, 300, 10));
        StoreOverlay(1, 0, 0, 0, 600, 600, a);
        SetText(HistoryName(2), b);
        SetText(HistoryName(3), cc);
        ps_.bHostExplorer = c.explorer;
        script::Then([&](HWND dlg) {
            HWND box = GetDlgItem(dlg, IDC_OVL_FILE);
            // With (None) at index 0, index 3 is the third history entry, the metafile.
            script::Choose(box, 3);
            SetFocus(GetDlgItem(dlg, IDC_OVL_LEFT));  // the box loses the focus
            script::Click(GetDlgItem(dlg, IDC_OVL_FOREGROUND));
            script::Click(GetDlgItem(dlg, IDC_OVL_OK));
        });
        EXPECT_EQ(Run(), 1);
        const std::u16string names[] = {a, b, cc};
        // Turns paths back into letters, so that a failure prints a short order. A path that is
        // none of the three is returned whole and so fails the comparison visibly.
        auto letter = [&](const std::u16string& path) -> std::u16string {
            for (int i = 0; i < 3; ++i)
                if (path == names[i]) return std::u16string(1, char16_t(u'A' + i));
            return path;
        };
        for (size_t i = 0; i < c.expected.size(); ++i) EXPECT_EQ(letter(History(int(i) + 1)), c.expected[i]) << i;
        // The chosen file is now first in the history, so the stored position is 1 and not the 3
        // that was picked.
        EXPECT_EQ(Stored(u"OVER-FilePos"), 1u);
        EXPECT_EQ(Stored(u"OVER-Order"), 1u);
        // The 600 stored at the start is gone: choosing another file replaces the size with that
        // file's own.
        EXPECT_EQ(Stored(u"OVER-Width"), 300u);  // the metafile's window: 300 units of 1/600 inch
        EXPECT_TRUE(ps_.bOverlayChanged);
        EXPECT_EQ(ps_.overlay.dwFilePos, 1u);
    }
}

// With a job in the queue, OK asks before it saves. Cancel in that question goes back to the
// dialog, and a second OK asks again.
TEST_F(OverlayDialog, OkWhileJobsWaitAsksFirst) {
    StoreOverlay(1, 0, 600, 600, 1800, 900, bitmap_);
    // A job waiting in the paused queue.
    ASSERT_TRUE(SetPrinterW(printer_, 0, nullptr, PRINTER_CONTROL_PAUSE));
    DOC_INFO_1W doc{const_cast<LPWSTR>(u"Waiting"), nullptr, const_cast<LPWSTR>(u"RAW")};
    HANDLE job = nullptr;
    ASSERT_TRUE(OpenPrinterW(const_cast<LPWSTR>(kPrinter), &job, nullptr));
    // The document needs no pages. Starting and ending it is enough to put a job in the queue, and
    // the pause keeps it there.
    ASSERT_NE(StartDocPrinterW(job, 1, reinterpret_cast<LPBYTE>(&doc)), 0u);
    EndDocPrinter(job);
    ClosePrinter(job);
    // Both answers are queued ahead and used in order, because each question blocks inside the
    // click on OK that raises it.
    script::AnswerMessageBox(IDCANCEL);
    script::AnswerMessageBox(IDOK);
    script::Then([&](HWND dlg) {
        script::Click(GetDlgItem(dlg, IDC_OVL_OK));  // Cancel in the question: the dialog stays
        EXPECT_TRUE(IsWindow(dlg));
        script::Click(GetDlgItem(dlg, IDC_OVL_OK));
    });
    EXPECT_EQ(Run(), 1);
    const auto boxes = script::MessageBoxes();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].text, u"Printing... \nChanging overlay information can affect printout. \nProceed?");
    EXPECT_EQ(boxes[0].caption, u"Overlay");
    // The second button is the default, so a bare Enter does not take the first one.
    EXPECT_EQ(boxes[0].type & MB_DEFMASK, UINT(MB_DEFBUTTON2));
    // Purge comes before resume; the other way round, the waiting job could start to print.
    SetPrinterW(printer_, 0, nullptr, PRINTER_CONTROL_PURGE);
    SetPrinterW(printer_, 0, nullptr, PRINTER_CONTROL_RESUME);
}

// The preview control takes no mouse input and answers as a static.
TEST_F(OverlayDialog, ThePreviewControlIsAQuietButton) {
    // Creates the control by itself, without the dialog, so its messages can be sent and their
    // results checked directly.
    HWND preview = CreateWindowExW(0, u"OverlayBitmap", u"", WS_POPUP | WS_VISIBLE, 0, 0, 100, 120, nullptr, nullptr,
                                   UiModule(), nullptr);
    ASSERT_NE(preview, nullptr);
    WNDCLASSW button{}, overlay{};
    ASSERT_TRUE(GetClassInfoW(nullptr, u"Button", &button));
    ASSERT_TRUE(GetClassInfoW(UiModule(), u"OverlayBitmap", &overlay));
    // The class builds on the system's Button, which uses the first extra bytes of the window. The
    // control's own bytes therefore have to come after them, and the total is the sum.
    EXPECT_EQ(overlay.cbWndExtra, button.cbWndExtra + OVERLAY_PREVIEW_EXTRA);
    EXPECT_EQ(overlay.style, UINT(CS_HREDRAW | CS_VREDRAW));
    EXPECT_EQ(SendMessageW(preview, WM_GETDLGCODE, 0, 0), LRESULT(DLGC_STATIC));
    // A plain button would take the focus on this message. The zero results and the focus check
    // below show that the control swallows it.
    EXPECT_EQ(SendMessageW(preview, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5)), 0);
    EXPECT_EQ(SendMessageW(preview, WM_LBUTTONUP, 0, MAKELPARAM(5, 5)), 0);
    EXPECT_NE(GetFocus(), preview);
    // The data block: none when memory runs out, then one.
    plat::faults::Arm(plat::faults::Kind::Global, 1);
    // The first global allocation is made to fail, and 0xFFFF reports that. The same message
    // returns 0 once memory is available, so a failed attempt leaves the control usable.
    EXPECT_EQ(SendMessageW(preview, OVERLAY_PREVIEW_SET_SETTINGS, 0, reinterpret_cast<LPARAM>(&ps_)), 0xFFFF);
    plat::faults::DisarmAll();
    EXPECT_EQ(SendMessageW(preview, OVERLAY_PREVIEW_SET_SETTINGS, 0, reinterpret_cast<LPARAM>(&ps_)), 0);
    // With data, the page is painted white with its border.
    OVERLAY_PREVIEW_DATA data{};
    data.wPaperCode = DMPAPER_LETTER;
    data.dwOrientation = DMORIENT_PORTRAIT;
    SendMessageW(preview, OVERLAY_PREVIEW_SET_DATA, 0, reinterpret_cast<LPARAM>(&data));
    // Paints at once; no message loop runs here that would deliver the paint message before the
    // pixel is read.
    UpdateWindow(preview);
    EXPECT_EQ(script::PixelAt(preview, {50, 60}) & 0xFFFFFF, 0xFFFFFFu);
    DestroyWindow(preview);
}

// A save that cannot open the printer for administration warns and keeps
// the dialog open.
TEST_F(OverlayDialog, OkThatCannotSaveWarnsAndStays) {
    StoreOverlay(1, 0, 600, 600, 1800, 900, bitmap_);
    script::Then([&](HWND dlg) {
        // The dialog has already opened with the real printer. Changing the name in the shared
        // block now makes just the save fail.
        ps_.pszPrinterName = u"No Such Printer";
        script::Click(GetDlgItem(dlg, IDC_OVL_FOREGROUND));
        script::Click(GetDlgItem(dlg, IDC_OVL_OK));
        EXPECT_TRUE(IsWindow(dlg));
        // Restores the real name before the dialog is closed.
        ps_.pszPrinterName = kPrinter;
        script::Click(GetDlgItem(dlg, IDC_OVL_CANCEL));
    });
    EXPECT_EQ(Run(), 2);
    const auto boxes = script::MessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, u"Could not save the overlay settings.");
    // The overlay was stored with order 0 and Foreground was clicked, so a partial save would show
    // as 1.
    EXPECT_EQ(Stored(u"OVER-Order"), 0u);  // nothing written
}

// The milestone: a user picks the framed bitmap by browsing, Foreground,
// Left and Top 1.00 in, Width 3.00 in, OK; the application's three pages
// carry the frame an inch from the paper's edges.
TEST_F(OverlayDialog, TheUsersChoiceIsPrinted) {
    SetDword(u"OVER-Unit", 0);
    // The second argument is the filter the user leaves selected, which is expected back as
    // OVER-FilterIndex.
    script::AnswerFileDialog(bitmap_, 2);
    script::Then([&](HWND dlg) {
        // Browsing comes first, because the placement edits are greyed while (None) is chosen.
        script::Click(GetDlgItem(dlg, IDC_OVL_BROWSE));
        script::Click(GetDlgItem(dlg, IDC_OVL_FOREGROUND));
        Enter(dlg, IDC_OVL_LEFT, u"1.00");
        Enter(dlg, IDC_OVL_TOP, u"1.00");
        Enter(dlg, IDC_OVL_WIDTH, u"3.00");
        Picture(dlg, "overlay-chosen");
        script::Click(GetDlgItem(dlg, IDC_OVL_OK));
    });
    ASSERT_EQ(Run(), 1);
    const auto dialogs = script::FileDialogs();
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].title, u"Select File");
    EXPECT_EQ(dialogs[0].filters.size(), 3u);
    EXPECT_EQ(History(1), bitmap_);
    EXPECT_EQ(Stored(u"OVER-FilterIndex"), 2u);
    EXPECT_EQ(Stored(u"OVER-Left"), 600u);
    EXPECT_EQ(Stored(u"OVER-Width"), 1800u);
    EXPECT_EQ(Stored(u"OVER-Height"), 900u);  // 1800 x 937 / 1875, rounded
    // The standard width is stored next to the chosen 1800, so the file's own proportions are not
    // lost.
    EXPECT_EQ(Stored(u"OVER-SWidth"), 1875u);

    // The application prints three pages.
    ASSERT_TRUE(SetPrinterW(printer_, 0, nullptr, PRINTER_CONTROL_PAUSE));
    // No device settings are passed and ps_ is not used from here on, so the user's choice can
    // reach the pages just through what OK stored.
    HDC dc = CreateDCW(u"WINSPOOL", kPrinter, nullptr, nullptr);
    ASSERT_NE(dc, nullptr);
    DOCINFOW doc{};
    doc.cbSize = sizeof doc;
    doc.lpszDocName = u"Three pages";
    const int job = StartDocW(dc, &doc);
    const int dpi = GetDeviceCaps(dc, LOGPIXELSX);
    for (int page = 0; page < 3; ++page) {
        StartPage(dc);
        const int ox = GetDeviceCaps(dc, PHYSICALOFFSETX), oy = GetDeviceCaps(dc, PHYSICALOFFSETY);
        // The origin of the device context is the corner of the printable area, so the offsets are
        // taken off to place the box 5 inches across and 3 down from the paper's edge. There it
        // lies clear of the overlay, which ends at 4 inches across and 2.5 down.
        RECT box{dpi * 5 - ox, dpi * 3 - oy, dpi * 6 - ox, dpi * 4 - oy};
        FillRect(dc, &box, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
        EndPage(dc);
    }
    EndDoc(dc);
    DeleteDC(dc);
    // The queue was paused before printing, so the job is still held there and its pages can be
    // examined.
    const auto report = HeldJob(job);
    ASSERT_TRUE(report.ok);
    ASSERT_EQ(report.sheets.size(), 3u);
    const int d = int(report.sheets[0].dpi);
    for (const auto& sheet : report.sheets) {
        const auto page = sheet.OnPaper();
        // Scans one row in either direction, including from but not to, and returns the first
        // printed dot. An empty row gives -1, which is far enough off to fail the checks below.
        auto firstInRow = [&](int y, int from, int to) {
            for (int x = from; x != to; x += from < to ? 1 : -1)
                if (page.Get(uint32_t(x), uint32_t(y))) return x;
            return -1;
        };
        // 1.75 inches down is halfway between the overlay's top at 1 inch and its bottom at 2.5,
        // so the row crosses the two upright sides of the frame.
        const int mid = d + d * 3 / 4;
        EXPECT_NEAR(firstInRow(mid, 0, 2 * d), d, 2);                  // 1 inch from the left
        // Comes in from 4.5 inches towards the left, so the first dot met is the last one of the
        // right side: at 600 dots per inch, 4 * 600 - 1 = 2399.
        EXPECT_NEAR(firstInRow(mid, d * 9 / 2, 2 * d), 4 * d - 1, 2);  // 3 inches wide
        int top = -1;
        // Goes down the column 2 inches from the left, between the upright sides, so the first dot
        // belongs to the frame's top. If none is found, top stays -1 and the check fails.
        for (int y = 0; y < 2 * d && top < 0; ++y)
            if (page.Get(uint32_t(d * 2), uint32_t(y))) top = y;
        EXPECT_NEAR(top, d, 2);                                             // 1 inch from the top
        EXPECT_TRUE(page.Get(uint32_t(d * 11 / 2), uint32_t(d * 7 / 2)));  // the application's box
    }
}

}  // namespace

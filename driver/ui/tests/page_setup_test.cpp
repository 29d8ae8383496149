// The Page Setup page in the document sheet an application opens through
// the spooler (the library installed as the printer's configuration file),
// used by the scripted user: its controls, their states, the edits as
// typed, the layout preview's pixels, View Settings and context help.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "../src/page_setup.h"
#include "plat/scripted_user.h"
#include "plat/user.h"
#include "sheet_machine.h"

namespace script = plat::user::script;

namespace {

const char16_t kPrinter[] = u"Office Laser";

std::string PictureDir() {
    const char* dir = std::getenv("KORV_PICTURE_DIR");
    return dir ? dir : "";
}

// Does nothing unless KORV_PICTURE_DIR is set. The name must carry its extension, as it is
// appended to the directory as it stands.
void SavePicture(HWND window, const std::string& name) {
    const std::string dir = PictureDir();
    if (!dir.empty()) {
        EXPECT_TRUE(plat::user::SavePicture(window, dir + "/" + name));
    }
}

// Fixture that opens the document sheet through the spooler. The machine is made once for the
// whole suite, so tests work on copies of the current record and mostly leave through Cancel.
class PageSetupTest : public SheetMachineTest {
protected:
    static void SetUpTestSuite() { CreateMachine("korv-ui-page"); }

    // Opens the sheet on `in`, runs `use` on the Page Setup page, then
    // presses the sheet button `button`; answers the sheet's result and
    // leaves the record handed back in `out`.
    LONG WithPage(DRIVER_DEVMODE& in, DRIVER_DEVMODE& out, const std::function<void(HWND sheet, HWND page)>& use,
                  int button = PSBTN_OK) {
        // The step is queued first because DocumentPropertiesW does not return until the sheet
        // closes. That also keeps the references valid: the step runs while this call is still on
        // the stack.
        script::Then([&, button](HWND sheet) {
            use(sheet, script::CurrentPage(sheet));
            // A failed ASSERT inside `use` returns only from that function, so the button is still
            // pressed and the sheet cannot stay open and hang the test.
            script::PressSheetButton(sheet, button);
        });
        // DM_IN_PROMPT opens the sheet, DM_IN_BUFFER starts it from `in`, and DM_OUT_BUFFER hands
        // the result back in `out`.
        return DocumentPropertiesW(nullptr, printer_, const_cast<LPWSTR>(kPrinter), &out.dmPublic, &in.dmPublic,
                                   DM_IN_BUFFER | DM_IN_PROMPT | DM_OUT_BUFFER);
    }
    // The short form for tests that look only at the open page. It cancels the sheet and drops the
    // record handed back.
    LONG WithPage(const std::function<void(HWND sheet, HWND page)>& use) {
        DRIVER_DEVMODE in = Current(), out{};
        return WithPage(in, out, use, PSBTN_CANCEL);
    }

};

// Answers the settings block the page itself works on, not a copy. Tests read from it what an edit
// stored, and write to it to create states the controls do not offer. It is used only while the
// sheet is open.
PPAGE_SETTINGS Settings(HWND page) { return reinterpret_cast<PPAGE_SETTINGS>(GetWindowLongPtrW(page, DWLP_USER)); }
HWND Item(HWND page, int id) { return GetDlgItem(page, id); }

TEST_F(PageSetupTest, DefaultPagePicture) {
    WithPage([](HWND sheet, HWND page) {
        SavePicture(sheet, "page-setup-default.png");
        EXPECT_NE(Settings(page), nullptr);
        // With no output size chosen the line names the page's own paper on both sides of the
        // arrow.
        EXPECT_EQ(script::Text(Item(page, IDC_PAPER_LINE)), u"Letter->Letter [Scaling : Auto]");
    });
}

}  // namespace

namespace {

struct EditState {
    std::u16string text;
    DWORD selStart = 0, selEnd = 0;
};

EditState Edit(HWND page, int id) {
    EditState s;
    s.text = script::Text(Item(page, id));
    // EM_GETSEL fills both ends through the pointers. Equal ends mean a caret with nothing
    // selected.
    SendDlgItemMessageW(page, id, EM_GETSEL, reinterpret_cast<WPARAM>(&s.selStart), reinterpret_cast<LPARAM>(&s.selEnd));
    return s;
}

// Repaints a control now, as the loop would once it is idle.
void Repaint(HWND window) {
    // RDW_UPDATENOW paints before the call returns, so the pixels or text that painting produces
    // can be read in the next statement.
    RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
}

}  // namespace

// Each case replaces a known text and checks four things: what the edit shows, what it selects,
// whether it beeped and what was stored. Copies are held to 1 to 999 and the scale to 10 to 200. A
// character that is not a digit brings the old text back, while an empty or zero entry becomes the
// lower limit.
TEST_F(PageSetupTest, CopiesAndScaleEditsAsEntered) {
    struct Case {
        const char* name;
        int id;
        std::u16string before, text, shown;
        // A selEnd of 0 means the case makes no claim about the selection.
        DWORD selStart, selEnd;
        bool beep;
        int stored;
    } cases[] = {
        {"copies 0", IDC_COPIES, u"7", u"0", u"1", 0, 1, true, 1},
        {"copies empty", IDC_COPIES, u"7", u"", u"1", 0, 1, true, 1},
        {"copies 5", IDC_COPIES, u"7", u"5", u"5", 0, 0, false, 5},
        {"copies 1000", IDC_COPIES, u"7", u"1000", u"999", 0, 3, true, 999},
        {"copies with a letter", IDC_COPIES, u"7", u"1a", u"7", 0, 0, true, 7},
        {"copies as a full-width digit", IDC_COPIES, u"7", u"\uFF15", u"7", 0, 0, true, 7},
        {"copies with a full-width digit after an ASCII one", IDC_COPIES, u"7", u"3\uFF13", u"7", 0, 0, true, 7},
        // Digits of other scripts are digits; read as a number they give 0.
        {"copies as an Arabic-Indic digit", IDC_COPIES, u"7", u"\u0665", u"1", 0, 1, true, 1},
        {"copies as a superscript two", IDC_COPIES, u"7", u"\u00B2", u"1", 0, 1, true, 1},
        {"copies as a Devanagari digit after an ASCII one", IDC_COPIES, u"7", u"2\u0968", u"1", 0, 1, true, 1},
        {"scale 0", IDC_SCALE, u"120", u"0", u"10", 0, 2, true, 10},
        {"scale empty", IDC_SCALE, u"120", u"", u"10", 0, 2, true, 10},
        {"scale 5: the added zero selected", IDC_SCALE, u"120", u"5", u"50", 1, 2, false, 50},
        {"scale 250", IDC_SCALE, u"120", u"250", u"200", 0, 3, true, 200},
        {"scale with a letter", IDC_SCALE, u"120", u"1a", u"120", 0, 0, true, 120},
        {"scale as a full-width digit", IDC_SCALE, u"120", u"\uFF18", u"120", 0, 0, true, 120},
        {"scale as an Arabic-Indic digit", IDC_SCALE, u"120", u"\u0665", u"10", 0, 2, true, 10},
    };
    WithPage([&](HWND, HWND page) {
        PPAGE_SETTINGS ps = Settings(page);
        // The scale edit is disabled until manual scaling is on, so the box is clicked before the
        // scale cases run.
        ASSERT_TRUE(script::Click(Item(page, IDC_MANUAL_SCALING)));
        ASSERT_TRUE(script::Enabled(Item(page, IDC_SCALE)));
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            SetDlgItemTextW(page, c.id, c.before.c_str());
            // The beeps are counted after the starting text is in place, so only those caused by
            // the text under test are compared.
            const size_t beeps = script::Beeps().size();
            // Setting the text makes the edit notify the page before the call returns, so the
            // corrected text and the stored value can be read straight away.
            SetDlgItemTextW(page, c.id, c.text.c_str());
            const EditState e = Edit(page, c.id);
            EXPECT_EQ(e.text, c.shown);
            if (c.selEnd) {
                EXPECT_EQ(e.selStart, c.selStart);
                EXPECT_EQ(e.selEnd, c.selEnd);
            }
            EXPECT_EQ(script::Beeps().size() > beeps, c.beep);
            // A corrected value must reach the settings too: for "1000" both the edit and dmCopies
            // read 999.
            EXPECT_EQ(c.id == IDC_COPIES ? ps->dmPublic.dmCopies : ps->layout.wManualScale, c.stored);
        }
    });
}

TEST_F(PageSetupTest, TypingIntoTheEdits) {
    WithPage([&](HWND, HWND page) {
        PPAGE_SETTINGS ps = Settings(page);
        // Three characters at most: the fourth digit is not taken.
        SetFocus(Item(page, IDC_COPIES));
        // Selecting the whole text makes the first typed character replace the old value instead
        // of being added to it.
        SendDlgItemMessageW(page, IDC_COPIES, EM_SETSEL, 0, -1);
        script::Type(u"1234");
        // Typed characters wait in the message queue, so they are pumped through before the edit
        // is read.
        script::Pump();
        EXPECT_EQ(script::Text(Item(page, IDC_COPIES)), u"123");
        EXPECT_EQ(ps->dmPublic.dmCopies, 123);
        // A single digit of scale becomes tens; the next digit replaces the zero.
        script::Click(Item(page, IDC_MANUAL_SCALING));
        SetFocus(Item(page, IDC_SCALE));
        SendDlgItemMessageW(page, IDC_SCALE, EM_SETSEL, 0, -1);
        script::Type(u"7");
        script::Pump();
        EXPECT_EQ(script::Text(Item(page, IDC_SCALE)), u"70");
        // This works only because the zero added after the 7 is left selected. If the caret stood
        // behind it, the text would become 705 and be cut to 200.
        script::Type(u"5");
        script::Pump();
        EXPECT_EQ(script::Text(Item(page, IDC_SCALE)), u"75");
        EXPECT_EQ(ps->layout.wManualScale, 75);
        // The up-down writes its position into the edit, which stores it.
        RECT arrows;
        GetClientRect(Item(page, IDC_SCALE_SPIN), &arrows);
        // Two pixels from the top lies in the upper arrow, which raises the value by one, from 75
        // to 76.
        ASSERT_TRUE(script::ClickAt(Item(page, IDC_SCALE_SPIN), POINT{arrows.right / 2, 2}));
        script::Pump();
        EXPECT_EQ(script::Text(Item(page, IDC_SCALE)), u"76");
        EXPECT_EQ(ps->layout.wManualScale, 76);
    });
}

namespace {

// The check box, the edit, its up-down and the percent sign are shown and hidden as one group.
const int kScalingIds[] = {IDC_MANUAL_SCALING, IDC_SCALE, IDC_SCALE_SPIN, IDC_SCALE_PERCENT};

// One visible control of the group is enough for true.
bool ScalingShown(HWND page) {
    for (int id : kScalingIds)
        if (script::Visible(Item(page, id))) return true;
    return false;
}
// The exact opposite of ScalingShown: every control of the group has to be invisible.
bool ScalingHidden(HWND page) {
    for (int id : kScalingIds)
        if (script::Visible(Item(page, id))) return false;
    return true;
}

// The page shown again: the sheet's other tab and back.
void Reactivate(HWND sheet) {
    // Activating a page makes it refresh its controls from the settings. Tests that write to the
    // settings block directly call this to make the change show.
    ASSERT_TRUE(script::ActivatePage(sheet, 1));
    ASSERT_TRUE(script::ActivatePage(sheet, 0));
}

}  // namespace

TEST_F(PageSetupTest, OnePageAndSeveralPagesPerSheet) {
    // The second round repeats the same steps with the flag that hides manual scaling, to prove
    // that switching layouts does not bring the hidden controls back.
    for (bool hide : {false, true}) {
        SCOPED_TRACE(hide ? "manual scaling hidden" : "manual scaling shown");
        WithPage([&](HWND sheet, HWND page) {
            PPAGE_SETTINGS ps = Settings(page);
            if (hide) {
                // The flag is set on a page that is already open, so it shows only after the page
                // is activated again.
                ps->dwAppFlags |= APPFLAG_HIDE_MANUAL_SCALING;
                Reactivate(sheet);
                SavePicture(sheet, "page-setup-hidden-scaling.png");
            }
            EXPECT_EQ(ScalingShown(page), !hide);
            EXPECT_FALSE(script::Visible(Item(page, IDC_PAGE_ORDER)));
            // Letter on A4 first: 97 %.
            ASSERT_TRUE(script::Choose(Item(page, IDC_OUTPUT_SIZE), u"A4"));
            EXPECT_EQ(ps->layout.dwFitToOutputSize, 1u);
            EXPECT_EQ(ps->layout.wManualScale, 97);

            ASSERT_TRUE(script::Choose(Item(page, IDC_PAGE_LAYOUT), u"2 Pages per Sheet"));
            EXPECT_EQ(ps->layout.wPagesPerSheet, 1);
            // Several pages per sheet rule out fitting to another paper: the output goes back to
            // the page's own row, Letter at 0, the box is locked on Match Page Size and the scale
            // returns to 100.
            EXPECT_EQ(ps->layout.dwFitToOutputSize, 0u);
            EXPECT_EQ(ps->layout.wOutputPaperIndex, 0);
            EXPECT_EQ(script::Text(Item(page, IDC_OUTPUT_SIZE)), u"Match Page Size");
            EXPECT_FALSE(script::Enabled(Item(page, IDC_OUTPUT_SIZE)));
            EXPECT_FALSE(script::Enabled(Item(page, IDC_OUTPUT_SIZE_LABEL)));
            EXPECT_EQ(ps->layout.wManualScale, 100);
            EXPECT_TRUE(ScalingHidden(page));
            EXPECT_TRUE(script::Visible(Item(page, IDC_PAGE_ORDER)));
            EXPECT_TRUE(script::Enabled(Item(page, IDC_PAGE_ORDER_LABEL)));
            EXPECT_EQ(script::Items(Item(page, IDC_PAGE_ORDER)).size(), 2u);

            ASSERT_TRUE(script::Choose(Item(page, IDC_PAGE_LAYOUT), u"1 Page per Sheet"));
            // Back at one page the scaling group returns only if the flag does not hide it, while
            // the order box disappears in both rounds.
            EXPECT_EQ(ScalingShown(page), !hide);
            EXPECT_FALSE(script::Visible(Item(page, IDC_PAGE_ORDER)));
            EXPECT_FALSE(script::Visible(Item(page, IDC_PAGE_ORDER_LABEL)));
            EXPECT_TRUE(script::Enabled(Item(page, IDC_OUTPUT_SIZE)));
            EXPECT_TRUE(script::Enabled(Item(page, IDC_MANUAL_SCALING)));
        });
    }
}

TEST_F(PageSetupTest, PageOrderItemsAndStoredOrders) {
    WithPage([&](HWND sheet, HWND page) {
        PPAGE_SETTINGS ps = Settings(page);
        HWND order = Item(page, IDC_PAGE_ORDER);
        // Each item carries the handle of its icon as item data, so comparing handles tells which
        // order an item stands for.
        auto icon = [&](int item) { return reinterpret_cast<HICON>(SendMessageW(order, CB_GETITEMDATA, item, 0)); };
        // 2 pages: the items follow the orientation, the stored order stays.
        ASSERT_TRUE(script::Choose(Item(page, IDC_PAGE_LAYOUT), 1));
        ASSERT_TRUE(script::Choose(order, 1));
        EXPECT_EQ(ps->layout.wOrder2Up, 1);
        EXPECT_EQ(icon(1), ps->layout.ahOrderIcons[1]);  // Right to Left
        ASSERT_TRUE(script::Click(Item(page, IDC_LANDSCAPE)));
        EXPECT_EQ(ps->dmPublic.dmOrientation, DMORIENT_LANDSCAPE);
        EXPECT_EQ(ps->layout.wOrder2Up, 1);
        EXPECT_EQ(script::Selection(order), 1);
        // The first four icons belong to the 2-page layout: 0 and 1 for portrait, 2 and 3 for
        // landscape. Turning the page changes what the items mean but not the stored 1.
        EXPECT_EQ(icon(0), ps->layout.ahOrderIcons[2]);  // Top to Bottom
        EXPECT_EQ(icon(1), ps->layout.ahOrderIcons[3]);  // Bottom to Top
        // The list is dropped down only for the picture and closed again, so that the later
        // choices start from a closed box.
        SendMessageW(order, CB_SHOWDROPDOWN, TRUE, 0);
        SavePicture(sheet, "page-setup-2up-landscape-order.png");
        SendMessageW(order, CB_SHOWDROPDOWN, FALSE, 0);
        ASSERT_TRUE(script::Click(Item(page, IDC_PORTRAIT)));
        EXPECT_EQ(icon(1), ps->layout.ahOrderIcons[1]);
        EXPECT_EQ(ps->layout.wOrder2Up, 1);

        // 4, 8 and 9 pages: items 1 and 2 swap against the stored value.
        const int stored[4] = {0, 2, 1, 3};
        for (int pages = 2; pages <= 4; ++pages) {
            ASSERT_TRUE(script::Choose(Item(page, IDC_PAGE_LAYOUT), pages));
            for (int item = 0; item < 4; ++item) {
                ASSERT_TRUE(script::Choose(order, item));
                EXPECT_EQ(*OrderWord(ps, pages), stored[item]) << pages << " " << item;
                // The icons come in blocks of four per layout and follow the item, not the stored
                // value. For 8 pages, index 3, item 1 uses icon 4 * 2 + 1 = 9 although 2 is
                // stored.
                EXPECT_EQ(icon(item), ps->layout.ahOrderIcons[4 * (pages - 1) + item]);
            }
        }
        // Shown again, the box finds the stored order's item.
        ps->layout.wOrder9Up = 1;
        Reactivate(sheet);
        EXPECT_EQ(script::Selection(order), 2);
    });
}

TEST_F(PageSetupTest, ReadOnlyPageKeepsItsEditingControlsDisabled) {
    const int ids[] = {1202, 1205, 1207, 1212, 1214, 1217, 1219, 1220, 1221, 1002,
                       1003, 1004, 1227, 1001, 1201, 1204, 1206, 1210, 1216, 1218};
    DRIVER_DEVMODE in = Current(), out{};
    // The step is queued by hand here because WithPage has no way to pass the DM_NOPERMISSION flag
    // used below.
    script::Then([&](HWND sheet) {
        HWND page = script::CurrentPage(sheet);
        EXPECT_FALSE(Settings(page)->bPermission);
        // Activation sets the controls' states anew, so the same checks run once on the freshly
        // opened page and once after a change of tabs.
        for (int pass = 0; pass < 2; ++pass) {
            SCOPED_TRACE(pass ? "after the page became active again" : "when the page opened");
            for (int id : ids) EXPECT_FALSE(IsWindowEnabled(Item(page, id))) << id;
            // Nor can the up-downs change the copies or the scale.
            EXPECT_FALSE(script::Enabled(Item(page, IDC_COPIES_SPIN)));
            EXPECT_FALSE(script::Enabled(Item(page, IDC_SCALE_SPIN)));
            // Two ways round the disabled state are tried: moving the up-down's position by
            // message, and sending the page the scroll message an up-down sends its parent. The
            // copies must stay at 1 after both.
            SendMessageW(Item(page, IDC_COPIES_SPIN), UDM_SETPOS, 0, MAKELONG(5, 0));
            SendMessageW(page, WM_VSCROLL, MAKEWPARAM(SB_THUMBPOSITION, 5),
                         reinterpret_cast<LPARAM>(Item(page, IDC_COPIES_SPIN)));
            EXPECT_EQ(Settings(page)->dmPublic.dmCopies, 1);
            // View Settings and the overlay button are still usable, since a user without the
            // right to edit may look.
            EXPECT_TRUE(script::Enabled(Item(page, IDC_VIEW_SETTINGS)));
            EXPECT_TRUE(script::Enabled(Item(page, IDC_OVERLAY)));
            if (!pass) SavePicture(sheet, "page-setup-read-only.png");
            Reactivate(sheet);
        }
        script::PressSheetButton(sheet, PSBTN_CANCEL);
    });
    DocumentPropertiesW(nullptr, printer_, const_cast<LPWSTR>(kPrinter), &out.dmPublic, &in.dmPublic,
                        DM_IN_BUFFER | DM_IN_PROMPT | DM_OUT_BUFFER | DM_NOPERMISSION);
}

TEST_F(PageSetupTest, LayoutPreviewPixels) {
    WithPage([&](HWND sheet, HWND page) {
        PPAGE_SETTINGS ps = Settings(page);
        HWND image = Item(page, IDC_LAYOUT_IMAGE);
        RECT client;
        GetClientRect(image, &client);
        // The expected sheet of 96 x 138 pixels holds only for a control of about this size, so a
        // changed dialog template stops the test here and not with a row of wrong colours.
        ASSERT_GE(client.right, 160);
        ASSERT_GE(client.bottom, 160);
        ASSERT_TRUE(script::Choose(Item(page, IDC_PAGE_SIZE), u"A4"));
        Repaint(image);
        // The positions come from the functions the layout tests check with fixed numbers, so this
        // test is left to prove that the painting agrees with them.
        const RECT s = ComputeSheetRect(client.right, client.bottom, ps);
        ASSERT_EQ(s.right - s.left, 96);
        ASSERT_EQ(s.bottom - s.top, 138);
        const RECT p = ComputeContentRect(s, 100);
        const COLORREF white = RGB(255, 255, 255), black = 0, grey = RGB(128, 128, 128), cyan = RGB(0, 255, 255);
        const COLORREF ink = RGB(64, 64, 64);
        // Reads one pixel in the control's own coordinates.
        auto at = [&](LONG x, LONG y) { return script::PixelAt(image, POINT{x, y}); };
        // A word column of the text-line bitmap: columns 4 and 7 of each 8 are gaps.
        const LONG wordX = (p.left + 7) / 8 * 8;
        struct Pixel {
            const char* name;
            LONG x, y;
            COLORREF colour;
        } pixels[] = {
            {"border shadow", 5, 0, GetSysColor(COLOR_BTNSHADOW)},
            {"border face", 5, 1, GetSysColor(COLOR_BTNFACE)},
            {"background diagonal", 10, 13, cyan},
            {"background between diagonals", 10, 14, white},
            {"sheet outline, top left", s.left, s.top, grey},
            {"sheet outline, left", s.left, s.top + 40, grey},
            {"sheet's black right column", s.right, s.top + 40, black},
            {"sheet's black bottom row", s.left + 40, s.bottom, black},
            {"shadow right of the sheet", s.right + 1, s.top + 40, grey},
            {"shadow below the sheet", s.left + 40, s.bottom + 1, grey},
            {"margin", s.left + 7, s.top + 7, white},
            {"first text line", wordX, p.top, ink},
            {"gap in a line", wordX + 4, p.top, white},
            {"between lines", wordX, p.top + 1, white},
            {"next line, 4 pixels down", wordX, p.top + 4, ink},
            {"last line at the page's bottom edge", wordX, p.top + (p.bottom - p.top) / 4 * 4, ink},
            {"right margin", p.right + 1, p.top, white},
        };
        // Text lines stand every 4 pixels from the top of the page area. With a height of 110 the
        // last one is 110 / 4 * 4 = 108 pixels down. The sheet's black edges lie at right and
        // bottom themselves, just outside its rectangle.
        for (const Pixel& px : pixels) EXPECT_EQ(at(px.x, px.y), px.colour) << px.name;

        // 200 % of the automatic 100 %: the text reaches one pixel short of
        // the sheet's right edge.
        ASSERT_TRUE(script::Click(Item(page, IDC_MANUAL_SCALING)));
        SetDlgItemTextW(page, IDC_SCALE, u"200");
        Repaint(image);
        // At 200 % the page area ends at s.right - 1, which is exclusive, so this is the last
        // column with text.
        const LONG lastX = s.right - 2;
        // The column must not fall into a gap of the pattern, or white would be found there even
        // when the painting is right. With the sheet ending at 128 it is 126, column 6 of its
        // group of 8.
        ASSERT_NE(lastX % 8, 4);
        ASSERT_NE(lastX % 8, 7);
        EXPECT_EQ(at(lastX, p.top), ink);
        EXPECT_EQ(at(s.right - 1, p.top), white);
        EXPECT_EQ(at(s.right, p.top), black);

        SetDlgItemTextW(page, IDC_SCALE, u"150");
        // The whole page is repainted, not just the preview, because the paper line is checked
        // next.
        Repaint(page);
        SavePicture(sheet, "page-setup-manual-150.png");
        EXPECT_EQ(script::Text(Item(page, IDC_PAPER_LINE)), u"A4->A4 [Scaling : 150%]");

        // The settings icon shows the collate state.
        HWND icon = Item(page, IDC_SETTINGS_ICON);
        // Writes the collate state straight into the settings, redraws the icon and answers a copy
        // of its pixels.
        auto iconPixels = [&](short collate) {
            ps->dmPublic.dmCollate = collate;
            InvalidateRect(icon, nullptr, TRUE);
            Repaint(icon);
            return plat::user::Snapshot(icon).px;
        };
        const auto collated = iconPixels(DMCOLLATE_TRUE), uncollated = iconPixels(DMCOLLATE_FALSE);
        // Guards the comparison below: if both snapshots were empty or failed, their content would
        // say nothing about the icon.
        EXPECT_FALSE(collated.empty());
        EXPECT_NE(collated, uncollated);
        EXPECT_EQ(script::PixelAt(icon, POINT{0, 5}), GetSysColor(COLOR_BTNSHADOW));  // its frame
        EXPECT_EQ(script::PixelAt(icon, POINT{1, 5}), GetSysColor(COLOR_BTNFACE));    // left of the icon at (3, 0)

        // A pointer of 0 is refused and changes nothing.
        EXPECT_EQ(SendMessageW(image, MPVIEW_SET_SETTINGS, 0, 0), 0);
        EXPECT_EQ(SendMessageW(image, MPVIEW_SET_SETTINGS, 0, reinterpret_cast<LPARAM>(ps)), 1);
    });
}

TEST_F(PageSetupTest, PaperAndScalingLine) {
    struct Case {
        const char* name;
        std::u16string page, output;
        // A null pointer leaves manual scaling off, and the line then has to say Auto even if the
        // automatic scale is not 100 %.
        const char16_t* scale;  // manual scaling, or none
        std::u16string line;
    } cases[] = {
        {"A4 on Letter", u"A4", u"Letter", nullptr, u"A4->Letter [Scaling : Auto]"},
        {"matching sizes", u"Envelope Monarch", u"Match Page Size", nullptr, u"Monar.->Monar. [Scaling : Auto]"},
        {"Executive on Index Card", u"Executive", u"Index Card", nullptr, u"Exec.->Index [Scaling : Auto]"},
        {"manual 150 %", u"B5", u"Envelope DL", u"150", u"B5->DL [Scaling : 150%]"},
        {"a custom form", u"Form 2", u"Envelope #10", nullptr, u"Form 2->#10 [Scaling : Auto]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case opens a sheet of its own and cancels it, so no choice carries over to the next
        // one.
        WithPage([&](HWND sheet, HWND page) {
            ASSERT_TRUE(script::Choose(Item(page, IDC_PAGE_SIZE), c.page));
            ASSERT_TRUE(script::Choose(Item(page, IDC_OUTPUT_SIZE), c.output));
            if (c.scale) {
                ASSERT_TRUE(script::Click(Item(page, IDC_MANUAL_SCALING)));
                SetDlgItemTextW(page, IDC_SCALE, c.scale);
            }
            // The line is brought up to date while painting, so it is read only after a repaint.
            Repaint(page);
            EXPECT_EQ(script::Text(Item(page, IDC_PAPER_LINE)), c.line);
            if (c.page == u"Form 2") SavePicture(sheet, "page-setup-custom-form.png");
        });
    }
}

namespace {

std::vector<std::pair<std::u16string, std::u16string>> SummaryRows(HWND dialog) {
    // The list is a child of the tab control and not of the dialog, so it is looked up in two
    // steps.
    HWND list = GetDlgItem(GetDlgItem(dialog, IDC_SUMMARY_TABS), IDC_SUMMARY_LIST);
    std::vector<std::pair<std::u16string, std::u16string>> rows;
    const int n = ListView_GetItemCount(list);
    for (int i = 0; i < n; ++i) {
        // Column 0 holds the label and column 1 the value. Both buffers are cleared for each row,
        // so an empty cell gives an empty string and not the text of the row before.
        WCHAR label[SUMMARY_TEXT_CHARS] = {}, value[SUMMARY_TEXT_CHARS] = {};
        ListView_GetItemText(list, i, 0, label, SUMMARY_TEXT_CHARS);
        ListView_GetItemText(list, i, 1, value, SUMMARY_TEXT_CHARS);
        rows.emplace_back(label, value);
    }
    return rows;
}

// A real click is needed because selecting a tab by message does not send the notification on
// which a dialog changes its content. Answers false when there is no such tab.
bool ClickTab(HWND dialog, int tab) {
    HWND tabs = GetDlgItem(dialog, IDC_SUMMARY_TABS);
    RECT r{};
    if (!TabCtrl_GetItemRect(tabs, tab, &r)) return false;
    return script::ClickAt(tabs, POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2});
}

}  // namespace

TEST_F(PageSetupTest, ViewSettingsRows) {
    using Rows = std::vector<std::pair<std::u16string, std::u16string>>;
    struct Case {
        const char* name;
        // Changes the page's settings directly, so a case can use values the controls would
        // refuse, such as a toner density that is no step.
        std::function<void(PPAGE_SETTINGS)> set;
        int tab;
        // The row's meaning depends on the layout: on the first tab row 5 is Manual Scaling with
        // one page per sheet and Page Order with several.
        size_t row;
        // Some values are converted for display. Brightness and contrast are stored around 50 and
        // shown doubled: 52 reads (52 - 50) * 2 = 4% and 10 reads -80%. A toner density between
        // two steps has no name and leaves the cell empty.
        std::u16string label, value;
    } cases[] = {
        {"fit on names the output paper",
         [](PPAGE_SETTINGS ps) {
             ps->layout.dwFitToOutputSize = 1;
             ps->layout.wOutputPaperIndex = 2;
             ps->layout.dwOutputSize = 0;
         },
         0, 1, u"Output Size : ", u"A4"},
        {"fit off shows Match Page Size", [](PPAGE_SETTINGS ps) { ps->layout.dwFitToOutputSize = 0; }, 0, 1,
         u"Output Size : ", u"Match Page Size"},
        {"2-up landscape, stored order 1",
         [](PPAGE_SETTINGS ps) {
             ps->layout.wPagesPerSheet = 1;
             ps->dmPublic.dmOrientation = DMORIENT_LANDSCAPE;
             ps->layout.wOrder2Up = 1;
         },
         0, 5, u"Page Order :", u"Bottom to Top"},
        {"4-up, stored order 2",
         [](PPAGE_SETTINGS ps) {
             ps->layout.wPagesPerSheet = 2;
             ps->layout.wOrder4Up = 2;
         },
         0, 5, u"Page Order :", u"Down from Left"},
        {"manual scaling at 150 %",
         [](PPAGE_SETTINGS ps) {
             ps->layout.dwManualScaling = 1;
             ps->layout.wManualScale = 150;
         },
         0, 5, u"Manual Scaling :", u"Selected [150%]"},
        {"manual scaling off", [](PPAGE_SETTINGS) {}, 0, 5, u"Manual Scaling :", u"Not Selected"},
        {"copies", [](PPAGE_SETTINGS ps) { ps->dmPublic.dmCopies = 12; }, 0, 2, u"Copies :", u"12"},
        {"overlay on", [](PPAGE_SETTINGS ps) { ps->overlay.dwFilePos = 1; }, 0, 6, u"Overlay :", u"Selected"},
        {"EMF spooling off", [](PPAGE_SETTINGS ps) { ps->spooling.dwEmfSpoolingOff = 1; }, 1, 2, u"EMF Spooling :",
         u"Not Selected"},
        {"brightness 52", [](PPAGE_SETTINGS ps) { ps->quality.wBrightness = 52; }, 2, 2, u"Brightness :", u"4%"},
        {"contrast 10", [](PPAGE_SETTINGS ps) { ps->quality.wContrast = 10; }, 2, 3, u"Contrast :", u"-80%"},
        {"toner density 20 is no step", [](PPAGE_SETTINGS ps) { ps->quality.wTonerDensity = 20; }, 2, 4,
         u"Toner Density :", u""},
        {"toner density 47", [](PPAGE_SETTINGS ps) { ps->quality.wTonerDensity = 47; }, 2, 4, u"Toner Density :",
         u"Dark [+1]"},
        {"resolution 300", [](PPAGE_SETTINGS ps) { ps->quality.wResolution = 300; }, 2, 0, u"Resolution :",
         u"300 dpi"},
        {"image refinement off", [](PPAGE_SETTINGS ps) { ps->quality.wImageRefinement = 1; }, 2, 6,
         u"Automatic Image Refinement :", u"Not Selected"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rows rows;
        // 9 is not a valid answer here, so the check at the end also fails if the dialog's step
        // never ran.
        DWORD outputSelection = 9;
        WithPage([&](HWND, HWND page) {
            PPAGE_SETTINGS ps = Settings(page);
            // The focus off the profile box first: its notifications refresh
            // the whole page from the settings.
            SetFocus(Item(page, IDC_VIEW_SETTINGS));
            c.set(ps);
            // Queued before the click because the click returns only when the dialog has closed.
            // The rows are copied out while the list still exists and compared afterwards.
            script::Then([&](HWND dialog) {
                EXPECT_EQ(script::Text(dialog), u"View Settings");
                // The dialog opens on tab 0, so only the other tabs need a click.
                if (c.tab) ClickTab(dialog, c.tab);
                rows = SummaryRows(dialog);
                outputSelection = ps->layout.dwOutputSize;
                script::Click(GetDlgItem(dialog, IDC_SUMMARY_OK));
            });
            ASSERT_TRUE(script::Click(Item(page, IDC_VIEW_SETTINGS)));
        });
        // The middle tab has three rows and the other two have seven. The number is checked first
        // so that the index below stays inside the list.
        ASSERT_EQ(rows.size(), c.tab == 1 ? 3u : 7u);
        EXPECT_EQ(rows[c.row].first, c.label);
        EXPECT_EQ(rows[c.row].second, c.value);
        // The summary's Output Size selection is its own, not the page's.
        if (c.row == 1) {
            EXPECT_EQ(outputSelection, 0u);
        }
    }
}

TEST_F(PageSetupTest, ViewSettingsTabsPictures) {
    WithPage([&](HWND, HWND page) {
        script::Then([&](HWND dialog) {
            const char* names[] = {"view-settings-page-setup.png", "view-settings-finishing.png",
                                   "view-settings-quality.png"};
            for (int tab = 0; tab < 3; ++tab) {
                ASSERT_TRUE(ClickTab(dialog, tab));
                EXPECT_EQ(TabCtrl_GetCurSel(GetDlgItem(dialog, IDC_SUMMARY_TABS)), tab);
                SavePicture(dialog, names[tab]);
            }
            // The loop ends on the third tab, so the list must now hold the quality rows. This
            // shows that the click changed the rows as well as the selected tab.
            EXPECT_EQ(SummaryRows(dialog)[0].first, u"Resolution :");
            script::PressKey(VK_ESCAPE);
        });
        ASSERT_TRUE(script::Click(Item(page, IDC_VIEW_SETTINGS)));
    });
}

TEST_F(PageSetupTest, ContextHelp) {
    struct Case {
        int control;
        // The id and the help number the page must report. The id need not be that of the control
        // clicked: both preview pictures report 1006.
        DWORD id, help;
    } cases[] = {
        {IDC_PROFILE, 1002, 1001},         {IDC_PROFILE_ADD, 1003, 1002}, {IDC_PROFILE_EDIT, 1004, 1003},
        {IDC_LAYOUT_IMAGE, 1006, 1006},    {IDC_SETTINGS_ICON, 1006, 1006}, {IDC_PAPER_LINE, 1009, 1006},
        {IDC_VIEW_SETTINGS, 1010, 1007},   {IDC_PAGE_SIZE_ICON, 1200, 1401}, {IDC_OUTPUT_SIZE, 1205, 1402},
        {IDC_COPIES_RANGE, 1209, 1403},    {IDC_LANDSCAPE, 1214, 1404},   {IDC_PAGE_LAYOUT, 1217, 1405},
        {IDC_SCALE_PERCENT, 1223, 1407},   {IDC_OVERLAY, 1226, 1409},     {IDC_RESTORE_DEFAULTS, 1227, 1410},
    };
    WithPage([&](HWND, HWND page) {
        PPAGE_SETTINGS ps = Settings(page);
        ASSERT_NE(ps->pszHelpFile, nullptr);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.control);
            HWND control = Item(page, c.control);
            ASSERT_NE(control, nullptr);
            SendMessageW(page, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(control), 0);
            // Checked before back(), which must not be called on an empty list.
            ASSERT_FALSE(script::HelpCalls().empty());
            const auto call = script::HelpCalls().back();
            EXPECT_EQ(call.command, UINT(HELP_CONTEXTMENU));
            EXPECT_EQ(call.file, std::u16string(ps->pszHelpFile));
            EXPECT_EQ(call.contextPairs, (std::vector<DWORD>{c.id, c.help}));
        }
        // F1 on a control: its own help id, the previews' included.
        for (auto [control, help] : {std::pair{IDC_LAYOUT_IMAGE, 1004}, {IDC_SETTINGS_ICON, 1005}, {IDC_COPIES, 1403}}) {
            HELPINFO hi{sizeof(HELPINFO), HELPINFO_WINDOW, control, Item(page, control), 0, {0, 0}};
            SendMessageW(page, WM_HELP, 0, reinterpret_cast<LPARAM>(&hi));
            const auto call = script::HelpCalls().back();
            EXPECT_EQ(call.command, UINT(HELP_CONTEXTPOPUP));
            EXPECT_EQ(call.data, ULONG_PTR(help)) << control;
        }
        // A right click on the dialog asks about the control under the mouse.
        RECT r;
        GetWindowRect(Item(page, IDC_OVERLAY), &r);
        POINT pt{r.left + 3, r.top + 3};
        // The button's rectangle is in screen coordinates but WM_RBUTTONUP carries client
        // coordinates, so the point is converted. Three pixels in from the corner is still on the
        // button.
        ScreenToClient(page, &pt);
        SendMessageW(page, WM_RBUTTONUP, 0, MAKELPARAM(pt.x, pt.y));
        EXPECT_EQ(script::HelpCalls().back().contextPairs, (std::vector<DWORD>{1226, 1409}));

        // View Settings: the tab's help id, from the tabs and from the list.
        script::Then([&](HWND dialog) {
            HWND tabs = GetDlgItem(dialog, IDC_SUMMARY_TABS), list = GetDlgItem(tabs, IDC_SUMMARY_LIST);
            // The third tab is made current so that its topic, 1103, can be told from that of the
            // tab under the mouse below.
            ClickTab(dialog, 2);
            HELPINFO hi{sizeof(HELPINFO), HELPINFO_WINDOW, IDC_SUMMARY_LIST, list, 0, {0, 0}};
            SendMessageW(dialog, WM_HELP, 0, reinterpret_cast<LPARAM>(&hi));
            EXPECT_EQ(script::HelpCalls().back().data, ULONG_PTR(1103));
            SendMessageW(dialog, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(list), 0);
            EXPECT_EQ(script::HelpCalls().back().contextPairs, (std::vector<DWORD>{IDC_SUMMARY_LIST, 1103}));
            // The tab under the mouse, not the current one.
            RECT tab;
            TabCtrl_GetItemRect(tabs, 1, &tab);
            POINT at{(tab.left + tab.right) / 2, (tab.top + tab.bottom) / 2};
            // WM_CONTEXTMENU carries screen coordinates, the reverse of the button message above.
            // The point lies on the second tab while the third is current, so 1102 must come back.
            ClientToScreen(tabs, &at);
            SendMessageW(dialog, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(tabs), MAKELPARAM(at.x, at.y));
            EXPECT_EQ(script::HelpCalls().back().contextPairs, (std::vector<DWORD>{IDC_SUMMARY_TABS, 1102}));
            // A right click on OK must add no help call, so the count before and after is compared
            // instead of the last entry, which would look the same.
            const size_t calls = script::HelpCalls().size();
            SendMessageW(dialog, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(GetDlgItem(dialog, IDC_SUMMARY_OK)), 0);
            EXPECT_EQ(script::HelpCalls().size(), calls);  // elsewhere nothing
            script::PressKey(VK_ESCAPE);
        });
        ASSERT_TRUE(script::Click(Item(page, IDC_VIEW_SETTINGS)));
    });
}

TEST_F(PageSetupTest, ControlsNeitherOverlapNorLeaveTheirDialogs) {
    WithPage([&](HWND, HWND page) {
        ExpectTidyDialog(page, "one page per sheet");
        // Several pages per sheet show the order box and hide the scaling group, so this second
        // arrangement needs a check of its own.
        ASSERT_TRUE(script::Choose(Item(page, IDC_PAGE_LAYOUT), 3));
        ExpectTidyDialog(page, "several pages per sheet");
        RECT image;
        GetClientRect(Item(page, IDC_LAYOUT_IMAGE), &image);
        // The preview must keep the size that the pixel test needs.
        EXPECT_GE(image.right, 160);
        EXPECT_GE(image.bottom, 160);
        script::Then([&](HWND dialog) {
            ExpectTidyDialog(dialog, "View Settings");
            // The list lies inside the tab control, so that control is checked as a parent in its
            // own right.
            ExpectTidyDialog(GetDlgItem(dialog, IDC_SUMMARY_TABS), "the summary list in its tabs");
            script::PressKey(VK_ESCAPE);
        });
        ASSERT_TRUE(script::Click(Item(page, IDC_VIEW_SETTINGS)));
    });
}

TEST_F(PageSetupTest, RestoreDefaultsAndUnknownPaperCodes) {
    DRIVER_DEVMODE in = Current(), out{};
    // This test passes its own records and leaves through OK, WithPage's default button, because
    // it also checks what the application gets back.
    const LONG answer = WithPage(in, out, [&](HWND sheet, HWND page) {
        PPAGE_SETTINGS ps = Settings(page);
        // Paper, output, copies, orientation and scaling are all moved away from their defaults,
        // so each value checked after the click shows a real reset.
        ASSERT_TRUE(script::Choose(Item(page, IDC_PAGE_SIZE), u"Legal"));
        ASSERT_TRUE(script::Choose(Item(page, IDC_OUTPUT_SIZE), u"A4"));
        SetDlgItemTextW(page, IDC_COPIES, u"3");
        ASSERT_TRUE(script::Click(Item(page, IDC_LANDSCAPE)));
        ASSERT_TRUE(script::Click(Item(page, IDC_MANUAL_SCALING)));
        ASSERT_TRUE(script::Click(Item(page, IDC_RESTORE_DEFAULTS)));
        EXPECT_EQ(ps->dmPublic.dmPaperSize, DMPAPER_LETTER);  // the machine measures in inches
        EXPECT_EQ(std::u16string(ps->dmPublic.dmFormName), u"Letter");
        EXPECT_EQ(ps->dmPublic.dmCopies, 1);
        EXPECT_EQ(ps->dmPublic.dmOrientation, DMORIENT_PORTRAIT);
        EXPECT_EQ(ps->layout.dwFitToOutputSize, 0u);
        EXPECT_EQ(ps->layout.dwManualScaling, 0u);
        EXPECT_EQ(ps->layout.wManualScale, 100);
        EXPECT_EQ(ps->layout.dwOutputSize, 0u);
        // The settings were checked above; from here on the controls themselves must show the same
        // defaults.
        EXPECT_EQ(script::Text(Item(page, IDC_PAGE_SIZE)), u"Letter");
        EXPECT_EQ(script::Text(Item(page, IDC_OUTPUT_SIZE)), u"Match Page Size");
        EXPECT_EQ(script::Text(Item(page, IDC_COPIES)), u"1");
        EXPECT_TRUE(script::Checked(Item(page, IDC_PORTRAIT)));
        EXPECT_FALSE(script::Checked(Item(page, IDC_MANUAL_SCALING)));
        // The refresh of the page must not take the focus away from the button that was pressed.
        EXPECT_EQ(GetFocus(), Item(page, IDC_RESTORE_DEFAULTS));

        // A paper the table does not know becomes the locale's paper when
        // the page is shown again.
        ps->dmPublic.dmPaperSize = 999;
        Reactivate(sheet);
        EXPECT_EQ(ps->dmPublic.dmPaperSize, DMPAPER_LETTER);
        EXPECT_EQ(script::Text(Item(page, IDC_PAGE_SIZE)), u"Letter");
        // A last edit after the reset, so that the record handed back can be told from plain
        // defaults.
        SetDlgItemTextW(page, IDC_COPIES, u"4");
    });
    EXPECT_EQ(answer, IDOK);
    // The repaired paper code, and not the 999 written above, has to reach the application.
    EXPECT_EQ(out.dmPublic.dmPaperSize, DMPAPER_LETTER);
    EXPECT_EQ(out.dmPublic.dmCopies, 4);
    EXPECT_EQ(out.dmPublic.dmOrientation, DMORIENT_PORTRAIT);
}

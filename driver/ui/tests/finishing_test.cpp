// The Finishing page, Preferences and More Options in the document sheet
// an application opens through the spooler, used by the scripted user:
// Collate and its picture, the dialogs' values kept or put back, help,
// read-only, and the EMF box of a printer connection.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <tuple>
#include <string>
#include <vector>

#include "../src/page_setup.h"
#include "../src/quality.h"
#include "plat/scripted_user.h"
#include "sheet_machine.h"
#include "testsupport/test_machine.h"

namespace script = plat::user::script;

namespace {

// Zero-based places of the tabs in the sheet, as ActivatePage takes them; they have to follow the
// order of the sheet's pages.
constexpr int kFinishingPage = 1;
constexpr int kQualityPage = 2;

// The page keeps the address of its settings in its dialog data. This is the live structure: a
// test that writes to it changes what the page works with, and the pointer must not be used once
// the page is gone.
PPAGE_SETTINGS Settings(HWND page) { return reinterpret_cast<PPAGE_SETTINGS>(GetWindowLongPtrW(page, DWLP_USER)); }
HWND Item(HWND page, int id) { return GetDlgItem(page, id); }

class FinishingPageTest : public SheetMachineTest {
protected:
    static void SetUpTestSuite() { CreateMachine("korv-ui-finishing"); }

    // Passes everything on to OpenSheet, with Finishing and OK as defaults. The callback gets both
    // windows, the sheet and the chosen page, and has to do its checks there, while they are open.
    LONG WithPage(DRIVER_DEVMODE& in, DRIVER_DEVMODE& out, const std::function<void(HWND sheet, HWND page)>& use,
                  int button = PSBTN_OK, DWORD extraMode = 0, int pageIndex = kFinishingPage) {
        return OpenSheet(in, out, pageIndex, use, button, extraMode);
    }
    // Short form for tests that look at the live settings alone: the sheet is cancelled, and the
    // record it fills in is dropped.
    LONG WithPage(const std::function<void(HWND sheet, HWND page)>& use, int pageIndex = kFinishingPage) {
        DRIVER_DEVMODE in = Current(), out{};
        return WithPage(in, out, use, PSBTN_CANCEL, 0, pageIndex);
    }
};

// Goes to the first page and back, so that Finishing is activated afresh. A test needs this after
// writing to the settings directly, because no control has told the page about the change.
void Reactivate(HWND sheet) {
    ASSERT_TRUE(script::ActivatePage(sheet, 0));
    ASSERT_TRUE(script::ActivatePage(sheet, kFinishingPage));
}

// RDW_UPDATENOW paints before the call returns, and RDW_ALLCHILDREN takes in the picture controls.
// Pixels read without this could still show the state before the last click.
void Repaint(HWND window) { RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN); }

TEST_F(FinishingPageTest, CollateStoresAndItsPictureFollows) {
    DRIVER_DEVMODE in = Current(), out{};
    in.dmPublic.dmCollate = DMCOLLATE_TRUE;
    const LONG answer = WithPage(in, out, [&](HWND sheet, HWND page) {
        PPAGE_SETTINGS ps = Settings(page);
        HWND picture = Item(page, IDC_COLLATE_PICTURE);
        auto at = [&](LONG x, LONG y) { return script::PixelAt(picture, POINT{x, y}); };
        const COLORREF white = RGB(255, 255, 255), shadow = GetSysColor(COLOR_BTNSHADOW),
                       face = GetSysColor(COLOR_BTNFACE);
        // Four of the five points have the same colour in both states and pin down the drawing's
        // place. The one at (10, 28) tells the states apart: white when collated, shadow when not.
        struct Pixel {
            const char* name;
            LONG x, y;
            COLORREF collated, uncollated;
        } pixels[] = {
            {"inside the front page", 1, 14, white, white},
            {"the front page's outline", 0, 12, RGB(40, 40, 40), RGB(40, 40, 40)},
            {"right of a narrow page: its shadow", 10, 28, white, shadow},
            {"below the front page: its shadow", 5, 32, shadow, shadow},
            {"the corner: the page's own background", 41, 0, face, face},
        };
        EXPECT_TRUE(script::Checked(Item(page, IDC_COLLATE)));
        Repaint(page);
        SaveSheetPicture(sheet, "finishing-collated.png");
        for (const Pixel& p : pixels) EXPECT_EQ(at(p.x, p.y), p.collated) << p.name;
        // The click must change the live settings at once, without waiting for OK; the same holds
        // for the clicks further down.
        ASSERT_TRUE(script::Click(Item(page, IDC_COLLATE)));
        EXPECT_EQ(ps->dmPublic.dmCollate, DMCOLLATE_FALSE);
        Repaint(page);
        SaveSheetPicture(sheet, "finishing-not-collated.png");
        for (const Pixel& p : pixels) EXPECT_EQ(at(p.x, p.y), p.uncollated) << p.name;
        // The settings icon follows the box.
        auto icon = [&] {
            std::vector<COLORREF> p;
            // A square of 32 by 32 points, row by row, with x running from 3 to 34.
            for (LONG y = 0; y < 32; ++y)
                for (LONG x = 3; x < 35; ++x) p.push_back(script::PixelAt(Item(page, IDC_SETTINGS_ICON), POINT{x, y}));
            return p;
        };
        // Taken while the box is clear; the next click ticks it, and the icon must then differ.
        // The check asks for a difference alone, so the icon's drawing may change without touching
        // this test.
        const std::vector<COLORREF> uncollatedIcon = icon();
        ASSERT_TRUE(script::Click(Item(page, IDC_COLLATE)));
        EXPECT_EQ(ps->dmPublic.dmCollate, DMCOLLATE_TRUE);
        Repaint(page);
        EXPECT_NE(icon(), uncollatedIcon);
        // Restore Defaults clears it and leaves the Preferences alone.
        ps->spooling.dwNoPaperCheck = 1;
        ASSERT_TRUE(script::Click(Item(page, IDC_FINISHING_DEFAULTS)));
        EXPECT_EQ(ps->dmPublic.dmCollate, DMCOLLATE_FALSE);
        EXPECT_FALSE(script::Checked(Item(page, IDC_COLLATE)));
        // The 1 written just before the click survives: this button restores the page's own
        // settings and must not reach into those of the Preferences dialog.
        EXPECT_EQ(ps->spooling.dwNoPaperCheck, 1u);
        // Ticks the box again, so that the collate value in the returned record can come from this
        // last click and not from the cleared default.
        ASSERT_TRUE(script::Click(Item(page, IDC_COLLATE)));
    });
    EXPECT_EQ(answer, IDOK);
    EXPECT_EQ(out.dmPublic.dmCollate, DMCOLLATE_TRUE);
    // The test wrote this value straight into the live settings; confirming the sheet carries it
    // into the private part of the result.
    EXPECT_EQ(out.dmPrivate.dwNoPaperCheck, 1u);
}

TEST_F(FinishingPageTest, NoCollateFlagHidesTheBoxAndItsPicture) {
    WithPage([&](HWND sheet, HWND page) {
        EXPECT_TRUE(script::Visible(Item(page, IDC_COLLATE)));
        Settings(page)->dwAppFlags |= APPFLAG_NO_COLLATE;
        Reactivate(sheet);
        EXPECT_FALSE(script::Visible(Item(page, IDC_COLLATE)));
        EXPECT_FALSE(script::Visible(Item(page, IDC_COLLATE_PICTURE)));
        // A second round shows that the box stays hidden and is not switched over each time the
        // page comes up.
        Reactivate(sheet);
        EXPECT_FALSE(script::Visible(Item(page, IDC_COLLATE)));
    });
}

TEST_F(FinishingPageTest, PreferencesKeepsOrPutsBackItsValues) {
    struct Case {
        const char* name;
        std::function<void(HWND dialog)> act;
        // Expected once the dialog has closed. The EMF value is stored inverted: a ticked box
        // means dwEmfSpoolingOff is 0. Both boxes start clear, which is 0 and 1, so two ticks and
        // OK give 1 and 0, while Cancel leaves 0 and 1.
        DWORD noPaperCheck, emfOff;
    } cases[] = {
        {"both ticked, Cancel",
         [](HWND d) {
             script::Click(GetDlgItem(d, IDC_NO_PAPER_CHECK));
             script::Click(GetDlgItem(d, IDC_EMF_SPOOLING));
             script::Click(GetDlgItem(d, IDC_PREFERENCES_CANCEL));
         },
         0, 1},
        {"both ticked, Escape",
         [](HWND d) {
             script::Click(GetDlgItem(d, IDC_NO_PAPER_CHECK));
             script::Click(GetDlgItem(d, IDC_EMF_SPOOLING));
             // Escape has to discard both ticks exactly as the Cancel button does.
             script::PressKey(VK_ESCAPE);
         },
         0, 1},
        {"both ticked, OK",
         [](HWND d) {
             script::Click(GetDlgItem(d, IDC_NO_PAPER_CHECK));
             script::Click(GetDlgItem(d, IDC_EMF_SPOOLING));
             EXPECT_TRUE(script::Checked(GetDlgItem(d, IDC_EMF_SPOOLING)));
             SaveSheetPicture(d, "preferences.png");
             script::Click(GetDlgItem(d, IDC_PREFERENCES_OK));
         },
         1, 0},
        {"Restore Defaults, OK",
         [](HWND d) {
             // Both boxes are ticked first, so that the defaults button has something to undo. Its
             // result equals the starting values, which is why the boxes themselves are checked
             // before OK.
             script::Click(GetDlgItem(d, IDC_NO_PAPER_CHECK));
             script::Click(GetDlgItem(d, IDC_EMF_SPOOLING));
             script::Click(GetDlgItem(d, IDC_PREFERENCES_DEFAULTS));
             EXPECT_FALSE(script::Checked(GetDlgItem(d, IDC_NO_PAPER_CHECK)));
             EXPECT_FALSE(script::Checked(GetDlgItem(d, IDC_EMF_SPOOLING)));
             script::Click(GetDlgItem(d, IDC_PREFERENCES_OK));
         },
         0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WithPage([&](HWND, HWND page) {
            PPAGE_SETTINGS ps = Settings(page);
            // On a connection to a product printer the EMF box is disabled and its value forced,
            // so the expected values in this table hold for a local printer.
            EXPECT_FALSE(ps->spooling.bNetworkConnection);
            ps->spooling.dwNoPaperCheck = 0;
            ps->spooling.dwEmfSpoolingOff = 1;
            // Queues the step before the click that needs it. The click opens a modal dialog and
            // comes back when that is closed, so the step has to work the dialog and also close
            // it. What it captures by reference lives until then.
            script::Then([&](HWND dialog) {
                EXPECT_EQ(script::Text(dialog), u"Preferences");
                EXPECT_FALSE(script::Checked(GetDlgItem(dialog, IDC_NO_PAPER_CHECK)));
                EXPECT_FALSE(script::Checked(GetDlgItem(dialog, IDC_EMF_SPOOLING)));
                c.act(dialog);
            });
            ASSERT_TRUE(script::Click(Item(page, IDC_PREFERENCES)));
            EXPECT_EQ(ps->spooling.dwNoPaperCheck, c.noPaperCheck);
            EXPECT_EQ(ps->spooling.dwEmfSpoolingOff, c.emfOff);
        });
    }
}

TEST_F(FinishingPageTest, MoreOptionsDensityStepsAndCancel) {
    struct Case {
        const char* name;
        std::function<void(HWND dialog)> act;
        // The density is stored as a number, while the slider works in positions: position 0
        // stands for 0, 2 for 31, 3 for 47 and 4 for 63.
        SHORT density;
        DWORD saver;
        // Stored as 2 for a ticked box and 1 for a clear one, unlike the toner saver with its 1
        // and 0. One click therefore turns the starting 2 into 1.
        SHORT refinement;
    } cases[] = {
        {"Dark [+1] with Toner Saver, OK",
         [](HWND d) {
             script::DragTrackbar(GetDlgItem(d, IDC_DENSITY_SLIDER), 3);
             script::Click(GetDlgItem(d, IDC_TONER_SAVER));
             script::Click(GetDlgItem(d, IDC_IMAGE_REFINEMENT));
             script::Click(GetDlgItem(d, IDC_MORE_OPTIONS_OK));
         },
         47, 1, 1},
        {"Light [-2], OK",
         [](HWND d) {
             script::DragTrackbar(GetDlgItem(d, IDC_DENSITY_SLIDER), 0);
             script::Click(GetDlgItem(d, IDC_MORE_OPTIONS_OK));
         },
         0, 0, 2},
        {"Restore Defaults then Cancel keeps the old values",
         [](HWND d) {
             // The defaults show up in the controls first, with the slider at 2. Cancel then has
             // to leave the stored 63 alone.
             script::Click(GetDlgItem(d, IDC_MORE_OPTIONS_DEFAULTS));
             EXPECT_EQ(SendDlgItemMessageW(d, IDC_DENSITY_SLIDER, TBM_GETPOS, 0, 0), 2);
             EXPECT_TRUE(script::Checked(GetDlgItem(d, IDC_IMAGE_REFINEMENT)));
             script::Click(GetDlgItem(d, IDC_MORE_OPTIONS_CANCEL));
         },
         63, 0, 2},
        {"Restore Defaults then OK",
         [](HWND d) {
             script::Click(GetDlgItem(d, IDC_MORE_OPTIONS_DEFAULTS));
             script::Click(GetDlgItem(d, IDC_MORE_OPTIONS_OK));
         },
         31, 0, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WithPage(
            [&](HWND, HWND page) {
                PPAGE_SETTINGS ps = Settings(page);
                // Starts away from the default density of 31, so that restoring the defaults, or
                // failing to cancel them, can be seen in the result.
                ps->quality.wTonerDensity = 63;
                ps->quality.dwTonerSaver = 0;
                ps->quality.wImageRefinement = 2;
                script::Then([&](HWND dialog) {
                    EXPECT_EQ(SendDlgItemMessageW(dialog, IDC_DENSITY_SLIDER, TBM_GETPOS, 0, 0), 4);
                    c.act(dialog);
                });
                ASSERT_TRUE(script::Click(Item(page, IDC_MORE_OPTIONS)));
                EXPECT_EQ(ps->quality.wTonerDensity, c.density);
                EXPECT_EQ(ps->quality.dwTonerSaver, c.saver);
                EXPECT_EQ(ps->quality.wImageRefinement, c.refinement);
            },
            kQualityPage);
    }
    // A stored density of no step shows the middle.
    WithPage(
        [&](HWND, HWND page) {
            // 20 belongs to no slider position. The slider shows 2, the place of 31, but leaving
            // with Escape must keep the 20 and not store what the slider shows.
            Settings(page)->quality.wTonerDensity = 20;
            script::Then([&](HWND dialog) {
                EXPECT_EQ(SendDlgItemMessageW(dialog, IDC_DENSITY_SLIDER, TBM_GETPOS, 0, 0), 2);
                script::PressKey(VK_ESCAPE);
            });
            ASSERT_TRUE(script::Click(Item(page, IDC_MORE_OPTIONS)));
            EXPECT_EQ(Settings(page)->quality.wTonerDensity, 20);
        },
        kQualityPage);
}

TEST_F(FinishingPageTest, ReadOnlyPageAndPreferences) {
    DRIVER_DEVMODE in = Current(), out{};
    WithPage(
        in, out,
        [&](HWND sheet, HWND page) {
            // The DM_NOPERMISSION mode at the end of the call makes the sheet read-only. Controls
            // that change settings are then disabled, while Preferences and View Settings stay
            // enabled, so the values can still be looked at.
            for (int id : {IDC_COLLATE, IDC_PROFILE, IDC_PROFILE_ADD, IDC_PROFILE_EDIT, IDC_FINISHING_DEFAULTS,
                           IDC_PROFILE_LABEL}) {
                EXPECT_FALSE(script::Enabled(Item(page, id))) << id;
            }
            EXPECT_TRUE(script::Enabled(Item(page, IDC_PREFERENCES)));
            EXPECT_TRUE(script::Enabled(Item(page, IDC_VIEW_SETTINGS)));
            SaveSheetPicture(sheet, "finishing-read-only.png");
            PPAGE_SETTINGS ps = Settings(page);
            const DWORD before = ps->spooling.dwNoPaperCheck;
            script::Then([&](HWND dialog) {
                // OK, Restore Defaults and Help are disabled along with the two boxes. Cancel
                // stays enabled, because the dialog still needs a button that closes it.
                for (int id : {IDC_NO_PAPER_CHECK, IDC_EMF_SPOOLING, IDC_PREFERENCES_OK, IDC_PREFERENCES_DEFAULTS,
                               IDC_PREFERENCES_HELP}) {
                    EXPECT_FALSE(script::Enabled(GetDlgItem(dialog, id))) << id;
                }
                EXPECT_TRUE(script::Enabled(GetDlgItem(dialog, IDC_PREFERENCES_CANCEL)));
                script::Click(GetDlgItem(dialog, IDC_PREFERENCES_CANCEL));
            });
            ASSERT_TRUE(script::Click(Item(page, IDC_PREFERENCES)));
            EXPECT_EQ(ps->spooling.dwNoPaperCheck, before);
        },
        PSBTN_CANCEL, DM_NOPERMISSION);
}

TEST_F(FinishingPageTest, ContextHelp) {
    struct Case {
        // The control asked about, then the pair expected at the help system: an id and its topic.
        // The id need not be unique to a control: the layout image and the settings icon share the
        // pair 1006, 1006.
        int control;
        DWORD id, help;
    } pageCases[] = {
        {IDC_PROFILE, 1002, 1001},        {IDC_PROFILE_ADD, 1003, 1002},  {IDC_PROFILE_EDIT, 1004, 1003},
        {IDC_LAYOUT_IMAGE, 1006, 1006},   {IDC_SETTINGS_ICON, 1006, 1006}, {IDC_PAPER_LINE, 1009, 1006},
        {IDC_VIEW_SETTINGS, 1010, 1007},  {IDC_COLLATE, 1351, 1701},      {IDC_COLLATE_PICTURE, 1350, 1701},
        {IDC_PREFERENCES, 1353, 1702},    {IDC_FINISHING_DEFAULTS, 1354, 1703},
    };
    WithPage([&](HWND, HWND page) {
        PPAGE_SETTINGS ps = Settings(page);
        ASSERT_NE(ps->pszHelpFile, nullptr);
        const std::u16string file(ps->pszHelpFile);
        for (const Case& c : pageCases) {
            SCOPED_TRACE(c.control);
            // The handle in wParam names the control, so the message can go to the page without
            // any mouse position.
            SendMessageW(page, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(Item(page, c.control)), 0);
            // Fatal, because back() on an empty list would be undefined behaviour.
            ASSERT_FALSE(script::HelpCalls().empty());
            EXPECT_EQ(script::HelpCalls().back().command, UINT(HELP_CONTEXTMENU));
            EXPECT_EQ(script::HelpCalls().back().file, file);
            EXPECT_EQ(script::HelpCalls().back().contextPairs, (std::vector<DWORD>{c.id, c.help}));
        }
        // WM_HELP leads to topics of its own: 1004 for the layout image and 1005 for the icon,
        // where the context menu gives 1006 for both. Collate has 1701 either way.
        for (auto [control, help] : {std::pair{IDC_LAYOUT_IMAGE, 1004}, {IDC_SETTINGS_ICON, 1005}, {IDC_COLLATE, 1701}}) {
            // The context id is left at 0, so the page has to find the topic from the control's id
            // or handle.
            HELPINFO hi{sizeof(HELPINFO), HELPINFO_WINDOW, control, Item(page, control), 0, {0, 0}};
            SendMessageW(page, WM_HELP, 0, reinterpret_cast<LPARAM>(&hi));
            EXPECT_EQ(script::HelpCalls().back().command, UINT(HELP_CONTEXTPOPUP));
            EXPECT_EQ(script::HelpCalls().back().data, ULONG_PTR(help)) << control;
        }

        // Preferences: the pairs and its Help button.
        const Case preferences[] = {{1400, 1400, 1801}, {1401, 1401, 1802}, {1403, 1403, 1803},
                                    {1404, 1404, 1804}, {1405, 1405, 1806}, {1406, 1406, 1805}};
        script::Then([&](HWND dialog) {
            for (const Case& c : preferences) {
                SendMessageW(dialog, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(GetDlgItem(dialog, c.control)), 0);
                EXPECT_EQ(script::HelpCalls().back().contextPairs, (std::vector<DWORD>{c.id, c.help})) << c.control;
            }
            // The Help button asks for a single topic through HELP_CONTEXT, not for a pair, and
            // must name the same help file as the page.
            script::Click(GetDlgItem(dialog, IDC_PREFERENCES_HELP));
            EXPECT_EQ(script::HelpCalls().back().command, UINT(HELP_CONTEXT));
            EXPECT_EQ(script::HelpCalls().back().data, ULONG_PTR(1899));
            EXPECT_EQ(script::HelpCalls().back().file, file);
            script::PressKey(VK_ESCAPE);
        });
        ASSERT_TRUE(script::Click(Item(page, IDC_PREFERENCES)));
    });
    // More Options, opened from the Quality page.
    WithPage(
        [&](HWND, HWND page) {
            // Four controls share topic 2001. The last two rows run crosswise: 1562 belongs to
            // 2007 and 1563 to 2006.
            const Case moreOptions[] = {{1550, 1550, 2001}, {1553, 1553, 2001}, {1555, 1555, 2001},
                                        {1551, 1551, 2001}, {1556, 1556, 2002}, {1558, 1558, 2003},
                                        {1560, 1560, 2004}, {1561, 1561, 2005}, {1562, 1562, 2007},
                                        {1563, 1563, 2006}};
            script::Then([&](HWND dialog) {
                for (const Case& c : moreOptions) {
                    SendMessageW(dialog, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(GetDlgItem(dialog, c.control)), 0);
                    EXPECT_EQ(script::HelpCalls().back().contextPairs, (std::vector<DWORD>{c.id, c.help}))
                        << c.control;
                }
                RECT r;
                GetWindowRect(GetDlgItem(dialog, IDC_TONER_SAVER), &r);
                // A point just inside the box's corner, converted from screen to dialog
                // coordinates, which is what WM_RBUTTONUP carries. The message goes to the dialog
                // and not to the box, so the dialog itself must find the control under the point
                // and answer with the pair 1556, 2002.
                POINT pt{r.left + 2, r.top + 2};
                ScreenToClient(dialog, &pt);
                SendMessageW(dialog, WM_RBUTTONUP, 0, MAKELPARAM(pt.x, pt.y));
                EXPECT_EQ(script::HelpCalls().back().contextPairs, (std::vector<DWORD>{1556, 2002}));
                script::Click(GetDlgItem(dialog, IDC_MORE_OPTIONS_HELP));
                EXPECT_EQ(script::HelpCalls().back().command, UINT(HELP_CONTEXT));
                EXPECT_EQ(script::HelpCalls().back().data, ULONG_PTR(2099));
                script::PressKey(VK_ESCAPE);
            });
            ASSERT_TRUE(script::Click(Item(page, IDC_MORE_OPTIONS)));
        },
        kQualityPage);
}

TEST_F(FinishingPageTest, ControlsNeitherOverlapNorLeaveTheirDialogs) {
    WithPage([&](HWND, HWND page) {
        ExpectTidyDialog(page, "Finishing");
        RECT picture;
        GetClientRect(Item(page, IDC_COLLATE_PICTURE), &picture);
        // 42 is just wide enough for the point (41, 0) that the collate test reads; the height of
        // 35 covers its lowest point at y = 32.
        EXPECT_GE(picture.right, 42);
        EXPECT_GE(picture.bottom, 35);
        script::Then([&](HWND dialog) {
            ExpectTidyDialog(dialog, "Preferences");
            script::PressKey(VK_ESCAPE);
        });
        ASSERT_TRUE(script::Click(Item(page, IDC_PREFERENCES)));
    });
}

// ---- Printer connections -----------------------------------------------------------

// Two computers of one network: PRINTSRV shares a printer of this product
// ("laser") and one of another maker's driver ("other"); DESK, this
// process's machine, has both drivers, a local printer of its own and a
// connection to each share.
class ConnectionTest : public ::testing::Test {
protected:
    // The order matters: first the network folder, then the server with its drivers and shared
    // printers, then the client, whose connections need those shares to exist.
    static void SetUpTestSuite() {
        // A writable array, because mkdtemp replaces the six X in place.
        char folder[] = "/tmp/korv-ui-net-XXXXXX";
        ASSERT_NE(::mkdtemp(folder), nullptr);
        network_ = new std::string(folder);
        server_ = new korv::testsupport::TestMachine;
        client_ = new korv::testsupport::TestMachine;
        plat::machine::Options options;
        // Both machines are created from this one object, so they share the network folder;
        // between the two calls just the computer name changes.
        options.network = *network_;
        options.computerName = u"PRINTSRV";
        ASSERT_TRUE(server_->Create("korv-ui-printsrv", options)) << server_->Error();
        InstallDrivers(*server_);
        for (auto [name, share, driver] : {std::tuple{u"Office Laser", u"laser", u"Velto QMT-A20"},
                                           std::tuple{u"Other Laser", u"other", u"Other Laser 5"}}) {
            ASSERT_TRUE(server_->AddPrinter({name, driver, u"LPT1:"})) << server_->Error();
            HANDLE h = server_->OpenPrinter(name);
            ASSERT_NE(h, nullptr);
            DWORD needed = 0;
            // This call passes no buffer and is made for the size it leaves in needed; its failure
            // is expected and not checked.
            GetPrinterW(h, 2, nullptr, 0, &needed);
            std::vector<BYTE> info(needed);
            ASSERT_TRUE(GetPrinterW(h, 2, info.data(), needed, &needed));
            auto* p2 = reinterpret_cast<PRINTER_INFO_2W*>(info.data());
            // Changes the share name and the shared bit in the record read above and writes the
            // whole record back, so the printer's other settings go back as they were read.
            p2->pShareName = const_cast<LPWSTR>(share);
            p2->Attributes |= PRINTER_ATTRIBUTE_SHARED;
            ASSERT_TRUE(SetPrinterW(h, 2, info.data(), 0)) << GetLastError();
            ClosePrinter(h);
        }
        options.computerName = u"DESK";
        ASSERT_TRUE(client_->Create("korv-ui-desk", options)) << client_->Error();
        InstallDrivers(*client_);
        ASSERT_TRUE(client_->AddPrinter({u"Desk Laser", u"Velto QMT-A20", u"LPT1:"})) << client_->Error();
        // The connection is made by share name, laser, although the printer itself is called
        // Office Laser. The test below opens it by both names.
        ASSERT_TRUE(AddPrinterConnectionW(const_cast<LPWSTR>(u"\\\\PRINTSRV\\laser"))) << GetLastError();
        ASSERT_TRUE(AddPrinterConnectionW(const_cast<LPWSTR>(u"\\\\PRINTSRV\\other"))) << GetLastError();
        unsetenv("KORV_DLL_PATH");
    }
    // The client goes before the server it is connected to, and the folder after both. If set-up
    // stopped early, some pointers are still null: delete accepts that, but *network_ would not,
    // hence the test before remove_all.
    static void TearDownTestSuite() {
        delete client_;
        delete server_;
        if (network_) std::filesystem::remove_all(*network_);
        delete network_;
        client_ = server_ = nullptr;
        network_ = nullptr;
    }
    static void InstallDrivers(korv::testsupport::TestMachine& machine) {
        for (const char16_t* name : {u"Velto QMT-A20", u"Other Laser 5"}) {
            korv::testsupport::DriverSpec driver;
            driver.name = name;
            // Both drivers get the same library under the same file name, so the two differ in the
            // driver name alone.
            driver.files.emplace_back(KORV_UI_LIBRARY_PATH, "ZUD1UIK.DLL");
            ASSERT_TRUE(machine.InstallDriver(driver)) << machine.Error();
        }
    }
    void SetUp() override { script::Reset(); }
    void TearDown() override { script::Reset(); }

    // The document sheet of `printer` at Finishing; `use` works the page.
    void WithFinishing(const std::u16string& printer, const std::function<void(HWND page)>& use) {
        HANDLE h = nullptr;
        PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ACCESS_USE};
        ASSERT_TRUE(OpenPrinterW(const_cast<LPWSTR>(printer.c_str()), &h, &defaults)) << GetLastError();
        DRIVER_DEVMODE in{}, out{};
        // Fetches the printer's own record first; the sheet opened below takes it as its input.
        ASSERT_EQ(DocumentPropertiesW(nullptr, h, const_cast<LPWSTR>(printer.c_str()), &in.dmPublic, nullptr,
                                      DM_OUT_BUFFER),
                  IDOK);
        // Set inside the step and checked after the call, so that a sheet which does not open
        // fails the test instead of skipping the checks unnoticed.
        bool ran = false;
        script::Then([&](HWND sheet) {
            EXPECT_TRUE(script::ActivatePage(sheet, kFinishingPage));
            use(script::CurrentPage(sheet));
            ran = true;
            // The step has to close the modal sheet, or the DocumentPropertiesW call below would
            // not return.
            script::PressSheetButton(sheet, PSBTN_CANCEL);
        });
        DocumentPropertiesW(nullptr, h, const_cast<LPWSTR>(printer.c_str()), &out.dmPublic, &in.dmPublic,
                            DM_IN_BUFFER | DM_IN_PROMPT | DM_OUT_BUFFER);
        EXPECT_TRUE(ran);
        ClosePrinter(h);
    }

    // Static, as the suite's set-up and tear-down are, and null until set-up fills them.
    static inline std::string* network_ = nullptr;
    static inline korv::testsupport::TestMachine* server_ = nullptr;
    static inline korv::testsupport::TestMachine* client_ = nullptr;
};

TEST_F(ConnectionTest, OnlyAConnectionOfAProductDriverTurnsEmfSpoolingOff) {
    struct Case {
        const char* name;
        std::u16string printer;
        // found is the answer of FindModelConnection, network that of IsNetworkModelConnection.
        // The local printer gives TRUE and FALSE, a connection to a product driver TRUE twice, and
        // one to another driver FALSE twice, although that is a connection too.
        BOOL found, network;
        std::u16string foundName, foundDriver;
        const char* picture;
    } cases[] = {
        {"local printer", u"Desk Laser", TRUE, FALSE, u"Desk Laser", u"Velto QMT-A20", "preferences-local.png"},
        {"connection of a product driver", u"\\\\PRINTSRV\\Office Laser", TRUE, TRUE, u"\\\\PRINTSRV\\Office Laser",
         u"Velto QMT-A20", "preferences-network.png"},
        {"connection by its share name", u"\\\\PRINTSRV\\laser", TRUE, TRUE, u"\\\\PRINTSRV\\Office Laser",
         u"Velto QMT-A20", nullptr},
        {"connection of another driver", u"\\\\PRINTSRV\\Other Laser", FALSE, FALSE, u"", u"", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HANDLE h = nullptr;
        PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ACCESS_USE};
        ASSERT_TRUE(OpenPrinterW(const_cast<LPWSTR>(c.printer.c_str()), &h, &defaults)) << GetLastError();
        // The leading x keeps an array that was left untouched from looking like an empty answer.
        WCHAR name[MAX_PATH] = {u'x'}, port[MAX_PATH] = {u'x'}, driver[MAX_PATH] = {u'x'};
        EXPECT_EQ(FindModelConnection(h, name, port, driver), c.found);
        if (c.found) {
            // Opened as laser, the printer must still be reported as Office Laser on its server,
            // so both ways of addressing it give one name.
            EXPECT_EQ(std::u16string(name), c.foundName);
            EXPECT_EQ(std::u16string(driver), c.foundDriver);
        }
        EXPECT_EQ(IsNetworkModelConnection(h), c.network);
        ClosePrinter(h);

        WithFinishing(c.printer, [&](HWND page) {
            PPAGE_SETTINGS ps = Settings(page);
            EXPECT_EQ(ps->spooling.bNetworkConnection, DWORD(c.network));
            if (c.network) {
                // For a connection the value is already forced to 1 when the page opens, before
                // any dialog is shown.
                EXPECT_EQ(ps->spooling.dwEmfSpoolingOff, 1u);
            }
            ps->spooling.dwEmfSpoolingOff = 0;  // as a record from elsewhere might say
            script::Then([&](HWND dialog) {
                HWND emf = GetDlgItem(dialog, IDC_EMF_SPOOLING);
                // The box shows the inverse of the stored value. The local printer's 0 appears as
                // an enabled, ticked box; for a connection, opening the dialog must already have
                // put the 0 back to 1, with the box clear and disabled.
                EXPECT_EQ(script::Enabled(emf), !c.network);
                EXPECT_EQ(script::Checked(emf), !c.network);
                EXPECT_EQ(ps->spooling.dwEmfSpoolingOff, c.network ? 1u : 0u);
                if (c.picture) SaveSheetPicture(dialog, c.picture);
                // Restore Defaults: EMF off for both, the box still off limits for the connection.
                script::Click(GetDlgItem(dialog, IDC_PREFERENCES_DEFAULTS));
                EXPECT_EQ(script::Enabled(emf), !c.network);
                EXPECT_FALSE(script::Checked(emf));
                EXPECT_EQ(ps->spooling.dwEmfSpoolingOff, 1u);
                // The local printer's box is ticked again, so that OK stores 0 there and the last
                // check can tell the two kinds apart. The connection's box is disabled, and its
                // value has to remain 1 through OK.
                if (!c.network) {
                    EXPECT_TRUE(script::Click(emf));
                }
                script::Click(GetDlgItem(dialog, IDC_PREFERENCES_OK));
            });
            ASSERT_TRUE(script::Click(Item(page, IDC_PREFERENCES)));
            EXPECT_EQ(ps->spooling.dwEmfSpoolingOff, c.network ? 1u : 0u);
        });
    }
}

}  // namespace

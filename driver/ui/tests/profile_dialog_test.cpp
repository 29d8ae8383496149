// Profiles as a user meets them in the document sheet an application
// opens through the spooler: the Profile box on Page Setup, Add Profile
// (collapsed and expanded), Edit Profile with its files, the limit of 50,
// the question while a job waits and the lock held by another sheet.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "../src/page_setup.h"
#include "../src/profile.h"
#include "../src/profile_ids.h"
#include "plat/machine.h"
#include "plat/scripted_user.h"
#include "plat/user.h"
#include "profile_fixture.h"
#include "sheet_machine.h"
#include "win/commctrl.h"

namespace script = plat::user::script;

namespace {

const char16_t kPrinter[] = u"Office Laser";

// Returned by value, so KeyPath().c_str() stays valid until the end of the full expression it is
// used in, which covers the call it is passed to.
std::u16string KeyPath() { return ProfileKeyPath(); }

// Gives the page's live settings, not a copy: what a test reads through the pointer follows each
// change made on the sheet.
PPAGE_SETTINGS Settings(HWND page) { return reinterpret_cast<PPAGE_SETTINGS>(GetWindowLongPtrW(page, DWLP_USER)); }

// A missing file gives an empty vector, just as an empty file does, so callers compare the
// contents or the size.
std::vector<BYTE> FileBytes(const char16_t* path) {
    std::vector<BYTE> bytes;
    FILE* f = _wfopen(path, u"rb");
    if (!f) return bytes;
    BYTE buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
    std::fclose(f);
    return bytes;
}

// Mode "wb" truncates, so a shorter file written after a longer one to the same path keeps no old
// tail. The ASSERT ends only this helper, not the test.
void WriteBytes(const char16_t* path, const void* data, size_t size) {
    FILE* f = _wfopen(path, u"wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(data, 1, size, f);
    std::fclose(f);
}

class ProfileDialogTest : public ProfileSheetTest {
protected:
    // Runs once for the whole suite: the tests share one machine, so a test that changes the
    // printer's state has to put it back.
    static void SetUpTestSuite() { CreateMachine("korv-ui-profile"); }
    // The stored list as a new sheet would load it.
    std::vector<std::u16string> StoredNames() {
        // Reads the store through a fresh list, independent of any open sheet. The preset info is
        // loaded before the profiles themselves, and the names come out in list order. They are
        // copied into strings because the list is freed before returning.
        PPROFILE_LIST list = CreateProfileList(kPrinter);
        LoadPresetInfo(list);
        LoadAllProfiles(list);
        std::vector<std::u16string> names;
        for (int p = 0; p < ProfileCount(list); ++p) names.emplace_back(list->apNodes[p]->record.szName);
        FreeProfileList(list);
        return names;
    }
    // Adds a profile from the page: Add..., the name, OK.
    static void AddFromPage(HWND page, const char16_t* name) {
        // The steps are queued before the click, because the click opens a modal dialog and
        // returns only once that dialog has closed. Queued afterwards, they would find no dialog
        // to work on.
        script::Then([name](HWND dlg) {
            SetDlgItemTextW(dlg, IDC_ADD_NAME, name);
            script::Click(GetDlgItem(dlg, IDC_ADD_OK));
        });
        script::Click(GetDlgItem(page, IDC_PROFILE_ADD));
    }
};

// The milestone of the store: a profile made on one sheet chosen on
// another keeps that sheet's page size and brings 2 pages per sheet.
TEST_F(ProfileDialogTest, AddThenChooseInAnotherSheet) {
    DRIVER_DEVMODE in = Current(), out{};
    ASSERT_EQ(WithPage(in, out, [&](HWND sheet, HWND page) {
                  // Entry 1 of the layout box is 2 pages per sheet and is kept as wPagesPerSheet
                  // 1; entry 0 is kept as 0.
                  script::Choose(GetDlgItem(page, IDC_PAGE_LAYOUT), 1);
                  script::Then([](HWND dlg) {
                      // The dialog opens collapsed, with the summary tabs hidden. The View button
                      // shows and hides them, its label turns from >> to <<, and the window grows
                      // by the room they need.
                      EXPECT_FALSE(script::Visible(GetDlgItem(dlg, IDC_ADD_TABS)));
                      EXPECT_EQ(script::Text(GetDlgItem(dlg, IDC_ADD_VIEW)), u"&View Settings >>");
                      SetDlgItemTextW(dlg, IDC_ADD_NAME, u"Two up");
                      SetDlgItemTextW(dlg, IDC_ADD_COMMENT, u"Two pages on each sheet");
                      script::Choose(GetDlgItem(dlg, IDC_ADD_ICONS), 7);
                      SaveSheetPicture(dlg, "profile-add-collapsed.png");
                      // The size is taken before and after the click, and only the growth is
                      // checked, so the test does not depend on exact pixel sizes.
                      RECT small{};
                      GetWindowRect(dlg, &small);
                      script::Click(GetDlgItem(dlg, IDC_ADD_VIEW));
                      EXPECT_TRUE(script::Visible(GetDlgItem(dlg, IDC_ADD_TABS)));
                      EXPECT_EQ(script::Text(GetDlgItem(dlg, IDC_ADD_VIEW)), u"&View Settings <<");
                      RECT large{};
                      GetWindowRect(dlg, &large);
                      EXPECT_GT(large.bottom - large.top, small.bottom - small.top);
                      SaveSheetPicture(dlg, "profile-add-expanded.png");
                      script::Click(GetDlgItem(dlg, IDC_ADD_OK));
                  });
                  script::Click(GetDlgItem(page, IDC_PROFILE_ADD));
                  EXPECT_EQ(script::Items(GetDlgItem(page, IDC_PROFILE)).size(), 1u);
                  // The new profile does not become the chosen one.
                  EXPECT_EQ(script::Selection(GetDlgItem(page, IDC_PROFILE)), -1);
                  SaveSheetPicture(sheet, "profile-page-added.png");
              }),
              IDOK);
    // Checked after the sheet has closed, from a newly loaded list, so it proves the profile
    // reached the store and not just the sheet's memory.
    ASSERT_EQ(StoredNames(), std::vector<std::u16string>{u"Two up"});

    // Another sheet on A4 chooses it.
    DRIVER_DEVMODE a4 = Current();
    // The second sheet differs from the profile on both points: A4 paper, which must survive, and
    // no pages-per-sheet layout, which the profile must replace. A value of 1 afterwards can only
    // have come from the profile.
    a4.dmPublic.dmPaperSize = DMPAPER_A4;
    a4.dmPrivate.wPagesPerSheet = 0;
    DRIVER_DEVMODE chosen{};
    ASSERT_EQ(WithPage(a4, chosen, [&](HWND sheet, HWND page) {
                  const HWND box = GetDlgItem(page, IDC_PROFILE);
                  EXPECT_TRUE(script::Visible(box));
                  // The list is opened only for the picture and closed again before the choice is
                  // made.
                  SendMessageW(box, CB_SHOWDROPDOWN, TRUE, 0);
                  SaveSheetPicture(sheet, "profile-box-dropped.png");
                  SendMessageW(box, CB_SHOWDROPDOWN, FALSE, 0);
                  ASSERT_TRUE(script::Choose(box, 0));
                  // The choice reaches the settings and the page's other controls at once:
                  // wPagesPerSheet and the selection of the layout box have to agree.
                  EXPECT_EQ(Settings(page)->layout.wPagesPerSheet, 1);
                  EXPECT_EQ(Settings(page)->dmPublic.dmPaperSize, DMPAPER_A4);
                  EXPECT_EQ(script::Selection(GetDlgItem(page, IDC_PAGE_LAYOUT)), 1);
                  // A change afterwards marks the chosen profile modified.
                  script::Click(GetDlgItem(page, IDC_LANDSCAPE));
                  EXPECT_TRUE(Settings(page)->bProfileModified);
                  SaveSheetPicture(sheet, "profile-box-modified.png");
              }),
              IDOK);
    // The values also have to come out in the DEVMODE that the application gets back.
    EXPECT_EQ(chosen.dmPublic.dmPaperSize, DMPAPER_A4);
    EXPECT_EQ(chosen.dmPrivate.wPagesPerSheet, 1);
}

// Finishing and Quality carry the same box: one list for the sheet, and
// their Add... opens the summary on their own tab.
TEST_F(ProfileDialogTest, TheBoxOnFinishingAndQuality) {
    // A first sheet only fills the store; the sheet under test is opened afterwards and loads the
    // profile from there.
    DRIVER_DEVMODE in = Current(), out{};
    WithPage(in, out, [&](HWND, HWND page) {
        script::Choose(GetDlgItem(page, IDC_PAGE_LAYOUT), 1);
        AddFromPage(page, u"Two up");
    });
    WithPage([&](HWND sheet, HWND page) {
        ASSERT_TRUE(script::ActivatePage(sheet, 1));
        // A property sheet creates a page's window when the page is first shown, so the handle is
        // fetched after the page has been activated.
        const HWND finishing = script::CurrentPage(sheet);
        EXPECT_EQ(script::Items(GetDlgItem(finishing, IDC_PROFILE)).size(), 1u);
        script::Then([](HWND dlg) {
            // Finishing is page 1 of the sheet, and the summary opens on tab 1 to match it.
            EXPECT_EQ(TabCtrl_GetCurSel(GetDlgItem(dlg, IDC_ADD_TABS)), 1);
            // Cancelled, so the list keeps its single profile for the choice on Quality below.
            script::Click(GetDlgItem(dlg, IDC_ADD_CANCEL));
        });
        script::Click(GetDlgItem(finishing, IDC_PROFILE_ADD));
        ASSERT_TRUE(script::ActivatePage(sheet, 2));
        const HWND quality = script::CurrentPage(sheet);
        ASSERT_TRUE(script::Choose(GetDlgItem(quality, IDC_PROFILE), 0));
        // Read through the Page Setup page although the choice was made on Quality: the pages
        // share one set of settings.
        EXPECT_EQ(Settings(page)->layout.wPagesPerSheet, 1);
        SaveSheetPicture(sheet, "profile-quality-page.png");
        // Back on Page Setup the same profile is the chosen one.
        ASSERT_TRUE(script::ActivatePage(sheet, 0));
        EXPECT_EQ(script::Selection(GetDlgItem(page, IDC_PROFILE)), 0);
        EXPECT_EQ(script::Selection(GetDlgItem(page, IDC_PAGE_LAYOUT)), 1);
    });
}

TEST_F(ProfileDialogTest, EditExportDeleteImport) {
    const char16_t* file = u"C:\\two-up.cfg";
    // Removes a file left by an earlier run, so the one compared below was written by this test's
    // export.
    DeleteFileW(file);
    DRIVER_DEVMODE in = Current(), out{};
    ASSERT_EQ(WithPage(in, out, [&](HWND, HWND page) {
                  script::Choose(GetDlgItem(page, IDC_PAGE_LAYOUT), 1);
                  AddFromPage(page, u"Two up");
                  AddFromPage(page, u"Plain");
              }),
              IDOK);
    ASSERT_EQ(StoredNames(), (std::vector<std::u16string>{u"Two up", u"Plain"}));
    std::vector<BYTE> stored(sizeof(PROFILE_RECORD));
    // The stored record is kept as raw bytes. Both the exported file and the record imported again
    // are compared with it further down.
    ASSERT_TRUE(ReadProfileItem(KeyPath().c_str(), u"PRESET_00", stored.data(), sizeof(PROFILE_RECORD), TRUE));

    // Two answers are queued, one for the save dialog of Export and one for the open dialog of
    // Import. Both name the same file, so the import reads back what the export wrote.
    script::AnswerFileDialog(file);
    script::AnswerFileDialog(file);
    WithPage([&](HWND, HWND page) {
        script::Then([&](HWND dlg) {
            // The dialog opens on the first profile, which can move down but not up.
            EXPECT_EQ(script::Items(GetDlgItem(dlg, IDC_EDIT_LIST)).size(), 2u);
            EXPECT_EQ(script::Text(GetDlgItem(dlg, IDC_EDIT_NAME)), u"Two up");
            EXPECT_FALSE(script::Enabled(GetDlgItem(dlg, IDC_EDIT_UP)));
            EXPECT_TRUE(script::Enabled(GetDlgItem(dlg, IDC_EDIT_DOWN)));
            SaveSheetPicture(dlg, "profile-edit-full.png");
            script::Click(GetDlgItem(dlg, IDC_EDIT_EXPORT));
            // The two clicks empty the list of two: after the first one the remaining profile is
            // selected, ready for the second.
            script::Click(GetDlgItem(dlg, IDC_EDIT_DELETE));
            script::Click(GetDlgItem(dlg, IDC_EDIT_DELETE));
            EXPECT_EQ(script::Items(GetDlgItem(dlg, IDC_EDIT_LIST)).size(), 0u);
            // With nothing selected the name field and Export are disabled. Import stays enabled,
            // as it needs no selection and is what refills the list here.
            EXPECT_FALSE(script::Enabled(GetDlgItem(dlg, IDC_EDIT_NAME)));
            EXPECT_FALSE(script::Enabled(GetDlgItem(dlg, IDC_EDIT_EXPORT)));
            EXPECT_TRUE(script::Enabled(GetDlgItem(dlg, IDC_EDIT_IMPORT)));
            SaveSheetPicture(dlg, "profile-edit-empty.png");
            // The imported profile becomes the selected one, so its name appears in the field.
            script::Click(GetDlgItem(dlg, IDC_EDIT_IMPORT));
            EXPECT_EQ(script::Text(GetDlgItem(dlg, IDC_EDIT_NAME)), u"Two up");
            // OK is what writes the changes to the store: both deletions and the import.
            script::Click(GetDlgItem(dlg, IDC_EDIT_OK));
        });
        script::Click(GetDlgItem(page, IDC_PROFILE_EDIT));
    });
    const auto dialogs = script::FileDialogs();
    ASSERT_EQ(dialogs.size(), 2u);
    EXPECT_TRUE(dialogs[0].save);
    EXPECT_EQ(dialogs[0].defaultExt, u"cfg");
    // The flags are masked first, so the dialog may set others as well without failing the check.
    EXPECT_EQ(dialogs[0].flags & (OFN_OVERWRITEPROMPT | OFN_HIDEREADONLY | OFN_NOCHANGEDIR | OFN_PATHMUSTEXIST),
              DWORD(OFN_OVERWRITEPROMPT | OFN_HIDEREADONLY | OFN_NOCHANGEDIR | OFN_PATHMUSTEXIST));
    ASSERT_EQ(dialogs[0].filters.size(), 2u);
    EXPECT_EQ(dialogs[0].filters[0].second, u"*.cfg");
    EXPECT_FALSE(dialogs[1].save);
    EXPECT_TRUE(dialogs[1].flags & OFN_FILEMUSTEXIST);

    // An exported file is the stored record byte for byte, with nothing added around it.
    EXPECT_EQ(FileBytes(file), stored);
    EXPECT_EQ(StoredNames(), std::vector<std::u16string>{u"Two up"});
    std::vector<BYTE> imported(sizeof(PROFILE_RECORD));
    PPROFILE_LIST list = CreateProfileList(kPrinter);
    LoadPresetInfo(list);
    LoadAllProfiles(list);
    ASSERT_EQ(ProfileCount(list), 1);
    // Compares the whole record, not just the name: a trip through export, delete, import and OK
    // changes no byte.
    EXPECT_EQ(std::memcmp(&list->apNodes[0]->record, stored.data(), stored.size()), 0);
    FreeProfileList(list);
    WCHAR dir[MAX_PATH] = {};
    ASSERT_TRUE(ReadProfileItem(KeyPath().c_str(), u"PRESET_DIR", reinterpret_cast<BYTE*>(dir), sizeof dir, FALSE));
    EXPECT_EQ(std::u16string(dir), u"C:\\");
}

TEST_F(ProfileDialogTest, CancelOfEditDropsEverything) {
    DRIVER_DEVMODE in = Current(), out{};
    WithPage(in, out, [&](HWND, HWND page) {
        AddFromPage(page, u"First");
        AddFromPage(page, u"Second");
    });
    WithPage([&](HWND, HWND page) {
        script::Then([&](HWND dlg) {
            // Moves First from place 0 to place 1. The selection moves along with it, so the
            // Delete that follows removes First and not Second.
            script::Click(GetDlgItem(dlg, IDC_EDIT_DOWN));
            EXPECT_EQ(script::Text(GetDlgItem(dlg, IDC_EDIT_NAME)), u"First");
            EXPECT_EQ(script::Selection(GetDlgItem(dlg, IDC_EDIT_LIST)), 1);
            script::Click(GetDlgItem(dlg, IDC_EDIT_DELETE));
            script::Click(GetDlgItem(dlg, IDC_EDIT_CANCEL));
        });
        script::Click(GetDlgItem(page, IDC_PROFILE_EDIT));
        // The dialog works on a copy of its own: after Cancel the page's box still has both
        // profiles, and the store below still has them in their old order.
        EXPECT_EQ(script::Items(GetDlgItem(page, IDC_PROFILE)).size(), 2u);
    });
    EXPECT_EQ(StoredNames(), (std::vector<std::u16string>{u"First", u"Second"}));
}

// Edit Profile's summary shows the record as it is stored, with its own
// application flags, not the values choosing it would give this sheet.
TEST_F(ProfileDialogTest, TheEditSummaryShowsTheStoredRecord) {
    DRIVER_DEVMODE in = Current(), out{};
    WithPage(in, out, [&](HWND, HWND page) { AddFromPage(page, u"Stored"); });
    PROFILE_RECORD r{};
    // The record is changed directly in the store, because values such as orientation 7 or 1200
    // dpi cannot be trusted to come about through the dialogs.
    ASSERT_TRUE(ReadProfileItem(KeyPath().c_str(), u"PRESET_00", reinterpret_cast<BYTE*>(&r), sizeof r, TRUE));
    DEVMODEW dm;
    // abPublic is a plain byte array, so the DEVMODE is copied out, changed and copied back, not
    // accessed through a cast pointer.
    std::memcpy(&dm, r.abPublic, sizeof dm);
    dm.dmCopies = 0;         // choosing it gives 1
    dm.dmOrientation = 7;    // portrait
    dm.dmScale = 150;
    std::memcpy(r.abPublic, &dm, sizeof dm);
    // Two scales are now in the record: 150 in the public part and 80 in the layout. This flag
    // decides which one counts.
    r.dwAppFlags = APPFLAG_APP_SCALE;  // the scale is the public part's
    r.layout.wPagesPerSheet = 0;
    r.layout.dwManualScaling = 1;
    r.layout.wManualScale = 80;
    r.layout.dwFitToOutputSize = 1;  // the Output Size row names the output paper
    r.layout.dwOutputSize = 0;
    r.quality.wResolution = 1200;   // 600
    r.quality.wBrightness = 95;     // 50
    r.quality.wTonerDensity = 20;   // 31, "Standard"
    r.quality.wHalftoning = 2;
    ASSERT_TRUE(WriteProfileItem(KeyPath().c_str(), u"PRESET_00", reinterpret_cast<const BYTE*>(&r), sizeof r, TRUE));

    WithPage([&](HWND, HWND page) {
        PPAGE_SETTINGS ps = Settings(page);
        ASSERT_FALSE(ps->dwAppFlags & APPFLAG_APP_SCALE);  // this sheet's flags would give 80%
        script::Then([&](HWND dlg) {
            // The summary's texts are read from the sheet's settings while the dialog is open; the
            // index is the row.
            const auto& value = ps->summaryProfile.aszValue;
            // Copies show as the stored 0, not the 1 that choosing would give. Rows 3, 10 and 14
            // are expected empty, with no corrected value put in their place.
            EXPECT_EQ(std::u16string(value[2]), u"0");
            EXPECT_EQ(std::u16string(value[3]), u"");
            // The record's own flag selects dmScale, giving 150%. Read with this sheet's flags,
            // the row would show wManualScale, 80%.
            EXPECT_EQ(std::u16string(value[5]), u"Selected [150%]");
            // The name of the output paper is left open: the row has to say something, and not
            // "Match Page Size".
            EXPECT_NE(std::u16string(value[1]), u"");
            EXPECT_NE(std::u16string(value[1]), u"Match Page Size");
            EXPECT_EQ(std::u16string(value[10]), u"");
            EXPECT_EQ(std::u16string(value[11]), u"Pattern 2");
            EXPECT_EQ(std::u16string(value[12]), u"90%");
            EXPECT_EQ(std::u16string(value[14]), u"");
            script::Click(GetDlgItem(dlg, IDC_EDIT_CANCEL));
        });
        script::Click(GetDlgItem(page, IDC_PROFILE_EDIT));
    });
    // The rule was the summary's own: the stored record is as written.
    PROFILE_RECORD after{};
    ASSERT_TRUE(ReadProfileItem(KeyPath().c_str(), u"PRESET_00", reinterpret_cast<BYTE*>(&after), sizeof after, TRUE));
    EXPECT_EQ(after.layout.dwOutputSize, 0u);
    // Showing the summary and then cancelling must leave every byte of the record as it was
    // written, the unusual values included.
    EXPECT_EQ(std::memcmp(&after, &r, sizeof r), 0);
}

// Moving the chosen profile keeps it chosen, in the box and the settings.
TEST_F(ProfileDialogTest, MovingTheChosenProfile) {
    DRIVER_DEVMODE in = Current(), out{};
    WithPage(in, out, [&](HWND, HWND page) {
        AddFromPage(page, u"First");
        AddFromPage(page, u"Second");
        AddFromPage(page, u"Third");
    });
    WithPage([&](HWND, HWND page) {
        const HWND box = GetDlgItem(page, IDC_PROFILE);
        // Chosen before the dialog is opened, since the test is about a choice that already exists
        // when the order changes.
        ASSERT_TRUE(script::Choose(box, 0));
        script::Then([&](HWND dlg) {
            // Two moves take First from place 0 through 1 to 2, the last of three, where Down has
            // nowhere left to go and is disabled.
            script::Click(GetDlgItem(dlg, IDC_EDIT_DOWN));
            script::Click(GetDlgItem(dlg, IDC_EDIT_DOWN));
            EXPECT_EQ(script::Selection(GetDlgItem(dlg, IDC_EDIT_LIST)), 2);
            EXPECT_FALSE(script::Enabled(GetDlgItem(dlg, IDC_EDIT_DOWN)));
            script::Click(GetDlgItem(dlg, IDC_EDIT_OK));
        });
        script::Click(GetDlgItem(page, IDC_PROFILE_EDIT));
        // The chosen place is kept in three spots: the box's selection, dwProfilePosition in the
        // settings and iCurrent in the list. All three have to follow the move, or the sheet would
        // show one profile and refer to another.
        EXPECT_EQ(script::Selection(box), 2);
        EXPECT_EQ(Settings(page)->dwProfilePosition, 2u);
        EXPECT_EQ(Settings(page)->pProfileList->iCurrent, 2);
    });
    EXPECT_EQ(StoredNames(), (std::vector<std::u16string>{u"Second", u"Third", u"First"}));
}

TEST_F(ProfileDialogTest, ReplaceByNameAndEmptyName) {
    DRIVER_DEVMODE in = Current(), out{};
    WithPage(in, out, [&](HWND, HWND page) {
        AddFromPage(page, u"One");
        AddFromPage(page, u"Two");
        // The answer is queued before the dialog opens, ready for the question that the second OK
        // brings up.
        script::AnswerMessageBox(IDOK);
        script::Then([](HWND dlg) {
            script::Click(GetDlgItem(dlg, IDC_ADD_OK));  // empty: a beep, the dialog stays
            SetDlgItemTextW(dlg, IDC_ADD_NAME, u"One");
            script::Choose(GetDlgItem(dlg, IDC_ADD_ICONS), 5);
            script::Click(GetDlgItem(dlg, IDC_ADD_OK));
        });
        script::Click(GetDlgItem(page, IDC_PROFILE_ADD));
    });
    // Exactly one beep, from the OK with the empty name; the question about replacing adds none.
    EXPECT_EQ(script::Beeps(), std::vector<UINT>{MB_ICONASTERISK});
    const auto boxes = script::MessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, u"A profile with this name already exists. Replace?");
    EXPECT_EQ(boxes[0].caption, u"Add Profile");
    // A replaced profile does not keep its place: the old One is taken out and the new one goes to
    // the end, so the order turns from One, Two into Two, One.
    EXPECT_EQ(StoredNames(), (std::vector<std::u16string>{u"Two", u"One"}));
    // The replaced profile's item number was reused and kept.
    BYTE info[PROFILE_INFO_SIZE];
    ASSERT_TRUE(ReadProfileItem(KeyPath().c_str(), u"PRESET_INFO", info, sizeof info, TRUE));
    // From byte 1 on, the info lists item numbers in list order. Two was added second and has item
    // 1; One still has item 0 although it now comes last. Place in the list and item number are
    // therefore separate things.
    EXPECT_EQ(info[1], 1);
    EXPECT_EQ(info[2], 0);
}

TEST_F(ProfileDialogTest, FiftyProfilesRefuseAddAndImport) {
    // The full store is built through the list functions, without going through the dialog fifty
    // times.
    PPROFILE_LIST list = CreateProfileList(kPrinter);
    PROFILE_RECORD r{};
    // Copies four bytes: the three letters and the terminator.
    std::memcpy(r.achSignature, "ZUD", 4);
    for (int i = 0; i < PROFILE_MAX; ++i) {
        wsprintfW(r.szName, u"P%d", i);
        ASSERT_GE(AddProfileNode(list, &r), 0);
    }
    // Only pProfileList is filled in; the rest of the settings stays zero for the commit.
    PAGE_SETTINGS ps{};
    ps.pProfileList = list;
    ASSERT_TRUE(CommitProfileList(nullptr, &ps));
    FreeProfileList(list);
    WithPage([&](HWND, HWND page) {
        // No dialog steps are queued, because Add Profile must not open at all: the click leads
        // straight to the message, and the box keeps its 50 entries.
        script::Click(GetDlgItem(page, IDC_PROFILE_ADD));
        EXPECT_EQ(script::Items(GetDlgItem(page, IDC_PROFILE)).size(), 50u);
    });
    auto boxes = script::MessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, u"This profile cannot be added as the limit for profiles has been reached.");
    EXPECT_EQ(boxes[0].caption, u"Add Profile");
}

TEST_F(ProfileDialogTest, QueuedJobWithOverlayAsksFirst) {
    PPROFILE_LIST list = CreateProfileList(kPrinter);
    PROFILE_RECORD r{};
    std::memcpy(r.achSignature, "ZUD", 4);
    lstrcpyW(r.szName, u"Form");
    // A layout value other than the sheet's 0, so the check below would notice if the profile had
    // been applied in spite of the Cancel.
    r.layout.wPagesPerSheet = 2;
    // A file position other than 0 marks the profile as one with an overlay.
    r.overlay.dwFilePos = 1;
    ASSERT_GE(AddProfileNode(list, &r), 0);
    PAGE_SETTINGS ps{};
    ps.pProfileList = list;
    ASSERT_TRUE(CommitProfileList(nullptr, &ps));
    FreeProfileList(list);

    // Pausing the printer keeps the job in the queue; otherwise it could be gone before the
    // profile is chosen.
    ASSERT_TRUE(SetPrinterW(printer_, 0, nullptr, PRINTER_CONTROL_PAUSE));
    DOC_INFO_1W doc{const_cast<LPWSTR>(u"Waiting"), nullptr, const_cast<LPWSTR>(u"RAW")};
    HANDLE job = nullptr;
    ASSERT_TRUE(OpenPrinterW(const_cast<LPWSTR>(kPrinter), &job, nullptr));
    // StartDocPrinterW returns the job's number, and 0 when it fails.
    ASSERT_NE(StartDocPrinterW(job, 1, reinterpret_cast<LPBYTE>(&doc)), 0u);
    EndDocPrinter(job);
    ClosePrinter(job);
    script::AnswerMessageBox(IDCANCEL);
    WithPage([&](HWND, HWND page) {
        const HWND box = GetDlgItem(page, IDC_PROFILE);
        script::Choose(box, 0);
        // After Cancel the box returns to no selection and the layout stays at 0, so nothing of
        // the profile was taken over.
        EXPECT_EQ(script::Selection(box), -1);
        EXPECT_EQ(Settings(page)->layout.wPagesPerSheet, 0);
    });
    const auto boxes = script::MessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, u"Printing... \nChanging Profile information can affect printout. \nProceed?");
    EXPECT_EQ(boxes[0].caption, u"Profile");
    // The second button is the default, so pressing Enter without reading the question cancels.
    EXPECT_EQ(boxes[0].type & MB_DEFMASK, UINT(MB_DEFBUTTON2));
    // Purged before resuming: in the other order the waiting job could start to print. The printer
    // also has to be empty and running again for the tests that follow on the same machine.
    SetPrinterW(printer_, 0, nullptr, PRINTER_CONTROL_PURGE);
    SetPrinterW(printer_, 0, nullptr, PRINTER_CONTROL_RESUME);
}

// Context help of both dialogs: a control's topic, and the Help button's.
TEST_F(ProfileDialogTest, ContextHelp) {
    DRIVER_DEVMODE in = Current(), out{};
    WithPage(in, out, [&](HWND, HWND page) { AddFromPage(page, u"Helped"); });
    struct Case {
        int control;
        DWORD topic;
    };
    // Each control is paired with the topic its context help must open. A label has a topic too,
    // and so has the Help button itself.
    const std::vector<Case> add = {{IDC_ADD_NAME_LABEL, 1201}, {IDC_ADD_ICONS, 1202}, {IDC_ADD_COMMENT, 1203},
                                   {IDC_ADD_VIEW, 1204},       {IDC_ADD_OK, 1208},    {IDC_ADD_HELP, 1210}};
    const std::vector<Case> edit = {{IDC_EDIT_LIST, 1301},   {IDC_EDIT_DELETE, 1302}, {IDC_EDIT_UP, 1303},
                                    {IDC_EDIT_DOWN, 1304},   {IDC_EDIT_NAME, 1305},   {IDC_EDIT_ICONS, 1306},
                                    {IDC_EDIT_COMMENT, 1307}, {IDC_EDIT_IMPORT, 1308}, {IDC_EDIT_EXPORT, 1309},
                                    {IDC_EDIT_CANCEL, 1314}};
    // Asks a dialog for help in two ways: WM_HELP for each control, which must open the topic as a
    // popup, and a click on the Help button, which must open the topic of the whole dialog.
    auto ask = [](HWND dlg, const std::vector<Case>& cases, int helpButton, DWORD helpTopic) {
        for (const Case& c : cases) {
            // Clears the recorded calls, so the single call counted below belongs to this control.
            script::Reset();
            // Filled in by hand as the system would do for F1 on a control: the control's ID and
            // its window handle.
            HELPINFO hi{};
            hi.cbSize = sizeof hi;
            hi.iContextType = HELPINFO_WINDOW;
            hi.iCtrlId = c.control;
            hi.hItemHandle = GetDlgItem(dlg, c.control);
            SendMessageW(dlg, WM_HELP, 0, reinterpret_cast<LPARAM>(&hi));
            const auto calls = script::HelpCalls();
            ASSERT_EQ(calls.size(), 1u) << c.control;
            EXPECT_EQ(calls[0].command, UINT(HELP_CONTEXTPOPUP)) << c.control;
            EXPECT_EQ(calls[0].data, c.topic) << c.control;
        }
        script::Reset();
        script::Click(GetDlgItem(dlg, helpButton));
        const auto calls = script::HelpCalls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].command, UINT(HELP_CONTEXT));
        // The button's click and its context help are different topics: in Add Profile the click
        // opens 1299, while WM_HELP on the same button gives 1210.
        EXPECT_EQ(calls[0].data, helpTopic);
    };
    WithPage([&](HWND, HWND page) {
        script::Then([&](HWND dlg) {
            ask(dlg, add, IDC_ADD_HELP, 1299);
            script::Click(GetDlgItem(dlg, IDC_ADD_CANCEL));
        });
        script::Click(GetDlgItem(page, IDC_PROFILE_ADD));
        script::Then([&](HWND dlg) {
            ask(dlg, edit, IDC_EDIT_HELP, 1399);
            script::Click(GetDlgItem(dlg, IDC_EDIT_CANCEL));
        });
        script::Click(GetDlgItem(page, IDC_PROFILE_EDIT));
    });
}

// A profile file is input: each fault gives 7303 and adds nothing.
TEST_F(ProfileDialogTest, ImportChecksTheFile) {
    // A record that passes every check, so each case below can spoil a single thing and be refused
    // for that reason alone.
    PROFILE_RECORD good{};
    std::memcpy(good.achSignature, "ZUD", 4);
    good.dwFormat = PROFILE_RECORD_FORMAT;
    DWORD ms = 0, ls = 0;
    // The version is asked of the library instead of being written here, so the record stays valid
    // when the library's version changes.
    GetLibraryVersion(&ms, &ls);
    good.dwFileVersionMS = ms;
    // The measure has to match the system's current one; the "measure" case flips its lowest bit
    // to get a mismatch.
    good.wMeasure = SystemMeasure();
    lstrcpyW(good.szName, u"Imported");
    good.overlay.dwFilePos = 1;
    std::strcpy(good.overlay.szFilePath, "C:\\no-such-form.bmp");
    // Each case alters a copy of the good record and then says how many bytes of it go into the
    // file. The changes capture nothing, so plain function pointers can hold them.
    struct Case {
        const char* what;
        void (*change)(PROFILE_RECORD&);
        size_t size;
        const char16_t* message;  // null: imported
    } cases[] = {
        {"whole", [](PROFILE_RECORD&) {}, sizeof(PROFILE_RECORD), nullptr},
        {"longer", [](PROFILE_RECORD&) {}, sizeof(PROFILE_RECORD) + 1, nullptr},
        {"one byte short", [](PROFILE_RECORD&) {}, sizeof(PROFILE_RECORD) - 1, u"The specified file is not a profile file."},
        {"signature", [](PROFILE_RECORD& r) { r.achSignature[0] = 'X'; }, sizeof(PROFILE_RECORD),
         u"The specified file is not a profile file."},
        {"format", [](PROFILE_RECORD& r) { r.dwFormat = 39; }, sizeof(PROFILE_RECORD),
         u"The specified file is not a profile file."},
        {"measure", [](PROFILE_RECORD& r) { r.wMeasure ^= 1; }, sizeof(PROFILE_RECORD),
         u"The specified file is not a profile file."},
        {"unterminated name", [](PROFILE_RECORD& r) { for (WCHAR& c : r.szName) c = u'n'; }, sizeof(PROFILE_RECORD),
         u"The specified file is not a profile file."},
        {"unterminated comment", [](PROFILE_RECORD& r) { for (WCHAR& c : r.szComment) c = u'c'; },
         sizeof(PROFILE_RECORD), u"The specified file is not a profile file."},
        {"icon 36", [](PROFILE_RECORD& r) { r.bIcon = 36; }, sizeof(PROFILE_RECORD),
         u"The specified file is not a profile file."},
        {"flag bit 1", [](PROFILE_RECORD& r) { r.wFlags = 2; }, sizeof(PROFILE_RECORD),
         u"The specified file is not a profile file."},
    };
    const char16_t* path = u"C:\\import.cfg";
    for (const Case& c : cases) {
        script::Reset();
        PROFILE_RECORD r = good;
        c.change(r);
        // The file is filled with 0x5A and then overlaid with as much of the record as fits. The
        // "longer" case thus ends in one stray 0x5A byte and is still imported, while "one byte
        // short" loses the record's last byte and is refused.
        std::vector<BYTE> bytes(c.size, 0x5A);
        std::memcpy(bytes.data(), &r, std::min(c.size, sizeof r));
        WriteBytes(path, bytes.data(), bytes.size());
        PPROFILE_LIST list = CreateProfileList(kPrinter);
        // Called without any window, so the checks and messages are tested apart from the dialog.
        const BOOL ok = ImportProfileFile(nullptr, nullptr, list, path);
        const auto boxes = script::MessageBoxes();
        if (c.message) {
            EXPECT_FALSE(ok) << c.what;
            // A refused file leaves the list empty, so a caller need not undo anything after a
            // failure.
            EXPECT_EQ(ProfileCount(list), 0) << c.what;
            ASSERT_EQ(boxes.size(), 1u) << c.what;
            EXPECT_EQ(boxes[0].text, c.message) << c.what;
            EXPECT_EQ(boxes[0].caption, u"Edit Profile") << c.what;
        } else {
            EXPECT_TRUE(ok) << c.what;
            ASSERT_EQ(ProfileCount(list), 1) << c.what;
            EXPECT_EQ(boxes.size(), 0u) << c.what;
            // The overlay's file is not there: the profile comes without it.
            EXPECT_EQ(list->apNodes[0]->record.overlay.dwFilePos, 0u) << c.what;
            // An imported profile is marked as new in the list and nothing more.
            EXPECT_EQ(list->apNodes[0]->bFlags, PROFILE_NODE_NEW) << c.what;
        }
        FreeProfileList(list);
    }
    script::Reset();
    PPROFILE_LIST list = CreateProfileList(kPrinter);
    // A file that cannot be opened has a message of its own, different from that for a file with
    // the wrong contents.
    EXPECT_FALSE(ImportProfileFile(nullptr, nullptr, list, u"C:\\missing.cfg"));
    ASSERT_EQ(script::MessageBoxes().size(), 1u);
    EXPECT_EQ(script::MessageBoxes()[0].text, u"Could not read Profile files.");
    // A failed export leaves no file behind.
    EXPECT_FALSE(ExportProfileFile(&good, u"C:\\no-such-folder\\x.cfg"));
    EXPECT_EQ(GetFileAttributesW(u"C:\\no-such-folder\\x.cfg"), INVALID_FILE_ATTRIBUTES);
    EXPECT_TRUE(ExportProfileFile(&good, u"C:\\export.cfg"));
    EXPECT_EQ(FileBytes(u"C:\\export.cfg").size(), sizeof(PROFILE_RECORD));
    // After a successful export no ".tmp~" file remains beside the finished one.
    EXPECT_EQ(GetFileAttributesW(u"C:\\export.cfg.tmp~"), INVALID_FILE_ATTRIBUTES);

    // A full list takes no import.
    script::Reset();
    PROFILE_RECORD other = good;
    // Renamed to "Xmported", so the file's name "Imported" is not in the list and the refusal
    // comes from the limit, not from a clash of names. AddProfileNode itself accepts the same name
    // fifty times.
    other.szName[0] = u'X';
    for (int i = 0; i < PROFILE_MAX; ++i) ASSERT_GE(AddProfileNode(list, &other), 0);
    WriteBytes(path, &good, sizeof good);
    EXPECT_FALSE(ImportProfileFile(nullptr, nullptr, list, path));
    // The count stays at the limit: the refused import neither adds a profile nor pushes one out.
    EXPECT_EQ(ProfileCount(list), PROFILE_MAX);
    ASSERT_EQ(script::MessageBoxes().size(), 1u);
    EXPECT_EQ(script::MessageBoxes()[0].text, u"This profile cannot be added as the limit for profiles has been reached.");
    EXPECT_EQ(script::MessageBoxes()[0].caption, u"Edit Profile");
    FreeProfileList(list);
}

// Another open sheet of the printer holds the lock: no profile controls.
TEST_F(ProfileDialogTest, HeldLockHidesTheProfileControls) {
    // The test takes the lock itself and so plays the other sheet; a second taker is turned away
    // even within the same process.
    ASSERT_TRUE(TakeProfileLock(KeyPath().c_str()));
    WithPage([&](HWND sheet, HWND page) {
        for (int id : {IDC_PROFILE_LABEL, IDC_PROFILE, IDC_PROFILE_ADD, IDC_PROFILE_EDIT}) {
            EXPECT_FALSE(script::Visible(GetDlgItem(page, id))) << id;
            // The controls are disabled as well as hidden, so they cannot be reached by keyboard
            // either.
            EXPECT_FALSE(script::Enabled(GetDlgItem(page, id))) << id;
        }
        SaveSheetPicture(sheet, "profile-page-locked.png");
    });
    // Closing that sheet leaves the lock to its owner.
    EXPECT_FALSE(TakeProfileLock(KeyPath().c_str()));
    ReleaseProfileLock(KeyPath().c_str());
    WithPage([&](HWND, HWND page) { EXPECT_TRUE(script::Visible(GetDlgItem(page, IDC_PROFILE))); });
    // Succeeds only because the sheet that did own the lock gave it back on closing. The test then
    // releases it again for the tests after it.
    EXPECT_TRUE(TakeProfileLock(KeyPath().c_str()));
    ReleaseProfileLock(KeyPath().c_str());
}

// The lock between processes: this program, copied onto the machine, runs
// as a second process that opens nothing but holds the printer's lock
// until told to let go.
constexpr const char16_t* kPeerHeld = u"Global\\KorvProfileTestHeld";
// Serves both kinds of peer: the holder waits for it before letting go, and the racers wait for it
// as their starting signal.
constexpr const char16_t* kPeerRelease = u"Global\\KorvProfileTestRelease";

// Two of these start together on a signal: each tries the lock once and
// leaves whether it got it under HKCU\Software\KorvTest\<its name>.
TEST(ProfileLockPeerRole, TriesTheLockOnce) {
    const std::u16string line = GetCommandLineW();
    // In an ordinary run of the test program the command line has no such argument, so this case
    // skips itself. It does its work only in a process started by StartPeer().
    const size_t at = line.find(u"profile-lock-racer-");
    if (at == std::u16string::npos) GTEST_SKIP() << "run by the lock test";
    // The argument comes last on the command line, so everything from the match to the end is the
    // racer's name.
    const std::u16string name = line.substr(at);
    HANDLE go = OpenEventW(EVENT_ALL_ACCESS, FALSE, kPeerRelease);
    ASSERT_NE(go, nullptr);
    WaitForSingleObject(go, INFINITE);
    // The winner ends without releasing the lock. If it released it, a slower racer could take the
    // lock after it, and both would report that they own it.
    const DWORD owns = TakeProfileLock(KeyPath().c_str()) ? 1 : 0;
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyW(HKEY_CURRENT_USER, u"Software\\KorvTest", &key), ERROR_SUCCESS);
    // Losing the race is no failure of this case, so the answer is handed over through the
    // registry, where the starting test reads it under the racer's name.
    ASSERT_EQ(RegSetValueExW(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&owns), sizeof owns),
              ERROR_SUCCESS);
    RegCloseKey(key);
    CloseHandle(go);
}

TEST(ProfileLockPeerRole, HoldsTheLockUntilReleased) {
    const std::u16string line = GetCommandLineW();
    if (line.find(u"profile-lock-peer") == std::u16string::npos) GTEST_SKIP() << "run by the lock test";
    HANDLE held = OpenEventW(EVENT_ALL_ACCESS, FALSE, kPeerHeld);
    HANDLE release = OpenEventW(EVENT_ALL_ACCESS, FALSE, kPeerRelease);
    ASSERT_NE(held, nullptr);
    ASSERT_NE(release, nullptr);
    const std::u16string path = KeyPath();
    // The lock is taken before "held" is signalled. The other process opens its sheet on that
    // signal, so in the reverse order the sheet might get the lock first.
    ASSERT_TRUE(TakeProfileLock(path.c_str()));
    SetEvent(held);
    WaitForSingleObject(release, INFINITE);
    ReleaseProfileLock(path.c_str());
    CloseHandle(held);
    CloseHandle(release);
}

void InstallPeer() {
    // Turns the machine's C:\APPS into the host's path, since the copy is made with the host's own
    // file functions.
    const auto folder = plat::machine::MapPath(u"C:\\APPS");
    ASSERT_TRUE(folder);
    std::filesystem::create_directories(*folder);
    std::error_code ec;
    // /proc/self/exe is the running test program itself. More than one test installs the peer, so
    // an existing copy is overwritten.
    std::filesystem::copy_file("/proc/self/exe", *folder + "/lockpeer.exe",
                               std::filesystem::copy_options::overwrite_existing, ec);
    ASSERT_FALSE(ec) << ec.message();
}

// Returns the process handle, which the caller has to close, or null if the process did not start.
HANDLE StartPeer(const std::u16string& argument) {
    // Only the peer's own case runs: the other one would print a skip that
    // the test runner takes for this test's result.
    const std::u16string which = argument.starts_with(u"profile-lock-racer-") ? u"TriesTheLockOnce"
                                                                                : u"HoldsTheLockUntilReleased";
    // The filter limits the process to one case, and the argument after it is what that case looks
    // for in its command line.
    std::u16string line = u"C:\\APPS\\lockpeer.exe --gtest_filter=ProfileLockPeerRole." + which + u" " + argument;
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    // CreateProcessW may write to the command line it is given, so it gets the string's own buffer
    // and not a constant.
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return nullptr;
    CloseHandle(pi.hThread);
    return pi.hProcess;
}

TEST_F(ProfileDialogTest, TwoProcessesStartingTogetherHaveOneOwner) {
    // The ASSERTs inside InstallPeer() end only that function; this wrapper makes their failure
    // end the test as well.
    ASSERT_NO_FATAL_FAILURE(InstallPeer());
    // Manual reset, so a single SetEvent lets both racers go and the signal stays on for one that
    // reaches its wait late.
    HANDLE go = CreateEventW(nullptr, TRUE, FALSE, kPeerRelease);
    ASSERT_NE(go, nullptr);
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyW(HKEY_CURRENT_USER, u"Software\\KorvTest", &key), ERROR_SUCCESS);
    // Several rounds, because a race that lets both through need not show in a single one.
    for (int round = 0; round < 3; ++round) {
        // Frees the lock that the winner of the round before left behind. The signal is then
        // cleared before new peers start, or they would run through without waiting for each
        // other.
        ReleaseProfileLock(KeyPath().c_str());
        ResetEvent(go);
        const std::u16string names[2] = {u"profile-lock-racer-a", u"profile-lock-racer-b"};
        HANDLE peers[2];
        for (int i = 0; i < 2; ++i) {
            // The old answer is deleted, so a value found after the race was written in this
            // round.
            RegDeleteValueW(key, names[i].c_str());
            peers[i] = StartPeer(names[i]);
            ASSERT_NE(peers[i], nullptr);
        }
        SetEvent(go);
        // Waits until both have ended; only then are both answers in the registry.
        ASSERT_EQ(WaitForMultipleObjects(2, peers, TRUE, INFINITE), WAIT_OBJECT_0);
        DWORD owners = 0;
        for (int i = 0; i < 2; ++i) {
            // Starts at 7, a value no racer writes, so an answer that was not filled in could not
            // add up to a single owner.
            DWORD owns = 7, size = sizeof owns;
            ASSERT_EQ(RegQueryValueExW(key, names[i].c_str(), nullptr, nullptr, reinterpret_cast<BYTE*>(&owns), &size),
                      ERROR_SUCCESS);
            owners += owns;
            CloseHandle(peers[i]);
        }
        // The answers are 0 or 1, so their sum counts the owners: 0 would mean nobody got the
        // lock, 2 that both did.
        EXPECT_EQ(owners, 1u) << "round " << round;
    }
    RegCloseKey(key);
    CloseHandle(go);
    ReleaseProfileLock(KeyPath().c_str());
}

TEST_F(ProfileDialogTest, ASheetOfAnotherProcessHoldsTheLock) {
    ASSERT_NO_FATAL_FAILURE(InstallPeer());
    HANDLE held = CreateEventW(nullptr, TRUE, FALSE, kPeerHeld);
    HANDLE release = CreateEventW(nullptr, TRUE, FALSE, kPeerRelease);
    ASSERT_NE(held, nullptr);
    ASSERT_NE(release, nullptr);
    PROCESS_INFORMATION pi{};
    pi.hProcess = StartPeer(u"profile-lock-peer");
    ASSERT_NE(pi.hProcess, nullptr);
    // Waits for whichever comes first. WAIT_OBJECT_0 means the first handle, so the lock is held.
    // If the peer ends before signalling, the second handle ends the wait and the test fails
    // instead of waiting forever.
    HANDLE both[] = {held, pi.hProcess};
    ASSERT_EQ(WaitForMultipleObjects(2, both, FALSE, INFINITE), WAIT_OBJECT_0) << "the peer ended early";

    WithPage([&](HWND, HWND page) {
        for (int id : {IDC_PROFILE_LABEL, IDC_PROFILE, IDC_PROFILE_ADD, IDC_PROFILE_EDIT})
            EXPECT_FALSE(script::Visible(GetDlgItem(page, id))) << id;
    });
    SetEvent(release);
    // The peer's end is awaited before the next sheet opens, so its release of the lock is sure to
    // have happened.
    ASSERT_EQ(WaitForSingleObject(pi.hProcess, INFINITE), WAIT_OBJECT_0);
    DWORD code = 1;
    EXPECT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
    // The peer is a gtest program too, so exit code 0 also says that its own checks passed.
    EXPECT_EQ(code, 0u);
    CloseHandle(pi.hProcess);
    CloseHandle(held);
    CloseHandle(release);
    // With the peer gone, a newly opened sheet gets the lock and shows the profile box again.
    WithPage([&](HWND, HWND page) { EXPECT_TRUE(script::Visible(GetDlgItem(page, IDC_PROFILE))); });
}

}  // namespace

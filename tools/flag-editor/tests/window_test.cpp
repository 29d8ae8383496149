// ZUDAFEN's window driven by the scripted user on a machine with the
// product's printers: start-up, layout, enabling, every command's prompts,
// the dialogs, and the milestone road from ticking flags to the flag lookup.
// Pictures of the window and its dialogs go to $KORV_PICTURE_DIR.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>

#include "afe.h"
#include "korv/settings.h"
#include "korv/settings_spooler.h"
#include "plat/faults.h"
#include "plat/locale_settings.h"
#include "plat/machine.h"
#include "plat/scripted_user.h"
#include "editor_machine.h"

namespace {

namespace script = plat::user::script;

// Does nothing unless KORV_PICTURE_DIR is set, so the tests run without a place for pictures. The
// directory is not created here.
void Picture(HWND window, const char* name) {
    if (const char* dir = std::getenv("KORV_PICTURE_DIR")) {
        EXPECT_TRUE(plat::user::SavePicture(window, std::string(dir) + "/" + name));
    }
}

// A test first adds its printers and seeds their tables, then calls Start, because the editor
// reads the printers while its start-up command is pumped. Answers to prompts and steps for
// dialogs are queued before the action that opens them, since a modal dialog runs inside that
// action. The editor's table is reached through Table(), which the tests and the window share.
class EditorWindow : public ::testing::Test {
protected:
    void SetUp() override {
        // Drops queued answers and recorded message boxes, so that what a test counts is its own.
        script::Reset();
        ASSERT_TRUE(machine_.Create("korv-afe-window")) << machine_.Machine().Error();
    }
    void TearDown() override {
        // A test may have closed the window itself, hence the IsWindow check. DestroyWindow sends
        // no WM_CLOSE, so a table left modified raises no save prompt here.
        if (main_ && IsWindow(main_)) DestroyWindow(main_);
        // Handles what is still queued while the machine and its printers exist; they are taken
        // down next.
        PumpEditor(main_);
        machine_.TearDown();
        script::Reset();
        // The table outlives the fixture, so names, entries and the modified mark would otherwise
        // be carried into the next test.
        Table() = EditorFlagTable{};
    }
    // The driver name decides whether the editor lists the printer. The default is one it accepts;
    // a test that wants a foreign printer passes another.
    HANDLE Printer(const std::u16string& name, const std::u16string& driver = u"Velto QMT-A20") {
        return machine_.Printer(name, driver);
    }
    // A printer's table as the setup leaves it: APP.EXE 1.0 with flag 0x8.
    static void SeedTable(HANDLE h) {
        // Three DWORDs, VersionMS, VersionLS and flags, which make the 12 bytes written below.
        APP_FLAG_RECORD r{0x00010000, 0, 0x8};
        SetPrinterDataW(h, const_cast<LPWSTR>(u"APP-APP.EXE-01"), REG_BINARY, reinterpret_cast<LPBYTE>(&r), 12);
        // "01APP.EXE;" has 10 characters; with the terminator that is 11 x 2 = 22 bytes. The same
        // 22 is the length given for APPINFO and the value stored as APPINFO-SIZE, so a longer
        // text means changing both.
        const std::u16string info = u"01APP.EXE;";
        SetPrinterDataW(h, const_cast<LPWSTR>(u"APPINFO"), REG_SZ,
                        reinterpret_cast<LPBYTE>(const_cast<char16_t*>(info.c_str())), 22);
        DWORD size = 22;
        SetPrinterDataW(h, const_cast<LPWSTR>(u"APPINFO-SIZE"), REG_DWORD, reinterpret_cast<LPBYTE>(&size), 4);
    }
    // Creating the window does not load the printers yet; that happens in the pump. PumpEditor
    // returns true as long as the message loop has not ended, so the assertion also shows that
    // start-up did not quit.
    void Start() {
        main_ = CreateEditorWindow(GetModuleHandleA(nullptr), nullptr, SW_SHOW);
        ASSERT_NE(main_, nullptr);
        ASSERT_TRUE(PumpEditor(main_));  // command 107
    }
    HWND Item(int id) const { return GetDlgItem(main_, id); }
    bool Grayed(UINT id) const { return (GetMenuState(GetMenu(main_), id, MF_BYCOMMAND) & MF_GRAYED) != 0; }
    // Chooses a menu command and runs what it does.
    bool Command(UINT id) {
        if (!script::ChooseMenuItem(main_, id)) return false;
        PumpEditor(main_);
        return true;
    }
    // The texts of the message boxes shown since the last script::Reset, oldest first. Tests reset
    // before a step whose prompts they compare as a whole list.
    std::vector<std::u16string> Texts() const {
        std::vector<std::u16string> out;
        for (const auto& b : script::MessageBoxes()) out.push_back(b.text);
        return out;
    }
    // Needs a table with a current entry: the index is used as it is, so this must not be called
    // when the table is empty.
    DWORD CurrentFlags() const { return Table().entries[Table().currentEntry].flags; }

    EditorMachine machine_;
    HWND main_ = nullptr;
};

TEST_F(EditorWindow, WithoutAProductPrinterEverythingIsGrayed) {
    // There is a printer on this machine, but its driver is not the product's, so the test covers
    // filtering by driver and not just an empty printer list.
    Printer(u"Plain Laser", u"Other Driver");
    Start();
    ASSERT_EQ(script::MessageBoxes().size(), 1u);
    EXPECT_EQ(script::MessageBoxes()[0].text, u"There is no QMT-A10/A20 found.");
    EXPECT_EQ(script::MessageBoxes()[0].caption, u"Application Flag Editor");
    EXPECT_EQ(script::MessageBoxes()[0].type, static_cast<UINT>(MB_OK));
    for (UINT id : {IDM_SAVE, IDM_IMPORT, IDM_EXPORT, IDM_COPY, IDM_PASTE, IDM_CLEAR_ALL, IDM_CHECK_ALL,
                    IDM_NEW_APPLICATION, IDM_NEW_VERSION, IDM_DELETE_APPLICATION, IDM_DELETE_VERSION, IDM_SORT_VERSION}) {
        SCOPED_TRACE(id);
        EXPECT_TRUE(Grayed(id));
    }
    EXPECT_FALSE(Grayed(IDM_EXIT));
    EXPECT_FALSE(Grayed(IDM_ABOUT));
    // The first and the last flag box stand for the row of 32 between them.
    for (int id : {IDC_PRINTER_LIST, IDC_APPLICATION_LIST, IDC_VERSION_LIST, IDC_FLAG_FIRST, IDC_FLAG_LAST})
        EXPECT_FALSE(script::Enabled(Item(id))) << id;
    Picture(main_, "afe-no-printer.png");
}

TEST_F(EditorWindow, AFailedPrinterListIsReportedAndNothingLoads) {
    // A usable printer with a table exists, so the empty result below can come only from the
    // failed allocation.
    SeedTable(Printer(u"Office Laser"));
    // Start() is not used because the fault has to be armed between creating the window and
    // pumping. Armed earlier, it could hit an allocation made during creation; left armed, it
    // could hit a later one.
    main_ = CreateEditorWindow(GetModuleHandleA(nullptr), nullptr, SW_SHOW);
    ASSERT_NE(main_, nullptr);
    plat::faults::Arm(plat::faults::Kind::Global, 1);  // the printer list's buffer
    PumpEditor(main_);
    plat::faults::DisarmAll();
    const auto boxes = script::MessageBoxes();
    // The failed list is reported first and then treated like a machine without a product printer,
    // which gives the second box.
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].text, u"LocalAlloc failed");
    EXPECT_EQ(boxes[0].caption, u"Error: ZUDAFEN.exe");
    EXPECT_EQ(boxes[0].type, static_cast<UINT>(MB_OK | MB_ICONEXCLAMATION));
    EXPECT_EQ(boxes[1].text, u"There is no QMT-A10/A20 found.");
    EXPECT_TRUE(Grayed(IDM_SAVE));
    EXPECT_TRUE(Table().names.empty());
}

TEST_F(EditorWindow, LayoutTitleAndLabels) {
    SeedTable(Printer(u"Office Laser"));
    Start();
    // The whole layout is measured in menu bar heights, so the expected places follow the
    // machine's metric instead of fixed pixels.
    const int u = GetSystemMetrics(SM_CYMENU);
    RECT wr;
    GetWindowRect(main_, &wr);
    EXPECT_EQ(wr.right - wr.left, 26 * u);
    EXPECT_EQ(wr.bottom - wr.top, 20 * u);
    EXPECT_EQ(script::Text(main_), u"Application Flag Editor for Windows NT4.0/2000/XP");
    struct Place {
        int id;
        LONG x, y, w;
    };
    // The flag boxes stand in four columns of eight. 801 to 808 go down from 8u to 15u, one u per
    // row; 809 starts the next column 6u to the right, at 8u. 832 is the last of the fourth
    // column: 2u + 3 x 6u = 20u across and 15u down.
    const Place places[] = {
        {IDC_PRINTER_LIST, u, 2 * u, 23 * u},        {IDC_APPLICATION_LIST, u, 5 * u, 10 * u},
        {IDC_VERSION_LIST, 13 * u, 5 * u, 10 * u},   {801, 2 * u, 8 * u - 3, 5 * u / 2},
        {808, 2 * u, 15 * u - 3, 5 * u / 2},         {809, 8 * u, 8 * u - 3, 5 * u / 2},
        {832, 20 * u, 15 * u - 3, 5 * u / 2},
    };
    for (const auto& p : places) {
        SCOPED_TRACE(p.id);
        RECT r;
        GetWindowRect(Item(p.id), &r);
        // GetWindowRect gives screen coordinates, while the places above are relative to the
        // client area. The width needs no conversion.
        POINT at{r.left, r.top};
        ScreenToClient(main_, &at);
        EXPECT_EQ(at.x, p.x);
        EXPECT_EQ(at.y, p.y);
        EXPECT_EQ(r.right - r.left, p.w);
    }
    EXPECT_EQ(script::Text(Item(801)), u"01");
    EXPECT_EQ(script::Text(Item(832)), u"32");
    EXPECT_EQ(SendMessageW(Item(801), WM_GETFONT, 0, 0), reinterpret_cast<LRESULT>(GetStockObject(DEFAULT_GUI_FONT)));
    // The painted ground and the rule under the menu.
    EXPECT_EQ(script::PixelAt(main_, POINT{5, 0}), RGB(128, 128, 128));
    EXPECT_EQ(script::PixelAt(main_, POINT{5, 1}), RGB(255, 255, 255));
    EXPECT_EQ(script::PixelAt(main_, POINT{3, 3 * u}), RGB(192, 192, 192));
}

TEST_F(EditorWindow, ScriptedSessionFromTickingFlagsToTheLookup) {
    HANDLE office = Printer(u"Office Laser");
    SeedTable(office);
    // This printer gets no table; it serves as the other choice when the printer is changed with
    // unsaved flags.
    Printer(u"Second Laser");
    Start();
    EXPECT_TRUE(script::MessageBoxes().empty());
    EXPECT_EQ(script::Items(Item(IDC_PRINTER_LIST)),
              (std::vector<std::u16string>{u"Office Laser;LPT1:;Velto QMT-A20", u"Second Laser;LPT1:;Velto QMT-A20"}));
    EXPECT_EQ(script::Items(Item(IDC_APPLICATION_LIST)), (std::vector<std::u16string>{u"APP.EXE"}));
    EXPECT_EQ(script::Items(Item(IDC_VERSION_LIST)), (std::vector<std::u16string>{u"00010000-00000000"}));
    // Box 801 + n stands for bit n, so flag 0x8, bit 3, ticks 804.
    EXPECT_TRUE(script::Checked(Item(804)));  // flag 0x8
    EXPECT_FALSE(Table().modified);
    // One version: Delete Version and Sort are grayed; Paste waits for Copy.
    EXPECT_TRUE(Grayed(IDM_DELETE_VERSION));
    EXPECT_TRUE(Grayed(IDM_SORT_VERSION));
    EXPECT_TRUE(Grayed(IDM_PASTE));
    EXPECT_FALSE(Grayed(IDM_COPY));
    Picture(main_, "afe-main.png");

    // "01" is bit 0, "32" bit 31.
    ASSERT_TRUE(script::Click(Item(801)));
    PumpEditor(main_);
    EXPECT_EQ(CurrentFlags(), 0x9u);
    ASSERT_TRUE(script::Click(Item(832)));
    PumpEditor(main_);
    EXPECT_EQ(CurrentFlags(), 0x80000009u);
    EXPECT_TRUE(Table().modified);

    // Another printer with unsaved changes, Cancel: the old one stays.
    script::AnswerMessageBox(IDCANCEL);
    // The list itself has already moved to entry 1 when the prompt comes up. On Cancel the editor
    // has to set it back to 0, or it would show one printer while holding the table of the other.
    ASSERT_TRUE(script::Choose(Item(IDC_PRINTER_LIST), 1));
    PumpEditor(main_);
    EXPECT_EQ(Texts(), (std::vector<std::u16string>{u"Save changes to Registory?"}));
    EXPECT_EQ(script::MessageBoxes()[0].type, static_cast<UINT>(MB_YESNOCANCEL | MB_ICONQUESTION));
    EXPECT_EQ(script::Selection(Item(IDC_PRINTER_LIST)), 0);
    EXPECT_EQ(Table().printerName, "Office Laser");
    EXPECT_EQ(CurrentFlags(), 0x80000009u);

    // New Application with two versions, the hexadecimal edits filtering.
    script::Reset();
    // Steps queued with Then run one after another on the open dialog. The text is typed in the
    // first and read in the second, after the edit has been filtered: "0002zz0000" loses its two z
    // and leaves the eight digits 00020000.
    script::Then([&](HWND dlg) {
        EXPECT_EQ(script::Text(dlg), u"Application and Version Input");
        SetDlgItemTextA(dlg, IDC_NEWAPP_NAME, "WRITER.EXE");
        SetDlgItemTextA(dlg, IDC_NEWAPP_MS, "0002zz0000");
        SetDlgItemTextA(dlg, IDC_NEWAPP_LS, "");
        Picture(dlg, "afe-new-application.png");
    });
    script::Then([&](HWND dlg) {
        EXPECT_EQ(script::Text(GetDlgItem(dlg, IDC_NEWAPP_MS)), u"00020000");
        script::Click(GetDlgItem(dlg, IDOK));
    });
    ASSERT_TRUE(Command(IDM_NEW_APPLICATION));
    // One beep for the whole text, although it held two characters that were dropped.
    EXPECT_EQ(script::Beeps(), (std::vector<UINT>{MB_ICONEXCLAMATION}));
    EXPECT_EQ(script::Items(Item(IDC_APPLICATION_LIST)), (std::vector<std::u16string>{u"APP.EXE", u"WRITER.EXE"}));
    // The low half was left empty and counts as 0, and the new application is the one now shown.
    EXPECT_EQ(script::Items(Item(IDC_VERSION_LIST)), (std::vector<std::u16string>{u"00020000-00000000"}));
    script::Then([&](HWND dlg) {
        EXPECT_EQ(script::Text(dlg), u"Version Input");
        SetDlgItemTextA(dlg, IDC_NEWVERSION_MS, "00010000");
        // Fewer than eight digits are accepted and read as a number: "5" appears in the list as
        // 00000005.
        SetDlgItemTextA(dlg, IDC_NEWVERSION_LS, "5");
        Picture(dlg, "afe-new-version.png");
        script::Click(GetDlgItem(dlg, IDOK));
    });
    ASSERT_TRUE(Command(IDM_NEW_VERSION));
    // A new version goes to the end, even if it is lower than the one before it. That leaves the
    // list out of order for the Sort command further down.
    EXPECT_EQ(script::Items(Item(IDC_VERSION_LIST)),
              (std::vector<std::u16string>{u"00020000-00000000", u"00010000-00000005"}));
    EXPECT_FALSE(Grayed(IDM_DELETE_VERSION));
    EXPECT_FALSE(Grayed(IDM_SORT_VERSION));
    // The same version again is refused.
    script::Then([&](HWND dlg) {
        SetDlgItemTextA(dlg, IDC_NEWVERSION_MS, "00010000");
        // Written out in full this time; the comparison is by value, so it equals the "5" entered
        // before.
        SetDlgItemTextA(dlg, IDC_NEWVERSION_LS, "00000005");
        script::Click(GetDlgItem(dlg, IDOK));
    });
    ASSERT_TRUE(Command(IDM_NEW_VERSION));
    EXPECT_EQ(Texts().back(), u"Same Version already exists.");

    // Flags of the new version (1.5), then Copy and Paste onto 2.0.
    EXPECT_EQ(script::Selection(Item(IDC_VERSION_LIST)), 1);
    // The new version is selected after it was added, so this tick goes to 1.5 and not to 2.0.
    ASSERT_TRUE(script::Click(Item(801 + 3)));  // 0x8
    PumpEditor(main_);
    ASSERT_TRUE(Command(IDM_COPY));
    EXPECT_FALSE(Grayed(IDM_PASTE));
    ASSERT_TRUE(script::Choose(Item(IDC_VERSION_LIST), 0));
    PumpEditor(main_);
    // Paste puts the copied 0x8 on 2.0, which had no flags. The click on box 32 then adds bit 31,
    // and the 0x80000008 checked below needs both.
    ASSERT_TRUE(Command(IDM_PASTE));
    ASSERT_TRUE(script::Click(Item(832)));
    PumpEditor(main_);
    EXPECT_EQ(CurrentFlags(), 0x80000008u);

    // Sorting swaps the two versions, so the selection has to move from 0 to 1 to stay on the same
    // version. If the index were kept, the next tick would change 1.5.
    ASSERT_TRUE(Command(IDM_SORT_VERSION));
    EXPECT_EQ(script::Items(Item(IDC_VERSION_LIST)),
              (std::vector<std::u16string>{u"00010000-00000005", u"00020000-00000000"}));
    EXPECT_EQ(script::Selection(Item(IDC_VERSION_LIST)), 1);  // 2.0 stays the one shown
    EXPECT_EQ(CurrentFlags(), 0x80000008u);

    // Save (OK), then the lookup of the user-interface library sees it.
    script::Reset();
    script::AnswerMessageBox(IDOK);
    ASSERT_TRUE(Command(IDM_SAVE));
    EXPECT_EQ(Texts(), (std::vector<std::u16string>{u"Save changes to Registory?"}));
    EXPECT_FALSE(Table().modified);
    // Loaded through the printer handle and not from Table(), so this reads what Save really
    // wrote. The loaded table is released with FreeAppFlagTable once the lookups are done.
    APP_FLAG_TABLE table{};
    ASSERT_TRUE(LoadAppFlagTable(office, &table));
    // The name is asked in lower case and stored in capitals, so the match ignores case. The equal
    // version 1.5 gives 0x8, and the newer 2.0 brings in 0x80000008, which makes 0x80000008
    // together.
    EXPECT_EQ(MatchApplicationFlags(&table, u"writer.exe", 0x00010000, 5), 0x80000008u);  // equal: XOR; 2.0 newer: OR
    EXPECT_EQ(MatchApplicationFlags(&table, u"WRITER.EXE", 0x00020000, 0), 0x80000008u ^ 0u);
    // 0x80000009 is the seeded 0x8 with boxes 1 and 32 ticked at the beginning: changes made
    // before the Cancel were kept and saved with the rest.
    EXPECT_EQ(MatchApplicationFlags(&table, u"APP.EXE", 0x00010000, 0), 0x80000009u ^ 0u);
    FreeAppFlagTable(&table);

    // Delete Version with one version left: the three-line refusal.
    ASSERT_TRUE(script::Choose(Item(IDC_APPLICATION_LIST), 0));
    PumpEditor(main_);
    EXPECT_TRUE(Grayed(IDM_DELETE_VERSION));
    script::Reset();
    script::AnswerMessageBox(IDYES);
    // The menu item is grayed, so the command is sent to the window directly. This reaches the
    // handler's own check, which must hold even when the menu did not stop the command.
    SendMessageA(main_, WM_COMMAND, IDM_DELETE_VERSION, 0);
    EXPECT_EQ(Texts(), (std::vector<std::u16string>{
                           u"Delete 00010000-00000000 ?",
                           u"Current application has only one version data\nSo, You can not delete version\n"
                           u"If you want to delete it, Please delete Application"}));
    EXPECT_EQ(script::Items(Item(IDC_VERSION_LIST)).size(), 1u);
    EXPECT_FALSE(Table().modified);

    // Export after answering No to saving first: still modified, so Exit asks.
    ASSERT_TRUE(script::Click(Item(802)));
    PumpEditor(main_);
    script::Reset();
    script::AnswerMessageBox(IDNO);
    script::AnswerFileDialog(u"C:\\flags.afe", 1);
    ASSERT_TRUE(Command(IDM_EXPORT));
    EXPECT_EQ(Texts(), (std::vector<std::u16string>{
                           u"Export will copy reg data to file.\nDo you save changes to reg before export?"}));
    ASSERT_EQ(script::FileDialogs().size(), 1u);
    EXPECT_EQ(script::FileDialogs()[0].title, u"Export as");
    EXPECT_EQ(script::FileDialogs()[0].fileName, u"TempFlag");
    EXPECT_TRUE(Table().modified);
    const auto dump = plat::machine::MapPath(u"C:\\flags.afe");
    ASSERT_TRUE(dump);
    // The editor used a Windows path; MapPath gives the file behind it, which is read in binary so
    // that line ends are compared as they are.
    std::ifstream in(*dump, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // "01APP.EXE;02WRITER.EXE;" has 23 characters, so the size is 2 x 24 = 48. APP.EXE is written
    // with 80000009; with the unsaved box 802 it would be 8000000B.
    EXPECT_EQ(bytes.substr(0, 6), "00048\n");  // the printer's table, without the unsaved tick
    EXPECT_NE(bytes.find("01APP.EXE;02WRITER.EXE;\n000100000000000080000009\n"), std::string::npos);

    // Exit: asked to save (No), the window goes and the loop ends.
    script::Reset();
    script::AnswerMessageBox(IDNO);
    // Command() drops the result of the pump, and here that result is the point: false means that
    // the message loop has ended.
    ASSERT_TRUE(script::ChooseMenuItem(main_, IDM_EXIT));
    EXPECT_FALSE(PumpEditor(main_));
    EXPECT_EQ(Texts(), (std::vector<std::u16string>{u"Save changes to Registory?"}));
    EXPECT_FALSE(IsWindow(main_));
}

TEST_F(EditorWindow, ImportExportFocusAndValidation) {
    HANDLE office = Printer(u"Office Laser");
    SeedTable(office);
    Start();

    // Tab runs along the lists and boxes; Alt+G goes to the first box.
    HWND focus = GetFocus();
    // A combo box hands the focus to the edit inside it, so the focus may be on the list or on its
    // child. The other lists are checked in the same way.
    EXPECT_TRUE(focus == Item(IDC_PRINTER_LIST) || GetParent(focus) == Item(IDC_PRINTER_LIST));
    script::PressKey(VK_TAB);
    PumpEditor(main_);
    focus = GetFocus();
    EXPECT_TRUE(focus == Item(IDC_APPLICATION_LIST) || GetParent(focus) == Item(IDC_APPLICATION_LIST));
    script::PressKey('G', script::kAlt);
    PumpEditor(main_);
    EXPECT_EQ(GetFocus(), Item(IDC_FLAG_FIRST));
    script::PressKey(VK_TAB, script::kShift);
    PumpEditor(main_);
    focus = GetFocus();
    EXPECT_TRUE(focus == Item(IDC_VERSION_LIST) || GetParent(focus) == Item(IDC_VERSION_LIST));

    // A version typed wrong is put back when the list loses the focus.
    SetWindowTextA(Item(IDC_VERSION_LIST), "1234");
    // Alt+T moves the focus to the printer list. Leaving the version list is what starts the check
    // of the typed text.
    script::PressKey('T', script::kAlt);
    PumpEditor(main_);
    EXPECT_EQ(Texts(), (std::vector<std::u16string>{u"VersionMS and LS has an error\nRevise it"}));
    EXPECT_EQ(script::Text(Item(IDC_VERSION_LIST)), u"00010000-00000000");

    // Renaming to a name with ";" is refused; a new name asked and applied.
    script::Reset();
    SetWindowTextA(Item(IDC_APPLICATION_LIST), "A;B.EXE");
    // Setting the text alone changes nothing in the table. The notification is sent by hand, so
    // the rename is checked without moving the focus.
    SendMessageA(main_, WM_COMMAND, MAKEWPARAM(IDC_APPLICATION_LIST, CBN_KILLFOCUS),
                 reinterpret_cast<LPARAM>(Item(IDC_APPLICATION_LIST)));
    EXPECT_EQ(Texts().size(), 1u);
    EXPECT_EQ(script::Text(Item(IDC_APPLICATION_LIST)), u"APP.EXE");
    script::Reset();
    script::AnswerMessageBox(IDYES);
    SetWindowTextA(Item(IDC_APPLICATION_LIST), "EDITOR.EXE");
    SendMessageA(main_, WM_COMMAND, MAKEWPARAM(IDC_APPLICATION_LIST, CBN_KILLFOCUS),
                 reinterpret_cast<LPARAM>(Item(IDC_APPLICATION_LIST)));
    EXPECT_EQ(Texts(), (std::vector<std::u16string>{u"Application Name has changed\nDo you apply it?"}));
    // The new name is in the table but not yet on the printer, which is why the imports below
    // first ask whether to save.
    EXPECT_EQ(Table().names, (std::vector<std::string>{"EDITOR.EXE"}));
    EXPECT_TRUE(Table().modified);

    // A malformed import changes nothing; the file dialog as named.
    const auto bad = plat::machine::MapPath(u"C:\\bad.afe");
    ASSERT_TRUE(bad);
    // The header is right, 2 x 5 = 10 for "01X;", but the count promises one version and no line
    // follows. The stream is a temporary and is closed at the end of the statement, so the file is
    // complete before the import reads it.
    std::ofstream(*bad, std::ios::binary) << "00010\n01X;\n";
    script::Reset();
    script::AnswerMessageBox(IDNO);  // not saved first
    script::AnswerFileDialog(u"C:\\bad.afe");
    ASSERT_TRUE(Command(IDM_IMPORT));
    EXPECT_EQ(Texts(), (std::vector<std::u16string>{u"Save changes to Registory?",
                                                    u"Inport doen not complete successfully."}));
    ASSERT_EQ(script::FileDialogs().size(), 1u);
    EXPECT_EQ(script::FileDialogs()[0].title, u"Import as");
    EXPECT_EQ(script::FileDialogs()[0].defaultExt, u"afe");
    // The old table is still there as a whole, so a failed import must not leave a half-read one
    // in its place.
    EXPECT_EQ(Table().names, (std::vector<std::string>{"EDITOR.EXE"}));

    // A good one replaces the table and marks it modified.
    std::ofstream(*bad, std::ios::binary | std::ios::trunc)
        << "00022\n01ONE.EXE;\n0001000200030004000000FF\n";
    script::Reset();
    // The rename to EDITOR.EXE is still unsaved. Answering No gives it up, and the import replaces
    // the table.
    script::AnswerMessageBox(IDNO);
    script::AnswerFileDialog(u"C:\\bad.afe");
    ASSERT_TRUE(Command(IDM_IMPORT));
    EXPECT_EQ(script::Items(Item(IDC_APPLICATION_LIST)), (std::vector<std::u16string>{u"ONE.EXE"}));
    EXPECT_EQ(script::Items(Item(IDC_VERSION_LIST)), (std::vector<std::u16string>{u"00010002-00030004"}));
    EXPECT_EQ(CurrentFlags(), 0xFFu);
    // The imported table exists only in the editor until it is saved, so it counts as changed.
    EXPECT_TRUE(Table().modified);

    // Delete Application: the last one goes and editing is grayed.
    script::Reset();
    script::AnswerMessageBox(IDYES);
    ASSERT_TRUE(Command(IDM_DELETE_APPLICATION));
    EXPECT_EQ(Texts(), (std::vector<std::u16string>{u"Delete ONE.EXE and all it's versions?"}));
    EXPECT_TRUE(Table().names.empty());
    EXPECT_TRUE(Grayed(IDM_COPY));
    EXPECT_FALSE(script::Enabled(Item(IDC_FLAG_FIRST)));
    // New Application must stay available, as it is the way to fill an emptied table by hand.
    EXPECT_FALSE(Grayed(IDM_NEW_APPLICATION));

    // About, then the close box with a Cancel keeps the window.
    script::Then([&](HWND dlg) {
        EXPECT_EQ(script::Text(dlg), u"About Application Flag Editor");
        Picture(dlg, "afe-about.png");
        script::Click(GetDlgItem(dlg, IDOK));
    });
    ASSERT_TRUE(Command(IDM_ABOUT));
    // The checks inside a step count only if the step has run. No pending steps means that the
    // dialog did open and was closed by its OK.
    EXPECT_EQ(script::PendingSteps(), 0u);
    // The system menu's other commands work as in any window.
    script::Reset();
    ASSERT_TRUE(script::ChooseMenuItem(main_, SC_MINIMIZE));
    PumpEditor(main_);
    EXPECT_TRUE(IsIconic(main_));
    SendMessageA(main_, WM_SYSCOMMAND, SC_RESTORE, 0);
    EXPECT_FALSE(IsIconic(main_));
    EXPECT_TRUE(Texts().empty());
    script::Reset();
    // The table is still modified by the import and the deletion, so the close box has to ask.
    // After Cancel the loop goes on and the window stays.
    script::AnswerMessageBox(IDCANCEL);
    ASSERT_TRUE(script::Close(main_));
    EXPECT_TRUE(PumpEditor(main_));
    EXPECT_TRUE(IsWindow(main_));
    EXPECT_EQ(Texts(), (std::vector<std::u16string>{u"Save changes to Registory?"}));
}

TEST_F(EditorWindow, AltKeysInBothCases) {
    SeedTable(Printer(u"Office Laser"));
    Start();
    struct Case {
        UINT key;
        unsigned modifiers;
        int focus;
    };
    // Neighbouring cases lead to different controls, so a key that does nothing is noticed: the
    // focus would still be on the control of the case before. Keep this when adding one.
    const Case cases[] = {
        {'G', script::kAlt, IDC_FLAG_FIRST},
        {'T', script::kAlt | script::kShift, IDC_PRINTER_LIST},
        {'V', script::kAlt, IDC_VERSION_LIST},
        {'A', script::kAlt | script::kShift, IDC_APPLICATION_LIST},
        {'G', script::kAlt | script::kShift, IDC_FLAG_FIRST},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.focus);
        script::PressKey(c.key, c.modifiers);
        PumpEditor(main_);
        HWND focus = GetFocus();
        EXPECT_TRUE(focus == Item(c.focus) || GetParent(focus) == Item(c.focus));
    }
}

TEST_F(EditorWindow, BrowseReadsTheChosenProgramsVersion) {
    SeedTable(Printer(u"Office Laser"));
    Start();
    // A program with version information (this test program carries the
    // editor's, 1.0.1.12) and one without.
    char self[4096] = {};
    // readlink does not terminate the text. The buffer starts out zeroed and its last byte is kept
    // back, so self ends properly; a failure returns -1 and stops the test here.
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
    const auto withVersion = plat::machine::MapPath(u"C:\\TOOLS\\EDITOR.EXE");
    const auto without = plat::machine::MapPath(u"C:\\TOOLS\\PLAIN.EXE");
    ASSERT_TRUE(withVersion && without);
    std::filesystem::create_directories(std::filesystem::path(*withVersion).parent_path());
    std::filesystem::copy_file(self, *withVersion);
    std::ofstream(*without) << "not a program";
    struct Case {
        const char16_t* path;
        const char16_t *name, *ms, *ls;
    };
    const Case cases[] = {
        {u"C:\\TOOLS\\EDITOR.EXE", u"EDITOR.EXE", u"00010000", u"0001000C"},
        {u"C:\\TOOLS\\PLAIN.EXE", u"PLAIN.EXE", u"00000000", u"00000000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name)));
        script::Reset();
        script::AnswerFileDialog(c.path);
        // Browse opens the file dialog, which takes the path queued above. The edits it fills are
        // read in the next step, and Cancel then leaves the table alone for the second case.
        script::Then([&](HWND dlg) { script::Click(GetDlgItem(dlg, IDC_BROWSE)); });
        script::Then([&](HWND dlg) {
            EXPECT_EQ(script::Text(GetDlgItem(dlg, IDC_NEWAPP_NAME)), c.name);
            EXPECT_EQ(script::Text(GetDlgItem(dlg, IDC_NEWAPP_MS)), c.ms);
            EXPECT_EQ(script::Text(GetDlgItem(dlg, IDC_NEWAPP_LS)), c.ls);
            script::Click(GetDlgItem(dlg, IDCANCEL));
        });
        ASSERT_TRUE(Command(IDM_NEW_APPLICATION));
        ASSERT_EQ(script::FileDialogs().size(), 1u);
        EXPECT_EQ(script::FileDialogs()[0].title, u"Select Application");
        EXPECT_EQ(script::FileDialogs()[0].defaultExt, u"exe");
        // Text set by Browse goes through the same hexadecimal edits as typed text, and must pass
        // without the beep for dropped characters.
        EXPECT_TRUE(script::Beeps().empty());
    }
    EXPECT_EQ(Table().names, (std::vector<std::string>{"APP.EXE"}));  // both cancelled
}

TEST_F(EditorWindow, DoubleBytePrinterOnCodePage932) {
    // The code page is set before the printer is made and the editor started. The destructor puts
    // the old one back also when an assertion leaves the test early, so later tests do not run on
    // 932.
    struct CodePage932 {
        // Initialised before the constructor body runs, so it holds the settings from before the
        // change.
        plat::locale::Settings saved = plat::locale::Current();
        CodePage932() {
            auto s = saved;
            s.codePage = 932;
            plat::locale::Set(s);
        }
        ~CodePage932() { plat::locale::Set(saved); }
    } codePage;
    // In code page 932 the first character is 83 5C, and 5C is also the backslash. Code that goes
    // through the name byte by byte would take half a character for a path separator.
    HANDLE h = Printer(u"ソプリンタ", u"Velto QMT-A10");
    SeedTable(h);
    Start();
    EXPECT_EQ(script::Items(Item(IDC_PRINTER_LIST)), (std::vector<std::u16string>{u"ソプリンタ;LPT1:;Velto QMT-A10"}));
    // Five characters make ten bytes in the table, which holds the printer name in the code page
    // and not as UTF-16.
    EXPECT_EQ(Table().printerName, "\x83\x5C\x83\x76\x83\x8A\x83\x93\x83\x5E");
    EXPECT_EQ(script::Items(Item(IDC_APPLICATION_LIST)), (std::vector<std::u16string>{u"APP.EXE"}));
    ASSERT_TRUE(script::Click(Item(IDC_FLAG_LAST)));
    PumpEditor(main_);
    script::AnswerMessageBox(IDOK);
    ASSERT_TRUE(Command(IDM_SAVE));
    EXPECT_FALSE(Table().modified);
    APP_FLAG_TABLE table{};
    ASSERT_TRUE(LoadAppFlagTable(h, &table));
    // The seeded 0x8 and the last box, bit 31, come back through the wide handle, so the save
    // found the printer by its double-byte name.
    EXPECT_EQ(MatchApplicationFlags(&table, u"APP.EXE", 0x00010000, 0), 0x80000008u ^ 0u);
    FreeAppFlagTable(&table);
}

TEST_F(EditorWindow, AFailedSaveStopsTheCommandThatAsked) {
    SeedTable(Printer(u"Office Laser"));
    Printer(u"Second Laser");
    Start();
    ASSERT_TRUE(script::Click(Item(801)));
    PumpEditor(main_);
    ASSERT_TRUE(Table().modified);
    struct Case {
        const char* what;
        std::function<void()> act;
    };
    // Four ways to leave the current table, each of which asks to save first. They run on the same
    // window, so a case that lost the table or the tick would also spoil the ones after it.
    const Case cases[] = {
        {"printer change", [&] { script::Choose(Item(IDC_PRINTER_LIST), 1); }},
        {"import", [&] { script::ChooseMenuItem(main_, IDM_IMPORT); }},
        {"exit", [&] { script::ChooseMenuItem(main_, IDM_EXIT); }},
        {"close box", [&] { script::Close(main_); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        script::Reset();
        script::AnswerMessageBox(IDYES);
        script::AnswerFileDialog(u"C:\\never.afe");  // must not be asked
        // Armed after the answers are queued and disarmed right after the pump, so the failing
        // write falls into the save that the Yes starts.
        plat::faults::Arm(plat::faults::Kind::RegistryWrite, 1);
        c.act();
        PumpEditor(main_);
        plat::faults::DisarmAll();
        // Other messages may come between the question and the final report, so the count is a
        // minimum and the first and last are compared. The assertion also keeps front() and back()
        // off an empty list.
        ASSERT_GE(Texts().size(), 2u);
        EXPECT_EQ(Texts().front(), u"Save changes to Registory?");
        EXPECT_EQ(Texts().back(), u"Save was not completed successfully.");
        // Only the import would open a file dialog. None may appear, although a path was queued
        // for it, since the command has to stop at the failed save.
        EXPECT_TRUE(script::FileDialogs().empty());
        ASSERT_TRUE(IsWindow(main_));
        // Matters most for the printer change: the list had moved to entry 1 and must be back on
        // the printer whose table is still loaded.
        EXPECT_EQ(script::Selection(Item(IDC_PRINTER_LIST)), 0);
        EXPECT_EQ(Table().printerName, "Office Laser");
        EXPECT_EQ(CurrentFlags(), 0x9u);
        // The mark must survive the failed write; without it the next case would not ask and the
        // change would be lost unnoticed.
        EXPECT_TRUE(Table().modified);
    }
}

}  // namespace

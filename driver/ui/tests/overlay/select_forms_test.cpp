// Select Forms and Change Forms as an administrator and a user work them
// through the spooler's PrinterProperties and the installed library, and a
// page printed on the form bound to "Form 1".
#include <stdlib.h>

#include <fstream>
#include <iterator>

#include "../../src/overlay_forms_ids.h"
#include "../../src/select_forms.h"
#include "overlay_fixture.h"
#include "plat/faults.h"
#include "plat/scripted_user.h"
#include "plat/user.h"
#include "streamcheck/stream_check.h"

using namespace overlaytest;
namespace script = plat::user::script;

namespace {

// A user form of w x h millimetres with margins of m millimetres.
void AddForm(HANDLE printer, const std::u16string& name, LONG w, LONG h, LONG m = 5) {
    // FORM_INFO_1W takes a writable name pointer, so the name is copied into a local string first.
    // Sizes go in as thousandths of a millimetre, and the printable area is given as edges, not as
    // margins: 200 x 250 with a margin of 6 ends at right 194000 and bottom 244000.
    std::u16string n = name;
    FORM_INFO_1W f{FORM_USER, n.data(), {w * 1000, h * 1000}, {m * 1000, m * 1000, (w - m) * 1000, (h - m) * 1000}};
    // A form of this name left from an earlier test would make AddFormW fail, so it is deleted
    // first. The result is ignored because the form usually does not exist yet.
    DeleteFormW(printer, n.data());
    ASSERT_TRUE(AddFormW(printer, 1, reinterpret_cast<LPBYTE>(&f))) << Narrow(name.c_str());
}

// Fixture for the tests that open the sheet. Each test starts with an empty script, no stored slot
// names and four user forms, two of which the driver must not offer.
class SelectForms : public OverlayMachine {
protected:
    void SetUp() override {
        OverlayMachine::SetUp();
        script::Reset();
        // With the three stored names gone, a name read back later was written by the test itself.
        // The user test depends on this when it expects slot 1 to be missing.
        for (int slot = 1; slot <= 3; ++slot)
            DeletePrinterDataW(printer_, const_cast<LPWSTR>((u"CustomPaperName" + std::u16string(1, char16_t(u'0' + slot))).c_str()));
        // The 6 mm margin differs from the 5 mm default, so the 0.60 cm expected in Change Forms
        // can only come from this form.
        AddForm(printer_, u"Label 200", 200, 250, 6);
        AddForm(printer_, u"Card 150", 150, 200);
        AddForm(printer_, u"Form 3", 150, 200);                     // the reserved name of a slot
        AddForm(printer_, u"Tiny", 50, 60);                          // smaller than the printer takes
    }
    void TearDown() override {
        // Steps that never ran still hold references to the finished test's locals, so they are
        // dropped before the base class takes its part down.
        script::Reset();
        OverlayMachine::TearDown();
    }
    static void Picture(HWND window, const char* name) {
        // Pictures are written only when the variable names a directory. Without it nothing is
        // saved and nothing is checked.
        if (const char* dir = std::getenv("KORV_PICTURE_DIR")) {
            EXPECT_TRUE(plat::user::SavePicture(window, std::string(dir) + "/" + name + ".png"));
        }
    }
    static std::u16string Text(HWND dlg, int id) { return script::Text(GetDlgItem(dlg, id)); }
    // Reads the stored name of slot 1, 2 or 3; the digit is built from a single character. Any
    // failure, not just an absent value, answers "<missing>" and leaves size untouched. On success
    // size receives the bytes the spooler reports for the value. The zeroed buffer holds 80
    // characters, so a 64-character value still ends in a zero.
    std::u16string PaperName(int slot, DWORD* size = nullptr) {
        WCHAR name[80] = {};
        DWORD type = 0, needed = 0;
        const std::u16string value = u"CustomPaperName" + std::u16string(1, char16_t(u'0' + slot));
        if (GetPrinterDataW(printer_, const_cast<LPWSTR>(value.c_str()), &type, reinterpret_cast<LPBYTE>(name),
                            sizeof name, &needed) != ERROR_SUCCESS)
            return u"<missing>";
        if (size) *size = needed;
        return name;
    }
};

// Sizes come in micrometres and are cut to two decimals, not rounded: 210000 / 25400 is 8.267...,
// which must read 8.26 in and not 8.27.
TEST(FormSizes, InCentimetresAndInches) {
    struct Case {
        LONG micrometres;
        BOOL inches;
        const char16_t* text;
    } cases[] = {{210000, FALSE, u"21.00 cm"}, {297000, FALSE, u"29.70 cm"}, {210000, TRUE, u"8.26 in"},
                 {297000, TRUE, u"11.69 in"},  {5000, FALSE, u"0.50 cm"},    {215900, TRUE, u"8.50 in"},
                 {0, TRUE, u"0.00 in"}};
    for (const Case& c : cases) {
        WCHAR text[48];
        FormatFormSize(text, c.micrometres, c.inches);
        EXPECT_EQ(std::u16string(text), c.text) << c.micrometres;
    }
}

TEST(FormSlots, FromAndToSpoolerForms) {
    WCHAR name[] = u"Label 200";
    FORM_INFO_1W form{FORM_USER, name, {200000, 250000}, {6000, 6000, 194000, 244000}};
    CUSTOM_FORM_SLOT slot;
    // The slot starts as garbage, so the zeros expected in unit and reserved prove that
    // SlotFromForm writes those fields itself.
    std::memset(&slot, 0xCD, sizeof slot);
    SlotFromForm(&slot, &form);
    // A slot counts in tenths of a millimetre, so the spooler's values are divided by 100: 200000
    // becomes 2000 and the right edge 194000 becomes 1940. FormFromSlot multiplies by 100 to get
    // back.
    EXPECT_EQ(slot.cx, 2000);
    EXPECT_EQ(slot.cy, 2500);
    EXPECT_EQ(slot.unit, 0);
    EXPECT_EQ(slot.reserved, 0);
    EXPECT_EQ(slot.left, 60);
    EXPECT_EQ(slot.right, 1940);
    EXPECT_EQ(slot.bottom, 2440);
    EXPECT_EQ(std::u16string(slot.name), u"Label 200");
    FORM_INFO_1W back{};
    FormFromSlot(&back, &slot);
    EXPECT_EQ(back.Size.cx, 200000);
    EXPECT_EQ(back.ImageableArea.bottom, 244000);
    CUSTOM_FORM_SLOT slots[3] = {};
    CopyStringN(slots[0].name, u"Label 200", CUSTOM_FORM_NAME_CHARS);
    // The last argument is the slot being changed, and its own name does not count against it.
    // Slot 0 holds "Label 200", so slot 1 may not take the name.
    EXPECT_FALSE(IsFormNameFree(u"Label 200", slots, 1));
    EXPECT_TRUE(IsFormNameFree(u"Label 200", slots, 0));  // the slot being changed may keep it
    EXPECT_TRUE(IsFormNameFree(u"label 200", slots, 1));  // names compare exactly
    FORM_INFO_1W list[2] = {form, form};
    WCHAR other[] = u"label 200";
    // Both entries shared one name until here. Now the first differs only in case, so the search
    // has to pass over it and answer a pointer to the second entry of the caller's own array.
    list[0].pName = other;
    EXPECT_EQ(FindFormByName(list, 2, u"Label 200"), &list[1]);
    EXPECT_EQ(FindFormByName(list, 2, u"Card"), nullptr);
}

TEST(FormSlots, OnlyUserFormsASlotCanTakeAreOffered) {
    // Four of the six must be left out: a built-in form, a reserved slot name, a name of 64
    // characters and a form of 50 x 60 mm. The name of 63 characters is the longest one tried that
    // still passes.
    std::u16string names[] = {u"Letter", u"Label 200", u"Form 3", std::u16string(64, u'L'), std::u16string(63, u'M'),
                              u"Tiny"};
    // The name is taken by reference because the form keeps only a pointer to its characters; a
    // copy would be gone when the lambda returns.
    auto form = [](std::u16string& n, DWORD flags, LONG w, LONG h) {
        return FORM_INFO_1W{flags, n.data(), {w, h}, {5000, 5000, w - 5000, h - 5000}};
    };
    FORM_INFO_1W forms[] = {form(names[0], FORM_BUILTIN, 215900, 279400), form(names[1], FORM_USER, 200000, 250000),
                            form(names[2], FORM_USER, 150000, 200000),    form(names[3], FORM_USER, 150000, 200000),
                            form(names[4], FORM_USER, 150000, 200000),    form(names[5], FORM_USER, 50000, 60000)};
    // The list box has no sort style, so items stay in the order they were added and can be
    // compared with the order of the forms.
    HWND list = CreateWindowExW(0, u"ListBox", u"", WS_POPUP, 0, 0, 200, 100, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(FillValidFormList(list, forms, 6, 1), 2);
    EXPECT_EQ(script::Items(list), (std::vector<std::u16string>{u"Label 200", names[4]}));
    EXPECT_EQ(script::Selection(list), 1);
    // Skipped forms shift the positions: item 1 of the box is forms[4]. The item data keeps the
    // original index, so a choice can be traced back to its form.
    EXPECT_EQ(SendMessageW(list, LB_GETITEMDATA, 1, 0), 4);  // its place in the spooler's list
    // With a count of 1 only the built-in Letter is looked at, so nothing is offered and the
    // answer is 0.
    EXPECT_EQ(FillValidFormList(list, forms, 1, 0), 0);
    DestroyWindow(list);
}

// An administrator binds "Form 1" to a spooler form; choosing the same
// form for "Form 2" is refused; apply writes the three names.
TEST_F(SelectForms, AnAdministratorBindsAFormAndAppliesTheSheet) {
    // The five steps below are queued before any window exists and run in this order while
    // PrinterProperties is open: sheet, Change Forms, sheet, Change Forms, sheet. The offered
    // names are kept out here so that they can be checked after the call returns.
    std::vector<std::u16string> offered;
    script::Then([&](HWND sheet) {
        HWND page = script::CurrentPage(sheet);
        EXPECT_EQ(script::SheetPages(sheet), std::vector<std::u16string>{u"Select Forms"});
        EXPECT_EQ(script::Items(GetDlgItem(page, IDC_SF_LIST)),
                  (std::vector<std::u16string>{u"Form 1", u"Form 2", u"Form 3"}));
        EXPECT_TRUE(script::Checked(GetDlgItem(page, IDC_SF_CENTIMETERS)));
        EXPECT_TRUE(script::Enabled(GetDlgItem(page, IDC_SF_CHANGE)));
        Picture(sheet, "select-forms");
        script::Click(GetDlgItem(page, IDC_SF_CHANGE));
    });
    script::Then([&](HWND dlg) {
        EXPECT_EQ(script::Text(dlg), u"Change Forms");
        offered = script::Items(GetDlgItem(dlg, IDC_CF_LIST));
        script::Choose(GetDlgItem(dlg, IDC_CF_LIST), u"Label 200");
        EXPECT_EQ(Text(dlg, IDC_CF_WIDTH), u"20.00 cm");
        // The field shows the margin, not the stored edge: the form is 200 mm wide and its
        // printable area ends at 194 mm, which leaves 6 mm.
        EXPECT_EQ(Text(dlg, IDC_CF_RIGHT), u"0.60 cm");
        script::Click(GetDlgItem(dlg, IDC_CF_INCHES));
        EXPECT_EQ(Text(dlg, IDC_CF_HEIGHT), u"9.84 in");
        Picture(dlg, "change-forms");
        script::Click(GetDlgItem(dlg, IDC_CF_OK));
    });
    script::Then([&](HWND sheet) {
        HWND page = script::CurrentPage(sheet);
        EXPECT_EQ(script::Items(GetDlgItem(page, IDC_SF_LIST)),
                  (std::vector<std::u16string>{u"Label 200", u"Form 2", u"Form 3"}));
        // The page shows the new form in its own unit again.
        EXPECT_TRUE(script::Checked(GetDlgItem(page, IDC_SF_CENTIMETERS)));
        EXPECT_EQ(Text(page, IDC_SF_WIDTH), u"20.00 cm");
        script::Click(GetDlgItem(page, IDC_SF_INCHES));
        EXPECT_EQ(Text(page, IDC_SF_WIDTH), u"7.87 in");
        // Item 1 is the slot still called "Form 2"; the next step tries to give it the form that
        // slot 0 already has.
        script::Choose(GetDlgItem(page, IDC_SF_LIST), 1);
        script::Click(GetDlgItem(page, IDC_SF_CHANGE));
    });
    script::Then([&](HWND dlg) {
        script::Choose(GetDlgItem(dlg, IDC_CF_LIST), u"Label 200", true);  // a double click takes it
        EXPECT_TRUE(IsWindow(dlg));  // refused: "Form 1" has it
        script::Click(GetDlgItem(dlg, IDC_CF_CANCEL));
    });
    script::Then([&](HWND sheet) {
        HWND page = script::CurrentPage(sheet);
        EXPECT_EQ(script::Items(GetDlgItem(page, IDC_SF_LIST))[1], u"Form 2");
        script::PressSheetButton(sheet, PSBTN_OK);
    });
    EXPECT_TRUE(PrinterProperties(nullptr, printer_));
    EXPECT_EQ(offered, (std::vector<std::u16string>{u"Label 200", u"Card 150"}));
    const auto boxes = script::MessageBoxes();
    // Exactly one box over the whole session: the refused duplicate. Saving the names on OK must
    // not raise another.
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, u"This paper name is used as predefined paper name.");
    EXPECT_EQ(boxes[0].caption, u"Data Error");
    for (int slot = 1; slot <= 3; ++slot) {
        DWORD size = 0;
        PaperName(slot, &size);
        // The whole name field of 64 two-byte characters is stored, not just the text; "Label 200"
        // with its terminator would need only 20 bytes. Slots that were never changed are written
        // as well.
        EXPECT_EQ(size, 128u) << slot;
    }
    EXPECT_EQ(PaperName(1), u"Label 200");
    EXPECT_EQ(PaperName(2), u"Form 2");

    // A page on "Form 1" prints at the bound form's size.
    DRIVER_DEVMODE dm{};
    ASSERT_EQ(DocumentPropertiesW(nullptr, printer_, const_cast<LPWSTR>(kPrinter), &dm.dmPublic, nullptr,
                                  DM_OUT_BUFFER),
              IDOK);
    dm.dmPublic.dmPaperSize = PAPER_CODE_FORM1;
    // The paper code counts only when its bit in dmFields says the member is set.
    dm.dmPublic.dmFields |= DM_PAPERSIZE;
    // The printer is paused before the job starts so that the job stays in the queue, where
    // HeldJob can read it after EndDoc.
    ASSERT_TRUE(SetPrinterW(printer_, 0, nullptr, PRINTER_CONTROL_PAUSE));
    HDC dc = CreateDCW(u"WINSPOOL", kPrinter, nullptr, &dm.dmPublic);
    ASSERT_NE(dc, nullptr);
    const int dpi = GetDeviceCaps(dc, LOGPIXELSX);
    // Millimetres to pixels in whole numbers, dpi / 25.4 being written as dpi * 10 / 254. At 600
    // dpi 200 mm comes to 4724 pixels. The tolerance of 2 allows for rounding in the driver.
    EXPECT_NEAR(GetDeviceCaps(dc, PHYSICALWIDTH), 200 * dpi * 10 / 254, 2);
    DOCINFOW doc{};
    doc.cbSize = sizeof doc;
    doc.lpszDocName = u"On Form 1";
    const int job = StartDocW(dc, &doc);
    StartPage(dc);
    Rectangle(dc, 0, 0, dpi, dpi);
    EndPage(dc);
    EndDoc(dc);
    DeleteDC(dc);
    const auto report = HeldJob(job);
    ASSERT_TRUE(report.ok);
    ASSERT_EQ(report.sheets.size(), 1u);
    const auto page = report.sheets[0].OnPaper();
    // The expected size is worked out from the resolution of the printed sheet itself, so the
    // check does not depend on what the device context reported.
    const int d = int(report.sheets[0].dpi);
    EXPECT_NEAR(int(page.width), 200 * d * 10 / 254, 2);
    EXPECT_NEAR(int(page.height), 250 * d * 10 / 254, 2);
    if (const char* dir = std::getenv("KORV_PICTURE_DIR"))
        korv::imaging::WritePng(page, std::string(dir) + "/form1-sheet.png");
}

TEST_F(SelectForms, AFailedWriteAtApplyKeepsTheSheetOpen) {
    bool stayed = false;
    script::Then([&](HWND sheet) {
        HWND page = script::CurrentPage(sheet);
        // This right click produces the single help call that is checked at the end of the test.
        script::RightClick(GetDlgItem(page, IDC_SF_CHANGE));
        // The fault is armed just before OK, so that it strikes the writes of the apply, and
        // disarmed right after, so that closing the sheet and the teardown are not affected.
        plat::faults::Arm(plat::faults::Kind::RegistryWrite, 1);
        script::PressSheetButton(sheet, PSBTN_OK);
        plat::faults::DisarmAll();
        stayed = IsWindow(sheet);
        // The sheet is still open after the failed apply, and PrinterProperties does not return
        // until it closes, so the step cancels it.
        script::PressSheetButton(sheet, PSBTN_CANCEL);
    });
    PrinterProperties(nullptr, printer_);
    EXPECT_TRUE(stayed);
    const auto boxes = script::MessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, u"Could not save the form names.");
    const auto help = script::HelpCalls();
    ASSERT_EQ(help.size(), 1u);
    EXPECT_EQ(help[0].command, UINT(HELP_CONTEXTMENU));
    EXPECT_EQ(help[0].file, u"C:\\WINDOWS\\system32\\spool\\DRIVERS\\W32X86\\3\\zud1.hlp");
}

TEST_F(SelectForms, AUserWithoutRightsChangesNothing) {
    HANDLE user = nullptr;
    // A handle opened with the right to use the printer but not to administer it; this is what
    // makes the page disable its Change button.
    PRINTER_DEFAULTSW access{nullptr, nullptr, PRINTER_ACCESS_USE};
    ASSERT_TRUE(OpenPrinterW(const_cast<LPWSTR>(kPrinter), &user, &access));
    script::Then([&](HWND sheet) {
        HWND page = script::CurrentPage(sheet);
        EXPECT_FALSE(script::Enabled(GetDlgItem(page, IDC_SF_CHANGE)));
        // Sizes can still be looked at.
        script::Click(GetDlgItem(page, IDC_SF_INCHES));
        EXPECT_FALSE(Text(page, IDC_SF_WIDTH).empty());
        script::PressSheetButton(sheet, PSBTN_OK);
    });
    PrinterProperties(nullptr, user);
    ClosePrinter(user);
    // The sheet was closed with OK, yet no name may have been stored. The check reads through the
    // fixture's own handle, the user's being closed by now.
    EXPECT_EQ(PaperName(1), u"<missing>");
}

TEST_F(SelectForms, AboutOpensTheLibrarysAboutBox) {
    HANDLE user = nullptr;
    PRINTER_DEFAULTSW access{nullptr, nullptr, PRINTER_ACCESS_USE};
    ASSERT_TRUE(OpenPrinterW(const_cast<LPWSTR>(kPrinter), &user, &access));
    std::u16string title;
    script::Then([&](HWND sheet) {
        HWND page = script::CurrentPage(sheet);
        // The step for the About box is queued from inside the sheet's step, because the click
        // below does not return until that box is closed. Escape closes it, and only then is the
        // sheet cancelled.
        script::Then([&](HWND about) {
            title = script::Text(about);
            script::PressKey(VK_ESCAPE);
        });
        script::Click(GetDlgItem(page, IDC_SF_ABOUT));
        script::PressSheetButton(sheet, PSBTN_CANCEL);
    });
    PrinterProperties(nullptr, user);
    ClosePrinter(user);
    EXPECT_EQ(title, u"About");
}

}  // namespace

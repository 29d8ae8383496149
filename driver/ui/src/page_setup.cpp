// The Page Setup page (dialog 100): page size, output size with automatic
// scaling, copies, orientation, pages per sheet and their order, manual
// scaling. It edits the page settings that all pages of the sheet share;
// nothing of its own is stored anywhere else.
#include "page_setup.h"

#include <cstring>
#include <initializer_list>

#include "korv/output_size.h"
#include "korv/settings.h"
#include "profile.h"

namespace {

// The icons are loaded at 32 by 32 and drawn at the item's left edge, so the item height and the
// text offset both have to stay above 32.
constexpr int kOrderItemHeight = 36;
constexpr int kOrderTextX = 38;
constexpr int kTextChars = 512;

// The controls a user without the right to change settings cannot use.
constexpr int kEditingControls[] = {
    IDC_PAGE_SIZE,        IDC_OUTPUT_SIZE,      IDC_COPIES,           IDC_PORTRAIT,       IDC_LANDSCAPE,
    IDC_PAGE_LAYOUT,      IDC_PAGE_ORDER,       IDC_MANUAL_SCALING,   IDC_SCALE,          IDC_PROFILE,
    IDC_PROFILE_ADD,      IDC_PROFILE_EDIT,     IDC_RESTORE_DEFAULTS, IDC_PROFILE_LABEL,  IDC_PAGE_SIZE_LABEL,
    IDC_OUTPUT_SIZE_LABEL, IDC_COPIES_LABEL,    IDC_ORIENTATION_LABEL, IDC_PAGE_LAYOUT_LABEL,
    IDC_PAGE_ORDER_LABEL,
};
// Stops the build when a control is added to or dropped from the list without changing this
// number.
static_assert(sizeof(kEditingControls) / sizeof(kEditingControls[0]) == 20);

// These four are shown and hidden as a group; they are visible only with one page per sheet and
// without APPFLAG_HIDE_MANUAL_SCALING.
constexpr int kScalingControls[] = {IDC_MANUAL_SCALING, IDC_SCALE, IDC_SCALE_SPIN, IDC_SCALE_PERCENT};

// Maps an inclusive range of control ids to one help topic: control 1204 lies in 1203 to 1205 and
// gets 1402.
struct HelpPair {
    int first, last, help;
};
constexpr HelpPair kHelp[] = {
    {1001, 1002, 1001}, {1003, 1003, 1002}, {1004, 1004, 1003}, {1006, 1006, 1006}, {1009, 1009, 1006},
    {1007, 1007, 1004}, {1008, 1008, 1005}, {1010, 1010, 1007}, {1200, 1202, 1401}, {1203, 1205, 1402},
    {1206, 1209, 1403}, {1210, 1210, 1404}, {1212, 1212, 1404}, {1214, 1214, 1404}, {1216, 1217, 1405},
    {1218, 1219, 1406}, {1220, 1223, 1407}, {1226, 1226, 1409}, {1227, 1227, 1410},
};

// The first matching range wins; 0 means the control has no topic, and the callers then show
// nothing.
int HelpIdOf(int control) {
    for (const HelpPair& p : kHelp)
        if (control >= p.first && control <= p.last) return p.help;
    return 0;
}

// The icons of the order box: 2 pages portrait, 2 pages landscape, then
// the four of each of 4, 8 and 9 pages.
constexpr WORD kOrderIconIds[ORDER_ICONS] = {118, 119, 120, 121, 122, 123, 124, 125,
                                             122, 123, 124, 125, 122, 123, 124, 125};

HWND Item(HWND hDlg, int id) { return GetDlgItem(hDlg, id); }

LRESULT SendItem(HWND hDlg, int id, UINT msg, WPARAM wParam = 0, LPARAM lParam = 0) {
    return SendDlgItemMessageW(hDlg, id, msg, wParam, lParam);
}

void Enable(HWND hDlg, int id, BOOL on) { EnableWindow(Item(hDlg, id), on); }
void Show(HWND hDlg, int id, BOOL on) { ShowWindow(Item(hDlg, id), on ? SW_SHOW : SW_HIDE); }

// The stored value is an index and not a number of pages: 0 is one page, then 1, 2, 3 and 4 stand
// for 2, 4, 8 and 9. It is also the item position in the layout box.
int PagesIndex(const PAGE_SETTINGS* ps) { return ps->layout.wPagesPerSheet; }

// Setting the text raises EN_UPDATE, so OnScaleUpdate runs inside this call. It finds the stored
// scale unchanged and marks nothing.
void SetScaleText(HWND hDlg, PPAGE_SETTINGS ps) { SetDlgItemInt(hDlg, IDC_SCALE, GetEffectiveScale(ps), FALSE); }

// The text of an order item in the box (2 pages follow the orientation).
int OrderStringId(const PAGE_SETTINGS* ps, int item) {
    // With 2 pages the portrait texts come first and the landscape texts two ids later, so item 1
    // in landscape is the first id plus 3. One page per sheet has no order and gives 0.
    switch (PagesIndex(ps)) {
        case 1: return (ps->dmPublic.dmOrientation == DMORIENT_PORTRAIT ? IDS_ORDER_2UP_FIRST : IDS_ORDER_2UP_FIRST + 2) +
                       item;
        case 2: return IDS_ORDER_4UP_FIRST + item;
        case 3: return IDS_ORDER_8UP_FIRST + item;
        case 4: return IDS_ORDER_9UP_FIRST + item;
    }
    return 0;
}

// Rebuilds the order box for the current layout and orientation. With one page per sheet OrderWord
// gives null, and the box stays empty.
void FillOrderBox(HWND hDlg, PPAGE_SETTINGS ps) {
    SendItem(hDlg, IDC_PAGE_ORDER, CB_RESETCONTENT);
    const int n = PagesIndex(ps);
    SHORT* stored = OrderWord(ps, n);
    if (!stored) return;
    int firstIcon = 0, count = 4;
    if (n == 1) {
        count = 2;
        firstIcon = ps->dmPublic.dmOrientation == DMORIENT_PORTRAIT ? 0 : 2;
    } else {
        // The first four icons belong to the 2-page layouts, then each layout has four: index 3,
        // which is 8 pages, starts at 4 + 1 * 4 = 8.
        firstIcon = 4 + (n - 2) * 4;
    }
    for (int i = 0; i < count; ++i) {
        // The item's string is only a placeholder, since DrawOrderItem loads the real text when it
        // draws. The item data lends the icon handle; the settings go on owning it.
        const LRESULT at = SendItem(hDlg, IDC_PAGE_ORDER, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(u" "));
        if (at >= 0)
            SendItem(hDlg, IDC_PAGE_ORDER, CB_SETITEMDATA, static_cast<WPARAM>(at),
                     reinterpret_cast<LPARAM>(ps->layout.ahOrderIcons[firstIcon + i]));
    }
    SendItem(hDlg, IDC_PAGE_ORDER, CB_SETCURSEL, static_cast<WPARAM>(OrderItemFromStored(n, *stored)));
    // An index of -1 sets the height of the closed box's selection field; index 0 sets that of the
    // list items.
    SendItem(hDlg, IDC_PAGE_ORDER, CB_SETITEMHEIGHT, static_cast<WPARAM>(-1), kOrderItemHeight);
    SendItem(hDlg, IDC_PAGE_ORDER, CB_SETITEMHEIGHT, 0, kOrderItemHeight);
}

// The counterpart of SetNupState: output size and scaling come back and the order box goes. The
// two must treat the same controls, or one would stay in the wrong state after a change of layout.
void SetSinglePageState(HWND hDlg, PPAGE_SETTINGS ps) {
    Enable(hDlg, IDC_OUTPUT_SIZE, TRUE);
    Enable(hDlg, IDC_OUTPUT_SIZE_LABEL, TRUE);
    Enable(hDlg, IDC_MANUAL_SCALING, TRUE);
    Enable(hDlg, IDC_PAGE_ORDER_LABEL, FALSE);
    Show(hDlg, IDC_PAGE_ORDER, FALSE);
    Show(hDlg, IDC_PAGE_ORDER_LABEL, FALSE);
    const BOOL showScaling = !(ps->dwAppFlags & APPFLAG_HIDE_MANUAL_SCALING);
    // The group is set either way, as SetNupState may have hidden it before.
    for (int id : kScalingControls) Show(hDlg, id, showScaling);
}

void SetNupState(HWND hDlg) {
    Enable(hDlg, IDC_OUTPUT_SIZE, FALSE);
    Enable(hDlg, IDC_OUTPUT_SIZE_LABEL, FALSE);
    Enable(hDlg, IDC_MANUAL_SCALING, FALSE);
    Enable(hDlg, IDC_PAGE_ORDER_LABEL, TRUE);
    Show(hDlg, IDC_PAGE_ORDER, TRUE);
    Show(hDlg, IDC_PAGE_ORDER_LABEL, TRUE);
    for (int id : kScalingControls) Show(hDlg, id, FALSE);
}

// Several pages per sheet print at the page's own size on the page's paper.
void EnterNup(HWND hDlg, PPAGE_SETTINGS ps) {
    // With the fit switched off, GetOutputSizeScale returns 100, which OnPageLayout relies on when
    // it resets the scale right after this call.
    ps->layout.dwFitToOutputSize = 0;
    // The page size box must already be filled and selected here, which is why RefreshAll builds
    // it before it comes to the layout.
    const LRESULT sel = SendItem(hDlg, IDC_PAGE_SIZE, CB_GETCURSEL);
    if (sel >= 0) ps->layout.wOutputPaperIndex = static_cast<SHORT>(sel);
    SendItem(hDlg, IDC_OUTPUT_SIZE, CB_SETCURSEL, 0);
    ps->layout.dwOutputSize = 0;
    SetNupState(hDlg);
    FillOrderBox(hDlg, ps);
}

// Appends the names in table order, so a list position is a table row in the page size box. In the
// output size box it is the row plus 1, as the entry for matching the page size comes first.
void FillPaperNames(HWND hDlg, int id, PPAGE_SETTINGS ps) {
    WCHAR name[CUSTOM_FORM_NAME_CHARS];
    for (int i = 0; i < PAPER_TABLE_ROWS; ++i) {
        GetPaperDisplayName(&ps->layout.aPaperTable[i], ps->forms.aCustomForms, name, CUSTOM_FORM_NAME_CHARS);
        SendItem(hDlg, id, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name));
    }
}

// Rebuilds all controls from the settings, and corrects the settings where they do not fit. The
// order counts: EnterNup in step 5 reads the page size box of step 1 and may undo the output size
// of step 2, and the preview has to come last to show the result.
void RefreshAll(HWND hDlg, PPAGE_SETTINGS ps) {
    PAGE_LAYOUT_BLOCK& L = ps->layout;
    // 1. Page size.
    SendItem(hDlg, IDC_PAGE_SIZE, CB_RESETCONTENT);
    FillPaperNames(hDlg, IDC_PAGE_SIZE, ps);
    int page = FindPaperIndex(ps, ps->dmPublic.dmPaperSize);
    // A paper code without a table row is replaced by the locale's usual size. Should that be
    // absent too, page stays -1, which leaves the box without a selection.
    if (page < 0) {
        ps->dmPublic.dmPaperSize = IsMetricLocale() ? DMPAPER_A4 : DMPAPER_LETTER;
        page = FindPaperIndex(ps, ps->dmPublic.dmPaperSize);
    }
    SendItem(hDlg, IDC_PAGE_SIZE, CB_SETCURSEL, static_cast<WPARAM>(page));
    const SHORT code = static_cast<SHORT>(ps->dmPublic.dmPaperSize & 0x7FFF);
    // A difference means the paper was changed elsewhere than in OnPageSize, for example by a
    // profile, so output paper and scale are brought up to date. With an unchanged code the scale
    // stays, which keeps a manual one across refreshes.
    if (code != L.wLastPaperSize) {
        if (L.dwFitToOutputSize != 1 && page >= 0) L.wOutputPaperIndex = static_cast<SHORT>(page);
        L.wLastPaperSize = code;
        SetEffectiveScale(ps, static_cast<SHORT>(GetOutputSizeScale(ps)));
    }
    // 2. Output size.
    SendItem(hDlg, IDC_OUTPUT_SIZE, CB_RESETCONTENT);
    WCHAR text[CUSTOM_FORM_NAME_CHARS];
    LoadStringW(UiModule(), IDS_MATCH_PAGE_SIZE, text, CUSTOM_FORM_NAME_CHARS);
    SendItem(hDlg, IDC_OUTPUT_SIZE, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
    FillPaperNames(hDlg, IDC_OUTPUT_SIZE, ps);
    // Item 0 is the entry for matching the page size, so table row 2 is shown as item 3.
    const int output = L.dwFitToOutputSize == 1 ? L.wOutputPaperIndex + 1 : 0;
    SendItem(hDlg, IDC_OUTPUT_SIZE, CB_SETCURSEL, static_cast<WPARAM>(output));
    L.dwOutputSize = static_cast<DWORD>(output);
    // 3. Copies.
    SendItem(hDlg, IDC_COPIES_SPIN, UDM_SETRANGE, 0, MAKELONG(COPIES_MAX, 1));
    SendItem(hDlg, IDC_COPIES_SPIN, UDM_SETPOS, 0, MAKELONG(ps->dmPublic.dmCopies, 0));
    // Limits only what the user types; text set by the program is not cut.
    SendItem(hDlg, IDC_COPIES, EM_LIMITTEXT, 3);
    SetDlgItemInt(hDlg, IDC_COPIES, static_cast<UINT>(ps->dmPublic.dmCopies), FALSE);
    // 4. Orientation.
    const BOOL portrait = ps->dmPublic.dmOrientation == DMORIENT_PORTRAIT;
    CheckDlgButton(hDlg, IDC_PORTRAIT, portrait ? BST_CHECKED : BST_UNCHECKED);
    CheckDlgButton(hDlg, IDC_LANDSCAPE, portrait ? BST_UNCHECKED : BST_CHECKED);
    // 5. Pages per sheet.
    SendItem(hDlg, IDC_PAGE_LAYOUT, CB_RESETCONTENT);
    for (int i = 0; i < 5; ++i) {
        LoadStringW(UiModule(), static_cast<UINT>(IDS_PAGES_PER_SHEET_FIRST + i), text, CUSTOM_FORM_NAME_CHARS);
        SendItem(hDlg, IDC_PAGE_LAYOUT, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
    }
    SendItem(hDlg, IDC_PAGE_LAYOUT, CB_SETCURSEL, static_cast<WPARAM>(PagesIndex(ps)));
    // Also runs on a plain refresh, so several pages per sheet always go with a cleared fit and
    // item 0 in the output box.
    if (PagesIndex(ps) > 0)
        EnterNup(hDlg, ps);
    else
        SetSinglePageState(hDlg, ps);
    // 6. Manual scaling.
    CheckDlgButton(hDlg, IDC_MANUAL_SCALING, L.dwManualScaling ? BST_CHECKED : BST_UNCHECKED);
    // The scale edit and its up-down can be used only while manual scaling is on; the scale is
    // still shown when it is off.
    Enable(hDlg, IDC_SCALE, L.dwManualScaling != 0);
    Enable(hDlg, IDC_SCALE_SPIN, L.dwManualScaling != 0);
    // 7. Scale.
    if (ps->dwAppFlags & APPFLAG_HIDE_MANUAL_SCALING) {
        for (int id : kScalingControls) Show(hDlg, id, FALSE);
    } else {
        SendItem(hDlg, IDC_SCALE_SPIN, UDM_SETRANGE, 0, MAKELONG(SCALE_MAX, SCALE_MIN));
        SendItem(hDlg, IDC_SCALE_SPIN, UDM_SETPOS, 0, MAKELONG(GetEffectiveScale(ps), 0));
        SendItem(hDlg, IDC_SCALE, EM_LIMITTEXT, 3);
        SetScaleText(hDlg, ps);
    }
    // 8. Preview.
    UpdateLayoutPreview(hDlg, ps);
}

// Has to run after RefreshAll, which enables controls again according to the settings. Called
// earlier, it would leave a user without permission with working controls.
void DisableForReadOnly(HWND hDlg, const PAGE_SETTINGS* ps) {
    if (ps->bPermission) return;
    for (int id : kEditingControls) Enable(hDlg, id, FALSE);
    // The up-downs write into their edits, so they go too.
    Enable(hDlg, IDC_COPIES_SPIN, FALSE);
    Enable(hDlg, IDC_SCALE_SPIN, FALSE);
}

// Runs an edit's check at most once more from inside itself (its own
// rewrites of the text come back as EN_UPDATE).
struct EditDepth {
    // The counter lives in the page settings and is shared by both edits. Two runs may be active
    // at a time; a third, nested one sees a count of 2 and does nothing, which ends the chain of
    // rewrites.
    explicit EditDepth(PPAGE_SETTINGS ps) : ps_(ps), entered_(ps->dwPageSetupEditDepth < 2) {
        if (entered_) ++ps_->dwPageSetupEditDepth;
    }
    ~EditDepth() {
        // Takes back only this object's own increment, so a refused run does not lower the count
        // for the runs around it.
        if (entered_) --ps_->dwPageSetupEditDepth;
    }
    bool entered() const { return entered_; }

private:
    PPAGE_SETTINGS ps_;
    bool entered_;
};

// A selStart of 0 selects the whole number, so the next key replaces it; 1 keeps the first digit
// and selects the rest.
void ReplaceEditText(HWND hDlg, int id, int value, int selStart) {
    SetDlgItemInt(hDlg, id, static_cast<UINT>(value), FALSE);
    SendItem(hDlg, id, EM_SETSEL, static_cast<WPARAM>(selStart), -1);
}

// Checks the text after each change. Text with a non-digit is put back to the stored count; a
// number out of range is moved to the nearest limit, so the settings keep a count from 1 to
// COPIES_MAX.
void OnCopiesUpdate(HWND hDlg, PPAGE_SETTINGS ps) {
    EditDepth depth(ps);
    if (!depth.entered()) return;
    if (!IsDigitText(hDlg, IDC_COPIES)) {
        MessageBeep(MB_ICONASTERISK);
        SetDlgItemInt(hDlg, IDC_COPIES, static_cast<UINT>(ps->dmPublic.dmCopies), FALSE);
        return;
    }
    int v = static_cast<int>(GetDlgItemInt(hDlg, IDC_COPIES, nullptr, FALSE));
    // Compared before the value is stored, so the program's own rewrite of the same number does
    // not mark the page as changed.
    if (v != ps->dmPublic.dmCopies) MarkPageChanged(hDlg, 1);
    SendItem(hDlg, IDC_COPIES_SPIN, UDM_SETPOS, 0, MAKELONG(v, 0));
    // An emptied edit passes IsDigitText and reads as 0, so it becomes 1 at once, selected for
    // overtyping.
    if (v <= 0 || v > COPIES_MAX) {
        v = v <= 0 ? 1 : COPIES_MAX;
        ReplaceEditText(hDlg, IDC_COPIES, v, 0);
        MessageBeep(MB_ICONASTERISK);
    }
    ps->dmPublic.dmCopies = static_cast<short>(v);
}

void OnScaleUpdate(HWND hDlg, PPAGE_SETTINGS ps) {
    EditDepth depth(ps);
    if (!depth.entered()) return;
    if (!IsDigitText(hDlg, IDC_SCALE)) {
        MessageBeep(MB_ICONASTERISK);
        SetScaleText(hDlg, ps);
        return;
    }
    const int v = static_cast<int>(GetDlgItemInt(hDlg, IDC_SCALE, nullptr, FALSE));
    if (v != GetEffectiveScale(ps)) MarkPageChanged(hDlg, 1);
    // Only a scale within the limits is stored. Otherwise the old one stays until the corrected
    // text comes in.
    if (v >= SCALE_MIN && v <= SCALE_MAX) {
        SendItem(hDlg, IDC_SCALE_SPIN, UDM_SETPOS, 0, MAKELONG(v, 0));
        SetEffectiveScale(ps, static_cast<SHORT>(v));
    }
    // Each rewrite re-enters this method through EN_UPDATE, and that inner run stores the new
    // value if it is in range. If 5 is below the least scale, it turns into 50 with the 0
    // selected, so typing 7 then makes 57.
    if (v <= 0) {
        ReplaceEditText(hDlg, IDC_SCALE, SCALE_MIN, 0);
        MessageBeep(MB_ICONASTERISK);
    } else if (v < SCALE_MIN) {
        // The next digit typed replaces the added zero.
        ReplaceEditText(hDlg, IDC_SCALE, v * 10, 1);
    } else if (v > SCALE_MAX) {
        ReplaceEditText(hDlg, IDC_SCALE, SCALE_MAX, 0);
        MessageBeep(MB_ICONASTERISK);
    }
    UpdatePreviewScale(hDlg, ps);
}

// Replaces the current scale, a manual one included, by the one that fits page to output paper, or
// by 100 without a fit.
void SetScaleFromOutput(HWND hDlg, PPAGE_SETTINGS ps) {
    SetEffectiveScale(ps, static_cast<SHORT>(GetOutputSizeScale(ps)));
    SetScaleText(hDlg, ps);
}

void OnPageSize(HWND hDlg, PPAGE_SETTINGS ps) {
    const LRESULT sel = SendItem(hDlg, IDC_PAGE_SIZE, CB_GETCURSEL);
    // CB_GETCURSEL gives a negative value when nothing is selected; the check comes before the
    // value is used as a table row.
    if (sel < 0 || sel >= PAPER_TABLE_ROWS) return;
    const PAPER_TABLE_ENTRY& e = ps->layout.aPaperTable[sel];
    ps->dmPublic.dmPaperSize = e.code;
    // Remembered so that the next RefreshAll does not take the user's own choice for a change from
    // elsewhere and recompute the scale.
    ps->layout.wLastPaperSize = static_cast<SHORT>(e.code & 0x7FFF);
    WCHAR name[CUSTOM_FORM_NAME_CHARS];
    GetPaperDisplayName(&e, ps->forms.aCustomForms, name, CUSTOM_FORM_NAME_CHARS);
    CopyStringN(ps->dmPublic.dmFormName, name, CCHFORMNAME);
    // Without a fit the output paper follows the page; with one, the chosen output paper stays and
    // only the scale changes.
    if (ps->layout.dwFitToOutputSize == 0) ps->layout.wOutputPaperIndex = static_cast<SHORT>(sel);
    SetScaleFromOutput(hDlg, ps);
    UpdateLayoutPreview(hDlg, ps);
    MarkPageChanged(hDlg, 1);
}

void OnOutputSize(HWND hDlg, PPAGE_SETTINGS ps) {
    const LRESULT s = SendItem(hDlg, IDC_OUTPUT_SIZE, CB_GETCURSEL);
    // PAPER_TABLE_ROWS itself is allowed, as this box has one item more than the table: item s
    // stands for row s - 1.
    if (s < 0 || s > PAPER_TABLE_ROWS) return;
    ps->layout.dwOutputSize = static_cast<DWORD>(s);
    if (s > 0) {
        ps->layout.dwFitToOutputSize = 1;
        ps->layout.wOutputPaperIndex = static_cast<SHORT>(s - 1);
    } else {
        const LRESULT page = SendItem(hDlg, IDC_PAGE_SIZE, CB_GETCURSEL);
        if (page >= 0) ps->layout.wOutputPaperIndex = static_cast<SHORT>(page);
        ps->layout.dwFitToOutputSize = 0;
    }
    SetScaleFromOutput(hDlg, ps);
    UpdateLayoutPreview(hDlg, ps);
    MarkPageChanged(hDlg, 1);
}

void OnOrientation(HWND hDlg, PPAGE_SETTINGS ps) {
    const short orientation = IsDlgButtonChecked(hDlg, IDC_PORTRAIT) == BST_CHECKED ? DMORIENT_PORTRAIT
                                                                                     : DMORIENT_LANDSCAPE;
    // Both radio buttons lead here, and a click on the one already chosen must not mark the page
    // as changed.
    if (orientation == ps->dmPublic.dmOrientation) return;
    ps->dmPublic.dmOrientation = orientation;
    // Needed because icons and texts of the 2-page orders differ between portrait and landscape.
    FillOrderBox(hDlg, ps);
    UpdateLayoutPreview(hDlg, ps);
    MarkPageChanged(hDlg, 1);
}

void OnPageLayout(HWND hDlg, PPAGE_SETTINGS ps) {
    const LRESULT sel = SendItem(hDlg, IDC_PAGE_LAYOUT, CB_GETCURSEL);
    if (sel < 0 || sel > 4) return;
    ps->layout.wPagesPerSheet = static_cast<SHORT>(sel);
    // Several pages per sheet set the scale back to 100 through the cleared fit. Going back to one
    // page keeps the scale but not the output size chosen earlier.
    if (sel > 0) {
        EnterNup(hDlg, ps);
        SetScaleFromOutput(hDlg, ps);
    } else {
        SetSinglePageState(hDlg, ps);
    }
    UpdateLayoutPreview(hDlg, ps);
    MarkPageChanged(hDlg, 1);
}

void OnPageOrder(HWND hDlg, PPAGE_SETTINGS ps) {
    const LRESULT item = SendItem(hDlg, IDC_PAGE_ORDER, CB_GETCURSEL);
    SHORT* stored = OrderWord(ps, PagesIndex(ps));
    if (item < 0 || !stored) return;
    *stored = static_cast<SHORT>(OrderStoredFromItem(PagesIndex(ps), static_cast<int>(item)));
    UpdateLayoutPreview(hDlg, ps);
    MarkPageChanged(hDlg, 1);
}

void OnManualScaling(HWND hDlg, PPAGE_SETTINGS ps) {
    const BOOL on = IsDlgButtonChecked(hDlg, IDC_MANUAL_SCALING) == BST_CHECKED;
    ps->layout.dwManualScaling = on ? 1 : 0;
    // Switching manual scaling off drops the typed scale for the computed one; switching it on
    // keeps the current scale as the starting point.
    if (!on) SetScaleFromOutput(hDlg, ps);
    Enable(hDlg, IDC_SCALE, on);
    Enable(hDlg, IDC_SCALE_SPIN, on);
    UpdateLayoutPreview(hDlg, ps);
    MarkPageChanged(hDlg, 1);
}

void OnRestoreDefaults(HWND hDlg, PPAGE_SETTINGS ps) {
    RestorePageSetupDefaults(ps);
    RefreshAll(hDlg, ps);
    // Sent as a dialog message rather than by SetFocus, so that the dialog manager also keeps the
    // default button in step with the focus.
    SendMessageW(hDlg, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(Item(hDlg, IDC_RESTORE_DEFAULTS)), TRUE);
    MarkPageChanged(hDlg, 1);
    ps->layout.dwOutputSize = 0;
}

void OnCommand(HWND hDlg, PPAGE_SETTINGS ps, int id, int code) {
    switch (id) {
        case IDC_PAGE_SIZE:
            if (code == CBN_SELCHANGE) OnPageSize(hDlg, ps);
            break;
        case IDC_OUTPUT_SIZE:
            if (code == CBN_SELCHANGE) OnOutputSize(hDlg, ps);
            break;
        case IDC_COPIES:
            if (code == EN_UPDATE) OnCopiesUpdate(hDlg, ps);
            break;
        case IDC_PORTRAIT:
        case IDC_LANDSCAPE:
            if (code == BN_CLICKED) OnOrientation(hDlg, ps);
            break;
        case IDC_PAGE_LAYOUT:
            if (code == CBN_SELCHANGE) OnPageLayout(hDlg, ps);
            break;
        case IDC_PAGE_ORDER:
            if (code == CBN_SELCHANGE) OnPageOrder(hDlg, ps);
            break;
        case IDC_MANUAL_SCALING:
            if (code == BN_CLICKED) OnManualScaling(hDlg, ps);
            break;
        case IDC_SCALE:
            if (code == EN_UPDATE) OnScaleUpdate(hDlg, ps);
            break;
        case IDC_OVERLAY:
            // The overlay dialog is modal and works on the same settings; only its OK marks the
            // profile as modified.
            if (code == BN_CLICKED &&
                DialogBoxParamW(UiModule(), MAKEINTRESOURCEW(104), hDlg, OverlayDlgProc,
                                reinterpret_cast<LPARAM>(ps)) == IDOK)
                MarkProfileModified(hDlg);
            break;
        case IDC_RESTORE_DEFAULTS:
            if (code == BN_CLICKED) OnRestoreDefaults(hDlg, ps);
            break;
        case IDC_VIEW_SETTINGS:
            if (code == BN_CLICKED) ShowViewSettings(hDlg, ps, 0);
            break;
        case IDC_PROFILE:
        case IDC_PROFILE_ADD:
        case IDC_PROFILE_EDIT:
            // A nonzero result means the settings may have changed, so all controls are rebuilt
            // and a read-only user's are disabled again.
            if (HandleProfileCommand(hDlg, ps, id, code, 0)) {
                RefreshAll(hDlg, ps);
                DisableForReadOnly(hDlg, ps);
            }
            break;
    }
}

void DrawOrderItem(HWND hDlg, PPAGE_SETTINGS ps, const DRAWITEMSTRUCT* di) {
    // DrawFocusRect inverts pixels, so the same call draws and removes the frame. Painting the
    // item in this case as well would upset that pairing.
    if (di->itemAction & ODA_FOCUS) {
        DrawFocusRect(di->hDC, &di->rcItem);
        return;
    }
    // An item of -1 stands for an empty box, which has neither icon nor text to draw.
    if (di->itemID == static_cast<UINT>(-1) || !(di->itemAction & (ODA_DRAWENTIRE | ODA_SELECT))) return;
    const BOOL selected = (di->itemState & ODS_SELECTED) != 0;
    const COLORREF fill = GetSysColor(selected ? COLOR_HIGHLIGHT : COLOR_WINDOW);
    // Rectangle draws its outline with the pen, so the pen takes the fill colour too. Both objects
    // are selected out again before they are deleted.
    HPEN pen = CreatePen(PS_SOLID, 1, fill);
    HBRUSH brush = CreateSolidBrush(fill);
    HGDIOBJ oldPen = SelectObject(di->hDC, pen);
    HGDIOBJ oldBrush = SelectObject(di->hDC, brush);
    Rectangle(di->hDC, di->rcItem.left, di->rcItem.top, di->rcItem.right, di->rcItem.bottom);
    SelectObject(di->hDC, oldPen);
    SelectObject(di->hDC, oldBrush);
    DeleteObject(pen);
    DeleteObject(brush);
    // The item data is null if the icon could not be loaded; the text is drawn all the same.
    if (HICON icon = reinterpret_cast<HICON>(di->itemData)) DrawIcon(di->hDC, di->rcItem.left, di->rcItem.top, icon);
    WCHAR text[64];
    const int length = LoadStringW(UiModule(), static_cast<UINT>(OrderStringId(ps, static_cast<int>(di->itemID))),
                                   text, 64);
    TEXTMETRICW tm{};
    GetTextMetricsW(di->hDC, &tm);
    // Centres the line in the item: a text 16 high in an item of 36 starts 10 below the top.
    const int y = di->rcItem.top + (di->rcItem.bottom - di->rcItem.top - tm.tmHeight) / 2;
    SetTextColor(di->hDC, GetSysColor(selected ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
    SetBkColor(di->hDC, fill);
    ExtTextOutW(di->hDC, di->rcItem.left + kOrderTextX, y, ETO_CLIPPED, &di->rcItem, text,
                static_cast<UINT>(length), nullptr);
    (void)hDlg;
}

// Shows the help menu for one control. A click on the dialog itself, a missing help file and a
// control without a topic are passed over.
void ShowContextHelp(HWND hDlg, PPAGE_SETTINGS ps, HWND control) {
    if (!control || control == hDlg || !ps->pszHelpFile) return;
    int id = GetDlgCtrlID(control);
    // Both controls share the preview group's topic, and their own ids need no row in the help
    // table.
    if (id == IDC_LAYOUT_IMAGE || id == IDC_SETTINGS_ICON) id = IDC_PREVIEW_GROUP;
    const int help = HelpIdOf(id);
    if (!help) return;
    // WinHelpW expects pairs of control id and topic id, ended by a pair of zeros.
    DWORD pairs[4] = {static_cast<DWORD>(id), static_cast<DWORD>(help), 0, 0};
    WinHelpW(control, ps->pszHelpFile, HELP_CONTEXTMENU, reinterpret_cast<ULONG_PTR>(pairs));
}

void OnInitDialog(HWND hDlg, PPAGE_SETTINGS ps) {
    InitProfileControls(hDlg, ps);
    // The icons have to be loaded before RefreshAll, which puts their handles into the order box.
    // Ids that occur more than once are loaded each time without sharing, so every slot owns a
    // handle that OnDestroy can destroy once.
    for (int i = 0; i < ORDER_ICONS; ++i)
        ps->layout.ahOrderIcons[i] = static_cast<HICON>(
            LoadImageW(UiModule(), MAKEINTRESOURCEW(kOrderIconIds[i]), IMAGE_ICON, 32, 32, 0));
    RefreshAll(hDlg, ps);
    DisableForReadOnly(hDlg, ps);
}

// Other pages edit the same settings, so everything is checked and shown anew whenever this page
// comes to the front. ValidatePageSize runs before the controls are filled, and the read-only
// state is applied after them.
void OnSetActive(HWND hDlg, PPAGE_SETTINGS ps) {
    RefreshProfileControls(hDlg, ps);
    ValidatePageSize(ps);
    RefreshAll(hDlg, ps);
    Enable(hDlg, IDC_OVERLAY, !(ps->dwAppFlags & APPFLAG_NO_OVERLAY));
    DisableForReadOnly(hDlg, ps);
    UpdateLayoutPreview(hDlg, ps);
}

void OnDestroy(HWND hDlg, PPAGE_SETTINGS ps) {
    ReleaseProfileControls(hDlg, ps);
    for (HICON& icon : ps->layout.ahOrderIcons) {
        if (icon) DestroyIcon(icon);
        // Cleared so that a handle which no longer exists is neither drawn nor destroyed a second
        // time.
        icon = nullptr;
    }
}

}  // namespace

// ---- Helpers ------------------------------------------------------------

int FindPaperIndex(const PAGE_SETTINGS* ps, SHORT code) {
    // The comparison uses the full code; -1 means the table has no such paper, and callers have to
    // check that before indexing.
    for (int i = 0; i < PAPER_TABLE_ROWS; ++i)
        if (ps->layout.aPaperTable[i].code == code) return i;
    return -1;
}

SHORT GetEffectiveScale(const PAGE_SETTINGS* ps) {
    // The scale is kept in one of two places, chosen by APPFLAG_APP_SCALE. Reading through this
    // method and writing through SetEffectiveScale keeps both on the same one.
    return (ps->dwAppFlags & APPFLAG_APP_SCALE) ? ps->dmPublic.dmScale : ps->layout.wManualScale;
}

void SetEffectiveScale(PPAGE_SETTINGS ps, SHORT scale) {
    if (ps->dwAppFlags & APPFLAG_APP_SCALE)
        ps->dmPublic.dmScale = scale;
    else
        ps->layout.wManualScale = scale;
}

int ClampScale(int percent) {
    if (percent < SCALE_MIN) return SCALE_MIN;
    if (percent > SCALE_MAX) return SCALE_MAX;
    return percent;
}

int CustomFormScale(const PAGE_SETTINGS* ps, int p, int o) {
    // Two standard papers have their scale in the fixed table, which GetOutputSizeScale consults
    // first; here they just give 100.
    if (p < korv::output_size::kStandardRows && o < korv::output_size::kStandardRows) return 100;
    // The shared computation reads the slots from a settings record; it
    // guards against empty areas, so page and driver scale alike.
    DRIVER_DEVMODE dm;
    // Only the form slots of this temporary record are filled in, so the computation must not
    // depend on any other member.
    std::memcpy(dm.dmPrivate.aCustomForms, ps->forms.aCustomForms, sizeof dm.dmPrivate.aCustomForms);
    return ClampScale(korv::output_size::ComputeOutputSizeScale(dm, p, o));
}

// Computes the scale without storing it. It is 100 without a fit, and also when either paper has
// no valid row.
int GetOutputSizeScale(const PAGE_SETTINGS* ps) {
    if (ps->layout.dwFitToOutputSize != 1) return 100;
    const int p = FindPaperIndex(ps, ps->dmPublic.dmPaperSize);
    if (p < 0) return 100;
    const int o = ps->layout.wOutputPaperIndex;
    if (o < 0 || o >= PAPER_TABLE_ROWS) return 100;
    // The fixed table covers standard papers only and is indexed by page row, then output row. As
    // soon as one side is a custom form, the scale is computed from the sizes.
    if (p < korv::output_size::kStandardRows && o < korv::output_size::kStandardRows)
        return korv::output_size::kTable[p][o];
    return CustomFormScale(ps, p, o);
}

void ValidatePageSize(PPAGE_SETTINGS ps) {
    int page = FindPaperIndex(ps, ps->dmPublic.dmPaperSize);
    if (page < 0) {
        ps->dmPublic.dmPaperSize = IsMetricLocale() ? DMPAPER_A4 : DMPAPER_LETTER;
        page = FindPaperIndex(ps, ps->dmPublic.dmPaperSize);
    }
    if (ps->layout.dwFitToOutputSize == 0 && page >= 0) ps->layout.wOutputPaperIndex = static_cast<SHORT>(page);
    // A manual scale belongs to the user and is kept; otherwise the scale has to follow the paper
    // just corrected.
    if (!ps->layout.dwManualScaling) SetEffectiveScale(ps, static_cast<SHORT>(GetOutputSizeScale(ps)));
}

void RestorePageSetupDefaults(PPAGE_SETTINGS ps) {
    const BOOL metric = IsMetricLocale();
    ps->dmPublic.dmPaperSize = metric ? DMPAPER_A4 : DMPAPER_LETTER;
    LoadStringW(UiModule(), metric ? IDS_PAPER_A4 : IDS_PAPER_LETTER, ps->dmPublic.dmFormName, CCHFORMNAME);
    // Fixed row numbers, so A4 has to stay in row 2 and Letter in row 0 of the paper table.
    ps->layout.wOutputPaperIndex = metric ? 2 : 0;
    ps->dmPublic.dmCopies = 1;
    ps->dmPublic.dmOrientation = DMORIENT_PORTRAIT;
    SetEffectiveScale(ps, 100);
    ps->layout.dwFitToOutputSize = 0;
    ps->layout.dwManualScaling = 0;
    ps->layout.wPagesPerSheet = 0;
    ps->layout.wOrder2Up = ps->layout.wOrder4Up = ps->layout.wOrder8Up = ps->layout.wOrder9Up = 0;
    // With the code recorded, the RefreshAll that follows sees no change of paper and leaves the
    // scale at 100.
    ps->layout.wLastPaperSize = static_cast<SHORT>(ps->dmPublic.dmPaperSize & 0x7FFF);
}

// Brings stored indexes back into range before they serve as table rows or list positions. A bad
// output paper falls back to the page's own row, or to row 0 if the page has none; the others fall
// back to 0.
void NormalizeLayoutIndexes(PPAGE_SETTINGS ps) {
    PAGE_LAYOUT_BLOCK& L = ps->layout;
    if (L.wOutputPaperIndex < 0 || L.wOutputPaperIndex >= PAPER_TABLE_ROWS) {
        const int page = FindPaperIndex(ps, ps->dmPublic.dmPaperSize);
        L.wOutputPaperIndex = static_cast<SHORT>(page >= 0 ? page : 0);
    }
    if (L.wPagesPerSheet < 0 || L.wPagesPerSheet > 4) L.wPagesPerSheet = 0;
    if (L.wOrder2Up < 0 || L.wOrder2Up > 1) L.wOrder2Up = 0;
    for (SHORT* w : {&L.wOrder4Up, &L.wOrder8Up, &L.wOrder9Up})
        if (*w < 0 || *w > 3) *w = 0;
}

// Digits as the locale classes them, full-width ones excepted. A digit of
// another script passes, and the number read from it is 0 (the edits then
// put in their lowest value).
BOOL IsDigitText(HWND hDlg, int id) {
    WCHAR text[kTextChars + 1] = {};
    const int length = GetDlgItemTextW(hDlg, id, text, kTextChars + 1);
    // An empty edit counts as digits; the callers then read it as 0 and put in their lowest value.
    if (length <= 0) return TRUE;
    WORD kind1[kTextChars + 1] = {}, kind3[kTextChars + 1] = {};
    // Each call fills one WORD per character. Two calls are needed because the digit class and the
    // full-width class belong to different type sets.
    if (!GetStringTypeW(CT_CTYPE1, text, length, kind1) || !GetStringTypeW(CT_CTYPE3, text, length, kind3))
        return FALSE;
    for (int i = 0; i < length; ++i)
        if (!(kind1[i] & C1_DIGIT) || (kind3[i] & C3_FULLWIDTH)) return FALSE;
    return TRUE;
}

// Leaves a string that is ended within size for a usable buffer, empty when there is no entry.
// Custom forms take their name from the slot, the others from the string table.
void GetPaperDisplayName(const PAPER_TABLE_ENTRY* entry, const CUSTOM_FORM_SLOT* slots, LPWSTR buffer, int size) {
    if (!buffer || size <= 0) return;
    buffer[0] = 0;
    if (!entry) return;
    if (entry->code >= PAPER_CODE_FORM1 && entry->code <= PAPER_CODE_FORM3 && slots) {
        const CUSTOM_FORM_SLOT& slot = slots[entry->code - PAPER_CODE_FORM1];
        int i = 0;
        // A slot name may fill its array without an ending zero, so the loop stops at the slot's
        // length as well as at the buffer's.
        for (; i < size - 1 && i < CUSTOM_FORM_NAME_CHARS && slot.name[i]; ++i) buffer[i] = slot.name[i];
        buffer[i] = 0;
        return;
    }
    LoadStringW(UiModule(), static_cast<UINT>(entry->stringId), buffer, size);
}

// Each layout keeps its own order, so switching between them does not lose a choice. Null stands
// for one page per sheet, and callers use it to tell that there is no order.
SHORT* OrderWord(PPAGE_SETTINGS ps, int pagesIndex) {
    switch (pagesIndex) {
        case 1: return &ps->layout.wOrder2Up;
        case 2: return &ps->layout.wOrder4Up;
        case 3: return &ps->layout.wOrder8Up;
        case 4: return &ps->layout.wOrder9Up;
    }
    return nullptr;
}

int OrderItemFromStored(int pagesIndex, int stored) {
    // For 4, 8 and 9 pages the values 1 and 2 trade places: stored 1 is shown as item 2, and
    // stored 2 as item 1. The 2-page layout is stored as shown.
    if (pagesIndex >= 2 && (stored == 1 || stored == 2)) return 3 - stored;
    return stored;
}

// The swap is its own inverse, so the same method serves in both directions.
int OrderStoredFromItem(int pagesIndex, int item) { return OrderItemFromStored(pagesIndex, item); }

// ---- The page -------------------------------------------------------------

INT_PTR CALLBACK PageSetupDlgProc(HWND hDlg, UINT msg, WPARAM wParam, LPARAM lParam) {
    // Handled before the settings are looked up, since InitPageContext supplies them from the page
    // structure in lParam.
    if (msg == WM_INITDIALOG) {
        PPAGE_SETTINGS ps = nullptr;
        InitPageContext(hDlg, reinterpret_cast<const PROPSHEETPAGEW*>(lParam), &ps);
        if (ps) OnInitDialog(hDlg, ps);
        return TRUE;
    }
    // May be null for messages that arrive before WM_INITDIALOG, so the cases that need the
    // settings check for it.
    PPAGE_SETTINGS ps = PageSettingsOf(hDlg);
    switch (msg) {
        case WM_COMMAND:
            if (ps) OnCommand(hDlg, ps, LOWORD(wParam), HIWORD(wParam));
            return TRUE;
        case WM_NOTIFY: {
            const auto* hdr = reinterpret_cast<const NMHDR*>(lParam);
            if (!ps || !hdr) return TRUE;
            switch (hdr->code) {
                case PSN_SETACTIVE: OnSetActive(hDlg, ps); break;
                case PSN_APPLY:
                    OnPageApply(hDlg, 0);
                    // The dialog procedure's TRUE only says that the message was handled; the
                    // property sheet reads the actual answer from DWLP_MSGRESULT.
                    SetWindowLongPtrW(hDlg, DWLP_MSGRESULT, PSNRET_NOERROR);
                    break;
                case PSN_RESET: OnPageReset(hDlg, 0); break;
            }
            return TRUE;
        }
        case WM_VSCROLL: {
            const HWND bar = reinterpret_cast<HWND>(lParam);
            // An up-down reports each step as SB_THUMBPOSITION; the end-of-scroll message is
            // passed over. Without permission the edits stay as they are.
            if (!ps || !ps->bPermission || LOWORD(wParam) != SB_THUMBPOSITION) return TRUE;
            const int edit = bar == Item(hDlg, IDC_COPIES_SPIN) ? IDC_COPIES
                             : bar == Item(hDlg, IDC_SCALE_SPIN) ? IDC_SCALE
                                                                 : 0;
            // Setting the text raises EN_UPDATE, and through it OnCopiesUpdate or OnScaleUpdate
            // stores the new value and marks the page.
            if (edit) SetDlgItemInt(hDlg, edit, LOWORD(SendMessageW(bar, UDM_GETPOS, 0, 0)), FALSE);
            return TRUE;
        }
        // Arrives for a fixed-height box while the dialog is being created, before WM_INITDIALOG,
        // so it must work without the settings.
        case WM_MEASUREITEM: {
            auto* mi = reinterpret_cast<MEASUREITEMSTRUCT*>(lParam);
            if (mi && mi->CtlID == IDC_PAGE_ORDER) mi->itemHeight = kOrderItemHeight;
            if (mi && mi->CtlID == IDC_PROFILE) MeasureProfileItem(mi);
            return TRUE;
        }
        case WM_DRAWITEM: {
            const auto* di = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
            if (!ps || !di) return TRUE;
            if (di->CtlID == IDC_PAGE_ORDER) DrawOrderItem(hDlg, ps, di);
            if (di->CtlID == IDC_PROFILE) DrawProfileItem(ps, di);
            return TRUE;
        }
        case WM_HELP: {
            const auto* hi = reinterpret_cast<const HELPINFO*>(lParam);
            const int help = hi ? HelpIdOf(hi->iCtrlId) : 0;
            if (ps && ps->pszHelpFile && help)
                WinHelpW(static_cast<HWND>(hi->hItemHandle), ps->pszHelpFile, HELP_CONTEXTPOPUP,
                         static_cast<ULONG_PTR>(help));
            return TRUE;
        }
        case WM_CONTEXTMENU:
            if (ps) ShowContextHelp(hDlg, ps, reinterpret_cast<HWND>(wParam));
            return TRUE;
        case WM_RBUTTONUP: {
            // The coordinates are signed, so they go through short to keep a negative value
            // negative.
            POINT pt{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
            // A disabled child does not receive the click itself; the dialog does, and the
            // position tells which control was meant.
            if (ps) ShowContextHelp(hDlg, ps, ChildWindowFromPoint(hDlg, pt));
            return TRUE;
        }
        case WM_DESTROY:
            if (ps) OnDestroy(hDlg, ps);
            return TRUE;
    }
    return FALSE;
}

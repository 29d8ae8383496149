// The device sheet's page "Select Forms" (111) and its dialog "Change
// Forms" (112): the three user-defined form slots bound to forms of the
// spooler. Only the names are stored, at apply.
#include <cstring>

#include "overlay_forms_ids.h"
#include "quality.h"
#include "quality_ids.h"
#include "select_forms.h"

namespace {

// Names this long do not fit the places that carry them.
constexpr int kLongestFormName = 63;

// Pairs of control id and help id for WinHelp, which reads until it meets the closing zeros.
const DWORD kSelectHelpIds[] = {1475, 2105, 1600, 2101, 1601, 2101, 1602, 2102, 1603, 2103,
                                1624, 2104, 1625, 2104, 1626, 2104, 0,    0};
const DWORD kChangeHelpIds[] = {1650, 2201, 1651, 2201, 1652, 2202, 1673, 2203, 1674, 2203,
                                1675, 2203, 1677, 2204, 1678, 2205, 0,    0};

// The two dialogs show the same six sizes under different ids. The initialisers below rely on this
// field order.
struct SizeIds {
    int width, height, left, right, top, bottom;
};
const SizeIds kSelectSizes{IDC_SF_WIDTH, IDC_SF_HEIGHT, IDC_SF_LEFT, IDC_SF_RIGHT, IDC_SF_TOP, IDC_SF_BOTTOM};
const SizeIds kChangeSizes{IDC_CF_WIDTH, IDC_CF_HEIGHT, IDC_CF_LEFT, IDC_CF_RIGHT, IDC_CF_TOP, IDC_CF_BOTTOM};

// Used by the Change Forms dialog, which stores the pointer itself in WM_INITDIALOG; messages that
// come earlier get null.
PPAGE_SETTINGS SettingsOf(HWND hDlg) { return reinterpret_cast<PPAGE_SETTINGS>(GetWindowLongPtrW(hDlg, DWLP_USER)); }

void Help(HWND control, PPAGE_SETTINGS ps, UINT command, const DWORD* ids) {
    if (ps && ps->pszHelpFile) WinHelpW(control, ps->pszHelpFile, command, reinterpret_cast<ULONG_PTR>(ids));
}

// Prefers the spooler's current form of that name and falls back on the sizes kept in the slot
// when no such form exists. The made form borrows the slot's name and lives only until the sizes
// are shown.
void ShowSlot(HWND hDlg, PPAGE_SETTINGS ps) {
    const int slot = int(SendDlgItemMessageW(hDlg, IDC_SF_LIST, LB_GETCURSEL, 0, 0));
    if (slot < 0 || slot >= CUSTOM_FORM_SLOTS) return;
    const CUSTOM_FORM_SLOT& s = ps->forms.aCustomForms[slot];
    const FORM_INFO_1W* form = FindFormByName(ps->forms.pForms, ps->forms.dwFormCount, s.name);
    FORM_INFO_1W made{};
    if (!form) {
        FormFromSlot(&made, &s);
        form = &made;
    }
    ShowFormSizes(hDlg, form, ps->forms.bInches);
}

// ShowSlot and the Change button use the list position as the slot number, so the list box must
// keep the order of insertion and not sort.
void ListSlots(HWND hDlg, PPAGE_SETTINGS ps, int selection) {
    HWND list = GetDlgItem(hDlg, IDC_SF_LIST);
    SendMessageW(list, LB_RESETCONTENT, 0, 0);
    for (const CUSTOM_FORM_SLOT& s : ps->forms.aCustomForms) {
        WCHAR name[CUSTOM_FORM_NAME_CHARS];
        CopyStringN(name, s.name, CUSTOM_FORM_NAME_CHARS);
        SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name));
    }
    // LB_SETCURSEL sends no LBN_SELCHANGE, so the callers run ShowSlot themselves afterwards.
    SendMessageW(list, LB_SETCURSEL, selection, 0);
}

// The list leaves out some forms, so an item's position is not its index in pForms; the index is
// kept as item data. With nothing chosen the sizes show as zero.
void ShowChosenForm(HWND hDlg, PPAGE_SETTINGS ps) {
    HWND list = GetDlgItem(hDlg, IDC_CF_LIST);
    const LRESULT item = SendMessageW(list, LB_GETCURSEL, 0, 0);
    if (item == LB_ERR) {
        ShowFormSizes(hDlg, nullptr, ps->forms.bInches);
        return;
    }
    const auto index = DWORD(SendMessageW(list, LB_GETITEMDATA, item, 0));
    ShowFormSizes(hDlg, index < ps->forms.dwFormCount ? &ps->forms.pForms[index] : nullptr, ps->forms.bInches);
}

// Binds the chosen form to the slot in dwChangingSlot and closes with TRUE. On a name clash the
// dialog stays open for another choice. The change stays in memory until the page is applied.
void TakeChosenForm(HWND hDlg, PPAGE_SETTINGS ps) {
    HWND list = GetDlgItem(hDlg, IDC_CF_LIST);
    const LRESULT item = SendMessageW(list, LB_GETCURSEL, 0, 0);
    if (item == LB_ERR) return;
    const auto index = DWORD(SendMessageW(list, LB_GETITEMDATA, item, 0));
    // Also catches a failed LB_GETITEMDATA, whose -1 becomes the largest DWORD.
    if (index >= ps->forms.dwFormCount || ps->forms.dwChangingSlot >= CUSTOM_FORM_SLOTS) return;
    const FORM_INFO_1W& form = ps->forms.pForms[index];
    if (!IsFormNameFree(form.pName, ps->forms.aCustomForms, ps->forms.dwChangingSlot)) {
        WCHAR text[128] = {}, title[64] = {};
        LoadStringW(UiModule(), IDS_FORM_NAME_USED, text, 128);
        LoadStringW(UiModule(), IDS_FORM_DATA_ERROR, title, 64);
        MessageBoxW(hDlg, text, title, MB_OK | MB_ICONWARNING);
        return;
    }
    SlotFromForm(&ps->forms.aCustomForms[ps->forms.dwChangingSlot], &form);
    EndDialog(hDlg, TRUE);
}

}  // namespace

// value is in thousandths of a millimetre. Both branches bring it to ten-thousandths of the shown
// unit, so one format serves both: 297000 prints as 29.70 in centimetres, and as 116929, printed
// 11.69, in inches.
void FormatFormSize(LPWSTR pText, LONG value, BOOL bInches) {
    WCHAR unit[16] = {};
    LoadStringW(UiModule(), bInches ? IDS_FORM_INCHES : IDS_FORM_CM, unit, 16);
    // Inches are rounded to the nearest hundredth of a micrometre's inch
    // equivalent, the product formed in 64 bits.
    const LONG n = bInches ? LONG((LONGLONG(value) * 100 + (value >= 0 ? 127 : -127)) / 254) : value;
    // The last two of the four decimals are cut off, not rounded.
    wsprintfW(pText, u"%d.%02d %s", int(n / 10000), int((n % 10000) / 100), unit);
}

// Serves both dialogs and tells them apart by whether IDC_CF_WIDTH exists, so the Select Forms
// page must not contain a control with that id. A null form shows zeros.
void ShowFormSizes(HWND hDlg, const FORM_INFO_1W* pForm, BOOL bInches) {
    const bool change = GetDlgItem(hDlg, IDC_CF_WIDTH) != nullptr;
    const SizeIds& ids = change ? kChangeSizes : kSelectSizes;
    FORM_INFO_1W zero{};
    const FORM_INFO_1W& f = pForm ? *pForm : zero;
    // The imageable area holds edge positions, while the dialog shows margins: a width of 210000
    // with a right edge at 203500 gives a margin of 6500, or 0.65 cm. The order has to match
    // controls below.
    const LONG values[6] = {f.Size.cx,
                            f.Size.cy,
                            f.ImageableArea.left,
                            f.Size.cx - f.ImageableArea.right,
                            f.ImageableArea.top,
                            f.Size.cy - f.ImageableArea.bottom};
    const int controls[6] = {ids.width, ids.height, ids.left, ids.right, ids.top, ids.bottom};
    for (int i = 0; i < 6; ++i) {
        WCHAR text[48];
        FormatFormSize(text, values[i], bInches);
        SetDlgItemTextW(hDlg, controls[i], text);
    }
}

// Compares case-sensitively and skips entries without a name. The result points into pForms and is
// valid only as long as that list.
const FORM_INFO_1W* FindFormByName(const FORM_INFO_1W* pForms, DWORD count, LPCWSTR pName) {
    if (!pForms || !pName) return nullptr;
    for (DWORD i = 0; i < count; ++i)
        if (pForms[i].pName && lstrcmpW(pForms[i].pName, pName) == 0) return &pForms[i];
    return nullptr;
}

// Keeps tenths of a millimetre and drops the rest: 210000 becomes 2100. Width and height are
// WORDs, which hold up to 65535 such units. Unit 0 makes FormFromSlot multiply by 100 again.
void SlotFromForm(PCUSTOM_FORM_SLOT pSlot, const FORM_INFO_1W* pForm) {
    std::memset(pSlot, 0, sizeof *pSlot);
    pSlot->cx = WORD(pForm->Size.cx / 100);
    pSlot->cy = WORD(pForm->Size.cy / 100);
    pSlot->left = pForm->ImageableArea.left / 100;
    pSlot->top = pForm->ImageableArea.top / 100;
    pSlot->right = pForm->ImageableArea.right / 100;
    pSlot->bottom = pForm->ImageableArea.bottom / 100;
    pSlot->unit = 0;
    CopyStringN(pSlot->name, pForm->pName, CUSTOM_FORM_NAME_CHARS);
}

// The form borrows the slot's name, so it must not outlive the slot or be used to write the name.
// A width of 8500 with unit 1 gives 215900, and 2100 with another unit gives 210000.
void FormFromSlot(PFORM_INFO_1W pForm, const CUSTOM_FORM_SLOT* pSlot) {
    // A slot in 1/1000 inch is 25.4 micrometres a unit, else 100.
    auto um = [&](LONG v) { return pSlot->unit == 1 ? LONG(LONGLONG(v) * 254 / 10) : v * 100; };
    pForm->Flags = FORM_USER;
    pForm->pName = const_cast<LPWSTR>(pSlot->name);
    pForm->Size.cx = um(pSlot->cx);
    pForm->Size.cy = um(pSlot->cy);
    pForm->ImageableArea.left = um(pSlot->left);
    pForm->ImageableArea.top = um(pSlot->top);
    pForm->ImageableArea.right = um(pSlot->right);
    pForm->ImageableArea.bottom = um(pSlot->bottom);
}

// The slot being changed is left out, so it can take its own form again. An index past the last
// slot checks them all.
BOOL IsFormNameFree(LPCWSTR pName, const CUSTOM_FORM_SLOT* pSlots, DWORD changing) {
    for (DWORD i = 0; i < CUSTOM_FORM_SLOTS; ++i)
        if (i != changing && lstrcmpW(pSlots[i].name, pName) == 0) return FALSE;
    return TRUE;
}

int FillValidFormList(HWND hList, const FORM_INFO_1W* pForms, DWORD count, int selection) {
    SendMessageW(hList, LB_RESETCONTENT, 0, 0);
    int items = 0;
    for (DWORD i = 0; pForms && i < count; ++i) {
        if (!IsValidCustomForm(UiModule(), &pForms[i]) || lstrlenW(pForms[i].pName) > kLongestFormName) continue;
        const LRESULT at = SendMessageW(hList, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(pForms[i].pName));
        // Uses the position the list box returned, so the item data stays right even if the list
        // sorts its names.
        SendMessageW(hList, LB_SETITEMDATA, at, LPARAM(i));
        ++items;
    }
    // selection is a list position, not a form index. One out of range leaves nothing selected.
    if (selection >= 0 && selection < items) SendMessageW(hList, LB_SETCURSEL, selection, 0);
    return items;
}

// Works on the page's own settings and returns TRUE only if TakeChosenForm replaced the slot.
INT_PTR CALLBACK ChangeFormsDlgProc(HWND hDlg, UINT msg, WPARAM wParam, LPARAM lParam) {
    PPAGE_SETTINGS ps = SettingsOf(hDlg);
    switch (msg) {
        case WM_INITDIALOG: {
            ps = reinterpret_cast<PPAGE_SETTINGS>(lParam);
            SetWindowLongPtrW(hDlg, DWLP_USER, lParam);
            if (!ps) return TRUE;
            FillValidFormList(GetDlgItem(hDlg, IDC_CF_LIST), ps->forms.pForms, ps->forms.dwFormCount, 0);
            CheckRadioButton(hDlg, IDC_CF_CENTIMETERS, IDC_CF_INCHES,
                             ps->forms.bInches ? IDC_CF_INCHES : IDC_CF_CENTIMETERS);
            ShowChosenForm(hDlg, ps);
            return TRUE;
        }
        case WM_HELP:
            Help(static_cast<HWND>(reinterpret_cast<const HELPINFO*>(lParam)->hItemHandle), ps, HELP_WM_HELP,
                 kChangeHelpIds);
            return TRUE;
        case WM_CONTEXTMENU: Help(reinterpret_cast<HWND>(wParam), ps, HELP_CONTEXTMENU, kChangeHelpIds); return TRUE;
        case WM_COMMAND: break;
        default: return FALSE;
    }
    // Without settings there is nothing to choose, but the dialog must still close on Cancel.
    if (!ps) {
        if (LOWORD(wParam) == IDC_CF_CANCEL || LOWORD(wParam) == IDCANCEL) EndDialog(hDlg, FALSE);
        return TRUE;
    }
    switch (LOWORD(wParam)) {
        case IDC_CF_LIST:
            if (HIWORD(wParam) == LBN_SELCHANGE) ShowChosenForm(hDlg, ps);
            if (HIWORD(wParam) == LBN_DBLCLK) TakeChosenForm(hDlg, ps);
            return TRUE;
        case IDC_CF_CENTIMETERS:
        case IDC_CF_INCHES:
            if (IsDlgButtonChecked(hDlg, LOWORD(wParam))) {
                // Writes the unit shared with the page, which sets it back from its own buttons
                // once this dialog closes.
                ps->forms.bInches = LOWORD(wParam) == IDC_CF_INCHES;
                ShowChosenForm(hDlg, ps);
            }
            return TRUE;
        case IDC_CF_OK:
        case IDOK: TakeChosenForm(hDlg, ps); return TRUE;
        case IDC_CF_CANCEL:
        case IDCANCEL: EndDialog(hDlg, FALSE); return TRUE;
    }
    return FALSE;
}

INT_PTR CALLBACK SelectFormsDlgProc(HWND hDlg, UINT msg, WPARAM wParam, LPARAM lParam) {
    PPAGE_SETTINGS ps = PageSettingsOf(hDlg);
    switch (msg) {
        case WM_INITDIALOG: {
            InitPageContext(hDlg, reinterpret_cast<const PROPSHEETPAGEW*>(lParam), &ps);
            if (!ps) return TRUE;
            HANDLE printer = ps->forms.hDevicePrinter;
            // The list belongs to the page from here until WM_DESTROY. It is loaded before
            // ShowSlot, which searches it.
            ps->forms.pForms = AllocFormList(printer, &ps->forms.dwFormCount);
            LoadCustomFormSlots(UiModule(), printer, ps->forms.aCustomForms, CUSTOM_FORM_SLOTS, IsMetricLocale());
            // The page starts in centimetres whatever the locale, matching the button checked
            // below.
            ps->forms.bInches = FALSE;
            ListSlots(hDlg, ps, 0);
            CheckRadioButton(hDlg, IDC_SF_CENTIMETERS, IDC_SF_INCHES, IDC_SF_CENTIMETERS);
            ShowSlot(hDlg, ps);
            EnableWindow(GetDlgItem(hDlg, IDC_SF_CHANGE), ps->bPermission);
            return TRUE;
        }
        case WM_DESTROY:
            if (ps && ps->forms.pForms) {
                FreeFormList(ps->forms.pForms);
                // Pointer and count are cleared together, so a later search sees an empty list
                // instead of freed memory.
                ps->forms.pForms = nullptr;
                ps->forms.dwFormCount = 0;
            }
            return FALSE;
        case WM_HELP:
            Help(static_cast<HWND>(reinterpret_cast<const HELPINFO*>(lParam)->hItemHandle), ps, HELP_WM_HELP,
                 kSelectHelpIds);
            return TRUE;
        case WM_CONTEXTMENU: Help(reinterpret_cast<HWND>(wParam), ps, HELP_CONTEXTMENU, kSelectHelpIds); return TRUE;
        case WM_NOTIFY:
            switch (reinterpret_cast<const NMHDR*>(lParam)->code) {
                case PSN_APPLY: {
                    LONG_PTR result = PSNRET_NOERROR;
                    // Without permission nothing is saved and the page still applies normally. If
                    // saving fails, OnPageApply is skipped and PSNRET_INVALID keeps the sheet
                    // open.
                    if (ps && ps->bPermission &&
                        !SaveCustomFormNames(ps->forms.hDevicePrinter, ps->forms.aCustomForms, CUSTOM_FORM_SLOTS)) {
                        WCHAR text[128] = {}, title[64] = {};
                        LoadStringW(UiModule(), IDS_FORM_NOT_SAVED, text, 128);
                        LoadStringW(UiModule(), IDS_FORM_DATA_ERROR, title, 64);
                        MessageBoxW(hDlg, text, title, MB_OK | MB_ICONWARNING);
                        result = PSNRET_INVALID;
                    } else {
                        OnPageApply(hDlg, 0);
                    }
                    // A dialog procedure passes a notification's result through DWLP_MSGRESULT;
                    // its own TRUE only says that the message was handled.
                    SetWindowLongPtrW(hDlg, DWLP_MSGRESULT, result);
                    return TRUE;
                }
                // FALSE lets the sheet be cancelled.
                case PSN_QUERYCANCEL: SetWindowLongPtrW(hDlg, DWLP_MSGRESULT, FALSE); return TRUE;
                case PSN_RESET: OnPageReset(hDlg, 0); return TRUE;
            }
            return FALSE;
        case WM_COMMAND: break;
        default: return FALSE;
    }
    if (!ps) return FALSE;
    switch (LOWORD(wParam)) {
        case IDC_SF_LIST:
            if (HIWORD(wParam) == LBN_SELCHANGE) ShowSlot(hDlg, ps);
            return TRUE;
        case IDC_SF_CENTIMETERS:
        case IDC_SF_INCHES:
            if (IsDlgButtonChecked(hDlg, LOWORD(wParam))) {
                ps->forms.bInches = LOWORD(wParam) == IDC_SF_INCHES;
                ShowSlot(hDlg, ps);
            }
            return TRUE;
        case IDC_SF_CHANGE: {
            const int slot = int(SendDlgItemMessageW(hDlg, IDC_SF_LIST, LB_GETCURSEL, 0, 0));
            if (slot < 0 || slot >= CUSTOM_FORM_SLOTS) return TRUE;
            // Has to be set before the dialog opens, as TakeChosenForm reads it to know which slot
            // to fill.
            ps->forms.dwChangingSlot = DWORD(slot);
            if (DialogBoxParamW(UiModule(), MAKEINTRESOURCEW(IDD_CHANGE_FORMS), hDlg, ChangeFormsDlgProc,
                                reinterpret_cast<LPARAM>(ps)) == TRUE) {
                ListSlots(hDlg, ps, slot);
                MarkPageChanged(hDlg, 0);
            }
            // The dialog may have switched the shared unit, even if it was cancelled. The page's
            // own buttons still show its unit, so it is read back from them before the sizes are
            // shown again.
            ps->forms.bInches = IsDlgButtonChecked(hDlg, IDC_SF_INCHES) == BST_CHECKED;
            ShowSlot(hDlg, ps);
            return TRUE;
        }
        case IDC_SF_ABOUT:
            DialogBoxParamW(UiModule(), MAKEINTRESOURCEW(IDD_ABOUT), hDlg, AboutDlgProc, 0);
            return TRUE;
    }
    return FALSE;
}

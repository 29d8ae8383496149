// The Quality page (dialog 102): resolution, halftoning, brightness and
// contrast with the halftone preview; the About dialog (106) with this
// library's version. Every value lives in the sheet's page settings and
// travels to the graphics driver in the settings record.
#include <cstdio>

#include "halftone_image.h"
#include "page_setup.h"
#include "profile.h"
#include "quality.h"

namespace {

// Serves both as the tick spacing and as the page step of the two sliders.
constexpr int kTick = 20;
// Limits typing only: EM_LIMITTEXT does not cut text the program writes, so the slider can still
// put the four characters of -100 into the edit.
constexpr int kEditChars = 3;

// Disabled without the right to change settings (View Settings, About and
// More Options stay).
constexpr int kReadOnlyControls[] = {
    IDC_600_DPI,         IDC_300_DPI,       IDC_PATTERN1,       IDC_PATTERN2,          IDC_SMOOTH,
    IDC_BRIGHTNESS_SLIDER, IDC_BRIGHTNESS,  IDC_BRIGHTNESS_SPIN, IDC_CONTRAST_SLIDER,  IDC_CONTRAST,
    IDC_CONTRAST_SPIN,   IDC_QUALITY_DEFAULTS, IDC_PROFILE,     IDC_PROFILE_ADD,       IDC_PROFILE_EDIT,
    IDC_PROFILE_LABEL,   IDC_RESOLUTION_LABEL, IDC_HALFTONING_LABEL, IDC_BRIGHTNESS_LABEL, IDC_CONTRAST_LABEL,
};
// Stops the build when an id is added to or dropped from the list without a matching change here.
static_assert(sizeof(kReadOnlyControls) / sizeof(kReadOnlyControls[0]) == 20);

// Each entry is first control id, last control id, help id, with both ends included. The ranges do
// not overlap, so their order does not matter to FindHelpId. Control 1452, for example, falls in
// 1451 to 1453 and gets help 1902.
constexpr HELP_RANGE kHelp[] = {
    {1001, 1002, 1001}, {1003, 1003, 1002}, {1004, 1004, 1003}, {1006, 1006, 1006}, {1009, 1009, 1006},
    {1008, 1008, 1005}, {1010, 1010, 1007}, {1450, 1450, 1901}, {1451, 1453, 1902}, {1455, 1458, 1903},
    {1460, 1465, 1904}, {1467, 1472, 1905}, {1475, 1475, 1906}, {1476, 1476, 1907}, {1477, 1477, 1908},
};
// For a right click, HandleContextHelp treats these as the preview group. The call in
// QualityDlgProc passes their count as a literal 2, which has to change along with this list.
constexpr int kPreviewControls[] = {IDC_SETTINGS_ICON, IDC_HALFTONE_IMAGE};

// One of the two value rows: slider, edit, up-down, the preview's message.
struct ValueRow {
    int slider, edit, spin;
    UINT previewMessage;
    // Refresh writes the same two places by literal index, 0 for brightness and 1 for contrast, so
    // the rows below must keep these numbers.
    int shownIndex;  // the last shown value in adwPageValues
};
constexpr ValueRow kBrightness{IDC_BRIGHTNESS_SLIDER, IDC_BRIGHTNESS, IDC_BRIGHTNESS_SPIN, HIM_SET_BRIGHTNESS, 0};
constexpr ValueRow kContrast{IDC_CONTRAST_SLIDER, IDC_CONTRAST, IDC_CONTRAST_SPIN, HIM_SET_CONTRAST, 1};

// Tells the rows apart by their edit's id and returns a reference, so OnValueUpdate can assign
// through it straight into the settings.
SHORT& StoredOf(PPAGE_SETTINGS ps, const ValueRow& row) {
    return row.edit == IDC_BRIGHTNESS ? ps->quality.wBrightness : ps->quality.wContrast;
}

LRESULT SendItem(HWND hDlg, int id, UINT msg, WPARAM wParam = 0, LPARAM lParam = 0) {
    return SendDlgItemMessageW(hDlg, id, msg, wParam, lParam);
}

// Writing the edit raises EN_UPDATE, and OnValueUpdate then moves the slider and the up-down,
// stores the value and informs the preview. The sliders, the up-downs and the defaults button all
// change a value by calling this.
void SetShown(HWND hDlg, int edit, int value) { SetDlgItemInt(hDlg, edit, static_cast<UINT>(value), TRUE); }

// A halftoning value other than the two cases shows as pattern 1, so one button of the group is
// checked whatever the settings hold.
int HalftoningButton(int halftoning) {
    switch (halftoning) {
        case HALFTONE_SMOOTH: return IDC_SMOOTH;
        case HALFTONE_PATTERN2: return IDC_PATTERN2;
    }
    return IDC_PATTERN1;
}

// A stored resolution other than 600 is shown as 300. The preview takes an index instead of the
// dpi: 0 for 600, 1 for the rest.
void CheckResolution(HWND hDlg, const PAGE_SETTINGS* ps) {
    const bool is600 = ps->quality.wResolution == 600;
    // CheckRadioButton clears the ids from first to last before it checks one, so the buttons of a
    // group need neighbouring ids with the named ones at the ends.
    CheckRadioButton(hDlg, IDC_600_DPI, IDC_300_DPI, is600 ? IDC_600_DPI : IDC_300_DPI);
    SendItem(hDlg, IDC_HALFTONE_IMAGE, HIM_SET_RESOLUTION, 0, is600 ? 0 : 1);
}

void CheckHalftoning(HWND hDlg, const PAGE_SETTINGS* ps) {
    CheckRadioButton(hDlg, IDC_PATTERN1, IDC_SMOOTH, HalftoningButton(ps->quality.wHalftoning));
    SendItem(hDlg, IDC_HALFTONE_IMAGE, HIM_SET_HALFTONING, 0, ps->quality.wHalftoning);
}

// The brightness or contrast edit changed (EN_UPDATE).
void OnValueUpdate(HWND hDlg, PPAGE_SETTINGS ps, const ValueRow& row) {
    // The filter's limit leaves out the terminator, so both buffers hold one character more than
    // the limit.
    WCHAR text[SIGNED_NUMBER_CHARS + 1] = {}, filtered[SIGNED_NUMBER_CHARS + 1] = {};
    GetDlgItemTextW(hDlg, row.edit, text, SIGNED_NUMBER_CHARS + 1);
    const int answer = FilterSignedNumber(text, filtered, SIGNED_NUMBER_CHARS, SHOWN_MAX, SHOWN_MIN);
    if (answer == -1) {
        // Writing the text runs this handler again with the filtered text.
        MessageBeep(MB_ICONEXCLAMATION);
        SetDlgItemTextW(hDlg, row.edit, filtered);
        // Selects the whole corrected text, so that the next key typed replaces it.
        SendItem(hDlg, row.edit, EM_SETSEL, 0, -1);
        return;
    }
    if (answer == 0) {
        // An emptied edit becomes 0. This write also runs the handler again, and that inner run
        // stores the value, so nothing is left to do here.
        SetShown(hDlg, row.edit, 0);
        return;
    }
    // A lone minus passes the filter and reads as 0 here, so the row stands at 0 while the user
    // goes on to type the digits.
    const int v = static_cast<int>(GetDlgItemInt(hDlg, row.edit, nullptr, TRUE));
    SendItem(hDlg, row.slider, TBM_SETPOS, TRUE, v);
    SendItem(hDlg, row.spin, UDM_SETPOS, 0, MAKELONG(static_cast<SHORT>(v), 0));
    // Stored values have half the resolution of shown ones: 35 is stored as 67, which the next
    // Refresh shows as 34.
    StoredOf(ps, row) = static_cast<SHORT>(StoredFromShown(v));
    SendItem(hDlg, IDC_HALFTONE_IMAGE, row.previewMessage, 1, StoredOf(ps, row));
    DWORD& shown = ps->adwPageValues[row.shownIndex];
    // Only a value that differs from the last one shown marks the page changed. Code that fills
    // the edit from the settings must therefore write adwPageValues first, or merely opening the
    // page would count as a change.
    if (static_cast<int>(shown) != v) {
        shown = static_cast<DWORD>(v);
        MarkPageChanged(hDlg, 1);
    }
}

// Brings the controls in line with the settings without marking the page changed: the remembered
// values are set before the edits are written, so OnValueUpdate finds no difference. Sliders,
// up-downs and the preview's brightness and contrast follow through that handler.
void Refresh(HWND hDlg, PPAGE_SETTINGS ps) {
    ps->adwPageValues[0] = static_cast<DWORD>(ShownFromStored(ps->quality.wBrightness));
    ps->adwPageValues[1] = static_cast<DWORD>(ShownFromStored(ps->quality.wContrast));
    ValidatePageSize(ps);
    CheckResolution(hDlg, ps);
    CheckHalftoning(hDlg, ps);
    SetShown(hDlg, IDC_BRIGHTNESS, ShownFromStored(ps->quality.wBrightness));
    SetShown(hDlg, IDC_CONTRAST, ShownFromStored(ps->quality.wContrast));
    UpdateSettingsIcons(hDlg, ps);
}

// Sets the ranges before the positions, since a control clamps its position to its range, and
// remembers the shown value before writing the edit, so that the first EN_UPDATE does not mark the
// page changed.
void SetUpValueRow(HWND hDlg, PPAGE_SETTINGS ps, const ValueRow& row) {
    const int shown = ShownFromStored(StoredOf(ps, row));
    // The slider takes its minimum in the low word and its maximum in the high word; UDM_SETRANGE
    // below takes them the other way round. The casts keep a negative bound within 16 bits.
    SendItem(hDlg, row.slider, TBM_SETRANGE, FALSE, MAKELONG(static_cast<SHORT>(SHOWN_MIN), SHOWN_MAX));
    SendItem(hDlg, row.slider, TBM_SETTICFREQ, kTick);
    SendItem(hDlg, row.slider, TBM_SETPAGESIZE, 0, kTick);
    SendItem(hDlg, row.slider, TBM_SETPOS, TRUE, shown);
    SendItem(hDlg, row.spin, UDM_SETRANGE, 0, MAKELONG(SHOWN_MAX, static_cast<SHORT>(SHOWN_MIN)));
    SendItem(hDlg, row.spin, UDM_SETPOS, 0, MAKELONG(static_cast<SHORT>(shown), 0));
    SendItem(hDlg, row.edit, EM_LIMITTEXT, kEditChars);
    ps->adwPageValues[row.shownIndex] = static_cast<DWORD>(shown);
    SetShown(hDlg, row.edit, shown);
}

HBITMAP LoadBitmapResource(int id) {
    return LoadDibResource(UiModule(), id);
}

// Hands the preview its four values first and its pictures after them. A picture that fails to
// load is left out, and the page still opens.
void SetUpPreview(HWND hDlg, const PAGE_SETTINGS* ps) {
    SendItem(hDlg, IDC_HALFTONE_IMAGE, HIM_SET_HALFTONING, 0, ps->quality.wHalftoning);
    SendItem(hDlg, IDC_HALFTONE_IMAGE, HIM_SET_BRIGHTNESS, 0, ps->quality.wBrightness);
    SendItem(hDlg, IDC_HALFTONE_IMAGE, HIM_SET_CONTRAST, 0, ps->quality.wContrast);
    SendItem(hDlg, IDC_HALFTONE_IMAGE, HIM_SET_RESOLUTION, 0, ps->quality.wResolution == 600 ? 0 : 1);
    if (HBITMAP frame = LoadBitmapResource(IDB_HALFTONE_FRAME))
        SendItem(hDlg, IDC_HALFTONE_IMAGE, HIM_SET_FRAME, 1, reinterpret_cast<LPARAM>(frame));
    HRSRC res = FindResourceW(UiModule(), MAKEINTRESOURCEW(IDB_HALFTONE_SAMPLE), MAKEINTRESOURCEW(2) /* RT_BITMAP */);
    if (res) {
        // The structure lives on the stack and is valid only during the SendItem call, so the
        // receiver has to copy the fields it keeps. The resource data itself stays mapped while
        // the module is loaded and needs no release.
        const HALFTONE_SAMPLE sample{LockResource(LoadResource(UiModule(), res)), SizeofResource(UiModule(), res)};
        if (sample.pData) SendItem(hDlg, IDC_HALFTONE_IMAGE, HIM_SET_IMAGE, 1, reinterpret_cast<LPARAM>(&sample));
    }
    HBITMAP badges[3] = {LoadBitmapResource(IDB_BADGE_600), LoadBitmapResource(IDB_BADGE_300),
                         LoadBitmapResource(IDB_BADGE_MASK)};
    // The mask may be missing, but both badges are needed. If either fails to load, nothing is
    // sent and whatever did load is deleted here.
    if (badges[0] && badges[1]) {
        SendItem(hDlg, IDC_HALFTONE_IMAGE, HIM_SET_BADGES, 1, reinterpret_cast<LPARAM>(badges));
    } else {
        for (HBITMAP b : badges)
            if (b) DeleteObject(b);
    }
}

void SubclassSlider(HWND hDlg, PPAGE_SETTINGS ps, int id, WNDPROC& kept) {
    HWND slider = GetDlgItem(hDlg, id);
    if (!slider) return;
    // Has to come before the procedure is replaced: QualitySliderProc reads this pointer to find
    // the slider's former procedure, which is kept in the settings through the reference. The
    // settings must therefore outlive the slider.
    SetWindowLongPtrW(slider, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(ps));
    kept = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(slider, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(QualitySliderProc)));
}

// Sets the flag anew from the permission each time the page is set up. Controls are only disabled
// here, not enabled again.
void ApplyReadOnly(HWND hDlg, PPAGE_SETTINGS ps) {
    ps->quality.bMoreOptionsReadOnly = ps->bPermission ? 0 : 1;
    if (!ps->quality.bMoreOptionsReadOnly) return;
    for (int id : kReadOnlyControls) EnableWindow(GetDlgItem(hDlg, id), FALSE);
}

// The halftoning button is checked directly because SetUpPreview sends that value to the preview
// anyway. ApplyReadOnly comes last, so the listed controls end up disabled whatever the earlier
// steps did to them.
void OnInitDialog(HWND hDlg, PPAGE_SETTINGS ps) {
    InitProfileControls(hDlg, ps);
    CheckResolution(hDlg, ps);
    CheckRadioButton(hDlg, IDC_PATTERN1, IDC_SMOOTH, HalftoningButton(ps->quality.wHalftoning));
    SetUpValueRow(hDlg, ps, kBrightness);
    SetUpValueRow(hDlg, ps, kContrast);
    SetUpPreview(hDlg, ps);
    SubclassSlider(hDlg, ps, IDC_BRIGHTNESS_SLIDER, ps->pfnBrightnessSlider);
    SubclassSlider(hDlg, ps, IDC_CONTRAST_SLIDER, ps->pfnContrastSlider);
    ApplyReadOnly(hDlg, ps);
}

// CheckRadioButton sends no BN_CLICKED, so resolution and halftoning are stored and sent to the
// preview by hand. Brightness and contrast need only their edits set to 0: OnValueUpdate then
// stores 50 for each.
void OnRestoreDefaults(HWND hDlg, PPAGE_SETTINGS ps) {
    MarkPageChanged(hDlg, 1);
    CheckRadioButton(hDlg, IDC_600_DPI, IDC_300_DPI, IDC_600_DPI);
    SendItem(hDlg, IDC_HALFTONE_IMAGE, HIM_SET_RESOLUTION, 1, 0);
    ps->quality.wResolution = 600;
    CheckRadioButton(hDlg, IDC_PATTERN1, IDC_SMOOTH, IDC_PATTERN1);
    SendItem(hDlg, IDC_HALFTONE_IMAGE, HIM_SET_HALFTONING, 1, HALFTONE_PATTERN1);
    ps->quality.wHalftoning = HALFTONE_PATTERN1;
    SetShown(hDlg, IDC_BRIGHTNESS, 0);
    SetShown(hDlg, IDC_CONTRAST, 0);
}

void OnCommand(HWND hDlg, PPAGE_SETTINGS ps, int id, int code) {
    const bool clicked = code == BN_CLICKED;
    switch (id) {
        case IDC_BRIGHTNESS:
            // EN_UPDATE arrives before the edit draws its new text, so a rejected character is
            // replaced before it can be seen.
            if (code == EN_UPDATE) OnValueUpdate(hDlg, ps, kBrightness);
            break;
        case IDC_CONTRAST:
            if (code == EN_UPDATE) OnValueUpdate(hDlg, ps, kContrast);
            break;
        case IDC_600_DPI:
        case IDC_300_DPI:
            if (clicked && IsDlgButtonChecked(hDlg, id) == BST_CHECKED) {
                MarkPageChanged(hDlg, 1);
                SendItem(hDlg, IDC_HALFTONE_IMAGE, HIM_SET_RESOLUTION, 1, id == IDC_600_DPI ? 0 : 1);
                ps->quality.wResolution = id == IDC_600_DPI ? 600 : 300;
            }
            break;
        case IDC_PATTERN1:
        case IDC_PATTERN2:
        case IDC_SMOOTH:
            if (clicked && IsDlgButtonChecked(hDlg, id) == BST_CHECKED) {
                const int value = id == IDC_PATTERN1 ? HALFTONE_PATTERN1
                                  : id == IDC_PATTERN2 ? HALFTONE_PATTERN2
                                                       : HALFTONE_SMOOTH;
                MarkPageChanged(hDlg, 1);
                SendItem(hDlg, IDC_HALFTONE_IMAGE, HIM_SET_HALFTONING, 1, value);
                ps->quality.wHalftoning = static_cast<SHORT>(value);
            }
            break;
        case IDC_MORE_OPTIONS:
            // The dialog opens only on a click, as the second operand is not evaluated otherwise.
            // A result of 0 or the -1 of a failed dialog leaves the page unmarked.
            if (clicked && DialogBoxParamW(UiModule(), MAKEINTRESOURCEW(IDD_MORE_OPTIONS), hDlg, MoreOptionsDlgProc,
                                           reinterpret_cast<LPARAM>(ps)) > 0)
                MarkPageChanged(hDlg, 1);
            break;
        case IDC_ABOUT:
            if (clicked) DialogBoxParamW(UiModule(), MAKEINTRESOURCEW(IDD_ABOUT), hDlg, AboutDlgProc, 0);
            break;
        case IDC_QUALITY_DEFAULTS:
            if (clicked) OnRestoreDefaults(hDlg, ps);
            break;
        case IDC_VIEW_SETTINGS:
            if (clicked) ShowViewSettings(hDlg, ps, 2);
            break;
        case IDC_PROFILE:
        case IDC_PROFILE_ADD:
        case IDC_PROFILE_EDIT:
            // A true answer means the page's controls have to be filled again from the settings.
            if (HandleProfileCommand(hDlg, ps, id, code, 2)) Refresh(hDlg, ps);
            break;
    }
}

// A slider's scroll writes its position into its edit, which stores it.
void OnSliderScroll(HWND hDlg, HWND bar, WPARAM wParam) {
    const int edit = bar == GetDlgItem(hDlg, IDC_BRIGHTNESS_SLIDER) ? IDC_BRIGHTNESS
                     : bar == GetDlgItem(hDlg, IDC_CONTRAST_SLIDER) ? IDC_CONTRAST
                                                                    : 0;
    if (!edit) return;
    switch (LOWORD(wParam)) {
        case TB_LINEUP:
        case TB_LINEDOWN:
        case TB_PAGEUP:
        case TB_PAGEDOWN:
        case TB_TOP:
        case TB_BOTTOM:
            // These codes carry no position in the message, so the slider is asked for it.
            SetShown(hDlg, edit, static_cast<int>(SendMessageW(bar, TBM_GETPOS, 0, 0)));
            break;
        // The position travels as 16 bits and needs its sign back: -40 arrives as 65496. The value
        // follows the thumb while it is dragged, so the codes sent on release need no case.
        case TB_THUMBTRACK: SetShown(hDlg, edit, static_cast<SHORT>(HIWORD(wParam))); break;
    }
}

void OnSpinScroll(HWND hDlg, HWND bar) {
    const int edit = bar == GetDlgItem(hDlg, IDC_BRIGHTNESS_SPIN) ? IDC_BRIGHTNESS
                     : bar == GetDlgItem(hDlg, IDC_CONTRAST_SPIN) ? IDC_CONTRAST
                                                                  : 0;
    // UDM_GETPOS returns an error flag in the high word, so only the signed low word is used.
    if (edit) SetShown(hDlg, edit, static_cast<SHORT>(LOWORD(SendMessageW(bar, UDM_GETPOS, 0, 0))));
}

// The page becoming active shows the profiles as the dialogs left them.
void OnSetActive(HWND hDlg, PPAGE_SETTINGS ps) {
    RefreshProfileControls(hDlg, ps);
    Refresh(hDlg, ps);
}

}  // namespace

// ---- Shown and stored values -------------------------------------------------

int ShownFromStored(int stored) { return stored * 2 - 100; }

// Undoes ShownFromStored and takes odd values towards zero. The extra 1 for negatives makes both
// sides alike: 35 gives 135 / 2 = 67, shown as 34, and -35 gives 66 / 2 = 33, shown as -34.
int StoredFromShown(int shown) { return shown < 0 ? (shown + 1 + 100) / 2 : (shown + 100) / 2; }

// Returns 0 for empty text or unusable arguments, 1 when the text may stand and -1 when result
// holds a corrected text. Other characters are dropped and the number is clamped: with a range of
// -100 to 100, "1a5" becomes "15" and "250" becomes "100". result needs room for limit characters
// and a terminator.
int FilterSignedNumber(LPCWSTR text, LPWSTR result, int limit, int max, int min) {
    if (!result || limit <= 0) return 0;
    result[0] = 0;
    if (!text || !text[0]) return 0;
    int n = 0;
    bool negative = false;
    for (const WCHAR* p = text; *p && n < limit; ++p) {
        // A minus counts only as the very first character and only if the range goes below zero;
        // "5-3" becomes "53".
        if (*p == u'-' && p == text && min < 0) {
            negative = true;
            result[n++] = *p;
        } else if (*p >= u'0' && *p <= u'9') {
            result[n++] = *p;
        }
    }
    result[n] = 0;
    // The number, saturating: a long run of digits stays a large number.
    long long value = 0;
    bool digits = false;
    for (int i = negative ? 1 : 0; i < n; ++i) {
        digits = true;
        if (value < 1000000) value = value * 10 + (result[i] - u'0');
    }
    if (negative) value = -value;
    // Replaces the filtered text by a bound, cut to limit characters like the input.
    auto write = [&](int v) {
        char number[16];
        std::snprintf(number, sizeof number, "%d", v);
        int i = 0;
        for (; number[i] && i < limit; ++i) result[i] = static_cast<WCHAR>(number[i]);
        result[i] = 0;
    };
    // Text without digits has no number to clamp, so a lone minus comes back unchanged with answer
    // 1 and a negative number can be begun.
    if (digits && value > max) write(max);
    if (digits && value < min) write(min);
    return lstrcmpW(result, text) == 0 ? 1 : -1;
}

// ---- Version -----------------------------------------------------------------------

BOOL ReadFileVersion(LPCWSTR path, DWORD* pMostSignificant, DWORD* pLeastSignificant) {
    // Clearing the results first means that every failing return below leaves zeros. Either
    // pointer may be null.
    if (pMostSignificant) *pMostSignificant = 0;
    if (pLeastSignificant) *pLeastSignificant = 0;
    DWORD handle = 0;
    const DWORD size = path ? GetFileVersionInfoSizeW(path, &handle) : 0;
    if (!size) return FALSE;
    void* block = HeapAlloc(GetProcessHeap(), 0, size);
    if (!block) return FALSE;
    BOOL ok = FALSE;
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    // fixed points into block, so the numbers have to be copied out before the block is freed.
    // Length and signature are checked before the fields are used.
    if (GetFileVersionInfoW(path, handle, size, block) &&
        VerQueryValueW(block, u"\\", reinterpret_cast<LPVOID*>(&fixed), &length) && fixed &&
        length >= sizeof(VS_FIXEDFILEINFO) && fixed->dwSignature == 0xFEEF04BD) {
        if (pMostSignificant) *pMostSignificant = fixed->dwFileVersionMS;
        if (pLeastSignificant) *pLeastSignificant = fixed->dwFileVersionLS;
        ok = TRUE;
    }
    HeapFree(GetProcessHeap(), 0, block);
    return ok;
}

// The library's own file, found by its module path (a copy under another
// name or folder reads its own version).
BOOL GetLibraryVersion(DWORD* pMostSignificant, DWORD* pLeastSignificant) {
    WCHAR path[MAX_PATH + 1] = {};
    const DWORD length = GetModuleFileNameW(UiModule(), path, MAX_PATH);
    // GetModuleFileNameW returns the buffer size when it had to cut the path, so a length of
    // MAX_PATH counts as failure.
    if (length == 0 || length >= MAX_PATH) {
        if (pMostSignificant) *pMostSignificant = 0;
        if (pLeastSignificant) *pLeastSignificant = 0;
        return FALSE;
    }
    return ReadFileVersion(path, pMostSignificant, pLeastSignificant);
}

void FormatVersionText(BOOL known, DWORD ms, DWORD ls, LPWSTR buffer, int size) {
    if (!buffer || size <= 0) return;
    char text[48];
    if (known)
        std::snprintf(text, sizeof text, "%d.%02d.%01d.%03d", static_cast<int>(HIWORD(ms)), static_cast<int>(LOWORD(ms)),
                      static_cast<int>(HIWORD(ls)), static_cast<int>(LOWORD(ls)));
    else
        std::snprintf(text, sizeof text, "Unknown");
    int i = 0;
    for (; text[i] && i < size - 1; ++i) buffer[i] = static_cast<WCHAR>(text[i]);
    buffer[i] = 0;
}

INT_PTR CALLBACK AboutDlgProc(HWND hDlg, UINT msg, WPARAM wParam, LPARAM) {
    switch (msg) {
        case WM_INITDIALOG: {
            DWORD ms = 0, ls = 0;
            const BOOL known = GetLibraryVersion(&ms, &ls);
            WCHAR text[48];
            FormatVersionText(known, ms, ls, text, 48);
            SetDlgItemTextW(hDlg, IDC_ABOUT_VERSION, text);
            return TRUE;
        }
        case WM_COMMAND:
            // IDCANCEL also covers Esc and the close box. The callers in this document ignore the
            // dialog's result.
            if (LOWORD(wParam) == IDC_ABOUT_OK || LOWORD(wParam) == IDCANCEL) {
                EndDialog(hDlg, LOWORD(wParam));
                return TRUE;
            }
            return FALSE;
    }
    return FALSE;
}

// ---- Help ------------------------------------------------------------------------------

int FindHelpId(const HELP_RANGE* table, size_t count, int control) {
    for (size_t i = 0; i < count; ++i)
        if (control >= table[i].first && control <= table[i].last) return table[i].help;
    return 0;
}

// Answers TRUE for the three help messages even when there is nothing to show, and FALSE for other
// messages. F1 help uses the control's own id; the mapping to group applies only to the two mouse
// routes.
BOOL HandleContextHelp(HWND hDlg, LPCWSTR helpFile, const HELP_RANGE* table, size_t count, UINT msg, WPARAM wParam,
                       LPARAM lParam, const int* asGroup, size_t groupCount, int group) {
    HWND control = nullptr;
    switch (msg) {
        case WM_HELP: {
            const auto* hi = reinterpret_cast<const HELPINFO*>(lParam);
            const int help = hi ? FindHelpId(table, count, hi->iCtrlId) : 0;
            // help is nonzero only if hi was not null, so hi can be used here without another
            // check.
            if (helpFile && help)
                WinHelpW(static_cast<HWND>(hi->hItemHandle), helpFile, HELP_CONTEXTPOPUP, static_cast<ULONG_PTR>(help));
            return TRUE;
        }
        case WM_CONTEXTMENU: control = reinterpret_cast<HWND>(wParam); break;
        case WM_RBUTTONUP: {
            POINT pt{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
            // Returns hDlg itself when the point hits no child, and null when it lies outside the
            // dialog; both are sorted out below.
            control = ChildWindowFromPoint(hDlg, pt);
            break;
        }
        default: return FALSE;
    }
    if (!control || control == hDlg || !helpFile) return TRUE;
    int id = GetDlgCtrlID(control);
    for (size_t i = 0; i < groupCount; ++i)
        if (asGroup[i] == id) id = group;
    const int help = FindHelpId(table, count, id);
    if (!help) return TRUE;
    // WinHelp expects pairs of control id and help id, ended by zeros.
    DWORD pairs[4] = {static_cast<DWORD>(id), static_cast<DWORD>(help), 0, 0};
    WinHelpW(control, helpFile, HELP_CONTEXTMENU, reinterpret_cast<ULONG_PTR>(pairs));
    return TRUE;
}

// ---- The sliders' keyboard filter ------------------------------------------------------

LRESULT CALLBACK QualitySliderProc(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    auto* ps = reinterpret_cast<PPAGE_SETTINGS>(GetWindowLongPtrW(hWnd, GWLP_USERDATA));
    if (msg == WM_MOUSEWHEEL) return 1;
    if (msg == WM_KEYDOWN && (wParam == VK_PRIOR || wParam == VK_NEXT || wParam == VK_UP || wParam == VK_DOWN))
        return 1;
    WNDPROC own = nullptr;
    if (ps) own = GetDlgCtrlID(hWnd) == IDC_BRIGHTNESS_SLIDER ? ps->pfnBrightnessSlider : ps->pfnContrastSlider;
    return own ? CallWindowProcW(own, hWnd, msg, wParam, lParam) : DefWindowProcW(hWnd, msg, wParam, lParam);
}

// ---- The page ------------------------------------------------------------------------------

INT_PTR CALLBACK QualityDlgProc(HWND hDlg, UINT msg, WPARAM wParam, LPARAM lParam) {
    // Handled before the settings are looked up, because they come in through lParam with this
    // message.
    if (msg == WM_INITDIALOG) return HandlePageInit(hDlg, lParam, OnInitDialog);
    PPAGE_SETTINGS ps = PageSettingsOf(hDlg);
    switch (msg) {
        case WM_COMMAND: return HandlePageCommand(hDlg, wParam, OnCommand);
        case WM_NOTIFY: return HandlePageNotify(hDlg, lParam, 2, OnSetActive);
        case WM_HSCROLL:
            OnSliderScroll(hDlg, reinterpret_cast<HWND>(lParam), wParam);
            return TRUE;
        case WM_VSCROLL:
            // An up-down reports its new position with SB_THUMBPOSITION; the SB_ENDSCROLL that
            // follows carries nothing to store.
            if (LOWORD(wParam) == SB_THUMBPOSITION) OnSpinScroll(hDlg, reinterpret_cast<HWND>(lParam));
            return TRUE;
        case WM_MEASUREITEM: {
            auto* mi = reinterpret_cast<MEASUREITEMSTRUCT*>(lParam);
            // This message can arrive while the dialog's controls are being created, before
            // WM_INITDIALOG, so measuring must do without the settings.
            if (mi && mi->CtlID == IDC_PROFILE) MeasureProfileItem(mi);
            return TRUE;
        }
        case WM_DRAWITEM: {
            const auto* di = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
            if (di && di->CtlID == IDC_PROFILE) DrawProfileItem(ps, di);
            return TRUE;
        }
        case WM_HELP:
        case WM_CONTEXTMENU:
        case WM_RBUTTONUP:
            // Without settings the help file is null, and the helper then answers the message
            // without opening help.
            return HandleContextHelp(hDlg, ps ? ps->pszHelpFile : nullptr, kHelp, sizeof kHelp / sizeof kHelp[0], msg,
                                     wParam, lParam, kPreviewControls, 2, IDC_PREVIEW_GROUP);
        case WM_DESTROY:
            ReleaseProfileControls(hDlg, ps);
            return TRUE;
    }
    return FALSE;
}

// The Finishing page (dialog 101) with Collate and its picture, the
// Preferences dialog (105: paper size mismatch, EMF spooling) and the More
// Options dialog (107: toner density, toner saver, image refinement), and
// the test whether the printer is a connection to a shared printer of
// this product (which turns EMF spooling off).
#include <initializer_list>

#include "halftone_image.h"
#include "page_setup.h"
#include "profile.h"
#include "quality.h"

namespace {

// wingdi.h has no name for this raster operation, so its code is written out. A white source pixel
// turns the destination black and a black one leaves it as it is.
constexpr DWORD kDSna = 0x00220326;  // destination AND NOT source
// The blits below use this fixed size and do not ask the bitmaps for theirs, so new pictures,
// masks and shadows have to keep to 42 by 35.
constexpr int kCollateWidth = 42;
constexpr int kCollateHeight = 35;

// IsProductDriver compares whole driver names with this list, ignoring case. A further model has
// to be added here before FindModelConnection can match its printers.
const WCHAR* const kProductModels[] = {u"Velto QMT-A10", u"Velto QMT-A20", u"Velto Tarnel QMT-C40",
                                       u"Velto Tarnel QMT-B30"};

constexpr HELP_RANGE kFinishingHelp[] = {
    {1001, 1002, 1001}, {1003, 1003, 1002}, {1004, 1004, 1003}, {1006, 1006, 1006}, {1009, 1009, 1006},
    {1007, 1007, 1004}, {1008, 1008, 1005}, {1010, 1010, 1007}, {1350, 1351, 1701}, {1353, 1353, 1702},
    {1354, 1354, 1703},
};
constexpr int kFinishingPreviews[] = {IDC_LAYOUT_IMAGE, IDC_SETTINGS_ICON};

constexpr HELP_RANGE kPreferencesHelp[] = {
    {1400, 1400, 1801}, {1401, 1401, 1802}, {1403, 1403, 1803},
    {1404, 1404, 1804}, {1405, 1405, 1806}, {1406, 1406, 1805},
};

constexpr HELP_RANGE kMoreOptionsHelp[] = {
    {1550, 1555, 2001}, {1556, 1556, 2002}, {1558, 1558, 2003}, {1560, 1560, 2004},
    {1561, 1561, 2005}, {1562, 1562, 2007}, {1563, 1563, 2006},
};

// Indexed by slider position. Position 2 (density 31) doubles as the fallback for unknown values
// in both conversion functions and is what SetDensityDefaults selects.
constexpr int kDensity[DENSITY_POSITIONS] = {0, 15, 31, 47, 63};

// Taking the array by reference lets the compiler deduce its length, so a table can grow without a
// separate count. A plain pointer would not compile here.
template <size_t N>
constexpr size_t Count(const HELP_RANGE (&)[N]) {
    return N;
}

void Enable(HWND hDlg, int id, BOOL on) { EnableWindow(GetDlgItem(hDlg, id), on); }

// The pointer is put there by the WM_INITDIALOG code of the Preferences and More Options dialogs.
// Until then it is null, so callers test it before use.
PPAGE_SETTINGS DialogSettings(HWND hDlg) { return reinterpret_cast<PPAGE_SETTINGS>(GetWindowLongPtrW(hDlg, DWLP_USER)); }

bool IsProductDriver(LPCWSTR name) {
    if (!name) return false;
    for (const WCHAR* model : kProductModels)
        if (lstrcmpiW(name, model) == 0) return true;
    return false;
}

// The target must hold MAX_PATH characters, or be null if the caller does not want the value. A
// null source gives an empty string, and a longer one is cut to 259 characters plus the
// terminator.
void CopyName(LPWSTR to, LPCWSTR from) {
    if (!to) return;
    to[0] = 0;
    if (from) lstrcpynW(to, from, MAX_PATH);
}

// ---- Finishing ------------------------------------------------------------

void RedrawCollate(HWND hDlg) { InvalidateRect(GetDlgItem(hDlg, IDC_COLLATE_PICTURE), nullptr, TRUE); }

// Brings the check box and picture back in line with the settings after a profile or page change.
// The controls are hidden under APPFLAG_NO_COLLATE, and nothing here shows them again.
void ShowCollate(HWND hDlg, const PAGE_SETTINGS* ps) {
    CheckDlgButton(hDlg, IDC_COLLATE, ps->dmPublic.dmCollate == DMCOLLATE_TRUE ? BST_CHECKED : BST_UNCHECKED);
    RedrawCollate(hDlg);
    if (ps->dwAppFlags & APPFLAG_NO_COLLATE) {
        ShowWindow(GetDlgItem(hDlg, IDC_COLLATE), SW_HIDE);
        ShowWindow(GetDlgItem(hDlg, IDC_COLLATE_PICTURE), SW_HIDE);
    }
}

void FinishingInit(HWND hDlg, PPAGE_SETTINGS ps) {
    InitProfileControls(hDlg, ps);
    CheckDlgButton(hDlg, IDC_COLLATE, ps->dmPublic.dmCollate == DMCOLLATE_TRUE ? BST_CHECKED : BST_UNCHECKED);
    // The Preferences button is left enabled on purpose of the list: PreferencesDlgProc tests
    // bPermission itself and greys its own controls, so the values can still be looked at.
    if (!ps->bPermission)
        for (int id : {IDC_COLLATE, IDC_PROFILE, IDC_PROFILE_ADD, IDC_PROFILE_EDIT, IDC_FINISHING_DEFAULTS,
                       IDC_PROFILE_LABEL})
            Enable(hDlg, id, FALSE);
    if (ps->dwAppFlags & APPFLAG_NO_COLLATE) {
        ShowWindow(GetDlgItem(hDlg, IDC_COLLATE), SW_HIDE);
        ShowWindow(GetDlgItem(hDlg, IDC_COLLATE_PICTURE), SW_HIDE);
    }
}

void FinishingCommand(HWND hDlg, PPAGE_SETTINGS ps, int id, int code) {
    const bool clicked = code == BN_CLICKED;
    switch (id) {
        case IDC_COLLATE:
            if (!clicked) break;
            // The new value is read back from the box, so the box must already have toggled itself
            // when the click arrives.
            ps->dmPublic.dmCollate =
                IsDlgButtonChecked(hDlg, IDC_COLLATE) == BST_CHECKED ? DMCOLLATE_TRUE : DMCOLLATE_FALSE;
            // Invalidating is enough, because the WM_DRAWITEM code picks the picture from
            // dmCollate at the time it draws.
            RedrawCollate(hDlg);
            MarkPageChanged(hDlg, 1);
            UpdateSettingsIcons(hDlg, ps);
            break;
        case IDC_PREFERENCES:
            // The dialog edits ps->spooling directly and undoes its edits itself on Cancel. Here
            // only the page has to be marked, and that happens on OK even if no value differs.
            if (clicked && DialogBoxParamW(UiModule(), MAKEINTRESOURCEW(IDD_PREFERENCES), hDlg, PreferencesDlgProc,
                                           reinterpret_cast<LPARAM>(ps)) == IDOK)
                MarkPageChanged(hDlg, 1);
            break;
        case IDC_FINISHING_DEFAULTS:
            if (!clicked) break;
            // CheckDlgButton sends no click notification, so the IDC_COLLATE case does not run,
            // and the field, the box and the picture have to be reset one by one. The spooling
            // settings of the Preferences dialog are not touched.
            ps->dmPublic.dmCollate = DMCOLLATE_FALSE;
            CheckDlgButton(hDlg, IDC_COLLATE, BST_UNCHECKED);
            RedrawCollate(hDlg);
            MarkPageChanged(hDlg, 1);
            UpdateLayoutPreview(hDlg, ps);
            break;
        case IDC_VIEW_SETTINGS:
            if (clicked) ShowViewSettings(hDlg, ps, 1);
            break;
        case IDC_PROFILE:
        case IDC_PROFILE_ADD:
        case IDC_PROFILE_EDIT:
            // The notification code is passed on unfiltered, unlike in the cases above. A nonzero
            // result means the settings may have been replaced, so the collate controls and the
            // preview are read from ps again.
            if (HandleProfileCommand(hDlg, ps, id, code, 1)) {
                ShowCollate(hDlg, ps);
                UpdateLayoutPreview(hDlg, ps);
            }
            break;
    }
}

// Handed to HandlePageNotify by the dialog procedure. ValidatePageSize runs before the controls
// and preview are refreshed, so that they show the settings as it leaves them.
void FinishingSetActive(HWND hDlg, PPAGE_SETTINGS ps) {
    RefreshProfileControls(hDlg, ps);
    ValidatePageSize(ps);
    ShowCollate(hDlg, ps);
    UpdateLayoutPreview(hDlg, ps);
}

// ---- More Options ------------------------------------------------------------

void SetDensityDefaults(HWND hDlg) {
    // Density 31 maps to position 2. Only the controls change here; ps->quality is written by the
    // OK button, so Cancel after Defaults still keeps the old settings.
    SendDlgItemMessageW(hDlg, IDC_DENSITY_SLIDER, TBM_SETPOS, TRUE, PositionFromDensity(31));
    CheckDlgButton(hDlg, IDC_TONER_SAVER, BST_UNCHECKED);
    CheckDlgButton(hDlg, IDC_IMAGE_REFINEMENT, BST_CHECKED);
}

}  // namespace

// ---- Shared helpers -----------------------------------------------------------

int DensityFromPosition(int position) {
    // Position 4 gives 63, while -1 or 5 falls outside the table and gives the middle density, 31.
    return position >= 0 && position < DENSITY_POSITIONS ? kDensity[position] : kDensity[2];
}

// Needs an exact match: 47 gives position 3, but 40 is not in the table and gives position 2, the
// same as 31.
int PositionFromDensity(int density) {
    for (int i = 0; i < DENSITY_POSITIONS; ++i)
        if (kDensity[i] == density) return i;
    return 2;
}

// Looks up the handle's own printer name among the local printers and connections and accepts it
// only with one of the product's driver names. The three buffers are filled on TRUE and left
// untouched on FALSE.
BOOL FindModelConnection(HANDLE hPrinter, LPWSTR pPrinterName, LPWSTR pPortName, LPWSTR pDriverName) {
    // The block from AllocPrinterInfo belongs to this function, so each way out after this point
    // has to release it with LocalFree.
    auto* self = reinterpret_cast<PPRINTER_INFO_2W>(AllocPrinterInfo(hPrinter, 2));
    if (!self) return FALSE;
    if (!self->pPrinterName) {
        LocalFree(self);
        return FALSE;
    }
    DWORD needed = 0, count = 0;
    const DWORD flags = PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS;
    // The first call has no buffer and serves to learn the size, so its result is ignored. If
    // needed stays 0 there is nothing to list and the answer is FALSE.
    EnumPrintersW(flags, nullptr, 2, nullptr, 0, &needed, &count);
    BYTE* list = needed ? static_cast<BYTE*>(LocalAlloc(LMEM_FIXED, needed)) : nullptr;
    BOOL found = FALSE;
    // If the list has outgrown the buffer since the size was asked for, this call fails and the
    // printer counts as not found.
    if (list && EnumPrintersW(flags, nullptr, 2, list, needed, &needed, &count)) {
        const auto* printers = reinterpret_cast<const PRINTER_INFO_2W*>(list);
        for (DWORD i = 0; i < count && !found; ++i) {
            const PRINTER_INFO_2W& p = printers[i];
            if (!IsProductDriver(p.pDriverName) || !p.pPrinterName ||
                lstrcmpiW(p.pPrinterName, self->pPrinterName) != 0)
                continue;
            // The strings of a PRINTER_INFO_2W lie in the same block as the structure, so they
            // must be copied out before the list is freed below.
            CopyName(pPrinterName, p.pPrinterName);
            CopyName(pPortName, p.pPortName);
            CopyName(pDriverName, p.pDriverName);
            found = TRUE;
        }
    }
    if (list) LocalFree(list);
    LocalFree(self);
    return found;
}

BOOL IsNetworkModelConnection(HANDLE hPrinter) {
    WCHAR name[MAX_PATH] = {}, port[MAX_PATH] = {}, driver[MAX_PATH] = {};
    if (!FindModelConnection(hPrinter, name, port, driver)) return FALSE;
    // A connection carries its server in the name, as in \\server\printer, and so starts with two
    // backslashes. A printer installed locally under a plain name gives FALSE even when its driver
    // is one of the product's.
    return name[0] == u'\\' && name[1] == u'\\';
}

// Screen AND mask; screen OR (picture AND NOT mask); screen AND NOT shadow;
// screen OR (shadow colour AND shadow).
void DrawCollatePicture(HDC dc, BOOL collated) {
    // The order matters below: index 0 is the picture, 1 its mask and 2 its shadow.
    const int ids[3] = {collated ? IDB_COLLATED : IDB_UNCOLLATED, collated ? IDB_COLLATED_MASK : IDB_UNCOLLATED_MASK,
                        collated ? IDB_COLLATED_SHADOW : IDB_UNCOLLATED_SHADOW};
    HBITMAP bitmaps[3];
    for (int i = 0; i < 3; ++i)
        bitmaps[i] = LoadDibResource(UiModule(), ids[i]);
    // The picture is drawn with all three bitmaps or not at all. Those that did load are still
    // deleted at the end.
    if (bitmaps[0] && bitmaps[1] && bitmaps[2]) {
        const int w = kCollateWidth, h = kCollateHeight;
        HDC src = CreateCompatibleDC(dc);
        HDC work = CreateCompatibleDC(dc);
        // Made from dc and not from work, because a new memory DC holds a monochrome bitmap and a
        // bitmap compatible with it would lose the colours.
        HBITMAP workBitmap = CreateCompatibleBitmap(dc, w, h);
        HGDIOBJ oldSrc = SelectObject(src, bitmaps[1]);
        HGDIOBJ oldWork = SelectObject(work, workBitmap);
        // Keeps the screen where the mask is white and blackens it where the mask is black, which
        // cuts the hole that the picture is ORed into.
        BitBlt(dc, 0, 0, w, h, src, 0, 0, SRCAND);
        SelectObject(src, bitmaps[0]);
        BitBlt(work, 0, 0, w, h, src, 0, 0, SRCCOPY);
        SelectObject(src, bitmaps[1]);
        // Blackens the picture where the mask is white. ORing black changes nothing, so the next
        // blit leaves the surroundings alone.
        BitBlt(work, 0, 0, w, h, src, 0, 0, kDSna);
        BitBlt(dc, 0, 0, w, h, work, 0, 0, SRCPAINT);
        SelectObject(src, bitmaps[2]);
        // The shadow bitmap works the other way round from the mask: its white pixels clear the
        // screen and its black ones keep it.
        BitBlt(dc, 0, 0, w, h, src, 0, 0, kDSna);
        RECT all{0, 0, w, h};
        // The shadow takes the system's button shadow colour, so it follows the user's colour
        // scheme. The AND below cuts that colour to the white part of the shadow bitmap before it
        // is ORed in.
        FillRect(work, &all, GetSysColorBrush(COLOR_BTNSHADOW));
        BitBlt(work, 0, 0, w, h, src, 0, 0, SRCAND);
        BitBlt(dc, 0, 0, w, h, work, 0, 0, SRCPAINT);
        // A bitmap cannot be deleted while it is selected into a DC, so the original objects go
        // back first. The loop below relies on this for the loaded bitmaps too.
        SelectObject(src, oldSrc);
        SelectObject(work, oldWork);
        DeleteObject(workBitmap);
        DeleteDC(work);
        DeleteDC(src);
    }
    for (HBITMAP b : bitmaps)
        if (b) DeleteObject(b);
}

// ---- Finishing page -----------------------------------------------------------

INT_PTR CALLBACK FinishingDlgProc(HWND hDlg, UINT msg, WPARAM wParam, LPARAM lParam) {
    // Handled before the settings are looked up, since this message brings them in lParam. For
    // messages that arrive earlier ps can be null.
    if (msg == WM_INITDIALOG) return HandlePageInit(hDlg, lParam, FinishingInit);
    PPAGE_SETTINGS ps = PageSettingsOf(hDlg);
    switch (msg) {
        case WM_COMMAND: return HandlePageCommand(hDlg, wParam, FinishingCommand);
        case WM_NOTIFY: return HandlePageNotify(hDlg, lParam, 1, FinishingSetActive);
        // The picture is drawn by its own control (owner-drawn), so it
        // survives the static's own repaints; the page paints as usual.
        case WM_PAINT: return FALSE;
        case WM_MEASUREITEM: {
            auto* mi = reinterpret_cast<MEASUREITEMSTRUCT*>(lParam);
            // Windows can ask for owner-drawn sizes while the controls are still being created,
            // before WM_INITDIALOG, so this case does without ps.
            if (mi && mi->CtlID == IDC_PROFILE) MeasureProfileItem(mi);
            return TRUE;
        }
        case WM_DRAWITEM: {
            const auto* di = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
            if (!ps || !di) return TRUE;
            if (di->CtlID == IDC_COLLATE_PICTURE) DrawCollatePicture(di->hDC, ps->dmPublic.dmCollate == DMCOLLATE_TRUE);
            if (di->CtlID == IDC_PROFILE) DrawProfileItem(ps, di);
            return TRUE;
        }
        case WM_HELP:
        case WM_CONTEXTMENU:
        case WM_RBUTTONUP:
            // The 2 is the number of entries in kFinishingPreviews and has to change along with
            // that array.
            return HandleContextHelp(hDlg, ps ? ps->pszHelpFile : nullptr, kFinishingHelp, Count(kFinishingHelp), msg,
                                     wParam, lParam, kFinishingPreviews, 2, IDC_PREVIEW_GROUP);
        case WM_DESTROY:
            ReleaseProfileControls(hDlg, ps);
            return TRUE;
    }
    return FALSE;
}

// ---- Preferences ----------------------------------------------------------------

INT_PTR CALLBACK PreferencesDlgProc(HWND hDlg, UINT msg, WPARAM wParam, LPARAM lParam) {
    // Clicks in this dialog write straight into ps->spooling. The two starting values are
    // therefore kept in adwPreferencesKept, and Cancel puts them back.
    if (msg == WM_INITDIALOG) {
        auto* ps = reinterpret_cast<PPAGE_SETTINGS>(lParam);
        SetWindowLongPtrW(hDlg, DWLP_USER, lParam);
        if (!ps) return TRUE;
        PAGE_SPOOLING_BLOCK& S = ps->spooling;
        // On a network connection EMF spooling is forced off, with the box greyed and left
        // unchecked. This comes before the values are kept below, so Cancel leaves it off as well.
        if (S.bNetworkConnection) {
            Enable(hDlg, IDC_EMF_SPOOLING, FALSE);
            S.dwEmfSpoolingOff = 1;
        } else {
            // The field has the opposite sense of the box: checked means dwEmfSpoolingOff is 0.
            CheckDlgButton(hDlg, IDC_EMF_SPOOLING, S.dwEmfSpoolingOff == 0 ? BST_CHECKED : BST_UNCHECKED);
        }
        CheckDlgButton(hDlg, IDC_NO_PAPER_CHECK, S.dwNoPaperCheck ? BST_CHECKED : BST_UNCHECKED);
        S.adwPreferencesKept[0] = S.dwNoPaperCheck;
        S.adwPreferencesKept[1] = S.dwEmfSpoolingOff;
        // OK is greyed together with the settings, but Cancel is not in the list and remains the
        // way out.
        if (!ps->bPermission)
            for (int id : {IDC_NO_PAPER_CHECK, IDC_EMF_SPOOLING, IDC_PREFERENCES_OK, IDC_PREFERENCES_DEFAULTS,
                           IDC_PREFERENCES_HELP})
                Enable(hDlg, id, FALSE);
        return TRUE;
    }
    PPAGE_SETTINGS ps = DialogSettings(hDlg);
    switch (msg) {
        case WM_COMMAND: {
            if (!ps) {
                // Without settings there is nothing to edit or restore, so closing the dialog is
                // the one command still obeyed.
                if (LOWORD(wParam) == IDCANCEL) EndDialog(hDlg, IDCANCEL);
                return TRUE;
            }
            PAGE_SPOOLING_BLOCK& S = ps->spooling;
            switch (LOWORD(wParam)) {
                case IDC_NO_PAPER_CHECK:
                    S.dwNoPaperCheck = IsDlgButtonChecked(hDlg, IDC_NO_PAPER_CHECK) == BST_CHECKED ? 1 : 0;
                    break;
                case IDC_EMF_SPOOLING:
                    S.dwEmfSpoolingOff = IsDlgButtonChecked(hDlg, IDC_EMF_SPOOLING) == BST_CHECKED ? 0 : 1;
                    break;
                case IDC_PREFERENCES_OK: EndDialog(hDlg, IDOK); break;
                case IDC_PREFERENCES_CANCEL:
                case IDCANCEL:
                    // IDCANCEL also arrives from Esc and the close box, so those undo the edits
                    // too. If the paper check started at 0 and was set to 1, it returns to 0 here.
                    S.dwNoPaperCheck = S.adwPreferencesKept[0];
                    S.dwEmfSpoolingOff = S.adwPreferencesKept[1];
                    EndDialog(hDlg, IDCANCEL);
                    break;
                case IDC_PREFERENCES_DEFAULTS:
                    S.dwNoPaperCheck = 0;
                    CheckDlgButton(hDlg, IDC_NO_PAPER_CHECK, BST_UNCHECKED);
                    // By default EMF spooling is off, so the field becomes 1 and the box is
                    // unchecked. On a network connection WM_INITDIALOG has already set that state.
                    // The kept values do not change, so Cancel still undoes Defaults.
                    if (!S.bNetworkConnection) {
                        S.dwEmfSpoolingOff = 1;
                        CheckDlgButton(hDlg, IDC_EMF_SPOOLING, BST_UNCHECKED);
                    }
                    break;
                case IDC_PREFERENCES_HELP:
                    if (ps->pszHelpFile) WinHelpW(hDlg, ps->pszHelpFile, HELP_CONTEXT, HID_PREFERENCES);
                    break;
            }
            return TRUE;
        }
        case WM_HELP:
        case WM_CONTEXTMENU:
            return HandleContextHelp(hDlg, ps ? ps->pszHelpFile : nullptr, kPreferencesHelp, Count(kPreferencesHelp),
                                     msg, wParam, lParam);
    }
    return FALSE;
}

// ---- More Options -----------------------------------------------------------------

INT_PTR CALLBACK MoreOptionsDlgProc(HWND hDlg, UINT msg, WPARAM wParam, LPARAM lParam) {
    // Unlike in the Preferences dialog, edits stay in the controls until OK copies them to
    // ps->quality, so Cancel has nothing to restore.
    if (msg == WM_INITDIALOG) {
        auto* ps = reinterpret_cast<PPAGE_SETTINGS>(lParam);
        SetWindowLongPtrW(hDlg, DWLP_USER, lParam);
        if (!ps) return TRUE;
        SendDlgItemMessageW(hDlg, IDC_DENSITY_SLIDER, TBM_SETRANGE, FALSE, MAKELONG(0, DENSITY_POSITIONS - 1));
        SendDlgItemMessageW(hDlg, IDC_DENSITY_SLIDER, TBM_SETTICFREQ, 1, 0);
        SendDlgItemMessageW(hDlg, IDC_DENSITY_SLIDER, TBM_SETPOS, TRUE, PositionFromDensity(ps->quality.wTonerDensity));
        CheckDlgButton(hDlg, IDC_TONER_SAVER, ps->quality.dwTonerSaver ? BST_CHECKED : BST_UNCHECKED);
        // The field holds 2 for on and 1 for off. Any other value shows as unchecked, and OK then
        // stores 1.
        CheckDlgButton(hDlg, IDC_IMAGE_REFINEMENT, ps->quality.wImageRefinement == 2 ? BST_CHECKED : BST_UNCHECKED);
        // With OK greyed as well, nothing can be written to ps->quality. Cancel stays enabled.
        if (ps->quality.bMoreOptionsReadOnly)
            for (int id : {IDC_DENSITY_SLIDER, IDC_TONER_SAVER, IDC_IMAGE_REFINEMENT, IDC_MORE_OPTIONS_OK,
                           IDC_MORE_OPTIONS_DEFAULTS, IDC_MORE_OPTIONS_HELP, IDC_DENSITY_LABEL})
                Enable(hDlg, id, FALSE);
        return TRUE;
    }
    PPAGE_SETTINGS ps = DialogSettings(hDlg);
    switch (msg) {
        case WM_COMMAND:
            switch (LOWORD(wParam)) {
                case IDC_MORE_OPTIONS_OK:
                    if (!ps) break;
                    ps->quality.wTonerDensity = static_cast<SHORT>(DensityFromPosition(
                        static_cast<int>(SendDlgItemMessageW(hDlg, IDC_DENSITY_SLIDER, TBM_GETPOS, 0, 0))));
                    ps->quality.dwTonerSaver = IsDlgButtonChecked(hDlg, IDC_TONER_SAVER) == BST_CHECKED ? 1 : 0;
                    ps->quality.wImageRefinement = IsDlgButtonChecked(hDlg, IDC_IMAGE_REFINEMENT) == BST_CHECKED ? 2 : 1;
                    // The dialog ends with 1 for OK and 0 for Cancel. A caller must not compare
                    // the result with IDCANCEL, which is 2.
                    EndDialog(hDlg, 1);
                    break;
                case IDC_MORE_OPTIONS_CANCEL:
                case IDCANCEL: EndDialog(hDlg, 0); break;
                case IDC_MORE_OPTIONS_DEFAULTS: SetDensityDefaults(hDlg); break;
                case IDC_MORE_OPTIONS_HELP:
                    if (ps && ps->pszHelpFile) WinHelpW(hDlg, ps->pszHelpFile, HELP_CONTEXT, HID_MORE_OPTIONS);
                    break;
            }
            return TRUE;
        case WM_HELP:
        case WM_CONTEXTMENU:
        case WM_RBUTTONUP:
            return HandleContextHelp(hDlg, ps ? ps->pszHelpFile : nullptr, kMoreOptionsHelp, Count(kMoreOptionsHelp),
                                     msg, wParam, lParam);
    }
    return FALSE;
}

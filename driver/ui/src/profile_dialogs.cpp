// Add Profile (109) and Edit Profile (110): both work on the sheet's
// in-memory profile list; the registry is written only when they end with
// OK. Profile files hold exactly one record.
#include <cstdio>
#include <cstring>

#include "page_setup.h"
#include "profile.h"
#include "profile_ids.h"

namespace {

// Runs the two modal dialogs that create, edit, reorder, import and export printer profiles.
// OpenAddProfile and OpenEditProfile start them with the page settings, which each dialog
// procedure keeps in DWLP_USER, next to a heap state block in GWLP_USERDATA. Handlers change the
// shared profile list, and the dialog's result, 1 for OK, tells the opener whether to commit. In
// Edit Profile, iEditSelection names the record shown in the fields. Except on deletion, KeepEdits
// therefore stores the fields before a handler moves that index, and ShowEdited refreshes the
// controls afterwards.
constexpr int kIconItemWidth = 40;
// Taller than the icon needs, because DrawIconItem sets aside the height of a horizontal scroll
// bar at the bottom of each cell.
constexpr int kIconItemHeight = 50;
constexpr int kListItemHeight = 18;
// The list's icon is 16 pixels wide, so the name starts 4 pixels to its right.
constexpr int kListTextX = 20;
constexpr int kArrowSize = 24;
// Size of the path buffers handed to the file dialog, terminator included; ExportProfileFile
// refuses paths that would not fit it.
constexpr int kFileChars = 518;
constexpr int kTitleChars = 258;
constexpr int kDirChars = 260;
constexpr DWORD kAddHelp = 1299;
constexpr DWORD kEditHelp = 1399;

// Maps a control to its help topic. Controls that belong together share a topic: in the Add table,
// 1100 and 1101 both lead to 1201. A control without an entry gets no popup from ContextHelp.
struct HelpPair {
    int control, help;
};
constexpr HelpPair kAddHelpPairs[] = {{1100, 1201}, {1101, 1201}, {1102, 1202}, {1103, 1202}, {1104, 1203},
                                      {1105, 1203}, {1106, 1204}, {1110, 1208}, {1111, 1209}, {1112, 1210}};
constexpr HelpPair kEditHelpPairs[] = {{1150, 1301}, {1151, 1301}, {1153, 1302}, {1170, 1303}, {1171, 1304},
                                       {1156, 1305}, {1157, 1305}, {1158, 1306}, {1159, 1306}, {1160, 1307},
                                       {1161, 1307}, {1162, 1308}, {1163, 1309}, {1167, 1313}, {1168, 1314},
                                       {1169, 1315}};

// Per-dialog state beside the page settings.
struct AddState {
    // Has to agree with the layout on screen, since SetExpanded returns early when the requested
    // state equals this one.
    BOOL bExpanded;
    int iButtonsTop[3];  // client tops of OK, Cancel, Help when expanded
    int iCollapse;       // pixels the dialog loses when collapsed
};

// Allocated zeroed in OnEditInit and freed in EndEdit, so code that runs after EndEdit has to cope
// with a null state.
struct EditState {
    // Up arrow at 0 to 2 and down arrow at 3 to 5, each as normal, pressed, disabled. The dialog
    // owns these handles and EndEdit destroys them.
    HICON ahArrows[6];
    WCHAR szDir[kDirChars];
    // Counts from 1, as OPENFILENAMEW does, so 1 is the first filter.
    DWORD dwFilterIndex;
};

// Null until WM_INITDIALOG has stored the pointer; both dialog procedures rely on that to ignore
// earlier messages.
PPAGE_SETTINGS SettingsOf(HWND hDlg) { return reinterpret_cast<PPAGE_SETTINGS>(GetWindowLongPtrW(hDlg, DWLP_USER)); }

// The type is not checked: T must be the structure that this dialog's init handler stored. The
// result is null if the allocation failed or the state has already been released.
template <typename T>
T* StateOf(HWND hDlg) {
    return reinterpret_cast<T*>(GetWindowLongPtrW(hDlg, GWLP_USERDATA));
}

RECT ClientRectOf(HWND hDlg, int id) {
    RECT r{};
    GetWindowRect(GetDlgItem(hDlg, id), &r);
    // A RECT is two POINTs in a row, so a count of 2 converts both corners from screen to client
    // coordinates in one call.
    MapWindowPoints(nullptr, hDlg, reinterpret_cast<POINT*>(&r), 2);
    return r;
}

// Changes the vertical position alone: the left edge is read back from the control, and SWP_NOSIZE
// makes the two zero sizes irrelevant.
void MoveTop(HWND hDlg, int id, int top) {
    RECT r = ClientRectOf(hDlg, id);
    SetWindowPos(GetDlgItem(hDlg, id), nullptr, r.left, top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// Passes icon handles where LB_ADDSTRING normally takes text. This needs an owner-drawn list box
// without LBS_HASSTRINGS, which then keeps the value as item data for DrawIconItem. A missing icon
// still gets an entry, so that the list index stays equal to the record's bIcon.
void FillIconList(HWND hDlg, int id, PPAGE_SETTINGS ps) {
    const HWND box = GetDlgItem(hDlg, id);
    SendMessageW(box, LB_SETCOLUMNWIDTH, kIconItemWidth, 0);
    for (int i = 0; i < PROFILE_ICONS; ++i)
        SendMessageW(box, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(ps->phProfileIcons ? ps->phProfileIcons[i] : nullptr));
}

void FillItemBackground(const DRAWITEMSTRUCT* di, BOOL selected) {
    FillRect(di->hDC, &di->rcItem, GetSysColorBrush(selected ? COLOR_HIGHLIGHT : COLOR_WINDOW));
}

// Paints one cell of the icon lists, with the handle that FillIconList left in the item data. An
// entry with a null handle shows just its background.
void DrawIconItem(const DRAWITEMSTRUCT* di) {
    // An empty list box reports item -1 when it has the focus; there is no cell to paint then.
    if (di->itemID == static_cast<UINT>(-1)) return;
    // DrawFocusRect works by XOR, so a second call on the same rectangle erases the first. A focus
    // change thus needs no repaint of the cell, and painting it here would upset that pairing.
    if (di->itemAction & ODA_FOCUS) {
        DrawFocusRect(di->hDC, &di->rcItem);
        return;
    }
    FillItemBackground(di, (di->itemState & ODS_SELECTED) != 0);
    const int width = di->rcItem.right - di->rcItem.left, height = di->rcItem.bottom - di->rcItem.top;
    const int x = di->rcItem.left + (width - 16) / 2;
    // Centres the icon in the part above the scroll bar. With a cell 50 high and a bar of 17
    // pixels, the offset is (50 - 17 - 16) / 2 = 8.
    const int y = di->rcItem.top + (height - GetSystemMetrics(SM_CYHSCROLL) - 16) / 2;
    if (HICON icon = reinterpret_cast<HICON>(di->itemData)) DrawIconEx(di->hDC, x, y, icon, 16, 16, 0, nullptr, DI_NORMAL);
}

// Paints a row of the profile list straight from the record at the same index. The strings in the
// list box are blanks from FillEditList, so a changed name needs a repaint and not a new string.
void DrawListItem(PPAGE_SETTINGS ps, const DRAWITEMSTRUCT* di) {
    PPROFILE_LIST list = ps->pProfileList;
    if (!list || di->itemID == static_cast<UINT>(-1)) return;
    if (di->itemAction & ODA_FOCUS) {
        DrawFocusRect(di->hDC, &di->rcItem);
        return;
    }
    const int p = static_cast<int>(di->itemID);
    // The box can briefly have more rows than the list has profiles: OnEditDelete removes the node
    // first and the row afterwards. A paint in between must not index past the end.
    if (p >= ProfileCount(list)) return;
    const PROFILE_RECORD& r = list->apNodes[p]->record;
    const BOOL selected = (di->itemState & ODS_SELECTED) != 0;
    FillItemBackground(di, selected);
    // An icon number outside the table leaves the icon out, while the name is still drawn.
    if (ps->phProfileIcons && r.bIcon < PROFILE_ICONS)
        DrawIconEx(di->hDC, di->rcItem.left, di->rcItem.top, ps->phProfileIcons[r.bIcon], 16, 16, 0, nullptr,
                   DI_NORMAL);
    TEXTMETRICW tm{};
    GetTextMetricsW(di->hDC, &tm);
    SetTextColor(di->hDC, GetSysColor(selected ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
    SetBkColor(di->hDC, GetSysColor(selected ? COLOR_HIGHLIGHT : COLOR_WINDOW));
    // The name may fill its array without a terminator, so the length is counted within
    // PROFILE_NAME_CHARS rather than taken with lstrlenW.
    int length = 0;
    while (length < PROFILE_NAME_CHARS && r.szName[length]) ++length;
    ExtTextOutW(di->hDC, di->rcItem.left + kListTextX,
                di->rcItem.top + (di->rcItem.bottom - di->rcItem.top - tm.tmHeight) / 2, ETO_CLIPPED, &di->rcItem,
                r.szName, static_cast<UINT>(length), nullptr);
}

// Paints the Up or Down button from the six icons in the state block. Without a state or an icon,
// the button shows just its face colour.
void DrawArrow(EditState* st, const DRAWITEMSTRUCT* di) {
    if (di->itemAction & ODA_FOCUS) {
        DrawFocusRect(di->hDC, &di->rcItem);
        return;
    }
    RECT all{};
    GetClientRect(di->hwndItem, &all);
    FillRect(di->hDC, &all, GetSysColorBrush(COLOR_BTNFACE));
    const int base = di->CtlID == IDC_EDIT_UP ? 0 : 3;
    // Disabled takes precedence over pressed. A pressed Down button gives 3 + 1 = 4, a disabled Up
    // button 0 + 2 = 2.
    const int state = (di->itemState & ODS_DISABLED) ? 2 : (di->itemState & ODS_SELECTED) ? 1 : 0;
    if (st && st->ahArrows[base + state])
        DrawIconEx(di->hDC, 0, 0, st->ahArrows[base + state], kArrowSize, kArrowSize, 0, nullptr, DI_NORMAL);
}

// Answers three help messages that name their target differently: WM_HELP carries a control ID,
// WM_CONTEXTMENU a window, and WM_RBUTTONUP a client position. The summary list gets the first
// chance through SummaryHelp. Without a help file nothing happens.
void ContextHelp(HWND hDlg, PPAGE_SETTINGS ps, const HelpPair* pairs, size_t count, int tabsId, UINT msg,
                 WPARAM wParam, LPARAM lParam) {
    if (!ps || !ps->pszHelpFile) return;
    if (SummaryHelp(GetDlgItem(hDlg, tabsId), ps->summaryProfile.hList, ps->pszHelpFile, msg, wParam, lParam)) return;
    HWND control = nullptr;
    if (msg == WM_HELP) {
        // F1 help needs no window lookup, as HELPINFO already holds both the control's ID and its
        // handle.
        const auto* hi = reinterpret_cast<const HELPINFO*>(lParam);
        if (!hi) return;
        for (size_t i = 0; i < count; ++i)
            if (pairs[i].control == hi->iCtrlId)
                WinHelpW(static_cast<HWND>(hi->hItemHandle), ps->pszHelpFile, HELP_CONTEXTPOPUP,
                         static_cast<ULONG_PTR>(pairs[i].help));
        return;
    }
    if (msg == WM_CONTEXTMENU) {
        control = reinterpret_cast<HWND>(wParam);
    } else {
        // The coordinates are signed 16-bit values. The casts keep a position left of or above the
        // client area negative instead of turning it into a large positive one.
        POINT pt{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
        control = ChildWindowFromPoint(hDlg, pt);
    }
    // ChildWindowFromPoint returns the dialog itself for a point on bare background, which has no
    // topic of its own.
    if (!control || control == hDlg) return;
    const int id = GetDlgCtrlID(control);
    for (size_t i = 0; i < count; ++i)
        if (pairs[i].control == id) {
            // HELP_CONTEXTMENU takes an array of control and topic pairs that ends with a pair of
            // zeros, hence four values for one control.
            DWORD help[4] = {static_cast<DWORD>(id), static_cast<DWORD>(pairs[i].help), 0, 0};
            WinHelpW(control, ps->pszHelpFile, HELP_CONTEXTMENU, reinterpret_cast<ULONG_PTR>(help));
        }
}

// What both profile dialogs answer alike: the icon lists' keys, the
// summary's tabs, colours and context help. TRUE when handled.
BOOL SharedDialogMessage(HWND hDlg, PPAGE_SETTINGS ps, int tabsId, const HelpPair* pairs, size_t count, UINT msg,
                         WPARAM wParam, LPARAM lParam, INT_PTR* result) {
    *result = TRUE;
    switch (msg) {
        // For WM_CHARTOITEM, -2 tells the list box that the key has been dealt with, so typing a
        // character does not move the selection.
        case WM_CHARTOITEM: *result = -2; return TRUE;
        case WM_NOTIFY: {
            const auto* hdr = reinterpret_cast<const NMHDR*>(lParam);
            if (hdr && static_cast<int>(hdr->idFrom) == tabsId && hdr->code == TCN_SELCHANGE)
                ShowSummaryTab(&ps->summaryProfile, hdr->hwndFrom, TabCtrl_GetCurSel(hdr->hwndFrom));
            return TRUE;
        }
        // A list view keeps the colour values it was given, so they have to be set again when the
        // system colours change.
        case WM_SYSCOLORCHANGE:
            ListView_SetBkColor(ps->summaryProfile.hList, GetSysColor(COLOR_BTNFACE));
            ListView_SetTextBkColor(ps->summaryProfile.hList, GetSysColor(COLOR_BTNFACE));
            return TRUE;
        case WM_HELP:
        case WM_CONTEXTMENU:
        case WM_RBUTTONUP: ContextHelp(hDlg, ps, pairs, count, tabsId, msg, wParam, lParam); return TRUE;
    }
    return FALSE;
}

// Recomputes the summary and shows it. With `create` set, the list view is made as well and the
// opener's start tab is shown; otherwise the tab the user is on stays. The creating call has to
// come first, because later calls reuse that list view.
void BuildProfileSummary(HWND hDlg, int tabsId, int listId, PPAGE_SETTINGS ps, const SUMMARY_SETTINGS& source,
                         BOOL create) {
    PSETTINGS_SUMMARY summary = &ps->summaryProfile;
    BuildSummary(summary, &source);
    const HWND tabs = GetDlgItem(hDlg, tabsId);
    if (create) CreateSummaryList(hDlg, tabs, listId, summary);
    ShowSummaryTab(summary, tabs, create ? summary->iStartTab : TabCtrl_GetCurSel(tabs));
}

// The summary of a stored record: the record's own values as stored (not
// as choosing it would make them) and its own application flags; only the
// custom forms are this sheet's. The summary's copy, never the record,
// takes the Output Size rule of the View Settings dialog.
void SummaryFromRecord(const PROFILE_RECORD& r, const PAGE_SETTINGS* ps, SUMMARY_SETTINGS* out) {
    // Fields not assigned below reach the summary as zero, so a field added to the layout or
    // spooling block must also be copied here.
    std::memset(out, 0, sizeof *out);
    std::memcpy(&out->dmPublic, r.abPublic, sizeof out->dmPublic);
    out->dwAppFlags = r.dwAppFlags;
    out->bPermission = r.bPermission;
    out->dwFurther = r.dwUnused704;
    PAGE_LAYOUT_BLOCK& L = out->layout;
    L.wOutputPaperIndex = r.layout.wOutputPaperIndex;
    L.wLastPaperSize = r.layout.wLastPaperSize;
    L.wManualScale = r.layout.wManualScale;
    L.dwFitToOutputSize = r.layout.dwFitToOutputSize;
    L.dwManualScaling = r.layout.dwManualScaling;
    L.wPagesPerSheet = r.layout.wPagesPerSheet;
    L.wOrder2Up = r.layout.wOrder2Up;
    L.wOrder4Up = r.layout.wOrder4Up;
    L.wOrder8Up = r.layout.wOrder8Up;
    L.wOrder9Up = r.layout.wOrder9Up;
    std::memcpy(L.aPaperTable, r.layout.aPaperTable, sizeof L.aPaperTable);
    L.dwOutputSize = r.layout.dwOutputSize;
    PAGE_SPOOLING_BLOCK& S = out->spooling;
    S.bNetworkConnection = r.spooling.bNetworkConnection;
    S.dwEmfSpoolingOff = r.spooling.dwEmfSpoolingOff;
    S.dwNoPaperCheck = r.spooling.dwNoPaperCheck;
    S.adwPreferencesKept[0] = r.spooling.adwPreferencesKept[0];
    S.adwPreferencesKept[1] = r.spooling.adwPreferencesKept[1];
    // The quality block is copied as raw bytes, so both structures must also keep the same field
    // order; the assertion catches just a difference in size.
    static_assert(sizeof out->quality == sizeof r.quality);
    std::memcpy(&out->quality, &r.quality, sizeof out->quality);
    out->forms = ps->forms;
    out->dwOverlayFilePos = r.overlay.dwFilePos;
    if (L.dwFitToOutputSize == 1) L.dwOutputSize = 1;
}

// Loads the last used folder and filter index into the caller's variables and displays nothing.
// `dir` must hold kDirChars characters. A missing or empty folder falls back to the system
// directory, and a missing index to 1.
void ShowFileFolder(LPWSTR dir, LPCWSTR keyPath, PDWORD filterIndex) {
    dir[0] = 0;
    if (!ReadProfileItem(keyPath, u"PRESET_DIR", reinterpret_cast<BYTE*>(dir), kDirChars * sizeof(WCHAR), FALSE) ||
        !dir[0]) {
        GetSystemDirectoryW(dir, kDirChars);
        *filterIndex = 1;
    }
    DWORD index = 1;
    if (ReadProfileItem(keyPath, u"PRESET_INDEX", reinterpret_cast<BYTE*>(&index), sizeof index, TRUE))
        *filterIndex = index;
    else
        *filterIndex = 1;
}

// The file dialog of Import (open) or Export (save); the chosen path in
// `file`, and the folder and filter index stored after success by the
// caller through StoreFileFolder.
BOOL AskProfileFile(HWND hDlg, EditState* st, BOOL open, LPWSTR file, LPWSTR title, OPENFILENAMEW* ofn) {
    static WCHAR filter[128];
    const int length = LoadStringW(UiModule(), IDS_PROFILE_FILTER, filter, 127);
    if (length <= 0) return FALSE;
    // The resource string ends with its own separator character, whichever that is. In
    // "Profiles|*.cfg|" the bars become terminators, and together with the one at filter[length]
    // they form the double null that ends a filter list.
    const WCHAR separator = filter[length - 1];
    for (int i = 0; i < length; ++i)
        if (filter[i] == separator) filter[i] = 0;
    filter[length] = 0;
    // "cfg": the text after the first separator's star and dot.
    static WCHAR extension[16];
    // Skips the filter's display name to reach its pattern. In "*.cfg" the loop below starts at
    // index 2, past star and dot, and copies "cfg".
    const WCHAR* pattern = filter + lstrlenW(filter) + 1;
    int e = 0;
    for (const WCHAR* p = pattern + (pattern[0] == u'*' ? 1 : 0) + 1; *p && e < 15; ++p) extension[e++] = *p;
    extension[e] = 0;
    std::memset(ofn, 0, sizeof *ofn);
    ofn->lStructSize = sizeof(OPENFILENAMEW);  // 88 in a 32-bit process
    ofn->hwndOwner = hDlg;
    ofn->lpstrFilter = filter;
    ofn->nFilterIndex = st->dwFilterIndex;
    ofn->lpstrFile = file;
    ofn->nMaxFile = kFileChars;
    ofn->lpstrFileTitle = title;
    ofn->nMaxFileTitle = kTitleChars;
    ofn->lpstrInitialDir = st->szDir;
    ofn->lpstrDefExt = extension;
    ofn->Flags = OFN_HIDEREADONLY | OFN_NOCHANGEDIR | OFN_PATHMUSTEXIST | OFN_LONGNAMES |
                 (open ? OFN_FILEMUSTEXIST : OFN_OVERWRITEPROMPT);
    return open ? GetOpenFileNameW(ofn) : GetSaveFileNameW(ofn);
}

// Remembers the folder of the chosen file for the next file dialog and stores it with the filter
// index. Import and export call this after the file was handled, so a failed attempt leaves the
// stored folder alone.
void StoreFileFolder(EditState* st, LPCWSTR keyPath, const OPENFILENAMEW& ofn) {
    // nFileOffset is where the file name starts, so the folder keeps its trailing backslash:
    // "C:\Cfg\a.cfg" has offset 7 and gives "C:\Cfg\". Folders too long for szDir are cut to fit
    // with a terminator.
    int n = ofn.nFileOffset;
    if (n > kDirChars - 1) n = kDirChars - 1;
    for (int i = 0; i < n; ++i) st->szDir[i] = ofn.lpstrFile[i];
    st->szDir[n] = 0;
    st->dwFilterIndex = ofn.nFilterIndex;
    WriteProfileItem(keyPath, u"PRESET_DIR", reinterpret_cast<const BYTE*>(st->szDir), 0, FALSE);
    WriteProfileItem(keyPath, u"PRESET_INDEX", reinterpret_cast<const BYTE*>(&st->dwFilterIndex),
                     sizeof st->dwFilterIndex, TRUE);
}

}  // namespace

// ---- Name check --------------------------------------------------------------

int CheckProfileName(HWND hDlg, int editId, int own, DWORD titleBit) {
    PPAGE_SETTINGS ps = SettingsOf(hDlg);
    PPROFILE_LIST list = ps ? ps->pProfileList : nullptr;
    if (!list) return 0;
    // While this is set, OnEditSelChange ignores list notifications, so the message box and focus
    // changes below cannot start a second check.
    list->bNameCheck = TRUE;
    const HWND edit = GetDlgItem(hDlg, editId);
    WCHAR name[PROFILE_NAME_CHARS] = {};
    GetWindowTextW(edit, name, PROFILE_NAME_CHARS);
    int answer = 1;
    if (!name[0]) {
        MessageBeep(MB_ICONASTERISK);
        SetFocus(edit);
        answer = 0;
    } else {
        const int found = FindProfileByName(list, name);
        if (found >= 0 && found != own) {
            if (ProfileMessageBox(hDlg, titleBit | PMB_EXISTS, MB_OKCANCEL) != IDOK) {
                SetFocus(edit);
                answer = 0;
            } else {
                RemoveProfileNode(list, found);
                // Removing an earlier entry moves the later ones down. If profile 3 is being
                // edited and its namesake at 1 goes, the edited profile is now at 2.
                if (list->iEditSelection > found) --list->iEditSelection;
            }
        }
    }
    list->bNameCheck = FALSE;
    return answer;
}

// ---- Files ---------------------------------------------------------------------

BOOL ImportProfileFile(HWND hOwner, LPCWSTR deviceName, PPROFILE_LIST list, LPCWSTR path) {
    FILE* file = _wfopen(path, u"rb");
    if (!file) {
        ProfileMessageBox(hOwner, PMB_TITLE_EDIT | PMB_CANNOT_READ, MB_OK);
        return FALSE;
    }
    PROFILE_RECORD r;
    const size_t got = std::fread(&r, 1, sizeof r, file);
    const bool readError = std::ferror(file) != 0;
    std::fclose(file);
    // A failed read is reported as unreadable, while a file that is too short falls through to the
    // check below and is reported as not being a profile.
    if (readError) {
        ProfileMessageBox(hOwner, PMB_TITLE_EDIT | PMB_CANNOT_READ, MB_OK);
        return FALSE;
    }
    if (got < sizeof r || !ValidateProfileRecord(deviceName, &r) || !IsSoundProfileFile(&r)) {
        ProfileMessageBox(hOwner, PMB_TITLE_EDIT | PMB_NOT_PROFILE, MB_OK);
        return FALSE;
    }
    // The overlay stays on only when its file is there and is an overlay.
    if (r.overlay.dwFilePos != 0) {
        // The path comes from a file and may lack its terminator, so the last byte is forced to
        // zero before the conversion reads it as a string.
        r.overlay.szFilePath[sizeof r.overlay.szFilePath - 1] = 0;
        WCHAR overlay[OVERLAY_PATH_CHARS + 4] = {};
        AnsiToUnicodeString(overlay, r.overlay.szFilePath, OVERLAY_PATH_CHARS);
        const HANDLE h = OpenOverlayFile(overlay);
        int type = OVERLAY_FILE_NONE;
        if (h != INVALID_HANDLE_VALUE) {
            type = GetOverlayFileType(h);
            CloseHandle(h);
        }
        // Covers a missing file and one of the wrong type alike: `type` keeps OVERLAY_FILE_NONE
        // when the open fails.
        if (type == OVERLAY_FILE_NONE) r.overlay.dwFilePos = 0;
    }
    const int found = FindProfileByName(list, r.szName);
    if (found >= 0) {
        if (ProfileMessageBox(hOwner, PMB_TITLE_EDIT | PMB_EXISTS, MB_OKCANCEL) != IDOK) return FALSE;
        RemoveProfileNode(list, found);
        // Differs from CheckProfileName by also stepping back when the edited profile itself is
        // replaced: with both at 2, the selection becomes 1. At 0 it stays, and the next line sets
        // -1 if the list is now empty.
        if (list->iEditSelection >= found && list->iEditSelection > 0) --list->iEditSelection;
        if (ProfileCount(list) == 0) list->iEditSelection = -1;
    }
    // Checked after the replacement, so a full list can still take a file that replaces one of its
    // profiles.
    if (ProfileCount(list) >= PROFILE_MAX) {
        ProfileMessageBox(hOwner, PMB_TITLE_EDIT | PMB_LIMIT, MB_OK);
        return FALSE;
    }
    return AddProfileNode(list, &r) >= 0;
}

BOOL ExportProfileFile(const PROFILE_RECORD* record, LPCWSTR path) {
    // Written beside the target and renamed after a checked close, so a
    // failure leaves no partial file.
    WCHAR temp[kFileChars + 8];
    const int length = lstrlenW(path);
    // The longest accepted path has 517 characters. The suffix adds 5 and the terminator 1, which
    // makes 523 of the 526 in `temp`.
    if (length <= 0 || length >= kFileChars) return FALSE;
    lstrcpyW(temp, path);
    lstrcatW(temp, u".tmp~");
    FILE* file = _wfopen(temp, u"wb");
    if (!file) return FALSE;
    bool ok = std::fwrite(record, 1, sizeof *record, file) == sizeof *record;
    // fwrite may leave data in the stream's buffer, so a full disk can show up as late as the
    // close.
    if (std::fclose(file) != 0) ok = false;
    // The temporary file is in the target's own folder, which makes this a rename on one volume;
    // an existing target is replaced at this point and not before.
    if (ok) ok = MoveFileExW(temp, path, MOVEFILE_REPLACE_EXISTING) != FALSE;
    if (!ok) DeleteFileW(temp);
    return ok;
}

// ---- Add Profile -------------------------------------------------------------------

namespace {

// Switches between the short dialog and the one with the summary. Button positions are worked out
// from the saved expanded tops, so repeated toggling cannot drift. With a saved top of 300 and a
// collapse of 120, the buttons sit at 180 when collapsed, and the window is 120 pixels shorter.
void SetExpanded(HWND hDlg, AddState* st, BOOL expanded) {
    if (st->bExpanded == expanded) return;
    const int show = expanded ? SW_SHOW : SW_HIDE;
    ShowWindow(GetDlgItem(hDlg, IDC_ADD_TABS), show);
    ShowWindow(GetDlgItem(hDlg, IDC_ADD_SEPARATOR2), show);
    static const int kButtons[3] = {IDC_ADD_OK, IDC_ADD_CANCEL, IDC_ADD_HELP};
    for (int i = 0; i < 3; ++i) MoveTop(hDlg, kButtons[i], st->iButtonsTop[i] - (expanded ? 0 : st->iCollapse));
    RECT w{};
    GetWindowRect(hDlg, &w);
    SetWindowPos(hDlg, nullptr, 0, 0, w.right - w.left, w.bottom - w.top + (expanded ? st->iCollapse : -st->iCollapse),
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    WCHAR text[64] = {};
    LoadStringW(UiModule(), expanded ? IDS_VIEW_SETTINGS_LESS : IDS_VIEW_SETTINGS_MORE, text, 64);
    SetDlgItemTextW(hDlg, IDC_ADD_VIEW, text);
    st->bExpanded = expanded;
}

// Prepares the list's pending values, the summary, the icons and the field limits. If the state
// block cannot be allocated, the dialog stays expanded and the view button has no effect.
void OnAddInit(HWND hDlg, PPAGE_SETTINGS ps) {
    SetWindowLongPtrW(hDlg, DWLP_USER, reinterpret_cast<LONG_PTR>(ps));
    auto* st = static_cast<AddState*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(AddState)));
    SetWindowLongPtrW(hDlg, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(st));
    PPROFILE_LIST list = ps->pProfileList;
    list->nAtDialogOpen = ProfileCount(list);
    list->iPendingCurrent = list->iCurrent;
    list->iPendingSelection = ReadProfileSelectionIndex(ps);
    list->nDeleted = 0;
    SUMMARY_SETTINGS source;
    SummarySettingsFromPage(ps, &source);
    // Applies to the local copy the same rule as SummaryFromRecord; the page settings keep their
    // own value.
    if (source.layout.dwFitToOutputSize == 1) source.layout.dwOutputSize = 1;
    BuildProfileSummary(hDlg, IDC_ADD_TABS, IDC_ADD_LIST, ps, source, TRUE);
    if (st) {
        // The template opens expanded, so positions are measured before the first collapse. The
        // flag must be TRUE by then, or SetExpanded would see no change and return.
        st->bExpanded = TRUE;
        static const int kButtons[3] = {IDC_ADD_OK, IDC_ADD_CANCEL, IDC_ADD_HELP};
        for (int i = 0; i < 3; ++i) st->iButtonsTop[i] = ClientRectOf(hDlg, kButtons[i]).top;
        st->iCollapse = ClientRectOf(hDlg, IDC_ADD_SEPARATOR2).top - ClientRectOf(hDlg, IDC_ADD_SEPARATOR).top;
        SetExpanded(hDlg, st, FALSE);
    }
    FillIconList(hDlg, IDC_ADD_ICONS, ps);
    // The limits count characters without the terminator.
    SendDlgItemMessageW(hDlg, IDC_ADD_NAME, EM_LIMITTEXT, 24, 0);
    SendDlgItemMessageW(hDlg, IDC_ADD_COMMENT, EM_LIMITTEXT, 160, 0);
    SendDlgItemMessageW(hDlg, IDC_ADD_ICONS, LB_SETCURSEL, 0, 0);
}

// Leaves the dialog open when the name is refused. Otherwise it creates the record from the
// fields, writes the pending selection and ends with 1, on which OpenAddProfile commits the list.
void OnAddOk(HWND hDlg, PPAGE_SETTINGS ps) {
    // A new profile has no index yet, so -1 makes any existing holder of the name count as a
    // clash.
    if (!CheckProfileName(hDlg, IDC_ADD_NAME, -1, PMB_TITLE_ADD)) return;
    WCHAR name[PROFILE_NAME_CHARS] = {}, comment[PROFILE_COMMENT_CHARS] = {};
    GetDlgItemTextW(hDlg, IDC_ADD_NAME, name, PROFILE_NAME_CHARS);
    GetDlgItemTextW(hDlg, IDC_ADD_COMMENT, comment, PROFILE_COMMENT_CHARS);
    int icon = static_cast<int>(SendDlgItemMessageW(hDlg, IDC_ADD_ICONS, LB_GETCURSEL, 0, 0));
    if (icon < 0) icon = 0;
    // A replaced profile may have been the only one; the list has room.
    CreateProfileRecord(ps, name, icon, comment);
    WriteProfileSelectionIndex(ps, ps->pProfileList->iPendingSelection);
    EndDialog(hDlg, 1);
}

}  // namespace

// Add Profile's dialog procedure. Help, tab and colour messages go to SharedDialogMessage first,
// and what is left is handled here. Result 1 means a profile was added, 2 that the user backed
// out.
INT_PTR CALLBACK AddProfileDlgProc(HWND hDlg, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_INITDIALOG) {
        auto* ps = reinterpret_cast<PPAGE_SETTINGS>(lParam);
        if (!ps || !ps->pProfileList) {
            EndDialog(hDlg, 2);
            return TRUE;
        }
        OnAddInit(hDlg, ps);
        return TRUE;
    }
    // Items are measured while the dialog is made, before it knows its
    // settings.
    if (msg == WM_MEASUREITEM) {
        auto* mi = reinterpret_cast<MEASUREITEMSTRUCT*>(lParam);
        if (mi && mi->CtlID == IDC_ADD_ICONS) {
            mi->itemWidth = kIconItemWidth;
            mi->itemHeight = kIconItemHeight;
        }
        return TRUE;
    }
    PPAGE_SETTINGS ps = SettingsOf(hDlg);
    if (!ps) return FALSE;
    INT_PTR shared = 0;
    if (SharedDialogMessage(hDlg, ps, IDC_ADD_TABS, kAddHelpPairs, sizeof kAddHelpPairs / sizeof kAddHelpPairs[0],
                            msg, wParam, lParam, &shared))
        return shared;
    switch (msg) {
        case WM_DRAWITEM: {
            const auto* di = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
            if (di && di->CtlID == IDC_ADD_ICONS) DrawIconItem(di);
            return TRUE;
        }
        case WM_COMMAND:
            switch (LOWORD(wParam)) {
                case IDC_ADD_VIEW:
                    if (auto* st = StateOf<AddState>(hDlg)) SetExpanded(hDlg, st, !st->bExpanded);
                    return TRUE;
                case IDOK:
                case IDC_ADD_OK: OnAddOk(hDlg, ps); return TRUE;
                case IDCANCEL:
                // Needs no reload of the list: the handler that adds or removes profiles is
                // OnAddOk, and once it has done so it ends the dialog itself.
                case IDC_ADD_CANCEL: EndDialog(hDlg, 2); return TRUE;
                case IDC_ADD_HELP:
                    if (ps->pszHelpFile) WinHelpW(hDlg, ps->pszHelpFile, HELP_CONTEXT, kAddHelp);
                    return TRUE;
            }
            return FALSE;
        case WM_SYSCOMMAND:
            // Windows uses the low four bits of the command for itself, so they are masked off
            // before the comparison.
            if ((wParam & 0xFFF0) == SC_CLOSE) {
                ReloadProfileList(hDlg, ps);
                EndDialog(hDlg, 2);
                return TRUE;
            }
            return FALSE;
        case WM_DESTROY:
            // The state is released here rather than at each EndDialog call, which covers every
            // way of closing. Clearing the pointer keeps later messages from using freed memory.
            if (auto* st = StateOf<AddState>(hDlg)) HeapFree(GetProcessHeap(), 0, st);
            SetWindowLongPtrW(hDlg, GWLP_USERDATA, 0);
            return TRUE;
    }
    return FALSE;
}

// ---- Edit Profile ------------------------------------------------------------------

namespace {

// Controls that make sense only with a profile in the list. Import is left out, so it stays
// available when the list is empty.
constexpr int kEditFields[] = {IDC_EDIT_LIST, IDC_EDIT_ICONS, IDC_EDIT_NAME, IDC_EDIT_COMMENT,
                               IDC_EDIT_EXPORT, IDC_EDIT_DELETE, IDC_EDIT_UP, IDC_EDIT_DOWN,
                               IDC_EDIT_LIST_LABEL, IDC_EDIT_NAME_LABEL, IDC_EDIT_ICON_LABEL, IDC_EDIT_COMMENT_LABEL};

// Enables the whole group first and then narrows it, so the order matters. With three profiles,
// index 0 can move down only, 1 both ways and 2 up only. A locked profile has its name, icon and
// comment disabled but can still be moved, exported or deleted.
void EnableEditControls(HWND hDlg, PPROFILE_LIST list) {
    const int count = ProfileCount(list);
    const int at = list->iEditSelection;
    for (int id : kEditFields) EnableWindow(GetDlgItem(hDlg, id), count > 0);
    if (count > 0) {
        EnableWindow(GetDlgItem(hDlg, IDC_EDIT_UP), count >= 2 && at > 0);
        EnableWindow(GetDlgItem(hDlg, IDC_EDIT_DOWN), count >= 2 && at >= 0 && at < count - 1);
        const BOOL locked = at >= 0 && (list->apNodes[at]->record.wFlags & PROFILE_FLAG_LOCKED);
        for (int id : {IDC_EDIT_NAME, IDC_EDIT_ICONS, IDC_EDIT_COMMENT}) EnableWindow(GetDlgItem(hDlg, id), !locked);
    }
}

// Makes every control match iEditSelection, including the summary and the enabled states. Call it
// after the index or the record has changed, and store pending edits first, because the fields are
// overwritten.
void ShowEdited(HWND hDlg, PPAGE_SETTINGS ps) {
    PPROFILE_LIST list = ps->pProfileList;
    const int at = list->iEditSelection;
    list->bNameCheck = TRUE;  // no selection handling while the fields are set
    SendDlgItemMessageW(hDlg, IDC_EDIT_LIST, LB_SETCURSEL, static_cast<WPARAM>(at), 0);
    if (at >= 0 && at < ProfileCount(list)) {
        const PROFILE_RECORD& r = list->apNodes[at]->record;
        // One character longer than the record's arrays, so a name or comment that fills its array
        // still ends with a terminator.
        WCHAR name[PROFILE_NAME_CHARS + 1] = {}, comment[PROFILE_COMMENT_CHARS + 1] = {};
        std::memcpy(name, r.szName, sizeof r.szName);
        std::memcpy(comment, r.szComment, sizeof r.szComment);
        SetDlgItemTextW(hDlg, IDC_EDIT_NAME, name);
        SetDlgItemTextW(hDlg, IDC_EDIT_COMMENT, comment);
        // A stored icon number beyond the table is shown as the first icon.
        SendDlgItemMessageW(hDlg, IDC_EDIT_ICONS, LB_SETCURSEL, r.bIcon < PROFILE_ICONS ? r.bIcon : 0, 0);
        SUMMARY_SETTINGS source;
        SummaryFromRecord(r, ps, &source);
        BuildProfileSummary(hDlg, IDC_EDIT_TABS, IDC_EDIT_SUMMARY, ps, source, FALSE);
    } else {
        SetDlgItemTextW(hDlg, IDC_EDIT_NAME, u"");
        SetDlgItemTextW(hDlg, IDC_EDIT_COMMENT, u"");
        SendDlgItemMessageW(hDlg, IDC_EDIT_ICONS, LB_SETCURSEL, static_cast<WPARAM>(-1), 0);
        ListView_DeleteAllItems(ps->summaryProfile.hList);
    }
    list->bNameCheck = FALSE;
    EnableEditControls(hDlg, list);
}

// Gives the box one row per profile. The text is a placeholder because DrawListItem paints from
// the record. Refilling clears the box's selection, so ShowEdited or another LB_SETCURSEL has to
// follow.
void FillEditList(HWND hDlg, PPROFILE_LIST list) {
    const HWND box = GetDlgItem(hDlg, IDC_EDIT_LIST);
    SendMessageW(box, LB_RESETCONTENT, 0, 0);
    for (int p = 0; p < ProfileCount(list); ++p) SendMessageW(box, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(u" "));
}

// Checks the edited profile's name and takes the fields into it; FALSE
// when the user refused (selection put back on the edited profile).
BOOL KeepEdits(HWND hDlg, PPAGE_SETTINGS ps) {
    PPROFILE_LIST list = ps->pProfileList;
    // With no profile being edited there is nothing to check, and the caller may go on.
    if (list->iEditSelection < 0 || ProfileCount(list) == 0) return TRUE;
    const int before = ProfileCount(list);
    if (!CheckProfileName(hDlg, IDC_EDIT_NAME, list->iEditSelection, PMB_TITLE_EDIT)) {
        SendDlgItemMessageW(hDlg, IDC_EDIT_LIST, LB_SETCURSEL, static_cast<WPARAM>(list->iEditSelection), 0);
        const BYTE icon = list->apNodes[list->iEditSelection]->record.bIcon;
        SendDlgItemMessageW(hDlg, IDC_EDIT_ICONS, LB_SETCURSEL, icon, 0);
        return FALSE;
    }
    // A changed count means the name check removed a namesake, so the box has a row too many.
    if (ProfileCount(list) != before) FillEditList(hDlg, list);
    const int icon = static_cast<int>(SendDlgItemMessageW(hDlg, IDC_EDIT_ICONS, LB_GETCURSEL, 0, 0));
    if (icon < 0) return TRUE;
    // Looked up after the name check, which may have lowered iEditSelection.
    PPROFILE_NODE node = list->apNodes[list->iEditSelection];
    // A locked record keeps its contents, yet the caller may continue as if the edits had been
    // taken.
    if (node->record.wFlags & PROFILE_FLAG_LOCKED) return TRUE;
    // Zeroed because the comparison below covers the full arrays: whatever follows the terminator
    // counts too, and must be zeros on both sides to match.
    WCHAR name[PROFILE_NAME_CHARS] = {}, comment[PROFILE_COMMENT_CHARS] = {};
    GetDlgItemTextW(hDlg, IDC_EDIT_NAME, name, PROFILE_NAME_CHARS);
    GetDlgItemTextW(hDlg, IDC_EDIT_COMMENT, comment, PROFILE_COMMENT_CHARS);
    const bool same = std::memcmp(name, node->record.szName, sizeof name) == 0 &&
                      std::memcmp(comment, node->record.szComment, sizeof comment) == 0 && icon == node->record.bIcon;
    if (!same) {
        std::memcpy(node->record.szName, name, sizeof name);
        std::memcpy(node->record.szComment, comment, sizeof comment);
        node->record.bIcon = static_cast<BYTE>(icon);
        // Marks the node alone; the record stays in memory until the dialog ends with OK and the
        // opener commits the list.
        node->bFlags |= PROFILE_NODE_CHANGED;
        InvalidateRect(GetDlgItem(hDlg, IDC_EDIT_LIST), nullptr, TRUE);
    }
    return TRUE;
}

// Sets up the controls, then the list's working values, and shows the first profile last.
// ShowEdited needs the summary's list view, the filled list box and iEditSelection to be in place.
void OnEditInit(HWND hDlg, PPAGE_SETTINGS ps) {
    SetWindowLongPtrW(hDlg, DWLP_USER, reinterpret_cast<LONG_PTR>(ps));
    auto* st = static_cast<EditState*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(EditState)));
    SetWindowLongPtrW(hDlg, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(st));
    PPROFILE_LIST list = ps->pProfileList;
    FillIconList(hDlg, IDC_EDIT_ICONS, ps);
    SendDlgItemMessageW(hDlg, IDC_EDIT_NAME, EM_LIMITTEXT, 24, 0);
    SendDlgItemMessageW(hDlg, IDC_EDIT_COMMENT, EM_LIMITTEXT, 160, 0);
    SUMMARY_SETTINGS source;
    // The page's own settings serve here to create the summary; if there is a profile, ShowEdited
    // replaces them with its values, and otherwise it empties the list.
    SummarySettingsFromPage(ps, &source);
    BuildProfileSummary(hDlg, IDC_EDIT_TABS, IDC_EDIT_SUMMARY, ps, source, TRUE);
    list->nDeleted = 0;
    list->bNameCheck = FALSE;
    list->bEditOpen = TRUE;
    if (st) {
        // The six icons need consecutive resource IDs from IDI_ARROW_UP on, in the order DrawArrow
        // expects. They are loaded without LR_SHARED, so they must be destroyed.
        for (int i = 0; i < 6; ++i)
            st->ahArrows[i] = static_cast<HICON>(
                LoadImageW(UiModule(), MAKEINTRESOURCEW(IDI_ARROW_UP + i), IMAGE_ICON, kArrowSize, kArrowSize, 0));
        ShowFileFolder(st->szDir, list->szKeyPath, &st->dwFilterIndex);
    }
    // The arrows: 24 x 24 squares, down at the bottom of its place, up
    // 25 pixels above it.
    const RECT down = ClientRectOf(hDlg, IDC_EDIT_DOWN);
    SetWindowPos(GetDlgItem(hDlg, IDC_EDIT_DOWN), nullptr, down.left, down.bottom - kArrowSize, kArrowSize, kArrowSize,
                 SWP_NOZORDER | SWP_NOACTIVATE);
    // The 25 pixels are the gap between the two buttons. If Down ends at 200 it starts at 176, and
    // Up runs from 127 to 151.
    SetWindowPos(GetDlgItem(hDlg, IDC_EDIT_UP), nullptr, down.left, down.bottom - kArrowSize - 25 - kArrowSize,
                 kArrowSize, kArrowSize, SWP_NOZORDER | SWP_NOACTIVATE);
    list->nAtDialogOpen = ProfileCount(list);
    list->iPendingSelection = ReadProfileSelectionIndex(ps);
    list->iPendingCurrent = list->iCurrent;
    list->iEditSelection = ProfileCount(list) > 0 ? 0 : -1;
    FillEditList(hDlg, list);
    ShowEdited(hDlg, ps);
}

// When this notification arrives, the box already shows the new row while the fields still hold
// the old profile. KeepEdits stores them under the old iEditSelection, and on refusal moves the
// box back.
void OnEditSelChange(HWND hDlg, PPAGE_SETTINGS ps) {
    PPROFILE_LIST list = ps->pProfileList;
    if (list->bNameCheck) return;
    const int chosen = static_cast<int>(SendDlgItemMessageW(hDlg, IDC_EDIT_LIST, LB_GETCURSEL, 0, 0));
    if (!KeepEdits(hDlg, ps)) return;
    list->iEditSelection = chosen >= 0 && chosen < ProfileCount(list) ? chosen : 0;
    if (ProfileCount(list) == 0) list->iEditSelection = -1;
    ShowEdited(hDlg, ps);
}

// Removes the selected profile without calling KeepEdits, so unsaved text in its fields is
// dropped. iEditSelection normally keeps its value, which now names the following profile.
void OnEditDelete(HWND hDlg, PPAGE_SETTINGS ps) {
    PPROFILE_LIST list = ps->pProfileList;
    const int at = list->iEditSelection;
    if (at < 0) return;
    RemoveProfileNode(list, at);
    SendDlgItemMessageW(hDlg, IDC_EDIT_LIST, LB_DELETESTRING, static_cast<WPARAM>(at), 0);
    if (ProfileCount(list) == 0) {
        list->iEditSelection = list->iPendingCurrent = list->iPendingSelection = -1;
        // ShowEdited is about to disable the Delete button. Focus and the default button go to
        // Import, which stays enabled, so the keyboard keeps working.
        SetFocus(GetDlgItem(hDlg, IDC_EDIT_IMPORT));
        SendMessageW(hDlg, DM_SETDEFID, IDC_EDIT_IMPORT, 0);
    } else if (at >= ProfileCount(list) && at > 0) {
        // The last profile was deleted, so the one before it is selected: removing index 2 of
        // three leaves two, and the selection becomes 1.
        list->iEditSelection = at - 1;
    }
    ShowEdited(hDlg, ps);
}

// Exchanges the edited profile with its neighbour; `step` is -1 for up and 1 for down. The nodes'
// pointers are swapped and the records stay where they are in memory.
void OnEditMove(HWND hDlg, PPAGE_SETTINGS ps, int step) {
    PPROFILE_LIST list = ps->pProfileList;
    const int at = list->iEditSelection, count = ProfileCount(list);
    const int to = at + step;
    if (count < 2 || at < 0 || to < 0 || to >= count) return;
    if (!KeepEdits(hDlg, ps)) return;
    std::swap(list->apNodes[at], list->apNodes[to]);
    const bool selectionFollowsCurrent = list->iPendingSelection == list->iPendingCurrent;
    // The pending indexes follow their profiles through the swap. Moving 1 to 2 turns a pending 1
    // into 2 and a pending 2 into 1, while other values stay.
    if (list->iPendingCurrent == at)
        list->iPendingCurrent = to;
    else if (list->iPendingCurrent == to)
        list->iPendingCurrent = at;
    if (selectionFollowsCurrent)
        list->iPendingSelection = list->iPendingCurrent;
    else if (list->iPendingSelection == at)
        list->iPendingSelection = to;
    else if (list->iPendingSelection == to)
        list->iPendingSelection = at;
    RenumberProfilePositions(list);
    list->iEditSelection = to;
    // The number of rows is unchanged and they are painted from the list, so a repaint is enough
    // and no refill is needed.
    InvalidateRect(GetDlgItem(hDlg, IDC_EDIT_LIST), nullptr, TRUE);
    ShowEdited(hDlg, ps);
}

void OnEditImport(HWND hDlg, PPAGE_SETTINGS ps) {
    PPROFILE_LIST list = ps->pProfileList;
    auto* st = StateOf<EditState>(hDlg);
    // Edits are stored before the import, which will move the selection away from the current
    // profile.
    if (!st || !KeepEdits(hDlg, ps)) return;
    WCHAR file[kFileChars] = {}, title[kTitleChars] = {};
    OPENFILENAMEW ofn;
    if (!AskProfileFile(hDlg, st, TRUE, file, title, &ofn)) return;
    if (ImportProfileFile(hDlg, ps->dmPublic.dmDeviceName, list, file)) {
        // The imported record is taken to be the last one in the list and becomes the edited
        // profile.
        list->iEditSelection = ProfileCount(list) - 1;
        FillEditList(hDlg, list);
        StoreFileFolder(st, list->szKeyPath, ofn);
        ShowEdited(hDlg, ps);
    } else {
        // A failed import may already have removed a profile of the same name, so the box is
        // rebuilt in this case too.
        FillEditList(hDlg, list);
        ShowEdited(hDlg, ps);
        SetFocus(GetDlgItem(hDlg, IDC_EDIT_LIST));
    }
}

void OnEditExport(HWND hDlg, PPAGE_SETTINGS ps) {
    PPROFILE_LIST list = ps->pProfileList;
    auto* st = StateOf<EditState>(hDlg);
    // Storing the fields first makes the exported file match what the dialog shows. The index is
    // tested afterwards because KeepEdits also succeeds on an empty list.
    if (!st || !KeepEdits(hDlg, ps) || list->iEditSelection < 0) return;
    WCHAR file[kFileChars] = {}, title[kTitleChars] = {};
    OPENFILENAMEW ofn;
    if (!AskProfileFile(hDlg, st, FALSE, file, title, &ofn)) return;
    if (ExportProfileFile(&list->apNodes[list->iEditSelection]->record, file))
        StoreFileFolder(st, list->szKeyPath, ofn);
    else
        ProfileMessageBox(hDlg, PMB_TITLE_EDIT | PMB_CANNOT_WRITE, MB_OK);
}

// The common way out for OK, Cancel and the close box. It releases the icons and the state block,
// then clears the pointer, so that a button painted while the dialog closes finds a null state,
// which DrawArrow accepts.
void EndEdit(HWND hDlg, PPAGE_SETTINGS ps, INT_PTR result) {
    if (auto* st = StateOf<EditState>(hDlg)) {
        for (HICON icon : st->ahArrows)
            if (icon) DestroyIcon(icon);
        HeapFree(GetProcessHeap(), 0, st);
        SetWindowLongPtrW(hDlg, GWLP_USERDATA, 0);
    }
    ps->pProfileList->bEditOpen = FALSE;
    EndDialog(hDlg, result);
}

}  // namespace

// Edit Profile's dialog procedure. It ends with 1 when the edits are to be kept and with 2
// otherwise; undoing the changes in memory is left to OpenEditProfile.
INT_PTR CALLBACK EditProfileDlgProc(HWND hDlg, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_INITDIALOG) {
        auto* ps = reinterpret_cast<PPAGE_SETTINGS>(lParam);
        if (!ps || !ps->pProfileList) {
            EndDialog(hDlg, 2);
            return TRUE;
        }
        OnEditInit(hDlg, ps);
        return TRUE;
    }
    // Has to come before the settings check: these messages arrive while the controls are being
    // created, before WM_INITDIALOG has stored the pointer.
    if (msg == WM_MEASUREITEM) {
        auto* mi = reinterpret_cast<MEASUREITEMSTRUCT*>(lParam);
        if (!mi) return TRUE;
        if (mi->CtlID == IDC_EDIT_ICONS) {
            mi->itemWidth = kIconItemWidth;
            mi->itemHeight = kIconItemHeight;
        } else if (mi->CtlID == IDC_EDIT_LIST) {
            mi->itemHeight = kListItemHeight;
        } else {
            mi->itemWidth = mi->itemHeight = 16;
        }
        return TRUE;
    }
    PPAGE_SETTINGS ps = SettingsOf(hDlg);
    if (!ps || !ps->pProfileList) return FALSE;
    INT_PTR shared = 0;
    if (SharedDialogMessage(hDlg, ps, IDC_EDIT_TABS, kEditHelpPairs, sizeof kEditHelpPairs / sizeof kEditHelpPairs[0],
                            msg, wParam, lParam, &shared))
        return shared;
    switch (msg) {
        case WM_DRAWITEM: {
            const auto* di = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
            if (!di) return TRUE;
            if (di->CtlID == IDC_EDIT_ICONS) DrawIconItem(di);
            else if (di->CtlID == IDC_EDIT_LIST) DrawListItem(ps, di);
            else if (di->CtlID == IDC_EDIT_UP || di->CtlID == IDC_EDIT_DOWN) DrawArrow(StateOf<EditState>(hDlg), di);
            return TRUE;
        }
        case WM_COMMAND:
            switch (LOWORD(wParam)) {
                case IDC_EDIT_LIST:
                    if (HIWORD(wParam) == LBN_SELCHANGE) OnEditSelChange(hDlg, ps);
                    return TRUE;
                case IDC_EDIT_DELETE: OnEditDelete(hDlg, ps); return TRUE;
                case IDC_EDIT_UP: OnEditMove(hDlg, ps, -1); return TRUE;
                case IDC_EDIT_DOWN: OnEditMove(hDlg, ps, 1); return TRUE;
                case IDC_EDIT_IMPORT: OnEditImport(hDlg, ps); return TRUE;
                case IDC_EDIT_EXPORT: OnEditExport(hDlg, ps); return TRUE;
                case IDOK:
                case IDC_EDIT_OK:
                    // A refused name keeps the dialog open with the fields as the user left them,
                    // apart from the icon, which goes back to the stored one.
                    if (KeepEdits(hDlg, ps)) EndEdit(hDlg, ps, 1);
                    return TRUE;
                case IDCANCEL:
                case IDC_EDIT_CANCEL: EndEdit(hDlg, ps, 2); return TRUE;
                case IDC_EDIT_HELP:
                    if (ps->pszHelpFile) WinHelpW(hDlg, ps->pszHelpFile, HELP_CONTEXT, kEditHelp);
                    return TRUE;
            }
            return FALSE;
        case WM_SYSCOMMAND:
            if ((wParam & 0xFFF0) == SC_CLOSE) {
                EndEdit(hDlg, ps, 2);
                return TRUE;
            }
            return FALSE;
    }
    return FALSE;
}

// ---- Opening from the pages ------------------------------------------------------

void OpenAddProfile(HWND hPage, int startTab) {
    PPAGE_SETTINGS ps = PageSettingsOf(hPage);
    if (!ps || !ps->pProfileList) return;
    // Tested before the dialog opens, so with a full list even replacing a profile by name is not
    // offered here.
    if (ProfileCount(ps->pProfileList) >= PROFILE_MAX) {
        ProfileMessageBox(hPage, PMB_TITLE_ADD | PMB_LIMIT, MB_OK);
        return;
    }
    // Must be set before the dialog starts, since its init handler picks the first summary tab
    // from it.
    ps->summaryProfile.iStartTab = startTab;
    if (DialogBoxParamW(UiModule(), MAKEINTRESOURCEW(IDD_ADD_PROFILE), hPage, AddProfileDlgProc,
                        reinterpret_cast<LPARAM>(ps)) == 1)
        CommitProfileList(hPage, ps);
    FillProfileCombo(hPage, ps->pProfileList);
}

// Shows Edit Profile and then either commits the list or restores it. Any result other than 1
// counts as cancelled, including the -1 that DialogBoxParamW returns when the dialog could not be
// created.
void OpenEditProfile(HWND hPage, int startTab) {
    PPAGE_SETTINGS ps = PageSettingsOf(hPage);
    if (!ps || !ps->pProfileList) return;
    ps->summaryProfile.iStartTab = startTab;
    const INT_PTR result = DialogBoxParamW(UiModule(), MAKEINTRESOURCEW(IDD_EDIT_PROFILE), hPage, EditProfileDlgProc,
                                           reinterpret_cast<LPARAM>(ps));
    PPROFILE_LIST list = ps->pProfileList;
    if (result == 1) {
        CommitProfileList(hPage, ps);
        WriteProfileSelectionIndex(ps, list->iPendingSelection);
    } else {
        // Deletions, moves and edits were made directly in the shared list, so cancelling has to
        // load it again.
        ReloadProfileList(hPage, ps);
        const int chosen = static_cast<int>(ps->dwProfilePosition);
        // Takes the current profile from the page settings again. A position outside the reloaded
        // list gives -1, meaning no profile: with three profiles, 0 to 2 are accepted and 3 is
        // not.
        list->iCurrent = chosen >= 0 && chosen < ProfileCount(list) ? chosen : -1;
    }
    FillProfileCombo(hPage, list);
}

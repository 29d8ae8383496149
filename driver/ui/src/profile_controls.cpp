// The Profile box and its buttons on the document pages (Page Setup,
// Finishing, Quality): one list per sheet, shared through the page
// settings and made by the first page that starts.
#include "page_setup.h"
#include "profile.h"

namespace {

// Ties each page's combo box to the one profile list kept in the page settings.
// InitProfileControls builds the list, takes the lock and loads the icons; ReleaseProfileControls
// undoes all three. The box holds only blank rows: a row's index is the position in apNodes, and
// DrawProfileItem paints the name and icons from there. Choosing or changing a profile updates the
// list and the page settings together, so the two must not be set apart.
constexpr int kItemHeight = 18;
constexpr int kIconX = 13;
constexpr int kTextX = 33;
constexpr int kProfileControls[] = {IDC_PROFILE_LABEL, IDC_PROFILE, IDC_PROFILE_ADD, IDC_PROFILE_EDIT};

// The icon array doubles as the mark that loading is done. The modified icon is stored in the
// list, so the list must already hang on the settings at the first call.
void LoadProfileIcons(PPAGE_SETTINGS ps) {
    if (ps->phProfileIcons) return;
    auto* icons = static_cast<HICON*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, PROFILE_ICONS * sizeof(HICON)));
    if (!icons) return;
    // Icon number 35 is resource 161. An icon that fails to load leaves a null entry, which
    // drawing and release both skip.
    for (int i = 0; i < PROFILE_ICONS; ++i)
        icons[i] = static_cast<HICON>(
            LoadImageW(UiModule(), MAKEINTRESOURCEW(IDI_PROFILE_FIRST + i), IMAGE_ICON, 16, 16, 0));
    ps->phProfileIcons = icons;
    if (ps->pProfileList && !ps->pProfileList->hModifiedIcon)
        ps->pProfileList->hModifiedIcon = static_cast<HICON>(
            LoadImageW(UiModule(), MAKEINTRESOURCEW(IDI_PROFILE_MODIFIED), IMAGE_ICON, 16, 16, 0));
}

}  // namespace

void FillProfileCombo(HWND hPage, PPROFILE_LIST list) {
    const HWND box = GetDlgItem(hPage, IDC_PROFILE);
    if (!box || !list) return;
    SendMessageW(box, CB_RESETCONTENT, 0, 0);
    // Only the number of rows matters here, as the text is never shown.
    for (int p = 0; p < ProfileCount(list); ++p)
        SendMessageW(box, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(u" "));
    // With no current profile the index is -1, which clears the selection.
    SendMessageW(box, CB_SETCURSEL, static_cast<WPARAM>(list->iCurrent), 0);
}

void InitProfileControls(HWND hPage, PPAGE_SETTINGS ps) {
    if (!ps) return;
    // Later pages of the sheet find the list in place and only set up their own box.
    if (!ps->pProfileList) {
        PPROFILE_LIST list = CreateProfileList(ps->pszPrinterName);
        if (!list) return;
        LoadPresetInfo(list);
        LoadAllProfiles(list);
        const int chosen = static_cast<int>(ps->dwProfilePosition);
        // The kept position may no longer fit the list: position 4 with three profiles left
        // becomes -1, and the modified mark is then dropped as well.
        list->iCurrent = chosen >= 0 && chosen < ProfileCount(list) ? chosen : -1;
        list->bModified = list->iCurrent >= 0 ? ps->bProfileModified : FALSE;
        // Without a key path there is nothing to lock, and the sheet counts as not owning it.
        list->bOwnsLock = list->szKeyPath[0] && TakeProfileLock(list->szKeyPath);
        ps->pProfileList = list;
    }
    LoadProfileIcons(ps);
    PPROFILE_LIST list = ps->pProfileList;
    FillProfileCombo(hPage, list);
    // Index -1 sets the height of the closed box's own field; the list rows get theirs from
    // MeasureProfileItem.
    SendDlgItemMessageW(hPage, IDC_PROFILE, CB_SETITEMHEIGHT, static_cast<WPARAM>(-1), kItemHeight);
    list->bEditOpen = FALSE;
    if (list->bOwnsLock) {
        SendDlgItemMessageW(hPage, IDC_PROFILE, CB_SETCURSEL, static_cast<WPARAM>(list->iCurrent), 0);
    } else {
        // Without the lock the controls are disabled as well as hidden, so the profiles cannot be
        // used from this sheet.
        for (int id : kProfileControls) {
            EnableWindow(GetDlgItem(hPage, id), FALSE);
            ShowWindow(GetDlgItem(hPage, id), SW_HIDE);
        }
    }
}

void ReleaseProfileControls(HWND, PPAGE_SETTINGS ps) {
    // The list pointer is cleared at the end, so a second page's call finds nothing left to
    // release.
    if (!ps || !ps->pProfileList) return;
    PPROFILE_LIST list = ps->pProfileList;
    if (list->bOwnsLock) {
        list->bOwnsLock = FALSE;
        // The lock is released while the list still exists, because the key path is stored in it.
        ReleaseProfileLock(list->szKeyPath);
    }
    if (ps->phProfileIcons) {
        for (int i = 0; i < PROFILE_ICONS; ++i)
            if (ps->phProfileIcons[i]) DestroyIcon(ps->phProfileIcons[i]);
        HeapFree(GetProcessHeap(), 0, ps->phProfileIcons);
        ps->phProfileIcons = nullptr;
    }
    // This handle lives in the list and must go before the list does.
    if (list->hModifiedIcon) DestroyIcon(list->hModifiedIcon);
    FreeProfileList(list);
    ps->pProfileList = nullptr;
}

void RefreshProfileControls(HWND hPage, PPAGE_SETTINGS ps) {
    if (!ps || !ps->pProfileList || !ps->pProfileList->bOwnsLock) return;
    // Every page has its own box, so a choice made on another page shows here only after a refill.
    FillProfileCombo(hPage, ps->pProfileList);
}

BOOL SelectProfileAt(HWND hPage, PPAGE_SETTINGS ps, int s) {
    PPROFILE_LIST list = ps ? ps->pProfileList : nullptr;
    if (!list || s < 0 || s >= ProfileCount(list)) return FALSE;
    const PROFILE_NODE* node = list->apNodes[s];
    // The question comes up only if the present settings or the chosen profile use an overlay and
    // a job is queued.
    if ((ps->overlay.dwFilePos != 0 || node->record.overlay.dwFilePos != 0) && IsPrintJobQueued(ps) &&
        ProfileMessageBox(hPage, PMB_TITLE_PROFILE | PMB_PRINTING, MB_OKCANCEL | MB_DEFBUTTON2) == IDCANCEL) {
        // The box has already moved to the new row, so a refusal puts it back. CB_SETCURSEL sends
        // no CBN_SELCHANGE, so this does not start another selection.
        SendDlgItemMessageW(hPage, IDC_PROFILE, CB_SETCURSEL, static_cast<WPARAM>(list->iCurrent), 0);
        return FALSE;
    }
    list->iCurrent = s;
    ps->dwProfilePosition = static_cast<DWORD>(s);
    list->bModified = FALSE;
    ps->bProfileModified = FALSE;
    ApplyProfile(ps, node);
    return TRUE;
}

void SelectProfile(HWND hPage, HWND hBox) {
    const int s = static_cast<int>(SendMessageW(hBox, CB_GETCURSEL, 0, 0));
    if (s == -1) return;
    SelectProfileAt(hPage, PageSettingsOf(hPage), s);
}

LONG_PTR MarkProfileModified(HWND hPage) {
    PPAGE_SETTINGS ps = PageSettingsOf(hPage);
    PPROFILE_LIST list = ps ? ps->pProfileList : nullptr;
    if (!list) return TRUE;
    const int selected = static_cast<int>(SendDlgItemMessageW(hPage, IDC_PROFILE, CB_GETCURSEL, 0, 0));
    // The test for 0 or more is needed because an empty selection and "no current profile" are
    // both -1 and would otherwise match.
    if (selected >= 0 && selected == list->iCurrent) {
        list->bModified = TRUE;
        ps->bProfileModified = TRUE;
        // The repaint brings up the modified icon, which is drawn only for the current profile.
        InvalidateRect(GetDlgItem(hPage, IDC_PROFILE), nullptr, TRUE);
    }
    return TRUE;
}

void MeasureProfileItem(MEASUREITEMSTRUCT* mi) { mi->itemHeight = kItemHeight; }

void DrawProfileItem(PPAGE_SETTINGS ps, const DRAWITEMSTRUCT* di) {
    PPROFILE_LIST list = ps ? ps->pProfileList : nullptr;
    // Item -1 is the empty box, which has no profile to draw.
    if (!list || list->bEditOpen || di->itemID == static_cast<UINT>(-1)) return;
    if (di->itemAction & ODA_FOCUS) {
        // The focus rectangle is drawn by inverting, so the same call shows it when focus comes
        // and removes it when focus goes.
        DrawFocusRect(di->hDC, &di->rcItem);
        return;
    }
    if (!(di->itemAction & (ODA_DRAWENTIRE | ODA_SELECT))) return;
    const int p = static_cast<int>(di->itemID);
    if (p >= ProfileCount(list)) return;
    const PROFILE_RECORD& r = list->apNodes[p]->record;
    const BOOL selected = (di->itemState & ODS_SELECTED) != 0;
    FillRect(di->hDC, &di->rcItem, GetSysColorBrush(selected ? COLOR_HIGHLIGHT : COLOR_WINDOW));
    if (p == list->iCurrent && list->bModified && list->hModifiedIcon)
        DrawIconEx(di->hDC, di->rcItem.left, di->rcItem.top, list->hModifiedIcon, 16, 16, 0, nullptr, DI_NORMAL);
    if (ps->phProfileIcons && r.bIcon < PROFILE_ICONS && ps->phProfileIcons[r.bIcon])
        DrawIconEx(di->hDC, di->rcItem.left + kIconX, di->rcItem.top, ps->phProfileIcons[r.bIcon], 16, 16, 0,
                   nullptr, DI_NORMAL);
    TEXTMETRICW tm{};
    GetTextMetricsW(di->hDC, &tm);
    // Centres the text in the row: 14 pixels of text in a row of 18 start 2 below its top.
    const int y = di->rcItem.top + (di->rcItem.bottom - di->rcItem.top - tm.tmHeight) / 2;
    SetTextColor(di->hDC, GetSysColor(selected ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
    SetBkColor(di->hDC, GetSysColor(selected ? COLOR_HIGHLIGHT : COLOR_WINDOW));
    // The name is counted up to its field size, so one that fills all 32 characters without a zero
    // is not read past its end.
    int length = 0;
    while (length < PROFILE_NAME_CHARS && r.szName[length]) ++length;
    ExtTextOutW(di->hDC, kTextX, y, ETO_CLIPPED, &di->rcItem, r.szName, static_cast<UINT>(length), nullptr);
}

BOOL HandleProfileCommand(HWND hPage, PPAGE_SETTINGS ps, int id, int code, int startTab) {
    switch (id) {
        case IDC_PROFILE:
            if (code != CBN_SELCHANGE ||
                !SelectProfileAt(hPage, ps,
                                 static_cast<int>(SendDlgItemMessageW(hPage, IDC_PROFILE, CB_GETCURSEL, 0, 0))))
                return FALSE;
            NormalizeLayoutIndexes(ps);
            // The 0 marks the page as changed but leaves the profile unmodified, since its
            // settings have just been applied.
            MarkPageChanged(hPage, 0);
            ValidatePageSize(ps);
            return TRUE;
        case IDC_PROFILE_ADD:
            if (code == BN_CLICKED) OpenAddProfile(hPage, startTab);
            return FALSE;
        case IDC_PROFILE_EDIT:
            if (code == BN_CLICKED) OpenEditProfile(hPage, startTab);
            return FALSE;
    }
    return FALSE;
}

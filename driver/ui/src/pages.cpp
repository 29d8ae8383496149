// What every page of a sheet shares: its page settings, the sheet's
// callback at apply, the change mark, and the steps of a page procedure
// that every page takes the same way.
#include "ui_session.h"

void InitPageContext(HWND hDlg, const PROPSHEETPAGEW* pPage, PPAGE_SETTINGS* ppSettings) {
    auto* settings = pPage ? reinterpret_cast<PPAGE_SETTINGS>(pPage->lParam) : nullptr;
    SetWindowLongPtrW(hDlg, DWLP_USER, reinterpret_cast<LONG_PTR>(settings));
    // The common property sheet library keeps its page information right
    // after the page's own record.
    if (settings)
        settings->pPageInfo =
            reinterpret_cast<const PSPINFO*>(reinterpret_cast<const BYTE*>(pPage) + pPage->dwSize);
    if (ppSettings) *ppSettings = settings;
}

PPAGE_SETTINGS PageSettingsOf(HWND hDlg) {
    return reinterpret_cast<PPAGE_SETTINGS>(GetWindowLongPtrW(hDlg, DWLP_USER));
}

void OnPageApply(HWND hDlg, int pageIndex) {
    PPAGE_SETTINGS ps = PageSettingsOf(hDlg);
    if (!ps || !ps->pPageInfo || pageIndex < 0 || pageIndex >= DOCUMENT_PAGES) return;
    const PSPINFO* info = ps->pPageInfo;
    info->pfnComPropSheet(info->hComPropSheet, CPSFUNC_SET_RESULT, ps->hPages[pageIndex], CPSUI_OK);
}

void OnPageReset(HWND, LPARAM) {}

LONG_PTR MarkPageChanged(HWND hDlg, int withProfile) {
    SendMessageW(GetParent(hDlg), PSM_CHANGED, reinterpret_cast<WPARAM>(hDlg), 0);
    return withProfile == 1 ? MarkProfileModified(hDlg) : TRUE;
}

BOOL HandlePageInit(HWND hDlg, LPARAM lParam, void (*onInit)(HWND, PPAGE_SETTINGS)) {
    PPAGE_SETTINGS ps = nullptr;
    InitPageContext(hDlg, reinterpret_cast<const PROPSHEETPAGEW*>(lParam), &ps);
    if (ps && onInit) onInit(hDlg, ps);
    return TRUE;
}

BOOL HandlePageCommand(HWND hDlg, WPARAM wParam, void (*onCommand)(HWND, PPAGE_SETTINGS, int, int)) {
    if (PPAGE_SETTINGS ps = PageSettingsOf(hDlg); ps && onCommand) onCommand(hDlg, ps, LOWORD(wParam), HIWORD(wParam));
    return TRUE;
}

BOOL HandlePageNotify(HWND hDlg, LPARAM lParam, int pageIndex, void (*onSetActive)(HWND, PPAGE_SETTINGS)) {
    PPAGE_SETTINGS ps = PageSettingsOf(hDlg);
    const auto* hdr = reinterpret_cast<const NMHDR*>(lParam);
    if (!ps || !hdr) return TRUE;
    switch (hdr->code) {
        case PSN_SETACTIVE:
            if (onSetActive) onSetActive(hDlg, ps);
            break;
        case PSN_APPLY:
            OnPageApply(hDlg, pageIndex);
            SetWindowLongPtrW(hDlg, DWLP_MSGRESULT, PSNRET_NOERROR);
            break;
        case PSN_RESET: OnPageReset(hDlg, 0); break;
    }
    return TRUE;
}

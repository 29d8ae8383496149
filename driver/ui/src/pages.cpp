// What every page of a sheet shares: its page settings, the sheet's
// callback at apply, and the change mark. The page procedures here carry
// only that; each page's own controls come with that page's code.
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

namespace {

INT_PTR SharedPageProc(HWND hDlg, UINT msg, LPARAM lParam, int pageIndex) {
    switch (msg) {
        case WM_INITDIALOG: {
            PPAGE_SETTINGS ps = nullptr;
            InitPageContext(hDlg, reinterpret_cast<const PROPSHEETPAGEW*>(lParam), &ps);
            return TRUE;
        }
        case WM_NOTIFY:
            switch (reinterpret_cast<const NMHDR*>(lParam)->code) {
                case PSN_APPLY:
                    OnPageApply(hDlg, pageIndex);
                    SetWindowLongPtrW(hDlg, DWLP_MSGRESULT, PSNRET_NOERROR);
                    return TRUE;
                case PSN_RESET: OnPageReset(hDlg, 0); return TRUE;
            }
            return FALSE;
    }
    return FALSE;
}

}  // namespace

INT_PTR CALLBACK FinishingDlgProc(HWND hDlg, UINT msg, WPARAM, LPARAM lParam) {
    return SharedPageProc(hDlg, msg, lParam, 1);
}

INT_PTR CALLBACK QualityDlgProc(HWND hDlg, UINT msg, WPARAM, LPARAM lParam) {
    return SharedPageProc(hDlg, msg, lParam, 2);
}

// The settings summary: label and value rows of all document settings on
// three tabs, shown by View Settings (dialog 108) and by the profile
// dialogs. It works on a copy and never writes the settings it shows.
#include <cstdio>
#include <cstring>

#include "page_setup.h"

namespace {

// Turns the page settings into fixed rows of label and value text and shows them in a two-column
// list inside a tab control. SummarySettingsFromPage takes the copy, BuildSummary writes all the
// rows at once, CreateSummaryList makes the tabs and the list, and ShowSummaryTab fills the list
// with the rows of one tab. Changing tabs therefore only refills the list and does not read the
// settings again. The View Settings dialog keeps its summary, list handle included, in the page
// settings, which outlive the dialog.
constexpr int kTabs = 3;
// The first row of each tab, with the end as a last entry: rows 0 to 6, 7 to 9 and 10 to 16. A row
// added to one tab moves the starts of the later ones and the row numbers in BuildSummary.
constexpr int kTabFirstRow[kTabs + 1] = {0, 7, 10, SUMMARY_ROWS};

// The buffer must hold SUMMARY_TEXT_CHARS characters. It is emptied first, so a string that cannot
// be loaded shows as blank.
void Load(UINT id, LPWSTR buffer) {
    buffer[0] = 0;
    LoadStringW(UiModule(), id, buffer, SUMMARY_TEXT_CHARS);
}

// Writes the prefix, then the number, and cuts the result at 127 characters and the terminator.
// The number is formatted as narrow text and widened one character at a time, so the format must
// be plain ASCII and take exactly one int.
void Format(LPWSTR buffer, const char* format, int value, LPCWSTR prefix = nullptr) {
    char narrow[32];
    std::snprintf(narrow, sizeof narrow, format, value);
    int at = 0;
    for (; prefix && *prefix && at < SUMMARY_TEXT_CHARS - 1; ++prefix) buffer[at++] = *prefix;
    for (int i = 0; narrow[i] && at < SUMMARY_TEXT_CHARS - 1; ++i) buffer[at++] = static_cast<WCHAR>(narrow[i]);
    buffer[at] = 0;
}

void Selected(bool on, LPWSTR buffer) { Load(on ? IDS_SELECTED : IDS_NOT_SELECTED, buffer); }

// An index outside the table gives an empty text, which covers the -1 of PaperIndex.
void PaperName(const SUMMARY_SETTINGS& s, int index, LPWSTR buffer) {
    buffer[0] = 0;
    if (index >= 0 && index < PAPER_TABLE_ROWS)
        GetPaperDisplayName(&s.layout.aPaperTable[index], s.forms.aCustomForms, buffer, SUMMARY_TEXT_CHARS);
}

// Gives the table row of the first entry with the current paper code, not the code itself.
int PaperIndex(const SUMMARY_SETTINGS& s) {
    for (int i = 0; i < PAPER_TABLE_ROWS; ++i)
        if (s.layout.aPaperTable[i].code == s.dmPublic.dmPaperSize) return i;
    return -1;
}

void PageOrderText(const SUMMARY_SETTINGS& s, LPWSTR buffer) {
    buffer[0] = 0;
    const PAGE_LAYOUT_BLOCK& L = s.layout;
    // wPagesPerSheet is the position of the choice, not a number of pages: 1 is 2-up, 2 is 4-up, 3
    // is 8-up and 4 is 9-up. Other values leave the text empty.
    switch (L.wPagesPerSheet) {
        case 1:
            // Landscape has its own pair of texts behind the portrait pair, so stored order 1 in
            // landscape loads IDS_ORDER_2UP_FIRST + 3.
            if (L.wOrder2Up >= 0 && L.wOrder2Up <= 1)
                Load(static_cast<UINT>(IDS_ORDER_2UP_FIRST + L.wOrder2Up +
                                       (s.dmPublic.dmOrientation == DMORIENT_LANDSCAPE ? 2 : 0)),
                     buffer);
            break;
        case 2:
        case 3:
        case 4: {
            // Indexed directly by wPagesPerSheet; the two zeros only fill the places of 0 and 1,
            // which do not get here.
            static const int kFirst[] = {0, 0, IDS_ORDER_4UP_FIRST, IDS_ORDER_8UP_FIRST, IDS_ORDER_9UP_FIRST};
            static_assert(sizeof(kFirst) / sizeof(kFirst[0]) == 5);
            const SHORT stored = L.wPagesPerSheet == 2 ? L.wOrder4Up : L.wPagesPerSheet == 3 ? L.wOrder8Up : L.wOrder9Up;
            // The stored order is not the position in the list of texts, so OrderItemFromStored
            // converts it. The range is checked before that call.
            if (stored >= 0 && stored <= 3)
                Load(static_cast<UINT>(kFirst[L.wPagesPerSheet] + OrderItemFromStored(L.wPagesPerSheet, stored)),
                     buffer);
            break;
        }
    }
}

void FillList(PSETTINGS_SUMMARY summary, int tab) {
    HWND list = summary->hList;
    if (!list) return;
    // Emptying comes before the range check, so an invalid tab leaves an empty list and not the
    // rows of the previous tab.
    ListView_DeleteAllItems(list);
    if (tab < 0 || tab >= kTabs) return;
    for (int row = kTabFirstRow[tab]; row < kTabFirstRow[tab + 1]; ++row) {
        LVITEMW item{};
        item.mask = LVIF_TEXT;
        // List items count from 0 on every tab, so row 8 becomes item 1 of the second tab.
        item.iItem = row - kTabFirstRow[tab];
        item.pszText = summary->aszLabel[row];
        const int at = ListView_InsertItem(list, &item);
        if (at >= 0) ListView_SetItemText(list, at, 1, summary->aszValue[row]);
    }
}

// The list keeps the colour values it is given, so this has to run again when the system colours
// change.
void SetListColours(HWND list) {
    if (!list) return;
    ListView_SetBkColor(list, GetSysColor(COLOR_BTNFACE));
    ListView_SetTextBkColor(list, GetSysColor(COLOR_BTNFACE));
}

// Null until WM_INITDIALOG has stored the page settings, and also when the dialog was opened
// without any, so callers must check.
PSETTINGS_SUMMARY ViewSummaryOf(HWND hDlg) {
    auto* ps = reinterpret_cast<PPAGE_SETTINGS>(GetWindowLongPtrW(hDlg, DWLP_USER));
    return ps ? &ps->summaryView : nullptr;
}

}  // namespace

// The blocks are copied by value, but the handles and the forms pointer in them still refer to the
// page's own objects and must not be freed through the copy.
void SummarySettingsFromPage(const PAGE_SETTINGS* ps, SUMMARY_SETTINGS* out) {
    std::memset(out, 0, sizeof *out);
    out->dmPublic = ps->dmPublic;
    out->dwAppFlags = ps->dwAppFlags;
    out->bPermission = ps->bPermission;
    out->layout = ps->layout;
    out->spooling = ps->spooling;
    out->quality = ps->quality;
    out->forms = ps->forms;
    out->dwOverlayFilePos = ps->overlay.dwFilePos;
}

void BuildSummary(PSETTINGS_SUMMARY summary, const SUMMARY_SETTINGS* source) {
    // The source is copied first and the rows are built from that copy, so the caller may pass a
    // local variable. The list handle and the start tab are left alone.
    summary->settings = *source;
    const SUMMARY_SETTINGS& s = summary->settings;
    std::memset(summary->aszLabel, 0, sizeof summary->aszLabel);
    std::memset(summary->aszValue, 0, sizeof summary->aszValue);
    auto* label = summary->aszLabel;
    auto* value = summary->aszValue;
    const DEVMODEW& pub = s.dmPublic;
    const PAGE_LAYOUT_BLOCK& L = s.layout;
    const PAGE_QUALITY_BLOCK& Q = s.quality;

    // Page Setup.
    Load(IDS_LABEL_PAGE_SIZE, label[0]);
    PaperName(s, PaperIndex(s), value[0]);
    Load(IDS_LABEL_PAGE_SIZE + 1, label[1]);
    // Only dwOutputSize decides between the two texts; wOutputPaperIndex matters only when it is
    // not 0.
    if (L.dwOutputSize == 0)
        Load(IDS_MATCH_PAGE_SIZE, value[1]);
    else
        PaperName(s, L.wOutputPaperIndex, value[1]);
    Load(IDS_LABEL_PAGE_SIZE + 2, label[2]);
    Format(value[2], "%d", pub.dmCopies);
    Load(IDS_LABEL_PAGE_SIZE + 3, label[3]);
    if (pub.dmOrientation == DMORIENT_PORTRAIT || pub.dmOrientation == DMORIENT_LANDSCAPE)
        Load(pub.dmOrientation == DMORIENT_PORTRAIT ? IDS_PORTRAIT : IDS_LANDSCAPE, value[3]);
    Load(IDS_LABEL_PAGE_SIZE + 4, label[4]);
    if (L.wPagesPerSheet >= 0 && L.wPagesPerSheet <= 4)
        Load(static_cast<UINT>(IDS_PAGES_PER_SHEET_FIRST + L.wPagesPerSheet), value[4]);
    // Row 5 has two uses: manual scaling for a single page per sheet, page order for the other
    // layouts.
    if (L.wPagesPerSheet == 0) {
        Load(IDS_LABEL_MANUAL_SCALING, label[5]);
        if (L.dwManualScaling) {
            WCHAR selected[SUMMARY_TEXT_CHARS];
            Load(IDS_SELECTED, selected);
            // With the application's scale flag set, the scale comes from the public record,
            // otherwise from the driver's own field.
            const int scale = (s.dwAppFlags & APPFLAG_APP_SCALE) ? pub.dmScale : L.wManualScale;
            // The loaded word is the prefix, so a scale of 75 appends a space and [75%] to it.
            Format(value[5], " [%d%%]", scale, selected);
        } else {
            Load(IDS_SCALING_NOT_SELECTED, value[5]);
        }
    } else {
        Load(IDS_LABEL_PAGE_ORDER, label[5]);
        PageOrderText(s, value[5]);
    }
    // From here the label offset is one behind the row number, because row 5 took its label from
    // identifiers of its own.
    Load(IDS_LABEL_PAGE_SIZE + 5, label[6]);
    Selected(s.dwOverlayFilePos != 0, value[6]);

    // Finishing.
    Load(IDS_LABEL_COLLATE, label[7]);
    Selected(pub.dmCollate != 0, value[7]);
    Load(IDS_LABEL_COLLATE + 1, label[8]);
    Selected(s.spooling.dwNoPaperCheck != 0, value[8]);
    Load(IDS_LABEL_COLLATE + 2, label[9]);
    // The stored setting means off and the row means on, so the test is reversed.
    Selected(s.spooling.dwEmfSpoolingOff == 0, value[9]);

    // Quality.
    Load(IDS_LABEL_COLLATE + 3, label[10]);
    // Other resolutions leave the value blank; the two tests must stay in step.
    if (Q.wResolution == 600 || Q.wResolution == 300) Load(Q.wResolution == 600 ? IDS_600_DPI : IDS_300_DPI, value[10]);
    Load(IDS_LABEL_COLLATE + 4, label[11]);
    if (Q.wHalftoning >= 0 && Q.wHalftoning <= 2) Load(static_cast<UINT>(IDS_SMOOTH + Q.wHalftoning), value[11]);
    Load(IDS_LABEL_COLLATE + 5, label[12]);
    // Maps the stored 0 to 100 onto -100% to 100%: 50 shows 0%, 75 shows 50% and 0 shows -100%.
    Format(value[12], "%d%%", Q.wBrightness * 2 - 100);
    Load(IDS_LABEL_COLLATE + 6, label[13]);
    Format(value[13], "%d%%", Q.wContrast * 2 - 100);
    Load(IDS_LABEL_COLLATE + 7, label[14]);
    // The text identifiers fall as the density rises. Only these five exact values have a text, so
    // a density such as 20 leaves the row blank.
    static const struct {
        SHORT density;
        UINT text;
    } kDensity[] = {{0, 3013}, {15, 3012}, {31, 3011}, {47, 3010}, {63, 3009}};
    for (const auto& d : kDensity)
        if (Q.wTonerDensity == d.density) Load(d.text, value[14]);
    Load(IDS_LABEL_COLLATE + 8, label[15]);
    Selected(Q.dwTonerSaver != 0, value[15]);
    Load(IDS_LABEL_COLLATE + 9, label[16]);
    // 2 shows as selected and 1 as not selected; anything else leaves the row blank.
    if (Q.wImageRefinement == 2 || Q.wImageRefinement == 1) Selected(Q.wImageRefinement == 2, value[16]);
}

BOOL CreateSummaryList(HWND hDlg, HWND hTabs, int listId, PSETTINGS_SUMMARY summary) {
    if (!hTabs) return FALSE;
    for (int i = 0; i < kTabs; ++i) {
        WCHAR name[SUMMARY_TEXT_CHARS];
        Load(static_cast<UINT>(IDS_TAB_PAGE_SETUP + i), name);
        TCITEMW item{};
        item.mask = TCIF_TEXT;
        item.pszText = name;
        TabCtrl_InsertItem(hTabs, i, &item);
    }
    // The tabs must exist before this point, since the height of the first one decides where the
    // list begins.
    RECT first{}, client{};
    TabCtrl_GetItemRect(hTabs, 0, &first);
    GetClientRect(hTabs, &client);
    // Leaves 12 pixels at each side and 8 above and below. With a client area of 400 by 300 and
    // tabs ending at 22, the list is 376 wide and 262 high and runs from 30 to 292.
    const int width = client.right - 24, height = client.bottom - first.bottom - 16;
    HWND list = CreateWindowExW(WS_EX_CLIENTEDGE, WC_LISTVIEWW, u"", WS_CHILD | WS_VISIBLE | LVS_REPORT | LVS_NOCOLUMNHEADER,
                                12, first.bottom + 8, width, height, hTabs,
                                reinterpret_cast<HMENU>(static_cast<INT_PTR>(listId)), UiModule(), nullptr);
    summary->hList = list;
    if (!list) return FALSE;
    for (int c = 0; c < 2; ++c) {
        LVCOLUMNW column{};
        column.mask = LVCF_FMT | LVCF_WIDTH | LVCF_SUBITEM;
        column.fmt = LVCFMT_LEFT;
        // The columns share the width less 5 pixels, so a list 376 wide gets two of 185.
        column.cx = (width - 5) / 2;
        column.iSubItem = c;
        ListView_InsertColumn(list, c, &column);
    }
    SetListColours(list);
    (void)hDlg;
    return TRUE;
}

// Selecting a tab by message sends no TCN_SELCHANGE, so the list has to be filled here, and
// calling this from that notification does not loop.
void ShowSummaryTab(PSETTINGS_SUMMARY summary, HWND hTabs, int tab) {
    if (hTabs) TabCtrl_SetCurSel(hTabs, tab);
    FillList(summary, tab);
}

BOOL SummaryHelp(HWND hTabs, HWND hList, LPCWSTR helpFile, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (!helpFile || !hTabs) return FALSE;
    if (msg == WM_HELP) {
        const auto* hi = reinterpret_cast<const HELPINFO*>(lParam);
        HWND item = hi ? static_cast<HWND>(hi->hItemHandle) : nullptr;
        // Help is given only for the tab control and its list; for other controls FALSE tells the
        // caller that nothing was shown.
        if (!item || (item != hTabs && item != hList)) return FALSE;
        const int help = HID_SUMMARY_PAGE_SETUP + TabCtrl_GetCurSel(hTabs);
        return WinHelpW(item, helpFile, HELP_CONTEXTPOPUP, static_cast<ULONG_PTR>(help));
    }
    if (msg != WM_CONTEXTMENU) return FALSE;
    HWND window = reinterpret_cast<HWND>(wParam);
    int tab = -1;
    if (window == hTabs) {
        TCHITTESTINFO hit{};
        // The screen coordinates are signed, and they are negative on a monitor left of or above
        // the main one: the word 0xFF38 must become -200, not 65336.
        hit.pt.x = static_cast<short>(LOWORD(lParam));
        hit.pt.y = static_cast<short>(HIWORD(lParam));
        ScreenToClient(hTabs, &hit.pt);
        // Picks the tab under the pointer, which need not be the selected one. A miss gives -1,
        // which the range check below turns away.
        tab = static_cast<int>(SendMessageW(hTabs, TCM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit)));
    } else if (window && window == hList) {
        tab = TabCtrl_GetCurSel(hTabs);
    }
    if (tab < 0 || tab >= kTabs) return FALSE;
    // WinHelp reads pairs of control and help identifiers up to a pair of zeros, so the last two
    // entries must stay 0.
    DWORD pairs[4] = {static_cast<DWORD>(GetDlgCtrlID(window)), static_cast<DWORD>(HID_SUMMARY_PAGE_SETUP + tab), 0,
                      0};
    return WinHelpW(window, helpFile, HELP_CONTEXTMENU, reinterpret_cast<ULONG_PTR>(pairs));
}

// Returns -1 without page settings, the same value DialogBoxParamW gives when the dialog cannot be
// made, and 2 after a normal close. The start tab is stored first because the dialog reads it
// while it opens.
INT_PTR ShowViewSettings(HWND hPage, PPAGE_SETTINGS ps, int startTab) {
    if (!ps) return -1;
    ps->summaryView.iStartTab = startTab;
    return DialogBoxParamW(UiModule(), MAKEINTRESOURCEW(IDD_VIEW_SETTINGS), hPage, ViewSettingsDlgProc,
                           reinterpret_cast<LPARAM>(ps));
}

INT_PTR CALLBACK ViewSettingsDlgProc(HWND hDlg, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case WM_INITDIALOG: {
            auto* ps = reinterpret_cast<PPAGE_SETTINGS>(lParam);
            // Stored before anything else, because the other messages find the page settings only
            // through this value.
            SetWindowLongPtrW(hDlg, DWLP_USER, lParam);
            if (!ps) return TRUE;
            PSETTINGS_SUMMARY summary = &ps->summaryView;
            SUMMARY_SETTINGS source;
            SummarySettingsFromPage(ps, &source);
            // The Output Size row names the output paper whenever it is in
            // use; this is the summary's own copy, never the page's.
            if (source.layout.dwFitToOutputSize == 1) source.layout.dwOutputSize = 1;
            BuildSummary(summary, &source);
            HWND tabs = GetDlgItem(hDlg, IDC_SUMMARY_TABS);
            CreateSummaryList(hDlg, tabs, IDC_SUMMARY_LIST, summary);
            // If the list could not be made, its handle is null and filling it does nothing, so
            // the dialog still opens.
            ShowSummaryTab(summary, tabs, summary->iStartTab);
            return TRUE;
        }
        case WM_NOTIFY: {
            const auto* hdr = reinterpret_cast<const NMHDR*>(lParam);
            PSETTINGS_SUMMARY summary = ViewSummaryOf(hDlg);
            if (hdr && summary && hdr->idFrom == IDC_SUMMARY_TABS && hdr->code == TCN_SELCHANGE)
                ShowSummaryTab(summary, hdr->hwndFrom, TabCtrl_GetCurSel(hdr->hwndFrom));
            return TRUE;
        }
        case WM_COMMAND:
            if (LOWORD(wParam) == IDC_SUMMARY_OK || LOWORD(wParam) == IDCANCEL) {
                // The summary lives on in the page settings after the dialog closes, so the handle
                // is cleared to keep later code from using a destroyed window.
                if (PSETTINGS_SUMMARY summary = ViewSummaryOf(hDlg); summary && summary->hList) {
                    DestroyWindow(summary->hList);
                    summary->hList = nullptr;
                }
                // OK and Cancel end alike, because nothing can be edited here.
                EndDialog(hDlg, 2);
            }
            return TRUE;
        case WM_SYSCOLORCHANGE:
            if (PSETTINGS_SUMMARY summary = ViewSummaryOf(hDlg)) SetListColours(summary->hList);
            return TRUE;
        case WM_HELP:
        case WM_CONTEXTMENU: {
            auto* ps = reinterpret_cast<PPAGE_SETTINGS>(GetWindowLongPtrW(hDlg, DWLP_USER));
            // The call returns FALSE at once when no help file path was built.
            if (ps) SummaryHelp(GetDlgItem(hDlg, IDC_SUMMARY_TABS), ps->summaryView.hList, ps->pszHelpFile, msg, wParam,
                                lParam);
            return TRUE;
        }
    }
    return FALSE;
}

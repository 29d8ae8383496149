// The layout preview controls of the document pages: the image (the output
// sheet with its pages as lines of text) and the settings icon (collate
// state; painting it also writes the paper and scaling line of its page).
// They only read the page settings they are given.
#include <cstdio>
#include <utility>

#include "korv/output_size.h"
#include "page_setup.h"

namespace {

constexpr COLORREF kWhite = RGB(255, 255, 255);
constexpr COLORREF kBlack = RGB(0, 0, 0);
constexpr COLORREF kGrey = RGB(128, 128, 128);
constexpr COLORREF kHatch = RGB(0, 255, 255);
// Margin in pixels between the sheet's edge and its contents; ComputeContentRect and
// ComputeNupCellRect both start at it, so a single page and the first cell share their top left
// corner.
constexpr int kSheetMargin = 14;
constexpr int kCellGap = 10;
constexpr int kStripStep = 4;

struct ViewRecord {
    // Borrowed, never freed here. Painting reads through it long after the message that set it, so
    // the settings must outlive the control or be replaced first. It is null until
    // MPVIEW_SET_SETTINGS arrives.
    PPAGE_SETTINGS settings;
};

// Null before WM_CREATE has stored the record and again after WM_DESTROY, so callers test the
// result.
ViewRecord* RecordOf(HWND hWnd) {
    return reinterpret_cast<ViewRecord*>(GetWindowLongPtrW(hWnd, MPVIEW_RECORD_OFFSET));
}

// The messages both procedures share; true when handled.
bool CommonMessage(HWND hWnd, UINT msg, LPARAM lParam, LRESULT& result) {
    switch (msg) {
        case WM_CREATE: {
            auto* record = static_cast<ViewRecord*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(ViewRecord)));
            SetWindowLongPtrW(hWnd, MPVIEW_RECORD_OFFSET, reinterpret_cast<LONG_PTR>(record));
            // Answering -1 to WM_CREATE makes the window's creation fail, so no control goes on
            // living without a record.
            result = record ? 0 : -1;
            return true;
        }
        case WM_DESTROY:
            if (ViewRecord* record = RecordOf(hWnd)) HeapFree(GetProcessHeap(), 0, record);
            // The slot is cleared because messages can still arrive after WM_DESTROY; they then
            // find null instead of freed memory.
            SetWindowLongPtrW(hWnd, MPVIEW_RECORD_OFFSET, 0);
            result = 0;
            return true;
        case MPVIEW_SET_SETTINGS: {
            ViewRecord* record = RecordOf(hWnd);
            result = 0;
            // The answer 1 means that the pointer was stored. SendSettings relies on it to tell a
            // ready control from one that ignored the message.
            if (lParam && record) {
                record->settings = reinterpret_cast<PPAGE_SETTINGS>(lParam);
                result = 1;
            }
            return true;
        }
    }
    return false;
}

// A paper of the table in 0.1 mm: the standard sizes, or a form's slot.
bool PaperSize(const PAGE_SETTINGS* ps, int index, long& w, long& h) {
    w = h = 0;
    if (index >= 0 && index < korv::output_size::kStandardRows) {
        w = korv::output_size::kSizeTenthsMm[index][0];
        h = korv::output_size::kSizeTenthsMm[index][1];
    } else if (index >= korv::output_size::kStandardRows && index < PAPER_TABLE_ROWS) {
        const CUSTOM_FORM_SLOT& slot = ps->forms.aCustomForms[index - korv::output_size::kStandardRows];
        // With unit set, the slot counts thousandths of an inch: 8500 becomes 8500 * 254 / 1000 =
        // 2159, or 215.9 mm. Otherwise it is taken as tenths of a millimetre already.
        w = slot.unit ? long(slot.cx) * 254 / 1000 : slot.cx;
        h = slot.unit ? long(slot.cy) * 254 / 1000 : slot.cy;
    }
    // An index outside the table and a form without a size both end here as false, which lets
    // ComputeSheetRect fall back to row 0.
    return w > 0 && h > 0;
}

void FillSolid(HDC dc, const RECT& r, COLORREF color) {
    HBRUSH brush = CreateSolidBrush(color);
    FillRect(dc, &r, brush);
    DeleteObject(brush);
}

void Line(HDC dc, int x0, int y0, int x1, int y1) {
    MoveToEx(dc, x0, y0, nullptr);
    LineTo(dc, x1, y1);
}

// Deletes the pen it replaces, so the DC's original pen must have been taken out and kept before
// the first call. The new pen belongs to the DC until the next call or the final restore.
HPEN SelectNewPen(HDC dc, COLORREF color) {
    HPEN pen = CreatePen(PS_SOLID, 1, color);
    DeleteObject(SelectObject(dc, pen));
    return pen;
}

// The brush of the text lines: bitmap 206 as a pattern.
HBRUSH TextLineBrush() {
    HRSRC res = FindResourceW(UiModule(), MAKEINTRESOURCEW(IDB_TEXT_LINES), MAKEINTRESOURCEW(2) /* RT_BITMAP */);
    const void* dib = res ? LockResource(LoadResource(UiModule(), res)) : nullptr;
    // An RT_BITMAP resource is a packed DIB without a file header, the form this call takes.
    // Without the resource the lines are plain black; in both cases the caller deletes the brush.
    return dib ? CreateDIBPatternBrushPt(dib, DIB_RGB_COLORS) : CreateSolidBrush(kBlack);
}

// Strips one pixel high every 4 pixels from the page's top down to and
// with its bottom.
void DrawTextLines(HDC dc, HBRUSH brush, const RECT& page) {
    if (page.right <= page.left) return;
    // The bottom row counts, so a page from 10 to 18 gets strips at 10, 14 and 18, and a page of
    // no height still gets one.
    for (LONG y = page.top; y <= page.bottom; y += kStripStep) {
        RECT strip{page.left, y, page.right, y + 1};
        FillRect(dc, &strip, brush);
    }
}

// Gives the same rectangle that PaintImage computes, so drawing done outside WM_PAINT lands
// exactly on the painted sheet.
RECT SheetOf(HWND hWnd, const PAGE_SETTINGS* ps) {
    RECT client;
    GetClientRect(hWnd, &client);
    return ComputeSheetRect(client.right, client.bottom, ps);
}

void PaintImage(HWND hWnd, HDC dc, const PAGE_SETTINGS* ps) {
    RECT client;
    GetClientRect(hWnd, &client);
    const int W = client.right, H = client.bottom;
    // 1. Background: white with thin cyan diagonals.
    FillSolid(dc, client, kWhite);
    // Plain SelectObject here, not SelectNewPen, because the original pen has to survive until it
    // is put back after the sheet is drawn.
    HGDIOBJ oldPen = SelectObject(dc, CreatePen(PS_SOLID, 1, kHatch));
    for (int d = 3; d < W + H; d += kStripStep) Line(dc, d, 0, 0, d);
    // 2. Border: shadow top and left, highlight right, face inside.
    SelectNewPen(dc, GetSysColor(COLOR_BTNSHADOW));
    Line(dc, 0, 0, W, 0);
    Line(dc, 0, 0, 0, H);
    SelectNewPen(dc, GetSysColor(COLOR_BTNHIGHLIGHT));
    Line(dc, W - 1, 0, W - 1, H);
    SelectNewPen(dc, GetSysColor(COLOR_BTNFACE));
    Line(dc, 1, 1, W - 1, 1);
    Line(dc, 1, 1, 1, H);
    Line(dc, W - 2, 1, W - 2, H);
    // 3. The sheet: white, grey outline and shadow, black right and bottom.
    const RECT sheet = ComputeSheetRect(W, H, ps);
    SelectNewPen(dc, kGrey);
    HGDIOBJ oldBrush = SelectObject(dc, GetStockObject(WHITE_BRUSH));
    // Rectangle leaves out its right and bottom edges; the + 1 puts the outline on sheet.right and
    // sheet.bottom themselves, where the black lines later cover it. LineTo also omits its end
    // point, hence the extra pixel in the lines below.
    Rectangle(dc, sheet.left, sheet.top, sheet.right + 1, sheet.bottom + 1);
    Line(dc, sheet.right + 1, sheet.top + 1, sheet.right + 1, sheet.bottom + 2);
    Line(dc, sheet.left + 1, sheet.bottom + 1, sheet.right + 2, sheet.bottom + 1);
    SelectNewPen(dc, kBlack);
    Line(dc, sheet.right, sheet.top, sheet.right, sheet.bottom + 1);
    Line(dc, sheet.left, sheet.bottom, sheet.right + 1, sheet.bottom);
    SelectObject(dc, oldBrush);
    DeleteObject(SelectObject(dc, oldPen));
    // 4. The pages.
    HBRUSH lines = TextLineBrush();
    // An index, not a number of pages: 0 is the single page that follows the scaling, and 1 to 4
    // stand for 2, 4, 8 and 9 pages.
    const int n = ps->layout.wPagesPerSheet;
    if (n <= 0) {
        DrawTextLines(dc, lines, ComputeContentRect(sheet, GetScaleRatio(ps)));
    } else {
        static const int kCells[5] = {1, 2, 4, 8, 9};
        // An index above 4 draws one cell, which agrees with the one by one grid that
        // ComputeNupCellRect uses for it.
        for (int i = 0; i < kCells[n > 4 ? 0 : n]; ++i)
            DrawTextLines(dc, lines, ComputeNupCellRect(sheet, n, ps->dmPublic.dmOrientation, i));
    }
    DeleteObject(lines);
}

// The short name of a paper for the paper and scaling line.
void ShortName(const PAGE_SETTINGS* ps, int index, LPWSTR buffer, int size) {
    // Emptied first, so an index outside the table yields an empty name and not what the buffer
    // held before.
    buffer[0] = 0;
    if (index < 0 || index >= PAPER_TABLE_ROWS) return;
    const PAPER_TABLE_ENTRY& e = ps->layout.aPaperTable[index];
    if (e.code >= PAPER_CODE_FORM1 && e.code <= PAPER_CODE_FORM3) {
        GetPaperDisplayName(&e, ps->forms.aCustomForms, buffer, size);
        return;
    }
    LoadStringW(UiModule(), static_cast<UINT>(e.stringId + IDS_SHORT_NAME_OFFSET), buffer, size);
}

// The size counts characters with the terminator and must be at least 1. Text that does not fit is
// cut: "Letter" appended to "A4" in a buffer of 8 gives "A4Lette". A null text adds nothing.
void Append(LPWSTR buffer, int size, LPCWSTR text) {
    int at = 0;
    while (at < size - 1 && buffer[at]) ++at;
    for (; text && *text && at < size - 1; ++text) buffer[at++] = *text;
    buffer[at] = 0;
}

void AppendString(LPWSTR buffer, int size, UINT id) {
    WCHAR text[64];
    LoadStringW(UiModule(), id, text, 64);
    Append(buffer, size, text);
}

void PaintIcon(HWND hWnd, HDC dc, const PAGE_SETTINGS* ps) {
    RECT client;
    GetClientRect(hWnd, &client);
    FillRect(dc, &client, GetSysColorBrush(COLOR_BTNFACE));
    const WORD id = ps->dmPublic.dmCollate == DMCOLLATE_TRUE ? IDI_COLLATE_ON : IDI_COLLATE_OFF;
    if (HICON icon = LoadIconW(UiModule(), MAKEINTRESOURCEW(id))) DrawIcon(dc, 3, 0, icon);
    DrawEdge(dc, &client, BDR_SUNKENOUTER, BF_RECT);
    WCHAR line[2 * CUSTOM_FORM_NAME_CHARS + 64];
    BuildPaperScalingLine(ps, line, sizeof line / sizeof line[0]);
    // The line belongs to the parent dialog, so each repaint of the icon refreshes it too;
    // UpdateSettingsIcons depends on this and does not write the text itself.
    SetDlgItemTextW(GetParent(hWnd), IDC_PAPER_LINE, line);
}

bool SendSettings(HWND hDlg, int id, PPAGE_SETTINGS ps) {
    HWND control = GetDlgItem(hDlg, id);
    return control && SendMessageW(control, MPVIEW_SET_SETTINGS, 0, reinterpret_cast<LPARAM>(ps)) == 1;
}

}  // namespace

RECT ComputeSheetRect(int W, int H, const PAGE_SETTINGS* ps) {
    long w = 0, h = 0;
    // A paper without a size draws as Letter.
    if (!PaperSize(ps, ps->layout.wOutputPaperIndex, w, h)) PaperSize(ps, 0, w, h);
    const bool wide = w > h;
    if (wide) std::swap(w, h);
    // The long side in pixels grows by one for every 3.9 mm above 148 mm and stays within 100 to
    // 154. A4, 2970 high, gives 1490 / 39 + 100 = 138.
    long L = h < 1480 ? 100 : (h - 1480) / 39 + 100;
    if (L < 100) L = 100;
    if (L > 154) L = 154;
    // The short side keeps the paper's proportions in whole percent: for A4, 2100 * 100 / 2970 =
    // 70, then 70 * 138 / 100 = 96. The fallback above also keeps h from being zero in this
    // division.
    const long S = (w * 100 / h) * L / 100;
    long width = wide ? L : S, height = wide ? S : L;
    const int n = ps->layout.wPagesPerSheet;
    const bool portrait = ps->dmPublic.dmOrientation == DMORIENT_PORTRAIT;
    // Turns the sheet to suit the grid: upright pages go two or eight to a sheet lying on its
    // side, while landscape pages turn it for one, four or nine. The cases must match the columns
    // and rows in ComputeNupCellRect.
    if ((portrait && (n == 1 || n == 3)) || (!portrait && (n == 0 || n == 2 || n == 4))) std::swap(width, height);
    RECT r;
    r.left = (W - width - 1) / 2;
    // The outline is drawn on r.right and r.bottom themselves, so the sheet covers width + 1 by
    // height + 1 pixels, and that is what gets centred.
    r.top = (H - height - 1) / 2;
    r.right = r.left + width;
    r.bottom = r.top + height;
    return r;
}

int GetScaleRatio(const PAGE_SETTINGS* ps) {
    if (!ps->layout.dwManualScaling) return 100;
    const int manual = GetEffectiveScale(ps), automatic = GetOutputSizeScale(ps);
    // Only the difference from the automatic scale shows: manual 50 against automatic 70 gives 71.
    // An automatic scale of zero or less would spoil the division and counts as no difference.
    if (manual == automatic || automatic <= 0) return 100;
    return manual * 100 / automatic;
}

RECT ComputeContentRect(const RECT& sheet, int ratio) {
    const long SW = sheet.right - sheet.left, SH = sheet.bottom - sheet.top;
    auto side = [ratio](long s) {
        // A side of 96 leaves 68 at ratio 100 and 48 at 71. At 150 the 102 passes the limit of 82
        // and becomes 81, just inside the sheet's edge. The unsigned type sends negative results
        // to the same cap: a side of 20 at ratio 100 gives -8, which wraps to a huge number and
        // becomes 5.
        const unsigned long v = static_cast<unsigned long>((s - 2 * kSheetMargin) * ratio / 100);
        return v < static_cast<unsigned long>(s - kSheetMargin) ? static_cast<long>(v) : s - 15;
    };
    RECT r;
    r.left = sheet.left + kSheetMargin;
    r.top = sheet.top + kSheetMargin;
    r.right = r.left + side(SW);
    r.bottom = r.top + side(SH);
    return r;
}

RECT ComputeNupCellRect(const RECT& sheet, int pagesIndex, int orientation, int index) {
    const bool portrait = orientation == DMORIENT_PORTRAIT;
    int c = 1, n = 1;
    switch (pagesIndex) {
        case 1: c = portrait ? 2 : 1, n = portrait ? 1 : 2; break;
        case 2: c = 2, n = 2; break;
        case 3: c = portrait ? 4 : 2, n = portrait ? 2 : 4; break;
        case 4: c = 3, n = 3; break;
    }
    const long SW = sheet.right - sheet.left, SH = sheet.bottom - sheet.top;
    // The 18 and one gap per column add up to two margins of 14 and the gaps between cells. A
    // sheet 138 wide with two columns gives (138 - 38) / 2 = 50, so cells start at 14 and 74 and
    // end 14 before the edge. A sheet too narrow gives width 0, which DrawTextLines skips.
    const long cw = c * kCellGap + 18 < SW ? (SW - (c * kCellGap + 18)) / c : 0;
    const long ch = n * kCellGap + 18 < SH ? (SH - (n * kCellGap + 18)) / n : 0;
    // Cells fill from left to right, then downwards; the index must stay below c * n or the cell
    // falls outside the grid.
    const int col = index % c, row = index / c;
    RECT r;
    r.left = sheet.left + kSheetMargin + col * (cw + kCellGap);
    r.top = sheet.top + kSheetMargin + row * (ch + kCellGap);
    r.right = r.left + cw;
    r.bottom = r.top + ch;
    return r;
}

// Joins the document's paper, the output paper and the scaling, manual percentage or automatic, in
// that order. The size is in characters; Append cuts whatever does not fit, so the result is
// always terminated.
void BuildPaperScalingLine(const PAGE_SETTINGS* ps, LPWSTR buffer, int size) {
    if (!buffer || size <= 0) return;
    buffer[0] = 0;
    WCHAR name[CUSTOM_FORM_NAME_CHARS];
    ShortName(ps, FindPaperIndex(ps, ps->dmPublic.dmPaperSize), name, CUSTOM_FORM_NAME_CHARS);
    Append(buffer, size, name);
    AppendString(buffer, size, IDS_LINE_ARROW);
    ShortName(ps, ps->layout.wOutputPaperIndex, name, CUSTOM_FORM_NAME_CHARS);
    Append(buffer, size, name);
    AppendString(buffer, size, IDS_LINE_SCALING);
    if (ps->layout.dwManualScaling) {
        char number[16];
        std::snprintf(number, sizeof number, "%d", GetEffectiveScale(ps));
        WCHAR wide[16] = {};
        // The digits and a minus sign are ASCII, so widening each char is enough; the zeroed array
        // supplies the terminator.
        for (int i = 0; number[i] && i < 15; ++i) wide[i] = static_cast<WCHAR>(number[i]);
        Append(buffer, size, wide);
        AppendString(buffer, size, IDS_LINE_PERCENT);
    } else {
        AppendString(buffer, size, IDS_LINE_AUTO);
    }
    AppendString(buffer, size, IDS_LINE_CLOSE);
}

void UpdateLayoutPreview(HWND hDlg, PPAGE_SETTINGS ps) {
    // No background erase, since PaintImage covers the whole client area and erasing first would
    // only flicker.
    if (SendSettings(hDlg, IDC_LAYOUT_IMAGE, ps)) InvalidateRect(GetDlgItem(hDlg, IDC_LAYOUT_IMAGE), nullptr, FALSE);
    UpdateSettingsIcons(hDlg, ps);
}

void UpdateSettingsIcons(HWND hDlg, PPAGE_SETTINGS ps) {
    if (SendSettings(hDlg, IDC_SETTINGS_ICON, ps)) InvalidateRect(GetDlgItem(hDlg, IDC_SETTINGS_ICON), nullptr, TRUE);
}

// Draws a new scale straight into the control without invalidating it, so the hatch, border and
// sheet are not painted again. With several pages per sheet the cells do not depend on the scale,
// and only the text line changes.
void UpdatePreviewScale(HWND hDlg, PPAGE_SETTINGS ps) {
    HWND image = GetDlgItem(hDlg, IDC_LAYOUT_IMAGE);
    if (!SendSettings(hDlg, IDC_LAYOUT_IMAGE, ps)) return;
    if (ps->layout.wPagesPerSheet == 0) {
        const RECT sheet = SheetOf(image, ps);
        RECT page = ComputeContentRect(sheet, GetScaleRatio(ps));
        page.right -= 1;
        page.bottom -= 1;
        HDC dc = GetDC(image);
        HBRUSH lines = TextLineBrush();
        DrawTextLines(dc, lines, page);
        DeleteObject(lines);
        // What a larger page drew before goes back to white paper.
        HBRUSH white = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
        // Walks the same 4 pixel grid as DrawTextLines, since only those rows can hold old strips.
        // Rows within the page are cleared to its right, rows below it from its left edge;
        // stopping short of sheet.right and sheet.bottom spares the black outline.
        for (LONG y = page.top; y < sheet.bottom; y += kStripStep) {
            RECT rest{y <= page.bottom ? page.right : page.left, y, sheet.right, y + 1};
            if (rest.right > rest.left) FillRect(dc, &rest, white);
        }
        ReleaseDC(image, dc);
    }
    WCHAR line[2 * CUSTOM_FORM_NAME_CHARS + 64];
    BuildPaperScalingLine(ps, line, sizeof line / sizeof line[0]);
    // Written here because this path does not repaint the icon, which otherwise refreshes the
    // line.
    SetDlgItemTextW(hDlg, IDC_PAPER_LINE, line);
}

namespace {

// Both procedures: the shared messages, then their own painting.
LRESULT ViewProc(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam, void (*paint)(HWND, HDC, const PAGE_SETTINGS*)) {
    LRESULT result = 0;
    if (CommonMessage(hWnd, msg, lParam, result)) return result;
    if (msg == WM_PAINT) {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(hWnd, &ps);
        // BeginPaint and EndPaint run even without settings: they validate the update region, and
        // without them Windows would send WM_PAINT again and again. The paint functions can
        // therefore count on settings that are not null.
        if (const ViewRecord* record = RecordOf(hWnd); record && record->settings) paint(hWnd, dc, record->settings);
        EndPaint(hWnd, &ps);
        return 0;
    }
    return DefWindowProcW(hWnd, msg, wParam, lParam);
}

}  // namespace

LRESULT CALLBACK LayoutImageWndProc(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    return ViewProc(hWnd, msg, wParam, lParam, PaintImage);
}

LRESULT CALLBACK SettingsIconWndProc(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    return ViewProc(hWnd, msg, wParam, lParam, PaintIcon);
}

// Must run before a dialog using these class names is created, or its controls cannot be made. The
// five names share two procedures.
void RegisterLayoutPreviewClasses(HINSTANCE hModule) {
    static const struct {
        const WCHAR* name;
        WNDPROC proc;
    } kClasses[] = {
        {u"MPView_Setup_Image", LayoutImageWndProc}, {u"MPView_Finsh_Image", LayoutImageWndProc},
        {u"MPView_Setup_Icon", SettingsIconWndProc}, {u"MPView_Finsh_Icon", SettingsIconWndProc},
        {u"MPView_Qualt_Icon", SettingsIconWndProc},
    };
    for (const auto& c : kClasses) {
        WNDCLASSW wc{};
        // A change of size repaints the whole control, which the image needs because its sheet is
        // centred in the client area.
        wc.style = CS_HREDRAW | CS_VREDRAW;
        wc.lpfnWndProc = c.proc;
        // Reserves the window bytes in which RecordOf finds the record's pointer.
        wc.cbWndExtra = MPVIEW_EXTRA_BYTES;
        wc.hInstance = hModule;
        wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<ULONG_PTR>(5));
        wc.lpszClassName = c.name;
        RegisterClassW(&wc);
    }
}

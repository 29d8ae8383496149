// The list view in report mode: columns, items with their sub-item cells
// (text or callback text asked of the parent through LVN_GETDISPINFOW),
// item states with selection and focus, colours, and the mouse, key and
// focus notifications. The column headers are drawn and clicked inside
// the list view itself (no separate header window).
#include <algorithm>
#include <map>
#include <vector>

#include "comctl_internal.h"
#include "win/error.h"
#include "win/gdi.h"

using namespace plat::user_impl;
using namespace plat::user_impl::comctl;

namespace {

// Keeps a report-mode list in one ListView record per window and turns window messages into
// changes to it, notifications and painting. ListViewProc takes the messages and hands the larger
// ones to the functions above it; positions, hit tests and painting all derive from the column
// widths, the header height and the first visible row. A notification runs the parent's code,
// which may change the list or destroy the window, so code that goes on to use a row or column
// afterwards has to fetch the record and check the index again. Clicks, keys and state messages
// change item states through ChangeState.
constexpr int kHeaderHeight = 17;
constexpr int kRowHeight = 14;
constexpr int kDividerZone = 3;  // pixels either side of a column's edge
constexpr int kTextMax = 1024;   // buffer offered to LVN_GETDISPINFOW

// While callback is set the text is empty and the parent is asked on each read; AskDispInfo may
// replace the cell with a plain one.
struct Cell {
    std::u16string text;
    bool callback = false;
};

// State, image, param and indent belong to the whole row. A sub-item without an entry in cells
// reads as empty text.
struct Item {
    std::map<int, Cell> cells;  // by sub-item
    UINT state = 0;
    int image = 0;
    LPARAM param = 0;
    int indent = 0;
};

// A column names the sub-item it shows, so its position in the vector and its subItem may differ.
// Inserting or deleting a column leaves the items' cells as they are.
struct Column {
    int fmt = LVCFMT_LEFT;
    int cx = 0;
    std::u16string text;
    int subItem = 0;
    int image = 0;
    int order = 0;
};

// Functions hold this record by shared pointer, so it stays alive in their hands even if a
// notification destroys the window.
struct ListView {
    std::vector<Column> cols;
    std::vector<Item> items;
    COLORREF bk = 0, text = 0, textBk = 0;
    // Needed because 0 is a real colour, black, and cannot stand for "not set yet".
    bool coloursSet = false;
    DWORD exStyle = 0;
    // Index of the first row shown, counted in rows and not in pixels.
    int top = 0;
    // The row a Shift+click range extends from, -1 for none. Inserting and deleting rows shifts it
    // so that it stays with its item.
    int mark = -1;
    UINT callbackMask = 0;
    HFONT font = nullptr;
    HIMAGELIST images[3] = {};
    // Set by a button-down on a header item and taken back on button-up; -1 while none is pressed.
    int pressedColumn = -1;
};

DWORD StyleOf(HWND h) { return static_cast<DWORD>(GetWindowLongPtrW(h, GWL_STYLE)); }

// Reads the system colours on first use. For a window that is gone StateOf hands out a fresh
// record, so callers find no items there and their index checks fail.
std::shared_ptr<ListView> LV(HWND h) {
    auto lv = StateOf<ListView>(h);
    if (!lv->coloursSet) {
        lv->coloursSet = true;
        lv->bk = GetSysColor(COLOR_WINDOW);
        lv->text = GetSysColor(COLOR_WINDOWTEXT);
        lv->textBk = GetSysColor(COLOR_WINDOW);
    }
    return lv;
}

// The signed test turns away -1, which would otherwise be a huge WPARAM; callers with an int index
// cast it and rely on this.
bool ValidItem(const ListView& lv, WPARAM i) {
    return static_cast<INT_PTR>(i) >= 0 && static_cast<size_t>(i) < lv.items.size();
}

// Sub-item 0 is the item itself and is valid even in a list without columns; other numbers need a
// column that shows them.
bool ValidSubItem(const ListView& lv, int sub) {
    if (sub == 0) return true;
    return std::any_of(lv.cols.begin(), lv.cols.end(), [&](const Column& c) { return c.subItem == sub; });
}

// Rows are placed from this height down, so with LVS_NOCOLUMNHEADER they move up to the top edge.
int HeaderHeight(HWND h) { return (StyleOf(h) & LVS_NOCOLUMNHEADER) ? 0 : kHeaderHeight; }

// Sums the widths of the columns before col. An index at or past the end gives the full width,
// which TotalWidth and the right edges in HeaderColumn rely on.
int ColumnLeft(const ListView& lv, size_t col) {
    int x = 0;
    for (size_t c = 0; c < col && c < lv.cols.size(); c++) x += lv.cols[c].cx;
    return x;
}

int TotalWidth(const ListView& lv) { return ColumnLeft(lv, lv.cols.size()); }

// The column showing a sub-item, or -1.
int ColumnOfSubItem(const ListView& lv, int sub) {
    for (size_t c = 0; c < lv.cols.size(); c++)
        if (lv.cols[c].subItem == sub) return static_cast<int>(c);
    return -1;
}

// Nothing is clipped, so rows scrolled off above get positions over the header or below zero. Item
// 5 with top 3 and a 17 pixel header starts at 17 + 2 * 14 = 45 and ends at 59.
RECT RowRect(HWND h, const ListView& lv, int item) {
    int y = HeaderHeight(h) + (item - lv.top) * kRowHeight;
    return RECT{0, y, std::max(TotalWidth(lv), 0), y + kRowHeight};
}

RECT CellRect(HWND h, const ListView& lv, int item, int col) {
    RECT r = RowRect(h, lv, item);
    if (col >= 0 && static_cast<size_t>(col) < lv.cols.size()) {
        r.left = ColumnLeft(lv, static_cast<size_t>(col));
        r.right = r.left + lv.cols[static_cast<size_t>(col)].cx;
    } else {
        // An unknown column gives an empty rectangle at the row's left edge instead of a failure.
        r.right = r.left;
    }
    return r;
}

// The item and column under a client point (-1 when none).
void HitTest(HWND h, const ListView& lv, POINT p, int* item, int* col) {
    *item = -1;
    *col = -1;
    int hh = HeaderHeight(h);
    // Header points must leave here: the division below rounds towards zero, so y = 10 would give
    // -7 / 14 = 0 and hit the first visible row.
    if (p.y < hh || p.x < 0) return;
    // With top 3 and a 17 pixel header, y = 40 gives 23 / 14 + 3 = row 4.
    int row = (p.y - hh) / kRowHeight + lv.top;
    if (row < 0 || static_cast<size_t>(row) >= lv.items.size()) return;
    for (size_t c = 0; c < lv.cols.size(); c++) {
        int l = ColumnLeft(lv, c);
        // The right edge already belongs to the next column, and a column of width 0 cannot be
        // hit.
        if (p.x >= l && p.x < l + lv.cols[c].cx) {
            *item = row;
            *col = static_cast<int>(c);
            return;
        }
    }
}

void Redraw(HWND h) { InvalidateRect(h, nullptr, TRUE); }

// Asks the parent for what an item keeps as callback (text, image).
// Answers the text; `image` is filled when asked.
std::u16string AskDispInfo(HWND h, int item, int sub, LPARAM param, UINT mask, int* image) {
    std::u16string buf(kTextMax, u'\0');
    NMLVDISPINFOW di{};
    di.item.mask = mask;
    di.item.iItem = item;
    di.item.iSubItem = sub;
    di.item.lParam = param;
    di.item.pszText = buf.data();
    di.item.cchTextMax = kTextMax;
    // The record and buffer start zeroed, so a parent that leaves them alone yields an empty text
    // and image 0.
    SendNotify(h, LVN_GETDISPINFOW, &di.hdr);
    if (image && (mask & LVIF_IMAGE)) *image = di.item.iImage;
    // An image-only request ends here, and so does an answer without a readable text pointer.
    if (!(mask & LVIF_TEXT) || !di.item.pszText || di.item.pszText == LPSTR_TEXTCALLBACKW) return {};
    // The parent may point at its own text instead of filling the buffer.
    std::u16string out;
    if (di.item.pszText == buf.data()) {
        // Forces a terminator: a parent that filled all 1024 characters has 1023 of them used.
        buf.back() = 0;
        out = buf.c_str();
    } else {
        out = di.item.pszText;
    }
    // The parent wants its answer kept, so the cell becomes a plain one and later reads do not ask
    // again. The record is fetched anew and the index checked because the parent may have deleted
    // the row while answering.
    if (di.item.mask & LVIF_DI_SETITEM) {
        auto lv = LV(h);
        if (ValidItem(*lv, static_cast<WPARAM>(item))) lv->items[static_cast<size_t>(item)].cells[sub] = Cell{out, false};
    }
    return out;
}

// A missing item or cell gives an empty text. A callback cell runs the parent's code, so a caller
// must not trust an index or count it took before the call.
std::u16string CellText(HWND h, int item, int sub) {
    auto lv = LV(h);
    if (!ValidItem(*lv, static_cast<WPARAM>(item))) return {};
    const Item& it = lv->items[static_cast<size_t>(item)];
    auto c = it.cells.find(sub);
    if (c == it.cells.end()) return {};
    if (!c->second.callback) return c->second.text;
    return AskDispInfo(h, item, sub, it.param, LVIF_TEXT, nullptr);
}

NMLISTVIEW ListNotice(int item, int sub, LPARAM param) {
    NMLISTVIEW nm{};
    nm.iItem = item;
    nm.iSubItem = sub;
    nm.lParam = param;
    return nm;
}

// Changes an item's state bits under `mask`, asking LVN_ITEMCHANGING
// first (a non-zero answer keeps the old state) and telling
// LVN_ITEMCHANGED after. Focus is held by one item at a time; a single-
// selection list selects one item at a time.
bool ChangeState(HWND h, int item, UINT state, UINT mask);

// Goes through ChangeState, so the parent hears of each row and may refuse. A keep of -1 spares no
// row. Clearing sets no new bit, so ChangeState does not call back into this function from here.
void ClearOthers(HWND h, int keep, UINT bit) {
    auto lv = LV(h);
    for (size_t i = 0; i < lv->items.size(); i++)
        if (static_cast<int>(i) != keep && (lv->items[i].state & bit)) ChangeState(h, static_cast<int>(i), 0, bit);
}

bool ChangeState(HWND h, int item, UINT state, UINT mask) {
    auto lv = LV(h);
    if (!ValidItem(*lv, static_cast<WPARAM>(item))) return false;
    UINT old = lv->items[static_cast<size_t>(item)].state;
    // Bits outside mask keep their value: old 1, state 2 and mask 2 give 3, while mask 3 gives 2.
    UINT now = (old & ~mask) | (state & mask);
    // Nothing to change counts as success, without notifications or a repaint.
    if (now == old) return true;
    // Comes before the new bit is stored, so the parent hears the old holder lose the focus before
    // this item gains it.
    if ((now & ~old & LVIS_FOCUSED)) ClearOthers(h, item, LVIS_FOCUSED);
    if ((now & ~old & LVIS_SELECTED) && (StyleOf(h) & LVS_SINGLESEL)) ClearOthers(h, item, LVIS_SELECTED);
    // Clearing the others has sent notifications, so the record, the index and the old state are
    // all read again.
    lv = LV(h);
    if (!ValidItem(*lv, static_cast<WPARAM>(item))) return false;
    old = lv->items[static_cast<size_t>(item)].state;
    now = (old & ~mask) | (state & mask);
    NMLISTVIEW nm = ListNotice(item, 0, lv->items[static_cast<size_t>(item)].param);
    nm.uNewState = now;
    nm.uOldState = old;
    nm.uChanged = LVIF_STATE;
    if (SendNotify(h, LVN_ITEMCHANGING, &nm.hdr)) return false;
    lv = LV(h);
    // The parent may have deleted rows while it was asked; if the index is gone the change fails
    // and LVN_ITEMCHANGED is not sent.
    if (!ValidItem(*lv, static_cast<WPARAM>(item))) return false;
    lv->items[static_cast<size_t>(item)].state = now;
    nm = ListNotice(item, 0, lv->items[static_cast<size_t>(item)].param);
    nm.uNewState = now;
    nm.uOldState = old;
    nm.uChanged = LVIF_STATE;
    SendNotify(h, LVN_ITEMCHANGED, &nm.hdr);
    Redraw(h);
    return true;
}

// Finds the nearest row after start, or before it with LVNI_ABOVE, whose state holds all the
// wanted bits; start itself is not tested. A start of -1 begins at row 0, and without state flags
// the next row matches whatever its state. The LVNI_ state flags have the values of the LVIS_
// bits, so they are compared directly.
int GetNextItem(const ListView& lv, int start, UINT flags) {
    UINT want = flags & (LVNI_FOCUSED | LVNI_SELECTED | LVNI_CUT | LVNI_DROPHILITED);
    int n = static_cast<int>(lv.items.size());
    if (flags & (LVNI_TOLEFT | LVNI_TORIGHT)) return -1;  // one column of rows
    bool up = (flags & LVNI_ABOVE) != 0;
    int i = up ? start - 1 : (start < 0 ? 0 : start + 1);
    if (up && start < 0) return -1;
    for (; i >= 0 && i < n; i += up ? -1 : 1)
        if ((lv.items[static_cast<size_t>(i)].state & want) == want) return i;
    return -1;
}

// Folds a to z and compares everything else by code unit, so accented letters that differ in case
// count as different. A text that begins the other one sorts first: "ab" against "ABC" gives -1.
int CompareNoCase(const std::u16string& a, const std::u16string& b) {
    size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; i++) {
        char16_t x = a[i], y = b[i];
        if (x >= u'a' && x <= u'z') x = static_cast<char16_t>(x - 32);
        if (y >= u'a' && y <= u'z') y = static_cast<char16_t>(y - 32);
        if (x != y) return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// A state given here is stored without LVN_ITEMCHANGING or LVN_ITEMCHANGED; the parent hears
// LVN_INSERTITEM once the row is in place. Sub-items are refused with -1, as their cells are set
// on an existing row.
LRESULT InsertItem(HWND h, const LVITEMW* in) {
    if (!in || in->iSubItem != 0) return -1;
    auto lv = LV(h);
    Item it;
    if (in->mask & LVIF_TEXT) {
        if (in->pszText == LPSTR_TEXTCALLBACKW)
            it.cells[0] = Cell{{}, true};
        else
            it.cells[0] = Cell{TextOf(in->pszText), false};
    }
    if (in->mask & LVIF_IMAGE) it.image = in->iImage;
    if (in->mask & LVIF_PARAM) it.param = in->lParam;
    if (in->mask & LVIF_INDENT) it.indent = in->iIndent;
    if (in->mask & LVIF_STATE) it.state = in->state & in->stateMask;
    int n = static_cast<int>(lv->items.size());
    // An index past the end appends, a negative one goes to the front.
    int at = std::clamp(in->iItem, 0, n);
    DWORD style = StyleOf(h);
    // A sorted list ignores the index asked for. A callback text is not known here, so such a row
    // keeps its requested place.
    if ((style & (LVS_SORTASCENDING | LVS_SORTDESCENDING)) && !it.cells[0].callback) {
        bool down = (style & LVS_SORTDESCENDING) != 0;
        at = 0;
        while (at < n) {
            auto c = lv->items[static_cast<size_t>(at)].cells.find(0);
            // A callback cell stores no text, so it takes part in the comparison as an empty one.
            std::u16string other = c == lv->items[static_cast<size_t>(at)].cells.end() ? u"" : c->second.text;
            int cmp = CompareNoCase(it.cells[0].text, other);
            // Stops at the first row that must follow, so a new row lands after its equals: "b"
            // into a, b, c compares as 1, 0, -1 and goes in at 2.
            if (down ? cmp > 0 : cmp < 0) break;
            at++;
        }
    }
    UINT state = it.state;
    lv->items.insert(lv->items.begin() + at, std::move(it));
    // A mark at or after the new row moves down with its item; -1 is below any position and stays.
    if (lv->mark >= at) lv->mark++;
    // Keeps to one focused row as ChangeState does, but changes the others directly, without
    // notifications.
    if (state & LVIS_FOCUSED) {
        for (size_t i = 0; i < lv->items.size(); i++)
            if (static_cast<int>(i) != at) lv->items[i].state &= ~static_cast<UINT>(LVIS_FOCUSED);
    }
    if ((state & LVIS_SELECTED) && (style & LVS_SINGLESEL)) {
        for (size_t i = 0; i < lv->items.size(); i++)
            if (static_cast<int>(i) != at) lv->items[i].state &= ~static_cast<UINT>(LVIS_SELECTED);
    }
    NMLISTVIEW nm = ListNotice(at, 0, lv->items[static_cast<size_t>(at)].param);
    SendNotify(h, LVN_INSERTITEM, &nm.hdr);
    Redraw(h);
    return at;
}

BOOL SetItem(HWND h, const LVITEMW* in) {
    if (!in) return FALSE;
    auto lv = LV(h);
    if (!ValidItem(*lv, static_cast<WPARAM>(in->iItem)) || !ValidSubItem(*lv, in->iSubItem)) return FALSE;
    Item& it = lv->items[static_cast<size_t>(in->iItem)];
    if (in->mask & LVIF_TEXT) {
        if (in->pszText == LPSTR_TEXTCALLBACKW)
            it.cells[in->iSubItem] = Cell{{}, true};
        else
            it.cells[in->iSubItem] = Cell{TextOf(in->pszText), false};
    }
    // These are kept per row, so they are ignored when another sub-item is set.
    if (in->iSubItem == 0) {
        if (in->mask & LVIF_IMAGE) it.image = in->iImage;
        if (in->mask & LVIF_INDENT) it.indent = in->iIndent;
        if (in->mask & LVIF_PARAM) it.param = in->lParam;
    }
    Redraw(h);
    // Must come last: it can run the parent's code, after which `it` may refer to a row that is
    // gone. If the parent refuses the state the answer is FALSE, though the other fields are
    // already stored.
    if (in->iSubItem == 0 && (in->mask & LVIF_STATE)) return ChangeState(h, in->iItem, in->state, in->stateMask);
    return TRUE;
}

BOOL GetItem(HWND h, LVITEMW* out) {
    if (!out) return FALSE;
    auto lv = LV(h);
    if (!ValidItem(*lv, static_cast<WPARAM>(out->iItem)) || !ValidSubItem(*lv, out->iSubItem)) return FALSE;
    // A copy, because asking the parent may change the list; the iterator c below points into this
    // copy and stays valid.
    const Item it = lv->items[static_cast<size_t>(out->iItem)];
    // Collects what the parent has to supply, so that text and image are asked for in one
    // notification.
    UINT ask = 0;
    auto c = it.cells.find(out->iSubItem);
    bool callbackText = c != it.cells.end() && c->second.callback;
    if ((out->mask & LVIF_TEXT) && callbackText) ask |= LVIF_TEXT;
    if ((out->mask & LVIF_IMAGE) && out->iSubItem == 0 && it.image == I_IMAGECALLBACK) ask |= LVIF_IMAGE;
    int image = it.image;
    std::u16string text = c != it.cells.end() ? c->second.text : std::u16string();
    if (ask) {
        std::u16string asked = AskDispInfo(h, out->iItem, out->iSubItem, it.param, ask, &image);
        if (ask & LVIF_TEXT) text = asked;
    }
    if (out->mask & LVIF_TEXT) CopyText(text, out->pszText, out->cchTextMax);
    if (out->mask & LVIF_IMAGE) out->iImage = image;
    if (out->mask & LVIF_PARAM) out->lParam = it.param;
    if (out->mask & LVIF_INDENT) out->iIndent = it.indent;
    if (out->mask & LVIF_STATE) out->state = it.state & out->stateMask;
    return TRUE;
}

void DeleteItem(HWND h, int i) {
    auto lv = LV(h);
    if (!ValidItem(*lv, static_cast<WPARAM>(i))) return;
    // The parent is told while the row still exists and can be read. Its handler may delete rows
    // itself, hence the second check before erasing.
    NMLISTVIEW nm = ListNotice(i, 0, lv->items[static_cast<size_t>(i)].param);
    SendNotify(h, LVN_DELETEITEM, &nm.hdr);
    lv = LV(h);
    if (!ValidItem(*lv, static_cast<WPARAM>(i))) return;
    lv->items.erase(lv->items.begin() + i);
    // The mark is dropped with its own item or follows it up a row: mark 5 becomes 4 when row 2
    // goes.
    if (lv->mark == i) lv->mark = -1;
    else if (lv->mark > i) lv->mark--;
    // Deleting near the end can leave top past the last row; an emptied list gets top 0.
    lv->top = std::clamp(lv->top, 0, std::max(0, static_cast<int>(lv->items.size()) - 1));
    Redraw(h);
}

void DeleteAll(HWND h) {
    auto lv = LV(h);
    if (lv->items.empty()) return;
    NMLISTVIEW nm = ListNotice(-1, 0, 0);
    // A non-zero answer spares the parent the LVN_DELETEITEM for each row; otherwise the rows go
    // one at a time from the front, each with its own notice.
    bool quiet = SendNotify(h, LVN_DELETEALLITEMS, &nm.hdr) != 0;
    if (!quiet)
        while (!LV(h)->items.empty()) {
            size_t before = LV(h)->items.size();
            DeleteItem(h, 0);
            if (LV(h)->items.size() >= before) break;  // the window went away
        }
    lv = LV(h);
    // Needed for the quiet path, where the rows are still there.
    lv->items.clear();
    lv->top = 0;
    lv->mark = -1;
    Redraw(h);
}

// Takes the longest text and adds 12, room for a 6 pixel inset on both sides: 10 characters give
// 60 + 12 = 72. Callback cells run the parent's code, so the row count is read on each pass and
// the column is checked again before its caption is used.
int AutoWidth(HWND h, int col, bool useHeader) {
    auto lv = LV(h);
    if (col < 0 || static_cast<size_t>(col) >= lv->cols.size()) return 0;
    int sub = lv->cols[static_cast<size_t>(col)].subItem;
    int w = 0;
    for (size_t i = 0; i < LV(h)->items.size(); i++) w = std::max(w, TextWidth(CellText(h, static_cast<int>(i), sub)));
    lv = LV(h);
    if (useHeader && static_cast<size_t>(col) < lv->cols.size()) w = std::max(w, TextWidth(lv->cols[static_cast<size_t>(col)].text));
    return w + 12;
}

LRESULT InsertColumn(HWND h, WPARAM index, const LVCOLUMNW* in) {
    if (!in) return -1;
    auto lv = LV(h);
    Column c;
    int at = std::clamp(static_cast<int>(index), 0, static_cast<int>(lv->cols.size()));
    // The position serves as the sub-item unless LVCF_SUBITEM overrides it further down, so this
    // has to come first.
    c.subItem = at;
    if (in->mask & LVCF_FMT) c.fmt = in->fmt;
    if (at == 0) c.fmt = (c.fmt & ~LVCFMT_JUSTIFYMASK) | LVCFMT_LEFT;  // the first column is always left-aligned
    if (in->mask & LVCF_WIDTH) c.cx = std::max(in->cx, 0);
    if (in->mask & LVCF_TEXT) c.text = TextOf(in->pszText);
    if (in->mask & LVCF_SUBITEM) c.subItem = in->iSubItem;
    if (in->mask & LVCF_IMAGE) c.image = in->iImage;
    c.order = at;
    lv->cols.insert(lv->cols.begin() + at, std::move(c));
    Redraw(h);
    return at;
}

BOOL GetColumn(HWND h, WPARAM index, LVCOLUMNW* out) {
    auto lv = LV(h);
    if (!out || index >= lv->cols.size()) return FALSE;
    const Column& c = lv->cols[index];
    if (out->mask & LVCF_FMT) out->fmt = c.fmt;
    if (out->mask & LVCF_WIDTH) out->cx = c.cx;
    if (out->mask & LVCF_TEXT) CopyText(c.text, out->pszText, out->cchTextMax);
    if (out->mask & LVCF_SUBITEM) out->iSubItem = c.subItem;
    if (out->mask & LVCF_IMAGE) out->iImage = c.image;
    // Columns are laid out in vector order, so the index is the order.
    if (out->mask & LVCF_ORDER) out->iOrder = static_cast<int>(index);
    return TRUE;
}

BOOL SetColumn(HWND h, WPARAM index, const LVCOLUMNW* in) {
    auto lv = LV(h);
    if (!in || index >= lv->cols.size()) return FALSE;
    Column& c = lv->cols[index];
    if (in->mask & LVCF_FMT) c.fmt = index == 0 ? LVCFMT_LEFT : in->fmt;
    if (in->mask & LVCF_WIDTH) c.cx = std::max(in->cx, 0);
    if (in->mask & LVCF_TEXT) c.text = TextOf(in->pszText);
    if (in->mask & LVCF_SUBITEM) c.subItem = in->iSubItem;
    if (in->mask & LVCF_IMAGE) c.image = in->iImage;
    Redraw(h);
    return TRUE;
}

// A plain width is stored as given, with negatives raised to 0; the two LVSCW_ values are measured
// first.
BOOL SetColumnWidth(HWND h, WPARAM index, int cx) {
    auto lv = LV(h);
    if (index >= lv->cols.size()) return FALSE;
    int w = cx;
    if (cx == LVSCW_AUTOSIZE) {
        w = AutoWidth(h, static_cast<int>(index), false);
    } else if (cx == LVSCW_AUTOSIZE_USEHEADER) {
        w = AutoWidth(h, static_cast<int>(index), true);
        lv = LV(h);
        if (index + 1 == lv->cols.size()) {  // the last column fills what is left
            RECT r{};
            GetClientRect(h, &r);
            // With a client width of 300 and a left edge at 180, the last column gets at least
            // 120.
            w = std::max(w, static_cast<int>(r.right) - ColumnLeft(*lv, index));
        }
    }
    lv = LV(h);
    // Measuring may have asked the parent for texts, so the column is looked up again before its
    // width is stored.
    if (index >= lv->cols.size()) return FALSE;
    lv->cols[index].cx = std::max(w, 0);
    Redraw(h);
    return TRUE;
}

// The column whose header is at x, and whether x is on its right divider.
int HeaderColumn(const ListView& lv, int x, bool* divider) {
    *divider = false;
    // Dividers are tried before the column bodies: with widths 100 and 80, x from 97 to 103 is
    // column 0's divider, although 100 to 103 lie in column 1. Where a width of 0 makes two edges
    // coincide, the lower index wins.
    for (size_t c = 0; c < lv.cols.size(); c++) {
        int right = ColumnLeft(lv, c + 1);
        if (x >= right - kDividerZone && x <= right + kDividerZone) {
            *divider = true;
            return static_cast<int>(c);
        }
    }
    for (size_t c = 0; c < lv.cols.size(); c++) {
        int l = ColumnLeft(lv, c);
        if (x >= l && x < l + lv.cols[c].cx) return static_cast<int>(c);
    }
    return -1;
}

// Sent as the list view, so the parent finds the list's handle and id in the record and not those
// of a header control.
void HeaderNotice(HWND h, UINT code, int col) {
    NMHEADERW nm{};
    nm.iItem = col;
    nm.iButton = 0;
    SendNotify(h, code, &nm.hdr);
}

// The column index travels in iSubItem; iItem is -1 because no row is meant. LVS_NOSORTHEADER
// silences it.
void ColumnClick(HWND h, int col) {
    if (StyleOf(h) & LVS_NOSORTHEADER) return;
    NMLISTVIEW nm = ListNotice(-1, col, 0);
    SendNotify(h, LVN_COLUMNCLICK, &nm.hdr);
}

// GetKeyState reports a held key in the top bit, which makes the value negative.
UINT KeyFlags() {
    UINT f = 0;
    if (GetKeyState(VK_MENU) < 0) f |= LVKF_ALT;
    if (GetKeyState(VK_CONTROL) < 0) f |= LVKF_CONTROL;
    if (GetKeyState(VK_SHIFT) < 0) f |= LVKF_SHIFT;
    return f;
}

// Selects as a click does: alone, toggled (Control) or as a range from
// the mark (Shift); a click on no item clears the selection.
void SelectByClick(HWND h, int item, WPARAM keys, bool right) {
    auto lv = LV(h);
    bool multi = !(StyleOf(h) & LVS_SINGLESEL);
    if (item < 0) {
        // A click on no item with Control or Shift held leaves the selection alone.
        if (!(keys & (MK_CONTROL | MK_SHIFT))) ClearOthers(h, -1, LVIS_SELECTED);
        return;
    }
    // A right click on a selected row moves the focus and nothing else, so a multiple selection
    // stays whole.
    if (right && (lv->items[static_cast<size_t>(item)].state & LVIS_SELECTED)) {
        ChangeState(h, item, LVIS_FOCUSED, LVIS_FOCUSED);
        return;
    }
    if (multi && (keys & MK_CONTROL) && !right) {
        bool sel = (lv->items[static_cast<size_t>(item)].state & LVIS_SELECTED) != 0;
        // Both bits change in one call, so the parent gets one question and one report for this
        // row's toggle and focus.
        ChangeState(h, item, (sel ? 0 : LVIS_SELECTED) | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
        LV(h)->mark = item;
        return;
    }
    if (multi && (keys & MK_SHIFT) && lv->mark >= 0 && !right) {
        // The mark stays put, so further Shift+clicks turn on the same row: mark 5 and a click on
        // 2 select 2 to 5 and clear the rest.
        int a = std::min(lv->mark, item), b = std::max(lv->mark, item);
        for (size_t i = 0; i < LV(h)->items.size(); i++) {
            int k = static_cast<int>(i);
            ChangeState(h, k, (k >= a && k <= b) ? LVIS_SELECTED : 0, LVIS_SELECTED);
        }
        ChangeState(h, item, LVIS_FOCUSED, LVIS_FOCUSED);
        return;
    }
    // Also reached with Control or Shift in a single-selection list, and with Shift when there is
    // no mark.
    ClearOthers(h, item, LVIS_SELECTED);
    ChangeState(h, item, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    LV(h)->mark = item;
}

void ItemNotice(HWND h, UINT code, int item, int sub, POINT p) {
    NMITEMACTIVATE nm{};
    nm.iItem = item;
    nm.iSubItem = sub;
    nm.ptAction = p;
    nm.uKeyFlags = KeyFlags();
    auto lv = LV(h);
    // For a click on no item the index is -1, and param and states stay 0.
    if (ValidItem(*lv, static_cast<WPARAM>(item))) {
        nm.lParam = lv->items[static_cast<size_t>(item)].param;
        nm.uNewState = nm.uOldState = lv->items[static_cast<size_t>(item)].state;
    }
    SendNotify(h, code, &nm.hdr);
}

LRESULT OnButton(HWND h, UINT msg, WPARAM keys, POINT p) {
    auto lv = LV(h);
    bool dbl = msg == WM_LBUTTONDBLCLK;
    bool right = msg == WM_RBUTTONDOWN;
    if (GetFocus() != h) SetFocus(h);
    // Taking the focus sends NM_SETFOCUS, and the parent may close the window or change the list
    // in response.
    if (!IsWindow(h)) return 0;
    lv = LV(h);
    if (p.y < HeaderHeight(h)) {
        bool divider = false;
        int col = HeaderColumn(*lv, p.x, &divider);
        // A right click on the header, or a click beyond its columns, ends here without a
        // notification.
        if (right || col < 0) return 0;
        if (dbl && divider) {
            // The column is resized before the parent hears of the double click, so a handler
            // reads the new width.
            SetColumnWidth(h, static_cast<WPARAM>(col), LVSCW_AUTOSIZE);
            HeaderNotice(h, HDN_DIVIDERDBLCLICKW, col);
        } else if (dbl) {
            HeaderNotice(h, HDN_ITEMDBLCLICKW, col);
        } else if (!divider) {
            // This arms the column; WM_LBUTTONUP reports the click if the button comes up over the
            // same item. A press on a divider arms nothing.
            lv->pressedColumn = col;
            Redraw(h);
        }
        return 0;
    }
    int item = -1, col = -1;
    HitTest(h, *lv, p, &item, &col);
    // Without full-row selection only the first column's cell takes the item.
    int selItem = (col == 0 || (lv->exStyle & LVS_EX_FULLROWSELECT)) ? item : -1;
    SelectByClick(h, selItem, keys, right);
    if (!IsWindow(h)) return 0;
    int sub = -1;
    lv = LV(h);
    if (col >= 0 && static_cast<size_t>(col) < lv->cols.size()) sub = lv->cols[static_cast<size_t>(col)].subItem;
    // A click on a later column without full-row selection is reported as item -1 and sub-item -1,
    // like one on empty space.
    ItemNotice(h, right ? NM_RCLICK : (dbl ? NM_DBLCLK : NM_CLICK), selItem, selItem >= 0 ? sub : -1, p);
    // Activation follows NM_DBLCLK, provided the handler has left the window alive.
    if (dbl && selItem >= 0 && IsWindow(h)) ItemNotice(h, LVN_ITEMACTIVATE, selItem, sub, p);
    return 0;
}

void OnKey(HWND h, WPARAM vk) {
    NMLVKEYDOWN kd{};
    kd.wVKey = static_cast<WORD>(vk);
    kd.flags = 0;
    // The parent hears the key first, even if the list is empty or does nothing with that key.
    SendNotify(h, LVN_KEYDOWN, &kd.hdr);
    if (!IsWindow(h)) return;
    auto lv = LV(h);
    int n = static_cast<int>(lv->items.size());
    if (!n) return;
    int focus = GetNextItem(*lv, -1, LVNI_FOCUSED);
    int page = 1;
    RECT r{};
    GetClientRect(h, &r);
    // A page is one row less than fits, so one row carries over: a client height of 100 with the
    // header gives 83 / 14 = 5, less 1 is 4.
    page = std::max(1, (static_cast<int>(r.bottom) - HeaderHeight(h)) / kRowHeight - 1);
    int to = focus;
    switch (vk) {
        // Without a focused row the arrow and page keys start at row 0; steps past either end are
        // clamped after the switch.
        case VK_UP: to = focus < 0 ? 0 : focus - 1; break;
        case VK_DOWN: to = focus < 0 ? 0 : focus + 1; break;
        case VK_HOME: to = 0; break;
        case VK_END: to = n - 1; break;
        case VK_PRIOR: to = focus < 0 ? 0 : focus - page; break;
        case VK_NEXT: to = focus < 0 ? 0 : focus + page; break;
        case VK_SPACE:
            // Adds the focused row to the selection; pressing it again does not take the row out.
            if (focus >= 0) ChangeState(h, focus, LVIS_SELECTED, LVIS_SELECTED);
            return;
        default: return;
    }
    to = std::clamp(to, 0, n - 1);
    bool ctrl = GetKeyState(VK_CONTROL) < 0;
    // Control moves the focus without touching the selection or the mark, which makes sense where
    // several rows can be selected.
    if (ctrl && !(StyleOf(h) & LVS_SINGLESEL)) {
        ChangeState(h, to, LVIS_FOCUSED, LVIS_FOCUSED);
    } else {
        ClearOthers(h, to, LVIS_SELECTED);
        ChangeState(h, to, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
        LV(h)->mark = to;
    }
    SendMessageW(h, LVM_ENSUREVISIBLE, static_cast<WPARAM>(to), FALSE);
}

// Counts whole rows, so a last row that is cut off is left out, while Paint includes it.
int CountPerPage(HWND h) {
    RECT r{};
    GetClientRect(h, &r);
    return std::max(0, (static_cast<int>(r.bottom) - HeaderHeight(h)) / kRowHeight);
}

// The search begins after start, so -1 begins at row 0. With LVFI_WRAP it goes on from the top and
// tests start last: 5 rows and start 3 give 4, 0, 1, 2, 3.
LRESULT Find(HWND h, int start, const LVFINDINFOW* f) {
    if (!f) return -1;
    int n = static_cast<int>(LV(h)->items.size());
    int first = start + 1;
    for (int k = 0; k < n; k++) {
        int i = first + k;
        if (i >= n) {
            if (!(f->flags & LVFI_WRAP)) break;
            i -= n;
        }
        if (i < 0) continue;
        // A search by param takes precedence; the text is then not looked at.
        if (f->flags & LVFI_PARAM) {
            if (LV(h)->items[static_cast<size_t>(i)].param == f->lParam) return i;
            continue;
        }
        if ((f->flags & (LVFI_STRING | LVFI_PARTIAL)) && f->psz) {
            std::u16string key = f->psz, t = CellText(h, i, 0);
            // Cut to the key's length, so "Report" matches the key "rep".
            if (f->flags & LVFI_PARTIAL) t = t.substr(0, key.size());
            if (CompareNoCase(t, key) == 0) return i;
        }
    }
    return -1;
}

// ---- Painting ----

constexpr int kCellPad = 6;   // text inset of a cell (either side)
constexpr int kLabelPad = 2;  // text inset of the first column's label

// The format may carry other bits beside the justification, so those are masked off first.
UINT AlignOf(int fmt) {
    switch (fmt & LVCFMT_JUSTIFYMASK) {
        case LVCFMT_RIGHT: return DT_RIGHT;
        case LVCFMT_CENTER: return DT_CENTER;
        default: return DT_LEFT;
    }
}

// What one row shows, taken before any callback text is asked (the parent
// may change the list while it answers).
struct RowView {
    int item;
    UINT state;
    std::vector<std::u16string> texts;  // by column
};

// The header, then the visible rows: their cells' texts cut to the
// columns, the selection in the highlight colours (grey when the list has
// no focus and shows its selection always), the focus rectangle.
LRESULT Paint(HWND h) {
    classic::Painting p(h);
    if (!p.dc) return 0;
    DWORD style = StyleOf(h);
    bool focus = classic::Focused(h);
    // Painting works from these copies, so a parent that alters the list while supplying texts
    // does not disturb the drawing under way.
    std::vector<Column> cols;
    DWORD ex;
    COLORREF bk, ink, textBk;
    int top, count;
    {
        auto lv = LV(h);
        cols = lv->cols;
        ex = lv->exStyle;
        bk = lv->bk;
        ink = lv->text;
        textBk = lv->textBk;
        top = lv->top;
        count = static_cast<int>(lv->items.size());
    }
    int hh = HeaderHeight(h);
    // Rounds up so that a row cut off at the bottom is painted too: height 100 with the header
    // gives (83 + 13) / 14 = 6.
    int rows = std::max(0, static_cast<int>((p.rc.bottom - hh + kRowHeight - 1) / kRowHeight));
    std::vector<RowView> shown;
    for (int i = top; i < count && i < top + rows; i++) {
        auto lv = LV(h);
        if (!ValidItem(*lv, static_cast<WPARAM>(i))) break;
        shown.push_back(RowView{i, lv->items[static_cast<size_t>(i)].state, {}});
    }
    // Texts are fetched before anything is drawn, one for each copied column, so texts[c] and
    // cols[c] stay in step. The parent may close the window meanwhile, hence the check that
    // follows.
    for (RowView& r : shown)
        for (const Column& c : cols) r.texts.push_back(CellText(h, r.item, c.subItem));
    if (!IsWindow(h)) return 0;

    if (bk != CLR_NONE) FillSolid(p.dc, RECT{0, hh, p.rc.right, p.rc.bottom}, bk);
    int width = 0;
    for (const Column& c : cols) width += c.cx;
    bool fullRow = (ex & LVS_EX_FULLROWSELECT) != 0;
    for (const RowView& r : shown) {
        LONG y = hh + (r.item - top) * kRowHeight;
        bool selected = (r.state & LVIS_SELECTED) && (focus || (style & LVS_SHOWSELALWAYS));
        COLORREF band = GetSysColor(focus ? COLOR_HIGHLIGHT : COLOR_BTNFACE);
        COLORREF bandInk = GetSysColor(focus ? COLOR_HIGHLIGHTTEXT : COLOR_BTNTEXT);
        // The selection's rectangle: the row, or the first column's label.
        RECT sel{0, y, width, y + kRowHeight};
        if (!fullRow) {
            LONG cx = cols.empty() ? 0 : cols[0].cx;
            SIZE sz{0, 0};
            if (!cols.empty() && !r.texts[0].empty())
                GetTextExtentPoint32W(p.dc, r.texts[0].data(), static_cast<int>(r.texts[0].size()), &sz);
            // The band reaches 2 pixels past either side of the text but stops at the column's
            // edge: a 40 pixel label gives 44, or 30 in a column of 30.
            sel.right = std::min<LONG>(cx, sz.cx + 2 * kLabelPad);
        }
        // Goes under the selection band, so it must be drawn first; it is skipped where it would
        // repeat the background.
        if (textBk != CLR_NONE && textBk != bk) FillSolid(p.dc, RECT{0, y, width, y + kRowHeight}, textBk);
        if (selected) FillSolid(p.dc, sel, band);
        LONG x = 0;
        for (size_t c = 0; c < cols.size(); c++) {
            RECT cell{x, y, x + cols[c].cx, y + kRowHeight};
            x = cell.right;
            LONG pad = c == 0 ? kLabelPad : kCellPad;
            RECT t{cell.left + pad, cell.top, cell.right - pad, cell.bottom};
            // Without full-row selection the band lies under the label, so the other columns keep
            // the normal ink.
            bool inBand = selected && (fullRow || c == 0);
            DrawCell(p.dc, r.texts[c], t, AlignOf(cols[c].fmt), inBand ? bandInk : ink);
        }
        if (focus && (r.state & LVIS_FOCUSED) && sel.right > sel.left) DrawFocusRect(p.dc, &sel);
    }
    if (ex & LVS_EX_GRIDLINES) {
        COLORREF grid = GetSysColor(COLOR_BTNFACE);
        LONG x = 0;
        for (const Column& c : cols) {
            x += c.cx;
            FillSolid(p.dc, RECT{x - 1, hh, x, p.rc.bottom}, grid);
        }
        // Each line takes the last pixel of its row, the first at 17 + 14 - 1 = 30 with a header,
        // and they run on below the last item. The <= keeps a line that falls on the bottom pixel.
        for (LONG y = hh + kRowHeight; y <= p.rc.bottom; y += kRowHeight)
            FillSolid(p.dc, RECT{0, y - 1, width, y}, grid);
    }
    if (hh) {
        int pressed = LV(h)->pressedColumn;
        LONG x = 0;
        for (size_t c = 0; c < cols.size(); c++) {
            RECT item{x, 0, x + cols[c].cx, hh};
            x = item.right;
            HeaderItem(p.dc, item, cols[c].text, AlignOf(cols[c].fmt), pressed == static_cast<int>(c));
        }
        // An empty header item covers the strip to the right of the last column, which nothing
        // else paints.
        if (x < p.rc.right) HeaderItem(p.dc, RECT{x, 0, p.rc.right, hh}, {}, DT_LEFT, false);
    }
    return 0;
}

}  // namespace

namespace plat::user_impl::comctl {

LRESULT CALLBACK ListViewProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        // Makes the record now, so the system colours are those at creation.
        case WM_CREATE: LV(h); return 0;
        // The normal deletion runs while the window can still notify, so the parent can release
        // what it keeps for the remaining rows.
        case WM_DESTROY: DeleteAll(h); return 0;
        case LVM_GETITEMCOUNT: return static_cast<LRESULT>(LV(h)->items.size());
        case LVM_INSERTITEMW: return InsertItem(h, reinterpret_cast<const LVITEMW*>(lParam));
        case LVM_SETITEMW: return SetItem(h, reinterpret_cast<const LVITEMW*>(lParam));
        case LVM_GETITEMW: return GetItem(h, reinterpret_cast<LVITEMW*>(lParam));
        case LVM_SETITEMTEXTW: {
            auto* in = reinterpret_cast<LVITEMW*>(lParam);
            if (!in) return FALSE;
            // Works on a copy, so the caller's record stays untouched, and the mask limits the
            // change to the text whatever the caller had set.
            LVITEMW it = *in;
            it.mask = LVIF_TEXT;
            it.iItem = static_cast<int>(wParam);
            return SetItem(h, &it);
        }
        case LVM_GETITEMTEXTW: {
            auto* out = reinterpret_cast<LVITEMW*>(lParam);
            if (!out) return 0;
            auto lv = LV(h);
            if (!ValidItem(*lv, wParam) || !ValidSubItem(*lv, out->iSubItem)) {
                // Gives the caller an empty string instead of leaving old content in its buffer.
                CopyText(u"", out->pszText, out->cchTextMax);
                return 0;
            }
            return CopyText(CellText(h, static_cast<int>(wParam), out->iSubItem), out->pszText, out->cchTextMax);
        }
        case LVM_DELETEITEM: {
            if (!ValidItem(*LV(h), wParam)) return FALSE;
            DeleteItem(h, static_cast<int>(wParam));
            return TRUE;
        }
        case LVM_DELETEALLITEMS: DeleteAll(h); return TRUE;
        case LVM_SETITEMSTATE: {
            auto* in = reinterpret_cast<const LVITEMW*>(lParam);
            if (!in) return FALSE;
            // An index of -1 addresses the rows one after another; the count is read on each pass
            // because handlers may delete some.
            if (static_cast<INT_PTR>(wParam) == -1) {
                for (size_t i = 0; i < LV(h)->items.size(); i++) ChangeState(h, static_cast<int>(i), in->state, in->stateMask);
                return TRUE;
            }
            if (!ValidItem(*LV(h), wParam)) return FALSE;
            return ChangeState(h, static_cast<int>(wParam), in->state, in->stateMask);
        }
        case LVM_GETITEMSTATE: {
            auto lv = LV(h);
            if (!ValidItem(*lv, wParam)) return 0;
            return lv->items[wParam].state & static_cast<UINT>(lParam);
        }
        // The cast through INT_PTR keeps a start of -1 negative.
        case LVM_GETNEXTITEM: return GetNextItem(*LV(h), static_cast<int>(static_cast<INT_PTR>(wParam)), LOWORD(lParam));
        case LVM_GETSELECTEDCOUNT: {
            auto lv = LV(h);
            return std::count_if(lv->items.begin(), lv->items.end(), [](const Item& i) { return (i.state & LVIS_SELECTED) != 0; });
        }
        case LVM_GETSELECTIONMARK: return LV(h)->mark;
        case LVM_SETSELECTIONMARK: return std::exchange(LV(h)->mark, static_cast<int>(lParam));
        case LVM_INSERTCOLUMNW: return InsertColumn(h, wParam, reinterpret_cast<const LVCOLUMNW*>(lParam));
        case LVM_GETCOLUMNW: return GetColumn(h, wParam, reinterpret_cast<LVCOLUMNW*>(lParam));
        case LVM_SETCOLUMNW: return SetColumn(h, wParam, reinterpret_cast<const LVCOLUMNW*>(lParam));
        case LVM_DELETECOLUMN: {
            auto lv = LV(h);
            if (wParam >= lv->cols.size()) return FALSE;
            // The columns that remain keep their sub-item numbers, so they go on showing the same
            // cells.
            lv->cols.erase(lv->cols.begin() + static_cast<std::ptrdiff_t>(wParam));
            Redraw(h);
            return TRUE;
        }
        case LVM_GETCOLUMNWIDTH: {
            auto lv = LV(h);
            return wParam < lv->cols.size() ? lv->cols[wParam].cx : 0;
        }
        // The cast to short restores the sign: a low word of 0xFFFF becomes -1, LVSCW_AUTOSIZE,
        // and not 65535.
        case LVM_SETCOLUMNWIDTH: return SetColumnWidth(h, wParam, static_cast<int>(static_cast<short>(LOWORD(lParam))));
        case LVM_GETHEADER: return 0;
        case LVM_GETBKCOLOR: return LV(h)->bk;
        case LVM_SETBKCOLOR: LV(h)->bk = static_cast<COLORREF>(lParam); Redraw(h); return TRUE;
        case LVM_GETTEXTCOLOR: return LV(h)->text;
        case LVM_SETTEXTCOLOR: LV(h)->text = static_cast<COLORREF>(lParam); Redraw(h); return TRUE;
        case LVM_GETTEXTBKCOLOR: return LV(h)->textBk;
        case LVM_SETTEXTBKCOLOR: LV(h)->textBk = static_cast<COLORREF>(lParam); Redraw(h); return TRUE;
        case LVM_GETIMAGELIST: return wParam < 3 ? reinterpret_cast<LRESULT>(LV(h)->images[wParam]) : 0;
        case LVM_SETIMAGELIST:
            if (wParam >= 3) return 0;
            return reinterpret_cast<LRESULT>(std::exchange(LV(h)->images[wParam], reinterpret_cast<HIMAGELIST>(lParam)));
        case LVM_GETCALLBACKMASK: return LV(h)->callbackMask;
        case LVM_SETCALLBACKMASK: LV(h)->callbackMask = static_cast<UINT>(wParam); return TRUE;
        case LVM_GETEXTENDEDLISTVIEWSTYLE: return LV(h)->exStyle;
        case LVM_SETEXTENDEDLISTVIEWSTYLE: {
            auto lv = LV(h);
            // A mask of 0 replaces the whole style; otherwise bits outside the mask keep their
            // value.
            DWORD mask = wParam ? static_cast<DWORD>(wParam) : 0xFFFFFFFF;
            DWORD old = lv->exStyle;
            lv->exStyle = (old & ~mask) | (static_cast<DWORD>(lParam) & mask);
            Redraw(h);
            return old;
        }
        case LVM_GETTOPINDEX: return LV(h)->top;
        case LVM_GETCOUNTPERPAGE: return CountPerPage(h);
        case LVM_ENSUREVISIBLE: {
            auto lv = LV(h);
            if (!ValidItem(*lv, wParam)) return FALSE;
            // At least 1, so a window too low for a whole row still scrolls to the item. With top
            // 0 and 5 rows a page, item 7 sets top to 3 and rows 3 to 7 show.
            int i = static_cast<int>(wParam), per = std::max(1, CountPerPage(h));
            if (i < lv->top) lv->top = i;
            else if (i >= lv->top + per) lv->top = i - per + 1;
            Redraw(h);
            return TRUE;
        }
        case LVM_GETITEMRECT:
        case LVM_GETSUBITEMRECT: {
            auto* r = reinterpret_cast<RECT*>(lParam);
            auto lv = LV(h);
            if (!r || !ValidItem(*lv, wParam)) return FALSE;
            // The caller passes the wanted part in left and the sub-item in top, so both must be
            // read before the rectangle is overwritten.
            int code = r->left;
            int sub = msg == LVM_GETSUBITEMRECT ? r->top : 0;
            if (msg == LVM_GETSUBITEMRECT && !ValidSubItem(*lv, sub)) return FALSE;
            int item = static_cast<int>(wParam);
            int col = ColumnOfSubItem(*lv, sub);
            // The whole row answers for the item's bounds, and for its selection bounds under
            // full-row selection; a plain label request falls through to the cell.
            if (msg == LVM_GETITEMRECT && (code == LVIR_BOUNDS || (code == LVIR_SELECTBOUNDS && (lv->exStyle & LVS_EX_FULLROWSELECT))))
                *r = RowRect(h, *lv, item);
            else if (msg == LVM_GETSUBITEMRECT && sub == 0 && code == LVIR_BOUNDS)
                *r = RowRect(h, *lv, item);
            else if (code == LVIR_ICON) {
                *r = CellRect(h, *lv, item, col);
                r->right = r->left;  // no small images
            } else
                *r = CellRect(h, *lv, item, col);
            return TRUE;
        }
        case LVM_HITTEST:
        case LVM_SUBITEMHITTEST: {
            auto* hi = reinterpret_cast<LVHITTESTINFO*>(lParam);
            if (!hi) return -1;
            auto lv = LV(h);
            int item, col;
            HitTest(h, *lv, hi->pt, &item, &col);
            hi->iSubItem = col >= 0 ? lv->cols[static_cast<size_t>(col)].subItem : 0;
            // LVM_HITTEST follows the rule for clicks: beyond the first column a row counts as hit
            // under full-row selection alone. LVM_SUBITEMHITTEST skips this and reports the row in
            // any column.
            if (msg == LVM_HITTEST && col != 0 && !(lv->exStyle & LVS_EX_FULLROWSELECT)) item = -1;
            hi->iItem = item;
            hi->flags = item >= 0 ? LVHT_ONITEMLABEL : LVHT_NOWHERE;
            if (item < 0) {
                RECT r{};
                GetClientRect(h, &r);
                // The vertical position is tested first, so a point both above and to the left
                // reports LVHT_ABOVE.
                if (hi->pt.y < 0) hi->flags = LVHT_ABOVE;
                else if (hi->pt.y >= r.bottom) hi->flags = LVHT_BELOW;
                else if (hi->pt.x < 0) hi->flags = LVHT_TOLEFT;
                else if (hi->pt.x >= r.right) hi->flags = LVHT_TORIGHT;
                hi->iItem = -1;
            }
            return hi->iItem;
        }
        case LVM_SORTITEMS: {
            auto cmp = reinterpret_cast<PFNLVCOMPARE>(lParam);
            if (!cmp) return FALSE;
            auto items = LV(h)->items;  // the compare function may send us messages
            // The compare function is given the items' params, not their texts or indexes; rows it
            // calls equal keep their order.
            std::stable_sort(items.begin(), items.end(),
                             [&](const Item& a, const Item& b) { return cmp(a.param, b.param, static_cast<LPARAM>(wParam)) < 0; });
            LV(h)->items = std::move(items);
            Redraw(h);
            return TRUE;
        }
        case LVM_FINDITEMW: return Find(h, static_cast<int>(static_cast<INT_PTR>(wParam)), reinterpret_cast<const LVFINDINFOW*>(lParam));
        case LVM_REDRAWITEMS:
        case LVM_UPDATE: Redraw(h); return TRUE;
        case LVM_SETITEMCOUNT: return TRUE;  // a hint for lists that keep their own items
        case WM_SETFONT: LV(h)->font = reinterpret_cast<HFONT>(wParam); if (lParam) Redraw(h); return 0;
        case WM_GETFONT: return reinterpret_cast<LRESULT>(LV(h)->font);
        // Tells the dialog manager to leave arrows and characters to the list; otherwise the
        // arrows would move the focus between controls.
        case WM_GETDLGCODE: return DLGC_WANTARROWS | DLGC_WANTCHARS;
        case WM_SETFOCUS: SendNotify(h, NM_SETFOCUS); Redraw(h); return 0;
        case WM_KILLFOCUS: SendNotify(h, NM_KILLFOCUS); Redraw(h); return 0;
        case WM_LBUTTONDOWN:
        case WM_LBUTTONDBLCLK:
        case WM_RBUTTONDOWN:
            return OnButton(h, msg, wParam, POINT{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))});
        case WM_LBUTTONUP: {
            auto lv = LV(h);
            // Taken back wherever the button comes up, so a release outside the header lifts the
            // pressed look without counting as a click.
            int pressed = std::exchange(lv->pressedColumn, -1);
            if (pressed >= 0) Redraw(h);
            POINT p{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
            if (pressed >= 0 && p.y < HeaderHeight(h)) {
                bool divider = false;
                if (HeaderColumn(*lv, p.x, &divider) == pressed && !divider) ColumnClick(h, pressed);
            }
            return 0;
        }
        case WM_KEYDOWN: OnKey(h, wParam); return 0;
        case kUserColumn: {
            // The scripted user on a column header: its middle, or its divider.
            auto lv = LV(h);
            if (wParam >= lv->cols.size() || !HeaderHeight(h)) return FALSE;
            int l = ColumnLeft(*lv, wParam), r = l + lv->cols[wParam].cx;
            // x = r is the middle of the divider zone that HeaderColumn tests.
            LPARAM mid = MAKELPARAM((l + r) / 2, kHeaderHeight / 2), edge = MAKELPARAM(r, kHeaderHeight / 2);
            LPARAM at = lParam == 2 ? edge : mid;
            SendMessageW(h, WM_LBUTTONDOWN, MK_LBUTTON, at);
            SendMessageW(h, WM_LBUTTONUP, 0, at);
            // A double click follows a complete single one, as with a real mouse, so on a header's
            // middle the parent normally hears LVN_COLUMNCLICK before HDN_ITEMDBLCLICKW.
            if (lParam >= 1) {
                SendMessageW(h, WM_LBUTTONDBLCLK, MK_LBUTTON, at);
                SendMessageW(h, WM_LBUTTONUP, 0, at);
            }
            return TRUE;
        }
        case WM_ERASEBKGND: return 1;  // the paint fills the background itself
        case WM_PAINT: return Paint(h);
    }
    return DefWindowProcW(h, msg, wParam, lParam);
}

}  // namespace plat::user_impl::comctl

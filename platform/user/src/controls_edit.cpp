// Edits: single- and multi-line edit controls, and their painting.
#include "controls_internal.h"

namespace plat::user_impl {

// ---- Edits ----

static void EditChanged(HWND h) {
    // The first notification may lead its receiver to destroy the edit, so the second goes out
    // only if the window still exists.
    Notify(h, EN_UPDATE);
    if (IsWindow(h)) Notify(h, EN_CHANGE);
    InvalidateRect(h, nullptr, TRUE);
}

// Brings the stored selection back within a text of `len` characters and puts its ends in order.
// The text can change without the selection being told, so callers clamp before they slice or
// subtract. Afterwards selStart <= selEnd <= len, and selEnd - selStart can't wrap round. With len
// 5, a selection of 7 and 3 becomes 5 and 3, then 3 and 5.
static void ClampSel(EditData& d, size_t len) {
    d.selStart = std::min(d.selStart, len);
    d.selEnd = std::min(d.selEnd, len);
    if (d.selStart > d.selEnd) std::swap(d.selStart, d.selEnd);
}

// Works on one char16_t at a time, so the length never changes. With both style bits set the
// lower-casing comes last and decides.
static std::u16string CaseOf(DWORD style, std::u16string s) {
    for (auto& c : s) {
        if (style & ES_UPPERCASE) c = Upper(c);
        if (style & ES_LOWERCASE) c = static_cast<char16_t>(std::towlower(static_cast<wint_t>(c)));
    }
    return s;
}

// Replaces the selection with `ins`, as much of it as the limit allows.
// Answers whether anything changed; a cut-short insertion gives EN_MAXTEXT
// and, when typed, a beep.
static bool EditReplace(HWND h, EditData& d, std::u16string ins, bool typed) {
    ins = CaseOf(StyleOf(h), std::move(ins));
    std::u16string text = GetText(h);
    ClampSel(d, text.size());
    // What is left of the text once the selection is gone; the limit applies to this plus the
    // insertion. With limit 10, nine characters of text and two of them selected, keep is 7, so an
    // insertion of five is cut to three.
    size_t keep = text.size() - (d.selEnd - d.selStart);
    if (keep + ins.size() > d.limit) {
        // The text may already be over the limit, since WM_SETTEXT isn't held to it; the test
        // keeps the unsigned subtraction from wrapping round to a huge size.
        ins.resize(d.limit > keep ? d.limit - keep : 0);
        Notify(h, EN_MAXTEXT);
        if (typed) MessageBeep(MB_OK);
        // Even when no character fits, a selection that isn't empty is still removed further down.
        if (ins.empty() && d.selStart == d.selEnd) return false;
    }
    // Nothing goes in and nothing comes out: leave before the undo text is overwritten, so the
    // last real edit can still be undone.
    if (ins.empty() && d.selStart == d.selEnd) return false;
    // One level of undo, kept as the whole text before the change.
    d.undo = text;
    d.canUndo = true;
    text.replace(d.selStart, d.selEnd - d.selStart, ins);
    // The caret lands just after the insertion. This has to follow the replace above, which needs
    // the old selection.
    d.selStart = d.selEnd = d.selStart + ins.size();
    // Stores the text directly instead of sending WM_SETTEXT, whose handler would reset the caret,
    // the modified flag and the undo state.
    SetTextRaw(h, std::move(text));
    d.modified = true;
    // Comes last, so that whoever hears the notifications finds the text, selection and flags
    // already in step.
    EditChanged(h);
    return true;
}

// Deletes the selection or, when it is empty, one character beside the caret. The empty selection
// is widened by one and EditReplace puts nothing in its place, so undo, the modified flag and the
// notifications work as for typing. With the caret at 3, backwards selects 2 to 3 and forwards 3
// to 4; at either end of the text there is nothing to take.
static void EditDelete(HWND h, EditData& d, bool backwards) {
    size_t len = GetText(h).size();
    ClampSel(d, len);
    if (d.selStart == d.selEnd) {
        if (backwards) {
            if (d.selStart == 0) return;
            d.selStart--;
        } else {
            if (d.selEnd >= len) return;
            d.selEnd++;
        }
    }
    EditReplace(h, d, u"", false);
}

static std::u16string SelectedText(HWND h, EditData& d) {
    std::u16string t = GetText(h);
    // substr throws when its start lies past the end, so a stale selection must be clamped first.
    ClampSel(d, t.size());
    return t.substr(d.selStart, d.selEnd - d.selStart);
}

// The window procedure of edits. Text and style live in the window, everything else in its
// EditData, which Data creates on first use and hands out as a shared_ptr, so the record outlives
// a window destroyed during a notification. User changes to the text pass through EditReplace;
// WM_SETTEXT and undo store it themselves.
LRESULT CALLBACK EditProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (LRESULT r; FontMessage(h, msg, wParam, lParam, r)) return r;
    // A snapshot for this message: a style changed while it is handled shows only from the next
    // message on.
    DWORD style = StyleOf(h);
    bool multi = (style & ES_MULTILINE) != 0;
    switch (msg) {
        case WM_NCCREATE: {
            LRESULT r = DefWindowProcW(h, msg, wParam, lParam);
            Data<EditData>(h)->password = (style & ES_PASSWORD) ? u'*' : 0;
            return r;
        }
        case WM_GETDLGCODE: {
            LRESULT code = DLGC_WANTCHARS | DLGC_HASSETSEL | DLGC_WANTARROWS;
            auto* m = reinterpret_cast<const MSG*>(lParam);
            // A dialog would otherwise take Enter for its default button. All keys are claimed
            // just for the Enter message itself, so Tab and Escape keep their dialog meaning.
            // lParam is null when no particular message is asked about.
            if (multi && m && (style & ES_WANTRETURN) &&
                ((m->message == WM_KEYDOWN && m->wParam == VK_RETURN) || (m->message == WM_CHAR && m->wParam == u'\r')))
                code |= DLGC_WANTALLKEYS;
            return code;
        }
        case WM_SETTEXT: {
            // Set text is not held to the typing limit.
            auto d = Data<EditData>(h);
            SetTextRaw(h, CaseOf(style, lParam ? reinterpret_cast<LPCWSTR>(lParam) : u""));
            // A new text starts afresh: caret at the front, unmodified, and no undo back to the
            // old text.
            d->selStart = d->selEnd = 0;
            d->modified = false;
            d->canUndo = false;
            EditChanged(h);
            return TRUE;
        }
        case WM_CHAR: {
            auto d = Data<EditData>(h);
            WCHAR c = static_cast<WCHAR>(wParam);
            switch (c) {
                // Ctrl with a letter arrives as the letter's place in the alphabet: C is 3, V 22,
                // X 24, Z 26. These come before the read-only test so that copying still works in
                // a read-only edit.
                case 3: return SendMessageW(h, WM_COPY, 0, 0);
                case 22: return SendMessageW(h, WM_PASTE, 0, 0);
                case 24: return SendMessageW(h, WM_CUT, 0, 0);
                case 26: return SendMessageW(h, WM_UNDO, 0, 0);
                default: break;
            }
            if (style & ES_READONLY) {
                MessageBeep(MB_OK);
                return 0;
            }
            // Backspace.
            if (c == 8) {
                EditDelete(h, *d, true);
                return 0;
            }
            if (c == u'\r' || c == u'\n') {
                // Enter is stored as the pair \r\n, which the line messages and the painting
                // search for. A single-line edit swallows it.
                if (multi) EditReplace(h, *d, u"\r\n", true);
                return 0;
            }
            if (c == u'\t') {
                if (multi) EditReplace(h, *d, u"\t", true);
                return 0;
            }
            // The remaining control characters never become text.
            if (c < 32) return 0;
            // Tests typed characters only; WM_PASTE and EM_REPLACESEL reach EditReplace without
            // it.
            if ((style & ES_NUMBER) && (c < u'0' || c > u'9')) {
                MessageBeep(MB_OK);
                return 0;
            }
            EditReplace(h, *d, std::u16string(1, c), true);
            return 0;
        }
        case WM_KEYDOWN: {
            auto d = Data<EditData>(h);
            size_t len = GetText(h).size();
            ClampSel(*d, len);
            bool shift = GetKeyState(VK_SHIFT) < 0;
            auto move = [&](size_t to) {
                if (shift) {
                    d->selEnd = to;
                    ClampSel(*d, len);
                } else {
                    d->selStart = d->selEnd = to;
                }
            };
            switch (wParam) {
                case VK_DELETE:
                    if (!(style & ES_READONLY)) EditDelete(h, *d, false);
                    return 0;
                // Without Shift, a selection collapses to its left end and a bare caret steps back
                // one, stopping at 0.
                case VK_LEFT: move(d->selStart > 0 && d->selStart == d->selEnd ? d->selStart - 1 : d->selStart); return 0;
                // Without Shift, a selection of 2 to 5 collapses to 5, while a bare caret at 5
                // goes to 6, or stays if the text ends there.
                case VK_RIGHT: move(std::min(len, d->selStart == d->selEnd ? d->selEnd + 1 : d->selEnd)); return 0;
                case VK_HOME: move(0); return 0;
                case VK_END: move(len); return 0;
                default: break;
            }
            return DefWindowProcW(h, msg, wParam, lParam);
        }
        case EM_SETSEL: {
            auto d = Data<EditData>(h);
            size_t len = GetText(h).size();
            int a = static_cast<int>(wParam), b = static_cast<int>(lParam);
            if (a == -1) {
                d->selStart = d->selEnd;  // no selection; the caret stays
            } else {
                d->selStart = static_cast<size_t>(std::max(a, 0));
                // A negative end means the end of the text, so 0 and -1 select everything. Ends
                // given in reverse are swapped by ClampSel below: 8 and 3 select 3 to 8.
                d->selEnd = b < 0 ? len : static_cast<size_t>(b);
            }
            ClampSel(*d, len);
            InvalidateRect(h, nullptr, FALSE);
            return 0;
        }
        case EM_GETSEL: {
            auto d = Data<EditData>(h);
            ClampSel(*d, GetText(h).size());
            if (wParam) *reinterpret_cast<DWORD*>(wParam) = static_cast<DWORD>(d->selStart);
            if (lParam) *reinterpret_cast<DWORD*>(lParam) = static_cast<DWORD>(d->selEnd);
            // The packed result has 16 bits for each end. Testing the end is enough, as the start
            // is never greater; the pointers above have received the full values already.
            if (d->selEnd > 0xFFFF) return -1;
            return MAKELONG(d->selStart, d->selEnd);
        }
        case EM_REPLACESEL: {
            auto d = Data<EditData>(h);
            // Null counts as an empty string, which deletes the selection.
            std::u16string ins = lParam ? reinterpret_cast<LPCWSTR>(lParam) : u"";
            EditReplace(h, *d, ins, false);
            // EditReplace has just allowed undo; a zero wParam takes that back.
            if (!wParam) d->canUndo = false;
            return 0;
        }
        case WM_PASTE: {
            if (style & ES_READONLY) return 0;
            std::u16string t = ClipboardText();
            // A single-line edit takes the clipboard only up to its first line break: "ab\r\ncd"
            // pastes "ab". With no break, find_first_of gives npos and substr keeps it all.
            if (!multi) t = t.substr(0, t.find_first_of(u"\r\n"));
            EditReplace(h, *Data<EditData>(h), t, false);
            return 0;
        }
        case WM_COPY: SetClipboard(SelectedText(h, *Data<EditData>(h))); return 0;
        case WM_CUT:
            if (style & ES_READONLY) return 0;
            // The copy has to come before the deletion it falls through to, which empties the
            // selection.
            SetClipboard(SelectedText(h, *Data<EditData>(h)));
            [[fallthrough]];
        case WM_CLEAR:
            if (!(style & ES_READONLY)) EditDelete(h, *Data<EditData>(h), false);
            return 0;
        case WM_UNDO:
        case EM_UNDO: {
            auto d = Data<EditData>(h);
            if (!d->canUndo) return FALSE;
            std::u16string before = GetText(h);
            SetTextRaw(h, d->undo);
            // The texts change places and canUndo stays set, so a second undo brings back what the
            // first took away.
            d->undo = before;
            d->selStart = d->selEnd = GetText(h).size();
            EditChanged(h);
            return TRUE;
        }
        case EM_CANUNDO: return Data<EditData>(h)->canUndo;
        case EM_EMPTYUNDOBUFFER: Data<EditData>(h)->canUndo = false; return 0;
        case EM_LIMITTEXT: {
            auto d = Data<EditData>(h);
            // Zero asks for the largest limit. Text already longer than a new limit isn't cut; the
            // limit is looked at when something is inserted.
            d->limit = wParam ? static_cast<size_t>(wParam) : (multi ? 0xFFFFFFFFu : 0x7FFFFFFEu);
            return 0;
        }
        case EM_GETLIMITTEXT: return static_cast<LRESULT>(Data<EditData>(h)->limit);
        case EM_GETMODIFY: return Data<EditData>(h)->modified;
        case EM_SETMODIFY: Data<EditData>(h)->modified = wParam != 0; return 0;
        case EM_SETREADONLY: SetStyleBits(h, ES_READONLY, wParam ? ES_READONLY : 0); return TRUE;
        case EM_SETPASSWORDCHAR:
            Data<EditData>(h)->password = static_cast<WCHAR>(wParam);
            // PaintEdit masks the text only when both the character and the style are set, so they
            // change together; a zero character turns masking off.
            SetStyleBits(h, ES_PASSWORD, wParam ? ES_PASSWORD : 0);
            return 0;
        case EM_GETPASSWORDCHAR: return Data<EditData>(h)->password;
        case EM_GETLINECOUNT: {
            if (!multi) return 1;
            std::u16string t = GetText(h);
            // One more than the number of \r\n pairs: an empty text has one line, and "a\r\n" has
            // two, the last of them empty.
            LRESULT n = 1;
            for (size_t i = 0; (i = t.find(u"\r\n", i)) != std::u16string::npos; i += 2) n++;
            return n;
        }
        case EM_LINEINDEX: {
            std::u16string t = GetText(h);
            int line = static_cast<int>(wParam);
            if (line < 0) return 0;
            size_t at = 0;
            for (int i = 0; i < line; i++) {
                at = t.find(u"\r\n", at);
                if (at == std::u16string::npos) return -1;
                at += 2;
            }
            return static_cast<LRESULT>(at);
        }
        case EM_LINELENGTH: {
            // The length of the line holding the character index.
            std::u16string t = GetText(h);
            size_t at = std::min(static_cast<size_t>(wParam), t.size());
            size_t start = 0;
            // Leaves `start` after the last break that begins before the index. In "ab\r\ncdef"
            // index 5 lies past the pair at 2, so start is 4 and the length 8 - 4 = 4; index 2, on
            // the pair itself, still belongs to "ab".
            for (size_t i = 0; (i = t.find(u"\r\n", i)) != std::u16string::npos && i < at; i += 2) start = i + 2;
            size_t end = t.find(u"\r\n", start);
            return static_cast<LRESULT>((end == std::u16string::npos ? t.size() : end) - start);
        }
        case EM_GETLINE: {
            std::u16string t = GetText(h);
            auto* buf = reinterpret_cast<LPWSTR>(lParam);
            if (!buf) return 0;
            size_t at = 0;
            for (WPARAM i = 0; i < wParam; i++) {
                at = t.find(u"\r\n", at);
                if (at == std::u16string::npos) return 0;
                at += 2;
            }
            size_t end = t.find(u"\r\n", at);
            std::u16string line = t.substr(at, (end == std::u16string::npos ? t.size() : end) - at);
            // The caller puts the buffer's size in its first WORD, which the copy below
            // overwrites, so it must be read first. No terminating null is added; the caller goes
            // by the returned count.
            WORD room = *reinterpret_cast<WORD*>(buf);
            size_t n = std::min<size_t>(room, line.size());
            std::memcpy(buf, line.data(), n * sizeof(WCHAR));
            return static_cast<LRESULT>(n);
        }
        case EM_SCROLLCARET: return TRUE;
        case EM_GETRECT:
            if (lParam) GetClientRect(h, reinterpret_cast<LPRECT>(lParam));
            return 0;
        case WM_LBUTTONDOWN: {
            SetFocus(h);
            auto d = Data<EditData>(h);
            d->selStart = d->selEnd = GetText(h).size();
            return 0;
        }
        case WM_SETFOCUS:
            Notify(h, EN_SETFOCUS);
            // The highlight depends on the focus unless ES_NOHIDESEL is set, so gaining or losing
            // it repaints.
            InvalidateRect(h, nullptr, FALSE);
            return 0;
        case WM_KILLFOCUS:
            Notify(h, EN_KILLFOCUS);
            InvalidateRect(h, nullptr, FALSE);
            return 0;
        case WM_ENABLE:
            InvalidateRect(h, nullptr, TRUE);
            return 0;
        case WM_ERASEBKGND: return 1;  // the paint fills with the control colour
        case WM_PAINT: return PaintEdit(h);
    }
    return DefWindowProcW(h, msg, wParam, lParam);
}

using namespace classic;

// One line of an edit's text cut into the pieces that fit `width` pixels,
// each with its first character's offset: a piece ends after the last
// blank that still fits (the blanks stay with it), or, when a word alone is
// wider than the line, after the last character that fits.
static std::vector<std::pair<size_t, std::u16string>> WrapLine(HDC dc, const std::u16string& line, LONG width) {
    std::vector<std::pair<size_t, std::u16string>> out;
    const auto fits = [&](size_t from, size_t n) {
        SIZE sz{0, 0};
        GetTextExtentPoint32W(dc, line.c_str() + from, static_cast<int>(n), &sz);
        return sz.cx <= width;
    };
    size_t from = 0;
    // Measures all that is left first, so a line that fits takes a single measurement and no
    // search.
    while (line.size() - from > 0 && !fits(from, line.size() - from)) {
        // The longest prefix that fits, found by halving.
        size_t lo = 0, hi = line.size() - from;
        // Throughout, lo characters are known to fit and hi known not to; the loop ends when they
        // are neighbours. For "hello world" with room for eight characters, mid runs 5, 8, 9 and
        // lo ends at 8.
        while (lo + 1 < hi) {
            const size_t mid = (lo + hi) / 2;
            (fits(from, mid) ? lo : hi) = mid;
        }
        // The search for a blank starts at the first character that doesn't fit, so a word ending
        // exactly at the edge stays whole. In "hello world" cut at 8 it goes back to the blank at
        // 5, and the piece becomes "hello " with the next one starting at 6.
        size_t cut = lo;
        // Back to a word break; the blanks after it belong to this piece.
        size_t blank = cut;
        while (blank > 0 && line[from + blank] != u' ' && line[from + blank] != u'\t') --blank;
        // The test of the first character tells a blank at offset 0 from no blank found at all,
        // since both leave `blank` at 0.
        if (blank > 0 || line[from] == u' ' || line[from] == u'\t') {
            cut = blank;
            while (from + cut < line.size() && (line[from + cut] == u' ' || line[from + cut] == u'\t')) ++cut;
        }
        if (cut == 0) cut = 1;  // a line narrower than one character still moves on
        out.emplace_back(from, line.substr(from, cut));
        from += cut;
    }
    // An empty line still gives one empty piece, so it takes up its height on screen. Nothing is
    // added when trailing blanks went into the last piece.
    if (from < line.size() || out.empty()) out.emplace_back(from, line.substr(from));
    return out;
}

// Paints the background, then each line in the normal colours, then the selected part again over
// it. Lines carry their offset in the whole text, so the selection can be matched to them after
// wrapping.
LRESULT PaintEdit(HWND h) {
    Painting p(h);
    if (!p.dc) return 0;
    DWORD style = StyleOf(h);
    auto d = Data<EditData>(h);
    bool enabled = IsWindowEnabled(h);
    bool readOnly = (style & ES_READONLY) || !enabled;
    // A disabled edit asks for its colours as a read-only one does, with the message statics use.
    HBRUSH bg = ControlBrush(h, p.dc, readOnly ? WM_CTLCOLORSTATIC : WM_CTLCOLOREDIT);
    FillRect(p.dc, &p.rc, bg);
    std::u16string text = GetText(h);
    // The mask has the text's length, so the selection offsets hold for it too.
    if (d->password && (style & ES_PASSWORD)) text.assign(text.size(), d->password);
    ClampSel(*d, text.size());
    bool multi = (style & ES_MULTILINE) != 0;
    LONG lh = LineHeight(p.dc);
    // A single line is centred vertically: with a height of 20 and a line of 13 it starts 3 pixels
    // down. In a field lower than the line it starts at the top.
    RECT area{p.rc.left + 1, p.rc.top + (multi ? 0 : std::max<LONG>(0, (p.rc.bottom - p.rc.top - lh) / 2)), p.rc.right - 1,
              p.rc.bottom};
    // Set after ControlBrush, so the grey replaces any text colour put into the DC before.
    if (!enabled) SetTextColor(p.dc, GetSysColor(COLOR_GRAYTEXT));
    SetBkMode(p.dc, TRANSPARENT);
    UINT align = (style & ES_CENTER) ? DT_CENTER : (style & ES_RIGHT) ? DT_RIGHT : DT_LEFT;
    // Lines of the text with their first character's index.
    std::vector<std::pair<size_t, std::u16string>> lines;
    if (multi) {
        // Without horizontal scrolling the lines wrap at word breaks.
        const bool wrap = !(style & (ES_AUTOHSCROLL | WS_HSCROLL));
        size_t at = 0;
        for (;;) {
            size_t end = text.find(u"\r\n", at);
            std::u16string line = text.substr(at, end == std::u16string::npos ? std::u16string::npos : end - at);
            // WrapLine counts from the start of its line; adding `at` turns that into an index in
            // the whole text.
            if (wrap)
                for (auto& [from, part] : WrapLine(p.dc, line, area.right - area.left)) lines.emplace_back(at + from, part);
            else
                lines.emplace_back(at, std::move(line));
            // The test follows the adding of the line, so a text ending in \r\n gets its last,
            // empty line.
            if (end == std::u16string::npos) break;
            at = end + 2;
        }
    } else {
        lines.emplace_back(0, text);
    }
    bool showSel = Focused(h) || (style & ES_NOHIDESEL);
    LONG y = area.top;
    for (auto& [start, line] : lines) {
        RECT lr{area.left, y, area.right, y + lh};
        // DT_NOPREFIX draws an ampersand as itself instead of underlining the next character.
        DrawTextW(p.dc, line.c_str(), static_cast<int>(line.size()), &lr, align | DT_SINGLELINE | DT_NOPREFIX);
        // The selected part, in the highlight colours over the line.
        size_t a = std::max(d->selStart, start), b = std::min(d->selEnd, start + line.size());
        // a and b are where the selection and this line overlap, as indices in the whole text.
        // With a selection of 3 to 9 and a line of five characters starting at 6, they are 6 and
        // 9, the line's first three characters.
        if (showSel && a < b) {
            SIZE before{0, 0}, upto{0, 0};
            GetTextExtentPoint32W(p.dc, line.c_str(), static_cast<int>(a - start), &before);
            GetTextExtentPoint32W(p.dc, line.c_str(), static_cast<int>(b - start), &upto);
            // DT_CALCRECT changes the rectangle it is given, so the measuring works on a copy.
            RECT all = lr;
            DrawTextW(p.dc, line.c_str(), static_cast<int>(line.size()), &all,
                      align | DT_SINGLELINE | DT_NOPREFIX | DT_CALCRECT);
            // Repeats the alignment DrawTextW applied, to find the text's left edge. For text 40
            // wide in a line of 100 it is 60 in from the left when right-aligned and 30 when
            // centred.
            LONG x0 = align == DT_LEFT ? lr.left : align == DT_RIGHT ? lr.right - (all.right - all.left)
                                                                      : lr.left + (lr.right - lr.left - (all.right - all.left)) / 2;
            RECT sel{x0 + before.cx, lr.top, x0 + upto.cx, lr.bottom};
            // A long line can run past either side; the highlight is held to the text area.
            RECT visible{std::max(sel.left, area.left), sel.top, std::min(sel.right, area.right), sel.bottom};
            FillSolid(p.dc, visible, GetSysColor(COLOR_HIGHLIGHT));
            COLORREF old = SetTextColor(p.dc, GetSysColor(COLOR_HIGHLIGHTTEXT));
            std::u16string part = line.substr(a - start, b - a);
            // Starts at sel.left even when that lies outside the visible part, so the characters
            // fall on those already drawn; the clipping cuts off the rest.
            ExtTextOutW(p.dc, sel.left, sel.top, ETO_CLIPPED, &visible, part.c_str(), static_cast<UINT>(part.size()), nullptr);
            // The next line is drawn with the normal colour again.
            SetTextColor(p.dc, old);
        }
        y += lh;
        // Lines below the window's lower edge aren't drawn.
        if (y >= p.rc.bottom) break;
    }
    return 0;
}

}  // namespace plat::user_impl

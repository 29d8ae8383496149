// The 8-bit window functions. Windows and controls keep UTF-16; texts are
// converted with the system code page where they cross. Procedures that
// came in through RegisterClassA are remembered, and CallProc hands them
// their text messages in the code page.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <set>
#include <string>

#include "user_internal.h"
#include "win/gdi.h"
#include "win/resource.h"
#include "win/string.h"
#include "win/user_ansi.h"

using namespace plat::user_impl;

namespace {

// Lets 8-bit programs work on windows that keep UTF-16. Text arguments are converted and passed to
// the wide functions, and returned text is converted back and cut to the caller's size in bytes.
// Messages are converted in both directions: ToWide prepares an 8-bit message for a UTF-16
// receiver, CallAnsiProc a UTF-16 message for an 8-bit procedure. RegisterClassA fills the set of
// procedures that IsAnsiProc consults to tell the two kinds apart. Converted strings belong to the
// function that converts them and last only for the call they are passed to.
constexpr size_t kMaxText = 0x10000;  // strings are read up to a bound

// The first call measures and the second fills. Length 0 returns early because the conversion
// treats it as an error; a failed conversion also gives an empty string.
std::u16string Wide(LPCSTR s, size_t length) {
    if (!s || length == 0) return {};
    int n = MultiByteToWideChar(CP_ACP, 0, s, static_cast<int>(length), nullptr, 0);
    std::u16string out(n > 0 ? n : 0, u'\0');
    if (n > 0) MultiByteToWideChar(CP_ACP, 0, s, static_cast<int>(length), out.data(), n);
    return out;
}

std::u16string Wide(LPCSTR s) {
    if (!s) return {};
    return Wide(s, strnlen(s, kMaxText));
}

// The length is explicit, so no terminator is counted in the result. The byte count can differ
// from the unit count: in code page 932 one kana is one unit but two bytes.
std::string Narrow(const char16_t* s, size_t length) {
    if (!s || length == 0) return {};
    int n = WideCharToMultiByte(CP_ACP, 0, s, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
    std::string out(n > 0 ? n : 0, '\0');
    if (n > 0) WideCharToMultiByte(CP_ACP, 0, s, static_cast<int>(length), out.data(), n, nullptr, nullptr);
    return out;
}

std::string Narrow(const std::u16string& s) { return Narrow(s.data(), s.size()); }

// Null counts as length 0, so callers can pass a pointer on without checking it.
size_t WideLength(LPCWSTR s) {
    size_t n = 0;
    while (s && n < kMaxText && s[n]) ++n;
    return n;
}

// How many bytes of `text` fit `room` bytes without splitting a double-byte
// character.
size_t FitBytes(const std::string& text, size_t room) {
    size_t at = 0;
    while (at < text.size()) {
        // A lead byte at the very end has no partner and counts as a single byte. With room 2, "A"
        // followed by a double-byte character fits 1 byte, not 2.
        size_t step = IsDBCSLeadByte(static_cast<BYTE>(text[at])) && at + 1 < text.size() ? 2 : 1;
        if (at + step > room) break;
        at += step;
    }
    return at;
}

// Copies text with a terminator into a buffer of `room` bytes; the bytes
// copied, terminator left out.
LRESULT CopyOut(const std::string& text, LPSTR buffer, size_t room) {
    if (!buffer || room == 0) return 0;
    // One byte is kept back for the terminator, so room 1 gives an empty string.
    size_t n = FitBytes(text, room - 1);
    std::memcpy(buffer, text.data(), n);
    buffer[n] = 0;
    return static_cast<LRESULT>(n);
}

// The counterpart for UTF-16 buffers; room and result count units, not bytes.
LRESULT CopyOutWide(const std::u16string& text, LPWSTR buffer, size_t room) {
    if (!buffer || room == 0) return 0;
    size_t n = std::min(text.size(), room - 1);
    std::memcpy(buffer, text.data(), n * sizeof(WCHAR));
    buffer[n] = 0;
    return static_cast<LRESULT>(n);
}

// A name that may be a number (MAKEINTRESOURCE, MAKEINTATOM) as UTF-16.
struct WideName {
    // Null counts as the number 0 and comes out as null. Otherwise ptr points into this object's
    // own text, so the object must outlive the call that uses ptr and must not be copied.
    explicit WideName(LPCSTR s) : number(IS_INTRESOURCE(s)), text(number ? std::u16string() : Wide(s)) {
        ptr = number ? reinterpret_cast<LPCWSTR>(s) : (s ? text.c_str() : nullptr);
    }
    // Declared before text, because members are initialised in declaration order and text's
    // initialiser reads it.
    bool number;
    std::u16string text;
    LPCWSTR ptr;
};

// The opposite direction, with the same rules on lifetime and on the order of the members.
struct NarrowName {
    explicit NarrowName(LPCWSTR s) : number(IS_INTRESOURCE(s)), text(number ? std::string() : Narrow(s, WideLength(s))) {
        ptr = number ? reinterpret_cast<LPCSTR>(s) : (s ? text.c_str() : nullptr);
    }
    bool number;
    std::string text;
    LPCSTR ptr;
};

// Guards the set that AnsiProcs returns; callers take it before they touch the set.
std::mutex g_mu;
std::atomic<bool> g_anyAnsi{false};  // most processes register none: no lock per message
std::set<WNDPROC>& AnsiProcs() {
    static auto* procs = new std::set<WNDPROC>;
    return *procs;
}

// A window whose strings are item data (owner-drawn without strings).
bool ItemsAreData(HWND hwnd, bool combo) {
    // Without the HASSTRINGS style, lParam is a value of the program's own and must not be read as
    // a string. Combo and list boxes have separate style bits, so the caller says which it is.
    const LONG style = GetWindowLongW(hwnd, GWL_STYLE);
    if (combo) return (style & (CBS_OWNERDRAWFIXED | CBS_OWNERDRAWVARIABLE)) && !(style & CBS_HASSTRINGS);
    return (style & (LBS_OWNERDRAWFIXED | LBS_OWNERDRAWVARIABLE)) && !(style & LBS_HASSTRINGS);
}

// Zero means that none is waiting. It is kept per thread, not per window, so the two halves must
// arrive one after the other.
thread_local BYTE t_leadByte = 0;  // a double-byte WM_CHAR waiting for its trail byte

using WideCall = LRESULT (*)(void* ctx, HWND, UINT, WPARAM, LPARAM);

// Runs an 8-bit form of a message through a UTF-16 receiver.
LRESULT ToWide(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, WideCall call, void* ctx) {
    // The converted string lives until the receiver returns, so a receiver that wants to keep the
    // text must copy it.
    auto stringIn = [&](bool items, bool combo) -> LRESULT {
        if (items && ItemsAreData(hwnd, combo)) return call(ctx, hwnd, msg, wParam, lParam);
        auto s = reinterpret_cast<LPCSTR>(lParam);
        std::u16string w = Wide(s);
        // Null stays null and is not turned into an empty string.
        return call(ctx, hwnd, msg, wParam, s ? reinterpret_cast<LPARAM>(w.c_str()) : 0);
    };
    // The text of a list item, as UTF-16; false when there is none.
    auto itemText = [&](UINT lenMsg, UINT getMsg, std::u16string& out) {
        // The length is asked first because the message that fetches the text carries no buffer
        // size.
        LRESULT n = call(ctx, hwnd, lenMsg, wParam, 0);
        if (n < 0) return false;
        out.assign(static_cast<size_t>(n) + 1, u'\0');
        LRESULT got = call(ctx, hwnd, getMsg, wParam, reinterpret_cast<LPARAM>(out.data()));
        if (got < 0) return false;
        // The reply is limited to the length announced before, which also drops the terminator.
        out.resize(std::min<size_t>(static_cast<size_t>(got), out.size() - 1));
        return true;
    };
    switch (msg) {
        case WM_NCCREATE:
        case WM_CREATE: {
            auto* a = reinterpret_cast<CREATESTRUCTA*>(lParam);
            if (!a) return call(ctx, hwnd, msg, wParam, lParam);
            WideName name(a->lpszName), cls(a->lpszClass);
            // Filled by position, so the order must follow the structure's: height before width
            // and y before x.
            CREATESTRUCTW w{a->lpCreateParams, a->hInstance, a->hMenu, a->hwndParent, a->cy, a->cx, a->y, a->x,
                            a->style, name.ptr, cls.ptr, a->dwExStyle};
            return call(ctx, hwnd, msg, wParam, reinterpret_cast<LPARAM>(&w));
        }
        case WM_SETTEXT:
        case EM_REPLACESEL: return stringIn(false, false);
        case CB_ADDSTRING:
        case CB_INSERTSTRING:
        case CB_FINDSTRING:
        case CB_FINDSTRINGEXACT:
        case CB_SELECTSTRING: return stringIn(true, true);
        case LB_ADDSTRING:
        case LB_INSERTSTRING:
        case LB_FINDSTRING:
        case LB_FINDSTRINGEXACT:
        case LB_SELECTSTRING: return stringIn(true, false);
        case WM_GETTEXT: {
            if (wParam == 0 || !lParam) return 0;
            // Here wParam counts the terminator too, so at most wParam - 1 units arrive. They may
            // need more bytes than that, and CopyOut cuts again: with wParam 4, three kana are
            // fetched as 6 bytes in code page 932, and one of them, 2 bytes, fits.
            std::u16string w(wParam, u'\0');
            LRESULT n = call(ctx, hwnd, WM_GETTEXT, wParam, reinterpret_cast<LPARAM>(w.data()));
            w.resize(std::clamp<LRESULT>(n, 0, static_cast<LRESULT>(wParam) - 1));
            return CopyOut(Narrow(w), reinterpret_cast<LPSTR>(lParam), wParam);
        }
        case WM_GETTEXTLENGTH: {
            LRESULT n = call(ctx, hwnd, WM_GETTEXTLENGTH, 0, 0);
            if (n <= 0) return n;
            // The number of bytes can't be worked out from the number of units, so the text is
            // fetched and converted just to be measured. Three kana give 6 in code page 932.
            std::u16string w(static_cast<size_t>(n) + 1, u'\0');
            LRESULT got = call(ctx, hwnd, WM_GETTEXT, w.size(), reinterpret_cast<LPARAM>(w.data()));
            w.resize(std::clamp<LRESULT>(got, 0, n));
            return static_cast<LRESULT>(Narrow(w).size());
        }
        case CB_GETLBTEXT:
        case LB_GETTEXT: {
            const bool combo = msg == CB_GETLBTEXT;
            // For data items the receiver writes the value straight to the caller's pointer, so
            // nothing is converted.
            if (ItemsAreData(hwnd, combo)) return call(ctx, hwnd, msg, wParam, lParam);
            std::u16string w;
            if (!itemText(combo ? CB_GETLBTEXTLEN : LB_GETTEXTLEN, msg, w)) return combo ? CB_ERR : LB_ERR;
            std::string a = Narrow(w);
            // The message has no room for a buffer size. The caller must have sized the buffer
            // from the length message, whose answer below is in bytes and leaves out the
            // terminator.
            if (lParam) {
                std::memcpy(reinterpret_cast<LPSTR>(lParam), a.data(), a.size());
                reinterpret_cast<LPSTR>(lParam)[a.size()] = 0;
            }
            return static_cast<LRESULT>(a.size());
        }
        case CB_GETLBTEXTLEN:
        case LB_GETTEXTLEN: {
            const bool combo = msg == CB_GETLBTEXTLEN;
            if (ItemsAreData(hwnd, combo)) return call(ctx, hwnd, msg, wParam, lParam);
            std::u16string w;
            // The message pair is the same as for the text itself, with the length message now
            // being the one received.
            if (!itemText(msg, combo ? CB_GETLBTEXT : LB_GETTEXT, w)) return combo ? CB_ERR : LB_ERR;
            return static_cast<LRESULT>(Narrow(w).size());
        }
        case EM_GETLINE: {
            auto* buffer = reinterpret_cast<LPSTR>(lParam);
            if (!buffer) return 0;
            // The caller puts the buffer's size into its first two bytes, which are read before
            // the text overwrites them.
            WORD room = 0;
            std::memcpy(&room, buffer, sizeof room);
            // At least one unit, so that there is a place for the size word even when the caller's
            // room is 0.
            std::u16string w(std::max<size_t>(room, 1), u'\0');
            const WORD wroom = room;
            std::memcpy(w.data(), &wroom, sizeof wroom);
            LRESULT n = call(ctx, hwnd, EM_GETLINE, wParam, reinterpret_cast<LPARAM>(w.data()));
            w.resize(std::clamp<LRESULT>(n, 0, room));
            std::string a = Narrow(w);
            // The same number now limits bytes, and a double-byte character that would be split is
            // left out. No terminator is written, so the caller must rely on the returned count.
            size_t fit = FitBytes(a, room);
            std::memcpy(buffer, a.data(), fit);
            return static_cast<LRESULT>(fit);
        }
        case WM_CHAR: {
            const BYTE b = static_cast<BYTE>(wParam);
            // A double-byte character comes as two messages and goes on as one. In code page 932,
            // 0x82 is held and answered with 0, then 0xA0 completes it and the receiver gets
            // 0x3042.
            if (t_leadByte) {
                const char pair[2] = {static_cast<char>(t_leadByte), static_cast<char>(b)};
                // Cleared before the receiver runs, so characters that it sends itself start
                // afresh.
                t_leadByte = 0;
                std::u16string w = Wide(pair, 2);
                // A pair that converts to nothing is dropped, whereas a single byte that doesn't
                // convert is passed on as it came.
                return w.empty() ? 0 : call(ctx, hwnd, msg, w[0], lParam);
            }
            if (IsDBCSLeadByte(b)) {
                t_leadByte = b;
                return 0;
            }
            const char one = static_cast<char>(b);
            std::u16string w = Wide(&one, 1);
            return call(ctx, hwnd, msg, w.empty() ? wParam : w[0], lParam);
        }
        default: return call(ctx, hwnd, msg, wParam, lParam);
    }
}

// Here ctx is the window procedure itself, cast to a plain pointer by CallWindowProcA.
LRESULT CallWideProc(void* ctx, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    return reinterpret_cast<WNDPROC>(ctx)(hwnd, msg, wParam, lParam);
}
LRESULT CallDefWide(void*, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}
LRESULT CallSendWide(void*, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    return SendMessageW(hwnd, msg, wParam, lParam);
}

}  // namespace

namespace plat::user_impl {

bool IsAnsiProc(WNDPROC proc) {
    // The flag is set after the first procedure is inserted, and this acquire pairs with that
    // release, so a thread that sees it set goes on to find the entry under the lock.
    if (!g_anyAnsi.load(std::memory_order_acquire)) return false;
    std::lock_guard lock(g_mu);
    return proc && AnsiProcs().count(proc) != 0;
}

// Hands a UTF-16 message to an 8-bit procedure.
LRESULT CallAnsiProc(WNDPROC proc, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case WM_NCCREATE:
        case WM_CREATE: {
            auto* w = reinterpret_cast<CREATESTRUCTW*>(lParam);
            // A create message without a structure is passed on unchanged.
            if (!w) break;
            NarrowName name(w->lpszName), cls(w->lpszClass);
            CREATESTRUCTA a{w->lpCreateParams, w->hInstance, w->hMenu, w->hwndParent, w->cy, w->cx, w->y, w->x,
                            w->style, name.ptr, cls.ptr, w->dwExStyle};
            return proc(hwnd, msg, wParam, reinterpret_cast<LPARAM>(&a));
        }
        case WM_SETTEXT: {
            auto s = reinterpret_cast<LPCWSTR>(lParam);
            // The string lives until the procedure returns, and a null text stays null.
            std::string a = Narrow(s, WideLength(s));
            return proc(hwnd, msg, wParam, s ? reinterpret_cast<LPARAM>(a.c_str()) : 0);
        }
        case WM_GETTEXT: {
            if (wParam == 0 || !lParam) return 0;
            std::string a(wParam * 2 + 1, '\0');  // room for double-byte characters
            // The procedure is told the size of the enlarged buffer in bytes: a caller with 10
            // units offers it 21. Whatever comes back is converted and cut to the caller's own
            // size.
            LRESULT n = proc(hwnd, msg, a.size(), reinterpret_cast<LPARAM>(a.data()));
            a.resize(std::clamp<LRESULT>(n, 0, static_cast<LRESULT>(a.size()) - 1));
            return CopyOutWide(Wide(a.data(), a.size()), reinterpret_cast<LPWSTR>(lParam), wParam);
        }
        case WM_CHAR: {
            const char16_t c = static_cast<char16_t>(wParam);
            std::string a = Narrow(&c, 1);
            if (a.size() == 2) {
                // A character of two bytes is delivered as two messages, lead byte first, which is
                // the form that ToWide puts together again. The answer to the second counts.
                proc(hwnd, msg, static_cast<BYTE>(a[0]), lParam);
                return proc(hwnd, msg, static_cast<BYTE>(a[1]), lParam);
            }
            return proc(hwnd, msg, a.empty() ? wParam : static_cast<BYTE>(a[0]), lParam);
        }
        default: break;
    }
    return proc(hwnd, msg, wParam, lParam);
}

}  // namespace plat::user_impl

// ---- Classes and windows ----

ATOM WINAPI RegisterClassA(const WNDCLASSA* wc) {
    if (!wc) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // Both names must stay alive until RegisterClassW returns, since the structure points into
    // them.
    WideName menu(wc->lpszMenuName), name(wc->lpszClassName);
    WNDCLASSW w{wc->style,   wc->lpfnWndProc, wc->cbClsExtra,    wc->cbWndExtra, wc->hInstance,
                wc->hIcon,   wc->hCursor,     wc->hbrBackground, menu.ptr,       name.ptr};
    ATOM atom = RegisterClassW(&w);
    // Remembered only when the registration succeeded, and by the procedure's address, not by
    // class.
    if (atom && wc->lpfnWndProc) {
        std::lock_guard lock(g_mu);
        AnsiProcs().insert(wc->lpfnWndProc);
        g_anyAnsi.store(true, std::memory_order_release);
    }
    return atom;
}

HWND WINAPI CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y, int cx,
                            int cy, HWND parent, HMENU menu, HINSTANCE inst, LPVOID param) {
    // A class given as an atom passes through as its number.
    WideName cls(className), name(windowName);
    return CreateWindowExW(exStyle, cls.ptr, name.ptr, style, x, y, cx, cy, parent, menu, inst, param);
}

LRESULT WINAPI DefWindowProcA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    return ToWide(hwnd, msg, wParam, lParam, CallDefWide, nullptr);
}

LRESULT WINAPI CallWindowProcA(WNDPROC proc, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (!proc) return 0;
    // An 8-bit procedure already expects the message in this form; converting it would garble its
    // text.
    if (IsAnsiProc(proc)) return proc(hwnd, msg, wParam, lParam);
    return ToWide(hwnd, msg, wParam, lParam, CallWideProc, reinterpret_cast<void*>(proc));
}

HWND WINAPI FindWindowA(LPCSTR className, LPCSTR windowName) {
    WideName cls(className), name(windowName);
    return FindWindowW(cls.ptr, name.ptr);
}

// ---- Messages ----

BOOL WINAPI GetMessageA(LPMSG msg, HWND hwnd, UINT first, UINT last) { return GetMessageW(msg, hwnd, first, last); }

BOOL WINAPI PeekMessageA(LPMSG msg, HWND hwnd, UINT first, UINT last, UINT remove) {
    return PeekMessageW(msg, hwnd, first, last, remove);
}

// Posted messages are kept as they came; an 8-bit procedure gets its
// characters converted when the message reaches it.
LRESULT WINAPI DispatchMessageA(const MSG* msg) { return DispatchMessageW(msg); }

// Nothing is converted, because the message is delivered after this call has returned and a
// converted string would be gone by then.
BOOL WINAPI PostMessageA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    return PostMessageW(hwnd, msg, wParam, lParam);
}

LRESULT WINAPI SendMessageA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    return ToWide(hwnd, msg, wParam, lParam, CallSendWide, nullptr);
}

LRESULT WINAPI SendDlgItemMessageA(HWND dlg, int id, UINT msg, WPARAM wParam, LPARAM lParam) {
    HWND item = GetDlgItem(dlg, id);
    // Without such an item the answer is 0, and nothing is sent.
    return item ? SendMessageA(item, msg, wParam, lParam) : 0;
}

// ---- Resources ----

HACCEL WINAPI LoadAcceleratorsA(HINSTANCE inst, LPCSTR name) {
    WideName n(name);
    return LoadAcceleratorsW(inst, n.ptr);
}

int WINAPI TranslateAcceleratorA(HWND hwnd, HACCEL table, LPMSG msg) { return TranslateAcceleratorW(hwnd, table, msg); }

HMENU WINAPI LoadMenuA(HINSTANCE inst, LPCSTR name) {
    WideName n(name);
    return LoadMenuW(inst, n.ptr);
}

HICON WINAPI LoadIconA(HINSTANCE inst, LPCSTR name) {
    WideName n(name);
    return LoadIconW(inst, n.ptr);
}

HCURSOR WINAPI LoadCursorA(HINSTANCE inst, LPCSTR name) {
    const auto id = reinterpret_cast<ULONG_PTR>(name);
    // Only the numbered system cursors are served, and the handle is made from the number: 32512
    // is 0x7F00 and gives 0x00037F00. Names and cursors from a module end in the error below.
    if (!inst && IS_INTRESOURCE(name) && id >= 32512 && id <= 32651) return reinterpret_cast<HCURSOR>(0x00030000 + id);
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
}

// ---- Window and dialog item texts ----

int WINAPI GetWindowTextA(HWND hwnd, LPSTR buffer, int max) {
    if (buffer && max > 0) buffer[0] = 0;
    if (!buffer || max <= 0) return 0;
    // The whole text is fetched first and cut afterwards, since max counts bytes and the cut must
    // not split a character.
    int n = GetWindowTextLengthW(hwnd);
    std::u16string w(static_cast<size_t>(std::max(n, 0)) + 1, u'\0');
    n = GetWindowTextW(hwnd, w.data(), static_cast<int>(w.size()));
    w.resize(std::max(n, 0));
    return static_cast<int>(CopyOut(Narrow(w), buffer, static_cast<size_t>(max)));
}

int WINAPI GetWindowTextLengthA(HWND hwnd) {
    int n = GetWindowTextLengthW(hwnd);
    if (n <= 0) return n;
    // Converted only to be measured, as for WM_GETTEXTLENGTH, because callers size byte buffers by
    // the result.
    std::u16string w(static_cast<size_t>(n) + 1, u'\0');
    n = GetWindowTextW(hwnd, w.data(), static_cast<int>(w.size()));
    w.resize(std::max(n, 0));
    return static_cast<int>(Narrow(w).size());
}

BOOL WINAPI SetWindowTextA(HWND hwnd, LPCSTR text) {
    std::u16string w = Wide(text);
    return SetWindowTextW(hwnd, text ? w.c_str() : nullptr);
}

BOOL WINAPI SetDlgItemTextA(HWND dlg, int id, LPCSTR text) {
    HWND item = GetDlgItem(dlg, id);
    return item ? SetWindowTextA(item, text) : FALSE;
}

UINT WINAPI GetDlgItemTextA(HWND dlg, int id, LPSTR buffer, int max) {
    // Cleared here as well, because a missing item returns before GetWindowTextA could do it.
    if (buffer && max > 0) buffer[0] = 0;
    HWND item = GetDlgItem(dlg, id);
    return item ? static_cast<UINT>(GetWindowTextA(item, buffer, max)) : 0;
}

// ---- Dialogs ----

INT_PTR WINAPI DialogBoxParamA(HINSTANCE inst, LPCSTR name, HWND parent, DLGPROC proc, LPARAM param) {
    WideName n(name);
    return DialogBoxParamW(inst, n.ptr, parent, proc, param);
}

// ---- File dialogs ----

namespace {

// "text\0patterns\0...\0\0" in UTF-16.
std::u16string WideList(LPCSTR list) {
    std::u16string out;
    if (!list) return out;
    size_t at = 0;
    // An empty string ends the list, and each step skips one string with its terminator.
    // "Text\0*.txt\0\0" is read at 0 and 5 and ends at 11.
    while (at < kMaxText && list[at]) {
        size_t n = strnlen(list + at, kMaxText);
        out += Wide(list + at, n);
        out += u'\0';
        at += n + 1;
    }
    // The extra terminator marks the end of the list for the wide function.
    out += u'\0';
    return out;
}

BOOL FileDialogA(LPOPENFILENAMEA a, bool save) {
    if (!a || a->lStructSize != sizeof(OPENFILENAMEA) || !a->lpstrFile || a->nMaxFile == 0) {
        OPENFILENAMEW bad{};  // the wide call records the same structure error
        // With a wrong structure the size is 0; with a good structure but no usable file buffer
        // the size is right and the buffer is left null, so the two cases stay distinct for the
        // wide call.
        bad.lStructSize = a && a->lStructSize == sizeof(OPENFILENAMEA) ? sizeof(OPENFILENAMEW) : 0;
        return save ? GetSaveFileNameW(&bad) : GetOpenFileNameW(&bad);
    }
    std::u16string filter = WideList(a->lpstrFilter), title = Wide(a->lpstrTitle), dir = Wide(a->lpstrInitialDir),
                   ext = Wide(a->lpstrDefExt);
    // The name proposed by the caller is read no further than its buffer reaches, even without a
    // terminator.
    std::u16string file = Wide(a->lpstrFile, strnlen(a->lpstrFile, a->nMaxFile));
    // The wide buffer is made large whatever the caller's size, so that a path too long for the
    // caller is still known in full and its needed size can be reported.
    file.resize(std::max<size_t>(file.size() + 1, 32768), u'\0');
    std::u16string fileTitle(a->lpstrFileTitle ? 32768 : 0, u'\0');
    OPENFILENAMEW w{};
    w.lStructSize = sizeof w;
    w.hwndOwner = a->hwndOwner;
    w.hInstance = a->hInstance;
    w.lpstrFilter = a->lpstrFilter ? filter.c_str() : nullptr;
    w.nFilterIndex = a->nFilterIndex;
    w.lpstrFile = file.data();
    w.nMaxFile = static_cast<DWORD>(file.size());
    w.lpstrFileTitle = a->lpstrFileTitle ? fileTitle.data() : nullptr;
    w.nMaxFileTitle = static_cast<DWORD>(fileTitle.size());
    w.lpstrInitialDir = a->lpstrInitialDir ? dir.c_str() : nullptr;
    w.lpstrTitle = a->lpstrTitle ? title.c_str() : nullptr;
    w.Flags = a->Flags;
    w.lpstrDefExt = a->lpstrDefExt ? ext.c_str() : nullptr;
    w.lCustData = a->lCustData;
    w.lpfnHook = a->lpfnHook;
    // When no file was chosen, the caller's structure and buffers stay as they were.
    if (!(save ? GetSaveFileNameW(&w) : GetOpenFileNameW(&w))) return FALSE;
    std::string path = Narrow(w.lpstrFile, WideLength(w.lpstrFile));
    // The size is compared in bytes after conversion, with one more for the terminator.
    if (path.size() + 1 > a->nMaxFile) {
        // Too small: the first two bytes hold the size needed.
        SetDialogError(FNERR_BUFFERTOOSMALL);
        if (a->nMaxFile >= 2) {
            // The size must fit two bytes, so anything larger is reported as 0xFFFF.
            const WORD need = static_cast<WORD>(std::min<size_t>(path.size() + 1, 0xFFFF));
            std::memcpy(a->lpstrFile, &need, sizeof need);
        }
        return FALSE;
    }
    std::memcpy(a->lpstrFile, path.c_str(), path.size() + 1);
    // Offsets in bytes: a double-byte character's trail byte may look like a
    // backslash, so the path is walked character by character.
    size_t name = 0, dot = 0;
    for (size_t i = 0; i < path.size();) {
        // A separator also resets the dot, so a dot in a directory name isn't taken for the start
        // of the extension. "C:\a\b.txt" gives name 5 and dot 7; without a dot the extension
        // offset is 0.
        if (path[i] == '\\' || path[i] == '/') name = i + 1, dot = 0;
        if (path[i] == '.') dot = i + 1;
        i += IsDBCSLeadByte(static_cast<BYTE>(path[i])) && i + 1 < path.size() ? 2 : 1;
    }
    a->nFileOffset = static_cast<WORD>(name);
    a->nFileExtension = static_cast<WORD>(dot);
    a->nFilterIndex = w.nFilterIndex;
    a->Flags = w.Flags;
    // The title is taken from the converted path and cut to its buffer at a whole character; a
    // short buffer is no error here.
    if (a->lpstrFileTitle && a->nMaxFileTitle) CopyOut(path.substr(name), a->lpstrFileTitle, a->nMaxFileTitle);
    return TRUE;
}

}  // namespace

BOOL WINAPI GetOpenFileNameA(LPOPENFILENAMEA ofn) { return FileDialogA(ofn, false); }
BOOL WINAPI GetSaveFileNameA(LPOPENFILENAMEA ofn) { return FileDialogA(ofn, true); }

// ---- Text ----

BOOL WINAPI TextOutA(HDC dc, int x, int y, LPCSTR text, int count) {
    std::u16string w = Wide(text, count > 0 ? static_cast<size_t>(count) : 0);
    // The wide call needs the count of units after conversion, not the caller's count of bytes. A
    // count of 0 or less draws an empty string.
    return TextOutW(dc, x, y, w.c_str(), static_cast<int>(w.size()));
}

BOOL WINAPI GetTextExtentPoint32A(HDC dc, LPCSTR text, int count, LPSIZE size) {
    // Counted as in TextOutA, so the measured text is the text that is drawn.
    std::u16string w = Wide(text, count > 0 ? static_cast<size_t>(count) : 0);
    return GetTextExtentPoint32W(dc, w.c_str(), static_cast<int>(w.size()), size);
}

int WINAPI DrawTextA(HDC dc, LPCSTR text, int count, LPRECT rect, UINT format) {
    // A negative count means that the text ends at its terminator; otherwise exactly count bytes
    // are converted.
    std::u16string w = count < 0 ? Wide(text) : Wide(text, static_cast<size_t>(count));
    return DrawTextW(dc, w.c_str(), static_cast<int>(w.size()), rect, format);
}

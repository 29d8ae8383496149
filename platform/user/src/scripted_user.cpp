// The scripted user: queued steps run by idle modal loops, input given as
// the system gives it, read-back helpers, and message boxes answered from
// a queue.
#include "plat/scripted_user.h"

#include <algorithm>
#include <deque>
#include <cwctype>
#include <mutex>

#include "plat/broker.h"
#include "comctl_internal.h"
#include "user_internal.h"
#include "win/error.h"
#include "win/sync.h"

using namespace plat::user_impl;
namespace script = plat::user::script;

namespace {

// Each access to these fields holds `mu`, which is not recursive: code that runs under it must not
// call back into a function here that locks again. That is why steps and the answerer are taken
// out under the lock but run after it is released.
struct ScriptState {
    std::mutex mu;
    std::deque<std::function<void(HWND)>> steps;
    script::WhenDry whenDry = script::WhenDry::GiveUp;
    std::vector<std::u16string> gaveUp;
    std::deque<int> answers;
    std::function<int(const script::MessageBoxRecord&)> answerer;
    std::vector<script::MessageBoxRecord> boxes;
    std::vector<UINT> beeps;
    std::u16string clipboard;
    std::deque<UINT> menuAnswers;
    std::vector<std::vector<std::pair<UINT, std::u16string>>> menus;
    std::string pictureFolder, picturePrefix;
    int pictureCount = 0;
};

// The state is made on first use and never deleted, so it stays valid for code that runs during
// static destruction at exit.
ScriptState& St() {
    static ScriptState* s = new ScriptState;
    return *s;
}

// Folds ASCII letters to upper case because window class names compare without regard to case:
// "ListBox" and "LISTBOX" both give "LISTBOX". Compare the result with upper-case literals only. A
// failed lookup gives an empty string, which matches none of them.
std::u16string ClassOf(HWND h) {
    WCHAR buf[64];
    int n = GetClassNameW(h, buf, 64);
    std::u16string s(buf, n > 0 ? n : 0);
    for (auto& c : s)
        if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
    return s;
}

bool IsCombo(HWND h) { return ClassOf(h) == u"COMBOBOX"; }
bool IsList(HWND h) { return ClassOf(h) == u"LISTBOX"; }

// A window can take input only if it is visible and it and each ancestor up to its top-level
// window are enabled. The walk stops at the first window without WS_CHILD, because GetParent would
// then return the owner, and the owner of a modal dialog is normally disabled while the dialog
// runs.
bool Usable(HWND h) {
    if (!IsWindowVisible(h)) return false;
    for (HWND w = h; w; w = (GetWindowLongPtrW(w, GWL_STYLE) & WS_CHILD) ? GetParent(w) : nullptr)
        if (!IsWindowEnabled(w)) return false;
    return true;
}

}  // namespace

namespace plat::user_impl {
bool UserCanReach(HWND window) { return Usable(window); }
}  // namespace plat::user_impl

namespace {

// The key and shift state that types a character on a US keyboard.
struct KeyFor {
    UINT vk;
    bool shift;
};

KeyFor KeyOf(char16_t c) {
    if (c >= u'a' && c <= u'z') return {static_cast<UINT>(c - u'a' + 'A'), false};
    if (c >= u'A' && c <= u'Z') return {static_cast<UINT>(c), true};
    if (c >= u'0' && c <= u'9') return {static_cast<UINT>(c), false};
    // The position in the string is the digit that shares the key: `%` is at index 5, so it
    // becomes '5' with shift, and `)` at index 0 becomes '0' with shift.
    std::u16string_view shifted = u")!@#$%^&*(";
    if (auto i = shifted.find(c); i != std::u16string_view::npos) return {static_cast<UINT>('0' + i), true};
    switch (c) {
        case u' ': return {VK_SPACE, false};
        case u'.': return {VK_OEM_PERIOD, false};
        case u'>': return {VK_OEM_PERIOD, true};
        case u',': return {VK_OEM_COMMA, false};
        case u'<': return {VK_OEM_COMMA, true};
        case u'-': return {VK_OEM_MINUS, false};
        case u'_': return {VK_OEM_MINUS, true};
        case u'=': return {VK_OEM_PLUS, false};
        case u'+': return {VK_OEM_PLUS, true};
        case u'\r':
        case u'\n': return {VK_RETURN, false};
        case u'\t': return {VK_TAB, false};
        case 8: return {VK_BACK, false};
        // Characters with no key in this table travel as VK_PACKET, and the character itself must
        // then be passed to PostKey as `packet`.
        default: return {VK_PACKET, false};
    }
}

HWND KeyTarget() {
    HWND h = GetFocus();
    return h ? h : GetActiveWindow();
}

// Builds lParam as the system lays it out: repeat count 1 in the low word, bit 29 for Alt held,
// bits 30 and 31 for a release. Alt+F4 gives 0x20000001 going down and 0xE0000001 coming up. A
// packet character fills the whole high word instead, so none of those flags can be set with it.
void PostKey(HWND target, UINT vk, bool down, bool alt, WCHAR packet = 0) {
    LPARAM l = 1;
    if (packet)
        l |= static_cast<LPARAM>(packet) << 16;
    else {
        if (alt) l |= 1 << 29;
        if (!down) l |= static_cast<LPARAM>(0xC0000000u);
    }
    // Alt itself is sent as a system key whatever `alt` says, and another key only while Alt is
    // held. This is what lets menu shortcuts arrive as WM_SYSKEYDOWN rather than WM_KEYDOWN.
    UINT msg = alt && vk != VK_MENU ? (down ? WM_SYSKEYDOWN : WM_SYSKEYUP)
                                   : (vk == VK_MENU ? (down ? WM_SYSKEYDOWN : WM_SYSKEYUP)
                                                    : (down ? WM_KEYDOWN : WM_KEYUP));
    PostMessageW(target, msg, vk, l);
}

// Modifiers go down before the key and come up after it in reverse order, so a receiver reading
// the queue sees them held around the key. Control+A posts Control down, A down, A up, Control up.
// Everything is posted, so nothing happens until a message loop runs.
void PostPress(HWND target, UINT vk, unsigned mods, WCHAR packet = 0) {
    bool alt = mods & script::kAlt;
    if (mods & script::kShift) PostKey(target, VK_SHIFT, true, alt);
    if (mods & script::kControl) PostKey(target, VK_CONTROL, true, alt);
    if (alt) PostKey(target, VK_MENU, true, true);
    PostKey(target, vk, true, alt, packet);
    PostKey(target, vk, false, alt, packet);
    if (alt) PostKey(target, VK_MENU, false, true);
    if (mods & script::kControl) PostKey(target, VK_CONTROL, false, false);
    if (mods & script::kShift) PostKey(target, VK_SHIFT, false, false);
}

// The order matters: MessageBoxW uses the default-button number as an index into this list. The
// list is never empty, since MB_OK and unknown types fall to the single OK button, and MessageBoxW
// relies on that when it computes size minus one.
std::vector<int> ButtonsOf(UINT type) {
    switch (type & MB_TYPEMASK) {
        case MB_OKCANCEL: return {IDOK, IDCANCEL};
        case MB_ABORTRETRYIGNORE: return {IDABORT, IDRETRY, IDIGNORE};
        case MB_YESNOCANCEL: return {IDYES, IDNO, IDCANCEL};
        case MB_YESNO: return {IDYES, IDNO};
        case MB_RETRYCANCEL: return {IDRETRY, IDCANCEL};
        case MB_CANCELTRYCONTINUE: return {IDCANCEL, IDTRYAGAIN, IDCONTINUE};
        default: return {IDOK};
    }
}

}  // namespace

namespace plat::user_impl {

void RecordBeep(UINT type) {
    std::lock_guard lock(St().mu);
    St().beeps.push_back(type);
}

// Runs at most one queued step per call. With no steps left it either asks the loop to wait or
// records the window's caption, cut to 255 characters, and gives up.
IdleOutcome OnModalIdle(HWND top) {
    std::function<void(HWND)> step;
    {
        std::lock_guard lock(St().mu);
        if (St().steps.empty()) {
            if (St().whenDry == script::WhenDry::Wait) return IdleOutcome::Wait;
            WCHAR caption[256];
            GetWindowTextW(top, caption, 256);
            St().gaveUp.emplace_back(caption);
            return IdleOutcome::GiveUp;
        }
        step = std::move(St().steps.front());
        St().steps.pop_front();
    }
    // The step is already off the queue and the lock is released, so it may queue more steps with
    // Then or open another modal loop that comes back here for the next one.
    step(top);
    return IdleOutcome::Acted;
}

// The menu is recorded before the queue is looked at, so a menu nobody planned for still shows up
// in PopupMenus. With no queued answer the result is 0, the same as a menu dismissed without a
// choice.
UINT AnswerPopupMenu(HMENU menu, POINT) {
    auto items = MenuItems(menu);
    std::lock_guard lock(St().mu);
    St().menus.push_back(std::move(items));
    if (St().menuAnswers.empty()) return 0;
    UINT id = St().menuAnswers.front();
    St().menuAnswers.pop_front();
    return id;
}

std::u16string ClipboardText() {
    std::lock_guard lock(St().mu);
    return St().clipboard;
}

void SetClipboard(std::u16string text) {
    std::lock_guard lock(St().mu);
    St().clipboard = std::move(text);
}

}  // namespace plat::user_impl

// ---- Message boxes ----

int WINAPI MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type) {
    script::MessageBoxRecord rec;
    rec.owner = owner;
    rec.text = text ? text : u"";
    rec.caption = caption ? caption : u"Error";
    rec.type = type;
    rec.answer = 0;
    // The box is drawn before anyone answers it, as a user would see it.
    rec.window = MakeMessageBoxWindow(owner, rec.text, rec.caption, type);
    std::string folder, file;
    {
        // The number is taken under the lock so that two boxes never share a file name. With
        // prefix "run" the first is "run-1.png". It is used up even if the window or the picture
        // then fails, so gaps are possible.
        std::lock_guard lock(St().mu);
        if (!St().pictureFolder.empty()) {
            folder = St().pictureFolder;
            file = St().picturePrefix + "-" + std::to_string(++St().pictureCount) + ".png";
        }
    }
    // The record keeps the bare file name, without the folder, and only when the picture was
    // saved.
    if (rec.window && !folder.empty() && plat::user::SavePicture(rec.window, folder + "/" + file)) rec.picture = file;
    auto buttons = ButtonsOf(type);
    // MB_DEFBUTTON2 is 0x100, so the shift gives index 1: IDNO for MB_YESNO. A number past the
    // last button is held to the last one, so MB_DEFBUTTON4 on a two-button box also gives index
    // 1.
    size_t def = std::min<size_t>((type & MB_DEFMASK) >> 8, buttons.size() - 1);
    int answer = buttons[def];
    std::function<int(const script::MessageBoxRecord&)> answerer;
    {
        std::lock_guard lock(St().mu);
        answerer = St().answerer;
        // The answerer wins over the queue, and while one is set the queued answers stay unused. A
        // queued answer is consumed even if the box lacks that button; IDCANCEL on an MB_YESNO box
        // then becomes the default button.
        if (!answerer && !St().answers.empty()) {
            answer = St().answers.front();
            St().answers.pop_front();
        }
    }
    // Called without the lock, so the answerer may use the script functions. The box window still
    // exists here if it could be made, and `rec.answer` is still 0.
    if (answerer) answer = answerer(rec);
    // A user can only press a button the box has.
    if (std::find(buttons.begin(), buttons.end(), answer) == buttons.end()) answer = buttons[def];
    rec.answer = answer;
    if (rec.window) DestroyWindow(rec.window);
    // The window is gone by now, so the stored record must not keep its handle. Records are added
    // as boxes finish: one opened from inside an answerer comes before the box it was answering.
    rec.window = nullptr;
    std::lock_guard lock(St().mu);
    St().boxes.push_back(rec);
    return answer;
}

int WINAPI MessageBoxExW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type, WORD) {
    return MessageBoxW(owner, text, caption, type);
}

namespace plat::user::script {

void Then(std::function<void(HWND)> step) {
    std::lock_guard lock(St().mu);
    St().steps.push_back(std::move(step));
}

// A step that is running has already left the queue and is not counted.
size_t PendingSteps() {
    std::lock_guard lock(St().mu);
    return St().steps.size();
}

void SetWhenDry(WhenDry what) {
    std::lock_guard lock(St().mu);
    St().whenDry = what;
}

std::vector<std::u16string> GaveUpOn() {
    std::lock_guard lock(St().mu);
    return St().gaveUp;
}

// Puts the state back to its defaults. The picture prefix and count can stay, since an empty
// folder turns pictures off and SaveMessageBoxPictures sets both again. The last two calls also
// run with the lock held, so they must not lead back to a function that takes it.
void Reset() {
    std::lock_guard lock(St().mu);
    St().steps.clear();
    St().whenDry = WhenDry::GiveUp;
    St().gaveUp.clear();
    St().answers.clear();
    St().answerer = nullptr;
    St().boxes.clear();
    St().beeps.clear();
    St().clipboard.clear();
    St().menuAnswers.clear();
    St().menus.clear();
    St().pictureFolder.clear();
    ResetCommonDialogs();
    SetCursorPos(GetSystemMetrics(SM_CXSCREEN) / 2, GetSystemMetrics(SM_CYSCREEN) / 2);
}

void AnswerPopupMenu(UINT command) {
    std::lock_guard lock(St().mu);
    St().menuAnswers.push_back(command);
}

std::vector<std::vector<std::pair<UINT, std::u16string>>> PopupMenus() {
    std::lock_guard lock(St().mu);
    return St().menus;
}

// Tries the menu bar first, then the system menu if the window has one. False means the window
// cannot take input or neither menu offers the command as choosable.
bool ChooseMenuItem(HWND top, UINT command) {
    if (!IsWindow(top) || !Usable(top)) return false;
    UINT flags = 0;
    if (HMENU bar = GetMenu(top); bar && MenuChoosable(bar, command, &flags)) {
        SendMessageW(top, WM_INITMENU, reinterpret_cast<WPARAM>(bar), 0);
        SendMessageW(top, WM_MENUSELECT, MAKEWPARAM(command, flags), reinterpret_cast<LPARAM>(bar));
        // Flags of 0xFFFF with a null menu are the standard sign that the menu has closed, so a
        // window showing help for the selected item can clear it.
        SendMessageW(top, WM_MENUSELECT, MAKEWPARAM(0, 0xFFFF), 0);
        // Posted, not sent: the command is handled only when a message loop next runs, after this
        // function has returned. The system command below is sent and so is handled before the
        // return.
        PostMessageW(top, WM_COMMAND, MAKEWPARAM(command, 0), 0);
        return true;
    }
    if ((GetWindowLongPtrW(top, GWL_STYLE) & WS_SYSMENU) && MenuChoosable(GetSystemMenu(top, FALSE), command, &flags)) {
        SendMessageW(top, WM_SYSCOMMAND, command, 0);
        return true;
    }
    return false;
}

namespace {

// The pointer goes where the user clicks (client coordinates of `window`).
void PointAt(HWND window, POINT client) {
    ClientToScreen(window, &client);
    SetCursorPos(client.x, client.y);
}

POINT Middle(HWND window) {
    RECT r{};
    GetClientRect(window, &r);
    // A client rectangle starts at 0,0, so half of right and bottom is its centre. If the call
    // fails, the zeroed rectangle gives the point 0,0.
    return POINT{r.right / 2, r.bottom / 2};
}

// The user points at `pt` of a usable window and presses a button there:
// `down` with `keys`, then `up` unless the press closed the window.
void Press(HWND window, POINT pt, UINT down, WPARAM keys, UINT up) {
    PointAt(window, pt);
    LPARAM at = MAKELPARAM(pt.x, pt.y);
    SendMessageW(window, down, keys, at);
    // The button handler runs inside the first SendMessageW and may destroy the window, so the
    // handle is checked again before the release. `pt` is still in client coordinates, because
    // PointAt converts its own copy.
    if (IsWindow(window)) SendMessageW(window, up, 0, at);
}

}  // namespace

// Finds the innermost child under the point and clicks that. Hidden children are skipped but
// disabled ones are not, so a click on a disabled control returns false instead of falling through
// to its parent.
bool ClickAt(HWND window, POINT pt) {
    if (!IsWindow(window) || !Usable(window)) return false;
    HWND target = window;
    for (;;) {
        HWND child = ChildWindowFromPointEx(target, pt, CWP_SKIPINVISIBLE);
        if (!child || child == target) break;
        // A child that calls itself transparent leaves the click to the window that holds it;
        // siblings under the child are not tried.
        if (SendMessageW(child, WM_NCHITTEST, 0, 0) == HTTRANSPARENT) break;
        // The point must follow the target: 50,40 in the parent becomes 20,10 in a child whose
        // client area starts at 30,30.
        MapWindowPoints(target, child, &pt, 1);
        target = child;
    }
    if (!Usable(target)) return false;
    Press(target, pt, WM_LBUTTONDOWN, MK_LBUTTON, WM_LBUTTONUP);
    return true;
}

bool Click(HWND window) {
    if (!IsWindow(window) || !Usable(window)) return false;
    Press(window, Middle(window), WM_LBUTTONDOWN, MK_LBUTTON, WM_LBUTTONUP);
    return true;
}

// Gives the sequence Windows uses: down, up, double-click, up. The first click may close the
// window, so the handle is checked before each later message, and the result is still true in that
// case.
bool DoubleClick(HWND window) {
    if (!Click(window)) return false;
    RECT r{};
    GetClientRect(window, &r);
    LPARAM at = MAKELPARAM(r.right / 2, r.bottom / 2);
    if (IsWindow(window)) SendMessageW(window, WM_LBUTTONDBLCLK, MK_LBUTTON, at);
    if (IsWindow(window)) SendMessageW(window, WM_LBUTTONUP, 0, at);
    return true;
}

bool RightClick(HWND window) {
    if (!IsWindow(window) || !Usable(window)) return false;
    Press(window, Middle(window), WM_RBUTTONDOWN, MK_RBUTTON, WM_RBUTTONUP);
    return true;
}

// Needs only a live window, not a visible or enabled one. True means the request was delivered;
// the window may still refuse to close.
bool Close(HWND top) {
    if (!IsWindow(top)) return false;
    SendMessageW(top, WM_SYSCOMMAND, SC_CLOSE, 0);
    return true;
}

void PressKey(UINT vk, unsigned modifiers) {
    HWND target = KeyTarget();
    if (target) PostPress(target, vk, modifiers);
}

// The target is picked once, so all the text goes to the window that had the focus at the start,
// even if handling the keys later moves it. "Ab" posts A with Shift around it, then B without.
void Type(std::u16string_view text) {
    HWND target = KeyTarget();
    if (!target) return;
    for (char16_t c : text) {
        KeyFor k = KeyOf(c);
        PostPress(target, k.vk, k.shift ? kShift : kNone, k.vk == VK_PACKET ? c : 0);
    }
}

void Pump() {
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
        if (m.message == WM_QUIT) {
            // Removing WM_QUIT would hide it from the loop that called this, so it is posted again
            // with the same exit code before leaving.
            PostQuitMessage(static_cast<int>(m.wParam));
            return;
        }
        HWND top = m.hwnd ? GetAncestor(m.hwnd, GA_ROOT) : nullptr;
        // Dialog messages are offered to IsDialogMessageW first, as a dialog's own loop does, so
        // Tab, Enter and Escape work as navigation. A message it handles must not be dispatched a
        // second time.
        if (top && DialogOf(top) && IsDialogMessageW(top, &m)) continue;
        TranslateMessage(&m);
        DispatchMessageW(&m);
    }
}

bool Choose(HWND control, int index, bool doubleClick) {
    if (!IsWindow(control) || !Usable(control)) return false;
    bool combo = IsCombo(control);
    if (!combo && !IsList(control)) return false;
    LRESULT n = SendMessageW(control, combo ? CB_GETCOUNT : LB_GETCOUNT, 0, 0);
    // Also rejects an error count: with `n` at -1 no index passes.
    if (index < 0 || index >= n) return false;
    SendMessageW(control, kUserChoose, static_cast<WPARAM>(index), doubleClick ? 1 : 0);
    return true;
}

// Picks the first item equal to the text without regard to case, so of two equal items the later
// one can only be reached by index. The whole item must match, not just its start. The index
// overload makes the remaining checks on the control.
bool Choose(HWND control, std::u16string_view text, bool doubleClick) {
    auto items = Items(control);
    for (size_t i = 0; i < items.size(); i++) {
        if (items[i].size() != text.size()) continue;
        bool same = true;
        for (size_t k = 0; k < text.size() && same; k++)
            same = std::towupper(static_cast<wint_t>(items[i][k])) == std::towupper(static_cast<wint_t>(text[k]));
        if (same) return Choose(control, static_cast<int>(i), doubleClick);
    }
    return false;
}

bool Scroll(HWND bar, int code, int position) {
    if (!IsWindow(bar) || !Usable(bar) || (ClassOf(bar) != u"SCROLLBAR" && ClassOf(bar) != u"MSCTLS_TRACKBAR32")) return false;
    SendMessageW(bar, kUserScroll, static_cast<WPARAM>(code), position);
    return true;
}

void SetClipboardText(std::u16string_view text) { SetClipboard(std::u16string(text)); }

// The qualified name is needed; a plain call would find this function again and recurse.
std::u16string ClipboardText() { return plat::user_impl::ClipboardText(); }

// Gives what a user could read on the screen: a password field holding "abc" returns three mask
// characters, with `*` used when the control reports no mask. The buffer has one extra unit for
// the terminator, which the resize then drops.
std::u16string Text(HWND window) {
    int n = GetWindowTextLengthW(window);
    std::u16string s(static_cast<size_t>(n) + 1, u'\0');
    n = GetWindowTextW(window, s.data(), n + 1);
    s.resize(static_cast<size_t>(std::max(n, 0)));
    if (ClassOf(window) == u"EDIT" && (GetWindowLongPtrW(window, GWL_STYLE) & ES_PASSWORD)) {
        auto mask = static_cast<char16_t>(SendMessageW(window, EM_GETPASSWORDCHAR, 0, 0));
        s.assign(s.size(), mask ? mask : u'*');
    }
    return s;
}

// A three-state button in its indeterminate state counts as not checked.
bool Checked(HWND button) { return SendMessageW(button, BM_GETCHECK, 0, 0) == BST_CHECKED; }
bool Enabled(HWND window) { return IsWindowEnabled(window) != FALSE; }
bool Visible(HWND window) { return IsWindowVisible(window) != FALSE; }

std::vector<std::u16string> Items(HWND control) {
    std::vector<std::u16string> out;
    if (auto more = plat::user_impl::comctl::ControlItems(control)) return *more;
    bool combo = IsCombo(control);
    if (!combo && !IsList(control)) return out;
    LRESULT n = SendMessageW(control, combo ? CB_GETCOUNT : LB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < n; i++) {
        LRESULT len = SendMessageW(control, combo ? CB_GETLBTEXTLEN : LB_GETTEXTLEN, static_cast<WPARAM>(i), 0);
        std::u16string s(static_cast<size_t>(std::max<LRESULT>(len, 0)) + 8, u'\0');
        LRESULT got = SendMessageW(control, combo ? CB_GETLBTEXT : LB_GETTEXT, static_cast<WPARAM>(i),
                                   reinterpret_cast<LPARAM>(s.data()));
        // An item whose text cannot be read becomes an empty string instead of being left out, so
        // positions here stay equal to the control's own indexes, which Choose by text depends on.
        s.resize(static_cast<size_t>(std::max<LRESULT>(got, 0)));
        out.push_back(std::move(s));
    }
    return out;
}

int Selection(HWND control) {
    if (auto more = plat::user_impl::comctl::ControlSelection(control)) return *more;
    return static_cast<int>(SendMessageW(control, IsCombo(control) ? CB_GETCURSEL : LB_GETCURSEL, 0, 0));
}

// Looks only at the calling thread's top-level windows and needs the exact caption, including
// case. Returning FALSE stops the enumeration at the first match; null means there was none.
HWND FindTop(std::u16string_view caption) {
    HWND found = nullptr;
    struct Ctx {
        std::u16string_view caption;
        HWND* found;
    } ctx{caption, &found};
    EnumThreadWindows(
        GetCurrentThreadId(),
        [](HWND h, LPARAM l) -> BOOL {
            auto* c = reinterpret_cast<Ctx*>(l);
            if (IsWindowVisible(h) && Text(h) == c->caption) {
                *c->found = h;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&ctx));
    return found;
}

void AnswerMessageBox(int answer) {
    std::lock_guard lock(St().mu);
    St().answers.push_back(answer);
}

// An empty function removes the answerer, and boxes go back to the queued answers.
void AnswerMessageBoxesWith(std::function<int(const MessageBoxRecord&)> answer) {
    std::lock_guard lock(St().mu);
    St().answerer = std::move(answer);
}

// When on, session messages go through MessageBoxW without an owner, so they are recorded,
// pictured and answered like the program's own boxes.
bool AnswerForSession(bool on) {
    if (!on) return plat::broker::AnswerSessionMessages(nullptr);
    return plat::broker::AnswerSessionMessages([](const plat::broker::SessionMessage& m) -> DWORD {
        return static_cast<DWORD>(MessageBoxW(nullptr, m.text.c_str(), m.title.c_str(), m.style));
    });
}

void SaveMessageBoxPictures(const std::string& folder, const std::string& prefix) {
    std::lock_guard lock(St().mu);
    St().pictureFolder = folder;
    St().picturePrefix = prefix;
    St().pictureCount = 0;
}

std::vector<MessageBoxRecord> MessageBoxes() {
    std::lock_guard lock(St().mu);
    return St().boxes;
}

std::vector<UINT> Beeps() {
    std::lock_guard lock(St().mu);
    return St().beeps;
}

}  // namespace plat::user::script

plat::user::Picture script::Painted(HWND window) { return plat::user::Snapshot(window); }

// The picture is indexed from the window's corner, not the client area's, so the point goes
// through screen coordinates. For a window at 100,100 whose client area starts at 108,130, client
// 5,5 is screen 113,135 and picture 13,35. Each call takes a new snapshot; to read many pixels,
// take one with Painted.
DWORD script::PixelAt(HWND window, POINT client) {
    RECT wr;
    if (!GetWindowRect(window, &wr)) return 0xFFFFFFFF;
    POINT p = client;
    ClientToScreen(window, &p);
    return plat::user::Snapshot(window).At(p.x - wr.left, p.y - wr.top);
}

// The window a message box shows: a dialog window with the box's icon, its
// text wrapped to the box's width and its buttons centred below, laid out
// as the classic message box lays them out. The scripted user answers the
// box while the window exists; nobody else sees it (it stays hidden), but
// it can be drawn like any window.
#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "user_internal.h"
#include "win/gdi.h"
#include "win/user.h"

namespace plat::user_impl {

namespace {

constexpr LONG kMargin = 12;       // around the contents
constexpr LONG kIconSize = 32;
constexpr LONG kTextGap = 12;      // between the icon and the text
constexpr LONG kButtonGap = 6;     // between two buttons
constexpr LONG kButtonWidth = 75;
constexpr LONG kButtonHeight = 23;
constexpr LONG kAboveButtons = 16;
constexpr int kTextId = 0xFFFF;    // the text's static, as the system numbers it
constexpr int kIconId = 0x14;

struct BoxButton {
    int id;
    const char16_t* text;
};

std::vector<BoxButton> ButtonsFor(UINT type) {
    std::vector<BoxButton> out;
    switch (type & MB_TYPEMASK) {
        case MB_OKCANCEL: out = {{IDOK, u"OK"}, {IDCANCEL, u"Cancel"}}; break;
        case MB_ABORTRETRYIGNORE: out = {{IDABORT, u"&Abort"}, {IDRETRY, u"&Retry"}, {IDIGNORE, u"&Ignore"}}; break;
        case MB_YESNOCANCEL: out = {{IDYES, u"&Yes"}, {IDNO, u"&No"}, {IDCANCEL, u"Cancel"}}; break;
        case MB_YESNO: out = {{IDYES, u"&Yes"}, {IDNO, u"&No"}}; break;
        case MB_RETRYCANCEL: out = {{IDRETRY, u"&Retry"}, {IDCANCEL, u"Cancel"}}; break;
        case MB_CANCELTRYCONTINUE:
            out = {{IDCANCEL, u"Cancel"}, {IDTRYAGAIN, u"&Try Again"}, {IDCONTINUE, u"&Continue"}};
            break;
        default: out = {{IDOK, u"OK"}}; break;
    }
    if (type & MB_HELP) out.push_back({IDHELP, u"Help"});
    return out;
}

LPCWSTR IconFor(UINT type) {
    switch (type & MB_ICONMASK) {
        case MB_ICONHAND: return IDI_HAND;
        case MB_ICONQUESTION: return IDI_QUESTION;
        case MB_ICONEXCLAMATION: return IDI_EXCLAMATION;
        case MB_ICONASTERISK: return IDI_ASTERISK;
        default: return nullptr;
    }
}

// The text's size when wrapped at word breaks within `width` pixels (a
// word wider than that, such as a long path, breaks where it stops fitting).
SIZE TextSize(HFONT font, const std::u16string& text, LONG width) {
    HDC dc = GetDC(nullptr);
    HGDIOBJ old = SelectObject(dc, font);
    RECT r{0, 0, width, 0};
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &r,
              DT_CALCRECT | DT_WORDBREAK | DT_EDITCONTROL | DT_EXPANDTABS | DT_NOPREFIX);
    SelectObject(dc, old);
    ReleaseDC(nullptr, dc);
    return SIZE{std::min(r.right - r.left, width), r.bottom - r.top};
}

}  // namespace

HWND MakeMessageBoxWindow(HWND owner, const std::u16string& text, const std::u16string& caption, UINT type) {
    const auto buttons = ButtonsFor(type);
    const LPCWSTR iconName = IconFor(type);
    HFONT font = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
    // The text is wrapped to at most five eighths of the screen's width.
    const LONG screen = GetSystemMetrics(SM_CXSCREEN);
    const LONG textLeft = kMargin + (iconName ? kIconSize + kTextGap : 0);
    const LONG widest = std::max<LONG>(100, screen * 5 / 8 - textLeft - kMargin);
    const SIZE textSize = TextSize(font, text, widest);
    const LONG contentHeight = std::max<LONG>(iconName ? kIconSize : 0, textSize.cy);
    const LONG buttonsWidth =
        static_cast<LONG>(buttons.size()) * kButtonWidth + static_cast<LONG>(buttons.size() - 1) * kButtonGap;
    const LONG clientWidth = std::max(textLeft + textSize.cx + kMargin, buttonsWidth + 2 * kMargin);
    const LONG buttonsTop = kMargin + contentHeight + kAboveButtons;
    const LONG clientHeight = buttonsTop + kButtonHeight + kMargin;

    const DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_CLIPSIBLINGS;
    const DWORD exStyle = WS_EX_DLGMODALFRAME | ((type & MB_TOPMOST) ? WS_EX_TOPMOST : 0);
    HWND box = CreateWindowExW(exStyle, WC_DIALOG, caption.c_str(), style, 0, 0, 100, 100,
                               owner && IsWindow(owner) ? owner : nullptr, nullptr, nullptr, nullptr);
    if (!box && owner) box = CreateWindowExW(exStyle, WC_DIALOG, caption.c_str(), style, 0, 0, 100, 100, nullptr,
                                             nullptr, nullptr, nullptr);
    if (!box) return nullptr;
    // On a screen the box is the active window; it is drawn so without
    // taking the activation from the window that has it here.
    {
        std::lock_guard lock(S().mu);
        if (auto w = FindLocked(box)) w->drawnActive = true;
    }
    // The frame around the client area decides the window's size; the box
    // stands in the middle of the screen.
    RECT wr, cr;
    GetWindowRect(box, &wr);
    GetClientRect(box, &cr);
    const LONG width = clientWidth + (wr.right - wr.left) - cr.right;
    const LONG height = clientHeight + (wr.bottom - wr.top) - cr.bottom;
    SetWindowPos(box, nullptr, (screen - width) / 2, (GetSystemMetrics(SM_CYSCREEN) - height) / 2, width, height,
                 SWP_NOZORDER | SWP_NOACTIVATE);
    SendMessageW(box, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);

    if (iconName) {
        HWND icon = CreateWindowExW(0, u"Static", nullptr, WS_CHILD | WS_VISIBLE | SS_ICON, kMargin, kMargin,
                                    kIconSize, kIconSize, box,
                                    reinterpret_cast<HMENU>(static_cast<INT_PTR>(kIconId)), nullptr, nullptr);
        if (icon) SendMessageW(icon, STM_SETICON, reinterpret_cast<WPARAM>(LoadIconW(nullptr, iconName)), 0);
    }
    // A single line stands level with the icon's middle.
    const LONG textTop = kMargin + (contentHeight - textSize.cy) / 2;
    HWND label = CreateWindowExW(0, u"Static", text.c_str(), WS_CHILD | WS_VISIBLE | SS_LEFT | SS_NOPREFIX | SS_EDITCONTROL,
                                 textLeft, textTop, textSize.cx + 1, textSize.cy, box,
                                 reinterpret_cast<HMENU>(static_cast<INT_PTR>(kTextId)), nullptr, nullptr);
    if (label) SendMessageW(label, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);

    const size_t def = std::min<size_t>((type & MB_DEFMASK) >> 8, buttons.size() - 1);
    LONG x = (clientWidth - buttonsWidth) / 2;
    for (size_t i = 0; i < buttons.size(); ++i) {
        const DWORD kind = i == def ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON;
        HWND b = CreateWindowExW(0, u"Button", buttons[i].text, WS_CHILD | WS_VISIBLE | WS_TABSTOP | kind, x,
                                 buttonsTop, kButtonWidth, kButtonHeight, box,
                                 reinterpret_cast<HMENU>(static_cast<INT_PTR>(buttons[i].id)), nullptr, nullptr);
        if (b) SendMessageW(b, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
        x += kButtonWidth + kButtonGap;
    }
    return box;
}

}  // namespace plat::user_impl

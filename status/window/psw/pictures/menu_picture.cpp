/*
 * Turns a menu handle into a picture file. SaveMenuPicture reads the items by position into a
 * Scene and works out the size they need, then creates a pop-up window of that size and hands it
 * to plat::user::SavePicture. The window procedure paints from the Scene, which it reaches through
 * the window's GWLP_USERDATA. Measuring and painting share the font and the row heights, so a
 * change to one side has to be made on the other too.
 */
#include "menu_picture.h"

#include <algorithm>
#include <vector>

#include "plat/user.h"

namespace psw_pictures {

namespace {

constexpr char16_t kClass[] = u"PswMenuPicture";
constexpr int kItemHeight = 19, kSeparatorHeight = 9, kMarginX = 22;

struct Item {
    std::u16string text;
    bool separator = false, grayed = false, popup = false;
};

struct Scene {
    std::vector<Item> items;
};

// Gives the label as it is drawn, for measuring: an '&' goes and the character after it stays, so
// "&File" becomes "File" and "A&&B" becomes "A&B". An '&' at the very end has nothing to mark and
// is kept.
std::u16string WithoutMnemonics(const std::u16string& s) {
    std::u16string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == u'&' && i + 1 < s.size()) ++i;
        out += s[i];
    }
    return out;
}

LRESULT CALLBACK Proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg != WM_PAINT) return DefWindowProcW(hwnd, msg, wParam, lParam);
    // Null until SaveMenuPicture has stored the scene, after CreateWindowExW returns; a paint
    // before that draws the background alone.
    const auto* scene = reinterpret_cast<const Scene*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd, &ps);
    RECT client;
    GetClientRect(hwnd, &client);
    FillRect(dc, &client, GetSysColorBrush(COLOR_MENU));
    HGDIOBJ oldFont = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
    SetBkMode(dc, TRANSPARENT);
    LONG y = 2;
    for (const Item& item : scene ? scene->items : std::vector<Item>{}) {
        if (item.separator) {
            // With a height of 9 the edge lies from y + 3 to y + 5, the middle of the row.
            RECT line{2, y + kSeparatorHeight / 2 - 1, client.right - 2, y + kSeparatorHeight / 2 + 1};
            DrawEdge(dc, &line, EDGE_ETCHED, BF_TOP);
            y += kSeparatorHeight;
            continue;
        }
        RECT r{kMarginX, y, client.right - 8, y + kItemHeight};
        if (item.grayed) {
            // Embossed: a white shadow under the grey text.
            RECT shadow{r.left + 1, r.top + 1, r.right + 1, r.bottom + 1};
            SetTextColor(dc, GetSysColor(COLOR_BTNHIGHLIGHT));
            const std::u16string label = item.text.substr(0, item.text.find(u'\t'));
            DrawTextW(dc, label.c_str(), int(label.size()), &shadow, DT_LEFT | DT_VCENTER | DT_SINGLELINE);
            SetTextColor(dc, GetSysColor(COLOR_GRAYTEXT));
        } else {
            SetTextColor(dc, GetSysColor(COLOR_MENUTEXT));
        }
        // "Text\tKeys": the keys stand at the right.
        const size_t tab = item.text.find(u'\t');
        // Without a tab, find gives npos and substr(0, npos) is the whole text.
        const std::u16string label = item.text.substr(0, tab);
        DrawTextW(dc, label.c_str(), int(label.size()), &r, DT_LEFT | DT_VCENTER | DT_SINGLELINE);
        if (tab != std::u16string::npos) {
            const std::u16string keys = item.text.substr(tab + 1);
            DrawTextW(dc, keys.c_str(), int(keys.size()), &r, DT_RIGHT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
        }
        y += kItemHeight;
    }
    SelectObject(dc, oldFont);
    EndPaint(hwnd, &ps);
    return 0;
}

}  // namespace

bool SaveMenuPicture(HMENU menu, const std::string& hostPath) {
    const int count = GetMenuItemCount(menu);
    // GetMenuItemCount gives -1 on failure, so a bad handle ends here like an empty menu.
    if (count <= 0) return false;
    Scene scene;
    HDC screen = GetDC(nullptr);
    HGDIOBJ oldFont = SelectObject(screen, GetStockObject(DEFAULT_GUI_FONT));
    // The 4 is two pixels above the first item, where Proc starts, and two below the last: one
    // item and one separator make 4 + 19 + 9 = 32.
    LONG width = 120, height = 4;
    for (int i = 0; i < count; ++i) {
        const UINT state = GetMenuState(menu, UINT(i), MF_BYPOSITION);
        Item item;
        item.separator = (state & MF_SEPARATOR) != 0;
        item.grayed = (state & (MF_GRAYED | MF_DISABLED)) != 0;
        item.popup = GetSubMenu(menu, i) != nullptr;
        if (!item.separator) {
            WCHAR text[260] = {};
            GetMenuStringW(menu, UINT(i), text, 260, MF_BYPOSITION);
            item.text = text;
            const std::u16string plain = WithoutMnemonics(item.text);
            SIZE size{};
            GetTextExtentPoint32W(screen, plain.c_str(), int(plain.size()), &size);
            // A label 100 pixels wide asks for 100 + 22 + 40 = 162; one of 50 asks for 112 and the
            // width stays at 120.
            width = std::max<LONG>(width, size.cx + kMarginX + 40);
        }
        height += item.separator ? kSeparatorHeight : kItemHeight;
        scene.items.push_back(item);
    }
    SelectObject(screen, oldFont);
    ReleaseDC(nullptr, screen);

    WNDCLASSW wc{};
    wc.lpfnWndProc = Proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = kClass;
    RegisterClassW(&wc);  // once per process; a second time fails harmlessly
    // The border takes one pixel on each side; the extra 2 leave the client area at the measured
    // size.
    HWND hwnd = CreateWindowExW(0, kClass, u"", WS_POPUP | WS_BORDER, 0, 0, width + 2, height + 2, nullptr, nullptr,
                                wc.hInstance, nullptr);
    if (!hwnd) return false;
    // The scene is a local variable, so the window has to be destroyed before this function
    // returns.
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&scene));
    const bool ok = plat::user::SavePicture(hwnd, hostPath);
    DestroyWindow(hwnd);
    return ok;
}

}  // namespace psw_pictures

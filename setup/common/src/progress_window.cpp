// Sizing of the setup's and the uninstaller's wait window.
#include <algorithm>

#include "setup/maintenance.h"

// Makes the wait window fit its longer text in the window's own font, then centres it on the
// primary screen and brings it to the front; texts 120 and 200 wide and 16 high give 300 by 144.
void CenterProgressWindow(HWND window, LPCWSTR title, LPCWSTR message) {
    HDC dc = GetDC(window);
    if (!dc) return;
    HFONT font = reinterpret_cast<HFONT>(SendMessageW(window, WM_GETFONT, 0, 0));
    HGDIOBJ old = font ? SelectObject(dc, font) : nullptr;
    SIZE titleSize{}, messageSize{};
    if (title) GetTextExtentPoint32W(dc, title, lstrlenW(title), &titleSize);
    if (message) GetTextExtentPoint32W(dc, message, lstrlenW(message), &messageSize);
    // The font belongs to the window, so it leaves the DC before the DC is released.
    if (old) SelectObject(dc, old);
    ReleaseDC(window, dc);

    const int width = static_cast<int>(1.5 * std::max(titleSize.cx, messageSize.cx));
    const int height = 9 * std::max(titleSize.cy, messageSize.cy);
    SetWindowPos(window, nullptr, (GetSystemMetrics(SM_CXSCREEN) - width) / 2,
                 (GetSystemMetrics(SM_CYSCREEN) - height) / 2, width, height, SWP_NOZORDER);
    SetForegroundWindow(window);
}

/*
 * Runs a message loop on the calling thread until a caller's condition holds, with a window timer
 * as the guard.
 */
#include "pump_until.h"

namespace psw_pictures {

bool PumpUntil(HWND window, const std::function<bool()>& condition, UINT guardMs) {
    constexpr UINT_PTR kGuard = 0x7E57;
    SetTimer(window, kGuard, guardMs, nullptr);
    bool ok = true;
    while (!condition()) {
        MSG m;
        // Zero is WM_QUIT and -1 an error; either ends the wait as failed.
        if (GetMessageW(&m, nullptr, 0, 0) <= 0) {
            ok = false;
            break;
        }
        if (m.message == WM_TIMER && m.hwnd == window && m.wParam == kGuard) {
            ok = condition();
            break;
        }
        TranslateMessage(&m);
        DispatchMessageW(&m);
    }
    KillTimer(window, kGuard);
    return ok;
}

}  // namespace psw_pictures

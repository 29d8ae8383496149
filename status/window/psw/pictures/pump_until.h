// For the tests and the demo, which run the status window on their own
// thread: its messages dispatched until a condition holds.
#pragma once

#include <functional>

#include "windows.h"

namespace psw_pictures {

// Dispatches the thread's messages until the condition holds. A timer of
// `guardMs` on `window` (platform clock) ends a wait that never comes true:
// then the condition's last answer.
bool PumpUntil(HWND window, const std::function<bool()>& condition, UINT guardMs = 60000);

}  // namespace psw_pictures

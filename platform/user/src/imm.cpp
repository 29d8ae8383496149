// Input method contexts: each window remembers the context it was given;
// until then it has its thread's default one.
#include "win/imm.h"

#include <map>
#include <mutex>

#include "windows.h"

namespace {

struct Contexts {
    std::mutex mu;
    std::map<HWND, HIMC> byWindow;  // windows given a context (or none)
};
Contexts& C() {
    static Contexts* c = new Contexts;
    return *c;
}

// A thread's default context: one per thread, never null.
HIMC DefaultContext(HWND hwnd) {
    DWORD thread = GetWindowThreadProcessId(hwnd, nullptr);
    return reinterpret_cast<HIMC>(static_cast<uintptr_t>(0x1C000000u | (thread & 0xFFFFFFu)));
}

}  // namespace

HIMC WINAPI ImmAssociateContext(HWND hWnd, HIMC hIMC) {
    if (!IsWindow(hWnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    std::lock_guard lock(C().mu);
    auto it = C().byWindow.find(hWnd);
    const HIMC previous = it == C().byWindow.end() ? DefaultContext(hWnd) : it->second;
    C().byWindow[hWnd] = hIMC;
    return previous;
}

HIMC WINAPI ImmGetContext(HWND hWnd) {
    if (!IsWindow(hWnd)) return nullptr;
    std::lock_guard lock(C().mu);
    auto it = C().byWindow.find(hWnd);
    return it == C().byWindow.end() ? DefaultContext(hWnd) : it->second;
}

BOOL WINAPI ImmReleaseContext(HWND hWnd, HIMC hIMC) {
    return IsWindow(hWnd) && hIMC ? TRUE : FALSE;
}

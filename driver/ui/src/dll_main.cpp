// The library's entry routine: it pins itself in the process (sheets and
// their controls may outlive the call that loaded it) and registers the
// window classes of its controls.
#include "plat/export.h"
#include "overlay.h"
#include "page_setup.h"
#include "ui_session.h"

namespace {

// The controls' own procedures come with the pages that use them; until
// then the classes exist so their dialogs can be made.
LRESULT CALLBACK ControlPlaceholderProc(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcW(hWnd, msg, wParam, lParam);
}

const WCHAR* const kControlClasses[] = {
    u"HalftoneImage",
};

}  // namespace

KORV_EXPORT BOOL WINAPI DllInitialize(HINSTANCE hModule, DWORD dwReason, LPVOID) {
    if (dwReason != DLL_PROCESS_ATTACH) return TRUE;
    WCHAR path[MAX_PATH + 1] = {};
    const DWORD length = GetModuleFileNameW(hModule, path, MAX_PATH);
    if (length > 0 && length < MAX_PATH) LoadLibraryW(path);
    for (const WCHAR* name : kControlClasses) {
        WNDCLASSW wc{};
        wc.style = CS_HREDRAW | CS_VREDRAW;
        wc.lpfnWndProc = ControlPlaceholderProc;
        wc.hInstance = hModule;
        wc.lpszClassName = name;
        RegisterClassW(&wc);
    }
    RegisterLayoutPreviewClasses(hModule);
    RegisterOverlayBitmapClass(hModule);
    return TRUE;
}

// The library's entry routine: it pins itself in the process (sheets and
// their controls may outlive the call that loaded it) and registers the
// window classes of its controls.
#include "halftone_image.h"
#include "overlay.h"
#include "page_setup.h"
#include "plat/export.h"
#include "ui_session.h"

KORV_EXPORT BOOL WINAPI DllInitialize(HINSTANCE hModule, DWORD dwReason, LPVOID) {
    if (dwReason != DLL_PROCESS_ATTACH) return TRUE;
    WCHAR path[MAX_PATH + 1] = {};
    const DWORD length = GetModuleFileNameW(hModule, path, MAX_PATH);
    if (length > 0 && length < MAX_PATH) LoadLibraryW(path);
    RegisterLayoutPreviewClasses(hModule);
    RegisterOverlayBitmapClass(hModule);
    RegisterHalftoneImageClass(hModule);
    return TRUE;
}

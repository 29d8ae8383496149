// The library's one export and its entry routine.
#include "plat/export.h"
#include "setup_library.h"

// Records the module handle while the library is loaded, for its strings and icon, turns off
// thread notifications, and passes DoSetup on to RunDoSetup.
KORV_EXPORT BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        SetSetupModule(instance);
        DisableThreadLibraryCalls(instance);
    } else if (reason == DLL_PROCESS_DETACH) {
        SetSetupModule(nullptr);
    }
    return TRUE;
}

KORV_EXPORT BOOL WINAPI DoSetup(LPCWSTR printerName, BOOL local) { return RunDoSetup(printerName, local); }

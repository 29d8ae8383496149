// State the library keeps per process: its module handle and two locks.
#include "pdev.h"

namespace {

HMODULE g_hModule = nullptr;
CRITICAL_SECTION g_rendererLock;  // from process attach to detach
CRITICAL_SECTION g_halftoneLock;  // while any DrvEnableDriver is not matched by a disable
int g_enableCount = 0;

}  // namespace

void ProcessAttach(HMODULE hModule) {
    g_hModule = hModule;
    InitializeCriticalSection(&g_rendererLock);
}

void ProcessDetach() { DeleteCriticalSection(&g_rendererLock); }

void DriverEnabled() {
    if (g_enableCount++ == 0) InitializeCriticalSection(&g_halftoneLock);
}

void DriverDisabled() {
    if (g_enableCount > 0 && --g_enableCount == 0) DeleteCriticalSection(&g_halftoneLock);
}

HMODULE DriverModule() { return g_hModule; }
CRITICAL_SECTION* RendererLock() { return &g_rendererLock; }
CRITICAL_SECTION* HalftoneFileLock() { return g_enableCount > 0 ? &g_halftoneLock : nullptr; }

// The instance's life: enable, complete, disable, its surface, and the
// memory it gives the display-list objects.
#include <cstring>
#include <new>

#include "doc_page.h"
#include "drv_entries.h"
#include "pdev.h"

namespace {

// Leaves the engine's halftone pattern-surface array empty: the driver
// makes its own patterns.
void ClearPatternSurfaces(ULONG cPat, HSURF* phsurfPatterns) {
    if (!phsurfPatterns) return;
    for (ULONG i = 0; i < cPat; ++i) phsurfPatterns[i] = nullptr;
}

}  // namespace

BOOL IsValidPdev(const PDEV* ppdev) {
    return ppdev && ppdev->dwSignature == PDEV_SIGNATURE && ppdev->dwSignature2 == PDEV_SIGNATURE;
}

PDEV* PdevFromHandle(DHPDEV dhpdev) {
    PDEV* ppdev = reinterpret_cast<PDEV*>(dhpdev);
    if (!IsValidPdev(ppdev)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return ppdev;
}

PDEV* PdevFromSurface(SURFOBJ* pso) {
    if (!pso) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return PdevFromHandle(pso->dhpdev);
}

void* AllocZeroed(HANDLE hHeap, SIZE_T bytes, PDEV* ppdev) {
    void* p = HeapAlloc(hHeap, HEAP_ZERO_MEMORY, bytes);
    if (!p && ppdev) ppdev->bOutOfMemory = 1;
    return p;
}

void* PDEV::AllocZeroed(size_t bytes) { return ::AllocZeroed(hHeap, bytes, this); }

void* PDEV::Alloc(size_t bytes) {
    void* p = HeapAlloc(hHeap, 0, bytes);
    if (!p) bOutOfMemory = 1;
    return p;
}

void PDEV::FreeHeap(void* p) {
    if (p) HeapFree(hHeap, 0, p);
}

void* PDEV::AllocGlobal(size_t bytes) {
    void* p = GlobalAlloc(GPTR, bytes);
    if (!p) bOutOfMemory = 1;
    return p;
}

void PDEV::FreeGlobal(void* p) {
    if (p) GlobalFree(p);
}

DHPDEV WINAPI DrvEnablePDEV(DEVMODEW* pdm, LPWSTR, ULONG cPat, HSURF* phsurfPatterns, ULONG cjCaps,
                            ULONG* pdevcaps, ULONG cjDevInfo, DEVINFO* pdi, HDEV hdev,
                            LPWSTR pwszDeviceName, HANDLE hDriver) {
    HANDLE hHeap = HeapCreate(0, 8192, 0);
    if (!hHeap) return nullptr;
    void* memory = ::AllocZeroed(hHeap, sizeof(PDEV), nullptr);
    if (!memory) {
        HeapDestroy(hHeap);
        return nullptr;
    }
    PDEV* ppdev = new (memory) PDEV();
    ppdev->hHeap = hHeap;
    ppdev->hPrinter = hDriver;
    ppdev->hModule = DriverModule();
    // Without its own module the instance has no paper table, strings or
    // halftone file name: fail rather than answer a half-made instance.
    bool ok = ppdev->hModule != nullptr;
    if (ok) {
        ppdev->hdev = hdev;
        ok = InitPdevFromDevmode(ppdev, pdm, pwszDeviceName) && FillGdiInfo(ppdev, cjCaps, pdevcaps) &&
             FillDevInfo(ppdev, cjDevInfo, pdi);
    }
    if (!ok) {
        DWORD error = GetLastError();
        if (ppdev->hPalette) EngDeletePalette(ppdev->hPalette);
        // The heap owns the instance and every block it holds.
        HeapDestroy(hHeap);
        if (pdi) pdi->hpalDefault = nullptr;
        SetLastError(error ? error : ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    ClearPatternSurfaces(cPat, phsurfPatterns);
    return reinterpret_cast<DHPDEV>(ppdev);
}

void WINAPI DrvCompletePDEV(DHPDEV dhpdev, HDEV hdev) {
    if (PDEV* ppdev = PdevFromHandle(dhpdev)) ppdev->hdev = hdev;
}

void WINAPI DrvDisablePDEV(DHPDEV dhpdev) {
    PDEV* ppdev = PdevFromHandle(dhpdev);
    if (!ppdev) return;
    // A document the engine gave up on: its objects and the renderer go too.
    DiscardDocument(ppdev);
    if (ppdev->hPalette) EngDeletePalette(ppdev->hPalette);
    ppdev->hPalette = nullptr;
    if (ppdev->pHalftoneData) ppdev->FreeHeap(ppdev->pHalftoneData);
    ppdev->pHalftoneData = nullptr;
    HANDLE hHeap = ppdev->hHeap;
    // Nothing may take the dead instance for a live one.
    ppdev->dwSignature = ppdev->dwSignature2 = 0;
    HeapDestroy(hHeap);
}

HSURF WINAPI DrvEnableSurface(DHPDEV dhpdev) {
    PDEV* ppdev = PdevFromHandle(dhpdev);
    if (!ppdev) return nullptr;
    SIZEL size{ppdev->pagePaper.printableWidth, ppdev->pagePaper.printableHeight};
    HSURF hsurf = EngCreateDeviceSurface(reinterpret_cast<DHSURF>(ppdev), size, BMF_1BPP);
    if (!hsurf) return nullptr;
    const FLONG hooks = HOOK_BITBLT | HOOK_STRETCHBLT | HOOK_TEXTOUT | HOOK_PAINT | HOOK_STROKEPATH |
                        HOOK_FILLPATH | HOOK_STROKEANDFILLPATH | HOOK_COPYBITS | HOOK_STRETCHBLTROP;
    static_assert(hooks == 0x24FB);
    if (!EngAssociateSurface(hsurf, ppdev->hdev, hooks)) {
        EngDeleteSurface(hsurf);
        return nullptr;
    }
    ppdev->hSurface = hsurf;
    return hsurf;
}

void WINAPI DrvDisableSurface(DHPDEV dhpdev) {
    PDEV* ppdev = PdevFromHandle(dhpdev);
    if (!ppdev) return;
    if (ppdev->hSurface) EngDeleteSurface(ppdev->hSurface);
    ppdev->hSurface = nullptr;
}

// The library's entries: process attach and detach, the user-mode query and
// the function table handed to the graphics engine.
#include "drv_entries.h"
#include "pdev.h"

namespace {

// Deduces each entry's own signature, so functions of differing types fit the table's one PFN
// type. The cast also removes type checking: nothing here catches an index paired with the wrong
// function.
template <class F>
PFN Entry(F f) {
    return reinterpret_cast<PFN>(reinterpret_cast<void (*)()>(f));
}

// In the order the engine receives it.
const DRVFN g_functionTable[DRV_FUNCTION_COUNT] = {
    {INDEX_DrvEnablePDEV, Entry(DrvEnablePDEV)},
    {INDEX_DrvResetPDEV, Entry(DrvResetPDEV)},
    {INDEX_DrvCompletePDEV, Entry(DrvCompletePDEV)},
    {INDEX_DrvDisablePDEV, Entry(DrvDisablePDEV)},
    {INDEX_DrvEnableSurface, Entry(DrvEnableSurface)},
    {INDEX_DrvDisableSurface, Entry(DrvDisableSurface)},
    {INDEX_DrvBitBlt, Entry(DrvBitBlt)},
    {INDEX_DrvStretchBlt, Entry(DrvStretchBlt)},
    {INDEX_DrvCopyBits, Entry(DrvCopyBits)},
    {INDEX_DrvTextOut, Entry(DrvTextOut)},
    {INDEX_DrvSendPage, Entry(DrvSendPage)},
    {INDEX_DrvStrokePath, Entry(DrvStrokePath)},
    {INDEX_DrvFillPath, Entry(DrvFillPath)},
    {INDEX_DrvStrokeAndFillPath, Entry(DrvStrokeAndFillPath)},
    {INDEX_DrvPaint, Entry(DrvPaint)},
    {INDEX_DrvRealizeBrush, Entry(DrvRealizeBrush)},
    {INDEX_DrvStartPage, Entry(DrvStartPage)},
    {INDEX_DrvStartDoc, Entry(DrvStartDoc)},
    {INDEX_DrvEscape, Entry(DrvEscape)},
    {INDEX_DrvEndDoc, Entry(DrvEndDoc)},
    {INDEX_DrvGetGlyphMode, Entry(DrvGetGlyphMode)},
    {INDEX_DrvStretchBltROP, Entry(DrvStretchBltROP)},
};

}  // namespace

// Thread attach and detach fall through and still report success. The unnamed last parameter means
// a detach by FreeLibrary and one at process exit take the same path.
BOOL WINAPI DllEntryPoint(HINSTANCE hModule, DWORD dwReason, LPVOID) {
    if (dwReason == DLL_PROCESS_ATTACH) {
        ProcessAttach(reinterpret_cast<HMODULE>(hModule));
    } else if (dwReason == DLL_PROCESS_DETACH) {
        ProcessDetach();
    }
    return TRUE;
}

BOOL WINAPI DrvQueryDriverInfo(DWORD dwMode, PVOID pBuffer, DWORD cbBuf, PDWORD pcbNeeded) {
    // Another mode fails before pcbNeeded is written and without setting a last error.
    if (dwMode != DRVQUERY_USERMODE) return FALSE;
    // The caller learns the size it needs even when its buffer is short.
    if (pcbNeeded) *pcbNeeded = sizeof(DWORD);
    // A null buffer with size 0 thus works as a size query: the call fails, but pcbNeeded already
    // holds 4.
    if (!pBuffer || cbBuf < sizeof(DWORD)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    *static_cast<DWORD*>(pBuffer) = 1;
    return TRUE;
}

BOOL WINAPI DrvEnableDriver(ULONG iEngineVersion, ULONG cj, DRVENABLEDATA* pded) {
    // Newer engines and larger structures pass; pded is written only after all three tests.
    if (iEngineVersion < DDI_DRIVER_VERSION_NT4 || cj < sizeof(DRVENABLEDATA) || !pded) {
        SetLastError(ERROR_BAD_DRIVER_LEVEL);
        return FALSE;
    }
    pded->iDriverVersion = DDI_DRIVER_VERSION_NT4;
    // The count is also the array's size, so raising it without adding a row would hand over a
    // zeroed entry.
    pded->c = DRV_FUNCTION_COUNT;
    // The engine gets the table's own address, so it must stay in static storage; the cast only
    // fits the field's non-const type.
    pded->pdrvfn = const_cast<DRVFN*>(g_functionTable);
    // Reached only on success, so a refused engine version leaves the enabled state untouched.
    DriverEnabled();
    return TRUE;
}

void WINAPI DrvDisableDriver(void) { DriverDisabled(); }

// The entry table and its entries. Every entry reaches its engine through
// the live-engine table and counts itself in for as long as it runs.
#include <cstring>

#include "engine.h"
#include "plat/export.h"

namespace {

// Runs `body` on a live engine with its lock held.
template <typename R, typename Body>
R WithEngine(HANDLE handle, R failed, Body body) {
    EMON_ENGINE* engine = EmonAcquire(handle);
    if (!engine) return failed;
    EmonLock(engine);
    R result = body(engine);
    const DWORD error = GetLastError();
    EmonUnlock(engine);
    EmonRelease(engine);
    SetLastError(error);
    return result;
}

BOOL Fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

bool DocOpen(EMON_ENGINE* e) { return (e->jobStatus & EMON_JS_JOB_OPEND) != 0; }

bool SameTextNoCase(LPCWSTR a, LPCWSTR b) {
    if (!a || !b) return false;
    for (;; ++a, ++b) {
        char16_t x = *a, y = *b;
        if (x >= u'a' && x <= u'z') x = char16_t(x - 32);
        if (y >= u'a' && y <= u'z') y = char16_t(y - 32);
        if (x != y) return false;
        if (!x) return true;
    }
}

BOOL WINAPI Open(LPCWSTR portName, HANDLE port, const MONITOR* monitor, HANDLE* engine, DWORD context,
                 EMON_STATUS_CALLBACK callback, LPCWSTR printerName) {
    return EmonOpenEngine(portName, port, monitor, engine, context, callback, printerName);
}

BOOL WINAPI Close(HANDLE engine) { return EmonCloseEngine(engine); }

BOOL WINAPI StartDoc(HANDLE handle, LPCWSTR, DWORD jobId, DWORD level, LPBYTE) {
    return WithEngine<BOOL>(handle, FALSE, [&](EMON_ENGINE* e) -> BOOL {
        if (DocOpen(e)) return Fail(EMON_ERR_DOC_OPEN);
        e->job.dwJobId = jobId;
        e->job.dwLevel = level;
        e->job.dwAnnouncedPages = 0;
        e->dwDataParameter = 0xFFFFFFFF;
        e->jobStatus |= EMON_JS_JOB_OPEND | EMON_JS_PORT_TO_OPEN;
        return TRUE;
    });
}

BOOL WINAPI EndDoc(HANDLE handle) {
    return WithEngine<BOOL>(handle, FALSE, [&](EMON_ENGINE* e) -> BOOL {
        if (!DocOpen(e)) return Fail(EMON_ERR_NO_DOC);
        e->jobStatus &= ~(EMON_JS_DONE | EMON_JS_JOB_FINISHED | EMON_JS_JOB_OPEND | EMON_JS_PORT_TO_OPEN);
        return TRUE;
    });
}

BOOL WINAPI WritePage(HANDLE handle, LPVOID, DWORD) {
    return WithEngine<BOOL>(handle, FALSE, [&](EMON_ENGINE* e) -> BOOL {
        if (!DocOpen(e)) return Fail(EMON_ERR_NO_DOC);
        if (e->printerStatus & EMON_PS_WRONG_PORT) return Fail(EMON_ERR_PORT_UNSUPPORTED);
        return Fail(ERROR_CALL_NOT_IMPLEMENTED);  // the page path is not built yet
    });
}

BOOL WINAPI Control(HANDLE handle, DWORD code, DWORD) {
    return WithEngine<BOOL>(handle, FALSE, [&](EMON_ENGINE* e) -> BOOL {
        switch (code) {
            case EMON_CTL_CANCEL:
                e->jobStatus |= EMON_JS_ABORT_REQUEST;
                PulseEvent(e->hEvents[EMON_EV_ENGINE]);
                return TRUE;
            case EMON_CTL_STATUS_SENSE:
                EmonReadStatusSense(e);
                PulseEvent(e->hEvents[EMON_EV_ENGINE]);
                return TRUE;
            case EMON_CTL_PAUSE:
            case EMON_CTL_RESUME:
            case EMON_CTL_FORCE:
            case EMON_CTL_CLEANING:
            case EMON_CTL_PORT_MODE:
                PulseEvent(e->hEvents[EMON_EV_ENGINE]);
                return TRUE;
            default:
                return Fail(ERROR_NOT_SUPPORTED);
        }
    });
}

BOOL WINAPI JobInfo(HANDLE handle, DWORD pages, LPBYTE, LPBYTE) {
    return WithEngine<BOOL>(handle, FALSE, [&](EMON_ENGINE* e) -> BOOL {
        if (!DocOpen(e)) return Fail(EMON_ERR_NO_DOC);
        if (e->printerStatus & EMON_PS_WRONG_PORT) return Fail(EMON_ERR_PORT_UNSUPPORTED);
        e->job.dwAnnouncedPages = pages;
        e->jobStatus |= EMON_JS_JOB_REQUESTED;
        PulseEvent(e->hEvents[EMON_EV_ENGINE]);
        return TRUE;
    });
}

BOOL WINAPI Read(HANDLE handle, LPBYTE buffer, DWORD size, LPDWORD read) {
    return WithEngine<BOOL>(handle, FALSE, [&](EMON_ENGINE* e) -> BOOL {
        if (!DocOpen(e)) return Fail(EMON_ERR_NO_DOC);
        if (!e->port.pfnReadPort) return Fail(ERROR_NOT_SUPPORTED);
        return e->port.pfnReadPort(e->hPort, buffer, size, read);
    });
}

BOOL WINAPI GetData(HANDLE handle, DWORD controlId, LPCWSTR valueName, LPWSTR, DWORD, LPWSTR out, DWORD outSize,
                    LPDWORD returned) {
    return WithEngine<BOOL>(handle, FALSE, [&](EMON_ENGINE* e) -> BOOL {
        if (!DocOpen(e)) return Fail(EMON_ERR_NO_DOC);
        if (controlId == 0) {
            if (!SameTextNoCase(valueName, u"EnumSources")) return Fail(ERROR_FILE_NOT_FOUND);
            // Wait for the first status round, but not for ever: an
            // unreachable printer answers after the give-up time.
            for (DWORD waited = 0; !e->dwFirstRoundDone && waited < e->dwGiveUpMs; waited += 100)
                if (!EmonWait(e, EMON_EV_MEMORY, 100)) return Fail(ERROR_INVALID_HANDLE);
            return e->pModelRow->pfnSources(e, reinterpret_cast<LPBYTE>(out), outSize, returned);
        }
        if (controlId == PORTCTL_RESET) {
            e->jobStatus |= EMON_JS_ABORT_REQUEST;
            PulseEvent(e->hEvents[EMON_EV_ENGINE]);
            return TRUE;
        }
        if (returned) *returned = 0;
        return TRUE;
    });
}

LPVOID WINAPI AllocPageMemory(HANDLE handle, LPVOID address, SIZE_T size, DWORD type, DWORD protect) {
    EMON_ENGINE* engine = EmonAcquire(handle);
    if (!engine) return nullptr;
    LPVOID p = VirtualAlloc(address, size, type, protect);
    const DWORD error = GetLastError();
    EmonRelease(engine);
    SetLastError(error);
    return p;
}

BOOL WINAPI FreePageMemory(HANDLE handle, LPVOID address, SIZE_T size, DWORD freeType) {
    EMON_ENGINE* engine = EmonAcquire(handle);
    if (!engine) return FALSE;
    const BOOL ok = VirtualFree(address, size, freeType);
    const DWORD error = GetLastError();
    PulseEvent(engine->hEvents[EMON_EV_MEMORY]);
    EmonRelease(engine);
    SetLastError(error);
    return ok;
}

BOOL WINAPI SetPrinterName(HANDLE handle, LPCWSTR name) {
    return WithEngine<BOOL>(handle, FALSE, [&](EMON_ENGINE* e) -> BOOL {
        LPWSTR copy = EmonDupString(name ? name : u"");
        if (!copy) return Fail(ERROR_NOT_ENOUGH_MEMORY);
        EmonFree(e->pszPrinterName);
        e->pszPrinterName = copy;
        return TRUE;
    });
}

// Engines still open when the library goes away are closed first.
__attribute__((destructor)) void CloseEnginesAtUnload() { EmonCloseAll(); }

}  // namespace

KORV_EXPORT BOOL WINAPI EMON_Init(LPCWSTR, EMON_FUNCTIONS* functions) {
    functions->dwSize = sizeof(EMON_FUNCTIONS);
    functions->pfnOpen = Open;
    functions->pfnClose = Close;
    functions->pfnStartDoc = StartDoc;
    functions->pfnEndDoc = EndDoc;
    functions->pfnWritePage = WritePage;
    functions->pfnControl = Control;
    functions->pfnJobInfo = JobInfo;
    functions->pfnRead = Read;
    functions->pfnGetData = GetData;
    functions->pfnAllocPageMemory = AllocPageMemory;
    functions->pfnFreePageMemory = FreePageMemory;
    functions->pfnSetPrinterName = SetPrinterName;
    return TRUE;
}

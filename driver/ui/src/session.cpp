// Sessions: the settings being edited, made from the printer's defaults,
// the application's flags and the caller's record, and the page settings
// that the pages of one sheet share.
#include <algorithm>
#include <cstring>

#include "page_setup.h"
#include "ui_session.h"

namespace {

// Builds and tears down the private-heap session and moves its settings between the driver record
// and the block the pages share. CreateUiSession layers the current record in a fixed order:
// driver defaults, application flags, the printer's stored record, the caller's record, then the
// printer's form slots. AllocPageSettings must succeed before DevmodeToPageSettings fills the
// block, and PageSettingsToDevmode carries the edits back into the same record. Strings, the page
// block and corrected copies come from the session heap and last until DestroyUiSession, while the
// blocks returned by the printer queries are freed here with LocalFree.
LPWSTR HeapString(HANDLE heap, LPCWSTR text, size_t extraChars = 0) {
    const size_t length = text ? static_cast<size_t>(lstrlenW(text)) : 0;
    auto* copy = static_cast<LPWSTR>(HeapAlloc(heap, HEAP_ZERO_MEMORY, (length + 1 + extraChars) * sizeof(WCHAR)));
    if (copy && length) std::memcpy(copy, text, length * sizeof(WCHAR));
    return copy;
}

// Some applications hand over a full record whose dmDriverExtra is wrong.
// The correction is made on a copy: the caller's record is input and is
// never written. Only the public sizes we know are corrected.
PDEVMODEW CorrectedDriverExtra(HANDLE heap, const DEVMODEW* in) {
    // Outside this range null comes back and the caller goes on with the original record.
    if (in->dmSize < DEVMODE_MIN_PUBLIC_SIZE || in->dmSize > DRIVER_DEVMODE_PUBLIC_SIZE) return nullptr;
    const size_t size = size_t(in->dmSize) + DRIVER_DEVMODE_PRIVATE_SIZE;
    auto* copy = static_cast<PDEVMODEW>(HeapAlloc(heap, HEAP_ZERO_MEMORY, sizeof(DRIVER_DEVMODE)));
    if (!copy) return nullptr;
    // The private part is taken to start right behind dmSize bytes, so the length follows the
    // caller's dmSize. Whatever the copy does not reach stays zero.
    std::memcpy(copy, in, size);
    copy->dmDriverExtra = DRIVER_DEVMODE_PRIVATE_SIZE;
    return copy;
}

}  // namespace

// The session points to itself from its first and its last field, so a null pointer or a copy of
// the block at another address fails.
BOOL IsValidUiSession(const UI_SESSION* pSession) {
    return pSession && pSession->pSelf == pSession && pSession->pSelfEnd == pSession;
}

void DestroyUiSession(PUI_SESSION pSession) {
    if (!pSession) return;
    // The session block itself lies in this heap, so the handle is read out before the heap goes.
    HANDLE heap = pSession->hHeap;
    // The marks go first, so a stale pointer fails the validity test.
    pSession->pSelf = pSession->pSelfEnd = nullptr;
    HeapDestroy(heap);
}

PUI_SESSION CreateUiSession(HANDLE hPrinter, PDOCUMENTPROPERTYHEADER pHeader) {
    // The maximum of 0 lets the heap grow beyond its initial size.
    HANDLE heap = HeapCreate(0, UI_SESSION_HEAP_INITIAL, 0);
    if (!heap) return nullptr;
    auto* s = static_cast<PUI_SESSION>(HeapAlloc(heap, HEAP_ZERO_MEMORY, sizeof(UI_SESSION)));
    if (!s) {
        HeapDestroy(heap);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    s->pSelf = s->pSelfEnd = s;
    s->hPrinter = hPrinter;
    s->hHeap = heap;
    // Destroying comes before SetLastError, so the clean-up cannot replace the error the caller
    // will read.
    auto fail = [&](DWORD error) -> PUI_SESSION {
        DestroyUiSession(s);
        SetLastError(error);
        return nullptr;
    };

    auto* info = reinterpret_cast<PPRINTER_INFO_2W>(AllocPrinterInfo(hPrinter, 2));
    // A last error of 0 would look like success to the caller, so it is replaced.
    if (!info) return fail(GetLastError() ? GetLastError() : ERROR_INVALID_HANDLE);
    // A null driver name becomes an empty string, so null here can only mean that memory ran out.
    s->pszDriverName = HeapString(heap, info->pDriverName);
    if (!s->pszDriverName) {
        LocalFree(info);
        return fail(ERROR_NOT_ENOUGH_MEMORY);
    }
    const HMODULE module = UiModule();
    const BOOL metric = IsMetricLocale();
    FillDefaultDevmode(module, &s->dmCurrent, s->pszDriverName, metric);

    DWORD flagSource = FALSE;
    // Either bit is enough. The flags are read after the defaults are filled in and before the
    // merges, and both merges are told through flagSource that they came from the application.
    if (pHeader && (pHeader->fMode & (DM_UPDATE | DM_COPY))) {
        if (!GetApplicationFlags(hPrinter, &s->dmCurrent)) {
            LocalFree(info);
            return fail(ERROR_INVALID_DATA);
        }
        flagSource = TRUE;
    }
    // A damaged stored default leaves the driver's own defaults in place.
    MergeDevmode(module, &s->dmCurrent, StoredDevmode(reinterpret_cast<const BYTE*>(info)), flagSource);
    // The stored record was reached through this block, so it is freed only after the merge.
    LocalFree(info);

    const DEVMODEW* in = pHeader ? pHeader->pdmIn : nullptr;
    // The flag is tested in the merged record, so the defaults, the application flags and the
    // stored record have all had their say by now.
    if (in && (s->dmCurrent.dmPrivate.dwAppFlags & APPFLAG_FIX_DRIVER_EXTRA) &&
        in->dmDriverExtra != s->dmCurrent.dmPublic.dmDriverExtra) {
        // When no corrected copy can be made, the original record goes on to the merge, which
        // decides whether to accept it.
        if (const DEVMODEW* fixed = CorrectedDriverExtra(heap, in)) in = fixed;
    }
    // A caller's record too short to read is refused, not half taken.
    if (in && !MergeDevmode(module, &s->dmCurrent, in, flagSource)) return fail(ERROR_INVALID_PARAMETER);

    // Runs after both merges, so they cannot overwrite the slots it loads.
    LoadCustomFormSlots(module, hPrinter, s->dmCurrent.dmPrivate.aCustomForms, CUSTOM_FORM_SLOTS, metric);

    PPRINTER_DATA_RECORD record = GetPrinterDataRecord(hPrinter);
    if (!record) return fail(ERROR_NOT_ENOUGH_MEMORY);
    // The smaller of the two sizes is copied. A stored record 10 bytes short leaves the last 10
    // bytes zero, a longer one loses its tail, and the version and size are then set to those of
    // this structure.
    std::memcpy(&s->printerData, record, std::min<size_t>(record->wSize, sizeof(PRINTER_DATA_RECORD)));
    LocalFree(record);
    s->printerData.wVersion = PRINTER_DATA_VERSION;
    s->printerData.wSize = sizeof(PRINTER_DATA_RECORD);
    return s;
}

BOOL AllocPageSettings(PUI_SESSION pSession) {
    pSession->pPageSettings =
        static_cast<PPAGE_SETTINGS>(HeapAlloc(pSession->hHeap, HEAP_ZERO_MEMORY, sizeof(PAGE_SETTINGS)));
    return pSession->pPageSettings != nullptr;
}

// Needs the block from AllocPageSettings, and the session's permission, host flag and printer name
// already set, because they are taken over here.
void DevmodeToPageSettings(PUI_SESSION pSession) {
    PPAGE_SETTINGS ps = pSession->pPageSettings;
    const DRIVER_DEVMODE& dm = pSession->dmCurrent;
    const DEVMODE_PRIVATE& p = dm.dmPrivate;
    // Clears the whole block, page handles and dialog state included, so nothing stored in it
    // earlier survives this call.
    std::memset(ps, 0, sizeof(*ps));
    ps->dmPublic = dm.dmPublic;
    ps->dwAppFlags = p.dwAppFlags;
    ps->layout.wOutputPaperIndex = p.wOutputPaperIndex;
    ps->layout.wLastPaperSize = p.wLastPaperSize;
    ps->layout.wManualScale = p.wManualScale;
    ps->layout.dwFitToOutputSize = p.dwFitToOutputSize;
    ps->layout.dwManualScaling = p.dwManualScaling;
    ps->layout.wPagesPerSheet = p.wPagesPerSheet;
    ps->layout.wOrder2Up = p.wOrder2Up;
    ps->layout.wOrder4Up = p.wOrder4Up;
    ps->layout.wOrder8Up = p.wOrder8Up;
    ps->layout.wOrder9Up = p.wOrder9Up;
    ps->quality.wHalftoning = p.wHalftoning;
    ps->quality.wBrightness = p.wBrightness;
    ps->quality.wContrast = p.wContrast;
    ps->quality.wImageRefinement = p.wImageRefinement;
    ps->quality.wTonerDensity = p.wTonerDensity;
    ps->quality.dwTonerSaver = p.dwTonerSaver;
    std::memcpy(ps->forms.aCustomForms, p.aCustomForms, sizeof(p.aCustomForms));
    ps->spooling.dwNoPaperCheck = p.dwNoPaperCheck;
    ps->spooling.dwEmfSpoolingOff = p.dwEmfSpoolingOff;
    // The pages work in dots per inch, whatever form the print quality has in the record.
    ps->quality.wResolution = ResolutionToDpi(dm.dmPublic.dmPrintQuality);
    ps->spooling.hPrinter = pSession->hPrinter;
    ps->bPermission = pSession->bPermission;
    ps->spooling.bNetworkConnection = IsNetworkModelConnection(pSession->hPrinter);
    // A network connection forces EMF spooling off whatever the record says, and
    // PageSettingsToDevmode later writes this 1 back into the record.
    if (ps->spooling.bNetworkConnection) ps->spooling.dwEmfSpoolingOff = 1;
    InitOverlaySettings(&dm, ps, pSession);
    ps->bHostExplorer = pSession->bHostExplorer;
    // Points into the session and is not a copy, so it must not be freed separately.
    ps->pszPrinterName = pSession->szPrinterName;
    LoadProfileSelection(ps);
    BuildHelpFilePath(pSession, ps);
    LoadPaperTableCopy(ps);
    NormalizeLayoutIndexes(ps);
    ClearProfileState(ps);
}

// The reverse of DevmodeToPageSettings for the fields that can be edited. A field added to one of
// the two must be added to the other, or its edits are lost. The overlay is applied last, on a
// record that already holds the other settings.
void PageSettingsToDevmode(PUI_SESSION pSession) {
    const PAGE_SETTINGS* ps = pSession->pPageSettings;
    DRIVER_DEVMODE& dm = pSession->dmCurrent;
    DEVMODE_PRIVATE& p = dm.dmPrivate;
    dm.dmPublic = ps->dmPublic;
    p.wOutputPaperIndex = ps->layout.wOutputPaperIndex;
    p.wLastPaperSize = ps->layout.wLastPaperSize;
    p.wManualScale = ps->layout.wManualScale;
    p.dwFitToOutputSize = ps->layout.dwFitToOutputSize;
    p.dwManualScaling = ps->layout.dwManualScaling;
    p.wPagesPerSheet = ps->layout.wPagesPerSheet;
    p.wOrder2Up = ps->layout.wOrder2Up;
    p.wOrder4Up = ps->layout.wOrder4Up;
    p.wOrder8Up = ps->layout.wOrder8Up;
    p.wOrder9Up = ps->layout.wOrder9Up;
    p.wHalftoning = ps->quality.wHalftoning;
    p.wBrightness = ps->quality.wBrightness;
    p.wContrast = ps->quality.wContrast;
    p.wImageRefinement = ps->quality.wImageRefinement;
    p.wTonerDensity = ps->quality.wTonerDensity;
    p.dwTonerSaver = ps->quality.dwTonerSaver;
    std::memcpy(p.aCustomForms, ps->forms.aCustomForms, sizeof(p.aCustomForms));
    p.dwNoPaperCheck = ps->spooling.dwNoPaperCheck;
    p.dwEmfSpoolingOff = ps->spooling.dwEmfSpoolingOff;
    // Must follow the assignment of dmPublic above, which would otherwise bring back the old
    // resolution. Both directions get the same value.
    dm.dmPublic.dmPrintQuality = ps->quality.wResolution;
    dm.dmPublic.dmYResolution = ps->quality.wResolution;
    p.dwAppFlags = ps->dwAppFlags;
    ApplyOverlayToDevmode(pSession->pPageSettings, &dm);
    SaveProfileSelection(pSession->pPageSettings);
}

// Leaves pszHelpFile null on any failure, which the help code takes as having no help. The path
// belongs to the session heap.
void BuildHelpFilePath(PUI_SESSION pSession, PPAGE_SETTINGS pSettings) {
    static const WCHAR kModelA10[] = u"Velto QMT-A10";
    const WCHAR* file = u"\\3\\zud1a.hlp";
    auto* info = reinterpret_cast<PPRINTER_INFO_2W>(AllocPrinterInfo(pSession->hPrinter, 2));
    // The shorter name also serves as the fallback when the printer's information or its driver
    // name cannot be had.
    if (!info || !info->pDriverName || lstrcmpiW(info->pDriverName, kModelA10) == 0) file = u"\\3\\zud1.hlp";
    if (info) LocalFree(info);

    pSettings->pszHelpFile = nullptr;
    DWORD needed = 0;
    // This first call has no buffer and only asks for the size, which is in bytes, not characters.
    GetPrinterDriverDirectoryW(nullptr, nullptr, 1, nullptr, 0, &needed);
    if (needed == 0) return;
    // 26 bytes more than the folder needs: room for the file name.
    auto* path = static_cast<LPWSTR>(HeapAlloc(pSession->hHeap, HEAP_ZERO_MEMORY, needed + 26));
    if (!path) return;
    if (!GetPrinterDriverDirectoryW(nullptr, nullptr, 1, reinterpret_cast<LPBYTE>(path), needed, &needed)) {
        HeapFree(pSession->hHeap, 0, path);
        return;
    }
    // The longer file name has 12 characters, or 24 bytes, and so fits the 26 added above. A
    // longer name needs a larger allowance.
    lstrcatW(path, file);
    pSettings->pszHelpFile = path;
}

BOOL IsHostExplorer(void) {
    WCHAR path[MAX_PATH + 1] = {};
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    // A length that reaches MAX_PATH means the path was cut off, so its last part cannot be relied
    // on.
    if (length == 0 || length >= MAX_PATH) return FALSE;
    // Moves behind each separator in turn, so C:\Windows\explorer.exe ends at explorer.exe; a path
    // without separators is compared whole.
    const WCHAR* name = path;
    for (const WCHAR* p = path; *p; ++p)
        if (*p == u'\\' || *p == u'/') name = p + 1;
    return lstrcmpiW(name, u"explorer.exe") == 0;
}

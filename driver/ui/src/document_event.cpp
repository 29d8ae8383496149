// Document events: at CreateDC the program's application flags go into
// the settings handed on, and the overlay's printer data become device
// dots kept per process in the registry; each page start and end draws the
// overlay into the application's DC; DeleteDC releases the record.
#include <cstring>
#include <mutex>
#include <utility>

#include "korv/output_size.h"
#include "overlay.h"

namespace {

// The use count of a process's record changes under this lock; the
// count of DCs that hold it is kept here too, so that a record found at
// the first DC of a process is known to be a dead process's.
std::mutex g_recordLock;
DWORD g_heldRecords = 0;

// A driver record made at CREATEDCPRE for a caller without one; freed at
// the CREATEDCPOST of the same CreateDC, on the same thread.
thread_local PDRIVER_DEVMODE t_madeRecord = nullptr;
// Whether that CREATEDCPRE counted a DC in the process's record.
thread_local bool t_recordWritten = false;

void FreeMadeRecord() {
    if (t_madeRecord) LocalFree(t_madeRecord);
    t_madeRecord = nullptr;
}

bool HasPrivatePart(const DEVMODEW* pdm) {
    if (!pdm || pdm->dmSize != DRIVER_DEVMODE_PUBLIC_SIZE || pdm->dmDriverExtra < DRIVER_DEVMODE_PRIVATE_SIZE)
        return false;
    DWORD signature = 0;
    std::memcpy(&signature, reinterpret_cast<const BYTE*>(pdm) + DRIVER_DEVMODE_PUBLIC_SIZE, sizeof signature);
    return signature == DEVMODE_PRIVATE_SIGNATURE;
}

// Defaults, the printer's default settings, then the caller's public part.
// The defaults are those the graphics driver gives a record without its
// private part (the paper table's own default paper), so a program that
// passes none prints as it did before the record was made here.
PDRIVER_DEVMODE MakeDriverRecord(HANDLE hPrinter, const DEVMODEW* pCaller) {
    auto* dm = static_cast<PDRIVER_DEVMODE>(LocalAlloc(LPTR, sizeof(DRIVER_DEVMODE)));
    if (!dm) return nullptr;
    const HMODULE module = UiModule();
    PAPER_TABLE table;
    const BOOL metric = LoadPaperTable(module, &table) ? table.defaultIndex != 1 : IsMetricLocale();
    auto* info = reinterpret_cast<PPRINTER_INFO_2W>(AllocPrinterInfo(hPrinter, 2));
    FillDefaultDevmode(module, dm, info && info->pDriverName ? info->pDriverName : u"", metric);
    if (const DEVMODEW* stored = StoredDevmode(reinterpret_cast<const BYTE*>(info))) MergeDevmode(module, dm, stored, 0);
    if (info) LocalFree(info);
    if (pCaller) MergeDevmode(module, dm, pCaller, 0);
    LoadCustomFormSlots(module, hPrinter, dm->dmPrivate.aCustomForms, CUSTOM_FORM_SLOTS, metric);
    return dm;
}

void ValueName(LPWSTR name, DWORD pid) { wsprintfW(name, u"OVER-PID%d", int(pid)); }

HKEY OpenRecordKey() {
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, OVERLAY_PID_KEY, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
        return nullptr;
    return key;
}

bool ReadRecord(HKEY key, DWORD pid, OVERLAY_PID_RECORD& record) {
    WCHAR name[32];
    ValueName(name, pid);
    DWORD type = 0, size = sizeof record;
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(&record), &size) != ERROR_SUCCESS ||
        type != REG_BINARY || size != sizeof record) {
        std::memset(&record, 0, sizeof record);
        return false;
    }
    record.szFilePath[OVERLAY_PATH_CHARS - 1] = 0;
    return true;
}

bool WriteRecord(HKEY key, DWORD pid, const OVERLAY_PID_RECORD& record) {
    WCHAR name[32];
    ValueName(name, pid);
    return RegSetValueExW(key, name, 0, REG_BINARY, reinterpret_cast<const BYTE*>(&record), sizeof record) ==
           ERROR_SUCCESS;
}

// "OVER-Left" and the like in 1/600 inch to dots of the scaled page.
WORD ScaleValue(DWORD value, LONG scale, int dpi) {
    const ULONGLONG v = ULONGLONG(value & 0xFFFF) * ULONGLONG(DWORD(scale));
    return WORD(dpi == 300 ? v / 200 : v / 100);
}

int OnCreateDcPre(HANDLE hPrinter, ULONG cbIn, PVOID pvIn, ULONG cbOut, PVOID pvOut) {
    FreeMadeRecord();
    t_recordWritten = false;
    if (!pvIn || cbIn < sizeof(DOCEVENT_CREATEDCPRE)) return DOCUMENTEVENT_SUCCESS;
    auto* pre = static_cast<DOCEVENT_CREATEDCPRE*>(pvIn);
    // No settings: nothing to hand back and no overlay record for this DC.
    if (!pre->pdm) return DOCUMENTEVENT_SUCCESS;
    PDRIVER_DEVMODE dm = reinterpret_cast<PDRIVER_DEVMODE>(pre->pdm);
    if (!HasPrivatePart(pre->pdm)) {
        dm = MakeDriverRecord(hPrinter, pre->pdm);
        if (!dm) return DOCUMENTEVENT_SUCCESS;
        t_madeRecord = dm;
    }
    if (pvOut && cbOut >= sizeof(PDEVMODEW)) *static_cast<PDEVMODEW*>(pvOut) = &dm->dmPublic;

    OVERLAY_PID_RECORD record{};
    DWORD filePos = 0;
    if (!ReadOverlayDword(hPrinter, u"OVER-FilePos", &filePos)) filePos = 0;
    record.bOn = BYTE(filePos);
    // The graphics driver ignores the second start of a page only when the
    // settings say the overlay is on.
    dm->dmPrivate.bOverlay = record.bOn;
    if (record.bOn) {
        const int d = ResolutionToDpi(dm->dmPublic.dmPrintQuality);
        dm->dmPublic.dmPrintQuality = SHORT(d);
        LONG S = GetDocumentEventScale(dm);
        if (dm->dmPrivate.wPagesPerSheet != 0)
            S = SHORT(LONG(SHORT(GetNupReductionScale(UiModule(), dm))) * SHORT(S) / 100);
        DWORD order = 0, values[4] = {};
        WCHAR path[OVERLAY_PATH_CHARS] = {};
        if (!ReadOverlayDword(hPrinter, u"OVER-Order", &order) ||
            !ReadOverlayDword(hPrinter, u"OVER-Left", &values[0]) ||
            !ReadOverlayDword(hPrinter, u"OVER-Top", &values[1]) ||
            !ReadOverlayDword(hPrinter, u"OVER-Width", &values[2]) ||
            !ReadOverlayDword(hPrinter, u"OVER-Height", &values[3]) || !ReadOverlayFileName(hPrinter, 1, path)) {
            if (pvOut && cbOut >= sizeof(PDEVMODEW) && dm == t_madeRecord)
                *static_cast<PDEVMODEW*>(pvOut) = nullptr;
            FreeMadeRecord();
            return DOCUMENTEVENT_FAILURE;
        }
        record.bForeground = BYTE(order);
        record.x = ScaleValue(values[0], S, d);
        record.y = ScaleValue(values[1], S, d);
        record.cx = ScaleValue(values[2], S, d);
        record.cy = ScaleValue(values[3], S, d);
        std::memcpy(record.szFilePath, path, sizeof path);

        const bool landscape = dm->dmPublic.dmOrientation == DMORIENT_LANDSCAPE;
        DWORD count = 0;
        PPAPER_LIST_ENTRY list = BuildPaperList(UiModule(), &count, dm);
        // Paper size in dots: the record's own, or its paper code's.
        ULONGLONG w = ULONGLONG(WORD(dm->dmPublic.dmPaperWidth)) * 100;  // micrometres
        ULONGLONG h = ULONGLONG(WORD(dm->dmPublic.dmPaperLength)) * 100;
        if ((w == 0 || h == 0) && list) {
            for (DWORD i = 0; i < count; ++i)
                if (list[i].code == WORD(dm->dmPublic.dmPaperSize)) {
                    w = ULONGLONG(list[i].width);
                    h = ULONGLONG(list[i].height);
                    break;
                }
        }
        if (landscape) std::swap(w, h);
        record.dwPaperWidth = DWORD(w * ULONGLONG(d) / 25400);
        record.dwPaperHeight = DWORD(h * ULONGLONG(d) / 25400);
        const int index = dm->dmPrivate.wOutputPaperIndex;
        if (list && index >= 0 && DWORD(index) < count) {
            LONG L = list[index].leftMargin, T = list[index].topMargin;
            if (landscape) std::swap(L, T);
            const LONG k = d == 600 ? 2 : 1;
            record.wLeftMargin = WORD(L * k * S / 100);
            record.wTopMargin = WORD(T * k * S / 100);
        }
        if (list) LocalFree(list);
    }
    WriteOverlayProcessRecord(hPrinter, &record, GetCurrentProcessId(), dm);
    t_recordWritten = true;
    return DOCUMENTEVENT_SUCCESS;
}

}  // namespace

SHORT GetDocumentEventScale(PDRIVER_DEVMODE pdm) {
    DEVMODE_PRIVATE& p = pdm->dmPrivate;
    const SHORT m = (p.dwAppFlags & APPFLAG_APP_SCALE) ? pdm->dmPublic.dmScale : p.wManualScale;
    PAPER_TABLE table;
    if (!LoadPaperTable(UiModule(), &table)) return 100;
    const SHORT code = SHORT(pdm->dmPublic.dmPaperSize & 0x7FFF);
    int page = -1;
    for (int i = 0; i < PAPER_TABLE_ROWS && page < 0; ++i)
        if (table.rows[i].code == code) page = i;
    if (page < 0) return 100;
    SHORT answer;
    const bool single = p.wPagesPerSheet == 0;
    if (p.dwFitToOutputSize == 1) {
        answer = (single && p.dwManualScaling)
                     ? m
                     : SHORT(korv::output_size::ComputeOutputSizeScale(*pdm, page, p.wOutputPaperIndex));
    } else {
        p.wOutputPaperIndex = SHORT(page);
        answer = (single && p.dwManualScaling) ? m : SHORT(100);
    }
    p.wLastPaperSize = code;
    return answer;
}

void WriteOverlayProcessRecord(HANDLE hPrinter, const OVERLAY_PID_RECORD* pRecord, DWORD dwProcessId,
                               PDRIVER_DEVMODE pdm) {
    if (pdm && HasPrivatePart(&pdm->dmPublic)) GetApplicationFlags(hPrinter, pdm);
    HKEY key = OpenRecordKey();
    if (!key) return;
    std::lock_guard guard(g_recordLock);
    OVERLAY_PID_RECORD stored{};
    // A record left when no DC of this process holds one is a dead
    // process's whose id came round again.
    const bool have = g_heldRecords > 0 && ReadRecord(key, dwProcessId, stored);
    const WORD count = have ? WORD(stored.wUseCount + 1) : WORD(1);
    OVERLAY_PID_RECORD out = *pRecord;
    if (have && pdm && (pdm->dmPrivate.dwAppFlags & APPFLAG_KEEP_FIRST_OVERLAY)) out = stored;
    out.wUseCount = count;
    if (WriteRecord(key, dwProcessId, out)) ++g_heldRecords;
    RegCloseKey(key);
}

void ReadOverlayProcessRecord(HANDLE, POVERLAY_PID_RECORD pRecord, DWORD dwProcessId) {
    std::memset(pRecord, 0, sizeof *pRecord);
    HKEY key = OpenRecordKey();
    if (!key) return;
    ReadRecord(key, dwProcessId, *pRecord);
    RegCloseKey(key);
}

void ReleaseOverlayProcessRecord(HANDLE, DWORD dwProcessId) {
    HKEY key = OpenRecordKey();
    if (!key) return;
    std::lock_guard guard(g_recordLock);
    OVERLAY_PID_RECORD stored;
    if (ReadRecord(key, dwProcessId, stored)) {
        if (stored.wUseCount <= 1) {
            WCHAR name[32];
            ValueName(name, dwProcessId);
            RegDeleteValueW(key, name);
        } else {
            --stored.wUseCount;
            WriteRecord(key, dwProcessId, stored);
        }
    }
    if (g_heldRecords) --g_heldRecords;
    RegCloseKey(key);
}

KORV_EXPORT int WINAPI DrvDocumentEvent(HANDLE hPrinter, HDC hdc, int iEsc, ULONG cbIn, PVOID pvIn, ULONG cbOut,
                                        PVOID pvOut) {
    switch (iEsc) {
        case DOCUMENTEVENT_CREATEDCPRE: return OnCreateDcPre(hPrinter, cbIn, pvIn, cbOut, pvOut);
        case DOCUMENTEVENT_CREATEDCPOST: {
            // No settings handed over: the DC was not made, so its record goes.
            const bool failed = pvIn && cbIn >= sizeof(PDEVMODEW) && !*static_cast<PDEVMODEW*>(pvIn);
            FreeMadeRecord();
            if (failed && t_recordWritten) ReleaseOverlayProcessRecord(hPrinter, GetCurrentProcessId());
            t_recordWritten = false;
            return DOCUMENTEVENT_SUCCESS;
        }
        case DOCUMENTEVENT_STARTPAGE: {
            OVERLAY_PID_RECORD record;
            ReadOverlayProcessRecord(hPrinter, &record, GetCurrentProcessId());
            if (!record.bOn) return DOCUMENTEVENT_SUCCESS;
            // The page is started here so the overlay lies behind what the
            // application draws; the driver ignores the second start.
            StartPage(hdc);
            // Drawn once: behind (order 0) here, over (any other order) at
            // the end, whatever the file position that switched it on.
            if (!record.bForeground) DrawOverlay(hdc, &record);
            return DOCUMENTEVENT_SUCCESS;
        }
        case DOCUMENTEVENT_ENDPAGE: {
            OVERLAY_PID_RECORD record;
            ReadOverlayProcessRecord(hPrinter, &record, GetCurrentProcessId());
            if (record.bOn && record.bForeground) DrawOverlay(hdc, &record);
            return DOCUMENTEVENT_SUCCESS;
        }
        case DOCUMENTEVENT_DELETEDC: ReleaseOverlayProcessRecord(hPrinter, GetCurrentProcessId()); break;
        default: break;
    }
    return DOCUMENTEVENT_SUCCESS;
}

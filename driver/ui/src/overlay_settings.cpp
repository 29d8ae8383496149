// The overlay's printer data: loading it into the page settings, handing
// the switch to the settings record, saving the dialog's choices and the
// file history, and the units, page sizes and standard placement that the
// dialog shows.
#include <algorithm>
#include <cstring>

#include "overlay.h"

namespace {

// The order is shared with the field and default arrays in LoadOverlaySettings and the value array
// in SaveOverlaySettings. A new entry has to go into all four at the same position, and the count
// of 11 changes with it.
const WCHAR* const kDwordNames[11] = {u"OVER-FilePos", u"OVER-Order",  u"OVER-Unit",   u"OVER-Left",
                                      u"OVER-Top",     u"OVER-Width",  u"OVER-Height", u"OVER-SLeft",
                                      u"OVER-STop",    u"OVER-SWidth", u"OVER-SHeight"};

// Places count from 1 while the history array counts from 0, so paths[0] is stored as
// OVER-FileName1.
void FileNameValue(LPWSTR name, int place) { wsprintfW(name, u"OVER-FileName%d", place); }

// The first path is the one LoadOverlaySettings takes as the current file; an empty string marks a
// free place.
struct History {
    WCHAR paths[OVERLAY_HISTORY][OVERLAY_PATH_CHARS];
};

void ReadHistory(HANDLE hPrinter, History& h) {
    for (int i = 0; i < OVERLAY_HISTORY; ++i)
        if (!ReadOverlayFileName(hPrinter, i + 1, h.paths[i])) h.paths[i][0] = 0;
}

// Writes every place, the empty ones too, so that a path which moved away is overwritten. One
// failure does not stop the rest but makes the result FALSE.
BOOL WriteHistory(HANDLE hPrinter, const History& h) {
    BOOL ok = TRUE;
    for (int i = 0; i < OVERLAY_HISTORY; ++i) {
        WCHAR name[32];
        FileNameValue(name, i + 1);
        // The byte count of a REG_SZ value includes the ending zero: a path of 10 characters takes
        // 22 bytes, an empty one 2.
        const DWORD bytes = DWORD(lstrlenW(h.paths[i]) + 1) * sizeof(WCHAR);
        if (SetPrinterDataW(hPrinter, name, REG_SZ, reinterpret_cast<LPBYTE>(const_cast<LPWSTR>(h.paths[i])), bytes) !=
            ERROR_SUCCESS)
            ok = FALSE;
    }
    return ok;
}

// Compares without regard to case and skips free places, so an empty path is not found. Returns an
// index from 0, or -1.
int FindInHistory(const History& h, LPCWSTR path) {
    for (int i = 0; i < OVERLAY_HISTORY; ++i)
        if (h.paths[i][0] && lstrcmpiW(h.paths[i], path) == 0) return i;
    return -1;
}

void CopyPath(LPWSTR target, LPCWSTR source) { CopyStringN(target, source, OVERLAY_PATH_CHARS); }

}  // namespace

// The target is written only on success, so a caller can tell a missing value from a stored 0 and
// put in its own default. A value that is not exactly four bytes long counts as missing.
BOOL ReadOverlayDword(HANDLE hPrinter, LPCWSTR pName, PDWORD pValue) {
    DWORD type = 0, value = 0, needed = 0;
    if (GetPrinterDataW(hPrinter, const_cast<LPWSTR>(pName), &type, reinterpret_cast<LPBYTE>(&value), sizeof value,
                        &needed) != ERROR_SUCCESS ||
        needed != sizeof value)
        return FALSE;
    *pValue = value;
    return TRUE;
}

// The buffer must hold OVERLAY_PATH_CHARS characters. It ends up empty on any failure, also when
// the stored text is too long for it.
BOOL ReadOverlayFileName(HANDLE hPrinter, int place, LPWSTR pBuffer) {
    WCHAR name[32];
    FileNameValue(name, place);
    DWORD type = 0, needed = 0;
    std::memset(pBuffer, 0, OVERLAY_PATH_CHARS * sizeof(WCHAR));
    if (GetPrinterDataW(hPrinter, name, &type, reinterpret_cast<LPBYTE>(pBuffer), OVERLAY_PATH_CHARS * sizeof(WCHAR),
                        &needed) != ERROR_SUCCESS) {
        pBuffer[0] = 0;
        return FALSE;
    }
    // Printer data can come back without an ending zero, so the last character is forced to 0.
    pBuffer[OVERLAY_PATH_CHARS - 1] = 0;
    return TRUE;
}

DWORD ReadOverlayFilePos(HANDLE hPrinter) {
    DWORD value = 0;
    return ReadOverlayDword(hPrinter, u"OVER-FilePos", &value) ? value : 0;
}

// Fills the overlay record from the printer and compares it with the switch in dmOverlay, which
// therefore has to be filled first. It sets bOverlayChanged on a difference but does not clear it.
void LoadOverlaySettings(PPAGE_SETTINGS pSettings) {
    OVERLAY_SETTINGS& o = pSettings->overlay;
    HANDLE printer = pSettings->spooling.hPrinter;
    std::memset(&o, 0, sizeof o);
    DWORD* fields[11] = {&o.dwFilePos, &o.dwOrder,    &o.dwUnit,     &o.dwLeft,     &o.dwTop,       &o.dwWidth,
                         &o.dwHeight,  &o.dwStdLeft, &o.dwStdTop,   &o.dwStdWidth, &o.dwStdHeight};
    // The unit is 1 in a metric locale. The standard size of 600 by 600 is one inch square, as
    // overlay values count 600 to the inch.
    const DWORD defaults[11] = {0, 0, DWORD(IsMetricLocale() ? 1 : 0), 0, 0, 0, 0, 0, 0, 600, 600};
    for (int i = 0; i < 11; ++i)
        if (!ReadOverlayDword(printer, kDwordNames[i], fields[i])) *fields[i] = defaults[i];
    WCHAR path[OVERLAY_PATH_CHARS];
    if (ReadOverlayFileName(printer, 1, path)) UnicodeToAnsiString(o.szFilePath, path, sizeof o.szFilePath);
    o.szFilePath[sizeof o.szFilePath - 1] = 0;
    // The switch and the three bytes after it, as one value.
    DWORD current = 0;
    std::memcpy(&current, &pSettings->dmOverlay.dmPrivate.bOverlay, sizeof current);
    // When the settings record and the printer disagree, the printer's value wins: the flag makes
    // ApplyOverlayToDevmode copy it over.
    if (current != o.dwFilePos) pSettings->bOverlayChanged = TRUE;
}

// The steps depend on their order: the record is copied and the flag cleared before
// LoadOverlaySettings, which compares against the one and may set the other. The session's printer
// handle is used only if the settings have none.
void InitOverlaySettings(const DRIVER_DEVMODE* pdm, PPAGE_SETTINGS pSettings, PUI_SESSION pSession) {
    if (pdm)
        pSettings->dmOverlay = *pdm;
    else
        std::memset(&pSettings->dmOverlay, 0, sizeof(pSettings->dmOverlay));
    pSettings->bOverlayChanged = FALSE;
    pSettings->pSession = pSession;
    if (!pSettings->spooling.hPrinter && pSession) pSettings->spooling.hPrinter = pSession->hPrinter;
    LoadOverlaySettings(pSettings);
}

// TRUE tells the caller that the record was written. The flag stays set, so a later call writes
// again.
BOOL ApplyOverlayToDevmode(PPAGE_SETTINGS pSettings, PDRIVER_DEVMODE pdm) {
    if (!pSettings || !pSettings->bOverlayChanged) return FALSE;
    pdm->dmPrivate.bOverlay = static_cast<BYTE>(pSettings->overlay.dwFilePos);
    return TRUE;
}

// Puts a path into the history. With A, B, C stored, C gives C, A, B, and a new D gives D, A, B,
// C; with an overlay already on, D gives A, D, B, C. When all places are taken, a new path pushes
// out the last one.
BOOL MoveOverlayHistory(HANDLE hPrinter, LPCWSTR pPath, BOOL bOverlayWasOn) {
    if (!pPath || !*pPath) return FALSE;
    History h;
    ReadHistory(hPrinter, h);
    const int k = FindInHistory(h, pPath);
    if (k >= 0) {
        // Runs downwards so that each path is copied on before its place is overwritten.
        for (int i = k; i > 0; --i) CopyPath(h.paths[i], h.paths[i - 1]);
        CopyPath(h.paths[0], pPath);
    } else {
        for (int i = OVERLAY_HISTORY - 1; i > 0; --i) CopyPath(h.paths[i], h.paths[i - 1]);
        // With an overlay already on, its file keeps the first place.
        CopyPath(h.paths[bOverlayWasOn ? 1 : 0], pPath);
    }
    return WriteHistory(hPrinter, h);
}

// Closes the gap by moving the later paths up one place and frees the last. A path that is not in
// the history counts as success, and nothing is written.
BOOL RemoveFromOverlayHistory(HANDLE hPrinter, LPCWSTR pPath) {
    History h;
    ReadHistory(hPrinter, h);
    const int k = FindInHistory(h, pPath);
    if (k < 0) return TRUE;
    for (int i = k; i < OVERLAY_HISTORY - 1; ++i) CopyPath(h.paths[i], h.paths[i + 1]);
    h.paths[OVERLAY_HISTORY - 1][0] = 0;
    return WriteHistory(hPrinter, h);
}

// Opens a printer handle of its own, as writing printer data needs administer access. If that
// fails, the dialog's choices are replaced by what the printer holds and the result is FALSE.
BOOL SaveOverlaySettings(PPAGE_SETTINGS pSettings) {
    HANDLE printer = nullptr;
    PRINTER_DEFAULTSW access{nullptr, nullptr, PRINTER_ACCESS_ADMINISTER};
    if (!pSettings->pszPrinterName ||
        !OpenPrinterW(const_cast<LPWSTR>(pSettings->pszPrinterName), &printer, &access)) {
        LoadOverlaySettings(pSettings);
        return FALSE;
    }
    // Set whether or not the writes below succeed, so ApplyOverlayToDevmode passes the switch on
    // in either case.
    pSettings->bOverlayChanged = TRUE;
    const OVERLAY_SETTINGS& o = pSettings->overlay;
    const DWORD values[11] = {o.dwFilePos, o.dwOrder,   o.dwUnit,   o.dwLeft,     o.dwTop,      o.dwWidth,
                              o.dwHeight,  o.dwStdLeft, o.dwStdTop, o.dwStdWidth, o.dwStdHeight};
    BOOL ok = TRUE;
    for (int i = 0; i < 11; ++i)
        if (SetPrinterDataW(printer, const_cast<LPWSTR>(kDwordNames[i]), REG_DWORD,
                            reinterpret_cast<LPBYTE>(const_cast<DWORD*>(&values[i])), sizeof(DWORD)) != ERROR_SUCCESS)
            ok = FALSE;
    // The history is touched only with the overlay on; a file picked while it is off is not
    // recorded.
    if (o.dwFilePos != 0) {
        WCHAR path[OVERLAY_PATH_CHARS] = {};
        AnsiToUnicodeString(path, o.szFilePath, OVERLAY_PATH_CHARS);
        History h;
        ReadHistory(printer, h);
        const int k = FindInHistory(h, path);
        if (k != 0 && path[0]) {
            // A known path at index 2 shifts only the two before it; a new one shifts the whole
            // list and drops the last. At index 0 nothing has to move, and the write is skipped.
            const int last = k > 0 ? k : OVERLAY_HISTORY - 1;
            for (int i = last; i > 0; --i) CopyPath(h.paths[i], h.paths[i - 1]);
            CopyPath(h.paths[0], path);
            if (!WriteHistory(printer, h)) ok = FALSE;
        }
    }
    ClosePrinter(printer);
    return ok;
}

BOOL IsPrintJobQueued(PPAGE_SETTINGS pSettings) {
    HANDLE printer = nullptr;
    PRINTER_DEFAULTSW access{nullptr, nullptr, PRINTER_ACCESS_USE};
    if (!pSettings || !pSettings->pszPrinterName ||
        !OpenPrinterW(const_cast<LPWSTR>(pSettings->pszPrinterName), &printer, &access))
        return FALSE;
    DWORD needed = 0, returned = 0;
    // Called with no buffer just to learn the size: any needed bytes mean at least one job. A
    // printer that cannot be opened reports no job.
    EnumJobsW(printer, 0, 0xFFFFFFFF, 2, nullptr, 0, &needed, &returned);
    ClosePrinter(printer);
    return needed != 0;
}

// Gives the full sheet in 600ths of an inch, with the sides swapped for landscape. Both sizes are
// set to 0 first, so a caller may test them instead of the result.
BOOL OverlayPageSize(const PAPER_TABLE_ENTRY* pRows, const CUSTOM_FORM_SLOT* pSlots, SHORT paperCode,
                     BOOL bLandscape, PLONG pWidth, PLONG pHeight) {
    *pWidth = *pHeight = 0;
    const PAPER_TABLE_ENTRY* row = nullptr;
    for (int i = 0; i < PAPER_TABLE_ROWS && !row; ++i)
        if (pRows[i].code == paperCode) row = &pRows[i];
    if (!row) return FALSE;
    LONG w, h;
    // The size of a custom form comes from its slot; its table row only shows that the code
    // exists.
    if (paperCode >= PAPER_CODE_FORM1 && paperCode <= PAPER_CODE_FORM3) {
        const CUSTOM_FORM_SLOT& s = pSlots[paperCode - PAPER_CODE_FORM1];
        if (s.unit == 1) {
            // Unit 1 holds thousandths of an inch: 8500 becomes 5100. Multiplying before dividing
            // keeps the fraction.
            w = LONG(s.cx) * 6 / 10;
            h = LONG(s.cy) * 6 / 10;
        } else {
            // Otherwise the slot holds tenths of a millimetre, 254 to the inch: 2100 becomes 4960.
            w = LONG(s.cx) * 600 / 254;
            h = LONG(s.cy) * 600 / 254;
        }
    } else {
        // The table counts 300 to the inch and gives one margin, taken for both sides: margin 50
        // and printable width 2380 make (100 + 2380) * 2 = 4960.
        w = (2 * LONG(row->leftMargin) + row->printableWidth) * 2;
        h = (2 * LONG(row->topMargin) + row->printableHeight) * 2;
    }
    if (bLandscape) std::swap(w, h);
    *pWidth = w;
    *pHeight = h;
    return TRUE;
}

// Centres the file at its natural size on the page; the array receives left, top, width and
// height. Returns 0 when done or when there is no path, 1 if the file cannot be opened, 2 if its
// type is unknown. The array is filled in all these cases, by default with one inch square at the
// corner.
int ComputeStandardPlacement(LPCWSTR pPath, const PAPER_TABLE_ENTRY* pRows, const CUSTOM_FORM_SLOT* pSlots,
                             SHORT paperCode, BOOL bLandscape, DWORD pPlacement[4]) {
    pPlacement[0] = pPlacement[1] = 0;
    pPlacement[2] = pPlacement[3] = 600;
    if (!pPath || !*pPath) return 0;
    HANDLE file = OpenOverlayFile(pPath);
    if (file == INVALID_HANDLE_VALUE) return 1;
    DWORD w = 600, h = 600;
    const int type = GetOverlayFileType(file);
    BOOL read = FALSE;
    if (type == OVERLAY_FILE_BITMAP)
        read = GetBitmapNaturalSize(file, &w, &h);
    else if (type != OVERLAY_FILE_NONE)
        read = GetMetafileNaturalSize(file, &w, &h);
    CloseHandle(file);
    if (type == OVERLAY_FILE_NONE) return 2;
    // A file of a known type whose size cannot be read is still accepted and gets the default
    // square.
    if (!read || w == 0 || h == 0) w = h = 600;
    // The larger side at most 16.54 inches, the proportions kept.
    const ULONGLONG W = w, H = h;
    // The shorter side is computed from the 64-bit copies, as the product may exceed 32 bits; half
    // the divisor is added to round. A file of 20000 by 10000 ends up with the limit as width and
    // half of it as height.
    if (W >= H && W > OVERLAY_MAX_VALUE) {
        h = DWORD((W / 2 + H * OVERLAY_MAX_VALUE) / W);
        w = OVERLAY_MAX_VALUE;
    } else if (H > W && H > OVERLAY_MAX_VALUE) {
        w = DWORD((H / 2 + W * OVERLAY_MAX_VALUE) / H);
        h = OVERLAY_MAX_VALUE;
    }
    LONG pw = 0, ph = 0;
    OverlayPageSize(pRows, pSlots, paperCode, bLandscape, &pw, &ph);
    // A width of 600 on a page 4960 wide starts at 2180. An overlay larger than the page, or a
    // page of unknown size, starts at 0.
    pPlacement[0] = LONG(w) < pw ? DWORD((pw - LONG(w)) / 2) : 0;
    pPlacement[1] = LONG(h) < ph ? DWORD((ph - LONG(h)) / 2) : 0;
    pPlacement[2] = w;
    pPlacement[3] = h;
    return 0;
}

void FormatOverlayValue(DWORD value, BOOL bCentimetres, LPWSTR pText) {
    const ULONGLONG v = value;
    ULONGLONG whole, part;
    if (bCentimetres) {
        // Works in 600ths of a hundredth of a centimetre, with 300 added to round: 600 gives
        // 152700, so whole is 2, part is 54 and the text is 2.54.
        const ULONGLONG t = v * 254 + 300;
        whole = t / 60000;
        part = (t / 600) % 100;
    } else {
        whole = v / 600;
        part = ((v % 600) + 3) * 100 / 600;
        // Rounding can reach a full inch: 597 gives (597 + 3) * 100 / 600 = 100, which carries to
        // 1.00.
        if (part >= 100) ++whole, part -= 100;
    }
    wsprintfW(pText, u"%d.%02d", int(whole), int(part));
}

// Reads at most two decimals and ignores what follows: 2.5 gives 250, .5 gives 50, 1.x5 gives 105.
// Text without a digit gives -1, which HundredthsToOverlayValue turns into 0.
int ParseOverlayHundredths(LPCWSTR pText) {
    int whole = 0, part = 0;
    bool digits = false;
    const WCHAR* p = pText;
    for (; *p >= u'0' && *p <= u'9'; ++p) {
        // The cap keeps a long row of digits from overflowing the int, here and in the
        // multiplication by 100 at the end.
        whole = std::min(whole * 10 + (*p - u'0'), 100000);
        digits = true;
    }
    if (*p == u'.') {
        ++p;
        for (int i = 0; i < 2; ++i) {
            part *= 10;
            if (*p >= u'0' && *p <= u'9') {
                part += *p - u'0';
                digits = true;
                ++p;
            } else if (*p) {
                ++p;  // a non-digit after the point counts as 0
            }
        }
    }
    return digits ? whole * 100 + part : -1;
}

DWORD HundredthsToOverlayValue(int hundredths, BOOL bCentimetres) {
    if (hundredths < 0) return 0;
    const ULONGLONG h = ULONGLONG(hundredths);
    // One hundredth of an inch is 6 units, so 250 gives 1500. For centimetres h * 600 / 254 is
    // doubled above and below so that half the divisor is a whole number: 254 gives 305054 / 508 =
    // 600.
    return bCentimetres ? DWORD((h * 1200 + 254) / 508) : DWORD(h * 6);
}

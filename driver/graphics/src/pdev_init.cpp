// Building an instance from the application's settings: defaults, merge,
// custom forms, printer data, geometry, halftone data and the copies of the
// settings that drawing reads.
#include <cstring>

#include "korv/settings.h"
#include "korv/settings_spooler.h"
#include "pdev.h"

namespace {

// A printer data value as a number: decimal text, or a 32-bit value.
bool ReadPrinterNumber(HANDLE hPrinter, LPCWSTR pName, long* pValue) {
    BYTE data[64] = {};
    DWORD type = 0, needed = 0;
    // Only 62 of the 64 zeroed bytes are offered, so a zero WCHAR is left after the data. A longer
    // value makes the call fail, and the caller then uses its default.
    DWORD rc = GetPrinterDataW(hPrinter, const_cast<LPWSTR>(pName), &type, data, sizeof(data) - 2,
                               &needed);
    if (rc != ERROR_SUCCESS) return false;
    if (type == REG_SZ || type == REG_EXPAND_SZ) {
        const WCHAR* text = reinterpret_cast<const WCHAR*>(data);
        // The size comes back in bytes. A terminator counted in it does no harm, because the digit
        // loop stops at the first character that is not a digit.
        const size_t chars = needed / sizeof(WCHAR);
        long value = 0;
        size_t i = 0;
        while (i < chars && text[i] == u' ') ++i;
        const size_t first = i;
        for (; i < chars && text[i] >= u'0' && text[i] <= u'9'; ++i) {
            value = value * 10 + (text[i] - u'0');
            // The limit keeps text values within a SHORT and stops the sum long before it could
            // overflow: "32767" is accepted, "32768" is refused.
            if (value > 0x7FFF) return false;
        }
        // Text without a leading digit, such as "" or "-5", is no number, while "12abc" reads as
        // 12.
        if (i == first) return false;
        *pValue = value;
        return true;
    }
    // Any other type counts when it holds exactly four bytes. The limit for text does not apply
    // here.
    if (needed == sizeof(DWORD)) {
        DWORD v = 0;
        std::memcpy(&v, data, sizeof(v));
        *pValue = static_cast<long>(v);
        return true;
    }
    return false;
}

// Expects a negative quality. DMRES_HIGH is -4, the lowest of the DMRES_* values, so anything at
// or below it gives 600.
SHORT NormalizedQuality(SHORT quality) {
    if (quality <= DMRES_HIGH) return 600;
    return 300;  // DMRES_MEDIUM, DMRES_LOW, DMRES_DRAFT
}

}  // namespace

void NormalizeResolution(PDEVMODEW pdmTarget, const DEVMODEW* pdmSource) {
    // Zero and positive qualities are left alone. Source and target may be the same record, since
    // the quality is read before anything is written.
    if (!pdmTarget || !pdmSource || pdmSource->dmPrintQuality >= 0) return;
    const SHORT dpi = NormalizedQuality(pdmSource->dmPrintQuality);
    pdmTarget->dmPrintQuality = dpi;
    pdmTarget->dmYResolution = dpi;
}

BOOL FillDefaultDevmodeGd(HMODULE hModule, PDRIVER_DEVMODE pdm, LPCWSTR pDeviceName, BOOL bMetric) {
    FillDefaultDevmode(hModule, pdm, pDeviceName, bMetric);
    // The driver loads no strings for names: forms come from the spooler.
    std::memset(pdm->dmPublic.dmFormName, 0, sizeof(pdm->dmPublic.dmFormName));
    for (auto& slot : pdm->dmPrivate.aCustomForms) std::memset(slot.name, 0, sizeof(slot.name));
    return TRUE;
}

BOOL MergeDevmodeGd(HMODULE hModule, PDRIVER_DEVMODE pdm, const DEVMODEW* pdmIn, BOOL bMetric) {
    if (!pdmIn) return TRUE;
    if (!MergeDevmode(hModule, pdm, pdmIn, 0)) return FALSE;
    DEVMODEW& cur = pdm->dmPublic;
    // Read after the merge, so these are the flags of the merged settings, not those of the input.
    const DWORD F = pdm->dmPrivate.dwAppFlags;

    // The user paper stands for the custom form the application chose.
    if ((F & APPFLAG_CUSTOM_AS_USER_PAPER) && (pdmIn->dmFields & DM_PAPERSIZE) &&
        pdmIn->dmPaperSize == PAPER_CODE_USER) {
        SHORT code = PAPER_CODE_FORM1;
        const size_t at = size_t(pdmIn->dmSize) + offsetof(DEVMODE_PRIVATE, wUserPaperCode);
        // The private part starts dmSize bytes into the input, and a shorter one may end before
        // this field. The code is read only if dmDriverExtra covers it; otherwise, or when it is
        // out of range, the first form stands.
        if (pdmIn->dmDriverExtra >= offsetof(DEVMODE_PRIVATE, wUserPaperCode) + sizeof(SHORT)) {
            std::memcpy(&code, reinterpret_cast<const BYTE*>(pdmIn) + at, sizeof(code));
            if (code < PAPER_CODE_FORM1 || code > PAPER_CODE_FORM3) code = PAPER_CODE_FORM1;
        }
        cur.dmPaperSize = code;
    }
    if (F & APPFLAG_CUSTOM_PAPER_DIMS) {
        if (cur.dmPaperSize >= PAPER_CODE_FORM1 && cur.dmPaperSize <= PAPER_CODE_FORM3) {
            // Landscape forms are stored with the short side as the width: 2970 x 2100 becomes
            // 2100 x 2970.
            if (cur.dmOrientation == DMORIENT_LANDSCAPE && cur.dmPaperWidth > cur.dmPaperLength) {
                const SHORT w = cur.dmPaperWidth;
                cur.dmPaperWidth = cur.dmPaperLength;
                cur.dmPaperLength = w;
            }
            cur.dmFields |= DM_PAPERLENGTH | DM_PAPERWIDTH;
        } else {
            cur.dmFields &= ~DWORD(DM_PAPERLENGTH | DM_PAPERWIDTH);
        }
    }
    // Out-of-range private values fall back to this driver's defaults.
    SanitizeDevmodePrivate(hModule, &pdm->dmPrivate, bMetric);
    return TRUE;
}

// Later steps read what earlier ones stored in the instance, so the order matters. A FALSE return
// leaves it partly filled, with both signatures already set.
BOOL InitPdevFromDevmode(PDEV* ppdev, const DEVMODEW* pdmApp, LPCWSTR pDeviceName) {
    ppdev->dwSignature = PDEV_SIGNATURE;
    ppdev->dwSignature2 = PDEV_SIGNATURE;
    ppdev->dwState = 0;

    const BOOL bMetric = IsPaperTableMetric(ppdev->hModule);
    DRIVER_DEVMODE& dm = ppdev->dm;
    FillDefaultDevmodeGd(ppdev->hModule, &dm, pDeviceName, bMetric);
    if (pdmApp) {
        // The application's record is input: normalise a private copy.
        if (pdmApp->dmSize < DEVMODE_MIN_PUBLIC_SIZE) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        const size_t bytes = size_t(pdmApp->dmSize) + pdmApp->dmDriverExtra;
        // The block is never smaller than DEVMODEW, so the members missing from a short record
        // read as zero.
        auto* copy = static_cast<DEVMODEW*>(ppdev->AllocZeroed(bytes < sizeof(DEVMODEW) ? sizeof(DEVMODEW) : bytes));
        if (!copy) return FALSE;
        std::memcpy(copy, pdmApp, bytes);
        NormalizeResolution(copy, copy);
        const BOOL merged = MergeDevmodeGd(ppdev->hModule, &dm, copy, bMetric);
        // Freed before the result is tested, so a failed merge releases the copy too.
        ppdev->FreeHeap(copy);
        if (!merged) return FALSE;
    }
    // Done again on the merged settings, which can still hold a negative quality, for instance
    // when the application passed no record.
    NormalizeResolution(&dm.dmPublic, &dm.dmPublic);
    // A resolution the device does not have would become a divisor.
    if (dm.dmPublic.dmPrintQuality != 300 && dm.dmPublic.dmPrintQuality != 600)
        dm.dmPublic.dmPrintQuality = 600;

    if (ppdev->hPrinter)
        LoadCustomFormSlots(ppdev->hModule, ppdev->hPrinter, dm.dmPrivate.aCustomForms,
                            CUSTOM_FORM_SLOTS, bMetric);

    ppdev->cPagesStarted = 0;
    long value = 0;
    // Printer data decides the model and the halftone value, replacing whatever the merge brought
    // in; 2 and 1 stand in when a value cannot be read.
    dm.dmPrivate.wModel = ReadPrinterNumber(ppdev->hPrinter, u"MODEL", &value) ? SHORT(value) : 2;
    dm.dmPrivate.dwHalftone =
        ReadPrinterNumber(ppdev->hPrinter, u"HALFTONE", &value) ? DWORD(value) : 1;

    const DEVMODEW& pub = dm.dmPublic;
    const DEVMODE_PRIVATE& priv = dm.dmPrivate;
    ppdev->dwAppFlags = priv.dwAppFlags;
    ppdev->bLandscape = pub.dmOrientation == DMORIENT_LANDSCAPE ? 1 : 0;
    ppdev->wResolution = pub.dmPrintQuality;
    // The call receives only the instance, so the flags, orientation and resolution are stored
    // before it.
    if (!ComputePageGeometry(ppdev)) return FALSE;

    ppdev->dwCollate = pub.dmCollate;
    ppdev->wModel = priv.wModel;
    ppdev->wCopies = pub.dmCopies;
    ppdev->dwDefaultSource = DWORD(pub.dmDefaultSource);
    const DWORD source = ppdev->dwDefaultSource;
    // Sources other than 1 and 2 are recorded as 0 in both fields.
    ppdev->dwSourceA = ppdev->dwSourceB = (source == 1 || source == 2) ? source : 0;
    ppdev->wDuplex = pub.dmDuplex;
    // The custom form that the output paper uses (slot 0 for other codes).
    const SHORT outputCode = ppdev->outputPaper.code;
    const int slot = (outputCode >= PAPER_CODE_FORM1 && outputCode <= PAPER_CODE_FORM3)
                         ? outputCode - PAPER_CODE_FORM1
                         : 0;
    CopyStringN(ppdev->szFormName, priv.aCustomForms[slot].name, PDEV_FORM_NAME_CHARS);
    ppdev->wBandHeight = GetBandHeight(ppdev->wResolution);
    ppdev->wHalftoning = priv.wHalftoning;

    // Resolution and halftoning mode select the entry of the data file, so both are set by now.
    if (!LoadHalftoneData(ppdev)) return FALSE;

    // Scales 100 to 256, multiplying first to keep precision: 25 gives 64, and 33 gives 84 after
    // truncation.
    ppdev->wBrightness256 = SHORT(priv.wBrightness * 2 * 256 / 200);
    ppdev->wContrast = priv.wContrast;
    ppdev->wImageRefinement = priv.wImageRefinement;
    ppdev->dwTonerSaver = priv.dwTonerSaver;
    ppdev->dwHalftone = priv.dwHalftone;
    ppdev->wTonerDensity = priv.wTonerDensity;
    ppdev->dwReservedOption = priv.dwReservedOption;
    ppdev->dwEmfSpoolingOff = priv.dwEmfSpoolingOff;
    ppdev->dwPrinterNoCheck = priv.dwPrinterNoCheck;
    ppdev->dwNoPaperCheck = priv.dwNoPaperCheck;
    ppdev->bOverlay = priv.bOverlay;
    // Gives 24 at 600 dpi and 12 at 300, never zero, because the resolution was limited to these
    // two above.
    ppdev->dwStyleDenominator = DWORD(ppdev->wResolution / 25);
    // The zeroed allocation does not provide these starting values, as several of them are not
    // zero.
    ppdev->bPendingRop3 = PDEV_NO_PENDING_ROP3;
    ppdev->wPendingBrush = PDEV_NO_PENDING_BRUSH;
    ppdev->bFillBlack = 0;
    ppdev->bLastFillRop = PDEV_FIRST_FILL_ROP;
    ppdev->dwLastFillClip = 0;
    return TRUE;
}

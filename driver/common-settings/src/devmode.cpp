// Defaults, merge and copies of the settings record.
#include <cstddef>
#include <cstring>

#include "korv/settings.h"
#include "windows.h"

// Builds the default settings record, overlays records of different lengths and brings incoming
// values back into range. CopyDevmodeParts is the base: it copies what two records share while the
// target keeps its own shape, and both the merge and the copy to the caller rest on it. A merge
// works on a scratch record, moves accepted public fields across one at a time, then takes the
// private part whole and sanitizes it. This table is read by index: driver version and private
// size of the current layout, then the same pair for the 351 layout.
const WORD g_DriverVersionTable[4] = {DRIVER_DEVMODE_DRIVER_VERSION, DRIVER_DEVMODE_PRIVATE_SIZE,
                                      DEVMODE_351_DRIVER_VERSION, DEVMODE_351_PRIVATE_SIZE};

namespace {

// These bits say which public fields count as set. FillDefaultDevmode also fills dmScale and
// dmDuplex, but their bits stay out, so a reader that goes by dmFields does not take them as
// chosen.
constexpr DWORD kDefaultFields = DM_ORIENTATION | DM_PAPERSIZE | DM_COPIES | DM_DEFAULTSOURCE |
                                 DM_PRINTQUALITY | DM_COLOR | DM_YRESOLUTION | DM_TTOPTION |
                                 DM_COLLATE;
static_assert(kDefaultFields == 0xEF03);

// The private part starts where the record's own dmSize says, not at sizeof(DEVMODEW), because
// records of several public sizes pass through here.
BYTE* PrivatePart(PDEVMODEW pdm) { return reinterpret_cast<BYTE*>(pdm) + pdm->dmSize; }
const BYTE* PrivatePart(const DEVMODEW* pdm) {
    return reinterpret_cast<const BYTE*>(pdm) + pdm->dmSize;
}

bool Usable(const DEVMODEW* pdm) { return DevmodeTrustedSize(pdm) != 0; }

}  // namespace

// Unit 0 counts tenths of a millimetre, so 2100 x 2970 is 210 x 297 mm; unit 1 counts thousandths
// of an inch, so 8500 x 11000 is 8.5 x 11 inches. The margins stay zero from the memset.
void FillDefaultCustomFormSlot(HMODULE hModule, PCUSTOM_FORM_SLOT pSlot, int slot, BOOL bMetric) {
    std::memset(pSlot, 0, sizeof(*pSlot));
    if (bMetric) {
        pSlot->cx = 2100;
        pSlot->cy = 2970;
        pSlot->unit = 0;
    } else {
        pSlot->cx = 8500;
        pSlot->cy = 11000;
        pSlot->unit = 1;
    }
    WCHAR name[CUSTOM_FORM_NAME_CHARS] = {};
    LoadStringW(hModule, IDS_FORM1_PAPER + slot, name, CUSTOM_FORM_NAME_CHARS);
    // CopyStringN counts the terminator in its limit, hence the + 1: at most CUSTOM_FORM_NAME_CUT
    // characters of the name survive.
    CopyStringN(pSlot->name, name, CUSTOM_FORM_NAME_CUT + 1);
}

// Clears the record first, so a field not assigned below is zero. Sizes, versions and the private
// signature must be set, since CopyDevmodeParts and MergeDevmode decide by them what can be read.
// Private defaults should agree with the fallbacks in SanitizeDevmodePrivate.
BOOL FillDefaultDevmode(HMODULE hModule, PDRIVER_DEVMODE pdm, LPCWSTR pDriverName, BOOL bMetric) {
    std::memset(pdm, 0, sizeof(*pdm));
    DEVMODEW& pub = pdm->dmPublic;
    if (pDriverName) CopyStringN(pub.dmDeviceName, pDriverName, CCHDEVICENAME);
    pub.dmSpecVersion = DRIVER_DEVMODE_SPEC_VERSION;
    pub.dmDriverVersion = DRIVER_DEVMODE_DRIVER_VERSION;
    pub.dmSize = DRIVER_DEVMODE_PUBLIC_SIZE;
    pub.dmDriverExtra = DRIVER_DEVMODE_PRIVATE_SIZE;
    pub.dmFields = kDefaultFields;
    pub.dmOrientation = DMORIENT_PORTRAIT;
    pub.dmPaperSize = bMetric ? DMPAPER_A4 : DMPAPER_LETTER;
    pub.dmScale = 100;
    pub.dmCopies = 1;
    pub.dmDefaultSource = 4;
    pub.dmPrintQuality = 600;
    pub.dmColor = DMCOLOR_MONOCHROME;
    pub.dmDuplex = DMDUP_SIMPLEX;
    pub.dmYResolution = 600;
    pub.dmTTOption = 3;
    pub.dmCollate = 0;
    LoadStringW(hModule, bMetric ? IDS_PAPER_A4 : IDS_PAPER_LETTER, pub.dmFormName, CCHFORMNAME);

    DEVMODE_PRIVATE& priv = pdm->dmPrivate;
    priv.dwSignature = DEVMODE_PRIVATE_SIGNATURE;
    COLORADJUSTMENT& ca = priv.caColorAdjustment;
    ca.caSize = sizeof(COLORADJUSTMENT);
    ca.caRedGamma = ca.caGreenGamma = ca.caBlueGamma = 10000;
    ca.caReferenceWhite = 10000;
    priv.wHalftoning = 1;
    priv.wBrightness = 50;
    priv.wContrast = 50;
    priv.wImageRefinement = 2;
    priv.wModel = 2;
    priv.reserved42 = 1;
    priv.dwHalftone = 1;
    priv.wTonerDensity = 31;
    priv.wOutputPaperIndex = bMetric ? 2 : 0;
    // Reads the public paper code, so it has to come after dmPaperSize is set above.
    priv.wLastPaperSize = pub.dmPaperSize;
    for (int i = 0; i < CUSTOM_FORM_SLOTS; ++i)
        FillDefaultCustomFormSlot(hModule, &priv.aCustomForms[i], i, bMetric);
    priv.dwEmfSpoolingOff = 1;
    priv.dwPrinterNoCheck = 1;
    priv.reserved964 = 600;
    priv.reserved966 = 600;
    priv.wManualScale = 100;
    priv.wUserPaperCode = PAPER_CODE_FORM1;
    return TRUE;
}

// For three known public sizes the length decides and the stored version word is ignored: a
// 220-byte header answers 0x401 whatever it claims. Other sizes fall back on the stored word, and
// null gives 0.
WORD GetDevmodeSpecVersion(const DEVMODEW* pdm) {
    if (!pdm) return 0;
    switch (pdm->dmSize) {
        case 188: return 0x320;
        case 212: return 0x400;
        case 220: return 0x401;
        default: return pdm->dmSpecVersion;
    }
}

// Copies the shorter of the two public parts and the shorter of the two private parts, each to its
// own offset. With a 188-byte source header and a 220-byte target header, 188 bytes move and the
// target's last 32 public bytes keep their old content. The target's header must therefore be
// filled in beforehand. Returns the bytes shared, or -1 when either record is unusable.
int CopyDevmodeParts(const DEVMODEW* pdmSource, PDEVMODEW pdmTarget) {
    // A record too short to hold its own header cannot be laid anywhere.
    if (!Usable(pdmSource) || !Usable(pdmTarget)) return -1;

    const WORD targetSize = pdmTarget->dmSize;
    const WORD targetExtra = pdmTarget->dmDriverExtra;
    const WORD targetDriverVersion = pdmTarget->dmDriverVersion;
    const WORD targetSpec = GetDevmodeSpecVersion(pdmTarget);

    // Read the source's private part before the target's header changes,
    // in case both are the same record.
    const WORD publicBytes = pdmSource->dmSize < targetSize ? pdmSource->dmSize : targetSize;
    const WORD privateBytes =
        pdmSource->dmDriverExtra < targetExtra ? pdmSource->dmDriverExtra : targetExtra;
    // Both addresses are worked out before the public copy, which overwrites the dmSize that
    // PrivatePart adds to the target.
    const BYTE* sourcePrivate = PrivatePart(pdmSource);
    BYTE* targetPrivate = PrivatePart(pdmTarget);

    if (pdmSource != pdmTarget) {
        std::memmove(pdmTarget, pdmSource, publicBytes);
        std::memmove(targetPrivate, sourcePrivate, privateBytes);
    }
    // The public copy brought the source's sizes and versions along. Putting the target's back
    // keeps its header true to where its private part actually lies.
    pdmTarget->dmSize = targetSize;
    pdmTarget->dmDriverExtra = targetExtra;
    pdmTarget->dmDriverVersion = targetDriverVersion;
    pdmTarget->dmSpecVersion = targetSpec;
    return publicBytes + privateBytes;
}

// Without an input record the whole driver record is copied, so pdmOut must have room for both
// parts. Otherwise the output takes the smaller public and the smaller private size of the two
// records, chosen independently of each other.
BOOL CopyDevmodeToCaller(const DRIVER_DEVMODE* pdmDriver, const DEVMODEW* pdmIn, PDEVMODEW pdmOut) {
    const DEVMODEW* drv = &pdmDriver->dmPublic;
    if (!pdmIn) {
        std::memcpy(pdmOut, pdmDriver, drv->dmSize + drv->dmDriverExtra);
        return TRUE;
    }
    // Only the caller's header is read here, so a record of a size we do not
    // know (and no version word) still gets our settings in the smaller
    // shape; one too short to hold its header gets nothing.
    if (pdmIn->dmSize < DEVMODE_MIN_PUBLIC_SIZE) return FALSE;
    const DEVMODEW* publicFrom = pdmIn->dmSize < drv->dmSize ? pdmIn : drv;
    const DEVMODEW* privateFrom = pdmIn->dmDriverExtra < drv->dmDriverExtra ? pdmIn : drv;
    // These header fields are the target shape that CopyDevmodeParts reads back, so they must be
    // written before the call.
    pdmOut->dmSize = publicFrom->dmSize;
    pdmOut->dmSpecVersion = GetDevmodeSpecVersion(publicFrom);
    pdmOut->dmDriverExtra = privateFrom->dmDriverExtra;
    pdmOut->dmDriverVersion = privateFrom->dmDriverVersion;
    return CopyDevmodeParts(drv, pdmOut) > 0;
}

// Takes over the fields that the input marks in dmFields, after checking them. A null input is a
// successful merge of nothing; a failed allocation or an unusable input returns FALSE with
// pdmCurrent unchanged.
BOOL MergeDevmode(HMODULE hModule, PDRIVER_DEVMODE pdmCurrent, const DEVMODEW* pdmIn,
                  DWORD dwFlagSource) {
    if (!pdmIn) return TRUE;
    auto* temp = static_cast<PDRIVER_DEVMODE>(
        HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(DRIVER_DEVMODE)));
    if (!temp) return FALSE;
    // Starting from the current settings means that a short input replaces just the bytes it has,
    // and the rest of the scratch record still holds current values.
    std::memcpy(temp, pdmCurrent, sizeof(DRIVER_DEVMODE));
    if (CopyDevmodeParts(pdmIn, &temp->dmPublic) <= 0) {
        HeapFree(GetProcessHeap(), 0, temp);
        return FALSE;
    }

    DEVMODEW& cur = pdmCurrent->dmPublic;
    const DEVMODEW& in = temp->dmPublic;
    const DWORD inFields = in.dmFields;
    DWORD fields = cur.dmFields;
    // A non-zero low word in dwFlagSource keeps the current record's application flags; otherwise
    // the incoming ones rule the merge. If the input's private part ends before dwAppFlags, the
    // scratch copy still holds the current flags.
    const DWORD F = (dwFlagSource & 0xFFFF) ? pdmCurrent->dmPrivate.dwAppFlags
                                            : temp->dmPrivate.dwAppFlags;

    if (inFields & DM_DEFAULTSOURCE) {
        fields |= DM_DEFAULTSOURCE;
        // The incoming value is ignored: a request for a source marks the field as set but always
        // yields 4. Colour and the TrueType option below are pinned in the same way.
        cur.dmDefaultSource = 4;
    }
    if (inFields & DM_ORIENTATION) {
        fields |= DM_ORIENTATION;
        cur.dmOrientation = (in.dmOrientation == DMORIENT_PORTRAIT ||
                             in.dmOrientation == DMORIENT_LANDSCAPE)
                                ? in.dmOrientation
                                : DMORIENT_PORTRAIT;
    }
    if (inFields & DM_PAPERSIZE) {
        // No final else is needed: when the code is not in the paper table, IsPaperSizeSupported
        // has already written the table's default paper into pdmCurrent.
        if ((F & APPFLAG_CUSTOM_AS_USER_PAPER) && in.dmPaperSize == PAPER_CODE_USER)
            cur.dmPaperSize = PAPER_CODE_USER;
        else if (IsPaperSizeSupported(hModule, pdmCurrent, &temp->dmPublic))
            cur.dmPaperSize = in.dmPaperSize;
        cur.dmPaperWidth = in.dmPaperWidth;
        cur.dmPaperLength = in.dmPaperLength;
        fields |= DM_PAPERSIZE;
    }
    // Without the application-scale flag the record's scale is always 100;
    // the driver's own scale lives in wManualScale.
    if (F & APPFLAG_APP_SCALE) {
        if (inFields & DM_SCALE) {
            const SHORT maxScale = (F & APPFLAG_SCALE_UP_TO_400) ? 400 : 200;
            fields |= DM_SCALE;
            // An out-of-range scale becomes 100 rather than the nearest limit. With a limit of
            // 200, a request for 250 gives 100.
            cur.dmScale = (in.dmScale >= 10 && in.dmScale <= maxScale) ? in.dmScale : 100;
        }
    } else {
        fields &= ~DWORD(DM_SCALE);
        cur.dmScale = 100;
    }
    if (inFields & DM_COPIES) {
        fields |= DM_COPIES;
        // Copies are clamped, unlike the scale: 0 becomes 1 and 1200 becomes 999.
        cur.dmCopies = in.dmCopies < 1 ? 1 : in.dmCopies > 999 ? 999 : in.dmCopies;
    }
    // Placed after the copies block so that the flag overrides a count just accepted.
    if (F & APPFLAG_NO_COPIES) {
        fields &= ~DWORD(DM_COPIES);
        cur.dmCopies = 1;
    }
    if (inFields & DM_PRINTQUALITY) {
        cur.dmPrintQuality =
            (in.dmPrintQuality == 300 || in.dmPrintQuality == 600) ? in.dmPrintQuality : 600;
        fields |= DM_PRINTQUALITY;
    }
    if (inFields & DM_COLOR) {
        fields |= DM_COLOR;
        cur.dmColor = DMCOLOR_MONOCHROME;
    }
    if (inFields & DM_COLLATE)
        cur.dmCollate = (in.dmCollate == 0 || in.dmCollate == 1) ? in.dmCollate : 0;
    if (F & APPFLAG_NO_COLLATE) fields &= ~DWORD(DM_COLLATE);
    if (inFields & DM_TTOPTION) {
        fields |= DM_TTOPTION;
        cur.dmTTOption = 3;
    }
    if (inFields & DM_YRESOLUTION) {
        cur.dmYResolution =
            (in.dmYResolution == 300 || in.dmYResolution == 600) ? in.dmYResolution : 600;
        fields |= DM_YRESOLUTION;
    }
    // Replaces the numeric resolutions set above with symbolic ones: an incoming 600 becomes
    // DMRES_HIGH and 300 becomes DMRES_MEDIUM. ResolutionToDpi maps them back to 600 and 300 dots
    // per inch.
    if (F & APPFLAG_DMRES_QUALITY) {
        const SHORT res =
            (in.dmPrintQuality == DMRES_HIGH || in.dmPrintQuality == 600) ? DMRES_HIGH : DMRES_MEDIUM;
        cur.dmPrintQuality = res;
        cur.dmYResolution = res;
    }
    // Stores a landscape sheet with its shorter side as the width, leaving the turn to
    // dmOrientation: 2970 x 2100 becomes 2100 x 2970. A second call changes nothing, so both flags
    // below may use it.
    auto portraitOrder = [&cur] {
        if (cur.dmOrientation == DMORIENT_LANDSCAPE && cur.dmPaperWidth > cur.dmPaperLength) {
            const SHORT w = cur.dmPaperWidth;
            cur.dmPaperWidth = cur.dmPaperLength;
            cur.dmPaperLength = w;
        }
    };
    if (F & APPFLAG_PAPER_DIMS) {
        portraitOrder();
        fields |= DM_PAPERLENGTH | DM_PAPERWIDTH;
    }
    // Runs after the general flag and wins over it: for paper other than the user code, it removes
    // the dimension bits that APPFLAG_PAPER_DIMS may just have added.
    if (F & APPFLAG_CUSTOM_PAPER_DIMS) {
        if (cur.dmPaperSize == PAPER_CODE_USER) {
            portraitOrder();
            fields |= DM_PAPERLENGTH | DM_PAPERWIDTH;
        } else {
            fields &= ~DWORD(DM_PAPERLENGTH | DM_PAPERWIDTH);
        }
    }
    cur.dmFields = fields;

    // A private part with another signature is not in this layout, so the current private settings
    // stay. An input without a private part passes, because the scratch record then still holds
    // the current one.
    if (temp->dmPrivate.dwSignature == DEVMODE_PRIVATE_SIGNATURE) {
        std::memcpy(&pdmCurrent->dmPrivate, &temp->dmPrivate, sizeof(DEVMODE_PRIVATE));
        SanitizeDevmodePrivate(hModule, &pdmCurrent->dmPrivate, IsMetricLocale());
        // The block copy brought in the scratch record's flags, so the set chosen at the start of
        // the merge is written back.
        pdmCurrent->dmPrivate.dwAppFlags = F;
    }
    HeapFree(GetProcessHeap(), 0, temp);
    return TRUE;
}

// Replaces values outside their range with the default, not with the nearest limit: a brightness
// of 95 becomes 50. The limits matter to other code that uses these values as indexes, such as the
// paper row and the form slot codes.
void SanitizeDevmodePrivate(HMODULE hModule, PDEVMODE_PRIVATE p, BOOL bMetric) {
    auto inRange = [](SHORT& v, int lo, int hi, SHORT def) {
        if (v < lo || v > hi) v = def;
    };
    inRange(p->wOutputPaperIndex, 0, PAPER_TABLE_ROWS - 1, bMetric ? 2 : 0);
    inRange(p->wPagesPerSheet, 0, 4, 0);
    inRange(p->wOrder2Up, 0, 3, 0);
    inRange(p->wOrder4Up, 0, 3, 0);
    inRange(p->wOrder8Up, 0, 3, 0);
    inRange(p->wOrder9Up, 0, 3, 0);
    inRange(p->wHalftoning, 0, 2, 1);
    inRange(p->wBrightness, 10, 90, 50);
    inRange(p->wContrast, 10, 90, 50);
    inRange(p->wManualScale, 10, 400, 100);
    inRange(p->wUserPaperCode, PAPER_CODE_FORM1, PAPER_CODE_FORM3, PAPER_CODE_FORM1);
    const SHORT d = p->wTonerDensity;
    // Five separate steps are valid, so a range check would not do: 32 lies between two of them
    // and becomes 31.
    if (d != 0 && d != 15 && d != 31 && d != 47 && d != 63) p->wTonerDensity = 31;
    for (int i = 0; i < CUSTOM_FORM_SLOTS; ++i) {
        CUSTOM_FORM_SLOT& s = p->aCustomForms[i];
        // Sizes become signed 16-bit table values and divisors.
        if (s.cx == 0 || s.cy == 0 || s.cx > 0x7FFF || s.cy > 0x7FFF || s.unit > 1) {
            FillDefaultCustomFormSlot(hModule, &s, i, bMetric);
        }
        // A kept slot may carry a name that fills its array, so the last character is forced to
        // zero for the string calls that read it later.
        s.name[CUSTOM_FORM_NAME_CHARS - 1] = 0;
    }
}

// Answers TRUE for a measurement value other than 1 or 2. A failed query or a text without leading
// digits gives FALSE, which leads the default builders to the inch sizes.
BOOL IsMetricLocale(void) {
    WCHAR text[8] = {};
    if (GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_IMEASURE, text, 8) <= 0) return FALSE;
    char narrow[16] = {};
    UnicodeToAnsiString(narrow, text, sizeof(narrow));
    int value = 0;
    bool digits = false;
    for (const char* c = narrow; *c >= '0' && *c <= '9'; ++c) {
        value = value * 10 + (*c - '0');
        digits = true;
        // Past 1000 the answer is already settled, and stopping here keeps a long digit string
        // from overflowing value.
        if (value > 1000) break;
    }
    if (!digits) return FALSE;
    return value != 1 && value != 2;
}

// Positive values are already dots per inch and pass through. The symbolic ones are negative, with
// DMRES_HIGH at -4, so the order of the tests matters: -4 and below give 600, -3 to -1 give 300.
SHORT ResolutionToDpi(SHORT printQuality) {
    if (printQuality > 0) return printQuality;
    if (printQuality <= DMRES_HIGH) return 600;
    if (printQuality <= DMRES_DRAFT) return 300;
    return 600;  // 0 says nothing; the device's resolution
}

// Here n is the target's size in characters, terminator included, and the unused tail is zeroed.
// With n = 4, "Letter" becomes "Let" and a zero. A null source gives an empty string, while n of 0
// or less leaves the target untouched.
void CopyStringN(LPWSTR pTarget, LPCWSTR pSource, int n) {
    if (n <= 0) return;
    int i = 0;
    if (pSource)
        for (; i < n - 1 && pSource[i]; ++i) pTarget[i] = pSource[i];
    for (; i < n; ++i) pTarget[i] = 0;
}

// With n of 0 or less the source length plus its terminator is used instead, so the caller must
// then have a target that large. If the work buffer cannot be allocated, the target becomes an
// empty string.
LPWSTR AnsiToUnicodeString(LPWSTR pTarget, LPCSTR pSource, int n) {
    const int sourceBytes = lstrlenA(pSource) + 1;
    if (n <= 0) n = sourceBytes;
    // Convert into a buffer that always fits, then keep what the target holds.
    auto* wide = static_cast<LPWSTR>(
        HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(WCHAR) * (size_t(sourceBytes) + 1)));
    if (!wide) {
        pTarget[0] = 0;
        return pTarget;
    }
    MultiByteToWideChar(CP_ACP, 0, pSource, sourceBytes, wide, sourceBytes + 1);
    CopyStringN(pTarget, wide, n);
    HeapFree(GetProcessHeap(), 0, wide);
    return pTarget;
}

// Mirrors AnsiToUnicodeString, but here n counts bytes. The bytes after the kept text are zeroed
// up to n.
LPSTR UnicodeToAnsiString(LPSTR pTarget, LPCWSTR pSource, int n) {
    const int sourceChars = lstrlenW(pSource) + 1;
    if (n <= 0) n = sourceChars;
    const int room = sourceChars * 2 + 1;  // a double-byte code page takes two per character
    auto* narrow = static_cast<LPSTR>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, room));
    if (!narrow) {
        pTarget[0] = 0;
        return pTarget;
    }
    WideCharToMultiByte(CP_ACP, 0, pSource, sourceChars, narrow, room, nullptr, nullptr);
    // Never leave half of a double-byte character before the terminator.
    int keep = 0;
    // Advances by whole characters. With n = 4 and two double-byte characters, the first takes
    // bytes 0 and 1; the second would need 4 bytes where 3 are free, so keep stays at 2.
    while (keep < n - 1 && narrow[keep]) {
        const int step = IsDBCSLeadByte(BYTE(narrow[keep])) ? 2 : 1;
        if (keep + step > n - 1) break;
        keep += step;
    }
    std::memcpy(pTarget, narrow, keep);
    std::memset(pTarget + keep, 0, n - keep);
    HeapFree(GetProcessHeap(), 0, narrow);
    return pTarget;
}

int MulDivInt(int a, int b, int c) {
    // The product is formed in 64 bits so it cannot overflow; a zero
    // divisor answers 0 instead of trapping.
    if (c == 0) return 0;
    // The division truncates toward zero instead of rounding: 2100 * 300 / 254 is 2480.3 and gives
    // 2480. The quotient must fit an int.
    return static_cast<int>(static_cast<long long>(a) * b / c);
}

// DrvDeviceCapabilities: the spooler's capability queries. Every answer is
// computed from a settings record built for the call: the defaults, the
// caller's settings merged in, the custom form slots from the spooler.
#include "device_caps.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "korv/settings_spooler.h"
#include "plat/export.h"
#include "ui_module.h"

namespace {

// DrvDeviceCapabilities fills and merges a zeroed record and hands it to Capability, which answers
// with a constant, from the record's fields or through one of the list writers. Paper queries go
// on to PaperListCapability, which builds a list from the record and frees it once
// GetPaperListCaps or GetPaperExtent has read it. The list writers take a null buffer and then
// give just the count, so a caller can ask for the size first and the data second. The record
// lives for one call, so what the helpers change in it reaches the caller only through the answer.
constexpr DWORD kFailed = DWORD(-1);
constexpr LONG kMaxExtent = 32767;  // 0.1 mm; an extent is packed into 16 bits

// Callers' buffers carry no alignment promise: values go in byte-wise.
template <typename T>
void Put(void* out, size_t index, T value) {
    // The index counts values of T, not bytes.
    std::memcpy(static_cast<BYTE*>(out) + index * sizeof(T), &value, sizeof(T));
}

// A zero-filled field of `chars` characters holding at most chars-1 of the text.
void PutName(void* out, size_t field, size_t chars, const WCHAR* text) {
    // The buffer fits the widest field, so chars must lie between 1 and 64. The whole field is
    // copied out, which clears old contents behind a short name; a 70-character name in a
    // 64-character field keeps its first 63.
    WCHAR buffer[CAPS_PAPER_NAME_CHARS] = {};
    const size_t n = std::min<size_t>(std::char_traits<char16_t>::length(text), chars - 1);
    std::memcpy(buffer, text, n * sizeof(WCHAR));
    std::memcpy(static_cast<BYTE*>(out) + field * chars * sizeof(WCHAR), buffer, chars * sizeof(WCHAR));
}

// Division drops the remainder, so 215900 gives 2159. The clamp turns negative sizes into 0 and
// keeps each extent within its half of the packed answer.
LONG TenthsMm(LONG micrometres) { return std::clamp<LONG>(micrometres / 100, 0, kMaxExtent); }

// The field bits an application is told about under its flags.
void ApplyFieldFlags(DEVMODEW& pub, DWORD flags) {
    // The scale bit is forced both ways, whatever the merged settings said; the collate and copies
    // bits can only be taken away.
    if (flags & APPFLAG_APP_SCALE)
        pub.dmFields |= DM_SCALE;
    else
        pub.dmFields &= ~DWORD(DM_SCALE);
    if (flags & APPFLAG_NO_COLLATE) pub.dmFields &= ~DWORD(DM_COLLATE);
    if (flags & APPFLAG_NO_COPIES) pub.dmFields &= ~DWORD(DM_COPIES);
    constexpr DWORD kDims = DM_PAPERLENGTH | DM_PAPERWIDTH;
    if (flags & APPFLAG_PAPER_DIMS) pub.dmFields |= kDims;
    // Runs after the APPFLAG_PAPER_DIMS step and so has the last word: with both flags set and an
    // ordinary paper code, the two size bits end up cleared.
    if (flags & APPFLAG_CUSTOM_PAPER_DIMS) {
        const SHORT paper = pub.dmPaperSize;
        const bool special = paper == PAPER_CODE_FORM1 || paper == PAPER_CODE_FORM2 || paper == PAPER_CODE_FORM3 ||
                             paper == PAPER_CODE_USER;
        if (special)
            pub.dmFields |= kDims;
        else
            pub.dmFields &= ~kDims;
    }
}

// Answers of the paper list (codes, sizes, names, extents). Without
// settings from the caller the printer's own default settings count.
DWORD PaperListCapability(HANDLE hPrinter, PDRIVER_DEVMODE pdm, WORD capability, PVOID pvOutput,
                          const DEVMODEW* pDevMode) {
    if (!pDevMode) {
        if (auto* info = reinterpret_cast<PPRINTER_INFO_2W>(AllocPrinterInfo(hPrinter, 2))) {
            // Stored settings that do not merge leave the defaults as they are.
            if (const DEVMODEW* stored = StoredDevmode(reinterpret_cast<const BYTE*>(info)))
                MergeDevmode(UiModule(), pdm, stored, FALSE);
            // Freed only after the merge, because the stored settings were obtained from this
            // block.
            LocalFree(info);
        }
        // DrvDeviceCapabilities loaded the slots before this merge, which may have replaced them.
        // Loading again makes the list below use the spooler's forms.
        LoadCustomFormSlots(UiModule(), hPrinter, pdm->dmPrivate.aCustomForms, CUSTOM_FORM_SLOTS, IsMetricLocale());
    }
    DWORD count = 0;
    PPAPER_LIST_ENTRY list = BuildPaperList(UiModule(), &count, pdm);
    if (!list) return kFailed;
    DWORD answer = kFailed;
    switch (capability) {
        case DC_PAPERS:
            answer = GetPaperListCaps(list, count, nullptr, static_cast<PWORD>(pvOutput), nullptr);
            break;
        case DC_PAPERSIZE:
            answer = GetPaperListCaps(list, count, nullptr, nullptr, static_cast<PPOINT>(pvOutput));
            break;
        case DC_PAPERNAMES:
            answer = GetPaperListCaps(list, count, static_cast<LPWSTR>(pvOutput), nullptr, nullptr);
            break;
        // Extents travel in the return value, so pvOutput is not touched.
        case DC_MINEXTENT:
        case DC_MAXEXTENT:
            answer = GetPaperExtent(list, count, capability);
            break;
        default:
            break;
    }
    LocalFree(list);
    return answer;
}

DWORD Capability(HANDLE hPrinter, PDRIVER_DEVMODE pdm, WORD capability, PVOID pvOutput, const DEVMODEW* pDevMode) {
    DEVMODEW& pub = pdm->dmPublic;
    switch (capability) {
        case DC_FIELDS:
            // Must come first: ApplyFieldFlags works from the dwAppFlags that this call puts into
            // the record.
            GetApplicationFlags(hPrinter, pdm);
            ApplyFieldFlags(pub, pdm->dmPrivate.dwAppFlags);
            return pub.dmFields;
        case DC_PAPERS:
        case DC_PAPERSIZE:
        case DC_MINEXTENT:
        case DC_MAXEXTENT:
        case DC_PAPERNAMES:
            return PaperListCapability(hPrinter, pdm, capability, pvOutput, pDevMode);
        case DC_BINS:
            return GetBins(static_cast<PWORD>(pvOutput));
        case DC_DUPLEX:
            return 0;
        case DC_SIZE:
            return DRIVER_DEVMODE_PUBLIC_SIZE;
        case DC_EXTRA:
            return DRIVER_DEVMODE_PRIVATE_SIZE;
        case DC_VERSION:
            return DRIVER_DEVMODE_SPEC_VERSION;
        case DC_DRIVER:
            return DRIVER_DEVMODE_DRIVER_VERSION;
        case DC_BINNAMES:
            return GetBinNames(static_cast<LPWSTR>(pvOutput));
        case DC_ENUMRESOLUTIONS:
            GetApplicationFlags(hPrinter, pdm);
            // Programs that take resolutions as DMRES_ values are not given a list.
            if (pdm->dmPrivate.dwAppFlags & APPFLAG_DMRES_QUALITY) return kFailed;
            return GetResolutionList(static_cast<PLONG>(pvOutput));
        case DC_FILEDEPENDENCIES:
            // The list of files is empty, so a lone terminator is written and 0 answered.
            if (pvOutput) Put<WCHAR>(pvOutput, 0, 0);
            return 0;
        case DC_TRUETYPE:
            return (pub.dmFields & DM_TTOPTION) ? DWORD(DCTT_SUBDEV) : 0;
        case DC_ORIENTATION:
            return 90;
        case DC_COPIES:
            GetApplicationFlags(hPrinter, pdm);
            return (pdm->dmPrivate.dwAppFlags & APPFLAG_COPIES_30000) ? 30000 : 999;
        case DC_COLLATE:
            return 1;
        case DC_PRINTRATE:
        case DC_PRINTRATEPPM:
            return 8;
        case DC_PRINTRATEUNIT:
            return PRINTRATEUNIT_PPM;
        case DC_STAPLE:
            return 0;
        default:  // DC_BINADJUST, DC_EMF_COMPLIANT, DC_MANUFACTURER, ... and unknown numbers
            return kFailed;
    }
}

}  // namespace

DWORD GetPaperListCaps(const PAPER_LIST_ENTRY* pList, DWORD count, LPWSTR pNames, PWORD pCodes, PPOINT pSizes) {
    // Calls with and without buffers both pass this cap, so the count a caller sizes its buffer by
    // is the count written later.
    count = std::min<DWORD>(count, PAPER_TABLE_ROWS);
    for (DWORD i = 0; i < count; ++i) {
        const PAPER_LIST_ENTRY& e = pList[i];
        if (pNames) PutName(pNames, i, CAPS_PAPER_NAME_CHARS, e.name);
        if (pCodes) Put<WORD>(pCodes, i, e.code);
        if (pSizes) {
            // Each entry takes two LONG slots, width first: entry 3 fills slots 6 and 7, and a
            // width of 210000 is stored as 2100.
            Put<LONG>(pSizes, 2 * i, e.width / 100);
            Put<LONG>(pSizes, 2 * i + 1, e.height / 100);
        }
    }
    return count;
}

DWORD GetPaperExtent(const PAPER_LIST_ENTRY* pList, DWORD count, WORD capability) {
    // Without this the first entry would be read from an empty list.
    if (!count) return 0;
    const bool largest = capability == DC_MAXEXTENT;
    LONG width = TenthsMm(pList[0].width), height = TenthsMm(pList[0].height);
    for (DWORD i = 1; i < count; ++i) {
        // Widths and heights are compared separately, so the answer can pair two papers: 1000 by
        // 3000 and 2000 by 2500 give 2000 by 3000 as the largest.
        const LONG w = TenthsMm(pList[i].width), h = TenthsMm(pList[i].height);
        width = largest ? std::max(width, w) : std::min(width, w);
        height = largest ? std::max(height, h) : std::min(height, h);
    }
    // A height of 2970 and a width of 2100 pack to 0x0B9A0834. TenthsMm never yields a negative
    // width, whose sign bits would spill into the height, and the result cannot equal kFailed.
    return (DWORD(height) << 16) | DWORD(width);
}

DWORD GetBinNames(LPWSTR pOutput) {
    if (pOutput) {
        // Zeroed first, so a string that fails to load gives an empty name while the count stays
        // 1.
        WCHAR name[CAPS_BIN_NAME_CHARS] = {};
        LoadStringW(UiModule(), IDS_BIN_TRAY, name, CAPS_BIN_NAME_CHARS);
        PutName(pOutput, 0, CAPS_BIN_NAME_CHARS, name);
    }
    return 1;
}

DWORD GetBins(PWORD pOutput) {
    if (pOutput) Put<WORD>(pOutput, 0, CAPS_BIN_CODE);
    return 1;
}

DWORD GetResolutionList(PLONG pOutput) {
    if (pOutput) {
        // Two resolutions, each a horizontal and a vertical value: four LONGs are written, but the
        // answer counts pairs.
        const LONG pairs[4] = {600, 600, 300, 300};
        for (size_t i = 0; i < 4; ++i) Put<LONG>(pOutput, i, pairs[i]);
    }
    return 2;
}

KORV_EXPORT DWORD WINAPI DrvDeviceCapabilities(HANDLE hPrinter, PWSTR pDeviceName, WORD iDevCap, PVOID pvOutput,
                                               PDEVMODEW pDevMode) {
    auto* pdm = static_cast<PDRIVER_DEVMODE>(LocalAlloc(LPTR, sizeof(DRIVER_DEVMODE)));
    if (!pdm) return kFailed;
    DWORD answer = kFailed;
    // Read once, so that the defaults and the form slots follow the same locale choice.
    const BOOL metric = IsMetricLocale();
    if (FillDefaultDevmode(UiModule(), pdm, pDeviceName, metric) && MergeDevmode(UiModule(), pdm, pDevMode, FALSE)) {
        // No forms in the spooler leaves the slots at their defaults.
        LoadCustomFormSlots(UiModule(), hPrinter, pdm->dmPrivate.aCustomForms, CUSTOM_FORM_SLOTS, metric);
        // The caller's settings are already merged; the pointer goes along so that
        // PaperListCapability can tell a call that brought none.
        answer = Capability(hPrinter, pdm, iDevCap, pvOutput, pDevMode);
    }
    LocalFree(pdm);
    return answer;
}

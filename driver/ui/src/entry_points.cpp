// The settings entry points: document settings with and without a sheet,
// the document and device sheet functions the common property sheet
// library calls, and the printer's device sheet.
#include <cstring>
#include <utility>

#include "plat/export.h"
#include "ui_session.h"

namespace {

// Settings travel through a UI session: CreateUiSession makes it, its dmCurrent is changed
// directly by DocumentPropertiesNoUI or by way of the dialog pages, and CopyToCaller hands the
// result back. The two sheet functions are callbacks driven by a reason code: INIT makes the
// session and stores it in UserData, later reasons fetch it from there, and DESTROY frees it. The
// header must outlive the sheet, since every callback reads it again through lParamInit; here it
// is a local of the function that waits for the sheet. IsUserPaper picks the codes for which
// ApplyCustomPaperDims reports a size.
bool IsUserPaper(SHORT code) {
    return code == PAPER_CODE_FORM1 || code == PAPER_CODE_FORM2 || code == PAPER_CODE_FORM3 ||
           code == PAPER_CODE_USER;
}

// Both callers below may run this on the same record, and a second run changes nothing: 2970 by
// 2100 in landscape becomes 2100 by 2970, whose width no longer exceeds its length.
void SetPaperDimensionBits(DEVMODEW& dm, DWORD fMode) {
    dm.dmFields |= DM_PAPERLENGTH | DM_PAPERWIDTH;
    // Landscape sizes go back in portrait order for a caller's copy.
    if (dm.dmOrientation == DMORIENT_LANDSCAPE && (fMode & DM_COPY) && dm.dmPaperWidth > dm.dmPaperLength)
        std::swap(dm.dmPaperWidth, dm.dmPaperLength);
}

// Without the flag the size bits stay as the settings had them; with it they are either set or
// cleared by the paper code.
void ApplyCustomPaperDims(DRIVER_DEVMODE& dm, DWORD fMode) {
    if (!(dm.dmPrivate.dwAppFlags & APPFLAG_CUSTOM_PAPER_DIMS)) return;
    if (IsUserPaper(dm.dmPublic.dmPaperSize))
        SetPaperDimensionBits(dm.dmPublic, fMode);
    else
        dm.dmPublic.dmFields &= ~DWORD(DM_PAPERLENGTH | DM_PAPERWIDTH);
}

// Called last on both the direct and the sheet path, so it overrides bits that
// ApplyCustomPaperDims cleared.
void ApplyPaperDims(DRIVER_DEVMODE& dm, DWORD fMode) {
    if (dm.dmPrivate.dwAppFlags & APPFLAG_PAPER_DIMS) SetPaperDimensionBits(dm.dmPublic, fMode);
}

// The caller's output, when there is one to write.
BOOL CopyToCaller(const DRIVER_DEVMODE& dm, const DOCUMENTPROPERTYHEADER& header) {
    // The direct path turns FALSE into an error, while the sheet path ignores it.
    if (!header.pdmOut) return FALSE;
    return CopyDevmodeToCaller(&dm, header.pdmIn, header.pdmOut);
}

// The sheet's title: the caller's name for the printer, else its own.
void KeepPrinterName(PUI_SESSION s, LPCWSTR name) {
    // An empty name counts as no name. If the spooler gives none either, szPrinterName stays as
    // the session was created.
    if (name && *name) {
        CopyStringN(s->szPrinterName, name, UI_PRINTER_NAME_CHARS);
        return;
    }
    if (auto* info = reinterpret_cast<PPRINTER_INFO_2W>(AllocPrinterInfo(s->hPrinter, 2))) {
        if (info->pPrinterName) CopyStringN(s->szPrinterName, info->pPrinterName, UI_PRINTER_NAME_CHARS);
        LocalFree(info);
    }
}

// Needs the sheet function, its handle and the page settings that StartSheet puts into the
// session. The page settings go along as lParam for the dialog procedure; an answer of 0 means the
// page was not added.
LONG_PTR AddPage(PUI_SESSION s, int dialog, DLGPROC proc) {
    PROPSHEETPAGEW page{};
    page.dwSize = sizeof page;
    page.hInstance = UiModule();
    page.pszTemplate = MAKEINTRESOURCEW(dialog);
    page.pfnDlgProc = proc;
    page.lParam = reinterpret_cast<LPARAM>(s->pPageSettings);
    return s->pfnComPropSheet(s->hComPropSheet, CPSFUNC_ADD_PROPSHEETPAGEW, reinterpret_cast<LPARAM>(&page), 0);
}

// Starts a sheet's session: permission, callback, page settings.
bool StartSheet(PUI_SESSION s, const PROPSHEETUI_INFO* info, bool permission, LPCWSTR name) {
    s->bHostExplorer = IsHostExplorer();
    KeepPrinterName(s, name);
    s->bPermission = permission;
    s->pfnComPropSheet = info->pfnComPropSheet;
    s->hComPropSheet = info->hComPropSheet;
    // The page settings must exist before DevmodeToPageSettings fills them. Nothing is released
    // here on failure, because FinishInit destroys the session.
    if (!s->pfnComPropSheet || !AllocPageSettings(s)) return false;
    DevmodeToPageSettings(s);
    return true;
}

// The end of a sheet's INIT: a sheet whose session or pages could not be
// made is undone; a started one answers Cancel until a page says otherwise
// and keeps its session in the sheet's user data.
LONG FinishInit(PUI_SESSION s, PPROPSHEETUI_INFO info, bool started) {
    // UserData is not set on this path, so the destroyed session is not left behind for a later
    // callback.
    if (!started) {
        DestroyUiSession(s);
        return -1;
    }
    info->Result = CPSUI_CANCEL;
    info->UserData = reinterpret_cast<ULONG_PTR>(s);
    return 1;
}

LONG InfoHeader(PUI_SESSION s, LPARAM lParam) {
    auto* h = reinterpret_cast<PPROPSHEETUI_INFO_HEADER>(lParam);
    if (!h) return -1;
    h->Flags = PSUIHDRF_NOAPPLYNOW | PSUIHDRF_PROPTITLE;
    // The title points into the session rather than to a copy, so the session has to last as long
    // as the sheet uses it.
    h->pTitle = s->szPrinterName;
    h->hInst = UiModule();
    h->IconID = IDI_SHEET_ICON;
    return 1;
}

struct PageEntry {
    int dialog;
    DLGPROC proc;
};
// The order here is the order in which pages are added, and each row's index is also its handle's
// index in hPages.
const PageEntry kDocumentPages[DOCUMENT_PAGES] = {
    {IDD_PAGE_SETUP, PageSetupDlgProc},
    {IDD_FINISHING, FinishingDlgProc},
    {IDD_QUALITY, QualityDlgProc},
};

}  // namespace

// The library stays loaded until the sheet has returned. If it or its entry is missing, the answer
// is -1 and pResult is not written, which is why the callers preset their result to CPSUI_CANCEL.
LONG CallCommonPropertySheetUI(HWND hWndOwner, PFNPROPSHEETUI pfnPropSheetUI, LPARAM lParam, LPDWORD pResult) {
    HMODULE library = LoadLibraryA("compstui.dll");
    if (!library) return -1;
    auto entry = reinterpret_cast<PFNCOMMONPROPERTYSHEETUIW>(GetProcAddress(library, "CommonPropertySheetUIW"));
    LONG answer = entry ? entry(hWndOwner, pfnPropSheetUI, lParam, pResult) : -1;
    FreeLibrary(library);
    return answer;
}

LONG DocumentPropertiesNoUI(PDOCUMENTPROPERTYHEADER pHeader) {
    if (!pHeader) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    pHeader->cbOut = DRIVER_DEVMODE_SIZE;
    // A size query ends here, before a session is made.
    if (pHeader->fMode == 0 || !pHeader->pdmOut) return DRIVER_DEVMODE_SIZE;
    PUI_SESSION s = CreateUiSession(pHeader->hPrinter, pHeader);
    if (!s) return -1;
    LONG answer = 1;
    // Without either flag nothing is written to the caller and the answer is still 1.
    if (pHeader->fMode & (DM_UPDATE | DM_COPY)) {
        DRIVER_DEVMODE& dm = s->dmCurrent;
        DEVMODEW& pub = dm.dmPublic;
        const DWORD F = dm.dmPrivate.dwAppFlags;
        if (F & APPFLAG_APP_SCALE) {
            pub.dmFields |= DM_SCALE;
        } else {
            pub.dmFields &= ~DWORD(DM_SCALE);
            // The value is reset along with its bit, so a program that reads dmScale without
            // checking dmFields gets 100 percent. The single copy below follows the same rule.
            pub.dmScale = 100;
        }
        if (F & APPFLAG_NO_COLLATE) pub.dmFields &= ~DWORD(DM_COLLATE);
        if (F & APPFLAG_NO_COPIES) {
            pub.dmFields &= ~DWORD(DM_COPIES);
            pub.dmCopies = 1;
        }
        ApplyCustomPaperDims(dm, pHeader->fMode);
        if ((F & APPFLAG_CUSTOM_AS_USER_PAPER) && pub.dmPaperSize >= PAPER_CODE_FORM1 &&
            pub.dmPaperSize <= PAPER_CODE_FORM3) {
            // The form's code is saved before dmPaperSize is overwritten; otherwise the record
            // would no longer tell which of the forms was chosen.
            dm.dmPrivate.wUserPaperCode = pub.dmPaperSize;
            pub.dmPaperSize = PAPER_CODE_USER;
        }
        // Placed after the paper code is final and before ApplyPaperDims, which may swap width and
        // length.
        SetDevmodePaperDimensions(UiModule(), &dm);
        ApplyPaperDims(dm, pHeader->fMode);
        // Taken from the printer, so an overlay value in the caller's own record does not count.
        dm.dmPrivate.bOverlay = static_cast<BYTE>(ReadOverlayFilePos(pHeader->hPrinter));
        if (!CopyToCaller(dm, *pHeader)) {
            SetLastError(ERROR_INVALID_PARAMETER);
            answer = -1;
        }
    }
    DestroyUiSession(s);
    return answer;
}

LONG DocumentPropertiesCommon(HWND hWnd, HANDLE hPrinter, LPWSTR pDeviceName, PDEVMODEW pdmOutput,
                              PDEVMODEW pdmInput, DWORD fMode) {
    DOCUMENTPROPERTYHEADER header{};
    header.cbSize = sizeof header;
    header.hPrinter = hPrinter;
    header.pszPrinterName = pDeviceName;
    header.pdmIn = pdmInput;
    header.pdmOut = pdmOutput;
    header.fMode = fMode;
    if (!(fMode & DM_PROMPT)) return DocumentPropertiesNoUI(&header);
    DWORD result = CPSUI_CANCEL;
    if (CallCommonPropertySheetUI(hWnd, DrvDocumentPropertySheets, reinterpret_cast<LPARAM>(&header), &result) < 0)
        return -1;
    return static_cast<LONG>(result);
}

KORV_EXPORT LONG WINAPI DrvDocumentPropertySheets(PPROPSHEETUI_INFO pPSUIInfo, LPARAM lParam) {
    // Without sheet info lParam is the header itself; in a sheet callback the header comes from
    // lParamInit and lParam depends on the reason.
    if (!pPSUIInfo) return DocumentPropertiesNoUI(reinterpret_cast<PDOCUMENTPROPERTYHEADER>(lParam));
    auto* header = reinterpret_cast<PDOCUMENTPROPERTYHEADER>(pPSUIInfo->lParamInit);
    if (!header) return -1;
    PUI_SESSION s = pPSUIInfo->Reason == PROPSHEETUI_REASON_INIT
                        ? CreateUiSession(header->hPrinter, header)
                        : reinterpret_cast<PUI_SESSION>(pPSUIInfo->UserData);
    // Has to catch null as well: CreateUiSession can fail, and DESTROY resets UserData to 0.
    if (!IsValidUiSession(s)) return -1;

    switch (pPSUIInfo->Reason) {
        case PROPSHEETUI_REASON_INIT: {
            bool started = StartSheet(s, pPSUIInfo, !(header->fMode & DM_NOPERMISSION), header->pszPrinterName);
            // Stops at the first page that cannot be added, and FinishInit then undoes the whole
            // session.
            for (int i = 0; started && i < DOCUMENT_PAGES; ++i) {
                s->pPageSettings->hPages[i] = AddPage(s, kDocumentPages[i].dialog, kDocumentPages[i].proc);
                started = s->pPageSettings->hPages[i] != 0;
            }
            return FinishInit(s, pPSUIInfo, started);
        }
        case PROPSHEETUI_REASON_GET_INFO_HEADER: return InfoHeader(s, lParam);
        case PROPSHEETUI_REASON_SET_RESULT: {
            auto* r = reinterpret_cast<PSETRESULT_INFO>(lParam);
            if (!r) return -1;
            LRESULT result = r->Result;
            // Copied before the page edits reach dmCurrent, so a cancelled sheet returns the
            // opening settings with just the overlay changed.
            s->dmOutput = s->dmCurrent;
            // OK without DM_UPDATE or DM_COPY takes the second branch too, so the page edits are
            // not handed over.
            if (result == CPSUI_OK && (header->fMode & (DM_UPDATE | DM_COPY))) {
                PageSettingsToDevmode(s);
                SetDevmodePaperDimensions(UiModule(), &s->dmCurrent);
                ApplyCustomPaperDims(s->dmCurrent, header->fMode);
                ApplyPaperDims(s->dmCurrent, header->fMode);
                CopyToCaller(s->dmCurrent, *header);
            } else if (ApplyOverlayToDevmode(s->pPageSettings, &s->dmOutput)) {
                // The overlay switch is printer-wide and already stored:
                // the caller gets it even from a cancelled sheet.
                result = CPSUI_OK;
                CopyToCaller(s->dmOutput, *header);
            }
            pPSUIInfo->Result = static_cast<ULONG_PTR>(result);
            return 1;
        }
        case PROPSHEETUI_REASON_DESTROY: {
            // Not null here: FinishInit keeps a session in UserData only after StartSheet has
            // allocated its page settings.
            PPAGE_SETTINGS ps = s->pPageSettings;
            if (ps->pszHelpFile) HeapFree(s->hHeap, 0, ps->pszHelpFile);
            ps->pszHelpFile = nullptr;
            // After an accepted sheet dmCurrent already holds the accepted settings, so this copy
            // does not undo them. It must be sent before the session is destroyed, as the record
            // is part of it.
            s->dmOutput = s->dmCurrent;
            if (ApplyOverlayToDevmode(ps, &s->dmOutput)) CopyToCaller(s->dmOutput, *header);
            DestroyUiSession(s);  // the page settings go with the heap
            pPSUIInfo->UserData = 0;
            return 1;
        }
        default: return -1;
    }
}

KORV_EXPORT LONG WINAPI DrvDocumentProperties(HWND hWnd, HANDLE hPrinter, LPWSTR pDeviceName, PDEVMODEW pdmOutput,
                                              PDEVMODEW pdmInput, DWORD fMode) {
    if (fMode == 0 || !pdmOutput) return DRIVER_DEVMODE_SIZE;
    const LONG answer = DocumentPropertiesCommon(hWnd, hPrinter, pDeviceName, pdmOutput, pdmInput, fMode);
    // The direct path's 1 and the sheet's CPSUI_OK both become IDOK, CPSUI_CANCEL (0) becomes
    // IDCANCEL (2), and a failure of -1 passes through unchanged.
    if (answer > 0) return IDOK;
    return answer == 0 ? IDCANCEL : answer;
}

KORV_EXPORT LONG WINAPI DrvAdvancedDocumentProperties(HWND hWnd, HANDLE hPrinter, LPWSTR pDeviceName,
                                                      PDEVMODEW pdmOutput, PDEVMODEW pdmInput) {
    if (!pdmOutput) return DRIVER_DEVMODE_SIZE;
    // The comparison reduces the answer to 1 or 0, so a failure looks the same as a cancelled
    // sheet.
    return DocumentPropertiesCommon(hWnd, hPrinter, pDeviceName, pdmOutput, pdmInput,
                                    DM_ADVANCED | DM_PROMPT | DM_COPY) > 0;
}

KORV_EXPORT LONG WINAPI DrvDevicePropertySheets(PPROPSHEETUI_INFO pPSUIInfo, LPARAM lParam) {
    if (!pPSUIInfo || !pPSUIInfo->lParamInit) return -1;
    auto* header = reinterpret_cast<PDEVICEPROPERTYHEADER>(pPSUIInfo->lParamInit);
    // The session is made without a document header, since this sheet returns no settings record;
    // its SET_RESULT just passes the result on.
    PUI_SESSION s = pPSUIInfo->Reason == PROPSHEETUI_REASON_INIT
                        ? CreateUiSession(header->hPrinter, nullptr)
                        : reinterpret_cast<PUI_SESSION>(pPSUIInfo->UserData);
    if (!IsValidUiSession(s)) return -1;

    switch (pPSUIInfo->Reason) {
        case PROPSHEETUI_REASON_INIT: {
            bool started = StartSheet(s, pPSUIInfo, !(header->Flags & DPS_NOPERMISSION), header->pszPrinterName);
            if (started) {
                // Set before the page is added, because the page's dialog is given these page
                // settings.
                s->pPageSettings->forms.hDevicePrinter = s->hPrinter;
                s->pPageSettings->hPages[0] = AddPage(s, IDD_SELECT_FORMS, SelectFormsDlgProc);
                started = s->pPageSettings->hPages[0] != 0;
            }
            return FinishInit(s, pPSUIInfo, started);
        }
        case PROPSHEETUI_REASON_GET_INFO_HEADER: return InfoHeader(s, lParam);
        case PROPSHEETUI_REASON_SET_RESULT: {
            auto* r = reinterpret_cast<PSETRESULT_INFO>(lParam);
            if (!r) return -1;
            pPSUIInfo->Result = static_cast<ULONG_PTR>(r->Result);
            return 1;
        }
        case PROPSHEETUI_REASON_DESTROY:
            DestroyUiSession(s);
            pPSUIInfo->UserData = 0;
            return 1;
        default: return -1;
    }
}

BOOL WINAPI DriverPrinterProperties(HWND hWnd, HANDLE hPrinter) {
    // Writing a value is the test of the caller's rights; it stays.
    DWORD one = 1;
    // A writable array, since SetPrinterDataW takes the value name as a non-const pointer.
    WCHAR permission[] = u"Permission";
    DEVICEPROPERTYHEADER header{};
    header.cbSize = sizeof header;
    header.hPrinter = hPrinter;
    // A refused write does not stop the sheet: it opens with DPS_NOPERMISSION, which StartSheet
    // stores in the session as bPermission false.
    if (SetPrinterDataW(hPrinter, permission, REG_DWORD, reinterpret_cast<LPBYTE>(&one), sizeof one) !=
        ERROR_SUCCESS)
        header.Flags = DPS_NOPERMISSION;
    DWORD result = CPSUI_CANCEL;
    if (CallCommonPropertySheetUI(hWnd, DrvDevicePropertySheets, reinterpret_cast<LPARAM>(&header), &result) < 0)
        return FALSE;
    // CPSUI_CANCEL is 0, so a cancelled sheet answers FALSE just as a failed one does.
    return result != 0;
}

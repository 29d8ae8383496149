// One property sheet or one no-dialog request (UI_SESSION, on a private
// heap of its own) and the block that all pages of a sheet share
// (PAGE_SETTINGS). Both live in memory only: documented field order,
// native pointer sizes. The slices of PAGE_SETTINGS that profiles store
// are written field by field by the profile code, never as raw memory.
#pragma once

#include <cstddef>

#include "korv/settings_spooler.h"
#include "plat/export.h"
#include "ui_module.h"
#include "win/compstui.h"
#include "windows.h"

#define UI_SESSION_HEAP_INITIAL 8192
#define UI_PRINTER_NAME_CHARS 256

// Dialogs of the pages.
#define IDD_PAGE_SETUP 100
#define IDD_FINISHING 101
#define IDD_QUALITY 102
#define IDD_SELECT_FORMS 111
#define IDI_SHEET_ICON 101

#define DOCUMENT_PAGES 3

#pragma pack(push, 1)
// The overlay's printer data copied into the page settings; stored at the
// end of a profile record, so byte-exact.
typedef struct _OVERLAY_SETTINGS {
    DWORD dwFilePos;
    DWORD dwOrder;
    DWORD dwUnit;
    DWORD dwLeft;
    DWORD dwTop;
    DWORD dwWidth;
    DWORD dwHeight;
    DWORD dwStdLeft;
    DWORD dwStdTop;
    DWORD dwStdWidth;
    DWORD dwStdHeight;
    CHAR szFilePath[260];  // system code page
} OVERLAY_SETTINGS, *POVERLAY_SETTINGS;
#pragma pack(pop)
static_assert(sizeof(OVERLAY_SETTINGS) == 304);
static_assert(offsetof(OVERLAY_SETTINGS, szFilePath) == 44);

struct _UI_SESSION;
struct _PROFILE_LIST;  // the profile code's own
struct _OVERLAY_DIALOG_STATE;  // the Overlay dialog's own

typedef struct _PAGE_LAYOUT_BLOCK {
    SHORT wOutputPaperIndex;
    SHORT wLastPaperSize;
    SHORT wManualScale;
    SHORT reserved6;
    DWORD dwFitToOutputSize;
    DWORD dwManualScaling;
    SHORT wPagesPerSheet;
    SHORT wOrder2Up;
    SHORT wOrder4Up;
    SHORT wOrder8Up;
    SHORT wOrder9Up;
    SHORT reserved26;
    HICON ahOrderIcons[16];
    PAPER_TABLE_ENTRY aPaperTable[PAPER_TABLE_ROWS];
    DWORD dwOutputSize;
} PAGE_LAYOUT_BLOCK;

typedef struct _PAGE_SPOOLING_BLOCK {
    DWORD bNetworkConnection;
    HANDLE hPrinter;
    DWORD reserved;
    DWORD dwEmfSpoolingOff;
    DWORD dwNoPaperCheck;
    DWORD adwPreferencesKept[2];
} PAGE_SPOOLING_BLOCK;

typedef struct _PAGE_QUALITY_BLOCK {
    SHORT wResolution;  // dots per inch
    SHORT wHalftoning;
    SHORT wBrightness;
    SHORT wContrast;
    SHORT wImageRefinement;
    SHORT wTonerDensity;
    DWORD dwTonerSaver;
    DWORD bMoreOptionsReadOnly;
    BYTE reserved[8];
} PAGE_QUALITY_BLOCK;

typedef struct _PAGE_FORMS_BLOCK {
    HANDLE hDevicePrinter;  // device sheet only
    DWORD dwFormCount;
    PFORM_INFO_1W pForms;
    DWORD dwChangingSlot;
    DWORD bInches;
    CUSTOM_FORM_SLOT aCustomForms[CUSTOM_FORM_SLOTS];
} PAGE_FORMS_BLOCK;

#define SUMMARY_ROWS 17
#define SUMMARY_TEXT_CHARS 128

// The settings a summary shows, copied so that it never writes the
// page settings (nor a profile) it was built from.
typedef struct _SUMMARY_SETTINGS {
    DEVMODEW dmPublic;
    DWORD dwAppFlags;
    DWORD bPermission;
    DWORD dwFurther;
    PAGE_LAYOUT_BLOCK layout;
    PAGE_SPOOLING_BLOCK spooling;
    PAGE_QUALITY_BLOCK quality;
    PAGE_FORMS_BLOCK forms;
    DWORD dwOverlayFilePos;  // overlay on when not 0
} SUMMARY_SETTINGS;

// Label and value rows of all document settings, shown on three tabs.
typedef struct _SETTINGS_SUMMARY {
    HWND hList;
    SUMMARY_SETTINGS settings;
    WCHAR aszLabel[SUMMARY_ROWS][SUMMARY_TEXT_CHARS];
    WCHAR aszValue[SUMMARY_ROWS][SUMMARY_TEXT_CHARS];
    int iStartTab;  // 0 Page Setup, 1 Finishing, 2 Quality
} SETTINGS_SUMMARY, *PSETTINGS_SUMMARY;

typedef struct _PAGE_SETTINGS {
    DEVMODEW dmPublic;
    DWORD dwAppFlags;
    DWORD bPermission;
    LPWSTR pszHelpFile;  // session heap
    PAGE_LAYOUT_BLOCK layout;
    PAGE_SPOOLING_BLOCK spooling;
    PAGE_QUALITY_BLOCK quality;
    PAGE_FORMS_BLOCK forms;
    // The pages' working storage joins here as the pages are built.
    DWORD dwPageSetupEditDepth;  // re-entry of the copies and scale edits
    SETTINGS_SUMMARY summaryView;     // dialog 108
    SETTINGS_SUMMARY summaryProfile;  // the profile dialogs
    DWORD dwProfilePosition;  // "PRESET_SELECT": chosen profile, -1 none
    DWORD bProfileModified;
    DWORD bHostExplorer;
    LPCWSTR pszPrinterName;  // the session's
    struct _PROFILE_LIST* pProfileList;
    HICON* phProfileIcons;
    DWORD dwProfileDialogs;
    struct _OVERLAY_DIALOG_STATE* pOverlayDialog;
    OVERLAY_SETTINGS overlay;
    DWORD bOverlayChanged;
    struct _UI_SESSION* pSession;
    DRIVER_DEVMODE dmOverlay;
    DWORD adwPageValues[4];  // brightness and contrast slider positions first
    WNDPROC pfnBrightnessSlider;  // the Quality page's sliders' own procedures
    WNDPROC pfnContrastSlider;
    LONG_PTR hPages[DOCUMENT_PAGES];
    const PSPINFO* pPageInfo;
} PAGE_SETTINGS, *PPAGE_SETTINGS;

typedef struct _UI_SESSION {
    struct _UI_SESSION* pSelf;
    DWORD bPermission;
    HANDLE hPrinter;
    HANDLE hHeap;
    PFNCOMPROPSHEET pfnComPropSheet;
    HANDLE hComPropSheet;
    LPWSTR pszDriverName;  // session heap
    PRINTER_DATA_RECORD printerData;
    DRIVER_DEVMODE dmCurrent;
    DRIVER_DEVMODE dmOutput;
    DWORD bHostExplorer;
    WCHAR szPrinterName[UI_PRINTER_NAME_CHARS];
    PPAGE_SETTINGS pPageSettings;  // session heap
    struct _UI_SESSION* pSelfEnd;
} UI_SESSION, *PUI_SESSION;

// --- Sessions ----------------------------------------------------------
PUI_SESSION CreateUiSession(HANDLE hPrinter, PDOCUMENTPROPERTYHEADER pHeader);
// Destroys the session's heap and with it everything the session owns.
void DestroyUiSession(PUI_SESSION pSession);
BOOL IsValidUiSession(const UI_SESSION* pSession);
// Allocates the page settings from the session heap; FALSE without memory.
BOOL AllocPageSettings(PUI_SESSION pSession);
void DevmodeToPageSettings(PUI_SESSION pSession);
void PageSettingsToDevmode(PUI_SESSION pSession);
void BuildHelpFilePath(PUI_SESSION pSession, PPAGE_SETTINGS pSettings);
BOOL IsHostExplorer(void);

// --- Exported entry points ---------------------------------------------
KORV_EXPORT LONG WINAPI DrvDocumentPropertySheets(PPROPSHEETUI_INFO pPSUIInfo, LPARAM lParam);
KORV_EXPORT LONG WINAPI DrvDevicePropertySheets(PPROPSHEETUI_INFO pPSUIInfo, LPARAM lParam);
KORV_EXPORT LONG WINAPI DrvDocumentProperties(HWND hWnd, HANDLE hPrinter, LPWSTR pDeviceName, PDEVMODEW pdmOutput,
                                              PDEVMODEW pdmInput, DWORD fMode);
KORV_EXPORT LONG WINAPI DrvAdvancedDocumentProperties(HWND hWnd, HANDLE hPrinter, LPWSTR pDeviceName,
                                                      PDEVMODEW pdmOutput, PDEVMODEW pdmInput);
// The spooler's API has a function of this name too (C++ linkage here), so
// the export takes its name from its symbol.
KORV_EXPORT BOOL WINAPI DriverPrinterProperties(HWND hWnd, HANDLE hPrinter) __asm__("PrinterProperties");

// --- Entry points' helpers ---------------------------------------------
LONG CallCommonPropertySheetUI(HWND hWndOwner, PFNPROPSHEETUI pfnPropSheetUI, LPARAM lParam, LPDWORD pResult);
LONG DocumentPropertiesCommon(HWND hWnd, HANDLE hPrinter, LPWSTR pDeviceName, PDEVMODEW pdmOutput,
                              PDEVMODEW pdmInput, DWORD fMode);
LONG DocumentPropertiesNoUI(PDOCUMENTPROPERTYHEADER pHeader);

// --- Pages -------------------------------------------------------------
void InitPageContext(HWND hDlg, const PROPSHEETPAGEW* pPage, PPAGE_SETTINGS* ppSettings);
void OnPageApply(HWND hDlg, int pageIndex);
void OnPageReset(HWND hDlg, LPARAM reserved);
LONG_PTR MarkPageChanged(HWND hDlg, int withProfile);
// A page's WM_INITDIALOG: the page context, then `onInit` with the page
// settings (when there are any). Always TRUE.
BOOL HandlePageInit(HWND hDlg, LPARAM lParam, void (*onInit)(HWND, PPAGE_SETTINGS));
// A page's WM_COMMAND: `onCommand` with the page settings, the control and
// the notification code (when there are settings). Always TRUE.
BOOL HandlePageCommand(HWND hDlg, WPARAM wParam, void (*onCommand)(HWND, PPAGE_SETTINGS, int, int));
// A page's WM_NOTIFY from the sheet: PSN_SETACTIVE runs `onSetActive`,
// PSN_APPLY sets the page's result, PSN_RESET does nothing. Always TRUE.
BOOL HandlePageNotify(HWND hDlg, LPARAM lParam, int pageIndex, void (*onSetActive)(HWND, PPAGE_SETTINGS));
PPAGE_SETTINGS PageSettingsOf(HWND hDlg);

// Page procedures (the pages' own code fills them in).
INT_PTR CALLBACK PageSetupDlgProc(HWND hDlg, UINT msg, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK FinishingDlgProc(HWND hDlg, UINT msg, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK QualityDlgProc(HWND hDlg, UINT msg, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK SelectFormsDlgProc(HWND hDlg, UINT msg, WPARAM wParam, LPARAM lParam);
// Dialog 104, opened by the Page Setup page's Overlay... button with the
// page settings as its parameter.
INT_PTR CALLBACK OverlayDlgProc(HWND hDlg, UINT msg, WPARAM wParam, LPARAM lParam);

// --- Hooks of the overlay, profile, paper table and spooling code --------
void InitOverlaySettings(const DRIVER_DEVMODE* pdm, PPAGE_SETTINGS pSettings, PUI_SESSION pSession);
BOOL ApplyOverlayToDevmode(PPAGE_SETTINGS pSettings, PDRIVER_DEVMODE pdm);
DWORD ReadOverlayFilePos(HANDLE hPrinter);
void LoadProfileSelection(PPAGE_SETTINGS pSettings);
void SaveProfileSelection(PPAGE_SETTINGS pSettings);
void ClearProfileState(PPAGE_SETTINGS pSettings);
LONG_PTR MarkProfileModified(HWND hDlg);
BOOL LoadPaperTableCopy(PPAGE_SETTINGS pSettings);
BOOL IsNetworkModelConnection(HANDLE hPrinter);

// User profiles: named snapshots of all document settings of one printer,
// kept below the printer's PROFILE key of the current user. The record
// below is also the whole content of a profile file, so it is byte-exact.
#pragma once

#include <cstddef>

#include "overlay.h"
#include "quality.h"
#include "ui_session.h"

#define PROFILE_MAX 50
#define PROFILE_NAME_CHARS 32
#define PROFILE_COMMENT_CHARS 192
#define PROFILE_ICONS 36
#define PROFILE_RECORD_FORMAT 40
#define PROFILE_FLAG_LOCKED 0x0001  // name, icon and comment cannot be edited
#define PROFILE_INFO_SIZE 51
#define PROFILE_ENTRY_FREE 0xFF

#define PROFILE_NODE_CHANGED 0x01
#define PROFILE_NODE_NEW 0x02

// Resources.
#define IDI_PROFILE_FIRST 126  // 36 icons, 126..161
#define IDI_ARROW_UP 162
#define IDI_ARROW_UP_PRESSED 163
#define IDI_ARROW_UP_DISABLED 164
#define IDI_ARROW_DOWN 165
#define IDI_ARROW_DOWN_PRESSED 166
#define IDI_ARROW_DOWN_DISABLED 167
#define IDI_PROFILE_MODIFIED 168

#define IDS_ADD_PROFILE 7200
#define IDS_PROFILE_EXISTS 7201
#define IDS_VIEW_SETTINGS_MORE 7202
#define IDS_VIEW_SETTINGS_LESS 7203
#define IDS_PROFILE_LIMIT 7204
#define IDS_EDIT_PROFILE 7300
#define IDS_PROFILE_FILTER 7302
#define IDS_NOT_PROFILE_FILE 7303
#define IDS_PROFILE 7304
#define IDS_CANNOT_READ_PROFILE 7305
#define IDS_CANNOT_WRITE_PROFILE 7306
#define IDS_CANNOT_WRITE_PROFILE_INFO 7308
#define IDS_PROFILE_PRINTING 7310

// ProfileMessageBox: title bits, then text bits (first set bit wins).
#define PMB_TITLE_PROFILE 0x1
#define PMB_TITLE_ADD 0x2
#define PMB_TITLE_EDIT 0x4
#define PMB_EXISTS 0x10
#define PMB_LIMIT 0x20
#define PMB_NOT_PROFILE 0x40
#define PMB_CANNOT_READ 0x80
#define PMB_CANNOT_WRITE 0x100
#define PMB_CANNOT_WRITE_INFO 0x400
#define PMB_PRINTING 0x1000

#pragma pack(push, 1)
typedef struct _PROFILE_LAYOUT {
    SHORT wOutputPaperIndex;
    SHORT wLastPaperSize;
    SHORT wManualScale;
    WORD reserved6;
    DWORD dwFitToOutputSize;
    DWORD dwManualScaling;
    SHORT wPagesPerSheet;
    SHORT wOrder2Up;
    SHORT wOrder4Up;
    SHORT wOrder8Up;
    SHORT wOrder9Up;
    WORD reserved26;
    DWORD adwOrderIcons[16];  // handles of the writing sheet: written 0
    PAPER_TABLE_ENTRY aPaperTable[PAPER_TABLE_ROWS];
    DWORD dwOutputSize;
} PROFILE_LAYOUT;

typedef struct _PROFILE_SPOOLING {
    DWORD bNetworkConnection;
    DWORD dwPrinter;  // written 0
    DWORD reserved8;
    DWORD dwEmfSpoolingOff;
    DWORD dwNoPaperCheck;
    DWORD adwPreferencesKept[2];
} PROFILE_SPOOLING;

typedef struct _PROFILE_QUALITY {
    SHORT wResolution;
    SHORT wHalftoning;
    SHORT wBrightness;
    SHORT wContrast;
    SHORT wImageRefinement;
    SHORT wTonerDensity;
    DWORD dwTonerSaver;
    DWORD bMoreOptionsReadOnly;
    BYTE reserved[8];
} PROFILE_QUALITY;

typedef struct _PROFILE_FORMS {
    DWORD dwDevicePrinter;  // written 0
    BYTE reserved[16];      // the sheet's form list: written 0
    CUSTOM_FORM_SLOT aCustomForms[CUSTOM_FORM_SLOTS];
} PROFILE_FORMS;

typedef struct _PROFILE_RECORD {
    CHAR achSignature[4];  // "ZUD" and a zero byte
    WCHAR szName[PROFILE_NAME_CHARS];
    WORD reserved68;
    BYTE bIcon;  // 0..35
    BYTE reserved71;
    WCHAR szComment[PROFILE_COMMENT_CHARS];
    DWORD reserved456;
    DWORD dwFormat;
    DWORD dwFileVersionMS;
    DWORD dwFileVersionLS;
    WORD wMeasure;  // 0 metric, 1 U.S.
    WORD wFlags;
    BYTE abPublic[DRIVER_DEVMODE_PUBLIC_SIZE];
    DWORD dwAppFlags;   // not applied
    DWORD bPermission;  // not applied
    DWORD dwUnused704;  // written 0
    PROFILE_LAYOUT layout;
    PROFILE_SPOOLING spooling;
    PROFILE_QUALITY quality;
    PROFILE_FORMS forms;
    OVERLAY_SETTINGS overlay;
} PROFILE_RECORD, *PPROFILE_RECORD;
#pragma pack(pop)

static_assert(sizeof(CUSTOM_FORM_SLOT) == 280);
static_assert(sizeof(PAPER_TABLE_ENTRY) == 20);
static_assert(sizeof(PROFILE_LAYOUT) == 356);
static_assert(offsetof(PROFILE_LAYOUT, dwFitToOutputSize) == 8);
static_assert(offsetof(PROFILE_LAYOUT, wPagesPerSheet) == 16);
static_assert(offsetof(PROFILE_LAYOUT, adwOrderIcons) == 28);
static_assert(offsetof(PROFILE_LAYOUT, aPaperTable) == 92);
static_assert(offsetof(PROFILE_LAYOUT, dwOutputSize) == 352);
static_assert(sizeof(PROFILE_SPOOLING) == 28);
static_assert(offsetof(PROFILE_SPOOLING, dwEmfSpoolingOff) == 12);
static_assert(sizeof(PROFILE_QUALITY) == 28);
static_assert(offsetof(PROFILE_QUALITY, dwTonerSaver) == 12);
static_assert(offsetof(PROFILE_QUALITY, bMoreOptionsReadOnly) == 16);
static_assert(sizeof(PROFILE_FORMS) == 860);
static_assert(offsetof(PROFILE_FORMS, aCustomForms) == 20);
static_assert(offsetof(PROFILE_RECORD, szName) == 4);
static_assert(offsetof(PROFILE_RECORD, reserved68) == 68);
static_assert(offsetof(PROFILE_RECORD, bIcon) == 70);
static_assert(offsetof(PROFILE_RECORD, szComment) == 72);
static_assert(offsetof(PROFILE_RECORD, reserved456) == 456);
static_assert(offsetof(PROFILE_RECORD, dwFormat) == 460);
static_assert(offsetof(PROFILE_RECORD, dwFileVersionMS) == 464);
static_assert(offsetof(PROFILE_RECORD, dwFileVersionLS) == 468);
static_assert(offsetof(PROFILE_RECORD, wMeasure) == 472);
static_assert(offsetof(PROFILE_RECORD, wFlags) == 474);
static_assert(offsetof(PROFILE_RECORD, abPublic) == 476);
static_assert(offsetof(PROFILE_RECORD, dwAppFlags) == 696);
static_assert(offsetof(PROFILE_RECORD, bPermission) == 700);
static_assert(offsetof(PROFILE_RECORD, dwUnused704) == 704);
static_assert(offsetof(PROFILE_RECORD, layout) == 708);
static_assert(offsetof(PROFILE_RECORD, spooling) == 1064);
static_assert(offsetof(PROFILE_RECORD, quality) == 1092);
static_assert(offsetof(PROFILE_RECORD, forms) == 1120);
static_assert(offsetof(PROFILE_RECORD, overlay) == 1980);
static_assert(sizeof(PROFILE_RECORD) == 2284);

// One entry of the in-memory list (memory only).
typedef struct _PROFILE_NODE {
    BYTE bItem;   // n of "PRESET_%02d"
    BYTE bFlags;  // PROFILE_NODE_*
    WORD reserved;
    PROFILE_RECORD record;
} PROFILE_NODE, *PPROFILE_NODE;

typedef struct _PROFILE_LIST {
    int iCurrent;  // the profile the box shows as chosen, -1 none
    int iEditSelection;
    int iPendingCurrent;
    int iPendingSelection;
    BOOL bNameCheck;
    int nAtDialogOpen;
    WCHAR szKeyPath[MAX_PATH + 64];
    BOOL bModified;
    HICON hModifiedIcon;
    BYTE abInfo[PROFILE_INFO_SIZE];  // count, then the position of each item (255 free)
    PPROFILE_NODE apNodes[PROFILE_MAX];
    int nDeleted;
    BYTE abDeleted[PROFILE_MAX];
    BOOL bOwnsLock;
    BOOL bEditOpen;
} PROFILE_LIST, *PPROFILE_LIST;

// --- Hex text ---------------------------------------------------------------
// Bytes as upper-case hexadecimal pairs; `text` holds 2 * size + 1 units.
void EncodeProfileHex(const BYTE* data, size_t size, LPWSTR text);
// Strict: exactly 2 * size hex digits (either case) and nothing more.
BOOL DecodeProfileHex(LPCWSTR text, BYTE* data, size_t size);

// --- Registry ---------------------------------------------------------------
// "SOFTWARE\Velto\KORV\<printer key>\PROFILE" into a buffer of `chars`.
BOOL BuildProfileKeyPath(LPCWSTR printerName, LPWSTR buffer, size_t chars);
// The printer name; "\\server\printer" becomes ",,server,printer".
void PrinterKeyName(LPCWSTR printerName, LPWSTR buffer, size_t chars);
BOOL ReadProfileItem(LPCWSTR keyPath, LPCWSTR item, BYTE* buffer, DWORD length, BOOL hex);
BOOL WriteProfileItem(LPCWSTR keyPath, LPCWSTR item, const BYTE* data, DWORD length, BOOL hex);
BOOL DeleteProfileItem(LPCWSTR keyPath, LPCWSTR item);
// The same items under HKEY_LOCAL_MACHINE (the lock).
BOOL ReadMachineProfileItem(LPCWSTR keyPath, LPCWSTR item, BYTE* buffer, DWORD length);
BOOL WriteMachineProfileItem(LPCWSTR keyPath, LPCWSTR item, const BYTE* data, DWORD length);

void LoadProfileSelection(PPAGE_SETTINGS pSettings);
void SaveProfileSelection(PPAGE_SETTINGS pSettings);
void ClearProfileState(PPAGE_SETTINGS pSettings);
void WriteProfileSelectionIndex(PPAGE_SETTINGS pSettings, int position);
int ReadProfileSelectionIndex(PPAGE_SETTINGS pSettings);

// --- The list ---------------------------------------------------------------
PPROFILE_LIST CreateProfileList(LPCWSTR printerName);
void FreeProfileList(PPROFILE_LIST list);
int ProfileCount(const PROFILE_LIST* list);
void LoadPresetInfo(PPROFILE_LIST list);
// Reads the items the image names; an unreadable item is skipped, an
// entry whose position is taken or out of range goes to the next free one,
// and the image is repaired to what was read. TRUE when nothing was
// repaired.
BOOL LoadAllProfiles(PPROFILE_LIST list);
// Appends a copy of the record under the lowest free item number, marked
// new; -1 when all 50 are taken, else its position.
int AddProfileNode(PPROFILE_LIST list, const PROFILE_RECORD* record);
void RemoveProfileNode(PPROFILE_LIST list, int position);
void RenumberProfilePositions(PPROFILE_LIST list);
int FindProfileByName(const PROFILE_LIST* list, LPCWSTR name);
// Writes what the dialog changed; FALSE (message 7308 shown) when a write
// failed. Every item "PRESET_INFO" names still reads afterwards.
BOOL CommitProfileList(HWND hOwner, PPAGE_SETTINGS pSettings);
void ReloadProfileList(HWND hOwner, PPAGE_SETTINGS pSettings);
// Frees nodes at and beyond `from` up to the array's end.
void FreeProfileNodesFrom(PPROFILE_LIST list, int from);

// --- Records ----------------------------------------------------------------
WORD SystemMeasure(void);
void RecordFromPageSettings(const PAGE_SETTINGS* ps, PPROFILE_RECORD record);
// Builds a record from the page settings and the name, icon and comment
// and appends it to the list: its position, -1 when the list is full.
int CreateProfileRecord(PPAGE_SETTINGS ps, LPCWSTR name, int icon, LPCWSTR comment);
void ApplyProfile(PPAGE_SETTINGS ps, const PROFILE_NODE* node);
// Value fields only, brought into range (no printer, no registry).
void CopyProfileValues(PPAGE_SETTINGS ps, const PROFILE_RECORD* record);
BOOL ValidateProfileRecord(LPCWSTR deviceName, const PROFILE_RECORD* record);
// What a file must also satisfy: terminated texts, icon, flags.
BOOL IsSoundProfileFile(const PROFILE_RECORD* record);

int ProfileMessageBox(HWND hOwner, DWORD what, UINT style);

// --- The lock ---------------------------------------------------------------
// Takes the lock of the printer key when it is free; TRUE when this
// caller now owns it.
BOOL TakeProfileLock(LPCWSTR keyPath);
void ReleaseProfileLock(LPCWSTR keyPath);

// --- Controls on the document pages ---------------------------------------
void InitProfileControls(HWND hPage, PPAGE_SETTINGS ps);
void ReleaseProfileControls(HWND hPage, PPAGE_SETTINGS ps);
void FillProfileCombo(HWND hPage, PPROFILE_LIST list);
void SelectProfile(HWND hPage, HWND hBox);
// Chooses profile s: asks first when a job is queued and an overlay is
// involved; TRUE when it was applied.
BOOL SelectProfileAt(HWND hPage, PPAGE_SETTINGS ps, int s);
LONG_PTR MarkProfileModified(HWND hPage);
void MeasureProfileItem(MEASUREITEMSTRUCT* mi);
void DrawProfileItem(PPAGE_SETTINGS ps, const DRAWITEMSTRUCT* di);
// Refreshes the box of a page that becomes active.
void RefreshProfileControls(HWND hPage, PPAGE_SETTINGS ps);
// The profile box and its Add.../Edit... buttons as every document page
// handles them (startTab: the page's own tab in the dialogs). TRUE when a
// profile was chosen and applied: the page then shows its settings.
BOOL HandleProfileCommand(HWND hPage, PPAGE_SETTINGS ps, int id, int code, int startTab);

// --- Dialogs ----------------------------------------------------------------
#define IDD_ADD_PROFILE 109
#define IDD_EDIT_PROFILE 110
void OpenAddProfile(HWND hPage, int startTab);
// The name in the edit: empty refuses, a name of another profile asks to
// replace it (that profile is removed); 1 when the dialog may go on.
int CheckProfileName(HWND hDlg, int editId, int own, DWORD titleBit);
void OpenEditProfile(HWND hPage, int startTab);
BOOL ImportProfileFile(HWND hOwner, LPCWSTR deviceName, PPROFILE_LIST list, LPCWSTR path);
BOOL ExportProfileFile(const PROFILE_RECORD* record, LPCWSTR path);
INT_PTR CALLBACK AddProfileDlgProc(HWND hDlg, UINT msg, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK EditProfileDlgProc(HWND hDlg, UINT msg, WPARAM wParam, LPARAM lParam);

// The form overlay: the picture file and its kinds, the per-process record
// that the document events keep in the registry, the drawing into an
// application's pages, and the printer data that the Overlay dialog writes.
#pragma once

#include <cstddef>
#include <vector>

#include "plat/handles.h"
#include "ui_session.h"

#define OVERLAY_MAX_FILE_BYTES (64u << 20)  // larger files are not overlays
#define OVERLAY_HISTORY 9
#define OVERLAY_PATH_CHARS 256
#define OVERLAY_MAX_VALUE 9924  // 16.54 inches in 1/600 inch
#define OVERLAY_MAX_VALUE_CM 9921  // 42 cm in 1/600 inch

// Kinds of overlay file.
#define OVERLAY_FILE_NONE 0
#define OVERLAY_FILE_PLACEABLE 1
#define OVERLAY_FILE_METAFILE 2
#define OVERLAY_FILE_BITMAP 3

#define PLACEABLE_METAFILE_KEY 0x9AC6CDD7u
#define PLACEABLE_HEADER_BYTES 22
#define METAFILE_HEADER_BYTES 18
#define BITMAP_FILE_HEADER_BYTES 14

#define OVERLAY_PID_KEY u"Software\\Velto\\KORV\\OverPID"

#pragma pack(push, 1)
// One per printing process: registry value "OVER-PID<pid>", REG_BINARY.
typedef struct _OVERLAY_PID_RECORD {
    BYTE bOn;          // low byte of "OVER-FilePos"; 0 = no overlay
    BYTE bForeground;  // low byte of "OVER-Order"; 1 = drawn at the end of the page
    WORD x;            // device dots from the paper's edges
    WORD y;
    WORD cx;
    WORD cy;
    WORD reserved10;
    DWORD dwPaperWidth;  // device dots
    DWORD dwPaperHeight;
    WORD wLeftMargin;  // the printable area's offset, device dots
    WORD wTopMargin;
    WCHAR szFilePath[OVERLAY_PATH_CHARS];
    WORD wUseCount;  // device contexts of the process holding it
    WORD reserved538;
} OVERLAY_PID_RECORD, *POVERLAY_PID_RECORD;
#pragma pack(pop)
static_assert(sizeof(OVERLAY_PID_RECORD) == 540);
static_assert(offsetof(OVERLAY_PID_RECORD, x) == 2);
static_assert(offsetof(OVERLAY_PID_RECORD, reserved10) == 10);
static_assert(offsetof(OVERLAY_PID_RECORD, dwPaperWidth) == 12);
static_assert(offsetof(OVERLAY_PID_RECORD, dwPaperHeight) == 16);
static_assert(offsetof(OVERLAY_PID_RECORD, wLeftMargin) == 20);
static_assert(offsetof(OVERLAY_PID_RECORD, wTopMargin) == 22);
static_assert(offsetof(OVERLAY_PID_RECORD, szFilePath) == 24);
static_assert(offsetof(OVERLAY_PID_RECORD, wUseCount) == 536);

// --- Overlay files (input: only regular files up to 64 MB open) ---------
// Opens for reading, shared for reading; INVALID_HANDLE_VALUE with the last
// error set when the path is no regular file, too large or missing.
HANDLE OpenOverlayFile(LPCWSTR pPath);
int GetOverlayFileType(HANDLE hFile);
// Natural sizes in 1/600 inch; FALSE (and 600 x 600) when unreadable.
BOOL GetBitmapNaturalSize(HANDLE hFile, PDWORD pWidth, PDWORD pHeight);
BOOL GetMetafileNaturalSize(HANDLE hFile, PDWORD pWidth, PDWORD pHeight);

// A bitmap file whose colours follow its header and whose bits lie at the
// file header's offset when that is inside the file, else right after the
// colours. Only uncompressed pictures whose rows all lie in the file load.
struct OverlayBitmapParts {
    std::vector<BYTE> block;  // the file after its 14-byte header
    std::vector<BYTE> info;   // a 40-byte header and the colour table
    const BYTE* bits = nullptr;
    LONG width = 0, height = 0;  // height as the header says (negative: top-down)
};
bool LoadOverlayBitmap(HANDLE hFile, OverlayBitmapParts& parts);
// The metafile after a placeable header; null when it is cut or too short.
HMETAFILE ReadPlaceableMetafile(HANDLE hFile);

// --- Drawing into a device context --------------------------------------
// The number of strips of the drawing that succeeded (16 to 32), 0 when
// nothing could be drawn.
int DrawOverlayBitmap(HDC hdc, HANDLE hFile, const OVERLAY_PID_RECORD* pRecord);
BOOL DrawOverlayMetafile(HDC hdc, LPCWSTR pPath);
BOOL DrawOverlayPlaceableMetafile(HDC hdc, HANDLE hFile);
// Every value of a DC that the drawing may change, saved one by one.
struct SavedDcState {
    int rop2, mapMode, bkMode, polyFillMode, stretchMode, charExtra, arcDirection;
    UINT textAlign, boundsState;
    COLORREF textColor, bkColor;
    SIZE windowExt, viewportExt;
    POINT windowOrg, viewportOrg, brushOrg, position;
    FLOAT miterLimit;
    RECT bounds;
};
void SaveDcState(HDC hdc, SavedDcState& s);
// The whole overlay of the record, with the DC's state saved and restored.
void DrawOverlay(HDC hdc, const OVERLAY_PID_RECORD* pRecord);

// --- Document events ----------------------------------------------------
KORV_EXPORT int WINAPI DrvDocumentEvent(HANDLE hPrinter, HDC hdc, int iEsc, ULONG cbIn, PVOID pvIn, ULONG cbOut,
                                        PVOID pvOut);
SHORT GetDocumentEventScale(PDRIVER_DEVMODE pdm);
void WriteOverlayProcessRecord(HANDLE hPrinter, const OVERLAY_PID_RECORD* pRecord, DWORD dwProcessId,
                               PDRIVER_DEVMODE pdm);
void ReadOverlayProcessRecord(HANDLE hPrinter, POVERLAY_PID_RECORD pRecord, DWORD dwProcessId);
void ReleaseOverlayProcessRecord(HANDLE hPrinter, DWORD dwProcessId);

// --- Printer data of the overlay ----------------------------------------
BOOL ReadOverlayDword(HANDLE hPrinter, LPCWSTR pName, PDWORD pValue);
// History place 1..9 into a buffer of OVERLAY_PATH_CHARS; FALSE when missing.
BOOL ReadOverlayFileName(HANDLE hPrinter, int place, LPWSTR pBuffer);
void LoadOverlaySettings(PPAGE_SETTINGS pSettings);
// FALSE when the printer cannot be opened for administration (the stored
// settings are then loaded again and nothing is written).
BOOL SaveOverlaySettings(PPAGE_SETTINGS pSettings);
// Moves a path to the front of the stored history (history rule of a
// process other than the shell): found at place k, the places before it
// move down; not found, all move down and, when an overlay was on, the
// path goes to place 2. Writes the nine values.
BOOL MoveOverlayHistory(HANDLE hPrinter, LPCWSTR pPath, BOOL bOverlayWasOn);
// Removes a path from the stored history; later entries move up.
BOOL RemoveFromOverlayHistory(HANDLE hPrinter, LPCWSTR pPath);
// Whether the printer holds any job (all of them are asked for).
BOOL IsPrintJobQueued(PPAGE_SETTINGS pSettings);

// --- Page size and standard placement -----------------------------------
// The page of a paper code at 600 dpi (landscape exchanged), from the
// paper table rows and the custom form slots.
BOOL OverlayPageSize(const PAPER_TABLE_ENTRY* pRows, const CUSTOM_FORM_SLOT* pSlots, SHORT paperCode,
                     BOOL bLandscape, PLONG pWidth, PLONG pHeight);
// Standard placement of a file: 0, 1 file not found, 2 not a bitmap or
// metafile; pPlacement gets left, top, width, height (1/600 inch).
int ComputeStandardPlacement(LPCWSTR pPath, const PAPER_TABLE_ENTRY* pRows, const CUSTOM_FORM_SLOT* pSlots,
                             SHORT paperCode, BOOL bLandscape, DWORD pPlacement[4]);

// The Overlay dialog's standard placement of its selected file.
int ComputeOverlayPlacement(HWND hDlg, struct _OVERLAY_DIALOG_STATE* pState);

// Unit texts: value in 1/600 inch to "%d.%02d" inches or centimetres.
void FormatOverlayValue(DWORD value, BOOL bCentimetres, LPWSTR pText);
// Hundredths of the unit in a text ("16.54" -> 1654); -1 for no digits.
int ParseOverlayHundredths(LPCWSTR pText);
DWORD HundredthsToOverlayValue(int hundredths, BOOL bCentimetres);

// --- The preview control "OverlayBitmap" --------------------------------
#define OVERLAY_PREVIEW_SET_SETTINGS (WM_USER + 110)  // lParam: the page settings
#define OVERLAY_PREVIEW_SET_DATA (WM_USER + 111)      // lParam: OVERLAY_PREVIEW_DATA
#define OVERLAY_PREVIEW_EXTRA 46  // window bytes after the button's own

// What the preview shows (in memory only).
typedef struct _OVERLAY_PREVIEW_DATA {
    DWORD dwOrientation;
    WCHAR szFilePath[OVERLAY_PATH_CHARS];
    DWORD dwLeft;  // 1/600 inch
    DWORD dwTop;
    DWORD dwWidth;
    DWORD dwHeight;
    DWORD dwUnit;
    SHORT wPaperCode;
    SHORT wResolution;
    SHORT wManualScale;
    SHORT reserved;
    struct _OVERLAY_DIALOG_STATE* pState;
} OVERLAY_PREVIEW_DATA;
static_assert(sizeof(void*) != 8 || sizeof(OVERLAY_PREVIEW_DATA) == 552);

BOOL RegisterOverlayBitmapClass(HMODULE hModule);

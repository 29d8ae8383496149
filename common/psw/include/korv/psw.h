// What the presentation library ZUD1PMN hands the status window: the
// window's layout, the display record for a printer state and the tables
// they point into. These records live in memory only, so they keep the
// documented field order with native pointer sizes (the status window and
// the library are built together).
#pragma once

#include <cstddef>

#include "korv/psw_ids.h"
#include "windows.h"

// ---- Layout -----------------------------------------------------------------

// x, y, width, height in client pixels.
struct PSW_RECT16 {
    WORD x, y, cx, cy;
};
// A separator line: a shadow row and a highlight row from xFrom to xTo.
struct PSW_LINE16 {
    WORD xFrom, yShadow, xTo, yHighlight;
};

struct PSW_LAYOUT {
    WORD wMenuId;  // PSW_MENU
    WORD wReserved;
    DWORD dwWidth;
    DWORD dwHeight;  // without the menu bar
    PSW_RECT16 rcTab;             // 501
    PSW_RECT16 rcCurrentList;     // 508
    PSW_RECT16 rcPrintedList;     // 507
    PSW_RECT16 rcWaitingList;     // 509
    PSW_RECT16 rcWaitingBarHost;  // 511
    PSW_RECT16 rcCurrentBarHost;  // 510
    PSW_RECT16 rcDetail;          // 502
    PSW_RECT16 rcMessage;         // 503
    PSW_RECT16 rcIconBox;         // 512
    PSW_RECT16 rcAnimation;       // 504
    PSW_RECT16 rcProgress;        // 513
    PSW_LINE16 lineTop;
    PSW_LINE16 lineMiddle;
    WORD awCurrentColumns[2];
    WORD awPrintedColumns[5];
    WORD awWaitingColumns[5];
};

static_assert(sizeof(PSW_RECT16) == 8 && sizeof(PSW_LINE16) == 8);
static_assert(offsetof(PSW_LAYOUT, dwWidth) == 4 && offsetof(PSW_LAYOUT, dwHeight) == 8);
static_assert(offsetof(PSW_LAYOUT, rcTab) == 12 && offsetof(PSW_LAYOUT, rcCurrentList) == 20);
static_assert(offsetof(PSW_LAYOUT, rcPrintedList) == 28 && offsetof(PSW_LAYOUT, rcWaitingList) == 36);
static_assert(offsetof(PSW_LAYOUT, rcWaitingBarHost) == 44 && offsetof(PSW_LAYOUT, rcCurrentBarHost) == 52);
static_assert(offsetof(PSW_LAYOUT, rcDetail) == 60 && offsetof(PSW_LAYOUT, rcMessage) == 68);
static_assert(offsetof(PSW_LAYOUT, rcIconBox) == 76 && offsetof(PSW_LAYOUT, rcAnimation) == 84);
static_assert(offsetof(PSW_LAYOUT, rcProgress) == 92);
static_assert(offsetof(PSW_LAYOUT, lineTop) == 100 && offsetof(PSW_LAYOUT, lineMiddle) == 108);
static_assert(offsetof(PSW_LAYOUT, awCurrentColumns) == 116 && offsetof(PSW_LAYOUT, awPrintedColumns) == 120);
static_assert(offsetof(PSW_LAYOUT, awWaitingColumns) == 130 && sizeof(PSW_LAYOUT) == 140);

// The one layout of the status window.
inline constexpr PSW_LAYOUT PSW_LAYOUT_VALUES = {
    PSW_MENU, 0, 442, 406,
    {13, 165, 411, 184},  // tab control
    {26, 231, 382, 106},  // current job
    {26, 201, 382, 136},  // printed jobs
    {26, 231, 382, 106},  // waiting jobs
    {338, 198, 73, 30},   // waiting-job tool bar host
    {338, 198, 73, 30},   // current-job tool bar host
    {13, 62, 266, 81},    // detail text
    {70, 13, 210, 34},    // title
    {20, 15, 35, 35},     // icon box
    {290, 16, 129, 126},  // animation area
    {26, 200, 297, 22},   // page progress
    {2, 0, 436, 1},
    {10, 153, 422, 154},
    {132, 246},
    {138, 65, 65, 45, 65},
    {138, 65, 65, 45, 65},
};

// ---- Display record -----------------------------------------------------------

// One text line; the text pointer is filled by PSM_GetPSWDisplay.
struct PSW_TEXT {
    LONG x;
    LONG y;
    LONG lHeight;
    LONG lWeight;
    DWORD dwReserved;
    DWORD dwStringId;
    LPWSTR pszText;
};

// A picture: the bitmap resource found in the library (FindResourceW).
struct PSW_BITMAP {
    HRSRC hResource;
    WORD wBitmapId;
    WORD wReserved;
};

struct PSW_PLACED_BITMAP {
    HRSRC hResource;
    WORD wBitmapId;
    WORD wReserved;
    LONG x;
    LONG y;
};

struct PSW_FRAME {
    HRSRC hResource;
    DWORD dwBitmapId;
    LONG x;
    LONG y;
    DWORD dwDuration;  // ms
};

// Enable state of one job command: EnableMenuItem flags in the menu tables,
// TB_SETSTATE states in the tool bar tables.
struct PSW_ENABLE_STATE {
    DWORD dwCommand;
    DWORD dwState;
};

inline constexpr size_t PSW_ENABLE_COUNT = 3;  // Pause, Resume, Delete in that order

struct PSW_DISPLAY {
    DWORD dwCode;
    DWORD dwReserved1;  // not written
    HICON hWindowIcon;  // ICON_BIG of the window
    DWORD dwField4;     // 0
    DWORD dwField5;     // 4, not read
    const PSW_ENABLE_STATE* pMenuStates;
    DWORD dwField7;  // 4, not read
    const PSW_ENABLE_STATE* pToolbarStates;
    HICON hBoxIcon;      // drawn 32 x 32 in the icon box
    DWORD dwField10;     // 5, not read
    DWORD dwField11;     // 20, not read
    DWORD fTimeEstimate; // 1: the remaining-time clock runs
    DWORD cTitles;
    PSW_TEXT* pTitles;
    DWORD cDetails;
    PSW_TEXT* pDetails;
    DWORD dwBackground;  // PSW_BACK_*
    PSW_BITMAP* pPicture;
    DWORD cOverlays;
    PSW_PLACED_BITMAP* pOverlays;
    DWORD dwAnimation;  // PSW_ANIM_*
    DWORD cFrames;
    PSW_FRAME* pFrames;
    DWORD cExtra;
    PSW_TEXT* pExtra;
    DWORD dwProgressMode;  // PSW_PROGRESS_HIDDEN hides the page progress
    DWORD dwReserved27;    // not written
    LPCWSTR pszSound;      // sound event name or NULL
};

// Pointer-sized fields sit on their own alignment, so on LP64 the record
// grows from 28 words to 176 bytes.
#define PSW_PTR_AT(n) (((n) + sizeof(void*) - 1) / sizeof(void*) * sizeof(void*))
static_assert(sizeof(PSW_TEXT) == 24 + sizeof(void*));
static_assert(offsetof(PSW_TEXT, dwStringId) == 20 && offsetof(PSW_TEXT, pszText) == 24);
static_assert(offsetof(PSW_BITMAP, wBitmapId) == sizeof(void*) && sizeof(PSW_BITMAP) == 2 * sizeof(void*));
static_assert(offsetof(PSW_PLACED_BITMAP, x) == sizeof(void*) + 4 && offsetof(PSW_PLACED_BITMAP, y) == sizeof(void*) + 8);
static_assert(offsetof(PSW_FRAME, dwBitmapId) == sizeof(void*) && offsetof(PSW_FRAME, dwDuration) == sizeof(void*) + 12);
static_assert(sizeof(PSW_ENABLE_STATE) == 8);
static_assert(offsetof(PSW_DISPLAY, hWindowIcon) == PSW_PTR_AT(8));
static_assert(offsetof(PSW_DISPLAY, dwField4) == PSW_PTR_AT(8) + sizeof(void*));
static_assert(offsetof(PSW_DISPLAY, pMenuStates) == PSW_PTR_AT(offsetof(PSW_DISPLAY, dwField5) + 4));
static_assert(offsetof(PSW_DISPLAY, pToolbarStates) == PSW_PTR_AT(offsetof(PSW_DISPLAY, dwField7) + 4));
static_assert(offsetof(PSW_DISPLAY, dwField10) == offsetof(PSW_DISPLAY, hBoxIcon) + sizeof(void*));
static_assert(offsetof(PSW_DISPLAY, pszSound) == PSW_PTR_AT(offsetof(PSW_DISPLAY, dwReserved27) + 4));
#if defined(__LP64__)
static_assert(offsetof(PSW_DISPLAY, pMenuStates) == 24 && offsetof(PSW_DISPLAY, pToolbarStates) == 40);
static_assert(offsetof(PSW_DISPLAY, hBoxIcon) == 48 && offsetof(PSW_DISPLAY, fTimeEstimate) == 64);
static_assert(offsetof(PSW_DISPLAY, pTitles) == 72 && offsetof(PSW_DISPLAY, pDetails) == 88);
static_assert(offsetof(PSW_DISPLAY, dwBackground) == 96 && offsetof(PSW_DISPLAY, pPicture) == 104);
static_assert(offsetof(PSW_DISPLAY, pOverlays) == 120 && offsetof(PSW_DISPLAY, dwAnimation) == 128);
static_assert(offsetof(PSW_DISPLAY, pFrames) == 136 && offsetof(PSW_DISPLAY, pExtra) == 152);
static_assert(offsetof(PSW_DISPLAY, dwProgressMode) == 160 && offsetof(PSW_DISPLAY, pszSound) == 168);
static_assert(sizeof(PSW_DISPLAY) == 176);
#endif
#undef PSW_PTR_AT

// Background styles of the animation area.
inline constexpr DWORD PSW_BACK_NORMAL = 600;     // teal to light grey
inline constexpr DWORD PSW_BACK_ATTENTION = 601;  // orange to yellow
inline constexpr DWORD PSW_BACK_SERVICE = 602;    // red edges to grey

inline constexpr DWORD PSW_ANIM_NONE = 0;
inline constexpr DWORD PSW_ANIM_PER_PAGE = 1;  // one pass of the frames for each new page
inline constexpr DWORD PSW_ANIM_LOOP = 2;      // understood by the window, never produced

inline constexpr DWORD PSW_PROGRESS_HIDDEN = 1;  // any other value shows the page progress

// ---- Enable-state tables --------------------------------------------------------

// Menu tables: EnableMenuItem flags (0 enabled, 1 grayed).
inline constexpr PSW_ENABLE_STATE PswMenuA[PSW_ENABLE_COUNT] = {{PSW_CMD_PAUSE, 0}, {PSW_CMD_RESUME, 1}, {PSW_CMD_DELETE, 0}};
inline constexpr PSW_ENABLE_STATE PswMenuB[PSW_ENABLE_COUNT] = {{PSW_CMD_PAUSE, 1}, {PSW_CMD_RESUME, 0}, {PSW_CMD_DELETE, 0}};
inline constexpr PSW_ENABLE_STATE PswMenuC[PSW_ENABLE_COUNT] = {{PSW_CMD_PAUSE, 1}, {PSW_CMD_RESUME, 1}, {PSW_CMD_DELETE, 1}};
inline constexpr PSW_ENABLE_STATE PswMenuD[PSW_ENABLE_COUNT] = {{PSW_CMD_PAUSE, 1}, {PSW_CMD_RESUME, 1}, {PSW_CMD_DELETE, 0}};

// Tool bar tables: TB_SETSTATE states (4 enabled, 5 enabled and checked, 0 disabled).
inline constexpr PSW_ENABLE_STATE PswBarA[PSW_ENABLE_COUNT] = {{PSW_CMD_PAUSE, 4}, {PSW_CMD_RESUME, 5}, {PSW_CMD_DELETE, 4}};
inline constexpr PSW_ENABLE_STATE PswBarB[PSW_ENABLE_COUNT] = {{PSW_CMD_PAUSE, 5}, {PSW_CMD_RESUME, 4}, {PSW_CMD_DELETE, 4}};
inline constexpr PSW_ENABLE_STATE PswBarC[PSW_ENABLE_COUNT] = {{PSW_CMD_PAUSE, 0}, {PSW_CMD_RESUME, 5}, {PSW_CMD_DELETE, 0}};
inline constexpr PSW_ENABLE_STATE PswBarD[PSW_ENABLE_COUNT] = {{PSW_CMD_PAUSE, 0}, {PSW_CMD_RESUME, 0}, {PSW_CMD_DELETE, 0}};
inline constexpr PSW_ENABLE_STATE PswBarE[PSW_ENABLE_COUNT] = {{PSW_CMD_PAUSE, 0}, {PSW_CMD_RESUME, 0}, {PSW_CMD_DELETE, 4}};
inline constexpr PSW_ENABLE_STATE PswBarF[PSW_ENABLE_COUNT] = {{PSW_CMD_PAUSE, 0}, {PSW_CMD_RESUME, 5}, {PSW_CMD_DELETE, 4}};

// ---- The library's exports, as the status window binds them by name ---------------

typedef BOOL(WINAPI* PFN_PSM_GETFILENAME)(int kind, LPWSTR name, int size);
typedef BOOL(WINAPI* PFN_PSM_GETPSWINFO)(PSW_LAYOUT* layout);
typedef HWND(WINAPI* PFN_PSM_CREATETOOLBAR)(HWND parent, int unused);
typedef BOOL(WINAPI* PFN_PSM_GETPSWDISPLAY)(HMODULE module, DWORD previousCode, const void* record,
                                            PSW_DISPLAY* display, int kind);
typedef UINT(WINAPI* PFN_PSM_GETMENUHELPTEXT)(HWND window, UINT item, UINT flags, HMENU menu);
typedef UINT(WINAPI* PFN_PSM_GETTOOLTIPTEXT)(UINT command);
typedef DWORD(WINAPI* PFN_PSM_PRINTERSPECIFICPROC)(DWORD_PTR first, DWORD_PTR second);

// PSM_GetFileName kinds.
inline constexpr int PSM_FILE_LANGUAGE = 0;  // "ZUDEMN.DLL"
inline constexpr int PSM_FILE_HELP = 1;      // "ZUD1.HLP"
inline constexpr int PSM_FILE_HELP_ALT = 2;  // "ZUD1A.HLP"

// PSM_GetPSWDisplay record kinds.
inline constexpr int PSM_RECORD_STATUS = 0;  // EMON_STATUS_BLOB
inline constexpr int PSM_RECORD_PSEUDO = 1;  // SM_PSEUDO_STATUS

// The string id of "no help text": the library has no such string.
inline constexpr UINT PSM_NO_TEXT = 5501;

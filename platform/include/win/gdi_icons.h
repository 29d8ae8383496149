// Icons (gdi). Part of win/gdi.h.
#pragma once

#include "win/types.h"

// ---- Icons ---------------------------------------------------------------
// Icons are drawn by the graphics engine (into memory, window and printer
// DCs alike), so they live here beside the bitmaps they are made of.

typedef struct _ICONINFO {
    BOOL fIcon;
    DWORD xHotspot;
    DWORD yHotspot;
    HBITMAP hbmMask;   // 1 bit: 1 keeps the background; twice as high without hbmColor
    HBITMAP hbmColor;  // null for a monochrome icon
} ICONINFO, *PICONINFO;

#define DI_MASK 0x0001
#define DI_IMAGE 0x0002
#define DI_NORMAL 0x0003
#define DI_COMPAT 0x0004
#define DI_DEFAULTSIZE 0x0008

#define LR_DEFAULTCOLOR 0x00000000
#define LR_MONOCHROME 0x00000001
#define LR_LOADFROMFILE 0x00000010
#define LR_DEFAULTSIZE 0x00000040
#define LR_SHARED 0x00008000

// The system's own icons (LoadIconW with no module).
#define IDI_APPLICATION ((LPCWSTR)(ULONG_PTR)32512)
#define IDI_HAND ((LPCWSTR)(ULONG_PTR)32513)
#define IDI_QUESTION ((LPCWSTR)(ULONG_PTR)32514)
#define IDI_EXCLAMATION ((LPCWSTR)(ULONG_PTR)32515)
#define IDI_ASTERISK ((LPCWSTR)(ULONG_PTR)32516)
#define IDI_WINLOGO ((LPCWSTR)(ULONG_PTR)32517)
#define IDI_WARNING IDI_EXCLAMATION
#define IDI_ERROR IDI_HAND
#define IDI_INFORMATION IDI_ASTERISK

extern "C" {
HICON WINAPI CreateIconIndirect(PICONINFO piconinfo);
HICON WINAPI CopyIcon(HICON hIcon);
BOOL WINAPI DestroyIcon(HICON hIcon);
BOOL WINAPI GetIconInfo(HICON hIcon, PICONINFO piconinfo);
// One image of an icon resource (RT_ICON): a DIB twice as high as the icon,
// the colour image then the 1-bit mask.
HICON WINAPI CreateIconFromResourceEx(PBYTE presbits, DWORD dwResSize, BOOL fIcon, DWORD dwVer, int cxDesired,
                                      int cyDesired, UINT Flags);
// The RT_ICON id that an icon directory (RT_GROUP_ICON) offers for a size.
int WINAPI LookupIconIdFromDirectoryEx(PBYTE presbits, BOOL fIcon, int cxDesired, int cyDesired, UINT Flags);
HICON WINAPI LoadIconW(HINSTANCE hInstance, LPCWSTR lpIconName);
HANDLE WINAPI LoadImageW(HINSTANCE hInst, LPCWSTR name, UINT type, int cx, int cy, UINT fuLoad);
BOOL WINAPI DrawIcon(HDC hDC, int X, int Y, HICON hIcon);
BOOL WINAPI DrawIconEx(HDC hdc, int xLeft, int yTop, HICON hIcon, int cxWidth, int cyWidth, UINT istepIfAniCur,
                       HBRUSH hbrFlickerFreeDraw, UINT diFlags);
}

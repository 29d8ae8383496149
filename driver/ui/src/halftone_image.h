// The halftone preview control ("HalftoneImage", control 1450 of the
// Quality page): a sample picture halftoned on the computer as the printer
// would, inside a frame, with a badge for the resolution.
#pragma once

#include <cstddef>

#include "windows.h"

#define HALFTONE_IMAGE_CLASS u"HalftoneImage"
// No class cursor: the machine shows the arrow everywhere.
#define HALFTONE_IMAGE_EXTRA_BYTES (static_cast<int>(sizeof(LONG_PTR)))

// Messages; wParam of the setters: nonzero draws the change at once.
#define HIM_SET_IMAGE (WM_USER + 1)       // lParam: const HALFTONE_SAMPLE*; answers the previous image
#define HIM_SET_HALFTONING (WM_USER + 3)  // 0 Smooth, 1 Pattern 1, 2 Pattern 2
#define HIM_SET_BRIGHTNESS (WM_USER + 4)  // 0-100
#define HIM_SET_CONTRAST (WM_USER + 5)    // 0-100
#define HIM_SET_BADGES (WM_USER + 10)     // lParam: HBITMAP[3] (600 dpi, 300 dpi, mask); the control keeps them
#define HIM_SET_FRAME (WM_USER + 11)      // lParam: HBITMAP, kept; answers the previous one, now the caller's
#define HIM_SET_RESOLUTION (WM_USER + 12) // 0 600 dpi, 1 300 dpi
// Seeds the control's own generator of diffusion start offsets (lParam).
#define HIM_SEED (WM_USER + 40)

#define HALFTONE_SMOOTH 0
#define HALFTONE_PATTERN1 1
#define HALFTONE_PATTERN2 2

// A loaded bitmap resource and its size, so its pixels can be checked to
// lie inside it.
typedef struct _HALFTONE_SAMPLE {
    const void* pData;
    DWORD cbData;
} HALFTONE_SAMPLE;

// The control's record, slot 0 of its extra bytes.
typedef struct _HALFTONE_IMAGE_STATE {
    const HALFTONE_SAMPLE* pSample;
    DWORD dwSpare;
    HBITMAP hFrame;
    HBITMAP hBadge600;
    HBITMAP hBadge300;
    HBITMAP hBadgeMask;
    LONG lHalftoning;
    LONG lBrightness;
    LONG lContrast;
    LONG lResolution;
    RECT rcClient;
    RECT rcImage;
    RECT rcFrame;
    RECT rcBadge;
    HALFTONE_SAMPLE sample;  // the copy pSample points to
    DWORD dwSeed;            // the diffusion start offsets' generator
} HALFTONE_IMAGE_STATE, *PHALFTONE_IMAGE_STATE;

// The sample's halftoned rows: 1-bit, 1 = white, rows top-down of
// HalftoneRowBytes(width) bytes. FALSE (nothing written) for a resource
// that is no 24-bit picture whose pixels lie inside it, or a buffer too
// small. pSeed drives the diffusion start offsets (advanced per row).
BOOL RenderHalftoneBits(const void* pResource, DWORD cbResource, int halftoning, int brightness, int contrast,
                        DWORD* pSeed, BYTE* pOut, size_t cbOut, LONG* pWidth, LONG* pHeight);
// Bytes of one output row: ((width + 7) / 8 + 1) rounded down to even.
LONG HalftoneRowBytes(LONG width);
// The rows as a monochrome bitmap (the caller deletes it); null when the
// resource renders nothing.
HBITMAP RenderHalftonePreview(const void* pResource, DWORD cbResource, int halftoning, int brightness,
                              int contrast, DWORD* pSeed);
// The 256-entry contrast table for a brightness level and a contrast of
// 0-100 (50 builds none: FALSE).
BOOL BuildContrastTable(BYTE* pTable, int level, int contrast);
// The next diffusion start offset: a multiple of 32 below 800.
DWORD NextHalftoneOffset(DWORD* pSeed);

// A 24-bit bitmap resource of a module as a bitmap the caller deletes;
// null when it is missing or its pixels do not lie inside it.
HBITMAP LoadDibResource(HMODULE module, int id);

LRESULT CALLBACK HalftoneImageWndProc(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam);
void RegisterHalftoneImageClass(HINSTANCE hModule);

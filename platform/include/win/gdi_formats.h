// Bitmap headers and Windows metafiles as they lie in files, with the DIB
// section record and the metafile record numbers (gdi). Part of win/gdi.h.
#pragma once

#include <cstddef>

#include "win/types.h"
#include "win/gdi_records.h"

// Bitmap headers as they lie in files and packed DIBs: little-endian, no
// padding.
#pragma pack(push, 2)
typedef struct tagBITMAPFILEHEADER {
    WORD bfType;
    // Only the 2-byte packing puts this field at offset 2; natural alignment would move it to 4
    // and every later field with it.
    DWORD bfSize;
    WORD bfReserved1;
    WORD bfReserved2;
    // Bytes from the start of the file to the pixels. A reader should go by this and not assume
    // that the pixels directly follow the colour table.
    DWORD bfOffBits;
} BITMAPFILEHEADER, *PBITMAPFILEHEADER, *LPBITMAPFILEHEADER;
#pragma pack(pop)
// 2 + 4 + 2 + 2 + 4 = 14. Without the packing the record would take 16 bytes and no longer match
// the file.
static_assert(sizeof(BITMAPFILEHEADER) == 14);

typedef struct tagBITMAPINFOHEADER {
    DWORD biSize;
    LONG biWidth;
    // Positive for rows stored bottom-up, negative for top-down, so take the absolute value before
    // working out sizes.
    LONG biHeight;
    WORD biPlanes;
    WORD biBitCount;
    DWORD biCompression;
    // May be 0 for BI_RGB; the size then follows from rows padded to 4 bytes. A row of 10 pixels
    // at 24 bits is 240 bits, so (240 + 31) / 32 * 4 = 32 bytes, not 30.
    DWORD biSizeImage;
    LONG biXPelsPerMeter;
    LONG biYPelsPerMeter;
    // At 8 bits or fewer, 0 means a full table: 256 entries at 8 bits, 16 at 4 bits.
    DWORD biClrUsed;
    DWORD biClrImportant;
} BITMAPINFOHEADER, *PBITMAPINFOHEADER, *LPBITMAPINFOHEADER;
static_assert(sizeof(BITMAPINFOHEADER) == 40);
static_assert(offsetof(BITMAPINFOHEADER, biBitCount) == 14);
static_assert(offsetof(BITMAPINFOHEADER, biClrUsed) == 32);

typedef struct tagRGBQUAD {
    // Blue comes first in memory, the reverse of a COLORREF, whose lowest byte is red. Copying one
    // over the other swaps red and blue.
    BYTE rgbBlue;
    BYTE rgbGreen;
    BYTE rgbRed;
    BYTE rgbReserved;
} RGBQUAD, *LPRGBQUAD;
static_assert(sizeof(RGBQUAD) == 4);

typedef struct tagBITMAPINFO {
    BITMAPINFOHEADER bmiHeader;
    // Declared with one entry but runs on past the record. A 256-colour table needs 40 + 256 * 4 =
    // 1064 bytes, so sizeof(BITMAPINFO) is too small to allocate with.
    RGBQUAD bmiColors[1];
} BITMAPINFO, *PBITMAPINFO, *LPBITMAPINFO;

// The old 12-byte header: 1, 4, 8 or 24 bits, rows bottom-up, colours as
// RGBTRIPLEs after it.
typedef struct tagBITMAPCOREHEADER {
    // Both header kinds begin with their own size, so reading this DWORD first tells them apart:
    // 12 here, 40 for BITMAPINFOHEADER.
    DWORD bcSize;
    WORD bcWidth;
    WORD bcHeight;
    WORD bcPlanes;
    WORD bcBitCount;
} BITMAPCOREHEADER, *PBITMAPCOREHEADER, *LPBITMAPCOREHEADER;
static_assert(sizeof(BITMAPCOREHEADER) == 12);

typedef struct tagRGBTRIPLE {
    BYTE rgbtBlue;
    BYTE rgbtGreen;
    BYTE rgbtRed;
} RGBTRIPLE, *PRGBTRIPLE, *LPRGBTRIPLE;
// Entries lie 3 bytes apart, so a table of RGBTRIPLEs cannot be read as RGBQUADs.
static_assert(sizeof(RGBTRIPLE) == 3);

typedef struct tagBITMAPCOREINFO {
    BITMAPCOREHEADER bmciHeader;
    RGBTRIPLE bmciColors[1];
} BITMAPCOREINFO, *LPBITMAPCOREINFO, *PBITMAPCOREINFO;

#define CBM_INIT 0x04L

#define BI_RGB 0L
#define BI_RLE8 1L
#define BI_RLE4 2L
// Three DWORD colour masks (red, green, blue) follow the 40-byte header, and the pixels start
// after them.
#define BI_BITFIELDS 3L
#define DIB_RGB_COLORS 0
// The colour table then holds 16-bit indexes into the DC's palette instead of RGBQUADs, so its
// entries are 2 bytes wide.
#define DIB_PAL_COLORS 1

// A DIB section as GetObject answers it; in memory only.
typedef struct tagDIBSECTION {
    BITMAP dsBm;
    BITMAPINFOHEADER dsBmih;
    DWORD dsBitfields[3];
    HANDLE dshSection;
    DWORD dsOffset;
} DIBSECTION, *PDIBSECTION, *LPDIBSECTION;

// Windows metafiles as they lie in files: little-endian, no padding.
#pragma pack(push, 2)
typedef struct tagMETAHEADER {
    WORD mtType;
    WORD mtHeaderSize;  // in words: 9
    WORD mtVersion;
    // Words are 16 bits here, so the byte length is twice this value.
    DWORD mtSize;       // the whole metafile, in words
    WORD mtNoObjects;
    DWORD mtMaxRecord;  // in words
    WORD mtNoParameters;
} METAHEADER, *PMETAHEADER, *LPMETAHEADER;
typedef struct tagMETARECORD {
    // The next record starts rdSize * 2 bytes on. The smallest record is 3 words (the 6-byte
    // head), so a smaller value would stop a reader from moving past the head.
    DWORD rdSize;  // in words, this head included
    WORD rdFunction;
    // Open-ended, like bmiColors. Parameters mostly lie in the reverse order of the call:
    // META_LINETO stores y, then x.
    WORD rdParm[1];
} METARECORD, *PMETARECORD, *LPMETARECORD;
#pragma pack(pop)
static_assert(sizeof(METAHEADER) == 18);
static_assert(offsetof(METAHEADER, mtSize) == 6);
static_assert(offsetof(METAHEADER, mtMaxRecord) == 12);
static_assert(offsetof(METARECORD, rdParm) == 6);

// The low byte tells the records apart; the high byte is a nominal count of parameter words.
// META_LINETO, 0x0213, is function 0x13 with two words. META_SETPALENTRIES has a high byte of 0
// and still carries data, so take lengths from rdSize.
#define META_SETBKCOLOR 0x0201
#define META_SETBKMODE 0x0102
#define META_SETMAPMODE 0x0103
#define META_SETROP2 0x0104
#define META_SETRELABS 0x0105
#define META_SETPOLYFILLMODE 0x0106
#define META_SETSTRETCHBLTMODE 0x0107
#define META_SETTEXTCHAREXTRA 0x0108
#define META_SETTEXTCOLOR 0x0209
#define META_SETTEXTJUSTIFICATION 0x020A
#define META_SETWINDOWORG 0x020B
#define META_SETWINDOWEXT 0x020C
#define META_SETVIEWPORTORG 0x020D
#define META_SETVIEWPORTEXT 0x020E
#define META_OFFSETWINDOWORG 0x020F
#define META_SCALEWINDOWEXT 0x0410
#define META_OFFSETVIEWPORTORG 0x0211
#define META_SCALEVIEWPORTEXT 0x0412
#define META_LINETO 0x0213
#define META_MOVETO 0x0214
#define META_EXCLUDECLIPRECT 0x0415
#define META_INTERSECTCLIPRECT 0x0416
#define META_ARC 0x0817
#define META_ELLIPSE 0x0418
#define META_FLOODFILL 0x0419
#define META_PIE 0x081A
#define META_RECTANGLE 0x041B
#define META_ROUNDRECT 0x061C
#define META_PATBLT 0x061D
#define META_SAVEDC 0x001E
#define META_SETPIXEL 0x041F
#define META_OFFSETCLIPRGN 0x0220
#define META_TEXTOUT 0x0521
#define META_BITBLT 0x0922
#define META_STRETCHBLT 0x0B23
#define META_POLYGON 0x0324
#define META_POLYLINE 0x0325
#define META_ESCAPE 0x0626
#define META_RESTOREDC 0x0127
#define META_FILLREGION 0x0228
#define META_FRAMEREGION 0x0429
#define META_INVERTREGION 0x012A
#define META_PAINTREGION 0x012B
#define META_SELECTCLIPREGION 0x012C
#define META_SELECTOBJECT 0x012D
#define META_SETTEXTALIGN 0x012E
#define META_CHORD 0x0830
#define META_SETMAPPERFLAGS 0x0231
#define META_EXTTEXTOUT 0x0A32
#define META_SETDIBTODEV 0x0D33
#define META_SELECTPALETTE 0x0234
#define META_REALIZEPALETTE 0x0035
#define META_ANIMATEPALETTE 0x0436
#define META_SETPALENTRIES 0x0037
#define META_POLYPOLYGON 0x0538
#define META_RESIZEPALETTE 0x0139
#define META_DIBBITBLT 0x0940
#define META_DIBSTRETCHBLT 0x0B41
#define META_DIBCREATEPATTERNBRUSH 0x0142
#define META_STRETCHDIB 0x0F43
#define META_EXTFLOODFILL 0x0548
#define META_SETLAYOUT 0x0149
#define META_DELETEOBJECT 0x01F0
#define META_CREATEPALETTE 0x00F7
#define META_CREATEPATTERNBRUSH 0x01F9
#define META_CREATEPENINDIRECT 0x02FA
#define META_CREATEFONTINDIRECT 0x02FB
#define META_CREATEBRUSHINDIRECT 0x02FC
#define META_CREATEREGION 0x06FF

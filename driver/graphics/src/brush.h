// Brushes: every colour becomes a 32 x 32 dot pattern. Solid colours of
// brushes and pens become grey levels (ids 0x8100 + level at 300 dpi,
// 0x8300 + level at 600 dpi), hatches ids 0x8000-0x8005, pattern brushes a
// pattern of their own (0x7FFF until it is stored as a resource).
#pragma once

#include <cstddef>

#include "draw_context.h"

constexpr WORD BRUSH_ID_HATCH = 0x8000;     // + hatch style
constexpr WORD BRUSH_ID_PATTERN = 0x7FFF;   // a realized pattern brush
constexpr WORD BRUSH_ID_GREY300 = 0x8100;   // + level 0..64
constexpr WORD BRUSH_ID_GREY600 = 0x8300;   // + level 0..256
constexpr WORD BRUSH_ID_FAILED = 0xFFFF;    // a pattern brush that cannot be realized

constexpr DWORD kHalftoneRecordBytes = 134;  // 6-byte head + 128 pattern bytes
constexpr DWORD kHalftoneRecords600 = 264;
constexpr DWORD kHalftoneRecords300 = 72;

// The realization the engine keeps for a hatch or pattern brush (memory
// from BRUSHOBJ_pvAllocRbrush).
typedef struct _REALIZED_BRUSH {
    WORD wId;
    WORD wZero;
    DWORD dwZero;
    DWORD dwTwo1;
    DWORD dwHatch;          // the engine's iHatch
    DWORD dwTwo2;
    DWORD dwSheetSerial;    // cPagesStarted at realization
    BYTE abReserved[8];
    BYTE abPattern[128];    // 32 rows x 4 bytes, MSB leftmost, 1 = black
} REALIZED_BRUSH;

static_assert(sizeof(REALIZED_BRUSH) == 160);
static_assert(offsetof(REALIZED_BRUSH, dwHatch) == 12);
static_assert(offsetof(REALIZED_BRUSH, dwSheetSerial) == 20);
static_assert(offsetof(REALIZED_BRUSH, abPattern) == 32);

// 16-bit multiply and divide with rounding: a x b plus half of c with the
// product's sign, over c; a quotient outside 16 bits or c = 0 gives 32767
// with the product's sign.
SHORT MulDiv16Round(SHORT a, SHORT b, SHORT c);

// The byte of a colour's channel (1 red, 2 green, 3 blue; COLORREF order).
BYTE GetColourChannel(ULONG colour, int channel);

// Record of the halftone data entry for a brush id: hatches 1-6, greys
// from 7 (white) up; 0 for anything else. Bit 15 of the id is ignored.
WORD HalftoneRecordIndex(WORD id);

// The 128 pattern bytes of a record, or null when the entry is too short.
const BYTE* HalftonePattern(const DRAW_CONTEXT& ctx, DWORD record);

// Grey ids of solid colours: brushes with brightness and contrast, pens
// without.
WORD SolidGreyId(const DRAW_CONTEXT& ctx, ULONG colour);
WORD SolidPenGreyId(const DRAW_CONTEXT& ctx, ULONG colour);
// The realized record of a solid colour (id, head fields; no pattern).
BOOL SolidBrushGrey(const DRAW_CONTEXT& ctx, ULONG colour, REALIZED_BRUSH* out);

// Grey (0 black .. 256 white) of a colour used in a hatch or pattern brush,
// brightness added per channel; and the record of its grey pattern.
LONG PatternColourGrey(const DRAW_CONTEXT& ctx, ULONG colour);
DWORD PatternGreyRecord(const DRAW_CONTEXT& ctx, LONG grey);

// The hatch id of a hatch style, turned for sheets used in landscape.
WORD HatchId(const DRAW_CONTEXT& ctx, ULONG hatch);

// Fills the pattern of a hatch or pattern brush (the engine's iHatch,
// pattern surface and translation). FALSE when the pattern surface cannot
// be read safely or a record is missing.
BOOL RealizeBrushPattern(const DRAW_CONTEXT& ctx, ULONG iHatch, SURFOBJ* psoPattern, XLATEOBJ* pxlo,
                         REALIZED_BRUSH* out);

// The resource id a fill selects: BRUSH_ID_FAILED when a pattern brush
// cannot be realized, 0x8140 (black) when a solid colour cannot be turned
// into a pattern.
WORD GetBrushResource(const DRAW_CONTEXT& ctx, BRUSHOBJ* pbo);
// The resource id a line selects; pens that are not solid draw black.
WORD GetPenResource(const DRAW_CONTEXT& ctx, BRUSHOBJ* pbo);

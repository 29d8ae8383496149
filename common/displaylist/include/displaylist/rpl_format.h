// Byte formats shared by the graphics driver (writer) and the renderer
// (reader): part descriptors, resource records, record blocks and opcodes.
//
// Everything inside a record block or a resource record is big-endian; the
// part descriptors live only in memory and use the machine's order. The
// record structs below are byte images (arrays of bytes), so their size and
// offsets are the same on every build; read and write them with the BE
// helpers, never by casting to wider integers.
#pragma once

#include <cstddef>

#include "win/types.h"

// ---------------------------------------------------------------------------
// Big-endian helpers.

inline WORD GetBE16(const BYTE* p) { return static_cast<WORD>((p[0] << 8) | p[1]); }
inline DWORD GetBE32(const BYTE* p) {
    return (static_cast<DWORD>(p[0]) << 24) | (static_cast<DWORD>(p[1]) << 16) |
           (static_cast<DWORD>(p[2]) << 8) | p[3];
}
inline void PutBE16(BYTE* p, WORD v) {
    p[0] = static_cast<BYTE>(v >> 8);
    p[1] = static_cast<BYTE>(v);
}
inline void PutBE32(BYTE* p, DWORD v) {
    p[0] = static_cast<BYTE>(v >> 24);
    p[1] = static_cast<BYTE>(v >> 16);
    p[2] = static_cast<BYTE>(v >> 8);
    p[3] = static_cast<BYTE>(v);
}

// ---------------------------------------------------------------------------
// Part descriptor: how a resource or a record block crosses from the driver
// to the renderer. The receiver keeps the pointer until it has executed.

typedef struct _HRE_PART {
    WORD wFlags;        // always 0
    WORD wLength;       // bytes at pData
    const BYTE* pData;
} HRE_PART, *PHRE_PART;

static_assert(offsetof(HRE_PART, wFlags) == 0);
static_assert(offsetof(HRE_PART, wLength) == 2);
static_assert(offsetof(HRE_PART, pData) == sizeof(void*));
static_assert(sizeof(HRE_PART) == 2 * sizeof(void*));

// Record kinds: the BE16 at bytes 4-5 of part 0.
enum : WORD {
    HRE_RES_FONT = 1,
    HRE_RES_PATTERN = 2,
    HRE_RES_BITMAP = 3,
    HRE_RPL = 4,  // a record block, not a resource
};

// Offset of the kind word in the first part of every record.
constexpr size_t HRE_KIND_OFFSET = 4;

// ---------------------------------------------------------------------------
// Pattern resource (kind 2): 6-byte header + 32 x 32 pixels, 4 bytes a row,
// bit 7 of each byte leftmost, 1 = ink.

constexpr size_t PATTERN_BYTES = 128;
constexpr size_t PATTERN_ROWS = 32;
constexpr size_t PATTERN_ROW_BYTES = 4;

typedef struct _RES_PATTERN_HEADER {
    BYTE abId[4];    // BE32 resource id
    BYTE abType[2];  // BE16 HRE_RES_PATTERN
} RES_PATTERN_HEADER;

typedef struct _RES_PATTERN {
    RES_PATTERN_HEADER hdr;
    BYTE abPattern[PATTERN_BYTES];
} RES_PATTERN;

static_assert(sizeof(RES_PATTERN_HEADER) == 6);
static_assert(offsetof(RES_PATTERN_HEADER, abId) == 0);
static_assert(offsetof(RES_PATTERN_HEADER, abType) == 4);
static_assert(sizeof(RES_PATTERN) == 134);
static_assert(offsetof(RES_PATTERN, abPattern) == 6);

// ---------------------------------------------------------------------------
// Bitmap resource (kind 3): 12-byte header followed by the rows, top row
// first, each row BitmapStride(k, w) bytes, bit 7 leftmost, 1 = ink.

typedef struct _RES_BITMAP_HEADER {
    BYTE abId[4];      // BE32 resource id
    BYTE abType[2];    // BE16 HRE_RES_BITMAP
    BYTE bMark;        // 0xFF, not read
    BYTE bFirstBit;    // k (0-31): pixels of a row before bit k are not drawn
    BYTE abRows[2];    // BE16 rows
    BYTE abWidth[2];   // BE16 width in pixels, counted from bit k
} RES_BITMAP_HEADER;

static_assert(sizeof(RES_BITMAP_HEADER) == 12);
static_assert(offsetof(RES_BITMAP_HEADER, abId) == 0);
static_assert(offsetof(RES_BITMAP_HEADER, abType) == 4);
static_assert(offsetof(RES_BITMAP_HEADER, bMark) == 6);
static_assert(offsetof(RES_BITMAP_HEADER, bFirstBit) == 7);
static_assert(offsetof(RES_BITMAP_HEADER, abRows) == 8);
static_assert(offsetof(RES_BITMAP_HEADER, abWidth) == 10);

constexpr BYTE RES_BITMAP_MARK = 0xFF;
constexpr BYTE RES_BITMAP_MAX_FIRST_BIT = 31;

// Bytes of one bitmap row: whole 32-bit words covering bits 0 .. k + w - 1.
constexpr DWORD BitmapStride(DWORD k, DWORD w) { return ((k + w + 31) / 32) * 4; }

// ---------------------------------------------------------------------------
// Font resource (kind 1): 8-byte header; the glyph tables follow (renderer
// side only, the driver writes no fonts).

typedef struct _RES_FONT_HEADER {
    BYTE abId[4];      // BE32 resource id
    BYTE abType[2];    // BE16 HRE_RES_FONT
    BYTE abUnused[2];  // not read
} RES_FONT_HEADER;

static_assert(sizeof(RES_FONT_HEADER) == 8);
static_assert(offsetof(RES_FONT_HEADER, abType) == 4);

// Glyph record of a font: BE16 rows, BE16 width, then rows of
// BitmapStride(0, width) bytes.
typedef struct _RES_GLYPH_HEADER {
    BYTE abRows[2];
    BYTE abWidth[2];
} RES_GLYPH_HEADER;

static_assert(sizeof(RES_GLYPH_HEADER) == 4);
static_assert(offsetof(RES_GLYPH_HEADER, abWidth) == 2);

// ---------------------------------------------------------------------------
// Record block (kind 4): 16-byte header, then the 32-bit stream (count32
// items), the 16-bit stream (count16 items) and the opcode stream (count8
// bytes), as four parts or back to back in one part.

typedef struct _RPL_HEADER {
    BYTE abId[4];        // BE32 id; the driver writes RPL_BLOCK_ID
    BYTE abType[2];      // BE16 HRE_RPL
    BYTE abFirstRow[2];  // BE16 page row that is row 0 of the band bitmap
    BYTE abLastRow[2];   // BE16 last page row of the band (inclusive)
    BYTE abCount32[2];   // BE16 items in the 32-bit stream
    BYTE abCount16[2];   // BE16 items in the 16-bit stream
    BYTE abCount8[2];    // BE16 bytes in the opcode stream
} RPL_HEADER;

static_assert(sizeof(RPL_HEADER) == 16);
static_assert(offsetof(RPL_HEADER, abId) == 0);
static_assert(offsetof(RPL_HEADER, abType) == 4);
static_assert(offsetof(RPL_HEADER, abFirstRow) == 6);
static_assert(offsetof(RPL_HEADER, abLastRow) == 8);
static_assert(offsetof(RPL_HEADER, abCount32) == 10);
static_assert(offsetof(RPL_HEADER, abCount16) == 12);
static_assert(offsetof(RPL_HEADER, abCount8) == 14);

constexpr DWORD RPL_BLOCK_ID = 0xFFFFFFFF;
constexpr DWORD RPL_PART_COUNT = 4;      // header, 32-bit, 16-bit, opcode stream
constexpr DWORD RES_PART_COUNT = 2;      // header, pattern or rows
constexpr DWORD RPL_STREAM_LIMIT = 0xFC00;  // bytes, per stream
constexpr DWORD RPL_FULL_MARGIN = 50;    // room kept free by IsFull

// Reader and writer start every block from this state.
constexpr SHORT RPL_WRITER_START_POS = -300;  // 0xFED4: far from any page coordinate
constexpr BYTE RPL_START_ROP = 0x88;
constexpr WORD RPL_START_PATTERN = 0x8140;    // built-in black

// Built-in pattern ids that the renderer holds.
constexpr WORD RPL_PATTERN_WHITE = 0x8100;
constexpr WORD RPL_PATTERN_BLACK = 0x8140;
constexpr WORD RPL_PATTERN_HOLLOW = 0x81FF;

// ---------------------------------------------------------------------------
// Opcodes. S8 = opcode stream, S16 = 16-bit stream, S32 = 32-bit stream.

enum RPL_OPCODE : BYTE {
    RPL_SET_Y = 0x00,              // BE16 y (S16); y is a page row
    RPL_MOVE_Y = 0x01,             // s8 dy (S8)
    RPL_SET_X = 0x02,              // BE16 x (S16)
    RPL_MOVE_X = 0x03,             // s8 dx (S8)
    RPL_SET_X2 = 0x04,             // BE16 x2 (S16)
    RPL_MOVE_X2 = 0x05,            // s8 dx2 (S8)
    RPL_SELECT_ID32 = 0x10,        // BE32 id (S32)
    RPL_SELECT_ID16 = 0x11,        // BE16 id (S16)
    RPL_SELECT_ID8 = 0x12,         // u8 id (S8)
    RPL_NOP = 0x13,
    RPL_END = 0x14,
    RPL_SET_ROP = 0x15,            // u8 ROP3 (S8)
    RPL_SET_STYLE = 0x16,          // u8 style (S8)
    RPL_SKIP = 0x17,               // u8 ignored, u8 n, n bytes (S8)
    RPL_SKIP16 = 0x18,             // 1 byte (S8), 1 item (S16)
    RPL_SET_ROP_SELECT_ID16 = 0x19,  // u8 ROP3 (S8), BE16 id (S16)
    RPL_SET_PARAM = 0x1A,          // BE16 style phase (S16)
    RPL_LINE_TO = 0x20,            // BE16 y, BE16 x (S16)
    RPL_POLYLINE = 0x21,           // u8 n (S8); n x (BE16 y, BE16 x) (S16)
    RPL_LINE_REL = 0x22,           // s8 dy, s8 dx (S8)
    RPL_POLYLINE_REL = 0x23,       // u8 n (S8); n x (s8 dy, s8 dx) (S8)
    RPL_SLICE_LINE = 0x24,         // u8 directions, u8 middle count (S8); 6 x BE16 (S16)
    RPL_STYLE_POS = 0x25,          // BE16 (S16), no effect
    RPL_SPAN = 0x30,
    RPL_SPAN_REL = 0x31,           // s8 dx, s8 dx2 (S8)
    RPL_RECT8 = 0x40,              // u8 h, u8 w (S8)
    RPL_RECT16 = 0x41,             // BE16 h, BE16 w (S16)
    RPL_BITMAP = 0x50,             // u8 0, u8 k (S8); BE16 rows, BE16 w (S16); rows (S32)
    RPL_BITMAP_CUR = 0x51,
    RPL_BITMAP_ROWS = 0x52,        // u8 k (S8); BE16 n (S16); ceil((k + n) / 8) bytes (S8)
    RPL_GLYPH8 = 0x60,             // u8 code (S8)
    RPL_GLYPH16 = 0x61,            // BE16 code (S16)
    RPL_GLYPH8_REL = 0x62,         // s8 dy, s8 dx, u8 code (S8)
    RPL_GLYPH16_REL = 0x63,        // s8 dy, s8 dx (S8); BE16 code (S16)
    RPL_GLYPH_STRING = 0x64,       // u8 n (S8), n x (s8 dy, s8 dx, u8 code) (S8)
    RPL_WEDGE = 0x70,              // long form: BE16 dx, BE16 dx2, BE16 h (S16)
    RPL_WEDGE_SHORT = 0x71,        // short form of RPL_WEDGE: s8 dx, s8 dx2, u8 h (S8)
};

// Operands of an opcode whose size does not depend on its operands
// (bytes of S8 after the opcode itself, items of S16 and S32).
typedef struct _RPL_OPERAND_SHAPE {
    BYTE bValid;    // 1: a known opcode
    BYTE bFixed;    // 1: the counts below are the whole record
    BYTE cb8;
    BYTE c16;
    BYTE c32;
} RPL_OPERAND_SHAPE;

constexpr RPL_OPERAND_SHAPE RplOperandShape(BYTE op) {
    switch (op) {
    case RPL_SET_Y: case RPL_SET_X: case RPL_SET_X2:
        return {1, 1, 0, 1, 0};
    case RPL_MOVE_Y: case RPL_MOVE_X: case RPL_MOVE_X2:
        return {1, 1, 1, 0, 0};
    case RPL_SELECT_ID32: return {1, 1, 0, 0, 1};
    case RPL_SELECT_ID16: return {1, 1, 0, 1, 0};
    case RPL_SELECT_ID8: return {1, 1, 1, 0, 0};
    case RPL_NOP: case RPL_END: return {1, 1, 0, 0, 0};
    case RPL_SET_ROP: case RPL_SET_STYLE: return {1, 1, 1, 0, 0};
    case RPL_SKIP: return {1, 0, 2, 0, 0};           // + n bytes
    case RPL_SKIP16: return {1, 1, 1, 1, 0};
    case RPL_SET_ROP_SELECT_ID16: return {1, 1, 1, 1, 0};
    case RPL_SET_PARAM: return {1, 1, 0, 1, 0};
    case RPL_LINE_TO: return {1, 1, 0, 2, 0};
    case RPL_POLYLINE: return {1, 0, 1, 0, 0};       // + 2n items
    case RPL_LINE_REL: return {1, 1, 2, 0, 0};
    case RPL_POLYLINE_REL: return {1, 0, 1, 0, 0};   // + 2n bytes
    case RPL_SLICE_LINE: return {1, 1, 2, 6, 0};
    case RPL_STYLE_POS: return {1, 1, 0, 1, 0};
    case RPL_SPAN: return {1, 1, 0, 0, 0};
    case RPL_SPAN_REL: return {1, 1, 2, 0, 0};
    case RPL_RECT8: return {1, 1, 2, 0, 0};
    case RPL_RECT16: return {1, 1, 0, 2, 0};
    case RPL_BITMAP: return {1, 0, 2, 2, 0};         // + rows x words items
    case RPL_BITMAP_CUR: return {1, 1, 0, 0, 0};
    case RPL_BITMAP_ROWS: return {1, 0, 1, 1, 0};    // + ceil((k + n) / 8) bytes
    case RPL_GLYPH8: return {1, 1, 1, 0, 0};
    case RPL_GLYPH16: return {1, 1, 0, 1, 0};
    case RPL_GLYPH8_REL: return {1, 1, 3, 0, 0};
    case RPL_GLYPH16_REL: return {1, 1, 2, 1, 0};
    case RPL_GLYPH_STRING: return {1, 0, 1, 0, 0};   // + 3n bytes
    case RPL_WEDGE: return {1, 1, 0, 3, 0};
    case RPL_WEDGE_SHORT: return {1, 1, 3, 0, 0};
    default: return {0, 0, 0, 0, 0};
    }
}

// The name of an opcode as written above, or null for an unknown code.
const char* RplOpcodeName(BYTE op);

// ---------------------------------------------------------------------------
// Run-slice record of a one-pixel line: the line is walked as a first run,
// middle runs of whole step (+1 while the error term is not negative) and a
// last run, with the extra step taken after each run. RPL_SLICE_LINE carries
// everything but the end point; its start is the current position.

typedef struct _RUN_SLICE_RECORD {
    SHORT xStart, yStart, xEnd, yEnd;
    SHORT xSliceStep, ySliceStep;   // between the pixels of a run (-1, 0 or 1)
    SHORT xExtraStep, yExtraStep;   // once after each run (-1, 0 or 1)
    SHORT sErrorTerm;
    SHORT sDownAdjust;              // added while the error term is >= 0
    SHORT sUpAdjust;                // added while the error term is < 0
    SHORT sFirstRun;
    SHORT sLastRun;
    SHORT sMiddleRuns;              // carried as one byte
    SHORT sWholeStep;
} RUN_SLICE_RECORD;

static_assert(sizeof(RUN_SLICE_RECORD) == 30);

// Direction byte of RPL_SLICE_LINE: four 2-bit fields, each a step plus 1.
constexpr BYTE PackSliceDirections(int sx, int sy, int ex, int ey) {
    return static_cast<BYTE>(((sx + 1) << 6) | ((sy + 1) << 4) | ((ex + 1) << 2) | (ey + 1));
}
constexpr int SliceStepFromField(BYTE directions, int shift) { return ((directions >> shift) & 3) - 1; }

// The paper table built into the user-interface library and the graphics
// driver as resource type 200, id 100: a default entry index and thirteen
// rows of ten 16-bit values, little-endian, 262 bytes.
#pragma once

#include <cstddef>

#include "win/types.h"

#define PAPER_TABLE_RESOURCE_TYPE 200
#define PAPER_TABLE_RESOURCE_ID 100
#define PAPER_TABLE_ROWS 13

#define PAPER_UNIT_INCH_1000 1000  // 1/1000 inch
#define PAPER_UNIT_MM_10 254       // 0.1 mm

#pragma pack(push, 1)

typedef struct _PAPER_TABLE_ENTRY {
    SHORT code;         // DEVMODE dmPaperSize
    SHORT paperNumber;  // the printer's paper number
    SHORT stringId;     // paper name in the library's string table
    SHORT unit;         // PAPER_UNIT_*
    SHORT width;
    SHORT height;
    SHORT printableWidth;  // 300-dpi dots
    SHORT printableHeight;
    SHORT leftMargin;
    SHORT topMargin;
} PAPER_TABLE_ENTRY, *PPAPER_TABLE_ENTRY;

typedef struct _PAPER_TABLE {
    WORD defaultIndex;
    PAPER_TABLE_ENTRY rows[PAPER_TABLE_ROWS];
} PAPER_TABLE, *PPAPER_TABLE;

#pragma pack(pop)

static_assert(sizeof(PAPER_TABLE_ENTRY) == 20);
static_assert(sizeof(PAPER_TABLE) == 262);
static_assert(offsetof(PAPER_TABLE, rows) == 2);

// In memory only: one row of the paper list handed to capability queries.
typedef struct _PAPER_LIST_ENTRY {
    WORD code;
    WORD stringId;
    WCHAR name[32];
    LONG width;   // micrometres
    LONG height;  // micrometres
    LONG leftMargin;  // 300-dpi dots
    LONG topMargin;
} PAPER_LIST_ENTRY, *PPAPER_LIST_ENTRY;

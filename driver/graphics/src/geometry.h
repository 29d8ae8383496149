// Page geometry: the paper table in device dots, the page and output
// paper, the scale and the pages-per-sheet layout of an instance.
#pragma once

#include "korv/driver_devmode.h"
#include "korv/paper_table.h"
#include "windows.h"
#include "win/ddi.h"

class PDEV;

// One paper table row in device dots.
typedef struct _PAPER_GEOMETRY {
    SHORT code;
    SHORT paperNumber;
    SHORT stringId;
    SHORT unit;  // after conversion: the resolution
    SHORT width;
    SHORT height;
    SHORT printableWidth;  // minus 1
    SHORT printableHeight;  // minus 1
    SHORT leftMargin;
    SHORT topMargin;
} PAPER_GEOMETRY, *PPAPER_GEOMETRY;
static_assert(sizeof(PAPER_GEOMETRY) == 20);

#define PAPER_STANDARD_ROWS 10
#define PAPER_DEFAULT_ROW 2  // A4

// Placement flag bits of a logical page on its sheet.
#define PLACE_ADD_Y 0x0001
#define PLACE_ADD_X 0x0002
#define PLACE_Y_QUARTER_1 0x0020
#define PLACE_Y_QUARTER_2 0x0040
#define PLACE_Y_QUARTER_3 0x0080
#define PLACE_X_THIRD_1 0x0200
#define PLACE_X_THIRD_2 0x0400

typedef struct _PAGE_PLACEMENT {
    WORD wFlags;
    SHORT x;
    SHORT y;
} PAGE_PLACEMENT, *PPAGE_PLACEMENT;

// The 13 rows of the module's paper table with the custom form rows taken
// from the settings record's slots; FALSE when the table cannot be read.
BOOL ReadPaperGeometryTable(HMODULE hModule, PAPER_TABLE_ENTRY* pRows, const DRIVER_DEVMODE* pdm);
BOOL IsPaperTableMetric(HMODULE hModule);
SHORT GetBandHeight(SHORT resolution);
// Pages per sheet of a layout code 0..4 (1, 2, 4, 8, 9); 1 for anything else.
SHORT PagesPerSheetFromCode(SHORT code);
// Percent reduction of a page row (converted to device dots) for a layout
// code and orientation; 100 for one page per sheet or an empty printable area.
SHORT ComputeNupReduction(const PAPER_GEOMETRY* pPage, SHORT nupCode, BOOL bLandscape);

// Fills the instance's pages, scale, logical resolution, layout and band
// height from its final settings copy; FALSE when the paper table cannot be
// read.
BOOL ComputePageGeometry(PDEV* ppdev);

// Placement of logical page k (1 = first on the sheet, held by the band
// store) on the current sheet; the caller keeps it in the sheet's band list.
// Answers the placement flags.
WORD PlaceLogicalPage(const PDEV* ppdev, WORD k, PAGE_PLACEMENT* pOut);

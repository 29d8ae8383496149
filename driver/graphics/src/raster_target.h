// What the raster drawing code (bitmap cutting, colour bitmaps, glyphs)
// needs of the driver instance and of the sheet's band store. The drawing
// entry points fill a RasterSheet from the instance and hand over a
// RasterBands that reaches the sheet's BandList and the document's
// ResourceStore; tests hand over their own.
#pragma once

#include "displaylist/display_list.h"
#include "win/ddi.h"

// The instance's settings and the sheet's geometry, in sheet dots.
struct RasterSheet {
    WORD wBandHeight = 104;    // rows per band
    WORD wPageRows = 0;        // rows of the sheet (the last row is wPageRows - 1)
    LONG lPageCx = 0;          // page rectangle (0, 0, lPageCx, lPageCy), page coordinates,
    LONG lPageCy = 0;          //   right and bottom exclusive
    LONG lOutputCx = 0;        // wOutputCx, wOutputCy: the sheet as it lies in the printer
    LONG lOutputCy = 0;
    BOOL bSheetLandscape = FALSE;
    WORD wPlaceFlags = 0;      // RPL_PLACE_X / RPL_PLACE_Y of the current logical page
    SHORT sXOffset = 0;
    SHORT sYOffset = 0;
    DWORD dwAppFlags = 0;
    WORD wResolution = 600;
    WORD wHalftoning = 0;      // 0 Smooth, 1 Pattern 1, 2 Pattern 2
    SHORT wBrightness256 = 128;
    SHORT wContrast = 50;
    BOOL bModelGroup1 = FALSE; // the printer is of the first model group

    // The band that holds a sheet row (before the placement offset).
    LONG BandOfRow(LONG row) const {
        if (wPlaceFlags & RPL_PLACE_Y) row += sYOffset;
        return row < 0 || wBandHeight == 0 ? -1 : row / wBandHeight;
    }
    // First and last sheet row (before the offset) that a band holds.
    LONG BandFirstRow(LONG band) const {
        LONG r = band * wBandHeight;
        return (wPlaceFlags & RPL_PLACE_Y) ? r - sYOffset : r;
    }
    LONG BandCount() const { return wBandHeight ? (wPageRows + wBandHeight - 1) / wBandHeight : 0; }
};

// The band store of the sheet being recorded.
class RasterBands {
public:
    virtual ~RasterBands() = default;
    virtual DisplayListHost* Host() = 0;
    // The band's block, made when there is none; null when it cannot be had.
    virtual RplBlock* Block(WORD band) = 0;
    // The band's block is full: render it early and answer its fresh block.
    virtual RplBlock* Renew(WORD band) = 0;
    // Makes room for ids more resource ids; TRUE when every resource was
    // flushed to make it (brush resources must then be fetched again).
    virtual BOOL MakeRoom(DWORD ids) = 0;
    // A bitmap resource with zeroed rows, belonging to the band; its id is
    // new. Null when it cannot be made.
    virtual BitmapResource* AddBitmap(BYTE k, WORD width, WORD rows, WORD band) = 0;
    // The per-document generator that starts Smooth rows in the weight table.
    virtual DWORD NextRandom() = 0;
    // The error row that a Smooth bitmap leaves for one drawn directly below
    // it on the same sheet (entries SHORTs, zeroed when first made), and the
    // last bitmap drawn there. Null when the sheet cannot keep one.
    struct LastBitmap {
        BOOL bValid = FALSE;
        LONG x = 0, top = 0, width = 0, height = 0;
        DWORD cErrors = 0;
    };
    virtual SHORT* CarryRow(DWORD entries) = 0;
    virtual LastBitmap& Last() = 0;
};

// The brush a drawing selects. A pattern resource of the band store is
// lost when the store flushes; Refresh fetches it again.
class RasterBrush {
public:
    explicit RasterBrush(WORD id) : wId(id) {}
    virtual ~RasterBrush() = default;
    virtual WORD Refresh() { return wId; }
    WORD wId;
};

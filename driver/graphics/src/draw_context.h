// What the drawing code (brushes, lines, rectangles, polygons, bitmaps and
// glyphs) needs of the driver instance and of the sheet being recorded. The
// drawing entry points fill a DRAW_CONTEXT from the instance for every call;
// tests fill it from stand-ins, so the drawing code is exercised without a
// whole document.
#pragma once

#include "displaylist/display_list.h"
#include "win/ddi.h"

// The last bitmap drawn on a sheet, in sheet rows and columns.
struct LAST_BITMAP {
    BOOL bValid = FALSE;
    LONG x = 0, top = 0, width = 0, height = 0;
};

// The bands of the sheet being recorded.
class BandTarget {
public:
    virtual ~BandTarget() = default;
    // The band's record block with room for a record and extra more bytes
    // (a full block is replaced first, which renders the band early). Null
    // when the band does not exist or no block can be had.
    virtual RplBlock* BlockFor(LONG band, DWORD extra) = 0;
    RplBlock* Block(LONG band) { return BlockFor(band, 0); }
    virtual LONG BandCount() const = 0;
    virtual WORD BandHeight() const = 0;
    // Rows the sheet's bands hold (the last band may be short).
    virtual WORD PageHeight() const = 0;
    // Placement of the current logical page (RPL_PLACE_X / RPL_PLACE_Y).
    virtual WORD PlaceFlags() const = 0;
    virtual SHORT XOffset() const = 0;
    virtual SHORT YOffset() const = 0;

    // What Smooth halftoning keeps per sheet: the last bitmap drawn and the
    // error row it left for a bitmap drawn directly below it (entries
    // SHORTs, zeroed when first made; null when the sheet cannot keep one).
    using LastBitmap = LAST_BITMAP;
    virtual LastBitmap& Last() = 0;
    virtual SHORT* CarryRow(DWORD entries) = 0;
};

// The document's resource table as drawing uses it.
class DocumentResources {
public:
    virtual ~DocumentResources() = default;
    // A new pattern resource made from 128 bytes; its id, 0 when none.
    virtual WORD AddPattern(const BYTE* pattern) = 0;
    // The id a brush id draws with (built-in ids kept, other greys and
    // hatches made into pattern resources once); 0 when none.
    virtual WORD GetBuiltinPattern(WORD brushId) = 0;
    // Makes room for ids more resource ids; TRUE when every resource was
    // flushed to make it (brush resources must then be fetched again).
    virtual BOOL EnsureRoom(DWORD ids) = 0;
    // A bitmap resource of the band with zeroed rows and a new id; null
    // when it cannot be made.
    virtual BitmapResource* AddBitmap(BYTE k, WORD width, WORD rows, WORD band) = 0;
    // The document's generator that starts Smooth rows in the weight table.
    virtual DWORD NextRandom() = 0;
};

struct DRAW_CONTEXT {
    DisplayListHost* host = nullptr;       // instance heap and out-of-memory mark
    BandTarget* bands = nullptr;           // null between sheets
    DocumentResources* resources = nullptr; // null outside a document
    const BYTE* pHalftone = nullptr;       // the instance's halftone data entry
    DWORD cbHalftone = 0;
    WORD wResolution = 600;
    SHORT wBrightness256 = 128;
    SHORT wContrast = 50;
    BOOL bSheetLandscape = FALSE;
    LONG lOutputCx = 0;                    // the sheet as it lies in the printer
    LONG lOutputCy = 0;                    // H of the quarter turn
    RECTL rclPage{};                       // page rectangle, right and bottom exclusive
    DWORD dwStyleDenominator = 24;
    DWORD dwAppFlags = 0;
    WORD wSheetSerial = 0;                 // cPagesStarted
    BYTE bBackgroundRop = 0xF0;            // background byte of the current ROP4
    BOOL bFillBlack = FALSE;               // the path fill's fill-black mark
    WORD wHalftoning = 0;                  // bitmaps: 0 Smooth, 1 Pattern 1, 2 Pattern 2
    BOOL bModelGroup1 = FALSE;             // the printer is of the first model group
};

class PDEV;
class BandList;
class ResourceStore;

// The sheet's band list as the drawing code sees it.
class SheetBands : public BandTarget {
public:
    explicit SheetBands(BandList* list) : pList(list) {}
    RplBlock* BlockFor(LONG band, DWORD extra) override;
    LONG BandCount() const override;
    WORD BandHeight() const override;
    WORD PageHeight() const override;
    WORD PlaceFlags() const override { return RPL_PLACE_X | RPL_PLACE_Y; }
    SHORT XOffset() const override;
    SHORT YOffset() const override;
    LastBitmap& Last() override;
    SHORT* CarryRow(DWORD entries) override;

private:
    BandList* pList;
};

// The document's resource store as drawing uses it.
class StoreResources : public DocumentResources {
public:
    explicit StoreResources(ResourceStore* store) : pStore(store) {}
    WORD AddPattern(const BYTE* pattern) override;
    WORD GetBuiltinPattern(WORD brushId) override;
    BOOL EnsureRoom(DWORD ids) override;
    BitmapResource* AddBitmap(BYTE k, WORD width, WORD rows, WORD band) override;
    DWORD NextRandom() override;

private:
    ResourceStore* pStore;
};

// The context of one drawing call, filled from the instance; the bands and
// resources are those of the sheet and document being recorded (none
// outside them).
class DrawingSession {
public:
    explicit DrawingSession(PDEV* ppdev);
    DrawingSession(const DrawingSession&) = delete;
    DrawingSession& operator=(const DrawingSession&) = delete;

    DRAW_CONTEXT ctx;

private:
    SheetBands sheetBands{nullptr};
    StoreResources storeResources{nullptr};
};

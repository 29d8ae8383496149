// Paths as polylines, clipping, line styles, rectangle fills and frames, and
// one-dot lines split at band borders (slice lines drawing exactly the dots
// the renderer draws for the unbroken line).
#pragma once

#include "draw_context.h"

// MIX (foreground and background R2_ codes) to ROP4: background operation
// in the high byte, foreground in the low byte.
ULONG MixToRop4(MIX mix);

// 0 trivial (or none), 1 one rectangle (returned), 3 complex, 255 other.
enum : int { CLIP_TRIVIAL = 0, CLIP_RECT = 1, CLIP_COMPLEX = 3, CLIP_OTHER = 255 };
int ClassifyClip(const CLIPOBJ* pco, RECTL* bounds);

// The overlap of a and b (right and bottom exclusive) into a; FALSE when
// they do not overlap.
BOOL IntersectRects(RECTL* a, const RECTL& b);

// Cohen-Sutherland against an inclusive rectangle. TRUE when the line is
// rejected; otherwise the end points are moved onto the rectangle.
BOOL ClipLine(LONG* x0, LONG* y0, LONG* x1, LONG* y1, const RECTL& inclusive);

// A flattened path in device dots: subpaths of points, each with a style
// offset (used only by styled clip-line pieces). The arrays start in the
// set itself (room for a widened line or a few figures, so most drawing
// calls take nothing from the heap), then move to the instance heap and
// grow by 63 entries; a failed allocation marks the instance out of memory
// and makes every later append fail.
class PolylineSet {
public:
    static constexpr DWORD kGrowth = 63;
    // Room held in the set itself; Reserve asks for kGrowth entries more
    // than it needs, so a figure of up to kInlinePoints - kGrowth points fits.
    static constexpr DWORD kInlinePoints = 192;
    static constexpr DWORD kInlineSubpaths = 72;

    explicit PolylineSet(DisplayListHost* host);
    ~PolylineSet();
    PolylineSet(const PolylineSet&) = delete;
    PolylineSet& operator=(const PolylineSet&) = delete;

    BOOL Reserve(DWORD points, DWORD subpaths);
    BOOL BeginSubpath(LONG styleOffset = 0);
    // Inline while the point has room (every point of most paths).
    BOOL AddPoint(LONG x, LONG y) {
        if (cSubpaths == 0 || cPoints >= pointRoom_) return AddPointGrowing(x, y);
        pPoints[cPoints++] = {x, y};
        ++pLengths[cSubpaths - 1];
        return TRUE;
    }
    BOOL CopyFrom(const PolylineSet& other);
    void Clear() { cPoints = cSubpaths = 0; }

    DWORD SubpathStart(DWORD subpath) const;

    DWORD cPoints = 0;
    DWORD cSubpaths = 0;
    POINTL* pPoints = inlinePoints_;
    DWORD* pLengths = inlineLengths_;
    LONG* pStyleOffsets = inlineStyleOffsets_;
    BOOL bNotTurned = FALSE;  // the points still have to be turned for a landscape sheet
    BOOL bFailed = FALSE;

private:
    BOOL AddPointGrowing(LONG x, LONG y);
    BOOL GrowPoints(DWORD need);
    BOOL GrowSubpaths(DWORD need);
    void FreeArrays();
    DisplayListHost* host_;
    DWORD pointRoom_ = kInlinePoints, subpathRoom_ = kInlineSubpaths;
    POINTL inlinePoints_[kInlinePoints];
    DWORD inlineLengths_[kInlineSubpaths];
    LONG inlineStyleOffsets_[kInlineSubpaths];
};

// The path's figures, 28.4 coordinates shifted to dots; closed figures
// repeat their first point. FALSE when memory runs out.
BOOL FlattenPath(const DRAW_CONTEXT& ctx, PATHOBJ* ppo, PolylineSet* set);
// The visible runs of every line of a path under a complex clip, each a
// 2-point subpath with its style offset (styled lines).
BOOL FlattenClipLines(const DRAW_CONTEXT& ctx, PATHOBJ* ppo, CLIPOBJ* pco, SURFOBJ* pso, LINEATTRS* pla,
                      PolylineSet* set);
// Cuts polylines into dashes (2-point subpaths) by the style array.
BOOL ApplyLineStyle(const DRAW_CONTEXT& ctx, const PolylineSet& in, const LINEATTRS* pla, BOOL useOffsets,
                    PolylineSet* out);

// A single closed 5-point subpath with axis-parallel sides: its rectangle
// (right and bottom exclusive).
BOOL IsAxisRectangle(const PolylineSet& set, RECTL* rect);

// Run-slice state of a line being drawn across bands; the record of a band
// is a copy with its runs cut.
typedef struct _LINE_SLICE_STATE {
    RUN_SLICE_RECORD r;
} LINE_SLICE_STATE;

void SetupSliceLine(LONG x0, LONG y0, LONG x1, LONG y1, LINE_SLICE_STATE* state);
// Fills the record for the band's rows [firstRow, lastRow] and moves the
// state on to the rest of the line. TRUE when the line leaves the band.
// Runs whose dots all lie in the band are passed whole, and middle runs
// along rows or columns many at once up to the band's edge; `plainDots`
// walks every dot instead, so tests can hold both against each other.
BOOL AdvanceSliceLine(LINE_SLICE_STATE* state, LONG firstRow, LONG lastRow, RUN_SLICE_RECORD* record,
                      bool plainDots = false);

// The page rectangle cut by a clip rectangle, turned for a landscape sheet,
// with right and bottom made inclusive. FALSE when nothing is visible.
BOOL VisibleRect(const DRAW_CONTEXT& ctx, const RECTL* clip, RECTL* visible);

// Fills and/or frames a rectangle (right and bottom exclusive).
BOOL FillRectAndFrame(const DRAW_CONTEXT& ctx, const RECTL& rect, const RECTL* clip, BRUSHOBJ* pen,
                      BRUSHOBJ* fill, BYTE rop);
// One-dot lines along every segment of every subpath.
BOOL StrokePolylines(const DRAW_CONTEXT& ctx, PolylineSet* set, const RECTL* clip, BRUSHOBJ* pen, BYTE rop);

// Band of a page row on the sheet (the placement's y offset added).
LONG BandOfRow(const BandTarget& bands, LONG pageRow);
// A band's block with the raster operation and pattern selected.
RplBlock* SelectBand(const DRAW_CONTEXT& ctx, LONG band, BYTE rop, WORD id, bool line);
// The same block while it has room; a full one is replaced and selected again.
RplBlock* BandWithRoom(const DRAW_CONTEXT& ctx, LONG band, RplBlock* block, BYTE rop, WORD id, bool line);

// Polygon scan conversion: filled paths become horizontal spans in the
// bands of the sheet, with alternate or winding fill, by an active-edge
// scan over y-monotone chains with integer error terms.
#pragma once

#include <cstddef>

#include "draw_context.h"
#include "lines.h"

constexpr LONG NO_STEP = 0x10000000;

// One y-monotone chain of a polygon while it is scanned.
typedef struct _SCAN_EDGE {
    LONG x;             // x at the start of the current row
    LONG incMinor;      // error increment (2 x minor)
    LONG bYMajor;       // the current segment is steeper than 45 degrees
    LONG error;
    LONG incBoth;       // incMinor - 2 x major
    LONG xStep;         // +1, -1 or NO_STEP
    LONG chainStart;    // index of the chain's first vertex in walk order
    LONG chainLength;   // vertex count, negative when walked backwards through the array
    LONG vertex;        // index of the current segment's upper vertex
    LONG yTop;          // row of the chain's first vertex
    LONG yEnd;          // row of the chain's last vertex (the edge leaves there)
    LONG ySegEnd;       // row where the current segment ends
    LONG type;          // 1 y grows with the vertex order, 2 walked backwards
    LONG reserved;
    LONG bActive;       // bounds spans in the current row
} SCAN_EDGE;

static_assert(sizeof(SCAN_EDGE) == 60);
static_assert(offsetof(SCAN_EDGE, type) == 48);

enum : ULONG { FILL_ALTERNATE = 1, FILL_WINDING = 2 };

// Chains of one subpath: runs of one y direction (steps along a row do not
// count); 1 when all points lie on one row.
DWORD CountChains(const POINTL* points, DWORD count);
// Appends the subpath's chains (vertex indices from first) to the table;
// answers the new edge count, stopping when the table is full.
DWORD SplitChains(const POINTL* points, SCAN_EDGE* edges, DWORD room, DWORD first, DWORD count, DWORD edgesSoFar);

// Moves an edge n rows down its current segment, as n single steps would:
// y-major segments step x while the error term is positive, x-major ones
// step x at least once a row and on until the error term turns positive.
// The rows are counted at once, so rows far above the sheet cost nothing.
void StepEdgeRows(SCAN_EDGE* edge, LONG n);

// One row down the current segment: StepEdgeRows(edge, 1), with the step of
// a steep segment (the common case of every filled line) done inline.
inline void StepEdgeRow(SCAN_EDGE* e) {
    if (e->xStep == NO_STEP || !e->bYMajor) {
        StepEdgeRows(e, 1);
        return;
    }
    const long long both = e->incBoth, twiceMajor = static_cast<long long>(e->incMinor) - both;
    if (twiceMajor <= 0) return;  // a segment without rows
    if (e->error <= 0)
        e->error += e->incMinor;
    else if (e->error <= twiceMajor)
        e->error = static_cast<LONG>(e->error + both), e->x += e->xStep;
    else
        StepEdgeRows(e, 1);
}

// StepEdgeRow for an edge held in registers through the rows of one
// segment: the quotient of a flat segment's step (dots a row) is worked out
// once, so a row costs a compare instead of a division. Load() takes the
// edge's state and Store() puts it back; rows stepped between them land
// where StepEdgeRow would, row for row.
struct EdgeRowStepper {
    SCAN_EDGE* e;
    LONG x, error;
    LONG xStep;
    LONG incMinor, incBoth;
    long long twice;  // incMinor - incBoth
    LONG q, r;        // twice / incMinor and its remainder, for flat segments
    enum : LONG { kNone, kSteep, kFlat, kGeneral } kind;

    void Load(SCAN_EDGE* edge) {
        e = edge, x = edge->x, error = edge->error, xStep = edge->xStep;
        incMinor = edge->incMinor, incBoth = edge->incBoth;
        twice = static_cast<long long>(incMinor) - incBoth;
        q = r = 0;
        if (xStep == NO_STEP || twice <= 0 || (!edge->bYMajor && incMinor <= 0))
            kind = kNone;  // as StepEdgeRows: nothing moves
        else if (edge->bYMajor)
            kind = kSteep;
        else if (twice >= incMinor && twice <= 0x7FFFFFFF)
            kind = kFlat, q = static_cast<LONG>(twice / incMinor), r = static_cast<LONG>(twice % incMinor);
        else
            kind = kGeneral;
    }
    void Store() const { e->x = x, e->error = error; }
    void Step() {
        if (kind == kSteep) {
            if (error <= 0) {
                error += incMinor;
                return;
            }
            if (error <= twice) {
                error += incBoth, x += xStep;
                return;
            }
        } else if (kind == kFlat) {
            // With the error term in (0, incMinor] (where every step leaves
            // it), (twice - error) / incMinor is q or q - 1.
            if (error > 0 && error <= incMinor) {
                const LONG steps = error <= r ? q + 1 : q;
                error = static_cast<LONG>(error + static_cast<long long>(steps) * incMinor - twice);
                // As StepEdgeRows: worked out wide, then cut to the x's width.
                x = static_cast<LONG>(x + static_cast<long long>(xStep) * steps);
                return;
            }
        } else if (kind == kNone) {
            return;
        }
        Store();
        StepEdgeRows(e, 1);
        x = e->x, error = e->error;
    }
};

// Spans of the polygons within the visible rectangle (inclusive), selected
// with the raster operation and brush in each band. FALSE when the edge
// table cannot be allocated. Rows crossed by exactly two edges take a path
// of their own (the edges held in registers); `plainRows` turns it off, so
// tests can hold both against each other.
BOOL ScanConvert(const DRAW_CONTEXT& ctx, const PolylineSet& polygons, const RECTL& visible, WORD brush, BYTE rop,
                 ULONG fillMode, bool plainRows = false);

// The path fill's entry: visible rectangle, quarter turn of the vertices
// on a landscape-used sheet, brush (black for the fill-black mark or an
// unrealizable brush), then the scan conversion. Every subpath is filled as
// a closed polygon.
BOOL FillPolygonSet(const DRAW_CONTEXT& ctx, PolylineSet* set, const RECTL* clip, BRUSHOBJ* brush, BYTE rop,
                    ULONG fillMode);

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

// A row's step with one comparison and no branch, for an edge whose error
// term lies where every later step keeps it: steep segments with the term at
// most 2 x major (one dot sideways when it is positive), flat ones with it in
// (0, incMinor] (q or q + 1 dots, by the remainder), and edges that do not
// move. Rows stepped land where EdgeRowStepper::Step lands, row for row.
struct LinearEdgeRow {
    LONG x;
    LONG over;       // the error term less the threshold: above 0 takes the high step
    LONG threshold;
    // Added to the error term and to x by each step; the sums wrap as the
    // plain step's do (cut to 32 bits).
    ULONG addLow, addHigh;
    ULONG moveLow, moveHigh;

    LONG Error() const { return static_cast<LONG>(static_cast<ULONG>(over) + static_cast<ULONG>(threshold)); }

    // False when the stepper's edge is not (yet) where the form holds.
    bool From(const EdgeRowStepper& s) {
        x = s.x;
        if (s.kind == EdgeRowStepper::kNone) {
            threshold = 0, addLow = addHigh = 0, moveLow = moveHigh = 0;
        } else if (s.kind == EdgeRowStepper::kSteep) {
            // The term then never leaves (incBoth, max(incMinor, error)].
            if (s.incMinor > s.twice || s.error > s.twice) return false;
            threshold = 0, addLow = static_cast<ULONG>(s.incMinor), addHigh = static_cast<ULONG>(s.incBoth);
            moveLow = 0, moveHigh = static_cast<ULONG>(s.xStep);
        } else if (s.kind == EdgeRowStepper::kFlat) {
            // q + 1 dots at a term up to the remainder, q above it; the term
            // stays in (0, incMinor].
            if (s.error <= 0 || s.error > s.incMinor) return false;
            threshold = s.r, addLow = static_cast<ULONG>(s.incMinor - s.r), addHigh = 0u - static_cast<ULONG>(s.r);
            moveLow = static_cast<ULONG>(static_cast<long long>(s.xStep) * (static_cast<long long>(s.q) + 1));
            moveHigh = static_cast<ULONG>(static_cast<long long>(s.xStep) * s.q);
        } else {
            return false;
        }
        over = static_cast<LONG>(static_cast<ULONG>(s.error) - static_cast<ULONG>(threshold));
        return true;
    }
    // Both outcomes are summed, then one is chosen by a conditional move:
    // the row's only dependency on the last is an add and the move, and
    // there is no branch for the processor to guess wrong (the compiler
    // turns a plain choice into one, however even the odds). The term is
    // kept less the threshold, so the choice is a sign test. Answers 1 when
    // the high step was taken.
    ULONG Step() {
        ULONG e = static_cast<ULONG>(over) + addLow, ux = static_cast<ULONG>(x) + moveLow;
        const ULONG eHigh = static_cast<ULONG>(over) + addHigh, xHigh = static_cast<ULONG>(x) + moveHigh;
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
        unsigned char high;
        asm("testl %[over], %[over]\n\t"
            "cmovg %[eHigh], %[e]\n\t"
            "cmovg %[xHigh], %[x]\n\t"
            "setg %[high]"
            : [e] "+r"(e), [x] "+r"(ux), [high] "=q"(high)
            : [over] "r"(over), [eHigh] "rm"(eHigh), [xHigh] "rm"(xHigh)
            : "cc");
#else
        const bool high = over > 0;
        if (high) e = eHigh, ux = xHigh;
#endif
        over = static_cast<LONG>(e), x = static_cast<LONG>(ux);
        return high;
    }
};

// The rows of two edges bounding one span a row, stepped by their
// steppers (the edges not in the linear form); as TwoEdgeRows below.
struct TwoStepperRows {
    EdgeRowStepper a, b;
    LONG left, right;

    bool operator()(LONG& x0, LONG& x1) {
        x0 = a.x > left ? a.x : left;
        x1 = b.x < right ? b.x : right;
        a.Step(), b.Step();
        if (a.x > b.x) {
            const EdgeRowStepper t = a;
            a = b, b = t;
        }
        return x1 > x0;
    }
};

// The rows of two edges bounding one span a row (see ScanConvert), both in
// the linear form: the span of a row cut to [left, right), then both edges
// a row on. Edges that crossed in a step are swapped before the next row is
// read (as the plain rows swap them right after the step); `swapped` says
// whether they are, Settle() swaps a crossing still pending.
//
// Once a row's span is [a.x, b.x) uncut, the next row's, when also uncut and
// not empty, moves from it by the edges' steps: one of four pairs (low or
// high step of each edge), so those rows go to RplBlock::SpanMoves, which
// writes each from a table of the four (Moves, then Pick row by row).
struct TwoEdgeRows {
    LinearEdgeRow a, b;
    LONG left, right;
    bool swapped;
    LONG last;  // the pair the last step took, -1 when the current row does not follow a span by one

    void Settle() {
        if (a.x > b.x) {
            const LinearEdgeRow t = a;
            a = b, b = t, swapped = !swapped;
        }
    }
    bool operator()(LONG& x0, LONG& x1) {
        Settle();
        const bool uncut = a.x >= left && b.x <= right && b.x > a.x;
        x0 = a.x > left ? a.x : left;
        x1 = b.x < right ? b.x : right;
        const LONG k = static_cast<LONG>(a.Step() << 1 | b.Step());
        last = uncut ? k : -1;
        return x1 > x0;
    }
    // Each pair's column moves: index 2 x (a's step high) + (b's step high).
    void Moves(LONG (&dx)[4], LONG (&dx2)[4]) const {
        for (int k = 0; k < 4; ++k) {
            dx[k] = static_cast<LONG>(k & 2 ? a.moveHigh : a.moveLow);
            dx2[k] = static_cast<LONG>(k & 1 ? b.moveHigh : b.moveLow);
        }
    }
    // The current row's pair, then both edges a row on; -1 (nothing moved)
    // when the row's span is cut or empty (edges crossed included), or does
    // not follow the last row's.
    LONG Pick() {
        const LONG k = last;
        if (k < 0 || !(a.x >= left && b.x <= right && b.x > a.x)) return -1;
        last = static_cast<LONG>(a.Step() << 1 | b.Step());
        return k;
    }
};

// How ScanConvert steps rows crossed by exactly two edges: in the linear
// form where it holds (the driver's way), with the edges' steppers only, or
// as any other row (the plain rules). Tests hold the three against each other.
enum class ScanRows { kFast, kSteppers, kPlain };

// Spans of the polygons within the visible rectangle (inclusive), selected
// with the raster operation and brush in each band. FALSE when the edge
// table cannot be allocated. Rows crossed by exactly two edges take a path
// of their own (the edges held in registers).
BOOL ScanConvert(const DRAW_CONTEXT& ctx, const PolylineSet& polygons, const RECTL& visible, WORD brush, BYTE rop,
                 ULONG fillMode, ScanRows way = ScanRows::kFast);

// The path fill's entry: visible rectangle, quarter turn of the vertices
// on a landscape-used sheet, brush (black for the fill-black mark or an
// unrealizable brush), then the scan conversion. Every subpath is filled as
// a closed polygon.
BOOL FillPolygonSet(const DRAW_CONTEXT& ctx, PolylineSet* set, const RECTL* clip, BRUSHOBJ* brush, BYTE rop,
                    ULONG fillMode);

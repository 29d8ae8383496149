// Polygon scan conversion into spans.
#include "polygon.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "brush.h"

namespace {

int Sign(LONG v) { return v > 0 ? 1 : v < 0 ? -1 : 0; }

// Walks one chain: the vertex after `vertex` in the chain's direction.
LONG NextVertex(const SCAN_EDGE& e, LONG vertex) { return vertex + (e.chainLength < 0 ? -1 : 1); }
LONG LastVertex(const SCAN_EDGE& e) {
    return e.chainStart + (e.chainLength < 0 ? e.chainLength + 1 : e.chainLength - 1);
}

void SetupEdgeStep(LONG dx, LONG dy, SCAN_EDGE* e) {
    long long adx = dx < 0 ? -static_cast<long long>(dx) : dx, ady = dy < 0 ? -static_cast<long long>(dy) : dy;
    long long major = std::max(adx, ady), minor = std::min(adx, ady);
    e->bYMajor = ady >= adx;
    if (major & (1LL << 30))
        major /= 2;
    else
        minor *= 2;
    const long long s = (dx >= 0 || !e->bYMajor) ? 1 : 0;
    e->incMinor = static_cast<LONG>(minor);
    e->error = static_cast<LONG>(s + minor - major);
    e->incBoth = static_cast<LONG>(minor - 2 * major);
}

// Puts the edge on the segment that starts at `vertex`.
void StartSegment(const POINTL* pts, SCAN_EDGE* e, LONG vertex) {
    const POINTL a = pts[vertex], b = pts[NextVertex(*e, vertex)];
    const LONG dx = b.x - a.x, dy = b.y - a.y;
    e->vertex = vertex;
    e->x = a.x;
    e->ySegEnd = a.y + (dy < 0 ? -dy : dy);
    if ((dx >= -1 && dx <= 1) && dy <= 1) {
        e->xStep = NO_STEP;
    } else {
        e->xStep = dx < 0 ? -1 : 1;
    }
    SetupEdgeStep(dx, dy, e);
}

// Moves the edge past every segment that ends at or above row y.
void CatchUp(const POINTL* pts, SCAN_EDGE* e, LONG y) {
    while (e->ySegEnd <= y && NextVertex(*e, e->vertex) != LastVertex(*e)) StartSegment(pts, e, NextVertex(*e, e->vertex));
}

void SortByX(SCAN_EDGE** list, DWORD n) {
    for (DWORD i = 1; i < n; ++i) {
        SCAN_EDGE* e = list[i];
        DWORD j = i;
        for (; j > 0 && list[j - 1]->x > e->x; --j) list[j] = list[j - 1];
        list[j] = e;
    }
}

// Non-zero winding: an edge bounds spans where the count enters or
// leaves zero. Alternate fill: every edge does.
void ApplyWinding(SCAN_EDGE** list, DWORD n, bool winding) {
    LONG w = 0;
    for (DWORD i = 0; i < n; ++i) {
        if (!winding) {
            list[i]->bActive = 1;
            continue;
        }
        const LONG next = w + (list[i]->type == 1 ? 1 : -1);
        list[i]->bActive = (w == 0 || next == 0) ? 1 : 0;
        w = next;
    }
}

}  // namespace

// n rows down the current segment at once; the same as n single steps.
void StepEdgeRows(SCAN_EDGE* e, LONG n) {
    if (n <= 0 || e->xStep == NO_STEP) return;
    const long long rows = n;
    const long long a = e->incMinor, b = e->incBoth, d = a - b, e0 = e->error;
    if (d <= 0 || (!e->bYMajor && a <= 0)) return;  // a segment along one row has no rows to step
    long long steps;
    if (e->bYMajor) {
        // One dot sideways per row while the error term is positive.
        const long long v = e0 + (rows - 1) * a;
        // Row by row the error term stays within one step: no division.
        steps = v <= 0 ? 0 : v <= d ? 1 : (v + d - 1) / d;
        e->error = static_cast<LONG>(e0 + rows * a - steps * d);
    } else {
        // At least one dot a row, then on until the error term is positive.
        const long long num = rows * d - e0;
        steps = (num >= 0 && num <= 0xFFFFFFFFLL && a <= 0xFFFFFFFFLL
                     ? static_cast<long long>(static_cast<uint32_t>(num) / static_cast<uint32_t>(a))
                     : num / a) +
                1;
        e->error = static_cast<LONG>(e0 + steps * a - rows * d);
    }
    e->x = static_cast<LONG>(e->x + e->xStep * steps);
}

DWORD CountChains(const POINTL* points, DWORD count) {
    DWORD chains = 1;
    int dir = 0;
    for (DWORD i = 0; i + 1 < count; ++i) {
        const int d = Sign(points[i + 1].y - points[i].y);
        if (d == 0) continue;
        if (dir != 0 && d != dir) ++chains;
        dir = d;
    }
    return chains;
}

DWORD SplitChains(const POINTL* points, SCAN_EDGE* edges, DWORD room, DWORD first, DWORD count, DWORD n) {
    if (count < 2) return n;
    auto close = [&](DWORD from, DWORD to, int dir) {
        if (dir == 0 || n >= room) return;  // a chain along one row bounds no row
        SCAN_EDGE& e = edges[n++];
        e = {};
        const LONG length = static_cast<LONG>(to - from + 1);
        if (dir > 0) {
            e.type = 1, e.chainStart = static_cast<LONG>(first + from), e.chainLength = length;
        } else {
            e.type = 2, e.chainStart = static_cast<LONG>(first + to), e.chainLength = -length;
        }
        e.yTop = points[first + (dir > 0 ? from : to)].y;
        e.yEnd = points[first + (dir > 0 ? to : from)].y;
    };
    DWORD start = 0;
    int dir = 0;
    for (DWORD i = 0; i + 1 < count; ++i) {
        const int d = Sign(points[first + i + 1].y - points[first + i].y);
        if (d == 0) continue;
        if (dir != 0 && d != dir) {
            close(start, i, dir);
            start = i;
        }
        dir = d;
    }
    close(start, count - 1, dir);
    return n;
}

BOOL ScanConvert(const DRAW_CONTEXT& ctx, const PolylineSet& polygons, const RECTL& visible, WORD brush, BYTE rop,
                 ULONG fillMode, ScanRows way) {
    if (!ctx.host || !ctx.bands || polygons.cPoints == 0) return ctx.host && ctx.bands;
    const bool winding = fillMode == FILL_WINDING;

    DWORD room = 0;
    LONG yMin = INT32_MAX, yMax = INT32_MIN;
    for (DWORD s = 0, start = 0; s < polygons.cSubpaths; start += polygons.pLengths[s], ++s)
        room += CountChains(polygons.pPoints + start, polygons.pLengths[s]);
    for (DWORD i = 0; i < polygons.cPoints; ++i)
        yMin = std::min(yMin, polygons.pPoints[i].y), yMax = std::max(yMax, polygons.pPoints[i].y);
    if (room > 0x100000) return FALSE;

    // One block: the active list, then the edge table with a sentinel.
    // A few edges (a widened line, a disc, a box) use room on the stack;
    // more take a block from the heap.
    const size_t listBytes = (room + 1) * sizeof(SCAN_EDGE*);
    const size_t blockBytes = listBytes + (room + 1) * sizeof(SCAN_EDGE);
    constexpr size_t kStackEdges = 32;
    alignas(SCAN_EDGE) alignas(SCAN_EDGE*) BYTE stackBlock[(kStackEdges + 1) * (sizeof(SCAN_EDGE*) + sizeof(SCAN_EDGE))];
    const bool onStack = room <= kStackEdges;
    BYTE* block = stackBlock;
    if (onStack)
        std::memset(stackBlock, 0, blockBytes);
    else
        block = static_cast<BYTE*>(ctx.host->AllocZeroed(blockBytes));
    if (!block) return FALSE;
    auto** active = reinterpret_cast<SCAN_EDGE**>(block);
    auto* edges = reinterpret_cast<SCAN_EDGE*>(block + listBytes);

    DWORD count = 0;
    for (DWORD s = 0, start = 0; s < polygons.cSubpaths; start += polygons.pLengths[s], ++s)
        count = SplitChains(polygons.pPoints, edges, room, start, polygons.pLengths[s], count);
    // By first row, keeping the walk order of equal rows. A few edges (a
    // widened line, a disc) are sorted in place: the library's stable sort
    // takes a buffer from the heap on every call.
    if (count <= 32) {
        for (DWORD i = 1; i < count; ++i) {
            const SCAN_EDGE e = edges[i];
            DWORD j = i;
            for (; j > 0 && edges[j - 1].yTop > e.yTop; --j) edges[j] = edges[j - 1];
            edges[j] = e;
        }
    } else {
        std::stable_sort(edges, edges + count, [](const SCAN_EDGE& a, const SCAN_EDGE& b) { return a.yTop < b.yTop; });
    }
    edges[count].yTop = INT32_MAX;  // sentinel

    const POINTL* pts = polygons.pPoints;
    // The band of a row, as BandOfRow gives it; the placement and band
    // height stay the same through the call.
    const LONG rowOffset = (ctx.bands->PlaceFlags() & RPL_PLACE_Y) ? ctx.bands->YOffset() : 0;
    const LONG bandHeight = std::max<LONG>(1, ctx.bands->BandHeight());
    LONG cachedBand = 0, cachedFirst = 1, cachedEnd = 0;  // rows [first, end) lie in cachedBand
    const auto bandOfRow = [&](LONG row) {
        if (row < cachedFirst || row >= cachedEnd) {
            cachedBand = BandOfRow(*ctx.bands, row);
            cachedFirst = cachedBand * bandHeight - rowOffset;
            cachedEnd = cachedFirst + bandHeight;
        }
        return cachedBand;
    };
    const LONG yStop = std::min<long long>(yMax, static_cast<long long>(visible.bottom) + 1);
    DWORD nActive = 0, next = 0;
    LONG prevBand = INT32_MIN;
    RplBlock* bandBlock = nullptr;
    DWORD spansLeft = 0;
    LONG y = count ? edges[0].yTop : yStop;
    const LONG rightStop = static_cast<LONG>(std::min<long long>(static_cast<long long>(visible.right) + 1, INT32_MAX));
    // The span [x0, x1) of row y, cut to the visible columns.
    const auto emit = [&](LONG row, LONG band, LONG x0, LONG x1) {
        const LONG left = std::max(x0, visible.left);
        const LONG right = std::min(x1, rightStop);
        if (right <= left) return;
        if (band != prevBand) bandBlock = nullptr, prevBand = band;
        // The block's fullness is looked at again only when the spans
        // known to fit have been written.
        if (!bandBlock || spansLeft == 0) {
            bandBlock = BandWithRoom(ctx, band, bandBlock, rop, brush, false);
            spansLeft = bandBlock ? bandBlock->SpansBeforeFull() : 0;
        }
        if (bandBlock) {
            if (spansLeft) --spansLeft;
            bandBlock->Span(row, left, right);
        }
    };

    while (y < yStop) {
        // Events of this row: segments that end move on, chains that end
        // leave, chains that begin join.
        DWORD kept = 0;
        for (DWORD i = 0; i < nActive; ++i) {
            SCAN_EDGE* e = active[i];
            if (e->yEnd <= y) continue;
            CatchUp(pts, e, y);
            active[kept++] = e;
        }
        nActive = kept;
        for (; edges[next].yTop <= y && next < count; ++next) {
            SCAN_EDGE* e = &edges[next];
            if (e->yEnd <= y) continue;
            StartSegment(pts, e, e->chainStart);
            CatchUp(pts, e, y);
            e->bActive = 1;
            active[nActive++] = e;
        }
        SortByX(active, nActive);
        ApplyWinding(active, nActive, winding);

        LONG event = std::min(yStop, edges[next].yTop);
        for (DWORD i = 0; i < nActive; ++i) event = std::min(event, active[i]->ySegEnd);
        if (event <= y) event = y + 1;

        // Rows above the visible rectangle are stepped over at once.
        if (y < visible.top) {
            const LONG to = std::min(event, visible.top);
            for (DWORD i = 0; i < nActive; ++i) StepEdgeRows(active[i], to - y);
            y = to;
            SortByX(active, nActive);
            ApplyWinding(active, nActive, winding);
        }

        // Two edges bounding the rows (every widened line, disc and convex
        // figure): the list stays sorted by swapping them when they cross,
        // and both stay active (alternate fill, or winding with opposite
        // directions), as the sort and the winding below would leave them.
        if (way != ScanRows::kPlain && nActive == 2 && active[0]->bActive && active[1]->bActive && y < event) {
            // The row's span, then both edges one row on.
            TwoStepperRows steppers;
            EdgeRowStepper &a = steppers.a, &b = steppers.b;
            a.Load(active[0]), b.Load(active[1]);
            steppers.left = visible.left, steppers.right = rightStop;
            while (y < event) {
                const LONG band = bandOfRow(y);
                const LONG stop = std::min(event, cachedEnd);
                // The rows left in a block already selected for this band
                // go straight into it, as long as spans known to fit.
                if (band == prevBand && bandBlock && spansLeft && stop > y) {
                    LONG taken = 0;
                    // Edges in the linear form step without branches; the
                    // others (the first row of a flat segment, terms too
                    // wide to double) step by their steppers.
                    TwoEdgeRows pair;
                    if (way == ScanRows::kFast && pair.a.From(a) && pair.b.From(b)) {
                        pair.left = visible.left, pair.right = rightStop, pair.swapped = false, pair.last = -1;
                        // Rows that move from the last by the edges' steps
                        // go to SpanMoves; a row that does not (the band's
                        // first, a cut or crossing row) goes alone to SpanRows.
                        while (y + taken < stop && spansLeft) {
                            DWORD moved = 0;
                            if (pair.last >= 0) {
                                LONG dx[4], dx2[4];
                                pair.Moves(dx, dx2);
                                moved = bandBlock->SpanMoves(y + taken, stop - y - taken, spansLeft, dx, dx2, pair);
                                spansLeft -= moved, taken += static_cast<LONG>(moved);
                            }
                            if (moved == 0) {
                                LONG one = 0;
                                spansLeft -= bandBlock->SpanRows(y + taken, 1, spansLeft, &one, pair);
                                taken += one;
                            }
                        }
                        pair.Settle();
                        if (pair.swapped) std::swap(a, b);
                        a.x = pair.a.x, a.error = pair.a.Error();
                        b.x = pair.b.x, b.error = pair.b.Error();
                    } else {
                        spansLeft -= bandBlock->SpanRows(y, stop - y, spansLeft, &taken, steppers);
                    }
                    y += taken;
                    continue;
                }
                LONG x0, x1;
                const bool any = steppers(x0, x1);
                if (any) emit(y, band, x0, x1);
                ++y;
            }
            a.Store(), b.Store();
            active[0] = a.e, active[1] = b.e;
            continue;
        }

        for (; y < event; ++y) {
            // Crossings of this row, before the edges step on.
            LONG xs[2] = {};
            int have = 0;
            const LONG band = bandOfRow(y);
            bool broke = false;
            for (DWORD i = 0; i < nActive; ++i) {
                SCAN_EDGE* e = active[i];
                if (e->bActive) {
                    xs[have++] = e->x;
                    if (have == 2) {
                        have = 0;
                        emit(y, band, xs[0], xs[1]);
                    }
                }
            }
            for (DWORD i = 0; i < nActive; ++i) {
                StepEdgeRow(active[i]);
                if (i > 0 && active[i - 1]->x > active[i]->x) broke = true;
            }
            if (broke) {
                SortByX(active, nActive);
                ApplyWinding(active, nActive, winding);
            }
        }
    }
    if (!onStack) ctx.host->FreeHeap(block);
    return TRUE;
}

BOOL FillPolygonSet(const DRAW_CONTEXT& ctx, PolylineSet* set, const RECTL* clip, BRUSHOBJ* brush, BYTE rop,
                    ULONG fillMode) {
    if (!ctx.bands || (ctx.host && ctx.host->IsOutOfMemory())) return FALSE;
    RECTL visible;
    if (!VisibleRect(ctx, clip, &visible)) return TRUE;
    if (set->bNotTurned) {
        if (ctx.bSheetLandscape)
            for (DWORD i = 0; i < set->cPoints; ++i)
                set->pPoints[i] = {set->pPoints[i].y, ctx.lOutputCy - set->pPoints[i].x};
        set->bNotTurned = FALSE;
    }
    WORD id = RPL_PATTERN_BLACK;
    if (!ctx.bFillBlack) {
        id = GetBrushResource(ctx, brush);
        if (id == BRUSH_ID_FAILED) id = RPL_PATTERN_BLACK;
    }
    // A figure the path left open is closed for the fill.
    bool allClosed = true;
    for (DWORD s = 0, start = 0; s < set->cSubpaths; start += set->pLengths[s], ++s) {
        const DWORD n = set->pLengths[s];
        if (n > 1 && (set->pPoints[start].x != set->pPoints[start + n - 1].x ||
                      set->pPoints[start].y != set->pPoints[start + n - 1].y))
            allClosed = false;
    }
    if (allClosed) return ScanConvert(ctx, *set, visible, id, rop, fillMode);
    PolylineSet closed(ctx.host);
    if (!closed.Reserve(set->cPoints + set->cSubpaths, set->cSubpaths)) return FALSE;
    for (DWORD s = 0, start = 0; s < set->cSubpaths; start += set->pLengths[s], ++s) {
        const DWORD n = set->pLengths[s];
        if (!closed.BeginSubpath()) return FALSE;
        for (DWORD i = 0; i < n; ++i)
            if (!closed.AddPoint(set->pPoints[start + i].x, set->pPoints[start + i].y)) return FALSE;
        if (n > 1 && (set->pPoints[start].x != set->pPoints[start + n - 1].x ||
                      set->pPoints[start].y != set->pPoints[start + n - 1].y))
            if (!closed.AddPoint(set->pPoints[start].x, set->pPoints[start].y)) return FALSE;
    }
    return ScanConvert(ctx, closed, visible, id, rop, fillMode);
}

/*
 * Checks the driver-facing path code by comparing it with independent calculations or with freshly
 * built objects. A PathStore collects moves, lines and curves, and a PathObj presents its
 * flattened figures as a PATHOBJ that the PATHOBJ_ calls then enumerate, bound or clip into runs
 * of pixels. Enumeration keeps its place inside the path, so the start call has to come before the
 * loop that fetches records. Reused paths, stores and lists are driven through mixed orders of
 * contents, so that leftovers of an earlier shape would show up as differences. The last tests
 * hold the wide pen's rounding and disc points to the standard library's results.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "dc_draw.h"
#include "engine.h"

namespace {

using gdi::Region;
using gdi::RegionOp;
using gdi::eng::ClipObj;
using gdi::eng::PathObj;
using gdi::eng::PathStore;

POINTFIX Fx(double x, double y) { return {FIX(std::lround(x * 16)), FIX(std::lround(y * 16))}; }

// One enumerated record with its points copied out, so comparisons do not depend on pptfx after
// the next call.
struct Figure {
    FLONG flags = 0;
    std::vector<POINTFIX> points;
};

// Restarts the path and gathers its records in order; a record without points is dropped, so an
// empty path gives an empty list.
std::vector<Figure> EnumerateAll(PATHOBJ* ppo) {
    std::vector<Figure> out;
    PATHOBJ_vEnumStart(ppo);
    PATHDATA pd;
    BOOL more;
    do {
        // The last record arrives together with a FALSE result, so its points have to be taken
        // before the result ends the loop.
        more = PATHOBJ_bEnum(ppo, &pd);
        if (pd.count) out.push_back({pd.flags, {pd.pptfx, pd.pptfx + pd.count}});
    } while (more);
    return out;
}

// Builds one figure from a curve and a closing straight line, then measures the flattened points
// against the cubic formula. The line's end at (200, 150) makes the curve's own end the last point
// but one.
TEST(PathObj, CurveIsFlattenedWithinAQuarterPixel) {
    POINTFIX p0 = Fx(10, 100), c1 = Fx(40, -20), c2 = Fx(160, 220), p3 = Fx(200, 90);
    PathStore store;
    store.MoveTo(p0);
    store.BezierTo(c1, c2, p3);
    store.LineTo(Fx(200, 150));
    PathObj path(store, false);
    auto figures = EnumerateAll(path.get());
    ASSERT_EQ(figures.size(), 1u);
    const auto& pts = figures[0].points;
    // One record carries both the begin and the end flag, so the whole figure came in a single
    // piece.
    EXPECT_EQ(figures[0].flags, PD_BEGINSUBPATH | PD_RESETSTYLE | PD_ENDSUBPATH);
    ASSERT_GT(pts.size(), 10u);
    EXPECT_EQ(pts.front().x, p0.x);
    EXPECT_EQ(pts.front().y, p0.y);
    EXPECT_EQ(pts[pts.size() - 2].x, p3.x);
    EXPECT_EQ(pts.back().y, Fx(200, 150).y);
    // After flattening, cCurves counts line segments, one fewer than the points of an open figure.
    EXPECT_EQ(path.get()->cCurves, pts.size() - 1);
    EXPECT_FALSE(path.get()->fl & PO_BEZIERS);

    // Every point of the true curve lies near the polyline.
    auto at = [&](double t) {
        double u = 1 - t;
        double x = u * u * u * p0.x + 3 * u * u * t * c1.x + 3 * u * t * t * c2.x + t * t * t * p3.x;
        double y = u * u * u * p0.y + 3 * u * u * t * c1.y + 3 * u * t * t * c2.y + t * t * t * p3.y;
        return std::pair{x / 16, y / 16};
    };
    // Gives the distance in pixels to the nearest segment of the flattened curve. The loop stops
    // one segment early, leaving out the straight line after the curve so that it cannot hide a
    // flattening error.
    auto distanceToPolyline = [&](double x, double y) {
        double best = 1e9;
        for (size_t i = 0; i + 2 < pts.size(); ++i) {
            double ax = pts[i].x / 16.0, ay = pts[i].y / 16.0;
            double bx = pts[i + 1].x / 16.0, by = pts[i + 1].y / 16.0;
            double vx = bx - ax, vy = by - ay, len2 = vx * vx + vy * vy;
            // Projects the point onto the segment and clamps to its ends. Two equal neighbouring
            // points give len2 of 0, where t = 0 measures to the point itself and avoids dividing
            // by zero.
            double t = len2 ? std::clamp(((x - ax) * vx + (y - ay) * vy) / len2, 0.0, 1.0) : 0;
            best = std::min(best, std::hypot(ax + t * vx - x, ay + t * vy - y));
        }
        return best;
    };
    for (int i = 0; i <= 1000; ++i) {
        auto [x, y] = at(i / 1000.0);
        // The extra sixteenth allows for the polyline's points being rounded to the fixed-point
        // grid, on top of the quarter pixel of flattening error.
        ASSERT_LT(distanceToPolyline(x, y), 0.25 + 1.0 / 16) << "t=" << i / 1000.0;
    }
    RECTFX bounds;
    PATHOBJ_vGetBounds(path.get(), &bounds);
    EXPECT_EQ(bounds.xLeft, p0.x);
    EXPECT_EQ(bounds.xRight, p3.x);
    // At t = 0.2 the curve's y is 51.2 - 7.68 + 21.12 + 0.72, about 65.4, so the top must be above
    // 70, yet it stays far below the control point at -20.
    EXPECT_LT(bounds.yTop, Fx(0, 70).y);  // the curve's bulge, not its control point
    EXPECT_GT(bounds.yTop, c1.y);
}

// Covers how figures are split and flagged, and how the second constructor argument closes the
// open ones for filling.
TEST(PathObj, FiguresFlagsAndClosingForFills) {
    PathStore store;
    store.MoveTo(Fx(0, 0));
    store.LineTo(Fx(10, 0));
    store.LineTo(Fx(10, 10));
    store.CloseFigure();
    store.MoveTo(Fx(50, 50));  // a lone move is no figure
    store.MoveTo(Fx(20, 20));
    store.LineTo(Fx(30.5, 20));
    {
        PathObj stroke(store, false);
        auto figures = EnumerateAll(stroke.get());
        ASSERT_EQ(figures.size(), 2u);
        EXPECT_TRUE(figures[0].flags & PD_CLOSEFIGURE);
        EXPECT_FALSE(figures[1].flags & PD_CLOSEFIGURE);
        // The start is 20 and not 50, which shows that the later move replaced the lone one.
        EXPECT_EQ(figures[1].points.front().x, Fx(20, 0).x);
        // The closed triangle counts three segments, its closing edge included, though just two
        // lines were added to it; the open figure adds one.
        EXPECT_EQ(stroke.get()->cCurves, 3u + 1u);
        // The 30.5 is 488 sixteenths, not a multiple of 16, and one such coordinate is enough to
        // clear the flag.
        EXPECT_FALSE(stroke.get()->fl & PO_ALL_INTEGERS);
    }
    // With true, the figure left open in the store must also come out closed, while the store
    // itself stays the same for both paths.
    PathObj fill(store, true);
    for (const auto& f : EnumerateAll(fill.get())) {
        EXPECT_TRUE(f.flags & PD_CLOSEFIGURE);
        EXPECT_TRUE(f.flags & PD_BEGINSUBPATH);
        EXPECT_TRUE(f.flags & PD_ENDSUBPATH);
    }
    // Enumeration restarts.
    EXPECT_EQ(EnumerateAll(fill.get()).size(), 2u);

    PathStore empty;
    PathObj none(empty, true);
    // Starts with a count of 7, so the zero expected below has to be written by the call even
    // though it returns FALSE.
    PATHDATA pd{PD_ALL, 7, nullptr};
    EXPECT_FALSE(PATHOBJ_bEnum(none.get(), &pd));
    EXPECT_EQ(pd.count, 0u);
    // A zeroed PATHOBJ that belongs to no PathObj has to be refused rather than read as a path.
    PATHOBJ foreign{};
    EXPECT_FALSE(PATHOBJ_bEnum(&foreign, &pd));
}

// A kept path lent to one path after another shows each exactly as a
// path made for it does, whatever the one before held; between loans a
// driver cannot look it up.
TEST(PathObj, KeptPathLentInTurnShowsWhatAFreshOneShows) {
    // The shapes differ in figure count, length, closing, fractions and sign, so state left over
    // from one loan would not match the next.
    std::vector<PathStore> stores(7);
    stores[0].MoveTo(Fx(1, 1));  // one straight line
    stores[0].LineTo(Fx(40.25, 7));
    for (int i = 0; i < 3; ++i) {  // three figures, one closed
        stores[1].MoveTo(Fx(10 * i, 5));
        stores[1].LineTo(Fx(10 * i + 4, 9.5));
        stores[1].LineTo(Fx(10 * i + 8, 5));
        if (i == 1) stores[1].CloseFigure();
    }
    stores[2].MoveTo(Fx(0, 0));  // a curve among lines
    stores[2].LineTo(Fx(5, 0));
    stores[2].BezierTo(Fx(30, 0), Fx(30, 30), Fx(5, 30));
    stores[2].LineTo(Fx(0, 30));
    stores[3].MoveTo(Fx(3, 3));  // a lone move: no figure at all
    stores[4].MoveTo(Fx(2, 2));  // a long figure after the short ones
    // The move and 39 lines make 40 points, with y jumping between 2 and 12.
    for (int i = 1; i < 40; ++i) stores[4].LineTo(Fx(2 + i, 2 + (i * 7) % 11));
    stores[5].MoveTo(Fx(8, 8));  // one line again, on integers
    stores[5].LineTo(Fx(9, 30));
    stores[6].MoveTo(Fx(-3.5, 4));  // left of and above the origin
    stores[6].LineTo(Fx(-20, -0.25));
    stores[6].LineTo(Fx(7, -9));
    PathObj kept;
    // Puts short shapes after long ones and the reverse, and places the empty store 3 between
    // shapes with points, both early and late.
    const int order[] = {0, 1, 2, 3, 4, 5, 6, 4, 1, 0, 6, 2, 5, 3, 1};
    // The same kept path runs through both rounds, so it also has to forget the closing mode of
    // its earlier loans.
    for (bool close : {false, true}) {
        for (int i : order) {
            PathObj fresh(stores[size_t(i)], close);
            // Lends the store that fresh was built from, with the same closing mode, so any
            // difference comes from the reuse.
            kept.Lend(stores[size_t(i)], close);
            auto want = EnumerateAll(fresh.get()), got = EnumerateAll(kept.get());
            // Stops here on a mismatch, since the loop below indexes both lists by the count of
            // want.
            ASSERT_EQ(got.size(), want.size()) << i << close;
            for (size_t f = 0; f < want.size(); ++f) {
                EXPECT_EQ(got[f].flags, want[f].flags) << i << close << f;
                ASSERT_EQ(got[f].points.size(), want[f].points.size()) << i << close << f;
                for (size_t k = 0; k < want[f].points.size(); ++k)
                    EXPECT_TRUE(got[f].points[k].x == want[f].points[k].x &&
                                got[f].points[k].y == want[f].points[k].y)
                        << i << close << f << k;
            }
            EXPECT_EQ(kept.get()->fl, fresh.get()->fl) << i << close;
            EXPECT_EQ(kept.get()->cCurves, fresh.get()->cCurves) << i << close;
            // Bounds: every enumerated point's, all zero without points.
            RECTFX plain{0, 0, 0, 0};
            // The box starts from the first point instead of the zero rectangle. Otherwise store
            // 0, whose left edge is at 16 sixteenths, would wrongly be stretched to 0.
            bool first = true;
            for (const auto& f : want)
                for (const POINTFIX& p : f.points) {
                    if (first) plain = {p.x, p.y, p.x, p.y}, first = false;
                    plain = {std::min(plain.xLeft, p.x), std::min(plain.yTop, p.y), std::max(plain.xRight, p.x),
                             std::max(plain.yBottom, p.y)};
                }
            for (PathObj* po : {&fresh, &kept}) {
                // Nonzero start values make a call that leaves the rectangle alone fail, notably
                // for store 3, where all zeros are expected.
                RECTFX b{1, 2, 3, 4};
                PATHOBJ_vGetBounds(po->get(), &b);
                EXPECT_TRUE(plain.xLeft == b.xLeft && plain.yTop == b.yTop && plain.xRight == b.xRight &&
                            plain.yBottom == b.yBottom)
                    << i << close;
            }
            kept.GiveBack();
            // Given back, it is no path a driver may use.
            PATHDATA pd{};
            // Clears the last error so that the code checked next must come from the refused
            // enumeration.
            SetLastError(0);
            EXPECT_FALSE(PATHOBJ_bEnum(kept.get(), &pd));
            EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
            EXPECT_EQ(gdi::eng::LookupPath(kept.get()), nullptr);
            // Giving back the kept path must not disturb another path that is still registered,
            // and the lookup has to return that very object.
            EXPECT_EQ(gdi::eng::LookupPath(fresh.get()), &fresh);
        }
    }
}

// A store emptied and built again holds what a new store built the same
// way holds, whatever it held before (closed figures, lone moves, a line
// first, a line after a close).
TEST(PathStore, ClearedStoreBuildsWhatANewOneBuilds) {
    using Build = void (*)(PathStore&);
    // Lambdas without captures convert to plain function pointers, so each recipe can run on the
    // reused store and on a new one alike.
    const Build builds[] = {
        [](PathStore& s) { s.MoveTo(Fx(1, 1)); s.LineTo(Fx(9, 4)); },
        [](PathStore& s) {
            for (int i = 0; i < 4; ++i) {
                s.MoveTo(Fx(i, 0));
                // With the move, eleven lines make twelve points a figure, the most this table
                // builds, so the recipes after it start from a store that held more.
                for (int k = 1; k < 12; ++k) s.LineTo(Fx(i + k, k % 3));
                s.CloseFigure();
            }
        },
        [](PathStore& s) { s.LineTo(Fx(3, 3)); s.LineTo(Fx(5, 9)); },  // no move first
        [](PathStore& s) { s.MoveTo(Fx(2, 2)); s.MoveTo(Fx(4, 4)); },   // lone moves only
        [](PathStore& s) {
            s.MoveTo(Fx(0, 0));
            s.LineTo(Fx(8, 0));
            s.LineTo(Fx(8, 8));
            s.CloseFigure();
            s.LineTo(Fx(0, 8));  // from the closed figure's start
            s.BezierTo(Fx(3, 20), Fx(9, 20), Fx(12, 8));
        },
        [](PathStore&) {},
    };
    PathStore reused;
    // Recipe 1 runs first, then straight after the empty recipe 5, then twice in a row, so
    // clearing is tried after large, empty and equal contents.
    const int order[] = {1, 0, 4, 2, 3, 5, 1, 1, 4, 0};
    for (int i : order) {
        reused.Clear();
        PathStore fresh;
        builds[i](reused);
        builds[i](fresh);
        // Compared before flattening, because a store may hold moves and still flatten to no
        // figure.
        EXPECT_EQ(reused.Empty(), fresh.Empty()) << i;
        auto got = reused.Flatten(), want = fresh.Flatten();
        ASSERT_EQ(got.size(), want.size()) << i;
        for (size_t f = 0; f < want.size(); ++f) {
            EXPECT_EQ(got[f].closed, want[f].closed) << i << " " << f;
            ASSERT_EQ(got[f].points.size(), want[f].points.size()) << i << " " << f;
            for (size_t k = 0; k < want[f].points.size(); ++k)
                EXPECT_TRUE(got[f].points[k].x == want[f].points[k].x && got[f].points[k].y == want[f].points[k].y)
                    << i << " " << f << " " << k;
        }
    }
}

// Flattening into a list that held another path gives what flattening
// into a new list gives.
TEST(PathStore, FlattenIntoUsedListGivesWhatFlattenGives) {
    // The big store gives five open figures and the small one a single closed figure, so both the
    // list's length and the closed mark have to change between uses.
    PathStore big, small;
    for (int f = 0; f < 5; ++f) {
        big.MoveTo(Fx(f, 0));
        big.BezierTo(Fx(f + 20, 0), Fx(f + 20, 20), Fx(f, 20));
        big.LineTo(Fx(f, 40));
    }
    small.MoveTo(Fx(1, 1));
    small.LineTo(Fx(2, 9));
    small.CloseFigure();
    std::vector<PathStore::Figure> list;
    // The list shrinks, grows, shrinks again and is then refilled at the same size.
    for (const PathStore* s : {&big, &small, &big, &small, &small}) {
        s->FlattenInto(list);
        auto want = s->Flatten();
        ASSERT_EQ(list.size(), want.size());
        for (size_t f = 0; f < want.size(); ++f) {
            EXPECT_EQ(list[f].closed, want[f].closed);
            ASSERT_EQ(list[f].points.size(), want[f].points.size());
            for (size_t k = 0; k < want[f].points.size(); ++k)
                EXPECT_TRUE(list[f].points[k].x == want[f].points[k].x && list[f].points[k].y == want[f].points[k].y);
        }
    }
}

// The pixel walk the runs describe: pixel i of a line lies i steps along
// the major axis from A, the minor axis rounded to nearest (halves toward A).
struct Pixel {
    LONG x, y;
};
// Serves as the reference for the clip runs. From (0,0) to (4,2) it gives (0,0), (1,0), (2,1),
// (3,1): the half at step 1 stays at 0, and the end pixel is left out.
std::vector<Pixel> Walk(POINTFIX a, POINTFIX b) {
    // The shift drops the sixteenths and rounds downwards for negative values too, so -3.5 pixels
    // lands in pixel -4.
    LONG ax = a.x >> 4, ay = a.y >> 4, dx = (b.x >> 4) - ax, dy = (b.y >> 4) - ay;
    LONG major = std::max(std::abs(dx), std::abs(dy)), minor = std::min(std::abs(dx), std::abs(dy));
    std::vector<Pixel> out;
    // A line that starts and ends in one pixel has major 0, so the loop yields nothing and never
    // divides by zero.
    for (LONG i = 0; i < major; ++i) {
        double exact = double(i) * minor / major;
        LONG m = LONG(std::floor(exact));
        // The small margin keeps a half that comes out slightly high in floating point from being
        // rounded up.
        if (exact - m > 0.5 + 1e-9) ++m;
        LONG sx = dx < 0 ? -1 : 1, sy = dy < 0 ? -1 : 1;
        bool xMajor = std::abs(dx) >= std::abs(dy);
        out.push_back(xMajor ? Pixel{ax + sx * i, ay + sy * m} : Pixel{ax + sx * m, ay + sy * i});
    }
    return out;
}

// Draws random strokes against a clip with holes and rebuilds a pixel mask from the reported runs.
// The mask must equal the one found by walking each line and asking the region pixel by pixel.
TEST(PathObj, ClipLineRunsMatchPixelWalk) {
    // A fixed seed gives the same sequence on each run, so a failing round can be repeated.
    std::mt19937 rng(5);
    // Pixels run from -8 to 72 against a clip of 0 to 64, so lines can start, end or lie wholly
    // outside it on any side.
    std::uniform_int_distribution<int> coord(-8, 72), fx(0, 15);
    for (int round = 0; round < 60; ++round) {
        // A clip with holes; a stroke of a few random lines.
        Region clip = Region::FromRect({0, 0, 64, 64});
        for (int h = 0; h < 4; ++h) {
            LONG x = coord(rng), y = coord(rng);
            clip = Region::Combine(clip, Region::FromRect({x, y, x + 9, y + 5}), RegionOp::Diff);
        }
        // Holds one flag a pixel for -18 to 81 both ways, shifted by 18 to keep indices positive:
        // pixel (-8, -8) is entry 10 * 100 + 10 = 1010.
        std::vector<bool> visible(100 * 100);
        for (int y = -18; y < 82; ++y)
            for (int x = -18; x < 82; ++x) visible[(y + 18) * 100 + x + 18] = clip.Contains(x, y);
        ClipObj co;
        co.Set(clip, {-10, -10, 80, 80});

        PathStore store;
        std::vector<POINTFIX> pts;
        for (int i = 0; i < 4; ++i) pts.push_back({coord(rng) * 16 + fx(rng), coord(rng) * 16 + fx(rng)});
        store.MoveTo(pts[0]);
        for (int i = 1; i < 4; ++i) store.LineTo(pts[i]);
        PathObj path(store, false);

        // The first size has room for exactly one run, forcing a line with several visible
        // stretches to span several calls; 255 bytes hold many runs at once.
        for (ULONG bytes : {ULONG(offsetof(CLIPLINE, arun) + sizeof(RUN)), 255u}) {
            std::vector<std::pair<POINTFIX, POINTFIX>> seen;
            std::vector<std::vector<bool>> covered;
            // ULONG elements give the CLIPLINE its alignment, and the added one rounds the byte
            // count up.
            std::vector<ULONG> buffer(bytes / 4 + 1);
            auto* cl = reinterpret_cast<CLIPLINE*>(buffer.data());
            PATHOBJ_vEnumStartClipLines(path.get(), co.get(), nullptr, nullptr);
            BOOL more;
            int guard = 0;
            do {
                more = PATHOBJ_bEnumClipLines(path.get(), bytes, cl);
                // In a do loop, continue jumps to the condition, so an empty record still ends the
                // enumeration when more is FALSE.
                if (cl->c == 0) continue;
                // Unchanged end points mean that the record continues the previous line; a change
                // opens a new line with its own mask.
                if (seen.empty() || seen.back().first.x != cl->ptfxA.x || seen.back().first.y != cl->ptfxA.y ||
                    seen.back().second.x != cl->ptfxB.x || seen.back().second.y != cl->ptfxB.y) {
                    seen.push_back({cl->ptfxA, cl->ptfxB});
                    covered.emplace_back(Walk(cl->ptfxA, cl->ptfxB).size());
                }
                // The runs are reached through their offset because c may be larger than the array
                // declared in the structure.
                const RUN* runs = reinterpret_cast<const RUN*>(reinterpret_cast<BYTE*>(cl) + offsetof(CLIPLINE, arun));
                for (ULONG r = 0; r < cl->c; ++r) {
                    ASSERT_LE(runs[r].iStart, runs[r].iStop);
                    for (LONG i = runs[r].iStart; i <= runs[r].iStop; ++i) {
                        // A negative index turns into a huge size_t, so this one check catches
                        // runs before the start as well as past the end.
                        ASSERT_LT(size_t(i), covered.back().size());
                        ASSERT_FALSE(covered.back()[i]) << "pixel reported twice";
                        covered.back()[i] = true;
                    }
                }
            } while (more && ++guard < 10000);

            // Every line of the path with a visible pixel was reported, in
            // order, and its runs are exactly its visible pixels.
            size_t k = 0;
            for (int i = 0; i + 1 < 4; ++i) {
                auto walk = Walk(pts[i], pts[i + 1]);
                bool anyVisible = false;
                for (const auto& p : walk) anyVisible = anyVisible || visible[(p.y + 18) * 100 + p.x + 18];
                // A line that is wholly hidden must not be reported, so k stays where it is and
                // the next visible line has to match that entry.
                if (!anyVisible) continue;
                ASSERT_LT(k, seen.size()) << "round " << round;
                ASSERT_EQ(seen[k].first.x, pts[i].x);
                ASSERT_EQ(seen[k].second.y, pts[i + 1].y);
                for (size_t j = 0; j < walk.size(); ++j)
                    ASSERT_EQ(covered[k][j], bool(visible[(walk[j].y + 18) * 100 + walk[j].x + 18]))
                        << "round " << round << " line " << i << " pixel " << j;
                ++k;
            }
            // Any reported line beyond the visible ones would leave seen longer than k.
            EXPECT_EQ(k, seen.size());
        }
    }
}

// Follows the dash position along a stroke: every clip line has to carry the state at its own
// line's start, counted in pixels over the earlier lines.
TEST(PathObj, ClipLineStyleStateFollowsTheLine) {
    // Style steps of a device: 1 per pixel, 24 per style unit.
    auto device = std::make_shared<gdi::eng::Device>();
    device->gdiInfo.xStyleStep = 1;
    device->gdiInfo.yStyleStep = 1;
    device->gdiInfo.denStyleStep = 24;
    HDEV hdev = gdi::eng::RegisterDevice(device);
    SURFOBJ so{};
    // The surface leads to the registered device and so to its style steps.
    so.hdev = hdev;
    so.sizlBitmap = {1000, 1000};

    // Holes split each line into two clip lines' worth of runs.
    Region clip = Region::Combine(Region::FromRect({0, 0, 1000, 1000}),
                                  Region::FromRect({50, 0, 60, 1000}), RegionOp::Diff);
    ClipObj co;
    co.Set(clip, {0, 0, 1000, 1000});
    PathStore store;
    store.MoveTo(Fx(10, 10));
    store.LineTo(Fx(110, 10));   // 100 pixels
    store.LineTo(Fx(110, 47));   // 37 pixels, y-major
    store.LineTo(Fx(30, 47));    // 80 pixels
    PathObj path(store, false);

    FLOAT_LONG style[2];
    style[0].l = 3;
    style[1].l = 2;  // 5 units = 120 pixels a cycle
    LINEATTRS la{};
    la.fl = LA_STYLED;
    la.cstyle = 2;
    la.pstyle = style;
    // The high word holds whole style units and the low word the steps into the next one, so this
    // is 1 * 24 + 5 = 29 steps.
    la.elStyleState.l = (1 << 16) | 5;  // 1 unit and 5/24 in
    PATHOBJ_vEnumStartClipLines(path.get(), co.get(), &so, &la);
    std::vector<ULONG> buffer(64);
    auto* cl = reinterpret_cast<CLIPLINE*>(buffer.data());
    std::vector<LONG> states;
    BOOL more;
    do {
        more = PATHOBJ_bEnumClipLines(path.get(), 255, cl);
        if (cl->c) states.push_back(cl->lStyleState);
    } while (more);
    // The two runs on either side of the hole fit in one record, so three lines give three states.
    ASSERT_EQ(states.size(), 3u);
    auto position = [](LONG s) { return (ULONG(s) >> 16) * 24 + (ULONG(s) & 0xFFFF); };
    EXPECT_EQ(position(states[0]), 29u);
    // The 100 pixels of the first line bring 29 to 129, and the cycle of 120 leaves 9.
    EXPECT_EQ(position(states[1]), (29u + 100) % 120);
    // After 100 + 37 pixels the position is 166, which wraps to 46.
    EXPECT_EQ(position(states[2]), (29u + 137) % 120);
    // The low word must stay under one unit's 24 steps, with whole units carried into the high
    // word.
    EXPECT_LT(ULONG(states[1]) & 0xFFFF, 24u);
    gdi::eng::UnregisterDevice(hdev);
}

// Goes through the refusals in order on one path, then checks that the refused calls did not use
// up its line.
TEST(PathObj, ClipLinesRefuseBadArguments) {
    PathStore store;
    store.MoveTo(Fx(0, 0));
    store.LineTo(Fx(10, 0));
    PathObj path(store, false);
    ULONG buffer[16] = {};
    auto* cl = reinterpret_cast<CLIPLINE*>(buffer);
    // Not started.
    EXPECT_FALSE(PATHOBJ_bEnumClipLines(path.get(), sizeof(buffer), cl));
    PATHOBJ_vEnumStartClipLines(path.get(), nullptr, nullptr, nullptr);
    // No room for a run.
    EXPECT_FALSE(PATHOBJ_bEnumClipLines(path.get(), offsetof(CLIPLINE, arun), cl));
    // The refusal also clears the count, so a caller looking at c alone finds no runs.
    EXPECT_EQ(cl->c, 0u);
    // Without a clip everything is visible: one line, one run.
    EXPECT_FALSE(PATHOBJ_bEnumClipLines(path.get(), sizeof(buffer), cl));
    ASSERT_EQ(cl->c, 1u);
    EXPECT_EQ(cl->arun[0].iStart, 0);
    // The line covers pixels 0 to 9; iStop is inclusive, and pixel 10, the end point, is not
    // drawn.
    EXPECT_EQ(cl->arun[0].iStop, 9);
}

// Coordinates round as the library rounds: halves away from zero, and
// every value beside a half or a whole, on both sides of zero, up to the
// magnitudes where the library takes over.
TEST(WidePen, RoundingIsTheLibrarys) {
    // From 2 to the power 52 on, doubles have no fraction; the value ending in 495.5 is the last
    // half below that limit.
    std::vector<double> values{0.0, -0.0, 0x1p52, -0x1p52, 0x1p53 + 2, -0x1p60, 0x1p62, 4503599627370495.5,
                               -4503599627370495.5, 2147483647.5, -2147483648.5, 1e-300, -1e-300};
    for (double whole : {0.0, 1.0, 2.0, 7.0, 15.0, 16.0, 1000.0, 81600.0, 105599.0, 2097151.0, 1e9, 1e15})
        for (double part : {0.0, 0.25, 0.5, 0.75})
            for (double sign : {1.0, -1.0}) {
                const double v = sign * (whole + part);
                // The neighbours catch rounding done by adding 0.5 and cutting off: the double
                // just below 0.5 would then sum to 1.0 and give 1 instead of 0.
                values.insert(values.end(), {v, std::nextafter(v, 1e300), std::nextafter(v, -1e300)});
            }
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> any(-2e6, 2e6);
    for (int i = 0; i < 2000; ++i) values.push_back(any(rng));
    for (double v : values) EXPECT_EQ(gdi::RoundHalfAway(v), std::lround(v)) << std::hexfloat << v;
}

// A wide pen's disc: the circle's points as the cosine and sine of each
// angle give them, for every point count (radius) and centres off the grid.
TEST(WidePen, DiscPointsLieWhereTheCircleFormulaPutsThem) {
    const double radii[] = {0.0, 1.5, 8.0, 16.0, 31.9, 32.0, 40.0, 56.0, 100.0, 137.5, 223.0, 224.0, 255.9, 256.0,
                            1000.0, 48000.0};
    const POINTFIX centres[] = {{0, 0}, {16, 16}, {12345, -6789}, {-77, 90001}, {FIX(5100 * 16), FIX(6600 * 16)}};
    for (double r : radii) {
        for (POINTFIX c : centres) {
            // The count grows by one for each 4 of radius: 31.9 gives 15 points and 32 gives 16.
            // Radius 0 keeps the minimum of 8, and from 224 on it stays at 64.
            const int n = std::clamp(int(r / 4) + 8, 8, 64);
            const std::vector<POINTFIX> pts = gdi::DiscPoints(c, r);
            ASSERT_EQ(pts.size(), size_t(n)) << r;
            for (int i = 0; i < n; ++i) {
                const double a = 2 * M_PI * i / n;
                // The centre is added before rounding, because rounding the offset alone could
                // settle halves differently for negative coordinates.
                EXPECT_EQ(pts[i].x, FIX(std::lround(c.x + r * std::cos(a)))) << r << " point " << i;
                EXPECT_EQ(pts[i].y, FIX(std::lround(c.y + r * std::sin(a)))) << r << " point " << i;
            }
        }
    }
}

}  // namespace

/*
 * Checks the engine's clip object against the plain region code, which serves as the reference.
 * Random or hand-picked clips and drawings are put into a ClipObj, and what it publishes through
 * its CLIPOBJ (complexity, bounds, iUniq and the enumerated rectangles) is compared with an
 * intersection worked out by Region. EnumerateAll drives the two-step protocol the tests depend
 * on: CLIPOBJ_cEnumStart sets the order and rewinds, then CLIPOBJ_bEnum is called until it reports
 * no more. Several tests keep one ClipObj across many Set calls, because whether iUniq changes
 * depends on what was published just before.
 */
#include <gtest/gtest.h>

#include <random>

#include "engine.h"

namespace {

using gdi::Region;
using gdi::RegionOp;
using gdi::eng::ClipObj;

// Random clips stay within 0 to 32 on both axes. The coverage test looks four pixels further on
// each side, so its table is 40 by 40 and pixel (x, y) sits at (y + 4) * 40 + x + 4.
constexpr int kGrid = 32;

// Builds a region from one to six random rectangles, taking each away with a chance of one in
// three and adding it otherwise. Both ends of the coordinate range are included and the sides are
// drawn independently, so a rectangle may be empty or inverted. A subtraction from a still empty
// region leaves it empty, so callers must cope with an empty result.
Region RandomRegion(std::mt19937& rng) {
    std::uniform_int_distribution<int> coord(0, kGrid), count(1, 6), op(0, 2);
    Region r;
    for (int n = count(rng); n > 0; --n) {
        // Braces evaluate their elements from left to right, so a given seed yields the same
        // rectangle every time. Function arguments would not promise that order.
        RECTL rect{coord(rng), coord(rng), coord(rng), coord(rng)};
        r = Region::Combine(r, Region::FromRect(rect), op(rng) == 0 ? RegionOp::Diff : RegionOp::Or);
    }
    return r;
}

// All rectangles in the order they were handed out, and the count of each CLIPOBJ_bEnum call, so
// that both order and batch filling can be checked.
struct Enumerated {
    std::vector<RECTL> rects;
    std::vector<ULONG> batches;
};

// Collects a whole enumeration through a buffer of the given size. The size passed on is the exact
// byte count, even where it is no multiple of four, so the callee has to round down to whole
// rectangles itself.
Enumerated EnumerateAll(CLIPOBJ* pco, ULONG direction, ULONG bufferBytes) {
    Enumerated out;
    CLIPOBJ_cEnumStart(pco, FALSE, CT_RECTANGLES, direction, 0);
    // The division rounds down and the extra element makes up for it: 255 bytes become 64 ULONGs,
    // or 256 bytes. Using ULONGs also gives the count and the rectangles their alignment.
    std::vector<ULONG> buffer(bufferBytes / sizeof(ULONG) + 1);
    BOOL more;
    do {
        // The last batch arrives together with FALSE, so the buffer is read before the result is
        // tested. An empty clip therefore still records one batch, with a count of 0.
        more = CLIPOBJ_bEnum(pco, bufferBytes, buffer.data());
        auto* er = reinterpret_cast<ENUMRECTS*>(buffer.data());
        out.batches.push_back(er->c);
        // The rectangles follow directly after the 4-byte count.
        const RECTL* r = reinterpret_cast<const RECTL*>(buffer.data() + 1);
        out.rects.insert(out.rects.end(), r, r + er->c);
    } while (more && out.batches.size() < 10000);
    // The limit of 10000 batches in the loop condition keeps an enumeration that never reports its
    // end from hanging the test.
    return out;
}

// Brute force: every pixel of the grid is covered by exactly one
// enumerated rectangle when it is visible, by none otherwise.
TEST(ClipObj, EnumerationCoversExactlyTheVisiblePixels) {
    std::mt19937 rng(11);
    const ULONG directions[] = {CD_RIGHTDOWN, CD_LEFTDOWN, CD_RIGHTUP, CD_LEFTUP, CD_ANY};
    // Room for 1, 3, 15 and 64 rectangles. The 255 is deliberately uneven: (255 - 4) / 16 gives
    // 15, with 11 bytes left over that must stay unused.
    const ULONG buffers[] = {4 + 16, 4 + 3 * 16, 255, 4 + 64 * 16};
    for (int round = 0; round < 100; ++round) {
        Region clip = RandomRegion(rng);
        // Drawings may reach past the grid on every side, and may be empty or inverted like the
        // clip's rectangles.
        std::uniform_int_distribution<int> coord(-4, kGrid + 4);
        RECTL draw{coord(rng), coord(rng), coord(rng), coord(rng)};
        ClipObj co;
        co.Set(clip, draw);
        // The expected pixels come from Region alone, so the clip object is not measured against
        // itself.
        Region visible = Region::Combine(clip, Region::FromRect(draw), RegionOp::And);
        for (ULONG dir : directions) {
            for (ULONG bytes : buffers) {
                Enumerated e = EnumerateAll(co.get(), dir, bytes);
                // Counting hits rather than marking them exposes overlaps as well as gaps: a pixel
                // covered twice gives 2 where 1 is expected.
                std::vector<int> hits((kGrid + 8) * (kGrid + 8));
                for (const RECTL& r : e.rects)
                    for (LONG y = r.top; y < r.bottom; ++y)
                        for (LONG x = r.left; x < r.right; ++x) ++hits[(y + 4) * (kGrid + 8) + x + 4];
                for (int y = -4; y < kGrid + 4; ++y)
                    for (int x = -4; x < kGrid + 4; ++x)
                        ASSERT_EQ(hits[(y + 4) * (kGrid + 8) + x + 4], visible.Contains(x, y) ? 1 : 0)
                            << "round " << round << " dir " << dir << " at " << x << "," << y;
                // Full batches until the last one.
                ULONG room = (bytes - 4) / 16;
                // Writing i + 1 < size leaves out the last batch, which may be partly filled.
                for (size_t i = 0; i + 1 < e.batches.size(); ++i) ASSERT_EQ(e.batches[i], room);
                ASSERT_LE(e.batches.back(), room);
                // Order along the requested directions.
                bool up = dir == CD_RIGHTUP || dir == CD_LEFTUP;
                // CD_ANY sets neither flag, so it is held to the same order as CD_RIGHTDOWN.
                bool left = dir == CD_LEFTDOWN || dir == CD_LEFTUP;
                for (size_t i = 1; i < e.rects.size(); ++i) {
                    const RECTL &p = e.rects[i - 1], &q = e.rects[i];
                    // Rectangles with the same top belong to one band and must follow each other
                    // sideways without overlap. A different top must mean a band lying wholly
                    // beyond the previous one in the vertical direction.
                    if (p.top == q.top) {
                        ASSERT_TRUE(left ? q.right <= p.left : p.right <= q.left);
                    } else {
                        ASSERT_TRUE(up ? q.bottom <= p.top : p.bottom <= q.top);
                    }
                }
            }
        }
    }
}

// A drawing is trivial when all of it is visible, even if the clip has a hole elsewhere. When
// nothing is visible the result is DC_RECT with zero bounds, not trivial. A hole that only bites a
// corner, as 50..60 by 40..50 does in the drawing 50,0,70,50, makes the clip complex while the
// bounds remain the whole drawing.
TEST(ClipObj, ComplexityAndBounds) {
    Region bigRect = Region::FromRect({0, 0, 100, 100});
    Region holed = Region::Combine(bigRect, Region::FromRect({40, 40, 60, 60}), RegionOp::Diff);
    const struct {
        const char* name;
        Region clip;
        RECTL draw;
        BYTE complexity;
        RECTL bounds;
    } cases[] = {
        {"clip covers drawing", bigRect, {10, 10, 30, 30}, DC_TRIVIAL, {10, 10, 30, 30}},
        {"drawing sticks out", bigRect, {90, 90, 120, 130}, DC_RECT, {90, 90, 100, 100}},
        {"hole away from drawing", holed, {0, 0, 30, 30}, DC_TRIVIAL, {0, 0, 30, 30}},
        {"hole inside drawing", holed, {30, 30, 70, 70}, DC_COMPLEX, {30, 30, 70, 70}},
        {"hole cuts one side", holed, {50, 0, 70, 50}, DC_COMPLEX, {50, 0, 70, 50}},
        {"nothing visible", holed, {45, 45, 55, 55}, DC_RECT, {0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        ClipObj co;
        co.Set(c.clip, c.draw);
        CLIPOBJ* pco = co.get();
        EXPECT_EQ(pco->iDComplexity, c.complexity) << c.name;
        EXPECT_EQ(pco->rclBounds.left, c.bounds.left) << c.name;
        EXPECT_EQ(pco->rclBounds.top, c.bounds.top) << c.name;
        EXPECT_EQ(pco->rclBounds.right, c.bounds.right) << c.name;
        EXPECT_EQ(pco->rclBounds.bottom, c.bounds.bottom) << c.name;
        EXPECT_EQ(pco->iMode, TC_RECTANGLES) << c.name;
    }
}

// A one-rectangle clip is checked against the drawing's bounds without
// intersecting regions; it publishes what the intersection gives: the same
// complexity, bounds, visible region and enumeration as the general rule
// (trivial when what is visible is the whole drawing, one rectangle or
// complex otherwise), for drawings inside, on every edge, one dot past
// each side, outside, empty and inverted, and the same iUniq behaviour.
TEST(ClipObj, OneRectangleClipGivesWhatTheIntersectionGives) {
    const Region page = Region::FromRect({0, 0, 100, 80});
    std::vector<RECTL> draws = {{0, 0, 100, 80}, {10, 10, 30, 30}, {0, 5, 10, 80}, {90, 0, 100, 10}};
    for (const RECTL base : {RECTL{0, 0, 100, 80}, RECTL{20, 20, 40, 40}})
        for (int side = 0; side < 4; ++side)
            for (const LONG by : {-1, 1}) {
                // The index runs through left, top, right and bottom in their order in RECTL. Side
                // 2 with +1 turns the page into 0,0,101,80, one dot too wide, while -1 gives
                // 0,0,99,80, which is still inside.
                RECTL r = base;
                (&r.left)[side] += by;
                draws.push_back(r);
            }
    draws.push_back({120, 10, 150, 20});  // outside
    draws.push_back({30, 30, 30, 40});    // empty
    draws.push_back({50, 50, 40, 40});    // inverted
    // Ordered, this is -5..30 by 10..20, five dots past the page's left edge.
    draws.push_back({30, 10, -5, 20});    // inverted, ordered it sticks out
    // One object takes every drawing in turn, so each iUniq can be compared with the one before
    // it.
    ClipObj kept;
    ULONG lastUniq = kept.get()->iUniq;
    ULONG lastComplexity = kept.get()->iDComplexity;
    Region lastVisible;
    for (const RECTL& draw : draws) {
        const Region drawn = Region::FromRect(draw);
        const Region visible = Region::Combine(page, drawn, RegionOp::And);
        // The test for an empty drawing has to come first. An empty drawing equals its empty
        // intersection and would otherwise count as trivial, while DC_RECT is expected for it.
        const BYTE complexity = !drawn.Empty() && visible == drawn ? DC_TRIVIAL
                                : visible.RectCount() <= 1          ? DC_RECT
                                                                    : DC_COMPLEX;
        kept.Set(page, draw);
        CLIPOBJ* pco = kept.get();
        const std::string name = std::to_string(draw.left) + "," + std::to_string(draw.top) + "," +
                                 std::to_string(draw.right) + "," + std::to_string(draw.bottom);
        EXPECT_EQ(pco->iDComplexity, complexity) << name;
        EXPECT_TRUE(kept.visible() == visible) << name;
        const RECTL bounds = visible.Bounds();
        EXPECT_EQ(pco->rclBounds.left, bounds.left) << name;
        EXPECT_EQ(pco->rclBounds.top, bounds.top) << name;
        EXPECT_EQ(pco->rclBounds.right, bounds.right) << name;
        EXPECT_EQ(pco->rclBounds.bottom, bounds.bottom) << name;
        EXPECT_EQ(pco->iFComplexity, ULONG(FC_RECT)) << name;
        Enumerated e = EnumerateAll(pco, CD_ANY, 255);
        ASSERT_EQ(e.rects.size(), visible.RectCount()) << name;
        // A new iUniq exactly when what is published changes.
        EXPECT_EQ(pco->iUniq != lastUniq, !(visible == lastVisible) || complexity != lastComplexity) << name;
        // Updated only after the comparison, so the order of the drawings matters. The outside
        // drawing and the empty one after it both show nothing as DC_RECT, so the second must keep
        // the stamp.
        lastUniq = pco->iUniq, lastVisible = visible, lastComplexity = complexity;
    }
}

// A clip given as its rectangle publishes what the clip given as a region
// does, call after call on one kept object: complexity, bounds, visible
// region, enumeration and iUniq, for drawings inside, on and past every
// edge, outside, empty and inverted, in rectangles ordered, inverted and
// empty, and after a complex clip.
TEST(ClipObj, RectangleClipGivesWhatItsRegionGives) {
    // The repeated 10,10,30,30 covers an unchanged call, and 40,40,20,20 followed by 20,20,40,40
    // puts an inverted rectangle next to its ordered twin.
    std::vector<RECTL> draws = {{0, 0, 100, 80}, {10, 10, 30, 30}, {10, 10, 30, 30}, {0, 5, 10, 80},
                                {90, 0, 100, 10}, {120, 10, 150, 20}, {30, 30, 30, 40}, {50, 50, 40, 40},
                                {30, 10, -5, 20}, {40, 40, 20, 20}, {20, 20, 40, 40}};
    for (const RECTL base : {RECTL{0, 0, 100, 80}, RECTL{20, 20, 40, 40}})
        for (int side = 0; side < 4; ++side)
            for (const LONG by : {-1, 0, 1}) {
                RECTL r = base;
                (&r.left)[side] += by;
                draws.push_back(r);
            }
    const RECTL clips[] = {{0, 0, 100, 80}, {20, 20, 40, 40}, {100, 80, 0, 0}, {5, 5, 5, 50}, {0, 0, 100, 80}};
    // Both objects get the same sequence of clips, one as regions and one as rectangles, so their
    // histories stay in step.
    ClipObj byRegion, byRect;
    std::mt19937 rng(3);
    for (int round = 0; round < 3; ++round)
        for (const RECTL& clip : clips) {
            for (const RECTL& draw : draws) {
                // Taken before either Set. The two objects need not share stamp values, so what is
                // compared is whether each one's own stamp changed.
                const ULONG uniqRegion = byRegion.get()->iUniq, uniqRect = byRect.get()->iUniq;
                byRegion.Set(Region::FromRect(clip), draw);
                byRect.SetInRect(clip, draw);
                const CLIPOBJ &a = *byRegion.get(), &b = *byRect.get();
                const std::string name = std::to_string(clip.left) + "," + std::to_string(clip.top) + " " +
                                         std::to_string(draw.left) + "," + std::to_string(draw.top) + "," +
                                         std::to_string(draw.right) + "," + std::to_string(draw.bottom);
                EXPECT_EQ(b.iDComplexity, a.iDComplexity) << name;
                EXPECT_EQ(b.iFComplexity, a.iFComplexity) << name;
                EXPECT_EQ(b.iMode, a.iMode) << name;
                EXPECT_EQ(b.fjOptions, a.fjOptions) << name;
                EXPECT_TRUE(b.rclBounds.left == a.rclBounds.left && b.rclBounds.top == a.rclBounds.top &&
                            b.rclBounds.right == a.rclBounds.right && b.rclBounds.bottom == a.rclBounds.bottom)
                    << name;
                EXPECT_TRUE(byRect.visible() == byRegion.visible()) << name;
                EXPECT_EQ(b.iUniq != uniqRect, a.iUniq != uniqRegion) << name;
                Enumerated ea = EnumerateAll(byRegion.get(), CD_ANY, 255), eb = EnumerateAll(byRect.get(), CD_ANY, 255);
                // This stops the test on a mismatch, because the loop below indexes both lists by
                // the length of the first.
                ASSERT_EQ(eb.rects.size(), ea.rects.size()) << name;
                for (size_t i = 0; i < ea.rects.size(); ++i)
                    EXPECT_TRUE(eb.rects[i].left == ea.rects[i].left && eb.rects[i].top == ea.rects[i].top &&
                                eb.rects[i].right == ea.rects[i].right && eb.rects[i].bottom == ea.rects[i].bottom)
                        << name;
            }
            // A complex clip between: what either publishes next starts anew.
            const Region complex = RandomRegion(rng);
            // The random region lies within 0 to 32, so this drawing cuts nothing off it. Both
            // objects must receive it, or their stamps would no longer change together.
            byRegion.Set(complex, {0, 0, kGrid, kGrid});
            byRect.Set(complex, {0, 0, kGrid, kGrid});
        }
}

// A region made a rectangle in its own room equals the rectangle's region,
// whatever it held.
TEST(Region, SetRectGivesWhatFromRectGives) {
    std::mt19937 rng(9);
    const RECTL rects[] = {{1, 2, 30, 40}, {30, 40, 1, 2}, {5, 5, 5, 9}, {0, 0, 1, 1}, {-7, 3, 9, 4}};
    // Kept outside the loops so that SetRect works over earlier contents: the previous rectangle
    // in even rounds, a random region in odd ones.
    Region r;
    for (int round = 0; round < 20; ++round)
        for (const RECTL& rect : rects) {
            if (round % 2) r = RandomRegion(rng);
            r.SetRect(rect);
            EXPECT_TRUE(r == Region::FromRect(rect)) << round;
        }
}

TEST(ClipObj, TrivialClipEnumeratesItsBounds) {
    ClipObj co;
    co.SetTrivial({5, 6, 50, 60});
    EXPECT_EQ(co.get()->iDComplexity, DC_TRIVIAL);
    // No limit is given here, and the count returned is the single rectangle that SetTrivial
    // published without any region being passed in.
    EXPECT_EQ(CLIPOBJ_cEnumStart(co.get(), TRUE, CT_RECTANGLES, CD_ANY, 0), 1u);
    Enumerated e = EnumerateAll(co.get(), CD_ANY, 255);
    ASSERT_EQ(e.rects.size(), 1u);
    EXPECT_EQ(e.rects[0].left, 5);
    EXPECT_EQ(e.rects[0].bottom, 60);
}

// The clip is two blocks, 0..10 and 20..30 across. Drawings ending at 40 and at 35 both show them
// whole, so the stamp stays. One ending at 25 cuts the second block, so the stamp must change.
TEST(ClipObj, UniqStableForUnchangedRegionOnly) {
    Region a = Region::Combine(Region::FromRect({0, 0, 10, 10}), Region::FromRect({20, 0, 30, 10}),
                               RegionOp::Or);
    ClipObj co;
    co.Set(a, {0, 0, 40, 40});
    ULONG first = co.get()->iUniq;
    EXPECT_NE(first, 0u);
    co.Set(a, {0, 0, 40, 40});
    EXPECT_EQ(co.get()->iUniq, first);
    // Another drawing that shows the same pixels keeps the stamp too.
    co.Set(a, {0, 0, 35, 35});
    EXPECT_EQ(co.get()->iUniq, first);
    co.Set(a, {0, 0, 25, 40});
    ULONG second = co.get()->iUniq;
    EXPECT_NE(second, first);
    ClipObj other;
    other.Set(Region::FromRect({1, 1, 2, 2}), {0, 0, 40, 40});
    // Stamps have to differ between objects too, or a driver that remembers a clip by iUniq would
    // take one for the other.
    EXPECT_NE(other.get()->iUniq, second);
}

TEST(ClipObj, LimitsAndBadArguments) {
    Region holed = Region::Combine(Region::FromRect({0, 0, 100, 100}),
                                   Region::FromRect({40, 40, 60, 60}), RegionOp::Diff);
    ClipObj co;
    co.Set(holed, {0, 0, 100, 100});
    // The square with a hole splits into four rectangles: the band above, the pieces left and
    // right of the hole, and the band below. A limit of 4 is therefore just enough, and 3 gives
    // the failure value.
    EXPECT_EQ(CLIPOBJ_cEnumStart(co.get(), FALSE, CT_RECTANGLES, CD_ANY, 0), 4u);
    EXPECT_EQ(CLIPOBJ_cEnumStart(co.get(), FALSE, CT_RECTANGLES, CD_ANY, 4), 4u);
    EXPECT_EQ(CLIPOBJ_cEnumStart(co.get(), FALSE, CT_RECTANGLES, CD_ANY, 3), 0xFFFFFFFFu);

    // A CLIPOBJ that no ClipObj stands behind must be turned down rather than enumerated.
    CLIPOBJ foreign{};
    EXPECT_EQ(CLIPOBJ_cEnumStart(&foreign, FALSE, CT_RECTANGLES, CD_ANY, 0), 0xFFFFFFFFu);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    // The count starts at 99, so the zero expected after the failed call shows that the callee
    // wrote it.
    ULONG buffer[8] = {99};
    EXPECT_FALSE(CLIPOBJ_bEnum(&foreign, sizeof(buffer), buffer));
    EXPECT_EQ(buffer[0], 0u);
    // A buffer without room for one rectangle gives nothing and says so.
    CLIPOBJ_cEnumStart(co.get(), FALSE, CT_RECTANGLES, CD_ANY, 0);
    // The enumeration was just restarted with four rectangles waiting, so the FALSE below comes
    // from the lack of room and not from having reached the end.
    buffer[0] = 99;
    // One rectangle needs 4 + 16 = 20 bytes, so 19 is the largest size that must fail.
    EXPECT_FALSE(CLIPOBJ_bEnum(co.get(), 19, buffer));
    EXPECT_EQ(buffer[0], 0u);
    EXPECT_FALSE(CLIPOBJ_bEnum(co.get(), 0, nullptr));
    EXPECT_EQ(CLIPOBJ_cEnumStart(co.get(), FALSE, CT_RECTANGLES, 9, 0), 0xFFFFFFFFu);
}

}  // namespace

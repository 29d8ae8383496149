// Application drawing in a printer DC against the recording test driver:
// which driver call each drawing becomes, with which path, clip, brush and
// mix, and the engine's fallbacks when the driver declines or does not hook.
#include <cstring>
#include <functional>

#include "printer_fixture.h"

namespace gdi_test {
namespace {

// Draws with ordinary GDI calls on a printer DC and compares the driver calls logged as text with
// the expected ones. OpenDc starts a document and a page and then empties the log, so a test sees
// only the lines of its own drawing. Most tests are tables whose rows go through Check, which
// wraps each drawing in SaveDC and RestoreDC so that a row may change pens, clip, mix or mapping
// without touching the next. The log and the settings in gdifake::Cfg() are shared by all DCs, so
// the log has to be taken before another DC's drawing is checked.
class DrawTest : public PrinterTest {
protected:
    void SetUp() override {
        PrinterTest::SetUp();
        Open();
    }
    // ASSERT_NE can only be used in a function returning void, so the handle goes into dc_ here
    // and OpenDc reports failure by returning null.
    void Open() {
        dc_ = OpenDc(u"Drawing");
        ASSERT_NE(dc_, nullptr);
    }
    // A DC with a document and a page started; null when any step fails.
    static HDC OpenDc(const char16_t* docName) {
        HDC dc = Create();
        DOCINFOW doc{sizeof(DOCINFOW), docName, nullptr, nullptr, 0};
        // StartPage is tried only if StartDocW succeeded. On failure the comma expression deletes
        // the DC and clears the handle together, so the caller gets either a DC ready to draw in
        // or null.
        if (dc && (StartDocW(dc, &doc) <= 0 || StartPage(dc) <= 0)) DeleteDC(dc), dc = nullptr;
        // Discards the lines of creation, document and page, and also those left by a DC deleted
        // just before, as in Reopen.
        Take();
        return dc;
    }
    void TearDown() override {
        // The handle is null when Open failed. Otherwise the document is still open, and deleting
        // the DC abandons it.
        if (dc_) DeleteDC(dc_);
        PrinterTest::TearDown();
    }
    // A fresh DC for drivers set up differently.
    void Reopen() {
        // The old DC goes first, so that the driver is enabled afresh with the settings now in
        // gdifake::Cfg(), its hooks among them.
        DeleteDC(dc_);
        Open();
    }
    HDC dc_ = nullptr;
};

struct Case {
    const char* what;
    // A std::function rather than a plain pointer, because some rows capture brushes and regions
    // local to their test.
    std::function<BOOL(HDC)> draw;
    // The exact lines in order. An empty list means that the drawing must succeed without any
    // driver call.
    Lines calls;
};

// Runs one row and leaves the DC as it was. The log is taken straight after the drawing, which
// also empties it for the next row. The pen and brush handles read at the start must be back after
// RestoreDC, even if the row selected others or deleted its own.
void Check(HDC dc, const Case& c) {
    HGDIOBJ pen = GetCurrentObject(dc, OBJ_PEN), brush = GetCurrentObject(dc, OBJ_BRUSH);
    int saved = SaveDC(dc);
    EXPECT_TRUE(c.draw(dc)) << c.what;
    EXPECT_EQ(gdifake::TakeLog(), c.calls) << c.what;
    RestoreDC(dc, saved);
    EXPECT_EQ(GetCurrentObject(dc, OBJ_PEN), pen);
    EXPECT_EQ(GetCurrentObject(dc, OBJ_BRUSH), brush);
}

// A line in a red pen drawn with the xor mix.
Case RedXorLine() {
    // In the expected line the colour is a COLORREF with red in the lowest byte, so RGB(255, 0, 0)
    // prints as 0000FF. R2_XORPEN is 7 and fills both the foreground and background bytes of the
    // mix, giving 0707; the default R2_COPYPEN, 13, gives 0D0D in the same way.
    return {"red pen, xor",
            [](HDC dc) {
                SetROP2(dc, R2_XORPEN);
                HPEN red = CreatePen(PS_SOLID, 1, RGB(255, 0, 0));
                SelectObject(dc, red);
                BOOL ok = MoveToEx(dc, 0, 0, nullptr) && LineTo(dc, 5, 0);
                // The red pen has to be out of the DC before it is deleted, and this row is run
                // many times over.
                SelectObject(dc, GetStockObject(BLACK_PEN));
                return ok && DeleteObject(red);
            },
            {"StrokePath figs=1 pts=2 [0,0 5,0] clip=trivial color=0000FF style=0 mix=0707"}};
}

TEST_F(DrawTest, ShapesBecomePathsForTheDriver) {
    // Static, so that the lambdas below can use the points without capturing them.
    static const POINT tri[] = {{0, 0}, {100, 0}, {50, 80}};
    static const POINT two[] = {{0, 0}, {10, 0}, {10, 10}, {20, 20}, {30, 20}, {30, 30}};
    // The six points above are two triangles of three points each, one after the other in the
    // array.
    static const INT twoCounts[] = {3, 3};
    // In the expected lines figs and pts count the whole path, but the brackets show the first
    // figure only. Right and bottom edges are exclusive in GDI, so a rectangle to 110,70 has its
    // outline through 109,69. Mode 1 is the alternate fill and mode 2 the winding fill.
    const Case cases[] = {
        {"line", [](HDC dc) { return MoveToEx(dc, 10, 10, nullptr) && LineTo(dc, 110, 10); },
         {"StrokePath figs=1 pts=2 [10,10 110,10] clip=trivial color=000000 style=0 mix=0D0D"}},
        {"polyline", [](HDC dc) { return Polyline(dc, tri, 3); },
         {"StrokePath figs=1 pts=3 [0,0 100,0 50,80] clip=trivial color=000000 style=0 mix=0D0D"}},
        {"rectangle: outline through the last pixel inside",
         [](HDC dc) { return Rectangle(dc, 10, 20, 110, 70); },
         {"StrokeAndFillPath figs=1 pts=4 [10,20 109,20 109,69 10,69 closed] clip=trivial pen=color=000000 "
          "fill=color=FFFFFF mode=1 mix=0D0D"}},
        {"rectangle without pen",
         [](HDC dc) { return SelectObject(dc, GetStockObject(NULL_PEN)) && Rectangle(dc, 10, 20, 110, 70); },
         {"FillPath figs=1 pts=4 [10,20 109,20 109,69 10,69 closed] clip=trivial color=FFFFFF mode=1 mix=0D0D"}},
        {"rectangle without brush",
         [](HDC dc) { return SelectObject(dc, GetStockObject(NULL_BRUSH)) && Rectangle(dc, 10, 20, 110, 70); },
         {"StrokePath figs=1 pts=4 [10,20 109,20 109,69 10,69 closed] clip=trivial color=000000 style=0 "
          "mix=0D0D"}},
        {"polygon, winding",
         [](HDC dc) {
             // Shows up as mode=2 in the driver's line, where the other polygons have mode=1.
             SetPolyFillMode(dc, WINDING);
             return SelectObject(dc, GetStockObject(GRAY_BRUSH)) && Polygon(dc, tri, 3);
         },
         {"StrokeAndFillPath figs=1 pts=3 [0,0 100,0 50,80 closed] clip=trivial pen=color=000000 "
          "fill=color=808080 mode=2 mix=0D0D"}},
        {"two polygons", [](HDC dc) { return PolyPolygon(dc, two, twoCounts, 2); },
         {"StrokeAndFillPath figs=2 pts=6 [0,0 10,0 10,10 closed] clip=trivial pen=color=000000 "
          "fill=color=FFFFFF mode=1 mix=0D0D"}},
        {"path bracket, filled",
         [](HDC dc) {
             // Until EndPath the lines are recorded in the DC and not drawn, so the FillPath line
             // is the only one the driver gets.
             BeginPath(dc);
             MoveToEx(dc, 5, 5, nullptr);
             LineTo(dc, 50, 5);
             LineTo(dc, 50, 40);
             CloseFigure(dc);
             EndPath(dc);
             return FillPath(dc) && !FillPath(dc);  // the path is used up
         },
         {"FillPath figs=1 pts=3 [5,5 50,5 50,40 closed] clip=trivial color=FFFFFF mode=1 mix=0D0D"}},
        {"path bracket, stroked open figure",
         [](HDC dc) {
             BeginPath(dc);
             MoveToEx(dc, 5, 5, nullptr);
             LineTo(dc, 50, 5);
             // The move begins a second figure. StrokePath closes neither, so the points are
             // listed without "closed".
             MoveToEx(dc, 60, 60, nullptr);
             LineTo(dc, 70, 70);
             EndPath(dc);
             return StrokePath(dc);
         },
         {"StrokePath figs=2 pts=4 [5,5 50,5] clip=trivial color=000000 style=0 mix=0D0D"}},
        RedXorLine(),
        {"dashed pen, transparent gaps",
         [](HDC dc) {
             // With a transparent background the gaps must leave the page alone: the background
             // byte of the mix becomes R2_NOP, 11 or 0B, while the dashes keep 0D. Together they
             // read 0B0D.
             SetBkMode(dc, TRANSPARENT);
             SelectObject(dc, CreatePen(PS_DASH, 1, 0));
             return MoveToEx(dc, 0, 0, nullptr) && LineTo(dc, 5, 0);
         },
         {"StrokePath figs=1 pts=2 [0,0 5,0] clip=trivial color=000000 style=2 styled mix=0B0D"}},
        {"user style",
         [](HDC dc) {
             LOGBRUSH lb{BS_SOLID, 0, 0};
             // Three lengths, so the line shows style=3; the dashed pen above has two, a dash and
             // a gap. The background mode is still opaque here, so the gaps keep the 0D mix.
             DWORD style[] = {4, 2, 1};
             SelectObject(dc, ExtCreatePen(PS_COSMETIC | PS_USERSTYLE, 1, &lb, 3, style));
             return MoveToEx(dc, 0, 0, nullptr) && LineTo(dc, 5, 0);
         },
         {"StrokePath figs=1 pts=2 [0,0 5,0] clip=trivial color=000000 style=3 styled mix=0D0D"}},
        {"wide pen widened into a winding fill",
         [](HDC dc) {
             // Ten wide around y=100 gives the band from 95 to 105. It takes 4 of the 60 points
             // and the two round ends take the rest. The ends overlap the band, and the winding
             // fill keeps the overlaps painted where an alternate fill would leave them empty.
             SelectObject(dc, CreatePen(PS_SOLID, 10, 0));
             // The widened line is filled in the pen's colour: with no brush selected it still
             // comes out in 000000.
             SelectObject(dc, GetStockObject(NULL_BRUSH));
             return MoveToEx(dc, 100, 100, nullptr) && LineTo(dc, 200, 100);
         },
         // The line's band, and a disc at each round end.
         {"FillPath figs=3 pts=60 [100,95 200,95 200,105 100,105 closed] clip=trivial color=000000 mode=2 "
          "mix=0D0D"}},
    };
    for (const Case& c : cases) Check(dc_, c);
}

// A DC keeps the path, brush and clip objects and the path stores its
// drawing calls use: each call still shows the driver its own path, brush
// and clip, whatever the DC or another DC drew before (more figures, a
// wide pen's outline, two brushes at once, another colour or mix).
TEST_F(DrawTest, KeptObjectsShowEachCallItsOwn) {
    static const POINT tri[] = {{0, 0}, {100, 0}, {50, 80}};
    // Neighbouring rows differ on purpose in number of figures, in using a pen, a brush or both,
    // and in colour and mix. Anything left over in a reused object from the row before would show
    // in the next line.
    const Case cases[] = {
        {"wide pen", [](HDC dc) {
             HPEN wide = CreatePen(PS_SOLID, 10, 0);
             SelectObject(dc, wide);
             SelectObject(dc, GetStockObject(NULL_BRUSH));
             BOOL ok = MoveToEx(dc, 100, 100, nullptr) && LineTo(dc, 200, 100);
             // Taken out of the DC and deleted at once, since this row is drawn several times on
             // each of the two DCs.
             SelectObject(dc, GetStockObject(BLACK_PEN));
             return ok && DeleteObject(wide);
         },
         {"FillPath figs=3 pts=60 [100,95 200,95 200,105 100,105 closed] clip=trivial color=000000 mode=2 "
          "mix=0D0D"}},
        {"line", [](HDC dc) { return MoveToEx(dc, 10, 10, nullptr) && LineTo(dc, 110, 10); },
         {"StrokePath figs=1 pts=2 [10,10 110,10] clip=trivial color=000000 style=0 mix=0D0D"}},
        {"rectangle, pen and brush", [](HDC dc) { return Rectangle(dc, 10, 20, 110, 70); },
         {"StrokeAndFillPath figs=1 pts=4 [10,20 109,20 109,69 10,69 closed] clip=trivial pen=color=000000 "
          "fill=color=FFFFFF mode=1 mix=0D0D"}},
        {"grey polygon", [](HDC dc) { return SelectObject(dc, GetStockObject(GRAY_BRUSH)) && Polygon(dc, tri, 3); },
         {"StrokeAndFillPath figs=1 pts=3 [0,0 100,0 50,80 closed] clip=trivial pen=color=000000 "
          "fill=color=808080 mode=1 mix=0D0D"}},
        RedXorLine(),
        {"rectangle without pen",
         [](HDC dc) { return SelectObject(dc, GetStockObject(NULL_PEN)) && Rectangle(dc, 10, 20, 110, 70); },
         {"FillPath figs=1 pts=4 [10,20 109,20 109,69 10,69 closed] clip=trivial color=FFFFFF mode=1 mix=0D0D"}},
    };
    // A second DC with its own document and page, drawn in by turns with dc_, so that objects
    // wrongly shared between DCs would show up.
    HDC other = OpenDc(u"Other");
    ASSERT_NE(other, nullptr);
    const size_t n = std::size(cases);
    // The second round starts with every kept object already used, so that even the first rows are
    // tested on reused ones.
    for (int round = 0; round < 2; ++round)
        for (size_t i = 0; i < n; ++i) {
            Check(dc_, cases[i]);
            // The other DC goes through the rows backwards, so the two DCs are mostly at different
            // drawings.
            Check(other, cases[n - 1 - i]);
            // A third order for the first DC. With n = 6 the index runs 3, 2, 1, 0, 5, 4, so each
            // row still comes once per round, but after different neighbours than in the plain
            // order.
            Check(dc_, cases[(i * 5 + 3) % n]);
        }
    EndPage(other);
    EndDoc(other);
    DeleteDC(other);
}

TEST_F(DrawTest, CurvesReachTheDriverFlattened) {
    POINT bezier[] = {{0, 0}, {0, 100}, {100, 100}, {100, 0}};
    EXPECT_TRUE(PolyBezier(dc_, bezier, 4));
    // A Bezier run needs one start point and three more for each curve: 4 points make one curve, 3
    // make none. The refused call leaves no line, which is why the log holds two and not three.
    EXPECT_FALSE(PolyBezier(dc_, bezier, 3));
    EXPECT_TRUE(Ellipse(dc_, 0, 0, 101, 51));
    Lines log = Take();
    ASSERT_EQ(log.size(), 2u);
    // Chords only, endpoints kept; the ellipse's bounds are its box.
    EXPECT_EQ(log[0].rfind("StrokePath figs=1 pts=", 0), 0u);
    // The prefix checked above is 22 characters long, so the point count starts there, and stoi
    // stops at the space after it. More than 8 points means that the curve was cut into chords,
    // not passed on as its 4 control points.
    EXPECT_GT(std::stoi(log[0].substr(22)), 8);
    EXPECT_EQ(log[1].rfind("StrokeAndFillPath figs=1 pts=", 0), 0u);
    // Starts collecting the bounds of what is drawn from an empty rectangle, so that the ellipse
    // drawn before this does not count.
    SetBoundsRect(dc_, nullptr, DCB_ENABLE | DCB_RESET);
    Ellipse(dc_, 0, 0, 101, 51);
    RECT bounds{};
    EXPECT_EQ(GetBoundsRect(dc_, &bounds, 0), UINT(DCB_SET));
    EXPECT_EQ(bounds.left, 0);
    EXPECT_EQ(bounds.top, 0);
    // Right and bottom are exclusive: the outline reaches pixel 100 across and 50 down, and the
    // bounds end one past them, just as the box given to Ellipse does.
    EXPECT_EQ(bounds.right, 101);
    EXPECT_EQ(bounds.bottom, 51);
    // Removes the ellipse drawn for the bounds, so that the next four shapes are the only lines in
    // the log.
    Take();

    // An arc is an open line; pies, chords and rounded rectangles are
    // closed shapes with pen and brush.
    EXPECT_TRUE(Arc(dc_, 0, 0, 101, 101, 100, 50, 0, 50));
    // These shapes run from the ray through 100,50 to the ray through 0,50. In the initial
    // counterclockwise direction that is the upper half of the circle.
    EXPECT_TRUE(Pie(dc_, 0, 0, 101, 101, 100, 50, 0, 50));
    EXPECT_TRUE(Chord(dc_, 0, 0, 101, 101, 100, 50, 0, 50));
    EXPECT_TRUE(RoundRect(dc_, 0, 0, 101, 51, 20, 20));
    log = Take();
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[0].rfind("StrokePath figs=1 pts=", 0), 0u) << log[0];
    for (size_t i = 1; i < 4; ++i) EXPECT_EQ(log[i].rfind("StrokeAndFillPath figs=1 pts=", 0), 0u) << log[i];
}

TEST_F(DrawTest, ClipRegionReachesTheDriver) {
    const Case cases[] = {
        {"rectangle clip",
         [](HDC dc) {
             // The driver is given the clip cut down to the drawing. The line covers x 10 to 110
             // in the single row y=10, and with the clip ending at 50 that leaves 10,10,50,11.
             return IntersectClipRect(dc, 0, 0, 50, 50) == SIMPLEREGION && MoveToEx(dc, 10, 10, nullptr) &&
                    LineTo(dc, 110, 10);
         },
         {"StrokePath figs=1 pts=2 [10,10 110,10] clip=rect 10,10,50,11 color=000000 style=0 mix=0D0D"}},
        {"hole in the clip",
         [](HDC dc) {
             // The blit covers x 10 to 110 and the hole takes out 20 to 30. What remains is two
             // rectangles, 10 to 20 and 30 to 110, hence n=2.
             return ExcludeClipRect(dc, 20, 0, 30, 100) == COMPLEXREGION && PatBlt(dc, 10, 10, 100, 10, PATCOPY);
         },
         {"BitBlt 10,10,110,20 src=none clip=complex 10,10,110,20 n=2 color=FFFFFF rop=F0F0"}},
        {"region selected, then nothing visible",
         [](HDC dc) {
             HRGN r = CreateRectRgn(500, 500, 600, 600);
             // SelectClipRgn takes a copy of the region, so the handle can be deleted right away
             // and the clip stays in force.
             BOOL ok = SelectClipRgn(dc, r) == SIMPLEREGION && DeleteObject(r);
             return ok && Rectangle(dc, 0, 0, 100, 100);  // wholly clipped: no call
         },
         {}},
        {"clip removed", [](HDC dc) { return SelectClipRgn(dc, nullptr) && Rectangle(dc, 0, 0, 3, 3); },
         {"StrokeAndFillPath figs=1 pts=4 [0,0 2,0 2,2 0,2 closed] clip=trivial pen=color=000000 "
          "fill=color=FFFFFF mode=1 mix=0D0D"}},
    };
    for (const Case& c : cases) Check(dc_, c);
    // The saved state brought the unclipped DC back.
    RECT box{};
    // Back to the whole printable area, the same 4800 by 6600 that HORZRES and VERTRES report.
    EXPECT_EQ(GetClipBox(dc_, &box), SIMPLEREGION);
    EXPECT_EQ(box.right, 4800);
    EXPECT_EQ(box.bottom, 6600);
}

TEST_F(DrawTest, DeclinedCallsFallBackToSimplerOnes) {
    static const POINT tri[] = {{0, 0}, {100, 0}, {50, 80}};
    struct Fallback {
        const char* what;
        // Driver functions that log their call and then decline it, so the refused attempt is
        // still the first line of the expected list.
        std::set<ULONG> decline;
        // Hook flags taken away from the driver. A function that is not hooked is not tried at all
        // and leaves no line.
        FLONG unhook;
        std::function<BOOL(HDC)> draw;
        Lines calls;
    };
    // The usual chain is path call, then Paint with the shape as its clip, then a pattern BitBlt.
    // A mix turns into the matching raster operation on the way, 0D0D into F0F0, and back again in
    // the last row, where DSTINVERT's 5555 becomes R2_NOT, 0606. A shape that is one rectangle
    // gives a trivial clip. The outline of a 3 by 3 square is four rectangles: the top row, the
    // bottom row, and one pixel at each side between them.
    const Fallback cases[] = {
        {"fill declined: its area painted",
         {INDEX_DrvFillPath},
         0,
         [](HDC dc) { return SelectObject(dc, GetStockObject(NULL_PEN)) && Rectangle(dc, 10, 20, 110, 70); },
         {"FillPath figs=1 pts=4 [10,20 109,20 109,69 10,69 closed] clip=trivial color=FFFFFF mode=1 mix=0D0D",
          "Paint clip=trivial color=FFFFFF mix=0D0D"}},
        {"fill and paint declined: a pattern blit",
         {INDEX_DrvFillPath, INDEX_DrvPaint},
         0,
         [](HDC dc) { return SelectObject(dc, GetStockObject(NULL_PEN)) && Rectangle(dc, 10, 20, 110, 70); },
         {"FillPath figs=1 pts=4 [10,20 109,20 109,69 10,69 closed] clip=trivial color=FFFFFF mode=1 mix=0D0D",
          "Paint clip=trivial color=FFFFFF mix=0D0D", "BitBlt 10,20,109,69 src=none clip=trivial color=FFFFFF rop=F0F0"}},
        {"triangle fill declined: the clip is its shape",
         {INDEX_DrvFillPath},
         0,
         [](HDC dc) { return SelectObject(dc, GetStockObject(NULL_PEN)) && Polygon(dc, tri, 3); },
         {"FillPath figs=1 pts=3 [0,0 100,0 50,80 closed] clip=trivial color=FFFFFF mode=1 mix=0D0D",
          "Paint clip=complex 0,0,100,79 n=50 color=FFFFFF mix=0D0D"}},
        {"stroke declined: the line's pixels painted",
         {INDEX_DrvStrokePath},
         0,
         [](HDC dc) { return MoveToEx(dc, 10, 10, nullptr) && LineTo(dc, 110, 10); },
         {"StrokePath figs=1 pts=2 [10,10 110,10] clip=trivial color=000000 style=0 mix=0D0D",
          "Paint clip=trivial color=000000 mix=0D0D"}},
        {"styled stroke declined: the dashes' pixels painted (dash 72, gap 24 at 24 a unit)",
         {INDEX_DrvStrokePath},
         0,
         [](HDC dc) {
             // The dash covers x 0 to 72 and the gap 72 to 96. The next dash starts at 96 and is
             // cut short at the line's end, 100, so the clip consists of two rectangles.
             SelectObject(dc, CreatePen(PS_DASH, 1, 0));
             return MoveToEx(dc, 0, 5, nullptr) && LineTo(dc, 100, 5);
         },
         {"StrokePath figs=1 pts=2 [0,5 100,5] clip=trivial color=000000 style=2 styled mix=0D0D",
          "Paint clip=complex 0,5,100,6 n=2 color=000000 mix=0D0D"}},
        {"stroke and fill declined: fill, then outline",
         {INDEX_DrvStrokeAndFillPath},
         0,
         [](HDC dc) { return Rectangle(dc, 0, 0, 3, 3); },
         {"StrokeAndFillPath figs=1 pts=4 [0,0 2,0 2,2 0,2 closed] clip=trivial pen=color=000000 fill=color=FFFFFF "
          "mode=1 mix=0D0D",
          "FillPath figs=1 pts=4 [0,0 2,0 2,2 0,2 closed] clip=trivial color=FFFFFF mode=1 mix=0D0D",
          "StrokePath figs=1 pts=4 [0,0 2,0 2,2 0,2 closed] clip=trivial color=000000 style=0 mix=0D0D"}},
        {"not hooked: straight to paint",
         {},
         HOOK_STROKEPATH | HOOK_FILLPATH | HOOK_STROKEANDFILLPATH,
         [](HDC dc) { return SelectObject(dc, GetStockObject(NULL_BRUSH)) && Rectangle(dc, 0, 0, 3, 3); },
         {"Paint clip=complex 0,0,3,3 n=4 color=000000 mix=0D0D"}},
        {"pattern blit declined: painted with the same mix",
         {INDEX_DrvBitBlt},
         0,
         [](HDC dc) { return PatBlt(dc, 0, 0, 10, 10, DSTINVERT); },
         {"BitBlt 0,0,10,10 src=none clip=trivial color=FFFFFF rop=5555", "Paint clip=trivial color=FFFFFF mix=0606"}},
    };
    for (const Fallback& c : cases) {
        gdifake::Cfg().decline = c.decline;
        // Hooks are removed before Reopen so that the new DC's driver is enabled without them.
        gdifake::Cfg().hooks &= ~c.unhook;
        Reopen();
        // Packs the row's name, drawing and calls as a Case, so that fallbacks are checked by the
        // same rules as direct calls.
        Check(dc_, {c.what, c.draw, c.calls});
        // Brings back the default hooks and an empty decline set. Without it the flags cleared for
        // one row would stay cleared for the rows after it.
        gdifake::Cfg() = {};
    }
}

TEST_F(DrawTest, PatternBlitsFillsAndPixels) {
    // The hatch, the region and the rectangle are shared by several rows, whose lambdas capture
    // them by reference. They must therefore live until the loop below is done.
    HBRUSH hatch = CreateHatchBrush(HS_CROSS, RGB(0, 0, 255));
    HRGN rgn = CreateRectRgn(0, 0, 8, 8);
    RECT rc{5, 5, 15, 25};
    // A solid brush is logged by its colour, while a hatch is logged as "pattern". SetPixel
    // arrives as a blit of one pixel, 7,9 to 8,10, and RGB(1, 2, 3) prints as 030201. With a
    // hollow brush PATCOPY succeeds but draws nothing, whereas BLACKNESS uses no brush and is
    // still sent.
    const Case cases[] = {
        {"pattern copy", [](HDC dc) { return PatBlt(dc, 10, 10, 100, 50, PATCOPY); },
         {"BitBlt 10,10,110,60 src=none clip=trivial color=FFFFFF rop=F0F0"}},
        {"blackness needs no brush",
         [](HDC dc) { return SelectObject(dc, GetStockObject(NULL_BRUSH)) && PatBlt(dc, 0, 0, 5, 5, BLACKNESS); },
         {"BitBlt 0,0,5,5 src=none clip=trivial color=000000 rop=0000"}},
        {"hollow brush, pattern copy: nothing",
         [](HDC dc) { return SelectObject(dc, GetStockObject(NULL_BRUSH)) && PatBlt(dc, 0, 0, 5, 5, PATCOPY); }, {}},
        {"fill rect with a hatch", [&](HDC dc) { return FillRect(dc, &rc, hatch) == 1; },
         {"BitBlt 5,5,15,25 src=none clip=trivial pattern rop=F0F0"}},
        {"fill region", [&](HDC dc) { return FillRgn(dc, rgn, hatch); },
         {"Paint clip=trivial pattern mix=0D0D"}},
        {"paint region with the DC's brush",
         [&](HDC dc) { return SelectObject(dc, GetStockObject(BLACK_BRUSH)) && PaintRgn(dc, rgn); },
         {"Paint clip=trivial color=000000 mix=0D0D"}},
        {"pixel", [](HDC dc) { return SetPixel(dc, 7, 9, RGB(1, 2, 3)) == RGB(1, 2, 3); },
         {"BitBlt 7,9,8,10 src=none clip=trivial color=030201 rop=F0F0"}},
    };
    for (const Case& c : cases) Check(dc_, c);
    // PatBlt has no source to give, so a raster operation that needs one is refused before the
    // driver is called.
    EXPECT_FALSE(PatBlt(dc_, 0, 0, 5, 5, SRCCOPY));  // reads a source
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    DeleteObject(hatch);
    DeleteObject(rgn);
}

TEST_F(DrawTest, BrushRealisationsAreKeptPerColoursAndMix) {
    // Makes the driver ask for the brush's realisation while it fills, so that each new
    // realisation leaves a RealizeBrush line.
    gdifake::Cfg().realizeInFill = true;
    HBRUSH hatch = CreateHatchBrush(HS_HORIZONTAL, RGB(0, 0, 255));
    HRGN rgn = CreateRectRgn(0, 0, 8, 8);
    SetBkColor(dc_, RGB(255, 255, 255));
    FillRgn(dc_, rgn, hatch);
    // Same brush, colours and mix as the fill before, so the kept realisation serves again and no
    // second RealizeBrush line appears.
    FillRgn(dc_, rgn, hatch);
    // The background colour is part of a hatch's realisation, so the brush must be realised again
    // with 00FF00 as its first entry.
    SetBkColor(dc_, RGB(0, 255, 0));
    FillRgn(dc_, rgn, hatch);
    // Transparent gaps need another realisation. The first entry is then FFFFFF although the
    // background colour is still green, and the mix becomes 0B0D.
    SetBkMode(dc_, TRANSPARENT);
    FillRgn(dc_, rgn, hatch);
    // The entries are the background and then the hatch colour, in COLORREF order: RGB(0, 0, 255)
    // prints as FF0000.
    EXPECT_EQ(Take(), (Lines{"RealizeBrush hatch=0 entries=FFFFFF,FF0000", "Paint clip=trivial pattern realized mix=0D0D",
                             "Paint clip=trivial pattern realized mix=0D0D",
                             "RealizeBrush hatch=0 entries=00FF00,FF0000", "Paint clip=trivial pattern realized mix=0D0D",
                             "RealizeBrush hatch=0 entries=FFFFFF,FF0000",
                             "Paint clip=trivial pattern realized mix=0B0D"}));
    DeleteObject(hatch);
    DeleteObject(rgn);
}

// A 16 x 8 black-and-white DIB, bottom-up.
struct MonoDib {
    // The positive height of 8 makes the image bottom-up, and the 2 near the end counts the
    // colours that follow the header.
    BITMAPINFOHEADER header{sizeof(BITMAPINFOHEADER), 16, 8, 1, 1, BI_RGB, 0, 0, 0, 2, 0};
    // Must come straight after the header, where a BITMAPINFO has its colour table. Pixel value 0
    // is black and 1 is white.
    RGBQUAD colors[2] = {{0, 0, 0, 0}, {255, 255, 255, 0}};
    // Sixteen pixels of one bit need 2 bytes, but each row of a DIB is padded to a multiple of 4.
    BYTE bits[8][4] = {};
    // Works because the header is the first member with the colours right behind it, the same
    // layout as a BITMAPINFO. The pointer is good only as long as this object exists.
    const BITMAPINFO* info() const { return reinterpret_cast<const BITMAPINFO*>(this); }
};

// Blits from a memory DC reach the driver's blit calls by scale and ROP;
// a mask splits the ROP4 into its foreground (low) and background bytes.
TEST_F(DrawTest, BlitsFromMemoryDcsReachTheDriver) {
    // Static, so that the rows can name the DC and the mask without capturing them.
    static HDC mem = CreateCompatibleDC(nullptr);
    static HBITMAP bits = CreateBitmap(8, 4, 1, 1, nullptr);
    static HBITMAP mask = CreateBitmap(8, 4, 1, 1, nullptr);
    // The memory DC reads from the bitmap selected in it; this one is the 8x4 source in the
    // expected lines.
    SelectObject(mem, bits);
    // A plain SRCCOPY goes to CopyBits or StretchBlt, while other operations go to BitBlt or
    // StretchBltROP. The mirrored row starts at x=7 with width -8, which covers pixels 7 down to
    // 0; the target is passed on as 8 to 0, and its reversed edges tell the driver to mirror. In
    // the masked row SRCCOPY gives the low byte CC and the background operation the high byte AA,
    // which leaves the page as it is.
    const Case cases[] = {
        {"unscaled copy", [](HDC dc) { return BitBlt(dc, 10, 20, 8, 4, mem, 0, 0, SRCCOPY); },
         {"CopyBits 10,20,18,24 src=8x4@0,0 fmt=1 clip=trivial xlate=000000,FFFFFF"}},
        {"unscaled, other raster operation", [](HDC dc) { return BitBlt(dc, 10, 20, 8, 4, mem, 2, 1, SRCAND); },
         {"BitBlt 10,20,18,24 src=8x4@2,1 clip=trivial color=FFFFFF rop=8888"}},
        {"scaled copy", [](HDC dc) { return StretchBlt(dc, 0, 0, 16, 8, mem, 0, 0, 8, 4, SRCCOPY); },
         {"StretchBlt 0,0,16,8 from 0,0,8,4 fmt=1 clip=trivial mode=1"}},
        {"scaled, other raster operation", [](HDC dc) { return StretchBlt(dc, 0, 0, 16, 8, mem, 0, 0, 8, 4, SRCPAINT); },
         {"StretchBltROP 0,0,16,8 from 0,0,8,4 clip=trivial rop=EEEE"}},
        {"mirrored", [](HDC dc) { return StretchBlt(dc, 7, 0, -8, 4, mem, 0, 0, 8, 4, SRCCOPY); },
         {"StretchBlt 8,0,0,4 from 0,0,8,4 fmt=1 clip=trivial mode=1"}},
        {"masked", [](HDC dc) { return MaskBlt(dc, 0, 0, 8, 4, mem, 0, 0, mask, 1, 2, MAKEROP4(SRCCOPY, 0x00AA0029)); },
         {"BitBlt 0,0,8,4 src=8x4@0,0 clip=trivial color=FFFFFF rop=AACC mask=8x4@1,2"}},
        {"pattern only", [](HDC dc) { return BitBlt(dc, 0, 0, 8, 4, nullptr, 0, 0, PATINVERT); },
         {"BitBlt 0,0,8,4 src=none clip=trivial color=FFFFFF rop=5A5A"}},
    };
    for (const Case& c : cases) Check(dc_, c);
    // A printer DC is no source.
    EXPECT_FALSE(BitBlt(mem, 0, 0, 8, 4, dc_, 0, 0, SRCCOPY));
    // The refused blit did not reach the driver either.
    EXPECT_TRUE(Take().empty());
}

TEST_F(DrawTest, DibsReachTheDriversBlits) {
    // Static for the captureless lambdas; its bits stay all zero, as only the calls are compared
    // and not the pixels.
    static MonoDib dib;
    // The result is 8 in each row, the scan lines of the DIB, whether 4 lines are printed or the
    // image is stretched to 16. The second row's source starts 2 lines above the bottom and is 4
    // high, so from the top it starts at 8 - 2 - 4 = 2.
    const Case cases[] = {
        {"unscaled copy",
         [](HDC dc) { return StretchDIBits(dc, 100, 100, 16, 8, 0, 0, 16, 8, dib.bits, dib.info(), DIB_RGB_COLORS, SRCCOPY) == 8; },
         {"CopyBits 100,100,116,108 src=16x8@0,0 fmt=1 clip=trivial xlate=000000,FFFFFF"}},
        {"part of the source, counted from the bottom",
         [](HDC dc) { return StretchDIBits(dc, 0, 0, 4, 4, 2, 2, 4, 4, dib.bits, dib.info(), DIB_RGB_COLORS, SRCCOPY) == 8; },
         {"CopyBits 0,0,4,4 src=16x8@2,2 fmt=1 clip=trivial xlate=000000,FFFFFF"}},
        {"scaled",
         [](HDC dc) { return StretchDIBits(dc, 100, 100, 32, 16, 0, 0, 16, 8, dib.bits, dib.info(), DIB_RGB_COLORS, SRCCOPY) == 8; },
         {"StretchBlt 100,100,132,116 from 0,0,16,8 fmt=1 clip=trivial mode=1"}},
        {"other raster operation",
         [](HDC dc) { return StretchDIBits(dc, 0, 0, 16, 8, 0, 0, 16, 8, dib.bits, dib.info(), DIB_RGB_COLORS, SRCAND) == 8; },
         {"BitBlt 0,0,16,8 src=16x8@0,0 clip=trivial color=FFFFFF rop=8888"}},
        {"scaled, other raster operation",
         [](HDC dc) { return StretchDIBits(dc, 0, 0, 8, 4, 0, 0, 16, 8, dib.bits, dib.info(), DIB_RGB_COLORS, SRCAND) == 8; },
         {"StretchBltROP 0,0,8,4 from 0,0,16,8 clip=trivial rop=8888"}},
    };
    for (const Case& c : cases) Check(dc_, c);

    // When CopyBits is declined the same copy goes out as a BitBlt with SRCCOPY's CCCC.
    gdifake::Cfg().decline = {INDEX_DrvCopyBits};
    EXPECT_EQ(StretchDIBits(dc_, 0, 0, 16, 8, 0, 0, 16, 8, dib.bits, dib.info(), DIB_RGB_COLORS, SRCCOPY), 8);
    EXPECT_EQ(Take(), (Lines{"CopyBits 0,0,16,8 src=16x8@0,0 fmt=1 clip=trivial xlate=000000,FFFFFF",
                             "BitBlt 0,0,16,8 src=16x8@0,0 clip=trivial color=FFFFFF rop=CCCC"}));
    gdifake::Cfg().decline = {INDEX_DrvCopyBits, INDEX_DrvBitBlt, INDEX_DrvStretchBlt, INDEX_DrvStretchBltROP};
    // With each of these blits declined nothing can be printed, and the result is 0 lines instead
    // of 8.
    EXPECT_EQ(StretchDIBits(dc_, 0, 0, 16, 8, 0, 0, 16, 8, dib.bits, dib.info(), DIB_RGB_COLORS, SRCCOPY), 0);
    Take();

    // Headers that describe no bitmap are refused before anything is read.
    const struct {
        const char* what;
        // Spoils one field of a good header. The width is zero, the height would overflow the
        // image size, three colours are more than one bit can index, and 12 is the size of the
        // older core header.
        void (*spoil)(BITMAPINFOHEADER&);
    } bad[] = {
        {"bit count", [](BITMAPINFOHEADER& h) { h.biBitCount = 3; }},
        {"planes", [](BITMAPINFOHEADER& h) { h.biPlanes = 2; }},
        {"width", [](BITMAPINFOHEADER& h) { h.biWidth = 0; }},
        {"height", [](BITMAPINFOHEADER& h) { h.biHeight = 0x7FFFFFFF; }},
        {"colours", [](BITMAPINFOHEADER& h) { h.biClrUsed = 3; }},
        {"compression", [](BITMAPINFOHEADER& h) { h.biCompression = BI_RLE8; }},
        {"header size", [](BITMAPINFOHEADER& h) { h.biSize = 12; }},
    };
    for (const auto& b : bad) {
        // A fresh copy for each row, so that the header has one bad field at a time.
        MonoDib spoilt = dib;
        b.spoil(spoilt.header);
        EXPECT_EQ(StretchDIBits(dc_, 0, 0, 16, 8, 0, 0, 16, 8, spoilt.bits, spoilt.info(), DIB_RGB_COLORS, SRCCOPY), 0)
            << b.what;
    }
    // The driver is still set to decline blits, but declined calls are logged too, so an empty log
    // proves that none was attempted.
    EXPECT_TRUE(Take().empty());
}

TEST_F(DrawTest, MappingModesScaleToDevicePixels) {
    const Case cases[] = {
        {"hundredths of an inch, y up",
         [](HDC dc) {
             // A unit is a hundredth of an inch, so 100 units are one inch or 600 pixels. The y
             // axis points up in this mode, which turns -100 into +600.
             SetMapMode(dc, MM_LOENGLISH);
             return MoveToEx(dc, 0, 0, nullptr) && LineTo(dc, 100, -100);
         },
         {"StrokePath figs=1 pts=2 [0,0 600,600] clip=trivial color=000000 style=0 mix=0D0D"}},
        {"anisotropic, half size, moved",
         [](HDC dc) {
             // The mode has to be set first, because the extents can be changed only in the
             // anisotropic and isotropic modes.
             SetMapMode(dc, MM_ANISOTROPIC);
             SetWindowExtEx(dc, 1000, 1000, nullptr);
             SetViewportExtEx(dc, 500, 500, nullptr);
             SetViewportOrgEx(dc, 50, 60, nullptr);
             // The scale is 500/1000 plus the origin: x is 100 / 2 + 50 = 100 and y is 300 / 2 +
             // 60 = 210.
             return MoveToEx(dc, 0, 0, nullptr) && LineTo(dc, 100, 300);
         },
         {"StrokePath figs=1 pts=2 [50,60 100,210] clip=trivial color=000000 style=0 mix=0D0D"}},
        {"isotropic keeps units square",
         [](HDC dc) {
             SetMapMode(dc, MM_ISOTROPIC);
             // The window extent comes before the viewport extent, since the viewport is fitted to
             // it when it is set.
             SetWindowExtEx(dc, 100, 100, nullptr);
             SetViewportExtEx(dc, 400, 200, nullptr);
             SIZE ext{};
             GetViewportExtEx(dc, &ext);
             // The 400 by 200 viewport is cut to 200 by 200 so that a unit is equally long both
             // ways. That is 2 pixels a unit, and 10,10 lands on 20,20.
             return ext.cx == 200 && ext.cy == 200 && MoveToEx(dc, 0, 0, nullptr) && LineTo(dc, 10, 10);
         },
         {"StrokePath figs=1 pts=2 [0,0 20,20] clip=trivial color=000000 style=0 mix=0D0D"}},
    };
    for (const Case& c : cases) Check(dc_, c);
    // The same inch as in the first row, converted there and back without drawing; the round trip
    // must end on the starting point.
    POINT p{100, -100};
    SetMapMode(dc_, MM_LOENGLISH);
    EXPECT_TRUE(LPtoDP(dc_, &p, 1));
    EXPECT_EQ(p.x, 600);
    EXPECT_EQ(p.y, 600);
    EXPECT_TRUE(DPtoLP(dc_, &p, 1));
    EXPECT_EQ(p.x, 100);
    EXPECT_EQ(p.y, -100);
}

TEST_F(DrawTest, AttributesSaveAndRestore) {
    const struct {
        const char* what;
        int (*set)(HDC, int);
        int (*get)(HDC);
        // The three values are the one a fresh DC has, another valid one, and one that the setter
        // must refuse.
        int initial, value, invalid;
    } attributes[] = {
        {"rop2", SetROP2, GetROP2, R2_COPYPEN, R2_XORPEN, 17},
        {"background mode", SetBkMode, GetBkMode, OPAQUE, TRANSPARENT, 3},
        {"fill mode", SetPolyFillMode, GetPolyFillMode, ALTERNATE, WINDING, 0},
        {"stretch mode", SetStretchBltMode, GetStretchBltMode, BLACKONWHITE, HALFTONE, 5},
        {"arc direction", SetArcDirection, GetArcDirection, AD_COUNTERCLOCKWISE, AD_CLOCKWISE, 3},
        {"map mode", SetMapMode, GetMapMode, MM_TEXT, MM_TWIPS, 9},
    };
    // The first save on a fresh DC is level 1. It is kept so that everything changed below can be
    // undone in one step.
    int level = SaveDC(dc_);
    EXPECT_EQ(level, 1);
    for (const auto& a : attributes) {
        EXPECT_EQ(a.get(dc_), a.initial) << a.what;
        // A setter returns the value it replaces, and 0 when it refuses. The refused value must
        // leave the one just set in place, which the last line of the loop checks.
        EXPECT_EQ(a.set(dc_, a.value), a.initial) << a.what;
        EXPECT_EQ(a.set(dc_, a.invalid), 0) << a.what;
        EXPECT_EQ(a.get(dc_), a.value) << a.what;
    }
    EXPECT_EQ(SetTextColor(dc_, RGB(1, 2, 3)), 0u);
    EXPECT_EQ(SetBkColor(dc_, RGB(4, 5, 6)), 0xFFFFFFu);
    FLOAT old = 0;
    EXPECT_TRUE(SetMiterLimit(dc_, 4.0f, &old));
    EXPECT_EQ(old, 10.0f);
    // A miter limit below 1 is refused; the 4.0 set before stays.
    EXPECT_FALSE(SetMiterLimit(dc_, 0.5f, nullptr));
    SetTextAlign(dc_, TA_BASELINE | TA_CENTER);
    SetTextCharacterExtra(dc_, 3);
    SetBrushOrgEx(dc_, 4, 4, nullptr);
    MoveToEx(dc_, 7, 8, nullptr);
    // A second, nested save, taken after all the changes above.
    EXPECT_EQ(SaveDC(dc_), 2);
    SetROP2(dc_, R2_BLACK);
    // A negative level counts back from the latest save, so -1 undoes only R2_BLACK and the xor
    // mix is current again.
    EXPECT_TRUE(RestoreDC(dc_, -1));
    EXPECT_EQ(GetROP2(dc_), R2_XORPEN);
    // A positive level names the save itself, so this goes back to the state before the loop.
    EXPECT_TRUE(RestoreDC(dc_, level));
    for (const auto& a : attributes) EXPECT_EQ(a.get(dc_), a.initial) << a.what;
    EXPECT_EQ(GetTextColor(dc_), 0u);
    EXPECT_EQ(GetTextAlign(dc_), 0u);
    EXPECT_EQ(GetTextCharacterExtra(dc_), 0);
    POINT p{};
    GetCurrentPositionEx(dc_, &p);
    // The position was moved to 7,8 and the brush origin to 4,4, so a 0 here shows that each of
    // them was restored.
    EXPECT_EQ(p.x, 0);
    GetBrushOrgEx(dc_, &p);
    EXPECT_EQ(p.x, 0);
    // Restoring a level also removes it and the levels above it, so level 1 cannot be used twice.
    // Level 0 does not exist at any time.
    EXPECT_FALSE(RestoreDC(dc_, 1));  // nothing saved any more
    EXPECT_FALSE(RestoreDC(dc_, 0));
}

TEST_F(DrawTest, ObjectsAndTheirHandles) {
    EXPECT_EQ(GetStockObject(BLACK_PEN), GetStockObject(BLACK_PEN));
    EXPECT_EQ(GetObjectType(GetStockObject(WHITE_BRUSH)), DWORD(OBJ_BRUSH));
    EXPECT_EQ(GetObjectType(GetStockObject(SYSTEM_FONT)), DWORD(OBJ_FONT));
    EXPECT_EQ(GetObjectType(dc_), DWORD(OBJ_DC));
    // The call reports success but does nothing, as the next line shows by asking for the pen's
    // type again.
    EXPECT_TRUE(DeleteObject(GetStockObject(BLACK_PEN)));  // stock objects stay
    EXPECT_EQ(GetObjectType(GetStockObject(BLACK_PEN)), DWORD(OBJ_PEN));
    // A DC is released by DeleteDC; DeleteObject refuses its handle.
    EXPECT_FALSE(DeleteObject(dc_));

    // A pen deleted while selected draws on until it is replaced.
    HPEN red = CreatePen(PS_SOLID, 0, RGB(255, 0, 0));
    EXPECT_EQ(SelectObject(dc_, red), GetStockObject(BLACK_PEN));
    EXPECT_TRUE(DeleteObject(red));
    // The handle stops being valid at once, although the DC goes on drawing with the pen below.
    EXPECT_EQ(GetObjectType(red), 0u);
    EXPECT_TRUE(MoveToEx(dc_, 0, 0, nullptr) && LineTo(dc_, 3, 0));
    EXPECT_EQ(Take(), (Lines{"StrokePath figs=1 pts=2 [0,0 3,0] clip=trivial color=0000FF style=0 mix=0D0D"}));
    // The old handle value is still returned as the replaced object, but by then it names nothing,
    // so selecting it again fails.
    EXPECT_EQ(SelectObject(dc_, GetStockObject(BLACK_PEN)), red);
    EXPECT_EQ(SelectObject(dc_, red), nullptr);

    // Bad shapes and objects are refused.
    EXPECT_EQ(CreatePen(PS_ALTERNATE, 1, 0), nullptr);
    LOGBRUSH lb{BS_SOLID, 0, 0};
    EXPECT_EQ(ExtCreatePen(PS_GEOMETRIC | PS_ALTERNATE, 3, &lb, 0, nullptr), nullptr);
    // A user style needs at least one length, and none is given.
    EXPECT_EQ(ExtCreatePen(PS_COSMETIC | PS_USERSTYLE, 1, &lb, 0, nullptr), nullptr);
    // HS_DIAGCROSS is the last hatch style, so one more is out of range.
    EXPECT_EQ(CreateHatchBrush(HS_DIAGCROSS + 1, 0), nullptr);
    EXPECT_FALSE(Polyline(dc_, nullptr, 2));
    POINT one{0, 0};
    EXPECT_FALSE(Polygon(dc_, &one, 1));
    EXPECT_FALSE(FillPath(dc_));  // no path
    EXPECT_FALSE(EndPath(dc_));
    // Neither the refused shapes nor FillPath without a path got as far as the driver.
    EXPECT_TRUE(Take().empty());

    // A pattern brush keeps its own copy of the bitmap.
    const WORD rows[8] = {0xAA00, 0x5500, 0xAA00, 0x5500, 0xAA00, 0x5500, 0xAA00, 0x5500};
    HBITMAP bm = CreateBitmap(8, 8, 1, 1, rows);
    HBRUSH pattern = CreatePatternBrush(bm);
    ASSERT_NE(pattern, nullptr);
    // Gone before the brush is first used, so the fill below works only from the brush's own copy.
    DeleteObject(bm);
    gdifake::Cfg().realizeInFill = true;
    RECT rc{0, 0, 8, 8};
    EXPECT_EQ(FillRect(dc_, &rc, pattern), 1);
    // A pattern brush is reported with hatch 6, one past the last hatch style, so the driver can
    // tell it from a hatch.
    EXPECT_EQ(Take(), (Lines{"RealizeBrush hatch=6 entries=000000,FFFFFF",
                             "BitBlt 0,0,8,8 src=none clip=trivial pattern realized rop=F0F0"}));
    DeleteObject(pattern);
}

TEST_F(DrawTest, RegionsCombineAndOffset) {
    // CombineRgn writes into a region that already exists, so the result region starts out empty.
    HRGN a = CreateRectRgn(0, 0, 10, 10), b = CreateRectRgn(5, 5, 15, 15), c = CreateRectRgn(0, 0, 0, 0);
    EXPECT_EQ(CombineRgn(c, a, b, RGN_OR), COMPLEXREGION);
    EXPECT_TRUE(PtInRegion(c, 12, 12));
    // The point lies inside the union's bounding box but in neither square, so this tests the
    // shape and not just the box.
    EXPECT_FALSE(PtInRegion(c, 12, 2));
    // The squares overlap from 5 to 10 both ways, which is one rectangle again. Its left edge is
    // at 5, and moving it by 10 puts the edge at 15.
    EXPECT_EQ(CombineRgn(c, a, b, RGN_AND), SIMPLEREGION);
    RECT box{};
    EXPECT_EQ(GetRgnBox(c, &box), SIMPLEREGION);
    EXPECT_EQ(box.left, 5);
    EXPECT_EQ(OffsetRgn(c, 10, 0), SIMPLEREGION);
    EXPECT_EQ(GetRgnBox(c, &box), SIMPLEREGION);
    EXPECT_EQ(box.left, 15);
    // A region without itself is empty, and that is reported as NULLREGION, not as an error.
    EXPECT_EQ(CombineRgn(c, a, a, RGN_DIFF), NULLREGION);
    // A copy uses only the first source, so the second may be null.
    EXPECT_EQ(CombineRgn(c, a, nullptr, RGN_COPY), SIMPLEREGION);
    EXPECT_TRUE(EqualRgn(c, a));
    EXPECT_EQ(CombineRgn(c, a, b, 99), ERROR);
    POINT diamond[] = {{10, 0}, {20, 10}, {10, 20}, {0, 10}};
    HRGN d = CreatePolygonRgn(diamond, 4, ALTERNATE);
    EXPECT_TRUE(PtInRegion(d, 10, 10));
    // Inside the diamond's bounding box but outside its slanting edge.
    EXPECT_FALSE(PtInRegion(d, 1, 1));
    EXPECT_EQ(CreatePolygonRgn(diamond, 1, ALTERNATE), nullptr);
    // For a region SelectObject sets the clip and returns the region's complexity in the form of a
    // handle, not the object selected before.
    EXPECT_EQ(SelectObject(dc_, d), reinterpret_cast<HGDIOBJ>(COMPLEXREGION));
    HRGN got = CreateRectRgn(0, 0, 0, 0);
    // Copies the clip into an existing region; 1 means that the DC has a clip.
    EXPECT_EQ(GetClipRgn(dc_, got), 1);
    EXPECT_TRUE(EqualRgn(got, d));
    // The clip was copied when it was selected, so d can be deleted while the DC still clips to
    // the same shape.
    for (HRGN r : {a, b, c, d, got}) EXPECT_TRUE(DeleteObject(r));
}

TEST_F(DrawTest, TextReachesTheDriverAsGlyphs) {
    // A negative height sets the size of the characters themselves. The line height measured below
    // is larger, as it also includes the leading.
    HFONT font = CreateFontW(-50, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, u"Arial");
    ASSERT_NE(font, nullptr);
    SelectObject(dc_, font);
    // Makes the y given to TextOutW the baseline, so that the glyph positions in the log are the
    // coordinates passed in.
    SetTextAlign(dc_, TA_BASELINE);
    SetBkMode(dc_, TRANSPARENT);
    SIZE extent{};
    ASSERT_TRUE(GetTextExtentPoint32W(dc_, u"Hi", 2, &extent));
    // Only lower bounds are tested, because the exact widths depend on the font.
    EXPECT_GT(extent.cx, 30);
    EXPECT_GT(extent.cy, 50);
    ASSERT_TRUE(TextOutW(dc_, 100, 200, u"Hi", 2));
    Lines log = Take();
    ASSERT_EQ(log.size(), 1u);
    // Pens on the baseline; the second glyph starts where the first one's advance ends.
    EXPECT_EQ(log[0].rfind("TextOut n=2 100,200 ", 0), 0u) << log[0];
    EXPECT_NE(log[0].find(" ink=yes opaque=none clip=trivial color=000000 mix=0D0D"), std::string::npos) << log[0];
    // The same string gives the same glyphs every time.
    ASSERT_TRUE(TextOutW(dc_, 100, 200, u"Hi", 2));
    EXPECT_EQ(Take(), log);

    // The given advances replace the font's own, so the second glyph starts at 100 + 40 = 140.
    const INT dx[] = {40, 40};
    RECT box{90, 140, 300, 220};
    // ETO_OPAQUE fills the box even though the background mode is transparent, so the line now has
    // an opaque rectangle where it said none before.
    ASSERT_TRUE(ExtTextOutW(dc_, 100, 200, ETO_OPAQUE, &box, u"Hi", 2, dx));
    log = Take();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].rfind("TextOut n=2 100,200 140,200 ", 0), 0u) << log[0];
    EXPECT_NE(log[0].find("opaque=90,140,300,220"), std::string::npos) << log[0];

    // Declined: the background and then the glyphs' pixels are painted.
    gdifake::Cfg().decline = {INDEX_DrvTextOut};
    ASSERT_TRUE(ExtTextOutW(dc_, 100, 200, ETO_OPAQUE, &box, u"Hi", 2, dx));
    log = Take();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[1], "Paint clip=trivial color=FFFFFF mix=0D0D");
    // The glyphs' pixels form the clip and the text colour is painted through it, as with a
    // declined shape.
    EXPECT_EQ(log[2].rfind("Paint clip=complex ", 0), 0u) << log[2];
    EXPECT_NE(log[2].find("color=000000"), std::string::npos) << log[2];
    // The font has to be out of the DC before it is deleted.
    SelectObject(dc_, GetStockObject(SYSTEM_FONT));
    DeleteObject(font);
}

}  // namespace
}  // namespace gdi_test

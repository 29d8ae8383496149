// The page parser, band packet merging, blank pages, the quarter turn, the
// fallback transforms and the engine's decoder.
#include <algorithm>
#include <random>

#include "engine_fixture.h"
#include "page.h"
#include "plat/faults.h"
#include "testsupport/stream_builder.h"

namespace {

using engine_test::EngineTest;
using korv::testsupport::Bytes;
using korv::testsupport::Line;
using korv::testsupport::Put16;
using korv::testsupport::Put32;
using korv::testsupport::SetupSpec;
using korv::testsupport::StreamBuilder;

// Gives each test an engine from the base fixture and a list of parsed pages to release. Pages are
// kept as raw pointers in pages_, so a test that hands one over elsewhere must take it off the
// list.
class PageTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        auto& port = AddPort(4);
        // The port never opens: these tests use the engine's page code only.
        port.FailNext(korv::portmon::Call::StartDocPort, ERROR_BUSY, 1000000);
        engine_ = Engine(Open(port));
        ASSERT_NE(engine_, nullptr);
    }
    void TearDown() override {
        for (EMON_PAGE* p : pages_) {
            // The buffer address is read from the page object, so the buffer has to go before the
            // object. It is taken from the page as it stands now, not from the address Parse
            // allocated.
            VirtualFree(p->pBuffer, 0, MEM_RELEASE);
            EmonFreePageObject(p);
        }
        EngineTest::TearDown();
    }

    // Parses a copy of the bytes in page memory; null with the last error on failure.
    EMON_PAGE* Parse(const Bytes& bytes) {
        auto* memory = static_cast<LPBYTE>(VirtualAlloc(nullptr, bytes.size(), MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
        std::memcpy(memory, bytes.data(), bytes.size());
        EMON_PAGE* page = EmonCreatePage(engine_, memory, DWORD(bytes.size()));
        if (!EmonParsePageBuffer(engine_, page)) {
            // The cleanup calls may change the last error, so it is saved first and put back for
            // the tests that check why a parse failed.
            const DWORD error = GetLastError();
            VirtualFree(memory, 0, MEM_RELEASE);
            EmonFreePageObject(page);
            SetLastError(error);
            return nullptr;
        }
        pages_.push_back(page);
        return page;
    }

    static DWORD Bpl(const EMON_PAGE* p) { return EmonGet16(p->pSetup + EMON_SETUP_BYTES_PER_LINE); }
    static DWORD Lines(const EMON_PAGE* p) { return EmonGet16(p->pSetup + EMON_SETUP_LINES); }
    static std::vector<BYTE> Raster(const EMON_PAGE* p) {
        // Filled with 0xEE so that bytes the decoder leaves unwritten differ from white. The size
        // comes from the setup packet after parsing, which may have been turned or rounded.
        std::vector<BYTE> out(size_t(Bpl(p)) * Lines(p), 0xEE);
        EXPECT_TRUE(EmonDecode(Bpl(p), p->pDataStart, p->pDataEnd, 0, Bpl(p), 0, Lines(p), out.data()));
        return out;
    }
    // The packets from the data start: their codes and lengths.
    static std::vector<std::pair<WORD, WORD>> Packets(const EMON_PAGE* p) {
        std::vector<std::pair<WORD, WORD>> out;
        for (const BYTE* at = p->pDataStart; at < p->pBuffer + p->cbBuffer;) {
            out.emplace_back(EmonGet16(at), EmonGet16(at + 2));
            at += EmonGet16(at + 2);
        }
        return out;
    }

    // About a third of the bytes repeat the one above, or are zero in the first row, so lines are
    // partly alike and partly noise. The fixed seed makes the same call give the same rows, which
    // lets a test build its expected raster separately.
    static std::vector<Line> Pattern(size_t bpl, size_t rows, uint32_t seed) {
        std::mt19937 random(seed);
        std::vector<Line> out(rows, Line(bpl, 0));
        for (size_t y = 0; y < rows; ++y)
            for (size_t x = 0; x < bpl; ++x) out[y][x] = (random() % 3) ? BYTE(random()) : (y ? out[y - 1][x] : 0);
        return out;
    }
    static Bytes Sheet(const SetupSpec& s, const std::vector<Line>& rows, int32_t paper = 9) {
        StreamBuilder b;
        b.Sheet(paper, s, rows);
        return b.bytes;
    }
    static SetupSpec Spec(uint16_t bpl, uint16_t rows, bool landscape = false, uint8_t resolution = 0) {
        return korv::testsupport::SheetSpec(bpl, rows, landscape, resolution);
    }
    // Joins the rows and adds white lines at the end. Sheets made from Spec come out three lines
    // longer than the rows given, so 5 rows are compared as 8 lines; hence the tail of 3 in the
    // callers. Needs at least one row, for the line length.
    static std::vector<BYTE> Flat(const std::vector<Line>& rows, size_t tail) {
        std::vector<BYTE> out;
        for (const Line& r : rows) out.insert(out.end(), r.begin(), r.end());
        out.resize(out.size() + tail * rows[0].size(), 0);
        return out;
    }

    EMON_ENGINE* engine_ = nullptr;
    std::vector<EMON_PAGE*> pages_;
};

TEST_F(PageTest, MalformedBuffersFailAsBadData) {
    const Bytes good = Sheet(Spec(8, 5), Pattern(8, 5, 1));
    // Header at 0, setup at 100, data begin at 138, first band packet at 142.
    struct Case {
        const char* name;
        std::function<void(Bytes&)> change;
        bool ok;
    };
    // Byte offsets follow the layout above. The setup's own fields start at 100, so 102 is its
    // length (38, here cut to 36), 130 and 131 hold the bytes per line and 132 and 133 the lines.
    // Setting 131 to 0x20 makes 8 into 0x2008 = 8200. The last six bytes are the page end packet.
    // A change to the builder's packet sizes moves all of these.
    const Case cases[] = {
        {"as written", [](Bytes&) {}, true},
        {"ten zero words first", [](Bytes& b) { b.insert(b.begin(), 20, 0); }, true},
        {"zero words between packets", [](Bytes& b) { b.insert(b.begin() + 142, 6, 0); }, true},
        {"header of 99 bytes", [](Bytes& b) { b[2] = 99; }, false},
        {"no header", [](Bytes& b) { b[0] = 3; }, false},
        {"setup of 36 bytes", [](Bytes& b) { b[102] = 36; }, false},
        {"no bytes per line", [](Bytes& b) { b[130] = 0; }, false},
        {"bytes per line not whole words", [](Bytes& b) { b[130] = 6; }, false},
        {"bytes per line too many", [](Bytes& b) { b[131] = 0x20; }, false},
        {"no lines", [](Bytes& b) { b[132] = b[133] = 0; }, false},
        {"band code of the family", [](Bytes& b) { b[142] = 0xA1; }, false},
        {"other packet in the data", [](Bytes& b) { b[142] = 0xA5; b[143] = 0xD0; }, false},
        {"band packet past the end", [](Bytes& b) { b[144] = 0xFF; b[145] = 0x7F; }, false},
        {"band packet below its head", [](Bytes& b) { b[144] = 2; b[145] = 0; }, false},
        {"no page end", [](Bytes& b) { b.resize(b.size() - 6); }, false},
        {"cut in the middle", [](Bytes& b) { b.resize(b.size() / 2); }, false},
        {"no copies", [](Bytes& b) { b[84] = 0; }, false},
        {"blank page with band data", [](Bytes& b) { b[96] = 2; }, false},
        {"only zero words", [](Bytes& b) { std::fill(b.begin(), b.end(), 0); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes bytes = good;
        c.change(bytes);
        // Cleared so that an error left by the previous case cannot pass for this one's.
        SetLastError(0);
        EMON_PAGE* page = Parse(bytes);
        EXPECT_EQ(page != nullptr, c.ok);
        if (!c.ok) {
            EXPECT_EQ(GetLastError(), EMON_ERR_BAD_DATA);
        }
        if (page) {
            EXPECT_EQ(Raster(page), Flat(Pattern(8, 5, 1), 3));
        }
    }
}

// Whether a mutated page parses or decodes is left open; the test needs the calls to return.
// Results are ignored on purpose, and the fixed seed repeats the same 3000 buffers on each run.
TEST_F(PageTest, MutatedBuffersNeverCrash) {
    const Bytes good = Sheet(Spec(12, 40), Pattern(12, 40, 2));
    std::mt19937 random(7);
    for (int i = 0; i < 3000; ++i) {
        Bytes bytes = good;
        for (int k = 0, n = 1 + int(random() % 4); k < n; ++k) bytes[random() % bytes.size()] = BYTE(random());
        // The + 1 keeps at least one byte, since VirtualAlloc refuses a size of zero.
        if (random() % 4 == 0) bytes.resize(random() % bytes.size() + 1);
        if (EMON_PAGE* page = Parse(bytes)) {
            std::vector<BYTE> out(size_t(Bpl(page)) * Lines(page));
            EmonDecode(Bpl(page), page->pDataStart, page->pDataEnd, 0, Bpl(page), 0, Lines(page), out.data());
        }
    }
}

// Five packets of 8000 bytes meet the size limit for merging: four payloads of 7996 and one head
// make 31988, and the fifth would take it to 39984, so it starts a new packet. The payload bytes
// only mark which packet they came from; nothing here decodes them.
TEST_F(PageTest, BandPacketsAreMergedInPlace) {
    StreamBuilder b;
    b.PageHeader(9, u"A4");
    b.PageSetup(Spec(8, 5));
    b.Packet(0xD0A1);
    for (int i = 0; i < 5; ++i) b.Band(Bytes(7996, BYTE(0x41 + i)));
    b.Band(Bytes(40000, 0x41));  // longer than any merged packet: goes through as it is
    b.Packet(0xD0A2);
    b.PageEnd();
    EMON_PAGE* page = Parse(b.bytes);
    ASSERT_NE(page, nullptr);
    const std::vector<std::pair<WORD, WORD>> expected = {
        {0xC0A0, 31988}, {0xC0A0, 8000}, {0xC0A0, 40004}, {0xD0A2, 4}, {4, 6}};
    EXPECT_EQ(Packets(page), expected);
    EXPECT_EQ(page->dwBandPayload, 5u * 7996 + 40000);
    // The size field counts whole units of 32768 bytes, rounded down: 79980 / 32768 gives 2.
    EXPECT_EQ(EmonGet16(page->pSetup + EMON_SETUP_DATA_SIZE), (5u * 7996 + 40000) / 32768);
    EXPECT_EQ(page->pDataEnd[0], 0xA2);
    // The payload keeps its order across the merge.
    EXPECT_EQ(page->pDataStart[4 + 7995], 0x41);
    // The second payload follows the first directly, so the head between them is gone.
    EXPECT_EQ(page->pDataStart[4 + 7996], 0x42);
    // Ten bytes remain after the data: the data end packet of 4 and the page end packet of 6. The
    // buffer size must shrink with the merge, or a walk over the packets would run into leftovers.
    EXPECT_EQ(page->pBuffer + page->cbBuffer, page->pDataEnd + 10);
}

// The sheet carries the DEVMODE code, 1 for Letter, and parsing replaces it with the printer's 13
// in the setup packet as well as in the page object.
TEST_F(PageTest, SetupIsPatchedForThePrinter) {
    const Bytes bytes = Sheet(Spec(8, 5), Pattern(8, 5, 3), 1);  // Letter
    EMON_PAGE* page = Parse(bytes);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->pSetup[EMON_SETUP_PAPER], 13);  // the printer's code for Letter
    EXPECT_EQ(page->pSetup[EMON_SETUP_FLAGS], 0);
    EXPECT_EQ(page->pSetup[EMON_SETUP_SOURCE], 0);
    EXPECT_EQ(page->bPaperCode, 13);
    EXPECT_EQ(page->dwRepeat, 1u);
}

// A blank page arrives with no band data, and the parser must supply it, because later steps read
// the raster from band packets. The header's blank mode is cleared afterwards, so the page then
// looks like an ordinary one.
TEST_F(PageTest, BlankPagesAreBuiltWhite) {
    StreamBuilder b;
    b.PageHeader(9, u"A4");
    b.bytes[96] = 2;  // blank mode
    SetupSpec s;
    s.bytesPerLine = 600;
    s.lines = 7016;
    s.paperWidth = 4960;
    s.paperHeight = 7016;
    b.PageSetup(s);
    b.Packet(0xD0A2);
    b.PageEnd();
    EMON_PAGE* page = Parse(b.bytes);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(EmonGet32(page->pHeader + EMON_HEADER_BLANK), 0u);
    // One white line as three runs, 7015 repeats, the end code, one pad.
    const Bytes golden = {0xBF, 0xB8, 0, 0xBF, 0xB8, 0, 0xAB, 0x90, 0};
    const auto packets = Packets(page);
    ASSERT_EQ(packets.size(), 3u);
    // 7016 lines are one coded line and 7015 repeats of a byte each. With the head of 4, the 9 run
    // bytes and the end code that makes 7029, and the pad brings the packet to an even 7030.
    EXPECT_EQ(packets[0], (std::pair<WORD, WORD>{0xC0A0, 4 + 9 + 7015 + 2}));
    EXPECT_TRUE(std::equal(golden.begin(), golden.end(), page->pDataStart + 4));
    EXPECT_EQ(page->pDataStart[4 + 9 + 7015], 0x42);
    EXPECT_EQ(EmonGet16(page->pSetup + EMON_SETUP_DATA_SIZE), 0u);
    EXPECT_EQ(Raster(page), std::vector<BYTE>(600u * 7016, 0));

    // A landscape blank page only turns its geometry.
    StreamBuilder l;
    l.PageHeader(9, u"A4");
    l.bytes[96] = 1;
    SetupSpec w;
    w.bytesPerLine = 400;  // 3200 pixels
    w.lines = 2000;
    w.paperWidth = 3300;
    w.paperHeight = 2100;
    w.left = 50;
    w.top = 40;
    l.PageSetup(w);
    l.Packet(0xD0A2);
    l.PageEnd();
    page = Parse(l.bytes);
    ASSERT_NE(page, nullptr);
    // The 2000 old lines become pixels across, rounded up to whole 32-bit words: 2016 pixels, or
    // 252 bytes. The 3200 old pixels become the lines.
    EXPECT_EQ(Bpl(page), 2016u / 8);
    EXPECT_EQ(Lines(page), 3200u);
    EXPECT_EQ(EmonGet16(page->pSetup + EMON_SETUP_WIDTH), 2100u);
    EXPECT_EQ(EmonGet16(page->pSetup + EMON_SETUP_HEIGHT), 3300u);
    EXPECT_EQ(EmonGet16(page->pSetup + EMON_SETUP_LEFT), 40u);
    // The right edge turns to the top, so the new top margin is the old right one: paper width
    // less raster width less left margin.
    EXPECT_EQ(EmonGet16(page->pSetup + EMON_SETUP_TOP), 3300u - 3200 - 50);
    EXPECT_EQ(Raster(page), std::vector<BYTE>(size_t(Bpl(page)) * Lines(page), 0));
}

// New pixel (x', y') is old pixel (W - 1 - y', x'): the right edge goes on top.
std::vector<BYTE> NaiveTurn(const std::vector<BYTE>& old, size_t bpl, size_t lines, size_t newBpl) {
    const size_t W = bpl * 8;
    std::vector<BYTE> out(newBpl * W, 0);
    for (size_t y = 0; y < W; ++y)
        for (size_t x = 0; x < lines; ++x) {
            const size_t ox = W - 1 - y, oy = x;
            if (old[oy * bpl + ox / 8] & (0x80 >> (ox % 8))) out[y * newBpl + x / 8] |= BYTE(0x80 >> (x % 8));
        }
    return out;
}

TEST_F(PageTest, QuarterTurnMatchesANaiveRotationWithAnyMemoryGrant) {
    const uint16_t bpl = 64, rows = 297;  // 512 pixels wide, 300 lines: 20 new bytes per line
    const auto pattern = Pattern(bpl, rows, 4);
    const auto old = Flat(pattern, 3);
    // 300 old lines round up to 320 pixels, which is 40 bytes per new line.
    const auto expected = NaiveTurn(old, bpl, rows + 3, 40);
    for (SIZE_T ceiling : {SIZE_T(0), SIZE_T(4096)}) {  // 4096: a sixteenth of the ideal work buffer
        SCOPED_TRACE(ceiling);
        // Zero sets no ceiling. The raster has to be the same under both values, since the work
        // buffer decides how many strips the turn takes and not what it produces. The ceiling is
        // read during the parse, so it must be set before.
        engine_->cbWorkCeiling = ceiling;
        EMON_PAGE* page = Parse(Sheet(Spec(bpl, rows, true), pattern));
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(Bpl(page), 40u);
        EXPECT_EQ(Lines(page), 512u);
        EXPECT_EQ(Raster(page), expected);
        const BYTE* s = page->pSetup;
        EXPECT_EQ(EmonGet16(s + EMON_SETUP_WIDTH), bpl * 4u);
        EXPECT_EQ(EmonGet16(s + EMON_SETUP_HEIGHT), bpl * 8u + 16);
        EXPECT_EQ(EmonGet16(s + EMON_SETUP_LEFT), 4u);
        // The same rule as for blank pages: 528 of paper less 512 of raster less a left margin of
        // 8.
        EXPECT_EQ(EmonGet16(s + EMON_SETUP_TOP), 16u - 8);
    }
    // Strips are transposed 16 old lines by 16 strip bytes where they can
    // be and block by block at their edges; old lines come in groups of 64
    // (32 on a page of 32 lines), the last one filled up with white.
    const struct {
        uint16_t bpl, rows;
        SIZE_T ceiling;
    } shapes[] = {
        {20, 29, 0},          // 32 lines, one group of 32; 20 strip bytes: 16 and 4 alone
        {36, 125, 0},         // two whole groups, 36 strip bytes: 32 and 4 alone
        {36, 125, 8192},      // strips of 32 and 4 bytes
        {100, 190, 0},        // three groups and one of 32 lines filled up from 1
        {100, 190, 3 * 4096}, // strips of 27 bytes and a last one of 19
    };
    for (const auto& c : shapes) {
        SCOPED_TRACE(std::to_string(c.bpl) + " x " + std::to_string(c.rows) + ", ceiling " +
                     std::to_string(c.ceiling));
        engine_->cbWorkCeiling = c.ceiling;
        const auto rowsOf = Pattern(c.bpl, c.rows, c.bpl);
        // Line count with the three added lines, rounded up to 32 pixels, at 4 bytes per 32: 190
        // rows make 193 lines, so 7 words or 28 bytes.
        const size_t newBpl = (c.rows + 3 + 31) / 32 * 4;
        EMON_PAGE* page = Parse(Sheet(Spec(c.bpl, c.rows, true), rowsOf));
        ASSERT_NE(page, nullptr);
        ASSERT_EQ(Bpl(page), newBpl);
        EXPECT_EQ(Raster(page), NaiveTurn(Flat(rowsOf, 3), c.bpl, c.rows + 3, newBpl));
    }
    // A grant that gives strips narrower than 8 columns is refused: 2100
    // lines make 264 new bytes per line, so 4096 bytes hold 7 columns.
    engine_->cbWorkCeiling = 4096;
    // The data is well formed, so the error has to tell a shortage of memory from a bad page.
    EXPECT_EQ(Parse(Sheet(Spec(4, 2097, true), Pattern(4, 2097, 6))), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_ENOUGH_MEMORY));
}

TEST_F(PageTest, FallbacksReduceTheRaster) {
    struct Case {
        const char* name;
        bool reduce;
        Line a, b;
        std::vector<Line> expected;  // the first output lines
    };
    // Pair OR writes the union of two lines to both and keeps the size. Reduce turns two by two
    // pixels into one, inked if one of the four is: 0x03 holds pixels 6 and 7, which become pixel
    // 3, or 0x10. In the last case pixel 63 of the second line becomes pixel 31 of the first.
    const Case cases[] = {
        {"pair OR", false, {0xF0, 0, 0, 0}, {0x0F, 0, 0, 0}, {{0xFF, 0, 0, 0}, {0xFF, 0, 0, 0}}},
        {"reduce ink", true, Line(8, 0xFF), Line(8, 0xFF), {Line{0xFF, 0xFF, 0xFF, 0xFF}}},
        {"reduce left pixel", true, {0x80, 0, 0, 0, 0, 0, 0, 0}, Line(8, 0), {Line{0x80, 0, 0, 0}}},
        {"reduce right pair", true, {0x03, 0, 0, 0, 0, 0, 0, 0}, Line(8, 0), {Line{0x10, 0, 0, 0}}},
        {"reduce second line", true, Line(8, 0), {0, 0, 0, 0, 0, 0, 0, 0x01}, {Line{0, 0, 0, 0x01}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EMON_PAGE* page = Parse(Sheet(Spec(uint16_t(c.a.size()), 2, false, 0x11), {c.a, c.b}));
        ASSERT_NE(page, nullptr);
        ASSERT_TRUE(c.reduce ? EmonReduce(engine_, page) : EmonPairOr(engine_, page));
        const auto raster = Raster(page);
        const size_t bpl = Bpl(page);
        ASSERT_EQ(bpl, c.expected[0].size());
        for (size_t i = 0; i < c.expected.size(); ++i)
            EXPECT_TRUE(std::equal(c.expected[i].begin(), c.expected[i].end(), raster.begin() + i * bpl)) << i;
        // Two rows and three white lines make 5. Reduced, the odd last line counts as a pair, so 3
        // remain.
        EXPECT_EQ(Lines(page), c.reduce ? 3u : 5u);
        // Reducing must clear the resolution byte, because its shifts would otherwise halve the
        // already halved size again.
        EXPECT_EQ(page->pSetup[EMON_SETUP_RESOLUTION], c.reduce ? 0 : 0x11);
    }
    // A whole page both ways against the same reduction done here.
    const auto pattern = Pattern(16, 61, 5);
    EMON_PAGE* page = Parse(Sheet(Spec(16, 61, false, 0x11), pattern));
    ASSERT_NE(page, nullptr);
    // Set after the parse, so it limits the reduction alone. Line pairs must survive the cuts
    // between chunks.
    engine_->cbWorkCeiling = 4096;  // chunks of a few lines
    ASSERT_TRUE(EmonReduce(engine_, page));
    const auto old = Flat(pattern, 3);
    std::vector<BYTE> expected(8 * 32, 0);
    for (size_t y = 0; y < 64; ++y)
        for (size_t x = 0; x < 128; ++x)
            if (old[y * 16 + x / 8] & (0x80 >> (x % 8))) expected[(y / 2) * 8 + x / 16] |= BYTE(0x80 >> ((x / 2) % 8));
    EXPECT_EQ(Raster(page), expected);
    EXPECT_EQ(EmonGet16(page->pSetup + EMON_SETUP_LEFT), 4u);
}

TEST_F(PageTest, KeptWorkBufferIsLentAgainAndGivenBackWhenNeeded) {
    // A conversion keeps its work buffer; the next request it is large
    // enough for gets it, accounted at the size asked.
    EMON_PAGE* page = Parse(Sheet(Spec(16, 61, false, 0x11), Pattern(16, 61, 2)));
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(EmonPairOr(engine_, page));
    LPVOID kept = engine_->pSpareWork;
    ASSERT_NE(kept, nullptr);
    SIZE_T got = 0, capacity = 0;
    // The buffer may be larger than asked: got is the 4096 accounted, capacity is what the release
    // below has to be given. While it is lent pSpareWork is null, so a second request cannot
    // receive the same memory.
    EXPECT_EQ(EmonRequestWorkMemory(engine_, page, 4096, &got, &capacity), kept);
    EXPECT_EQ(got, 4096u);
    EXPECT_EQ(engine_->pSpareWork, nullptr);
    EmonReleaseWorkMemory(engine_, kept, capacity);
    ASSERT_EQ(engine_->pSpareWork, kept);

    // Memory short: it goes back to the system before any request fails.
    plat::faults::Arm(plat::faults::Kind::Virtual, 1);
    EmonLock(engine_);
    // The minimum equals the size, so this request cannot settle for less and depends on the retry
    // after the kept buffer is freed. It is made with the engine lock held, unlike the work memory
    // calls above.
    LPVOID other = EmonRequestPageMemory(engine_, nullptr, 8192, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE, 8192,
                                         nullptr, &got);
    EmonUnlock(engine_);
    plat::faults::DisarmAll();
    EXPECT_NE(other, nullptr);
    EXPECT_EQ(engine_->pSpareWork, nullptr);
    VirtualFree(other, 0, MEM_RELEASE);

    // It is kept only while pages wait in the queue.
    ASSERT_TRUE(EmonPairOr(engine_, page));
    ASSERT_NE(engine_->pSpareWork, nullptr);
    // The page passes to the queue here, so it leaves the list first; TearDown would otherwise
    // release it as well.
    pages_.erase(std::find(pages_.begin(), pages_.end(), page));
    EmonLock(engine_);
    EmonEnqueuePage(engine_, page);
    // This was the sole page queued, and with the queue empty the kept buffer goes.
    EmonRemovePage(engine_, page);
    EmonUnlock(engine_);
    EXPECT_EQ(engine_->pSpareWork, nullptr);
}

TEST_F(PageTest, DecoderRefusesBadBandData) {
    auto packet = [](Bytes payload) {
        Bytes b;
        Put16(b, 0xC0A0);
        Put16(b, uint32_t(payload.size() + 4));
        b.insert(b.end(), payload.begin(), payload.end());
        return b;
    };
    struct Case {
        const char* name;
        Bytes data;
        bool ok;
    };
    // The request is for two lines of two bytes. In the second case the repeat code stands in
    // another packet than the line it repeats, so the decoder must carry its line across heads.
    // That case has no end code and still passes, as both lines are complete; an end code after
    // one line fails.
    const Case cases[] = {
        {"two lines", packet({0x10, 0xAA, 0xBB, 0x41, 0x40, 0x42}), true},
        {"lines over two packets", [&] {
             Bytes b = packet({0x10, 0xAA, 0xBB});
             Bytes c = packet({0x41});
             b.insert(b.end(), c.begin(), c.end());
             return b;
         }(), true},
        {"run past the line", packet({0x58, 0xAA}), false},
        {"end code too early", packet({0x10, 0xAA, 0xBB, 0x42}), false},
        {"data ends early", packet({0x10, 0xAA, 0xBB}), false},
        {"other packet code", [&] { Bytes b = packet({0x10, 0xAA, 0xBB, 0x41}); b[0] = 0xA1; return b; }(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BYTE out[4] = {};
        SetLastError(0);
        EXPECT_EQ(EmonDecode(2, c.data.data(), c.data.data() + c.data.size(), 0, 2, 0, 2, out), c.ok ? TRUE : FALSE);
        if (c.ok) {
            const BYTE expected[4] = {0xAA, 0xBB, 0xAA, 0xBB};
            EXPECT_EQ(0, std::memcmp(out, expected, 4));
        } else {
            EXPECT_EQ(GetLastError(), EMON_ERR_BAD_DATA);
        }
    }
}

// Each refused size is cut by a quarter until one fits: 40 MB x 0.75 x 0.75 x 0.75 = 16.875 MB =
// 17694720 bytes. Memory is only reserved, so the test commits none of it.
TEST(PageMemory, ShrinkingLadder) {
    constexpr SIZE_T MB = 1 << 20;
    SIZE_T got = 0;
    // 40, 30, 22.5, 16.875 MB: the first at or under the ceiling is granted.
    LPVOID p = EmonAllocShrinking(nullptr, 40 * MB, MEM_RESERVE, PAGE_READWRITE, 5 * MB / 2, 20 * MB, &got);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(got, 17694720u);
    VirtualFree(p, 0, MEM_RELEASE);
    // Never below the minimum.
    EXPECT_EQ(EmonAllocShrinking(nullptr, 40 * MB, MEM_RESERVE, PAGE_READWRITE, 5 * MB / 2, MB, &got), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_ENOUGH_MEMORY));
    // Steps of at least 4096 near the minimum.
    p = EmonAllocShrinking(nullptr, 12288, MEM_RESERVE, PAGE_READWRITE, 4096, 8192, &got);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(got, 8192u);
    VirtualFree(p, 0, MEM_RELEASE);
}

TEST_F(PageTest, MemoryRequestsAreServedInPageOrderAndEndOnCancel) {
    // Every shrinkable request is refused at first: both requests wait.
    engine_->cbWorkCeiling = 1;
    EMON_PAGE owner{};
    // The page number is what gives the request its place; a request with no page stands behind
    // it.
    owner.dwFirstPage = 3;
    std::vector<int> order;
    std::mutex orderLock;
    // The order is noted while the engine lock is still held from the grant:
    // noted after unlocking, two woken threads would race to note it.
    auto request = [&](EMON_PAGE* page, int tag, DWORD* error) {
        SIZE_T got = 0;
        EmonLock(engine_);
        LPVOID p = EmonRequestPageMemory(engine_, nullptr, 65536, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE, 4096,
                                         page, &got);
        *error = p ? ERROR_SUCCESS : GetLastError();
        {
            std::lock_guard lock(orderLock);
            order.push_back(tag);
        }
        EmonUnlock(engine_);
        if (p) VirtualFree(p, 0, MEM_RELEASE);
    };
    DWORD monitorError = 0, pageError = 0;
    std::thread monitor(request, nullptr, 1, &monitorError);
    while (engine_->dwPendingRequests < 1) Sleep(1);
    // Started once the first request is waiting, so the arrival order is known and the page's
    // request really has to overtake it.
    std::thread converter(request, &owner, 2, &pageError);
    while (engine_->dwPendingRequests < 2) Sleep(1);
    // This lock can be taken because a waiting request lets go of it; one that waited while
    // holding it would stop the test here.
    EmonLock(engine_);
    EXPECT_EQ(engine_->memoryQueue.pNext->pOwner, &owner);  // the page's request goes first
    EXPECT_NE(engine_->printerStatus & EMON_PS_INSUFFICIENT_MEMORY, 0u);
    // The ceiling is lifted before the pulse and under the lock, so the woken requests find memory
    // when they try again.
    engine_->cbWorkCeiling = 0;
    PulseEvent(engine_->hEvents[EMON_EV_MEMORY]);
    EmonUnlock(engine_);
    monitor.join();
    converter.join();
    EXPECT_EQ(order, (std::vector<int>{2, 1}));
    EXPECT_EQ(monitorError, DWORD(ERROR_SUCCESS));
    EXPECT_EQ(engine_->printerStatus & EMON_PS_INSUFFICIENT_MEMORY, 0u);

    // A cancel ends every wait.
    engine_->cbWorkCeiling = 1;
    // Both must be waiting before the abort is set, so the test covers ending a wait and not
    // refusing a new request.
    std::thread first(request, &owner, 3, &pageError);
    std::thread second(request, nullptr, 4, &monitorError);
    while (engine_->dwPendingRequests < 2) Sleep(1);
    EmonLock(engine_);
    engine_->jobStatus |= EMON_JS_ABORT_REQUEST;
    PulseEvent(engine_->hEvents[EMON_EV_MEMORY]);
    EmonUnlock(engine_);
    first.join();
    second.join();
    EXPECT_EQ(pageError, EMON_ERR_CANCELLED);
    // The cancel also reaches the request that belongs to no page. Both must leave the queue as
    // they end, which the count of zero confirms.
    EXPECT_EQ(monitorError, EMON_ERR_CANCELLED);
    EXPECT_EQ(engine_->dwPendingRequests, 0u);
}

}  // namespace

// The job stream writer: record bytes, the 4096-byte buffer and its flush
// points, short and failed writes, flattened blocks, and the renderer
// loaded from the driver directory.
#include <gtest/gtest.h>

#include "displaylist/testing.h"
#include "output_fixture.h"

namespace graphics_test {
namespace {

// Checks the print job stream from single records up to the output calls that carry them. The
// record tests compare what the Make functions build, by field and by raw byte. The output tests
// write through a JobStream into a recorder that keeps the size of each call and the joined bytes,
// so they see when the buffer was flushed as well as what came out. JobStream::Destroy ends a
// stream: it sends what the buffer still holds and answers whether the stream stayed whole. A test
// that points g_recorder at its own recorder must put the fixture's back.
std::vector<BYTE> Bytes(const void* p, size_t n) {
    auto* b = static_cast<const BYTE*>(p);
    return std::vector<BYTE>(b, b + n);
}

TEST(JobStreamRecords, JobHeaderFields) {
    struct Case {
        JOB_HEADER_INFO in;
        LONG copies, collate;
        DWORD duplex, flags;
    } const cases[] = {
        {{1, 0, 1, 0}, 1, 0, 1, 0},
        {{99, 1, 2, JHF_NUP | JHF_OVERLAY}, 99, 1, 2, JHF_NUP | JHF_OVERLAY},
        // Negative settings values are sign-extended; the reserved flag never goes out.
        {{-1, -1, -1, 0xFFFFFFFF}, -1, -1, 0xFFFFFFFF, 0x1E},
        {{3, 0, 1, JHF_PRINTER_NO_CHECK | JHF_NO_PAPER_CHECK}, 3, 0, 1, 0x06},
    };
    for (const Case& c : cases) {
        JOB_HEADER_RECORD r = MakeJobHeader(c.in);
        EXPECT_EQ(r.hdr.wOperation, 1);
        // The 4-byte record header, the magic and four more 4-byte fields make 24.
        EXPECT_EQ(r.hdr.wLength, 24);
        EXPECT_EQ(r.dwMagic, 0xFADEDACEu);
        EXPECT_EQ(r.lCopies, c.copies);
        EXPECT_EQ(r.lCollate, c.collate);
        EXPECT_EQ(r.dwDuplex, c.duplex);
        // Of 0xFFFFFFFF only 0x1E is left: bits 1 to 4 pass, bit 0 and those above bit 4 are
        // masked out.
        EXPECT_EQ(r.dwFlags, c.flags);
    }
    JOB_HEADER_RECORD r = MakeJobHeader({2, 1, 1, JHF_NUP});
    // Pins the layout and the low-byte-first order, which the field checks above cannot see. The
    // magic goes out as CE DA DE FA, and the 0x10 near the end is JHF_NUP.
    const std::vector<BYTE> golden = {0x01, 0x00, 0x18, 0x00, 0xCE, 0xDA, 0xDE, 0xFA, 0x02, 0x00, 0x00, 0x00,
                                      0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00};
    EXPECT_EQ(Bytes(&r, sizeof r), golden);
}

TEST(JobStreamRecords, PageHeaderCarriesPaperNameSourceAndRepeatCount) {
    SHEET_INFO s = SheetOf(kLetter, 600, u"Letter");
    PAGE_HEADER_RECORD r = MakePageHeader(s);
    // Starts as zeros, so the comparison also demands that unused name characters and the bytes
    // between fields are 0. Leftover memory in the record would fail it.
    std::vector<BYTE> golden(100, 0);
    // Operation 2, length 100 and paper code 1, each small enough for its low byte.
    golden[0] = 2, golden[2] = 100, golden[4] = 1;
    const char name[] = "Letter";
    // The name starts at byte 8 with two bytes per character, the high one staying 0.
    for (size_t i = 0; i < 6; ++i) golden[8 + 2 * i] = static_cast<BYTE>(name[i]);
    golden[76] = 7;  // paper source
    golden[84] = 1;  // repeat count
    EXPECT_EQ(Bytes(&r, sizeof r), golden);

    // A user form's name is cut to 31 characters and keeps its terminator.
    std::u16string longName(40, u'x');
    s.lPaperCode = 581;
    s.pszFormName = longName.c_str();
    r = MakePageHeader(s);
    EXPECT_EQ(r.lPaperCode, 581);
    EXPECT_EQ(std::u16string(r.szPaperName), std::u16string(31, u'x'));
    // A sheet without a form name gives an empty name.
    s.pszFormName = nullptr;
    EXPECT_EQ(MakePageHeader(s).szPaperName[0], 0);
}

TEST(JobStreamRecords, PageSetupFields) {
    struct Case {
        Paper paper;
        WORD dpi;
        BYTE toner, refinement;
        DWORD saver;
        // Refinement goes out at 600 dpi but is 0 at 300, even where the second row asks for 1.
        // Toner saver becomes a plain 0 or 1, so 5 gives 1.
        BYTE wantResolution, wantRefinement, wantSaver;
        // The widths fit together: for Letter at 600 dpi, 5100 less a 118-dot margin on both sides
        // is 4864 dots, or 608 bytes. The line counts are not the height less twice the top margin
        // in the same way: 6600 - 240 is 6360, not 6362.
        WORD left, top, bytesPerLine, lines, width, height;
    } const cases[] = {
        {kLetter, 600, 31, 2, 0, 0x11, 2, 0, 118, 120, 608, 6362, 5100, 6600},
        {kLetter, 300, 0, 1, 5, 0x00, 0, 1, 59, 60, 304, 3182, 2550, 3300},
        {kA4, 600, 63, 2, 1, 0x11, 2, 1, 112, 120, 592, 6778, 4960, 7015},
        {kA4, 300, 15, 0, 0, 0x00, 0, 0, 56, 60, 296, 3390, 2480, 3507},
    };
    for (const Case& c : cases) {
        SHEET_INFO s = SheetOf(c.paper, c.dpi);
        s.bTonerDensity = c.toner;
        s.bImageRefinement = c.refinement;
        s.dwTonerSaver = c.saver;
        PAGE_SETUP_PACKET p = MakePageSetup(s);
        // A raw view of the packet, because several checks go by byte offset.
        const BYTE* b = reinterpret_cast<const BYTE*>(&p);
        SCOPED_TRACE(testing::Message() << c.paper.code << " at " << c.dpi);
        EXPECT_EQ(p.hdr.wOperation, 0xD0A0);
        EXPECT_EQ(p.hdr.wLength, 38);
        EXPECT_EQ(p.wModelValue, 420);
        EXPECT_EQ(b[12], c.toner);
        EXPECT_EQ(b[17], c.wantResolution);
        EXPECT_EQ(b[22], c.wantRefinement);
        EXPECT_EQ(b[23], c.wantSaver);
        // Bytes 13 to 21 are the same for each sheet except byte 17, the resolution.
        const std::vector<BYTE> fixed = {0x1F, 0x1F, 0x1F, 0, c.wantResolution, 3, 1, 1, 1};
        EXPECT_EQ(std::vector<BYTE>(b + 13, b + 22), fixed);
        // The engine's fields are left 0.
        for (int i : {4, 5, 8, 9, 10, 11, 24, 25}) EXPECT_EQ(b[i], 0) << i;
        EXPECT_EQ(p.wLeft, c.left);
        EXPECT_EQ(p.wTop, c.top);
        EXPECT_EQ(p.wBytesPerLine, c.bytesPerLine);
        EXPECT_EQ(p.wLines, c.lines);
        EXPECT_EQ(p.wPaperWidth, c.width);
        EXPECT_EQ(p.wPaperHeight, c.height);
    }
}

class JobStreamTest : public OutputTest {};

// Without the renderer: the tests below look at the output alone.
class JobStreamOutputTest : public OutputTest {
protected:
    // The flag is set first, so that the base SetUp already finds it cleared.
    void SetUp() override {
        withRenderer_ = false;
        OutputTest::SetUp();
    }
};

TEST_F(JobStreamOutputTest, PayloadThatDoesNotFitGoesOutInPiecesAfterTheBuffer) {
    JobStream* s = NewStream();
    ASSERT_NE(s, nullptr);
    std::vector<BYTE> record(100, 0);
    record[0] = 0x77, record[2] = 100;  // a record of 100 bytes
    ASSERT_TRUE(s->WriteStreamRecord(record.data(), 100));
    std::vector<BYTE> payload(5000, 0x40);
    ASSERT_TRUE(s->WriteBandData(payload.data(), 5000, FALSE));
    // The waiting record and the 4-byte band header leave together as 104 bytes. The payload is
    // larger than the buffer and follows in pieces of 4096 and 904.
    EXPECT_EQ(recorder_.calls, (std::vector<DWORD>{104, 4096, 904}));
    ASSERT_TRUE(JobStream::Destroy(s));
    EXPECT_EQ(recorder_.calls.size(), 3u);  // nothing was left in the buffer
    ASSERT_EQ(recorder_.bytes.size(), 5104u);
    // The band record's operation is 0xC0A0, low byte first. Its length counts its own header:
    // 5000 + 4 = 5004.
    EXPECT_EQ(recorder_.bytes[100], 0xA0);
    EXPECT_EQ(recorder_.bytes[101], 0xC0);
    EXPECT_EQ(recorder_.bytes[102] | recorder_.bytes[103] << 8, 5004);
}

// One empty sheet: every record in order, and the buffer flushed after
// "@B", after the page end and at the end.
TEST_F(JobStreamOutputTest, EmptySheetWithoutRendererIsWholeAndFlushedAtItsMarks) {
    SHEET_INFO sheet = SheetOf(kPostcard, 300, u"Postcard");
    JobStream* s = NewStream();
    ASSERT_NE(s, nullptr);
    EXPECT_FALSE(s->HasRenderer());
    ASSERT_TRUE(s->WriteJobHeader({1, 0, 1, 0}));
    ASSERT_TRUE(s->WritePageHeader(sheet));
    ASSERT_TRUE(s->WritePageSetup(sheet));
    ASSERT_TRUE(s->WritePageDataBegin());
    // Covers the sheet in bands of 208 lines. The last band takes only the lines that are left, so
    // the total is exactly wLineCount.
    for (WORD band = 0, row = 0; row < sheet.wLineCount; ++band, row = static_cast<WORD>(row + 208))
        ASSERT_TRUE(s->WriteBlankBand(band, sheet.wLineWidth, std::min<DWORD>(208, sheet.wLineCount - row)));
    // Three lines beyond the sheet's own, which the decoded line count at the end has to include.
    ASSERT_TRUE(s->WriteBlankBand(99, sheet.wLineWidth, 3));
    // The records so far fit in the 4096-byte buffer together, so the output has not been called
    // yet.
    EXPECT_TRUE(recorder_.calls.empty());
    ASSERT_TRUE(s->WritePageDataEnd());
    ASSERT_EQ(recorder_.calls.size(), 1u);  // "@B" flushed, the data end waits in the buffer
    // The last thing sent is a band record of 6 bytes: its header and the two characters "@B".
    EXPECT_EQ(std::vector<BYTE>(recorder_.bytes.end() - 6, recorder_.bytes.end()),
              (std::vector<BYTE>{0xA0, 0xC0, 6, 0, 0x40, 0x42}));
    ASSERT_TRUE(s->WritePageEnd(FALSE));
    ASSERT_EQ(recorder_.calls.size(), 2u);
    EXPECT_EQ(recorder_.calls[1], 10u);  // data end and page end
    ASSERT_TRUE(s->WriteJobEnd());
    // The job end stays in the buffer until Destroy sends it as the third call.
    EXPECT_EQ(recorder_.calls.size(), 2u);
    ASSERT_TRUE(JobStream::Destroy(s));
    EXPECT_EQ(recorder_.calls.size(), 3u);

    auto report = Check(recorder_.bytes);
    ASSERT_TRUE(report.ok) << report.fault->Text();
    ASSERT_EQ(report.sheets.size(), 1u);
    EXPECT_EQ(report.sheets[0].linesDecoded, sheet.wLineCount + 3u);
    EXPECT_EQ(report.sheets[0].raster.InkCount(), 0u);
    EXPECT_EQ(report.sheets[0].paperName, u"Postcard");
}

TEST_F(JobStreamOutputTest, ShortWritesAreCompleted) {
    // Runs the same job with writes taking only half from call shortFrom on; 0 means no short
    // writes. The local recorder must be unhooked before it is returned, or g_recorder would point
    // at a dead object.
    auto run = [&](DWORD shortFrom) {
        Recorder r;
        r.shortFrom = shortFrom;
        g_recorder = &r;
        JobStream* s = NewStream();
        std::vector<BYTE> payload(9000);
        // Steps of 7 pass through all 256 byte values before repeating, so a piece lost or sent
        // twice between short writes changes the bytes.
        for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<BYTE>(i * 7);
        EXPECT_TRUE(s->WriteJobHeader({1, 0, 1, 0}));
        EXPECT_TRUE(s->WriteBandData(payload.data(), 9000, TRUE));
        EXPECT_TRUE(s->WriteJobEnd());
        EXPECT_TRUE(JobStream::Destroy(s));
        g_recorder = &recorder_;
        return r;
    };
    Recorder whole = run(0), halves = run(1);
    EXPECT_EQ(halves.bytes, whole.bytes);
    // More calls for the same bytes: the rest of a short write is sent again rather than dropped.
    EXPECT_GT(halves.calls.size(), whole.calls.size());
    for (DWORD size : halves.calls) EXPECT_LE(size, JS_BUFFER_SIZE);
}

// A failed write is latched: nothing more goes out and every later write,
// the flush at the end included, answers FALSE.
TEST_F(JobStreamOutputTest, FailedWriteTearsTheStreamForGood) {
    struct Case {
        const char* what;
        // Call 1 sends the job header with the band header, so call 2 is the first piece of the
        // payload. A write that succeeds but takes no bytes is latched as ERROR_WRITE_FAULT, since
        // repeating it might go on forever.
        DWORD failAt, zeroAt, error;
    } const cases[] = {
        {"write fails", 2, 0, ERROR_DISK_FULL},
        {"write takes nothing", 0, 2, ERROR_WRITE_FAULT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Recorder r;
        r.failAt = c.failAt, r.zeroAt = c.zeroAt, r.failError = ERROR_DISK_FULL;
        g_recorder = &r;
        JobStream* s = NewStream();
        std::vector<BYTE> payload(6000, 0x40);
        EXPECT_TRUE(s->WriteJobHeader({1, 0, 1, 0}));
        EXPECT_FALSE(s->WriteBandData(payload.data(), 6000, FALSE));  // header flush, then the failing piece
        EXPECT_TRUE(s->Failed());
        EXPECT_EQ(s->WriteError(), c.error);
        // Kept to prove that the later writes and Destroy answer FALSE without calling the output
        // again.
        size_t callsAtFailure = r.calls.size();
        EXPECT_FALSE(s->WriteJobEnd());
        EXPECT_FALSE(s->WritePageEnd(FALSE));
        EXPECT_FALSE(JobStream::Destroy(s));
        EXPECT_EQ(r.calls.size(), callsAtFailure);
        g_recorder = &recorder_;
    }
}

TEST_F(JobStreamOutputTest, RecordsThatAreNoRecordsAreRefused) {
    JobStream* s = NewStream();
    BYTE three[3] = {1, 0, 3};
    // Three bytes cannot hold the 4-byte record header.
    EXPECT_FALSE(s->WriteStreamRecord(three, 3));
    EXPECT_FALSE(s->WriteStreamRecord(nullptr, 4));
    // A refused argument is not a failed write: nothing is latched, and Destroy still answers TRUE
    // with no output made.
    EXPECT_FALSE(s->Failed());
    EXPECT_TRUE(JobStream::Destroy(s));
    EXPECT_TRUE(recorder_.bytes.empty());
}

TEST_F(JobStreamOutputTest, FlattenedBlocksReadBackAsTheirParts) {
    dltest::FakeHost host;
    RplBlock* block = RplBlock::Create(&host, 1, 104, 500);
    ASSERT_NE(block, nullptr);
    ASSERT_TRUE(block->Rect(110, 5, 120, 30));
    BYTE pattern[128];
    // Each byte differs, so a shifted or swapped part would not compare equal.
    for (int i = 0; i < 128; ++i) pattern[i] = static_cast<BYTE>(i);
    PatternResource* res = PatternResource::Create(&host, pattern, 300);

    // A record block and a pattern resource go through the same steps by way of their common base
    // class.
    for (DisplayListObject* object : {static_cast<DisplayListObject*>(block), static_cast<DisplayListObject*>(res)}) {
        JS_FLAT_BLOCK flat{};
        BOOL oom = FALSE;
        ASSERT_TRUE(FlattenObject(object, 640, 104, &flat, &oom));
        JS_PARSED_BLOCK parsed{};
        ASSERT_TRUE(ParseFlatBlock(flat, &parsed));
        HRE_PART parts[RPL_PART_COUNT] = {};
        // Serialize describes the object's own parts and returns their total length. The flattened
        // copy must give back the same parts in the same order.
        DWORD total = object->Serialize(parts);
        EXPECT_EQ(parsed.cParts, object->wPartCount);
        EXPECT_EQ(parsed.wKind, object->GetType());
        DWORD sum = 0;
        for (DWORD i = 0; i < parsed.cParts; ++i) {
            ASSERT_EQ(parsed.aParts[i].wLength, parts[i].wLength);
            EXPECT_EQ(0, std::memcmp(parsed.aParts[i].pData, parts[i].pData, parts[i].wLength));
            sum += parsed.aParts[i].wLength;
        }
        EXPECT_EQ(sum, total);
        // Only a record block is checked for the width and height given to FlattenObject.
        if (parsed.wKind == HRE_RPL) {
            EXPECT_EQ(parsed.dwWidth, 640u);
            EXPECT_EQ(parsed.dwHeight, 104u);
        }
        // Cut anywhere, the block is refused rather than read past its end.
        for (DWORD cut = 0; cut < flat.cbData; ++cut) {
            // Tries each length from 0 to one byte less than the whole. The shortened block
            // borrows flat's memory, so only flat is freed.
            JS_FLAT_BLOCK shorter{cut, flat.pbData};
            EXPECT_FALSE(ParseFlatBlock(shorter, &parsed)) << cut;
        }
        FreeFlatBlock(&flat);
        // The pointer is cleared as well, so the freed block cannot be mistaken for a filled one.
        EXPECT_EQ(flat.pbData, nullptr);
    }
    DisplayListObject::Destroy(block);
    DisplayListObject::Destroy(res);
}

TEST_F(JobStreamTest, RendererComesFromTheDriverDirectorysThreeFolder) {
    JobStream* s = NewStream();
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(s->HasRenderer());
    // A new stream already has a page handle, before any data begin.
    EXPECT_NE(s->RendererHandle(), nullptr);
    // Data end closes the page's handle, data begin opens the next.
    EXPECT_TRUE(s->WritePageDataEnd());
    EXPECT_EQ(s->RendererHandle(), nullptr);
    EXPECT_TRUE(s->WritePageDataBegin());
    EXPECT_NE(s->RendererHandle(), nullptr);
    EXPECT_TRUE(JobStream::Destroy(s));

    // With the renderer's file gone, creating a stream must still succeed. The first stream has
    // been destroyed by now, so the next one has to look for the file again.
    std::filesystem::remove(DriverDir3() + "/ZUDRENN.DLL");
    s = NewStream();
    ASSERT_NE(s, nullptr);
    EXPECT_FALSE(s->HasRenderer());
    EXPECT_EQ(s->RendererHandle(), nullptr);
    // Data begin still succeeds and simply leaves the handle null, so a caller has to test the
    // handle rather than this answer.
    EXPECT_TRUE(s->WritePageDataBegin());
    EXPECT_EQ(s->RendererHandle(), nullptr);
    EXPECT_TRUE(JobStream::Destroy(s));
}

}  // namespace
}  // namespace graphics_test

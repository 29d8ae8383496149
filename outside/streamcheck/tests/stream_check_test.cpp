/*
 * Tests the stream checker from both sides: sound streams must give the expected sheets, and
 * damaged ones the expected fault. Most streams come from the test builder, so one hand-written
 * byte array pins builder and checker to the same layout. The tiny stream it describes is also the
 * base that the fault table damages, with positions taken from the records' own length fields.
 * Other tests compare setups with the paper table, mutate streams at random, and run the command
 * line tool as a separate process.
 */
#include "streamcheck/stream_check.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

#include "testsupport/stream_builder.h"

using namespace korv::streamcheck;
using korv::testsupport::Bytes;
using korv::testsupport::Line;
using korv::testsupport::SetupSpec;
using korv::testsupport::StreamBuilder;

namespace {

// A user paper code (outside the paper table): the raster is 4 bytes x 3
// band rows plus the tail on a 30-dot wide paper, so 30 pixels may carry ink.
constexpr int32_t kUserPaper = 256;

// Six lines are three band rows and the three-line blank tail. A line of 4 bytes holds 32 pixels
// but the paper is 30 dots wide, so the last two bits of a line must stay clear.
SetupSpec Tiny() {
    SetupSpec s;
    s.bytesPerLine = 4;
    s.lines = 6;
    s.paperWidth = 30;
    s.paperHeight = 8;
    return s;
}

// Row two equals row one and can be coded as a bare 0x41. In row three the two 0x43 bytes use the
// run without a data byte, and 0x04 inks pixel 24 + 5 = 29, the last one allowed.
std::vector<Line> TinyRows() { return {{0xF0, 0x00, 0x00, 0x00}, {0xF0, 0x00, 0x00, 0x00}, {0x00, 0x43, 0x43, 0x04}}; }

Bytes TinyStream() { return korv::testsupport::OneJob(kUserPaper, Tiny(), {TinyRows()}); }

// About a third of the first `inkBytes` bytes become zero and the rest of the row stays blank.
// `inkBytes` must not exceed `width`.
std::vector<Line> RandomRows(std::mt19937& rng, size_t count, size_t width, size_t inkBytes) {
    std::vector<Line> rows(count, Line(width, 0));
    for (auto& r : rows)
        for (size_t x = 0; x < inkBytes; ++x) r[x] = rng() % 3 ? static_cast<uint8_t>(rng()) : 0;
    return rows;
}

// Offsets of the records of a well-formed stream.
std::vector<size_t> RecordOffsets(const Bytes& b) {
    // Each record's length is little-endian in its bytes 2 and 3 and counts the 4-byte header, so
    // adding it leads to the next record. The stream must be well formed: a length of zero would
    // never advance.
    std::vector<size_t> out;
    for (size_t p = 0; p + 4 <= b.size(); p += static_cast<size_t>(b[p + 2] | b[p + 3] << 8)) out.push_back(p);
    return out;
}

void Set16(Bytes& b, size_t at, uint16_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}

}  // namespace

// The tiny stream, byte for byte as the record tables give it.
TEST(StreamCheck, GoldenTinyStream) {
    const Bytes golden = {
        // JOB_HEADER_RECORD
        0x01, 0x00, 0x18, 0x00, 0xCE, 0xDA, 0xDE, 0xFA, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
        0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
        // PAGE_HEADER_RECORD: code 256, "Test", source 7, repeat 1
        0x02, 0x00, 0x64, 0x00, 0x00, 0x01, 0x00, 0x00, 'T', 0, 'e', 0, 's', 0, 't', 0,
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
        0, 0, 0, 0, 0x07, 0, 0, 0, 0, 0, 0, 0, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
        // PAGE_SETUP_PACKET
        0xA0, 0xD0, 0x26, 0x00, 0x00, 0x00, 0xA4, 0x01, 0x00, 0x00, 0x00, 0x00, 0x1F, 0x1F, 0x1F, 0x1F,
        0x00, 0x00, 0x03, 0x01, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0x00,
        0x06, 0x00, 0x1E, 0x00, 0x08, 0x00,
        // PAGE_DATA_BEGIN_PACKET
        0xA1, 0xD0, 0x04, 0x00,
        // band: F0 literal + run of 3 zeros; 'A'; literal 00, two implicit 0x43, literal 04; pad
        0xA0, 0xC0, 0x10, 0x00, 0x40, 0x08, 0xF0, 0x58, 0x00, 0x41, 0x08, 0x00, 0xD0, 0x08, 0x04, 0x40,
        // tail: run of 4 zeros, 'A', 'A', pad
        0xA0, 0xC0, 0x0A, 0x00, 0x40, 0x60, 0x00, 0x41, 0x41, 0x40,
        // "@B"
        0xA0, 0xC0, 0x06, 0x00, 0x40, 0x42,
        // PAGE_DATA_END_PACKET, PAGE_END_RECORD, JOB_END_RECORD
        0xA2, 0xD0, 0x04, 0x00, 0x04, 0x00, 0x06, 0x00, 0x00, 0x00, 0x03, 0x00, 0x04, 0x00,
    };
    // The builder is compared first, then the checker reads the hand-written array rather than the
    // built one. A mistake shared by builder and checker therefore cannot hide behind a matching
    // round trip.
    Bytes built = TinyStream();
    EXPECT_EQ(built, golden);

    Report r = CheckStream(golden.data(), golden.size());
    ASSERT_TRUE(r.ok) << r.fault->Text();
    EXPECT_EQ(r.records, 10u);
    ASSERT_EQ(r.sheets.size(), 1u);
    const Sheet& s = r.sheets[0];
    EXPECT_EQ(s.paperName, u"Test");
    EXPECT_EQ(s.rasterWidth, 30u);
    EXPECT_EQ(s.linesDecoded, 6u);
    EXPECT_EQ(s.bandPackets, 3u);
    // The bitmap keeps whole bytes, 4 * 8 = 32 pixels, while `rasterWidth` is the 30 that may
    // carry ink.
    EXPECT_EQ(s.raster.width, 32u);
    const std::vector<Line> want = TinyRows();
    for (uint32_t y = 0; y < 6; ++y)
        EXPECT_EQ(Line(s.raster.Row(y), s.raster.Row(y) + 4), y < 3 ? want[y] : Line(4, 0)) << y;
}

// Real papers: the setup must agree with the paper table, either way round,
// and bands split into payloads of at most 31456 bytes plus a line.
TEST(StreamCheck, PaperTableSheets) {
    struct Case {
        int32_t code;
        uint32_t dpi;
        bool landscape;
        size_t inkBytes;  // noisy bytes per row, enough to split payloads at 600 dpi
        uint32_t rasterWidth;
    } cases[] = {
        {9, 300, false, 20, 2368},   // A4: 296 bytes per line, 3390 lines
        {9, 600, false, 400, 4736},  // A4 at 600 dpi, noisy: bands over 31456 bytes
        {9, 300, true, 20, 3388},    // landscape: 424 bytes per line hold 3392 pixels
        {570, 600, true, 8, 2760},
        {1, 600, false, 0, 4864},
    };
    std::mt19937 rng(3);
    for (const Case& c : cases) {
        auto g = TableGeometry(c.code, c.dpi, c.landscape);
        ASSERT_TRUE(g);
        SetupSpec s;
        s.resolution = c.dpi == 600 ? 0x11 : 0;
        s.left = g->left;
        s.top = g->top;
        s.bytesPerLine = g->bytesPerLine;
        s.lines = g->lines;
        s.paperWidth = g->paperWidth;
        s.paperHeight = g->paperHeight;
        // The last rows repeat the row above, so bands end in 'A' codes too.
        auto rows = RandomRows(rng, s.lines - 3u, s.bytesPerLine, c.inkBytes);
        // Only the rows above the tail are passed, hence `lines - 3`.
        Bytes stream = korv::testsupport::OneJob(c.code, s, {rows});
        Report r = CheckStream(stream.data(), stream.size());
        ASSERT_TRUE(r.ok) << c.code << "/" << c.dpi << ": " << r.fault->Text();
        const Sheet& sheet = r.sheets[0];
        EXPECT_TRUE(sheet.geometryChecked);
        EXPECT_EQ(sheet.landscape, c.landscape);
        EXPECT_EQ(sheet.rasterWidth, c.rasterWidth) << c.code;
        // A sample of the rows is enough here. 97 is prime and does not divide the band height, so
        // the sampled rows fall at shifting places within the bands.
        for (uint32_t y = 0; y < rows.size(); y += 97) {
            ASSERT_EQ(Line(sheet.raster.Row(y), sheet.raster.Row(y) + s.bytesPerLine), rows[y]) << y;
        }
        if (c.inkBytes >= 400) {
            // The 6775 rows round up to 66 groups of 104, so the count must pass 132, two payloads
            // to a group. 104 rows carry 104 * 400 = 41600 noisy bytes before coding, more than
            // the 31456 at which a payload closes.
            EXPECT_GT(sheet.bandPackets, 2 * ((s.lines - 3u + 103) / 104));
        }
    }
    auto a4 = TableGeometry(9, 600, false);
    // The figures hang together: 592 bytes hold 4736 pixels, which leaves 224 of the 4960 dots,
    // and the left margin of 112 is half of that.
    EXPECT_EQ(a4->paperWidth, 4960);
    EXPECT_EQ(a4->paperHeight, 7015);
    EXPECT_EQ(a4->bytesPerLine, 592);
    EXPECT_EQ(a4->lines, 6775 + 3);
    EXPECT_EQ(a4->left, 112);
}

TEST(StreamCheck, SettingsChangeAndSeveralSheets) {
    StreamBuilder b;
    b.JobHeader(2, 0x04);
    b.Sheet(kUserPaper, Tiny(), TinyRows());
    // A second job header between sheets changes the settings without a job end before it. Both
    // headers must be kept in order, and the blank second sheet must show no ink from the first.
    b.JobHeader(1, 0x10);
    b.Sheet(kUserPaper, Tiny(), {Line(4, 0), Line(4, 0), Line(4, 0)});
    b.JobEnd();
    Report r = CheckStream(b.bytes.data(), b.bytes.size());
    ASSERT_TRUE(r.ok) << r.fault->Text();
    ASSERT_EQ(r.jobHeaders.size(), 2u);
    EXPECT_EQ(r.jobHeaders[0].copies, 2);
    EXPECT_EQ(r.jobHeaders[1].flags, 0x10u);
    ASSERT_EQ(r.sheets.size(), 2u);
    EXPECT_EQ(r.sheets[1].raster.InkCount(), 0u);
}

// Each kind of broken stream: the fault, its record and its byte.
TEST(StreamCheck, BrokenStreams) {
    const Bytes good = TinyStream();
    // These offsets belong to the undamaged stream. They still hold in a damaged copy for whatever
    // lies before the edit, so the cases use them both to place the damage and to state the fault.
    const std::vector<size_t> at = RecordOffsets(good);
    ASSERT_EQ(at.size(), 10u);
    // Records: 0 job header, 1 page header, 2 setup, 3 begin, 4 band, 5 tail,
    // 6 "@B", 7 data end, 8 page end, 9 job end.
    struct Case {
        const char* name;
        std::function<void(Bytes&)> breakIt;
        // Counts from 1, so index n in `at` is record n + 1; an empty stream reports 0.
        uint32_t record;
        // Counts from the start of the damaged stream and points at the byte or field at fault.
        // When data is missing it may equal the stream's size, as in the case without a job end.
        size_t offset;
        const char* message;
    };
    // Some faults concern how lines are shared out among payloads, which a byte edit cannot
    // express. This replaces the whole stream with one built by `body`. The bodies repeat the same
    // first four records, so the first band packet still starts at `at[4]`.
    auto rebuild = [](std::function<void(StreamBuilder&)> body) {
        return [body](Bytes& b) {
            StreamBuilder sb;
            body(sb);
            b = sb.bytes;
        };
    };
    // Where an edit changes a record's size, its length field changes with it, so that only the
    // intended rule breaks. The odd payload loses its trailing pad and its length drops from 16 to
    // 15, which keeps the next record in step. The extra line in the setup shows up only at the
    // end-of-page code, at `at[6] + 5`: 4 header bytes, the pad, then 0x42. Adding bit 0 to the
    // 0x04 at `at[4] + 14` inks pixel 31 of a raster 30 wide.
    std::vector<Case> cases = {
        {"empty", [](Bytes& b) { b.clear(); }, 0, 0, "empty stream"},
        {"truncated inside a record", [&](Bytes& b) { b.resize(at[2] + 10); }, 3, at[2] + 2, "runs past the end"},
        {"truncated record header", [&](Bytes& b) { b.resize(at[9] + 2); }, 10, at[9], "truncated record header"},
        {"no job end", [&](Bytes& b) { b.resize(at[9]); }, 10, at[9], "before the job end record"},
        {"page header length 99", [&](Bytes& b) { Set16(b, at[1] + 2, 99); }, 2, at[1] + 2, "the record has 100"},
        {"length below the header", [&](Bytes& b) { Set16(b, at[3] + 2, 3); }, 4, at[3] + 2, "below the 4-byte header"},
        {"job header first", [&](Bytes& b) { b.erase(b.begin(), b.begin() + 24); }, 1, 0, "begins with JOB_HEADER_RECORD"},
        {"setup missing", [&](Bytes& b) { b.erase(b.begin() + at[2], b.begin() + at[3]); }, 3, at[2],
         "PAGE_SETUP_PACKET must follow"},
        {"wrong magic", [&](Bytes& b) { b[4] = 0; }, 1, 4, "kind marker"},
        {"toner density 5", [&](Bytes& b) { b[at[2] + 12] = 5; }, 3, at[2] + 12, "toner density 5"},
        {"bytes per line not a multiple of 4", [&](Bytes& b) { Set16(b, at[2] + 30, 6); }, 3, at[2] + 30,
         "not a positive multiple of 4"},
        {"line count one more than written", [&](Bytes& b) { Set16(b, at[2] + 32, 7); }, 7, at[6] + 5,
         "ends after 6 lines; the setup announced 7"},
        {"odd payload", [&](Bytes& b) { Set16(b, at[4] + 2, 15); b.erase(b.begin() + at[4] + 15); }, 5, at[4] + 2,
         "is odd"},
        {"payload without leading pad", [&](Bytes& b) { b[at[4] + 4] = 0x00; }, 5, at[4] + 4, "not the pad code"},
        {"band code of the family but not the writer's", [&](Bytes& b) { Set16(b, at[4], 0xC0A2); }, 5, at[4],
         "the driver writes 0xC0A0"},
        {"line split across payloads",
         rebuild([](StreamBuilder& sb) {
             sb.JobHeader();
             sb.PageHeader(kUserPaper, u"Test");
             sb.PageSetup(Tiny());
             sb.Packet(0xD0A1);
             sb.Band({0x40, 0x08, 0xF0, 0x58, 0x00, 0x41, 0x01, 0x40});  // line 2 half done
             sb.Band({0x40, 0xD0, 0x08, 0x04});
             sb.Band({0x40, 0x60, 0x00, 0x41, 0x41, 0x40});
             sb.Band({0x40, 0x42});
             sb.Packet(0xD0A2);
             sb.PageEnd();
             sb.JobEnd();
         }),
         5, at[4] + 4 + 7, "payload ends inside line 2"},
        {"payload closed early inside a band",
         rebuild([](StreamBuilder& sb) {
             sb.JobHeader();
             sb.PageHeader(kUserPaper, u"Test");
             sb.PageSetup(Tiny());
             sb.Packet(0xD0A1);
             // This payload does end at a line start, but with only one of the band's three rows.
             // The fault is placed on the 0x00 that completes the row, not on the trailing pad.
             sb.Band({0x40, 0x08, 0xF0, 0x58, 0x00, 0x40});
             sb.Band({0x40, 0x41, 0x01, 0xD0, 0x08, 0x04});
             sb.Band({0x40, 0x60, 0x00, 0x41, 0x41, 0x40});
             sb.Band({0x40, 0x42});
             sb.Packet(0xD0A2);
             sb.PageEnd();
             sb.JobEnd();
         }),
         5, at[4] + 4 + 4, "payloads close at 31456 bytes or at the band's end"},
        {"tail joined to the band",
         rebuild([](StreamBuilder& sb) {
             sb.JobHeader();
             sb.PageHeader(kUserPaper, u"Test");
             sb.PageSetup(Tiny());
             sb.Packet(0xD0A1);
             // All six lines are in one payload. Each line is complete, so the fault concerns the
             // payload as a whole and is placed at its first byte.
             sb.Band({0x40, 0x08, 0xF0, 0x58, 0x00, 0x41, 0x01, 0xD0, 0x08, 0x04, 0x60, 0x00, 0x41, 0x41});
             sb.Band({0x40, 0x42});
             sb.Packet(0xD0A2);
             sb.PageEnd();
             sb.JobEnd();
         }),
         5, at[4] + 4, "across the band boundary before line 3"},
        {"tail coded against the band", [&](Bytes& b) { b[at[5] + 5] = 0x41; b[at[5] + 6] = 0x40; }, 6, at[5] + 5,
         "first of the tail, is coded against the line before it"},
        {"ink in the tail", [&](Bytes& b) { b[at[5] + 6] = 0x10; }, 6, at[5] + 6, "3-line tail but is not blank"},
        {"band data after the end-of-page code",
         [&](Bytes& b) {
             // The tail record is copied out first, because a vector must not insert a range of
             // its own elements.
             Bytes extra(b.begin() + static_cast<long>(at[5]), b.begin() + static_cast<long>(at[6]));
             b.insert(b.begin() + static_cast<long>(at[7]), extra.begin(), extra.end());
         },
         8, at[7], "band data after the end-of-page code"},
        {"code after the end-of-page code", [&](Bytes& b) { Set16(b, at[6] + 2, 8); b.insert(b.begin() + at[6] + 6, {0x40, 0x40}); },
         7, at[6] + 6, "after the end-of-page code"},
        {"no end-of-page code", [&](Bytes& b) { b.erase(b.begin() + at[6], b.begin() + at[7]); }, 7, at[6],
         "without the end-of-page code"},
        {"bits beyond the width", [&](Bytes& b) { b[at[4] + 14] = 0x05; }, 5, at[4] + 14, "beyond the raster width of 30"},
        {"data after the job end", [&](Bytes& b) { b.push_back(0); }, 11, good.size(), "1 bytes after the job end"},
        {"page end flag 2", [&](Bytes& b) { b[at[8] + 4] = 2; }, 9, at[8] + 4, "neither 0 nor 1"},
    };
    for (const Case& c : cases) {
        Bytes b = good;
        c.breakIt(b);
        Report r = CheckStream(b.data(), b.size());
        ASSERT_FALSE(r.ok) << c.name;
        ASSERT_TRUE(r.fault) << c.name;
        EXPECT_NE(r.fault->message.find(c.message), std::string::npos) << c.name << ": " << r.fault->Text();
        EXPECT_EQ(r.fault->record, c.record) << c.name << ": " << r.fault->Text();
        EXPECT_EQ(r.fault->offset, c.offset) << c.name << ": " << r.fault->Text();
    }
}

TEST(StreamCheck, PaperTableMismatches) {
    auto g = TableGeometry(9, 300, false);
    SetupSpec s;
    s.left = g->left;
    s.top = g->top;
    s.bytesPerLine = g->bytesPerLine;
    s.lines = g->lines;
    s.paperWidth = g->paperWidth;
    s.paperHeight = g->paperHeight;
    std::vector<Line> rows(s.lines - 3u, Line(s.bytesPerLine, 0));
    // Each setup is a copy of the matching A4 geometry with one field changed, so the message can
    // come from that field alone. The rows are blank and stay the same for all cases.
    struct Case {
        const char* name;
        SetupSpec setup;
        const char* message;
    } cases[] = {
        {"paper size", [&] { auto t = s; t.paperHeight += 1; return t; }(), "is not that of paper code 9"},
        {"left margin", [&] { auto t = s; t.left = 0; return t; }(), "left margin 0 on portrait paper code 9"},
        {"line count", [&] { auto t = s; t.lines += 1; return t; }(), "line count"},
    };
    for (const Case& c : cases) {
        Bytes stream = korv::testsupport::OneJob(9, c.setup, {rows});
        Report r = CheckStream(stream.data(), stream.size());
        ASSERT_FALSE(r.ok) << c.name;
        EXPECT_NE(r.fault->message.find(c.message), std::string::npos) << c.name << ": " << r.fault->Text();
        CheckOptions lenient;
        lenient.paperTable = false;
        // With the table switched off, the changed paper size and margin must pass. The line count
        // case is left out, since its setup asks for one row more than `rows` holds.
        if (std::string(c.name) != "line count") {
            Report r2 = CheckStream(stream.data(), stream.size(), lenient);
            EXPECT_TRUE(r2.ok) << c.name;
        }
    }
}

// A sheet cut short after whole bands is sound only when its page end
// says the driver ran out of memory.
TEST(StreamCheck, SheetEndingShort) {
    SetupSpec s = Tiny();
    // The setup announces 214 lines, but only the first band of 208 is sent before the end-of-page
    // code. Ending on a band boundary leaves the short count as the one thing to judge.
    s.lines = 208 + 3 + 3;  // bands of 208 and 3 rows, then the tail
    std::vector<Line> band(208, Line(4, 0x10));
    for (uint8_t outOfMemory : {0, 1}) {
        StreamBuilder b;
        b.JobHeader();
        b.PageHeader(kUserPaper, u"Test");
        b.PageSetup(s);
        b.Packet(0xD0A1);
        for (const Bytes& p : korv::testsupport::CodeBand(band, 0, 208)) b.Band(p);
        // Start of the last band packet. Its 4-byte header and the pad come first, so the 0x42
        // that ends the page too early lies at `end + 5`.
        size_t end = b.bytes.size();
        b.Band({0x40, 0x42});
        b.Packet(0xD0A2);
        b.PageEnd(outOfMemory);
        b.JobEnd();
        Report r = CheckStream(b.bytes.data(), b.bytes.size());
        if (outOfMemory) {
            ASSERT_TRUE(r.ok) << r.fault->Text();
            ASSERT_EQ(r.notes.size(), 1u);
            EXPECT_NE(r.notes[0].find("ends after 208 lines"), std::string::npos) << r.notes[0];
            EXPECT_TRUE(r.sheets[0].outOfMemory);
        } else {
            ASSERT_FALSE(r.ok);
            EXPECT_EQ(r.fault->offset, end + 5) << r.fault->Text();
            EXPECT_NE(r.fault->message.find("ends after 208 lines; the setup announced 214"), std::string::npos)
                << r.fault->Text();
        }
    }
}

// Random mutations of a valid stream never crash the checker and always
// give either a sound report or a fault inside the data.
TEST(StreamCheck, SurvivesRandomMutations) {
    std::mt19937 rng(20261216);
    SetupSpec s = Tiny();
    s.bytesPerLine = 8;
    s.lines = 12;
    s.paperWidth = 64;
    std::vector<Line> rows = RandomRows(rng, 9, 8, 8);
    const Bytes good = korv::testsupport::OneJob(kUserPaper, s, {rows, rows});
    CheckOptions small;
    small.maxRasterBytes = 1 << 16;  // mutated setups may announce huge rasters
    // Each good sheet needs 8 * 12 = 96 raster bytes, well under the limit. If the unedited stream
    // failed, the rounds below would show nothing about the mutations.
    ASSERT_TRUE(CheckStream(good.data(), good.size(), small).ok);
    for (int round = 0; round < 4000; ++round) {
        Bytes b = good;
        int edits = 1 + static_cast<int>(rng() % 4);
        // An edit may cut the stream to nothing, and the remainder by `b.size()` below needs at
        // least one byte.
        for (int e = 0; e < edits && !b.empty(); ++e) {
            size_t p = rng() % b.size();
            switch (rng() % 5) {
            case 0: b[p] = static_cast<uint8_t>(rng()); break;
            case 1: b[p] ^= static_cast<uint8_t>(1u << (rng() % 8)); break;
            case 2: b.resize(p); break;
            case 3: b.insert(b.begin() + static_cast<long>(p), static_cast<uint8_t>(rng())); break;
            case 4: b.erase(b.begin() + static_cast<long>(p)); break;
            }
        }
        Report r = CheckStream(b.data(), b.size(), small);
        // A mutated stream may still be sound, for instance when an edit writes back the same
        // byte, so neither result is required. The generator has a fixed seed, so the round number
        // in a failure is enough to repeat it.
        if (!r.ok) {
            ASSERT_TRUE(r.fault) << round;
            EXPECT_LE(r.fault->offset, b.size()) << round;
            EXPECT_FALSE(r.fault->message.empty()) << round;
        }
    }
}

TEST(StreamCheckTool, WritesImagesAndReportsFaults) {
    namespace fs = std::filesystem;
    // The process id keeps test runs going on at the same time out of each other's files.
    fs::path dir = fs::temp_directory_path() / ("korv-streamcheck-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    Bytes good = TinyStream();
    Bytes bad = good;
    bad[4] = 0;
    // The stream object is a temporary, so the file is flushed and closed at the end of the
    // statement, before the tool opens it.
    std::ofstream(dir / "good.bin", std::ios::binary).write(reinterpret_cast<const char*>(good.data()), static_cast<long>(good.size()));
    std::ofstream(dir / "bad.bin", std::ios::binary).write(reinterpret_cast<const char*>(bad.data()), static_cast<long>(bad.size()));
    std::string tool = KORV_STREAMCHECK_TOOL;
    auto run = [&](const std::string& args) {
        // Both output streams go to one file, so a test sees usage and error texts along with the
        // report. `system` returns a wait status, from which WEXITSTATUS takes the tool's own exit
        // code.
        std::string cmd = tool + " " + args + " > " + (dir / "out.txt").string() + " 2>&1";
        int rc = std::system(cmd.c_str());
        std::ifstream in(dir / "out.txt");
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return std::make_pair(WEXITSTATUS(rc), text);
    };
    auto [rc, text] = run("--png " + dir.string() + " --pbm " + dir.string() + " " + (dir / "good.bin").string());
    EXPECT_EQ(rc, 0) << text;
    EXPECT_NE(text.find("OK: 10 records, 1 sheets"), std::string::npos) << text;
    EXPECT_TRUE(fs::exists(dir / "sheet-001.png"));
    ASSERT_TRUE(fs::exists(dir / "sheet-001.pbm"));
    // A raw PBM is its text header of 8 bytes followed by the packed rows, 4 * 6 = 24 bytes, 32 in
    // all.
    EXPECT_EQ(fs::file_size(dir / "sheet-001.pbm"), std::string("P4\n32 6\n").size() + 4 * 6);

    std::tie(rc, text) = run((dir / "bad.bin").string());
    EXPECT_EQ(rc, 1);
    EXPECT_NE(text.find("FAULT: byte 4, record 1 (JOB_HEADER_RECORD at byte 0): kind marker"), std::string::npos) << text;
    std::tie(rc, text) = run((dir / "missing.bin").string());
    EXPECT_EQ(rc, 2);
    fs::remove_all(dir);
}

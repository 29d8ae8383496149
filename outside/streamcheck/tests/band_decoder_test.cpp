/*
 * Runs the band decoder on hand-coded lines, on broken codes whose fault position is known, and on
 * random rasters. A literally coded line goes first in the form and fault tests, because skips and
 * 0x41 take their bytes from the line above. The codes under test follow that prefix in one
 * buffer, and the decoder counts fault offsets from the start of the buffer, so the prefix length
 * must be added or taken off when positions are compared. The round trip relies on the decoder
 * keeping its state between Feed calls.
 */
#include "streamcheck/band_decoder.h"

#include <gtest/gtest.h>

#include <random>

#include "testsupport/stream_builder.h"

using korv::imaging::Bitmap1;
using korv::streamcheck::BandDecoder;
using korv::testsupport::Bytes;
using korv::testsupport::Line;

namespace {

// Decodes `codes` as the second line of a W-byte page whose first line is
// `previous` (coded as a literal), and returns the second line.
struct Decoded {
    bool ok;
    std::string error;
    Line line;
};

// The first line is coded with no line above it, so `head` is the offset where the codes under
// test begin. Success takes an accepted feed, two finished lines and a decoder standing at a line
// start; codes that stop halfway through the second line therefore fail too, with an empty error
// text.
Decoded SecondLine(const Bytes& codes, const Line& previous) {
    Bytes all{0x40};
    korv::testsupport::CodeLine(all, previous, nullptr);
    size_t head = all.size();
    all.insert(all.end(), codes.begin(), codes.end());
    uint32_t w = static_cast<uint32_t>(previous.size());
    Bitmap1 image = Bitmap1::Blank(w * 8, 2, w);
    BandDecoder d(w, 2, &image);
    Decoded r;
    r.ok = d.Feed(all.data(), all.size()) && d.LinesDone() == 2 && d.AtLineStart();
    if (d.Failed()) r.error = d.Error() + " @" + std::to_string(d.ErrorOffset() - head);
    r.line.assign(image.Row(1), image.Row(1) + w);
    return r;
}

Line Filled(size_t n, uint8_t v) { return Line(n, v); }

Line Concat(std::initializer_list<Line> parts) {
    Line out;
    for (const Line& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

}  // namespace

// Each code form against a previous line of 0x11 bytes, 320 bytes wide, so
// that skipped bytes show as 0x11.
TEST(BandDecoder, CodeForms) {
    const size_t w = 320;
    const Line prev = Filled(w, 0x11);
    auto rest = [&](size_t used) { return Filled(w - used, 0x11); };
    // The short codes hold counts in two fields of three bits: 0xD3 is 11 010 011, a run of 2 and
    // then 3 literals. A prefix adds multiples of 8: 0xA2 gives 16 and 0x20 gives 4, a run of 20.
    // The skip of 300 is 31 * 8 from 0x9F, 6 * 8 from 0x86 and 4 from the low bits of 0x14, whose
    // middle bits ask for 2 literals.
    struct Case {
        const char* name;
        Bytes codes;
        Line want;
    } cases[] = {
        {"run of five 0x43 without data byte", {0xE8, 0x41}, Concat({Filled(5, 0x43), rest(5)})},
        {"run of twenty 0x43 with long prefix", {0xA2, 0x20, 0x41}, Concat({Filled(20, 0x43), rest(20)})},
        {"single 0x43 then three literals", {0xCB, 1, 2, 3, 0x41}, Concat({{0x43, 1, 2, 3}, rest(4)})},
        {"run of two then nine literals", {0xA1, 0x51, 7, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0x41},
         Concat({{7, 7, 1, 2, 3, 4, 5, 6, 7, 8, 9}, rest(11)})},
        {"skip of 300 as 248 and 48, four carried", {0x9F, 0x86, 0x14, 0xAA, 0xBB, 0x41},
         Concat({Filled(300, 0x11), {0xAA, 0xBB}, rest(302)})},
        {"run code 0x43-0x47 skips and eats its data byte", {0x45, 0x99, 0x08, 0x22, 0x41},
         Concat({Filled(5, 0x11), {0x22}, rest(6)})},
        {"run then literal in one short code", {0xD3, 0x55, 0x66, 0x77, 0x88, 0x41},
         Concat({{0x55, 0x55, 0x66, 0x77, 0x88}, rest(5)})},
        {"long run after a long prefix", {0xA1, 0x88, 0x00, 0x41}, Concat({Filled(9, 0x00), rest(9)})},
        {"short run then long literal", {0xA1, 0x5A, 0x00, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0x41},
         Concat({{0, 0, 0}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, rest(13)})},
        {"implicit byte then long literal", {0xA1, 0x48, 1, 2, 3, 4, 5, 6, 7, 8, 0x41},
         Concat({{0x43, 1, 2, 3, 4, 5, 6, 7, 8}, rest(9)})},
        {"0xC0 form as a pure skip", {0xC3, 0x08, 0x33, 0x41}, Concat({Filled(3, 0x11), {0x33}, rest(4)})},
        {"pads between codes change nothing", {0x40, 0x08, 0x5A, 0x40, 0x41}, Concat({{0x5A}, rest(1)})},
        {"whole line equal to the previous", {0x41}, prev},
    };
    for (const Case& c : cases) {
        Decoded d = SecondLine(c.codes, prev);
        EXPECT_TRUE(d.ok) << c.name << ": " << d.error;
        EXPECT_EQ(d.line, c.want) << c.name;
    }
}

TEST(BandDecoder, FaultsNameThePosition) {
    const Line prev = Filled(16, 0x11);
    // The line is 16 bytes wide, so the 248-byte skip of 0x9F fails at offset 0. In the second
    // case 0x81 skips 8 and 0x5F skips 7 more, to position 15; its run of 3 would reach 18, so the
    // fault belongs to offset 1.
    struct Case {
        const char* name;
        Bytes codes;
        bool strict;
        const char* message;
        size_t at;  // offset within `codes`
    } cases[] = {
        {"literal past the line end", {0x9F, 0x10}, false, "past its end", 0},
        {"run past the line end", {0x81, 0x5F, 0x00}, false, "past its end", 1},
        {"end code inside a line", {0x08, 0x00, 0x42}, false, "end-of-page code at position 1", 2},
        {"line after the last announced", {0x41, 0x41}, false, "after the last of the 2", 1},
        {"byte after the end code", {0x41, 0x42, 0x40}, false, "after the end-of-page code", 2},
        {"0x43 as run data (strict)", {0x50, 0x43, 0x41}, true, "0x43 sent as run data", 1},
        {"literal starting with 0x43 (strict)", {0x10, 0x43, 0x01, 0x41}, true, "literal starting with 0x43", 1},
    };
    for (const Case& c : cases) {
        Bytes all{0x40};
        korv::testsupport::CodeLine(all, prev, nullptr);
        size_t head = all.size();
        all.insert(all.end(), c.codes.begin(), c.codes.end());
        BandDecoder::Options o;
        o.strict = c.strict;
        BandDecoder d(16, 2, nullptr, o);
        EXPECT_FALSE(d.Feed(all.data(), all.size())) << c.name;
        EXPECT_NE(d.Error().find(c.message), std::string::npos) << c.name << ": " << d.Error();
        EXPECT_EQ(d.ErrorOffset(), head + c.at) << c.name;
        // The same codes are sound for a lenient reader where only writer rules broke.
        if (c.strict) {
            BandDecoder lenient(16, 2);
            EXPECT_TRUE(lenient.Feed(all.data(), all.size())) << c.name;
        }
    }
}

// The blank band as the driver writes it, with a line width that is a
// whole multiple of 255 (the literal zero byte opens the second line).
TEST(BandDecoder, BlankBandWithWidthOf255Multiple) {
    const uint32_t w = 1020, lines = 3;
    Bytes codes{0x40};
    // 0xBF adds 31 * 8 = 248 and 0xB8 adds 7, so each triple is a run of 255 zeros and four fill
    // the 1020 bytes. The line ends by reaching its width, so no 0x41 follows.
    for (int i = 0; i < 4; ++i) codes.insert(codes.end(), {0xBF, 0xB8, 0x00});
    codes.insert(codes.end(), {0x08, 0x00});
    codes.insert(codes.end(), lines - 1, 0x41);
    Bitmap1 image = Bitmap1::Blank(w * 8, lines, w);
    // Starting from all ink shows that the decoder stores the zeros itself; a blank bitmap would
    // pass the ink count untouched.
    image.bits.assign(image.bits.size(), 0xFF);
    BandDecoder d(w, lines, &image);
    ASSERT_TRUE(d.Feed(codes.data(), codes.size())) << d.Error();
    EXPECT_EQ(d.LinesDone(), lines);
    EXPECT_EQ(image.InkCount(), 0u);
}

// Random rasters coded by the test writer decode to themselves, fed whole
// and fed in pieces of every size from 1 byte, so codes split anywhere.
TEST(BandDecoder, RoundTripAcrossAnySplit) {
    std::mt19937 rng(7);
    const uint32_t w = 40, lines = 30;
    std::vector<Line> rows(lines, Line(w));
    for (uint32_t y = 0; y < lines; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            // Of ten bytes about three are 0x43, which has runs without a data byte, three are
            // zero, two repeat the byte above so that skips arise, and two are random.
            uint32_t r = rng() % 10;
            rows[y][x] = r < 3 ? 0x43 : r < 6 ? 0 : r < 8 ? (y ? rows[y - 1][x] : 0) : static_cast<uint8_t>(rng());
        }
    }
    Bytes codes{0x40};
    for (uint32_t y = 0; y < lines; ++y) korv::testsupport::CodeLine(codes, rows[y], y ? &rows[y - 1] : nullptr);
    codes.push_back(0x42);
    // Each size gets a new decoder and image. Size 1 breaks the stream between all bytes, even
    // between a prefix and the code it extends.
    for (size_t piece : {codes.size(), size_t(1), size_t(2), size_t(3), size_t(7), size_t(255)}) {
        Bitmap1 image = Bitmap1::Blank(w * 8, lines, w);
        BandDecoder::Options o;
        o.strict = true;
        BandDecoder d(w, lines, &image, o);
        for (size_t at = 0; at < codes.size(); at += piece)
            ASSERT_TRUE(d.Feed(codes.data() + at, std::min(piece, codes.size() - at))) << piece << ": " << d.Error();
        ASSERT_TRUE(d.Ended()) << piece;
        for (uint32_t y = 0; y < lines; ++y)
            EXPECT_EQ(Line(image.Row(y), image.Row(y) + w), rows[y]) << "piece " << piece << " line " << y;
    }
}

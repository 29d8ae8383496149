// The decoder: every code form (including those the encoder never makes),
// corrupt data rejected without overrunning anything, data in pieces.
#include <gtest/gtest.h>

#include <string>

#include "band_test_util.h"

namespace {

using bandtest::Bytes;
using bandtest::DecodeAll;

// Feeds hand-written code bytes to the band decoder and checks status, decoded lines and bytes
// consumed. The parameterised cases decode a known 16-byte line first, so whatever a code skips
// shows up as bytes of that line. The remaining tests use narrow lines, where a code overshoots
// easily, and cover both the whole-band call and the incremental one, which keeps its state in a
// BAND_DECODER over a line buffer the caller owns. Guard bytes of 0xEE around the buffers reveal
// stray writes.
Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// The previous line of every case: 16 literal bytes 0x10..0x1F.
const Bytes kPrevious = {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17,
                         0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x1D, 0x1E, 0x1F};
// 0xA2 carries 2 x 8 = 16 and 0xC0 adds no further length and no skip, so the 16 bytes that follow
// are one literal filling the line. Must stay below kPrevious, because objects here are
// initialised in order of definition.
const Bytes kPreviousCodes = Cat({{0xA2, 0xC0}, kPrevious});

struct CodeCase {
    std::string name;
    Bytes codes;     // the second line
    Bytes expected;  // the second line decoded
};

// googletest finds this by argument-dependent lookup, so it has to stay in the namespace of
// CodeCase.
void PrintTo(const CodeCase& c, std::ostream* os) { *os << c.name; }

class DecodeCodes : public ::testing::TestWithParam<CodeCase> {};

TEST_P(DecodeCodes, MeansWhatTheFormatSays) {
    const CodeCase& c = GetParam();
    const auto d = DecodeAll(Cat({kPreviousCodes, c.codes}), 16);
    // NEED_DATA is the normal result here: the input ends without an end-of-page code. Only
    // atLineStart tells a finished second line from one cut short.
    ASSERT_EQ(d.status, BC_DECODE_NEED_DATA);
    EXPECT_TRUE(d.atLineStart);
    ASSERT_EQ(d.lines.size(), 32u);
    EXPECT_EQ(Bytes(d.lines.begin(), d.lines.begin() + 16), kPrevious);
    EXPECT_EQ(Bytes(d.lines.begin() + 16, d.lines.end()), c.expected);
}

// The previous line with some bytes replaced from position at.
Bytes Prev(size_t at, Bytes with) {
    // Works on a copy and does not check bounds: at plus the replacement's length must stay within
    // 16.
    Bytes line = kPrevious;
    for (size_t i = 0; i < with.size(); ++i) line[at + i] = with[i];
    return line;
}
Bytes Times(size_t n, BYTE v) { return Bytes(n, v); }

// Short codes pack a length times 8 plus a skip: 0x0A is 8 + 2, one literal after skipping 2, and
// 0x5B is 0x40 + 3 x 8 + 3, a run of 3 after skipping 3. After a prefix, 0xA1 0x12 gives a run of
// 8 + 2 = 10, then 2 literals. A run of length zero still consumes its value byte, so 0x99
// vanishes in those cases. Case names become test names, so they must be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Codes, DecodeCodes,
    ::testing::Values(
        CodeCase{"SameLine", {0x41}, kPrevious},
        CodeCase{"PadsAreNothing", {0x40, 0x40, 0x41}, kPrevious},
        CodeCase{"SkipThenLiteral", {0x0A, 0xAA, 0x41}, Prev(2, {0xAA})},
        CodeCase{"SkipCodesReachTheLineEnd", {0x82}, kPrevious},
        CodeCase{"SkipThenRun", {0x5B, 0x77, 0x41}, Prev(3, {0x77, 0x77, 0x77})},
        CodeCase{"RunCodeOfLengthZeroStillTakesItsByte", {0x45, 0x99, 0x08, 0x77, 0x41}, Prev(5, {0x77})},
        CodeCase{"ShortSkipForm", {0xC3, 0x08, 0x55, 0x41}, Prev(3, {0x55})},
        CodeCase{"One43", {0xC8, 0x41}, Prev(0, {0x43})},
        CodeCase{"One43ThenLiterals", {0xCA, 1, 2, 0x41}, Prev(0, {0x43, 1, 2})},
        CodeCase{"Run43", {0xD0, 0x41}, Prev(0, {0x43, 0x43})},
        CodeCase{"RunThenLiterals", {0xD2, 0x66, 1, 2, 0x41}, Prev(0, {0x66, 0x66, 1, 2})},
        CodeCase{"LongRunThenLiterals", {0xA1, 0x12, 0x66, 1, 2, 0x41},
                 Prev(0, Cat({Times(10, 0x66), {1, 2}}))},
        CodeCase{"LongSkipRun", {0xA1, 0x81, 0x66, 0x41}, Prev(1, Times(8, 0x66))},
        CodeCase{"LongSkipLiteral", {0xA1, 0xC1, 1, 2, 3, 4, 5, 6, 7, 8, 0x41}, Prev(1, {1, 2, 3, 4, 5, 6, 7, 8})},
        CodeCase{"LongRunOf43", {0xA1, 0x20, 0x41}, Prev(0, Times(12, 0x43))},
        CodeCase{"Long43ThenLiterals", {0xA1, 0x48, 1, 2, 3, 4, 5, 6, 7, 8, 0x41},
                 Prev(0, {0x43, 1, 2, 3, 4, 5, 6, 7, 8})},
        CodeCase{"LongRunOfLengthZeroThenLiterals", {0xA1, 0x40, 0x99, 1, 2, 3, 4, 5, 6, 7, 8, 0x41},
                 Prev(0, {1, 2, 3, 4, 5, 6, 7, 8})},
        CodeCase{"LongRunOfOneThenLiterals", {0xA0, 0x49, 0x99, 1, 0x41}, Prev(0, {0x99, 1})}),
    [](const ::testing::TestParamInfo<CodeCase>& info) { return info.param.name; });

struct CorruptCase {
    std::string name;
    DWORD cbLine;
    DWORD lines;  // lines the reader wants
    Bytes data;
    BC_DECODE_STATUS status;  // what the decoder reports for the whole data
};

TEST(DecodeBand, RejectsCorruptDataWithoutOverrun) {
    // Widths are chosen so that one code overshoots: 0x38 asks for 7 literals and 0xE8 for five
    // 0x43 in a line of 4, and 0xBF 0xB8 for a run of 31 x 8 + 7 = 255 in a line of 8. In the
    // two-line case 3 + 2 literals overfill only the second line.
    const CorruptCase cases[] = {
        {"LiteralPastLineEnd", 4, 1, {0x38, 1, 2, 3, 4, 5, 6, 7}, BC_DECODE_BAD_DATA},
        {"SkipAndLiteralPastLineEnd", 4, 1, {0x0F, 1}, BC_DECODE_BAD_DATA},
        {"RunPastLineEnd", 4, 1, {0x68, 9}, BC_DECODE_BAD_DATA},
        {"LongRunPastLineEnd", 8, 1, {0xBF, 0xB8, 0x00}, BC_DECODE_BAD_DATA},
        {"SkipPastLineEnd", 4, 1, {0x81}, BC_DECODE_BAD_DATA},
        {"ImplicitBytesPastLineEnd", 4, 1, {0xE8}, BC_DECODE_BAD_DATA},
        {"SecondLinePastItsEnd", 4, 2, {0x60, 0, 0x18, 1, 2, 3, 0x10, 4, 5}, BC_DECODE_BAD_DATA},
        {"EndsInsidePrefix", 8, 1, {0xA1}, BC_DECODE_NEED_DATA},
        {"EndsBeforeRunValue", 4, 1, {0x58}, BC_DECODE_NEED_DATA},
        {"EndsInsideLiteral", 4, 1, {0x20, 1, 2}, BC_DECODE_NEED_DATA},
        {"EndsMidLine", 8, 1, {0x20, 1, 2, 3, 4}, BC_DECODE_NEED_DATA},
        {"TooFewLines", 4, 2, {0x60, 0}, BC_DECODE_NEED_DATA},
        {"NoData", 4, 1, {}, BC_DECODE_NEED_DATA},
        {"EndOfPageTooEarly", 4, 2, {0x40, 0x60, 0, 0x40, 0x42}, BC_DECODE_END_OF_PAGE},
        {"EndOfPageMidLine", 8, 1, {0x20, 1, 2, 3, 4, 0x42}, BC_DECODE_END_OF_PAGE},
    };
    for (const CorruptCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DecodeAll(c.data, c.cbLine).status, c.status);
        // The whole-band reader fails and writes nothing past its output.
        Bytes out(c.cbLine * c.lines + 16, 0xEE);
        // Must fail for NEED_DATA and END_OF_PAGE too, since the wanted lines never all arrive.
        EXPECT_FALSE(DecodeBand(c.data.data(), static_cast<DWORD>(c.data.size()), c.cbLine, c.lines, out.data()));
        for (size_t i = c.cbLine * c.lines; i < out.size(); ++i) ASSERT_EQ(out[i], 0xEE);
    }
}

TEST(DecodeBand, StopsAtTheWantedLinesAndLeavesTheRest) {
    // A pad, a line of four 0x05, the same line again, a line of four 0x07, then end of page.
    // Asking for two lines succeeds without needing the third.
    const Bytes data = {0x40, 0x60, 0x05, 0x41, 0x60, 0x07, 0x42};
    Bytes out(8);
    ASSERT_TRUE(DecodeBand(data.data(), static_cast<DWORD>(data.size()), 4, 2, out.data()));
    EXPECT_EQ(out, Bytes(8, 0x05));

    Bytes line(4);
    BAND_DECODER decoder;
    InitBandDecoder(&decoder, line.data(), 4);
    DWORD used = 0;
    Bytes lines;
    EXPECT_EQ(DecodeBandData(&decoder, data.data(), static_cast<DWORD>(data.size()), &used,
                             bandtest::AppendLine, &lines),
              BC_DECODE_END_OF_PAGE);
    // The end-of-page byte itself counts as used.
    EXPECT_EQ(used, data.size());
    EXPECT_EQ(lines, Cat({Bytes(8, 0x05), Bytes(4, 0x07)}));
}

TEST(DecodeBandData, BadDataStaysBad) {
    Bytes line(4);
    BAND_DECODER decoder;
    InitBandDecoder(&decoder, line.data(), 4);
    // 0x60 0x01 completes a line; 0x68 then asks for a run of 5 in a line of 4. It is refused on
    // the code byte, so its value 0x02 stays unconsumed.
    const Bytes bad = {0x60, 0x01, 0x68, 0x02};
    DWORD used = 0;
    EXPECT_EQ(DecodeBandData(&decoder, bad.data(), 4, &used, nullptr, nullptr), BC_DECODE_BAD_DATA);
    EXPECT_EQ(used, 3u);  // the run code that reaches past the line end
    const Bytes good = {0x60, 0x01};
    // The error lives in the decoder, so neither valid codes nor an empty call clears it.
    EXPECT_EQ(DecodeBandData(&decoder, good.data(), 2, &used, nullptr, nullptr), BC_DECODE_BAD_DATA);
    EXPECT_EQ(DecodeBandData(&decoder, good.data(), 0, &used, nullptr, nullptr), BC_DECODE_BAD_DATA);
}

TEST(DecodeBandData, FirstLineIsCodedAgainstWhite) {
    Bytes line(4, 0xFF);  // whatever the buffer held before
    BAND_DECODER decoder;
    InitBandDecoder(&decoder, line.data(), 4);
    const Bytes data = {0x0A, 0x7F, 0x41};  // skip 2, literal 0x7F, rest as before
    Bytes lines;
    ASSERT_EQ(DecodeBandData(&decoder, data.data(), 3, nullptr, bandtest::AppendLine, &lines), BC_DECODE_NEED_DATA);
    // The zeros at the skipped places prove that the old 0xFF does not leak through. The extra
    // parentheses keep the macro from splitting at the commas.
    EXPECT_EQ(lines, (Bytes{0x00, 0x00, 0x7F, 0x00}));
}

TEST(DecodeBandData, RandomBytesNeverOverrun) {
    // Whatever arrives, the decoder touches only its line buffer; the guards
    // around it stay as they were.
    std::mt19937 rng(20261216);
    for (int round = 0; round < 3000; ++round) {
        const DWORD w = 1 + rng() % 40;
        // 16 guard bytes on each side of the line.
        Bytes guarded(w + 32, 0xEE);
        BYTE* line = guarded.data() + 16;
        BAND_DECODER decoder;
        InitBandDecoder(&decoder, line, w);
        Bytes data(rng() % 120);
        for (BYTE& b : data) b = static_cast<BYTE>(rng());
        // The status is ignored because random bytes may end in any of them.
        DecodeBandData(&decoder, data.data(), static_cast<DWORD>(data.size()), nullptr, nullptr, nullptr);
        for (size_t i = 0; i < 16; ++i) {
            ASSERT_EQ(guarded[i], 0xEE);
            ASSERT_EQ(guarded[16 + w + i], 0xEE);
        }
        // Equality is allowed: a position of w is the line's end, not yet past it.
        ASSERT_LE(decoder.dwPosition, w);
    }
}

}  // namespace

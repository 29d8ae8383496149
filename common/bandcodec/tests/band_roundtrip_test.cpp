// decode(encode(band)) == band over random and structured bands (fixed
// seeds), with the framing rules checked on every payload.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "band_test_util.h"

namespace {

using bandtest::Bytes;
using bandtest::Collector;

using Generator = std::function<Bytes(std::mt19937&, DWORD w, DWORD rows)>;

Bytes RandomBytes(std::mt19937& rng, DWORD w, DWORD rows) {
    Bytes b(static_cast<size_t>(w) * rows);
    for (BYTE& v : b) v = static_cast<BYTE>(rng());
    return b;
}

// Runs of random length over the byte values that have codes of their own.
Bytes AwkwardRuns(std::mt19937& rng, DWORD w, DWORD rows) {
    static const BYTE values[] = {0x00, 0xFF, 0x43, 0x40, 0x41, 0x42, 0x80, 0xC0};
    Bytes b(static_cast<size_t>(w) * rows);
    size_t i = 0;
    while (i < b.size()) {
        const BYTE v = values[rng() % 8];
        size_t n = 1 + rng() % ((rng() % 4 == 0) ? 300 : 9);
        for (; n > 0 && i < b.size(); --n) b[i++] = v;
    }
    return b;
}

// Each line is the one above with a few bytes changed: long skips, short
// differences, sometimes 0x43, sometimes a whole new line.
Bytes MutatedLines(std::mt19937& rng, DWORD w, DWORD rows) {
    Bytes b(static_cast<size_t>(w) * rows);
    for (DWORD x = 0; x < w; ++x) b[x] = (rng() % 3 == 0) ? static_cast<BYTE>(rng()) : 0;
    for (DWORD y = 1; y < rows; ++y) {
        BYTE* line = &b[static_cast<size_t>(y) * w];
        std::copy(line - w, line, line);
        if (rng() % 10 == 0) {
            for (DWORD x = 0; x < w; ++x) line[x] = static_cast<BYTE>(rng() % 4 == 0 ? rng() : 0);
            continue;
        }
        const DWORD changes = rng() % 12;
        for (DWORD c = 0; c < changes; ++c) {
            const DWORD at = rng() % w;
            const DWORD len = 1 + rng() % 20;
            const BYTE v = (rng() % 4 == 0) ? 0x43 : static_cast<BYTE>(rng());
            const bool same = rng() % 2 == 0;
            for (DWORD x = at; x < w && x < at + len; ++x) line[x] = same ? v : static_cast<BYTE>(rng());
        }
    }
    return b;
}

// Text-like: white lines with short strokes that repeat for a few lines.
Bytes TextLike(std::mt19937& rng, DWORD w, DWORD rows) {
    Bytes b(static_cast<size_t>(w) * rows, 0);
    for (DWORD y = 0; y < rows; ++y) {
        if (y % 12 >= 9) continue;  // leading between text lines
        BYTE* line = &b[static_cast<size_t>(y) * w];
        std::mt19937 glyphs(y / 12 * 7919 + (y % 3));  // lines of one text row share strokes
        for (DWORD x = 0; x < w; ++x) line[x] = (glyphs() % 5 == 0) ? static_cast<BYTE>(glyphs()) : 0;
        if (rng() % 8 == 0) line[rng() % w] ^= 0x43;
    }
    return b;
}

void CheckFraming(const Collector& c, DWORD w) {
    Bytes line(w);
    BAND_DECODER decoder;
    InitBandDecoder(&decoder, line.data(), w);
    for (const Bytes& p : c.payloads) {
        ASSERT_GE(p.size(), 2u);
        ASSERT_EQ(p.front(), BC_PAD);
        ASSERT_EQ(p.size() % 2, 0u);
        ASSERT_LE(p.size(), BC_MAX_PAYLOAD);
        ASSERT_EQ(DecodeBandData(&decoder, p.data(), static_cast<DWORD>(p.size()), nullptr, nullptr, nullptr),
                  BC_DECODE_NEED_DATA);
        ASSERT_TRUE(BandDecoderAtLineStart(&decoder)) << "a payload ends inside a line";
    }
    for (size_t i = 0; i + 1 < c.payloads.size(); ++i) {
        // A payload closes only once it is full, or early when the next line
        // would not fit.
        ASSERT_TRUE(c.payloads[i].size() >= BC_PAYLOAD_CLOSE ||
                    c.payloads[i].size() + BcMaxCodedLine(w) + 1 > BC_MAX_PAYLOAD);
    }
}

struct Family {
    std::string name;
    Generator make;
};

void PrintTo(const Family& f, std::ostream* os) { *os << f.name; }

class RoundTrip : public ::testing::TestWithParam<Family> {};

TEST_P(RoundTrip, DecodesToTheBandItCoded) {
    std::mt19937 rng(7 + GetParam().name.size());
    const DWORD widths[] = {4, 8, 12, 252, 256, 260, 508, 1020, 1112};
    for (DWORD w : widths) {
        for (DWORD rows : {1u, 2u, 3u, 17u, 64u}) {
            SCOPED_TRACE(GetParam().name + " w=" + std::to_string(w) + " rows=" + std::to_string(rows));
            const Bytes band = GetParam().make(rng, w, rows);
            Collector c;
            ASSERT_TRUE(CompressBand(c.bc.get(), band.data(), w, rows));
            CheckFraming(c, w);
            const auto d = bandtest::DecodeAll(c.All(), w);
            ASSERT_EQ(d.status, BC_DECODE_NEED_DATA);
            ASSERT_TRUE(d.atLineStart);
            ASSERT_EQ(d.lines, band);
            // Never more than the bound the framing relies on.
            for (DWORD y = 0; y < rows; ++y) {
                const BYTE* line = &band[static_cast<size_t>(y) * w];
                Bytes out(BcMaxCodedLine(w));
                ASSERT_NE(CompressLine(line, y ? line - w : nullptr, w, out.data(), BcMaxCodedLine(w)), 0u);
            }
        }
    }
}

// Feeds `data` in pieces of `piece` bytes (0: all at once) to a decoder that
// keeps bytes [first, end) of lines of w bytes.
bandtest::Decoded DecodeWindow(const Bytes& data, DWORD w, DWORD first, DWORD end, size_t piece) {
    Bytes window(end - first + 1, 0xEE);  // one guard byte behind the window
    BAND_DECODER decoder;
    InitBandWindowDecoder(&decoder, window.data(), w, first, end);
    bandtest::Decoded d{BC_DECODE_NEED_DATA, {}, false};
    for (size_t at = 0; d.status == BC_DECODE_NEED_DATA && (at < data.size() || at == 0);) {
        const size_t n = piece == 0 ? data.size() : std::min(piece, data.size() - at);
        d.status = DecodeBandData(&decoder, data.data() + at, static_cast<DWORD>(n), nullptr, bandtest::AppendLine,
                                  &d.lines);
        at += n;
        if (n == 0) break;
    }
    EXPECT_EQ(window.back(), 0xEE) << "written past the window";
    d.atLineStart = BandDecoderAtLineStart(&decoder) != FALSE;
    return d;
}

Bytes Columns(const Bytes& lines, DWORD w, DWORD first, DWORD end) {
    Bytes out;
    for (size_t y = 0; y + w <= lines.size(); y += w) out.insert(out.end(), &lines[y + first], &lines[y + end]);
    return out;
}

// A code whose bytes are all at hand is decoded in one step, a cut one byte
// by byte; a window keeps part of each line. All of them give the same
// lines as the whole-line decoder fed at once.
TEST_P(RoundTrip, PiecesAndWindowsDecodeAlike) {
    std::mt19937 rng(11 + GetParam().name.size());
    for (DWORD w : {8u, 260u, 1112u}) {
        const DWORD rows = 40;
        const Bytes band = GetParam().make(rng, w, rows);
        const Bytes coded = bandtest::Encode(band, w);
        const struct {
            DWORD first, end;
        } windows[] = {{0, w}, {0, 1}, {w - 1, w}, {3, w / 2 + 3}, {w / 2, w / 2}, {w / 4, w - 3}};
        for (const auto& win : windows) {
            for (size_t piece : {size_t(0), size_t(1), size_t(7), size_t(300)}) {
                SCOPED_TRACE(GetParam().name + " w=" + std::to_string(w) + " window " + std::to_string(win.first) +
                             "-" + std::to_string(win.end) + " piece " + std::to_string(piece));
                const auto d = DecodeWindow(coded, w, win.first, win.end, piece);
                ASSERT_EQ(d.status, BC_DECODE_NEED_DATA);
                ASSERT_TRUE(d.atLineStart);
                ASSERT_EQ(d.lines, Columns(band, w, win.first, win.end));
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Bands, RoundTrip,
                         ::testing::Values(Family{"Random", RandomBytes}, Family{"AwkwardRuns", AwkwardRuns},
                                           Family{"MutatedLines", MutatedLines}, Family{"TextLike", TextLike}),
                         [](const ::testing::TestParamInfo<Family>& info) { return info.param.name; });

TEST(RoundTrip, PageOfBandsBlankBandsAndEndMark) {
    // A page as the driver writes it: bands, blank bands, a repeat, "@B";
    // fed to the decoder in pieces of random size.
    std::mt19937 rng(42);
    const DWORD w = 260;
    Collector c;
    Bytes expected;
    for (int band = 0; band < 12; ++band) {
        const DWORD rows = 1 + rng() % 40;
        if (band % 3 == 1) {
            ASSERT_TRUE(WriteBlankBand(c.bc.get(), w, rows));
            expected.insert(expected.end(), static_cast<size_t>(w) * rows, 0);
        } else {
            const Bytes b = (band % 3 == 0) ? MutatedLines(rng, w, rows) : AwkwardRuns(rng, w, rows);
            ASSERT_TRUE(CompressBand(c.bc.get(), b.data(), w, rows));
            expected.insert(expected.end(), b.begin(), b.end());
        }
    }
    c.payloads.emplace_back(BC_END_OF_PAGE_PAYLOAD, BC_END_OF_PAGE_PAYLOAD + 2);
    const Bytes all = c.All();

    Bytes line(w);
    BAND_DECODER decoder;
    InitBandDecoder(&decoder, line.data(), w);
    Bytes lines;
    size_t at = 0;
    BC_DECODE_STATUS status = BC_DECODE_NEED_DATA;
    while (at < all.size() && status == BC_DECODE_NEED_DATA) {
        const DWORD piece = static_cast<DWORD>(std::min<size_t>(1 + rng() % 7, all.size() - at));
        DWORD used = 0;
        status = DecodeBandData(&decoder, all.data() + at, piece, &used, bandtest::AppendLine, &lines);
        at += used;
    }
    EXPECT_EQ(status, BC_DECODE_END_OF_PAGE);
    EXPECT_EQ(at, all.size());
    EXPECT_EQ(lines, expected);
}

TEST(RoundTrip, CorruptDataFailsAlikeWholeAndInPieces) {
    // Random bytes, long enough for whole codes: the decoder fed at once and
    // fed byte by byte reports the same lines and the same end, and never
    // writes past its window.
    std::mt19937 rng(20261217);
    for (int round = 0; round < 400; ++round) {
        const DWORD w = 1 + rng() % 600;
        const DWORD first = rng() % w, end = first + rng() % (w - first + 1);
        Bytes data(300 + rng() % 3000);
        for (BYTE& b : data) b = static_cast<BYTE>(rng() % 4 == 0 ? 0x41 : rng());
        const auto whole = DecodeWindow(data, w, first, end, 0);
        const auto bytes = DecodeWindow(data, w, first, end, 1);
        ASSERT_EQ(whole.status, bytes.status) << round;
        ASSERT_EQ(whole.lines, bytes.lines) << round;
        ASSERT_EQ(whole.atLineStart, bytes.atLineStart) << round;
    }
}

}  // namespace

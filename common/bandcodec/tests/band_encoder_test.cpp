// The encoder's exact output: line codes worked by hand, literal lengths,
// blank bands and payload framing.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include "band_test_util.h"
#include "bandcodec/band_encoder_paths.h"

namespace {

using bandtest::Bytes;
using bandtest::CodeLine;
using bandtest::Collector;

// n bytes alternating a, b: no runs, no 0x43.
Bytes Alternating(size_t n, BYTE a = 0x01, BYTE b = 0x02) {
    Bytes v(n);
    for (size_t i = 0; i < n; ++i) v[i] = (i % 2 == 0) ? a : b;
    return v;
}
Bytes Counting(BYTE first, size_t n) {
    Bytes v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<BYTE>(first + i);
    return v;
}
Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}
Bytes Fill(size_t n, BYTE v) { return Bytes(n, v); }

struct LineCase {
    std::string name;
    Bytes line;
    Bytes previous;  // empty: the band's first line
    Bytes expected;
};

void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

class CompressLineCodes : public ::testing::TestWithParam<LineCase> {};

TEST_P(CompressLineCodes, CodesAsWorkedByHand) {
    const LineCase& c = GetParam();
    const Bytes coded = CodeLine(c.line, c.previous.empty() ? nullptr : &c.previous);
    EXPECT_EQ(coded, c.expected);
    // The hand-worked codes also mean the line to the decoder.
    Bytes data;
    if (!c.previous.empty()) data = CodeLine(c.previous);
    data.insert(data.end(), coded.begin(), coded.end());
    const auto decoded = bandtest::DecodeAll(data, static_cast<DWORD>(c.line.size()));
    ASSERT_EQ(decoded.status, BC_DECODE_NEED_DATA);
    ASSERT_TRUE(decoded.atLineStart);
    const Bytes last(decoded.lines.end() - static_cast<long>(c.line.size()), decoded.lines.end());
    EXPECT_EQ(last, c.line);
}

const Bytes k1to9 = Counting(1, 9);

INSTANTIATE_TEST_SUITE_P(
    Codes, CompressLineCodes,
    ::testing::Values(
        // Literals.
        LineCase{"ShortLiteral", {0x11, 0x22, 0x33, 0x44}, {}, {0x20, 0x11, 0x22, 0x33, 0x44}},
        LineCase{"LongLiteral", Counting(1, 12), {}, Cat({{0xA1, 0xE0}, Counting(1, 12)})},
        LineCase{"LiteralSplitAt255", Alternating(300), {},
                 Cat({{0xBF, 0xF8}, Alternating(255), {0xA5, 0xE8}, Alternating(45, 0x02, 0x01)})},
        LineCase{"PairInsideLiteralAtLineEnd", {1, 2, 3, 3}, {}, {0x20, 1, 2, 3, 3}},
        LineCase{"LiteralStopsBeforeRunOfThree", {1, 2, 3, 3, 3}, {}, {0x10, 1, 2, 0x58, 3}},
        LineCase{"LiteralStopsAt43", {1, 2, 0x43, 4}, {}, {0x10, 1, 2, 0xC9, 4}},
        // Runs, with and without the literal behind them.
        LineCase{"ShortRun", Fill(5, 9), {}, {0x68, 9}},
        LineCase{"RunOf2Then9Literal", Cat({{7, 7}, k1to9}), {}, Cat({{0xA1, 0x51, 7}, k1to9})},
        LineCase{"ShortRunThenShortLiteral", {5, 5, 5, 1, 2, 3}, {}, {0xDB, 5, 1, 2, 3}},
        LineCase{"LongRunThenShortLiteral", Cat({Fill(10, 5), {1, 2}}), {}, {0xA1, 0x12, 5, 1, 2}},
        LineCase{"LongRunThenLongLiteralTakesSeven", Cat({Fill(10, 5), Counting(1, 9)}), {},
                 Cat({{0xA1, 0x17, 5}, Counting(1, 7), {0x10, 8, 9}})},
        LineCase{"Run255", Fill(255, 0), {}, {0xBF, 0xB8, 0x00}},
        LineCase{"Run256SplitsAt255", Fill(256, 0), {}, {0xBF, 0x39, 0x00, 0x00}},
        LineCase{"Run257SplitsIntoRunOf2", Fill(257, 0), {}, {0xBF, 0xB8, 0x00, 0x50, 0x00}},
        // The implicit byte 0x43.
        LineCase{"RunOf43Short", Fill(5, 0x43), {}, {0xE8}},
        LineCase{"RunOf43Long", Fill(20, 0x43), {}, {0xA2, 0x20}},
        LineCase{"Single43", {0x43}, {}, {0xC8}},
        LineCase{"Single43ThenThree", {0x43, 1, 2, 3}, {}, {0xCB, 1, 2, 3}},
        LineCase{"Single43ThenNine", Cat({{0x43}, k1to9}), {}, Cat({{0xA1, 0x49}, k1to9})},
        // Against the previous line.
        LineCase{"SameLine", {1, 2, 3, 4}, {1, 2, 3, 4}, {0x41}},
        LineCase{"Skip300", Cat({Fill(300, 0), {1, 2, 3, 4}}), Fill(304, 0),
                 {0x9F, 0x86, 0x24, 1, 2, 3, 4}},
        LineCase{"LiteralOfSevenStopsAtSameByte", Cat({Counting(1, 7), {0}, Counting(8, 4)}), Fill(12, 0),
                 Cat({{0x38}, Counting(1, 7), {0x21}, Counting(8, 4)})},
        LineCase{"LiteralThenRestSame", {9, 0, 0, 0}, Fill(4, 0), {0x08, 9, 0x41}},
        LineCase{"SkipCarriedIntoRun", {0, 0, 7, 7, 7, 0, 0, 0}, Fill(8, 0), {0x5A, 7, 0x41}},
        LineCase{"SkipCarriedIntoLongRun", Cat({{0}, Fill(10, 9), Fill(5, 0)}), Fill(16, 0),
                 {0xA1, 0x91, 9, 0x41}},
        LineCase{"SkipBefore43Run", {0, 0x43, 0x43, 0}, Fill(4, 0), {0xC1, 0xD0, 0x41}},
        LineCase{"SkipBeforeSingle43", {0, 0x43, 5, 0}, Fill(4, 0), {0xC1, 0xC9, 5, 0x41}},
        LineCase{"SkipCarriedIntoLongLiteral", Cat({{0}, Counting(1, 10), {0}}), Fill(12, 0),
                 Cat({{0xA1, 0xD1}, Counting(1, 10), {0x41}})},
        LineCase{"LiteralRunsOverOneSameByteAfterEight", Cat({{0}, Counting(1, 9), {0, 10, 11, 0}}),
                 Fill(14, 0), Cat({{0xA1, 0xE1}, Counting(1, 9), {0, 10, 11}, {0x41}})},
        LineCase{"RunAfterSkipTakesNoLiteral", {0, 5, 5, 1, 0}, Fill(5, 0), {0x51, 5, 0x08, 1, 0x41}}),
    [](const ::testing::TestParamInfo<LineCase>& info) { return info.param.name; });

TEST(FindLiteralRun, StopsWhereTheCodeWouldChange) {
    const Bytes line = Cat({Counting(1, 10), {0x43}});
    EXPECT_EQ(FindLiteralRun(line.data(), nullptr, 11, 0, 255), 10u);  // stops at 0x43
    EXPECT_EQ(FindLiteralRun(line.data(), nullptr, 11, 0, 7), 7u);     // the caller's limit
    EXPECT_EQ(FindLiteralRun(line.data(), nullptr, 11, 10, 255), 0u);
    EXPECT_EQ(FindLiteralRun(line.data(), nullptr, 11, 11, 255), 0u);  // at the line end

    // A byte equal to the previous line ends a literal of fewer than 8 bytes,
    // but a longer literal runs over it when skipping one byte gains nothing.
    const Bytes prev = Fill(16, 0);
    const Bytes one = Cat({Counting(1, 9), {0}, Counting(20, 6)});
    EXPECT_EQ(FindLiteralRun(one.data(), prev.data(), 16, 0, 255), 16u);
    EXPECT_EQ(FindLiteralRun(one.data(), prev.data(), 16, 4, 255), 5u);
    const Bytes two = Cat({Counting(1, 9), {0, 0}, Counting(20, 5)});
    EXPECT_EQ(FindLiteralRun(two.data(), prev.data(), 16, 0, 255), 9u);
    const Bytes pair = Cat({Counting(1, 9), {0, 7, 7}, Counting(20, 4)});
    EXPECT_EQ(FindLiteralRun(pair.data(), prev.data(), 16, 0, 255), 9u);
}

// The literal rules one byte at a time, as the format describes them: the
// reference for the coder's faster scan.
DWORD LiteralByTheRules(const Bytes& line, const Bytes* previous, DWORD a, DWORD cbMax) {
    const DWORD w = static_cast<DWORD>(line.size());
    DWORD i = 0;
    for (; a + i < w && i < cbMax; ++i) {
        const DWORD at = a + i;
        const BYTE c = line[at];
        const bool has1 = at + 1 < w, has2 = at + 2 < w;
        if (c == 0x43) break;
        if (i == 0 && has1 && line[at + 1] == c) break;
        if (i > 0 && has2 && line[at + 1] == c && line[at + 2] == c) break;
        if (previous && c == (*previous)[at] &&
            (i < 8 || at == w - 1 || (has1 && line[at + 1] == (*previous)[at + 1]) ||
             (has2 && line[at + 1] == line[at + 2])))
            break;
    }
    return i;
}

TEST(FindLiteralRun, AgreesWithTheRulesAtEveryPosition) {
    // Lines where each rule stops literals at any distance from their start
    // and from the line end, with and without a previous line.
    std::mt19937 rng(5);
    const struct {
        const char* name;
        int stopEvery;  // about one byte in stopEvery starts something a rule stops at
    } families[] = {{"rare stops", 60}, {"some stops", 25}, {"frequent stops", 9}};
    for (const auto& f : families) {
        for (DWORD w : {1u, 17u, 18u, 19u, 40u, 333u, 333u, 333u, 333u, 333u, 333u}) {
            SCOPED_TRACE(std::string(f.name) + " w=" + std::to_string(w));
            Bytes line(w), previous(w);
            for (DWORD x = 0; x < w; ++x) {
                line[x] = static_cast<BYTE>(rng());
                previous[x] = static_cast<BYTE>(rng());
                if (rng() % f.stopEvery != 0) continue;
                switch (rng() % 5) {
                case 0: line[x] = 0x43; break;
                case 1: for (DWORD k = x; k < w && k < x + 3; ++k) line[k] = line[x]; break;  // a run of three
                case 2: previous[x] = line[x]; break;  // one byte as above
                case 3:  // two bytes as above
                    previous[x] = line[x];
                    if (x + 1 < w) previous[x + 1] = line[x + 1];
                    break;
                default:  // as above, then a pair
                    previous[x] = line[x];
                    if (x + 2 < w) line[x + 2] = line[x + 1];
                }
            }
            for (DWORD a = 0; a <= w; ++a)
                for (DWORD cbMax : {7u, 30u, 255u}) {
                    ASSERT_EQ(FindLiteralRun(line.data(), nullptr, w, a, cbMax), LiteralByTheRules(line, nullptr, a, cbMax))
                        << "a=" << a << " max=" << cbMax;
                    ASSERT_EQ(FindLiteralRun(line.data(), previous.data(), w, a, cbMax),
                              LiteralByTheRules(line, &previous, a, cbMax))
                        << "a=" << a << " max=" << cbMax << " with previous line";
                }
        }
    }
}

// A line coded by the rules one byte at a time: skips counted byte by
// byte, runs measured byte by byte, literals by LiteralByTheRules. The
// reference for the coder's word and vector scans.
Bytes LineByTheRules(const Bytes& line, const Bytes* previous) {
    const DWORD w = static_cast<DWORD>(line.size());
    Bytes out;
    DWORD p = 0;
    while (p < w) {
        DWORD b = 0;
        if (previous) {
            while (p < w && line[p] == (*previous)[p]) ++p, ++b;
            if (p == w) {
                out.push_back(0x41);
                break;
            }
            while (b > 7) {
                const DWORD units = std::min<DWORD>(b / 8, 31);
                out.push_back(static_cast<BYTE>(0x80 + units));
                b -= 8 * units;
            }
        }
        auto put = [&](DWORD v) { out.push_back(static_cast<BYTE>(v)); };
        auto literal = [&](DWORD at, DWORD n) { out.insert(out.end(), line.begin() + at, line.begin() + at + n); };
        if (p + 1 < w && line[p] == line[p + 1]) {
            const BYTE v = line[p];
            DWORD j = 2;
            while (p + j < w && j < 255 && line[p + j] == v) ++j;
            p += j;
            if (v == 0x43) {
                if (b) put(0xC0 + b);
                if (j < 8) {
                    put(0xC0 + 8 * j);
                } else {
                    put(0xA0 + j / 8);
                    put(8 * (j & 7));
                }
                continue;
            }
            const DWORD L = b == 0 ? LiteralByTheRules(line, previous, p, j < 8 ? 255 : 7) : 0;
            if (L > 7) {
                put(0xA0 + L / 8), put(0x40 + 8 * j + (L & 7));
            } else if (L >= 1 && j >= 8) {
                put(0xA0 + j / 8), put(8 * (j & 7) + L);
            } else if (L >= 1) {
                put(0xC0 + 8 * j + L);
            } else if (j >= 8) {
                put(0xA0 + j / 8), put(0x80 + 8 * (j & 7) + b);
            } else {
                put(0x40 + 8 * j + b);
            }
            put(v);
            literal(p, L);
            p += L;
            continue;
        }
        if (line[p] != 0x43) {
            const DWORD L = std::max<DWORD>(1, LiteralByTheRules(line, previous, p, 255));
            if (L < 8) {
                put(8 * L + b);
            } else {
                put(0xA0 + L / 8), put(0xC0 + 8 * (L & 7) + b);
            }
            literal(p, L);
            p += L;
            continue;
        }
        if (b) put(0xC0 + b);
        const DWORD n = LiteralByTheRules(line, previous, p + 1, 255);
        if (n < 8) {
            put(0xC8 + n);
        } else {
            put(0xA0 + n / 8), put(0x48 + (n & 7));
        }
        literal(p + 1, n);
        p += 1 + n;
    }
    return out;
}

TEST(CompressLine, AgreesWithTheRulesAtEveryPositionAndWidth) {
    // For every width up to 80 and some long ones, a feature put at every
    // position of a line: a stretch as the line above ending there, a run
    // (short, eight, long, of 0x43) starting there, a lone 0x43; on white,
    // on ink and on noise, with and without a line above.
    std::mt19937 rng(9);
    std::vector<DWORD> widths;
    for (DWORD w = 1; w <= 80; ++w) widths.push_back(w);
    for (DWORD w : {127u, 128u, 255u, 256u, 257u, 263u, 511u, 608u, 640u}) widths.push_back(w);
    for (DWORD w : widths) {
        for (int ground = 0; ground < 3; ++ground) {
            Bytes base(w);
            for (DWORD x = 0; x < w; ++x)
                base[x] = ground == 0 ? 0x00 : ground == 1 ? 0xFF : static_cast<BYTE>(rng() % 7 == 0 ? 0x43 : rng());
            Bytes above = base;
            for (DWORD x = 0; x < w; ++x)
                if (rng() % 3 == 0) above[x] = static_cast<BYTE>(rng());
            for (DWORD at = 0; at < w; ++at) {
                for (int feature = 0; feature < 6; ++feature) {
                    Bytes line = base, previous = above;
                    const DWORD runs[] = {2, 8, 300};
                    switch (feature) {
                    case 0: for (DWORD x = 0; x <= at; ++x) previous[x] = line[x]; break;  // same up to here
                    case 1: case 2: case 3:
                        for (DWORD x = at; x < w && x < at + runs[feature - 1]; ++x) line[x] = 0x5A;
                        break;
                    case 4: for (DWORD x = at; x < w && x < at + 9; ++x) line[x] = 0x43; break;
                    default: line[at] = 0x43; previous[at] = static_cast<BYTE>(~line[at]);
                    }
                    const Bytes plain = LineByTheRules(line, nullptr);
                    ASSERT_EQ(CodeLine(line), plain) << "w=" << w << " at=" << at << " feature=" << feature;
                    const Bytes coded = LineByTheRules(line, &previous);
                    ASSERT_EQ(CodeLine(line, &previous), coded)
                        << "w=" << w << " at=" << at << " feature=" << feature << " with the line above";
                }
            }
        }
    }
}

// The scan paths this machine can run (the portable one always).
std::vector<BC_SCAN_PATH> Paths() {
    std::vector<BC_SCAN_PATH> paths;
    for (BC_SCAN_PATH path : {BC_SCAN_PORTABLE, BC_SCAN_SSE2, BC_SCAN_AVX2, BC_SCAN_AVX512})
        if (BcScanPathAvailable(path)) paths.push_back(path);
    return paths;
}

Bytes CodeLineOnPath(BC_SCAN_PATH path, const Bytes& line, const Bytes* previous) {
    Bytes out(BcMaxCodedLine(static_cast<DWORD>(line.size())) + 16);
    const DWORD n = CompressLineOnPath(path, line.data(), previous ? previous->data() : nullptr,
                                       static_cast<DWORD>(line.size()), out.data(), static_cast<DWORD>(out.size()));
    out.resize(n);
    return out;
}

// A line and the line above it, built for one width.
struct LineFamily {
    const char* name;
    void (*make)(std::mt19937& rng, DWORD w, std::vector<std::pair<Bytes, Bytes>>& cases);
};

BYTE Noise(std::mt19937& rng) { return static_cast<BYTE>(rng() % 9 == 0 ? 0x43 : rng()); }

const LineFamily kFamilies[] = {
    {"uniform lines on uniform lines",
     [](std::mt19937&, DWORD w, std::vector<std::pair<Bytes, Bytes>>& cases) {
         for (BYTE v : {0x00, 0xFF, 0x43})
             for (BYTE above : {0x00, 0xFF, 0x43}) cases.push_back({Fill(w, v), Fill(w, above)});
     }},
    {"the line above but one byte, at every place",
     [](std::mt19937& rng, DWORD w, std::vector<std::pair<Bytes, Bytes>>& cases) {
         for (int ground = 0; ground < 3; ++ground) {
             Bytes above(w);
             for (BYTE& b : above) b = ground == 0 ? 0x00 : ground == 1 ? 0xFF : Noise(rng);
             for (DWORD x = 0; x < w; ++x)
                 for (int change = 0; change < 3; ++change) {
                     Bytes line = above;
                     // Another value; a 0x43; the byte before it again (a
                     // pair with it; on a uniform ground it leaves the line
                     // as it was).
                     line[x] = change == 0   ? static_cast<BYTE>(above[x] ^ 0x5A)
                               : change == 1 ? BYTE{0x43}
                                             : static_cast<BYTE>(x > 0 ? above[x - 1] : 0x43);
                     cases.push_back({line, above});
                 }
         }
     }},
    {"runs of every length across word edges",
     [](std::mt19937& rng, DWORD w, std::vector<std::pair<Bytes, Bytes>>& cases) {
         // Every word edge of a line up to about 1 KB; the first and last
         // few of a wider one.
         std::vector<DWORD> edges;
         for (DWORD edge = 64; edge < w + 3; edge += 64)
             if (w < 1100 || edge <= 192 || edge + 192 >= w) edges.push_back(edge);
         for (DWORD edge : edges)
             for (DWORD length : {2u, 3u, 7u, 8u, 9u, 63u, 64u, 65u, 255u, 256u, 257u, 510u, 511u})
                 for (DWORD before : {0u, 1u, 2u, 7u, 8u, 9u}) {
                     if (before > edge) continue;
                     Bytes line(w), above(w);
                     for (DWORD x = 0; x < w; ++x) line[x] = Noise(rng), above[x] = Noise(rng);
                     for (DWORD x = edge - before; x < w && x < edge - before + length; ++x)
                         line[x] = length % 2 ? 0x43 : 0x6C;
                     cases.push_back({line, above});
                 }
     }},
    {"literals of every length up to and past 255",
     [](std::mt19937& rng, DWORD w, std::vector<std::pair<Bytes, Bytes>>& cases) {
         for (DWORD length : {1u, 7u, 8u, 9u, 63u, 64u, 65u, 254u, 255u, 256u, 262u, 263u, 511u, 512u}) {
             Bytes line(w, 0), above(w, 0);
             BYTE v = 1;
             for (DWORD x = 1; x < w && x <= length; ++x) {
                 line[x] = v;
                 v = static_cast<BYTE>(v == 0x42 ? 0x44 : v == 0xFF ? 1 : v + 1);
             }
             cases.push_back({line, above});
             // With a byte as the line above in it now and then, and a pair.
             for (DWORD x = 9; x < w && x < length; x += 37) line[x] = 0;
             if (length > 20 && 20 < w) line[20] = line[19];
             cases.push_back({line, above});
         }
         (void)rng;
     }},
    {"text: short stretches that differ",
     [](std::mt19937& rng, DWORD w, std::vector<std::pair<Bytes, Bytes>>& cases) {
         for (int round = 0; round < 12; ++round) {
             Bytes above(w);
             for (BYTE& b : above) b = static_cast<BYTE>(rng() % 3 == 0 ? rng() : 0);
             Bytes line = above;
             for (DWORD x = rng() % 9; x < w; x += 1 + rng() % (4 + round * 3)) {
                 const DWORD length = 1 + rng() % (round % 2 ? 12 : 6);
                 for (DWORD k = x; k < w && k < x + length; ++k) {
                     const unsigned kind = rng() % 23;
                     line[k] = kind == 0   ? BYTE{0x43}
                               : kind == 1 ? static_cast<BYTE>(k > 0 ? line[k - 1] : 0)
                                           : static_cast<BYTE>(above[k] ^ (1 + rng() % 255));
                 }
                 x += length;
             }
             cases.push_back({line, above});
         }
     }},
    {"short stretches side by side across word edges",
     [](std::mt19937& rng, DWORD w, std::vector<std::pair<Bytes, Bytes>>& cases) {
         // Stretches of 1, 2 and 7 bytes behind gaps that take no skip code,
         // one, or several (a word of one-byte stretches codes to exactly 64
         // bytes, or one more behind a skip of a whole word), at several
         // places in a word; every fifth stretch opens with a run into the
         // bytes behind it, holds a 0x43 or a run of three.
         for (DWORD length : {1u, 2u, 7u})
             for (DWORD gap : {1u, 7u, 8u, 9u, 63u, 255u, 300u})
                 for (DWORD phase : {0u, 1u, 31u, 62u, 63u, 64u}) {
                     Bytes above(w);
                     for (BYTE& b : above) b = static_cast<BYTE>(rng() % 4 == 0 ? rng() : 0);
                     Bytes line = above;
                     DWORD n = 0;
                     for (DWORD x = phase; x < w; x += length + gap, ++n) {
                         for (DWORD k = x; k < w && k < x + length; ++k)
                             line[k] = static_cast<BYTE>(above[k] ^ (1 + rng() % 255));
                         if (n % 5 != 4) continue;
                         const DWORD end = std::min(w, x + length);
                         switch (n / 5 % 3) {
                         case 0:  // a run from the stretch's last byte into the bytes behind it
                             if (end < w && above[end] != above[end - 1]) line[end - 1] = above[end];
                             break;
                         case 1: line[x + (end - x) / 2] = 0x43; break;
                         default:
                             if (end - x >= 3) line[x + 1] = line[x + 2] = line[x];
                             break;
                         }
                     }
                     cases.push_back({line, above});
                 }
     }},
    {"noise",
     [](std::mt19937& rng, DWORD w, std::vector<std::pair<Bytes, Bytes>>& cases) {
         for (int round = 0; round < 4; ++round) {
             Bytes line(w), above(w);
             for (DWORD x = 0; x < w; ++x) {
                 line[x] = Noise(rng);
                 above[x] = rng() % (round + 2) == 0 ? line[x] : Noise(rng);
             }
             cases.push_back({line, above});
         }
     }},
};

TEST(CompressLine, EveryScanPathAgreesWithTheRules) {
    // Each family at widths around the word and vector edges, up to the
    // widest line a payload takes and past the masked coder's limit, on
    // every path, with and without the line above.
    std::vector<DWORD> widths;
    for (DWORD w = 1; w <= 70; ++w) widths.push_back(w);
    for (DWORD w : {95u, 96u, 97u, 127u, 128u, 129u, 191u, 192u, 193u, 255u, 256u, 257u, 511u, 512u, 513u, 608u,
                    640u, 1021u})
        widths.push_back(w);
    const std::vector<BC_SCAN_PATH> paths = Paths();
    for (const LineFamily& family : kFamilies) {
        std::mt19937 rng(21);
        for (DWORD w : widths) {
            std::vector<std::pair<Bytes, Bytes>> cases;
            family.make(rng, w, cases);
            for (size_t i = 0; i < cases.size(); ++i) {
                const auto& [line, above] = cases[i];
                const Bytes first = LineByTheRules(line, nullptr);
                const Bytes next = LineByTheRules(line, &above);
                for (BC_SCAN_PATH path : paths) {
                    ASSERT_EQ(CodeLineOnPath(path, line, nullptr), first)
                        << family.name << " w=" << w << " case " << i << " path " << path;
                    ASSERT_EQ(CodeLineOnPath(path, line, &above), next)
                        << family.name << " w=" << w << " case " << i << " path " << path << " with the line above";
                }
            }
        }
    }
}

TEST(CompressLine, WideLinesAgreeWithTheRules) {
    // The widest line a payload takes, the masked coder's limit, and past it
    // (coded without masks).
    std::mt19937 rng(22);
    for (DWORD w : {BC_MAX_LINE_BYTES, BC_MASKED_LINE_MAX, BC_MASKED_LINE_MAX + 1}) {
        for (const LineFamily& family : kFamilies) {
            if (std::string(family.name).starts_with("the line above but one")) continue;  // every place: too many
            std::vector<std::pair<Bytes, Bytes>> cases;
            family.make(rng, w, cases);
            for (size_t i = 0; i < cases.size(); i += 3) {
                const auto& [line, above] = cases[i];
                for (BC_SCAN_PATH path : Paths()) {
                    ASSERT_EQ(CodeLineOnPath(path, line, &above), LineByTheRules(line, &above))
                        << family.name << " w=" << w << " case " << i << " path " << path;
                }
            }
        }
        // One byte changed near each end and across the middle's words.
        Bytes above(w);
        for (BYTE& b : above) b = static_cast<BYTE>(rng());
        for (DWORD x : {0u, 1u, 63u, 64u, w / 2, w - 2, w - 1}) {
            Bytes line = above;
            line[x] ^= 0x81;
            for (BC_SCAN_PATH path : Paths())
                ASSERT_EQ(CodeLineOnPath(path, line, &above), LineByTheRules(line, &above)) << "w=" << w << " x=" << x;
        }
    }
}

TEST(CompressLine, EveryPathKeepsToItsWindow) {
    // Windows of exactly the coded length, one byte short, and just either
    // side of the room where the coder stops checking each byte (the
    // longest line and a 16-byte copy past it): same codes, nothing past the
    // window.
    std::mt19937 rng(23);
    for (DWORD w : {1u, 4u, 15u, 16u, 17u, 33u, 100u, 640u}) {
        for (int round = 0; round < 20; ++round) {
            Bytes above(w), line(w);
            for (DWORD x = 0; x < w; ++x) above[x] = static_cast<BYTE>(rng() % 4 == 0 ? rng() : 0);
            line = above;
            for (DWORD x = 0; x < w; ++x)
                if (rng() % (1 + round % 6) == 0) line[x] = Noise(rng);
            const Bytes want = LineByTheRules(line, &above);
            const DWORD longest = BcMaxCodedLine(w);
            for (BC_SCAN_PATH path : Paths()) {
                for (DWORD room : {static_cast<DWORD>(want.size()), static_cast<DWORD>(want.size() - 1), longest + 15,
                                   longest + 16}) {
                    Bytes out(room + 32, 0xEE);
                    const DWORD got = CompressLineOnPath(path, line.data(), above.data(), w, out.data(), room);
                    if (room >= want.size()) {
                        ASSERT_EQ(got, want.size()) << "w=" << w << " room=" << room << " path " << path;
                        ASSERT_EQ(Bytes(out.begin(), out.begin() + got), want) << "w=" << w << " path " << path;
                    } else {
                        ASSERT_EQ(got, 0u) << "w=" << w << " room=" << room << " path " << path;
                    }
                    for (size_t i = room; i < out.size(); ++i)
                        ASSERT_EQ(out[i], 0xEE) << "w=" << w << " room=" << room << " path " << path;
                }
            }
        }
    }
}

TEST(CompressLine, TheDefaultPathIsTheWidestAvailable) {
    const BC_SCAN_PATH path = BcDefaultScanPath();
    EXPECT_TRUE(BcScanPathAvailable(path));
    if (BcScanPathAvailable(BC_SCAN_AVX512)) {
        EXPECT_EQ(path, BC_SCAN_AVX512);
    } else if (BcScanPathAvailable(BC_SCAN_AVX2)) {
        EXPECT_EQ(path, BC_SCAN_AVX2);
    }
    EXPECT_TRUE(BcScanPathAvailable(BC_SCAN_PORTABLE));
}

TEST(CompressLine, ShortLiteralsCodeTheSameIntoAWindowOfTheirExactLength) {
    // Text-like lines (short literals between stretches as the line above,
    // ending at and near the line's end) coded into a window of exactly the
    // coded length, and one byte short, with guard bytes behind it.
    std::mt19937 rng(16);
    for (DWORD w : {1u, 2u, 15u, 16u, 17u, 18u, 31u, 33u, 47u, 64u, 100u, 608u})
        for (int round = 0; round < 40; ++round) {
            Bytes previous(w), line(w);
            for (DWORD x = 0; x < w; ++x) previous[x] = line[x] = static_cast<BYTE>(rng() % 4 == 0 ? rng() : 0);
            for (DWORD x = 0; x < w; ++x)
                if (rng() % (2 + round % 5) == 0) line[x] = static_cast<BYTE>(rng());
            const Bytes want = LineByTheRules(line, &previous);
            ASSERT_EQ(CodeLine(line, &previous), want) << "w=" << w << " round=" << round;
            for (DWORD room : {static_cast<DWORD>(want.size()), static_cast<DWORD>(want.size() - 1)}) {
                Bytes out(room + 20, 0xEE);
                const DWORD got = CompressLine(line.data(), previous.data(), w, out.data(), room);
                if (room == want.size()) {
                    ASSERT_EQ(got, room) << "w=" << w << " round=" << round;
                    ASSERT_EQ(Bytes(out.begin(), out.begin() + room), want) << "w=" << w << " round=" << round;
                } else {
                    ASSERT_EQ(got, 0u) << "w=" << w << " round=" << round;
                }
                for (size_t i = room; i < out.size(); ++i) ASSERT_EQ(out[i], 0xEE) << "w=" << w << " room=" << room;
            }
        }
}

TEST(CompressBand, AgreesWithTheRulesLineByLine) {
    // Bands of repeated, blank and changed lines, coded whole, equal the
    // rules' lines laid end to end in payloads.
    std::mt19937 rng(3);
    for (DWORD w : {1u, 7u, 16u, 33u, 608u}) {
        Bytes rows;
        std::vector<Bytes> lines;
        Bytes line(w, 0);
        for (int r = 0; r < 40; ++r) {
            if (r % 5 == 1) {
                for (auto& b : line) b = rng() % 4 == 0 ? static_cast<BYTE>(rng()) : 0;
            } else if (r % 5 == 3) {
                line[rng() % w] ^= 0x10;
            }  // else the line above again
            lines.push_back(line);
            rows.insert(rows.end(), line.begin(), line.end());
        }
        Bytes expected = {BC_PAD};
        for (size_t r = 0; r < lines.size(); ++r) {
            const Bytes c = LineByTheRules(lines[r], r ? &lines[r - 1] : nullptr);
            expected.insert(expected.end(), c.begin(), c.end());
        }
        if (expected.size() % 2) expected.push_back(BC_PAD);
        EXPECT_EQ(bandtest::Encode(rows, w), expected) << "w=" << w;
    }
}

TEST(CompressLine, NeverWritesBeyondItsOutput) {
    const Bytes line = Alternating(40);
    const Bytes full = CodeLine(line);
    ASSERT_EQ(full.size(), 42u);
    for (DWORD room : {0u, 1u, 2u, 41u}) {
        Bytes out(room + 8, 0xEE);
        EXPECT_EQ(CompressLine(line.data(), nullptr, 40, out.data(), room), 0u) << room;
        for (size_t i = room; i < out.size(); ++i) ASSERT_EQ(out[i], 0xEE) << room;
    }
    Bytes exact(42);
    EXPECT_EQ(CompressLine(line.data(), nullptr, 40, exact.data(), 42), 42u);
}

TEST(CompressBand, EveryLineEqualToTheOneAboveIsOneByte) {
    const Bytes rows = Cat({Alternating(8), Alternating(8), Alternating(8)});
    Collector c;
    ASSERT_TRUE(CompressBand(c.bc.get(), rows.data(), 8, 3));
    ASSERT_EQ(c.payloads.size(), 1u);
    EXPECT_EQ(c.payloads[0], Cat({{0x40, 0xA1, 0xC0}, Alternating(8), {0x41, 0x41, 0x40}}));
}

TEST(CompressBand, FirstLineOfEachBandHasNoPreviousLine) {
    // A white first line codes as runs even when the band before was white.
    const Bytes white = Fill(260, 0);
    Collector c;
    ASSERT_TRUE(CompressBand(c.bc.get(), white.data(), 260, 1));
    ASSERT_TRUE(CompressBand(c.bc.get(), white.data(), 260, 1));
    const Bytes expected = {0x40, 0xBF, 0xB8, 0x00, 0x68, 0x00};
    ASSERT_EQ(c.payloads.size(), 2u);
    EXPECT_EQ(c.payloads[0], expected);
    EXPECT_EQ(c.payloads[1], expected);
}

struct BlankCase {
    DWORD cbLine;
    DWORD lines;
    Bytes expected;  // empty: nothing written
};

TEST(WriteBlankBand, ExactPayloads) {
    const BlankCase cases[] = {
        {4, 3, {0x40, 0x60, 0x00, 0x41, 0x41, 0x40}},
        {1, 1, {0x40, 0x08, 0x00, 0x40}},
        {8, 1, {0x40, 0xA1, 0x80, 0x00}},
        {12, 2, {0x40, 0xA1, 0xA0, 0x00, 0x41, 0x40}},
        {260, 2, {0x40, 0xBF, 0xB8, 0x00, 0x68, 0x00, 0x41, 0x40}},
        {255, 1, {0x40, 0xBF, 0xB8, 0x00}},
        // A whole number of 255-byte runs completes the line: no further
        // code opens the next one.
        {1020, 2, Cat({{0x40}, Cat({{0xBF, 0xB8, 0x00}, {0xBF, 0xB8, 0x00}, {0xBF, 0xB8, 0x00}, {0xBF, 0xB8, 0x00}}),
                       {0x41}})},
        {1020, 1, Cat({{0x40}, Cat({{0xBF, 0xB8, 0x00}, {0xBF, 0xB8, 0x00}, {0xBF, 0xB8, 0x00}, {0xBF, 0xB8, 0x00}}),
                       {0x40}})},
        {0, 5, {}},
        {8, 0, {}},
    };
    for (const BlankCase& bc : cases) {
        Collector c;
        ASSERT_TRUE(WriteBlankBand(c.bc.get(), bc.cbLine, bc.lines));
        if (bc.expected.empty()) {
            EXPECT_TRUE(c.payloads.empty()) << bc.cbLine << "x" << bc.lines;
        } else {
            ASSERT_EQ(c.payloads.size(), 1u) << bc.cbLine << "x" << bc.lines;
            EXPECT_EQ(c.payloads[0], bc.expected) << bc.cbLine << "x" << bc.lines;
        }
    }
}

TEST(WriteBlankBand, TallBandsCloseTheirPayloadsAfterTheLineThatFillsThem) {
    // Lines of 8 bytes: the first codes to 3 bytes, every other one to 0x41;
    // a payload closes after the line that brings it to 31456 bytes.
    for (DWORD lines : {31452u, 31453u, 31454u, 31455u, 62906u, 62907u, 100000u}) {
        std::vector<Bytes> expected;
        Bytes open = {BC_PAD, 0xA1, 0x80, 0x00};
        for (DWORD line = 1; line < lines; ++line) {
            open.push_back(BC_SAME_LINE);
            if (open.size() >= BC_PAYLOAD_CLOSE) {
                if (open.size() % 2) open.push_back(BC_PAD);
                expected.push_back(open);
                open = {BC_PAD};
            }
        }
        if (open.size() % 2) open.push_back(BC_PAD);
        expected.push_back(open);
        Collector c;
        ASSERT_TRUE(WriteBlankBand(c.bc.get(), 8, lines));
        ASSERT_EQ(c.payloads.size(), expected.size()) << lines;
        for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(c.payloads[i], expected[i]) << lines << " payload " << i;
    }
}

TEST(WriteBlankBand, ClearsInkAndKeepsTheNextBandAligned) {
    // Ink, a one-line blank band of 1020 bytes (a whole number of runs),
    // then ink again: every line decodes where it belongs.
    const DWORD w = 1020;
    const Bytes ink = Alternating(w, 0x11, 0xF0);
    Collector c;
    ASSERT_TRUE(CompressBand(c.bc.get(), ink.data(), w, 1));
    ASSERT_TRUE(WriteBlankBand(c.bc.get(), w, 1));
    ASSERT_TRUE(WriteBlankBand(c.bc.get(), w, 3));
    ASSERT_TRUE(CompressBand(c.bc.get(), ink.data(), w, 1));
    const auto d = bandtest::DecodeAll(c.All(), w);
    ASSERT_EQ(d.status, BC_DECODE_NEED_DATA);
    EXPECT_TRUE(d.atLineStart);
    EXPECT_EQ(d.lines, Cat({ink, Fill(4 * w, 0), ink}));
}

// Lines that code to exactly 202 bytes each (a 200-byte literal); A and B
// alternate so no line repeats the one above.
Bytes LiteralLines(DWORD count, DWORD w) {
    Bytes rows;
    for (DWORD i = 0; i < count; ++i) {
        const Bytes line = (i % 2 == 0) ? Alternating(w, 1, 2) : Alternating(w, 3, 4);
        rows.insert(rows.end(), line.begin(), line.end());
    }
    return rows;
}

TEST(CompressBand, PayloadClosesAfterTheLineThatReachesTheLimit) {
    ASSERT_EQ(CodeLine(Alternating(200)).size(), 202u);
    struct FramingCase {
        DWORD lines;
        std::vector<size_t> sizes;
    };
    // 1 + 155 x 202 = 31311 stays open; the 156th line brings it to 31513.
    const FramingCase cases[] = {
        {155, {31312}},
        {156, {31514, 2}},  // the band's end still writes the (empty) open payload
        {200, {31514, 8890}},
    };
    for (const FramingCase& fc : cases) {
        Collector c;
        const Bytes rows = LiteralLines(fc.lines, 200);
        ASSERT_TRUE(CompressBand(c.bc.get(), rows.data(), 200, fc.lines));
        std::vector<size_t> sizes;
        for (const Bytes& p : c.payloads) sizes.push_back(p.size());
        EXPECT_EQ(sizes, fc.sizes) << fc.lines;
        EXPECT_EQ(c.payloads.back().front(), BC_PAD);
    }
}

TEST(CompressBand, NoPayloadGrowsPastWhatTheEngineMerges) {
    // 1112-byte literal lines code to 1122 bytes: 28 of them leave the payload
    // at 31417, and a 29th would make it 32539.
    const DWORD w = 1112;
    ASSERT_EQ(CodeLine(Alternating(w)).size(), 1122u);
    Collector c;
    const Bytes rows = LiteralLines(40, w);
    ASSERT_TRUE(CompressBand(c.bc.get(), rows.data(), w, 40));
    ASSERT_EQ(c.payloads.size(), 2u);
    EXPECT_EQ(c.payloads[0].size(), 31418u);
    EXPECT_EQ(c.payloads[1].size(), 1u + 12u * 1122u + 1u);
    const auto d = bandtest::DecodeAll(c.All(), w);
    EXPECT_EQ(d.lines, rows);
}

TEST(CompressBand, WriterFailureStopsTheBand) {
    Collector c;
    c.failAtCall = 1;
    const Bytes rows = LiteralLines(400, 200);
    EXPECT_FALSE(CompressBand(c.bc.get(), rows.data(), 200, 400));
    EXPECT_EQ(c.calls, 1);
    Collector blank;
    blank.failAtCall = 1;
    EXPECT_FALSE(WriteBlankBand(blank.bc.get(), 8, 2));
}

TEST(CompressBand, RefusesLinesLongerThanAnyPayload) {
    const DWORD w = 40000;
    const Bytes line = Alternating(w);
    Collector c;
    EXPECT_FALSE(CompressBand(c.bc.get(), line.data(), w, 1));
    EXPECT_TRUE(c.payloads.empty());
}

TEST(CompressBand, NothingForAnEmptyBand) {
    Collector c;
    const Bytes row(8, 1);
    EXPECT_TRUE(CompressBand(c.bc.get(), row.data(), 8, 0));
    EXPECT_TRUE(CompressBand(c.bc.get(), row.data(), 0, 3));
    EXPECT_TRUE(c.payloads.empty());
}

}  // namespace

// Replays the renderer's fuzzing inputs: the seeds built here (every record
// kind, every resource kind, deletes, caller directories) and whatever the
// fuzzer has found and was kept in the corpus folder. Set KORV_WRITE_SEEDS
// to a folder to write the seeds there for a fuzzing run.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "../fuzz/renderer_input.h"
#include "render_test_util.h"

namespace {

using namespace rtest;
using rfuzz::InputBuilder;

Bytes Flat(const HRE_PART* parts, size_t count) {
    Bytes out;
    for (size_t i = 0; i < count; ++i)
        out.insert(out.end(), static_cast<const BYTE*>(parts[i].pData),
                   static_cast<const BYTE*>(parts[i].pData) + parts[i].wLength);
    return out;
}

// The same bytes cut into four parts, with the lengths the script format puts first.
Bytes AsFourParts(const HRE_PART* parts) {
    Bytes out;
    for (int i = 0; i < 3; ++i) {
        out.push_back(static_cast<BYTE>(parts[i].wLength >> 8));
        out.push_back(static_cast<BYTE>(parts[i].wLength));
    }
    const Bytes body = Flat(parts, 4);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

RawBlock EveryRecord() {
    RawBlock b(0, 15);
    b.Op(RPL_SET_ROP).B(0xF0).Op(RPL_SET_Y).W(2).Op(RPL_SET_X).W(1).Op(RPL_SET_X2).W(30);
    b.Op(RPL_SPAN).Op(RPL_SPAN_REL).B(1).B(1).Op(RPL_RECT16).W(3).W(12).Op(RPL_RECT8).B(2).B(5);
    b.Op(RPL_BITMAP).B(0).B(3).W(2).W(40).D(0xFFFFFFFF).D(0x12345678).D(0x9ABCDEF0).D(0xFFFF0000);
    b.Op(RPL_LINE_TO).W(9).W(25).Op(RPL_POLYLINE).B(2).W(3).W(2).W(12).W(20);
    b.Op(RPL_POLYLINE_REL).B(2).B(1).B(5).B(2).B(0xFB);
    b.Op(RPL_BITMAP_ROWS).B(2).W(9).B(0xFF).B(0xC0);
    b.Op(RPL_WEDGE).W(2).W(0xFFFE).W(4).Op(RPL_WEDGE_SHORT).B(1).B(0xFF).B(2);
    b.Op(RPL_SLICE_LINE).B(PackSliceDirections(1, 0, 0, 1)).B(2).W(0xFFFF).W(0xFFFE).W(2).W(3).W(3).W(4);
    b.Op(RPL_SET_PARAM).W(3).Op(RPL_SET_STYLE).B(2).Op(RPL_LINE_REL).B(2).B(20);
    b.Op(RPL_SET_ROP_SELECT_ID16).B(0xCA).W(1).Op(RPL_RECT8).B(4).B(30);
    b.Op(RPL_SELECT_ID8).B(2).Op(RPL_BITMAP_CUR).Op(RPL_SELECT_ID16).W(3);
    b.Op(RPL_GLYPH8).B(0).Op(RPL_GLYPH8_REL).B(1).B(2).B(1).Op(RPL_GLYPH16).W(1);
    b.Op(RPL_GLYPH_STRING).B(2).B(0).B(3).B(0).B(1).B(4).B(1).Op(RPL_SKIP).B(0).B(2).B(9).B(9);
    b.Op(RPL_END);
    return b;
}

std::vector<Bytes> Seeds() {
    std::vector<Bytes> seeds;
    BYTE patternBits[128];
    for (int i = 0; i < 128; ++i) patternBits[i] = static_cast<BYTE>(0x55 << (i & 1));
    Pattern pattern(1, patternBits);
    BitmapRes bitmap(2, 5, 50, 6, Bytes(6 * 8, 0xA7));
    Bytes font = {0, 0, 0, 3, 0, HRE_RES_FONT, 0, 0, 0, 12, 0, 16, 0, 1, 0, 3, 0xE0, 0, 0, 0, 0, 2, 0, 40};
    font.resize(font.size() + 2 * 8, 0xAB);
    RawBlock block = EveryRecord();
    const Bytes blockOne = Flat(block.OnePart(), 1);

    // Resources, then the block as one part and as four, then executed.
    seeds.push_back(InputBuilder(39, 15)
                        .Chunk(rfuzz::kWriteOnePart, Flat(pattern.parts, 2))
                        .Chunk(rfuzz::kWriteOnePart, Flat(bitmap.parts, 2))
                        .Chunk(rfuzz::kWriteOnePart, font)
                        .Chunk(rfuzz::kWriteOnePart, blockOne)
                        .Chunk(rfuzz::kExecute, {})
                        .Chunk(rfuzz::kWriteParts | (3 << 2), AsFourParts(block.Parts()))
                        .Bytes());
    // A resource deleted and its id used; a block through a caller's directory.
    seeds.push_back(InputBuilder(63, 7)
                        .Chunk(rfuzz::kWriteOnePart, Flat(pattern.parts, 2))
                        .Chunk(rfuzz::kDelete, {0, 0, 0, 1})
                        .Chunk(rfuzz::kWriteOnePart, blockOne)
                        .Chunk(rfuzz::kExecute | 4, blockOne)
                        .Bytes());
    // A narrow band, and a block of only the header.
    seeds.push_back(InputBuilder(0, 0).Chunk(rfuzz::kWriteOnePart, Bytes(blockOne.begin(), blockOne.begin() + 16)).Bytes());
    return seeds;
}

std::vector<Bytes> CorpusFiles() {
    std::vector<Bytes> inputs;
    const std::filesystem::path dir = std::filesystem::path(KORV_RENDERER_CORPUS);
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
        std::ifstream in(entry.path(), std::ios::binary);
        inputs.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return inputs;
}

TEST(FuzzReplay, SeedsDrawInsideTheBand) {
    const std::vector<Bytes> seeds = Seeds();
    if (const char* out = std::getenv("KORV_WRITE_SEEDS")) {
        std::filesystem::create_directories(out);
        for (size_t i = 0; i < seeds.size(); ++i) {
            std::ofstream f(std::filesystem::path(out) / ("seed-" + std::to_string(i)), std::ios::binary);
            f.write(reinterpret_cast<const char*>(seeds[i].data()), static_cast<std::streamsize>(seeds[i].size()));
        }
    }
    for (size_t i = 0; i < seeds.size(); ++i) {
        const rfuzz::Outcome o = rfuzz::RunRendererInput(seeds[i].data(), seeds[i].size());
        EXPECT_TRUE(o.bandIntact) << "seed " << i;
        EXPECT_GE(o.executions, 1u);
    }
}

// Every prefix of a seed is an input too: a script cut anywhere runs cleanly.
TEST(FuzzReplay, SeedsCutAtEveryLength) {
    const Bytes seed = Seeds().front();
    for (size_t n = 0; n <= seed.size(); ++n)
        ASSERT_TRUE(rfuzz::RunRendererInput(seed.data(), n).bandIntact) << n;
}

TEST(FuzzReplay, KeptCorpusRunsCleanly) {
    const std::vector<Bytes> inputs = CorpusFiles();
    for (size_t i = 0; i < inputs.size(); ++i)
        EXPECT_TRUE(rfuzz::RunRendererInput(inputs[i].data(), inputs[i].size()).bandIntact) << "input " << i;
}

}  // namespace

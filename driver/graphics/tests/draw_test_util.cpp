/*
 * Builds synthetic halftone data and turns recorded display lists back into dots that tests can
 * compare. MakeHalftoneEntry supplies the records from which a sheet's drawing context and
 * resource table take their patterns. Once drawing code has filled the bands' blocks, they can be
 * read in two ways: Records disassembles them, and Render runs them through the renderer together
 * with their resources. PatternDots and RectDots build expected sets in the same sheet
 * coordinates, and Picture turns a set into text for reading.
 */
#include "draw_test_util.h"

#include <cstring>

namespace drawtest {

// Rows follow the order of the HS_ hatch values, so hatch h is row h here and record h + 1 in the
// entry. The high bit is the leftmost dot.
const BYTE kHatchCells[6][8] = {
    {0x00, 0x00, 0x00, 0x00, 0xFF, 0x00, 0x00, 0x00},  // horizontal
    {0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08},  // vertical
    {0x80, 0x40, 0x20, 0x10, 0x08, 0x04, 0x02, 0x01},  // forward diagonal
    {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80},  // backward diagonal
    {0x08, 0x08, 0x08, 0x08, 0xFF, 0x08, 0x08, 0x08},  // cross
    {0x81, 0x42, 0x24, 0x18, 0x18, 0x24, 0x42, 0x81},  // diagonal cross
};

std::vector<BYTE> MakeHalftoneEntry(WORD resolution) {
    const DWORD records = resolution == 600 ? kHalftoneRecords600 : kHalftoneRecords300;
    // Both cell sizes divide 32, so a cell tiles the 32 x 32 pattern evenly: 2 x 2 times at 600
    // dpi, 4 x 4 times otherwise.
    const int cell = resolution == 600 ? 16 : 8, levels = cell * cell;
    std::vector<BYTE> out(records * kHalftoneRecordBytes, 0);
    for (DWORD i = 0; i < records; ++i) {
        BYTE* rec = out.data() + i * kHalftoneRecordBytes;
        PutBE32(rec, 0x8000 + i);
        PutBE16(rec + 4, HRE_RES_PATTERN);
        BYTE* pat = rec + 6;
        if (i >= 1 && i <= 6) {
            // Repeating the row byte four times and taking rows modulo 8 tiles the 8 x 8 cell over
            // the pattern.
            for (int row = 0; row < 32; ++row) std::memset(pat + row * 4, kHatchCells[i - 1][row % 8], 4);
        } else if (i >= 7) {
            // Level L: the first L positions of a fixed order within the cell.
            const int level = static_cast<int>(i - 7);
            // Record 10 at 600 dpi has level 3 and sets positions 0, 37 and 74, which are cell
            // dots (0, 0), (5, 2) and (10, 4). Each level keeps the dots of the one before. The
            // second bound stops at a full cell.
            for (int k = 0; k < level && k < levels; ++k) {
                // Since the factor shares no divisor with the number of levels, no position
                // repeats, and level L sets exactly L dots in a cell.
                const int pos = (k * 37) % levels;  // 37 is prime to 64 and 256
                const int cx = pos % cell, cy = pos / cell;
                for (int ty = cy; ty < 32; ty += cell)
                    for (int tx = cx; tx < 32; tx += cell) pat[ty * 4 + tx / 8] |= static_cast<BYTE>(0x80 >> (tx % 8));
            }
        }
    }
    return out;
}

std::vector<dltest::Record> FakeBands::Records(LONG band) {
    std::vector<dltest::Record> out;
    for (auto& b : blocks_[band]) {
        HRE_PART parts[RPL_PART_COUNT];
        b->Serialize(parts);
        dltest::Disassembly d = dltest::Disassemble(parts, RPL_PART_COUNT);
        EXPECT_TRUE(d.ok) << d.error;
        out.insert(out.end(), d.records.begin(), d.records.end());
    }
    return out;
}

std::vector<LONG> FakeBands::UsedBands() const {
    std::vector<LONG> out;
    // A band counts as soon as BlockFor has been asked for it, even when no record was written to
    // its block.
    for (size_t i = 0; i < blocks_.size(); ++i)
        if (!blocks_[i].empty()) out.push_back(static_cast<LONG>(i));
    return out;
}

Dots Sheet::Render() {
    Dots dots;
    // Rows are padded to whole 32-bit words: 1000 dots take 32 words, or 128 bytes.
    const LONG stride = ((width + 31) / 32) * 4;
    for (LONG band = 0; band < bands.BandCount(); ++band) {
        auto& list = bands.BlocksOf(band);
        if (list.empty()) continue;
        HANDLE h = hHREOpen(HRE_OPEN_FLAGS);
        EXPECT_NE(h, nullptr);
        // Every pattern resource of the document, as the band store queues them.
        std::vector<std::vector<BYTE>> images;
        for (auto& [id, bits] : resources.patterns) {
            std::vector<BYTE> rec(134);
            PutBE32(rec.data(), id);
            PutBE16(rec.data() + 4, HRE_RES_PATTERN);
            std::memcpy(rec.data() + 6, bits.data(), 128);
            // The parts point into these buffers, so they are kept until the band is done. Growing
            // the outer vector moves the inner ones without moving their bytes.
            images.push_back(std::move(rec));
            HRE_PART part{0, 134, images.back().data()};
            EXPECT_EQ(uiHREWrite(h, &part, 1), HRE_OK);
        }
        // The band's bitmap resources.
        for (auto& bitmap : resources.bitmaps) {
            if (bitmap->wBand != band) continue;
            HRE_PART bp[4];
            EXPECT_GT(bitmap->Serialize(bp), 0u);
            EXPECT_EQ(uiHREWrite(h, bp, 2), HRE_OK);
        }
        // Sized once for every block, so the parts already handed over stay where they are.
        std::vector<HRE_PART> parts(list.size() * RPL_PART_COUNT);
        for (size_t i = 0; i < list.size(); ++i) {
            list[i]->Serialize(&parts[i * RPL_PART_COUNT]);
            EXPECT_EQ(uiHREWrite(h, &parts[i * RPL_PART_COUNT], RPL_PART_COUNT), HRE_OK);
        }
        // The blocks of a band share its band number and heights, so the first one gives the rows
        // for all.
        const LONG first = list.front()->FirstRow(), rows = list.front()->LastRow() - first + 1;
        std::vector<BYTE> bits(static_cast<size_t>(stride) * rows, 0);
        BITMAP bm{0, width, rows, stride, 1, 1, bits.data()};
        DWORD rect[4];
        EXPECT_EQ(uiHREExecute(h, &bm, rect), HRE_EXECUTED);
        uiHREClose(h);
        for (LONG y = 0; y < rows; ++y)
            for (LONG x = 0; x < width; ++x)
                if (bits[y * stride + x / 8] & (0x80 >> (x % 8))) dots.insert({x, first + y});
    }
    return dots;
}

Dots PatternDots(const std::vector<BYTE>& pattern, const RECTL& r) {
    Dots dots;
    // The pattern's phase comes from the sheet origin, not from the rectangle: dot (35, 33) reads
    // row 1, byte 0, mask 0x10. Coordinates must not be negative. Right and bottom edges are left
    // out.
    for (LONG y = r.top; y < r.bottom; ++y)
        for (LONG x = r.left; x < r.right; ++x)
            if (pattern[(y % 32) * 4 + (x % 32) / 8] & (0x80 >> (x % 8))) dots.insert({x, y});
    return dots;
}

Dots RectDots(const RECTL& r) {
    Dots dots;
    for (LONG y = r.top; y < r.bottom; ++y)
        for (LONG x = r.left; x < r.right; ++x) dots.insert({x, y});
    return dots;
}

std::string Picture(const Dots& dots, const RECTL& w) {
    std::string s;
    for (LONG y = w.top; y < w.bottom; ++y) {
        for (LONG x = w.left; x < w.right; ++x) s += dots.count({x, y}) ? '#' : '.';
        s += '\n';
    }
    return s;
}

}  // namespace drawtest

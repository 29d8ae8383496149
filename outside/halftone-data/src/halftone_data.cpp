/*
 * Builds the two halftone files in memory, byte for byte the same on each run, and writes them out
 * or spoils them for reader tests. Build reserves a zeroed header, then appends one entry after
 * another and fills in its table slot. An entry's records come from the hatch drawer and from a
 * grey drawer that compares a level with a 32 x 32 table of ranks, clustered or dispersed. The two
 * groups' files differ only in the last byte of the tag. Damaged starts from a good file and
 * changes a single table field or cuts the header short, so the rest stays valid.
 */
#include "halftone_data/halftone_data.h"

#include <array>
#include <cstring>
#include <fstream>

namespace outside::halftone_data {
namespace {

using Pattern32 = std::array<uint8_t, kPatternBytes>;

// A row takes 4 bytes and the leftmost pixel is the top bit: x = 10, y = 1 sets 0x20 in byte 5.
// Pixels are only ever added, so callers start from a zeroed pattern.
void SetPixel(Pattern32& p, int x, int y) { p[size_t(y) * 4 + size_t(x) / 8] |= uint8_t(0x80u >> (x % 8)); }

// Threshold ranks 0..1023 of a 32 x 32 cell. Dispersed: the recursive
// Bayer order. Clustered: dots grow from the centre of each 8 x 8 cell
// (ranked by distance), so grey looks like a screen of round dots.
std::array<int, 1024> DispersedOrder() {
    std::array<int, 1024> rank{};
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
            int v = 0;
            // The lowest coordinate bits go to the highest rank bits, which drives neighbours far
            // apart: (0,0), (1,0), (1,1) and (0,1) get 0, 512, 256 and 768. The position can be
            // recovered from the bits, so no rank occurs twice.
            for (int bit = 0; bit < 5; ++bit) {
                const int xb = (x >> bit) & 1, yb = (y >> bit) & 1;
                v |= ((xb ^ yb) << (2 * (4 - bit) + 1)) | (yb << (2 * (4 - bit)));
            }
            rank[size_t(y) * 32 + size_t(x)] = v;
        }
    return rank;
}

std::array<int, 1024> ClusteredOrder() {
    // Sort the 64 positions of an 8 x 8 cell by distance from its centre,
    // then interleave the 16 cells so that all dots grow together.
    std::array<int, 64> cellRank{};
    std::array<int, 64> idx{};
    for (int i = 0; i < 64; ++i) idx[size_t(i)] = i;
    // Doubled coordinates keep the centre, 3.5, in whole numbers: position 27 (x 3, y 3) gives 2
    // and corner 0 gives 98.
    auto dist = [](int i) {
        const int dx = 2 * (i % 8) - 7, dy = 2 * (i / 8) - 7;
        return dx * dx + dy * dy;
    };
    // Equal distances are settled by the lower index, so the order is fully determined; positions
    // 27, 28, 35 and 36 come first.
    for (int i = 0; i < 64; ++i)
        for (int j = i + 1; j < 64; ++j)
            if (dist(idx[size_t(j)]) < dist(idx[size_t(i)]) ||
                (dist(idx[size_t(j)]) == dist(idx[size_t(i)]) && idx[size_t(j)] < idx[size_t(i)]))
                std::swap(idx[size_t(i)], idx[size_t(j)]);
    // Turns "position at rank r" into "rank of position", the direction the lookup below needs.
    for (int r = 0; r < 64; ++r) cellRank[size_t(idx[size_t(r)])] = r;
    std::array<int, 1024> rank{};
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
            // Sixteen consecutive ranks go to the same position in the 16 cells. Pixel (11,3) is
            // position 27 of cell 1 and gets 0 * 16 + 1 = 1; the highest rank is 63 * 16 + 15 =
            // 1023.
            const int cell = (y / 8) * 4 + x / 8;
            rank[size_t(y) * 32 + size_t(x)] = cellRank[size_t((y % 8) * 8 + x % 8)] * 16 + cell;
        }
    return rank;
}

Pattern32 Grey(const std::array<int, 1024>& rank, size_t level, size_t levels) {
    Pattern32 p{};
    // The ranks are a permutation of 0..1023, so exactly `black` pixels are set, and a darker
    // level keeps the pixels of the lighter ones. Level 1 has 16 black pixels of 1024 with 65
    // levels and 4 with 257. `levels` must be at least 2.
    const size_t black = level * 1024 / (levels - 1);  // level 0 white, last all black
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x)
            if (size_t(rank[size_t(y) * 32 + size_t(x)]) < black) SetPixel(p, x, y);
    return p;
}

// Hatch styles 0..5: horizontal, vertical, forward diagonal, backward
// diagonal, cross, diagonal cross; one line every 8 pixels.
Pattern32 Hatch(int style) {
    Pattern32 p{};
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
            const bool h = y % 8 == 0, v = x % 8 == 0;
            // The added 8 brings a negative remainder into 0..7: x = 0, y = 3 gives 5. Since 32 is
            // a multiple of 8, the lines continue unbroken from tile to tile.
            const bool f = (x + y) % 8 == 0, b = ((x - y) % 8 + 8) % 8 == 0;
            bool on = false;
            switch (style) {
                case 0: on = h; break;
                case 1: on = v; break;
                // Style 2 takes the lines where x - y is constant, which fall to the right; style
                // 3 takes the rising ones.
                case 2: on = b; break;
                case 3: on = f; break;
                case 4: on = h || v; break;
                default: on = f || b; break;
            }
            if (on) SetPixel(p, x, y);
        }
    return p;
}

// Overwrites in place, so the four bytes must already exist in `out`.
void PutLe32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + size_t(i)] = uint8_t(v >> (8 * i));
}

// The id is big-endian, unlike the table. Head and pattern add up to kRecordBytes, the stride
// Pattern counts on.
void AppendRecord(std::vector<uint8_t>& out, uint32_t id, const Pattern32& p) {
    const uint8_t head[kHeadBytes] = {uint8_t(id >> 24), uint8_t(id >> 16), uint8_t(id >> 8), uint8_t(id), 0, 2};
    out.insert(out.end(), head, head + kHeadBytes);
    out.insert(out.end(), p.begin(), p.end());
}

// The order of appending sets the record numbers, and each id equals its record's index. Entries 0
// and 1 come to 72 * 134 = 9648 bytes, entries 2 and 3 to 264 * 134 = 35376.
std::vector<uint8_t> EntryData(size_t entry) {
    const bool hi = entry >= 2;
    const bool pattern2 = entry % 2 == 1;
    const size_t levels = hi ? kGreyLevels600 : kGreyLevels300;
    const auto rank = pattern2 ? DispersedOrder() : ClusteredOrder();
    std::vector<uint8_t> data;
    AppendRecord(data, 0, Pattern32{});
    for (int s = 0; s < 6; ++s) AppendRecord(data, uint32_t(1 + s), Hatch(s));
    for (size_t l = 0; l < levels; ++l) AppendRecord(data, uint32_t(kFirstGreyRecord + l), Grey(rank, l, levels));
    return data;
}

}  // namespace

std::vector<uint8_t> Build(Group group) {
    std::vector<uint8_t> out(kHeaderBytes, 0);
    const char* tag = group == Group::Group1 ? "KHT1" : "KHTA";
    std::memcpy(out.data(), tag, 4);
    for (size_t k = 0; k < kEntries; ++k) {
        std::vector<uint8_t> data = EntryData(k);
        // The offset is the file's size before the data is appended, so these lines must precede
        // the insert: entry 0 starts at 36, entry 1 at 9684.
        PutLe32(out, 4 + 8 * k, uint32_t(out.size()));
        PutLe32(out, 8 + 8 * k, uint32_t(data.size()));
        out.insert(out.end(), data.begin(), data.end());
    }
    return out;
}

// Entry 1, record 7 starts at 9684 + 7 * 134 + 6 = 10628. The pointer is into `file` and lasts
// only while that vector is unchanged.
const uint8_t* Pattern(const std::vector<uint8_t>& file, size_t entry, size_t record) {
    uint32_t offset = 0;
    for (int i = 0; i < 4; ++i) offset |= uint32_t(file[4 + 8 * entry + size_t(i)]) << (8 * i);
    return file.data() + offset + record * kRecordBytes + kHeadBytes;
}

int BlackPixels(const uint8_t* pattern) {
    int n = 0;
    for (size_t i = 0; i < kPatternBytes; ++i) n += __builtin_popcount(pattern[i]);
    return n;
}

std::vector<uint8_t> Damaged(Group group, Damage damage, size_t entry) {
    std::vector<uint8_t> file = Build(group);
    const size_t sizeAt = 8 + 8 * entry, offsetAt = 4 + 8 * entry;
    switch (damage) {
        // Leaves the entry's offset whole but only two bytes of its size: 10 bytes in all for
        // entry 0.
        case Damage::ShortHeader: file.resize(4 + 8 * entry + 6); break;
        // Only one record fits between the new offset and the end, while the size still claims 72
        // or 264.
        case Damage::EntryOutside: PutLe32(file, offsetAt, uint32_t(file.size() - kRecordBytes)); break;
        case Damage::TooFewRecords: {
            // One record short, so just the last grey level is missing: entry 0 claims 71 * 134 =
            // 9514 bytes.
            const size_t needed = entry >= 2 ? kRecords600 : kRecords300;
            PutLe32(file, sizeAt, uint32_t((needed - 1) * kRecordBytes));
            break;
        }
        case Damage::SizeZero: PutLe32(file, sizeAt, 0); break;
    }
    return file;
}

// Existing files are replaced, and the folder must already exist. After a failure on the second
// file the first one stays.
bool WriteBoth(const std::string& folder) {
    for (Group g : {Group::Group1, Group::Other}) {
        const std::vector<uint8_t> bytes = Build(g);
        std::ofstream out(folder + "/" + FileName(g), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        if (!out) return false;
    }
    return true;
}

}  // namespace outside::halftone_data

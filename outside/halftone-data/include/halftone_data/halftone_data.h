// The halftone data files that ship beside the graphics driver (ZUDHT.BIN
// for one model group, ZUD1AHT.BIN for the other): a generator that writes
// them, and damaged variants for tests of the driver's reader.
//
// Layout, little-endian: 4 bytes tag; four entries of (u32 offset, u32 size);
// then the entries' data. Entry k = (2 at 600 dpi) + (1 for Pattern 2).
// An entry is consecutive 134-byte pattern records: a 6-byte pattern head
// (BE32 id, BE16 kind 2) and 32 rows of 4 bytes, most significant bit
// leftmost, 1 = black. Record 0 is unused, records 1..6 are the hatch styles
// 0..5, records 7.. the grey levels from white: 65 at 300 dpi, 257 at 600.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace outside::halftone_data {

inline constexpr size_t kRecordBytes = 134;
inline constexpr size_t kHeadBytes = 6;
inline constexpr size_t kPatternBytes = 128;
inline constexpr size_t kEntries = 4;
inline constexpr size_t kHeaderBytes = 4 + 8 * kEntries;
inline constexpr size_t kFirstGreyRecord = 7;
inline constexpr size_t kGreyLevels300 = 65;
inline constexpr size_t kGreyLevels600 = 257;
inline constexpr size_t kRecords300 = kFirstGreyRecord + kGreyLevels300;  // 72
inline constexpr size_t kRecords600 = kFirstGreyRecord + kGreyLevels600;  // 264

enum class Group { Group1, Other };

inline const char* FileName(Group g) { return g == Group::Group1 ? "ZUDHT.BIN" : "ZUD1AHT.BIN"; }

// Entry index for a resolution and Pattern 2 on or off.
inline size_t EntryIndex(int dpi, bool pattern2) { return (dpi == 600 ? 2 : 0) + (pattern2 ? 1 : 0); }

// The whole file of a group.
std::vector<uint8_t> Build(Group group);

// The 128 pattern bytes of record r of entry k of a built file (no checks).
const uint8_t* Pattern(const std::vector<uint8_t>& file, size_t entry, size_t record);

// Black pixels of a 128-byte pattern.
int BlackPixels(const uint8_t* pattern);

enum class Damage {
    ShortHeader,     // the file ends inside the entry table
    EntryOutside,    // the entry's data reaches past the end of the file
    TooFewRecords,   // the entry holds fewer records than its resolution needs
    SizeZero,        // the entry's size is 0
};

// A built file damaged in the given entry.
std::vector<uint8_t> Damaged(Group group, Damage damage, size_t entry);

// Writes both files into a folder (a Linux path); false on any write error.
bool WriteBoth(const std::string& folder);

}  // namespace outside::halftone_data

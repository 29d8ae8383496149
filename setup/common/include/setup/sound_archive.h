// The sound archive ZUDZWAV.BIN in the product's driver directory: the wave
// files of the sound scheme packed one after another behind a directory.
// Little-endian:
//   0   12  magic "ZUDSNDFMT111" (no terminator)
//   12  4   EntryCount (u32, at most kMaxSoundArchiveEntries)
//   16  32 x EntryCount  SoundArchiveEntry records
//   then the files' bytes in directory order, no padding, nothing after.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "windows.h"

#pragma pack(push, 1)
struct SoundArchiveHeader {
    char Magic[12];
    uint32_t EntryCount;
};
struct SoundArchiveEntry {
    uint32_t EntrySize;   // bytes of the file's data
    char EntryName[28];   // 8-bit file name, NUL-padded; all 28 may be used
};
#pragma pack(pop)
static_assert(sizeof(SoundArchiveHeader) == 16);
static_assert(offsetof(SoundArchiveHeader, EntryCount) == 12);
static_assert(sizeof(SoundArchiveEntry) == 32);
static_assert(offsetof(SoundArchiveEntry, EntryName) == 4);

inline constexpr char kSoundArchiveMagic[12] = {'Z', 'U', 'D', 'S', 'N', 'D', 'F', 'M', 'T', '1', '1', '1'};
inline constexpr uint32_t kMaxSoundArchiveEntries = 20;
// Archives are small; anything larger is refused before it is read.
inline constexpr uint32_t kMaxSoundArchiveBytes = 32u << 20;

enum class SoundArchiveError {
    None,
    Truncated,       // shorter than its header, directory or data say
    BadMagic,        // not "ZUDSNDFMT111" exactly (case counts)
    TooManyEntries,  // EntryCount above kMaxSoundArchiveEntries
    BadName,         // empty, not NUL-padded, a path, or a duplicate
    TrailingBytes,   // bytes after the last file
    TooLarge,        // larger than kMaxSoundArchiveBytes
};
const char* SoundArchiveErrorText(SoundArchiveError error);

// One file of a checked archive: its 8-bit name and where its bytes lie.
struct SoundArchiveFile {
    std::string name;
    size_t offset = 0;
    uint32_t size = 0;
};

// Checks a whole archive and lists its files; on any error the list is
// empty. Names are checked as 8-bit text here; the unpacker also needs them
// to convert in the system code page.
SoundArchiveError ParseSoundArchive(const uint8_t* data, size_t size, std::vector<SoundArchiveFile>& files);

// One file to pack: an 8-bit name of 1 to 28 characters and its bytes.
struct SoundArchiveInput {
    std::string name;
    std::vector<uint8_t> bytes;
};
// The archive of the given files; empty when there are more than
// kMaxSoundArchiveEntries or a name is not acceptable.
std::vector<uint8_t> BuildSoundArchive(const std::vector<SoundArchiveInput>& files);

// Unpacks W32_3\ZUDZWAV.BIN into W32_3: each file is created (an existing
// one replaced) with the archive's last-write time. TRUE when every entry
// was written. A missing or damaged archive writes nothing (FALSE, last
// error ERROR_FILE_NOT_FOUND or ERROR_INVALID_DATA); a failed write stops,
// and the files written before it stay.
BOOL UnpackSoundArchive();
// The same for an archive at archivePath unpacked into the folder
// targetFolder (no trailing backslash).
BOOL UnpackSoundArchiveTo(LPCWSTR archivePath, LPCWSTR targetFolder);

// The resource blob our resource compiler writes into the .korv_rsrc section
// of a built file, and the kernel reads back. All fields little-endian;
// every offset counts from the start of the blob. See docs/platform-resources.md.
//
//   BlobHeader                      magic, version, total size, root directory
//   directory (types)  -> DirHeader + DirEntry[named + id]
//   directory (names)  -> one per type
//   directory (langs)  -> one per name
//   DataEntry                       offset and size of the resource bytes
//   names                           u16 length + UTF-16 units (upper case)
//   resource bytes                  each DWORD-aligned
//
// A directory lists its named entries first (sorted by their upper-case
// UTF-16 units), then its numbered entries in ascending order.
#pragma once

#include <cstddef>
#include <cstdint>

namespace plat::rsrc {

inline constexpr char kSectionName[] = ".korv_rsrc";
inline constexpr uint32_t kMagic = 0x3153524Bu;  // "KRS1"
inline constexpr uint16_t kVersion = 1;

// DirEntry::key: set -> low 31 bits are the offset of a name; clear -> an id.
inline constexpr uint32_t kNameFlag = 0x80000000u;
// DirEntry::target: set -> low 31 bits are the offset of a subdirectory;
// clear -> the offset of a DataEntry.
inline constexpr uint32_t kSubdirFlag = 0x80000000u;

struct BlobHeader {
    uint32_t magic;
    uint16_t version;
    uint16_t headerSize;  // sizeof(BlobHeader)
    uint32_t totalSize;   // bytes of the whole blob
    uint32_t rootOffset;  // the type directory
};

struct DirHeader {
    uint16_t namedCount;
    uint16_t idCount;
    uint32_t reserved;
};

struct DirEntry {
    uint32_t key;
    uint32_t target;
};

struct DataEntry {
    uint32_t offset;
    uint32_t size;
    uint32_t codePage;
    uint32_t reserved;
};

static_assert(sizeof(BlobHeader) == 16 && offsetof(BlobHeader, totalSize) == 8 &&
              offsetof(BlobHeader, rootOffset) == 12);
static_assert(sizeof(DirHeader) == 8 && offsetof(DirHeader, idCount) == 2);
static_assert(sizeof(DirEntry) == 8 && offsetof(DirEntry, target) == 4);
static_assert(sizeof(DataEntry) == 16 && offsetof(DataEntry, size) == 4);

}  // namespace plat::rsrc

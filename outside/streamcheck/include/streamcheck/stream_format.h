// The job stream's records as they travel from the graphics driver to the
// spooler: little-endian, byte-exact. Our own reading of the format, kept
// apart from the package's writer so that each can check the other.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

namespace korv::streamcheck {

static_assert(std::endian::native == std::endian::little, "records are read in place as little-endian");

// Record operations and packet codes.
inline constexpr uint16_t kOpJobHeader = 1;
inline constexpr uint16_t kOpPageHeader = 2;
inline constexpr uint16_t kOpJobEnd = 3;
inline constexpr uint16_t kOpPageEnd = 4;
inline constexpr uint16_t kCodePageSetup = 0xD0A0;
inline constexpr uint16_t kCodePageDataBegin = 0xD0A1;
inline constexpr uint16_t kCodePageDataEnd = 0xD0A2;
// The family test below looks only at the top four bits and bit 7: 0xC0A0 & 0xF080 is 0xC080 and
// passes, while 0xD0A1 gives 0xD080 and does not.
inline constexpr uint16_t kCodeBandData = 0xC0A0;
// The printer takes any code of this family as band data.
inline constexpr bool IsBandDataCode(uint16_t code) { return (code & 0xF080) == 0xC080; }

// Stored little-endian, so a dump of the stream shows the bytes CE DA DE FA.
inline constexpr uint32_t kJobHeaderMagic = 0xFADEDACE;
inline constexpr uint32_t kJobFlagPrinterNoCheck = 1u << 1;
inline constexpr uint32_t kJobFlagNoPaperCheck = 1u << 2;
inline constexpr uint32_t kJobFlagOverlay = 1u << 3;
inline constexpr uint32_t kJobFlagNup = 1u << 4;
// The four flags above together: 2 + 4 + 8 + 16 = 0x1E. Bit 0 is not among them, and a new flag
// has to be added here as well.
inline constexpr uint32_t kJobFlagsKnown = 0x1E;

inline constexpr uint8_t kResolution600 = 0x11;
inline constexpr uint32_t kTailLines = 3;
inline constexpr uint32_t kPayloadCloseAt = 31456;   // a payload is closed after the line reaching this
// A payload standing at 31455 bytes still takes another line, and this size leaves 1313 bytes for
// it.
inline constexpr uint32_t kEncoderBuffer = 32768;

#pragma pack(push, 1)
// The four record and packet structs below begin with the same two fields, so a reader can look at
// these four bytes first and then choose the struct. Packing also lowers the alignment to 1, which
// matters because a record behind one of 6 or 38 bytes may start at an address that is not a
// multiple of 4.
struct RecordHeader {
    uint16_t op;
    uint16_t length;
};

struct JobHeaderRecord {
    uint16_t op;
    uint16_t length;
    uint32_t magic;
    int32_t copies;
    int32_t collate;
    uint32_t duplex;
    uint32_t flags;
};

// Numbers in the field names are byte offsets: the name starts at 8 and takes 32 * 2 bytes, which
// puts `zero72` at 72. char16_t keeps this size where wchar_t would have 4 bytes.
struct PageHeaderRecord {
    uint16_t op;
    uint16_t length;
    // DEVMODE numbering, such as 9 for A4. The setup packet has a separate one-byte
    // `printerPaperCode`.
    int32_t paperCode;
    char16_t paperName[32];
    uint32_t zero72;
    uint32_t paperSource;
    uint32_t zero80;
    uint32_t repeatCount;
    uint8_t zero88[8];
    uint32_t blankMode;
};

// Four 16-bit fields, then 18 single bytes from offset 8 to 25, then six 16-bit fields from 26: 8
// + 18 + 12 = 38 bytes.
struct PageSetupPacket {
    uint16_t code;
    uint16_t length;
    uint16_t dataSize32K;
    uint16_t value420;
    uint8_t printerPaperCode;
    uint8_t printerFlags;
    uint8_t source;
    uint8_t sourceParam;
    uint8_t tonerDensity;
    uint8_t fixed1F[3];
    uint8_t zero16;
    uint8_t resolution;
    uint8_t fixed3;
    uint8_t fixed1[3];
    uint8_t refinement;
    uint8_t tonerSaver;
    uint8_t hold;
    uint8_t zero25;
    uint16_t left;
    uint16_t top;
    // Counted in bytes, not pixels: 64 stands for a raster 512 pixels wide.
    uint16_t bytesPerLine;
    uint16_t lines;
    uint16_t paperWidth;
    uint16_t paperHeight;
};

struct PageEndRecord {
    uint16_t op;
    uint16_t length;
    uint8_t outOfMemory;
    uint8_t zero5;
};
#pragma pack(pop)

// These checks pin the layout, so a field that is added, resized or moved stops the build instead
// of silently shifting the fields behind it.
static_assert(sizeof(RecordHeader) == 4);
static_assert(sizeof(JobHeaderRecord) == 24);
static_assert(offsetof(JobHeaderRecord, magic) == 4 && offsetof(JobHeaderRecord, copies) == 8);
static_assert(offsetof(JobHeaderRecord, collate) == 12 && offsetof(JobHeaderRecord, duplex) == 16);
static_assert(offsetof(JobHeaderRecord, flags) == 20);
static_assert(sizeof(PageHeaderRecord) == 100);
static_assert(offsetof(PageHeaderRecord, paperName) == 8 && offsetof(PageHeaderRecord, zero72) == 72);
static_assert(offsetof(PageHeaderRecord, paperSource) == 76 && offsetof(PageHeaderRecord, repeatCount) == 84);
static_assert(offsetof(PageHeaderRecord, zero88) == 88 && offsetof(PageHeaderRecord, blankMode) == 96);
static_assert(sizeof(PageSetupPacket) == 38);
static_assert(offsetof(PageSetupPacket, dataSize32K) == 4 && offsetof(PageSetupPacket, value420) == 6);
static_assert(offsetof(PageSetupPacket, printerPaperCode) == 8 && offsetof(PageSetupPacket, source) == 10);
static_assert(offsetof(PageSetupPacket, tonerDensity) == 12 && offsetof(PageSetupPacket, zero16) == 16);
static_assert(offsetof(PageSetupPacket, resolution) == 17 && offsetof(PageSetupPacket, fixed3) == 18);
static_assert(offsetof(PageSetupPacket, refinement) == 22 && offsetof(PageSetupPacket, hold) == 24);
static_assert(offsetof(PageSetupPacket, left) == 26 && offsetof(PageSetupPacket, bytesPerLine) == 30);
static_assert(offsetof(PageSetupPacket, lines) == 32 && offsetof(PageSetupPacket, paperWidth) == 34);
static_assert(offsetof(PageSetupPacket, paperHeight) == 36);
static_assert(sizeof(PageEndRecord) == 6);

// Name of a record or packet for messages ("PAGE_SETUP_PACKET").
const char* RecordName(uint16_t op);

}  // namespace korv::streamcheck

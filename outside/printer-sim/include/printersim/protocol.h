// The printer's command-and-reply packets as they travel on the wire:
// little-endian, byte-exact.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

namespace korv::printersim {

static_assert(std::endian::native == std::endian::little, "packets are read in place as little-endian");

inline constexpr uint16_t kGetExtStatus = 0xA0A0;
inline constexpr uint16_t kGetStatus = 0xE0A0;
inline constexpr uint16_t kGetPaperInfo = 0xA0A1;
inline constexpr uint16_t kGetDeviceId = 0xA1A0;
inline constexpr uint16_t kGetPrinterInfo = 0xA1A1;
inline constexpr uint16_t kReserve = 0xA2A0;
inline constexpr uint16_t kRelease = 0xE0A9;
inline constexpr uint16_t kGetErrorDetail = 0xA2A1;
inline constexpr uint16_t kGetOptions = 0xA2A2;
inline constexpr uint16_t kAckFault = 0xE0A2;
inline constexpr uint16_t kAckDetail = 0xE0A3;
inline constexpr uint16_t kPrepareJob = 0xE0A4;
inline constexpr uint16_t kStartJob = 0xE0A5;
inline constexpr uint16_t kStop = 0xE0A6;
inline constexpr uint16_t kReleasePage = 0xE0A7;
inline constexpr uint16_t kStartSpecial = 0xE0AD;
inline constexpr uint16_t kJobInfo = 0xE1A0;
inline constexpr uint16_t kGetJobInfo = 0xA3A0;
inline constexpr uint16_t kPageSetup = 0xD0A0;
inline constexpr uint16_t kPageDataBegin = 0xD0A1;
inline constexpr uint16_t kPageDataEnd = 0xD0A2;
inline constexpr bool IsBandData(uint16_t code) { return (code & 0xF080) == 0xC080; }

// The value the printer requires at offset 4 of the start commands. The
// engine carries the same constant; a printer can be told another one.
inline constexpr uint32_t kDefaultGuard = 0x5A4B3C2D;

// Reply status bytes (bit 7 set: the command failed).
inline constexpr uint8_t kStatusServiceCall = 0x83;    // job commands during a service call
inline constexpr uint8_t kStatusBusyOtherHost = 0x87;  // reserved by another host
inline constexpr uint8_t kStatusNotReserved = 0x88;    // the command needs this host's reservation
inline constexpr uint8_t kStatusEngaged = 0x89;        // still working; try again later
inline constexpr uint8_t kStatusBadRequest = 0xC6;     // unknown code, wrong length or guard

struct CommandSpec {
    uint16_t code;
    const char* name;
    uint16_t request;  // 0: variable (job information)
    uint16_t reply;    // 0: none; the device ID's is the longest it may be
};

inline constexpr CommandSpec kCommands[] = {
    {kGetExtStatus, "PCMD_GET_EXT_STATUS", 4, 22}, {kGetStatus, "PCMD_GET_STATUS", 4, 6},
    {kGetPaperInfo, "PCMD_GET_PAPER_INFO", 4, 134}, {kGetDeviceId, "PCMD_GET_DEVICE_ID", 4, 262},
    {kGetPrinterInfo, "PCMD_GET_PRINTER_INFO", 4, 20}, {kReserve, "PCMD_RESERVE", 4, 6},
    {kRelease, "PCMD_RELEASE", 4, 6}, {kGetErrorDetail, "PCMD_GET_ERROR_DETAIL", 4, 8},
    {kGetOptions, "PCMD_GET_OPTIONS", 4, 8}, {kAckFault, "PCMD_ACK_FAULT", 4, 6},
    {kAckDetail, "PCMD_ACK_DETAIL", 4, 6}, {kPrepareJob, "PCMD_PREPARE_JOB", 4, 6},
    {kStartJob, "PCMD_START_JOB", 12, 6}, {kStop, "PCMD_STOP", 4, 6},
    {kReleasePage, "PCMD_RELEASE_PAGE", 4, 6}, {kStartSpecial, "PCMD_START_SPECIAL", 12, 6},
    {kJobInfo, "PCMD_JOB_INFO", 0, 6}, {kGetJobInfo, "PCMD_GET_JOB_INFO", 4, 349},
};

const CommandSpec* FindCommand(uint16_t code);

#pragma pack(push, 1)
struct PacketHeader {
    uint16_t code;
    uint16_t length;
};

struct ExtStatusReply {
    uint16_t code;
    uint16_t length;
    uint8_t status;
    uint8_t changed;  // short status only: bit 0 = read the extended status
    uint8_t state;
    uint8_t fault;
    uint8_t paper;
    uint8_t unused9;
    uint16_t condition;
    uint16_t counterA;
    uint16_t counterB;
    uint16_t counterC;
    uint16_t counterD;
    uint16_t kept;
};

struct PaperInfoEntry {
    uint8_t flags;  // bit 6 valid, bits 4-5 size known
    uint8_t sourceId;
    uint8_t unused2;
    uint8_t printerPaperCode;
    uint16_t width;   // 300-dpi dots
    uint16_t height;
    uint8_t unused8[8];
};

struct StartRequest {  // PCMD_START_JOB and PCMD_START_SPECIAL
    uint16_t code;
    uint16_t length;
    uint32_t guard;
    uint8_t params[4];  // start job: u16 pages delivered, u16 0; special: three bytes and 0
};

struct JobInfoHead {
    uint16_t code;
    uint16_t length;
    uint32_t zero4;
    uint32_t totalPages;
    uint16_t machineBytes;
    uint16_t userBytes;
    uint16_t documentBytes;
    uint16_t zero18;
};
#pragma pack(pop)

static_assert(sizeof(ExtStatusReply) == 22);
static_assert(offsetof(ExtStatusReply, status) == 4 && offsetof(ExtStatusReply, state) == 6);
static_assert(offsetof(ExtStatusReply, fault) == 7 && offsetof(ExtStatusReply, paper) == 8);
static_assert(offsetof(ExtStatusReply, condition) == 10 && offsetof(ExtStatusReply, counterA) == 12);
static_assert(offsetof(ExtStatusReply, counterD) == 18 && offsetof(ExtStatusReply, kept) == 20);
static_assert(sizeof(PaperInfoEntry) == 16 && offsetof(PaperInfoEntry, printerPaperCode) == 3);
static_assert(offsetof(PaperInfoEntry, width) == 4 && offsetof(PaperInfoEntry, height) == 6);
static_assert(sizeof(StartRequest) == 12 && offsetof(StartRequest, guard) == 4 && offsetof(StartRequest, params) == 8);
static_assert(sizeof(JobInfoHead) == 20 && offsetof(JobInfoHead, totalPages) == 8);
static_assert(offsetof(JobInfoHead, machineBytes) == 12 && offsetof(JobInfoHead, documentBytes) == 16);

inline constexpr size_t kPaperInfoReply = 6 + 8 * sizeof(PaperInfoEntry);
static_assert(kPaperInfoReply == 134);
inline constexpr size_t kJobInfoReply = 349;  // names from offset 20, at most 326 bytes

}  // namespace korv::printersim

// The spooler service's wire format, shared by the client side inside every
// process and the service. One frame per record on a Unix stream socket: a
// 16-byte header, then the payload, every field little-endian (the frame
// both of the machine's own wires use, plat/wire_frame.h).
// docs/platform-spooler-service.md lists the frames byte by byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "plat/wire_frame.h"
#include "spooler_internal.h"

namespace plat::spooler::wire {

// What sets this wire's frames apart (plat/wire_frame.h): its magic, its
// longest frame and its strings, counted in a u32.
struct Format {
    static constexpr uint32_t kMagic = 0x4C50534Bu;  // "KSPL" in the byte order of the wire
    static constexpr size_t kMaxFrame = 1u << 20;
    using TextCount = uint32_t;
    static constexpr size_t kMaxText = 32767;  // UTF-16 units of one string
    static constexpr bool kClipText = false;   // a longer string is written whole (and refused by the reader)
};

constexpr uint32_t kMagic = Format::kMagic;
constexpr size_t kHeaderSize = plat::wire::kHeaderSize;
constexpr size_t kMaxFrame = Format::kMaxFrame;
constexpr size_t kMaxText = Format::kMaxText;
constexpr size_t kWriteChunk = 65536;   // bytes of spool data per WriteJob frame

// type: the request's Op below, or (Op | kReply) in its reply; id: the
// request id, echoed by the reply.
using FrameHeader = plat::wire::FrameHeader;

// Requests. The reply has the type (op | kReply) and a payload that starts
// with a u32 Windows error code.
enum Op : uint16_t {
    kStartJob = 0x0001,
    kWriteJob = 0x0002,
    kAddJobPage = 0x0003,
    kEndJob = 0x0004,
    kAbortJob = 0x0005,
    kJobsOf = 0x0006,
    kControlJob = 0x0007,
    kPurgeJobs = 0x0008,
    kWakeDespooler = 0x0009,
    kRenameJobs = 0x000A,
    kAskLanguageMonitor = 0x000B,
    kClosePrinterPorts = 0x000C,
    kPrinterEvent = 0x000D,
    kUpgradePrinter = 0x000E,
    kWaitIdle = 0x000F,
    kWhoAmI = 0x0010,
    kWatch = 0x0011,
    kTakeChanges = 0x0012,
    kEndWatch = 0x0013,
    kRaiseChange = 0x0014,
    kLastOp = kRaiseChange,

    kReply = 0x8000,
    // The service's last word on a connection (request id 0): a u32 status,
    // after which it reads nothing more and closes. RPC_S_SERVER_TOO_BUSY:
    // refused for too many connections; ERROR_TIMEOUT: closed while idle
    // (a request that crossed it was not served).
    kClosing = kReply,
};

// Builds a frame; Str writes a u32 count of UTF-16 units, then the units.
using Writer = plat::wire::Writer<Format>;
// Reads a payload; any short or oversized field clears ok() and reads as 0.
using Reader = plat::wire::Reader<Format>;

// A header from the first kHeaderSize bytes; false when it is not one of
// ours (then nothing after it on the stream can be trusted).
inline bool ParseHeader(const uint8_t* bytes, FrameHeader& out) {
    return plat::wire::DecodeHeader<Format>(bytes, out) && out.length >= kHeaderSize && out.length <= kMaxFrame;
}

// Whole writes and reads on a stream socket; false when it closed or failed.
bool SendAll(int fd, const uint8_t* data, size_t size);
bool ReadAll(int fd, uint8_t* data, size_t size);

// Job records: u32 id, str printer, machine, user, document, datatype,
// driver, u32 status, priority, position, total pages, size, pages printed,
// 8 x u16 submitted time, bytes device mode, str status text.
inline void PutJob(Writer& w, const detail::JobRecord& j) {
    w.U32(j.id).Str(j.printer).Str(j.machine).Str(j.user).Str(j.document).Str(j.datatype).Str(j.driver);
    w.U32(j.status).U32(j.priority).U32(j.position).U32(j.totalPages).U32(j.size).U32(j.pagesPrinted);
    WORD t[8];
    static_assert(sizeof(t) == sizeof(SYSTEMTIME));
    std::memcpy(t, &j.submitted, sizeof(t));
    for (WORD v : t) w.U16(v);
    w.Bytes(j.devMode.data(), j.devMode.size());
    w.Str(j.statusText);
}

// The bytes PutJob writes for a job.
inline size_t JobSize(const detail::JobRecord& j) {
    size_t n = 4 + 6 * 4 + 16 + 4 + j.devMode.size() + 4 + 2 * j.statusText.size();
    for (const auto* s : {&j.printer, &j.machine, &j.user, &j.document, &j.datatype, &j.driver})
        n += 4 + 2 * s->size();
    return n;
}

// One page of a queue's listing (kJobsOf) goes in one reply frame: the
// header, the status, the cursor, the flag and the count, then the jobs.
constexpr size_t kJobsPageRoom = kMaxFrame - kHeaderSize - 4 - 8 - 1 - 4;

inline detail::JobRecord GetJob(Reader& r) {
    detail::JobRecord j;
    j.id = r.U32();
    j.printer = r.Str();
    j.machine = r.Str();
    j.user = r.Str();
    j.document = r.Str();
    j.datatype = r.Str();
    j.driver = r.Str();
    j.status = r.U32();
    j.priority = r.U32();
    j.position = r.U32();
    j.totalPages = r.U32();
    j.size = r.U32();
    j.pagesPrinted = r.U32();
    WORD t[8];
    for (WORD& v : t) v = r.U16();
    std::memcpy(&j.submitted, t, sizeof(t));
    j.devMode = r.Bytes();
    j.statusText = r.Str();
    return j;
}

}  // namespace plat::spooler::wire

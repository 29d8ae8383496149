// The spooler service's wire format, shared by the client side inside every
// process and the service. One frame per record on a Unix stream socket: a
// 16-byte header, then the payload, every field little-endian.
// docs/platform-spooler-service.md lists the frames byte by byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "spooler_internal.h"

namespace plat::spooler::wire {

constexpr uint32_t kMagic = 0x4C50534Bu;  // "KSPL" in the byte order of the wire
constexpr size_t kHeaderSize = 16;
constexpr size_t kMaxFrame = 1u << 20;
constexpr size_t kMaxText = 32767;      // UTF-16 units of one string
constexpr size_t kWriteChunk = 65536;   // bytes of spool data per WriteJob frame

struct FrameHeader {
    uint32_t magic;
    uint32_t length;  // whole frame, header included
    uint16_t op;
    uint16_t reserved;  // 0
    uint32_t id;        // request id, echoed by the reply
};
static_assert(sizeof(FrameHeader) == kHeaderSize);
static_assert(offsetof(FrameHeader, length) == 4);
static_assert(offsetof(FrameHeader, op) == 8);
static_assert(offsetof(FrameHeader, reserved) == 10);
static_assert(offsetof(FrameHeader, id) == 12);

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

class Writer {
public:
    Writer(uint16_t op, uint32_t id) : bytes_(kHeaderSize) {
        Put32At(0, kMagic);
        bytes_[8] = static_cast<uint8_t>(op);
        bytes_[9] = static_cast<uint8_t>(op >> 8);
        Put32At(12, id);
    }
    Writer& U8(uint8_t v) {
        bytes_.push_back(v);
        return *this;
    }
    Writer& U16(uint16_t v) { return U8(static_cast<uint8_t>(v)).U8(static_cast<uint8_t>(v >> 8)); }
    Writer& U32(uint32_t v) { return U16(static_cast<uint16_t>(v)).U16(static_cast<uint16_t>(v >> 16)); }
    Writer& U64(uint64_t v) { return U32(static_cast<uint32_t>(v)).U32(static_cast<uint32_t>(v >> 32)); }
    // u32 count of UTF-16 units, then the units.
    Writer& Str(const std::u16string& s) {
        U32(static_cast<uint32_t>(s.size()));
        for (char16_t c : s) U16(c);
        return *this;
    }
    // u32 byte count, then the bytes.
    Writer& Bytes(const void* data, size_t n) {
        U32(static_cast<uint32_t>(n));
        const auto* p = static_cast<const uint8_t*>(data);
        if (n) bytes_.insert(bytes_.end(), p, p + n);
        return *this;
    }
    // The frame with its length; empty when it would be too long.
    std::vector<uint8_t> Finish() {
        if (bytes_.size() > kMaxFrame) return {};
        Put32At(4, static_cast<uint32_t>(bytes_.size()));
        return std::move(bytes_);
    }

private:
    void Put32At(size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes_[at + i] = static_cast<uint8_t>(v >> (8 * i));
    }
    std::vector<uint8_t> bytes_;
};

// Reads a payload; any short or oversized field clears ok() and reads as 0.
class Reader {
public:
    Reader(const uint8_t* data, size_t size) : p_(data), n_(size) {}
    uint8_t U8() { return static_cast<uint8_t>(Take(1)); }
    uint16_t U16() { return static_cast<uint16_t>(Take(2)); }
    uint32_t U32() { return static_cast<uint32_t>(Take(4)); }
    uint64_t U64() { return Take(8); }
    std::u16string Str() {
        const uint32_t n = U32();
        if (!ok_ || n > kMaxText || n * 2ull > n_ - at_) return Bad(), std::u16string();
        std::u16string s(n, u'\0');
        for (uint32_t i = 0; i < n; ++i) s[i] = U16();
        return s;
    }
    std::vector<uint8_t> Bytes() {
        const uint32_t n = U32();
        if (!ok_ || n > n_ - at_) return Bad(), std::vector<uint8_t>();
        std::vector<uint8_t> out(p_ + at_, p_ + at_ + n);
        at_ += n;
        return out;
    }
    bool ok() const { return ok_; }
    // Everything read and nothing left over.
    bool Done() const { return ok_ && at_ == n_; }

private:
    uint64_t Take(size_t bytes) {
        if (!ok_ || n_ - at_ < bytes) return Bad(), 0;
        uint64_t v = 0;
        for (size_t i = 0; i < bytes; ++i) v |= uint64_t(p_[at_ + i]) << (8 * i);
        at_ += bytes;
        return v;
    }
    void Bad() { ok_ = false; }
    const uint8_t* p_;
    size_t n_;
    size_t at_ = 0;
    bool ok_ = true;
};

// A header from the first kHeaderSize bytes; false when it is not one of
// ours (then nothing after it on the stream can be trusted).
inline bool ParseHeader(const uint8_t* bytes, FrameHeader& out) {
    Reader r(bytes, kHeaderSize);
    out.magic = r.U32();
    out.length = r.U32();
    out.op = r.U16();
    out.reserved = r.U16();
    out.id = r.U32();
    return out.magic == kMagic && out.reserved == 0 && out.length >= kHeaderSize && out.length <= kMaxFrame;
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

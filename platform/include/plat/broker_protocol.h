// The machine broker's wire format, shared by the broker program and the
// client inside the kernel. Every frame is one record of a Unix
// SOCK_SEQPACKET connection: a 16-byte header and a payload, all fields
// little-endian. docs/platform-broker.md lists every frame byte by byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace plat::broker::wire {

constexpr uint32_t kMagic = 0x4B52424Bu;  // "KBRK" in the byte order of the wire
constexpr size_t kHeaderSize = 16;
constexpr size_t kMaxFrame = 65536;
constexpr size_t kMaxPayload = kMaxFrame - kHeaderSize;
constexpr size_t kMaxName = 260;  // characters of an object, mailslot or program name
// Registered window messages: numbers the broker hands out per session,
// and the longest name (an atom's).
constexpr uint32_t kFirstRegisteredMessage = 0xC000;
constexpr uint32_t kLastRegisteredMessage = 0xFFFF;
constexpr size_t kMaxMessageName = 255;

struct FrameHeader {
    uint32_t magic;
    uint32_t length;  // whole frame, header included
    uint16_t type;
    uint16_t reserved;  // 0
    uint32_t id;        // request id, echoed in the reply; 0 in notes and events
};
static_assert(sizeof(FrameHeader) == kHeaderSize);
static_assert(offsetof(FrameHeader, length) == 4);
static_assert(offsetof(FrameHeader, type) == 8);
static_assert(offsetof(FrameHeader, reserved) == 10);
static_assert(offsetof(FrameHeader, id) == 12);

// Frame types. Requests get a reply of type (request | kReply) whose
// payload starts with a u32 Windows error code; notes get no reply; events
// come from the broker unasked.
enum Type : uint16_t {
    kHello = 0x0001,
    kOpenObject = 0x0002,
    kSetEvent = 0x0003,
    kResetEvent = 0x0004,
    kPulseEvent = 0x0005,
    kReleaseMutex = 0x0006,
    kReleaseSemaphore = 0x0007,
    kSessionOf = 0x0008,
    kProcesses = 0x0009,
    kCreateMailslot = 0x000A,
    kOpenMailslot = 0x000B,
    kWriteMailslot = 0x000C,
    kObjectInfo = 0x000D,
    kSessions = 0x000E,
    kSessionMessage = 0x000F,
    kAnswerSessions = 0x0010,
    kNewWindow = 0x0011,
    kFindWindow = 0x0012,
    kWindowInfo = 0x0013,
    kSendMessage = 0x0014,
    kPostMessage = 0x0015,
    kFileOpen = 0x0016,
    kFileRelease = 0x0017,
    kFileQuery = 0x0018,
    kWriteNetMailslot = 0x0019,
    kPostThreadMessage = 0x001A,
    kRegisterMessage = 0x001B,
    kFileMarkDelete = 0x001C,
    kFileCarry = 0x001D,
    kIssueTicket = 0x001E,
    kRedeemTicket = 0x001F,

    kWait = 0x0020,
    kCancel = 0x0021,
    kReturn = 0x0022,
    kAbandon = 0x0023,
    kClose = 0x0024,
    kCloseMailslot = 0x0025,
    kSessionAnswer = 0x0026,
    kWindowText = 0x0027,
    kDestroyWindow = 0x0028,
    kMessageResult = 0x0029,

    kLaunchTicket = 0x002A,  // requests, after the notes
    kIdentify = 0x002B,
    kIssueToken = 0x002C,
    kCloseToken = 0x002D,

    kQueued = 0x4001,
    kGranted = 0x4002,
    kMailslotData = 0x4003,
    kShowSessionMessage = 0x4004,
    kDeliverMessage = 0x4005,

    kReply = 0x8000,
};

enum ObjectKindCode : uint8_t { kEvent = 1, kMutex = 2, kSemaphore = 3, kMapping = 4 };

enum OpenFlags : uint8_t {
    kCreate = 0x01,
    kGlobal = 0x02,
    kManualReset = 0x04,
    kInitialState = 0x08,
    kInitialOwner = 0x10,
};

// Sessions the broker lists: what it knows of each.
enum SessionFlags : uint32_t {
    kSessionHasProcesses = 0x01,  // a connected process runs in it
    kSessionHasScreen = 0x02,     // someone answers its messages (a scripted user)
};

// What a delivered window message carries beside its parameters.
enum MessageData : uint8_t {
    kNoData = 0,
    kCopyData = 1,  // WM_COPYDATA: wParam as given, lParam -> COPYDATASTRUCT{dwData = lParam, the bytes}
    kText = 2,      // lParam -> the UTF-16 text (the bytes, NUL added)
};

inline bool IsRequest(uint16_t type) { return (type >= kHello && type <= kRedeemTicket) ||
                                                 (type >= kLaunchTicket && type <= kCloseToken); }
inline bool IsNote(uint16_t type) { return type >= kWait && type <= kMessageResult; }

// Builds a frame field by field.
class Writer {
public:
    Writer(uint16_t type, uint32_t id) {
        bytes_.resize(kHeaderSize);
        Put32At(0, kMagic);
        Put16At(8, type);
        Put16At(10, 0);
        Put32At(12, id);
    }
    Writer& U8(uint8_t v) {
        bytes_.push_back(v);
        return *this;
    }
    Writer& U16(uint16_t v) { return U8(static_cast<uint8_t>(v)).U8(static_cast<uint8_t>(v >> 8)); }
    Writer& U32(uint32_t v) { return U16(static_cast<uint16_t>(v)).U16(static_cast<uint16_t>(v >> 16)); }
    Writer& U64(uint64_t v) { return U32(static_cast<uint32_t>(v)).U32(static_cast<uint32_t>(v >> 32)); }
    // u16 count of UTF-16 units, then the units; longer text is cut to
    // kMaxName (the reader refuses such names anyway).
    Writer& Str(const std::u16string& s) {
        size_t n = s.size() > kMaxName ? kMaxName + 1 : s.size();
        U16(static_cast<uint16_t>(n));
        for (size_t i = 0; i < n; ++i) U16(s[i]);
        return *this;
    }
    // u32 byte count, then the bytes.
    Writer& Bytes(const void* data, size_t n) {
        U32(static_cast<uint32_t>(n));
        auto* p = static_cast<const uint8_t*>(data);
        bytes_.insert(bytes_.end(), p, p + n);
        return *this;
    }
    // The finished frame (length filled in); empty when it is too long.
    std::vector<uint8_t> Finish() {
        if (bytes_.size() > kMaxFrame) return {};
        Put32At(4, static_cast<uint32_t>(bytes_.size()));
        return std::move(bytes_);
    }

private:
    void Put16At(size_t at, uint16_t v) {
        bytes_[at] = static_cast<uint8_t>(v);
        bytes_[at + 1] = static_cast<uint8_t>(v >> 8);
    }
    void Put32At(size_t at, uint32_t v) {
        Put16At(at, static_cast<uint16_t>(v));
        Put16At(at + 2, static_cast<uint16_t>(v >> 16));
    }
    std::vector<uint8_t> bytes_;
};

// Reads a payload; any read past the end, or a name longer than kMaxName,
// turns ok() false and answers zeros from then on.
class Reader {
public:
    Reader(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}
    bool ok() const { return ok_; }
    bool AtEnd() const { return p_ == end_; }
    uint8_t U8() { return Need(1) ? *p_++ : 0; }
    uint16_t U16() {
        if (!Need(2)) return 0;
        uint16_t v = static_cast<uint16_t>(p_[0] | (p_[1] << 8));
        p_ += 2;
        return v;
    }
    uint32_t U32() {
        uint32_t lo = U16();
        return lo | (uint32_t(U16()) << 16);
    }
    uint64_t U64() {
        uint64_t lo = U32();
        return lo | (uint64_t(U32()) << 32);
    }
    std::u16string Str() {
        uint16_t n = U16();
        if (n > kMaxName || !Need(size_t(n) * 2)) {
            ok_ = false;
            return {};
        }
        std::u16string s(n, u'\0');
        for (auto& c : s) c = static_cast<char16_t>(U16());
        return s;
    }
    std::vector<uint8_t> Bytes() {
        uint32_t n = U32();
        if (!Need(n)) return {};
        std::vector<uint8_t> v(p_, p_ + n);
        p_ += n;
        return v;
    }

private:
    bool Need(size_t n) {
        if (!ok_ || size_t(end_ - p_) < n) {
            ok_ = false;
            return false;
        }
        return true;
    }
    const uint8_t* p_;
    const uint8_t* end_;
    bool ok_ = true;
};

// Checks a received record's header. False for a short record, a wrong
// magic, a length that disagrees with the record or a non-zero reserved
// field.
inline bool ParseHeader(const uint8_t* data, size_t size, FrameHeader& out) {
    if (size < kHeaderSize || size > kMaxFrame) return false;
    Reader r(data, kHeaderSize);
    out.magic = r.U32();
    out.length = r.U32();
    out.type = r.U16();
    out.reserved = r.U16();
    out.id = r.U32();
    return out.magic == kMagic && out.length == size && out.reserved == 0;
}

}  // namespace plat::broker::wire

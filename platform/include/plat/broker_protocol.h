// The machine broker's wire format, shared by the broker program and the
// client inside the kernel. Every frame is one record of a Unix
// SOCK_SEQPACKET connection: a 16-byte header and a payload, all fields
// little-endian (the frame both of the machine's own wires use,
// plat/wire_frame.h). docs/platform-broker.md lists every frame byte by byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "plat/wire_frame.h"

namespace plat::broker::wire {

// What sets this wire's frames apart (plat/wire_frame.h): its magic, its
// longest frame and its names, counted in a u16.
struct Format {
    static constexpr uint32_t kMagic = 0x4B52424Bu;  // "KBRK" in the byte order of the wire
    static constexpr size_t kMaxFrame = 65536;
    using TextCount = uint16_t;
    static constexpr size_t kMaxText = 260;  // characters of an object, mailslot or program name
    static constexpr bool kClipText = true;  // a longer name is cut to 261 (and refused by the reader)
};

constexpr uint32_t kMagic = Format::kMagic;
constexpr size_t kHeaderSize = plat::wire::kHeaderSize;
constexpr size_t kMaxFrame = Format::kMaxFrame;
constexpr size_t kMaxPayload = kMaxFrame - kHeaderSize;
constexpr size_t kMaxName = Format::kMaxText;
// Registered window messages: numbers the broker hands out per session,
// and the longest name (an atom's).
constexpr uint32_t kFirstRegisteredMessage = 0xC000;
constexpr uint32_t kLastRegisteredMessage = 0xFFFF;
constexpr size_t kMaxMessageName = 255;

// type: the frame's type below; id: the request id, echoed in the reply,
// 0 in notes and events.
using FrameHeader = plat::wire::FrameHeader;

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

// Builds a frame field by field. Str writes a u16 count of UTF-16 units,
// then the units; a name longer than kMaxName is cut to kMaxName + 1 units,
// which the reader refuses.
using Writer = plat::wire::Writer<Format>;
// Reads a payload; any read past the end, or a name longer than kMaxName,
// turns ok() false and answers zeros from then on.
using Reader = plat::wire::Reader<Format>;

// Checks a received record's header. False for a short record, a wrong
// magic, a length that disagrees with the record or a non-zero reserved
// field.
inline bool ParseHeader(const uint8_t* data, size_t size, FrameHeader& out) {
    if (size < kHeaderSize || size > kMaxFrame) return false;
    return plat::wire::DecodeHeader<Format>(data, out) && out.length == size;
}

}  // namespace plat::broker::wire

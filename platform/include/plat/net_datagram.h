// The datagram one machine's broker sends another's through the network
// folder: a mailslot message with its sender. Each is one record of a Unix
// datagram socket <network>/hub/<COMPUTER>; the sending machine is the
// name of the socket it came from, so it cannot be forged by the payload.
// All fields little-endian; docs/platform-net.md shows one byte by byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "plat/broker_protocol.h"

namespace plat::network::datagram {

constexpr uint32_t kMagic = 0x44544E4Bu;  // "KNTD" in the byte order of the wire
constexpr uint16_t kVersion = 1;
constexpr size_t kHeaderSize = 16;
// Windows carries at most this much in one mailslot message between computers.
constexpr size_t kMaxMessage = 424;
constexpr size_t kMaxDatagram = kHeaderSize + 2 * (2 + 2 * broker::wire::kMaxName) + 4 + kMaxMessage;

enum Flags : uint16_t { kToDomain = 0x0001 };

struct Header {
    uint32_t magic;
    uint16_t version;
    uint16_t flags;
    uint32_t length;  // the whole datagram
    uint32_t senderPid;
};
static_assert(sizeof(Header) == kHeaderSize);
static_assert(offsetof(Header, version) == 4);
static_assert(offsetof(Header, flags) == 6);
static_assert(offsetof(Header, length) == 8);
static_assert(offsetof(Header, senderPid) == 12);

// After the header: u32 sender session, str sender user, str mailslot
// (local name, "\MAILSLOT\..." upper-cased), bytes message.
struct Message {
    uint16_t flags = 0;
    uint32_t senderPid = 0;
    uint32_t senderSession = 0;
    std::u16string senderUser;
    std::u16string slot;
    std::vector<uint8_t> data;
};

inline std::vector<uint8_t> Encode(const Message& m) {
    // The broker's field writer, without its frame header.
    broker::wire::Writer w(0, 0);
    w.U32(kMagic).U16(kVersion).U16(m.flags).U32(0).U32(m.senderPid);
    w.U32(m.senderSession).Str(m.senderUser).Str(m.slot).Bytes(m.data.data(), m.data.size());
    std::vector<uint8_t> frame = w.Finish();
    if (frame.empty()) return {};
    std::vector<uint8_t> out(frame.begin() + broker::wire::kHeaderSize, frame.end());
    uint32_t n = static_cast<uint32_t>(out.size());
    for (int i = 0; i < 4; ++i) out[8 + i] = static_cast<uint8_t>(n >> (8 * i));
    return out;
}

// nullopt for anything but a well-formed datagram: wrong magic or version,
// a length that disagrees, unknown flags, names too long or empty, bytes
// left over, a message over the limit.
inline std::optional<Message> Decode(const uint8_t* p, size_t size) {
    if (size < kHeaderSize || size > kMaxDatagram) return std::nullopt;
    broker::wire::Reader r(p, size);
    Message m;
    uint32_t magic = r.U32();
    uint16_t version = r.U16();
    m.flags = r.U16();
    uint32_t length = r.U32();
    m.senderPid = r.U32();
    m.senderSession = r.U32();
    m.senderUser = r.Str();
    m.slot = r.Str();
    m.data = r.Bytes();
    if (!r.ok() || !r.AtEnd() || magic != kMagic || version != kVersion || length != size ||
        (m.flags & ~uint16_t(kToDomain)) || m.slot.empty() || m.data.size() > kMaxMessage)
        return std::nullopt;
    return m;
}

}  // namespace plat::network::datagram

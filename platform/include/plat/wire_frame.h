// The frame of the machine's own wires: the broker's (plat/broker_protocol.h)
// and the spooler service's (platform/spooler/src/service_wire.h). A frame
// is a 16-byte header (magic, whole length, type, reserved 0, request id)
// and a payload of fields, every one little-endian. What tells one wire from
// another (its magic, its longest frame, how it counts a string) is a Format:
//
//   struct SomeFormat {
//       static constexpr uint32_t kMagic;     // the first four bytes, read as a u32
//       static constexpr size_t kMaxFrame;    // the longest frame, header included
//       using TextCount = uint16_t;           // the count before a string's UTF-16 units
//       static constexpr size_t kMaxText;     // the longest string a Reader takes
//       static constexpr bool kClipText;      // a Writer cuts a longer string to
//                                             // kMaxText + 1 units (which no Reader
//                                             // takes) instead of writing it whole
//   };
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace plat::wire {

constexpr size_t kHeaderSize = 16;

struct FrameHeader {
    uint32_t magic;
    uint32_t length;  // whole frame, header included
    uint16_t type;
    uint16_t reserved;  // 0
    uint32_t id;        // request id, echoed in the reply
};
static_assert(sizeof(FrameHeader) == kHeaderSize);
static_assert(offsetof(FrameHeader, length) == 4);
static_assert(offsetof(FrameHeader, type) == 8);
static_assert(offsetof(FrameHeader, reserved) == 10);
static_assert(offsetof(FrameHeader, id) == 12);

// Builds a frame field by field.
template <class Format>
class Writer {
public:
    Writer(uint16_t type, uint32_t id) : bytes_(kHeaderSize) {
        Put32At(0, Format::kMagic);
        bytes_[8] = static_cast<uint8_t>(type);
        bytes_[9] = static_cast<uint8_t>(type >> 8);
        Put32At(12, id);
    }
    Writer& U8(uint8_t v) {
        bytes_.push_back(v);
        return *this;
    }
    Writer& U16(uint16_t v) { return U8(static_cast<uint8_t>(v)).U8(static_cast<uint8_t>(v >> 8)); }
    Writer& U32(uint32_t v) { return U16(static_cast<uint16_t>(v)).U16(static_cast<uint16_t>(v >> 16)); }
    Writer& U64(uint64_t v) { return U32(static_cast<uint32_t>(v)).U32(static_cast<uint32_t>(v >> 32)); }
    // The count of UTF-16 units (a Format::TextCount), then the units.
    Writer& Str(const std::u16string& s) {
        size_t n = s.size();
        if (Format::kClipText && n > Format::kMaxText) n = Format::kMaxText + 1;
        Count(n);
        for (size_t i = 0; i < n; ++i) U16(s[i]);
        return *this;
    }
    // u32 byte count, then the bytes.
    Writer& Bytes(const void* data, size_t n) {
        U32(static_cast<uint32_t>(n));
        const auto* p = static_cast<const uint8_t*>(data);
        if (n) bytes_.insert(bytes_.end(), p, p + n);
        return *this;
    }
    // The finished frame (length filled in); empty when it is too long.
    std::vector<uint8_t> Finish() {
        if (bytes_.size() > Format::kMaxFrame) return {};
        Put32At(4, static_cast<uint32_t>(bytes_.size()));
        return std::move(bytes_);
    }

private:
    using TextCount = typename Format::TextCount;
    static_assert(sizeof(TextCount) == 2 || sizeof(TextCount) == 4);
    void Count(size_t n) {
        if constexpr (sizeof(TextCount) == 2)
            U16(static_cast<uint16_t>(n));
        else
            U32(static_cast<uint32_t>(n));
    }
    void Put32At(size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes_[at + i] = static_cast<uint8_t>(v >> (8 * i));
    }
    std::vector<uint8_t> bytes_;
};

// Reads a payload. A field that runs past the end, or a string longer than
// Format::kMaxText, turns ok() false; that read and every one after it
// answer zeros (or nothing) and move nowhere.
template <class Format>
class Reader {
public:
    Reader(const uint8_t* data, size_t size) : p_(data), n_(size) {}
    uint8_t U8() { return static_cast<uint8_t>(Take(1)); }
    uint16_t U16() { return static_cast<uint16_t>(Take(2)); }
    uint32_t U32() { return static_cast<uint32_t>(Take(4)); }
    uint64_t U64() { return Take(8); }
    std::u16string Str() {
        const uint64_t n = Take(sizeof(typename Format::TextCount));
        if (!ok_ || n > Format::kMaxText || n * 2 > n_ - at_) return Bad(), std::u16string();
        std::u16string s(n, u'\0');
        for (auto& c : s) c = static_cast<char16_t>(U16());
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
    // Every byte read (whether or not a read failed before).
    bool AtEnd() const { return at_ == n_; }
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

// Reads the header in the first kHeaderSize bytes: true when it carries the
// Format's magic and a zero reserved field. Each wire checks the length
// against what it received.
template <class Format>
bool DecodeHeader(const uint8_t* bytes, FrameHeader& out) {
    Reader<Format> r(bytes, kHeaderSize);
    out.magic = r.U32();
    out.length = r.U32();
    out.type = r.U16();
    out.reserved = r.U16();
    out.id = r.U32();
    return out.magic == Format::kMagic && out.reserved == 0;
}

}  // namespace plat::wire

// NDR primitives for the hand-written stubs: little-endian, every read
// bounds-checked.
#include <cstring>

#include "plat/rpc.h"

namespace plat::rpc {

// Pads with zeros up to a multiple of n counted from the buffer's start, so n must not be 0.
void NdrWriter::Align(size_t n) {
    while (bytes_.size() % n) bytes_.push_back(0);
}

void NdrWriter::Long(LONG v) {
    Align(4);
    auto u = static_cast<uint32_t>(v);
    for (int i = 0; i < 4; ++i) bytes_.push_back(uint8_t(u >> (8 * i)));
}

void NdrWriter::Byte(BYTE v) { bytes_.push_back(v); }

void NdrWriter::WideString(const WCHAR* s) {
    // The count includes the terminator: "ab" gives 3, while a null and an empty string both give
    // 1 and go out as a lone NUL.
    uint32_t n = 1;
    if (s)
        while (s[n - 1]) ++n;
    Align(4);
    for (uint32_t word : {n, 0u, n})
        for (int i = 0; i < 4; ++i) bytes_.push_back(uint8_t(word >> (8 * i)));
    for (uint32_t i = 0; i < n; ++i) {
        WCHAR c = s && i + 1 < n ? s[i] : 0;
        bytes_.push_back(uint8_t(c));
        bytes_.push_back(uint8_t(c >> 8));
    }
}

bool NdrReader::Need(size_t n) {
    // A failure sticks: once ok_ is false every later read fails too. Comparing with the bytes
    // left avoids the overflow that at_ + n could have.
    if (!ok_ || size_ - at_ < n) ok_ = false;
    return ok_;
}

bool NdrReader::Align(size_t n) {
    // Rounds up: at_ 5 with n 4 gives 8, so three padding bytes must be there.
    size_t to = (at_ + n - 1) / n * n;
    if (!Need(to - at_)) return false;
    at_ = to;
    return true;
}

bool NdrReader::Long(LONG& v) {
    if (!Align(4) || !Need(4)) return false;
    uint32_t u = 0;
    for (int i = 0; i < 4; ++i) u |= uint32_t(data_[at_ + size_t(i)]) << (8 * i);
    at_ += 4;
    v = static_cast<LONG>(u);
    return true;
}

bool NdrReader::Byte(BYTE& v) {
    if (!Need(1)) return false;
    v = data_[at_++];
    return true;
}

bool NdrReader::WideString(void* (*allocate)(size_t), WCHAR*& out) {
    out = nullptr;
    LONG maxCount = 0, offset = 0, actual = 0;
    if (!Long(maxCount) || !Long(offset) || !Long(actual)) return false;
    auto max = static_cast<uint32_t>(maxCount), count = static_cast<uint32_t>(actual);
    // Ordered so that count is bounded by max, and max by the limit, before the byte length is
    // computed.
    if (offset != 0 || count == 0 || count > max || max > kMaxWideString || !Need(size_t(count) * 2)) {
        ok_ = false;
        return false;
    }
    const uint8_t* p = data_ + at_;
    // Checked before allocating, so a malformed string leaves no memory behind and out stays null.
    for (uint32_t i = 0; i < count; ++i) {
        bool zero = p[2 * i] == 0 && p[2 * i + 1] == 0;
        if (zero != (i + 1 == count)) {  // unterminated, or a NUL inside
            ok_ = false;
            return false;
        }
    }
    if (!allocate || !(out = static_cast<WCHAR*>(allocate(size_t(count) * 2)))) {
        ok_ = false;
        return false;
    }
    for (uint32_t i = 0; i < count; ++i) out[i] = WCHAR(p[2 * i] | (p[2 * i + 1] << 8));
    at_ += size_t(count) * 2;
    return true;
}

}  // namespace plat::rpc

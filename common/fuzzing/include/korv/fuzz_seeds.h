// What every fuzz target gives besides its libFuzzer entry: the seeds its
// corpus starts from, made by the same code that the replay checks them
// with, so a change of format shows up as a failing replay.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace korv::fuzz {

using Bytes = std::vector<uint8_t>;
using Seed = std::pair<std::string, Bytes>;  // file name in the corpus, bytes

// Defined by each target's seed file.
std::vector<Seed> Seeds();

inline void Put16(Bytes& b, uint32_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
inline void Put32(Bytes& b, uint32_t v) {
    Put16(b, v & 0xFFFF);
    Put16(b, v >> 16);
}
inline void Append(Bytes& b, const Bytes& more) {
    const size_t at = b.size();
    b.resize(at + more.size());
    if (!more.empty()) std::memcpy(b.data() + at, more.data(), more.size());
}
inline Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }
// UTF-16 little-endian without a terminator.
inline Bytes Utf16(const std::u16string& s) {
    Bytes b;
    for (char16_t c : s) Put16(b, c);
    return b;
}

}  // namespace korv::fuzz

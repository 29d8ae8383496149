// The tray file of a session (<root>/run/tray-<session>): what
// Shell_NotifyIconW keeps so that every process of the machine sees the
// session's icons. Little-endian, read and written field by field:
//
//   header (16 bytes): "KTRY", u16 version 1, u16 record size 288,
//                      u32 record count, u32 reserved 0
//   record (288 bytes): u32 window, u32 id, u32 flags (NIF_*), u32 callback
//                      message, u32 icon, u32 state, u32 process id, u32
//                      reserved 0, u16 tip[128] (terminated, zeros after)
//
// The file's size must be exactly the header and its records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "plat/scripted_user.h"

namespace plat::tray_format {

constexpr uint32_t kMagic = 0x5952544Bu;  // "KTRY"
constexpr uint16_t kVersion = 1;
constexpr size_t kHeaderSize = 16;
constexpr size_t kTipChars = 128;
constexpr size_t kRecordSize = 8 * 4 + kTipChars * 2;
static_assert(kRecordSize == 288, "eight u32 fields and the tip");
constexpr size_t kMaxIcons = 4096;

namespace detail {
inline void Put32(std::vector<uint8_t>& b, uint32_t v) {
    for (int i = 0; i < 4; i++) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
inline void Put16(std::vector<uint8_t>& b, uint16_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
inline uint32_t Get32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
}  // namespace detail

inline std::vector<uint8_t> Encode(const std::vector<user::script::TrayIcon>& icons) {
    using namespace detail;
    std::vector<uint8_t> b;
    Put32(b, kMagic);
    Put16(b, kVersion);
    Put16(b, static_cast<uint16_t>(kRecordSize));
    Put32(b, static_cast<uint32_t>(icons.size()));
    Put32(b, 0);
    for (const auto& t : icons) {
        Put32(b, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(t.window)));
        Put32(b, t.id);
        Put32(b, t.flags);
        Put32(b, t.callbackMessage);
        Put32(b, t.icon);
        Put32(b, t.state);
        Put32(b, t.processId);
        Put32(b, 0);
        for (size_t i = 0; i < kTipChars; i++) Put16(b, i < t.tip.size() && i < kTipChars - 1 ? t.tip[i] : 0);
    }
    return b;
}

// False (out untouched) for anything that is not exactly such a file.
inline bool Decode(const std::vector<uint8_t>& b, std::vector<user::script::TrayIcon>& out) {
    using namespace detail;
    if (b.size() < kHeaderSize) return false;
    const uint8_t* p = b.data();
    uint32_t count = Get32(p + 8);
    if (Get32(p) != kMagic || Get16(p + 4) != kVersion || Get16(p + 6) != kRecordSize || Get32(p + 12) != 0 ||
        count > kMaxIcons || b.size() != kHeaderSize + count * kRecordSize)
        return false;
    std::vector<user::script::TrayIcon> icons;
    for (uint32_t i = 0; i < count; i++) {
        const uint8_t* r = p + kHeaderSize + i * kRecordSize;
        user::script::TrayIcon t;
        t.window = reinterpret_cast<HWND>(static_cast<uintptr_t>(Get32(r)));
        t.id = Get32(r + 4);
        t.flags = Get32(r + 8);
        t.callbackMessage = Get32(r + 12);
        t.icon = Get32(r + 16);
        t.state = Get32(r + 20);
        t.processId = Get32(r + 24);
        if (Get32(r + 28) != 0 || !t.window || (t.flags & ~0xFu)) return false;
        size_t n = 0;
        while (n < kTipChars && Get16(r + 32 + 2 * n)) n++;
        if (n == kTipChars) return false;  // no terminator
        for (size_t k = n; k < kTipChars; k++)
            if (Get16(r + 32 + 2 * k)) return false;
        for (size_t k = 0; k < n; k++) t.tip.push_back(static_cast<WCHAR>(Get16(r + 32 + 2 * k)));
        icons.push_back(std::move(t));
    }
    out = std::move(icons);
    return true;
}

}  // namespace plat::tray_format

// The link file: a fixed header, six length-counted UTF-16 texts in a
// fixed order, and a checksum over everything before it. Every field is
// checked on reading, so a damaged file is refused rather than half-read.
#include <cstring>

#include "plat/handles.h"
#include "plat/shell.h"
#include "windows.h"

namespace plat::shell {
namespace {

// Converts a Link to bytes and back, and loads one from disk. EncodeLink writes the 24-byte
// header, the texts in kFields order and the checksum, using the little-endian Put helpers.
// DecodeLink reads the same offsets through the Get helpers. ReadLinkFile gathers the file's
// bytes, passes them to DecodeLink and reports failure through the last error. Writer and reader
// share kFields, so reordering that table changes the format on both sides at once.
void Put16(std::vector<uint8_t>& b, uint16_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(std::vector<uint8_t>& b, uint32_t v) {
    for (int i = 0; i < 4; i++) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t Get32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint32_t Checksum(const uint8_t* p, size_t n) {
    uint32_t h = 2166136261u;  // FNV-1a
    for (size_t i = 0; i < n; i++) h = (h ^ p[i]) * 16777619u;
    return h;
}

constexpr int kLastShowCommand = 11;  // SW_FORCEMINIMIZE

// The texts in their stored order (field ids 1..6).
std::u16string Link::* const kFields[kLinkFieldCount] = {
    &Link::target,      &Link::arguments, &Link::workingDirectory,
    &Link::description, &Link::iconPath,  &Link::relativePath,
};

}  // namespace

std::vector<uint8_t> EncodeLink(const Link& link) {
    // The count is stored in 16 bits, so lengths are checked before anything is written. An empty
    // vector is the failure signal; a real encoding always has at least its header.
    for (auto field : kFields)
        if ((link.*field).size() > kLinkMaxText) return {};
    std::vector<uint8_t> b;
    Put32(b, kLinkMagic);
    Put16(b, kLinkVersion);
    Put16(b, static_cast<uint16_t>(kLinkHeaderSize));
    Put32(b, 0);  // total size, filled below
    Put32(b, static_cast<uint32_t>(link.showCommand));
    Put32(b, static_cast<uint32_t>(link.iconIndex));
    Put16(b, link.hotkey);
    Put16(b, static_cast<uint16_t>(kLinkFieldCount));
    for (size_t i = 0; i < kLinkFieldCount; i++) {
        const std::u16string& text = link.*kFields[i];
        Put16(b, static_cast<uint16_t>(i + 1));
        Put16(b, static_cast<uint16_t>(text.size()));
        for (char16_t c : text) Put16(b, c);
    }
    // The 4 stands for the checksum still to come: 58 bytes so far give a total of 62. The size
    // must be patched in before the checksum is taken, because the checksum covers it.
    uint32_t total = static_cast<uint32_t>(b.size() + 4);
    for (int i = 0; i < 4; i++) b[8 + i] = static_cast<uint8_t>(total >> (8 * i));
    Put32(b, Checksum(b.data(), b.size()));
    return b;
}

bool DecodeLink(const std::vector<uint8_t>& b, Link& out) {
    // This bound makes the fixed header offsets readable and keeps b.size() - 4 from wrapping
    // below zero.
    if (b.size() < kLinkHeaderSize + 4) return false;
    const uint8_t* p = b.data();
    if (Get32(p) != kLinkMagic || Get16(p + 4) != kLinkVersion || Get16(p + 6) != kLinkHeaderSize ||
        Get32(p + 8) != b.size() || Get16(p + 22) != kLinkFieldCount)
        return false;
    if (Get32(p + b.size() - 4) != Checksum(p, b.size() - 4)) return false;
    Link link;
    link.showCommand = static_cast<int>(Get32(p + 12));
    link.iconIndex = static_cast<int>(Get32(p + 16));
    link.hotkey = Get16(p + 20);
    if (link.showCommand < SW_HIDE || link.showCommand > kLastShowCommand) return false;
    size_t at = kLinkHeaderSize, end = b.size() - 4;
    for (size_t i = 0; i < kLinkFieldCount; i++) {
        // Here at never passes end, so the unsigned difference cannot wrap. Ids must run 1, 2, 3
        // and so on without gaps.
        if (end - at < 4 || Get16(p + at) != i + 1) return false;
        size_t n = Get16(p + at + 2);
        at += 4;
        if (n > kLinkMaxText || end - at < 2 * n) return false;
        std::u16string& text = link.*kFields[i];
        for (size_t k = 0; k < n; k++) {
            char16_t c = Get16(p + at + 2 * k);
            if (c == 0) return false;  // texts carry no terminator inside
            text.push_back(c);
        }
        at += 2 * n;
    }
    // Bytes left between the last text and the checksum mean the file does not match the layout.
    if (at != end) return false;
    // The caller's Link is replaced only now, so a refused file leaves it as it was.
    out = std::move(link);
    return true;
}

bool ReadLinkFile(const std::u16string& windowsPath, Link& out) {
    HANDLE f = CreateFileW(windowsPath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return false;
    std::vector<uint8_t> bytes;
    uint8_t buf[4096];
    DWORD got = 0;
    bool ok = true;
    // A failed read ends the loop with ok false; a successful read of zero bytes is the end of the
    // file.
    while ((ok = ReadFile(f, buf, sizeof buf, &got, nullptr)) && got > 0) {
        bytes.insert(bytes.end(), buf, buf + got);
        if (bytes.size() > 16 * kLinkMaxText * kLinkFieldCount) {
            ok = false;
            SetLastError(ERROR_INVALID_DATA);
            break;
        }
    }
    // Taken before CloseHandle, which may change the last error that the caller is to see.
    DWORD error = GetLastError();
    CloseHandle(f);
    if (!ok) {
        SetLastError(error);
        return false;
    }
    if (!DecodeLink(bytes, out)) {
        SetLastError(ERROR_INVALID_DATA);
        return false;
    }
    return true;
}

}  // namespace plat::shell

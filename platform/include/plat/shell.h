// The shell's own interfaces beside win/shell.h: the link file format
// (what IPersistFile::Save writes for a shell link), readable by tests and
// the trouble shooter without COM, and the change notifications recorded.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "win/types.h"

namespace plat::shell {

// A shell link as stored. docs/platform-shell.md gives the bytes.
struct Link {
    std::u16string target;
    std::u16string arguments;
    std::u16string workingDirectory;
    std::u16string description;
    std::u16string iconPath;
    std::u16string relativePath;
    int iconIndex = 0;
    int showCommand = 1;  // SW_SHOWNORMAL
    WORD hotkey = 0;
    bool operator==(const Link&) const = default;
};

constexpr uint32_t kLinkMagic = 0x4B4E4C4Bu;  // "KLNK"
constexpr uint16_t kLinkVersion = 1;
constexpr size_t kLinkHeaderSize = 24;
constexpr size_t kLinkFieldCount = 6;
constexpr size_t kLinkMaxText = 4096;  // UTF-16 units of one text field

// Encoding fails (empty) only for a text longer than kLinkMaxText.
std::vector<uint8_t> EncodeLink(const Link& link);
// False (out untouched) for anything that is not exactly a link file.
bool DecodeLink(const std::vector<uint8_t>& bytes, Link& out);
// Reads a link file by its Windows path; false with the last error
// (the file's, or ERROR_INVALID_DATA for a damaged file).
bool ReadLinkFile(const std::u16string& windowsPath, Link& out);

// SHChangeNotify calls of this process, in order. Paths and printer names
// are kept as text; other items as empty text.
struct ChangeNotification {
    LONG event = 0;
    UINT flags = 0;
    std::u16string item1;
    std::u16string item2;
};
std::vector<ChangeNotification> ChangeNotifications();
void ClearChangeNotifications();

}  // namespace plat::shell

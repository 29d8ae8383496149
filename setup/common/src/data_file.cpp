// Readers of the setup data files.
#include "setup/data_file.h"

#include <algorithm>
#include <vector>

#include "korv/models.h"
#include "plat/handles.h"

namespace {

// Searched for in the converted text with an exact, case-sensitive match, brackets included.
constexpr std::u16string_view kSectionHeader = u"[KORVFileConfig]";
// Holding both "\r" and "\n" keeps a stray carriage return off the last token of a line that ends
// in CR LF. "=" splits like a blank, so the file name is simply token 0 and the fields after it
// follow from token 1.
constexpr std::u16string_view kLineDelimiters = u" =,\t\n\r";
// Blank and comma only: unlike in the file list, a tab or "=" stays part of the token.
constexpr std::u16string_view kItemDelimiters = u" ,";

struct CodeName {
    std::u16string_view name;
    DirectoryCode code;
};
// Whole names are compared, so "W32" cannot match the "W32_3" row and the order of the rows does
// not matter.
constexpr CodeName kCodes[] = {
    {u"W32_3", DirectoryCode::W32_3}, {u"W32_2", DirectoryCode::W32_2}, {u"W32", DirectoryCode::W32},
    {u"SYS32", DirectoryCode::SYS32}, {u"SYS", DirectoryCode::SYS},     {u"DRV", DirectoryCode::DRV},
    {u"WIN", DirectoryCode::WIN},
};

std::u16string SystemDirectory() {
    WCHAR buffer[MAX_PATH] = {};
    const UINT n = GetSystemDirectoryW(buffer, MAX_PATH);
    // On success n is the length without the terminator; for a buffer that is too small it is the
    // size needed, and for a failure 0. Both bad cases give an empty text, so a partly filled
    // buffer is never used.
    return n && n < MAX_PATH ? std::u16string(buffer, n) : std::u16string();
}

std::u16string WindowsDirectory() {
    WCHAR buffer[MAX_PATH] = {};
    const UINT n = GetWindowsDirectoryW(buffer, MAX_PATH);
    return n && n < MAX_PATH ? std::u16string(buffer, n) : std::u16string();
}

// Reads leading hexadecimal digits and stops at the first other character, so "1F" gives 0x1F and
// "5G" gives 5. None is returned only when no digit comes first.
std::optional<DWORD> ParseHex(std::u16string_view text) {
    if (text.empty()) return std::nullopt;
    DWORD value = 0;
    size_t digits = 0;
    for (char16_t c : text) {
        if (digits == 8) break;  // "%08x" reads at most eight digits
        int d = -1;
        if (c >= u'0' && c <= u'9') d = c - u'0';
        else if (c >= u'a' && c <= u'f') d = c - u'a' + 10;
        else if (c >= u'A' && c <= u'F') d = c - u'A' + 10;
        if (d < 0) break;
        // Each digit moves the earlier ones up four bits: "1F" goes 0x1, then 0x1F. With at most
        // eight digits the value fills 32 bits exactly and loses nothing.
        value = value << 4 | DWORD(d);
        ++digits;
    }
    if (digits == 0) return std::nullopt;
    return value;
}

}  // namespace

SetupDataFiles DataFilesForDriver(LPCWSTR driverName) {
    // A string view must not be built from a null pointer, so a null driver name is compared as
    // empty text.
    const std::u16string_view name = driverName ? driverName : u"";
    for (LPCWSTR model : MODEL_GROUP_1)
        if (name == model) return {kDataFileGroup1, kAppFlagFileGroup1};
    return {kDataFileGroup2, kAppFlagFileGroup2};
}

std::optional<DirectoryCode> ParseDirectoryCode(std::u16string_view text) {
    for (const CodeName& c : kCodes)
        if (c.name == text) return c.code;
    return std::nullopt;
}

bool ReaderUsesDirectory(DataFileReader reader, DirectoryCode code) {
    switch (reader) {
    case DataFileReader::Setup:
        // The setup leaves out W32_2, SYS and WIN; a code added to the enumeration stays unused
        // here until it is listed.
        return code == DirectoryCode::W32_3 || code == DirectoryCode::W32 || code == DirectoryCode::SYS32 ||
               code == DirectoryCode::DRV;
    case DataFileReader::Uninstaller:
        return true;
    case DataFileReader::TroubleShooter:
        return code == DirectoryCode::W32_3 || code == DirectoryCode::SYS32 || code == DirectoryCode::DRV;
    }
    return false;
}

std::u16string DirectoryPath(DirectoryCode code) {
    // Handled first because it is the one code that does not depend on the system directory.
    if (code == DirectoryCode::WIN) return WindowsDirectory();
    const std::u16string system = SystemDirectory();
    // Without this check a failed lookup would give "\Spool\Drivers\...", a path from the root of
    // the current drive.
    if (system.empty()) return system;
    switch (code) {
    case DirectoryCode::W32_3: return system + u"\\Spool\\Drivers\\w32x86\\3";
    case DirectoryCode::W32_2: return system + u"\\Spool\\Drivers\\w32x86\\2";
    case DirectoryCode::W32: return system + u"\\Spool\\Drivers\\w32x86";
    case DirectoryCode::DRV: return system + u"\\Drivers";
    // SYS32 and SYS both end here and give the system directory itself.
    default: return system;
    }
}

std::u16string DriverDirectory() { return DirectoryPath(DirectoryCode::W32_3); }

std::optional<std::u16string> ReadFileConfigSection(LPCWSTR path) {
    if (!path) return std::nullopt;
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return std::nullopt;
    DWORD high = 0;
    const DWORD size = GetFileSize(file, &high);
    // INVALID_FILE_SIZE can also be the low half of a real size, so the last error decides. A
    // nonzero high half means 4 GB or more. The limit is checked before the buffer is allocated.
    if ((size == INVALID_FILE_SIZE && GetLastError() != ERROR_SUCCESS) || high || size > kMaxDataFileBytes) {
        CloseHandle(file);
        // Set after CloseHandle so that closing cannot replace the error the caller sees.
        SetLastError(ERROR_INVALID_DATA);
        return std::nullopt;
    }
    // The extra zero byte guarantees that the search for a NUL below finds one, and it keeps the
    // buffer non-empty for a file of size 0.
    std::vector<char> bytes(size + 1, '\0');
    DWORD read = 0;
    const BOOL ok = ReadFile(file, bytes.data(), size, &read, nullptr);
    CloseHandle(file);
    if (!ok || read != size) return std::nullopt;
    // The text ends at its first NUL, as the whole file is read as one string.
    const int length = int(std::find(bytes.begin(), bytes.end(), '\0') - bytes.begin());
    std::u16string text;
    if (length > 0) {
        // The first call only counts, the second converts. The length is passed explicitly, so the
        // count includes no terminator and the string gets no trailing NUL.
        const int chars = MultiByteToWideChar(CP_ACP, 0, bytes.data(), length, nullptr, 0);
        if (chars <= 0) return std::nullopt;
        text.resize(size_t(chars));
        MultiByteToWideChar(CP_ACP, 0, bytes.data(), length, text.data(), chars);
    }
    const size_t header = text.find(kSectionHeader);
    // A missing section is not a failure: the caller gets an empty body, which
    // ParseFileConfigSection turns into no entries.
    if (header == std::u16string::npos) return std::u16string();
    const size_t start = header + kSectionHeader.size();
    const size_t end = text.find(u'[', start);
    // For "[KORVFileConfig]\r\nA.DLL=1\r\n[X]" the body is "\r\nA.DLL=1\r\n". It starts with the
    // rest of the header line, which ParseFileConfigSection relies on when it skips to the first
    // line feed.
    return text.substr(start, end == std::u16string::npos ? std::u16string::npos : end - start);
}

std::vector<std::u16string> SplitTokens(std::u16string_view text, std::u16string_view delimiters) {
    std::vector<std::u16string> tokens;
    size_t i = 0;
    while (true) {
        // Skipping the whole run of delimiters is what prevents empty tokens: "A, B" split at "
        // ,", gives "A" and "B". Text made of delimiters alone gives an empty list.
        i = text.find_first_not_of(delimiters, i);
        if (i == std::u16string_view::npos) break;
        const size_t end = text.find_first_of(delimiters, i);
        tokens.emplace_back(text.substr(i, end == std::u16string_view::npos ? std::u16string_view::npos : end - i));
        if (end == std::u16string_view::npos) break;
        i = end;
    }
    return tokens;
}

std::vector<FileConfigEntry> ParseFileConfigSection(std::u16string_view body) {
    std::vector<FileConfigEntry> entries;
    // The rest of the header line is not an entry.
    size_t pos = body.find(u'\n');
    while (pos != std::u16string_view::npos) {
        const size_t start = pos + 1;
        // Moved on before the line is examined, so the "continue" below cannot repeat the same
        // line. The last line may lack a line feed; then pos is npos and the loop ends after it.
        pos = body.find(u'\n', start);
        const std::u16string_view line =
            body.substr(start, pos == std::u16string_view::npos ? std::u16string_view::npos : pos - start);
        std::vector<std::u16string> tokens = SplitTokens(line, kLineDelimiters);
        // Tokens are never empty, so once the list is known to hold one, its first character can
        // be read.
        if (tokens.empty() || tokens[0][0] == u';') continue;
        // Pads a short line with empty fields so that indexes 0 to 6 and begin() + 7 exist. "A.DLL
        // = 1" gives installAlways "1", the other fields empty and no rest.
        tokens.resize(std::max<size_t>(tokens.size(), 7));
        FileConfigEntry entry;
        entry.fileName = std::move(tokens[0]);
        entry.installAlways = std::move(tokens[1]);
        entry.installOnClient = std::move(tokens[2]);
        entry.flag3 = std::move(tokens[3]);
        entry.dir1 = std::move(tokens[4]);
        entry.dir2 = std::move(tokens[5]);
        entry.dir3 = std::move(tokens[6]);
        entry.rest.assign(std::make_move_iterator(tokens.begin() + 7), std::make_move_iterator(tokens.end()));
        entries.push_back(std::move(entry));
    }
    return entries;
}

std::u16string ReadProfileText(LPCWSTR path, LPCWSTR section, LPCWSTR key, LPCWSTR def, DWORD limit) {
    // At least one character is allocated, so a limit of 0 still leaves room for the terminator
    // and "size - 1" below cannot wrap.
    std::vector<WCHAR> buffer(std::max<DWORD>(limit, 1), u'\0');
    const DWORD n = GetPrivateProfileStringW(section, key, def ? def : u"", buffer.data(), DWORD(buffer.size()), path);
    return std::u16string(buffer.data(), std::min<size_t>(n, buffer.size() - 1));
}

UINT ReadNumItems(LPCWSTR path, LPCWSTR section) {
    // A negative count reads as a huge number: no items is the safer answer.
    const UINT n = GetPrivateProfileIntW(section, u"NumItems", 0, path);
    // NumItems=-1 arrives as 0xFFFFFFFF and gives 0, whereas 5000 is cut to 1000.
    if (n > 0x7FFFFFFFu) return 0;
    return std::min(n, kMaxSectionItems);
}

std::vector<std::u16string> ReadSectionItems(LPCWSTR path, LPCWSTR section, LPCWSTR keyPrefix, DWORD limit,
                                             LPCWSTR def) {
    std::vector<std::u16string> items;
    const UINT count = ReadNumItems(path, section);
    // Keys count from 1, so item i lands at index i - 1. A gap in the numbering adds def rather
    // than shortening the list, which keeps the positions in step.
    for (UINT i = 1; i <= count; ++i) {
        std::u16string key = keyPrefix;
        for (char c : std::to_string(i)) key += char16_t(c);
        items.push_back(ReadProfileText(path, section, key.c_str(), def, limit));
    }
    return items;
}

// "TOOL.EXE,Tool,/s,1,2" gives the argument "/s" and icon 2 of the target; "TOOL.EXE,Tool,@,1,2"
// gives neither arguments nor icon.
std::optional<ShortcutItem> ParseShortcutItem(std::u16string_view text) {
    const std::vector<std::u16string> fields = SplitTokens(text, u",");
    if (fields.size() < 2) return std::nullopt;
    ShortcutItem item;
    item.target = fields[0];
    item.linkName = fields[1];
    // "@" (or nothing) for the arguments: no arguments and no icon, whatever follows.
    if (fields.size() < 3 || fields[2] == u"@") return item;
    item.arguments = fields[2];
    if (fields.size() < 4 || fields[3] == u"@") return item;
    item.iconFromTarget = true;
    // The text must be exactly one of the three digits; otherwise iconIndex keeps its initial 0
    // while the icon is still taken from the target.
    if (fields.size() >= 5 && (fields[4] == u"0" || fields[4] == u"1" || fields[4] == u"2"))
        item.iconIndex = fields[4][0] - u'0';
    return item;
}

std::optional<SoundTitle> ParseSoundTitle(std::u16string_view text) {
    // With the default "Title,Standard" the value name is "Title" and the title "Standard". Parts
    // after the second are ignored.
    const std::vector<std::u16string> parts = SplitTokens(text, kItemDelimiters);
    if (parts.size() < 2) return std::nullopt;
    return SoundTitle{parts[0], parts[1]};
}

std::optional<SoundItem> ParseSoundItem(std::u16string_view text) {
    const std::vector<std::u16string> parts = SplitTokens(text, kItemDelimiters);
    if (parts.size() < 2) return std::nullopt;
    return SoundItem{parts[0], parts[1]};
}

std::optional<AppFlagItem> ParseAppFlagItem(std::u16string_view text) {
    const std::vector<std::u16string> parts = SplitTokens(text, kItemDelimiters);
    if (parts.size() < 4) return std::nullopt;
    const auto ms = ParseHex(parts[1]), ls = ParseHex(parts[2]), flags = ParseHex(parts[3]);
    // The record is filled only once all three numbers have parsed, so a caller never gets a
    // half-filled one.
    if (!ms || !ls || !flags) return std::nullopt;
    AppFlagItem item;
    item.valueName = parts[0];
    item.record.dwFileVersionMS = *ms;
    item.record.dwFileVersionLS = *ls;
    item.record.dwFlags = *flags;
    return item;
}

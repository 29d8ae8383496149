// The product's files: the look at pending renames before anything is
// touched, copying the configured files by version, and clearing their
// read-only attribute.
#include <optional>
#include <vector>

#include "setup/data_file.h"
#include "setup/maintenance.h"
#include "setup_library.h"

namespace {

// Brings the configured files into their directories and reports whether work left over from an
// uninstallation stands in the way. ReadEntries loads the file section of the data file chosen in
// Setup(), and the copy and the read-only pass both walk those entries, turning directory codes
// into paths through SetupDirectory. The copy replaces only targets with an older or unreadable
// version, and falls back to a replacement at restart when a target cannot be overwritten. The
// pending-rename check and that fallback both report through the shared restartNeeded flag, so the
// state must be filled before any of these functions run.
std::u16string Upper(std::u16string_view text) {
    std::u16string out(text);
    for (auto& c : out)
        if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
    return out;
}

// The size test comes first because the subtraction would wrap around for a text shorter than the
// tail. Upper changes only a to z, so other letters must match exactly.
bool EndsWithNoCase(std::u16string_view text, std::u16string_view tail) {
    return text.size() >= tail.size() && Upper(text.substr(text.size() - tail.size())) == Upper(tail);
}

// A rename list entry without its "\??\" prefix (and a target's "!").
std::u16string_view Plain(std::u16string_view name) {
    if (!name.empty() && name.front() == u'!') name.remove_prefix(1);
    if (name.starts_with(u"\\??\\")) name.remove_prefix(4);
    return name;
}

// Gives no value when the key cannot be opened, the value is missing or very short, or the second
// read fails; the caller treats all of these as nothing pending.
std::optional<std::u16string> ReadPendingRenames() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSessionManagerKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return std::nullopt;
    DWORD type = 0, size = 0;
    std::optional<std::u16string> value;
    if (RegQueryValueExW(key, u"PendingFileRenameOperations", nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
        size > 5) {
        // The first query gave the size in bytes. The extra element leaves room for an odd last
        // byte, and the text is cut afterwards to the size the second query reports.
        std::u16string text(size / sizeof(WCHAR) + 1, u'\0');
        if (RegQueryValueExW(key, u"PendingFileRenameOperations", nullptr, &type,
                             reinterpret_cast<LPBYTE>(text.data()), &size) == ERROR_SUCCESS)
            value = text.substr(0, size / sizeof(WCHAR));
    }
    RegCloseKey(key);
    return value;
}

// Gives an upper-case absolute path for comparison only. GetFullPathNameW returns 0 on failure and
// the needed size when the buffer is too small; in both cases the path is compared as it was
// given.
std::u16string FullPath(const std::u16string& path) {
    WCHAR buffer[MAX_PATH + 1] = {};
    const DWORD n = GetFullPathNameW(path.c_str(), MAX_PATH, buffer, nullptr);
    return n > 0 && n < MAX_PATH ? Upper(buffer) : Upper(path);
}

// A target that cannot be replaced now (in use, read-only): the new file
// waits beside it under a temporary name and takes its place at the next
// restart. The source stays where it is for the other targets and for
// later installations.
void ReplaceAtRestart(const std::u16string& source, const std::u16string& folder, const std::u16string& target) {
    WCHAR temp[MAX_PATH + 1] = {};
    // With 0 as the number, GetTempFileNameW creates the file itself, so every later failure has
    // to delete it. The target's own folder keeps the later move on one volume.
    if (!GetTempFileNameW(folder.c_str(), u"ZUD", 0, temp)) return;
    if (CopyFileW(source.c_str(), temp, FALSE) &&
        MoveFileExW(temp, target.c_str(), MOVEFILE_DELAY_UNTIL_REBOOT | MOVEFILE_REPLACE_EXISTING)) {
        // The flag is set only once the move is registered. A failure is not passed on to the
        // caller, which simply goes on with its next target.
        Setup().restartNeeded = TRUE;
        return;
    }
    DeleteFileW(temp);
}

// The setup's directories of a code; none for a code it does not use.
std::optional<std::u16string> SetupDirectory(const std::u16string& code) {
    // An unknown code, a directory the setup does not use and an empty path all end as no value,
    // so callers need only one test to skip the directory.
    auto parsed = ParseDirectoryCode(code);
    if (!parsed || !ReaderUsesDirectory(DataFileReader::Setup, *parsed)) return std::nullopt;
    std::u16string path = DirectoryPath(*parsed);
    if (path.empty()) return std::nullopt;
    return path;
}

std::optional<std::vector<FileConfigEntry>> ReadEntries(bool withFallback) {
    const std::u16string name = Setup().dataFile ? Setup().dataFile : kDataFileGroup2;
    // The driver folder's data file is preferred. The W32 directory is tried only if the caller
    // allows it and the first section could not be read.
    auto body = ReadFileConfigSection((DriverDirectory() + u"\\" + name).c_str());
    if (!body && withFallback)
        body = ReadFileConfigSection((DirectoryPath(DirectoryCode::W32) + u"\\" + name).c_str());
    if (!body) return std::nullopt;
    return ParseFileConfigSection(*body);
}

bool FixedVersion(LPCWSTR path, VS_FIXEDFILEINFO& out) {
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeW(path, &handle);
    if (size == 0) return false;
    std::vector<BYTE> block(size);
    if (!GetFileVersionInfoW(path, 0, size, block.data())) return false;
    VS_FIXEDFILEINFO* info = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(block.data(), u"\\", reinterpret_cast<LPVOID*>(&info), &length) || !info ||
        length < sizeof(VS_FIXEDFILEINFO))
        return false;
    // info points into block, which is freed on return, so the structure is copied out.
    out = *info;
    return true;
}

}  // namespace

// Names from the data file are appended to directories, so separators, colons, wildcards, control
// characters and the two dot names are refused. An accepted name therefore stays directly inside
// its folder.
bool IsPlainFileName(std::u16string_view name) {
    if (name.empty() || name == u"." || name == u"..") return false;
    for (char16_t c : name)
        if (c < 0x20 || std::u16string_view(u"\\/:*?\"<>|").find(c) != std::u16string_view::npos) return false;
    return true;
}

BOOL CheckPendingUninstall() {
    const auto value = ReadPendingRenames();
    if (!value) return TRUE;
    // The list holds (source, target) pairs; an empty target deletes.
    std::vector<std::u16string_view> names;
    std::u16string_view rest(*value);
    while (!rest.empty()) {
        // The text "A", null, null, null gives the names "A", "" and "". Empty names must be kept,
        // because dropping one would shift every later source and target pair.
        const size_t end = rest.find(u'\0');
        names.push_back(rest.substr(0, end));
        if (end == std::u16string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    BOOL proceed = TRUE;
    // Pairs start at even positions. With the names "A", "" and "" the first pair deletes A, and
    // the last, incomplete pair is empty on both sides and skipped.
    for (size_t i = 0; i < names.size(); i += 2) {
        const std::u16string_view source = Plain(names[i]);
        const std::u16string_view target = i + 1 < names.size() ? Plain(names[i + 1]) : std::u16string_view();
        if (source.empty() && target.empty()) continue;
        // The uninstaller removes itself at the next restart: an
        // uninstallation is not finished yet.
        if (target.empty() && EndsWithNoCase(source, u"\\Spool\\Drivers\\w32x86\\3\\ZUD1UNIK.EXE")) proceed = FALSE;
        // The loop does not stop at the uninstaller's entry, since a later pair may still name the
        // monitor library and call for a restart.
        const std::u16string s(source), t(target);
        if (FindStringNoCase(s.c_str(), kMonitorLibrary) || FindStringNoCase(t.c_str(), kMonitorLibrary))
            Setup().restartNeeded = TRUE;
    }
    return proceed;
}

// A file without readable version data counts as older, so it gets replaced. Equal versions give
// FALSE and leave the target alone.
BOOL IsTargetOlder(LPCWSTR source, LPCWSTR target) {
    VS_FIXEDFILEINFO a{}, b{};
    if (!FixedVersion(source, a) || !FixedVersion(target, b)) return TRUE;
    const DWORD parts[2][4] = {
        {HIWORD(a.dwFileVersionMS), LOWORD(a.dwFileVersionMS), HIWORD(a.dwFileVersionLS), LOWORD(a.dwFileVersionLS)},
        {HIWORD(b.dwFileVersionMS), LOWORD(b.dwFileVersionMS), HIWORD(b.dwFileVersionLS), LOWORD(b.dwFileVersionLS)}};
    for (int i = 0; i < 4; ++i)
        if (parts[0][i] != parts[1][i]) return parts[1][i] < parts[0][i] ? TRUE : FALSE;
    return FALSE;
}

BOOL CopyConfiguredFiles() {
    const auto entries = ReadEntries(true);
    // This is the only failure reported, and RunInstallation treats it as fatal. Entries that do
    // not apply, or whose source is absent, are just skipped.
    if (!entries) return FALSE;
    const BOOL local = Setup().local;
    for (const FileConfigEntry& e : *entries) {
        // An entry marked for clients is copied only when the installation is not local;
        // installAlways applies to both kinds.
        const bool applies = e.installAlways == u"1" || (!local && e.installOnClient == u"1");
        if (!applies || !IsPlainFileName(e.fileName)) continue;
        const auto sourceDir = SetupDirectory(e.dir1);
        if (!sourceDir) continue;
        const std::u16string source = *sourceDir + u"\\" + e.fileName;
        if (!FileExists(source.c_str())) continue;
        for (const std::u16string* code : {&e.dir2, &e.dir3}) {
            const auto dir = SetupDirectory(*code);
            if (!dir) continue;
            const std::u16string target = *dir + u"\\" + e.fileName;
            // A file that already is its own target stays as it is.
            if (FullPath(target) == FullPath(source)) continue;
            // The version test matters only for an existing target; a missing one is copied
            // straight away.
            if (GetFileAttributesW(target.c_str()) != INVALID_FILE_ATTRIBUTES &&
                !IsTargetOlder(source.c_str(), target.c_str()))
                continue;
            if (!CopyFileW(source.c_str(), target.c_str(), FALSE)) ReplaceAtRestart(source, *dir, target);
        }
    }
    return TRUE;
}

// Runs after the copy because CopyFileW hands the source's attributes on to the new file. It
// covers the source directory too and ignores the install flags, and it reads only the driver
// folder's data file.
BOOL ClearConfiguredReadOnly() {
    const auto entries = ReadEntries(false);
    if (!entries) return FALSE;
    for (const FileConfigEntry& e : *entries) {
        if (!IsPlainFileName(e.fileName)) continue;
        for (const std::u16string* code : {&e.dir1, &e.dir2, &e.dir3}) {
            const auto dir = SetupDirectory(*code);
            if (dir) ClearReadOnly((*dir + u"\\" + e.fileName).c_str());
        }
    }
    return TRUE;
}

// The ".afe" dump and the INI export (the setup's DEFAPPFLAG section), and
// importing a dump.
#include <cstdio>

#include "afe.h"
#include "plat/handles.h"

namespace {

// A dump or export is never larger than this (99999 / 2 bytes of APPINFO
// and 10000 lines of 25 bytes, or their INI lines).
constexpr DWORD kMaxFileBytes = 1u << 20;

// The handle is closed before the result is decided, so a failed or short write still releases it,
// and a failing close counts as a failed write. An existing file is replaced at once, so a failure
// can leave a partial file under that name.
bool WriteWhole(LPCSTR path, const std::string& bytes) {
    HANDLE h = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    const bool ok = WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
                    written == bytes.size();
    return CloseHandle(h) && ok;
}

// Reads a file in one call and reports success only when the full size arrived. An empty file
// succeeds with an empty string; one above kMaxFileBytes is refused before anything is allocated
// for it.
bool ReadWhole(LPCSTR path, std::string& bytes) {
    HANDLE h = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    const DWORD size = GetFileSize(h, nullptr);
    bool ok = size != INVALID_FILE_SIZE && size <= kMaxFileBytes;
    if (ok) {
        bytes.assign(size, '\0');
        DWORD got = 0;
        ok = size == 0 || (ReadFile(h, bytes.data(), size, &got, nullptr) && got == size);
    }
    CloseHandle(h);
    return ok;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Reads exactly eight digits of either case, first digit highest, so "0001000A" gives 0x0001000A.
// It does not check the length: the caller must make sure that at + 8 characters exist, as
// ParseAfe does for a whole version line.
bool Hex8(const std::string& s, size_t at, DWORD& value) {
    value = 0;
    for (size_t i = at; i < at + 8; ++i) {
        const char c = s[i];
        int d = IsDigit(c) ? c - '0' : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : -1;
        if (d < 0) return false;
        value = value << 4 | static_cast<DWORD>(d);
    }
    return true;
}

// Lets a check give its reason and return false in one statement; callers that want no reason pass
// a null pointer.
bool Fail(std::string* why, const char* what) {
    if (why) *why = what;
    return false;
}

}  // namespace

// The size in front is twice the APPINFO length with its terminator: "01A;" has 4 characters, so 2
// * (4 + 1) = 10 is written as "00010". When `text` is given it replaces the list built from the
// table, while the version lines still come from the table. A size above kMaxDumpSize yields
// nullopt.
std::optional<std::string> BuildAfe(const EditorFlagTable& t, const std::string* text) {
    const std::string appInfo = text ? *text : BuildAppInfo(t);
    const size_t size = 2 * (appInfo.size() + 1);
    if (size > kMaxDumpSize) return std::nullopt;
    char line[40];
    std::snprintf(line, sizeof line, "%05zu\n", size);
    std::string out = line + appInfo + "\n";
    for (size_t a = 0; a < t.names.size(); ++a)
        for (size_t e : VersionsOf(t, a)) {
            const auto& entry = t.entries[e];
            std::snprintf(line, sizeof line, "%08X%08X%08X\n", static_cast<unsigned>(entry.VersionMS),
                          static_cast<unsigned>(entry.VersionLS), static_cast<unsigned>(entry.flags));
            out += line;
        }
    return out;
}

// Reads the layout BuildAfe writes, strictly from front to back. `out` is cleared first and filled
// along the way, so after a failure it holds a partial table that must be thrown away.
bool ParseAfe(const std::string& s, EditorFlagTable& out, std::string* why) {
    out.names.clear();
    out.entries.clear();
    if (s.size() < 6) return Fail(why, "no header");
    for (size_t i = 0; i < 5; ++i)
        if (!IsDigit(s[i])) return Fail(why, "size is not five digits");
    const size_t size = std::stoul(s.substr(0, 5));
    if (size < 2 || size % 2) return Fail(why, "size is odd or below 2");
    if (s[5] != '\n') return Fail(why, "no line feed after the size");
    // Undoes the doubling and the terminator: "00010" gives 10 / 2 - 1 = 4 characters. The
    // smallest size, 2, gives an empty APPINFO and thus a table without applications.
    const size_t length = size / 2 - 1;
    if (s.size() < 6 + length + 1) return Fail(why, "APPINFO is cut short");
    const std::string appInfo = s.substr(6, length);
    if (s[6 + length] != '\n') return Fail(why, "no line feed after APPINFO");
    // The length 3 is passed so that the NUL becomes part of the set; without it the string would
    // end before the NUL.
    if (appInfo.find_first_of(std::string("\n\r\0", 3)) != std::string::npos)
        return Fail(why, "APPINFO holds a line break");
    // Walked as a printer's APPINFO is loaded: the last entry may lack its
    // ";", empty entries are passed over, and an application may list no
    // version.
    std::vector<int> counts;
    for (size_t at = 0; at < appInfo.size();) {
        size_t end = appInfo.find(';', at);
        if (end == std::string::npos) end = appInfo.size();
        const std::string item = appInfo.substr(at, end - at);
        at = end + 1;
        if (item.empty()) continue;
        if (item.size() < 3 || !IsDigit(item[0]) || !IsDigit(item[1])) return Fail(why, "an entry has no count or name");
        const int count = (item[0] - '0') * 10 + (item[1] - '0');
        const std::string name = item.substr(2);
        // The names taken so far are already in `out`, so this check also refuses a name listed
        // twice, whatever its letter case.
        if (CheckName(out, name) != Refusal::None) return Fail(why, "an application name is not allowed");
        if (out.names.size() >= kMaxApplications) return Fail(why, "too many applications");
        out.names.push_back(name);
        counts.push_back(count);
    }
    // Version lines carry no name; they belong to the applications by order and count alone. With
    // counts 2 and 1, the first two lines go to application 0 and the third to application 1. Each
    // line is 24 digits and a line feed, hence the step of 25.
    size_t at = 6 + length + 1;
    for (size_t a = 0; a < counts.size(); ++a)
        for (int v = 0; v < counts[a]; ++v) {
            if (out.entries.size() >= kMaxEntries) return Fail(why, "too many versions");
            if (s.size() < at + 25 || s[at + 24] != '\n') return Fail(why, "a version line is missing or malformed");
            EditorFlagEntry e;
            e.application = static_cast<WORD>(a);
            if (!Hex8(s, at, e.VersionMS) || !Hex8(s, at + 8, e.VersionLS) || !Hex8(s, at + 16, e.flags))
                return Fail(why, "a version line is not hexadecimal");
            out.entries.push_back(e);
            at += 25;
        }
    if (at != s.size()) return Fail(why, "text after the last line");
    return true;
}

// Returns nullopt when a name holds a blank or a comma, because such a character would break up
// the "AppFlag" lines.
std::optional<std::string> BuildIni(const EditorFlagTable& t, const std::string* text) {
    for (const auto& name : t.names)
        if (NameHasSeparator(name)) return std::nullopt;
    const std::string appInfo = text ? *text : BuildAppInfo(t);
    std::string out = "[DEFAPPFLAG]\r\n";
    out += "AppInfoSize = " + std::to_string(2 * (appInfo.size() + 1)) + "\r\n";
    out += "AppInfo = " + appInfo + "\r\n";
    // `item` runs through the whole section while `number` starts again for each application. A
    // with two versions and B with one give AppFlag1 = APP-A-01, AppFlag2 = APP-A-02, AppFlag3 =
    // APP-B-01 and NumItems = 3.
    int item = 0;
    for (size_t a = 0; a < t.names.size(); ++a) {
        int number = 0;
        for (size_t e : VersionsOf(t, a)) {
            const auto& entry = t.entries[e];
            char values[40];
            std::snprintf(values, sizeof values, ",%08X,%08X,%08X\r\n", static_cast<unsigned>(entry.VersionMS),
                          static_cast<unsigned>(entry.VersionLS), static_cast<unsigned>(entry.flags));
            out += "AppFlag" + std::to_string(++item) + " = " + AppValueName(t.names[a], ++number) + values;
        }
    }
    out += "NumItems = " + std::to_string(item) + "\r\n";
    return out;
}

// Parses into a copy, so a bad file leaves the editor's table untouched. The modified mark and the
// lists on screen are left to the caller.
BOOL ImportAfe(HWND owner, LPCSTR path) {
    std::string bytes;
    EditorFlagTable copy;
    if (!ReadWhole(path, bytes) || !ParseAfe(bytes, copy)) return FALSE;
    // Only a whole dump replaces the table; the printer stays the same.
    EditorFlagTable& t = Table();
    t.names = std::move(copy.names);
    t.entries = std::move(copy.entries);
    t.currentApplication = t.currentEntry = 0;
    t.currentVersionPosition = 0;
    t.truncated = false;
    return TRUE;
}

// The dump comes from what the printer stores, not from the table being edited. When some versions
// could not be read the file is still written, but the result is FALSE so that the user is told.
BOOL ExportAfe(HWND owner, LPCSTR path) {
    EditorFlagTable stored;
    bool complete = false;
    std::string appInfo;  // written as it was read, whatever could be read of its versions
    if (!ReadPrinterForExport(owner, stored, &complete, &appInfo)) return FALSE;
    std::optional<std::string> dump = BuildAfe(stored, &appInfo);
    if (!dump) {
        Say(owner, "The table is too large for an application flag file.", MB_OK | MB_ICONEXCLAMATION);
        return FALSE;
    }
    return WriteWhole(path, *dump) && complete;
}

BOOL ExportIni(HWND owner, LPCSTR path) {
    EditorFlagTable stored;
    bool complete = false;
    std::string appInfo;
    if (!ReadPrinterForExport(owner, stored, &complete, &appInfo)) return FALSE;
    std::optional<std::string> ini = BuildIni(stored, &appInfo);
    if (!ini) {
        Say(owner, "An application name contains a blank or a comma,\nwhich the setup cannot read.",
            MB_OK | MB_ICONEXCLAMATION);
        return FALSE;
    }
    // A version that could not be read is left out of the file and not counted.
    return WriteWhole(path, *ini);
}

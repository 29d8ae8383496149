// Moves and deletions held until the machine restarts, kept where Windows
// keeps them: HKLM\SYSTEM\CurrentControlSet\Control\Session Manager,
// value PendingFileRenameOperations, a REG_MULTI_SZ of pairs "\??\C:\from"
// and "\??\C:\to" ("!\??\C:\to" to replace, "" to delete).
#include <vector>

#include "machine_internal.h"
#include "plat/registry.h"
#include "plat/sessions.h"
#include "service_internal.h"
#include "win/file.h"
#include "win/registry.h"

namespace plat::machine {
namespace {

constexpr const char16_t* kSessionManager = u"SYSTEM\\CurrentControlSet\\Control\\Session Manager";
constexpr const char16_t* kPending = u"PendingFileRenameOperations";

// Pairs from the value's bytes; a trailing odd string or garbage is dropped.
std::vector<std::pair<std::u16string, std::u16string>> ParsePairs(const std::vector<BYTE>& bytes) {
    // The stored text is UTF-16 with the low byte first, so bytes 41 00 make "A". Halving the size
    // ignores an odd last byte.
    std::u16string text(bytes.size() / 2, u'\0');
    for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    std::vector<std::pair<std::u16string, std::u16string>> pairs;
    size_t pos = 0;
    // Yields one null-terminated string per call and returns false at the end of the text. An
    // empty string is still a result, which is how a deletion's empty target gets through.
    auto next = [&](std::u16string& out) {
        if (pos >= text.size()) return false;
        size_t end = text.find(u'\0', pos);
        if (end == std::u16string::npos) end = text.size();
        out = text.substr(pos, end - pos);
        pos = end + 1;
        return true;
    };
    std::u16string from, to;
    while (next(from) && !from.empty() && next(to)) pairs.emplace_back(from, to);
    return pairs;
}

// The inverse of ParsePairs: each string gets its own null, and one more null closes the list.
std::vector<BYTE> Bytes(const std::vector<std::pair<std::u16string, std::u16string>>& pairs) {
    std::u16string text;
    for (const auto& [from, to] : pairs) {
        text += from;
        text.push_back(0);
        text += to;
        text.push_back(0);
    }
    text.push_back(0);
    std::vector<BYTE> out;
    for (char16_t c : text) {
        out.push_back(static_cast<BYTE>(c & 0xFF));
        out.push_back(static_cast<BYTE>(c >> 8));
    }
    return out;
}

// A missing value counts as success and leaves pairs as they were, so callers start with an empty
// vector. Other registry errors are returned.
LONG ReadPending(HKEY key, std::vector<std::pair<std::u16string, std::u16string>>& pairs) {
    DWORD type = 0, size = 0;
    // The first query passes no buffer and only learns the size; the second fetches the data.
    LONG rc = RegQueryValueExW(key, kPending, nullptr, &type, nullptr, &size);
    if (rc == ERROR_FILE_NOT_FOUND) return ERROR_SUCCESS;
    if (rc != ERROR_SUCCESS) return rc;
    std::vector<BYTE> bytes(size);
    rc = RegQueryValueExW(key, kPending, nullptr, &type, bytes.data(), &size);
    if (rc != ERROR_SUCCESS) return rc;
    // The second call may have changed size, so the buffer is cut to what was delivered, rounded
    // down to whole 16-bit units.
    bytes.resize(size & ~1u);
    if (type == REG_MULTI_SZ) pairs = ParsePairs(bytes);
    return ERROR_SUCCESS;
}

std::u16string StripPrefix(std::u16string path) {
    if (!path.empty() && path[0] == u'!') path.erase(0, 1);
    if (path.rfind(u"\\??\\", 0) == 0) path.erase(0, 4);
    return path;
}

}  // namespace

namespace detail {

// A null to records a deletion. Nothing is moved here; Restart carries out the list later. On
// failure the registry error becomes the last error.
BOOL RecordDelayedMove(const std::u16string& from, const std::u16string* to, bool replace) {
    HKEY key = nullptr;
    // Creates the key if it is absent, so the first recorded move works on a registry without it.
    LONG rc = RegCreateKeyExW(HKEY_LOCAL_MACHINE, kSessionManager, 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr,
                              &key, nullptr);
    if (rc == ERROR_SUCCESS) {
        std::vector<std::pair<std::u16string, std::u16string>> pairs;
        rc = ReadPending(key, pairs);
        if (rc == ERROR_SUCCESS) {
            std::u16string target = to ? (replace ? u"!\\??\\" : u"\\??\\") + *to : u"";
            // The whole list is read, extended at the end and written back, which keeps the
            // operations in the order they were requested.
            pairs.emplace_back(u"\\??\\" + from, target);
            auto bytes = Bytes(pairs);
            rc = RegSetValueExW(key, kPending, 0, REG_MULTI_SZ, bytes.data(), static_cast<DWORD>(bytes.size()));
        }
        RegCloseKey(key);
    }
    if (rc != ERROR_SUCCESS) {
        SetLastError(static_cast<DWORD>(rc));
        return FALSE;
    }
    return TRUE;
}

}  // namespace detail

// Carries out the recorded moves, then brings the machine up again in a fixed order. log may be
// null. Single moves that fail are only noted, whereas an error from the registry steps ends the
// restart before drivers and services start.
DWORD Restart(std::vector<std::string>* log) {
    auto note = [&](const std::u16string& text) {
        if (log) log->push_back(detail::Utf16ToUtf8(text));
    };
    HKEY key = nullptr;
    LONG rc = RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSessionManager, 0, KEY_READ | KEY_WRITE, &key);
    if (rc == ERROR_SUCCESS) {
        std::vector<std::pair<std::u16string, std::u16string>> pairs;
        rc = ReadPending(key, pairs);
        if (rc == ERROR_SUCCESS) {
            // In order; a failed operation is reported and the rest go on.
            for (const auto& [rawFrom, rawTo] : pairs) {
                std::u16string from = StripPrefix(rawFrom);
                BOOL ok;
                if (rawTo.empty()) {
                    // The two kinds of deletion need different calls. A path whose attributes
                    // can't be read goes to DeleteFileW, whose result is then reported.
                    DWORD attrs = GetFileAttributesW(from.c_str());
                    ok = attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY)
                             ? RemoveDirectoryW(from.c_str())
                             : DeleteFileW(from.c_str());
                    note((ok ? u"deleted " : u"could not delete ") + from);
                } else {
                    std::u16string to = StripPrefix(rawTo);
                    // rawTo still has its mark, since StripPrefix worked on a copy, and it isn't
                    // empty in this branch, so its first character can be read.
                    ok = MoveFileExW(from.c_str(), to.c_str(), rawTo[0] == u'!' ? MOVEFILE_REPLACE_EXISTING : 0);
                    note((ok ? u"moved " : u"could not move ") + from + u" to " + to);
                }
            }
            // Removed once the whole list has run, including entries that failed, so nothing is
            // tried again at the next restart.
            rc = RegDeleteValueW(key, kPending);
            if (rc == ERROR_FILE_NOT_FOUND) rc = ERROR_SUCCESS;
        }
        RegCloseKey(key);
    } else if (rc == ERROR_FILE_NOT_FOUND) {
        rc = ERROR_SUCCESS;  // nothing pending
    }
    if (rc != ERROR_SUCCESS) return static_cast<DWORD>(rc);
    ClearPendingExit();  // and everyone is logged off
    rc = plat::registry::DropVolatileKeys();
    if (rc != ERROR_SUCCESS) return static_cast<DWORD>(rc);
    // A failure here is noted but does not stop the drivers and services from starting.
    if (DWORD hw = PrepareHardware(); hw != ERROR_SUCCESS) note(u"could not rebuild the device map");
    plat::scm::StartDriversAtRestart(log);
    return StartAutoStartServices(log);
}

}  // namespace plat::machine

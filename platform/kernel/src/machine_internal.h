// Pieces shared by the machine, path, file and profile code of the kernel.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "plat/machine.h"
#include "win/process.h"
#include "win/types.h"

namespace plat::process {
// Starts a service's program as the account the service is configured with
// (process.cpp): the broker gives it that identity, checked against the
// service's own configuration and program, whoever asked for the start.
BOOL CreateServiceProcess(const std::u16string& service, const std::u16string& account, LPWSTR commandLine,
                          DWORD flags, LPSTARTUPINFOW startup, LPPROCESS_INFORMATION info);
}  // namespace plat::process

namespace plat::machine::detail {

// UTF-8 (Linux names, settings file) and UTF-16. Invalid sequences give
// U+FFFD; ok (when given) turns false so callers can refuse a name.
std::u16string Utf8ToUtf16(std::string_view text, bool* ok = nullptr);
std::string Utf16ToUtf8(std::u16string_view text, bool* ok = nullptr);

// Case folding as Windows compares names: to upper case.
char16_t FoldChar(char16_t c);
std::u16string Fold(std::u16string_view text);
bool EqualNoCase(std::u16string_view a, std::u16string_view b);
int CompareNoCase(std::u16string_view a, std::u16string_view b);

// Windows wildcard match ('*', '?'), case-insensitive, with the old "*.*"
// and trailing-dot rules.
bool WildcardMatch(std::u16string_view pattern, std::u16string_view name);

// Copies text into a caller's buffer with the usual "length without NUL on
// success, needed size with NUL when too small" protocol.
DWORD CopyOut(const std::u16string& text, LPWSTR buffer, DWORD size);
DWORD CopyOutA(const std::string& text, LPSTR buffer, DWORD size);

// Wide string from a caller's pointer; empty for null.
std::u16string Wide(LPCWSTR text);

// Attributes and creation times kept beside the files (tests run as root,
// which ignores permission bits, and Linux keeps no creation time).
// Keys are Linux paths; functions take the lock themselves.
struct StoredInfo {
    bool hasAttributes = false;
    DWORD attributes = 0;
    bool hasCreation = false;
    uint64_t creation = 0;  // FILETIME units
};
StoredInfo LoadInfo(const std::string& linuxPath);
void StoreAttributes(const std::string& linuxPath, DWORD attributes);
void StoreCreation(const std::string& linuxPath, uint64_t creation);
void ForgetInfo(const std::string& linuxPath);  // the path and everything below
void MoveInfo(const std::string& from, const std::string& to);  // the path and everything below

// Windows attributes of an existing file from its stat and the store.
DWORD AttributesOf(const std::string& linuxPath, const struct stat& st);
uint64_t ToFileTime(const struct timespec& ts);
struct timespec FromFileTime(uint64_t fileTime);
uint64_t CreationTimeOf(const std::string& linuxPath, const struct stat& st);

// Sharing between open handles of one file. The in-process tracker serves
// now; the broker can serve a tracker across processes through the same
// interface later.
struct FileKey {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileKey&) const = default;
};
FileKey KeyOf(const struct stat& st);

class ShareTracker {
public:
    virtual ~ShareTracker() = default;
    // Registers an open; ERROR_SUCCESS or ERROR_SHARING_VIOLATION.
    // token receives an id for Release.
    virtual DWORD Open(const FileKey& key, DWORD access, DWORD share, uint64_t& token) = 0;
    // Ends an open. deleteOnClose marks the file for deletion; true when
    // this was the last open of a file so marked: the caller deletes it.
    virtual bool Release(const FileKey& key, uint64_t token, bool deleteOnClose) = 0;
    // Whether an open with this access and share mode would be refused.
    virtual bool WouldConflict(const FileKey& key, DWORD access, DWORD share) = 0;
    virtual bool IsOpen(const FileKey& key) = 0;
    // The open (just made) asked for its file to go with its last handle;
    // linuxPath is where the file is, for a holder that dies.
    virtual void MarkDeleteOnClose(const FileKey& key, uint64_t token, const std::string& linuxPath) {}
};
ShareTracker& Tracker();
void SetTracker(std::unique_ptr<ShareTracker> tracker);
// The tracker of one process's own handles (the broker's tracker keeps one
// and asks the broker about the other processes).
std::unique_ptr<ShareTracker> MakeInProcessTracker();

// Normalises the access mask to the three rights sharing looks at.
DWORD ShareRelevantAccess(DWORD access);
constexpr DWORD kAccessRead = 1, kAccessWrite = 2, kAccessDelete = 4;

// Splits a Windows path into the components of a full path on drive C
// (relative paths against the current directory). trailingSep tells
// whether the path ended in a separator.
// A UNC path (\\computer\share\...) gives the components below the share
// and, when unc is given, the computer and share names; ".." does not leave
// the share. Without unc such a path is still accepted.
struct UncName {
    std::u16string computer;  // empty: a path on drive C
    std::u16string share;
};
DWORD Normalize(const std::u16string& input, std::vector<std::u16string>& parts, bool& trailingSep,
                UncName* unc = nullptr);
std::u16string JoinWindows(const std::vector<std::u16string>& parts, const UncName* unc = nullptr);

// Rights on files and folders (file_rights.cpp). Write covers changing an
// existing item's data, attributes or times, deleting and renaming it.
enum class FileNeed { Read, Write, CreateFile, CreateFolder };
struct FileWho {
    std::u16string user;
    bool administrator = false;
};
// The rule for a full path on drive C: (its components).
bool FileRightAllowed(const std::vector<std::u16string>& parts, const FileWho& who, FileNeed need, bool folder);
// ERROR_SUCCESS, or ERROR_ACCESS_DENIED when this process's user may not do
// that to the item at a full Windows path (drive C: or a share).
DWORD CheckFileRight(const std::u16string& windowsPath, FileNeed need, bool folder = false);

// Per-process state that Reload() forgets.
void ResetCurrentDirectory();
void ResetEnvironment();

// Whole-file helpers for the profile code and the tool.
bool ReadWholeFile(const std::string& linuxPath, std::string& out);
bool WriteWholeFile(const std::string& linuxPath, const std::string& data);

}  // namespace plat::machine::detail

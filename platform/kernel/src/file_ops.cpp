// Whole-file and folder operations: copy, delete, move, attributes, find,
// folders, free space, temporary names, C runtime opens.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "file_object.h"
#include "plat/clock.h"
#include "plat/handles.h"

namespace d = plat::machine::detail;
namespace m = plat::machine;

namespace {

// Carries out Windows file and folder calls on a Linux directory tree. Calls that take a path
// first turn it into a Linux path and a full Windows path; the Linux one serves the system calls
// and the stored attributes, the Windows one the user's rights. Windows rules that Linux does not
// enforce, such as sharing conflicts, read-only files and a busy current directory, are tested
// before the system call that changes anything. Stored info is keyed by Linux path, so it has to
// be dropped or moved along with the entry. The 8-bit variants check for null, convert and call
// the wide ones.
constexpr DWORD kSettableAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                      FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_TEMPORARY |
                                      FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Sets the last error itself, so a caller just returns its own failure value, be it FALSE, 0 or
// INVALID_HANDLE_VALUE.
bool Resolve(LPCWSTR path, m::MappedPath& out) {
    if (!path) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    if (DWORD err = m::ResolvePath(path, out)) {
        SetLastError(err);
        return false;
    }
    return true;
}

// Lets a BOOL function set the error and leave in one statement. Functions whose failure value is
// not zero cannot return its result.
bool Fail(DWORD error) {
    SetLastError(error);
    return false;
}

// Whether an open with these rights would meet a handle that refuses them.
bool InUse(const struct stat& st, DWORD rights) {
    // The question is put as an open that shares everything, so a conflict comes from what the
    // existing handles refuse and not from this side's sharing.
    return d::Tracker().WouldConflict(d::KeyOf(st), rights, kShareAll);
}

// Gives "/a/b" for "/a/b/c", without a trailing slash; callers add the slash when they append a
// name.
std::string Parent(const std::string& linuxPath) { return linuxPath.substr(0, linuxPath.rfind('/')); }

// An exact comparison, so it relies on a path without a trailing slash.
bool IsDriveRoot(const std::string& linuxPath) { return linuxPath == m::Root() + "/drive_c"; }

// The user's right on an item; false with ERROR_ACCESS_DENIED without it.
bool Allowed(const std::u16string& windowsPath, d::FileNeed need, bool folder = false) {
    if (DWORD err = d::CheckFileRight(windowsPath, need, folder)) return Fail(err);
    return true;
}

void PutTime(FILETIME& ft, uint64_t v) {
    ft.dwLowDateTime = static_cast<DWORD>(v);
    ft.dwHighDateTime = static_cast<DWORD>(v >> 32);
}

}  // namespace

// Checks both ends, copies the bytes through two handles opened with CreateFileW, then gives the
// target the source's times, permission bits and attributes. Going through CreateFileW applies the
// sharing rules to both files. On a read or write error the target is removed, so an overwritten
// target is not restored.
BOOL WINAPI CopyFileW(LPCWSTR from, LPCWSTR to, BOOL failIfExists) {
    m::MappedPath src, dst;
    if (!Resolve(from, src) || !Resolve(to, dst)) return FALSE;
    struct stat sst {}, dstat {};
    if (::stat(src.linux.c_str(), &sst) != 0) return Fail(d::MissingError(src.linux));
    if (S_ISDIR(sst.st_mode)) return Fail(ERROR_ACCESS_DENIED);
    bool dstExists = ::stat(dst.linux.c_str(), &dstat) == 0;
    if (dstExists && S_ISDIR(dstat.st_mode)) return Fail(ERROR_ACCESS_DENIED);
    if (dstExists && failIfExists) return Fail(ERROR_FILE_EXISTS);
    // Taken before the target is opened. The read-only bit is left out when the target is created
    // and returns with the attributes stored at the end.
    DWORD attrs = d::AttributesOf(src.linux, sst);

    // Others may go on reading or deleting the source during the copy, but sharing for writing is
    // not granted, so the contents should not change midway.
    HANDLE in = CreateFileW(src.windows.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
    if (in == INVALID_HANDLE_VALUE) return FALSE;
    // The target is opened without sharing: a file in use is not overwritten.
    HANDLE out = CreateFileW(dst.windows.c_str(), GENERIC_WRITE, 0, nullptr, failIfExists ? CREATE_NEW : CREATE_ALWAYS,
                             (attrs & kSettableAttributes & ~FILE_ATTRIBUTE_READONLY) | FILE_ATTRIBUTE_ARCHIVE, nullptr);
    if (out == INVALID_HANDLE_VALUE) {
        // Saved before CloseHandle, which may set a last error of its own.
        DWORD err = GetLastError();
        CloseHandle(in);
        return Fail(err == ERROR_FILE_EXISTS ? ERROR_FILE_EXISTS : err);
    }
    auto inFile = d::LookupFile(in);
    auto outFile = d::LookupFile(out);
    bool ok = true;
    DWORD err = ERROR_SUCCESS;
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(inFile->fd, buffer, sizeof buffer);
        // A signal interrupted the read before any data arrived, so it is simply tried again.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n < 0) {
                ok = false;
                err = d::ErrnoToError(errno);
            }
            break;
        }
        // A write may take less than it was given: if 40000 of 65536 bytes go out, the next round
        // writes the remaining 25536 from where the first stopped.
        for (ssize_t done = 0; done < n;) {
            ssize_t w = ::write(outFile->fd, buffer + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) {
                ok = false;
                err = d::ErrnoToError(errno);
                break;
            }
            done += w;
        }
        if (!ok) break;
    }
    if (ok) {
        // Done after the last write, since writing would set the modification time anew. A failure
        // here does not fail the copy.
        struct timespec times[2] = {sst.st_atim, sst.st_mtim};
        ::futimens(outFile->fd, times);
        // A copied program must still start: the host's permission bits
        // come along (Windows has none to lose).
        ::fchmod(outFile->fd, sst.st_mode & 0777);
    }
    // The path is needed after the object is gone. Both references are dropped before the handles
    // are closed, so that they do not keep the file objects alive past CloseHandle.
    std::string outPath = outFile->linuxPath;
    inFile.reset();
    outFile.reset();
    CloseHandle(in);
    CloseHandle(out);
    if (!ok) {
        // No half-copied target is left behind.
        ::unlink(outPath.c_str());
        d::ForgetInfo(outPath);
        return Fail(err);
    }
    // The copy is marked for archiving whatever the source had: read-only plus hidden becomes
    // read-only, hidden and archive.
    d::StoreAttributes(outPath, (attrs & kSettableAttributes) | FILE_ATTRIBUTE_ARCHIVE);
    // Clears what a successful CreateFileW may have left, such as ERROR_ALREADY_EXISTS for an
    // overwritten target.
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL WINAPI CopyFileA(LPCSTR from, LPCSTR to, BOOL failIfExists) {
    if (!from || !to) return Fail(ERROR_INVALID_PARAMETER);
    // The converted strings are temporaries that live until the end of this statement, so the
    // pointers stay valid for the whole call.
    return CopyFileW(m::FromAnsi(from).c_str(), m::FromAnsi(to).c_str(), failIfExists);
}

// Linux would unlink a read-only or open file without complaint, so both cases are refused here
// first. Stored info is forgotten only once the unlink has succeeded; a failed delete leaves it as
// it was.
BOOL WINAPI DeleteFileW(LPCWSTR name) {
    m::MappedPath p;
    if (!Resolve(name, p)) return FALSE;
    struct stat st {};
    if (::stat(p.linux.c_str(), &st) != 0) return Fail(d::MissingError(p.linux));
    if (S_ISDIR(st.st_mode)) return Fail(ERROR_ACCESS_DENIED);
    if (!Allowed(p.windows, d::FileNeed::Write)) return FALSE;
    if (d::AttributesOf(p.linux, st) & FILE_ATTRIBUTE_READONLY) return Fail(ERROR_ACCESS_DENIED);
    if (InUse(st, d::kAccessDelete)) return Fail(ERROR_SHARING_VIOLATION);
    if (::unlink(p.linux.c_str()) != 0) return Fail(d::ErrnoToError(errno));
    d::ForgetInfo(p.linux);
    return TRUE;
}

BOOL WINAPI DeleteFileA(LPCSTR name) {
    if (!name) return Fail(ERROR_INVALID_PARAMETER);
    return DeleteFileW(m::FromAnsi(name).c_str());
}

namespace plat::machine::detail {
// Records a move for the next restart (machine_restart.cpp).
BOOL RecordDelayedMove(const std::u16string& from, const std::u16string* to, bool replace);
}  // namespace plat::machine::detail

// Either records the move for the next restart or renames at once. The immediate path checks
// rights and sharing, works out the spelling of the target, deals with an existing target, and
// only then calls rename. The stored info follows the item afterwards.
BOOL WINAPI MoveFileExW(LPCWSTR from, LPCWSTR to, DWORD flags) {
    if (!from || (!to && !(flags & MOVEFILE_DELAY_UNTIL_REBOOT))) return Fail(ERROR_INVALID_PARAMETER);
    // An unknown flag is refused instead of being ignored, so a caller does not take an
    // unsupported request for a fulfilled one.
    if (flags & ~DWORD(MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED | MOVEFILE_DELAY_UNTIL_REBOOT |
                       MOVEFILE_WRITE_THROUGH)) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    m::MappedPath src, dst;
    if (flags & MOVEFILE_DELAY_UNTIL_REBOOT) {
        // A delayed move needs an administrator and is only recorded: whether the source exists or
        // is in use is not looked at in this branch.
        if (!m::IsAdministrator()) return Fail(ERROR_ACCESS_DENIED);
        if (!Resolve(from, src)) return FALSE;
        if (to && !Resolve(to, dst)) return FALSE;
        return d::RecordDelayedMove(src.windows, to ? &dst.windows : nullptr,
                                    (flags & MOVEFILE_REPLACE_EXISTING) != 0);
    }
    if (!Resolve(from, src) || !Resolve(to, dst)) return FALSE;
    struct stat sst {}, dstat {}, parent {};
    // Looks at the entry itself and does not follow a symbolic link, which matches rename, since
    // that moves the link and not what it points to.
    if (::lstat(src.linux.c_str(), &sst) != 0) return Fail(d::MissingError(src.linux));
    if (IsDriveRoot(src.linux)) return Fail(ERROR_ACCESS_DENIED);
    // A move takes the item away from where it was and makes it anew where
    // it goes: both need the user's rights (a replaced target too).
    const bool folder = S_ISDIR(sst.st_mode);
    if (!Allowed(src.windows, d::FileNeed::Write, folder) ||
        !Allowed(dst.windows, folder ? d::FileNeed::CreateFolder : d::FileNeed::CreateFile))
        return FALSE;
    if (InUse(sst, d::kAccessDelete)) return Fail(ERROR_SHARING_VIOLATION);
    if (::stat(Parent(dst.linux).c_str(), &parent) != 0 || !S_ISDIR(parent.st_mode)) {
        return Fail(ERROR_PATH_NOT_FOUND);
    }
    // The target keeps the case the caller gave its last component.
    std::vector<std::u16string> parts;
    bool trailing = false;
    d::Normalize(dst.windows, parts, trailing);
    // No components means the target is the root of the drive, which has no name to move to.
    if (parts.empty()) return Fail(ERROR_ACCESS_DENIED);
    std::string target = Parent(dst.linux) + "/" + d::Utf16ToUtf8(parts.back());
    bool dstExists = ::lstat(dst.linux.c_str(), &dstat) == 0;
    // The same device and inode mean that both names lead to one item. Renaming "readme.txt" to
    // "README.TXT" can thus find its own source as the target, and must not fail as already
    // existing or ask for the replace flag.
    bool sameFile = dstExists && dstat.st_dev == sst.st_dev && dstat.st_ino == sst.st_ino;
    if (dstExists && !sameFile) {
        if (!(flags & MOVEFILE_REPLACE_EXISTING)) return Fail(ERROR_ALREADY_EXISTS);
        // Replacing is for files only: a folder neither replaces anything nor is replaced, even
        // with the flag.
        if (S_ISDIR(dstat.st_mode) || S_ISDIR(sst.st_mode)) return Fail(ERROR_ACCESS_DENIED);
        if (!Allowed(dst.windows, d::FileNeed::Write)) return FALSE;
        if (d::AttributesOf(dst.linux, dstat) & FILE_ATTRIBUTE_READONLY) return Fail(ERROR_ACCESS_DENIED);
        if (InUse(dstat, d::kAccessDelete)) return Fail(ERROR_SHARING_VIOLATION);
        target = dst.linux;  // replace the existing entry under its own name
        d::ForgetInfo(target);
    }
    // The name is the same down to its case, so there is nothing to rename.
    if (target == src.linux) return TRUE;
    // A folder cannot go inside itself. The added slashes make the comparison stop at whole names:
    // moving "/x/app" to "/x/app/old" is refused, while "/x/apple" is fine because "/x/apple/"
    // does not begin with "/x/app/".
    if (S_ISDIR(sst.st_mode) && (target + "/").rfind(src.linux + "/", 0) == 0) return Fail(ERROR_SHARING_VIOLATION);
    if (::rename(src.linux.c_str(), target.c_str()) != 0) {
        return Fail(errno == EXDEV ? ERROR_NOT_SAME_DEVICE : d::ErrnoToError(errno));
    }
    d::MoveInfo(src.linux, target);
    return TRUE;
}

BOOL WINAPI MoveFileW(LPCWSTR from, LPCWSTR to) {
    if (!to) return Fail(ERROR_INVALID_PARAMETER);
    // Without the replace flag, an existing target other than the source itself fails with
    // ERROR_ALREADY_EXISTS.
    return MoveFileExW(from, to, MOVEFILE_COPY_ALLOWED);
}

BOOL WINAPI MoveFileA(LPCSTR from, LPCSTR to) {
    if (!from || !to) return Fail(ERROR_INVALID_PARAMETER);
    return MoveFileW(m::FromAnsi(from).c_str(), m::FromAnsi(to).c_str());
}

DWORD WINAPI GetFileAttributesW(LPCWSTR name) {
    m::MappedPath p;
    if (!Resolve(name, p)) return INVALID_FILE_ATTRIBUTES;
    struct stat st {};
    // Fail is of no use here: its zero would look like an empty set of attributes instead of
    // INVALID_FILE_ATTRIBUTES.
    if (::stat(p.linux.c_str(), &st) != 0) {
        SetLastError(d::MissingError(p.linux));
        return INVALID_FILE_ATTRIBUTES;
    }
    return d::AttributesOf(p.linux, st);
}

DWORD WINAPI GetFileAttributesA(LPCSTR name) {
    if (!name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_FILE_ATTRIBUTES;
    }
    return GetFileAttributesW(m::FromAnsi(name).c_str());
}

BOOL WINAPI SetFileAttributesW(LPCWSTR name, DWORD attributes) {
    m::MappedPath p;
    if (!Resolve(name, p)) return FALSE;
    struct stat st {};
    if (::stat(p.linux.c_str(), &st) != 0) return Fail(d::MissingError(p.linux));
    if (!Allowed(p.windows, d::FileNeed::Write, S_ISDIR(st.st_mode))) return FALSE;
    // Bits outside the settable set are dropped silently. FILE_ATTRIBUTE_NORMAL is one of them, so
    // passing it alone stores zero and clears the others.
    d::StoreAttributes(p.linux, attributes & kSettableAttributes);
    return TRUE;
}

BOOL WINAPI SetFileAttributesA(LPCSTR name, DWORD attributes) {
    if (!name) return Fail(ERROR_INVALID_PARAMETER);
    return SetFileAttributesW(m::FromAnsi(name).c_str(), attributes);
}

BOOL WINAPI GetFileAttributesExW(LPCWSTR name, GET_FILEEX_INFO_LEVELS level, LPVOID info) {
    if (level != GetFileExInfoStandard || !info) return Fail(ERROR_INVALID_PARAMETER);
    m::MappedPath p;
    if (!Resolve(name, p)) return FALSE;
    struct stat st {};
    if (::stat(p.linux.c_str(), &st) != 0) return Fail(d::MissingError(p.linux));
    auto* data = static_cast<WIN32_FILE_ATTRIBUTE_DATA*>(info);
    data->dwFileAttributes = d::AttributesOf(p.linux, st);
    PutTime(data->ftCreationTime, d::CreationTimeOf(p.linux, st));
    PutTime(data->ftLastAccessTime, d::ToFileTime(st.st_atim));
    PutTime(data->ftLastWriteTime, d::ToFileTime(st.st_mtim));
    // Folders report a size of zero, not the size Linux gives the directory. The halves are split
    // next: 5 GiB, 0x140000000, becomes high 1 and low 0x40000000.
    uint64_t size = S_ISDIR(st.st_mode) ? 0 : static_cast<uint64_t>(st.st_size);
    data->nFileSizeHigh = static_cast<DWORD>(size >> 32);
    data->nFileSizeLow = static_cast<DWORD>(size);
    return TRUE;
}

// Find handles hold the matching entries as found at FindFirstFile.
namespace {

class FindObject : public plat::KernelObject {
public:
    FindObject() : KernelObject(plat::ObjectKind::FindFile) {}
    std::vector<WIN32_FIND_DATAW> entries;
    // Index of the entry the next FindNextFileW hands out; the lock below guards it when threads
    // share a handle.
    size_t next = 0;
    std::mutex lock;
};

// Builds one result from a stat the caller already made. The structure starts zeroed, so a name
// cut to MAX_PATH - 1 characters is still terminated and the short name stays empty.
WIN32_FIND_DATAW Describe(const std::u16string& name, const std::string& linuxPath, const struct stat& st) {
    WIN32_FIND_DATAW data{};
    data.dwFileAttributes = d::AttributesOf(linuxPath, st);
    PutTime(data.ftCreationTime, d::CreationTimeOf(linuxPath, st));
    PutTime(data.ftLastAccessTime, d::ToFileTime(st.st_atim));
    PutTime(data.ftLastWriteTime, d::ToFileTime(st.st_mtim));
    uint64_t size = S_ISDIR(st.st_mode) ? 0 : static_cast<uint64_t>(st.st_size);
    data.nFileSizeHigh = static_cast<DWORD>(size >> 32);
    data.nFileSizeLow = static_cast<DWORD>(size);
    size_t n = std::min<size_t>(name.size(), MAX_PATH - 1);
    std::memcpy(data.cFileName, name.data(), n * sizeof(WCHAR));
    return data;
}

}  // namespace

// Splits the pattern into folder and name, reads the whole folder at once, and keeps the sorted
// matches in the handle. Later changes to the folder therefore do not show up in FindNextFileW.
HANDLE WINAPI FindFirstFileW(LPCWSTR pattern, LPWIN32_FIND_DATAW data) {
    if (!pattern || !data) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    std::u16string full(pattern);
    // The name part begins after the last separator: "C:\logs\*.txt" gives "C:\logs\" and "*.txt".
    // Without a separator, "C:*.txt" gives "C:" and "*.txt", and a bare "*.txt" searches the
    // current directory.
    size_t cut = full.find_last_of(u"\\/");
    std::u16string dirPart, namePart;
    if (cut != std::u16string::npos) {
        dirPart = full.substr(0, cut + 1);
        namePart = full.substr(cut + 1);
    } else if (full.size() >= 2 && full[1] == u':') {
        dirPart = full.substr(0, 2);
        namePart = full.substr(2);
    } else {
        dirPart = u".";
        namePart = full;
    }
    // A pattern ending in a separator names no entry to look for.
    if (namePart.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    for (char16_t c : namePart) {
        if (c < 0x20 || c == u'<' || c == u'>' || c == u'"' || c == u'|' || c == u':') {
            SetLastError(ERROR_INVALID_NAME);
            return INVALID_HANDLE_VALUE;
        }
    }
    m::MappedPath dir;
    if (!Resolve(dirPart.c_str(), dir)) return INVALID_HANDLE_VALUE;
    struct stat dst {};
    if (::stat(dir.linux.c_str(), &dst) != 0 || !S_ISDIR(dst.st_mode)) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    if (!Allowed(dir.windows, d::FileNeed::Read, true)) return INVALID_HANDLE_VALUE;
    bool wild = namePart.find_first_of(u"*?") != std::u16string::npos;
    // Without wildcards the name must be equal apart from case, so a plain name can be looked up
    // this way too.
    auto matches = [&](const std::u16string& name) {
        return wild ? d::WildcardMatch(namePart, name) : d::EqualNoCase(namePart, name);
    };
    auto object = std::make_shared<FindObject>();
    std::vector<WIN32_FIND_DATAW> files;
    if (!IsDriveRoot(dir.linux)) {
        // Folders other than the drive's root list themselves and their parent.
        struct stat parent {};
        ::stat(Parent(dir.linux).c_str(), &parent);
        if (wild && matches(u".")) object->entries.push_back(Describe(u".", dir.linux, dst));
        if (wild && matches(u"..")) object->entries.push_back(Describe(u"..", Parent(dir.linux), parent));
    }
    if (DIR* handle = ::opendir(dir.linux.c_str())) {
        while (dirent* e = ::readdir(handle)) {
            std::string name = e->d_name;
            if (name == "." || name == "..") continue;
            std::u16string wide = d::Utf8ToUtf16(name);
            if (!matches(wide)) continue;
            std::string path = dir.linux + "/" + name;
            struct stat st {};
            // An entry that vanished since readdir, or a link that leads nowhere, is left out
            // instead of ending the search.
            if (::stat(path.c_str(), &st) != 0) continue;
            files.push_back(Describe(wide, path, st));
        }
        ::closedir(handle);
    }
    // readdir returns entries in no promised order. Sorting them apart from the object's list
    // keeps "." and ".." in front.
    std::sort(files.begin(), files.end(), [](const WIN32_FIND_DATAW& a, const WIN32_FIND_DATAW& b) {
        return d::CompareNoCase(a.cFileName, b.cFileName) < 0;
    });
    object->entries.insert(object->entries.end(), files.begin(), files.end());
    if (object->entries.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    *data = object->entries[0];
    // Entry 0 has just been handed out, so the next call starts at 1.
    object->next = 1;
    SetLastError(ERROR_SUCCESS);
    return plat::InsertHandle(object);
}

BOOL WINAPI FindNextFileW(HANDLE h, LPWIN32_FIND_DATAW data) {
    auto object = plat::LookupHandleAs<FindObject>(h, plat::ObjectKind::FindFile);
    if (!object) return FALSE;
    if (!data) return Fail(ERROR_INVALID_PARAMETER);
    std::lock_guard<std::mutex> guard(object->lock);
    if (object->next >= object->entries.size()) return Fail(ERROR_NO_MORE_FILES);
    *data = object->entries[object->next++];
    return TRUE;
}

BOOL WINAPI FindClose(HANDLE h) {
    // The kind is checked before removal, so a handle of another kind passed by mistake is not
    // closed.
    if (!plat::LookupHandleAs<FindObject>(h, plat::ObjectKind::FindFile)) return FALSE;
    plat::RemoveHandle(h);
    return TRUE;
}

BOOL WINAPI CreateDirectoryW(LPCWSTR name, LPSECURITY_ATTRIBUTES) {
    m::MappedPath p;
    if (!Resolve(name, p)) return FALSE;
    struct stat st {};
    if (::lstat(p.linux.c_str(), &st) == 0) return Fail(ERROR_ALREADY_EXISTS);
    // Rights are asked only when the parent exists. With a missing parent, mkdir fails with ENOENT
    // and the caller learns ERROR_PATH_NOT_FOUND instead of a refusal.
    if (::stat(Parent(p.linux).c_str(), &st) == 0 && !Allowed(p.windows, d::FileNeed::CreateFolder)) return FALSE;
    if (::mkdir(p.linux.c_str(), 0755) != 0) {
        return Fail(errno == EEXIST ? ERROR_ALREADY_EXISTS : errno == ENOENT ? ERROR_PATH_NOT_FOUND
                                                                              : d::ErrnoToError(errno));
    }
    d::ForgetInfo(p.linux);  // nothing stale from an earlier entry of that name
    return TRUE;
}

BOOL WINAPI CreateDirectoryA(LPCSTR name, LPSECURITY_ATTRIBUTES sa) {
    if (!name) return Fail(ERROR_INVALID_PARAMETER);
    return CreateDirectoryW(m::FromAnsi(name).c_str(), sa);
}

BOOL WINAPI CreateDirectoryExW(LPCWSTR templateDir, LPCWSTR name, LPSECURITY_ATTRIBUTES sa) {
    DWORD attrs = GetFileAttributesW(templateDir);
    if (attrs == INVALID_FILE_ATTRIBUTES) return FALSE;
    if (!(attrs & FILE_ATTRIBUTE_DIRECTORY)) return Fail(ERROR_DIRECTORY);
    if (!CreateDirectoryW(name, sa)) return FALSE;
    // The new folder takes over attributes such as hidden. It already exists by now, so the
    // outcome of this call does not change the result.
    if (attrs & kSettableAttributes) SetFileAttributesW(name, attrs & kSettableAttributes);
    return TRUE;
}

BOOL WINAPI RemoveDirectoryW(LPCWSTR name) {
    m::MappedPath p;
    if (!Resolve(name, p)) return FALSE;
    struct stat st {};
    if (::stat(p.linux.c_str(), &st) != 0) return Fail(d::MissingError(p.linux));
    if (!S_ISDIR(st.st_mode)) return Fail(ERROR_DIRECTORY);
    if (IsDriveRoot(p.linux)) return Fail(ERROR_ACCESS_DENIED);
    if (!Allowed(p.windows, d::FileNeed::Write, true)) return FALSE;
    if (d::AttributesOf(p.linux, st) & FILE_ATTRIBUTE_READONLY) return Fail(ERROR_ACCESS_DENIED);
    // The process's current directory is in use.
    WCHAR cwd[MAX_PATH];
    // A return value of MAX_PATH or more means the buffer was too small and holds no usable path.
    if (GetCurrentDirectoryW(MAX_PATH, cwd) < MAX_PATH) {
        auto current = m::MapPath(cwd);
        // Linux would remove an empty current directory. The slash keeps the match to whole names:
        // with "/x/a/b" current, "/x/a" is refused, but with "/x/ab" current it is not.
        if (current && (*current == p.linux || current->rfind(p.linux + "/", 0) == 0)) {
            return Fail(ERROR_SHARING_VIOLATION);
        }
    }
    if (::rmdir(p.linux.c_str()) != 0) {
        // POSIX allows either error number for a folder that still has entries.
        return Fail(errno == ENOTEMPTY || errno == EEXIST ? ERROR_DIR_NOT_EMPTY : d::ErrnoToError(errno));
    }
    d::ForgetInfo(p.linux);
    return TRUE;
}

BOOL WINAPI RemoveDirectoryA(LPCSTR name) {
    if (!name) return Fail(ERROR_INVALID_PARAMETER);
    return RemoveDirectoryW(m::FromAnsi(name).c_str());
}

BOOL WINAPI GetDiskFreeSpaceExW(LPCWSTR dirName, PULARGE_INTEGER freeToCaller, PULARGE_INTEGER total,
                                PULARGE_INTEGER totalFree) {
    m::MappedPath p;
    if (!Resolve(dirName ? dirName : u".", p)) return FALSE;
    struct stat st {};
    if (::stat(p.linux.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return Fail(ERROR_PATH_NOT_FOUND);
    // The machine's drive as its settings describe it (machine.ini), never
    // the host's disk, whose free space moves with everything else on it.
    const m::Settings& s = m::Current();
    // Megabytes become bytes by shifting 20 places, widened first because 4096 MB already exceeds
    // 32 bits. Any of the three outputs may be null, and the caller's share equals the total free
    // space.
    if (freeToCaller) freeToCaller->QuadPart = uint64_t(s.freeDiskMB) << 20;
    if (total) total->QuadPart = uint64_t(s.diskMB) << 20;
    if (totalFree) totalFree->QuadPart = uint64_t(s.freeDiskMB) << 20;
    return TRUE;
}

DWORD WINAPI GetShortPathNameW(LPCWSTR longPath, LPWSTR shortPath, DWORD size) {
    m::MappedPath p;
    if (!Resolve(longPath, p)) return 0;
    struct stat st {};
    if (::stat(p.linux.c_str(), &st) != 0) {
        SetLastError(d::MissingError(p.linux));
        return 0;
    }
    // The machine keeps no 8.3 names: the long path is its own short form.
    return d::CopyOut(longPath, shortPath, size);
}

// Builds folder, up to three prefix characters, a hexadecimal number and ".TMP". With a number
// from the caller it only forms the name; with zero it searches for a free one and leaves an empty
// file behind to hold it.
UINT WINAPI GetTempFileNameW(LPCWSTR pathName, LPCWSTR prefix, UINT unique, LPWSTR out) {
    if (!pathName || !out) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    m::MappedPath dir;
    if (!Resolve(pathName, dir)) return 0;
    struct stat st {};
    if (::stat(dir.linux.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        SetLastError(ERROR_DIRECTORY);
        return 0;
    }
    std::u16string base(pathName);
    if (!base.empty() && base.back() != u'\\' && base.back() != u'/') base.push_back(u'\\');
    base += d::Wide(prefix).substr(0, 3);
    // Only the low 16 bits count, so there are at most four digits: 0x1A2B3 with the prefix "abc"
    // gives "abcA2B3.TMP".
    auto nameFor = [&](UINT n) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "%X", n & 0xFFFF);
        return base + d::Utf8ToUtf16(hex) + u".TMP";
    };
    auto put = [&](const std::u16string& name) {
        // A length of exactly MAX_PATH is refused too, because the terminator needs a place in the
        // caller's buffer.
        if (name.size() >= MAX_PATH) {
            SetLastError(ERROR_BUFFER_OVERFLOW);
            return false;
        }
        std::memcpy(out, name.c_str(), (name.size() + 1) * sizeof(WCHAR));
        return true;
    };
    if (unique) {
        // A caller's number: the name only, no file.
        return put(nameFor(unique)) ? unique : 0;
    }
    // Mixing time and process id makes programs likely to start their search at different numbers.
    UINT start = static_cast<UINT>(plat::clock::NowMs() ^ static_cast<UINT>(::getpid())) & 0xFFFF;
    for (UINT i = 0; i < 0x10000; ++i) {
        UINT n = (start + i) & 0xFFFF;
        // Zero is the failure value of this function, so it cannot serve as a number. From a start
        // of 0xFFFE the order is FFFE, FFFF, then 1.
        if (!n) continue;
        std::u16string name = nameFor(n);
        if (name.size() >= MAX_PATH) return put(name) ? 0 : 0;
        // CREATE_NEW tests and claims the name in one step, so two programs trying the same number
        // cannot both get it.
        HANDLE h = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            CloseHandle(h);
            put(name);
            SetLastError(ERROR_SUCCESS);
            return n;
        }
        // Only a taken name is worth another try; other errors, such as a folder without write
        // access, end the search with the last error kept.
        if (GetLastError() != ERROR_FILE_EXISTS) return 0;
    }
    SetLastError(ERROR_FILE_EXISTS);
    return 0;
}

// Translates path and mode for fopen and reports failure through errno, not the last error.
// Read-only attributes and the user's rights are checked here, since fopen knows only the host's
// permissions.
FILE* _wfopen(const WCHAR* filename, const WCHAR* mode) {
    if (!filename || !mode) {
        errno = EINVAL;
        return nullptr;
    }
    m::MappedPath p;
    if (DWORD err = m::ResolvePath(filename, p)) {
        errno = err == ERROR_ACCESS_DENIED ? EACCES : err == ERROR_INVALID_NAME ? EINVAL : ENOENT;
        return nullptr;
    }
    // Keep the mode letters fopen knows; drop "t", "ccs=..." and the like.
    std::string m;
    // "rt, ccs=UTF-8" becomes "r" and "w+b" stays as it is; reading stops at the comma so that
    // letters of the encoding are not taken for modes.
    for (const WCHAR* c = mode; *c && *c != u','; ++c) {
        if (*c == u'r' || *c == u'w' || *c == u'a' || *c == u'+' || *c == u'b') m.push_back(static_cast<char>(*c));
    }
    if (m.empty() || (m[0] != 'r' && m[0] != 'w' && m[0] != 'a')) {
        errno = EINVAL;
        return nullptr;
    }
    // "r+" opens an existing file but may change it, so it counts as writing.
    bool writes = m[0] != 'r' || m.find('+') != std::string::npos;
    struct stat st {};
    bool exists = ::stat(p.linux.c_str(), &st) == 0;
    if (exists && writes && (S_ISDIR(st.st_mode) || (d::AttributesOf(p.linux, st) & FILE_ATTRIBUTE_READONLY))) {
        errno = EACCES;
        return nullptr;
    }
    const d::FileNeed need = !exists ? d::FileNeed::CreateFile : writes ? d::FileNeed::Write : d::FileNeed::Read;
    // Reading a missing file skips the check, so fopen itself fails with ENOENT instead of the
    // caller seeing EACCES.
    if ((exists || writes) && d::CheckFileRight(p.windows, need, exists && S_ISDIR(st.st_mode)) != ERROR_SUCCESS) {
        errno = EACCES;
        return nullptr;
    }
    FILE* f = std::fopen(p.linux.c_str(), m.c_str());
    // Only a file this call brought into being gets the attribute; an existing one keeps what is
    // stored.
    if (f && !exists) d::StoreAttributes(p.linux, FILE_ATTRIBUTE_ARCHIVE);
    return f;
}

int _wfopen_s(FILE** file, const WCHAR* filename, const WCHAR* mode) {
    if (!file) return EINVAL;
    *file = _wfopen(filename, mode);
    return *file ? 0 : errno;
}

// File handles: CreateFile and the calls on an open file. Sharing between
// open handles of one file is checked through the share tracker.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <set>
#include <mutex>

#include "broker_client.h"
#include "file_object.h"
#include "plat/clock.h"
#include "plat/faults.h"
#include "plat/handles.h"

namespace plat::machine::detail {
namespace {

// Implements Win32 file handles over Linux descriptors. CreateFileW resolves the name, checks
// rights and attributes, opens a descriptor, enters it in the share tracker and wraps it all in a
// FileObject behind a handle. The other calls look that object up, test the rights it was opened
// with and work on its descriptor; those that depend on the file position hold the object's lock.
// When the last reference goes, the destructor leaves the tracker and deletes the file if that was
// asked for. The tracker is shared by the whole process and can be replaced through SetTracker.
class InProcessTracker : public ShareTracker {
public:
    DWORD Open(const FileKey& key, DWORD access, DWORD share, uint64_t& token) override {
        std::lock_guard<std::mutex> guard(lock_);
        // This may add an empty entry, but a refusal needs an existing open to clash with, so no
        // empty entry outlives the call. IsOpen relies on that.
        auto& opens = files_[key];
        for (const auto& [id, o] : opens) {
            if (Conflicts(access, share, o.access, o.share)) return ERROR_SHARING_VIOLATION;
        }
        // Tokens count up from 1 across all files, so one is never given out twice by this
        // tracker.
        token = ++next_;
        opens[token] = {access, share};
        return ERROR_SUCCESS;
    }
    // True tells the caller to delete the file now. If handle 1 asks for deletion and closes while
    // handle 2 is open, the wish is kept and the answer is false; closing handle 2 then answers
    // true, though it never asked itself.
    bool Release(const FileKey& key, uint64_t token, bool deleteOnClose) override {
        std::lock_guard<std::mutex> guard(lock_);
        auto it = files_.find(key);
        if (it == files_.end()) return deleteOnClose;
        if (deleteOnClose) pendingDelete_.insert(key);
        it->second.erase(token);
        if (!it->second.empty()) return false;
        files_.erase(it);
        // Erasing answers whether a wish was pending and also clears it, so a later file with the
        // same key starts without one.
        return pendingDelete_.erase(key) != 0;
    }
    // The same test as Open, but nothing is recorded, so the answer may be outdated as soon as the
    // lock is released.
    bool WouldConflict(const FileKey& key, DWORD access, DWORD share) override {
        std::lock_guard<std::mutex> guard(lock_);
        auto it = files_.find(key);
        if (it == files_.end()) return false;
        for (const auto& [id, o] : it->second) {
            if (Conflicts(access, share, o.access, o.share)) return true;
        }
        return false;
    }
    // Counts opens without data rights too, since Open records those as well.
    bool IsOpen(const FileKey& key) override {
        std::lock_guard<std::mutex> guard(lock_);
        return files_.count(key) != 0;
    }

private:
    struct OpenRecord {
        DWORD access;
        DWORD share;
    };
    // Orders by device, then inode; inode numbers are unique only within one device.
    struct KeyLess {
        bool operator()(const FileKey& a, const FileKey& b) const {
            return a.device != b.device ? a.device < b.device : a.inode < b.inode;
        }
    };
    // Each side's rights must be allowed by the other side's share mode.
    // Opens without data rights (attributes only) take no part.
    static bool Conflicts(DWORD access, DWORD share, DWORD otherAccess, DWORD otherShare) {
        if (!access || !otherAccess) return false;
        auto refused = [](DWORD rights, DWORD allowed) {
            return ((rights & kAccessRead) && !(allowed & FILE_SHARE_READ)) ||
                   ((rights & kAccessWrite) && !(allowed & FILE_SHARE_WRITE)) ||
                   ((rights & kAccessDelete) && !(allowed & FILE_SHARE_DELETE));
        };
        // Both directions count. If the first open reads and shares reading, a second that wants
        // to write is refused whatever it shares itself; if the second only reads but shares
        // nothing, the first one's reading refuses it.
        return refused(access, otherShare) || refused(otherAccess, share);
    }

    std::mutex lock_;
    // Opens by file, then by token. An entry exists only while the file has at least one open.
    std::map<FileKey, std::map<uint64_t, OpenRecord>, KeyLess> files_;
    // Files to be deleted when their last open is released.
    std::set<FileKey, KeyLess> pendingDelete_;
    uint64_t next_ = 0;
};

struct TrackerHolder {
    std::mutex lock;
    std::unique_ptr<ShareTracker> tracker = std::make_unique<InProcessTracker>();
};

// Allocated once and never destroyed, so file objects that die during process exit still find a
// tracker.
TrackerHolder& holder() {
    static TrackerHolder* h = new TrackerHolder;
    return *h;
}

}  // namespace

std::unique_ptr<ShareTracker> MakeInProcessTracker() { return std::make_unique<InProcessTracker>(); }

ShareTracker& Tracker() {
    std::lock_guard<std::mutex> guard(holder().lock);
    return *holder().tracker;
}

// The old tracker is destroyed along with its record of opens, and references from Tracker() end
// with it. Put a new one in place before files are opened.
void SetTracker(std::unique_ptr<ShareTracker> tracker) {
    std::lock_guard<std::mutex> guard(holder().lock);
    holder().tracker = std::move(tracker);
}

// Identity is device and inode, not name, so two hard links to one file share their sharing rules.
FileKey KeyOf(const struct stat& st) { return {st.st_dev, st.st_ino}; }

// Reduces a Win32 access mask to the three rights that sharing knows. Execute counts as reading
// and appending as writing; FILE_READ_ATTRIBUTES alone gives 0, which conflicts with nothing.
DWORD ShareRelevantAccess(DWORD access) {
    DWORD r = 0;
    if (access & (GENERIC_READ | GENERIC_ALL | FILE_READ_DATA | GENERIC_EXECUTE | FILE_EXECUTE)) r |= kAccessRead;
    if (access & (GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA | FILE_APPEND_DATA)) r |= kAccessWrite;
    if (access & (DELETE | GENERIC_ALL)) r |= kAccessDelete;
    return r;
}

// Runs when the last reference goes, so a call still using the file on another thread keeps the
// descriptor open until it is done.
FileObject::~FileObject() {
    if (fd >= 0) ::close(fd);
    // An open the tracker refused was never recorded and must not be released.
    bool remove = tracked ? Tracker().Release(key, token, deleteOnClose) : false;
    // Only the file this handle had: another may have taken the name since.
    struct stat st {};
    // lstat looks at the name itself, so a symbolic link that has taken the place is not mistaken
    // for its target.
    if (remove && (::lstat(linuxPath.c_str(), &st) != 0 || KeyOf(st) != key)) remove = false;
    if (remove) {
        ::unlink(linuxPath.c_str());
        // Otherwise the next file with this name would inherit the deleted one's attributes and
        // creation time.
        ForgetInfo(linuxPath);
    }
}

// The general mapping; callers handle errno values that mean something else in their place, as
// CreateFileW does with ENOENT and ReadFile with EISDIR.
DWORD ErrnoToError(int err) {
    switch (err) {
        case ENOENT: return ERROR_FILE_NOT_FOUND;
        case ENOTDIR: return ERROR_PATH_NOT_FOUND;
        case EACCES:
        case EPERM:
        case EISDIR:
        case EROFS: return ERROR_ACCESS_DENIED;
        case EEXIST: return ERROR_ALREADY_EXISTS;
        case ENOSPC: return ERROR_DISK_FULL;
        case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
        case EMFILE:
        case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
        case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
        case EBUSY: return ERROR_BUSY;
        case EXDEV: return ERROR_NOT_SAME_DEVICE;
        default: return ERROR_GEN_FAILURE;
    }
}

// Windows tells a missing file from a missing folder. For "/m/drive_c/a/b.txt" the folder
// "/m/drive_c/a" is looked at: if it exists the file is missing, otherwise the path is.
DWORD MissingError(const std::string& linuxPath) {
    size_t slash = linuxPath.rfind('/');
    struct stat st {};
    if (slash == std::string::npos || ::stat(linuxPath.substr(0, slash).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        return ERROR_PATH_NOT_FOUND;
    }
    return ERROR_FILE_NOT_FOUND;
}

// The calls below return failure on null without setting an error of their own.
std::shared_ptr<FileObject> LookupFile(HANDLE h) {
    return plat::LookupHandleAs<FileObject>(h, plat::ObjectKind::File);
}

}  // namespace plat::machine::detail

namespace d = plat::machine::detail;

// The checks run from the arguments to the item itself, and nothing on disk changes before the
// open call. Their order decides which error a caller sees when several apply.
HANDLE WINAPI CreateFileW(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES, DWORD disposition,
                          DWORD flags, HANDLE) {
    if (!name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    if (disposition < CREATE_NEW || disposition > TRUNCATE_EXISTING) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    // Mailslot names are no files, so they leave before path resolution.
    if (plat::broker_client::IsMailslotPath(name)) return plat::broker_client::OpenMailslotClient(name);
    plat::machine::MappedPath mapped;
    if (DWORD err = plat::machine::ResolvePath(name, mapped)) {
        SetLastError(err);
        return INVALID_HANDLE_VALUE;
    }
    const std::string& path = mapped.linux;
    DWORD rights = d::ShareRelevantAccess(access);
    // Deleting on close counts as delete access, so other handles must share deletion and the
    // rights and read-only checks below apply.
    if (flags & FILE_FLAG_DELETE_ON_CLOSE) rights |= d::kAccessDelete;
    bool wantsWrite = rights & d::kAccessWrite;
    if (disposition == TRUNCATE_EXISTING && !wantsWrite) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }

    struct stat st {};
    bool exists = ::stat(path.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) {
        // A folder opens only with backup semantics, and only with OPEN_EXISTING or OPEN_ALWAYS,
        // the two dispositions that neither replace nor insist on a new item.
        if (!(flags & FILE_FLAG_BACKUP_SEMANTICS) || disposition == CREATE_NEW || disposition == CREATE_ALWAYS ||
            disposition == TRUNCATE_EXISTING) {
            SetLastError(ERROR_ACCESS_DENIED);
            return INVALID_HANDLE_VALUE;
        }
    }
    if (!exists && (disposition == OPEN_EXISTING || disposition == TRUNCATE_EXISTING)) {
        SetLastError(d::MissingError(path));
        return INVALID_HANDLE_VALUE;
    }
    if (exists && disposition == CREATE_NEW) {
        SetLastError(ERROR_FILE_EXISTS);
        return INVALID_HANDLE_VALUE;
    }
    // A trailing backslash names a folder, which this call cannot create.
    if (!exists && mapped.windows.back() == u'\\') {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    // The user's rights on the item: a new file needs the right to make one
    // there; an open that changes data, attributes or times, truncates or
    // deletes needs the right to write it; any other the right to read it.
    {
        constexpr DWORD kWriteDac = 0x00040000, kWriteOwner = 0x00080000;
        constexpr DWORD kChanges = FILE_WRITE_ATTRIBUTES | FILE_WRITE_EA | kWriteDac | kWriteOwner | GENERIC_ALL;
        const bool folder = exists && S_ISDIR(st.st_mode);
        struct stat parent {};
        // For a new file, tells whether its parent exists. If not, the rights check is skipped so
        // that the caller learns of the missing path, not of denied access.
        const bool placeable = exists || ::stat(path.substr(0, path.rfind('/')).c_str(), &parent) == 0;
        d::FileNeed need = d::FileNeed::Read;
        if (!exists)
            need = d::FileNeed::CreateFile;
        else if ((rights & (d::kAccessWrite | d::kAccessDelete)) || (access & kChanges) ||
                 disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING)
            need = d::FileNeed::Write;
        // (A missing folder is told as such by the open below.)
        if (DWORD err = placeable ? d::CheckFileRight(mapped.windows, need, folder) : DWORD(ERROR_SUCCESS)) {
            SetLastError(err);
            return INVALID_HANDLE_VALUE;
        }
    }
    if (exists && !S_ISDIR(st.st_mode)) {
        DWORD attrs = d::AttributesOf(path, st);
        bool replaces = disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING;
        // Replacing is tested apart from the rights, since CREATE_ALWAYS may come with read access
        // alone and would still wipe the contents.
        if ((attrs & FILE_ATTRIBUTE_READONLY) && (wantsWrite || (rights & d::kAccessDelete) || replaces)) {
            SetLastError(ERROR_ACCESS_DENIED);
            return INVALID_HANDLE_VALUE;
        }
        // Replacing a hidden or system file must name those attributes again.
        if (disposition == CREATE_ALWAYS &&
            (attrs & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) & ~(flags & 0xFFFF)) {
            // A hidden file (0x2) replaced with flags 0 leaves 0x2 after the mask and is refused;
            // naming 0x2 in the flags leaves 0 and passes.
            SetLastError(ERROR_ACCESS_DENIED);
            return INVALID_HANDLE_VALUE;
        }
    }

    int oflags = O_CLOEXEC;
    if (exists && S_ISDIR(st.st_mode)) {
        // Linux opens folders for reading only; such a descriptor still serves fstat and the time
        // calls.
        oflags |= O_RDONLY | O_DIRECTORY;
    } else {
        // Write access gets a read-write descriptor. Whether the handle may read is decided by its
        // rights in IoFile, not by the descriptor.
        oflags |= wantsWrite ? O_RDWR : O_RDONLY;
        // ftruncate needs a writable descriptor even if the caller asked only to read; the
        // handle's rights stay without writing.
        if (!wantsWrite && disposition == CREATE_ALWAYS) oflags = O_CLOEXEC | O_RDWR;  // truncates
    }
    // O_EXCL makes the open fail if someone else created the file since the stat above. Past this
    // point, !exists therefore means this call made the file, and the clean-up below may remove
    // it.
    if (!exists) oflags |= O_CREAT | O_EXCL;
    int fd = ::open(path.c_str(), oflags, 0644);
    if (fd < 0) {
        // With O_CREAT, ENOENT means a folder on the way is missing, not the file.
        SetLastError(errno == ENOENT ? ERROR_PATH_NOT_FOUND : d::ErrnoToError(errno));
        return INVALID_HANDLE_VALUE;
    }
    // Asked of the descriptor, so the key belongs to the file really opened even if the name
    // changed hands since the first stat.
    struct stat now {};
    ::fstat(fd, &now);
    auto file = std::make_shared<d::FileObject>();
    file->fd = fd;
    file->linuxPath = path;
    file->windowsPath = mapped.windows;
    file->access = access;
    file->rights = rights;
    file->key = d::KeyOf(now);
    // The mask keeps the three share bits: read, write and delete.
    if (DWORD err = d::Tracker().Open(file->key, rights, share & 7, file->token)) {
        if (!exists) {
            ::close(fd);
            // The descriptor is closed already; without this the destructor would close the same
            // number again, perhaps hitting a file opened meanwhile by another thread.
            file->fd = -1;
            ::unlink(path.c_str());
        }
        SetLastError(err);
        return INVALID_HANDLE_VALUE;
    }
    // From here on every early return gives the share record back through the destructor.
    file->tracked = true;
    // Emptying waits until the tracker has agreed, so an open refused for sharing leaves the
    // contents untouched.
    bool truncate = exists && (disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING);
    if (truncate && ::ftruncate(fd, 0) != 0) {
        SetLastError(d::ErrnoToError(errno));
        return INVALID_HANDLE_VALUE;
    }
    if (!exists || disposition == CREATE_ALWAYS) {
        constexpr DWORD kSettable = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                    FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_TEMPORARY |
                                    FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
        // TRUNCATE_EXISTING, and OPEN_ALWAYS on an existing file, keep the old attributes.
        // FILE_ATTRIBUTE_NORMAL is not among the settable bits, so passing it alone stores just
        // ARCHIVE.
        d::StoreAttributes(path, (flags & kSettable) | FILE_ATTRIBUTE_ARCHIVE);
        // A file replaced by CREATE_ALWAYS keeps the creation time it had.
        if (!exists) d::StoreCreation(path, plat::clock::NowFileTime());
    }
    // Set after the error returns above, so a failed truncation does not ask for the file's
    // deletion.
    file->deleteOnClose = (flags & FILE_FLAG_DELETE_ON_CLOSE) != 0;
    if (file->deleteOnClose) d::Tracker().MarkDeleteOnClose(file->key, file->token, path);
    HANDLE h = plat::InsertHandle(file);
    // The open succeeds either way; ERROR_ALREADY_EXISTS beside a valid handle is how Windows
    // tells the caller that the file was there before.
    bool reportExisting = exists && (disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS);
    SetLastError(reportExisting ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return h;
}

HANDLE WINAPI CreateFileA(LPCSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES sa, DWORD disposition,
                          DWORD flags, HANDLE tmpl) {
    if (!name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    return CreateFileW(plat::machine::FromAnsi(name).c_str(), access, share, sa, disposition, flags, tmpl);
}

// The file of a ReadFile or WriteFile call once its arguments hold and its
// handle carries `right`; null, with the error set, otherwise. The count it
// answers is 0 from the lookup on.
static std::shared_ptr<d::FileObject> IoFile(HANDLE h, LPDWORD done, LPOVERLAPPED overlapped, LPCVOID buffer,
                                             DWORD count, DWORD right) {
    auto file = d::LookupFile(h);
    if (!file) return nullptr;
    if (done) *done = 0;
    // The count pointer may be null only with an OVERLAPPED, and the buffer only when no bytes are
    // asked for.
    if ((!done && !overlapped) || (!buffer && count)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (!(file->rights & right)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    return file;
}

// Moves to an OVERLAPPED's offset; under the file's lock.
static bool SeekToOffset(const d::FileObject& file, const OVERLAPPED& overlapped) {
    // The high half is widened before the shift; OffsetHigh 1 with Offset 0 gives 4294967296.
    off_t at = static_cast<off_t>((uint64_t(overlapped.u.s.OffsetHigh) << 32) | overlapped.u.s.Offset);
    if (::lseek(file.fd, at, SEEK_SET) < 0) {
        SetLastError(d::ErrnoToError(errno));
        return false;
    }
    return true;
}

// Reads synchronously even with an OVERLAPPED, which merely supplies the offset. Such a read moves
// the handle's file position like any other.
BOOL WINAPI ReadFile(HANDLE h, LPVOID buffer, DWORD count, LPDWORD read, LPOVERLAPPED overlapped) {
    if (auto slot = plat::broker_client::LookupMailslot(h)) {
        if (!read || (!buffer && count)) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        return plat::broker_client::ReadMailslot(*slot, buffer, count, read);
    }
    auto file = IoFile(h, read, overlapped, buffer, count, d::kAccessRead);
    if (!file) return FALSE;
    // Held across the seek and the whole loop, since threads sharing the handle share one
    // position.
    std::lock_guard<std::mutex> guard(file->lock);
    if (overlapped && !SeekToOffset(*file, *overlapped)) return FALSE;
    size_t done = 0;
    // A single read may return less than asked, so it repeats until count or the end. Asking for
    // 10 bytes with 4 left reads 4, then 0, and succeeds with 4.
    while (done < count) {
        ssize_t n = ::read(file->fd, static_cast<char*>(buffer) + done, count - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // Reading a folder handle is an invalid function here, where the general mapping would
            // say access denied.
            SetLastError(errno == EISDIR ? ERROR_INVALID_FUNCTION : d::ErrnoToError(errno));
            return FALSE;
        }
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    if (read) *read = static_cast<DWORD>(done);
    if (overlapped) overlapped->InternalHigh = done;
    // The end of the file is an error only for reads with an OVERLAPPED; a plain read there
    // succeeds with 0 bytes.
    if (overlapped && done == 0 && count) {
        SetLastError(ERROR_HANDLE_EOF);
        return FALSE;
    }
    return TRUE;
}

BOOL WINAPI WriteFile(HANDLE h, LPCVOID buffer, DWORD count, LPDWORD written, LPOVERLAPPED overlapped) {
    if (auto slot = plat::broker_client::LookupMailslot(h)) return plat::broker_client::WriteMailslot(*slot, buffer, count, written);
    auto file = IoFile(h, written, overlapped, buffer, count, d::kAccessWrite);
    if (!file) return FALSE;
    // Lets a test provoke a full disk; nothing has been written and the count is 0 when it
    // strikes.
    if (plat::faults::ShouldFail(plat::faults::Kind::FileWrite)) {
        SetLastError(ERROR_DISK_FULL);
        return FALSE;
    }
    std::lock_guard<std::mutex> guard(file->lock);
    // Append access without any other data-write right sends every write to the end, whatever
    // offset an OVERLAPPED carries. GENERIC_WRITE brings back ordinary positioning.
    bool appendOnly = (file->access & FILE_APPEND_DATA) &&
                      !(file->access & (GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA));
    if (appendOnly) {
        ::lseek(file->fd, 0, SEEK_END);
    } else if (overlapped && !SeekToOffset(*file, *overlapped)) {
        return FALSE;
    }
    size_t done = 0;
    while (done < count) {
        ssize_t n = ::write(file->fd, static_cast<const char*>(buffer) + done, count - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // Bytes written before the error stay in the file, and the count reports them.
            if (written) *written = static_cast<DWORD>(done);
            SetLastError(d::ErrnoToError(errno));
            return FALSE;
        }
        done += static_cast<size_t>(n);
    }
    if (written) *written = static_cast<DWORD>(done);
    if (overlapped) overlapped->InternalHigh = done;
    return TRUE;
}

// Turns the three Win32 methods into one absolute target, so that a negative result gets its own
// error. From the end of a 100-byte file, -10 gives 90, while -101 gives -1 and
// ERROR_NEGATIVE_SEEK. Targets past the end are allowed and do not lengthen the file.
static bool Seek(d::FileObject& file, int64_t distance, DWORD method, uint64_t& result) {
    int whence = method == FILE_BEGIN ? SEEK_SET : method == FILE_CURRENT ? SEEK_CUR : method == FILE_END ? SEEK_END : -1;
    if (whence < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    std::lock_guard<std::mutex> guard(file.lock);
    off_t base = whence == SEEK_SET ? 0 : ::lseek(file.fd, 0, whence);
    if (base < 0) {
        SetLastError(ERROR_INVALID_FUNCTION);
        return false;
    }
    int64_t target = static_cast<int64_t>(base) + distance;
    if (target < 0) {
        SetLastError(ERROR_NEGATIVE_SEEK);
        return false;
    }
    if (::lseek(file.fd, static_cast<off_t>(target), SEEK_SET) < 0) {
        SetLastError(d::ErrnoToError(errno));
        return false;
    }
    result = static_cast<uint64_t>(target);
    return true;
}

DWORD WINAPI SetFilePointer(HANDLE h, LONG distance, PLONG distanceHigh, DWORD method) {
    auto file = d::LookupFile(h);
    if (!file) return INVALID_SET_FILE_POINTER;
    // With a high part the two halves form one signed 64-bit number; without it the low part is
    // signed by itself. So -1 with no high part moves back one byte, but with a high part of 0 it
    // means 4294967295 forward.
    int64_t move = distanceHigh
                       ? static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(*distanceHigh)) << 32) |
                                              static_cast<uint32_t>(distance))
                       : static_cast<int64_t>(distance);
    uint64_t result = 0;
    if (!Seek(*file, move, method, result)) return INVALID_SET_FILE_POINTER;
    // 0xFFFFFFFF is the failure value, so without a high part the largest position that can be
    // returned is 0xFFFFFFFE.
    if (!distanceHigh && result > 0xFFFFFFFEull) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_SET_FILE_POINTER;
    }
    if (distanceHigh) *distanceHigh = static_cast<LONG>(result >> 32);
    SetLastError(ERROR_SUCCESS);  // callers with a high part check the error
    return static_cast<DWORD>(result);
}

BOOL WINAPI SetFilePointerEx(HANDLE h, LARGE_INTEGER distance, PLARGE_INTEGER newPointer, DWORD method) {
    auto file = d::LookupFile(h);
    if (!file) return FALSE;
    uint64_t result = 0;
    if (!Seek(*file, distance.QuadPart, method, result)) return FALSE;
    if (newPointer) newPointer->QuadPart = static_cast<LONGLONG>(result);
    return TRUE;
}

// Cuts the file at the current position or, if that lies past the end, lengthens it with zero
// bytes. The lock keeps the position still between reading and using it.
BOOL WINAPI SetEndOfFile(HANDLE h) {
    auto file = d::LookupFile(h);
    if (!file) return FALSE;
    if (!(file->rights & d::kAccessWrite)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    std::lock_guard<std::mutex> guard(file->lock);
    off_t at = ::lseek(file->fd, 0, SEEK_CUR);
    if (at < 0 || ::ftruncate(file->fd, at) != 0) {
        SetLastError(d::ErrnoToError(errno));
        return FALSE;
    }
    return TRUE;
}

// Needs no particular right and asks the descriptor, so a handle opened for attributes only also
// gets its answer.
BOOL WINAPI GetFileSizeEx(HANDLE h, PLARGE_INTEGER size) {
    auto file = d::LookupFile(h);
    if (!file) return FALSE;
    if (!size) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    struct stat st {};
    if (::fstat(file->fd, &st) != 0) {
        SetLastError(d::ErrnoToError(errno));
        return FALSE;
    }
    size->QuadPart = S_ISDIR(st.st_mode) ? 0 : st.st_size;
    return TRUE;
}

// Returns the low half: 5368709120 bytes give high 1 and 1073741824.
DWORD WINAPI GetFileSize(HANDLE h, LPDWORD high) {
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(h, &size)) return INVALID_FILE_SIZE;
    if (high) *high = static_cast<DWORD>(static_cast<uint64_t>(size.QuadPart) >> 32);
    SetLastError(ERROR_SUCCESS);  // a size of 0xFFFFFFFF is told apart by the error
    return static_cast<DWORD>(size.QuadPart);
}

BOOL WINAPI FlushFileBuffers(HANDLE h) {
    auto file = d::LookupFile(h);
    if (!file) return FALSE;
    if (!(file->rights & d::kAccessWrite)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    // fdatasync waits for the data and what is needed to read it back, such as the size, but not
    // for changed timestamps.
    if (::fdatasync(file->fd) != 0) {
        SetLastError(d::ErrnoToError(errno));
        return FALSE;
    }
    return TRUE;
}

BOOL WINAPI GetFileTime(HANDLE h, LPFILETIME creation, LPFILETIME access, LPFILETIME write) {
    auto file = d::LookupFile(h);
    if (!file) return FALSE;
    struct stat st {};
    if (::fstat(file->fd, &st) != 0) {
        SetLastError(d::ErrnoToError(errno));
        return FALSE;
    }
    auto put = [](LPFILETIME ft, uint64_t v) {
        if (!ft) return;
        ft->dwLowDateTime = static_cast<DWORD>(v);
        ft->dwHighDateTime = static_cast<DWORD>(v >> 32);
    };
    // Creation comes from the store, by the path the handle keeps; the other two times come from
    // the descriptor.
    put(creation, d::CreationTimeOf(file->linuxPath, st));
    put(access, d::ToFileTime(st.st_atim));
    put(write, d::ToFileTime(st.st_mtim));
    return TRUE;
}

BOOL WINAPI SetFileTime(HANDLE h, const FILETIME* creation, const FILETIME* access, const FILETIME* write) {
    auto file = d::LookupFile(h);
    if (!file) return FALSE;
    // Writing data or writing attributes is enough, either one.
    if (!(file->rights & d::kAccessWrite) && !(file->access & (FILE_WRITE_ATTRIBUTES | GENERIC_ALL))) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    auto value = [](const FILETIME* ft) { return (uint64_t(ft->dwHighDateTime) << 32) | ft->dwLowDateTime; };
    struct timespec times[2];
    // UTIME_OMIT tells futimens to leave that time alone; it stays unless a value replaces it
    // below.
    times[0].tv_nsec = times[1].tv_nsec = UTIME_OMIT;
    times[0].tv_sec = times[1].tv_sec = 0;
    // A zero time, like a null pointer, leaves the time unchanged.
    if (access && value(access)) times[0] = d::FromFileTime(value(access));
    if (write && value(write)) times[1] = d::FromFileTime(value(write));
    if (::futimens(file->fd, times) != 0) {
        SetLastError(d::ErrnoToError(errno));
        return FALSE;
    }
    // Linux has no call to set this time, so it goes to the store, and only once the other two
    // have been set without error.
    if (creation && value(creation)) d::StoreCreation(file->linuxPath, value(creation));
    return TRUE;
}

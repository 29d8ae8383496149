// File mappings of open files (and unnamed memory-backed ones). A view is
// an mmap of its own, so it outlives the mapping and file handles.
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>

#include "broker_client.h"
#include "file_object.h"
#include "sync_internal.h"
#include "plat/handles.h"

namespace d = plat::machine::detail;

namespace {

// Creates mapping objects that own a descriptor and maps views from them with mmap. The descriptor
// is a memfd, a duplicate of an open file's, or one received from the broker for a named mapping;
// the size and writable flag kept beside it are what MapViewOfFile checks a request against. The
// length of a view goes into a process-wide table under a lock, because munmap needs it and
// UnmapViewOfFile is given just the address. Offsets of views must be multiples of this constant.
constexpr uint64_t kGranularity = 65536;

class MappingObject : public plat::KernelObject {
public:
    MappingObject() : KernelObject(plat::ObjectKind::FileMapping) {}
    // The object owns its descriptor. Closing it does not disturb existing views, since mmap holds
    // its own reference to the file.
    ~MappingObject() override {
        if (fd >= 0) ::close(fd);
    }
    int fd = -1;
    bool writable = false;
    uint64_t size = 0;
    std::shared_ptr<void> shared;  // a named mapping's handle at the broker
};

struct Views {
    std::mutex lock;
    std::map<uintptr_t, size_t> lengths;
};

// Allocated on first use and not destroyed at exit, so views can still be unmapped while static
// objects are being torn down.
Views& views() {
    static Views* v = new Views;
    return *v;
}

HANDLE FailHandle(DWORD error) {
    SetLastError(error);
    return nullptr;
}

HANDLE OpenNamed(LPCWSTR name, bool create, uint64_t size, bool writable) {
    plat::ObjectName parsed;
    if (!plat::sync_internal::ParseName(name, parsed)) return nullptr;
    plat::broker_client::SharedMapping shared;
    DWORD error = plat::broker_client::OpenMapping(parsed, create, size, shared);
    if (error != ERROR_SUCCESS) return FailHandle(error);
    auto mapping = std::make_shared<MappingObject>();
    mapping->fd = shared.fd;
    mapping->size = shared.size;
    mapping->writable = writable;
    mapping->shared = std::move(shared.handle);
    HANDLE handle = plat::InsertHandle(mapping);
    // Set last, so that nothing before it can overwrite the answer: a caller that asked to create
    // gets a valid handle together with ERROR_ALREADY_EXISTS when the name was already there.
    SetLastError(shared.existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return handle;
}

}  // namespace

HANDLE WINAPI OpenFileMappingW(DWORD access, BOOL, LPCWSTR name) {
    if (!name || !*name) return FailHandle(ERROR_INVALID_PARAMETER);
    return OpenNamed(name, false, 0, (access & FILE_MAP_WRITE) != 0);
}

HANDLE WINAPI CreateFileMappingW(HANDLE file, LPSECURITY_ATTRIBUTES, DWORD protect, DWORD maxHigh, DWORD maxLow,
                                 LPCWSTR name) {
    DWORD page = protect & 0xFF;
    if (page != PAGE_READONLY && page != PAGE_READWRITE && page != PAGE_WRITECOPY) {
        return FailHandle(ERROR_INVALID_PARAMETER);
    }
    uint64_t wanted = (uint64_t(maxHigh) << 32) | maxLow;
    // Named mappings of memory are the machine's, kept by its broker; naming
    // a mapping of a file is not offered.
    if (name && *name) {
        if (file != INVALID_HANDLE_VALUE) return FailHandle(ERROR_NOT_SUPPORTED);
        if (!wanted) return FailHandle(ERROR_INVALID_PARAMETER);
        return OpenNamed(name, true, wanted, page != PAGE_READONLY);
    }
    auto mapping = std::make_shared<MappingObject>();
    // For a file, PAGE_WRITECOPY counts as not writable: read views and private FILE_MAP_COPY
    // views work, shared write views are refused.
    mapping->writable = page == PAGE_READWRITE;
    if (file == INVALID_HANDLE_VALUE) {
        if (!wanted) return FailHandle(ERROR_INVALID_PARAMETER);
        int fd = ::memfd_create("korv-mapping", MFD_CLOEXEC);
        if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(wanted)) != 0) {
            if (fd >= 0) ::close(fd);
            return FailHandle(ERROR_NOT_ENOUGH_MEMORY);
        }
        mapping->fd = fd;
        mapping->size = wanted;
        mapping->writable = page != PAGE_READONLY;
        return plat::InsertHandle(mapping);
    }
    auto object = d::LookupFile(file);
    if (!object) return nullptr;
    if (!(object->rights & d::kAccessRead) || (page == PAGE_READWRITE && !(object->rights & d::kAccessWrite))) {
        return FailHandle(ERROR_ACCESS_DENIED);
    }
    struct stat st {};
    if (::fstat(object->fd, &st) != 0 || S_ISDIR(st.st_mode)) return FailHandle(ERROR_ACCESS_DENIED);
    uint64_t size = static_cast<uint64_t>(st.st_size);
    if (!wanted) {
        if (!size) return FailHandle(ERROR_FILE_INVALID);
        wanted = size;
    } else if (wanted > size) {
        // Only a writable mapping may grow its file.
        if (page != PAGE_READWRITE) return FailHandle(ERROR_NOT_ENOUGH_MEMORY);
        if (::ftruncate(object->fd, static_cast<off_t>(wanted)) != 0) return FailHandle(ERROR_DISK_FULL);
    }
    // The mapping gets a descriptor of its own, so closing the file handle does not take the file
    // away from views mapped later.
    int fd = ::dup(object->fd);
    if (fd < 0) return FailHandle(ERROR_TOO_MANY_OPEN_FILES);
    mapping->fd = fd;
    mapping->size = wanted;
    return plat::InsertHandle(mapping);
}

LPVOID WINAPI MapViewOfFile(HANDLE handle, DWORD access, DWORD offHigh, DWORD offLow, SIZE_T bytes) {
    auto mapping = plat::LookupHandleAs<MappingObject>(handle, plat::ObjectKind::FileMapping);
    if (!mapping) return nullptr;
    uint64_t offset = (uint64_t(offHigh) << 32) | offLow;
    // An offset of 131072 passes; 98304 leaves a remainder of 32768 and is refused, although mmap
    // itself would accept it with 4096-byte pages.
    if (offset % kGranularity) {
        SetLastError(ERROR_MAPPED_ALIGNMENT);
        return nullptr;
    }
    bool write = (access & FILE_MAP_WRITE) != 0;
    bool copy = access == FILE_MAP_COPY;
    if (write && !copy && !mapping->writable) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    // The offset is tested first so that the subtraction cannot wrap. With a size of 100000 and an
    // offset of 65536, up to 34464 bytes may be asked for; zero bytes means all of the rest.
    if (offset > mapping->size || (bytes && bytes > mapping->size - offset)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    size_t length = bytes ? bytes : static_cast<size_t>(mapping->size - offset);
    if (!length) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // A copy view is writable even on a read-only mapping, because MAP_PRIVATE keeps its changes
    // out of the file.
    int prot = PROT_READ | ((write || copy) ? PROT_WRITE : 0);
    void* view = ::mmap(nullptr, length, prot, copy ? MAP_PRIVATE : MAP_SHARED, mapping->fd, static_cast<off_t>(offset));
    if (view == MAP_FAILED) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    std::lock_guard<std::mutex> guard(views().lock);
    views().lengths[reinterpret_cast<uintptr_t>(view)] = length;
    return view;
}

BOOL WINAPI UnmapViewOfFile(LPCVOID base) {
    size_t length = 0;
    {
        // The entry is removed before munmap runs. In the other order, another thread could be
        // given the same address by mmap and have its new entry erased here.
        std::lock_guard<std::mutex> guard(views().lock);
        auto it = views().lengths.find(reinterpret_cast<uintptr_t>(base));
        if (it == views().lengths.end()) {
            SetLastError(ERROR_INVALID_ADDRESS);
            return FALSE;
        }
        length = it->second;
        views().lengths.erase(it);
    }
    ::munmap(const_cast<void*>(base), length);
    return TRUE;
}

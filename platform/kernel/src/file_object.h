// The kernel object behind a file handle.
#pragma once

#include <mutex>
#include <string>

#include "machine_internal.h"
#include "plat/handles.h"
#include "win/file.h"

namespace plat::machine::detail {

class FileObject : public plat::KernelObject {
public:
    FileObject() : KernelObject(plat::ObjectKind::File) {}
    ~FileObject() override;

    std::mutex lock;  // serialises seek+read/write pairs
    int fd = -1;
    std::string linuxPath;
    std::u16string windowsPath;
    DWORD access = 0;  // as asked
    DWORD rights = 0;  // kAccessRead/Write/Delete
    FileKey key;
    uint64_t token = 0;
    bool tracked = false;
    bool deleteOnClose = false;
};

std::shared_ptr<FileObject> LookupFile(HANDLE h);

// Windows error for a failed Linux call.
DWORD ErrnoToError(int err);
// ERROR_PATH_NOT_FOUND when the parent folder is missing, else
// ERROR_FILE_NOT_FOUND.
DWORD MissingError(const std::string& linuxPath);

}  // namespace plat::machine::detail

// Global and local memory (one implementation, as on Windows). A fixed
// block's handle is its address; a moveable block's handle is the address
// of its bookkeeping entry, which never equals a live block's address.
#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "memory_internal.h"
#include "plat/faults.h"
#include "plat/memory.h"
#include "win/memory.h"

namespace {

struct Block {
    void* data = nullptr;
    SIZE_T size = 0;
    bool moveable = false;
    UINT lockCount = 0;
    UINT flags = 0;  // GMEM_DISCARDABLE, GMEM_SHARE as given
};

struct Table {
    std::mutex lock;
    std::unordered_map<uintptr_t, Block*> byHandle;
    std::unordered_map<void*, Block*> byData;
};

Table& table() {
    static Table* t = new Table;
    return *t;
}

uintptr_t HandleOf(const Block* block) {
    return block->moveable ? reinterpret_cast<uintptr_t>(block) : reinterpret_cast<uintptr_t>(block->data);
}

// Under the table lock.
Block* FindLocked(Table& t, HGLOBAL handle) {
    auto it = t.byHandle.find(reinterpret_cast<uintptr_t>(handle));
    if (it == t.byHandle.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return it->second;
}

constexpr UINT kKeptFlags = GMEM_DISCARDABLE | GMEM_SHARE;

}  // namespace

size_t plat::memory::LiveGlobalBlocks() {
    Table& t = table();
    std::lock_guard<std::mutex> guard(t.lock);
    return t.byHandle.size();
}

HGLOBAL WINAPI GlobalAlloc(UINT uFlags, SIZE_T dwBytes) {
    if (plat::faults::ShouldFail(plat::faults::Kind::Global) || dwBytes > plat::memory_internal::kMaxBlock) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    auto* block = new (std::nothrow) Block;
    void* data = (uFlags & GMEM_ZEROINIT) ? std::calloc(1, dwBytes ? dwBytes : 1) : std::malloc(dwBytes ? dwBytes : 1);
    if (!block || !data) {
        delete block;
        std::free(data);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    block->data = data;
    block->size = dwBytes;
    block->moveable = (uFlags & GMEM_MOVEABLE) != 0;
    block->flags = uFlags & kKeptFlags;
    Table& t = table();
    std::lock_guard<std::mutex> guard(t.lock);
    t.byHandle.emplace(HandleOf(block), block);
    t.byData.emplace(data, block);
    return reinterpret_cast<HGLOBAL>(HandleOf(block));
}

HGLOBAL WINAPI GlobalReAlloc(HGLOBAL hMem, SIZE_T dwBytes, UINT uFlags) {
    Table& t = table();
    std::lock_guard<std::mutex> guard(t.lock);
    Block* block = FindLocked(t, hMem);
    if (!block) return nullptr;
    if (uFlags & GMEM_MODIFY) {
        // Only the attributes change; size and place stay.
        block->flags = uFlags & kKeptFlags;
        return hMem;
    }
    // From here on a failure leaves the old block as it was.
    if (plat::faults::ShouldFail(plat::faults::Kind::Global) || dwBytes > plat::memory_internal::kMaxBlock) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    // A fixed block moves only when the caller allows it; a moveable one
    // unless it is locked and the caller did not allow it.
    bool mayMove = block->moveable ? (block->lockCount == 0 || (uFlags & GMEM_MOVEABLE)) : (uFlags & GMEM_MOVEABLE);
    SIZE_T oldSize = block->size;
    void* data = block->data;
    if (dwBytes > oldSize && dwBytes > malloc_usable_size(data)) {
        if (!mayMove) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return nullptr;
        }
        data = std::realloc(data, dwBytes);
        if (!data) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return nullptr;
        }
    }
    if ((uFlags & GMEM_ZEROINIT) && dwBytes > oldSize)
        std::memset(static_cast<BYTE*>(data) + oldSize, 0, dwBytes - oldSize);
    block->size = dwBytes;
    if (data != block->data) {
        t.byData.erase(block->data);
        if (!block->moveable) t.byHandle.erase(reinterpret_cast<uintptr_t>(block->data));
        block->data = data;
        t.byData.emplace(data, block);
        if (!block->moveable) t.byHandle.emplace(HandleOf(block), block);
    }
    return reinterpret_cast<HGLOBAL>(HandleOf(block));
}

HGLOBAL WINAPI GlobalFree(HGLOBAL hMem) {
    if (!hMem) return nullptr;
    Block* block;
    {
        Table& t = table();
        std::lock_guard<std::mutex> guard(t.lock);
        block = FindLocked(t, hMem);
        if (!block) return hMem;  // failure answers the handle back
        t.byHandle.erase(HandleOf(block));
        t.byData.erase(block->data);
    }
    std::free(block->data);
    delete block;
    return nullptr;
}

LPVOID WINAPI GlobalLock(HGLOBAL hMem) {
    Table& t = table();
    std::lock_guard<std::mutex> guard(t.lock);
    Block* block = FindLocked(t, hMem);
    if (!block) return nullptr;
    if (block->moveable && block->lockCount < GMEM_LOCKCOUNT) ++block->lockCount;
    return block->data;
}

BOOL WINAPI GlobalUnlock(HGLOBAL hMem) {
    Table& t = table();
    std::lock_guard<std::mutex> guard(t.lock);
    Block* block = FindLocked(t, hMem);
    if (!block) return FALSE;
    if (block->moveable) {
        if (block->lockCount == 0) {
            SetLastError(ERROR_NOT_LOCKED);
            return FALSE;
        }
        if (--block->lockCount) return TRUE;
    }
    SetLastError(NO_ERROR);
    return FALSE;
}

SIZE_T WINAPI GlobalSize(HGLOBAL hMem) {
    Table& t = table();
    std::lock_guard<std::mutex> guard(t.lock);
    Block* block = FindLocked(t, hMem);
    return block ? block->size : 0;
}

HGLOBAL WINAPI GlobalHandle(LPCVOID pMem) {
    Table& t = table();
    std::lock_guard<std::mutex> guard(t.lock);
    auto it = t.byData.find(const_cast<void*>(pMem));
    if (it == t.byData.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return reinterpret_cast<HGLOBAL>(HandleOf(it->second));
}

UINT WINAPI GlobalFlags(HGLOBAL hMem) {
    Table& t = table();
    std::lock_guard<std::mutex> guard(t.lock);
    Block* block = FindLocked(t, hMem);
    if (!block) return GMEM_INVALID_HANDLE;
    return block->flags | block->lockCount;
}

// The local functions take the same flag values.
HLOCAL WINAPI LocalAlloc(UINT uFlags, SIZE_T uBytes) { return GlobalAlloc(uFlags, uBytes); }
HLOCAL WINAPI LocalReAlloc(HLOCAL hMem, SIZE_T uBytes, UINT uFlags) { return GlobalReAlloc(hMem, uBytes, uFlags); }
HLOCAL WINAPI LocalFree(HLOCAL hMem) { return GlobalFree(hMem); }
LPVOID WINAPI LocalLock(HLOCAL hMem) { return GlobalLock(hMem); }
BOOL WINAPI LocalUnlock(HLOCAL hMem) { return GlobalUnlock(hMem); }
SIZE_T WINAPI LocalSize(HLOCAL hMem) { return GlobalSize(hMem); }
HLOCAL WINAPI LocalHandle(LPCVOID pMem) { return GlobalHandle(pMem); }
UINT WINAPI LocalFlags(HLOCAL hMem) { return GlobalFlags(hMem); }

// Process heap and private heaps. Every heap keeps the blocks it handed out,
// so HeapFree and HeapSize can refuse a pointer that is not theirs (instead
// of corrupting memory) and HeapDestroy can free every block still alive.
#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "memory_internal.h"
#include "plat/faults.h"
#include "plat/memory.h"
#include "win/memory.h"

namespace {

struct Heap {
    std::mutex lock;
    std::unordered_map<void*, SIZE_T> blocks;  // block -> size asked for
    SIZE_T maximum = 0;                        // 0 = growable
    SIZE_T used = 0;
    bool process = false;
};

struct Registry {
    std::mutex lock;
    std::unordered_map<uintptr_t, std::shared_ptr<Heap>> heaps;
    HANDLE processHeap = nullptr;

    Registry() {
        auto heap = std::make_shared<Heap>();
        heap->process = true;
        processHeap = reinterpret_cast<HANDLE>(heap.get());
        heaps.emplace(reinterpret_cast<uintptr_t>(processHeap), std::move(heap));
    }
};

Registry& registry() {
    static Registry* r = new Registry;  // blocks may be freed during static destruction
    return *r;
}

std::shared_ptr<Heap> FindHeap(HANDLE handle) {
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    auto it = r.heaps.find(reinterpret_cast<uintptr_t>(handle));
    if (it == r.heaps.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return it->second;
}

bool FitsMaximum(const Heap& heap, SIZE_T oldSize, SIZE_T newSize) {
    return heap.maximum == 0 || heap.used - oldSize + newSize <= heap.maximum;
}

}  // namespace

namespace plat::memory {

size_t LiveHeapBlocks(HANDLE heapHandle) {
    auto heap = FindHeap(heapHandle);
    if (!heap) return 0;
    std::lock_guard<std::mutex> guard(heap->lock);
    return heap->blocks.size();
}

size_t LiveHeapBlocksAll() {
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    size_t total = 0;
    for (auto& [handle, heap] : r.heaps) {
        std::lock_guard<std::mutex> heapGuard(heap->lock);
        total += heap->blocks.size();
    }
    return total;
}

}  // namespace plat::memory

HANDLE WINAPI GetProcessHeap(void) { return registry().processHeap; }

HANDLE WINAPI HeapCreate(DWORD flOptions, SIZE_T dwInitialSize, SIZE_T dwMaximumSize) {
    if (dwMaximumSize != 0 && dwInitialSize > dwMaximumSize) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto heap = std::make_shared<Heap>();
    heap->maximum = dwMaximumSize;
    HANDLE handle = reinterpret_cast<HANDLE>(heap.get());
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    r.heaps.emplace(reinterpret_cast<uintptr_t>(handle), std::move(heap));
    return handle;
}

BOOL WINAPI HeapDestroy(HANDLE hHeap) {
    std::shared_ptr<Heap> heap;
    {
        Registry& r = registry();
        std::lock_guard<std::mutex> guard(r.lock);
        auto it = r.heaps.find(reinterpret_cast<uintptr_t>(hHeap));
        // The process heap lives as long as the process.
        if (it == r.heaps.end() || it->second->process) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        heap = std::move(it->second);
        r.heaps.erase(it);
    }
    std::lock_guard<std::mutex> guard(heap->lock);
    for (auto& [block, size] : heap->blocks) std::free(block);
    heap->blocks.clear();
    heap->used = 0;
    return TRUE;
}

LPVOID WINAPI HeapAlloc(HANDLE hHeap, DWORD dwFlags, SIZE_T dwBytes) {
    auto heap = FindHeap(hHeap);
    if (!heap) return nullptr;
    if (plat::faults::ShouldFail(plat::faults::Kind::Heap) || dwBytes > plat::memory_internal::kMaxBlock) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    std::lock_guard<std::mutex> guard(heap->lock);
    if (!FitsMaximum(*heap, 0, dwBytes)) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    // A zero-byte block is still a distinct block.
    void* block = (dwFlags & HEAP_ZERO_MEMORY) ? std::calloc(1, dwBytes ? dwBytes : 1)
                                               : std::malloc(dwBytes ? dwBytes : 1);
    if (!block) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    heap->blocks.emplace(block, dwBytes);
    heap->used += dwBytes;
    return block;
}

LPVOID WINAPI HeapReAlloc(HANDLE hHeap, DWORD dwFlags, LPVOID lpMem, SIZE_T dwBytes) {
    auto heap = FindHeap(hHeap);
    if (!heap) return nullptr;
    std::lock_guard<std::mutex> guard(heap->lock);
    auto it = heap->blocks.find(lpMem);
    if (it == heap->blocks.end()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // From here on a failure leaves the old block as it was.
    if (plat::faults::ShouldFail(plat::faults::Kind::Heap) || dwBytes > plat::memory_internal::kMaxBlock ||
        !FitsMaximum(*heap, it->second, dwBytes)) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    SIZE_T oldSize = it->second;
    void* block = lpMem;
    if (dwFlags & HEAP_REALLOC_IN_PLACE_ONLY) {
        if (dwBytes > oldSize && dwBytes > malloc_usable_size(lpMem)) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return nullptr;
        }
    } else {
        block = std::realloc(lpMem, dwBytes ? dwBytes : 1);
        if (!block) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return nullptr;
        }
        if (block != lpMem) {
            heap->blocks.erase(it);
            it = heap->blocks.emplace(block, oldSize).first;
        }
    }
    if ((dwFlags & HEAP_ZERO_MEMORY) && dwBytes > oldSize)
        std::memset(static_cast<BYTE*>(block) + oldSize, 0, dwBytes - oldSize);
    it->second = dwBytes;
    heap->used = heap->used - oldSize + dwBytes;
    return block;
}

BOOL WINAPI HeapFree(HANDLE hHeap, DWORD dwFlags, LPVOID lpMem) {
    auto heap = FindHeap(hHeap);
    if (!heap) return FALSE;
    if (!lpMem) return TRUE;
    std::lock_guard<std::mutex> guard(heap->lock);
    auto it = heap->blocks.find(lpMem);
    if (it == heap->blocks.end()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    heap->used -= it->second;
    heap->blocks.erase(it);
    std::free(lpMem);
    return TRUE;
}

SIZE_T WINAPI HeapSize(HANDLE hHeap, DWORD dwFlags, LPCVOID lpMem) {
    auto heap = FindHeap(hHeap);
    if (!heap) return static_cast<SIZE_T>(-1);
    std::lock_guard<std::mutex> guard(heap->lock);
    auto it = heap->blocks.find(const_cast<void*>(lpMem));
    if (it == heap->blocks.end()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return static_cast<SIZE_T>(-1);
    }
    return it->second;
}

BOOL WINAPI HeapValidate(HANDLE hHeap, DWORD dwFlags, LPCVOID lpMem) {
    auto heap = FindHeap(hHeap);
    if (!heap) return FALSE;
    if (!lpMem) return TRUE;
    std::lock_guard<std::mutex> guard(heap->lock);
    return heap->blocks.count(const_cast<void*>(lpMem)) ? TRUE : FALSE;
}

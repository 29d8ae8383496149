// Process heap and private heaps. Every heap keeps the blocks it handed out,
// so HeapFree and HeapSize can refuse a pointer that is not theirs (instead
// of corrupting memory) and HeapDestroy can free every block still alive.
//
// A private heap's handle is the address of its place in a pool that is
// never given back: a call recognises a heap by address and a live flag,
// with no process-wide lock, and a destroyed or foreign handle reads a dead
// place instead of freed memory. A heap's blocks are kept in a flat table
// under the heap's own lock.
#include <malloc.h>
#include <sys/mman.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "memory_internal.h"
#include "plat/faults.h"
#include "plat/memory.h"
#include "win/memory.h"

namespace {

struct BlockSlot {
    uintptr_t key = 0;  // the block's address; 0 = empty
    SIZE_T size = 0;    // as asked for
};

struct alignas(64) Heap {  // heaps of different threads share no cache line
    constexpr explicit Heap(bool isProcess = false) : live(isProcess), process(isProcess) {}

    std::mutex lock;
    plat::memory_internal::AddressTable<BlockSlot> blocks;  // under the lock
    SIZE_T maximum = 0;                                     // 0 = growable
    SIZE_T used = 0;
    std::atomic<bool> live;  // set and cleared under the lock
    bool process;
    uint32_t nextFree = 0;  // index + 1 of the next heap waiting for reuse
};

// Blocks up to 1 MB come from the C heap and stay there for reuse once
// freed, as a Windows heap serves blocks below its direct-allocation size
// from its segments. The C library would map each block above 128 KB on
// its own, unmap it when freed and fault its pages in afresh the next time,
// and it moves that limit (and how much free memory it keeps) with the
// largest mapped block the process happened to free: a driver's record
// streams of 128 to 256 KB cost a new document some milliseconds of page
// faults, or nothing, by what ran before it, and a long job's resident
// set moved the same way. Fixed here once for the process, unless the
// environment sets the C library's own tunables.
constexpr int kHeapDirectLimit = 1 << 20;
constexpr int kHeapKeptTop = 2 << 20;  // free memory kept at a heap's end, as the library's own rule keeps

[[gnu::constructor]] void FixHeapLimits() {
    if (std::getenv("MALLOC_MMAP_THRESHOLD_") || std::getenv("MALLOC_TRIM_THRESHOLD_") ||
        std::getenv("GLIBC_TUNABLES"))
        return;
    mallopt(M_MMAP_THRESHOLD, kHeapDirectLimit);
    mallopt(M_TRIM_THRESHOLD, kHeapKeptTop);
}

constexpr size_t kPoolHeaps = size_t{1} << 16;
// A destroyed heap's place waits behind this many others before a new heap
// takes it, so a stale handle stays refused for a while.
constexpr size_t kReuseDelay = 64;

struct Registry {
    Heap processHeap{true};

    std::mutex poolLock;                // creation and destruction
    std::atomic<Heap*> pool{nullptr};   // kPoolHeaps places, mapped at the first HeapCreate
    std::atomic<size_t> highWater{0};   // places handed out at least once
    uint32_t freeHead = 0, freeTail = 0;  // index + 1; a queue of destroyed places
    size_t freeCount = 0;
};

// Never destroyed: blocks may be freed during static destruction.
constinit plat::memory_internal::NeverDestroyed<Registry> gRegistry;

Registry& registry() { return gRegistry.value; }

// The heap a handle names, if it is live now (it may die before the caller
// takes its lock: the caller checks again under it).
Heap* FindHeap(HANDLE handle) {
    Registry& r = registry();
    Heap* heap = nullptr;
    if (handle == &r.processHeap) {
        heap = &r.processHeap;
    } else if (Heap* pool = r.pool.load(std::memory_order_acquire)) {
        const auto address = reinterpret_cast<uintptr_t>(handle);
        const auto base = reinterpret_cast<uintptr_t>(pool);
        const uintptr_t offset = address - base;
        if (address >= base && offset % sizeof(Heap) == 0 &&
            offset / sizeof(Heap) < r.highWater.load(std::memory_order_acquire))
            heap = pool + offset / sizeof(Heap);
    }
    if (!heap || !heap->live.load(std::memory_order_acquire)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return heap;
}

// The heap's lock, held only while the heap is still live.
class LockedHeap {
public:
    explicit LockedHeap(Heap* heap) : guard_(heap->lock) {
        if (!heap->live.load(std::memory_order_relaxed)) {
            SetLastError(ERROR_INVALID_HANDLE);
            return;
        }
        heap_ = heap;
    }
    Heap* operator->() const { return heap_; }
    explicit operator bool() const { return heap_ != nullptr; }

private:
    std::lock_guard<std::mutex> guard_;
    Heap* heap_ = nullptr;
};

bool FitsMaximum(const Heap& heap, SIZE_T oldSize, SIZE_T newSize) {
    return heap.maximum == 0 || heap.used - oldSize + newSize <= heap.maximum;
}

// A place for a new heap, under the pool lock; nullptr when none is left.
Heap* TakePlace(Registry& r) {
    Heap* pool = r.pool.load(std::memory_order_relaxed);
    if (!pool) {
        void* mapped = mmap(nullptr, kPoolHeaps * sizeof(Heap), PROT_READ | PROT_WRITE,
                            MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (mapped == MAP_FAILED) return nullptr;
        pool = static_cast<Heap*>(mapped);
        r.pool.store(pool, std::memory_order_release);
    }
    const size_t highWater = r.highWater.load(std::memory_order_relaxed);
    if (r.freeCount > kReuseDelay || (highWater == kPoolHeaps && r.freeCount)) {
        Heap* heap = pool + (r.freeHead - 1);
        r.freeHead = heap->nextFree;
        if (!r.freeHead) r.freeTail = 0;
        --r.freeCount;
        return heap;
    }
    if (highWater == kPoolHeaps) return nullptr;
    Heap* heap = new (pool + highWater) Heap;
    r.highWater.store(highWater + 1, std::memory_order_release);
    return heap;
}

void GivePlace(Registry& r, Heap* heap) {
    const auto index = static_cast<uint32_t>(heap - r.pool.load(std::memory_order_relaxed)) + 1;
    heap->nextFree = 0;
    if (r.freeTail)
        (r.pool.load(std::memory_order_relaxed) + (r.freeTail - 1))->nextFree = index;
    else
        r.freeHead = index;
    r.freeTail = index;
    ++r.freeCount;
}

}  // namespace

namespace plat::memory {

size_t LiveHeapBlocks(HANDLE heapHandle) {
    Heap* heap = FindHeap(heapHandle);
    if (!heap) return 0;
    LockedHeap locked(heap);
    return locked ? locked->blocks.count : 0;
}

size_t LiveHeapBlocksAll() {
    Registry& r = registry();
    size_t total = 0;
    auto add = [&total](Heap* heap) {
        LockedHeap locked(heap);
        if (locked) total += locked->blocks.count;
    };
    add(&r.processHeap);
    std::lock_guard<std::mutex> guard(r.poolLock);
    Heap* pool = r.pool.load(std::memory_order_relaxed);
    const size_t highWater = r.highWater.load(std::memory_order_relaxed);
    for (size_t i = 0; i < highWater; ++i)
        if (pool[i].live.load(std::memory_order_acquire)) add(&pool[i]);
    return total;
}

}  // namespace plat::memory

HANDLE WINAPI GetProcessHeap(void) { return &registry().processHeap; }

HANDLE WINAPI HeapCreate(DWORD flOptions, SIZE_T dwInitialSize, SIZE_T dwMaximumSize) {
    if (dwMaximumSize != 0 && dwInitialSize > dwMaximumSize) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.poolLock);
    Heap* heap = TakePlace(r);
    if (!heap) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    std::lock_guard<std::mutex> heapGuard(heap->lock);
    heap->maximum = dwMaximumSize;
    heap->used = 0;
    heap->live.store(true, std::memory_order_release);
    return heap;
}

BOOL WINAPI HeapDestroy(HANDLE hHeap) {
    Heap* heap = FindHeap(hHeap);
    // The process heap lives as long as the process.
    if (!heap || heap->process) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.poolLock);
    {
        LockedHeap locked(heap);
        if (!locked) return FALSE;  // destroyed by another thread meanwhile
        heap->live.store(false, std::memory_order_release);
        heap->blocks.ForEach([](const BlockSlot& slot) { std::free(reinterpret_cast<void*>(slot.key)); });
        heap->blocks.Clear();
        heap->used = 0;
    }
    GivePlace(r, heap);
    return TRUE;
}

LPVOID WINAPI HeapAlloc(HANDLE hHeap, DWORD dwFlags, SIZE_T dwBytes) {
    Heap* heap = FindHeap(hHeap);
    if (!heap) return nullptr;
    if (plat::faults::ShouldFail(plat::faults::Kind::Heap) || dwBytes > plat::memory_internal::kMaxBlock) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    LockedHeap locked(heap);
    if (!locked) return nullptr;
    if (!FitsMaximum(*heap, 0, dwBytes)) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    // A zero-byte block is still a distinct block.
    void* block = (dwFlags & HEAP_ZERO_MEMORY) ? std::calloc(1, dwBytes ? dwBytes : 1)
                                               : std::malloc(dwBytes ? dwBytes : 1);
    if (!block || !heap->blocks.Insert(BlockSlot{reinterpret_cast<uintptr_t>(block), dwBytes})) {
        std::free(block);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    heap->used += dwBytes;
    return block;
}

LPVOID WINAPI HeapReAlloc(HANDLE hHeap, DWORD dwFlags, LPVOID lpMem, SIZE_T dwBytes) {
    Heap* heap = FindHeap(hHeap);
    if (!heap) return nullptr;
    LockedHeap locked(heap);
    if (!locked) return nullptr;
    BlockSlot* slot = heap->blocks.Find(reinterpret_cast<uintptr_t>(lpMem));
    if (!slot) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // From here on a failure leaves the old block as it was.
    if (plat::faults::ShouldFail(plat::faults::Kind::Heap) || dwBytes > plat::memory_internal::kMaxBlock ||
        !FitsMaximum(*heap, slot->size, dwBytes)) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    const SIZE_T oldSize = slot->size;
    void* block = lpMem;
    if (dwFlags & HEAP_REALLOC_IN_PLACE_ONLY) {
        if (dwBytes > oldSize && dwBytes > malloc_usable_size(lpMem)) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return nullptr;
        }
    } else {
        // The new address needs a slot before realloc frees the old one, so
        // that a full table cannot lose the block.
        if (!heap->blocks.MakeRoom(1)) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return nullptr;
        }
        slot = heap->blocks.Find(reinterpret_cast<uintptr_t>(lpMem));
        block = std::realloc(lpMem, dwBytes ? dwBytes : 1);
        if (!block) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return nullptr;
        }
        if (block != lpMem) {
            heap->blocks.Erase(slot);
            heap->blocks.Insert(BlockSlot{reinterpret_cast<uintptr_t>(block), oldSize});
            slot = heap->blocks.Find(reinterpret_cast<uintptr_t>(block));
        }
    }
    if ((dwFlags & HEAP_ZERO_MEMORY) && dwBytes > oldSize)
        std::memset(static_cast<BYTE*>(block) + oldSize, 0, dwBytes - oldSize);
    slot->size = dwBytes;
    heap->used = heap->used - oldSize + dwBytes;
    return block;
}

BOOL WINAPI HeapFree(HANDLE hHeap, DWORD dwFlags, LPVOID lpMem) {
    Heap* heap = FindHeap(hHeap);
    if (!heap) return FALSE;
    if (!lpMem) return TRUE;
    {
        LockedHeap locked(heap);
        if (!locked) return FALSE;
        BlockSlot* slot = heap->blocks.Find(reinterpret_cast<uintptr_t>(lpMem));
        if (!slot) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        heap->used -= slot->size;
        heap->blocks.Erase(slot);
    }
    std::free(lpMem);
    return TRUE;
}

SIZE_T WINAPI HeapSize(HANDLE hHeap, DWORD dwFlags, LPCVOID lpMem) {
    Heap* heap = FindHeap(hHeap);
    if (!heap) return static_cast<SIZE_T>(-1);
    LockedHeap locked(heap);
    if (!locked) return static_cast<SIZE_T>(-1);
    const BlockSlot* slot = heap->blocks.Find(reinterpret_cast<uintptr_t>(lpMem));
    if (!slot) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return static_cast<SIZE_T>(-1);
    }
    return slot->size;
}

BOOL WINAPI HeapValidate(HANDLE hHeap, DWORD dwFlags, LPCVOID lpMem) {
    Heap* heap = FindHeap(hHeap);
    if (!heap) return FALSE;
    if (!lpMem) return TRUE;
    LockedHeap locked(heap);
    if (!locked) return FALSE;
    return heap->blocks.Find(reinterpret_cast<uintptr_t>(lpMem)) ? TRUE : FALSE;
}

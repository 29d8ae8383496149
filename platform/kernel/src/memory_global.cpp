// Global and local memory (one implementation, as on Windows). A fixed
// block's handle is its address; a moveable block's handle is the address
// of its entry in a pool of handle entries that the C heap never hands out,
// so it never equals a live block's address.
//
// Two threads (drawing and band coding) call these for every band, so no
// call takes a process-wide lock:
// - every live block has one slot, keyed by its address, in a table split
//   into shards with a lock each (a flat table with open addressing: no
//   node per block). A fixed block's size and flags live in its slot, so
//   a call on a fixed handle is one shard lock and one probe;
// - a moveable handle is recognised by its address alone (inside the
//   pool). Locking and unlocking it is one compare-and-swap of its entry's
//   state word; a change of the block (resize, free) marks the entry busy
//   for its length. Its data's slot only answers GlobalHandle.
// The pool's memory is never given back, so a stale or foreign handle that
// falls inside it reads a dead entry instead of freed memory.
#include <malloc.h>
#include <sys/mman.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "memory_internal.h"
#include "plat/faults.h"
#include "plat/memory.h"
#include "win/memory.h"

namespace {

constexpr UINT kKeptFlags = GMEM_DISCARDABLE | GMEM_SHARE;

// ---- the table of live blocks, by address ---------------------------------

enum : uint32_t { kSlotFixed = 1, kSlotMoveableData = 2 };

struct Slot {
    uintptr_t key = 0;  // the block's address; 0 = empty
    SIZE_T size = 0;    // fixed blocks: the size asked for
    uint32_t kind = 0;
    uint32_t value = 0;  // fixed: kept flags; moveable data: the entry's index
};
static_assert(sizeof(Slot) == 24);

constexpr unsigned kShardBits = 6;
constexpr size_t kShards = size_t{1} << kShardBits;

struct alignas(64) Shard {
    std::mutex lock;
    plat::memory_internal::AddressTable<Slot> table;  // under the lock
};

// ---- the pool of moveable handles -----------------------------------------

// A moveable block. Its state word holds kLive, kBusy (a resize or free
// under way: lock counts and the fields wait for it) and the lock count;
// the fields change only while the entry is busy or not yet live. One
// entry a cache line: a handle locked again and again on one thread (the
// renderer's) would otherwise share its line with blocks another thread
// makes and frees.
struct alignas(64) Entry {
    std::atomic<uint32_t> state;
    std::atomic<uint32_t> flags;
    std::atomic<void*> data;
    std::atomic<SIZE_T> size;
    std::atomic<uint32_t> nextFree;  // index + 1 of the next free entry; 0 = none
    uint32_t unused;
};
static_assert(sizeof(Entry) == 64, "entries are addressed by a shift");

constexpr uint32_t kLive = 1u << 31;
constexpr uint32_t kBusy = 1u << 30;
constexpr uint32_t kCountMask = GMEM_LOCKCOUNT;

// Waiting for another thread's short change: spin a little, then let the
// other thread run (with one processor, it must).
void Backoff(int& spins) {
    if (++spins < 64)
        __builtin_ia32_pause();
    else
        std::this_thread::yield();
}

constexpr unsigned kRegionBits = 16;  // entries per region: 4 MB of address space
constexpr size_t kRegionEntries = size_t{1} << kRegionBits;
constexpr size_t kMaxRegions = 4096;
struct Registry {
    Shard shards[kShards];

    // Regions are mapped one at a time and never unmapped.
    std::atomic<Entry*> regions[kMaxRegions] = {};
    std::atomic<size_t> regionCount{0};
    std::mutex growLock;
    size_t highWater = 0;  // entries handed out at least once; under growLock

    // Free entries: a stack of indices, tagged against reuse in between.
    std::atomic<uint64_t> freeHead{0};  // tag << 32 | (index + 1)
};

// Never destroyed: blocks may be freed during static destruction.
constinit plat::memory_internal::NeverDestroyed<Registry> gRegistry;

Registry& registry() { return gRegistry.value; }

Shard& ShardOf(Registry& r, uintptr_t key) {
    return r.shards[plat::memory_internal::HashOfAddress(key) >> (64 - kShardBits)];
}

Entry& EntryAt(Registry& r, uint32_t index) {
    return r.regions[index >> kRegionBits].load(std::memory_order_acquire)[index & (kRegionEntries - 1)];
}

HGLOBAL HandleOfEntry(Registry& r, uint32_t index) { return reinterpret_cast<HGLOBAL>(&EntryAt(r, index)); }

// The entry a handle names, if it lies in the pool at an entry's start.
// Says nothing about whether the entry is live.
bool EntryIndexOf(Registry& r, HGLOBAL handle, uint32_t* index) {
    const auto address = reinterpret_cast<uintptr_t>(handle);
    const size_t count = r.regionCount.load(std::memory_order_acquire);
    for (size_t i = 0; i < count; ++i) {
        const auto base = reinterpret_cast<uintptr_t>(r.regions[i].load(std::memory_order_acquire));
        const uintptr_t offset = address - base;
        if (address >= base && offset < kRegionEntries * sizeof(Entry)) {
            if (offset % sizeof(Entry)) return false;
            *index = static_cast<uint32_t>((i << kRegionBits) + offset / sizeof(Entry));
            return true;
        }
    }
    return false;
}

bool TakeEntry(Registry& r, uint32_t* index) {
    uint64_t head = r.freeHead.load(std::memory_order_acquire);
    while (static_cast<uint32_t>(head) != 0) {
        const uint32_t top = static_cast<uint32_t>(head) - 1;
        const uint32_t next = EntryAt(r, top).nextFree.load(std::memory_order_relaxed);
        const uint64_t replaced = ((head >> 32) + 1) << 32 | next;
        if (r.freeHead.compare_exchange_weak(head, replaced, std::memory_order_acquire)) {
            *index = top;
            return true;
        }
    }
    std::lock_guard<std::mutex> guard(r.growLock);
    const size_t region = r.highWater >> kRegionBits;
    if (region == r.regionCount.load(std::memory_order_relaxed)) {
        if (region == kMaxRegions) return false;
        void* mapped = mmap(nullptr, kRegionEntries * sizeof(Entry), PROT_READ | PROT_WRITE,
                            MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (mapped == MAP_FAILED) return false;
        r.regions[region].store(static_cast<Entry*>(mapped), std::memory_order_release);
        r.regionCount.store(region + 1, std::memory_order_release);
    }
    *index = static_cast<uint32_t>(r.highWater++);
    return true;
}

void GiveEntry(Registry& r, uint32_t index) {
    Entry& entry = EntryAt(r, index);
    uint64_t head = r.freeHead.load(std::memory_order_relaxed);
    do {
        entry.nextFree.store(static_cast<uint32_t>(head), std::memory_order_relaxed);
    } while (!r.freeHead.compare_exchange_weak(head, ((head >> 32) + 1) << 32 | (index + 1), std::memory_order_release,
                                               std::memory_order_relaxed));
}

// The live moveable block a handle names, or nullptr (and
// ERROR_INVALID_HANDLE) when it is none; inPool false when the handle lies
// outside the pool (a fixed handle or a foreign address).
Entry* FindEntry(Registry& r, HGLOBAL handle, bool* inPool, uint32_t* index = nullptr) {
    uint32_t i;
    *inPool = EntryIndexOf(r, handle, &i);
    if (!*inPool) return nullptr;
    Entry& e = EntryAt(r, i);
    if (!(e.state.load(std::memory_order_acquire) & kLive)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (index) *index = i;
    return &e;
}

// Marks a live entry busy for a change of its block; false (and
// ERROR_INVALID_HANDLE) when it is not live. Answers the state before.
bool BeginChange(Entry& e, uint32_t* before) {
    uint32_t s = e.state.load(std::memory_order_acquire);
    for (int spins = 0;;) {
        if (!(s & kLive)) {
            SetLastError(ERROR_INVALID_HANDLE);
            return false;
        }
        if (s & kBusy) {
            Backoff(spins);
            s = e.state.load(std::memory_order_acquire);
            continue;
        }
        if (e.state.compare_exchange_weak(s, s | kBusy, std::memory_order_acquire, std::memory_order_acquire)) {
            *before = s;
            return true;
        }
    }
}

// Changes a live entry's lock count by step (+1 up to the top, -1), unless
// it is not live; waits while the entry is busy. Answers the state before,
// 0 when not live.
uint32_t StepLockCount(Entry& e, int step) {
    uint32_t s = e.state.load(std::memory_order_acquire);
    for (int spins = 0;;) {
        if (!(s & kLive)) return 0;
        if (s & kBusy) {
            Backoff(spins);
            s = e.state.load(std::memory_order_acquire);
            continue;
        }
        const uint32_t count = s & kCountMask;
        uint32_t next = s;
        if (step > 0 && count < kCountMask) next = s + 1;
        if (step < 0 && count > 0) next = s - 1;
        if (next == s) return s;
        if (e.state.compare_exchange_weak(s, next, std::memory_order_acquire, std::memory_order_acquire)) return s;
    }
}

// A fixed block's slot, with its shard locked; nullptr (and
// ERROR_INVALID_HANDLE) when the handle is no live fixed block's.
class LockedFixed {
public:
    LockedFixed(Registry& r, HGLOBAL handle)
        : shard_(ShardOf(r, reinterpret_cast<uintptr_t>(handle))), guard_(shard_.lock) {
        Slot* slot = handle ? shard_.table.Find(reinterpret_cast<uintptr_t>(handle)) : nullptr;
        if (!slot || slot->kind != kSlotFixed) {
            SetLastError(ERROR_INVALID_HANDLE);
            return;
        }
        slot_ = slot;
    }
    Shard& shard() { return shard_; }
    Slot* get() const { return slot_; }
    void Unlock() { guard_.unlock(); }

private:
    Shard& shard_;
    std::unique_lock<std::mutex> guard_;
    Slot* slot_ = nullptr;
};

bool InsertSlot(Registry& r, const Slot& slot) {
    Shard& shard = ShardOf(r, slot.key);
    std::lock_guard<std::mutex> guard(shard.lock);
    return shard.table.Insert(slot);
}

void EraseSlot(Registry& r, uintptr_t key) {
    Shard& shard = ShardOf(r, key);
    std::lock_guard<std::mutex> guard(shard.lock);
    if (Slot* slot = shard.table.Find(key)) shard.table.Erase(slot);
}

void* AllocData(UINT uFlags, SIZE_T dwBytes) {
    // A zero-byte block is still a distinct block.
    return (uFlags & GMEM_ZEROINIT) ? std::calloc(1, dwBytes ? dwBytes : 1) : std::malloc(dwBytes ? dwBytes : 1);
}

// Whether a block of oldSize bytes at data may be resized to dwBytes, and
// where it is afterwards (data itself unless it had to move); nullptr with
// the last error set when it cannot. The old block is then as it was.
void* ResizeData(void* data, SIZE_T oldSize, SIZE_T dwBytes, UINT uFlags, bool mayMove) {
    if (plat::faults::ShouldFail(plat::faults::Kind::Global) || dwBytes > plat::memory_internal::kMaxBlock) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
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
    return data;
}

}  // namespace

size_t plat::memory::LiveGlobalBlocks() {
    // Every live block has exactly one slot: a fixed block's own, a
    // moveable block's data.
    Registry& r = registry();
    size_t total = 0;
    for (Shard& shard : r.shards) {
        std::lock_guard<std::mutex> guard(shard.lock);
        total += shard.table.count;
    }
    return total;
}

HGLOBAL WINAPI GlobalAlloc(UINT uFlags, SIZE_T dwBytes) {
    if (plat::faults::ShouldFail(plat::faults::Kind::Global) || dwBytes > plat::memory_internal::kMaxBlock) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    void* data = AllocData(uFlags, dwBytes);
    if (!data) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    Registry& r = registry();
    const auto key = reinterpret_cast<uintptr_t>(data);
    if (!(uFlags & GMEM_MOVEABLE)) {
        if (!InsertSlot(r, Slot{key, dwBytes, kSlotFixed, uFlags & kKeptFlags})) {
            std::free(data);
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return nullptr;
        }
        return reinterpret_cast<HGLOBAL>(data);
    }
    uint32_t index;
    if (!TakeEntry(r, &index)) {
        std::free(data);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    // Not live yet: a stale handle naming this entry keeps failing until
    // the fields are set.
    Entry& e = EntryAt(r, index);
    e.data.store(data, std::memory_order_relaxed);
    e.size.store(dwBytes, std::memory_order_relaxed);
    e.flags.store(uFlags & kKeptFlags, std::memory_order_relaxed);
    if (!InsertSlot(r, Slot{key, 0, kSlotMoveableData, index})) {
        e.data.store(nullptr, std::memory_order_relaxed);
        std::free(data);
        GiveEntry(r, index);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    e.state.store(kLive, std::memory_order_release);
    return HandleOfEntry(r, index);
}

HGLOBAL WINAPI GlobalReAlloc(HGLOBAL hMem, SIZE_T dwBytes, UINT uFlags) {
    Registry& r = registry();
    bool inPool;
    uint32_t index = 0;
    if (Entry* e = FindEntry(r, hMem, &inPool, &index)) {
        uint32_t before;
        if (!BeginChange(*e, &before)) return nullptr;
        HGLOBAL answer = hMem;
        if (uFlags & GMEM_MODIFY) {
            // Only the attributes change; size and place stay.
            e->flags.store(uFlags & kKeptFlags, std::memory_order_relaxed);
        } else {
            // A moveable block moves unless it is locked and the caller did not allow it.
            const bool mayMove = (before & kCountMask) == 0 || (uFlags & GMEM_MOVEABLE);
            void* old = e->data.load(std::memory_order_relaxed);
            void* data = ResizeData(old, e->size.load(std::memory_order_relaxed), dwBytes, uFlags, mayMove);
            if (data) {
                e->size.store(dwBytes, std::memory_order_relaxed);
                if (data != old) {
                    // realloc freed the old address; the new one is this
                    // block's alone until this call returns. Should the table
                    // have no room for it, the block still works through its
                    // handle and only GlobalHandle no longer finds it.
                    EraseSlot(r, reinterpret_cast<uintptr_t>(old));
                    InsertSlot(r, Slot{reinterpret_cast<uintptr_t>(data), 0, kSlotMoveableData, index});
                    e->data.store(data, std::memory_order_relaxed);
                }
            } else {
                answer = nullptr;
            }
        }
        e->state.store(before, std::memory_order_release);
        return answer;
    }
    if (inPool) return nullptr;

    LockedFixed fixed(r, hMem);
    Slot* slot = fixed.get();
    if (!slot) return nullptr;
    if (uFlags & GMEM_MODIFY) {
        slot->value = uFlags & kKeptFlags;
        return hMem;
    }
    // A fixed block moves only when the caller allows it.
    void* data = ResizeData(hMem, slot->size, dwBytes, uFlags, (uFlags & GMEM_MOVEABLE) != 0);
    if (!data) return nullptr;
    if (data == hMem) {
        slot->size = dwBytes;
        return hMem;
    }
    // Moved: the block's handle is its new address. Only a table that can
    // neither grow nor hold one more slot (the C heap exhausted right after
    // it gave the block its room) could refuse it; the block then goes.
    const UINT flags = slot->value;
    fixed.shard().table.Erase(slot);
    fixed.Unlock();
    if (!InsertSlot(r, Slot{reinterpret_cast<uintptr_t>(data), dwBytes, kSlotFixed, flags})) {
        std::free(data);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    return reinterpret_cast<HGLOBAL>(data);
}

HGLOBAL WINAPI GlobalFree(HGLOBAL hMem) {
    if (!hMem) return nullptr;
    Registry& r = registry();
    bool inPool;
    uint32_t index = 0;
    if (Entry* e = FindEntry(r, hMem, &inPool, &index)) {
        uint32_t before;
        if (!BeginChange(*e, &before)) return hMem;  // failure answers the handle back
        void* data = e->data.load(std::memory_order_relaxed);
        EraseSlot(r, reinterpret_cast<uintptr_t>(data));
        e->data.store(nullptr, std::memory_order_relaxed);
        e->state.store(0, std::memory_order_release);
        GiveEntry(r, index);
        std::free(data);
        return nullptr;
    }
    if (inPool) return hMem;
    {
        LockedFixed fixed(r, hMem);
        if (!fixed.get()) return hMem;
        fixed.shard().table.Erase(fixed.get());
    }
    std::free(hMem);
    return nullptr;
}

LPVOID WINAPI GlobalLock(HGLOBAL hMem) {
    Registry& r = registry();
    bool inPool;
    if (Entry* e = FindEntry(r, hMem, &inPool)) {
        if (!StepLockCount(*e, +1)) {
            SetLastError(ERROR_INVALID_HANDLE);
            return nullptr;
        }
        return e->data.load(std::memory_order_relaxed);
    }
    if (inPool) return nullptr;
    LockedFixed fixed(r, hMem);
    return fixed.get() ? hMem : nullptr;
}

BOOL WINAPI GlobalUnlock(HGLOBAL hMem) {
    Registry& r = registry();
    bool inPool;
    if (Entry* e = FindEntry(r, hMem, &inPool)) {
        const uint32_t before = StepLockCount(*e, -1);
        if (!before) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        const uint32_t count = before & kCountMask;
        if (count == 0) {
            SetLastError(ERROR_NOT_LOCKED);
            return FALSE;
        }
        if (count > 1) return TRUE;
        SetLastError(NO_ERROR);
        return FALSE;
    }
    if (inPool) return FALSE;
    LockedFixed fixed(r, hMem);
    if (!fixed.get()) return FALSE;
    SetLastError(NO_ERROR);
    return FALSE;
}

SIZE_T WINAPI GlobalSize(HGLOBAL hMem) {
    Registry& r = registry();
    bool inPool;
    if (Entry* e = FindEntry(r, hMem, &inPool)) return e->size.load(std::memory_order_relaxed);
    if (inPool) return 0;
    LockedFixed fixed(r, hMem);
    return fixed.get() ? fixed.get()->size : 0;
}

HGLOBAL WINAPI GlobalHandle(LPCVOID pMem) {
    Registry& r = registry();
    const auto key = reinterpret_cast<uintptr_t>(pMem);
    Shard& shard = ShardOf(r, key);
    std::lock_guard<std::mutex> guard(shard.lock);
    const Slot* slot = pMem ? shard.table.Find(key) : nullptr;
    if (!slot) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return slot->kind == kSlotFixed ? const_cast<HGLOBAL>(pMem) : HandleOfEntry(r, slot->value);
}

UINT WINAPI GlobalFlags(HGLOBAL hMem) {
    Registry& r = registry();
    bool inPool;
    if (Entry* e = FindEntry(r, hMem, &inPool)) {
        const uint32_t state = e->state.load(std::memory_order_acquire);
        if (!(state & kLive)) {
            SetLastError(ERROR_INVALID_HANDLE);
            return GMEM_INVALID_HANDLE;
        }
        return e->flags.load(std::memory_order_relaxed) | (state & kCountMask);
    }
    if (inPool) return GMEM_INVALID_HANDLE;
    LockedFixed fixed(r, hMem);
    return fixed.get() ? fixed.get()->value : GMEM_INVALID_HANDLE;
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

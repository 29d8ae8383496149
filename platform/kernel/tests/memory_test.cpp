/*
 * Exercises the Win32 heap, global, local and virtual memory calls, comparing return values, last
 * errors and block contents with what Windows programs expect. The live counters of plat::memory
 * show whether blocks and regions are given back: process-wide counts are compared with a value
 * taken at the start of the test, counts of a private heap with plain numbers. The fault tests arm
 * plat::faults to make a chosen allocation fail. Where a failure's error code matters, the last
 * error is often reset just before the call, so that a stale code cannot pass for the right one.
 */
#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <functional>
#include <thread>
#include <vector>

#include "plat/faults.h"
#include "plat/memory.h"
#include "windows.h"

namespace {

// One tebibyte, a request that the heap, global and virtual calls are all expected to turn down
// for lack of memory.
constexpr SIZE_T kHuge = SIZE_T{1} << 40;

// Reads every byte of the range, so on virtual memory it also proves that the pages are readable.
// An empty range gives true.
bool AllBytes(const void* p, size_t n, BYTE value) {
    auto* b = static_cast<const BYTE*>(p);
    for (size_t i = 0; i < n; ++i)
        if (b[i] != value) return false;
    return true;
}

// Disarms in its destructor, so a failed ASSERT that leaves a test early cannot pass an armed
// failure on to the next test.
struct FaultGuard {
    ~FaultGuard() { plat::faults::DisarmAll(); }
};

// ---- heaps ---------------------------------------------------------------

TEST(Heap, DestroyFreesEveryBlockAndRetiresTheHandle) {
    size_t before = plat::memory::LiveHeapBlocksAll();
    HANDLE heap = HeapCreate(0, 8192, 0);
    ASSERT_NE(heap, nullptr);
    std::vector<void*> blocks;
    // A request for 0 bytes still yields a block of its own. The 70000 bytes exceed the 8192 the
    // heap starts with, which a heap with a maximum of 0 allows because it can grow.
    for (SIZE_T size : {SIZE_T{0}, SIZE_T{1}, SIZE_T{100}, SIZE_T{70000}}) blocks.push_back(HeapAlloc(heap, 0, size));
    blocks[2] = HeapReAlloc(heap, 0, blocks[2], 5000);
    for (void* b : blocks) ASSERT_NE(b, nullptr);
    ASSERT_TRUE(HeapFree(heap, 0, blocks[1]));
    // Four blocks were made and one was freed. Resizing counts neither as a new block nor as a
    // lost one, which leaves 3.
    EXPECT_EQ(plat::memory::LiveHeapBlocks(heap), 3u);
    EXPECT_EQ(plat::memory::LiveHeapBlocksAll(), before + 3);

    // The leak checker of the sanitizer run also catches blocks left behind.
    ASSERT_TRUE(HeapDestroy(heap));
    EXPECT_EQ(plat::memory::LiveHeapBlocksAll(), before);
    SetLastError(0);
    EXPECT_EQ(HeapAlloc(heap, 0, 16), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    // Destroying a heap twice fails, and so does destroying the process heap, which everything
    // else in the process depends on.
    EXPECT_FALSE(HeapDestroy(heap));
    EXPECT_FALSE(HeapDestroy(GetProcessHeap()));
}

TEST(Heap, ZeroFillSizeAndForeignPointers) {
    HANDLE heap = GetProcessHeap();
    auto* block = static_cast<BYTE*>(HeapAlloc(heap, HEAP_ZERO_MEMORY, 4000));
    ASSERT_NE(block, nullptr);
    EXPECT_TRUE(AllBytes(block, 4000, 0));
    EXPECT_EQ(HeapSize(heap, 0, block), 4000u);
    EXPECT_TRUE(HeapValidate(heap, 0, block));

    // Pointers the heap never handed out are refused, not freed.
    HANDLE other = HeapCreate(0, 0, 0);
    int local = 0;
    // The three pairs are a real block offered to the wrong heap, an address that belongs to no
    // heap, and an address inside a block instead of at its start.
    for (auto [h, p] : {std::pair<HANDLE, void*>{other, block}, {heap, &local}, {heap, block + 8}}) {
        SetLastError(0);
        EXPECT_FALSE(HeapFree(h, 0, p));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
        // HeapSize reports failure as -1, because 0 is the proper size of an empty block.
        EXPECT_EQ(HeapSize(h, 0, p), static_cast<SIZE_T>(-1));
    }
    // That this free succeeds shows the refused ones above left the block alone.
    EXPECT_TRUE(HeapFree(heap, 0, block));
    EXPECT_FALSE(HeapFree(heap, 0, block));  // a second free is refused too
    EXPECT_TRUE(HeapFree(heap, 0, nullptr));
    EXPECT_TRUE(HeapDestroy(other));

    SetLastError(0);
    EXPECT_EQ(HeapAlloc(heap, 0, kHuge), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
}

TEST(Heap, ReAllocKeepsContentsAndZeroFillsGrowth) {
    HANDLE heap = HeapCreate(0, 0, 0);
    auto* block = static_cast<BYTE*>(HeapAlloc(heap, 0, 100));
    std::memset(block, 0xAB, 100);

    block = static_cast<BYTE*>(HeapReAlloc(heap, HEAP_ZERO_MEMORY, block, 100000));
    ASSERT_NE(block, nullptr);
    EXPECT_TRUE(AllBytes(block, 100, 0xAB));
    // The zero fill has to begin at the old size, 100, and leave the bytes before it as they were.
    EXPECT_TRUE(AllBytes(block + 100, 100000 - 100, 0));
    EXPECT_EQ(HeapSize(heap, 0, block), 100000u);

    // Shrinking in place always works and keeps the head.
    auto* same = static_cast<BYTE*>(HeapReAlloc(heap, HEAP_REALLOC_IN_PLACE_ONLY, block, 50));
    EXPECT_EQ(same, block);
    EXPECT_EQ(HeapSize(heap, 0, block), 50u);
    // Growing it in place by far cannot; the block stays as it was.
    SetLastError(0);
    EXPECT_EQ(HeapReAlloc(heap, HEAP_REALLOC_IN_PLACE_ONLY, block, 1 << 24), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
    EXPECT_EQ(HeapSize(heap, 0, block), 50u);
    EXPECT_TRUE(AllBytes(block, 50, 0xAB));

    // Growing without HEAP_ZERO_MEMORY keeps the old bytes (growth is undefined).
    block = static_cast<BYTE*>(HeapReAlloc(heap, 0, block, 300));
    // Only 50 bytes are compared, because the earlier shrink gave up the rest of the original 100.
    EXPECT_TRUE(AllBytes(block, 50, 0xAB));

    int local = 0;
    EXPECT_EQ(HeapReAlloc(heap, 0, &local, 10), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    // One live block after all the resizing: the failed calls neither lost it nor left an extra
    // one behind.
    EXPECT_EQ(plat::memory::LiveHeapBlocks(heap), 1u);
    HeapDestroy(heap);
}

// Blocks up to a megabyte stay in the C heap, wherever the process's
// allocations have been before: a document's record streams of 128 to
// 256 KB, made and freed for every document, are neither mapped nor faulted
// in afresh each time. Larger blocks are mapped on their own and go back to
// the system when freed.
TEST(Heap, BlocksUpToAMegabyteComeFromTheHeapLargerOnesAreMapped) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer's allocator keeps blocks its own way";
#endif
    // These variables set glibc's own thresholds, so the result would reflect the environment and
    // not the limit under test.
    if (std::getenv("MALLOC_MMAP_THRESHOLD_") || std::getenv("MALLOC_TRIM_THRESHOLD_") || std::getenv("GLIBC_TUNABLES"))
        GTEST_SKIP() << "the environment sets the C library's limits";
    // A large mapped block freed first: the C library's own rule would then
    // serve blocks of up to its size from the heap, and the limit must not
    // depend on that.
    GlobalFree(GlobalAlloc(GMEM_FIXED, 6 << 20));
    struct Case {
        SIZE_T size;
        bool mapped;
    };
    // The third size stays one page below a megabyte, which leaves room for bookkeeping added to
    // the request. The last is well above the limit.
    const Case cases[] = {{128 << 10, false}, {256 << 10, false}, {(1 << 20) - 4096, false}, {4 << 20, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        for (bool global : {false, true}) {
            // hblks is glibc's count of blocks it obtained by mmap. A rise of 1 across the
            // allocation means the block was mapped on its own, and no rise means it came from the
            // heap.
            const size_t before = mallinfo2().hblks;
            void* p = global ? static_cast<void*>(GlobalAlloc(GMEM_FIXED, c.size)) : HeapAlloc(GetProcessHeap(), 0, c.size);
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(mallinfo2().hblks - before, c.mapped ? 1u : 0u) << (global ? "GlobalAlloc" : "HeapAlloc");
            if (global) GlobalFree(p);
            else HeapFree(GetProcessHeap(), 0, p);
            // Back at the starting count, so a mapped block was really returned to the system and
            // not kept for reuse.
            EXPECT_EQ(mallinfo2().hblks, before);
        }
    }
}

TEST(Heap, FixedMaximumIsEnforced) {
    // The third argument makes 65536 a hard limit. 40000 and 30000 together pass it, and so does a
    // single block of 70000, although each of the first two would fit alone.
    HANDLE heap = HeapCreate(0, 0, 65536);
    void* a = HeapAlloc(heap, 0, 40000);
    ASSERT_NE(a, nullptr);
    SetLastError(0);
    EXPECT_EQ(HeapAlloc(heap, 0, 30000), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
    EXPECT_EQ(HeapReAlloc(heap, 0, a, 70000), nullptr);
    // The refused resize must leave the old block at its old size.
    EXPECT_EQ(HeapSize(heap, 0, a), 40000u);
    HeapFree(heap, 0, a);
    // 60000 fits only because freeing the first block gave its share of the limit back.
    // HeapDestroy takes this block along, so it is not freed by hand.
    EXPECT_NE(HeapAlloc(heap, 0, 60000), nullptr);
    HeapDestroy(heap);
    EXPECT_EQ(HeapCreate(0, 100, 50), nullptr);
}

// Four threads allocate, tag and free on one heap at the same time. Each makes 500 blocks of 16 to
// 79 bytes and frees its oldest on every third step, 167 in all, so 333 are left for the final
// check.
TEST(Heap, ConcurrentUseOfOneHeap) {
    HANDLE heap = HeapCreate(0, 0, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([heap, t] {
            std::vector<BYTE*> mine;
            for (int i = 0; i < 500; ++i) {
                auto* b = static_cast<BYTE*>(HeapAlloc(heap, 0, 16 + i % 64));
                *b = static_cast<BYTE>(t);
                mine.push_back(b);
                if (i % 3 == 0) {
                    HeapFree(heap, 0, mine.front());
                    mine.erase(mine.begin());
                }
            }
            // A block handed to two threads at once could show the other thread's number here.
            for (BYTE* b : mine) EXPECT_EQ(*b, t);
            for (BYTE* b : mine) HeapFree(heap, 0, b);
        });
    }
    for (auto& t : threads) t.join();
    // The count is read only after all threads have been joined, when nothing can change it any
    // more.
    EXPECT_EQ(plat::memory::LiveHeapBlocks(heap), 0u);
    HeapDestroy(heap);
}

// Handles that name no live heap fail every call the same way, whatever
// they point at; a destroyed heap's handle stays refused while other heaps
// come and go.
TEST(Heap, HandlesOfNoLiveHeapAreRefused) {
    HANDLE destroyed = HeapCreate(0, 0, 0);
    ASSERT_NE(destroyed, nullptr);
    ASSERT_NE(HeapAlloc(destroyed, 0, 10), nullptr);
    ASSERT_TRUE(HeapDestroy(destroyed));
    // Ten further heaps come and go, and none may get the old handle's value, since the stale
    // handle would then name a live heap again.
    for (int i = 0; i < 10; ++i) {
        HANDLE other = HeapCreate(0, 0, 0);
        ASSERT_NE(other, destroyed);
        ASSERT_TRUE(HeapDestroy(other));
    }
    HANDLE live = HeapCreate(0, 0, 0);
    void* block = HeapAlloc(live, 0, 64);
    int onStack = 0;
    // The two handles offset by 8 point into real heaps' handles, so being near a valid one must
    // not be enough. A block's address and the stack are readable memory that is no heap, and
    // reading there must not lead to acceptance.
    const std::pair<const char*, HANDLE> handles[] = {
        {"destroyed", destroyed},
        {"inside a live heap's handle", static_cast<BYTE*>(live) + 8},
        {"inside the process heap's handle", static_cast<BYTE*>(GetProcessHeap()) + 8},
        {"a block's address", block},
        {"the stack", &onStack},
        {"null", nullptr},
    };
    for (auto [name, h] : handles) {
        SCOPED_TRACE(name);
        SetLastError(0);
        EXPECT_EQ(HeapAlloc(h, 0, 16), nullptr);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
        SetLastError(0);
        // block is valid in the live heap, so a refusal here can only be due to the handle.
        EXPECT_FALSE(HeapFree(h, 0, block));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
        EXPECT_EQ(HeapSize(h, 0, block), static_cast<SIZE_T>(-1));
        EXPECT_EQ(HeapReAlloc(h, 0, block, 128), nullptr);
        EXPECT_FALSE(HeapValidate(h, 0, block));
        SetLastError(0);
        EXPECT_FALSE(HeapDestroy(h));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
        // A handle that names no heap counts as having no blocks.
        EXPECT_EQ(plat::memory::LiveHeapBlocks(h), 0u);
    }
    // The live heap's block came through all of that untouched.
    EXPECT_EQ(HeapSize(live, 0, block), 64u);
    EXPECT_TRUE(HeapDestroy(live));
}

// Thousands of blocks of one heap made, resized and freed in a random
// order, every size and refusal compared with a plain model.
TEST(Heap, RandomRunMatchesThePlainModel) {
    HANDLE heap = HeapCreate(0, 0, 0);
    // The fixed seed gives the same sequence on every run, so a failure can be repeated.
    std::mt19937 random(54);
    std::map<BYTE*, std::pair<SIZE_T, BYTE>> live;  // block -> size, tag
    std::vector<BYTE*> order;
    // Addresses freed or moved away from and not handed out again since. The heap must treat them
    // as unknown.
    std::vector<BYTE*> gone;
    // Needs at least one live block; the loop sees to it by only allocating while there are fewer
    // than 50.
    auto pick = [&] { return order[random() % order.size()]; };
    auto forget = [&](BYTE* p) {
        order.erase(std::find(order.begin(), order.end(), p));
        live.erase(p);
    };
    // The allocator may hand out an old address again, and from then on it is valid, so it has to
    // leave the stale list.
    auto reused = [&](BYTE* p) { gone.erase(std::remove(gone.begin(), gone.end(), p), gone.end()); };
    for (int step = 0; step < 30000; ++step) {
        // Below 50 blocks the step always allocates. From there on it is one of six actions, two
        // of which allocate.
        const int what = order.size() < 50 ? 0 : static_cast<int>(random() % 6);
        // At 3000 blocks an allocating step fails this test and falls through to the last branch,
        // which checks a stale address.
        if (what <= 1 && order.size() < 3000) {
            // Three sizes in four are below 100 and the rest below 10000. Zero can come up in both
            // ranges.
            const SIZE_T size = random() % 4 ? random() % 100 : random() % 10000;
            auto* p = static_cast<BYTE*>(HeapAlloc(heap, HEAP_ZERO_MEMORY, size));
            ASSERT_NE(p, nullptr);
            // A new block must not share its address with one that is still live.
            ASSERT_EQ(live.count(p), 0u);
            ASSERT_TRUE(AllBytes(p, size, 0));
            // Setting the lowest bit keeps the tag from being 0, so it cannot be mistaken for zero
            // filling.
            const BYTE tag = static_cast<BYTE>(random() | 1);
            if (size) p[0] = p[size - 1] = tag;
            live[p] = {size, tag};
            order.push_back(p);
            reused(p);
        } else if (what == 2) {
            BYTE* p = pick();
            ASSERT_TRUE(HeapFree(heap, 0, p));
            forget(p);
            gone.push_back(p);
        } else if (what == 3) {
            BYTE* p = pick();
            auto [size, tag] = live[p];
            const SIZE_T grown = random() % 3 ? random() % 200 : random() % 20000;
            auto* q = static_cast<BYTE*>(HeapReAlloc(heap, HEAP_ZERO_MEMORY, p, grown));
            ASSERT_NE(q, nullptr);
            // The first byte survives only if the block had one before and still has one after.
            if (std::min(size, grown)) {
                ASSERT_EQ(q[0], tag);
            }
            // Growth from 50 to 150 bytes, for example, must leave bytes 50 to 149 zero.
            if (grown > size) {
                ASSERT_TRUE(AllBytes(q + size, grown - size, 0));
            }
            if (grown) q[0] = q[grown - 1] = tag;
            // The old entry goes before the new one is stored. When the block did not move, q
            // equals p, and the other order would erase the entry just made.
            forget(p);
            if (q != p) gone.push_back(p);
            reused(q);
            live[q] = {grown, tag};
            order.push_back(q);
        } else if (what == 4) {
            BYTE* p = pick();
            ASSERT_EQ(HeapSize(heap, 0, p), live[p].first);
            ASSERT_TRUE(HeapValidate(heap, 0, p));
        } else if (!gone.empty()) {
            // Asking for the size of a stale address must fail cleanly, with the error for a bad
            // pointer and not the one for a bad heap.
            BYTE* p = gone[random() % gone.size()];
            SetLastError(0);
            ASSERT_EQ(HeapSize(heap, 0, p), static_cast<SIZE_T>(-1));
            ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
            ASSERT_FALSE(HeapValidate(heap, 0, p));
        }
        // Dropping the 2000 oldest entries keeps the list short, as reused() walks all of it on
        // every allocation and resize.
        if (gone.size() > 4000) gone.erase(gone.begin(), gone.begin() + 2000);
    }
    EXPECT_EQ(plat::memory::LiveHeapBlocks(heap), live.size());
    // The model's own list frees everything, so a block the heap had lost or already freed would
    // show up here.
    for (BYTE* p : order) ASSERT_TRUE(HeapFree(heap, 0, p));
    EXPECT_EQ(plat::memory::LiveHeapBlocks(heap), 0u);
    EXPECT_TRUE(HeapDestroy(heap));
}

// ---- failure injection ---------------------------------------------------

TEST(MemoryFaults, FailExactlyTheNthCallOfTheirKind) {
    FaultGuard guard;
    HANDLE heap = HeapCreate(0, 0, 0);
    // GlobalAlloc and LocalAlloc are armed through the same kind, while heap and virtual memory
    // have their own.
    struct Case {
        const char* name;
        plat::faults::Kind kind;
        std::function<void*()> allocate;
        std::function<void(void*)> release;
    };
    const Case cases[] = {
        {"HeapAlloc", plat::faults::Kind::Heap, [&] { return HeapAlloc(heap, 0, 64); },
         [&](void* p) { HeapFree(heap, 0, p); }},
        {"GlobalAlloc", plat::faults::Kind::Global, [] { return GlobalAlloc(GMEM_MOVEABLE, 64); },
         [](void* p) { GlobalFree(p); }},
        {"LocalAlloc", plat::faults::Kind::Global, [] { return LocalAlloc(LPTR, 64); },
         [](void* p) { LocalFree(p); }},
        {"VirtualAlloc", plat::faults::Kind::Virtual,
         [] { return VirtualAlloc(nullptr, 4096, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE); },
         [](void* p) { VirtualFree(p, 0, MEM_RELEASE); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Counting starts here, so of the four calls below just the third fails. Arming comes
        // after the heap was created, and each case arms anew.
        plat::faults::Arm(c.kind, 3);
        std::vector<void*> got;
        for (int call = 1; call <= 4; ++call) {
            SetLastError(0);
            void* p = c.allocate();
            if (call == 3) {
                EXPECT_EQ(p, nullptr);
                EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
            } else {
                // The fourth call must succeed as well, which shows that the failure is used up
                // once it has happened.
                EXPECT_NE(p, nullptr) << "call " << call;
                got.push_back(p);
            }
        }
        for (void* p : got) c.release(p);
    }
    HeapDestroy(heap);
}

// A run of failures: the armed call and the ones right after it fail, the
// next succeeds again.
TEST(MemoryFaults, ARunOfFailuresEndsAfterItsLength) {
    FaultGuard guard;
    HANDLE heap = GetProcessHeap();
    // The second argument is the first call to fail and the third is how many fail in a row, so
    // calls 2, 3 and 4 fail and call 5 works again.
    plat::faults::Arm(plat::faults::Kind::Heap, 2, 3);
    std::vector<bool> failed;
    std::vector<void*> got;
    for (int call = 1; call <= 6; ++call) {
        void* p = HeapAlloc(heap, 0, 16);
        failed.push_back(p == nullptr);
        if (p) got.push_back(p);
    }
    EXPECT_EQ(failed, (std::vector<bool>{false, true, true, true, false, false}));
    for (void* p : got) HeapFree(heap, 0, p);
}

TEST(MemoryFaults, FailedReAllocLeavesTheBlockIntact) {
    FaultGuard guard;
    HANDLE heap = GetProcessHeap();
    auto* block = static_cast<BYTE*>(HeapAlloc(heap, 0, 32));
    std::memset(block, 0x5A, 32);
    // Armed only after the block exists, so the first call counted is the HeapReAlloc.
    plat::faults::Arm(plat::faults::Kind::Heap, 1);
    EXPECT_EQ(HeapReAlloc(heap, HEAP_ZERO_MEMORY, block, 4096), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
    EXPECT_EQ(HeapSize(heap, 0, block), 32u);
    EXPECT_TRUE(AllBytes(block, 32, 0x5A));
    EXPECT_TRUE(HeapFree(heap, 0, block));

    HGLOBAL mem = GlobalAlloc(GMEM_MOVEABLE, 32);
    std::memset(GlobalLock(mem), 0x5A, 32);
    GlobalUnlock(mem);
    // Global memory has its own kind, and here too a resize counts as an allocation. Size and
    // contents are checked afterwards, through a fresh lock.
    plat::faults::Arm(plat::faults::Kind::Global, 1);
    EXPECT_EQ(GlobalReAlloc(mem, 4096, GMEM_MOVEABLE), nullptr);
    EXPECT_EQ(GlobalSize(mem), 32u);
    EXPECT_TRUE(AllBytes(GlobalLock(mem), 32, 0x5A));
    GlobalUnlock(mem);
    EXPECT_EQ(GlobalFree(mem), nullptr);
}

// ---- global and local memory ---------------------------------------------

TEST(GlobalMemory, FixedBlockIsItsOwnHandle) {
    size_t before = plat::memory::LiveGlobalBlocks();
    // GPTR asks for fixed, zeroed memory. For a fixed block the handle is the address itself, so
    // locking it gives the same value back.
    HGLOBAL mem = GlobalAlloc(GPTR, 300);
    ASSERT_NE(mem, nullptr);
    EXPECT_EQ(GlobalLock(mem), mem);
    EXPECT_TRUE(AllBytes(mem, 300, 0));
    EXPECT_EQ(GlobalSize(mem), 300u);
    EXPECT_EQ(GlobalHandle(mem), mem);
    EXPECT_EQ(GlobalFlags(mem), 0u);
    // The 5 is there to be overwritten. GlobalUnlock returns FALSE for a fixed block, and only
    // NO_ERROR tells that this is not a failure.
    SetLastError(5);
    EXPECT_FALSE(GlobalUnlock(mem));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(NO_ERROR));
    EXPECT_EQ(plat::memory::LiveGlobalBlocks(), before + 1);
    EXPECT_EQ(GlobalFree(mem), nullptr);
    EXPECT_EQ(plat::memory::LiveGlobalBlocks(), before);
    // A freed or foreign handle fails and comes back.
    EXPECT_EQ(GlobalFree(mem), mem);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(GlobalSize(mem), 0u);
    EXPECT_EQ(GlobalLock(mem), nullptr);
    EXPECT_EQ(GlobalFlags(mem), static_cast<UINT>(GMEM_INVALID_HANDLE));
}

TEST(GlobalMemory, MoveableBlockCountsLocks) {
    HGLOBAL mem = GlobalAlloc(GHND, 64);
    ASSERT_NE(mem, nullptr);
    auto* p = static_cast<BYTE*>(GlobalLock(mem));
    ASSERT_NE(p, nullptr);
    EXPECT_NE(static_cast<void*>(p), mem);
    EXPECT_TRUE(AllBytes(p, 64, 0));
    // A second lock gives the same address and raises the count to 2, which GlobalFlags reports in
    // its low bits.
    EXPECT_EQ(GlobalLock(mem), p);
    EXPECT_EQ(GlobalFlags(mem) & GMEM_LOCKCOUNT, 2u);
    EXPECT_EQ(GlobalHandle(p), mem);
    EXPECT_TRUE(GlobalUnlock(mem));  // still locked once
    SetLastError(5);
    EXPECT_FALSE(GlobalUnlock(mem));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(NO_ERROR));
    // The unlock that brings the count to 0 and one too many both return FALSE. They differ only
    // in the last error, NO_ERROR for the first and ERROR_NOT_LOCKED for the second.
    EXPECT_FALSE(GlobalUnlock(mem));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_LOCKED));
    EXPECT_EQ(LocalFree(mem), nullptr);  // local and global memory are one
}

TEST(GlobalMemory, ReAllocKeepsContentsAndZeroFillsGrowth) {
    struct Case {
        const char* name;
        UINT allocFlags;
        UINT reallocFlags;
    };
    // The LMEM_ flags can be passed to the global calls because they have the same values as their
    // GMEM_ counterparts.
    for (const Case& c : {Case{"moveable", GMEM_MOVEABLE, GMEM_ZEROINIT},
                          Case{"fixed allowed to move", GMEM_FIXED, GMEM_MOVEABLE | GMEM_ZEROINIT},
                          Case{"local moveable", LMEM_MOVEABLE, LMEM_ZEROINIT}}) {
        SCOPED_TRACE(c.name);
        HGLOBAL mem = GlobalAlloc(c.allocFlags, 40);
        std::memset(GlobalLock(mem), 0xC3, 40);
        GlobalUnlock(mem);
        HGLOBAL grown = GlobalReAlloc(mem, 200000, c.reallocFlags);
        ASSERT_NE(grown, nullptr);
        // A fixed block that moves gets a new address and so a new handle, which is why the rest
        // of the loop uses only grown.
        if (c.allocFlags & GMEM_MOVEABLE) {
            EXPECT_EQ(grown, mem);  // the handle survives a move
        }
        auto* p = static_cast<BYTE*>(GlobalLock(grown));
        EXPECT_TRUE(AllBytes(p, 40, 0xC3));
        EXPECT_TRUE(AllBytes(p + 40, 200000 - 40, 0));
        EXPECT_EQ(GlobalSize(grown), 200000u);
        GlobalUnlock(grown);
        EXPECT_EQ(GlobalFree(grown), nullptr);
    }

    // A fixed block not allowed to move cannot grow far; a locked moveable
    // one neither. Both stay as they were.
    HGLOBAL fixed = GlobalAlloc(GMEM_FIXED, 40);
    EXPECT_EQ(GlobalReAlloc(fixed, 1 << 20, 0), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
    EXPECT_EQ(GlobalSize(fixed), 40u);
    // Shrinking needs no move, so it works even for a fixed block without GMEM_MOVEABLE.
    EXPECT_EQ(GlobalReAlloc(fixed, 10, 0), fixed);
    EXPECT_EQ(GlobalSize(fixed), 10u);
    GlobalFree(fixed);

    HGLOBAL locked = GlobalAlloc(GMEM_MOVEABLE, 40);
    void* p = GlobalLock(locked);
    // The program holds the address from GlobalLock, so the block must not move away from under
    // it. The next lock gives the same address again.
    EXPECT_EQ(GlobalReAlloc(locked, 1 << 20, 0), nullptr);
    EXPECT_EQ(GlobalLock(locked), p);
    GlobalFree(locked);

    int local = 0;
    EXPECT_EQ(GlobalReAlloc(&local, 10, GMEM_MOVEABLE), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(GlobalAlloc(GMEM_FIXED, kHuge), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
}

TEST(GlobalMemory, StatusReportsPlausibleFigures) {
    MEMORYSTATUS status{};
    GlobalMemoryStatus(&status);
    EXPECT_EQ(status.dwLength, sizeof(status));
    // This test sets up no machine of its own, so only relations that hold for any settings are
    // checked.
    EXPECT_GT(status.dwTotalPhys, 0u);
    EXPECT_LE(status.dwAvailPhys, status.dwTotalPhys);
    EXPECT_LE(status.dwMemoryLoad, 100u);
}

// ---- virtual memory ------------------------------------------------------

MEMORY_BASIC_INFORMATION Query(const void* p) {
    // A failed query is reported but does not end the test: the caller gets the zeroed structure
    // and goes on comparing.
    MEMORY_BASIC_INFORMATION info{};
    EXPECT_EQ(VirtualQuery(p, &info, sizeof(info)), sizeof(info));
    return info;
}

TEST(VirtualMemory, CommitInsideAReservation) {
    size_t before = plat::memory::LiveVirtualRegions();
    auto* base = static_cast<BYTE*>(VirtualAlloc(nullptr, 256 * 1024, MEM_RESERVE, PAGE_NOACCESS));
    ASSERT_NE(base, nullptr);
    // Reservations begin on a 64 KiB boundary, the allocation granularity of Windows.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(base) % 65536, 0u);
    EXPECT_EQ(plat::memory::LiveVirtualRegions(), before + 1);
    auto info = Query(base + 100);
    EXPECT_EQ(info.State, static_cast<DWORD>(MEM_RESERVE));
    // The query address is rounded down to its page. All pages are in the same state, so the
    // region spans the whole 256 KiB.
    EXPECT_EQ(info.BaseAddress, base);
    EXPECT_EQ(info.RegionSize, 256u * 1024);

    // An unaligned range commits every page it touches, answering the first.
    auto* page = static_cast<BYTE*>(VirtualAlloc(base + 8192 + 10, 4096, MEM_COMMIT, PAGE_READWRITE));
    // The request covers offsets 8202 to 12297, which touch the pages at 8192 and 12288. Both are
    // committed, hence the 8192 usable bytes checked next.
    EXPECT_EQ(page, base + 8192);
    EXPECT_TRUE(AllBytes(page, 8192, 0));
    std::memset(page, 0x77, 8192);
    info = Query(page + 5000);
    EXPECT_EQ(info.State, static_cast<DWORD>(MEM_COMMIT));
    EXPECT_EQ(info.Protect, static_cast<DWORD>(PAGE_READWRITE));
    // Offset 8192 + 5000 lies in the page at 12288. The region is counted from that page to the
    // end of the committed run at 16384, so it is 4096 long.
    EXPECT_EQ(info.BaseAddress, base + 12288);
    EXPECT_EQ(info.RegionSize, 4096u);
    EXPECT_EQ(info.AllocationBase, base);
    // AllocationProtect keeps the protection given when reserving, whatever the committed pages
    // have now.
    EXPECT_EQ(info.AllocationProtect, static_cast<DWORD>(PAGE_NOACCESS));
    EXPECT_EQ(Query(base + 16384).State, static_cast<DWORD>(MEM_RESERVE));

    // Committing again keeps the contents; decommitted pages come back zeroed.
    EXPECT_EQ(VirtualAlloc(page, 8192, MEM_COMMIT, PAGE_READWRITE), page);
    EXPECT_TRUE(AllBytes(page, 8192, 0x77));
    EXPECT_TRUE(VirtualFree(page, 4096, MEM_DECOMMIT));
    EXPECT_EQ(Query(page).State, static_cast<DWORD>(MEM_RESERVE));
    // Decommitting the first page must not touch its neighbour.
    EXPECT_TRUE(AllBytes(page + 4096, 4096, 0x77));
    EXPECT_EQ(VirtualAlloc(page, 4096, MEM_COMMIT, PAGE_READWRITE), page);
    EXPECT_TRUE(AllBytes(page, 4096, 0));

    // Beyond the reservation, or outside any, is refused.
    SetLastError(0);
    // The range starts in the last page of the reservation and runs 4096 bytes past its end, so
    // none of it may be committed.
    EXPECT_EQ(VirtualAlloc(base + 256 * 1024 - 4096, 8192, MEM_COMMIT, PAGE_READWRITE), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_ADDRESS));
    int local = 0;
    EXPECT_EQ(VirtualAlloc(&local, 4096, MEM_COMMIT, PAGE_READWRITE), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_ADDRESS));

    EXPECT_TRUE(VirtualFree(base, 0, MEM_RELEASE));
    EXPECT_EQ(plat::memory::LiveVirtualRegions(), before);
    EXPECT_EQ(Query(base).State, static_cast<DWORD>(MEM_FREE));
}

TEST(VirtualMemory, ReserveAndCommitRoundsToPages) {
    auto* p = static_cast<BYTE*>(VirtualAlloc(nullptr, 5000, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 65536, 0u);
    // 5000 bytes round up to two pages, and all 8192 bytes are usable.
    EXPECT_TRUE(AllBytes(p, 8192, 0));
    auto info = Query(p);
    EXPECT_EQ(info.State, static_cast<DWORD>(MEM_COMMIT));
    EXPECT_EQ(info.RegionSize, 8192u);

    DWORD old = 0;
    EXPECT_TRUE(VirtualProtect(p, 4096, PAGE_READONLY, &old));
    EXPECT_EQ(old, static_cast<DWORD>(PAGE_READWRITE));
    EXPECT_EQ(Query(p).Protect, static_cast<DWORD>(PAGE_READONLY));
    // Changing one page's protection splits the run, because a region covers only neighbouring
    // pages with the same state and protection.
    EXPECT_EQ(Query(p).RegionSize, 4096u);

    // Releasing needs the base and a size of 0.
    SetLastError(0);
    EXPECT_FALSE(VirtualFree(p, 8192, MEM_RELEASE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    // The size is right this time but the address is not the base, which gives
    // ERROR_INVALID_ADDRESS where the wrong size gave ERROR_INVALID_PARAMETER.
    EXPECT_FALSE(VirtualFree(p + 4096, 0, MEM_RELEASE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_ADDRESS));
    EXPECT_FALSE(VirtualFree(p, 0, MEM_RELEASE | MEM_DECOMMIT));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_TRUE(VirtualFree(p, 0, MEM_DECOMMIT));  // whole region from its base
    EXPECT_EQ(Query(p).State, static_cast<DWORD>(MEM_RESERVE));
    EXPECT_TRUE(VirtualFree(p, 0, MEM_RELEASE));
    // Once released, the address names no region any more, so releasing it again fails.
    EXPECT_FALSE(VirtualFree(p, 0, MEM_RELEASE));
}

TEST(VirtualMemory, ReserveAtAnAddress) {
    // Find a free 64 KiB-aligned spot, give it back, then ask for it.
    auto* probe = static_cast<BYTE*>(VirtualAlloc(nullptr, 131072, MEM_RESERVE, PAGE_NOACCESS));
    // Releasing the probe leaves a stretch of addresses known to have been free a moment ago,
    // whose second 64 KiB is asked for next.
    ASSERT_TRUE(VirtualFree(probe, 0, MEM_RELEASE));
    auto* p = static_cast<BYTE*>(VirtualAlloc(probe + 65536 + 100, 4096, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    ASSERT_EQ(p, probe + 65536);  // rounded down to the granularity
    // Writes to the last byte of the first page to show that it is really committed.
    p[4095] = 1;
    // A reservation that overlaps an existing one is refused.
    EXPECT_EQ(VirtualAlloc(p, 4096, MEM_RESERVE, PAGE_READWRITE), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_ADDRESS));
    EXPECT_TRUE(VirtualFree(p, 0, MEM_RELEASE));
}

TEST(VirtualMemory, BadArgumentsFailCleanly) {
    struct Case {
        SIZE_T size;
        DWORD type;
        DWORD protect;
        DWORD error;
    };
    // The rows are a size of 0, no allocation type, a type that belongs to VirtualFree, no
    // protection, two protections at once, and a size beyond any address space on offer. Only the
    // last is a lack of memory; the others are bad parameters.
    const Case cases[] = {
        {0, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE, ERROR_INVALID_PARAMETER},
        {4096, 0, PAGE_READWRITE, ERROR_INVALID_PARAMETER},
        {4096, MEM_DECOMMIT, PAGE_READWRITE, ERROR_INVALID_PARAMETER},
        {4096, MEM_RESERVE, 0, ERROR_INVALID_PARAMETER},
        {4096, MEM_RESERVE, PAGE_READWRITE | PAGE_READONLY, ERROR_INVALID_PARAMETER},
        {kHuge, MEM_RESERVE, PAGE_READWRITE, ERROR_NOT_ENOUGH_MEMORY},
    };
    for (const Case& c : cases) {
        SetLastError(0);
        EXPECT_EQ(VirtualAlloc(nullptr, c.size, c.type, c.protect), nullptr) << c.type << " " << c.protect;
        EXPECT_EQ(GetLastError(), c.error);
    }
    MEMORY_BASIC_INFORMATION info;
    // A buffer one byte too small makes VirtualQuery return 0, the number of bytes it wrote.
    EXPECT_EQ(VirtualQuery(&info, &info, sizeof(info) - 1), 0u);
}

}  // namespace

// Global and local memory: call sequences with their answers and last
// errors, a random run checked against a plain model of every block, and
// two threads sharing blocks the way the drawing and band-coding threads do.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "plat/handles.h"
#include "plat/memory.h"
#include "windows.h"

namespace {

// ---- call sequences --------------------------------------------------------

enum class Call { Alloc, ReAlloc, Free, Lock, Unlock, Size, Handle, Flags, Fill, Check };

// What a call is made on.
enum class On {
    Block,       // the sequence's block (its handle as it stands)
    Stale,       // the block's handle from before its last free or move
    Data,        // the address the last lock answered
    Inside,      // eight bytes into the handle (for a moveable one: inside its entry)
    Stack,       // an address on the stack
    CHeap,       // a live block of the C heap the functions never handed out
    Null,
};

// Expected answers beside plain numbers.
constexpr long long kHandle = -1;     // the block's handle
constexpr long long kNewHandle = -2;  // a handle other than the block's, which becomes its own
constexpr long long kData = -3;       // a non-null address, kept as the block's data
constexpr long long kSameData = -4;   // the address kept before
constexpr long long kTarget = -5;    // the address the call was made on (a failed free answers it)
constexpr long long kNull = 0;

// It is compared after the call as well, so a step that wants this value proves that the call left
// the last error alone.
constexpr DWORD kUntouched = 0xC0DEu;  // the last error before each call

struct Step {
    Call call;
    On on;
    // Its meaning depends on the call: an answer or one of the constants above for most, the
    // number of pattern bytes for Fill and Check. An Alloc step does not look at it; any non-null
    // handle will do.
    long long want;
    DWORD error = kUntouched;
    UINT flags = 0;
    // Block size for Alloc and ReAlloc, number of repeats for Lock and Unlock, where 0 counts as
    // one.
    SIZE_T bytes = 0;
};

// The steps run in order, each on the state the last one left. A sequence has to free whatever it
// allocates, because the number of live blocks is compared after it.
struct Sequence {
    const char* name;
    std::vector<Step> steps;
};

constexpr DWORD kBad = ERROR_INVALID_HANDLE;
constexpr DWORD kNoMemory = ERROR_NOT_ENOUGH_MEMORY;

// A row reads call, object, wanted answer, last error, flags, bytes. A fixed block's handle is its
// data address and its lock count stays 0; a moveable one's handle is an entry apart from the
// data, so there the data address is refused as a handle. The unlock that reaches 0 answers FALSE
// with NO_ERROR and one too many FALSE with ERROR_NOT_LOCKED, so only the last error tells them
// apart. After a ReAlloc that may move the data, a Lock step wanting kData must come before any
// Check.
const Sequence kSequences[] = {
    {"fixed: its own handle, no lock count",
     {{Call::Alloc, On::Null, kHandle, kUntouched, GPTR, 100},
      {Call::Lock, On::Block, kData},
      {Call::Handle, On::Data, kHandle},
      {Call::Check, On::Block, 0},
      {Call::Lock, On::Block, kSameData},
      {Call::Flags, On::Block, 0},
      {Call::Unlock, On::Block, FALSE, NO_ERROR},
      {Call::Unlock, On::Block, FALSE, NO_ERROR},
      {Call::Size, On::Block, 100},
      {Call::Free, On::Block, kNull},
      {Call::Free, On::Stale, kTarget, kBad},
      {Call::Size, On::Stale, 0, kBad},
      {Call::Lock, On::Stale, kNull, kBad},
      {Call::Unlock, On::Stale, FALSE, kBad},
      {Call::Flags, On::Stale, GMEM_INVALID_HANDLE, kBad},
      {Call::Handle, On::Data, kNull, kBad},
      {Call::ReAlloc, On::Stale, kNull, kBad, GMEM_MOVEABLE, 10}}},
    {"moveable: counted locks, handle apart from its data",
     {{Call::Alloc, On::Null, kHandle, kUntouched, GHND, 64},
      {Call::Flags, On::Block, 0},
      {Call::Unlock, On::Block, FALSE, ERROR_NOT_LOCKED},
      {Call::Lock, On::Block, kData},
      {Call::Check, On::Block, 0},
      {Call::Lock, On::Block, kSameData},
      {Call::Lock, On::Block, kSameData},
      {Call::Flags, On::Block, 3},
      {Call::Handle, On::Data, kHandle},
      {Call::Unlock, On::Block, TRUE},
      {Call::Unlock, On::Block, TRUE},
      {Call::Unlock, On::Block, FALSE, NO_ERROR},
      {Call::Unlock, On::Block, FALSE, ERROR_NOT_LOCKED},
      // The data address is not a handle; the handle is not data.
      {Call::Lock, On::Data, kNull, kBad},
      {Call::Size, On::Data, 0, kBad},
      {Call::Free, On::Data, kTarget, kBad},
      {Call::Handle, On::Block, kNull, kBad},
      {Call::Size, On::Block, 64},
      {Call::Free, On::Block, kNull},
      {Call::Free, On::Stale, kTarget, kBad},
      {Call::Lock, On::Stale, kNull, kBad},
      {Call::Size, On::Stale, 0, kBad},
      {Call::Flags, On::Stale, GMEM_INVALID_HANDLE, kBad},
      {Call::Handle, On::Data, kNull, kBad},
      {Call::ReAlloc, On::Stale, kNull, kBad, GMEM_MOVEABLE, 10}}},
    {"moveable: the lock count stops at its field's top",
     {{Call::Alloc, On::Null, kHandle, kUntouched, GMEM_MOVEABLE, 8},
      {Call::Lock, On::Block, kData, kUntouched, 0, 300},  // bytes: how many times
      {Call::Flags, On::Block, GMEM_LOCKCOUNT},
      {Call::Unlock, On::Block, TRUE, kUntouched, 0, 254},
      {Call::Unlock, On::Block, FALSE, NO_ERROR},
      {Call::Free, On::Block, kNull}}},
    {"moveable: growing moves the data, never the handle",
     {{Call::Alloc, On::Null, kHandle, kUntouched, GMEM_MOVEABLE, 40},
      {Call::Lock, On::Block, kData},
      {Call::Fill, On::Block, 40},
      {Call::Unlock, On::Block, FALSE, NO_ERROR},
      {Call::ReAlloc, On::Block, kHandle, kUntouched, GMEM_ZEROINIT, 300000},
      {Call::Size, On::Block, 300000},
      {Call::Lock, On::Block, kData},
      {Call::Handle, On::Data, kHandle},
      {Call::Check, On::Block, 40},
      // Locked and not allowed to move: growing far fails, the block stays.
      {Call::ReAlloc, On::Block, kNull, kNoMemory, 0, 1 << 24},
      {Call::Size, On::Block, 300000},
      {Call::Lock, On::Block, kSameData},
      {Call::Flags, On::Block, 2},
      // Locked but allowed to move: it may.
      {Call::ReAlloc, On::Block, kHandle, kUntouched, GMEM_MOVEABLE | GMEM_ZEROINIT, 1 << 20},
      {Call::Lock, On::Block, kData},
      {Call::Handle, On::Data, kHandle},
      {Call::Check, On::Block, 40},
      // Shrinking stays in place and keeps the head.
      {Call::ReAlloc, On::Block, kHandle, kUntouched, 0, 20},
      {Call::Lock, On::Block, kSameData},
      {Call::Size, On::Block, 20},
      {Call::Check, On::Block, 20},
      {Call::Free, On::Block, kNull}}},
    {"fixed: moves only when allowed, and then has a new handle",
     {{Call::Alloc, On::Null, kHandle, kUntouched, GMEM_FIXED, 48},
      {Call::Lock, On::Block, kData},
      {Call::Fill, On::Block, 48},
      {Call::ReAlloc, On::Block, kNull, kNoMemory, GMEM_ZEROINIT, 1 << 20},
      {Call::Size, On::Block, 48},
      {Call::ReAlloc, On::Block, kHandle, kUntouched, 0, 16},
      {Call::Size, On::Block, 16},
      {Call::ReAlloc, On::Block, kNewHandle, kUntouched, GMEM_MOVEABLE | GMEM_ZEROINIT, 1 << 20},
      {Call::Size, On::Block, 1 << 20},
      {Call::Lock, On::Block, kData},
      {Call::Handle, On::Data, kHandle},
      {Call::Check, On::Block, 16},
      {Call::Size, On::Stale, 0, kBad},
      {Call::Free, On::Stale, kTarget, kBad},
      {Call::Free, On::Block, kNull}}},
    {"modify changes the kept flags only",
     {{Call::Alloc, On::Null, kHandle, kUntouched, GMEM_MOVEABLE | GMEM_DISCARDABLE, 10},
      {Call::Lock, On::Block, kData},
      {Call::Flags, On::Block, GMEM_DISCARDABLE | 1},
      {Call::ReAlloc, On::Block, kHandle, kUntouched, GMEM_MODIFY | GMEM_SHARE, 5000},
      {Call::Flags, On::Block, GMEM_SHARE | 1},
      {Call::Size, On::Block, 10},
      {Call::Lock, On::Block, kSameData},
      {Call::Free, On::Block, kNull},
      {Call::Alloc, On::Null, kHandle, kUntouched, GMEM_FIXED | GMEM_SHARE, 10},
      {Call::Flags, On::Block, GMEM_SHARE},
      {Call::ReAlloc, On::Block, kHandle, kUntouched, GMEM_MODIFY | GMEM_DISCARDABLE, 5000},
      {Call::Flags, On::Block, GMEM_DISCARDABLE},
      {Call::Size, On::Block, 10},
      {Call::Free, On::Block, kNull}}},
    {"zero bytes is still a block of its own",
     {{Call::Alloc, On::Null, kHandle, kUntouched, GMEM_FIXED, 0},
      {Call::Size, On::Block, 0},
      {Call::Lock, On::Block, kData},
      {Call::Handle, On::Data, kHandle},
      {Call::Free, On::Block, kNull},
      {Call::Alloc, On::Null, kHandle, kUntouched, GMEM_MOVEABLE, 0},
      {Call::Size, On::Block, 0},
      {Call::ReAlloc, On::Block, kHandle, kUntouched, GMEM_ZEROINIT, 8},
      {Call::Lock, On::Block, kData},
      {Call::Check, On::Block, 0},
      {Call::Handle, On::Data, kHandle},
      {Call::Free, On::Block, kNull}}},
    {"foreign addresses fail cleanly",
     {{Call::Alloc, On::Null, kHandle, kUntouched, GHND, 64},
      {Call::Lock, On::Block, kData},
      {Call::Lock, On::Inside, kNull, kBad},
      {Call::Size, On::Inside, 0, kBad},
      {Call::Free, On::Inside, kTarget, kBad},
      {Call::Flags, On::Inside, GMEM_INVALID_HANDLE, kBad},
      {Call::Handle, On::Inside, kNull, kBad},
      {Call::ReAlloc, On::Inside, kNull, kBad, 0, 8},
      {Call::Lock, On::Stack, kNull, kBad},
      {Call::Unlock, On::Stack, FALSE, kBad},
      {Call::Free, On::Stack, kTarget, kBad},
      {Call::Handle, On::Stack, kNull, kBad},
      {Call::Lock, On::CHeap, kNull, kBad},
      {Call::Free, On::CHeap, kTarget, kBad},
      {Call::Handle, On::CHeap, kNull, kBad},
      {Call::Lock, On::Null, kNull, kBad},
      {Call::Size, On::Null, 0, kBad},
      {Call::Handle, On::Null, kNull, kBad},
      {Call::Free, On::Null, kNull},
      {Call::Size, On::Block, 64},
      {Call::Free, On::Block, kNull}}},
    {"fixed block: foreign addresses inside it",
     {{Call::Alloc, On::Null, kHandle, kUntouched, GPTR, 64},
      {Call::Lock, On::Block, kData},
      {Call::Lock, On::Inside, kNull, kBad},
      {Call::Free, On::Inside, kTarget, kBad},
      {Call::Handle, On::Inside, kNull, kBad},
      {Call::Size, On::Block, 64},
      {Call::Free, On::Block, kNull}}},
    {"a freed handle reused by the next block is that block's",
     {{Call::Alloc, On::Null, kHandle, kUntouched, GMEM_MOVEABLE, 24},
      {Call::Free, On::Block, kNull},
      {Call::Alloc, On::Null, kHandle, kUntouched, GMEM_MOVEABLE, 72},
      {Call::Size, On::Block, 72},
      {Call::Lock, On::Block, kData},
      {Call::Handle, On::Data, kHandle},
      {Call::Free, On::Block, kNull},
      {Call::Free, On::Block, kTarget, kBad}}},
};

struct Runner {
    HGLOBAL handle = nullptr;
    HGLOBAL stale = nullptr;
    // Stays as it was after a free or a move, which lets On::Data ask about a dead address. Only
    // another kData step brings it up to date.
    BYTE* data = nullptr;
    SIZE_T size = 0;
    // Stays allocated while the sequence runs, so the address is real memory and yet no block of
    // these functions. GlobalFree has to refuse it, as the destructor frees it.
    void* cHeap = std::malloc(32);
    int onStack = 0;

    ~Runner() { std::free(cHeap); }

    void* Target(On on) {
        switch (on) {
        case On::Block: return handle;
        case On::Stale: return stale;
        case On::Data: return data;
        case On::Inside: return static_cast<BYTE*>(handle) + 8;
        case On::Stack: return &onStack;
        case On::CHeap: return cHeap;
        case On::Null: return nullptr;
        }
        return nullptr;
    }

    // Compares an answer with what a constant means at this moment. kHandle follows the block's
    // present handle, and kData also stores the answer for later steps. kNewHandle is dealt with
    // in Run and must not come here, where it would be compared as a plain number.
    void Expect(const void* got, void* target, long long want, const std::string& where) {
        switch (want) {
        case kHandle: EXPECT_EQ(got, handle) << where; break;
        case kTarget: EXPECT_EQ(got, target) << where; break;
        case kData:
            EXPECT_NE(got, nullptr) << where;
            data = static_cast<BYTE*>(const_cast<void*>(got));
            break;
        case kSameData: EXPECT_EQ(got, data) << where; break;
        default: EXPECT_EQ(reinterpret_cast<uintptr_t>(got), static_cast<uintptr_t>(want)) << where;
        }
    }

    void Run(const Step& s, const std::string& where) {
        // Worked out before the call, since a successful move below changes handle, while kTarget
        // means the address that was passed in.
        void* target = Target(s.on);
        SetLastError(kUntouched);
        switch (s.call) {
        case Call::Alloc: {
            HGLOBAL got = GlobalAlloc(s.flags, s.bytes);
            // The steps after this need a handle. ASSERT leaves only this function, so the loop in
            // the test asks HasFatalFailure before it goes on.
            ASSERT_NE(got, nullptr) << where;
            handle = got;
            size = s.bytes;
            break;
        }
        case Call::ReAlloc: {
            HGLOBAL got = GlobalReAlloc(static_cast<HGLOBAL>(target), s.bytes, s.flags);
            // A fixed block that moves gets a new address and so a new handle. The old one becomes
            // stale, which lets later steps show that it is no longer accepted.
            if (s.want == kNewHandle) {
                ASSERT_NE(got, nullptr) << where;
                EXPECT_NE(got, handle) << where;
                stale = handle;
                handle = got;
            } else {
                Expect(got, target, s.want, where);
            }
            if (got) size = s.bytes;
            break;
        }
        case Call::Free: {
            HGLOBAL got = GlobalFree(static_cast<HGLOBAL>(target));
            Expect(got, target, s.want, where);
            // A null answer means the block was freed. handle keeps its value, so a second Free on
            // On::Block tries the same dead handle again, as the last sequence does.
            if (s.on == On::Block && !got) stale = handle;
            break;
        }
        case Call::Lock:
            // Only the first answer is compared. 300 locks must leave the count at 255, the top of
            // its field, and not wrapped round to 44.
            for (SIZE_T i = 0; i < std::max<SIZE_T>(s.bytes, 1); ++i) {
                void* got = GlobalLock(static_cast<HGLOBAL>(target));
                if (i == 0) Expect(got, target, s.want, where);
            }
            break;
        case Call::Unlock:
            // Every repeat must give the same answer. From a count of 255, 254 unlocks answer TRUE
            // and leave 1; the single unlock in the next step brings it to 0 and answers FALSE.
            for (SIZE_T i = 0; i < std::max<SIZE_T>(s.bytes, 1); ++i)
                EXPECT_EQ(GlobalUnlock(static_cast<HGLOBAL>(target)), s.want) << where << " unlock " << i;
            break;
        case Call::Size: EXPECT_EQ(GlobalSize(static_cast<HGLOBAL>(target)), static_cast<SIZE_T>(s.want)) << where; break;
        case Call::Handle: Expect(GlobalHandle(target), target, s.want, where); break;
        case Call::Flags: EXPECT_EQ(GlobalFlags(static_cast<HGLOBAL>(target)), static_cast<UINT>(s.want)) << where; break;
        case Call::Fill:
            // The value changes from byte to byte, so data copied from a wrong offset is noticed.
            // data must come from an earlier kData lock.
            for (long long i = 0; i < s.want; ++i) data[i] = static_cast<BYTE>(0x40 + i);
            break;
        case Call::Check:
            // The first `want` bytes as filled, the rest of the block zero.
            for (SIZE_T i = 0; i < size; ++i) {
                // The zero part can only be expected of memory asked for with GMEM_ZEROINIT. With
                // 40 bytes filled and the block grown to 300000, bytes 0 to 39 run from 0x40 to
                // 0x67 and the rest must be 0.
                const BYTE expected = static_cast<long long>(i) < s.want ? static_cast<BYTE>(0x40 + i) : 0;
                if (data[i] != expected) {
                    ADD_FAILURE() << where << " byte " << i << " is " << int(data[i]);
                    break;
                }
            }
            break;
        }
        EXPECT_EQ(GetLastError(), s.error) << where << " (last error)";
    }
};

TEST(GlobalMemorySequences, AnswersAndLastErrors) {
    // A base to compare with, so blocks that were live before the test do not matter.
    const size_t before = plat::memory::LiveGlobalBlocks();
    for (const Sequence& sequence : kSequences) {
        SCOPED_TRACE(sequence.name);
        Runner runner;
        for (size_t i = 0; i < sequence.steps.size(); ++i) {
            runner.Run(sequence.steps[i], "step " + std::to_string(i));
            if (testing::Test::HasFatalFailure()) return;
        }
        EXPECT_EQ(plat::memory::LiveGlobalBlocks(), before);
    }
}

// Local memory is the same memory under other names.
TEST(GlobalMemorySequences, LocalAndGlobalNamesMeetOnOneBlock) {
    HLOCAL local = LocalAlloc(LHND, 32);
    auto* p = static_cast<BYTE*>(GlobalLock(local));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(LocalHandle(p), local);
    EXPECT_EQ(LocalFlags(local), 1u);
    // && makes sure the last error is read after the unlock. FALSE with NO_ERROR is the answer to
    // the unlock that brings the count to 0.
    EXPECT_TRUE(LocalUnlock(local) == FALSE && GetLastError() == NO_ERROR);
    EXPECT_EQ(LocalReAlloc(local, 64, LMEM_ZEROINIT), local);
    EXPECT_EQ(GlobalSize(local), 64u);
    EXPECT_EQ(LocalFree(local), nullptr);
    // The block was already freed under its other name, so this free fails, and a failed free
    // answers the handle it was given.
    EXPECT_EQ(GlobalFree(local), local);
}

// ---- a random run against a plain model -----------------------------------

struct Model {
    SIZE_T size;
    UINT flags;  // kept flags
    UINT locks;
    bool moveable;
    // Written to the first and last byte of the block; a block of one byte holds it once and an
    // empty one not at all.
    BYTE tag;
};

// Thousands of live blocks, created, resized, locked and freed in a random
// order, every answer compared with the model's; freed handles and data
// addresses are asked about too. The blocks' own bytes carry a tag that
// must survive every move.
TEST(GlobalMemoryModel, RandomRunMatchesThePlainModel) {
    const size_t before = plat::memory::LiveGlobalBlocks();
    std::mt19937 random(54);
    std::map<HGLOBAL, Model> live;
    // The keys of live again, in a form that can be indexed at random. Both must change together,
    // as they do in forget.
    std::vector<HGLOBAL> handles;
    std::vector<void*> gone;  // freed handles and data addresses not reused since
    auto pick = [&] { return handles[random() % handles.size()]; };
    // The pair leaves the lock count as it was, short of the top of its field, but the unlock can
    // change the last error, so callers that compare it have to set it again. They use the address
    // after the unlock, so it has to stay good until the block is next resized or freed.
    auto dataOf = [&](HGLOBAL h) {
        void* p = GlobalLock(h);
        GlobalUnlock(h);
        return static_cast<BYTE*>(p);
    };
    auto forget = [&](HGLOBAL h) {
        handles.erase(std::find(handles.begin(), handles.end(), h));
        live.erase(h);
    };
    // The allocator may hand out an address that was given up before. It is live again then, and
    // asking about it must no longer fail, so it leaves the list.
    auto reused = [&](void* p) { gone.erase(std::remove(gone.begin(), gone.end(), p), gone.end()); };

    for (int step = 0; step < 40000; ++step) {
        // Below 50 blocks each step allocates, so pick has something to choose from. Otherwise 0
        // to 2 allocate, 3 frees, 4 resizes, 5 locks, 6 unlocks, 7 asks about a live block, and 8
        // and 9 ask about a dead address, as do 0 to 2 once 3000 blocks are live.
        const int what = handles.size() < 50 ? 0 : static_cast<int>(random() % 10);
        SetLastError(kUntouched);
        if (what <= 2 && handles.size() < 3000) {
            const bool moveable = random() % 2;
            const UINT kept = (random() % 3 == 0) ? GMEM_DISCARDABLE : 0;
            const SIZE_T size = random() % 3 ? random() % 200 : random() % 20000;
            HGLOBAL h = GlobalAlloc((moveable ? GMEM_MOVEABLE : GMEM_FIXED) | kept, size);
            ASSERT_NE(h, nullptr);
            ASSERT_EQ(live.count(h), 0u) << "handle of a live block handed out again";
            const BYTE tag = static_cast<BYTE>(random());
            BYTE* p = dataOf(h);
            if (size) p[0] = p[size - 1] = tag;
            live[h] = {size, kept, 0, moveable, tag};
            handles.push_back(h);
            reused(h);
            reused(p);
        } else if (what == 3) {
            HGLOBAL h = pick();
            BYTE* oldData = dataOf(h);
            SetLastError(kUntouched);
            // The block may still be locked here; the free is expected to work all the same.
            ASSERT_EQ(GlobalFree(h), nullptr);
            ASSERT_EQ(GetLastError(), kUntouched);
            forget(h);
            gone.push_back(h);
            if (oldData != static_cast<void*>(h)) gone.push_back(oldData);
        } else if (what == 4) {
            HGLOBAL h = pick();
            Model& m = live[h];
            const SIZE_T size = random() % 3 ? random() % 300 : random() % 30000;
            // Zeroing is asked for each time, so the bytes gained by growth can be checked.
            const UINT flags = (random() % 2 ? GMEM_MOVEABLE : 0) | GMEM_ZEROINIT;
            BYTE* oldData = dataOf(h);
            SetLastError(kUntouched);
            HGLOBAL got = GlobalReAlloc(h, size, flags);
            if (!got) {
                // Only a block that may not move fails, and only for growth.
                const bool mayMove = (flags & GMEM_MOVEABLE) || (m.moveable && m.locks == 0);
                ASSERT_FALSE(mayMove);
                ASSERT_GT(size, m.size);
                ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
                continue;
            }
            BYTE* p = dataOf(got);
            const SIZE_T kept = std::min(size, m.size);
            if (kept) {
                ASSERT_EQ(p[0], m.tag);
            }
            // The old last byte survives only if the whole old block fits. Shrinking from 200 to
            // 50 keeps bytes 0 to 49, and byte 49 need not hold the tag.
            if (kept == m.size && kept) {
                ASSERT_EQ(p[kept - 1], m.tag);
            }
            // Looks at a sample, every 97th byte: growing from 100 to 400 reads bytes 100, 197,
            // 294 and 391.
            for (SIZE_T i = m.size; i < size; i += 97) ASSERT_EQ(p[i], 0) << "growth not zeroed";
            if (size) p[0] = p[size - 1] = m.tag;
            // A copy, because m refers into live and would dangle once forget erases the old
            // handle below.
            Model moved = m;
            moved.size = size;
            if (m.moveable) {
                ASSERT_EQ(got, h);
            }
            // A moveable block gives up just its old data address, as its handle lives on. A fixed
            // one gives up its handle, which is the same address.
            if (oldData != p) {
                if (got != h) gone.push_back(h);
                gone.push_back(oldData);
                reused(p);
            }
            if (got != h) {
                forget(h);
                live[got] = moved;
                handles.push_back(got);
            } else {
                m = moved;
            }
        } else if (what == 5) {
            HGLOBAL h = pick();
            Model& m = live[h];
            void* p = GlobalLock(h);
            ASSERT_NE(p, nullptr);
            if (m.moveable) ++m.locks;
        } else if (what == 6) {
            HGLOBAL h = pick();
            Model& m = live[h];
            const BOOL got = GlobalUnlock(h);
            if (!m.moveable) {
                ASSERT_FALSE(got);
                ASSERT_EQ(GetLastError(), static_cast<DWORD>(NO_ERROR));
            } else if (m.locks == 0) {
                ASSERT_FALSE(got);
                ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_LOCKED));
            } else {
                --m.locks;
                // TRUE means that locks remain: going from 2 to 1 answers TRUE, from 1 to 0 FALSE.
                ASSERT_EQ(got, m.locks ? TRUE : FALSE);
            }
        } else if (what == 7) {
            HGLOBAL h = pick();
            const Model& m = live[h];
            ASSERT_EQ(GlobalSize(h), m.size);
            // The count sits in the low byte and the kept flags above it, so they join without
            // overlap: a discardable block locked twice gives GMEM_DISCARDABLE | 2.
            ASSERT_EQ(GlobalFlags(h), m.flags | m.locks);
            BYTE* p = dataOf(h);
            SetLastError(kUntouched);
            ASSERT_EQ(GlobalHandle(p), h);
            ASSERT_EQ(m.moveable, static_cast<void*>(p) != h);
            if (m.size) {
                ASSERT_EQ(p[m.size - 1], m.tag);
            }
            ASSERT_EQ(GetLastError(), kUntouched);
        } else if (!gone.empty()) {
            void* p = gone[random() % gone.size()];
            ASSERT_EQ(GlobalSize(p), 0u);
            // An empty live block also answers size 0, so the last error is what shows the address
            // to be dead.
            ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
            SetLastError(kUntouched);
            ASSERT_EQ(GlobalHandle(p), nullptr);
            ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
        }
        // reused goes through the whole list for each new block, so the oldest 2000 entries are
        // dropped before it grows long.
        if (gone.size() > 4000) gone.erase(gone.begin(), gone.begin() + 2000);
    }
    // The blocks still live in the model must be exactly the ones counted, locked or not.
    EXPECT_EQ(plat::memory::LiveGlobalBlocks(), before + live.size());
    for (auto& [h, m] : live) EXPECT_EQ(GlobalFree(h), nullptr);
    EXPECT_EQ(plat::memory::LiveGlobalBlocks(), before);
}

// ---- two threads -----------------------------------------------------------

// The drawing thread makes blocks and hands them over; the coding thread
// checks and frees them, while both lock, resize and look up blocks of
// their own. Hand-overs wait on events; nothing sleeps.
TEST(GlobalMemoryThreads, BlocksMadeOnOneThreadAndFreedOnAnother) {
    const size_t before = plat::memory::LiveGlobalBlocks();
    constexpr int kRounds = 400;
    constexpr int kBatch = 16;
    // A slot for one batch. ready says that it is full, taken that it may be filled again. Both
    // events reset themselves, so each wait uses up one signal.
    struct HandOver {
        HGLOBAL blocks[kBatch];
        HANDLE ready;
        HANDLE taken;
    } handOver{};
    handOver.ready = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    // Starts signalled, as the slot is empty and the first round has nothing to wait for.
    handOver.taken = CreateEventW(nullptr, FALSE, TRUE, nullptr);
    ASSERT_TRUE(handOver.ready && handOver.taken);

    // Both threads count into this, and a mismatch counted here does not stop the hand-over; the
    // result is read once at the end.
    std::atomic<int> failures{0};
    auto ownWork = [&failures](int seed, int i) {
        // A block of this thread's own: moveable or fixed, locked, grown and
        // looked up while the other thread does the same.
        const bool moveable = (i + seed) % 2;
        // At least 32 bytes, the number that memset writes below, and at most 95, so byte 4999 of
        // the grown block is new memory that must be zero.
        HGLOBAL h = GlobalAlloc(moveable ? GHND : GPTR, 32 + i % 64);
        auto* p = static_cast<BYTE*>(GlobalLock(h));
        if (!p || GlobalHandle(p) != h) ++failures;
        std::memset(p, seed, 32);
        GlobalUnlock(h);
        // GMEM_MOVEABLE lets a fixed block move too, so its handle may change and the code goes on
        // with grown, not h.
        HGLOBAL grown = GlobalReAlloc(h, 5000 + i, GMEM_MOVEABLE | GMEM_ZEROINIT);
        p = static_cast<BYTE*>(GlobalLock(grown));
        if (!p || p[31] != seed || p[4999] != 0 || GlobalSize(grown) != SIZE_T(5000 + i)) ++failures;
        GlobalUnlock(grown);
        if (GlobalFree(grown) != nullptr) ++failures;
    };

    std::thread coder([&] {
        for (int round = 0; round < kRounds; ++round) {
            if (WaitForSingleObject(handOver.ready, INFINITE) != WAIT_OBJECT_0) ++failures;
            HGLOBAL mine[kBatch];
            // Copied out before taken is set, for from then on the other thread may overwrite the
            // slot.
            std::memcpy(mine, handOver.blocks, sizeof mine);
            SetEvent(handOver.taken);
            for (int k = 0; k < kBatch; ++k) {
                auto* p = static_cast<BYTE*>(GlobalLock(mine[k]));
                // Tag and size follow from the round and the place in the batch, so a block mixed
                // up with another shows. Round 250 with k 10 gives 260, stored in a byte as 4.
                if (!p || p[0] != static_cast<BYTE>(round + k) || GlobalSize(mine[k]) != SIZE_T(100 + k)) ++failures;
                GlobalUnlock(mine[k]);
                if (GlobalFree(mine[k]) != nullptr) ++failures;
                ownWork(1, round * kBatch + k);
            }
        }
    });
    for (int round = 0; round < kRounds; ++round) {
        HGLOBAL made[kBatch];
        for (int k = 0; k < kBatch; ++k) {
            made[k] = GlobalAlloc(k % 2 ? GHND : GPTR, 100 + k);
            auto* p = static_cast<BYTE*>(GlobalLock(made[k]));
            if (!p) ++failures;
            else p[0] = static_cast<BYTE>(round + k);
            GlobalUnlock(made[k]);
            ownWork(2, round * kBatch + k);
        }
        // Waits until the batch before has been copied out. This batch was made before the wait,
        // so both threads can allocate and free at the same time.
        ASSERT_EQ(WaitForSingleObject(handOver.taken, INFINITE), WAIT_OBJECT_0);
        std::memcpy(handOver.blocks, made, sizeof made);
        SetEvent(handOver.ready);
    }
    // The coder's last frees must be done before the live blocks are counted, and its last use of
    // the events before they are closed.
    coder.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(plat::memory::LiveGlobalBlocks(), before);
    CloseHandle(handOver.ready);
    CloseHandle(handOver.taken);
}

}  // namespace

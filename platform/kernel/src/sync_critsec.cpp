// Critical sections: a lock word in the caller's structure that contending
// threads sleep on (0 free, 1 held, 2 held with sleepers), the owner's id
// and its recursion count. Nothing is allocated, so initialisation cannot
// fail and deletion has nothing to free.
#include <atomic>
#include <cstring>

#include "plat/sync.h"
#include "win/sync.h"

namespace {

constexpr DWORD kMaxSpin = 0x00FFFFFF;

std::atomic_ref<LONG> Word(LPCRITICAL_SECTION cs) { return std::atomic_ref<LONG>(cs->LockWord); }
std::atomic_ref<DWORD> Owner(LPCRITICAL_SECTION cs) { return std::atomic_ref<DWORD>(cs->OwningThread); }

void Lock(LPCRITICAL_SECTION cs) {
    auto word = Word(cs);
    LONG expected = 0;
    for (DWORD spin = cs->SpinCount; spin > 0; --spin) {
        expected = 0;
        if (word.compare_exchange_weak(expected, 1, std::memory_order_acquire)) return;
    }
    expected = 0;
    if (word.compare_exchange_strong(expected, 1, std::memory_order_acquire)) return;
    // Contended: mark that someone sleeps and sleep until the word changes.
    if (expected != 2) expected = word.exchange(2, std::memory_order_acquire);
    while (expected != 0) {
        word.wait(2, std::memory_order_relaxed);
        expected = word.exchange(2, std::memory_order_acquire);
    }
}

}  // namespace

void WINAPI InitializeCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
    std::memset(lpCriticalSection, 0, sizeof(*lpCriticalSection));
}

BOOL WINAPI InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION lpCriticalSection, DWORD dwSpinCount) {
    InitializeCriticalSection(lpCriticalSection);
    lpCriticalSection->SpinCount = dwSpinCount & kMaxSpin;
    return TRUE;
}

DWORD WINAPI SetCriticalSectionSpinCount(LPCRITICAL_SECTION lpCriticalSection, DWORD dwSpinCount) {
    DWORD previous = lpCriticalSection->SpinCount;
    lpCriticalSection->SpinCount = dwSpinCount & kMaxSpin;
    return previous;
}

void WINAPI EnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
    DWORD self = plat::CurrentThreadId();
    // Only this thread ever stores its own id, so seeing it means we hold it.
    if (Owner(lpCriticalSection).load(std::memory_order_relaxed) == self) {
        ++lpCriticalSection->RecursionCount;
        return;
    }
    Lock(lpCriticalSection);
    Owner(lpCriticalSection).store(self, std::memory_order_relaxed);
    lpCriticalSection->RecursionCount = 1;
}

BOOL WINAPI TryEnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
    DWORD self = plat::CurrentThreadId();
    if (Owner(lpCriticalSection).load(std::memory_order_relaxed) == self) {
        ++lpCriticalSection->RecursionCount;
        return TRUE;
    }
    LONG expected = 0;
    if (!Word(lpCriticalSection).compare_exchange_strong(expected, 1, std::memory_order_acquire)) return FALSE;
    Owner(lpCriticalSection).store(self, std::memory_order_relaxed);
    lpCriticalSection->RecursionCount = 1;
    return TRUE;
}

void WINAPI LeaveCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
    // Leaving a section this thread does not hold would release another
    // thread's lock; it is ignored.
    if (Owner(lpCriticalSection).load(std::memory_order_relaxed) != plat::CurrentThreadId()) return;
    if (--lpCriticalSection->RecursionCount > 0) return;
    Owner(lpCriticalSection).store(0, std::memory_order_relaxed);
    auto word = Word(lpCriticalSection);
    if (word.fetch_sub(1, std::memory_order_release) != 1) {
        word.store(0, std::memory_order_release);
        word.notify_one();
    }
}

void WINAPI DeleteCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
    std::memset(lpCriticalSection, 0, sizeof(*lpCriticalSection));
}

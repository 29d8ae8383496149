// Threads, the current thread and process, handle duplication and thread
// local storage. A thread's id is its host thread id, unique on the host
// while the thread lives, so ids stay distinct across the machine's
// processes. Every thread (also one the platform did not start) gets a
// thread object on first need; it is signalled when the thread ends.
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <atomic>

#include "plat/faults.h"
#include "sync_internal.h"
#include "win/sync.h"

namespace plat {
namespace {

// Shared by the thread, its creator and the handles to it, so the exit code can still be read
// after the host thread is gone. For a thread from CreateThread, threadId is set first, then
// started, then ended.
class ThreadObject final : public KernelObject {
public:
    ThreadObject() : KernelObject(ObjectKind::Thread) {}
    bool IsWaitable() const override { return true; }
    bool IsSignaledLocked(DWORD) const override { return ended; }

    // Under WaitLock().
    DWORD threadId = 0;
    bool started = false;  // running its start routine (or not ours)
    bool ended = false;
    DWORD exitCode = STILL_ACTIVE;
    DWORD suspendCount = 0;
    int priority = THREAD_PRIORITY_NORMAL;
};

class ProcessSelf final : public KernelObject {
public:
    ProcessSelf() : KernelObject(ObjectKind::Process) {}
    bool IsWaitable() const override { return true; }  // never signalled while we run
};

// The calling thread as the kernel sees it.
struct ThreadState {
    DWORD threadId = static_cast<DWORD>(syscall(SYS_gettid));
    std::shared_ptr<ThreadObject> object;
    DWORD exitCode = 0;

    // Runs as the host thread ends, whether the start routine returned or ExitThread was called.
    // Mutexes are abandoned before the thread is signalled, so whoever waits for the thread finds
    // them released already. That call also has to come before the lock below: AbandonMutexesOf
    // takes WaitLock() itself, and one thread cannot lock a std::mutex twice.
    ~ThreadState() {
        sync_internal::AbandonAllMutexesOf(threadId);
        if (!object) return;
        std::lock_guard<std::mutex> lock(WaitLock());
        object->exitCode = exitCode;
        object->ended = true;
        SatisfyWaitersLocked();
        NotifyWaiters();
    }
};

thread_local ThreadState t_thread;

std::shared_ptr<ThreadObject> CurrentThreadObject() {
    // Reached for threads that CreateThread did not start, as ThreadMain installs the object
    // before the start routine runs. started is set so that SuspendThread refuses requests from
    // other threads. No lock is needed: the object is not shared yet.
    if (!t_thread.object) {
        auto object = std::make_shared<ThreadObject>();
        object->threadId = t_thread.threadId;
        object->started = true;
        t_thread.object = std::move(object);
    }
    return t_thread.object;
}

const std::shared_ptr<ProcessSelf>& CurrentProcessObject() {
    // One object for the whole process, so DuplicateHandle can recognise it by comparing pointers.
    static auto* self = new std::shared_ptr<ProcessSelf>(std::make_shared<ProcessSelf>());
    return *self;
}

std::shared_ptr<KernelObject> ResolvePseudo(HANDLE handle) {
    auto value = reinterpret_cast<intptr_t>(handle);
    // Resolved on the calling thread, so -2 gives a different object in each thread.
    if (value == -2) return CurrentThreadObject();
    if (value == -1) return CurrentProcessObject();
    return nullptr;
}

// Installed when the library loads.
[[maybe_unused]] const bool g_resolverInstalled = [] {
    SetPseudoHandleResolver(&ResolvePseudo);
    return true;
}();

struct StartBlock {
    std::shared_ptr<ThreadObject> object;
    LPTHREAD_START_ROUTINE routine;
    LPVOID parameter;
};

void* ThreadMain(void* arg) {
    // Owns the block from here on; CreateThread frees it only when pthread_create fails.
    std::unique_ptr<StartBlock> start(static_cast<StartBlock*>(arg));
    t_thread.object = start->object;
    {
        // Tell the creator our id, then stay until resumed.
        std::unique_lock<std::mutex> lock(WaitLock());
        // CreateThread sleeps until this id is nonzero, so it is published before the wait for
        // suspendCount; the other way round, creating a suspended thread would hang its creator.
        start->object->threadId = t_thread.threadId;
        NotifyWaiters();
        WaitCondition().wait(lock, [&] { return start->object->suspendCount == 0; });
        // Set under the same hold of WaitLock() that saw suspendCount at 0, so a SuspendThread
        // call from another thread lands either before, and keeps this one waiting, or after, and
        // is refused.
        start->object->started = true;
    }
    LPTHREAD_START_ROUTINE routine = start->routine;
    LPVOID parameter = start->parameter;
    // Freed before the routine runs, because ExitThread may end the thread inside it and the code
    // after the call would not be reached.
    start.reset();
    t_thread.exitCode = routine(parameter);
    return nullptr;  // the thread's state ends it (ThreadState's destructor)
}

std::shared_ptr<ThreadObject> LookupThread(HANDLE handle) {
    return LookupHandleAs<ThreadObject>(handle, ObjectKind::Thread);
}

bool IsValidPriority(int priority) {
    switch (priority) {
        case THREAD_PRIORITY_IDLE:
        case THREAD_PRIORITY_LOWEST:
        case THREAD_PRIORITY_BELOW_NORMAL:
        case THREAD_PRIORITY_NORMAL:
        case THREAD_PRIORITY_ABOVE_NORMAL:
        case THREAD_PRIORITY_HIGHEST:
        case THREAD_PRIORITY_TIME_CRITICAL: return true;
        default: return false;
    }
}

// ---- thread local storage -----------------------------------------------

// A slot's generation is odd while it is allocated. Each thread keeps its
// values with the generation they were set under, so a slot that is freed
// and allocated again reads as NULL in every thread.
constexpr DWORD kTlsSlots = 1088;

// The generations start at 0, which is even, so all slots begin free. lock serialises TlsAlloc and
// TlsFree; TlsGetValue and TlsSetValue read the atomics without it.
struct TlsTable {
    std::mutex lock;
    std::array<std::atomic<uint64_t>, kTlsSlots> generation{};
};

TlsTable& tls() {
    static auto* table = new TlsTable;
    return *table;
}

thread_local std::vector<std::pair<uint64_t, void*>> t_tls;

// Hands back the generation that it tested, so the caller compares or stores that same value and
// not a later one.
bool TlsSlotInUse(DWORD index, uint64_t& generation) {
    if (index >= kTlsSlots) return false;
    generation = tls().generation[index].load();
    return (generation & 1) != 0;
}

}  // namespace

DWORD CurrentThreadId() { return t_thread.threadId; }

}  // namespace plat

HANDLE WINAPI CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T dwStackSize, LPTHREAD_START_ROUTINE lpStartAddress,
                           LPVOID lpParameter, DWORD dwCreationFlags, LPDWORD lpThreadId) {
    if (!lpStartAddress || (dwCreationFlags & ~(CREATE_SUSPENDED | STACK_SIZE_PARAM_IS_A_RESERVATION))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (plat::faults::ShouldFail(plat::faults::Kind::Thread)) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    auto object = std::make_shared<plat::ThreadObject>();
    object->suspendCount = (dwCreationFlags & CREATE_SUSPENDED) ? 1 : 0;
    auto* start = new plat::StartBlock{object, lpStartAddress, lpParameter};

    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    // Small stacks that suffice on Windows do not under the sanitizers:
    // never go below 1 MiB.
    if (dwStackSize) pthread_attr_setstacksize(&attr, std::max<SIZE_T>(dwStackSize, 1 << 20));
    pthread_t thread;
    int failed = pthread_create(&thread, &attr, &plat::ThreadMain, start);
    pthread_attr_destroy(&attr);
    if (failed) {
        delete start;
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    DWORD threadId;
    {
        std::unique_lock<std::mutex> lock(plat::WaitLock());
        // The id is known once the new thread runs ThreadMain. This function holds its own
        // reference, so the object is still valid even if the thread has already ended.
        plat::WaitCondition().wait(lock, [&] { return object->threadId != 0; });
        threadId = object->threadId;
    }
    if (lpThreadId) *lpThreadId = threadId;
    return plat::InsertHandle(std::move(object));
}

DWORD WINAPI ResumeThread(HANDLE hThread) {
    auto thread = plat::LookupThread(hThread);
    if (!thread) return static_cast<DWORD>(-1);
    std::lock_guard<std::mutex> lock(plat::WaitLock());
    DWORD previous = thread->suspendCount;
    // From 2 the count drops to 1 and nobody is woken; from 1 it drops to 0 and wakes the thread,
    // asleep in ThreadMain or in its own SuspendThread. At 0 it is left alone, as the DWORD would
    // wrap.
    if (previous > 0 && --thread->suspendCount == 0) plat::NotifyWaiters();
    return previous;
}

DWORD WINAPI SuspendThread(HANDLE hThread) {
    auto thread = plat::LookupThread(hThread);
    if (!thread) return static_cast<DWORD>(-1);
    std::unique_lock<std::mutex> lock(plat::WaitLock());
    DWORD previous = thread->suspendCount;
    if (thread->threadId == plat::CurrentThreadId()) {
        ++thread->suspendCount;
        // Suspending oneself is a sleep on the condition, which gives up WaitLock() meanwhile, so
        // ResumeThread can get in. The result is the count from before, 0 for a first suspension.
        plat::WaitCondition().wait(lock, [&] { return thread->suspendCount == 0; });
        return previous;
    }
    if (thread->started || thread->ended) {
        // Stopping another running thread at an arbitrary point is not offered.
        SetLastError(ERROR_NOT_SUPPORTED);
        return static_cast<DWORD>(-1);
    }
    ++thread->suspendCount;
    return previous;
}

void WINAPI ExitThread(DWORD dwExitCode) {
    // Stored first, because ThreadState's destructor copies it to the object while pthread_exit
    // ends the thread.
    plat::t_thread.exitCode = dwExitCode;
    pthread_exit(nullptr);
}

BOOL WINAPI GetExitCodeThread(HANDLE hThread, LPDWORD lpExitCode) {
    auto thread = plat::LookupThread(hThread);
    if (!thread) return FALSE;
    if (!lpExitCode) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard<std::mutex> lock(plat::WaitLock());
    *lpExitCode = thread->ended ? thread->exitCode : STILL_ACTIVE;
    return TRUE;
}

BOOL WINAPI SetThreadPriority(HANDLE hThread, int nPriority) {
    auto thread = plat::LookupThread(hThread);
    if (!thread) return FALSE;
    if (!plat::IsValidPriority(nPriority)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard<std::mutex> lock(plat::WaitLock());
    thread->priority = nPriority;
    return TRUE;
}

int WINAPI GetThreadPriority(HANDLE hThread) {
    auto thread = plat::LookupThread(hThread);
    if (!thread) return THREAD_PRIORITY_ERROR_RETURN;
    std::lock_guard<std::mutex> lock(plat::WaitLock());
    return thread->priority;
}

DWORD WINAPI GetCurrentThreadId(void) { return plat::CurrentThreadId(); }
// A constant that stands for whichever thread uses it, so handed to another thread it means that
// one. DuplicateHandle turns it into a handle tied to the calling thread's object.
HANDLE WINAPI GetCurrentThread(void) { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(-2)); }
DWORD WINAPI GetCurrentProcessId(void) { return static_cast<DWORD>(getpid()); }
HANDLE WINAPI GetCurrentProcess(void) { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1)); }

BOOL WINAPI DuplicateHandle(HANDLE hSourceProcessHandle, HANDLE hSourceHandle, HANDLE hTargetProcessHandle,
                            LPHANDLE lpTargetHandle, DWORD, BOOL, DWORD dwOptions) {
    // Only within this process.
    for (HANDLE process : {hSourceProcessHandle, hTargetProcessHandle}) {
        auto object = plat::LookupHandle(process);
        if (!object) return FALSE;
        if (object != plat::CurrentProcessObject()) {
            SetLastError(object->kind() == plat::ObjectKind::Process ? ERROR_NOT_SUPPORTED : ERROR_INVALID_HANDLE);
            return FALSE;
        }
    }
    auto source = plat::LookupHandle(hSourceHandle);
    if (!source) return FALSE;
    if (lpTargetHandle) *lpTargetHandle = plat::InsertHandle(std::move(source));
    if (dwOptions & DUPLICATE_CLOSE_SOURCE) CloseHandle(hSourceHandle);
    return TRUE;
}

DWORD WINAPI TlsAlloc(void) {
    auto& table = plat::tls();
    std::lock_guard<std::mutex> guard(table.lock);
    for (DWORD i = 0; i < plat::kTlsSlots; ++i) {
        if ((table.generation[i].load() & 1) == 0) {
            // Even to odd marks the slot taken. A slot used once before goes from 2 to 3, so
            // values stored under 1 no longer match.
            ++table.generation[i];
            return i;
        }
    }
    SetLastError(ERROR_NO_MORE_ITEMS);
    return TLS_OUT_OF_INDEXES;
}

BOOL WINAPI TlsFree(DWORD dwTlsIndex) {
    auto& table = plat::tls();
    std::lock_guard<std::mutex> guard(table.lock);
    uint64_t generation;
    // Checked under the lock, so two calls freeing the same index cannot both pass and leave it
    // odd again.
    if (!plat::TlsSlotInUse(dwTlsIndex, generation)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    ++table.generation[dwTlsIndex];
    return TRUE;
}

LPVOID WINAPI TlsGetValue(DWORD dwTlsIndex) {
    uint64_t generation;
    if (!plat::TlsSlotInUse(dwTlsIndex, generation)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // Success clears the last error, so a stored NULL can be told from a failure.
    SetLastError(ERROR_SUCCESS);
    auto& values = plat::t_tls;
    // A thread whose table is too short, or whose entry is from another generation, has not set
    // this slot since it was allocated and gets NULL.
    if (dwTlsIndex < values.size() && values[dwTlsIndex].first == generation) return values[dwTlsIndex].second;
    return nullptr;
}

BOOL WINAPI TlsSetValue(DWORD dwTlsIndex, LPVOID lpTlsValue) {
    uint64_t generation;
    if (!plat::TlsSlotInUse(dwTlsIndex, generation)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    auto& values = plat::t_tls;
    // Grown on demand: setting slot 9 in a fresh thread makes 10 entries, and the skipped ones
    // carry generation 0, which matches no allocated slot as those are odd.
    if (dwTlsIndex >= values.size()) values.resize(dwTlsIndex + 1);
    values[dwTlsIndex] = {generation, lpTlsValue};
    return TRUE;
}

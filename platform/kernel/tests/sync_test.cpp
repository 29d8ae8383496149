/*
 * Exercises the Win32 synchronisation calls on the platform layer: waits on events, mutexes and
 * semaphores, named objects, threads, critical sections, thread local slots and interlocked
 * operations. Tests that need blocked threads start them, poll plat::PendingWaiters() until the
 * expected number is waiting, and then signal, so results do not hang on sleeps. That count covers
 * waits on different objects together, so a test has to join its waiters before another one
 * counts. The time scale, the object namespace and the main thread's priority outlast a test and
 * are put back by those that change them.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "plat/clock.h"
#include "plat/handles.h"
#include "plat/sync.h"
#include "windows.h"

namespace {

using namespace std::chrono_literals;

// Typed as DWORD so that comparing them with GetLastError() does not mix signed and unsigned
// operands.
constexpr DWORD kErrInvalidHandle = ERROR_INVALID_HANDLE;
constexpr DWORD kErrInvalidParameter = ERROR_INVALID_PARAMETER;

// Polls (with short real sleeps) until the condition holds; fails after a
// generous bound instead of hanging.
void WaitUntil(const std::function<bool()>& condition) {
    // Measured on the real clock, so a changed simulated time scale does not shorten the bound.
    auto give_up = std::chrono::steady_clock::now() + 20s;
    while (!condition()) {
        // A fatal check ends only this function; the calling test carries on after the failure is
        // recorded.
        ASSERT_LT(std::chrono::steady_clock::now(), give_up) << "condition never came true";
        std::this_thread::sleep_for(1ms);
    }
}

// Waits for exactly n, over all objects, so a thread blocked elsewhere counts too.
void WaitForPendingWaiters(size_t n) {
    WaitUntil([n] { return plat::PendingWaiters() == n; });
}

// Threads that each run one wait and keep its result.
struct Waiters {
    std::vector<std::thread> threads;
    // Sized in full by the constructor, so threads write to separate elements and the storage does
    // not move under them. A slot keeps 0xDEAD until its wait has returned; read them after
    // Join().
    std::vector<DWORD> results;
    explicit Waiters(size_t n) : results(n, 0xDEAD) {}
    // The thread keeps a pointer to this object, which must therefore stay in place until it is
    // joined. The index selects the result slot and may differ from the thread's place in the
    // list.
    void Start(size_t i, std::function<DWORD()> wait) {
        threads.emplace_back([this, i, wait] { results[i] = wait(); });
    }
    // Has to be called before the object goes, because destroying a thread that is still joinable
    // ends the program.
    void Join() {
        for (auto& t : threads) t.join();
        threads.clear();
    }
};

// ---- events ------------------------------------------------------------------

TEST(Event, PulseAndSetReachExactlyTheRightWaiters) {
    struct Case {
        const char* name;
        BOOL manualReset;
        bool pulse;
        // Counted just after the call: a manual event frees all three, an automatic one frees one
        // and leaves 2.
        size_t stillWaiting;  // of three waiters
        // Whether a later wait finds the event set. An automatic event that was set is not,
        // because the freed waiter used up the signal.
        bool signaledAfter;
    };
    const Case cases[] = {
        {"manual pulse wakes all", TRUE, true, 0, false},
        {"auto pulse wakes one", FALSE, true, 2, false},
        {"manual set wakes all", TRUE, false, 0, true},
        {"auto set wakes one", FALSE, false, 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HANDLE event = CreateEventW(nullptr, c.manualReset, FALSE, nullptr);
        Waiters waiters(3);
        for (size_t i = 0; i < 3; ++i) waiters.Start(i, [event] { return WaitForSingleObject(event, INFINITE); });
        // All three must be blocked before the signal, since a pulse does nothing for a thread
        // that arrives later.
        WaitForPendingWaiters(3);
        ASSERT_TRUE(c.pulse ? PulseEvent(event) : SetEvent(event));
        // The hand-over happens inside the call: nothing is left to chance.
        EXPECT_EQ(plat::PendingWaiters(), c.stillWaiting);
        // A zero timeout reads the state without blocking. On an automatic event it would also
        // take the signal, which is why the waiters are counted first.
        EXPECT_EQ(WaitForSingleObject(event, 0), c.signaledAfter ? WAIT_OBJECT_0 : WAIT_TIMEOUT);
        // A pulse with nobody waiting is lost.
        if (c.pulse && c.stillWaiting == 0) {
            // Now no thread waits, and the pulse must leave nothing behind for the poll that
            // follows.
            PulseEvent(event);
            EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
        }
        while (plat::PendingWaiters() > 0) SetEvent(event);
        // The loop above has freed the two threads that the automatic rows leave blocked, so this
        // cannot hang. The event is closed after the join, as the threads wait on its handle.
        waiters.Join();
        for (DWORD r : waiters.results) EXPECT_EQ(r, WAIT_OBJECT_0);
        CloseHandle(event);
    }
}

TEST(Event, ResetAndInitialState) {
    // Two events that start set, one per kind: successive polls show that a wait leaves the manual
    // one set and clears the automatic one.
    HANDLE manual = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);  // stays set
    ResetEvent(manual);
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_TIMEOUT);
    HANDLE automatic = CreateEventW(nullptr, FALSE, TRUE, nullptr);
    EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_TIMEOUT);  // taken by the wait
    CloseHandle(manual);
    CloseHandle(automatic);
    SetLastError(0);
    // The handle was closed above and nothing has been created since, so the old value cannot have
    // come to mean a new object.
    EXPECT_FALSE(SetEvent(manual));
    EXPECT_EQ(GetLastError(), kErrInvalidHandle);
}

// ---- waits ---------------------------------------------------------------------

TEST(Wait, TimeOutHonoursTheTimeScale) {
    // The scale is shared by the process, so the old value is kept and restored below.
    double old = plat::clock::Scale();
    // At 1000, a wait of 10000 simulated milliseconds takes about 10 real ones.
    plat::clock::SetScale(1000.0);
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    auto realStart = std::chrono::steady_clock::now();
    uint64_t simStart = plat::clock::NowMs();
    EXPECT_EQ(WaitForSingleObject(event, 10000), WAIT_TIMEOUT);  // ten simulated seconds
    auto real = std::chrono::steady_clock::now() - realStart;
    // The margin of 100 simulated milliseconds is a tenth of a real one and allows for rounding in
    // the clocks.
    EXPECT_GE(plat::clock::NowMs() - simStart, 9900u);
    EXPECT_LT(real, 5s);  // 10 ms expected; bounded generously for a loaded machine
    // The wait on several objects takes its own timeout, which must follow the scale too: 3000
    // becomes about 3 real milliseconds. Naming one event twice is allowed when waiting for any.
    HANDLE handles[] = {event, event};
    EXPECT_EQ(WaitForMultipleObjects(2, handles, FALSE, 3000), WAIT_TIMEOUT);
    plat::clock::SetScale(old);
    CloseHandle(event);
}

TEST(Wait, AnyAnswersTheLowestSignalledIndex) {
    // Three manual events, so the polls below do not change them. With b and c set the answer is
    // index 1, and after b is reset it is 2.
    HANDLE a = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE b = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    HANDLE c = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    HANDLE handles[] = {a, b, c};
    EXPECT_EQ(WaitForMultipleObjects(3, handles, FALSE, 0), WAIT_OBJECT_0 + 1);
    ResetEvent(b);
    EXPECT_EQ(WaitForMultipleObjects(3, handles, FALSE, 0), WAIT_OBJECT_0 + 2);
    // Only c is set at this point, which is not enough for a wait on all.
    EXPECT_EQ(WaitForMultipleObjects(3, handles, TRUE, 0), WAIT_TIMEOUT);
    SetEvent(a);
    SetEvent(b);
    // A successful wait for all gives WAIT_OBJECT_0 and carries no index.
    EXPECT_EQ(WaitForMultipleObjects(3, handles, TRUE, 0), WAIT_OBJECT_0);
    for (HANDLE h : handles) CloseHandle(h);
}

TEST(Wait, AllTakesEveryObjectAtOnceOrNone) {
    // One object of each kind that a wait changes: taking the event clears it, the semaphore loses
    // a count and the mutex gets an owner. A partial take would therefore show.
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);  // auto reset
    HANDLE semaphore = CreateSemaphoreW(nullptr, 0, 5, nullptr);
    HANDLE mutex = CreateMutexW(nullptr, FALSE, nullptr);
    HANDLE handles[] = {event, semaphore, mutex};

    DWORD result = 0xDEAD;
    DWORD waiterId = 0;
    std::thread waiter([&] {
        waiterId = GetCurrentThreadId();
        result = WaitForMultipleObjects(3, handles, TRUE, INFINITE);
        // The mutex belongs to the waiting thread, so the release has to happen in it; ending
        // without one would leave the mutex abandoned.
        EXPECT_TRUE(ReleaseMutex(mutex));
    });
    WaitForPendingWaiters(1);
    ASSERT_TRUE(SetEvent(event));
    // The semaphore is still at 0, so the waiter must not have taken the event.
    EXPECT_EQ(plat::PendingWaiters(), 1u);
    // Takes the signal itself, which proves that the blocked waiter had left it. It must then be
    // set again for the waiter.
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    SetEvent(event);

    // Supplies the last missing part: the event is set and the mutex is free, so the waiter takes
    // all three in one step.
    ASSERT_TRUE(ReleaseSemaphore(semaphore, 1, nullptr));
    waiter.join();
    EXPECT_EQ(result, WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);  // both taken
    LONG previous = -1;
    // The previous count of 0 shows that the waiter used the one released for it. This call leaves
    // the count at 1 for the next check.
    ReleaseSemaphore(semaphore, 1, &previous);
    EXPECT_EQ(previous, 0);

    // A timed-out wait for all leaves the signalled ones alone.
    EXPECT_EQ(WaitForMultipleObjects(3, handles, TRUE, 10), WAIT_TIMEOUT);
    // The event was not set, so the wait above timed out. A previous count of 1 shows that it took
    // nothing from the semaphore.
    ReleaseSemaphore(semaphore, 1, &previous);
    EXPECT_EQ(previous, 1);
    for (HANDLE h : handles) CloseHandle(h);
}

// An object that has a valid handle but cannot be waited on, which tells that error apart from a
// handle that is not known.
class Unwaitable : public plat::KernelObject {
public:
    Unwaitable() : KernelObject(plat::ObjectKind::Other) {}
};

TEST(Wait, BadArgumentsFail) {
    HANDLE event = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    HANDLE other = plat::InsertHandle(std::make_shared<Unwaitable>());
    // A second handle to the same event. The check for duplicates has to compare the objects, as
    // the two handle values differ.
    HANDLE copy = nullptr;
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), event, GetCurrentProcess(), &copy, 0, FALSE,
                                DUPLICATE_SAME_ACCESS));
    // One more handle than a wait accepts, all naming the same event; the last check reuses the
    // list at exactly the limit.
    std::vector<HANDLE> many(MAXIMUM_WAIT_OBJECTS + 1, event);
    struct Case {
        const char* name;
        std::vector<HANDLE> handles;
        BOOL all;
        DWORD error;
    };
    // The event is set, so a call that overlooked the bad argument would succeed at once instead
    // of failing.
    const Case cases[] = {
        {"none", {}, FALSE, kErrInvalidParameter},
        {"too many", many, FALSE, kErrInvalidParameter},
        {"closed handle", {event, reinterpret_cast<HANDLE>(0x7FFFFFF0)}, FALSE, kErrInvalidHandle},
        {"null handle", {nullptr}, FALSE, kErrInvalidHandle},
        {"not waitable", {other}, FALSE, kErrInvalidHandle},
        {"one object twice, all", {event, copy}, TRUE, kErrInvalidParameter},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared for each row so that the error of the previous one cannot satisfy the check.
        SetLastError(0);
        EXPECT_EQ(WaitForMultipleObjects(static_cast<DWORD>(c.handles.size()), c.handles.data(), c.all, 0), WAIT_FAILED);
        EXPECT_EQ(GetLastError(), c.error);
    }
    // The same object twice is fine for a wait on any, and 64 handles are allowed.
    HANDLE pair[] = {event, copy};
    EXPECT_EQ(WaitForMultipleObjects(2, pair, FALSE, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForMultipleObjects(MAXIMUM_WAIT_OBJECTS, many.data(), FALSE, 0), WAIT_OBJECT_0);
    for (HANDLE h : {event, other, copy}) CloseHandle(h);
}

// ---- mutexes -------------------------------------------------------------------

TEST(Mutex, OwnershipRecursionAndRelease) {
    // Created already owned by this thread, so the wait below adds a second hold and two releases
    // are due.
    HANDLE mutex = CreateMutexW(nullptr, TRUE, nullptr);
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);  // recursion: held twice now

    DWORD otherWait = 0;
    BOOL otherRelease = TRUE;
    DWORD otherError = 0;
    // Ownership goes by thread, so it takes another one to be shut out. The error is fetched
    // inside it because the last error is kept per thread.
    std::thread([&] {
        otherWait = WaitForSingleObject(mutex, 0);
        otherRelease = ReleaseMutex(mutex);
        otherError = GetLastError();
    }).join();
    EXPECT_EQ(otherWait, WAIT_TIMEOUT);
    EXPECT_FALSE(otherRelease);
    EXPECT_EQ(otherError, static_cast<DWORD>(ERROR_NOT_OWNER));

    // Gives back one of the two holds; the other thread must still time out.
    EXPECT_TRUE(ReleaseMutex(mutex));
    std::thread([&] { otherWait = WaitForSingleObject(mutex, 0); }).join();
    EXPECT_EQ(otherWait, WAIT_TIMEOUT);  // still held once
    EXPECT_TRUE(ReleaseMutex(mutex));
    SetLastError(0);
    // One release more than there were holds: the thread no longer owns the mutex and is told so.
    EXPECT_FALSE(ReleaseMutex(mutex));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_OWNER));
    CloseHandle(mutex);
}

// Acquires the mutex and returns without releasing it, so that the thread's end abandons it.
DWORD WINAPI TakeAndLeave(LPVOID mutex) {
    WaitForSingleObject(static_cast<HANDLE>(mutex), INFINITE);
    return 0;  // ends still owning it
}

TEST(Mutex, AbandonedWhenTheOwnerEnds) {
    HANDLE mutex = CreateMutexW(nullptr, FALSE, nullptr);
    HANDLE never = CreateEventW(nullptr, TRUE, FALSE, nullptr);

    // Nobody waiting: the first wait after the owner ended is told, then
    // the mutex is an ordinary one.
    HANDLE owner = CreateThread(nullptr, 0, TakeAndLeave, mutex, 0, nullptr);
    // The owner must have ended before the poll, or the mutex would still look held and not
    // abandoned.
    WaitForSingleObject(owner, INFINITE);
    CloseHandle(owner);
    // The unset event takes index 0, so the expected answer has to carry the index of the mutex,
    // 1, on top of the abandoned code.
    HANDLE both[] = {never, mutex};
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_ABANDONED_0 + 1);
    // The wait that reported the abandonment also took the mutex. This one is a second hold, so
    // two releases succeed and the third fails.
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(ReleaseMutex(mutex));
    EXPECT_TRUE(ReleaseMutex(mutex));
    EXPECT_FALSE(ReleaseMutex(mutex));

    // A thread blocked on the mutex while its owner leaves through ExitThread.
    HANDLE go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // Lives on the test's stack and is read by the owner thread, which the test waits for before
    // returning.
    struct Context {
        HANDLE mutex, go;
    } context{mutex, go};
    // The function captures nothing, as it has to convert to a plain thread function; the handles
    // reach it through the context.
    owner = CreateThread(
        nullptr, 0,
        [](LPVOID p) -> DWORD {
            auto* c = static_cast<Context*>(p);
            WaitForSingleObject(c->mutex, INFINITE);
            WaitForSingleObject(c->go, INFINITE);
            // Ends the thread without returning from the function, and the mutex must be passed on
            // as abandoned all the same.
            ExitThread(3);
        },
        &context, 0, nullptr);
    WaitForPendingWaiters(1);  // the owner holds the mutex and waits for `go`
    DWORD blockedResult = 0;
    // Gets the mutex when the owner goes and has to release it itself, so that it does not end as
    // an owner too.
    std::thread blocked([&] {
        blockedResult = WaitForSingleObject(mutex, INFINITE);
        ReleaseMutex(mutex);
    });
    // Two waits: the owner on its event and this thread on the mutex. Letting the owner go sooner
    // could end it before anyone is blocked.
    WaitForPendingWaiters(2);
    SetEvent(go);
    blocked.join();
    EXPECT_EQ(blockedResult, WAIT_ABANDONED);
    // The blocked thread may be handed the mutex before the owner has finished, so its end is
    // awaited before the exit code is read.
    WaitForSingleObject(owner, INFINITE);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(owner, &code));
    EXPECT_EQ(code, 3u);
    for (HANDLE h : {mutex, never, go, owner}) CloseHandle(h);
}

// ---- semaphores ------------------------------------------------------------------

TEST(Semaphore, CountsAndLimits) {
    // Starts at 2 of at most 3, so two polls succeed and the third finds the count at 0.
    HANDLE semaphore = CreateSemaphoreW(nullptr, 2, 3, nullptr);
    ASSERT_NE(semaphore, nullptr);
    EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_TIMEOUT);
    LONG previous = -1;
    // Goes from 0 to 2, and the count from before the call is handed back.
    EXPECT_TRUE(ReleaseSemaphore(semaphore, 2, &previous));
    EXPECT_EQ(previous, 0);
    // Going over the maximum fails and changes nothing.
    previous = -1;
    SetLastError(0);
    // 2 + 2 would exceed the maximum of 3. The untouched -1 shows that a refused release does not
    // report a count either.
    EXPECT_FALSE(ReleaseSemaphore(semaphore, 2, &previous));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TOO_MANY_POSTS));
    EXPECT_EQ(previous, -1);
    // 2 + 1 just reaches the maximum. The previous count of 2 proves that the refused call added
    // nothing.
    EXPECT_TRUE(ReleaseSemaphore(semaphore, 1, &previous));
    EXPECT_EQ(previous, 2);
    EXPECT_FALSE(ReleaseSemaphore(semaphore, 0, nullptr));
    EXPECT_EQ(GetLastError(), kErrInvalidParameter);
    CloseHandle(semaphore);

    // A negative start, a start above the maximum and a maximum of 0 are each refused.
    for (auto [initial, maximum] : {std::pair{-1, 3}, {4, 3}, {0, 0}}) {
        SetLastError(0);
        EXPECT_EQ(CreateSemaphoreW(nullptr, initial, maximum, nullptr), nullptr);
        EXPECT_EQ(GetLastError(), kErrInvalidParameter);
    }
}

TEST(Semaphore, ReleaseWakesAsManyWaitersAsCounted) {
    HANDLE semaphore = CreateSemaphoreW(nullptr, 0, 10, nullptr);
    Waiters waiters(3);
    for (size_t i = 0; i < 3; ++i) waiters.Start(i, [semaphore] { return WaitForSingleObject(semaphore, INFINITE); });
    WaitForPendingWaiters(3);
    // Two of the three waiters are freed inside the call, so one is left and both counts are used
    // up; the poll below must find none. Which two go is not checked.
    ReleaseSemaphore(semaphore, 2, nullptr);
    EXPECT_EQ(plat::PendingWaiters(), 1u);
    EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_TIMEOUT);
    ReleaseSemaphore(semaphore, 1, nullptr);
    // The third thread was released just above; joining before that would block.
    waiters.Join();
    CloseHandle(semaphore);
}

// ---- names ---------------------------------------------------------------------

TEST(Names, CreateOpensExistingAndOpenFindsByName) {
    HANDLE first = CreateEventW(nullptr, TRUE, FALSE, u"Local\\korv-test-event");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    // Session 0: the local and global namespaces are one.
    HANDLE second = CreateEventW(nullptr, FALSE, TRUE, u"korv-test-event");
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    HANDLE third = OpenEventW(EVENT_ALL_ACCESS, FALSE, u"Global\\korv-test-event");
    // Opened through the 8-bit call, which must reach the same object as the wide ones.
    HANDLE narrow = OpenEventA(SYNCHRONIZE, FALSE, "korv-test-event");
    ASSERT_NE(third, nullptr);
    ASSERT_NE(narrow, nullptr);
    // One object: the first creation's parameters hold (manual reset, not set).
    EXPECT_EQ(WaitForSingleObject(second, 0), WAIT_TIMEOUT);
    // Set through one handle and seen through two others, which shows that they share one state.
    SetEvent(third);
    EXPECT_EQ(WaitForSingleObject(first, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(narrow, 0), WAIT_OBJECT_0);

    struct Case {
        const char* name;
        std::function<HANDLE()> call;
        DWORD error;
    };
    // Names are shared by the kinds of object, so asking for another kind under a used name fails
    // with an invalid handle. A prefix other than Local or Global is treated as a path that does
    // not exist.
    const Case cases[] = {
        {"mutex under an event's name", [] { return CreateMutexW(nullptr, FALSE, u"korv-test-event"); },
         kErrInvalidHandle},
        {"open semaphore under an event's name", [] { return OpenSemaphoreW(SYNCHRONIZE, FALSE, u"korv-test-event"); },
         kErrInvalidHandle},
        {"open unknown", [] { return OpenMutexW(SYNCHRONIZE, FALSE, u"korv-test-nothing"); }, ERROR_FILE_NOT_FOUND},
        {"names are case sensitive", [] { return OpenEventW(SYNCHRONIZE, FALSE, u"KORV-TEST-EVENT"); },
         ERROR_FILE_NOT_FOUND},
        {"backslash in the name", [] { return CreateEventW(nullptr, TRUE, FALSE, u"Other\\name"); },
         ERROR_PATH_NOT_FOUND},
        {"open without a name", [] { return OpenEventW(SYNCHRONIZE, FALSE, nullptr); }, kErrInvalidParameter},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetLastError(0);
        EXPECT_EQ(c.call(), nullptr);
        EXPECT_EQ(GetLastError(), c.error);
    }

    // The name goes with the last handle.
    for (HANDLE h : {first, second, third, narrow}) CloseHandle(h);
    EXPECT_EQ(OpenEventW(SYNCHRONIZE, FALSE, u"korv-test-event"), nullptr);
    // With the four handles closed the name is free, even for another kind of object. The error
    // must read success, as the object is new and not an existing one.
    HANDLE fresh = CreateMutexA(nullptr, TRUE, "korv-test-event");
    EXPECT_NE(fresh, nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    CloseHandle(fresh);

    // 8-bit names are in the system code page (1252 by default).
    HANDLE accented = CreateEventA(nullptr, TRUE, FALSE, "korv-caf\xE9");
    // The byte E9 stands for U+00E9 in that code page, so the wide spelling finds the object only
    // if the name was converted by it.
    HANDLE wide = OpenEventW(SYNCHRONIZE, FALSE, u"korv-caf\u00E9");
    EXPECT_NE(wide, nullptr);
    CloseHandle(accented);
    CloseHandle(wide);
}

TEST(Names, ExistingMutexIsOpenedNotOwned) {
    HANDLE mine = CreateMutexW(nullptr, TRUE, u"korv-test-mutex");
    HANDLE semaphore = CreateSemaphoreW(nullptr, 1, 1, u"korv-test-semaphore");
    HANDLE result = nullptr;
    DWORD error = 0, wait = 0;
    // The second creation asks for ownership too, but it merely opens the existing mutex, so its
    // wait must time out. The error is read in the same thread, right after the call that set it.
    std::thread([&] {
        result = CreateMutexW(nullptr, TRUE, u"korv-test-mutex");
        error = GetLastError();
        wait = WaitForSingleObject(result, 0);
    }).join();
    EXPECT_NE(result, nullptr);
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    EXPECT_EQ(wait, WAIT_TIMEOUT);  // we still own it
    // Both handles share one count: the wait through this one takes the only unit, and the
    // original handle then finds none.
    HANDLE again = OpenSemaphoreW(SEMAPHORE_ALL_ACCESS, FALSE, u"korv-test-semaphore");
    EXPECT_EQ(WaitForSingleObject(again, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_TIMEOUT);
    ReleaseMutex(mine);
    for (HANDLE h : {mine, result, semaphore, again}) CloseHandle(h);
}

// A namespace that another party (the machine broker) might install.
class RecordingNamespace : public plat::ObjectNamespace {
public:
    // Is asked for creating and for opening alike. A null request means open, for which it finds
    // nothing; otherwise it keeps the parameters, has the caller's own callback make the object,
    // and reports it as created.
    plat::NameResult Resolve(const plat::ObjectName& name, plat::ObjectKind kind, const CreateRequest* create,
                             std::shared_ptr<plat::KernelObject>& object) override {
        seen.push_back(name);
        if (name.name == u"denied") return plat::NameResult::Denied;
        if (!create) return plat::NameResult::NotFound;
        lastParams = create->params;
        object = create->makeLocal();
        return plat::NameResult::Created;
    }
    // Names in the order asked, refused ones included, so the test can count the questions.
    std::vector<plat::ObjectName> seen;
    // Written on creation and not on a mere open, so it holds the parameters of the latest object
    // made.
    plat::SyncParams lastParams;
};

TEST(Names, AnInstalledNamespaceResolvesEveryName) {
    RecordingNamespace space;
    // The namespace is installed by address and lives on this test's stack, so it has to be
    // removed before the test returns.
    plat::SetObjectNamespace(&space);
    SetLastError(0);
    EXPECT_EQ(OpenMutexW(MUTEX_ALL_ACCESS, FALSE, u"denied"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    HANDLE semaphore = CreateSemaphoreW(nullptr, 1, 7, u"Global\\counted");
    ASSERT_NE(semaphore, nullptr);
    // The counts given to the Win32 call must reach the namespace unchanged.
    EXPECT_EQ(space.lastParams.initialCount, 1);
    EXPECT_EQ(space.lastParams.maximumCount, 7);
    EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_OBJECT_0);
    HANDLE unnamed = CreateEventW(nullptr, TRUE, FALSE, nullptr);  // never asks
    // Null brings back the process's own namespace, which the last open depends on.
    plat::SetObjectNamespace(nullptr);
    // One question for denied and one for counted; the event without a name adds none. The name
    // arrives without its prefix, which is turned into the global flag.
    ASSERT_EQ(space.seen.size(), 2u);
    EXPECT_EQ(space.seen[1].name, u"counted");
    EXPECT_TRUE(space.seen[1].global);
    // The process's own namespace never saw it.
    EXPECT_EQ(OpenSemaphoreW(SYNCHRONIZE, FALSE, u"counted"), nullptr);
    CloseHandle(semaphore);
    CloseHandle(unnamed);
}

// ---- threads -------------------------------------------------------------------

struct StartInfo {
    // Atomic because the test reads it while the thread might be running, to show that it has not
    // begun.
    std::atomic<bool> ran{false};
    // A plain value: the test reads it after waiting for the thread to end.
    DWORD seenId = 0;
    DWORD code = 0;
};

// Notes the thread's identity before setting the flag, then returns the code that the test placed
// in the structure as the exit code.
DWORD WINAPI Record(LPVOID p) {
    auto* info = static_cast<StartInfo*>(p);
    info->seenId = GetCurrentThreadId();
    info->ran = true;
    return info->code;
}

TEST(Thread, SuspendedStartResumeAndExitCode) {
    StartInfo info;
    info.code = 42;
    DWORD id = 0;
    // Starts with a suspend count of 1, and the function runs when that count reaches 0.
    HANDLE thread = CreateThread(nullptr, 0, Record, &info, CREATE_SUSPENDED, &id);
    ASSERT_NE(thread, nullptr);
    EXPECT_NE(id, 0u);
    EXPECT_NE(id, GetCurrentThreadId());
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, static_cast<DWORD>(STILL_ACTIVE));
    // A short wait gives the function a chance to run by mistake; the thread must still be
    // unfinished.
    EXPECT_EQ(WaitForSingleObject(thread, 20), WAIT_TIMEOUT);
    EXPECT_EQ(SuspendThread(thread), 1u);  // not started yet: counts up
    // Both calls answer the count from before: suspending raised it from 1 to 2, this lowers it to
    // 1, and the thread stays held. The next resume finds 1 and lets it run.
    EXPECT_EQ(ResumeThread(thread), 2u);
    EXPECT_FALSE(info.ran);
    EXPECT_EQ(ResumeThread(thread), 1u);
    EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
    EXPECT_TRUE(info.ran);
    EXPECT_EQ(info.seenId, id);
    EXPECT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, 42u);
    // On a thread that has ended, resuming reports 0, while suspending is refused as not
    // supported.
    EXPECT_EQ(ResumeThread(thread), 0u);
    EXPECT_EQ(SuspendThread(thread), static_cast<DWORD>(-1));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
    CloseHandle(thread);

    SetLastError(0);
    EXPECT_EQ(CreateThread(nullptr, 0, nullptr, nullptr, 0, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), kErrInvalidParameter);
    // The handle was closed above, so its old value is no longer accepted.
    EXPECT_FALSE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(GetLastError(), kErrInvalidHandle);
}

TEST(Thread, PseudoHandlesAndDuplicates) {
    // The pseudo handle means whichever thread uses it; a duplicate names
    // that thread for good, also a thread the platform did not start.
    HANDLE duplicate = nullptr;
    DWORD id = 0;
    // Started by the standard library and not by CreateThread, so the platform has to recognise it
    // on first use.
    std::thread foreign([&] {
        id = GetCurrentThreadId();
        // Copying the pseudo handle gives a real one, tied to this thread and usable from others.
        ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &duplicate, 0,
                                    FALSE, DUPLICATE_SAME_ACCESS));
        DWORD code = 0;
        EXPECT_TRUE(GetExitCodeThread(GetCurrentThread(), &code));
        EXPECT_EQ(code, static_cast<DWORD>(STILL_ACTIVE));
    });
    foreign.join();
    ASSERT_NE(duplicate, nullptr);
    // Used from the main thread, the copy still means the foreign one, which has ended and so is
    // signalled. The main thread's own pseudo handle is not.
    EXPECT_EQ(WaitForSingleObject(duplicate, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(GetCurrentThread(), 0), WAIT_TIMEOUT);
    CloseHandle(duplicate);
    // Closing a pseudo handle is accepted, and the calling thread goes on as before.
    EXPECT_TRUE(CloseHandle(GetCurrentThread()));

    // Duplicating with close-source moves the handle.
    HANDLE event = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    HANDLE moved = nullptr;
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), event, GetCurrentProcess(), &moved, 0, FALSE,
                                DUPLICATE_CLOSE_SOURCE | DUPLICATE_SAME_ACCESS));
    EXPECT_EQ(WaitForSingleObject(moved, 0), WAIT_OBJECT_0);
    // The source handle was closed by the copy, while the event itself lives on through the new
    // one.
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_FAILED);
    SetLastError(0);
    EXPECT_FALSE(DuplicateHandle(GetCurrentProcess(), event, GetCurrentProcess(), &moved, 0, FALSE, 0));
    EXPECT_EQ(GetLastError(), kErrInvalidHandle);
    EXPECT_FALSE(DuplicateHandle(moved, moved, GetCurrentProcess(), &moved, 0, FALSE, 0));  // not a process
    CloseHandle(moved);
    EXPECT_NE(GetCurrentProcessId(), 0u);
}

TEST(Thread, PriorityIsKept) {
    HANDLE self = GetCurrentThread();
    EXPECT_EQ(GetThreadPriority(self), THREAD_PRIORITY_NORMAL);
    EXPECT_TRUE(SetThreadPriority(self, THREAD_PRIORITY_HIGHEST));
    EXPECT_EQ(GetThreadPriority(self), THREAD_PRIORITY_HIGHEST);
    SetLastError(0);
    // Not one of the defined levels, so it is refused although it lies below the largest of them.
    EXPECT_FALSE(SetThreadPriority(self, 5));
    EXPECT_EQ(GetLastError(), kErrInvalidParameter);
    // The tests share this thread, so the normal level is put back.
    EXPECT_TRUE(SetThreadPriority(self, THREAD_PRIORITY_NORMAL));
    EXPECT_EQ(GetThreadPriority(reinterpret_cast<HANDLE>(0x7FFFFFF0)), THREAD_PRIORITY_ERROR_RETURN);
}

// ---- critical sections ---------------------------------------------------------

TEST(CriticalSection, RecursionHoldsOutOtherThreads) {
    CRITICAL_SECTION cs;
    InitializeCriticalSection(&cs);
    EnterCriticalSection(&cs);
    // The owner gets in again, which makes two holds and calls for two leaves below.
    EXPECT_TRUE(TryEnterCriticalSection(&cs));
    // Uses a fresh thread for each question, as the owning thread would be let in at any time. It
    // leaves again if it got in, so the probe does not change the section.
    auto otherCanEnter = [&] {
        BOOL entered = FALSE;
        std::thread([&] {
            entered = TryEnterCriticalSection(&cs);
            if (entered) LeaveCriticalSection(&cs);
            LeaveCriticalSection(&cs);  // not held by this thread: ignored
        }).join();
        return entered;
    };
    EXPECT_FALSE(otherCanEnter());
    LeaveCriticalSection(&cs);
    EXPECT_FALSE(otherCanEnter());  // still held once
    LeaveCriticalSection(&cs);
    EXPECT_TRUE(otherCanEnter());
    // Shows that the extra leaves made by the probes did not push the count below zero.
    EXPECT_EQ(cs.RecursionCount, 0);
    DeleteCriticalSection(&cs);
}

TEST(CriticalSection, SerialisesContendingThreads) {
    CRITICAL_SECTION cs;
    ASSERT_TRUE(InitializeCriticalSectionAndSpinCount(&cs, 100));
    long counter = 0;  // deliberately not atomic
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                EnterCriticalSection(&cs);
                // Enters twice so that nested holds are also tried while other threads compete.
                EnterCriticalSection(&cs);
                // Reading and writing are separate steps, so two threads inside at once would lose
                // an update and the total would fall short of 4 * 20000 = 80000.
                long seen = counter;
                counter = seen + 1;
                LeaveCriticalSection(&cs);
                LeaveCriticalSection(&cs);
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(counter, 80000);
    // With all threads joined, the lock word must be back at its free value.
    EXPECT_EQ(cs.LockWord, 0);
    DeleteCriticalSection(&cs);
}

// ---- thread local storage and interlocked operations -----------------------------

TEST(Tls, ValuesArePerThreadAndClearedByReuse) {
    DWORD slot = TlsAlloc();
    ASSERT_NE(slot, TLS_OUT_OF_INDEXES);
    int mine = 1, theirs = 2;
    EXPECT_TRUE(TlsSetValue(slot, &mine));
    // Starts as a real address, so the null found later must come from the other thread's empty
    // slot.
    void* seen = &mine;
    std::thread([&] {
        seen = TlsGetValue(slot);
        TlsSetValue(slot, &theirs);
    }).join();
    EXPECT_EQ(seen, nullptr);
    // A null value can be stored as well as returned on failure, so a successful read has to clear
    // the error for callers to tell the two apart.
    SetLastError(5);
    EXPECT_EQ(TlsGetValue(slot), &mine);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));

    // The value is still set when the slot is freed, which gives the reuse below something to
    // clear.
    EXPECT_TRUE(TlsFree(slot));
    EXPECT_EQ(TlsGetValue(slot), nullptr);
    EXPECT_EQ(GetLastError(), kErrInvalidParameter);
    EXPECT_FALSE(TlsSetValue(slot, &mine));
    EXPECT_FALSE(TlsFree(slot));
    DWORD again = TlsAlloc();
    ASSERT_EQ(again, slot);  // the lowest free slot comes back ...
    EXPECT_EQ(TlsGetValue(again), nullptr);  // ... empty
    TlsFree(again);
    // An index far outside the range is refused rather than written to.
    EXPECT_FALSE(TlsSetValue(100000, &mine));
}

TEST(Interlocked, AnswerTheDocumentedValues) {
    LONG volatile v = 5;
    // Increment and decrement answer the new value, while the exchange calls answer the old one:
    // adding 10 to 5 gives back 5 and leaves 15.
    EXPECT_EQ(InterlockedIncrement(&v), 6);
    EXPECT_EQ(InterlockedDecrement(&v), 5);
    EXPECT_EQ(InterlockedExchangeAdd(&v, 10), 5);
    EXPECT_EQ(v, 15);
    EXPECT_EQ(InterlockedExchange(&v, 3), 15);
    EXPECT_EQ(InterlockedCompareExchange(&v, 9, 4), 3);  // no match: unchanged
    EXPECT_EQ(v, 3);
    EXPECT_EQ(InterlockedCompareExchange(&v, 9, 3), 3);
    EXPECT_EQ(v, 9);
    int a = 0, b = 0;
    PVOID volatile p = &a;
    // The new value comes before the one compared with: the pointer holds the address of a, so it
    // changes to that of b, and the old address is returned.
    EXPECT_EQ(InterlockedCompareExchangePointer(&p, &b, &a), &a);
    EXPECT_EQ(InterlockedExchangePointer(&p, nullptr), &b);
}

}  // namespace

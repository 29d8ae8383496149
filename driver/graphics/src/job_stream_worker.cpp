// The job stream's worker thread, which renders and codes bands beside the
// drawing thread, and the write log.
#include "job_stream.h"
#include "job_stream_internal.h"

// ---------------------------------------------------------------------------
// The worker

BOOL JobStream::Execute(Task& task) {
    switch (task.bKind) {
    case kTaskRender: return ExecuteRender(task);
    case kTaskRepeat: {
        ++counters.cRepeatBands;
        const BOOL ok = CompressRows(static_cast<const BYTE*>(task.raster.bmBits),
                                     static_cast<DWORD>(task.raster.bmWidthBytes), task.cRows);
        GiveRaster(task.raster.bmBits, RasterBytes(task.raster));
        task.raster = {};
        return ok;
    }
    case kTaskCode: {
        BOOL ok;
        if (task.raster.bmBits)
            ok = CompressRows(static_cast<const BYTE*>(task.raster.bmBits),
                              static_cast<DWORD>(task.raster.bmWidthBytes), task.cRows);
        else
            ok = CodeBlank(task.cbRow, task.cRows);
        GiveRaster(task.raster.bmBits, RasterBytes(task.raster));
        task.raster = {};
        return ok;
    }
    case kTaskBlank: return CodeBlank(task.cbRow, task.cRows);
    default: return FALSE;
    }
}

// A rendering made on this thread: its resource blocks are kept for reuse
// and the band keeps its queue array, as it did before the rendering.
void JobStream::GiveQueueBack(Task& task) {
    Band& b = aBands[task.wBand];
    for (DWORD i = 0; i < task.cQueued; ++i) KeepSpare(&task.pQueue[i]);
    if (b.pQueue) {
        FreeFixed(task.pQueue);
    } else {
        b.pQueue = task.pQueue;
        b.cCapacity = task.cCapacity;
    }
    task.pQueue = nullptr;
    task.cQueued = task.cCapacity = 0;
}

// On the drawing thread, once the work is done: its resource blocks are
// kept for reuse and its queue array waits for the next band that needs one.
void JobStream::Retire(Task& task) {
    JS_FLAT_BLOCK* empty = task.pEmptyQueue;
    DWORD emptyCapacity = task.cEmptyCapacity;
    if (task.bKind == kTaskRender) {
        for (DWORD i = 0; i < task.cQueued; ++i) KeepSpare(&task.pQueue[i]);
        if (task.pQueue) {
            FreeFixed(empty);
            empty = task.pQueue;
            emptyCapacity = task.cCapacity;
        }
    }
    task = {};
    task.pEmptyQueue = empty;
    task.cEmptyCapacity = emptyCapacity;
}

BOOL JobStream::Submit(Task& task) {
    if (!hWorker && task.bKind == kTaskRender && bWorkerAllowed && bEarlyToWorker) StartWorker();
    if (!hWorker) {
        const BOOL ok = Execute(task);
        if (task.bKind == kTaskRender) GiveQueueBack(task);
        return ok;
    }
    const DWORD n = cSubmitted.load(std::memory_order_relaxed);
    // A full ring waits until half of it is free: one wake-up for many
    // bands; taking the work back, one piece frees a slot.
    if (n - cRetired >= kTaskSlots) WaitDone(bTakeBack ? n - kTaskSlots + 1 : n - kTaskSlots / 2 + 1);
    RetireDone();
    Task& slot = aTasks[n % kTaskSlots];
    JS_FLAT_BLOCK* empty = slot.pEmptyQueue;
    const DWORD emptyCapacity = slot.cEmptyCapacity;
    slot = task;
    slot.pEmptyQueue = nullptr;
    slot.cEmptyCapacity = 0;
    Band& b = aBands[task.wBand < JS_MAX_BANDS ? task.wBand : 0];
    if (task.bKind == kTaskRender && !b.pQueue) {
        b.pQueue = empty;
        b.cCapacity = emptyCapacity;
        b.cQueued = 0;
    } else {
        slot.pEmptyQueue = empty;
        slot.cEmptyCapacity = emptyCapacity;
    }
    if (task.wBand < JS_MAX_BANDS) b.dwLastTask = n + 1;
    if (task.bKind == kTaskRender) dwLastRender = n + 1;
    cSubmitted.store(n + 1, std::memory_order_release);
    SetEvent(hWork);
    // What the worker has made so far goes out now.
    PumpLog();
    return !Torn();
}

BOOL JobStream::StartWorker() {
    if (!pLog) {
        pLog = static_cast<BYTE*>(AllocFixed(kLogBytes));
        pLogOut = static_cast<BYTE*>(AllocFixed(kLogBytes));
        if (!pLog || !pLogOut) {
            FreeFixed(pLog);
            FreeFixed(pLogOut);
            pLog = pLogOut = nullptr;
            return FALSE;
        }
    }
    if (!hWork) hWork = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (!hDone) hDone = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (!hLogRoom) hLogRoom = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (!hWork || !hDone || !hLogRoom) return FALSE;
    if (!bLogLock) {
        InitializeCriticalSection(&csLog);
        bLogLock = TRUE;
    }
    bStop = FALSE;
    // Started held, so that it knows itself by the id stored here.
    DWORD id = 0;
    HANDLE thread = CreateThread(nullptr, 0, &JobStream::WorkerMain, this, CREATE_SUSPENDED, &id);
    if (!thread) return FALSE;
    hWorker = thread;
    dwWorkerId = id;
    // Held only where the drawing thread takes its work back.
    bWorkerHeld = bHoldWorker && bTakeBack;
    if (!bWorkerHeld) ResumeThread(thread);
    return TRUE;
}

void JobStream::StopWorker() {
    if (!hWorker) return;
    CatchUp();
    bStop = TRUE;
    SetEvent(hWork);
    if (bWorkerHeld) ResumeThread(hWorker);
    bWorkerHeld = FALSE;
    WaitForSingleObject(hWorker, INFINITE);
    CloseHandle(hWorker);
    hWorker = nullptr;
    dwWorkerId = 0;
    bStop = FALSE;
}

void JobStream::SetWorker(BOOL allowed, BOOL earlyRenderings, BOOL takeBack) {
    // Renderings already handed over stay before those made here.
    if (!allowed || !earlyRenderings || !takeBack) StopWorker();
    bWorkerAllowed = allowed;
    bEarlyToWorker = earlyRenderings;
    bTakeBack = takeBack;
}

BOOL JobStream::OnWorker() const { return dwWorkerId != 0 && GetCurrentThreadId() == dwWorkerId; }

DWORD WINAPI JobStream::WorkerMain(LPVOID self) {
    static_cast<JobStream*>(self)->WorkerLoop();
    return 0;
}

void JobStream::WorkerLoop() {
    for (;;) {
        DWORD next = cDone.load();
        if (cSubmitted.load() == next) {
            if (bStop) return;
            WaitForSingleObject(hWork, INFINITE);
            continue;
        }
        LONG free = kRoleFree;
        if (!lRole.compare_exchange_strong(free, kRoleWorker)) {
            // The drawing thread is doing the work itself; when it leaves
            // some, it says so.
            WaitForSingleObject(hWork, INFINITE);
            continue;
        }
        next = cDone.load();
        if (next != cSubmitted.load()) {
            const ULONGLONG start = Now();
            Execute(aTasks[next % kTaskSlots]);
            counters.nsWorker += Now() - start;
            ++counters.cWorkerTasks;
            cDone.store(++next);
        }
        lRole.store(kRoleFree);
        // Woken only when what it waits for is done (the stores and loads of
        // both counts are sequentially consistent, so one side sees the other).
        if (next >= cWanted.load()) SetEvent(hDone);
    }
}

// On the drawing thread: the work up to `count` done here, in order, when
// the worker is not in the middle of a piece. FALSE: it is.
BOOL JobStream::TakeBack(DWORD count) {
    if (!bTakeBack) return FALSE;
    LONG free = kRoleFree;
    if (!lRole.compare_exchange_strong(free, kRoleDrawing)) return FALSE;
    // What the worker made before comes first.
    PumpLog();
    for (DWORD next = cDone.load(); next < count; ++next) {
        Execute(aTasks[next % kTaskSlots]);
        ++counters.cTakenBack;
        cDone.store(next + 1);
    }
    lRole.store(kRoleFree);
    if (cDone.load() != cSubmitted.load(std::memory_order_relaxed)) SetEvent(hWork);
    return TRUE;
}

void JobStream::WaitDone(DWORD count) {
    if (!hWorker) return;
    // Done or not, the bytes of the work done so far go out now.
    const ULONGLONG start = Now();
    ULONGLONG working = 0;  // work taken back is counted as such, not as waiting
    while (cDone.load() < count) {
        // The worker may be waiting for room for its bytes.
        PumpLog();
        if (cDone.load() >= count) break;
        const ULONGLONG takeStart = Now();
        if (TakeBack(count)) {
            working = Now() - takeStart;
            break;
        }
        // Without take-back, asleep until all of it is done; with it, until
        // the piece under way is, then the rest is done here. Never beyond
        // `count`: that piece may be the last one there is.
        cWanted.store(bTakeBack ? std::min(cDone.load() + 1, count) : count);
        if (cDone.load() >= cWanted.load()) continue;
        WaitForSingleObject(hDone, INFINITE);
    }
    PumpLog();
    counters.nsWaited += Now() - start - working;
}

void JobStream::RetireDone() {
    const DWORD done = cDone.load(std::memory_order_acquire);
    while (cRetired != done) Retire(aTasks[cRetired++ % kTaskSlots]);
}

void JobStream::CatchUp() {
    if (!hWorker) return;
    WaitDone(cSubmitted.load(std::memory_order_relaxed));
    RetireDone();
}

BOOL JobStream::LogWrite(const BYTE* bytes, DWORD length, DWORD error) {
    const LogEntry head{length, error};
    const DWORD need = sizeof head + length;
    if (need > kLogBytes) {
        // No write the stream makes is this long.
        LogWrite(nullptr, 0, ERROR_INVALID_DATA);
        bWorkerTorn = TRUE;
        return FALSE;
    }
    for (;;) {
        EnterCriticalSection(&csLog);
        if (kLogBytes - cbLog >= need) {
            std::memcpy(pLog + cbLog, &head, sizeof head);
            if (length) std::memcpy(pLog + cbLog + sizeof head, bytes, length);
            cbLog += need;
            LeaveCriticalSection(&csLog);
            return TRUE;
        }
        LeaveCriticalSection(&csLog);
        SetEvent(hDone);
        WaitForSingleObject(hLogRoom, INFINITE);
    }
}

void JobStream::PumpLog() {
    if (!pLog || !bLogLock) return;
    EnterCriticalSection(&csLog);
    std::swap(pLog, pLogOut);
    const DWORD taken = cbLog;
    cbLog = 0;
    LeaveCriticalSection(&csLog);
    if (taken == 0) return;
    SetEvent(hLogRoom);
    for (DWORD at = 0; at < taken;) {
        LogEntry head{};
        std::memcpy(&head, pLogOut + at, sizeof head);
        at += sizeof head;
        if (head.cb == 0)
            Latch(head.dwError);
        else
            WriteThrough(pLogOut + at, head.cb);
        at += head.cb;
    }
}

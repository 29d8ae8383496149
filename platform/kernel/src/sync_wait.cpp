// The one wait of the process. A blocked thread is listed as a waiter;
// whoever makes one of our objects signalled hands it to the listed waiters
// in arrival order (SatisfyWaitersLocked), which is what lets a pulse reach
// exactly the threads waiting at that moment. Objects of other areas only
// notify; the waiters then look at them themselves.
#include <algorithm>
#include <list>

#include "plat/clock.h"
#include "plat/sync.h"
#include "win/sync.h"

namespace plat {
namespace {

constexpr DWORD kPending = 0xFFFFFFFEu;

struct Waiter {
    const std::vector<std::shared_ptr<KernelObject>>* objects;
    bool waitAll;
    DWORD threadId;
    DWORD result = kPending;
};

std::list<Waiter*>& waiters() {  // under WaitLock()
    static auto* list = new std::list<Waiter*>;
    return *list;
}

// Under WaitLock(): takes the objects when the wait is satisfied now.
DWORD TryTakeLocked(const std::vector<std::shared_ptr<KernelObject>>& objects, bool waitAll, DWORD threadId) {
    if (waitAll) {
        for (const auto& object : objects)
            if (!object->IsSignaledLocked(threadId)) return kPending;
        DWORD result = WAIT_OBJECT_0;
        for (size_t i = 0; i < objects.size(); ++i) {
            if (objects[i]->AbandonedLocked() && result == WAIT_OBJECT_0)
                result = WAIT_ABANDONED_0 + static_cast<DWORD>(i);
            objects[i]->AcquireLocked(threadId);
        }
        return result;
    }
    for (size_t i = 0; i < objects.size(); ++i) {
        if (objects[i]->IsSignaledLocked(threadId)) {
            bool abandoned = objects[i]->AbandonedLocked();
            objects[i]->AcquireLocked(threadId);
            return (abandoned ? WAIT_ABANDONED_0 : WAIT_OBJECT_0) + static_cast<DWORD>(i);
        }
    }
    return kPending;
}

}  // namespace

void SatisfyWaitersLocked() {
    for (Waiter* waiter : waiters()) {
        if (waiter->result != kPending) continue;
        waiter->result = TryTakeLocked(*waiter->objects, waiter->waitAll, waiter->threadId);
    }
}

size_t PendingWaiters() {
    std::lock_guard<std::mutex> lock(WaitLock());
    size_t pending = 0;
    for (Waiter* waiter : waiters())
        if (waiter->result == kPending) ++pending;
    return pending;
}

DWORD WaitForObjects(const std::vector<std::shared_ptr<KernelObject>>& objects, bool waitAll,
                     std::chrono::steady_clock::time_point deadline, const std::function<bool()>& alsoWake) {
    const DWORD threadId = CurrentThreadId();
    const DWORD wokenByOther = WAIT_OBJECT_0 + static_cast<DWORD>(objects.size());
    constexpr auto kForever = std::chrono::steady_clock::time_point::max();
    std::unique_lock<std::mutex> lock(WaitLock());
    for (const auto& object : objects) object->WaitBeginLocked(threadId);
    auto settling = [&] {
        return std::any_of(objects.begin(), objects.end(),
                           [&](const std::shared_ptr<KernelObject>& o) { return o->SettlingLocked(threadId); });
    };

    Waiter self{&objects, waitAll, threadId};
    std::list<Waiter*>::iterator entry;
    bool listed = false;
    DWORD result = TryTakeLocked(objects, waitAll, threadId);
    while (result == kPending) {
        if (alsoWake && alsoWake()) {
            result = wokenByOther;
            break;
        }
        // A time-out waits for the broker's first word on its objects, so
        // that a poll (time-out 0) sees what is there.
        bool unsettled = settling();
        if (!unsettled && deadline <= std::chrono::steady_clock::now()) {
            result = WAIT_TIMEOUT;
            break;
        }
        if (!listed) {
            entry = waiters().insert(waiters().end(), &self);
            listed = true;
        }
        if (unsettled || deadline == kForever) {
            WaitCondition().wait(lock);
        } else {
            WaitCondition().wait_until(lock, deadline);
        }
        // Something handed over while we slept (even at the last moment) is ours.
        result = self.result != kPending ? self.result : TryTakeLocked(objects, waitAll, threadId);
    }
    if (listed) waiters().erase(entry);
    for (const auto& object : objects) object->WaitEndLocked(threadId);
    return result;
}

}  // namespace plat

DWORD WINAPI WaitForMultipleObjectsEx(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll, DWORD dwMilliseconds,
                                      BOOL bAlertable) {
    if (nCount == 0 || nCount > MAXIMUM_WAIT_OBJECTS || !lpHandles) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    std::vector<std::shared_ptr<plat::KernelObject>> objects;
    objects.reserve(nCount);
    for (DWORD i = 0; i < nCount; ++i) {
        auto object = plat::LookupHandle(lpHandles[i]);
        if (!object) return WAIT_FAILED;  // ERROR_INVALID_HANDLE is set
        if (!object->IsWaitable()) {
            SetLastError(ERROR_INVALID_HANDLE);
            return WAIT_FAILED;
        }
        objects.push_back(std::move(object));
    }
    if (bWaitAll) {
        // One object twice (through two handles) cannot be taken at once.
        auto sorted = objects;
        std::sort(sorted.begin(), sorted.end());
        if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return WAIT_FAILED;
        }
    }
    return plat::WaitForObjects(objects, bWaitAll != FALSE, plat::clock::Deadline(dwMilliseconds));
}

DWORD WINAPI WaitForMultipleObjects(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll, DWORD dwMilliseconds) {
    return WaitForMultipleObjectsEx(nCount, lpHandles, bWaitAll, dwMilliseconds, FALSE);
}

DWORD WINAPI WaitForSingleObjectEx(HANDLE hHandle, DWORD dwMilliseconds, BOOL bAlertable) {
    return WaitForMultipleObjectsEx(1, &hHandle, FALSE, dwMilliseconds, bAlertable);
}

DWORD WINAPI WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds) {
    return WaitForMultipleObjectsEx(1, &hHandle, FALSE, dwMilliseconds, FALSE);
}

// The process's kernel handle table. Every kernel object (event, mutex,
// thread, file, mapping, mailslot, find handle, token...) derives from
// KernelObject and is reached through a HANDLE. Named objects that the
// machine broker serves across processes derive from the same base, so
// callers never see the difference.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>

#include "win/types.h"

namespace plat {

enum class ObjectKind {
    Event,
    Mutex,
    Semaphore,
    Thread,
    Process,
    File,
    FileMapping,
    Mailslot,
    FindFile,
    Token,
    ChangeNotification,
    Other,
};

class KernelObject {
public:
    explicit KernelObject(ObjectKind kind) : kind_(kind) {}
    virtual ~KernelObject() = default;
    KernelObject(const KernelObject&) = delete;
    KernelObject& operator=(const KernelObject&) = delete;

    ObjectKind kind() const { return kind_; }

    // Waiting. A waitable object answers, under WaitLock(), whether a wait
    // by the given thread would be satisfied now, and takes what the wait
    // consumes (an auto-reset event's signal, a mutex's ownership, a
    // semaphore's count). Whoever changes an object's signal state does
    // so under WaitLock() and then calls NotifyWaiters().
    virtual bool IsWaitable() const { return false; }
    virtual bool IsSignaledLocked(DWORD /*threadId*/) const { return false; }
    virtual void AcquireLocked(DWORD /*threadId*/) {}
    // True when the satisfied wait found the object abandoned (mutexes).
    virtual bool AbandonedLocked() const { return false; }
    // Objects served by the machine broker learn when a thread starts and
    // ends a wait on them (to ask for the object and to give back what came
    // too late), and hold a time-out back while the broker's first answer
    // to the thread's request is on its way.
    virtual void WaitBeginLocked(DWORD /*threadId*/) {}
    virtual void WaitEndLocked(DWORD /*threadId*/) {}
    virtual bool SettlingLocked(DWORD /*threadId*/) const { return false; }

    // Called when a handle to the object is closed (before the table lets
    // go of its reference).
    virtual void OnHandleClosed() {}

private:
    ObjectKind kind_;
};

// Inserts an object and returns its new handle (never null, never
// INVALID_HANDLE_VALUE, never a pseudo handle).
HANDLE InsertHandle(std::shared_ptr<KernelObject> object);

// The object behind a handle, or null with ERROR_INVALID_HANDLE set.
// Pseudo handles (GetCurrentProcess, GetCurrentThread) are resolved too.
std::shared_ptr<KernelObject> LookupHandle(HANDLE handle);

void SetInvalidHandleError();

// As LookupHandle, also null with ERROR_INVALID_HANDLE when the object is
// of another kind.
template <class T>
std::shared_ptr<T> LookupHandleAs(HANDLE handle, ObjectKind kind) {
    auto object = LookupHandle(handle);
    if (!object) return nullptr;
    if (object->kind() != kind) {
        SetInvalidHandleError();
        return nullptr;
    }
    return std::static_pointer_cast<T>(object);
}

// Removes a handle from the table; false when it was not there.
bool RemoveHandle(HANDLE handle);

// Number of open handles in the table (for tests of leaks).
size_t OpenHandleCount();

// The one lock and condition under which every wait in the process looks
// at signal states.
std::mutex& WaitLock();
std::condition_variable& WaitCondition();
inline void NotifyWaiters() { WaitCondition().notify_all(); }

// Resolves the pseudo handles that name the calling thread and process.
// Set by the thread and process code of the kernel.
using PseudoResolver = std::shared_ptr<KernelObject> (*)(HANDLE);
void SetPseudoHandleResolver(PseudoResolver resolver);

}  // namespace plat

BOOL WINAPI CloseHandle(HANDLE hObject);

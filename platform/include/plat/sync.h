// The kernel's synchronisation objects as the platform sees them: the
// interfaces of events, mutexes and semaphores (so that objects served by
// the machine broker can stand behind the same handles), the namespace
// that resolves object names, and the wait that every waiting function of
// the platform goes through.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "plat/handles.h"

namespace plat {

// The calling thread's id (as GetCurrentThreadId).
DWORD CurrentThreadId();

class EventObject : public KernelObject {
public:
    EventObject() : KernelObject(ObjectKind::Event) {}
    virtual void Set() = 0;
    virtual void Reset() = 0;
    // Releases the threads waiting at this moment (all of them for a
    // manual-reset event, one for an auto-reset event) and leaves the
    // event reset.
    virtual void Pulse() = 0;
};

class MutexObject : public KernelObject {
public:
    MutexObject() : KernelObject(ObjectKind::Mutex) {}
    // False when the thread does not own the mutex.
    virtual bool Release(DWORD threadId) = 0;
};

class SemaphoreObject : public KernelObject {
public:
    SemaphoreObject() : KernelObject(ObjectKind::Semaphore) {}
    // ERROR_SUCCESS, or the error (ERROR_TOO_MANY_POSTS) with the count
    // unchanged. `previous` receives the count before the release.
    virtual DWORD Release(LONG count, LONG* previous) = 0;
};

// How a synchronisation object starts.
struct SyncParams {
    bool manualReset = false;   // events
    bool initialState = false;  // events
    bool initialOwner = false;  // mutexes: owned by the creating thread
    LONG initialCount = 0;      // semaphores
    LONG maximumCount = 1;      // semaphores
};

// A process-local event, mutex or semaphore (kind Event, Mutex or
// Semaphore); `creator` is the thread that owns an initially owned mutex.
std::shared_ptr<KernelObject> MakeLocalObject(ObjectKind kind, const SyncParams& params, DWORD creator);

// ---- names ---------------------------------------------------------------

// An object name split from its "Global\" or "Local\" prefix. `global` is
// true for "Global\" names and for every name of session 0, where the two
// namespaces are one.
struct ObjectName {
    bool global = false;
    std::u16string name;
};

enum class NameResult {
    Created,   // no such object: made with the request's parameters
    Opened,    // an existing object of the kind
    NotFound,  // open only, and no such object
    WrongKind, // the name belongs to an object of another kind
    Denied,    // exists in another security context
    Failed,    // the namespace could not answer; it has set the last error
};

// Resolves names. The default namespace is the process's own; the machine
// broker installs one that serves names across the machine's processes.
// `create` is null for the Open functions; for the Create functions it
// holds the parameters and a factory for a process-local object.
class ObjectNamespace {
public:
    struct CreateRequest {
        SyncParams params;
        std::function<std::shared_ptr<KernelObject>()> makeLocal;
    };
    virtual ~ObjectNamespace() = default;
    virtual NameResult Resolve(const ObjectName& name, ObjectKind kind, const CreateRequest* create,
                               std::shared_ptr<KernelObject>& object) = 0;
};

// Installs a namespace (null restores the process's own). The namespace
// must outlive its use.
void SetObjectNamespace(ObjectNamespace* space);

// ---- waiting -------------------------------------------------------------

// Waits until one (or, with waitAll, every) object is signalled for the
// calling thread and takes what the wait consumes; with waitAll all objects
// are taken at once or none. `alsoWake`, evaluated under WaitLock(), ends
// the wait with WAIT_OBJECT_0 + objects.size() when it turns true (message
// waits). Answers WAIT_OBJECT_0 + i, WAIT_ABANDONED_0 + i or WAIT_TIMEOUT.
DWORD WaitForObjects(const std::vector<std::shared_ptr<KernelObject>>& objects, bool waitAll,
                     std::chrono::steady_clock::time_point deadline,
                     const std::function<bool()>& alsoWake = nullptr);

// Under WaitLock(), after making objects signalled: hands them to the
// blocked waiters in the order they started waiting. Objects that only
// call NotifyWaiters() are picked up by the waiters themselves.
void SatisfyWaitersLocked();

// Threads blocked in a wait that nothing has satisfied yet (for tests that
// must know a thread is waiting before they signal).
size_t PendingWaiters();

}  // namespace plat

// Events, mutexes and semaphores of the process, and the namespace their
// names live in.
#include <algorithm>
#include <map>
#include <unordered_map>

#include "plat/machine.h"
#include "broker_client.h"
#include "sync_internal.h"
#include "win/string.h"
#include "win/sync.h"

namespace plat {
namespace {

// Every state change below happens under WaitLock(), followed by handing
// the object to waiters and a notification.
void Changed() {
    // Needs WaitLock() held. Waiters are served before they are woken, so the outcome is already
    // settled when a sleeper gets the lock and looks.
    SatisfyWaitersLocked();
    NotifyWaiters();
}

// The signal is a flag, not a count: two Set() calls with no wait between them leave one signal.
// Test and acquire have to share one hold of WaitLock(), or two threads could both take an
// auto-reset event.
class LocalEvent final : public EventObject {
public:
    LocalEvent(bool manualReset, bool signaled) : manualReset_(manualReset), signaled_(signaled) {}

    bool IsWaitable() const override { return true; }
    bool IsSignaledLocked(DWORD) const override { return signaled_; }
    void AcquireLocked(DWORD) override {
        if (!manualReset_) signaled_ = false;
    }

    void Set() override {
        std::lock_guard<std::mutex> lock(WaitLock());
        signaled_ = true;
        Changed();
    }
    void Reset() override {
        std::lock_guard<std::mutex> lock(WaitLock());
        // No Changed() here: clearing the signal cannot satisfy a waiter.
        signaled_ = false;
    }
    void Pulse() override {
        // Only the waiters already listed can take the signal before it
        // goes again.
        std::lock_guard<std::mutex> lock(WaitLock());
        signaled_ = true;
        SatisfyWaitersLocked();
        // Cleared before WaitLock() is released, so a thread that starts to wait later finds the
        // event unsignalled. For a manual-reset event this line is what ends the signal, as
        // AcquireLocked leaves it set.
        signaled_ = false;
        NotifyWaiters();
    }

private:
    const bool manualReset_;
    bool signaled_;
};

class LocalMutex;

// Which mutexes each thread owns, so they can be abandoned when it ends.
std::unordered_map<DWORD, std::vector<std::weak_ptr<LocalMutex>>>& ownedLocked() {
    // Reached under WaitLock(), which guards the map. It is allocated once and not destroyed, so a
    // thread that ends while the process's statics are being torn down can still use it. The
    // pointers are weak so that a listing does not keep a mutex alive.
    static auto* owned = new std::unordered_map<DWORD, std::vector<std::weak_ptr<LocalMutex>>>;
    return *owned;
}

// Under WaitLock(), owner_ is 0 exactly when recursion_ is 0, and an owned mutex stands once in
// its owner's list. AcquireLocked adds that entry; the last Release or AbandonMutexesOf removes
// it. Instances have to live in a shared_ptr, or weak_from_this() is empty and the mutex is missed
// when its owner ends.
class LocalMutex final : public MutexObject, public std::enable_shared_from_this<LocalMutex> {
public:
    bool IsWaitable() const override { return true; }
    // Also true for the owner, so a thread that waits again on a mutex it holds recurses and does
    // not block on itself.
    bool IsSignaledLocked(DWORD threadId) const override { return owner_ == 0 || owner_ == threadId; }
    bool AbandonedLocked() const override { return abandoned_; }
    void AcquireLocked(DWORD threadId) override {
        if (owner_ == threadId) {
            ++recursion_;
            return;
        }
        owner_ = threadId;
        recursion_ = 1;
        // The abandoned mark lasts until the next owner takes the mutex, so a wait that reports it
        // has to read AbandonedLocked() before calling AcquireLocked().
        abandoned_ = false;
        ownedLocked()[threadId].push_back(weak_from_this());
    }

    bool Release(DWORD threadId) override {
        std::lock_guard<std::mutex> lock(WaitLock());
        // The second test matters for a threadId of 0, which would otherwise match a free mutex
        // and take recursion_ below zero.
        if (owner_ != threadId || owner_ == 0) return false;
        if (--recursion_ == 0) {
            Disown();
            Changed();
        }
        return true;
    }

    // Under WaitLock(), as the owner ends.
    void AbandonLocked(DWORD threadId) {
        if (owner_ != threadId) return;
        // Disown() is not used here, because AbandonMutexesOf has already taken the thread's list
        // out of ownedLocked() and is walking it.
        owner_ = 0;
        recursion_ = 0;
        abandoned_ = true;
    }

private:
    void Disown() {
        // owner_ is the key, so it can be cleared only after the list has been updated. The same
        // pass drops entries whose mutex was destroyed while owned, and an emptied list leaves the
        // map, so threads that hold nothing take no entry.
        auto& list = ownedLocked()[owner_];
        list.erase(std::remove_if(list.begin(), list.end(),
                                  [this](const std::weak_ptr<LocalMutex>& m) {
                                      auto locked = m.lock();
                                      return !locked || locked.get() == this;
                                  }),
                   list.end());
        if (list.empty()) ownedLocked().erase(owner_);
        owner_ = 0;
    }

    DWORD owner_ = 0;
    LONG recursion_ = 0;
    bool abandoned_ = false;
};

class LocalSemaphore final : public SemaphoreObject {
public:
    LocalSemaphore(LONG count, LONG maximum) : count_(count), maximum_(maximum) {}

    bool IsWaitable() const override { return true; }
    bool IsSignaledLocked(DWORD) const override { return count_ > 0; }
    void AcquireLocked(DWORD) override { --count_; }

    DWORD Release(LONG count, LONG* previous) override {
        std::lock_guard<std::mutex> lock(WaitLock());
        // Written as a subtraction because count_ + count could overflow a LONG, while count_
        // stays within 0 to maximum_. With maximum_ 5 and count_ 3 there is room for 2: releasing
        // 3 fails, and neither count_ nor *previous is touched.
        if (count > maximum_ - count_) return ERROR_TOO_MANY_POSTS;
        if (previous) *previous = count_;
        count_ += count;
        Changed();
        return ERROR_SUCCESS;
    }

private:
    LONG count_;
    const LONG maximum_;
};

// ---- names ---------------------------------------------------------------

class ProcessNamespace final : public ObjectNamespace {
public:
    // One hold of lock_ covers lookup and insertion, so two threads creating the same name cannot
    // both get Created. makeLocal runs inside it and may take WaitLock(), so the order is lock_
    // first; calling Resolve with WaitLock() held could deadlock.
    NameResult Resolve(const ObjectName& name, ObjectKind kind, const CreateRequest* create,
                       std::shared_ptr<KernelObject>& object) override {
        std::lock_guard<std::mutex> guard(lock_);
        auto key = std::make_pair(name.global, name.name);
        auto it = names_.find(key);
        // The name goes with the object's last handle.
        if (it != names_.end()) {
            if (auto existing = it->second.lock()) {
                if (existing->kind() != kind) return NameResult::WrongKind;
                object = std::move(existing);
                return NameResult::Opened;
            }
            // An expired pointer means the name is free again. The entry has to go, because
            // emplace below does not replace the value of an existing key.
            names_.erase(it);
        }
        if (!create) return NameResult::NotFound;
        object = create->makeLocal();
        names_.emplace(key, object);
        return NameResult::Created;
    }

private:
    std::mutex lock_;
    std::map<std::pair<bool, std::u16string>, std::weak_ptr<KernelObject>> names_;
};

std::atomic<ObjectNamespace*> g_namespace{nullptr};

ObjectNamespace& CurrentNamespace() {
    static auto* own = new ProcessNamespace;
    // An installed namespace wins over the machine's, and the process's own is the fallback. The
    // pointer is read once, so a concurrent SetObjectNamespace cannot turn it null between test
    // and use.
    ObjectNamespace* installed = g_namespace.load();
    if (installed) return *installed;
    // Inside a machine, names are the machine's: its broker serves them.
    if (ObjectNamespace* machine = broker_client::Namespace()) return *machine;
    return *own;
}

bool StartsWith(const std::u16string& s, std::u16string_view prefix) {
    if (s.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        char16_t c = s[i];
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
        if (c != prefix[i]) return false;
    }
    return true;
}

}  // namespace

// Splits the prefix off; false with the last error set when the name is
// not a valid object name.
bool sync_internal::ParseName(LPCWSTR text, ObjectName& out) {
    std::u16string name(text);
    bool global = false;
    // Case does not matter: GLOBAL\Foo loses 7 characters and becomes Foo with global set. The
    // prefix has to go before the checks below, since its own backslash would fail the search and
    // its length does not count towards MAX_PATH.
    if (StartsWith(name, u"global\\")) {
        global = true;
        name.erase(0, 7);
    } else if (StartsWith(name, u"local\\")) {
        name.erase(0, 6);
    }
    if (name.size() > MAX_PATH) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return false;
    }
    if (name.find(u'\\') != std::u16string::npos) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return false;
    }
    out.global = global || plat::machine::CurrentSession() == 0;
    out.name = std::move(name);
    return true;
}

namespace {
using sync_internal::ParseName;

HANDLE CreateObject(ObjectKind kind, const SyncParams& params, LPCWSTR name) {
    DWORD creator = CurrentThreadId();
    // The lambda refers to this call's locals, so a namespace may run makeLocal during Resolve but
    // must not keep it for later.
    ObjectNamespace::CreateRequest request{params, [&] { return MakeLocalObject(kind, params, creator); }};
    std::shared_ptr<KernelObject> object;
    DWORD error = ERROR_SUCCESS;
    if (!name || !*name) {
        object = request.makeLocal();
    } else {
        ObjectName parsed;
        if (!ParseName(name, parsed)) return nullptr;
        switch (CurrentNamespace().Resolve(parsed, kind, &request, object)) {
            case NameResult::Created: break;
            case NameResult::Opened: error = ERROR_ALREADY_EXISTS; break;
            case NameResult::Denied: SetLastError(ERROR_ACCESS_DENIED); return nullptr;
            case NameResult::Failed: return nullptr;
            case NameResult::WrongKind:
            case NameResult::NotFound: SetLastError(ERROR_INVALID_HANDLE); return nullptr;
        }
    }
    if (!object) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    HANDLE handle = InsertHandle(std::move(object));
    SetLastError(error);  // callers look for ERROR_ALREADY_EXISTS after success
    return handle;
}

HANDLE OpenObject(ObjectKind kind, LPCWSTR name) {
    if (!name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    ObjectName parsed;
    if (!ParseName(name, parsed)) return nullptr;
    std::shared_ptr<KernelObject> object;
    switch (CurrentNamespace().Resolve(parsed, kind, nullptr, object)) {
        case NameResult::Opened:
        case NameResult::Created: return InsertHandle(std::move(object));
        case NameResult::NotFound: SetLastError(ERROR_FILE_NOT_FOUND); return nullptr;
        case NameResult::Denied: SetLastError(ERROR_ACCESS_DENIED); return nullptr;
        case NameResult::Failed: return nullptr;
        case NameResult::WrongKind: SetLastError(ERROR_INVALID_HANDLE); return nullptr;
    }
    return nullptr;
}

// Names given in the 8-bit forms are in the system code page.
std::u16string Widen(LPCSTR text) {
    // With -1 the length includes the terminator: "abc" gives 4, and the resize to 3 keeps a stray
    // zero out of the name.
    int length = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
    if (length <= 0) return {};
    std::u16string out(static_cast<size_t>(length), u'\0');
    MultiByteToWideChar(CP_ACP, 0, text, -1, out.data(), length);
    out.resize(static_cast<size_t>(length) - 1);
    return out;
}

template <class F>
HANDLE WithWideName(LPCSTR name, F f) {
    if (!name) return f(nullptr);
    std::u16string wide = Widen(name);
    return f(wide.c_str());
}

}  // namespace

std::shared_ptr<KernelObject> MakeLocalObject(ObjectKind kind, const SyncParams& params, DWORD creator) {
    switch (kind) {
        case ObjectKind::Event: return std::make_shared<LocalEvent>(params.manualReset, params.initialState);
        case ObjectKind::Semaphore:
            return std::make_shared<LocalSemaphore>(params.initialCount, params.maximumCount);
        case ObjectKind::Mutex: {
            auto mutex = std::make_shared<LocalMutex>();
            if (params.initialOwner) {
                // The new mutex is still private to this call, but AcquireLocked also writes the
                // shared ownedLocked() map, which needs WaitLock().
                std::lock_guard<std::mutex> lock(WaitLock());
                mutex->AcquireLocked(creator);
            }
            return mutex;
        }
        default: return nullptr;
    }
}

void SetObjectNamespace(ObjectNamespace* space) { g_namespace.store(space); }

void sync_internal::AbandonMutexesOf(DWORD threadId) {
    std::lock_guard<std::mutex> lock(WaitLock());
    auto it = ownedLocked().find(threadId);
    if (it == ownedLocked().end()) return;
    // Taken out and erased first, because the host may give the same id to a later thread, which
    // must not inherit the list.
    auto list = std::move(it->second);
    ownedLocked().erase(it);
    for (auto& weak : list)
        if (auto mutex = weak.lock()) mutex->AbandonLocked(threadId);
    Changed();
}

void sync_internal::AbandonAllMutexesOf(DWORD threadId) {
    AbandonMutexesOf(threadId);
    broker_client::AbandonMutexesOf(threadId);
}

}  // namespace plat

using plat::ObjectKind;

HANDLE WINAPI CreateEventW(LPSECURITY_ATTRIBUTES, BOOL bManualReset, BOOL bInitialState, LPCWSTR lpName) {
    plat::SyncParams params;
    params.manualReset = bManualReset != FALSE;
    params.initialState = bInitialState != FALSE;
    return plat::CreateObject(ObjectKind::Event, params, lpName);
}

HANDLE WINAPI CreateEventA(LPSECURITY_ATTRIBUTES attributes, BOOL bManualReset, BOOL bInitialState, LPCSTR lpName) {
    return plat::WithWideName(lpName, [&](LPCWSTR name) { return CreateEventW(attributes, bManualReset, bInitialState, name); });
}

HANDLE WINAPI OpenEventW(DWORD, BOOL, LPCWSTR lpName) { return plat::OpenObject(ObjectKind::Event, lpName); }

HANDLE WINAPI OpenEventA(DWORD access, BOOL inherit, LPCSTR lpName) {
    return plat::WithWideName(lpName, [&](LPCWSTR name) { return OpenEventW(access, inherit, name); });
}

namespace {
template <class F>
BOOL WithEvent(HANDLE handle, F f) {
    // The shared pointer keeps the event alive during f, even if another thread closes the handle
    // meanwhile. On a failed lookup no error is set here.
    auto event = plat::LookupHandleAs<plat::EventObject>(handle, ObjectKind::Event);
    if (!event) return FALSE;
    f(*event);
    return TRUE;
}
}  // namespace

BOOL WINAPI SetEvent(HANDLE hEvent) {
    return WithEvent(hEvent, [](plat::EventObject& e) { e.Set(); });
}
BOOL WINAPI ResetEvent(HANDLE hEvent) {
    return WithEvent(hEvent, [](plat::EventObject& e) { e.Reset(); });
}
BOOL WINAPI PulseEvent(HANDLE hEvent) {
    return WithEvent(hEvent, [](plat::EventObject& e) { e.Pulse(); });
}

HANDLE WINAPI CreateMutexW(LPSECURITY_ATTRIBUTES, BOOL bInitialOwner, LPCWSTR lpName) {
    plat::SyncParams params;
    // Takes effect when the mutex is created; if the name already exists in the process's own
    // namespace, the caller gets ERROR_ALREADY_EXISTS and does not own it.
    params.initialOwner = bInitialOwner != FALSE;
    return plat::CreateObject(ObjectKind::Mutex, params, lpName);
}

HANDLE WINAPI CreateMutexA(LPSECURITY_ATTRIBUTES attributes, BOOL bInitialOwner, LPCSTR lpName) {
    return plat::WithWideName(lpName, [&](LPCWSTR name) { return CreateMutexW(attributes, bInitialOwner, name); });
}

HANDLE WINAPI OpenMutexW(DWORD, BOOL, LPCWSTR lpName) { return plat::OpenObject(ObjectKind::Mutex, lpName); }

HANDLE WINAPI OpenMutexA(DWORD access, BOOL inherit, LPCSTR lpName) {
    return plat::WithWideName(lpName, [&](LPCWSTR name) { return OpenMutexW(access, inherit, name); });
}

BOOL WINAPI ReleaseMutex(HANDLE hMutex) {
    auto mutex = plat::LookupHandleAs<plat::MutexObject>(hMutex, ObjectKind::Mutex);
    if (!mutex) return FALSE;
    if (!mutex->Release(plat::CurrentThreadId())) {
        SetLastError(ERROR_NOT_OWNER);
        return FALSE;
    }
    return TRUE;
}

HANDLE WINAPI CreateSemaphoreW(LPSECURITY_ATTRIBUTES, LONG lInitialCount, LONG lMaximumCount, LPCWSTR lpName) {
    // Checked before the name is looked up, so bad counts fail even if the semaphore exists. It
    // also sets up the range that LocalSemaphore::Release relies on, a count between 0 and the
    // maximum.
    if (lMaximumCount <= 0 || lInitialCount < 0 || lInitialCount > lMaximumCount) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    plat::SyncParams params;
    params.initialCount = lInitialCount;
    params.maximumCount = lMaximumCount;
    return plat::CreateObject(ObjectKind::Semaphore, params, lpName);
}

HANDLE WINAPI CreateSemaphoreA(LPSECURITY_ATTRIBUTES attributes, LONG lInitialCount, LONG lMaximumCount,
                               LPCSTR lpName) {
    return plat::WithWideName(
        lpName, [&](LPCWSTR name) { return CreateSemaphoreW(attributes, lInitialCount, lMaximumCount, name); });
}

HANDLE WINAPI OpenSemaphoreW(DWORD, BOOL, LPCWSTR lpName) { return plat::OpenObject(ObjectKind::Semaphore, lpName); }

HANDLE WINAPI OpenSemaphoreA(DWORD access, BOOL inherit, LPCSTR lpName) {
    return plat::WithWideName(lpName, [&](LPCWSTR name) { return OpenSemaphoreW(access, inherit, name); });
}

BOOL WINAPI ReleaseSemaphore(HANDLE hSemaphore, LONG lReleaseCount, LPLONG lpPreviousCount) {
    auto semaphore = plat::LookupHandleAs<plat::SemaphoreObject>(hSemaphore, ObjectKind::Semaphore);
    if (!semaphore) return FALSE;
    // A negative count would pass the room check in Release and lower the semaphore.
    if (lReleaseCount <= 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    DWORD error = semaphore->Release(lReleaseCount, lpPreviousCount);
    if (error != ERROR_SUCCESS) {
        SetLastError(error);
        return FALSE;
    }
    return TRUE;
}

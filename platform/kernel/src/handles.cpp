#include "plat/handles.h"

#include <atomic>
#include <unordered_map>

#include "win/error.h"

namespace plat {
namespace {

// Handle values are multiples of 4 as on Windows, starting well above the
// small numbers so that a stray integer is not mistaken for a handle.
constexpr uintptr_t kFirstHandle = 0x1000;

struct Table {
    std::mutex lock;
    std::unordered_map<uintptr_t, std::shared_ptr<KernelObject>> objects;
    uintptr_t next = kFirstHandle;
};

Table& table() {
    static Table* t = new Table;  // outlives static destructors of other objects
    return *t;
}

std::atomic<PseudoResolver> g_pseudo{nullptr};

bool IsPseudo(HANDLE h) {
    auto v = reinterpret_cast<intptr_t>(h);
    return v == -1 || v == -2;
}

}  // namespace

void SetInvalidHandleError() { SetLastError(ERROR_INVALID_HANDLE); }

HANDLE InsertHandle(std::shared_ptr<KernelObject> object) {
    Table& t = table();
    std::lock_guard<std::mutex> guard(t.lock);
    uintptr_t value = t.next;
    t.next += 4;
    t.objects.emplace(value, std::move(object));
    return reinterpret_cast<HANDLE>(value);
}

std::shared_ptr<KernelObject> LookupHandle(HANDLE handle) {
    if (IsPseudo(handle)) {
        if (auto resolve = g_pseudo.load()) {
            if (auto object = resolve(handle)) return object;
        }
        SetInvalidHandleError();
        return nullptr;
    }
    Table& t = table();
    std::lock_guard<std::mutex> guard(t.lock);
    auto it = t.objects.find(reinterpret_cast<uintptr_t>(handle));
    if (it == t.objects.end()) {
        SetInvalidHandleError();
        return nullptr;
    }
    return it->second;
}

bool RemoveHandle(HANDLE handle) {
    std::shared_ptr<KernelObject> object;
    {
        Table& t = table();
        std::lock_guard<std::mutex> guard(t.lock);
        auto it = t.objects.find(reinterpret_cast<uintptr_t>(handle));
        if (it == t.objects.end()) return false;
        object = std::move(it->second);
        t.objects.erase(it);
    }
    object->OnHandleClosed();
    return true;  // the object itself dies with its last reference, outside the lock
}

size_t OpenHandleCount() {
    Table& t = table();
    std::lock_guard<std::mutex> guard(t.lock);
    return t.objects.size();
}

std::mutex& WaitLock() {
    static std::mutex* m = new std::mutex;
    return *m;
}

std::condition_variable& WaitCondition() {
    static std::condition_variable* c = new std::condition_variable;
    return *c;
}

void SetPseudoHandleResolver(PseudoResolver resolver) { g_pseudo.store(resolver); }

}  // namespace plat

BOOL WINAPI CloseHandle(HANDLE hObject) {
    // Closing a pseudo handle is a harmless no-op on Windows.
    auto v = reinterpret_cast<intptr_t>(hObject);
    if (v == -2) return TRUE;
    if (!plat::RemoveHandle(hObject)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

// Counts the bytes of the C heap in use, for the benchmarks' peak memory:
// the program's malloc family wraps the C library's own (every shared
// library of the process, the platform's heaps and the driver included,
// allocates through it). The count is the usable size of each block.
#include <malloc.h>

#include <atomic>
#include <cerrno>
#include <cstddef>

#include "support/heap_peak.h"

// Sanitizers bring their own allocator: there the figures stay 0.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KORV_HEAP_COUNT 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define KORV_HEAP_COUNT 0
#endif
#endif
#ifndef KORV_HEAP_COUNT
#define KORV_HEAP_COUNT 1
#endif

#if KORV_HEAP_COUNT
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);
}

#endif

namespace {

std::atomic<long long> g_live{0};
std::atomic<long long> g_peak{0};

#if KORV_HEAP_COUNT

void Add(void* p) {
    if (!p) return;
    const long long now = g_live.fetch_add(static_cast<long long>(malloc_usable_size(p))) +
                          static_cast<long long>(malloc_usable_size(p));
    long long peak = g_peak.load(std::memory_order_relaxed);
    while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
    }
}

void Remove(void* p) {
    if (p) g_live.fetch_sub(static_cast<long long>(malloc_usable_size(p)));
}
#endif

}  // namespace

namespace korv::bench {

long long HeapInUse() { return g_live.load(); }
void ResetHeapPeak() { g_peak.store(g_live.load()); }
long long HeapPeak() { return g_peak.load(); }

}  // namespace korv::bench

#if KORV_HEAP_COUNT
extern "C" {

void* malloc(size_t n) {
    void* p = __libc_malloc(n);
    Add(p);
    return p;
}

void* calloc(size_t n, size_t size) {
    void* p = __libc_calloc(n, size);
    Add(p);
    return p;
}

void* realloc(void* old, size_t n) {
    const long long before = old ? static_cast<long long>(malloc_usable_size(old)) : 0;
    void* p = __libc_realloc(old, n);
    if (p || n == 0) {
        g_live.fetch_sub(before);
        Add(p);
    }
    return p;
}

void free(void* p) {
    Remove(p);
    __libc_free(p);
}

void* memalign(size_t alignment, size_t n) {
    void* p = __libc_memalign(alignment, n);
    Add(p);
    return p;
}

void* aligned_alloc(size_t alignment, size_t n) { return memalign(alignment, n); }

int posix_memalign(void** out, size_t alignment, size_t n) {
    if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0) return EINVAL;
    void* p = memalign(alignment, n);
    if (!p) return ENOMEM;
    *out = p;
    return 0;
}

void* valloc(size_t n) { return memalign(4096, n); }
void* pvalloc(size_t n) { return memalign(4096, (n + 4095) & ~size_t(4095)); }

}  // extern "C"
#endif

// Which driver-visible records the engine made, so that services can
// refuse pointers it never handed out.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <unordered_map>

namespace gdi::eng {

// Stamps of registry contents, never handed out twice in a process: a
// stamp seen once names one content of one registry for good.
inline std::atomic<uint64_t> g_registryStamps{1};

template <class Public, class Object>
class PointerRegistry {
public:
    void Add(const Public* p, Object* object) {
        std::lock_guard guard(lock_);
        map_[p] = object;
        stamp_.store(NewStamp(), std::memory_order_release);
    }
    void Remove(const Public* p) {
        std::lock_guard guard(lock_);
        map_.erase(p);
        stamp_.store(NewStamp(), std::memory_order_release);
    }
    // A driver asks for the same record many times in a row (a font once
    // per glyph): each thread keeps its last answer while nothing was added
    // or removed since.
    Object* Find(const Public* p) {
        if (!p) return nullptr;
        thread_local Last last;
        const uint64_t stamp = stamp_.load(std::memory_order_acquire);
        if (last.registry == this && last.stamp == stamp && last.key == p) return last.object;
        std::lock_guard guard(lock_);
        auto it = map_.find(p);
        Object* object = it == map_.end() ? nullptr : it->second;
        last = {this, stamp_.load(std::memory_order_relaxed), p, object};
        return object;
    }

private:
    struct Last {
        const PointerRegistry* registry = nullptr;
        uint64_t stamp = 0;
        const Public* key = nullptr;
        Object* object = nullptr;
    };
    static uint64_t NewStamp() { return g_registryStamps.fetch_add(1, std::memory_order_relaxed); }

    std::mutex lock_;
    std::unordered_map<const Public*, Object*> map_;
    std::atomic<uint64_t> stamp_{NewStamp()};
};

}  // namespace gdi::eng

// Which driver-visible records the engine made, so that services can
// refuse pointers it never handed out.
#pragma once

#include <mutex>
#include <unordered_map>

namespace gdi::eng {

template <class Public, class Object>
class PointerRegistry {
public:
    void Add(const Public* p, Object* object) {
        std::lock_guard guard(lock_);
        map_[p] = object;
    }
    void Remove(const Public* p) {
        std::lock_guard guard(lock_);
        map_.erase(p);
    }
    Object* Find(const Public* p) {
        if (!p) return nullptr;
        std::lock_guard guard(lock_);
        auto it = map_.find(p);
        return it == map_.end() ? nullptr : it->second;
    }

private:
    std::mutex lock_;
    std::unordered_map<const Public*, Object*> map_;
};

}  // namespace gdi::eng

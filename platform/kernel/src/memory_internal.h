// Limits shared by the kernel's memory functions.
#pragma once

#include <cstdint>
#include <cstdlib>

#include "win/types.h"

namespace plat::memory_internal {

// Larger requests fail with ERROR_NOT_ENOUGH_MEMORY before reaching the
// system allocator, so an absurd size is a clean failure (also under the
// sanitizers, which abort on such sizes).
constexpr SIZE_T kMaxBlock = SIZE_T{1} << 36;

// A static built at compile time whose destructor never runs, for the
// bookkeeping that must outlive every other static.
template <typename T>
union NeverDestroyed {
    T value;
    constexpr NeverDestroyed() : value() {}
    ~NeverDestroyed() {}
};

inline uint64_t HashOfAddress(uintptr_t key) { return (static_cast<uint64_t>(key) >> 4) * 0x9E3779B97F4A7C15ull; }

// A flat table of slots keyed by a block's address (SlotT has `key`, 0 for
// an empty slot, and is trivially copyable): open addressing with linear
// probing, no node per block. Not locked: its owner's lock guards it.
template <typename SlotT>
struct AddressTable {
    SlotT* slots = nullptr;  // calloc'ed; mask + 1 of them
    size_t mask = 0;
    size_t count = 0;

    size_t Home(uintptr_t key) const { return static_cast<size_t>(HashOfAddress(key) >> 12) & mask; }

    SlotT* Find(uintptr_t key) {
        if (!slots || !key) return nullptr;
        for (size_t i = Home(key);; i = (i + 1) & mask) {
            if (slots[i].key == key) return &slots[i];
            if (slots[i].key == 0) return nullptr;
        }
    }

    // Whether `extra` more slots fit. Past half full the table grows (its
    // slots move); should that fail, the room left still serves (one slot
    // always stays empty to end the probes).
    bool MakeRoom(size_t extra) {
        if ((count + extra) * 2 <= mask + 1) return true;
        return Grow() || (slots && count + extra + 1 <= mask + 1);
    }

    // False when the table has no room and cannot grow (out of memory).
    bool Insert(const SlotT& slot) {
        if (!MakeRoom(1)) return false;
        size_t i = Home(slot.key);
        while (slots[i].key) i = (i + 1) & mask;
        slots[i] = slot;
        ++count;
        return true;
    }

    // Without tombstones: later slots of the same run move back into the
    // hole when their home allows it.
    void Erase(SlotT* slot) {
        size_t hole = static_cast<size_t>(slot - slots);
        for (size_t j = (hole + 1) & mask; slots[j].key; j = (j + 1) & mask) {
            const size_t home = Home(slots[j].key);
            const bool stays = hole <= j ? (hole < home && home <= j) : (hole < home || home <= j);
            if (stays) continue;
            slots[hole] = slots[j];
            hole = j;
        }
        slots[hole] = SlotT{};
        --count;
    }

    // Every live slot, in no order.
    template <typename F>
    void ForEach(F&& f) const {
        for (size_t i = 0; slots && i <= mask; ++i)
            if (slots[i].key) f(slots[i]);
    }

    void Clear() {
        std::free(slots);
        slots = nullptr;
        mask = count = 0;
    }

    bool Grow() {
        const size_t capacity = slots ? (mask + 1) * 2 : 64;
        auto* grown = static_cast<SlotT*>(std::calloc(capacity, sizeof(SlotT)));
        if (!grown) return false;
        SlotT* old = slots;
        const size_t oldCapacity = slots ? mask + 1 : 0;
        slots = grown;
        mask = capacity - 1;
        for (size_t i = 0; i < oldCapacity; ++i) {
            if (!old[i].key) continue;
            size_t j = Home(old[i].key);
            while (slots[j].key) j = (j + 1) & mask;
            slots[j] = old[i];
        }
        std::free(old);
        return true;
    }
};

}  // namespace plat::memory_internal

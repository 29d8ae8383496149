/*
 * Makes a chosen call of a given kind fail on demand. Arming, from code or from the environment,
 * sets a countdown for the kind; callers ask ShouldFail at each attempt, which counts down and
 * reports when to fail. The counters are atomic and shared by the whole process.
 */
#include "plat/faults.h"

#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>

namespace plat::faults {
namespace {

constexpr size_t kKinds = static_cast<size_t>(Kind::Count_);
// Indexed by the value of Kind, so the order must match that enum.
constexpr const char* kNames[kKinds] = {"heap",           "global",        "virtual",
                                        "file_write",     "registry_write", "write_printer",
                                        "write_printer_short", "stretch_dibits", "service_start", "thread",
                                        "spool_file"};

struct State {
    // Remaining calls before the failing one; 0 = disarmed.
    std::array<std::atomic<uint32_t>, kKinds> countdown{};
    // Further calls that fail in a row once the armed one has failed.
    std::array<std::atomic<uint32_t>, kKinds> repeat{};
    std::atomic<bool> any{false};

    State() {
        // KORV_FAULTS="heap:3,file_write:1" arms kinds for this process.
        const char* env = std::getenv("KORV_FAULTS");
        if (!env) return;
        std::string spec(env);
        size_t pos = 0;
        while (pos < spec.size()) {
            size_t end = spec.find(',', pos);
            if (end == std::string::npos) end = spec.size();
            std::string item = spec.substr(pos, end - pos);
            size_t colon = item.find(':');
            if (colon != std::string::npos) {
                std::string name = item.substr(0, colon);
                // Text that isn't a number parses as 0, and the test below then skips the item.
                uint32_t n = static_cast<uint32_t>(std::strtoul(item.c_str() + colon + 1, nullptr, 10));
                for (size_t k = 0; k < kKinds; ++k) {
                    if (name == kNames[k] && n) {
                        countdown[k] = n;
                        any = true;
                    }
                }
            }
            pos = end + 1;
        }
    }
};

State& state() {
    // Created on first use, which is when the environment is read, and never destroyed, so calls
    // during exit still find it.
    static State* s = new State;
    return *s;
}

}  // namespace

// With n = 3 and times = 2, calls one and two pass, three and four fail, and five passes. An n of
// 0 disarms the kind.
void Arm(Kind kind, uint32_t n, uint32_t times) {
    State& s = state();
    s.repeat[static_cast<size_t>(kind)] = n && times > 1 ? times - 1 : 0;
    s.countdown[static_cast<size_t>(kind)] = n;
    if (n) s.any = true;
}

void DisarmAll() {
    State& s = state();
    for (auto& c : s.countdown) c = 0;
    for (auto& r : s.repeat) r = 0;
    s.any = false;
}

bool ShouldFail(Kind kind) {
    State& s = state();
    // Quick way out while nothing has been armed.
    if (!s.any.load(std::memory_order_relaxed)) return false;
    auto& c = s.countdown[static_cast<size_t>(kind)];
    uint32_t cur = c.load();
    while (cur != 0) {
        // A failed exchange reloads cur, so each call takes exactly one step and only the one
        // going from 1 to 0 fails.
        if (c.compare_exchange_weak(cur, cur - 1)) return cur == 1;
    }
    auto& r = s.repeat[static_cast<size_t>(kind)];
    uint32_t left = r.load();
    while (left != 0) {
        if (r.compare_exchange_weak(left, left - 1)) return true;
    }
    return false;
}

const char* Name(Kind kind) { return kNames[static_cast<size_t>(kind)]; }

}  // namespace plat::faults

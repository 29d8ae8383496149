/*
 * Holds the fakes' shared settings, log and counters; g_lock guards the log, which TakeLog moves
 * out, while Cfg and Realizations return plain references without locking.
 */
#include "recorder.h"

#include <mutex>

namespace gdifake {

namespace {
std::mutex g_lock;
std::vector<std::string> g_log;
}  // namespace

Config& Cfg() {
    static Config config;
    return config;
}

void Log(const std::string& line) {
    std::lock_guard guard(g_lock);
    g_log.push_back(line);
}

std::vector<std::string> TakeLog() {
    std::lock_guard guard(g_lock);
    return std::move(g_log);
}

std::atomic<int>& LivePdevs() {
    static std::atomic<int> live{0};
    return live;
}

int& Realizations() {
    static int n = 0;
    return n;
}

}  // namespace gdifake

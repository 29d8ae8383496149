/*
 * Keeps the process-wide regional settings behind one mutex. Current hands out a copy; Set
 * replaces the whole object and calls Publish with the lock still held. Publish refreshes two
 * atomics, so the code page getters do not take the mutex. Reset reads the environment again
 * through Defaults.
 */
#include "plat/locale_settings.h"

#include <atomic>
#include <cstdlib>
#include <mutex>

namespace plat::locale {
namespace {

Settings Defaults() {
    Settings s;
    if (const char* env = std::getenv("KORV_CODEPAGE")) {
        char* end = nullptr;
        unsigned long cp = std::strtoul(env, &end, 10);
        if (end != env && *end == 0 && cp > 0 && cp < 65536) s.codePage = static_cast<UINT>(cp);
    }
    return s;
}

struct Store {
    std::mutex lock;
    Settings settings = Defaults();
    std::atomic<UINT> codePage{0};
    std::atomic<UINT> oemCodePage{0};

    Store() { Publish(); }
    void Publish() {
        codePage = settings.codePage;
        UINT oem = settings.oemCodePage;
        // An OEM page of 0 means it is derived: 1252 gives 437, while 932 gives 932.
        if (oem == 0) oem = settings.codePage == 1252 ? 437 : settings.codePage;
        oemCodePage = oem;
    }
};

Store& store() {
    static Store* s = new Store;
    return *s;
}

}  // namespace

Settings Current() {
    Store& s = store();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.settings;
}

void Set(const Settings& settings) {
    Store& s = store();
    std::lock_guard<std::mutex> guard(s.lock);
    s.settings = settings;
    s.Publish();
}

void Reset() { Set(Defaults()); }

UINT SystemCodePage() { return store().codePage; }
UINT OemCodePage() { return store().oemCodePage; }

}  // namespace plat::locale

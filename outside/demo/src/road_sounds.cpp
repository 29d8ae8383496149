/*
 * Subclasses a window and notes which sound event its display held whenever handling a WM_COPYDATA
 * message added matching calls to the machine's sound record. The constructor installs the
 * watching procedure, the destructor puts the former one back, and the report line is built from
 * what was heard between. All of it shares one global watch, so a second object would reset the
 * first one's list.
 */
#include "road_sounds.h"

#include <vector>

#include "options.h"
#include "plat/scripted_user.h"
#include "psw.h"

namespace korv::demo {

namespace {

namespace script = plat::user::script;

// The window's own calls carry these flags; its retries are synchronous.
constexpr DWORD kChoiceFlags = SND_FILENAME | SND_NOWAIT | SND_NOSTOP | SND_ASYNC;

struct Heard {
    std::u16string event;
    bool busy;
};
struct Watch {
    HWND window = nullptr;
    WNDPROC procedure = nullptr;
    size_t mark = 0;  // calls in the machine's record before the road
    std::vector<Heard> heard;
};
Watch g_watch;

// Counts this process's calls with exactly the window's flags, so synchronous retries and other
// programs' sounds stay out; optionally appends the matches to `calls`.
size_t Choices(std::vector<script::SoundCall>* calls = nullptr) {
    size_t n = 0;
    for (const script::SoundCall& c : script::Sounds()) {
        if (c.flags != kChoiceFlags || c.processId != GetCurrentProcessId()) continue;
        ++n;
        if (calls) calls->push_back(c);
    }
    return n;
}

LRESULT CALLBACK Watcher(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg != WM_COPYDATA) return CallWindowProcW(g_watch.procedure, hwnd, msg, wParam, lParam);
    // Counted before the window handles the message, so that only calls made during it are noted:
    // with 2 before and 3 after, just index 2 is added.
    const size_t before = Choices();
    const LRESULT r = CallWindowProcW(g_watch.procedure, hwnd, msg, wParam, lParam);
    std::vector<script::SoundCall> calls;
    Choices(&calls);
    // Read after the window's procedure ran, so it is the event this message left in the display.
    const LPCWSTR event = Win().display.pszSound;
    for (size_t i = before; i < calls.size(); ++i) g_watch.heard.push_back({event ? event : u"?", !calls[i].played});
    return r;
}

std::string Narrow(const std::u16string& s) {
    std::string out;
    // Works per UTF-16 unit, so a surrogate pair becomes two question marks.
    for (char16_t c : s) out += c < 0x80 ? char(c) : '?';
    return out;
}

}  // namespace

RoadSounds::RoadSounds(HWND window) {
    g_watch = Watch{};
    g_watch.window = window;
    g_watch.mark = Choices();
    g_watch.procedure = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(Watcher)));
}

RoadSounds::~RoadSounds() {
    // The window may have been destroyed before this object.
    if (IsWindow(g_watch.window) && g_watch.procedure)
        SetWindowLongPtrW(g_watch.window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(g_watch.procedure));
    g_watch = Watch{};
}

std::string RoadSounds::Line() const {
    const PswWindow& w = Win();
    std::string scheme = SoundSchemeLoaded() ? "scheme \"" + Narrow(ReadSoundScheme(Psw().printerName)) + "\""
                                             : "no sound scheme installed";
    scheme += ", SoundMessage " + std::to_string(w.soundMessage);
    if (g_watch.heard.empty()) return "no sound along the road (" + scheme + ")";
    std::string events;
    for (const Heard& h : g_watch.heard)
        events += (events.empty() ? "" : ", ") + Narrow(h.event) + (h.busy ? " (device busy, retried)" : "");
    return "sounds along the road (" + scheme + "): " + events;
}

}  // namespace korv::demo

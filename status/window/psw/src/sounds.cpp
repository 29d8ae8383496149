// Sounds of the status window: the scheme table read from the registry,
// the rules that decide whether a change of display sounds, and playing
// with retries on a busy device. The table belongs to the window's thread;
// only the retry thread's pending path is shared.
#include <mutex>

#include "korv/emon.h"
#include "options.h"
#include "win/atom.h"

namespace {

// Printer-status bits the rules read.
constexpr DWORD kPsAddPaper = 1u << 16;
constexpr DWORD kPsCleaning = 1u << 13;
// Job-status bits the rules read (bit 12: the engine's job-requested bit).
constexpr DWORD kJsMiscChanged = 1u << 31;
constexpr DWORD kJsPaperSizeChanged = 1u << 28;
constexpr DWORD kJsJobRequested = 1u << 12;
constexpr DWORD kJsPrinting = 1u << 3;
constexpr DWORD kJsAborted = 1u << 2;
constexpr DWORD kJsCompleted = 1u << 1;

// Ties an event name to its kind. PlayEvent needs the kind for the setting that lets only warnings
// through.
struct EventKind {
    const char16_t* name;
    SHORT kind;
};
// Also the filter for the registry: LoadSoundSchemeKey skips a value whose name is not listed
// here. The assertion below keeps one table slot for each name.
constexpr EventKind kEventKinds[] = {
    {u"Title", PSW_SOUND_INFORMATION},        {u"PrintStop", PSW_SOUND_INFORMATION},
    {u"PrintComplete", PSW_SOUND_INFORMATION}, {u"PrintResume", PSW_SOUND_INFORMATION},
    {u"PrintStart", PSW_SOUND_INFORMATION},   {u"Cleaning", PSW_SOUND_INFORMATION},
    {u"PrintPause", PSW_SOUND_WARNING},       {u"AddPaper", PSW_SOUND_WARNING},
    {u"CheckPrinter", PSW_SOUND_WARNING},     {u"CoverOpen", PSW_SOUND_WARNING},
    {u"PrinterError", PSW_SOUND_WARNING},     {u"PaperJam", PSW_SOUND_WARNING},
    {u"ChangePaper", PSW_SOUND_WARNING},      {u"ManualDuplex", PSW_SOUND_WARNING},
    {u"CheckServer", PSW_SOUND_WARNING},      {u"LowMemory", PSW_SOUND_WARNING},
    {u"NoCartridge", PSW_SOUND_WARNING},      {u"PrinterBusy", PSW_SOUND_WARNING},
    {u"PortBusy", PSW_SOUND_WARNING},         {u"PrintFail", PSW_SOUND_WARNING},
};
static_assert(std::size(kEventKinds) == PSW_SOUND_ENTRIES);

struct SoundState {
    SoundEntry table[PSW_SOUND_ENTRIES];
    bool loaded = false;
    // Set by PrintResume to silence the PrintStart that follows it, and cleared by a PrintStart
    // that does not play.
    bool resumed = false;
};
SoundState& Sounds() {
    static SoundState state;
    return state;
}

// The retry thread: one per process at most; a newer failure replaces the
// path it is still trying.
struct RetryState {
    // Guards pending and running. The idle event changes only under this lock too.
    std::mutex mu;
    std::u16string pending;
    bool running = false;
    HANDLE idle = nullptr;  // manual-reset, set while no thread runs
};
// The state is never destroyed, so a retry thread still sleeping at process exit finds the mutex
// intact. The event starts signalled because no thread runs yet.
RetryState& Retry() {
    static RetryState* state = [] {
        auto* s = new RetryState;
        s->idle = CreateEventW(nullptr, TRUE, TRUE, nullptr);
        return s;
    }();
    return *state;
}

DWORD WINAPI RetryThread(LPVOID) {
    RetryState& r = Retry();
    for (;;) {
        std::u16string path;
        {
            std::lock_guard lock(r.mu);
            // The empty check, the running flag and the event change under one lock. StartRetry
            // therefore either leaves its path to a thread that will still look, or sees running
            // as false and starts a new one.
            if (r.pending.empty()) {
                r.running = false;
                SetEvent(r.idle);
                return 0;
            }
            path.swap(r.pending);
        }
        // Ten tries with half a second before each, so about five seconds for a device that stays
        // busy. After that the path is dropped.
        for (int attempt = 0; attempt < 10; ++attempt) {
            Sleep(500);
            {
                std::lock_guard lock(r.mu);
                if (!r.pending.empty()) {  // a newer sound failed meanwhile
                    path.swap(r.pending);
                    r.pending.clear();
                    // The loop's increment follows the try below, so a newer path gets ten tries
                    // as well: this one as attempt 0, then 1 to 9.
                    attempt = 0;
                }
            }
            // Without SND_ASYNC the call returns only when the sound has ended, so the idle event
            // is not set while it still plays. A path that arrives meanwhile is taken by the outer
            // loop.
            if (PlaySoundW(path.c_str(), nullptr, SND_FILENAME | SND_NOWAIT | SND_NOSTOP)) break;
        }
    }
}

void StartRetry(const std::u16string& path) {
    RetryState& r = Retry();
    std::lock_guard lock(r.mu);
    // Stored before the running check, because a running thread picks it up from here.
    r.pending = path;
    if (r.running) return;
    // The event is reset and running set while the lock is held, so the new thread cannot reach
    // its exit branch in between and have its result overwritten.
    ResetEvent(r.idle);
    HANDLE thread = CreateThread(nullptr, 16 * 1024, RetryThread, nullptr, 0, nullptr);
    if (!thread) {
        // Puts the state back as it was without a thread; otherwise WaitForSoundRetry(INFINITE)
        // would never return.
        r.pending.clear();
        SetEvent(r.idle);
        return;
    }
    r.running = true;
    CloseHandle(thread);
}

bool Is(LPCWSTR e, const char16_t* name) { return lstrcmpiW(e, name) == 0; }

void ClearTable() {
    for (SoundEntry& e : Sounds().table) e = SoundEntry{};
}

}  // namespace

// Gives -1 for a null or unknown name, which the loader takes as a reason to skip the value. Case
// does not matter.
int SoundEventKind(LPCWSTR name) {
    if (!name) return -1;
    for (const EventKind& k : kEventKinds)
        if (Is(name, k.name)) return k.kind;
    return -1;
}

const SoundEntry* SoundSchemeTable() { return Sounds().table; }
bool SoundSchemeLoaded() { return Sounds().loaded; }
bool SoundResumed() { return Sounds().resumed; }

// Blocks until the retry thread is done, which can take several seconds while the device is busy.
void ResetSounds() {
    WaitForSoundRetry(INFINITE);
    ClearTable();
    Sounds().loaded = false;
    Sounds().resumed = false;
}

// The old table is cleared only once the new key is open, so a scheme that cannot be opened leaves
// the entries in place. An empty name is refused because it would lead to the root of all schemes.
BOOL LoadSoundSchemeKey(const std::u16string& scheme) {
    HKEY key = nullptr;
    const std::u16string path = std::u16string(PSW_SOUND_ROOT) + u"\\" + scheme;
    if (scheme.empty() || RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return FALSE;
    // Another scheme's entries never outlive it.
    ClearTable();
    size_t next = 0;
    // i counts registry values and next counts filled slots. A skipped value advances only i, so
    // the table has no gaps.
    for (DWORD i = 0; next < PSW_SOUND_ENTRIES; ++i) {
        WCHAR name[PSW_SOUND_NAME_CCH] = {};
        DWORD nameCch = PSW_SOUND_NAME_CCH;
        WCHAR data[PSW_SOUND_PATH_CCH + 2] = {};
        DWORD dataSize = (PSW_SOUND_PATH_CCH + 1) * sizeof(WCHAR), type = 0;
        const LONG rc = RegEnumValueW(key, i, name, &nameCch, nullptr, &type, reinterpret_cast<BYTE*>(data), &dataSize);
        if (rc == ERROR_NO_MORE_ITEMS) break;
        if (rc != ERROR_SUCCESS) continue;  // a name or path too long for us
        const int kind = SoundEventKind(name);
        // A path counts only as a terminated string.
        const size_t chars = dataSize / sizeof(WCHAR);
        // The size must be a whole number of characters and the last one must be zero: "a.wav"
        // with its terminator has 12 bytes, so chars is 6 and data[5] is tested.
        if (kind < 0 || type != REG_SZ || dataSize % sizeof(WCHAR) || chars == 0 || data[chars - 1] != 0) continue;
        SoundEntry& e = Sounds().table[next++];
        e.kind = SHORT(kind);
        e.event = name;
        e.path = data;
    }
    RegCloseKey(key);
    return TRUE;
}

void LoadSoundScheme(const std::u16string& scheme) { Sounds().loaded = LoadSoundSchemeKey(scheme) != FALSE; }

void FreeSoundScheme() {
    ClearTable();
    Sounds().loaded = false;
}

// FALSE means that sounds are not available at all: no wave device, no loaded scheme or no event.
// An event without a path, or one silenced by the setting, still gives TRUE.
BOOL PlayEvent(LPCWSTR event) {
    const PswWindow& w = Win();
    if (w.waveDevices == 0 || !Sounds().loaded || !event) return FALSE;
    const SoundEntry* found = nullptr;
    for (const SoundEntry& e : Sounds().table)
        if (!e.event.empty() && Is(event, e.event.c_str())) {
            found = &e;
            break;
        }
    if (!found || found->path.empty()) return TRUE;
    // Any setting outside 0-2 plays everything, as the dialog shows it.
    const DWORD setting = w.soundMessage <= 2 ? w.soundMessage : 0;
    // 0 plays everything, 1 only warnings and 2 nothing. A stored 7 was turned into 0 above.
    if (setting == 2 || (setting == 1 && found->kind != PSW_SOUND_WARNING)) return TRUE;
    // Returns at once so the window's thread does not wait for the sound. SND_NOSTOP makes the
    // call fail while another sound plays, and the retry thread then takes over.
    if (!PlaySoundW(found->path.c_str(), nullptr, SND_FILENAME | SND_NOWAIT | SND_NOSTOP | SND_ASYNC))
        StartRetry(found->path);
    return TRUE;
}

bool WaitForSoundRetry(DWORD timeoutMs) { return WaitForSingleObject(Retry().idle, timeoutMs) == WAIT_OBJECT_0; }

// Judges the step from the previous display code to the current one, so it must run after the
// display has been filled for the new message.
void ChooseSound(DWORD previous) {
    const PswWindow& w = Win();
    SoundState& s = Sounds();
    const DWORD P = previous, C = w.display.dwCode;
    // Loads the scheme on first need. After a failure loaded stays false, and the next call tries
    // again.
    if (!s.loaded) s.loaded = LoadSoundSchemeKey(ReadSoundScheme(Psw().printerName)) != FALSE;
    const bool hasRecord = w.record.size() >= sizeof(EMON_STATUS_BLOB);
    // The status road notes with each record whether its job is another
    // user's from another computer.
    if (C != 100 && w.portKind == PSW_PORT_REMOTE && hasRecord && w.jobOfOther) return;
    LPCWSTR E = w.display.pszSound;
    if (!E || !*E) return;
    // Without a record there are no status bits to judge, so only CheckServer can sound, and only
    // when the code changed.
    if (!hasRecord) {
        if (Is(E, u"CheckServer") && P != C) PlayEvent(E);
        return;
    }
    const auto* head = reinterpret_cast<const EMON_STATUS_BLOB*>(w.record.data());
    const DWORD J = head->dwJobStatus, S = head->dwPrinterStatus;
    // An aborted job silences the events that use this, except when there was no previous code.
    const bool notAborted = !(J & kJsAborted) || P == 0;
    bool plays = false;
    if (Is(E, u"PrintStop")) {
        plays = P != 0 && !(J & kJsJobRequested);
    } else if (Is(E, u"PrintComplete")) {
        plays = P != 0;
    } else if (Is(E, u"PrintPause")) {
        plays = !(J & kJsCompleted) && P != C && P != 101 && P != 203;
    } else if (Is(E, u"PrintResume")) {
        PlayEvent(E);
        // Set even if the setting silenced the sound, so the following PrintStart is held back
        // either way.
        s.resumed = true;
        return;
    } else if (Is(E, u"PrintStart")) {
        bool goOn = (head->dwPagePhase & 1) && !(P == 201 && C == 200) && !(P == 203 && C == 202);
        // With an unchanged code of 201 or 203 a new sound needs a compliant port or a changed
        // paper size.
        if (goOn && P == C && (C == 201 || C == 203))
            goOn = w.portKind == PSW_PORT_COMPLIANT || (J & kJsPaperSizeChanged);
        plays = goOn && P != 101 && !s.resumed;
        // After a PrintResume the first PrintStart finds resumed set, stays silent and clears it
        // here; the next one can play again.
        if (!plays) s.resumed = false;
    } else if (Is(E, u"AddPaper")) {
        // During cleaning the sound needs the add-paper bit; without the cleaning bit the event
        // itself is enough.
        plays = P != 101 && P != C && ((S & kPsAddPaper) || !(S & kPsCleaning));
    } else if (Is(E, u"CheckPrinter")) {
        if (C == 100 || C == 501 || C == 505)
            plays = P != C && P != 101 && (J & kJsMiscChanged) && notAborted;
        else
            plays = P != 101 && P != C && (J & kJsPrinting);
    } else if (Is(E, u"PaperJam") || Is(E, u"ChangePaper") || Is(E, u"Cleaning")) {
        plays = P != 101 && P != C;
    } else if (Is(E, u"ManualDuplex")) {
        // Plays even if the code is unchanged. Exact repeats of a record do not get this far,
        // since HandleStatus drops them.
        plays = true;
    } else if (Is(E, u"CheckServer")) {
        plays = P != C;
    } else if (Is(E, u"LowMemory")) {
        plays = P != C && notAborted;
    } else if (Is(E, u"CoverOpen") || Is(E, u"PrinterError") || Is(E, u"NoCartridge") || Is(E, u"PrinterBusy") ||
               Is(E, u"PortBusy") || Is(E, u"PrintFail")) {
        plays = P != 101 && P != C && notAborted;
    }
    if (plays) PlayEvent(E);
}

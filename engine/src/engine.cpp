/*
 * Opens, lists and closes engines, one per context, each tied to a port, a printer and three
 * threads. EmonOpenEngine builds an engine with its threads suspended and starts them once it is
 * in the list; a failure on the way goes through Destroy, which therefore copes with a half-built
 * engine. EmonAcquire finds a listed engine and counts the caller in, and EmonRelease must balance
 * it, because Destroy waits for that count to reach zero. EmonLock takes the engine's own lock,
 * which EmonWait gives up while it sleeps.
 */
#include "engine.h"
#include "page.h"
#include "plat/handles.h"
#include "status.h"

#include <cstdio>
#include <cstring>
#include <mutex>

namespace {

// The process-wide engine list, newest first, and its lock.
std::mutex g_listLock;
// Linked through pNext; read and changed only with g_listLock held.
EMON_ENGINE* g_engines = nullptr;

constexpr char16_t kPrintersKey[] = u"System\\CurrentControlSet\\control\\Print\\Printers\\";
constexpr char16_t kProductKey[] = u"Software\\Velto\\KORV\\";
constexpr char16_t kMonitorKey[] = u"Software\\Velto\\KORV\\Monitors\\KORV Monitor\\";
constexpr DWORD kStackSize = 8192;

// Null counts as an empty string, which lets Join take a null name.
size_t Length(LPCWSTR s) {
    size_t n = 0;
    while (s && s[n]) ++n;
    return n;
}

// "prefix" + "name" + "suffix" into a heap string.
LPWSTR Join(LPCWSTR prefix, LPCWSTR name, LPCWSTR suffix = u"") {
    const size_t a = Length(prefix), b = Length(name), c = Length(suffix);
    auto* out = static_cast<LPWSTR>(HeapAlloc(GetProcessHeap(), 0, (a + b + c + 1) * sizeof(WCHAR)));
    if (!out) return nullptr;
    std::memcpy(out, prefix, a * sizeof(WCHAR));
    // With length 0 the name may be null, and memcpy must not get a null pointer even for no
    // bytes.
    if (b) std::memcpy(out + a, name, b * sizeof(WCHAR));
    std::memcpy(out + a + b, suffix, c * sizeof(WCHAR));
    out[a + b + c] = 0;
    return out;
}

// A REG_DWORD of four bytes; anything else counts as missing.
DWORD ReadDword(LPCWSTR keyPath, LPCWSTR value, DWORD fallback) {
    // The path comes from Join, which gives null when memory runs out; the setting then takes its
    // default.
    if (!keyPath) return fallback;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, keyPath, 0, KEY_READ, &key) != ERROR_SUCCESS) return fallback;
    DWORD type = 0, data = 0, size = sizeof data;
    const LONG rc = RegQueryValueExW(key, value, nullptr, &type, reinterpret_cast<LPBYTE>(&data), &size);
    RegCloseKey(key);
    return rc == ERROR_SUCCESS && type == REG_DWORD && size == sizeof data ? data : fallback;
}

// Builds the product key, the printer's name as EmonPrinterKeyName writes it, and the suffix. The
// caller frees the result, which is null when memory runs out.
LPWSTR PrinterKeyPath(EMON_ENGINE* engine, LPCWSTR suffix) {
    const size_t n = Length(engine->pszPrinterName) + 1;
    auto* name = static_cast<LPWSTR>(HeapAlloc(GetProcessHeap(), 0, n * sizeof(WCHAR)));
    if (!name) return nullptr;
    EmonPrinterKeyName(engine->pszPrinterName, name, n);
    LPWSTR path = Join(kProductKey, name, suffix);
    HeapFree(GetProcessHeap(), 0, name);
    return path;
}

// The "Printer Driver" value of the spooler's key of the printer.
LPWSTR ReadDriverName(LPCWSTR printerName, DWORD* error) {
    // On success the caller owns the returned name and *error is left alone; on failure the result
    // is null and *error says why.
    LPWSTR path = Join(kPrintersKey, printerName);
    if (!path) {
        *error = ERROR_NOT_ENOUGH_MEMORY;
        return nullptr;
    }
    HKEY key = nullptr;
    LONG rc = RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key);
    EmonFree(path);
    if (rc != ERROR_SUCCESS) {
        *error = EMON_ERR_UNSUPPORTED;  // no printer, no driver: not one of ours
        return nullptr;
    }
    DWORD type = 0, size = 0;
    // Asks only for the type and the size in bytes, to size the buffer for the second query.
    rc = RegQueryValueExW(key, u"Printer Driver", nullptr, &type, nullptr, &size);
    LPWSTR name = nullptr;
    if (rc == ERROR_SUCCESS && (type == REG_SZ || type == REG_EXPAND_SZ)) {
        // Room for a terminator the stored value may lack.
        name = static_cast<LPWSTR>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, size + 2 * sizeof(WCHAR)));
        if (!name) {
            *error = ERROR_NOT_ENOUGH_MEMORY;
        } else if (RegQueryValueExW(key, u"Printer Driver", nullptr, &type, reinterpret_cast<LPBYTE>(name),
                                    &size) != ERROR_SUCCESS) {
            // The value can change between the two queries. If it has grown, the second one fails
            // instead of running past the buffer.
            EmonFree(name);
            name = nullptr;
            *error = EMON_ERR_UNSUPPORTED;
        }
    } else {
        *error = EMON_ERR_UNSUPPORTED;
    }
    RegCloseKey(key);
    return name;
}

// lThreadControl holds two bits per thread: bit t asks thread t to end, and bit EMON_ENDED_SHIFT +
// t says that it has.
bool Ended(EMON_ENGINE* engine, int thread) {
    return (__atomic_load_n(&engine->lThreadControl, __ATOMIC_SEQ_CST) >> (EMON_ENDED_SHIFT + thread)) & 1;
}
bool AskedToEnd(EMON_ENGINE* engine, int thread) {
    return (__atomic_load_n(&engine->lThreadControl, __ATOMIC_SEQ_CST) >> thread) & 1;
}
// An atomic OR, because several threads set bits in the same word and a plain read and write could
// lose one.
void SetControlBit(EMON_ENGINE* engine, int bit) { __atomic_or_fetch(&engine->lThreadControl, 1 << bit, __ATOMIC_SEQ_CST); }

// EmonEngineLoop is entered with the engine's lock held and must return with it held, since it is
// left right after.
DWORD WINAPI EngineThread(LPVOID arg) {
    auto* engine = static_cast<EMON_ENGINE*>(arg);
    EnterCriticalSection(engine->pLock);
    // When a failed open resumes this thread only to end it, the request is already set and the
    // loop never starts.
    if (!AskedToEnd(engine, EMON_THREAD_ENGINE)) EmonEngineLoop(engine);
    LeaveCriticalSection(engine->pLock);
    SetControlBit(engine, EMON_ENDED_SHIFT + EMON_THREAD_ENGINE);
    // A pulse wakes the threads waiting at this moment and leaves the event reset, so a thread
    // that waits later does not see it.
    PulseEvent(engine->hEvents[EMON_EV_NOTIFY]);
    return 0;
}

// Unlike EngineThread, this one enters its loop without holding the engine's lock.
DWORD WINAPI NotifyThread(LPVOID arg) {
    auto* engine = static_cast<EMON_ENGINE*>(arg);
    EmonNotifyLoop(engine);
    SetControlBit(engine, EMON_ENDED_SHIFT + EMON_THREAD_NOTIFY);
    PulseEvent(engine->hEvents[EMON_EV_WORK]);
    return 0;
}

DWORD WINAPI WorkThread(LPVOID arg) {
    auto* engine = static_cast<EMON_ENGINE*>(arg);
    // The wait has a time-out: a pulse of another thread's ending may reset
    // the event before this thread first waits on it.
    for (;;) {
        const DWORD woke = WaitForSingleObject(engine->hEvents[EMON_EV_WORK], engine->dwPollMs);
        // Tested before the wait's result, so a request to end is seen after a time-out too, at
        // most one poll interval late while the thread is idle.
        if (AskedToEnd(engine, EMON_THREAD_WORK)) break;
        if (woke != WAIT_OBJECT_0) continue;
        // Reset before the work runs: a signal that arrives during EmonRunWork then stays set and
        // brings another pass. Resetting afterwards would lose it.
        ResetEvent(engine->hEvents[EMON_EV_WORK]);
        EmonRunWork(engine);
    }
    SetControlBit(engine, EMON_ENDED_SHIFT + EMON_THREAD_WORK);
    return 0;
}

// Stops the threads and the callers and frees the engine. The engine is
// already out of the list (or was never in it). Stop is latched: the end
// bits are set first and the events are left signalled, so a thread that
// was not waiting at that moment still sees it.
// False when a thread had to be left running (the engine stays allocated).
bool Destroy(EMON_ENGINE* engine) {
    // From here on EmonWait returns false, which tells code waiting inside the engine to leave.
    __atomic_store_n(&engine->lClosing, 1, __ATOMIC_SEQ_CST);
    // A thread that was never created gets its ended bit here, as no thread function will set it.
    for (int t = 0; t < EMON_THREADS; ++t)
        if (engine->hThreads[t]) SetControlBit(engine, t);
        else SetControlBit(engine, EMON_ENDED_SHIFT + t);
    for (HANDLE event : engine->hEvents)
        if (event) SetEvent(event);
    // Threads created suspended by a failed open start now and end at once.
    for (HANDLE thread : engine->hThreads)
        if (thread) ResumeThread(thread);

    const bool slowAdapter =
        engine->dwPortType == 3 && (engine->printerStatus & EMON_PS_ADAPTER_COMM_ERROR) != 0;
    // Each step is a wait of 1000 ms and the count starts anew for each thread: about 5 s per
    // thread, so up to 15 s for three, or 40 s per thread with an adapter in error.
    const int steps = slowAdapter ? 40 : 5;
    bool ended = true;
    for (int t = 0; t < EMON_THREADS; ++t) {
        if (!engine->hThreads[t]) continue;
        int left = steps;
        while (WaitForSingleObject(engine->hThreads[t], 1000) == WAIT_TIMEOUT && --left > 0) {
        }
        // The ended bit decides, not the result of the wait. One thread without it is enough to
        // keep the whole engine.
        ended = ended && Ended(engine, t);
    }
    // Entries still inside (woken by the signalled events) leave at once.
    while (__atomic_load_n(&engine->lCallers, __ATOMIC_SEQ_CST) > 0) Sleep(1);
    if (!ended) {
        // A thread is stuck in the port monitor: freeing the engine under it
        // would be worse than keeping it. It stays allocated, unreachable.
        engine->dwSignature = 0;
        // The lock, the events and the strings stay allocated too, since the running thread may
        // still use them.
        return false;
    }
    for (HANDLE& thread : engine->hThreads)
        if (thread) CloseHandle(thread);
    EMON_JOB& job = engine->job;
    if (engine->hEvents[EMON_EV_MEMORY]) {
        EmonRemoveAllPages(engine);  // and the kept work buffer
        if (EMON_PAGE* orphan = engine->pConversion; orphan && orphan->dwSignature != EMON_PAGE_SIGNATURE) {
            // The buffer goes first, because the pointer to it is kept in the page object.
            EmonFreePageMemory(engine, orphan->pBuffer);
            EmonFreePageObject(orphan);
        }
    }
    for (HANDLE& event : engine->hEvents)
        if (event) CloseHandle(event);
    EmonFreeDocInfo(job.pDocInfo);
    EmonFreeJobInfo(job.pJobInfo);
    // EmonFree ignores null, so fields that a failed open never reached need no test here or
    // below.
    for (LPBYTE p : {job.pJobHeader, job.pReadBackInfo, job.pPreviousSetup}) EmonFree(p);
    for (LPWSTR p : engine->pszSourcePaperName) EmonFree(p);
    for (LPWSTR p : {engine->jobStrings.pMachine, engine->jobStrings.pUser, engine->jobStrings.pDocument}) EmonFree(p);
    for (LPWSTR p : {engine->status.pszDeviceId, engine->status.pszPaperName, engine->status.pszMachine,
                     engine->status.pszUser, engine->status.pszDocument, engine->status.pszNotifyName})
        EmonFree(p);
    EmonFree(engine->pszPortName);
    EmonFree(engine->pszPrinterName);
    EmonFree(engine->pszDriverName);
    // Null when the open failed before the lock was made, for example on an unsupported driver.
    if (engine->pLock) {
        DeleteCriticalSection(engine->pLock);
        EmonFree(engine->pLock);
    }
    engine->dwSignature = 0;
    EmonFree(engine);
    return true;
}

// The caller must hold g_listLock, both for the walk and for the answer to stay true until it acts
// on it.
bool ContextInUse(DWORD context) {
    for (EMON_ENGINE* e = g_engines; e; e = e->pNext)
        if (e->dwContext == context) return true;
    return false;
}

// Reads the port type and applies it.
void ApplyPortType(EMON_ENGINE* engine) {
    DWORD type = 0, returned = 0;
    // A monitor without this function, or one whose call fails, counts as port type 0. The DWORD
    // is passed through a parameter typed as text, with its size in bytes.
    if (!engine->port.pfnGetPrinterDataFromPort ||
        !engine->port.pfnGetPrinterDataFromPort(engine->hPort, PORTCTL_GET_PORT_TYPE, nullptr, nullptr, 0,
                                                reinterpret_cast<LPWSTR>(&type), sizeof type, &returned))
        type = 0;
    engine->dwPortType = type;
    switch (type) {
        case 0:
            // A wrong port does not fail the open; it is only flagged in printerStatus.
            engine->printerStatus |= EMON_PS_WRONG_PORT;
            engine->dwCommErrorBit = 0;
            return;
        case 3:
            engine->dwCommErrorBit = EMON_PS_ADAPTER_COMM_ERROR;
            return;
        case 4:
            engine->dwCommErrorBit = EMON_PS_PRINTER_COMM_ERROR;
            return;
        case 5:
        case 6:
            // Ports 5 and 6 depend on the model, so pModelRow must be set before this runs.
            if (EmonRowTakesPortsFiveSix(engine->pModelRow)) {
                engine->dwCommErrorBit = EMON_PS_PRINTER_COMM_ERROR;
            } else {
                engine->printerStatus |= EMON_PS_WRONG_PORT;
                engine->dwCommErrorBit = 0;
            }
            return;
        // Reached by each type not listed above, such as 2. The function pointer is not null here,
        // because a missing one has already given type 0.
        default: {
            engine->dwCommErrorBit = EMON_PS_PRINTER_COMM_ERROR;
            PORT_RECORD record{};
            returned = 0;
            if (engine->port.pfnGetPrinterDataFromPort(engine->hPort, PORTCTL_GET_PORT_RECORD, nullptr, nullptr, 0,
                                                       reinterpret_cast<LPWSTR>(&record), sizeof record,
                                                       &returned))
                EmonSavePortRecord(engine, record);
        }
    }
}

}  // namespace

// Folds only the letters a to z, by subtracting 32 ('a' 97 becomes 'A' 65), so usb001 equals
// USB001 but accented letters must match exactly. Null equals nothing, not even another null.
bool EmonSameNoCase(LPCWSTR a, LPCWSTR b) {
    if (!a || !b) return false;
    for (;; ++a, ++b) {
        char16_t x = *a, y = *b;
        if (x >= u'a' && x <= u'z') x = char16_t(x - 32);
        if (y >= u'a' && y <= u'z') y = char16_t(y - 32);
        if (x != y) return false;
        // The two characters are equal at this point, so a zero in one means both strings end
        // together.
        if (!x) return true;
    }
}

// Null comes back for null text and also when memory runs out; otherwise the caller frees the copy
// with EmonFree.
LPWSTR EmonDupString(LPCWSTR text) { return text ? Join(u"", text) : nullptr; }

// Only for blocks from the process heap, such as those of Join and EmonDupString.
void EmonFree(void* p) {
    if (p) HeapFree(GetProcessHeap(), 0, p);
}

// Turns backslashes into commas, because a backslash in a registry path would start a subkey:
// \\srv\Laser becomes ,,srv,Laser. A name too long is cut to outChars - 1 characters and still
// terminated, and a null name gives an empty string.
void EmonPrinterKeyName(LPCWSTR printerName, WCHAR* out, size_t outChars) {
    if (!outChars) return;
    size_t i = 0;
    for (; printerName && printerName[i] && i + 1 < outChars; ++i)
        out[i] = printerName[i] == u'\\' ? u',' : printerName[i];
    out[i] = 0;
}

// Each success must be paired with one EmonRelease, or closing the engine never finishes.
EMON_ENGINE* EmonAcquire(HANDLE handle) {
    std::lock_guard lock(g_listLock);
    for (EMON_ENGINE* e = g_engines; e; e = e->pNext) {
        // The handle is only compared with listed engines and not read through, so an unknown
        // value fails without touching its memory.
        if (e != handle) continue;
        if (e->dwSignature != EMON_SIGNATURE) break;
        // Counted while the list lock is held. EmonCloseEngine unlinks under the same lock, so
        // either this search no longer finds the engine or Destroy sees the count and waits.
        __atomic_add_fetch(&e->lCallers, 1, __ATOMIC_SEQ_CST);
        return e;
    }
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
}

// The caller must not touch the engine afterwards: once the count is zero, Destroy may free it.
void EmonRelease(EMON_ENGINE* engine) { __atomic_sub_fetch(&engine->lCallers, 1, __ATOMIC_SEQ_CST); }

bool EmonOtherEngineHasPortOpen(EMON_ENGINE* engine) {
    std::lock_guard lock(g_listLock);
    for (EMON_ENGINE* e = g_engines; e; e = e->pNext) {
        if (e == engine || e->dwContext == engine->dwContext) continue;
        if (!EmonSameNoCase(e->pszPortName, engine->pszPortName)) continue;
        // Read atomically, because the other engine's own lock is not held here.
        if (__atomic_load_n(&e->jobStatus, __ATOMIC_SEQ_CST) & EMON_JS_PORT_OPEN) return true;
    }
    return false;
}

// Counts listed engines only; one that Destroy had to leave running is already unlinked and not
// included.
size_t EmonLiveCount() {
    std::lock_guard lock(g_listLock);
    size_t n = 0;
    for (EMON_ENGINE* e = g_engines; e; e = e->pNext) ++n;
    return n;
}

// lLockWaiters is raised before the wait and lowered once inside, so the thread holding the lock
// can see that others want it.
void EmonLock(EMON_ENGINE* engine) {
    InterlockedIncrement(&engine->job.lLockWaiters);
    EnterCriticalSection(engine->pLock);
    InterlockedDecrement(&engine->job.lLockWaiters);
}

void EmonUnlock(EMON_ENGINE* engine) { LeaveCriticalSection(engine->pLock); }

// Call it with the lock held exactly once: a critical section nests, and a second hold would keep
// other threads out during the wait. The lock is held again on return, whatever the result, and
// false means the engine is closing.
bool EmonWait(EMON_ENGINE* engine, EmonEvent event, DWORD ms) {
    if (__atomic_load_n(&engine->lClosing, __ATOMIC_SEQ_CST)) return false;
    LeaveCriticalSection(engine->pLock);
    // The result is dropped, so a signal and a time-out look the same and the caller must check
    // its own condition again.
    WaitForSingleObject(engine->hEvents[event], ms);
    EnterCriticalSection(engine->pLock);
    // Checked a second time, because the engine may have begun to close during the wait.
    return !__atomic_load_n(&engine->lClosing, __ATOMIC_SEQ_CST);
}

void EmonReadSettings(EMON_ENGINE* engine) {
    EmonLock(engine);
    LPWSTR path = PrinterKeyPath(engine, u"");
    // Keeps the low 16 bits, so a stored 70000 would give 4464. A missing value gives 10000.
    engine->wReadTimeOutMs = WORD(ReadDword(path, u"UsbReadTimeOut", 10000) & 0xFFFF);
    EmonFree(path);
    EmonUnlock(engine);
    // A second, separate hold of the lock, so another thread can get in between the two reads.
    EmonLock(engine);
    EmonReadStatusSense(engine);
    EmonUnlock(engine);
}

// Takes no lock itself; EmonReadSettings calls it with the lock held. A missing value gives 1.
void EmonReadStatusSense(EMON_ENGINE* engine) {
    LPWSTR path = PrinterKeyPath(engine, u"\\PSW");
    engine->dwStatusSense = ReadDword(path, u"StatusSense", 1);
    EmonFree(path);
}

// Reads Mode, which is a different value from the CurrentMode that EmonSavePortRecord writes under
// the same key.
DWORD EmonReadPortMode(EMON_ENGINE* engine) {
    LPWSTR path = Join(kMonitorKey, engine->pszPortName);
    const DWORD mode = ReadDword(path, u"Mode", 1);
    EmonFree(path);
    return mode;
}

bool EmonSavePortRecord(EMON_ENGINE* engine, const PORT_RECORD& record) {
    LPWSTR path = Join(kMonitorKey, engine->pszPortName);
    if (!path) return false;
    HKEY key = nullptr;
    bool saved = false;
    // Creates the key when it is missing, so the first record of a port can be stored.
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) ==
        ERROR_SUCCESS) {
        // Copied into DWORDs, because each value is written as exactly four bytes.
        const DWORD mode = record.dwMode, modes = record.dwModes;
        // Attribute is written only after CurrentMode succeeded, so a false result can still leave
        // a new CurrentMode behind.
        if (RegSetValueExW(key, u"CurrentMode", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&mode), 4) ==
            ERROR_SUCCESS)
            saved = RegSetValueExW(key, u"Attribute", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&modes), 4) ==
                    ERROR_SUCCESS;
        RegCloseKey(key);
    }
    EmonFree(path);
    return saved;
}

// On failure *out is untouched and the last error gives the reason. The monitor's function table
// is copied, while the port handle is only stored: Destroy does not close it.
BOOL EmonOpenEngine(LPCWSTR portName, HANDLE port, const MONITOR* monitor, HANDLE* out, DWORD context,
                    EMON_STATUS_CALLBACK callback, LPCWSTR printerName) {
    if (!out || !monitor) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    {
        std::lock_guard lock(g_listLock);
        // An early refusal before any work. The list lock is not kept during the build, so the
        // test is repeated before the engine is linked.
        if (ContextInUse(context)) {
            SetLastError(ERROR_BUSY);
            return FALSE;
        }
    }
    // Zeroed memory is what lets Destroy tell the parts that were made from those that were not.
    auto* engine = static_cast<EMON_ENGINE*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(EMON_ENGINE)));
    if (!engine) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    DWORD error = ERROR_SUCCESS;
    auto fail = [&](DWORD e) {
        // Destroy comes first, since its own calls can change the last error; the reason is set
        // after it.
        Destroy(engine);
        SetLastError(e);
        return FALSE;
    };
    engine->pszPortName = EmonDupString(portName ? portName : u"");
    engine->pszPrinterName = EmonDupString(printerName ? printerName : u"");
    if (!engine->pszPortName || !engine->pszPrinterName) return fail(ERROR_NOT_ENOUGH_MEMORY);
    engine->pszDriverName = ReadDriverName(engine->pszPrinterName, &error);
    if (!engine->pszDriverName) return fail(error);
    engine->pModelRow = EmonFindModelRow(engine->pszDriverName);
    if (!engine->pModelRow) return fail(EMON_ERR_UNSUPPORTED);

    static const char16_t* const kEventNames[EMON_EVENTS] = {u"XSN_MEMORY_EV_", u"XSN_ENGINE_EV_",
                                                             u"XSN_NOTIFY_EV_", u"XSN_WORK_EV_"};
    char hex[9];
    // Names the events after the low 32 bits of the engine's address: 0x7f3a1c20b0 gives 3a1c20b0,
    // hence XSN_WORK_EV_3a1c20b0. Eight digits and the terminator fill the array.
    std::snprintf(hex, sizeof hex, "%08lx", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(engine) & 0xFFFFFFFFu));
    WCHAR suffix[9];
    for (int i = 0; i < 9; ++i) suffix[i] = WCHAR(hex[i]);
    for (int i = 0; i < EMON_EVENTS; ++i) {
        LPWSTR name = Join(kEventNames[i], suffix);
        if (!name) return fail(ERROR_NOT_ENOUGH_MEMORY);
        // Manual reset and not signalled at first, so once Destroy sets it, it can release several
        // waiting threads.
        engine->hEvents[i] = CreateEventW(nullptr, TRUE, FALSE, name);
        // Read at once, before EmonFree can change it: opening an existing event also succeeds and
        // only this code tells the difference.
        error = GetLastError();
        EmonFree(name);
        if (!engine->hEvents[i]) return fail(error);
        if (error == ERROR_ALREADY_EXISTS) return fail(ERROR_ALREADY_EXISTS);  // never share another's events
    }
    engine->pLock = static_cast<CRITICAL_SECTION*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(CRITICAL_SECTION)));
    if (!engine->pLock) return fail(ERROR_NOT_ENOUGH_MEMORY);
    InitializeCriticalSection(engine->pLock);
    engine->hPort = port;
    engine->port = *monitor;
    engine->dwSignature = EMON_SIGNATURE;
    // Set before the threads are started, as WorkThread uses it for its first wait.
    engine->dwPollMs = 1000;
    engine->dwShortWaitMs = 200;
    engine->dwGiveUpMs = 30000;
    engine->dwContext = context;
    engine->pfnCallback = callback;
    engine->dwDataParameter = 0xFFFFFFFF;
    engine->status.cbSize = sizeof(EMON_STATUS);
    // An empty ring: the head points to itself in both directions.
    engine->memoryQueue.pNext = engine->memoryQueue.pPrev = &engine->memoryQueue;
    engine->memoryQueue.dwKey = 0xFFFFFFFF;

    // Needs the lock and the printer's name, both set above.
    EmonReadSettings(engine);
    ApplyPortType(engine);

    static const LPTHREAD_START_ROUTINE kThreads[EMON_THREADS] = {EngineThread, NotifyThread, WorkThread};
    for (int t = 0; t < EMON_THREADS; ++t) {
        // Suspended, so no thread runs before the engine is listed. If a later one cannot be
        // created, Destroy sets the end bits and then resumes those that exist.
        engine->hThreads[t] = CreateThread(nullptr, kStackSize, kThreads[t], engine, CREATE_SUSPENDED, nullptr);
        if (!engine->hThreads[t]) return fail(GetLastError());
    }
    {
        std::lock_guard lock(g_listLock);
        if (ContextInUse(context)) {  // another open with this context won the race
            error = ERROR_BUSY;
        } else {
            engine->pNext = g_engines;
            g_engines = engine;
        }
    }
    // Done after the list lock is released, because Destroy waits for the threads and would hold
    // up the other engines.
    if (error == ERROR_BUSY) return fail(ERROR_BUSY);
    for (HANDLE thread : engine->hThreads) ResumeThread(thread);
    *out = engine;
    return TRUE;
}

// Must not be called between EmonAcquire and EmonRelease on the same engine: Destroy would wait
// forever for the caller's own count.
BOOL EmonCloseEngine(HANDLE handle) {
    EMON_ENGINE* engine = nullptr;
    {
        std::lock_guard lock(g_listLock);
        // Walks the links rather than the engines, so the head and a later entry are unlinked in
        // the same way.
        for (EMON_ENGINE** link = &g_engines; *link; link = &(*link)->pNext) {
            if (*link != handle) continue;
            if ((*link)->dwSignature != EMON_SIGNATURE) break;
            engine = *link;
            *link = engine->pNext;
            break;
        }
    }
    if (!engine) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // The list lock is not held here, so other engines keep working.
    if (!Destroy(engine)) {
        // A thread still runs the library's code: its caller must not unload it.
        SetLastError(ERROR_BUSY);
        // The engine has already left the list, so closing it again gives ERROR_INVALID_HANDLE
        // rather than another try.
        return FALSE;
    }
    return TRUE;
}

void EmonCloseAll() {
    for (;;) {
        HANDLE head = nullptr;
        {
            std::lock_guard lock(g_listLock);
            // The lock covers only this read, since EmonCloseEngine takes the same mutex, which
            // does not nest.
            head = g_engines;
        }
        if (!head) return;
        // The result can be ignored: the head is unlinked even when a thread is left running, and
        // if another thread closed it first, the next pass reads a new head.
        EmonCloseEngine(head);
    }
}

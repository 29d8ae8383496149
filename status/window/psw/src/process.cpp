// The per-printer process (start-up steps 1-18), the bound libraries, the
// program's heap routines and the entry point of every role.
#include <cstdio>

#include "korv/status_manager.h"
#include "psw.h"

// Runs one printer's status window from start to exit, and chooses between that role, the tray and
// the launcher. PswMain parses the command line into the one state object that Psw() returns, and
// RunPrinterWindow then works from the names stored there. It takes its resources in a fixed
// order: heap lock, printer handle, job watch, instance mutex, libraries and window, then the
// status manager client and the message loop. Its exits all pass through EndPrinterProcess, which
// copes with whatever had been taken by then.
PswProcess& Psw() {
    static PswProcess state;
    return state;
}

// Keeps the newest 64 lines: a 65th pushes out the oldest.
void PswTrace(const std::u16string& line) {
    auto& t = Psw().trace;
    if (t.size() >= 64) t.erase(t.begin());
    t.push_back(line);
}

// Works before the lock exists and after it is deleted, then simply without the lock. The block
// comes zeroed; null means the heap had no room.
void* PswAlloc(SIZE_T bytes) {
    PswProcess& p = Psw();
    if (p.heapLockReady) EnterCriticalSection(&p.heapLock);
    void* block = HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, bytes);
    if (p.heapLockReady) LeaveCriticalSection(&p.heapLock);
    return block;
}

// Takes only blocks from PswAlloc, since both use the process heap. Null is accepted.
void PswFree(void* block) {
    if (!block) return;
    PswProcess& p = Psw();
    if (p.heapLockReady) EnterCriticalSection(&p.heapLock);
    HeapFree(GetProcessHeap(), 0, block);
    if (p.heapLockReady) LeaveCriticalSection(&p.heapLock);
}

BOOL RegisterPswClasses(HINSTANCE instance) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = PswWindowProc;
    wc.hInstance = instance;
        wc.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
    wc.lpszClassName = PSW_WINDOW_CLASS;
    // A class that is already registered counts as success, so a second call in the same process
    // does not fail. The second registration reuses wc and changes only the procedure and the
    // name.
    if (!RegisterClassW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return FALSE;
    wc.lpfnWndProc = ProgressBarProc;
    wc.lpszClassName = PSW_PROGRESS_CLASS;
    if (!RegisterClassW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return FALSE;
    return TRUE;
}

namespace {

// Fn is deduced from the field, so the cast follows the field's type. Nothing checks that type
// against the export; a wrong typedef would only show when the function is called.
template <typename Fn>
bool Bind(HMODULE module, Fn& fn, const char* name) {
    fn = reinterpret_cast<Fn>(GetProcAddress(module, name));
    return fn != nullptr;
}

}  // namespace

BOOL BindLibraries(HINSTANCE instance) {
    PswProcess& p = Psw();
    if (!RegisterPswClasses(instance)) return FALSE;
    PswFunctions& f = p.fn;
    p.pmn = LoadLibraryW(u"ZUD1PMN.DLL");
    if (!p.pmn) return FALSE;
    bool ok = Bind(p.pmn, f.GetPSWInfo, "PSM_GetPSWInfo");
    // Bind stands before "&& ok" so that it still runs after an earlier miss; the other way round,
    // the first miss would skip the remaining lookups.
    ok = Bind(p.pmn, f.GetPSWDisplay, "PSM_GetPSWDisplay") && ok;
    ok = Bind(p.pmn, f.PrinterSpecificProc, "PSM_PrinterSpecificProc") && ok;
    ok = Bind(p.pmn, f.CreateToolbar, "PSM_CreateToolbar") && ok;
    ok = Bind(p.pmn, f.GetMenuHelpText, "PSM_GetMenuHelpText") && ok;
    ok = Bind(p.pmn, f.GetToolTipText, "PSM_GetToolTipText") && ok;
    ok = Bind(p.pmn, f.GetFileName, "PSM_GetFileName") && ok;
    if (!ok) {
        FreeBoundLibraries();
        return FALSE;
    }
    p.smk = LoadLibraryW(u"ZUDSMK.DLL");
    if (!p.smk) {
        FreeBoundLibraries();
        return FALSE;
    }
    ok = Bind(p.smk, f.OpenPrinter, "SmPsw_OpenPrinter");
    ok = Bind(p.smk, f.ClosePrinter, "SmPsw_ClosePrinter") && ok;
    ok = Bind(p.smk, f.GetPrinterStatus, "SmPsw_GetPrinterStatus") && ok;
    ok = Bind(p.smk, f.JobRequest, "SmPsw_JobRequest") && ok;
    ok = Bind(p.smk, f.ChangePrinterName, "SmPsw_ChangePrinterName") && ok;
    ok = Bind(p.smk, f.StartPolling, "SmPsw_StartPolling") && ok;
    ok = Bind(p.smk, f.StopPolling, "SmPsw_StopPolling") && ok;
    if (!ok) {
        FreeBoundLibraries();
        return FALSE;
    }
    return TRUE;
}

// Clears the handles and the function table too, so a second call does nothing and no pointer into
// an unloaded library stays behind.
void FreeBoundLibraries() {
    PswProcess& p = Psw();
    if (p.smk) FreeLibrary(p.smk);
    if (p.pmn) FreeLibrary(p.pmn);
    p.smk = p.pmn = nullptr;
    p.fn = PswFunctions{};
}

namespace {

// One name per printer within the session; backslashes cannot be part of
// an object name, and a long printer name keeps a hash of the whole.
std::u16string InstanceMutexName(const std::u16string& printer) {
    std::u16string name = u"psw-printer-" + printer;
    // For example, printer "\\srv\Office" gives "psw-printer-,,srv,Office".
    for (char16_t& c : name)
        if (c == u'\\') c = u',';
    // The prefix has 12 characters, so printer names up to 188 stay whole. Longer ones give 190
    // characters, "#" and 8 hex digits, 199 in all. The hash (FNV-1a over UTF-16 units) runs over
    // the untouched printer name, so names that differ only after the cut still get different
    // endings, barring a collision.
    if (name.size() > 200) {
        DWORD hash = 2166136261u;
        for (char16_t c : printer) hash = (hash ^ c) * 16777619u;
        char hex[9];
        std::snprintf(hex, sizeof hex, "%08X", unsigned(hash));
        name.resize(190);
        name += u"#";
        for (char* h = hex; *h; ++h) name += char16_t(*h);
    }
    return name;
}

enum class Instance { Go, End };

// Only one window per printer and session: the mutex settles two starts
// at once; a window that is closing is waited for (30 steps of 500 ms).
Instance TakeInstance(HANDLE mutex) {
    for (int step = 1; step <= 30; ++step) {
        // The first try does not wait, so the longest wait is 29 times 500 ms, or 14.5 seconds.
        const DWORD w = WaitForSingleObject(mutex, step == 1 ? 0 : 500);
        // An abandoned mutex is owned as well: its last owner ended without releasing it.
        if (w == WAIT_OBJECT_0 || w == WAIT_ABANDONED) return Instance::Go;
        // User data 1 marks a closing window; any other value ends this start at once. With no
        // window found the loop goes on, as the owner may still be starting or just leaving.
        if (HWND other = FindWindowW(PSW_WINDOW_CLASS, Psw().printerName))
            if (GetWindowLongPtrW(other, GWLP_USERDATA) != 1) return Instance::End;
    }
    return Instance::End;
}

// The job watch must stop before the printer handle it uses is closed. Pass the mutex only when
// this thread owns it, otherwise null.
int EndPrinterProcess(int code, HANDLE mutex) {
    PswProcess& p = Psw();
    StopJobWatch();
    if (p.printer) ClosePrinter(p.printer);
    p.printer = nullptr;
    if (mutex) {
        ReleaseMutex(mutex);
        CloseHandle(mutex);
    }
    if (p.heapLockReady) DeleteCriticalSection(&p.heapLock);
    p.heapLockReady = false;
    return code;
}

}  // namespace

int RunPrinterWindow(HINSTANCE instance, void (*windowMade)(HWND)) {
    PswProcess& p = Psw();
    InitializeCriticalSection(&p.heapLock);
    p.heapLockReady = true;
    if (!OpenPrinterW(p.printerName, &p.printer, nullptr)) {
        p.printer = nullptr;
        return EndPrinterProcess(0, nullptr);
    }
    if (!IsProductPrinter(p.printer)) return EndPrinterProcess(0, nullptr);

    DWORD needed = 0;
    // The first call only asks for the size. If either call fails, isSecondModelGroup keeps its
    // FALSE.
    GetPrinterW(p.printer, 2, nullptr, 0, &needed);
    std::vector<BYTE> info2(needed ? needed : 1, 0);
    if (needed && GetPrinterW(p.printer, 2, info2.data(), needed, &needed))
        p.isSecondModelGroup = IsSecondModelGroupDriver(reinterpret_cast<PRINTER_INFO_2W*>(info2.data())->pDriverName);

    DWORD acp = GetACP();
    std::u16string valueName = u"AnsiCodePage";
    // The result is ignored, so a user who may not write printer data still gets the window.
    SetPrinterDataW(p.printer, valueName.data(), REG_NONE, reinterpret_cast<BYTE*>(&acp), sizeof acp);

    lstrcpynW(p.windowTitle, p.printerName, int(PSW_TITLE_CCH));
    StartJobWatch();
    Sleep(500);

    HANDLE mutex = CreateMutexW(nullptr, FALSE, InstanceMutexName(p.printerName).c_str());
    if (!mutex || TakeInstance(mutex) == Instance::End) {
        // The mutex is not owned here, so only the handle is closed and null is passed on, which
        // keeps ReleaseMutex out.
        if (mutex) CloseHandle(mutex);
        return EndPrinterProcess(0, nullptr);
    }

    InitCommonControls();
    // BindLibraries also registers the window classes, so it has to come before CreatePswWindow.
    if (!BindLibraries(instance) || !CreatePswWindow(instance)) return EndPrinterProcess(1, mutex);
    PswWindow& w = Win();
    if (windowMade) windowMade(w.main);
    UpdateJobControls(true, true);

    const DWORD left = ReadUserSetting(p.printerName, u"Left", 100), top = ReadUserSetting(p.printerName, u"Top", 100);
    // The casts to LONG let positions left of or above the main screen work: a stored 0xFFFFFF9C
    // becomes -100.
    SetWindowPos(w.main, w.alwaysOnTop ? HWND_TOPMOST : HWND_NOTOPMOST, LONG(left), LONG(top), LONG(w.layout.dwWidth),
                 LONG(w.layout.dwHeight) + GetSystemMetrics(SM_CYMENUSIZE), SWP_HIDEWINDOW);

    // Both flags postpone work until the client is open. A visibility other than 1, including the
    // default 0 of a first run, leaves the window hidden and stops polling later.
    bool sendShow = false, stopPolling = false;
    const DWORD lastState = ReadUserSetting(p.printerName, u"LastWindowState", 0);
    if (ReadUserSetting(p.printerName, u"LastWindowVisiblity", 0) == 1) {
        if (lastState == 1) {
            ShowWindow(w.main, SW_MINIMIZE);
        } else {
            SetForegroundWindow(w.main);
            ShowWindow(w.main, SW_SHOW);
        }
        sendShow = true;
    } else {
        ShowWindow(w.main, SW_HIDE);
        stopPolling = true;
    }

    if (!p.fn.OpenPrinter(w.main, p.printerName, p.portName[0] ? p.portName : nullptr, &p.client)) {
        p.client = nullptr;
        SendMessageW(w.main, WM_PSW_CLOSE, 0, 0);
        return EndPrinterProcess(0, mutex);
    }
    // Asks for a status only when no record has been kept yet; if the request fails, a timer is
    // set for 3 seconds.
    if (w.record.empty() && p.fn.GetPrinterStatus(p.client, TRUE) == 0) {
        SetTimer(w.main, PSW_TIMER_STATUS_RETRY, 3000, nullptr);
        w.timer[PSW_TIMER_STATUS_RETRY] = true;
    }
    DWORD session = 0;
    if (!ProcessIdToSessionId(GetCurrentProcessId(), &session)) session = 0;
    p.session = session;
    p.registrationPending = !p.fn.JobRequest(p.client, SM_REQ_REGISTER_SESSION, session);
    if (sendShow) SendMessageW(w.main, WM_PSW_SHOW, 0, 0);
    if (stopPolling) p.fn.StopPolling(p.client);

    HACCEL accel = LoadAcceleratorsW(instance, u"MAINACCEL");
    MSG msg;
    // Ends on WM_QUIT (0) and also on a GetMessageW error (-1); testing for nonzero would loop on
    // the error.
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        // A translated shortcut has already been handled and must not be dispatched again. Without
        // the accelerator table the window runs on without shortcuts.
        if (accel && w.main && TranslateAcceleratorW(w.main, accel, &msg)) continue;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return EndPrinterProcess(0, mutex);
}

int PswMain(HINSTANCE instance, LPCWSTR commandLine) {
    PswProcess& p = Psw();
    const PswStartMode mode = ParsePswCommandLine(commandLine, p.printerName, p.portName);
    switch (mode) {
    case PSW_MODE_PRINTER_WINDOW: return RunPrinterWindow(instance);
    case PSW_MODE_TRAY: return RunTray(instance);
    // The launcher, spooler start and connection restart modes all land here; the mode is passed
    // on and the exit code is 0.
    default: LaunchPrinterWindows(mode); return 0;
    }
}

// For the tests and the demo, which make the status window in their own
// process: the window and what it started ended, and the process's window
// state as a fresh one, so that the next window starts clean.
#pragma once

#include "psw.h"

namespace psw_pictures {

inline void EndWindowOfThisProcess() {
    PswWindow& w = Win();
    PswProcess& p = Psw();
    if (w.main && IsWindow(w.main)) DestroyWindow(w.main);
    // The window's end posts WM_QUIT: the next window's pump must not see it.
    for (MSG m; PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE);) {
    }
    if (p.watchThread) {  // the job-watching thread, when it was started
        SetEvent(p.watch.hStopEvent);
        WaitForSingleObject(p.watchThread, INFINITE);
        CloseHandle(p.watchThread);
        CloseHandle(p.watch.hStopEvent);
    }
    if (p.printer) ClosePrinter(p.printer);
    p.watchThread = nullptr;
    p.watch = JOB_WATCH_PARAMS{};
    p.printer = nullptr;
    p.client = nullptr;
    Win() = PswWindow{};
}

}  // namespace psw_pictures

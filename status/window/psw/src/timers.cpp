// The window's timers: the animation players, the two remaining-time
// clocks, the status request repeated until a record arrives, the Cleaning
// block, the job-watching thread's watchdog (with the session's registration
// asked again while it has not gone through) and the port watch.
#include "psw.h"

namespace {

void InvalidateTimeLeft() {
    const PswWindow& w = Win();
    if (w.message) InvalidateRect(w.message, nullptr, FALSE);
    if (w.current && w.main && IsWindowVisible(w.main)) InvalidateRect(w.current, nullptr, FALSE);
}

void AskStatusAgain() {
    PswWindow& w = Win();
    PswProcess& p = Psw();
    if (w.record.empty() && p.client && p.fn.GetPrinterStatus && p.fn.GetPrinterStatus(p.client, FALSE) == 0) return;
    KillPswTimer(PSW_TIMER_STATUS_RETRY);
}

// A window of another session that started before the RPC server program
// listened (it listens only a few seconds after it starts) would never be
// told of the printer's reports: its registration is asked again until it
// goes through, or until a record shows the status manager knows the window
// anyway (a poll answered makes it known as well).
void RegisterSessionAgain() {
    PswProcess& p = Psw();
    if (!p.registrationPending) return;
    if (!Win().record.empty() ||
        (p.client && p.fn.JobRequest && p.fn.JobRequest(p.client, SM_REQ_REGISTER_SESSION, p.session)))
        p.registrationPending = false;
}

// A port change is handled by a new process for the printer's new port.
void CheckPort() {
    PswProcess& p = Psw();
    WCHAR before[PSW_PORT_CCH] = {};
    lstrcpynW(before, p.portName, int(PSW_PORT_CCH));
    WCHAR now[PSW_PORT_CCH] = {};
    if (!GetPrinterPortIfProduct(p.printerName, now) || lstrcmpiW(now, before) == 0) return;
    KillPswTimer(PSW_TIMER_PORT_CHECK);
    PostMessageW(Win().main, WM_PSW_CLOSE, 0, 0);
    Sleep(10);
    StartPswProcess(0, p.printerName, now);
}

}  // namespace

void HandlePswTimer(HWND, UINT id) {
    PswWindow& w = Win();
    RoadState& road = w.road;
    switch (id) {
    case PSW_TIMER_PLAYER_A: TickPlayer(0); return;
    case PSW_TIMER_PLAYER_B: TickPlayer(1); return;
    case PSW_TIMER_3:
        if (!w.timer[id]) return;
        road.elapsedFirst += 1000;
        RecomputeTimeLeft(false);
        InvalidateTimeLeft();
        return;
    case PSW_TIMER_4:
        if (!w.timer[id]) return;
        road.elapsedPage += 1000;
        RecomputeTimeLeft(false);
        if (road.secondsLeft == 0) KillPswTimer(PSW_TIMER_4);
        InvalidateTimeLeft();
        return;
    case PSW_TIMER_STATUS_RETRY:
        if (w.timer[id]) AskStatusAgain();
        return;
    case PSW_TIMER_CLEANING_BLOCK:
        KillPswTimer(id);
        UpdateOptionMenu();
        return;
    case PSW_TIMER_7:
        RestartJobWatch();
        RegisterSessionAgain();
        return;
    case PSW_TIMER_PORT_CHECK: CheckPort(); return;
    default: return;
    }
}

// Pause, Resume and Delete: on the current job through the status manager,
// on the selected waiting jobs directly through the spooler.
#include "korv/status_manager.h"
#include "psw.h"

namespace {

constexpr UINT kTimer4 = 4;

struct Control {
    UINT command;
    DWORD status;   // what the job record asks for
    DWORD control;  // SetJobW's command
    DWORD request;  // the status manager's request for the current job
};
constexpr Control kControls[] = {
    {PSW_CMD_PAUSE, 1, JOB_CONTROL_PAUSE, EMON_CTL_PAUSE},
    {PSW_CMD_RESUME, 0, JOB_CONTROL_RESUME, EMON_CTL_RESUME},
    {PSW_CMD_DELETE, 4, JOB_CONTROL_DELETE, EMON_CTL_CANCEL},
};

const Control* ControlOf(UINT command) {
    for (const Control& c : kControls)
        if (c.command == command) return &c;
    return nullptr;
}

void StopTimer(UINT id) {
    PswWindow& w = Win();
    if (w.main) KillTimer(w.main, id);
    w.timer[id] = false;
}

void CurrentJobCommand(const Control& c) {
    PswWindow& w = Win();
    PswProcess& p = Psw();
    if (!p.fn.JobRequest) return;
    if (c.command != PSW_CMD_DELETE) {
        CurrentJobRequest(c.request, 0);
        return;
    }
    StopTimer(PSW_TIMER_3);
    StopTimer(kTimer4);
    if (w.record.size() < sizeof(EMON_STATUS_BLOB)) return;
    // The status manager checks that the caller owns this job or administers.
    const auto* r = reinterpret_cast<const EMON_STATUS_BLOB*>(w.record.data());
    CurrentJobRequest(c.request, r->dwJobId);
}

}  // namespace

void CurrentJobRequest(DWORD code, DWORD value) {
    PswProcess& p = Psw();
    if (!p.fn.JobRequest) return;
    SetLastError(ERROR_SUCCESS);
    if (p.fn.JobRequest(p.client, code, value) || GetLastError() != ERROR_ACCESS_DENIED) return;
    // Only the job's owner or one who administers the printer may do this.
    WCHAR text[256] = {};
    if (!FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, ERROR_ACCESS_DENIED, 0,
                        text, 256, nullptr))
        lstrcpynW(text, u"Access is denied.", 256);
    // The system's text ends its line; a message box does not need that.
    for (int n = lstrlenW(text); n > 0 && (text[n - 1] == u'\r' || text[n - 1] == u'\n');) text[--n] = 0;
    MessageBoxW(Win().main, text, LoadPswString(IDS_TRAY_TIP, u"Printer Status Window").c_str(),
                MB_OK | MB_ICONEXCLAMATION);
}

int ControlWaitingJobs(LPCWSTR printerName, const std::vector<WaitingPick>& picks, UINT command) {
    const Control* c = ControlOf(command);
    if (!c || picks.empty()) return 0;
    std::u16string name = printerName ? printerName : u"";
    PRINTER_DEFAULTSW admin{nullptr, nullptr, PRINTER_ACCESS_ADMINISTER};
    HANDLE printer = nullptr;
    if (!OpenPrinterW(name.data(), &printer, &admin)) {
        // A user who may not administer the printer may still control his own jobs.
        if (GetLastError() != ERROR_ACCESS_DENIED || !OpenPrinterW(name.data(), &printer, nullptr)) return -1;
    }
    int taken = 0;
    for (const WaitingPick& pick : picks) {
        DWORD needed = 0;
        GetJobW(printer, pick.jobId, 2, nullptr, 0, &needed);
        if (!needed) continue;  // gone meanwhile
        std::vector<BYTE> buffer(needed, 0);
        if (!GetJobW(printer, pick.jobId, 2, buffer.data(), needed, &needed)) continue;
        auto* job = reinterpret_cast<JOB_INFO_2W*>(buffer.data());
        if (job->JobId == 0) continue;
        job->Status = c->status;
        // A refusal is not reported: the list shows what the spooler did.
        if (SetJobW(printer, pick.jobId, 2, buffer.data(), c->control)) ++taken;
    }
    ClosePrinter(printer);
    return taken;
}

void JobCommand(UINT command) {
    PswWindow& w = Win();
    const Control* c = ControlOf(command);
    if (!c) return;
    if (w.selectedTab != 2) return CurrentJobCommand(*c);
    CollectWaitingSelection();
    if (WaitingSelection().empty()) return;
    if (ControlWaitingJobs(Psw().printerName, WaitingSelection(), command) < 0) return;
    if (HWND list = w.waiting) {
        LVITEMW clear{};
        clear.stateMask = LVIS_SELECTED;
        SendMessageW(list, LVM_SETITEMSTATE, WPARAM(-1), reinterpret_cast<LPARAM>(&clear));
        if (SendMessageW(list, LVM_GETITEMCOUNT, 0, 0) > 0) {
            LVITEMW focus{};
            focus.stateMask = LVIS_FOCUSED;
            focus.state = LVIS_FOCUSED;
            SendMessageW(list, LVM_SETITEMSTATE, 0, reinterpret_cast<LPARAM>(&focus));
        }
    }
    ClearWaitingSelection();
}

// What the window does with each message of the status manager: a status
// record, a status-manager state or the printer's new name. A record from
// another process is checked whole before anything reads it.
#include <cstring>

#include "korv/status_validate.h"
#include "psw.h"
#include "setup/maintenance.h"

namespace {

// The pointer leads into the window's record buffer and is valid only until that buffer is cleared
// or refilled. Null means that no record is kept, as after a status-manager state.
const EMON_STATUS_BLOB* Kept() {
    const PswWindow& w = Win();
    return w.record.size() >= sizeof(EMON_STATUS_BLOB) ? reinterpret_cast<const EMON_STATUS_BLOB*>(w.record.data())
                                                     : nullptr;
}

std::u16string CurrentUserName() {
    WCHAR name[257] = {};
    DWORD size = 257;
    if (!GetUserNameW(name, &size)) name[0] = 0;
    return name;
}

// On success size holds the length without the terminator, so it can serve directly as the
// string's length.
std::u16string ComputerName() {
    WCHAR name[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
    if (!GetComputerNameW(name, &size)) return {};
    return std::u16string(name, size);
}

// A failed query gives 0, which ShouldPopUp treats as the services' session, so the window then
// does not pop up on Vista or later.
DWORD OwnSession() {
    DWORD session = 0;
    if (!ProcessIdToSessionId(GetCurrentProcessId(), &session)) session = 0;
    return session;
}

// Does nothing without a client or when the client library offers no such function.
void StopPolling() {
    PswProcess& p = Psw();
    if (p.client && p.fn.StopPolling) p.fn.StopPolling(p.client);
}

// The window hides itself again: help closed, no more polling.
void HideAgain(HWND hwnd) {
    OpenHelp(hwnd, HELP_QUIT, 0);
    ShowWindow(hwnd, SW_HIDE);
    StopPolling();
}

void PopUp(HWND hwnd, DWORD printerStatus) {
    PswWindow& w = Win();
    PswProcess& p = Psw();
    // autoHide 3 marks a window shown for an error, which hides when the status clears; 0 marks
    // one shown for a job, which hides when the job ends. A window already in view keeps its
    // value.
    const int state = (printerStatus & PSW_PS_ERRORS) ? 3 : 0;
    // The state is set after the window moved into view: showing and
    // restoring move it, which by itself would count as the user's touch.
    if (!IsWindowVisible(hwnd)) {
        ShowWindow(hwnd, SW_SHOW);
        w.autoHide = state;
    }
    if (IsIconic(hwnd)) {
        ShowWindow(hwnd, SW_RESTORE);
        w.autoHide = state;
    }
    SetForegroundWindow(hwnd);
    InvalidateRect(hwnd, nullptr, TRUE);
    ShowWindow(hwnd, SW_SHOW);
    if (p.client && p.fn.StartPolling) p.fn.StartPolling(p.client);
    // Stored already here, so the busy check in HandleStatus and the error check in JobSteps see
    // this record's status instead of the one before.
    w.road.rememberedPrinterStatus = printerStatus;
    SetActiveWindow(hwnd);
}

void RefreshPanel(HWND hwnd) {
    PswWindow& w = Win();
    if (w.display.hWindowIcon) SendMessageW(hwnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(w.display.hWindowIcon));
    // UpdateWindow paints each part at once instead of waiting for the queue. Null entries are
    // skipped.
    for (HWND h : {w.animation, w.tab, w.current, w.progress, w.iconBox, w.currentHost, w.waitingHost}) {
        if (!h) continue;
        InvalidateRect(h, nullptr, TRUE);
        UpdateWindow(h);
    }
}

// The printing bit outweighs the others: 0x2 (completed) counts as ended, 0xA (completed and
// printing) does not.
bool JobEnded(DWORD jobStatus) {
    return (jobStatus & (PSW_JS_DONE | PSW_JS_COMPLETED | PSW_JS_ABORTED)) && !(jobStatus & PSW_JS_PRINTING);
}

// Steps 10.1 to 10.6: the job's own steps, for a kept record.
void JobSteps(HWND hwnd, const EMON_STATUS_BLOB& r) {
    PswWindow& w = Win();
    RoadState& road = w.road;
    std::u16string document = RecordString(r.pszDocument);
    // Cut before the comparison, because the kept name has at most 259 characters and a longer one
    // would look changed with each record.
    if (document.size() > 259) document.resize(259);
    if (document != road.document) lstrcpynW(road.document, document.c_str(), 260);

    if (r.dwPagesStarted > road.pagesStarted) {
        // A further page restarts the running page clock from zero.
        if (w.timer[PSW_TIMER_4]) {
            road.elapsedPage = 0;
            ArmPswTimer(PSW_TIMER_4, 1000);
        }
        // The first page's clock hands over to the page clock here, so from now on timer 4
        // measures the current page.
        if (w.timer[PSW_TIMER_3]) {
            KillPswTimer(PSW_TIMER_3);
            road.elapsedPage = 0;
            ArmPswTimer(PSW_TIMER_4, 1000);
        }
        // Passes of consecutive pages alternate between the two players.
        if (w.display.dwAnimation == PSW_ANIM_PER_PAGE) StartPlayer(r.dwPagesStarted % 2 ? 0 : 1);
    }
    if (r.dwPagesStarted == 0) w.playerA.running = w.playerB.running = false;

    // The counters are stored only after the comparison above, which needs the last record's value
    // to notice a new page.
    road.totalPages = r.dwTotalPages;
    road.pagesPrinted = r.dwPagesPrinted;
    road.pagesStarted = r.dwPagesStarted;

    const DWORD previous = road.previousCode, code = w.display.dwCode;
    // An ended job is handled once: the display code must have changed with this record, so later
    // records with the same code do not list the job again or extend the block. Some previous
    // codes and the new code 206 are left out.
    if (JobEnded(r.dwJobStatus) && previous != 101 && previous != 102 && previous != 301 && previous != 302 &&
        code != 206 && code != previous) {
        ArmPswTimer(PSW_TIMER_CLEANING_BLOCK, 30000);
        // The block just started greys Cleaning at once.
        UpdateJobControls(true, true);
        if (r.pszDocument) AddPrintedJob(road.document);
        // Hides only a window that was popped up for the job; one shown for an error waits for the
        // check below.
        if (w.autoHide == 0) HideAgain(hwnd);
    }
    // The remembered status is still the earlier one here, because HandleStatus replaces it after
    // this call. An error followed by a status of 0 therefore hides a window that was shown for
    // the error.
    if ((road.rememberedPrinterStatus & PSW_PS_ANY_ERROR) && r.dwPrinterStatus == 0 && w.autoHide == 3)
        HideAgain(hwnd);

    const PswProcess& p = Psw();
    // Written after the possible hiding above, so the stored state is what this record left
    // behind.
    WriteUserSetting(p.printerName, u"LastWindowVisiblity", IsWindowVisible(hwnd) ? 1 : 0);
    WriteUserSetting(p.printerName, u"LastWindowState", IsIconic(hwnd) ? 1 : 0);
}

// Takes both records and status-manager states. For a state the record buffer stays empty, so r is
// null, the steps that read a record are skipped and a repeated state is handled again.
void HandleStatus(HWND hwnd, const COPYDATASTRUCT& cds) {
    PswWindow& w = Win();
    PswProcess& p = Psw();
    RoadState& road = w.road;
    const bool isRecord = cds.dwData == SMCD_STATUS;
    const auto* bytes = static_cast<const BYTE*>(cds.lpData);

    // 1-2: the same record again costs nothing; another one replaces it.
    if (!w.record.empty() && w.record.size() == cds.cbData && std::memcmp(w.record.data(), bytes, cds.cbData) == 0)
        return;
    w.record.clear();
    if (isRecord) {
        w.record.assign(bytes, bytes + cds.cbData);
        w.everKeptRecord = true;
    }
    const EMON_STATUS_BLOB* r = Kept();
    // Both checks read the record through Kept, so they must follow the assignment. ChooseSound
    // uses the result later.
    w.jobOfOther = r && IsOtherUser() && IsOtherComputer();

    // 3: a cleaning page keeps the display as it is.
    if (r && (r->dwPrinterStatus & PSW_PS_CLEANING) && (r->dwJobStatus & (PSW_JS_PRINTING | PSW_JS_REQUESTED))) return;

    // 4-5
    road.previousCode = w.display.dwCode;
    // The old display code has to be saved before GetPSWDisplay overwrites the display; the sound,
    // job and animation steps all compare against it.
    if (r) {
        PopUpInput in;
        in.vistaOrLater = IsVistaOrLater() != FALSE;
        in.session = OwnSession();
        in.otherUser = IsOtherUser() != FALSE;
        in.otherComputer = IsOtherComputer() != FALSE;
        in.portKind = w.portKind;
        in.showing = w.showing;
        in.printerStatus = r->dwPrinterStatus;
        in.jobStatus = r->dwJobStatus;
        in.pagesPrinted = r->dwPagesPrinted;
        in.pagePhase = r->dwPagePhase;
        // Comes before the sound step, which plays only for a visible window, so a window that
        // pops up now can also be heard.
        if (ShouldPopUp(in)) PopUp(hwnd, r->dwPrinterStatus);
    }

    // 6-9
    p.fn.GetPSWDisplay(p.pmn, road.previousCode, bytes, &w.display, isRecord ? PSM_RECORD_STATUS : PSM_RECORD_PSEUDO);
    if (w.message) InvalidateRect(w.message, nullptr, TRUE);
    if (road.rememberedPrinterStatus & PSW_PS_BUSY) ArmPswTimer(PSW_TIMER_CLEANING_BLOCK, 30000);
    UpdateJobControls(true, false);
    // Runs before JobSteps, which may hide the window; the other way round, the sound of a
    // finished job could be lost.
    if (IsWindowVisible(hwnd)) ChooseSound(road.previousCode);

    // 10-12
    if (r) JobSteps(hwnd, *r);
    if (r) {
        // Replaced only after JobSteps has compared the old status with the new one.
        road.rememberedPrinterStatus = r->dwPrinterStatus;
        if (r->dwPrinterStatus & PSW_PS_PAUSE) {
            KillPswTimer(PSW_TIMER_3);
            KillPswTimer(PSW_TIMER_4);
        }
    }
    const DWORD code = w.display.dwCode;
    // These display codes stop both clocks, just as a paused printer does.
    if (code >= 400 && code <= 414) {
        KillPswTimer(PSW_TIMER_3);
        KillPswTimer(PSW_TIMER_4);
    }

    // 13-14
    RefreshPanel(hwnd);
    if (code != road.previousCode) {
        const DWORD previous = road.previousCode;
        // Only the page count came or went: the passes go on.
        const auto between = [&](DWORD a, DWORD b) {
            return (previous == a && code == b) || (previous == b && code == a);
        };
        // A change from 200 to 201 or back leaves the players running, while one from 200 to 202
        // stops them.
        if (!between(200, 201) && !between(202, 203)) StopPlayers();
        if (w.display.dwAnimation == PSW_ANIM_LOOP) StartPlayer(0);
        // A new code with a time estimate starts the first page's clock anew: elapsed time to
        // zero, first estimate, then a tick each second.
        if (w.display.fTimeEstimate) {
            road.elapsedFirst = 0;
            RecomputeTimeLeft(true);
            ArmPswTimer(PSW_TIMER_3, 1000);
        }
    }
}

// Builds the name from byte pairs, low byte first, so the data needs no alignment: 0x41 0x00 gives
// 'A'. It ends at a zero character or at the end of the data, and an odd last byte is ignored.
void HandleRename(HWND hwnd, const COPYDATASTRUCT& cds) {
    PswProcess& p = Psw();
    const auto* text = static_cast<const BYTE*>(cds.lpData);
    std::u16string name;
    for (size_t at = 0; at + 1 < cds.cbData; at += 2) {
        const char16_t c = char16_t(text[at] | text[at + 1] << 8);
        if (!c) break;
        name += c;
    }
    lstrcpynW(p.windowTitle, name.c_str(), int(PSW_TITLE_CCH));
    // The settings keys are built from this name, so later reads and writes go to the new
    // printer's keys. The copy is cut to the buffer and always terminated.
    lstrcpynW(p.printerName, name.c_str(), int(PSW_PRINTER_CCH));
    SetWindowTextW(hwnd, p.windowTitle);
    if (p.client && p.fn.ChangePrinterName) p.fn.ChangePrinterName(p.client, p.printerName);
}

}  // namespace

std::u16string KeptDocumentName() { return Win().road.document; }

bool OtherUserName(const std::u16string& recordUser, const std::u16string& currentUser) {
    return lstrcmpiW(recordUser.c_str(), currentUser.c_str()) != 0;
}

// The record's machine name may carry leading backslashes, as in "\\DESK1", which the computer's
// own name lacks, so they are removed first.
bool OtherComputerName(const std::u16string& recordMachine, const std::u16string& computer) {
    const std::u16string machine = recordMachine.rfind(u"\\\\", 0) == 0 ? recordMachine.substr(2) : recordMachine;
    return machine.compare(0, computer.size(), computer) != 0;
}

// Without a kept record the job counts as the user's own.
BOOL IsOtherUser() {
    const EMON_STATUS_BLOB* r = Kept();
    if (!r) return FALSE;
    return OtherUserName(RecordString(r->pszUser), CurrentUserName()) ? TRUE : FALSE;
}

BOOL IsOtherComputer() {
    const EMON_STATUS_BLOB* r = Kept();
    if (!r) return FALSE;
    return OtherComputerName(RecordString(r->pszMachine), ComputerName()) ? TRUE : FALSE;
}

// The refusals come first, so neither a starting job nor an error overrides them. Another's job is
// refused only if user and computer both differ and the port is not local.
bool ShouldPopUp(const PopUpInput& in) {
    if (in.vistaOrLater && in.session == 0) return false;
    if (in.otherUser && in.otherComputer && in.portKind != PSW_PORT_LOCAL) return false;
    // A job's start counts only while showing is 0 and no page is printed. The error rule below
    // ignores showing.
    if (in.showing == 0 && in.pagesPrinted == 0 && (in.jobStatus & PSW_JS_OPENED) && (in.pagePhase & 1)) return true;
    return (in.printerStatus & PSW_PS_ERRORS) && (in.jobStatus & PSW_JS_PRINTING);
}

// Does nothing before the main window exists or for an id outside the table. Arming a running
// timer restarts it with the new period.
void ArmPswTimer(UINT id, UINT ms) {
    PswWindow& w = Win();
    if (!w.main || id >= std::size(w.timer)) return;
    SetTimer(w.main, id, ms, nullptr);
    w.timer[id] = true;
    w.road.period[id] = ms;
}

// A timer that is not armed is left alone, so callers need not check first.
void KillPswTimer(UINT id) {
    PswWindow& w = Win();
    if (id >= std::size(w.timer) || !w.timer[id]) return;
    if (w.main) KillTimer(w.main, id);
    w.timer[id] = false;
}

bool HandleStatusCopyData(HWND hwnd, const COPYDATASTRUCT* data, WPARAM wParam) {
    // Tested before the data, so a quit request works without any.
    if (wParam == PSW_COPYDATA_QUIT) {
        PostQuitMessage(0);
        return true;
    }
    if (!data) return false;
    using namespace korv::monitor;
    switch (data->dwData) {
    case SMCD_STATUS:
        // The check must come first: HandleStatus copies cbData bytes and then reads them as a
        // record. False tells the caller that the message was refused.
        if (!ValidateStatusBlob(data->lpData, data->cbData)) return false;
        HandleStatus(hwnd, *data);
        return true;
    case SMCD_PSEUDO_STATUS:
        if (!ValidatePseudoStatus(data->lpData, data->cbData)) return false;
        HandleStatus(hwnd, *data);
        return true;
    case SMCD_PRINTER_RENAMED:
        if (!ValidateRenamePayload(data->lpData, data->cbData)) return false;
        HandleRename(hwnd, *data);
        return true;
    default: return false;
    }
}

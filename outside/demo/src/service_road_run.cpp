// korv-demo-service-road OUT_DIR: the demo's status road with real
// processes, on a machine of its own. The spooler service runs as a process
// of its own: the language monitor in it loads the status manager ZUDSMK.DLL
// and the engine ZUD1EMN.DLL, and the simulated printer sits behind the
// simulator's port monitor in the same service. The jobs come from an
// application of the machine run by "User" in session 1 (psw_road_print,
// started with a launch ticket). This process is the printer's status
// window in the spooler's session 0 (as on XP), whose status comes from
// "SMWindow". A
// second window of the printer runs as "User" in session 1, in a process of
// its own, and follows the same jobs through the RPC server program and
// mailslots. Both windows are drawn at each state, the console window's
// printed-job and waiting-job tabs too; the printer's page log is compared
// with the decoded job streams. The process carries the status window
// program's resources. It prints one line for the demo's report: "done
// DETAIL" or "failed DETAIL".
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "plat/clock.h"
#include "plat/scripted_user.h"
#include "plat/spooler.h"
#include "plat/user.h"
#include "psw.h"
#include "pump_until.h"
#include "service_road.h"
#include "session_support.h"
#include "session_window.h"

namespace {

namespace fs = std::filesystem;
using psw_road::Fire;
using psw_road::kPort;
using psw_road::kPrinter;

constexpr double kTimeScale = 10.0;       // the printer's 3 s a page pass in 0.3 s
constexpr UINT kGuardMs = 600000;         // platform time: only a road that stopped reaches it

// What the console window showed after each status message.
std::vector<DWORD> g_codes;
bool g_firstPageStart = false;
WNDPROC g_windowProc = nullptr;

LRESULT CALLBACK Recorder(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    const LRESULT r = CallWindowProcW(g_windowProc, hwnd, msg, wParam, lParam);
    if (msg == WM_COPYDATA && IsWindow(hwnd) && (g_codes.empty() || g_codes.back() != Win().display.dwCode))
        g_codes.push_back(Win().display.dwCode);
    // The first page's pop-up needs a record of the page's acceptance (odd
    // phase) before any page was printed: whether one came.
    if (msg == WM_COPYDATA && Win().record.size() >= sizeof(EMON_STATUS_BLOB)) {
        const auto* r = reinterpret_cast<const EMON_STATUS_BLOB*>(Win().record.data());
        if (r->dwPagesPrinted == 0 && (r->dwJobStatus & PSW_JS_OPENED) && (r->dwPagePhase & 1)) g_firstPageStart = true;
    }
    return r;
}

bool PumpUntil(const std::function<bool()>& condition) {
    return psw_pictures::PumpUntil(Win().main, condition, kGuardMs);
}

// For a condition no message of this process announces: a thread timer
// wakes the pump to look again.
bool PumpPolling(const std::function<bool()>& condition) {
    const UINT_PTR look = SetTimer(nullptr, 0, 20, nullptr);
    const bool ok = PumpUntil(condition);
    KillTimer(nullptr, look);
    return ok;
}

std::string Codes(const std::vector<DWORD>& codes) {
    std::string out;
    for (DWORD c : codes) out += (out.empty() ? "" : " ") + std::to_string(c);
    return out;
}

bool JobQueued(DWORD jobId) {
    HANDLE h = nullptr;
    std::u16string name = kPrinter;
    if (!OpenPrinterW(name.data(), &h, nullptr)) return false;
    DWORD needed = 0;
    GetJobW(h, jobId, 1, nullptr, 0, &needed);
    std::vector<BYTE> buffer(needed ? needed : 1);
    const bool there = needed && GetJobW(h, jobId, 1, buffer.data(), needed, &needed);
    ClosePrinter(h);
    return there;
}

// The row of the "Waiting Job" list that names `document`, or -1. Read from
// the table the list shows, without asking the list itself.
int WaitingRow(const std::u16string& document) {
    const WaitingJobTable* table = CurrentWaitingRows();
    if (!table) return -1;
    for (size_t i = 0; i < table->rows.size(); ++i) {
        const LPCWSTR name = table->rows[i].info.pDocument;
        if (name && document == name) return int(i);
    }
    return -1;
}

class Road {
public:
    explicit Road(fs::path out) : out_(std::move(out)) {}

    std::string Run() {
        psw_road::RoadFiles files{ZUDMONK_PATH, ZUDSMK_PATH,   ZUD1EMN_PATH,  KORVSIMP_PATH,
                                  ZUD1PMN_PATH, ZUDRPCSK_PATH, KORV_SPOOLSV, KORV_BROKER_PROGRAM};
        char folder[] = "/tmp/korv-demo-road-XXXXXX";
        if (!::mkdtemp(folder)) return "failed cannot make a temporary folder";
        root_ = folder;
        std::string error;
        if (!psw_road::BuildRoadMachine(root_, files, kTimeScale, &error)) return "failed " + error;
        if (error = service_.Start(KORV_SPOOLSV, root_); !error.empty()) return "failed " + error;
        // A status request opens the port: the monitor in the service loads
        // the status manager, whose window "SMWindow" appears.
        if (!psw_road::AskStatus(kPrinter)) return "failed the printer did not open";
        for (int i = 0; i < 20000 && !StatusManagerWindow(); ++i) Sleep(10);
        if (!StatusManagerWindow()) return "failed the status manager's window \"SMWindow\" never appeared";
        if (std::string why = OpenConsoleWindow(); !why.empty()) return "failed " + why;
        if (std::string why = OpenSessionWindow(); !why.empty()) return "failed " + why;
        lines_.push_back("spooler service pid " + std::to_string(service_.Pid()) +
                         " (language monitor, ZUDSMK.DLL, ZUD1EMN.DLL, simulated printer on " + Narrow(kPort) +
                         "); window A: the console's, session 0, status from \"SMWindow\"; window B: session 1 as "
                         "User, through the RPC server program and mailslots");
        Shot("service-road-1-ready", "the engine's last report on opening, both hidden; B, which does not poll "
                                     "while hidden, has had no report yet");

        const bool ok = FirstJob() && SecondJob() && WaitingAndCancelled() && Pages() && PaperNotHeld();
        std::string text;
        for (const std::string& l : lines_) text += (text.empty() ? "" : "; ") + l;
        for (const std::string& f : faults_) text += (text.empty() ? "" : "; ") + f;
        if (ok && faults_.empty()) return "done " + text;
        return "failed the road stopped: " + text;
    }

    void End() {
        PswWindow& w = Win();
        PswProcess& p = Psw();
        // A road that stopped half-way leaves the printer able to go on.
        Fire(u"WarmedUp");
        Fire(u"PaperIn");
        Fire(u"JamCleared");
        Fire(u"A4In");
        session_.End();
        if (w.main && IsWindow(w.main)) DestroyWindow(w.main);
        for (MSG m; PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE);) {
        }
        if (p.watchThread) {
            SetEvent(p.watch.hStopEvent);
            WaitForSingleObject(p.watchThread, INFINITE);
        }
        if (p.printer) ClosePrinter(p.printer);
        p.printer = nullptr;
        if (!root_.empty()) psw_road::EndRoadMachine(root_, service_);
    }

private:
    std::string OpenConsoleWindow() {
        PswProcess& p = Psw();
        InitializeCriticalSection(&p.heapLock);
        p.heapLockReady = true;
        lstrcpynW(p.printerName, kPrinter, int(PSW_PRINTER_CCH));
        lstrcpynW(p.portName, kPort, int(PSW_PORT_CCH));
        // The job lists watch the printer as the per-printer process does.
        if (!OpenPrinterW(p.printerName, &p.printer, nullptr) || !StartJobWatch()) return "the job watch did not start";
        InitCommonControls();
        if (!BindLibraries(GetModuleHandleW(nullptr))) return "ZUD1PMN.DLL or ZUDSMK.DLL did not bind";
        if (!CreatePswWindow(GetModuleHandleW(nullptr))) return "the status window could not be made";
        PswWindow& w = Win();
        g_windowProc =
            reinterpret_cast<WNDPROC>(SetWindowLongPtrW(w.main, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(Recorder)));
        UpdateJobControls(true, true);
        ShowWindow(w.main, SW_HIDE);
        w.showing = 0;
        if (!p.fn.OpenPrinter(w.main, p.printerName, p.portName, &p.client)) return "SmPsw_OpenPrinter refused";
        if (w.record.empty() && p.fn.GetPrinterStatus(p.client, TRUE) == 0) ArmPswTimer(PSW_TIMER_STATUS_RETRY, 3000);
        p.fn.JobRequest(p.client, SM_REQ_REGISTER_SESSION, 0);
        if (!PumpUntil([&] { return !w.record.empty(); })) return "no first status came to the console window";
        return {};
    }

    std::string OpenSessionWindow() {
        // The RPC server program listens a moment after the status manager started it.
        if (!PumpPolling([] { return psw_session::RpcServerListens(); })) return "the RPC server program never listened";
        if (!session_.Start(KORV_SESSION_PEER, root_, kPrinter, kPort, Win().main)) return "the session 1 window did not start";
        if (!PumpUntil([&] { return session_.Saw("window") || session_.Ended(); }) || session_.Ended())
            return "the session 1 window ended at once";
        // Known to the status manager once its session's registration came
        // through the RPC server program (the answer is left under the
        // printer's name); every later report reaches it by mailslot.
        if (!PumpPolling([] { return psw_session::CameThroughRpc(kPrinter); }))
            return "the session 1 window's registration never came through the RPC server program";
        session_.Tell("state");
        if (!PumpUntil([&] { return !session_.States().empty() || session_.Ended(); }) || session_.States().empty())
            return "the session 1 window reported no state";
        return {};
    }

    static std::string ShownText(bool shown) { return shown ? "shown" : "hidden"; }

    // Both windows drawn; the report line says what each showed.
    void Shot(const std::string& name, const std::string& what) {
        PswWindow& w = Win();
        // A hidden window is drawn too, so that its state can be seen.
        const bool hidden = !IsWindowVisible(w.main);
        if (hidden) ShowWindow(w.main, SW_SHOWNA);
        const std::string a = name + "-a.png", b = name + "-b.png";
        const bool drewA = plat::user::SavePicture(w.main, (out_ / a).string());
        if (hidden) ShowWindow(w.main, SW_HIDE);
        const size_t before = session_.Count("saved 1");
        session_.Tell("state");
        session_.Tell("save " + (out_ / b).string());
        const bool drewB = PumpUntil([&] { return session_.Count("saved 1") > before || session_.Ended(); }) &&
                           session_.Count("saved 1") > before;
        const auto states = session_.States();
        const std::string sessionSays =
            states.empty() ? "no state"
                           : std::to_string(states.back().code) + ", " + ShownText(states.back().shown);
        lines_.push_back(what + ": " + (drewA ? a : "[" + a + " not written]") + " A " +
                         std::to_string(w.display.dwCode) + ", " + ShownText(!hidden) + ", auto-hide " +
                         std::to_string(w.autoHide) + "; " + (drewB ? b : "[" + b + " not written]") + " B " +
                         sessionSays);
        pictures_ += drewA + drewB;
        if (!drewA || !drewB) faults_.push_back(name + " was not drawn");
    }

    // The console window on one of its tabs.
    void TabShot(int tab, const std::string& name, const std::string& what) {
        PswWindow& w = Win();
        const bool hidden = !IsWindowVisible(w.main);
        if (hidden) ShowWindow(w.main, SW_SHOWNA);
        // Choosing the tab again would refill its list and lose a selection.
        if (w.selectedTab != tab) plat::user::script::ChooseTab(w.tab, tab);
        const bool drawn = plat::user::SavePicture(w.main, (out_ / name).string());
        if (hidden) ShowWindow(w.main, SW_HIDE);
        pictures_ += drawn;
        lines_.push_back(what + (drawn ? ": " + name : ": [" + name + " not written]"));
        if (!drawn) faults_.push_back(name + " was not drawn");
    }

    bool Wait(const std::string& what, const std::function<bool()>& condition) {
        if (getenv("KORV_DEMO_TRACE")) std::fprintf(stderr, "waiting for %s\n", what.c_str());
        if (PumpUntil([&] { return condition() || session_.Ended(); }) && !session_.Ended()) return true;
        faults_.push_back(what + " never came (window A shows " + std::to_string(Win().display.dwCode) + ", saw " +
                          Codes(g_codes) + "; window B saw " + session_.Trace() + ")");
        return false;
    }
    bool WaitShown(const std::string& what, DWORD code) {
        return Wait(what, [code] { return Win().display.dwCode == code && IsWindowVisible(Win().main); });
    }
    bool WaitCode(const std::string& what, DWORD code) {
        return Wait(what, [code] { return Win().display.dwCode == code; });
    }
    // Window B reported `code` as its latest state.
    bool WaitSession(const std::string& what, DWORD code) {
        return Wait(what + " in window B", [&, code] {
            const auto states = session_.States();
            return !states.empty() && states.back().code == code;
        });
    }
    std::vector<DWORD> SessionCodes(size_t from) {
        std::vector<DWORD> codes;
        const auto states = session_.States();
        for (size_t i = from; i < states.size(); ++i) codes.push_back(states[i].code);
        return codes;
    }
    // The jobs come from an application of the machine run by "User" in
    // session 1, started with a launch ticket as the machine tool starts a
    // user's program, so the windows and the job lists show its owner.
    // The windows are served while it prints.
    bool Print(const std::u16string& document, size_t sheets, size_t variant, std::vector<std::string>& digests,
               DWORD* job = nullptr, int paper = 9) {
        const std::string result = root_ + "/print-" + std::to_string(++prints_) + ".txt";
        std::string program = KORV_ROAD_PRINT, file = result, printer = Narrow(kPrinter), name = Narrow(document),
                    count = std::to_string(sheets), kind = std::to_string(variant), form = std::to_string(paper);
        char* argv[] = {program.data(), file.data(), printer.data(), name.data(), count.data(), kind.data(),
                        form.data(), nullptr};
        std::vector<std::string> env = psw_session::UserSessionEnvironment(root_);
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        pid_t pid = -1;
        if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, envp.data()) != 0) {
            faults_.push_back("the printing application did not start");
            return false;
        }
        int status = 0;
        if (!PumpPolling([&] { return ::waitpid(pid, &status, WNOHANG) == pid; })) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            faults_.push_back("the printing application of \"" + name + "\" never ended");
            return false;
        }
        std::ifstream in(result);
        std::string head;
        std::getline(in, head);
        digests.clear();
        for (std::string line; std::getline(in, line);) digests.push_back(line);
        if (head.rfind("job ", 0) == 0 && digests.size() == sheets) {
            if (job) *job = DWORD(std::strtoul(head.c_str() + 4, nullptr, 10));
            return true;
        }
        faults_.push_back(head.rfind("failed ", 0) == 0 ? head.substr(7)
                                                         : "the job stream did not decode into its sheets");
        return false;
    }
    bool Command(HWND host, UINT command) {
        SendMessageW(host, WM_COMMAND, command, 0);
        return true;
    }

    // Job 1, "Showing" 0, window A hidden: the printer is still warming up
    // when the job comes, so the first page stays accepted, not imaged,
    // until A popped up for it (200, animation). Warm, the printer finds
    // the tray empty (408); paper is added and the job goes on by itself, a
    // page jams; the user pauses from the tool bar while the jam lasts, the
    // jam is cleared, the job stays paused until resumed from the tool bar,
    // and completes.
    // Where the road looks at a state that would otherwise last only as
    // long as the printer takes for the rest of the job (printing after
    // the paper came, printing after the resume), the printer is warming up
    // again: pages are taken, none is imaged, so the state holds until the
    // road has seen it and set the next condition, however slowly the
    // windows run.
    bool FirstJob() {
        PswWindow& w = Win();
        const auto paused = [&w] {
            return (reinterpret_cast<const EMON_STATUS_BLOB*>(w.record.data())->dwPrinterStatus & PSW_PS_PAUSE) != 0;
        };
        g_codes.clear();
        g_firstPageStart = false;
        w.showing = 0;
        const size_t sessionFrom = session_.States().size();
        bool ok = !IsWindowVisible(w.main) && Fire(u"WarmingUp") && Print(u"Road report", 10, 0, first_) &&
                  WaitShown("the pop-up at the first page", 200);
        if (ok && !g_firstPageStart) {
            faults_.push_back("window A popped up without a record of job 1's first page accepted");
            ok = false;
        }
        if (ok)
            Shot("service-road-2-first-page", "job 1 \"Road report\" (10 pages, \"Showing\" 0): A popped up at its "
                                              "first page, accepted while the printer warmed up");
        if (ok) Owner();
        ok = ok && Fire(u"PaperOut") && Fire(u"WarmedUp") && WaitShown("\"Add Paper\"", 408) &&
             WaitSession("\"Add Paper\"", 408);
        if (ok) Shot("service-road-3-add-paper", "warm, the printer found no paper for the first page");
        ok = ok && Fire(u"WarmingUp") && Fire(u"PaperIn") && WaitCode("printing after the paper was added", 200);
        if (ok) Shot("service-road-4-paper-added", "paper added: the job went on by itself, animation");
        ok = ok && Fire(u"JamAtNextPage") && Fire(u"WarmedUp") && WaitCode("the jam", 402) &&
             WaitSession("the jam", 402);
        if (ok) Shot("service-road-5-paper-jam", "the next page jammed");
        ok = ok && Command(w.currentHost, PSW_CMD_PAUSE) && Wait("the pause", paused);
        ok = ok && Fire(u"JamCleared") && WaitCode("\"Paused\"", 202) && WaitSession("\"Paused\"", 202);
        if (ok) Shot("service-road-6-paused", "paused from the tool bar while the jam lasted; jam cleared: still paused");
        ok = ok && Fire(u"WarmingUp") && Command(w.currentHost, PSW_CMD_RESUME) &&
             WaitCode("printing after the resume", 200);
        if (ok) Shot("service-road-7-resumed", "resumed from the tool bar");
        ok = ok && Fire(u"WarmedUp") && WaitCode("the end of job 1", 301) && WaitSession("the end of job 1", 301);
        if (ok) Shot("service-road-8-completed", "job 1 completed");
        if (ok && !psw_session::InOrder(g_codes, {200, 408, 200, 402, 202, 200, 301}))
            faults_.push_back("window A's codes for job 1 were " + Codes(g_codes));
        if (ok && !psw_session::InOrder(SessionCodes(sessionFrom), {408, 402, 202, 301}))
            faults_.push_back("window B's codes for job 1 were " + session_.Trace());
        if (ok) TabShot(1, "service-road-8-printed-jobs.png",
                        "\"Printed Job\" tab of window A: " + std::to_string(PrintedJobCount()) + " job(s)");
        plat::user::script::ChooseTab(w.tab, 0);
        return ok;
    }

    // Who the current job belongs to, as window A's current-job list shows
    // it: the user who printed and the computer the job came from.
    void Owner() {
        const auto rows = plat::user::script::Rows(Win().current);
        const auto cell = [&rows](size_t row) {
            return rows.size() > row && rows[row].size() > 1 ? rows[row][1] : std::u16string();
        };
        const std::u16string user = cell(1), computer = cell(2);
        lines_.push_back("job 1 belongs to user \"" + Narrow(user) + "\" of computer \"" + Narrow(computer) +
                         "\" (window A's current-job list)");
        if (user != u"User" || computer.empty())
            faults_.push_back("window A shows job 1 as user \"" + Narrow(user) + "\", computer \"" + Narrow(computer) +
                              "\" instead of the user who printed it and this computer");
    }

    // Job 2, "Showing" 1 and window A hidden: a jam at its first page pops
    // it up (auto-hide 3); clearing the jam hides it again.
    bool SecondJob() {
        PswWindow& w = Win();
        ShowWindow(w.main, SW_HIDE);
        w.showing = 1;
        g_codes.clear();
        bool ok = Fire(u"JamAtNextPage") && Print(u"Second report", 3, 1, second_) &&
                  WaitShown("job 2's jam", 402) && WaitSession("job 2's jam", 402);
        if (ok) Shot("service-road-9-second-job-jam", "job 2 \"Second report\" (3 pages, \"Showing\" 1): the jam popped A up");
        ok = ok && Fire(u"JamCleared") && Wait("window A hiding itself", [&w] { return !IsWindowVisible(w.main); });
        if (ok) Shot("service-road-10-jam-cleared", "jam cleared: A hid itself again");
        ok = ok && WaitCode("the end of job 2", 301);
        if (ok && g_codes.size() && !psw_session::InOrder(g_codes, {402, 301}))
            faults_.push_back("window A's codes for job 2 were " + Codes(g_codes));
        return ok;
    }

    // Job 3 waits for paper at its first page while job 4 is queued behind
    // it; job 4 is deleted from the "Waiting Job" tab. Paper in, job 3
    // prints and is cancelled with Delete on the tool bar: 302, after
    // "Stopping" (204) when a record of the cancel reached the window
    // before the job's end.
    bool WaitingAndCancelled() {
        PswWindow& w = Win();
        w.showing = 0;
        g_codes.clear();
        std::vector<std::string> queued;
        DWORD queuedJob = 0;
        bool ok = Fire(u"PaperOut") && Print(u"Long report", 10, 2, cancelled_) && WaitShown("job 3 waiting for paper", 408) &&
                  Print(u"Queued report", 2, 3, queued, &queuedJob);
        if (ok) plat::user::script::ChooseTab(w.tab, 2);
        ok = ok && Wait("job 4 in the \"Waiting Job\" list", [] { return WaitingRow(u"Queued report") >= 0; });
        if (ok) {
            plat::user::script::ClickItem(w.waiting, WaitingRow(u"Queued report"));
            TabShot(2, "service-road-11-waiting-jobs.png", "\"Waiting Job\" tab of window A: job 4 \"Queued report\" selected");
            Command(w.waitingHost, PSW_CMD_DELETE);
        }
        ok = ok && Wait("job 4 deleted", [&] { return WaitingRow(u"Queued report") < 0; }) &&
             PumpPolling([&] { return !JobQueued(queuedJob); });
        if (ok) lines_.push_back("job 4 deleted from the \"Waiting Job\" tab: gone from the spooler and the list");
        plat::user::script::ChooseTab(w.tab, 0);
        const size_t sessionFrom = session_.States().size();
        // Held at its first pages (the printer warming up) until the Delete.
        ok = ok && Fire(u"WarmingUp") && Fire(u"PaperIn") && WaitCode("job 3 printing", 200);
        ok = ok && Command(w.currentHost, PSW_CMD_DELETE) && WaitCode("job 3 cancelled", 302) &&
             WaitSession("job 3 cancelled", 302) && Fire(u"WarmedUp");
        if (ok) Shot("service-road-12-cancelled", "job 3 \"Long report\" (10 pages) cancelled with Delete while printing");
        if (ok && !psw_session::InOrder(g_codes, {408, 200, 302}))
            faults_.push_back("window A's codes for job 3 were " + Codes(g_codes));
        if (ok && !psw_session::InOrder(SessionCodes(sessionFrom), {200, 302}))
            faults_.push_back("window B's codes for job 3 were " + session_.Trace());
        if (ok) lines_.push_back("window A showed " + Codes(g_codes) + " for job 3");
        return ok;
    }

    // Paper the printer does not hold. Job 5, two Letter pages, the tray
    // holding A4, "Showing" 1 and window A hidden: the engine stops before
    // the first page; A pops up with 407 naming Letter. The user takes the
    // A4 out and puts Letter in: the job prints. Job 6, Letter again with A4
    // back in the tray, is cancelled with Delete from the tool bar.
    bool PaperNotHeld() {
        constexpr int kLetter = 1;  // DMPAPER_LETTER
        PswWindow& w = Win();
        ShowWindow(w.main, SW_HIDE);
        w.showing = 1;
        g_codes.clear();
        const size_t before = psw_road::DeliveredPages(kPort).size();
        std::vector<std::string> letter, again;
        bool ok = Print(u"Letter memo", 2, 4, letter, nullptr, kLetter) && WaitShown("the pop-up naming the paper", 407);
        if (ok && PaperNameFor(5311) != u"Letter")
            faults_.push_back("window A names " + Narrow(PaperNameFor(5311)) + " as the paper, not Letter");
        if (ok)
            Shot("service-road-13-change-paper", "job 5 \"Letter memo\" (2 Letter pages) on the A4 tray: A popped up "
                                                 "with \"Change paper to " + Narrow(PaperNameFor(5311)) + "\"");
        ok = ok && Fire(u"LetterIn") && WaitCode("the end of the Letter job", 301);
        if (ok) Shot("service-road-14-letter-printed", "the A4 taken out, Letter put in: job 5 printed");
        const std::vector<std::string> delivered = psw_road::DeliveredPages(kPort);
        if (ok && (delivered.size() != before + 2 || !std::equal(letter.begin(), letter.end(), delivered.end() - 2)))
            faults_.push_back("the printer did not deliver job 5's two pages once each");
        ok = ok && Fire(u"A4In");
        if (ok) ShowWindow(w.main, SW_HIDE);
        ok = ok && Print(u"Second memo", 2, 5, again, nullptr, kLetter) &&
             WaitShown("the second Letter job's pop-up", 407);
        if (ok) Shot("service-road-15-second-letter-job", "job 6 \"Second memo\", Letter, A4 back in the tray: "
                                                          "A popped up again");
        ok = ok && Command(w.currentHost, PSW_CMD_DELETE) && WaitCode("job 6 cancelled", 302);
        if (ok) Shot("service-road-16-letter-cancelled", "job 6 cancelled with Delete from the tool bar");
        if (ok && psw_road::DeliveredPages(kPort).size() != before + 2)
            faults_.push_back("the cancelled Letter job printed pages");
        if (ok) lines_.push_back("window A showed " + Codes(g_codes) + " for jobs 5 and 6");
        return ok;
    }

    // At the printer: every page of jobs 1 and 2 once, equal to its sheet
    // of the decoded job stream and in order; of the cancelled job only
    // pages before the cancel, none twice; nothing of the deleted job.
    bool Pages() {
        const std::vector<std::string> delivered = psw_road::DeliveredPages(kPort);
        std::vector<std::string> kept = first_;
        kept.insert(kept.end(), second_.begin(), second_.end());
        const size_t rest = delivered.size() >= kept.size() ? delivered.size() - kept.size() : 0;
        const bool keptOnce = delivered.size() >= kept.size() &&
                              std::equal(kept.begin(), kept.end(), delivered.begin());
        const bool cancelledPrefix =
            rest < cancelled_.size() && std::equal(delivered.begin() + kept.size(), delivered.end(), cancelled_.begin());
        if (!keptOnce || !cancelledPrefix) {
            faults_.push_back("the printer delivered " + std::to_string(delivered.size()) +
                              " pages that do not match jobs 1 and 2 once each and a beginning of job 3");
            return false;
        }
        lines_.push_back("the printer delivered the 13 pages of jobs 1 and 2 once each, equal to the decoded job "
                         "streams, then " + std::to_string(rest) + " of job 3's 10 before the cancel");
        return true;
    }

    static std::string Narrow(const std::u16string& s) { return std::string(s.begin(), s.end()); }

    fs::path out_;
    std::string root_;
    korv::testsupport::SpoolerService service_;
    psw_session::SessionWindow session_;
    std::vector<std::string> lines_, faults_;
    std::vector<std::string> first_, second_, cancelled_;
    int pictures_ = 0;
    int prints_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::printf("failed usage: korv-demo-service-road OUT_DIR\n");
        return 2;
    }
    // The report line goes to the demo alone: the service and the other
    // programs of the machine inherit an output that does not keep the
    // demo's pipe open after this process ended.
    const int report = ::dup(1);
    const int quiet = ::open("/dev/null", O_WRONLY);
    if (report < 0 || quiet < 0 || ::dup2(quiet, 1) < 0) {
        std::printf("failed cannot set the programs' output aside\n");
        return 1;
    }
    ::close(quiet);
    ::fcntl(report, F_SETFD, FD_CLOEXEC);
    plat::clock::SetScale(kTimeScale);
    // Pictures of an earlier run must not pass for this one's.
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(argv[1], ec))
        if (e.path().filename().string().starts_with("service-road-")) fs::remove(e.path(), ec);
    Road road{fs::path(argv[1])};
    const std::string line = road.Run();
    road.End();
    const std::string text = line + "\n";
    const bool said = ::write(report, text.data(), text.size()) == ssize_t(text.size());
    ::close(report);
    return said && line.rfind("done ", 0) == 0 ? 0 : 1;
}

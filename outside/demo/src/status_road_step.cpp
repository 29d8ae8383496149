// The status road inside the status window: the program's own window code
// with the built presentation library takes status records in the form the
// status manager sends them (WM_COPYDATA) and shows each state; whether it
// popped itself up and hid itself again is reported beside each picture.
// The road through the real spooler service, status manager, engine and
// simulated printer is the status window's integration test.
#include "status_road_step.h"

#include "plat/modules.h"
#include "plat/scripted_user.h"
#include "plat/user.h"
#include "psw.h"
#include "road_sounds.h"
#include "status_record.h"

namespace korv::demo {

namespace {

template <typename Fn>
bool Bind(HMODULE module, Fn& fn, const char* name) {
    fn = module ? reinterpret_cast<Fn>(GetProcAddress(module, name)) : nullptr;
    return fn != nullptr;
}

}  // namespace

void ShowStatusRoad(const std::filesystem::path& out, const std::string& builtPmn, const std::u16string& printer,
                    const std::u16string& port, Report& report) {
    using namespace psw_records;
    const std::string step = "status road in the window";
    if (builtPmn.empty()) {
        report.NotYet(step, "ZUD1PMN.DLL is not built");
        return;
    }
    PswProcess& p = Psw();
    Win() = PswWindow{};
    lstrcpynW(p.printerName, printer.c_str(), int(PSW_PRINTER_CCH));
    lstrcpynW(p.portName, port.c_str(), int(PSW_PORT_CCH));
    p.pmn = LoadLibraryW(u"ZUD1PMN.DLL");
    if (!p.pmn && plat::modules::InstallIntoSystemFolder(builtPmn)) p.pmn = LoadLibraryW(u"ZUD1PMN.DLL");
    PswFunctions& f = p.fn;
    const bool ok = Bind(p.pmn, f.GetPSWInfo, "PSM_GetPSWInfo") && Bind(p.pmn, f.GetPSWDisplay, "PSM_GetPSWDisplay") &&
                    Bind(p.pmn, f.CreateToolbar, "PSM_CreateToolbar") &&
                    Bind(p.pmn, f.GetMenuHelpText, "PSM_GetMenuHelpText") &&
                    Bind(p.pmn, f.GetToolTipText, "PSM_GetToolTipText") && Bind(p.pmn, f.GetFileName, "PSM_GetFileName");
    HINSTANCE instance = GetModuleHandleW(nullptr);
    // No status client: the window's polling requests have nowhere to go.
    p.client = nullptr;
    if (!ok || !RegisterPswClasses(instance) || !CreatePswWindow(instance)) {
        report.Failed(step, "the window could not be made with ZUD1PMN.DLL: " + ErrorText(GetLastError()));
        FreeBoundLibraries();
        return;
    }
    PswWindow& w = Win();
    UpdateJobControls(true, true);
    w.showing = 0;
    const RoadSounds sounds(w.main);

    std::vector<std::string> lines;
    const auto shot = [&](const std::string& name, const std::string& what) {
        // A hidden window is drawn too, so that its state can be seen.
        const bool hidden = !IsWindowVisible(w.main);
        const std::string state = hidden ? "hidden" : "shown";
        if (hidden) ShowWindow(w.main, SW_SHOWNA);
        const bool saved = plat::user::SavePicture(w.main, (out / name).string());
        if (hidden) ShowWindow(w.main, SW_HIDE);
        lines.push_back(std::to_string(w.display.dwCode) + " " + what + " (" + state + ", auto-hide " +
                        std::to_string(w.autoHide) + ")" + (saved ? " " + name : " [picture not written]"));
        return saved;
    };
    const auto send = [&](const Rec& r) { SendStatus(w.main, SMCD_STATUS, Blob(r)); };
    const DWORD open = kPrinting | kOpened;
    int saved = 0;
    send(Rec{.document = nullptr, .jobId = 0});
    saved += shot("status-road-1-ready.png", "ready, no pop-up");
    send(Rec{.job = open, .total = 4, .started = 0, .printed = 0, .phase = 1, .document = u"Road report"});
    send(Rec{.job = open, .total = 4, .started = 1, .printed = 0, .phase = 2, .document = u"Road report"});
    SendMessageW(w.main, WM_TIMER, PSW_TIMER_PLAYER_A, 0);
    saved += shot("status-road-2-printing.png", "first page: popped up, animation running");
    send(Rec{.printer = kAddPaper, .job = open, .total = 4, .started = 1, .printed = 1, .phase = 1, .document = u"Road report"});
    saved += shot("status-road-3-add-paper.png", "paper out");
    send(Rec{.printer = kPaperJam, .job = open, .total = 4, .started = 2, .printed = 1, .phase = 2, .document = u"Road report"});
    saved += shot("status-road-4-paper-jam.png", "paper jam");
    send(Rec{.printer = kPause, .job = open, .total = 4, .started = 2, .printed = 1, .phase = 2, .document = u"Road report"});
    saved += shot("status-road-5-paused.png", "jam cleared, paused by the user");
    send(Rec{.job = open, .total = 4, .started = 3, .printed = 2, .phase = 2, .document = u"Road report"});
    send(Rec{.job = kDone | kCompleted, .total = 4, .started = 4, .printed = 4, .document = u"Road report"});
    saved += shot("status-road-6-completed.png", "completed: the window hid itself");
    {
        // The history's tab, drawn while the hidden window is shown for it.
        ShowWindow(w.main, SW_SHOWNA);
        plat::user::script::ChooseTab(w.tab, 1);
        const bool ok = plat::user::SavePicture(w.main, (out / "status-road-6-printed-jobs.png").string());
        plat::user::script::ChooseTab(w.tab, 0);
        ShowWindow(w.main, SW_HIDE);
        saved += ok;
        lines.push_back("the printed-job history holds " + std::to_string(PrintedJobCount()) + " job(s)" +
                        (ok ? " status-road-6-printed-jobs.png" : " [picture not written]"));
    }
    // "Showing" 1: the next job shows nothing until its jam.
    w.showing = 1;
    send(Rec{.job = open, .total = 2, .started = 1, .printed = 0, .phase = 2, .document = u"Second report"});
    send(Rec{.printer = kPaperJam, .job = open, .total = 2, .started = 1, .printed = 0, .phase = 2,
             .document = u"Second report"});
    saved += shot("status-road-7-second-job-jam.png", "second job's jam: popped up");
    send(Rec{.job = open, .total = 2, .started = 1, .printed = 0, .phase = 2, .document = u"Second report"});
    saved += shot("status-road-8-jam-cleared.png", "jam cleared: hidden again");

    lines.push_back(sounds.Line());
    w.everKeptRecord = true;
    DestroyWindow(w.main);
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    }
    FreeBoundLibraries();
    Win() = PswWindow{};
    std::string text;
    for (const std::string& l : lines) text += (text.empty() ? "" : "; ") + l;
    if (saved == 9)
        report.Done(step, text);
    else
        report.Failed(step, "only " + std::to_string(saved) + " of 9 pictures were written: " + text);
}

}  // namespace korv::demo

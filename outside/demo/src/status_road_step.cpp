// The status road as a user meets it: the status window opens the demo's
// printer through the status manager (ZUDSMK.DLL, loaded by the language
// monitor inside the spooler) and real jobs go through the spooler, the
// monitor, the engine and the port to the simulated printer, whose tray is
// emptied, whose paper jams at a definite page and is cleared. Each state
// the window reached is drawn, and whether it popped itself up or hid
// itself again is reported beside each picture; the printer's count of the
// pages it delivered is compared with the jobs' pages.
#include "status_road_step.h"

#include "korv/status_manager.h"
#include "plat/user.h"
#include "plat/scripted_user.h"
#include "psw.h"
#include "pump_until.h"
#include "road_sounds.h"
#include "status_road.h"
#include "status_window_step.h"
#include "testsupport/stream_builder.h"

namespace korv::demo {

namespace {

constexpr UINT kRoadGuardMs = 600000;  // platform time; the printer's pages come 3 s apart

bool PumpUntil(const std::function<bool()>& condition) {
    return psw_pictures::PumpUntil(Win().main, condition, kRoadGuardMs);
}

// A job of `sheets` small pages, one spooler page each, as the graphics
// driver writes them; its id, 0 when the spooler refused it.
DWORD PrintJob(const std::u16string& printer, const std::u16string& document, size_t sheets) {
    std::u16string name = printer, doc = document, type = u"RAW";
    HANDLE h = nullptr;
    if (!OpenPrinterW(name.data(), &h, nullptr)) return 0;
    DOC_INFO_1W info{doc.data(), nullptr, type.data()};
    const DWORD job = StartDocPrinterW(h, 1, reinterpret_cast<LPBYTE>(&info));
    const testsupport::SetupSpec spec = testsupport::SheetSpec(64, 500, false, 0x11);
    for (size_t sheet = 0; job && sheet < sheets; ++sheet) {
        std::vector<testsupport::Line> rows(spec.lines - 3u, testsupport::Line(spec.bytesPerLine, 0));
        for (size_t y = 0; y < rows.size(); ++y) rows[y][(y + 7 * sheet) % spec.bytesPerLine] = 0x81;
        testsupport::StreamBuilder b;
        if (sheet == 0) b.JobHeader();
        b.Sheet(9, spec, rows);
        if (sheet + 1 == sheets) b.JobEnd();
        StartPagePrinter(h);
        DWORD written = 0;
        WritePrinter(h, b.bytes.data(), DWORD(b.bytes.size()), &written);
        EndPagePrinter(h);
    }
    if (job) EndDocPrinter(h);
    ClosePrinter(h);
    return job;
}

}  // namespace

void ShowStatusRoad(const std::filesystem::path& out, const std::string& builtPmn, const std::string& builtSmk,
                    const std::u16string& printer, const std::u16string& port, printersim::Printer& simulator,
                    Report& report) {
    const std::string step = "status road in the window";
    if (!OpenStatusWindowForStep(step, builtPmn, builtSmk, printer, port, report)) return;
    PswWindow& w = Win();
    PswProcess& p = Psw();
    // Hidden and "Showing" 0, as the window starts: it pops up by itself.
    ShowWindow(w.main, SW_HIDE);
    w.showing = 0;
    const RoadSounds sounds(w.main);

    std::vector<std::string> lines, faults;
    int saved = 0;
    const auto shot = [&](const std::string& name, const std::string& what) {
        // A hidden window is drawn too, so that its state can be seen.
        const bool hidden = !IsWindowVisible(w.main);
        if (hidden) ShowWindow(w.main, SW_SHOWNA);
        const bool ok = plat::user::SavePicture(w.main, (out / name).string());
        if (hidden) ShowWindow(w.main, SW_HIDE);
        saved += ok;
        lines.push_back(std::to_string(w.display.dwCode) + " " + what + " (" + (hidden ? "hidden" : "shown") +
                        ", auto-hide " + std::to_string(w.autoHide) + ")" +
                        (ok ? " " + name : " [picture not written]"));
    };
    const auto waitFor = [&](const std::string& what, const std::function<bool()>& condition) {
        if (PumpUntil(condition)) return true;
        faults.push_back(what + " never came (the window shows " + std::to_string(w.display.dwCode) + ")");
        return false;
    };
    const auto code = [&](DWORD wanted) { return [&w, wanted] { return w.display.dwCode == wanted; }; };
    const size_t pagesBefore = simulator.PrintedPages().size();
    const auto record = [&] { return reinterpret_cast<const EMON_STATUS_BLOB*>(w.record.data()); };

    // Registered with the status manager's window, it gets the engine's
    // last report at once, or asks for a fresh one.
    if (!p.fn.OpenPrinter(w.main, p.printerName, p.portName, &p.client)) {
        p.client = nullptr;
        report.Failed(step, "SmPsw_OpenPrinter refused the printer: " + ErrorText(GetLastError()));
        CloseStatusWindow();
        return;
    }
    if (w.record.empty()) p.fn.GetPrinterStatus(p.client, TRUE);
    bool ok = waitFor("a first status", [&] { return !w.record.empty(); });
    if (ok) shot("status-road-1-ready.png", "the engine's last report on opening: no pop-up");

    // Job 1, four pages, the tray empty: the window pops up for the paper.
    simulator.SetPaperPresent(0, false);
    const DWORD first = PrintJob(printer, u"Road report", 4);
    ok = ok && first && waitFor("\"Add Paper\"", [&] { return w.display.dwCode == 408 && IsWindowVisible(w.main); });
    if (ok) shot("status-road-2-add-paper.png", "tray empty at the first page: popped up");
    // Paper in; the waiting page jams as it is fed.
    simulator.AtPacket(printersim::kPageSetup, 1, [&simulator] { simulator.SetPaperJam(true); });
    simulator.SetPaperPresent(0, true);
    ok = ok && waitFor("the jam", code(402));
    if (ok) shot("status-road-3-paper-jam.png", "paper added; the first page jammed as it was fed");
    // The user pauses from the "Job" menu while the jam lasts, then clears
    // it: the job stays paused.
    if (ok) SendMessageW(w.main, WM_COMMAND, PSW_CMD_PAUSE, 0);
    ok = ok && waitFor("the pause", [&] { return (record()->dwPrinterStatus & PSW_PS_PAUSE) != 0; });
    if (ok) simulator.SetPaperJam(false);
    ok = ok && waitFor("\"Paused\"", code(202));
    if (ok) shot("status-road-4-paused.png", "jam cleared, paused by the user");
    // Resumed from the tool bar's button; the job completes. The printer
    // cooled while paused: it takes the pages again but images none until
    // it is warm, so "printing" lasts until the road has seen it, however
    // slowly the window runs.
    if (ok) simulator.SetWarmingUp(true);
    if (ok) SendMessageW(w.currentHost, WM_COMMAND, PSW_CMD_RESUME, 0);
    ok = ok && waitFor("printing again", code(200));
    if (ok) shot("status-road-5-printing.png", "resumed: printing, animation running");
    simulator.SetWarmingUp(false);
    ok = ok && waitFor("the end of the job", code(301));
    if (ok) shot("status-road-6-completed.png", "completed");
    if (ok) {
        // The history's tab, drawn while the window is shown for it.
        const bool hidden = !IsWindowVisible(w.main);
        if (hidden) ShowWindow(w.main, SW_SHOWNA);
        plat::user::script::ChooseTab(w.tab, 1);
        const bool drawn = plat::user::SavePicture(w.main, (out / "status-road-6-printed-jobs.png").string());
        plat::user::script::ChooseTab(w.tab, 0);
        if (hidden) ShowWindow(w.main, SW_HIDE);
        saved += drawn;
        lines.push_back("the printed-job history holds " + std::to_string(PrintedJobCount()) + " job(s)" +
                        (drawn ? " status-road-6-printed-jobs.png" : " [picture not written]"));
    }

    // Job 2, two pages, the window hidden and "Showing" 1: nothing shows
    // until its first page jams; clearing the jam hides it again.
    if (ok) {
        ShowWindow(w.main, SW_HIDE);
        w.showing = 1;
        simulator.AtPacket(printersim::kPageSetup, 1, [&simulator] { simulator.SetPaperJam(true); });
    }
    const DWORD second = ok ? PrintJob(printer, u"Second report", 2) : 0;
    ok = ok && second &&
         waitFor("the second job's jam", [&] { return w.display.dwCode == 402 && IsWindowVisible(w.main); });
    if (ok) shot("status-road-7-second-job-jam.png", "second job's jam: popped up");
    if (ok) simulator.SetPaperJam(false);
    ok = ok && waitFor("the window hiding itself", [&] { return !IsWindowVisible(w.main); });
    if (ok) shot("status-road-8-jam-cleared.png", "jam cleared: hidden again");
    ok = ok && waitFor("the end of the second job", code(301));

    // At the printer: the six pages of both jobs, each once.
    const auto printed = simulator.PrintedPages();
    const size_t pages = printed.size() - pagesBefore;
    if (ok && pages != 6) faults.push_back("the printer delivered " + std::to_string(pages) + " pages, not 6");
    if (ok) lines.push_back("the printer delivered the jobs' 6 pages once each");

    lines.push_back(sounds.Line());
    simulator.SetPaperJam(false);
    simulator.SetPaperPresent(0, true);
    CloseStatusWindow();
    Win() = PswWindow{};
    std::string text;
    for (const std::string& l : lines) text += (text.empty() ? "" : "; ") + l;
    for (const std::string& f : faults) text += (text.empty() ? "" : "; ") + f;
    if (ok && faults.empty() && saved == 9)
        report.Done(step, text);
    else
        report.Failed(step, "the road stopped (" + std::to_string(saved) + " of 9 pictures): " + text);
}

}  // namespace korv::demo

// A job on paper the printer does not hold, as a user meets it: Letter
// pages reach the demo's printer, whose tray holds A4. The engine stops
// before the first page and reports that the paper must be changed; the
// status window pops up and names Letter. The user takes the A4 out and
// puts Letter in: the job prints. A second Letter job meets A4 again and
// is cancelled with Delete from the window's tool bar.
#include "paper_step.h"

#include <algorithm>

#include "korv/status_manager.h"
#include "plat/user.h"
#include "printersim/protocol.h"
#include "psw.h"
#include "pump_until.h"
#include "status_window_step.h"
#include "testsupport/stream_builder.h"

namespace korv::demo {

namespace {

constexpr UINT kGuardMs = 600000;  // platform time: only a road that stopped reaches it
constexpr int32_t kLetter = 1;     // DMPAPER_LETTER

// A job of `sheets` small pages whose page headers ask for `paper`; its id,
// 0 when the spooler refused it.
DWORD PrintOn(const std::u16string& printer, const std::u16string& document, size_t sheets, int32_t paper) {
    std::u16string name = printer, doc = document, type = u"RAW";
    HANDLE h = nullptr;
    if (!OpenPrinterW(name.data(), &h, nullptr)) return 0;
    DOC_INFO_1W info{doc.data(), nullptr, type.data()};
    const DWORD job = StartDocPrinterW(h, 1, reinterpret_cast<LPBYTE>(&info));
    const testsupport::SetupSpec spec = testsupport::SheetSpec(64, 500, false, 0x11);
    for (size_t sheet = 0; job && sheet < sheets; ++sheet) {
        std::vector<testsupport::Line> rows(spec.lines - 3u, testsupport::Line(spec.bytesPerLine, 0));
        for (size_t y = 0; y < rows.size(); ++y) rows[y][(y + 11 * sheet) % spec.bytesPerLine] = 0x83;
        testsupport::StreamBuilder b;
        if (sheet == 0) b.JobHeader();
        b.Sheet(paper, spec, rows);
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

std::string Title(const PswWindow& w) {
    if (!w.display.cTitles || !w.display.pTitles || !w.display.pTitles[0].pszText) return {};
    const std::u16string text = FillPaperFormat(w.display.pTitles[0].pszText, w.display.pTitles[0].dwStringId);
    std::string out;
    for (char16_t c : text) out += c == u'\r' ? ' ' : c == u'\n' ? '\0' : c < 0x80 ? char(c) : '?';
    out.erase(std::remove(out.begin(), out.end(), '\0'), out.end());
    return out;
}

}  // namespace

void ShowPaperNotHeld(const std::filesystem::path& out, const std::string& builtPmn, const std::string& builtSmk,
                      const std::u16string& printer, const std::u16string& port, printersim::Printer& simulator,
                      Report& report) {
    const std::string step = "paper the printer does not hold";
    if (builtPmn.empty() || builtSmk.empty()) {
        report.NotYet(step, "ZUD1PMN.DLL or ZUDSMK.DLL is not built");
        return;
    }
    if (std::string why; !OpenStatusWindow(builtPmn, builtSmk, printer, port, why)) {
        report.Failed(step, why);
        return;
    }
    PswWindow& w = Win();
    PswProcess& p = Psw();
    // Hidden, popping up for errors only ("Showing" 1).
    ShowWindow(w.main, SW_HIDE);
    w.showing = 1;
    std::vector<std::string> lines, faults;
    int saved = 0;
    const auto shot = [&](const std::string& name, const std::string& what) {
        const bool hidden = !IsWindowVisible(w.main);
        if (hidden) ShowWindow(w.main, SW_SHOWNA);
        const bool drawn = plat::user::SavePicture(w.main, (out / name).string());
        if (hidden) ShowWindow(w.main, SW_HIDE);
        saved += drawn;
        lines.push_back(what + ": " + std::to_string(w.display.dwCode) + " \"" + Title(w) + "\" (" +
                        (hidden ? "hidden" : "shown") + ")" + (drawn ? " " + name : " [picture not written]"));
    };
    const auto waitFor = [&](const std::string& what, const std::function<bool()>& condition) {
        if (psw_pictures::PumpUntil(w.main, condition, kGuardMs)) return true;
        faults.push_back(what + " never came (the window shows " + std::to_string(w.display.dwCode) + ")");
        return false;
    };
    const auto shown = [&w](DWORD code) {
        return [&w, code] { return w.display.dwCode == code && IsWindowVisible(w.main); };
    };
    const auto code = [&w](DWORD wanted) { return [&w, wanted] { return w.display.dwCode == wanted; }; };

    if (!p.fn.OpenPrinter(w.main, p.printerName, p.portName, &p.client)) {
        p.client = nullptr;
        report.Failed(step, "SmPsw_OpenPrinter refused the printer: " + ErrorText(GetLastError()));
        CloseStatusWindow();
        Win() = PswWindow{};
        return;
    }
    if (w.record.empty()) p.fn.GetPrinterStatus(p.client, TRUE);
    bool ok = waitFor("a first status", [&] { return !w.record.empty(); });
    const size_t pagesBefore = simulator.PrintedPages().size();

    // Job 1: two Letter pages, A4 in the tray. The window pops up with
    // "Change paper to Letter".
    const DWORD first = ok ? PrintOn(printer, u"Letter memo", 2, kLetter) : 0;
    ok = ok && first && waitFor("the window naming the paper", shown(407));
    if (ok && Title(w).find("Letter") == std::string::npos)
        faults.push_back("the title \"" + Title(w) + "\" does not name Letter");
    if (ok) shot("paper-not-held-1-change-paper.png", "a Letter job on the A4 tray: popped up");
    // The user takes the A4 out and, once the printer has told the empty
    // tray, puts Letter in: the job goes on by itself and completes.
    if (ok) {
        printersim::PaperLoad letter;
        letter.printerCode = 13;  // Letter in the printer's numbering
        letter.width = 2550;
        letter.height = 3300;
        simulator.AtPacket(printersim::kGetExtStatus, 2, [&simulator, letter] { simulator.LoadPaper(0, letter); });
        simulator.SetPaperPresent(0, false);
    }
    ok = ok && waitFor("the Letter job's end", code(301));
    if (ok) shot("paper-not-held-2-printed.png", "A4 taken out, Letter put in: the job printed");
    const auto printed = simulator.PrintedPages();
    const size_t pages = printed.size() - pagesBefore;
    if (ok && pages != 2) faults.push_back("the printer delivered " + std::to_string(pages) + " pages, not 2");
    if (ok && pages == 2 && printed.back().setup.printerPaperCode != 13)
        faults.push_back("the pages did not come out on Letter");
    if (ok && pages == 2) lines.push_back("the printer delivered the job's 2 pages on Letter");

    // Job 2: A4 back in the tray, a Letter job again; cancelled from the
    // window while it waits.
    if (ok) {
        ShowWindow(w.main, SW_HIDE);
        simulator.LoadPaper(0, printersim::PaperLoad{});
    }
    const DWORD second = ok ? PrintOn(printer, u"Second memo", 2, kLetter) : 0;
    ok = ok && second && waitFor("the second job's pop-up", shown(407));
    if (ok) shot("paper-not-held-3-second-job.png", "another Letter job, A4 in the tray again: popped up");
    if (ok) SendMessageW(w.currentHost, WM_COMMAND, PSW_CMD_DELETE, 0);
    ok = ok && waitFor("the cancel", code(302));
    if (ok) shot("paper-not-held-4-cancelled.png", "Delete from the tool bar: the job ended");
    if (ok && simulator.PrintedPages().size() != pagesBefore + 2)
        faults.push_back("the cancelled job printed pages");

    simulator.LoadPaper(0, printersim::PaperLoad{});
    CloseStatusWindow();
    Win() = PswWindow{};
    std::string text;
    for (const std::string& l : lines) text += (text.empty() ? "" : "; ") + l;
    for (const std::string& f : faults) text += (text.empty() ? "" : "; ") + f;
    if (ok && faults.empty() && saved == 4)
        report.Done(step, text);
    else
        report.Failed(step, "the road stopped (" + std::to_string(saved) + " of 4 pictures): " + text);
}

}  // namespace korv::demo

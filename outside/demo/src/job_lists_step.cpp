// The status window's job lists with real jobs of the demo's printer: the
// printer is paused, three documents are spooled and the job-watching
// thread lists them on the "Waiting Job" tab; two are paused and then all
// three deleted from the window's commands, and the jobs the demo printed
// before fill the "Printed Job" tab the way the status road adds a job
// that ended.
#include "job_lists_step.h"

#include <functional>

#include "korv/status_manager.h"
#include "plat/scripted_user.h"
#include "plat/user.h"
#include "psw.h"
#include "pump_until.h"
#include "status_window_step.h"

namespace korv::demo {

namespace {

bool PumpUntil(const std::function<bool()>& condition) { return psw_pictures::PumpUntil(Win().main, condition); }

// Level 0 with no buffer makes SetPrinterW carry out just the command, which needs administrative
// access to the printer. False means that the printer could not be opened or refused the command.
bool PausePrinter(const std::u16string& printer, bool on) {
    PRINTER_DEFAULTSW all{nullptr, nullptr, PRINTER_ALL_ACCESS};
    std::u16string name = printer;
    HANDLE h = nullptr;
    if (!OpenPrinterW(name.data(), &h, &all)) return false;
    const BOOL ok = SetPrinterW(h, 0, nullptr, on ? PRINTER_CONTROL_PAUSE : PRINTER_CONTROL_RESUME);
    ClosePrinter(h);
    return ok;
}

// Spools a document without data: no WritePrinter is called, and each start and end pair adds one
// page, so `pages` = 10 gives a job of ten empty pages. Returns the job's id, or 0 when the
// printer or the document could not be opened.
DWORD SpoolPages(const std::u16string& printer, const std::u16string& document, int pages) {
    std::u16string name = printer, doc = document;
    HANDLE h = nullptr;
    if (!OpenPrinterW(name.data(), &h, nullptr)) return 0;
    DOC_INFO_1W info{doc.data(), nullptr, const_cast<LPWSTR>(u"RAW")};
    const DWORD job = StartDocPrinterW(h, 1, reinterpret_cast<LPBYTE>(&info));
    for (int i = 0; job && i < pages; ++i) {
        StartPagePrinter(h);
        EndPagePrinter(h);
    }
    if (job) EndDocPrinter(h);
    ClosePrinter(h);
    return job;
}

// Ids come in the order of the rows, so comparing the result with the spooled ids checks the order
// as well. Without a table the result is empty.
std::vector<DWORD> Listed() {
    std::vector<DWORD> ids;
    if (const WaitingJobTable* t = CurrentWaitingRows())
        for (const auto& row : t->rows) ids.push_back(row.info.JobId);
    return ids;
}

// The printed jobs the spooler keeps, as the status road would have
// recorded them at their end: user, pages printed, done.
size_t AddKeptPrintedJobs(const std::u16string& printer) {
    std::u16string name = printer;
    HANDLE h = nullptr;
    if (!OpenPrinterW(name.data(), &h, nullptr)) return 0;
    DWORD needed = 0, count = 0;
    // Asks only for the size. If `needed` stays 0 there are no jobs to read and the function
    // returns 0.
    EnumJobsW(h, 0, 100, 2, nullptr, 0, &needed, &count);
    std::vector<BYTE> buffer(needed ? needed : 1);
    size_t added = 0;
    if (needed && EnumJobsW(h, 0, 100, 2, buffer.data(), needed, &needed, &count)) {
        const auto* jobs = reinterpret_cast<const JOB_INFO_2W*>(buffer.data());
        for (DWORD i = 0; i < count; ++i) {
            if (!(jobs[i].Status & JOB_STATUS_PRINTED)) continue;
            std::vector<BYTE> record(sizeof(EMON_STATUS_BLOB), 0);
            const std::u16string user = jobs[i].pUserName ? jobs[i].pUserName : u"";
            // The user name follows the fixed part as UTF-16, low byte first, with a two-byte zero
            // at its end. The record stores its offset from the start, not a pointer: "Al" appends
            // 41 00 6C 00 00 00 at sizeof(EMON_STATUS_BLOB).
            const DWORD userAt = DWORD(record.size());
            for (char16_t c : user) record.push_back(BYTE(c)), record.push_back(BYTE(c >> 8));
            record.push_back(0), record.push_back(0);
            // Taken only after the last push_back, since growing the vector can move its bytes and
            // leave an earlier pointer dangling.
            auto* r = reinterpret_cast<EMON_STATUS_BLOB*>(record.data());
            r->cbSize = EMON_STATUS_BLOB_HEAD;
            r->dwJobId = jobs[i].JobId;
            r->dwJobStatus = 1u << 0;  // done
            r->dwPagesPrinted = jobs[i].PagesPrinted ? jobs[i].PagesPrinted : jobs[i].TotalPages;
            r->pszUser = userAt;
            // AddPrintedJob is passed only the document name, so the record with the job's user
            // and pages has to be in place before the call. It is cleared after the loop.
            Win().record = record;
            AddPrintedJob(jobs[i].pDocument ? jobs[i].pDocument : u"");
            ++added;
        }
    }
    Win().record.clear();
    ClosePrinter(h);
    return added;
}

// The first click is plain and replaces whatever was selected; the following ones hold Control and
// add their rows to it.
void Select(HWND list, std::initializer_list<int> items) {
    bool first = true;
    for (int i : items) {
        plat::user::script::ClickItem(list, i, 0, first ? plat::user::script::kNone : plat::user::script::kControl);
        first = false;
    }
}

}  // namespace

void ShowJobLists(const std::filesystem::path& out, const std::string& builtPmn, const std::string& builtSmk,
                  const std::u16string& printer, const std::u16string& port, Report& report) {
    const std::string step = "job lists";
    if (!OpenStatusWindowForStep(step, builtPmn, builtSmk, printer, port, report)) return;
    PswProcess& p = Psw();
    PswWindow& w = Win();

    std::vector<std::string> files, faults;
    const auto save = [&](const std::string& name) {
        if (plat::user::SavePicture(w.main, (out / name).string())) files.push_back(name);
        else faults.push_back(name + " was not written");
    };
    std::u16string name = printer;
    PRINTER_DEFAULTSW none{};
    // The handle has to be stored before the watch starts. If opening fails, the || skips
    // StartJobWatch and the same fault covers both cases.
    if (!OpenPrinterW(name.data(), &p.printer, &none) || !StartJobWatch()) faults.push_back("watching did not start");

    // Three documents wait in the paused queue.
    std::vector<DWORD> jobs;
    // Pausing comes before spooling; otherwise the jobs could print and leave the queue before the
    // window lists them.
    if (PausePrinter(printer, true)) {
        // A braced list is evaluated from left to right, so the ids stand in spooling order, which
        // the comparison with Listed() relies on.
        jobs = {SpoolPages(printer, u"Quarterly report", 10), SpoolPages(printer, u"Minutes of the meeting", 3),
                SpoolPages(printer, u"Invoice 2026-117", 1)};
    } else {
        faults.push_back("the printer could not be paused");
    }
    plat::user::script::ChooseTab(w.tab, 2);
    if (faults.empty() && !PumpUntil([&] { return Listed() == jobs; })) faults.push_back("the waiting jobs were not listed");
    // The first two paused from the window's command.
    if (faults.empty()) {
        Select(w.waiting, {0, 1});
        SendMessageW(w.main, WM_COMMAND, PSW_CMD_PAUSE, 0);
        // The command has been handled when SendMessageW returns, but the rows may change later,
        // so the test is repeated until they do. The third row must still read "Waiting", which
        // shows that only the selected jobs were paused.
        const bool paused = PumpUntil([&] {
            const auto rows = plat::user::script::Rows(w.waiting);
            return rows.size() == 3 && rows[0][1] == u"Paused" && rows[1][1] == u"Paused" && rows[2][1] == u"Waiting";
        });
        if (!paused) faults.push_back("pausing two waiting jobs did not show");
        Select(w.waiting, {2});
        save("status-window-waiting-jobs.png");
        // The queue is left as it was: all three deleted from the window.
        Select(w.waiting, {0, 1, 2});
        SendMessageW(w.main, WM_COMMAND, PSW_CMD_DELETE, 0);
        if (!PumpUntil([&] { return Listed().empty(); })) faults.push_back("deleting the waiting jobs did not show");
    }
    // Runs after a fault too, so that the printer is not left paused for whatever uses it next.
    PausePrinter(printer, false);

    const size_t printed = AddKeptPrintedJobs(printer);
    plat::user::script::ChooseTab(w.tab, 1);
    save("status-window-printed-jobs.png");
    if (!printed) faults.push_back("the spooler kept no printed job");

    // The watch is stopped while the printer handle is still open, then the handle is closed and
    // cleared, and the window goes last.
    StopJobWatch();
    if (p.printer) ClosePrinter(p.printer);
    p.printer = nullptr;
    CloseStatusWindow();

    std::string list, fault;
    for (const std::string& f : files) list += (list.empty() ? "" : ", ") + f;
    for (const std::string& f : faults) fault += (fault.empty() ? "" : "; ") + f;
    if (faults.empty())
        report.Done(step, "three jobs spooled to the paused printer listed on \"Waiting Job\" (sheets by the job's "
                          "settings), two paused and then all deleted from the window; " +
                              std::to_string(printed) + " printed job(s) on \"Printed Job\": " + list);
    else
        report.Failed(step, fault + (list.empty() ? "" : " (written: " + list + ")"));
}

}  // namespace korv::demo

// korv-demo: creates a fresh simulated machine, installs the package the way
// the setup library does, puts a simulated printer behind a port, prints a
// sample document and leaves the printer's pages as PNG files with a short
// report. Every step says plainly whether it ran, failed, or is not
// available in this build yet.
//
//   korv-demo [OUT_DIR] [--machine DIR] [--keep-machine]
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>

#include "demo.h"
#include "overlay_forms_step.h"
#include "page_sink.h"
#include "psw_dialogs_step.h"
#include "page_setup_step.h"
#include "quality_step.h"
#include "service_road_step.h"
#include "profiles_step.h"
#include "status_manager_step.h"
#include "status_road_step.h"
#include "status_window_step.h"
#include "trouble_shooter_step.h"
#include "job_lists_step.h"
#include "halftone_data/halftone_data.h"
#include "plat/clock.h"
#include "plat/machine.h"
#include "plat/modules.h"
#include "plat/registry.h"
#include "plat/spooler.h"
#include "portmon/port_monitor.h"
#include "printersim/printer.h"
#include "streamcheck/stream_check.h"

namespace fs = std::filesystem;
using namespace korv;
using namespace korv::demo;

namespace {

constexpr const char* kDriverFiles[] = {"ZUD1K.DLL", "ZUD1UIK.DLL", "ZUDRENN.DLL", "ZUD1EMN.DLL"};
constexpr const char* kMonitorFile = "ZUDMONK.DLL";
constexpr double kTimeScale = 20.0;      // the printer's and engine's seconds pass 20 times faster
// Ten simulated minutes; at 20 times speed that is about 30 seconds of real waiting.
constexpr DWORD kPrintTimeoutMs = 600000;  // simulated

struct Options {
    std::string out = "out/demo";
    std::string machine;
    bool keepMachine = false;
};

// Returns false for help, an unknown option, a second output folder or a --machine without a
// value, and main then prints the usage line. With "out1 --machine m" the output is out1, the
// machine is m, and the machine is kept.
bool ParseArguments(int argc, char** argv, Options& o) {
    bool haveOut = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--machine" && i + 1 < argc) {
            o.machine = argv[++i];
            // A folder the user named is not deleted at the end, even without --keep-machine.
            o.keepMachine = true;
        } else if (a == "--keep-machine") {
            o.keepMachine = true;
        } else if (a == "-h" || a == "--help" || a.starts_with("-") || haveOut) {
            return false;
        } else {
            o.out = a;
            haveOut = true;
        }
    }
    return true;
}

// A built file of the package: from KORV_PACKAGE_DIR when set, else
// searched in the build tree (test fixtures left aside).
std::optional<std::string> FindBuilt(const std::string& name) {
    // When the variable is set, its folder is the only place looked in; a file missing there is
    // reported as not built, and the build tree is not tried.
    if (const char* dir = getenv("KORV_PACKAGE_DIR")) {
        fs::path p = fs::path(dir) / name;
        if (fs::is_regular_file(p)) return p.string();
        return std::nullopt;
    }
    std::error_code ec;
    // The error code forms are used so that an unreadable folder ends the search with no result
    // instead of throwing. The first file with the right name wins.
    for (auto it = fs::recursive_directory_iterator(KORV_BUILD_DIR, ec); !ec && it != fs::end(it); it.increment(ec)) {
        const std::string leaf = it->path().filename().string();
        if (it->is_directory(ec) && (leaf == "tests" || leaf == "CMakeFiles" || leaf == "_deps")) {
            // Keeps the iterator from entering this folder, so a file of the same name below it is
            // not picked up.
            it.disable_recursion_pending();
            continue;
        }
        if (leaf == name && it->is_regular_file(ec)) return it->path().string();
    }
    return std::nullopt;
}

std::optional<std::string> LinuxPath(const std::u16string& windowsPath) {
    return plat::machine::MapPath(windowsPath);
}

// Widens each char by itself without decoding, which is right for ASCII text such as the spool
// file name built in SpoolData.
std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

std::u16string DriverDirectory() {
    DWORD needed = 0;
    GetPrinterDriverDirectoryW(nullptr, nullptr, 1, nullptr, 0, &needed);
    // The size is in bytes. The two extra zero bytes end the string even if the call fills all the
    // space it was offered.
    std::vector<BYTE> buffer(needed + 2, 0);
    if (!needed || !GetPrinterDriverDirectoryW(nullptr, nullptr, 1, buffer.data(), needed, &needed)) return {};
    // The "3" is the folder for version 3 drivers and goes with the cVersion of 3 given to
    // AddPrinterDriverW below. An empty result means that the directory could not be found out.
    return std::u16string(reinterpret_cast<const char16_t*>(buffer.data())) + u"\\3";
}

// The job of our document on the printer, newest first.
std::optional<JOB_INFO_1W> FindJob(HANDLE printer, DWORD jobId, std::vector<BYTE>& storage) {
    DWORD needed = 0;
    storage.assign(4096, 0);
    if (!GetJobW(printer, jobId, 1, storage.data(), static_cast<DWORD>(storage.size()), &needed)) return std::nullopt;
    // The structure is copied, but its string pointers still point into `storage`, so the caller
    // must keep that buffer alive as long as it reads them. A job that needs more than 4096 bytes
    // gives no result.
    return *reinterpret_cast<JOB_INFO_1W*>(storage.data());
}

// Takes the highest job id, as main calls this right after printing and wants the job just made.
// Returns 0, which main treats as no job, when the queue is empty or cannot be read.
DWORD NewestJob(HANDLE printer) {
    DWORD needed = 0, count = 0;
    EnumJobsW(printer, 0, 1000, 1, nullptr, 0, &needed, &count);
    std::vector<BYTE> buffer(needed + 1);
    if (!needed || !EnumJobsW(printer, 0, 1000, 1, buffer.data(), needed, &needed, &count) || !count) return 0;
    const auto* jobs = reinterpret_cast<const JOB_INFO_1W*>(buffer.data());
    DWORD newest = 0;
    for (DWORD i = 0; i < count; ++i) newest = std::max(newest, jobs[i].JobId);
    return newest;
}

DWORD SpoolHandMadeJob(const std::u16string& printerName, const std::vector<uint8_t>& stream, std::string& error) {
    HANDLE h = nullptr;
    std::u16string name = printerName;
    if (!OpenPrinterW(name.data(), &h, nullptr)) {
        error = "OpenPrinterW: " + ErrorText(GetLastError());
        return 0;
    }
    std::u16string docName = kDocumentName, datatype = u"RAW";
    DOC_INFO_1W doc{docName.data(), nullptr, datatype.data()};
    const DWORD job = StartDocPrinterW(h, 1, reinterpret_cast<LPBYTE>(&doc));
    // From here on `ok` carries the first failure forward: each later call is skipped once one has
    // failed, so the error read below belongs to the call that failed.
    bool ok = job != 0 && StartPagePrinter(h);
    // The graphics driver writes through a 4096-byte buffer; so do we.
    for (size_t at = 0; ok && at < stream.size(); at += 4096) {
        DWORD written = 0;
        // The last piece is shorter: a stream of 10000 bytes goes out as 4096, 4096 and 1808. A
        // write that takes fewer bytes than offered counts as a failure.
        const DWORD n = static_cast<DWORD>(std::min<size_t>(4096, stream.size() - at));
        ok = WritePrinter(h, const_cast<uint8_t*>(stream.data() + at), n, &written) && written == n;
    }
    ok = ok && EndPagePrinter(h) && EndDocPrinter(h);
    // Read before ClosePrinter, which could change the last error.
    if (!ok) error = "spooling the job: " + ErrorText(GetLastError());
    ClosePrinter(h);
    return ok ? job : 0;
}

struct MonitorReport {
    bool known = false;
    DWORD jobId = 0, written = 0, refused = 0, error = 0;
};

// How the last document went through the installed monitor library.
MonitorReport AskMonitor(const std::u16string& printer) {
    MonitorReport r;
    // Loaded by its full path in the system folder, the place where main installs it. If the
    // library or the export is missing, `known` stays false and the counters stay 0.
    HMODULE module = LoadLibraryW((plat::machine::SystemDirectory() + u"\\ZUDMONK.DLL").c_str());
    if (!module) return r;
    using Fn = BOOL(WINAPI*)(LPCWSTR, DWORD*, DWORD*, DWORD*, DWORD*);
    if (auto fn = reinterpret_cast<Fn>(GetProcAddress(module, "KorvMonitor_LastDocument")))
        r.known = fn(printer.c_str(), &r.jobId, &r.written, &r.refused, &r.error);
    FreeLibrary(module);
    return r;
}

// The job's spool file as the spooler keeps it.
std::vector<uint8_t> SpoolData(DWORD job) {
    char spool[32];
    // The spool file's name is the job id padded to five digits: job 7 is 00007.SPL.
    std::snprintf(spool, sizeof spool, "%05u.SPL", job);
    const auto path = LinuxPath(plat::machine::SystemDirectory() + u"\\spool\\PRINTERS\\" + Wide(spool));
    // A path that cannot be mapped becomes an empty name, the open fails and the result is an
    // empty vector, the same as for a missing file. The caller reports both as gone or empty.
    std::ifstream in(path.value_or(""), std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Clears the numbered pages because a run with fewer pages would otherwise leave higher numbers
// from an earlier run beside its own. Errors are ignored, so a folder that is still empty is fine.
void RemoveOldOutput(const fs::path& out) {
    std::error_code ec;
    for (auto& e : fs::directory_iterator(out, ec)) {
        const std::string leaf = e.path().filename().string();
        if ((leaf.starts_with("page-") || leaf.starts_with("stream-page-")) && leaf.ends_with(".png"))
            fs::remove(e.path(), ec);
    }
    fs::remove(out / "report.txt", ec);
}

std::string PageFile(const char* prefix, size_t n) {
    char name[64];
    std::snprintf(name, sizeof name, "%s%03zu.png", prefix, n);
    return name;
}

}  // namespace

// Exits with 2 when the arguments or folders are unusable, 1 when a step failed and 0 otherwise; a
// step that is not yet available does not count as failed. Most steps run even after an earlier
// failure, guarded by printerOk, monitorOk and `job`.
int main(int argc, char** argv) {
    Options o;
    if (!ParseArguments(argc, argv, o)) {
        std::fprintf(stderr, "usage: korv-demo [OUT_DIR] [--machine DIR] [--keep-machine]\n");
        return 2;
    }
    const fs::path out = fs::absolute(o.out);
    std::error_code ec;
    fs::create_directories(out, ec);
    if (ec) {
        std::fprintf(stderr, "korv-demo: cannot create %s: %s\n", out.c_str(), ec.message().c_str());
        return 2;
    }
    RemoveOldOutput(out);
    Report report;

    // 1. A fresh machine.
    if (o.machine.empty()) {
        // Must be a writable array, because mkdtemp puts the folder's real name in place of the X
        // characters.
        char folder[] = "/tmp/korv-demo-XXXXXX";
        if (!mkdtemp(folder)) {
            std::fprintf(stderr, "korv-demo: cannot make a temporary folder\n");
            return 2;
        }
        o.machine = folder;
    }
    o.machine = fs::absolute(o.machine).string();
    // Both variables are set before Reload, so that the machine code reads the new values and not
    // those of the calling environment.
    setenv("KORV_MACHINE", o.machine.c_str(), 1);
    setenv("KORV_USER", "Administrator", 1);
    plat::machine::Reload();
    std::string error;
    if (!plat::machine::Create(o.machine, {}, &error)) {
        report.Failed("machine", error);
        std::ofstream(out / "report.txt") << report.Text();
        return 1;
    }
    report.Done("machine", "Windows XP SP2 machine at " + o.machine);
    plat::clock::SetScale(kTimeScale);

    // The application flag editor, before the package's printer is there.
    ShowFlagEditor(report, out);

    // 2. The package's files, as the build left them.
    std::map<std::string, std::string> built;
    std::string missing;
    for (const char* name : kDriverFiles)
        if (auto p = FindBuilt(name))
            built[name] = *p;
        else
            missing += std::string(missing.empty() ? "" : ", ") + name;
    // Kept out of `missing` on purpose of the checks below: a missing driver file is reported as
    // not yet built, while a missing monitor library is a failure in step 4.
    if (auto p = FindBuilt(kMonitorFile)) built[kMonitorFile] = *p;
    if (missing.empty())
        report.Done("package files", "all four driver files built");
    else
        report.NotYet("package files", missing + " not built yet");

    // 3. Driver files into the driver directory's "3" folder; the engine
    // also into the system folder, where the monitor loads it by name.
    const std::u16string driverDir = DriverDirectory();
    const auto driverDirLinux = LinuxPath(driverDir);
    std::string installed;
    if (driverDirLinux) {
        fs::create_directories(*driverDirLinux, ec);
        for (const auto& [name, path] : built) {
            // The monitor library belongs in the system folder, not here; step 4 puts it there.
            if (name == kMonitorFile) continue;
            fs::copy_file(path, fs::path(*driverDirLinux) / name, fs::copy_options::overwrite_existing, ec);
            // Only files that were really copied are named. The step fails only when nothing at
            // all was installed.
            if (!ec) installed += (installed.empty() ? "" : ", ") + name;
        }
    }
    // The halftone data files the graphics driver reads beside its data file.
    if (driverDirLinux && built.count("ZUD1K.DLL") && outside::halftone_data::WriteBoth(*driverDirLinux))
        installed += std::string(installed.empty() ? "" : ", ") + "halftone data";
    if (built.count("ZUD1EMN.DLL")) plat::modules::InstallIntoSystemFolder(built["ZUD1EMN.DLL"]);
    if (driverDirLinux) InstallSetupFiles(*driverDirLinux, FindBuilt, report);
    if (installed.empty())
        report.Failed("driver files", "nothing installed into " + Narrow(driverDir));
    else
        report.Done("driver files", installed + " in " + Narrow(driverDir));

    // 4. The language monitor: its library into the system folder, then
    // AddMonitorW as the setup does.
    bool monitorOk = false;
    if (!built.count(kMonitorFile)) {
        report.Failed("language monitor", std::string(kMonitorFile) + " was not built");
    } else if (!plat::modules::InstallIntoSystemFolder(built[kMonitorFile])) {
        report.Failed("language monitor", "cannot copy ZUDMONK.DLL into the system folder");
    } else {
        std::u16string name = kMonitorName, env = u"Windows NT x86", dll = u"ZUDMONK.DLL";
        MONITOR_INFO_2W info{name.data(), env.data(), dll.data()};
        // The library must already be in the system folder, since only its bare file name is
        // given. The monitor in turn must be there before step 6 adds a driver that names it.
        monitorOk = AddMonitorW(nullptr, 2, reinterpret_cast<LPBYTE>(&info));
        if (monitorOk)
            report.Done("language monitor", "\"KORV Monitor\" (ZUDMONK.DLL) added");
        else
            report.Failed("language monitor", "AddMonitorW: " + ErrorText(GetLastError()));
    }

    // An empty path stands for a library that was not built; the same convention is used for the
    // status window's libraries further down.
    InstallStatusManager(FindBuilt("ZUDSMK.DLL").value_or(""), report);

    // 5. A simulated printer behind a port of the port monitor stand-in.
    // Its pages go to PNG files as they arrive; the printer keeps none.
    PageSink pages(out);
    printersim::PrinterOptions printerOptions;
    printerOptions.model = printersim::Model::QmtA20;
    printerOptions.keepImages = false;
    printerOptions.keepCommandLog = false;
    // The callback holds a reference to `pages`, which therefore has to outlive the simulator. It
    // is declared earlier, and the simulator is reset explicitly at the end.
    printerOptions.onDelivered = [&pages](const printersim::PrintedPage& page) { pages.Take(page); };
    auto simulator = std::make_unique<printersim::Printer>(printerOptions);
    portmon::PortConfig portConfig;
    portConfig.type = 4;  // USB: replies polled with ReadPort
    portConfig.keepCalls = false;
    // The port monitor is built on a reference to the simulator, so the simulator must be created
    // first and destroyed last.
    auto port = std::make_unique<portmon::PortMonitor>(*simulator, portConfig);
    // The port is attached under its name and the monitor registered before AddMonitorPort is
    // called, because that call refers to both by name.
    portmon::PortMonitor::Attach(kPortName, *port);
    plat::spooler::RegisterMonitor(kPortMonitorName, portmon::PortMonitor::Functions());
    const DWORD portRc = plat::spooler::AddMonitorPort(kPortMonitorName, kPortName, PORT_TYPE_WRITE | PORT_TYPE_READ);
    if (portRc == ERROR_SUCCESS)
        report.Done("port", "USB001 (port type 4) on a simulated Velto QMT-A20");
    else
        report.Failed("port", "AddMonitorPort: " + ErrorText(portRc));

    // 6. The driver and the printer.
    std::u16string driverName = kDriverName, env = u"Windows NT x86", driverFile = u"ZUD1K.DLL",
                   configFile = u"ZUD1UIK.DLL", helpFile = u"ZUD1A.HLP", monitorName = kMonitorName,
                   raw = u"RAW";
    // The explicit length keeps the embedded zeros, at which a plain literal would be cut off. Two
    // names of 11 characters, each with its zero, make 24, and one more zero ends the list: 25.
    std::u16string dependent(u"ZUDRENN.DLL\0ZUD1EMN.DLL\0\0", 25);
    DRIVER_INFO_3W driver{};
    driver.cVersion = 3;
    driver.pName = driverName.data();
    driver.pEnvironment = env.data();
    driver.pDriverPath = driverFile.data();
    driver.pDataFile = driverFile.data();
    driver.pConfigFile = configFile.data();
    driver.pHelpFile = helpFile.data();
    driver.pDependentFiles = dependent.data();
    driver.pMonitorName = monitorName.data();
    driver.pDefaultDataType = raw.data();
    bool printerOk = false;
    // The driver has to be known before AddPrinterW, which refers to it by name.
    if (!AddPrinterDriverW(nullptr, 3, reinterpret_cast<LPBYTE>(&driver))) {
        report.Failed("printer", "AddPrinterDriverW: " + ErrorText(GetLastError()));
    } else {
        std::u16string printerName = kPrinterName, portName = kPortName, processor = u"WinPrint";
        PRINTER_INFO_2W info{};
        info.pPrinterName = printerName.data();
        info.pPortName = portName.data();
        info.pDriverName = driverName.data();
        info.pPrintProcessor = processor.data();
        info.pDatatype = raw.data();
        // ShowJobLists depends on this as well: it fills the "Printed Job" tab from the finished
        // jobs the spooler keeps.
        info.Attributes = PRINTER_ATTRIBUTE_KEEPPRINTEDJOBS;  // the spool file stays for the stream check
        HANDLE h = AddPrinterW(nullptr, 2, reinterpret_cast<LPBYTE>(&info));
        if (!h) {
            report.Failed("printer", "AddPrinterW: " + ErrorText(GetLastError()));
        } else {
            ClosePrinter(h);
            printerOk = true;
            report.Done("printer", "\"Velto QMT-A20\" on USB001, driver \"Velto QMT-A20\", monitor \"KORV Monitor\"");
        }
    }

    // 7. The sample document.
    DWORD job = 0;
    std::string documentSource;
    if (printerOk) {
        std::string reason;
        if (!built.count("ZUD1K.DLL")) {
            report.NotYet("sample document through GDI", "the graphics driver ZUD1K.DLL is not built yet");
        } else if (!HavePrinterDcs()) {
            // Called only for the reason it fills in; the result is not used, as this build has no
            // printer device contexts.
            PrintSampleDocument(kPrinterName, reason);
            report.NotYet("sample document through GDI", reason);
        } else if (PrintResult result = PrintSampleDocument(kPrinterName, reason); result == PrintResult::NotYet) {
            report.NotYet("sample document through GDI", reason);
        } else if (result == PrintResult::Printed) {
            HANDLE h = nullptr;
            std::u16string name = kPrinterName;
            if (OpenPrinterW(name.data(), &h, nullptr)) {
                job = NewestJob(h);
                ClosePrinter(h);
            }
            documentSource = "the sample application through GDI and ZUD1K.DLL";
            report.Done("sample document through GDI", "printed as job " + std::to_string(job));
        } else {
            report.Failed("sample document through GDI", reason);
        }
        // Any outcome above without a job id leads here, so the spooler, engine and port can still
        // be exercised. An earlier failure stays in the report and still decides the exit code.
        if (!job) {
            const std::vector<uint8_t> stream = HandMadeSampleJob();
            job = SpoolHandMadeJob(kPrinterName, stream, error);
            documentSource = "a job stream the demo drew itself (lines, boxes, a picture; no text)";
            if (job)
                report.Done("hand-made sample job", "the same kind of page drawn by the demo, spooled as job " +
                                                        std::to_string(job) + " (" + std::to_string(stream.size()) +
                                                        " bytes)");
            else
                report.Failed("hand-made sample job", error);
        }
    }

    // 8. Through the spooler, the monitor, the engine and the port.
    std::vector<streamcheck::Sheet> sheets;
    if (job) {
        // Waits before the job, the monitor's counters and the spool file are read, so that they
        // describe a finished job and not one under way.
        const bool idle = plat::spooler::WaitIdle(kPrintTimeoutMs);
        HANDLE h = nullptr;
        std::u16string name = kPrinterName;
        OpenPrinterW(name.data(), &h, nullptr);
        std::vector<BYTE> storage;
        const auto info = h ? FindJob(h, job, storage) : std::nullopt;
        const MonitorReport monitor = AskMonitor(kPrinterName);
        // A job that cannot be read counts as status 0, so it cannot pass as printed.
        const DWORD status = info ? info->Status : 0;
        if (!idle) {
            report.Failed("spooler to printer", "the job did not finish within the time allowed");
        } else if ((status & JOB_STATUS_PRINTED) && monitor.written == 0) {
            report.Failed("spooler to printer", "job " + std::to_string(job) + " printed, but the engine took no page");
        } else if (status & JOB_STATUS_PRINTED) {
            report.Done("spooler to printer", "job " + std::to_string(job) + " went through \"KORV Monitor\", "
                                              "ZUD1EMN.DLL and the port monitor: " + std::to_string(monitor.written) +
                                              " page(s) taken by the engine");
        } else if (monitor.known && monitor.error == ERROR_CALL_NOT_IMPLEMENTED) {
            report.NotYet("spooler to printer",
                          "the job reached the engine through \"KORV Monitor\" (document started, job information "
                          "given), but the engine takes no pages yet: EMON_WritePage refused " +
                              std::to_string(monitor.refused) + " page(s) as not implemented");
        } else {
            std::string why = monitor.known && monitor.error ? "the engine refused a page: " + ErrorText(monitor.error)
                                                            : "job status 0x" + std::to_string(status);
            report.Failed("spooler to printer", why);
        }
        if (h) ClosePrinter(h);

        // The job stream itself, checked and decoded on its own.
        const std::vector<uint8_t> data = SpoolData(job);
        if (data.empty()) {
            report.Failed("job stream check", "the spool file of job " + std::to_string(job) + " is gone or empty");
        } else {
            const streamcheck::Report checked = streamcheck::CheckStream(data.data(), data.size());
            if (!checked.ok) {
                report.Failed("job stream check", checked.fault ? checked.fault->Text() : "malformed");
            } else {
                sheets = checked.sheets;
                // Files count from 1 while the vector counts from 0: the first sheet becomes
                // stream-page-001.png.
                for (size_t i = 0; i < sheets.size(); ++i)
                    imaging::WritePng(sheets[i].OnPaper(), (out / PageFile("stream-page-", i + 1)).string());
                report.Done("job stream check", std::to_string(sheets.size()) + " sheet(s), well formed; decoded into " +
                                                    PageFile("stream-page-", 1) + (sheets.size() > 1 ? " ..." : ""));
            }
        }
    }

    // 9. What the printer printed.
    const auto printed = pages.Notes();  // written as page-001.png ... as they came
    if (!printed.empty()) {
        // Pages are compared with sheets by position, through a digest of the raster. With three
        // pages and two sheets, at most two can match; a page without a sheet counts as different.
        size_t same = 0;
        for (size_t i = 0; i < printed.size(); ++i)
            if (i < sheets.size() && printed[i].digest == RasterDigest(sheets[i].raster)) ++same;
        report.Done("printed pages", std::to_string(printed.size()) + " page(s) from the simulated printer: " +
                                         PageFile("page-", 1) + (printed.size() > 1 ? " ..." : "") + "; " +
                                         std::to_string(same) + " equal to the job stream's sheets");
    } else if (job) {
        report.NotYet("printed pages", "the simulated printer received no page (see above)");
    }
    // Needs the whole chain: a printer, the language monitor and a job that was spooled.
    if (printerOk && monitorOk && job) ShowEngineStatusThroughStatusManager(kPrinterName, kPortName, report);
    ShowStatusDisplays(out, FindBuilt("ZUD1PMN.DLL").value_or(""), report);
    if (printerOk) ShowPageSetup(report, out);
    if (printerOk) ShowQualityAndFinishing(report, out);
    if (printerOk) ShowProfiles(report, out);
    if (printerOk && monitorOk && job) ShowOverlaysAndForms(report, kPrinterName, pages, out);
    // Done only after the notes have been read and compared, and after the overlay step has used
    // the sink, so pages from later steps get names apart from the sample's.
    pages.Name("later-page-", 3);  // whatever later steps print
    if (printerOk) ShowStatusWindowDialogs(report, out, FindBuilt("ZUD1PMN.DLL").value_or(""));
    if (printerOk) ShowStatusWindow(out, FindBuilt("ZUD1PMN.DLL").value_or(""), FindBuilt("ZUDSMK.DLL").value_or(""),
                                    kPrinterName, kPortName, report);
    if (printerOk)
        ShowStatusRoad(out, FindBuilt("ZUD1PMN.DLL").value_or(""), FindBuilt("ZUDSMK.DLL").value_or(""), kPrinterName,
                       kPortName, *simulator, report);
    if (printerOk) ShowTroubleShooter(report, out);
    if (printerOk) ShowJobLists(out, FindBuilt("ZUD1PMN.DLL").value_or(""), FindBuilt("ZUDSMK.DLL").value_or(""),
                                kPrinterName, kPortName, report);
    ShowUninstaller(report, out);
    if (!documentSource.empty()) report.Note("The document printed: " + documentSource + ".");
    // The notes are read here because the simulator is destroyed further down.
    for (const std::string& note : simulator->ProtocolNotes()) report.Note("Printer protocol note: " + note);

    // Shut the road down before the machine goes: the spooler closes its
    // monitor ports, which closes the engine.
    plat::spooler::ResetForTests();
    // The order matters: the name is detached before the port object goes, and the port goes
    // before the simulator it refers to.
    portmon::PortMonitor::Detach(kPortName);
    port.reset();
    simulator.reset();
    // Disconnected before the machine folder is removed, so that the registry is no longer
    // attached to files that are about to vanish.
    plat::registry::Disconnect();
    if (!o.keepMachine) fs::remove_all(o.machine, ec);
    // These last two steps run after the main machine has been shut down and, unless kept,
    // deleted, so they cannot rely on its printer, port or files.
    ShowServiceRoad(report, out);
    ShowSetupRoad(out, FindBuilt, report);
    // Written after the last step so that the file holds every result. Only a machine that could
    // not be created writes its report earlier, just before it returns.
    std::ofstream(out / "report.txt") << report.Text();
    std::printf("report: %s\n", (out / "report.txt").c_str());
    return report.AnyFailed() ? 1 : 0;
}

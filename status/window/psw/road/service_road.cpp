/*
 * Sets up a simulated Windows machine in a folder, prints raw jobs on it and reads back what
 * arrived at the simulated port. BuildRoadMachine comes first, as it sets the environment that
 * StartSpoolerService passes on to the service. PrintDistinct and DeliveredPages describe a page
 * by the same text, so a caller can compare what was sent with what was delivered. EndRoadMachine
 * comes last: it stops the service and deletes the folder.
 */
#include "service_road.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "korv/status_manager.h"
#include "plat/handles.h"
#include "plat/machine.h"
#include "plat/modules.h"
#include "plat/registry.h"
#include "plat/spooler.h"
#include "streamcheck/stream_check.h"
#include "testsupport/stream_builder.h"

extern char** environ;

namespace psw_road {

namespace fs = std::filesystem;

namespace {

constexpr char16_t kFolder[] = u"C:\\WINDOWS\\system32\\spool\\DRIVERS\\W32X86\\3\\";

// Returns false so that a caller can report and leave in one statement. A null error drops the
// text.
bool Fail(std::string* error, const std::string& why) {
    if (error) *error = why;
    return false;
}

std::string Code(DWORD error) { return " (error " + std::to_string(error) + ")"; }

// A raster as the simulator's page lines give it.
std::string DigestText(const korv::imaging::Bitmap1& raster) {
    // A 64-bit FNV-1a hash over the packed bits, followed by the size and the ink count.
    // DeliveredPages puts the simulator's fields together in this same layout, so the two have to
    // change together.
    uint64_t h = 14695981039346656037ull;
    for (uint8_t b : raster.bits) h = (h ^ b) * 1099511628211ull;
    char text[80];
    std::snprintf(text, sizeof text, "%016llx %ux%u %zu", static_cast<unsigned long long>(h), unsigned(raster.width),
                  unsigned(raster.height), raster.InkCount());
    return text;
}

}  // namespace

bool BuildRoadMachine(const std::string& root, const RoadFiles& files, double timeScale, std::string* error) {
    ::setenv("KORV_BROKER", files.broker.c_str(), 1);
    ::setenv("KORV_USER", "Administrator", 1);
    ::unsetenv("KORV_SESSION");
    // The service and the user's programs inherit the time scale.
    char scale[32];
    std::snprintf(scale, sizeof scale, "%g", timeScale);
    ::setenv("KORV_TIME_SCALE", scale, 1);
    std::string why;
    if (!plat::machine::Create(root, {}, &why)) return Fail(error, "the machine: " + why);
    plat::spooler::ResetForTests();
    plat::registry::Disconnect();
    ::setenv("KORV_MACHINE", root.c_str(), 1);
    // KORV_MACHINE names the new root by now. The installs and spooler calls below come after this
    // step because they are meant for that root.
    plat::machine::Reload();
    plat::spooler::ResetForTests();
    std::vector<std::string> system = {files.monitor, files.statusManager, files.simulatorPort, files.presentation};
    // The RPC server is optional: an empty path leaves it out, while the other four files must
    // install.
    if (!files.rpcServer.empty()) system.push_back(files.rpcServer);
    for (const std::string& file : system)
        if (!plat::modules::InstallIntoSystemFolder(file)) return Fail(error, "cannot install " + file);
    const auto drivers = plat::machine::MapPath(kFolder);
    if (!drivers) return Fail(error, "no driver folder");
    std::error_code ec;
    fs::create_directories(*drivers, ec);
    // The status manager and the presentation file, already installed above, are copied a second
    // time here under fixed names. A file left in the folder is replaced.
    for (auto [from, to] : {std::pair{files.engine, "ZUD1EMN.DLL"}, std::pair{files.statusManager, "ZUDSMK.DLL"},
                            std::pair{files.presentation, "ZUD1PMN.DLL"}}) {
        fs::copy_file(from, *drivers + "/" + to, fs::copy_options::overwrite_existing, ec);
        if (ec) return Fail(error, "cannot copy " + from + ": " + ec.message());
    }
    for (auto [name, dll] : {std::pair{u"KORV Monitor", u"ZUDMONK.DLL"}, std::pair{u"KORV Sim Port", u"KORVSIMP.DLL"}}) {
        // MONITOR_INFO_2W takes writable strings, so each name gets a copy that lives until
        // AddMonitorW has returned.
        std::u16string monitor = name, env = u"Windows NT x86", file = dll;
        MONITOR_INFO_2W info{monitor.data(), env.data(), file.data()};
        if (!AddMonitorW(nullptr, 2, reinterpret_cast<LPBYTE>(&info))) return Fail(error, "AddMonitorW" + Code(GetLastError()));
    }
    // This call returns the error code itself, zero for success, where its neighbours report
    // through GetLastError.
    if (DWORD rc = plat::spooler::AddMonitorPort(u"KORV Sim Port", kPort, PORT_TYPE_WRITE | PORT_TYPE_READ))
        return Fail(error, "AddMonitorPort" + Code(rc));
    DRIVER_INFO_3W driver{};
    driver.cVersion = 3;
    driver.pName = const_cast<LPWSTR>(kDriver);
    driver.pDriverPath = const_cast<LPWSTR>(u"ZUD1K.DLL");
    driver.pDataFile = const_cast<LPWSTR>(u"ZUD1K.DLL");
    driver.pConfigFile = const_cast<LPWSTR>(u"NOUI.DLL");
    driver.pMonitorName = const_cast<LPWSTR>(u"KORV Monitor");
    if (!AddPrinterDriverW(nullptr, 3, reinterpret_cast<LPBYTE>(&driver)))
        return Fail(error, "AddPrinterDriverW" + Code(GetLastError()));
    // The printer comes last because it names the port and the driver, and the driver in turn
    // names the monitor; each has to be there before something refers to it.
    PRINTER_INFO_2W info{};
    info.pPrinterName = const_cast<LPWSTR>(kPrinter);
    info.pPortName = const_cast<LPWSTR>(kPort);
    info.pDriverName = const_cast<LPWSTR>(kDriver);
    info.pPrintProcessor = const_cast<LPWSTR>(u"WinPrint");
    info.pDatatype = const_cast<LPWSTR>(u"RAW");
    HANDLE added = AddPrinterW(nullptr, 2, reinterpret_cast<LPBYTE>(&info));
    if (!added) return Fail(error, "AddPrinterW" + Code(GetLastError()));
    ClosePrinter(added);
    return true;
}

// Starts the service with the write end of a pipe as its descriptor 3 and waits for one byte on
// it. The parent closes its own copy of that end first: if the service dies early, the read meets
// the end of the pipe and the wait is over at once, not after 20 seconds. Returns the process id
// for EndRoadMachine, or -1 after ending and reaping a child that was spawned but did not get
// ready.
pid_t StartSpoolerService(const std::string& program, const std::string& root, std::string* error) {
    int ready[2];
    if (::pipe(ready)) {
        Fail(error, "no pipe");
        return -1;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ready[1], 3);
    std::string name = program, folder = root, fd = "--ready-fd", three = "3";
    char* argv[] = {name.data(), folder.data(), fd.data(), three.data(), nullptr};
    pid_t pid = -1;
    const bool spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    ::close(ready[1]);
    pollfd p{ready[0], POLLIN, 0};
    char byte = 0;
    // A real-time guard only against a service that never starts.
    const bool serves = spawned && ::poll(&p, 1, 20000) > 0 && ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
    // The byte alone is not enough: the spooler layer of this process must also report that it
    // uses the service.
    if (!serves || !plat::spooler::UsesService()) {
        if (spawned) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
        Fail(error, spawned ? "the spooler service did not start" : "cannot start " + program);
        return -1;
    }
    return pid;
}

// Reads the printer data value "GetStatus:" plus the printer's name without a buffer. Its result
// is not looked at: true says that the printer could be opened, not that a status came.
bool AskStatus(const std::u16string& printer) {
    HANDLE h = nullptr;
    std::u16string name = printer;
    if (!OpenPrinterW(name.data(), &h, nullptr)) return false;
    std::u16string value = u"GetStatus:" + printer;
    DWORD type = 0, needed = 0;
    GetPrinterDataW(h, value.data(), &type, nullptr, 0, &needed);
    ClosePrinter(h);
    return true;
}

std::string EndRoadMachine(const std::string& root, pid_t service, bool keepLog) {
    // The service ends without its monitor's clean-up: its RPC server
    // program is told to end as the status manager would.
    if (HANDLE terminate = OpenEventW(EVENT_MODIFY_STATE, FALSE, u"ZUDSM_EVENT_RPC_TERMINATE")) {
        SetEvent(terminate);
        CloseHandle(terminate);
    }
    // The -1 of a failed StartSpoolerService must not get through to kill, where -1 stands for
    // every process the caller may signal and 0 for its own process group.
    if (service > 0) {
        ::kill(service, SIGTERM);
        // A service stuck in a job that cannot go on is not waited for
        // without end: after a while it is killed.
        bool ended = false;
        // 200 tries 50 ms apart give the service about 10 seconds of real time. WNOHANG makes
        // waitpid return 0 while it still runs.
        for (int i = 0; i < 200 && !ended; ++i) {
            ended = ::waitpid(service, nullptr, WNOHANG) == service;
            if (!ended) ::usleep(50000);
        }
        if (!ended) {
            ::kill(service, SIGKILL);
            ::waitpid(service, nullptr, 0);
        }
    }
    std::string log;
    // The log is read after the service has ended, so that its last lines are in, and before the
    // folder that holds it is deleted below.
    if (keepLog) {
        std::ifstream in(root + "/run/spoolsv.log");
        std::stringstream text;
        text << in.rdbuf();
        log = text.str();
    }
    plat::spooler::ResetForTests();
    plat::registry::Disconnect();
    ::unsetenv("KORV_MACHINE");
    ::unsetenv("KORV_USER");
    ::unsetenv("KORV_TIME_SCALE");
    plat::machine::Reload();
    std::error_code ec;
    // The error code is ignored: files that cannot be deleted do not keep the log from being
    // returned.
    fs::remove_all(root, ec);
    return log;
}

// Opens an event that must already exist and sets it; false when it cannot be opened, for instance
// because nothing has created it yet.
bool Fire(const char16_t* event) {
    HANDLE e = OpenEventW(EVENT_MODIFY_STATE, FALSE, (u"Global\\KorvSim." + std::u16string(event)).c_str());
    if (!e) return false;
    SetEvent(e);
    CloseHandle(e);
    return true;
}

// Prints one raw job of small sheets with different patterns and returns their digests in the
// order sent. The digests come from decoding the bytes built here, not from the device, so they
// are the expected values for DeliveredPages. A failure gives an empty list and a text in `error`.
std::vector<std::string> PrintDistinct(const std::u16string& printer, const std::u16string& document, size_t sheets,
                                       size_t variant, std::string* error, DWORD* jobId) {
    std::vector<uint8_t> all;
    HANDLE h = nullptr;
    std::u16string printerName = printer, name = document, type = u"RAW";
    if (!OpenPrinterW(printerName.data(), &h, nullptr)) {
        Fail(error, "OpenPrinterW" + Code(GetLastError()));
        return {};
    }
    DOC_INFO_1W doc{name.data(), nullptr, type.data()};
    const DWORD job = StartDocPrinterW(h, 1, reinterpret_cast<LPBYTE>(&doc));
    // Handed out before a page is sent, so the caller has the id even when a later step fails; 0
    // means that the job did not start.
    if (jobId) *jobId = job;
    bool ok = job != 0;
    // Paper taller than wide: the engine sends the page unturned.
    const korv::testsupport::SetupSpec spec = korv::testsupport::SheetSpec(64, 500, false, 0x11);
    for (size_t sheet = 0; ok && sheet < sheets; ++sheet) {
        std::vector<korv::testsupport::Line> rows(spec.lines - 3u, korv::testsupport::Line(spec.bytesPerLine, 0));
        // Each row has one inked byte, one column further right than in the row above and wrapping
        // at the end. Row 0 of the second sheet (sheet = 1) in variant 2 has it at column (0 + 5 +
        // 6) % bytesPerLine with the value 0x80 | 2 = 0x82, so both sheet and variant move the
        // pattern.
        for (size_t y = 0; y < rows.size(); ++y)
            rows[y][(y + 5 * sheet + 3 * variant) % spec.bytesPerLine] = uint8_t(0x80 | (sheet + 1));
        korv::testsupport::StreamBuilder b;
        // The header goes with the first sheet and the job end with the last; a job of one sheet
        // has both in a single write.
        if (sheet == 0) b.JobHeader();
        b.Sheet(9, spec, rows);
        if (sheet + 1 == sheets) b.JobEnd();
        all.insert(all.end(), b.bytes.begin(), b.bytes.end());
        DWORD written = 0;
        // A short write counts as a failure too, and the loop condition then stops further sheets.
        ok = StartPagePrinter(h) && WritePrinter(h, b.bytes.data(), DWORD(b.bytes.size()), &written) &&
             written == b.bytes.size();
        EndPagePrinter(h);
    }
    const DWORD printError = GetLastError();
    ok = ok && EndDocPrinter(h);
    ClosePrinter(h);
    if (!ok) {
        Fail(error, "printing \"" + std::string(document.begin(), document.end()) + "\"" + Code(printError));
        return {};
    }
    // Small sheets, not the paper table's: only the stream's form is checked.
    korv::streamcheck::CheckOptions options;
    options.paperTable = false;
    const korv::streamcheck::Report checked = korv::streamcheck::CheckStream(all.data(), all.size(), options);
    if (!checked.ok) {
        Fail(error, "the job stream: " + (checked.fault ? checked.fault->Text() : std::string("malformed")));
        return {};
    }
    std::vector<std::string> digests;
    for (const auto& s : checked.sheets) digests.push_back(DigestText(s.raster));
    return digests;
}

// Turns the simulator's page lines for a port into digest texts. A line "3 1 ab 64 500 12" becomes
// "ab 64x500 12": the two leading numbers are left out, since they say where the page came and not
// what is on it. Lines with fewer than six fields are skipped, and a file that cannot be opened
// gives an empty list.
std::vector<std::string> DeliveredPages(const std::u16string& port) {
    std::vector<std::string> out;
    const auto folder = plat::machine::MapPath(u"C:\\KORVSIM");
    if (!folder) return out;
    // The port's name is narrowed character by character, which keeps ASCII names intact.
    std::ifstream in(*folder + "/" + std::string(port.begin(), port.end()) + ".pages");
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string number, jobPage, digest, width, height, ink;
        if (fields >> number >> jobPage >> digest >> width >> height >> ink)
            out.push_back(digest + " " + width + "x" + height + " " + ink);
    }
    return out;
}

}  // namespace psw_road

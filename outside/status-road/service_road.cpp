/*
 * Sets up a simulated machine in a folder, prints test jobs on it, fires changes in its simulated
 * printer and takes the machine down again. BuildRoadMachine comes first, since the other calls
 * open printers, events and files of the machine it puts in use; EndRoadMachine comes last and
 * deletes the folder. PrintDistinct decodes the very bytes it sent, while DeliveredPages reads
 * what the simulator noted. Both give "digest WxH ink" strings, so the two lists can be compared
 * directly.
 */
#include "service_road.h"


#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "plat/handles.h"
#include "plat/machine.h"
#include "plat/modules.h"
#include "streamcheck/stream_check.h"
#include "testsupport/stream_builder.h"

namespace psw_road {

namespace fs = std::filesystem;

namespace {

// How long a fired change may take to be applied, in the machine's time
// (a minute of the clock at the roads' tenfold speed).
constexpr DWORD kFireTimeoutMs = 600000;
constexpr char16_t kFolder[] = u"C:\\WINDOWS\\system32\\spool\\DRIVERS\\W32X86\\3\\";

// Returns false in every case, so a bool function can store the reason and leave in one statement.
// A null `error` drops the reason.
bool Fail(std::string* error, const std::string& why) {
    if (error) *error = why;
    return false;
}

std::string Code(DWORD error) { return " (error " + std::to_string(error) + ")"; }

// A raster as the simulator's page lines give it.
std::string DigestText(const korv::imaging::Bitmap1& raster) {
    // 64-bit FNV-1a: each byte is XORed in before the multiplication. Changing the order or a
    // constant would stop the digests from matching the simulator's lines.
    uint64_t h = 14695981039346656037ull;
    for (uint8_t b : raster.bits) h = (h ^ b) * 1099511628211ull;
    // The longest text is 16 hex digits, two 10-digit sizes, a 20-digit count, three separators
    // and the terminator, 60 bytes in all, so 80 cannot be overrun.
    char text[80];
    std::snprintf(text, sizeof text, "%016llx %ux%u %zu", static_cast<unsigned long long>(h), unsigned(raster.width),
                  unsigned(raster.height), raster.InkCount());
    return text;
}

}  // namespace

bool BuildRoadMachine(const std::string& root, const RoadFiles& files, double timeScale, std::string* error) {
    // The service and the user's programs inherit the time scale.
    char scale[32];
    std::snprintf(scale, sizeof scale, "%g", timeScale);
    korv::testsupport::SetMachineEnvironment(files.broker.c_str(), scale);
    std::string why;
    if (!plat::machine::Create(root, {}, &why)) return Fail(error, "the machine: " + why);
    korv::testsupport::UseMachine(root);
    std::vector<std::string> system = {files.monitor, files.statusManager, files.simulatorPort, files.presentation};
    if (!files.rpcServer.empty()) system.push_back(files.rpcServer);
    for (const std::string& file : system)
        if (!plat::modules::InstallIntoSystemFolder(file)) return Fail(error, "cannot install " + file);
    const auto drivers = plat::machine::MapPath(kFolder);
    if (!drivers) return Fail(error, "no driver folder");
    std::error_code ec;
    // The result is not looked at here. copy_file sets `ec` anew, so a folder that could not be
    // made shows up as a failed copy below.
    fs::create_directories(*drivers, ec);
    // The files are copied under the fixed names on the right, whatever the built files are
    // called. The status manager and the presentation library thus end up both here and in the
    // system folder.
    for (auto [from, to] : {std::pair{files.engine, "ZUD1EMN.DLL"}, std::pair{files.statusManager, "ZUDSMK.DLL"},
                            std::pair{files.presentation, "ZUD1PMN.DLL"}}) {
        fs::copy_file(from, *drivers + "/" + to, fs::copy_options::overwrite_existing, ec);
        if (ec) return Fail(error, "cannot copy " + from + ": " + ec.message());
    }
    // These helpers report success as an empty string. The port is set up before the printer that
    // is attached to it.
    if (std::string failed = korv::testsupport::InstallProduct({kPort}); !failed.empty()) return Fail(error, failed);
    if (std::string failed = korv::testsupport::AddProductPrinter(kPrinter, kPort); !failed.empty())
        return Fail(error, failed);
    return true;
}

// True means only that the printer could be opened. The result of GetPrinterDataW is ignored, and
// the null buffer of size 0 takes no data: the request itself, "GetStatus:" plus the printer's
// name, is what counts.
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

// The order matters: the RPC server program is signalled first, then the service stops, then its
// log is read, and the folder is removed only after this process has left the machine. A failed
// removal is not reported.
std::string EndRoadMachine(const std::string& root, korv::testsupport::SpoolerService& service, bool keepLog) {
    // The service ends without its monitor's clean-up: its RPC server
    // program is told to end as the status manager would.
    if (HANDLE terminate = OpenEventW(EVENT_MODIFY_STATE, FALSE, u"ZUDSM_EVENT_RPC_TERMINATE")) {
        SetEvent(terminate);
        CloseHandle(terminate);
    }
    service.Stop();
    const std::string log = keepLog ? service.Log() : std::string();
    korv::testsupport::LeaveMachine();
    std::error_code ec;
    fs::remove_all(root, ec);
    return log;
}

// "PaperOut" opens the event "Global\KorvSim.PaperOut". When that event does not exist nothing is
// set and the result is false.
bool Fire(const char16_t* event) {
    HANDLE e = OpenEventW(EVENT_MODIFY_STATE, FALSE, (u"Global\\KorvSim." + std::u16string(event)).c_str());
    if (!e) return false;
    // Without this event the change is still fired, but the result is false at once, as there is
    // nothing to wait on.
    HANDLE applied = OpenEventW(SYNCHRONIZE, FALSE, u"Global\\KorvSim.Applied");
    SetEvent(e);
    CloseHandle(e);
    // Applied before the next change is fired (the watcher takes several
    // set at once lowest first, not in the order they were set).
    const bool done = applied && WaitForSingleObject(applied, kFireTimeoutMs) == WAIT_OBJECT_0;
    if (applied) CloseHandle(applied);
    return done;
}

// The digests describe the stream as it was built and handed to the spooler, not what the printer
// made of it. Any failure returns an empty list, and `jobId` is filled in even then once the
// printer was opened, with 0 when no job was started.
std::vector<std::string> PrintDistinct(const std::u16string& printer, const std::u16string& document, size_t sheets,
                                       size_t variant, std::string* error, DWORD* jobId, int32_t paper) {
    std::vector<uint8_t> all;
    HANDLE h = nullptr;
    std::u16string printerName = printer, name = document, type = u"RAW";
    if (!OpenPrinterW(printerName.data(), &h, nullptr)) {
        Fail(error, "OpenPrinterW" + Code(GetLastError()));
        return {};
    }
    DOC_INFO_1W doc{name.data(), nullptr, type.data()};
    const DWORD job = StartDocPrinterW(h, 1, reinterpret_cast<LPBYTE>(&doc));
    if (jobId) *jobId = job;
    bool ok = job != 0;
    // Paper taller than wide: the engine sends the page unturned.
    const korv::testsupport::SetupSpec spec = korv::testsupport::SheetSpec(64, 500, false, 0x11);
    // The first page that fails ends the loop, so no further page is sent.
    for (size_t sheet = 0; ok && sheet < sheets; ++sheet) {
        std::vector<korv::testsupport::Line> rows(spec.lines - 3u, korv::testsupport::Line(spec.bytesPerLine, 0));
        // Each row carries a single inked byte, one column further right than in the row above and
        // wrapping at the line's end. In variant 0, sheet 0 starts with 0x81 in column 0 and sheet
        // 1 with 0x82 in column 5; variant 1 moves both three columns to the right.
        for (size_t y = 0; y < rows.size(); ++y)
            rows[y][(y + 5 * sheet + 3 * variant) % spec.bytesPerLine] = uint8_t(0x80 | (sheet + 1));
        korv::testsupport::StreamBuilder b;
        // The job header goes in front of the first sheet and the job end behind the last, so the
        // pieces gathered in `all` form one complete stream. A job of one sheet has both in its
        // only piece.
        if (sheet == 0) b.JobHeader();
        b.Sheet(paper, spec, rows);
        if (sheet + 1 == sheets) b.JobEnd();
        all.insert(all.end(), b.bytes.begin(), b.bytes.end());
        DWORD written = 0;
        // A short write counts as a failure, even when WritePrinter itself reports success.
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

// Gives an empty list when the folder cannot be mapped or the port has no page file yet.
std::vector<std::string> DeliveredPages(const std::u16string& port) {
    std::vector<std::string> out;
    const auto folder = plat::machine::MapPath(u"C:\\KORVSIM");
    if (!folder) return out;
    std::ifstream in(*folder + "/" + std::string(port.begin(), port.end()) + ".pages");
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string number, jobPage, digest, width, height, ink;
        // A line with fewer than six fields is skipped. "3 1 abc 512 500 900" becomes "abc 512x500
        // 900"; the first two fields are read only to get past them.
        if (fields >> number >> jobPage >> digest >> width >> height >> ink)
            out.push_back(digest + " " + width + "x" + height + " " + ink);
    }
    return out;
}

}  // namespace psw_road

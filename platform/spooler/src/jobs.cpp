// Printer handles, the job queue with its spool files, the print path
// (spool file -> language monitor or port monitor) and the calls out to
// monitors and driver libraries. Nothing here calls out while holding the
// spooler's lock: monitors and drivers call back into the spooler.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <utility>

#include "plat/clock.h"
#include "plat/devmode_bounds.h"
#include "plat/faults.h"
#include "plat/machine.h"
#include "plat/modules.h"
#include "spooler_internal.h"
#include "win/format_message.h"
#include "win/machine.h"
#include "win/module.h"
#include "win/string.h"

namespace plat::spooler::detail {

namespace {

bool WriteAll(int fd, const BYTE* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// The spool file stays open for appending while its job is spooled. The
// driver writes its job stream a few kilobytes a call; those bytes are
// gathered and go to the file 64 KB at a time, since each kernel write
// costs several microseconds of its own. The file holds every byte
// once the document has ended, the first moment anything reads it; until
// then the job's size counts what was written.
class SpoolFile {
public:
    // Shared with the writers that borrowed it: a job deleted or ended while
    // a writer writes closes nothing under it (the last one out writes what
    // is gathered and closes the file).
    class Writer {
    public:
        explicit Writer(int fd) : fd_(fd) {}
        Writer(const Writer&) = delete;
        Writer& operator=(const Writer&) = delete;
        ~Writer() {
            Flush();
            ::close(fd_);
        }

        // False when the file could not take bytes, this call's or those
        // gathered before it: from then on every call fails, since the file
        // can no longer hold the job whole.
        bool Append(const BYTE* data, size_t size) {
            std::lock_guard<std::mutex> guard(lock_);
            if (failed_) return false;
            if (used_ + size <= kGather) {
                Gather(data, size);
                return true;
            }
            // Fill the gathered piece and write it, then the rest: whole
            // pieces of it straight from the caller, the tail gathered.
            const size_t head = kGather - used_;
            Gather(data, head);
            data += head;
            size -= head;
            if (!WriteGathered()) return false;
            const size_t whole = size - size % kGather;
            if (whole && !Write(data, whole)) return false;
            Gather(data + whole, size - whole);
            return true;
        }

        // Writes what is gathered; false when the file could not take it now
        // or earlier.
        bool Flush() {
            std::lock_guard<std::mutex> guard(lock_);
            return !failed_ && WriteGathered();
        }

    private:
        static constexpr size_t kGather = 64 * 1024;

        void Gather(const BYTE* data, size_t size) {
            if (!size) return;
            if (!buffer_) buffer_ = std::make_unique<BYTE[]>(kGather);
            std::memcpy(buffer_.get() + used_, data, size);
            used_ += size;
        }
        bool WriteGathered() {
            const size_t used = std::exchange(used_, 0);
            return !used || Write(buffer_.get(), used);
        }
        bool Write(const BYTE* data, size_t size) {
            if (plat::faults::ShouldFail(plat::faults::Kind::SpoolFile) || !WriteAll(fd_, data, size)) failed_ = true;
            return !failed_;
        }

        const int fd_;
        std::mutex lock_;
        std::unique_ptr<BYTE[]> buffer_;
        size_t used_ = 0;
        bool failed_ = false;
    };

    // Null when the file cannot be opened.
    std::shared_ptr<Writer> Lend(const std::string& path) {
        if (!writer_) {
            const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
            if (fd >= 0) writer_ = std::make_shared<Writer>(fd);
        }
        return writer_;
    }
    // Writes what is gathered: false when the file could not take every
    // byte written to it.
    bool Flush() { return !writer_ || writer_->Flush(); }
    void Close() { writer_.reset(); }

private:
    std::shared_ptr<Writer> writer_;
};

struct Job {
    JobRecord record;
    std::u16string fromComputer;  // its owner's computer when another of the network
    std::string spoolPath;
    SpoolFile spoolFile;
    uint64_t order = 0;
    bool printing = false;
};

// A monitor port the spooler keeps open for a printer. Whoever uses it
// holds a reference, so a port closed for a deleted or renamed printer is
// closed only once the print thread (or a printer-data query) is out of
// its call on it: the last reference closes it.
struct PortState {
    MONITOR table{};
    HANDLE port = nullptr;
    bool close = true;  // false once the machine it belongs to is gone
    ~PortState() {
        if (close && table.pfnClosePort) table.pfnClosePort(port);
    }
};
using OpenPort = std::shared_ptr<PortState>;

struct State {
    std::mutex lock;
    std::condition_variable changed;
    std::map<uintptr_t, Handle> handles;
    uintptr_t nextHandle = 0x60000000;
    std::map<DWORD, Job> jobs;
    DWORD nextJob = 1;
    uint64_t nextOrder = 1;
    std::map<std::u16string, MONITOR> monitors;  // folded name -> table
    std::set<std::u16string> triedMonitors;      // installed monitors whose library was tried
    std::map<std::u16string, OpenPort> printerPorts;  // folded printer name -> its monitor port
    DriverLoader loader;
    std::thread despooler;
    bool stopping = false;
    uint64_t generation = 0;  // bumped on every change the despooler must look at
    uint64_t requests = 0;    // WaitIdle tickets
    uint64_t idleAt = 0;      // the last ticket the despooler found nothing to do for
    std::string machine;  // the root the state belongs to
};

State& S() {
    static State* state = new State;  // outlives static destructors of callers
    return *state;
}

// Takes a job out of the queue with its spool file and tells the printer's
// watchers; answers the job after it. Under the spooler's lock.
std::map<DWORD, Job>::iterator DropJobLocked(std::map<DWORD, Job>::iterator it) {
    queue::RaiseChange(it->second.record.printer, PRINTER_CHANGE_DELETE_JOB);
    std::remove(it->second.spoolPath.c_str());
    return S().jobs.erase(it);
}

std::u16string Fold(const std::u16string& text) {
    std::u16string folded = text;
    CharUpperW(folded.data());
    return folded;
}

std::string SpoolFolder() {
    std::string folder = LinuxPath(std::u16string(kSystemDirectory) + u"\\spool\\PRINTERS");
    if (folder.empty()) return folder;
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    return folder;
}

const MONITOR* FindMonitorLocked(const std::u16string& name) {
    auto it = S().monitors.find(Fold(name));
    return it == S().monitors.end() ? nullptr : &it->second;
}

// A monitor that nobody registered in this process is loaded as Windows
// loads it: its library (Monitors\<name>\Driver, in the system folder)
// and its InitializePrintMonitor. Tried once per name.
void LoadInstalledMonitor(const std::u16string& name) {
    if (name.empty()) return;
    {
        std::lock_guard<std::mutex> guard(S().lock);
        if (S().monitors.count(Fold(name)) || !S().triedMonitors.insert(Fold(name)).second) return;
    }
    const std::u16string keyPath = std::u16string(kMonitorsKey) + u"\\" + name;
    Key key;
    if (OpenKey(HKEY_LOCAL_MACHINE, keyPath, key) != ERROR_SUCCESS) return;
    auto dll = ReadSz(key.h, u"Driver");
    if (!dll || dll->empty()) return;
    HMODULE module = LoadLibraryW((std::u16string(kSystemDirectory) + u"\\" + *dll).c_str());
    if (!module) return;
    auto init = reinterpret_cast<PFN_InitializePrintMonitor>(GetProcAddress(module, "InitializePrintMonitor"));
    if (!init) return;
    std::u16string root = keyPath;
    LPMONITOREX table = init(root.data());
    if (!table || table->dwMonitorSize < sizeof(MONITOR)) return;
    std::lock_guard<std::mutex> guard(S().lock);
    S().monitors.emplace(Fold(name), table->Monitor);
}

// The language monitor named by the printer's driver and the monitor of its
// port, as registered in this process.
struct Route {
    std::u16string port;
    std::optional<MONITOR> language;
    std::optional<MONITOR> portMonitor;
};

Route RouteOf(const std::u16string& printer) {
    Route route;
    PrinterRecord record;
    if (LoadPrinter(printer, record) != ERROR_SUCCESS) return route;
    route.port = record.port;
    DriverRecord driver;
    std::u16string languageName;
    if (LoadDriver(record.driver, kDefaultEnvironment, driver) == ERROR_SUCCESS) languageName = driver.monitor;
    std::u16string portMonitorName = u"Local Port";
    if (auto port = FindPort(record.port)) portMonitorName = port->monitor;
    LoadInstalledMonitor(languageName);
    LoadInstalledMonitor(portMonitorName);
    std::lock_guard<std::mutex> guard(S().lock);
    if (!languageName.empty())
        if (auto* table = FindMonitorLocked(languageName)) route.language = *table;
    if (auto* table = FindMonitorLocked(portMonitorName)) route.portMonitor = *table;
    return route;
}

// The monitor port the spooler keeps open for a printer (opened on first
// use, as Windows keeps ports open between jobs).
bool PortFor(const std::u16string& printer, OpenPort& out) {
    const std::u16string key = Fold(printer);
    {
        std::lock_guard<std::mutex> guard(S().lock);
        auto it = S().printerPorts.find(key);
        if (it != S().printerPorts.end()) {
            out = it->second;
            return true;
        }
    }
    Route route = RouteOf(printer);
    MONITOR table{};
    HANDLE handle = nullptr;
    std::u16string portName = route.port, printerName = printer;
    BOOL ok = FALSE;
    if (route.language && route.language->pfnOpenPortEx) {
        table = *route.language;
        MONITOR portMonitor = route.portMonitor.value_or(MONITOR{});
        ok = table.pfnOpenPortEx(portName.data(), printerName.data(), &handle,
                                 route.portMonitor ? &portMonitor : nullptr);
    } else if (route.portMonitor && route.portMonitor->pfnOpenPort) {
        table = *route.portMonitor;
        ok = table.pfnOpenPort(portName.data(), &handle);
    } else {
        SetLastError(ERROR_UNKNOWN_PORT);
        return false;
    }
    if (!ok) return false;
    auto port = std::make_shared<PortState>();
    port->table = table;
    port->port = handle;
    std::unique_lock<std::mutex> lock(S().lock);
    auto [it, inserted] = S().printerPorts.emplace(key, port);
    out = it->second;
    lock.unlock();
    // When another thread opened one meanwhile, theirs is kept and ours
    // closes here, outside the lock.
    return true;
}

// Sends one job's spool data through the printer's monitor port.
DWORD PrintJob(const JobRecord& job, const std::string& spoolPath) {
    OpenPort port;
    if (!PortFor(job.printer, port)) {
        DWORD error = GetLastError();
        return error ? error : ERROR_UNKNOWN_PORT;
    }
    std::ifstream in(spoolPath, std::ios::binary);
    if (!in) return ERROR_SPOOL_FILE_NOT_FOUND;
    std::u16string printer = job.printer, document = job.document, datatype = job.datatype;
    DOC_INFO_1W doc{document.data(), nullptr, datatype.data()};
    if (port->table.pfnStartDocPort &&
        !port->table.pfnStartDocPort(port->port, printer.data(), job.id, 1, reinterpret_cast<LPBYTE>(&doc))) {
        DWORD error = GetLastError();
        return error ? error : ERROR_GEN_FAILURE;
    }
    DWORD result = ERROR_SUCCESS;
    // The file goes out a piece at a time: a long job's spool file is never
    // held whole.
    constexpr size_t kChunk = 64 * 1024;
    std::vector<uint8_t> data(kChunk);
    size_t done = 0, held = 0;
    for (;;) {
        if (done == held) {
            in.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(kChunk));
            held = static_cast<size_t>(in.gcount());
            done = 0;
            if (held == 0) break;
        }
        {
            std::lock_guard<std::mutex> guard(S().lock);
            auto it = S().jobs.find(job.id);
            if (it == S().jobs.end() || (it->second.record.status & JOB_STATUS_DELETING)) {
                result = ERROR_PRINT_CANCELLED;
                break;
            }
        }
        DWORD size = static_cast<DWORD>(held - done), written = 0;
        if (!port->table.pfnWritePort || !port->table.pfnWritePort(port->port, data.data() + done, size, &written) ||
            written == 0) {
            DWORD error = GetLastError();
            result = error ? error : ERROR_WRITE_FAULT;
            break;
        }
        done += std::min<size_t>(written, size);
    }
    // The end of the document is where a port reports what went wrong with
    // data it buffered; that failure is the job's.
    SetLastError(ERROR_SUCCESS);
    if (port->table.pfnEndDocPort && !port->table.pfnEndDocPort(port->port) && result == ERROR_SUCCESS) {
        DWORD error = GetLastError();
        result = error ? error : ERROR_GEN_FAILURE;
    }
    return result;
}

bool LoadEntries(const std::u16string& driverName, DriverRecord* record, DriverEntries& entries);

// A printer that holds mismatched documents (PRINTER_ATTRIBUTE_ENABLE_DEVQ)
// asks its driver about each job before sending it (DevQueryPrintEx).
// Answers the refusal, or nullopt when the job may print: a driver that
// cannot be loaded or has no such entry lets every job through.
std::optional<std::u16string> RefusalOf(const JobRecord& job) {
    DriverEntries entries;
    if (!LoadEntries(job.driver, nullptr, entries) || !entries.queryPrint) return std::nullopt;
    Bytes devMode = job.devMode;  // the driver gets a copy it may not keep
    HANDLE printer = nullptr;
    std::u16string name = job.printer;
    OpenPrinterW(name.data(), &printer, nullptr);
    WCHAR text[256] = {};
    DEVQUERYPRINT_INFO info{sizeof(DEVQUERYPRINT_INFO), 1, printer,
                            devMode.empty() ? nullptr : reinterpret_cast<DEVMODEW*>(devMode.data()),
                            text, 256, 0};
    const BOOL fits = entries.queryPrint(&info);
    if (printer) ClosePrinter(printer);
    if (fits) return std::nullopt;
    text[255] = 0;
    std::u16string refusal = text;
    // The user must see why the job waits even when the driver said nothing.
    if (refusal.empty()) refusal = u"Held: the document's settings do not match the printer";
    return refusal;
}

// The system's text for a failure, or "Error 0x..." for a code it has none for.
std::u16string ErrorText(DWORD error) {
    WCHAR text[512] = {};
    if (FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0, text, 512,
                       nullptr)) {
        std::u16string line = text;
        while (!line.empty() && (line.back() == u'\n' || line.back() == u'\r')) line.pop_back();
        return line;
    }
    char code[32];
    std::snprintf(code, sizeof code, "Error 0x%08X", static_cast<unsigned>(error));
    return std::u16string(code, code + std::strlen(code));
}

// Minutes after midnight UTC on the simulated wall clock.
DWORD MinuteOfDay() {
    constexpr uint64_t kMinute = 600000000;  // 100 ns intervals; the epoch is a midnight
    return DWORD(plat::clock::NowFileTime() / kMinute % (24 * 60));
}

void StopDespooler();

void DespoolLoop() {
    auto& s = S();
    std::unique_lock<std::mutex> lock(s.lock);
    while (!s.stopping) {
        const uint64_t generation = s.generation, requests = s.requests;
        // The oldest finished job whose printer may print now. Reading the
        // printer under the lock is fine: the registry never calls back.
        Job* next = nullptr;
        bool ask = false;  // its printer holds documents its driver refuses
        DWORD opensIn = 0;  // minutes until the first closed printer with a waiting job opens
        const DWORD minute = MinuteOfDay();
        // Each printer is read once a pass: a printer resumed while the pass
        // runs is either paused or not for all its jobs, so its oldest job
        // still goes first.
        std::map<std::u16string, std::optional<PrinterRecord>> printers;
        for (auto& [id, job] : s.jobs) {
            const DWORD st = job.record.status;
            if (st & (JOB_STATUS_SPOOLING | JOB_STATUS_PAUSED | JOB_STATUS_PRINTED | JOB_STATUS_ERROR |
                      JOB_STATUS_DELETING | JOB_STATUS_PRINTING))
                continue;
            if (next && job.order > next->order) continue;
            auto [seen, fresh] = printers.try_emplace(Fold(job.record.printer));
            if (fresh) {
                PrinterRecord record;
                if (LoadPrinter(job.record.printer, record) == ERROR_SUCCESS) seen->second = std::move(record);
            }
            if (!seen->second) continue;
            const PrinterRecord& printer = *seen->second;
            if ((printer.status & PRINTER_STATUS_PAUSED) || (printer.attributes & PRINTER_ATTRIBUTE_WORK_OFFLINE))
                continue;
            // Outside its printer's hours a job waits for them to open.
            if (const DWORD wait = MinutesUntilHours(printer.startTime, printer.untilTime, minute)) {
                opensIn = opensIn ? std::min(opensIn, wait) : wait;
                continue;
            }
            const bool holds = printer.attributes & PRINTER_ATTRIBUTE_ENABLE_DEVQ;
            if (st & JOB_STATUS_BLOCKED_DEVQ) {
                // Held until its settings change, or its printer stops holding.
                if (holds) continue;
                job.record.status &= ~JOB_STATUS_BLOCKED_DEVQ;
                job.record.statusText.clear();
            }
            next = &job;
            ask = holds;
        }
        if (!next) {
            s.idleAt = requests;
            s.changed.notify_all();
            const auto woken = [&] { return s.stopping || s.generation != generation; };
            if (opensIn)
                s.changed.wait_until(lock, plat::clock::Deadline(opensIn * 60000), woken);
            else
                s.changed.wait(lock, woken);
            continue;
        }
        next->record.status |= JOB_STATUS_PRINTING;
        queue::RaiseChange(next->record.printer, PRINTER_CHANGE_SET_JOB);
        // The stop at the process's end comes after whatever the last job
        // made to be torn down at exit (a monitor's objects), so an exit
        // while this one prints waits for it before tearing those down.
        plat::modules::AtProcessEnd(StopDespooler);
        const JobRecord record = next->record;
        const std::string path = next->spoolPath;
        lock.unlock();

        if (ask) {
            if (auto refusal = RefusalOf(record)) {
                // Refused: the job stays, held, with the driver's reason.
                lock.lock();
                ++s.generation;
                auto held = s.jobs.find(record.id);
                if (held == s.jobs.end()) continue;
                held->second.record.status &= ~JOB_STATUS_PRINTING;
                if (held->second.record.status & JOB_STATUS_DELETING) {
                    DropJobLocked(held);
                    continue;
                }
                // Settings that changed while the driver was asked are asked about again.
                if (held->second.record.devMode == record.devMode) {
                    held->second.record.status |= JOB_STATUS_BLOCKED_DEVQ;
                    held->second.record.statusText = *refusal;
                }
                queue::RaiseChange(held->second.record.printer, PRINTER_CHANGE_SET_JOB);
                continue;
            }
        }

        DWORD rc = PrintJob(record, path);
        PrinterRecord printer;
        const bool keep = LoadPrinter(record.printer, printer) == ERROR_SUCCESS &&
                          (printer.attributes & PRINTER_ATTRIBUTE_KEEPPRINTEDJOBS);

        lock.lock();
        ++s.generation;
        auto it = s.jobs.find(record.id);
        if (it == s.jobs.end()) continue;
        Job& job = it->second;
        job.record.status &= ~JOB_STATUS_PRINTING;
        if (job.record.status & JOB_STATUS_DELETING) {
            DropJobLocked(it);
        } else if (rc != ERROR_SUCCESS) {
            job.record.status |= JOB_STATUS_ERROR;
            // The queue says what went wrong, not only that something did.
            job.record.statusText = ErrorText(rc);
            queue::RaiseChange(job.record.printer, PRINTER_CHANGE_SET_JOB);
        } else {
            job.record.status |= JOB_STATUS_PRINTED;
            job.record.pagesPrinted = job.record.totalPages;
            if (keep)
                queue::RaiseChange(job.record.printer, PRINTER_CHANGE_SET_JOB);
            else
                DropJobLocked(it);
        }
    }
}

void Bump() {
    ++S().generation;
    S().changed.notify_all();
}

// At the process's end the despooler finishes the job it prints and stops
// before anything else of the exit runs: it would otherwise go on inside
// monitors being detached and over objects being destroyed.
void StopDespooler() {
    auto& s = S();
    std::thread despooler;
    {
        std::lock_guard<std::mutex> guard(s.lock);
        s.stopping = true;
        s.changed.notify_all();
        // An exit called on the despooler itself cannot wait for it.
        if (s.despooler.joinable() && s.despooler.get_id() != std::this_thread::get_id())
            despooler = std::move(s.despooler);
    }
    if (despooler.joinable()) despooler.join();
}

void EnsureDespoolerLocked() {
    auto& s = S();
    // None starts once the process is ending.
    if (s.despooler.joinable() || s.stopping) return;
    plat::modules::AtProcessEnd(StopDespooler);
    s.despooler = std::thread(DespoolLoop);
}

// Jobs and handles belong to one machine; a test that switches machines
// starts from nothing.
void CheckMachineLocked() {
    auto& s = S();
    if (plat::machine::RootIs(s.machine)) return;
    s.machine = plat::machine::Root();
    s.handles.clear();
    s.jobs.clear();
    // The old machine's monitors are not called any more: its ports are let
    // go without closing.
    for (auto& [name, port] : s.printerPorts) port->close = false;
    s.printerPorts.clear();
}

}  // namespace

// ---- handles --------------------------------------------------------------------

HANDLE NewHandle(const Handle& handle) {
    std::lock_guard<std::mutex> guard(S().lock);
    CheckMachineLocked();
    uintptr_t value = S().nextHandle;
    S().nextHandle += 4;
    S().handles[value] = handle;
    return reinterpret_cast<HANDLE>(value);
}

namespace {

// The handle's entry under the spooler's lock; null with ERROR_INVALID_HANDLE.
const Handle* FindHandleLocked(HANDLE h) {
    CheckMachineLocked();
    auto it = S().handles.find(reinterpret_cast<uintptr_t>(h));
    if (it != S().handles.end()) return &it->second;
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
}

}  // namespace

bool GetHandle(HANDLE h, Handle& out) {
    std::lock_guard<std::mutex> guard(S().lock);
    const Handle* handle = FindHandleLocked(h);
    if (!handle) return false;
    out = *handle;
    return true;
}

bool GetHandleJob(HANDLE h, HandleJob& out) {
    std::lock_guard<std::mutex> guard(S().lock);
    const Handle* handle = FindHandleLocked(h);
    if (!handle) return false;
    out.job = handle->job;
    out.here = handle->jobHere;
    out.serverRoot = handle->serverRoot;
    return true;
}

void UpdateHandle(HANDLE h, const Handle& handle) {
    std::lock_guard<std::mutex> guard(S().lock);
    auto it = S().handles.find(reinterpret_cast<uintptr_t>(h));
    if (it != S().handles.end()) it->second = handle;
}

bool CloseHandleEntry(HANDLE h) {
    std::lock_guard<std::mutex> guard(S().lock);
    return S().handles.erase(reinterpret_cast<uintptr_t>(h)) == 1;
}

void RenameHandles(const std::u16string& from, const std::u16string& to) {
    std::lock_guard<std::mutex> guard(S().lock);
    for (auto& [value, handle] : S().handles)
        if (!handle.server && !handle.connection && EqualNoCase(handle.printer, from)) handle.printer = to;
}

// ---- jobs -------------------------------------------------------------------------

DWORD MinutesUntilHours(DWORD start, DWORD until, DWORD minute) {
    constexpr DWORD kDay = 24 * 60;
    start %= kDay, until %= kDay, minute %= kDay;
    if (start == until) return 0;
    // Hours that run past midnight are open from start to midnight and from
    // midnight to until.
    const bool open = start < until ? (minute >= start && minute < until) : (minute >= start || minute < until);
    return open ? 0 : (start + kDay - minute) % kDay;
}

namespace queue {

DWORD StartJob(const std::u16string& printerName, const Caller& caller, const std::u16string& document,
               const std::u16string& datatype, DWORD* jobId) {
    const std::string folder = SpoolFolder();
    if (folder.empty()) return ERROR_PATH_NOT_FOUND;
    PrinterRecord printer;
    if (DWORD rc = LoadPrinter(printerName, printer)) return rc;
    Job job;
    job.record.printer = printer.name;
    job.record.user = caller.user;
    job.record.document = document;
    job.record.datatype = datatype.empty() ? printer.datatype : datatype;
    job.record.driver = printer.driver;
    job.record.devMode = printer.devMode;
    job.record.priority = printer.defaultPriority ? printer.defaultPriority : DEF_PRIORITY;
    job.record.status = JOB_STATUS_SPOOLING;
    GetSystemTime(&job.record.submitted);
    job.fromComputer = caller.computer;
    if (!caller.computer.empty()) {
        job.record.machine = u"\\\\" + caller.computer;
    } else {
        // A job of this computer carries its name, as jobs from elsewhere
        // carry theirs.
        WCHAR name[MAX_COMPUTERNAME_LENGTH + 1] = {};
        DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
        if (GetComputerNameW(name, &size) && size) job.record.machine = u"\\\\" + std::u16string(name, size);
    }
    std::lock_guard<std::mutex> guard(S().lock);
    CheckMachineLocked();
    // Spool files are shared by every process of the machine: take the
    // first number whose file does not exist yet.
    for (int tries = 0; tries < 100000; ++tries) {
        DWORD id = S().nextJob++;
        if (S().nextJob > 99999) S().nextJob = 1;
        if (S().jobs.count(id)) continue;
        char name[32];
        std::snprintf(name, sizeof name, "/%05u.SPL", static_cast<unsigned>(id));
        std::string path = folder + name;
        int fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0644);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return ERROR_CANTWRITE;
        }
        ::close(fd);
        job.record.id = id;
        job.spoolPath = path;
        job.order = S().nextOrder++;
        queue::RaiseChange(job.record.printer, PRINTER_CHANGE_ADD_JOB);
        S().jobs[id] = std::move(job);
        *jobId = id;
        return ERROR_SUCCESS;
    }
    return ERROR_DISK_FULL;
}

DWORD WriteJob(DWORD jobId, const BYTE* data, DWORD size, DWORD* written) {
    std::shared_ptr<SpoolFile::Writer> writer;
    {
        std::lock_guard<std::mutex> guard(S().lock);
        auto it = S().jobs.find(jobId);
        if (it == S().jobs.end()) return ERROR_PRINT_CANCELLED;
        if (it->second.record.status & JOB_STATUS_DELETING) return ERROR_PRINT_CANCELLED;
        // An ended document is not reopened: what was spooled is what prints.
        if (!(it->second.record.status & JOB_STATUS_SPOOLING)) return ERROR_SPL_NO_STARTDOC;
        writer = it->second.spoolFile.Lend(it->second.spoolPath);
    }
    if (!writer) return ERROR_CANTWRITE;
    const bool ok = writer->Append(data, size);
    writer.reset();
    if (!ok) return ERROR_DISK_FULL;
    std::lock_guard<std::mutex> guard(S().lock);
    auto it = S().jobs.find(jobId);
    if (it != S().jobs.end()) {
        it->second.record.size += size;
        queue::RaiseChange(it->second.record.printer, PRINTER_CHANGE_WRITE_JOB);
    }
    *written = size;
    return ERROR_SUCCESS;
}

DWORD AddJobPage(DWORD jobId) {
    std::lock_guard<std::mutex> guard(S().lock);
    auto it = S().jobs.find(jobId);
    if (it == S().jobs.end()) return ERROR_PRINT_CANCELLED;
    if (!(it->second.record.status & JOB_STATUS_SPOOLING)) return ERROR_SPL_NO_STARTDOC;
    ++it->second.record.totalPages;
    queue::RaiseChange(it->second.record.printer, PRINTER_CHANGE_SET_JOB);
    return ERROR_SUCCESS;
}

DWORD EndJob(DWORD jobId) {
    std::lock_guard<std::mutex> guard(S().lock);
    auto it = S().jobs.find(jobId);
    if (it == S().jobs.end()) return ERROR_PRINT_CANCELLED;
    if (!(it->second.record.status & JOB_STATUS_SPOOLING)) return ERROR_SPL_NO_STARTDOC;
    if (it->second.record.status & JOB_STATUS_DELETING) {
        DropJobLocked(it);
        return ERROR_SUCCESS;
    }
    // Every byte in the file before the job can print. A file that could
    // not take them all would print a broken job: it goes, and the caller
    // hears why.
    if (!it->second.spoolFile.Flush()) {
        DropJobLocked(it);
        Bump();
        return ERROR_DISK_FULL;
    }
    it->second.spoolFile.Close();
    it->second.record.status &= ~JOB_STATUS_SPOOLING;
    queue::RaiseChange(it->second.record.printer, PRINTER_CHANGE_SET_JOB);
    EnsureDespoolerLocked();
    Bump();
    return ERROR_SUCCESS;
}

DWORD AbortJob(DWORD jobId) {
    std::lock_guard<std::mutex> guard(S().lock);
    auto it = S().jobs.find(jobId);
    if (it == S().jobs.end()) return ERROR_SUCCESS;
    if (it->second.record.status & JOB_STATUS_PRINTING) {
        it->second.record.status |= JOB_STATUS_DELETING;
        queue::RaiseChange(it->second.record.printer, PRINTER_CHANGE_SET_JOB);
    } else {
        DropJobLocked(it);
    }
    Bump();
    return ERROR_SUCCESS;
}

std::optional<std::u16string> PrinterOfJob(DWORD jobId) {
    std::lock_guard<std::mutex> guard(S().lock);
    auto it = S().jobs.find(jobId);
    if (it == S().jobs.end()) return std::nullopt;
    return it->second.record.printer;
}

std::vector<JobRecord> JobsOf(const std::u16string& printer) {
    std::lock_guard<std::mutex> guard(S().lock);
    CheckMachineLocked();
    std::vector<const Job*> list;
    for (const auto& [id, job] : S().jobs)
        if (EqualNoCase(job.record.printer, printer)) list.push_back(&job);
    std::sort(list.begin(), list.end(), [](const Job* a, const Job* b) { return a->order < b->order; });
    std::vector<JobRecord> records;
    for (const Job* job : list) {
        records.push_back(job->record);
        records.back().position = static_cast<DWORD>(records.size());
        records.back().order = job->order;
    }
    return records;
}

DWORD ControlJob(const std::u16string& printer, ACCESS_MASK access, const Caller& caller, DWORD jobId,
                 DWORD command, const JobRecord* update) {
    std::lock_guard<std::mutex> guard(S().lock);
    auto it = S().jobs.find(jobId);
    if (it == S().jobs.end() || !EqualNoCase(it->second.record.printer, printer)) return ERROR_INVALID_PARAMETER;
    Job& job = it->second;
    // The owner is a user of a computer: "User" of another computer is not ours.
    const bool mayControl = caller.admin || (access & PRINTER_ACCESS_ADMINISTER) ||
                            (EqualNoCase(job.record.user, caller.user) && EqualNoCase(job.fromComputer, caller.computer));
    if (!mayControl) return ERROR_ACCESS_DENIED;
    // A job held for its settings is asked about again when they change or
    // the user resumes or restarts it.
    auto release = [&job] {
        job.record.status &= ~JOB_STATUS_BLOCKED_DEVQ;
        job.record.statusText.clear();
    };
    if (update) {
        if (update->priority && (update->priority < MIN_PRIORITY || update->priority > MAX_PRIORITY))
            return ERROR_INVALID_PRIORITY;
        // New settings are checked before anything changes: their size
        // fields must fit the bytes given, so every reader of the job sees
        // the same record; bytes past the claim are not kept.
        size_t settingsSize = 0;
        if (!update->devMode.empty()) {
            settingsSize = DevmodeTrustedSize(update->devMode.data(), update->devMode.size());
            DEVMODEW head{};
            if (settingsSize) std::memcpy(&head, update->devMode.data(), std::min(settingsSize, sizeof head));
            if (!settingsSize || head.dmSize > sizeof(DEVMODEW)) return ERROR_INVALID_PARAMETER;
        }
        if (!update->document.empty()) job.record.document = update->document;
        if (update->priority) job.record.priority = update->priority;
        if (settingsSize) {
            job.record.devMode.assign(update->devMode.begin(), update->devMode.begin() + settingsSize);
            release();
        }
    }
    switch (command) {
    case 0:
        break;
    case JOB_CONTROL_PAUSE:
        job.record.status |= JOB_STATUS_PAUSED;
        break;
    case JOB_CONTROL_RESUME:
        job.record.status &= ~JOB_STATUS_PAUSED;
        release();
        break;
    case JOB_CONTROL_RESTART:
        job.record.status &= ~(JOB_STATUS_ERROR | JOB_STATUS_PRINTED);
        release();
        break;
    case JOB_CONTROL_CANCEL:
    case JOB_CONTROL_DELETE:
        if (job.record.status & (JOB_STATUS_PRINTING | JOB_STATUS_SPOOLING)) {
            job.record.status |= JOB_STATUS_DELETING;  // the writer or printer lets go of it
        } else {
            DropJobLocked(it);
            Bump();
            return ERROR_SUCCESS;
        }
        break;
    case JOB_CONTROL_SENT_TO_PRINTER:
    case JOB_CONTROL_LAST_PAGE_EJECTED:
        break;
    default:
        return ERROR_INVALID_PARAMETER;
    }
    queue::RaiseChange(job.record.printer, PRINTER_CHANGE_SET_JOB);
    Bump();
    return ERROR_SUCCESS;
}

void PurgeJobs(const std::u16string& printer) {
    std::lock_guard<std::mutex> guard(S().lock);
    for (auto it = S().jobs.begin(); it != S().jobs.end();) {
        Job& job = it->second;
        if (!EqualNoCase(job.record.printer, printer)) {
            ++it;
        } else if (job.record.status & (JOB_STATUS_PRINTING | JOB_STATUS_SPOOLING)) {
            job.record.status |= JOB_STATUS_DELETING;
            queue::RaiseChange(job.record.printer, PRINTER_CHANGE_SET_JOB);
            ++it;
        } else {
            it = DropJobLocked(it);
        }
    }
    Bump();
}

void RenameJobs(const std::u16string& from, const std::u16string& to) {
    std::lock_guard<std::mutex> guard(S().lock);
    for (auto& [id, job] : S().jobs)
        if (EqualNoCase(job.record.printer, from)) job.record.printer = to;
}

void WakeDespooler() {
    std::lock_guard<std::mutex> guard(S().lock);
    Bump();
}

// ---- monitors and the language monitor's printer data ------------------------------

std::optional<DWORD> AskLanguageMonitor(const std::u16string& printer, const std::u16string& valueName, BYTE* out,
                                        DWORD size, DWORD* needed) {
    Route route = RouteOf(printer);
    if (!route.language || !route.language->pfnGetPrinterDataFromPort) return std::nullopt;
    OpenPort port;
    if (!PortFor(printer, port) || !port->table.pfnGetPrinterDataFromPort) return std::nullopt;
    std::u16string name = valueName;
    DWORD returned = 0;
    SetLastError(ERROR_SUCCESS);
    BOOL ok = port->table.pfnGetPrinterDataFromPort(port->port, 0, name.data(), nullptr, 0,
                                                   reinterpret_cast<LPWSTR>(out), size, &returned);
    if (!ok) {
        DWORD error = GetLastError();
        return error ? error : DWORD(ERROR_FILE_NOT_FOUND);
    }
    *needed = returned;
    return returned > size ? DWORD(ERROR_MORE_DATA) : DWORD(ERROR_SUCCESS);
}

void ClosePrinterPorts(const std::u16string& printer) {
    OpenPort port;  // closes here unless a print is inside a call on it
    std::lock_guard<std::mutex> guard(S().lock);
    auto it = S().printerPorts.find(Fold(printer));
    if (it == S().printerPorts.end()) return;
    port = std::move(it->second);
    S().printerPorts.erase(it);
}

}  // namespace queue

// ---- driver events ------------------------------------------------------------------

namespace {

bool DefaultLoad(const std::u16string& configFile, DriverEntries& out) {
    HMODULE module = LoadLibraryW(configFile.c_str());
    if (!module) return false;
    // The library stays loaded for the life of the process, as the
    // spooler keeps drivers it used.
    out.printerEvent = reinterpret_cast<PFN_DrvPrinterEvent>(GetProcAddress(module, "DrvPrinterEvent"));
    out.upgradePrinter = reinterpret_cast<PFN_DrvUpgradePrinter>(GetProcAddress(module, "DrvUpgradePrinter"));
    out.queryPrint = reinterpret_cast<PFN_DevQueryPrintEx>(GetProcAddress(module, "DevQueryPrintEx"));
    out.convertDevMode = reinterpret_cast<PFN_DrvConvertDevMode>(GetProcAddress(module, "DrvConvertDevMode"));
    return true;
}

bool LoadEntries(const std::u16string& driverName, DriverRecord* record, DriverEntries& entries) {
    DriverRecord driver;
    if (LoadDriver(driverName, kDefaultEnvironment, driver) != ERROR_SUCCESS || driver.configFile.empty())
        return false;
    DriverLoader loader;
    {
        std::lock_guard<std::mutex> guard(S().lock);
        loader = S().loader;
    }
    bool loaded = loader ? loader(driver.configFile, entries) : DefaultLoad(driver.configFile, entries);
    if (record) *record = driver;
    return loaded;
}

}  // namespace

bool LoadDriverEntries(const std::u16string& driver, DriverEntries& entries) {
    return LoadEntries(driver, nullptr, entries);
}

namespace queue {

DWORD SendPrinterEvent(const std::u16string& printer, const std::u16string& driver, INT event, LPARAM lParam) {
    DriverEntries entries;
    if (!LoadEntries(driver, nullptr, entries) || !entries.printerEvent) return ERROR_SUCCESS;
    std::u16string name = printer;
    SetLastError(ERROR_SUCCESS);
    if (entries.printerEvent(name.data(), event, PRINTER_EVENT_FLAG_NO_UI, lParam)) return ERROR_SUCCESS;
    const DWORD error = GetLastError();
    return error ? error : DWORD(ERROR_CANCELLED);
}

void SendUpgrade(const std::u16string& printer, const DriverRecord& driver) {
    DriverEntries entries;
    if (!LoadEntries(driver.name, nullptr, entries) || !entries.upgradePrinter) return;
    std::u16string name = printer;
    std::u16string folder = DriverDirectory(driver.environment) + u"\\" + char16_t(u'0' + driver.version);
    DRIVER_UPGRADE_INFO_1 info{name.data(), folder.data()};
    entries.upgradePrinter(1, reinterpret_cast<LPBYTE>(&info));
}

bool WaitIdle(DWORD timeoutMs) {
    auto& s = S();
    const auto deadline = plat::clock::Deadline(timeoutMs);
    std::unique_lock<std::mutex> lock(s.lock);
    if (!s.despooler.joinable()) return true;
    const uint64_t ticket = ++s.requests;
    Bump();
    return s.changed.wait_until(lock, deadline, [&] { return s.idleAt >= ticket; });
}

}  // namespace queue

}  // namespace plat::spooler::detail

namespace plat::spooler {

using namespace detail;

void RegisterMonitor(const std::u16string& name, const MONITOR& table) {
    std::lock_guard<std::mutex> guard(S().lock);
    S().monitors[Fold(name)] = table;
    Bump();
}

void UnregisterMonitor(const std::u16string& name) {
    std::lock_guard<std::mutex> guard(S().lock);
    S().monitors.erase(Fold(name));
}

void SetDriverLoader(DriverLoader loader) {
    std::lock_guard<std::mutex> guard(S().lock);
    S().loader = std::move(loader);
}

void ResetForTests() {
    {
        std::vector<OpenPort> ports;  // closed as they go, outside the lock
        std::lock_guard<std::mutex> guard(S().lock);
        for (auto& [name, port] : S().printerPorts) ports.push_back(std::move(port));
        S().printerPorts.clear();
    }
    std::lock_guard<std::mutex> guard(S().lock);
    S().handles.clear();
    S().jobs.clear();
    S().monitors.clear();
    S().triedMonitors.clear();
    queue::ResetWatches();
    S().loader = nullptr;
    S().machine = plat::machine::Root();
    MarkSpoolerProcess(false);
    ForgetServiceLookups();
    Bump();
}

}  // namespace plat::spooler

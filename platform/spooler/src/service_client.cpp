// The queue and print-path operations as a process of the machine calls
// them: sent to the machine's spooler service when it runs, done by this
// process's own queue otherwise (and in the service itself).
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>

#include "plat/broker.h"
#include "plat/faults.h"
#include "plat/handles.h"
#include "plat/machine.h"
#include "win/sync.h"
#include "service_wire.h"

namespace plat::spooler::detail {

namespace {

constexpr const char16_t* kServiceName = u"Spooler";

std::atomic<uint64_t> g_forkGeneration{0};

void ForkChild() { ++g_forkGeneration; }

// One connection per thread: a thread that waits in the service (WaitIdle,
// a printer event) does not hold up the process's other threads.
struct Connection {
    int fd = -1;
    std::string root;
    uint64_t generation = 0;
    uint32_t nextId = 1;
    void Drop() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    ~Connection() { Drop(); }
};

thread_local Connection t_connection;

int ConnectTo(const std::string& path) {
    sockaddr_un addr{};
    if (path.size() >= sizeof(addr.sun_path)) return -1;
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

std::atomic<uint64_t> g_lookupGeneration{0};

// Machines without the spooler service installed (unit tests make such
// machines): looked up once per thread and machine.
struct NoService {
    std::string root;
    uint64_t generation = 0;
};
thread_local NoService t_noService;

bool Connect(Connection& c, const std::string& root) {
    const std::string path = ServiceSocketPath(root);
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return false;
    // The service knows its callers from the broker's process table.
    plat::broker::Connect();
    c.fd = ConnectTo(path);
    if (c.fd < 0) return false;
    c.root = root;
    c.generation = g_forkGeneration;
    return true;
}

// The calling thread's connection to the service, or null when this
// process runs the queue itself. A machine that has the service installed
// but not running gets it started here, as Windows starts its spooler on
// demand; when it cannot be started, null with *error set.
Connection* Service(DWORD* error = nullptr, bool start = true) {
    if (error) *error = ERROR_SUCCESS;
    if (IsSpoolerProcess()) return nullptr;
    static std::once_flag atfork;
    std::call_once(atfork, [] { ::pthread_atfork(nullptr, nullptr, ForkChild); });
    Connection& c = t_connection;
    const std::string root = plat::machine::Root();
    if (c.fd >= 0) {
        if (c.generation != g_forkGeneration) {
            c.fd = -1;  // the parent's; a forked child makes its own
        } else if (c.root == root) {
            return &c;
        } else {
            c.Drop();
        }
    }
    if (root.empty()) return nullptr;
    if (const char* mode = std::getenv("KORV_SPOOLER"); mode && std::string(mode) == "off") return nullptr;
    if (Connect(c, root)) return &c;
    if (!start) return nullptr;
    NoService& none = t_noService;
    if (none.root == root && none.generation == g_lookupGeneration) return nullptr;
    if (!plat::machine::ServiceInstalled(kServiceName)) {
        none = {root, g_lookupGeneration};
        return nullptr;
    }
    const DWORD rc = plat::machine::StartServiceProcess(kServiceName);
    if (rc == ERROR_SUCCESS && Connect(c, root)) return &c;
    std::fprintf(stderr, "spooler: the spooler service of %s did not start (error %u)\n", root.c_str(),
                 static_cast<unsigned>(rc));
    if (error) *error = RPC_S_SERVER_UNAVAILABLE;
    return nullptr;
}

// Connections of this thread to other machines' spooler services (jobs
// and queries of connections to their printers). Another machine's
// service is not started from here: it serves while its machine runs.
thread_local std::map<std::string, Connection> t_remote;

Connection* RemoteService(const std::string& root, DWORD* error) {
    *error = ERROR_SUCCESS;
    Connection& c = t_remote[root];
    if (c.fd >= 0 && c.generation != g_forkGeneration) c.fd = -1;  // the parent's
    if (c.fd >= 0) return &c;
    const std::string path = ServiceSocketPath(root);
    c.fd = ConnectTo(path);
    if (c.fd < 0) {
        *error = RPC_S_SERVER_UNAVAILABLE;
        return nullptr;
    }
    c.root = root;
    c.generation = g_forkGeneration;
    return &c;
}

// The connection for a queue: another machine's service (server set), else
// this machine's service, or null for this process's own queue.
Connection* Pick(const std::string& server, DWORD* error) {
    if (!server.empty()) return RemoteService(server, error);
    return Service(error);
}

// Sends a request and reads its reply. The reply's payload after the status
// goes to `reply`; a lost service answers RPC_S_SERVER_UNAVAILABLE. The
// service's closing word ends the connection: a connection it closed while
// idle served nothing after it, so the request goes again on a new one; a
// refused connection fails the call with the service's reason.
DWORD Call(Connection& c, uint16_t op, const std::function<void(wire::Writer&)>& fill, std::vector<uint8_t>* reply) {
    for (int attempt = 0;; ++attempt) {
        const uint32_t id = c.nextId++;
        wire::Writer w(op, id);
        if (fill) fill(w);
        std::vector<uint8_t> frame = w.Finish();
        if (frame.empty()) return ERROR_INVALID_PARAMETER;
        uint8_t head[wire::kHeaderSize];
        wire::FrameHeader h{};
        // A send that fails may still leave the service's closing word to read.
        const bool sent = wire::SendAll(c.fd, frame.data(), frame.size());
        if (!wire::ReadAll(c.fd, head, sizeof head) || !wire::ParseHeader(head, h) ||
            h.length < wire::kHeaderSize + 4)
            break;
        std::vector<uint8_t> body(h.length - wire::kHeaderSize);
        if (!wire::ReadAll(c.fd, body.data(), body.size())) break;
        wire::Reader r(body.data(), 4);
        const DWORD status = r.U32();
        if (h.type == wire::kClosing && h.id == 0) {
            c.Drop();
            if (status == ERROR_TIMEOUT && attempt == 0) {
                c.fd = ConnectTo(ServiceSocketPath(c.root));
                if (c.fd >= 0) continue;
            }
            return status == ERROR_TIMEOUT ? DWORD(RPC_S_SERVER_UNAVAILABLE) : status;
        }
        if (!sent || h.type != (op | wire::kReply) || h.id != id) break;
        if (reply) reply->assign(body.begin() + 4, body.end());
        return status;
    }
    c.Drop();
    return RPC_S_SERVER_UNAVAILABLE;
}

}  // namespace

void ForgetServiceLookups() { ++g_lookupGeneration; }

std::string ServiceSocketPath(const std::string& root) { return root + "/run/spoolsv.sock"; }

DWORD StartJob(const Handle& handle, const Caller& caller, const std::u16string& document,
               const std::u16string& datatype, DWORD* jobId, bool* here) {
    *here = false;
    DWORD unavailable = ERROR_SUCCESS;
    Connection* c = Pick(handle.serverRoot, &unavailable);
    if (unavailable) return unavailable;
    if (!c) {
        *here = true;
        return queue::StartJob(handle.printer, caller, document, datatype, jobId);
    }
    std::vector<uint8_t> reply;
    DWORD rc = Call(
        *c, wire::kStartJob, [&](wire::Writer& w) { w.Str(handle.QueueName()).Str(document).Str(datatype); },
        &reply);
    if (rc != ERROR_SUCCESS) return rc;
    wire::Reader r(reply.data(), reply.size());
    *jobId = r.U32();
    return r.Done() ? DWORD(ERROR_SUCCESS) : DWORD(ERROR_INVALID_DATA);
}

DWORD WriteJob(DWORD jobId, const BYTE* data, DWORD size, DWORD* written, const std::string& server, bool here) {
    // Injected failures belong to the calling process, wherever the queue is.
    if (plat::faults::ShouldFail(plat::faults::Kind::WritePrinter)) return ERROR_WRITE_FAULT;
    // A short write takes the first half (at least one byte of two).
    if (plat::faults::ShouldFail(plat::faults::Kind::WritePrinterShort)) size /= 2;
    // A job of this process's own queue stays there (a service started
    // meanwhile does not know it), and needs no look for a service.
    if (here && server.empty()) return queue::WriteJob(jobId, data, size, written);
    DWORD unavailable = ERROR_SUCCESS;
    Connection* c = Pick(server, &unavailable);
    if (unavailable) return unavailable;
    if (!c) return queue::WriteJob(jobId, data, size, written);
    DWORD done = 0;
    while (done < size || (size == 0 && done == 0)) {
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(wire::kWriteChunk, size - done));
        std::vector<uint8_t> reply;
        DWORD rc = Call(
            *c, wire::kWriteJob, [&](wire::Writer& w) { w.U32(jobId).Bytes(data + done, chunk); }, &reply);
        if (rc != ERROR_SUCCESS) {
            if (done == 0) return rc;
            break;  // what went through stays written
        }
        wire::Reader r(reply.data(), reply.size());
        const DWORD took = r.U32();
        if (!r.Done() || took > chunk) return ERROR_INVALID_DATA;
        done += took;
        if (took < chunk || size == 0) break;
    }
    *written = done;
    return ERROR_SUCCESS;
}

namespace {

DWORD CallWithJob(uint16_t op, DWORD jobId, DWORD (*local)(DWORD), const std::string& server, bool here) {
    if (here && server.empty()) return local(jobId);
    DWORD unavailable = ERROR_SUCCESS;
    Connection* c = Pick(server, &unavailable);
    if (unavailable) return unavailable;
    if (!c) return local(jobId);
    return Call(*c, op, [&](wire::Writer& w) { w.U32(jobId); }, nullptr);
}

void CallWithPrinter(uint16_t op, const std::u16string& printer, void (*local)(const std::u16string&)) {
    DWORD unavailable = ERROR_SUCCESS;
    Connection* c = Service(&unavailable);
    if (unavailable) return;
    if (!c) return local(printer);
    Call(*c, op, [&](wire::Writer& w) { w.Str(printer); }, nullptr);
}

}  // namespace

DWORD AddJobPage(DWORD jobId, const std::string& server, bool here) {
    return CallWithJob(wire::kAddJobPage, jobId, queue::AddJobPage, server, here);
}
DWORD EndJob(DWORD jobId, const std::string& server, bool here) {
    return CallWithJob(wire::kEndJob, jobId, queue::EndJob, server, here);
}
DWORD AbortJob(DWORD jobId, const std::string& server, bool here) {
    return CallWithJob(wire::kAbortJob, jobId, queue::AbortJob, server, here);
}

DWORD JobsOf(const std::u16string& printer, std::vector<JobRecord>& out, const std::string& server) {
    out.clear();
    DWORD unavailable = ERROR_SUCCESS;
    Connection* c = Pick(server, &unavailable);
    // No service runs there: its queue lives only in a running service, so
    // there are no jobs to leave out.
    if (unavailable) return ERROR_SUCCESS;
    if (!c) {
        out = queue::JobsOf(printer);
        return ERROR_SUCCESS;
    }
    // Page after page until the service says none follow; each page must
    // move the cursor on, so a queue that keeps growing is still listed in
    // a finite number of pages per job.
    for (uint64_t after = 0;;) {
        std::vector<uint8_t> reply;
        if (DWORD rc = Call(*c, wire::kJobsOf, [&](wire::Writer& w) { w.Str(printer).U64(after); }, &reply)) {
            out.clear();
            return rc;
        }
        wire::Reader r(reply.data(), reply.size());
        const uint64_t cursor = r.U64();
        const bool more = r.U8() != 0;
        const uint32_t n = r.U32();
        for (uint32_t i = 0; i < n && r.ok(); ++i) out.push_back(wire::GetJob(r));
        if (!r.Done() || (more && (n == 0 || cursor <= after))) {
            out.clear();
            return ERROR_INVALID_DATA;
        }
        if (!more) break;
        after = cursor;
    }
    for (size_t i = 0; i < out.size(); ++i) out[i].position = static_cast<DWORD>(i + 1);
    return ERROR_SUCCESS;
}

DWORD GetJobRecord(const std::u16string& printer, DWORD jobId, JobRecord& out, const std::string& server) {
    std::vector<JobRecord> jobs;
    if (DWORD rc = JobsOf(printer, jobs, server)) return rc;
    for (auto& job : jobs)
        if (job.id == jobId) {
            out = job;
            return ERROR_SUCCESS;
        }
    return ERROR_INVALID_PARAMETER;
}

DWORD CountJobs(const std::u16string& printer, DWORD& count, const std::string& server) {
    std::vector<JobRecord> jobs;
    const DWORD rc = JobsOf(printer, jobs, server);
    count = rc ? 0 : static_cast<DWORD>(jobs.size());
    return rc;
}

DWORD ControlJob(const Handle& handle, const Caller& caller, DWORD jobId, DWORD command, const JobRecord* update) {
    DWORD unavailable = ERROR_SUCCESS;
    Connection* c = Pick(handle.serverRoot, &unavailable);
    if (unavailable) return unavailable;
    if (!c) return queue::ControlJob(handle.printer, handle.access, caller, jobId, command, update);
    return Call(
        *c, wire::kControlJob,
        [&](wire::Writer& w) {
            w.Str(handle.QueueName()).U32(handle.access).U32(jobId).U32(command).U8(update ? 1 : 0);
            w.Str(update ? update->document : u"").U32(update ? update->priority : 0);
            if (update)
                w.Bytes(update->devMode.data(), update->devMode.size());
            else
                w.Bytes(nullptr, 0);
        },
        nullptr);
}

void PurgeJobs(const std::u16string& printer) { CallWithPrinter(wire::kPurgeJobs, printer, queue::PurgeJobs); }
void ClosePrinterPorts(const std::u16string& printer) {
    CallWithPrinter(wire::kClosePrinterPorts, printer, queue::ClosePrinterPorts);
}

void WakeDespooler() {
    DWORD unavailable = ERROR_SUCCESS;
    Connection* c = Service(&unavailable);
    if (unavailable) return;
    if (!c) return queue::WakeDespooler();
    Call(*c, wire::kWakeDespooler, nullptr, nullptr);
}

void RenameInMemory(const std::u16string& from, const std::u16string& to) {
    RenameHandles(from, to);
    DWORD unavailable = ERROR_SUCCESS;
    Connection* c = Service(&unavailable);
    if (unavailable) return;
    if (!c) return queue::RenameJobs(from, to);
    Call(*c, wire::kRenameJobs, [&](wire::Writer& w) { w.Str(from).Str(to); }, nullptr);
}

std::optional<DWORD> AskLanguageMonitor(const std::u16string& printer, const std::u16string& valueName, BYTE* out,
                                        DWORD size, DWORD* needed, const std::string& server) {
    DWORD unavailable = ERROR_SUCCESS;
    Connection* c = Pick(server, &unavailable);
    if (unavailable) return unavailable;
    if (!c) return queue::AskLanguageMonitor(printer, valueName, out, size, needed);
    std::vector<uint8_t> reply;
    const DWORD rc = Call(
        *c, wire::kAskLanguageMonitor, [&](wire::Writer& w) { w.Str(printer).Str(valueName).U32(out ? size : 0); },
        &reply);
    if (rc != ERROR_SUCCESS) return rc;
    // u8 answered, u32 the monitor's answer, u32 needed, bytes data
    wire::Reader r(reply.data(), reply.size());
    const bool answered = r.U8() != 0;
    const DWORD answer = r.U32();
    const DWORD need = r.U32();
    const std::vector<uint8_t> data = r.Bytes();
    if (!r.Done() || data.size() > size || (data.size() && !out)) return DWORD(ERROR_INVALID_DATA);
    if (!answered) return std::nullopt;
    if (!data.empty()) std::memcpy(out, data.data(), data.size());
    *needed = need;
    return answer;
}

DWORD SendPrinterEvent(const std::u16string& printer, const std::u16string& driver, INT event, LPARAM lParam) {
    DWORD unavailable = ERROR_SUCCESS;
    Connection* c = Service(&unavailable);
    if (unavailable) return unavailable;
    if (!c) return queue::SendPrinterEvent(printer, driver, event, lParam);
    // The events the spooler sends carry no pointer in lParam; the reply's
    // status is the driver's answer.
    return Call(
        *c, wire::kPrinterEvent,
        [&](wire::Writer& w) { w.Str(printer).Str(driver).U32(static_cast<uint32_t>(event)).U64(uint64_t(lParam)); },
        nullptr);
}

void SendUpgrade(const std::u16string& printer, const DriverRecord& driver) {
    DWORD unavailable = ERROR_SUCCESS;
    Connection* c = Service(&unavailable);
    if (unavailable) return;
    if (!c) return queue::SendUpgrade(printer, driver);
    Call(
        *c, wire::kUpgradePrinter, [&](wire::Writer& w) { w.Str(printer).Str(driver.name).Str(driver.environment); },
        nullptr);
}

std::u16string WatchEventName(DWORD pid, DWORD number) {
    const std::string text = "Global\\KorvPrinterChange." + std::to_string(pid) + "." + std::to_string(number);
    return std::u16string(text.begin(), text.end());
}

namespace {
// Watches kept by this process's own queue are told apart from the
// service's by this bit of their id.
constexpr DWORD kLocalWatch = 0x80000000u;
std::atomic<DWORD> g_nextWatchEvent{1};
}  // namespace

DWORD WatchChanges(const std::u16string& printer, DWORD filter, HANDLE* event, DWORD* id) {
    DWORD unavailable = ERROR_SUCCESS;
    Connection* c = Service(&unavailable);
    if (unavailable) return unavailable;
    if (!c) {
        HANDLE e = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        if (!e) return GetLastError();
        if (DWORD rc = queue::AddWatch(printer, filter, e, false, id)) {
            CloseHandle(e);
            return rc;
        }
        *id |= kLocalWatch;
        *event = e;
        return ERROR_SUCCESS;
    }
    // The service sets a named event of ours; it opens only names made of
    // the id of the process that asks.
    const DWORD number = g_nextWatchEvent++;
    HANDLE e = CreateEventW(nullptr, TRUE, FALSE, WatchEventName(static_cast<DWORD>(::getpid()), number).c_str());
    if (!e) return GetLastError();
    std::vector<uint8_t> reply;
    DWORD rc = Call(
        *c, wire::kWatch, [&](wire::Writer& w) { w.Str(printer).U32(filter).U32(number); }, &reply);
    if (rc == ERROR_SUCCESS) {
        wire::Reader r(reply.data(), reply.size());
        *id = r.U32();
        if (!r.Done() || (*id & kLocalWatch)) rc = ERROR_INVALID_DATA;
    }
    if (rc != ERROR_SUCCESS) {
        CloseHandle(e);
        return rc;
    }
    *event = e;
    return ERROR_SUCCESS;
}

DWORD TakeChanges(DWORD id, DWORD* changes) {
    if (id & kLocalWatch) return queue::TakeChanges(id & ~kLocalWatch, changes);
    DWORD unavailable = ERROR_SUCCESS;
    Connection* c = Service(&unavailable);
    if (unavailable) return unavailable;
    if (!c) return ERROR_INVALID_HANDLE;  // its service is gone
    std::vector<uint8_t> reply;
    if (DWORD rc = Call(*c, wire::kTakeChanges, [&](wire::Writer& w) { w.U32(id); }, &reply)) return rc;
    wire::Reader r(reply.data(), reply.size());
    *changes = r.U32();
    return r.Done() ? DWORD(ERROR_SUCCESS) : DWORD(ERROR_INVALID_DATA);
}

void EndWatch(DWORD id) {
    if (id & kLocalWatch) return queue::RemoveWatch(id & ~kLocalWatch);
    if (Connection* c = Service()) Call(*c, wire::kEndWatch, [&](wire::Writer& w) { w.U32(id); }, nullptr);
}

void RaiseChange(const std::u16string& printer, DWORD changes) {
    DWORD unavailable = ERROR_SUCCESS;
    Connection* c = Service(&unavailable);
    if (unavailable) return;
    if (!c) return queue::RaiseChange(printer, changes);
    Call(*c, wire::kRaiseChange, [&](wire::Writer& w) { w.Str(printer).U32(changes); }, nullptr);
}

DWORD ServiceWhoAmI(Caller& out) {
    DWORD unavailable = ERROR_SUCCESS;
    Connection* c = Service(&unavailable);
    if (unavailable) return unavailable;
    if (!c) return ERROR_SERVICE_NOT_ACTIVE;
    std::vector<uint8_t> reply;
    if (DWORD rc = Call(*c, wire::kWhoAmI, nullptr, &reply)) return rc;
    wire::Reader r(reply.data(), reply.size());
    out.user = r.Str();
    out.admin = r.U8() != 0;
    return r.Done() ? DWORD(ERROR_SUCCESS) : DWORD(ERROR_INVALID_DATA);
}

}  // namespace plat::spooler::detail

namespace plat::spooler::wire {

bool SendAll(int fd, const uint8_t* data, size_t size) {
    while (size) {
        ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool ReadAll(int fd, uint8_t* data, size_t size) {
    while (size) {
        ssize_t n = ::recv(fd, data, size, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace plat::spooler::wire

namespace plat::spooler {

bool UsesService() { return detail::Service() != nullptr; }

bool WaitIdle(DWORD timeoutMs) {
    // A service that does not run holds nothing to wait for.
    detail::Connection* c = detail::Service(nullptr, false);
    if (!c) return detail::queue::WaitIdle(timeoutMs);
    std::vector<uint8_t> reply;
    if (detail::Call(*c, wire::kWaitIdle, [&](wire::Writer& w) { w.U32(timeoutMs); }, &reply) != ERROR_SUCCESS)
        return false;
    wire::Reader r(reply.data(), reply.size());
    return r.U8() != 0 && r.Done();
}

}  // namespace plat::spooler

// The spooler service: owns the machine's queue, the print thread and the
// monitors, and serves the queue and print-path operations to the
// machine's other processes over <root>/run/spoolsv.sock. Who calls is
// taken from the socket (the peer's process id) and that process's
// environment, never from the request.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <mutex>
#include <system_error>
#include <thread>

#include "plat/broker.h"
#include "plat/clock.h"
#include "plat/handles.h"
#include "plat/machine.h"
#include "plat/network.h"
#include "service_wire.h"
#include "win/string.h"
#include "win/sync.h"

namespace plat::spooler {

namespace {

using namespace detail;

constexpr const char16_t* kServiceName = u"Spooler";
constexpr int kMachineCheckMs = 1000;

std::atomic<int> g_stopFd{-1};

void OnStop(int) {
    const int fd = g_stopFd;
    if (fd >= 0) (void)!::write(fd, "x", 1);
}

bool SameFolder(const std::string& a, const std::string& b) {
    std::error_code ea, eb;
    return std::filesystem::weakly_canonical(a, ea) == std::filesystem::weakly_canonical(b, eb) && !ea && !eb;
}

// A file of /proc read whole with plain reads: the process may end while
// it is read, which must not throw (a stream's buffer does).
bool ReadProcFile(const std::string& path, std::string& out) {
    out.clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<size_t>(n));
    ::close(fd);
    return n == 0;
}

Caller CallerOf(const std::u16string& user) {
    const auto& users = plat::machine::Current().users;
    Caller out;
    out.user = user;
    if (user.empty())
        for (const auto& u : users)
            if (u.administrator) {
                out.user = u.name;
                break;
            }
    for (const auto& u : users)
        if (EqualNoCase(u.name, out.user)) out.admin = u.administrator;
    return out;
}

// The calling process as the machine knows it: as the machine's broker
// lists it (every client greets the broker before it calls us), else from
// the environment it was started with, whose KORV_MACHINE must be ours.
bool PeerCaller(const std::string& root, pid_t pid, Caller& out) {
    std::vector<plat::broker::ProcessInfo> processes;
    if (plat::broker::Processes(processes))
        for (const auto& p : processes)
            if (p.processId == static_cast<DWORD>(pid)) {
                out = p.user.empty() ? Caller{plat::broker::kGuestUser, false, {}} : CallerOf(p.user);
                return true;
            }
    std::string env;
    if (!ReadProcFile("/proc/" + std::to_string(pid) + "/environ", env)) return false;
    std::string machine;
    bool seenMachine = false;
    for (size_t at = 0; at < env.size();) {
        size_t end = env.find('\0', at);
        if (end == std::string::npos) end = env.size();
        std::string_view entry(env.data() + at, end - at);
        // The first of repeated names counts, as getenv finds it.
        if (entry.starts_with("KORV_MACHINE=") && !seenMachine) machine = entry.substr(13), seenMachine = true;
        at = end + 1;
    }
    if (machine.empty()) return false;
    if (SameFolder(machine, root)) {
        // Not connected to the broker: it still knows who the process is
        // (from the launch ticket it was started with); what the
        // environment claims is not taken.
        DWORD session = 0;
        std::u16string who;
        if (!plat::broker::IdentifyProcess(static_cast<DWORD>(pid), session, who) || who.empty())
            who = plat::broker::kGuestUser;
        out = who == plat::broker::kGuestUser ? Caller{who, false, {}} : CallerOf(who);
        return true;
    }
    // A process of another computer of our network (a connection to one of
    // our printers): served as a standard user of that computer, the user
    // its own computer's broker gave it; what its environment claims is not
    // taken. One its broker cannot vouch for is a guest.
    for (const auto& computer : plat::network::Computers()) {
        std::string theirs;
        if (!plat::network::MachineRoot(computer, theirs) || !SameFolder(theirs, machine) || SameFolder(theirs, root))
            continue;
        out = Caller{};
        out.computer = computer;
        DWORD session = 0;
        if (!plat::broker::IdentifyOnMachine(theirs, static_cast<DWORD>(pid), session, out.user) || out.user.empty())
            out.user = plat::broker::kGuestUser;
        return true;
    }
    return false;
}

// What a user of another computer may ask: its own jobs on our shared
// printers, their queues and the printers' language monitors.
bool RemoteMayAsk(uint16_t op) {
    switch (op) {
    case wire::kStartJob:
    case wire::kWriteJob:
    case wire::kAddJobPage:
    case wire::kEndJob:
    case wire::kAbortJob:
    case wire::kJobsOf:
    case wire::kControlJob:
    case wire::kAskLanguageMonitor:
    case wire::kWaitIdle:
    case wire::kWhoAmI:
        return true;
    default:
        return false;
    }
}

// A printer that another computer's user may reach: one that is shared.
bool Shared(const std::u16string& printer) {
    PrinterRecord record;
    return LoadPrinter(printer, record) == ERROR_SUCCESS && (record.attributes & PRINTER_ATTRIBUTE_SHARED);
}

// A process as the service tells it apart from a later one with the same
// id: its id and when it started (clock ticks since boot).
struct ProcessId {
    pid_t pid = 0;
    unsigned long long started = 0;
};

// 0 when the process is gone or going (exiting, or a zombie nobody reaped
// yet): its connection may close before it is a zombie.
unsigned long long StartTicks(pid_t pid) {
    std::string stat;
    if (!ReadProcFile("/proc/" + std::to_string(pid) + "/stat", stat)) return 0;
    const size_t close = stat.rfind(')');  // the command name may hold anything
    if (close == std::string::npos) return 0;
    std::istringstream fields(stat.substr(close + 1));
    std::string state, skip;
    unsigned long flags = 0;
    fields >> state;
    for (int i = 4; i < 9; ++i) fields >> skip;
    fields >> flags;  // field 9
    constexpr unsigned long kExiting = 0x4;
    if (state == "Z" || state == "X" || (flags & kExiting)) return 0;
    for (int i = 10; i < 22; ++i) fields >> skip;
    unsigned long long started = 0;
    fields >> started;  // field 22
    return fields ? started : 0;
}

bool Alive(const ProcessId& p) { return p.started && StartTicks(p.pid) == p.started; }

// Which process started each job that is still being written: only it
// writes, adds pages and ends it, and a job whose process ended without
// ending it is deleted (its spool file may stop anywhere, even inside a
// page). A job nobody writes any more has no writer: nobody writes into it.
// Who owns a job (its user and computer) the queue keeps with the job
// until it is deleted.
std::mutex g_ownersLock;
std::map<DWORD, ProcessId> g_owners;

bool Writes(DWORD job, pid_t pid, unsigned long long started) {
    std::lock_guard<std::mutex> guard(g_ownersLock);
    auto it = g_owners.find(job);
    return it != g_owners.end() && it->second.pid == pid && it->second.started == started;
}

void ForgetJob(DWORD job) {
    std::lock_guard<std::mutex> guard(g_ownersLock);
    g_owners.erase(job);
}

// Who asked for each change watch: only that process takes its changes or
// ends it, and a process that ended has its watches dropped.
std::map<DWORD, ProcessId> g_watchers;

// How many entries of `table` the process holds; under g_ownersLock.
size_t HeldBy(const std::map<DWORD, ProcessId>& table, pid_t pid, unsigned long long started) {
    return std::count_if(table.begin(), table.end(), [&](const auto& entry) {
        return entry.second.pid == pid && entry.second.started == started;
    });
}

bool OwnsWatch(DWORD watch, pid_t pid) {
    std::lock_guard<std::mutex> guard(g_ownersLock);
    auto it = g_watchers.find(watch);
    return it != g_watchers.end() && it->second.pid == pid;
}

// Drops the jobs of processes that ended while writing them. Run when a
// connection closes and, while idle, once a second.
void DropAbandonedJobs() {
    std::vector<DWORD> abandoned;
    {
        std::lock_guard<std::mutex> guard(g_ownersLock);
        for (auto it = g_owners.begin(); it != g_owners.end();) {
            if (Alive(it->second)) {
                ++it;
                continue;
            }
            abandoned.push_back(it->first);
            it = g_owners.erase(it);
        }
        for (auto it = g_watchers.begin(); it != g_watchers.end();) {
            if (Alive(it->second)) {
                ++it;
                continue;
            }
            queue::RemoveWatch(it->first);
            it = g_watchers.erase(it);
        }
    }
    for (DWORD job : abandoned) {
        std::fprintf(stderr, "korv-spoolsv: job %u deleted: its process ended while writing it\n",
                     static_cast<unsigned>(job));
        queue::AbortJob(job);
    }
}

struct Peer {
    pid_t pid = 0;
    unsigned long long started = 0;
    Caller caller;
};

// Bounds, settings of the service (values of its service key): connections
// in all, per user of a computer, and how long (platform clock) a connection
// may wait for its next request before it is closed; the last connections of
// the total, kept for administrators; jobs one process writes at once and
// change watches one process holds.
struct Limits {
    DWORD total = 1024;
    DWORD perUser = 256;
    DWORD idleMs = 600000;  // 0: never
    DWORD adminReserve = 16;  // without a value: at most a quarter of the total
    DWORD jobsPerProcess = 64;
    DWORD watchesPerProcess = 64;
};
Limits g_limits;

Limits ReadLimits() {
    Limits limits;
    Key key;
    if (OpenKey(HKEY_LOCAL_MACHINE, u"System\\CurrentControlSet\\Services\\Spooler", key) != ERROR_SUCCESS) {
        limits.adminReserve = std::min(limits.adminReserve, limits.total / 4);
        return limits;
    }
    if (auto v = ReadDword(key.h, u"MaxConnections"); v && *v) limits.total = *v;
    if (auto v = ReadDword(key.h, u"MaxConnectionsPerUser"); v && *v) limits.perUser = *v;
    if (auto v = ReadDword(key.h, u"ConnectionIdleTime")) limits.idleMs = *v;
    if (auto v = ReadDword(key.h, u"AdministratorConnections"))
        limits.adminReserve = *v;
    else
        limits.adminReserve = std::min(limits.adminReserve, limits.total / 4);
    // Standard users always have at least one connection to share.
    limits.adminReserve = std::min(limits.adminReserve, limits.total - 1);
    if (auto v = ReadDword(key.h, u"MaxJobsPerProcess"); v && *v) limits.jobsPerProcess = *v;
    if (auto v = ReadDword(key.h, u"MaxWatchesPerProcess"); v && *v) limits.watchesPerProcess = *v;
    return limits;
}

std::mutex g_connectionsLock;
DWORD g_connections = 0;
std::map<std::u16string, DWORD> g_perUser;  // "COMPUTER\USER" (this machine: empty computer)

std::u16string UserKey(const Caller& caller) {
    std::u16string key = caller.computer + u"\\" + caller.user;
    CharUpperW(key.data());
    return key;
}

void ReleaseConnection(const Caller& caller) {
    std::lock_guard<std::mutex> guard(g_connectionsLock);
    --g_connections;
    auto it = g_perUser.find(UserKey(caller));
    if (it != g_perUser.end() && --it->second == 0) g_perUser.erase(it);
}

// The service's last word on a connection, sent without waiting: the peer
// has read nothing from us yet, or is between requests.
void SendClosing(int fd, DWORD status) {
    const std::vector<uint8_t> frame = wire::Writer(wire::kClosing, 0).U32(status).Finish();
    (void)!::send(fd, frame.data(), frame.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
}

// Refusals are logged at the 1st, 10th, 100th, ... so a flood does not fill the log.
std::atomic<uint64_t> g_refused{0};
void Refuse(int fd, pid_t pid, const char* why) {
    SendClosing(fd, RPC_S_SERVER_TOO_BUSY);
    ::close(fd);
    const uint64_t n = ++g_refused;
    bool power = true;
    for (uint64_t v = n; v > 1; v /= 10) power = power && v % 10 == 0;
    if (power)
        std::fprintf(stderr, "korv-spoolsv: connection of process %d refused: %s (%llu refused so far)\n",
                     static_cast<int>(pid), why, static_cast<unsigned long long>(n));
}

constexpr ACCESS_MASK kAdminRights = PRINTER_ACCESS_ADMINISTER | DELETE | WRITE_DAC | WRITE_OWNER;

// One request: reads its fields, refuses leftovers before acting, writes
// what the reply carries after its status.
DWORD Serve(const Peer& peer, uint16_t op, wire::Reader& r, wire::Writer& out) {
    const bool admin = peer.caller.admin;
    const bool remote = !peer.caller.computer.empty();
    if (remote && !RemoteMayAsk(op)) return ERROR_ACCESS_DENIED;
    switch (op) {
    case wire::kStartJob: {
        const std::u16string printer = r.Str(), document = r.Str(), datatype = r.Str();
        if (!r.Done()) return ERROR_INVALID_DATA;
        if (remote && !Shared(printer)) return ERROR_ACCESS_DENIED;
        // One process writes a bounded number of jobs at once. The count is
        // taken and the job entered under one lock, so two connections of
        // the process cannot both pass it.
        std::lock_guard<std::mutex> owners(g_ownersLock);
        if (HeldBy(g_owners, peer.pid, peer.started) >= g_limits.jobsPerProcess) return ERROR_NOT_ENOUGH_QUOTA;
        DWORD id = 0;
        if (DWORD rc = queue::StartJob(printer, peer.caller, document, datatype, &id)) return rc;
        g_owners[id] = ProcessId{peer.pid, peer.started};
        out.U32(id);
        return ERROR_SUCCESS;
    }
    case wire::kWriteJob: {
        const DWORD id = r.U32();
        const std::vector<uint8_t> data = r.Bytes();
        if (!r.Done()) return ERROR_INVALID_DATA;
        if (!Writes(id, peer.pid, peer.started)) return ERROR_ACCESS_DENIED;
        DWORD written = 0;
        if (DWORD rc = queue::WriteJob(id, data.data(), static_cast<DWORD>(data.size()), &written)) return rc;
        out.U32(written);
        return ERROR_SUCCESS;
    }
    case wire::kAddJobPage:
    case wire::kEndJob:
    case wire::kAbortJob: {
        const DWORD id = r.U32();
        if (!r.Done()) return ERROR_INVALID_DATA;
        if (!Writes(id, peer.pid, peer.started)) {
            if (op != wire::kAbortJob) return ERROR_ACCESS_DENIED;
            // Aborting someone else's document is deleting their job: the
            // job's owner or an administrator may, as with SetJob.
            const auto printer = queue::PrinterOfJob(id);
            if (!printer) return ERROR_INVALID_PARAMETER;
            return queue::ControlJob(*printer, 0, peer.caller, id, JOB_CONTROL_DELETE, nullptr);
        }
        if (op == wire::kAddJobPage) return queue::AddJobPage(id);
        ForgetJob(id);
        return op == wire::kEndJob ? queue::EndJob(id) : queue::AbortJob(id);
    }
    case wire::kJobsOf: {
        // A page of the queue: the jobs after the cursor (a job's place in
        // the queue, 0 for the first page) that fit one reply, the cursor
        // of the last of them, and whether more follow. A job that came
        // meanwhile is listed at the end; one that went is not listed.
        const std::u16string printer = r.Str();
        const uint64_t after = r.U64();
        if (!r.Done()) return ERROR_INVALID_DATA;
        if (remote && !Shared(printer)) return ERROR_ACCESS_DENIED;
        const auto jobs = queue::JobsOf(printer);
        auto first = std::find_if(jobs.begin(), jobs.end(), [after](const JobRecord& j) { return j.order > after; });
        auto end = first;
        for (size_t room = wire::kJobsPageRoom; end != jobs.end() && wire::JobSize(*end) <= room; ++end)
            room -= wire::JobSize(*end);
        // A job too large for any reply cannot be listed: the listing fails
        // rather than leave it out.
        if (first != jobs.end() && end == first) return ERROR_NOT_ENOUGH_MEMORY;
        out.U64(end == first ? after : std::prev(end)->order).U8(end != jobs.end() ? 1 : 0);
        out.U32(static_cast<uint32_t>(end - first));
        for (auto it = first; it != end; ++it) wire::PutJob(out, *it);
        return ERROR_SUCCESS;
    }
    case wire::kControlJob: {
        const std::u16string printer = r.Str();
        ACCESS_MASK access = r.U32();
        const DWORD id = r.U32(), command = r.U32();
        const bool hasUpdate = r.U8() != 0;
        JobRecord update;
        update.document = r.Str();
        update.priority = r.U32();
        update.devMode = r.Bytes();
        if (!r.Done()) return ERROR_INVALID_DATA;
        // A standard user's handle never holds administrator rights, so a
        // claim of them is dropped rather than trusted.
        if (!admin) access &= ~kAdminRights;
        return queue::ControlJob(printer, access, peer.caller, id, command, hasUpdate ? &update : nullptr);
    }
    case wire::kPurgeJobs:
    case wire::kClosePrinterPorts: {
        const std::u16string printer = r.Str();
        if (!r.Done()) return ERROR_INVALID_DATA;
        if (!admin) return ERROR_ACCESS_DENIED;
        op == wire::kPurgeJobs ? queue::PurgeJobs(printer) : queue::ClosePrinterPorts(printer);
        return ERROR_SUCCESS;
    }
    case wire::kWakeDespooler:
        if (!r.Done()) return ERROR_INVALID_DATA;
        queue::WakeDespooler();
        return ERROR_SUCCESS;
    case wire::kRenameJobs: {
        const std::u16string from = r.Str(), to = r.Str();
        if (!r.Done()) return ERROR_INVALID_DATA;
        if (!admin) return ERROR_ACCESS_DENIED;
        queue::RenameJobs(from, to);
        return ERROR_SUCCESS;
    }
    case wire::kAskLanguageMonitor: {
        const std::u16string printer = r.Str(), name = r.Str();
        const DWORD size = r.U32();
        if (!r.Done()) return ERROR_INVALID_DATA;
        if (size > wire::kMaxFrame / 2) return ERROR_INVALID_PARAMETER;
        if (remote && !Shared(printer)) return ERROR_ACCESS_DENIED;
        std::vector<BYTE> data(size);
        DWORD needed = 0;
        const auto answer = queue::AskLanguageMonitor(printer, name, size ? data.data() : nullptr, size, &needed);
        const bool filled = answer && *answer == ERROR_SUCCESS;
        out.U8(answer ? 1 : 0).U32(answer.value_or(0)).U32(needed);
        out.Bytes(data.data(), filled ? std::min<DWORD>(needed, size) : 0);
        return ERROR_SUCCESS;
    }
    case wire::kPrinterEvent: {
        const std::u16string printer = r.Str(), driver = r.Str();
        const INT event = static_cast<INT>(r.U32());
        const uint64_t lParam = r.U64();
        if (!r.Done()) return ERROR_INVALID_DATA;
        // No pointer crosses processes.
        if (lParam != 0) return ERROR_INVALID_PARAMETER;
        const bool usersOwn = event == PRINTER_EVENT_ADD_CONNECTION || event == PRINTER_EVENT_DELETE_CONNECTION ||
                              event == PRINTER_EVENT_CACHE_REFRESH;
        if (!usersOwn && !admin) return ERROR_ACCESS_DENIED;
        return queue::SendPrinterEvent(printer, driver, event, 0);
    }
    case wire::kUpgradePrinter: {
        const std::u16string printer = r.Str(), driverName = r.Str(), environment = r.Str();
        if (!r.Done()) return ERROR_INVALID_DATA;
        if (!admin) return ERROR_ACCESS_DENIED;
        DriverRecord driver;
        if (DWORD rc = LoadDriver(driverName, environment, driver)) return rc;
        queue::SendUpgrade(printer, driver);
        return ERROR_SUCCESS;
    }
    case wire::kWaitIdle: {
        const DWORD timeout = r.U32();
        if (!r.Done()) return ERROR_INVALID_DATA;
        out.U8(queue::WaitIdle(timeout) ? 1 : 0);
        return ERROR_SUCCESS;
    }
    case wire::kWatch: {
        const std::u16string printer = r.Str();
        const DWORD filter = r.U32(), number = r.U32();
        if (!r.Done()) return ERROR_INVALID_DATA;
        {
            std::lock_guard<std::mutex> guard(g_ownersLock);
            if (HeldBy(g_watchers, peer.pid, peer.started) >= g_limits.watchesPerProcess)
                return ERROR_NOT_ENOUGH_QUOTA;
        }
        // Only an event of the calling process is ours to set.
        HANDLE event = OpenEventW(EVENT_MODIFY_STATE, FALSE,
                                  WatchEventName(static_cast<DWORD>(peer.pid), number).c_str());
        if (!event) return ERROR_INVALID_PARAMETER;
        DWORD id = 0;
        if (DWORD rc = queue::AddWatch(printer, filter, event, true, &id)) {
            CloseHandle(event);
            return rc;
        }
        {
            std::lock_guard<std::mutex> guard(g_ownersLock);
            g_watchers[id] = ProcessId{peer.pid, peer.started};
        }
        out.U32(id);
        return ERROR_SUCCESS;
    }
    case wire::kTakeChanges:
    case wire::kEndWatch: {
        const DWORD id = r.U32();
        if (!r.Done()) return ERROR_INVALID_DATA;
        if (!OwnsWatch(id, peer.pid)) return ERROR_INVALID_HANDLE;
        if (op == wire::kEndWatch) {
            {
                std::lock_guard<std::mutex> guard(g_ownersLock);
                g_watchers.erase(id);
            }
            queue::RemoveWatch(id);
            return ERROR_SUCCESS;
        }
        DWORD changes = 0;
        if (DWORD rc = queue::TakeChanges(id, &changes)) return rc;
        out.U32(changes);
        return ERROR_SUCCESS;
    }
    case wire::kRaiseChange: {
        const std::u16string printer = r.Str();
        const DWORD changes = r.U32();
        if (!r.Done()) return ERROR_INVALID_DATA;
        // At worst a false change wakes a watcher, who looks and finds none.
        queue::RaiseChange(printer, changes & PRINTER_CHANGE_ALL);
        return ERROR_SUCCESS;
    }
    case wire::kWhoAmI:
        if (!r.Done()) return ERROR_INVALID_DATA;
        out.Str(peer.caller.user).U8(admin ? 1 : 0);
        return ERROR_SUCCESS;
    default:
        return ERROR_INVALID_FUNCTION;
    }
}

// One client connection, until it closes or sends something that is not a
// frame of ours (after which no boundary can be trusted).
void ServeConnection(int fd, Peer peer) {
    for (;;) {
        // A connection that asks nothing for the idle time is closed: its
        // process makes a new one when it next calls.
        if (g_limits.idleMs) {
            const auto deadline = plat::clock::Deadline(g_limits.idleMs);
            int ready = 0;
            for (;;) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now());
                pollfd p{fd, POLLIN, 0};
                ready = ::poll(&p, 1, static_cast<int>(std::clamp<long long>(left.count(), 0, 60000)));
                if (ready != 0 || left.count() <= 0) break;
            }
            if (ready == 0) {
                SendClosing(fd, ERROR_TIMEOUT);
                break;
            }
        }
        uint8_t head[wire::kHeaderSize];
        wire::FrameHeader h{};
        if (!wire::ReadAll(fd, head, sizeof head)) break;
        if (!wire::ParseHeader(head, h)) {
            std::fprintf(stderr, "korv-spoolsv: bad frame header from process %d; connection closed\n",
                         static_cast<int>(peer.pid));
            break;
        }
        std::vector<uint8_t> body(h.length - wire::kHeaderSize);
        if (!wire::ReadAll(fd, body.data(), body.size())) break;
        wire::Reader r(body.data(), body.size());
        wire::Writer out(static_cast<uint16_t>(h.type | wire::kReply), h.id);
        out.U32(0);  // the status, filled in below
        ClientScope actingFor(peer.caller);
        const DWORD status =
            (h.type & wire::kReply) || h.type == 0 || h.type > wire::kLastOp ? DWORD(ERROR_INVALID_FUNCTION)
                                                                        : Serve(peer, h.type, r, out);
        std::vector<uint8_t> frame = out.Finish();
        if (frame.empty()) {  // an answer too large for one frame
            wire::Writer small(static_cast<uint16_t>(h.type | wire::kReply), h.id);
            frame = small.U32(ERROR_NOT_ENOUGH_MEMORY).Finish();
        } else if (status != ERROR_SUCCESS) {
            wire::Writer bare(static_cast<uint16_t>(h.type | wire::kReply), h.id);
            frame = bare.U32(status).Finish();
        }
        if (!wire::SendAll(fd, frame.data(), frame.size())) break;
    }
    ::close(fd);
    ReleaseConnection(peer.caller);
    DropAbandonedJobs();
}

}  // namespace

void detail::ServeStream(int fd, const Caller& caller) {
    Peer peer;
    peer.pid = ::getpid();
    peer.started = StartTicks(peer.pid);
    peer.caller = caller;
    ServeConnection(fd, peer);
}

int RunService(const std::string& rootArg, int readyFd) {
    if (rootArg.empty()) {
        std::fprintf(stderr, "korv-spoolsv: no machine (KORV_MACHINE is not set)\n");
        return 1;
    }
    std::error_code ec;
    const std::string root = std::filesystem::weakly_canonical(rootArg, ec).string();
    if (ec || !std::filesystem::is_directory(root + "/drive_c")) {
        std::fprintf(stderr, "korv-spoolsv: %s is no machine\n", rootArg.c_str());
        return 1;
    }
    ::setenv("KORV_MACHINE", root.c_str(), 1);
    // The service runs as the services' account, which may administer and
    // start programs for the users logged on.
    ::setenv("KORV_USER", "SYSTEM", 1);
    plat::machine::Reload();
    MarkSpoolerProcess(true);
    g_limits = ReadLimits();

    const std::string run = root + "/run";
    std::filesystem::create_directories(run, ec);
    const int lock = ::open((run + "/spoolsv.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (lock < 0 || ::flock(lock, LOCK_EX | LOCK_NB) != 0) {
        std::fprintf(stderr, "korv-spoolsv: the spooler of %s runs already\n", root.c_str());
        return 1;
    }
    // The lock file names the process that holds it.
    const std::string pid = std::to_string(::getpid()) + "\n";
    if (::ftruncate(lock, 0) != 0 || ::pwrite(lock, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size()))
        std::fprintf(stderr, "korv-spoolsv: cannot write %s/spoolsv.lock\n", run.c_str());
    const std::string path = ServiceSocketPath(root);
    sockaddr_un addr{};
    if (path.size() >= sizeof(addr.sun_path)) {
        std::fprintf(stderr, "korv-spoolsv: socket path too long: %s\n", path.c_str());
        return 1;
    }
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    ::unlink(path.c_str());  // a socket left by a service that ended without cleaning up
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
        ::listen(listener, 64) != 0) {
        std::fprintf(stderr, "korv-spoolsv: cannot listen on %s: %s\n", path.c_str(), std::strerror(errno));
        return 1;
    }
    int stop[2];
    if (::pipe2(stop, O_CLOEXEC) != 0) return 1;
    g_stopFd = stop[1];
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGTERM, OnStop);
    std::signal(SIGINT, OnStop);
    // A service keeps no terminal or pipe of whoever started it: standard
    // input and output go nowhere, errors to the machine's log.
    if (const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC); null >= 0) {
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::close(null);
    }
    if (const int logFd = ::open((run + "/spoolsv.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        logFd >= 0) {
        ::dup2(logFd, 2);
        ::close(logFd);
    }
    ::setsid();  // fails harmlessly when already a group leader
    // The machine's service start waits for this; it stays signalled while
    // the service runs (the handle is held to the end).
    HANDLE running =
        CreateEventW(nullptr, TRUE, FALSE, plat::machine::ServiceRunningEventName(kServiceName).c_str());
    if (running) SetEvent(running);
    if (readyFd >= 0) {
        (void)!::write(readyFd, "r", 1);
        ::close(readyFd);
    }
    for (;;) {
        pollfd fds[2] = {{listener, POLLIN, 0}, {stop[0], POLLIN, 0}};
        const int n = ::poll(fds, 2, kMachineCheckMs);
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[1].revents) break;
        // A machine whose folder was removed has no use for its spooler.
        if (n == 0 && !std::filesystem::is_directory(root + "/drive_c", ec)) break;
        if (n == 0) DropAbandonedJobs();
        if (!(fds[0].revents & POLLIN)) continue;
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        ucred cred{};
        socklen_t len = sizeof cred;
        Peer peer;
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) {
            ::close(fd);
            continue;
        }
        // Too many connections are refused at once, with a word saying so,
        // before anything is asked about the caller.
        {
            std::lock_guard<std::mutex> guard(g_connectionsLock);
            if (g_connections >= g_limits.total) {
                Refuse(fd, cred.pid, "too many connections");
                continue;
            }
        }
        if (!PeerCaller(root, cred.pid, peer.caller)) {
            ::close(fd);  // not a process of this machine
            continue;
        }
        {
            std::lock_guard<std::mutex> guard(g_connectionsLock);
            DWORD& mine = g_perUser[UserKey(peer.caller)];
            // The last connections of the total are kept for administrators,
            // so one can always come in to set things right.
            const DWORD room = peer.caller.admin ? g_limits.total : g_limits.total - g_limits.adminReserve;
            if (g_connections >= room || mine >= g_limits.perUser) {
                if (!mine) g_perUser.erase(UserKey(peer.caller));
                Refuse(fd, cred.pid,
                       g_connections >= g_limits.total ? "too many connections"
                       : g_connections >= room         ? "the rest is kept for administrators"
                                                       : "too many connections of its user");
                continue;
            }
            ++mine;
            ++g_connections;
        }
        peer.pid = cred.pid;
        peer.started = StartTicks(cred.pid);
        try {
            std::thread(ServeConnection, fd, peer).detach();
        } catch (const std::system_error&) {  // no thread to be had: the same as too many
            ReleaseConnection(peer.caller);
            Refuse(fd, cred.pid, "no thread to serve it");
        }
    }
    // Nobody new gets in; the socket goes before the process does.
    ::unlink(path.c_str());
    ::close(listener);
    return 0;
}

}  // namespace plat::spooler

// The connection to the machine broker, the broker's start, and the named
// objects it serves standing behind ordinary kernel handles.
#include "broker_client.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <thread>

#include "broker_internal.h"
#include "machine_internal.h"
#include "plat/broker.h"
#include "plat/machine.h"
#include "win/error.h"
#include "win/process.h"
#include "win/sync.h"

#ifndef KORV_BROKER_PATH
#define KORV_BROKER_PATH ""
#endif

namespace plat::broker_client {

namespace w = broker::wire;

namespace {

// Real time a starter waits for a new broker to listen, and a greeting for
// its answer.
constexpr int kStartMs = 10000;
constexpr int kHelloMs = 10000;

struct Global {
    std::mutex lock;
    std::shared_ptr<Connection> current;
    std::string failedRoot;  // warned once; names stay the process's own
    std::mutex hooksLock;
    std::vector<std::function<void(const std::shared_ptr<Connection>&)>> onConnected;
};

Global& global() {
    static Global* g = new Global;
    return *g;
}

// A forked child must not speak on its parent's connection; it starts its
// own when it needs one. (The starter itself forks under the lock, so the
// lock is made anew in the child rather than held across the fork.)
void ForkChild() {
    Global& g = global();
    new (&g.lock) std::mutex;
    new (&g.hooksLock) std::mutex;
    new std::shared_ptr<Connection>(std::move(g.current));  // the parent's; never touched again
    g.current = nullptr;
    g.failedRoot.clear();
}

bool SendAll(int fd, const std::vector<uint8_t>& frame) {
    for (;;) {
        ssize_t n = ::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL);
        if (n == static_cast<ssize_t>(frame.size())) return true;
        if (n < 0 && errno == EINTR) continue;
        return false;
    }
}

int TryConnect(const std::string& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) return -1;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

std::string BrokerProgram() {
    const char* env = std::getenv("KORV_BROKER");
    if (env && *env) return env;
    return KORV_BROKER_PATH;
}

// Starts the broker detached from us (it outlives its starter), and waits
// until it listens. Called under the start lock.
bool Spawn(const std::string& root) {
    std::string program = BrokerProgram();
    if (program.empty() || ::access(program.c_str(), X_OK) != 0) return false;
    std::string log = root + "/run/broker.log";
    const char* argv[] = {program.c_str(), root.c_str(), "--ready-fd", "3", nullptr};
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) return false;
    // The child is a copy of us until it execs: what our streams still
    // hold must not be in it, or an exit of the copy that flushes them (a
    // sanitizer's _exit does) writes our output a second time.
    std::fflush(nullptr);
    pid_t child = ::fork();
    if (child < 0) {
        ::close(ready[0]);
        ::close(ready[1]);
        return false;
    }
    if (child == 0) {
        // Only async-signal-safe calls from here on.
        ::setsid();
        if (::fork() != 0) ::_exit(0);
        int null = ::open("/dev/null", O_RDWR);
        int err = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (ready[1] == 3) {
            ::fcntl(3, F_SETFD, 0);
        } else {
            ::dup2(ready[1], 3);
        }
        if (null >= 0) {
            ::dup2(null, 0);
            ::dup2(null, 1);
        }
        if (err >= 0) ::dup2(err, 2);
        ::execv(argv[0], const_cast<char* const*>(argv));
        ::_exit(127);
    }
    ::close(ready[1]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    pollfd p{ready[0], POLLIN, 0};
    char byte = 0;
    bool up = ::poll(&p, 1, kStartMs) > 0 && ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
    return up;
}

// Reads one record with a real-time limit (the greeting, before the
// reader thread runs).
bool ReceiveWithin(int fd, std::vector<uint8_t>& buf, int ms) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, ms) <= 0) return false;
    buf.resize(w::kMaxFrame);
    ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
    if (n <= 0) return false;
    buf.resize(static_cast<size_t>(n));
    return true;
}

}  // namespace

// ---- the connection --------------------------------------------------------

Connection::~Connection() {
    if (fd >= 0) ::close(fd);
}

void Connection::ReaderLoop(std::shared_ptr<Connection> self) {
    std::vector<uint8_t> buf(w::kMaxFrame);
    for (;;) {
        ssize_t n = ::recv(self->fd, buf.data(), buf.size(), MSG_TRUNC);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        w::FrameHeader h{};
        if (static_cast<size_t>(n) > buf.size() || !w::ParseHeader(buf.data(), static_cast<size_t>(n), h)) continue;
        const uint8_t* payload = buf.data() + w::kHeaderSize;
        size_t size = static_cast<size_t>(n) - w::kHeaderSize;
        if (h.type & w::kReply) {
            std::lock_guard<std::mutex> guard(self->callLock);
            if (self->waiting.count(h.id)) {
                self->replies[h.id].assign(payload, payload + size);
                self->callDone.notify_all();
            }
            continue;
        }
        self->Dispatch(h, payload, size);
    }
    {
        std::lock_guard<std::mutex> lock(WaitLock());
        self->dead = true;
        self->ConnectionLostLocked();
        NotifyWaiters();
    }
    std::lock_guard<std::mutex> guard(self->callLock);
    self->callDone.notify_all();
}

void Connection::Dispatch(const w::FrameHeader& h, const uint8_t* payload, size_t size) {
    w::Reader r(payload, size);
    if (h.type == w::kShowSessionMessage) return ShowSessionMessage(*this, r);
    if (h.type == w::kDeliverMessage) return DeliverWindowMessage(*this, r);
    std::lock_guard<std::mutex> lock(WaitLock());
    if (h.type == w::kQueued || h.type == w::kGranted) {
        uint32_t id = r.U32();
        uint32_t thread = r.U32();
        uint32_t seq = r.U32();
        bool abandoned = h.type == w::kGranted && r.U32() != 0;
        if (!r.ok()) return;
        auto it = objects.find(id);
        std::shared_ptr<KernelObject> alive = it == objects.end() ? nullptr : it->second.object.lock();
        if (!alive) {
            // Nobody here wants it any more.
            if (h.type == w::kGranted) Note(*this, w::Writer(w::kReturn, 0).U32(id).U32(thread).Finish());
            return;
        }
        if (h.type == w::kQueued) {
            it->second.core->OnQueuedLocked(thread, seq);
        } else {
            it->second.core->OnGrantedLocked(thread, seq, abandoned);
            SatisfyWaitersLocked();
        }
        NotifyWaiters();
        return;
    }
    if (h.type == w::kMailslotData) DeliverMailslotLocked(*this, r);
}

void Connection::ConnectionLostLocked() {
    for (auto& [id, entry] : objects)
        if (auto alive = entry.object.lock()) entry.core->ConnectionLostLocked();
}

std::optional<std::vector<uint8_t>> Call(Connection& c, uint16_t type, const std::function<void(w::Writer&)>& fill,
                                         uint32_t& status, const std::function<void()>& serve,
                                         std::chrono::steady_clock::time_point deadline) {
    status = ERROR_BROKEN_PIPE;
    if (c.dead || c.ownerPid != ::getpid()) return std::nullopt;
    uint32_t id = c.nextId.fetch_add(1);
    w::Writer writer(type, id);
    fill(writer);
    std::vector<uint8_t> frame = writer.Finish();
    if (frame.empty()) {
        status = ERROR_INVALID_PARAMETER;
        return std::nullopt;
    }
    {
        std::lock_guard<std::mutex> guard(c.callLock);
        c.waiting.insert(id);
    }
    bool sent;
    {
        std::lock_guard<std::mutex> guard(c.sendLock);
        sent = SendAll(c.fd, frame);
    }
    std::unique_lock<std::mutex> guard(c.callLock);
    bool late = false;
    if (sent && serve) {
        // The caller keeps serving (its own windows' messages) while it waits.
        while (!c.replies.count(id) && !c.dead) {
            auto step = std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(2));
            if (c.callDone.wait_until(guard, step, [&] { return c.replies.count(id) || c.dead; })) break;
            if (std::chrono::steady_clock::now() >= deadline) {
                late = true;
                break;
            }
            guard.unlock();
            serve();
            guard.lock();
        }
    } else if (sent) {
        late = !c.callDone.wait_until(guard, deadline, [&] { return c.replies.count(id) || c.dead; });
    }
    // Once we stop waiting the reader drops the reply.
    c.waiting.erase(id);
    auto it = c.replies.find(id);
    if (it == c.replies.end()) {
        if (late) status = ERROR_TIMEOUT;
        return std::nullopt;
    }
    std::vector<uint8_t> reply = std::move(it->second);
    c.replies.erase(it);
    w::Reader r(reply.data(), reply.size());
    status = r.U32();
    if (!r.ok()) {
        status = ERROR_INVALID_DATA;
        return std::nullopt;
    }
    reply.erase(reply.begin(), reply.begin() + 4);
    return reply;
}

void Note(Connection& c, const std::vector<uint8_t>& frame) {
    if (c.dead || frame.empty() || c.ownerPid != ::getpid()) return;
    std::lock_guard<std::mutex> guard(c.sendLock);
    SendAll(c.fd, frame);
}

namespace {

std::atomic<bool> g_doorOpen{false};
bool DoorOpen() { return g_doorOpen.load(); }

std::shared_ptr<Connection> ConnectTo(const std::string& root) {
    std::string run = root + "/run";
    ::mkdir(run.c_str(), 0755);
    std::string path = run + "/broker.sock";
    for (int attempt = 0; attempt < 5; ++attempt) {
        int fd = TryConnect(path);
        if (fd < 0) {
            // Starters take turns, so two of them never start two brokers.
            int lock = ::open((run + "/broker.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
            if (lock < 0) return nullptr;
            while (::flock(lock, LOCK_EX) != 0 && errno == EINTR) {
            }
            fd = TryConnect(path);
            if (fd < 0 && Spawn(root)) fd = TryConnect(path);
            ::close(lock);
            if (fd < 0) return nullptr;
        }
        auto c = std::make_shared<Connection>();
        c->fd = fd;
        c->root = root;
        c->ownerPid = ::getpid();
        std::string self = program_invocation_short_name ? program_invocation_short_name : "";
        // Who we are is what our starter's ticket says; the user and session
        // we name count only for a program from outside the machine.
        std::vector<uint8_t> ticket;
        if (const char* text = std::getenv(broker::kLaunchTicketVariable); text && std::strlen(text) == 32) {
            for (int i = 0; i < 16; ++i) {
                unsigned byte = 0;
                if (std::sscanf(text + 2 * i, "%2x", &byte) != 1) break;
                ticket.push_back(static_cast<uint8_t>(byte));
            }
            if (ticket.size() != 16) ticket.clear();
        }
        // A program from outside that owns the machine enters through the door.
        if (ticket.empty() && DoorOpen()) {
            std::array<uint8_t, 16> door{};
            if (broker::WriteDoorTicket(root, machine::CurrentUser(), machine::CurrentSession(), door))
                ticket.assign(door.begin(), door.end());
        }
        auto hello = w::Writer(w::kHello, 0)
                         .U32(static_cast<uint32_t>(::getpid()))
                         .U32(machine::CurrentSession())
                         .Str(machine::CurrentUser())
                         .Str(machine::detail::Utf8ToUtf16(self))
                         .Bytes(ticket.data(), ticket.size())
                         .Finish();
        std::vector<uint8_t> reply;
        w::FrameHeader h{};
        // A broker that was just ending closes without a word: try again.
        if (!SendAll(fd, hello) || !ReceiveWithin(fd, reply, kHelloMs) ||
            !w::ParseHeader(reply.data(), reply.size(), h) || h.type != (w::kHello | w::kReply))
            continue;
        w::Reader r(reply.data() + w::kHeaderSize, reply.size() - w::kHeaderSize);
        if (r.U32() != ERROR_SUCCESS) return nullptr;
        r.U32();  // our pid as the broker sees it
        c->brokerPid = r.U32();
        std::thread(&Connection::ReaderLoop, c).detach();
        return c;
    }
    return nullptr;
}

}  // namespace

std::shared_ptr<Connection> Current() {
    static std::once_flag once;
    std::call_once(once, [] { ::pthread_atfork(nullptr, nullptr, ForkChild); });
    std::string root = machine::Root();
    if (root.empty()) return nullptr;
    const char* setting = std::getenv("KORV_BROKER");
    if (setting && std::strcmp(setting, "off") == 0) return nullptr;
    Global& g = global();
    std::shared_ptr<Connection> fresh;
    {
        std::lock_guard<std::mutex> guard(g.lock);
        if (g.current && g.current->root == root && !g.current->dead) return g.current;
        // Another machine now (tests switch): let the old broker see us go.
        if (g.current && g.current->root != root) ::shutdown(g.current->fd, SHUT_RDWR);
        if (g.failedRoot == root) return nullptr;
        g.current = ConnectTo(root);
        if (!g.current) {
            g.failedRoot = root;
            std::fprintf(stderr, "korv: the broker of machine %s cannot be reached; names stay this process's own\n",
                         root.c_str());
            return nullptr;
        }
        fresh = g.current;
    }
    std::vector<std::function<void(const std::shared_ptr<Connection>&)>> hooks;
    {
        std::lock_guard<std::mutex> guard(g.hooksLock);
        hooks = g.onConnected;
    }
    for (auto& hook : hooks) hook(fresh);
    return fresh;
}

void OnConnected(std::function<void(const std::shared_ptr<Connection>&)> hook) {
    Global& g = global();
    std::lock_guard<std::mutex> guard(g.hooksLock);
    g.onConnected.push_back(std::move(hook));
}

std::shared_ptr<Connection> ExistingConnection() {
    Global& g = global();
    std::lock_guard<std::mutex> guard(g.lock);
    return g.current;
}

// ---- objects ---------------------------------------------------------------

RemoteCore::~RemoteCore() { Note(*connection_, w::Writer(w::kClose, 0).U32(id_).Finish()); }

void RemoteCore::BeginLocked(DWORD thread) {
    if (kind_ == w::kMutex && ownerThread_ == thread) return;
    if (entries_.count(thread) || connection_->dead) return;
    uint32_t seq = nextSeq_++;
    entries_[thread] = Entry{seq, State::Asked, false};
    Note(*connection_, w::Writer(w::kWait, 0).U32(id_).U32(thread).U32(seq).Finish());
}

void RemoteCore::EndLocked(DWORD thread) {
    auto it = entries_.find(thread);
    if (it == entries_.end()) return;
    if (it->second.state == State::Granted) {
        Note(*connection_, w::Writer(w::kReturn, 0).U32(id_).U32(thread).Finish());
    } else {
        Note(*connection_, w::Writer(w::kCancel, 0).U32(id_).U32(thread).U32(it->second.seq).Finish());
        cancelled_[thread].insert(it->second.seq);
    }
    entries_.erase(it);
}

bool RemoteCore::SignaledLocked(DWORD thread) const {
    if (kind_ == w::kMutex && ownerThread_ == thread && thread != 0) {
        lastAbandoned_ = false;
        return true;
    }
    auto it = entries_.find(thread);
    if (it == entries_.end() || it->second.state != State::Granted) return false;
    lastAbandoned_ = it->second.abandoned;
    return true;
}

void RemoteCore::AcquireLocked(DWORD thread) {
    if (kind_ == w::kMutex && ownerThread_ == thread) {
        ++recursion_;
        return;
    }
    entries_.erase(thread);
    if (kind_ == w::kMutex) {
        ownerThread_ = thread;
        recursion_ = 1;
    }
}

bool RemoteCore::SettlingLocked(DWORD thread) const {
    auto it = entries_.find(thread);
    return it != entries_.end() && it->second.state == State::Asked;
}

// The broker answers a thread's waits in order, so once an answer to one
// wait is here, grants for the waits before it have come too.
void RemoteCore::PruneCancelledLocked(DWORD thread, uint32_t below) {
    auto it = cancelled_.find(thread);
    if (it == cancelled_.end()) return;
    it->second.erase(it->second.begin(), it->second.lower_bound(below));
    if (it->second.empty()) cancelled_.erase(it);
}

void RemoteCore::OnQueuedLocked(DWORD thread, uint32_t seq) {
    PruneCancelledLocked(thread, seq);
    auto it = entries_.find(thread);
    if (it != entries_.end() && it->second.seq == seq && it->second.state == State::Asked)
        it->second.state = State::Queued;
}

void RemoteCore::OnGrantedLocked(DWORD thread, uint32_t seq, bool abandoned) {
    PruneCancelledLocked(thread, seq);
    auto cancelled = cancelled_.find(thread);
    if (cancelled != cancelled_.end() && cancelled->second.erase(seq)) {
        if (cancelled->second.empty()) cancelled_.erase(cancelled);
        return;  // the broker takes it back when our cancel arrives
    }
    auto it = entries_.find(thread);
    if (it == entries_.end() || it->second.seq != seq || it->second.state == State::Granted) {
        Note(*connection_, w::Writer(w::kReturn, 0).U32(id_).U32(thread).Finish());
        return;
    }
    it->second.state = State::Granted;
    it->second.abandoned = abandoned;
}

void RemoteCore::ConnectionLostLocked() {
    // Nothing more will come: waits go on until their time-out.
    for (auto& [thread, entry] : entries_)
        if (entry.state == State::Asked) entry.state = State::Queued;
}

uint32_t RemoteCore::Request(uint16_t type, const uint32_t* value, uint32_t* answer) {
    uint32_t status = 0;
    auto reply = Call(
        *connection_, type,
        [&](w::Writer& f) {
            f.U32(id_);
            if (value) f.U32(*value);
        },
        status);
    if (reply && answer) {
        w::Reader r(reply->data(), reply->size());
        *answer = r.U32();
    }
    return status;
}

void RemoteCore::AbandonLocked(DWORD thread) {
    if (kind_ != w::kMutex || ownerThread_ != thread) return;
    ownerThread_ = 0;
    recursion_ = 0;
    Note(*connection_, w::Writer(w::kAbandon, 0).U32(id_).U32(thread).Finish());
}

namespace {

#define KORV_REMOTE_WAITABLE                                                                       \
    bool IsWaitable() const override { return true; }                                              \
    bool IsSignaledLocked(DWORD t) const override { return SignaledLocked(t); }                    \
    void AcquireLocked(DWORD t) override { RemoteCore::AcquireLocked(t); }                         \
    bool AbandonedLocked() const override { return LastAbandonedLocked(); }                        \
    void WaitBeginLocked(DWORD t) override { BeginLocked(t); }                                     \
    void WaitEndLocked(DWORD t) override { EndLocked(t); }                                         \
    bool SettlingLocked(DWORD t) const override { return RemoteCore::SettlingLocked(t); }

class RemoteEvent final : public EventObject, public RemoteCore {
public:
    using RemoteCore::RemoteCore;
    KORV_REMOTE_WAITABLE
    // Set, reset and pulse wait for the broker, so what a process does next
    // (tell another process, say) happens after the event changed.
    void Set() override { Request(w::kSetEvent); }
    void Reset() override { Request(w::kResetEvent); }
    void Pulse() override { Request(w::kPulseEvent); }
};

class RemoteMutex final : public MutexObject, public RemoteCore {
public:
    using RemoteCore::RemoteCore;
    KORV_REMOTE_WAITABLE
    bool Release(DWORD thread) override {
        {
            std::lock_guard<std::mutex> lock(WaitLock());
            if (!ReleaseLocked(thread)) return false;
            if (StillOwnedLocked()) return true;
        }
        uint32_t status = 0;
        auto reply = Call(connection(), w::kReleaseMutex, [&](w::Writer& f) { f.U32(id()).U32(thread); }, status);
        (void)reply;
        return true;
    }
};

class RemoteSemaphore final : public SemaphoreObject, public RemoteCore {
public:
    using RemoteCore::RemoteCore;
    KORV_REMOTE_WAITABLE
    DWORD Release(LONG count, LONG* previous) override {
        uint32_t before = 0;
        uint32_t value = static_cast<uint32_t>(count);
        uint32_t status = Request(w::kReleaseSemaphore, &value, &before);
        if (status == ERROR_SUCCESS && previous) *previous = static_cast<LONG>(before);
        return status;
    }
};

#undef KORV_REMOTE_WAITABLE

uint8_t KindCode(ObjectKind kind) {
    switch (kind) {
        case ObjectKind::Event: return w::kEvent;
        case ObjectKind::Mutex: return w::kMutex;
        case ObjectKind::Semaphore: return w::kSemaphore;
        case ObjectKind::FileMapping: return w::kMapping;
        default: return 0;
    }
}

// Asks the broker for a name; ERROR_SUCCESS (made), ERROR_ALREADY_EXISTS
// (found by a create), or the error.
uint32_t OpenRemote(Connection& c, const ObjectName& name, uint8_t kind, uint8_t flags, const SyncParams& params,
                    uint64_t size, uint32_t& id, uint64_t& sizeOut) {
    uint32_t status = 0;
    if (name.global) flags |= w::kGlobal;
    auto reply = Call(
        c, w::kOpenObject,
        [&](w::Writer& f) {
            f.U8(kind).U8(flags).U16(0).U32(CurrentThreadId());
            f.U32(static_cast<uint32_t>(params.initialCount)).U32(static_cast<uint32_t>(params.maximumCount));
            f.U64(size).Str(name.name);
        },
        status);
    if (!reply) return status;
    w::Reader r(reply->data(), reply->size());
    id = r.U32();
    sizeOut = r.U64();
    return r.ok() ? status : ERROR_INVALID_DATA;
}

class MachineNamespace final : public ObjectNamespace {
public:
    NameResult Resolve(const ObjectName& name, ObjectKind kind, const CreateRequest* create,
                       std::shared_ptr<KernelObject>& object) override {
        auto c = Current();
        if (!c) {
            SetLastError(ERROR_BROKEN_PIPE);
            return NameResult::Failed;
        }
        uint8_t flags = 0;
        SyncParams params;
        if (create) {
            params = create->params;
            flags |= w::kCreate;
            if (params.manualReset) flags |= w::kManualReset;
            if (params.initialState) flags |= w::kInitialState;
            if (params.initialOwner) flags |= w::kInitialOwner;
        }
        uint32_t id = 0;
        uint64_t size = 0;
        uint32_t status = OpenRemote(*c, name, KindCode(kind), flags, params, 0, id, size);
        switch (status) {
            case ERROR_SUCCESS:
            case ERROR_ALREADY_EXISTS: break;
            case ERROR_FILE_NOT_FOUND: return NameResult::NotFound;
            case ERROR_INVALID_HANDLE: return NameResult::WrongKind;
            default: SetLastError(status); return NameResult::Failed;
        }
        bool made = create && status == ERROR_SUCCESS;
        std::lock_guard<std::mutex> lock(WaitLock());
        auto it = c->objects.find(id);
        if (it != c->objects.end()) {
            if (auto alive = it->second.object.lock()) {
                // One broker handle per object and process is enough.
                Note(*c, w::Writer(w::kClose, 0).U32(id).Finish());
                object = std::move(alive);
                return made ? NameResult::Created : NameResult::Opened;
            }
        }
        std::shared_ptr<KernelObject> proxy;
        RemoteCore* core = nullptr;
        switch (kind) {
            case ObjectKind::Event: {
                auto e = std::make_shared<RemoteEvent>(c, id, w::kEvent);
                core = e.get();
                proxy = e;
                break;
            }
            case ObjectKind::Mutex: {
                auto m = std::make_shared<RemoteMutex>(c, id, w::kMutex);
                if (made && params.initialOwner) m->TakeOwnershipLocked(CurrentThreadId());
                core = m.get();
                proxy = m;
                break;
            }
            default: {
                auto s = std::make_shared<RemoteSemaphore>(c, id, w::kSemaphore);
                core = s.get();
                proxy = s;
                break;
            }
        }
        c->objects[id] = Connection::Entry{proxy, core};
        object = std::move(proxy);
        return made ? NameResult::Created : NameResult::Opened;
    }
};

}  // namespace

ObjectNamespace* Namespace() {
    static auto* space = new MachineNamespace;
    return Current() ? space : nullptr;
}

void AbandonMutexesOf(DWORD threadId) {
    auto c = ExistingConnection();
    if (!c) return;
    std::lock_guard<std::mutex> lock(WaitLock());
    for (auto& [id, entry] : c->objects)
        if (auto alive = entry.object.lock()) entry.core->AbandonLocked(threadId);
}

DWORD OpenMapping(const ObjectName& name, bool create, uint64_t size, SharedMapping& out) {
    auto c = Current();
    if (!c) return ERROR_NOT_SUPPORTED;
    uint32_t id = 0;
    uint64_t actual = 0;
    uint32_t status = OpenRemote(*c, name, w::kMapping, create ? w::kCreate : 0, SyncParams{}, size, id, actual);
    if (status != ERROR_SUCCESS && status != ERROR_ALREADY_EXISTS) return status;
    auto ticket = std::shared_ptr<void>(new char, [c, id](void* p) {
        delete static_cast<char*>(p);
        Note(*c, w::Writer(w::kClose, 0).U32(id).Finish());
    });
    char file[16];
    std::snprintf(file, sizeof file, "%08x", id);
    int fd = ::open((c->root + "/run/maps/" + file).c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return ERROR_NOT_ENOUGH_MEMORY;
    out.fd = fd;
    out.size = actual;
    out.existed = status == ERROR_ALREADY_EXISTS;
    out.handle = std::move(ticket);
    return ERROR_SUCCESS;
}

}  // namespace plat::broker_client

// ---- the platform's own interface -------------------------------------------

namespace plat::broker {

namespace bc = broker_client;

bool Connect() { return bc::Current() != nullptr; }

DWORD BrokerProcessId() {
    auto c = bc::Current();
    return c ? c->brokerPid : 0;
}

namespace {

// A request whose answer is 16 bytes (a ticket, a token's id).
bool AskSixteen(uint16_t type, const std::function<void(wire::Writer&)>& fill, std::array<uint8_t, 16>& ticket,
                DWORD* error) {
    auto c = bc::Current();
    if (!c) {
        if (error) *error = ERROR_SERVICE_NOT_ACTIVE;
        return false;
    }
    uint32_t status = 0;
    auto reply = bc::Call(*c, type, fill, status);
    if (!reply || status != ERROR_SUCCESS) {
        if (error) *error = reply ? status : DWORD(ERROR_SERVICE_NOT_ACTIVE);
        return false;
    }
    wire::Reader r(reply->data(), reply->size());
    const std::vector<uint8_t> bytes = r.Bytes();
    if (!r.ok() || bytes.size() != ticket.size()) {
        if (error) *error = ERROR_INVALID_DATA;
        return false;
    }
    std::copy(bytes.begin(), bytes.end(), ticket.begin());
    if (error) *error = ERROR_SUCCESS;
    return true;
}

bool AskLaunchTicket(const std::function<void(wire::Writer&)>& fill, std::array<uint8_t, 16>& ticket, DWORD* error) {
    return AskSixteen(wire::kLaunchTicket, fill, ticket, error);
}

}  // namespace

bool LaunchTicketForChild(std::array<uint8_t, 16>& ticket, DWORD* error) {
    return AskLaunchTicket([](wire::Writer& f) { f.U8(0); }, ticket, error);
}

bool LaunchTicketAs(const std::u16string& user, DWORD session, std::array<uint8_t, 16>& ticket, DWORD* error) {
    return AskLaunchTicket([&](wire::Writer& f) { f.U8(1).U32(session).Str(user); }, ticket, error);
}

bool LaunchTicketForService(const std::u16string& service, std::array<uint8_t, 16>& ticket, DWORD* error) {
    return AskLaunchTicket([&](wire::Writer& f) { f.U8(2).Str(service); }, ticket, error);
}

bool LaunchTicketForToken(const std::array<uint8_t, 16>& token, std::array<uint8_t, 16>& ticket, DWORD* error) {
    return AskLaunchTicket(
        [&](wire::Writer& f) {
            f.U8(3);
            for (uint8_t b : token) f.U8(b);
        },
        ticket, error);
}

bool IssueToken(const std::u16string& user, DWORD session, std::array<uint8_t, 16>& token, DWORD* error) {
    return AskSixteen(wire::kIssueToken, [&](wire::Writer& f) { f.U32(session).Str(user); }, token, error);
}

void CloseToken(const std::array<uint8_t, 16>& token) {
    auto c = bc::Current();
    if (!c) return;
    uint32_t status = 0;
    bc::Call(
        *c, wire::kCloseToken,
        [&](wire::Writer& f) {
            for (uint8_t b : token) f.U8(b);
        },
        status);
}

bool IdentifyProcess(DWORD pid, DWORD& session, std::u16string& user) {
    auto c = bc::Current();
    if (!c) return false;
    uint32_t status = 0;
    auto reply = bc::Call(*c, wire::kIdentify, [&](wire::Writer& f) { f.U32(pid); }, status);
    if (!reply || status != ERROR_SUCCESS) return false;
    wire::Reader r(reply->data(), reply->size());
    session = r.U32();
    user = r.Str();
    return r.ok();
}

bool IdentifyOnMachine(const std::string& root, DWORD pid, DWORD& session, std::u16string& user) {
    if (root.empty()) return false;
    // That machine's broker (started on demand, as its own processes start
    // it) answers for its process; we greet it as a process of another
    // machine, which gives us nothing there.
    std::shared_ptr<bc::Connection> c = bc::ConnectTo(root);
    if (!c) return false;
    uint32_t status = 0;
    auto reply = bc::Call(*c, wire::kIdentify, [&](wire::Writer& f) { f.U32(pid); }, status);
    ::shutdown(c->fd, SHUT_RDWR);
    if (!reply || status != ERROR_SUCCESS) return false;
    wire::Reader r(reply->data(), reply->size());
    session = r.U32();
    user = r.Str();
    return r.ok() && !user.empty();
}

bool WriteDoorTicket(const std::string& root, const std::u16string& user, DWORD session,
                     std::array<uint8_t, 16>& ticket) {
    if (root.empty() || user.empty()) return false;
    size_t got = 0;
    while (got < ticket.size()) {
        const ssize_t n = ::getrandom(ticket.data() + got, ticket.size() - got, 0);
        if (n <= 0) return false;
        got += size_t(n);
    }
    const std::string dir = root + "/run/identity";
    ::mkdir((root + "/run").c_str(), 0755);
    ::mkdir(dir.c_str(), 0700);
    const std::string entry = LaunchTicketEntry(ticket);
    const std::string path = dir + "/t-" + entry.substr(std::strlen(kLaunchTicketVariable) + 1);
    const std::string text = std::to_string(session) + "\n" + machine::detail::Utf16ToUtf8(user) + "\n";
    const std::string temporary = path + ".new";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return written && std::rename(temporary.c_str(), path.c_str()) == 0;
}

void OpenDoor() { broker_client::g_doorOpen = true; }

void AddLaunchTicket(std::vector<std::string>& entries) {
    std::u16string user = machine::CurrentUser();
    DWORD session = machine::CurrentSession();
    std::string root = machine::Root();
    bool named[3] = {};  // the first of repeated names counts, as getenv finds it
    for (const auto& e : entries) {
        if (!named[0] && e.rfind("KORV_USER=", 0) == 0) user = machine::detail::Utf8ToUtf16(e.substr(10)), named[0] = true;
        if (!named[1] && e.rfind("KORV_SESSION=", 0) == 0)
            session = static_cast<DWORD>(std::strtoul(e.c_str() + 13, nullptr, 10)), named[1] = true;
        if (!named[2] && e.rfind("KORV_MACHINE=", 0) == 0) root = e.substr(13), named[2] = true;
    }
    std::array<uint8_t, 16> ticket{};
    if (WriteDoorTicket(root, user, session, ticket)) entries.insert(entries.begin(), LaunchTicketEntry(ticket));
}

std::string LaunchTicketEntry(const std::array<uint8_t, 16>& ticket) {
    std::string entry = std::string(kLaunchTicketVariable) + "=";
    char digits[3];
    for (uint8_t b : ticket) {
        std::snprintf(digits, sizeof digits, "%02x", b);
        entry += digits;
    }
    return entry;
}

bool Processes(std::vector<ProcessInfo>& out) {
    out.clear();
    auto c = bc::Current();
    if (!c) return false;
    uint32_t status = 0;
    auto reply = bc::Call(*c, wire::kProcesses, [](wire::Writer&) {}, status);
    if (!reply || status != ERROR_SUCCESS) return false;
    wire::Reader r(reply->data(), reply->size());
    uint32_t n = r.U32();
    for (uint32_t i = 0; i < n && r.ok(); ++i) {
        ProcessInfo p;
        p.processId = r.U32();
        p.sessionId = r.U32();
        p.user = r.Str();
        p.program = r.Str();
        out.push_back(std::move(p));
    }
    return r.ok();
}

bool QueryObject(HANDLE handle, ObjectState& out) {
    auto object = LookupHandle(handle);
    auto* core = object ? dynamic_cast<bc::RemoteCore*>(object.get()) : nullptr;
    if (!core) return false;
    uint32_t status = 0;
    auto reply = bc::Call(core->connection(), wire::kObjectInfo, [&](wire::Writer& f) { f.U32(core->id()); }, status);
    if (!reply || status != ERROR_SUCCESS) return false;
    wire::Reader r(reply->data(), reply->size());
    out.queuedWaiters = r.U32();
    out.handles = r.U32();
    out.ownerProcess = r.U32();
    return r.ok();
}

}  // namespace plat::broker

BOOL WINAPI ProcessIdToSessionId(DWORD dwProcessId, DWORD* pSessionId) {
    if (!pSessionId) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (dwProcessId == GetCurrentProcessId()) {
        *pSessionId = plat::machine::CurrentSession();
        return TRUE;
    }
    auto c = plat::broker_client::Current();
    if (!c) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    uint32_t status = 0;
    auto reply = plat::broker_client::Call(
        *c, plat::broker::wire::kSessionOf, [&](plat::broker::wire::Writer& f) { f.U32(dwProcessId); }, status);
    if (!reply || status != ERROR_SUCCESS) {
        SetLastError(reply ? status : ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    plat::broker::wire::Reader r(reply->data(), reply->size());
    *pSessionId = r.U32();
    return TRUE;
}

/*
 * Runs the broker's event loop and keeps the named objects that processes share: events, mutexes,
 * semaphores and file-backed mappings. Listen must succeed before Run. Run polls the sockets,
 * Receive takes in one frame at a time, and Handle acts on it and answers through Send. When an
 * object is freed or signaled, Pump picks the next waiters and Grant tells them. A failed
 * connection is only marked closing; Run calls Drop at the end of the round, because waiters,
 * owners and handle tables hold plain pointers to it.
 */
#include "server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "win/error.h"

namespace korv::broker {
namespace w = plat::broker::wire;

namespace {

// A client that stops reading loses its connection rather than the
// broker's memory.
constexpr size_t kMaxQueuedFrames = 4096;
// A broker that nobody connects to ends after this long (real time).
constexpr int kFirstClientMs = 10000;
// How long a broker whose clients have all left waits for its sent
// datagrams to be read, and how often it looks.
constexpr int kDrainMs = 5000;
constexpr int kDrainStepMs = 2;

// Widens the digits one by one, which is exact because they are ASCII. Open uses it for the
// session part of an object's key.
std::u16string Decimal(uint32_t v) {
    std::string s = std::to_string(v);
    return std::u16string(s.begin(), s.end());
}

// Pads to eight digits, so 26 gives "0000001a"; the ninth byte of the buffer is for the
// terminator. Mapping files get their names this way.
std::string Hex8(uint32_t v) {
    char buf[9];
    std::snprintf(buf, sizeof buf, "%08x", v);
    return buf;
}

// The session of a process of this machine that never spoke to us, read
// from its environment; false for processes of other machines.
bool SessionFromEnvironment(const std::string& root, uint32_t pid, uint32_t& session) {
    // The open fails when the process is gone or its environment may not be read, and the process
    // then counts as not ours.
    std::ifstream in("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
    if (!in) return false;
    std::string env((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    bool ours = false;
    // A process that names our machine but no session is taken to be in session 0. The caller's
    // variable is overwritten even when the result is false.
    session = 0;
    size_t at = 0;
    while (at < env.size()) {
        // Entries are separated by NUL bytes. A last entry without one runs to the end of the
        // buffer.
        size_t end = env.find('\0', at);
        if (end == std::string::npos) end = env.size();
        std::string_view entry(env.data() + at, end - at);
        // Both names are 13 characters long with their equals sign, so either value starts at
        // offset 13.
        if (entry.substr(0, 13) == "KORV_MACHINE=") ours = entry.substr(13) == root;
        // The view has no terminator of its own and strtoul needs one, hence the copy. A value
        // that does not start with a number gives 0.
        if (entry.substr(0, 13) == "KORV_SESSION=") session = static_cast<uint32_t>(std::strtoul(std::string(entry.substr(13)).c_str(), nullptr, 10));
        at = end + 1;
    }
    return ours;
}

// A client whose end we have not read yet may be gone already.
bool Alive(uint32_t pid) { return pid != 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM); }

}  // namespace

// The paths are built from root_, not from the parameter, which has been moved from by then.
// Members are initialized in the order the class declares them, so root_ has to stay declared
// before the three paths.
Server::Server(std::string root)
    : root_(std::move(root)),
      socketPath_(root_ + "/run/broker.sock"),
      lockPath_(root_ + "/run/broker.lock"),
      mapsDir_(root_ + "/run/maps") {}

// Drop and MayEnd set a descriptor to -1 once they have closed it. Without these checks a number
// the system has since reused could be closed here.
Server::~Server() {
    for (auto& c : connections_)
        if (c->fd >= 0) ::close(c->fd);
    if (listenFd_ >= 0) ::close(listenFd_);
    if (hubFd_ >= 0) ::close(hubFd_);
}

// On failure it returns false with the reason in error. A socket opened before the failure is left
// to the destructor.
bool Server::Listen(std::string& error) {
    std::error_code ec;
    // This also makes ROOT/run, where the socket goes. An error is not reported here; if the
    // folder is missing, the bind below fails and says so.
    std::filesystem::create_directories(mapsDir_, ec);
    // Mappings of a broker that died are nobody's any more.
    for (auto& entry : std::filesystem::directory_iterator(mapsDir_, ec)) std::filesystem::remove(entry.path(), ec);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The terminator must fit too. On Linux sun_path has 108 bytes, so 107 characters are the
    // limit; "/run/broker.sock" takes 16 of them, which leaves 91 for the root.
    if (socketPath_.size() >= sizeof addr.sun_path) {
        error = "socket path too long: " + socketPath_;
        return false;
    }
    std::memcpy(addr.sun_path, socketPath_.c_str(), socketPath_.size() + 1);
    // SOCK_SEQPACKET keeps record boundaries: one send is one record, so Receive gets one whole
    // frame per recv and never has to join pieces. Non-blocking mode lets Accept loop until nobody
    // is left.
    listenFd_ = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listenFd_ < 0) {
        error = std::string("socket: ") + std::strerror(errno);
        return false;
    }
    // We run under the starter's lock: a socket file left here belongs to a
    // broker that is gone.
    ::unlink(socketPath_.c_str());
    // From here on clients can connect; they wait in the backlog until Run accepts them.
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listenFd_, 64) != 0) {
        error = "bind " + socketPath_ + ": " + std::strerror(errno);
        return false;
    }
    ReadMachineSettings();
    // A machine whose network cannot be reached still serves its own processes.
    std::string netError;
    if (!JoinNetwork(netError)) std::fprintf(stderr, "korv-broker: %s\n", netError.c_str());
    return true;
}

// Returns the exit code of the process: 0 when the broker has nothing left to do, 1 when poll
// fails.
int Server::Run(int readyFd) {
    if (readyFd >= 0) {
        // main calls Run only after Listen, so this byte tells the other end that connecting works
        // now. A failed write is ignored, and the broker serves all the same.
        char one = 1;
        (void)!::write(readyFd, &one, 1);
        ::close(readyFd);
    }
    for (;;) {
        // The list is rebuilt each round: slot 0 is the listener, slot 1 the network, and
        // connection i sits in slot i + 2. POLLOUT is asked for only while frames are queued; an
        // idle socket is nearly always writable, and poll would return at once every time.
        std::vector<pollfd> fds;
        fds.push_back({listenFd_, POLLIN, 0});
        fds.push_back({hubFd_, POLLIN, 0});  // a negative fd is left alone by poll
        for (auto& c : connections_) fds.push_back({c->fd, short(POLLIN | (c->out.empty() ? 0 : POLLOUT)), 0});
        // Before the first client the wait is bounded, so that an unused broker can end. After
        // that it is unlimited unless a drain or a delayed datagram shortens it.
        int timeout = everServed_ ? -1 : kFirstClientMs;
        const bool draining = drainUntil_ != std::chrono::steady_clock::time_point{};
        if (draining) timeout = kDrainStepMs;
        // The earlier deadline wins. With no timeout and a datagram due in 40 ms, poll waits 40
        // ms; while draining, the step of 2 ms is shorter and stays. A negative value changes
        // nothing.
        int nextDatagram = MsToNextDatagram();
        bool datagramFirst = nextDatagram >= 0 && (timeout < 0 || nextDatagram < timeout);
        if (datagramFirst) timeout = nextDatagram;
        int n = ::poll(fds.data(), fds.size(), timeout);
        if (n < 0 && errno != EINTR) return 1;
        // Only a timeout of the first-client wait ends the broker here. When poll woke for a
        // datagram, datagramFirst is true and the loop goes on.
        if (n == 0 && !everServed_ && !datagramFirst) return 0;
        SendDueDatagrams();
        if (fds[1].revents & POLLIN) ReceiveDatagrams();
        // Slot i still belongs to connections_[i - 2] because Accept and the erasing of dropped
        // connections come later in the round. Moving either above this loop would pair results
        // with the wrong client.
        for (size_t i = 2; i < fds.size(); ++i) {
            Connection& c = *connections_[i - 2];
            if (fds[i].revents & POLLOUT) Flush(c);
            // Hang-ups and errors go to Receive too: it reads what is still buffered and then
            // meets the end, which marks the connection closing.
            if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) Receive(c);
        }
        if (fds[0].revents & POLLIN) Accept();
        // Connections are dropped only here, after the round, so that the
        // pointers the objects hold stay valid while frames are handled.
        for (bool again = true; again;) {
            // Dropping one client can pass its mutex to another whose socket then fails in Send,
            // which marks that one closing as well. The pass is repeated until it finds nobody
            // new.
            again = false;
            for (auto& c : connections_)
                if (c->closing && c->fd >= 0) {
                    Drop(*c);
                    again = true;
                }
        }
        connections_.erase(std::remove_if(connections_.begin(), connections_.end(),
                                          [](const std::unique_ptr<Connection>& c) { return c->fd < 0; }),
                           connections_.end());
        // Datagrams held back by an injected delay still go out before we end.
        if (!connections_.empty() || !everServed_ || !delayed_.empty()) {
            // A client that came during the drain cancels it, so the next drain gets its full time
            // again.
            drainUntil_ = {};
            continue;
        }
        // A receiver names the sender of a datagram by its broker's process:
        // the broker stays until what it sent has been read, or for a while
        // when a receiver no longer reads.
        const auto now = std::chrono::steady_clock::now();
        // The zero time point means that no drain is running. The deadline is set once, on the
        // first idle round, and not pushed back by later ones.
        if (drainUntil_ == std::chrono::steady_clock::time_point{})
            drainUntil_ = now + std::chrono::milliseconds(kDrainMs);
        // Goes back to poll, which now wakes after 2 ms at the latest, until everything is read or
        // the 5000 ms are over.
        if (SentDatagramsUnread() && now < drainUntil_) continue;
        drainUntil_ = {};
        // When MayEnd answers false a client is waiting at the listener, and the next round
        // accepts it.
        if (MayEnd()) return 0;
    }
}

// The last client left. Ends unless someone is already knocking; the lock
// keeps a starter from seeing the old socket as a live broker.
bool Server::MayEnd() {
    // Waits for the lock if a starter holds it. The look at the listener and the removal of the
    // socket must happen under one hold, or a client could connect between them and be lost.
    int lock = ::open(lockPath_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock >= 0) ::flock(lock, LOCK_EX);
    // A timeout of 0 only looks: a waiting connection makes the listener readable, and it is not
    // accepted here.
    pollfd p{listenFd_, POLLIN, 0};
    bool knocking = ::poll(&p, 1, 0) > 0;
    if (!knocking) {
        ::unlink(socketPath_.c_str());
        ::close(listenFd_);
        // Keeps the destructor from closing the number a second time.
        listenFd_ = -1;
        LeaveNetwork();
    }
    // Closing the descriptor also releases the flock, since nothing else here shares it.
    if (lock >= 0) ::close(lock);
    return !knocking;
}

void Server::Accept() {
    for (;;) {
        // Takes everyone who is waiting; the non-blocking listener then fails with EAGAIN and ends
        // the loop.
        int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) return;
        auto c = std::make_unique<Connection>();
        c->fd = fd;
        ucred cred{};
        socklen_t len = sizeof cred;
        // The kernel recorded this pid when the peer connected, so the client cannot choose it.
        // Greet works out the identity from it.
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0) c->pid = static_cast<uint32_t>(cred.pid);
        connections_.push_back(std::move(c));
        // Ends the first-client limit in Run for good.
        everServed_ = true;
    }
}

// Reads every record there is. A connection that is closing (it left, or
// we could not write to it) is still read to its end: what it said before
// it went (a cancelled wait, say) must count.
void Server::Receive(Connection& c) {
    // After a malformed frame nothing more is read. Drop calls Receive once more, and this stops
    // it from parsing what follows.
    if (c.deaf) return;
    std::vector<uint8_t> buf(w::kMaxFrame);
    for (;;) {
        // With MSG_TRUNC the result is the real length of the record even when it did not fit,
        // which is how the check below notices an oversized frame.
        ssize_t n = ::recv(c.fd, buf.data(), buf.size(), MSG_DONTWAIT | MSG_TRUNC);
        // Nothing more for now. After an interruption the data is still there, and poll reports it
        // again.
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
        if (n <= 0) {
            c.closing = true;  // the process left (or died)
            return;
        }
        w::FrameHeader h{};
        if (static_cast<size_t>(n) > buf.size() || !w::ParseHeader(buf.data(), static_cast<size_t>(n), h)) {
            // No frame boundary can be trusted after this: the client is cut off.
            std::fprintf(stderr, "korv-broker: malformed frame from process %u, connection closed\n", c.pid);
            c.closing = true;
            c.deaf = true;
            return;
        }
        Handle(c, h, buf.data() + w::kHeaderSize, static_cast<size_t>(n) - w::kHeaderSize);
    }
}

// Never closes or destroys anything: a failure only sets closing, so callers may go on using the
// connection and the objects that point to it.
void Server::Send(Connection& c, std::vector<uint8_t> frame) {
    if (c.closing || frame.empty()) return;
    // Sends directly only when nothing is queued; otherwise this frame would overtake older ones.
    // A record goes out whole or not at all, so no rest has to be kept.
    if (c.out.empty()) {
        ssize_t n = ::send(c.fd, frame.data(), frame.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n >= 0) return;
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            c.closing = true;
            return;
        }
    }
    if (c.out.size() >= kMaxQueuedFrames) {
        std::fprintf(stderr, "korv-broker: process %u does not read, connection closed\n", c.pid);
        c.closing = true;
        return;
    }
    // Run sees the queue is not empty, asks poll for POLLOUT and calls Flush when there is room.
    c.out.push_back(std::move(frame));
}

// Sends the queue oldest first. A frame is removed only after it was sent, so one that meets a
// full socket stays at the front for the next round.
void Server::Flush(Connection& c) {
    while (!c.out.empty() && !c.closing) {
        auto& frame = c.out.front();
        ssize_t n = ::send(c.fd, frame.data(), frame.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK) c.closing = true;
            return;
        }
        c.out.pop_front();
    }
}

// A process left: its waits end, its mutexes are abandoned, its handles
// and mailslots go.
void Server::Drop(Connection& c) {
    // Collects ids rather than pointers, because closing handles below can delete objects.
    std::vector<uint32_t> touched;
    for (auto& [id, o] : objects_) {
        auto before = o->waiters.size();
        o->waiters.erase(std::remove_if(o->waiters.begin(), o->waiters.end(),
                                        [&](const Waiter& wt) { return wt.connection == &c; }),
                         o->waiters.end());
        if (before != o->waiters.size()) touched.push_back(id);
    }
    // What it said before it went still counts (a cancel that crossed a
    // grant gives the grant back); new waits of a leaving process do not.
    c.leaving = true;
    // Handle can delete objects during this call, so it must not be made from inside a loop over
    // objects_. Replies go nowhere, since Send ignores a closing connection.
    Receive(c);
    for (auto& [id, o] : objects_) {
        // A second pass over all objects, since the frames just read may have changed them. Grants
        // and ownership name this connection by its address and must go before it is freed.
        bool changed = false;
        for (auto g = o->lastGrant.begin(); g != o->lastGrant.end();)
            g = g->first.first == &c ? o->lastGrant.erase(g) : std::next(g);
        if (o->owner == &c) {
            o->owner = nullptr;
            o->ownerThread = 0;
            o->abandoned = true;
            changed = true;
        }
        if (changed || o->handles.count(&c)) touched.push_back(id);
    }
    // unique removes only neighbors, hence the sort: 4, 7, 4 becomes 4, 7.
    std::sort(touched.begin(), touched.end());
    touched.erase(std::unique(touched.begin(), touched.end()), touched.end());
    for (uint32_t id : touched) {
        SharedObject* o = Find(id);
        if (!o) continue;
        auto it = o->handles.find(&c);
        if (it != o->handles.end()) {
            // Passing the full count closes all of this process's handles at once. If they were
            // the last ones the object is deleted, so it is looked up again before Pump.
            CloseHandleOf(c, *o, it->second);
            o = Find(id);
        }
        if (o) Pump(*o);
    }
    for (auto it = mailslots_.begin(); it != mailslots_.end();)
        it = it->second.owner == &c ? mailslots_.erase(it) : std::next(it);
    DropSessionMessages(c);
    DropWindows(c);
    DropFiles(c);
    ::close(c.fd);
    // The mark by which Run finds the connection and erases it.
    c.fd = -1;
    c.out.clear();
}

SharedObject* Server::Find(uint32_t id) {
    auto it = objects_.find(id);
    return it == objects_.end() ? nullptr : it->second.get();
}

// Only records and announces; the caller has already taken the signal, the ownership or the count.
// The sequence number kept per thread lets a late cancel be matched to this very grant.
void Server::Grant(SharedObject& o, const Waiter& wt, bool abandoned) {
    o.lastGrant[{wt.connection, wt.threadId}] = wt.seq;
    Send(*wt.connection, w::Writer(w::kGranted, 0).U32(o.id).U32(wt.threadId).U32(wt.seq).U32(abandoned).Finish());
}

// Takes back a grant the thread's wait did not use.
void Server::Undo(SharedObject& o, Connection& c, uint32_t thread) {
    // A manual-reset event needs nothing back, since granting it used nothing up. The semaphore
    // stops at its maximum: with a maximum of 1, a release may already have refilled the place
    // this grant took. Pump then offers the object to the next waiter.
    o.lastGrant.erase({&c, thread});
    if (o.kind == w::kEvent && !o.manualReset) o.signaled = true;
    if (o.kind == w::kMutex && o.owner == &c && o.ownerThread == thread) o.owner = nullptr;
    if (o.kind == w::kSemaphore && o.count < o.maximum) ++o.count;
    Pump(o);
}

// Hands the object to queued waiters for as long as it has something to
// give, first come first served.
void Server::Pump(SharedObject& o) {
    // Nothing goes to a process that is leaving.
    o.waiters.erase(std::remove_if(o.waiters.begin(), o.waiters.end(),
                                   [](const Waiter& wt) { return wt.connection->closing; }),
                    o.waiters.end());
    switch (o.kind) {
        case w::kEvent:
            // An auto-reset event is cleared by the first grant, so one signal wakes one waiter. A
            // manual-reset event stays signaled and the loop empties the queue.
            while (o.signaled && !o.waiters.empty()) {
                Waiter wt = o.waiters.front();
                o.waiters.pop_front();
                if (!o.manualReset) o.signaled = false;
                Grant(o, wt, false);
            }
            break;
        case w::kMutex:
            if (!o.owner && !o.waiters.empty()) {
                Waiter wt = o.waiters.front();
                o.waiters.pop_front();
                o.owner = wt.connection;
                o.ownerThread = wt.threadId;
                // The next owner is told once that the mutex was abandoned; the flag is cleared so
                // that later owners are not.
                bool abandoned = o.abandoned;
                o.abandoned = false;
                Grant(o, wt, abandoned);
            }
            break;
        case w::kSemaphore:
            // With a count of 2 and three waiters, the first two are served and the third stays
            // queued.
            while (o.count > 0 && !o.waiters.empty()) {
                Waiter wt = o.waiters.front();
                o.waiters.pop_front();
                --o.count;
                Grant(o, wt, false);
            }
            break;
        default: break;
    }
}

// A process may hold several handles to one object. Closing 1 of 3 leaves 2 and its waits
// untouched; closing the last removes its waits too. The object lives as long as some process has
// a handle, so o may be gone on return.
void Server::CloseHandleOf(Connection& c, SharedObject& o, uint32_t count) {
    auto it = o.handles.find(&c);
    if (it == o.handles.end()) return;
    if (it->second <= count) {
        o.handles.erase(it);
        o.waiters.erase(std::remove_if(o.waiters.begin(), o.waiters.end(),
                                       [&](const Waiter& wt) { return wt.connection == &c; }),
                        o.waiters.end());
    } else {
        it->second -= count;
    }
    if (o.handles.empty()) Delete(o);
}

void Server::Delete(SharedObject& o) {
    // The name and the file go first, because erasing from objects_ destroys o and with it the key
    // and the path.
    names_.erase(o.key);
    if (!o.mappingFile.empty()) ::unlink(o.mappingFile.c_str());
    objects_.erase(o.id);
}

void Server::Open(Connection& c, uint32_t id, w::Reader& r) {
    uint8_t kind = r.U8();
    uint8_t flags = r.U8();
    r.U16();
    uint32_t thread = r.U32();
    int32_t initial = static_cast<int32_t>(r.U32());
    int32_t maximum = static_cast<int32_t>(r.U32());
    uint64_t size = r.U64();
    std::u16string name = r.Str();
    auto reply = [&](uint32_t status, uint32_t object, uint64_t mappingSize) {
        Send(c, w::Writer(w::kOpenObject | w::kReply, id).U32(status).U32(object).U64(mappingSize).Finish());
    };
    if (!r.ok() || !r.AtEnd()) return reply(ERROR_INVALID_DATA, 0, 0);
    // A backslash is refused because the key below uses it as separator; otherwise a name could
    // reach into another session's names or the global ones.
    bool bad = kind < w::kEvent || kind > w::kMapping || name.empty() ||
               name.find(u'\\') != std::u16string::npos;
    // Keeps 0 <= count <= maximum from the start, which the release check relies on.
    if (!bad && kind == w::kSemaphore && (flags & w::kCreate))
        bad = maximum <= 0 || initial < 0 || initial > maximum;
    // A mapping has from 1 byte up to 4 GiB.
    if (!bad && kind == w::kMapping && (flags & w::kCreate)) bad = size == 0 || size > (uint64_t(1) << 32);
    if (bad) return reply(ERROR_INVALID_PARAMETER, 0, 0);

    // For session 3 the name Foo becomes Session\3\Foo, so equal names in different sessions are
    // different objects, while the global form is shared by all sessions.
    std::u16string key = (flags & w::kGlobal) ? u"Global\\" + name : u"Session\\" + Decimal(c.session) + u"\\" + name;
    auto found = names_.find(key);
    if (found != names_.end()) {
        // An existing object keeps its state: the initial values and size in the request are
        // ignored, and the reply gives the real mapping size. All kinds share one set of names, so
        // another kind under the same name is an error.
        SharedObject& o = *objects_.at(found->second);
        if (o.kind != kind) return reply(ERROR_INVALID_HANDLE, 0, 0);
        ++o.handles[&c];
        return reply((flags & w::kCreate) ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS, o.id, o.mappingSize);
    }
    if (!(flags & w::kCreate)) return reply(ERROR_FILE_NOT_FOUND, 0, 0);

    auto o = std::make_unique<SharedObject>();
    // Mailslots draw their ids from the same counter, so an object and a mailslot do not get the
    // same one.
    o->id = nextId_++;
    o->kind = kind;
    o->key = key;
    o->manualReset = flags & w::kManualReset;
    o->signaled = flags & w::kInitialState;
    o->count = initial;
    o->maximum = maximum;
    if (kind == w::kMutex && (flags & w::kInitialOwner)) {
        o->owner = &c;
        o->ownerThread = thread;
    }
    if (kind == w::kMapping) {
        o->mappingSize = size;
        o->mappingFile = mapsDir_ + "/" + Hex8(o->id);
        // The file gets its full size now. The object is entered in the tables only after this
        // worked, so a failure leaves no half-made object behind.
        int fd = ::open(o->mappingFile.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        bool made = fd >= 0 && ::ftruncate(fd, static_cast<off_t>(size)) == 0;
        if (fd >= 0) ::close(fd);
        if (!made) {
            ::unlink(o->mappingFile.c_str());
            return reply(ERROR_NOT_ENOUGH_MEMORY, 0, 0);
        }
    }
    o->handles[&c] = 1;
    uint32_t newId = o->id;
    names_[key] = newId;
    // o is empty after the move, which is why the id was copied before.
    objects_[newId] = std::move(o);
    reply(ERROR_SUCCESS, newId, size);
}

void Server::Handle(Connection& c, const w::FrameHeader& h, const uint8_t* payload, size_t size) {
    w::Reader r(payload, size);
    auto status = [&](uint32_t error) { Send(c, w::Writer(h.type | w::kReply, h.id).U32(error).Finish()); };

    // These notes have layouts of their own and must be caught before the general note parsing
    // below. They get no answer, and before the greeting they are ignored.
    if (h.type == w::kWindowText || h.type == w::kDestroyWindow || h.type == w::kMessageResult) {
        if (c.greeted) WindowNote(c, h, r);
        return;
    }
    if (h.type == w::kSessionAnswer) {
        uint32_t ticket = r.U32();
        uint32_t response = r.U32();
        if (!r.ok() || !r.AtEnd() || !c.greeted) return;
        auto it = sessionMessages_.find(ticket);
        // Only the connection that was asked may answer; an answer for a ticket no longer there is
        // dropped.
        if (it != sessionMessages_.end() && it->second.answerer == &c) Answered(ticket, response);
        return;
    }
    if (w::IsNote(h.type)) {
        uint32_t id = r.U32();
        // Closing notes carry just the id; the other notes add a thread, and a wait or its cancel
        // a sequence number too. Reading a field the note lacks would make it count as malformed.
        uint32_t thread = h.type == w::kClose || h.type == w::kCloseMailslot ? 0 : r.U32();
        uint32_t seq = h.type == w::kWait || h.type == w::kCancel ? r.U32() : 0;
        if (!r.ok() || !r.AtEnd() || !c.greeted) return;  // notes have no answer; a bad one is ignored
        if (h.type == w::kCloseMailslot) {
            auto it = mailslots_.find(id);
            if (it != mailslots_.end() && it->second.owner == &c) mailslots_.erase(it);
            return;
        }
        SharedObject* o = Find(id);
        // Knowing an id is not enough: the process must hold a handle to the object.
        if (!o || !o->handles.count(&c)) return;
        switch (h.type) {
            case w::kWait: {
                if (o->kind == w::kMapping || c.leaving) return;
                // The wait always joins the end of the queue, even when the object is free, so
                // nobody overtakes earlier waiters. Pump may grant it at once; if it did not, the
                // client is told that it is queued.
                o->waiters.push_back({&c, thread, seq});
                Pump(*o);
                bool queued = std::any_of(o->waiters.begin(), o->waiters.end(), [&](const Waiter& wt) {
                    return wt.connection == &c && wt.threadId == thread && wt.seq == seq;
                });
                if (queued) Send(c, w::Writer(w::kQueued, 0).U32(id).U32(thread).U32(seq).Finish());
                break;
            }
            case w::kCancel: {
                auto before = o->waiters.size();
                o->waiters.erase(std::remove_if(o->waiters.begin(), o->waiters.end(),
                                                [&](const Waiter& wt) {
                                                    return wt.connection == &c && wt.threadId == thread &&
                                                           wt.seq == seq;
                                                }),
                                 o->waiters.end());
                // Granted while the cancel was on its way: the client will
                // not use it, and leaves the undoing to us.
                auto granted = o->lastGrant.find({&c, thread});
                // The waiter was not in the queue, so it may have been granted already. The
                // sequence number must match: a late cancel of wait 6 must not take back the grant
                // of wait 7.
                if (before == o->waiters.size() && granted != o->lastGrant.end() && granted->second == seq)
                    Undo(*o, c, thread);
                break;
            }
            case w::kReturn:
                // A grant that arrived after its wait had ended: undo it.
                Undo(*o, c, thread);
                break;
            case w::kAbandon:
                // The thread gave up the mutex without releasing it. The next owner gets it with
                // the abandoned flag set.
                if (o->kind == w::kMutex && o->owner == &c && o->ownerThread == thread) {
                    o->owner = nullptr;
                    o->abandoned = true;
                    Pump(*o);
                }
                break;
            case w::kClose: CloseHandleOf(c, *o, 1); break;
        }
        return;
    }
    if (!w::IsRequest(h.type)) return status(ERROR_INVALID_FUNCTION);
    if (h.type != w::kHello && !c.greeted) return status(ERROR_NOT_READY);

    switch (h.type) {
        case w::kHello: {
            // One greeting per connection: the identity settled by it cannot be changed by a
            // second one.
            if (c.greeted) return status(ERROR_INVALID_FUNCTION);
            r.U32();  // the pid the client believes it has; the socket's word counts
            uint32_t session = r.U32();
            std::u16string user = r.Str();
            std::u16string program = r.Str();
            std::vector<uint8_t> ticket;
            // The ticket is the one optional field. When there is one it must be 16 bytes; an
            // empty one counts as none.
            if (!r.AtEnd()) ticket = r.Bytes();  // the launch ticket, when the process has one
            if (!r.ok() || !r.AtEnd() || (!ticket.empty() && ticket.size() != 16)) return status(ERROR_INVALID_DATA);
            Greet(c, session, user, ticket);
            c.program = program;
            c.greeted = true;
            // The reply carries the session and user that Greet settled, which can differ from
            // those the client sent.
            Send(c, w::Writer(h.type | w::kReply, h.id)
                        .U32(ERROR_SUCCESS)
                        .U32(c.pid)
                        .U32(uint32_t(::getpid()))
                        .U32(c.session)
                        .Str(c.user)
                        .Finish());
            return;
        }
        case w::kLaunchTicket: return LaunchTicket(c, h.id, r);
        case w::kIdentify: return Identify(c, h.id, r);
        case w::kIssueToken: return IssueToken(c, h.id, r);
        case w::kCloseToken: return CloseToken(c, h.id, r);
        case w::kOpenObject: return Open(c, h.id, r);
        case w::kSessions:
            if (!r.AtEnd()) return status(ERROR_INVALID_DATA);
            return Sessions(c, h.id);
        case w::kSessionMessage: return SendSessionMessage(c, h.id, r);
        case w::kNewWindow: return NewWindow(c, h.id, r);
        case w::kFindWindow: return FindWindow(c, h.id, r);
        case w::kWindowInfo: return WindowInfo(c, h.id, r);
        case w::kSendMessage:
        case w::kPostMessage: return RouteMessage(c, h, r);
        case w::kPostThreadMessage: return PostThreadMessage(c, h, r);
        case w::kRegisterMessage: return RegisterMessage(c, h.id, r);
        case w::kFileOpen:
        case w::kFileRelease:
        case w::kFileQuery:
        case w::kFileMarkDelete:
        case w::kFileCarry: return Files(c, h, r);
        case w::kIssueTicket: return IssueTicket(c, h.id, r);
        case w::kRedeemTicket: return RedeemTicket(c, h.id, r);
        case w::kAnswerSessions: {
            uint8_t on = r.U8();
            if (!r.ok() || !r.AtEnd()) return status(ERROR_INVALID_DATA);
            c.screen = on != 0;
            return status(ERROR_SUCCESS);
        }
        case w::kSetEvent:
        case w::kResetEvent:
        case w::kPulseEvent: {
            uint32_t id = r.U32();
            if (!r.ok() || !r.AtEnd()) return status(ERROR_INVALID_DATA);
            SharedObject* o = Find(id);
            if (!o || o->kind != w::kEvent || !o->handles.count(&c)) return status(ERROR_INVALID_HANDLE);
            if (h.type == w::kResetEvent) {
                o->signaled = false;
            } else {
                // A pulse wakes whoever is queued at this moment, one for auto-reset and all for
                // manual-reset, and then clears the signal so that later waiters do not see it.
                o->signaled = true;
                Pump(*o);
                if (h.type == w::kPulseEvent) o->signaled = false;
            }
            return status(ERROR_SUCCESS);
        }
        case w::kReleaseMutex: {
            uint32_t id = r.U32();
            uint32_t thread = r.U32();
            if (!r.ok() || !r.AtEnd()) return status(ERROR_INVALID_DATA);
            SharedObject* o = Find(id);
            if (!o || o->kind != w::kMutex || !o->handles.count(&c)) return status(ERROR_INVALID_HANDLE);
            // The thread must match as well as the process. No recursion is counted here: one
            // release frees the mutex.
            if (o->owner != &c || o->ownerThread != thread) return status(ERROR_NOT_OWNER);
            o->owner = nullptr;
            o->ownerThread = 0;
            Pump(*o);
            return status(ERROR_SUCCESS);
        }
        case w::kReleaseSemaphore: {
            uint32_t id = r.U32();
            int32_t count = static_cast<int32_t>(r.U32());
            if (!r.ok() || !r.AtEnd()) return status(ERROR_INVALID_DATA);
            SharedObject* o = Find(id);
            if (!o || o->kind != w::kSemaphore || !o->handles.count(&c)) return status(ERROR_INVALID_HANDLE);
            if (count <= 0) return status(ERROR_INVALID_PARAMETER);
            // Written as a subtraction because count + o->count could overflow. With a maximum of
            // 5 and a count of 3, releasing 3 is refused without any change, while releasing 2
            // succeeds and answers 3.
            if (count > o->maximum - o->count) return status(ERROR_TOO_MANY_POSTS);
            // Kept before Pump, which may hand out the new places at once and lower the count
            // again.
            int32_t previous = o->count;
            o->count += count;
            Pump(*o);
            Send(c, w::Writer(h.type | w::kReply, h.id).U32(ERROR_SUCCESS).U32(uint32_t(previous)).Finish());
            return;
        }
        case w::kObjectInfo: {
            uint32_t id = r.U32();
            if (!r.ok() || !r.AtEnd()) return status(ERROR_INVALID_DATA);
            SharedObject* o = Find(id);
            if (!o) return status(ERROR_INVALID_HANDLE);
            uint32_t handles = 0;
            for (auto& [conn, n] : o->handles) handles += n;
            Send(c, w::Writer(h.type | w::kReply, h.id)
                        .U32(ERROR_SUCCESS)
                        .U32(uint32_t(o->waiters.size()))
                        .U32(handles)
                        .U32(o->owner ? o->owner->pid : 0)
                        .Finish());
            return;
        }
        case w::kSessionOf: {
            uint32_t pid = r.U32();
            if (!r.ok() || !r.AtEnd()) return status(ERROR_INVALID_DATA);
            if (!Alive(pid)) return status(ERROR_INVALID_PARAMETER);
            // For a greeted process the session it was granted is the answer; its environment is
            // read only when no such connection is found.
            for (auto& other : connections_) {
                if (other->greeted && other->pid == pid && !other->closing) {
                    Send(c, w::Writer(h.type | w::kReply, h.id).U32(ERROR_SUCCESS).U32(other->session).Finish());
                    return;
                }
            }
            uint32_t session = 0;
            if (!SessionFromEnvironment(root_, pid, session)) return status(ERROR_INVALID_PARAMETER);
            Send(c, w::Writer(h.type | w::kReply, h.id).U32(ERROR_SUCCESS).U32(session).Finish());
            return;
        }
        case w::kProcesses: {
            if (!r.AtEnd()) return status(ERROR_INVALID_DATA);
            w::Writer out(h.type | w::kReply, h.id);
            uint32_t n = 0;
            auto listed = [](const std::unique_ptr<Connection>& other) {
                return other->greeted && !other->closing && Alive(other->pid);
            };
            // The number of entries comes before the entries in the frame, so they are counted in
            // a pass of their own.
            for (auto& other : connections_) n += listed(other);
            out.U32(ERROR_SUCCESS).U32(n);
            for (auto& other : connections_)
                if (listed(other)) out.U32(other->pid).U32(other->session).Str(other->user).Str(other->program);
            auto frame = out.Finish();
            // Send drops an empty frame without a word, and the client would wait for a reply that
            // never comes; it gets an error instead.
            if (frame.empty()) return status(ERROR_MORE_DATA);
            Send(c, std::move(frame));
            return;
        }
        case w::kCreateMailslot: {
            uint32_t maxSize = r.U32();
            std::u16string name = r.Str();
            if (!r.ok() || !r.AtEnd() || name.empty()) return status(ERROR_INVALID_DATA);
            // Mailslot names are compared across all sessions, so a name can be taken once per
            // broker.
            for (auto& [id, slot] : mailslots_)
                if (slot.name == name) return status(ERROR_ALREADY_EXISTS);
            Mailslot slot{nextId_++, name, maxSize, &c};
            mailslots_[slot.id] = slot;
            Send(c, w::Writer(h.type | w::kReply, h.id).U32(ERROR_SUCCESS).U32(slot.id).Finish());
            return;
        }
        case w::kOpenMailslot:
        case w::kWriteMailslot:
        case w::kWriteNetMailslot: return WriteMailslot(c, h, r);
    }
    // Reached by a type that counts as a request but has no case above.
    status(ERROR_INVALID_FUNCTION);
}

}  // namespace korv::broker

// The server side: endpoints, registered interfaces, listening and the
// calls. One thread of the process watches every endpoint and association
// (an event loop); what may block (redeeming a ticket at a broker, a call's
// routine) runs on a small pool of threads. Associations are bounded in all
// and per caller, and one that waits too long is closed, so idle or
// half-made associations cost neither threads nor much memory. Calls beyond
// the allowed number wait for their turn in the order they came; the
// security callback runs before every call.
#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "plat/clock.h"
#include "plat/machine.h"
#include "plat/network.h"
#include "plat/rpc_bounds.h"
#include "net_text.h"
#include "rpc_internal.h"

namespace plat::rpc {

namespace {

using namespace detail;
using net_text::EqualNoCase;
using SteadyClock = std::chrono::steady_clock;

struct Endpoint {
    std::string root;
    Protseq protseq;
    std::string file;
    int fd = -1;
};

struct Registered {
    const Interface* iface = nullptr;
    RPC_IF_CALLBACK_FN* callback = nullptr;
    unsigned maxCalls = RPC_C_LISTEN_MAX_CALLS_DEFAULT;
};

struct State {
    std::mutex m;
    std::condition_variable cv;
    std::vector<Endpoint> endpoints;
    std::vector<Registered> interfaces;
    bool listening = false;
    bool waitingInListen = false;
    unsigned maxCalls = RPC_C_LISTEN_MAX_CALLS_DEFAULT;
    unsigned active = 0;          // calls running their routine
    uint64_t nextTurn = 0;        // handed to the next call that arrives
    uint64_t admitted = 0;        // turns let in (or turned away) so far
    ServerBounds bounds;
};

State& S() {
    static auto* s = new State;  // lives as long as the threads that use it
    return *s;
}

ServerBounds Bounds() {
    std::lock_guard lock(S().m);
    return S().bounds;
}

thread_local CallBinding* tCurrentCall = nullptr;

// Who the ticket of a bind names, asked of the broker of the computer it
// claims; nothing when it cannot be redeemed.
std::optional<CallBinding> Redeem(const wire::Auth& auth) {
    if (auth.type != RPC_C_AUTHN_WINNT || auth.level < RPC_C_AUTHN_LEVEL_CONNECT ||
        auth.level > RPC_C_AUTHN_LEVEL_PKT_PRIVACY)
        return std::nullopt;
    auto ticket = wire::DecodeTicket(auth.value);
    if (!ticket) return std::nullopt;
    std::string root;
    if (LocateServer(ticket->computer, root) != RPC_S_OK) return std::nullopt;
    TicketHolder holder;
    if (!RedeemTicket(root, ticket->id, holder) || !EqualNoCase(holder.computer, ticket->computer))
        return std::nullopt;
    CallBinding call;
    call.authenticated = true;
    Identity& id = call.identity;
    id.computer = holder.computer;
    id.user = holder.user;
    id.session = holder.session;
    id.process = holder.process;
    id.authnLevel = auth.level;
    // Another computer's user counts as our user of that name, else a guest.
    id.localUser = u"Guest";
    for (const auto& u : machine::Current().users)
        if (EqualNoCase(u.name, holder.user)) {
            id.localUser = u.name;
            id.administrator = u.administrator;
        }
    call.privs = holder.computer + u"\\" + holder.user;
    return call;
}

const Registered* FindInterface(const SyntaxId& id) {
    for (const auto& r : S().interfaces)
        if (std::memcmp(&r.iface->id.uuid, &id.uuid, sizeof(GUID)) == 0 && r.iface->id.major == id.major &&
            id.minor <= r.iface->id.minor)
            return &r;
    return nullptr;
}

// Waits for the call's turn: first come, first served, at most maxCalls at
// once. False when listening stopped meanwhile.
bool Admit() {
    State& s = S();
    std::unique_lock lock(s.m);
    uint64_t turn = s.nextTurn++;
    s.cv.wait(lock, [&] { return s.admitted == turn && (s.active < s.maxCalls || !s.listening); });
    ++s.admitted;
    bool go = s.listening;
    if (go) ++s.active;
    s.cv.notify_all();
    return go;
}

void Leave() {
    State& s = S();
    std::lock_guard lock(s.m);
    --s.active;
    s.cv.notify_all();
}

// The management query: answered at once, whatever calls wait.
RPC_STATUS ServeManagement(const wire::Request& request, std::vector<uint8_t>& out) {
    if (request.opnum != kMgmtIsServerListening) return RPC_S_PROCNUM_OUT_OF_RANGE;
    NdrWriter w;
    {
        std::lock_guard lock(S().m);
        w.Long(S().listening ? 1 : 0);
    }
    w.Long(0);
    out = w.Take();
    return RPC_S_OK;
}

RPC_STATUS Serve(CallBinding& call, const SyntaxId& bound, const wire::Request& request, std::vector<uint8_t>& out) {
    State& s = S();
    if (bound == kMgmtInterface) return ServeManagement(request, out);
    Registered reg;
    {
        std::lock_guard lock(s.m);
        const Registered* r = FindInterface(bound);
        if (!r) return RPC_S_UNKNOWN_IF;
        if (!s.listening) return RPC_S_NOT_LISTENING;
        reg = *r;
    }
    if (reg.callback) {
        RPC_STATUS refused = reg.callback(const_cast<Interface*>(reg.iface), &call);
        if (refused != RPC_S_OK) return refused;
    }
    if (request.opnum >= reg.iface->routineCount || !reg.iface->routines) return RPC_S_PROCNUM_OUT_OF_RANGE;
    if (!Admit()) return RPC_S_NOT_LISTENING;
    NdrReader in(request.stub.data(), request.stub.size());
    NdrWriter w;
    tCurrentCall = &call;
    RPC_STATUS st = reg.iface->routines[request.opnum](&call, *reg.iface, in, w);
    tCurrentCall = nullptr;
    Leave();
    out = w.Take();
    return st;
}

// What a worker sends may wait for a slow reader this long (real time)
// before the association is given up.
constexpr int kSendWaitMs = 30000;

// Sends on a non-blocking socket. `waitMs` 0: only what goes at once (the
// event loop never waits on a peer); otherwise waits that long for room.
bool Send(int fd, const std::vector<uint8_t>& bytes, int waitMs) {
    size_t at = 0;
    while (at < bytes.size()) {
        ssize_t n = ::send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            at += size_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && waitMs > 0) {
            pollfd p{fd, POLLOUT, 0};
            if (::poll(&p, 1, waitMs) > 0) continue;
        }
        return false;
    }
    return true;
}

std::vector<uint8_t> FaultPdu(uint32_t callId, RPC_STATUS status) {
    wire::Fault f;
    f.callId = callId;
    f.status = wire::FaultStatus(status);
    return wire::Encode(f);
}

// ---- the event loop and its workers ----------------------------------------

struct Watched {
    enum Kind { kListener, kAssociation, kWake } kind;
    explicit Watched(Kind k) : kind(k) {}
};

struct Listener : Watched {
    Listener(int f, std::string text) : Watched(kListener), fd(f), endpointText(std::move(text)) {}
    int fd;
    std::string endpointText;
};

// One association. The event loop owns it; while `busy` a worker has it
// and the loop touches nothing of it but the flag.
struct Association : Watched {
    Association() : Watched(kAssociation) {}
    int fd = -1;
    const Listener* listener = nullptr;
    uint64_t serial = 0;              // the order associations came in
    bool busy = false;
    SteadyClock::time_point deadline;  // closed when it passes while not busy
    std::vector<uint8_t> in;          // the fragment being read
    std::optional<wire::Bind> bind;   // once bound
    uint16_t maxFrag = wire::kMaxFrag;
    CallBinding call;
    std::u16string caller;            // "COMPUTER\USER" once authenticated
    wire::Request request;            // the call being gathered
    bool first = true;
    bool closeAfter = false;          // set by a worker: the peer is gone
};

struct Task {
    enum Kind { RedeemTicket, RunCall } kind;
    Association* a;
};

class Loop {
public:
    Loop() {
        epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
        wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        epoll_event e{};
        e.events = EPOLLIN;
        e.data.ptr = &wake_;
        ::epoll_ctl(epoll_, EPOLL_CTL_ADD, wakeFd_, &e);
        std::thread([this] { Run(); }).detach();
    }

    void AddListener(int fd, std::string text) {
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        auto* l = new Listener(fd, std::move(text));  // endpoints live as long as the process
        epoll_event e{};
        e.events = EPOLLIN;
        e.data.ptr = l;
        ::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &e);
    }

    unsigned Open() {
        std::lock_guard lock(countLock_);
        return open_;
    }
    unsigned Threads() {
        std::lock_guard lock(poolLock_);
        return 1 + threads_;
    }

private:
    // ---- the loop's own thread
    void Run() {
        epoll_event events[64];
        for (;;) {
            const int n = ::epoll_wait(epoll_, events, 64, NextTimeoutMs());
            if (n < 0 && errno != EINTR) return;
            for (int i = 0; i < n; ++i) {
                auto* w = static_cast<Watched*>(events[i].data.ptr);
                if (w->kind == Watched::kWake) {
                    uint64_t v;
                    while (::read(wakeFd_, &v, sizeof v) > 0) {
                    }
                    TakeFinished();
                } else if (w->kind == Watched::kListener) {
                    AcceptAll(static_cast<Listener*>(w));
                }
            }
            // Associations after the listeners: one closed above is not
            // looked at again (its events carry its address).
            for (int i = 0; i < n; ++i) {
                auto* w = static_cast<Watched*>(events[i].data.ptr);
                if (w->kind != Watched::kAssociation) continue;
                auto it = all_.find(static_cast<Association*>(w));
                if (it != all_.end() && !(*it)->busy) ReadFrom(*it);
            }
            Expire();
        }
    }

    int NextTimeoutMs() const {
        // Bounds and the clock's scale may change: look again within a second.
        auto next = SteadyClock::now() + std::chrono::seconds(1);
        for (Association* a : all_)
            if (!a->busy) next = std::min(next, a->deadline);
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(next - SteadyClock::now()).count();
        return int(std::clamp<long long>(left, 0, 1000));
    }

    void AcceptAll(Listener* l) {
        for (;;) {
            const int fd = ::accept4(l->fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd < 0) {
                if (errno == EINTR || errno == ECONNABORTED) continue;
                // Out of descriptors: one without a ticket makes room, else
                // the rest wait in the backlog. EAGAIN: all taken.
                if ((errno == EMFILE || errno == ENFILE) && MakeRoom()) continue;
                return;
            }
            const ServerBounds bounds = Bounds();
            if (all_.size() >= bounds.associations && !MakeRoom()) {
                ::close(fd);
                continue;
            }
            auto* a = new Association;
            a->fd = fd;
            a->listener = l;
            a->serial = ++serial_;
            a->deadline = plat::clock::Deadline(bounds.unauthenticatedMs);
            epoll_event e{};
            e.events = EPOLLIN;
            e.data.ptr = a;
            if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &e) != 0) {
                ::close(fd);
                delete a;
                continue;
            }
            all_.insert(a);
            Count(+1);
        }
    }

    // Full: the oldest association that has shown no ticket makes room; an
    // authenticated caller's is never taken by a stranger's. False when
    // there is none such.
    bool MakeRoom() {
        Association* oldest = nullptr;
        for (Association* a : all_)
            if (!a->busy && a->caller.empty() && (!oldest || a->serial < oldest->serial)) oldest = a;
        if (!oldest) return false;
        Close(oldest);
        return true;
    }

    void Close(Association* a) {
        ::epoll_ctl(epoll_, EPOLL_CTL_DEL, a->fd, nullptr);
        ::close(a->fd);
        all_.erase(a);
        delete a;
        Count(-1);
    }

    void Count(int d) {
        std::lock_guard lock(countLock_);
        open_ += d;
    }

    // While a worker has it the association is out of the set altogether:
    // a hang-up is reported whatever events are asked for, and the loop
    // must not spin on one it may not touch.
    void Watch(Association* a, bool reading) {
        epoll_event e{};
        e.events = EPOLLIN;
        e.data.ptr = a;
        ::epoll_ctl(epoll_, reading ? EPOLL_CTL_ADD : EPOLL_CTL_DEL, a->fd, &e);
    }

    // Reads what the peer sent, a fragment at a time, and acts on each
    // whole one until the association goes to a worker or is closed.
    void ReadFrom(Association* a) {
        for (;;) {
            size_t want = wire::kHeaderSize;
            wire::CommonHeader h;
            if (a->in.size() >= wire::kHeaderSize) {
                if (!wire::ParseHeader(a->in.data(), a->in.size(), h)) return Close(a);
                want = h.fragLength;
            }
            if (a->in.size() < want) {
                const size_t have = a->in.size();
                a->in.resize(want);
                const ssize_t n = ::recv(a->fd, a->in.data() + have, want - have, MSG_DONTWAIT);
                if (n <= 0) {
                    a->in.resize(have);
                    if (n < 0 && errno == EINTR) continue;
                    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
                    return Close(a);  // the peer closed, or the socket failed
                }
                a->in.resize(have + size_t(n));
                continue;
            }
            std::vector<uint8_t> pdu;
            pdu.swap(a->in);
            if (!Act(a, pdu)) return;
        }
    }

    // One whole fragment; false when the association went to a worker or
    // was closed.
    bool Act(Association* a, const std::vector<uint8_t>& pdu) {
        if (!a->bind) return OnBind(a, pdu);
        auto part = wire::DecodeRequestFragment(pdu);
        if (!part || bool(pdu[3] & wire::kFirstFrag) != a->first || (!a->first && part->callId != a->request.callId) ||
            (!a->first && a->request.stub.size() + part->stub.size() > wire::kMaxCallBytes)) {
            Send(a->fd, FaultPdu(a->first && part ? part->callId : a->request.callId, RPC_S_PROTOCOL_ERROR), 0);
            Close(a);
            return false;
        }
        if (a->first) a->request = std::move(*part);
        else a->request.stub.insert(a->request.stub.end(), part->stub.begin(), part->stub.end());
        a->first = false;
        if (!(pdu[3] & wire::kLastFrag)) return true;
        a->first = true;
        if (a->bind->abstract == kMgmtInterface) {
            std::vector<uint8_t> out;
            const RPC_STATUS st = ServeManagement(a->request, out);
            if (!Respond(a, st, out, 0)) {
                Close(a);
                return false;
            }
            Refresh(a);
            return true;
        }
        Hand(a, Task::RunCall);
        return false;
    }

    bool OnBind(Association* a, const std::vector<uint8_t>& pdu) {
        a->bind = wire::DecodeBind(pdu);
        if (!a->bind) {
            wire::BindNak nak;
            wire::CommonHeader h;
            if (wire::ParseHeader(pdu.data(), pdu.size(), h)) nak.callId = h.callId;
            Send(a->fd, wire::Encode(nak), 0);
            Close(a);
            return false;
        }
        bool accepted = false;
        if (a->bind->transfer == kNdr20) {
            std::lock_guard lock(S().m);
            accepted = a->bind->abstract == kMgmtInterface || FindInterface(a->bind->abstract);
        }
        if (!accepted) {
            Send(a->fd, wire::Encode(Ack(a, accepted)), 0);
            Close(a);
            return false;
        }
        if (a->bind->auth) {
            Hand(a, Task::RedeemTicket);
            return false;
        }
        return Bound(a);
    }

    wire::BindAck Ack(const Association* a, bool accepted) const {
        wire::BindAck ack;
        ack.callId = a->bind->callId;
        ack.assocGroup = 0x12345;
        ack.secondaryAddress = a->listener->endpointText;
        ack.transfer = kNdr20;
        if (!accepted) {
            ack.result = wire::kProviderRejection;
            ack.reason = a->bind->transfer == kNdr20 ? wire::kAbstractSyntaxNotSupported
                                                     : wire::kTransferSyntaxesNotSupported;
            ack.transfer = SyntaxId{};
        }
        ack.maxXmit = std::min<uint16_t>(wire::kMaxFrag, a->bind->maxRecv);
        return ack;
    }

    // The bind is answered once its ticket (if any) was redeemed: within
    // the caller's bound, the association is accepted.
    bool Bound(Association* a) {
        const ServerBounds bounds = Bounds();
        if (a->call.authenticated) {
            a->caller = a->call.privs;
            for (char16_t& c : a->caller) c = net_text::Upper(c);
            unsigned mine = 0;
            Association* oldestIdle = nullptr;
            for (Association* other : all_) {
                if (other == a || other->caller != a->caller) continue;
                ++mine;
                if (!other->busy && (!oldestIdle || other->serial < oldestIdle->serial)) oldestIdle = other;
            }
            if (mine >= bounds.perCaller) {
                if (!oldestIdle) {
                    wire::BindNak nak;
                    nak.callId = a->bind->callId;
                    nak.reason = kNakLocalLimitExceeded;
                    Send(a->fd, wire::Encode(nak), 0);
                    Close(a);
                    return false;
                }
                Close(oldestIdle);
            }
        }
        if (!Send(a->fd, wire::Encode(Ack(a, true)), 0)) {
            Close(a);
            return false;
        }
        a->maxFrag = std::max<uint16_t>(64, std::min<uint16_t>(wire::kMaxFrag, a->bind->maxRecv));
        Refresh(a);
        return true;
    }

    // An authenticated association waits the idle time from its last
    // answer; one without a ticket keeps the deadline it came in with.
    void Refresh(Association* a) {
        if (a->call.authenticated) a->deadline = plat::clock::Deadline(Bounds().idleMs);
    }

    bool Respond(Association* a, RPC_STATUS st, std::vector<uint8_t>& out, int waitMs) {
        if (st != RPC_S_OK) return Send(a->fd, FaultPdu(a->request.callId, st), waitMs);
        wire::Response response;
        response.callId = a->request.callId;
        response.contextId = a->request.contextId;
        response.stub = std::move(out);
        for (const auto& fragment : wire::Encode(response, a->maxFrag))
            if (!Send(a->fd, fragment, waitMs)) return false;
        return true;
    }

    void Expire() {
        const auto now = SteadyClock::now();
        std::vector<Association*> late;
        for (Association* a : all_)
            if (!a->busy && a->deadline <= now) late.push_back(a);
        for (Association* a : late) Close(a);
    }

    // ---- handing work to the workers and taking it back
    void Hand(Association* a, Task::Kind kind) {
        a->busy = true;
        Watch(a, false);
        const unsigned workers = std::max(1u, Bounds().workers);
        std::lock_guard lock(poolLock_);
        tasks_.push_back({kind, a});
        if (idle_ == 0 && threads_ < workers) {
            ++threads_;
            std::thread([this] { Work(); }).detach();
        }
        poolCv_.notify_one();
    }

    void Work() {
        for (;;) {
            Task t;
            {
                std::unique_lock lock(poolLock_);
                ++idle_;
                poolCv_.wait(lock, [&] { return !tasks_.empty(); });
                --idle_;
                t = tasks_.front();
                tasks_.pop_front();
            }
            Association* a = t.a;
            if (t.kind == Task::RedeemTicket) {
                if (auto who = Redeem(*a->bind->auth)) a->call = *who;
            } else {
                std::vector<uint8_t> out;
                const RPC_STATUS st = Serve(a->call, a->bind->abstract, a->request, out);
                a->closeAfter = !Respond(a, st, out, kSendWaitMs);
                a->request = wire::Request{};
            }
            {
                std::lock_guard lock(finishedLock_);
                finished_.push_back(t);
            }
            const uint64_t one = 1;
            (void)!::write(wakeFd_, &one, sizeof one);
        }
    }

    void TakeFinished() {
        std::vector<Task> done;
        {
            std::lock_guard lock(finishedLock_);
            done.swap(finished_);
        }
        for (const Task& t : done) {
            Association* a = t.a;
            a->busy = false;
            if (a->closeAfter) {
                Close(a);
                continue;
            }
            if (t.kind == Task::RedeemTicket) {
                if (!Bound(a)) continue;
            } else {
                Refresh(a);
            }
            Watch(a, true);
            ReadFrom(a);  // what came meanwhile (level-triggered: a later wait sees it too)
        }
    }

    static constexpr uint16_t kNakLocalLimitExceeded = 2;

    int epoll_ = -1, wakeFd_ = -1;
    Watched wake_{Watched::kWake};
    std::set<Association*> all_;  // the loop's thread only
    uint64_t serial_ = 0;
    std::mutex countLock_;
    unsigned open_ = 0;
    std::mutex poolLock_;
    std::condition_variable poolCv_;
    std::deque<Task> tasks_;
    unsigned threads_ = 0, idle_ = 0;
    std::mutex finishedLock_;
    std::vector<Task> finished_;
};

Loop& TheLoop() {
    static auto* loop = new Loop;  // lives as long as its threads
    return *loop;
}

}  // namespace

namespace detail {

CallBinding* AsCall(RPC_BINDING_HANDLE h) {
    auto* c = static_cast<CallBinding*>(h);
    return c && c->magic == kCallMagic ? c : nullptr;
}

CallBinding* CurrentCall() { return tCurrentCall; }

}  // namespace detail

ServerBounds GetServerBounds() { return Bounds(); }

void SetServerBounds(const ServerBounds& bounds) {
    std::lock_guard lock(S().m);
    S().bounds = bounds;
}

unsigned OpenAssociations() { return TheLoop().Open(); }
unsigned ServerThreads() { return TheLoop().Threads(); }

unsigned WaitingCalls() {
    std::lock_guard lock(S().m);
    return unsigned(S().nextTurn - S().admitted);
}

RPC_STATUS CallerIdentity(RPC_BINDING_HANDLE call, Identity& out) {
    CallBinding* c = call ? AsCall(call) : CurrentCall();
    if (!c) return RPC_S_INVALID_BINDING;
    if (!c->authenticated) return RPC_S_BINDING_HAS_NO_AUTH;
    out = c->identity;
    return RPC_S_OK;
}

}  // namespace plat::rpc

using namespace plat::rpc;
using namespace plat::rpc::detail;

using plat::net_text::Text;

RPC_STATUS RPC_ENTRY RpcServerUseProtseqEpW(RPC_WSTR Protseq, unsigned int MaxCalls, RPC_WSTR Endpoint,
                                            void* SecurityDescriptor) {
    auto p = ParseProtseq(Text(Protseq));
    if (!p) return RPC_S_INVALID_RPC_PROTSEQ;
    if (!Supported(*p)) return RPC_S_PROTSEQ_NOT_SUPPORTED;
    std::string file;
    RPC_STATUS st = EndpointFile(*p, Text(Endpoint), file);
    if (st != RPC_S_OK) return st;
    std::string root = plat::machine::Root();
    if (root.empty()) return RPC_S_CANT_CREATE_ENDPOINT;
    State& s = S();
    std::lock_guard lock(s.m);
    for (const auto& e : s.endpoints)
        if (e.root == root && e.protseq == *p && e.file == file) return RPC_S_OK;  // ours already
    int fd = -1;
    st = CreateEndpoint(root, *p, file, fd);
    if (st != RPC_S_OK) return st;
    s.endpoints.push_back({root, *p, file, fd});
    std::string text;
    for (char16_t c : Text(Endpoint)) text += char(c < 0x80 ? c : '?');
    TheLoop().AddListener(fd, text);
    return RPC_S_OK;
}

RPC_STATUS RPC_ENTRY RpcServerRegisterIfEx(RPC_IF_HANDLE IfSpec, UUID* MgrTypeUuid, RPC_MGR_EPV* MgrEpv,
                                           unsigned int Flags, unsigned int MaxCalls,
                                           RPC_IF_CALLBACK_FN* IfCallback) {
    auto* iface = static_cast<const Interface*>(IfSpec);
    if (!iface || !iface->routines) return RPC_S_INVALID_ARG;
    State& s = S();
    std::lock_guard lock(s.m);
    for (const auto& r : s.interfaces)
        if (r.iface->id == iface->id) return RPC_S_TYPE_ALREADY_REGISTERED;
    s.interfaces.push_back({iface, IfCallback, MaxCalls ? MaxCalls : 1u});
    return RPC_S_OK;
}

RPC_STATUS RPC_ENTRY RpcServerRegisterIf(RPC_IF_HANDLE IfSpec, UUID* MgrTypeUuid, RPC_MGR_EPV* MgrEpv) {
    return RpcServerRegisterIfEx(IfSpec, MgrTypeUuid, MgrEpv, 0, RPC_C_LISTEN_MAX_CALLS_DEFAULT, nullptr);
}

RPC_STATUS RPC_ENTRY RpcServerUnregisterIf(RPC_IF_HANDLE IfSpec, UUID* MgrTypeUuid,
                                           unsigned int WaitForCallsToComplete) {
    State& s = S();
    std::unique_lock lock(s.m);
    auto before = s.interfaces.size();
    auto* iface = static_cast<const Interface*>(IfSpec);
    s.interfaces.erase(std::remove_if(s.interfaces.begin(), s.interfaces.end(),
                                      [&](const Registered& r) { return !iface || r.iface->id == iface->id; }),
                       s.interfaces.end());
    if (before == s.interfaces.size() && iface) return RPC_S_UNKNOWN_IF;
    if (WaitForCallsToComplete) s.cv.wait(lock, [&] { return s.active == 0; });
    return RPC_S_OK;
}

RPC_STATUS RPC_ENTRY RpcServerListen(unsigned int MinimumCallThreads, unsigned int MaxCalls, unsigned int DontWait) {
    State& s = S();
    std::unique_lock lock(s.m);
    if (s.listening) return RPC_S_ALREADY_LISTENING;
    if (MaxCalls == 0 || MinimumCallThreads > MaxCalls) return RPC_S_MAX_CALLS_TOO_SMALL;
    std::string root = plat::machine::Root();
    bool any = std::any_of(s.endpoints.begin(), s.endpoints.end(), [&](const Endpoint& e) { return e.root == root; });
    if (!any) return RPC_S_NO_PROTSEQS_REGISTERED;
    unsigned limit = MaxCalls;
    for (const auto& r : s.interfaces) limit = std::min(limit, r.maxCalls);
    s.maxCalls = std::max(1u, limit);
    s.listening = true;
    s.cv.notify_all();
    if (DontWait) return RPC_S_OK;
    s.waitingInListen = true;
    s.cv.wait(lock, [&] { return !s.listening; });
    s.cv.wait(lock, [&] { return s.active == 0; });
    s.waitingInListen = false;
    return RPC_S_OK;
}

RPC_STATUS RPC_ENTRY RpcMgmtStopServerListening(RPC_BINDING_HANDLE Binding) {
    if (Binding) return RPC_S_ACCESS_DENIED;  // stopping another server is not offered
    State& s = S();
    std::lock_guard lock(s.m);
    if (!s.listening) return RPC_S_NOT_LISTENING;
    s.listening = false;
    s.cv.notify_all();
    return RPC_S_OK;
}

RPC_STATUS RPC_ENTRY RpcMgmtWaitServerListen(void) {
    State& s = S();
    std::unique_lock lock(s.m);
    if (!s.listening) return RPC_S_NOT_LISTENING;
    if (s.waitingInListen) return RPC_S_ALREADY_LISTENING;
    s.cv.wait(lock, [&] { return !s.listening; });
    s.cv.wait(lock, [&] { return s.active == 0; });
    return RPC_S_OK;
}

RPC_STATUS RPC_ENTRY RpcBindingInqAuthClientW(RPC_BINDING_HANDLE ClientBinding, RPC_AUTHZ_HANDLE* Privs,
                                              RPC_WSTR* ServerPrincName, ULONG* AuthnLevel, ULONG* AuthnSvc,
                                              ULONG* AuthzSvc) {
    CallBinding* c = ClientBinding ? AsCall(ClientBinding) : CurrentCall();
    if (!c) return ClientBinding ? RPC_S_INVALID_BINDING : RPC_S_NO_CALL_ACTIVE;
    if (!c->authenticated) return RPC_S_BINDING_HAS_NO_AUTH;
    if (Privs) *Privs = const_cast<char16_t*>(c->privs.c_str());
    if (ServerPrincName) *ServerPrincName = nullptr;  // no principal names here
    if (AuthnLevel) *AuthnLevel = c->identity.authnLevel;
    if (AuthnSvc) *AuthnSvc = RPC_C_AUTHN_WINNT;
    if (AuthzSvc) *AuthzSvc = RPC_C_AUTHZ_NONE;
    return RPC_S_OK;
}

// The server side: endpoints, registered interfaces, listening and the
// calls. Each endpoint has a thread that accepts associations; each
// association has a thread that reads its PDUs. Calls beyond the allowed
// number wait for their turn in the order they came; the security callback
// runs before every call.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "plat/machine.h"
#include "plat/network.h"
#include "net_text.h"
#include "rpc_internal.h"

namespace plat::rpc {

namespace {

using namespace detail;
using net_text::EqualNoCase;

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
};

State& S() {
    static auto* s = new State;  // lives as long as the threads that use it
    return *s;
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

void SendFault(int fd, uint32_t callId, RPC_STATUS status) {
    wire::Fault f;
    f.callId = callId;
    f.status = wire::FaultStatus(status);
    SendAll(fd, wire::Encode(f));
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

RPC_STATUS Serve(CallBinding& call, const SyntaxId& bound, const wire::Request& request, std::vector<uint8_t>& out) {
    State& s = S();
    if (bound == kMgmtInterface) {
        if (request.opnum != kMgmtIsServerListening) return RPC_S_PROCNUM_OUT_OF_RANGE;
        NdrWriter w;
        {
            std::lock_guard lock(s.m);
            w.Long(s.listening ? 1 : 0);
        }
        w.Long(0);
        out = w.Take();
        return RPC_S_OK;
    }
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

// One association: a bind, then requests on it.
void Associate(int fd, std::string endpointText) {
    std::vector<uint8_t> pdu;
    if (!ReadFragment(fd, pdu)) return (void)::close(fd);
    auto bind = wire::DecodeBind(pdu);
    if (!bind) {
        wire::BindNak nak;
        wire::CommonHeader h;
        if (wire::ParseHeader(pdu.data(), pdu.size(), h)) nak.callId = h.callId;
        SendAll(fd, wire::Encode(nak));
        return (void)::close(fd);
    }
    wire::BindAck ack;
    ack.callId = bind->callId;
    ack.assocGroup = 0x12345;
    ack.secondaryAddress = endpointText;
    ack.transfer = kNdr20;
    bool accepted = false;
    if (!(bind->transfer == kNdr20)) {
        ack.result = wire::kProviderRejection;
        ack.reason = wire::kTransferSyntaxesNotSupported;
        ack.transfer = SyntaxId{};
    } else {
        std::lock_guard lock(S().m);
        accepted = bind->abstract == kMgmtInterface || FindInterface(bind->abstract);
        if (!accepted) {
            ack.result = wire::kProviderRejection;
            ack.reason = wire::kAbstractSyntaxNotSupported;
            ack.transfer = SyntaxId{};
        }
    }
    ack.maxXmit = std::min<uint16_t>(wire::kMaxFrag, bind->maxRecv);
    CallBinding call;
    if (accepted && bind->auth)
        if (auto who = Redeem(*bind->auth)) call = *who;
    if (!SendAll(fd, wire::Encode(ack)) || !accepted) return (void)::close(fd);
    uint16_t maxFrag = std::max<uint16_t>(64, std::min<uint16_t>(wire::kMaxFrag, bind->maxRecv));

    for (;;) {
        wire::Request request;
        bool first = true, bad = false;
        for (;;) {
            if (!ReadFragment(fd, pdu)) return (void)::close(fd);
            auto part = wire::DecodeRequestFragment(pdu);
            if (!part || bool(pdu[3] & wire::kFirstFrag) != first || (!first && part->callId != request.callId)) {
                bad = true;
                break;
            }
            if (first) request = *part;
            else request.stub.insert(request.stub.end(), part->stub.begin(), part->stub.end());
            if (request.stub.size() > wire::kMaxCallBytes) {
                bad = true;
                break;
            }
            first = false;
            if (pdu[3] & wire::kLastFrag) break;
        }
        if (bad) {
            SendFault(fd, request.callId, RPC_S_PROTOCOL_ERROR);
            return (void)::close(fd);
        }
        std::vector<uint8_t> out;
        RPC_STATUS st = Serve(call, bind->abstract, request, out);
        if (st != RPC_S_OK) {
            SendFault(fd, request.callId, st);
            continue;
        }
        wire::Response response;
        response.callId = request.callId;
        response.contextId = request.contextId;
        response.stub = std::move(out);
        for (const auto& fragment : wire::Encode(response, maxFrag))
            if (!SendAll(fd, fragment)) return (void)::close(fd);
    }
}

void AcceptLoop(int listenFd, std::string endpointText) {
    for (;;) {
        int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return;
        }
        std::thread(Associate, fd, endpointText).detach();
    }
}

}  // namespace

namespace detail {

CallBinding* AsCall(RPC_BINDING_HANDLE h) {
    auto* c = static_cast<CallBinding*>(h);
    return c && c->magic == kCallMagic ? c : nullptr;
}

CallBinding* CurrentCall() { return tCurrentCall; }

}  // namespace detail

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
    std::thread(AcceptLoop, fd, text).detach();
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

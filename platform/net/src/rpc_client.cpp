// The client side: string bindings, binding handles and calls. A call is
// one association: connect, bind (with the caller's identity ticket when
// authentication is set), request, response or fault, close. Composing and
// parsing bindings sends nothing.
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <cstring>

#include "plat/machine.h"
#include "net_text.h"
#include "rpc_internal.h"

namespace plat::rpc {

namespace detail {

// Turns string bindings into ClientBinding objects and runs calls over them. The API functions get
// the object back from the opaque handle through AsClient, which answers null for a null handle or
// a wrong magic. Call and RpcMgmtIsServerListening both go through Exchange, which lets Associate
// connect and bind, then sends the request and joins the response fragments. Each exchange opens
// its own connection and closes it at the end, so nothing but the binding's settings carries over
// between calls.
ClientBinding* AsClient(RPC_BINDING_HANDLE h) {
    auto* b = static_cast<ClientBinding*>(h);
    return b && b->magic == kClientMagic ? b : nullptr;
}

}  // namespace detail

namespace {

using namespace detail;

using net_text::Text;

// Null has length 0, so a null part and an empty one are treated alike when a binding is composed.
size_t Length(const WCHAR* s) { return Text(s).size(); }

// Allocates with malloc because RpcStringFreeW releases with free. The extra unit holds the
// terminator; null means out of memory.
RPC_WSTR Copy(const std::u16string& s) {
    auto* out = static_cast<WCHAR*>(std::malloc((s.size() + 1) * sizeof(WCHAR)));
    if (!out) return nullptr;
    std::memcpy(out, s.data(), s.size() * sizeof(WCHAR));
    out[s.size()] = 0;
    return out;
}

// Owns the descriptor and closes it on each way out of Exchange; a negative value means there is
// nothing to close.
class Socket {
public:
    explicit Socket(int fd) : fd_(fd) {}
    ~Socket() {
        if (fd_ >= 0) ::close(fd_);
    }
    int fd() const { return fd_; }

private:
    int fd_;
};

// Connects and binds `iface` on a new association; the socket is left in
// `fd` for the request.
RPC_STATUS Associate(const ClientBinding& b, const SyntaxId& iface, int& fd, uint16_t& maxFrag) {
    std::string root, file;
    // Status codes separate the stages: failures up to the bind come from here, before any request
    // is sent. RPC_S_CALL_FAILED comes from Exchange, when the server may already have run the
    // call.
    RPC_STATUS st = LocateServer(b.address, root);
    if (st != RPC_S_OK) return st;
    if (b.endpoint.empty()) return RPC_S_SERVER_UNAVAILABLE;  // no endpoint mapper here
    st = EndpointFile(b.protseq, b.endpoint, file);
    if (st != RPC_S_OK) return st;
    st = ConnectEndpoint(root, b.protseq, file, fd);
    if (st != RPC_S_OK) return st;

    wire::Bind bind;
    bind.callId = 1;
    bind.abstract = iface;
    bind.transfer = kNdr20;
    // The ticket goes along only when the level is above none, the service is WINNT and
    // IssueTicket succeeds.
    wire::Ticket ticket;
    if (b.authnLevel > RPC_C_AUTHN_LEVEL_NONE && b.authnService == RPC_C_AUTHN_WINNT && IssueTicket(ticket))
        bind.auth = wire::Auth{RPC_C_AUTHN_WINNT, uint8_t(b.authnLevel), wire::EncodeTicket(ticket)};
    std::vector<uint8_t> reply;
    if (!SendAll(fd, wire::Encode(bind)) || !ReadFragment(fd, reply)) return RPC_S_SERVER_UNAVAILABLE;
    if (auto ack = wire::DecodeBindAck(reply)) {
        if (ack->result != wire::kAcceptance)
            return ack->reason == wire::kTransferSyntaxesNotSupported ? RPC_S_UNSUPPORTED_TRANS_SYN : RPC_S_UNKNOWN_IF;
        // Request fragments must fit both sides, so the smaller of our own limit and the server's
        // receive size counts.
        maxFrag = std::min<uint16_t>(wire::kMaxFrag, ack->maxRecv);
        return RPC_S_OK;
    }
    // A server at its bounds says so (temporary congestion, local limit).
    if (auto nak = wire::DecodeBindNak(reply))
        return nak->reason == 1 || nak->reason == 2 ? RPC_S_SERVER_TOO_BUSY : RPC_S_CALL_FAILED_DNE;
    return RPC_S_PROTOCOL_ERROR;
}

RPC_STATUS Exchange(const ClientBinding& b, const SyntaxId& iface, WORD opnum, const std::vector<uint8_t>& in,
                    std::vector<uint8_t>& out) {
    int fd = -1;
    uint16_t maxFrag = wire::kMaxFrag;
    RPC_STATUS st = Associate(b, iface, fd, maxFrag);
    // Takes over the descriptor before the status is checked, because Associate can fail after
    // connecting, for example on a refused bind, and leaves the socket open.
    Socket hold(fd);
    if (st != RPC_S_OK) return st;
    wire::Request request;
    // The bind used id 1; the response fragments must carry this one.
    request.callId = 2;
    request.opnum = opnum;
    request.stub = in;
    for (const auto& fragment : wire::Encode(request, maxFrag))
        if (!SendAll(fd, fragment)) return RPC_S_CALL_FAILED;
    out.clear();
    std::vector<uint8_t> pdu;
    // Collects fragments until one has the last flag. The first flag must be set on the first
    // fragment and on no later one; a response in a single fragment has both. On a failure midway,
    // out keeps the bytes gathered so far, so it counts only with RPC_S_OK.
    for (bool first = true;; first = false) {
        if (!ReadFragment(fd, pdu)) return RPC_S_CALL_FAILED;
        if (auto fault = wire::DecodeFault(pdu)) return wire::StatusOfFault(fault->status);
        auto part = wire::DecodeResponseFragment(pdu);
        // Byte 3 of the header holds the flags. It is read only after decoding has succeeded.
        if (!part || part->callId != request.callId || bool(pdu[3] & wire::kFirstFrag) != first)
            return RPC_S_PROTOCOL_ERROR;
        out.insert(out.end(), part->stub.begin(), part->stub.end());
        // Checked after each fragment, so a response that never ends cannot grow without bound.
        if (out.size() > wire::kMaxCallBytes) return RPC_S_PROTOCOL_ERROR;
        if (pdu[3] & wire::kLastFrag) return RPC_S_OK;
    }
}

}  // namespace

RPC_STATUS Call(RPC_BINDING_HANDLE binding, const Interface& iface, WORD opnum, const std::vector<uint8_t>& in,
                std::vector<uint8_t>& out) {
    ClientBinding* b = AsClient(binding);
    if (!b) return RPC_S_INVALID_BINDING;
    return Exchange(*b, iface.id, opnum, in, out);
}

}  // namespace plat::rpc

using namespace plat::rpc;
using namespace plat::rpc::detail;

RPC_STATUS RPC_ENTRY RpcStringBindingComposeW(RPC_WSTR ObjUuid, RPC_WSTR ProtSeq, RPC_WSTR NetworkAddr,
                                              RPC_WSTR Endpoint, RPC_WSTR Options, RPC_WSTR* StringBinding) {
    if (!StringBinding) return RPC_S_INVALID_ARG;
    *StringBinding = nullptr;
    std::u16string s;
    if (Length(ObjUuid)) s += Text(ObjUuid) + u"@";
    s += Text(ProtSeq) + u":" + Text(NetworkAddr);
    // Options need the brackets even without an endpoint: protocol p, address a and option o give
    // p:a[,o].
    if (Length(Endpoint) || Length(Options)) {
        s += u"[" + Text(Endpoint);
        if (Length(Options)) s += u"," + Text(Options);
        s += u"]";
    }
    *StringBinding = Copy(s);
    return *StringBinding ? RPC_S_OK : RPC_S_OUT_OF_MEMORY;
}

RPC_STATUS RPC_ENTRY RpcStringFreeW(RPC_WSTR* String) {
    if (!String) return RPC_S_INVALID_ARG;
    std::free(*String);
    *String = nullptr;
    return RPC_S_OK;
}

RPC_STATUS RPC_ENTRY RpcBindingFromStringBindingW(RPC_WSTR StringBinding, RPC_BINDING_HANDLE* Binding) {
    if (!Binding) return RPC_S_INVALID_ARG;
    *Binding = nullptr;
    if (!StringBinding) return RPC_S_INVALID_STRING_BINDING;
    std::u16string s = Text(StringBinding);
    // Owned here until the last check has passed, so an early return frees it and leaves the
    // caller's handle null.
    auto b = std::make_unique<ClientBinding>();
    size_t at = s.find(u'@');
    size_t colon = s.find(u':');
    // An @ counts as the end of an object UUID only before the first colon. A later one falls into
    // the address, where it is refused.
    if (at != std::u16string::npos && at < colon) {
        b->objectUuid = s.substr(0, at);
        if (b->objectUuid.size() != 36) return RPC_S_INVALID_STRING_UUID;
        s = s.substr(at + 1);
        // The text has been shortened, so the old colon position no longer fits.
        colon = s.find(u':');
    }
    if (colon == std::u16string::npos || colon == 0) return RPC_S_INVALID_STRING_BINDING;
    b->protseqName = s.substr(0, colon);
    std::u16string rest = s.substr(colon + 1);
    size_t open = rest.find(u'[');
    b->address = rest.substr(0, open);
    if (b->address.find_first_of(u"]@,") != std::u16string::npos) return RPC_S_INVALID_STRING_BINDING;
    if (open != std::u16string::npos) {
        if (rest.back() != u']' || rest.find(u'[', open + 1) != std::u16string::npos) return RPC_S_INVALID_STRING_BINDING;
        // Drops both brackets. For host[1234,opt] the bracket is at 4 and the size 14, so 14 - 4 -
        // 2 = 8 characters remain: 1234,opt, which splits at the comma into endpoint and options.
        std::u16string inside = rest.substr(open + 1, rest.size() - open - 2);
        if (inside.find(u']') != std::u16string::npos) return RPC_S_INVALID_STRING_BINDING;
        size_t comma = inside.find(u',');
        b->endpoint = inside.substr(0, comma);
        if (comma != std::u16string::npos) b->options = inside.substr(comma + 1);
    }
    // Checked last, so a malformed string is reported as such even when its protocol is unknown
    // too.
    auto p = ParseProtseq(b->protseqName);
    if (!p || !Supported(*p)) return RPC_S_PROTSEQ_NOT_SUPPORTED;
    b->protseq = *p;
    *Binding = b.release();
    return RPC_S_OK;
}

RPC_STATUS RPC_ENTRY RpcBindingFree(RPC_BINDING_HANDLE* Binding) {
    if (!Binding) return RPC_S_INVALID_ARG;
    // The handle is nulled on success, so a second call with the same variable ends here with
    // RPC_S_INVALID_BINDING.
    ClientBinding* b = AsClient(*Binding);
    if (!b) return RPC_S_INVALID_BINDING;
    b->magic = 0;
    delete b;
    *Binding = nullptr;
    return RPC_S_OK;
}

RPC_STATUS RPC_ENTRY RpcNetworkIsProtseqValidW(RPC_WSTR Protseq) {
    auto p = ParseProtseq(Text(Protseq));
    if (!p) return RPC_S_INVALID_RPC_PROTSEQ;
    // Tells a known but unsupported protocol from an unknown name, which
    // RpcBindingFromStringBindingW reports with one code.
    return Supported(*p) ? RPC_S_OK : RPC_S_PROTSEQ_NOT_SUPPORTED;
}

RPC_STATUS RPC_ENTRY RpcBindingSetAuthInfoW(RPC_BINDING_HANDLE Binding, RPC_WSTR ServerPrincName, ULONG AuthnLevel,
                                            ULONG AuthnSvc, RPC_AUTH_IDENTITY_HANDLE AuthIdentity, ULONG AuthzSvc) {
    ClientBinding* b = AsClient(Binding);
    if (!b) return RPC_S_INVALID_BINDING;
    // Defaults are replaced first so that the checks see real values. The binding is written only
    // after all checks, so a refused call leaves it as it was.
    if (AuthnSvc == ULONG(RPC_C_AUTHN_DEFAULT)) AuthnSvc = RPC_C_AUTHN_WINNT;
    if (AuthnLevel == RPC_C_AUTHN_LEVEL_DEFAULT) AuthnLevel = RPC_C_AUTHN_LEVEL_CONNECT;
    if (AuthnLevel > RPC_C_AUTHN_LEVEL_PKT_PRIVACY) return RPC_S_UNKNOWN_AUTHN_LEVEL;
    if (AuthnSvc != RPC_C_AUTHN_WINNT && AuthnSvc != RPC_C_AUTHN_NONE) return RPC_S_UNKNOWN_AUTHN_SERVICE;
    if (AuthzSvc != RPC_C_AUTHZ_NONE) return RPC_S_UNKNOWN_AUTHZ_SERVICE;
    if (AuthIdentity) return RPC_S_INVALID_ARG;  // only the process's own identity travels
    b->authnService = AuthnSvc;
    // Without a service the level is forced to none, whatever was asked for, and Associate then
    // sends no ticket.
    b->authnLevel = AuthnSvc == RPC_C_AUTHN_NONE ? RPC_C_AUTHN_LEVEL_NONE : AuthnLevel;
    return RPC_S_OK;
}

RPC_STATUS RPC_ENTRY RpcMgmtIsServerListening(RPC_BINDING_HANDLE Binding) {
    ClientBinding* b = AsClient(Binding);
    if (!b) return RPC_S_INVALID_BINDING;
    // Works on a copy, so the caller's authentication settings stay.
    ClientBinding plain = *b;  // the question needs no identity
    plain.authnLevel = RPC_C_AUTHN_LEVEL_NONE;
    std::vector<uint8_t> out;
    RPC_STATUS st = Exchange(plain, kMgmtInterface, kMgmtIsServerListening, {}, out);
    if (st != RPC_S_OK) return st;
    NdrReader r(out.data(), out.size());
    LONG listening = 0, status = 0;
    // The reply must be exactly two longs; a short or longer one is a protocol error.
    if (!r.Long(listening) || !r.Long(status) || !r.AtEnd()) return RPC_S_PROTOCOL_ERROR;
    return listening ? RPC_S_OK : RPC_S_NOT_LISTENING;
}

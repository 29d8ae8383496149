// Identity tickets: issued by the client's broker, redeemed at the broker
// of the computer the ticket names. Each takes a short connection of its
// own to that broker (the broker takes our process id from the socket).
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "plat/broker.h"
#include "plat/broker_protocol.h"
#include "plat/machine.h"
#include "plat/rpc.h"
#include "win/error.h"

namespace plat::rpc {

namespace {

namespace w = plat::broker::wire;

class BrokerLink {
public:
    explicit BrokerLink(const std::string& root) {
        std::string path = root + "/run/broker.sock";
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        if (path.size() >= sizeof addr.sun_path) return;
        std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
        fd_ = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        if (fd_ < 0) return;
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            ::close(fd_);
            fd_ = -1;
            return;
        }
        timeval tv{10, 0};  // a broker that never answers is no broker
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        uint32_t status = 0;
        std::vector<uint8_t> reply;
        if (!Ask(w::Writer(w::kHello, 1)
                     .U32(uint32_t(::getpid()))
                     .U32(machine::CurrentSession())
                     .Str(machine::CurrentUser())
                     .Str(u"rpc")
                     .Finish(),
                 status, reply) ||
            status != ERROR_SUCCESS) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~BrokerLink() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool ok() const { return fd_ >= 0; }

    // Sends a request and reads its reply's status and the rest.
    bool Ask(const std::vector<uint8_t>& frame, uint32_t& status, std::vector<uint8_t>& rest) {
        if (frame.empty() || ::send(fd_, frame.data(), frame.size(), MSG_NOSIGNAL) != ssize_t(frame.size()))
            return false;
        w::FrameHeader sent;
        w::ParseHeader(frame.data(), frame.size(), sent);
        std::vector<uint8_t> buf(w::kMaxFrame);
        for (;;) {
            ssize_t n = ::recv(fd_, buf.data(), buf.size(), 0);
            if (n <= 0) return false;
            w::FrameHeader h;
            if (!w::ParseHeader(buf.data(), size_t(n), h)) return false;
            if (h.type != (sent.type | w::kReply) || h.id != sent.id) continue;  // events are not ours
            w::Reader r(buf.data() + w::kHeaderSize, size_t(n) - w::kHeaderSize);
            status = r.U32();
            rest.assign(buf.begin() + long(w::kHeaderSize) + 4, buf.begin() + n);
            return r.ok();
        }
    }

private:
    int fd_ = -1;
};

}  // namespace

bool IssueTicket(wire::Ticket& out) {
    std::string root = machine::Root();
    if (root.empty() || !broker::Connect()) return false;  // keeps the broker up while we live
    BrokerLink link(root);
    uint32_t status = 0;
    std::vector<uint8_t> rest;
    if (!link.ok() || !link.Ask(w::Writer(w::kIssueTicket, 2).Finish(), status, rest) || status != ERROR_SUCCESS ||
        rest.size() != 16)
        return false;
    std::memcpy(out.id, rest.data(), 16);
    out.computer = machine::Current().computerName;
    return true;
}

bool RedeemTicket(const std::string& machineRoot, const uint8_t id[16], TicketHolder& out) {
    BrokerLink link(machineRoot);
    if (!link.ok()) return false;
    w::Writer ask(w::kRedeemTicket, 2);
    for (int i = 0; i < 16; ++i) ask.U8(id[i]);
    uint32_t status = 0;
    std::vector<uint8_t> rest;
    if (!link.Ask(ask.Finish(), status, rest) || status != ERROR_SUCCESS) return false;
    w::Reader r(rest.data(), rest.size());
    out.process = r.U32();
    out.session = r.U32();
    out.user = r.Str();
    out.computer = r.Str();
    return r.ok() && r.AtEnd();
}

}  // namespace plat::rpc

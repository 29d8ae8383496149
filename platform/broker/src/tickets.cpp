// Identity tickets for the RPC runtime. A client process asks its own
// broker for a ticket; the broker notes the process (from the socket),
// its session and user (from its greeting). The server that receives the
// ticket redeems it here, once, and learns who the caller is from us, not
// from anything the caller wrote.
#include <signal.h>
#include <sys/random.h>

#include <cerrno>

#include <cstring>

#include "server.h"
#include "win/error.h"

namespace korv::broker {

namespace w = plat::broker::wire;

namespace {
constexpr size_t kMaxTickets = 4096;  // outstanding; the oldest go first

bool Running(uint32_t pid) { return pid != 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM); }
}  // namespace

void Server::IssueTicket(Connection& c, uint32_t id, w::Reader& r) {
    if (!r.AtEnd()) {
        Send(c, w::Writer(w::kIssueTicket | w::kReply, id).U32(ERROR_INVALID_DATA).Finish());
        return;
    }
    std::array<uint8_t, 16> ticket{};
    size_t got = 0;
    while (got < ticket.size()) {
        ssize_t n = ::getrandom(ticket.data() + got, ticket.size() - got, 0);
        if (n <= 0) {
            Send(c, w::Writer(w::kIssueTicket | w::kReply, id).U32(ERROR_NOT_ENOUGH_MEMORY).Finish());
            return;
        }
        got += size_t(n);
    }
    while (tickets_.size() >= kMaxTickets && !ticketOrder_.empty()) {
        tickets_.erase(ticketOrder_.front());
        ticketOrder_.pop_front();
    }
    tickets_[ticket] = IdentityTicket{c.pid, c.session, c.user};
    ticketOrder_.push_back(ticket);
    w::Writer out(w::kIssueTicket | w::kReply, id);
    out.U32(ERROR_SUCCESS);
    for (uint8_t b : ticket) out.U8(b);
    Send(c, out.Finish());
}

void Server::RedeemTicket(Connection& c, uint32_t id, w::Reader& r) {
    std::array<uint8_t, 16> ticket{};
    for (auto& b : ticket) b = r.U8();
    if (!r.ok() || !r.AtEnd()) {
        Send(c, w::Writer(w::kRedeemTicket | w::kReply, id).U32(ERROR_INVALID_DATA).Finish());
        return;
    }
    auto it = tickets_.find(ticket);
    if (it == tickets_.end()) {
        Send(c, w::Writer(w::kRedeemTicket | w::kReply, id).U32(ERROR_NOT_FOUND).Finish());
        return;
    }
    IdentityTicket holder = it->second;
    tickets_.erase(it);
    for (auto o = ticketOrder_.begin(); o != ticketOrder_.end(); ++o)
        if (*o == ticket) {
            ticketOrder_.erase(o);
            break;
        }
    if (!Running(holder.pid)) {
        Send(c, w::Writer(w::kRedeemTicket | w::kReply, id).U32(ERROR_NOT_FOUND).Finish());
        return;
    }
    Send(c, w::Writer(w::kRedeemTicket | w::kReply, id)
                .U32(ERROR_SUCCESS)
                .U32(holder.pid)
                .U32(holder.session)
                .Str(holder.user)
                .Str(computer_)
                .Finish());
}

}  // namespace korv::broker

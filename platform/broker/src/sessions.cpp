// The machine's sessions as the broker sees them, and messages to a
// session's screen (WTSSendMessageW), answered by whoever sits at it.
#include <set>

#include "server.h"
#include "win/error.h"

namespace korv::broker {
namespace w = plat::broker::wire;

namespace {

// A message box's answers when nobody pressed a button.
constexpr uint32_t kTimedOut = 32000;  // IDTIMEOUT
constexpr uint32_t kNotWaited = 32001; // IDASYNC

}  // namespace

void Server::Sessions(Connection& c, uint32_t id) {
    std::map<uint32_t, uint32_t> flags;
    flags[0] |= 0;
    for (auto& other : connections_) {
        if (!other->greeted || other->closing) continue;
        flags[other->session] |= w::kSessionHasProcesses;
        if (other->screen) flags[other->session] |= w::kSessionHasScreen;
    }
    w::Writer out(w::kSessions | w::kReply, id);
    out.U32(ERROR_SUCCESS).U32(static_cast<uint32_t>(flags.size()));
    for (auto& [session, f] : flags) out.U32(session).U32(f);
    Send(c, out.Finish());
}

// u32 session, u32 style, u32 time-out (s), u8 wait, bytes title, bytes text.
void Server::SendSessionMessage(Connection& c, uint32_t id, w::Reader& r) {
    uint32_t session = r.U32();
    uint32_t style = r.U32();
    uint32_t timeout = r.U32();
    bool wait = r.U8() != 0;
    std::vector<uint8_t> title = r.Bytes();
    std::vector<uint8_t> text = r.Bytes();
    auto reply = [&](uint32_t status, uint32_t response) {
        Send(c, w::Writer(w::kSessionMessage | w::kReply, id).U32(status).U32(response).Finish());
    };
    if (!r.ok() || !r.AtEnd() || title.size() % 2 || text.size() % 2) return reply(ERROR_INVALID_DATA, 0);
    bool known = session == 0;
    Connection* screen = nullptr;
    for (auto& other : connections_) {
        if (!other->greeted || other->closing || other->session != session) continue;
        known = true;
        if (other->screen && !screen) screen = other.get();
    }
    if (!known) return reply(ERROR_FILE_NOT_FOUND, 0);
    // Nobody at the screen: nobody will ever press a button.
    if (!screen) return reply(ERROR_SUCCESS, wait ? kTimedOut : kNotWaited);
    uint32_t ticket = nextTicket_++;
    auto frame = w::Writer(w::kShowSessionMessage, 0)
                     .U32(ticket)
                     .U32(c.pid)
                     .U32(c.session)
                     .U32(style)
                     .U32(timeout)
                     .Bytes(title.data(), title.size())
                     .Bytes(text.data(), text.size())
                     .Finish();
    if (frame.empty()) return reply(ERROR_INVALID_PARAMETER, 0);
    sessionMessages_[ticket] = SessionMessage{wait ? &c : nullptr, id, screen};
    Send(*screen, std::move(frame));
    if (!wait) reply(ERROR_SUCCESS, kNotWaited);
}

void Server::Answered(uint32_t ticket, uint32_t response) {
    auto it = sessionMessages_.find(ticket);
    if (it == sessionMessages_.end()) return;
    if (it->second.sender)
        Send(*it->second.sender,
             w::Writer(w::kSessionMessage | w::kReply, it->second.requestId).U32(ERROR_SUCCESS).U32(response).Finish());
    sessionMessages_.erase(it);
}

// A process that leaves takes its waits with it; a screen that leaves
// answers what it was showing as timed out.
void Server::DropSessionMessages(Connection& c) {
    for (auto it = sessionMessages_.begin(); it != sessionMessages_.end();) {
        if (it->second.sender == &c) it->second.sender = nullptr;
        if (it->second.answerer == &c) {
            uint32_t ticket = it->first;
            ++it;
            Answered(ticket, kTimedOut);
            continue;
        }
        ++it;
    }
}

}  // namespace korv::broker

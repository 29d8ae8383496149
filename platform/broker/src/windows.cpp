// The machine's window table and window messages between processes. The
// window system of each process keeps its own windows; the broker knows
// their handles, owners, classes and titles, and carries messages to the
// owning process, which delivers them on a thread of its own.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <fstream>

#include "server.h"
#include "win/error.h"

namespace korv::broker {
namespace w = plat::broker::wire;

namespace {

// Window handles start high (never mistaken for small numbers or for a
// process's own numbering) and step by 4 as on Windows.
constexpr uint32_t kFirstWindow = 0x00200000;
constexpr uint32_t kWindowBlock = 4096;  // handles reserved per write of the run folder's file
constexpr uint32_t kBroadcastWindow = 0xFFFF;  // HWND_BROADCAST

char16_t Upper(char16_t c) {
    // ASCII and the Latin-1 letters (not the multiplication sign, nor ÿ,
    // whose capital lies outside the block); the client folds the rest.
    if ((c >= u'a' && c <= u'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7)) return char16_t(c - 32);
    return c;
}

bool SameNoCase(const std::u16string& a, const std::u16string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char16_t x = a[i] >= u'a' && a[i] <= u'z' ? char16_t(a[i] - 32) : a[i];
        char16_t y = b[i] >= u'a' && b[i] <= u'z' ? char16_t(b[i] - 32) : b[i];
        if (x != y) return false;
    }
    return true;
}

// The frame that hands a message to the window's process.
std::vector<uint8_t> DeliverFrame(const Connection& from, uint32_t ticket, uint32_t hwnd, uint32_t thread, uint32_t msg,
                                  uint64_t wParam, uint64_t lParam, uint8_t kind, const std::vector<uint8_t>& data) {
    return w::Writer(w::kDeliverMessage, 0)
        .U32(ticket)
        .U32(hwnd)
        .U32(thread)
        .U32(msg)
        .U64(wParam)
        .U64(lParam)
        .U32(from.pid)
        .U32(from.session)
        .Str(from.user)
        .U8(kind)
        .Bytes(data.data(), data.size())
        .Finish();
}

}  // namespace

// Handles stay unique across brokers of the same machine: the next free one
// is kept in the run folder, reserved a block at a time.
uint32_t Server::NewWindowHandle() {
    std::string file = root_ + "/run/next-window";
    if (nextWindow_ == 0) {
        std::ifstream in(file);
        unsigned long stored = 0;
        if (in >> stored && stored >= kFirstWindow && stored < 0xFFF00000ul) nextWindow_ = static_cast<uint32_t>(stored);
        if (nextWindow_ == 0) nextWindow_ = kFirstWindow;
        windowLimit_ = nextWindow_;
    }
    if (nextWindow_ >= windowLimit_) {
        windowLimit_ = nextWindow_ + kWindowBlock * 4;
        std::ofstream out(file, std::ios::trunc);
        out << windowLimit_ << "\n";
    }
    uint32_t h = nextWindow_;
    nextWindow_ += 4;
    return h;
}

void Server::ReplyWindow(Connection& c, uint16_t type, uint32_t id, const WindowEntry& e) {
    Send(c, w::Writer(type | w::kReply, id)
                .U32(ERROR_SUCCESS)
                .U32(e.hwnd)
                .U32(e.owner->pid)
                .U32(e.thread)
                .U32(e.owner->session)
                .U64(e.userData)
                .Str(e.className)
                .Str(e.title)
                .Finish());
}

// u32 thread, u8 flags (1 top-level), str class -> u32 hwnd.
void Server::NewWindow(Connection& c, uint32_t id, w::Reader& r) {
    uint32_t thread = r.U32();
    uint8_t flags = r.U8();
    std::u16string cls = r.Str();
    if (!r.ok() || !r.AtEnd()) {
        Send(c, w::Writer(w::kNewWindow | w::kReply, id).U32(ERROR_INVALID_DATA).Finish());
        return;
    }
    WindowEntry e;
    e.hwnd = NewWindowHandle();
    e.owner = &c;
    e.thread = thread;
    e.topLevel = flags & 1;
    e.className = cls;
    windows_[e.hwnd] = e;
    Send(c, w::Writer(w::kNewWindow | w::kReply, id).U32(ERROR_SUCCESS).U32(e.hwnd).Finish());
}

// u32 after, u8 flags (1 class given, 2 title given), str class, str title:
// the next top-level window of the caller's session after `after` (in
// creation order) whose class and title match, without case.
void Server::FindWindow(Connection& c, uint32_t id, w::Reader& r) {
    uint32_t after = r.U32();
    uint8_t flags = r.U8();
    std::u16string cls = r.Str();
    std::u16string title = r.Str();
    if (!r.ok() || !r.AtEnd()) {
        Send(c, w::Writer(w::kFindWindow | w::kReply, id).U32(ERROR_INVALID_DATA).Finish());
        return;
    }
    for (auto it = windows_.upper_bound(after); it != windows_.end(); ++it) {
        const WindowEntry& e = it->second;
        if (!e.topLevel || e.owner->closing || e.owner->session != c.session) continue;
        if ((flags & 1) && !SameNoCase(e.className, cls)) continue;
        if ((flags & 2) && e.title != title) continue;
        return ReplyWindow(c, w::kFindWindow, id, e);
    }
    Send(c, w::Writer(w::kFindWindow | w::kReply, id).U32(ERROR_FILE_NOT_FOUND).Finish());
}

// u32 hwnd: who owns the window. Windows of other sessions are not seen.
void Server::WindowInfo(Connection& c, uint32_t id, w::Reader& r) {
    uint32_t hwnd = r.U32();
    if (!r.ok() || !r.AtEnd()) {
        Send(c, w::Writer(w::kWindowInfo | w::kReply, id).U32(ERROR_INVALID_DATA).Finish());
        return;
    }
    auto it = windows_.find(hwnd);
    if (it == windows_.end() || it->second.owner->closing || it->second.owner->session != c.session) {
        Send(c, w::Writer(w::kWindowInfo | w::kReply, id).U32(ERROR_INVALID_WINDOW_HANDLE).Finish());
        return;
    }
    ReplyWindow(c, w::kWindowInfo, id, it->second);
}

// Send and Post: u32 hwnd, u32 msg, u64 wParam, u64 lParam, u8 data kind,
// bytes data. The message reaches the owner with the sender's identity; a
// send's reply waits for the owner's result.
void Server::RouteMessage(Connection& c, const w::FrameHeader& h, w::Reader& r) {
    uint32_t hwnd = r.U32();
    uint32_t msg = r.U32();
    uint64_t wParam = r.U64();
    uint64_t lParam = r.U64();
    uint8_t kind = r.U8();
    std::vector<uint8_t> data = r.Bytes();
    auto status = [&](uint32_t error) { Send(c, w::Writer(h.type | w::kReply, h.id).U32(error).U64(0).Finish()); };
    if (!r.ok() || !r.AtEnd() || kind > w::kText) return status(ERROR_INVALID_DATA);
    // A post returns before the receiver looks, so nothing it points at could
    // live long enough; clients refuse these themselves, a raw peer is told.
    if (h.type == w::kPostMessage && kind != w::kNoData) return status(ERROR_INVALID_PARAMETER);
    // What does not fit into the frame that carries it on is refused here.
    if (DeliverFrame(c, 0, 0, 0, msg, wParam, lParam, kind, data).empty()) return status(ERROR_INVALID_PARAMETER);
    if (hwnd == kBroadcastWindow) return Broadcast(c, h, msg, wParam, lParam, kind, data);
    auto it = windows_.find(hwnd);
    // A window of another session is as good as none (sessions are apart).
    if (it == windows_.end() || it->second.owner->closing || it->second.owner->session != c.session)
        return status(ERROR_INVALID_WINDOW_HANDLE);
    Connection& owner = *it->second.owner;
    uint32_t ticket = 0;
    if (h.type == w::kSendMessage) {
        ticket = nextTicket_++;
        sends_[ticket] = PendingSend{&c, h.id, &owner};
    }
    Send(owner, DeliverFrame(c, ticket, hwnd, it->second.thread, msg, wParam, lParam, kind, data));
    if (h.type == w::kPostMessage) status(ERROR_SUCCESS);
}

// PostThread: u32 thread, u32 msg, u64 wParam, u64 lParam. Thread ids are
// the system's, so the process whose task list holds the thread owns it.
// Threads of other sessions are out of reach, as windows are.
void Server::PostThreadMessage(Connection& c, const w::FrameHeader& h, w::Reader& r) {
    uint32_t thread = r.U32();
    uint32_t msg = r.U32();
    uint64_t wParam = r.U64();
    uint64_t lParam = r.U64();
    auto status = [&](uint32_t error) { Send(c, w::Writer(h.type | w::kReply, h.id).U32(error).Finish()); };
    if (!r.ok() || !r.AtEnd()) return status(ERROR_INVALID_DATA);
    for (auto& other : connections_) {
        if (other.get() == &c || !other->greeted || other->closing || other->session != c.session || thread == 0)
            continue;
        struct stat st {};
        std::string task = "/proc/" + std::to_string(other->pid) + "/task/" + std::to_string(thread);
        if (other->pid != thread && ::stat(task.c_str(), &st) != 0) continue;
        Send(*other, DeliverFrame(c, 0, 0, thread, msg, wParam, lParam, w::kNoData, {}));
        return status(ERROR_SUCCESS);
    }
    status(ERROR_INVALID_THREAD_ID);
}

// HWND_BROADCAST: to every other process of the session that has a
// top-level window; it hands the message to each of them. A send is
// answered once every process has answered (or gone).
void Server::Broadcast(Connection& c, const w::FrameHeader& h, uint32_t msg, uint64_t wParam, uint64_t lParam,
                       uint8_t kind, const std::vector<uint8_t>& data) {
    std::vector<Connection*> receivers;
    for (auto& [id, e] : windows_) {
        if (!e.topLevel || e.owner == &c || e.owner->closing || e.owner->session != c.session) continue;
        if (std::find(receivers.begin(), receivers.end(), e.owner) == receivers.end()) receivers.push_back(e.owner);
    }
    bool send = h.type == w::kSendMessage;
    for (Connection* owner : receivers) {
        uint32_t ticket = 0;
        if (send) {
            ticket = nextTicket_++;
            sends_[ticket] = PendingSend{&c, h.id, owner, true};
        }
        Send(*owner, DeliverFrame(c, ticket, kBroadcastWindow, 0, msg, wParam, lParam, kind, data));
    }
    if (!send || receivers.empty())
        Send(c, w::Writer(h.type | w::kReply, h.id).U32(ERROR_SUCCESS).U64(0).Finish());
}

// A send is over: its sender hears the result, or for a broadcast, once
// the last receiver has answered, success.
void Server::SendDone(std::map<uint32_t, PendingSend>::iterator it, uint32_t error, uint64_t result) {
    PendingSend done = it->second;
    sends_.erase(it);
    if (!done.sender) return;
    if (done.broadcast) {
        for (auto& [ticket, p] : sends_)
            if (p.broadcast && p.sender == done.sender && p.requestId == done.requestId) return;
        error = ERROR_SUCCESS;
        result = 0;
    }
    Send(*done.sender, w::Writer(w::kSendMessage | w::kReply, done.requestId).U32(error).U64(result).Finish());
}

// The window notes: text and user data changed, window gone, a result.
bool Server::WindowNote(Connection& c, const w::FrameHeader& h, w::Reader& r) {
    switch (h.type) {
        case w::kWindowText: {
            uint32_t hwnd = r.U32();
            uint64_t userData = r.U64();
            std::u16string title = r.Str();
            if (!r.ok() || !r.AtEnd()) return true;
            auto it = windows_.find(hwnd);
            if (it != windows_.end() && it->second.owner == &c) {
                it->second.title = title;
                it->second.userData = userData;
            }
            return true;
        }
        case w::kDestroyWindow: {
            uint32_t hwnd = r.U32();
            if (!r.ok() || !r.AtEnd()) return true;
            auto it = windows_.find(hwnd);
            if (it != windows_.end() && it->second.owner == &c) windows_.erase(it);
            return true;
        }
        case w::kMessageResult: {
            uint32_t ticket = r.U32();
            uint64_t result = r.U64();
            uint32_t error = r.U32();
            if (!r.ok() || !r.AtEnd()) return true;
            auto it = sends_.find(ticket);
            if (it == sends_.end() || it->second.receiver != &c) return true;
            SendDone(it, error, result);
            return true;
        }
    }
    return false;
}

// A process that leaves takes its windows with it; sends waiting on it fail
// rather than hang.
void Server::DropWindows(Connection& c) {
    for (auto it = windows_.begin(); it != windows_.end();)
        it = it->second.owner == &c ? windows_.erase(it) : std::next(it);
    for (auto& [ticket, p] : sends_)
        if (p.sender == &c) p.sender = nullptr;
    for (auto it = sends_.begin(); it != sends_.end();) {
        auto next = std::next(it);
        if (it->second.receiver == &c) SendDone(it, ERROR_INVALID_WINDOW_HANDLE, 0);
        it = next;
    }
}

// RegisterMessage: str name -> u32 message. One number per name (case
// ignored) in the caller's session, handed out in order from 0xC000.
void Server::RegisterMessage(Connection& c, uint32_t id, w::Reader& r) {
    std::u16string name = r.Str();
    auto reply = [&](uint32_t status, uint32_t msg) {
        Send(c, w::Writer(w::kRegisterMessage | w::kReply, id).U32(status).U32(msg).Finish());
    };
    if (!r.ok() || !r.AtEnd()) return reply(ERROR_INVALID_DATA, 0);
    if (name.empty() || name.size() > w::kMaxMessageName) return reply(ERROR_INVALID_PARAMETER, 0);
    for (auto& ch : name) ch = Upper(ch);
    auto key = std::make_pair(c.session, name);
    if (auto it = messages_.find(key); it != messages_.end()) return reply(ERROR_SUCCESS, it->second);
    uint32_t& next = nextMessage_.try_emplace(c.session, w::kFirstRegisteredMessage).first->second;
    if (next > w::kLastRegisteredMessage) return reply(ERROR_NOT_ENOUGH_MEMORY, 0);
    messages_[key] = next;
    reply(ERROR_SUCCESS, next++);
}

}  // namespace korv::broker

// Mailslots. The broker keeps the names and carries each written message,
// with its sender, to the process that reads the slot; that process queues
// it here until ReadFile takes it.
#include <deque>

#include "broker_internal.h"
#include "machine_internal.h"
#include "plat/broker.h"
#include "plat/clock.h"
#include "plat/network.h"
#include "win/error.h"
#include "win/net.h"

namespace plat::broker_client {

namespace w = broker::wire;

namespace {

// Windows carries at most this much in one message between computers.
constexpr DWORD kMaxBroadcast = 424;

struct Message {
    std::vector<uint8_t> data;
    broker::Sender sender;
};

// Messages for a slot this process has not taken up yet. The broker
// routes to a new slot as soon as it made it, and its reply to
// CreateMailslotW may be read here only just before such a message: the
// creator takes up its slot after. Under WaitLock(); the oldest go first
// (a message for a slot closed meanwhile is never claimed).
struct Parked {
    // Compared by address with the connection that CreateMailslotW used, and never dereferenced,
    // so it need not keep the connection alive.
    const Connection* connection;
    uint32_t id;
    Message message;
};
// When 64 messages are parked, the next one pushes out the oldest, so unclaimed messages cannot
// pile up without limit.
constexpr size_t kMaxParked = 64;
// Allocated on first use and never destroyed, so a message arriving while the process exits still
// finds a valid queue.
std::deque<Parked>& ParkedLocked() {
    static auto* parked = new std::deque<Parked>;
    return *parked;
}

}  // namespace

// Both ends of a mailslot share this type, and `server` tells which fields count. A server end
// queues messages and is also listed in its connection's `mailslots`; a client end only holds the
// address its writes go to.
class MailslotEnd : public KernelObject {
public:
    MailslotEnd(std::shared_ptr<Connection> c, bool server) : KernelObject(ObjectKind::Mailslot), connection(std::move(c)), server(server) {}
    // Runs when the last reference goes, which may be the one DeliverMailslotLocked takes under
    // WaitLock(). That is why this sends a Note, which is allowed there, and does not wait for a
    // reply. A client end has nothing to close at the broker.
    ~MailslotEnd() override {
        if (server) Note(*connection, w::Writer(w::kCloseMailslot, 0).U32(id).Finish());
    }

    std::shared_ptr<Connection> connection;
    const bool server;
    uint32_t id = 0;  // server end
    // Already folded and still with its prefix, for example "\MAILSLOT\A\B", just as it is sent to
    // the broker.
    std::u16string name;  // client end: the slot's local name
    bool broadcast = false;
    // Folded; empty for a slot on this machine and for a broadcast. WriteMailslot picks the
    // request type by whether it is empty.
    std::u16string computer;  // client end: another computer of the network
    // Only reported back by GetMailslotInfo here; the broker is given the same value at creation.
    DWORD maxMessageSize = 0;
    // Under WaitLock():
    DWORD readTimeout = 0;
    std::deque<Message> messages;
    // Stays false until the first successful read; before that `last` means nothing.
    bool haveLast = false;
    broker::Sender last;
};

namespace {

// "\\.\mailslot\a\b" -> host "." and the local name "\MAILSLOT\A\B";
// false when the path is no mailslot path.
bool SplitMailslotPath(std::u16string_view path, std::u16string& host, std::u16string& local) {
    if (path.size() < 2 || path[0] != u'\\' || path[1] != u'\\') return false;
    size_t slash = path.find(u'\\', 2);
    // A second backslash right at index 2 would mean an empty host. For "\\.\mailslot\a" it is
    // found at 3, which leaves "." as the host.
    if (slash == std::u16string_view::npos || slash == 2) return false;
    // Folding the rest makes the prefix test ignore case and gives one spelling of the slot's
    // name. The host keeps its case, so callers compare it without regard to case.
    std::u16string rest = machine::detail::Fold(path.substr(slash));
    constexpr std::u16string_view kPrefix = u"\\MAILSLOT\\";
    // The prefix alone, 10 characters, is refused too: at least one character of a name must
    // follow it.
    if (rest.size() <= kPrefix.size() || rest.compare(0, kPrefix.size(), kPrefix) != 0) return false;
    host = std::u16string(path.substr(2, slash - 2));
    local = std::move(rest);
    return true;
}

// Unlike LookupMailslot, this sets the error, and it refuses client ends as well.
std::shared_ptr<MailslotEnd> ServerEnd(HANDLE h) {
    auto slot = LookupMailslot(h);
    if (!slot || !slot->server) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return slot;
}

}  // namespace

bool IsMailslotPath(LPCWSTR path) {
    std::u16string host, local;
    return path && SplitMailslotPath(path, host, local);
}

// The kind check is what makes the static cast valid. The returned reference keeps the slot alive
// even if its handle is closed during the call.
std::shared_ptr<MailslotEnd> LookupMailslot(HANDLE handle) {
    auto object = LookupHandle(handle);
    if (!object || object->kind() != ObjectKind::Mailslot) return nullptr;
    return std::static_pointer_cast<MailslotEnd>(object);
}

// The path must already have passed IsMailslotPath, since the result of the split is not checked
// here.
HANDLE OpenMailslotClient(LPCWSTR path) {
    std::u16string host, local;
    SplitMailslotPath(path, host, local);
    const auto& settings = machine::Current();
    // The host picks one of three routes: "*" or this machine's domain is a broadcast, "." or its
    // own computer name is local, and any other name is another computer.
    bool broadcast = host == u"*" || machine::detail::EqualNoCase(host, settings.domain);
    bool remote = !broadcast && host != u"." && !machine::detail::EqualNoCase(host, settings.computerName);
    std::string otherRoot;
    if (remote && !network::MachineRoot(host, otherRoot)) {
        SetLastError(ERROR_BAD_NETPATH);  // no such computer on this machine's network
        return INVALID_HANDLE_VALUE;
    }
    auto c = Current();
    if (!c) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return INVALID_HANDLE_VALUE;
    }
    if (!broadcast && !remote) {
        uint32_t status = 0;
        // Only a local slot is checked for existence at open. `status` alone decides, as it also
        // carries the error when the broker is gone.
        auto reply = Call(*c, w::kOpenMailslot, [&](w::Writer& f) { f.Str(local); }, status);
        if (status != ERROR_SUCCESS) {
            SetLastError(status);
            return INVALID_HANDLE_VALUE;
        }
    }
    auto end = std::make_shared<MailslotEnd>(c, false);
    end->name = local;
    end->broadcast = broadcast;
    // Whether a slot listens on another computer cannot be known from here.
    if (remote) end->computer = machine::detail::Fold(host);
    return InsertHandle(end);
}

BOOL WriteMailslot(MailslotEnd& slot, LPCVOID buffer, DWORD count, LPDWORD written) {
    if (written) *written = 0;
    if (slot.server) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    if (!buffer && count) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The limit covers broadcasts and other computers only: 425 bytes fail there, while a local
    // write of that size goes on to the broker.
    if ((slot.broadcast || !slot.computer.empty()) && count > kMaxBroadcast) {
        SetLastError(ERROR_BAD_NETPATH);
        return FALSE;
    }
    uint32_t status = 0;
    // Also taken for broadcasts, whose `computer` is empty; the leading byte tells the broker
    // which of the two it is.
    if (slot.computer.empty()) {
        Call(
            *slot.connection, w::kWriteMailslot,
            [&](w::Writer& f) { f.U8(slot.broadcast ? 1 : 0).Str(slot.name).Bytes(buffer, count); }, status);
    } else {
        Call(
            *slot.connection, w::kWriteNetMailslot,
            [&](w::Writer& f) { f.Str(slot.computer).Str(slot.name).Bytes(buffer, count); }, status);
    }
    if (status != ERROR_SUCCESS) {
        SetLastError(status);
        return FALSE;
    }
    if (written) *written = count;
    return TRUE;
}

BOOL ReadMailslot(MailslotEnd& slot, LPVOID buffer, DWORD count, LPDWORD read) {
    if (read) *read = 0;
    if (!slot.server) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    std::unique_lock<std::mutex> lock(WaitLock());
    // Fixed once per read, so unrelated wake-ups do not lengthen the wait, and a later
    // SetMailslotInfo affects only later reads.
    auto deadline = clock::Deadline(slot.readTimeout);
    for (;;) {
        // Looked at before the deadline, so a queued message is returned even when the time is
        // already up.
        if (!slot.messages.empty()) {
            Message& m = slot.messages.front();
            if (m.data.size() > count) {
                SetLastError(ERROR_INSUFFICIENT_BUFFER);  // the message stays for a larger buffer
                return FALSE;
            }
            if (!m.data.empty()) std::memcpy(buffer, m.data.data(), m.data.size());
            if (read) *read = static_cast<DWORD>(m.data.size());
            // `m` refers to the front of the queue, so the sender must be moved out before the
            // pop.
            slot.last = std::move(m.sender);
            slot.haveLast = true;
            slot.messages.pop_front();
            return TRUE;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            SetLastError(ERROR_SEM_TIMEOUT);
            return FALSE;
        }
        // The largest time point stands for no deadline. The condition is shared with other waits,
        // so each wake-up goes round the loop and checks the queue again.
        if (deadline == std::chrono::steady_clock::time_point::max()) {
            WaitCondition().wait(lock);
        } else {
            WaitCondition().wait_until(lock, deadline);
        }
    }
}

void DeliverMailslotLocked(Connection& c, w::Reader& r) {
    uint32_t id = r.U32();
    Message m;
    m.sender.processId = r.U32();
    m.sender.sessionId = r.U32();
    m.sender.user = r.Str();
    m.data = r.Bytes();
    m.sender.computer = r.Str();
    // A truncated frame or one with bytes left over is dropped whole, before anything is queued.
    if (!r.ok() || !r.AtEnd()) return;
    auto it = c.mailslots.find(id);
    if (it == c.mailslots.end()) {
        auto& parked = ParkedLocked();
        if (parked.size() == kMaxParked) parked.pop_front();
        parked.push_back({&c, id, std::move(m)});
        return;
    }
    auto alive = it->second.lock();
    // The slot was known but its last handle is gone, so the message is dropped and not parked.
    if (!alive) return;
    static_cast<MailslotEnd&>(*alive).messages.push_back(std::move(m));
    NotifyWaiters();
}

}  // namespace plat::broker_client

namespace bc = plat::broker_client;

bool plat::broker::LastMailslotSender(HANDLE mailslot, Sender& out) {
    auto slot = bc::LookupMailslot(mailslot);
    if (!slot || !slot->server) return false;
    std::lock_guard<std::mutex> lock(WaitLock());
    if (!slot->haveLast) return false;
    out = slot->last;
    return true;
}

HANDLE WINAPI CreateMailslotW(LPCWSTR lpName, DWORD nMaxMessageSize, DWORD lReadTimeout, LPSECURITY_ATTRIBUTES) {
    std::u16string host, local;
    // A slot can be created only under host "."; even this computer's own name is refused.
    if (!lpName || !bc::SplitMailslotPath(lpName, host, local) || host != u".") {
        SetLastError(ERROR_INVALID_NAME);
        return INVALID_HANDLE_VALUE;
    }
    auto c = bc::Current();
    if (!c) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return INVALID_HANDLE_VALUE;
    }
    auto end = std::make_shared<bc::MailslotEnd>(c, true);
    end->maxMessageSize = nMaxMessageSize;
    end->readTimeout = lReadTimeout;
    uint32_t status = 0;
    auto reply = bc::Call(
        *c, plat::broker::wire::kCreateMailslot, [&](plat::broker::wire::Writer& f) { f.U32(nMaxMessageSize).Str(local); },
        status);
    if (!reply || status != ERROR_SUCCESS) {
        SetLastError(status);
        return INVALID_HANDLE_VALUE;
    }
    plat::broker::wire::Reader r(reply->data(), reply->size());
    {
        // Registering the id and claiming parked messages happen under one hold of the lock, so no
        // delivery can fall between them and later messages queue behind the parked ones.
        std::lock_guard<std::mutex> lock(plat::WaitLock());
        end->id = r.U32();
        // Stored as a weak reference: the end already owns the connection, and a strong one back
        // would keep both alive forever.
        c->mailslots[end->id] = end;
        auto& parked = bc::ParkedLocked();
        for (auto p = parked.begin(); p != parked.end();) {
            if (p->connection == c.get() && p->id == end->id) {
                // Parked messages are taken in order of arrival. No waiter needs waking, as the
                // handle does not exist yet.
                end->messages.push_back(std::move(p->message));
                p = parked.erase(p);
            } else {
                ++p;
            }
        }
    }
    return plat::InsertHandle(end);
}

HANDLE WINAPI CreateMailslotA(LPCSTR lpName, DWORD nMaxMessageSize, DWORD lReadTimeout, LPSECURITY_ATTRIBUTES sa) {
    if (!lpName) {
        SetLastError(ERROR_INVALID_NAME);
        return INVALID_HANDLE_VALUE;
    }
    return CreateMailslotW(plat::machine::FromAnsi(lpName).c_str(), nMaxMessageSize, lReadTimeout, sa);
}

BOOL WINAPI GetMailslotInfo(HANDLE hMailslot, LPDWORD lpMaxMessageSize, LPDWORD lpNextSize, LPDWORD lpMessageCount,
                            LPDWORD lpReadTimeout) {
    auto slot = bc::ServerEnd(hMailslot);
    if (!slot) return FALSE;
    std::lock_guard<std::mutex> lock(plat::WaitLock());
    if (lpMaxMessageSize) *lpMaxMessageSize = slot->maxMessageSize;
    // An empty message at the front gives 0, which differs from MAILSLOT_NO_MESSAGE for an empty
    // queue.
    if (lpNextSize)
        *lpNextSize = slot->messages.empty() ? MAILSLOT_NO_MESSAGE : static_cast<DWORD>(slot->messages.front().data.size());
    if (lpMessageCount) *lpMessageCount = static_cast<DWORD>(slot->messages.size());
    if (lpReadTimeout) *lpReadTimeout = slot->readTimeout;
    return TRUE;
}

BOOL WINAPI SetMailslotInfo(HANDLE hMailslot, DWORD lReadTimeout) {
    auto slot = bc::ServerEnd(hMailslot);
    if (!slot) return FALSE;
    std::lock_guard<std::mutex> lock(plat::WaitLock());
    slot->readTimeout = lReadTimeout;
    return TRUE;
}

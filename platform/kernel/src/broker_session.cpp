// Terminal Services over the machine broker: the machine's sessions and
// message boxes shown on a session's screen, which a scripted user answers.
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "broker_internal.h"
#include "plat/broker.h"
#include "plat/machine.h"
#include "win/process.h"
#include "win/sync.h"

namespace plat::broker_client {
namespace {

namespace w = broker::wire;

// The handler is copied out under the lock and called after the lock is released, so a handler
// that runs for long, or installs another one, does not block on this mutex.
struct Screen {
    std::mutex lock;
    broker::SessionMessageAnswer answer;
};

// Allocated once and not freed, so detached answer threads can still use it while the process runs
// its static destructors.
Screen& screen() {
    static auto* s = new Screen;
    return *s;
}

// Units arrive low byte first: 41 00 becomes U+0041. The division drops an odd last byte.
std::u16string FromBytes(const std::vector<uint8_t>& bytes) {
    std::u16string s(bytes.size() / 2, u'\0');
    for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    return s;
}

// The inverse of FromBytes: U+30FB goes out as FB 30, whatever the host's byte order.
std::vector<uint8_t> ToBytes(const std::u16string& s) {
    std::vector<uint8_t> bytes;
    for (char16_t c : s) {
        bytes.push_back(static_cast<uint8_t>(c));
        bytes.push_back(static_cast<uint8_t>(c >> 8));
    }
    return bytes;
}

// A text given with a length in bytes, without the terminator it may
// include.
std::u16string TextOf(LPCWSTR text, DWORD bytes) {
    if (!text) return {};
    // The length counts bytes, so 10 means five units. All trailing nulls are then stripped, while
    // nulls inside the text stay.
    std::u16string s(text, bytes / 2);
    while (!s.empty() && s.back() == u'\0') s.pop_back();
    return s;
}

}  // namespace

// Reads the fields in wire order and checks the reader once at the end; a malformed message is
// dropped without an answer. The handler's reply goes back as a note that carries the same ticket.
void ShowSessionMessage(Connection& c, w::Reader& r) {
    broker::SessionMessage m;
    uint32_t ticket = r.U32();
    m.senderProcess = r.U32();
    m.senderSession = r.U32();
    m.style = r.U32();
    m.timeoutSeconds = r.U32();
    m.title = FromBytes(r.Bytes());
    m.text = FromBytes(r.Bytes());
    if (!r.ok()) return;
    broker::SessionMessageAnswer answer;
    {
        std::lock_guard<std::mutex> guard(screen().lock);
        answer = screen().answer;
    }
    // The thread started below outlives this call, so it needs its own hold on the connection
    // instead of the reference. If c is no longer the process's connection, the message is
    // dropped.
    auto self = ExistingConnection();
    if (!self || self.get() != &c) return;
    // Not on the reader thread: the answer may take its time and may itself
    // need the broker.
    std::thread([self, answer, m, ticket] {
        // With no handler installed, the box counts as one that nobody answered in time.
        DWORD response = answer ? answer(m) : IDTIMEOUT;
        Note(*self, w::Writer(w::kSessionAnswer, 0).U32(ticket).U32(response).Finish());
    }).detach();
}

}  // namespace plat::broker_client

namespace plat::broker {

// Installs the handler before telling the broker, so a message that arrives right after the switch
// already finds it. An empty handler switches answering off. False means the broker was not told,
// yet the handler stays installed and still serves WTSSendMessageW's path without a broker.
bool AnswerSessionMessages(SessionMessageAnswer answer) {
    // Has to be read before the move below, which leaves the argument in an unspecified state.
    bool on = static_cast<bool>(answer);
    {
        std::lock_guard<std::mutex> guard(broker_client::screen().lock);
        broker_client::screen().answer = std::move(answer);
    }
    auto c = broker_client::Current();
    if (!c) return false;
    uint32_t status = 0;
    auto reply = broker_client::Call(*c, wire::kAnswerSessions, [&](wire::Writer& f) { f.U8(on); }, status);
    return reply && status == ERROR_SUCCESS;
}

}  // namespace plat::broker

BOOL WINAPI WTSEnumerateSessionsW(HANDLE hServer, DWORD Reserved, DWORD Version, PWTS_SESSION_INFOW* ppSessionInfo,
                                  DWORD* pCount) {
    namespace bc = plat::broker_client;
    if (hServer != WTS_CURRENT_SERVER_HANDLE) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (Reserved != 0 || Version != 1 || !ppSessionInfo || !pCount) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Keyed by id, so a session known both here and to the broker is listed once with its flags
    // combined, and the result comes out in ascending order.
    std::map<DWORD, uint32_t> sessions;
    // Creates the entry without setting a flag, so session 0 is listed even if the broker does not
    // name it.
    sessions[0] |= 0;
    sessions[plat::machine::CurrentSession()] |= plat::broker::wire::kSessionHasProcesses;
    if (auto c = bc::Current()) {
        uint32_t status = 0;
        auto reply = bc::Call(*c, plat::broker::wire::kSessions, [](plat::broker::wire::Writer&) {}, status);
        // A failed call is no error for the caller: the list then holds just session 0 and the
        // caller's own session.
        if (reply && status == ERROR_SUCCESS) {
            plat::broker::wire::Reader r(reply->data(), reply->size());
            uint32_t n = r.U32();
            // The count comes from the reply, so the loop also ends once the reader runs out of
            // data.
            for (uint32_t i = 0; i < n && r.ok(); ++i) {
                uint32_t id = r.U32();
                uint32_t flags = r.U32();
                if (r.ok()) sessions[id] |= flags;
            }
        }
    }
    // Session 0 is the console before Vista; from Vista on it runs only
    // services and nobody is logged on to it.
    bool vista = plat::machine::Current().majorVersion >= 6;
    std::vector<std::pair<WTS_SESSION_INFOW, std::u16string>> list;
    for (auto& [id, flags] : sessions) {
        WTS_SESSION_INFOW info{};
        info.SessionId = id;
        std::u16string name;
        // With version 6, ids 0, 1 and 2 become Services, Console and RDP-Tcp#2; with version 5,
        // ids 0 and 1 become Console and RDP-Tcp#1.
        if (id == 0) {
            name = vista ? u"Services" : u"Console";
            info.State = vista ? WTSDisconnected : WTSActive;
        } else {
            if (vista && id == 1) {
                name = u"Console";
            } else {
                std::string n = "RDP-Tcp#" + std::to_string(id);
                name.assign(n.begin(), n.end());
            }
            info.State = flags ? WTSActive : WTSDisconnected;
        }
        list.emplace_back(info, name);
    }
    // One block: the records, then the names.
    size_t bytes = list.size() * sizeof(WTS_SESSION_INFOW);
    // Each name needs its terminator as well: Services takes 9 units.
    for (auto& [info, name] : list) bytes += (name.size() + 1) * sizeof(WCHAR);
    auto* block = static_cast<uint8_t*>(std::malloc(bytes));
    if (!block) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    auto* records = reinterpret_cast<WTS_SESSION_INFOW*>(block);
    auto* text = reinterpret_cast<WCHAR*>(block + list.size() * sizeof(WTS_SESSION_INFOW));
    for (size_t i = 0; i < list.size(); ++i) {
        records[i] = list[i].first;
        // The name lies in the same block as the record, so a single WTSFreeMemory on the returned
        // pointer releases everything.
        records[i].pWinStationName = text;
        std::memcpy(text, list[i].second.c_str(), (list[i].second.size() + 1) * sizeof(WCHAR));
        text += list[i].second.size() + 1;
    }
    *ppSessionInfo = records;
    *pCount = static_cast<DWORD>(list.size());
    return TRUE;
}

BOOL WINAPI WTSSendMessageW(HANDLE hServer, DWORD SessionId, LPWSTR pTitle, DWORD TitleLength, LPWSTR pMessage,
                            DWORD MessageLength, DWORD Style, DWORD Timeout, DWORD* pResponse, BOOL bWait) {
    namespace bc = plat::broker_client;
    namespace w = plat::broker::wire;
    if (hServer != WTS_CURRENT_SERVER_HANDLE) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // Lengths are in bytes and must therefore be even. Holding each text to half of kMaxPayload
    // keeps the two together within it. The response pointer is required even if the caller does
    // not wait.
    if (!pResponse || (TitleLength && !pTitle) || (MessageLength && !pMessage) || TitleLength % 2 ||
        MessageLength % 2 || TitleLength > w::kMaxPayload / 2 || MessageLength > w::kMaxPayload / 2) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Resolved first, because both paths below need a real session id.
    if (SessionId == WTS_CURRENT_SESSION) SessionId = plat::machine::CurrentSession();
    std::u16string title = bc::TextOf(pTitle, TitleLength);
    std::u16string text = bc::TextOf(pMessage, MessageLength);
    auto c = bc::Current();
    if (!c) {
        // Without a broker only this process's own session can be reached.
        if (SessionId != plat::machine::CurrentSession()) {
            SetLastError(ERROR_FILE_NOT_FOUND);
            return FALSE;
        }
        plat::broker::SessionMessageAnswer answer;
        {
            std::lock_guard<std::mutex> guard(bc::screen().lock);
            answer = bc::screen().answer;
        }
        // A caller that does not wait gets IDASYNC and the handler is not run; one that waits
        // without a handler gets IDTIMEOUT at once.
        if (!answer || !bWait) {
            *pResponse = bWait ? IDTIMEOUT : IDASYNC;
            return TRUE;
        }
        *pResponse = answer({GetCurrentProcessId(), SessionId, title, text, Style, Timeout});
        return TRUE;
    }
    std::vector<uint8_t> titleBytes = bc::ToBytes(title);
    std::vector<uint8_t> textBytes = bc::ToBytes(text);
    uint32_t status = 0;
    auto reply = bc::Call(
        *c, w::kSessionMessage,
        [&](w::Writer& f) {
            // This field order is the request's wire format. ShowSessionMessage reads a different
            // layout, which starts with the ticket and the sender.
            f.U32(SessionId).U32(Style).U32(Timeout).U8(bWait ? 1 : 0);
            f.Bytes(titleBytes.data(), titleBytes.size()).Bytes(textBytes.data(), textBytes.size());
        },
        status);
    if (!reply || status != ERROR_SUCCESS) {
        // Without a reply there is no broker verdict to pass on, so the loss is reported as a
        // broken pipe.
        SetLastError(reply ? status : ERROR_BROKEN_PIPE);
        return FALSE;
    }
    w::Reader r(reply->data(), reply->size());
    *pResponse = r.U32();
    return TRUE;
}

// Has to stay paired with the malloc in WTSEnumerateSessionsW.
void WINAPI WTSFreeMemory(PVOID pMemory) { std::free(pMemory); }

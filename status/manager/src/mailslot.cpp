// Status for other sessions and computers as mailslot datagrams: the names
// of the slots, the sending side inside the spooler and the receiver in a
// status window's process, which puts a blob's parts together again.
#include <algorithm>
#include <cstring>

#include "korv/status_validate.h"
#include "plat/broker.h"
#include "rights.h"
#include "sm_state.h"

namespace korv::sm {

namespace {

// Each name part is cut into pieces of this many bytes.
constexpr size_t kPieceBytes = 8;

// The escapes of the characters a mailslot name must not carry as they are.
struct Escape {
    char from;
    char to;
};
constexpr Escape kEscapes[] = {
    {' ', 'q'}, {'!', '!'}, {'"', 'h'}, {'*', 'f'}, {'+', 'o'}, {',', 'd'}, {'.', 'p'}, {'/', 'b'}, {':', 'c'},
    {';', 'e'}, {'<', 'i'}, {'=', 'l'}, {'>', 'j'}, {'?', 'g'}, {'[', 'm'}, {'\\', 'a'}, {']', 'n'}, {'|', 'k'},
};
static_assert(std::size(kEscapes) == 18);

// One character of an escaped part: one byte, or a double-byte character
// that must stay in one piece.
struct Unit {
    char bytes[2];
    size_t size;
};

std::string ToCodePage(UINT codePage, const std::u16string& text) {
    if (text.empty()) return {};
    const int n = WideCharToMultiByte(codePage, 0, text.c_str(), int(text.size()), nullptr, 0, nullptr, nullptr);
    if (n <= 0) return {};
    std::string out(size_t(n), '\0');
    WideCharToMultiByte(codePage, 0, text.c_str(), int(text.size()), out.data(), n, nullptr, nullptr);
    return out;
}

std::u16string FromCodePage(UINT codePage, const std::string& bytes) {
    if (bytes.empty()) return {};
    const int n = MultiByteToWideChar(codePage, 0, bytes.data(), int(bytes.size()), nullptr, 0);
    if (n <= 0) return {};
    std::u16string out(size_t(n), u'\0');
    MultiByteToWideChar(codePage, 0, bytes.data(), int(bytes.size()), out.data(), n);
    return out;
}

std::vector<Unit> EscapeUnits(UINT codePage, const std::string& bytes) {
    std::vector<Unit> units;
    for (size_t i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (i + 1 < bytes.size() && IsDBCSLeadByteEx(codePage, BYTE(c))) {
            units.push_back({{c, bytes[i + 1]}, 2});
            ++i;
            continue;
        }
        const auto* e = std::find_if(std::begin(kEscapes), std::end(kEscapes), [&](const Escape& x) { return x.from == c; });
        if (e != std::end(kEscapes)) {
            units.push_back({{'!', 0}, 1});
            units.push_back({{e->to, 0}, 1});
        } else {
            units.push_back({{c, 0}, 1});
        }
    }
    return units;
}

// Pieces of 8 bytes, 7 where the eighth would begin a double-byte
// character, joined by '\'.
std::string CutIntoPieces(const std::vector<Unit>& units) {
    std::string out;
    size_t inPiece = 0;
    for (const Unit& u : units) {
        if (inPiece + u.size > kPieceBytes) {
            out.push_back('\\');
            inPiece = 0;
        }
        out.append(u.bytes, u.size);
        inPiece += u.size;
    }
    return out;
}

struct Handle {
    HANDLE h = INVALID_HANDLE_VALUE;
    ~Handle() {
        if (h != INVALID_HANDLE_VALUE && h) CloseHandle(h);
    }
};

// One datagram to a slot: open, one write, close.
BOOL WriteDatagram(const std::u16string& name, const BYTE* bytes, DWORD size) {
    Handle slot;
    slot.h = CreateFileW(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
    if (slot.h == INVALID_HANDLE_VALUE) return FALSE;
    DWORD written = 0;
    return WriteFile(slot.h, bytes, size, &written, nullptr) && written == size;
}

void PutU16(BYTE* at, WORD v) {
    at[0] = BYTE(v);
    at[1] = BYTE(v >> 8);
}
void PutU32(BYTE* at, DWORD v) {
    for (int i = 0; i < 4; ++i) at[i] = BYTE(v >> (8 * i));
}

}  // namespace

bool MailslotComputerName(const std::u16string& name, std::u16string& out) {
    std::u16string cut = name;
    if (cut.rfind(u"\\\\", 0) == 0) cut = cut.substr(2);
    // A DNS name: its first label is the computer. A NetBIOS name has no '.'.
    cut = cut.substr(0, cut.find(u'.'));
    if (cut.empty() || cut.size() > kMaxComputerChars) return false;
    if (!std::all_of(cut.begin(), cut.end(), rights::IsNetbiosCharacter)) return false;
    out = cut;
    return true;
}

std::u16string ComposeMailslotName(const std::u16string& target, const std::u16string& computer,
                                   const std::u16string& share, DWORD session, const std::u16string& ownComputer,
                                   UINT codePage) {
    const bool own = target != u"*" && target != u"." && SameText(target, ownComputer);
    const std::u16string to(own ? std::u16string_view(u".") : std::u16string_view(target));
    const std::string computerPart = CutIntoPieces(EscapeUnits(codePage, ToCodePage(codePage, computer)));
    // The suffix is escaped with the share, its '!' too.
    std::string shareBytes = ToCodePage(codePage, share);
    shareBytes.append("!z");
    const std::string sharePart = CutIntoPieces(EscapeUnits(codePage, shareBytes));
    std::string name = "\\\\";
    name.append(ToCodePage(codePage, to));
    name.append("\\mailslot\\");
    name.append(computerPart);
    name.append("\\ZUD");
    name.append(std::to_string(session));
    name.push_back('\\');
    name.append(sharePart);
    return FromCodePage(codePage, name);
}

std::u16string MailslotName(const std::u16string& target, const std::u16string& share, DWORD session) {
    State& s = S();
    // A target comes from a job's machine or a poller's payload: only a
    // computer name, never more of a path.
    std::u16string to = target;
    if (to != u"*" && to != u"." && !MailslotComputerName(target, to)) return {};
    return ComposeMailslotName(to, s.computerName, share, session, s.computerName, s.codePage ? s.codePage : GetACP());
}

DWORD NextSequenceBase(DWORD previousBase, DWORD previousSize) {
    const DWORD parts = previousSize ? BlobParts(previousSize) : kMaxMailslotParts;
    DWORD next = previousBase + parts + 1;
    // Neither the base nor any sequence of its parts may wrap to 0.
    if (next == 0 || next > 0xFFFFFFFFu - kMaxMailslotParts) next = 1;
    return next;
}

BOOL SendBlobToSlot(const std::u16string& name, const std::vector<BYTE>& blob, DWORD sequenceBase) {
    if (name.empty()) {
        SetLastError(ERROR_INVALID_NAME);
        return FALSE;
    }
    const DWORD parts = BlobParts(DWORD(blob.size()));
    if (parts > kMaxMailslotParts) {
        SetLastError(ERROR_INVALID_DATA);
        return FALSE;
    }
    BYTE datagram[SM_MAILSLOT_HEADER_SIZE + SM_MAILSLOT_PAYLOAD];
    for (DWORD k = 1; k <= parts; ++k) {
        const size_t from = size_t(k - 1) * SM_MAILSLOT_PAYLOAD;
        const DWORD payload = DWORD(std::min<size_t>(SM_MAILSLOT_PAYLOAD, blob.size() - from));
        PutU16(datagram, WORD(k));
        PutU16(datagram + 2, WORD(parts));
        PutU32(datagram + 4, sequenceBase + k);
        std::memcpy(datagram + SM_MAILSLOT_HEADER_SIZE, blob.data() + from, payload);
        // Nobody listening: the rest would be lost as well.
        if (!WriteDatagram(name, datagram, SM_MAILSLOT_HEADER_SIZE + payload)) return FALSE;
        Sleep(1);
    }
    return TRUE;
}

BOOL SendBlobByMailslot(const std::u16string& target, const std::u16string& share, DWORD session,
                        const std::vector<BYTE>& blob, DWORD sequenceBase) {
    return SendBlobToSlot(MailslotName(target, share, session), blob, sequenceBase);
}

BOOL SendStateDatagram(const std::u16string& target, const std::u16string& share, DWORD session, DWORD state) {
    const std::u16string name = MailslotName(target, share, session);
    if (name.empty()) {
        SetLastError(ERROR_INVALID_NAME);
        return FALSE;
    }
    BYTE datagram[SM_STATE_DATAGRAM_SIZE] = {};
    PutU32(datagram + 8, sizeof(SM_PSEUDO_STATUS));
    PutU32(datagram + 12, state);
    return WriteDatagram(name, datagram, sizeof datagram);
}

// ---- The receiver -------------------------------------------------------------

Reassembler::Output Reassembler::Take(const BYTE* message, DWORD size) {
    Output out;
    if (size < SM_MAILSLOT_HEADER_SIZE || size > SM_MAILSLOT_HEADER_SIZE + SM_MAILSLOT_PAYLOAD) return out;
    const WORD part = WORD(message[0] | message[1] << 8);
    const WORD parts = WORD(message[2] | message[3] << 8);
    const DWORD sequence = korv::monitor::detail::U32At(message, 4);
    const BYTE* payload = message + SM_MAILSLOT_HEADER_SIZE;
    const DWORD payloadSize = size - SM_MAILSLOT_HEADER_SIZE;

    if (part == 0 && parts == 0) {
        // A state: at once, whatever is being put together.
        if (!korv::monitor::ValidatePseudoStatus(payload, payloadSize)) return out;
        out.kind = Output::Pseudo;
        out.bytes.assign(payload, payload + sizeof(SM_PSEUDO_STATUS));
        if (korv::monitor::detail::U32At(payload, 4) == ServerNotReady) ForgetUnlessAssembling();
        return out;
    }
    // Parts that cannot belong to a blob of at most 186 parts, or whose size
    // does not fit their place, are not taken.
    if (part < 1 || part > parts || parts > kMaxMailslotParts || payloadSize == 0 ||
        (part < parts && payloadSize != SM_MAILSLOT_PAYLOAD))
        return out;
    if (sequence == lastSeen_) return out;  // a repeat

    if (assembling_) {
        // Only the next part of the same blob continues it.
        if (sequence != lastSeen_ + 1 || part != nextPart_ || parts != parts_) {
            Abandon();
            lastSeen_ = sequence;
            return out;
        }
        lastSeen_ = sequence;
        buffer_.insert(buffer_.end(), payload, payload + payloadSize);
        ++nextPart_;
    } else {
        lastSeen_ = sequence;
        first_ = sequence;
        // Not a blob's first part, or the first part of the blob handed on last.
        if (part != 1 || sequence == delivered_) return out;
        buffer_.assign(payload, payload + payloadSize);
        parts_ = parts;
        nextPart_ = 2;
        assembling_ = true;
    }
    if (part != parts) return out;
    assembling_ = false;
    if (korv::monitor::ValidateStatusBlob(buffer_.data(), buffer_.size())) {
        out.kind = Output::Blob;
        out.bytes = std::move(buffer_);
        out.firstSequence = first_;
        delivered_ = first_;
    }
    buffer_.clear();
    return out;
}

void Reassembler::Abandon() {
    assembling_ = false;
    buffer_.clear();
    buffer_.shrink_to_fit();
}

void Reassembler::Forget() {
    Abandon();
    lastSeen_ = 0;
    delivered_ = 0;
}

void Reassembler::ForgetUnlessAssembling() {
    delivered_ = 0;
    if (!assembling_) lastSeen_ = 0;
}

DWORD ForgetLastSequence(SM_PSW_CLIENT* client) {
    std::atomic_ref<DWORD>(client->dwLastSequence).store(0);
    return std::atomic_ref<DWORD>(client->dwNotReadyTold).fetch_add(1) + 1;
}

Reassembler::Output ReceiveDatagram(SM_PSW_CLIENT* client, Reassembler& reassembler, const BYTE* message, DWORD size) {
    // Told ServerNotReady meanwhile (the poll thread, the open): once.
    reassembler.Told(std::atomic_ref<DWORD>(client->dwNotReadyTold).load());
    Reassembler::Output out = reassembler.Take(message, size);
    if (out.kind == Reassembler::Output::Pseudo && korv::monitor::detail::U32At(out.bytes.data(), 4) == ServerNotReady)
        reassembler.Told(ForgetLastSequence(client));
    else if (out.kind == Reassembler::Output::Blob)
        std::atomic_ref<DWORD>(client->dwLastSequence).store(out.firstSequence);
    return out;
}

namespace {

std::atomic_ref<DWORD> Remote(SM_PSW_CLIENT* client) { return std::atomic_ref<DWORD>(client->dwRemote); }

void SendToWindow(SM_PSW_CLIENT* client, ULONG_PTR code, const std::vector<BYTE>& bytes) {
    COPYDATASTRUCT cds{code, DWORD(bytes.size()), const_cast<BYTE*>(bytes.data())};
    SendMessageW(client->hWindow, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds));
}

}  // namespace

void SendState(SM_PSW_CLIENT* client, DWORD state) {
    std::vector<BYTE> bytes(sizeof(SM_PSEUDO_STATUS));
    PutU32(bytes.data(), sizeof(SM_PSEUDO_STATUS));
    PutU32(bytes.data() + 4, state);
    SendToWindow(client, SMCD_PSEUDO_STATUS, bytes);
}

std::u16string ReceiverSlotName(const SM_PSW_CLIENT* client) {
    std::u16string server;
    if (!MailslotComputerName(client->server, server)) return {};
    WCHAR own[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
    if (!GetComputerNameW(own, &size)) own[0] = 0;
    return ComposeMailslotName(u".", server, client->share, client->dwSession, own, GetACP());
}

DWORD WINAPI MailslotReceiver(LPVOID parameter) {
    auto* client = static_cast<SM_PSW_CLIENT*>(parameter);
    // The start waits for this, whatever comes of the slot.
    struct Ready {
        HANDLE event;
        ~Ready() {
            if (event) SetEvent(event);
        }
        void Now() {
            if (event) SetEvent(event);
            event = nullptr;
        }
    } ready{client->hReceiverReady};
    std::u16string server;
    const std::u16string name = ReceiverSlotName(client);
    if (name.empty() || !MailslotComputerName(client->server, server)) return 1;
    HANDLE slot = CreateMailslotW(name.c_str(), 0, MAILSLOT_WAIT_FOREVER, nullptr);
    if (slot == INVALID_HANDLE_VALUE) return 1;
    {
        std::lock_guard lock(S().lock);
        client->mailslotName = name;
    }
    std::atomic_ref<HANDLE>(client->hMailslot).store(slot);
    ready.Now();

    const bool push = client->dwOptions[0] == 0;
    const DWORD interval = client->dwOptions[4];
    bool timerArmed = client->bTimerFromStart;
    Reassembler reassembler;
    std::vector<BYTE> message;
    while (Remote(client).load()) {
        // The message timer of push mode is the read's time-out: it runs
        // from the last datagram.
        SetMailslotInfo(slot, push && timerArmed ? interval : MAILSLOT_WAIT_FOREVER);
        DWORD read = 0;
        if (!ReadFile(slot, nullptr, 0, &read, nullptr) && GetLastError() == ERROR_SEM_TIMEOUT) {
            if (!Remote(client).load()) break;
            BOOL (*reachable)(SM_PSW_CLIENT*) = client->pfnServerReachable;
            if (reachable && reachable(client)) continue;
            timerArmed = false;
            reassembler.Forget();
            reassembler.Told(ForgetLastSequence(client));
            SendState(client, ServerNotReady);
            continue;
        }
        DWORD next = MAILSLOT_NO_MESSAGE, count = 0;
        if (!GetMailslotInfo(slot, nullptr, &next, &count, nullptr) || next == MAILSLOT_NO_MESSAGE || count == 0)
            continue;
        // Whatever its size, the message is taken out of the slot.
        message.resize(std::max<DWORD>(next, 1));
        if (!ReadFile(slot, message.data(), DWORD(message.size()), &read, nullptr)) continue;
        plat::broker::Sender from;
        if (!plat::broker::LastMailslotSender(slot, from) || !SameText(from.computer, server)) continue;
        if (push) timerArmed = true;  // only the server's datagrams say it is alive
        const Reassembler::Output out = ReceiveDatagram(client, reassembler, message.data(), read);
        if (out.kind == Reassembler::Output::Pseudo)
            SendToWindow(client, SMCD_PSEUDO_STATUS, out.bytes);
        else if (out.kind == Reassembler::Output::Blob)
            SendToWindow(client, SMCD_STATUS, out.bytes);
    }
    std::atomic_ref<HANDLE>(client->hMailslot).store(nullptr);
    CloseHandle(slot);
    return 0;
}

HANDLE StartMailslotReceiver(SM_PSW_CLIENT* client) {
    // Datagrams to a slot that does not exist yet are lost: the caller's
    // first poll may be answered before a new thread has made its slot.
    client->hReceiverReady = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!client->hReceiverReady) return nullptr;
    DWORD id = 0;
    client->hReceiverThread = CreateThread(nullptr, 0, MailslotReceiver, client, 0, &id);
    if (client->hReceiverThread) WaitForSingleObject(client->hReceiverReady, INFINITE);
    CloseHandle(client->hReceiverReady);
    client->hReceiverReady = nullptr;
    return client->hReceiverThread;
}

BOOL StopMailslotReceiver(SM_PSW_CLIENT* client, DWORD waitMs) {
    Remote(client).store(0);
    HANDLE thread = client->hReceiverThread;
    if (!thread) return TRUE;
    // A read without time-out wakes for any message: an empty one from here.
    if (std::atomic_ref<HANDLE>(client->hMailslot).load()) {
        std::u16string name;
        {
            std::lock_guard lock(S().lock);
            name = client->mailslotName;
        }
        WriteDatagram(name, nullptr, 0);
    }
    const bool ended = WaitForSingleObject(thread, waitMs) == WAIT_OBJECT_0;
    if (ended) {
        CloseHandle(thread);
        client->hReceiverThread = nullptr;
    }
    return ended ? TRUE : FALSE;
}

}  // namespace korv::sm

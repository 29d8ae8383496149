// The kernel's side of the machine's window table: registering this
// process's windows, finding other processes' windows, and carrying window
// messages both ways. The window system's router calls these.
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "broker_internal.h"
#include "plat/broker.h"
#include "plat/clock.h"
#include "win/sync.h"
#include "win/user.h"

namespace plat::broker_client {
namespace {

namespace w = broker::wire;

// For these four messages lParam points into the sender's memory, which means nothing in another
// process. DataOf copies what it points at, and DeliverWindowMessage rebuilds it on the other
// side.
constexpr UINT kSetText = 0x000C;        // WM_SETTEXT
constexpr UINT kSettingChange = 0x001A;  // WM_WININICHANGE, WM_SETTINGCHANGE
constexpr UINT kDevModeChange = 0x001B;  // WM_DEVMODECHANGE
constexpr UINT kCopyData = 0x004A;       // WM_COPYDATA

// Callbacks into the window system. Deliveries copy them under the lock and call them outside it,
// so a sink may itself send messages or replace the sinks.
struct Sink {
    std::mutex lock;
    broker::WindowMessageSink sink;
    broker::ThreadMessageSink threadSink;
};

// Not freed, because detached delivery threads may still run while the process exits.
Sink& sink() {
    static auto* s = new Sink;
    return *s;
}

// Who sent what a window thread is handling. Deliveries to one thread go
// one at a time, so the thread's top entry is the message it serves; only
// a thread that waits in a send of its own takes deliveries nested (it
// serves them inside the message it is handling, so the stack holds).
struct Deliveries {
    // Guards the three containers below, and is the mutex that waits on cv use.
    std::mutex lock;
    std::condition_variable cv;
    // Keyed by the window's thread, innermost message last.
    std::map<DWORD, std::vector<broker::Sender>> senders;
    // Threads whose turn is taken by an outermost delivery; nested ones find the entry there and
    // leave it alone.
    std::set<DWORD> busy;
    // A count, not a flag: a thread that serves a nested message during a send may send again,
    // going from 1 to 2 and back.
    std::map<DWORD, int> sending;  // threads waiting in a send to another process
};

Deliveries& deliveries() {
    static auto* d = new Deliveries;
    return *d;
}

// Marks the calling thread as waiting in a send for as long as the object lives, which lets
// deliveries to it pass although it is busy.
struct SendingScope {
    DWORD thread = CurrentThreadId();
    SendingScope() {
        std::lock_guard<std::mutex> guard(deliveries().lock);
        ++deliveries().sending[thread];
        // Wakes deliveries queued for this thread. Without it they would sleep on until the
        // current message ends, which may itself depend on one of them.
        deliveries().cv.notify_all();
    }
    ~SendingScope() {
        std::lock_guard<std::mutex> guard(deliveries().lock);
        // The entry has to go at zero, because the wait in DeliverWindowMessage tests for its
        // presence and not for its value. No wake-up is needed: leaving a send lets no further
        // delivery through.
        if (--deliveries().sending[thread] == 0) deliveries().sending.erase(thread);
    }
};

HWND ToHwnd(uint32_t v) { return reinterpret_cast<HWND>(static_cast<uintptr_t>(v)); }

// Handles that the broker gave out fit in 32 bits.
bool ToId(HWND hwnd, uint32_t& out) {
    auto v = reinterpret_cast<uintptr_t>(hwnd);
    out = static_cast<uint32_t>(v);
    // Larger handles are refused instead of cut: 0x100000001 would otherwise turn into id 1 and
    // name some other window. Since out is written in any case, callers must check the result
    // first.
    return v != 0 && v <= 0xFFFFFFFFu;
}

// Registration, title updates and searches all clip the same way, so an overlong name still
// matches itself.
std::u16string Clip(const std::u16string& s) { return s.size() > w::kMaxName ? s.substr(0, w::kMaxName) : s; }

// Reads the fields in wire order. On false, out may already be partly overwritten.
bool ReadRecord(const std::vector<uint8_t>& reply, broker::WindowRecord& out) {
    w::Reader r(reply.data(), reply.size());
    out.hwnd = ToHwnd(r.U32());
    out.processId = r.U32();
    out.threadId = r.U32();
    out.sessionId = r.U32();
    out.userData = static_cast<LONG_PTR>(r.U64());
    out.className = r.Str();
    out.title = r.Str();
    return r.ok();
}

// What a message's parameters carry that the receiver needs as memory of
// its own.
uint8_t DataOf(UINT msg, LPARAM lParam, std::vector<uint8_t>& data, uint64_t& lParamOut) {
    // By default lParam crosses as a plain number; the cases below replace it when it is a
    // pointer.
    lParamOut = static_cast<uint64_t>(lParam);
    if (msg == kCopyData && lParam) {
        auto* cds = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
        if (cds->cbData && cds->lpData) {
            auto* p = static_cast<const uint8_t*>(cds->lpData);
            data.assign(p, p + cds->cbData);
        }
        // The slot of lParam carries dwData instead of the pointer. The receiver puts it back into
        // a COPYDATASTRUCT of its own.
        lParamOut = static_cast<uint64_t>(cds->dwData);
        return w::kCopyData;
    }
    if ((msg == kSetText || msg == kSettingChange || msg == kDevModeChange) && lParam) {
        // Copies up to the terminator but not the terminator itself, so the text Hi becomes 48 00
        // 69 00.
        for (auto* t = reinterpret_cast<const char16_t*>(lParam); *t; ++t) {
            data.push_back(static_cast<uint8_t>(*t));
            data.push_back(static_cast<uint8_t>(*t >> 8));
        }
        lParamOut = 0;
        return w::kText;
    }
    // Also reached by the pointer messages when lParam is null, so the receiver sees null as well.
    return w::kNoData;
}

// Common path of sends and posts: turns the message into a request, waits for the broker's reply
// and returns an error code. It does not set the last error; that is left to the callers. The
// result is written only on success.
uint32_t Route(uint16_t type, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result,
               const std::function<void()>& serve, DWORD timeout = INFINITE) {
    uint32_t id = 0;
    auto c = Current();
    if (!c || !ToId(hwnd, id)) return ERROR_INVALID_WINDOW_HANDLE;
    std::vector<uint8_t> data;
    uint64_t lp = 0;
    uint8_t kind = DataOf(msg, lParam, data, lp);
    // Memory a pointer names cannot be posted: it would be gone before the
    // receiver looks (Windows refuses such posts too).
    if (type == w::kPostMessage && kind != w::kNoData) return ERROR_INVALID_PARAMETER;
    // The 64 bytes leave room for the other fields written in front of the data.
    if (data.size() > w::kMaxPayload - 64) return ERROR_NOT_ENOUGH_MEMORY;
    uint32_t status = 0;
    // A finite timeout counts in simulated time: at scale 10, a timeout of 5000 ms ends after 500
    // real ms. INFINITE becomes the latest time point.
    auto reply = Call(
        *c, type,
        [&](w::Writer& f) {
            f.U32(id).U32(msg).U64(static_cast<uint64_t>(wParam)).U64(lp).U8(kind).Bytes(data.data(), data.size());
        },
        status, serve,
        timeout == INFINITE ? std::chrono::steady_clock::time_point::max() : clock::Deadline(timeout));
    // Without the broker no foreign window can be reached, so a lost connection looks like a bad
    // handle. Other failures keep their code.
    if (!reply) return status == ERROR_BROKEN_PIPE ? ERROR_INVALID_WINDOW_HANDLE : status;
    if (status == ERROR_SUCCESS && result) {
        w::Reader r(reply->data(), reply->size());
        *result = static_cast<LRESULT>(r.U64());
    }
    return status;
}

}  // namespace

// Takes one message from the broker. A nonzero ticket marks a send whose sender waits for a
// kMessageResult with that ticket; zero marks a post, which gets no answer.
void DeliverWindowMessage(Connection& c, w::Reader& r) {
    uint32_t ticket = r.U32();
    HWND hwnd = ToHwnd(r.U32());
    DWORD thread = r.U32();
    UINT msg = r.U32();
    WPARAM wParam = static_cast<WPARAM>(r.U64());
    uint64_t lParam = r.U64();
    broker::Sender sender;
    sender.processId = r.U32();
    sender.sessionId = r.U32();
    sender.user = r.Str();
    uint8_t kind = r.U8();
    std::vector<uint8_t> data = r.Bytes();
    // A send that cannot be decoded is still answered, since its sender would otherwise go on
    // waiting for a result.
    if (!r.ok() || kind > w::kText) {
        if (ticket) Note(c, w::Writer(w::kMessageResult, 0).U32(ticket).U64(0).U32(ERROR_INVALID_DATA).Finish());
        return;
    }
    // The delivery thread outlives this call and needs its own hold on the connection. Messages
    // from a connection that is no longer the process's own are dropped.
    auto self = ExistingConnection();
    if (!self || self.get() != &c) return;
    // Handled within this call and not on a new thread, so thread posts reach the sink in the
    // order they were read. With no sink installed they are dropped.
    if (!hwnd && ticket == 0 && kind == w::kNoData) {
        // A message posted to one of our threads.
        broker::ThreadMessageSink post;
        {
            std::lock_guard<std::mutex> guard(sink().lock);
            post = sink().threadSink;
        }
        if (post) post(thread, msg, wParam, static_cast<LPARAM>(lParam));
        return;
    }
    broker::WindowMessageSink deliver;
    {
        std::lock_guard<std::mutex> guard(sink().lock);
        deliver = sink().sink;
    }
    // A thread per message: the receiver may send back to the sender, whose
    // process must then deliver while this one still waits.
    std::thread([self, deliver, ticket, hwnd, thread, msg, wParam, lParam, sender, kind,
                 data = std::move(data)]() mutable {
        Deliveries& d = deliveries();
        bool owns = false;
        // Only sends take a turn and record their sender; posts go straight to the sink.
        if (ticket) {
            std::unique_lock<std::mutex> guard(d.lock);
            // Say thread 7 is handling A when B arrives: B waits here. If A's handler then calls
            // SendToWindow, sending holds 7 and B goes ahead nested. Its insert into busy fails,
            // so owns stays false and the turn remains with A when B ends.
            d.cv.wait(guard, [&] { return !d.busy.count(thread) || d.sending.count(thread); });
            owns = d.busy.insert(thread).second;
            // Filed under the window's thread and not this helper thread, because
            // CurrentMessageSender looks up the id of the thread that calls it.
            d.senders[thread].push_back(sender);
        }
        COPYDATASTRUCT cds{};
        std::u16string text;
        LPARAM lp = static_cast<LPARAM>(lParam);
        if (kind == w::kCopyData) {
            cds.dwData = static_cast<ULONG_PTR>(lParam);
            cds.cbData = static_cast<DWORD>(data.size());
            // Points into this thread's own copy. The structure, the bytes and the text below
            // exist only until this thread ends, so the sink must be done with them when it
            // returns.
            cds.lpData = data.empty() ? nullptr : data.data();
            lp = reinterpret_cast<LPARAM>(&cds);
        } else if (kind == w::kText) {
            text.resize(data.size() / 2);
            for (size_t i = 0; i < text.size(); ++i)
                text[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
            // The string supplies the terminator that DataOf left out.
            lp = reinterpret_cast<LPARAM>(text.c_str());
        }
        LRESULT result = 0;
        uint32_t error = ERROR_INVALID_WINDOW_HANDLE;
        if (deliver) {
            // The last argument tells the sink whether the message was posted.
            result = deliver(hwnd, msg, wParam, lp, ticket == 0);
            error = ERROR_SUCCESS;
        }
        if (ticket) {
            std::lock_guard<std::mutex> guard(d.lock);
            auto& stack = d.senders[thread];
            stack.pop_back();
            if (stack.empty()) d.senders.erase(thread);
            if (owns) d.busy.erase(thread);
            // Waiters for different window threads share this one condition variable, so waking a
            // single one could pick a thread that still cannot go on.
            d.cv.notify_all();
        }
        // Sent after the turn is given back and outside the lock, so a slow write holds up no
        // other delivery, and a sender that reacts with its next message does not find this one
        // still in its way.
        if (ticket)
            Note(*self,
                 w::Writer(w::kMessageResult, 0).U32(ticket).U64(static_cast<uint64_t>(result)).U32(error).Finish());
    }).detach();
}

}  // namespace plat::broker_client

namespace plat::broker {

namespace bc = broker_client;

// The broker assigns the handle, which makes it valid across processes. Null means no broker, a
// refusal or an unreadable reply.
HWND RegisterWindow(DWORD threadId, const std::u16string& className, bool topLevel) {
    auto c = bc::Current();
    if (!c) return nullptr;
    uint32_t status = 0;
    auto reply = bc::Call(
        *c, wire::kNewWindow, [&](wire::Writer& f) { f.U32(threadId).U8(topLevel ? 1 : 0).Str(bc::Clip(className)); },
        status);
    if (!reply || status != ERROR_SUCCESS) return nullptr;
    wire::Reader r(reply->data(), reply->size());
    uint32_t h = r.U32();
    return r.ok() ? bc::ToHwnd(h) : nullptr;
}

// A one-way note: the caller does not wait and is not told of a failure. Text and user data go
// together, so both must be current on each call.
void UpdateWindow(HWND hwnd, const std::u16string& title, LONG_PTR userData) {
    uint32_t id = 0;
    auto c = bc::ExistingConnection();
    if (!c || !bc::ToId(hwnd, id)) return;
    bc::Note(*c, wire::Writer(wire::kWindowText, 0).U32(id).U64(static_cast<uint64_t>(userData)).Str(bc::Clip(title)).Finish());
}

// Also a note without an answer. Null handles and those beyond 32 bits are ignored.
void UnregisterWindow(HWND hwnd) {
    uint32_t id = 0;
    auto c = bc::ExistingConnection();
    if (!c || !bc::ToId(hwnd, id)) return;
    bc::Note(*c, wire::Writer(wire::kDestroyWindow, 0).U32(id).Finish());
}

// A null name means no condition, while an empty one is a condition of its own. As both cross as
// empty strings, the flag byte tells them apart: bit 1 for the class and bit 2 for the title, so a
// search by title alone sends 2.
bool FindWindowRecord(const std::u16string* className, const std::u16string* title, HWND after, WindowRecord& out) {
    auto c = bc::Current();
    if (!c) return false;
    uint32_t afterId = 0;
    // A starting window that cannot be a broker handle fails the search instead of silently
    // restarting it from the beginning.
    if (after && !bc::ToId(after, afterId)) return false;
    uint32_t status = 0;
    auto reply = bc::Call(
        *c, wire::kFindWindow,
        [&](wire::Writer& f) {
            f.U32(afterId).U8((className ? 1 : 0) | (title ? 2 : 0));
            f.Str(className ? bc::Clip(*className) : u"").Str(title ? bc::Clip(*title) : u"");
        },
        status);
    return reply && status == ERROR_SUCCESS && bc::ReadRecord(*reply, out);
}

bool DescribeWindow(HWND hwnd, WindowRecord& out) {
    uint32_t id = 0;
    if (!bc::ToId(hwnd, id)) return false;
    auto c = bc::Current();
    if (!c) return false;
    uint32_t status = 0;
    auto reply = bc::Call(*c, wire::kWindowInfo, [&](wire::Writer& f) { f.U32(id); }, status);
    return reply && status == ERROR_SUCCESS && bc::ReadRecord(*reply, out);
}

// Deliveries that copied the previous sink may still call it after this returns, so what it refers
// to has to outlive them.
void SetWindowMessageSink(WindowMessageSink s) {
    std::lock_guard<std::mutex> guard(bc::sink().lock);
    bc::sink().sink = std::move(s);
}

bool SendToWindow(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result,
                  const std::function<void()>& serve, DWORD timeout) {
    // Has to cover the whole wait. If two windows in different processes send to each other, each
    // thread must take the other's message while its own send is pending, or both would wait for
    // good.
    bc::SendingScope scope;
    uint32_t status = bc::Route(wire::kSendMessage, hwnd, msg, wParam, lParam, result, serve, timeout);
    if (status != ERROR_SUCCESS) SetLastError(status);
    return status == ERROR_SUCCESS;
}

bool PostToWindow(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    // Waits for the broker's reply but not for the receiver, so it needs neither a serve callback
    // nor a SendingScope.
    uint32_t status = bc::Route(wire::kPostMessage, hwnd, msg, wParam, lParam, nullptr, nullptr);
    if (status != ERROR_SUCCESS) SetLastError(status);
    return status == ERROR_SUCCESS;
}

bool PostToThread(DWORD threadId, UINT msg, WPARAM wParam, LPARAM lParam) {
    auto c = bc::Current();
    // Stands if there is no broker: no foreign thread can be reached then. A connection lost
    // during the call is mapped to the same error below.
    uint32_t status = ERROR_INVALID_THREAD_ID;
    if (c)
        bc::Call(
            *c, wire::kPostThreadMessage,
            [&](wire::Writer& f) {
                // Unlike Route, this sends lParam as a bare number for every message, so a pointer
                // in it would mean nothing to the receiver.
                f.U32(threadId).U32(msg).U64(static_cast<uint64_t>(wParam)).U64(static_cast<uint64_t>(lParam));
            },
            status);
    if (status == ERROR_BROKEN_PIPE) status = ERROR_INVALID_THREAD_ID;
    if (status != ERROR_SUCCESS) SetLastError(status);
    return status == ERROR_SUCCESS;
}

void SetThreadMessageSink(ThreadMessageSink s) {
    std::lock_guard<std::mutex> guard(bc::sink().lock);
    bc::sink().threadSink = std::move(s);
}

// Has to be called on the window's own thread while it serves a send that came through the broker;
// otherwise there is no entry and the result is false. With nested messages it names the sender of
// the innermost.
bool CurrentMessageSender(Sender& out) {
    std::lock_guard<std::mutex> guard(bc::deliveries().lock);
    auto it = bc::deliveries().senders.find(CurrentThreadId());
    if (it == bc::deliveries().senders.end() || it->second.empty()) return false;
    out = it->second.back();
    return true;
}

}  // namespace plat::broker

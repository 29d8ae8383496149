// Per-thread message queues: posted messages, messages sent from other
// threads, the quit flag and timers. A thread waiting in GetMessageW or in
// a cross-thread SendMessageW serves the messages other threads send to
// its windows.
#include <algorithm>

#include "plat/clock.h"
#include "user_internal.h"
#include "win/error.h"
#include "win/sync.h"

using namespace plat::user_impl;

namespace {

// Gives each thread that needs one a queue, listed in the shared S() by thread id, with one mutex,
// S().mu, guarding queues, timers and windows. A sender puts a shared SentMessage into the
// receiver's incoming list and sleeps on its own queue's cv until Serve stores the result.
// GetMessageW, PeekMessageW and WaitMessage first serve what was sent, then let TakeLocked pick a
// message by priority; DispatchMessageW passes it to its procedure. Window and timer procedures
// are called with the mutex released, because they call back into these functions and it is not
// recursive.
thread_local int t_inSend = 0;
// The sender that what this thread sends or posts now carries.
thread_local MessageOrigin t_origin;

// Ends the thread's queue when the thread ends: its windows go away without
// messages, and threads waiting in a send to it get 0 instead of hanging.
struct QueueHolder {
    std::shared_ptr<Queue> q;
    ~QueueHolder() {
        if (!q) return;
        // Held to the end, so a sender either finds the queue dead or has its message ended here;
        // none is left waiting for a thread that has gone.
        std::lock_guard lock(S().mu);
        q->alive = false;
        for (auto& sm : q->incoming) {
            sm->done = true;
            sm->sender->cv.notify_all();
        }
        q->incoming.clear();
        std::vector<std::shared_ptr<Window>> mine;
        for (auto& [id, w] : S().windows)
            if (w->tid == q->tid) mine.push_back(w);
        for (auto& w : mine) ForgetLocked(w);
        S().queues.erase(q->tid);
    }
};
thread_local QueueHolder t_queue;

// Runs on the receiving thread and must be called without the lock. A window destroyed while its
// message stood in line is not called, but its sender is still woken and gets 0.
void Serve(const std::shared_ptr<SentMessage>& sm) {
    bool alive;
    {
        std::lock_guard lock(S().mu);
        alive = FindLocked(sm->hwnd) != nullptr;
    }
    LRESULT r = 0;
    if (alive) {
        plat::broker::MessageSenderScope from(sm->from);
        // A count, not a flag: the procedure may wait in a send of its own and serve another
        // message inside this one, and InSendMessage must still say yes when the inner one
        // returns.
        t_inSend++;
        r = CallProc(sm->hwnd, sm->msg, sm->wParam, sm->lParam);
        t_inSend--;
    }
    std::lock_guard lock(S().mu);
    sm->result = r;
    sm->done = true;
    sm->sender->cv.notify_all();
}

// Serves every message sent to this thread; returns with the lock held.
void ServeIncoming(Queue& q, std::unique_lock<std::mutex>& lock) {
    // Serve runs unlocked, so the list can change meanwhile: the front is taken off first and the
    // list looked at afresh on each turn. Messages arriving during a call are served too, oldest
    // first.
    while (!q.incoming.empty()) {
        auto sm = q.incoming.front();
        q.incoming.pop_front();
        lock.unlock();
        Serve(sm);
        lock.lock();
    }
}

bool IsChildLocked(HWND parent, HWND hwnd) {
    for (auto w = FindLocked(hwnd); w && w->parent; w = FindLocked(w->parent))
        if (w->parent == parent) return true;
    return false;
}

struct Filter {
    HWND hwnd;
    UINT min, max;
    bool Matches(HWND h, UINT m) const {
        // Both bounds 0 mean no limit; otherwise the range is inclusive. With min 0 and max 5 the
        // messages 0 to 5 pass, while min 5 and max 0 let none through.
        if ((min || max) && (m < min || m > max)) return false;
        if (!hwnd) return true;
        if (hwnd == reinterpret_cast<HWND>(-1)) return h == nullptr;
        return h == hwnd || IsChildLocked(hwnd, h);
    }
};

MSG MakeMsg(HWND h, UINT m, WPARAM w, LPARAM l) {
    MSG msg{};
    msg.hwnd = h;
    msg.message = m;
    msg.wParam = w;
    msg.lParam = l;
    msg.time = static_cast<DWORD>(plat::clock::TickCount());
    return msg;
}

// Takes the next message for the filter: posted messages, then the quit
// message, then a due timer. Under the lock.
bool TakeLocked(Queue& q, MSG* out, const Filter& f, bool remove) {
    // The oldest match wins, and those passed over keep their place. Without remove, the queue,
    // the key state and the recorded sender stay as they are, so a later call finds the same
    // message.
    for (auto it = q.posted.begin(); it != q.posted.end(); ++it) {
        if (!f.Matches(it->msg.hwnd, it->msg.message)) continue;
        *out = it->msg;
        if (remove) {
            // The thread handles it now: a receiver may ask who sent it.
            plat::broker::SetTakenMessageSender(std::move(it->from));
            q.posted.erase(it);
            TrackKeyState(q, *out);
        }
        return true;
    }
    // The rest is the thread's own.
    auto own = [remove] {
        if (remove) plat::broker::SetTakenMessageSender(nullptr);
        return true;
    };
    // The quit flag disregards the window filter but not the range. Posted messages that match go
    // out first, even those posted after PostQuitMessage.
    if (q.quit && (!(f.min || f.max) || (WM_QUIT >= f.min && WM_QUIT <= f.max))) {
        *out = MakeMsg(nullptr, WM_QUIT, static_cast<WPARAM>(q.quitCode), 0);
        if (remove) q.quit = false;
        return own();
    }
    // Painting comes when nothing was posted; the message stays due until
    // the window is validated, but is handed out once per invalidation.
    if (HWND h = NextPaintLocked(q, [&](HWND w) { return f.Matches(w, WM_PAINT); })) {
        *out = MakeMsg(h, WM_PAINT, 0, 0);
        if (remove)
            if (auto w = FindLocked(h)) w->paintPending = false;
        return own();
    }
    // Timers are not queued when they fall due but compared with the clock here. Of several due at
    // once the earliest goes first; on a tie, the one that stands first in the list.
    uint64_t now = plat::clock::NowMs();
    Timer* best = nullptr;
    for (auto& t : q.timers)
        if (t.due <= now && f.Matches(t.hwnd, WM_TIMER) && (!best || t.due < best->due)) best = &t;
    // With remove, the next due time counts from now: a 100 ms timer due at 1000 but taken at 1350
    // is due again at 1450. A mere look leaves it due.
    if (best) {
        *out = MakeMsg(best->hwnd, WM_TIMER, best->id, reinterpret_cast<LPARAM>(best->proc));
        // A late timer fires once, not once per missed period.
        if (remove) best->due = now + best->elapse;
        return own();
    }
    return false;
}

bool ValidFilterWindow(HWND hwnd) {
    if (!hwnd || hwnd == reinterpret_cast<HWND>(-1)) return true;
    std::lock_guard lock(S().mu);
    if (FindLocked(hwnd)) return true;
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return false;
}

}  // namespace

namespace plat::user_impl {

// The old origin is moved out and put back by the destructor, so scopes can nest but must end in
// reverse order on the thread that opened them.
OriginScope::OriginScope(MessageOrigin from) : previous_(std::move(t_origin)) { t_origin = std::move(from); }
OriginScope::~OriginScope() { t_origin = std::move(previous_); }

std::shared_ptr<Queue> QueueLocked(DWORD tid) {
    auto it = S().queues.find(tid);
    return it == S().queues.end() ? nullptr : it->second;
}

// Call it without S().mu held: the first call on a thread locks it to list the new queue. Until
// then QueueLocked finds nothing for the thread, and others cannot post to it.
std::shared_ptr<Queue> CurrentQueue() {
    if (!t_queue.q) {
        auto q = std::make_shared<Queue>();
        q->tid = GetCurrentThreadId();
        std::lock_guard lock(S().mu);
        S().queues[q->tid] = q;
        t_queue.q = q;
    }
    return t_queue.q;
}

// The procedure is read under the lock and called after its release, so it may send, post or
// destroy windows. A window that has gone gives 0.
LRESULT CallProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    WNDPROC proc;
    {
        std::lock_guard lock(S().mu);
        auto w = FindLocked(hwnd);
        if (!w) return 0;
        proc = w->proc;
    }
    if (!proc) return DefWindowProcW(hwnd, msg, wParam, lParam);
    return IsAnsiProc(proc) ? CallAnsiProc(proc, hwnd, msg, wParam, lParam) : proc(hwnd, msg, wParam, lParam);
}

}  // namespace plat::user_impl

// The pointer is not owned, and sends and posts call it after releasing the lock. A router must
// therefore outlive calls still under way, also when it is being replaced.
void plat::user::SetMessageRouter(MessageRouter* router) {
    std::lock_guard lock(S().mu);
    S().router = router;
}

namespace {

enum class Sent { Done, TimedOut, NoWindow };

// Sends to a window and waits for its result, at most `timeout` ms of the
// platform clock (INFINITE: for ever). Unless `block`, the waiting thread
// serves what other threads send to it meanwhile (the receiver may be
// sending back to it). A send to the thread's own window is a plain call.
Sent SendAndWait(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, DWORD timeout, bool block, UINT flags,
                 LRESULT* result) {
    *result = 0;
    auto me = CurrentQueue();
    std::unique_lock lock(S().mu);
    auto w = FindLocked(hwnd);
    // A handle unknown here goes to the router. Its failure counts as a time-out if the last error
    // says so, otherwise as a missing window.
    if (!w) {
        auto* router = S().router;
        lock.unlock();
        if (!router) return Sent::NoWindow;
        bool ok = timeout == INFINITE ? router->Send(hwnd, msg, wParam, lParam, result)
                                      : router->SendWithin(hwnd, msg, wParam, lParam, flags, timeout, result);
        if (!ok && GetLastError() == ERROR_TIMEOUT) return Sent::TimedOut;
        return ok ? Sent::Done : Sent::NoWindow;
    }
    // Queueing this would leave the thread waiting for itself. The call is direct, so timeout and
    // block have no effect on it.
    if (w->tid == me->tid) {
        lock.unlock();
        plat::broker::MessageSenderScope from(t_origin);
        *result = CallProc(hwnd, msg, wParam, lParam);
        return Sent::Done;
    }
    auto target = QueueLocked(w->tid);
    // A window whose thread's queue has ended is no error to the sender: the send is done, with
    // result 0.
    if (!target || !target->alive) return Sent::Done;
    auto sm = std::make_shared<SentMessage>(SentMessage{hwnd, msg, wParam, lParam, 0, false, me, t_origin, {}, {}});
    // The bytes are copied into the shared message and lParam points there. After a time-out the
    // sender may free its buffer while the receiver, which holds sm, is still reading.
    if (msg == WM_COPYDATA && lParam) {
        const auto* cds = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
        const auto* bytes = static_cast<const BYTE*>(cds->lpData);
        if (bytes) sm->data.assign(bytes, bytes + cds->cbData);
        sm->copy = {cds->dwData, cds->cbData, bytes ? sm->data.data() : nullptr};
        sm->lParam = reinterpret_cast<LPARAM>(&sm->copy);
    }
    target->incoming.push_back(sm);
    target->cv.notify_all();
    auto deadline = plat::clock::Deadline(timeout == INFINITE ? 0 : timeout);
    // The cv also wakes for posts and incoming sends, so done decides, not the wake-up. Serving
    // here lets two threads that send to each other both finish. The deadline is fixed beforehand,
    // so time spent serving does not lengthen the wait.
    while (!sm->done) {
        if (!block && !me->incoming.empty()) {
            ServeIncoming(*me, lock);
            continue;
        }
        if (timeout == INFINITE) {
            me->cv.wait(lock);
        } else if (me->cv.wait_until(lock, deadline) == std::cv_status::timeout && !sm->done) {
            // Not taken yet: it never will be. Taken: its result is dropped.
            std::erase(target->incoming, sm);
            return Sent::TimedOut;
        }
    }
    *result = sm->result;
    return Sent::Done;
}

}  // namespace

LRESULT WINAPI SendMessageW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    LRESULT result = 0;
    if (SendAndWait(hwnd, msg, wParam, lParam, INFINITE, false, SMTO_NORMAL, &result) == Sent::NoWindow)
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return result;
}

LRESULT WINAPI SendMessageTimeoutW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, UINT flags, UINT timeout,
                                   PDWORD_PTR lpdwResult) {
    LRESULT result = 0;
    // INFINITE is a time-out of its own here (about 49 days), not "for ever".
    DWORD limit = timeout == INFINITE ? INFINITE - 1 : timeout;
    switch (SendAndWait(hwnd, msg, wParam, lParam, limit, (flags & SMTO_BLOCK) != 0, flags, &result)) {
        case Sent::Done:
            if (lpdwResult) *lpdwResult = static_cast<DWORD_PTR>(result);
            return TRUE;
        case Sent::TimedOut:
            if (lpdwResult) *lpdwResult = 0;
            SetLastError(ERROR_TIMEOUT);
            return 0;
        case Sent::NoWindow:
            break;
    }
    if (lpdwResult) *lpdwResult = 0;
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
}

BOOL WINAPI PostMessageW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (!hwnd) return PostThreadMessageW(GetCurrentThreadId(), msg, wParam, lParam);
    std::unique_lock lock(S().mu);
    auto w = FindLocked(hwnd);
    if (!w) {
        auto* router = S().router;
        lock.unlock();
        if (router && router->Post(hwnd, msg, wParam, lParam)) return TRUE;
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    auto q = QueueLocked(w->tid);
    if (!q || !q->alive) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    q->posted.push_back({MakeMsg(hwnd, msg, wParam, lParam), t_origin});
    q->cv.notify_all();
    return TRUE;
}

BOOL WINAPI PostThreadMessageW(DWORD tid, UINT msg, WPARAM wParam, LPARAM lParam) {
    // A thread can post to itself before it has asked for messages. Another thread must already
    // have a queue here, or the post goes to the router or fails.
    if (tid == GetCurrentThreadId()) CurrentQueue();
    std::unique_lock lock(S().mu);
    auto q = QueueLocked(tid);
    if (!q || !q->alive) {
        // Perhaps a thread of another process of the machine.
        auto* router = S().router;
        lock.unlock();
        if (router && tid != GetCurrentThreadId() && router->PostThread(tid, msg, wParam, lParam)) return TRUE;
        SetLastError(ERROR_INVALID_THREAD_ID);
        return FALSE;
    }
    q->posted.push_back({MakeMsg(nullptr, msg, wParam, lParam), t_origin});
    q->cv.notify_all();
    return TRUE;
}

VOID WINAPI PostQuitMessage(int code) {
    auto q = CurrentQueue();
    std::lock_guard lock(S().mu);
    // A flag, not a queued message: two calls before it is taken give a single WM_QUIT, with the
    // later code.
    q->quit = true;
    q->quitCode = code;
    q->cv.notify_all();
}

BOOL WINAPI PeekMessageW(LPMSG out, HWND hwnd, UINT min, UINT max, UINT remove) {
    if (!out) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!ValidFilterWindow(hwnd)) return FALSE;
    auto q = CurrentQueue();
    std::unique_lock lock(S().mu);
    // Served before the queue is looked at, since the procedures may post or invalidate, and
    // served even if the filter then matches nothing.
    ServeIncoming(*q, lock);
    return TakeLocked(*q, out, Filter{hwnd, min, max}, (remove & PM_REMOVE) != 0);
}

BOOL WINAPI GetMessageW(LPMSG out, HWND hwnd, UINT min, UINT max) {
    if (!out) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    if (!ValidFilterWindow(hwnd)) return -1;
    auto q = CurrentQueue();
    Filter f{hwnd, min, max};
    std::unique_lock lock(S().mu);
    // The lock is not let go between the look at the queue and the wait, so a message arriving in
    // between cannot be missed.
    for (;;) {
        ServeIncoming(*q, lock);
        if (TakeLocked(*q, out, f, true)) return out->message != WM_QUIT;
        // Sleeps until the earliest timer the filter lets through: due at 5000 and now 4700 gives
        // 300 ms. Other timers must not count, or one already due would make the loop spin. A wait
        // cut to 0x7FFFFFFF ms is worked out again on the next turn.
        uint64_t next = UINT64_MAX;
        for (auto& t : q->timers)
            if (f.Matches(t.hwnd, WM_TIMER)) next = std::min(next, t.due);
        if (next == UINT64_MAX) {
            q->cv.wait(lock);
        } else {
            uint64_t now = plat::clock::NowMs();
            DWORD left = next > now ? static_cast<DWORD>(std::min<uint64_t>(next - now, 0x7FFFFFFF)) : 0;
            q->cv.wait_until(lock, plat::clock::Deadline(left));
        }
    }
}

BOOL WINAPI WaitMessage(void) {
    auto q = CurrentQueue();
    std::unique_lock lock(S().mu);
    for (;;) {
        ServeIncoming(*q, lock);
        MSG m;
        // Nothing is removed, so what ends the wait is still there for the next GetMessageW or
        // PeekMessageW.
        if (TakeLocked(*q, &m, Filter{nullptr, 0, 0}, false)) return TRUE;
        uint64_t next = UINT64_MAX;
        for (auto& t : q->timers) next = std::min(next, t.due);
        if (next == UINT64_MAX) {
            q->cv.wait(lock);
        } else {
            uint64_t now = plat::clock::NowMs();
            DWORD left = next > now ? static_cast<DWORD>(std::min<uint64_t>(next - now, 0x7FFFFFFF)) : 0;
            q->cv.wait_until(lock, plat::clock::Deadline(left));
        }
    }
}

BOOL WINAPI InSendMessage(void) { return t_inSend > 0; }

// The character a key gives on a US keyboard with the thread's key state;
// 0 for keys without one. VK_PACKET carries its character in the high
// word of lParam (how the scripted user types what no key gives).
static WCHAR CharOfKey(WPARAM vk, LPARAM lParam) {
    bool shift = GetKeyState(VK_SHIFT) < 0, ctrl = GetKeyState(VK_CONTROL) < 0;
    if (vk == VK_PACKET) return static_cast<WCHAR>(HIWORD(lParam));
    if (vk >= 'A' && vk <= 'Z') {
        // Ctrl+C gives 'C' - 'A' + 1 = 3, whatever Shift says.
        if (ctrl) return static_cast<WCHAR>(vk - 'A' + 1);
        // Shift and Caps Lock cancel each other out: either alone gives a capital, both together a
        // small letter. The low bit of the key state is the toggle; a negative state means the key
        // is down.
        bool upper = shift != ((GetKeyState(VK_CAPITAL) & 1) != 0);
        return static_cast<WCHAR>(upper ? vk : vk - 'A' + 'a');
    }
    if (ctrl) return 0;
    // The string is indexed by the digit: Shift+2 takes index 2, '@'.
    if (vk >= '0' && vk <= '9') return shift ? u")!@#$%^&*("[vk - '0'] : static_cast<WCHAR>(vk);
    if (vk >= VK_NUMPAD0 && vk <= VK_NUMPAD9) return static_cast<WCHAR>(u'0' + (vk - VK_NUMPAD0));
    switch (vk) {
        case VK_SPACE: return u' ';
        case VK_RETURN: return u'\r';
        case VK_BACK: return 8;
        case VK_TAB: return u'\t';
        case VK_ESCAPE: return 27;
        case VK_OEM_PERIOD: return shift ? u'>' : u'.';
        case VK_OEM_COMMA: return shift ? u'<' : u',';
        case VK_OEM_MINUS: return shift ? u'_' : u'-';
        case VK_OEM_PLUS: return shift ? u'+' : u'=';
        case VK_DECIMAL: return u'.';
        case VK_SUBTRACT: return u'-';
        case VK_ADD: return u'+';
        case VK_MULTIPLY: return u'*';
        case VK_DIVIDE: return u'/';
        default: return 0;
    }
}

BOOL WINAPI TranslateMessage(const MSG* msg) {
    if (!msg || (msg->message != WM_KEYDOWN && msg->message != WM_SYSKEYDOWN)) return FALSE;
    WCHAR c = CharOfKey(msg->wParam, msg->lParam);
    if (!c) return FALSE;
    // The character comes next, before any later key of the queue.
    auto q = CurrentQueue();
    std::lock_guard lock(S().mu);
    MSG m = MakeMsg(msg->hwnd, msg->message == WM_KEYDOWN ? WM_CHAR : WM_SYSCHAR, c, msg->lParam);
    q->posted.push_front({m, nullptr});
    q->cv.notify_all();
    return TRUE;
}

LRESULT WINAPI DispatchMessageW(const MSG* msg) {
    if (!msg) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (msg->message == WM_TIMER && msg->lParam) {
        // Only a timer procedure that a live timer of this thread names is
        // called: a posted WM_TIMER must not make us jump to any address.
        auto q = CurrentQueue();
        // Looked up under the lock but called outside it, since the procedure may set or kill
        // timers. If the timer was killed after its message was taken, nothing is called and 0
        // comes back.
        TIMERPROC proc = nullptr;
        {
            std::lock_guard lock(S().mu);
            for (auto& t : q->timers)
                if (t.hwnd == msg->hwnd && t.id == msg->wParam &&
                    reinterpret_cast<LPARAM>(t.proc) == msg->lParam)
                    proc = t.proc;
        }
        if (proc) proc(msg->hwnd, WM_TIMER, msg->wParam, static_cast<DWORD>(plat::clock::TickCount()));
        return 0;
    }
    if (!msg->hwnd) return 0;
    {
        std::lock_guard lock(S().mu);
        auto w = FindLocked(msg->hwnd);
        if (!w) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
        if (w->tid != GetCurrentThreadId()) {
            SetLastError(ERROR_WINDOW_OF_OTHER_THREAD);
            return 0;
        }
    }
    return CallProc(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

// ---- Timers ----

UINT_PTR WINAPI SetTimer(HWND hwnd, UINT_PTR id, UINT elapse, TIMERPROC proc) {
    elapse = std::clamp<UINT>(elapse, USER_TIMER_MINIMUM, USER_TIMER_MAXIMUM);
    auto me = CurrentQueue();
    std::lock_guard lock(S().mu);
    if (hwnd) {
        auto w = FindLocked(hwnd);
        if (!w) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
        if (w->tid != me->tid) {
            SetLastError(ERROR_ACCESS_DENIED);
            return 0;
        }
    } else {
        // A thread timer keeps the caller's id only if it names one already running, which is then
        // replaced; otherwise the id comes from a shared counter. The caller needs the returned
        // value for KillTimer.
        bool known = false;
        for (auto& t : me->timers) known |= !t.hwnd && t.id == id;
        if (!known) id = S().nextThreadTimer++;
    }
    uint64_t due = plat::clock::NowMs() + elapse;
    for (auto& t : me->timers) {
        if (t.hwnd == hwnd && t.id == id) {
            t = Timer{hwnd, id, elapse, proc, due};
            me->cv.notify_all();
            return hwnd ? (id ? id : 1) : id;
        }
    }
    me->timers.push_back(Timer{hwnd, id, elapse, proc, due});
    me->cv.notify_all();
    // 0 means failure, so a window timer with id 0 reports 1, though it is stored and announced in
    // WM_TIMER under 0.
    return hwnd ? (id ? id : 1) : id;
}

BOOL WINAPI KillTimer(HWND hwnd, UINT_PTR id) {
    auto me = CurrentQueue();
    std::lock_guard lock(S().mu);
    auto before = me->timers.size();
    std::erase_if(me->timers, [&](const Timer& t) { return t.hwnd == hwnd && t.id == id; });
    // WM_TIMER messages posted for this timer go as well, or they would still arrive after the
    // kill. Success depends on the timer list alone.
    std::erase_if(me->posted, [&](const Posted& p) {
        return p.msg.message == WM_TIMER && p.msg.hwnd == hwnd && p.msg.wParam == id;
    });
    if (me->timers.size() == before) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return TRUE;
}

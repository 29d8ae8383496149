// The window system's link to the machine broker: windows get machine-wide
// handles, other processes' windows are found and reached through the
// broker, and what the broker delivers here goes to the owning thread.
#include "plat/broker.h"
#include "plat/user.h"
#include "user_internal.h"
#include "win/error.h"
#include "win/sync.h"
#include "win/user.h"

namespace plat::user_impl {
namespace {

bool Local(HWND hwnd) {
    std::lock_guard lock(S().mu);
    return FindLocked(hwnd) != nullptr;
}

// This process's top-level windows that a broadcast reaches.
std::vector<HWND> BroadcastTargets() {
    std::lock_guard lock(S().mu);
    std::vector<HWND> out;
    for (HWND h : S().topLevel)
        if (auto w = FindLocked(h); w && !w->messageOnly && !w->destroying) out.push_back(h);
    return out;
}

// A send with a time-out gives it to each window, so one hung window holds
// the broadcast up no longer than that.
struct Within {
    UINT flags;
    UINT timeout;
};

void BroadcastHere(UINT msg, WPARAM wParam, LPARAM lParam, bool post, const Within* within = nullptr) {
    for (HWND h : BroadcastTargets()) {
        DWORD_PTR ignored = 0;
        if (post)
            PostMessageW(h, msg, wParam, lParam);
        else if (within)
            SendMessageTimeoutW(h, msg, wParam, lParam, within->flags, within->timeout, &ignored);
        else
            SendMessageW(h, msg, wParam, lParam);
    }
}

class BrokerRouter final : public plat::user::MessageRouter {
public:
    bool Post(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) override {
        if (hwnd == HWND_BROADCAST) {
            // Refused before anything is posted here, as elsewhere.
            if (!plat::broker::PostToWindow(hwnd, msg, wParam, lParam) && GetLastError() != ERROR_INVALID_WINDOW_HANDLE)
                return false;
            BroadcastHere(msg, wParam, lParam, true);
            return true;
        }
        return plat::broker::PostToWindow(hwnd, msg, wParam, lParam);
    }
    bool PostThread(DWORD threadId, UINT msg, WPARAM wParam, LPARAM lParam) override {
        return plat::broker::PostToThread(threadId, msg, wParam, lParam);
    }
    bool Send(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result) override {
        return SendTo(hwnd, msg, wParam, lParam, nullptr, result);
    }
    // Another process's window gets the time-out too: the send stops
    // waiting then (ERROR_TIMEOUT) and its late result is dropped.
    bool SendWithin(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, UINT flags, UINT timeout,
                    LRESULT* result) override {
        Within within{flags, timeout};
        return SendTo(hwnd, msg, wParam, lParam, &within, result);
    }
    bool SendTo(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, const Within* within, LRESULT* result) {
        if (hwnd == HWND_BROADCAST) {
            // This process's windows, then every other process of the session.
            BroadcastHere(msg, wParam, lParam, false, within);
            LRESULT ignored = 0;
            SendRemote(hwnd, msg, wParam, lParam, &ignored, within);
            *result = 0;
            return true;
        }
        return SendRemote(hwnd, msg, wParam, lParam, result, within);
    }
    bool SendRemote(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result, const Within* within) {
        // While the other process works, this thread serves what is sent to
        // its own windows (the receiver may send back to it), unless the
        // sender asked to block.
        bool block = within && (within->flags & SMTO_BLOCK);
        return plat::broker::SendToWindow(
            hwnd, msg, wParam, lParam, result,
            [block] {
                if (block) return;
                MSG m;
                PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE);
            },
            within ? within->timeout : INFINITE);
    }
    HWND NewWindow(DWORD threadId, const std::u16string& className, bool topLevel) override {
        return plat::broker::RegisterWindow(threadId, className, topLevel);
    }
    void WindowChanged(HWND hwnd, const std::u16string& title, LONG_PTR userData) override {
        plat::broker::UpdateWindow(hwnd, title, userData);
    }
    void WindowGone(HWND hwnd) override { plat::broker::UnregisterWindow(hwnd); }
    HWND Find(const std::u16string* className, const std::u16string* title, HWND after) override {
        plat::broker::WindowRecord r;
        return plat::broker::FindWindowRecord(className, title, after, r) ? r.hwnd : nullptr;
    }
    bool Describe(HWND hwnd, plat::user::RemoteWindow& out) override {
        plat::broker::WindowRecord r;
        if (!plat::broker::DescribeWindow(hwnd, r)) return false;
        out = {r.processId, r.threadId, r.userData, r.className, r.title};
        return true;
    }
};

// A message from another process: to the window's own thread, as if sent
// or posted here. A window that is gone answers 0.
LRESULT Deliver(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, bool posted, const MessageOrigin& from) {
    // The window's thread learns who sent it (CurrentMessageSender).
    OriginScope scope(from);
    if (hwnd == HWND_BROADCAST) {
        BroadcastHere(msg, wParam, lParam, posted);
        return 0;
    }
    if (!Local(hwnd)) return 0;
    if (posted) return PostMessageW(hwnd, msg, wParam, lParam);
    return SendMessageW(hwnd, msg, wParam, lParam);
}

// Installed with the library: every process of a machine takes part in the
// machine's window table (processes outside a machine keep their windows
// to themselves, as the broker calls then answer nothing).
[[maybe_unused]] const bool g_installed = [] {
    static BrokerRouter router;
    plat::user::SetMessageRouter(&router);
    plat::broker::SetWindowMessageSink(&Deliver);
    plat::broker::SetThreadMessageSink([](DWORD thread, UINT msg, WPARAM wParam, LPARAM lParam, const MessageOrigin& from) {
        OriginScope scope(from);
        PostThreadMessageW(thread, msg, wParam, lParam);
    });
    return true;
}();

}  // namespace
}  // namespace plat::user_impl

// The window system's link to the machine broker: windows get machine-wide
// handles, other processes' windows are found and reached through the
// broker, and what the broker delivers here goes to the owning thread.
#include "plat/broker.h"
#include "plat/user.h"
#include "user_internal.h"
#include "win/user.h"

namespace plat::user_impl {
namespace {

bool Local(HWND hwnd) {
    std::lock_guard lock(S().mu);
    return FindLocked(hwnd) != nullptr;
}

class BrokerRouter final : public plat::user::MessageRouter {
public:
    bool Post(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) override {
        return plat::broker::PostToWindow(hwnd, msg, wParam, lParam);
    }
    bool Send(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result) override {
        // While the other process works, this thread serves what is sent to
        // its own windows (the receiver may send back to it).
        return plat::broker::SendToWindow(hwnd, msg, wParam, lParam, result, [] {
            MSG m;
            PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE);
        });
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
LRESULT Deliver(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, bool posted) {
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
    return true;
}();

}  // namespace
}  // namespace plat::user_impl

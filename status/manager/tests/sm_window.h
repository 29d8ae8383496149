// A status window on a thread of its own that writes down everything the
// status manager gives it: WM_COPYDATA (code, bytes, wParam) and the posted
// notices. Tests wait on its record with a condition, never a sleep.
#pragma once

#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "korv/status_manager.h"
#include "windows.h"

namespace sm_test {

// Lets a test thread see which messages a window received on another thread. The RecordingWindow
// constructor starts a thread that creates the window and runs its message loop, and returns once
// it has the handle. The window procedure adds one Received per recorded message under the lock
// and wakes the waiting test, which reads the record through a copy or a predicate. The destructor
// closes the window and joins the thread.
struct Received {
    UINT message = 0;        // WM_COPYDATA or a posted WM_PSW_*
    ULONG_PTR code = 0;      // dwData of WM_COPYDATA
    std::vector<BYTE> bytes;
    WPARAM wParam = 0;
};

class RecordingWindow {
public:
    RecordingWindow() {
        std::promise<HWND> made;
        thread_ = std::thread([&] {
            WNDCLASSW wc{};
            wc.lpfnWndProc = Proc;
            wc.lpszClassName = u"SmTestRecordingWindow";
            // A later RecordingWindow finds the class already registered. The failure is ignored
            // because the existing class serves it too.
            RegisterClassW(&wc);
            HWND h = CreateWindowExW(0, wc.lpszClassName, u"Recording", WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr,
                                     nullptr, nullptr);
            // Messages sent during creation find no object here and go to DefWindowProcW. It is
            // set before the handle is handed out, so no message a test causes is missed.
            SetWindowLongPtrW(h, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
            made.set_value(h);
            MSG msg;
            while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
        });
        hwnd = made.get_future().get();
    }
    ~RecordingWindow() {
        // Only the thread that made a window can destroy it, so the close is posted:
        // DefWindowProcW destroys the window, WM_DESTROY posts the quit message, the loop ends and
        // the join returns.
        PostMessageW(hwnd, WM_CLOSE, 0, 0);
        thread_.join();
    }
    RecordingWindow(const RecordingWindow&) = delete;
    RecordingWindow& operator=(const RecordingWindow&) = delete;

    std::vector<Received> All() {
        std::lock_guard l(lock_);
        return seen_;
    }
    // Waits (up to 20 s of real time) until `done` holds for the record.
    bool WaitFor(const std::function<bool(const std::vector<Received>&)>& done) {
        std::unique_lock l(lock_);
        // The predicate runs with the lock held, so it must not call All or Clear. It is tested
        // before waiting too, so messages already recorded count. False means the time ran out.
        return changed_.wait_for(l, std::chrono::seconds(20), [&] { return done(seen_); });
    }
    // Waits until `n` messages matching `match` came.
    bool WaitCount(size_t n, const std::function<bool(const Received&)>& match) {
        return WaitFor([&](const std::vector<Received>& all) {
            size_t k = 0;
            for (const auto& r : all) k += match(r) ? 1 : 0;
            // With n = 0 this holds at once and nothing is waited for.
            return k >= n;
        });
    }
    void Clear() {
        std::lock_guard l(lock_);
        seen_.clear();
    }

    HWND hwnd = nullptr;

private:
    static LRESULT CALLBACK Proc(HWND h, UINT m, WPARAM w, LPARAM l) {
        auto* self = reinterpret_cast<RecordingWindow*>(GetWindowLongPtrW(h, GWLP_USERDATA));
        if (self && (m == WM_COPYDATA || m == WM_PSW_CLOSE || m == WM_PSW_PRINTER_REMOVED || m == WM_PSW_PORT_CLOSED)) {
            Received r;
            r.message = m;
            r.wParam = w;
            if (m == WM_COPYDATA) {
                const auto* cds = reinterpret_cast<const COPYDATASTRUCT*>(l);
                r.code = cds->dwData;
                const auto* b = static_cast<const BYTE*>(cds->lpData);
                // The sender's data is valid only while the message is handled, so the bytes are
                // copied.
                if (b) r.bytes.assign(b, b + cds->cbData);
            }
            {
                std::lock_guard lock(self->lock_);
                self->seen_.push_back(std::move(r));
            }
            self->changed_.notify_all();
            return 0;
        }
        if (m == WM_DESTROY) {
            PostQuitMessage(0);
            return 0;
        }
        return DefWindowProcW(h, m, w, l);
    }

    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<Received> seen_;
    std::thread thread_;
};

inline bool IsStatus(const Received& r) { return r.message == WM_COPYDATA && r.code == SMCD_STATUS; }
inline bool IsState(const Received& r, DWORD state) {
    // Only byte 4 is compared, so a state above 255 never matches.
    return r.message == WM_COPYDATA && r.code == SMCD_PSEUDO_STATUS && r.bytes.size() == 8 && r.bytes[4] == state;
}

}  // namespace sm_test

// A recording window class for the window-system tests: every message a
// window receives is logged, and a test may answer chosen messages itself.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "plat/scripted_user.h"
#include "windows.h"

namespace usertest {

struct Logged {
    HWND hwnd;
    UINT msg;
    bool operator==(const Logged&) const = default;
};

inline std::mutex g_logLock;
inline std::vector<Logged> g_log;
inline std::function<std::optional<LRESULT>(HWND, UINT, WPARAM, LPARAM)> g_answer;

inline LRESULT CALLBACK RecordingProc(HWND h, UINT m, WPARAM w, LPARAM l) {
    {
        std::lock_guard lock(g_logLock);
        g_log.push_back({h, m});
    }
    if (g_answer)
        if (auto r = g_answer(h, m, w, l)) return *r;
    return DefWindowProcW(h, m, w, l);
}

inline std::vector<Logged> TakeLog() {
    std::lock_guard lock(g_logLock);
    return std::exchange(g_log, {});
}

inline std::vector<UINT> Messages(const std::vector<Logged>& log) {
    std::vector<UINT> out;
    for (auto& e : log) out.push_back(e.msg);
    return out;
}

constexpr LPCWSTR kClass = u"KorvTestWindow";
constexpr int kExtra = 3 * sizeof(LONG_PTR);

class UserTest : public ::testing::Test {
protected:
    void SetUp() override {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = RecordingProc;
        wc.cbWndExtra = kExtra;
        wc.lpszClassName = kClass;
        RegisterClassExW(&wc);  // once per process; later calls find it registered
        g_answer = nullptr;
        TakeLog();
    }
    void TearDown() override {
        for (HWND h : made_) DestroyWindow(h);
        g_answer = nullptr;
        MSG m;
        while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
        }
        TakeLog();
    }
    HWND Make(LPCWSTR title, DWORD style = WS_OVERLAPPEDWINDOW, HWND parent = nullptr, int id = 0) {
        HWND h = CreateWindowExW(0, kClass, title, style, 10, 20, 300, 200, parent,
                                 reinterpret_cast<HMENU>(static_cast<intptr_t>(id)), nullptr, nullptr);
        EXPECT_NE(h, nullptr);
        if (!(style & WS_CHILD)) made_.push_back(h);
        return h;
    }
    std::vector<HWND> made_;
};

// The same, with the scripted user's answers and records forgotten before
// and after each test.
class ScriptedTest : public UserTest {
protected:
    void SetUp() override {
        UserTest::SetUp();
        plat::user::script::Reset();
    }
    void TearDown() override {
        plat::user::script::Reset();
        UserTest::TearDown();
    }
};

}  // namespace usertest

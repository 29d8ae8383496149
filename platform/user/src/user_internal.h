// Shared state of the window system. One lock guards everything; it is
// never held while a window procedure runs.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "plat/user.h"
#include "win/user.h"

namespace plat::user_impl {

struct WndClass {
    std::u16string name;
    ATOM atom = 0;
    WNDCLASSEXW info{};
    int windows = 0;
};

struct Window {
    HWND hwnd = nullptr;
    DWORD tid = 0;
    std::shared_ptr<WndClass> cls;
    WNDPROC proc = nullptr;
    DWORD style = 0;
    DWORD exStyle = 0;
    HINSTANCE instance = nullptr;
    HWND parent = nullptr;  // children only
    HWND owner = nullptr;   // top-level windows only
    bool messageOnly = false;
    LONG_PTR id = 0;
    LONG_PTR userData = 0;
    std::vector<uint8_t> extra;
    std::u16string text;
    std::vector<HWND> children;  // creation order
    RECT rect{};
    bool destroying = false;
};

struct Queue;

struct SentMessage {
    HWND hwnd;
    UINT msg;
    WPARAM wParam;
    LPARAM lParam;
    LRESULT result = 0;
    bool done = false;
    std::shared_ptr<Queue> sender;
};

struct Timer {
    HWND hwnd;
    UINT_PTR id;
    UINT elapse;
    TIMERPROC proc;
    uint64_t due;  // simulated ms
};

struct Queue {
    DWORD tid = 0;
    bool alive = true;
    std::deque<MSG> posted;
    std::deque<std::shared_ptr<SentMessage>> incoming;
    bool quit = false;
    int quitCode = 0;
    std::vector<Timer> timers;
    std::condition_variable cv;
};

struct State {
    std::mutex mu;
    std::map<uintptr_t, std::shared_ptr<Window>> windows;
    std::vector<HWND> topLevel;  // creation order
    std::map<DWORD, std::shared_ptr<Queue>> queues;
    std::vector<std::shared_ptr<WndClass>> classes;
    ATOM nextAtom = 0xC000;
    uintptr_t nextId = 0x000100A4;
    UINT_PTR nextThreadTimer = 0x7F00;
    plat::user::MessageRouter* router = nullptr;
};

// Lives for the whole process (never destroyed, so thread exits late in
// process shutdown still find it).
State& S();

// Under S().mu.
std::shared_ptr<Window> FindLocked(HWND hwnd);
std::shared_ptr<Queue> QueueLocked(DWORD tid);
// The calling thread's queue, created on first use.
std::shared_ptr<Queue> CurrentQueue();

// Calls the window's procedure on the calling thread.
LRESULT CallProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

// Forgets a window after its last message (timers, posted messages,
// table entries). Under S().mu.
void ForgetLocked(const std::shared_ptr<Window>& w);

}  // namespace plat::user_impl

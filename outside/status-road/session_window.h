// The printer's window in session 1 as a user, in a process of its own
// (the session window peer program): what it shows comes back as lines,
// read by a thread that wakes a window of the caller for each, so that
// waiting on it keeps the caller's window's messages running.
#pragma once

#include <sys/types.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "windows.h"

namespace psw_session {

class SessionWindow {
public:
    struct State {
        DWORD code;
        bool shown;
        int autoHide;
    };

    // Starts `program` (the peer) for `printer` on `port` as "User" in
    // session 1 of the machine at `root`.
    bool Start(const std::string& program, const std::string& root, const std::u16string& printer,
               const std::u16string& port, HWND wake);
    // One command line to the peer ("save <path>", "state", "close").
    bool Tell(const std::string& command);

    // The states it reported so far, in order, and its other lines.
    std::vector<State> States();
    bool Saw(const std::string& line);
    size_t Count(const std::string& line);
    bool Ended();
    std::string Trace();

    // Closes the window, which ends the process, and waits for it.
    void End();
    ~SessionWindow() { End(); }

private:
    pid_t pid_ = -1;
    int in_ = -1;
    std::thread reader_;
    std::mutex lock_;
    std::vector<std::string> lines_;
    bool ended_ = false;
};

// `codes` contain `wanted` in this order.
bool InOrder(const std::vector<DWORD>& codes, const std::vector<DWORD>& wanted);

}  // namespace psw_session

/*
 * Runs the peer program as a child process with its standard input and output on pipes, and keeps
 * each line it prints. Start spawns the child and a reader thread, which appends to `lines_` under
 * `lock_` and posts to the caller's window; Tell writes commands, and the query methods look
 * through the lines gathered so far. End closes the input, waits for the child and joins the
 * thread. Start must not be called again before End, because assigning to a running std::thread
 * terminates the program, and the lines of an earlier run are kept.
 */
#include "session_window.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "session_support.h"

namespace psw_session {

bool SessionWindow::Start(const std::string& program, const std::string& root, const std::u16string& printer,
                          const std::u16string& port, HWND wake) {
    int in[2], out[2];
    if (::pipe(in)) return false;
    if (::pipe(out)) {
        ::close(in[0]);
        ::close(in[1]);
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    // If the child kept this writing end, its input would never end and closing `in_` in End would
    // not stop it.
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::string name = program, printerName(printer.begin(), printer.end());
    std::string portName(port.begin(), port.end());
    char* argv[] = {name.data(), printerName.data(), portName.data(), nullptr};
    std::vector<std::string> env = UserSessionEnvironment(root);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    const bool ok = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, envp.data()) == 0;
    // The parent also gives up the child's two pipe ends here. Holding on to out[1] would keep the
    // reader from ever seeing the end of the output.
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    in_ = in[1];
    // The thread starts even when the spawn failed: with no writer left, read returns 0 at once
    // and `ended_` is set.
    reader_ = std::thread([this, fd = out[0], wake] {
        std::string line;
        char c;
        // A line is stored only at its newline, so an unfinished last line is dropped.
        while (::read(fd, &c, 1) == 1) {
            if (c != '\n') {
                line += c;
                continue;
            }
            {
                std::lock_guard guard(lock_);
                lines_.push_back(line);
            }
            line.clear();
            PostMessageW(wake, WM_NULL, 0, 0);
        }
        ::close(fd);
        {
            // Set after the last line is stored, so once Ended() is true the lines no longer
            // change.
            std::lock_guard guard(lock_);
            ended_ = true;
        }
        PostMessageW(wake, WM_NULL, 0, 0);
    });
    // After a failed spawn the pid is not to be relied on; -1 keeps End from waiting for it.
    if (!ok) pid_ = -1;
    return ok;
}

bool SessionWindow::Tell(const std::string& command) {
    const std::string text = command + "\n";
    if (in_ < 0) return false;
    return ::write(in_, text.data(), text.size()) == ssize_t(text.size());
}

std::vector<SessionWindow::State> SessionWindow::States() {
    std::lock_guard guard(lock_);
    std::vector<State> out;
    for (const std::string& l : lines_) {
        unsigned code = 0;
        int shown = 0, autoHide = 0;
        // "state 5 1 0" gives {5, true, 0}; lines of other forms, such as "saved 1", are passed
        // over.
        if (std::sscanf(l.c_str(), "state %u %d %d", &code, &shown, &autoHide) == 3)
            out.push_back({DWORD(code), shown != 0, autoHide});
    }
    return out;
}

bool SessionWindow::Saw(const std::string& line) {
    std::lock_guard guard(lock_);
    return std::find(lines_.begin(), lines_.end(), line) != lines_.end();
}

size_t SessionWindow::Count(const std::string& line) {
    std::lock_guard guard(lock_);
    return size_t(std::count(lines_.begin(), lines_.end(), line));
}

bool SessionWindow::Ended() {
    std::lock_guard guard(lock_);
    return ended_;
}

std::string SessionWindow::Trace() {
    std::string out;
    // States() takes `lock_` itself, so it must not be held here: std::mutex is not recursive.
    for (const State& s : States())
        out += std::to_string(s.code) + (s.shown ? "+" : "-") + std::to_string(s.autoHide) + " ";
    return out;
}

// May be called repeatedly, as the destructor does after an explicit call.
void SessionWindow::End() {
    if (in_ >= 0) ::close(in_);  // closes the window, which ends the process
    in_ = -1;
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
    if (reader_.joinable()) reader_.join();
}

// Other codes may lie between the wanted ones: {1, 2, 3} contains {1, 3} but not {3, 1}. An empty
// `wanted` is always found, and a code wanted twice must occur twice.
bool InOrder(const std::vector<DWORD>& codes, const std::vector<DWORD>& wanted) {
    size_t at = 0;
    for (DWORD code : codes)
        if (at < wanted.size() && code == wanted[at]) ++at;
    return at == wanted.size();
}

}  // namespace psw_session

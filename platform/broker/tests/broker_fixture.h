// What the broker's cross-process tests share: a machine per test, and
// peers (broker_peer) started as other processes of it.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "plat/broker.h"
#include "plat/machine.h"
#include "windows.h"

extern char** environ;

namespace broker_test {

using namespace std::chrono_literals;

inline void WaitUntil(const std::function<bool()>& condition) {
    auto give_up = std::chrono::steady_clock::now() + 20s;
    while (!condition()) {
        ASSERT_LT(std::chrono::steady_clock::now(), give_up) << "condition never came true";
        std::this_thread::sleep_for(1ms);
    }
}

// A peer process with its standard output on a pipe.
struct Peer {
    pid_t pid = -1;
    int out = -1;

    // Runs broker_peer with the arguments; `env` entries (NAME=value) come
    // on top of ours.
    static Peer Start(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
        Peer p;
        int pipefd[2];
        EXPECT_EQ(::pipe(pipefd), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipefd[1], 1);
        posix_spawn_file_actions_addclose(&actions, pipefd[0]);
        std::vector<std::string> all = {KORV_BROKER_PEER};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> envStrings = env;
        plat::broker::AddLaunchTicket(envStrings);  // started as the machine tool would
        for (char** e = environ; *e; ++e) envStrings.emplace_back(*e);  // later entries lose to earlier
        std::vector<char*> envp;
        for (auto& e : envStrings) envp.push_back(e.data());
        envp.push_back(nullptr);
        EXPECT_EQ(posix_spawn(&p.pid, KORV_BROKER_PEER, &actions, nullptr, argv.data(), envp.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipefd[1]);
        p.out = pipefd[0];
        return p;
    }

    // The next line the peer printed ("" when it ended or took too long).
    std::string Line() {
        std::string line;
        char c;
        for (;;) {
            pollfd p{out, POLLIN, 0};
            if (::poll(&p, 1, 20000) <= 0 || ::read(out, &c, 1) != 1) return line;
            if (c == '\n') return line;
            line += c;
        }
    }

    int Exit() {
        int status = 0;
        ::waitpid(pid, &status, 0);
        ::close(out);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
};

class BrokerTest : public ::testing::Test {
protected:
    void SetUp() override {
        char templ[] = "/tmp/korv-broker-XXXXXX";
        ASSERT_NE(::mkdtemp(templ), nullptr);
        root_ = templ;
        std::string error;
        ASSERT_TRUE(plat::machine::Create(root_, {}, &error)) << error;
        ::setenv("KORV_MACHINE", root_.c_str(), 1);
        ::setenv("KORV_BROKER", KORV_BROKER_PROGRAM, 1);
        ::unsetenv("KORV_USER");
        ::unsetenv("KORV_SESSION");
        plat::machine::Reload();
    }
    void TearDown() override {
        ::unsetenv("KORV_MACHINE");
        plat::machine::Reload();
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }

    // Waits until the broker has queued `n` waiters on the object.
    void WaitForQueued(HANDLE h, DWORD n) {
        WaitUntil([&] {
            plat::broker::ObjectState s;
            return plat::broker::QueryObject(h, s) && s.queuedWaiters == n;
        });
    }

    std::string root_;
};

// Simulated milliseconds run 20 times faster in peers that must time out.
const std::string kFast = "KORV_TIME_SCALE=20";

}  // namespace broker_test

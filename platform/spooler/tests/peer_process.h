// Test programs as processes of the machine the environment names, and
// waiting for what they do.
#pragma once

#include <gtest/gtest.h>
#include <spawn.h>
#include <unistd.h>

#include <array>
#include <string>
#include <vector>

#include "plat/broker.h"

extern char** environ;

namespace spooler_test {

// Starts the program with its arguments, extra environment entries (ahead
// of the inherited ones, so they win), its standard output, its ready
// descriptor (3) and its standard input where asked.
inline pid_t Spawn(const char* program, const std::vector<std::string>& args, const std::vector<std::string>& env,
                   int outFd, int readyFd, int inFd = -1, bool throughTheDoor = true) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (inFd >= 0) posix_spawn_file_actions_adddup2(&actions, inFd, 0);
    if (outFd >= 0) posix_spawn_file_actions_adddup2(&actions, outFd, 1);
    if (readyFd >= 0) posix_spawn_file_actions_adddup2(&actions, readyFd, 3);
    std::vector<std::string> all = {program};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The program is a process of the machine: it is who the broker's launch
    // ticket says, the user the entries name (else ours), as the machine
    // tool's start command would start it.
    std::vector<std::string> envStrings = env;  // earlier entries win
    if (throughTheDoor) plat::broker::AddLaunchTicket(envStrings);
    for (char** e = environ; *e; ++e) envStrings.emplace_back(*e);
    std::vector<char*> envp;
    for (auto& e : envStrings) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    EXPECT_EQ(posix_spawn(&pid, program, &actions, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Polls (real time, briefly) until the condition holds or the seconds passed.
template <class Condition>
bool Eventually(Condition condition, int seconds = 10) {
    for (int i = 0; i < seconds * 100; ++i) {
        if (condition()) return true;
        ::usleep(10000);
    }
    return condition();
}

}  // namespace spooler_test

/*
 * Builds simulated machines inside one temporary folder and runs programs on them. AddComputer
 * creates a machine's root and records it under its upper-case name; the other calls find it
 * there, so it has to come first. Enter moves this process to a machine through environment
 * variables, while Start hands the same variables to a child only. A started Program owns the
 * child and the near ends of two pipes, and its exit status is collected just once, by Exit or
 * Kill.
 */
#include "plat/testing/network.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "plat/registry.h"

#include "plat/broker.h"

extern char** environ;

namespace plat::testing {

namespace {
// Cuts each unit to one byte, so only ASCII names come through unchanged.
std::string Narrow(const std::u16string& s) { return std::string(s.begin(), s.end()); }

// Folds ASCII letters only; roots_ is keyed with it, so PC1 and pc1 are the same computer.
std::u16string Upper(std::u16string s) {
    for (auto& c : s)
        if (c >= u'a' && c <= u'z') c = char16_t(c - 32);
    return s;
}
}  // namespace

Network::Network() {
    char templ[] = "/tmp/korv-network-XXXXXX";
    // On failure base_ stays empty, which AddComputer reports and the destructor takes as nothing
    // to remove.
    if (::mkdtemp(templ)) {
        base_ = templ;
        folder_ = base_ + "/net";
    }
}

Network::~Network() {
    ::unsetenv("KORV_MACHINE");
    ::unsetenv("KORV_USER");
    ::unsetenv("KORV_SESSION");
    // The variables are cleared first and the folders removed last, so the process has left the
    // simulated machine before its files go.
    plat::registry::Disconnect();
    plat::machine::Reload();
    std::error_code ec;
    if (!base_.empty()) std::filesystem::remove_all(base_, ec);
}

bool Network::AddComputer(const std::u16string& name, plat::machine::Options options) {
    if (base_.empty()) {
        error_ = "no temporary folder";
        return false;
    }
    options.computerName = name;
    options.network = folder_;
    std::string root = base_ + "/m-" + Narrow(Upper(name));
    if (!plat::machine::Create(root, options, &error_)) return false;
    roots_[Upper(name)] = root;
    return true;
}

bool Network::SetProtseqs(const std::u16string& name, const std::string& list) {
    std::string root = Root(name);
    if (root.empty()) return false;
    std::ofstream out(root + "/machine.ini", std::ios::app);
    out << "\n[Network]\nProtseqs=" << list << "\n";
    plat::machine::Reload();
    return static_cast<bool>(out);
}

std::string Network::Root(const std::u16string& name) const {
    auto it = roots_.find(Upper(name));
    return it == roots_.end() ? std::string() : it->second;
}

void Network::Enter(const std::u16string& name, const std::u16string& user, DWORD session) {
    ::setenv("KORV_MACHINE", Root(name).c_str(), 1);
    // Unsetting matters after an earlier Enter, whose user would otherwise remain.
    if (user.empty()) ::unsetenv("KORV_USER");
    else ::setenv("KORV_USER", Narrow(user).c_str(), 1);
    ::setenv("KORV_SESSION", std::to_string(session).c_str(), 1);
    plat::registry::Disconnect();
    plat::machine::Reload();
}

std::unique_ptr<Network::Program> Network::Start(const std::u16string& computer, const std::string& program,
                                                 const std::vector<std::string>& args, const std::u16string& user,
                                                 DWORD session, const std::vector<std::string>& env) {
    auto p = std::make_unique<Program>();
    int in[2], out[2];
    // O_CLOEXEC keeps these descriptors out of other children. A child that inherited another's
    // input pipe would hold it open, and that program would never see its input end. The dup2
    // copies on 0 and 1 do not carry the flag and so survive the exec.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return p;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<std::string> all = {program};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The pointers lead into the strings of all, so that vector must not change until the spawn is
    // done.
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envStrings = env;
    envStrings.push_back("KORV_MACHINE=" + Root(computer));
    envStrings.push_back("KORV_SESSION=" + std::to_string(session));
    if (!user.empty()) envStrings.push_back("KORV_USER=" + Narrow(user));
    plat::broker::AddLaunchTicket(envStrings);  // started through the door, as the machine tool would
    // This process's own three variables are dropped, or a child started without a user would
    // inherit the one given to Enter.
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        if (entry.rfind("KORV_MACHINE=", 0) == 0 || entry.rfind("KORV_SESSION=", 0) == 0 ||
            entry.rfind("KORV_USER=", 0) == 0)
            continue;
        envStrings.push_back(entry);
    }
    std::vector<char*> envp;
    for (auto& e : envStrings) envp.push_back(e.data());
    envp.push_back(nullptr);
    // A failed spawn leaves pid_ at -1, for which Exit returns -1 and Kill does nothing.
    if (posix_spawn(&p->pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) p->pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    p->in_ = in[1];
    p->out_ = out[0];
    return p;
}

Network::Program::~Program() {
    // A program still running is killed, so a failing test leaves no child behind.
    if (pid_ > 0 && !reaped_) Kill();
    if (in_ >= 0) ::close(in_);
    if (out_ >= 0) ::close(out_);
}

std::string Network::Program::Line() {
    std::string line;
    char c;
    for (;;) {
        pollfd p{out_, POLLIN, 0};
        // Reads byte by byte, so nothing beyond the newline is taken and lost to the next call.
        // The 20 s count anew for each byte, and a line cut short is returned as far as it came.
        if (out_ < 0 || ::poll(&p, 1, 20000) <= 0 || ::read(out_, &c, 1) != 1) return line;
        if (c == '\n') return line;
        line += c;
    }
}

bool Network::Program::Say(const std::string& line) {
    std::string text = line + "\n";
    return in_ >= 0 && ::write(in_, text.data(), text.size()) == ssize_t(text.size());
}

int Network::Program::Exit() {
    if (pid_ <= 0) return -1;
    if (!reaped_) {
        // Closing its input first lets a program that reads until the end of input finish;
        // otherwise the wait below could last forever.
        if (in_ >= 0) {
            ::close(in_);
            in_ = -1;
        }
        ::waitpid(pid_, &status_, 0);
        reaped_ = true;
    }
    // The status is kept, so a repeated call gives the same answer, and after Kill it is -1.
    return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
}

void Network::Program::Kill() {
    if (pid_ <= 0 || reaped_) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status_, 0);
    // Marks the child as collected, so its pid, which the system may give to another process, is
    // not signalled or waited for again.
    reaped_ = true;
}

}  // namespace plat::testing

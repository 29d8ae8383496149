// Who a process is. A process cannot choose its user and session: it is
// given them by whoever started it, through a single-use launch ticket the
// starter asked us for (CreateProcessW: the starter's own identity; a
// service or administrator starting a program as a user) or wrote into the
// machine's folder (the door from outside, which only the machine's owner
// has: the machine tool, the test harness). Whatever a greeting claims, a
// process without a ticket we can redeem, that we do not know already and
// that is no forked copy of one we know, is a guest with no rights.
//
// What we granted is kept in files of <root>/run/identity, so that a
// broker started later (ours ends when nobody is connected) knows the
// processes it meets again and the tickets not yet used:
//   t-<32 hex digits>          a ticket: its session and user
//   p-<pid>-<start ticks>      a process: its session and user
#include <dirent.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string_view>

#include "plat/broker.h"
#include "server.h"
#include "win/error.h"

namespace korv::broker {

namespace w = plat::broker::wire;

namespace {

constexpr time_t kTicketLifeSeconds = 3600;  // a ticket nobody used in an hour is dropped

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Clock ticks since boot at which the process started; 0 when it is gone.
unsigned long long StartTicks(uint32_t pid, uint32_t* parent = nullptr) {
    const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(stat.substr(close + 1));
    std::string state, skip;
    unsigned long ppid = 0;
    fields >> state >> ppid;  // fields 3 and 4
    for (int i = 5; i < 22; ++i) fields >> skip;
    unsigned long long started = 0;
    fields >> started;  // field 22
    if (parent) *parent = static_cast<uint32_t>(ppid);
    return fields ? started : 0;
}

// What a process's environment at start says (a process cannot change it
// afterwards): the machine it names, and the launch ticket it was given.
struct StartEnvironment {
    bool readable = false;
    std::string machine;
    std::string ticket;
};
StartEnvironment EnvironmentOf(uint32_t pid) {
    StartEnvironment out;
    const std::string env = ReadFile("/proc/" + std::to_string(pid) + "/environ");
    out.readable = !env.empty();
    bool seenMachine = false, seenTicket = false;  // the first of repeated names counts, as getenv finds it
    for (size_t at = 0; at < env.size();) {
        size_t end = env.find('\0', at);
        if (end == std::string::npos) end = env.size();
        const std::string_view entry(env.data() + at, end - at);
        if (!seenMachine && entry.starts_with("KORV_MACHINE=")) out.machine = entry.substr(13), seenMachine = true;
        if (!seenTicket && entry.starts_with("KORV_LAUNCH_TICKET=")) out.ticket = entry.substr(19), seenTicket = true;
        at = end + 1;
    }
    return out;
}

std::string Narrow(const std::u16string& s) {
    std::string out;
    for (char16_t ch : s) out += ch < 0x80 ? static_cast<char>(ch) : '?';
    return out;
}

std::string Upper(std::string s) {
    for (char& ch : s)
        if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    return s;
}

std::string Hex(const uint8_t* bytes, size_t n) {
    std::string out;
    char digits[3];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(digits, sizeof digits, "%02x", bytes[i]);
        out += digits;
    }
    return out;
}

// A third line, when there is one, names the only program the identity is
// good for (a service's).
bool WriteIdentity(const std::string& path, uint32_t session, const std::u16string& user,
                   const std::string& program = {}) {
    const std::string temporary = path + ".new";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << session << "\n" << Narrow(user) << "\n";
        if (!program.empty()) out << program << "\n";
        if (!out) return false;
    }
    return std::rename(temporary.c_str(), path.c_str()) == 0;
}

bool ReadIdentity(const std::string& path, uint32_t& session, std::u16string& user, std::string* program = nullptr) {
    std::istringstream in(ReadFile(path));
    std::string number, name;
    if (!std::getline(in, number) || !std::getline(in, name) || number.empty()) return false;
    if (program && !std::getline(in, *program)) program->clear();
    session = static_cast<uint32_t>(std::strtoul(number.c_str(), nullptr, 10));
    user.assign(name.begin(), name.end());
    return !user.empty();
}

// Takes a ticket once: whoever renames it first has it.
bool TakeTicket(const std::string& path, uint32_t& session, std::u16string& user, std::string& program) {
    const std::string taken = path + ".taken." + std::to_string(::getpid());
    if (std::rename(path.c_str(), taken.c_str()) != 0) return false;
    const bool ok = ReadIdentity(taken, session, user, &program);
    ::unlink(taken.c_str());
    return ok;
}

}  // namespace

bool Server::MayAdminister(const std::u16string& user) const {
    const std::string name = Upper(Narrow(user));
    if (name == "SYSTEM") return true;
    auto it = users_.find(name);
    return it != users_.end() && it->second;
}

void Server::Resolve(uint32_t pid, uint32_t session, const std::u16string& user, const std::vector<uint8_t>& given,
                     uint32_t& grantedSession, std::u16string& granted) {
    const std::string dir = root_ + "/run/identity";
    ::mkdir(dir.c_str(), 0700);
    uint32_t parent = 0;
    const unsigned long long started = StartTicks(pid, &parent);
    const std::string self = dir + "/p-" + std::to_string(pid) + "-" + std::to_string(started);
    // The ticket the process was started with, whether or not it shows it.
    std::string ticket = given.size() == 16 ? Hex(given.data(), 16) : EnvironmentOf(pid).ticket;
    std::string how, program;
    // A ticket shown is taken first: the door gives a process from outside
    // the identity it enters with each time it greets.
    if (ticket.size() == 32 && ticket.find_first_not_of("0123456789abcdef") == std::string::npos &&
        TakeTicket(dir + "/t-" + ticket, grantedSession, granted, program) &&
        (program.empty() || RunsProgram(pid, program))) {
        how = "ticket";
    } else if (started && ReadIdentity(self, grantedSession, granted)) {
        how = "known";  // it spoke to us, or to a broker before us, or was asked about
    } else {
        // A forked copy of a process we know is that process going on.
        uint32_t grand = 0;
        const unsigned long long parentStarted = parent ? StartTicks(parent, &grand) : 0;
        const std::string parentFile = dir + "/p-" + std::to_string(parent) + "-" + std::to_string(parentStarted);
        char exe[2][512] = {};
        const ssize_t a = ::readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), exe[0], sizeof exe[0] - 1);
        const ssize_t b = ::readlink(("/proc/" + std::to_string(parent) + "/exe").c_str(), exe[1], sizeof exe[1] - 1);
        if (parentStarted && a > 0 && a == b && std::memcmp(exe[0], exe[1], size_t(a)) == 0 &&
            ReadIdentity(parentFile, grantedSession, granted)) {
            how = "fork";
        } else {
            (void)user;  // what it claims counts for nothing
            grantedSession = session, granted = plat::broker::kGuestUser;
            how = "guest";
            std::fprintf(stderr, "korv-broker: process %u has no valid launch ticket; it is a guest\n", pid);
        }
    }
    if (started && how != "known") WriteIdentity(self, grantedSession, granted);
}

void Server::Greet(Connection& c, uint32_t session, const std::u16string& user, const std::vector<uint8_t>& ticket) {
    Resolve(c.pid, session, user, ticket, c.session, c.user);
    const std::string dir = root_ + "/run/identity";

    // Now and then, forget processes that ended and tickets nobody used.
    if (++greetings_ % 64 != 0) return;
    if (DIR* d = ::opendir(dir.c_str())) {
        const time_t now = std::time(nullptr);
        while (dirent* e = ::readdir(d)) {
            const std::string name = e->d_name;
            const std::string path = dir + "/" + name;
            if (name.rfind("p-", 0) == 0) {
                unsigned pid = 0;
                unsigned long long start = 0;
                if (std::sscanf(name.c_str(), "p-%u-%llu", &pid, &start) == 2 && StartTicks(pid) != start)
                    ::unlink(path.c_str());
            } else if (name.rfind("t-", 0) == 0) {
                struct stat st{};
                if (::stat(path.c_str(), &st) == 0 && now - st.st_mtime > kTicketLifeSeconds) ::unlink(path.c_str());
            }
        }
        ::closedir(d);
    }
}

// u32 pid: who a process of this machine is, whether or not it greeted us
// (a service asks about its callers).
void Server::Identify(Connection& c, uint32_t id, w::Reader& r) {
    const uint32_t pid = r.U32();
    if (!r.ok() || !r.AtEnd()) {
        Send(c, w::Writer(w::kIdentify | w::kReply, id).U32(ERROR_INVALID_DATA).Finish());
        return;
    }
    for (const auto& other : connections_)
        if (other->greeted && other->pid == pid) {
            Send(c, w::Writer(w::kIdentify | w::kReply, id).U32(ERROR_SUCCESS).U32(other->session).Str(other->user).Finish());
            return;
        }
    const StartEnvironment env = EnvironmentOf(pid);
    if (env.machine.empty() || ::access((env.machine + "/run").c_str(), F_OK) != 0 ||
        !SameMachine(env.machine)) {
        Send(c, w::Writer(w::kIdentify | w::kReply, id).U32(ERROR_INVALID_PARAMETER).Finish());
        return;
    }
    uint32_t session = 0;
    std::u16string user;
    Resolve(pid, 0, std::u16string(), {}, session, user);
    Send(c, w::Writer(w::kIdentify | w::kReply, id).U32(ERROR_SUCCESS).U32(session).Str(user).Finish());
}

bool Server::SameMachine(const std::string& root) const {
    struct stat a{}, b{};
    return ::stat(root.c_str(), &a) == 0 && ::stat(root_.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
           a.st_ino == b.st_ino;
}

// u8 mode: 0 a ticket for a program the asking process starts (its own
// identity); 1 u32 session, str user: a ticket for a program started as that
// user, for services and administrators; 2 str service: a ticket for a service's program, as
// the account the service is configured with, in session 0, good only for
// a process that runs that program.
void Server::LaunchTicket(Connection& c, uint32_t id, w::Reader& r) {
    auto fail = [&](uint32_t error) { Send(c, w::Writer(w::kLaunchTicket | w::kReply, id).U32(error).Finish()); };
    const uint8_t mode = r.U8();
    uint32_t session = c.session;
    std::u16string user = c.user;
    std::u16string service;
    std::string program;
    std::array<uint8_t, 16> token{};
    if (mode == 1) {
        session = r.U32();
        user = r.Str();
    } else if (mode == 2) {
        service = r.Str();
    } else if (mode == 3) {
        for (auto& b : token) b = r.U8();
    }
    if (!r.ok() || !r.AtEnd() || mode > 3) return fail(ERROR_INVALID_DATA);
    if (mode == 3) {
        // Only the process the token was issued to, while the token is open.
        auto it = tokens_.find(token);
        if (it == tokens_.end() || it->second.holder != c.pid || it->second.holderStarted != StartTicks(c.pid))
            return fail(ERROR_INVALID_HANDLE);
        session = it->second.session;
        user = it->second.user;
    }
    if (mode == 2) {
        if (c.user == plat::broker::kGuestUser) return fail(ERROR_ACCESS_DENIED);
        if (const uint32_t error = ServiceLaunch(service, user, program)) return fail(error);
        session = 0;
    }
    if (user.empty() || user == plat::broker::kGuestUser) return fail(ERROR_ACCESS_DENIED);
    if (mode == 1) {
        const std::string name = Upper(Narrow(user));
        if (name != "SYSTEM" && !users_.count(name)) return fail(ERROR_NO_SUCH_USER);
        // Only who may start programs as others (as with a token, mode 3).
        if (!MayAdminister(c.user)) return fail(ERROR_ACCESS_DENIED);
    }
    uint8_t ticket[16];
    size_t got = 0;
    while (got < sizeof ticket) {
        const ssize_t n = ::getrandom(ticket + got, sizeof ticket - got, 0);
        if (n <= 0) return fail(ERROR_NOT_ENOUGH_MEMORY);
        got += size_t(n);
    }
    const std::string dir = root_ + "/run/identity";
    ::mkdir(dir.c_str(), 0700);
    if (!WriteIdentity(dir + "/t-" + Hex(ticket, sizeof ticket), session, user, program)) return fail(ERROR_CANTWRITE);
    w::Writer out(w::kLaunchTicket | w::kReply, id);
    out.U32(ERROR_SUCCESS);
    out.Bytes(ticket, sizeof ticket);
    Send(c, out.Finish());
}

namespace {
constexpr size_t kMaxTokens = 4096;  // open at once; the oldest go first
}  // namespace

// u32 session, str user: a token for that user, for services (SYSTEM) and
// administrators. Answers its
// 16-byte id, good only to the asking process.
void Server::IssueToken(Connection& c, uint32_t id, w::Reader& r) {
    auto fail = [&](uint32_t error) { Send(c, w::Writer(w::kIssueToken | w::kReply, id).U32(error).Finish()); };
    const uint32_t session = r.U32();
    const std::u16string user = r.Str();
    if (!r.ok() || !r.AtEnd() || user.empty()) return fail(ERROR_INVALID_DATA);
    if (!MayAdminister(c.user)) return fail(ERROR_PRIVILEGE_NOT_HELD);
    const std::string name = Upper(Narrow(user));
    if (name != "SYSTEM" && !users_.count(name)) return fail(ERROR_NO_SUCH_USER);
    std::array<uint8_t, 16> token{};
    size_t got = 0;
    while (got < token.size()) {
        const ssize_t n = ::getrandom(token.data() + got, token.size() - got, 0);
        if (n <= 0) return fail(ERROR_NOT_ENOUGH_MEMORY);
        got += size_t(n);
    }
    while (tokens_.size() >= kMaxTokens && !tokenOrder_.empty()) {
        tokens_.erase(tokenOrder_.front());
        tokenOrder_.pop_front();
    }
    tokens_[token] = IssuedToken{c.pid, StartTicks(c.pid), session, user};
    tokenOrder_.push_back(token);
    w::Writer out(w::kIssueToken | w::kReply, id);
    out.U32(ERROR_SUCCESS);
    out.Bytes(token.data(), token.size());
    Send(c, out.Finish());
}

// 16 bytes: the holder closed its token.
void Server::CloseToken(Connection& c, uint32_t id, w::Reader& r) {
    std::array<uint8_t, 16> token{};
    for (auto& b : token) b = r.U8();
    if (!r.ok() || !r.AtEnd()) {
        Send(c, w::Writer(w::kCloseToken | w::kReply, id).U32(ERROR_INVALID_DATA).Finish());
        return;
    }
    auto it = tokens_.find(token);
    if (it == tokens_.end() || it->second.holder != c.pid) {
        Send(c, w::Writer(w::kCloseToken | w::kReply, id).U32(ERROR_INVALID_HANDLE).Finish());
        return;
    }
    tokens_.erase(it);
    for (auto o = tokenOrder_.begin(); o != tokenOrder_.end(); ++o)
        if (*o == token) {
            tokenOrder_.erase(o);
            break;
        }
    Send(c, w::Writer(w::kCloseToken | w::kReply, id).U32(ERROR_SUCCESS).Finish());
}

}  // namespace korv::broker

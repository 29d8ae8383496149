// Mailslots, within the machine and between machines. Machines that share a
// network folder are computers of one network: each broker binds a datagram
// socket <network>/hub/<COMPUTER> and sends the others mailslot messages as
// datagrams (plat/net_datagram.h). The kernel tells the receiving broker
// which process sent each datagram; only the broker of a machine of the
// same network is heard, and the sending computer is that machine's name,
// never what the datagram or the socket it came from says. Every byte is
// checked, and the message goes to its slot like one written on the
// receiving machine, with the sender its own broker vouches for.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/uio.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <linux/sockios.h>
#include <sstream>

#include "plat/net_datagram.h"
#include "server.h"
#include "win/error.h"

namespace korv::broker {
namespace w = plat::broker::wire;
namespace dg = plat::network::datagram;

namespace {

// A computer taken off the network by a test (plat::network::SetDown):
// nothing goes to it or comes from it.
bool IsDown(const std::string& network, const std::string& computer) {
    struct stat st;
    return !network.empty() && ::stat((network + "/down/" + computer).c_str(), &st) == 0;
}

std::string Trim(std::string s) {
    size_t a = s.find_first_not_of(" \t\r\n");
    size_t b = s.find_last_not_of(" \t\r\n");
    return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

std::string UpperAscii(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return s;
}

// A computer name that may become a socket's file name.
bool PlainName(const std::string& name) {
    if (name.empty() || name.size() > 15) return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' || c == '_';
    });
}

std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

bool Address(const std::string& path, sockaddr_un& addr) {
    addr = {};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// The machine's computer name, network folder and users from its settings
// file (the broker needs none of the platform libraries to read them).
void ReadSettingsFile(const std::string& root, std::string& computer, std::string& network,
                      std::map<std::string, bool>* users) {
    std::ifstream in(root + "/machine.ini");
    std::string line, section;
    while (std::getline(in, line)) {
        line = Trim(line);
        if (line.empty() || line[0] == ';') continue;
        if (line[0] == '[') {
            section = UpperAscii(line);
            continue;
        }
        size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string key = UpperAscii(Trim(line.substr(0, eq)));
        std::string value = Trim(line.substr(eq + 1));
        if (section == "[USERS]" && users) (*users)[key] = UpperAscii(value) == "ADMINISTRATOR";
        if (section != "[MACHINE]") continue;
        if (key == "COMPUTERNAME" && PlainName(value)) computer = UpperAscii(value);
        if (key == "NETWORK") network = value;
    }
}

bool SameFile(const std::string& a, const std::string& b) {
    struct stat x{}, y{};
    return ::stat(a.c_str(), &x) == 0 && ::stat(b.c_str(), &y) == 0 && x.st_dev == y.st_dev && x.st_ino == y.st_ino;
}

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Clock ticks since boot at which a process started; 0 when it is gone.
unsigned long long Started(uint32_t pid) {
    const std::string stat = ReadAll("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(stat.substr(close + 1));
    std::string skip;
    for (int i = 3; i < 22; ++i) fields >> skip;
    unsigned long long started = 0;
    fields >> started;
    return fields ? started : 0;
}

enum class Fate { Send, Drop, Duplicate, Delay };

// Takes the next injected fault, if any, from <network>/faults under its
// lock (every broker of the network draws from the same counts).
Fate DrawFault(const std::string& network, unsigned& delayMs) {
    std::string path = network + "/faults";
    int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return Fate::Send;
    ::flock(fd, LOCK_EX);
    std::string text(256, '\0');
    ssize_t n = ::pread(fd, text.data(), text.size() - 1, 0);
    text.resize(n > 0 ? static_cast<size_t>(n) : 0);
    unsigned drop = 0, duplicate = 0, delay = 0, ms = 0;
    std::istringstream in(text);
    std::string word;
    while (in >> word) {
        if (word == "drop") in >> drop;
        else if (word == "duplicate") in >> duplicate;
        else if (word == "delay") in >> delay >> ms;
        else break;  // not ours: no faults
    }
    Fate fate = Fate::Send;
    if (drop) {
        --drop;
        fate = Fate::Drop;
    } else if (duplicate) {
        --duplicate;
        fate = Fate::Duplicate;
    } else if (delay) {
        --delay;
        fate = Fate::Delay;
        delayMs = ms;
    }
    if (fate != Fate::Send) {
        std::string out = "drop " + std::to_string(drop) + "\nduplicate " + std::to_string(duplicate) + "\ndelay " +
                          std::to_string(delay) + " " + std::to_string(ms) + "\n";
        if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, out.data(), out.size(), 0) != ssize_t(out.size()))
            std::fprintf(stderr, "korv-broker: cannot update %s\n", path.c_str());
    }
    ::close(fd);
    return fate;
}

}  // namespace

// The machine's computer name and network folder, from its settings file
// (the broker needs none of the platform libraries to read them).
void Server::ReadMachineSettings() {
    std::string computer;
    ReadSettingsFile(root_, computer, network_, &users_);
    if (!computer.empty()) computer_ = Wide(computer);
}

// The computer whose broker the process is: a broker (our own program)
// serving a machine of our network. Empty for anyone else.
std::string Server::BrokerComputer(uint32_t pid) {
    const unsigned long long started = Started(pid);
    if (!started) return {};
    auto known = hubSenders_.find(pid);
    if (known != hubSenders_.end() && known->second.first == started) return known->second.second;
    const std::string proc = "/proc/" + std::to_string(pid);
    std::string computer;
    if (SameFile(proc + "/exe", "/proc/self/exe")) {
        // korv-broker ROOT ...: the machine it serves.
        const std::string cmdline = ReadAll(proc + "/cmdline");
        const size_t first = cmdline.find('\0');
        std::string root = first == std::string::npos ? std::string() : cmdline.substr(first + 1);
        root = root.substr(0, root.find('\0'));
        if (!root.empty() && root[0] != '/') {
            char cwd[4096];
            const ssize_t n = ::readlink((proc + "/cwd").c_str(), cwd, sizeof cwd - 1);
            root = n > 0 ? std::string(cwd, size_t(n)) + "/" + root : std::string();
        }
        std::string network;
        if (!root.empty()) ReadSettingsFile(root, computer, network, nullptr);
        if (network.empty() || !SameFile(network, network_)) computer.clear();
    }
    if (hubSenders_.size() >= 256) hubSenders_.clear();
    hubSenders_[pid] = {started, computer};
    return computer;
}

bool Server::JoinNetwork(std::string& error) {
    if (network_.empty() || computer_.empty()) return true;
    std::string name(computer_.begin(), computer_.end());
    std::string hub = network_ + "/hub";
    ::mkdir(network_.c_str(), 0755);
    ::mkdir(hub.c_str(), 0755);
    hubPath_ = hub + "/" + name;
    sockaddr_un addr;
    if (!Address(hubPath_, addr)) {
        error = "network socket path too long: " + hubPath_;
        hubPath_.clear();
        return false;
    }
    hubFd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    // We run under the start lock: a socket left here is a dead broker's.
    ::unlink(hubPath_.c_str());
    if (hubFd_ < 0 || ::bind(hubFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        error = "cannot join the network at " + hubPath_ + ": " + std::strerror(errno);
        if (hubFd_ >= 0) ::close(hubFd_);
        hubFd_ = -1;
        hubPath_.clear();
        return false;
    }
    // Bursts of status parts must not be lost in our own queue.
    int size = 1 << 20;
    ::setsockopt(hubFd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    // The kernel names the sending process of every datagram.
    int on = 1;
    ::setsockopt(hubFd_, SOL_SOCKET, SO_PASSCRED, &on, sizeof on);
    // Registration names the root, so lookups find a machine that moved.
    std::ofstream reg(network_ + "/machines/" + name, std::ios::trunc);
    reg << root_ << "\n";
    return true;
}

// What this broker sent that a receiver has not read yet: a datagram stays
// charged to the socket that sent it until then.
bool Server::SentDatagramsUnread() const {
    int queued = 0;
    return hubFd_ >= 0 && ::ioctl(hubFd_, SIOCOUTQ, &queued) == 0 && queued > 0;
}

void Server::LeaveNetwork() {
    if (hubFd_ < 0) return;
    ::close(hubFd_);
    hubFd_ = -1;
    ::unlink(hubPath_.c_str());
}

// One datagram to one computer. Nobody listening there (its broker is not
// running, the name is not on the network) loses it, as datagrams go.
void Server::Transmit(const std::string& computer, const std::vector<uint8_t>& bytes) {
    sockaddr_un addr;
    if (hubFd_ < 0 || !Address(network_ + "/hub/" + computer, addr)) return;
    if (IsDown(network_, computer) || IsDown(network_, std::string(computer_.begin(), computer_.end()))) return;
    ::sendto(hubFd_, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&addr),
             sizeof addr);
}

void Server::SendToComputer(const std::string& computer, const std::vector<uint8_t>& bytes) {
    unsigned delayMs = 0;
    switch (DrawFault(network_, delayMs)) {
        case Fate::Drop: return;
        case Fate::Duplicate: Transmit(computer, bytes); break;
        case Fate::Delay:
            delayed_.push_back({std::chrono::steady_clock::now() + std::chrono::milliseconds(delayMs), computer, bytes});
            return;
        case Fate::Send: break;
    }
    Transmit(computer, bytes);
}

int Server::MsToNextDatagram() const {
    if (delayed_.empty()) return -1;
    auto next = std::min_element(delayed_.begin(), delayed_.end(),
                                 [](const DelayedDatagram& a, const DelayedDatagram& b) { return a.due < b.due; })->due;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(next - std::chrono::steady_clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(left) + 1;
}

void Server::SendDueDatagrams() {
    auto now = std::chrono::steady_clock::now();
    std::vector<DelayedDatagram> due;
    for (auto it = delayed_.begin(); it != delayed_.end();) {
        if (it->due <= now) {
            due.push_back(std::move(*it));
            it = delayed_.erase(it);
        } else {
            ++it;
        }
    }
    for (auto& d : due) Transmit(d.computer, d.bytes);
}

// Datagrams from other machines. Whatever arrives is checked whole; a bad
// one is logged and dropped, and the broker serves on.
void Server::ReceiveDatagrams() {
    std::vector<uint8_t> buf(dg::kMaxDatagram + 1);
    for (;;) {
        iovec io{buf.data(), buf.size()};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
        msghdr msg{};
        msg.msg_iov = &io;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        // Looked at before it is taken: while it waits in our queue it is
        // charged to its sender's socket, and a broker whose clients have
        // all left does not end before what it sent has been taken (Run).
        ssize_t n = ::recvmsg(hubFd_, &msg, MSG_DONTWAIT | MSG_TRUNC | MSG_PEEK);
        if (n < 0) return;
        if (msg.msg_flags & MSG_TRUNC) n = ssize_t(dg::kMaxDatagram + 1);
        // The sender is the machine whose broker the kernel says sent it.
        uint32_t pid = 0;
        for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c))
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS) {
                ucred cred{};
                std::memcpy(&cred, CMSG_DATA(c), sizeof cred);
                pid = uint32_t(cred.pid);
            }
        const std::string sender = pid ? BrokerComputer(pid) : std::string();
        char none;
        (void)::recv(hubFd_, &none, 0, MSG_DONTWAIT);  // now it is taken
        if (sender.empty()) {
            std::fprintf(stderr, "korv-broker: datagram from process %u, no broker of this network, dropped\n", pid);
            continue;
        }
        if (IsDown(network_, sender) || IsDown(network_, std::string(computer_.begin(), computer_.end()))) continue;
        auto m = static_cast<size_t>(n) > dg::kMaxDatagram ? std::nullopt : dg::Decode(buf.data(), static_cast<size_t>(n));
        if (!m) {
            std::fprintf(stderr, "korv-broker: malformed datagram from %s dropped\n", sender.c_str());
            continue;
        }
        DeliverToSlot(m->slot, m->senderPid, m->senderSession, m->senderUser, Wide(UpperAscii(sender)), m->data);
    }
}

uint32_t Server::DeliverToSlot(const std::u16string& slot, uint32_t pid, uint32_t session, const std::u16string& user,
                               const std::u16string& computer, const std::vector<uint8_t>& data) {
    const Mailslot* target = nullptr;
    for (auto& [id, s] : mailslots_)
        if (s.name == slot) target = &s;
    if (!target) return ERROR_FILE_NOT_FOUND;
    if (target->maxMessageSize && data.size() > target->maxMessageSize) return ERROR_INVALID_PARAMETER;
    auto frame = w::Writer(w::kMailslotData, 0)
                     .U32(target->id)
                     .U32(pid)
                     .U32(session)
                     .Str(user)
                     .Bytes(data.data(), data.size())
                     .Str(computer)
                     .Finish();
    if (frame.empty()) return ERROR_INVALID_PARAMETER;
    Send(*target->owner, std::move(frame));
    return ERROR_SUCCESS;
}

// OpenMailslot: str local name. WriteMailslot: u8 flags (1 to the domain),
// str local name, bytes message. WriteNetMailslot: str computer, str local
// name, bytes message, for a slot of another computer of the network.
void Server::WriteMailslot(Connection& c, const w::FrameHeader& h, w::Reader& r) {
    auto status = [&](uint32_t error) { Send(c, w::Writer(h.type | w::kReply, h.id).U32(error).Finish()); };
    uint8_t flags = h.type == w::kWriteMailslot ? r.U8() : 0;
    std::u16string computer = h.type == w::kWriteNetMailslot ? r.Str() : std::u16string();
    std::u16string name = r.Str();
    std::vector<uint8_t> data;
    if (h.type != w::kOpenMailslot) data = r.Bytes();
    if (!r.ok() || !r.AtEnd() || name.empty()) return status(ERROR_INVALID_DATA);
    if (h.type == w::kOpenMailslot) {
        bool found = std::any_of(mailslots_.begin(), mailslots_.end(), [&](auto& s) { return s.second.name == name; });
        return status(found ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND);
    }
    bool broadcast = flags & 1;
    bool remote = h.type == w::kWriteNetMailslot;
    if ((broadcast || remote) && data.size() > dg::kMaxMessage) return status(ERROR_BAD_NETPATH);
    if (remote || broadcast) {
        dg::Message m;
        m.flags = broadcast ? dg::kToDomain : 0;
        m.senderPid = c.pid;
        m.senderSession = c.session;
        m.senderUser = c.user;
        m.slot = name;
        m.data = data;
        std::vector<uint8_t> bytes = dg::Encode(m);
        if (remote) {
            std::string target;
            for (char16_t ch : computer) target.push_back(ch < 0x80 ? static_cast<char>(ch) : '?');
            target = UpperAscii(target);
            if (hubFd_ < 0 || !PlainName(target)) return status(ERROR_BAD_NETPATH);
            if (target != std::string(computer_.begin(), computer_.end())) {
                SendToComputer(target, bytes);
                return status(ERROR_SUCCESS);
            }
            // Our own name: a plain local write.
        } else if (hubFd_ >= 0) {
            // Every other computer of the network.
            if (DIR* dir = ::opendir((network_ + "/hub").c_str())) {
                std::vector<std::string> names;
                while (dirent* e = ::readdir(dir)) {
                    std::string other = e->d_name;
                    if (PlainName(other) && Wide(other) != computer_) names.push_back(other);
                }
                ::closedir(dir);
                std::sort(names.begin(), names.end());
                for (auto& other : names) SendToComputer(other, bytes);
            }
        }
    }
    uint32_t delivered = DeliverToSlot(name, c.pid, c.session, c.user, computer_, data);
    // Nobody need listen to a domain.
    status(broadcast && delivered == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : delivered);
}

}  // namespace korv::broker

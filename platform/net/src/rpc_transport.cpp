// The three protocol sequences on one Linux host. ncacn_ip_tcp listens on
// 127.0.0.1 at a port the system picks; the endpoint's file in the server
// machine's run folder names the port and the holding process. ncacn_np and
// ncacn_nb_nb are Unix stream sockets named after the endpoint. All three
// carry the same PDUs.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "plat/machine.h"
#include "plat/network.h"
#include "net_text.h"
#include "rpc_internal.h"

namespace plat::rpc {

namespace {

using net_text::EqualNoCase;
using net_text::Upper;

// Turns RPC endpoints into files under a machine's root folder, and listens on or connects to
// sockets through those files. A caller gets the root from LocateServer and a checked file name
// from EndpointFile, then hands both to CreateEndpoint on the server side or ConnectEndpoint on
// the client side. The two sides share no memory: for TCP they meet through a small text record,
// for the others through the socket file itself. On a connected descriptor, SendAll writes whole
// PDUs and ReadFragment takes them off one at a time.
std::string Trim(std::string s) {
    size_t a = s.find_first_not_of(" \t\r\n");
    size_t b = s.find_last_not_of(" \t\r\n");
    return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

}  // namespace

// The first PROTSEQS line in the [NETWORK] section decides, and its order is kept. Without the
// file or such a line, all three are returned. Unknown names are dropped, so "ncacn_np, foo" gives
// just ncacn_np.
std::vector<std::u16string> SupportedProtseqs(const std::string& root) {
    std::string where = root.empty() ? machine::Root() : root;
    std::vector<std::u16string> all = {u"ncacn_ip_tcp", u"ncacn_np", u"ncacn_nb_nb"};
    std::ifstream in(where + "/machine.ini");
    std::string line, section;
    while (std::getline(in, line)) {
        line = Trim(line);
        if (line.empty() || line[0] == ';') continue;
        if (line[0] == '[') {
            section = line;
            for (char& c : section) c = char(std::toupper(static_cast<unsigned char>(c)));
            continue;
        }
        size_t eq = line.find('=');
        if (section != "[NETWORK]" || eq == std::string::npos) continue;
        std::string key = Trim(line.substr(0, eq));
        for (char& c : key) c = char(std::toupper(static_cast<unsigned char>(c)));
        if (key != "PROTSEQS") continue;
        std::vector<std::u16string> chosen;
        std::stringstream list(line.substr(eq + 1));
        std::string item;
        while (std::getline(list, item, ',')) {
            item = Trim(item);
            std::u16string wide(item.begin(), item.end());
            for (const auto& known : all)
                if (EqualNoCase(wide, known)) chosen.push_back(known);
        }
        // May be empty: a PROTSEQS line without a known name turns all sequences off, unlike a
        // missing line.
        return chosen;
    }
    return all;
}

namespace detail {

const SyntaxId kMgmtInterface{{0xAFA8BD80, 0x7D8A, 0x11C9, {0xBE, 0xF4, 0x08, 0x00, 0x2B, 0x10, 0x29, 0x89}}, 1, 0};

std::optional<Protseq> ParseProtseq(const std::u16string& name) {
    if (EqualNoCase(name, u"ncacn_ip_tcp")) return Protseq::Tcp;
    if (EqualNoCase(name, u"ncacn_np")) return Protseq::Np;
    if (EqualNoCase(name, u"ncacn_nb_nb")) return Protseq::Nb;
    return std::nullopt;
}

const char16_t* ProtseqName(Protseq p) {
    switch (p) {
        case Protseq::Tcp: return u"ncacn_ip_tcp";
        case Protseq::Np: return u"ncacn_np";
        case Protseq::Nb: return u"ncacn_nb_nb";
    }
    return u"";
}

// Separate folders keep equal endpoints apart: ncacn_ip_tcp 135 and ncacn_nb_nb 135 both become
// the file name "135".
const char* ProtseqFolder(Protseq p) {
    switch (p) {
        case Protseq::Tcp: return "tcp";
        case Protseq::Np: return "np";
        case Protseq::Nb: return "nb";
    }
    return "";
}

bool Supported(Protseq p, const std::string& root) {
    for (const auto& name : SupportedProtseqs(root))
        if (name == ProtseqName(p)) return true;
    return false;
}

// Spellings that differ only in case or leading zeros give the same file name, so "00135" and
// "135" meet at one file. Use `file` only after RPC_S_OK: a pipe name refused halfway leaves its
// first characters there.
RPC_STATUS EndpointFile(Protseq p, const std::u16string& endpoint, std::string& file) {
    file.clear();
    auto number = [&](unsigned lo, unsigned hi) {
        if (endpoint.empty() || endpoint.size() > 5) return false;
        unsigned v = 0;
        for (char16_t c : endpoint) {
            if (c < u'0' || c > u'9') return false;
            v = v * 10 + unsigned(c - u'0');
        }
        if (v < lo || v > hi) return false;
        file = std::to_string(v);
        return true;
    };
    switch (p) {
        case Protseq::Tcp: return number(1, 65535) ? RPC_S_OK : RPC_S_INVALID_ENDPOINT_FORMAT;
        case Protseq::Nb: return number(0, 255) ? RPC_S_OK : RPC_S_INVALID_ENDPOINT_FORMAT;
        case Protseq::Np: {
            const std::u16string prefix = u"\\PIPE\\";
            if (endpoint.size() <= prefix.size() || endpoint.size() > 64 ||
                !EqualNoCase(endpoint.substr(0, prefix.size()), prefix))
                return RPC_S_INVALID_ENDPOINT_FORMAT;
            for (char16_t c : endpoint.substr(prefix.size())) {
                // Upper case makes pipe names case-blind, and '#' can stand for a backslash
                // without a clash because '#' itself is refused: \pipe\lsa\rpc becomes LSA#RPC. No
                // slash gets through, so the name stays a single path component.
                char16_t u = Upper(c);
                if ((u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') || u == u'_' || u == u'-' || u == u'.')
                    file += char(u);
                else if (u == u'\\')
                    file += '#';
                else
                    return RPC_S_INVALID_ENDPOINT_FORMAT;
            }
            if (file == "." || file == "..") return RPC_S_INVALID_ENDPOINT_FORMAT;
            return RPC_S_OK;
        }
    }
    return RPC_S_INVALID_ENDPOINT_FORMAT;
}

// The own computer is settled before the network checks, so local calls work even while it is
// marked down.
RPC_STATUS LocateServer(const std::u16string& address, std::string& root) {
    const std::u16string& own = machine::Current().computerName;
    if (address.empty() || EqualNoCase(address, u"localhost") || address == u"." || EqualNoCase(address, own)) {
        root = machine::Root();
        return root.empty() ? RPC_S_SERVER_UNAVAILABLE : RPC_S_OK;
    }
    if (address.size() > 15) return RPC_S_SERVER_UNAVAILABLE;  // no NetBIOS name is longer
    if (network::IsDown(own) || network::IsDown(address)) return RPC_S_SERVER_UNAVAILABLE;
    if (!network::MachineRoot(address, root)) return RPC_S_SERVER_UNAVAILABLE;
    return RPC_S_OK;
}

namespace {

std::string Folder(const std::string& root, Protseq p) { return root + "/run/rpc/" + ProtseqFolder(p); }

bool UnixAddress(const std::string& path, sockaddr_un& addr) {
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// When the process started (clock ticks since boot), 0 when it is gone:
// a later process with the same id is not the holder.
unsigned long long StartTime(long pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    if (!std::getline(in, stat)) return 0;
    // The command name stands in parentheses and may itself hold spaces or ')', so fields are
    // counted from the last ')'.
    size_t close = stat.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream rest(stat.substr(close + 2));
    std::string field;
    // The first field after the name is number 3 and the start time is number 22, so the last read
    // leaves it in `field`.
    for (int i = 3; i <= 22; ++i)
        if (!(rest >> field)) return 0;
    return std::strtoull(field.c_str(), nullptr, 10);
}

// What a TCP endpoint's file holds: "40213 1207 884211" means port 40213, held by process 1207,
// which started at tick 884211.
struct TcpEntry {
    unsigned port = 0;
    long pid = 0;
    unsigned long long start = 0;
};

bool ReadTcpEntry(const std::string& path, TcpEntry& e) {
    std::ifstream in(path);
    return static_cast<bool>(in >> e.port >> e.pid >> e.start) && e.port > 0 && e.port < 65536 && e.pid > 0;
}

// The test against 0 matters because StartTime gives 0 for a process that is gone, which would
// match a recorded 0.
bool Held(const TcpEntry& e) { return StartTime(e.pid) == e.start && e.start != 0; }

// Connections the system holds for a server until it accepts them.
constexpr int kBacklog = 1024;

int Stream(int domain) { return ::socket(domain, SOCK_STREAM | SOCK_CLOEXEC, 0); }

// Holds an exclusive lock between processes for as long as the object lives. Closing the
// descriptor releases it; the .lock file stays, since deleting it would let two processes lock
// different files under the same name.
class FolderLock {
public:
    explicit FolderLock(const std::string& folder) {
        fd_ = ::open((folder + "/.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd_ >= 0) ::flock(fd_, LOCK_EX);
    }
    ~FolderLock() {
        if (fd_ >= 0) ::close(fd_);
    }

private:
    int fd_ = -1;
};

}  // namespace

RPC_STATUS ConnectEndpoint(const std::string& root, Protseq p, const std::string& file, int& fd) {
    fd = -1;
    std::string path = Folder(root, p) + "/" + file;
    if (p == Protseq::Tcp) {
        TcpEntry e;
        // The system may give a dead server's port to another program, so the port counts only
        // while the recorded process is still the same one.
        if (!ReadTcpEntry(path, e) || !Held(e)) return RPC_S_SERVER_UNAVAILABLE;
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(uint16_t(e.port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        fd = Stream(AF_INET);
        if (fd < 0) return RPC_S_OUT_OF_RESOURCES;
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            ::close(fd);
            fd = -1;
            return RPC_S_SERVER_UNAVAILABLE;
        }
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        return RPC_S_OK;
    }
    sockaddr_un addr;
    if (!UnixAddress(path, addr)) return RPC_S_SERVER_UNAVAILABLE;
    fd = Stream(AF_UNIX);
    if (fd < 0) return RPC_S_OUT_OF_RESOURCES;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        fd = -1;
        return RPC_S_SERVER_UNAVAILABLE;
    }
    return RPC_S_OK;
}

RPC_STATUS CreateEndpoint(const std::string& root, Protseq p, const std::string& file, int& fd) {
    fd = -1;
    std::string folder = Folder(root, p);
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return RPC_S_CANT_CREATE_ENDPOINT;
    // Taken before looking for a holder and kept until return, so two servers can't both find the
    // endpoint free and claim it.
    FolderLock lock(folder);
    std::string path = folder + "/" + file;
    if (p == Protseq::Tcp) {
        TcpEntry e;
        if (ReadTcpEntry(path, e) && Held(e)) return RPC_S_DUPLICATE_ENDPOINT;
        fd = Stream(AF_INET);
        if (fd < 0) return RPC_S_CANT_CREATE_ENDPOINT;
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = 0;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        // Listening starts before the file is written, so a client that finds the port can already
        // connect. getsockname tells which port was picked.
        if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, kBacklog) != 0 ||
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
            ::close(fd);
            fd = -1;
            return RPC_S_CANT_CREATE_ENDPOINT;
        }
        // Clients read the file without the lock; writing aside and renaming shows them either the
        // old record or the whole new one.
        std::string tmp = path + ".new";
        {
            std::ofstream out(tmp, std::ios::trunc);
            out << ntohs(addr.sin_port) << ' ' << ::getpid() << ' ' << StartTime(::getpid()) << '\n';
            if (!out) {
                ::close(fd);
                fd = -1;
                return RPC_S_CANT_CREATE_ENDPOINT;
            }
        }
        if (::rename(tmp.c_str(), path.c_str()) != 0) {
            ::close(fd);
            fd = -1;
            return RPC_S_CANT_CREATE_ENDPOINT;
        }
        return RPC_S_OK;
    }
    sockaddr_un addr;
    if (!UnixAddress(path, addr)) return RPC_S_CANT_CREATE_ENDPOINT;
    int probe = -1;
    // A live listener takes the probe and sees a connection that ends at once. A socket file left
    // behind refuses it, and has to be removed because bind fails on an existing path.
    if (ConnectEndpoint(root, p, file, probe) == RPC_S_OK) {
        ::close(probe);
        return RPC_S_DUPLICATE_ENDPOINT;
    }
    ::unlink(path.c_str());  // a dead holder's socket
    fd = Stream(AF_UNIX);
    if (fd < 0) return RPC_S_CANT_CREATE_ENDPOINT;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, kBacklog) != 0) {
        ::close(fd);
        fd = -1;
        return RPC_S_CANT_CREATE_ENDPOINT;
    }
    return RPC_S_OK;
}

// Carries on after partial sends. After false, part of the buffer may already be out, so the
// stream can't carry another PDU. MSG_NOSIGNAL turns a closed peer into an error return instead of
// SIGPIPE.
bool SendAll(int fd, const std::vector<uint8_t>& bytes) {
    size_t at = 0;
    while (at < bytes.size()) {
        ssize_t n = ::send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        at += size_t(n);
    }
    return true;
}

namespace {
bool ReadExact(int fd, uint8_t* p, size_t n) {
    size_t at = 0;
    while (at < n) {
        ssize_t got = ::recv(fd, p + at, n - at, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        at += size_t(got);
    }
    return true;
}
}  // namespace

// Reads the fixed header to learn the length, then exactly the rest, so the next call starts at
// the next PDU. After false, that position is lost.
bool ReadFragment(int fd, std::vector<uint8_t>& out) {
    out.assign(wire::kHeaderSize, 0);
    if (!ReadExact(fd, out.data(), out.size())) return false;
    wire::CommonHeader h;
    if (!wire::ParseHeader(out.data(), out.size(), h)) return false;
    out.resize(h.fragLength);
    // ParseHeader refuses a length below the header size, so the subtraction can't wrap, and the
    // 16-bit length caps the buffer at 65535 bytes.
    return ReadExact(fd, out.data() + wire::kHeaderSize, h.fragLength - wire::kHeaderSize);
}

}  // namespace detail
}  // namespace plat::rpc

// The machine broker: one per simulated machine. It owns what several
// processes of the machine share (named synchronisation objects and
// mappings, mailslots, the process table) and serves it over one Unix
// socket in the machine's run folder.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "plat/broker_protocol.h"

namespace korv::broker {

struct Connection;

struct Waiter {
    Connection* connection;
    uint32_t threadId;
    uint32_t seq;
};

struct SharedObject {
    uint32_t id = 0;
    uint8_t kind = 0;
    std::u16string key;  // namespace and name
    bool manualReset = false;
    bool signaled = false;
    int32_t count = 0;
    int32_t maximum = 0;
    Connection* owner = nullptr;  // mutexes
    uint32_t ownerThread = 0;
    bool abandoned = false;
    uint64_t mappingSize = 0;
    std::string mappingFile;
    std::map<Connection*, uint32_t> handles;  // open counts per process
    std::deque<Waiter> waiters;
    // The last grant to each thread, so that a cancel that crossed it
    // undoes it.
    std::map<std::pair<Connection*, uint32_t>, uint32_t> lastGrant;
};

struct Mailslot {
    uint32_t id = 0;
    std::u16string name;  // upper-cased local name, e.g. \MAILSLOT\KORV
    uint32_t maxMessageSize = 0;
    Connection* owner = nullptr;
};

// A message to a session's screen on its way: the sender waits for the
// answer when it asked to.
struct SessionMessage {
    Connection* sender = nullptr;
    uint32_t requestId = 0;
    Connection* answerer = nullptr;
};

// A window of the machine: the table behind FindWindowW and cross-process
// messages. Handles are 32-bit ids, never reused in the machine's life.
struct WindowEntry {
    uint32_t hwnd = 0;
    Connection* owner = nullptr;
    uint32_t thread = 0;
    bool topLevel = false;
    std::u16string className;
    std::u16string title;
    uint64_t userData = 0;
};

// A window message sent to another process, waiting for its result.
struct PendingSend {
    Connection* sender = nullptr;  // null once the sender has gone
    uint32_t requestId = 0;
    Connection* receiver = nullptr;
    bool broadcast = false;  // one of several; the sender is answered after the last
};

// Opens of one file (device and inode) by the machine's processes, for
// share modes between processes.
struct FileOpen {
    Connection* owner = nullptr;
    uint32_t access = 0;  // 1 read, 2 write, 4 delete
    uint32_t share = 0;   // FILE_SHARE_ bits
};
struct SharedFile {
    std::map<uint64_t, FileOpen> opens;  // by token
    bool deleteOnClose = false;
    // Where the file is (a host path), when an open asked for it to go
    // with its last handle: then the broker deletes it if the last holder
    // dies instead of closing it.
    std::string path;
};

// A datagram for another machine held back by an injected delay.
struct DelayedDatagram {
    std::chrono::steady_clock::time_point due;
    std::string computer;  // upper-cased
    std::vector<uint8_t> bytes;
};

// A single-use identity ticket: who asked for it.
struct IdentityTicket {
    uint32_t pid = 0;
    uint32_t session = 0;
    std::u16string user;
};

struct Connection {
    int fd = -1;
    uint32_t pid = 0;  // from the socket's peer credentials
    uint32_t session = 0;
    std::u16string user;
    std::u16string program;
    bool greeted = false;
    bool closing = false;  // dropped at the end of the round
    bool deaf = false;     // sent a broken frame: nothing more is read
    bool leaving = false;  // being dropped: its last notes are read, new waits ignored
    bool screen = false;   // answers the messages sent to its session
    std::deque<std::vector<uint8_t>> out;  // frames the socket could not take yet
};

class Server {
public:
    // root: the machine's folder; the socket is <root>/run/broker.sock.
    explicit Server(std::string root);
    ~Server();

    // Binds and listens. False with a message when the socket cannot be made.
    bool Listen(std::string& error);
    // Serves until the last client has left. readyFd (if >= 0) receives one
    // byte once the socket listens and is closed.
    int Run(int readyFd);

private:
    void Accept();
    void Receive(Connection& c);
    void Handle(Connection& c, const plat::broker::wire::FrameHeader& h, const uint8_t* payload, size_t size);
    void Send(Connection& c, std::vector<uint8_t> frame);
    void Flush(Connection& c);
    void Drop(Connection& c);
    bool MayEnd();

    // Objects.
    void Open(Connection& c, uint32_t id, plat::broker::wire::Reader& r);
    SharedObject* Find(uint32_t id);
    void Pump(SharedObject& o);
    void Grant(SharedObject& o, const Waiter& w, bool abandoned);
    void Undo(SharedObject& o, Connection& c, uint32_t thread);
    void CloseHandleOf(Connection& c, SharedObject& o, uint32_t count);
    void Delete(SharedObject& o);

    // Sessions.
    void Sessions(Connection& c, uint32_t id);
    void SendSessionMessage(Connection& c, uint32_t id, plat::broker::wire::Reader& r);
    void Answered(uint32_t ticket, uint32_t response);
    void DropSessionMessages(Connection& c);

    // Windows.
    uint32_t NewWindowHandle();
    void NewWindow(Connection& c, uint32_t id, plat::broker::wire::Reader& r);
    void FindWindow(Connection& c, uint32_t id, plat::broker::wire::Reader& r);
    void WindowInfo(Connection& c, uint32_t id, plat::broker::wire::Reader& r);
    void RouteMessage(Connection& c, const plat::broker::wire::FrameHeader& h, plat::broker::wire::Reader& r);
    void PostThreadMessage(Connection& c, const plat::broker::wire::FrameHeader& h, plat::broker::wire::Reader& r);
    bool WindowNote(Connection& c, const plat::broker::wire::FrameHeader& h, plat::broker::wire::Reader& r);
    void DropWindows(Connection& c);
    void RegisterMessage(Connection& c, uint32_t id, plat::broker::wire::Reader& r);

    // Files.
    void Files(Connection& c, const plat::broker::wire::FrameHeader& h, plat::broker::wire::Reader& r);
    void DropFiles(Connection& c);
    void Broadcast(Connection& c, const plat::broker::wire::FrameHeader& h, uint32_t msg, uint64_t wParam,
                   uint64_t lParam, uint8_t kind, const std::vector<uint8_t>& data);
    void SendDone(std::map<uint32_t, PendingSend>::iterator it, uint32_t error, uint64_t result);
    void ReplyWindow(Connection& c, uint16_t type, uint32_t id, const WindowEntry& e);

    // Mailslots, and the network between machines (hub.cpp).
    void WriteMailslot(Connection& c, const plat::broker::wire::FrameHeader& h, plat::broker::wire::Reader& r);
    // Hands a message to the slot of this machine with that name; false
    // when there is none.
    uint32_t DeliverToSlot(const std::u16string& slot, uint32_t pid, uint32_t session, const std::u16string& user,
                           const std::u16string& computer, const std::vector<uint8_t>& data);
    // Identity tickets for the RPC runtime (tickets.cpp).
    void IssueTicket(Connection& c, uint32_t id, plat::broker::wire::Reader& r);
    void RedeemTicket(Connection& c, uint32_t id, plat::broker::wire::Reader& r);
    void ReadMachineSettings();
    // Who a process is (identity.cpp): from its launch ticket, from what a
    // process from outside the machine names, else a guest.
    void Greet(Connection& c, uint32_t session, const std::u16string& user, const std::vector<uint8_t>& ticket);
    void LaunchTicket(Connection& c, uint32_t id, plat::broker::wire::Reader& r);
    void Identify(Connection& c, uint32_t id, plat::broker::wire::Reader& r);
    // Tokens (identity.cpp): a user's token is the broker's, held by the
    // process it was issued to; a program starts as its user only through it.
    void IssueToken(Connection& c, uint32_t id, plat::broker::wire::Reader& r);
    void CloseToken(Connection& c, uint32_t id, plat::broker::wire::Reader& r);
    void Resolve(uint32_t pid, uint32_t session, const std::u16string& user, const std::vector<uint8_t>& ticket,
                 uint32_t& grantedSession, std::u16string& granted);
    bool SameMachine(const std::string& root) const;
    bool MayAdminister(const std::u16string& user) const;
    // The user a service's process is (its configured account) and the
    // program it runs (services.cpp); a Windows error when it has none.
    uint32_t ServiceLaunch(const std::u16string& service, std::u16string& user, std::string& program);
    bool JoinNetwork(std::string& error);
    void LeaveNetwork();
    void SendToComputer(const std::string& computer, const std::vector<uint8_t>& bytes);
    void Transmit(const std::string& computer, const std::vector<uint8_t>& bytes);
    void ReceiveDatagrams();
    std::string BrokerComputer(uint32_t pid);
    void SendDueDatagrams();
    int MsToNextDatagram() const;
    bool SentDatagramsUnread() const;

    std::string root_;
    std::string socketPath_;
    std::string lockPath_;
    std::string mapsDir_;
    int listenFd_ = -1;
    std::vector<std::unique_ptr<Connection>> connections_;
    std::map<uint32_t, std::unique_ptr<SharedObject>> objects_;
    std::map<std::u16string, uint32_t> names_;
    std::map<uint32_t, Mailslot> mailslots_;
    std::map<uint32_t, SessionMessage> sessionMessages_;
    std::map<uint32_t, WindowEntry> windows_;
    std::map<std::pair<uint64_t, uint64_t>, SharedFile> files_;
    uint64_t nextFileToken_ = 1;
    std::map<uint32_t, PendingSend> sends_;
    // Registered window messages per session: upper-cased name -> number,
    // and the next number to hand out.
    std::map<std::pair<uint32_t, std::u16string>, uint32_t> messages_;
    std::map<uint32_t, uint32_t> nextMessage_;
    uint32_t nextWindow_ = 0;
    uint32_t windowLimit_ = 0;  // handles below it are reserved in the run folder
    uint32_t nextTicket_ = 1;
    uint32_t nextId_ = 0x100;
    bool everServed_ = false;

    std::u16string computer_;  // this machine's computer name, upper-cased
    struct IssuedToken {
        uint32_t holder = 0;                  // the process it was issued to
        unsigned long long holderStarted = 0; // and when that process started
        uint32_t session = 0;
        std::u16string user;
    };
    std::map<std::array<uint8_t, 16>, IssuedToken> tokens_;
    std::deque<std::array<uint8_t, 16>> tokenOrder_;
    std::map<std::string, bool> users_;  // the machine's users (upper-cased) and whether administrators
    uint32_t greetings_ = 0;
    std::string network_;      // the network folder, empty: on none
    int hubFd_ = -1;           // our datagram socket <network>/hub/<COMPUTER>
    std::string hubPath_;
    std::vector<DelayedDatagram> delayed_;
    // Until when a broker whose clients have all left waits for its sent
    // datagrams to be read (unset: not waiting).
    std::chrono::steady_clock::time_point drainUntil_{};
    // Senders of datagrams met so far: pid -> (start ticks, computer; empty: no broker of ours).
    std::map<uint32_t, std::pair<unsigned long long, std::string>> hubSenders_;
    std::map<std::array<uint8_t, 16>, IdentityTicket> tickets_;
    std::deque<std::array<uint8_t, 16>> ticketOrder_;  // oldest first
};

// Whether a process runs the given program file (services.cpp).
bool RunsProgram(uint32_t pid, const std::string& program);

}  // namespace korv::broker

// The broker client's own types, shared by its sources.
#pragma once

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "broker_client.h"

namespace plat::broker_client {

class RemoteCore;

class Connection {
public:
    ~Connection();
    static void ReaderLoop(std::shared_ptr<Connection> self);

    int fd = -1;
    std::string root;
    pid_t ownerPid = 0;  // a forked child never uses its parent's connection
    uint32_t brokerPid = 0;
    std::atomic<bool> dead{false};
    std::atomic<uint32_t> nextId{1};

    std::mutex sendLock;  // taken after WaitLock() when both are held
    std::mutex callLock;
    std::condition_variable callDone;
    std::set<uint32_t> waiting;
    std::map<uint32_t, std::vector<uint8_t>> replies;

    // Under WaitLock(): the named objects this process holds, one proxy each,
    // and its mailslots.
    struct Entry {
        std::weak_ptr<KernelObject> object;
        RemoteCore* core = nullptr;
    };
    std::map<uint32_t, Entry> objects;
    std::map<uint32_t, std::weak_ptr<KernelObject>> mailslots;

    // Registered window messages this process has asked for (upper-cased
    // name -> number): the broker never changes an answer.
    std::mutex messageLock;
    std::map<std::u16string, uint32_t> messages;

private:
    void Dispatch(const broker::wire::FrameHeader& h, const uint8_t* payload, size_t size);
    void ConnectionLostLocked();
};

std::shared_ptr<Connection> ExistingConnection();

// What an event, mutex or semaphore served by the broker keeps in this
// process: per waiting thread, whether the broker was asked, queued the
// thread or granted it the object; for a mutex, the owning thread here and
// its recursion (the broker only knows the owner).
class RemoteCore {
public:
    RemoteCore(std::shared_ptr<Connection> c, uint32_t id, uint8_t kind)
        : connection_(std::move(c)), id_(id), kind_(kind) {}
    virtual ~RemoteCore();

    Connection& connection() { return *connection_; }
    uint32_t id() const { return id_; }

    void BeginLocked(DWORD thread);
    void EndLocked(DWORD thread);
    bool SignaledLocked(DWORD thread) const;
    void AcquireLocked(DWORD thread);
    bool SettlingLocked(DWORD thread) const;
    bool LastAbandonedLocked() const { return lastAbandoned_; }
    void OnQueuedLocked(DWORD thread, uint32_t seq);
    void OnGrantedLocked(DWORD thread, uint32_t seq, bool abandoned);
    void ConnectionLostLocked();
    void AbandonLocked(DWORD thread);

    void TakeOwnershipLocked(DWORD thread) {
        ownerThread_ = thread;
        recursion_ = 1;
    }
    // False when the thread does not own the mutex.
    bool ReleaseLocked(DWORD thread) {
        if (ownerThread_ != thread || thread == 0) return false;
        if (--recursion_ == 0) ownerThread_ = 0;
        return true;
    }
    bool StillOwnedLocked() const { return ownerThread_ != 0; }

    // A request about this object (its id first, then `value` if given);
    // the reply's status, and its first field in `answer`.
    uint32_t Request(uint16_t type, const uint32_t* value = nullptr, uint32_t* answer = nullptr);

private:
    enum class State { Asked, Queued, Granted };
    struct Entry {
        uint32_t seq;
        State state;
        bool abandoned;
    };
    std::shared_ptr<Connection> connection_;
    const uint32_t id_;
    const uint8_t kind_;
    std::map<DWORD, Entry> entries_;
    // Waits that ended before the broker's grant could reach them: the
    // broker undoes such a grant itself when the cancel reaches it.
    std::map<DWORD, std::set<uint32_t>> cancelled_;
    void PruneCancelledLocked(DWORD thread, uint32_t below);
    DWORD ownerThread_ = 0;
    LONG recursion_ = 0;
    uint32_t nextSeq_ = 1;
    // The abandoned flag of the grant the wait just looked at.
    mutable bool lastAbandoned_ = false;
};

// A message box for this process's session: handed to the answer on a
// thread of its own.
void ShowSessionMessage(Connection& c, broker::wire::Reader& r);

// A window message from another process: delivered on a thread of its own.
void DeliverWindowMessage(Connection& c, broker::wire::Reader& r);

// Under WaitLock(): a message for one of this process's mailslots.
void DeliverMailslotLocked(Connection& c, broker::wire::Reader& r);

}  // namespace plat::broker_client

// Share modes between the machine's processes. Each process checks its own
// handles itself; while it is connected to the machine's broker (or one
// runs), its opens are also registered there, so another process's handle
// can refuse them and deleting a file in use elsewhere fails.
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "broker_internal.h"
#include "machine_internal.h"
#include "plat/machine.h"
#include "win/error.h"

namespace plat::broker_client {
namespace {

namespace w = broker::wire;
namespace d = machine::detail;

class CrossProcessTracker final : public d::ShareTracker {
public:
    DWORD Open(const d::FileKey& key, DWORD access, DWORD share, uint64_t& token) override {
        if (DWORD e = local_->Open(key, access, share, token)) return e;
        // Connecting carries the earlier opens; this one is told below.
        auto c = Link();
        uint32_t status = 0;
        std::optional<std::vector<uint8_t>> reply;
        if (c) reply = Call(*c, w::kFileOpen, [&](w::Writer& f) { Key(f, key).U32(access).U32(share); }, status);
        if (status == ERROR_SHARING_VIOLATION) {
            local_->Release(key, token, false);
            return ERROR_SHARING_VIOLATION;
        }
        std::lock_guard<std::mutex> guard(lock_);
        held_[token] = Held{key, access, share, {}};
        if (reply && status == ERROR_SUCCESS) {
            w::Reader r(reply->data(), reply->size());
            remote_[token] = {c, r.U64()};
        }
        return ERROR_SUCCESS;
    }

    // A file that is to go with its last handle must go also when this
    // process dies holding it: only a broker can see to that, so such an
    // open connects (starting the broker) if nothing else did.
    void MarkDeleteOnClose(const d::FileKey& key, uint64_t token, const std::string& linuxPath) override {
        Remote entry;
        {
            std::lock_guard<std::mutex> guard(lock_);
            auto it = held_.find(token);
            if (it == held_.end()) return;
            it->second.deletePath = linuxPath;
            if (auto r = remote_.find(token); r != remote_.end()) entry = r->second;
        }
        if (auto c = entry.connection.lock(); c && !c->dead) return MarkRemote(*c, key, entry.token, linuxPath);
        // A new connection carries it; one another thread made meanwhile
        // is told here.
        if (auto c = Current()) Carry(c);
    }

    bool Release(const d::FileKey& key, uint64_t token, bool deleteOnClose) override {
        bool lastHere = local_->Release(key, token, deleteOnClose);
        Remote entry;
        {
            std::lock_guard<std::mutex> guard(lock_);
            held_.erase(token);
            auto it = remote_.find(token);
            if (it == remote_.end()) return lastHere;
            entry = it->second;
            remote_.erase(it);
        }
        auto c = entry.connection.lock();
        if (!c || c->dead) return lastHere;
        uint32_t status = 0;
        auto reply = Call(
            *c, w::kFileRelease, [&](w::Writer& f) { Key(f, key).U64(entry.token).U8(deleteOnClose ? 1 : 0); },
            status);
        if (!reply || status != ERROR_SUCCESS) return lastHere;
        // The file goes once no process of the machine holds it.
        w::Reader r(reply->data(), reply->size());
        return r.U8() != 0;
    }

    bool WouldConflict(const d::FileKey& key, DWORD access, DWORD share) override {
        if (local_->WouldConflict(key, access, share)) return true;
        bool conflict = false, open = false;
        return Query(key, access, share, conflict, open) && conflict;
    }

    bool IsOpen(const d::FileKey& key) override {
        if (local_->IsOpen(key)) return true;
        bool conflict = false, open = false;
        return Query(key, 0, 7, conflict, open) && open;
    }

    // A new connection: the opens this process made without a broker (or
    // on one that went away) are told to it, so other processes see them
    // from now on and a file marked for deletion goes if we die.
    void Carry(const std::shared_ptr<Connection>& c) {
        // One at a time, so that no open is told twice.
        std::lock_guard<std::mutex> carrying(carryLock_);
        std::vector<std::pair<uint64_t, Held>> pending;
        {
            std::lock_guard<std::mutex> guard(lock_);
            for (auto& [token, held] : held_) {
                auto r = remote_.find(token);
                std::shared_ptr<Connection> on = r == remote_.end() ? nullptr : r->second.connection.lock();
                if (!on || on->dead) pending.emplace_back(token, held);
            }
        }
        for (auto& entry : pending) {
            // Named, not bound: the lambdas below capture them.
            const uint64_t token = entry.first;
            const Held& held = entry.second;
            uint32_t status = 0;
            auto reply = Call(
                *c, w::kFileCarry, [&](w::Writer& f) { Key(f, held.key).U32(held.access).U32(held.share); }, status);
            if (!reply || status != ERROR_SUCCESS) continue;
            w::Reader r(reply->data(), reply->size());
            uint64_t remote = r.U64();
            if (!held.deletePath.empty()) MarkRemote(*c, held.key, remote, held.deletePath);
            bool stillHeld;
            {
                std::lock_guard<std::mutex> guard(lock_);
                stillHeld = held_.count(token) != 0;
                if (stillHeld) remote_[token] = {c, remote};
            }
            // Closed while we told the broker: take it back.
            if (!stillHeld)
                Call(*c, w::kFileRelease, [&](w::Writer& f) { Key(f, held.key).U64(remote).U8(0); }, status);
        }
    }

private:
    struct Remote {
        std::weak_ptr<Connection> connection;
        uint64_t token = 0;
    };
    // Every open of this process, told to a broker or not.
    struct Held {
        d::FileKey key;
        DWORD access = 0;
        DWORD share = 0;
        std::string deletePath;  // set: goes with its last handle
    };

    static w::Writer& Key(w::Writer& f, const d::FileKey& key) {
        return f.U64(static_cast<uint64_t>(key.device)).U64(static_cast<uint64_t>(key.inode));
    }

    static void MarkRemote(Connection& c, const d::FileKey& key, uint64_t remote, const std::string& path) {
        uint32_t status = 0;
        Call(c, w::kFileMarkDelete, [&](w::Writer& f) { Key(f, key).U64(remote).Bytes(path.data(), path.size()); },
             status);
    }

    // The broker when this process speaks to it already or one runs; no
    // broker is started for files alone.
    static std::shared_ptr<Connection> Link() {
        std::string root = machine::Root();
        if (root.empty()) return nullptr;
        auto c = ExistingConnection();
        if (c && !c->dead && c->root == root && c->ownerPid == ::getpid()) return c;
        struct stat st{};
        if (::stat((root + "/run/broker.sock").c_str(), &st) != 0) return nullptr;
        return Current();
    }

    bool Query(const d::FileKey& key, DWORD access, DWORD share, bool& conflict, bool& open) {
        auto c = Link();
        if (!c) return false;
        uint32_t status = 0;
        auto reply = Call(*c, w::kFileQuery, [&](w::Writer& f) { Key(f, key).U32(access).U32(share); }, status);
        if (!reply || status != ERROR_SUCCESS) return false;
        w::Reader r(reply->data(), reply->size());
        conflict = r.U8() != 0;
        open = r.U8() != 0;
        return r.ok();
    }

    std::unique_ptr<d::ShareTracker> local_ = d::MakeInProcessTracker();
    std::mutex carryLock_;  // taken before lock_
    std::mutex lock_;
    std::map<uint64_t, Held> held_;     // by the local token
    std::map<uint64_t, Remote> remote_;  // by the local token
};

[[maybe_unused]] const bool g_installed = [] {
    auto tracker = std::make_unique<CrossProcessTracker>();
    CrossProcessTracker* carrier = tracker.get();  // installed for the process's life
    d::SetTracker(std::move(tracker));
    OnConnected([carrier](const std::shared_ptr<Connection>& c) { carrier->Carry(c); });
    return true;
}();

}  // namespace
}  // namespace plat::broker_client

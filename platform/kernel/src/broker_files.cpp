// Share modes between the machine's processes. Each process checks its own
// handles itself; while it is connected to the machine's broker (or one
// runs), its opens are also registered there, so another process's handle
// can refuse them and deleting a file in use elsewhere fails.
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <mutex>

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
        auto c = Link();
        if (!c) return ERROR_SUCCESS;
        uint32_t status = 0;
        auto reply = Call(*c, w::kFileOpen, [&](w::Writer& f) { Key(f, key).U32(access).U32(share); }, status);
        if (status == ERROR_SHARING_VIOLATION) {
            local_->Release(key, token, false);
            return ERROR_SHARING_VIOLATION;
        }
        if (reply && status == ERROR_SUCCESS) {
            w::Reader r(reply->data(), reply->size());
            uint64_t remote = r.U64();
            std::lock_guard<std::mutex> guard(lock_);
            remote_[token] = {c, remote};
        }
        return ERROR_SUCCESS;
    }

    bool Release(const d::FileKey& key, uint64_t token, bool deleteOnClose) override {
        bool lastHere = local_->Release(key, token, deleteOnClose);
        Remote entry;
        {
            std::lock_guard<std::mutex> guard(lock_);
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

private:
    struct Remote {
        std::weak_ptr<Connection> connection;
        uint64_t token = 0;
    };

    static w::Writer& Key(w::Writer& f, const d::FileKey& key) {
        return f.U64(static_cast<uint64_t>(key.device)).U64(static_cast<uint64_t>(key.inode));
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
    std::mutex lock_;
    std::map<uint64_t, Remote> remote_;  // by the local token
};

[[maybe_unused]] const bool g_installed = [] {
    d::SetTracker(std::make_unique<CrossProcessTracker>());
    return true;
}();

}  // namespace
}  // namespace plat::broker_client

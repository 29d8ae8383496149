// Share modes between the machine's processes: every open of a file that
// a connected process makes is known here, so an open that another
// process's handle refuses fails, as does deleting a file in use.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "server.h"
#include "win/error.h"

namespace korv::broker {
namespace w = plat::broker::wire;

namespace {

constexpr uint32_t kRead = 1, kWrite = 2, kDelete = 4;
constexpr uint32_t kShareRead = 1, kShareWrite = 2, kShareDelete = 4;  // FILE_SHARE_READ, _WRITE, _DELETE

// Each side's rights must be allowed by the other side's share mode; opens
// without data rights take no part.
bool Conflicts(uint32_t access, uint32_t share, const FileOpen& other) {
    if (!access || !other.access) return false;
    auto refused = [](uint32_t rights, uint32_t allowed) {
        return ((rights & kRead) && !(allowed & kShareRead)) || ((rights & kWrite) && !(allowed & kShareWrite)) ||
               ((rights & kDelete) && !(allowed & kShareDelete));
    };
    return refused(access, other.share) || refused(other.access, share);
}

}  // namespace

// FileOpen: u64 device, u64 inode, u32 access, u32 share -> u64 token.
// FileRelease: u64 device, u64 inode, u64 token, u8 delete on close ->
// u8 delete now (the last open of a file so marked has gone).
// FileQuery: u64 device, u64 inode, u32 access, u32 share -> u8 would
// conflict, u8 open. The caller's own opens are left out: each process
// checks among its own handles itself, the broker answers for the others.
void Server::Files(Connection& c, const w::FrameHeader& h, w::Reader& r) {
    // Device first, then inode (read in turn: the order in which a call's
    // arguments are evaluated is not fixed).
    uint64_t device = r.U64();
    uint64_t inode = r.U64();
    auto key = std::make_pair(device, inode);
    auto fail = [&](uint32_t error) { Send(c, w::Writer(h.type | w::kReply, h.id).U32(error).Finish()); };
    if (h.type == w::kFileRelease) {
        uint64_t token = r.U64();
        bool deleteOnClose = r.U8() != 0;
        if (!r.ok() || !r.AtEnd()) return fail(ERROR_INVALID_DATA);
        bool deleteNow = false;
        auto it = files_.find(key);
        if (it != files_.end() && it->second.opens.count(token) && it->second.opens[token].owner == &c) {
            if (deleteOnClose) it->second.deleteOnClose = true;
            it->second.opens.erase(token);
            if (it->second.opens.empty()) {
                deleteNow = it->second.deleteOnClose;
                files_.erase(it);
            }
        }
        Send(c, w::Writer(h.type | w::kReply, h.id).U32(ERROR_SUCCESS).U8(deleteNow).Finish());
        return;
    }
    if (h.type == w::kFileMarkDelete) {
        uint64_t token = r.U64();
        std::vector<uint8_t> path = r.Bytes();
        if (!r.ok() || !r.AtEnd() || path.empty() || path[0] != '/' ||
            std::find(path.begin(), path.end(), 0) != path.end())
            return fail(ERROR_INVALID_DATA);
        auto it = files_.find(key);
        if (it == files_.end() || !it->second.opens.count(token) || it->second.opens[token].owner != &c)
            return fail(ERROR_INVALID_HANDLE);
        it->second.deleteOnClose = true;
        it->second.path.assign(path.begin(), path.end());
        return fail(ERROR_SUCCESS);
    }
    uint32_t access = r.U32();
    uint32_t share = r.U32();
    if (!r.ok() || !r.AtEnd() || access > 7 || share > 7) return fail(ERROR_INVALID_DATA);
    if (h.type == w::kFileCarry) {
        // An open the process made before it spoke to us: it holds the file
        // already, so it is known from now on whatever it conflicts with.
        uint64_t token = nextFileToken_++;
        files_[key].opens[token] = FileOpen{&c, access, share};
        Send(c, w::Writer(h.type | w::kReply, h.id).U32(ERROR_SUCCESS).U64(token).Finish());
        return;
    }
    bool conflict = false;
    bool open = false;
    auto it = files_.find(key);
    if (it != files_.end()) {
        for (auto& [token, o] : it->second.opens) {
            if (o.owner == &c) continue;
            open = true;
            conflict = conflict || Conflicts(access, share, o);
        }
    }
    if (h.type == w::kFileQuery) {
        Send(c, w::Writer(h.type | w::kReply, h.id).U32(ERROR_SUCCESS).U8(conflict).U8(open).Finish());
        return;
    }
    if (conflict) return fail(ERROR_SHARING_VIOLATION);
    uint64_t token = nextFileToken_++;
    files_[key].opens[token] = FileOpen{&c, access, share};
    Send(c, w::Writer(h.type | w::kReply, h.id).U32(ERROR_SUCCESS).U64(token).Finish());
}

// A process that ends closes its files. A file it held last that was to
// go with its last handle goes now, if the path still names that file.
void Server::DropFiles(Connection& c) {
    for (auto it = files_.begin(); it != files_.end();) {
        for (auto o = it->second.opens.begin(); o != it->second.opens.end();)
            o = o->second.owner == &c ? it->second.opens.erase(o) : std::next(o);
        if (!it->second.opens.empty()) {
            ++it;
            continue;
        }
        struct stat st {};
        const std::string& path = it->second.path;
        if (it->second.deleteOnClose && !path.empty() && ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            static_cast<uint64_t>(st.st_dev) == it->first.first && static_cast<uint64_t>(st.st_ino) == it->first.second)
            ::unlink(path.c_str());
        it = files_.erase(it);
    }
}

}  // namespace korv::broker

// Network connections. A redirection (an LPT port or a drive letter taken
// to \\server\share) lives for the user in <root>/run/wnet/<USER>; one
// made with CONNECT_UPDATE_PROFILE is also remembered where the user's
// profile keeps it (HKCU Network\Persistent\LPTn or Network\X, value
// "RemotePath"). A remembered one that is not connected answers
// ERROR_CONNECTION_UNAVAIL. Printing through a redirected port is not
// carried: only these answers change. The enumeration walks the network
// folder: the domain, its computers, and each computer's shares (disk
// shares from its share list, print shares from its shared printers).
#include <sys/file.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "plat/machine.h"
#include "plat/network.h"
#include "plat/registry.h"
#include "win/registry.h"
#include "win/wnet.h"
#include "net_text.h"

namespace {

const char16_t kSharesKey[] = u"System\\CurrentControlSet\\Services\\LanmanServer\\Shares";
const char16_t kPrintersKey[] = u"System\\CurrentControlSet\\Control\\Print\\Printers";
const char16_t kProvider[] = u"KORV Network";
constexpr DWORD kPrinterShared = 0x00000008;

using plat::net_text::EqualNoCase;
using plat::net_text::Text;
using plat::net_text::UpperText;

// Each UTF-16 unit is encoded on its own, in one to three bytes: U+00E9 becomes C3 A9. A surrogate
// pair therefore gives two three-byte sequences, which FromUtf8 turns back into the same two
// units, so names written to the connections file are read back unchanged.
std::string Utf8(const std::u16string& s) {
    std::string out;
    for (char16_t c : s) {
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        } else {
            out += char(0xE0 | (c >> 12));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// The inverse of Utf8: the lead byte picks a step of one, two or three bytes, each giving one
// UTF-16 unit. C3 A9 gives (3 << 6) | 0x29 = U+00E9. A sequence cut off by the end of the string
// stops the decoding and what came before it is kept.
std::u16string FromUtf8(const std::string& s) {
    std::u16string out;
    for (size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            out += char16_t(c);
            ++i;
        } else if ((c & 0xE0) == 0xC0 && i + 1 < s.size()) {
            out += char16_t(((c & 0x1F) << 6) | (s[i + 1] & 0x3F));
            i += 2;
        } else if (i + 2 < s.size()) {
            out += char16_t(((c & 0x0F) << 12) | ((s[i + 1] & 0x3F) << 6) | (s[i + 2] & 0x3F));
            i += 3;
        } else {
            break;
        }
    }
    return out;
}

// "LPT1", "lpt1:" -> "LPT1"; "x:" -> "X:"; anything else empty.
std::u16string DeviceName(const std::u16string& name) {
    // The length tests come first, so n[3] and n[4] are read only when they exist. LPT0 fails the
    // digit range, and LPT10 fails because its fifth character is not a colon.
    std::u16string n = UpperText(name);
    if ((n.size() == 4 || (n.size() == 5 && n[4] == u':')) && n.compare(0, 3, u"LPT") == 0 && n[3] >= u'1' &&
        n[3] <= u'9')
        return n.substr(0, 4);
    // A drive keeps its colon while a port loses it, so a result has two characters for a drive,
    // four for a port and none for a bad name. IsPort and ProfileKey rely on exactly these
    // lengths.
    if (n.size() == 2 && n[1] == u':' && n[0] >= u'A' && n[0] <= u'Z') return n;
    return {};
}

// Holds only for names that DeviceName returned; a raw "lpt1:" has five characters and would not
// count as a port.
bool IsPort(const std::u16string& device) { return device.size() == 4; }

// "LPT1" gives Network\Persistent\LPT1 and "X:" gives Network\X, the colon being dropped.
// Remembered, Remember and Forget all build their key here, so the three stay in step.
std::u16string ProfileKey(const std::u16string& device) {
    return IsPort(device) ? u"Network\\Persistent\\" + device : u"Network\\" + device.substr(0, 1);
}

// The user's current redirections: device -> remote name.
class Connections {
public:
    // Loads the whole list while holding the user's lock, which the object keeps until it is
    // destroyed. Finding, changing and saving through one object is thus a single step towards
    // other processes. Without a machine root path_ stays empty, ok() is false and the list is
    // empty.
    Connections() {
        std::string root = plat::machine::Root();
        if (root.empty()) return;
        std::string folder = root + "/run/wnet";
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
        // The user name is put in upper case, so differently cased spellings of one user lead to
        // the same file.
        path_ = folder + "/" + Utf8(UpperText(plat::machine::CurrentUser()));
        // The lock sits on a file of its own because Save replaces the data file by a rename: a
        // lock on the data file would stay with the replaced one, and the next process would lock
        // the new one without waiting. O_CLOEXEC keeps a program started meanwhile from holding
        // the lock on.
        lock_ = ::open((path_ + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        // This waits as long as another holder exists, also one in this process, since each open
        // has its own flock. A thread must not create a second Connections while one is alive, or
        // it waits for itself.
        if (lock_ >= 0) ::flock(lock_, LOCK_EX);
        std::ifstream in(path_);
        std::string line;
        while (std::getline(in, line)) {
            size_t tab = line.find('\t');
            // One connection a line, device and remote name parted by the first tab; a line
            // without a tab is skipped. A file that does not exist yet simply gives an empty list.
            if (tab != std::string::npos) map_.emplace_back(FromUtf8(line.substr(0, tab)), FromUtf8(line.substr(tab + 1)));
        }
    }
    ~Connections() {
        // Closing the descriptor also releases the flock, as nothing else shares it.
        if (lock_ >= 0) ::close(lock_);
    }
    bool ok() const { return !path_.empty(); }
    // Compares exactly, so the device must come from DeviceName. The pointer leads into map_ and
    // is good only until the next Set or Erase or the end of the object; copy the name to keep it
    // longer.
    const std::u16string* Find(const std::u16string& device) const {
        for (const auto& [d, r] : map_)
            if (d == device) return &r;
        return nullptr;
    }
    // Erasing first keeps at most one entry per device. The change is in memory only until Save.
    void Set(const std::u16string& device, const std::u16string& remote) {
        Erase(device);
        map_.emplace_back(device, remote);
    }
    void Erase(const std::u16string& device) {
        map_.erase(std::remove_if(map_.begin(), map_.end(), [&](const auto& e) { return e.first == device; }),
                   map_.end());
    }
    // Writes a complete new file beside the old one and renames it over. A reader finds either the
    // old list or the new one, and a failure before the rename leaves the old list in place. Call
    // it while the object, and so the lock, is alive, because the temporary name is the same for
    // every writer of that user.
    bool Save() const {
        std::string tmp = path_ + ".new";
        {
            std::ofstream out(tmp, std::ios::trunc);
            for (const auto& [d, r] : map_) out << Utf8(d) << '\t' << Utf8(r) << '\n';
            if (!out) return false;
        }
        return ::rename(tmp.c_str(), path_.c_str()) == 0;
    }

private:
    std::string path_;
    int lock_ = -1;
    std::vector<std::pair<std::u16string, std::u16string>> map_;
};

// Reads the remembered remote name in two steps, first type and size, then the data. A missing
// key, another type or an empty string all answer false, and remote is then left untouched.
bool Remembered(const std::u16string& device, std::u16string& remote) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, ProfileKey(device).c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return false;
    DWORD type = 0, size = 0;
    bool found = false;
    if (RegQueryValueExW(key, u"RemotePath", nullptr, &type, nullptr, &size) == ERROR_SUCCESS && type == REG_SZ &&
        size >= 2) {
        std::u16string value(size / 2, u'\0');
        if (RegQueryValueExW(key, u"RemotePath", nullptr, &type, reinterpret_cast<BYTE*>(value.data()), &size) ==
            ERROR_SUCCESS) {
            // The second query may report fewer bytes than the first, so the string is cut to what
            // was really read. The stored terminator is then stripped, since callers compare and
            // measure the name without it.
            value.resize(std::min<size_t>(value.size(), size / 2));
            while (!value.empty() && value.back() == 0) value.pop_back();
            remote = value;
            found = !remote.empty();
        }
    }
    RegCloseKey(key);
    return found;
}

DWORD Remember(const std::u16string& device, const std::u16string& remote) {
    HKEY key = nullptr;
    LONG rc = RegCreateKeyExW(HKEY_CURRENT_USER, ProfileKey(device).c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                              &key, nullptr);
    if (rc != ERROR_SUCCESS) return DWORD(rc);
    // The size is in bytes and counts the terminator: a name of 10 characters is stored as (10 +
    // 1) * 2 = 22 bytes.
    rc = RegSetValueExW(key, u"RemotePath", 0, REG_SZ, reinterpret_cast<const BYTE*>(remote.c_str()),
                        DWORD((remote.size() + 1) * 2));
    RegCloseKey(key);
    return DWORD(rc);
}

// Removes the device's key and not just its value, so a later Remembered already fails on opening
// it.
void Forget(const std::u16string& device) { RegDeleteKeyW(HKEY_CURRENT_USER, ProfileKey(device).c_str()); }

// The root of a computer that can be reached: this machine, or one of its
// network that is not down (nor are we).
bool Reach(const std::u16string& computer, std::string& root) {
    const std::u16string& own = plat::machine::Current().computerName;
    // The own computer is answered before the checks for being down, so its shares stay reachable
    // while it is cut off from the network. The comparison ignores case.
    if (EqualNoCase(computer, own)) {
        root = plat::machine::Root();
        return !root.empty();
    }
    if (computer.empty() || computer.size() > 15 || plat::network::IsDown(own) || plat::network::IsDown(computer))
        return false;
    return plat::network::MachineRoot(computer, root);
}

struct Share {
    std::u16string name;
    DWORD type = RESOURCETYPE_DISK;
    std::u16string remark;
};

// A computer's shares: disk shares without '$' from its share list,
// print shares from its shared printers.
std::vector<Share> SharesOf(const std::string& root) {
    std::vector<Share> out;
    std::vector<plat::registry::MachineValue> values;
    if (plat::registry::ReadMachineKey(root, kSharesKey, nullptr, &values) == ERROR_SUCCESS) {
        for (const auto& v : values) {
            // A '$' anywhere in the name leaves the share out. WNetAddConnection2W looks shares up
            // in this same list, so such a share can be neither enumerated nor connected.
            if (v.type != REG_MULTI_SZ || v.name.find(u'$') != std::u16string::npos) continue;
            // The data is copied into a string rather than cast, which avoids reading 16-bit units
            // at an unaligned address; an odd last byte is dropped.
            std::u16string text(v.data.size() / 2, u'\0');
            std::memcpy(text.data(), v.data.data(), text.size() * 2);
            Share s{v.name, RESOURCETYPE_DISK, {}};
            bool disk = true;
            // Walks the strings of the REG_MULTI_SZ, each ended by a null. For "Type=0",
            // "Remark=Docs" the share stays a disk share with the remark Docs; "Type=1" would
            // leave it out. A share with no Type= entry counts as a disk share, and the empty
            // string at the end matches neither prefix.
            for (size_t at = 0; at < text.size();) {
                size_t end = text.find(u'\0', at);
                if (end == std::u16string::npos) end = text.size();
                std::u16string entry = text.substr(at, end - at);
                if (entry.rfind(u"Type=", 0) == 0) disk = entry == u"Type=0";
                if (entry.rfind(u"Remark=", 0) == 0) s.remark = entry.substr(7);
                at = end + 1;
            }
            if (disk) out.push_back(s);
        }
    }
    std::vector<std::u16string> printers;
    if (plat::registry::ReadMachineKey(root, kPrintersKey, &printers, nullptr) == ERROR_SUCCESS) {
        for (const auto& printer : printers) {
            std::vector<plat::registry::MachineValue> pv;
            // A printer whose own key cannot be read is passed over and the others are still
            // listed.
            if (plat::registry::ReadMachineKey(root, std::u16string(kPrintersKey) + u"\\" + printer, nullptr, &pv) !=
                ERROR_SUCCESS)
                continue;
            DWORD attributes = 0;
            std::u16string share, comment;
            for (const auto& v : pv) {
                auto text = [&] {
                    std::u16string t(v.data.size() / 2, u'\0');
                    std::memcpy(t.data(), v.data.data(), t.size() * 2);
                    while (!t.empty() && t.back() == 0) t.pop_back();
                    return t;
                };
                // The four-byte check guards the copy into attributes. A value of another size
                // leaves it 0, and the printer then counts as not shared.
                if (v.name == u"Attributes" && v.data.size() == 4) std::memcpy(&attributes, v.data.data(), 4);
                if (v.name == u"Share Name") share = text();
                if (v.name == u"Description") comment = text();
            }
            if ((attributes & kPrinterShared) && !share.empty()) out.push_back({share, RESOURCETYPE_PRINT, comment});
        }
    }
    // Sorting by the upper-case name mixes disk and print shares into one order that does not
    // depend on case or on the registry's order.
    std::sort(out.begin(), out.end(), [](const Share& a, const Share& b) { return UpperText(a.name) < UpperText(b.name); });
    return out;
}

// "\\server\share" split; false for anything else.
bool SplitRemote(const std::u16string& remote, std::u16string& server, std::u16string& share) {
    // Five characters is the shortest possible form, as in \\a\b. An empty server, an empty share
    // or a further backslash after the share is refused too. The outputs may already be set when
    // the answer is false, so use them only on true.
    if (remote.size() < 5 || remote[0] != u'\\' || remote[1] != u'\\') return false;
    size_t slash = remote.find(u'\\', 2);
    if (slash == std::u16string::npos || slash == 2 || slash + 1 >= remote.size()) return false;
    server = remote.substr(2, slash - 2);
    share = remote.substr(slash + 1);
    return share.find(u'\\') == std::u16string::npos;
}

struct Entry {
    DWORD type, displayType, usage;
    std::u16string remote, comment;
};

// A snapshot taken when the enumeration is opened; next is the first entry not yet handed out.
// Shares added later do not show up in an open enumeration.
struct Enumeration {
    uint32_t magic = 0x4D4E454B;  // "KENM"
    std::vector<Entry> entries;
    size_t next = 0;
};

// Guards gEnums and also the entries and position of each open enumeration.
std::mutex gEnumLock;
// The handles that are open now. A handle is looked up here by its address before it is
// dereferenced, so a closed or made-up one is refused without touching its memory.
std::set<Enumeration*> gEnums;

}  // namespace

DWORD WINAPI WNetGetConnectionW(LPCWSTR lpLocalName, LPWSTR lpRemoteName, LPDWORD lpnLength) {
    if (!lpLocalName || !lpnLength) return ERROR_INVALID_PARAMETER;
    std::u16string device = DeviceName(Text(lpLocalName));
    if (device.empty()) return ERROR_BAD_DEVICE;
    std::u16string remote;
    DWORD result = ERROR_SUCCESS;
    {
        // The inner block ends the object, and with it the lock, before the registry is asked. The
        // name is copied out because Find's pointer ends with the object.
        Connections current;
        if (const std::u16string* r = current.ok() ? current.Find(device) : nullptr) remote = *r;
    }
    // Only a device with no current connection falls back to the profile. The name is still
    // delivered then, together with ERROR_CONNECTION_UNAVAIL, so a caller must not take that code
    // to mean an untouched buffer.
    if (remote.empty()) {
        if (!Remembered(device, remote)) return ERROR_NOT_CONNECTED;
        result = ERROR_CONNECTION_UNAVAIL;
    }
    // Counted in characters with the terminator: \\srv\docs has 10, so 11 are needed. A shorter or
    // null buffer gets ERROR_MORE_DATA and the needed length, also for a remembered name.
    DWORD needed = DWORD(remote.size() + 1);
    if (!lpRemoteName || *lpnLength < needed) {
        *lpnLength = needed;
        return ERROR_MORE_DATA;
    }
    std::memcpy(lpRemoteName, remote.c_str(), needed * sizeof(WCHAR));
    return result;
}

DWORD WINAPI WNetAddConnection2W(LPNETRESOURCEW lpNetResource, LPCWSTR lpPassword, LPCWSTR lpUserName,
                                 DWORD dwFlags) {
    if (!lpNetResource || !lpNetResource->lpRemoteName) return ERROR_INVALID_PARAMETER;
    std::u16string remote = Text(lpNetResource->lpRemoteName), server, share, device;
    // A null or empty local name asks for a connection without a device; any other name must be a
    // valid port or drive.
    if (lpNetResource->lpLocalName && *lpNetResource->lpLocalName) {
        device = DeviceName(Text(lpNetResource->lpLocalName));
        if (device.empty()) return ERROR_BAD_DEVICE;
    }
    DWORD type = lpNetResource->dwType;
    // RESOURCETYPE_ANY takes its type from the device: LPT1 asks for a print share, X: for a disk
    // share. Without a device it stays open and matches either kind. An explicit type must fit the
    // device, so a print share on X: ends in ERROR_BAD_DEV_TYPE.
    if (!device.empty() && type == RESOURCETYPE_ANY) type = IsPort(device) ? RESOURCETYPE_PRINT : RESOURCETYPE_DISK;
    if (!device.empty() && (type == RESOURCETYPE_PRINT) != IsPort(device)) return ERROR_BAD_DEV_TYPE;
    if (!SplitRemote(remote, server, share)) return ERROR_BAD_NET_NAME;
    std::string root;
    if (!Reach(server, root)) return ERROR_BAD_NETPATH;
    bool found = false;
    // The type is compared along with the name, because a disk share and a print share of one
    // computer may bear the same name.
    for (const auto& s : SharesOf(root))
        if (EqualNoCase(s.name, share) && (type == RESOURCETYPE_ANY || s.type == type)) found = true;
    if (!found) return ERROR_BAD_NET_NAME;
    if (device.empty()) return ERROR_SUCCESS;  // a connection without a device: nothing to keep
    // The lock is taken only after the remote computer has been looked up, so other processes of
    // the user do not wait for that. The check for an assigned device and the save lie under the
    // same lock, so two callers cannot both take one device.
    Connections current;
    if (!current.ok()) return ERROR_NO_NETWORK;
    if (current.Find(device)) return ERROR_ALREADY_ASSIGNED;
    current.Set(device, remote);
    if (!current.Save()) return ERROR_NOT_ENOUGH_MEMORY;
    if (dwFlags & CONNECT_UPDATE_PROFILE) return Remember(device, remote);
    return ERROR_SUCCESS;
}

DWORD WINAPI WNetCancelConnection2W(LPCWSTR lpName, DWORD dwFlags, BOOL fForce) {
    if (!lpName) return ERROR_INVALID_PARAMETER;
    std::u16string device = DeviceName(Text(lpName));
    if (device.empty()) return ERROR_NOT_CONNECTED;
    bool done = false;
    {
        // Saved before the profile is touched: when Save fails, the remembered connection is kept
        // too. The block ends the lock before the registry work below.
        Connections current;
        if (current.ok() && current.Find(device)) {
            current.Erase(device);
            if (!current.Save()) return ERROR_NOT_ENOUGH_MEMORY;
            done = true;
        }
    }
    std::u16string remembered;
    // The profile entry goes only when CONNECT_UPDATE_PROFILE is given. Without it a remembered
    // device stays known and WNetGetConnectionW answers ERROR_CONNECTION_UNAVAIL for it. With it,
    // a device that is remembered but not connected can be cancelled as well.
    if ((dwFlags & CONNECT_UPDATE_PROFILE) && Remembered(device, remembered)) {
        Forget(device);
        done = true;
    }
    return done ? ERROR_SUCCESS : ERROR_NOT_CONNECTED;
}

DWORD WINAPI WNetOpenEnumW(DWORD dwScope, DWORD dwType, DWORD dwUsage, LPNETRESOURCEW lpNetResource,
                           LPHANDLE lphEnum) {
    if (!lphEnum) return ERROR_INVALID_PARAMETER;
    *lphEnum = nullptr;
    if (dwScope == RESOURCE_CONNECTED || dwScope == RESOURCE_REMEMBERED) return ERROR_NOT_SUPPORTED;
    if (dwScope != RESOURCE_GLOBALNET || dwType > RESOURCETYPE_PRINT) return ERROR_INVALID_PARAMETER;
    if (plat::network::FolderOf().empty()) return ERROR_NO_NETWORK;
    const auto& settings = plat::machine::Current();
    auto e = std::make_unique<Enumeration>();
    // The remote name picks the level: none gives the domain, the domain's name gives its
    // computers, \\PC1 gives that computer's shares. Each entry's remote name can be passed back
    // here to go one level down, until a share is reached.
    std::u16string name = lpNetResource && lpNetResource->lpRemoteName ? Text(lpNetResource->lpRemoteName) : u"";
    if (name.empty()) {
        e->entries.push_back({RESOURCETYPE_ANY, RESOURCEDISPLAYTYPE_DOMAIN, RESOURCEUSAGE_CONTAINER,
                              UpperText(settings.domain), {}});
    } else if (EqualNoCase(name, settings.domain)) {
        for (const auto& computer : plat::network::Computers()) {
            std::string root;
            // Computers that are down or have no root are left out instead of failing the
            // enumeration. The type and usage filters do not apply at this level.
            if (Reach(computer, root))
                e->entries.push_back({RESOURCETYPE_ANY, RESOURCEDISPLAYTYPE_SERVER, RESOURCEUSAGE_CONTAINER,
                                      u"\\\\" + computer, {}});
        }
    } else if (name.size() > 2 && name[0] == u'\\' && name[1] == u'\\' && name.find(u'\\', 2) == std::u16string::npos) {
        std::string root;
        if (!Reach(name.substr(2), root)) return ERROR_BAD_NETPATH;
        // Shares are connectable and never containers, so a caller asking only for containers gets
        // an enumeration with no entries, not an error. The first WNetEnumResourceW on it then
        // answers ERROR_NO_MORE_ITEMS.
        if (dwUsage == 0 || (dwUsage & RESOURCEUSAGE_CONNECTABLE))
            for (const auto& s : SharesOf(root))
                if (dwType == RESOURCETYPE_ANY || dwType == s.type)
                    e->entries.push_back({s.type, RESOURCEDISPLAYTYPE_SHARE, RESOURCEUSAGE_CONNECTABLE,
                                          name + u"\\" + s.name, s.remark});
    } else if (name.size() > 2 && name[0] == u'\\' && name[1] == u'\\') {
        return ERROR_NOT_CONTAINER;  // a share holds nothing to enumerate
    } else {
        return ERROR_BAD_NETPATH;
    }
    std::lock_guard lock(gEnumLock);
    // Inserted while the unique_ptr still owns the object, so an exception from the insertion
    // frees it. After the release only WNetCloseEnum deletes it.
    gEnums.insert(e.get());
    *lphEnum = e.release();
    return ERROR_SUCCESS;
}

DWORD WINAPI WNetEnumResourceW(HANDLE hEnum, LPDWORD lpcCount, LPVOID lpBuffer, LPDWORD lpBufferSize) {
    if (!lpcCount || !lpBufferSize) return ERROR_INVALID_PARAMETER;
    // Held for the whole call, so another thread can neither close the enumeration while it is
    // read nor advance it at the same time.
    std::lock_guard lock(gEnumLock);
    auto* e = static_cast<Enumeration*>(hEnum);
    if (!gEnums.count(e)) return ERROR_INVALID_HANDLE;
    if (e->next >= e->entries.size()) return ERROR_NO_MORE_ITEMS;
    DWORD wanted = *lpcCount;  // 0xFFFFFFFF: as many as fit
    if (wanted == 0) return ERROR_INVALID_PARAMETER;
    // Bytes for the three strings of one record with their terminators. For \\PC1 without a
    // comment that is (5 + 1) + (0 + 1) + (12 + 1) = 20 characters, or 40 bytes.
    auto stringsOf = [&](const Entry& x) {
        return (x.remote.size() + 1 + (x.comment.size() + 1) + (std::char_traits<char16_t>::length(kProvider) + 1)) *
               sizeof(WCHAR);
    };
    // Records from the front, their strings packed from the back.
    size_t size = lpBuffer ? *lpBufferSize : 0;
    auto* base = static_cast<uint8_t*>(lpBuffer);
    size_t records = 0, tail = size;
    DWORD count = 0;
    while (e->next < e->entries.size() && count < wanted) {
        const Entry& x = e->entries[e->next];
        size_t strings = stringsOf(x);
        // records counts up from the front and tail moves down from the end. A record is taken
        // only if its structure and all its strings fit between the two, so they never overlap and
        // no record is half written.
        if ((records + 1) * sizeof(NETRESOURCEW) + strings > tail) break;
        auto put = [&](const std::u16string& s) {
            // Moves tail down before writing. The returned pointer leads into the caller's own
            // buffer, so the strings last as long as that buffer and need no freeing.
            tail -= (s.size() + 1) * sizeof(WCHAR);
            auto* p = reinterpret_cast<WCHAR*>(base + tail);
            std::memcpy(p, s.c_str(), (s.size() + 1) * sizeof(WCHAR));
            return p;
        };
        NETRESOURCEW r{};
        r.dwScope = RESOURCE_GLOBALNET;
        r.dwType = x.type;
        r.dwDisplayType = x.displayType;
        r.dwUsage = x.usage;
        r.lpLocalName = nullptr;
        r.lpRemoteName = put(x.remote);
        r.lpComment = put(x.comment);
        r.lpProvider = put(kProvider);
        std::memcpy(base + records * sizeof(NETRESOURCEW), &r, sizeof r);
        ++records;
        ++count;
        ++e->next;
    }
    // Not even one record fitted. next has not moved, so a call with the reported size, which is
    // enough for this one record, gets the same entry. Once a record has fitted the call succeeds
    // with the smaller count, and the rest follows on the next call.
    if (count == 0) {
        *lpBufferSize = DWORD(sizeof(NETRESOURCEW) + stringsOf(e->entries[e->next]));
        return ERROR_MORE_DATA;
    }
    *lpcCount = count;
    return ERROR_SUCCESS;
}

DWORD WINAPI WNetCloseEnum(HANDLE hEnum) {
    std::lock_guard lock(gEnumLock);
    auto* e = static_cast<Enumeration*>(hEnum);
    // Erasing comes before deleting and decides who owns the object: a second close of the same
    // handle finds nothing and gets ERROR_INVALID_HANDLE instead of freeing it twice.
    if (!gEnums.erase(e)) return ERROR_INVALID_HANDLE;
    delete e;
    return ERROR_SUCCESS;
}

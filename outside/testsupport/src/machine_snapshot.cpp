// Snapshots of a machine: files through the machine's folder on Linux
// (attributes through the Windows functions), the registry through the
// registry functions.
#include "testsupport/machine_snapshot.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "plat/machine.h"
#include "windows.h"

namespace korv::testsupport {

namespace {

std::string Narrow(const std::u16string& text) {
    std::string out;
    for (char16_t c : text) {
        if (c < 0x80) {
            out += char(c);
        } else {
            char buffer[8];
            std::snprintf(buffer, sizeof buffer, "\\u%04x", unsigned(c));
            out += buffer;
        }
    }
    return out;
}

// Works byte by byte through unsigned char, so a byte of 0x80 or more is not sign-extended into a
// 0xFFxx unit.
std::u16string Widen(const std::string& text) {
    std::u16string out;
    for (unsigned char c : text) out += char16_t(c);
    return out;
}

// Pads to 16 digits so hashes have one width: 255 gives 00000000000000ff.
std::string Hex(uint64_t v) {
    char buffer[20];
    std::snprintf(buffer, sizeof buffer, "%016llx", static_cast<unsigned long long>(v));
    return buffer;
}

// Passing the last result back in as h continues a hash, so data read in chunks hashes the same as
// in one call. With size 0, h comes back unchanged.
uint64_t Fnv(const char* data, size_t size, uint64_t h = 1469598103934665603ull) {
    for (size_t i = 0; i < size; ++i) h = (h ^ static_cast<unsigned char>(data[i])) * 1099511628211ull;
    return h;
}

std::string FileHash(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    uint64_t h = 1469598103934665603ull;
    char buffer[65536];
    while (in) {
        in.read(buffer, sizeof buffer);
        // The last read usually falls short and ends the loop; gcount still tells how many bytes
        // it delivered, so the tail of the file is hashed too.
        h = Fnv(buffer, size_t(in.gcount()), h);
    }
    return Hex(h);
}

void TakeFiles(MachineSnapshot& s) {
    const std::filesystem::path drive = std::filesystem::path(plat::machine::Root()) / "drive_c";
    // With the error code the iterator does not throw when the drive folder is missing; the loop
    // then adds nothing.
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(drive, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        const std::string relative = std::filesystem::relative(it->path(), drive).string();
        std::string windows = "C:\\" + relative;
        std::replace(windows.begin(), windows.end(), '/', '\\');
        const DWORD attributes = GetFileAttributesW(Widen(windows).c_str());
        char attr[16];
        // Only the low eight attribute bits are compared; a failed query returns all bits set and
        // so shows as 0xff.
        std::snprintf(attr, sizeof attr, "0x%02x", unsigned(attributes & 0xff));
        if (it->is_directory()) {
            s.entries["folder " + windows] = std::string("attributes ") + attr;
            continue;
        }
        const std::string hash = FileHash(it->path());
        // The length test comes first because size() - 4 would wrap around on a shorter path. Only
        // the spellings .LNK and .lnk count as shortcuts.
        const bool link = windows.size() > 4 && (windows.substr(windows.size() - 4) == ".LNK" ||
                                                 windows.substr(windows.size() - 4) == ".lnk");
        s.entries[(link ? "shortcut " : "file ") + windows] =
            "size " + std::to_string(it->file_size()) + " hash " + hash + " attributes " + attr;
    }
}

// Records one key and its values, then recurses into its subkeys. path is what the registry opens,
// shown is the same place as printed, with the root's short name in front. A key that cannot be
// opened leaves no entry, and the depth limit bounds the recursion.
void TakeKey(MachineSnapshot& s, HKEY root, const std::u16string& path, const std::string& shown, int depth) {
    HKEY key = nullptr;
    if (depth > 64 || RegOpenKeyExW(root, path.empty() ? nullptr : path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return;
    s.entries["key " + shown] = "";
    for (DWORD i = 0;; ++i) {
        WCHAR name[16384];
        DWORD nameLength = 16384, type = 0, size = 0;
        // This first call passes no data buffer and only learns the type and size; the second
        // reads the same index again.
        if (RegEnumValueW(key, i, name, &nameLength, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) break;
        // The two spare bytes keep the buffer from being empty when a value holds no data.
        std::vector<BYTE> data(size + 2);
        DWORD dataSize = size;
        // The call above replaced this with the length of the name, so the full capacity must be
        // set again.
        nameLength = 16384;
        RegEnumValueW(key, i, name, &nameLength, nullptr, &type, data.data(), &dataSize);
        uint64_t h = Fnv(reinterpret_cast<const char*>(data.data()), dataSize);
        s.entries["value " + shown + "\\" + Narrow(std::u16string(name, nameLength))] =
            "type " + std::to_string(type) + " size " + std::to_string(dataSize) + " hash " + Hex(h);
    }
    // Names are collected first so that the key can be closed before the recursion; no handles
    // pile up on the way down.
    std::vector<std::u16string> subkeys;
    for (DWORD i = 0;; ++i) {
        WCHAR name[256];
        DWORD length = 256;
        if (RegEnumKeyExW(key, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        subkeys.emplace_back(name, length);
    }
    RegCloseKey(key);
    for (const auto& sub : subkeys)
        TakeKey(s, root, path.empty() ? sub : path + u"\\" + sub, shown + "\\" + Narrow(sub), depth + 1);
}

std::string Lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return text;
}

// An entry shorter than the pattern's fixed part does not match, and a lone '*' matches
// everything.
bool Matches(const std::string& entry, const std::string& pattern) {
    const std::string e = Lower(entry), p = Lower(pattern);
    if (!p.empty() && p.back() == '*') return e.compare(0, p.size() - 1, p, 0, p.size() - 1) == 0;
    return e == p;
}

}  // namespace

MachineSnapshot TakeSnapshot() {
    MachineSnapshot s;
    TakeFiles(s);
    TakeKey(s, HKEY_LOCAL_MACHINE, u"", "HKLM", 0);
    TakeKey(s, HKEY_USERS, u"", "HKU", 0);
    const std::string services = "key HKLM\\SYSTEM\\CurrentControlSet\\Services\\";
    std::vector<std::string> names;
    // Only direct children count: "Services\Spooler" gives "service Spooler", while
    // "Services\Spooler\Enum" has a further backslash and is passed over. Names are gathered first
    // so the map does not grow while it is walked.
    for (const auto& [entry, value] : s.entries)
        if (Lower(entry).rfind(Lower(services), 0) == 0 && entry.find('\\', services.size()) == std::string::npos)
            names.push_back(entry.substr(services.size()));
    for (const auto& name : names) s.entries["service " + name] = "";
    return s;
}

// The leading word is part of each pattern, so "key" and "value" entries of one place need a
// pattern each.
const AllowList& StandardAllowList() {
    static const AllowList list = {
        // The spooler's queue folder and the spool files it kept.
        "file C:\\WINDOWS\\system32\\spool\\PRINTERS\\*",
        // Windows' own traces of services started since.
        "key HKLM\\HARDWARE\\*",
        "value HKLM\\HARDWARE\\*",
        "key HKLM\\SYSTEM\\CurrentControlSet\\Services\\*\\Enum",
        "value HKLM\\SYSTEM\\CurrentControlSet\\Services\\*\\Enum\\*",
        // The spooler's counters and the users' device lists of win.ini.
        "value HKLM\\SYSTEM\\CurrentControlSet\\Control\\Print\\*",
        "value HKU\\*\\Software\\Microsoft\\Windows NT\\CurrentVersion\\*",
        "key HKU\\*\\Software\\Microsoft\\Windows NT\\CurrentVersion\\*",
        "key HKU\\*\\Printers*",
        "value HKU\\*\\Printers*",
    };
    return list;
}

std::vector<SnapshotChange> Diff(const MachineSnapshot& before, const MachineSnapshot& after,
                                 const AllowList& allowed) {
    std::vector<SnapshotChange> out;
    auto isAllowed = [&](const std::string& entry) {
        for (const auto& pattern : allowed) {
            // A '*' inside a pattern matches one name (no backslash).
            const size_t star = pattern.find('*');
            // For "value HKU\*\Printers*" the head is "value HKU\" and the tail "\Printers*". The
            // entry "value HKU\S-1\Printers\x" matches the head, the name S-1 is skipped up to the
            // next backslash, and "\Printers\x" matches the tail. In the tail only a final '*' is
            // still a wildcard.
            if (star != std::string::npos && star + 1 < pattern.size()) {
                const std::string head = pattern.substr(0, star), tail = pattern.substr(star + 1);
                if (!Matches(entry.substr(0, head.size()), head)) continue;
                const size_t next = entry.find('\\', head.size());
                if (next == std::string::npos) continue;
                if (Matches(entry.substr(next), tail)) return true;
                continue;
            }
            if (Matches(entry, pattern)) return true;
        }
        return false;
    };
    // The first pass finds removed and changed entries, the second added ones, each in the map's
    // order. Keys are compared with case here, so a renamed entry appears as one '-' and one '+'.
    for (const auto& [entry, value] : before.entries) {
        auto it = after.entries.find(entry);
        if (it == after.entries.end()) {
            if (!isAllowed(entry)) out.push_back({'-', entry, value, ""});
        } else if (it->second != value && !isAllowed(entry)) {
            out.push_back({'~', entry, value, it->second});
        }
    }
    for (const auto& [entry, value] : after.entries)
        if (!before.entries.count(entry) && !isAllowed(entry)) out.push_back({'+', entry, "", value});
    return out;
}

// Both values are printed only for '~'. No changes give an empty string.
std::string Describe(const std::vector<SnapshotChange>& changes) {
    std::string text;
    for (const auto& c : changes) {
        text += std::string(1, c.kind) + " " + c.entry;
        if (c.kind == '~') text += " : " + c.before + " -> " + c.after;
        text += "\n";
    }
    return text;
}

}  // namespace korv::testsupport

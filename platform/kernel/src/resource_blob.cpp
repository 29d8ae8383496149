// Reading the resource blob (plat/rsrc_format.h). The blob comes from files
// we did not necessarily build, so every read is bounds-checked.
#include <cstring>

#include "module_internal.h"
#include "win/error.h"
#include "win/resource.h"

namespace plat::modules::internal {

using namespace plat::rsrc;

namespace {
// Folds ASCII letters alone: 0x62 becomes 0x42, while an accented letter stays as it is.
char16_t Upper(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; }
}  // namespace

// A small integer or text like "#123" becomes an id, and other text an upper-cased name. A null
// pointer counts as id 0. KeyMatches compares names unit by unit, so a name stored in lower case
// is not found.
Key KeyFromW(LPCWSTR p) {
    Key k;
    if (IS_INTRESOURCE(p)) {
        k.id = static_cast<uint16_t>(reinterpret_cast<ULONG_PTR>(p));
        return k;
    }
    // "#10" gives id 10, while "#", "#12x" and "#70000" fall through and become names. The loop
    // stops once v passes 0xFFFF, so v cannot exceed 655359 and does not wrap.
    if (p[0] == u'#') {
        uint32_t v = 0;
        const WCHAR* q = p + 1;
        while (*q >= u'0' && *q <= u'9' && v <= 0xFFFF) v = v * 10 + static_cast<uint32_t>(*q++ - u'0');
        if (*q == 0 && q != p + 1 && v <= 0xFFFF) {
            k.id = static_cast<uint16_t>(v);
            return k;
        }
    }
    k.isId = false;
    for (const WCHAR* q = p; *q; ++q) k.name.push_back(Upper(*q));
    return k;
}

// Copies the bytes because an offset in the blob need not be aligned. The range is not checked
// here, so the caller must have done it.
uint32_t Blob::U32(size_t at) const {
    uint32_t v;
    std::memcpy(&v, p_ + at, 4);
    return v;
}
uint16_t Blob::U16(size_t at) const {
    uint16_t v;
    std::memcpy(&v, p_ + at, 2);
    return v;
}

// Tells whether the header and the entries behind it fit. Subtracting and dividing, instead of
// adding to the offset or multiplying the count, keeps large values from wrapping.
bool Blob::Dir(size_t at, uint32_t& count) const {
    if (at > n_ || n_ - at < sizeof(DirHeader)) return false;
    count = uint32_t(U16(at)) + U16(at + 2);
    return (n_ - at - sizeof(DirHeader)) / sizeof(DirEntry) >= count;
}

// Walks the whole tree once. KeyMatches, KeyAt and Find follow offsets taken from the blob without
// checking them again, so they depend on a blob that passed here.
bool Blob::Validate() const {
    if (!p_ || n_ < sizeof(BlobHeader) || U32(0) != kMagic || U16(4) != kVersion || U16(6) != sizeof(BlobHeader))
        return false;
    size_t total = U32(8);
    if (total > n_ || total < sizeof(BlobHeader)) return false;
    // From here on the size declared in the header is the limit, even when the buffer is longer.
    Blob b(p_, total);
    auto validKey = [&](uint32_t key) {
        // An id must fit 16 bits. A name is a 16-bit length followed by that many units: with
        // total 100 and the name at 90, at most (100 - 90 - 2) / 2 = 4 units fit.
        if (!(key & kNameFlag)) return key <= 0xFFFF;
        size_t at = key & ~kNameFlag;
        if (at > total || total - at < 2) return false;
        return (total - at - 2) / 2 >= b.U16(at);
    };
    // type -> name -> language -> data entry
    std::vector<std::pair<size_t, int>> todo = {{b.U32(12), 0}};
    while (!todo.empty()) {
        auto [dir, level] = todo.back();
        todo.pop_back();
        uint32_t count;
        if (!b.Dir(dir, count)) return false;
        for (uint32_t i = 0; i < count; ++i) {
            size_t e = dir + sizeof(DirHeader) + i * sizeof(DirEntry);
            uint32_t key = b.U32(e), target = b.U32(e + 4);
            if (!validKey(key)) return false;
            bool sub = (target & kSubdirFlag) != 0;
            size_t off = target & ~kSubdirFlag;
            if (level < 2) {
                // Directories only point forwards, so a damaged blob cannot loop.
                if (!sub || off <= dir) return false;
                todo.push_back({off, level + 1});
            } else {
                // On the language level a key must be an id and its target a whole data entry,
                // whose bytes must lie inside the blob too.
                if (sub || (key & kNameFlag) || off > total || total - off < sizeof(DataEntry)) return false;
                uint64_t dataOff = b.U32(off), size = b.U32(off + 4);
                if (dataOff > total || size > total - dataOff) return false;
            }
        }
    }
    return true;
}

// An id and a name are different keys even if they look alike. The length is compared first, so
// the loop stays inside both strings.
bool Blob::KeyMatches(uint32_t key, const Key& k) const {
    if (!(key & kNameFlag)) return k.isId && key == k.id;
    if (k.isId) return false;
    size_t at = key & ~kNameFlag;
    uint16_t len = U16(at);
    if (len != k.name.size()) return false;
    for (uint16_t i = 0; i < len; ++i)
        if (U16(at + 2 + 2u * i) != k.name[i]) return false;
    return true;
}

Key Blob::KeyAt(uint32_t key) const {
    Key k;
    if (!(key & kNameFlag)) {
        k.id = static_cast<uint16_t>(key);
        return k;
    }
    k.isId = false;
    size_t at = key & ~kNameFlag;
    for (uint16_t i = 0; i < U16(at); ++i) k.name.push_back(U16(at + 2 + 2u * i));
    return k;
}

// Returns the raw target, subdirectory flag included. In a validated blob that flag is set on the
// type and name levels, so 0 can stand for "not found".
uint32_t Blob::Lookup(size_t dir, const Key& k) const {
    uint32_t count;
    if (!Dir(dir, count)) return 0;
    for (uint32_t i = 0; i < count; ++i) {
        size_t e = dir + sizeof(DirHeader) + i * sizeof(DirEntry);
        if (KeyMatches(U32(e), k)) return U32(e + 4);
    }
    return 0;
}

// Goes down type, name and language; the error tells which level had no match. On success the
// error is left untouched.
const DataEntry* Blob::Find(const Key& type, const Key& name, uint16_t language, DWORD& error) const {
    if (!p_) {
        error = ERROR_RESOURCE_DATA_NOT_FOUND;
        return nullptr;
    }
    uint32_t names = Lookup(U32(12), type);
    if (!names) {
        error = ERROR_RESOURCE_TYPE_NOT_FOUND;
        return nullptr;
    }
    uint32_t langs = Lookup(names & ~kSubdirFlag, name);
    if (!langs) {
        error = ERROR_RESOURCE_NAME_NOT_FOUND;
        return nullptr;
    }
    size_t dir = langs & ~kSubdirFlag;
    uint32_t count;
    if (!Dir(dir, count) || count == 0) {
        error = ERROR_RESOURCE_LANG_NOT_FOUND;
        return nullptr;
    }
    // Returns the first entry, in stored order, whose language the given test accepts.
    auto entryFor = [&](auto pick) -> const DataEntry* {
        for (uint32_t i = 0; i < count; ++i) {
            size_t e = dir + sizeof(DirHeader) + i * sizeof(DirEntry);
            if (pick(static_cast<uint16_t>(U32(e)))) return reinterpret_cast<const DataEntry*>(p_ + U32(e + 4));
        }
        return nullptr;
    };
    const DataEntry* found = nullptr;
    // With no language asked for, the order is neutral, US English, other English (0x0809 & 0x3FF
    // is 0x09), then whatever comes first. The plus signs turn the lambdas into function pointers,
    // so the list has one element type.
    if (language == 0) {
        for (auto pick : {+[](uint16_t l) { return l == 0; }, +[](uint16_t l) { return l == 0x0409; },
                          +[](uint16_t l) { return (l & 0x3FF) == 0x09; }, +[](uint16_t) { return true; }})
            if ((found = entryFor(pick))) break;
    } else {
        found = entryFor([&](uint16_t l) { return l == language; });
        // 0x0C07 is tried next as 0x0007, its primary language, and then as neutral. Unlike above,
        // an unrelated language is not used instead.
        if (!found) found = entryFor([&](uint16_t l) { return l == (language & 0x3FF); });
        if (!found) found = entryFor([](uint16_t l) { return l == 0; });
    }
    if (!found) error = ERROR_RESOURCE_LANG_NOT_FOUND;
    return found;
}

// Appends to the list without clearing it.
bool Blob::Names(const Key& type, std::vector<Key>& out) const {
    if (!p_) return false;
    uint32_t names = Lookup(U32(12), type);
    uint32_t count;
    if (!names || !Dir(names & ~kSubdirFlag, count)) return false;
    size_t dir = names & ~kSubdirFlag;
    for (uint32_t i = 0; i < count; ++i) out.push_back(KeyAt(U32(dir + sizeof(DirHeader) + i * sizeof(DirEntry))));
    return true;
}

bool Blob::Owns(const void* entry) const {
    auto* e = static_cast<const uint8_t*>(entry);
    if (!p_ || e < p_ || e >= p_ + n_ || size_t(p_ + n_ - e) < sizeof(DataEntry)) return false;
    // Must be a data entry some language directory points at.
    uint32_t target = static_cast<uint32_t>(e - p_);
    std::vector<std::pair<size_t, int>> todo = {{U32(12), 0}};
    while (!todo.empty()) {
        auto [dir, level] = todo.back();
        todo.pop_back();
        uint32_t count;
        if (!Dir(dir, count)) continue;
        for (uint32_t i = 0; i < count; ++i) {
            uint32_t t = U32(dir + sizeof(DirHeader) + i * sizeof(DirEntry) + 4);
            if (level < 2) {
                todo.push_back({t & ~kSubdirFlag, level + 1});
            } else if (t == target) {
                return true;
            }
        }
    }
    return false;
}

// Goes back from the entry pointer to its offset and reads through U32, so an unaligned entry
// works. The entry must belong to this blob.
const uint8_t* Blob::Bytes(const DataEntry* e) const {
    return p_ + U32(static_cast<size_t>(reinterpret_cast<const uint8_t*>(e) - p_));
}

uint32_t Blob::EntrySize(const DataEntry* e) const {
    return U32(static_cast<size_t>(reinterpret_cast<const uint8_t*>(e) - p_) + 4);
}

}  // namespace plat::modules::internal

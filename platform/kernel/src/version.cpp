// Version information read from a file on disk, loaded or not. The buffer
// GetFileVersionInfoW fills holds the version resource as stored, then a
// marker and as many bytes again, where VerQueryValueA puts its 8-bit copies
// of text values.
#include <algorithm>
#include <cstring>

#include "module_internal.h"
#include "win/resource.h"

using namespace plat::modules::internal;

namespace {

constexpr uint32_t kAnsiMarker = 0x3141564Bu;  // "KVA1"

// Rounds up to a multiple of 4: 5 gives 8, and 8 stays 8.
size_t Align4(size_t v) { return (v + 3) & ~size_t(3); }

// Copies the bytes, so `p` may have any alignment. The caller makes sure that two bytes are there.
uint16_t U16(const uint8_t* p) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}

// The version resource of a file (bytes up to its root wLength), or false
// with the last error set.
bool ReadVersion(LPCWSTR fileName, std::vector<uint8_t>& out) {
    if (!fileName || !*fileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    auto path = ResolveFile(fileName, false);
    if (!path) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return false;
    }
    SectionLookup look = FindResourceSection(*path);
    if (look.error) {
        SetLastError(look.error);
        return false;
    }
    std::vector<uint8_t> section;
    if (!ReadSection(*path, look.section, section)) {
        SetLastError(ERROR_BAD_FORMAT);
        return false;
    }
    // The blob is built on the bytes of `section`, so the vector must stay alive and unchanged for
    // as long as `blob` and `e` are in use.
    Blob blob(section.data(), section.size());
    if (!blob.Validate()) {
        SetLastError(ERROR_BAD_FORMAT);
        return false;
    }
    Key type, name;
    type.id = 16;  // RT_VERSION
    name.id = 1;   // VS_VERSION_INFO
    DWORD error = 0;
    const auto* e = blob.Find(type, name, 0, error);
    // Only a missing name leads to a second search; a missing type keeps its own error. If the
    // type lists no names, `e` stays null and the first error is reported.
    if (!e && error == ERROR_RESOURCE_NAME_NOT_FOUND) {
        std::vector<Key> names;  // any other name will do
        if (blob.Names(type, names) && !names.empty()) e = blob.Find(type, names.front(), 0, error);
    }
    if (!e) {
        SetLastError(error == ERROR_RESOURCE_TYPE_NOT_FOUND ? ERROR_RESOURCE_TYPE_NOT_FOUND : error);
        return false;
    }
    uint32_t size = blob.EntrySize(e);
    const uint8_t* p = blob.Bytes(e);
    // The size is tested first, so that the length word is known to be inside the entry before it
    // is read. The root length must then cover its own header and end within the entry.
    if (size < 6 || U16(p) < 6 || U16(p) > size) {
        SetLastError(ERROR_INVALID_DATA);
        return false;
    }
    // Takes as many bytes as the root node claims, not the whole entry. It has to be a copy,
    // because `section` goes away on return.
    out.assign(p, p + U16(p));
    return true;
}

// Points into the caller's block and owns nothing. The offsets count from `p`, and the key follows
// the three 16-bit header words, hence 6.
struct Node {
    const uint8_t* p = nullptr;
    size_t length = 0;
    uint16_t valueLength = 0;
    uint16_t type = 0;
    size_t keyOffset = 6, keyChars = 0;
    size_t valueOffset = 0, valueBytes = 0;
    size_t childrenOffset = 0;
};

// One node (wLength, wValueLength, wType, key, value, children), kept inside
// `avail` bytes.
bool ParseNode(const uint8_t* p, size_t avail, Node& n) {
    if (avail < 6) return false;
    n.p = p;
    n.length = U16(p);
    if (n.length < 6 || n.length > avail) return false;
    n.valueLength = U16(p + 2);
    n.type = U16(p + 4);
    size_t at = 6;
    while (at + 2 <= n.length && U16(p + at) != 0) at += 2;
    if (at + 2 > n.length) return false;
    n.keyChars = (at - 6) / 2;
    // The value starts at the next multiple of 4 from the node's start. A key of 15 characters
    // ends at 36, its terminator at 38, so the value is at 40; a 52-byte value then puts the
    // children at 92.
    n.valueOffset = std::min(Align4(at + 2), n.length);
    // Text values (type 1) give their length in 16-bit characters, so 6 means 12 bytes. The clamp
    // keeps a value that claims too much inside its node.
    n.valueBytes = std::min<size_t>(n.type == 1 ? n.valueLength * 2u : n.valueLength, n.length - n.valueOffset);
    n.childrenOffset = std::min(Align4(n.valueOffset + n.valueBytes), n.length);
    return true;
}

// Ignores case for the letters a to z only; other characters must be equal.
bool KeyIs(const Node& n, const std::u16string& key) {
    if (n.keyChars != key.size()) return false;
    for (size_t i = 0; i < key.size(); ++i) {
        char16_t a = U16(n.p + n.keyOffset + 2 * i), b = key[i];
        auto up = [](char16_t c) { return c >= u'a' && c <= u'z' ? char16_t(c - 32) : c; };
        if (up(a) != up(b)) return false;
    }
    return true;
}

bool Walk(LPCVOID block, const std::u16string& path, Node& out) {
    auto* p = static_cast<const uint8_t*>(block);
    Node cur;
    // No buffer size is passed in, so the block must really hold as many bytes as its first word
    // says.
    if (!ParseNode(p, U16(p), cur)) return false;
    size_t i = 0;
    while (i < path.size()) {
        size_t j = path.find(u'\\', i);
        if (j == std::u16string::npos) j = path.size();
        std::u16string part = path.substr(i, j - i);
        i = j + 1;
        // Empty parts are skipped, so both an empty path and "\" give the root, and leading or
        // doubled separators do no harm.
        if (part.empty()) continue;
        bool found = false;
        for (size_t off = cur.childrenOffset; off + 6 <= cur.length;) {
            Node child;
            // A child must fit in what is left of its parent. ParseNode also refuses lengths below
            // 6, so `off` grows on every round and the loop ends; a malformed child ends the
            // search at this level.
            if (!ParseNode(cur.p + off, cur.length - off, child)) break;
            if (KeyIs(child, part)) {
                cur = child;
                found = true;
                break;
            }
            off += Align4(child.length);
        }
        if (!found) return false;
    }
    out = cur;
    return true;
}

}  // namespace

DWORD WINAPI GetFileVersionInfoSizeW(LPCWSTR lptstrFilename, LPDWORD lpdwHandle) {
    if (lpdwHandle) *lpdwHandle = 0;
    std::vector<uint8_t> v;
    if (!ReadVersion(lptstrFilename, v)) return 0;
    SetLastError(ERROR_SUCCESS);
    // Must match `full` in GetFileVersionInfoW. A resource of 101 bytes asks for 104 + 4 + 101 =
    // 209.
    return static_cast<DWORD>(Align4(v.size()) + 4 + v.size());
}

BOOL WINAPI GetFileVersionInfoW(LPCWSTR lptstrFilename, DWORD, DWORD dwLen, LPVOID lpData) {
    if (!lpData) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::vector<uint8_t> v;
    if (!ReadVersion(lptstrFilename, v)) return FALSE;
    // A short buffer fails rather than holding a block whose lengths point past it.
    if (dwLen < v.size()) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    auto* out = static_cast<uint8_t*>(lpData);
    std::memcpy(out, v.data(), v.size());
    size_t full = Align4(v.size()) + 4 + v.size();
    // A buffer that holds only the resource is still filled and reported as success, but gets no
    // marker. The area is cleared before the marker is put in it.
    if (dwLen >= full) {
        std::memset(out + v.size(), 0, full - v.size());
        std::memcpy(out + Align4(v.size()), &kAnsiMarker, 4);
    }
    return TRUE;
}

BOOL WINAPI VerQueryValueW(LPCVOID pBlock, LPCWSTR lpSubBlock, LPVOID* lplpBuffer, PUINT puLen) {
    if (!pBlock || !lpSubBlock || !lplpBuffer) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    Node n;
    if (!Walk(pBlock, lpSubBlock, n)) {
        SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
        return FALSE;
    }
    // "\" of a block without fixed information answers length 0.
    *lplpBuffer = const_cast<uint8_t*>(n.p + n.valueOffset);
    // Text is counted in characters and other values in bytes: 8 bytes of text are reported as 4.
    if (puLen) *puLen = n.type == 1 ? static_cast<UINT>(n.valueBytes / 2) : static_cast<UINT>(n.valueBytes);
    return TRUE;
}

DWORD WINAPI GetFileVersionInfoSizeA(LPCSTR lptstrFilename, LPDWORD lpdwHandle) {
    if (!lptstrFilename) {
        // The wide function, which otherwise clears the handle, is not reached on this path.
        if (lpdwHandle) *lpdwHandle = 0;
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    return GetFileVersionInfoSizeW(FromAnsi(lptstrFilename).c_str(), lpdwHandle);
}

BOOL WINAPI GetFileVersionInfoA(LPCSTR lptstrFilename, DWORD dwHandle, DWORD dwLen, LPVOID lpData) {
    if (!lptstrFilename) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return GetFileVersionInfoW(FromAnsi(lptstrFilename).c_str(), dwHandle, dwLen, lpData);
}

BOOL WINAPI VerQueryValueA(LPCVOID pBlock, LPCSTR lpSubBlock, LPVOID* lplpBuffer, PUINT puLen) {
    if (!pBlock || !lpSubBlock || !lplpBuffer) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    Node n;
    if (!Walk(pBlock, FromAnsi(lpSubBlock), n)) {
        SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
        return FALSE;
    }
    auto* base = static_cast<const uint8_t*>(pBlock);
    if (n.type != 1 || n.valueBytes == 0) {  // binary values are the same in both forms
        *lplpBuffer = const_cast<uint8_t*>(n.p + n.valueOffset);
        if (puLen) *puLen = static_cast<UINT>(n.type == 1 ? 0 : n.valueBytes);
        return TRUE;
    }
    size_t length = U16(base);
    uint32_t marker;
    // The marker sits at the first multiple of 4 after the resource, where GetFileVersionInfoW put
    // it.
    std::memcpy(&marker, base + Align4(length), 4);
    if (marker != kAnsiMarker) {  // not a buffer from GetFileVersionInfo with room for copies
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::u16string text;
    // Stops at the first zero character, or at the end of the value if it has no terminator.
    for (size_t i = 0; i + 2 <= n.valueBytes; i += 2) {
        char16_t c = U16(n.p + n.valueOffset + i);
        if (!c) break;
        text.push_back(c);
    }
    std::string ansi = ToAnsi(text);  // one byte per character, so it fits in the value's own span
    // The copy goes to the same offset in the second area as the value has in the first, so asking
    // again gives the same pointer. With a root length of 100 and a value at 40 it is at 100 + 4 +
    // 40 = 144.
    size_t at = static_cast<size_t>(n.p + n.valueOffset - base);
    auto* scratch = const_cast<uint8_t*>(base) + Align4(length) + 4 + at;
    // Writes into the block although the parameter is const, so the caller's buffer must be
    // writable.
    std::memcpy(scratch, ansi.c_str(), ansi.size() + 1);
    *lplpBuffer = scratch;
    if (puLen) *puLen = static_cast<UINT>(ansi.size() + 1);
    return TRUE;
}

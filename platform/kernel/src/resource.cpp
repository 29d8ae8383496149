// Resource lookup in a module's blob. An HRSRC is the address of the
// resource's data entry inside the blob, and LoadResource answers the
// address of its bytes; both stay valid while the module is loaded, and
// FreeResource has nothing to free.
#include <algorithm>
#include <cstring>

#include "module_internal.h"
#include "win/resource.h"

using namespace plat::modules::internal;

namespace {

// On failure the last error is already set, so FindResourceExW, Lookup and EnumResourceNamesW just
// return. LoadResource and SizeofResource replace it with ERROR_INVALID_HANDLE.
bool GetBlob(HMODULE module, Blob& blob) {
    if (!ModuleBlob(module, blob)) {
        SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
        return false;
    }
    return true;
}

// The bytes of resource type/name in the module (the usual language choice).
const uint8_t* Lookup(HMODULE module, const Key& type, const Key& name, uint32_t& size) {
    Blob blob;
    if (!GetBlob(module, blob)) return nullptr;
    DWORD error = 0;
    const auto* e = blob.Find(type, name, 0, error);
    if (!e) {
        SetLastError(error);
        return nullptr;
    }
    size = blob.EntrySize(e);
    return blob.Bytes(e);
}

// String id -> the counted string in its block of 16.
bool FindString(HINSTANCE module, UINT id, const WCHAR*& text, size_t& length) {
    Key type, block;
    type.id = 6;  // RT_STRING
    // The upper bits pick the block, numbered from 1, and the low four bits pick the slot inside
    // it. Id 1000 gives block 1000 / 16 + 1 = 63 and slot 8.
    block.id = static_cast<uint16_t>((id >> 4) + 1);
    // Without this limit the 16-bit block number could wrap: id 0x100000 would compute 0x10001 and
    // be looked up in block 1.
    if (id > 0xFFFF) return false;
    uint32_t size = 0;
    const uint8_t* p = Lookup(module, type, block, size);
    if (!p) return false;
    size_t at = 0;
    // Slots have no offset table. Each is a 16-bit count followed by that many UTF-16 units, so
    // every earlier slot must be stepped over to reach the wanted one.
    for (UINT i = 0; i <= (id & 15); ++i) {
        // The checks in this loop keep at <= size, so the unsigned subtraction cannot wrap.
        if (size - at < 2) return false;  // damaged block
        uint16_t n;
        std::memcpy(&n, p + at, 2);
        at += 2;
        // Whole units left are compared with the count: with 7 bytes left, 3 units fit and a count
        // of 4 is refused.
        if ((size - at) / 2 < n) return false;
        if (i == (id & 15)) {
            text = reinterpret_cast<const WCHAR*>(p + at);
            length = n;
            // A zero count marks an unused slot, so an empty string is reported as not found. The
            // text has no terminator; callers must use length.
            return n != 0;
        }
        at += 2u * n;
    }
    return false;
}

}  // namespace

HRSRC WINAPI FindResourceExW(HMODULE hModule, LPCWSTR lpType, LPCWSTR lpName, WORD wLanguage) {
    if (!lpType || !lpName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    Blob blob;
    if (!GetBlob(hModule, blob)) return nullptr;
    DWORD error = 0;
    const auto* e = blob.Find(KeyFromW(lpType), KeyFromW(lpName), wLanguage, error);
    if (!e) {
        SetLastError(error);
        return nullptr;
    }
    return reinterpret_cast<HRSRC>(const_cast<plat::rsrc::DataEntry*>(e));
}

HRSRC WINAPI FindResourceW(HMODULE hModule, LPCWSTR lpName, LPCWSTR lpType) {
    // Name and type change places here, and language 0 is the same choice that Lookup makes for
    // strings.
    return FindResourceExW(hModule, lpType, lpName, 0);
}

HRSRC WINAPI FindResourceA(HMODULE hModule, LPCSTR lpName, LPCSTR lpType) {
    // An integer id travels in the pointer value itself and must not be read as text. Converted
    // text lives in keep, so n and t are separate strings that outlast the FindResourceW call.
    auto conv = [](LPCSTR s, std::u16string& keep) -> LPCWSTR {
        if (IS_INTRESOURCE(s)) return reinterpret_cast<LPCWSTR>(s);
        keep = FromAnsi(s);
        return keep.c_str();
    };
    if (!lpName || !lpType) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::u16string n, t;
    return FindResourceW(hModule, conv(lpName, n), conv(lpType, t));
}

HGLOBAL WINAPI LoadResource(HMODULE hModule, HRSRC hResInfo) {
    Blob blob;
    // The order matters: GetBlob fills the blob that Owns consults, and Owns must accept the
    // handle before it is treated as a DataEntry.
    if (!hResInfo || !GetBlob(hModule, blob) || !blob.Owns(hResInfo)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return const_cast<uint8_t*>(blob.Bytes(reinterpret_cast<const plat::rsrc::DataEntry*>(hResInfo)));
}

// LoadResource already gave the address of the bytes, so there is nothing to translate, and null
// stays null.
LPVOID WINAPI LockResource(HGLOBAL hResData) { return hResData; }

DWORD WINAPI SizeofResource(HMODULE hModule, HRSRC hResInfo) {
    Blob blob;
    if (!hResInfo || !GetBlob(hModule, blob) || !blob.Owns(hResInfo)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    return blob.EntrySize(reinterpret_cast<const plat::rsrc::DataEntry*>(hResInfo));
}

// For this function FALSE is the Windows answer for success.
BOOL WINAPI FreeResource(HGLOBAL) { return FALSE; }

BOOL WINAPI EnumResourceNamesW(HMODULE hModule, LPCWSTR lpType, ENUMRESNAMEPROCW lpEnumFunc, LONG_PTR lParam) {
    if (!lpType || !lpEnumFunc) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    Blob blob;
    if (!GetBlob(hModule, blob)) return FALSE;
    std::vector<Key> names;
    if (!blob.Names(KeyFromW(lpType), names)) {
        // A blob with no resources at all is told apart from one that merely lacks this type.
        SetLastError(blob.Empty() ? ERROR_RESOURCE_DATA_NOT_FOUND : ERROR_RESOURCE_TYPE_NOT_FOUND);
        return FALSE;
    }
    for (const Key& k : names) {
        // The callback takes a writable pointer, so it gets a copy that lasts only for this round;
        // a callback that keeps the name must copy it.
        std::u16string s = k.name;
        LPWSTR name = k.isId ? MAKEINTRESOURCEW(k.id) : s.data();
        if (!lpEnumFunc(hModule, lpType, name, lParam)) break;
    }
    return TRUE;
}

int WINAPI LoadStringW(HINSTANCE hInstance, UINT uID, LPWSTR lpBuffer, int cchBufferMax) {
    if (!lpBuffer || cchBufferMax < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const WCHAR* text = nullptr;
    size_t length = 0;
    bool found = FindString(hInstance, uID, text, length);
    // Here lpBuffer is really the address of a pointer variable. The caller needs the returned
    // length, as the text is not terminated.
    if (cchBufferMax == 0) {  // read-only pointer into the resource
        *reinterpret_cast<const WCHAR**>(lpBuffer) = found ? text : nullptr;
        return found ? static_cast<int>(length) : 0;
    }
    // One unit is kept for the terminator: a length of 9 with room for 5 copies 4 and returns 4. A
    // missing string leaves an empty buffer.
    size_t n = found ? std::min(length, static_cast<size_t>(cchBufferMax - 1)) : 0;
    std::copy(text, text + n, lpBuffer);
    lpBuffer[n] = 0;
    return static_cast<int>(n);
}

int WINAPI LoadStringA(HINSTANCE hInstance, UINT uID, LPSTR lpBuffer, int cchBufferMax) {
    // Zero is refused here, unlike in LoadStringW, because the ANSI text is a temporary conversion
    // with nothing in the resource to point to.
    if (!lpBuffer || cchBufferMax <= 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const WCHAR* text = nullptr;
    size_t length = 0;
    std::string s = FindString(hInstance, uID, text, length) ? ToAnsi(std::u16string(text, length)) : std::string();
    // Truncate at a character boundary: never half of a double-byte character.
    size_t n = 0;
    while (n < s.size()) {
        // A step of at least 1 keeps the loop moving even if CharBytes answers 0.
        size_t step = std::max<size_t>(1, plat::text::CharBytes(CP_ACP, s.c_str() + n));
        // With characters of 1, 2 and 2 bytes and a buffer of 5, the limit is 4: n goes to 1, then
        // 3, and the last character is dropped whole.
        if (n + step > static_cast<size_t>(cchBufferMax - 1)) break;
        n += step;
    }
    std::copy(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(n), lpBuffer);
    lpBuffer[n] = 0;
    return static_cast<int>(n);
}

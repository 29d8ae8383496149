// Internals shared by the module, resource and version functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "plat/rsrc_format.h"
#include "text_internal.h"
#include "win/string.h"
#include "win/types.h"

namespace plat::modules::internal {

// ---- ELF files ----
struct Section {
    uint64_t fileOffset = 0;
    uint64_t size = 0;
    uint64_t address = 0;  // sh_addr
    bool allocated = false;
};

// Outcome of looking for the resource section of a file on disk; the error is
// a Windows error: ERROR_FILE_NOT_FOUND, ERROR_BAD_FORMAT (not an ELF file,
// truncated, or its headers point outside it) or ERROR_RESOURCE_DATA_NOT_FOUND
// (no resource section).
struct SectionLookup {
    DWORD error = 0;
    Section section;
};
SectionLookup FindResourceSection(const std::string& path);
// Reads the section's bytes (bounded by the file's size).
bool ReadSection(const std::string& path, const Section& s, std::vector<uint8_t>& out);
// Whether the file starts like an ELF file of our kind.
bool LooksLikeElf(const std::string& path);

// ---- resource blobs ----
// A resource type or name as the functions take it: an id, or an upper-case
// string ("#123" strings become ids).
struct Key {
    bool isId = true;
    uint16_t id = 0;
    std::u16string name;
};
Key KeyFromW(LPCWSTR p);

class Blob {
public:
    Blob() = default;
    Blob(const uint8_t* data, size_t size) : p_(data), n_(size) {}
    // Checks every directory, name and data entry lies inside the blob.
    bool Validate() const;
    bool Empty() const { return p_ == nullptr; }
    const uint8_t* Data() const { return p_; }
    size_t Size() const { return n_; }

    // The data entry for type/name/language, or nullptr with the Windows error.
    // language 0 picks neutral, then US English, then any English, then the first.
    const plat::rsrc::DataEntry* Find(const Key& type, const Key& name, uint16_t language, DWORD& error) const;
    // Every name under a type (ids and strings).
    bool Names(const Key& type, std::vector<Key>& out) const;
    // Whether `entry` is one of this blob's data entries; its bytes.
    bool Owns(const void* entry) const;
    const uint8_t* Bytes(const plat::rsrc::DataEntry* e) const;
    uint32_t EntrySize(const plat::rsrc::DataEntry* e) const;

private:
    uint32_t U32(size_t at) const;
    uint16_t U16(size_t at) const;
    bool Dir(size_t at, uint32_t& count) const;
    bool KeyMatches(uint32_t key, const Key& k) const;
    Key KeyAt(uint32_t key) const;
    // Finds k in the directory at `dir`; 0 when absent.
    uint32_t Lookup(size_t dir, const Key& k) const;

    const uint8_t* p_ = nullptr;
    size_t n_ = 0;
};

// ---- modules ----
// The resource blob of a module (empty when it has none); false when the
// handle is not a module.
bool ModuleBlob(HMODULE module, Blob& blob);

// Resolves a Windows path, an absolute Linux path or a bare name (searched
// as LoadLibrary does) to a Linux file. `defaultExtension` adds ".DLL" to a
// bare name without one.
std::optional<std::string> ResolveFile(const std::u16string& name, bool defaultExtension);

// ---- text ----
// The 8-bit functions use the system code page; Linux paths are UTF-8.
inline std::string ToAnsi(const std::u16string& s) { return plat::text::Narrow(CP_ACP, s); }
inline std::u16string FromAnsi(const char* s) { return plat::text::Widen(CP_ACP, s); }
inline std::string ToUtf8(const std::u16string& s) { return plat::text::Narrow(CP_UTF8, s); }
inline std::u16string FromUtf8(const std::string& s) { return plat::text::Widen(CP_UTF8, s); }

}  // namespace plat::modules::internal

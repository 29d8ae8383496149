// The one check every status block passes before anything reads past its
// head: a block comes from another process or another computer, so each
// offset and string in it is checked against its size first. The status
// window and the mailslot receiver both use it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "korv/status_manager.h"

namespace korv::monitor {

// What is wrong with a block; None when it may be used.
enum class BlobFault {
    None,
    Null,              // no bytes
    Short,             // smaller than its head (124; pseudo: 8)
    BadSize,           // cbSize is not 124 (pseudo: 8)
    OffsetOutside,     // an offset that is not 0 points into the head or past the end
    OffsetOdd,         // an offset of UTF-16 data that is odd
    Unterminated,      // a string runs to the end without its zero
    TooManySources,    // cSources over 8
    SourceArrays,      // a source array missing or not wholly inside
    SourceIndex,       // dwSourceIndex not below cSources
    TooLong,           // a printer name over 259 characters
};

inline constexpr DWORD kMaxSources = 8;
inline constexpr DWORD kMaxPrinterNameChars = 259;

namespace detail {

inline DWORD U32At(const BYTE* b, size_t at) {
    return DWORD(b[at]) | DWORD(b[at + 1]) << 8 | DWORD(b[at + 2]) << 16 | DWORD(b[at + 3]) << 24;
}

// A UTF-16 string at `at` that ends inside `size` bytes; its length in
// characters through `chars`.
inline BlobFault StringAt(const BYTE* b, size_t size, size_t at, size_t* chars = nullptr) {
    if (at < EMON_STATUS_BLOB_HEAD || at >= size) return BlobFault::OffsetOutside;
    if (at & 1) return BlobFault::OffsetOdd;
    for (size_t i = at; i + 1 < size; i += 2)
        if (b[i] == 0 && b[i + 1] == 0) {
            if (chars) *chars = (i - at) / 2;
            return BlobFault::None;
        }
    return BlobFault::Unterminated;
}

// An optional string field of the head: 0 means none.
inline BlobFault OptionalString(const BYTE* b, size_t size, size_t field) {
    const DWORD at = U32At(b, field);
    return at == 0 ? BlobFault::None : StringAt(b, size, at);
}

}  // namespace detail

inline BlobFault CheckStatusBlob(const void* bytes, size_t size) {
    using namespace detail;
    const auto* b = static_cast<const BYTE*>(bytes);
    if (!b) return BlobFault::Null;
    if (size < EMON_STATUS_BLOB_HEAD) return BlobFault::Short;
    if (U32At(b, offsetof(EMON_STATUS_BLOB, cbSize)) != EMON_STATUS_BLOB_HEAD) return BlobFault::BadSize;
    for (size_t field : {offsetof(EMON_STATUS_BLOB, pszDeviceId), offsetof(EMON_STATUS_BLOB, pszPaperName),
                         offsetof(EMON_STATUS_BLOB, pszMachine), offsetof(EMON_STATUS_BLOB, pszUser),
                         offsetof(EMON_STATUS_BLOB, pszDocument), offsetof(EMON_STATUS_BLOB, pszNotifyName)})
        if (BlobFault f = OptionalString(b, size, field); f != BlobFault::None) return f;

    const DWORD sources = U32At(b, offsetof(EMON_STATUS_BLOB, cSources));
    const DWORD papers = U32At(b, offsetof(EMON_STATUS_BLOB, pdwSourcePaper));
    const DWORD names = U32At(b, offsetof(EMON_STATUS_BLOB, ppszSourcePaperName));
    if (sources > kMaxSources) return BlobFault::TooManySources;
    if (sources == 0) {
        // Without sources the arrays are absent; an offset left there must
        // still not point anywhere else.
        for (DWORD at : {papers, names}) {
            if (at == 0) continue;
            if (at < EMON_STATUS_BLOB_HEAD || at > size) return BlobFault::OffsetOutside;
            if (at & 1) return BlobFault::OffsetOdd;
        }
        return BlobFault::None;
    }
    const size_t arrayBytes = size_t(sources) * 4;
    for (DWORD at : {papers, names}) {
        if (at == 0 || at < EMON_STATUS_BLOB_HEAD || at > size || size - at < arrayBytes) return BlobFault::SourceArrays;
        if (at & 1) return BlobFault::OffsetOdd;
    }
    for (DWORD i = 0; i < sources; ++i) {
        const DWORD at = U32At(b, names + 4 * i);
        if (at == 0) continue;  // a source without a name
        if (BlobFault f = StringAt(b, size, at); f != BlobFault::None) return f;
    }
    if (U32At(b, offsetof(EMON_STATUS_BLOB, dwSourceIndex)) >= sources) return BlobFault::SourceIndex;
    return BlobFault::None;
}

inline BOOL ValidateStatusBlob(const void* bytes, size_t size) {
    return CheckStatusBlob(bytes, size) == BlobFault::None ? TRUE : FALSE;
}

inline BlobFault CheckPseudoStatus(const void* bytes, size_t size) {
    const auto* b = static_cast<const BYTE*>(bytes);
    if (!b) return BlobFault::Null;
    if (size < sizeof(SM_PSEUDO_STATUS)) return BlobFault::Short;
    if (detail::U32At(b, 0) != sizeof(SM_PSEUDO_STATUS)) return BlobFault::BadSize;
    return BlobFault::None;
}

inline BOOL ValidatePseudoStatus(const void* bytes, size_t size) {
    return CheckPseudoStatus(bytes, size) == BlobFault::None ? TRUE : FALSE;
}

// The payload of SMCD_PRINTER_RENAMED: a new printer name, terminated
// inside the payload, at most 259 characters.
inline BlobFault CheckRenamePayload(const void* bytes, size_t size) {
    const auto* b = static_cast<const BYTE*>(bytes);
    if (!b) return BlobFault::Null;
    for (size_t i = 0; i + 1 < size; i += 2)
        if (b[i] == 0 && b[i + 1] == 0) return i / 2 > kMaxPrinterNameChars ? BlobFault::TooLong : BlobFault::None;
    return BlobFault::Unterminated;
}

inline BOOL ValidateRenamePayload(const void* bytes, size_t size) {
    return CheckRenamePayload(bytes, size) == BlobFault::None ? TRUE : FALSE;
}

}  // namespace korv::monitor

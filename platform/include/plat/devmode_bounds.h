// The check every holder of a device mode makes before it reads one it did
// not build itself: the record's own size fields must hold together and must
// not claim more bytes than are really there. The spooler applies it to the
// records it stores and hands out; drivers apply it to a caller's record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "win/gdi.h"

// The smallest public part we accept: the header up to and with dmFields.
#define DEVMODE_MIN_PUBLIC_SIZE 76

// The public sizes of the three device-mode versions that have no version
// word we could trust (3.20, 4.00, 4.01).
inline constexpr WORD kDevmodeKnownPublicSizes[3] = {188, 212, 220};

// The bytes the record's size fields claim (public part plus private part)
// when they can be trusted: a public part that holds at least its own
// header, of a known size or with a version word, whose claim lies within
// the `present` bytes that really follow the record's start. 0 otherwise.
// The record may be unaligned; only the header is read.
inline size_t DevmodeTrustedSize(const void* record, size_t present) {
    if (!record || present < offsetof(DEVMODEW, dmFields)) return 0;
    const auto* bytes = static_cast<const uint8_t*>(record);
    WORD spec = 0, size = 0, extra = 0;
    std::memcpy(&spec, bytes + offsetof(DEVMODEW, dmSpecVersion), sizeof spec);
    std::memcpy(&size, bytes + offsetof(DEVMODEW, dmSize), sizeof size);
    std::memcpy(&extra, bytes + offsetof(DEVMODEW, dmDriverExtra), sizeof extra);
    if (size < DEVMODE_MIN_PUBLIC_SIZE) return 0;
    bool known = spec != 0;
    for (WORD s : kDevmodeKnownPublicSizes) known = known || s == size;
    if (!known) return 0;
    const size_t claim = size_t(size) + extra;
    return claim <= present ? claim : 0;
}

// A record from a caller who cannot say how many bytes it handed over: only
// its own fields are checked.
inline size_t DevmodeTrustedSize(const void* record) { return DevmodeTrustedSize(record, SIZE_MAX); }

// EMON_STATUS flattened into one block: the 124-byte head with offsets in
// place of pointers, then the strings and arrays in their fixed order.
#include <cstring>

#include "sm_state.h"

namespace korv::sm {

namespace {

// More sources than any model has; a record claiming more is not sound.
constexpr DWORD kMaxSources = 64;
// A string longer than this (in characters) is not a string of a status.
constexpr size_t kMaxString = 32768;

bool Length(LPCWSTR text, size_t& chars) {
    chars = 0;
    if (!text) return true;
    while (text[chars]) {
        if (++chars > kMaxString) return false;
    }
    return true;
}

struct Writer {
    LPBYTE base;
    DWORD at;
    void Put32(DWORD offset, DWORD value) {
        for (int i = 0; i < 4; ++i) base[offset + i] = BYTE(value >> (8 * i));
    }
    // A string with its terminator; answers its offset.
    DWORD PutString(LPCWSTR text, size_t chars) {
        const DWORD offset = at;
        for (size_t i = 0; i <= chars; ++i) {
            const char16_t c = i < chars ? text[i] : 0;
            base[at++] = BYTE(c);
            base[at++] = BYTE(c >> 8);
        }
        return offset;
    }
};

}  // namespace

LPBYTE FlattenStatus(const EMON_STATUS& status, DWORD* size) {
    *size = 0;
    const DWORD sources = status.cSources;
    if (sources > kMaxSources) return nullptr;

    // The strings in blob order: device ID, paper name, machine, user,
    // document, notify name, then the source names.
    LPCWSTR single[6] = {status.pszDeviceId, status.pszPaperName, status.pszMachine,
                         status.pszUser,     status.pszDocument,  status.pszNotifyName};
    size_t chars[6];
    size_t total = EMON_STATUS_BLOB_HEAD + 8 * size_t(sources);
    for (int i = 0; i < 6; ++i) {
        if (!Length(single[i], chars[i])) return nullptr;
        if (single[i]) total += 2 * (chars[i] + 1);
    }
    std::vector<size_t> nameChars(sources, 0);
    for (DWORD i = 0; i < sources; ++i) {
        LPCWSTR name = status.ppszSourcePaperName ? status.ppszSourcePaperName[i] : nullptr;
        if (!Length(name, nameChars[i])) return nullptr;
        total += 2 * (nameChars[i] + 1);
    }

    auto* blob = static_cast<LPBYTE>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, total));
    if (!blob) return nullptr;
    Writer w{blob, EMON_STATUS_BLOB_HEAD};

    // The head: every 32-bit field as it is, pointers as offsets below.
    const DWORD words[] = {
        EMON_STATUS_BLOB_HEAD,      status.dwPrinterStatus, status.dwJobStatus,    status.reserved12,
        status.reserved16,          0,                      status.dwModelInfo1,   status.dwModelInfo2,
        status.dwSourceIndex,       status.dwSourceParam,   sources,               0,
        0,                          status.dwJobId,         status.dwTotalPages,   status.dwPagesStarted,
        status.dwPagesPrinted,      status.dwPagePhase,     status.dwJobOverheadMs, status.dwPageTimeMs,
        DWORD(status.dwPageTimeAdjustMs), status.dwPaperSize};
    for (size_t i = 0; i < std::size(words); ++i) w.Put32(DWORD(4 * i), words[i]);
    for (int i = 0; i < 4; ++i) w.Put32(offsetof(EMON_STATUS_BLOB, reserved108) + 4 * i, status.reserved[i]);

    if (status.pszDeviceId)
        w.Put32(offsetof(EMON_STATUS_BLOB, pszDeviceId), w.PutString(status.pszDeviceId, chars[0]));
    DWORD nameTable = 0;
    if (sources) {
        if (status.pdwSourcePaper) w.Put32(offsetof(EMON_STATUS_BLOB, pdwSourcePaper), w.at);
        for (DWORD i = 0; i < sources; ++i, w.at += 4)
            w.Put32(w.at, status.pdwSourcePaper ? status.pdwSourcePaper[i] : 0);
        nameTable = w.at;
        if (status.ppszSourcePaperName) w.Put32(offsetof(EMON_STATUS_BLOB, ppszSourcePaperName), nameTable);
        w.at += 4 * sources;
    }
    const DWORD fields[] = {offsetof(EMON_STATUS_BLOB, pszPaperName), offsetof(EMON_STATUS_BLOB, pszMachine),
                            offsetof(EMON_STATUS_BLOB, pszUser), offsetof(EMON_STATUS_BLOB, pszDocument),
                            offsetof(EMON_STATUS_BLOB, pszNotifyName)};
    for (int i = 1; i < 6; ++i)
        if (single[i]) w.Put32(fields[i - 1], w.PutString(single[i], chars[i]));
    for (DWORD i = 0; i < sources; ++i) {
        LPCWSTR name = status.ppszSourcePaperName ? status.ppszSourcePaperName[i] : nullptr;
        w.Put32(nameTable + 4 * i, w.PutString(name ? name : u"", nameChars[i]));
    }
    *size = w.at;
    return blob;
}

DWORD BlobSize(const BYTE* blob) {
    if (!blob) return 0;
    const SIZE_T size = HeapSize(GetProcessHeap(), 0, blob);
    return size == static_cast<SIZE_T>(-1) ? 0 : static_cast<DWORD>(size);
}

}  // namespace korv::sm

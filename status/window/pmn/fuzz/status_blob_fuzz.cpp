// libFuzzer entry: any bytes as a status message the status window takes
// (a status block or a state), the first byte choosing which and the
// display code shown before it. The message goes the window's way: the one
// check every block passes, then the presentation library's display for
// it, then the strings and source arrays the window's lists read. Nothing
// may be read outside the message, and a display handed back has its texts.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

#include "korv/psw.h"
#include "korv/status_manager.h"
#include "korv/status_validate.h"
#include "windows.h"

namespace {

void Require(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "status block fuzz: %s\n", what);
    std::abort();
}

// The built library, loaded once and kept for the whole run: a library
// built for the fuzzer registers its coverage counters when it is loaded.
PFN_PSM_GETPSWDISPLAY Display(HMODULE* module) {
    static HMODULE library = nullptr;
    static PFN_PSM_GETPSWDISPLAY display = [] {
        std::u16string path;
        for (const char* p = ZUD1PMN_PATH; *p; ++p) path += char16_t(*p);
        library = LoadLibraryW(path.c_str());
        auto fn = library ? reinterpret_cast<PFN_PSM_GETPSWDISPLAY>(GetProcAddress(library, "PSM_GetPSWDisplay"))
                          : nullptr;
        Require(fn != nullptr, "no PSM_GetPSWDisplay in the built library");
        return fn;
    }();
    *module = library;
    return display;
}

DWORD U32(const std::vector<BYTE>& b, size_t at) {
    return DWORD(b[at]) | DWORD(b[at + 1]) << 8 | DWORD(b[at + 2]) << 16 | DWORD(b[at + 3]) << 24;
}

// A string the check let through, read as the window reads it: up to its zero.
size_t Length(const std::vector<BYTE>& b, DWORD at) {
    if (at == 0) return 0;
    const auto* text = reinterpret_cast<const char16_t*>(b.data() + at);
    size_t n = 0;
    while (text[n]) ++n;
    return n;
}

size_t TextLength(const PSW_TEXT* texts, DWORD count) {
    size_t n = 0;
    for (DWORD i = 0; i < count; ++i)
        for (const WCHAR* p = texts[i].pszText; p && *p; ++p) ++n;
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    static const DWORD kPrevious[] = {0, 101, 102, 201, 206, 301, 302, 401};
    const bool state = data[0] & 1;
    const DWORD previous = kPrevious[(data[0] >> 1) % std::size(kPrevious)];
    // Exactly as large as the message, so a read past it is seen.
    const std::vector<BYTE> message(data + 1, data + size);
    const BYTE* bytes = message.empty() ? nullptr : message.data();
    using korv::monitor::BlobFault;
    if (state ? korv::monitor::CheckPseudoStatus(bytes, message.size()) != BlobFault::None
              : korv::monitor::CheckStatusBlob(bytes, message.size()) != BlobFault::None)
        return 0;

    HMODULE module = nullptr;
    const PFN_PSM_GETPSWDISPLAY display = Display(&module);
    PSW_DISPLAY shown{};
    if (display(module, previous, bytes, &shown, state ? PSM_RECORD_PSEUDO : PSM_RECORD_STATUS)) {
        Require(shown.dwCode != 0, "a display without a code");
        volatile size_t texts = TextLength(shown.pTitles, shown.cTitles) + TextLength(shown.pDetails, shown.cDetails) +
                                TextLength(shown.pExtra, shown.cExtra);
        (void)texts;
    }
    if (state) return 0;

    size_t chars = 0;
    for (size_t field : {offsetof(EMON_STATUS_BLOB, pszDeviceId), offsetof(EMON_STATUS_BLOB, pszPaperName),
                         offsetof(EMON_STATUS_BLOB, pszMachine), offsetof(EMON_STATUS_BLOB, pszUser),
                         offsetof(EMON_STATUS_BLOB, pszDocument), offsetof(EMON_STATUS_BLOB, pszNotifyName)})
        chars += Length(message, U32(message, field));
    const DWORD sources = U32(message, offsetof(EMON_STATUS_BLOB, cSources));
    const DWORD papers = U32(message, offsetof(EMON_STATUS_BLOB, pdwSourcePaper));
    const DWORD names = U32(message, offsetof(EMON_STATUS_BLOB, ppszSourcePaperName));
    for (DWORD i = 0; i < sources; ++i) {
        chars += U32(message, papers + 4 * i) & 1;
        chars += Length(message, U32(message, names + 4 * i));
    }
    if (sources) Require(U32(message, offsetof(EMON_STATUS_BLOB, dwSourceIndex)) < sources, "a source outside");
    volatile size_t keep = chars;
    (void)keep;
    return 0;
}

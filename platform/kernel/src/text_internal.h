// Shared helpers of the kernel's text functions (strings, code pages,
// locale). Internal to the kernel library.
#pragma once

#include <locale.h>

#include <string>
#include <string_view>

#include "win/types.h"

namespace plat::text {

// The C library's Unicode character tables, independent of the process's
// locale (null when the C.UTF-8 locale is missing).
locale_t UnicodeLocale();

// Combining marks, which belong to the character before them.
bool IsCombining(WCHAR c);

// Windows' simple case mapping of one UTF-16 unit (no expansions: the
// German sharp s stays as it is).
WCHAR ToUpper(WCHAR c);
WCHAR ToLower(WCHAR c);

// Windows' word sort: punctuation before digits before letters, hyphen
// and apostrophe weigh only when all else is equal. Returns <0, 0, >0.
int Compare(std::u16string_view a, std::u16string_view b, bool ignoreCase);

// Conversions through a code page (CP_ACP etc. resolved), unmappable
// characters become the code page's default characters.
std::u16string Widen(UINT codePage, std::string_view bytes);
std::string Narrow(UINT codePage, std::u16string_view text);

// UTF-8 and UTF-16 as they stand: a bad sequence becomes U+FFFD and
// clears *ok.
std::u16string FromUtf8(std::string_view bytes, bool* ok = nullptr);
std::string ToUtf8(std::u16string_view text, bool* ok = nullptr);

// Code page number with CP_ACP, CP_OEMCP and CP_THREAD_ACP resolved.
UINT ResolveCodePage(UINT codePage);

// Length of the character at `p` (1 or 2 bytes) in the code page, never
// running past a terminator.
size_t CharBytes(UINT codePage, const char* p);

}  // namespace plat::text

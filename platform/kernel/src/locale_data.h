// The locales the platform knows and their values. Internal to the kernel.
#pragma once

#include <optional>
#include <string>

#include "win/locale.h"

namespace plat::localedata {

// The locale an LCID names (defaults and neutral ids resolved), or none.
// `userOverrides` tells whether the user's changed values apply.
struct Resolved {
    LCID lcid;
    bool userOverrides;
};
std::optional<Resolved> Resolve(LCID lcid);

// A value of the locale, the user's override first when `useOverrides`.
// Empty optional for an unknown LCTYPE.
std::optional<std::u16string> Value(const Resolved& locale, LCTYPE type, bool useOverrides);

// The locale's ANSI code page (for the A forms).
UINT AnsiCodePage(const Resolved& locale);

}  // namespace plat::localedata

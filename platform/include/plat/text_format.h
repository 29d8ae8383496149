// The kernel's printf-style formatter, shared by wsprintfW, FormatMessageW
// and the application framework's CString::Format. The arguments come from
// a source, so callers that hold their values in an array (message inserts)
// use the same conversions as callers with a va_list.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>

#include "win/types.h"

namespace plat::text {

// Where the conversions take their arguments. `Int` is a 32-bit argument
// (int, LONG, DWORD, a character), `Int64` a 64-bit one, `Pointer` a
// string or pointer.
class PrintfArgs {
  public:
    virtual ~PrintfArgs() = default;
    virtual int32_t Int() = 0;
    virtual int64_t Int64() = 0;
    virtual const void* Pointer() = 0;
};

// Arguments read from a va_list (a copy; the caller's list is untouched).
class VaListArgs final : public PrintfArgs {
  public:
    explicit VaListArgs(va_list ap) { va_copy(ap_, ap); }
    ~VaListArgs() override { va_end(ap_); }
    VaListArgs(const VaListArgs&) = delete;
    VaListArgs& operator=(const VaListArgs&) = delete;
    int32_t Int() override { return va_arg(ap_, int32_t); }
    int64_t Int64() override { return va_arg(ap_, int64_t); }
    const void* Pointer() override { return va_arg(ap_, const void*); }

  private:
    va_list ap_;
};

// The two dialects. Windows: wsprintf's (flags - 0 #, prefixes h l w I64,
// no '*'). C: printf's as an application framework offers it (flags
// - + blank 0 #, '*' width and precision, prefixes h l ll I64; 'l' is 32
// bits because LONG is). Both: conversions c C d i u x X s S p %, wide %s,
// narrow %S/%hs through the system code page, "(null)" for a NULL string,
// an unknown conversion prints its character.
enum class PrintfRules { Windows, C };

// Appends the formatted text to `out`, at most `limit` characters of it.
// Answers the number of characters appended.
size_t FormatPrintf(std::u16string& out, const WCHAR* format, PrintfArgs& args, PrintfRules rules,
                    size_t limit = SIZE_MAX);

}  // namespace plat::text

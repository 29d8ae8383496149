// Code page conversion. Tables are built once per code page from glibc's
// iconv and then patched where Windows' tables differ; UTF-8 is done here.
#include <iconv.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "plat/locale_settings.h"
#include "text_internal.h"
#include "win/string.h"

namespace {

// Marks units without a byte form. Zero would not do, since U+0000 maps to byte 0.
constexpr uint16_t kUnmapped = 0xFFFF;

// Filled by Build and constant afterwards, so readers use it without a lock.
struct Table {
    UINT codePage = 0;
    bool dbcs = false;
    std::array<char16_t, 256> single{};        // for non-lead bytes
    std::array<bool, 256> singleValid{};
    std::array<bool, 256> lead{};
    // Stays empty for single-byte pages, so it may be indexed only with a byte marked in lead.
    std::vector<char16_t> pairs;               // [lead * 256 + trail], 0 = undefined
    std::vector<uint16_t> reverse;             // UTF-16 unit -> byte or lead<<8|trail
    char16_t wideDefault = u'?';               // for undecodable bytes
};

// Owns one conversion descriptor. The descriptor carries state between calls, so an object must
// not be used by two threads at once.
struct Iconv {
    iconv_t cd;
    Iconv(const char* to, const char* from) : cd(iconv_open(to, from)) {}
    ~Iconv() {
        if (ok()) iconv_close(cd);
    }
    bool ok() const { return cd != reinterpret_cast<iconv_t>(-1); }
    // Converts `in` completely; returns bytes written or -1 (errno set).
    int Run(const char* in, size_t inLen, char* out, size_t outCap) {
        // Returns the descriptor to its initial state, so that an earlier input that failed or
        // stopped halfway does not affect this one.
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        char* ip = const_cast<char*>(in);
        char* op = out;
        size_t il = inLen, ol = outCap;
        if (iconv(cd, &ip, &il, &op, &ol) == static_cast<size_t>(-1)) return -1;
        // The call without input writes out what the converter still holds back; skipping it could
        // lose the end of the output.
        if (iconv(cd, nullptr, nullptr, &op, &ol) == static_cast<size_t>(-1)) return -1;
        return static_cast<int>(op - out);
    }
};

// Finds out a code page by trying it: each byte, each pair after a lead byte, and each UTF-16 unit
// in the other direction. Returns null if iconv lacks the page in either direction.
std::unique_ptr<Table> Build(UINT cp) {
    std::string name = "CP" + std::to_string(cp);
    // Naming the byte order keeps iconv from writing a byte order mark, which would upset the
    // length checks below.
    Iconv dec("UTF-16LE", name.c_str());
    Iconv enc(name.c_str(), "UTF-16LE");
    if (!dec.ok() || !enc.ok()) return nullptr;

    auto t = std::make_unique<Table>();
    t->codePage = cp;
    char out[16];
    for (int b = 0; b < 256; ++b) {
        char in = static_cast<char>(b);
        int n = dec.Run(&in, 1, out, sizeof out);
        // Two bytes are one UTF-16 unit, low byte first: AC 20 is U+20AC. Bytes that give anything
        // else stay invalid unless they turn out to be lead bytes.
        if (n == 2) {
            t->single[b] = static_cast<char16_t>(static_cast<uint8_t>(out[0]) | static_cast<uint8_t>(out[1]) << 8);
            t->singleValid[b] = true;
        } else if (n < 0 && errno == EINVAL) {
            // EINVAL means the input ended inside a character, so this byte wants a second one. A
            // byte that is simply undefined fails with a different error.
            t->lead[b] = true;
            t->dbcs = true;
        }
    }
    if (t->dbcs) {
        t->pairs.assign(256 * 256, 0);
        for (int l = 0; l < 256; ++l) {
            if (!t->lead[l]) continue;
            // Starts above the control codes and the space, which are not tried as trail bytes.
            for (int tr = 0x21; tr < 256; ++tr) {
                char in[2] = {static_cast<char>(l), static_cast<char>(tr)};
                // Pairs that do not decode to exactly one unit keep the 0 that stands for
                // undefined.
                if (dec.Run(in, 2, out, sizeof out) == 2)
                    t->pairs[l * 256 + tr] =
                        static_cast<char16_t>(static_cast<uint8_t>(out[0]) | static_cast<uint8_t>(out[1]) << 8);
            }
        }
    }
    // Has an entry for every possible unit, so lookups need no bounds check.
    t->reverse.assign(65536, kUnmapped);
    // Set by hand because the loop starts at 1.
    t->reverse[0] = 0;
    for (int c = 1; c < 65536; ++c) {
        // Halves of surrogate pairs are not characters and remain unmapped.
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        char in[2] = {static_cast<char>(c & 0xFF), static_cast<char>(c >> 8)};
        int n = enc.Run(in, 2, out, sizeof out);
        // A single byte is stored as it is, a pair as lead times 256 plus trail: on page 932,
        // U+3042 becomes 0x82A0. EncodeTable later tells the two apart by whether the value
        // exceeds 0xFF. Longer results stay unmapped.
        if (n == 1)
            t->reverse[c] = static_cast<uint8_t>(out[0]);
        else if (n == 2 && t->dbcs)
            t->reverse[c] = static_cast<uint16_t>(static_cast<uint8_t>(out[0]) << 8 | static_cast<uint8_t>(out[1]));
    }

    // Windows maps the bytes these tables leave undefined to fixed code
    // points, both ways.
    auto fix = [&](int b, char16_t c) {
        // Only gaps are filled; a byte that iconv defines or treats as a lead byte keeps its
        // meaning. Both directions are set together, so such a byte survives a round trip.
        if (t->singleValid[b] || t->lead[b]) return;
        t->single[b] = c;
        t->singleValid[b] = true;
        t->reverse[c] = static_cast<uint16_t>(b);
    };
    if (cp == 1252) {
        // Each of the five maps to the code point of the same value, such as 0x81 to U+0081.
        for (int b : {0x81, 0x8D, 0x8F, 0x90, 0x9D}) fix(b, static_cast<char16_t>(b));
    } else if (cp == 932) {
        fix(0x80, u'\u0080');
        fix(0xA0, u'\uF8F0');
        fix(0xFD, u'\uF8F1');
        fix(0xFE, u'\uF8F2');
        fix(0xFF, u'\uF8F3');
        // On this page undecodable bytes turn into U+30FB and not into a question mark.
        t->wideDefault = u'\u30FB';
    }
    return t;
}

// Builds a table on first use while holding the lock, so two threads cannot build the same page
// twice. Unknown pages are remembered as null and not tried again. Entries are not removed, so the
// returned pointer stays good for the life of the process.
const Table* GetTable(UINT cp) {
    static std::mutex lock;
    static auto* tables = new std::map<UINT, std::unique_ptr<Table>>;
    std::lock_guard<std::mutex> guard(lock);
    auto it = tables->find(cp);
    if (it == tables->end()) it = tables->emplace(cp, Build(cp)).first;
    return it->second.get();
}

bool IsTrailCandidate(uint8_t b) { return b >= 0x40 && b <= 0xFC && b != 0x7F; }

// Decoding. Returns false on an invalid sequence when `strict`.
bool DecodeTable(const Table& t, const uint8_t* s, size_t n, bool strict, std::u16string& out) {
    // No step in the header, because a character takes one or two bytes.
    for (size_t i = 0; i < n;) {
        uint8_t b = s[i];
        if (t.lead[b]) {
            // On page 932 the bytes 82 A0 append U+3042 and move on by two. A lead byte at the
            // very end of the input falls through to the error handling, like an undefined pair.
            if (i + 1 < n && t.pairs[b * 256 + s[i + 1]] != 0) {
                out += t.pairs[b * 256 + s[i + 1]];
                i += 2;
                continue;
            }
            if (strict) return false;
            out += t.wideDefault;
            // A plausible trail byte belongs to the undefined character;
            // anything else (a terminator, ASCII) stands on its own.
            i += (i + 1 < n && IsTrailCandidate(s[i + 1])) ? 2 : 1;
            continue;
        }
        if (!t.singleValid[b]) {
            if (strict) return false;
            out += t.wideDefault;
        } else {
            out += t.single[b];
        }
        ++i;
    }
    return true;
}

// Decodes sequences of one to four bytes. A bad sequence ends a strict run with false, leaving the
// text decoded so far in out; otherwise it becomes one U+FFFD.
bool DecodeUtf8(const uint8_t* s, size_t n, bool strict, std::u16string& out) {
    for (size_t i = 0; i < n;) {
        uint8_t b = s[i];
        uint32_t cp;
        size_t len;
        uint32_t min;
        if (b < 0x80) {
            out += static_cast<char16_t>(b);
            ++i;
            continue;
        } else if ((b & 0xE0) == 0xC0) {
            // The minimum is the smallest value that needs this length. It exposes overlong forms:
            // C0 80 decodes to 0, which is below 0x80.
            cp = b & 0x1F, len = 2, min = 0x80;
        } else if ((b & 0xF0) == 0xE0) {
            cp = b & 0x0F, len = 3, min = 0x800;
        } else if ((b & 0xF8) == 0xF0) {
            cp = b & 0x07, len = 4, min = 0x10000;
        } else {
            // A continuation byte without a start, or a byte of F8 and above, cannot begin a
            // character.
            if (strict) return false;
            out += u'\uFFFD';
            ++i;
            continue;
        }
        size_t k = 1;
        // Stops at the first byte that is not a continuation, so k ends up as the number of bytes
        // that belong to this sequence.
        for (; k < len && i + k < n && (s[i + k] & 0xC0) == 0x80; ++k) cp = cp << 6 | (s[i + k] & 0x3F);
        // Rejects, in this order, sequences cut short, overlong forms, values beyond Unicode and
        // encoded surrogates.
        if (k < len || cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            if (strict) return false;
            out += u'\uFFFD';
            // Skips only what was consumed, so the byte that broke the sequence is read afresh: E3
            // 81 41 gives U+FFFD and then the letter A.
            i += k;
            continue;
        }
        if (cp >= 0x10000) {
            // U+1F600 leaves 0xF600 here; its upper part 0x3D gives D83D and its lower ten bits
            // 0x200 give DE00.
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (cp >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
        i += len;
    }
    return true;
}

// Encoding: one byte sequence per character, so that a short buffer
// can be cut between characters only.
struct Encoded {
    std::vector<std::string> chars;
    // Set by EncodeTable when a character has no byte form; EncodeUtf8 reports through invalid
    // instead.
    bool usedDefault = false;
    bool invalid = false;
};

// Joins surrogate pairs and writes each character as an entry of its own. It does not stop at bad
// input; the caller decides what the invalid flag means.
void EncodeUtf8(const char16_t* s, size_t n, Encoded& e) {
    for (size_t i = 0; i < n; ++i) {
        uint32_t cp = s[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < n && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            // The low half has been used up together with the high one.
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            // A half without its partner is written as U+FFFD, the bytes EF BF BD, and flagged.
            e.invalid = true;
            cp = 0xFFFD;
        }
        std::string c;
        if (cp < 0x80) {
            c += static_cast<char>(cp);
        } else if (cp < 0x800) {
            // The shift binds tighter than the bitwise or: U+00E9 gives C3 and then A9.
            c += static_cast<char>(0xC0 | cp >> 6);
            c += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            // U+20AC gives E2 82 AC.
            c += static_cast<char>(0xE0 | cp >> 12);
            c += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
            c += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            c += static_cast<char>(0xF0 | cp >> 18);
            c += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
            c += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
            c += static_cast<char>(0x80 | (cp & 0x3F));
        }
        e.chars.push_back(std::move(c));
    }
}

// Looks each unit up in the reverse table and puts defaultChar, which may be one or two bytes,
// where there is no entry.
void EncodeTable(const Table& t, const char16_t* s, size_t n, const std::string& defaultChar, Encoded& e) {
    for (size_t i = 0; i < n; ++i) {
        char16_t c = s[i];
        // Surrogates are beyond what the table can express, so they take the default path without
        // a lookup.
        uint16_t m = (c >= 0xD800 && c <= 0xDFFF) ? kUnmapped : t.reverse[c];
        if (m == kUnmapped) {
            // A surrogate pair is one character and gets one default.
            if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) ++i;
            e.usedDefault = true;
            e.chars.push_back(defaultChar);
        } else if (m > 0xFF) {
            // The lead byte sits in the upper half and has to be written first.
            e.chars.push_back(std::string{static_cast<char>(m >> 8), static_cast<char>(m & 0xFF)});
        } else {
            e.chars.push_back(std::string(1, static_cast<char>(m)));
        }
    }
}

// Replaces the symbolic page numbers by the configured ones. The thread's page is taken to be the
// system's ANSI page.
UINT Resolve(UINT cp) {
    switch (cp) {
        case CP_ACP:
        case CP_THREAD_ACP:
            return plat::locale::SystemCodePage();
        case CP_OEMCP:
            return plat::locale::OemCodePage();
        default:
            return cp;
    }
}

}  // namespace

namespace plat::text {

UINT ResolveCodePage(UINT codePage) { return Resolve(codePage); }

// Does not fail: bad bytes are replaced, and for a page without a table ASCII passes through while
// other bytes become question marks.
std::u16string Widen(UINT codePage, std::string_view bytes) {
    UINT cp = Resolve(codePage);
    std::u16string out;
    auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
    if (cp == CP_UTF8) {
        DecodeUtf8(s, bytes.size(), false, out);
    } else if (const Table* t = GetTable(cp)) {
        DecodeTable(*t, s, bytes.size(), false, out);
    } else {
        for (uint8_t b : bytes) out += static_cast<char16_t>(b < 0x80 ? b : u'?');
    }
    return out;
}

// The counterpart of Widen: characters without a byte form turn into question marks, and lone
// surrogates into U+FFFD under UTF-8. The caller is not told of either.
std::string Narrow(UINT codePage, std::u16string_view text) {
    UINT cp = Resolve(codePage);
    Encoded e;
    if (cp == CP_UTF8) {
        EncodeUtf8(text.data(), text.size(), e);
    } else if (const Table* t = GetTable(cp)) {
        EncodeTable(*t, text.data(), text.size(), "?", e);
    } else {
        for (char16_t c : text) e.chars.push_back(std::string(1, c < 0x80 ? static_cast<char>(c) : '?'));
    }
    std::string out;
    for (auto& c : e.chars) out += c;
    return out;
}

// Tries a strict pass first, just to learn whether the input is well formed, and decodes again
// with replacements if it is not. The caller gets usable text either way, and ok says which case
// it was.
std::u16string FromUtf8(std::string_view bytes, bool* ok) {
    auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
    std::u16string out;
    bool clean = DecodeUtf8(s, bytes.size(), true, out);
    if (!clean) {
        out.clear();
        DecodeUtf8(s, bytes.size(), false, out);
    }
    if (ok) *ok = clean;
    return out;
}

// Like FromUtf8, delivers text even for bad input; ok turns false if a lone surrogate had to be
// replaced.
std::string ToUtf8(std::u16string_view text, bool* ok) {
    Encoded e;
    EncodeUtf8(text.data(), text.size(), e);
    std::string out;
    for (auto& c : e.chars) out += c;
    if (ok) *ok = !e.invalid;
    return out;
}

// Size of the character at p, for walking a null-terminated string; 0 means its end.
size_t CharBytes(UINT codePage, const char* p) {
    if (*p == 0) return 0;
    UINT cp = Resolve(codePage);
    if (cp == CP_UTF8) {
        // Counts continuation bytes without checking the first byte. The terminator is not a
        // continuation, so the count cannot run past the end.
        size_t n = 1;
        while (n < 4 && (static_cast<uint8_t>(p[n]) & 0xC0) == 0x80) ++n;
        return n;
    }
    const Table* t = GetTable(cp);
    // A lead byte directly before the terminator counts as one byte, so a walk does not step over
    // the end.
    if (t && t->lead[static_cast<uint8_t>(*p)] && p[1] != 0) return 2;
    return 1;
}

}  // namespace plat::text

UINT WINAPI GetACP(void) { return plat::locale::SystemCodePage(); }
UINT WINAPI GetOEMCP(void) { return plat::locale::OemCodePage(); }

BOOL WINAPI IsValidCodePage(UINT CodePage) {
    if (CodePage == CP_UTF8) return TRUE;
    // These numbers stand for a setting and not for a page, so they are refused here although most
    // functions resolve them.
    if (CodePage == CP_ACP || CodePage == CP_OEMCP || CodePage == CP_THREAD_ACP || CodePage == CP_MACCP)
        return FALSE;
    // The first query for a page builds its whole table, so it costs far more than later ones.
    return GetTable(CodePage) != nullptr;
}

BOOL WINAPI GetCPInfo(UINT CodePage, LPCPINFO lpCPInfo) {
    UINT cp = Resolve(CodePage);
    if (!lpCPInfo) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Unused lead byte entries must be zero, since zeros end the list of ranges.
    std::memset(lpCPInfo, 0, sizeof *lpCPInfo);
    lpCPInfo->DefaultChar[0] = '?';
    if (cp == CP_UTF8) {
        lpCPInfo->MaxCharSize = 4;
        return TRUE;
    }
    const Table* t = GetTable(cp);
    if (!t) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    lpCPInfo->MaxCharSize = t->dbcs ? 2 : 1;
    int k = 0;
    // Collects runs of lead bytes as pairs of first and last: leads 0x81 to 0x9F and 0xE0 to 0xFC
    // give 81 9F E0 FC. Each run writes two entries, hence the check on k + 1.
    for (int b = 0; b < 256 && k + 1 < MAX_LEADBYTES;) {
        if (!t->lead[b]) {
            ++b;
            continue;
        }
        int first = b;
        while (b + 1 < 256 && t->lead[b + 1]) ++b;
        lpCPInfo->LeadByte[k++] = static_cast<BYTE>(first);
        lpCPInfo->LeadByte[k++] = static_cast<BYTE>(b);
        ++b;
    }
    return TRUE;
}

// FALSE has two meanings: not a lead byte, or an unknown page, in which case the last error is
// set. UTF-8 has no lead bytes in this sense and gives FALSE without an error.
BOOL WINAPI IsDBCSLeadByteEx(UINT CodePage, BYTE TestChar) {
    UINT cp = Resolve(CodePage);
    if (cp == CP_UTF8) return FALSE;
    const Table* t = GetTable(cp);
    if (!t) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return t->lead[TestChar] ? TRUE : FALSE;
}

BOOL WINAPI IsDBCSLeadByte(BYTE TestChar) { return IsDBCSLeadByteEx(CP_ACP, TestChar); }

int WINAPI MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR lpMultiByteStr, int cbMultiByte,
                               LPWSTR lpWideCharStr, int cchWideChar) {
    // A length of -1 asks for the terminator to be searched; zero and other negative lengths are
    // errors. A null output pointer is accepted only with a size of 0.
    if (!lpMultiByteStr || cbMultiByte == 0 || cbMultiByte < -1 || cchWideChar < 0 ||
        (cchWideChar > 0 && !lpWideCharStr)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    UINT cp = Resolve(CodePage);
    DWORD allowed = cp == CP_UTF8 ? MB_ERR_INVALID_CHARS
                                  : (MB_PRECOMPOSED | MB_COMPOSITE | MB_USEGLYPHCHARS | MB_ERR_INVALID_CHARS);
    if ((dwFlags & ~allowed) || ((dwFlags & MB_PRECOMPOSED) && (dwFlags & MB_COMPOSITE))) {
        SetLastError(ERROR_INVALID_FLAGS);
        return 0;
    }
    // With -1 the terminator is converted and counted too. With an explicit length the output gets
    // a terminator only if the input contained one.
    size_t n = cbMultiByte == -1 ? std::strlen(lpMultiByteStr) + 1 : static_cast<size_t>(cbMultiByte);
    auto* s = reinterpret_cast<const uint8_t*>(lpMultiByteStr);
    bool strict = (dwFlags & MB_ERR_INVALID_CHARS) != 0;
    std::u16string out;
    bool ok;
    if (cp == CP_UTF8) {
        ok = DecodeUtf8(s, n, strict, out);
    } else {
        const Table* t = GetTable(cp);
        if (!t) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
        ok = DecodeTable(*t, s, n, strict, out);
    }
    if (!ok) {
        SetLastError(ERROR_NO_UNICODE_TRANSLATION);
        return 0;
    }
    // A size of 0 asks for the number of units needed and writes nothing.
    if (cchWideChar == 0) return static_cast<int>(out.size());
    if (out.size() > static_cast<size_t>(cchWideChar)) {
        // Fill what fits, never half a surrogate pair.
        size_t fit = static_cast<size_t>(cchWideChar);
        // With room for 3 units and the text ab followed by a surrogate pair, unit 3 would be the
        // high half, so only 2 are copied. The call still returns 0, though the buffer has been
        // written to.
        if (out[fit - 1] >= 0xD800 && out[fit - 1] <= 0xDBFF) --fit;
        std::memcpy(lpWideCharStr, out.data(), fit * sizeof(WCHAR));
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(lpWideCharStr, out.data(), out.size() * sizeof(WCHAR));
    return static_cast<int>(out.size());
}

// Encodes the whole text into characters first and then either measures or copies them, so both
// kinds of call agree on the size.
int WINAPI WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWSTR lpWideCharStr, int cchWideChar,
                               LPSTR lpMultiByteStr, int cbMultiByte, LPCSTR lpDefaultChar,
                               LPBOOL lpUsedDefaultChar) {
    if (!lpWideCharStr || cchWideChar == 0 || cchWideChar < -1 || cbMultiByte < 0 ||
        (cbMultiByte > 0 && !lpMultiByteStr)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    UINT cp = Resolve(CodePage);
    size_t n = cchWideChar == -1 ? static_cast<size_t>(lstrlenW(lpWideCharStr)) + 1 : static_cast<size_t>(cchWideChar);
    Encoded e;
    if (cp == CP_UTF8) {
        // UTF-8 can encode every character, so a default character has no use there and even
        // asking about it is an error.
        if (lpDefaultChar || lpUsedDefaultChar) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
        if (dwFlags & ~static_cast<DWORD>(WC_ERR_INVALID_CHARS)) {
            SetLastError(ERROR_INVALID_FLAGS);
            return 0;
        }
        EncodeUtf8(lpWideCharStr, n, e);
        // Without the flag, lone surrogates go out as U+FFFD and the call succeeds.
        if (e.invalid && (dwFlags & WC_ERR_INVALID_CHARS)) {
            SetLastError(ERROR_NO_UNICODE_TRANSLATION);
            return 0;
        }
    } else {
        DWORD allowed = WC_COMPOSITECHECK | WC_DISCARDNS | WC_SEPCHARS | WC_DEFAULTCHAR | WC_NO_BEST_FIT_CHARS;
        if (dwFlags & ~allowed) {
            SetLastError(ERROR_INVALID_FLAGS);
            return 0;
        }
        const Table* t = GetTable(cp);
        if (!t) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
        std::string def = "?";
        if (lpDefaultChar && *lpDefaultChar) {
            // The default takes two bytes only if the first is a lead byte on this page and
            // another byte follows; anything beyond that is ignored.
            bool two = t->lead[static_cast<uint8_t>(lpDefaultChar[0])] && lpDefaultChar[1] != 0;
            def.assign(lpDefaultChar, two ? 2 : 1);
        }
        EncodeTable(*t, lpWideCharStr, n, def, e);
        // Set before the size is looked at, so a call that only measures, or fails for lack of
        // room, reports it too.
        if (lpUsedDefaultChar) *lpUsedDefaultChar = e.usedDefault ? TRUE : FALSE;
    }
    size_t total = 0;
    for (auto& c : e.chars) total += c.size();
    if (cbMultiByte == 0) return static_cast<int>(total);
    // Whole characters only: a double-byte character that does not fit
    // is left out rather than cut after its lead byte.
    size_t pos = 0;
    for (auto& c : e.chars) {
        // Earlier characters are already in the buffer at this point. With 3 bytes of room and two
        // double-byte characters, the first is written, the second would need 2 + 2, and the call
        // returns 0.
        if (pos + c.size() > static_cast<size_t>(cbMultiByte)) {
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return 0;
        }
        std::memcpy(lpMultiByteStr + pos, c.data(), c.size());
        pos += c.size();
    }
    return static_cast<int>(pos);
}

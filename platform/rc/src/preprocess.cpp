// The compiler's preprocessor: comments, line splices, #include, object-like
// #define/#undef and #if/#ifdef/#ifndef/#elif/#else/#endif. Script files
// (.rc, .rc2, .dlg) contribute tokens; other included files (headers)
// contribute only their directives, so a C header of ids can be shared with
// the code.
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>

#include "rc_internal.h"

namespace fs = std::filesystem;

namespace korv::rc {

// Turns script text into one flat token list that ends with an End token, and supplies the case
// and UTF-8 helpers used along the way. LogicalLines first joins continued lines and strips
// comments, then ProcessText either acts on a line as a directive or passes it through Tokenize
// and Emit, which expands macros. Includes recurse into ProcessText and share one macro table, so
// a definition in a header affects the lines after its #include. Tokens and errors carry an index
// into the file list, which Preprocess turns into a path when an error leaves.
bool SameIgnoreCase(const std::string& a, const char* b) {
    size_t n = std::char_traits<char>::length(b);
    if (a.size() != n) return false;
    for (size_t i = 0; i < n; ++i)
        if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// Only a to z change; other letters, such as é, keep their case, so the result does not depend on
// the locale.
std::u16string UpperName(const std::u16string& s) {
    std::u16string r = s;
    for (auto& c : r)
        if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
    return r;
}

// The lead byte gives the sequence length and the first bits of the code point; each following
// byte adds six more. The bytes C3 A9 give 3 << 6 | 0x29 = 0xE9. A stray continuation byte or a
// sequence cut short throws at the given file and line.
std::u16string Utf8ToUtf16(const std::string& s, int file, int line) {
    std::u16string out;
    for (size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        uint32_t cp;
        int extra;
        if (c < 0x80) {
            cp = c;
            extra = 0;
        } else if ((c & 0xE0) == 0xC0) {
            cp = c & 0x1F;
            extra = 1;
        } else if ((c & 0xF0) == 0xE0) {
            cp = c & 0x0F;
            extra = 2;
        } else if ((c & 0xF8) == 0xF0) {
            cp = c & 0x07;
            extra = 3;
        } else {
            throw Error(file, line, "invalid UTF-8 in string");
        }
        for (int k = 1; k <= extra; ++k) {
            if (i + k >= s.size()) throw Error(file, line, "invalid UTF-8 in string");
            unsigned char d = static_cast<unsigned char>(s[i + k]);
            if ((d & 0xC0) != 0x80) throw Error(file, line, "invalid UTF-8 in string");
            cp = (cp << 6) | (d & 0x3F);
        }
        i += 1 + extra;
        if (cp >= 0x10000) {
            // Code points above 0xFFFF become a surrogate pair. For U+1F600 the remainder is
            // 0xF600, whose top bits 0x3D give 0xD83D and whose low ten bits 0x200 give 0xDE00.
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

namespace {

// The cast matters because isalpha is undefined for negative values, which bytes above 0x7F have
// where char is signed.
bool IsIdentStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool IsIdentChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Splits one logical line into tokens.
void Tokenize(const std::string& s, int file, int line, std::vector<Token>& out) {
    size_t i = 0;
    auto fail = [&](const std::string& what) { throw Error(file, line, what); };
    while (i < s.size()) {
        char c = s[i];
        if (std::isspace(static_cast<unsigned char>(c))) {
            ++i;
            continue;
        }
        Token t;
        t.file = file;
        t.line = line;
        // Tested before identifiers, or the L of L"text" would become a name of its own.
        bool wide = (c == 'L' || c == 'l') && i + 1 < s.size() && s[i + 1] == '"';
        if (c == '"' || wide) {
            if (wide) ++i;
            ++i;
            std::string raw;  // UTF-8 bytes, escapes already applied except \x with wide values
            std::u16string out16;
            // Numeric escapes are finished UTF-16 units and must not pass through the UTF-8
            // decoder. Converting the pending bytes before such a unit is appended keeps the
            // characters in order.
            auto flush = [&] {
                out16 += Utf8ToUtf16(raw, file, line);
                raw.clear();
            };
            bool closed = false;
            while (i < s.size()) {
                char d = s[i];
                if (d == '"') {
                    if (i + 1 < s.size() && s[i + 1] == '"') {  // "" is a quote
                        raw.push_back('"');
                        i += 2;
                        continue;
                    }
                    ++i;
                    closed = true;
                    break;
                }
                if (d == '\\' && i + 1 < s.size()) {
                    char e = s[i + 1];
                    i += 2;
                    switch (e) {
                    case 'n': raw.push_back('\n'); break;
                    case 't': raw.push_back('\t'); break;
                    case 'r': raw.push_back('\r'); break;
                    case 'a': raw.push_back('\a'); break;
                    case 'b': raw.push_back('\b'); break;
                    case 'f': raw.push_back('\f'); break;
                    case 'v': raw.push_back('\v'); break;
                    case '\\': raw.push_back('\\'); break;
                    case '"': raw.push_back('"'); break;
                    case '\'': raw.push_back('\''); break;
                    case 'x':
                    case 'X': {
                        uint32_t v = 0;
                        int n = 0;
                        // The digit limit decides where the escape ends: "\x414" is 0x41 followed
                        // by the character 4, while L"\x414" is the single unit 0x414.
                        int maxDigits = wide ? 4 : 2;
                        while (n < maxDigits && i < s.size() && std::isxdigit(static_cast<unsigned char>(s[i]))) {
                            v = v * 16 + static_cast<uint32_t>(std::isdigit(static_cast<unsigned char>(s[i]))
                                                                   ? s[i] - '0'
                                                                   : std::tolower(s[i]) - 'a' + 10);
                            ++i;
                            ++n;
                        }
                        if (n == 0) fail("\\x without hex digits in string");
                        flush();
                        out16.push_back(static_cast<char16_t>(v));
                        break;
                    }
                    default:
                        // Octal escapes take up to three digits: \101 is (1 * 8 + 0) * 8 + 1 = 65,
                        // the letter A.
                        if (e >= '0' && e <= '7') {
                            uint32_t v = static_cast<uint32_t>(e - '0');
                            int n = 1;
                            while (n < 3 && i < s.size() && s[i] >= '0' && s[i] <= '7') {
                                v = v * 8 + static_cast<uint32_t>(s[i] - '0');
                                ++i;
                                ++n;
                            }
                            flush();
                            out16.push_back(static_cast<char16_t>(v));
                        } else {
                            // Unknown escapes keep their backslash, so "\q" stays two characters.
                            raw.push_back('\\');
                            raw.push_back(e);
                        }
                    }
                    continue;
                }
                raw.push_back(d);
                ++i;
            }
            // The text is a single logical line, so a string can continue on the next physical
            // line only through a backslash splice.
            if (!closed) fail("unterminated string");
            flush();
            t.kind = Token::Str;
            t.str = std::move(out16);
            t.wide = wide;
            out.push_back(std::move(t));
            continue;
        }
        if (IsIdentStart(c)) {
            size_t b = i;
            while (i < s.size() && IsIdentChar(s[i])) ++i;
            t.kind = Token::Ident;
            t.text = s.substr(b, i - b);
            out.push_back(std::move(t));
            continue;
        }
        if (std::isdigit(static_cast<unsigned char>(c))) {
            uint64_t v = 0;
            if (c == '0' && i + 1 < s.size() && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
                i += 2;
                size_t b = i;
                while (i < s.size() && std::isxdigit(static_cast<unsigned char>(s[i]))) {
                    // Masking at each step keeps the low 32 bits, so long literals wrap:
                    // 0x123456789 becomes 0x23456789.
                    v = (v * 16 + static_cast<uint64_t>(std::isdigit(static_cast<unsigned char>(s[i]))
                                                              ? s[i] - '0'
                                                              : std::tolower(s[i]) - 'a' + 10)) &
                        0xFFFFFFFFu;
                    ++i;
                }
                if (i == b) fail("bad hexadecimal number");
            } else {
                // A leading 0 has no octal meaning here: 010 reads as ten.
                while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) {
                    v = (v * 10 + static_cast<uint64_t>(s[i] - '0')) & 0xFFFFFFFFu;
                    ++i;
                }
            }
            while (i < s.size() && (s[i] == 'L' || s[i] == 'l' || s[i] == 'U' || s[i] == 'u')) {
                // L marks the number as long; U is accepted and leaves no trace in the token.
                if (s[i] == 'L' || s[i] == 'l') t.isLong = true;
                ++i;
            }
            // Letters or underscores straight after the digits are an error, so 12abc does not
            // split into a number and a name.
            if (i < s.size() && IsIdentChar(s[i])) fail("bad number");
            t.kind = Token::Num;
            t.value = static_cast<uint32_t>(v);
            out.push_back(std::move(t));
            continue;
        }
        if (c == '\'') {
            // A character constant (headers sometimes use them).
            if (i + 2 < s.size() && s[i + 2] == '\'') {
                t.kind = Token::Num;
                t.value = static_cast<unsigned char>(s[i + 1]);
                i += 3;
                out.push_back(std::move(t));
                continue;
            }
            fail("bad character constant");
        }
        // Tried before the single characters, or "<<" would come out as two "<" tokens.
        static const char* twoChar[] = {"<<", ">>", "<=", ">=", "==", "!=", "&&", "||"};
        bool matched = false;
        for (const char* op : twoChar) {
            if (s.compare(i, 2, op) == 0) {
                t.kind = Token::Punct;
                t.text = op;
                i += 2;
                matched = true;
                break;
            }
        }
        if (!matched) {
            // Punctuation outside this set, such as ';' or '.', stops the script. Headers do not
            // meet this on ordinary lines, which are not tokenized for them.
            if (std::string(",|&+-*/%~!(){}<>=^?:").find(c) == std::string::npos)
                fail(std::string("unexpected character '") + c + "'");
            t.kind = Token::Punct;
            t.text = std::string(1, c);
            ++i;
        }
        out.push_back(std::move(t));
    }
}

struct Macro {
    std::string body;  // raw text, tokenized when used
    int file = 0;
    int line = 0;
    // Recorded at #define, but refused only when the macro is used, so shared headers may define
    // such macros freely.
    bool functionLike = false;
};

// The number is that of the first physical line, so an error in a continued statement points at
// its beginning.
struct Line {
    int number;
    std::string text;
};

// Splices continued lines and removes comments, keeping line numbers.
std::vector<Line> LogicalLines(const std::string& text, int file) {
    std::vector<Line> phys;
    {
        std::string cur;
        int n = 1;
        for (size_t i = 0; i <= text.size(); ++i) {
            // The extra pass at text.size() stores the last line even without a final newline.
            // Text that does end in a newline gets one more empty line, which ProcessText skips.
            if (i == text.size() || text[i] == '\n') {
                if (!cur.empty() && cur.back() == '\r') cur.pop_back();
                phys.push_back({n++, cur});
                cur.clear();
            } else {
                cur.push_back(text[i]);
            }
        }
    }
    std::vector<Line> out;
    // Lives outside the loop because a block comment may span lines; inString starts afresh for
    // each logical line.
    bool inBlock = false;
    for (size_t k = 0; k < phys.size(); ++k) {
        Line line = phys[k];
        // Splicing runs before comments are removed, so a // comment ending in a backslash
        // swallows the next line too. Advancing k here keeps the outer loop from visiting the
        // joined lines again.
        while (!line.text.empty() && line.text.back() == '\\' && k + 1 < phys.size()) {
            line.text.pop_back();
            line.text += phys[++k].text;
        }
        std::string clean;
        bool inString = false;
        const std::string& s = line.text;
        for (size_t i = 0; i < s.size(); ++i) {
            if (inBlock) {
                if (s.compare(i, 2, "*/") == 0) {
                    inBlock = false;
                    ++i;
                    clean.push_back(' ');
                }
                continue;
            }
            if (inString) {
                clean.push_back(s[i]);
                // The escaped character is copied along with its backslash, so \" does not end the
                // string. A doubled quote closes and at once reopens it, which leaves the text
                // unchanged.
                if (s[i] == '\\' && i + 1 < s.size()) {
                    clean.push_back(s[++i]);
                } else if (s[i] == '"') {
                    inString = false;
                }
                continue;
            }
            if (s[i] == '"') {
                inString = true;
                clean.push_back(s[i]);
            } else if (s.compare(i, 2, "//") == 0) {
                break;
            } else if (s.compare(i, 2, "/*") == 0) {
                inBlock = true;
                ++i;
            } else {
                clean.push_back(s[i]);
            }
        }
        out.push_back({line.number, clean});
    }
    (void)file;
    return out;
}

bool IsScriptFile(const std::string& path) {
    std::string ext = fs::path(path).extension().string();
    return SameIgnoreCase(ext, ".rc") || SameIgnoreCase(ext, ".rc2") || SameIgnoreCase(ext, ".dlg");
}

// Headers whose constants the compiler always knows; including them is a no-op.
bool IsSystemHeader(const std::string& name) {
    // Callers pass the bare file name, so these headers are skipped whatever directory the
    // #include gives.
    for (const char* h : {"windows.h", "winres.h", "winresrc.h", "winver.h", "afxres.h", "winuser.h", "commctrl.h"})
        if (SameIgnoreCase(name, h)) return true;
    return false;
}

// Carries the macro table and the growing result through one Run, which moves the result out; use
// a new instance for each script.
class Preprocessor {
public:
    explicit Preprocessor(const Options& options) : options_(options) {
        // Language ids used by LANGUAGE statements; headers may define more.
        static const std::pair<const char*, const char*> langs[] = {
            {"LANG_NEUTRAL", "0x00"},       {"LANG_ENGLISH", "0x09"},          {"LANG_JAPANESE", "0x11"},
            {"LANG_GERMAN", "0x07"},        {"LANG_FRENCH", "0x0c"},           {"SUBLANG_NEUTRAL", "0x00"},
            {"SUBLANG_DEFAULT", "0x01"},    {"SUBLANG_SYS_DEFAULT", "0x02"},   {"SUBLANG_ENGLISH_US", "0x01"},
            {"SUBLANG_ENGLISH_UK", "0x02"}, {"SUBLANG_JAPANESE_JAPAN", "0x01"}, {"RC_INVOKED", "1"}};
        for (auto& [n, v] : langs) macros_[n] = Macro{v, 0, 0, false};
        // Applied after the built-in names, so a define from the options replaces one of them. A
        // define without a value becomes 1 and therefore counts as true in #if.
        for (auto& [n, v] : options.defines) macros_[n] = Macro{v.empty() ? "1" : v, 0, 0, false};
    }

    Preprocessed Run(const std::string& text, const std::string& path) {
        result_.files.push_back(path);  // index 0 is the script
        // These run before the script with script set to false, so they supply macros but no
        // tokens.
        for (const auto& pre : options_.preincludes) {
            auto found = FindInclude(pre, "", true);
            if (!found) throw Error(0, 0, "cannot find header '" + pre + "' (add -I)");
            ProcessFile(*found, ReadFile(*found, 0, 0), false, 1);
        }
        ProcessText(text, 0, true, 0);
        Token end;
        end.kind = Token::End;
        end.file = 0;
        // A parser error at the end of input, such as a missing END, then points at the last line
        // of the main script that gave tokens.
        end.line = lastLine_;
        result_.tokens.push_back(end);
        return std::move(result_);
    }

    const std::vector<std::string>& Files() const { return result_.files; }

private:
    std::string ReadFile(const std::string& path, int fromFile, int fromLine) {
        std::ifstream in(path, std::ios::binary);
        if (!in) throw Error(fromFile, fromLine, "cannot open '" + path + "'");
        std::stringstream ss;
        ss << in.rdbuf();
        std::string s = ss.str();
        // A UTF-8 byte order mark would otherwise stand before the first character, and a
        // directive on the first line would not be seen as one.
        if (s.size() >= 3 && s.compare(0, 3, "\xEF\xBB\xBF") == 0) s.erase(0, 3);
        return s;
    }

    // Quoted names are looked for beside the including file, then in the include directories, then
    // in the current directory. Angle names use the include directories alone. The first regular
    // file wins.
    std::optional<std::string> FindInclude(const std::string& name, const std::string& fromDir, bool angle) {
        std::vector<std::string> dirs;
        if (!angle && !fromDir.empty()) dirs.push_back(fromDir);
        for (auto& d : options_.includeDirs) dirs.push_back(d);
        if (!angle) dirs.push_back(".");
        std::string n = name;
        // Scripts may write paths with backslashes, which only some platforms accept as
        // separators.
        std::replace(n.begin(), n.end(), '\\', '/');
        if (!n.empty() && n[0] == '/') return fs::exists(n) ? std::optional<std::string>(n) : std::nullopt;
        for (auto& d : dirs) {
            fs::path p = fs::path(d) / n;
            // With the error code, an unreadable directory counts as not found instead of
            // throwing.
            std::error_code ec;
            if (fs::is_regular_file(p, ec)) return p.lexically_normal().string();
        }
        return std::nullopt;
    }

    void ProcessFile(const std::string& path, const std::string& text, bool script, int depth) {
        // The path is added before its text is processed, so the index handed on is this file's
        // own. Nested includes append more entries, and a file included twice is listed twice.
        result_.files.push_back(path);
        ProcessText(text, static_cast<int>(result_.files.size()) - 1, script, depth);
    }

    // State of one open #if. active applies to the current branch, while taken remembers that some
    // branch has been chosen, so later #elif and #else branches stay off. parentActive keeps
    // branches off inside a skipped region.
    struct Cond {
        bool parentActive;
        bool active;
        bool taken;
        bool elseSeen;
    };

    void ProcessText(const std::string& text, int file, bool script, int depth) {
        // Ends runaway recursion when a file includes itself, directly or through others.
        if (depth > 32) throw Error(file, 1, "#include nested too deeply");
        // Local to the call, so conditionals must be closed in the file that opened them.
        std::vector<Cond> conds;
        auto active = [&] { return conds.empty() || conds.back().active; };
        // Copied into a string because nested includes grow result_.files, which can move its
        // elements.
        std::string dir = fs::path(result_.files[static_cast<size_t>(file)]).parent_path().string();
        for (const Line& line : LogicalLines(text, file)) {
            size_t p = line.text.find_first_not_of(" \t\f\v");
            if (p == std::string::npos) continue;
            if (line.text[p] != '#') {
                // Other lines of a header are dropped before tokenizing, so C declarations in it
                // cannot cause errors.
                if (script && active()) {
                    std::vector<Token> raw;
                    Tokenize(line.text, file, line.number, raw);
                    // Each token starts with no macros hidden, so the same macro can appear
                    // several times on a line.
                    for (auto& t : raw) Emit(t, result_.tokens, {});
                    if (file == 0) lastLine_ = line.number;
                }
                continue;
            }
            // A directive.
            size_t q = line.text.find_first_not_of(" \t", p + 1);
            std::string rest = q == std::string::npos ? "" : line.text.substr(q);
            size_t e = 0;
            while (e < rest.size() && IsIdentChar(rest[e])) ++e;
            std::string name = rest.substr(0, e);
            std::string arg = rest.substr(e);
            size_t a = arg.find_first_not_of(" \t");
            arg = a == std::string::npos ? "" : arg.substr(a);
            while (!arg.empty() && std::isspace(static_cast<unsigned char>(arg.back()))) arg.pop_back();
            auto fail = [&](const std::string& what) { throw Error(file, line.number, what); };

            if (name == "ifdef" || name == "ifndef") {
                std::string id = FirstIdent(arg);
                if (id.empty()) fail("#" + name + " needs a name");
                bool def = macros_.count(id) != 0;
                bool cond = name == "ifdef" ? def : !def;
                // Inside a skipped region taken may be true although active is false; parentActive
                // still keeps the later branches off.
                conds.push_back({active(), active() && cond, cond, false});
            } else if (name == "if") {
                // The short circuit leaves expressions in skipped regions unevaluated, so errors
                // in them do not matter.
                bool cond = active() && EvalIf(arg, file, line.number, script);
                conds.push_back({active(), cond, cond, false});
            } else if (name == "elif") {
                if (conds.empty() || conds.back().elseSeen) fail("#elif without #if");
                Cond& c = conds.back();
                // Not evaluated once a branch has been taken: after "#if 1", the expression of an
                // #elif may be anything.
                bool cond = !c.taken && c.parentActive && EvalIf(arg, file, line.number, script);
                c.active = cond;
                c.taken = c.taken || cond;
            } else if (name == "else") {
                if (conds.empty() || conds.back().elseSeen) fail("#else without #if");
                Cond& c = conds.back();
                c.active = c.parentActive && !c.taken;
                // Together with elseSeen this rejects a second #else or a later #elif in the same
                // conditional.
                c.taken = true;
                c.elseSeen = true;
            } else if (name == "endif") {
                if (conds.empty()) fail("#endif without #if");
                conds.pop_back();
            } else if (!active()) {
                // The conditionals above are tracked even in skipped regions to keep nesting
                // right; the directives below act only in active ones.
                continue;
            } else if (name == "define") {
                size_t n = 0;
                while (n < arg.size() && IsIdentChar(arg[n])) ++n;
                if (n == 0 || !IsIdentStart(arg[0])) fail("#define needs a name");
                Macro m;
                m.file = file;
                m.line = line.number;
                // Only a bracket directly after the name makes the macro function-like: "#define
                // A(x) x" is, "#define A (1)" is not.
                m.functionLike = n < arg.size() && arg[n] == '(';
                std::string body = arg.substr(n);
                size_t b = body.find_first_not_of(" \t");
                m.body = b == std::string::npos ? "" : body.substr(b);
                // A later definition silently replaces an earlier one, the built-in names
                // included.
                macros_[arg.substr(0, n)] = m;
            } else if (name == "undef") {
                macros_.erase(FirstIdent(arg));
            } else if (name == "include") {
                if (arg.size() < 2) fail("#include needs a file name");
                char open = arg[0];
                char close = open == '<' ? '>' : '"';
                size_t endq = arg.find(close, 1);
                if ((open != '"' && open != '<') || endq == std::string::npos) fail("bad #include file name");
                std::string inc = arg.substr(1, endq - 1);
                if (IsSystemHeader(fs::path(inc).filename().string())) continue;
                auto found = FindInclude(inc, dir, open == '<');
                // Headers may include files that exist only for the C compiler; a script must find
                // everything it names.
                if (!found && !script) continue;  // a header's own system headers
                if (!found) fail("cannot find include file '" + inc + "'");
                // Script status is lost once a header is entered: a .rc file included from a
                // header yields no tokens either.
                ProcessFile(*found, ReadFile(*found, file, line.number), script && IsScriptFile(*found),
                            depth + 1);
            } else if (name == "error") {
                // Headers written for C may reject unknown compilers this way, so their #error is
                // ignored.
                if (script) fail("#error " + arg);
            } else if (name == "pragma" || name == "line") {
                // Nothing to do: code pages are fixed to UTF-8.
            } else if (script) {
                fail("unknown directive #" + name);
            }
        }
        if (!conds.empty()) throw Error(file, lastLineOf(text), "#if without #endif");
    }

    static int lastLineOf(const std::string& text) {
        int lines = static_cast<int>(std::count(text.begin(), text.end(), '\n'));
        // A final newline ends the last line and does not start another: "a\nb" and "a\nb\n" both
        // give 2. Empty text gives 1.
        return text.empty() || text.back() != '\n' ? lines + 1 : std::max(lines, 1);
    }

    static std::string FirstIdent(const std::string& s) {
        size_t n = 0;
        while (n < s.size() && IsIdentChar(s[n])) ++n;
        return s.substr(0, n);
    }

    bool EvalIf(const std::string& arg, int file, int line, bool script) {
        try {
            std::vector<Token> raw;
            Tokenize(arg, file, line, raw);
            // defined is resolved before macro expansion; otherwise the name inside it would be
            // replaced by its value and the test would fail.
            std::vector<Token> replaced;
            for (size_t i = 0; i < raw.size(); ++i) {
                if (raw[i].kind == Token::Ident && raw[i].text == "defined") {
                    size_t j = i + 1;
                    bool paren = j < raw.size() && raw[j].kind == Token::Punct && raw[j].text == "(";
                    if (paren) ++j;
                    if (j >= raw.size() || raw[j].kind != Token::Ident) throw Error(file, line, "bad defined()");
                    Token t = raw[j];
                    t.kind = Token::Num;
                    t.value = macros_.count(raw[j].text) ? 1 : 0;
                    if (paren) {
                        ++j;
                        if (j >= raw.size() || raw[j].text != ")") throw Error(file, line, "bad defined()");
                    }
                    replaced.push_back(t);
                    // Skips the tokens just consumed; the loop's own increment then moves past the
                    // last of them.
                    i = j;
                } else {
                    replaced.push_back(raw[i]);
                }
            }
            std::vector<Token> expanded;
            for (auto& t : replaced) Emit(t, expanded, {}, true);
            Token end;
            // The evaluator gets an explicit end marker, which also makes the leftover check below
            // possible: "1 2" stops at the 2 and fails.
            end.kind = Token::End;
            expanded.push_back(end);
            size_t pos = 0;
            Value v = EvalExpression(expanded, pos, true);
            if (expanded[pos].kind != Token::End) throw Error(file, line, "bad #if expression");
            return v.v != 0;
        } catch (const Error&) {
            if (script) throw;
            // A header condition that cannot be evaluated counts as false, so its #else branch, if
            // there is one, becomes active.
            return false;  // headers written for the C compiler may use what we do not know
        }
    }

    // Appends t, expanding object-like macros. In #if, unknown names are 0.
    void Emit(const Token& t, std::vector<Token>& out, std::set<std::string> hidden, bool inIf = false) {
        if (t.kind != Token::Ident) {
            out.push_back(t);
            return;
        }
        auto it = macros_.find(t.text);
        // hidden holds the macros now being expanded, which ends cycles: with A defined as B and B
        // as A, A expands to B and then to a plain A.
        if (it == macros_.end() || hidden.count(t.text)) {
            if (inIf) {
                Token z = t;
                z.kind = Token::Num;
                z.value = 0;
                out.push_back(z);
            } else {
                out.push_back(t);
            }
            return;
        }
        const Macro& m = it->second;
        // Raised even when no bracket follows the name, since object-like expansion is the only
        // kind supported.
        if (m.functionLike) throw Error(t.file, t.line, "macro '" + t.text + "' takes arguments, which is not supported");
        std::vector<Token> body;
        try {
            // The body is tokenized at each use, so a malformed one goes unnoticed until then, and
            // the error is reported at the place of use with the macro's name.
            Tokenize(m.body, m.file, m.line, body);
        } catch (const Error& e) {
            throw Error(t.file, t.line, "macro '" + t.text + "': " + e.what());
        }
        // Changes this call's own copy, so the name is hidden within its body only and expands
        // again in the tokens after it.
        hidden.insert(t.text);
        for (auto b : body) {
            b.file = t.file;  // report uses where they are written
            b.line = t.line;
            // Names in the body are looked up now, not at the #define: if A was defined as B and B
            // later as 5, A gives 5.
            Emit(b, out, hidden, inIf);
        }
    }

    const Options& options_;
    // Shared by the script and its headers; lookup is case-sensitive, unlike the parser's
    // keywords.
    std::map<std::string, Macro> macros_;
    Preprocessed result_;
    int lastLine_ = 1;
};

}  // namespace

Preprocessed Preprocess(const std::string& text, const std::string& path, const Options& options) {
    // Declared outside the try block so that the handler can still read its file list.
    Preprocessor pp(options);
    try {
        return pp.Run(text, path);
    } catch (Error& e) {
        // The error is caught by reference, so the path set here is still there after the rethrow.
        // An index outside the list falls back to the script's own path.
        e.path = e.file >= 0 && static_cast<size_t>(e.file) < pp.Files().size() ? pp.Files()[static_cast<size_t>(e.file)]
                                                                                : path;
        throw;
    }
}

}  // namespace korv::rc

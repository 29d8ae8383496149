// The resource script parser: the binary layouts it writes and its state.
// parse.cpp holds the statements, parse_dialog.cpp dialog templates,
// parse_menu.cpp menus and accelerator tables, parse_version.cpp version
// information.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "rc_internal.h"

namespace korv::rc::script {

// Parses preprocessed tokens by recursive descent and collects finished resources. Run handles
// statements until the End token; the statement methods share one cursor, pos_, and move it
// through Next or through the expression evaluator, which advances it directly. Small helpers
// check keywords, commas, blocks and ranges, and report failures at a token's file and line.
// Resource data is built in a Bytes buffer and handed to Add, which refuses duplicates and stores
// it in out_.
enum : uint16_t {
    kRtCursor = 1,
    kRtBitmap = 2,
    kRtIcon = 3,
    kRtMenu = 4,
    kRtDialog = 5,
    kRtString = 6,
    kRtFont = 8,
    kRtAccelerator = 9,
    kRtRcdata = 10,
    kRtMessageTable = 11,
    kRtGroupCursor = 12,
    kRtGroupIcon = 14,
    kRtVersion = 16,
    kRtHtml = 23,
    kRtManifest = 24,
};

// Growing byte buffer that writes integers low byte first, whatever the host's byte order. Wider
// arguments are cut to the field: U16(0x12345) stores 45 23.
class Bytes {
public:
    void U8(uint32_t v) { b_.push_back(static_cast<uint8_t>(v)); }
    void U16(uint32_t v) {
        U8(v);
        U8(v >> 8);
    }
    void U32(uint32_t v) {
        U16(v);
        U16(v >> 16);
    }
    void Str(const std::u16string& s) {  // with terminator
        for (char16_t c : s) U16(c);
        U16(0);
    }
    // Alignment counts from the start of the buffer, so a structure that needs aligned fields must
    // itself begin on a multiple of 4.
    void Align4() {
        while (b_.size() % 4) U8(0);
    }
    void Put(const std::vector<uint8_t>& v) { b_.insert(b_.end(), v.begin(), v.end()); }
    // Overwrites two bytes already written, for lengths known only afterwards. Both must exist, as
    // there is no bounds check.
    void PatchU16(size_t at, uint32_t v) {
        b_[at] = static_cast<uint8_t>(v);
        b_[at + 1] = static_cast<uint8_t>(v >> 8);
    }
    size_t Size() const { return b_.size(); }
    // The reference is mutable so that a caller can move the bytes out instead of copying them.
    std::vector<uint8_t>& Data() { return b_; }

private:
    std::vector<uint8_t> b_;
};

// A name-or-ordinal field of a dialog template.
struct NameOrOrd {
    bool isOrd = false;
    uint16_t ord = 0;
    std::u16string text;

    void Write(Bytes& b) const {
        if (isOrd) {
            // 0xFFFF in place of the first character tells a reader that an ordinal follows, not a
            // string.
            b.U16(0xFFFF);
            b.U16(ord);
        } else {
            b.Str(text);
        }
    }
};

struct Control {
    uint32_t style = 0, exStyle = 0, helpId = 0, id = 0;
    int32_t x = 0, y = 0, cx = 0, cy = 0;
    NameOrOrd cls, text;
};

struct MenuItem {
    bool popup = false;
    std::u16string text;
    uint32_t id = 0, flags = 0, state = 0, helpId = 0;
    std::vector<MenuItem> children;
};

// Holds either textValue or binValue, chosen by text. VersionInfo's root leaves both flags false,
// so its fixed words are written as a binary value.
struct VerNode {
    std::u16string key;
    bool block = false;  // BLOCK nodes carry no value and count as text
    bool text = false;
    std::u16string textValue;
    Bytes binValue;
    std::vector<VerNode> children;
};

inline const char* const kMemoryFlags[] = {"PRELOAD", "LOADONCALL", "FIXED",    "MOVEABLE", "DISCARDABLE",
                                    "PURE",    "IMPURE",     "SHARED",   "NONSHARED"};

class Parser {
public:
    // Keeps references, so pp and options must outlive the parser. The token list must not be
    // empty, because the cursor is clamped to size() - 1; the preprocessor's closing End token
    // ensures that.
    Parser(const Preprocessed& pp, const Options& options) : pp_(pp), options_(options), t_(pp.tokens) {}

    std::vector<Resource> Run() {
        while (Peek().kind != Token::End) Statement();
        FlushStrings();
        // Moving out_ empties the parser, so one instance serves for one Run.
        return std::move(out_);
    }

private:
    // ---- tokens ----
    const Token& Peek(size_t k = 0) const { return t_[std::min(pos_ + k, t_.size() - 1)]; }
    // Stays on the last token once it is reached, so reading past the end yields End again and
    // again. The returned reference points into the token list and stays valid after the cursor
    // moves.
    const Token& Next() {
        const Token& t = Peek();
        if (pos_ < t_.size() - 1) ++pos_;
        return t;
    }
    [[noreturn]] void Fail(const Token& at, const std::string& what) const { throw Error(at.file, at.line, what); }
    static bool IsKw(const Token& t, const char* kw) { return t.kind == Token::Ident && SameIgnoreCase(t.text, kw); }
    static bool IsPunct(const Token& t, const char* p) { return t.kind == Token::Punct && t.text == p; }
    bool AtBegin() const { return IsKw(Peek(), "BEGIN") || IsPunct(Peek(), "{"); }
    bool AtEnd() const { return IsKw(Peek(), "END") || IsPunct(Peek(), "}"); }
    void ExpectBegin(const char* what) {
        if (!AtBegin()) Fail(Peek(), std::string("BEGIN expected ") + what);
        Next();
    }
    bool AcceptComma() {
        if (!IsPunct(Peek(), ",")) return false;
        Next();
        return true;
    }
    void ExpectComma(const char* after) {
        if (!AcceptComma()) Fail(Peek(), std::string("',' expected after ") + after);
    }
    // Block loops call this because End matches neither END nor "}" and Next does not pass it; the
    // failure names the unclosed block.
    void CheckNotEof(const char* in) const {
        if (Peek().kind == Token::End) Fail(Peek(), std::string("END missing in ") + in);
    }

    Value Expr() { return EvalExpression(t_, pos_, false); }
    uint32_t Number() { return Expr().v; }
    int32_t Coord(const char* what) {
        const Token& at = Peek();
        // The evaluator yields unsigned values, so the cast turns 0xFFFFFFFF into -1. The result
        // must fit a signed 16-bit field: 40000 fails.
        auto v = static_cast<int32_t>(Number());
        if (v < -32768 || v > 32767) Fail(at, std::string(what) + " out of range");
        return v;
    }
    std::u16string String(const char* what) {
        if (Peek().kind != Token::Str) Fail(Peek(), std::string("string expected for ") + what);
        std::u16string s = Next().str;
        while (Peek().kind == Token::Str) s += Next().str;  // adjacent strings join
        return s;
    }
    bool StartsExpression() const {
        const Token& t = Peek();
        return t.kind == Token::Num || IsPunct(t, "(") || IsPunct(t, "-") || IsPunct(t, "~") || IsPunct(t, "+");
    }

    // Style expressions: '|'-joined terms, where "NOT term" clears bits of
    // what came before (the statement's default styles included).
    uint32_t Style(uint32_t base) {
        // Terms apply from left to right. With base 0x50000000, "NOT 0x10000000 | 0x00800000"
        // first gives 0x40000000 and then 0x40800000.
        uint32_t cur = base;
        for (;;) {
            if (IsKw(Peek(), "NOT")) {
                Next();
                cur &= ~EvalUnary(t_, pos_).v;
            } else {
                // The term must stop before '|', since the loop itself consumes that sign to find
                // the next term, which may begin with NOT.
                cur |= EvalNoOr(t_, pos_).v;
            }
            if (!IsPunct(Peek(), "|")) return cur;
            Next();
        }
    }

    ResName Name(const char* what) {
        const Token& t = Peek();
        ResName n;
        if (t.kind == Token::Str || t.kind == Token::Ident) {
            n.isId = false;
            // Names are stored in upper case, so later comparisons, such as the duplicate check in
            // Add, ignore ASCII case.
            n.name = UpperName(t.kind == Token::Str ? t.str : std::u16string(t.text.begin(), t.text.end()));
            Next();
            if (n.name.empty()) Fail(t, std::string("empty ") + what);
            return n;
        }
        uint32_t v = Number();
        // Ordinals occupy 16 bits; without the check the cast below would wrap 65537 to 1.
        if (v > 0xFFFF) Fail(t, std::string(what) + " above 65535");
        n.id = static_cast<uint16_t>(v);
        return n;
    }

    void Add(const Token& at, uint16_t type, const ResName& name, uint16_t lang, std::vector<uint8_t> data) {
        ResName tn;
        tn.id = type;
        Add(at, tn, name, lang, std::move(data));
    }
    void Add(const Token& at, const ResName& type, const ResName& name, uint16_t lang, std::vector<uint8_t> data) {
        // The same type and name may occur again in another language; a resource is a duplicate
        // only when all three match.
        for (const auto& r : out_)
            if (r.type == type && r.name == name && r.language == lang) Fail(at, "duplicate resource");
        out_.push_back(Resource{type, name, lang, std::move(data)});
    }

    // LANGUAGE, CHARACTERISTICS, VERSION and the old memory flags.
    bool ResourceOption(uint16_t& lang) {
        const Token& t = Peek();
        if (IsKw(t, "LANGUAGE")) {
            Next();
            uint32_t primary = Number();
            ExpectComma("the language");
            uint32_t sub = Number();
            // The primary language takes the low 10 bits and the sublanguage the bits above:
            // LANGUAGE 9, 1 gives 1 << 10 | 9 = 0x0409.
            lang = static_cast<uint16_t>((sub << 10) | (primary & 0x3FF));
            return true;
        }
        if (IsKw(t, "CHARACTERISTICS") || IsKw(t, "VERSION")) {
            Next();
            // The value is parsed to move the cursor past it, then dropped.
            Number();
            return true;
        }
        // These flags are accepted for old scripts and have no effect on the output.
        for (const char* f : kMemoryFlags)
            if (IsKw(t, f)) {
                Next();
                return true;
            }
        return false;
    }
    void ResourceOptions(uint16_t& lang) {
        // Each call takes one option, so they may come in any order; with several LANGUAGE options
        // the last one wins.
        while (ResourceOption(lang)) {
        }
    }

    // ---- statements ----
    void Statement();

    std::vector<uint8_t> DataOrFile(const char* what);

    std::vector<uint8_t> FileBytes();

    void RcData(const Token& at, const ResName& name);

    void FileResource(const Token& at, const ResName& name, uint16_t type);
    void Bitmap(const Token& at, const ResName& name);
    void Icon(const Token& at, const ResName& name);
    void Cursor(const Token& at, const ResName& name);
    void Font(const Token& at, const ResName& name);
    void Html(const Token& at, const ResName& name);
    void MessageTable(const Token& at, const ResName& name);
    void Manifest(const Token& at, const ResName& name);

    // ---- string tables ----
    void StringTable(const Token& at);

    void FlushStrings();

    // ---- dialogs ----
    void Dialog(const Token& at, const ResName& name);
    void DialogEx(const Token& at, const ResName& name);

    NameOrOrd TextOrOrdinal();

    static bool PredefinedClass(const std::u16string& s, uint16_t& ord);

    void DialogCommon(const Token& at, const ResName& name, bool ex);

    Control ParseControl(bool ex);

    // ---- menus ----
    void Menu(const Token& at, const ResName& name);
    void MenuEx(const Token& at, const ResName& name);

    void MenuCommon(const Token& at, const ResName& name, bool ex);

    uint32_t OptionalArg(bool& more);

    std::vector<MenuItem> MenuItems(bool ex, const Token& owner);

    uint32_t MenuOptions();

    static void WriteMenu(Bytes& b, const std::vector<MenuItem>& items);

    static void WriteMenuEx(Bytes& b, const std::vector<MenuItem>& items);

    // ---- accelerators ----
    void Accelerators(const Token& at, const ResName& name);

    // ---- version information ----
    void VersionInfo(const Token& at, const ResName& name);

    // Expects the cursor just after BEGIN and consumes the closing END as well.
    std::vector<VerNode> VersionBlock();

    void WriteVerNode(Bytes& b, VerNode& n);

    const Preprocessed& pp_;
    const Options& options_;
    const std::vector<Token>& t_;
    size_t pos_ = 0;
    // Starts as US English: sublanguage 1, primary language 9.
    uint16_t language_ = 0x0409;
    uint32_t nextIconId_ = 1;  // RT_ICON ids of the script, in order
    std::vector<Resource> out_;
    std::map<uint16_t, std::map<uint16_t, std::pair<std::u16string, Token>>> strings_;

public:
    std::vector<std::string> dependencies_;
};

}  // namespace korv::rc::script

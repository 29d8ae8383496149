// Statements of a script and the binary layouts Windows programs expect for
// them: dialog templates (plain and extended), menu templates (plain and
// extended), accelerator tables, string-table blocks and version
// information.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "rc_internal.h"
#include "win/user_styles.h"

namespace fs = std::filesystem;

namespace korv::rc {

namespace {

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
    void Align4() {
        while (b_.size() % 4) U8(0);
    }
    void Put(const std::vector<uint8_t>& v) { b_.insert(b_.end(), v.begin(), v.end()); }
    void PatchU16(size_t at, uint32_t v) {
        b_[at] = static_cast<uint8_t>(v);
        b_[at + 1] = static_cast<uint8_t>(v >> 8);
    }
    size_t Size() const { return b_.size(); }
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

struct VerNode {
    std::u16string key;
    bool block = false;  // BLOCK nodes carry no value and count as text
    bool text = false;
    std::u16string textValue;
    Bytes binValue;
    std::vector<VerNode> children;
};

const char* const kMemoryFlags[] = {"PRELOAD", "LOADONCALL", "FIXED",    "MOVEABLE", "DISCARDABLE",
                                    "PURE",    "IMPURE",     "SHARED",   "NONSHARED"};

class Parser {
public:
    Parser(const Preprocessed& pp, const Options& options) : pp_(pp), options_(options), t_(pp.tokens) {}

    std::vector<Resource> Run() {
        while (Peek().kind != Token::End) Statement();
        FlushStrings();
        return std::move(out_);
    }

private:
    // ---- tokens ----
    const Token& Peek(size_t k = 0) const { return t_[std::min(pos_ + k, t_.size() - 1)]; }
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
    void CheckNotEof(const char* in) const {
        if (Peek().kind == Token::End) Fail(Peek(), std::string("END missing in ") + in);
    }

    Value Expr() { return EvalExpression(t_, pos_, false); }
    uint32_t Number() { return Expr().v; }
    int32_t Coord(const char* what) {
        const Token& at = Peek();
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
        uint32_t cur = base;
        for (;;) {
            if (IsKw(Peek(), "NOT")) {
                Next();
                cur &= ~EvalUnary(t_, pos_).v;
            } else {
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
            n.name = UpperName(t.kind == Token::Str ? t.str : std::u16string(t.text.begin(), t.text.end()));
            Next();
            if (n.name.empty()) Fail(t, std::string("empty ") + what);
            return n;
        }
        uint32_t v = Number();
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
            lang = static_cast<uint16_t>((sub << 10) | (primary & 0x3FF));
            return true;
        }
        if (IsKw(t, "CHARACTERISTICS") || IsKw(t, "VERSION")) {
            Next();
            Number();
            return true;
        }
        for (const char* f : kMemoryFlags)
            if (IsKw(t, f)) {
                Next();
                return true;
            }
        return false;
    }
    void ResourceOptions(uint16_t& lang) {
        while (ResourceOption(lang)) {
        }
    }

    // ---- statements ----
    void Statement() {
        const Token& first = Peek();
        if (IsKw(first, "LANGUAGE")) {
            ResourceOption(language_);
            return;
        }
        if (IsKw(first, "STRINGTABLE")) {
            Next();
            StringTable(first);
            return;
        }
        ResName name = Name("resource name");
        const Token& typeTok = Peek();
        if (typeTok.kind == Token::End) Fail(typeTok, "resource type expected");
        if (typeTok.kind == Token::Ident) {
            struct Kind {
                const char* kw;
                void (Parser::*fn)(const Token&, const ResName&);
            };
            static const Kind kinds[] = {
                {"DIALOG", &Parser::Dialog},           {"DIALOGEX", &Parser::DialogEx},
                {"MENU", &Parser::Menu},               {"MENUEX", &Parser::MenuEx},
                {"ACCELERATORS", &Parser::Accelerators}, {"VERSIONINFO", &Parser::VersionInfo},
                {"RCDATA", &Parser::RcData},           {"BITMAP", &Parser::Bitmap},
                {"ICON", &Parser::Icon},               {"CURSOR", &Parser::Cursor},
                {"FONT", &Parser::Font},               {"HTML", &Parser::Html},
                {"MESSAGETABLE", &Parser::MessageTable}, {"MANIFEST", &Parser::Manifest},
            };
            for (const Kind& k : kinds)
                if (IsKw(typeTok, k.kw)) {
                    Next();
                    (this->*k.fn)(typeTok, name);
                    return;
                }
        }
        // A custom type: a number, an identifier or a string.
        ResName type = Name("resource type");
        if (type.isId && type.id == 0) Fail(typeTok, "resource type 0 is not allowed");
        uint16_t lang = language_;
        ResourceOptions(lang);
        Add(typeTok, type, name, lang, DataOrFile("custom resource"));
    }

    // Inline data (BEGIN ... END) or a file name.
    std::vector<uint8_t> DataOrFile(const char* what) {
        if (Peek().kind == Token::Str) return FileBytes();
        if (!AtBegin()) Fail(Peek(), std::string("file name or BEGIN expected for ") + what);
        Next();
        Bytes b;
        while (!AtEnd()) {
            CheckNotEof(what);
            const Token& t = Peek();
            if (t.kind == Token::Str) {
                Next();
                if (t.wide) {
                    for (char16_t c : t.str) b.U16(c);
                } else {
                    for (char16_t c : t.str) {
                        if (c > 0xFF) Fail(t, "character above 0xFF in a narrow string; use L\"...\"");
                        b.U8(c);
                    }
                }
            } else {
                Value v = Expr();
                if (v.isLong) {
                    b.U32(v.v);
                } else {
                    b.U16(v.v);
                }
            }
            AcceptComma();
        }
        Next();
        return std::move(b.Data());
    }

    std::vector<uint8_t> FileBytes() {
        const Token& t = Next();
        std::string name;
        for (char16_t c : t.str) {
            if (c > 0x7F) Fail(t, "file names must be ASCII");
            name.push_back(static_cast<char>(c == u'\\' ? u'/' : c));
        }
        std::vector<fs::path> candidates;
        if (!name.empty() && name[0] == '/') {
            candidates.push_back(name);
        } else {
            candidates.push_back(fs::path(pp_.files[static_cast<size_t>(t.file)]).parent_path() / name);
            for (const auto& d : options_.includeDirs) candidates.push_back(fs::path(d) / name);
            candidates.push_back(name);
        }
        for (const auto& p : candidates) {
            std::error_code ec;
            if (!fs::is_regular_file(p, ec)) continue;
            std::ifstream in(p, std::ios::binary);
            if (!in) Fail(t, "cannot read '" + name + "'");
            std::stringstream ss;
            ss << in.rdbuf();
            std::string s = ss.str();
            dependencies_.push_back(p.lexically_normal().string());
            return std::vector<uint8_t>(s.begin(), s.end());
        }
        Fail(t, "cannot find file '" + name + "'");
    }

    void RcData(const Token& at, const ResName& name) {
        uint16_t lang = language_;
        ResourceOptions(lang);
        Add(at, kRtRcdata, name, lang, DataOrFile("RCDATA"));
    }

    void FileResource(const Token& at, const ResName& name, uint16_t type) {
        uint16_t lang = language_;
        ResourceOptions(lang);
        if (Peek().kind != Token::Str) Fail(Peek(), "file name expected");
        Add(at, type, name, lang, FileBytes());
    }
    // A bitmap resource is the DIB without its 14-byte file header, as
    // programs reading RT_BITMAP expect.
    void Bitmap(const Token& at, const ResName& name) {
        uint16_t lang = language_;
        ResourceOptions(lang);
        if (Peek().kind != Token::Str) Fail(Peek(), "file name expected");
        const Token& fileTok = Peek();
        std::vector<uint8_t> d = FileBytes();
        if (d.size() < 14 + 12 || d[0] != 'B' || d[1] != 'M') Fail(fileTok, "not a bitmap file");
        d.erase(d.begin(), d.begin() + 14);
        Add(at, kRtBitmap, name, lang, std::move(d));
    }
    // An icon file becomes one RT_ICON per image (numbered from 1 in the
    // script's order) and an RT_GROUP_ICON directory naming them: the file's
    // 16-byte entries with the image offset replaced by the RT_ICON id, so
    // 14 bytes each after the 6-byte header.
    void Icon(const Token& at, const ResName& name) {
        uint16_t lang = language_;
        ResourceOptions(lang);
        if (Peek().kind != Token::Str) Fail(Peek(), "file name expected");
        const Token& fileTok = Peek();
        std::vector<uint8_t> d = FileBytes();
        auto u16 = [&](size_t at) { return uint32_t(d[at] | d[at + 1] << 8); };
        auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
        if (d.size() < 6 || u16(0) != 0 || u16(2) != 1 || u16(4) == 0 || d.size() < 6 + 16 * size_t(u16(4)))
            Fail(fileTok, "not an icon file");
        const size_t count = u16(4);
        Bytes group;
        group.U16(0), group.U16(1), group.U16(uint32_t(count));
        for (size_t i = 0; i < count; ++i) {
            const size_t e = 6 + 16 * i;
            const uint32_t size = u32(e + 8), offset = u32(e + 12);
            if (size < 40 || offset > d.size() || size > d.size() - offset) Fail(fileTok, "icon image outside the file");
            if (nextIconId_ > 0xFFFF) Fail(fileTok, "too many icon images");
            const uint16_t id = uint16_t(nextIconId_++);
            for (size_t k = 0; k < 12; ++k) group.U8(d[e + k]);  // size, colours, planes, bits, bytes
            group.U16(id);
            ResName image;
            image.id = id;
            Add(at, kRtIcon, image, lang,
                std::vector<uint8_t>(d.begin() + ptrdiff_t(offset), d.begin() + ptrdiff_t(offset + size)));
        }
        Add(at, kRtGroupIcon, name, lang, std::move(group.Data()));
    }
    void Cursor(const Token& at, const ResName& name) { FileResource(at, name, kRtGroupCursor); }
    void Font(const Token& at, const ResName& name) { FileResource(at, name, kRtFont); }
    void Html(const Token& at, const ResName& name) { FileResource(at, name, kRtHtml); }
    void MessageTable(const Token& at, const ResName& name) { FileResource(at, name, kRtMessageTable); }
    void Manifest(const Token& at, const ResName& name) { FileResource(at, name, kRtManifest); }

    // ---- string tables ----
    void StringTable(const Token& at) {
        uint16_t lang = language_;
        ResourceOptions(lang);
        ExpectBegin("after STRINGTABLE");
        while (!AtEnd()) {
            CheckNotEof("STRINGTABLE");
            const Token& idTok = Peek();
            uint32_t id = Number();
            if (id > 0xFFFF) Fail(idTok, "string id above 65535");
            AcceptComma();
            std::u16string s = String("the string table entry");
            if (s.size() > 0xFFFF) Fail(idTok, "string longer than 65535 characters");
            auto& table = strings_[lang];
            if (table.count(static_cast<uint16_t>(id)))
                Fail(idTok, "duplicate string id " + std::to_string(id));
            table[static_cast<uint16_t>(id)] = {s, idTok};
        }
        Next();
        (void)at;
    }

    // Blocks of 16 counted strings: block n holds ids (n-1)*16 .. n*16-1.
    void FlushStrings() {
        for (auto& [lang, table] : strings_) {
            std::map<uint16_t, std::vector<const std::pair<std::u16string, Token>*>> blocks;
            for (auto& [id, entry] : table) {
                auto& block = blocks[static_cast<uint16_t>(id / 16 + 1)];
                block.resize(16, nullptr);
                block[id % 16] = &entry;
            }
            for (auto& [blockId, entries] : blocks) {
                Bytes b;
                const Token* at = nullptr;
                for (auto* e : entries) {
                    if (!e) {
                        b.U16(0);
                        continue;
                    }
                    if (!at) at = &e->second;
                    b.U16(static_cast<uint32_t>(e->first.size()));
                    for (char16_t c : e->first) b.U16(c);
                }
                ResName n;
                n.id = blockId;
                Add(*at, kRtString, n, lang, std::move(b.Data()));
            }
        }
    }

    // ---- dialogs ----
    void Dialog(const Token& at, const ResName& name) { DialogCommon(at, name, false); }
    void DialogEx(const Token& at, const ResName& name) { DialogCommon(at, name, true); }

    NameOrOrd TextOrOrdinal() {
        NameOrOrd r;
        const Token& t = Peek();
        if (t.kind == Token::Str) {
            r.text = String("control text");
        } else if (t.kind == Token::Ident) {
            r.text = UpperName(std::u16string(t.text.begin(), t.text.end()));
            Next();
        } else {
            uint32_t v = Number();
            if (v > 0xFFFF) Fail(t, "ordinal above 65535");
            r.isOrd = true;
            r.ord = static_cast<uint16_t>(v);
        }
        return r;
    }

    static bool PredefinedClass(const std::u16string& s, uint16_t& ord) {
        static const std::pair<const char16_t*, uint16_t> classes[] = {
            {u"BUTTON", 0x80}, {u"EDIT", 0x81},      {u"STATIC", 0x82},
            {u"LISTBOX", 0x83}, {u"SCROLLBAR", 0x84}, {u"COMBOBOX", 0x85}};
        for (auto& [n, o] : classes)
            if (UpperName(s) == n) {
                ord = o;
                return true;
            }
        return false;
    }

    void DialogCommon(const Token& at, const ResName& name, bool ex) {
        uint16_t lang = language_;
        ResourceOptions(lang);
        int32_t x = Coord("x");
        ExpectComma("x");
        int32_t y = Coord("y");
        ExpectComma("y");
        int32_t cx = Coord("width");
        ExpectComma("width");
        int32_t cy = Coord("height");
        uint32_t helpId = 0;
        if (ex && AcceptComma()) helpId = Number();

        bool haveStyle = false, haveCaption = false, haveFont = false;
        uint32_t style = 0, exStyle = 0;
        std::u16string caption, face;
        uint32_t pointSize = 0, weight = 0, italic = 0, charset = 1;
        NameOrOrd menu, cls;
        while (!AtBegin()) {
            const Token& t = Peek();
            if (t.kind == Token::End) Fail(t, "BEGIN expected in dialog");
            if (IsKw(t, "STYLE")) {
                Next();
                style = Style(0);
                haveStyle = true;
            } else if (IsKw(t, "EXSTYLE")) {
                Next();
                exStyle = Style(0);
            } else if (IsKw(t, "CAPTION")) {
                Next();
                caption = String("CAPTION");
                haveCaption = true;
            } else if (IsKw(t, "FONT")) {
                Next();
                pointSize = Number();
                ExpectComma("the font size");
                face = String("FONT");
                haveFont = true;
                if (ex && AcceptComma()) {
                    weight = Number();
                    if (AcceptComma()) {
                        italic = Number();
                        if (AcceptComma()) charset = Number();
                    }
                }
            } else if (IsKw(t, "MENU")) {
                Next();
                menu = TextOrOrdinal();
                if (!menu.isOrd) menu.text = UpperName(menu.text);
            } else if (IsKw(t, "CLASS")) {
                Next();
                cls = TextOrOrdinal();
            } else if (!ResourceOption(lang)) {
                Fail(t, "unexpected '" + (t.kind == Token::Ident ? t.text : std::string("token")) + "' in dialog");
            }
        }
        Next();
        if (!haveStyle) style = WS_POPUP | WS_BORDER | WS_SYSMENU;
        if (haveCaption) style |= WS_CAPTION;
        if (haveFont) style |= DS_SETFONT;

        std::vector<Control> controls;
        while (!AtEnd()) {
            CheckNotEof("dialog");
            controls.push_back(ParseControl(ex));
        }
        Next();
        if (controls.size() > 0xFFFF) Fail(at, "too many controls");

        Bytes b;
        if (ex) {
            b.U16(1);
            b.U16(0xFFFF);
            b.U32(helpId);
            b.U32(exStyle);
            b.U32(style);
        } else {
            b.U32(style);
            b.U32(exStyle);
        }
        b.U16(static_cast<uint32_t>(controls.size()));
        for (int32_t v : {x, y, cx, cy}) b.U16(static_cast<uint32_t>(v));
        menu.Write(b);
        cls.Write(b);
        b.Str(caption);
        if (style & (DS_SETFONT | DS_FIXEDSYS)) {
            b.U16(pointSize);
            if (ex) {
                b.U16(weight);
                b.U8(italic);
                b.U8(charset);
            }
            b.Str(face);
        }
        for (const Control& c : controls) {
            b.Align4();
            if (ex) {
                b.U32(c.helpId);
                b.U32(c.exStyle);
                b.U32(c.style);
            } else {
                b.U32(c.style);
                b.U32(c.exStyle);
            }
            for (int32_t v : {c.x, c.y, c.cx, c.cy}) b.U16(static_cast<uint32_t>(v));
            if (ex) {
                b.U32(c.id);
            } else {
                b.U16(c.id);
            }
            c.cls.Write(b);
            c.text.Write(b);
            b.U16(0);  // no creation data
        }
        Add(at, kRtDialog, name, lang, std::move(b.Data()));
    }

    Control ParseControl(bool ex) {
        const Token& kw = Peek();
        if (kw.kind != Token::Ident) Fail(kw, "control statement expected");
        enum Shape { Text, NoText, IconShape, Generic };
        struct Kind {
            const char* kw;
            Shape shape;
            uint16_t cls;
            uint32_t style;
        };
        static const Kind kinds[] = {
            {"LTEXT", Text, 0x82, SS_LEFT | WS_GROUP},
            {"RTEXT", Text, 0x82, SS_RIGHT | WS_GROUP},
            {"CTEXT", Text, 0x82, SS_CENTER | WS_GROUP},
            {"PUSHBUTTON", Text, 0x80, BS_PUSHBUTTON | WS_TABSTOP},
            {"DEFPUSHBUTTON", Text, 0x80, BS_DEFPUSHBUTTON | WS_TABSTOP},
            {"PUSHBOX", Text, 0x80, BS_PUSHBOX | WS_TABSTOP},
            {"CHECKBOX", Text, 0x80, BS_CHECKBOX | WS_TABSTOP},
            {"AUTOCHECKBOX", Text, 0x80, BS_AUTOCHECKBOX | WS_TABSTOP},
            {"STATE3", Text, 0x80, BS_3STATE | WS_TABSTOP},
            {"AUTO3STATE", Text, 0x80, BS_AUTO3STATE | WS_TABSTOP},
            {"RADIOBUTTON", Text, 0x80, BS_RADIOBUTTON | WS_TABSTOP},
            {"AUTORADIOBUTTON", Text, 0x80, BS_AUTORADIOBUTTON | WS_TABSTOP},
            {"GROUPBOX", Text, 0x80, BS_GROUPBOX},
            {"EDITTEXT", NoText, 0x81, ES_LEFT | WS_BORDER | WS_TABSTOP},
            {"LISTBOX", NoText, 0x83, LBS_NOTIFY | WS_BORDER},
            {"SCROLLBAR", NoText, 0x84, SBS_HORZ},
            {"COMBOBOX", NoText, 0x85, CBS_SIMPLE | WS_TABSTOP},
            {"ICON", IconShape, 0x82, SS_ICON},
            {"CONTROL", Generic, 0, 0},
        };
        const Kind* kind = nullptr;
        for (const Kind& k : kinds)
            if (IsKw(kw, k.kw)) kind = &k;
        if (!kind) Fail(kw, "unknown control statement '" + kw.text + "'");
        Next();

        Control c;
        c.style = WS_CHILD | WS_VISIBLE | kind->style;
        c.cls.isOrd = kind->shape != Generic;
        c.cls.ord = kind->cls;
        auto id = [&] {
            const Token& t = Peek();
            uint32_t v = Number();
            if (!ex && v > 0xFFFF && v < 0xFFFF8000u) Fail(t, "control id above 65535 in DIALOG");
            return ex ? v : (v & 0xFFFF);
        };
        auto rect = [&](bool sizeOptional) {
            c.x = Coord("x");
            ExpectComma("x");
            c.y = Coord("y");
            if (sizeOptional && !IsPunct(Peek(), ",")) return false;
            ExpectComma("y");
            if (sizeOptional && !StartsExpression()) return false;
            c.cx = Coord("width");
            ExpectComma("width");
            c.cy = Coord("height");
            return true;
        };
        auto tail = [&] {  // [, style [, exstyle [, helpid]]], any of them may be left empty
            if (!AcceptComma()) return;
            if (!IsPunct(Peek(), ",")) c.style = Style(c.style);
            if (!AcceptComma()) return;
            if (!IsPunct(Peek(), ",")) c.exStyle = Style(0);
            if (!AcceptComma()) return;
            if (!ex) Fail(Peek(), "help id is only allowed in DIALOGEX");
            c.helpId = Number();
        };

        switch (kind->shape) {
        case Text:
            c.text.text = String("control text");
            ExpectComma("the text");
            c.id = id();
            ExpectComma("the id");
            rect(false);
            tail();
            break;
        case NoText:
            c.id = id();
            ExpectComma("the id");
            rect(false);
            tail();
            break;
        case IconShape:
            c.text = TextOrOrdinal();
            ExpectComma("the icon");
            c.id = id();
            ExpectComma("the id");
            if (rect(true)) tail();
            break;
        case Generic: {
            c.text = TextOrOrdinal();
            ExpectComma("the text");
            c.id = id();
            ExpectComma("the id");
            const Token& ct = Peek();
            std::u16string clsName;
            if (ct.kind == Token::Str) {
                clsName = String("class");
            } else if (ct.kind == Token::Ident) {
                clsName = std::u16string(ct.text.begin(), ct.text.end());
                Next();
            } else {
                Fail(ct, "class name expected");
            }
            if (PredefinedClass(clsName, c.cls.ord)) {
                c.cls.isOrd = true;
            } else {
                c.cls.text = clsName;
            }
            ExpectComma("the class");
            c.style = Style(WS_CHILD | WS_VISIBLE);
            ExpectComma("the style");
            rect(false);
            if (AcceptComma()) {
                c.exStyle = Style(0);
                if (AcceptComma()) {
                    if (!ex) Fail(Peek(), "help id is only allowed in DIALOGEX");
                    c.helpId = Number();
                }
            }
            break;
        }
        }
        return c;
    }

    // ---- menus ----
    void Menu(const Token& at, const ResName& name) { MenuCommon(at, name, false); }
    void MenuEx(const Token& at, const ResName& name) { MenuCommon(at, name, true); }

    void MenuCommon(const Token& at, const ResName& name, bool ex) {
        uint16_t lang = language_;
        ResourceOptions(lang);
        ExpectBegin("in menu");
        std::vector<MenuItem> items = MenuItems(ex, at);
        Bytes b;
        if (ex) {
            b.U16(1);
            b.U16(4);
            b.U32(0);
            WriteMenuEx(b, items);
        } else {
            b.U16(0);
            b.U16(0);
            WriteMenu(b, items);
        }
        Add(at, kRtMenu, name, lang, std::move(b.Data()));
    }

    uint32_t OptionalArg(bool& more) {  // MENUEX arguments may be left empty
        if (!AcceptComma()) {
            more = false;
            return 0;
        }
        if (IsPunct(Peek(), ",")) return 0;
        return Number();
    }

    std::vector<MenuItem> MenuItems(bool ex, const Token& owner) {
        std::vector<MenuItem> items;
        while (!AtEnd()) {
            CheckNotEof("menu");
            const Token& t = Peek();
            MenuItem item;
            if (IsKw(t, "MENUITEM")) {
                Next();
                if (IsKw(Peek(), "SEPARATOR")) {
                    Next();
                    if (ex) item.flags = MFT_SEPARATOR;
                    items.push_back(item);
                    continue;
                }
                item.text = String("MENUITEM");
                if (ex) {
                    bool more = true;
                    item.id = OptionalArg(more);
                    if (more) item.flags = OptionalArg(more);
                    if (more) item.state = OptionalArg(more);
                } else {
                    ExpectComma("the text");
                    const Token& idTok = Peek();
                    item.id = Number();
                    if (item.id > 0xFFFF) Fail(idTok, "menu id above 65535");
                    item.flags = MenuOptions();
                }
            } else if (IsKw(t, "POPUP")) {
                Next();
                item.popup = true;
                item.text = String("POPUP");
                if (ex) {
                    bool more = true;
                    item.id = OptionalArg(more);
                    if (more) item.flags = OptionalArg(more);
                    if (more) item.state = OptionalArg(more);
                    if (more) item.helpId = OptionalArg(more);
                } else {
                    item.flags = MenuOptions();
                }
                ExpectBegin("after POPUP");
                item.children = MenuItems(ex, t);
            } else {
                Fail(t, "MENUITEM or POPUP expected");
            }
            items.push_back(std::move(item));
        }
        if (items.empty()) Fail(Peek(), "empty menu");
        (void)owner;
        Next();
        return items;
    }

    uint32_t MenuOptions() {
        static const std::pair<const char*, uint32_t> options[] = {
            {"CHECKED", MF_CHECKED},       {"GRAYED", MF_GRAYED},       {"INACTIVE", MF_DISABLED},
            {"MENUBARBREAK", MF_MENUBARBREAK}, {"MENUBREAK", MF_MENUBREAK}, {"HELP", MF_HELP}};
        uint32_t flags = 0;
        for (;;) {
            size_t save = pos_;
            AcceptComma();
            bool found = false;
            for (auto& [kw, f] : options)
                if (IsKw(Peek(), kw)) {
                    flags |= f;
                    found = true;
                }
            if (!found) {
                pos_ = save;
                return flags;
            }
            Next();
        }
    }

    static void WriteMenu(Bytes& b, const std::vector<MenuItem>& items) {
        for (size_t i = 0; i < items.size(); ++i) {
            const MenuItem& m = items[i];
            uint32_t flags = m.flags | (i + 1 == items.size() ? MF_END : 0) | (m.popup ? MF_POPUP : 0);
            b.U16(flags);
            if (!m.popup) b.U16(m.id);
            b.Str(m.text);
            if (m.popup) WriteMenu(b, m.children);
        }
    }

    static void WriteMenuEx(Bytes& b, const std::vector<MenuItem>& items) {
        for (size_t i = 0; i < items.size(); ++i) {
            const MenuItem& m = items[i];
            b.U32(m.flags);
            b.U32(m.state);
            b.U32(m.id);
            b.U16((i + 1 == items.size() ? 0x80 : 0) | (m.popup ? 0x01 : 0));
            b.Str(m.text);
            b.Align4();
            if (m.popup) {
                b.U32(m.helpId);
                WriteMenuEx(b, m.children);
            }
        }
    }

    // ---- accelerators ----
    void Accelerators(const Token& at, const ResName& name) {
        uint16_t lang = language_;
        ResourceOptions(lang);
        ExpectBegin("in ACCELERATORS");
        struct Entry {
            uint32_t flags, key, id;
        };
        std::vector<Entry> entries;
        while (!AtEnd()) {
            CheckNotEof("ACCELERATORS");
            const Token& ev = Peek();
            std::u16string keyText;
            bool isText = ev.kind == Token::Str;
            uint32_t key = 0;
            if (isText) {
                keyText = Next().str;
            } else {
                key = Number();
            }
            ExpectComma("the key");
            uint32_t id = Number();
            uint32_t flags = 0;
            bool virt = false, ascii = false;
            static const std::pair<const char*, uint32_t> options[] = {
                {"NOINVERT", FNOINVERT}, {"ALT", FALT}, {"SHIFT", FSHIFT}, {"CONTROL", FCONTROL}};
            for (;;) {
                size_t save = pos_;
                AcceptComma();
                const Token& o = Peek();
                bool found = false;
                if (IsKw(o, "VIRTKEY")) {
                    virt = found = true;
                } else if (IsKw(o, "ASCII")) {
                    ascii = found = true;
                }
                for (auto& [kw, f] : options)
                    if (IsKw(o, kw)) {
                        flags |= f;
                        found = true;
                    }
                if (!found) {
                    pos_ = save;
                    break;
                }
                Next();
            }
            if (virt && ascii) Fail(ev, "accelerator is both VIRTKEY and ASCII");
            if (isText) {
                if (keyText.size() == 2 && keyText[0] == u'^') {
                    char16_t c = keyText[1];
                    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
                    if (c < u'@' || c > u'_') Fail(ev, "bad control character in accelerator");
                    if (virt) Fail(ev, "\"^X\" accelerators cannot be VIRTKEY");
                    key = static_cast<uint32_t>(c - 0x40);
                } else if (keyText.size() == 1) {
                    key = keyText[0];
                    if (virt && key >= u'a' && key <= u'z') key -= 32;
                } else {
                    Fail(ev, "accelerator key must be one character or \"^X\"");
                }
            }
            if (key > 0xFFFF) Fail(ev, "accelerator key above 65535");
            if (virt) flags |= FVIRTKEY;
            entries.push_back({flags, key, id});
        }
        Next();
        if (entries.empty()) Fail(at, "empty ACCELERATORS table");
        Bytes b;
        for (size_t i = 0; i < entries.size(); ++i) {
            b.U16(entries[i].flags | (i + 1 == entries.size() ? 0x80 : 0));
            b.U16(entries[i].key);
            b.U16(entries[i].id);
            b.U16(0);
        }
        Add(at, kRtAccelerator, name, lang, std::move(b.Data()));
    }

    // ---- version information ----
    void VersionInfo(const Token& at, const ResName& name) {
        uint16_t lang = language_;
        uint32_t fixed[13] = {0xFEEF04BDu, 0x00010000u};
        for (;;) {
            const Token& t = Peek();
            auto version = [&](int at) {
                Next();
                uint32_t parts[4] = {0, 0, 0, 0};
                for (int i = 0; i < 4; ++i) {
                    const Token& pt = Peek();
                    parts[i] = Number();
                    if (parts[i] > 0xFFFF) Fail(pt, "version part above 65535");
                    if (!AcceptComma()) break;
                }
                fixed[at] = parts[0] << 16 | parts[1];
                fixed[at + 1] = parts[2] << 16 | parts[3];
            };
            static const std::pair<const char*, int> words[] = {{"FILEFLAGSMASK", 6}, {"FILEFLAGS", 7}, {"FILEOS", 8},
                                                                {"FILETYPE", 9},      {"FILESUBTYPE", 10}};
            if (IsKw(t, "FILEVERSION")) {
                version(2);
                continue;
            }
            if (IsKw(t, "PRODUCTVERSION")) {
                version(4);
                continue;
            }
            bool found = false;
            for (auto& [kw, idx] : words)
                if (IsKw(t, kw)) {
                    Next();
                    fixed[idx] = Style(0);
                    found = true;
                }
            if (found || ResourceOption(lang)) continue;
            break;
        }
        ExpectBegin("in VERSIONINFO");
        VerNode root;
        root.key = u"VS_VERSION_INFO";
        for (uint32_t v : fixed) root.binValue.U32(v);
        root.children = VersionBlock();
        Bytes b;
        WriteVerNode(b, root);
        Add(at, kRtVersion, name, lang, std::move(b.Data()));
    }

    std::vector<VerNode> VersionBlock() {
        std::vector<VerNode> nodes;
        while (!AtEnd()) {
            CheckNotEof("VERSIONINFO");
            const Token& t = Peek();
            VerNode n;
            if (IsKw(t, "BLOCK")) {
                Next();
                n.key = String("BLOCK");
                n.block = true;
                ExpectBegin("after BLOCK");
                n.children = VersionBlock();
            } else if (IsKw(t, "VALUE")) {
                Next();
                n.key = String("VALUE");
                bool first = true;
                while (AcceptComma()) {
                    const Token& vt = Peek();
                    if (vt.kind == Token::Str) {
                        if (!first && !n.text) Fail(vt, "VALUE mixes numbers and strings");
                        n.text = true;
                        n.textValue += String("VALUE");
                    } else {
                        if (n.text) Fail(vt, "VALUE mixes strings and numbers");
                        Value v = Expr();
                        if (v.isLong) {
                            n.binValue.U32(v.v);
                        } else {
                            n.binValue.U16(v.v);
                        }
                    }
                    first = false;
                }
            } else {
                Fail(t, "BLOCK or VALUE expected");
            }
            nodes.push_back(std::move(n));
        }
        Next();
        return nodes;
    }

    // wLength, wValueLength, wType, key, padding, value, padding, children.
    void WriteVerNode(Bytes& b, VerNode& n) {
        size_t start = b.Size();
        b.U16(0);
        uint32_t valueLength = n.text ? static_cast<uint32_t>(n.textValue.size() + 1)
                                      : static_cast<uint32_t>(n.binValue.Size());
        b.U16(valueLength);
        b.U16(n.text || n.block ? 1 : 0);
        b.Str(n.key);
        b.Align4();
        if (n.text) {
            b.Str(n.textValue);
        } else {
            b.Put(n.binValue.Data());
        }
        for (VerNode& c : n.children) {
            b.Align4();
            WriteVerNode(b, c);
        }
        size_t length = b.Size() - start;
        if (length > 0xFFFF) throw Error(0, 0, "version block too large");
        b.PatchU16(start, static_cast<uint32_t>(length));
    }

    const Preprocessed& pp_;
    const Options& options_;
    const std::vector<Token>& t_;
    size_t pos_ = 0;
    uint16_t language_ = 0x0409;
    uint32_t nextIconId_ = 1;  // RT_ICON ids of the script, in order
    std::vector<Resource> out_;
    std::map<uint16_t, std::map<uint16_t, std::pair<std::u16string, Token>>> strings_;

public:
    std::vector<std::string> dependencies_;
};

}  // namespace

std::vector<Resource> Parse(const Preprocessed& pp, const Options& options, std::vector<std::string>& deps) {
    Parser p(pp, options);
    auto r = p.Run();
    deps = std::move(p.dependencies_);
    return r;
}

}  // namespace korv::rc

// Statements of a script: the resource statements, inline data and files,
// bitmaps, icons and string tables, and the entry that runs the parser.

#include <filesystem>
#include <fstream>
#include <sstream>

#include "parser.h"

namespace fs = std::filesystem;

namespace korv::rc::script {

// Reads one script statement and hands it to the routine for its resource type, which collects the
// bytes and passes them to Add. LANGUAGE changes the default language that later statements start
// from, while each handler lets its own options alter a local copy. String tables are the
// exception to direct output: their entries gather in strings_ by language until FlushStrings
// packs them into blocks. Icons share the running counter nextIconId_, so image ids stay distinct
// across the script. Parse runs the whole parser and hands back the resources and the files that
// were read.
void Parser::Statement() {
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
        // Pairs a type keyword with its handler. The keyword is consumed before the call, so a
        // handler starts at the options or body and uses the passed type token only for reporting.
        // An identifier that matches nothing here falls through to become a custom type name.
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
    // A local copy, so options on this resource leave the script's default language alone.
    uint16_t lang = language_;
    ResourceOptions(lang);
    Add(typeTok, type, name, lang, DataOrFile("custom resource"));
}

// Inline data (BEGIN ... END) or a file name.
std::vector<uint8_t> Parser::DataOrFile(const char* what) {
    // A string in this position is always a file name; literal string data has to stand between
    // BEGIN and END.
    if (Peek().kind == Token::Str) return FileBytes();
    if (!AtBegin()) Fail(Peek(), std::string("file name or BEGIN expected for ") + what);
    Next();
    Bytes b;
    while (!AtEnd()) {
        CheckNotEof(what);
        const Token& t = Peek();
        if (t.kind == Token::Str) {
            Next();
            // Wide strings give two bytes per character and narrow ones a single byte, with no
            // terminator added: L"AB" takes four bytes, "AB" two.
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
            // The L mark decides the width, so "1, 2L" takes 2 + 4 = 6 bytes.
            if (v.isLong) {
                b.U32(v.v);
            } else {
                b.U16(v.v);
            }
        }
        // The comma is optional, so adjacent items may also be separated by space alone.
        AcceptComma();
    }
    Next();
    return std::move(b.Data());
}

// Loads the file named by the current string token and records its path as a dependency. The first
// regular file among the candidates wins.
std::vector<uint8_t> Parser::FileBytes() {
    const Token& t = Next();
    std::string name;
    for (char16_t c : t.str) {
        if (c > 0x7F) Fail(t, "file names must be ASCII");
        // Turns backslashes into slashes, so "res\app.ico" is looked up as "res/app.ico".
        name.push_back(static_cast<char>(c == u'\\' ? u'/' : c));
    }
    std::vector<fs::path> candidates;
    if (!name.empty() && name[0] == '/') {
        candidates.push_back(name);
    } else {
        // The directory of the file holding this token comes first, so an included script finds
        // files next to itself. Then come the include directories in their given order, and last
        // the working directory.
        candidates.push_back(fs::path(pp_.files[static_cast<size_t>(t.file)]).parent_path() / name);
        for (const auto& d : options_.includeDirs) candidates.push_back(fs::path(d) / name);
        candidates.push_back(name);
    }
    for (const auto& p : candidates) {
        std::error_code ec;
        // The error_code form keeps a bad path from throwing, so the search moves on. Once a
        // regular file is found but cannot be opened, the search ends with an error rather than
        // trying the next place.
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

void Parser::RcData(const Token& at, const ResName& name) {
    uint16_t lang = language_;
    ResourceOptions(lang);
    Add(at, kRtRcdata, name, lang, DataOrFile("RCDATA"));
}

// Stores the file's bytes unchanged under the given type, for types whose file needs no conversion
// here.
void Parser::FileResource(const Token& at, const ResName& name, uint16_t type) {
    uint16_t lang = language_;
    ResourceOptions(lang);
    if (Peek().kind != Token::Str) Fail(Peek(), "file name expected");
    Add(at, type, name, lang, FileBytes());
}

// A bitmap resource is the DIB without its 14-byte file header, as
// programs reading RT_BITMAP expect.
void Parser::Bitmap(const Token& at, const ResName& name) {
    uint16_t lang = language_;
    ResourceOptions(lang);
    if (Peek().kind != Token::Str) Fail(Peek(), "file name expected");
    // Kept because FileBytes moves past the name, and the format error should still point at it.
    const Token& fileTok = Peek();
    std::vector<uint8_t> d = FileBytes();
    // Asks for the 14-byte file header plus 12 bytes, the size of the smallest DIB header. This
    // also makes the erase below valid.
    if (d.size() < 14 + 12 || d[0] != 'B' || d[1] != 'M') Fail(fileTok, "not a bitmap file");
    d.erase(d.begin(), d.begin() + 14);
    Add(at, kRtBitmap, name, lang, std::move(d));
}

// An icon file becomes one RT_ICON per image (numbered from 1 in the
// script's order) and an RT_GROUP_ICON directory naming them: the file's
// 16-byte entries with the image offset replaced by the RT_ICON id, so
// 14 bytes each after the 6-byte header.
void Parser::Icon(const Token& at, const ResName& name) {
    uint16_t lang = language_;
    ResourceOptions(lang);
    if (Peek().kind != Token::Str) Fail(Peek(), "file name expected");
    const Token& fileTok = Peek();
    std::vector<uint8_t> d = FileBytes();
    // Little-endian reads without a bounds check; callers must first make sure the bytes exist.
    auto u16 = [&](size_t at) { return uint32_t(d[at] | d[at + 1] << 8); };
    auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
    // The order matters: the size test guards the header reads, and the count is read before the
    // size of the entry table is checked. One image needs at least 6 + 16 = 22 bytes.
    if (d.size() < 6 || u16(0) != 0 || u16(2) != 1 || u16(4) == 0 || d.size() < 6 + 16 * size_t(u16(4)))
        Fail(fileTok, "not an icon file");
    const size_t count = u16(4);
    Bytes group;
    group.U16(0), group.U16(1), group.U16(uint32_t(count));
    for (size_t i = 0; i < count; ++i) {
        const size_t e = 6 + 16 * i;
        const uint32_t size = u32(e + 8), offset = u32(e + 12);
        // Testing offset first keeps the subtraction from going below zero, and no sum can wrap.
        // In a 1000-byte file, offset 900 with size 200 fails because only 100 bytes remain.
        if (size < 40 || offset > d.size() || size > d.size() - offset) Fail(fileTok, "icon image outside the file");
        // Checked before the cast to 16 bits, which would otherwise wrap and reuse ids.
        if (nextIconId_ > 0xFFFF) Fail(fileTok, "too many icon images");
        const uint16_t id = uint16_t(nextIconId_++);
        for (size_t k = 0; k < 12; ++k) group.U8(d[e + k]);  // size, colours, planes, bits, bytes
        group.U16(id);
        ResName image;
        image.id = id;
        Add(at, kRtIcon, image, lang,
            std::vector<uint8_t>(d.begin() + ptrdiff_t(offset), d.begin() + ptrdiff_t(offset + size)));
    }
    // Added after the images, when the directory holds all of their ids.
    Add(at, kRtGroupIcon, name, lang, std::move(group.Data()));
}

void Parser::Cursor(const Token& at, const ResName& name) { FileResource(at, name, kRtGroupCursor); }

void Parser::Font(const Token& at, const ResName& name) { FileResource(at, name, kRtFont); }

void Parser::Html(const Token& at, const ResName& name) { FileResource(at, name, kRtHtml); }

void Parser::MessageTable(const Token& at, const ResName& name) { FileResource(at, name, kRtMessageTable); }

void Parser::Manifest(const Token& at, const ResName& name) { FileResource(at, name, kRtManifest); }

void Parser::StringTable(const Token& at) {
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
        // Tables of the same language share one map, so a script may split its strings over
        // several STRINGTABLEs, and an id repeated in any of them is caught. The same id in
        // another language is fine.
        auto& table = strings_[lang];
        if (table.count(static_cast<uint16_t>(id)))
            Fail(idTok, "duplicate string id " + std::to_string(id));
        // The token is kept with the text so that FlushStrings has a source position to give Add.
        table[static_cast<uint16_t>(id)] = {s, idTok};
    }
    Next();
    (void)at;
}

// Blocks of 16 counted strings: block n holds ids (n-1)*16 .. n*16-1.
void Parser::FlushStrings() {
    for (auto& [lang, table] : strings_) {
        std::map<uint16_t, std::vector<const std::pair<std::u16string, Token>*>> blocks;
        for (auto& [id, entry] : table) {
            // Id 35 goes to block 35 / 16 + 1 = 3, slot 35 % 16 = 3. Blocks without any string are
            // not created.
            auto& block = blocks[static_cast<uint16_t>(id / 16 + 1)];
            block.resize(16, nullptr);
            // Points into strings_, which must not change until the blocks are written.
            block[id % 16] = &entry;
        }
        for (auto& [blockId, entries] : blocks) {
            Bytes b;
            const Token* at = nullptr;
            for (auto* e : entries) {
                if (!e) {
                    // An unused slot still needs its zero length, since a string is found by
                    // counting entries from the start of the block.
                    b.U16(0);
                    continue;
                }
                if (!at) at = &e->second;
                b.U16(static_cast<uint32_t>(e->first.size()));
                for (char16_t c : e->first) b.U16(c);
            }
            ResName n;
            n.id = blockId;
            // at cannot be null here, because a block exists only when some entry was put into it.
            Add(*at, kRtString, n, lang, std::move(b.Data()));
        }
    }
}

}  // namespace korv::rc::script

namespace korv::rc {

std::vector<Resource> Parse(const Preprocessed& pp, const Options& options, std::vector<std::string>& deps) {
    script::Parser p(pp, options);
    auto r = p.Run();
    // Must follow Run, which fills the list while it reads files.
    deps = std::move(p.dependencies_);
    return r;
}

}  // namespace korv::rc

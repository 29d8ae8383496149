/*
 * Compiles small resource scripts held as string literals and compares the resulting bytes, ids
 * and error texts with values worked out by hand. The script text goes to CompileText in memory
 * under the path test.rc in a per-test temporary folder, so headers and data files must be written
 * there before the compile that reads them. Most tests go through Compile, or through Only when a
 * single resource is expected. The last test skips the compiler, builds Resource values itself and
 * follows the offsets in the blob that WriteBlob returns.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>

#include "plat/rsrc_format.h"
#include "rc_compiler.h"

namespace fs = std::filesystem;
using korv::rc::Resource;
using korv::rc::Result;
using Bytes = std::vector<uint8_t>;

namespace {

// A temporary folder holding the script's neighbours (headers, data files).
class Scripts : public ::testing::Test {
protected:
    void SetUp() override {
        // Process id plus test name keeps tests that run at the same time in separate processes
        // out of each other's files.
        dir_ = fs::temp_directory_path() / ("korv_rc_" + std::to_string(::getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
    }
    // GoogleTest runs this after a failed ASSERT too, so the folder does not outlive a failing
    // test.
    void TearDown() override { fs::remove_all(dir_); }

    // Binary mode keeps data bytes and newlines as given. The temporary stream closes at the end
    // of the statement, so the file is complete before a compile opens it.
    void Write(const std::string& name, const std::string& text) {
        std::ofstream(dir_ / name, std::ios::binary) << text;
    }
    Result Compile(const std::string& text, std::map<std::string, std::string> defines = {}) {
        korv::rc::Options o;
        // Needed even by scripts without an #include: the default preincludes are searched for
        // here, and they bring names such as WS_POPUP.
        o.includeDirs = {KORV_PLATFORM_INCLUDE};
        o.defines = std::move(defines);
        return korv::rc::CompileText(text, (dir_ / "test.rc").string(), o);
    }
    // The single resource a script produces.
    Bytes Only(const std::string& text) {
        Result r = Compile(text);
        EXPECT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.resources.size(), 1u);
        // EXPECT does not end the function, so a failed compile still gets here; returning empty
        // bytes avoids indexing a missing resource.
        return r.ok && r.resources.size() == 1 ? r.resources[0].data : Bytes{};
    }

    fs::path dir_;
};

// Writes each word low byte first: 0x1234 becomes 34 12.
Bytes U16s(std::initializer_list<uint16_t> words) {
    Bytes b;
    for (uint16_t w : words) {
        b.push_back(static_cast<uint8_t>(w));
        b.push_back(static_cast<uint8_t>(w >> 8));
    }
    return b;
}

// Little-endian read without a bounds check; at + 1 must lie inside the vector.
uint16_t W16(const Bytes& b, size_t at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); }
// The high word is widened before the shift, because a promoted int would overflow for a value
// such as 0x8088.
uint32_t W32(const Bytes& b, size_t at) { return W16(b, at) | uint32_t(W16(b, at + 2)) << 16; }

TEST_F(Scripts, DialogTemplateGoldenBytes) {
    Bytes d = Only(
        "1 DIALOG 1, 2, 30, 40\n"
        "STYLE WS_POPUP\n"
        "CAPTION \"Hi\"\n"
        "BEGIN\n"
        "  PUSHBUTTON \"OK\", 1, 3, 4, 20, 10\n"
        "END\n");
    // The first DWORD is 0x80000000 | 0x00C00000, low byte first. An 18-byte header, 2 bytes each
    // for menu and class, and 6 for the title make exactly 28, so no padding appears before the
    // control.
    const Bytes golden = {
        0x00, 0x00, 0xC0, 0x80,  // WS_POPUP | WS_CAPTION (CAPTION adds it)
        0x00, 0x00, 0x00, 0x00,  // extended style
        0x01, 0x00,              // one control
        0x01, 0x00, 0x02, 0x00, 0x1E, 0x00, 0x28, 0x00,
        0x00, 0x00,              // no menu
        0x00, 0x00,              // default class
        'H', 0, 'i', 0, 0, 0,    // title; the control starts DWORD-aligned at 28
        0x00, 0x00, 0x01, 0x50,  // WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON
        0x00, 0x00, 0x00, 0x00,
        0x03, 0x00, 0x04, 0x00, 0x14, 0x00, 0x0A, 0x00,
        0x01, 0x00,              // id
        0xFF, 0xFF, 0x80, 0x00,  // class: the button ordinal
        'O', 0, 'K', 0, 0, 0,
        0x00, 0x00,              // no creation data
    };
    EXPECT_EQ(d, golden);
}

TEST_F(Scripts, DialogDefaultsFontAndStyleArithmetic) {
    Bytes d = Only(
        "1 DIALOG 0, 0, 10, 10\n"
        "FONT 8, \"Face\"\n"
        "BEGIN\n"
        "  EDITTEXT 7, 0, 0, 5, 5, ES_NUMBER | NOT WS_BORDER | NOT WS_TABSTOP\n"
        "END\n");
    // Default dialog style plus DS_SETFONT; no caption.
    EXPECT_EQ(W32(d, 0), 0x80880000u | 0x40u);
    // With FONT present, the point size and face name sit between the title and the first control.
    size_t font = 18 + 2 + 2;  // header, menu, class
    EXPECT_EQ(W16(d, font), 0u);      // empty title
    EXPECT_EQ(W16(d, font + 2), 8u);  // point size
    EXPECT_EQ(W16(d, font + 4), 'F');
    // "Face" with its terminator takes 10 bytes: 22 + 4 + 10 = 36, already a multiple of 4, so the
    // rounding leaves it at 36.
    size_t item = (font + 4 + 10 + 3) & ~size_t(3);
    // NOT has to clear bits of the control's default style, not just of the expression it stands
    // in: 0x00800000 (border) and 0x00010000 (tab stop) must both be gone.
    EXPECT_EQ(W32(d, item), 0x50000000u | 0x2000u);  // the NOTs removed the edit's border and tab stop
}

TEST_F(Scripts, MenuTemplateGoldenBytes) {
    Bytes m = Only(
        "1 MENU\n"
        "BEGIN\n"
        "  POPUP \"F\"\n"
        "  BEGIN\n"
        "    MENUITEM \"A\", 5, GRAYED\n"
        "    MENUITEM SEPARATOR\n"
        "  END\n"
        "  MENUITEM \"B\", 6, CHECKED MENUBARBREAK\n"
        "END\n");
    // A popup has a flags word and text but no id, and its items follow it directly. No item count
    // is stored: 0x80 marks the last item of each level, so it appears on the separator and again
    // on "B", whose flags come to 0xA8.
    Bytes golden = U16s({0, 0,                       // header
                         0x10, 'F', 0,               // popup
                         0x01, 5, 'A', 0,            // grayed item
                         0x80, 0, 0,                 // separator, last of the popup
                         0x80 | 0x08 | 0x20, 6, 'B', 0});
    EXPECT_EQ(m, golden);
}

TEST_F(Scripts, AcceleratorTableGoldenBytes) {
    Bytes a = Only(
        "1 ACCELERATORS\n"
        "BEGIN\n"
        "  \"^c\", 10\n"
        "  \"q\", 11, VIRTKEY, CONTROL, ALT\n"
        "  VK_F5, 12, VIRTKEY, SHIFT, NOINVERT\n"
        "  \"+\", 13, ASCII\n"
        "END\n");
    // Four words per entry: flags, key, id, padding. "^c" becomes 'c' & 0x1F = 3. The flags add up
    // from VIRTKEY 1, NOINVERT 2, SHIFT 4, CONTROL 8 and ALT 0x10, so 0x19 is 1 + 8 + 0x10 and
    // 0x07 is 1 + 4 + 2.
    Bytes golden = U16s({0x00, 3, 10, 0,          // control-C as a character
                         0x19, 'Q', 11, 0,        // virtual key, letter in upper case
                         0x07, 0x74, 12, 0,
                         0x80, '+', 13, 0});      // last entry flag
    EXPECT_EQ(a, golden);
}

TEST_F(Scripts, StringTablesMakeBlocksOfSixteen) {
    // A string goes to block id / 16 + 1, slot id % 16: ids 0 and 15 share block 1, 16 opens block
    // 2, and 40 lands in block 3, slot 8. The comma after the id is optional.
    Result r = Compile(
        "STRINGTABLE\nBEGIN\n  0 \"a\"\n  15, \"b\"\n  40 \"cd\"\nEND\n"
        "STRINGTABLE\nBEGIN\n  16 L\"\\x263A\"\nEND\n");
    ASSERT_TRUE(r.ok) << r.error;
    std::map<uint16_t, Bytes> blocks;
    for (const Resource& res : r.resources) {
        EXPECT_EQ(res.type.id, 6);
        // US English is the language when the script has no LANGUAGE statement.
        EXPECT_EQ(res.language, 0x0409);
        blocks[res.name.id] = res.data;
    }
    ASSERT_EQ(blocks.size(), 3u);
    // Each slot is a length word followed by that many UTF-16 units without a terminator; an
    // unused slot is a single zero word, so there are always 16 slots.
    Bytes one = U16s({1, 'a', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 'b'});
    EXPECT_EQ(blocks[1], one);
    Bytes two = U16s({1, 0x263A, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(blocks[2], two);
    Bytes three = U16s({0, 0, 0, 0, 0, 0, 0, 0, 2, 'c', 'd', 0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(blocks[3], three);
}

TEST_F(Scripts, RawDataAndCustomTypes) {
    Write("data.bin", std::string("\x01\x02\x03", 3));
    Result r = Compile(
        "10 200 { 1, 0x1234 2L, -1 \"ab\" L\"c\" (3+4)*2 }\n"
        "setup MyType \"data.bin\"\n"
        "\"Two Words\" RCDATA BEGIN 0xFFFFFL END\n"
        "LANGUAGE LANG_JAPANESE, SUBLANG_DEFAULT\n"
        "5 RCDATA { 1 }\n");
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_EQ(r.resources.size(), 4u);
    // Numbers take a word, or a DWORD with the L suffix; plain strings give bytes and L strings
    // UTF-16 units, neither with a terminator. Commas may be left out, -1 wraps to 0xFFFF and
    // (3+4)*2 is 14.
    Bytes first = {1, 0, 0x34, 0x12, 2, 0, 0, 0, 0xFF, 0xFF, 'a', 'b', 'c', 0, 14, 0};
    EXPECT_EQ(r.resources[0].type.id, 200);
    EXPECT_EQ(r.resources[0].name.id, 10);
    EXPECT_EQ(r.resources[0].data, first);
    EXPECT_FALSE(r.resources[1].type.isId);
    // Names are folded to upper case whether they were quoted or not.
    EXPECT_EQ(r.resources[1].type.name, u"MYTYPE");
    EXPECT_EQ(r.resources[1].name.name, u"SETUP");
    EXPECT_EQ(r.resources[1].data, (Bytes{1, 2, 3}));
    EXPECT_EQ(r.resources[2].name.name, u"TWO WORDS");
    EXPECT_EQ(r.resources[2].data, (Bytes{0xFF, 0xFF, 0x0F, 0}));
    // LANGUAGE applies to the resources after it: primary 0x11 with sublanguage 1 << 10 gives
    // 0x0411.
    EXPECT_EQ(r.resources[3].language, 0x0411);
}

TEST_F(Scripts, BitmapLosesItsFileHeader) {
    // A 14-byte file header, then a 40-byte info header (its size field 0x28 and 36 filler bytes).
    // Only the part from offset 14 on belongs in the resource.
    std::string bmp = "BM" + std::string(12, '\0') + std::string("\x28\0\0\0", 4) + std::string(36, '\x11');
    Write("pic.bmp", bmp);
    Bytes d = Only("7 BITMAP \"pic.bmp\"\n");
    EXPECT_EQ(d, Bytes(bmp.begin() + 14, bmp.end()));
    // At 36 bytes this is longer than the file header, but it does not start with "BM".
    Write("bad.bmp", "not a bitmap at all, just text......");
    Result r = Compile("7 BITMAP \"bad.bmp\"\n");
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find("(1): error: not a bitmap file"), std::string::npos) << r.error;
}

// Two icon files of two and one images: each image becomes an RT_ICON
// numbered in the script's order, each file an RT_GROUP_ICON whose 14-byte
// entries name those ids.
TEST_F(Scripts, IconFilesSplitIntoImagesAndADirectory) {
    // 48 bytes: a header size of 40, then 44 bytes of a fill value that tells the images apart.
    auto image = [](uint8_t fill) {
        std::string dib("\x28\0\0\0", 4);
        return dib + std::string(36 + 8, char(fill));
    };
    auto ico = [](std::initializer_list<std::pair<uint8_t, std::string>> images) {
        std::string head = std::string("\0\0\1\0", 4) + char(images.size()) + '\0', body;
        // Image data starts after the 6-byte header and one 16-byte entry per image.
        uint32_t offset = uint32_t(6 + 16 * images.size());
        for (const auto& [side, bits] : images) {
            head += std::string{char(side), char(side), 0, 0, 1, 0, 4, 0};
            // Size, then file offset, low byte first. The body does not hold this image yet, so
            // its length gives the start: in two.ico the images begin at 38 and 38 + 48 = 86.
            for (uint32_t v : {uint32_t(bits.size()), offset + uint32_t(body.size())})
                for (int k = 0; k < 4; ++k) head += char(v >> (8 * k));
            body += bits;
        }
        return head + body;
    };
    Write("two.ico", ico({{32, image(0xAA)}, {16, image(0xBB)}}));
    Write("one.ico", ico({{16, image(0xCC)}}));
    Result r = Compile("5 ICON \"two.ico\"\nAPP ICON \"one.ico\"\n");
    ASSERT_TRUE(r.ok) << r.error;
    // A numeric name is stored as a one-unit string, so ids and text names share one key type.
    std::map<std::pair<uint16_t, std::u16string>, Bytes> found;
    for (const Resource& res : r.resources)
        found[{res.type.id, res.name.isId ? std::u16string(1, char16_t(res.name.id)) : res.name.name}] = res.data;
    // Three images and two directories.
    ASSERT_EQ(found.size(), 5u);
    const std::string a = image(0xAA), b = image(0xBB), c = image(0xCC);
    EXPECT_EQ((found[{3, u"\x01"}]), Bytes(a.begin(), a.end()));
    EXPECT_EQ((found[{3, u"\x02"}]), Bytes(b.begin(), b.end()));
    // Image ids run on across files: the only image of one.ico gets 3, not 1.
    EXPECT_EQ((found[{3, u"\x03"}]), Bytes(c.begin(), c.end()));
    // Entries keep the first 12 bytes of the file's entry, including the size of 48, but end in a
    // 2-byte image id instead of the 4-byte file offset.
    EXPECT_EQ((found[{14, u"\x05"}]), (Bytes{0, 0, 1, 0, 2, 0,                              // reserved, type, count
                                             32, 32, 0, 0, 1, 0, 4, 0, 48, 0, 0, 0, 1, 0,    // 32 x 32, id 1
                                             16, 16, 0, 0, 1, 0, 4, 0, 48, 0, 0, 0, 2, 0})); // 16 x 16, id 2
    EXPECT_EQ((found[{14, u"APP"}]), (Bytes{0, 0, 1, 0, 1, 0, 16, 16, 0, 0, 1, 0, 4, 0, 48, 0, 0, 0, 3, 0}));

    // In turn: type 2 (a cursor), a count of zero, an image cut to 18 of its 48 bytes, and a count
    // of two with room for one entry.
    const struct {
        const char* file;
        std::string bytes;
    } bad[] = {
        {"cursor.ico", std::string("\0\0\2\0\1\0", 6) + std::string(16, '\0')},
        {"empty.ico", std::string("\0\0\1\0\0\0", 6)},
        {"cut.ico", ico({{16, image(1)}}).substr(0, 40)},
        {"short.ico", std::string("\0\0\1\0\2\0", 6) + std::string(16, '\0')},
    };
    for (const auto& f : bad) {
        Write(f.file, f.bytes);
        Result e = Compile(std::string("\n1 ICON \"") + f.file + "\"\n");
        ASSERT_FALSE(e.ok) << f.file;
        EXPECT_NE(e.error.find("(2): error: "), std::string::npos) << f.file << " -> " << e.error;
    }
}

TEST_F(Scripts, VersionInfoLayout) {
    Bytes v = Only(
        "1 VERSIONINFO\n"
        " FILEVERSION 1, 2, 3, 4\n"
        " FILEFLAGS VS_FF_DEBUG | VS_FF_PATCHED\n"
        " FILETYPE VFT_DLL\n"
        "BEGIN\n"
        "  VALUE \"K\", \"v\"\n"
        "  BLOCK \"B\"\n"
        "  BEGIN\n"
        "    VALUE \"T\", 0x409, 1200\n"
        "  END\n"
        "END\n");
    // 6 bytes of lengths and type plus the 32-byte key, padded to 40, then 52 fixed bytes, 16 for
    // "K" and 28 for "B". Being an ASSERT, it also keeps the reads below in range.
    ASSERT_EQ(v.size(), 136u);
    EXPECT_EQ(W16(v, 0), 136u);  // wLength covers the whole block
    EXPECT_EQ(W16(v, 2), 52u);   // a VS_FIXEDFILEINFO
    EXPECT_EQ(W16(v, 4), 0u);
    EXPECT_EQ(W16(v, 6), 'V');
    // Signature that opens the fixed info, at offset 40; the fields below are counted from there.
    EXPECT_EQ(W32(v, 40), 0xFEEF04BDu);
    EXPECT_EQ(W32(v, 44), 0x00010000u);
    // Version parts go in pairs with the first in the high word: 1, 2 gives 0x00010002.
    EXPECT_EQ(W32(v, 48), 0x00010002u);
    EXPECT_EQ(W32(v, 52), 0x00030004u);
    EXPECT_EQ(W32(v, 68), 0x5u);  // flags
    EXPECT_EQ(W32(v, 76), 2u);    // file type
    // Text value: length in characters with the terminator, wType 1.
    Bytes text = U16s({16, 2, 1, 'K', 0, 0, 'v', 0});
    // The 6-byte header and the 4-byte key end at 10, so one zero word aligns the value to 12.
    EXPECT_EQ(Bytes(v.begin() + 92, v.begin() + 108), text);
    // A block (wType 1, no value) holding a binary value (length in bytes).
    Bytes block = U16s({28, 0, 1, 'B', 0, 0, 16, 4, 0, 'T', 0, 0, 0x409, 1200});
    // The parent's length includes its child: 12 bytes of padded header and key plus 16 make 28.
    EXPECT_EQ(Bytes(v.begin() + 108, v.end()), block);
}

TEST_F(Scripts, PreprocessorIncludesDefinesAndConditions) {
    Write("ids.h",
          "#pragma once\n"
          "#define BASE 100\n"
          "#define NEXT (BASE + 1) /* comment */\n"
          "#define FUNC(x) ((x) * 2)\n"
          "int not_for_us(void); // code in a header is skipped\n"
          "#include \"more.h\"\n");
    // Redefines BASE after NEXT was defined from it. Macros expand where they are used, so NEXT
    // becomes 201; an early expansion would give 101 and put "next" in block 7.
    Write("more.h", "#define FROM_NESTED 7\n#undef BASE\n#define BASE 200\n");
    // The #error lines sit in branches that must be skipped, including an #elif 1 whose condition
    // is true but which follows a taken #if. FUNC may be defined, since only its use is an error.
    Result r = Compile(
        "#include \"ids.h\"\n"
        "#include <windows.h>\n"
        "#ifdef FROM_NESTED\n"
        "  #ifndef MISSING\n"
        "STRINGTABLE { NEXT, \"next\" }\n"
        "  #else\n"
        "#error not taken\n"
        "  #endif\n"
        "#endif\n"
        "#if defined(FROM_NESTED) && FROM_NESTED * 2 == 14 && !defined MISSING\n"
        "STRINGTABLE { BASE, \"base\" }\n"
        "#elif 1\n"
        "#error not taken either\n"
        "#else\n"
        "#error nor this\n"
        "#endif\n"
        "#if COMMANDLINE > 2\n"
        "STRINGTABLE { 300, \"defined on the command line\" }\n"
        "#endif\n",
        {{"COMMANDLINE", "3"}});
    ASSERT_TRUE(r.ok) << r.error;
    std::set<uint16_t> blocks;
    for (const Resource& res : r.resources) blocks.insert(res.name.id);
    // 201 (NEXT with the redefined BASE) and 200 share block 13; 300 is in block 19.
    EXPECT_EQ(blocks, (std::set<uint16_t>{13, 19}));
    // A header reached through another header must be listed too, or a change to it would not
    // trigger a rebuild.
    auto deps = r.dependencies;
    EXPECT_TRUE(std::any_of(deps.begin(), deps.end(), [](auto& d) { return d.find("more.h") != std::string::npos; }));
}

TEST_F(Scripts, ErrorsNameTheLine) {
    // The line is where the fault is reported: the second of two duplicates, the use of a macro
    // rather than its definition, the opening #if when #endif is missing, and the last line of
    // text when END is.
    struct Case {
        const char* script;
        int line;
        const char* says;
    } cases[] = {
        {"1 DIALOG 0,0,10,10\nBEGIN\n  LTEXT \"x\" 1, 0,0,1,1\nEND\n", 3, "',' expected"},
        {"STRINGTABLE\nBEGIN\n 1 \"never closed\nEND\n", 3, "unterminated string"},
        {"STRINGTABLE\nBEGIN\n 1 \"a\"\n 1 \"b\"\nEND\n", 4, "duplicate string id 1"},
        {"1 DIALOG 0,0,1,1\nSTYLE WS_BOGUS\nBEGIN\nEND\n", 2, "unknown name 'WS_BOGUS'"},
        {"1 MENU\nBEGIN\n MENUITEM \"a\", 1\n", 3, "END missing in menu"},
        {"\n1 BITMAP \"nope.bmp\"\n", 2, "cannot find file 'nope.bmp'"},
        {"\n#include \"absent.h\"\n", 2, "cannot find include file"},
        {"#error stop here\n", 1, "#error stop here"},
        {"1 RCDATA {1}\n\n1 RCDATA {2}\n", 3, "duplicate resource"},
        {"1 ACCELERATORS\nBEGIN\n \"ab\", 1\nEND\n", 3, "one character"},
        {"1 DIALOG 0,0,1,1\nBEGIN\n PUSHBUTTON \"x\", 70000, 0,0,1,1\nEND\n", 3, "above 65535"},
        {"1 DIALOG 0,0,1,1\nBEGIN\n BUTTON \"x\", 1, 0,0,1,1\nEND\n", 3, "unknown control statement"},
        {"#define F(x) x\n1 RCDATA { F(1) }\n", 2, "takes arguments"},
        {"1 MENU\nBEGIN\nEND\n", 3, "empty menu"},
        {"1 RCDATA { 1 / 0 }\n", 1, "division by zero"},
        {"1 RCDATA { 1 }\n#if 1\n", 2, "#if without #endif"},
        {"1 VERSIONINFO FILEVERSION 1,70000\nBEGIN\nEND\n", 1, "version part above 65535"},
        {"70000 RCDATA { 1 }\n", 1, "above 65535"},
        {"1 DIALOG 0, 0, 40000, 1\nBEGIN\nEND\n", 1, "width out of range"},
        {"1 RCDATA { \"\\x41\xE9\" }\n", 1, "invalid UTF-8"},
    };
    for (const Case& c : cases) {
        Result r = Compile(c.script);
        ASSERT_FALSE(r.ok) << c.script;
        // File and line are matched apart from the message, so a right message at the wrong line
        // still fails.
        std::string where = "test.rc(" + std::to_string(c.line) + "): error: ";
        EXPECT_NE(r.error.find(where), std::string::npos) << c.script << " -> " << r.error;
        EXPECT_NE(r.error.find(c.says), std::string::npos) << c.script << " -> " << r.error;
    }
}

TEST_F(Scripts, ErrorsInIncludedFilesNameThatFile) {
    Write("inc.rc", "STRINGTABLE\nBEGIN\n  1 oops\nEND\n");
    Result r = Compile("// first\n#include \"inc.rc\"\n");
    ASSERT_FALSE(r.ok);
    EXPECT_NE(r.error.find("inc.rc(3): error:"), std::string::npos) << r.error;
}

TEST(Blob, DirectoriesListNamesFirstThenIdsAndDataIsAligned) {
    auto res = [](korv::rc::ResName type, korv::rc::ResName name, uint16_t lang, Bytes data) {
        return Resource{type, name, lang, std::move(data)};
    };
    korv::rc::ResName t10{true, 10, {}}, t3{true, 3, {}}, tNamed{false, 0, u"ZED"};
    korv::rc::ResName n1{true, 1, {}}, nB{false, 0, u"B"}, nA{false, 0, u"A"};
    // Deliberately out of order: type 10 before 3, "B" before "A", 0x409 before 0x407, and the
    // named type late, so the order found below must come from WriteBlob.
    Bytes blob = korv::rc::WriteBlob({res(t10, n1, 0x409, {1, 2, 3}), res(t3, nB, 0, {4}), res(t3, nA, 0, {5, 6}),
                                      res(tNamed, n1, 0x411, {}), res(t10, n1, 0x407, {7})});
    using namespace plat::rsrc;
    EXPECT_EQ(W32(blob, 0), kMagic);
    EXPECT_EQ(W16(blob, 4), kVersion);
    EXPECT_EQ(W32(blob, 8), blob.size());
    // Directory offsets count from the start of the blob. Each directory has an 8-byte header with
    // the named and numbered counts in its first two words, then 8-byte entries of key and child
    // offset.
    size_t root = W32(blob, 12);
    EXPECT_EQ(W16(blob, root), 1u);      // one named type
    EXPECT_EQ(W16(blob, root + 2), 2u);  // two numbered types
    // For a named entry the key, less its flag bit, is the offset of a length word followed by
    // that many UTF-16 units.
    auto nameAt = [&](uint32_t key) {
        std::u16string s;
        size_t at = key & ~kNameFlag;
        for (uint16_t i = 0; i < W16(blob, at); ++i) s.push_back(W16(blob, at + 2 + 2 * i));
        return s;
    };
    EXPECT_EQ(nameAt(W32(blob, root + 8)), u"ZED");
    EXPECT_EQ(W32(blob, root + 16), 3u);
    EXPECT_EQ(W32(blob, root + 24), 10u);
    // Type 3 lists "A" before "B".
    size_t names3 = W32(blob, root + 20) & ~kSubdirFlag;
    EXPECT_EQ(nameAt(W32(blob, names3 + 8)), u"A");
    EXPECT_EQ(nameAt(W32(blob, names3 + 16)), u"B");
    // Type 10, name 1 has two languages in ascending order; data DWORD-aligned.
    size_t names10 = W32(blob, root + 28) & ~kSubdirFlag;
    // Offset 12 is the child field of the first entry: 8 for the header and 4 for the key.
    size_t langs = W32(blob, names10 + 12) & ~kSubdirFlag;
    ASSERT_EQ(W16(blob, langs + 2), 2u);
    EXPECT_EQ(W32(blob, langs + 8), 0x407u);
    EXPECT_EQ(W32(blob, langs + 16), 0x409u);
    // Child of the second language, 0x409. It leads to a data entry rather than a directory, so
    // there is no flag to mask off.
    size_t entry = W32(blob, langs + 20);
    size_t data = W32(blob, entry);
    EXPECT_EQ(data % 4, 0u);
    // The size is the real 3 bytes, not rounded up to the alignment.
    EXPECT_EQ(W32(blob, entry + 4), 3u);
    EXPECT_EQ(Bytes(blob.begin() + data, blob.begin() + data + 3), (Bytes{1, 2, 3}));
}

}  // namespace

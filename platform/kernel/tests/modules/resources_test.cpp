/*
 * Reads the resources of a fixture library through the Win32 calls and compares them with what its
 * resource data must hold: strings, raw data, pictures, dialogs, menus and accelerators.
 * SampleModule loads the library before each test and frees it afterwards. Data() goes through
 * find, load, lock and size and returns a copy of the bytes, which Reader then walks field by
 * field. Each read moves Reader's position, so the checks have to stand in the order in which the
 * template stores its fields. Where a test ends by comparing At() with the size, it also proves
 * that no bytes are left over.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "sample_ids.h"
#include "test_support.h"

using namespace testing_support;
using Bytes = std::vector<uint8_t>;

namespace {

class SampleModule : public ::testing::Test {
protected:
    void SetUp() override {
        module_ = LoadLibraryW(W(Fixture("RSRCTEST.DLL")).c_str());
        // A fatal failure here makes the framework skip the test body, so tests can use module_
        // without checking it.
        ASSERT_NE(module_, nullptr) << GetLastError();
    }
    // Runs after a failed test as well, so its reference does not carry over into the next one.
    void TearDown() override { FreeLibrary(module_); }

    // Takes the type before the name, the other way round from FindResourceW. A resource that
    // cannot be found fails the test and gives an empty vector.
    Bytes Data(LPCWSTR type, LPCWSTR name) {
        HRSRC r = FindResourceW(module_, name, type);
        // EXPECT rather than ASSERT, because ASSERT can only be used in functions that return
        // void; hence the explicit return below.
        EXPECT_NE(r, nullptr) << "error " << GetLastError();
        if (!r) return {};
        HGLOBAL g = LoadResource(module_, r);
        auto* p = static_cast<const uint8_t*>(LockResource(g));
        EXPECT_NE(p, nullptr);
        // The locked pointer carries no length, so the size has to be asked for separately.
        return p ? Bytes(p, p + SizeofResource(module_, r)) : Bytes{};
    }

    // Holds one reference to the library from SetUp to TearDown.
    HMODULE module_ = nullptr;
};

// Reads little-endian fields one after the other.
class Reader {
public:
    // Keeps a reference, not a copy: the bytes must be in a variable that outlives the reader, so
    // never pass the result of Data() directly.
    explicit Reader(const Bytes& b) : b_(b) {}
    uint16_t U16() {
        // The low byte comes first: 34 12 reads as 0x1234. at() throws when a template is too
        // short, so a read never runs past its end.
        uint16_t v = static_cast<uint16_t>(b_.at(at_) | b_.at(at_ + 1) << 8);
        at_ += 2;
        return v;
    }
    uint32_t U32() {
        // The low half is read in a statement of its own because the operands of | have no fixed
        // order of evaluation. EF CD AB 89 gives 0xCDEF, then 0x89AB, together 0x89ABCDEF.
        uint32_t lo = U16();
        return lo | uint32_t(U16()) << 16;
    }
    uint8_t U8() { return b_.at(at_++); }
    std::u16string Str() {
        std::u16string s;
        while (uint16_t c = U16()) s.push_back(c);
        // The loop has consumed the terminator too, so an empty string still moves the position by
        // two bytes.
        return s;
    }
    // A name-or-ordinal field: "#n" for ordinals.
    std::u16string NameOrOrd() {
        uint16_t first = U16();
        // The marker 0xFFFF is followed by the ordinal: FFFF 0082 gives "#130".
        if (first == 0xFFFF) {
            std::string n = "#" + std::to_string(U16());
            return std::u16string(n.begin(), n.end());
        }
        // The unit just read was the first character, or the terminator of an empty field, so it
        // is put back for Str() to read.
        at_ -= 2;
        return Str();
    }
    // Rounds up to a multiple of four, counted from the start of the resource: 62 becomes 64, and
    // 64 stays.
    void Align4() { at_ = (at_ + 3) & ~size_t(3); }
    size_t At() const { return at_; }

private:
    const Bytes& b_;
    size_t at_ = 0;
};

TEST_F(SampleModule, LoadStringCopiesTruncatesAndAnswersZeroWhenMissing) {
    struct Case {
        // Strings are stored in blocks of sixteen, with id n in block n / 16 + 1, so 9999 would
        // need block 625.
        UINT id;
        int buffer;
        // Counts the characters copied without the terminator: a buffer of 4 gives "Now" and 3, a
        // buffer of 1 gives just the terminator and 0.
        int answer;
        std::u16string text;
    } cases[] = {
        {IDS_FIRST, 256, 29, u"Now printing a cleaning page."},
        {IDS_FIRST, 4, 3, u"Now"},
        {IDS_FIRST, 1, 0, u""},
        {IDS_LONG, 256, 41, u"Tab\there, quote \"q\" and \"doubled\", caf\u00e9 \u263A"},
        {IDS_EMPTY_NEIGHBOUR, 256, 17, u"Last of block one"},
        {IDS_NEXT_BLOCK, 256, 18, u"First of block two"},
        {IDS_HIGH, 256, 67, u"The print server is down or the server status window is not active."},
        {IDS_MISSING, 256, 0, u""},  // its block exists, the string does not
        {9999, 256, 0, u""},         // no such block
    };
    for (const Case& c : cases) {
        WCHAR buf[256];
        // Filled so that an empty text proves a terminator was written, even for a missing string.
        std::fill(std::begin(buf), std::end(buf), u'x');
        EXPECT_EQ(LoadStringW(module_, c.id, buf, c.buffer), c.answer) << c.id;
        EXPECT_EQ(std::u16string(buf), c.text) << c.id;
    }
}

TEST_F(SampleModule, LoadStringWithoutBufferGivesReadOnlyPointer) {
    const WCHAR* p = nullptr;
    // With a size of 0 the buffer argument is taken as the address of a pointer, which is set to
    // the text inside the resource; hence the cast.
    int n = LoadStringW(module_, IDS_NEXT_BLOCK, reinterpret_cast<LPWSTR>(&p), 0);
    ASSERT_EQ(n, 18);
    // Strings in a block have no terminator, so the length returned is the only limit.
    EXPECT_EQ(std::u16string(p, static_cast<size_t>(n)), u"First of block two");
    EXPECT_EQ(LoadStringW(module_, IDS_MISSING, reinterpret_cast<LPWSTR>(&p), 0), 0);
}

TEST_F(SampleModule, LoadStringAConvertsToTheCodePage) {
    char buf[64];
    ASSERT_EQ(LoadStringA(module_, IDS_LONG, buf, sizeof buf), 41);
    // The accented letter becomes the single byte E9, and the character that the code page lacks
    // becomes a question mark, so the count stays 41 as in the wide call.
    EXPECT_STREQ(buf, "Tab\there, quote \"q\" and \"doubled\", caf\xe9 ?");
    EXPECT_EQ(LoadStringA(module_, IDS_FIRST, buf, 4), 3);
    EXPECT_STREQ(buf, "Now");
    EXPECT_EQ(LoadStringA(module_, IDS_MISSING, buf, sizeof buf), 0);
    // The buffer held "Now" before, so the call must have written the empty string itself.
    EXPECT_STREQ(buf, "");
}

TEST_F(SampleModule, LookupByIdNameTypeAndTheirErrors) {
    // The type is judged first: "settings" under an unknown type reports the type, and only a
    // known type without that name reports the name.
    struct Case {
        LPCWSTR type;
        LPCWSTR name;
        DWORD error;  // 0: found
    } cases[] = {
        {RT_DIALOG, MAKEINTRESOURCEW(IDD_PLAIN), 0},
        {u"MYTYPE", u"settings", 0},  // names compare ignoring case
        {u"#201", u"Quoted Name", 0},
        {u"#200", u"#100", 0},        // "#n" is the id n
        {RT_DIALOG, MAKEINTRESOURCEW(999), ERROR_RESOURCE_NAME_NOT_FOUND},
        {RT_DIALOG, u"PLAIN", ERROR_RESOURCE_NAME_NOT_FOUND},
        {MAKEINTRESOURCEW(77), MAKEINTRESOURCEW(1), ERROR_RESOURCE_TYPE_NOT_FOUND},
        {u"OTHER", u"settings", ERROR_RESOURCE_TYPE_NOT_FOUND},
    };
    for (const Case& c : cases) {
        SetLastError(0);
        HRSRC r = FindResourceW(module_, c.name, c.type);
        EXPECT_EQ(r == nullptr, c.error != 0);
        // The code is checked only after a failure; a successful call promises nothing about it.
        if (c.error) {
            EXPECT_EQ(GetLastError(), c.error);
        }
    }
    EXPECT_NE(FindResourceA(module_, "settings", "MyType"), nullptr);
}

TEST_F(SampleModule, LanguagesPickExactThenEnglish) {
    // 0x0411 is Japanese. Block 1 holds the strings with ids 0 to 15.
    HRSRC ja = FindResourceExW(module_, RT_STRING, MAKEINTRESOURCEW(1), 0x0411);
    ASSERT_NE(ja, nullptr);
    auto* p = static_cast<const char16_t*>(LockResource(LoadResource(module_, ja)));
    // Each string is a length followed by its characters. Id 0 is therefore a single zero, and the
    // next unit is already the length of id 1.
    EXPECT_EQ(p[0], 0u);  // id 0 empty
    EXPECT_EQ(p[1], 2u);
    EXPECT_EQ(p[2], u'\u3053');
    HRSRC any = FindResourceW(module_, MAKEINTRESOURCEW(1), RT_STRING);
    ASSERT_NE(any, nullptr);
    EXPECT_NE(any, ja);  // US English before the others
    // A language asked for by number (0x0407 is German) has no fallback, even though the same
    // block was just found without one.
    EXPECT_EQ(FindResourceExW(module_, RT_STRING, MAKEINTRESOURCEW(1), 0x0407), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_LANG_NOT_FOUND));
}

TEST_F(SampleModule, RawDataKeepsItsBytes) {
    // The paper table: a default index and one row of ten 16-bit values.
    Bytes paper = Data(MAKEINTRESOURCEW(RT_PAPER), MAKEINTRESOURCEW(IDR_PAPER));
    Bytes expected;
    // Written low byte first, as the resource stores them: 5301 is 0x14B5 and becomes B5 14.
    for (uint16_t v : {2, 1, 1, 5301, 1000, 8500, 11000, 2400, 3200, 50, 50}) {
        expected.push_back(static_cast<uint8_t>(v));
        expected.push_back(static_cast<uint8_t>(v >> 8));
    }
    EXPECT_EQ(paper, expected);
    // Values lie one after the other without padding, numbers low byte first: 34 12 is 0x1234 and
    // the next four bytes are 0x89ABCDEF.
    EXPECT_EQ(Data(RT_RCDATA, MAKEINTRESOURCEW(IDR_DATA)),
              (Bytes{1, 0, 0x34, 0x12, 0xEF, 0xCD, 0xAB, 0x89, 'a', 'b', 'Z', 0, 0xFE, 0xFF}));
    Bytes file(16);
    // The run from 0 to 15 includes zero, line feed and carriage return, so treating the file as
    // text on the way in would show.
    for (int i = 0; i < 16; ++i) file[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
    EXPECT_EQ(Data(RT_RCDATA, MAKEINTRESOURCEW(IDR_FILE)), file);
    EXPECT_EQ(Data(u"MYTYPE", u"SETTINGS"), (Bytes{7, 0, 0, 0}));
}

TEST_F(SampleModule, PicturesAndIcons) {
    Bytes dib = Data(RT_BITMAP, MAKEINTRESOURCEW(IDB_RAMP));
    // Four pixels of 3 bytes make a row of 12, already a multiple of four, and two rows make 24.
    ASSERT_EQ(dib.size(), 40u + 24u);  // BITMAPINFOHEADER and pixels; no file header
    Reader r(dib);
    EXPECT_EQ(r.U32(), 40u);
    EXPECT_EQ(r.U32(), 4u);
    EXPECT_EQ(r.U32(), 2u);
    EXPECT_EQ(r.U16(), 1u);
    EXPECT_EQ(r.U16(), 24u);
    // An icon: its directory (the file's entries naming RT_ICON ids) and
    // each image as it lies in the file. Cursors are the files as given.
    const Bytes ico = ReadAll(std::string(KORV_FIXTURE_SOURCE_DIR) + "/dot.ico");
    // Six bytes of header (type 1, one image), then a 14-byte entry: 1 by 1, one plane, 32 bits,
    // 0x30 bytes, id 1. The file's entry is 16 bytes long because it ends in a 32-bit offset where
    // this one has a 16-bit id.
    const Bytes group = {0, 0, 1, 0, 1, 0, 1, 1, 0, 0, 1, 0, 32, 0, 0x30, 0, 0, 0, 1, 0};
    EXPECT_EQ(Data(RT_GROUP_ICON, MAKEINTRESOURCEW(IDI_DOT)), group);
    // In the file, 6 bytes of header and 16 of entry come before the image, so the image starts at
    // 22.
    ASSERT_EQ(ico.size(), 22u + 0x30u);
    EXPECT_EQ(Data(RT_ICON, MAKEINTRESOURCEW(1)), Bytes(ico.begin() + 22, ico.end()));
    EXPECT_EQ(Data(RT_GROUP_CURSOR, MAKEINTRESOURCEW(1)), ReadAll(std::string(KORV_FIXTURE_SOURCE_DIR) + "/dot.cur"));
}

TEST_F(SampleModule, DialogTemplateReadsBackFieldByField) {
    Bytes d = Data(RT_DIALOG, MAKEINTRESOURCEW(IDD_PLAIN));
    Reader r(d);
    EXPECT_EQ(r.U32(), uint32_t(DS_MODALFRAME | WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_SETFONT));
    EXPECT_EQ(r.U32(), 0u);
    uint16_t count = r.U16();
    ASSERT_EQ(count, 17u);
    // Position and size of the dialog: x, y, width, height.
    EXPECT_EQ(r.U16(), 10u);
    EXPECT_EQ(r.U16(), 20u);
    EXPECT_EQ(r.U16(), 200u);
    EXPECT_EQ(r.U16(), 100u);
    EXPECT_EQ(r.NameOrOrd(), u"");  // menu
    EXPECT_EQ(r.NameOrOrd(), u"");  // class
    EXPECT_EQ(r.Str(), u"Plain");
    // The font's size and name are present only because the style has DS_SETFONT.
    EXPECT_EQ(r.U16(), 8u);
    EXPECT_EQ(r.Str(), u"MS Shell Dlg");

    const uint32_t child = WS_CHILD | WS_VISIBLE;
    // Fields in stored order. An id of 0xFFFF is -1 in 16 bits. Classes "#128" to "#133" are the
    // predefined button, edit, static, list box, scroll bar and combo box.
    struct Item {
        uint32_t style, exStyle;
        int16_t x, y, cx, cy;
        uint16_t id;
        std::u16string cls, text;
    } items[] = {
        {child | SS_LEFT | WS_GROUP, 0, 5, 5, 60, 8, IDC_LABEL, u"#130", u"Label"},
        {child | SS_RIGHT | WS_GROUP, 0, 70, 5, 60, 8, 0xFFFF, u"#130", u"Right"},
        {child | SS_CENTER | WS_GROUP | SS_NOPREFIX, 0, 135, 5, 60, 8, 0xFFFF, u"#130", u"Centre"},
        {child | ES_AUTOHSCROLL | WS_TABSTOP, 0, 5, 15, 100, 12, IDC_EDIT, u"#129", u""},
        {child | BS_PUSHBUTTON | WS_TABSTOP, 0, 5, 30, 40, 14, 3, u"#128", u"Apply"},
        {child | BS_DEFPUSHBUTTON | WS_TABSTOP, 0, 50, 30, 40, 14, IDOK, u"#128", u"OK"},
        {child | BS_CHECKBOX | WS_TABSTOP, 0, 5, 45, 60, 10, 4, u"#128", u"Check"},
        {child | BS_AUTOCHECKBOX | WS_TABSTOP, 0, 5, 55, 60, 10, IDC_CHECK, u"#128", u"Auto check"},
        {child | BS_RADIOBUTTON | WS_TABSTOP, 0, 70, 45, 60, 10, 5, u"#128", u"Radio"},
        {child | BS_AUTORADIOBUTTON | WS_TABSTOP, 0, 70, 55, 60, 10, 6, u"#128", u"Auto radio"},
        {child | BS_GROUPBOX, 0, 140, 30, 55, 40, 0xFFFF, u"#128", u"Group"},
        {child | CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, 0, 5, 70, 60, 50, 7, u"#133", u""},
        {child | LBS_STANDARD, 0, 70, 70, 60, 25, 8, u"#131", u""},
        {child | SBS_HORZ, 0, 135, 75, 60, 10, 9, u"#132", u""},
        {child | SS_ICON, 0, 180, 5, 0, 0, 10, u"#130", u"#300"},
        {child | WS_TABSTOP | 1, 0, 5, 85, 100, 12, 11, u"msctls_trackbar32", u""},
        {child | BS_AUTOCHECKBOX | WS_TABSTOP, WS_EX_CLIENTEDGE, 110, 85, 40, 12, 12, u"#128", u"Btn"},
    };
    for (const Item& it : items) {
        // Items start on a multiple of four, but the strings before them can end anywhere. The
        // header here ends at 62, so the first item is at 64.
        r.Align4();
        SCOPED_TRACE(it.id);
        EXPECT_EQ(r.U32(), it.style);
        EXPECT_EQ(r.U32(), it.exStyle);
        // Coordinates are signed 16-bit values, so they are cast back before comparing.
        EXPECT_EQ(static_cast<int16_t>(r.U16()), it.x);
        EXPECT_EQ(static_cast<int16_t>(r.U16()), it.y);
        EXPECT_EQ(static_cast<int16_t>(r.U16()), it.cx);
        EXPECT_EQ(static_cast<int16_t>(r.U16()), it.cy);
        EXPECT_EQ(r.U16(), it.id);
        EXPECT_EQ(r.NameOrOrd(), it.cls);
        // The text can be an ordinal as well: the icon control stores the id of its icon, "#300".
        EXPECT_EQ(r.NameOrOrd(), it.text);
        // Size of the creation data; none of the controls has any.
        EXPECT_EQ(r.U16(), 0u);
    }
    // Nothing is aligned after the last item, so the resource must end without padding.
    EXPECT_EQ(r.At(), d.size());
}

TEST_F(SampleModule, ExtendedDialogTemplate) {
    Bytes d = Data(RT_DIALOG, MAKEINTRESOURCEW(IDD_EXTENDED));
    Reader r(d);
    EXPECT_EQ(r.U16(), 1u);
    // 0xFFFF in the second word marks the extended form; a classic template starts with its 32-bit
    // style instead.
    EXPECT_EQ(r.U16(), 0xFFFFu);
    EXPECT_EQ(r.U32(), 77u);  // help id
    // The extended style comes before the style here, in the header and in the items, the reverse
    // of the classic template.
    EXPECT_EQ(r.U32(), uint32_t(WS_EX_CONTROLPARENT));
    EXPECT_EQ(r.U32(), uint32_t(DS_SETFONT | DS_FIXEDSYS | WS_CHILD | WS_CAPTION));
    EXPECT_EQ(r.U16(), 2u);
    for (uint16_t v : {0, 0, 120, 60}) EXPECT_EQ(r.U16(), v);
    EXPECT_EQ(r.NameOrOrd(), u"#50");
    EXPECT_EQ(r.NameOrOrd(), u"KorvDialog");
    EXPECT_EQ(r.Str(), u"Extended");
    EXPECT_EQ(r.U16(), 9u);
    // Weight, then italic and character set as single bytes; the classic form has none of these.
    EXPECT_EQ(r.U16(), 700u);
    EXPECT_EQ(r.U8(), 1u);
    EXPECT_EQ(r.U8(), 0u);
    EXPECT_EQ(r.Str(), u"Tahoma");
    r.Align4();
    EXPECT_EQ(r.U32(), 55u);  // help id
    EXPECT_EQ(r.U32(), uint32_t(WS_EX_TRANSPARENT));
    EXPECT_EQ(r.U32(), uint32_t(WS_CHILD | WS_VISIBLE | SS_LEFT | WS_GROUP));  // empty style keeps the default
    for (uint16_t v : {5, 5, 50, 8}) EXPECT_EQ(r.U16(), v);
    // Cut to 16 bits, this id would read as 4464.
    EXPECT_EQ(r.U32(), 70000u);  // 32-bit ids
    EXPECT_EQ(r.NameOrOrd(), u"#130");
    EXPECT_EQ(r.Str(), u"Hello");
    EXPECT_EQ(r.U16(), 0u);
}

TEST_F(SampleModule, MenuTemplates) {
    Bytes m = Data(RT_MENU, MAKEINTRESOURCEW(IDM_MAIN));
    Reader r(m);
    EXPECT_EQ(r.U16(), 0u);
    EXPECT_EQ(r.U16(), 0u);
    // A popup has no id: its text follows the flags directly, and its items follow the text.
    EXPECT_EQ(r.U16(), uint32_t(MF_POPUP));
    EXPECT_EQ(r.Str(), u"&Job");
    struct Item {
        uint16_t flags, id;
        std::u16string text;
    } job[] = {{0, ID_JOB_PAUSE, u"&Pause Job"},
               {MF_GRAYED, ID_JOB_RESUME, u"&Resume Job"},
               {0, 0, u""},
               {MF_CHECKED | MF_MENUBREAK | MF_END, ID_JOB_DELETE, u"&Delete Job"}};
    // MF_END marks the last item of its own level, so the last job ends the submenu while the Help
    // popup below ends the menu bar.
    for (const Item& it : job) {
        EXPECT_EQ(r.U16(), it.flags);
        EXPECT_EQ(r.U16(), it.id);
        EXPECT_EQ(r.Str(), it.text);
    }
    EXPECT_EQ(r.U16(), uint32_t(MF_POPUP | MF_HELP | MF_END));
    EXPECT_EQ(r.Str(), u"&Help");
    EXPECT_EQ(r.U16(), uint32_t(MF_END));
    EXPECT_EQ(r.U16(), ID_HELP_ABOUT);
    EXPECT_EQ(r.Str(), u"&About...");
    EXPECT_EQ(r.At(), m.size());

    Bytes x = Data(RT_MENU, MAKEINTRESOURCEW(IDM_EXTENDED));
    Reader e(x);
    EXPECT_EQ(e.U16(), 1u);
    // Distance from the end of this field to the first item, here just the 4-byte help id that
    // follows.
    EXPECT_EQ(e.U16(), 4u);
    EXPECT_EQ(e.U32(), 0u);
    struct ExItem {
        uint32_t type, state, id;
        // Bit 0x01 marks a popup and 0x80 the last item of its level, so 0x81 is a popup that is
        // also the last entry at the top.
        uint16_t resInfo;
        std::u16string text;
        bool popup;
        uint32_t helpId;
    } items[] = {{MFT_STRING, MFS_ENABLED, 200, 0x81, u"&File", true, 9},
                 {MFT_STRING, MFS_DEFAULT, 201, 0, u"&Open", false, 0},
                 {MFT_SEPARATOR, 0, 0, 0, u"", false, 0},
                 {MFT_STRING, 0, 202, 0x80, u"E&xit", false, 0}};
    for (const ExItem& it : items) {
        EXPECT_EQ(e.U32(), it.type);
        EXPECT_EQ(e.U32(), it.state);
        EXPECT_EQ(e.U32(), it.id);
        EXPECT_EQ(e.U16(), it.resInfo);
        EXPECT_EQ(e.Str(), it.text);
        e.Align4();
        // Only popups store a help id, after the padding of their text; their items then follow in
        // the same flat run.
        if (it.popup) {
            EXPECT_EQ(e.U32(), it.helpId);
        }
    }
    // The loop aligns after the last item too, so its padding is part of the resource: the text
    // ends at 110 and the size is 112.
    EXPECT_EQ(e.At(), x.size());
}

TEST_F(SampleModule, AcceleratorTable) {
    Bytes a = Data(RT_ACCELERATOR, MAKEINTRESOURCEW(IDA_MAIN));
    Reader r(a);
    // Without FVIRTKEY the key is a character code, 3 being Ctrl+C. The flag 0x80 marks the last
    // entry of the table.
    struct Entry {
        uint16_t flags, key, id;
    } entries[] = {{0, 3, ID_JOB_PAUSE},
                   {FVIRTKEY | FCONTROL | FSHIFT, 'A', ID_JOB_RESUME},
                   {FVIRTKEY | FNOINVERT, VK_F1, ID_HELP_ABOUT},
                   {FALT | 0x80, 'x', ID_JOB_DELETE}};
    // Each entry takes 8 bytes, three fields and a padding word, so four entries make 32.
    ASSERT_EQ(a.size(), sizeof entries / sizeof entries[0] * 8);
    for (const Entry& e : entries) {
        EXPECT_EQ(r.U16(), e.flags);
        EXPECT_EQ(r.U16(), e.key);
        EXPECT_EQ(r.U16(), e.id);
        EXPECT_EQ(r.U16(), 0u);
    }
}

TEST_F(SampleModule, EnumeratesNames) {
    std::vector<std::u16string> names;
    // Captures nothing, so that it converts to the plain callback pointer; the vector travels
    // through param instead.
    auto collect = [](HMODULE, LPCWSTR, LPWSTR name, LONG_PTR param) -> BOOL {
        auto* out = reinterpret_cast<std::vector<std::u16string>*>(param);
        // The name may be a small number instead of a pointer, so this must be tested before it is
        // read as text.
        std::string id = IS_INTRESOURCE(name) ? "#" + std::to_string(reinterpret_cast<uintptr_t>(name)) : "";
        out->push_back(IS_INTRESOURCE(name) ? std::u16string(id.begin(), id.end()) : std::u16string(name));
        // TRUE asks for the next name; FALSE would end the enumeration.
        return TRUE;
    };
    ASSERT_TRUE(EnumResourceNamesW(module_, RT_RCDATA, collect, reinterpret_cast<LONG_PTR>(&names)));
    EXPECT_EQ(names, (std::vector<std::u16string>{u"#400", u"#401"}));
    names.clear();
    ASSERT_TRUE(EnumResourceNamesW(module_, MAKEINTRESOURCEW(201), collect, reinterpret_cast<LONG_PTR>(&names)));
    // Names are stored in upper case, which is why this differs from the "Quoted Name" used to
    // look it up.
    EXPECT_EQ(names, (std::vector<std::u16string>{u"QUOTED NAME"}));
    // The param of 0 is no usable vector, so this relies on an unknown type failing before the
    // callback is called.
    EXPECT_FALSE(EnumResourceNamesW(module_, MAKEINTRESOURCEW(77), collect, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_TYPE_NOT_FOUND));
}

TEST_F(SampleModule, ForeignResourceHandlesAreRefused) {
    HRSRC mine = FindResourceW(module_, MAKEINTRESOURCEW(IDR_DATA), RT_RCDATA);
    ASSERT_NE(mine, nullptr);
    // The program's own string block is not this module's resource.
    HRSRC programs = FindResourceW(nullptr, MAKEINTRESOURCEW(1), RT_STRING);
    ASSERT_NE(programs, nullptr);
    // The handle is valid for the program, so the call must check that it belongs to the module
    // passed along with it.
    EXPECT_EQ(LoadResource(module_, programs), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(SizeofResource(module_, programs), 0u);
    // Nor is an address inside the blob that is not a data entry.
    auto fake = reinterpret_cast<HRSRC>(reinterpret_cast<uint8_t*>(mine) + 4);
    EXPECT_EQ(LoadResource(module_, fake), nullptr);
    // FreeResource answers FALSE for success, as in Win32.
    EXPECT_FALSE(FreeResource(LoadResource(module_, mine)));
}

TEST(ProgramResources, TheProgramIsModuleNull) {
    WCHAR buf[32];
    EXPECT_EQ(LoadStringW(nullptr, 7, buf, 32), 16);
    EXPECT_EQ(std::u16string(buf), u"From the program");
    // A null module and the program's own handle must reach the same resources.
    EXPECT_EQ(LoadStringW(GetModuleHandleW(nullptr), 7, buf, 32), 16);
}

}  // namespace

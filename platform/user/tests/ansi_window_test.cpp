// The 8-bit window functions: an 8-bit program's window and controls see
// code-page text, the controls keep UTF-16, and double-byte text of code
// page 932 survives every crossing.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "plat/locale_settings.h"
#include "plat/scripted_user.h"
#include "user_fixture.h"
#include "windows.h"

namespace {

namespace script = plat::user::script;

// "プリンタ" in code page 932, two bytes a character; its second trail byte
// is 0x5C, the backslash, which a byte-wise walker would take for a folder.
constexpr char kSjis[] = "\x83\x76\x83\x8A\x83\x93\x83\x5E";
constexpr char16_t kSjisWide[] = u"プリンタ";
constexpr char kSjisSlash[] = "\x83\x5C";  // "ソ": trail byte 0x5C

struct Seen {
    std::string createName;  // the window name WM_CREATE carried
    std::string setText;     // the last WM_SETTEXT
    std::vector<unsigned> chars;
};
Seen g_seen;

LRESULT CALLBACK AnsiProc(HWND h, UINT m, WPARAM w, LPARAM l) {
    switch (m) {
        case WM_CREATE: {
            auto* cs = reinterpret_cast<CREATESTRUCTA*>(l);
            g_seen.createName = cs->lpszName ? cs->lpszName : "";
            break;
        }
        case WM_SETTEXT: g_seen.setText = l ? reinterpret_cast<LPCSTR>(l) : ""; break;
        case WM_CHAR: g_seen.chars.push_back(static_cast<unsigned>(w)); return 0;
        default: break;
    }
    return DefWindowProcA(h, m, w, l);
}

class AnsiWindow : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = plat::locale::Current();
        g_seen = {};
        static ATOM atom = [] {
            WNDCLASSA wc{};
            wc.lpfnWndProc = AnsiProc;
            wc.lpszClassName = "KorvAnsiTest";
            wc.hCursor = LoadCursorA(nullptr, IDC_ARROWA);
            return RegisterClassA(&wc);
        }();
        ASSERT_NE(atom, 0);
    }
    void TearDown() override {
        for (HWND h : made_) DestroyWindow(h);
        plat::locale::Set(saved_);
        script::Reset();
    }
    static void UseCodePage(UINT cp) {
        auto s = plat::locale::Current();
        s.codePage = cp;
        plat::locale::Set(s);
    }
    HWND Make(LPCSTR title) {
        HWND h = CreateWindowExA(0, "KorvAnsiTest", title, WS_OVERLAPPEDWINDOW, 0, 0, 300, 200, nullptr, nullptr,
                                 nullptr, nullptr);
        if (h) made_.push_back(h);
        return h;
    }
    plat::locale::Settings saved_;
    std::vector<HWND> made_;
};

TEST_F(AnsiWindow, ItsProcedureSeesCodePageTextAndTheWindowKeepsUtf16) {
    UseCodePage(1252);
    HWND h = Make("Caf\xE9");  // "Café" in 1252
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(g_seen.createName, "Caf\xE9");
    WCHAR wide[32] = {};
    EXPECT_EQ(GetWindowTextW(h, wide, 32), 4);
    EXPECT_EQ(std::u16string(wide), u"Café");

    ASSERT_TRUE(SetWindowTextW(h, u"Grüße"));
    EXPECT_EQ(g_seen.setText, "Gr\xFC\xDF" "e");  // the procedure got it converted
    char a[32] = {};
    EXPECT_EQ(GetWindowTextA(h, a, 32), 5);
    EXPECT_STREQ(a, "Gr\xFC\xDF" "e");
    EXPECT_EQ(GetWindowTextLengthA(h), 5);
    // A short buffer keeps what fits and the terminator.
    EXPECT_EQ(GetWindowTextA(h, a, 3), 2);
    EXPECT_STREQ(a, "Gr");
}

TEST_F(AnsiWindow, DoubleByteTitleAndCharactersOnCodePage932) {
    UseCodePage(932);
    HWND h = Make(kSjis);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(g_seen.createName, kSjis);
    WCHAR wide[32] = {};
    GetWindowTextW(h, wide, 32);
    EXPECT_EQ(std::u16string(wide), kSjisWide);
    EXPECT_EQ(GetWindowTextLengthA(h), 8);  // bytes, not characters
    char a[32] = {};
    // Room for three bytes: one whole character, never half of the next.
    EXPECT_EQ(GetWindowTextA(h, a, 4), 2);
    EXPECT_STREQ(a, "\x83\x76");

    // A character sent in UTF-16 reaches the 8-bit procedure as its lead
    // and trail bytes; the same bytes sent 8-bit go back as one character.
    SendMessageW(h, WM_CHAR, u'プ', 0);
    EXPECT_EQ(g_seen.chars, (std::vector<unsigned>{0x83, 0x76}));
}

TEST_F(AnsiWindow, SendMessageAConvertsComboAndEditTexts) {
    UseCodePage(932);
    HWND top = Make("combo");
    HWND combo = CreateWindowExA(0, "COMBOBOX", "", WS_CHILD | WS_VISIBLE | CBS_DROPDOWN, 0, 0, 200, 100, top,
                                 reinterpret_cast<HMENU>(7), nullptr, nullptr);
    ASSERT_NE(combo, nullptr);
    EXPECT_EQ(SendMessageA(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>("APP.EXE")), 0);
    EXPECT_EQ(SendMessageA(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(kSjis)), 1);
    // The control holds UTF-16.
    EXPECT_EQ(script::Items(combo), (std::vector<std::u16string>{u"APP.EXE", kSjisWide}));
    // Lengths and texts come back in converted bytes.
    EXPECT_EQ(SendMessageA(combo, CB_GETLBTEXTLEN, 1, 0), 8);
    char text[32] = {};
    EXPECT_EQ(SendMessageA(combo, CB_GETLBTEXT, 1, reinterpret_cast<LPARAM>(text)), 8);
    EXPECT_STREQ(text, kSjis);
    EXPECT_EQ(SendMessageA(combo, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(kSjis)), 1);
    EXPECT_EQ(SendMessageA(combo, CB_GETLBTEXTLEN, 5, 0), CB_ERR);
    EXPECT_EQ(SendMessageA(combo, CB_SELECTSTRING, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(kSjis)), 1);
    EXPECT_EQ(GetWindowTextLengthA(combo), 8);

    // Window texts through the dialog-item calls.
    EXPECT_TRUE(SetDlgItemTextA(top, 7, kSjisSlash));
    EXPECT_EQ(script::Text(combo), u"ソ");
    char back[8] = {};
    EXPECT_EQ(GetDlgItemTextA(top, 7, back, 8), 2u);
    EXPECT_STREQ(back, kSjisSlash);
    EXPECT_EQ(GetDlgItemTextA(top, 99, back, 8), 0u);
    EXPECT_STREQ(back, "");

    HWND edit = CreateWindowExA(0, "EDIT", "", WS_CHILD | WS_VISIBLE, 0, 0, 200, 20, top, reinterpret_cast<HMENU>(8),
                                nullptr, nullptr);
    SendMessageA(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(kSjis));
    EXPECT_EQ(script::Text(edit), kSjisWide);
    char line[16] = {};
    *reinterpret_cast<WORD*>(line) = 5;  // room for two characters and a half
    EXPECT_EQ(SendMessageA(edit, EM_GETLINE, 0, reinterpret_cast<LPARAM>(line)), 4);
    EXPECT_EQ(std::string(line, 4), std::string(kSjis, 4));
}

TEST_F(AnsiWindow, FileDialogsAnswerInTheCodePageWithByteOffsets) {
    UseCodePage(932);
    // "C:\ソ\a.afe": the folder's trail byte is a backslash.
    std::u16string chosen = u"C:\\ソ\\a.afe";
    script::AnswerFileDialog(chosen, 2);
    char file[64] = "TempFlag";
    char title[32] = {};
    OPENFILENAMEA ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.lpstrFilter = "Application Flag File(*.afe)\0*.afe\0Inf File(*.inf)\0*.inf\0";
    ofn.lpstrFile = file;
    ofn.nMaxFile = sizeof file;
    ofn.lpstrFileTitle = title;
    ofn.nMaxFileTitle = sizeof title;
    ofn.lpstrTitle = "Export as";
    ofn.lpstrDefExt = "afe";
    ofn.Flags = OFN_OVERWRITEPROMPT | OFN_HIDEREADONLY;
    ASSERT_TRUE(GetSaveFileNameA(&ofn));
    EXPECT_STREQ(file, "C:\\\x83\x5C\\a.afe");
    EXPECT_EQ(ofn.nFileOffset, 6);
    EXPECT_EQ(ofn.nFileExtension, 8);
    EXPECT_EQ(ofn.nFilterIndex, 2u);
    EXPECT_STREQ(title, "a.afe");
    auto dialogs = script::FileDialogs();
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].title, u"Export as");
    EXPECT_EQ(dialogs[0].fileName, u"TempFlag");
    EXPECT_EQ(dialogs[0].defaultExt, u"afe");
    ASSERT_EQ(dialogs[0].filters.size(), 2u);
    EXPECT_EQ(dialogs[0].filters[1], (std::pair<std::u16string, std::u16string>{u"Inf File(*.inf)", u"*.inf"}));

    // A buffer too small for the converted path: FALSE, the size needed.
    script::AnswerFileDialog(chosen);
    char small[6] = {};
    ofn.lpstrFile = small;
    ofn.nMaxFile = sizeof small;
    EXPECT_FALSE(GetOpenFileNameA(&ofn));
    EXPECT_EQ(CommDlgExtendedError(), static_cast<DWORD>(FNERR_BUFFERTOOSMALL));
    EXPECT_EQ(*reinterpret_cast<WORD*>(small), 12);  // eleven bytes and the terminator

    // Cancelled: FALSE without an error.
    ofn.lpstrFile = file;
    ofn.nMaxFile = sizeof file;
    EXPECT_FALSE(GetOpenFileNameA(&ofn));
    EXPECT_EQ(CommDlgExtendedError(), 0u);
}

TEST_F(AnsiWindow, MessageLoopWithAcceleratorsAndDialogByName) {
    UseCodePage(1252);
    HWND h = Make("loop");
    ACCEL keys[] = {{FVIRTKEY | FALT, 'T', 40051}};
    HACCEL table = CreateAcceleratorTableW(keys, 1);
    g_seen = {};
    PostMessageA(h, WM_CHAR, 0xE9, 0);  // "é" posted 8-bit is kept as it came
    MSG msg{};
    ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(TranslateAcceleratorA(h, table, &msg), 0);
    DispatchMessageA(&msg);
    EXPECT_EQ(g_seen.chars, (std::vector<unsigned>{0xE9}));
    DestroyAcceleratorTable(table);

    // A dialog template that is not there: -1, as the wide call answers.
    EXPECT_EQ(DialogBoxParamA(nullptr, "NOSUCHDIALOG", h, nullptr, 0), -1);
    EXPECT_EQ(LoadAcceleratorsA(nullptr, "NOSUCHTABLE"), nullptr);
    EXPECT_NE(LoadCursorA(nullptr, IDC_ARROWA), nullptr);
}

}  // namespace

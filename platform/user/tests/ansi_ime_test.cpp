// The 8-bit message box and file moves with double-byte names of code page
// 932, and input method contexts of windows.
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "machine_scripted_fixture.h"
#include "plat/handles.h"
#include "plat/machine.h"
#include "plat/scripted_user.h"
#include "windows.h"

using namespace usertest;
namespace script = plat::user::script;

namespace {

class JapaneseMachine : public MachineScriptedTest {
  protected:
    // Code page 932 makes the 8-bit calls in these tests read their bytes as double-byte text;
    // under a single-byte page each byte of the names below would become its own character and the
    // UTF-16 comparisons would fail.
    plat::machine::Options MachineOptions() override {
        plat::machine::Options options;
        options.codePage = 932;
        return options;
    }
};

// "プリンタ" (printer) and "設定" (settings) in code page 932.
const char kPrinter[] = "\x83\x76\x83\x8A\x83\x93\x83\x5E";
// Four bytes make two characters: 90 DD is U+8A2D and 92 E8 is U+5B9A, the values the tests
// compare with.
const char kSettings[] = "\x90\xDD\x92\xE8";

TEST_F(JapaneseMachine, MessageBoxAShowsTheTextsConverted) {
    // The answer has to be scripted before the box opens. It serves one box only: the second call
    // returns IDOK.
    script::AnswerMessageBox(IDNO);
    EXPECT_EQ(MessageBoxA(nullptr, kPrinter, kSettings, MB_YESNO | MB_ICONQUESTION), IDNO);
    EXPECT_EQ(MessageBoxA(nullptr, nullptr, nullptr, MB_OK), IDOK);
    auto boxes = script::MessageBoxes();
    // Stops the test here if a box is missing, since the lines below index both entries.
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].text, u"\u30D7\u30EA\u30F3\u30BF");
    EXPECT_EQ(boxes[0].caption, u"\u8A2D\u5B9A");
    EXPECT_EQ(boxes[0].type, UINT(MB_YESNO | MB_ICONQUESTION));
    EXPECT_EQ(boxes[1].text, u"");
}

TEST_F(JapaneseMachine, MoveFileExAConvertsNamesAndDelaysMoves) {
    const std::string from = std::string("C:\\") + kPrinter + ".txt";
    const std::string to = std::string("C:\\") + kSettings + ".txt";
    HANDLE f = CreateFileA(from.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    // The file was opened with share mode 0, so the handle must be closed before the move can
    // succeed.
    CloseHandle(f);
    ASSERT_TRUE(MoveFileExA(from.c_str(), to.c_str(), 0));
    // Looking the names up in UTF-16 proves the conversion; an 8-bit lookup could repeat the same
    // mistake and still match.
    EXPECT_NE(GetFileAttributesW(u"C:\\\u8A2D\u5B9A.txt"), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetFileAttributesW(u"C:\\\u30D7\u30EA\u30F3\u30BF.txt"), INVALID_FILE_ATTRIBUTES);
    // A null target deletes at the restart; without the delay it is refused.
    EXPECT_FALSE(MoveFileExA(to.c_str(), nullptr, 0));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    // Success here means only that the deletion is queued; the file goes during Restart, so its
    // absence is checked after that.
    ASSERT_TRUE(MoveFileExA(to.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT));
    ASSERT_EQ(plat::machine::Restart(), DWORD(ERROR_SUCCESS));
    EXPECT_EQ(GetFileAttributesW(u"C:\\\u8A2D\u5B9A.txt"), INVALID_FILE_ATTRIBUTES);
    EXPECT_FALSE(MoveFileExA(nullptr, to.c_str(), 0));
}

class ImeTest : public ScriptedTest {};

TEST_F(ImeTest, AWindowKeepsTheContextItWasGiven) {
    HWND window = CreateWindowExW(0, u"STATIC", u"", WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr,
                                  nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    const HIMC initial = ImmGetContext(window);
    EXPECT_NE(initial, nullptr);                               // the thread's default
    EXPECT_EQ(ImmAssociateContext(window, nullptr), initial);  // detached: the old one comes back
    EXPECT_EQ(ImmGetContext(window), nullptr);
    // Null is the success value here, as the window had no context before.
    EXPECT_EQ(ImmAssociateContext(window, initial), nullptr);
    EXPECT_EQ(ImmGetContext(window), initial);
    DestroyWindow(window);
    // Null alone can't tell a failure from a window without a context, hence the check of the last
    // error.
    EXPECT_EQ(ImmAssociateContext(window, nullptr), nullptr);  // gone
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_WINDOW_HANDLE));
}

}  // namespace

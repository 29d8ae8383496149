// File dialogs answered by the scripted user; help and sounds recorded;
// a class's menu.
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "dialog_ids.h"
#include "plat/machine.h"
#include "plat/scripted_user.h"
#include "user_fixture.h"
#include "win/file.h"

using namespace usertest;
namespace script = plat::user::script;

namespace {

// Adds nothing to ScriptedTest; it gives these tests a suite name of their own. They share one
// pattern: queue an answer, make the call, then read what the script recorded.
class CommonDialogTest : public ScriptedTest {};

TEST_F(CommonDialogTest, FileDialogsTakeTheScriptedAnswer) {
    WCHAR file[32] = u"old.wmf";
    WCHAR title[16];
    OPENFILENAMEW ofn{};
    ofn.lStructSize = sizeof ofn;
    // Label and pattern strings alternate, each ended by a zero. The last written \0 and the
    // literal's own terminator together form the empty string that ends the list.
    ofn.lpstrFilter = u"Metafile(*.wmf)\0*.wmf\0Bitmap file(*.bmp)\0*.bmp\0";
    ofn.nFilterIndex = 1;
    ofn.lpstrFile = file;
    ofn.nMaxFile = 32;
    ofn.lpstrFileTitle = title;
    ofn.nMaxFileTitle = 16;
    ofn.lpstrTitle = u"Select File";
    ofn.lpstrDefExt = u"bmp";
    ofn.Flags = OFN_HIDEREADONLY | OFN_NOCHANGEDIR;

    struct Case {
        const char16_t* answer;
        DWORD filter;
        BOOL ok;
        const char16_t* file;
        WORD offset, extension;
        DWORD filterAfter, error;
    };
    // All rows share one ofn, so its fields carry over: the first row moves nFilterIndex from 1 to
    // 2, and the later rows pass 0 and expect that 2 to remain. "C:\PICS\" is 8 characters long,
    // hence offset 8; the extension of "logo.bmp" starts at 13 and that of "plain.bmp" at 14.
    for (const Case& c : {
             Case{u"C:\\PICS\\logo.bmp", 2, TRUE, u"C:\\PICS\\logo.bmp", 8, 13, 2, 0},
             Case{u"C:\\PICS\\plain", 0, TRUE, u"C:\\PICS\\plain.bmp", 8, 14, 2, 0},  // the default extension
             Case{u"", 0, FALSE, nullptr, 0, 0, 2, 0},                               // Cancel
             Case{u"C:\\A\\very-long-name-that-does-not-fit.bmp", 0, FALSE, nullptr, 0, 0, 2, FNERR_BUFFERTOOSMALL},
         }) {
        SCOPED_TRACE(std::string(c.answer, c.answer + std::char_traits<char16_t>::length(c.answer)));
        script::AnswerFileDialog(c.answer, c.filter);
        EXPECT_EQ(GetSaveFileNameW(&ofn), c.ok);
        // Read before another dialog runs, because it reports on the latest one. Cancel and
        // failure both return FALSE, and just this code separates them: 0 for Cancel, nonzero for
        // a failure.
        EXPECT_EQ(CommDlgExtendedError(), c.error);
        EXPECT_EQ(ofn.nFilterIndex, c.filterAfter);
        if (c.error == FNERR_BUFFERTOOSMALL) {
            // The path has 41 characters and needs one more for its terminator, against the 32
            // that nMaxFile offers. The first WCHAR of the buffer then carries a number instead of
            // text.
            EXPECT_EQ(file[0], 42);  // the size needed
        }
        // Rows that fail have a null c.file, from which no string may be built below.
        if (!c.ok) continue;
        EXPECT_EQ(std::u16string(file), c.file);
        EXPECT_EQ(ofn.nFileOffset, c.offset);
        EXPECT_EQ(ofn.nFileExtension, c.extension);
        // The title is the name without its folder: substr(8) of the first path gives "logo.bmp".
        EXPECT_EQ(std::u16string(title), std::u16string(c.file).substr(c.offset));
    }
    // Without an answer the dialog is cancelled.
    EXPECT_FALSE(GetOpenFileNameW(&ofn));
    auto rec = script::FileDialogs();
    // Four rows of the loop and the unanswered open dialog make five records, the last being the
    // one that is not a save.
    ASSERT_EQ(rec.size(), 5u);
    EXPECT_TRUE(rec[0].save);
    EXPECT_FALSE(rec[4].save);
    EXPECT_EQ(rec[0].title, u"Select File");
    // The record holds the buffer as it was on entry, although the same call then wrote the chosen
    // path over it.
    EXPECT_EQ(rec[0].fileName, u"old.wmf");
    EXPECT_EQ(rec[0].filterIndex, 1u);
    ASSERT_EQ(rec[0].filters.size(), 2u);
    EXPECT_EQ(rec[0].filters[1].first, u"Bitmap file(*.bmp)");
    EXPECT_EQ(rec[0].filters[1].second, u"*.bmp");
    EXPECT_EQ(rec[0].flags, static_cast<DWORD>(OFN_HIDEREADONLY | OFN_NOCHANGEDIR));
    // An empty answer is recorded as no answer at all.
    EXPECT_FALSE(rec[2].answered);

    // A file that must exist and does not: the dialog refuses it, the user cancels.
    ofn.Flags = OFN_FILEMUSTEXIST;
    script::AnswerFileDialog(u"Z:\\nowhere\\missing.bmp");
    EXPECT_FALSE(GetOpenFileNameW(&ofn));
    // The refusal ends as a plain Cancel, so no error is left behind.
    EXPECT_EQ(CommDlgExtendedError(), 0u);
    EXPECT_FALSE(script::FileDialogs().back().answered);

    // A size that does not match the structure is an error of its own, not a Cancel. This comes
    // last because ofn stays unusable from here on.
    ofn.lStructSize = 12;
    EXPECT_FALSE(GetOpenFileNameW(&ofn));
    EXPECT_EQ(CommDlgExtendedError(), static_cast<DWORD>(CDERR_STRUCTSIZE));
}

TEST_F(CommonDialogTest, TheChosenFolderBecomesCurrentUnlessTheCallerSaysNo) {
    // mkdtemp writes the final name over the X's, so this has to be a writable array.
    char templ[] = "/tmp/korv-filedlg-XXXXXX";
    ASSERT_NE(::mkdtemp(templ), nullptr);
    std::string root = templ;
    std::string error;
    ASSERT_TRUE(plat::machine::Create(root, {}, &error)) << error;
    ::setenv("KORV_MACHINE", root.c_str(), 1);
    // Reload follows each change of KORV_MACHINE, here and in the cleanup, so that the machine in
    // use matches the variable.
    plat::machine::Reload();
    // The rows that name C:\Pics need it to exist; C:\Gone is deliberately not created.
    ASSERT_TRUE(CreateDirectoryW(u"C:\\Pics", nullptr));

    WCHAR file[MAX_PATH] = u"";
    OPENFILENAMEW ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.lpstrFile = file;
    ofn.nMaxFile = MAX_PATH;
    struct Case {
        const char* what;
        DWORD flags;
        const char16_t* answer;
        const char16_t* current;  // afterwards
    };
    for (const Case& c : {
             Case{"changes", 0, u"C:\\Pics\\logo.bmp", u"C:\\Pics"},
             Case{"stays", OFN_NOCHANGEDIR, u"C:\\Pics\\logo.bmp", u"C:\\WINDOWS"},
             Case{"the root", 0, u"C:\\logo.bmp", u"C:\\"},
             Case{"cancelled", 0, u"", u"C:\\WINDOWS"},
             Case{"a UNC folder cannot be current", 0, u"\\\\server\\share\\logo.bmp", u"C:\\WINDOWS"},
             Case{"a missing folder", 0, u"C:\\Gone\\logo.bmp", u"C:\\WINDOWS"},
         }) {
        SCOPED_TRACE(c.what);
        // Each row starts from the same folder. Without this, "stays" would find C:\Pics left over
        // from the first row and could not show what the flag does.
        ASSERT_TRUE(SetCurrentDirectoryW(u"C:\\WINDOWS"));
        ofn.Flags = c.flags;
        script::AnswerFileDialog(c.answer);
        // Just the empty answer is a Cancel. The UNC and missing folders still give TRUE: the file
        // is accepted, and the folder change alone is left out.
        EXPECT_EQ(GetOpenFileNameW(&ofn), *c.answer ? TRUE : FALSE);
        WCHAR now[MAX_PATH];
        GetCurrentDirectoryW(MAX_PATH, now);
        EXPECT_EQ(std::u16string(now), c.current);
    }
    // The order matters: leave the folder, switch back to the usual machine, and delete the tree
    // last, when it is no longer in use.
    SetCurrentDirectoryW(u"C:\\");
    ::unsetenv("KORV_MACHINE");
    plat::machine::Reload();
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the test.
    std::filesystem::remove_all(root, ec);
}

TEST_F(CommonDialogTest, HelpAndSoundsAreRecorded) {
    // Pairs of control id and help topic, ended by a pair of zeros. The 99s lie behind that end to
    // show that reading stops there.
    const DWORD ids[] = {1300, 1601, 1302, 1602, 0, 0, 99, 99};
    EXPECT_TRUE(WinHelpW(nullptr, u"C:\\HELP\\korv.hlp", HELP_CONTEXTMENU, reinterpret_cast<ULONG_PTR>(ids)));
    EXPECT_TRUE(WinHelpW(nullptr, u"C:\\HELP\\korv.hlp", HELP_CONTEXTPOPUP, 1604));
    auto help = script::HelpCalls();
    ASSERT_EQ(help.size(), 2u);
    EXPECT_EQ(help[0].contextPairs, (std::vector<DWORD>{1300, 1601, 1302, 1602}));  // up to the zero pair
    EXPECT_EQ(help[1].command, static_cast<UINT>(HELP_CONTEXTPOPUP));
    EXPECT_EQ(help[1].data, 1604u);
    EXPECT_EQ(help[1].file, u"C:\\HELP\\korv.hlp");

    EXPECT_EQ(waveOutGetNumDevs(), 1u);
    EXPECT_TRUE(PlaySoundW(u"C:\\SOUNDS\\jam.wav", nullptr, SND_FILENAME | SND_ASYNC));
    script::SetSoundDevices(1, 2);  // busy twice, then free
    EXPECT_FALSE(PlaySoundW(u"SystemAsterisk", nullptr, SND_ALIAS));
    EXPECT_FALSE(PlaySoundW(u"SystemAsterisk", nullptr, SND_ALIAS));
    EXPECT_TRUE(PlaySoundW(u"SystemAsterisk", nullptr, SND_ALIAS));
    EXPECT_TRUE(PlaySoundW(nullptr, nullptr, 0));  // stopping
    script::SetSoundDevices(0);
    EXPECT_EQ(waveOutGetNumDevs(), 0u);
    EXPECT_FALSE(PlaySoundW(u"C:\\SOUNDS\\jam.wav", nullptr, SND_FILENAME));
    auto sounds = script::Sounds();
    // Refused calls are recorded too: jam.wav, three times SystemAsterisk, the stop and the call
    // without a device make six.
    ASSERT_EQ(sounds.size(), 6u);
    EXPECT_EQ(sounds[0].sound, u"C:\\SOUNDS\\jam.wav");
    EXPECT_EQ(sounds[0].flags, static_cast<DWORD>(SND_FILENAME | SND_ASYNC));
    EXPECT_EQ(sounds[1].played, false);
    EXPECT_EQ(sounds[3].played, true);
    // The stopping call passed a null name, which is recorded as empty text.
    EXPECT_EQ(sounds[4].sound, u"");
    // Reset brings back the single device the test started with.
    script::Reset();
    EXPECT_EQ(waveOutGetNumDevs(), 1u);
}

TEST_F(CommonDialogTest, AClassMenuBecomesTheWindowsMenuBar) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = DefWindowProcW;
    wc.lpszClassName = u"KorvMenuClass";
    wc.lpszMenuName = MAKEINTRESOURCEW(IDR_MAIN);
    ASSERT_NE(RegisterClassExW(&wc), 0);
    WNDCLASSEXW back{};
    back.cbSize = sizeof back;
    ASSERT_TRUE(GetClassInfoExW(nullptr, u"KorvMenuClass", &back));
    // MAKEINTRESOURCEW puts a number into the pointer, so the pointers are compared as values;
    // reading one as text would be invalid.
    EXPECT_EQ(back.lpszMenuName, MAKEINTRESOURCEW(IDR_MAIN));
    // The menu argument is null, which is what lets the class's menu take effect.
    HWND h = CreateWindowExW(0, u"KorvMenuClass", u"With menu", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, nullptr,
                             nullptr, nullptr, nullptr);
    ASSERT_NE(h, nullptr);
    HMENU m = GetMenu(h);
    ASSERT_NE(m, nullptr);
    WCHAR text[32];
    GetMenuStringW(m, 0, text, 32, MF_BYPOSITION);
    EXPECT_EQ(std::u16string(text), u"&Printer");
    DestroyWindow(h);
    // A class cannot be unregistered while a window of it exists, so the window goes first.
    UnregisterClassW(u"KorvMenuClass", nullptr);
}

}  // namespace

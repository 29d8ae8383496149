// The file checks on a machine: the version, time-stamp and size decision
// of one file against its entry, and the walk over a data file's file list
// with its dialogs and log lines.
#include <fstream>
#include <sstream>

#include "dialogs.h"
#include "plat/handles.h"
#include "resource.h"
#include "trsk_test_support.h"

namespace trsk_test {
namespace {

// Binary mode keeps the bytes as they are, so size() is the true file size, which the tests use as
// the expected size. A file that cannot be opened gives an empty string.
std::string BuiltFile(const char* path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Sets only the last write time; creation and access times are left alone. The file must already
// exist, so Put comes first. A failed ASSERT returns from this function only, and the calling test
// goes on.
void Stamp(const std::u16string& path, time_t when) {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                           nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // FILETIME counts 100 ns ticks from 1601, time_t seconds from 1970; the two starts lie
    // 11644473600 s apart. A time_t of 0 becomes 116444736000000000 ticks. The result falls on a
    // whole second, so the cases one second beyond the time window are exact.
    ULONGLONG ticks = (static_cast<ULONGLONG>(when) + 11644473600ULL) * 10000000ULL;
    FILETIME ft{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
    EXPECT_TRUE(SetFileTime(h, nullptr, nullptr, &ft));
    CloseHandle(h);
}

// What a file dialog showed: its five texts, and the button pressed.
struct Shown {
    std::string message, currentLabel, currentValue, expectedLabel, expectedValue, reinstall;
};

// The braces fill Shown by position and all its members are strings, so a changed order here or in
// the struct would still compile and swap the texts unnoticed.
Shown ReadShown(HWND dlg) {
    auto text = [dlg](int id) { return Narrow(script::Text(GetDlgItem(dlg, id))); };
    return {text(IDC_MISMATCH_MESSAGE),        text(IDC_MISMATCH_CURRENT_LABEL),
            text(IDC_MISMATCH_CURRENT_VALUE),  text(IDC_MISMATCH_EXPECTED_LABEL),
            text(IDC_MISMATCH_EXPECTED_VALUE), text(IDC_MISMATCH_REINSTALL)};
}

// The picture (when named), the texts, then the button.
void AnswerMismatch(Shown& shown, int button, const char* picture = nullptr) {
    // Only queues the step. shown is filled when the dialog opens, so it must outlive the call
    // under test and is of use only after that call has returned.
    script::Then([&shown, button, picture](HWND dlg) {
        // Makes sure the step has met the mismatch dialog and not another one, such as the one for
        // a missing file.
        ASSERT_TRUE(GetDlgItem(dlg, IDC_MISMATCH_MESSAGE));
        if (picture) SavePicture(dlg, picture);
        // Read before the button is pressed, while the controls still exist.
        shown = ReadShown(dlg);
        if (button == IDOK)
            SendMessageW(dlg, WM_COMMAND, IDOK, 0);
        else
            script::Click(GetDlgItem(dlg, button));
    });
}

class FileChecks : public TroubleShooterMachine {
  protected:
    void SetUp() override {
        TroubleShooterMachine::SetUp();
        app_.PreparePaths();
        lstrcpynW(app_.szDriverName, kDriverGroup1, MAX_PATH);
        // The tests compare the log as a whole file, so it must not hold lines from before.
        DeleteFileW(app_.szTempLogPath);
    }
    TroubleShooterApp app_;
};

// The entry's local time: 2020/06/15 12:00:00.
const CTime kEntryTime(2020, 6, 15, 12, 0, 0, -1);

TEST_F(FileChecks, VersionTimeStampAndSizeDecideAsAWhole) {
    const std::u16string versioned = DriverDir() + u"\\ZUDV.DLL";  // 1.2.3.4
    Put(versioned, BuiltFile(KORV_TRSK_VERSION_FIXTURE));
    const std::u16string plain = DriverDir() + u"\\ZUDP.BIN";  // no version resource
    Put(plain, "0123456789");
    const std::string versionedSize = std::to_string(BuiltFile(KORV_TRSK_VERSION_FIXTURE).size());

    struct Case {
        const char* what;
        const std::u16string* file;
        std::u16string version;
        time_t offset;  // of the file's time from the entry's
        bool sizeRight;
        int answer;         // 0: accepted; else the dialog's button
        // Compared exactly: the version label ends in two spaces, the size and time labels in
        // none.
        const char* label;  // the dialog's current label
        const char* current;
    } const cases[] = {
        {"newer version, any time and size", &versioned, u"1.2.3.3", -500000, false, 0, nullptr,
         nullptr},
        {"newer in the second part", &versioned, u"1.1.9.9", 0, false, 0, nullptr, nullptr},
        {"equal, 90000 s later", &versioned, u"1.2.3.4", 90000, true, 0, nullptr, nullptr},
        {"equal, 90000 s earlier", &versioned, u"1.2.3.4", -90000, true, 0, nullptr, nullptr},
        {"equal, one second more late", &versioned, u"1.2.3.4", 90001, true, IDC_MISMATCH_CONTINUE,
         "current time stamp", nullptr},
        {"equal, one second more early", &versioned, u"1.2.3.4", -90001, true, IDC_MISMATCH_EXIT,
         "current time stamp", nullptr},
        {"equal, other size", &versioned, u"1.2.3.4", 0, false, IDC_MISMATCH_CONTINUE,
         "current size", nullptr},
        {"older version", &versioned, u"1.2.3.5", 0, true, IDC_MISMATCH_CONTINUE,
         "current version  ", "1.02.3.004"},
        {"0.0.0.0, much later", &plain, u"0.0.0.0", 900000, false, 0, nullptr, nullptr},
        {"0.0.0.0, in the window, other size", &plain, u"0.0.0.0", 100, false,
         IDC_MISMATCH_CONTINUE, "current size", "10"},
        {"0.0.0.0, earlier than the window", &plain, u"0.0.0.0", -90001, true,
         IDC_MISMATCH_CONTINUE, "current time stamp", nullptr},
        {"no version resource", &plain, u"1.0.0.0", 0, true, IDC_MISMATCH_CONTINUE,
         "current version  ", "00.00.00.00"},
        {"the OK command", &versioned, u"1.2.3.5", 0, true, IDOK, "current version  ",
         "1.02.3.004"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases share two files, so each one sets the time afresh; otherwise it would inherit
        // the offset of the case before.
        Stamp(*c.file, kEntryTime.GetTime() + c.offset);
        const std::string rightSize = c.file == &plain ? "10" : versionedSize;
        const std::u16string size =
            c.sizeRight ? std::u16string(rightSize.begin(), rightSize.end()) : u"77";
        Shown shown;
        if (c.answer) AnswerMismatch(shown, c.answer);
        WCHAR line[kValuesLineChars] = {};
        EXPECT_EQ(app_.CompareConfiguredFile(c.file->c_str(), size.c_str(), c.version.c_str(),
                                             u"2020/06/15 12:00:00", line),
                  c.answer);
        // A step still waiting would mean that the expected dialog never opened.
        EXPECT_EQ(script::PendingSteps(), 0u);
        if (!c.answer) continue;
        EXPECT_EQ(shown.currentLabel, c.label);
        if (c.current) {
            EXPECT_EQ(shown.currentValue, c.current);
        }
        EXPECT_EQ(shown.reinstall, "Install the Velto QMT-A10 again.");
        EXPECT_EQ(shown.message.substr(0, 6), "C:\\...");
    }
}

// The file is 200000 s late, well past the 90000 s allowed, while version and size are right, so
// the time stamp is the only fault. 200000 s are 2 days, 7 h, 33 min and 20 s, which makes the
// shown time 2020/06/17 19:33:20 unless the clocks change in between.
TEST_F(FileChecks, TheDialogShowsTheKindOfFaultWithBothValues) {
    const std::u16string file = DriverDir() + u"\\ZUDV.DLL";
    Put(file, BuiltFile(KORV_TRSK_VERSION_FIXTURE));
    const time_t late = kEntryTime.GetTime() + 200000;
    Stamp(file, late);
    Shown shown;
    WCHAR line[kValuesLineChars] = {};
    const std::string size = std::to_string(BuiltFile(KORV_TRSK_VERSION_FIXTURE).size());
    const std::u16string size16(size.begin(), size.end());
    AnswerMismatch(shown, IDC_MISMATCH_CONTINUE, "trsk-150-file-mismatch.png");
    // The result is the id of the button pressed. It stands apart from 0 for an accepted file and
    // from -1 for one that cannot be opened.
    EXPECT_EQ(app_.CompareConfiguredFile(file.c_str(), size16.c_str(), u"1.2.3.4",
                                         u"2020/06/15 12:00:00", line),
              IDC_MISMATCH_CONTINUE);
    EXPECT_EQ(
        shown.message,
        "C:\\...\\system32\\spool\\drivers\\w32x86\\3\\ZUDV.DLL is an unexpected time stamp.");
    EXPECT_EQ(shown.currentLabel, "current time stamp");
    EXPECT_EQ(shown.currentValue, Narrow(CTime(late).Format(u"%Y/%m/%d %H:%M:%S")));
    EXPECT_EQ(shown.expectedLabel, "expected time stamp");
    EXPECT_EQ(shown.expectedValue, "2020/06/15 12:00:00");
    // The line carries all three current values whichever of them was at fault.
    EXPECT_EQ(Narrow(line), "current version=1.02.3.004 current time stamp=" +
                                Narrow(CTime(late).Format(u"%Y/%m/%d %H:%M:%S")) +
                                " current size=" + size + "\r\n");
    // A file that cannot be opened is neither reported nor logged.
    EXPECT_EQ(app_.CompareConfiguredFile((DriverDir() + u"\\NONE.DLL").c_str(), u"1", u"1.0.0.0",
                                         u"2020/06/15 12:00:00", line),
              -1);
}

// ZUDW, ZUDS, ZUDL and ZUDV are never put on the disk, so examining one of their entries would add
// a missing-file line and break the comparison of the log.
TEST_F(FileChecks, TheWalkReportsMissingAndUnexpectedFilesAndSkipsWhatIsNotAnEntry) {
    // ZUDA.BIN is as expected, ZUDB.BIN has another size, ZUDC.BIN is
    // missing in the system folder; the rest are not entries it examines.
    Put(DriverDir() + u"\\ZUDA.BIN", "aaaa");
    Put(DriverDir() + u"\\ZUDB.BIN", "bbbbbb");
    // Two bytes, as its entry says, so the copy in the driver folder passes and only the one in
    // the system folder is reported.
    Put(DriverDir() + u"\\ZUDC.BIN", "cc");
    for (LPCWSTR f : {u"\\ZUDA.BIN", u"\\ZUDB.BIN", u"\\ZUDC.BIN"})
        Stamp(DriverDir() + f, kEntryTime.GetTime());
    // An entry gives three numbers, three folders, the size, the time, the date and the version.
    // The time stands before the date, while the log and the comparison use date first. Each named
    // folder is examined by itself: ZUDC.BIN names W32_3 and SYS32.
    const std::string data =
        "; package files\r\n"
        "[KORVFileConfig]\r\n"
        "; a comment line before the entries\r\n"
        "ZUDA.BIN = 0,0,0,W32_3,0,0,4,12:00:00,2020/06/15,0.0.0.0\r\n"
        "ZUDW.BIN = 0,0,0,W32,W32,W32,4,12:00:00,2020/06/15,0.0.0.0\r\n"
        "ZUDS.BIN = 0,0,0,W32_3,W32_3,W32_3,4,12:00:00,2020/06/15\r\n"
        "ZUDL.BIN = 0,0,0,W32_3,0,0,4,12:00:00,2020/06/15,0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0\r\n"
        "ZUDV.BIN = 0,0,0,W32_3,0,0,4,12:00:00,2020/06/15,1.0\r\n"
        "..\\ZUDA.BIN = 0,0,0,W32_3,0,0,4,12:00:00,2020/06/15,0.0.0.0\r\n"
        "ZUDB.BIN = 0,0,0,W32_3,0,0,4,12:00:00,2020/06/15,0.0.0.0\r\n"
        "; a comment between entries\r\n"
        "ZUDC.BIN = 1,0,0,W32_3,SYS32,0,2,12:00:00,2020/06/15,0.0.0.0\r\n"
        "\r\n"
        "[KORV Groups]\r\n"
        "GroupName=Velto KORV Tools\r\n";
    Put(DriverDir() + u"\\ZUD1INFK.DAT", data);

    // The two steps must be queued in the order of the entries, ZUDB.BIN before ZUDC.BIN, as each
    // answers one dialog.
    Shown size;
    AnswerMismatch(size, IDC_MISMATCH_CONTINUE);
    std::string missingText;
    script::Then([&](HWND dlg) {
        missingText = Narrow(script::Text(GetDlgItem(dlg, IDC_FILE_MISSING_TEXT)));
        SavePicture(dlg, "trsk-136-file-missing-walk.png");
        script::Click(GetDlgItem(dlg, IDC_FILE_MISSING_CONTINUE));
    });
    // 1 means that the walk reached its end, not that the files were good; Exit gives 0.
    EXPECT_EQ(app_.LoadFileConfigSection(), 1);
    EXPECT_EQ(size.message,
              "C:\\...\\system32\\spool\\drivers\\w32x86\\3\\ZUDB.BIN is an unexpected size.");
    EXPECT_EQ(missingText, "C:\\...\\system32\\ZUDC.BIN is missing.");
    const std::string b = "C:\\WINDOWS\\system32\\spool\\drivers\\w32x86\\3\\ZUDB.BIN";
    const std::string stamp = "2020/06/15 12:00:00";
    // A mismatch takes three lines, for the file, its current and its expected values; a missing
    // file takes one. The log has full paths where the dialogs shorten them.
    EXPECT_EQ(ReadBytes(app_.szTempLogPath),
              "ERROR:" + b + "\r\n" + "current version=00.00.00.00 current time stamp=" + stamp +
                  " current size=6\r\n" + "expected version=0.0.0.0 expected time stamp=" + stamp +
                  " expected size=4\r\n" + "ERROR:C:\\WINDOWS\\system32\\ZUDC.BIN is missing.\r\n");
    EXPECT_EQ(app_.bResultFlags, RESULT_SETTINGS_INCORRECT | RESULT_REINSTALL);
    EXPECT_FALSE(app_.bAllFilesExpected);
}

TEST_F(FileChecks, ExitStopsTheWalkAndAFullMatchSaysSo) {
    Put(DriverDir() + u"\\ZUDA.BIN", "aaaa");
    Stamp(DriverDir() + u"\\ZUDA.BIN", kEntryTime.GetTime());
    Put(DriverDir() + u"\\ZUD1INFK.DAT",
        "[KORVFileConfig]\r\nZUDA.BIN = 0,0,0,W32_3,W32_3,0,4,12:00:00,2020/06/15,0.0.0.0\r\n");
    EXPECT_EQ(app_.LoadFileConfigSection(), 1);
    EXPECT_EQ(ReadBytes(app_.szTempLogPath), "All files are expected versions.\r\n");

    DeleteFileW(app_.szTempLogPath);
    // ZUDX.BIN is in neither folder. Only the line for DRV may appear, since Exit on its dialog
    // must keep the walk from going on to W32_3.
    Put(DriverDir() + u"\\ZUD1INFK.DAT",
        "[KORVFileConfig]\r\nZUDX.BIN = 0,0,0,DRV,W32_3,0,4,12:00:00,2020/06/15,0.0.0.0\r\n");
    Press(IDC_FILE_MISSING_EXIT);  // the first of the two folders ends it
    EXPECT_EQ(app_.LoadFileConfigSection(), 0);
    EXPECT_EQ(ReadBytes(app_.szTempLogPath),
              "ERROR:" + Narrow(SystemDir()) + "\\drivers\\ZUDX.BIN is missing.\r\n");

    // No section, or no data file: nothing examined, nothing logged.
    for (bool file : {true, false}) {
        DeleteFileW(app_.szTempLogPath);
        // Set by hand because the walk just before found a missing file. With the flag TRUE, the
        // test shows that the line about expected versions is not written when no entry was
        // examined.
        app_.bAllFilesExpected = TRUE;
        if (file)
            Put(DriverDir() + u"\\ZUD1INFK.DAT", "[KORV Groups]\r\nGroupName=Velto KORV Tools\r\n");
        else
            DeleteFileW((DriverDir() + u"\\ZUD1INFK.DAT").c_str());
        EXPECT_EQ(app_.LoadFileConfigSection(), 1);
        EXPECT_EQ(ReadBytes(app_.szTempLogPath), "<missing>");
        // LoadFileConfigSection returns 1 in both passes; this call is what tells a file without
        // the section from no file at all.
        EXPECT_EQ(app_.CheckDataFilePresent(), file ? 1 : 0);
    }
}

// A state goes through InitTokenizer, NextToken and FreeTokenizer. The first NextToken passes the
// text, the later ones nullptr to go on. Runs of delimiters give no empty tokens, so ",,, ,"
// yields none, and an empty delimiter set returns the text whole. In the entry line "=" is no
// delimiter and comes out as a token of its own.
TEST(Tokenizer, TokensOfItsOwnCopyWithTwoStatesAtOnce) {
    TroubleShooterApp app;
    struct Case {
        const char16_t* text;
        const char16_t* delimiters;
        std::vector<std::string> tokens;
    } const cases[] = {
        {u"ZUD1K.DLL = 0,0,0,W32_3\r\n", u" ,\t\n\r", {"ZUD1K.DLL", "=", "0", "0", "0", "W32_3"}},
        {u"2020/06/15 12:00:05", u" /:", {"2020", "06", "15", "12", "00", "05"}},
        {u",,, ,", u" ,", {}},
        {u"", u" ,", {}},
        {u"one", u"", {"one"}},
    };
    for (const Case& c : cases) {
        TokenizerState state;
        app.InitTokenizer(state);
        std::u16string text = c.text;
        std::vector<std::string> got;
        for (LPWSTR t = app.NextToken(text.c_str(), c.delimiters, state); t;
             t = app.NextToken(nullptr, c.delimiters, state)) {
            // If the tokenizer still read the caller's buffer, the following tokens would be made
            // of # signs.
            text.assign(text.size(), u'#');  // the tokenizer reads its own copy
            got.push_back(Narrow(t));
        }
        EXPECT_EQ(got, c.tokens) << Narrow(c.text);
        EXPECT_EQ(app.NextToken(nullptr, c.delimiters, state), nullptr);  // stays at the end
        app.FreeTokenizer(state);
        EXPECT_EQ(state.copy, nullptr);
    }
    // Two walks at once keep their own places.
    TokenizerState outer, inner;
    app.InitTokenizer(outer);
    app.InitTokenizer(inner);
    // The calls alternate on purpose: a single shared position, as strtok keeps, would mix up the
    // two texts.
    EXPECT_EQ(Narrow(app.NextToken(u"a b c", u" ", outer)), "a");
    EXPECT_EQ(Narrow(app.NextToken(u"x:y", u":", inner)), "x");
    EXPECT_EQ(Narrow(app.NextToken(nullptr, u" ", outer)), "b");
    EXPECT_EQ(Narrow(app.NextToken(nullptr, u":", inner)), "y");
    EXPECT_EQ(Narrow(app.NextToken(nullptr, u" ", outer)), "c");
    app.FreeTokenizer(outer);
    app.FreeTokenizer(inner);

    struct Find {
        const char16_t* text;
        const char16_t* set;
        int at;  // -1: none
    } const finds[] = {
        {u"1.2.3.4", u".", 1}, {u"abc", u"xyz", -1}, {u"a,b c", u" ,", 1}, {u"", u",", -1}};
    for (const Find& f : finds) {
        // Returns a pointer into the text, at the earliest character that is in the set; the order
        // within the set does not matter. For "a,b c" and " ," that is the comma at 1, not the
        // space at 3.
        LPCWSTR hit = app.FindAnyOf(f.text, f.set);
        EXPECT_EQ(hit ? int(hit - f.text) : -1, f.at) << Narrow(f.text);
    }
    EXPECT_EQ(app.FindAnyOf(nullptr, u","), nullptr);
}

// Only the first folder gives way to "...", here WINNT. A file directly under the drive has no
// folder to drop, and a bare name has no drive, so both come back unchanged.
TEST(ShortenedPath, KeepsTheDriveAndDropsTheFirstFolder) {
    struct {
        const char16_t* path;
        const char* shown;
    } const cases[] = {
        {u"C:\\WINNT\\system32\\spool\\drivers\\w32x86\\3\\ZUD1K.DLL",
         "C:\\...\\system32\\spool\\drivers\\w32x86\\3\\ZUD1K.DLL"},
        {u"C:\\ZUD1K.DLL", "C:\\ZUD1K.DLL"},
        {u"ZUD1K.DLL", "ZUD1K.DLL"},
    };
    for (const auto& c : cases) EXPECT_EQ(Narrow(ShortenedPath(c.path)), c.shown);
}

}  // namespace
}  // namespace trsk_test

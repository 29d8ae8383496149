// ZUDUPDT run in this process (its own path given as the machine gives a
// program's path) with the scripted user, on a machine with the product's
// driver and printer and the real spooler service: the checks and failures
// as a table of codes and messages, the replacement now or at the restart,
// and the marker that keeps a second run out until the restart.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <regex>

#include "plat/machine.h"
#include "plat/scripted_user.h"
#include "plat/sessions.h"
#include "product_machine.h"
#include "update_tool.h"

namespace {

namespace script = plat::user::script;
using uninstall_test::ProductMachine;

// Reads in binary mode, so the bytes compare exactly with what the tool copies. A sample that
// cannot be opened gives an empty string.
std::string Sample(const char* name) {
    std::ifstream in(std::string(KORV_UPDATE_SAMPLES) + "/" + name, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The two paths differ in the extension alone, since the tool derives the settings path from its
// own path by putting "DAT" after the last part's dot.
const std::u16string kTool = u"C:\\Update\\ZUDUPDT.EXE";
const std::u16string kSettings = u"C:\\Update\\ZUDUPDT.DAT";

// Gives each test a fresh machine on which a run would succeed. A test then spoils one thing,
// queues the button answers, calls RunUpdateTool and reads back boxes, files and registry.
class UpdateToolTest : public ::testing::Test {
protected:
    // The order matters: the machine comes first, then the driver, then the printer that uses it.
    // Only after that are the driver files overwritten with known old content, and the tool's
    // folder is made before anything is written into it.
    void SetUp() override {
        script::Reset();
        ASSERT_TRUE(machine_.Create("korv-update")) << machine_.Machine().Error();
        korv::testsupport::DriverSpec driver;
        ASSERT_TRUE(machine_.Machine().InstallDriver(driver)) << machine_.Machine().Error();
        ASSERT_TRUE(machine_.Machine().AddPrinter()) << machine_.Machine().Error();
        const std::u16string w32x86 = ProductMachine::SystemDirectory() + u"\\Spool\\Drivers\\w32x86";
        // "release 1" stands for the old file in both target folders, so a test can tell an
        // untouched target from one that holds the sample's bytes.
        ProductMachine::Write(w32x86 + u"\\3\\ZUDRENN.DLL", "release 1");
        ProductMachine::Write(w32x86 + u"\\2\\ZUDRENN.DLL", "release 1");
        // One target is read-only, so a replacement succeeds there only if the attribute is
        // cleared first.
        SetFileAttributesW((w32x86 + u"\\2\\ZUDRENN.DLL").c_str(), FILE_ATTRIBUTE_READONLY);
        ASSERT_TRUE(CreateDirectoryW(u"C:\\Update", nullptr));
        ProductMachine::Write(kSettings, Sample("ZUDUPDT.DAT"));
        ProductMachine::Write(u"C:\\Update\\ZUDRENN.DLL", Sample("ZUDRENN.DLL"));
        ::setenv("KORV_PROGRAM_PATH", "C:\\Update\\ZUDUPDT.EXE", 1);
    }
    // Also undoes what a case changed outside the machine's files: the user goes back to
    // Administrator and the machine is reloaded, so the next SetUp does not inherit an ordinary
    // user.
    void TearDown() override {
        ::unsetenv("KORV_PROGRAM_PATH");
        ::setenv("KORV_USER", "Administrator", 1);
        plat::machine::Reload();
        machine_.TearDown();
        script::Reset();
    }
    static std::u16string Target(const char16_t* folder) {
        return ProductMachine::SystemDirectory() + u"\\Spool\\Drivers\\w32x86\\" + folder + u"\\ZUDRENN.DLL";
    }
    // Any failed open answers "<missing>", not only an absent file. The read shares reading, so it
    // also works while a test holds the same file open for reading.
    static std::string Read(const std::u16string& path) {
        HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        if (h == INVALID_HANDLE_VALUE) return "<missing>";
        std::string bytes(GetFileSize(h, nullptr), '\0');
        DWORD read = 0;
        ReadFile(h, bytes.data(), DWORD(bytes.size()), &read, nullptr);
        CloseHandle(h);
        return bytes;
    }
    // A null value removes the key from the section, while "" leaves the key with an empty value;
    // the table of cases uses both. Call it after SetUp, which writes the whole settings file
    // anew.
    static void Setting(const char* key, const char* value) {
        WritePrivateProfileStringA("KORV Update", key, value, "C:\\Update\\ZUDUPDT.DAT");
    }
    // Rewrites the Windows version in the machine's ini file, then reloads so that the change is
    // seen. Each pattern needs its line to be there already; a line that is absent is not added.
    static void SetWindows(const char* version, const char* servicePack, const char* spVersion) {
        const std::string ini = plat::machine::Root() + "/machine.ini";
        std::ifstream in(ini);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // This pattern also matches the tail of the "ServicePackVersion=" line, so that line
        // briefly gets the Windows version too. The third replacement sets it right and therefore
        // has to come after this one: for 5.1.2600 with "1.0", it goes to 5.1.2600 and then to
        // 1.0.
        text = std::regex_replace(text, std::regex("Version=[0-9.]+\n"), std::string("Version=") + version + "\n");
        text = std::regex_replace(text, std::regex("ServicePack=[^\n]*\n"), std::string("ServicePack=") + servicePack + "\n");
        text = std::regex_replace(text, std::regex("ServicePackVersion=[^\n]*\n"),
                                  std::string("ServicePackVersion=") + spVersion + "\n");
        std::ofstream(ini) << text;
        plat::machine::Reload();
    }
    // True only when the key exists and its value reads as 1; a missing key, a missing value or
    // another number all count as no marker.
    static bool Marker() {
        HKEY key = nullptr;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Velto\\KORV\\ZUDUPDT.EXE", 0, KEY_READ, &key)) return false;
        DWORD value = 0, size = 4;
        const bool set = RegQueryValueExA(key, "ZUDUPDT.EXE", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size) ==
                             ERROR_SUCCESS && value == 1;
        RegCloseKey(key);
        return set;
    }
    ProductMachine machine_;
};

// Stop boxes go with missing files, bad settings and unexpected errors; exclamation boxes go with
// the state of the computer, such as its Windows version, the user's rights, the spooler or a
// restart still due.
constexpr UINT kStop = MB_OK | MB_ICONHAND;
constexpr UINT kExcl = MB_OK | MB_ICONEXCLAMATION;
const std::u16string kMissingFile =
    u"A file necessary for the installation is not found.\nPlease confirm the installation file.";
// Builds the text in 8 bits and widens it character by character, which holds because it is plain
// ASCII. Unexpected(30, 2) ends in "(ErrorCode:  30 , 2 )", and the odd spacing is part of what is
// compared.
std::u16string Unexpected(int code, int value) {
    const std::string t = "An unexpected error occurred while setting up the printer.\nInstallation canceled.(ErrorCode:  " +
                          std::to_string(code) + " , " + std::to_string(value) + " )";
    return std::u16string(t.begin(), t.end());
}

TEST_F(UpdateToolTest, EachFailedCheckShowsItsMessageAndChangesNothing) {
    // One spoiled condition and its result: arrange runs on a fresh machine, lastError is the
    // thread's last error after the run, and text and type belong to the last box shown.
    struct Case {
        const char* name;
        std::function<void(ProductMachine&)> arrange;
        DWORD lastError;
        std::u16string text;
        UINT type;
    };
    const Case cases[] = {
        {"no settings file", [](ProductMachine&) { DeleteFileW(kSettings.c_str()); }, ERROR_FILE_NOT_FOUND,
         kMissingFile, kStop},
        {"no extension", [](ProductMachine&) { ::setenv("KORV_PROGRAM_PATH", "C:\\Update\\ZUDUPDT", 1); }, 0,
         Unexpected(18, 0), kStop},
        {"a dot in the folder only",
         [](ProductMachine&) {
             // The folder really exists, so the case turns on the name alone: the dot in
             // "Update.v2" must not be taken for the start of an extension.
             CreateDirectoryW(u"C:\\Update.v2", nullptr);
             ::setenv("KORV_PROGRAM_PATH", "C:\\Update.v2\\ZUDUPDT", 1);
         },
         0, Unexpected(18, 0), kStop},
        {"DriverName _def_", [](ProductMachine&) { Setting("DriverName", "_def_"); }, 0, kMissingFile, kStop},
        {"DriverPrefix empty", [](ProductMachine&) { Setting("DriverPrefix", ""); }, 0, kMissingFile, kStop},
        {"DriverID a path", [](ProductMachine&) { Setting("DriverID", "..\\..\\..\\system32"); }, 0, kMissingFile, kStop},
        {"UpdateFile missing", [](ProductMachine&) { Setting("UpdateFile", nullptr); }, 0, kMissingFile, kStop},
        {"UpdateFile a path", [](ProductMachine&) { Setting("UpdateFile", "C:\\boot.ini"); }, 0, kMissingFile, kStop},
        {"the new copy missing", [](ProductMachine&) { DeleteFileW(u"C:\\Update\\ZUDRENN.DLL"); }, ERROR_FILE_NOT_FOUND,
         kMissingFile, kStop},
        {"the marker set",
         [](ProductMachine&) {
             // RegOpenKeyExA opens only a key that exists, so the key has to be there before the
             // value can be set.
             ProductMachine::Key(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Velto\\KORV\\ZUDUPDT.EXE");
             HKEY key = nullptr;
             RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Velto\\KORV\\ZUDUPDT.EXE", 0, KEY_ALL_ACCESS, &key);
             const DWORD one = 1;
             RegSetValueExA(key, "ZUDUPDT.EXE", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4);
             RegCloseKey(key);
         },
         0,
         u"The software of Velto QMT-A10 has been installed.\nIt is necessary to reactivate the computer to do a new "
         u"setting effectively.",
         kExcl},
        {"Windows XP service pack 1", [](ProductMachine&) { SetWindows("5.1.2600", "Service Pack 1", "1.0"); }, 0,
         u"It is OS of off the subject of this software. ", kExcl},
        {"Windows Vista", [](ProductMachine&) { SetWindows("6.0.6000", "", "0.0"); }, 0,
         u"It is OS of off the subject of this software. ", kExcl},
        {"not an administrator",
         [](ProductMachine&) {
             ::setenv("KORV_USER", "User", 1);
             plat::machine::Reload();
         },
         ERROR_ACCESS_DENIED, u"Please install it by the Administrators authority.", kExcl},
        {"spooler stopped, no printer either",
         [](ProductMachine& m) {
             // The printer is deleted while the spooler still runs, because the call needs the
             // service. With both gone, the expected spooler message shows that this check comes
             // before the search for the driver.
             HANDLE h = m.Machine().OpenPrinter();
             DeletePrinter(h);
             ClosePrinter(h);
             m.StopSpooler();
         },
         ERROR_SUCCESS, u"Spooler service is not running.\nStart Spooler service or restart Windows.", kExcl},
        {"another driver", [](ProductMachine&) { Setting("DriverName", "Velto QMT-A20"); }, 0,
         u"The printer driver to be renewed is not found.\nPlease execute it after installing the printer driver.",
         kExcl},
        {"a target missing",
         [](ProductMachine&) {
             // DeleteFileW refuses a read-only file, and SetUp made this one read-only.
             SetFileAttributesW(Target(u"2").c_str(), FILE_ATTRIBUTE_NORMAL);
             DeleteFileW(Target(u"2").c_str());
         },
         ERROR_FILE_NOT_FOUND, Unexpected(30, 2), kStop},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The framework has already run SetUp once, so each pass tears down first and then builds
        // anew. The framework's own TearDown clears up after the last case.
        TearDown();
        SetUp();
        c.arrange(machine_);
        // Only this case gets past the checks to the confirmation, so it needs a Yes and shows two
        // boxes: the question and the failure. The others stop at their single message.
        const bool confirms = std::string(c.name) == "a target missing";
        if (confirms) {
            script::AnswerMessageBox(IDYES);
        }
        const std::string before3 = Read(Target(u"3"));
        EXPECT_EQ(RunUpdateTool(), 0);
        // Read straight after the run, before other system calls can change the thread's last
        // error.
        EXPECT_EQ(GetLastError(), c.lastError);
        const auto boxes = script::MessageBoxes();
        ASSERT_EQ(boxes.size(), confirms ? 2u : 1u);
        EXPECT_EQ(boxes.back().text, c.text);
        EXPECT_EQ(boxes.back().caption, u"KORV RU Utility");
        EXPECT_EQ(boxes.back().type, c.type);
        // A failed run must not leave a marker, or it would block the next one; only the case that
        // sets the marker itself may have it.
        EXPECT_FALSE(Marker() && std::string(c.name) != "the marker set");
        if (!confirms) {
            EXPECT_EQ(Read(Target(u"3")), before3);
        }
    }
}

TEST_F(UpdateToolTest, TheTableHasEveryCodeOnce) {
    // Covers the whole range of codes, 1 to 48, and the lines after the loop try the neighbours on
    // either side, 0 and 49, which must give null.
    for (DWORD code = 1; code <= 48; ++code) {
        const UpdateMessageRow* row = FindUpdateMessage(code);
        ASSERT_NE(row, nullptr) << code;
        EXPECT_EQ(row->code, code);
    }
    EXPECT_EQ(FindUpdateMessage(0), nullptr);
    EXPECT_EQ(FindUpdateMessage(49), nullptr);
    // The rows no step raises keep their texts too.
    UpdateTool tool;
    tool.driverName = "Velto QMT-A10";
    tool.errorCode = 21;
    EXPECT_EQ(UpdateMessageText(tool, *FindUpdateMessage(21)), std::string(kMissingFile.begin(), kMissingFile.end()));
    tool.errorCode = 33;
    tool.errorValue = 5;
    EXPECT_EQ(UpdateMessageText(tool, *FindUpdateMessage(33)),
              "An unexpected error occurred while setting up the printer.\nInstallation canceled.(ErrorCode:  33 , 5 )");
    // A driver name with format characters is shown as it stands.
    tool.driverName = "%s%d%n";
    // The tool still holds error 33 and value 5 here, yet neither appears: the row passed in
    // decides how the text is built, and this one takes the driver name only.
    EXPECT_EQ(UpdateMessageText(tool, *FindUpdateMessage(47)),
              "Installation of the software for your %s%d%n is now complete.");
}

TEST_F(UpdateToolTest, DecliningTheConfirmationChangesNothing) {
    // Answers are queued before the run, since the boxes come up inside RunUpdateTool.
    script::AnswerMessageBox(IDNO);
    EXPECT_EQ(RunUpdateTool(), 0);
    ASSERT_EQ(script::MessageBoxes().size(), 1u);
    EXPECT_EQ(script::MessageBoxes()[0].text,
              u"This application will Update the Velto QMT-A10 software from your computer.\nAre you sure you want to "
              u"proceed?");
    EXPECT_EQ(script::MessageBoxes()[0].type, static_cast<UINT>(MB_YESNO | MB_ICONINFORMATION));
    // Reaching the question means that the checks have passed, so the unchanged file is due to the
    // No.
    EXPECT_EQ(Read(Target(u"3")), "release 1");
}

TEST_F(UpdateToolTest, FilesNotInUseAreReplacedAtOnce) {
    script::AnswerMessageBox(IDYES);
    EXPECT_EQ(RunUpdateTool(), 0);
    ASSERT_EQ(script::MessageBoxes().size(), 2u);
    EXPECT_EQ(script::MessageBoxes()[1].text, u"Installation of the software for your Velto QMT-A10 is now complete.");
    EXPECT_EQ(script::MessageBoxes()[1].type, static_cast<UINT>(MB_OK | MB_ICONINFORMATION));
    EXPECT_EQ(Read(Target(u"3")), Sample("ZUDRENN.DLL"));
    EXPECT_EQ(Read(Target(u"2")), Sample("ZUDRENN.DLL"));  // its read-only bit cleared first
    // With nothing left for a restart, there must be neither a marker nor a request to restart.
    EXPECT_FALSE(Marker());
    EXPECT_FALSE(plat::machine::PendingExit());
}

TEST_F(UpdateToolTest, AFileInUseWaitsForTheRestartAndTheMarkerKeepsASecondRunOut) {
    // Sharing only reading makes the file count as in use: while this handle is open, others can
    // read it but not write, delete or rename it.
    HANDLE held = CreateFileW(Target(u"3").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    script::AnswerMessageBox(IDYES);
    script::AnswerMessageBox(IDNO);  // 46: not now
    EXPECT_EQ(RunUpdateTool(), 0);
    auto boxes = script::MessageBoxes();
    // The confirmation, the restart question and, after the No, the notice that the settings take
    // effect later.
    ASSERT_EQ(boxes.size(), 3u);
    EXPECT_EQ(boxes[1].text,
              u"Installation of the software for your Velto QMT-A10 is now complete.\nRestart your computer to make the "
              u"new settings active.\nDo you restart your computer ?");
    EXPECT_EQ(boxes[1].type, static_cast<UINT>(MB_YESNO | MB_ICONINFORMATION));
    EXPECT_EQ(boxes[2].text, u"After reactivating the computer, a new setting becomes effective. ");
    EXPECT_EQ(Read(Target(u"3")), "release 1");
    // The new copy waits beside the old file under the added ".UWR". The other target is not held,
    // so the same run replaces it at once.
    EXPECT_EQ(Read(Target(u"3") + u".UWR"), Sample("ZUDRENN.DLL"));
    EXPECT_EQ(Read(Target(u"2")), Sample("ZUDRENN.DLL"));
    EXPECT_TRUE(Marker());
    // The file is free from here on, so the second run is stopped by the marker and not by a file
    // in use.
    CloseHandle(held);

    // A second run before the restart stops at the marker.
    script::Reset();
    EXPECT_EQ(RunUpdateTool(), 0);
    ASSERT_EQ(script::MessageBoxes().size(), 1u);
    EXPECT_EQ(script::MessageBoxes()[0].type, static_cast<UINT>(MB_OK | MB_ICONEXCLAMATION));

    // The restart puts the new copy in place and forgets the marker.
    ASSERT_EQ(plat::machine::Restart(), DWORD(ERROR_SUCCESS));
    EXPECT_EQ(Read(Target(u"3")), Sample("ZUDRENN.DLL"));
    EXPECT_EQ(Read(Target(u"3") + u".UWR"), "<missing>");
    EXPECT_FALSE(Marker());
    script::Reset();
    // A No is enough: getting the question again, and not the marker's message, shows that a new
    // run is allowed.
    script::AnswerMessageBox(IDNO);
    EXPECT_EQ(RunUpdateTool(), 0);
    ASSERT_EQ(script::MessageBoxes().size(), 1u);
    EXPECT_EQ(script::MessageBoxes()[0].type, static_cast<UINT>(MB_YESNO | MB_ICONINFORMATION));
}

TEST_F(UpdateToolTest, YesToTheRestartAsksWindowsToRestart) {
    // This time the file in folder 2 is held, the other way round from the test above, so one busy
    // target in either folder leads to the restart question.
    HANDLE held = CreateFileW(Target(u"2").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    script::AnswerMessageBox(IDYES);
    script::AnswerMessageBox(IDYES);
    EXPECT_EQ(RunUpdateTool(), 0);
    CloseHandle(held);
    // The first Yes confirms the update and the second accepts the restart; the later-effect
    // notice that follows a No does not appear.
    EXPECT_EQ(script::MessageBoxes().size(), 2u);
    const auto exit = plat::machine::PendingExit();
    ASSERT_TRUE(exit);
}

}  // namespace

/*
 * Exercises file moves and deletions that MoveFileExW postpones to the next restart. The tests
 * create files on the fixture's machine, queue operations, and read the raw registry value back
 * through Pending(), which one test compares with bytes built by MultiSz(). plat::machine::Restart
 * then carries out the queue, and the outcome is read from the file system through the Linux paths
 * and from the log it fills. The order of queueing matters, because a later operation may depend
 * on an earlier one.
 */
#include "machine_fixture.h"
#include "plat/registry.h"
#include "win/registry.h"

namespace {

using korv_machine_test::MachineTest;

class RestartTest : public MachineTest {
protected:
    // Overriding hides the base version, so it has to be called explicitly, and it comes last so
    // that the registry is disconnected before the base fixture takes down the rest.
    void TearDown() override {
        plat::registry::Disconnect();
        MachineTest::TearDown();
    }

    // Returns the value's raw bytes. An empty result means that the key did not open, the value is
    // absent or it has no data; a list holding only its final NUL would still give two bytes.
    std::vector<BYTE> Pending() {
        HKEY key = nullptr;
        std::vector<BYTE> data;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Control\\Session Manager", 0, KEY_READ,
                          &key) != ERROR_SUCCESS) {
            return data;
        }
        DWORD type = 0, size = 0;
        // The first query passes no buffer and only learns the size in bytes, and the second one
        // fills the vector resized to it.
        if (RegQueryValueExW(key, u"PendingFileRenameOperations", nullptr, &type, nullptr, &size) == ERROR_SUCCESS) {
            EXPECT_EQ(type, static_cast<DWORD>(REG_MULTI_SZ));
            data.resize(size);
            RegQueryValueExW(key, u"PendingFileRenameOperations", nullptr, &type, data.data(), &size);
        }
        RegCloseKey(key);
        return data;
    }
};

// The bytes of a REG_MULTI_SZ: each string with its NUL, then one more NUL.
std::vector<BYTE> MultiSz(std::initializer_list<std::u16string> strings) {
    std::vector<BYTE> out;
    // Writes the low byte first, as the registry stores UTF-16: u'C' (0x0043) becomes 43 00.
    auto put = [&](char16_t c) {
        out.push_back(static_cast<BYTE>(c & 0xFF));
        out.push_back(static_cast<BYTE>(c >> 8));
    };
    // An empty string adds just its own NUL, so {u"a", u""} gives 61 00, 00 00, 00 00 and the
    // closing 00 00, eight bytes in all.
    for (const auto& s : strings) {
        for (char16_t c : s) put(c);
        put(0);
    }
    put(0);
    return out;
}

TEST_F(RestartTest, DelayedMovesAreRecordedAsWindowsDoesAndAppliedInOrder) {
    MakeFile(u"C:\\WINDOWS\\system32\\ZUD1K.DLL", "old");
    MakeFile(u"C:\\WINDOWS\\Temp\\new.dll", "new");
    MakeFile(u"C:\\WINDOWS\\Temp\\gone.tmp");
    MakeFile(u"C:\\WINDOWS\\Temp\\a.txt", "a");
    // The file in use now is replaced at the restart.
    ASSERT_TRUE(MoveFileExW(u"C:\\WINDOWS\\Temp\\new.dll", u"C:\\WINDOWS\\system32\\ZUD1K.DLL",
                            MOVEFILE_DELAY_UNTIL_REBOOT | MOVEFILE_REPLACE_EXISTING));
    // A null target asks for deletion, which is stored below as an empty second string.
    ASSERT_TRUE(MoveFileExW(u"C:\\WINDOWS\\Temp\\gone.tmp", nullptr, MOVEFILE_DELAY_UNTIL_REBOOT));
    ASSERT_TRUE(MoveFileExW(u"C:\\WINDOWS\\Temp\\a.txt", u"C:\\WINDOWS\\Temp\\b.txt", MOVEFILE_DELAY_UNTIL_REBOOT));
    // b.txt does not exist yet when this is queued; it appears only once the move before it has
    // run.
    ASSERT_TRUE(MoveFileExW(u"C:\\WINDOWS\\Temp\\b.txt", u"C:\\WINDOWS\\Temp\\c.txt", MOVEFILE_DELAY_UNTIL_REBOOT));
    // The list is read in pairs of source and target, so the empty string after gone.tmp must keep
    // its place. The "!" before a target stands for MOVEFILE_REPLACE_EXISTING, and only the first
    // pair was queued with that flag.
    EXPECT_EQ(Pending(), MultiSz({u"\\??\\C:\\WINDOWS\\Temp\\new.dll", u"!\\??\\C:\\WINDOWS\\system32\\ZUD1K.DLL",
                                  u"\\??\\C:\\WINDOWS\\Temp\\gone.tmp", u"",
                                  u"\\??\\C:\\WINDOWS\\Temp\\a.txt", u"\\??\\C:\\WINDOWS\\Temp\\b.txt",
                                  u"\\??\\C:\\WINDOWS\\Temp\\b.txt", u"\\??\\C:\\WINDOWS\\Temp\\c.txt"}));
    EXPECT_EQ(ReadLinux("WINDOWS/system32/ZUD1K.DLL"), "old");  // nothing happens before the restart

    // A volatile key goes with the restart too.
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Velto\\Run", 0, nullptr, REG_OPTION_VOLATILE,
                              KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(key);

    std::vector<std::string> log;
    ASSERT_EQ(plat::machine::Restart(&log), 0u);
    // One log entry for each of the four queued operations.
    EXPECT_EQ(log.size(), 4u);
    EXPECT_EQ(ReadLinux("WINDOWS/system32/ZUD1K.DLL"), "new");
    EXPECT_FALSE(std::filesystem::exists(Linux("WINDOWS/Temp/new.dll")));
    EXPECT_FALSE(std::filesystem::exists(Linux("WINDOWS/Temp/gone.tmp")));
    EXPECT_EQ(ReadLinux("WINDOWS/Temp/c.txt"), "a");  // the two moves ran in order
    // The restart must use up the whole value, otherwise the second Restart below would try the
    // same moves again.
    EXPECT_TRUE(Pending().empty());
    EXPECT_NE(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Velto\\Run", 0, KEY_READ, &key), ERROR_SUCCESS);
    EXPECT_EQ(plat::machine::Restart(), 0u);  // nothing left to do
}

TEST_F(RestartTest, OnlyAdministratorsMayDelayAMove) {
    MakeFile(u"C:\\WINDOWS\\Temp\\x.txt");
    RunAs("User");
    EXPECT_FALSE(MoveFileExW(u"C:\\WINDOWS\\Temp\\x.txt", nullptr, MOVEFILE_DELAY_UNTIL_REBOOT));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    // Reads the value as Administrator again, to see that the refused call left no entry behind.
    RunAs("Administrator");
    EXPECT_TRUE(Pending().empty());
}

TEST_F(RestartTest, AMoveThatCannotRunIsSkippedAndTheRestGoOn) {
    MakeFile(u"C:\\WINDOWS\\Temp\\keep.txt", "keep");
    MakeFile(u"C:\\WINDOWS\\Temp\\src.txt", "src");
    MakeFile(u"C:\\WINDOWS\\Temp\\del.txt");
    // No "!": the existing target stays.
    ASSERT_TRUE(MoveFileExW(u"C:\\WINDOWS\\Temp\\src.txt", u"C:\\WINDOWS\\Temp\\keep.txt", MOVEFILE_DELAY_UNTIL_REBOOT));
    // Queued after the move that fails, so its success shows that the failure did not end the run.
    ASSERT_TRUE(MoveFileExW(u"C:\\WINDOWS\\Temp\\del.txt", nullptr, MOVEFILE_DELAY_UNTIL_REBOOT));
    std::vector<std::string> log;
    // A skipped operation does not make the restart itself fail; it shows up in the log alone.
    ASSERT_EQ(plat::machine::Restart(&log), 0u);
    ASSERT_EQ(log.size(), 2u);
    // rfind with position 0 tests for a prefix. The size is asserted first because log[0] would be
    // out of range on an empty log.
    EXPECT_EQ(log[0].rfind("could not move", 0), 0u);
    EXPECT_EQ(ReadLinux("WINDOWS/Temp/keep.txt"), "keep");
    EXPECT_FALSE(std::filesystem::exists(Linux("WINDOWS/Temp/del.txt")));
    EXPECT_TRUE(Pending().empty());
}

}  // namespace

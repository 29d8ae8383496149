/*
 * Checks how Windows paths become Linux paths under the drive_c folder of a test machine, first
 * through ResolvePath and MapPath and then through the file calls built on the same rules.
 * Existing parts are matched without regard to case, new parts keep their spelling, and a path
 * that would leave the drive is refused with an error. Relative paths depend on the current
 * directory, so the order of steps matters in the test that changes it.
 */
#include <sys/stat.h>
#include <unistd.h>

#include "machine_fixture.h"

namespace {

using korv_machine_test::MachineTest;

class PathTest : public MachineTest {};

TEST_F(PathTest, MapsWindowsPathsUnderTheRoot) {
    // Mixed case on disk lets the table show matching: in C:\data\.\sub\..\SUB\x the dot is
    // dropped, "sub" is cancelled by "..", and the rest becomes Data/Sub/x.
    std::filesystem::create_directories(Linux("Data/Sub"));
    struct Case {
        const char16_t* path;
        // An empty string means the drive folder itself, which is different from null.
        const char* linux;  // relative to drive_c, or null when refused
        DWORD error;
    } cases[] = {
        {u"C:\\WINDOWS\\system32", "WINDOWS/system32", 0},
        {u"c:\\windows\\SYSTEM32\\Spool", "WINDOWS/system32/spool", 0},    // existing case wins
        {u"C:/Windows/system32/new.txt", "WINDOWS/system32/new.txt", 0},  // new parts keep theirs
        {u"C:\\data\\.\\sub\\..\\SUB\\x", "Data/Sub/x", 0},
        {u"C:\\Data\\Sub\\file.txt. . ", "Data/Sub/file.txt", 0},           // trailing dots and blanks
        {u"\\WINDOWS\\Inf", "WINDOWS/Inf", 0},                              // rooted on the current drive
        {u"\\\\?\\C:\\WINDOWS", "WINDOWS", 0},
        {u"C:\\", "", 0},
        {u"C:\\..", nullptr, ERROR_PATH_NOT_FOUND},
        {u"C:\\WINDOWS\\..\\..\\etc\\passwd", nullptr, ERROR_PATH_NOT_FOUND},
        {u"..\\..\\..", nullptr, ERROR_PATH_NOT_FOUND},
        {u"D:\\file", nullptr, ERROR_PATH_NOT_FOUND},
        {u"", nullptr, ERROR_PATH_NOT_FOUND},
        {u"C:\\a<b", nullptr, ERROR_INVALID_NAME},
        {u"C:\\a:b", nullptr, ERROR_INVALID_NAME},
        {u"C:\\what?", nullptr, ERROR_INVALID_NAME},
        {u"\\\\server\\share\\file", nullptr, ERROR_BAD_NETPATH},
    };
    for (const auto& c : cases) {
        plat::machine::MappedPath mapped;
        DWORD err = plat::machine::ResolvePath(c.path, mapped);
        EXPECT_EQ(err, c.error) << korv_machine_test::Narrow(c.path);
        if (c.linux && err == 0) {
            std::string want = root_ + "/drive_c" + (*c.linux ? "/" + std::string(c.linux) : "");
            EXPECT_EQ(mapped.linux, want) << korv_machine_test::Narrow(c.path);
        }
        // MapPath must give a value exactly when ResolvePath reports no error.
        EXPECT_EQ(plat::machine::MapPath(c.path).has_value(), c.error == 0);
    }
}

TEST_F(PathTest, LinksCannotLeadOutOfTheDrive) {
    ASSERT_EQ(::symlink("/etc", Linux("outside").c_str()), 0);
    ASSERT_EQ(::symlink("/etc", Linux("WINDOWS/deep").c_str()), 0);
    // A relative link counts from the folder that holds it: from WINDOWS the three steps lead to
    // drive_c, then the machine root, then the folder above it.
    ASSERT_EQ(::symlink("../../..", Linux("WINDOWS/up").c_str()), 0);
    // An absolute target inside the drive is allowed, so what counts is where a link ends and not
    // how it is written.
    ASSERT_EQ(::symlink(Linux("WINDOWS").c_str(), Linux("win").c_str()), 0);
    ASSERT_EQ(::symlink("/nowhere/at/all", Linux("dangling").c_str()), 0);
    // Links that end outside give ERROR_ACCESS_DENIED, while one whose target does not exist gives
    // ERROR_PATH_NOT_FOUND. Plain missing names, as in not\there, still resolve, because mapping
    // does not require the file to exist.
    struct Case {
        const char16_t* path;
        DWORD error;
    } const cases[] = {
        {u"C:\\outside\\passwd", ERROR_ACCESS_DENIED},
        {u"C:\\OUTSIDE\\passwd", ERROR_ACCESS_DENIED},  // the link found without regard to case
        {u"C:\\outside", ERROR_ACCESS_DENIED},
        {u"C:\\Windows\\deep\\hosts", ERROR_ACCESS_DENIED},  // a link further down
        {u"C:\\WINDOWS\\up\\etc", ERROR_ACCESS_DENIED},      // a relative one
        {u"C:\\win\\deep\\passwd", ERROR_ACCESS_DENIED},     // through a link that stays inside
        {u"C:\\dangling\\x", ERROR_PATH_NOT_FOUND},
        {u"C:\\win\\system32", 0},  // a link that stays inside is followed
        {u"C:\\WIN\\System32\\new.txt", 0},
        {u"C:\\WINDOWS\\system32\\not\\there", 0},
    };
    for (const Case& c : cases) {
        plat::machine::MappedPath mapped;
        EXPECT_EQ(plat::machine::ResolvePath(c.path, mapped), c.error) << korv_machine_test::Narrow(c.path);
    }
    // The refusal reaches the public file calls with the same error code.
    EXPECT_EQ(GetFileAttributesW(u"C:\\OUTSIDE"), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

TEST_F(PathTest, RelativePathsFollowTheCurrentDirectory) {
    WCHAR buf[MAX_PATH];
    EXPECT_EQ(GetCurrentDirectoryW(MAX_PATH, buf), 3u);
    EXPECT_EQ(std::u16string(buf), u"C:\\");
    ASSERT_TRUE(SetCurrentDirectoryW(u"c:\\windows\\SYSTEM32\\"));
    // The closing backslash is dropped and the drive letter raised, which leaves 19 characters
    // without the NUL.
    EXPECT_EQ(GetCurrentDirectoryW(MAX_PATH, buf), 19u);
    EXPECT_EQ(std::u16string(buf), u"C:\\windows\\SYSTEM32");  // kept as given
    // When the buffer is too small the answer is the size needed, with the NUL: 19 + 1.
    EXPECT_EQ(GetCurrentDirectoryW(4, buf), 20u);

    // The mapped path takes the case found on disk, although the current directory reads SYSTEM32.
    EXPECT_EQ(*plat::machine::MapPath(u"drivers"), Linux("WINDOWS/system32/drivers"));
    EXPECT_EQ(*plat::machine::MapPath(u"..\\Inf"), Linux("WINDOWS/Inf"));
    // Without a backslash after the colon the path is relative to the current directory of that
    // drive.
    EXPECT_EQ(*plat::machine::MapPath(u"C:spool"), Linux("WINDOWS/system32/spool"));

    LPWSTR filePart = nullptr;
    // Works on the text alone: "windows" keeps the spelling of the current directory, and a.txt
    // was not created.
    EXPECT_EQ(GetFullPathNameW(u"..\\Temp\\a.txt", MAX_PATH, buf, &filePart), 21u);
    EXPECT_EQ(std::u16string(buf), u"C:\\windows\\Temp\\a.txt");
    EXPECT_EQ(std::u16string(filePart), u"a.txt");
    // The full name C:\windows\SYSTEM32\x has 21 characters, so 22 are needed with the NUL.
    EXPECT_EQ(GetFullPathNameW(u"x", 3, buf, nullptr), 22u);

    // If just the last part is missing the error names the file; if a folder before it is missing,
    // it names the path.
    EXPECT_FALSE(SetCurrentDirectoryW(u"C:\\nowhere"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_FALSE(SetCurrentDirectoryW(u"C:\\missing\\deeper"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
}

TEST_F(PathTest, NewNamesKeepTheirCaseAndExistingOnesAreFoundInAnyCase) {
    ASSERT_TRUE(CreateDirectoryW(u"C:\\Program Files\\Velto App", nullptr));
    EXPECT_TRUE(std::filesystem::is_directory(Linux("Program Files/Velto App")));
    // A name that differs only in case is the same folder, so creating it again fails.
    EXPECT_FALSE(CreateDirectoryW(u"C:\\PROGRAM FILES\\VELTO APP", nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    // The folders are found in lower case, while the new file name is stored as written.
    MakeFile(u"C:\\program files\\velto app\\ReadMe.TXT");
    EXPECT_TRUE(std::filesystem::exists(Linux("Program Files/Velto App/ReadMe.TXT")));
    EXPECT_NE(GetFileAttributesW(u"C:\\PROGRAM FILES\\VELTO APP\\readme.txt"), INVALID_FILE_ATTRIBUTES);
}

}  // namespace

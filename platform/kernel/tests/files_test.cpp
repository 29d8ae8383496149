/*
 * Exercises the Windows file API on a drive C: kept in a Linux folder: opening and sharing,
 * reading and seeking, times and attributes, delete, copy, move, search, folders, mappings and
 * temporary names. Files are prepared with MakeFile or straight on the Linux side, acted on
 * through the Windows calls, and often checked again with ReadLinux or std::filesystem. Much of it
 * is about exact error codes, so the last error has to be read right after the failing call,
 * before another call can replace it. Paths change their case between calls on purpose, since
 * Windows names ignore case while Linux names do not.
 */
#include <cstring>
#include <set>

#include "machine_fixture.h"
#include "plat/faults.h"

namespace {

using korv_machine_test::MachineTest;

// Shares everything, for opens that should not themselves be the cause of a sharing violation.
constexpr DWORD kAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

class FileTest : public MachineTest {
protected:
    // The caller owns the handle and must close it, since an open handle affects later opens,
    // deletes and moves of the same file. The default is to open only what exists.
    HANDLE Open(const std::u16string& path, DWORD access, DWORD share, DWORD disposition = OPEN_EXISTING,
                DWORD flags = 0) {
        return CreateFileW(path.c_str(), access, share, nullptr, disposition, flags, nullptr);
    }
};

DWORD Err() { return GetLastError(); }

// Each disposition is tried with and without the file. CREATE_ALWAYS on an existing file, for
// instance, opens it, empties it and still leaves ERROR_ALREADY_EXISTS, which is how a caller
// learns that something was replaced.
TEST_F(FileTest, DispositionsAndTheErrorsTheyLeave) {
    struct Case {
        bool exists;
        DWORD disposition;
        bool opens;
        // Checked after successful opens too, where it is 0 or ERROR_ALREADY_EXISTS.
        DWORD error;
        // Null means that no file may exist after the attempt.
        const char* content;  // afterwards
    } cases[] = {
        {false, CREATE_NEW, true, 0, ""},
        {true, CREATE_NEW, false, ERROR_FILE_EXISTS, "old"},
        {false, CREATE_ALWAYS, true, 0, ""},
        {true, CREATE_ALWAYS, true, ERROR_ALREADY_EXISTS, ""},
        {false, OPEN_EXISTING, false, ERROR_FILE_NOT_FOUND, nullptr},
        {true, OPEN_EXISTING, true, 0, "old"},
        {false, OPEN_ALWAYS, true, 0, ""},
        {true, OPEN_ALWAYS, true, ERROR_ALREADY_EXISTS, "old"},
        {false, TRUNCATE_EXISTING, false, ERROR_FILE_NOT_FOUND, nullptr},
        {true, TRUNCATE_EXISTING, true, 0, ""},
    };
    for (const auto& c : cases) {
        // Resets the file on the Linux side, so a row does not depend on the previous one;
        // removing a missing file is no error here.
        std::filesystem::remove(Linux("f.txt"));
        if (c.exists) WriteLinux("f.txt", "old");
        // A value that no row expects, so the rows with error 0 prove that a successful open
        // clears the last error.
        SetLastError(12345);
        HANDLE h = Open(u"C:\\f.txt", GENERIC_READ | GENERIC_WRITE, 0, c.disposition);
        EXPECT_EQ(h != INVALID_HANDLE_VALUE, c.opens) << c.disposition << " exists=" << c.exists;
        EXPECT_EQ(Err(), c.error) << c.disposition << " exists=" << c.exists;
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
        if (c.content) {
            EXPECT_EQ(ReadLinux("f.txt"), c.content) << c.disposition;
        } else {
            EXPECT_FALSE(std::filesystem::exists(Linux("f.txt")));
        }
    }
    // A missing folder on the way answers ERROR_PATH_NOT_FOUND, unlike a missing file in an
    // existing folder, and creating does not make the folder.
    EXPECT_EQ(Open(u"C:\\no\\f.txt", GENERIC_READ, 0), INVALID_HANDLE_VALUE);
    EXPECT_EQ(Err(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
    EXPECT_EQ(Open(u"C:\\no\\f.txt", GENERIC_WRITE, 0, CREATE_ALWAYS), INVALID_HANDLE_VALUE);
    EXPECT_EQ(Err(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
    // 0 is not one of the dispositions.
    EXPECT_EQ(Open(u"C:\\f.txt", GENERIC_READ, 0, 0), INVALID_HANDLE_VALUE);
    EXPECT_EQ(Err(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    // Opening a folder takes FILE_FLAG_BACKUP_SEMANTICS; without that flag the answer is
    // ERROR_ACCESS_DENIED.
    EXPECT_EQ(Open(u"C:\\WINDOWS", GENERIC_READ, 0), INVALID_HANDLE_VALUE);
    EXPECT_EQ(Err(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

// Sharing is judged both ways: the first handle must share what the second asks for, and the
// second must share what the first already holds. A writer that shares reading, followed by a
// reader that shares only reading, fails on the second rule; adding FILE_SHARE_WRITE to the
// reader's share lets it in.
TEST_F(FileTest, SharingRulesBetweenOpenHandles) {
    MakeFile(u"C:\\s.bin");
    const DWORD R = GENERIC_READ, W = GENERIC_WRITE, D = DELETE;
    struct Case {
        DWORD access1, share1, access2, share2;
        // Whether the second open succeeds while the first handle is still open.
        bool second;
    } cases[] = {
        {R, FILE_SHARE_READ, R, FILE_SHARE_READ, true},
        {R, FILE_SHARE_READ, W, kAll, false},           // first refuses writers
        {R, kAll, W, FILE_SHARE_READ, true},
        {W, FILE_SHARE_READ, R, FILE_SHARE_READ, false},  // second refuses the first's writing
        {W, FILE_SHARE_READ, R, FILE_SHARE_READ | FILE_SHARE_WRITE, true},
        {R, 0, R, kAll, false},
        {0, 0, R | W, 0, true},                          // attribute-only opens share everything
        {R, FILE_SHARE_READ, D, kAll, false},
        {R, FILE_SHARE_READ | FILE_SHARE_DELETE, D, kAll, true},
        {R | W, kAll, R | W, kAll, true},
    };
    for (const auto& c : cases) {
        HANDLE a = Open(u"C:\\s.bin", c.access1, c.share1);
        ASSERT_NE(a, INVALID_HANDLE_VALUE);
        // Spelled in capitals, so the rules must be tied to the file and not to the text of the
        // path.
        HANDLE b = Open(u"C:\\S.BIN", c.access2, c.share2);
        EXPECT_EQ(b != INVALID_HANDLE_VALUE, c.second)
            << std::hex << c.access1 << "/" << c.share1 << " then " << c.access2 << "/" << c.share2;
        if (b == INVALID_HANDLE_VALUE) {
            EXPECT_EQ(Err(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
        } else {
            CloseHandle(b);
        }
        // Without this the first handle of a row would take part in the sharing check of the next
        // one.
        CloseHandle(a);
    }
    // Closing the refusing handle frees the file.
    HANDLE a = Open(u"C:\\s.bin", R, 0);
    // The first handle shares nothing, so even a reader that shares everything is refused.
    EXPECT_EQ(Open(u"C:\\s.bin", R, kAll), INVALID_HANDLE_VALUE);
    CloseHandle(a);
    HANDLE b = Open(u"C:\\s.bin", R, kAll);
    EXPECT_NE(b, INVALID_HANDLE_VALUE);
    CloseHandle(b);
}

TEST_F(FileTest, ReadWriteSeekAndSize) {
    HANDLE h = Open(u"C:\\rw.bin", GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD n = 0;
    ASSERT_TRUE(WriteFile(h, "hello world", 11, &n, nullptr));
    EXPECT_EQ(n, 11u);
    EXPECT_EQ(GetFileSize(h, nullptr), 11u);
    // The write left the position at 11, the end. From 6 a read of 16 bytes gets the 5 that
    // remain, and the zeroed buffer ends them as a string.
    EXPECT_EQ(SetFilePointer(h, 6, nullptr, FILE_BEGIN), 6u);
    char buf[16] = {};
    ASSERT_TRUE(ReadFile(h, buf, sizeof buf, &n, nullptr));
    EXPECT_EQ(n, 5u);
    EXPECT_STREQ(buf, "world");
    ASSERT_TRUE(ReadFile(h, buf, sizeof buf, &n, nullptr));  // end of file: success, nothing read
    EXPECT_EQ(n, 0u);

    // 11 - 3 = 8. The next seek would reach 8 - 20 = -12, which is refused and must not move the
    // position.
    EXPECT_EQ(SetFilePointer(h, -3, nullptr, FILE_END), 8u);
    EXPECT_EQ(SetFilePointer(h, -20, nullptr, FILE_CURRENT), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(Err(), static_cast<DWORD>(ERROR_NEGATIVE_SEEK));
    EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_CURRENT), 8u);  // unchanged by the failure

    // With a high part the position is 64 bits and success clears the error.
    LONG high = 1;
    EXPECT_EQ(SetFilePointer(h, 5, &high, FILE_BEGIN), 5u);
    EXPECT_EQ(high, 1);
    // ERROR_NEGATIVE_SEEK from above would otherwise remain. It matters because
    // INVALID_SET_FILE_POINTER can also be the low half of a valid position, and then only the
    // last error tells the two apart.
    EXPECT_EQ(Err(), 0u);
    LARGE_INTEGER pos{}, to{};
    to.QuadPart = 0;
    // Moving by 0 from the current position is the way to ask for it in full.
    ASSERT_TRUE(SetFilePointerEx(h, to, &pos, FILE_CURRENT));
    EXPECT_EQ(pos.QuadPart, (1LL << 32) + 5);

    // SetEndOfFile cuts at the current position, so the file keeps its first five bytes, "hello".
    EXPECT_EQ(SetFilePointer(h, 5, nullptr, FILE_BEGIN), 5u);
    ASSERT_TRUE(SetEndOfFile(h));
    // Starts at a wrong value to show that the call writes the high half even when it is 0.
    DWORD sizeHigh = 7;
    EXPECT_EQ(GetFileSize(h, &sizeHigh), 5u);
    EXPECT_EQ(sizeHigh, 0u);
    EXPECT_TRUE(FlushFileBuffers(h));

    // Makes the next write fail as if the disk were full; the one after it works again.
    plat::faults::Arm(plat::faults::Kind::FileWrite, 1);
    EXPECT_FALSE(WriteFile(h, "x", 1, &n, nullptr));
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(Err(), static_cast<DWORD>(ERROR_DISK_FULL));
    EXPECT_TRUE(WriteFile(h, "x", 1, &n, nullptr));
    CloseHandle(h);
    // The failed write did not move the position from 5, so the "x" written afterwards follows
    // "hello" directly.
    EXPECT_EQ(ReadLinux("rw.bin"), "hellox");

    // Rights follow the access asked for.
    h = Open(u"C:\\rw.bin", GENERIC_READ, kAll);
    EXPECT_FALSE(WriteFile(h, "x", 1, &n, nullptr));
    EXPECT_EQ(Err(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_FALSE(SetEndOfFile(h));
    CloseHandle(h);
    // The handle was closed on the line above, so the answer must be ERROR_INVALID_HANDLE and no
    // data.
    EXPECT_FALSE(ReadFile(h, buf, 1, &n, nullptr));
    EXPECT_EQ(Err(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST_F(FileTest, TimesRoundTripAndCopySurvives) {
    MakeFile(u"C:\\t.txt");
    HANDLE h = Open(u"C:\\t.txt", GENERIC_WRITE, 0);
    FILETIME created{0x11112222, 0x01C00000}, written{0x33334444, 0x01C80000};
    // Null in the middle leaves the last access time as it was.
    ASSERT_TRUE(SetFileTime(h, &created, nullptr, &written));
    FILETIME c{}, a{}, w{};
    ASSERT_TRUE(GetFileTime(h, &c, &a, &w));
    // Both halves are compared, so a time rounded to a coarser unit would be noticed.
    EXPECT_EQ(c.dwHighDateTime, created.dwHighDateTime);
    EXPECT_EQ(c.dwLowDateTime, created.dwLowDateTime);
    EXPECT_EQ(w.dwHighDateTime, written.dwHighDateTime);
    EXPECT_EQ(w.dwLowDateTime, written.dwLowDateTime);
    // The handle shares nothing, so CopyFileW could not open the file before it is closed.
    CloseHandle(h);

    ASSERT_TRUE(SetFileAttributesW(u"C:\\t.txt", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
    // The source is read-only by now, which must not hinder a copy. TRUE refuses an existing
    // target.
    ASSERT_TRUE(CopyFileW(u"C:\\t.txt", u"C:\\copy.txt", TRUE));
    EXPECT_EQ(ReadLinux("copy.txt"), "data");
    WIN32_FILE_ATTRIBUTE_DATA info{};
    ASSERT_TRUE(GetFileAttributesExW(u"C:\\copy.txt", GetFileExInfoStandard, &info));
    EXPECT_EQ(info.ftLastWriteTime.dwLowDateTime, written.dwLowDateTime);
    EXPECT_EQ(info.ftLastWriteTime.dwHighDateTime, written.dwHighDateTime);
    // Only the two bits in question are compared, so an additional archive bit on the copy does
    // not matter.
    EXPECT_EQ(info.dwFileAttributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN),
              static_cast<DWORD>(FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
    EXPECT_EQ(info.nFileSizeLow, 4u);
}

TEST_F(FileTest, ReadOnlyAttributeIsTrackedByThePlatform) {
    MakeFile(u"C:\\ro.txt");
    EXPECT_EQ(GetFileAttributesW(u"C:\\ro.txt"), static_cast<DWORD>(FILE_ATTRIBUTE_ARCHIVE));
    // Sets the whole set of attributes, not one more: the archive bit seen above is gone
    // afterwards.
    ASSERT_TRUE(SetFileAttributesW(u"C:\\RO.TXT", FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(GetFileAttributesW(u"C:\\ro.txt"), static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(Open(u"C:\\ro.txt", GENERIC_WRITE, kAll), INVALID_HANDLE_VALUE);
    EXPECT_EQ(Err(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    // Asks only to read, but CREATE_ALWAYS would empty the file, so the read-only attribute
    // refuses it as well.
    EXPECT_EQ(Open(u"C:\\ro.txt", GENERIC_READ, kAll, CREATE_ALWAYS), INVALID_HANDLE_VALUE);
    EXPECT_EQ(Err(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    HANDLE h = Open(u"C:\\ro.txt", GENERIC_READ, kAll);
    EXPECT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
    FILE* f = _wfopen(u"C:\\ro.txt", u"ab");
    EXPECT_EQ(f, nullptr);

    // The attribute follows a rename and leaves with a delete.
    ASSERT_TRUE(MoveFileW(u"C:\\ro.txt", u"C:\\WINDOWS\\moved.txt"));
    // Asked for in another case than it was moved to; the attribute must be found whatever the
    // spelling.
    EXPECT_EQ(GetFileAttributesW(u"C:\\windows\\MOVED.txt"), static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
    // NORMAL stands for no attributes and is what a file with none answers. Read-only also has to
    // go before the DeleteFileW below can succeed.
    ASSERT_TRUE(SetFileAttributesW(u"C:\\windows\\moved.txt", FILE_ATTRIBUTE_NORMAL));
    EXPECT_EQ(GetFileAttributesW(u"C:\\windows\\moved.txt"), static_cast<DWORD>(FILE_ATTRIBUTE_NORMAL));
    ASSERT_TRUE(DeleteFileW(u"C:\\windows\\moved.txt"));
    // A new file under the old name must start with the attributes of a new file, not with those
    // of the deleted one.
    MakeFile(u"C:\\windows\\moved.txt");
    EXPECT_EQ(GetFileAttributesW(u"C:\\windows\\moved.txt"), static_cast<DWORD>(FILE_ATTRIBUTE_ARCHIVE));

    // Attributes given at creation; a hidden file is only replaced as hidden.
    h = Open(u"C:\\h.txt", GENERIC_WRITE, 0, CREATE_NEW, FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD n = 0;
    EXPECT_TRUE(WriteFile(h, "x", 1, &n, nullptr));  // the creating handle may still write
    CloseHandle(h);
    EXPECT_EQ(GetFileAttributesW(u"C:\\h.txt"),
              static_cast<DWORD>(FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE));
    // Drops read-only, so that the refusal that follows can only come from the hidden attribute.
    SetFileAttributesW(u"C:\\h.txt", FILE_ATTRIBUTE_HIDDEN);
    EXPECT_EQ(Open(u"C:\\h.txt", GENERIC_WRITE, 0, CREATE_ALWAYS), INVALID_HANDLE_VALUE);
    EXPECT_EQ(Err(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    // The same open succeeds once the caller names the hidden attribute himself.
    h = Open(u"C:\\h.txt", GENERIC_WRITE, 0, CREATE_ALWAYS, FILE_ATTRIBUTE_HIDDEN);
    EXPECT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
    EXPECT_EQ(GetFileAttributesW(u"C:\\WINDOWS"), static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY));
    EXPECT_EQ(GetFileAttributesW(u"C:\\missing.txt"), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(Err(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(GetFileAttributesW(u"C:\\missing\\x.txt"), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(Err(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
}

TEST_F(FileTest, DeleteErrors) {
    MakeFile(u"C:\\ro.txt");
    SetFileAttributesW(u"C:\\ro.txt", FILE_ATTRIBUTE_READONLY);
    MakeFile(u"C:\\busy.txt");
    MakeFile(u"C:\\shared.txt");
    // Without FILE_SHARE_DELETE this handle blocks a delete; the handle on shared.txt has it and
    // lets the delete through.
    HANDLE busy = Open(u"C:\\busy.txt", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE);
    HANDLE shared = Open(u"C:\\shared.txt", GENERIC_READ, kAll);
    struct Case {
        const char16_t* path;
        bool ok;
        DWORD error;
    } cases[] = {
        {u"C:\\missing.txt", false, ERROR_FILE_NOT_FOUND},
        {u"C:\\missing\\x.txt", false, ERROR_PATH_NOT_FOUND},
        {u"C:\\ro.txt", false, ERROR_ACCESS_DENIED},
        {u"C:\\busy.txt", false, ERROR_SHARING_VIOLATION},
        {u"C:\\WINDOWS", false, ERROR_ACCESS_DENIED},
        {u"C:\\shared.txt", true, 0},  // opened with FILE_SHARE_DELETE
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DeleteFileW(c.path), c.ok) << korv_machine_test::Narrow(c.path);
        // A successful delete is not held to any value of the last error.
        if (!c.ok) {
            EXPECT_EQ(Err(), c.error) << korv_machine_test::Narrow(c.path);
        }
    }
    CloseHandle(busy);
    CloseHandle(shared);
    // The same file that was refused in the table goes once its handle is closed, here under
    // another spelling.
    EXPECT_TRUE(DeleteFileW(u"C:\\BUSY.txt"));
    EXPECT_FALSE(std::filesystem::exists(Linux("busy.txt")));
}

TEST_F(FileTest, CopyErrors) {
    MakeFile(u"C:\\src.txt", "source");
    MakeFile(u"C:\\ro.txt");
    SetFileAttributesW(u"C:\\ro.txt", FILE_ATTRIBUTE_READONLY);
    MakeFile(u"C:\\busy.txt", "keep");
    // Shares reading only, so a copy that would write to busy.txt meets a sharing violation.
    HANDLE busy = Open(u"C:\\busy.txt", GENERIC_READ, FILE_SHARE_READ);
    struct Case {
        const char16_t* from;
        const char16_t* to;
        // Decides which error comes first: onto busy.txt, FALSE gets as far as the sharing
        // violation, while TRUE stops at ERROR_FILE_EXISTS.
        BOOL failIfExists;
        bool ok;
        DWORD error;
    } cases[] = {
        {u"C:\\missing.txt", u"C:\\x.txt", FALSE, false, ERROR_FILE_NOT_FOUND},
        {u"C:\\src.txt", u"C:\\nodir\\x.txt", FALSE, false, ERROR_PATH_NOT_FOUND},
        {u"C:\\src.txt", u"C:\\ro.txt", FALSE, false, ERROR_ACCESS_DENIED},
        {u"C:\\src.txt", u"C:\\busy.txt", FALSE, false, ERROR_SHARING_VIOLATION},
        {u"C:\\src.txt", u"C:\\busy.txt", TRUE, false, ERROR_FILE_EXISTS},
        {u"C:\\src.txt", u"C:\\WINDOWS", FALSE, false, ERROR_ACCESS_DENIED},
        {u"C:\\src.txt", u"C:\\SRC.TXT", FALSE, false, ERROR_SHARING_VIOLATION},  // onto itself
        {u"C:\\src.txt", u"C:\\new.txt", TRUE, true, 0},
        {u"C:\\src.txt", u"C:\\new.txt", FALSE, true, 0},
    };
    // The order matters for the last two rows: the first makes new.txt, which TRUE allows because
    // it is absent, and the second replaces it, which only FALSE allows.
    for (const auto& c : cases) {
        EXPECT_EQ(CopyFileW(c.from, c.to, c.failIfExists), c.ok) << korv_machine_test::Narrow(c.to);
        if (!c.ok) {
            EXPECT_EQ(Err(), c.error) << korv_machine_test::Narrow(c.to);
        }
    }
    CloseHandle(busy);
    // Refused copies must not have emptied or altered their targets, and copying src.txt onto
    // itself must not have harmed it.
    EXPECT_EQ(ReadLinux("busy.txt"), "keep");
    EXPECT_EQ(ReadLinux("src.txt"), "source");
    EXPECT_EQ(ReadLinux("new.txt"), "source");
    EXPECT_EQ(ReadLinux("ro.txt"), "data");
}

TEST_F(FileTest, MoveErrorsAndRenames) {
    MakeFile(u"C:\\a.txt", "a");
    MakeFile(u"C:\\b.txt", "b");
    // B.TXT is the existing b.txt, and a plain move does not replace. The error differs from the
    // ERROR_FILE_EXISTS that a copy answers.
    EXPECT_FALSE(MoveFileW(u"C:\\a.txt", u"C:\\B.TXT"));
    EXPECT_EQ(Err(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    EXPECT_FALSE(MoveFileW(u"C:\\none.txt", u"C:\\c.txt"));
    EXPECT_EQ(Err(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_FALSE(MoveFileW(u"C:\\a.txt", u"C:\\nodir\\c.txt"));
    EXPECT_EQ(Err(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));

    // A rename needs the right to delete its source, which this handle does not share.
    HANDLE h = Open(u"C:\\a.txt", GENERIC_READ, FILE_SHARE_READ);
    EXPECT_FALSE(MoveFileExW(u"C:\\a.txt", u"C:\\b.txt", MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(Err(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    CloseHandle(h);

    SetFileAttributesW(u"C:\\b.txt", FILE_ATTRIBUTE_READONLY);
    // The replace flag does not override read-only on the target, so the attribute is cleared
    // before the move that succeeds.
    EXPECT_FALSE(MoveFileExW(u"C:\\a.txt", u"C:\\b.txt", MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(Err(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    SetFileAttributesW(u"C:\\b.txt", FILE_ATTRIBUTE_NORMAL);
    ASSERT_TRUE(MoveFileExW(u"C:\\a.txt", u"C:\\B.TXT", MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(ReadLinux("b.txt"), "a");  // replaced under its own name
    EXPECT_FALSE(std::filesystem::exists(Linux("a.txt")));

    // A change of case only renames.
    ASSERT_TRUE(MoveFileW(u"C:\\b.txt", u"C:\\Report.TXT"));
    // Linux names keep their case, so this shows that the file really carries the new spelling.
    EXPECT_TRUE(std::filesystem::exists(Linux("Report.TXT")));
    EXPECT_TRUE(MoveFileW(u"C:\\Report.TXT", u"C:\\report.txt"));
    EXPECT_TRUE(std::filesystem::exists(Linux("report.txt")));

    // Folders move with what they hold; not into themselves.
    ASSERT_TRUE(CreateDirectoryW(u"C:\\dir", nullptr));
    MakeFile(u"C:\\dir\\inner.txt");
    // An attribute on a file inside the folder, to see below that it is carried along under the
    // new path.
    SetFileAttributesW(u"C:\\dir\\inner.txt", FILE_ATTRIBUTE_SYSTEM);
    EXPECT_FALSE(MoveFileW(u"C:\\dir", u"C:\\dir\\sub"));
    ASSERT_TRUE(MoveFileW(u"C:\\dir", u"C:\\Program Files\\dir2"));
    EXPECT_EQ(GetFileAttributesW(u"C:\\Program Files\\dir2\\inner.txt"), static_cast<DWORD>(FILE_ATTRIBUTE_SYSTEM));

    // A missing target is allowed only together with MOVEFILE_DELAY_UNTIL_REBOOT.
    EXPECT_FALSE(MoveFileExW(u"C:\\report.txt", nullptr, 0));
    EXPECT_EQ(Err(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST_F(FileTest, DeleteOnCloseRemovesTheFileWhenTheLastHandleCloses) {
    HANDLE a = Open(u"C:\\tmp.bin", GENERIC_READ | GENERIC_WRITE, kAll, CREATE_NEW, FILE_FLAG_DELETE_ON_CLOSE);
    ASSERT_NE(a, INVALID_HANDLE_VALUE);
    // Later opens must allow deletion.
    EXPECT_EQ(Open(u"C:\\tmp.bin", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE), INVALID_HANDLE_VALUE);
    HANDLE b = Open(u"C:\\tmp.bin", GENERIC_READ, kAll);
    ASSERT_NE(b, INVALID_HANDLE_VALUE);
    // The handle that asked for the deletion closes first, but the file stays for as long as b is
    // open and goes when b closes.
    CloseHandle(a);
    EXPECT_TRUE(std::filesystem::exists(Linux("tmp.bin")));
    CloseHandle(b);
    EXPECT_FALSE(std::filesystem::exists(Linux("tmp.bin")));
}

TEST_F(FileTest, FindWithWildcards) {
    ASSERT_TRUE(CreateDirectoryW(u"C:\\f", nullptr));
    // Made out of order, so the first search below also shows that names come back sorted without
    // regard to case: b.TXT stands between ab.txt.bak and c.doc, and Sub is last.
    for (const char16_t* name : {u"b.TXT", u"a.txt", u"c.doc", u"noext", u"ab.txt.bak"}) {
        MakeFile(std::u16string(u"C:\\f\\") + name);
    }
    ASSERT_TRUE(CreateDirectoryW(u"C:\\f\\Sub", nullptr));
    // Collects the names a pattern finds, or none if the search cannot start. It also checks that
    // the search ended with ERROR_NO_MORE_FILES and not through some other failure.
    auto find = [](const std::u16string& pattern) {
        std::vector<std::u16string> names;
        WIN32_FIND_DATAW data{};
        HANDLE h = FindFirstFileW(pattern.c_str(), &data);
        if (h == INVALID_HANDLE_VALUE) return names;
        do {
            names.push_back(data.cFileName);
        } while (FindNextFileW(h, &data));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES));
        EXPECT_TRUE(FindClose(h));
        return names;
    };
    using V = std::vector<std::u16string>;
    EXPECT_EQ(find(u"C:\\f\\*"), (V{u".", u"..", u"a.txt", u"ab.txt.bak", u"b.TXT", u"c.doc", u"noext", u"Sub"}));
    EXPECT_EQ(find(u"C:\\F\\*.txt"), (V{u"a.txt", u"b.TXT"}));
    // Read against c.doc: c for the first mark, the dot, d for the second, the letter o, c for the
    // third. The other names have no o in that place.
    EXPECT_EQ(find(u"C:\\f\\?.?o?"), (V{u"c.doc"}));
    // "*.*" also matches names without a dot: five files, Sub, "." and ".." make 8.
    EXPECT_EQ(find(u"C:\\f\\*.*").size(), 8u);
    EXPECT_EQ(find(u"C:\\f\\a*"), (V{u"a.txt", u"ab.txt.bak"}));
    EXPECT_EQ(find(u"C:\\f\\sub"), (V{u"Sub"}));
    // A pattern that ends in a dot matches only names without an extension.
    EXPECT_EQ(find(u"C:\\f\\*."), (V{u".", u"..", u"noext", u"Sub"}));

    WIN32_FIND_DATAW data{};
    // Without wildcards the search looks up a single name, which is a way to get the data of one
    // file or folder.
    HANDLE h = FindFirstFileW(u"C:\\f\\sub", &data);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(data.dwFileAttributes, static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY));
    FindClose(h);
    h = FindFirstFileW(u"C:\\f\\a.txt", &data);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(data.nFileSizeLow, 4u);
    FindClose(h);

    // No match in an existing folder is ERROR_FILE_NOT_FOUND; a missing folder is
    // ERROR_PATH_NOT_FOUND.
    EXPECT_EQ(FindFirstFileW(u"C:\\f\\*.xyz", &data), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(FindFirstFileW(u"C:\\nodir\\*", &data), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
    // The drive's root has no "." or "..".
    auto root = find(u"C:\\*");
    EXPECT_EQ(std::count(root.begin(), root.end(), u"."), 0);
    EXPECT_EQ(std::count(root.begin(), root.end(), u"WINDOWS"), 1);
}

TEST_F(FileTest, FolderCreationAndRemoval) {
    // Only the last part of a path is created, so the missing C:\x makes this fail.
    EXPECT_FALSE(CreateDirectoryW(u"C:\\x\\y", nullptr));
    EXPECT_EQ(Err(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
    ASSERT_TRUE(CreateDirectoryW(u"C:\\x", nullptr));
    SetFileAttributesW(u"C:\\x", FILE_ATTRIBUTE_HIDDEN);
    // The first path is a template: the new folder takes over its hidden attribute.
    ASSERT_TRUE(CreateDirectoryExW(u"C:\\x", u"C:\\x\\y", nullptr));
    EXPECT_EQ(GetFileAttributesW(u"C:\\x\\y"), static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN));
    MakeFile(u"C:\\x\\y\\f.txt");
    EXPECT_FALSE(RemoveDirectoryW(u"C:\\x"));
    EXPECT_EQ(Err(), static_cast<DWORD>(ERROR_DIR_NOT_EMPTY));
    // The path exists but is a file, which has an error of its own.
    EXPECT_FALSE(RemoveDirectoryW(u"C:\\x\\y\\f.txt"));
    EXPECT_EQ(Err(), static_cast<DWORD>(ERROR_DIRECTORY));
    EXPECT_FALSE(RemoveDirectoryW(u"C:\\nothing"));
    EXPECT_EQ(Err(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    // The current folder counts as in use. It still holds f.txt as well, so the sharing violation
    // must be found before ERROR_DIR_NOT_EMPTY.
    ASSERT_TRUE(SetCurrentDirectoryW(u"C:\\x\\y"));
    EXPECT_FALSE(RemoveDirectoryW(u"C:\\x\\y"));
    EXPECT_EQ(Err(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    ASSERT_TRUE(SetCurrentDirectoryW(u"C:\\"));
    // Removal works from the inside out, since a folder must be empty: the file, then y, then x.
    ASSERT_TRUE(DeleteFileW(u"C:\\x\\y\\f.txt"));
    EXPECT_TRUE(RemoveDirectoryW(u"C:\\X\\Y"));
    EXPECT_TRUE(RemoveDirectoryW(u"C:\\x"));
    EXPECT_FALSE(RemoveDirectoryW(u"C:\\"));

    ULARGE_INTEGER freeBytes{}, total{}, totalFree{};
    ASSERT_TRUE(GetDiskFreeSpaceExW(u"C:\\", &freeBytes, &total, &totalFree));
    // The real sizes depend on the computer that runs the test, so only what holds for a disk in
    // general is checked.
    EXPECT_GT(total.QuadPart, 0u);
    EXPECT_LE(freeBytes.QuadPart, total.QuadPart);
    EXPECT_FALSE(GetDiskFreeSpaceExW(u"C:\\nodir\\", &freeBytes, nullptr, nullptr));
}

TEST_F(FileTest, MappingViewOutlivesItsHandles) {
    MakeFile(u"C:\\m.bin", "mapped bytes");
    HANDLE file = Open(u"C:\\m.bin", GENERIC_READ, FILE_SHARE_READ);
    HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
    ASSERT_NE(mapping, nullptr);
    // A view may not ask for more than the mapping grants, and this one is read-only.
    EXPECT_EQ(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    // The offset of a view must be a multiple of the allocation granularity, 64 KB on Windows; 100
    // is not.
    EXPECT_EQ(MapViewOfFile(mapping, FILE_MAP_READ, 0, 100, 0), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MAPPED_ALIGNMENT));
    // Length 0 maps from the offset to the end of the mapping.
    const char* view = static_cast<const char*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0));
    ASSERT_NE(view, nullptr);
    // Both handles are closed before the view is read: the view itself keeps the mapping alive
    // until UnmapViewOfFile.
    CloseHandle(mapping);
    CloseHandle(file);
    // The length is given because mapped bytes carry no terminator of their own.
    EXPECT_EQ(std::string(view, 12), "mapped bytes");
    EXPECT_TRUE(UnmapViewOfFile(view));
    // The address is no longer a view, so a second release fails instead of passing silently.
    EXPECT_FALSE(UnmapViewOfFile(view));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_ADDRESS));

    // An empty file cannot be mapped whole; a write-only handle not at all.
    MakeFile(u"C:\\empty.bin", "");
    // Sizes of 0 mean the size of the file, which is 0 here, and there is nothing to map.
    file = Open(u"C:\\empty.bin", GENERIC_READ, FILE_SHARE_READ);
    EXPECT_EQ(CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_INVALID));
    CloseHandle(file);
    // Even a read-only mapping needs a handle with read access, which GENERIC_WRITE does not
    // include.
    file = Open(u"C:\\m.bin", GENERIC_WRITE, kAll);
    EXPECT_EQ(CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    CloseHandle(file);
}

TEST_F(FileTest, TempNamesShortNamesAndRuntimeOpens) {
    WCHAR name[MAX_PATH];
    // The number 0 asks for a free name and creates the file to reserve it. Only the first three
    // letters of the prefix are used, so "korv" becomes "kor".
    UINT n = GetTempFileNameW(u"C:\\WINDOWS\\Temp", u"korv", 0, name);
    ASSERT_NE(n, 0u);
    std::u16string first(name);
    EXPECT_EQ(first.rfind(u"C:\\WINDOWS\\Temp\\kor", 0), 0u);
    EXPECT_EQ(first.substr(first.size() - 4), u".TMP");
    EXPECT_NE(GetFileAttributesW(name), INVALID_FILE_ATTRIBUTES);  // created
    // A backslash at the end of the folder is accepted, and the name must differ because the first
    // one is now taken.
    ASSERT_NE(GetTempFileNameW(u"C:\\WINDOWS\\Temp\\", u"korv", 0, name), 0u);
    EXPECT_NE(std::u16string(name), first);
    // A given number is used as it is and written in hexadecimal: 0x1F after "ab" gives ab1F.TMP.
    EXPECT_EQ(GetTempFileNameW(u"C:\\WINDOWS\\Temp", u"ab", 0x1F, name), 0x1Fu);
    EXPECT_EQ(std::u16string(name), u"C:\\WINDOWS\\Temp\\ab1F.TMP");
    EXPECT_EQ(GetFileAttributesW(name), INVALID_FILE_ATTRIBUTES);  // a given number creates nothing
    EXPECT_EQ(GetTempFileNameW(u"C:\\nodir", u"x", 0, name), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DIRECTORY));

    // The short name is the long one here. The result is the length without the terminator: 3 for
    // the drive and 13 for the name make 16.
    EXPECT_EQ(GetShortPathNameW(u"C:\\Program Files", name, MAX_PATH), 16u);
    EXPECT_EQ(std::u16string(name), u"C:\\Program Files");
    // If the buffer is too small, the answer is the size needed including the terminator, so 17
    // instead of 16.
    EXPECT_EQ(GetShortPathNameW(u"C:\\Program Files", name, 4), 17u);
    EXPECT_EQ(GetShortPathNameW(u"C:\\Nothing", name, MAX_PATH), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

    FILE* f = _wfopen(u"C:\\WINDOWS\\crt.txt", u"wt");
    ASSERT_NE(f, nullptr);
    std::fputs("via crt", f);
    std::fclose(f);
    EXPECT_EQ(ReadLinux("WINDOWS/crt.txt"), "via crt");
    FILE* g = nullptr;
    EXPECT_EQ(_wfopen_s(&g, u"c:\\windows\\CRT.TXT", u"rb"), 0);
    ASSERT_NE(g, nullptr);
    std::fclose(g);
    // Going up from the root of the drive stays at the root, so this means C:\etc\passwd, which
    // does not exist, and never the Linux file of that name.
    EXPECT_EQ(_wfopen_s(&g, u"C:\\..\\..\\etc\\passwd", u"r"), ENOENT);
    // g still held the pointer of the closed stream, so null shows that the failed call reset it.
    EXPECT_EQ(g, nullptr);
}

}  // namespace

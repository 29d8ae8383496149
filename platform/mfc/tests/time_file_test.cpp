// CTime in the machine's time zone, CFileFind and CFile::GetStatus on the
// files of a simulated machine.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "mfc/mfc.h"
#include "plat/handles.h"
#include "plat/locale_settings.h"
#include "testsupport/test_machine.h"

namespace {

// Checks CTime, CTimeSpan, CFileFind and CFile::GetStatus against known values. ZoneTest sets a
// fixed time zone before each test and restores the settings afterwards, so local times do not
// depend on the host. FileTest builds a small folder tree on a simulated machine, and its tests
// open, search and query those files by their C: paths. Show turns wide text into ASCII for
// comparison, gives an empty string for null and # for a unit of 0x80 or more.
std::string Show(LPCWSTR s) {
    std::string out;
    for (; s && *s; ++s) out += *s < 0x80 ? static_cast<char>(*s) : '#';
    return out;
}

// Builds a yearly rule, not a date: with wYear left 0, Windows reads wDay as the occurrence of the
// weekday in the month. Rule(3, 2, 2) is thus the second Sunday of March at 2:00.
SYSTEMTIME Rule(WORD month, WORD week, WORD hour) {
    SYSTEMTIME r{};
    r.wMonth = month;
    r.wDayOfWeek = 0;  // Sunday
    r.wDay = week;
    r.wHour = hour;
    return r;
}

// A machine in a zone five hours behind UTC with daylight saving from the
// second Sunday of March to the first Sunday of November (2 o'clock).
class ZoneTest : public ::testing::Test {
  protected:
    void SetUp() override {
        plat::locale::Settings s;
        // Biases are minutes added to local time to get UTC: 300 in winter, 300 - 60 = 240 in
        // summer.
        s.timeZone.bias = 300;
        s.timeZone.daylightBias = -60;
        s.timeZone.daylightDate = Rule(3, 2, 2);
        s.timeZone.standardDate = Rule(11, 1, 2);
        plat::locale::Set(s);
    }
    void TearDown() override { plat::locale::Reset(); }
};

// Seconds since 1970 of a UTC time.
time_t Utc(int y, int mo, int d, int h, int mi, int s) {
    SYSTEMTIME st{};
    st.wYear = static_cast<WORD>(y);
    st.wMonth = static_cast<WORD>(mo);
    st.wDay = static_cast<WORD>(d);
    st.wHour = static_cast<WORD>(h);
    st.wMinute = static_cast<WORD>(mi);
    st.wSecond = static_cast<WORD>(s);
    FILETIME ft;
    // SystemTimeToFileTime reads the fields as UTC and applies no zone. The result still leans on
    // CTime's FILETIME constructor, which is why the 1970 row below is a plain number.
    EXPECT_TRUE(SystemTimeToFileTime(&st, &ft));
    return CTime(ft).GetTime();
}

TEST_F(ZoneTest, LocalTimesFollowTheMachinesZoneAcrossDaylightChanges) {
    // The dst value -1 leaves the choice to the zone's rules, while 0 and 1 force standard or
    // daylight time. Noon in July forced to standard time is 12 + 5 = 17:00 UTC, not 16:00. An
    // impossible date gives 0.
    struct Case {
        int y, mo, d, h, mi, s, dst;
        time_t utc;
    } cases[] = {
        {2026, 1, 15, 12, 0, 0, -1, Utc(2026, 1, 15, 17, 0, 0)},  // winter: bias 300
        {2026, 7, 15, 12, 0, 0, -1, Utc(2026, 7, 15, 16, 0, 0)},  // summer: 240
        {2026, 7, 15, 12, 0, 0, 0, Utc(2026, 7, 15, 17, 0, 0)},   // told standard time
        {2026, 1, 15, 12, 0, 0, 1, Utc(2026, 1, 15, 16, 0, 0)},   // told daylight time
        {2026, 3, 8, 1, 59, 59, -1, Utc(2026, 3, 8, 6, 59, 59)},  // just before the change
        {2026, 3, 8, 3, 0, 0, -1, Utc(2026, 3, 8, 7, 0, 0)},      // one second later
        {1970, 1, 1, 0, 0, 0, -1, 5 * 3600},
        {2026, 2, 30, 0, 0, 0, -1, 0},  // no such day
        {2026, 13, 1, 0, 0, 0, -1, 0},
    };
    for (const auto& c : cases) {
        CTime t(c.y, c.mo, c.d, c.h, c.mi, c.s, c.dst);
        EXPECT_EQ(t.GetTime(), c.utc)
            << c.y << "-" << c.mo << "-" << c.d << " " << c.h << ":" << c.mi;
    }
    // Shown in local time again, whichever season the instant falls in.
    EXPECT_EQ(Show(CTime(Utc(2026, 7, 15, 16, 0, 5)).Format(u"%Y/%m/%d %H:%M:%S")),
              "2026/07/15 12:00:05");
    // 03:04 UTC on January 2 is 22:04 on January 1 in this zone, hence 260101. An unknown code
    // such as %q stays as text.
    EXPECT_EQ(Show(CTime(Utc(2026, 1, 2, 3, 4, 5)).Format(u"%y%m%d %% %q")), "260101 % %q");
    CTime before(2026, 3, 8, 1, 0, 0), after(2026, 3, 8, 4, 0, 0);
    // 1:00 is 6:00 UTC and 4:00 is 8:00 UTC, because the clock skips the hour from 2:00.
    EXPECT_EQ((after - before).GetTotalSeconds(), 2 * 3600);  // three hours on the clock
}

TEST(CTimeSpan, ArithmeticAndTheComparisonWindow) {
    // One day and one hour: 86400 + 3600 = 90000 seconds.
    CTimeSpan day(1, 1, 0, 0);
    EXPECT_EQ(day.GetTotalSeconds(), 90000);
    EXPECT_EQ(CTimeSpan(0, 0, 1, 1).GetTotalSeconds(), 61);
    CTime expected(1000000);
    CTime low = expected - day, high = expected + day;
    // The window from 910000 to 1090000 includes both ends; one second beyond either is outside.
    struct Case {
        time_t file;
        bool inside;
    } cases[] = {{1000000, true},
                 {1000000 - 90000, true},
                 {1000000 + 90000, true},
                 {1000000 - 90001, false},
                 {1000000 + 90001, false}};
    for (const auto& c : cases) {
        CTime t(c.file);
        EXPECT_EQ(t >= low && t <= high, c.inside) << c.file;
    }
    CTime moved = expected;
    moved += CTimeSpan(5);
    moved -= CTimeSpan(2);
    EXPECT_EQ(moved.GetTime(), 1000003);
    EXPECT_TRUE(moved > expected);
    EXPECT_TRUE(moved != expected);
}

class FileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(machine_.Create("mfc-files")) << machine_.Error();
        ASSERT_TRUE(CreateDirectoryW(u"C:\\Data", nullptr));
        // CreateDirectoryW makes one level at a time, so the parent comes first.
        ASSERT_TRUE(CreateDirectoryW(u"C:\\Data\\Sub", nullptr));
        HANDLE f = CreateFileW(u"C:\\Data\\Sub\\a.txt", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0,
                               nullptr);
        ASSERT_NE(f, INVALID_HANDLE_VALUE);
        DWORD written = 0;
        ASSERT_TRUE(WriteFile(f, "12345", 5, &written, nullptr));
        // The file is opened with share mode 0, so it must be closed before a test can open it
        // again.
        CloseHandle(f);
    }
    korv::testsupport::TestMachine machine_;
};

TEST_F(FileTest, FindFileOnFoldersFilesAndMissingPaths) {
    struct Case {
        LPCWSTR path;
        bool found;
        bool directory;
    } cases[] = {
        {u"C:\\Data\\Sub", true, true},      // no wildcards: the folder itself
        {u"C:\\Data\\Sub\\", false, false},  // a trailing backslash names no entry
        {u"C:\\Data\\Sub\\a.txt", true, false}, {u"C:\\Data\\Missing", false, false},
        {u"C:\\Nowhere\\a.txt", false, false},
    };
    for (const auto& c : cases) {
        CFileFind find;
        BOOL found = find.FindFile(c.path);
        EXPECT_EQ(found != FALSE, c.found) << Show(c.path);
        // After a failed search there is no entry to step to, so FindNextFile must answer FALSE as
        // well.
        if (!found) {
            EXPECT_FALSE(find.FindNextFile());
            continue;
        }
        // FALSE here means that no further match follows. The call has still loaded the entry,
        // which IsDirectory needs.
        EXPECT_FALSE(find.FindNextFile()) << Show(c.path);  // the only match
        EXPECT_EQ(find.IsDirectory() != FALSE, c.directory) << Show(c.path);
        find.Close();
    }
}

TEST_F(FileTest, FindFileWalksAFolder) {
    HANDLE f =
        CreateFileW(u"C:\\Data\\Sub\\b.txt", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    CloseHandle(f);
    CFileFind find;
    ASSERT_TRUE(find.FindFile(u"C:\\Data\\Sub\\*.txt"));
    std::vector<std::string> paths;
    BOOL more = TRUE;
    while (more) {
        // FindNextFile loads an entry and tells whether another follows. The last one arrives with
        // FALSE, so the path is stored before the loop tests the flag: two files give TRUE, then
        // FALSE, and two paths.
        more = find.FindNextFile();
        paths.push_back(Show(find.GetFilePath()));
    }
    // Sorted so that the test does not depend on the order of the search.
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ(paths, (std::vector<std::string>{"C:\\Data\\Sub\\a.txt", "C:\\Data\\Sub\\b.txt"}));
}

// OPEN_EXISTING keeps the five bytes written by SetUp, which the size check relies on.
TEST_F(FileTest, StatusTimesAreTheFilesTimes) {
    HANDLE f =
        CreateFileW(u"C:\\Data\\Sub\\a.txt", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    SYSTEMTIME st{};
    st.wYear = 2001;
    st.wMonth = 8;
    st.wDay = 23;
    st.wHour = 12;
    FILETIME written;
    ASSERT_TRUE(SystemTimeToFileTime(&st, &written));
    // Only the last write time is set, to a date far from the other two, so a mix-up of the three
    // status fields would show.
    ASSERT_TRUE(SetFileTime(f, nullptr, nullptr, &written));
    FILETIME created, accessed, lastWrite;
    // Creation and access times come from the machine, so they are read back to have something to
    // compare with.
    ASSERT_TRUE(GetFileTime(f, &created, &accessed, &lastWrite));
    CloseHandle(f);

    CFileStatus status;
    ASSERT_TRUE(CFile::GetStatus(u"C:\\Data\\Sub\\a.txt", status));
    EXPECT_EQ(status.m_mtime, CTime(lastWrite));
    EXPECT_EQ(status.m_mtime, CTime(written));
    EXPECT_EQ(status.m_ctime, CTime(created));
    EXPECT_EQ(status.m_atime, CTime(accessed));
    EXPECT_EQ(status.m_size, 5u);
    EXPECT_EQ(status.m_attribute & FILE_ATTRIBUTE_DIRECTORY, 0);
    EXPECT_EQ(Show(status.m_szFullName), "C:\\Data\\Sub\\a.txt");

    CFileStatus folder;
    ASSERT_TRUE(CFile::GetStatus(u"C:\\Data\\Sub", folder));
    EXPECT_NE(folder.m_attribute & FILE_ATTRIBUTE_DIRECTORY, 0);
    CFileStatus missing;
    EXPECT_FALSE(CFile::GetStatus(u"C:\\Data\\Sub\\none.txt", missing));
    // A null path is answered with FALSE, like a missing file.
    EXPECT_FALSE(CFile::GetStatus(nullptr, missing));
}

}  // namespace

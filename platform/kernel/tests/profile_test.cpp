/*
 * Tests the INI file calls against files in the Windows folder of a test machine. Each test starts
 * from the same app.ini, reads or changes it through the API, and compares the returned text and
 * counts or the raw bytes of the file. Most calls pass a bare file name, which is looked up in the
 * Windows folder. The win.ini calls are split: the "windows" section goes to the registry of the
 * current user, and the other section tried goes to win.ini.
 */
#include <cstring>

#include "machine_fixture.h"
#include "win/registry.h"

namespace {

using korv_machine_test::MachineTest;

class ProfileTest : public MachineTest {
protected:
    // The base set-up comes first, since the file is written into the machine it prepares.
    void SetUp() override {
        MachineTest::SetUp();
        // The content is chosen for its odd spots: blanks around a name and its value, quotes, an
        // empty value, and a second [main] that differs from the first only in case.
        WriteLinux("WINDOWS/app.ini",
                   "; settings\r\n"
                   "[Main]\r\n"
                   "  Name =  \"Velto QMT\"  \r\n"
                   "Count=42\r\n"
                   "Neg=-5\r\n"
                   "Junk=abc\r\n"
                   "Empty=\r\n"
                   "[Other]\r\n"
                   "a=1\r\n"
                   "[main]\r\n"
                   "Name=second copy\r\n");
    }

    // Returns as many characters as the call reports, not the text up to a NUL, so a wrong count
    // shows up in the comparison.
    std::u16string Get(const char16_t* app, const char16_t* key, const char16_t* def = u"dflt",
                       DWORD size = 256, DWORD* ret = nullptr) {
        // One element more than the stated size keeps the pointer valid when a test passes 0.
        std::vector<WCHAR> buf(size + 1, u'#');
        DWORD n = GetPrivateProfileStringW(app, key, def, buf.data(), size, u"app.ini");
        if (ret) *ret = n;
        return std::u16string(buf.data(), n);
    }
};

TEST_F(ProfileTest, ReadsTrimmedUnquotedCaseInsensitive) {
    EXPECT_EQ(Get(u"MAIN", u"name"), u"Velto QMT");  // first section of that name wins
    EXPECT_EQ(Get(u"Main", u"Empty"), u"");
    EXPECT_EQ(Get(u"Main", u"Missing"), u"dflt");
    // Trailing blanks are cut from the default too.
    EXPECT_EQ(Get(u"Main", u"Missing", u"spaces   "), u"spaces");
    // A null default acts as an empty string.
    EXPECT_EQ(Get(u"Main", u"Missing", nullptr), u"");
    EXPECT_EQ(Get(u"Nowhere", u"x"), u"dflt");
    // The whole path works as well as a bare name in the Windows folder.
    WCHAR buf[32];
    EXPECT_EQ(GetPrivateProfileStringW(u"Other", u"a", u"", buf, 32, u"C:\\windows\\APP.INI"), 1u);
    // A file in a missing folder is no special error: the default "none" is copied and its length
    // 4 returned.
    EXPECT_EQ(GetPrivateProfileStringW(u"Other", u"a", u"none", buf, 32, u"C:\\missing\\x.ini"), 4u);

    // A value that is present but negative or not a number gives 0; the default counts only when
    // the key is missing. The result is unsigned, so a default of -1 comes back as 0xFFFFFFFF.
    struct Case {
        const char16_t* key;
        INT def;
        UINT want;
    } ints[] = {{u"Count", 7, 42}, {u"Neg", 7, 0}, {u"Junk", 7, 0}, {u"Missing", 7, 7}, {u"Missing", -1, 0xFFFFFFFFu}};
    for (const auto& c : ints) {
        EXPECT_EQ(GetPrivateProfileIntW(u"Main", c.key, c.def, u"app.ini"), c.want) << korv_machine_test::Narrow(c.key);
    }
    EXPECT_EQ(GetPrivateProfileIntA("main", "count", 0, "app.ini"), 42u);
}

TEST_F(ProfileTest, BufferLimitsAndEnumeration) {
    DWORD n = 0;
    // A value that does not fit is cut to size-1.
    EXPECT_EQ(Get(u"Main", u"Name", u"", 6, &n), u"Velto");
    EXPECT_EQ(n, 5u);
    // With size 0 there is no room even for the NUL, and the count is 0.
    EXPECT_EQ(Get(u"Main", u"Name", u"", 0, &n), u"");

    // Section names and keys come as NUL-separated lists with a final NUL.
    std::vector<WCHAR> buf(64, u'#');
    n = GetPrivateProfileStringW(nullptr, nullptr, u"", buf.data(), 64, u"app.ini");
    // The count leaves out the final NUL, hence n + 1: 11 characters are reported for this list of
    // 12. The second [main] is not listed again.
    EXPECT_EQ(std::u16string(buf.data(), n + 1), std::u16string(u"Main\0Other\0\0", 12));
    // The keys come from the first [Main] alone, in file order.
    n = GetPrivateProfileStringW(u"main", nullptr, u"", buf.data(), 64, u"app.ini");
    EXPECT_EQ(std::u16string(buf.data(), n + 1), std::u16string(u"Name\0Count\0Neg\0Junk\0Empty\0\0", 27));
    // A list that does not fit is cut and still ends in two NULs (answer size-2).
    std::fill(buf.begin(), buf.end(), u'#');
    n = GetPrivateProfileStringW(nullptr, nullptr, u"", buf.data(), 8, u"app.ini");
    EXPECT_EQ(n, 6u);
    // Of the 8 places two go to the closing NULs, so "Other" is cut to "O" and 6 is returned.
    EXPECT_EQ(std::u16string(buf.data(), 8), std::u16string(u"Main\0O\0\0", 8));
    // The filler just past the stated size must survive, which shows that the call stayed inside
    // its limit.
    EXPECT_EQ(buf[8], u'#');

    // A whole section comes as name=value entries, not as names alone.
    n = GetPrivateProfileSectionW(u"Other", buf.data(), 64, u"app.ini");
    EXPECT_EQ(std::u16string(buf.data(), n + 1), std::u16string(u"a=1\0\0", 5));

    // The 8-bit form counts bytes and limits the same way.
    char narrow[8];
    EXPECT_EQ(GetPrivateProfileStringA("Main", "Name", "", narrow, sizeof narrow, "app.ini"), 7u);
    EXPECT_STREQ(narrow, "Velto Q");
}

TEST_F(ProfileTest, WritesKeepTheRestOfTheFile) {
    // Changes the line in the first matching section: the value is trimmed to 43 and the key keeps
    // its old spelling, Count.
    ASSERT_TRUE(WritePrivateProfileStringW(u"main", u"COUNT", u"  43 ", u"app.ini"));
    // A new key goes to the end of its section, ahead of the next heading.
    ASSERT_TRUE(WritePrivateProfileStringW(u"Main", u"Added", u"new", u"app.ini"));
    ASSERT_TRUE(WritePrivateProfileStringW(u"Fresh", u"k", u"v", u"app.ini"));
    // A null value deletes the key; in the next call a null key deletes the whole section.
    ASSERT_TRUE(WritePrivateProfileStringW(u"Main", u"Junk", nullptr, u"app.ini"));
    ASSERT_TRUE(WritePrivateProfileStringW(u"Other", nullptr, nullptr, u"app.ini"));
    // The comparison is exact, so the comment line, the blanks around Name and the second [main]
    // must come through unchanged.
    EXPECT_EQ(ReadLinux("WINDOWS/app.ini"),
              "; settings\r\n"
              "[Main]\r\n"
              "  Name =  \"Velto QMT\"  \r\n"
              "Count=43\r\n"
              "Neg=-5\r\n"
              "Empty=\r\n"
              "Added=new\r\n"
              "[main]\r\n"
              "Name=second copy\r\n"
              "[Fresh]\r\n"
              "k=v\r\n");
    // Deleting from a file that does not exist creates nothing.
    EXPECT_TRUE(WritePrivateProfileStringW(u"S", u"k", nullptr, u"none.ini"));
    EXPECT_FALSE(std::filesystem::exists(Linux("WINDOWS/none.ini")));
    // Writing creates a missing file but not a missing folder.
    EXPECT_FALSE(WritePrivateProfileStringW(u"S", u"k", u"v", u"C:\\nodir\\x.ini"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));

    // A read-only profile is not changed.
    SetFileAttributesW(u"C:\\WINDOWS\\app.ini", FILE_ATTRIBUTE_READONLY);
    EXPECT_FALSE(WritePrivateProfileStringW(u"Main", u"Count", u"44", u"app.ini"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    // Still 43 from the first write of this test, so the refused write left the value alone.
    EXPECT_EQ(GetPrivateProfileIntW(u"Main", u"Count", 0, u"app.ini"), 43u);
}

TEST_F(ProfileTest, Utf16FilesStayUtf16AndAnsiFilesUseTheCodePage) {
    std::string utf16 = "\xFF\xFE";
    // Each unit is stored low byte first behind the mark FF FE: U+4E2D becomes 2D 4E.
    for (char16_t c : std::u16string(u"[S]\r\nk=\u00E9\u4E2D\r\n")) {
        utf16.push_back(static_cast<char>(c & 0xFF));
        utf16.push_back(static_cast<char>(c >> 8));
    }
    WriteLinux("WINDOWS/wide.ini", utf16);
    WCHAR buf[16];
    ASSERT_EQ(GetPrivateProfileStringW(u"s", u"K", u"", buf, 16, u"wide.ini"), 2u);
    EXPECT_EQ(std::u16string(buf), u"\u00E9\u4E2D");
    // This character is not in code page 1252, so it would be lost if the write turned the file
    // into 8-bit text.
    ASSERT_TRUE(WritePrivateProfileStringW(u"S", u"j", u"\u4E2D", u"wide.ini"));
    std::string back = ReadLinux("WINDOWS/wide.ini");
    EXPECT_EQ(back.substr(0, 2), "\xFF\xFE");
    EXPECT_EQ(GetPrivateProfileStringW(u"S", u"j", u"", buf, 16, u"wide.ini"), 1u);
    EXPECT_EQ(buf[0], u'\u4E2D');

    WriteLinux("WINDOWS/ansi.ini", "[S]\r\nk=caf\xE9\r\n");  // code page 1252
    // Without a byte order mark the bytes go through the code page: 0xE9 becomes U+00E9, and the
    // count is 4 characters.
    ASSERT_EQ(GetPrivateProfileStringW(u"S", u"k", u"", buf, 16, u"ansi.ini"), 4u);
    EXPECT_EQ(std::u16string(buf), u"caf\u00E9");
}

TEST_F(ProfileTest, WinIniSectionsLiveInTheRegistry) {
    ASSERT_TRUE(WriteProfileStringW(u"windows", u"device", u"KORV QMT,winspool,Ne00:"));
    HKEY key = nullptr;
    // Reads the registry directly, because the profile call alone would not show where the value
    // was stored.
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Microsoft\\Windows NT\\CurrentVersion\\Windows", 0,
                            KEY_READ, &key),
              ERROR_SUCCESS);
    WCHAR value[64];
    DWORD size = sizeof value, type = 0;
    ASSERT_EQ(RegQueryValueExW(key, u"Device", nullptr, &type, reinterpret_cast<BYTE*>(value), &size), ERROR_SUCCESS);
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(std::u16string(value), u"KORV QMT,winspool,Ne00:");
    RegCloseKey(key);

    WCHAR buf[64];
    EXPECT_EQ(GetProfileStringW(u"Windows", u"DEVICE", u"", buf, 64), 23u);
    // Size 5 leaves room for 4 characters and the NUL.
    EXPECT_EQ(GetProfileStringW(u"windows", u"device", u"", buf, 5), 4u);
    EXPECT_EQ(std::u16string(buf), u"KORV");
    EXPECT_EQ(GetProfileStringW(u"windows", u"none", u"x", buf, 64), 1u);
    ASSERT_TRUE(WriteProfileStringW(u"windows", u"device", nullptr));
    // After the delete the default "gone" is returned, with length 4.
    EXPECT_EQ(GetProfileStringW(u"windows", u"device", u"gone", buf, 64), 4u);

    // Other sections are kept in win.ini in the Windows folder.
    ASSERT_TRUE(WriteProfileStringW(u"Velto", u"k", u"v"));
    EXPECT_EQ(ReadLinux("WINDOWS/win.ini"), "[Velto]\r\nk=v\r\n");
    // "v" is present but not a number, so the result is 0 and not the default 9.
    EXPECT_EQ(GetProfileIntW(u"Velto", u"k", 9), 0u);
}

}  // namespace

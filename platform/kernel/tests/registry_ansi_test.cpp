/*
 * Checks that the 8-bit registry calls and the UTF-16 ones work on the same data. Names and string
 * values are converted from the current code page when written and back when read, while binary
 * and number values pass through unchanged. The tests write through one form and read through the
 * other, and count sizes in bytes of the form that was called. One test switches the code page,
 * which is why the fixture resets the locale settings after each test.
 */
#include <cstring>
#include <string>

#include "plat/locale_settings.h"
#include "registry_fixture.h"

namespace {

using korv_test::MachineTest;

class RegistryAnsi : public MachineTest {
protected:
    // The reset keeps code page 932 from reaching the next test, which counts on the default one.
    void TearDown() override {
        plat::locale::Reset();
        MachineTest::TearDown();
    }

    // The size is given explicitly because the test data holds NULs inside and at the end, where a
    // string length would stop.
    static std::vector<BYTE> Bytes(const char* text, size_t size) {
        return std::vector<BYTE>(reinterpret_cast<const BYTE*>(text), reinterpret_cast<const BYTE*>(text) + size);
    }

    // The value through the 8-bit form, with a size query first.
    static Read GetA(HKEY key, const char* name) {
        Read r{ERROR_SUCCESS, REG_NONE, {}};
        DWORD size = 0;
        // A null data pointer asks for the type and the number of bytes without copying anything.
        r.rc = RegQueryValueExA(key, name, nullptr, &r.type, nullptr, &size);
        if (r.rc != ERROR_SUCCESS) return r;
        r.data.resize(size);
        r.rc = RegQueryValueExA(key, name, nullptr, &r.type, r.data.data(), &size);
        // The second call writes back the size it used, and the data is set to exactly that.
        r.data.resize(size);
        return r;
    }
};

TEST_F(RegistryAnsi, StringsAreStoredAsUtf16AndReadBackConverted) {
    HKEY key = nullptr;
    DWORD disposition = 0;
    // The literal is split before "e" because a hex escape takes in every hex digit that follows,
    // and "e" is one.
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Gr\xFC\xDF" "e", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &key, &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, DWORD(REG_CREATED_NEW_KEY));
    // The upper-case Ü finds the key made with a small one, so case is ignored beyond ASCII as
    // well.
    EXPECT_TRUE(Exists(HKEY_LOCAL_MACHINE, u"Software\\GRÜßE"));

    struct Case {
        const char* name;
        DWORD type;
        // Sizes include the NUL where there is one: "Körv €5" is 7 characters and 8 bytes.
        // "Unterminated" has none, and none is added in either direction.
        std::vector<BYTE> ansi;      // as set and read through the 8-bit forms
        std::vector<BYTE> stored;    // as the UTF-16 forms see it
    };
    const Case cases[] = {
        {"Text", REG_SZ, Bytes("K\xF6rv \x80" "5", 8), Utf16(u"Körv €5")},
        {"Unterminated", REG_SZ, Bytes("LPT1:", 5), Utf16(u"LPT1:", false)},
        {"Expand", REG_EXPAND_SZ, Bytes("%TEMP%", 7), Utf16(u"%TEMP%")},
        {"Multi", REG_MULTI_SZ, Bytes("a\0bc\0", 6), Utf16(std::u16string_view(u"a\0bc\0", 5))},
        {"Binary", REG_BINARY, {0x80, 0xFF, 0x00}, {0x80, 0xFF, 0x00}},
        {"Dword", REG_DWORD, Dword(0x1234), Dword(0x1234)},
        {"Caf\xE9", REG_SZ, Bytes("", 1), Utf16(u"")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(RegSetValueExA(key, c.name, 0, c.type, c.ansi.data(), DWORD(c.ansi.size())), ERROR_SUCCESS);
        std::u16string wideName;
        // Widening byte by byte fits these names, since 0xE9 is also U+00E9. The cast stops a
        // signed char from turning it into 0xFFE9.
        for (const char* p = c.name; *p; ++p) wideName += char16_t(static_cast<unsigned char>(*p));
        Read wide = Get(key, wideName.c_str());
        EXPECT_EQ(wide.type, c.type);
        EXPECT_EQ(wide.data, c.stored);
        Read narrow = GetA(key, c.name);
        EXPECT_EQ(narrow.rc, ERROR_SUCCESS);
        EXPECT_EQ(narrow.data, c.ansi);
    }

    // The short-buffer protocol counts converted bytes.
    char buffer[4];
    DWORD size = sizeof buffer;
    // The value takes 16 bytes as stored but 8 in this form, and 8 is the size reported back.
    EXPECT_EQ(RegQueryValueExA(key, "text", nullptr, nullptr, reinterpret_cast<BYTE*>(buffer), &size),
              ERROR_MORE_DATA);
    EXPECT_EQ(size, 8u);

    // A character the code page lacks reads as '?'.
    ASSERT_EQ(Put(key, u"Wide", REG_SZ, Utf16(u"\u4E00x")), ERROR_SUCCESS);
    EXPECT_EQ(GetA(key, "Wide").data, Bytes("?x", 3));

    // Enumeration: names and data converted.
    char name[16];
    DWORD nameLen = sizeof name;
    BYTE data[16];
    DWORD dataLen = sizeof data, type = 0;
    // Index 0 is the value set first, not the first by alphabet.
    ASSERT_EQ(RegEnumValueA(key, 0, name, &nameLen, nullptr, &type, data, &dataLen), ERROR_SUCCESS);
    EXPECT_EQ(std::string(name, nameLen), "Text");
    EXPECT_EQ(std::vector<BYTE>(data, data + dataLen), cases[0].ansi);
    // Four places hold "Text" but not its NUL, so the name does not fit.
    nameLen = 4;
    EXPECT_EQ(RegEnumValueA(key, 0, name, &nameLen, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
    RegCloseKey(key);

    HKEY software = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE", 0, KEY_READ, &software), ERROR_SUCCESS);
    nameLen = sizeof name;
    ASSERT_EQ(RegEnumKeyExA(software, 0, name, &nameLen, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(std::string(name, nameLen), "Gr\xFC\xDF" "e");
    RegCloseKey(software);

    // 0xDC is the capital Ü, so this opens the key created above under another spelling.
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "software\\GR\xDC\xDF" "E", 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteValueA(key, "TEXT"), ERROR_SUCCESS);
    EXPECT_EQ(GetA(key, "Text").rc, ERROR_FILE_NOT_FOUND);
    RegCloseKey(key);
    EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "Software\\Gr\xFC\xDF" "e"), ERROR_SUCCESS);
    EXPECT_FALSE(Exists(HKEY_LOCAL_MACHINE, u"Software\\Grüße"));
}

TEST_F(RegistryAnsi, DoubleByteCodePage) {
    // Starts from the current settings so that nothing but the code page changes.
    plat::locale::Settings settings = plat::locale::Current();
    settings.codePage = 932;
    plat::locale::Set(settings);
    // "プリンタ" in code page 932, two bytes a character.
    const char sjis[] = "\x83\x76\x83\x8A\x83\x93\x83\x5E";
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, sjis, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // Here sizeof counts 9 bytes, four characters of two bytes and the NUL. The last character
    // ends in 0x5E, which is "^" in ASCII, so converting byte by byte would give a wrong result.
    ASSERT_EQ(RegSetValueExA(key, sjis, 0, REG_SZ, reinterpret_cast<const BYTE*>(sjis), sizeof sjis), ERROR_SUCCESS);
    EXPECT_EQ(Get(key, u"プリンタ").data, Utf16(u"プリンタ"));
    EXPECT_EQ(GetA(key, sjis).data, Bytes(sjis, sizeof sjis));
    RegCloseKey(key);
    // The key name was converted with the same code page as the value.
    EXPECT_TRUE(Exists(HKEY_CURRENT_USER, u"プリンタ"));
}

}  // namespace

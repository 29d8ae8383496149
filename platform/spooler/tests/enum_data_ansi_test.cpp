// EnumPrinterDataA: names and string data in the code page, sizes in
// converted bytes (also for the size query), 259 after the last value.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "plat/locale_settings.h"
#include "spooler_fixture.h"
#include "windows.h"

namespace {

using korv_test::SpoolerTest;

// Each test picks a code page, creates a printer, stores values through the wide call and reads
// them back through EnumPrinterDataA. The code page is shared by the whole process, so SetUp saves
// the locale settings and TearDown puts them back.
class EnumPrinterDataAnsi : public SpoolerTest {
protected:
    void SetUp() override {
        SpoolerTest::SetUp();
        saved_ = plat::locale::Current();
    }
    void TearDown() override {
        // Still null when a test stopped before MakePrinter had opened the handle.
        if (printer_) ClosePrinter(printer_);
        plat::locale::Set(saved_);
        SpoolerTest::TearDown();
    }
    void UseCodePage(UINT cp) {
        // Starts from the current settings so that only the code page changes.
        auto s = plat::locale::Current();
        s.codePage = cp;
        plat::locale::Set(s);
    }
    void MakePrinter() {
        AddDriver();
        HANDLE h = AddPrinter();
        ASSERT_NE(h, nullptr);
        ClosePrinter(h);
        // Reopened with full access because SetW writes through this handle.
        printer_ = Open(kPrinter, PRINTER_ALL_ACCESS);
        ASSERT_NE(printer_, nullptr);
    }
    // The size is in bytes, and for strings it includes the two-byte terminator.
    void SetW(const char16_t* name, DWORD type, const void* data, DWORD size) {
        ASSERT_EQ(SetPrinterDataW(printer_, const_cast<LPWSTR>(name), type, static_cast<LPBYTE>(const_cast<void*>(data)),
                                  size),
                  ERROR_SUCCESS);
    }
    struct Value {
        std::string name;
        DWORD type;
        std::vector<BYTE> data;
    };
    // Sizes its buffers once from the query at index 0, then reads index by index until
    // ERROR_NO_MORE_ITEMS. The printer must hold at least one value: with none the query itself
    // answers ERROR_NO_MORE_ITEMS and the first check fails.
    std::vector<Value> All() {
        DWORD maxName = 0, maxData = 0;
        EXPECT_EQ(EnumPrinterDataA(printer_, 0, nullptr, 0, &maxName, nullptr, nullptr, 0, &maxData), ERROR_MORE_DATA);
        std::vector<Value> out;
        for (DWORD i = 0;; ++i) {
            std::vector<char> name(maxName);
            std::vector<BYTE> data(maxData);
            DWORD nameBytes = 0, dataBytes = 0, type = 0;
            DWORD rc = EnumPrinterDataA(printer_, i, name.data(), maxName, &nameBytes, &type, data.data(), maxData,
                                        &dataBytes);
            if (rc == ERROR_NO_MORE_ITEMS) break;
            EXPECT_EQ(rc, ERROR_SUCCESS);
            // An error that repeats for every index would otherwise keep the loop running for
            // ever.
            if (rc != ERROR_SUCCESS) break;
            EXPECT_EQ(nameBytes, std::strlen(name.data()) + 1);
            // The buffer had room for the largest value; cutting it to the reported size lets
            // tests compare whole vectors.
            data.resize(dataBytes);
            out.push_back({name.data(), type, data});
        }
        return out;
    }
    HANDLE printer_ = nullptr;
    plat::locale::Settings saved_;
};

TEST_F(EnumPrinterDataAnsi, DoubleByteNamesAndStringsOnCodePage932) {
    UseCodePage(932);
    MakePrinter();
    // "APP-プリンタ.EXE-01" (binary) and "APPINFO" naming it (a string).
    const std::u16string appName = u"APP-プリンタ.EXE-01";
    const BYTE record[12] = {1, 0, 2, 0, 0, 0, 0, 0, 8, 0, 0, 0};
    SetW(appName.c_str(), REG_BINARY, record, sizeof record);
    const std::u16string info = u"01プリンタ.EXE;";
    SetW(u"APPINFO", REG_SZ, info.c_str(), static_cast<DWORD>((info.size() + 1) * 2));
    const DWORD dword = 34;
    SetW(u"APPINFO-SIZE", REG_DWORD, &dword, 4);

    // The size query gives the largest converted name and data: the
    // double-byte name is 17 bytes with its terminator, not 34.
    DWORD maxName = 0, maxData = 0;
    ASSERT_EQ(EnumPrinterDataA(printer_, 0, nullptr, 0, &maxName, nullptr, nullptr, 0, &maxData), ERROR_MORE_DATA);
    EXPECT_EQ(maxName, 20u);  // "APP-" + 8 + ".EXE-01" + terminator, not 38
    // The two maxima come from different values: the longest name belongs to the 12-byte binary
    // record, the longest data to APPINFO with 2 + 8 + 5 + 1 bytes.
    EXPECT_EQ(maxData, 16u);  // "01" + 8 + ".EXE;" + terminator

    std::vector<Value> values = All();
    ASSERT_EQ(values.size(), 3u);
    bool sawApp = false, sawInfo = false, sawSize = false;
    // Values are matched by name, so the test does not depend on the order in which they are
    // listed.
    for (const auto& v : values) {
        // Each katakana takes two bytes here, and the last one ends in 0x5E, which alone would be
        // an ASCII character.
        if (v.name == "APP-\x83\x76\x83\x8A\x83\x93\x83\x5E.EXE-01") {
            sawApp = true;
            EXPECT_EQ(v.type, static_cast<DWORD>(REG_BINARY));
            EXPECT_EQ(v.data, std::vector<BYTE>(record, record + 12));  // binary data as stored
        } else if (v.name == "APPINFO") {
            sawInfo = true;
            const char expected[] = "01\x83\x76\x83\x8A\x83\x93\x83\x5E.EXE;";
            // sizeof counts the literal's terminator, so the converted data must carry one too.
            EXPECT_EQ(v.data, std::vector<BYTE>(expected, expected + sizeof expected));
        } else if (v.name == "APPINFO-SIZE") {
            sawSize = true;
            EXPECT_EQ(v.data, std::vector<BYTE>({34, 0, 0, 0}));
        }
    }
    EXPECT_TRUE(sawApp && sawInfo && sawSize);
}

TEST_F(EnumPrinterDataAnsi, ShortBuffersAndTheEnd) {
    UseCodePage(1252);
    MakePrinter();
    const std::u16string text = u"Grüße";
    SetW(u"Größe", REG_SZ, text.c_str(), static_cast<DWORD>((text.size() + 1) * 2));
    DWORD nameBytes = 0, dataBytes = 0, type = 0;
    char name[16] = {};
    BYTE data[16] = {};
    struct Case {
        DWORD nameRoom, dataRoom;
        DWORD rc;
    };
    const Case cases[] = {
        {6, 6, ERROR_SUCCESS},    // "Größe" + NUL, "Grüße" + NUL: six bytes each
        {5, 6, ERROR_MORE_DATA},  // name one byte short
        {6, 5, ERROR_MORE_DATA},  // data one byte short
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.nameRoom << "/" << c.dataRoom);
        EXPECT_EQ(EnumPrinterDataA(printer_, 0, name, c.nameRoom, &nameBytes, &type, data, c.dataRoom, &dataBytes),
                  c.rc);
        // Both full sizes are reported even when only one buffer is short, so a caller can correct
        // both at once.
        EXPECT_EQ(nameBytes, 6u);
        EXPECT_EQ(dataBytes, 6u);
    }
    // The literal is split because "e" is a hex digit and would be read as part of the \xDF
    // escape. Coming after the two short calls, the check also needs them to have left the
    // converted text intact.
    EXPECT_STREQ(name, "Gr\xF6\xDF" "e");
    EXPECT_STREQ(reinterpret_cast<char*>(data), "Gr\xFC\xDF" "e");
    // The printer holds a single value, so index 1 is already past the end.
    EXPECT_EQ(EnumPrinterDataA(printer_, 1, name, 16, &nameBytes, &type, data, 16, &dataBytes), ERROR_NO_MORE_ITEMS);
    EXPECT_EQ(ERROR_NO_MORE_ITEMS, 259);
    // The name size pointer is required even though the value exists and both buffers are large
    // enough.
    EXPECT_EQ(EnumPrinterDataA(printer_, 0, name, 16, nullptr, &type, data, 16, &dataBytes), ERROR_INVALID_PARAMETER);
}

TEST_F(EnumPrinterDataAnsi, NoValuesAnswers259) {
    MakePrinter();
    DWORD nameBytes = 0, dataBytes = 0;
    // A size query on a printer without values reports the end, not ERROR_MORE_DATA.
    EXPECT_EQ(EnumPrinterDataA(printer_, 0, nullptr, 0, &nameBytes, nullptr, nullptr, 0, &dataBytes),
              ERROR_NO_MORE_ITEMS);
}

}  // namespace

/*
 * Exercises the version API and the resource loader on small library files from the fixture
 * folder. The calls under test run in the usual order: ask for the size, read the block into a
 * buffer of that size, then query values inside it. The pointers a query returns point into the
 * block, so the block has to outlive them. Errors go through GetLastError, which is cleared first
 * where a stale code could hide a failure. The last test damages copies of a good file in a
 * temporary folder and checks which error each kind of damage gives.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "test_support.h"

using namespace testing_support;
using Bytes = std::vector<uint8_t>;

namespace {

// The version block of a file, read the way programs do.
Bytes VersionBlock(const std::u16string& file) {
    // The handle starts at 123 so that the check for 0 proves the call wrote to it.
    DWORD handle = 123;
    DWORD size = GetFileVersionInfoSizeW(file.c_str(), &handle);
    EXPECT_EQ(handle, 0u);
    // Without a version block the result is empty, and the caller has to check for that before
    // querying it.
    if (!size) return {};
    Bytes block(size);
    EXPECT_TRUE(GetFileVersionInfoW(file.c_str(), 0, size, block.data()));
    return block;
}

std::u16string QueryText(const Bytes& block, const char16_t* path) {
    LPVOID p = nullptr;
    UINT len = 0;
    if (!VerQueryValueW(block.data(), path, &p, &len)) return u"<missing>";
    return std::u16string(static_cast<const char16_t*>(p), len ? len - 1 : 0);
}

TEST(VersionInfo, ReadFromTheFileWithoutLoadingIt) {
    std::u16string file = W(Fixture("RSRCTEST.DLL"));
    Bytes block = VersionBlock(file);
    ASSERT_FALSE(block.empty());
    LPVOID p = nullptr;
    UINT len = 0;
    ASSERT_TRUE(VerQueryValueW(block.data(), u"\\", &p, &len));
    ASSERT_EQ(len, sizeof(VS_FIXEDFILEINFO));
    VS_FIXEDFILEINFO fixed;
    // The block is a plain byte buffer, so the structure is copied out rather than read through a
    // cast pointer that might be misaligned.
    std::memcpy(&fixed, p, sizeof fixed);
    EXPECT_EQ(fixed.dwSignature, 0xFEEF04BDu);
    EXPECT_EQ(fixed.dwStrucVersion, 0x00010000u);
    EXPECT_EQ(fixed.dwFileVersionMS, 0x00020002u);
    EXPECT_EQ(fixed.dwFileVersionLS, 0x00030004u);
    EXPECT_EQ(fixed.dwProductVersionMS, 0x00020002u);
    EXPECT_EQ(fixed.dwProductVersionLS, 0u);
    EXPECT_EQ(fixed.dwFileFlagsMask, 0x3Fu);
    EXPECT_EQ(fixed.dwFileFlags, uint32_t(VS_FF_PRERELEASE));
    EXPECT_EQ(fixed.dwFileOS, uint32_t(VOS_NT_WINDOWS32));
    EXPECT_EQ(fixed.dwFileType, uint32_t(VFT_DRV));
    EXPECT_EQ(fixed.dwFileSubtype, uint32_t(VFT2_DRV_PRINTER));

    EXPECT_EQ(QueryText(block, u"\\StringFileInfo\\040904B0\\FileVersion"), u"2.2.3.4");
    // Lower case in every part of the path shows that the lookup ignores case.
    EXPECT_EQ(QueryText(block, u"\\stringfileinfo\\040904b0\\companyname"), u"Velto");
    EXPECT_EQ(QueryText(block, u"\\StringFileInfo\\040904B0\\ProductName"), u"KORV driver package \u00a9");
    EXPECT_EQ(QueryText(block, u"\\StringFileInfo\\040904B0\\Missing"), u"<missing>");
    // The file has no table for language 0411, and the query does not fall back to the 0409 one.
    EXPECT_EQ(QueryText(block, u"\\StringFileInfo\\041104B0\\FileVersion"), u"<missing>");
    ASSERT_TRUE(VerQueryValueW(block.data(), u"\\VarFileInfo\\Translation", &p, &len));
    ASSERT_EQ(len, 4u);
    // Two little-endian words, language 0x0409 and code page 0x04B0, which together form the table
    // name 040904B0 used above.
    EXPECT_EQ(Bytes(static_cast<uint8_t*>(p), static_cast<uint8_t*>(p) + 4), (Bytes{0x09, 0x04, 0xB0, 0x04}));

    // Reading the file did not load it.
    EXPECT_EQ(GetModuleHandleW(u"RSRCTEST.DLL"), nullptr);
}

TEST(VersionInfo, ThreeOutcomesAndMissingFiles) {
    struct Case {
        const char* file;
        bool hasBlock;
        DWORD error;       // when there is no block
        UINT fixedLength;  // "\" when there is one
    } cases[] = {
        {"RSRCTEST.DLL", true, 0, 52},
        {"EMPTYVER.DLL", true, 0, 0},  // a version resource with an empty fixed block
        {"NOVER.DLL", false, ERROR_RESOURCE_TYPE_NOT_FOUND, 0},
        {"NORSRC.DLL", false, ERROR_RESOURCE_DATA_NOT_FOUND, 0},
        {"ABSENT.DLL", false, ERROR_FILE_NOT_FOUND, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        std::u16string file = W(Fixture(c.file));
        // Cleared so that the code checked below must come from this call and not from the
        // previous case.
        SetLastError(0);
        DWORD size = GetFileVersionInfoSizeW(file.c_str(), nullptr);
        EXPECT_EQ(size != 0, c.hasBlock);
        if (!c.hasBlock) {
            EXPECT_EQ(GetLastError(), c.error);
            Bytes buf(64);
            // Reading fails as well when the size query found nothing, even with a buffer at hand.
            EXPECT_FALSE(GetFileVersionInfoW(file.c_str(), 0, 64, buf.data()));
            continue;
        }
        Bytes block(size);
        ASSERT_TRUE(GetFileVersionInfoW(file.c_str(), 0, size, block.data()));
        LPVOID p = nullptr;
        // Starts at 99 so that the 0 expected for EMPTYVER.DLL has to be written by the query,
        // which succeeds even though the fixed block is empty.
        UINT len = 99;
        EXPECT_TRUE(VerQueryValueW(block.data(), u"\\", &p, &len));
        EXPECT_EQ(len, c.fixedLength);
    }
}

TEST(VersionInfo, EightBitForms) {
    std::string file = Fixture("RSRCTEST.DLL");
    DWORD size = GetFileVersionInfoSizeA(file.c_str(), nullptr);
    ASSERT_NE(size, 0u);
    Bytes block(size);
    ASSERT_TRUE(GetFileVersionInfoA(file.c_str(), 0, size, block.data()));
    LPVOID p = nullptr;
    UINT len = 0;
    ASSERT_TRUE(VerQueryValueA(block.data(), "\\StringFileInfo\\040904B0\\ProductName", &p, &len));
    EXPECT_STREQ(static_cast<const char*>(p), "KORV driver package \xA9");
    EXPECT_EQ(len, 22u);
    // The 16-bit value is untouched by the 8-bit copy.
    EXPECT_EQ(QueryText(block, u"\\StringFileInfo\\040904B0\\ProductName"), u"KORV driver package \u00a9");
    ASSERT_TRUE(VerQueryValueA(block.data(), "\\", &p, &len));
    EXPECT_EQ(len, 52u);
}

TEST(VersionInfo, ShortBufferFails) {
    std::u16string file = W(Fixture("RSRCTEST.DLL"));
    DWORD size = GetFileVersionInfoSizeW(file.c_str(), nullptr);
    ASSERT_GT(size, 100u);
    Bytes block(size);
    // The length argument decides, not the real size of the buffer: the vector is large enough,
    // yet 100 is refused.
    EXPECT_FALSE(GetFileVersionInfoW(file.c_str(), 0, 100, block.data()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_FALSE(GetFileVersionInfoW(file.c_str(), 0, size, nullptr));
}

// Damaged copies of a good file fail cleanly, both for version reads and loads.
TEST(VersionInfo, DamagedFilesFailCleanly) {
    Bytes good = ReadAll(Fixture("RSRCTEST.DLL"));
    ASSERT_GT(good.size(), 1000u);
    // Gives the offset of the first match. EXPECT is used because ASSERT cannot return from a
    // lambda that yields a value.
    auto find = [&](const Bytes& needle) {
        auto it = std::search(good.begin(), good.end(), needle.begin(), needle.end());
        EXPECT_NE(it, good.end());
        return static_cast<size_t>(it - good.begin());
    };
    size_t blob = find({'K', 'R', 'S', '1'});
    Bytes key;
    // The key is stored as UTF-16, so each letter is followed by a zero byte.
    for (char c : std::string("VS_VERSION_INFO")) key.insert(key.end(), {static_cast<uint8_t>(c), 0});
    // Three 16-bit fields come before the key in a version block, so six bytes back lies the
    // length field that the last case sets to 0xFFFF.
    size_t versionRoot = find(key) - 6;

    struct Case {
        const char* what;
        // Builds the damaged bytes when the loop reaches the case, each time from a fresh copy of
        // the good file, so damage does not add up.
        std::function<Bytes()> make;
        // ERROR_INVALID_DATA stands for a file whose resources can still be walked but whose
        // version block is inconsistent; the other kinds of damage give ERROR_BAD_FORMAT.
        DWORD error;
    } cases[] = {
        {"empty", [] { return Bytes{}; }, ERROR_BAD_FORMAT},
        {"text", [] { return Bytes{'h', 'e', 'l', 'l', 'o'}; }, ERROR_BAD_FORMAT},
        {"header only", [&] { return Bytes(good.begin(), good.begin() + 64); }, ERROR_BAD_FORMAT},
        {"half", [&] { return Bytes(good.begin(), good.begin() + static_cast<long>(good.size() / 2)); }, ERROR_BAD_FORMAT},
        {"last byte cut", [&] { return Bytes(good.begin(), good.end() - 1); }, ERROR_BAD_FORMAT},
        {"blob magic", [&] { Bytes b = good; b[blob] = 'X'; return b; }, ERROR_BAD_FORMAT},
        {"blob size", [&] { Bytes b = good; b[blob + 11] = 0x7F; return b; }, ERROR_BAD_FORMAT},
        {"root directory", [&] { Bytes b = good; b[blob + 14] = 0x7F; return b; }, ERROR_BAD_FORMAT},
        {"version length", [&] { Bytes b = good; b[versionRoot] = 0xFF; b[versionRoot + 1] = 0xFF; return b; },
         ERROR_INVALID_DATA},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The position in the table names the copy, damaged_0.dll for the first, so each case has
        // its own path.
        std::string path = dir.Path(std::string("damaged_") + std::to_string(&c - cases) + ".dll");
        WriteAll(path, c.make());
        SetLastError(0);
        EXPECT_EQ(GetFileVersionInfoSizeW(W(path).c_str(), nullptr), 0u);
        EXPECT_EQ(GetLastError(), c.error);
        // Resource-only loads give a module without resources or fail; never crash.
        HMODULE h = LoadLibraryExW(W(path).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
        if (h) {
            // With only the version length damaged the resource directory is intact, so the lookup
            // may well find the resource and is not checked.
            if (c.error != ERROR_INVALID_DATA) {
                EXPECT_EQ(FindResourceW(h, MAKEINTRESOURCEW(1), RT_VERSION), nullptr);
            }
            EXPECT_TRUE(FreeLibrary(h));
        } else {
            // The loader uses another code than the version calls. As it differs from the error
            // checked above, a failed load must have set it itself.
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_EXE_FORMAT));
        }
    }
}

}  // namespace

// A fresh machine folder per test, so every registry test starts empty.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "plat/faults.h"
#include "plat/registry.h"
#include "windows.h"

namespace korv_test {

// SetUp chooses the machine and the user through two environment variables, so a test can change
// either midway by setting it again. Before it deletes the folder, TearDown disconnects to let go
// of the database inside.
class MachineTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp overwrites the six X's in place, so this has to be a writable array and not a
        // pointer to a literal.
        char folder[] = "/tmp/korv-registry-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        root_ = folder;
        setenv("KORV_MACHINE", root_.c_str(), 1);
        setenv("KORV_USER", "Administrator", 1);
        plat::faults::DisarmAll();
    }
    void TearDown() override {
        plat::faults::DisarmAll();
        plat::registry::Disconnect();
        std::filesystem::remove_all(root_);
        unsetenv("KORV_MACHINE");
        unsetenv("KORV_USER");
    }

    static void BecomeUser(const char* user) { setenv("KORV_USER", user, 1); }

    // Creates (or opens) a key with full access; fails the test on error.
    static HKEY Create(HKEY parent, const char16_t* path, DWORD options = REG_OPTION_NON_VOLATILE) {
        HKEY key = nullptr;
        // EXPECT rather than ASSERT, because ASSERT returns without a value and this function
        // returns a handle.
        EXPECT_EQ(RegCreateKeyExW(parent, path, 0, nullptr, options, KEY_ALL_ACCESS, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        return key;
    }

    static bool Exists(HKEY parent, const char16_t* path) {
        HKEY key = nullptr;
        // Any failure counts as absent, a refused access included.
        if (RegOpenKeyExW(parent, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
        RegCloseKey(key);
        return true;
    }

    // The value's type and bytes, or type REG_NONE + error in `rc`.
    struct Read {
        LONG rc;
        DWORD type;
        std::vector<BYTE> data;
    };
    static Read Get(HKEY key, const char16_t* name) {
        Read r{ERROR_SUCCESS, REG_NONE, {}};
        DWORD size = 0;
        // The null buffer asks for type and size; the second call then fetches the bytes into a
        // vector of that size.
        r.rc = RegQueryValueExW(key, name, nullptr, &r.type, nullptr, &size);
        if (r.rc != ERROR_SUCCESS) return r;
        r.data.resize(size);
        r.rc = RegQueryValueExW(key, name, nullptr, &r.type, r.data.data(), &size);
        r.data.resize(size);
        return r;
    }

    static LONG Put(HKEY key, const char16_t* name, DWORD type, const std::vector<BYTE>& data) {
        return RegSetValueExW(key, name, 0, type, data.data(), DWORD(data.size()));
    }

    static std::vector<BYTE> Utf16(std::u16string_view text, bool terminator = true) {
        std::vector<BYTE> out;
        for (char16_t c : text) {
            // Low byte first: 'L' becomes 4C 00.
            out.push_back(BYTE(c & 0xFF));
            out.push_back(BYTE(c >> 8));
        }
        if (terminator) out.insert(out.end(), {0, 0});
        return out;
    }

    static std::vector<BYTE> Dword(DWORD v) {
        // Low byte first as well: 0x80000001 gives 01 00 00 80.
        return {BYTE(v), BYTE(v >> 8), BYTE(v >> 16), BYTE(v >> 24)};
    }

    std::string root_;
};

}  // namespace korv_test

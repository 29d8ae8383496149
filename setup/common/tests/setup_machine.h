// The platform's per-test machine, with the few things the maintenance
// tests arrange on it.
#pragma once

#include <string>

#include "machine_fixture.h"

namespace setup_test {

using korv_machine_test::Narrow;

// Extends the machine fixture with static helpers that put files on the machine and look at them
// through Win32 calls. DriverFolder builds its path on SystemDirectory, and tests hand paths below
// it to WriteBytes, ReadBytes and Exists. The helpers keep no state of their own.
class SetupMachine : public korv_machine_test::MachineTest {
protected:
    static std::u16string SystemDirectory() {
        WCHAR buffer[MAX_PATH] = {};
        GetSystemDirectoryW(buffer, MAX_PATH);
        return buffer;
    }

    // The product's driver folder "3", created.
    static std::u16string DriverFolder() {
        // CreateDirectoryW makes just the last folder of a path, so the parents must be there
        // already. A repeated call finds the folder present and still returns its path.
        const std::u16string folder = SystemDirectory() + u"\\Spool\\Drivers\\w32x86\\3";
        CreateDirectoryW(folder.c_str(), nullptr);
        return folder;
    }

    static void WriteBytes(const std::u16string& path, const std::string& bytes) {
        HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        // A fatal assertion needs a void function and leaves just this helper; the calling test
        // goes on.
        ASSERT_NE(h, INVALID_HANDLE_VALUE) << Narrow(path);
        DWORD written = 0;
        ASSERT_TRUE(WriteFile(h, bytes.data(), DWORD(bytes.size()), &written, nullptr));
        CloseHandle(h);
    }

    static std::string ReadBytes(const std::u16string& path) {
        HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        // The marker keeps an absent file apart from an empty one, which reads as "".
        if (h == INVALID_HANDLE_VALUE) return "<missing>";
        std::string bytes(GetFileSize(h, nullptr), '\0');
        DWORD read = 0;
        ReadFile(h, bytes.data(), DWORD(bytes.size()), &read, nullptr);
        CloseHandle(h);
        bytes.resize(read);
        return bytes;
    }

    static bool Exists(const std::u16string& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

    static void AddService(const char16_t* name) { korv_machine_test::AddServiceKey(name, SERVICE_WIN32_OWN_PROCESS); }
};

}  // namespace setup_test

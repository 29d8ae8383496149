// UNC paths: \\computer\share\... reaches a share of this machine or of
// another machine on its network, and never leaves the share.
#include <unistd.h>

#include <functional>

#include "machine_fixture.h"
#include "plat/network.h"
#include "plat/registry.h"

namespace {

using korv_machine_test::NetworkMachineTest;
using korv_machine_test::Narrow;

// This process runs on KORVPC; SERVER is another machine of its network.
class UncTest : public NetworkMachineTest {
protected:
    // Builds two machines that differ in their shares: Public, Gone and Laser belong to SERVER,
    // Local to this machine. The tests use the difference to show that each machine answers with
    // its own list.
    void SetUp() override {
        NetworkMachineTest::SetUp();
        // A fatal assertion in the base SetUp only returns from that function, so without this
        // check the setup would go on with half a machine.
        if (HasFatalFailure()) return;
        std::filesystem::create_directories(server_ + "/drive_c/Shared/Public/Dir");
        // The temporary stream closes at the end of the statement, so the text is on disk before a
        // test reads it. The folder must exist first.
        std::ofstream(server_ + "/drive_c/Shared/Public/Dir/File.txt") << "on the server";
        std::filesystem::create_directories(server_ + "/drive_c/Secret");
        std::filesystem::create_directories(Linux("Local"));
        // Shares are written on their own machine.
        On(server_, [] {
            ASSERT_EQ(plat::network::AddShare(u"Public", u"C:\\Shared\\Public", u"for all"), 0u);
            // The folder is never created. Adding the share succeeds all the same, and the missing
            // folder shows up when a path is resolved.
            ASSERT_EQ(plat::network::AddShare(u"Gone", u"C:\\Nowhere"), 0u);
            // A printer share is no folder.
            HKEY key = nullptr;
            ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"System\\CurrentControlSet\\Services\\LanmanServer\\Shares", 0,
                                    KEY_SET_VALUE, &key),
                      0);
            // A list of two strings. The written \0 ends the second one and the literal's own
            // terminator ends the list, which is why the size below is that of the whole array.
            const char16_t printer[] = u"Path=C:\\Shared\0Type=1\0";
            ASSERT_EQ(RegSetValueExW(key, u"Laser", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(printer),
                                     sizeof printer),
                      0);
            RegCloseKey(key);
        });
        ASSERT_EQ(plat::network::AddShare(u"Local", u"C:\\Local"), 0u);
    }
};

// Paths are resolved without opening anything, so a name that doesn't exist yet, such as new.txt,
// still maps. The errors fall into groups: BAD_NETPATH for an unknown computer or a path without a
// share, BAD_NET_NAME for a share that can't be used, PATH_NOT_FOUND for climbing above the
// share's root.
TEST_F(UncTest, SharesMapToTheirFoldersAndNothingEscapesThem) {
    // The link lies inside the share but points outside it. A path through it has no "..", so a
    // check of the text alone would let it pass.
    ASSERT_EQ(::symlink((server_ + "/drive_c/Secret").c_str(), (server_ + "/drive_c/Shared/Public/out").c_str()), 0);
    struct Case {
        const char16_t* path;
        std::string linux;  // empty when refused
        DWORD error;
        // Null when the row doesn't check the Windows form.
        const char16_t* windows;
    };
    const std::string pub = server_ + "/drive_c/Shared/Public";
    // The Linux path takes the case found on disk, while the Windows path keeps the caller's:
    // dir\file.TXT maps to Dir/File.txt but is reported as typed. Slashes, ".." and the \\?\UNC
    // prefix are normalised, and a bare share gains a trailing backslash. c$ and ADMIN$ work
    // although the setup never adds them.
    const Case cases[] = {
        {u"\\\\SERVER\\Public\\Dir\\File.txt", pub + "/Dir/File.txt", 0, u"\\\\SERVER\\Public\\Dir\\File.txt"},
        {u"\\\\server\\PUBLIC\\dir\\file.TXT", pub + "/Dir/File.txt", 0, u"\\\\server\\PUBLIC\\dir\\file.TXT"},
        {u"//SERVER/Public/Dir/../new.txt", pub + "/new.txt", 0, u"\\\\SERVER\\Public\\new.txt"},
        {u"\\\\?\\UNC\\SERVER\\Public\\Dir", pub + "/Dir", 0, u"\\\\SERVER\\Public\\Dir"},
        {u"\\\\SERVER\\Public", pub, 0, u"\\\\SERVER\\Public\\"},
        {u"\\\\SERVER\\c$\\WINDOWS\\Inf", server_ + "/drive_c/WINDOWS/Inf", 0, nullptr},
        {u"\\\\SERVER\\ADMIN$\\system32", server_ + "/drive_c/WINDOWS/system32", 0, nullptr},
        {u"\\\\KorvPC\\Local\\x", Linux("Local/x"), 0, nullptr},  // this computer's own share
        {u"\\\\SERVER\\Public\\..", "", ERROR_PATH_NOT_FOUND, nullptr},
        {u"\\\\SERVER\\Public\\Dir\\..\\..\\Secret", "", ERROR_PATH_NOT_FOUND, nullptr},
        {u"\\\\SERVER\\Public\\out\\x", "", ERROR_ACCESS_DENIED, nullptr},  // a link out of the share
        {u"\\\\SERVER\\Nothing\\x", "", ERROR_BAD_NET_NAME, nullptr},
        {u"\\\\SERVER\\Gone\\x", "", ERROR_BAD_NET_NAME, nullptr},   // its folder is missing
        {u"\\\\SERVER\\Laser\\x", "", ERROR_BAD_NET_NAME, nullptr},  // not a disk share
        {u"\\\\SERVER\\Local\\x", "", ERROR_BAD_NET_NAME, nullptr},  // this machine's share, not the server's
        {u"\\\\NOBODY\\Public\\x", "", ERROR_BAD_NETPATH, nullptr},
        {u"\\\\SERVER", "", ERROR_BAD_NETPATH, nullptr},
        {u"\\\\SERVER\\", "", ERROR_BAD_NETPATH, nullptr},
        {u"\\\\\\Public\\x", "", ERROR_BAD_NETPATH, nullptr},
        {u"\\\\SERVER\\Public\\a|b", "", ERROR_INVALID_NAME, nullptr},
    };
    for (const auto& c : cases) {
        plat::machine::MappedPath mapped;
        DWORD err = plat::machine::ResolvePath(c.path, mapped);
        EXPECT_EQ(err, c.error) << Narrow(c.path);
        // After an error the mapped paths aren't looked at. An unexpected result has already been
        // recorded by the check above.
        if (err || c.error) continue;
        EXPECT_EQ(mapped.linux, c.linux) << Narrow(c.path);
        if (c.windows) {
            EXPECT_EQ(mapped.windows, c.windows) << Narrow(c.path);
        }
    }
}

// Writes go in through the UNC name and are checked through the server's Linux folder, or the
// other way round, so a path that quietly landed on the local drive would fail.
TEST_F(UncTest, FileFunctionsWorkOnAnotherMachinesShare) {
    HANDLE h = CreateFileW(u"\\\\SERVER\\Public\\Dir\\file.txt", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    char buf[32];
    DWORD read = 0;
    ASSERT_TRUE(ReadFile(h, buf, sizeof buf, &read, nullptr));
    // The buffer isn't terminated, so the count from ReadFile sets the length.
    EXPECT_EQ(std::string(buf, read), "on the server");
    CloseHandle(h);

    MakeFile(u"\\\\SERVER\\Public\\Report.txt", "written from KORVPC");
    std::ifstream in(server_ + "/drive_c/Shared/Public/Report.txt");
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()),
              "written from KORVPC");
    // TRUE makes the copy fail if the target exists. Source and target lie on different machines.
    ASSERT_TRUE(CopyFileW(u"\\\\SERVER\\Public\\Report.txt", u"C:\\Local\\copy.txt", TRUE));
    EXPECT_EQ(ReadLinux("Local/copy.txt"), "written from KORVPC");

    WIN32_FIND_DATAW fd{};
    // Report.txt is the one match: File.txt lies a level deeper, and a pattern doesn't search
    // subfolders.
    HANDLE find = FindFirstFileW(u"\\\\SERVER\\Public\\*.txt", &fd);
    ASSERT_NE(find, INVALID_HANDLE_VALUE);
    EXPECT_EQ(std::u16string(fd.cFileName), u"Report.txt");
    EXPECT_FALSE(FindNextFileW(find, &fd));
    FindClose(find);

    WCHAR full[MAX_PATH];
    LPWSTR filePart = nullptr;
    // The returned length leaves out the terminator: 2 + 6 + 1 + 6 + 1 + 5 = 21 characters once
    // "Dir\.." is folded away.
    EXPECT_EQ(GetFullPathNameW(u"\\\\SERVER\\Public\\Dir\\..\\x.txt", MAX_PATH, full, &filePart), 21u);
    EXPECT_EQ(std::u16string(full), u"\\\\SERVER\\Public\\x.txt");
    EXPECT_EQ(std::u16string(filePart), u"x.txt");
    EXPECT_TRUE(DeleteFileW(u"\\\\server\\public\\report.TXT"));
    EXPECT_FALSE(std::filesystem::exists(server_ + "/drive_c/Shared/Public/Report.txt"));

    // The current folder stays on drive C: (relative names resolve there).
    EXPECT_FALSE(SetCurrentDirectoryW(u"\\\\SERVER\\Public"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
    // The share error comes through CreateFileW unchanged instead of becoming a plain
    // file-not-found.
    EXPECT_EQ(CreateFileW(u"\\\\SERVER\\Nothing\\x", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_NET_NAME));
}

// ShareFolder returns the folder as a Windows path of the machine that owns the share, and finds
// the name in any case. It refuses a share that isn't a disk, another machine's share and a
// machine that doesn't exist.
TEST_F(UncTest, SharesAreKeptAsWindowsKeepsThem) {
    std::u16string folder;
    ASSERT_TRUE(plat::network::ShareFolder(server_, u"public", folder));
    EXPECT_EQ(folder, u"C:\\Shared\\Public");
    EXPECT_FALSE(plat::network::ShareFolder(server_, u"Laser", folder));
    EXPECT_FALSE(plat::network::ShareFolder(server_, u"Local", folder));
    EXPECT_FALSE(plat::network::ShareFolder(net_ + "/no-machine", u"Public", folder));

    // The value, byte for byte: REG_MULTI_SZ "Name=value" strings.
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"System\\CurrentControlSet\\Services\\LanmanServer\\Shares", 0,
                            KEY_READ, &key),
              0);
    DWORD type = 0, size = 0;
    // The first query passes no buffer and only fetches the size in bytes, hence size / 2
    // characters below. LOCAL and Local must find the same value.
    ASSERT_EQ(RegQueryValueExW(key, u"LOCAL", nullptr, &type, nullptr, &size), 0);
    std::u16string value(size / 2, u'\0');
    ASSERT_EQ(RegQueryValueExW(key, u"Local", nullptr, &type, reinterpret_cast<BYTE*>(value.data()), &size), 0);
    RegCloseKey(key);
    EXPECT_EQ(type, static_cast<DWORD>(REG_MULTI_SZ));
    // Remark is empty because the setup passed none for this share. sizeof counts the final \0 and
    // the literal's own terminator, so the end of the list is compared as well.
    const char16_t want[] = u"MaxUses=4294967295\0Path=C:\\Local\0Permissions=0\0Remark=\0Type=0\0";
    EXPECT_EQ(value, std::u16string(want, sizeof want / 2));

    // Sharing is for administrators; names are checked.
    EXPECT_EQ(plat::network::AddShare(u"a\\b", u"C:\\Local"), static_cast<DWORD>(ERROR_INVALID_NAME));
    // Comes last because calls after it run without administrator rights. The folder is the one
    // already shared in the setup, so the user is what makes the difference.
    RunAs("User");
    EXPECT_EQ(plat::network::AddShare(u"Mine", u"C:\\Local"), static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

}  // namespace

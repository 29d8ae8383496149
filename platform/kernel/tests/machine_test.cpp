/*
 * Creates machine directories with plat::machine, loads their machine.ini back, and compares what
 * the Win32 calls report with the options that went in. The tests on the MachineTest fixture work
 * in a machine under root_, while those on option checking and Windows versions make their own
 * temporary directories with mkdtemp. The version test points KORV_MACHINE at its directory and
 * calls Reload after each change of that variable, before it asks anything. The processor test
 * needs no machine: it narrows the CPU affinity and puts it back at the end.
 */
#include <sched.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "machine_fixture.h"

namespace {

using korv_machine_test::MachineTest;

// A missing path gives false, because && stops before st_mode is read when stat fails. stat
// follows symbolic links, so a link to a directory counts as one.
bool IsDir(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

TEST_F(MachineTest, CreateLaysOutTheWindowsFolders) {
    for (const char* rel : {"WINDOWS/system32/drivers", "WINDOWS/system32/spool/drivers/w32x86/3",
                            "WINDOWS/system32/spool/drivers/w32x86/2", "WINDOWS/system32/spool/drivers/Win40/0",
                            "WINDOWS/system32/spool/PRINTERS", "WINDOWS/Inf", "WINDOWS/Temp",
                            "Documents and Settings/All Users/Start Menu/Programs/Startup",
                            "Documents and Settings/All Users/Desktop", "Program Files",
                            "Documents and Settings/Administrator/Local Settings/Temp",
                            "Documents and Settings/User/Local Settings/Temp"}) {
        EXPECT_TRUE(IsDir(Linux(rel))) << rel;
    }
    // The run folder sits directly under the root, so its path is built without the Linux()
    // mapping used for the Windows folders.
    EXPECT_TRUE(IsDir(root_ + "/run"));
    std::string error;
    // root_ already holds a machine at this point, so a second Create on it has to fail and say
    // why, not lay a new one over the first.
    EXPECT_FALSE(plat::machine::Create(root_, {}, &error));
    EXPECT_NE(error.find("already"), std::string::npos) << error;
}

TEST_F(MachineTest, SettingsRoundTripThroughTheFile) {
    plat::machine::Options o;
    o.version = plat::machine::WindowsVersion::W2000;
    o.codePage = 932;
    // Mixed case goes in and capitals are expected back, with the hyphen and the underscore both
    // accepted in a name.
    o.computerName = u"print-Srv_1";
    o.users = {{u"Admin2", true}, {u"Hanako", false}, {u"Taro", false}};
    MakeMachine(o);
    plat::machine::Settings s;
    std::string error;
    ASSERT_TRUE(plat::machine::LoadSettings(root_, s, &error)) << error;
    EXPECT_EQ(s.computerName, u"PRINT-SRV_1");
    EXPECT_EQ(s.majorVersion, 5u);
    EXPECT_EQ(s.minorVersion, 0u);
    EXPECT_EQ(s.buildNumber, 2195u);
    EXPECT_EQ(s.codePage, 932u);
    // The options above name no locale; 0x0411, Japanese, is expected to come with code page 932.
    EXPECT_EQ(s.userLocale, 0x0411u);
    // This stops the test on a wrong count, because the lines below index into the vector. They
    // also rely on the users coming back in the order they were given.
    ASSERT_EQ(s.users.size(), 3u);
    EXPECT_EQ(s.users[1].name, u"Hanako");
    EXPECT_FALSE(s.users[1].administrator);
    EXPECT_TRUE(s.users[0].administrator);
}

// Every case starts from default options and spoils one thing, so a refusal can be put down to it.
// "ABCDEFGHIJKLMNOP" has 16 letters, one more than a NetBIOS computer name may have. "Bob" and
// "BOB" count as one user because names compare without case. The "no disk" case clears the free
// figure too, so that free space above the total is not what gets it refused.
TEST(MachineCreate, RefusesBadOptions) {
    struct Case {
        const char* what;
        plat::machine::Options options;
    } cases[] = {
        {"long name", [] { plat::machine::Options o; o.computerName = u"ABCDEFGHIJKLMNOP"; return o; }()},
        {"empty name", [] { plat::machine::Options o; o.computerName = u""; return o; }()},
        {"bad char", [] { plat::machine::Options o; o.computerName = u"A B"; return o; }()},
        {"code page", [] { plat::machine::Options o; o.codePage = 437; return o; }()},
        {"no admin", [] { plat::machine::Options o; o.users = {{u"Bob", false}}; return o; }()},
        {"dup user", [] { plat::machine::Options o; o.users = {{u"Bob", true}, {u"BOB", false}}; return o; }()},
        {"bad user", [] { plat::machine::Options o; o.users = {{u"a\\b", true}}; return o; }()},
        {"more free memory than memory", [] { plat::machine::Options o; o.freeMemoryMB = o.memoryMB + 1; return o; }()},
        {"no disk", [] { plat::machine::Options o; o.diskMB = 0; o.freeDiskMB = 0; return o; }()},
    };
    for (const auto& c : cases) {
        // mkdtemp writes the final name over the X's, so the template must be a writable array and
        // must be initialised afresh in each round. A new directory per case also keeps a machine
        // left by one case from causing the refusal of the next.
        char templ[] = "/tmp/korv-machine-XXXXXX";
        ASSERT_NE(::mkdtemp(templ), nullptr);
        std::string error;
        EXPECT_FALSE(plat::machine::Create(templ, c.options, &error)) << c.what;
        // A refusal without a message counts as a failure too.
        EXPECT_FALSE(error.empty()) << c.what;
        std::filesystem::remove_all(templ);
    }
}

TEST_F(MachineTest, BrokenSettingsFileIsReportedNotTrusted) {
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before LoadSettings reads it. The name has 19 characters, and the error has to mention
    // the key it belongs to.
    std::ofstream(root_ + "/machine.ini") << "[Machine]\nComputerName=WAY-TOO-LONG-A-NAME\n";
    plat::machine::Settings s;
    std::string error;
    EXPECT_FALSE(plat::machine::LoadSettings(root_, s, &error));
    EXPECT_NE(error.find("ComputerName"), std::string::npos);
    // A directory that does not exist is an ordinary failure, reported through the return value.
    EXPECT_FALSE(plat::machine::LoadSettings(root_ + "/nowhere", s, &error));
}

// Each round makes a machine of one Windows version, switches the process to it, and asks for the
// version through the wide extended, wide short, narrow and packed forms, which all have to agree.
TEST(MachineVersion, GetVersionExPerWindowsVersion) {
    struct Case {
        plat::machine::WindowsVersion version;
        DWORD major, minor, build;
        const char16_t* csd;
        WORD sp;
    } cases[] = {
        {plat::machine::WindowsVersion::Xp, 5, 1, 2600, u"Service Pack 2", 2},
        {plat::machine::WindowsVersion::Vista, 6, 0, 6000, u"", 0},
        {plat::machine::WindowsVersion::W2000, 5, 0, 2195, u"Service Pack 4", 4},
    };
    for (const auto& c : cases) {
        char templ[] = "/tmp/korv-machine-XXXXXX";
        ASSERT_NE(::mkdtemp(templ), nullptr);
        plat::machine::Options o;
        o.version = c.version;
        ASSERT_TRUE(plat::machine::Create(templ, o));
        ::setenv("KORV_MACHINE", templ, 1);
        // KORV_MACHINE has just changed, and Reload makes the version calls below answer for this
        // directory.
        plat::machine::Reload();

        OSVERSIONINFOEXW ex{};
        // The caller states by this size which structure it passes, so it must be set before the
        // call. The extended structure begins with the same fields as OSVERSIONINFOW, which is
        // what makes the cast below work.
        ex.dwOSVersionInfoSize = sizeof ex;
        ASSERT_TRUE(GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(&ex)));
        EXPECT_EQ(ex.dwMajorVersion, c.major);
        EXPECT_EQ(ex.dwMinorVersion, c.minor);
        EXPECT_EQ(ex.dwBuildNumber, c.build);
        EXPECT_EQ(ex.dwPlatformId, static_cast<DWORD>(VER_PLATFORM_WIN32_NT));
        EXPECT_EQ(std::u16string(ex.szCSDVersion), c.csd);
        EXPECT_EQ(ex.wServicePackMajor, c.sp);
        EXPECT_EQ(ex.wProductType, VER_NT_WORKSTATION);

        // The short form leaves the extended fields alone.
        OSVERSIONINFOEXW plain{};
        // With every byte set to 0xCC, an extended field that the call leaves alone still reads
        // 0xCCCC afterwards. A zeroed structure could not tell an untouched field from one written
        // as 0.
        std::memset(&plain, 0xCC, sizeof plain);
        plain.dwOSVersionInfoSize = sizeof(OSVERSIONINFOW);
        ASSERT_TRUE(GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(&plain)));
        EXPECT_EQ(plain.dwMajorVersion, c.major);
        EXPECT_EQ(plain.wServicePackMajor, 0xCCCC);

        OSVERSIONINFOA a{};
        a.dwOSVersionInfoSize = sizeof a;
        ASSERT_TRUE(GetVersionExA(&a));
        EXPECT_EQ(a.dwBuildNumber, c.build);

        DWORD v = GetVersion();
        // GetVersion packs the major version in the lowest byte, the minor in the next and the
        // build in the high word. Version 5.1 build 2600 is therefore 0x0A280105.
        EXPECT_EQ(LOBYTE(v), c.major);
        EXPECT_EQ(HIBYTE(LOWORD(v)), c.minor);
        EXPECT_EQ(HIWORD(v), c.build);

        OSVERSIONINFOW bad{};
        // Four bytes less than the short form matches no known structure, so the call must refuse
        // it.
        bad.dwOSVersionInfoSize = sizeof bad - 4;
        EXPECT_FALSE(GetVersionExW(&bad));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));

        ::unsetenv("KORV_MACHINE");
        // Drops the temporary machine before its directory is deleted, so that later tests do not
        // go on with it.
        plat::machine::Reload();
        std::filesystem::remove_all(templ);
    }
}

TEST_F(MachineTest, ComputerNameSizeProtocol) {
    // "KORVPC": 6 characters.
    WCHAR buf[16];
    // The size passed in counts characters including the NUL, so 6 is one too few for "KORVPC".
    // The failed call answers 7, the size that would do.
    DWORD size = 6;
    EXPECT_FALSE(GetComputerNameW(buf, &size));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BUFFER_OVERFLOW));
    EXPECT_EQ(size, 7u);
    size = 0;
    // A null buffer with size 0 is a plain question for the needed size.
    EXPECT_FALSE(GetComputerNameW(nullptr, &size));
    EXPECT_EQ(size, 7u);
    // size still holds the 7 from the failed call, so this also shows that an exact fit is enough.
    // On success the count comes back without the NUL, as 6.
    ASSERT_TRUE(GetComputerNameW(buf, &size));
    EXPECT_EQ(size, 6u);
    EXPECT_EQ(std::u16string(buf), u"KORVPC");

    char narrow[16];
    DWORD n = sizeof narrow;
    ASSERT_TRUE(GetComputerNameA(narrow, &n));
    EXPECT_STREQ(narrow, "KORVPC");
    EXPECT_EQ(n, 6u);
}

TEST_F(MachineTest, UserNameSizeProtocolAndAdministrators) {
    // Without KORV_USER the process runs as the first administrator.
    WCHAR buf[32];
    // The protocol differs from the computer name's in two ways: the error is
    // ERROR_INSUFFICIENT_BUFFER, and the size counts the NUL on success as well as on failure.
    DWORD size = 3;
    EXPECT_FALSE(GetUserNameW(buf, &size));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(size, 14u);  // "Administrator" and its NUL
    ASSERT_TRUE(GetUserNameW(buf, &size));
    EXPECT_EQ(size, 14u);
    EXPECT_EQ(std::u16string(buf), u"Administrator");
    EXPECT_TRUE(plat::machine::IsAdministrator());

    RunAs("user");  // names compare without case
    EXPECT_FALSE(plat::machine::IsAdministrator());
    char narrow[32];
    DWORD n = sizeof narrow;
    ASSERT_TRUE(GetUserNameA(narrow, &n));
    // The name comes back spelled as RunAs was given it.
    EXPECT_STREQ(narrow, "user");
    RunAs("Stranger");
    EXPECT_FALSE(plat::machine::IsAdministrator());
}

TEST_F(MachineTest, FoldersAndEnvironmentFollowTheUser) {
    RunAs("User");
    WCHAR buf[MAX_PATH];
    // A successful call returns the length without the NUL, 19 for "C:\WINDOWS\system32". One that
    // lacks room returns the size to allocate, 20.
    EXPECT_EQ(GetSystemDirectoryW(buf, MAX_PATH), 19u);
    EXPECT_EQ(std::u16string(buf), u"C:\\WINDOWS\\system32");
    EXPECT_EQ(GetSystemDirectoryW(buf, 5), 20u);  // needed size with the NUL
    EXPECT_EQ(GetWindowsDirectoryW(buf, MAX_PATH), 10u);
    char narrow[MAX_PATH];
    EXPECT_EQ(GetWindowsDirectoryA(narrow, MAX_PATH), 10u);
    EXPECT_STREQ(narrow, "C:\\WINDOWS");

    std::u16string temp = u"C:\\Documents and Settings\\User\\Local Settings\\Temp\\";
    // GetTempPathW takes the size first and the buffer second, and its answer ends with a
    // backslash, unlike the TEMP variable checked below.
    EXPECT_EQ(GetTempPathW(MAX_PATH, buf), temp.size());
    EXPECT_EQ(std::u16string(buf), temp);
    // The path is not just text: the folder has to exist in the machine's file system.
    EXPECT_NE(GetFileAttributesW(buf), INVALID_FILE_ATTRIBUTES);

    // The spellings "WINDIR" and "userprofile" differ on purpose from the usual ones, since
    // variable names are looked up without case.
    struct Case {
        const char16_t* name;
        const char16_t* value;
    } cases[] = {
        {u"SystemRoot", u"C:\\WINDOWS"},
        {u"WINDIR", u"C:\\WINDOWS"},
        {u"userprofile", u"C:\\Documents and Settings\\User"},
        {u"ALLUSERSPROFILE", u"C:\\Documents and Settings\\All Users"},
        {u"COMPUTERNAME", u"KORVPC"},
        {u"USERNAME", u"User"},
        {u"TEMP", u"C:\\Documents and Settings\\User\\Local Settings\\Temp"},
    };
    for (const auto& c : cases) {
        DWORD n = GetEnvironmentVariableW(c.name, buf, MAX_PATH);
        EXPECT_EQ(n, std::u16string(c.value).size()) << korv_machine_test::Narrow(c.name);
        EXPECT_EQ(std::u16string(buf), c.value);
    }
    // Three characters cannot hold "C:\WINDOWS", so the answer is the needed size, 10 and the NUL.
    EXPECT_EQ(GetEnvironmentVariableW(u"SystemRoot", buf, 3), 11u);
    EXPECT_EQ(GetEnvironmentVariableW(u"NO_SUCH_THING", buf, MAX_PATH), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ENVVAR_NOT_FOUND));

    EXPECT_TRUE(SetEnvironmentVariableW(u"Mine", u"x"));
    // The result has 18 characters and the count includes the NUL, hence 19. "Mine" is found as
    // "MINE", and the unknown %nope% stays in the text with its percent signs.
    EXPECT_EQ(ExpandEnvironmentStringsW(u"%SystemRoot%\\%MINE%%nope%", buf, MAX_PATH), 19u);
    EXPECT_EQ(std::u16string(buf), u"C:\\WINDOWS\\x%nope%");
}

TEST(MachineCommandLine, BuiltFromArgumentsWhenNotGiven) {
    // This test program was started without KORV_COMMAND_LINE.
    std::u16string line = GetCommandLineW();
    EXPECT_NE(line.find(u"platform_kernel_tests"), std::u16string::npos);
    // Equal lengths mean one narrow byte per UTF-16 unit, as ASCII arguments give.
    EXPECT_EQ(std::string(GetCommandLineA()).size(), line.size());
}

// Memory and free disk are the machine's, from its settings, whatever the
// host has: the same figures on every call, in every form.
TEST_F(MachineTest, MemoryAndDiskAreTheMachinesFigures) {
    plat::machine::Options o;
    o.memoryMB = 256;
    o.freeMemoryMB = 64;
    o.diskMB = 8000;
    o.freeDiskMB = 1500;
    MakeMachine(o);
    // The second round catches a figure that changes between calls.
    for (int round = 0; round < 2; ++round) {
        MEMORYSTATUSEX ex{};
        ex.dwLength = sizeof ex;
        ASSERT_TRUE(GlobalMemoryStatusEx(&ex));
        EXPECT_EQ(ex.ullTotalPhys, 256ull << 20);
        EXPECT_EQ(ex.ullAvailPhys, 64ull << 20);
        // The load is the used share in percent: (256 - 64) / 256 is 75.
        EXPECT_EQ(ex.dwMemoryLoad, 75u);
        MEMORYSTATUS old{};
        // The older call fills in dwLength itself, while the Ex form above needs it set by the
        // caller.
        GlobalMemoryStatus(&old);
        EXPECT_EQ(old.dwLength, sizeof old);
        EXPECT_EQ(old.dwTotalPhys, SIZE_T(256) << 20);
        EXPECT_EQ(old.dwAvailPhys, SIZE_T(64) << 20);
        EXPECT_EQ(old.dwMemoryLoad, 75u);
        ULARGE_INTEGER caller{}, total{}, free{};
        ASSERT_TRUE(GetDiskFreeSpaceExW(u"C:\\WINDOWS", &caller, &total, &free));
        // The space open to the caller equals the free space of the whole disk, as no quota takes
        // any away.
        EXPECT_EQ(caller.QuadPart, 1500ull << 20);
        EXPECT_EQ(free.QuadPart, 1500ull << 20);
        EXPECT_EQ(total.QuadPart, 8000ull << 20);
    }
    MEMORYSTATUSEX ex{};
    // A length that is not the structure's size makes the call fail.
    ex.dwLength = 12;
    EXPECT_FALSE(GlobalMemoryStatusEx(&ex));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

    // A settings file names its own; one without them has the fixed ones.
    plat::machine::Settings s;
    std::ofstream(root_ + "/machine.ini") << "[Machine]\nComputerName=PC\nFreeMemoryMB=100\nFreeDiskMB=7\n[Users]\nA=administrator\n";
    ASSERT_TRUE(plat::machine::LoadSettings(root_, s));
    // The file gives only the two free figures, so the totals are the defaults, 512 and 40960.
    EXPECT_EQ(s.memoryMB, 512u);
    EXPECT_EQ(s.freeMemoryMB, 100u);
    EXPECT_EQ(s.diskMB, 40960u);
    EXPECT_EQ(s.freeDiskMB, 7u);
    std::string error;
    // Each line is checked against the defaults for what it leaves out: 600 is above 512 and 50000
    // above 40960. The same message serves all three, so "FreeMemoryMB" is looked for even when
    // the disk figure is wrong.
    for (const char* bad : {"FreeMemoryMB=600", "MemoryMB=0", "FreeDiskMB=50000"}) {
        std::ofstream(root_ + "/machine.ini") << "[Machine]\nComputerName=PC\n" << bad << "\n[Users]\nA=administrator\n";
        EXPECT_FALSE(plat::machine::LoadSettings(root_, s, &error)) << bad;
        EXPECT_NE(error.find("FreeMemoryMB"), std::string::npos) << bad;
    }
}

// The processor count is the processors the process may run on: a program
// started on one processor (taskset) sees one.
TEST(MachineProcessors, CountFollowsTheAffinity) {
    cpu_set_t all;
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    // CPU 0 may lie outside the set this process was given, so the first allowed one is searched
    // for.
    int first = 0;
    while (!CPU_ISSET(first, &all)) ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    // The expected count stops at 64 because dwActiveProcessorMask has one bit per processor and
    // 64 bits in all.
    struct Case {
        const char* name;
        const cpu_set_t* set;
        DWORD processors;
    } const cases[] = {
        {"one processor", &one, 1},
        {"all it was given", &all, static_cast<DWORD>(std::min(CPU_COUNT(&all), 64))},
    };
    // Going from one processor back to all of them shows that the count follows the affinity of
    // the moment, not one remembered from the first call.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(sched_setaffinity(0, sizeof(cpu_set_t), c.set), 0);
        SYSTEM_INFO info{};
        GetSystemInfo(&info);
        EXPECT_EQ(info.dwNumberOfProcessors, c.processors);
        // Only the number of bits is compared, not which ones are set.
        EXPECT_EQ(static_cast<DWORD>(__builtin_popcountll(info.dwActiveProcessorMask)), c.processors);
        EXPECT_EQ(info.wProcessorArchitecture, PROCESSOR_ARCHITECTURE_AMD64);
        EXPECT_EQ(info.dwPageSize, 4096u);
    }
    // Leaves the thread with the affinity it came with, so that later tests are not held to one
    // processor.
    ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
}

}  // namespace

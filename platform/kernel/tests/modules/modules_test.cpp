/*
 * Drives the Win32 module calls against small fixture libraries: loading, reference counts, name
 * and path lookup, exports, resource-only loads and what runs when the process ends. The fixture
 * libraries' entry routines record their calls in a log shared by the whole process, and Log()
 * turns it into a list that can be compared in one step, so a test that compares it clears it
 * first. Loads are paired with FreeLibrary so that a later test in the same process starts with
 * the library unloaded. Environment variables and the current folder are changed through scoped
 * objects for the same reason. The two exit tests run in a child process, and only its exit code
 * and stderr come back.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "entrylog.h"
#include "plat/modules.h"
#include "test_support.h"

using namespace testing_support;

namespace {

// Copies the whole log, so an extra or repeated call fails a comparison just as a missing one
// does. Only tag and reason are kept; instance and reservedSet have to be checked through
// EntryLogAt.
std::vector<std::pair<std::string, DWORD>> Log() {
    std::vector<std::pair<std::string, DWORD>> out;
    for (int i = 0; i < EntryLogCount(); ++i) out.push_back({EntryLogAt(i).tag, EntryLogAt(i).reason});
    return out;
}

using Calls = std::vector<std::pair<std::string, DWORD>>;

TEST(Modules, ReferenceCountsAndEntryRoutine) {
    // Without this, calls recorded by earlier tests would take index 0 and upset the counts below.
    EntryLogClear();
    std::u16string path = W(Fixture("RSRCTEST.DLL"));
    HMODULE a = LoadLibraryW(path.c_str());
    ASSERT_NE(a, nullptr) << GetLastError();
    EXPECT_EQ(Log(), (Calls{{"sample", DLL_PROCESS_ATTACH}}));
    EXPECT_EQ(EntryLogAt(0).instance, a);
    // The reserved argument is null for a load made at run time, as in Win32.
    EXPECT_FALSE(EntryLogAt(0).reservedSet);

    // A second load gives the same handle and adds a reference without running the entry routine
    // again, hence the count of 1 below.
    HMODULE b = LoadLibraryW(path.c_str());
    EXPECT_EQ(b, a);
    EXPECT_EQ(GetModuleHandleW(u"rsrctest.dll"), a);  // bare names ignore case
    EXPECT_EQ(GetModuleHandleW(u"RsrcTest"), a);      // ".DLL" is implied
    EXPECT_EQ(GetModuleHandleA("RSRCTEST.DLL"), a);
    EXPECT_TRUE(DisableThreadLibraryCalls(a));
    EXPECT_EQ(EntryLogCount(), 1);

    // Two loads, so this takes the count from 2 to 1. The GetModuleHandle calls above must not
    // have added references, or the second FreeLibrary would not unload.
    EXPECT_TRUE(FreeLibrary(a));
    EXPECT_EQ(EntryLogCount(), 1);  // still one reference
    EXPECT_EQ(GetModuleHandleW(u"RSRCTEST.DLL"), a);
    EXPECT_TRUE(FreeLibrary(b));
    EXPECT_EQ(Log(), (Calls{{"sample", DLL_PROCESS_ATTACH}, {"sample", DLL_PROCESS_DETACH}}));
    // Detach through FreeLibrary leaves reserved null; only the end of the process sets it.
    EXPECT_FALSE(EntryLogAt(1).reservedSet);

    EXPECT_EQ(GetModuleHandleW(u"RSRCTEST.DLL"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
    // From here a is a stale value, and the calls must recognise that it no longer names a module.
    EXPECT_FALSE(FreeLibrary(a));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    WCHAR buf[8];
    EXPECT_EQ(LoadStringW(a, 1, buf, 8), 0);  // resources went with it

    // A new load is a new module with a new handle.
    HMODULE c = LoadLibraryW(path.c_str());
    ASSERT_NE(c, nullptr);
    // If the value were reused, an old copy of a would silently refer to the new module.
    EXPECT_NE(c, a);
    EXPECT_TRUE(FreeLibrary(c));
}

TEST(Modules, EntryRoutineNamesAndRefusal) {
    EntryLogClear();
    HMODULE h = LoadLibraryW(W(Fixture("NOVER.DLL")).c_str());  // its entry is DllMain
    ASSERT_NE(h, nullptr);
    EXPECT_TRUE(FreeLibrary(h));
    // This load adds nothing to the log, so the list compared at the end has no entry between the
    // two libraries that do have a routine.
    HMODULE none = LoadLibraryW(W(Fixture("NORSRC.DLL")).c_str());  // no entry routine at all
    ASSERT_NE(none, nullptr);
    EXPECT_TRUE(FreeLibrary(none));
    // An entry routine that answers FALSE unloads the library again.
    EXPECT_EQ(LoadLibraryW(W(Fixture("FAILINIT.DLL")).c_str()), nullptr);
    // Read before the next lookup, which fails as well and sets its own code.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DLL_INIT_FAILED));
    EXPECT_EQ(GetModuleHandleW(u"FAILINIT.DLL"), nullptr);
    // The refused attach is still followed by a detach, so failinit appears twice although its
    // load returned null.
    EXPECT_EQ(Log(), (Calls{{"nover", DLL_PROCESS_ATTACH},
                            {"nover", DLL_PROCESS_DETACH},
                            {"failinit", DLL_PROCESS_ATTACH},
                            {"failinit", DLL_PROCESS_DETACH}}));
}

TEST(Modules, LoadFailures) {
    TempDir dir;
    WriteAll(dir.Path("TEXT.DLL"), {'n', 'o', 't', ' ', 'e', 'l', 'f'});
    std::vector<uint8_t> good = ReadAll(Fixture("RSRCTEST.DLL"));
    // The first 200 bytes hold a complete ELF header but not the rest of the library, so this case
    // gets past a check of the header alone, unlike TEXT.DLL.
    WriteAll(dir.Path("CUT.DLL"), std::vector<uint8_t>(good.begin(), good.begin() + 200));
    // With the program folder pointing nowhere and an empty-handed current folder, the bare name
    // below cannot be found by accident.
    ScopedEnv noProgramFolder("KORV_PROGRAM_PATH", "C:\\Nowhere\\TEST.EXE");
    ScopedCwd cwd(dir.Path());
    // The code tells why a load failed: no such file gives ERROR_MOD_NOT_FOUND, a file that exists
    // but is no usable library gives ERROR_BAD_EXE_FORMAT, and an empty name is a bad parameter.
    struct Case {
        std::u16string name;
        DWORD error;
    } cases[] = {
        {W(dir.Path("ABSENT.DLL")), ERROR_MOD_NOT_FOUND},
        {u"NOSUCHLIB.DLL", ERROR_MOD_NOT_FOUND},
        {u"C:\\WINDOWS\\system32\\NOSUCHLIB.DLL", ERROR_MOD_NOT_FOUND},
        {W(dir.Path("TEXT.DLL")), ERROR_BAD_EXE_FORMAT},
        {W(dir.Path("CUT.DLL")), ERROR_BAD_EXE_FORMAT},
        {u"", ERROR_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        // Cleared so that the code left by the previous case cannot satisfy this one.
        SetLastError(0);
        EXPECT_EQ(LoadLibraryW(c.name.c_str()), nullptr);
        EXPECT_EQ(GetLastError(), c.error);
    }
    EXPECT_EQ(LoadLibraryW(nullptr), nullptr);
}

TEST(Modules, GetProcAddressFindsOnlyTheModulesOwnExports) {
    HMODULE h = LoadLibraryW(W(Fixture("RSRCTEST.DLL")).c_str());
    ASSERT_NE(h, nullptr);
    auto fn = reinterpret_cast<int (*)(int)>(GetProcAddress(h, "SampleExport"));
    ASSERT_NE(fn, nullptr);
    // Calling through the pointer shows that it is the real function and not just some non-null
    // address.
    EXPECT_EQ(fn(20), 41);
    // A plain dlsym on a library handle also searches its dependencies and would find
    // EntryLogRecord, so the lookup has to be limited to the module itself. The last entry is the
    // number 1 cast to a pointer, which must be recognised before the name is read as text.
    struct Case {
        LPCSTR name;
    } missing[] = {{"SampleHidden"},      // hidden visibility
                   {"NoSuchExport"},
                   {"EntryLogRecord"},    // exported by a library it depends on
                   {MAKEINTRESOURCEA(1)}};  // ordinals are not kept
    for (const Case& c : missing) {
        SetLastError(0);
        EXPECT_EQ(GetProcAddress(h, c.name), nullptr);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
    }
    // The reverse lookup: an address inside the module's code leads back to its handle.
    EXPECT_EQ(plat::modules::ModuleFromAddress(reinterpret_cast<const void*>(fn)), h);
    EXPECT_TRUE(FreeLibrary(h));
}

TEST(Modules, DataFileLoadsRunNoCode) {
    EntryLogClear();
    std::u16string path = W(Fixture("RSRCTEST.DLL"));
    HMODULE h = LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(h, nullptr);
    // The low bit marks a handle as data only, as Windows does for LOAD_LIBRARY_AS_DATAFILE.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(h) & 1, 1u);
    EXPECT_EQ(EntryLogCount(), 0);
    WCHAR buf[64];
    // Resources work on such a handle, while exports and lookup by name do not.
    EXPECT_EQ(LoadStringW(h, 1, buf, 64), 29);
    EXPECT_EQ(GetProcAddress(h, "SampleExport"), nullptr);
    EXPECT_EQ(GetModuleHandleW(u"RSRCTEST.DLL"), nullptr);  // not a loaded module
    EXPECT_TRUE(FreeLibrary(h));

    // A module already loaded serves the resource-only load itself.
    HMODULE code = LoadLibraryW(path.c_str());
    ASSERT_NE(code, nullptr);
    // The result is the code handle itself, without the low bit, and it carries a reference of its
    // own. That is why two FreeLibrary calls follow.
    EXPECT_EQ(LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE), code);
    EXPECT_TRUE(FreeLibrary(code));
    EXPECT_TRUE(FreeLibrary(code));
    // The log was not cleared since the start, so this also shows that neither resource-only load
    // ran the entry routine.
    EXPECT_EQ(Log(), (Calls{{"sample", DLL_PROCESS_ATTACH}, {"sample", DLL_PROCESS_DETACH}}));
}

TEST(Modules, BareNamesSearchTheExtraFolders) {
    ScopedEnv noProgramFolder("KORV_PROGRAM_PATH", "C:\\Nowhere\\TEST.EXE");
    TempDir elsewhere;
    ScopedCwd cwd(elsewhere.Path());
    // Fails first, so that the later success can only come from KORV_DLL_PATH, the one thing
    // changed in between.
    EXPECT_EQ(LoadLibraryW(u"rsrctest"), nullptr);
    // The folders are separated by colons, and one that does not exist is passed over.
    ScopedEnv path("KORV_DLL_PATH", "/nonexistent:" + std::string(KORV_FIXTURE_DIR));
    HMODULE h = LoadLibraryW(u"rsrctest");  // ".DLL" added, case ignored
    ASSERT_NE(h, nullptr) << GetLastError();
    WCHAR name[MAX_PATH];
    // The name comes back as a resolved path, so the expected value goes through canonical() too.
    ASSERT_GT(GetModuleFileNameW(h, name, MAX_PATH), 0u);
    // Outside a machine the Linux path is the module's name.
    EXPECT_EQ(std::u16string(name), W(std::filesystem::canonical(Fixture("RSRCTEST.DLL")).string()));
    EXPECT_TRUE(FreeLibrary(h));
}

TEST(Modules, SystemFolderOfTheMachine) {
    TempDir root;
    // This folder acts as the machine's root, with drive_c below it standing for drive C.
    ScopedEnv machine("KORV_MACHINE", root.Path());
    ScopedEnv program("KORV_PROGRAM_PATH", "C:\\Program Files\\Test\\TEST.EXE");
    // Must come before the load: it puts the library where the bare name is then found.
    ASSERT_TRUE(plat::modules::InstallIntoSystemFolder(Fixture("RSRCTEST.DLL")));
    EXPECT_TRUE(std::filesystem::is_regular_file(root.Path("drive_c/WINDOWS/system32/RSRCTEST.DLL")));

    HMODULE h = LoadLibraryW(u"RsrcTest.dll");
    ASSERT_NE(h, nullptr) << GetLastError();
    WCHAR name[MAX_PATH];
    GetModuleFileNameW(h, name, MAX_PATH);
    // The name reported is the file's own spelling, not the RsrcTest.dll that was asked for.
    EXPECT_EQ(std::u16string(name), u"C:\\WINDOWS\\system32\\RSRCTEST.DLL");
    // The same file by a Windows path in another case is the same module.
    EXPECT_EQ(LoadLibraryW(u"c:\\windows\\SYSTEM32\\rsrctest.dll"), h);
    EXPECT_EQ(LoadLibraryW(u"C:\\WINDOWS\\system32\\..\\system32\\RSRCTEST.DLL"), h);
    // One for each of the three loads, however the path was spelled. The null lookup that follows
    // shows that all three counted on the same module.
    EXPECT_TRUE(FreeLibrary(h));
    EXPECT_TRUE(FreeLibrary(h));
    EXPECT_TRUE(FreeLibrary(h));
    EXPECT_EQ(GetModuleHandleW(u"RSRCTEST.DLL"), nullptr);

    // Windows-path version reads of a file in the machine.
    EXPECT_GT(GetFileVersionInfoSizeW(u"C:\\Windows\\System32\\rsrctest.dll", nullptr), 0u);
    // ".." never leads out of the drive.
    EXPECT_EQ(LoadLibraryW(u"C:\\..\\..\\RSRCTEST.DLL"), nullptr);
}

TEST(Modules, TheProgram) {
    HMODULE self = GetModuleHandleW(nullptr);
    // The program's handle is a fixed value, the customary image base of a Win32 program.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(self), 0x00400000u);
    EXPECT_EQ(GetModuleHandleW(u"platform_module_tests"), nullptr);  // a bare name gets ".DLL"
    // A trailing dot means "no extension": it keeps ".DLL" from being added and is dropped before
    // comparing.
    EXPECT_EQ(GetModuleHandleW(u"platform_module_tests."), self);
    EXPECT_TRUE(FreeLibrary(self));  // never unloads
    WCHAR name[MAX_PATH];
    {
        ScopedEnv program("KORV_PROGRAM_PATH", "C:\\Program Files\\Velto\\ZUDPSWK.EXE");
        EXPECT_EQ(GetModuleFileNameW(nullptr, name, MAX_PATH), 34u);
        EXPECT_EQ(std::u16string(name), u"C:\\Program Files\\Velto\\ZUDPSWK.EXE");
        // A short buffer gets a terminated prefix and the buffer size.
        SetLastError(0);
        // Five units hold four characters and the terminator, so the result is "C:\P". The answer
        // is the buffer size, not the 34 that would be needed.
        EXPECT_EQ(GetModuleFileNameW(self, name, 5), 5u);
        EXPECT_EQ(std::u16string(name), u"C:\\P");
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
        char narrow[MAX_PATH];
        EXPECT_EQ(GetModuleFileNameA(nullptr, narrow, MAX_PATH), 34u);
        EXPECT_STREQ(narrow, "C:\\Program Files\\Velto\\ZUDPSWK.EXE");
    }
    // The variable's scope has ended, so the name is the Linux path of the test program again.
    ASSERT_GT(GetModuleFileNameW(nullptr, name, MAX_PATH), 0u);
    std::u16string linux = name;
    // The program's name is 21 characters long. A shorter path would make the start position wrap
    // round and substr throw.
    EXPECT_EQ(linux.substr(linux.size() - 21), u"platform_module_tests");
}

TEST(Modules, LibrariesLinkedByTheBuildAreKnownButPinned) {
    // No LoadLibraryW brought this library in, yet an address inside it must still lead to a
    // module.
    HMODULE log = plat::modules::ModuleFromAddress(reinterpret_cast<const void*>(&EntryLogCount));
    ASSERT_NE(log, nullptr);
    EXPECT_NE(log, GetModuleHandleW(nullptr));
    WCHAR name[MAX_PATH];
    ASSERT_GT(GetModuleFileNameW(log, name, MAX_PATH), 0u);
    EXPECT_NE(std::u16string(name).find(u"libkorv_test_entrylog.so"), std::u16string::npos);
    EXPECT_EQ(GetModuleHandleW(u"libkorv_test_entrylog.so"), log);
    // Succeeds without unloading, since the test program itself calls into this library.
    EXPECT_TRUE(FreeLibrary(log));
    EXPECT_EQ(GetModuleHandleW(u"libkorv_test_entrylog.so"), log);
    EXPECT_NE(GetProcAddress(log, "EntryLogCount"), nullptr);
}

TEST(Modules, SystemLibrariesByTheirWindowsNames) {
    // The library that implements this call stands in for several Windows DLLs, so the names below
    // share its handle.
    HMODULE kernel = plat::modules::ModuleFromAddress(reinterpret_cast<const void*>(&GetDiskFreeSpaceExW));
    ASSERT_NE(kernel, nullptr);
    const struct {
        const char16_t* name;
        HMODULE module;  // null: not found
    } cases[] = {
        {u"kernel32.dll", kernel}, {u"KERNEL32", kernel},  {u"advapi32.dll", kernel}, {u"wtsapi32.dll", kernel},
        {u"user32.dll", nullptr},  // its library is not in this process
        {u"C:\\WINDOWS\\system32\\kernel32.dll", nullptr},  // only bare names are the system's
        {u"kernel33.dll", nullptr},
    };
    for (const auto& c : cases) {
        SetLastError(0);
        EXPECT_EQ(GetModuleHandleW(c.name), c.module) << std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name));
        if (!c.module) {
            EXPECT_EQ(GetLastError(), DWORD(ERROR_MOD_NOT_FOUND));
        }
        // Loading must agree with the lookup above, for names found and not found alike.
        HMODULE loaded = LoadLibraryW(c.name);
        EXPECT_EQ(loaded, c.module);
        if (loaded) {
            EXPECT_TRUE(FreeLibrary(loaded));  // pinned: stays
        }
    }
    // Looked up by name or linked directly, a function must have one and the same address.
    EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(u"kernel32.dll"), "GetDiskFreeSpaceExW")),
              reinterpret_cast<void*>(&GetDiskFreeSpaceExW));
    SetLastError(0);
    EXPECT_EQ(GetProcAddress(kernel, "GetDiskFreeSpaceExQ"), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_PROC_NOT_FOUND));
}

TEST(Modules, StillLoadedAtExitGetsDetachWithReservedSet) {
    // The log is lost with the child, so the detach is recognised by its line on stderr. Exit code
    // 3 tells a failed load from a missing detach, and _Exit leaves without running handlers.
    EXPECT_EXIT(
        {
            if (!LoadLibraryW(W(Fixture("RSRCTEST.DLL")).c_str())) std::_Exit(3);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "process-exit detach sample");
}

// Steps for the process's end run once, after the exit handlers registered
// later and before those registered earlier, and before a library loaded
// later is detached (its detach is registered after them).
TEST(Modules, StepsAtProcessEndRunBeforeEarlierHandlersAndTheDetach) {
    // The pattern checks the order of the four lines, not just their presence.
    EXPECT_EXIT(
        {
            std::atexit([] { std::fprintf(stderr, "earlier handler\n"); });
            const auto step = [] {
                // The same step is registered twice but may run only once; a second run ends the
                // child with code 4 and fails the test.
                static int runs = 0;
                if (++runs > 1) std::_Exit(4);
                std::fprintf(stderr, "end step\n");
            };
            plat::modules::AtProcessEnd(step);
            plat::modules::AtProcessEnd(step);
            if (!LoadLibraryW(W(Fixture("RSRCTEST.DLL")).c_str())) std::_Exit(3);
            std::atexit([] { std::fprintf(stderr, "later handler\n"); });
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "later handler.*end step.*process-exit detach sample.*earlier handler");
}

}  // namespace

// A machine with the product installed as the setup leaves it: the data
// file and every file it lists, the driver with the language monitor among
// its dependent files, a shared default printer and a connection to it, the
// parallel-port service started, the product's keys, the program group,
// start-up shortcut, help index and setup information file. The spooler
// service is the real one, started on demand.
#pragma once

#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "plat/handles.h"
#include "plat/machine.h"
#include "plat/modules.h"
#include "plat/spooler.h"
#include "setup/data_file.h"
#include "setup/maintenance.h"
#include "testsupport/test_machine.h"
#include "windows.h"

namespace uninstall_test {

inline std::string Narrow(const std::u16string& s) { return std::string(s.begin(), s.end()); }

class ProductMachine {
public:
    ~ProductMachine() { TearDown(); }
    void TearDown() { machine_.TearDown(); }
    korv::testsupport::TestMachine& Machine() { return machine_; }

    // With the machine's real spooler service installed; the first spooler
    // call would start it; it is started at once, as at a restart. Without it the service is missing and counts as not
    // running.
    bool Create(const std::string& prefix, bool spoolerService = true) {
        if (!machine_.Create(prefix)) return false;
        // The keys every Windows has before any product comes, so that only
        // what the product adds shows in a comparison.
        for (LPCWSTR path : {u"Software\\Microsoft\\Windows\\CurrentVersion\\Run",
                             u"Software\\Microsoft\\Windows\\CurrentVersion\\App Paths",
                             u"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall",
                             u"System\\CurrentControlSet\\Control\\Print\\Environments\\Windows NT x86\\Drivers\\Version-3",
                             u"System\\CurrentControlSet\\Control\\Print\\Printers",
                             u"System\\CurrentControlSet\\Hardware Profiles\\Current\\System\\CurrentControlSet\\Enum\\Root",
                             u"System\\CurrentControlSet\\Services\\EventLog\\System",
                             u"System\\CurrentControlSet\\Control\\Session Manager"})
            Key(HKEY_LOCAL_MACHINE, path);
        // The user's own hive, as after a logon.
        Key(HKEY_CURRENT_USER, u"Software\\Microsoft\\Windows NT\\CurrentVersion");
        if (!spoolerService) return true;
        return plat::spooler::InstallService(KORV_SPOOLSV) == ERROR_SUCCESS &&
               plat::machine::StartServiceProcess(u"Spooler") == ERROR_SUCCESS;
    }
    // Ends the spooler service, as an administrator stopping it would.
    void StopSpooler() {
        std::ifstream lock(plat::machine::Root() + "/run/spoolsv.lock");
        long pid = 0;
        lock >> pid;
        ASSERT_GT(pid, 0);
        HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, DWORD(pid));
        ASSERT_NE(process, nullptr);
        ::kill(pid_t(pid), SIGTERM);
        EXPECT_EQ(WaitForSingleObject(process, 30000), WAIT_OBJECT_0);
        CloseHandle(process);
    }

#ifdef KORV_FILE_PORT
    // A port whose monitor writes each document to a file of the machine's
    // folder (outside drive C:), so that jobs print and leave the queue.
    static void AddFilePort() {
        ASSERT_TRUE(plat::modules::InstallIntoSystemFolder(KORV_FILE_PORT));
        std::u16string monitorName = u"File Port", env = u"Windows NT x86", dll = u"FILEPORT.DLL";
        MONITOR_INFO_2W monitor{monitorName.data(), env.data(), dll.data()};
        ASSERT_TRUE(AddMonitorW(nullptr, 2, reinterpret_cast<LPBYTE>(&monitor))) << GetLastError();
        ASSERT_EQ(plat::spooler::AddMonitorPort(u"File Port", u"FILE1:", PORT_TYPE_WRITE), DWORD(ERROR_SUCCESS));
    }
#endif
    // One RAW page on the printer; false when it could not be spooled.
    static bool PrintPage(LPCWSTR name) {
        HANDLE printer = nullptr;
        PRINTER_DEFAULTSW access{nullptr, nullptr, PRINTER_ACCESS_USE};
        if (!OpenPrinterW(const_cast<LPWSTR>(name), &printer, &access)) return false;
        DOC_INFO_1W doc{const_cast<LPWSTR>(u"One page"), nullptr, const_cast<LPWSTR>(u"RAW")};
        DWORD written = 0;
        const bool ok = StartDocPrinterW(printer, 1, reinterpret_cast<LPBYTE>(&doc)) != 0 && StartPagePrinter(printer) &&
                        WritePrinter(printer, const_cast<char*>("page\x0c"), 5, &written) && EndPagePrinter(printer) &&
                        EndDocPrinter(printer);
        ClosePrinter(printer);
        return ok;
    }

    static std::u16string W32_3() { return DirectoryPath(DirectoryCode::W32_3); }
    static std::u16string SystemDirectory() {
        WCHAR b[MAX_PATH] = {};
        GetSystemDirectoryW(b, MAX_PATH);
        return b;
    }
    static std::u16string Folder(int csidl) {
        WCHAR b[MAX_PATH] = {};
        SHGetSpecialFolderPathW(nullptr, b, csidl, FALSE);
        return b;
    }
    static bool Exists(const std::u16string& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }
    static void Write(const std::u16string& path, const std::string& bytes) {
        HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE) << Narrow(path) << " " << GetLastError();
        DWORD written = 0;
        WriteFile(h, bytes.data(), DWORD(bytes.size()), &written, nullptr);
        CloseHandle(h);
    }
    static void Key(HKEY root, const std::u16string& path, LPCWSTR value = nullptr, const std::u16string& data = u"") {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
                  ERROR_SUCCESS)
            << Narrow(path);
        if (value)
            RegSetValueExW(key, value, 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                           DWORD((data.size() + 1) * 2));
        RegCloseKey(key);
    }
    static bool KeyExists(HKEY root, const std::u16string& path) {
        HKEY key = nullptr;
        if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
        RegCloseKey(key);
        return true;
    }

    // The data file and its files (a file's bytes are its name), in every
    // folder its line names.
    void InstallFiles(const std::string& dataDir) {
        const std::u16string dataFile = W32_3() + u"\\ZUD1INFK.DAT";
        std::ifstream in(dataDir + "/ZUD1INFK.DAT", std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_FALSE(text.empty());
        Write(dataFile, text);
        const auto body = ReadFileConfigSection(dataFile.c_str());
        ASSERT_TRUE(body);
        for (const auto& entry : ParseFileConfigSection(*body)) {
            if (entry.fileName == u"ZUD1INFK.DAT") continue;
            for (const std::u16string* dir : {&entry.dir1, &entry.dir2, &entry.dir3}) {
                const auto code = ParseDirectoryCode(*dir);
                ASSERT_TRUE(code);
                Write(DirectoryPath(*code) + u"\\" + entry.fileName, Narrow(entry.fileName));
            }
        }
    }

    // Driver, printers, service, keys, shortcuts and the rest, as the setup
    // leaves them. The driver's files must be in the driver folder already.
    void InstallProduct(const std::string& dataDir, LPCWSTR port = u"LPT1:") {
        InstallFiles(dataDir);
        DRIVER_INFO_3W driver{};
        driver.cVersion = 3;
        driver.pName = const_cast<LPWSTR>(u"Velto QMT-A10");
        driver.pEnvironment = const_cast<LPWSTR>(u"Windows NT x86");
        driver.pDriverPath = const_cast<LPWSTR>(u"ZUD1K.DLL");
        driver.pDataFile = const_cast<LPWSTR>(u"ZUD1K.DAT");
        driver.pConfigFile = const_cast<LPWSTR>(u"ZUD1UIK.DLL");
        driver.pDependentFiles = const_cast<LPWSTR>(u"ZUDMONK.DLL\0ZUDRENN.DLL\0ZUD1INFK.DAT\0");
        ASSERT_TRUE(AddPrinterDriverW(nullptr, 3, reinterpret_cast<LPBYTE>(&driver))) << GetLastError();
        PRINTER_INFO_2W info{};
        info.pPrinterName = const_cast<LPWSTR>(u"Office Laser");
        info.pShareName = const_cast<LPWSTR>(u"laser");
        info.pPortName = const_cast<LPWSTR>(port);
        info.pDriverName = const_cast<LPWSTR>(u"Velto QMT-A10");
        info.pPrintProcessor = const_cast<LPWSTR>(u"WinPrint");
        info.Attributes = PRINTER_ATTRIBUTE_SHARED;
        HANDLE printer = AddPrinterW(nullptr, 2, reinterpret_cast<LPBYTE>(&info));
        ASSERT_NE(printer, nullptr) << GetLastError();
        ClosePrinter(printer);
        ASSERT_TRUE(WriteProfileStringW(u"windows", u"device", (u"Office Laser,winspool," + std::u16string(port)).c_str()));
        ASSERT_TRUE(AddPrinterConnectionW(const_cast<LPWSTR>(u"\\\\KORVPC\\laser"))) << GetLastError();

        // The parallel-port service, started, with its event-log source.
        SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
        SC_HANDLE service = CreateServiceW(manager, u"Tervane", u"Tervane", SERVICE_ALL_ACCESS, SERVICE_KERNEL_DRIVER,
                                           SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                                           u"system32\\drivers\\ZUDLPTN.SYS", nullptr, nullptr, nullptr, nullptr,
                                           nullptr);
        ASSERT_NE(service, nullptr) << GetLastError();
        ASSERT_TRUE(StartServiceW(service, 0, nullptr)) << GetLastError();
        CloseServiceHandle(service);
        CloseServiceHandle(manager);
        Key(HKEY_LOCAL_MACHINE, u"System\\CurrentControlSet\\Services\\EventLog\\System\\Tervane", u"EventMessageFile",
            u"%SystemRoot%\\System32\\drivers\\ZUDLPTN.SYS");
        Key(HKEY_LOCAL_MACHINE,
            u"System\\CurrentControlSet\\Hardware Profiles\\Current\\System\\CurrentControlSet\\Enum\\Root\\LEGACY_"
            u"TERVANE\\0000",
            u"CSConfigFlags", u"0");

        const std::u16string w32 = SystemDirectory() + u"\\Spool\\Drivers\\w32x86";
        Key(HKEY_LOCAL_MACHINE, u"System\\CurrentControlSet\\Control\\Print\\Monitors\\KORV Monitor", u"Driver",
            u"ZUDMONK.DLL");
        Key(HKEY_LOCAL_MACHINE, u"Software\\Velto\\KORV\\Office Laser\\PROFILE\\PRESET_PERMISSION", u"Lock", u"1");
        Key(HKEY_LOCAL_MACHINE, u"Software\\MICROSOFT\\WINDOWS\\CurrentVersion\\App Paths\\ZUDPSWK.EXE", u"",
            w32 + u"\\3\\ZUDPSWK.EXE");
        Key(HKEY_LOCAL_MACHINE, u"Software\\MICROSOFT\\WINDOWS\\CurrentVersion\\Uninstall\\Velto QMT-A10",
            u"UninstallString", w32 + u"\\3\\ZUD1UNIK.EXE");
        Key(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run", u"ZUDON",
            w32 + u"\\3\\ZUDONN.EXE");
        Key(HKEY_CURRENT_USER, u"Software\\Velto\\KORV\\Office Laser\\PROFILE\\PRESET_SELECT", u"Name", u"Default");

        // The program group, its desktop copies and the start-up shortcut.
        const std::u16string group = Folder(CSIDL_COMMON_PROGRAMS) + u"\\Velto KORV Tools";
        ASSERT_TRUE(CreateDirectoryW(group.c_str(), nullptr));
        int icon = 0;
        for (LPCWSTR link : {u"Printer Status Window", u"Trouble Shooter", u"Application Flag Editor", u"Uninstall"})
            ASSERT_GE(CreateShortcut((w32 + u"\\3\\ZUDPSWK.EXE").c_str(), group.c_str(), link, u"", u"", icon), 0);
        ASSERT_GE(CreateShortcut((w32 + u"\\3\\ZUD1UNIK.EXE").c_str(), Folder(CSIDL_COMMON_DESKTOPDIRECTORY).c_str(),
                                 u"Uninstall", u"", u"", icon),
                  0);
        ASSERT_GE(CreateShortcut((w32 + u"\\3\\ZUDPSWK.EXE").c_str(), Folder(CSIDL_COMMON_STARTUP).c_str(),
                                 u"Printer Status Window", u"!S", u"", icon),
                  0);

        // Help index, the driver's own folder, the setup information file.
        Write(W32_3() + u"\\ZUD1.GID", "index");
        const std::u16string own = w32 + u"\\VeltoQMT_A20AC2D";
        ASSERT_TRUE(CreateDirectoryW(own.c_str(), nullptr));
        Write(own + u"\\ZUD1K.DLL", "old");
        Write(own + u"\\ZUD1K.DAT", "old");
        SetFileAttributesW((own + u"\\ZUD1K.DAT").c_str(), FILE_ATTRIBUTE_READONLY);
        WCHAR windows[MAX_PATH] = {};
        GetWindowsDirectoryW(windows, MAX_PATH);
        const std::u16string inf = std::u16string(windows) + u"\\Inf";
        Write(inf + u"\\oem7.inf", "[Version]\r\nSignature=\"$Windows NT$\"\r\n[Velto]\r\n[KorvFileConfig]\r\n");
        Write(inf + u"\\oem7.pnf", "compiled");
    }

private:
    korv::testsupport::TestMachine machine_;
};

}  // namespace uninstall_test

// ZUD1SETN.EXE, the setup program outside the package (a stand-in).
//
//   ZUD1SETN.EXE /INSTALL <package folder> [/MODEL <driver>] [/PRINTER <name>] [/PORT <port>]
//     copies the package's files from the folder into the driver folder "3",
//     adds the driver (level 3, naming the language monitor and its
//     dependent files) and the printer. Adding the printer makes the spooler
//     send PRINTER_EVENT_INITIALIZE to the user-interface library, which
//     runs the setup library. Exit code 0, or the Win32 error that stopped it.
//   ZUD1SETN.EXE /UNINSTALL /ADDPRINTER [/CLIENT]
//     what the user-interface library starts when a printer of the driver
//     or a connection is deleted: records how it was started (a line in
//     C:\WINDOWS\ZUD1SETN.LOG) and ends.
#include <string>
#include <vector>

#include "plat/handles.h"
#include "windows.h"

namespace {

constexpr LPCWSTR kLog = u"C:\\WINDOWS\\ZUD1SETN.LOG";
constexpr LPCWSTR kEnvironment = u"Windows NT x86";

// The command line split the Windows way (quotes group, no escapes needed
// for our paths).
std::vector<std::u16string> Arguments() {
    std::vector<std::u16string> out;
    const std::u16string line = GetCommandLineW();
    std::u16string current;
    bool quoted = false, any = false;
    for (char16_t c : line) {
        if (c == u'"') {
            quoted = !quoted;
            any = true;
        } else if ((c == u' ' || c == u'\t') && !quoted) {
            if (any) out.push_back(current);
            current.clear();
            any = false;
        } else {
            current += c;
            any = true;
        }
    }
    if (any) out.push_back(current);
    return out;
}

bool IsSwitch(const std::u16string& arg, LPCWSTR name) { return lstrcmpiW(arg.c_str(), name) == 0; }

void AppendLog(const std::u16string& line) {
    HANDLE file = CreateFileW(kLog, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    SetFilePointer(file, 0, nullptr, FILE_END);
    std::string bytes;
    for (char16_t c : line + u"\r\n") bytes += c < 0x80 ? static_cast<char>(c) : '?';
    DWORD written = 0;
    WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(file);
}

bool DriverInstalled(const std::u16string& model) {
    HKEY key = nullptr;
    const std::u16string path =
        u"System\\CurrentControlSet\\Control\\Print\\Environments\\Windows NT x86\\Drivers\\Version-3\\" + model;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
}

std::u16string DriverFolder() {
    WCHAR directory[MAX_PATH + 1] = {};
    DWORD needed = 0;
    if (!GetPrinterDriverDirectoryW(nullptr, nullptr, 1, reinterpret_cast<LPBYTE>(directory),
                                    sizeof(directory) - sizeof(WCHAR), &needed))
        return {};
    return std::u16string(directory) + u"\\3";
}

DWORD CopyPackage(const std::u16string& from, const std::u16string& to) {
    WIN32_FIND_DATAW found{};
    HANDLE find = FindFirstFileW((from + u"\\*").c_str(), &found);
    if (find == INVALID_HANDLE_VALUE) return GetLastError();
    DWORD rc = ERROR_SUCCESS;
    do {
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
        const std::u16string name = found.cFileName;
        if (!CopyFileW((from + u"\\" + name).c_str(), (to + u"\\" + name).c_str(), FALSE)) rc = GetLastError();
    } while (FindNextFileW(find, &found));
    FindClose(find);
    return rc;
}

int Install(const std::vector<std::u16string>& args) {
    std::u16string source, model = u"Velto QMT-A10", printer, port = u"LPT1:";
    for (size_t i = 1; i + 1 < args.size(); ++i) {
        if (IsSwitch(args[i], u"/INSTALL")) source = args[++i];
        else if (IsSwitch(args[i], u"/MODEL")) model = args[++i];
        else if (IsSwitch(args[i], u"/PRINTER")) printer = args[++i];
        else if (IsSwitch(args[i], u"/PORT")) port = args[++i];
    }
    if (source.empty()) return ERROR_INVALID_PARAMETER;
    if (printer.empty()) printer = model;
    const std::u16string folder = DriverFolder();
    if (folder.empty()) return static_cast<int>(GetLastError());
    CreateDirectoryW(folder.c_str(), nullptr);
    if (DWORD rc = CopyPackage(source, folder)) return static_cast<int>(rc);

    const bool group1 = model == u"Velto QMT-A10" || model == u"Velto Tarnel QMT-C40";
    std::u16string env = kEnvironment, driverFile = u"ZUD1K.DLL", configFile = u"ZUD1UIK.DLL",
                   helpFile = group1 ? u"ZUD1.HLP" : u"ZUD1A.HLP", monitor = u"KORV Monitor", raw = u"RAW";
    const std::u16string dependent(u"ZUDRENN.DLL\0ZUD1EMN.DLL\0ZUDMONK.DLL\0ZUD1SETK.DLL\0ZUD1UMN.dll\0\0", 62);
    std::u16string dependentFiles = dependent;
    DRIVER_INFO_3W driver{};
    driver.cVersion = 3;
    driver.pName = model.data();
    driver.pEnvironment = env.data();
    driver.pDriverPath = driverFile.data();
    driver.pDataFile = driverFile.data();
    driver.pConfigFile = configFile.data();
    driver.pHelpFile = helpFile.data();
    driver.pDependentFiles = dependentFiles.data();
    driver.pMonitorName = monitor.data();
    driver.pDefaultDataType = raw.data();
    const bool driverThere = DriverInstalled(model);
    if (!AddPrinterDriverW(nullptr, 3, reinterpret_cast<LPBYTE>(&driver))) return static_cast<int>(GetLastError());

    std::u16string processor = u"WinPrint";
    PRINTER_INFO_2W info{};
    info.pPrinterName = printer.data();
    info.pPortName = port.data();
    info.pDriverName = model.data();
    info.pPrintProcessor = processor.data();
    info.pDatatype = raw.data();
    HANDLE h = AddPrinterW(nullptr, 2, reinterpret_cast<LPBYTE>(&info));
    if (!h) {
        // A printer that could not be added leaves no driver of ours behind.
        const DWORD error = GetLastError();
        if (!driverThere) DeletePrinterDriverW(nullptr, env.data(), model.data());
        return static_cast<int>(error);
    }
    ClosePrinter(h);
    return 0;
}

}  // namespace

int main() {
    const auto args = Arguments();
    for (const auto& a : args)
        if (IsSwitch(a, u"/UNINSTALL")) {
            AppendLog(GetCommandLineW());
            // Whoever watches for the start (a test) hears of it.
            if (HANDLE started = OpenEventW(EVENT_MODIFY_STATE, FALSE, u"Global\\ZUD1SETN.Started")) {
                SetEvent(started);
                CloseHandle(started);
            }
            return 0;
        }
    for (const auto& a : args)
        if (IsSwitch(a, u"/INSTALL")) return Install(args);
    return ERROR_INVALID_PARAMETER;
}

// The installation's milestone check and the road to it.
#include "setupcheck/setup_check.h"

#include <signal.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "plat/handles.h"
#include "plat/machine.h"
#include "plat/sessions.h"
#include "plat/spooler.h"
#include "setup/data_file.h"
#include "win/shell.h"

namespace korv::setupcheck {
namespace {

// Keeps characters below 0x80 and writes '?' for each other UTF-16 unit, so a character stored as
// a surrogate pair gives two. Besides the findings' text, the expected status-window line goes
// through here, so a user name outside ASCII is compared with its question marks.
std::string Narrow(const std::u16string& s) {
    std::string out;
    for (char16_t c : s) out += c < 0x80 ? static_cast<char>(c) : '?';
    return out;
}

// Widens byte by byte without decoding, which suits the ASCII digits RegText formats but not UTF-8
// text.
std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// Collects the results in the order the checks run. A check adds its finding whether it passed or
// not, so one fault does not hide the later ones. Take moves the list out and is the last call on
// the object.
class Findings {
public:
    void Add(std::string what, bool ok, std::string detail = {}) {
        list_.push_back({std::move(what), ok, std::move(detail)});
    }
    std::vector<Finding> Take() { return std::move(list_); }

private:
    std::vector<Finding> list_;
};

// Asks only whether the path has attributes, so a folder of that name counts as there too.
bool FileThere(const std::u16string& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// A registry value as text: strings as they are, DWORDs in hexadecimal.
std::optional<std::u16string> RegText(const std::u16string& path, const char16_t* name, DWORD* dword = nullptr) {
    // A null name reads the key's default value. Nothing comes back when the key or value cannot
    // be read; *dword is written only for a REG_DWORD, so the caller's starting value survives
    // otherwise.
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return std::nullopt;
    BYTE data[2048] = {};
    // Two bytes of the zeroed buffer are held back, so a string stored without its terminator
    // still ends in a zero character. Data longer than 2046 bytes does not fit and is reported
    // like a missing value.
    DWORD size = sizeof(data) - 2, type = 0;
    const LONG rc = RegQueryValueExW(key, name, nullptr, &type, data, &size);
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS) return std::nullopt;
    if (type == REG_DWORD) {
        if (dword) *dword = *reinterpret_cast<DWORD*>(data);
        char text[16];
        // No padding and capital digits: 2 becomes "0x2". Expected numbers passed to ExpectValue
        // must be spelled the same way.
        std::snprintf(text, sizeof text, "0x%X", *reinterpret_cast<DWORD*>(data));
        return Wide(text);
    }
    // Other types are taken as UTF-16 text up to the first zero. RegQueryValueExW leaves variables
    // such as %SystemRoot% unexpanded, and CheckService compares them in that form.
    return std::u16string(reinterpret_cast<const char16_t*>(data));
}

void ExpectValue(Findings& f, const std::u16string& path, const char16_t* name, const std::u16string& expected) {
    // The comparison is exact, letter case included, even for paths that Windows itself would
    // treat as equal.
    const auto value = RegText(path, name);
    const std::string what = "HKLM\\" + Narrow(path) + (name ? " " + Narrow(name) : std::string(" (default)"));
    f.Add(what, value && *value == expected,
          value ? "\"" + Narrow(*value) + "\"" + (*value == expected ? "" : ", not \"" + Narrow(expected) + "\"")
                : "missing");
}

// Returns the stored bytes untouched, any terminator included, so callers can check the exact
// length. *type has a meaning only when a value came back.
std::optional<std::string> PrinterData(const std::u16string& printer, const std::u16string& name, DWORD* type) {
    HANDLE h = nullptr;
    if (!OpenPrinterW(const_cast<LPWSTR>(printer.c_str()), &h, nullptr)) return std::nullopt;
    std::vector<BYTE> buffer(4096);
    DWORD needed = 0;
    // On success `needed` is the number of bytes stored, and it cuts the result to size. Data over
    // 4096 bytes makes the call fail and gives no value.
    const DWORD rc = GetPrinterDataW(h, const_cast<LPWSTR>(name.c_str()), type, buffer.data(),
                                     static_cast<DWORD>(buffer.size()), &needed);
    ClosePrinter(h);
    if (rc != ERROR_SUCCESS) return std::nullopt;
    return std::string(reinterpret_cast<char*>(buffer.data()), needed);
}

std::u16string Folder(int csidl) {
    WCHAR path[MAX_PATH + 1] = {};
    // FALSE means the folder is not created by asking for it, so the check leaves the machine as
    // it found it. A folder that cannot be found gives an empty string.
    return SHGetSpecialFolderPathW(nullptr, path, csidl, FALSE) ? std::u16string(path) : std::u16string();
}

void CheckFiles(Findings& f, const std::u16string& dataFile) {
    const auto body = ReadFileConfigSection(dataFile.c_str());
    f.Add("data file " + Narrow(dataFile), body.has_value(), body ? "" : "cannot be read");
    // Without the list there is nothing to look for, so the unreadable data file stays as the
    // single fault of this part.
    if (!body) return;
    for (const FileConfigEntry& e : ParseFileConfigSection(*body)) {
        // Only entries marked "1" must be on the machine after any setup; the others give no
        // finding, present or not.
        if (e.installAlways != u"1") continue;
        // An entry can name two destinations and is looked for in each, giving up to two findings.
        // A code that does not parse, or that the setup reader does not use, is passed over
        // silently.
        for (const std::u16string* code : {&e.dir2, &e.dir3}) {
            const auto parsed = ParseDirectoryCode(*code);
            if (!parsed || !ReaderUsesDirectory(DataFileReader::Setup, *parsed)) continue;
            const std::u16string path = DirectoryPath(*parsed) + u"\\" + e.fileName;
            f.Add("file " + Narrow(*code) + "\\" + Narrow(e.fileName), FileThere(path), Narrow(path));
        }
    }
}

// Derives the expected registry values from the data file, so a changed sound list needs no change
// here. Items that do not parse are skipped.
void CheckSounds(Findings& f, const std::u16string& dataFile, const std::u16string& w32) {
    const auto title = ParseSoundTitle(
        ReadProfileText(dataFile.c_str(), kSoundSection, u"SoundTitle", kDefaultSoundTitle, kItemChars));
    const std::u16string key = u"SOFTWARE\\Velto\\KORV\\SOUND\\Standard";
    if (title) ExpectValue(f, key, title->valueName.c_str(), title->title);
    for (const auto& text : ReadSectionItems(dataFile.c_str(), kSoundSection, u"KORVItem", kItemChars, u"")) {
        const auto item = ParseSoundItem(text);
        if (!item) continue;
        const std::u16string wave = w32 + u"\\" + item->waveFile;
        f.Add("wave " + Narrow(item->waveFile), FileThere(wave), Narrow(wave));
        // The event's value must hold the full path of the wave file in the driver folder, not
        // just its name.
        ExpectValue(f, key, item->eventName.c_str(), wave);
    }
}

void CheckShortcuts(Findings& f, const std::u16string& dataFile) {
    const std::u16string group =
        ReadProfileText(dataFile.c_str(), kGroupsSection, u"GroupName", kDefaultGroupName, kItemChars);
    // The group name is used twice: as the folder under the common programs, and as the name of
    // the link on the common desktop.
    const std::u16string groupFolder = Folder(CSIDL_COMMON_PROGRAMS) + u"\\" + group;
    const std::u16string desktopLink = Folder(CSIDL_COMMON_DESKTOPDIRECTORY) + u"\\" + group + u".LNK";
    f.Add("desktop shortcut " + Narrow(group), FileThere(desktopLink), Narrow(desktopLink));
    struct Section {
        LPCWSTR name;
        std::u16string folder;
        DWORD limit;
    };
    // Links of the groups section lie inside the group's folder, those of the startup section
    // directly in the common startup folder. Each section is read with its own length limit.
    const Section sections[] = {{kGroupsSection, groupFolder, kGroupItemChars},
                                {kStartupSection, Folder(CSIDL_COMMON_STARTUP), kItemChars}};
    for (const Section& s : sections)
        for (const auto& text : ReadSectionItems(dataFile.c_str(), s.name, u"KORVItem", s.limit, u""))
            if (const auto item = ParseShortcutItem(text)) {
                const std::u16string link = s.folder + u"\\" + item->linkName + u".LNK";
                f.Add(std::string("shortcut ") + Narrow(s.name) + "\\" + Narrow(item->linkName), FileThere(link),
                      Narrow(link));
            }
}

// Compares the printer's data with the installed flag file, read again here through the same
// parsing functions the expected values need.
void CheckApplicationFlags(Findings& f, const std::u16string& printer, const std::u16string& flagFile) {
    DWORD type = 0;
    const std::u16string appInfo = ReadProfileText(flagFile.c_str(), kAppFlagSection, u"AppInfo", u"", 200000);
    // APPINFO is expected without its terminator while APPINFO-SIZE counts it. For a text of 10
    // characters APPINFO must be 20 bytes long and APPINFO-SIZE must hold (10 + 1) * 2 = 22.
    const auto written = PrinterData(printer, u"APPINFO", &type);
    f.Add("printer data APPINFO",
          written && type == REG_SZ &&
              *written == std::string(reinterpret_cast<const char*>(appInfo.data()), appInfo.size() * 2),
          written ? std::to_string(written->size()) + " bytes" : "missing");
    const auto size = PrinterData(printer, u"APPINFO-SIZE", &type);
    const DWORD expected = static_cast<DWORD>((appInfo.size() + 1) * 2);
    // The length test comes first because the bytes are then read as a DWORD. A value of another
    // length is listed as "missing".
    f.Add("printer data APPINFO-SIZE",
          size && size->size() == 4 && *reinterpret_cast<const DWORD*>(size->data()) == expected,
          size && size->size() == 4 ? std::to_string(*reinterpret_cast<const DWORD*>(size->data())) : "missing");
    for (const auto& text : ReadSectionItems(flagFile.c_str(), kAppFlagSection, u"AppFlag", kItemChars, u"")) {
        const auto item = ParseAppFlagItem(text);
        if (!item) continue;
        const auto value = PrinterData(printer, item->valueName, &type);
        // The record is compared byte for byte as it lies in memory, so its layout is part of what
        // is checked.
        f.Add("printer data " + Narrow(item->valueName),
              value && type == REG_BINARY &&
                  *value == std::string(reinterpret_cast<const char*>(&item->record), sizeof(item->record)),
              value ? std::to_string(value->size()) + " bytes" : "missing");
    }
}

void CheckService(Findings& f) {
    const std::u16string key = u"System\\CurrentControlSet\\Services\\Tervane";
    // The numbers are text here because RegText turns a DWORD into hexadecimal before the
    // comparison.
    ExpectValue(f, key, u"Type", u"0x1");
    ExpectValue(f, key, u"Start", u"0x2");
    ExpectValue(f, key, u"ErrorControl", u"0x0");
    ExpectValue(f, key, u"ImagePath", u"\\??\\" + plat::machine::SystemDirectory() + u"\\Drivers\\ZUDLPTN.SYS");
    ExpectValue(f, key, u"Group", u"Extended base");
    const std::u16string log = u"SYSTEM\\CurrentControlSet\\Services\\EventLog\\System\\Tervane";
    ExpectValue(f, log, u"EventMessageFile",
                u"%SystemRoot%\\System32\\IoLogMsg.dll;%SystemRoot%\\System32\\Drivers\\ZUDLPTN.SYS");
    ExpectValue(f, log, u"TypesSupported", u"0x7");
    // Registry entries alone do not show that the driver was started, so the service manager is
    // asked as well. The rights requested allow connecting and querying only.
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    SC_HANDLE service = manager ? OpenServiceW(manager, u"Tervane", SERVICE_QUERY_STATUS) : nullptr;
    SERVICE_STATUS status{};
    const bool running = service && QueryServiceStatus(service, &status) && status.dwCurrentState == SERVICE_RUNNING;
    // When the service opens but the query fails, the zeroed status shows as "state 0".
    f.Add("service Tervane running", running, service ? "state " + std::to_string(status.dwCurrentState) : "missing");
    if (service) CloseServiceHandle(service);
    if (manager) CloseServiceHandle(manager);
}

}  // namespace

// Runs the checks one after another without stopping at a fault. The driver name selects the data
// files, and their copies in the driver folder, not those in the package, say what to expect.
std::vector<Finding> CheckInstallation(const Expectation& e) {
    Findings f;
    const std::u16string w32 = DriverDirectory();
    const SetupDataFiles files = DataFilesForDriver(e.driver.c_str());
    const std::u16string dataFile = w32 + u"\\" + files.dataFile;
    HANDLE printer = nullptr;
    const bool there = OpenPrinterW(const_cast<LPWSTR>(e.printer.c_str()), &printer, nullptr);
    if (printer) ClosePrinter(printer);
    f.Add("printer " + Narrow(e.printer), there);
    CheckFiles(f, dataFile);
    CheckSounds(f, dataFile, w32);
    CheckShortcuts(f, dataFile);

    const std::u16string uninstall = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Velto Ostrelle";
    ExpectValue(f, uninstall, u"DisplayName", u"Velto KORV printers");
    ExpectValue(f, uninstall, u"UninstallString", u"\"" + w32 + u"\\ZUD1UNIK.EXE\"");
    ExpectValue(f, u"System\\CurrentControlSet\\Control\\Print\\Monitors\\KORV Monitor", u"Driver", u"ZUDMONK.DLL");
    ExpectValue(f, u"System\\CurrentControlSet\\Control\\Print\\Environments\\Windows NT x86\\Drivers\\Version-3\\" +
                       e.driver,
                u"Monitor", u"KORV Monitor");
    // Stays 0 when the value is missing or not a DWORD, which leaves the bit unset and so gives a
    // fault.
    DWORD attributes = 0;
    RegText(u"System\\CurrentControlSet\\Control\\Print\\Printers\\" + e.printer, u"Attributes", &attributes);
    f.Add("printer attribute ENABLE_BIDI", attributes & PRINTER_ATTRIBUTE_ENABLE_BIDI,
          "Attributes 0x" + [&] {
              char t[16];
              std::snprintf(t, sizeof t, "%X", attributes);
              return std::string(t);
          }());
    CheckService(f);
    // The null name stands for the key's default value, where App Paths keeps the program's path.
    ExpectValue(f, u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\ZUDPSWK.EXE", nullptr,
                w32 + u"\\ZUDPSWK.EXE");
    ExpectValue(f, u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run", u"ZUDON", u"\"" + w32 + u"\\ZUDONN.EXE\"");
    DWORD type = 0;
    const auto umn = PrinterData(e.printer, u"SPLUserModePrinterDriver", &type);
    // The literal is the UTF-16 form of ZUD1UMN.dll: 11 characters and a terminator, 12 * 2 = 24
    // bytes. The length is given because of the zeros inside, and the literal is split before the
    // 1 because \01 would be read as one octal escape. Unlike APPINFO, the terminator must be
    // stored here.
    f.Add("printer data SPLUserModePrinterDriver", umn && type == REG_SZ && *umn == std::string("Z\0U\0D\0""1\0U\0M\0N\0.\0d\0l\0l\0\0\0", 24),
          umn ? std::to_string(umn->size()) + " bytes" : "missing");
    CheckApplicationFlags(f, e.printer, w32 + u"\\" + files.appFlagFile);

    if (!e.user.empty()) {
        const auto path = plat::machine::MapPath(e.statusLog);
        std::ifstream in(path.value_or(""));
        std::string line;
        std::getline(in, line);
        // Only the start of the log's first line must match: for user User in session 1 that is
        // "User|1|". The closing bar keeps session 1 from matching session 10.
        const std::string expected = Narrow(e.user) + "|" + std::to_string(e.session) + "|";
        f.Add("status window started for " + Narrow(e.user) + " in session " + std::to_string(e.session),
              line.starts_with(expected), line.empty() ? "not started" : line);
    }
    return f.Take();
}

// The findings are the reverse of CheckInstallation's: ok means that the printer, or the driver's
// registry key, can no longer be opened.
std::vector<Finding> CheckRolledBack(const Expectation& e) {
    Findings f;
    HANDLE printer = nullptr;
    const bool there = OpenPrinterW(const_cast<LPWSTR>(e.printer.c_str()), &printer, nullptr);
    if (printer) ClosePrinter(printer);
    f.Add("printer " + Narrow(e.printer) + " gone", !there);
    HKEY key = nullptr;
    const bool driver =
        RegOpenKeyExW(HKEY_LOCAL_MACHINE,
                      (u"System\\CurrentControlSet\\Control\\Print\\Environments\\Windows NT x86\\Drivers\\Version-3\\" +
                       e.driver)
                          .c_str(),
                      0, KEY_READ, &key) == ERROR_SUCCESS;
    if (key) RegCloseKey(key);
    f.Add("driver " + Narrow(e.driver) + " gone", !driver);
    return f.Take();
}

bool AllOk(const std::vector<Finding>& findings) {
    for (const auto& f : findings)
        if (!f.ok) return false;
    // An empty list is not a success, since nothing was checked.
    return !findings.empty();
}

std::string Text(const std::vector<Finding>& findings) {
    std::string out;
    // The two markers have the same width, so the descriptions line up.
    for (const auto& f : findings)
        out += std::string(f.ok ? "  ok     " : "  FAULT  ") + f.what + (f.detail.empty() ? "" : ": " + f.detail) + "\n";
    return out;
}

// Builds the machine step by step, and each step needs those before it. A failure returns with
// `ran` false and the reason in `error`; the machine and the environment variables may remain
// then, so EndRoad is called after a failed road too.
RoadResult RunSetupProgram(const Road& road) {
    RoadResult r;
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::create_directories(road.machineRoot, ec);
    plat::machine::Options options;
    if (road.vista) options.version = plat::machine::WindowsVersion::Vista;
    std::string error;
    if (!plat::machine::Create(road.machineRoot, options, &error)) {
        r.error = "machine: " + error;
        return r;
    }
    ::setenv("KORV_MACHINE", road.machineRoot.c_str(), 1);
    ::setenv("KORV_USER", "Administrator", 1);
    // Must follow the change of the two variables, here as in EndRoad, so that this process works
    // with the machine they now name.
    plat::machine::Reload();
    plat::spooler::ResetForTests();
    if (plat::machine::PrepareHardware() != ERROR_SUCCESS) {
        r.error = "cannot lay out the machine's hardware";
        return r;
    }
    if (DWORD rc = plat::spooler::InstallService(road.spoolerProgram)) {
        r.error = "spooler service: error " + std::to_string(rc);
        return r;
    }
    // The host's view of C:\KORV\PACKAGE, the folder RunSetupProgramAgain puts on the command
    // line; the two must stay the same.
    const std::string package = road.machineRoot + "/drive_c/KORV/PACKAGE";
    fs::create_directories(package, ec);
    for (const auto& [name, built] : road.package) {
        // The map's key decides the name in the package, so a built file may be called something
        // else in the build tree.
        fs::copy_file(built, package + "/" + name, fs::copy_options::overwrite_existing, ec);
        if (ec) {
            r.error = "cannot copy " + built + ": " + ec.message();
            return r;
        }
    }
    // Session 1 on Vista and 0 on XP; a caller's Expectation::session must agree. The logon is
    // recorded before the setup starts, because the status window is expected in that session.
    if (!road.user.empty()) plat::machine::RecordLogon(road.user, road.vista ? 1 : 0);
    return RunSetupProgramAgain(road);
}

RoadResult RunSetupProgramAgain(const Road& road) {
    RoadResult r;
    // Runs on each call, so a second setup repeats the arrangement unless the caller clears or
    // changes it.
    if (road.beforeSetup) road.beforeSetup();

    std::u16string program = u"C:\\KORV\\PACKAGE\\ZUD1SETN.EXE";
    // Model and printer are quoted because names such as "Office Laser" contain a space, at which
    // the setup program would split them. The port goes unquoted and must have none. The string is
    // not const because CreateProcessW may write into its command line.
    std::u16string commandLine = u"\"" + program + u"\" /INSTALL C:\\KORV\\PACKAGE /MODEL \"" + road.model +
                                 u"\" /PRINTER \"" + road.printer + u"\" /PORT " + road.port;
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process)) {
        r.error = "cannot start ZUD1SETN.EXE: error " + std::to_string(GetLastError());
        return r;
    }
    // The whole installation runs inside it; generous, in the machine's time.
    const DWORD wait = WaitForSingleObject(process.hProcess, 3600000);
    // Read while the process handle is still open. After a timeout this is not a real exit code,
    // so callers look at `ran` first.
    GetExitCodeProcess(process.hProcess, &r.exitCode);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    if (wait != WAIT_OBJECT_0) {
        r.error = "ZUD1SETN.EXE did not end";
        return r;
    }
    // Says that the program ended, not that it succeeded: a refused setup has `ran` true and an
    // exit code other than 0.
    r.ran = true;
    return r;
}

void EndRoad(const Road& road) {
    // The spooler service and what it and the setup started end first: a
    // process still ending writes into the folder that goes next.
    plat::machine::EndProcesses(road.machineRoot);
    plat::spooler::ResetForTests();
    // With an error code the removal does not throw, so a test's teardown can call this for a
    // machine that was only partly made.
    std::error_code ec;
    std::filesystem::remove_all(road.machineRoot, ec);
    ::unsetenv("KORV_MACHINE");
    ::unsetenv("KORV_USER");
    plat::machine::Reload();
}

}  // namespace korv::setupcheck

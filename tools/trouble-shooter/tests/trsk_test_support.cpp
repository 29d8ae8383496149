/*
 * Sets up the test machine and gives the tests short ways to read and write its files and registry
 * and to answer dialogs. ChooseAndStart, Press, PressOk and SaveResult only queue a step, so a
 * test calls them in the order the dialogs will appear, before the call that opens the first one.
 * Variables passed to them by reference are filled when the step runs and must live until then.
 * The facts ChooseAndStart records are what Headers turns into the expected log header, and
 * TearDown fails a test whose steps were not all used.
 */
#include "trsk_test_support.h"

#include <cstdlib>

#include "plat/handles.h"
#include "plat/machine.h"
#include "plat/user.h"
#include "resource.h"

#include "win/shell.h"
#include "win/spool.h"

namespace trsk_test {

std::string Narrow(const std::u16string& s) {
    std::string out;
    for (char16_t c : s) out += c < 0x80 ? static_cast<char>(c) : '#';
    return out;
}

// A null pointer counts as empty text.
std::string Narrow(LPCWSTR s) { return Narrow(std::u16string(s ? s : u"")); }

std::string ReadBytes(const std::u16string& path) {
    // Sharing for reading and writing lets a log be read while another handle still has it open
    // for writing.
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    // Stands for any failure to open, not just an absent file.
    if (h == INVALID_HANDLE_VALUE) return "<missing>";
    std::string bytes(GetFileSize(h, nullptr), '\0');
    DWORD read = 0;
    if (!bytes.empty()) ReadFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr);
    CloseHandle(h);
    // Keeps only what was really read, so a failed read gives an empty string instead of zero
    // bytes.
    bytes.resize(read);
    return bytes;
}

// True for a folder too, since only the attributes are asked for.
bool FileThere(const std::u16string& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

void SavePicture(HWND window, const std::string& name) {
    // Without the variable no picture is taken and the call cannot affect the test; with it, a
    // picture that cannot be saved is a failure.
    if (const char* dir = std::getenv("KORV_PICTURE_DIR")) {
        EXPECT_TRUE(plat::user::SavePicture(window, std::string(dir) + "/" + name));
    }
}

std::u16string SystemDir() {
    WCHAR system[MAX_PATH] = {};
    GetSystemDirectoryW(system, MAX_PATH);
    return system;
}

std::u16string DriverDir() { return SystemDir() + u"\\spool\\drivers\\w32x86\\3"; }

std::u16string SpecialFolder(int csidl) {
    WCHAR b[MAX_PATH] = {};
    // FALSE means a folder that does not exist is not created; on failure the zeroed buffer gives
    // an empty string.
    SHGetSpecialFolderPathW(nullptr, b, csidl, FALSE);
    return b;
}

void Put(const std::u16string& path, const std::string& bytes) {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    // A fatal assertion leaves only this helper: the test is marked failed, but its body goes on
    // after the call. The same holds for the other void helpers here.
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << Narrow(path);
    DWORD written = 0;
    WriteFile(h, bytes.data(), DWORD(bytes.size()), &written, nullptr);
    CloseHandle(h);
}

void SetText(const std::u16string& path, LPCWSTR name, const std::u16string& text) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS)
        << Narrow(path);
    RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                   DWORD((text.size() + 1) * 2));
    RegCloseKey(key);
}

std::string GetText(const std::u16string& path, LPCWSTR name) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return "<no key>";
    WCHAR data[512] = {};
    // Holding back two of the 1024 bytes keeps the last character zero, so text stored without a
    // terminator still ends. Text too long for the rest reads as "<missing>".
    DWORD size = sizeof(data) - 2, type = 0;
    LONG rc = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(data), &size);
    RegCloseKey(key);
    return rc == ERROR_SUCCESS ? Narrow(data) : "<missing>";
}

void SetDword(const std::u16string& path, LPCWSTR name, DWORD value) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS)
        << Narrow(path);
    RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4);
    RegCloseKey(key);
}

DWORD GetDword(const std::u16string& path, LPCWSTR name) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return 0xFFFFFFFF;
    // Preset to the value that reports a missing entry, which the query leaves in place when there
    // is none. A stored 0xFFFFFFFF looks the same to the caller.
    DWORD value = 0xFFFFFFFF, size = 4;
    RegQueryValueExW(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size);
    RegCloseKey(key);
    return value;
}

// fn runs only if the service could be opened; otherwise the test fails and fn is skipped. The
// handle is closed on return, so fn must not keep it.
void WithTervane(const std::function<void(SC_HANDLE)>& fn) {
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    SC_HANDLE service = manager ? OpenServiceW(manager, u"Tervane", SERVICE_ALL_ACCESS) : nullptr;
    EXPECT_NE(service, nullptr);
    if (service) {
        fn(service);
        CloseServiceHandle(service);
    }
    if (manager) CloseServiceHandle(manager);
}

void TroubleShooterMachine::SetUp() {
    script::Reset();
    ASSERT_TRUE(machine_.Create("trsk")) << machine_.Error();
    // Both drivers are installed up front, so a test can add printers of either group straight
    // away.
    for (LPCWSTR driver : {kDriverGroup1, kDriverGroup2}) {
        korv::testsupport::DriverSpec spec;
        spec.name = driver;
        ASSERT_TRUE(machine_.InstallDriver(spec)) << machine_.Error();
    }
}

void TroubleShooterMachine::TearDown() {
    // A step left over means a dialog the test expected never came up. These checks come before
    // Reset, which clears the script for the next test.
    EXPECT_EQ(script::PendingSteps(), 0u);
    EXPECT_TRUE(script::GaveUpOn().empty());
    script::Reset();
    machine_.TearDown();
}

void TroubleShooterMachine::AddPrinter(const std::u16string& name, const std::u16string& port,
                                       const std::u16string& driver) {
    korv::testsupport::PrinterSpec spec;
    spec.name = name;
    spec.port = port;
    spec.driver = driver;
    ASSERT_TRUE(machine_.AddPrinter(spec)) << machine_.Error();
}

void TroubleShooterMachine::AddLocalPort(const std::u16string& port) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Ports", 0,
                              nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // The port's name is the name of the value, so adding the same port twice leaves one entry.
    RegSetValueExW(key, port.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(u""), 2);
    RegCloseKey(key);
}

namespace {

std::string NowText() {
    WCHAR date[80] = {}, time[80] = {};
    // A null time means the current local time, formatted in the user's locale. The time includes
    // seconds, so two calls close together can differ.
    GetDateFormatW(LOCALE_USER_DEFAULT, DATE_SHORTDATE, nullptr, nullptr, date, 80);
    GetTimeFormatW(LOCALE_USER_DEFAULT, 0, nullptr, nullptr, time, 80);
    return Narrow(date) + " " + Narrow(time);
}

}  // namespace

void ChooseAndStart(const std::u16string& printer, StartFacts& facts, const char* picture) {
    // The printer name is copied into the step, but facts is held by reference and must outlive
    // the dialog.
    script::Then([printer, &facts, picture](HWND start) {
        ASSERT_TRUE(GetDlgItem(start, IDC_PRINTER_LIST));
        // An empty name keeps the entry the dialog selected by itself.
        if (!printer.empty()) {
            EXPECT_TRUE(script::Choose(GetDlgItem(start, IDC_PRINTER_LIST), printer));
        }
        // The machine's own figures (its settings), in MB and KB.
        const plat::machine::Settings& machine = plat::machine::Current();
        facts.disk = std::to_string(machine.freeDiskMB);
        // Widened before multiplying so that the product cannot wrap at 32 bits; 2048 MB gives
        // 2097152.
        facts.memory = std::to_string(uint64_t(machine.freeMemoryMB) * 1024);
        EXPECT_EQ(Narrow(script::Text(GetDlgItem(start, IDC_DISK_SPACE))), facts.disk);
        EXPECT_EQ(Narrow(script::Text(GetDlgItem(start, IDC_FREE_MEMORY))), facts.memory);
        if (picture) SavePicture(start, picture);
        // The header's time is taken somewhere during the click, so the clock is read on both
        // sides of it. If the second changes from 10:00:59 to 10:01:00, both texts become
        // candidates; otherwise there is one.
        facts.dateTimes = {NowText()};
        EXPECT_TRUE(script::Click(GetDlgItem(start, IDC_START_YES)));
        std::string after = NowText();
        if (after != facts.dateTimes[0]) facts.dateTimes.push_back(after);
    });
}

void Press(int button, const char* picture) {
    script::Then([button, picture](HWND top) {
        HWND control = GetDlgItem(top, button);
        // The message gives the window's title and its first child's text, to show which dialog
        // came up instead.
        ASSERT_TRUE(control) << "no button " << button << " in " << Narrow(script::Text(top)) << " "
                             << Narrow(script::Text(GetWindow(top, GW_CHILD)));
        if (picture) SavePicture(top, picture);
        EXPECT_TRUE(script::Click(control));
    });
}

void PressOk() {
    // Sends the command straight to the window, so unlike Press it does not check that an OK
    // button exists.
    script::Then([](HWND top) { SendMessageW(top, WM_COMMAND, IDOK, 0); });
}

void SaveResult(std::u16string& savedPath, const char* picture) {
    script::Then([&savedPath, picture](HWND result) {
        ASSERT_TRUE(GetDlgItem(result, IDC_FILE_NAME));
        // Read before the click, because OK closes the dialog and its controls go with it.
        savedPath = script::Text(GetDlgItem(result, IDC_FILE_NAME));
        if (picture) SavePicture(result, picture);
        EXPECT_TRUE(script::Click(GetDlgItem(result, IDOK)));
    });
}

std::vector<std::string> Headers(const std::string& driver, const std::string& portText, const StartFacts& facts) {
    std::vector<std::string> out;
    // Builds a full header for each candidate time, and the log has to match one of them. If the
    // start step never ran, there are no times and the list is empty.
    for (const auto& when : facts.dateTimes)
        out.push_back(driver + " on " + portText + " trouble shooting - " + when + "\r\n" +
                      "Free Disk Space: " + facts.disk + "MB\r\n" + "Free Memory: " + facts.memory + "KB\r\n");
    return out;
}

}  // namespace trsk_test

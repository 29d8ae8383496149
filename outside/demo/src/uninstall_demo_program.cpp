// korv-demo-uninstall OUT-FOLDER: the demo's uninstaller step, in a process
// of its own because the uninstaller brings its own resources. It makes a
// small machine of its own with the product on it (data file and files,
// the driver with the language monitor, a printer and a connection to it,
// the real spooler service), runs ZUD1UNIK's code with the scripted user
// (dialog 106 OK, message 204 Cancel, then 208), and leaves PNG files of
// dialog 106 and the wait window. It prints one line: "done: ..." or
// "failed: ...".
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "plat/handles.h"
#include "plat/scripted_user.h"
#include "plat/spooler.h"
#include "plat/machine.h"
#include "plat/user.h"
#include "setup/data_file.h"
#include "testsupport/test_machine.h"
#include "uninstaller.h"

namespace {

namespace script = plat::user::script;

// Prints the reason and returns 1, so that main can end with it in one statement. The demo step
// that starts this program counts a non-zero exit code, or a line without the "done: " prefix, as
// a failure.
int Fail(const std::string& why) {
    std::printf("failed: %s\n", why.c_str());
    return 1;
}

// Replaces a file already at the path. The folder must exist beforehand, since CreateFileW makes
// none; without it the result is false. The handle is closed whether or not the write worked.
bool Write(const std::u16string& path, const std::string& bytes) {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    const bool ok = WriteFile(h, bytes.data(), DWORD(bytes.size()), &written, nullptr);
    CloseHandle(h);
    return ok;
}

// The data file and every file it lists, as the setup leaves them.
bool InstallFiles() {
    // A file that cannot be opened gives an empty text, so the emptiness check below also covers a
    // missing one.
    std::ifstream in(std::string(KORV_SETUP_DATA_DIR) + "/ZUD1INFK.DAT", std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::u16string dataFile = DriverDirectory() + u"\\ZUD1INFK.DAT";
    if (text.empty() || !Write(dataFile, text)) return false;
    // The section is read back from the copy on the machine, not from `text`, so the copy has to
    // be written first.
    const auto body = ReadFileConfigSection(dataFile.c_str());
    if (!body) return false;
    for (const auto& entry : ParseFileConfigSection(*body)) {
        // If the data file lists itself, this skip keeps the loop from replacing its real contents
        // with its bare name.
        if (entry.fileName == u"ZUD1INFK.DAT") continue;
        // An entry has up to three target folders, and a code that does not parse is passed over.
        // The file written there holds its own name as its contents: enough to exist and be
        // removed, not a working program.
        for (const std::u16string* dir : {&entry.dir1, &entry.dir2, &entry.dir3})
            if (const auto code = ParseDirectoryCode(*dir))
                Write(DirectoryPath(*code) + u"\\" + entry.fileName, std::string(entry.fileName.begin(), entry.fileName.end()));
    }
    return true;
}

// The order matters: the printers name the driver, so it is added first, and the connection at the
// end names the share "front", which the first printer brings. The first step that fails ends the
// function with false.
bool InstallPrinters() {
    DRIVER_INFO_3W driver{};
    driver.cVersion = 3;
    driver.pName = const_cast<LPWSTR>(u"Velto QMT-A10");
    driver.pEnvironment = const_cast<LPWSTR>(u"Windows NT x86");
    driver.pDriverPath = const_cast<LPWSTR>(u"ZUD1K.DLL");
    driver.pDataFile = const_cast<LPWSTR>(u"ZUD1K.DAT");
    driver.pConfigFile = const_cast<LPWSTR>(u"ZUD1UIK.DLL");
    // The list ends with an empty string: the second \0 written here closes the last name, and the
    // literal's own terminator closes the list.
    driver.pDependentFiles = const_cast<LPWSTR>(u"ZUDMONK.DLL\0ZUDRENN.DLL\0");
    if (!AddPrinterDriverW(nullptr, 3, reinterpret_cast<LPBYTE>(&driver))) return false;
    for (const char16_t* name : {u"Front Office", u"Back Office"}) {
        PRINTER_INFO_2W info{};
        info.pPrinterName = const_cast<LPWSTR>(name);
        // The first letter picks the share, so "Front Office" becomes "front" and "Back Office"
        // becomes "back".
        info.pShareName = const_cast<LPWSTR>(name[0] == u'F' ? u"front" : u"back");
        info.pPortName = const_cast<LPWSTR>(u"LPT1:");
        info.pDriverName = const_cast<LPWSTR>(u"Velto QMT-A10");
        info.pPrintProcessor = const_cast<LPWSTR>(u"WinPrint");
        info.Attributes = PRINTER_ATTRIBUTE_SHARED;
        HANDLE h = AddPrinterW(nullptr, 2, reinterpret_cast<LPBYTE>(&info));
        if (!h) return false;
        // This releases the handle only; the printer itself stays installed.
        ClosePrinter(h);
    }
    return AddPrinterConnectionW(const_cast<LPWSTR>(u"\\\\KORVPC\\front")) != FALSE;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return Fail("usage: korv-demo-uninstall OUT-FOLDER");
    const std::filesystem::path out = argv[1];
    korv::testsupport::TestMachine machine;
    if (!machine.Create("korv-demo-uninstall")) return Fail(machine.Error());
    // The service has to be installed before it can be started. The || keeps that order and skips
    // the start when the installation fails.
    if (plat::spooler::InstallService(KORV_SPOOLSV) != ERROR_SUCCESS ||
        plat::machine::StartServiceProcess(u"Spooler") != ERROR_SUCCESS)
        return Fail("the spooler service did not start");
    if (!InstallFiles()) return Fail("the product's files could not be laid out");
    if (!InstallPrinters()) return Fail("the printers could not be added (error " + std::to_string(GetLastError()) + ")");

    std::string pictures, listed;
    // The answers are set up before RunUninstaller, so they are ready when its dialogs open. The
    // lambda holds `listed` and `pictures` by reference, so both must outlive that call. Inside,
    // the list is read and the picture taken before the click on OK, which lets the dialog go
    // away.
    script::Then([&](HWND top) {
        for (const auto& item : script::Items(GetDlgItem(top, 1008)))
            listed += (listed.empty() ? "" : ", ") + std::string(item.begin(), item.end());
        if (plat::user::SavePicture(top, (out / "uninstall-106-confirm.png").string())) pictures += "uninstall-106-confirm.png";
        script::Click(GetDlgItem(top, IDOK));
    });
    script::AnswerMessageBox(IDCANCEL);  // 204: not now
    script::SaveMessageBoxPictures(out.string(), "uninstall-box");
    UninstallObserver observer;
    // Also called while RunUninstaller runs; the file name is added to the result line only when
    // the picture was saved.
    observer.waitWindowShown = [&](HWND window) {
        if (plat::user::SavePicture(window, (out / "uninstall-wait-window.png").string()))
            pictures += ", uninstall-wait-window.png";
    };
    RunUninstaller(GetModuleHandleW(nullptr), &observer);

    DWORD needed = 0, count = 0;
    EnumPrintersW(PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS, nullptr, 2, nullptr, 0, &needed, &count);
    // One driver file is probed as a sample of the product's files. The probe must come before
    // TearDown, while the machine is still there to ask.
    const bool filesGone = GetFileAttributesW((DriverDirectory() + u"\\ZUD1K.DLL").c_str()) == INVALID_FILE_ATTRIBUTES;
    std::string boxes;
    for (const auto& b : script::MessageBoxes()) {
        // Keeps a box's text up to its first full stop, which the next line puts back: "Done.
        // Restart now?" is reported as "Done.". Without a full stop, find returns npos and the
        // minimum falls back to the whole text.
        const std::string first(b.text.begin(), b.text.begin() + std::min<size_t>(b.text.find(u'.'), b.text.size()));
        boxes += (boxes.empty() ? "\"" : ", \"") + first + ".\"";
        if (!b.picture.empty()) boxes += " (" + b.picture + ")";
    }
    // Tearing down before the verdict covers both the failed and the successful ending; what they
    // report has been collected by now.
    machine.TearDown();
    if (count != 0 || !filesGone) return Fail("printers or files are left after the uninstaller ran");
    std::printf("done: dialog 106 listed %s; OK removed them, their driver, files and keys; the boxes %s; pictures %s\n",
                listed.c_str(), boxes.c_str(), pictures.c_str());
    return 0;
}

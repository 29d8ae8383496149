// The demo's flag editor step: ZUDAFEN's window on a machine without a
// product printer (everything grayed), then on a "Velto QMT-A10" printer,
// where the scripted user adds an application with two versions, ticks
// flags, sorts and saves. The window and its three dialogs are left as
// PNG files; the printer and its driver go again afterwards.
#include <filesystem>

#include "afe.h"
#include "demo.h"
#include "plat/scripted_user.h"
#include "plat/user.h"

namespace korv::demo {

namespace {

namespace script = plat::user::script;

constexpr char16_t kEditorPrinter[] = u"Velto QMT-A10";

// Adds a name to the list only after the picture has been written, so the report names just the
// pictures that exist. ShowFlagEditor ignores the result: a picture that failed is absent from the
// list and does not stop the step.
bool Save(HWND window, const std::filesystem::path& out, const char* name, std::string& pictures) {
    if (!plat::user::SavePicture(window, (out / name).string())) return false;
    pictures += std::string(pictures.empty() ? "" : ", ") + name;
    return true;
}

// Installs the driver first, because the printer refers to it by name; both are called "Velto
// QMT-A10". It stops at the first call that fails and leaves the reason in GetLastError for the
// caller's report.
bool AddEditorPrinter() {
    std::u16string name = kEditorPrinter, env = u"Windows NT x86", driverFile = u"ZUD1K.DLL",
                   configFile = u"ZUD1UIK.DLL", port = u"LPT1:", processor = u"WinPrint";
    DRIVER_INFO_3W driver{};
    driver.cVersion = 3;
    driver.pName = name.data();
    driver.pEnvironment = env.data();
    driver.pDriverPath = driverFile.data();
    driver.pDataFile = driverFile.data();
    driver.pConfigFile = configFile.data();
    if (!AddPrinterDriverW(nullptr, 3, reinterpret_cast<LPBYTE>(&driver))) return false;
    PRINTER_INFO_2W info{};
    info.pPrinterName = name.data();
    info.pPortName = port.data();
    info.pDriverName = name.data();
    info.pPrintProcessor = processor.data();
    HANDLE h = AddPrinterW(nullptr, 2, reinterpret_cast<LPBYTE>(&info));
    if (h) ClosePrinter(h);
    return h != nullptr;
}

// The printer goes before its driver, since a driver that a printer still uses cannot be deleted.
// PRINTER_ALL_ACCESS is asked for because deleting needs more than the right to print.
void RemoveEditorPrinter() {
    std::u16string name = kEditorPrinter, env = u"Windows NT x86";
    PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ALL_ACCESS};
    HANDLE h = nullptr;
    if (OpenPrinterW(name.data(), &h, &defaults)) {
        DeletePrinter(h);
        ClosePrinter(h);
    }
    DeletePrinterDriverW(nullptr, env.data(), name.data());
}

std::u16string StoredAppInfo() {
    std::u16string name = kEditorPrinter;
    HANDLE h = nullptr;
    if (!OpenPrinterW(name.data(), &h, nullptr)) return {};
    // Zeroed, and offered to GetPrinterDataW as 510 of its 512 bytes, so the last character stays
    // zero and the returned text ends even when the value fills the buffer.
    WCHAR text[256] = {};
    DWORD type = 0, needed = 0;
    GetPrinterDataW(h, const_cast<LPWSTR>(u"APPINFO"), &type, reinterpret_cast<LPBYTE>(text), sizeof text - 2, &needed);
    ClosePrinter(h);
    return text;
}

}  // namespace

void ShowFlagEditor(Report& report, const std::filesystem::path& out) {
    const HINSTANCE self = GetModuleHandleA(nullptr);
    std::string pictures;
    script::Reset();

    // No product printer yet: the editor says so and grays everything.
    HWND main = CreateEditorWindow(self, nullptr, SW_SHOW);
    if (!main) {
        report.Failed("flag editor", "the main window could not be created");
        return;
    }
    PumpEditor(main);
    const auto boxes = script::MessageBoxes();
    // Exactly one message box with this wording must have appeared. The result is judged only at
    // the end, so a wrong message still lets the editing part run and leave its pictures.
    const bool saidNone = boxes.size() == 1 && boxes[0].text == u"There is no QMT-A10/A20 found.";
    Save(main, out, "afe-no-printer.png", pictures);
    DestroyWindow(main);
    PumpEditor(main);

    if (!AddEditorPrinter()) {
        report.Failed("flag editor", "no \"Velto QMT-A10\" printer to edit: " + ErrorText(GetLastError()));
        return;
    }
    script::Reset();
    // A second window is needed: the first was created before the printer existed and has been
    // destroyed.
    main = CreateEditorWindow(self, nullptr, SW_SHOW);
    PumpEditor(main);
    // The scripted reply is handed over before the menu command that opens the dialog, so that it
    // is ready when the dialog comes up. It holds references to this function's locals and must
    // therefore run before the function returns.
    script::Then([&](HWND dlg) {
        SetDlgItemTextA(dlg, IDC_NEWAPP_NAME, "DEMOAPP.EXE");
        SetDlgItemTextA(dlg, IDC_NEWAPP_MS, "00020000");
        SetDlgItemTextA(dlg, IDC_NEWAPP_LS, "00000000");
        Save(dlg, out, "afe-new-application.png", pictures);
        script::Click(GetDlgItem(dlg, IDOK));
    });
    script::ChooseMenuItem(main, IDM_NEW_APPLICATION);
    PumpEditor(main);
    script::Then([&](HWND dlg) {
        // This version is lower than the 00020000 entered with the application, though it is added
        // later, so sorting has to bring it to the front.
        SetDlgItemTextA(dlg, IDC_NEWVERSION_MS, "00010000");
        SetDlgItemTextA(dlg, IDC_NEWVERSION_LS, "00000005");
        Save(dlg, out, "afe-new-version.png", pictures);
        script::Click(GetDlgItem(dlg, IDOK));
    });
    script::ChooseMenuItem(main, IDM_NEW_VERSION);
    PumpEditor(main);
    // Labels count from 1 and bits from 0: the box at offset 3 is "04" and stands for 1 << 3.
    script::Click(GetDlgItem(main, IDC_FLAG_FIRST + 3));  // "04": 0x8
    script::Click(GetDlgItem(main, IDC_FLAG_LAST));       // "32": 0x80000000
    PumpEditor(main);
    script::ChooseMenuItem(main, IDM_SORT_VERSION);
    PumpEditor(main);
    script::AnswerMessageBox(IDOK);
    script::ChooseMenuItem(main, IDM_SAVE);
    PumpEditor(main);
    Save(main, out, "afe-main.png", pictures);
    script::Then([&](HWND dlg) {
        Save(dlg, out, "afe-about.png", pictures);
        script::Click(GetDlgItem(dlg, IDOK));
    });
    script::ChooseMenuItem(main, IDM_ABOUT);
    PumpEditor(main);
    // The list and the modified flag are read after the save but before the exit command, while
    // the window's controls still exist.
    const std::vector<std::u16string> versions = script::Items(GetDlgItem(main, IDC_VERSION_LIST));
    const bool modified = Table().modified;
    script::ChooseMenuItem(main, IDM_EXIT);
    PumpEditor(main);
    const bool closed = !IsWindow(main);
    // Must come before RemoveEditorPrinter, because the value is stored with the printer.
    const std::u16string stored = StoredAppInfo();
    RemoveEditorPrinter();
    script::Reset();

    const bool sorted = versions.size() == 2 && versions[0] == u"00010000-00000005";
    const std::string detail = "ZUDAFEN on \"Velto QMT-A10\": DEMOAPP.EXE added with versions 2.0 and 1.0.5, flags "
                               "\"04\" and \"32\" ticked, versions sorted, saved as APPINFO \"" +
                               Narrow(stored) + "\"; pictures " + pictures;
    // All five conditions must hold. A wrong APPINFO adds no phrase of its own to the failure; it
    // shows in the value quoted in the detail.
    if (saidNone && sorted && !modified && closed && stored == u"02DEMOAPP.EXE;")
        report.Done("flag editor", detail);
    else
        report.Failed("flag editor", detail + (saidNone ? "" : "; no \"no printer\" message") +
                                         (sorted ? "" : "; versions not sorted") + (modified ? "; left unsaved" : "") +
                                         (closed ? "" : "; the window stayed"));
}

}  // namespace korv::demo

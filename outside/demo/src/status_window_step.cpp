// The status window program's main window and menus, drawn by the
// program's own window code with the built presentation library: the
// window on each of its tabs in "Getting Status", the menu bar's menus, the
// system menu with "&Terminate", and the tray's two pop-up menus.
#include "status_window_step.h"

#include "menu_picture.h"
#include "plat/modules.h"
#include "plat/user.h"
#include "plat/scripted_user.h"
#include "psw.h"

namespace korv::demo {

namespace {

// The module handle may be null: the pointer is then set to null without calling GetProcAddress.
// Fn is deduced from the member passed in, so the cast follows that member's declared type and
// nothing checks it against the library's real export.
template <typename Fn>
bool Bind(HMODULE module, Fn& fn, const char* name) {
    fn = module ? reinterpret_cast<Fn>(GetProcAddress(module, name)) : nullptr;
    return fn != nullptr;
}

}  // namespace

// Works in three stages: load both libraries, bind their functions into the process-wide Psw(),
// then make the window. Each failing stage fills `why` and calls FreeBoundLibraries itself, so a
// caller that gets false has no window to close.
bool OpenStatusWindow(const std::string& builtPmn, const std::string& builtSmk, const std::u16string& printer,
                               const std::u16string& port, std::string& why) {
    PswProcess& p = Psw();
    // lstrcpynW cuts a longer name to the array size less one and still ends it with a null.
    lstrcpynW(p.printerName, printer.c_str(), int(PSW_PRINTER_CCH));
    lstrcpynW(p.portName, port.c_str(), int(PSW_PORT_CCH));
    // Both from the machine's system folder, where the demo installs them.
    p.pmn = LoadLibraryW(u"ZUD1PMN.DLL");
    // The built file is installed only when the first load fails, so a library that already loads
    // by this name is used as it is, whatever `builtPmn` points to.
    if (!p.pmn && plat::modules::InstallIntoSystemFolder(builtPmn)) p.pmn = LoadLibraryW(u"ZUD1PMN.DLL");
    p.smk = LoadLibraryW(u"ZUDSMK.DLL");
    if (!p.smk && plat::modules::InstallIntoSystemFolder(builtSmk)) p.smk = LoadLibraryW(u"ZUDSMK.DLL");
    PswFunctions& f = p.fn;
    // The && chain stops at the first function that is missing; the members after it are not
    // assigned in this call.
    bool ok = Bind(p.pmn, f.GetPSWInfo, "PSM_GetPSWInfo") && Bind(p.pmn, f.GetPSWDisplay, "PSM_GetPSWDisplay") &&
              Bind(p.pmn, f.PrinterSpecificProc, "PSM_PrinterSpecificProc") &&
              Bind(p.pmn, f.CreateToolbar, "PSM_CreateToolbar") &&
              Bind(p.pmn, f.GetMenuHelpText, "PSM_GetMenuHelpText") &&
              Bind(p.pmn, f.GetToolTipText, "PSM_GetToolTipText") && Bind(p.pmn, f.GetFileName, "PSM_GetFileName");
    ok = ok && Bind(p.smk, f.OpenPrinter, "SmPsw_OpenPrinter") && Bind(p.smk, f.ClosePrinter, "SmPsw_ClosePrinter") &&
         Bind(p.smk, f.GetPrinterStatus, "SmPsw_GetPrinterStatus") && Bind(p.smk, f.JobRequest, "SmPsw_JobRequest") &&
         Bind(p.smk, f.ChangePrinterName, "SmPsw_ChangePrinterName") &&
         Bind(p.smk, f.StartPolling, "SmPsw_StartPolling") && Bind(p.smk, f.StopPolling, "SmPsw_StopPolling");
    if (!ok) {
        // The closing phrase is always there, the first two only for a library that did not load.
        // With both loaded and one export absent, the text is that phrase alone.
        why = std::string(p.pmn ? "" : "ZUD1PMN.DLL did not load; ") +
              (p.smk ? "" : "ZUDSMK.DLL did not load (" + ErrorText(GetLastError()) + "); ") +
              "a function of the presentation library or the status manager is missing";
        FreeBoundLibraries();
        return false;
    }
    HINSTANCE instance = GetModuleHandleW(nullptr);
    if (!RegisterPswClasses(instance) || !CreatePswWindow(instance)) {
        // The error is read before the libraries are released, since releasing them may change it.
        why = "the window could not be made: " + ErrorText(GetLastError());
        FreeBoundLibraries();
        return false;
    }
    UpdateJobControls(true, true);
    ShowWindow(Win().main, SW_SHOW);
    return true;
}

bool OpenStatusWindowForStep(const std::string& step, const std::string& builtPmn, const std::string& builtSmk,
                             const std::u16string& printer, const std::u16string& port, Report& report) {
    // An empty path stands for a library that was not built and is reported as not yet there;
    // trouble after this point counts as a failure.
    if (builtPmn.empty() || builtSmk.empty()) {
        report.NotYet(step, "ZUD1PMN.DLL or ZUDSMK.DLL is not built");
        return false;
    }
    if (std::string why; !OpenStatusWindow(builtPmn, builtSmk, printer, port, why)) {
        report.Failed(step, why);
        return false;
    }
    return true;
}

void CloseStatusWindow() {
    // No status comes to this window: it need not wait for a first one.
    Win().everKeptRecord = true;
    DestroyWindow(Win().main);
    MSG msg;
    // Takes what is left in the thread's queue without dispatching it, a WM_QUIT included, so that
    // nothing left over reaches a later message loop on this thread.
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    }
}

void ShowStatusWindow(const std::filesystem::path& out, const std::string& builtPmn, const std::string& builtSmk,
                      const std::u16string& printer, const std::u16string& port, Report& report) {
    const std::string step = "status window";
    if (!OpenStatusWindowForStep(step, builtPmn, builtSmk, printer, port, report)) return;
    PswWindow& w = Win();
    std::vector<std::string> files;
    // A name enters `files` only when its picture was written; the verdict at the end rests on
    // that count.
    const auto save = [&](HWND hwnd, const std::string& name) {
        if (plat::user::SavePicture(hwnd, (out / name).string())) files.push_back(name);
    };
    const auto saveMenu = [&](HMENU menu, const std::string& name) {
        if (psw_pictures::SaveMenuPicture(menu, (out / name).string())) files.push_back(name);
    };
    // Indexed by tab number, not by the order of drawing.
    const char* tabs[] = {"status-window-printing-job.png", "status-window-printed-job.png",
                          "status-window-waiting-job.png"};
    // Tab 0 comes last, so the window is back on its first tab when the loop ends.
    for (int i : {1, 2, 0}) {
        plat::user::script::ChooseTab(w.tab, i);
        save(w.main, tabs[i]);
    }
    saveMenu(GetSubMenu(w.menu, 0), "status-window-menu-job.png");
    saveMenu(GetSubMenu(w.menu, 1), "status-window-menu-options.png");
    saveMenu(GetSubMenu(w.menu, 2), "status-window-menu-help.png");
    // With FALSE this is the window's own system menu. Like the submenus above, it belongs to the
    // window and is not destroyed here.
    saveMenu(GetSystemMenu(w.main, FALSE), "status-window-menu-system.png");
    // This menu and the next are attached to no window, so each must be destroyed here after its
    // picture.
    HMENU printers = CreatePopupMenu();
    AddProductPrinterItems(printers, IDC_TRAY_FIRST_PRINTER);
    saveMenu(printers, "status-tray-printers.png");
    DestroyMenu(printers);
    HMENU exitAll = CreatePopupMenu();
    AppendMenuW(exitAll, MF_STRING, IDC_TRAY_EXIT_ALL,
                LoadPswString(IDS_TRAY_EXIT_ALL, u"Exit all Printer Status Window").c_str());
    saveMenu(exitAll, "status-tray-exit.png");
    DestroyMenu(exitAll);

    // Comes after the last picture, because the tabs and the window's menus exist only as long as
    // the window does.
    CloseStatusWindow();
    std::string list;
    for (const std::string& f : files) list += (list.empty() ? "" : ", ") + f;
    // Nine is three tabs, four window menus and two tray menus; a picture added or dropped above
    // must change this number and the one in the failure text.
    if (files.size() == 9)
        report.Done(step, "the window in \"Getting Status\" on its three tabs, its menus, the system menu with "
                          "\"&Terminate\" and the tray's two pop-up menus: " + list);
    else
        report.Failed(step, "only " + std::to_string(files.size()) + " of 9 pictures were written: " + list);
}

}  // namespace korv::demo

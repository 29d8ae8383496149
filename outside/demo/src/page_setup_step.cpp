// The demo's look at the Page Setup page: the printer's document sheet
// opened through the spooler as an application opens it, worked by the
// scripted user, pictures of each state left beside the printed pages.
#include "page_setup_step.h"

#include <string>
#include <vector>

#include "../../../driver/ui/src/page_setup_ids.h"
#include "plat/modules.h"
#include "plat/scripted_user.h"
#include "plat/user.h"
#include "win/commctrl.h"
#include "win/prsht.h"

namespace korv::demo {

namespace script = plat::user::script;

namespace {

// The tab is clicked in the middle of its rectangle, as a user would do it. Selecting it by
// message would not send the dialog the notification that makes it switch its content. A rectangle
// from 0 to 80 across and 0 to 20 down is clicked at (40, 10). False comes back when the control
// has no such tab.
bool ClickTab(HWND dialog, int tab) {
    HWND tabs = GetDlgItem(dialog, IDC_SUMMARY_TABS);
    RECT r{};
    if (!SendMessageW(tabs, TCM_GETITEMRECT, static_cast<WPARAM>(tab), reinterpret_cast<LPARAM>(&r))) return false;
    return script::ClickAt(tabs, POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2});
}

}  // namespace

// The sheet is worked inside the handler given to WithDocumentSheet, which only gathers picture
// names and one line of text. The report is made after the sheet has closed. The sheet is left by
// Cancel, so the settings tried here are not accepted.
void ShowPageSetup(Report& report, const std::filesystem::path& out) {
    const char* step = "Page Setup page";
    if (!plat::modules::InstallIntoSystemFolder(KORV_COMPSTUI_DLL)) {
        report.Failed(step, "cannot install COMPSTUI.DLL, the common property sheet library");
        return;
    }
    std::vector<std::string> pictures;
    // Only pictures that were really saved are listed; an empty list is treated as a failure at
    // the end.
    auto save = [&](HWND window, const std::string& file) {
        if (plat::user::SavePicture(window, (out / file).string())) pictures.push_back(file);
    };
    std::string lineAt150;
    const bool opened = WithDocumentSheet(report, step, [&](HWND sheet) {
        HWND page = script::CurrentPage(sheet);
        auto item = [page](int id) { return GetDlgItem(page, id); };
        save(sheet, "page-setup.png");
        // 2 pages per sheet, landscape, bottom to top, the order box open.
        script::Choose(item(IDC_PAGE_SIZE), u"A4");
        script::Click(item(IDC_LANDSCAPE));
        script::Choose(item(IDC_PAGE_LAYOUT), u"2 Pages per Sheet");
        script::Choose(item(IDC_PAGE_ORDER), 1);
        // The list is dropped open only for the picture and closed again before other controls are
        // worked.
        SendMessageW(item(IDC_PAGE_ORDER), CB_SHOWDROPDOWN, TRUE, 0);
        save(sheet, "page-setup-2up-landscape.png");
        SendMessageW(item(IDC_PAGE_ORDER), CB_SHOWDROPDOWN, FALSE, 0);
        // One page again, on Letter, scaled by hand to 150 %.
        script::Choose(item(IDC_PAGE_LAYOUT), u"1 Page per Sheet");
        script::Click(item(IDC_PORTRAIT));
        script::Choose(item(IDC_OUTPUT_SIZE), u"Letter");
        script::Click(item(IDC_MANUAL_SCALING));
        SetDlgItemTextW(page, IDC_SCALE, u"150");
        // Paints the page and its controls at once, so that the picture shows the new scale and
        // not what was drawn before.
        RedrawWindow(page, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
        save(sheet, "page-setup-manual-150.png");
        // Copied while the page still exists, as the report that quotes it is written after the
        // sheet is gone.
        lineAt150 = Narrow(script::Text(item(IDC_PAPER_LINE)));
        // The summary on each of its tabs.
        script::Then([&](HWND dialog) {
            const char* files[] = {"view-settings-page-setup.png", "view-settings-finishing.png",
                                   "view-settings-quality.png"};
            for (int tab = 0; tab < 3; ++tab) {
                ClickTab(dialog, tab);
                save(dialog, files[tab]);
            }
            script::Click(GetDlgItem(dialog, IDC_SUMMARY_OK));
        });
        script::Click(item(IDC_VIEW_SETTINGS));
        script::PressSheetButton(sheet, PSBTN_CANCEL);
    });
    // WithDocumentSheet has already reported the failure, so nothing is added here.
    if (!opened) return;
    if (pictures.empty()) {
        report.Failed(step, "the document sheet showed nothing");
        return;
    }
    std::string list;
    for (const std::string& p : pictures) list += (list.empty() ? "" : ", ") + p;
    report.Done(step, "the document sheet opened through DocumentPropertiesW; the page by default, 2 pages per "
                      "sheet in landscape with the order box open, manual scaling at 150 % (\"" +
                          lineAt150 + "\") and View Settings on its three tabs: " + list);
}

// Opens the sheet and runs the given function on it, reporting any failure itself. The function
// has to close the sheet, because DocumentPropertiesW does not return until that happens.
bool WithDocumentSheet(Report& report, const char* step, const std::function<void(HWND sheet)>& use) {
    HANDLE printer = nullptr;
    std::u16string name = kPrinterName;
    if (!OpenPrinterW(name.data(), &printer, nullptr)) {
        report.Failed(step, "OpenPrinterW: " + ErrorText(GetLastError()));
        return false;
    }
    std::vector<BYTE> in(4096), result(4096);
    auto* dmIn = reinterpret_cast<PDEVMODEW>(in.data());
    auto* dmOut = reinterpret_cast<PDEVMODEW>(result.data());
    // Reads the printer's current settings first; they become the input from which the sheet
    // starts.
    if (DocumentPropertiesW(nullptr, printer, name.data(), dmIn, nullptr, DM_OUT_BUFFER) != IDOK) {
        report.Failed(step, "DocumentPropertiesW: " + ErrorText(GetLastError()));
        ClosePrinter(printer);
        return false;
    }
    bool shown = false;
    // Queued ahead of the prompting call, which blocks while the sheet is up. The flag records
    // that the handler was reached.
    script::Then([&](HWND sheet) {
        shown = true;
        use(sheet);
    });
    const LONG answer = DocumentPropertiesW(nullptr, printer, name.data(), dmOut, dmIn,
                                            DM_IN_PROMPT | DM_IN_BUFFER | DM_OUT_BUFFER);
    ClosePrinter(printer);
    // Only a negative answer is an error. Cancel gives IDCANCEL, which is 2, so a sheet that was
    // opened and cancelled still counts as a success.
    if (answer < 0 || !shown) {
        report.Failed(step, "the document sheet did not open (DocumentPropertiesW answered " +
                                std::to_string(answer) + ")");
        return false;
    }
    return true;
}

}  // namespace korv::demo

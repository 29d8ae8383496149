// The demo's look at user profiles: the document sheet opened through the
// spooler as an application opens it, worked by the scripted user.
#include "profiles_step.h"

#include <string>
#include <vector>

#include "../../../driver/ui/src/page_setup_ids.h"
#include "../../../driver/ui/src/profile_ids.h"
#include "page_setup_step.h"
#include "plat/scripted_user.h"
#include "plat/user.h"
#include "win/prsht.h"

namespace korv::demo {

namespace script = plat::user::script;

// Works two sheets in turn, because the second must find the profile that the first one stored.
// The pictures gathered on the way double as the check that the dialogs opened.
void ShowProfiles(Report& report, const std::filesystem::path& out) {
    const char* step = "Profiles";
    std::vector<std::string> pictures;
    auto save = [&](HWND window, const std::string& file) {
        if (plat::user::SavePicture(window, (out / file).string())) pictures.push_back(file);
    };
    // First sheet: 2 pages per sheet, stored as "Two up".
    if (!WithDocumentSheet(report, step, [&](HWND sheet) {
            const HWND page = script::CurrentPage(sheet);
            script::Choose(GetDlgItem(page, IDC_PAGE_LAYOUT), u"2 Pages per Sheet");
            // Handed over before the click on Add Profile below, since the dialog it works on
            // exists only from that click on.
            script::Then([&](HWND dlg) {
                SetDlgItemTextW(dlg, IDC_ADD_NAME, u"Two up");
                SetDlgItemTextW(dlg, IDC_ADD_COMMENT, u"Two pages on each sheet, stored by the demo");
                script::Choose(GetDlgItem(dlg, IDC_ADD_ICONS), 7);
                save(dlg, "profile-add-collapsed.png");
                script::Click(GetDlgItem(dlg, IDC_ADD_VIEW));
                save(dlg, "profile-add-expanded.png");
                script::Click(GetDlgItem(dlg, IDC_ADD_OK));
            });
            script::Click(GetDlgItem(page, IDC_PROFILE_ADD));
            // Closes the sheet, which WithDocumentSheet leaves to this function.
            script::PressSheetButton(sheet, PSBTN_OK);
        }))
        return;
    // Second sheet, on 1 page per sheet, chooses it; Edit Profile exports it.
    std::string layout;
    const std::u16string exported = u"C:\\two-up.cfg";
    // The file name is set before the sheet opens, so it is ready when Export in the Edit Profile
    // dialog asks for one.
    script::AnswerFileDialog(exported);
    if (!WithDocumentSheet(report, step, [&](HWND sheet) {
            const HWND page = script::CurrentPage(sheet);
            const HWND box = GetDlgItem(page, IDC_PROFILE);
            // The list is dropped only for the picture and folded again before an entry is chosen.
            SendMessageW(box, CB_SHOWDROPDOWN, TRUE, 0);
            save(sheet, "profile-box-dropped.png");
            SendMessageW(box, CB_SHOWDROPDOWN, FALSE, 0);
            // Chosen by position, not by title: the first entry of the box. The Page Layout text
            // read next shows what the choice did to the page and is quoted in the report.
            script::Choose(box, 0);
            layout = Narrow(script::Text(GetDlgItem(page, IDC_PAGE_LAYOUT)));
            save(sheet, "profile-chosen.png");
            script::Then([&](HWND dlg) {
                save(dlg, "profile-edit.png");
                script::Click(GetDlgItem(dlg, IDC_EDIT_EXPORT));
                script::Click(GetDlgItem(dlg, IDC_EDIT_OK));
            });
            script::Click(GetDlgItem(page, IDC_PROFILE_EDIT));
            script::PressSheetButton(sheet, PSBTN_OK);
        }))
        return;
    const DWORD exportedAttributes = GetFileAttributesW(exported.c_str());
    // Five is the full set: two of Add Profile, two of the second sheet, one of Edit Profile. If
    // Add Profile did not open, for example, only three would be left. A picture that could not be
    // written lowers the count too.
    if (pictures.size() < 5) {
        report.Failed(step, "the profile dialogs did not all open (" + std::to_string(pictures.size()) + " pictures)");
        return;
    }
    std::string list;
    for (const std::string& p : pictures) list += (list.empty() ? "" : ", ") + p;
    report.Done(step, "Add Profile stored \"Two up\" from a sheet on 2 pages per sheet; a second sheet on 1 page "
                      "per sheet chose it from the Profile box and showed Page Layout \"" +
                          layout + "\"; Edit Profile exported it to C:\\two-up.cfg (" +
                          (exportedAttributes != INVALID_FILE_ATTRIBUTES ? "written" : "missing") + "): " + list);
}

}  // namespace korv::demo

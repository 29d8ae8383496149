// The demo's look at the Quality and Finishing pages: the printer's
// document sheet opened through the spooler as an application opens it,
// worked by the scripted user, pictures of each state left beside the
// printed pages.
#include "quality_step.h"

#include <string>
#include <vector>

#include "../../../driver/ui/src/page_setup_ids.h"
#include "../../../driver/ui/src/quality_ids.h"
#include "page_setup_step.h"
#include "plat/scripted_user.h"
#include "plat/user.h"
#include "win/prsht.h"

namespace korv::demo {

namespace script = plat::user::script;

// Walks one sheet through the Quality page and its two dialogs, then the Finishing page and
// Preferences, taking a picture after each change. Choices carry over from one picture to the
// next, so the order of the steps matters.
void ShowQualityAndFinishing(Report& report, const std::filesystem::path& out) {
    const char* step = "Quality and Finishing pages";
    std::vector<std::string> pictures;
    auto save = [&](HWND window, const std::string& file) {
        // Repaints the window and its children at once, so that the picture shows the state just
        // set and not one still waiting for its paint message.
        RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
        if (plat::user::SavePicture(window, (out / file).string())) pictures.push_back(file);
    };
    std::string version;
    const bool opened = WithDocumentSheet(report, step, [&](HWND sheet) {
        // Pages are counted from 0. CurrentPage is asked only after the switch, because it answers
        // for the page then in front.
        script::ActivatePage(sheet, 2);
        HWND quality = script::CurrentPage(sheet);
        auto item = [&quality](int id) { return GetDlgItem(quality, id); };
        const struct {
            int button;
            const char* file;
        } halftonings[] = {{IDC_PATTERN1, "quality-pattern1.png"},
                           {IDC_PATTERN2, "quality-pattern2.png"},
                           {IDC_SMOOTH, "quality-smooth.png"}};
        for (const auto& h : halftonings) {
            script::Click(item(h.button));
            save(sheet, h.file);
        }
        script::Click(item(IDC_300_DPI));
        save(sheet, "quality-300dpi.png");
        // The loop above ended on Smooth; going back to Pattern 2 gives both brightness pictures
        // the same halftoning.
        script::Click(item(IDC_PATTERN2));
        SetDlgItemTextW(quality, IDC_BRIGHTNESS, u"-40");
        save(sheet, "quality-brightness-minus40.png");
        SetDlgItemTextW(quality, IDC_BRIGHTNESS, u"40");
        save(sheet, "quality-brightness-plus40.png");
        // The script for a dialog is handed over before the click that opens it, here and for More
        // Options and Preferences below.
        script::Then([&](HWND dialog) {
            version = Narrow(script::Text(GetDlgItem(dialog, IDC_ABOUT_VERSION)));
            save(dialog, "about.png");
            script::Click(GetDlgItem(dialog, IDC_ABOUT_OK));
        });
        script::Click(item(IDC_ABOUT));
        script::Then([&](HWND dialog) {
            // Position 3 is the one the report calls Dark [+1].
            script::DragTrackbar(GetDlgItem(dialog, IDC_DENSITY_SLIDER), 3);
            script::Click(GetDlgItem(dialog, IDC_TONER_SAVER));
            save(dialog, "more-options.png");
            script::Click(GetDlgItem(dialog, IDC_MORE_OPTIONS_CANCEL));
        });
        script::Click(item(IDC_MORE_OPTIONS));

        script::ActivatePage(sheet, 1);
        HWND finishing = script::CurrentPage(sheet);
        // Clicking toggles the box, so it is clicked here only when clear. Whether the sheet
        // opened collated or not, the first picture is collated and the click after it clears the
        // box for the second.
        if (!script::Checked(GetDlgItem(finishing, IDC_COLLATE))) script::Click(GetDlgItem(finishing, IDC_COLLATE));
        save(sheet, "finishing-collated.png");
        script::Click(GetDlgItem(finishing, IDC_COLLATE));
        save(sheet, "finishing-not-collated.png");
        script::Then([&](HWND dialog) {
            script::Click(GetDlgItem(dialog, IDC_NO_PAPER_CHECK));
            save(dialog, "preferences.png");
            script::Click(GetDlgItem(dialog, IDC_PREFERENCES_CANCEL));
        });
        script::Click(GetDlgItem(finishing, IDC_PREFERENCES));
        // The sheet has to be closed here; Cancel does, as the pictures are all that is wanted
        // from it.
        script::PressSheetButton(sheet, PSBTN_CANCEL);
    });
    // WithDocumentSheet has already reported the failure, so a second entry would only repeat it.
    if (!opened) return;
    if (pictures.empty()) {
        report.Failed(step, "the document sheet showed nothing");
        return;
    }
    std::string list;
    for (const std::string& p : pictures) list += (list.empty() ? "" : ", ") + p;
    report.Done(step, "the Quality page in each halftoning, with the 300-dpi badge and at brightness -40 and +40; "
                      "About (version " + version + "); More Options at Dark [+1] with Toner Saver; the Finishing "
                      "page collated and not; Preferences with the mismatch box ticked: " + list);
}

}  // namespace korv::demo

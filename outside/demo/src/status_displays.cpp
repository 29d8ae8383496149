// The demo's look at the status window's displays: every display code of
// the presentation library drawn by the display sheet, one PNG each and a
// contact sheet, left in the demo's output folder.
#include <filesystem>
#include <string>

#include "demo.h"
#include "plat/modules.h"
#include "sheet.h"

namespace korv::demo {

void ShowStatusDisplays(const std::filesystem::path& out, const std::string& builtLibrary, Report& report) {
    const char* step = "status window displays";
    if (builtLibrary.empty()) {
        report.NotYet(step, "the presentation library ZUD1PMN.DLL is not built yet");
        return;
    }
    // Into the system folder, where the status window finds it by name.
    if (!plat::modules::InstallIntoSystemFolder(builtLibrary)) {
        report.Failed(step, "cannot copy ZUD1PMN.DLL into the system folder");
        return;
    }
    HMODULE module = LoadLibraryW(u"ZUD1PMN.DLL");
    if (!module) {
        report.Failed(step, "LoadLibraryW(ZUD1PMN.DLL): " + ErrorText(GetLastError()));
        return;
    }
    const pmn_sheet::Result r = pmn_sheet::DrawAll(module, out.string());
    FreeLibrary(module);
    if (!r.error.empty()) {
        report.Failed(step, r.error);
        return;
    }
    std::string sounds;
    for (const auto& d : r.codes)
        if (d.code == 402 || d.code == 301) sounds += ", " + std::to_string(d.code) + " \"" + d.title + "\" plays " + d.sound;
    report.Done(step, std::to_string(r.codes.size()) + " displays of ZUD1PMN.DLL drawn with their icons, backgrounds, "
                      "pictures, animation frames, overlays, titles and details: " + r.codes.front().file + " ... " +
                      r.codes.back().file + ", contact sheet " + r.contactSheet + sounds);
}

}  // namespace korv::demo

// The demo's step for form overlays and user-defined forms.
#pragma once

#include <filesystem>
#include <string>

#include "demo.h"
#include "page_sink.h"

namespace korv::demo {

// A user sets a form overlay in the Overlay dialog (through the Page Setup
// page's Overlay... button when the page has it); an application prints
// three pages with it and two more at two pages per sheet with a
// background metafile, through the whole road to the simulated printer;
// an administrator binds "Form 1" to a form of the spooler in Select
// Forms. Pictures of the dialogs and the printed pages go to `out`.
void ShowOverlaysAndForms(Report& report, const std::u16string& printer, PageSink& pages,
                          const std::filesystem::path& out);

}  // namespace korv::demo

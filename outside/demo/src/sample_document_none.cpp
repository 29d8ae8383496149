// This build's platform has no printer device contexts yet.
#include "demo.h"

namespace korv::demo {

bool HavePrinterDcs() { return false; }

PrintResult PrintSampleDocument(const std::u16string&, std::string& reason) {
    reason = "the platform's GDI has no printer device contexts (CreateDCW, StartDocW) yet";
    return PrintResult::NotYet;
}

}  // namespace korv::demo

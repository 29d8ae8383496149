// A program on the framework's entry (platform_mfc_main) whose command line
// says how InitInstance ends: "false" answers FALSE; "quit N" posts WM_QUIT
// with N and answers TRUE, so Run ends with N; ExitInstance adds 100.
#include <string>

#include "mfc/mfc.h"

namespace {

class ProbeApp : public CWinApp {
  public:
    BOOL InitInstance() override {
        std::u16string line = GetCommandLineW();
        if (line.find(u"false") != std::u16string::npos) return FALSE;
        size_t quit = line.find(u"quit ");
        if (quit == std::u16string::npos) return FALSE;
        PostQuitMessage(
            std::stoi(std::string(line.begin() + static_cast<long>(quit) + 5, line.end())));
        return TRUE;
    }
    int ExitInstance() override { return CWinApp::ExitInstance() + 100; }
};

ProbeApp theApp;

}  // namespace

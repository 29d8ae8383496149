// What the test driver and the test user-interface library share with the
// tests: their settings and the calls they recorded, one line a call.
#pragma once

#include <atomic>
#include <set>
#include <string>
#include <vector>

#include "windows.h"
#include "win/ddi.h"

namespace gdifake {

struct Config {
    bool failEnableDriver = false;
    bool failEnablePDEV = false;
    bool failEnableSurface = false;
    bool failResetPDEV = false;
    bool failStartDoc = false;
    FLONG hooks = HOOK_BITBLT | HOOK_STRETCHBLT | HOOK_TEXTOUT | HOOK_PAINT | HOOK_STROKEPATH |
                  HOOK_FILLPATH | HOOK_STROKEANDFILLPATH | HOOK_COPYBITS | HOOK_STRETCHBLTROP;
    FLONG graphicsCaps = GCAPS_ALTERNATEFILL | GCAPS_WINDINGFILL | GCAPS_HORIZSTRIKE | GCAPS_OPAQUERECT;
    std::set<ULONG> decline;  // INDEX_Drv* entries that answer FALSE
    bool realizeInFill = false;  // DrvFillPath asks for the brush's realisation
    ULONG glyphMode = FO_GLYPHBITS;  // DrvGetGlyphMode's answer
    // The user-interface library.
    int failEvent = 0;            // a document event answered with failure
    bool startPageInEvent = false;  // starts the page itself at the start-page event
    bool replaceDevmode = false;    // hands other settings back at CREATEDCPRE
};

Config& Cfg();
void Log(const std::string& line);
std::vector<std::string> TakeLog();
std::atomic<int>& LivePdevs();
int& Realizations();

}  // namespace gdifake

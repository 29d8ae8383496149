// The display sheet: every display code of ZUD1PMN drawn into a window the
// way the status window shows it, saved as one PNG per code and a contact
// sheet of them all.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "plat/user.h"
#include "windows.h"

namespace pmn_sheet {

struct Drawn {
    DWORD code = 0;
    std::string file;   // the PNG's file name
    std::string title;  // the title as shown, "%s" filled
    std::string sound;  // the sound event, empty for none
};

struct Result {
    std::vector<Drawn> codes;
    std::string contactSheet;  // file name, empty when it could not be written
    std::string error;         // empty when every code was drawn and saved
};

// One display drawn into its window: the picture of the whole window and
// where its client area starts in it. The window stays until the caller
// destroys it.
struct Shot {
    HWND window = nullptr;
    plat::user::Picture picture;
    LONG clientX = 0, clientY = 0;
    std::shared_ptr<void> scene;  // what the window paints; keep it while the window lives
};
// False for a code the sheet does not know or the library does not draw.
bool DrawCode(HMODULE module, DWORD code, Shot& shot, Drawn* drawn = nullptr);
// Every code the library draws, in the display table's order.
std::vector<DWORD> Codes();

// Draws every display code with the library `module` (loaded by the caller)
// into `outDir` (a host folder): display-NNN.png per code and
// display-sheet.png.
Result DrawAll(HMODULE module, const std::string& outDir);

}  // namespace pmn_sheet

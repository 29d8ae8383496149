// Menus as pictures: a pop-up menu's items drawn the way an open menu shows
// them, in a window of their own, saved as PNG. The window system opens no
// menus on screen, so tests and the demo show them this way.
#pragma once

#include <string>

#include "windows.h"

namespace psw_pictures {

// Draws `menu` (a pop-up or a menu bar's pop-up) and saves it at a host
// path. False when the menu is empty or the file cannot be written.
bool SaveMenuPicture(HMENU menu, const std::string& hostPath);

}  // namespace psw_pictures

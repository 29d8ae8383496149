// What the sounds and the dialogs fill in.
// The window calls these at the places where they act; until they are
// built here, each one does the least that keeps the window consistent.
#include "psw.h"

void ChooseSound(DWORD) {}
void LoadSoundScheme(const std::u16string&) {}
void FreeSoundScheme() {}
void OpenHelp(HWND, UINT, ULONG_PTR) {}
INT_PTR ShowDialog(HWND, int) { return 0; }

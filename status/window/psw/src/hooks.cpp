// What the status road, the job lists, the sounds and the dialogs fill in.
// The window calls these at the places where they act; until they are
// built here, each one does the least that keeps the window consistent.
#include "psw.h"

void ChooseSound(DWORD) {}
void LoadSoundScheme(const std::u16string&) {}
void FreeSoundScheme() {}
void OpenHelp(HWND, UINT, ULONG_PTR) {}
INT_PTR ShowDialog(HWND, int) { return 0; }
void JobCommand(UINT) {}
void FillJobDisplayInfo(NMLVDISPINFOW*, bool) {}
void ReadWaitingSelection() {}
void ClearWaitingSelection() { Win().waitingSelected = 0; }
void ResetPrintedHistory() {}
void RefreshCurrentJobRows() {}

// Temporary until the job lists land: the printed-job history is theirs.
// Weak, so that their definition replaces it without touching this file.
__attribute__((weak)) void AddPrintedJob(LPCWSTR) {}

// What the status road, the job lists, the sounds and the dialogs fill in.
// The window calls these at the places where they act; until they are
// built here, each one does the least that keeps the window consistent.
#include "psw.h"

bool HandleStatusCopyData(HWND, const COPYDATASTRUCT*, WPARAM) { return false; }
void HandlePswTimer(HWND, UINT) {}
void JobCommand(UINT) {}
void FillJobDisplayInfo(NMLVDISPINFOW*, bool) {}
void ReadWaitingSelection() {}
void ClearWaitingSelection() { Win().waitingSelected = 0; }
void ResetPrintedHistory() {}
void RefreshCurrentJobRows() {}

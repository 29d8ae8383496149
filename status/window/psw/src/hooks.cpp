// What the status road, the job lists, the sounds and the dialogs fill in.
// The window calls these at the places where they act; until they are
// built here, each one does the least that keeps the window consistent.
#include "psw.h"

bool HandleStatusCopyData(HWND, const COPYDATASTRUCT*, WPARAM) { return false; }
void HandlePswTimer(HWND, UINT) {}
void ChooseSound(DWORD) {}
void LoadSoundScheme(const std::u16string&) {}
void FreeSoundScheme() {}
void OpenHelp(HWND, UINT, ULONG_PTR) {}
INT_PTR ShowDialog(HWND, int) { return 0; }

// Stand-ins until the status road keeps the current job's document name
// and computes the time left: the stored record's document name, and no
// time left (the finish time is now). Weak, so that the status road's own
// definitions replace them without touching this file.
__attribute__((weak)) std::u16string KeptDocumentName() {
    const std::vector<BYTE>& r = Win().record;
    if (r.size() < sizeof(EMON_STATUS_BLOB)) return {};
    return RecordString(reinterpret_cast<const EMON_STATUS_BLOB*>(r.data())->pszDocument).substr(0, 259);
}
__attribute__((weak)) PswTimeLeft ComputeTimeLeft() {
    SYSTEMTIME now{};
    GetLocalTime(&now);
    return PswTimeLeft{0, now.wHour, now.wMinute, now.wSecond};
}

// MoveFileEx for the 8-bit programs: names in the system code page.
#include "plat/machine.h"
#include "win/file.h"

BOOL WINAPI MoveFileExA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName, DWORD dwFlags) {
    if (!lpExistingFileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const std::u16string from = plat::machine::FromAnsi(lpExistingFileName);
    // A null target stays null: it deletes at the restart.
    const std::u16string to = lpNewFileName ? plat::machine::FromAnsi(lpNewFileName) : std::u16string();
    return MoveFileExW(from.c_str(), lpNewFileName ? to.c_str() : nullptr, dwFlags);
}

// The 8-bit message box: texts in the system code page, shown as the
// UTF-16 one shows them.
#include "plat/machine.h"
#include "windows.h"

int WINAPI MessageBoxA(HWND hWnd, LPCSTR lpText, LPCSTR lpCaption, UINT uType) {
    const std::u16string text = lpText ? plat::machine::FromAnsi(lpText) : std::u16string();
    const std::u16string caption =
        lpCaption ? plat::machine::FromAnsi(lpCaption) : std::u16string();
    return MessageBoxW(hWnd, lpText ? text.c_str() : nullptr, lpCaption ? caption.c_str() : nullptr,
                       uType);
}

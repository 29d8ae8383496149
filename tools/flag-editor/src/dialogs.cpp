// The editor's dialogs and the hexadecimal filter of their version edits.
#include "dialogs.h"

#include <cstdio>
#include <cstdlib>

#include "afe.h"

namespace {

// The module whose resources hold the dialog templates: the owner window's, or the running
// program's when there is no owner.
HINSTANCE Instance(HWND owner) {
    return owner ? reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(owner, GWLP_HINSTANCE)) : GetModuleHandleA(nullptr);
}

std::string ItemText(HWND dlg, int id) {
    // Room for 161 bytes and the terminator; a longer text is cut there.
    char text[kMaxNameBytes * 2 + 2] = {};
    GetDlgItemTextA(dlg, id, text, sizeof text);
    return text;
}

// "%X" of an edit; an empty one gives 0.
DWORD HexOf(HWND dlg, int id) { return static_cast<DWORD>(std::strtoul(ItemText(dlg, id).c_str(), nullptr, 16)); }

// Every change of a version edit is filtered; a refused character beeps.
void FilterHex(HWND dlg, int id) {
    // Setting the cleaned text raises EN_CHANGE again and re-enters this function. That second
    // pass finds nothing to remove and returns, which ends the recursion. Typing "12G4" beeps once
    // and leaves "124".
    const std::string text = ItemText(dlg, id);
    const std::string clean = HexOnly(text);
    if (clean == text) return;
    MessageBeep(MB_ICONEXCLAMATION);
    SetDlgItemTextA(dlg, id, clean.c_str());
    // Replacing the text puts the caret at the start, so it is moved behind the last digit for
    // typing to go on.
    SendDlgItemMessageA(dlg, id, EM_SETSEL, clean.size(), clean.size());
}

// The file version of a program, 0.0 without version information.
void FileVersion(LPCSTR path, DWORD& ms, DWORD& ls) {
    // Cleared first, so each early return below reports 0.0.
    ms = ls = 0;
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeA(path, &handle);
    if (!size) return;
    std::string block(size, '\0');
    if (!GetFileVersionInfoA(path, 0, size, block.data())) return;
    VS_FIXEDFILEINFO* info = nullptr;
    UINT length = 0;
    // The returned pointer points into the block, so the numbers are copied out before the block
    // is destroyed.
    if (VerQueryValueA(block.data(), "\\", reinterpret_cast<LPVOID*>(&info), &length) && info &&
        length >= sizeof(VS_FIXEDFILEINFO)) {
        ms = info->dwFileVersionMS;
        ls = info->dwFileVersionLS;
    }
}

void Browse(HWND dlg) {
    char path[MAX_PATH] = {};
    OPENFILENAMEA ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = dlg;
    // Pairs of label and pattern, each ended by a null. The literal's own terminator supplies the
    // second null that closes the list.
    ofn.lpstrFilter = "Executable Files(*.exe)\0*.exe\0All Files(*.*)\0*.*\0";
    // Both input and output: the zeroed buffer makes the dialog open without a proposed name.
    ofn.lpstrFile = path;
    ofn.nMaxFile = sizeof path;
    ofn.lpstrTitle = "Select Application";
    ofn.lpstrDefExt = "exe";
    ofn.Flags = OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST;
    if (!GetOpenFileNameA(&ofn)) return;
    // Only the file name without its folder goes into the edit: for "C:\APPS\WORD.EXE" the offset
    // is 8, which leaves "WORD.EXE".
    SetDlgItemTextA(dlg, IDC_NEWAPP_NAME, path + ofn.nFileOffset);
    DWORD ms = 0, ls = 0;
    FileVersion(path, ms, ls);
    char number[16];
    // Eight padded digits fit the edits' limit and pass the hexadecimal filter unchanged.
    std::snprintf(number, sizeof number, "%08X", static_cast<unsigned>(ms));
    SetDlgItemTextA(dlg, IDC_NEWAPP_MS, number);
    std::snprintf(number, sizeof number, "%08X", static_cast<unsigned>(ls));
    SetDlgItemTextA(dlg, IDC_NEWAPP_LS, number);
}

INT_PTR CALLBACK NewApplicationProc(HWND dlg, UINT msg, WPARAM wParam, LPARAM lParam) {
    // Null for messages that arrive before WM_INITDIALOG has stored the pointer, so it is used
    // only in the IDOK branch.
    auto* in = reinterpret_cast<NewApplicationInput*>(GetWindowLongPtrW(dlg, DWLP_USER));
    switch (msg) {
        case WM_INITDIALOG:
            SetWindowLongPtrW(dlg, DWLP_USER, lParam);
            SendDlgItemMessageA(dlg, IDC_NEWAPP_NAME, EM_LIMITTEXT, kMaxNameBytes, 0);
            // Eight hexadecimal digits fill a DWORD exactly, so typed input cannot overflow the
            // conversion in HexOf.
            SendDlgItemMessageA(dlg, IDC_NEWAPP_MS, EM_LIMITTEXT, 8, 0);
            SendDlgItemMessageA(dlg, IDC_NEWAPP_LS, EM_LIMITTEXT, 8, 0);
            return TRUE;
        case WM_COMMAND:
            switch (LOWORD(wParam)) {
                case IDC_NEWAPP_MS:
                case IDC_NEWAPP_LS:
                    if (HIWORD(wParam) == EN_CHANGE) FilterHex(dlg, LOWORD(wParam));
                    return TRUE;
                case IDC_BROWSE: Browse(dlg); return TRUE;
                case IDOK: {
                    const std::string name = ItemText(dlg, IDC_NEWAPP_NAME);
                    // A refusal returns without EndDialog, so the dialog stays open with its texts
                    // for the user to correct.
                    if (name.empty()) {
                        Say(dlg, "Application is NULL\nSet Application");
                        return TRUE;
                    }
                    // The semicolon ends each name in the APPINFO text, so one inside a name would
                    // split it. Other refusals, such as a name that already exists, are not
                    // checked here.
                    if (name.find(';') != std::string::npos) {
                        Say(dlg, RefusalText(Refusal::Semicolon), MB_OK | MB_ICONEXCLAMATION);
                        return TRUE;
                    }
                    // The caller's structure is written only here, so cancelling leaves it as it
                    // was.
                    in->name = name;
                    in->VersionMS = HexOf(dlg, IDC_NEWAPP_MS);
                    in->VersionLS = HexOf(dlg, IDC_NEWAPP_LS);
                    EndDialog(dlg, IDOK);
                    return TRUE;
                }
                case IDCANCEL: EndDialog(dlg, IDCANCEL); return TRUE;
                default: return FALSE;
            }
        default: return FALSE;
    }
}

struct VersionInput {
    DWORD ms = 0, ls = 0;
};

INT_PTR CALLBACK NewVersionProc(HWND dlg, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case WM_INITDIALOG:
            SetWindowLongPtrW(dlg, DWLP_USER, lParam);
            SendDlgItemMessageA(dlg, IDC_NEWVERSION_MS, EM_LIMITTEXT, 8, 0);
            SendDlgItemMessageA(dlg, IDC_NEWVERSION_LS, EM_LIMITTEXT, 8, 0);
            return TRUE;
        case WM_COMMAND:
            switch (LOWORD(wParam)) {
                case IDC_NEWVERSION_MS:
                case IDC_NEWVERSION_LS:
                    if (HIWORD(wParam) == EN_CHANGE) FilterHex(dlg, LOWORD(wParam));
                    return TRUE;
                case IDOK: {
                    auto* in = reinterpret_cast<VersionInput*>(GetWindowLongPtrW(dlg, DWLP_USER));
                    in->ms = HexOf(dlg, IDC_NEWVERSION_MS);
                    in->ls = HexOf(dlg, IDC_NEWVERSION_LS);
                    EndDialog(dlg, IDOK);
                    return TRUE;
                }
                case IDCANCEL: EndDialog(dlg, IDCANCEL); return TRUE;
                default: return FALSE;
            }
        default: return FALSE;
    }
}

INT_PTR CALLBACK AboutProc(HWND dlg, UINT msg, WPARAM wParam, LPARAM) {
    if (msg == WM_INITDIALOG) return TRUE;
    // IDCANCEL also arrives for the Esc key, so it is taken even without a button of that id.
    if (msg == WM_COMMAND && (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL)) {
        EndDialog(dlg, LOWORD(wParam));
        return TRUE;
    }
    return FALSE;
}

}  // namespace

// Keeps the digits in their order and case, since strtoul reads both cases. A typed prefix loses
// only its letter: "0x1F" becomes "01F".
std::string HexOnly(const std::string& text) {
    std::string out;
    for (char c : text)
        if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f')) out += c;
    return out;
}

bool AskNewApplication(HWND owner, NewApplicationInput& in) {
    // The dialog is modal, so the caller's structure outlives each use of its address. A dialog
    // that cannot be created returns something other than IDOK and counts as cancelled.
    return DialogBoxParamA(Instance(owner), "NEWAPPLICATION", owner, NewApplicationProc,
                           reinterpret_cast<LPARAM>(&in)) == IDOK;
}

bool AskNewVersion(HWND owner, DWORD& ms, DWORD& ls) {
    // The dialog fills this local copy, so ms and ls change only after OK.
    VersionInput in;
    if (DialogBoxParamA(Instance(owner), "NEWVERSION", owner, NewVersionProc, reinterpret_cast<LPARAM>(&in)) != IDOK)
        return false;
    ms = in.ms;
    ls = in.ls;
    return true;
}

void ShowAbout(HWND owner) { DialogBoxParamA(Instance(owner), "ABOUT", owner, AboutProc, 0); }

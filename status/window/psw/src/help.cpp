// Help of the status window and its dialogs: the help file of the
// printer's model group in the driver directory's "3" folder, and the
// help ids of the dialogs' controls.
#include "dialog_ids.h"
#include "options.h"

namespace {

struct ControlHelp {
    int control;
    DWORD help;
};
constexpr ControlHelp kDialogHelp[] = {
    {IDC_OPT_DISPLAY_GROUP, 3211}, {IDC_OPT_SHOW_PRINTING, 3210}, {IDC_OPT_SHOW_ERRORS, 3210},
    {IDC_OPT_SOUND_GROUP, 3221},   {IDC_OPT_SOUND_ALL, 3220},     {IDC_OPT_SOUND_WARNINGS, 3220},
    {IDC_OPT_SOUND_NONE, 3220},    {IDC_OPT_SCHEME, 3220},        {IDC_OPT_SCHEME_LABEL, 3220},
    {IDC_OPT_ON_TOP, 3240},        {IDC_OPT_SENSE_GROUP, 3231},   {IDC_OPT_SENSE_ALWAYS, 3230},
    {IDC_OPT_SENSE_PRINTING, 3230}, {IDC_PORT_GROUP, 3300},       {IDC_PORT_STANDARD, 3310},
    {IDC_PORT_ECP_LABEL, 3320},    {IDC_PORT_ECP, 3330},          {IDC_PORT_ECP_DMA, 3340},
};

// The control under a screen point of a dialog (the dialog itself when
// none is there). A group box holds its buttons inside its own rectangle,
// so the smallest control that holds the point is the one meant; disabled
// controls count too.
HWND ControlAt(HWND dialog, POINT screen) {
    HWND best = dialog;
    LONGLONG bestArea = 0;
    for (HWND child = GetWindow(dialog, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        RECT r{};
        if (!IsWindowVisible(child) || !GetWindowRect(child, &r)) continue;
        if (screen.x < r.left || screen.x >= r.right || screen.y < r.top || screen.y >= r.bottom) continue;
        const LONGLONG area = LONGLONG(r.right - r.left) * (r.bottom - r.top);
        if (best == dialog || area < bestArea) {
            best = child;
            bestArea = area;
        }
    }
    return best;
}

void ContextHelp(HWND control) {
    const int id = GetDlgCtrlID(control);
    const DWORD help = DialogHelpId(id);
    if (!help) return;
    DWORD pairs[4] = {DWORD(id), help, 0, 0};
    OpenHelp(control, HELP_CONTEXTMENU, reinterpret_cast<ULONG_PTR>(pairs));
}

}  // namespace

DWORD DialogHelpId(int control) {
    for (const ControlHelp& c : kDialogHelp)
        if (c.control == control) return c.help;
    return 0;
}

std::u16string HelpFilePath() {
    PswProcess& p = Psw();
    if (!p.fn.GetFileName) return {};
    WCHAR file[MAX_PATH] = {};
    if (!p.fn.GetFileName(p.isSecondModelGroup ? PSM_FILE_HELP_ALT : PSM_FILE_HELP, file, MAX_PATH) || !file[0])
        return {};
    DWORD needed = 0;
    GetPrinterDriverDirectoryW(nullptr, nullptr, 1, nullptr, 0, &needed);
    if (!needed) return {};
    std::vector<BYTE> directory(needed + sizeof(WCHAR), 0);
    if (!GetPrinterDriverDirectoryW(nullptr, nullptr, 1, directory.data(), needed, &needed)) return {};
    const std::u16string folder = reinterpret_cast<const char16_t*>(directory.data());
    if (folder.empty()) return {};
    return folder + u"\\3\\" + file;
}

void OpenHelp(HWND hwnd, UINT command, ULONG_PTR data) {
    const std::u16string path = HelpFilePath();
    if (path.empty()) return;
    switch (command) {
    case HELP_QUIT:
    case HELP_INDEX:
    case HELP_FINDER: data = 0; break;
    case HELP_CONTEXTPOPUP:  // data: the help id
    case HELP_CONTEXTMENU:   // data: (control id, help id) pairs up to a zero pair
        break;
    case HELP_PARTIALKEY: data = reinterpret_cast<ULONG_PTR>(u""); break;
    default:
        command = HELP_INDEX;
        data = 0;
        break;
    }
    WinHelpW(hwnd, path.c_str(), command, data);
}

bool HandleDialogHelp(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
    case WM_HELP: {
        const auto* info = reinterpret_cast<const HELPINFO*>(lParam);
        const int id = info ? info->iCtrlId : 0;
        const DWORD help = DialogHelpId(id);
        // A control without a help id of its own opens the finder.
        if (id > 2 && help) OpenHelp(static_cast<HWND>(info->hItemHandle), HELP_CONTEXTPOPUP, help);
        else OpenHelp(dialog, HELP_FINDER, 0);
        return true;
    }
    case WM_CONTEXTMENU: {
        HWND control = reinterpret_cast<HWND>(wParam);
        if (!control || control == dialog) control = ControlAt(dialog, {PointX(lParam), PointY(lParam)});
        if (control != dialog) ContextHelp(control);
        return true;
    }
    case WM_RBUTTONUP: {
        POINT screen{PointX(lParam), PointY(lParam)};
        ClientToScreen(dialog, &screen);
        HWND control = ControlAt(dialog, screen);
        if (control != dialog) ContextHelp(control);
        return true;
    }
    default: return false;
    }
}

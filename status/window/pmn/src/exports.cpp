// The seven entry points the status window binds by name, and the entry
// routine.
#include <cstring>
#include <iterator>

#include "display_code.h"
#include "display_table.h"
#include "korv/psw.h"
#include "plat/export.h"
#include "windows.h"
#include "win/commctrl.h"

namespace {

HMODULE g_module = nullptr;

struct FileName {
    int kind;
    LPCWSTR name;
};
constexpr FileName kFileNames[] = {
    {PSM_FILE_LANGUAGE, u"ZUDEMN.DLL"}, {PSM_FILE_HELP, u"ZUD1.HLP"}, {PSM_FILE_HELP_ALT, u"ZUD1A.HLP"}};

struct IdPair {
    UINT from;
    UINT to;
};
// Help texts of the status bar, by command.
constexpr IdPair kCommandHelp[] = {
    {PSW_CMD_PAUSE, 5001},        {PSW_CMD_RESUME, 5002},      {PSW_CMD_FORCE, 5003},
    {PSW_CMD_DELETE, 5004},       {PSW_CMD_CLEANING, 5008},    {PSW_CMD_STATUS_OPTIONS, 5006},
    {PSW_CMD_HELP_TOPICS, 5010},  {PSW_CMD_ABOUT, 5011},       {PSW_CMD_PORT_SETTING, 5007},
    {PSW_CMD_TERMINATE, 5019},    {SC_SIZE, 5015},             {SC_MOVE, 5014},
    {SC_MINIMIZE, 5016},          {SC_MAXIMIZE, 5017},         {SC_CLOSE, 5018},
    {SC_RESTORE, 5013},
};
// Help texts of the menu bar's popups, by position.
constexpr UINT kPopupHelp[] = {5000, 5005, 5009};
constexpr UINT kSystemMenuHelp = 5012;
constexpr IdPair kToolTips[] = {
    {PSW_CMD_PAUSE, 5100}, {PSW_CMD_RESUME, 5101}, {PSW_CMD_FORCE, 5102}, {PSW_CMD_DELETE, 5103}};

template <size_t N>
UINT Lookup(const IdPair (&table)[N], UINT from) {
    for (const IdPair& p : table)
        if (p.from == from) return p.to;
    return PSM_NO_TEXT;
}

}  // namespace

// kind: which file; size: the buffer's size in characters. A buffer too
// small for the name gets an empty string (when it has room for one).
KORV_EXPORT BOOL WINAPI PSM_GetFileName(int kind, LPWSTR name, int size) {
    LPCWSTR found = nullptr;
    for (const FileName& f : kFileNames)
        if (f.kind == kind) found = f.name;
    if (!name || size <= 0) return FALSE;
    name[0] = 0;
    if (!found) return FALSE;
    const size_t length = std::char_traits<char16_t>::length(found);
    if (length + 1 > static_cast<size_t>(size)) return FALSE;
    std::memcpy(name, found, (length + 1) * sizeof(WCHAR));
    return TRUE;
}

KORV_EXPORT BOOL WINAPI PSM_GetPSWInfo(PSW_LAYOUT* layout) {
    if (!layout) return FALSE;
    *layout = PSW_LAYOUT_VALUES;
    return TRUE;
}

KORV_EXPORT HWND WINAPI PSM_CreateToolbar(HWND parent, int) {
    const TBBUTTON buttons[] = {
        {0, PSW_CMD_PAUSE, TBSTATE_ENABLED, BTNS_BUTTON, {}, 0, 0},
        {1, PSW_CMD_RESUME, TBSTATE_ENABLED, BTNS_BUTTON, {}, 0, 0},
        {2, PSW_CMD_DELETE, TBSTATE_ENABLED, BTNS_BUTTON, {}, 0, 0},
    };
    HWND bar = CreateToolbarEx(parent, WS_CHILD | TBSTYLE_TOOLTIPS | CCS_NODIVIDER | CCS_NORESIZE, PSW_TOOLBAR_ID, 3,
                               g_module, PSW_BMP_TOOLBAR, buttons, 3, 16, 16, 16, 16, sizeof(TBBUTTON));
    if (bar) SetWindowPos(bar, nullptr, 0, 0, 73, 24, SWP_SHOWWINDOW | SWP_NOACTIVATE | SWP_NOZORDER);
    return bar;
}

// record: an EMON_STATUS_BLOB (kind 0) or SM_PSEUDO_STATUS (kind 1) that the
// caller has validated; only the 124-byte head of a status is read.
KORV_EXPORT BOOL WINAPI PSM_GetPSWDisplay(HMODULE module, DWORD previousCode, const void* record,
                                          PSW_DISPLAY* display, int kind) {
    if (!display) return FALSE;
    DWORD code = 101, pagesPrinted = 0;
    if (record) {
        if (kind == PSM_RECORD_STATUS) {
            const auto* status = static_cast<const EMON_STATUS_BLOB*>(record);
            code = pmn::GetDisplayCode(*status);
            pagesPrinted = status->dwPagesPrinted;
        } else if (kind == PSM_RECORD_PSEUDO) {
            code = pmn::GetPseudoDisplayCode(static_cast<const SM_PSEUDO_STATUS*>(record)->dwState);
        } else {
            return FALSE;
        }
    }
    return pmn::FillDisplay(module, previousCode, code, pagesPrinted, *display) ? TRUE : FALSE;
}

KORV_EXPORT UINT WINAPI PSM_GetMenuHelpText(HWND window, UINT item, UINT flags, HMENU menu) {
    if (flags & MF_POPUP) {
        if (menu != GetMenu(window)) return kSystemMenuHelp;
        return item < std::size(kPopupHelp) ? kPopupHelp[item] : PSM_NO_TEXT;
    }
    return Lookup(kCommandHelp, item);
}

KORV_EXPORT UINT WINAPI PSM_GetToolTipText(UINT command) { return Lookup(kToolTips, command); }

KORV_EXPORT DWORD WINAPI PSM_PrinterSpecificProc(DWORD_PTR, DWORD_PTR) { return 1; }

// Initialises the common controls once; a second attach (or any other
// reason) is refused.
KORV_EXPORT BOOL WINAPI DLLMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason != DLL_PROCESS_ATTACH || g_module) return FALSE;
    InitCommonControls();
    g_module = reinterpret_cast<HMODULE>(instance);
    return TRUE;
}

// The Status Options, Port Setting and About dialogs. Status Options works
// on copies of the window's settings and stores them only on OK; the window
// then asks the status manager to follow a changed status sense and places
// itself on top or not (command 120 of the main window).
#include "dialog_ids.h"
#include "korv/emon.h"
#include "options.h"

namespace {

// Ends in a backslash because PortSettingsKey appends "LPT", the digit and the colon directly to
// it.
constexpr char16_t kPortRoot[] = u"SOFTWARE\\Velto\\KORV\\Monitors\\KORV Monitor\\";
constexpr DWORD kJsPrinting = 1u << 3;
constexpr DWORD kAttributeEcp = 1u << 2;
constexpr DWORD kAttributeEcpDma = 1u << 3;

// Gives the text of a REG_SZ value, or an empty string when the value is missing, has another type
// or does not fit the buffer. Callers can't tell these cases apart: InstalledSoundSchemes treats
// them all as "no title".
std::u16string ReadString(HKEY key, LPCWSTR value) {
    WCHAR data[PSW_SOUND_PATH_CCH + 2] = {};
    // The size offered is one character less than the zeroed buffer holds. Registry strings may be
    // stored without a terminator, and the spare character then still ends the text.
    DWORD size = (PSW_SOUND_PATH_CCH + 1) * sizeof(WCHAR), type = 0;
    if (RegQueryValueExW(key, value, nullptr, &type, reinterpret_cast<BYTE*>(data), &size) != ERROR_SUCCESS ||
        type != REG_SZ)
        return {};
    return data;
}

// Shared reader behind ReadPortCurrentMode and ReadPortAttribute. A port without a settings key
// name, a key that can't be opened and a value that isn't a four-byte REG_DWORD all end in the
// default, so callers get no error to handle.
DWORD ReadPortValue(LPCWSTR port, LPCWSTR value, DWORD defaultValue) {
    const std::u16string key = PortSettingsKey(port);
    HKEY k = nullptr;
    // Reading leaves a missing key missing.
    if (key.empty() || RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS)
        return defaultValue;
    DWORD data = 0, size = sizeof data, type = 0;
    const LONG rc = RegQueryValueExW(k, value, nullptr, &type, reinterpret_cast<BYTE*>(&data), &size);
    RegCloseKey(k);
    return rc == ERROR_SUCCESS && type == REG_DWORD && size == sizeof data ? data : defaultValue;
}

// Creates the key if needed and stores the mode under "Mode". The dialog reads "CurrentMode", so
// this write alone doesn't change what ReadPortCurrentMode returns. False covers a port without a
// key name as well as a refused create or write; CommitPortSetting answers each with the
// administrator message.
bool WritePortMode(LPCWSTR port, DWORD mode) {
    const std::u16string key = PortSettingsKey(port);
    HKEY k = nullptr;
    if (key.empty() || RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &k,
                                       nullptr) != ERROR_SUCCESS)
        return false;
    const bool ok = RegSetValueExW(k, u"Mode", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&mode), sizeof mode) ==
                    ERROR_SUCCESS;
    RegCloseKey(k);
    return ok;
}

// "Sound" beside the other per-user values; the key is made for a fresh user.
void WriteSoundChoice(LPCWSTR printer, const std::u16string& scheme) {
    HKEY k = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, UserSettingsKey(printer).c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &k,
                        nullptr) != ERROR_SUCCESS)
        return;
    // The byte count includes the terminator, as REG_SZ data should: a key of 8 characters is
    // stored as 18 bytes.
    RegSetValueExW(k, u"Sound", 0, REG_SZ, reinterpret_cast<const BYTE*>(scheme.c_str()),
                   DWORD((scheme.size() + 1) * sizeof(char16_t)));
    RegCloseKey(k);
}

// Only informs. Both callers carry on afterwards, so the dialog still closes with IDOK and just
// the refused setting keeps its old value.
void ShowAdminMessage(HWND owner, UINT id, const char16_t* fallback) {
    MessageBoxW(owner, LoadPswString(id, fallback).c_str(), LoadPswString(IDS_TRAY_TIP, u"Printer Status Window").c_str(),
                MB_OK | MB_ICONINFORMATION);
}

// ---- Status Options ----

struct OptionsCopy {
    DWORD showing = 0, soundMessage = 0, statusSense = 1, alwaysOnTop = 0;
    int scheme = CB_ERR;  // the combo's selection
};
// File-level state that InitStatusOptions refills each time the dialog opens, so choices left
// behind by Cancel don't reach the next opening. It serves one open Status Options dialog at a
// time.
OptionsCopy g_options;

// Fills the copy from the window, sets the controls from the copy, then disables what this printer
// or computer can't use. The radio buttons only mirror the copy; CommitStatusOptions doesn't read
// them back.
void InitStatusOptions(HWND dialog) {
    const PswWindow& w = Win();
    // The values are matched to the fields of OptionsCopy by position, so a field added or moved
    // there must be added or moved here too. The selection stays CB_ERR until the combo has been
    // filled below.
    g_options = {w.showing, w.soundMessage, w.statusSense, w.alwaysOnTop, CB_ERR};
    // CheckRadioButton clears every button in the id range before it checks one, so the ids of
    // each group must stay consecutive and in this order.
    CheckRadioButton(dialog, IDC_OPT_SHOW_PRINTING, IDC_OPT_SHOW_ERRORS,
                     g_options.showing == 1 ? IDC_OPT_SHOW_ERRORS : IDC_OPT_SHOW_PRINTING);
    // 1 selects warnings and 2 selects none; 0 and any other number show as all sounds. The copy
    // keeps the number it was given until a button is clicked.
    const int sound = g_options.soundMessage == 1 ? IDC_OPT_SOUND_WARNINGS
                      : g_options.soundMessage == 2 ? IDC_OPT_SOUND_NONE
                                                    : IDC_OPT_SOUND_ALL;
    CheckRadioButton(dialog, IDC_OPT_SOUND_ALL, IDC_OPT_SOUND_NONE, sound);
    CheckRadioButton(dialog, IDC_OPT_SENSE_ALWAYS, IDC_OPT_SENSE_PRINTING,
                     g_options.statusSense ? IDC_OPT_SENSE_ALWAYS : IDC_OPT_SENSE_PRINTING);
    CheckDlgButton(dialog, IDC_OPT_ON_TOP, g_options.alwaysOnTop == 1 ? BST_CHECKED : BST_UNCHECKED);

    HWND combo = GetDlgItem(dialog, IDC_OPT_SCHEME);
    std::u16string chosenTitle;
    const std::u16string chosenKey = ReadSoundScheme(Psw().printerName);
    for (const SoundSchemeChoice& s : InstalledSoundSchemes()) {
        SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s.title.c_str()));
        // The user's setting names a scheme by its key, while the combo shows titles. The first
        // key that matches, ignoring case, supplies the title to look for.
        if (chosenTitle.empty() && lstrcmpiW(s.key.c_str(), chosenKey.c_str()) == 0) chosenTitle = s.title;
    }
    // Exact: a prefix would pick "Standard" for "Standard Quiet".
    LRESULT item = chosenTitle.empty()
                       ? CB_ERR
                       : SendMessageW(combo, CB_FINDSTRINGEXACT, WPARAM(-1), reinterpret_cast<LPARAM>(chosenTitle.c_str()));
    // With no stored scheme, or one that is no longer installed, the first entry is selected, and
    // OK then stores that entry as the user's choice.
    if (item == CB_ERR) item = 0;
    SendMessageW(combo, CB_SETCURSEL, WPARAM(item), 0);
    // Read back rather than taken from item: with no scheme installed the combo is empty, the
    // selection fails, and CB_ERR here makes the commit leave the scheme alone.
    g_options.scheme = int(SendMessageW(combo, CB_GETCURSEL, 0, 0));

    // Without a wave device the sound controls are greyed but still show their values, and OK
    // writes those values back.
    const BOOL sounds = w.waveDevices != 0;
    for (int id : {IDC_OPT_SOUND_ALL, IDC_OPT_SOUND_WARNINGS, IDC_OPT_SOUND_NONE, IDC_OPT_SCHEME, IDC_OPT_SCHEME_LABEL})
        EnableWindow(GetDlgItem(dialog, id), sounds);
    // The choice of when to watch the status is offered just for ports that aren't remote.
    const BOOL sense = w.portKind != PSW_PORT_REMOTE;
    for (int id : {IDC_OPT_SENSE_ALWAYS, IDC_OPT_SENSE_PRINTING}) EnableWindow(GetDlgItem(dialog, id), sense);
}

// Runs on OK only. Showing, sound and on-top go to the window and to the user's settings without a
// check; status sense changes in the window only after its write succeeded, so the window never
// runs with a value that wasn't stored. A refusal there doesn't stop the scheme from being saved
// below.
void CommitStatusOptions(HWND dialog) {
    PswWindow& w = Win();
    LPCWSTR printer = Psw().printerName;
    w.showing = g_options.showing;
    w.soundMessage = g_options.soundMessage;
    w.alwaysOnTop = g_options.alwaysOnTop;
    WriteUserSetting(printer, u"Showing", w.showing);
    WriteUserSetting(printer, u"SoundMessage", w.soundMessage);
    WriteUserSetting(printer, u"AlwaysOnTop", w.alwaysOnTop);
    // The machine-wide value changes only where the user may write it.
    if (g_options.statusSense != w.statusSense) {
        if (WriteStatusSense(printer, g_options.statusSense))
            w.statusSense = g_options.statusSense;
        else
            ShowAdminMessage(dialog, IDS_ONLY_ADMIN_STATUS_SENSE,
                             u"Only an administrator can change how the printer's status is watched. The setting "
                             u"stays as it was.");
    }
    HWND combo = GetDlgItem(dialog, IDC_OPT_SCHEME);
    if (g_options.scheme == CB_ERR) return;
    const LRESULT length = SendMessageW(combo, CB_GETLBTEXTLEN, WPARAM(g_options.scheme), 0);
    if (length == CB_ERR) return;
    // CB_GETLBTEXTLEN doesn't count the terminator that CB_GETLBTEXT writes. A title of 8
    // characters gets a buffer of 9 and is cut back to 8, as a trailing null would otherwise stay
    // part of the string.
    std::u16string title(size_t(length) + 1, u'\0');
    SendMessageW(combo, CB_GETLBTEXT, WPARAM(g_options.scheme), reinterpret_cast<LPARAM>(title.data()));
    title.resize(size_t(length));
    // The combo holds titles only, so the key is found by listing the schemes again. This doesn't
    // depend on the combo's order; if two schemes share a title, the first one listed is taken. A
    // scheme removed while the dialog was open matches nothing, and the old choice stays.
    for (const SoundSchemeChoice& s : InstalledSoundSchemes())
        if (lstrcmpiW(s.title.c_str(), title.c_str()) == 0) {
            LoadSoundScheme(s.key);
            WriteSoundChoice(printer, s.key);
            break;
        }
}

// ---- Port Setting ----

DWORD g_portMode = PSW_PORT_MODE_STANDARD;

// Shows the mode in use and enables the faster modes by the port's attribute bits. Standard is
// never disabled, so one choice is always left.
void InitPortSetting(HWND dialog) {
    LPCWSTR port = Psw().portName;
    const DWORD current = ReadPortCurrentMode(port);
    const DWORD attribute = ReadPortAttribute(port);
    // A stored mode other than 3 or 4 is shown and held as Standard.
    g_portMode = current == PSW_PORT_MODE_ECP_DMA || current == PSW_PORT_MODE_ECP ? current : PSW_PORT_MODE_STANDARD;
    const int id = g_portMode == PSW_PORT_MODE_ECP_DMA ? IDC_PORT_ECP_DMA
                   : g_portMode == PSW_PORT_MODE_ECP   ? IDC_PORT_ECP
                                                       : IDC_PORT_STANDARD;
    CheckRadioButton(dialog, IDC_PORT_STANDARD, IDC_PORT_ECP_DMA, id);
    // With the default attribute 8, bit 2 is clear and bit 3 is set, so ECP is greyed and ECP DMA
    // can be chosen. An attribute of 12 enables both.
    EnableWindow(GetDlgItem(dialog, IDC_PORT_ECP), (attribute & kAttributeEcp) != 0);
    EnableWindow(GetDlgItem(dialog, IDC_PORT_ECP_DMA), (attribute & kAttributeEcpDma) != 0);
}

// The return value becomes the dialog's result. IDCANCEL means a job is printing and nothing was
// touched; IDOK covers a stored mode, an unchanged one and a refused write.
INT_PTR CommitPortSetting(HWND dialog) {
    const PswWindow& w = Win();
    PswProcess& p = Psw();
    // The size is tested first because the record may be empty or shorter than the structure it is
    // read as. Without a full record the change goes ahead.
    if (w.record.size() >= sizeof(EMON_STATUS_BLOB) &&
        (reinterpret_cast<const EMON_STATUS_BLOB*>(w.record.data())->dwJobStatus & kJsPrinting)) {
        MessageBoxW(nullptr,
                    LoadPswString(IDS_PORT_SETTING_PRINTING, u"Port Setting cannot be executed while printing").c_str(),
                    LoadPswString(IDS_TRAY_TIP, u"Printer Status Window").c_str(), MB_SETFOREGROUND);
        return IDCANCEL;
    }
    // An unchanged mode is not written, so a user without write access to the machine's settings
    // can press OK without getting the administrator message.
    if (g_portMode == ReadPortCurrentMode(p.portName)) return IDOK;
    if (!WritePortMode(p.portName, g_portMode)) {
        ShowAdminMessage(dialog, IDS_ONLY_ADMIN_PORT_MODE,
                         u"Only an administrator can change the port mode. The port mode stays as it was.");
        return IDOK;
    }
    // Sent after the write has succeeded, so the request never goes out for a mode that wasn't
    // stored. Without a client connection the stored value is all that changes.
    if (p.client && p.fn.JobRequest) p.fn.JobRequest(p.client, EMON_CTL_PORT_MODE, 0);
    return IDOK;
}

}  // namespace

// Reads the registry afresh on each call; the dialog calls it once to fill the combo and again on
// OK. A missing root key gives an empty list.
std::vector<SoundSchemeChoice> InstalledSoundSchemes() {
    std::vector<SoundSchemeChoice> out;
    HKEY root = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, PSW_SOUND_ROOT, 0, KEY_READ, &root) != ERROR_SUCCESS) return out;
    for (DWORD i = 0;; ++i) {
        WCHAR name[256] = {};
        // Set anew for every key, since RegEnumKeyExW replaces it with the length of the name it
        // returned.
        DWORD cch = 256;
        const LONG rc = RegEnumKeyExW(root, i, name, &cch, nullptr, nullptr, nullptr, nullptr);
        if (rc == ERROR_NO_MORE_ITEMS) break;
        if (rc != ERROR_SUCCESS) continue;
        HKEY scheme = nullptr;
        if (RegOpenKeyExW(root, name, 0, KEY_READ, &scheme) != ERROR_SUCCESS) continue;
        std::u16string title = ReadString(scheme, u"Title");
        RegCloseKey(scheme);
        if (!title.empty()) out.push_back({name, std::move(title)});
    }
    RegCloseKey(root);
    return out;
}

std::u16string PortSettingsKey(LPCWSTR port) {
    // The tests run left to right and stop at the first mismatch, so a name shorter than four
    // characters is never read past its terminator.
    if (!port || (port[0] != u'L' && port[0] != u'l') || (port[1] != u'P' && port[1] != u'p') ||
        (port[2] != u'T' && port[2] != u't') || port[3] < u'0' || port[3] > u'9')
        return {};
    // The result has "LPT" in capitals and ends in a colon however the port was written: "lpt2"
    // and "LPT2:" both give "LPT2:".
    return std::u16string(kPortRoot) + u"LPT" + port[3] + u":";
}

DWORD ReadPortCurrentMode(LPCWSTR port) { return ReadPortValue(port, u"CurrentMode", PSW_PORT_MODE_STANDARD); }
DWORD ReadPortAttribute(LPCWSTR port) { return ReadPortValue(port, u"Attribute", 8); }

// Each click updates g_options and nothing else, so Cancel needs no undo. Help messages are taken
// first and don't reach the switch.
INT_PTR CALLBACK StatusOptionsProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (HandleDialogHelp(dialog, msg, wParam, lParam)) return TRUE;
    switch (msg) {
    case WM_INITDIALOG: InitStatusOptions(dialog); return TRUE;
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case IDC_OPT_SHOW_PRINTING: g_options.showing = 0; return TRUE;
        case IDC_OPT_SHOW_ERRORS: g_options.showing = 1; return TRUE;
        case IDC_OPT_SOUND_ALL: g_options.soundMessage = 0; return TRUE;
        case IDC_OPT_SOUND_WARNINGS: g_options.soundMessage = 1; return TRUE;
        case IDC_OPT_SOUND_NONE: g_options.soundMessage = 2; return TRUE;
        case IDC_OPT_SENSE_ALWAYS: g_options.statusSense = 1; return TRUE;
        case IDC_OPT_SENSE_PRINTING: g_options.statusSense = 0; return TRUE;
        case IDC_OPT_ON_TOP:
            g_options.alwaysOnTop = IsDlgButtonChecked(dialog, IDC_OPT_ON_TOP) == BST_CHECKED ? 1 : 0;
            return TRUE;
        case IDC_OPT_SCHEME:
            // The combo sends other notifications under the same id, such as opening its list;
            // only a changed selection is recorded.
            if (HIWORD(wParam) == CBN_SELCHANGE)
                g_options.scheme = int(SendMessageW(reinterpret_cast<HWND>(lParam), CB_GETCURSEL, 0, 0));
            return TRUE;
        case IDOK:
            CommitStatusOptions(dialog);
            EndDialog(dialog, IDOK);
            return TRUE;
        case IDCANCEL: EndDialog(dialog, IDCANCEL); return TRUE;
        default: return FALSE;
        }
    default: return FALSE;
    }
}

INT_PTR CALLBACK PortSettingProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (HandleDialogHelp(dialog, msg, wParam, lParam)) return TRUE;
    switch (msg) {
    case WM_INITDIALOG: InitPortSetting(dialog); return TRUE;
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case IDC_PORT_STANDARD: g_portMode = PSW_PORT_MODE_STANDARD; return TRUE;
        case IDC_PORT_ECP: g_portMode = PSW_PORT_MODE_ECP; return TRUE;
        case IDC_PORT_ECP_DMA: g_portMode = PSW_PORT_MODE_ECP_DMA; return TRUE;
        // A refusal during printing closes the dialog too, with IDCANCEL as its result.
        case IDOK: EndDialog(dialog, CommitPortSetting(dialog)); return TRUE;
        case IDCANCEL: EndDialog(dialog, IDCANCEL); return TRUE;
        default: return FALSE;
        }
    default: return FALSE;
    }
}

INT_PTR CALLBACK AboutProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (HandleDialogHelp(dialog, msg, wParam, lParam)) return TRUE;
    switch (msg) {
    case WM_INITDIALOG:
        SetDlgItemTextW(dialog, IDC_ABOUT_MODEL, Psw().isSecondModelGroup ? u"Velto QMT-A20" : u"Velto QMT-A10");
        SetDlgItemTextW(dialog, IDC_ABOUT_VERSION, u"1.10.1.014");
        return TRUE;
    case WM_COMMAND:
        // Esc and the close box arrive as IDCANCEL, so they must be handled even if the dialog has
        // just an OK button.
        if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
            EndDialog(dialog, LOWORD(wParam));
            return TRUE;
        }
        return FALSE;
    default: return FALSE;
    }
}

// Runs the dialog modally and returns the value its procedure gave to EndDialog. An id without a
// procedure gives 0 and opens nothing.
INT_PTR ShowDialog(HWND owner, int id) {
    DLGPROC proc = id == IDD_STATUS_OPTIONS ? StatusOptionsProc
                   : id == IDD_ABOUT        ? AboutProc
                   : id == IDD_PORT_SETTING ? PortSettingProc
                                            : nullptr;
    if (!proc) return 0;
    return DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(id), owner, proc, 0);
}

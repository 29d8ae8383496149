// The editor's main window "APPEDIT": three lists, 32 flag boxes, the
// menu and its commands, and the prompts around saving.
#include <cstdio>
#include <cstring>

#include "afe.h"
#include "dialogs.h"

namespace {

constexpr const char* kClass = "APPEDIT";

// State of the one editor window; the table itself lives in Table(). A previousPrinter of -1 means
// that no printer has been loaded yet, and pasteReady records whether Paste may be offered.
struct WindowState {
    HWND main = nullptr;
    HACCEL accelerators = nullptr;
    int focus = IDC_PRINTER_LIST;  // the focus position
    int previousPrinter = -1;
    bool pasteReady = false;
};
WindowState g;

// The height of a menu bar serves as the unit of the whole layout, so the window grows with the
// system's menu size.
int Unit() { return GetSystemMetrics(SM_CYMENU); }

HWND Item(int id) { return GetDlgItem(g.main, id); }

// Gives 17 characters such as "00010002-00000003", the form ParseVersion requires when the text is
// read back.
std::string VersionText(const EditorFlagEntry& e) {
    char text[24];
    std::snprintf(text, sizeof text, "%08X-%08X", static_cast<unsigned>(e.VersionMS), static_cast<unsigned>(e.VersionLS));
    return text;
}

// Guards the uses of entries[currentEntry]. The index can be out of range, or can belong to
// another application when the current one has no version, so the range is tested first and the
// owner after it.
bool HasCurrentEntry() {
    const auto& t = Table();
    return t.currentEntry < t.entries.size() && t.entries[t.currentEntry].application == t.currentApplication &&
           t.currentApplication < t.names.size();
}

// Bit b belongs to the box IDC_FLAG_FIRST + b, so the lowest bit is the box labelled "01". Without
// a current version the boxes are cleared.
void ShowFlags() {
    const DWORD flags = HasCurrentEntry() ? Table().entries[Table().currentEntry].flags : 0;
    for (int b = 0; b < 32; ++b)
        SendMessageA(Item(IDC_FLAG_FIRST + b), BM_SETCHECK, (flags >> b) & 1 ? BST_CHECKED : BST_UNCHECKED, 0);
}

void Gray(UINT id, bool enabled) { EnableMenuItem(GetMenu(g.main), id, MF_BYCOMMAND | (enabled ? MF_ENABLED : MF_GRAYED)); }

// Delete Version and Sort Version need a second version.
void CheckVersionCommands() {
    // Counts the lines in the list and not the table, so the list must have been filled before.
    const bool several = SendMessageA(Item(IDC_VERSION_LIST), CB_GETCOUNT, 0, 0) > 1;
    Gray(IDM_DELETE_VERSION, several);
    Gray(IDM_SORT_VERSION, several);
}

// Rebuilds the list from the table and keeps the current entry if it belongs to the current
// application; otherwise the first version becomes current. `position` stays 0 in that case, which
// matches the entry chosen. Call it after the current application or entry changes.
void FillVersions() {
    auto& t = Table();
    HWND list = Item(IDC_VERSION_LIST);
    SendMessageA(list, CB_RESETCONTENT, 0, 0);
    const auto versions = VersionsOf(t, t.currentApplication);
    for (size_t e : versions) SendMessageA(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(VersionText(t.entries[e]).c_str()));
    int position = 0;
    for (size_t i = 0; i < versions.size(); ++i)
        if (versions[i] == t.currentEntry) position = static_cast<int>(i);
    if (!versions.empty()) {
        if (!HasCurrentEntry()) t.currentEntry = static_cast<WORD>(versions[0]);
        t.currentVersionPosition = position;
        SendMessageA(list, CB_SETCURSEL, position, 0);
    }
    CheckVersionCommands();
    ShowFlags();
}

// Needs currentApplication to be valid for a table that is not empty. The list keeps the order of
// `names`, so a list position is also an application index.
void FillApplications() {
    auto& t = Table();
    HWND list = Item(IDC_APPLICATION_LIST);
    SendMessageA(list, CB_RESETCONTENT, 0, 0);
    for (const auto& name : t.names) SendMessageA(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name.c_str()));
    if (!t.names.empty()) SendMessageA(list, CB_SETCURSEL, t.currentApplication, 0);
    FillVersions();
}

// Makes an application and its first version current.
void SelectApplication(size_t application) {
    auto& t = Table();
    t.currentApplication = static_cast<WORD>(application);
    const auto versions = VersionsOf(t, application);
    // Set before FillVersions, which would otherwise look at an entry of the application shown
    // before.
    t.currentEntry = versions.empty() ? kFreeSlot : static_cast<WORD>(versions[0]);
    t.currentVersionPosition = 0;
    SendMessageA(Item(IDC_APPLICATION_LIST), CB_SETCURSEL, application, 0);
    FillVersions();
}

// Paste is left out here because it also depends on pasteReady; ApplyEnablingRules sets it.
void EnableEditing(bool on) {
    for (UINT id : {IDM_COPY, IDM_CLEAR_ALL, IDM_CHECK_ALL, IDM_NEW_VERSION, IDM_DELETE_VERSION,
                    IDM_DELETE_APPLICATION, IDM_SORT_VERSION})
        Gray(id, on);
    EnableWindow(Item(IDC_APPLICATION_LIST), on);
    EnableWindow(Item(IDC_VERSION_LIST), on);
    for (int id = IDC_FLAG_FIRST; id <= IDC_FLAG_LAST; ++id) EnableWindow(Item(id), on);
}

void ApplyEnablingRules() {
    const bool any = !Table().names.empty();
    // Turns Delete Version and Sort Version on along with the rest; CheckVersionCommands must
    // follow to gray them again when there is just one version.
    EnableEditing(any);
    Gray(IDM_PASTE, any && g.pasteReady);
    if (any) CheckVersionCommands();
}

// Leaves commands such as Exit and About usable, since the window stays open without a printer.
void NoProductPrinter() {
    for (UINT id : {IDM_SAVE, IDM_IMPORT, IDM_EXPORT, IDM_PASTE, IDM_NEW_APPLICATION}) Gray(id, false);
    EnableEditing(false);
    EnableWindow(Item(IDC_PRINTER_LIST), FALSE);
}

// The modified mark is cleared only after a complete save, so a failed one will be asked about
// again.
bool SaveNow() {
    if (WritePrinterAppFlags(Item(IDC_APPLICATION_LIST))) {
        Table().modified = FALSE;
        return true;
    }
    Say(g.main, "Save was not completed successfully.");
    return false;
}

// "Save changes to Registory?": false when the command must stop (Cancel,
// or a save that failed).
bool AskToSave() {
    if (!Table().modified) return true;
    switch (Say(g.main, "Save changes to Registory?", MB_YESNOCANCEL | MB_ICONQUESTION)) {
        case IDYES: return SaveNow();
        // "No" lets the command go on but leaves the modified mark set; the caller deals with it,
        // for instance by loading another table.
        case IDNO: return true;
        default: return false;
    }
}

std::string ListText(int id) {
    char text[kMaxNameBytes * 2 + 2] = {};
    GetWindowTextA(Item(id), text, sizeof text);
    return text;
}

// Runs when the application list loses the focus and before closing. It turns text typed over the
// name into a rename, or puts the stored name back when the text is refused or the user declines.
void ValidateApplication() {
    auto& t = Table();
    if (t.names.empty() || t.currentApplication >= t.names.size()) return;
    const std::string stored = t.names[t.currentApplication];
    const std::string text = ListText(IDC_APPLICATION_LIST);
    auto putBack = [&] { SetWindowTextA(Item(IDC_APPLICATION_LIST), stored.c_str()); };
    if (text.empty()) {
        Say(g.main, "Application is NULL\nRevise it");
        putBack();
        return;
    }
    // A change of letter case alone is not treated as a rename.
    if (lstrcmpiA(text.c_str(), stored.c_str()) == 0) return;
    if (Refusal r = CheckName(t, text, t.currentApplication); r != Refusal::None) {
        Say(g.main, RefusalText(r), MB_OK | MB_ICONEXCLAMATION);
        putBack();
        return;
    }
    if (NameHasSeparator(text))
        Say(g.main, "The name contains a blank or a comma; such a name cannot be exported as an INF file.",
            MB_OK | MB_ICONEXCLAMATION);
    if (Say(g.main, "Application Name has changed\nDo you apply it?", MB_YESNO) != IDYES) {
        putBack();
        return;
    }
    RenameApplication(t, t.currentApplication, text);
    HWND list = Item(IDC_APPLICATION_LIST);
    // The line is replaced at the same index so that list positions still match `names`. Deleting
    // it drops the selection, which is therefore set again.
    SendMessageA(list, CB_DELETESTRING, t.currentApplication, 0);
    SendMessageA(list, CB_INSERTSTRING, t.currentApplication, reinterpret_cast<LPARAM>(text.c_str()));
    SendMessageA(list, CB_SETCURSEL, t.currentApplication, 0);
}

// Takes exactly eight hexadecimal digits, "-" and eight more: "00010002-00000003" gives ms
// 0x00010002 and ls 3. The digits are checked first because strtoul alone would accept blanks and
// signs and stop silently at a wrong character. `ms` and `ls` are not touched on failure.
bool ParseVersion(const std::string& text, DWORD& ms, DWORD& ls) {
    if (text.size() != 17 || text[8] != '-') return false;
    for (size_t i = 0; i < 17; ++i)
        if (i != 8 && !std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
    ms = static_cast<DWORD>(std::strtoul(text.substr(0, 8).c_str(), nullptr, 16));
    ls = static_cast<DWORD>(std::strtoul(text.substr(9).c_str(), nullptr, 16));
    return true;
}

// The counterpart of ValidateApplication for the version list, run at the same two moments.
void ValidateVersion() {
    auto& t = Table();
    if (t.entries.empty() || !HasCurrentEntry()) return;
    auto& entry = t.entries[t.currentEntry];
    const std::string stored = VersionText(entry);
    const std::string text = ListText(IDC_VERSION_LIST);
    auto putBack = [&] { SetWindowTextA(Item(IDC_VERSION_LIST), stored.c_str()); };
    DWORD ms = 0, ls = 0;
    if (text.empty()) {
        Say(g.main, "VersionMS and LS is NULL\nRevise it");
        putBack();
        return;
    }
    if (!ParseVersion(text, ms, ls)) {
        Say(g.main, "VersionMS and LS has an error\nRevise it");
        putBack();
        return;
    }
    // Must come before HasVersion, which would find the entry itself and report it as a duplicate.
    // Since numbers are compared, retyping the digits in lower case is no change.
    if (ms == entry.VersionMS && ls == entry.VersionLS) return;
    if (HasVersion(t, t.currentApplication, ms, ls)) {
        Say(g.main, "Same Version already exists.");
        putBack();
        return;
    }
    if (Say(g.main, "Version has changed\nDo you apply it?", MB_YESNO) != IDYES) {
        putBack();
        return;
    }
    entry.VersionMS = ms;
    entry.VersionLS = ls;
    t.modified = TRUE;
    // The entry keeps its index, so it stays current while its line in the list gets the new text.
    FillVersions();
}

void LoadSelectedPrinter() {
    HWND list = Item(IDC_PRINTER_LIST);
    const int selection = static_cast<int>(SendMessageA(list, CB_GETCURSEL, 0, 0));
    if (selection < 0) return;
    // Asked before the printer's name is replaced below, because saving writes to the printer
    // named in the table. On Cancel the list goes back to the previous printer; CB_SETCURSEL sends
    // no CBN_SELCHANGE, so this does not start another load.
    if (selection != g.previousPrinter && !AskToSave()) {
        SendMessageA(list, CB_SETCURSEL, g.previousPrinter, 0);
        return;
    }
    char text[1024] = {};
    // CB_GETLBTEXT has no way to limit what it copies, so a text that would not fit with its
    // terminator is not fetched.
    if (SendMessageA(list, CB_GETLBTEXTLEN, selection, 0) >= static_cast<LRESULT>(sizeof text)) return;
    SendMessageA(list, CB_GETLBTEXT, selection, reinterpret_cast<LPARAM>(text));
    auto& t = Table();
    SplitPrinterText(text, t.printerName, t.portName, t.driverName);
    ReadPrinterAppFlags(t.printerName.c_str());
    // What was just read equals what is stored. Cleared after the load, this also drops changes
    // the user chose not to save.
    t.modified = FALSE;
    g.previousPrinter = selection;
    ApplyEnablingRules();
}

// Runs from the posted IDM_START, once the window exists. FindProductPrinters also loads the first
// printer, so the lists are filled when the focus is set.
void Start() {
    if (!FindProductPrinters(Item(IDC_PRINTER_LIST))) NoProductPrinter();
    g.focus = IDC_PRINTER_LIST;
    if (IsWindowEnabled(Item(IDC_PRINTER_LIST))) SetFocus(Item(IDC_PRINTER_LIST));
}

void NewApplication() {
    NewApplicationInput in;
    if (!AskNewApplication(g.main, in)) return;
    auto& t = Table();
    const bool wasEmpty = t.names.empty();
    // A known name is not an error: the version is added to that application, unless it is there
    // already. The name match ignores case, so "FOO" adds to "foo".
    if (auto existing = FindApplication(t, in.name)) {
        if (HasVersion(t, *existing, in.VersionMS, in.VersionLS)) {
            Say(g.main, "Same Application and Version already exists.");
            return;
        }
        if (Refusal r = AddVersion(t, *existing, in.VersionMS, in.VersionLS); r != Refusal::None) {
            Say(g.main, RefusalText(r), MB_OK | MB_ICONEXCLAMATION);
            return;
        }
        SelectApplication(*existing);
        // SelectApplication made the first version current. The new entry is the last in the
        // table, so it is chosen here and the list is filled once more to show it.
        t.currentEntry = static_cast<WORD>(t.entries.size() - 1);
        FillVersions();
        return;
    }
    if (Refusal r = AddApplication(t, in.name, in.VersionMS, in.VersionLS); r != Refusal::None) {
        Say(g.main, RefusalText(r), MB_OK | MB_ICONEXCLAMATION);
        return;
    }
    if (NameHasSeparator(in.name))
        Say(g.main, "The name contains a blank or a comma; such a name cannot be exported as an INF file.",
            MB_OK | MB_ICONEXCLAMATION);
    // The list does not sort, so the name lands at the end, at the same index as in `names`.
    SendMessageA(Item(IDC_APPLICATION_LIST), CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(in.name.c_str()));
    SelectApplication(t.names.size() - 1);
    if (wasEmpty) {
        g.pasteReady = true;  // after the first application Paste is offered too
        ApplyEnablingRules();
    }
}

// The duplicate test is made here because AddVersion does not make it.
void NewVersion() {
    auto& t = Table();
    if (t.currentApplication >= t.names.size()) return;
    DWORD ms = 0, ls = 0;
    if (!AskNewVersion(g.main, ms, ls)) return;
    if (HasVersion(t, t.currentApplication, ms, ls)) {
        Say(g.main, "Same Version already exists.");
        return;
    }
    if (Refusal r = AddVersion(t, t.currentApplication, ms, ls); r != Refusal::None) {
        Say(g.main, RefusalText(r), MB_OK | MB_ICONEXCLAMATION);
        return;
    }
    t.currentEntry = static_cast<WORD>(t.entries.size() - 1);
    FillVersions();
}

void DeleteApplicationCommand() {
    auto& t = Table();
    if (t.currentApplication >= t.names.size()) return;
    const std::string question = "Delete " + t.names[t.currentApplication] + " and all it's versions?";
    if (Say(g.main, question, MB_YESNO | MB_ICONQUESTION) != IDYES) return;
    DeleteApplication(t, t.currentApplication);
    // The old indexes are stale after the deletion, so they are reset before the lists are filled.
    // If another application is left, the first becomes current; if none is, the enabling rules
    // turn editing off.
    t.currentApplication = 0;
    t.currentEntry = kFreeSlot;
    FillApplications();
    if (!t.names.empty()) SelectApplication(0);
    ApplyEnablingRules();
}

void DeleteVersionCommand() {
    auto& t = Table();
    if (!HasCurrentEntry()) return;
    const std::string question = "Delete " + VersionText(t.entries[t.currentEntry]) + " ?";
    if (Say(g.main, question, MB_YESNO) != IDYES) return;
    // An application keeps at least one version here; removing the last one is left to Delete
    // Application. The menu item is grayed in that case, and this test holds should the command
    // arrive anyway.
    if (SendMessageA(Item(IDC_VERSION_LIST), CB_GETCOUNT, 0, 0) < 2) {
        Say(g.main, "Current application has only one version data\nSo, You can not delete version\n"
                    "If you want to delete it, Please delete Application");
        return;
    }
    DeleteEntry(t, t.currentEntry);
    // The old index now means another entry or none, so the application is selected afresh and its
    // first version shown.
    SelectApplication(t.currentApplication);
}

void ImportCommand() {
    // Asked first, because the import replaces the whole table and unsaved changes would be gone.
    if (!AskToSave()) return;
    char path[MAX_PATH] = {};
    OPENFILENAMEA ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = g.main;
    // The filter list must end with two NULs: the last is written out and the literal's own
    // terminator is the second.
    ofn.lpstrFilter = "Application Flag File(*.afe)\0*.afe\0";
    ofn.lpstrFile = path;
    ofn.nMaxFile = sizeof path;
    ofn.lpstrTitle = "Import as";
    ofn.lpstrDefExt = "afe";
    ofn.Flags = OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY;
    if (!GetOpenFileNameA(&ofn)) return;
    if (!ImportAfe(g.main, path)) {
        // The table and its state stay as they were.
        Say(g.main, "Inport doen not complete successfully.");
        return;
    }
    FillApplications();
    if (!Table().names.empty()) SelectApplication(0);
    ApplyEnablingRules();
    // The imported table is in memory and not yet in the printer, so it counts as modified. Set
    // last, after the lists show the new contents.
    Table().modified = TRUE;
}

void ExportCommand() {
    // The export reads the printer, so changes not yet saved would be missing from the file. A
    // save that fails stops the command.
    if (Table().modified) {
        switch (Say(g.main, "Export will copy reg data to file.\nDo you save changes to reg before export?",
                    MB_YESNOCANCEL | MB_ICONQUESTION)) {
            case IDYES:
                if (!SaveNow()) return;
                break;
            case IDNO: break;  // the table in memory stays modified: it differs from what is exported
            default: return;
        }
    }
    char path[MAX_PATH] = "TempFlag";
    OPENFILENAMEA ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = g.main;
    ofn.lpstrFilter = "Application Flag File(*.afe)\0*.afe\0Inf File(*.inf)\0*.inf\0";
    ofn.nFilterIndex = 1;
    ofn.lpstrFile = path;
    ofn.nMaxFile = sizeof path;
    ofn.lpstrTitle = "Export as";
    ofn.lpstrDefExt = "afe";
    ofn.Flags = OFN_OVERWRITEPROMPT | OFN_HIDEREADONLY;
    if (!GetSaveFileNameA(&ofn)) return;
    // The filter chosen in the dialog decides the format, not the extension typed: the second
    // entry writes the INI text, any other the dump.
    const BOOL ok = ofn.nFilterIndex == 2 ? ExportIni(g.main, path) : ExportAfe(g.main, path);
    if (!ok) Say(g.main, "Export doen not complete successfully.");
}

// Exit and the close box: false when the window stays.
bool ReadyToClose() {
    // Closing by a key or the menu can leave typed text in a list that has not lost the focus.
    // Both lists are checked first, since accepting such a text sets the modified mark that
    // AskToSave looks at.
    ValidateApplication();
    ValidateVersion();
    return AskToSave();
}

void MoveFocus(int step) {
    // 701, 702, 703, 801 ... 832 and round; disabled controls are passed.
    static const int count = 3 + 32;
    auto idAt = [](int i) { return i < 3 ? IDC_PRINTER_LIST + i : IDC_FLAG_FIRST + (i - 3); };
    int at = 0;
    for (int i = 0; i < count; ++i)
        if (idAt(i) == g.focus) at = i;
    for (int tries = 0; tries < count; ++tries) {
        // Adding `count` keeps the value positive for a step of -1: from 0 it goes to (0 - 1 + 35)
        // % 35 = 34, the last flag box. After 35 tries the walk is back where it began, so it ends
        // even if no control is enabled.
        at = (at + step + count) % count;
        if (IsWindowEnabled(Item(idAt(at)))) break;
    }
    g.focus = idAt(at);
    SetFocus(Item(g.focus));
}

void FocusTo(int id) {
    if (!IsWindowEnabled(Item(id))) return;
    g.focus = id;
    SetFocus(Item(id));
}

// Handles control notifications, menu items and accelerators alike. Flag boxes come first, and
// `control` must be set for them, which it is not for a menu item or an accelerator.
void OnCommand(int id, int code, HWND control) {
    auto& t = Table();
    if (id >= IDC_FLAG_FIRST && id <= IDC_FLAG_LAST && control) {
        if (code != BN_CLICKED) return;
        g.focus = id;
        if (!HasCurrentEntry()) return;
        const DWORD bit = 1u << (id - IDC_FLAG_FIRST);
        DWORD& flags = t.entries[t.currentEntry].flags;
        // An automatic check box has already changed its mark when BN_CLICKED arrives, so its
        // state is copied into the bit and not toggled. The box with id IDC_FLAG_FIRST + 4 sets or
        // clears 1 << 4 = 0x10.
        flags = SendMessageA(control, BM_GETCHECK, 0, 0) == BST_CHECKED ? flags | bit : flags & ~bit;
        t.modified = TRUE;
        return;
    }
    switch (id) {
        case IDC_PRINTER_LIST:
            if (code == CBN_SELCHANGE) LoadSelectedPrinter();
            if (code == CBN_SETFOCUS) g.focus = id;
            return;
        case IDC_APPLICATION_LIST:
            if (code == CBN_SELCHANGE) {
                const LRESULT s = SendMessageA(control, CB_GETCURSEL, 0, 0);
                if (s >= 0) SelectApplication(static_cast<size_t>(s));
            } else if (code == CBN_KILLFOCUS) {
                ValidateApplication();
            } else if (code == CBN_SETFOCUS) {
                g.focus = id;
                const LRESULT s = SendMessageA(control, CB_GETCURSEL, 0, 0);
                // Brings table and list back together if the selection changed without a
                // notification. A selection of -1, as after typing a text that is not in the list,
                // is passed over.
                if (s >= 0 && static_cast<size_t>(s) != t.currentApplication) SelectApplication(static_cast<size_t>(s));
            }
            return;
        case IDC_VERSION_LIST:
            if (code == CBN_SELCHANGE || code == CBN_SETFOCUS) {
                if (code == CBN_SETFOCUS) g.focus = id;
                // List positions follow VersionsOf, so the position selected leads to the entry's
                // index. The bounds test covers a list without a selection.
                const LRESULT s = SendMessageA(control, CB_GETCURSEL, 0, 0);
                const auto versions = VersionsOf(t, t.currentApplication);
                if (s >= 0 && static_cast<size_t>(s) < versions.size()) {
                    t.currentEntry = static_cast<WORD>(versions[s]);
                    t.currentVersionPosition = static_cast<int>(s);
                    ShowFlags();
                }
            } else if (code == CBN_KILLFOCUS) {
                ValidateVersion();
            }
            return;
        case IDM_START: Start(); return;
        case IDM_COPY:
            if (!HasCurrentEntry()) return;
            // The copy is kept in the table but outside its entries, and neither loading a printer
            // nor importing clears it, so flags can be carried from one printer to another.
            t.copiedFlags = t.entries[t.currentEntry].flags;
            g.pasteReady = true;
            Gray(IDM_PASTE, true);
            return;
        case IDM_PASTE:
        case IDM_CLEAR_ALL:
        case IDM_CHECK_ALL:
            if (!HasCurrentEntry()) return;
            t.entries[t.currentEntry].flags = id == IDM_PASTE ? t.copiedFlags : id == IDM_CLEAR_ALL ? 0 : 0xFFFFFFFFu;
            t.modified = TRUE;
            ShowFlags();
            return;
        case IDM_NEW_APPLICATION: NewApplication(); return;
        case IDM_NEW_VERSION: NewVersion(); return;
        case IDM_DELETE_APPLICATION: DeleteApplicationCommand(); return;
        case IDM_DELETE_VERSION: DeleteVersionCommand(); return;
        case IDM_SORT_VERSION: {
            // The version shown stays shown, wherever the sort put it.
            const EditorFlagEntry shown = HasCurrentEntry() ? t.entries[t.currentEntry] : EditorFlagEntry{};
            SortVersions(t);
            for (size_t e : VersionsOf(t, t.currentApplication))
                if (t.entries[e].VersionMS == shown.VersionMS && t.entries[e].VersionLS == shown.VersionLS)
                    t.currentEntry = static_cast<WORD>(e);
            FillVersions();
            return;
        }
        case IDM_SAVE:
            if (Say(g.main, "Save changes to Registory?", MB_OKCANCEL | MB_ICONQUESTION) == IDOK) SaveNow();
            return;
        case IDM_IMPORT: ImportCommand(); return;
        case IDM_EXPORT: ExportCommand(); return;
        case IDM_EXIT:
            if (ReadyToClose()) DestroyWindow(g.main);
            return;
        case IDM_ABOUT: ShowAbout(g.main); return;
        case IDM_NEXT_CONTROL: MoveFocus(1); return;
        case IDM_PREVIOUS_CONTROL: MoveFocus(-1); return;
        case IDM_FOCUS_PRINTER: FocusTo(IDC_PRINTER_LIST); return;
        case IDM_FOCUS_APPLICATION: FocusTo(IDC_APPLICATION_LIST); return;
        case IDM_FOCUS_VERSION: FocusTo(IDC_VERSION_LIST); return;
        case IDM_FOCUS_FLAGS: FocusTo(IDC_FLAG_FIRST); return;
        default: return;
    }
}

// A label with the light grey ground, a grey rule on its top edge and a
// white one below it; "&" marks the Alt key's letter.
void PaintLabel(HDC dc, int x, int y, const char* text) {
    const int u = Unit();
    HPEN grey = CreatePen(PS_SOLID, 1, RGB(128, 128, 128)), white = CreatePen(PS_SOLID, 1, RGB(255, 255, 255));
    HGDIOBJ old = SelectObject(dc, grey);
    MoveToEx(dc, x, y, nullptr);
    LineTo(dc, x + 6 * u, y);
    SelectObject(dc, white);
    MoveToEx(dc, x, y + 1, nullptr);
    LineTo(dc, x + 6 * u, y + 1);
    // A pen must not be deleted while it is selected, so the old one goes back first.
    SelectObject(dc, old);
    DeleteObject(grey);
    DeleteObject(white);
    RECT r{x, y + 3, x + 12 * u, y + u};
    DrawTextA(dc, text, -1, &r, DT_LEFT | DT_SINGLELINE);
}

// Draws the whole ground itself, since WM_ERASEBKGND does nothing. Labels stand one unit above the
// controls they name, so their positions must change together with those in CreateControls.
void Paint(HWND hwnd) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd, &ps);
    RECT client;
    GetClientRect(hwnd, &client);
    HBRUSH ground = CreateSolidBrush(RGB(192, 192, 192));
    FillRect(dc, &client, ground);
    DeleteObject(ground);
    // The rule under the menu bar.
    HPEN grey = CreatePen(PS_SOLID, 1, RGB(128, 128, 128)), white = CreatePen(PS_SOLID, 1, RGB(255, 255, 255));
    HGDIOBJ oldPen = SelectObject(dc, grey);
    MoveToEx(dc, 0, 0, nullptr);
    LineTo(dc, client.right, 0);
    SelectObject(dc, white);
    MoveToEx(dc, 0, 1, nullptr);
    LineTo(dc, client.right, 1);
    SelectObject(dc, oldPen);
    DeleteObject(grey);
    DeleteObject(white);
    HGDIOBJ oldFont = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, RGB(0, 0, 0));
    const int u = Unit();
    PaintLabel(dc, u, u, "&Target Printer");
    PaintLabel(dc, u, 4 * u, "&Application");
    PaintLabel(dc, 13 * u, 4 * u, "&VersionMS and LS");
    PaintLabel(dc, u, 7 * u, "Fla&gs");
    SelectObject(dc, oldFont);
    EndPaint(hwnd, &ps);
}

void CreateControls(HWND hwnd, HINSTANCE instance) {
    const int u = Unit();
    HFONT font = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
    auto make = [&](const char* cls, const char* text, DWORD style, int x, int y, int w, int h, int id) {
        HWND c = CreateWindowExA(0, cls, text, WS_CHILD | WS_VISIBLE | style, x, y, w, h, hwnd,
                                 reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance, nullptr);
        SendMessageA(c, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
        return c;
    };
    // A combo box's height includes its opened list, hence 6 units for a control that shows one
    // line. CBS_SORT is left out of the three lists on purpose of order: list positions are used
    // as indexes into the table.
    make("COMBOBOX", "", CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, u, 2 * u, 23 * u, 6 * u, IDC_PRINTER_LIST);
    HWND apps = make("COMBOBOX", "", CBS_DROPDOWN | CBS_AUTOHSCROLL | WS_VSCROLL | WS_TABSTOP, u, 5 * u, 10 * u, 6 * u,
                     IDC_APPLICATION_LIST);
    // Stops typing at the length CheckName would refuse beyond.
    SendMessageA(apps, CB_LIMITTEXT, kMaxNameBytes, 0);
    make("COMBOBOX", "", CBS_DROPDOWN | WS_VSCROLL | WS_TABSTOP, 13 * u, 5 * u, 10 * u, 6 * u, IDC_VERSION_LIST);
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 8; ++r) {
            char label[4];
            // Boxes run down the columns, eight in each. Column 1, row 2 gets the label "11", the
            // id IDC_FLAG_FIRST + 10 and so bit 10: the label is one higher than the bit.
            std::snprintf(label, sizeof label, "%02d", 8 * c + r + 1);
            make("BUTTON", label, BS_AUTOCHECKBOX | BS_LEFTTEXT | WS_TABSTOP, u * (2 + 6 * c), u * (r + 8) - 3,
                 5 * u / 2, u, IDC_FLAG_FIRST + 8 * c + r);
        }
}

LRESULT CALLBACK EditorProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case WM_CREATE: {
            // Window state and table start afresh with each window. g.main is set before the
            // controls are created because Item() needs it.
            g = WindowState{};
            g.main = hwnd;
            CreateControls(hwnd, reinterpret_cast<CREATESTRUCTA*>(lParam)->hInstance);
            EditorFlagTable& t = Table();
            t = EditorFlagTable{};
            // Posted and not called, so loading and its message boxes come after the window has
            // been created.
            PostMessageA(hwnd, WM_COMMAND, IDM_START, 0);
            return 0;
        }
        case WM_COMMAND: OnCommand(LOWORD(wParam), HIWORD(wParam), reinterpret_cast<HWND>(lParam)); return 0;
        case WM_SETFOCUS:
            // When the window itself gets the focus, for instance on being activated, it passes it
            // to the control that had it last.
            if (HWND c = Item(g.focus); c && IsWindowEnabled(c)) SetFocus(c);
            return 0;
        case WM_SYSCOMMAND:
            // The system uses the low four bits of wParam itself, so they are masked off.
            // Answering here keeps the close box from also producing WM_CLOSE, which would ask the
            // user a second time.
            if ((wParam & 0xFFF0) == SC_CLOSE) {
                if (ReadyToClose()) DestroyWindow(hwnd);
                return 0;
            }
            return DefWindowProcA(hwnd, msg, wParam, lParam);
        case WM_CLOSE:
            if (ReadyToClose()) DestroyWindow(hwnd);
            return 0;
        case WM_CTLCOLORSTATIC: {
            // The flag boxes stand on the window's light grey ground.
            static HBRUSH ground = CreateSolidBrush(RGB(192, 192, 192));
            SetBkColor(reinterpret_cast<HDC>(wParam), RGB(192, 192, 192));
            return reinterpret_cast<LRESULT>(ground);
        }
        case WM_PAINT: Paint(hwnd); return 0;
        case WM_ERASEBKGND: return 1;  // WM_PAINT lays the ground
        case WM_DESTROY:
            if (g.main == hwnd) g.main = nullptr;
            PostQuitMessage(0);
            return 0;
        default: return DefWindowProcA(hwnd, msg, wParam, lParam);
    }
}

}  // namespace

// Fills the list and loads its first printer. FALSE means the list is empty; after an error that
// is the case too, so the message about no printer follows the error's.
BOOL FindProductPrinters(HWND list) {
    SendMessageA(list, CB_RESETCONTENT, 0, 0);
    UINT error = 0;
    const std::vector<std::string> printers = ProductPrinterTexts(&error);
    HWND owner = GetParent(list);
    HINSTANCE instance = reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(owner, GWLP_HINSTANCE));
    if (error) {
        char text[128] = {}, title[64] = {};
        LoadStringA(instance, error, text, sizeof text);
        LoadStringA(instance, IDS_ERROR_TITLE, title, sizeof title);
        Say(owner, text, MB_OK | MB_ICONEXCLAMATION, title);
    }
    for (const auto& p : printers) SendMessageA(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(p.c_str()));
    if (printers.empty()) {
        char text[128] = {};
        LoadStringA(instance, IDS_NO_PRODUCT_PRINTER, text, sizeof text);
        Say(owner, text);
        return FALSE;
    }
    // The first is loaded as the user's choice would load it.
    SendMessageA(list, CB_SETCURSEL, 0, 0);
    // CB_SETCURSEL does not notify the parent, so the message is sent by hand. It has been
    // handled, and the printer loaded, by the time this returns.
    SendMessageA(owner, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(list), CBN_SELCHANGE), reinterpret_cast<LPARAM>(list));
    return TRUE;
}

// The lists are filled after a failed load too: the table is empty then, and the previous
// printer's entries must leave the screen.
BOOL ReadPrinterAppFlags(LPCSTR printer) {
    auto& t = Table();
    const bool ok = LoadPrinterTable(g.main, printer, t);
    t.currentApplication = 0;
    t.currentEntry = t.entries.empty() ? kFreeSlot : 0;
    t.currentVersionPosition = 0;
    FillApplications();
    return ok;
}

BOOL WritePrinterAppFlags(HWND applicationList) {
    // The list shows the table's names in the table's order.
    return applicationList && SavePrinterTable(g.main, Table());
}

HWND CreateEditorWindow(HINSTANCE instance, HINSTANCE previous, int show) {
    char title[128] = {}, errorTitle[64] = {};
    LoadStringA(instance, IDS_ERROR_TITLE, errorTitle, sizeof errorTitle);
    // A previous instance means that the class is taken as registered. A class that already exists
    // is accepted as well, so the window can be created again in the same process.
    if (!previous) {
        WNDCLASSA wc{};
        wc.style = CS_HREDRAW | CS_VREDRAW;
        wc.lpfnWndProc = EditorProc;
        wc.hInstance = instance;
        wc.hIcon = LoadIconA(instance, MAKEINTRESOURCEA(IDI_APPEDIT));
        wc.hCursor = LoadCursorA(nullptr, IDC_ARROWA);
        wc.lpszMenuName = "MENU";
        wc.lpszClassName = kClass;
        if (!RegisterClassA(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
            Say(nullptr, "WinMain(): RegisterClass() failed", MB_OK | MB_ICONSTOP, errorTitle);
            return nullptr;
        }
    }
    LoadStringA(instance, IDS_WINDOW_TITLE, title, sizeof title);
    const int u = Unit();
    HWND hwnd = CreateWindowExA(0, kClass, title, WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX,
                                CW_USEDEFAULT, CW_USEDEFAULT, 26 * u, 20 * u, nullptr, nullptr, instance, nullptr);
    if (!hwnd) return nullptr;
    // Loaded after the window is created, because WM_CREATE replaces the whole of `g` and would
    // wipe the handle.
    g.accelerators = LoadAcceleratorsA(instance, "MAINACCEL");
    ShowWindow(hwnd, show);
    UpdateWindow(hwnd);
    return hwnd;
}

// Handles the messages waiting now and returns without blocking, for a caller that runs its own
// loop. False means WM_QUIT was taken from the queue. The window may be destroyed while the queue
// is emptied, hence the IsWindow test.
bool PumpEditor(HWND main) {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) return false;
        if (IsWindow(main) && TranslateAcceleratorA(main, g.accelerators, &msg)) continue;
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    return true;
}

int WINAPI EditorWinMain(HINSTANCE instance, HINSTANCE previous, LPSTR commandLine, int show) {
    HWND main = CreateEditorWindow(instance, previous, show);
    if (!main) return 0;
    MSG msg;
    // GetMessageA returns 0 for WM_QUIT and -1 for an error; both end the loop. Accelerators are
    // tried first, so a shortcut becomes a command and does not reach the focused control as
    // typing.
    while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
        if (TranslateAcceleratorA(main, g.accelerators, &msg)) continue;
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    return static_cast<int>(msg.wParam);
}

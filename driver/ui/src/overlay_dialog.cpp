// The Overlay dialog (104): the overlay file from a history or by
// browsing, its order, and its position and size in inches or centimetres
// with a preview of the page. The choices are printer-wide and written as
// printer data on OK.
#include <algorithm>
#include <cstring>

#include "overlay.h"
#include "overlay_forms_ids.h"
#include "win/commctrl.h"

// Runs the modal dialog in which an overlay file is chosen and placed on the page. OnInit hangs an
// OVERLAY_DIALOG_STATE on the sheet's settings, and the helpers find both again from the window
// handle, so OnInit has to succeed before they can work. Choices go straight into ps->overlay: a
// chosen file passes through ComputeOverlayPlacement, while typing, spin steps and OK meet in
// CommitField, which also drives the proportions and the preview. OnOk writes the printer data and
// copies the working devmode back; browsing and refused files touch printer data earlier.
// OnDestroy undoes the subclassing before it frees the state.
#define OVERLAY_FIELDS 4
#define OVERLAY_TEXT_CHARS 10

// Allocated zeroed in OnInit and freed in OnDestroy. Outside that span ps->pOverlayDialog is null,
// which the message handlers test before they use it.
typedef struct _OVERLAY_DIALOG_STATE {
    // Owned by the state, and copied back over the sheet's devmode only at the end of a successful
    // OnOk.
    PDRIVER_DEVMODE pdmWorking;  // copy of the sheet's dmOverlay
    // Copied from the sheet, or loaded from the module when the first row of the sheet's table has
    // code 0.
    PAPER_TABLE_ENTRY aPaperTable[PAPER_TABLE_ROWS];
    // This flag and bAccepted are set before EndDialog, so that an edit losing the focus while the
    // dialog closes does not commit its text again.
    BOOL bCancelled;
    BOOL bAccepted;
    // While set, WM_COMMAND messages other than cancel are ignored, because filling the controls
    // raises notifications too.
    BOOL bInitialising;
    HANDLE hPrinter;  // opened for administration; null when read-only
    // The "(None)" entry at index 0 is not counted, so the last file sits at index dwItems.
    DWORD dwItems;    // items in the file box
    // Index in the file box: 0 is "(None)", files start at 1.
    int iSelected;
    // Last committed text per field (left, top, width, height) and unit
    // (inches, centimetres).
    WCHAR aszCommitted[OVERLAY_FIELDS][2][OVERLAY_TEXT_CHARS];
    // The wide path. The settings hold a narrow copy that may lose characters, so the history is
    // updated from this one.
    WCHAR szFilePath[OVERLAY_PATH_CHARS];
    // The edits' own window procedures, needed to pass messages on and to be put back in
    // OnDestroy.
    WNDPROC apfnEditProcs[OVERLAY_FIELDS];
    // This pointer and the next point into the sheet's settings and are not owned.
    PDRIVER_DEVMODE pdmOverlay;
    PDWORD pbOverlayChanged;
    PPAGE_SETTINGS pSettings;
    BOOL bReadOnly;
    // A counter and not a flag, so that quiet updates may nest.
    int iQuietUpdates;  // text set by the dialog itself, not typed
} OVERLAY_DIALOG_STATE;

namespace {

// The order is that of the values in memory: left, top, width, height. KeepProportions and
// CommitField rely on 2 being the width and 3 the height.
const int kEdits[OVERLAY_FIELDS] = {IDC_OVL_LEFT, IDC_OVL_TOP, IDC_OVL_WIDTH, IDC_OVL_HEIGHT};
// Same order as kEdits, so one field index serves both tables.
const int kSpins[OVERLAY_FIELDS] = {IDC_OVL_LEFT_SPIN, IDC_OVL_TOP_SPIN, IDC_OVL_WIDTH_SPIN, IDC_OVL_HEIGHT_SPIN};
// What a file decides: enabled only with a file chosen.
const int kPlacementControls[] = {IDC_OVL_PLACEMENT_LABEL, IDC_OVL_ORDER_ICON, IDC_OVL_BACKGROUND,
                                  IDC_OVL_FOREGROUND,      IDC_OVL_POSITION_LABEL, IDC_OVL_LEFT_LABEL,
                                  IDC_OVL_LEFT,            IDC_OVL_LEFT_SPIN,  IDC_OVL_TOP_LABEL,
                                  IDC_OVL_TOP,             IDC_OVL_TOP_SPIN,   IDC_OVL_SIZE_LABEL,
                                  IDC_OVL_WIDTH_LABEL,     IDC_OVL_WIDTH,      IDC_OVL_WIDTH_SPIN,
                                  IDC_OVL_HEIGHT_LABEL,    IDC_OVL_HEIGHT,     IDC_OVL_HEIGHT_SPIN,
                                  IDC_OVL_RESTORE};
// Cancel is not in this list, which leaves a way out of a read-only dialog.
const int kAllControls[] = {IDC_OVL_FILE_LABEL,  IDC_OVL_FILE,        IDC_OVL_BROWSE,      IDC_OVL_PREVIEW,
                            IDC_OVL_PREVIEW_BUTTON, IDC_OVL_PLACEMENT_LABEL, IDC_OVL_BACKGROUND, IDC_OVL_FOREGROUND,
                            IDC_OVL_POSITION_LABEL, IDC_OVL_LEFT_LABEL, IDC_OVL_LEFT, IDC_OVL_LEFT_SPIN,
                            IDC_OVL_TOP_LABEL,   IDC_OVL_TOP,         IDC_OVL_TOP_SPIN,    IDC_OVL_SIZE_LABEL,
                            IDC_OVL_WIDTH_LABEL, IDC_OVL_WIDTH,       IDC_OVL_WIDTH_SPIN,  IDC_OVL_HEIGHT_LABEL,
                            IDC_OVL_HEIGHT,      IDC_OVL_HEIGHT_SPIN, IDC_OVL_UNITS_LABEL, IDC_OVL_CENTIMETERS,
                            IDC_OVL_INCHES,      IDC_OVL_OK,          IDC_OVL_RESTORE,     IDC_OVL_HELP};

// Pairs of control id and help topic, closed by a pair of zeros as WinHelp expects.
const DWORD kHelpIds[] = {1300, 1601, 1301, 1601, 1302, 1602, 1303, 1603, 1304, 1603, 1305, 1604, 1307, 1605,
                          1308, 1605, 1309, 1605, 1310, 1605, 1312, 1606, 1313, 1606, 1314, 1606, 1315, 1606,
                          1316, 1606, 1317, 1606, 1318, 1606, 1319, 1607, 1320, 1607, 1321, 1607, 1322, 1607,
                          1323, 1607, 1324, 1607, 1325, 1607, 1327, 1608, 1328, 1608, 1329, 1608, 1331, 1609,
                          1332, 1610, 1333, 1611, 1334, 1612, 0,    0};

// Null until OnInit has stored the pointer, and messages can arrive before that.
PPAGE_SETTINGS SettingsOf(HWND hDlg) { return reinterpret_cast<PPAGE_SETTINGS>(GetWindowLongPtrW(hDlg, DWLP_USER)); }
// Null before OnInit, after a failed allocation there, and after OnDestroy.
OVERLAY_DIALOG_STATE* StateOf(HWND hDlg) {
    PPAGE_SETTINGS ps = SettingsOf(hDlg);
    return ps ? ps->pOverlayDialog : nullptr;
}

// Treats four neighbouring DWORDs as an array, so left, top, width and height must stay adjacent
// and in this order in the settings.
DWORD* Values(PPAGE_SETTINGS ps) { return &ps->overlay.dwLeft; }
// The same view of the standard placement, with the same demand on the layout.
DWORD* Standard(PPAGE_SETTINGS ps) { return &ps->overlay.dwStdLeft; }
BOOL Centimetres(PPAGE_SETTINGS ps) { return ps->overlay.dwUnit == 1; }
// Both limits are the same length: 42.00 cm divided by 2.54 is 16.535, rounded up to 16.54 inches.
int MaxHundredths(PPAGE_SETTINGS ps) { return Centimetres(ps) ? 4200 : 1654; }

// Answers -1 for a control outside the table, which callers use to tell other controls apart.
int FieldOfControl(int id, const int* ids) {
    for (int i = 0; i < OVERLAY_FIELDS; ++i)
        if (ids[i] == id) return i;
    return -1;
}

// Shows the prefix, usually a path, followed directly by the text. The buffer has 200 characters
// beyond the longest path, as many as the loaded text can take, so the lstrcatW fits.
void Message(HWND hDlg, UINT textId, UINT titleId, LPCWSTR prefix, UINT flags, int* answer = nullptr) {
    WCHAR text[OVERLAY_PATH_CHARS + 200] = {}, title[64] = {}, part[200] = {};
    if (prefix) CopyStringN(text, prefix, OVERLAY_PATH_CHARS);
    LoadStringW(UiModule(), textId, part, 200);
    lstrcatW(text, part);
    LoadStringW(UiModule(), titleId, title, 64);
    const int result = MessageBoxW(hDlg, text, title, flags);
    if (answer) *answer = result;
}

// Setting the text makes the edit send EN_UPDATE before the call returns. The raised counter makes
// FilterTyping ignore that notification.
void SetQuietText(HWND hDlg, OVERLAY_DIALOG_STATE* st, int id, LPCWSTR text) {
    ++st->iQuietUpdates;
    SetDlgItemTextW(hDlg, id, text);
    --st->iQuietUpdates;
}

// The sheet's last paper size wins. The public devmode serves when that is 0, with its top bit
// masked off so that the code is not negative.
SHORT PagePaperCode(PPAGE_SETTINGS ps) {
    return ps->layout.wLastPaperSize ? ps->layout.wLastPaperSize : SHORT(ps->dmPublic.dmPaperSize & 0x7FFF);
}

// Gathers the current choices and sends them to the preview control. Call it after the settings
// have changed, as nothing else refreshes the picture.
void UpdatePreview(HWND hDlg) {
    PPAGE_SETTINGS ps = SettingsOf(hDlg);
    OVERLAY_DIALOG_STATE* st = StateOf(hDlg);
    // Lives on the stack, so the pointer sent below is good only until the send returns.
    OVERLAY_PREVIEW_DATA data{};
    data.dwOrientation = ps->dmPublic.dmOrientation;
    CopyStringN(data.szFilePath, st->szFilePath, OVERLAY_PATH_CHARS);
    std::memcpy(&data.dwLeft, Values(ps), sizeof(DWORD) * OVERLAY_FIELDS);
    data.dwUnit = ps->overlay.dwUnit;
    data.wPaperCode = PagePaperCode(ps);
    data.wResolution = ps->quality.wResolution;
    data.wManualScale = ps->layout.wManualScale;
    data.pState = st;
    SendDlgItemMessageW(hDlg, IDC_OVL_PREVIEW, OVERLAY_PREVIEW_SET_DATA, 0, reinterpret_cast<LPARAM>(&data));
}

void SetSpinRanges(HWND hDlg) {
    PPAGE_SETTINGS ps = SettingsOf(hDlg);
    // One spin step is 1.00 cm or 0.50 inch, counted in hundredths. The WM_NOTIFY handler uses the
    // same two steps and must change with them.
    UDACCEL accel{0, UINT(Centimetres(ps) ? 100 : 50)};
    for (int spin : kSpins) {
        SendDlgItemMessageW(hDlg, spin, UDM_SETRANGE32, 0, MaxHundredths(ps));
        SendDlgItemMessageW(hDlg, spin, UDM_SETACCEL, 1, reinterpret_cast<LPARAM>(&accel));
    }
}

// Shows a field's stored value in the current unit, the spin following.
void ShowValue(HWND hDlg, int field) {
    PPAGE_SETTINGS ps = SettingsOf(hDlg);
    OVERLAY_DIALOG_STATE* st = StateOf(hDlg);
    WCHAR text[OVERLAY_TEXT_CHARS + 6];
    FormatOverlayValue(Values(ps)[field], Centimetres(ps), text);
    // Each unit has its own slot, so text committed in inches does not overwrite text committed in
    // centimetres.
    CopyStringN(st->aszCommitted[field][Centimetres(ps) ? 1 : 0], text, OVERLAY_TEXT_CHARS);
    SetQuietText(hDlg, st, kEdits[field], text);
    // The position comes from the text and not from the stored value, so edit and spin agree after
    // rounding. A negative parse result becomes 0.
    SendDlgItemMessageW(hDlg, kSpins[field], UDM_SETPOS32, 0, std::max(0, ParseOverlayHundredths(text)));
}

void ShowAllValues(HWND hDlg) {
    for (int i = 0; i < OVERLAY_FIELDS; ++i) ShowValue(hDlg, i);
}

// Width and height keep the standard size's proportions; M is the largest
// value of the unit.
void KeepProportions(HWND hDlg, int field) {
    PPAGE_SETTINGS ps = SettingsOf(hDlg);
    const ULONGLONG SW = ps->overlay.dwStdWidth, SH = ps->overlay.dwStdHeight;
    // Without a standard size there is no ratio to keep, and the divisions below would be by zero.
    if (SW == 0 || SH == 0) return;
    const ULONGLONG M = Centimetres(ps) ? OVERLAY_MAX_VALUE_CM : OVERLAY_MAX_VALUE;
    const bool width = field == 2;
    const ULONGLONG a = width ? SW : SH, b = width ? SH : SW;  // edited side, other side
    ULONGLONG edited = width ? ps->overlay.dwWidth : ps->overlay.dwHeight;
    const ULONGLONG before = edited;
    // Adding half the divisor rounds to the nearest value. With a standard of 600 by 900 and a
    // width of 1200, the height is (1200 * 900 + 300) / 600 = 1800.
    ULONGLONG other = (edited * b + a / 2) / a;
    // When the other side would pass the limit it stops there and the edited side is pulled back
    // to fit. If M were 1000, with a = 200 and b = 400, an edited 800 asks for 1600; the other
    // side becomes 1000 and the edited one 500.
    if (other > M) {
        other = M;
        edited = (M * a + b / 2) / b;
    }
    (width ? ps->overlay.dwWidth : ps->overlay.dwHeight) = DWORD(edited);
    (width ? ps->overlay.dwHeight : ps->overlay.dwWidth) = DWORD(other);
    ShowValue(hDlg, width ? 3 : 2);
    // CommitField has already shown the edited side, so it is shown again only if it was pulled
    // back.
    if (edited != before) ShowValue(hDlg, field);
}

// Takes an edit's text as the field's value. With messages, a value out
// of range beeps and the focus goes back to the edit.
void CommitField(HWND hDlg, int field, bool messages) {
    PPAGE_SETTINGS ps = SettingsOf(hDlg);
    OVERLAY_DIALOG_STATE* st = StateOf(hDlg);
    // Focus and spin messages can arrive when the dialog has no state.
    if (!ps || !st) return;
    const BOOL cm = Centimetres(ps);
    WCHAR text[OVERLAY_TEXT_CHARS + 6] = {};
    GetDlgItemTextW(hDlg, kEdits[field], text, OVERLAY_TEXT_CHARS);
    // An emptied edit goes back to the standard value of its field.
    if (!text[0]) FormatOverlayValue(Standard(ps)[field], cm, text);
    int h = std::max(0, ParseOverlayHundredths(text));
    if (h > MaxHundredths(ps)) {
        h = MaxHundredths(ps);
        if (messages) {
            MessageBeep(MB_ICONEXCLAMATION);
            // Posted and not sent, because this can run inside WM_KILLFOCUS: the focus change
            // under way has to finish before the focus is moved back.
            PostMessageW(hDlg, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(GetDlgItem(hDlg, kEdits[field])), TRUE);
        }
    }
    // Rewrites the text with two decimals, so 350 hundredths always read 3.50.
    wsprintfW(text, u"%d.%02d", h / 100, h % 100);
    CopyStringN(st->aszCommitted[field][cm ? 1 : 0], text, OVERLAY_TEXT_CHARS);
    SetQuietText(hDlg, st, kEdits[field], text);
    SendDlgItemMessageW(hDlg, kSpins[field], UDM_SETPOS32, 0, h);
    // The value is built from the clamped hundredths, so what is stored matches what the edit
    // shows.
    const DWORD value = HundredthsToOverlayValue(h, cm);
    const bool changed = Values(ps)[field] != value;
    Values(ps)[field] = value;
    // Left and top have no partner. Width and height pull the other side along only when the
    // stored value really changes.
    if (changed && field >= 2) KeepProportions(hDlg, field);
    UpdatePreview(hDlg);
}

// While typing: at most five characters, digits and one point.
void FilterTyping(HWND hDlg, int field) {
    OVERLAY_DIALOG_STATE* st = StateOf(hDlg);
    // Text set by the dialog itself is not filtered; without this test the rewrite below would
    // come back in here.
    if (!st || st->iQuietUpdates) return;
    WCHAR text[64] = {}, kept[OVERLAY_TEXT_CHARS] = {};
    GetDlgItemTextW(hDlg, kEdits[field], text, 64);
    int n = 0;
    bool point = false, dropped = false;
    for (const WCHAR* p = text; *p; ++p) {
        const bool digit = *p >= u'0' && *p <= u'9';
        // Rejected characters are skipped and the rest close up: "1.2.3" becomes "1.23" and
        // "123456" becomes "12345".
        if ((digit || (*p == u'.' && !point)) && n < 5) {
            point = point || *p == u'.';
            kept[n++] = *p;
        } else {
            dropped = true;
        }
    }
    // Nothing rejected: the text is not rewritten, so the caret stays where the user has it.
    if (!dropped) return;
    MessageBeep(MB_ICONEXCLAMATION);
    SetQuietText(hDlg, st, kEdits[field], kept);
    // Replacing the text moved the caret, so it goes to the end, where typing can continue.
    SendDlgItemMessageW(hDlg, kEdits[field], EM_SETSEL, n, n);
}

// Sits in front of the four edits' own procedure. That one handles each message first, and
// selecting or committing follows.
LRESULT CALLBACK OverlayEditProc(HWND hEdit, UINT msg, WPARAM wParam, LPARAM lParam) {
    HWND hDlg = GetParent(hEdit);
    OVERLAY_DIALOG_STATE* st = StateOf(hDlg);
    const int field = FieldOfControl(GetDlgCtrlID(hEdit), kEdits);
    // Without state the original procedure is not known, so the default one answers.
    if (!st || field < 0) return DefWindowProcW(hEdit, msg, wParam, lParam);
    const WNDPROC previous = st->apfnEditProcs[field];
    const LRESULT answer = CallWindowProcW(previous, hEdit, msg, wParam, lParam);
    // Done after the edit has handled the focus itself, so its own caret placement does not undo
    // the selection.
    if (msg == WM_SETFOCUS) SendMessageW(hEdit, EM_SETSEL, 0, -1);
    // Leaving a field is what commits it, except once the dialog is closing.
    if (msg == WM_KILLFOCUS && !st->bCancelled && !st->bAccepted) CommitField(hDlg, field, true);
    return answer;
}

// Greys or enables everything that depends on a file and picks the matching one of four order
// icons. It needs the state, so it may be called only after OnInit has made it.
void EnablePlacement(HWND hDlg, BOOL enable) {
    OVERLAY_DIALOG_STATE* st = StateOf(hDlg);
    // Read-only wins over any caller's wish.
    if (st->bReadOnly) enable = FALSE;
    for (int id : kPlacementControls) EnableWindow(GetDlgItem(hDlg, id), enable);
    const BOOL front = SettingsOf(hDlg)->overlay.dwOrder == 1;
    const int icon = enable ? (front ? IDI_OVERLAY_OVER : IDI_OVERLAY_BEHIND)
                            : (front ? IDI_OVERLAY_OVER_OFF : IDI_OVERLAY_BEHIND_OFF);
    SendDlgItemMessageW(hDlg, IDC_OVL_ORDER_ICON, STM_SETICON,
                        reinterpret_cast<WPARAM>(LoadIconW(UiModule(), MAKEINTRESOURCEW(icon))), 0);
}

// An order of 1 is the foreground and any other value the background. EnablePlacement is called
// for its icon, which depends on the order.
void ShowOrder(HWND hDlg) {
    PPAGE_SETTINGS ps = SettingsOf(hDlg);
    CheckRadioButton(hDlg, IDC_OVL_BACKGROUND, IDC_OVL_FOREGROUND,
                     ps->overlay.dwOrder == 1 ? IDC_OVL_FOREGROUND : IDC_OVL_BACKGROUND);
    EnablePlacement(hDlg, StateOf(hDlg)->iSelected > 0);
}

// Answers the length of an item's text, or 0 with an empty path when the item does not exist or
// its text is too long.
int ItemPath(HWND hDlg, int item, LPWSTR path) {
    path[0] = 0;
    const LRESULT n = SendDlgItemMessageW(hDlg, IDC_OVL_FILE, CB_GETLBTEXTLEN, item, 0);
    // CB_GETLBTEXT takes no buffer size, so the length is checked before the copy. It excludes the
    // terminator, hence >= and not >.
    if (n == CB_ERR || n >= OVERLAY_PATH_CHARS) return 0;
    SendDlgItemMessageW(hDlg, IDC_OVL_FILE, CB_GETLBTEXT, item, reinterpret_cast<LPARAM>(path));
    return int(n);
}

// Keeps both copies of the path in step: wide in the state, narrow in the settings.
void SetChosenPath(HWND hDlg, LPCWSTR path) {
    PPAGE_SETTINGS ps = SettingsOf(hDlg);
    OVERLAY_DIALOG_STATE* st = StateOf(hDlg);
    CopyStringN(st->szFilePath, path, OVERLAY_PATH_CHARS);
    UnicodeToAnsiString(ps->overlay.szFilePath, path, sizeof ps->overlay.szFilePath);
    // A path cut off in the conversion still ends in a zero.
    ps->overlay.szFilePath[sizeof ps->overlay.szFilePath - 1] = 0;
}

}  // namespace

// The standard placement of the file selected in the box into the
// settings: 0, 1 (file not found) or 2 (neither a bitmap nor a metafile).
int ComputeOverlayPlacement(HWND hDlg, OVERLAY_DIALOG_STATE* pState) {
    PPAGE_SETTINGS ps = SettingsOf(hDlg);
    WCHAR path[OVERLAY_PATH_CHARS] = {};
    const int item = int(SendDlgItemMessageW(hDlg, IDC_OVL_FILE, CB_GETCURSEL, 0, 0));
    // With "(None)" or no selection the path stays empty. The selection is read from the box, so
    // callers must set it there first.
    if (item > 0) ItemPath(hDlg, item, path);
    DWORD placement[4];
    const int answer = ComputeStandardPlacement(path, pState->aPaperTable, ps->forms.aCustomForms,
                                                PagePaperCode(ps), ps->dmPublic.dmOrientation == DMORIENT_LANDSCAPE,
                                                placement);
    // Only the standard values are written. A caller that wants them in force copies them to
    // Values itself, which OnInit deliberately does not do.
    std::memcpy(Standard(ps), placement, sizeof placement);
    return answer;
}

namespace {

// Puts everything back to no file: path, selection and a placement of 0, 0, 600, 600, both as
// current and as standard values. CB_SETCURSEL sends no CBN_SELCHANGE, so this does not lead back
// into OnFileChosen.
void SelectNone(HWND hDlg) {
    PPAGE_SETTINGS ps = SettingsOf(hDlg);
    OVERLAY_DIALOG_STATE* st = StateOf(hDlg);
    SendDlgItemMessageW(hDlg, IDC_OVL_FILE, CB_SETCURSEL, 0, 0);
    st->iSelected = 0;
    SetChosenPath(hDlg, u"");
    const DWORD none[4] = {0, 0, 600, 600};
    std::memcpy(Values(ps), none, sizeof none);
    std::memcpy(Standard(ps), none, sizeof none);
    ShowAllValues(hDlg);
    EnablePlacement(hDlg, FALSE);
    UpdatePreview(hDlg);
}

// A file that cannot be an overlay: the message, and out of the box.
void RefuseFile(HWND hDlg, int item, LPCWSTR path, int problem, bool fromHistory) {
    OVERLAY_DIALOG_STATE* st = StateOf(hDlg);
    Message(hDlg, problem == 1 ? IDS_OVL_NOT_FOUND : IDS_OVL_NOT_A_PICTURE, IDS_OVL_SELECT_FILE, path,
            MB_OK | MB_ICONWARNING);
    // An item of -1 stands for a file that never got into the box.
    if (item > 0) {
        SendDlgItemMessageW(hDlg, IDC_OVL_FILE, CB_DELETESTRING, item, 0);
        if (st->dwItems) --st->dwItems;
    }
    // With the flag set, the path leaves the printer's stored history at once, without waiting for
    // OK.
    if (fromHistory && st->hPrinter) RemoveFromOverlayHistory(st->hPrinter, path);
    SelectNone(hDlg);
}

// Handles a pick in the box. The file is measured before the state changes, and a refused one
// leaves nothing chosen.
void OnFileChosen(HWND hDlg) {
    PPAGE_SETTINGS ps = SettingsOf(hDlg);
    OVERLAY_DIALOG_STATE* st = StateOf(hDlg);
    const int item = int(SendDlgItemMessageW(hDlg, IDC_OVL_FILE, CB_GETCURSEL, 0, 0));
    // Covers both "(None)" at 0 and CB_ERR, which is -1.
    if (item <= 0) {
        SelectNone(hDlg);
        return;
    }
    WCHAR path[OVERLAY_PATH_CHARS];
    ItemPath(hDlg, item, path);
    const int answer = ComputeOverlayPlacement(hDlg, st);
    if (answer != 0) {
        RefuseFile(hDlg, item, path, answer, false);
        return;
    }
    st->iSelected = item;
    SetChosenPath(hDlg, path);
    // A newly chosen file starts at its standard placement, and values typed for the previous one
    // are dropped.
    std::memcpy(Values(ps), Standard(ps), sizeof(DWORD) * OVERLAY_FIELDS);
    ShowAllValues(hDlg);
    EnablePlacement(hDlg, TRUE);
    UpdatePreview(hDlg);
}

// An item from place 2 on moves to place 1 when the box closes or opens.
void MoveSelectionToFront(HWND hDlg) {
    const int item = int(SendDlgItemMessageW(hDlg, IDC_OVL_FILE, CB_GETCURSEL, 0, 0));
    // "(None)" and the first file are already in place. From (None), A, B, C with C selected, the
    // steps below make (None), C, A, B.
    if (item < 2) return;
    WCHAR path[OVERLAY_PATH_CHARS];
    ItemPath(hDlg, item, path);
    // One item out and one in, so dwItems stays right. The path had to be copied before its item
    // goes.
    SendDlgItemMessageW(hDlg, IDC_OVL_FILE, CB_DELETESTRING, item, 0);
    SendDlgItemMessageW(hDlg, IDC_OVL_FILE, CB_INSERTSTRING, 1, reinterpret_cast<LPARAM>(path));
    // Deleting the selected item clears the selection, so it is set again at its new place.
    SendDlgItemMessageW(hDlg, IDC_OVL_FILE, CB_SETCURSEL, 1, 0);
    StateOf(hDlg)->iSelected = 1;
}

// Reads a string from the printer data and answers an empty one when the read fails.
void ReadString(HANDLE printer, LPCWSTR name, LPWSTR buffer, DWORD chars) {
    DWORD type = 0, needed = 0;
    buffer[0] = 0;
    if (GetPrinterDataW(printer, const_cast<LPWSTR>(name), &type, reinterpret_cast<LPBYTE>(buffer),
                        chars * sizeof(WCHAR), &needed) != ERROR_SUCCESS)
        buffer[0] = 0;
    // Stored strings need not carry a terminator, so one is forced into the last place.
    buffer[chars - 1] = 0;
}

// Lets the user pick a file, puts it into the box if it is not there yet, and then chooses it as
// OnFileChosen does.
void Browse(HWND hDlg) {
    PPAGE_SETTINGS ps = SettingsOf(hDlg);
    OVERLAY_DIALOG_STATE* st = StateOf(hDlg);
    HANDLE printer = st->hPrinter ? st->hPrinter : ps->spooling.hPrinter;
    WCHAR filter[200] = {}, title[64] = {}, folder[OVERLAY_PATH_CHARS] = {}, file[OVERLAY_PATH_CHARS * 2] = {};
    const int n = LoadStringW(UiModule(), IDS_OVL_FILTER, filter, 199);
    if (n > 0) {
        // The filter's last character is its separator, and each one becomes a zero:
        // "Pictures|*.bmp|" turns into two strings. The zeroed buffer, filled to 199 at most,
        // supplies the extra zero that ends the list.
        const WCHAR separator = filter[n - 1];
        for (int i = 0; i < n; ++i)
            if (filter[i] == separator) filter[i] = 0;
    }
    LoadStringW(UiModule(), IDS_OVL_SELECT_FILE, title, 64);
    ReadString(printer, u"OVER-DirName", folder, OVERLAY_PATH_CHARS);
    // With no folder stored, browsing starts in the Windows directory.
    if (!folder[0]) GetWindowsDirectoryW(folder, OVERLAY_PATH_CHARS);
    DWORD filterIndex = 1;
    if (!ReadOverlayDword(printer, u"OVER-FilterIndex", &filterIndex)) filterIndex = 1;

    OPENFILENAMEW ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = hDlg;
    ofn.lpstrFilter = filter;
    ofn.nFilterIndex = filterIndex;
    ofn.lpstrFile = file;
    // Twice the length the rest can keep, so an overlong path still comes back and can be refused
    // with a message.
    ofn.nMaxFile = OVERLAY_PATH_CHARS * 2;
    ofn.lpstrInitialDir = folder;
    ofn.lpstrTitle = title;
    ofn.Flags = OFN_HIDEREADONLY | OFN_NOCHANGEDIR | OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST | OFN_LONGNAMES;
    if (!GetOpenFileNameW(&ofn)) return;
    if (lstrlenW(file) >= OVERLAY_PATH_CHARS) {
        RefuseFile(hDlg, -1, file, 1, false);
        return;
    }
    // Folder and filter are kept at once.
    DWORD index = ofn.nFilterIndex;
    SetPrinterDataW(printer, const_cast<LPWSTR>(u"OVER-FilterIndex"), REG_DWORD, reinterpret_cast<LPBYTE>(&index),
                    sizeof index);
    WCHAR dir[OVERLAY_PATH_CHARS];
    CopyStringN(dir, file, OVERLAY_PATH_CHARS);
    // Ends up at the last backslash, so C:\Art\a.bmp leaves C:\Art.
    WCHAR* slash = nullptr;
    for (WCHAR* p = dir; *p; ++p)
        if (*p == u'\\') slash = p;
    if (slash) *slash = 0;
    // The byte count includes the terminator: C:\Art has 6 characters and is written as 14 bytes.
    SetPrinterDataW(printer, const_cast<LPWSTR>(u"OVER-DirName"), REG_SZ, reinterpret_cast<LPBYTE>(dir),
                    DWORD(lstrlenW(dir) + 1) * sizeof(WCHAR));

    // The search starts after item 0 and reaches "(None)" last, so 0 or less means that the file
    // is not listed.
    int item = int(SendDlgItemMessageW(hDlg, IDC_OVL_FILE, CB_FINDSTRINGEXACT, 0, reinterpret_cast<LPARAM>(file)));
    if (item <= 0) {
        // A full box loses its last file, which sits at index OVERLAY_HISTORY because "(None)"
        // takes index 0.
        if (st->dwItems >= OVERLAY_HISTORY) {
            SendDlgItemMessageW(hDlg, IDC_OVL_FILE, CB_DELETESTRING, OVERLAY_HISTORY, 0);
            --st->dwItems;
        }
        SendDlgItemMessageW(hDlg, IDC_OVL_FILE, CB_INSERTSTRING, 1, reinterpret_cast<LPARAM>(file));
        ++st->dwItems;
        item = 1;
    }
    // Must come before ComputeOverlayPlacement, which reads the selected item.
    SendDlgItemMessageW(hDlg, IDC_OVL_FILE, CB_SETCURSEL, item, 0);
    const int answer = ComputeOverlayPlacement(hDlg, st);
    if (answer != 0) {
        RefuseFile(hDlg, item, file, answer, true);
        return;
    }
    st->iSelected = item;
    SetChosenPath(hDlg, file);
    std::memcpy(Values(ps), Standard(ps), sizeof(DWORD) * OVERLAY_FIELDS);
    ShowAllValues(hDlg);
    EnablePlacement(hDlg, TRUE);
    UpdatePreview(hDlg);
}

// Commits the fields, writes history and settings to the printer, and only then updates the sheet.
// The dialog stays open on each early return.
void OnOk(HWND hDlg) {
    PPAGE_SETTINGS ps = SettingsOf(hDlg);
    OVERLAY_DIALOG_STATE* st = StateOf(hDlg);
    // A read-only dialog has no administration handle, and the writes below need one.
    if (st->bReadOnly) return;
    if (IsPrintJobQueued(ps)) {
        int answer = IDOK;
        // The second button is the default, so a stray Enter does not go on.
        Message(hDlg, IDS_OVL_PRINTING, IDS_OVL_TITLE, nullptr, MB_OKCANCEL | MB_DEFBUTTON2 | MB_ICONWARNING, &answer);
        if (answer != IDOK) return;
    }
    // A field that still has the focus may not be committed yet. No messages here, as a beep and a
    // focus change make no sense while closing.
    for (int i = 0; i < OVERLAY_FIELDS; ++i) CommitField(hDlg, i, false);
    const int item = int(SendDlgItemMessageW(hDlg, IDC_OVL_FILE, CB_GETCURSEL, 0, 0));
    // Read before anything below writes to the printer data.
    const DWORD wasOn = ReadOverlayFilePos(st->hPrinter);
    ps->overlay.dwFilePos = item > 0 ? DWORD(item) : 0;
    // Here the whole box is written in its current order; otherwise only the chosen file moves
    // within the stored history.
    if (ps->bHostExplorer) {
        for (int place = 1; place <= OVERLAY_HISTORY; ++place) {
            WCHAR path[OVERLAY_PATH_CHARS] = {}, name[32];
            // Places beyond the box's files get an empty string, which clears what was stored
            // there before.
            if (DWORD(place) <= st->dwItems) ItemPath(hDlg, place, path);
            wsprintfW(name, u"OVER-FileName%d", place);
            SetPrinterDataW(st->hPrinter, name, REG_SZ, reinterpret_cast<LPBYTE>(path),
                            DWORD(lstrlenW(path) + 1) * sizeof(WCHAR));
        }
    } else if (item > 0) {
        MoveOverlayHistory(st->hPrinter, st->szFilePath, wasOn != 0);
    }
    // On failure the sheet's devmode and its change flag stay untouched.
    if (!SaveOverlaySettings(ps)) {
        Message(hDlg, IDS_OVL_NOT_SAVED, IDS_OVL_TITLE, nullptr, MB_OK | MB_ICONWARNING);
        return;
    }
    *st->pdmOverlay = *st->pdmWorking;
    *st->pbOverlayChanged = TRUE;
    st->bAccepted = TRUE;
    EndDialog(hDlg, 1);
}

// Builds the state, opens the printer, fills the file box and then the controls. Ranges come
// before values, and the read-only greying comes last.
void OnInit(HWND hDlg, PPAGE_SETTINGS ps) {
    // Stored first, because the helpers reach everything through it.
    SetWindowLongPtrW(hDlg, DWLP_USER, reinterpret_cast<LONG_PTR>(ps));
    if (!ps) return;
    // LPTR zeroes the memory, and OnDestroy relies on that for the printer handle and the window
    // procedures.
    auto* st = static_cast<OVERLAY_DIALOG_STATE*>(LocalAlloc(LPTR, sizeof(OVERLAY_DIALOG_STATE)));
    auto* working = static_cast<PDRIVER_DEVMODE>(LocalAlloc(LPTR, sizeof(DRIVER_DEVMODE)));
    // Both blocks or none: StateOf stays null after a failure, which turns the other handlers off.
    if (!st || !working) {
        if (st) LocalFree(st);
        if (working) LocalFree(working);
        return;  // the dialog stays empty and does nothing
    }
    ps->pOverlayDialog = st;
    st->bInitialising = TRUE;
    st->pSettings = ps;
    st->pdmOverlay = &ps->dmOverlay;
    st->pbOverlayChanged = &ps->bOverlayChanged;
    st->pdmWorking = working;
    *working = ps->dmOverlay;
    std::memcpy(st->aPaperTable, ps->layout.aPaperTable, sizeof st->aPaperTable);
    if (st->aPaperTable[0].code == 0) {
        PAPER_TABLE table;
        if (LoadPaperTable(UiModule(), &table)) std::memcpy(st->aPaperTable, table.rows, sizeof st->aPaperTable);
    }
    LoadOverlaySettings(ps);

    PRINTER_DEFAULTSW access{nullptr, nullptr, PRINTER_ACCESS_ADMINISTER};
    // Permission and name are tested before the printer is opened. If any of the three fails the
    // handle is null and the dialog read-only.
    if (!ps->bPermission || !ps->pszPrinterName ||
        !OpenPrinterW(const_cast<LPWSTR>(ps->pszPrinterName), &st->hPrinter, &access))
        st->hPrinter = nullptr;
    st->bReadOnly = st->hPrinter == nullptr;
    // A read-only dialog still shows the history, through the sheet's own handle.
    HANDLE printer = st->hPrinter ? st->hPrinter : ps->spooling.hPrinter;

    // The file box: "(None)", then the history.
    WCHAR none[64] = {};
    LoadStringW(UiModule(), IDS_OVL_NONE, none, 64);
    SendDlgItemMessageW(hDlg, IDC_OVL_FILE, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(none));
    for (int place = 1; place <= OVERLAY_HISTORY; ++place) {
        WCHAR path[OVERLAY_PATH_CHARS];
        // Empty places are skipped, so item and place may differ: with places 1 and 3 filled, the
        // box has items 1 and 2.
        if (ReadOverlayFileName(printer, place, path) && path[0]) {
            SendDlgItemMessageW(hDlg, IDC_OVL_FILE, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(path));
            ++st->dwItems;
        }
    }
    // Any place other than 0 means that an overlay is on, and the first file in the box is taken
    // as the current one.
    if (st->dwItems > 0 && ps->overlay.dwFilePos != 0) {
        st->iSelected = 1;
        WCHAR path[OVERLAY_PATH_CHARS];
        ItemPath(hDlg, 1, path);
        SetChosenPath(hDlg, path);
    } else {
        st->iSelected = 0;
        SetChosenPath(hDlg, u"");
        // Without any file a stored placement has nothing to refer to, so it is reset.
        if (st->dwItems == 0) {
            ps->overlay.dwFilePos = 0;
            const DWORD none4[4] = {0, 0, 600, 600};
            std::memcpy(Values(ps), none4, sizeof none4);
            std::memcpy(Standard(ps), none4, sizeof none4);
        }
    }
    SendDlgItemMessageW(hDlg, IDC_OVL_FILE, CB_SETCURSEL, st->iSelected, 0);
    if (st->iSelected > 0) ComputeOverlayPlacement(hDlg, st);  // the stored placement stays

    for (int i = 0; i < OVERLAY_FIELDS; ++i) {
        HWND edit = GetDlgItem(hDlg, kEdits[i]);
        // Five characters are enough for the largest values, 42.00 and 16.54, and match the limit
        // in FilterTyping.
        SendMessageW(edit, EM_LIMITTEXT, 5, 0);
        SendDlgItemMessageW(hDlg, kSpins[i], UDM_SETBUDDY, reinterpret_cast<WPARAM>(edit), 0);
        st->apfnEditProcs[i] = reinterpret_cast<WNDPROC>(
            SetWindowLongPtrW(edit, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&OverlayEditProc)));
    }
    SendDlgItemMessageW(hDlg, IDC_OVL_PREVIEW, OVERLAY_PREVIEW_SET_SETTINGS, 0, reinterpret_cast<LPARAM>(ps));
    CheckRadioButton(hDlg, IDC_OVL_CENTIMETERS, IDC_OVL_INCHES,
                     Centimetres(ps) ? IDC_OVL_CENTIMETERS : IDC_OVL_INCHES);
    // Before the values, because an up-down control clamps a position to the range it has at that
    // moment.
    SetSpinRanges(hDlg);
    ShowAllValues(hDlg);
    ShowOrder(hDlg);
    UpdatePreview(hDlg);
    // Last, because ShowOrder may have enabled controls again. The second call greys the order
    // icon, which kAllControls does not hold.
    if (st->bReadOnly) {
        for (int id : kAllControls) EnableWindow(GetDlgItem(hDlg, id), FALSE);
        EnablePlacement(hDlg, FALSE);
    }
    st->bInitialising = FALSE;
}

void OnDestroy(HWND hDlg) {
    PPAGE_SETTINGS ps = SettingsOf(hDlg);
    OVERLAY_DIALOG_STATE* st = StateOf(hDlg);
    // Nothing was subclassed or opened when OnInit failed.
    if (!st) return;
    // The edits outlive the dialog's WM_DESTROY and still get messages, so their own procedures go
    // back before the state is freed.
    for (int i = 0; i < OVERLAY_FIELDS; ++i)
        if (st->apfnEditProcs[i])
            SetWindowLongPtrW(GetDlgItem(hDlg, kEdits[i]), GWLP_WNDPROC,
                              reinterpret_cast<LONG_PTR>(st->apfnEditProcs[i]));
    if (st->hPrinter) ClosePrinter(st->hPrinter);
    LocalFree(st->pdmWorking);
    LocalFree(st);
    // Later messages then find no state instead of freed memory. The settings themselves belong to
    // the sheet.
    ps->pOverlayDialog = nullptr;
}

void Help(HWND hDlg, HWND control, UINT command) {
    PPAGE_SETTINGS ps = SettingsOf(hDlg);
    if (!ps || !ps->pszHelpFile) return;
    WinHelpW(control, ps->pszHelpFile, command, reinterpret_cast<ULONG_PTR>(kHelpIds));
}

}  // namespace

// EndDialog answers 1 when OnOk has saved and 2 for cancel or close.
INT_PTR CALLBACK OverlayDlgProc(HWND hDlg, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case WM_INITDIALOG: OnInit(hDlg, reinterpret_cast<PPAGE_SETTINGS>(lParam)); return TRUE;
        case WM_DESTROY: OnDestroy(hDlg); return FALSE;
        case WM_HELP: {
            const auto* info = reinterpret_cast<const HELPINFO*>(lParam);
            Help(hDlg, static_cast<HWND>(info->hItemHandle), HELP_WM_HELP);
            return TRUE;
        }
        case WM_CONTEXTMENU: Help(hDlg, reinterpret_cast<HWND>(wParam), HELP_CONTEXTMENU); return TRUE;
        case WM_CTLCOLORSTATIC: {
            // Labels of a placement that does not apply are greyed.
            HWND control = reinterpret_cast<HWND>(lParam);
            // Enabled controls keep the default colours. Disabled edits send this message too and
            // are greyed the same way.
            if (IsWindowEnabled(control)) return FALSE;
            HDC dc = reinterpret_cast<HDC>(wParam);
            SetTextColor(dc, RGB(0xC0, 0xC0, 0xC0));
            SetBkMode(dc, TRANSPARENT);
            // A system brush, which must not be deleted.
            return reinterpret_cast<INT_PTR>(GetSysColorBrush(COLOR_BTNFACE));
        }
        case WM_NOTIFY: {
            const auto* hdr = reinterpret_cast<const NMHDR*>(lParam);
            const int field = FieldOfControl(int(hdr->idFrom), kSpins);
            if (hdr->code != UDN_DELTAPOS || field < 0 || !StateOf(hDlg)) return FALSE;
            // The buddy's text is taken first; the step then lands on the
            // unit's grid and stops at the ends.
            auto* nm = reinterpret_cast<NMUPDOWN*>(lParam);
            // UDN_DELTAPOS comes before the position changes. Committing sets the position from
            // the text, so the step starts from what was typed.
            CommitField(hDlg, field, true);
            PPAGE_SETTINGS ps = SettingsOf(hDlg);
            const int top = MaxHundredths(ps), step = Centimetres(ps) ? 100 : 50;
            const int pos = int(SendDlgItemMessageW(hDlg, kSpins[field], UDM_GETPOS32, 0, 0));
            BOOL refuse = FALSE;
            if (pos < 0 || pos > top) {
                refuse = TRUE;
            } else if (pos + nm->iDelta > top) {
                // In centimetres at 41.50 a step of 100 would pass 42.00, so it is cut to 50.
                nm->iDelta = top - pos;
            } else if (pos + nm->iDelta < 0) {
                nm->iDelta = -pos;
            } else if (pos % step != 0) {
                // In inches at 1.20 a step up becomes 30 and lands on 1.50, and a step down
                // becomes -20 and lands on 1.00.
                nm->iDelta = nm->iDelta < 0 ? -(pos % step) : step - pos % step;
            }
            // A dialog procedure hands its answer to WM_NOTIFY over in DWLP_MSGRESULT; TRUE there
            // stops the step.
            SetWindowLongPtrW(hDlg, DWLP_MSGRESULT, refuse);
            return TRUE;
        }
        case WM_VSCROLL: {
            const int field = FieldOfControl(GetDlgCtrlID(reinterpret_cast<HWND>(lParam)), kSpins);
            if (LOWORD(wParam) != SB_THUMBPOSITION || field < 0 || !StateOf(hDlg)) return FALSE;
            // The message carries only 16 bits of position, which is enough for the largest value
            // of 4200.
            const int pos = SHORT(HIWORD(wParam));
            WCHAR text[OVERLAY_TEXT_CHARS + 6];
            wsprintfW(text, u"%d.%02d", pos / 100, pos % 100);
            SetQuietText(hDlg, StateOf(hDlg), kEdits[field], text);
            // The commit stores the value, keeps the proportions and redraws the preview, just as
            // for typed text.
            CommitField(hDlg, field, true);
            return TRUE;
        }
        case WM_CLOSE:
            if (OVERLAY_DIALOG_STATE* st = StateOf(hDlg)) st->bCancelled = TRUE;
            EndDialog(hDlg, 2);
            return TRUE;
        case WM_COMMAND: break;
        default: return FALSE;
    }
    const int id = LOWORD(wParam), code = HIWORD(wParam);
    PPAGE_SETTINGS ps = SettingsOf(hDlg);
    OVERLAY_DIALOG_STATE* st = StateOf(hDlg);
    // Handled before the state is tested, so that a dialog whose OnInit failed can still be
    // closed.
    if (id == IDC_OVL_CANCEL || id == IDCANCEL) {
        if (st) st->bCancelled = TRUE;
        EndDialog(hDlg, 2);
        return TRUE;
    }
    if (!st || st->bInitialising) return FALSE;
    const int field = FieldOfControl(id, kEdits);
    if (field >= 0) {
        // EN_UPDATE comes before the edit draws its new text, so rejected characters do not show
        // up.
        if (code == EN_UPDATE) FilterTyping(hDlg, field);
        return TRUE;
    }
    switch (id) {
        case IDC_OVL_FILE:
            if (code == CBN_SELCHANGE) OnFileChosen(hDlg);
            if (code == CBN_KILLFOCUS || code == CBN_DROPDOWN) MoveSelectionToFront(hDlg);
            return TRUE;
        case IDC_OVL_BROWSE: Browse(hDlg); return TRUE;
        // Taking the focus makes an edit commit its text first, so the preview shows what was just
        // typed.
        case IDC_OVL_PREVIEW_BUTTON: SetFocus(GetDlgItem(hDlg, IDC_OVL_PREVIEW_BUTTON)); UpdatePreview(hDlg); return TRUE;
        case IDC_OVL_BACKGROUND:
        case IDC_OVL_FOREGROUND:
            if (IsDlgButtonChecked(hDlg, id)) {
                ps->overlay.dwOrder = id == IDC_OVL_FOREGROUND ? 1 : 0;
                ShowOrder(hDlg);
            }
            return TRUE;
        case IDC_OVL_CENTIMETERS:
        case IDC_OVL_INCHES:
            if (IsDlgButtonChecked(hDlg, id)) {
                // The stored values are not converted, only shown in the other unit. The ranges
                // must follow first, or the new positions would be clamped to the old limit.
                ps->overlay.dwUnit = id == IDC_OVL_CENTIMETERS ? 1 : 0;
                SetSpinRanges(hDlg);
                ShowAllValues(hDlg);
                UpdatePreview(hDlg);
            }
            return TRUE;
        case IDC_OVL_RESTORE:
            // Back to the standard placement last computed for the file; file, order and unit
            // stay.
            std::memcpy(Values(ps), Standard(ps), sizeof(DWORD) * OVERLAY_FIELDS);
            ShowAllValues(hDlg);
            UpdatePreview(hDlg);
            return TRUE;
        case IDC_OVL_HELP:
            if (ps->pszHelpFile) WinHelpW(hDlg, ps->pszHelpFile, HELP_CONTEXT, OVERLAY_HELP_TOPIC);
            return TRUE;
        case IDC_OVL_OK:
        case IDOK: OnOk(hDlg); return TRUE;
    }
    return FALSE;
}

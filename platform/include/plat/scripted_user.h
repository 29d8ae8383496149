// The scripted user: how tests (and the package's own test programs) use
// windows without a person. Steps run when a modal loop (a dialog box, a
// message box, a pop-up menu) has nothing else to do, so a test queues what
// the user does in each dialog before it opens the first one. Input is
// given the way the system gives it: clicks as mouse messages sent to the
// control, keys posted to the focus window's queue (so accelerators and the
// dialog keyboard see them).
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "plat/user.h"
#include "win/types.h"

namespace plat::user::script {

// ---- Steps ----

// Queues a step; the next modal loop that goes idle on any thread runs it
// with that loop's window (the dialog, or the owner of a message box).
void Then(std::function<void(HWND top)> step);
size_t PendingSteps();

// What an idle modal loop does when no step is left: give up (cancel the
// dialog as Esc would, so a test never hangs; the default) or wait for
// messages (another thread drives the window).
enum class WhenDry { GiveUp, Wait };
void SetWhenDry(WhenDry what);

// Windows whose modal loop ran out of steps and were cancelled.
std::vector<std::u16string> GaveUpOn();

// Forgets steps, answers and records (call between tests).
void Reset();

// ---- Input ----

// A left click in the middle of a control (or at a point of a window's
// client area). Hidden or disabled windows take no click: false.
bool Click(HWND window);
bool ClickAt(HWND window, POINT client);
bool DoubleClick(HWND window);
bool RightClick(HWND window);
// Closes a window with its close box (WM_SYSCOMMAND SC_CLOSE).
bool Close(HWND top);

// Keys go to the calling thread's focus window (else its active window).
// Modifiers are pressed around the key.
enum Modifier : unsigned { kNone = 0, kShift = 1, kControl = 2, kAlt = 4 };
void PressKey(UINT vk, unsigned modifiers = kNone);
// Types text: each character as its key on a US keyboard, VK_PACKET for
// the rest.
void Type(std::u16string_view text);
// Runs the calling thread's queued messages as a dialog's loop would
// (outside modal loops, after PressKey and Type).
void Pump();

// Chooses an item of a list box or combo box as a user would (opening
// and closing a drop-down list); by index or by its text (exact, ignoring
// case). A double click also gives the double-click notification.
bool Choose(HWND control, int index, bool doubleClick = false);
bool Choose(HWND control, std::u16string_view text, bool doubleClick = false);
// A scroll bar or trackbar moved by the user: the owner hears the code.
bool Scroll(HWND bar, int code, int position = 0);

void SetClipboardText(std::u16string_view text);
std::u16string ClipboardText();

// ---- Reading back ----

std::u16string Text(HWND window);  // what it shows (a password as its mask)
bool Checked(HWND button);
bool Enabled(HWND window);
bool Visible(HWND window);
std::vector<std::u16string> Items(HWND listOrCombo);
int Selection(HWND listOrCombo);
// The visible top-level window of the calling thread with this caption.
HWND FindTop(std::u16string_view caption);
// What a window painted: its whole window (plat::user::Snapshot), and the
// colour at a point of its client area (0xFFFFFFFF outside what it shows).
plat::user::Picture Painted(HWND window);
DWORD PixelAt(HWND window, POINT client);

// ---- Property sheets ----

// Whether a window is a property sheet, its page titles (tab order) and
// the page shown. ActivatePage clicks the page's tab in the sheet's tab
// control (the pages may refuse the move: false; a wizard has no tabs).
// PressSheetButton clicks PSBTN_OK, PSBTN_CANCEL, PSBTN_APPLYNOW,
// PSBTN_HELP or, in a wizard, PSBTN_BACK, PSBTN_NEXT, PSBTN_FINISH; false
// when the button is missing, hidden or disabled.
bool IsPropertySheet(HWND sheet);
std::vector<std::u16string> SheetPages(HWND sheet);
HWND CurrentPage(HWND sheet);
bool ActivatePage(HWND sheet, int index);
bool ActivatePage(HWND sheet, std::u16string_view title);
bool PressSheetButton(HWND sheet, int button);

// ---- The tray ----

// The icons of this process's session (Shell_NotifyIconW from any process
// of the machine), in the order they were added. Icons whose window is
// gone are dropped, as the real tray drops them when the mouse passes.
struct TrayIcon {
    HWND window = nullptr;
    UINT id = 0;
    UINT flags = 0;  // NIF_MESSAGE, NIF_ICON, NIF_TIP, NIF_STATE as set so far
    UINT callbackMessage = 0;
    DWORD icon = 0;  // the icon handle's value
    DWORD state = 0;
    DWORD processId = 0;
    std::u16string tip;
};
std::vector<TrayIcon> TrayIcons();
// A user's click on an icon: its window gets the callback message (wParam
// the icon's id, lParam the mouse message) for the button going down, then
// up (a double click: down, up, double click, up). The messages are posted,
// so the window's own loop (or Pump) handles them. False when the icon is
// missing or asked for no callback.
enum class TrayButton { Left, Right, LeftDouble };
bool ClickTrayIcon(HWND window, UINT id, TrayButton button = TrayButton::Left);
// The shell restarting: the session's tray is emptied and every top-level
// window of the session gets "TaskbarCreated" (posted).
void RestartShell();

// ---- Menus ----

// Answers for the next pop-up menus (TrackPopupMenu), in order: the
// command chosen, or 0 to dismiss. Without one a menu is dismissed.
void AnswerPopupMenu(UINT command);
// The items (command, text) of each pop-up menu shown, in order.
std::vector<std::vector<std::pair<UINT, std::u16string>>> PopupMenus();
// Chooses a command of a window's menu bar or system menu as a user would
// (WM_INITMENU, WM_MENUSELECT, then WM_COMMAND posted or WM_SYSCOMMAND
// sent). False when the command is not there, disabled or grayed.
bool ChooseMenuItem(HWND top, UINT command);

// ---- Message boxes ----

struct MessageBoxRecord {
    HWND owner;
    std::u16string text;
    std::u16string caption;
    UINT type;
    int answer;
    // The box's window (icon, text, buttons) while it is being answered,
    // so that an answering function can look at it; null in the records
    // MessageBoxes gives, as the window has gone by then.
    HWND window = nullptr;
    // The file its picture was saved as (SaveMessageBoxPictures), or empty.
    std::string picture;
};

// Answers for the next message boxes, in order; without one a box takes
// its default button. A function, when set, answers before the queue.
void AnswerMessageBox(int answer);
void AnswerMessageBoxesWith(std::function<int(const MessageBoxRecord&)> answer);
std::vector<MessageBoxRecord> MessageBoxes();
// Saves the picture of every message box shown from now on as a PNG file
// in the host folder `folder`, named "<prefix>-<n>.png" (n from 1); an
// empty folder stops it, and so does Reset.
void SaveMessageBoxPictures(const std::string& folder, const std::string& prefix);
// Makes the scripted user the screen of this process's session (or, with
// false, stops it): a WTSSendMessageW to the session from any process is
// answered as a MessageBoxW (title as caption, style as type, no owner)
// from the same answers and recorded with them. Nothing answers for a
// session until a test asks; Reset leaves the screen as it is. False when
// the machine has no broker (this process's own sends are still answered).
bool AnswerForSession(bool on = true);
// MessageBeep calls, by their type.
std::vector<UINT> Beeps();

// ---- File dialogs ----

struct FileDialogRecord {
    bool save = false;
    HWND owner = nullptr;
    std::u16string title, initialDir, fileName, defaultExt;
    std::vector<std::pair<std::u16string, std::u16string>> filters;  // (text, patterns)
    DWORD filterIndex = 0;
    DWORD flags = 0;
    bool answered = false;  // false: cancelled (or refused, see below)
};

// Answers for the next file dialogs, in order: the path chosen (empty:
// Cancel) and the filter the user left selected (0: as the caller gave
// it). Without an answer a dialog is cancelled. An open dialog with
// OFN_FILEMUSTEXIST (or OFN_PATHMUSTEXIST, for the folder) refuses a path
// that does not exist, as the real one would; the user then cancels.
void AnswerFileDialog(std::u16string path, DWORD filterIndex = 0);
std::vector<FileDialogRecord> FileDialogs();

// ---- Help and sounds ----
// Both are machine-wide: every process of the machine writes its calls into
// journals in the machine's run folder, so a test sees what any program of
// the machine asked (in-process only when there is no machine).

struct HelpCall {
    HWND hwnd;
    std::u16string file;
    UINT command;
    ULONG_PTR data;                  // as given
    std::vector<DWORD> contextPairs;  // HELP_CONTEXTMENU, HELP_WM_HELP: (control, topic) pairs
    bool fileExists = false;         // the help file was there when asked
    DWORD processId = 0;
};
std::vector<HelpCall> HelpCalls();

struct SoundCall {
    std::u16string sound;  // the name or alias; empty to stop; "<memory>" for SND_MEMORY
    DWORD flags;
    bool played;
    std::u16string file;   // what sounded: the wave file, "<default>" for the default sound, empty for none
    DWORD durationMs = 0;  // of what sounded, on the platform clock
    DWORD processId = 0;
};
std::vector<SoundCall> Sounds();
// The machine's sound devices (waveOutGetNumDevs; 1 to start) and how many
// of the next PlaySoundW calls (of any process) find the device busy and fail.
void SetSoundDevices(UINT count, UINT busyTimes = 0);

}  // namespace plat::user::script

// ---- Common controls ----

namespace plat::user::script {

// Clicks a list view's cell (the item's row in the sub-item's column),
// scrolling it into view first; modifiers as a user holds them (Control
// toggles, Shift extends). A double click also gives NM_DBLCLK.
bool ClickItem(HWND listView, int item, int subItem = 0, unsigned modifiers = kNone, bool doubleClick = false);
// Clicks a column header (LVN_COLUMNCLICK), double-clicks it, or
// double-clicks the divider on its right (the column fits its texts).
bool ClickColumn(HWND listView, int column);
bool DoubleClickColumn(HWND listView, int column);
bool DoubleClickDivider(HWND listView, int column);
// What a list view shows in a cell (callback texts asked of the parent),
// every row's cells in column order, and the selected items in order.
std::u16string CellText(HWND listView, int item, int subItem);
std::vector<std::vector<std::u16string>> Rows(HWND listView);
std::vector<int> SelectedItems(HWND listView);
int FocusedItem(HWND listView);

// Clicks a tab (the parent may refuse the change in TCN_SELCHANGING).
bool ChooseTab(HWND tab, int index);

// Presses a tool-bar button (by its command); false when it is missing,
// hidden or disabled. Its state (TBSTATE_*; -1 when missing) and the tip
// shown when the user points at it (asked of the parent with
// TTN_NEEDTEXTW; empty without tool tips).
bool PressButton(HWND toolBar, int command);
int ButtonState(HWND toolBar, int command);
std::u16string ButtonTip(HWND toolBar, int command);
// The tip a tool tip control shows for one of its tools.
std::u16string ToolTipText(HWND toolTips, HWND tool, UINT_PTR id);

// Drags a trackbar's thumb to a position (press, move, release; the owner
// hears TB_THUMBTRACK, TB_THUMBPOSITION and TB_ENDTRACK). Scroll(trackbar,
// code) presses the key that gives a code. Wheel turns the mouse wheel
// over a window by whole notches (positive: away from the user).
bool DragTrackbar(HWND trackbar, int position);
bool Wheel(HWND window, int notches);

// Clicks an up-down control's up or down arrow.
bool ClickArrow(HWND upDown, bool up);

// A status bar part's text.
std::u16string StatusText(HWND statusBar, int part = 0);

}  // namespace plat::user::script

// Shared state of the window system. One lock guards everything; it is
// never held while a window procedure runs.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "plat/broker.h"
#include "plat/user.h"
#include "win/user.h"

namespace plat::user_impl {

struct WndClass {
    std::u16string name;
    std::u16string menuName;  // the class's menu by name (info.lpszMenuName points here)
    ATOM atom = 0;
    WNDCLASSEXW info{};
    int windows = 0;
};

// What a top-level window and its children show: 32-bit pixels (blue in
// the low byte), the whole window including its frame, top row first.
struct Raster {
    LONG width = 0, height = 0;
    std::vector<uint32_t> px;
};

struct Window {
    HWND hwnd = nullptr;
    DWORD tid = 0;
    std::shared_ptr<WndClass> cls;
    WNDPROC proc = nullptr;
    DWORD style = 0;
    DWORD exStyle = 0;
    HINSTANCE instance = nullptr;
    HWND parent = nullptr;  // children only
    HWND owner = nullptr;   // top-level windows only
    bool messageOnly = false;
    LONG_PTR id = 0;
    LONG_PTR userData = 0;
    std::vector<uint8_t> extra;
    std::u16string text;
    std::vector<HWND> children;  // creation order
    RECT rect{};  // parent's client coordinates, or the screen
    bool destroying = false;
    bool dirty = false;                   // needs painting
    RECT dirtyRect{};                     // client coordinates
    HMENU menu = nullptr;                 // a top-level window's menu bar
    SCROLLINFO bars[2]{};                 // the window's own scroll bars
    std::shared_ptr<void> control;        // a standard control's state
    std::shared_ptr<struct DialogInfo> dialog;
    bool erase = false;         // the update area wants WM_ERASEBKGND
    bool frameDirty = false;    // the frame wants WM_NCPAINT (top-level windows)
    bool drawnActive = false;   // drawn with the active caption whatever the focus (a message box)
    bool paintPending = false;  // a WM_PAINT is due from the queue
    HFONT font = nullptr;       // a standard control's WM_SETFONT
    std::shared_ptr<Raster> raster;  // top-level windows
};

struct DialogInfo {
    DLGPROC proc = nullptr;
    bool modal = false;
    bool ended = false;
    INT_PTR result = 0;
    int defId = IDOK;
    HFONT font = nullptr;
    bool ownFont = false;  // made from the template; deleted with the dialog
};

struct Queue;

// Who sent a message that came from another process (the broker's word);
// null for this process's own messages.
using MessageOrigin = std::shared_ptr<const plat::broker::Sender>;

// While a thread hands on another process's message (the broker's
// delivery), what it sends or posts carries that sender.
class OriginScope {
public:
    explicit OriginScope(MessageOrigin from);
    ~OriginScope();
    OriginScope(const OriginScope&) = delete;
    OriginScope& operator=(const OriginScope&) = delete;

private:
    MessageOrigin previous_;
};

struct Posted {
    MSG msg;
    MessageOrigin from;
};

struct SentMessage {
    HWND hwnd;
    UINT msg;
    WPARAM wParam;
    LPARAM lParam;
    LRESULT result = 0;
    bool done = false;
    std::shared_ptr<Queue> sender;
    MessageOrigin from;
    // WM_COPYDATA's block as the receiver reads it: a sender that stops
    // waiting (a time-out) may reuse its own while the receiver still reads.
    COPYDATASTRUCT copy{};
    std::vector<BYTE> data;
};

struct Timer {
    HWND hwnd;
    UINT_PTR id;
    UINT elapse;
    TIMERPROC proc;
    uint64_t due;  // simulated ms
};

struct Queue {
    DWORD tid = 0;
    bool alive = true;
    std::deque<Posted> posted;
    std::deque<std::shared_ptr<SentMessage>> incoming;
    bool quit = false;
    int quitCode = 0;
    std::vector<Timer> timers;
    std::condition_variable cv;
    HWND focus = nullptr;
    HWND active = nullptr;
    HWND capture = nullptr;
    uint8_t keys[256] = {};
    uint64_t focusRequests = 0;  // SetFocus calls, to notice one made while focus moves  // key state as of the last input message taken
};

struct State {
    std::mutex mu;
    std::map<uintptr_t, std::shared_ptr<Window>> windows;
    std::vector<HWND> topLevel;  // creation order
    std::map<DWORD, std::shared_ptr<Queue>> queues;
    std::vector<std::shared_ptr<WndClass>> classes;
    ATOM nextAtom = 0xC000;
    uintptr_t nextId = 0x000100A4;
    UINT_PTR nextThreadTimer = 0x7F00;
    plat::user::MessageRouter* router = nullptr;
    HWND foreground = nullptr;
    // DCs handed out over window rasters; each keeps its raster alive until
    // ReleaseDC or EndPaint.
    struct WindowDc {
        HWND hwnd;
        std::shared_ptr<Raster> raster;
        std::shared_ptr<std::vector<uint32_t>> scratch;  // a DC that shows nothing
    };
    std::map<HDC, WindowDc> dcs;
};

// Lives for the whole process (never destroyed, so thread exits late in
// process shutdown still find it).
State& S();

// Under S().mu.
std::shared_ptr<Window> FindLocked(HWND hwnd);
std::shared_ptr<Queue> QueueLocked(DWORD tid);
// The calling thread's queue, created on first use.
std::shared_ptr<Queue> CurrentQueue();

// Calls the window's procedure on the calling thread.
LRESULT CallProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

// Procedures registered by RegisterClassA take their text messages in the
// code page; CallAnsiProc converts a UTF-16 message for one (ansi_window.cpp).
bool IsAnsiProc(WNDPROC proc);
LRESULT CallAnsiProc(WNDPROC proc, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
// The file dialogs' CommDlgExtendedError of the calling thread.
void SetDialogError(DWORD error);

// Forgets a window after its last message (timers, posted messages,
// table entries). Under S().mu.
void ForgetLocked(const std::shared_ptr<Window>& w);

// Registers the system classes (dialog, standard controls) once.
void EnsureSystemClasses();
// The common controls' classes (with the system classes).
void RegisterCommonControlClasses();
// Registers a global class under a fixed atom (the system classes).
void RegisterSystemClass(LPCWSTR name, ATOM atom, WNDPROC proc, int wndExtra, UINT style);

// Client area of a window in its own client coordinates, and the offset of
// the client area's origin from the window's top-left corner.
RECT ClientRectOf(const Window& w);
POINT ClientOffsetOf(const Window& w);
// Top-left of the window's client area on the screen. Under S().mu.
POINT ClientOriginLocked(HWND hwnd);

// Window procedures of the system classes.
LRESULT CALLBACK ButtonProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK StaticProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK EditProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK ListBoxProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK ComboBoxProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK ScrollBarProc(HWND, UINT, WPARAM, LPARAM);

// The dialog record of a window, or null.
std::shared_ptr<DialogInfo> DialogOf(HWND hwnd);

// Runs a modal loop on the calling thread until done() answers true or
// the window is gone; the scripted user acts when the queue is idle.
void RunModalLoop(HWND top, const std::function<bool()>& done);

// A dialog template as a property sheet's page sees it: from the module
// (name) or from memory (indirect, when not null). The client size in
// pixels and the caption; false (last error set) when it cannot be read.
bool PageTemplateInfo(HINSTANCE inst, LPCWSTR name, const DLGTEMPLATE* indirect, SIZE* pixels,
                      std::u16string* caption);
// Creates such a template as a hidden child dialog of the sheet (its own
// frame, caption and popup styles dropped).
HWND CreatePageDialog(HINSTANCE inst, LPCWSTR name, const DLGTEMPLATE* indirect, HWND sheet, DLGPROC proc,
                      LPARAM param);

// Sends WM_COMMAND with a notification code to a control's parent.
void Notify(HWND control, UINT code);

// The desktop: a fixed id that no table holds.
inline HWND DesktopHwnd() { return reinterpret_cast<HWND>(static_cast<uintptr_t>(0x00010010)); }

// What the scripted user records: beeps, message boxes.
void RecordBeep(UINT type);
// Runs the next scripted step for the calling thread when there is one;
// answers false when there is none (the loop should wait or give up).
enum class IdleOutcome { Acted, Wait, GiveUp };
IdleOutcome OnModalIdle(HWND top);

// Paints a standard control (WM_PAINT): validates it and draws what the
// classic look shows.
LRESULT PaintControl(HWND control);

// ---- Painting ----

// Marks part of a window (client coordinates; null: all of it) for
// painting, and the children under it unless the window clips them.
// Under S().mu.
void InvalidateLocked(Window& w, const RECT* r, bool erase);
// Marks a window's frame for WM_NCPAINT (caption, menu bar, activation).
void InvalidateFrame(HWND hwnd);
// Marks the part of the parent's client area a child covers (the child
// moved, was hidden or went away).
void InvalidateUnder(HWND parent, const RECT& inParentClient);
// The next window of the thread's tree that wants WM_PAINT, or null.
// Under S().mu.
HWND NextPaintLocked(Queue& q, const std::function<bool(HWND)>& wanted);
// Gives up the raster of a window that went away. Under S().mu.
void DropRasterLocked(Window& w);

// A DC over a window's part of its top-level window's raster: the client
// area (origin at the client's top-left) or the whole window. Drawing is
// cut to the window and its parents' client areas. Release with ReleaseDC.
HDC WindowDc(HWND hwnd, bool client);

// Brushes: system colour brushes (cached, never deleted), and a brush a
// window answered, where a value up to 31 names a system colour + 1.
HBRUSH SysBrush(int index);
HBRUSH BrushOf(HBRUSH answered, int fallbackIndex);
// The font a window draws with: its WM_GETFONT answer, else the default
// GUI font.
HFONT FontOf(HWND hwnd);
// Asks the parent for a control's colours (WM_CTLCOLOR*), with the DC's
// colours set to the defaults first; answers the brush to fill with.
HBRUSH ControlBrush(HWND control, HDC dc, UINT msg);

// Classic 3-D edges inside a rectangle: raised or sunken, one or two
// pixels deep (outer then inner colours).
enum class Edge { Raised, Sunken, RaisedOuter, SunkenOuter, Etched, ButtonRaised, ButtonPushed };
void DrawEdgeRect(HDC dc, RECT r, Edge e);
void FillSolid(HDC dc, const RECT& r, COLORREF c);
// Text with '&' mnemonics (underlined), one line, in the DC's colours.
void DrawLabel(HDC dc, std::u16string_view text, RECT r, UINT dtFlags);
// The frame, caption and menu bar of a window (WM_NCPAINT).
void PaintNonClient(HWND hwnd);

// Pieces the controls paint with (classic look), shared by the standard
// and the common controls.
namespace classic {
// BeginPaint with the control's font selected; EndPaint on the way out.
struct Painting {
    HWND h;
    PAINTSTRUCT ps{};
    HDC dc = nullptr;
    RECT rc{};
    explicit Painting(HWND hwnd);
    ~Painting();
    Painting(const Painting&) = delete;
    Painting& operator=(const Painting&) = delete;
};
bool Focused(HWND h);
// Text in the DC's colour, or greyed with a white shadow when disabled.
void DrawText2(HDC dc, std::u16string_view text, RECT r, UINT flags, bool enabled);
LONG LineHeight(HDC dc);
void DrawBitmapCentred(HDC dc, HANDLE image, const RECT& r);
// A small filled triangle pointing down (0), up (1), left (2) or right (3),
// and a button holding one.
void Arrow(HDC dc, const RECT& r, int dir, bool enabled);
void ArrowButton(HDC dc, RECT r, int dir, bool enabled, bool pushed);
}  // namespace classic
// Grows a rectangle by d on every side (shrinks it for d < 0).
void InflateRectBy(RECT& r, LONG d);

// The focus moved from or to a push button of a dialog: a focused push
// button is the default while it has the focus, else the dialog's default
// id is. `to` is the new focus (may be null or outside the dialog).
void DialogFocusMoved(HWND button, HWND to);

// The members of a control's group (WS_GROUP starts one), in order.
std::vector<HWND> GroupMembers(HWND control);

// Private messages the scripted user sends to standard controls: choose
// an item as a user would (wParam the index; lParam 1 for a double click),
// and scroll (wParam the SB_ code, lParam the position).
constexpr UINT kUserChoose = 0x0398;
constexpr UINT kUserScroll = 0x0399;

// The scripted user's clipboard (paste reads it).
std::u16string ClipboardText();
void SetClipboard(std::u16string text);

// Menus for the scripted user: whether a user can choose the command (and
// its flags), the items of a menu (command -1 for a submenu) and the
// answer to a pop-up menu (0: dismissed).
bool MenuChoosable(HMENU menu, UINT id, UINT* flags);
std::vector<std::pair<UINT, std::u16string>> MenuItems(HMENU menu);
UINT AnswerPopupMenu(HMENU menu, POINT at);

// Forgets file dialog answers, help and sound records (script::Reset);
// the sound devices go back to one that is never busy.
void ResetCommonDialogs();
void ResetSoundAndHelp();  // the machine's sound devices, journals and help calls
// Whether a user can reach a window: it and its parents visible and
// enabled (the scripted user's rule for input).
bool UserCanReach(HWND window);

// The hidden window of a message box (message_box.cpp); the caller destroys it.
HWND MakeMessageBoxWindow(HWND owner, const std::u16string& text, const std::u16string& caption, UINT type);

// Updates the thread's key state from an input message being taken.
void TrackKeyState(Queue& q, const MSG& m);

}  // namespace plat::user_impl

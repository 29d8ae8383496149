// The status window program ZUDPSWK: one program in three roles (launcher,
// tray, one printer's status window). What its parts share lives here: the
// per-process state, the window's state and the functions of each part.
#pragma once

#include <string>
#include <vector>

#include "korv/psw.h"
#include "korv/status_manager.h"
#include "plat/handles.h"
#include "psw_resource.h"
#include "status_road.h"
#include "windows.h"
#include "win/commctrl.h"

// ---- Start modes and the command line ---------------------------------------

typedef WORD PswStartMode;
inline constexpr PswStartMode PSW_MODE_LAUNCHER = 0;
inline constexpr PswStartMode PSW_MODE_PRINTER_WINDOW = 1;
inline constexpr PswStartMode PSW_MODE_TRAY = 2;
inline constexpr PswStartMode PSW_MODE_SPOOLER_START = 3;
inline constexpr PswStartMode PSW_MODE_CONNECTION_RESTART = 4;

inline constexpr size_t PSW_PRINTER_CCH = 260;
inline constexpr size_t PSW_PORT_CCH = 80;
inline constexpr size_t PSW_TITLE_CCH = 520;

// Private messages beside those the status manager sends.
inline constexpr UINT WM_PSW_SHOW = 1028;
inline constexpr UINT WM_PSW_TRAY_RESET = 1029;
inline constexpr UINT WM_PSW_RESTART = 1030;
inline constexpr UINT WM_PSW_TRAY_NOTIFY = WM_APP + 100;

inline constexpr char16_t PSW_WINDOW_CLASS[] = u"PSWWindowClass";
inline constexpr char16_t PSW_PROGRESS_CLASS[] = u"ProgressBarWindowClass";
inline constexpr char16_t PSW_TRAY_CLASS[] = u"psw_notifyicon";
inline constexpr char16_t PSW_TRAY_MUTEX[] = u"psw-mutex-name";
inline constexpr char16_t PSW_MONITOR_NAME[] = u"KORV Monitor";
inline constexpr char16_t PSW_MONITOR_KEY[] = u"SOFTWARE\\Velto\\KORV\\Monitors\\KORV Monitor";

// Fills printer (PSW_PRINTER_CCH) and port (PSW_PORT_CCH) from a whole
// command line (program path first); the mode it asks for.
PswStartMode ParsePswCommandLine(LPCWSTR commandLine, LPWSTR printer, LPWSTR port);

BOOL IsProductPrinter(HANDLE printer);
BOOL IsSecondModelGroupDriver(LPCWSTR driverName);
// port gets PSW_PORT_CCH characters at most.
BOOL GetPrinterPortIfProduct(LPCWSTR printer, LPWSTR port);
// kind 0 with both names: a printer's window ("!D...!P..."); else the tray ("!L").
BOOL StartPswProcess(int kind, LPCWSTR printer, LPCWSTR port);
void LaunchPrinterWindows(PswStartMode mode);
void RestartLocalPrinterWindows();
// Product printers in enumeration order (local and connections).
struct ProductPrinter {
    std::u16string name, port;
};
std::vector<ProductPrinter> EnumProductPrinters(DWORD flags);
// A printer name "!D" cannot carry.
bool NameFitsCommandLine(const std::u16string& name);

// ---- Settings of the window (per user and machine-wide) ------------------------

// HKCU "Software\Velto\KORV\<printer without a leading \\>\PSW".
std::u16string UserSettingsKey(LPCWSTR printer);
// HKLM "SOFTWARE\Velto\KORV\<printer, '\' turned into ','>\PSW".
std::u16string MachineSettingsKey(LPCWSTR printer);
DWORD ReadUserSetting(LPCWSTR printer, LPCWSTR value, DWORD defaultValue);
void WriteUserSetting(LPCWSTR printer, LPCWSTR value, DWORD data);
DWORD ReadStatusSense(LPCWSTR printer);
// FALSE when the value could not be written (a user who is no administrator).
BOOL WriteStatusSense(LPCWSTR printer, DWORD data);
// "Sound": the chosen scheme's key name ("Standard" by default).
std::u16string ReadSoundScheme(LPCWSTR printer);

inline constexpr DWORD PSW_PORT_REMOTE = 0;
inline constexpr DWORD PSW_PORT_LOCAL = 1;
inline constexpr DWORD PSW_PORT_COMPLIANT = 2;
BOOL IsUsbPort(LPCWSTR port);
BOOL IsCompliantMonitorPort(LPCWSTR port);
DWORD GetPortKind(LPCWSTR printer, LPCWSTR port);

// ---- The bound libraries ---------------------------------------------------------

typedef BOOL(WINAPI* PFN_SMPSW_OPENPRINTER)(HWND window, LPCWSTR printer, LPCWSTR port, HANDLE* client);
typedef BOOL(WINAPI* PFN_SMPSW_CLIENT)(HANDLE client);
typedef BOOL(WINAPI* PFN_SMPSW_GETPRINTERSTATUS)(HANDLE client, BOOL announce);
typedef BOOL(WINAPI* PFN_SMPSW_JOBREQUEST)(HANDLE client, DWORD code, DWORD value);
typedef BOOL(WINAPI* PFN_SMPSW_CHANGEPRINTERNAME)(HANDLE client, LPCWSTR name);

struct PswFunctions {
    PFN_PSM_GETPSWINFO GetPSWInfo = nullptr;
    PFN_PSM_GETPSWDISPLAY GetPSWDisplay = nullptr;
    PFN_PSM_PRINTERSPECIFICPROC PrinterSpecificProc = nullptr;
    PFN_PSM_CREATETOOLBAR CreateToolbar = nullptr;
    PFN_PSM_GETMENUHELPTEXT GetMenuHelpText = nullptr;
    PFN_PSM_GETTOOLTIPTEXT GetToolTipText = nullptr;
    PFN_PSM_GETFILENAME GetFileName = nullptr;
    PFN_SMPSW_OPENPRINTER OpenPrinter = nullptr;
    PFN_SMPSW_CLIENT ClosePrinter = nullptr;
    PFN_SMPSW_GETPRINTERSTATUS GetPrinterStatus = nullptr;
    PFN_SMPSW_JOBREQUEST JobRequest = nullptr;
    PFN_SMPSW_CHANGEPRINTERNAME ChangePrinterName = nullptr;
    PFN_SMPSW_CLIENT StartPolling = nullptr;
    PFN_SMPSW_CLIENT StopPolling = nullptr;
};

// Registers both window classes and binds the fourteen functions from
// "ZUD1PMN.DLL" and "ZUDSMK.DLL" (by bare name: the program's folder).
BOOL BindLibraries(HINSTANCE instance);
BOOL RegisterPswClasses(HINSTANCE instance);
void FreeBoundLibraries();

// ---- The per-printer process -------------------------------------------------------

// What the job-watching thread is given.
struct JOB_WATCH_PARAMS {
    HANDLE hStopEvent;
    HANDLE hPrinter;
    DWORD dwChangeFlags;  // 0xFF00: every job change
    WORD wReserved[2];
};

struct PswProcess {
    WCHAR printerName[PSW_PRINTER_CCH] = {};
    WCHAR portName[PSW_PORT_CCH] = {};
    WCHAR windowTitle[PSW_TITLE_CCH] = {};
    HANDLE printer = nullptr;
    JOB_WATCH_PARAMS watch{};
    HANDLE watchThread = nullptr;
    BOOL isSecondModelGroup = FALSE;
    HANDLE client = nullptr;
    // The session's registration with the status manager did not go
    // through (its RPC server program was not listening yet): timer 7
    // asks again for `session` until it does or a record arrives.
    bool registrationPending = false;
    DWORD session = 0;
    HMODULE pmn = nullptr;
    HMODULE smk = nullptr;
    PswFunctions fn;
    CRITICAL_SECTION heapLock{};
    bool heapLockReady = false;
    // What the program noted and did not show (names "!" would cut).
    std::vector<std::u16string> trace;
};
PswProcess& Psw();

// The program's allocation routines on the process heap, serialised.
void* PswAlloc(SIZE_T bytes);
void PswFree(void* block);

// The job-watching thread's body (job_watch.cpp): exit code 0 when it was
// stopped or the notification ended, 1 when it could not start watching.
DWORD WINAPI JobWatchThread(LPVOID params);

// Steps 1-18 for one printer; the process's exit code.
// `windowMade`, when given, sees the window as soon as it exists (a host
// that watches the same process run, such as a test's session peer).
int RunPrinterWindow(HINSTANCE instance, void (*windowMade)(HWND) = nullptr);
// The tray's hidden window (its icon added); null on failure.
HWND CreateTrayWindow(HINSTANCE instance);
// The tray process; its exit code.
int RunTray(HINSTANCE instance);
// The whole program.
int PswMain(HINSTANCE instance, LPCWSTR commandLine);

// ---- The main window ------------------------------------------------------------------

inline constexpr int PSW_ID_TAB = 501, PSW_ID_DETAIL = 502, PSW_ID_MESSAGE = 503, PSW_ID_ANIMATION = 504,
                     PSW_ID_STATUSBAR = 505, PSW_ID_PRINTED = 507, PSW_ID_CURRENT = 508, PSW_ID_WAITING = 509,
                     PSW_ID_CURRENT_HOST = 510, PSW_ID_WAITING_HOST = 511, PSW_ID_ICONBOX = 512,
                     PSW_ID_PROGRESS = 513;

inline constexpr UINT PSW_TIMER_PLAYER_A = 1, PSW_TIMER_PLAYER_B = 2, PSW_TIMER_3 = 3, PSW_TIMER_STATUS_RETRY = 5,
                      PSW_TIMER_CLEANING_BLOCK = 6, PSW_TIMER_7 = 7, PSW_TIMER_PORT_CHECK = 13;

struct AnimationPlayer {
    bool running = false;
    DWORD frame = 0;  // index into the display's frames
};

struct PswWindow {
    HWND main = nullptr;
    HWND iconBox = nullptr, message = nullptr, detail = nullptr, animation = nullptr, tab = nullptr;
    HWND current = nullptr, printed = nullptr, waiting = nullptr, waitingHost = nullptr, currentHost = nullptr;
    HWND currentBar = nullptr, waitingBar = nullptr, progress = nullptr, statusBar = nullptr;
    HMENU menu = nullptr;
    PSW_LAYOUT layout{};
    PSW_DISPLAY display{};
    int selectedTab = 0;
    int focusHolder = PSW_ID_TAB;

    // The last status record kept (validated blob); empty: none yet.
    std::vector<BYTE> record;
    bool everKeptRecord = false;
    // The current job belongs to another user on another computer.
    bool jobOfOther = false;
    // Waiting jobs selected on the "Waiting Job" tab.
    int waitingSelected = 0;
    // Timers running, by id.
    bool timer[16] = {};
    int autoHide = 0;
    AnimationPlayer playerA, playerB;
    // What the status road keeps between messages.
    RoadState road;

    DWORD alwaysOnTop = 0, showing = 0, soundMessage = 0, statusSense = 1;
    DWORD portKind = PSW_PORT_LOCAL;
    UINT waveDevices = 0;
    HPALETTE palette = nullptr;

    // Paint cache of the animation area.
    HDC cacheDc = nullptr;
    HBITMAP cacheBitmap = nullptr;
    HGDIOBJ cacheOld = nullptr;
    WORD cachePicture = 0;
    DWORD cacheStyle = 0;
    bool cacheValid = false;

    WNDPROC iconBoxProc = nullptr, messageProc = nullptr, animationProc = nullptr, currentProc = nullptr,
            hostProc[2] = {};
};
PswWindow& Win();
// The status windows of every printer on the machine's screen of this session.
std::vector<HWND> AllPswWindows();

// Creation steps 1-7; the main window or null.
HWND CreatePswWindow(HINSTANCE instance);
LRESULT CALLBACK PswWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
LRESULT CALLBACK ProgressBarProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
// The palette from the colour table of bitmap 601; null without it.
HPALETTE BuildPalette(HINSTANCE instance);
// Colours a DIB header's table holds.
DWORD PaletteColourCount(const BITMAPINFOHEADER& header);

void UpdateJobControls(bool refreshOptions, bool clearSelection);
void UpdateJobMenu(DWORD kind);
void UpdateJobToolbars(DWORD kind);
void UpdateOptionMenu();
// Tab sets: which of the tab-dependent children show.
void ShowTabSet(int tab);

// (control id, help id) of a screen point; (0, 0) outside every control.
struct HelpPair {
    DWORD control = 0, help = 0;
};
HelpPair HitTestHelp(POINT screen);
// Focus cycling (9010 forward, 9011 backward) from the focus holder.
void CycleFocus(bool forward);
// The control focus cycling moves to, as a child id.
int NextFocusHolder(int holder, int tab, bool forward, bool printedHasRows, bool waitingHasRows);

// ---- Painting ---------------------------------------------------------------------------

// The paper name for a format string id, from the kept record.
std::u16string PaperNameFor(DWORD formatId);
// "%s" of a title or detail filled.
std::u16string FillPaperFormat(LPCWSTR text, DWORD stringId);
void FillBackground(HDC dc, const RECT& area, DWORD style);
// A bitmap resource drawn with magenta transparent.
void DrawTransparentBitmap(HDC dc, HMODULE module, HRSRC resource, LONG x, LONG y);
// The page-progress text for (total, printed).
std::u16string ProgressText(DWORD total, DWORD printed);
void PaintIconBox(HWND hwnd);
void PaintMessageArea(HWND hwnd);
void PaintAnimationArea(HWND hwnd);
void PaintSeparators(HWND hwnd, HDC dc);
void ReleasePaintCache();

// A string of the program's own table, or the literal.
std::u16string LoadPswString(UINT id, const char16_t* fallback);

// ---- Hooks for the status road, the job lists and the dialogs ---------------------------

// A WM_COPYDATA whose wParam is this ends the message loop at once.
inline constexpr WPARAM PSW_COPYDATA_QUIT = 1027;
// A WM_COPYDATA status message; true when it was taken (a quit request
// posts quit and does nothing else).
bool HandleStatusCopyData(HWND hwnd, const COPYDATASTRUCT* data, WPARAM wParam);
void HandlePswTimer(HWND hwnd, UINT id);
// The sound for the current display (previous code given).
void ChooseSound(DWORD previousCode);
void OpenHelp(HWND hwnd, UINT command, ULONG_PTR data);
// Runs a dialog of the program (401 options, 402 about, 403 port setting); its result.
INT_PTR ShowDialog(HWND owner, int id);
// Job commands of the lists (100 Pause, 101 Resume, 103 Delete).
void JobCommand(UINT command);
// A request for the current job through the status manager; one the
// status manager refuses (access denied) is told in a message box.
void CurrentJobRequest(DWORD code, DWORD value);
void FillJobDisplayInfo(NMLVDISPINFOW* info, bool printed);
void ReadWaitingSelection();
void ClearWaitingSelection();
void ResetPrintedHistory();
// A job ended: its entry in the printed-job history (the job lists).
void AddPrintedJob(LPCWSTR documentName);

// Whether a message now being handled comes from a sender the window takes:
// WM_COPYDATA from this process or the spooler, WM_PSW_* also from this session.
bool SenderMayCopyData();
bool SenderMaySendPswMessage();
// "LP Window handle" when it names the status manager's window.
HWND StatusManagerWindow();

// The tray's printer menu: one item per product printer from firstId.
void AddProductPrinterItems(HMENU menu, UINT firstId);

// ---- Enable states as plain rules (the window applies them) ----------------------

struct JobStateInput {
    DWORD kind = PSW_PORT_LOCAL;
    int tab = 0;
    bool waitingSelected = false;
    bool jobOfOther = false;
    bool hasRecord = false;
    DWORD jobId = 0;
    const PSW_ENABLE_STATE* menuTable = nullptr;
    const PSW_ENABLE_STATE* barTable = nullptr;
};
// Pause, Resume, Delete: EnableMenuItem flags and TB_SETSTATE states.
struct JobEnableStates {
    DWORD menu[3] = {};
    DWORD currentBar[3] = {};
    DWORD waitingBar[3] = {};
};
JobEnableStates JobStates(const JobStateInput& in);

struct OptionInput {
    bool hasRecord = false;
    DWORD printerStatus = 0, jobStatus = 0;
    bool cleaningBlocked = false;  // timer 6 runs
    bool usbPort = false;
    DWORD kind = PSW_PORT_LOCAL;
};
struct OptionStates {
    bool cleaning = false, portSetting = false;
};
OptionStates OptionMenuStates(const OptionInput& in);

// HitTestHelp on the layout: x and y from the window's left and from below
// its title bar and menu bar.
HelpPair HitTestLayout(const PSW_LAYOUT& layout, int tab, LONG x, LONG y);

// Hooks of the status road and the sounds.
void RefreshCurrentJobRows();
void LoadSoundScheme(const std::u16string& scheme);
void FreeSoundScheme();

void PswTrace(const std::u16string& line);
// A string inside the kept record at a byte offset; empty when it is not wholly there.
std::u16string RecordString(DWORD offset);

// ---- Job lists and job control (job_watch.cpp, job_lists.cpp, job_control.cpp) ----

// The job-watching thread's new row table is waiting in the hand-over slot.
inline constexpr UINT WM_PSW_JOB_ROWS = WM_APP + 101;
inline constexpr size_t PSW_MAX_WAITING_SELECTION = 100;
inline constexpr size_t PSW_MAX_PRINTED_JOBS = 100;
inline constexpr WORD PSW_JOB_FIELDS[7] = {JOB_NOTIFY_FIELD_USER_NAME, JOB_NOTIFY_FIELD_STATUS,
                                           JOB_NOTIFY_FIELD_DOCUMENT,  JOB_NOTIFY_FIELD_SUBMITTED,
                                           JOB_NOTIFY_FIELD_TOTAL_PAGES, JOB_NOTIFY_FIELD_DEVMODE,
                                           JOB_NOTIFY_FIELD_DATATYPE};

// One waiting job in the spooler's level-2 form (JobId, pUserName, pDocument,
// pDatatype, pDevMode, Status, TotalPages, Submitted; the rest 0). Strings
// and the DEVMODE point into the table's notification data.
struct WaitingJobRow {
    JOB_INFO_2W info{};
    DWORD cbDevMode = 0;  // bytes of pDevMode the notification carried
};
// A whole refresh: the rows and the notification data they point into,
// freed together.
struct WaitingJobTable {
    PPRINTER_NOTIFY_INFO data = nullptr;
    std::vector<WaitingJobRow> rows;
    WaitingJobTable() = default;
    WaitingJobTable(const WaitingJobTable&) = delete;
    WaitingJobTable& operator=(const WaitingJobTable&) = delete;
    ~WaitingJobTable();
};
// Rows from a notification answer (taken over), grouped by job id and field
// code in the order the jobs first appear; printed jobs are dropped.
WaitingJobTable* BuildWaitingRows(PPRINTER_NOTIFY_INFO data);

// The job-watching thread on Psw().printer with a new stop event; false when
// it could not be started.
bool StartJobWatch();
// Stops the thread and waits for its end; the printer handle stays open.
void StopJobWatch();
// The watchdog (timer 7): when the thread has ended, reopen the printer
// (no defaults) and start a new thread. True when a new thread was started.
bool RestartJobWatch();
// The window that takes the row tables (null: none yet, tables wait in the slot).
void AttachJobLists(HWND main);
void DetachJobLists();
// Window thread, on WM_PSW_JOB_ROWS: swap in the waiting table, refill list
// 509 and keep the selection of the jobs still there.
void TakeWaitingRows();
// Thread side: leaves a table in the slot and tells the window.
void HandOverWaitingRows(WaitingJobTable* table);
// Window side: the table left in the slot (null when none), now the caller's.
WaitingJobTable* TakePendingRows();
// The window is going: the table it showed and the selection are freed.
void ForgetWaitingRows();
// The rows list 509 shows now (window thread).
const WaitingJobTable* CurrentWaitingRows();

struct WaitingPick {
    DWORD jobId = 0, status = 0;
};
// The selected waiting jobs, in row order, at most 100 (window thread).
const std::vector<WaitingPick>& WaitingSelection();
void CollectWaitingSelection();

// Pages a waiting job takes as sheets: the overlay's doubling of a RAW job
// halved (when halveOverlay), then reduced by the pages-per-sheet index of
// the DEVMODE. cbDevMode: the bytes really there.
DWORD SheetsOfJob(DWORD totalPages, const void* devMode, DWORD cbDevMode, LPCWSTR datatype, bool halveOverlay = true);
std::u16string WaitingStatusText(DWORD jobStatus);
std::u16string WaitingPagesText(const WaitingJobRow& row);
// Local time in the user's time format (LOCALE_STIMEFORMAT).
std::u16string UserTimeText(const SYSTEMTIME& local);
// Seconds left as 2005-2008.
std::u16string TimeLeftText(DWORD seconds);

// One printed job (process heap).
struct PrintedJob {
    WCHAR document[260];
    WCHAR result[64];
    WCHAR owner[64];
    DWORD pages;
    WCHAR printedAt[64];
};
// The status road calls this when a job ended: the kept document name and
// the stored record (user, job status, pages printed).
void AddPrintedJob(LPCWSTR documentName);
size_t PrintedJobCount();
const PrintedJob* PrintedJobAt(size_t index);

// The five values of the current-job list.
struct CurrentJobValues {
    std::u16string value[5];
};
CurrentJobValues CurrentJobRowValues();

// Kept by the status road (status_road.cpp, time_left.cpp): the current
// job's document name, and the seconds left with the finish time.
struct PswTimeLeft {
    DWORD seconds = 0;
    WORD hour = 0, minute = 0, second = 0;
};
std::u16string KeptDocumentName();
PswTimeLeft ComputeTimeLeft();

// The selected waiting jobs paused (100), resumed (101) or deleted (103)
// through the spooler; the jobs the spooler took, -1 when the printer
// could not be opened.
int ControlWaitingJobs(LPCWSTR printer, const std::vector<WaitingPick>& picks, UINT command);
// Low and high words of a mouse position as signed values.
inline LONG PointX(LPARAM l) { return LONG(short(LOWORD(l))); }
inline LONG PointY(LPARAM l) { return LONG(short(HIWORD(l))); }

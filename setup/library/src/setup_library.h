// The setup library ZUD1SETK: one installation thread that places the
// product's files, registers the language monitor and the parallel-port
// service, writes sounds, shortcuts and application flags, and rolls a
// failed installation back. Everything here runs on that thread; the
// library serves one installation at a time (DoSetup serialises callers).
#pragma once

#include <string>

#include "plat/handles.h"
#include "windows.h"

// ---- Resources ----
#define IDS_SETUP_CLASS 1
#define IDS_SETUP_WAIT 300
#define IDS_SETUP_TITLE 400
#define IDS_SETUP_FATAL 401
#define IDS_SETUP_NOT_SERIOUS 402
#define IDS_SETUP_COMPLETE 403
#define IDS_SETUP_RESTART 404
#define IDS_SETUP_PENDING 405
#define IDS_SETUP_PARALLEL 406
#define IDS_SETUP_PRIVILEGE 408
#define IDS_SETUP_DISPLAY_NAME 410
#define IDI_SETUP 109

// ---- Fixed names ----
inline constexpr LPCWSTR kMonitorName = u"KORV Monitor";
inline constexpr LPCWSTR kMonitorLibrary = u"ZUDMONK.DLL";
inline constexpr LPCWSTR kEnvironment = u"Windows NT x86";
inline constexpr LPCWSTR kPortService = u"Tervane";
inline constexpr LPCWSTR kUninstallKey = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Velto Ostrelle";
inline constexpr LPCWSTR kSoundSchemeKey = u"SOFTWARE\\Velto\\KORV\\SOUND\\Standard";
inline constexpr LPCWSTR kAppPathKey = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\ZUDPSWK.EXE";
inline constexpr LPCWSTR kRunKey = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr LPCWSTR kEventLogKey = u"SYSTEM\\CurrentControlSet\\Services\\EventLog\\System\\Tervane";
inline constexpr LPCWSTR kMonitorKey = u"System\\CurrentControlSet\\Control\\Print\\Monitors\\KORV Monitor";
inline constexpr LPCWSTR kDriversKey =
    u"System\\CurrentControlSet\\Control\\Print\\Environments\\Windows NT x86\\Drivers\\Version-3\\";
inline constexpr LPCWSTR kPrintersKey = u"System\\CurrentControlSet\\Control\\Print\\Printers\\";
inline constexpr LPCWSTR kSessionManagerKey = u"System\\CurrentControlSet\\Control\\Session Manager";
// Installations of this library wait for each other on this mutex.
inline constexpr LPCWSTR kSetupMutex = u"Global\\ZUD1SETK.Installation";
inline constexpr DWORD kAppInfoSizeCap = 200000;

class SetupProgressWindow;

// The installation's process-wide state; cleared at the start of each one.
struct SetupState {
    WCHAR driverName[260] = {};
    std::u16string printerName;
    LPCWSTR dataFile = nullptr;
    LPCWSTR appFlagFile = nullptr;
    BOOL local = TRUE;
    BOOL administrator = FALSE;
    BOOL restartNeeded = FALSE;
    BOOL privilegeWarningShown = FALSE;
    BOOL vistaOrLater = FALSE;
    SetupProgressWindow* waitWindow = nullptr;
    std::u16string groupFolder;
    std::u16string groupName;
};
SetupState& Setup();
// Clears the state and takes the printer and its driver's data files.
void ResetSetupState(LPCWSTR printerName, BOOL local);

// The module whose string table and icon the library uses.
HINSTANCE SetupModule();
void SetSetupModule(HINSTANCE module);

// ---- Messages ----

// ShowSetupMessage (setup/maintenance.h) carries every message.
// 401 with a step and an error (fatal steps).
void ReportFatal(UINT step, DWORD error);
// The rule for a step that is not fatal: 402 for a local printer, 408 once
// for a connection (402 for step 9 when the user is an administrator);
// the wait window is hidden around 408.
void ReportNotSerious(UINT step, DWORD error);
// 402 whatever the printer (step 8).
void ReportNotSeriousAlways(UINT step, DWORD error);
void ReportPendingUninstall();      // 405
void ReportComplete(BOOL restart);  // 403 or 404
int AskParallelPort();              // 406: IDYES, IDNO, or 0 undelivered
// The title of every message: "%s Installation" with the driver name.
std::u16string SetupTitle();
// A string of the library, empty when it cannot be loaded.
std::u16string LoadSetupString(UINT id);

// Deletes the printer (or connection) and its driver after a failure.
void RollBackInstall(LPCWSTR printerName);

// ---- Wait window (before Vista) ----

class SetupProgressWindow {
public:
    BOOL Create();
    void Show();
    void Hide();
    void Destroy();
    HWND Window() const { return hwnd_; }
    LPCWSTR Text() const { return text_; }

private:
    HWND hwnd_ = nullptr;
    WCHAR text_[260] = {};
    WCHAR className_[32] = {};
    bool registered_ = false;
};
void HideWaitWindow();
void ShowWaitWindow();

// ---- The installation ----

// The thread's steps, in order; the thread's result (1 done, 0 failed).
DWORD RunInstallation();
DWORD WINAPI InstallThread(LPVOID printerName);
BOOL RunDoSetup(LPCWSTR printerName, BOOL local);

// Whether a name from a data file is a plain file name (no folder, no
// device, no wildcard): anything else is skipped.
bool IsPlainFileName(std::u16string_view name);

BOOL CheckPendingUninstall();
BOOL WriteUninstallEntry();
BOOL CopyConfiguredFiles();
BOOL ClearConfiguredReadOnly();
BOOL InstallMonitor();
BOOL SetDriverMonitor();
BOOL SetBidiAttribute();
BOOL CreatePortService();
BOOL StartPortService();
BOOL WriteEventLogSource();
BOOL WriteSoundScheme();
BOOL StartStatusWindow();
BOOL WriteAppPath();
BOOL WriteRunValue();
BOOL WriteApplicationFlags();
BOOL CreateProgramGroup();
BOOL CreateGroupShortcuts();
BOOL CreateStartupShortcuts();

// The version order of CopyConfiguredFiles: TRUE when the target must be
// replaced (it is older, or either file has no version).
BOOL IsTargetOlder(LPCWSTR source, LPCWSTR target);

// Waits of the installation (2000 ms before and between service starts).
inline constexpr DWORD kServiceWaitMs = 2000;

// DoSetup and its installation thread: the order of the steps, which of
// them are fatal, and the roll-back after a fatal one.
#include "setup/data_file.h"
#include "setup/maintenance.h"
#include "setup/sound_archive.h"
#include "setup_library.h"

namespace {

// Runs the installation on a thread of its own and waits for its result. RunDoSetup takes a named
// mutex, resets the one shared state and starts the thread, whose exit code becomes the answer.
// RunInstallation then calls the steps in order: a break means a fatal failure and leads to the
// roll-back, while steps whose result is ignored may fail freely. The other steps reach the state
// through Setup(), so it must be reset before the thread starts.
SetupState g_state;
HINSTANCE g_module = nullptr;

// The driver's name, or the printer's when the driver cannot be asked.
void TakeDriverName(LPCWSTR printerName) {
    SetupState& s = g_state;
    // The printer's name is stored first, so every early way out leaves a usable value. The limit
    // of 260 includes the closing null.
    lstrcpynW(s.driverName, printerName, 260);
    PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ALL_ACCESS};
    HANDLE printer = nullptr;
    if (!OpenPrinterW(const_cast<LPWSTR>(printerName), &printer, &defaults)) return;
    DWORD needed = 0;
    GetPrinterDriverW(printer, nullptr, 1, nullptr, 0, &needed);
    if (needed >= sizeof(DRIVER_INFO_1W)) {
        auto* block = static_cast<LPBYTE>(LocalAlloc(LPTR, needed));
        if (block && GetPrinterDriverW(printer, nullptr, 1, block, needed, &needed)) {
            const auto* info = reinterpret_cast<const DRIVER_INFO_1W*>(block);
            if (info->pName) lstrcpynW(s.driverName, info->pName, 260);
        }
        if (block) LocalFree(block);
    }
    ClosePrinter(printer);
}

}  // namespace

SetupState& Setup() { return g_state; }

HINSTANCE SetupModule() { return g_module; }
void SetSetupModule(HINSTANCE module) { g_module = module; }

void ResetSetupState(LPCWSTR printerName, BOOL local) {
    // Everything from a previous run is dropped, restartNeeded included. The driver name has to be
    // found before the data files, since they are chosen by it.
    g_state = SetupState{};
    g_state.printerName = printerName ? printerName : u"";
    TakeDriverName(g_state.printerName.c_str());
    const SetupDataFiles files = DataFilesForDriver(g_state.driverName);
    g_state.dataFile = files.dataFile;
    g_state.appFlagFile = files.appFlagFile;
    g_state.local = local ? TRUE : FALSE;
}

DWORD RunInstallation() {
    SetupState& s = g_state;
    s.vistaOrLater = IsMajorVersionAboveFive();
    SetupProgressWindow window;
    if (!s.vistaOrLater) {
        if (!window.Create()) return 0;  // nothing changed yet: no roll-back
        s.waitWindow = &window;
    }
    DWORD result = 0;
    bool rollBack = true;
    // Leaving by break keeps rollBack set; only reaching the end clears it.
    do {
        if (!CheckPendingUninstall()) {
            ReportPendingUninstall();
            break;
        }
        ShowWaitWindow();
        s.administrator = IsAdministrator();
        WriteUninstallEntry();
        UnpackSoundArchive();
        if (!CopyConfiguredFiles()) break;
        ClearConfiguredReadOnly();
        if (s.local) {
            InstallMonitor();
            SetDriverMonitor();
            SetBidiAttribute();
            // Only a local installation has the port service, and its creation and start are the
            // only fatal steps after the copying.
            if (!CreatePortService()) break;
            Sleep(kServiceWaitMs);
            if (!StartPortService()) break;
            ShowWaitWindow();
            WriteEventLogSource();
        }
        WriteSoundScheme();
        StartStatusWindow();
        WriteAppPath();
        WriteRunValue();
        if (s.local) WriteApplicationFlags();
        if (CreateProgramGroup()) {
            CreateGroupShortcuts();
            CreateStartupShortcuts();
        }
        HideWaitWindow();
        ReportComplete(s.restartNeeded);
        result = 1;
        rollBack = false;
    } while (false);
    if (rollBack) RollBackInstall(s.printerName.c_str());
    // The window belongs to this thread, and only this thread can destroy it. The pointer is
    // cleared because the object it names ends with this function.
    if (s.waitWindow) {
        window.Destroy();
        s.waitWindow = nullptr;
    }
    return result;
}

DWORD WINAPI InstallThread(LPVOID) { return RunInstallation(); }

BOOL RunDoSetup(LPCWSTR printerName, BOOL local) {
    if (!printerName || !*printerName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The state is process-wide: a second installation (in this process or
    // another) waits for the first.
    HANDLE mutex = CreateMutexW(nullptr, FALSE, kSetupMutex);
    if (mutex) {
        const DWORD wait = WaitForSingleObject(mutex, INFINITE);
        // An abandoned mutex is owned just like a free one. On any other result the handle is
        // dropped and the installation goes on without the lock, so it is not released later.
        if (wait != WAIT_OBJECT_0 && wait != WAIT_ABANDONED) {
            CloseHandle(mutex);
            mutex = nullptr;
        }
    }
    // This must come after the wait, or it would overwrite the state of an installation still
    // running.
    ResetSetupState(printerName, local);
    BOOL result = FALSE;
    HANDLE thread = CreateThread(nullptr, 0, InstallThread, nullptr, 0, nullptr);
    if (!thread) {
        ReportFatal(1, GetLastError());
        RollBackInstall(g_state.printerName.c_str());
    } else {
        DWORD code = 0;
        // The result stays FALSE unless the thread's end and its exit code are both obtained.
        if (WaitForSingleObject(thread, INFINITE) == WAIT_OBJECT_0 && GetExitCodeThread(thread, &code))
            result = code ? TRUE : FALSE;
        CloseHandle(thread);
    }
    if (mutex) {
        ReleaseMutex(mutex);
        CloseHandle(mutex);
    }
    return result;
}

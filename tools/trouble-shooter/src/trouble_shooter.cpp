// The application object: start-up, the check sequence with its fault
// dialogs and the finish with the result dialog and the restart offer.
#include "trouble_shooter.h"

#include <memory>

#include "dialogs.h"
#include "resource.h"
#include "setup/data_file.h"
#include "sys_util.h"

#include "win/session.h"

// An id without a string gives empty text.
CString LoadText(UINT id) {
    CString s;
    s.LoadString(id);
    return s;
}

bool FolderExists(const CString& path) {
    CFileFind find;
    // CFileFind has attributes to show only after FindNextFile. Its result is dropped on purpose,
    // since it is FALSE for the last match, which here is usually the only one. The path must not
    // end in a backslash, or the search finds nothing.
    bool found = find.FindFile(path) && (find.FindNextFile(), find.IsDirectory());
    find.Close();
    return found;
}

TroubleShooterApp* TheTroubleShooter() { return static_cast<TroubleShooterApp*>(AfxGetApp()); }

CString PrinterDriverDirectory() {
    WCHAR dir[MAX_PATH] = {};
    DWORD needed = 0;
    // The size is passed in bytes, not characters, as this call expects. On failure callers get an
    // empty text.
    if (!::GetPrinterDriverDirectoryW(nullptr, nullptr, 1, reinterpret_cast<LPBYTE>(dir), sizeof(dir), &needed))
        return CString();
    return dir;
}

// Only an exact match with kDriverGroup1 picks ZUD1.HLP; another name, or null, gets ZUD1A.HLP.
CString ModelHelpFile(LPCWSTR driverName) {
    bool first = driverName && ::lstrcmpW(driverName, kDriverGroup1) == 0;
    return PrinterDriverDirectory() + u"\\3\\" + (first ? u"ZUD1.HLP" : u"ZUD1A.HLP");
}

// Builds the path from the system directory and a fixed driver folder, with the file name that
// DataFilesForDriver gives for the driver. Nothing here checks that the file exists.
CString ModelDataFile(LPCWSTR driverName) {
    WCHAR system[MAX_PATH] = {};
    ::GetSystemDirectoryW(system, MAX_PATH);
    return CString(system) + u"\\spool\\drivers\\w32x86\\3" + u"\\" + DataFilesForDriver(driverName).dataFile;
}

TroubleShooterApp::TroubleShooterApp() = default;

TroubleShooterApp::~TroubleShooterApp() { FreeTokenizer(tokens_); }

BEGIN_MESSAGE_MAP(TroubleShooterApp, CWinApp)
ON_COMMAND(ID_HELP, CWinApp::OnHelp)
END_MESSAGE_MAP()

// ---- Start-up ----

BOOL TroubleShooterApp::InitInstance() {
    // One copy at a time: the second brings the first to the front.
    HANDLE mapping =
        ::CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READONLY, 0, 32, kInstanceMappingName);
    // For an existing name the call still returns a valid handle, and only the last error tells
    // the two cases apart. It must be read before any other call can change it.
    if (!mapping || ::GetLastError() == ERROR_ALREADY_EXISTS) {
        if (HWND first = ::FindWindowW(nullptr, LoadText(IDS_TITLE))) ::SetForegroundWindow(first);
        ::ExitProcess(1);
    }
    // The mapping stays open for the life of the process.

    Enable3dControls();
    // Must precede RunChecks: the start dialog creates the log at the path set here.
    PreparePaths();
    RunChecks();
    // FALSE ends the application without entering the main message loop. The whole run has already
    // happened inside RunChecks, whose modal dialogs pump their own messages.
    return FALSE;
}

void TroubleShooterApp::PreparePaths() {
    SetHelpFilePath(PrinterDriverDirectory() + u"\\3\\" + u"ZUD1.HLP");

    // The working log lives in the user's own temporary directory, made
    // when it is missing; never in the shared Windows directory.
    WCHAR temp[MAX_PATH] = {};
    DWORD n = ::GetTempPathW(MAX_PATH, temp);
    // A result of MAX_PATH or more is the size that would have been needed, and temp then holds no
    // usable path.
    CString dir = n > 0 && n < MAX_PATH ? CString(temp) : CString();
    // "C:\Temp\" becomes "C:\Temp": FolderExists needs it without the backslash, and the log path
    // below adds its own.
    if (dir.Right(1) == u"\\") dir = dir.Left(dir.GetLength() - 1);
    if (!dir.IsEmpty() && !FolderExists(dir)) ::CreateDirectoryW(dir, nullptr);
    ::lstrcpynW(szTempLogPath, dir + u"\\" + kWorkingLogName, MAX_PATH);
}

// ---- Log ----

void TroubleShooterApp::Log(const CString& text) { SysUtil::AppendLogLine(szTempLogPath, text); }

// The string resource serves as the format and takes one text insert.
CString TroubleShooterApp::Printf(UINT id, LPCWSTR insert) {
    CString s;
    s.Format(id, insert);
    return s;
}

// ---- The sequence ----

TroubleShooterApp::Step TroubleShooterApp::RepairProtocol(INT_PTR result, int yes, int exit, bool restartMark,
                                                          const std::function<int()>& repair) {
    // The callers have logged their ERROR text without a line break, so that the outcome can
    // follow on the same line. Each way out of this method must therefore end that line, here with
    // a bare break and elsewhere through LogFixResult.
    if (result == exit) {
        Log(u"\r\n");
        FinishTroubleShooting();
        // Stop means the summary has already been shown; callers return at once and must not
        // finish a second time.
        return Step::Stop;
    }
    if (result == yes) {
        // Without administrator rights the repair is not tried. The fault is logged as not fixed,
        // and the user chooses between leaving and going on to the next check.
        if (!bAdministrator) {
            LogFixResult(0);
            NoAuthorityDialog refused;
            if (refused.DoModal() == IDC_AUTHORITY_EXIT) {
                FinishTroubleShooting();
                return Step::Stop;
            }
            return Step::GoOn;
        }
        // The suffix follows the repair's outcome.
        bool fixed = repair() != 0;
        LogFixResult(fixed ? 1 : 0);
        // A restart is offered at the end only for a repair that succeeded and that the caller
        // marked as needing one.
        if (fixed && restartMark) bRestartNeeded = TRUE;
        return Step::GoOn;
    }
    // No, and the OK command (Enter without a focused button), which
    // counts as No.
    LogFixResult(0);
    return Step::GoOn;
}

// Handles only Yes from an administrator itself, since that opens a second dialog with three
// outcomes. The loop brings the first dialog back when the second is cancelled.
TroubleShooterApp::Step TroubleShooterApp::PortFault() {
    for (;;) {
        PortProblemDialog dialog;
        INT_PTR result = dialog.DoModal();
        if (result == IDC_PORT_YES && bAdministrator) {
            PortSelectDialog select;
            INT_PTR chosen = select.DoModal();
            if (chosen == IDOK) {
                bPortMissingFromDeviceMap = FALSE;
                LogFixResult(1);
                return Step::GoOn;
            }
            if (chosen == kPortChangeRefused) {
                LogFixResult(0);
                return Step::GoOn;
            }
            continue;  // Cancel: the port dialog again
        }
        // The repair passed here is never run: Yes with administrator rights was dealt with above,
        // and without them RepairProtocol refuses before calling it.
        return RepairProtocol(result, IDC_PORT_YES, IDC_PORT_EXIT, false, [] { return 0; });
    }
}

// Adds a line with the port's mode. When the key or a DWORD CurrentMode is missing it writes
// nothing, and that does not count as a fault.
void TroubleShooterApp::LogPortMode() {
    CString key = CString(u"SOFTWARE\\Velto\\KORV") + u"\\" + u"Monitors\\KORV Monitor" + u"\\" + strPortName;
    HKEY h = nullptr;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, key, 0, KEY_READ, &h) != ERROR_SUCCESS) return;
    DWORD mode = 0, size = sizeof(mode), type = 0;
    LONG rc = ::RegQueryValueExW(h, u"CurrentMode", nullptr, &type, reinterpret_cast<LPBYTE>(&mode), &size);
    ::RegCloseKey(h);
    if (rc != ERROR_SUCCESS || type != REG_DWORD) return;
    // Modes 1, 3 and 4 have texts of their own; each other number is logged as standard.
    UINT id = mode == 1 ? IDS_MODE_BIDI : mode == 3 ? IDS_MODE_ECP : mode == 4 ? IDS_MODE_ECP_DMA : IDS_MODE_STANDARD;
    Log(LoadText(id) + u"\r\n");
}

// Goes through the checks in a fixed order. A failed check sets bits in bResultFlags, logs its
// line and shows a dialog; the user then leaves or goes on. Returns 1 after the last step and 0
// when the run ended early, with the summary shown in either case once the start dialog has been
// confirmed.
int TroubleShooterApp::RunChecks() {
    // 1. The spooler must run; without it nothing is logged.
    if (!IsSpoolerRunning()) {
        SpoolerStoppedDialog stopped;
        stopped.DoModal();
        return 0;
    }
    // 2.
    bAdministrator = IsAdministrator();
    // 3. The machine's settings must be readable at all.
    HKEY machine = nullptr;
    // A null subkey opens the root itself, which tests read access without depending on a
    // particular key.
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, nullptr, 0, KEY_READ, &machine) != ERROR_SUCCESS) {
        UnexpectedErrorDialog unexpected;
        unexpected.DoModal();
        ::ExitProcess(1);
    }
    ::RegCloseKey(machine);

    // 4.
    {
        StartDialog start;
        if (start.DoModal() != IDC_START_YES) return 0;
        // The dialog is gone after this block. Its other findings are already in the application's
        // fields; only the port number has to be copied.
        nLptNumber = start.m_lptNumber;
    }

    // 5. The wait dialog stays up behind the fault dialogs until step 18.
    std::unique_ptr<WaitDialog> wait(new WaitDialog);
    wait->Create(IDD_WAIT);
    wait->ShowWindow(SW_SHOW);
    wait->UpdateWindow();
    // For Exit in dialogs that do not go through RepairProtocol. After Step::Stop it must not be
    // used, as the summary would appear twice.
    auto stop = [&] {
        FinishTroubleShooting();
        return 0;
    };

    // 6. The data file.
    if (!CheckDataFilePresent()) {
        bResultFlags |= RESULT_SETTINGS_INCORRECT | RESULT_REINSTALL;
        // Switches off the later steps that depend on the data file: the sound settings' report,
        // the start-up shortcut and the program group.
        bDataFilePresent = FALSE;
        CString path = ModelDataFile(szDriverName);
        FileMissingDialog missing;
        // The dialog gets the shortened path, the log the full one.
        missing.m_text = ShortenedPath(path);
        INT_PTR result = missing.DoModal();
        Log(CString(u"ERROR:") + Printf(IDS_MISSING, path) + u"\r\n");
        if (result == IDC_FILE_MISSING_EXIT) return stop();
    }

    // 7. The installed files.
    if (!LoadFileConfigSection()) return stop();

    // 8. The port.
    if (!bNetworkPrinter) {
        if (CheckPort()) {
            LogPortResult(1);
            LogPortMode();
        } else {
            bResultFlags |= RESULT_SETTINGS_INCORRECT;
            LogPortResult(0);
            // PortFault has already finished the run when it returns Stop, hence the plain return.
            if (PortFault() == Step::Stop) return 0;
        }
    }

    // 9. Application flags, sounds and the status window's path.
    if (!CheckAppInfo()) {
        bResultFlags |= RESULT_SETTINGS_INCORRECT | RESULT_REINSTALL;
        LogRegistryResult(0);
        RegistryReinstallDialog reinstall;
        INT_PTR result = reinstall.DoModal();
        // Ends the line that LogRegistryResult(0) left open, as RepairProtocol is not involved
        // here.
        Log(u"\r\n");
        if (result == IDC_REGREINSTALL_EXIT) return stop();
    } else {
        // Nonzero bits mark what is wrong, and the same mask tells FixRegistrySettings what to
        // repair.
        int mask = CheckSoundScheme();
        if (bDataFilePresent) {
            if (mask) {
                bResultFlags |= RESULT_SETTINGS_INCORRECT;
                LogRegistryResult(0);
                RegistryFixDialog fix;
                if (RepairProtocol(fix.DoModal(), IDC_REGFIX_YES, IDC_REGFIX_EXIT, false,
                                   [&] { return FixRegistrySettings(mask); }) == Step::Stop)
                    return 0;
            } else {
                LogRegistryResult(1);
            }
        }
    }

    // 10. The port driver service, for local parallel ports only.
    if (!bNetworkPrinter && !bCompliantPort && !bLptUsbPort && !bUsbPort) {
        // Here 0 means in order. Otherwise the mask may carry several faults at once, which are
        // split up below.
        int mask = CheckPortDriverService();
        if (mask == 0) {
            LogPortDriverResult(0);
        } else {
            PortDriverDialog dialog;
            struct Fault {
                int bits;
                UINT message;
            } const faults[] = {{mask & PORT_DRIVER_STOPPED, IDS_PORT_DRIVER_STOPPED},
                                {mask & PORT_DRIVER_DISABLED, IDS_PORT_DRIVER_DISABLED},
                                {mask & PORT_DRIVER_CONFIG_BITS, IDS_PORT_DRIVER_INCORRECT}};
            // Each group of bits present gets its own log line, question and repair. A mask with
            // both the stopped and the disabled bit asks twice, stopped first; Exit at the first
            // skips the second.
            for (const Fault& f : faults) {
                if (!f.bits) continue;
                bResultFlags |= RESULT_SETTINGS_INCORRECT;
                LogPortDriverResult(f.bits);
                dialog.m_text = LoadText(f.message);
                auto repair = [&] {
                    // A disabled service needs two repairs in this order, and counts as fixed only
                    // when both succeed. If the first fails, the second is not tried.
                    if (f.bits == PORT_DRIVER_DISABLED)
                        return FixPortDriverService(PORT_DRIVER_DISABLED) &&
                                       FixPortDriverService(PORT_DRIVER_FIX_AUTO_START)
                                   ? 1
                                   : 0;
                    return FixPortDriverService(f.bits);
                };
                if (RepairProtocol(dialog.DoModal(), IDC_PORT_DRIVER_YES, IDC_PORT_DRIVER_EXIT, true, repair) ==
                    Step::Stop)
                    return 0;
            }
        }
    }

    // 11. The language monitor, unless the printer is a connection.
    if (!bConnection) {
        // Mind the sense: nonzero means a fault here, whereas CheckPort and CheckStartupShortcut
        // return nonzero when all is well.
        if (CheckLanguageMonitor()) {
            bResultFlags |= RESULT_SETTINGS_INCORRECT;
            LogMonitorResult(0);
            MonitorMissingDialog dialog;
            if (RepairProtocol(dialog.DoModal(), IDC_MONITOR_YES, IDC_MONITOR_EXIT, true,
                               [&] { return FixLanguageMonitor(LANGUAGE_MONITOR_FAULT); }) == Step::Stop)
                return 0;
        } else {
            LogMonitorResult(1);
        }
    }

    // 12. The driver's registration.
    if (int mask = CheckDriverValues()) {
        // The mask from the check goes on to FixDriverValues, so the repair works on the findings
        // just made.
        bResultFlags |= RESULT_SETTINGS_INCORRECT;
        LogDriverResult(0);
        DriverSettingsDialog dialog;
        if (RepairProtocol(dialog.DoModal(), IDC_DRIVER_YES, IDC_DRIVER_EXIT, true,
                           [&] { return FixDriverValues(mask); }) == Step::Stop)
            return 0;
    } else {
        LogDriverResult(1);
    }

    // 13. The status window's start-up shortcut.
    if (bDataFilePresent) {
        if (!CheckStartupShortcut()) {
            bResultFlags |= RESULT_SETTINGS_INCORRECT;
            LogStatusWindowResult(0);
            StatusWindowMissingDialog dialog;
            if (RepairProtocol(dialog.DoModal(), IDC_STATUS_YES, IDC_STATUS_EXIT, true,
                               [&] { return RecreateStartupShortcut(); }) == Step::Stop)
                return 0;
        } else {
            LogStatusWindowResult(1);
        }
    }

    // 14, 15. The printer's attributes.
    int bidi = 1, hold = 1;
    // Both results start as 1, so a skipped check does not count as failed in step 16. They keep
    // what the check found even after a successful repair: the line in step 16 is written only
    // when nothing had to be repaired.
    if (!bOtherPort && !bNetworkPrinter) {
        bidi = CheckBidiEnabled();
        if (!bidi) {
            bResultFlags |= RESULT_SETTINGS_INCORRECT;
            // No line break here, as RepairProtocol adds the outcome and ends the line.
            Log(CString(u"ERROR:") + Printf(IDS_BIDI_DISABLED, szDriverName));
            BidiDisabledDialog dialog;
            if (RepairProtocol(dialog.DoModal(), IDC_BIDI_YES, IDC_BIDI_EXIT, true, [&] { return EnableBidi(); }) ==
                Step::Stop)
                return 0;
        }
    }
    if (!bNetworkPrinter && !bOtherPort) {
        hold = CheckHoldMismatchedOff();
        if (!hold) {
            bResultFlags |= RESULT_SETTINGS_INCORRECT;
            Log(CString(u"ERROR:") + Printf(IDS_HOLD_ENABLED, szDriverName));
            HoldMismatchedDialog dialog;
            if (RepairProtocol(dialog.DoModal(), IDC_HOLD_YES, IDC_HOLD_EXIT, true,
                               [&] { return DisableHoldMismatched(); }) == Step::Stop)
                return 0;
        }
    }
    // 16.
    if (!bNetworkPrinter && bidi == 1 && hold == 1) Log(Printf(IDS_PROPERTIES_CORRECT, szDriverName) + u"\r\n");

    // 17. The program group and its items.
    if (bDataFilePresent) {
        // Remembered from before the dialog, which may make the folder. The closing line of this
        // step needs a folder that was there from the start.
        bool folderExisted = CheckProgramGroup() != 0;
        if (!folderExisted) {
            bResultFlags |= RESULT_SETTINGS_INCORRECT;
            Log(CString(u"ERROR:") + LoadText(IDS_FOLDER_MISSING));
            ProgramFolderMissingDialog dialog;
            // The dialog made the folder itself; the outcome is whether it
            // exists now.
            if (RepairProtocol(dialog.DoModal(), IDC_FOLDER_YES, IDC_FOLDER_EXIT, false,
                               [&] { return CheckProgramGroup(); }) == Step::Stop)
                return 0;
        }
        CString dataFile = ModelDataFile(szDriverName);
        // The count comes from the data file and the keys are numbered from 1: a count of 2 reads
        // KORVItem1 and KORVItem2.
        UINT items = ReadNumItems(dataFile, kGroupsSection);
        int missing = 0;
        FolderItemMissingDialog itemDialog;
        for (UINT i = 1; i <= items; ++i) {
            CString key;
            key.Format(u"KORVItem%u", i);
            std::u16string text = ReadProfileText(dataFile, kGroupsSection, key, kNameNone, kGroupItemChars);
            std::optional<ShortcutItem> item = ParseShortcutItem(text);
            // Names that are not plain file names are not the setup's.
            if (!item || !IsPlainName(item->target.c_str()) || !IsPlainName(item->linkName.c_str())) continue;
            // Nonzero means the shortcut is there, so nothing is logged for it.
            if (CheckGroupShortcut(item->linkName.c_str())) continue;
            ++missing;
            bResultFlags |= RESULT_SETTINGS_INCORRECT;
            Log(CString(u"ERROR:") + Printf(IDS_FOLDER_ITEM_MISSING, item->linkName.c_str()));
            itemDialog.m_text = item->linkName.c_str();
            // Captures item by reference, which holds because RepairProtocol runs the repair, if
            // at all, before this pass of the loop ends.
            auto repair = [&] {
                return RecreateGroupShortcut(item->target.c_str(), item->linkName.c_str(), item->arguments.c_str(),
                                             nullptr, item->iconIndex);
            };
            if (RepairProtocol(itemDialog.DoModal(), IDC_ITEM_YES, IDC_ITEM_EXIT, false, repair) == Step::Stop)
                return 0;
        }
        if (folderExisted && missing == 0) Log(LoadText(IDS_FOLDER_CORRECT) + u"\r\n");
    }

    // 18.
    wait->DestroyWindow();
    // Deleted after its window is gone; step 19 puts up a wait dialog of its own.
    wait.reset();

    // 19. The print server and the share of a network printer.
    if (bNetworkPrinter) {
        std::unique_ptr<NetworkWaitDialog> netWait(new NetworkWaitDialog);
        netWait->Create(IDD_NETWORK_WAIT);
        netWait->ShowWindow(SW_SHOW);
        netWait->UpdateWindow();
        bool fault = false;
        if (!CheckPrintServer()) {
            bResultFlags |= RESULT_NETWORK_INCORRECT;
            LogServerResult(0);
            PrintServerErrorDialog dialog;
            INT_PTR result = dialog.DoModal();
            // Ends the line left open by LogServerResult, whichever button was chosen.
            Log(u"\r\n");
            if (result == IDC_SERVER_EXIT) {
                // Taken down before stop(), so that it does not stay up behind the result dialog.
                netWait->DestroyWindow();
                return stop();
            }
            fault = true;
        }
        // The share is tried only when the server answered, so one unreachable server does not
        // bring up two dialogs.
        if (!fault && !CheckNetworkShare()) {
            bResultFlags |= RESULT_NETWORK_INCORRECT;
            LogShareResult(0);
            NetworkPrinterErrorDialog dialog;
            INT_PTR result = dialog.DoModal();
            Log(u"\r\n");
            if (result == IDC_NETPRINTER_EXIT) {
                netWait->DestroyWindow();
                return stop();
            }
            fault = true;
        }
        netWait->DestroyWindow();
        if (!fault) Log(LoadText(IDS_NETWORK_CORRECT) + u"\r\n");
    }

    // 20.
    bResultFlags |= RESULT_COMPLETED;
    // The completed bit has to be set before this call, which otherwise logs the run as aborted.
    FinishTroubleShooting();
    return 1;
}

// ---- Finish ----

void TroubleShooterApp::FinishTroubleShooting() {
    Log(LoadText(bResultFlags & RESULT_COMPLETED ? IDS_COMPLETE : IDS_ABORTED) + u"\r\n");

    // After a port change the summary names the earlier port. A local port gets the IDS_LOCAL
    // text, and a redirected one its target, as in "LPT2:[\\PS1\Laser]". A port text that already
    // contains "\\" is left alone.
    CString port = strPreviousPortName.IsEmpty() ? strPortName : strPreviousPortName;
    if (!bNetworkPrinter)
        port += LoadText(IDS_LOCAL);
    else if (port.Find(u"\\\\") < 0)
        port += CString(u"[") + szNetworkPath + u"]";
    CString summary;
    // Settings faults take precedence: when both kinds were found, the summary speaks only of the
    // settings. The reinstall advice hangs on this branch, so whoever sets RESULT_REINSTALL must
    // set RESULT_SETTINGS_INCORRECT as well, as RunChecks does.
    if (bResultFlags & RESULT_SETTINGS_INCORRECT) {
        summary.FormatMessage(IDS_SETTINGS_INCORRECT, szDriverName, port);
        if (bResultFlags & RESULT_REINSTALL) summary += Printf(IDS_INSTALL_AGAIN, szDriverName);
    } else if (bResultFlags & RESULT_NETWORK_INCORRECT) {
        summary.FormatMessage(IDS_NETWORK_INCORRECT, szDriverName, port);
    } else {
        summary.FormatMessage(IDS_SETTINGS_CORRECT, szDriverName, port);
    }
    Log(summary + u"\r\n");

    ResultDialog result;
    INT_PTR shown = result.DoModal();

    // Without a repair that needs it, no restart is offered and the saved log gets no closing
    // line.
    if (!bRestartNeeded) return;
    WIN32_FIND_DATAW found{};
    HANDLE find = ::FindFirstFileW(szSavedLogPath, &found);
    // AppendLogLine creates a missing file, so the check keeps the lines below from making a log
    // that was never saved.
    bool saved = find != INVALID_HANDLE_VALUE;
    if (saved) ::FindClose(find);
    RestartDialog restart;
    if (restart.DoModal() == IDC_RESTART_WINDOWS) {
        if (shown == IDOK && saved) SysUtil::AppendLogLine(szSavedLogPath, LoadText(IDS_RESTART_WINDOWS) + u"\r\n");
        // Windows NT lets a process restart the machine only with this privilege enabled. It is
        // switched off again below whether or not the restart was accepted.
        if (EnablePrivilege(u"SeShutdownPrivilege")) ::ExitWindowsEx(EWX_REBOOT, 0);
        DisablePrivilege(u"SeShutdownPrivilege");
    } else if (saved) {
        SysUtil::AppendLogLine(szSavedLogPath, LoadText(IDS_RETURN_TO_WINDOWS) + u"\r\n");
    }
}

// ---- Accessors ----

CString TroubleShooterApp::NetworkPortText() {
    // Number 1 gives "LPT1:"; 0 stands for a port without an LPT number, and the stored port name
    // is used.
    if (nLptNumber != 0) {
        CString text;
        text.Format(u"LPT%d:", nLptNumber);
        return text;
    }
    return strPortName;
}
// Hands out the member buffer itself, not a copy, so writing through the pointer changes the path
// that Log uses.
LPWSTR TroubleShooterApp::TempLogPath() { return szTempLogPath; }
CString TroubleShooterApp::GetPortName() { return strPortName; }
void TroubleShooterApp::SetPortName(const CString& port) { strPortName = port; }
CString TroubleShooterApp::GetPreviousPortName() { return strPreviousPortName; }
void TroubleShooterApp::SetPreviousPortName(const CString& port) { strPreviousPortName = port; }
CString TroubleShooterApp::GetPrinterName() { return strPrinterName; }
void TroubleShooterApp::SetPrinterName(const CString& printer) { strPrinterName = printer; }
LPCWSTR TroubleShooterApp::GetDriverName() { return szDriverName; }

// ---- Line writers ----

void TroubleShooterApp::LogPortResult(int passed) {
    CString line;
    line.FormatMessage(IDS_PORT_CONNECTED, szDriverName, strPortName);
    // Passed and failed share one text; a failure has ERROR: in front and no line break, because
    // the outcome of the repair is still to follow.
    Log(passed ? line + u"\r\n" : CString(u"ERROR:") + line);
}

// Completes the line an ERROR text began, so it belongs directly after the failed result, before
// anything else is logged.
void TroubleShooterApp::LogFixResult(int fixed) { Log(LoadText(fixed ? IDS_FIXED : IDS_NOT_FIXED) + u"\r\n"); }

void TroubleShooterApp::LogMonitorResult(int passed) {
    Log(passed ? LoadText(IDS_MONITOR_INSTALLED) + u"\r\n" : CString(u"ERROR:") + LoadText(IDS_MONITOR_NOT_INSTALLED));
}

void TroubleShooterApp::LogDriverResult(int passed) {
    Log(passed ? Printf(IDS_DRIVER_CORRECT, szDriverName) + u"\r\n"
               : CString(u"ERROR:") + Printf(IDS_DRIVER_INCORRECT, szDriverName));
}

void TroubleShooterApp::LogStatusWindowResult(int passed) {
    Log(passed ? LoadText(IDS_STATUS_WINDOW_INSTALLED) + u"\r\n"
               : CString(u"ERROR:") + LoadText(IDS_STATUS_WINDOW_NOT_INSTALLED));
}

void TroubleShooterApp::FormatFileValuesLine(int current, LPCWSTR version, LPCWSTR timeStamp, DWORD size,
                                             CString& line) {
    CString v = LoadText(current ? IDS_CURRENT_VERSION : IDS_EXPECTED_VERSION);
    CString t = LoadText(current ? IDS_CURRENT_TIME : IDS_EXPECTED_TIME);
    CString s = LoadText(current ? IDS_CURRENT_SIZE : IDS_EXPECTED_SIZE);
    // Version "0" stands for a file without one, and the version part is left out: only time and
    // size are written. With "1.2" all three appear.
    if (version && ::lstrcmpW(version, u"0") == 0)
        line.Format(u"%s=%s %s=%d\r\n", t, timeStamp, s, static_cast<int>(size));
    else
        line.Format(u"%s=%s %s=%s %s=%d\r\n", v, version, t, timeStamp, s, static_cast<int>(size));
}

void TroubleShooterApp::LogServerResult(int passed) {
    // Writes on failure only. Success of the server and the share together is one line, written by
    // RunChecks.
    if (!passed) Log(LoadText(IDS_NETWORK_ERROR) + Printf(IDS_SERVER_UNREACHABLE, strServerName));
}

void TroubleShooterApp::LogShareResult(int passed) {
    if (!passed) Log(LoadText(IDS_NETWORK_ERROR) + Printf(IDS_NETWORK_PRINTER_UNREACHABLE, szNetworkPath));
}

void TroubleShooterApp::LogRegistryResult(int passed) {
    Log(passed ? LoadText(IDS_REGISTRY_CORRECT) + u"\r\n" : CString(u"ERROR:") + LoadText(IDS_REGISTRY_INCORRECT));
}

void TroubleShooterApp::LogPortDriverResult(int mask) {
    // The first matching group wins, so a mask with several faults would log only one of them;
    // RunChecks therefore passes one group at a time. A mask of 0 falls through to the line for a
    // correct driver.
    if (mask & PORT_DRIVER_STOPPED)
        Log(CString(u"ERROR:") + LoadText(IDS_PORT_DRIVER_STOPPED));
    else if (mask & PORT_DRIVER_DISABLED)
        Log(CString(u"ERROR:") + LoadText(IDS_PORT_DRIVER_DISABLED));
    else if (mask & PORT_DRIVER_CONFIG_BITS)
        Log(CString(u"ERROR:") + LoadText(IDS_PORT_DRIVER_INCORRECT));
    else
        Log(LoadText(IDS_PORT_DRIVER_CORRECT) + u"\r\n");
}

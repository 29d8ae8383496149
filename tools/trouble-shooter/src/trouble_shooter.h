// The trouble shooter's application object. The whole run happens inside
// InitInstance: the start dialog, the checks in their fixed order with a
// fault dialog for each fault, the log, the result dialog and the restart
// offer. Every check, repair and log writer is a virtual operation in a
// fixed slot order, so the sequence always calls them through the object
// and a derived class (a test) can answer them.
#pragma once

#include <functional>

#include "mfc/mfc.h"

// Result flags gathered during a run.
inline constexpr BYTE RESULT_COMPLETED = 1;
inline constexpr BYTE RESULT_SETTINGS_INCORRECT = 2;
inline constexpr BYTE RESULT_NETWORK_INCORRECT = 4;
inline constexpr BYTE RESULT_REINSTALL = 8;

// Port-driver fault bits of CheckPortDriverService.
inline constexpr int PORT_DRIVER_STOPPED = 0x1000;
inline constexpr int PORT_DRIVER_DISABLED = 0x2000;
inline constexpr int PORT_DRIVER_CONFIG_BITS = 0x0FFF;
inline constexpr int PORT_DRIVER_FIX_AUTO_START = 0x8;
inline constexpr int LANGUAGE_MONITOR_FAULT = 256;
// Registry fault bits of CheckSoundScheme.
inline constexpr int REGISTRY_SOUND_SCHEME = 1;
inline constexpr int REGISTRY_APP_PATH = 2;
// A missing service: every configuration fault the check can find.
inline constexpr int PORT_DRIVER_MISSING = 0x3F4;

// The two driver names of the product, and the first model's.
inline constexpr LPCWSTR kDriverGroup1 = u"Velto QMT-A10";
inline constexpr LPCWSTR kDriverGroup2 = u"Velto QMT-A20";

// The room for one file values line.
inline constexpr int kValuesLineChars = 520;

// The working log's file name in the temporary directory.
inline constexpr LPCWSTR kWorkingLogName = u"tshooter.tmp";
// The mapping whose existence tells a second copy of the program.
inline constexpr LPCWSTR kInstanceMappingName = u"ZUD1TRSK.exe";

// State of NextToken: its own copy of the text and where the next token
// begins.
struct TokenizerState {
    LPWSTR copy = nullptr;
    LPWSTR next = nullptr;
};

class TroubleShooterApp : public CWinApp {
public:
    TroubleShooterApp();
    ~TroubleShooterApp() override;

    BOOL InitInstance() override;
    // The help file and the working log's path (InitInstance's steps 3 and
    // 4).
    void PreparePaths();

    // ---- Operations, in slot order ----
    virtual int RunChecks();                                      // 1
    virtual void FinishTroubleShooting();                         // 2
    virtual CString NetworkPortText();                            // 3
    virtual LPWSTR TempLogPath();                                 // 4
    virtual CString GetPortName();                                // 5
    virtual void SetPortName(const CString& port);                // 6
    virtual CString GetPreviousPortName();                        // 7
    virtual void SetPreviousPortName(const CString& port);        // 8
    virtual CString GetPrinterName();                             // 9
    virtual void SetPrinterName(const CString& printer);          // 10
    virtual LPCWSTR GetDriverName();                              // 11
    virtual int CheckDataFilePresent();                           // 12
    virtual int CheckPort();                                      // 13
    virtual int CheckLanguageMonitor();                           // 14
    virtual int CheckDriverValues();                              // 15
    virtual int CheckStartupShortcut();                           // 16
    virtual int CheckBidiEnabled();                               // 17
    virtual int CheckHoldMismatchedOff();                         // 18
    virtual int CheckProgramGroup();                              // 19
    virtual int LoadFileConfigSection();                          // 20
    virtual int CheckConfiguredFiles(LPCWSTR section);            // 21
    virtual int CompareConfiguredFile(LPCWSTR path, LPCWSTR size, LPCWSTR version, LPCWSTR dateTime,
                                      LPWSTR currentLine);        // 22
    virtual int IsSpoolerRunning();                               // 23
    virtual int CheckPortDriverService();                         // 24
    virtual int CheckGroupShortcut(LPCWSTR linkName);             // 25
    virtual int CheckPrintServer();                               // 26
    virtual int CheckNetworkShare();                              // 27
    virtual int CheckSoundScheme();                               // 28
    virtual int CheckAppInfo();                                   // 29
    virtual int IsAdministrator();                                // 30
    virtual int EnablePrivilege(LPCWSTR privilege);               // 31
    virtual int DisablePrivilege(LPCWSTR privilege);              // 32
    virtual int WriteSoundScheme();                               // 33
    virtual int FixDriverValues(int mask);                        // 34
    virtual int FixRegistrySettings(int mask);                    // 35
    virtual int FixPortDriverService(int mask);                   // 36
    virtual int RecreateStartupShortcut();                        // 37
    virtual int CreateStartupShortcutItem();                      // 38
    virtual int EnableBidi();                                     // 39
    virtual int DisableHoldMismatched();                          // 40
    virtual void ResetPortDriverConfigFlags();                    // 41
    virtual int FixLanguageMonitor(int fault);                    // 42
    virtual int RecreateGroupShortcut(LPCWSTR target, LPCWSTR linkName, LPCWSTR arguments, LPCWSTR iconFile,
                                      int iconIndex);             // 43
    virtual void LogPortResult(int passed);                       // 44
    virtual void LogFixResult(int fixed);                         // 45
    virtual void LogMonitorResult(int passed);                    // 46
    virtual void LogDriverResult(int passed);                     // 47
    virtual void LogStatusWindowResult(int passed);               // 48
    virtual void FormatFileValuesLine(int current, LPCWSTR version, LPCWSTR timeStamp, DWORD size,
                                      CString& line);             // 49
    virtual void LogServerResult(int passed);                     // 50
    virtual void LogShareResult(int passed);                      // 51
    virtual void LogRegistryResult(int passed);                   // 52
    virtual void LogPortDriverResult(int mask);                   // 53
    virtual LPWSTR NextToken(LPCWSTR text, LPCWSTR delimiters, TokenizerState& state);  // 54
    virtual void InitTokenizer(TokenizerState& state);            // 55
    virtual void FreeTokenizer(TokenizerState& state);            // 56
    virtual LPCWSTR FindAnyOf(LPCWSTR text, LPCWSTR set);         // 57

    // The program folder repair behind IDD 146's Yes: for an administrator,
    // the group's folder in the common Programs folder.
    void RepairProgramFolder();

    // ---- Fields ----
    WCHAR szTempLogPath[MAX_PATH] = {};
    BOOL bRestartNeeded = FALSE;
    BOOL bAllFilesExpected = TRUE;
    WCHAR szSavedLogPath[MAX_PATH] = {};
    CString strPortName;
    CString strPreviousPortName;
    CString strPrinterName;
    WCHAR szDriverName[MAX_PATH] = {};
    BOOL bAdministrator = TRUE;
    BYTE bResultFlags = 0;
    int nLptNumber = 1;
    BOOL bNetworkPrinter = FALSE;
    WCHAR szNetworkPath[MAX_PATH] = {};
    CString strServerName;
    BOOL bOtherPort = FALSE;
    BOOL bConnection = FALSE;
    BOOL bCompliantPort = FALSE;
    BOOL bDataFilePresent = TRUE;
    BOOL bLptUsbPort = FALSE;
    BOOL bUsbPort = FALSE;
    BOOL bLptRedirected = FALSE;
    BOOL bPortMissingFromDeviceMap = FALSE;

protected:
    // Appends text to the working log (lost silently when it cannot be).
    void Log(const CString& text);
    // A string of the table with one %s insert.
    static CString Printf(UINT id, LPCWSTR insert);
    // How a run ended when the user's answer stops it.
    enum class Step { GoOn, Stop };
    // The fault-dialog protocol for a dialog with Yes/No/Exit: the fault's
    // log text is written already; the dialog's result decides.
    Step RepairProtocol(INT_PTR result, int yes, int exit, bool restartMark, const std::function<int()>& repair);
    // The port fault's dialogs: IDD 138, and IDD 137 behind its Yes.
    Step PortFault();
    // The line written after a passed port check: the port's parallel mode.
    void LogPortMode();

    TokenizerState tokens_;

    DECLARE_MESSAGE_MAP()
};

// The program's one application object (the trouble shooter's own, or a
// test's derived one).
TroubleShooterApp* TheTroubleShooter();

// A string of the table (empty when missing).
CString LoadText(UINT id);
// TRUE when path names an existing folder.
bool FolderExists(const CString& path);

// A path as the file dialogs show it: up to its first '\\', "...", then
// the rest from its second '\\' on.
CString ShortenedPath(const CString& path);

// The decimal number at the start of text (0 when none).
long LeadingDecimal(LPCWSTR text);
// TRUE when a value of the machine's parallel-port device map names the
// device ("LPT2").
bool InParallelDeviceMap(const CString& device);
// A USB port the driver can use: the second model only, a number after
// the first three characters that is not 0.
bool UsbPortAcceptable(LPCWSTR driverName, const CString& port);

// A plain file name from a data file: no folder, no device, nothing a
// path could be made to climb with.
bool IsPlainName(LPCWSTR name);
// The printer's key below the spooler's Printers key (comma form).
CString PrinterKeyOf(const CString& printerName);

// TRUE when a port monitor says its ports speak the product's protocol
// (its key's DWORD "KORVCompliant" is 3).
bool MonitorIsCompliant(LPCWSTR monitor);

// The model's help file in the driver directory's "3" folder: ZUD1.HLP for
// the first model, ZUD1A.HLP for any other driver.
CString ModelHelpFile(LPCWSTR driverName);
// The model's SetupDataFile: ZUD1INFK.DAT for the first model, else
// ZUD1AINK.DAT, in the system directory's spool\drivers\w32x86\3.
CString ModelDataFile(LPCWSTR driverName);
// The driver directory of the local machine's default environment.
CString PrinterDriverDirectory();

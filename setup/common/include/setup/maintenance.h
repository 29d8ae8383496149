// Small routines that the maintenance programs share: the setup library,
// the uninstaller, the update tool, the trouble shooter and the status
// window. The setup library and the uninstaller use the UTF-16 forms, the
// update tool the 8-bit (system code page) forms ending in A. Where a
// program reports a failure in its own way (a message, an error code), the
// step that failed is available so that it can.
#pragma once

#include "windows.h"
#include "win/shell.h"

// Creates folder\linkName.LNK for target through the shell link object:
// description linkName, working directory the target's folder (when the
// target has one), arguments and icon location only when given and not
// empty. Returns the result of the save, or of the COM step that failed.
HRESULT CreateShortcut(LPCWSTR target, LPCWSTR folder, LPCWSTR linkName, LPCWSTR arguments, LPCWSTR iconPath,
                       int& iconIndex);

// The first occurrence of pattern in text, comparing A-Z and a-z alike and
// every other character as it is; null for an empty or missing pattern or
// no match.
LPCWSTR FindStringNoCase(LPCWSTR text, LPCWSTR pattern);

// TRUE when the caller may administer services (the service control
// manager opens with all access).
BOOL IsAdministrator();

// Where the look at the print spooler service stopped.
enum class SpoolerCheck {
    Running,
    NoManager,   // the service control manager did not open
    NoService,   // the service "Spooler" did not open
    NoStatus,    // its status could not be read
    NotRunning,  // it is in any state but running
};
SpoolerCheck CheckSpooler();
SpoolerCheck CheckSpoolerA();
// TRUE when the print spooler service runs.
BOOL IsSpoolerRunning();

// Where switching a privilege of the process token stopped.
enum class PrivilegeStep {
    Done,
    Token,   // the process token did not open
    LookUp,  // the privilege's name is unknown
    Adjust,  // the adjustment failed, or the token does not hold the privilege
};
PrivilegeStep SwitchPrivilege(LPCWSTR name, bool enable);
PrivilegeStep SwitchPrivilegeA(LPCSTR name, bool enable);
BOOL EnablePrivilege(LPCWSTR name);
BOOL DisablePrivilege(LPCWSTR name);
BOOL EnablePrivilegeA(LPCSTR name);
BOOL DisablePrivilegeA(LPCSTR name);

// TRUE on Windows NT 6.0 and later: the version must be readable and the
// platform NT.
BOOL IsVistaOrLater();
// The installation thread's looser test: a major version above 5, whatever
// the platform or the call's outcome.
BOOL IsMajorVersionAboveFive();

// TRUE when the path opens for reading as an existing file. The setup's
// form shares reading; the update tool's (A) also asks for normal
// attributes.
BOOL FileExists(LPCWSTR path);
BOOL FileExistsA(LPCSTR path);

// Clears FILE_ATTRIBUTE_READONLY when it is set. FALSE (with the last
// error) only when writing the attributes back failed.
BOOL ClearReadOnly(LPCWSTR path);
BOOL ClearReadOnlyA(LPCSTR path);

// Sizes a wait window from its title and message (measured with the
// window's font on its device context): 1.5 times the wider and 9 times the
// taller text, centred on the primary screen, Z order kept, then brought to
// the foreground.
void CenterProgressWindow(HWND window, LPCWSTR title, LPCWSTR message);

// The setup's one way to talk to the user from inside the spooler: a
// message box with the owner before Vista; from Vista on the message goes
// to the first active session's screen and waits for its answer. The
// answer, or 0 when no session is active or nobody could answer.
int ShowSetupMessage(HWND owner, LPCWSTR text, LPCWSTR title, UINT style);

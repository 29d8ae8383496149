// ZUDUPDT: replaces one file of an installed printer driver with the copy
// shipped beside the tool, in the product's driver directory and in one
// driver-version directory; a file in use is replaced at the next restart.
// 8-bit functions, system code page. Its code is a library so that tests
// run it in their own process with the scripted user.
#pragma once

#include <string>

#include "windows.h"

// One row of the message table: the error code, its string, how the text
// is built and the message box type.
enum class UpdateTextKind : int { Plain = 0, DriverName = 1, ErrorCodes = 16 };
struct UpdateMessageRow {
    DWORD code;
    UINT stringId;
    UpdateTextKind kind;
    UINT boxType;
};
inline constexpr size_t kUpdateMessageRows = 48;
extern const UpdateMessageRow kUpdateMessageTable[kUpdateMessageRows];
// The row of a code; null for 0 and for codes the table lacks.
const UpdateMessageRow* FindUpdateMessage(DWORD code);

// The tool's state for one run.
struct UpdateTool {
    std::string ownName, ownDirectory, settingsPath;
    std::string driverName, driverPrefix, driverId, updateFile, msgView;
    bool restartNeeded = false;
    DWORD errorCode = 0;  // 0: none
    DWORD errorValue = 0; // a Win32 error or 0
};

// The message of the current result: none for code 0 (IDOK), else the
// row's string built by its kind, in a box owned by the desktop window.
// Answers the user's button.
int ShowUpdateMessage(const UpdateTool& tool);
// The text that box shows (also for the tests).
std::string UpdateMessageText(const UpdateTool& tool, const UpdateMessageRow& row);

// The settings file of a tool path: the extension of its file-name part
// replaced by "DAT"; empty when the file name has no ".".
std::string UpdateSettingsPath(const std::string& directory, const std::string& fileName);

// The whole program. Answers 0; the thread's last error is the result's
// value when it returns.
int RunUpdateTool();

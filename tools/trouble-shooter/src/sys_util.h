// Small system helpers of the trouble shooter: free disk space and memory
// for the start dialog, and appending one piece of text to a log file in
// the system code page.
#pragma once

#include "windows.h"

class SysUtil {
public:
    // Free disk space of the current drive available to the caller, in MB;
    // 0 when the platform's function cannot be found.
    static DWORD GetFreeDiskSpaceMB();
    // Available physical memory in bytes.
    static SIZE_T GetFreePhysicalMemory();
    // Appends text to file (created when missing), converted with the
    // active code page, without a terminator. FALSE when the file cannot be
    // opened or positioned, or the write fails.
    static BOOL AppendLogLine(LPCWSTR file, LPCWSTR text);
};

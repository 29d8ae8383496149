// The editor's dialogs: "Newapplication", "Newversion" and "About".
#pragma once

#include <string>

#include "windows.h"

struct NewApplicationInput {
    std::string name;
    DWORD VersionMS = 0;
    DWORD VersionLS = 0;
};

// True when the user confirmed with OK.
bool AskNewApplication(HWND owner, NewApplicationInput& in);
bool AskNewVersion(HWND owner, DWORD& ms, DWORD& ls);
void ShowAbout(HWND owner);

// A hexadecimal edit's text after the filter: every character other than
// 0-9, A-F and a-f removed.
std::string HexOnly(const std::string& text);

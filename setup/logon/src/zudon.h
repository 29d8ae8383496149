// ZUDON: started at every user's logon (HKLM Run "ZUDON"), it removes what
// a crashed or unfinished session of the driver's user interface can leave
// behind: the user's overlay process records and the profile locks of the
// product's printers. Silent; 8-bit functions.
#pragma once

#include "windows.h"

// Runs the clean-up; every failure is silent. Answers the exit code (0).
int RunLogonCleanUp();

// Internal to the user-interface library.
#pragma once

#include "windows.h"

// The module handle of this library (its resources and strings).
HMODULE UiModule();

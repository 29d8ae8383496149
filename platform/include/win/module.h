// Modules: LoadLibrary, GetProcAddress (kernel).
#pragma once

#include "win/types.h"
#include "win/error.h"

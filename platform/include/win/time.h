// Tick count, Sleep, system and local time, file times (kernel).
#pragma once

#include "win/types.h"
#include "win/error.h"

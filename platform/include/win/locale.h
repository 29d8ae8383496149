// Locale information, date and time formats, string types (kernel).
#pragma once

#include "win/types.h"
#include "win/error.h"

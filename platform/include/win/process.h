// Processes and sessions (kernel, served across processes by the broker).
#pragma once

#include "win/types.h"
#include "win/error.h"

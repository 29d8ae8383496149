// Heaps, global, local and virtual memory (kernel).
#pragma once

#include "win/types.h"
#include "win/error.h"

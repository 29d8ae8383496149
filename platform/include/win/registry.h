// The registry (kernel).
#pragma once

#include "win/types.h"
#include "win/error.h"

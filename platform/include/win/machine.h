// Version, computer and user names, system folders, command line (kernel).
#pragma once

#include "win/types.h"
#include "win/error.h"

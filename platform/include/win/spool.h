// The spooler API (spooler).
#pragma once

#include "win/types.h"
#include "win/error.h"

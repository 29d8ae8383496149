// The printer driver interface: Drv entry points, Eng services, driver objects (gdi).
#pragma once

#include "win/types.h"
#include "win/error.h"

// Common controls and property sheets (user).
#pragma once

#include "win/types.h"
#include "win/error.h"

// UTF-16 string functions, MulDiv, code pages (kernel).
#pragma once

#include "win/types.h"
#include "win/error.h"

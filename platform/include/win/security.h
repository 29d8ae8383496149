// Tokens and privileges (kernel).
#pragma once

#include "win/types.h"
#include "win/error.h"

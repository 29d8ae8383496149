// Files, folders, find handles, file mappings, INI profiles (kernel).
#pragma once

#include "win/types.h"
#include "win/error.h"

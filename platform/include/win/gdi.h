// Application drawing: DCs, objects, regions, paths, bitmaps, fonts, metafiles (gdi).
#pragma once

#include "win/types.h"
#include "win/error.h"

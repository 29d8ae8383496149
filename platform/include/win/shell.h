// Tray, shell folders, shell links (user).
#pragma once

#include "win/types.h"
#include "win/error.h"

// Windows, messages, dialogs, controls, menus, timers (user).
#pragma once

#include "win/types.h"
#include "win/error.h"
#include "win/user_styles.h"

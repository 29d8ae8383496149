// Windows, messages, dialogs, controls, menus, timers (user): the whole
// window system's interface, one header per area.
#pragma once

#include "win/types.h"
#include "win/error.h"
#include "win/user_styles.h"

#include "win/user_window.h"
#include "win/user_messages.h"
#include "win/user_metrics.h"
#include "win/user_dialogs.h"
#include "win/user_controls.h"
#include "win/user_paint.h"
#include "win/user_menus.h"
#include "win/user_commdlg.h"

// The Windows functions the package calls, from our own platform layer.
// Area headers live in win/; this header gathers the ones every program
// of the package may use. The printer driver interface (win/ddi.h) and the
// common controls (win/commctrl.h, win/shell.h) are included where used.
#pragma once

#include "win/types.h"
#include "win/error.h"
#include "win/string.h"
#include "win/format_message.h"
#include "win/memory.h"
#include "win/sync.h"
#include "win/atom.h"
#include "win/time.h"
#include "win/locale.h"
#include "win/machine.h"
#include "win/file.h"
#include "win/registry.h"
#include "win/module.h"
#include "win/resource.h"
#include "win/security.h"
#include "win/service.h"
#include "win/process.h"
#include "win/session.h"
#include "win/spool.h"
#include "win/spool_notify.h"
#include "win/spool_ansi.h"
#include "win/gdi.h"
#include "win/user.h"
#include "win/user_ansi.h"
#include "win/imm.h"
#include "win/net.h"

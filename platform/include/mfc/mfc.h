// The application framework of the trouble shooter: an application
// object, message maps, windows and dialogs with data exchange, the
// standard controls, painting, CString, file finding and file status,
// times. Shared library platform_mfc; a program links platform_mfc_main
// for its entry.
#pragma once

#include "mfc/app.h"
#include "mfc/cmdtarget.h"
#include "mfc/cstring.h"
#include "mfc/file.h"
#include "mfc/gdi.h"
#include "mfc/time.h"
#include "mfc/wnd.h"
#include "windows.h"

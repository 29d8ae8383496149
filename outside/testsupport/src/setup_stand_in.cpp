// A setup library for test machines (copied as ZUD1SETK.DLL beside a real
// user-interface library): the printer event that runs the setup finds an
// installation with nothing left to do. The setup library's own tests use
// the real one.
#include "plat/export.h"
#include "windows.h"

KORV_EXPORT BOOL WINAPI DoSetup(LPCWSTR printerName, BOOL) { return printerName && *printerName ? TRUE : FALSE; }

// SPOOLSS.DLL: the spooler's router library as driver code loads it from
// the system folder, for its identity switch inside the spooler.
#include "plat/export.h"
#include "plat/spooler.h"

KORV_EXPORT HANDLE WINAPI RevertToPrinterSelf() { return plat::spooler::RevertToSelf(); }

KORV_EXPORT BOOL WINAPI ImpersonatePrinterClient(HANDLE hToken) {
    return plat::spooler::ImpersonateClient(hToken) ? TRUE : FALSE;
}

// DevQueryPrintEx: whether a held job's settings fit the printer.
#include "korv/settings.h"
#include "plat/export.h"
#include "ui_module.h"

namespace {

// A held job prints only at a resolution named in dots per inch. Settings of a
// program flagged with APPFLAG_DMRES_QUALITY keep DMRES_HIGH or DMRES_MEDIUM
// through the merge and are held back.
bool PrintableResolution(SHORT quality) {
    return quality == 600 || quality == 300;
}

}  // namespace

KORV_EXPORT BOOL WINAPI DevQueryPrintEx(PDEVQUERYPRINT_INFO pDQPInfo) {
    if (!pDQPInfo) return FALSE;
    if (!pDQPInfo->pDevMode) return TRUE;
    auto* pdm = static_cast<PDRIVER_DEVMODE>(LocalAlloc(LPTR, sizeof(DRIVER_DEVMODE)));
    if (!pdm) return FALSE;
    BOOL fits = FALSE;
    if (FillDefaultDevmode(UiModule(), pdm, nullptr, IsMetricLocale()) &&
        MergeDevmode(UiModule(), pdm, pDQPInfo->pDevMode, FALSE))
        fits = PrintableResolution(pdm->dmPublic.dmPrintQuality);
    LocalFree(pdm);
    return fits;
}

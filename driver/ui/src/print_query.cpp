// DevQueryPrintEx: whether a held job's settings fit the printer.
#include "korv/settings.h"
#include "plat/export.h"
#include "ui_module.h"

namespace {

// The resolutions the driver prints at. A record may name them as dots per
// inch or, for programs flagged with APPFLAG_DMRES_QUALITY, as DMRES_HIGH
// and DMRES_MEDIUM: our own merge stores them that way, and the graphics
// driver reads both forms as 600 and 300 dpi.
bool PrintableResolution(SHORT quality) {
    return quality == 600 || quality == 300 || quality == DMRES_HIGH || quality == DMRES_MEDIUM;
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

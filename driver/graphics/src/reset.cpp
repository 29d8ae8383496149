// A settings change inside a document: the engine makes a new instance and
// the document continues on it.
#include "drv_entries.h"
#include "pdev.h"

BOOL WINAPI DrvResetPDEV(DHPDEV dhpdevOld, DHPDEV dhpdevNew) {
    PDEV* oldPdev = PdevFromHandle(dhpdevOld);
    PDEV* newPdev = oldPdev ? PdevFromHandle(dhpdevNew) : nullptr;
    if (!oldPdev || !newPdev) return FALSE;

    BOOL ok = TRUE;
    // A partly filled sheet belongs to the old settings: write it now.
    if (oldPdev->pBandList && oldPdev->wNupCode != 0) ok = EndSheetForReset(oldPdev);
    if (!(oldPdev->dwState & PDEV_DOC_STARTED)) return ok;

    newPdev->cPagesStarted = oldPdev->cPagesStarted;
    newPdev->dwState |= PDEV_DOC_STARTED | PDEV_RESET_CONTINUES;
    if (oldPdev->pResourceStore) MoveDocumentObjects(oldPdev, newPdev);
    if (newPdev->wCopies != oldPdev->wCopies && (newPdev->dwAppFlags & APPFLAG_KEEP_COPIES_ON_RESET))
        newPdev->wCopies = oldPdev->wCopies;
    if (newPdev->pJobStream &&
        (newPdev->wCopies != oldPdev->wCopies || newPdev->dwCollate != oldPdev->dwCollate)) {
        if (!WriteJobHeader(newPdev)) ok = FALSE;
    }
    return ok;
}

// The drawing context of a call, from the driver instance.
#include "draw_context.h"

#include "pdev.h"

DrawingSession::DrawingSession(PDEV* ppdev) {
    ctx.host = ppdev;
    // The sheet's bands and the document's resources join once the band
    // store records sheets; until then nothing is recorded.
    ctx.bands = nullptr;
    ctx.resources = nullptr;
    ctx.pHalftone = ppdev->pHalftoneData;
    ctx.cbHalftone = ppdev->pHalftoneData ? ppdev->cbHalftoneData : 0;
    ctx.wResolution = ppdev->wResolution;
    ctx.wBrightness256 = ppdev->wBrightness256;
    ctx.wContrast = ppdev->wContrast;
    ctx.bSheetLandscape = ppdev->bSheetLandscape;
    ctx.lOutputCy = ppdev->wOutputCy;
    // The page as the application draws it: the output paper's printable
    // area minus 1, right and bottom exclusive.
    ctx.rclPage = {0, 0, ppdev->outputPaper.printableWidth, ppdev->outputPaper.printableHeight};
    ctx.dwStyleDenominator = ppdev->dwStyleDenominator;
    ctx.dwAppFlags = ppdev->dwAppFlags;
    ctx.wSheetSerial = static_cast<WORD>(ppdev->cPagesStarted);
    ctx.bBackgroundRop = static_cast<BYTE>(ppdev->dwCurrentRop4 >> 8);
    ctx.bFillBlack = ppdev->bFillBlack;
}

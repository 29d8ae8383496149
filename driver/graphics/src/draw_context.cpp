// The drawing context of a call, from the driver instance.
#include "draw_context.h"

#include "band_store.h"

#include "pdev.h"

DrawingSession::DrawingSession(PDEV* ppdev)
    : sheetBands(ppdev->pBandList), storeResources(ppdev->pResourceStore) {
    ctx.host = ppdev;
    // Outside a document, or between sheets, nothing is recorded.
    ctx.bands = ppdev->pBandList ? &sheetBands : nullptr;
    ctx.resources = ppdev->pResourceStore ? &storeResources : nullptr;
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

RplBlock* SheetBands::Block(LONG band) {
    if (band < 0 || band >= pList->BandCount()) return nullptr;
    return pList->GetBandBlockFor(static_cast<WORD>(band), 0);
}
LONG SheetBands::BandCount() const { return pList->BandCount(); }
WORD SheetBands::BandHeight() const { return pList->BandHeight(); }
// Offsets are 0 on the axes the placement leaves alone.
SHORT SheetBands::XOffset() const { return static_cast<SHORT>(pList->PlacedX(0)); }
SHORT SheetBands::YOffset() const { return static_cast<SHORT>(pList->PlacedY(0)); }

WORD StoreResources::AddPattern(const BYTE* pattern) { return pStore->AddPattern(pattern); }
WORD StoreResources::GetBuiltinPattern(WORD brushId) { return pStore->GetBuiltinPattern(brushId); }

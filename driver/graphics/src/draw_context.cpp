// The drawing context of a call, from the driver instance.
#include "draw_context.h"

#include <algorithm>

#include "band_store.h"

#include "pdev.h"

namespace {

BOOL IsModelGroup1(const PDEV* ppdev) {
    // Every drawing call asks, and the comparison ignoring case is costly:
    // the answer for the last name this thread saw is kept.
    thread_local WCHAR lastName[CCHDEVICENAME] = {};
    thread_local BOOL lastAnswer = FALSE, known = FALSE;
    const WCHAR* device = ppdev->dm.dmPublic.dmDeviceName;
    if (known && std::equal(device, device + CCHDEVICENAME, lastName)) return lastAnswer;
    BOOL answer = FALSE;
    for (LPCWSTR name : MODEL_GROUP_1)
        if (lstrcmpiW(device, name) == 0) answer = TRUE;
    std::copy(device, device + CCHDEVICENAME, lastName);
    lastAnswer = answer;
    known = TRUE;
    return answer;
}

}  // namespace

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
    ctx.lOutputCx = ppdev->wOutputCx;
    ctx.lOutputCy = ppdev->wOutputCy;
    // The page as the application draws it: the output paper's printable
    // area minus 1, right and bottom exclusive.
    ctx.rclPage = {0, 0, ppdev->outputPaper.printableWidth, ppdev->outputPaper.printableHeight};
    ctx.dwStyleDenominator = ppdev->dwStyleDenominator;
    ctx.dwAppFlags = ppdev->dwAppFlags;
    ctx.wSheetSerial = static_cast<WORD>(ppdev->cPagesStarted);
    ctx.bBackgroundRop = static_cast<BYTE>(ppdev->dwCurrentRop4 >> 8);
    ctx.bFillBlack = ppdev->bFillBlack;
    ctx.wHalftoning = static_cast<WORD>(ppdev->wHalftoning);
    ctx.bModelGroup1 = IsModelGroup1(ppdev);
}

RplBlock* SheetBands::BlockFor(LONG band, DWORD extra) {
    if (band < 0 || band >= pList->BandCount()) return nullptr;
    return pList->GetBandBlockFor(static_cast<WORD>(band), extra);
}
LONG SheetBands::BandCount() const { return pList->BandCount(); }
WORD SheetBands::BandHeight() const { return pList->BandHeight(); }
WORD SheetBands::PageHeight() const { return pList->PageHeight(); }
SheetBands::LastBitmap& SheetBands::Last() { return pList->LastBitmap(); }
SHORT* SheetBands::CarryRow(DWORD entries) { return pList->CarryRow(entries); }
// Offsets are 0 on the axes the placement leaves alone.
SHORT SheetBands::XOffset() const { return static_cast<SHORT>(pList->PlacedX(0)); }
SHORT SheetBands::YOffset() const { return static_cast<SHORT>(pList->PlacedY(0)); }

WORD StoreResources::AddPattern(const BYTE* pattern) { return pStore->AddPattern(pattern); }
WORD StoreResources::GetBuiltinPattern(WORD brushId) { return pStore->GetBuiltinPattern(brushId); }
BOOL StoreResources::EnsureRoom(DWORD ids) {
    return pStore->EnsureRoom(static_cast<WORD>(std::min<DWORD>(ids, RS_ID_LIMIT)));
}
BitmapResource* StoreResources::AddBitmap(BYTE k, WORD width, WORD rows, WORD band) {
    return pStore->AddBitmap(k, width, rows, band);
}
DWORD StoreResources::NextRandom() { return pStore->NextRandom(); }

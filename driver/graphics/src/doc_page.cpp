// Document and page calls: when the document's objects exist, when a
// sheet's display list is started, rendered and written, and the order of
// the job stream's records. With pages per sheet several pages share one
// sheet, which is written once, at the send of its last page (or at the
// document's end, or at a settings reset).
#include "band_store.h"
#include "doc_page.h"
#include "drv_entries.h"
#include "job_stream.h"
#include "pdev.h"

namespace {

BOOL HasDocument(const PDEV* ppdev) { return ppdev->pResourceStore && ppdev->pJobStream; }

WORD PagesPerSheet(const PDEV* ppdev) {
    return ppdev->wPagesPerSheet > 1 ? static_cast<WORD>(ppdev->wPagesPerSheet) : 1;
}

// A torn stream is never answered as success.
BOOL Answer(const PDEV* ppdev, BOOL ok) {
    if (ppdev->pJobStream && ppdev->pJobStream->Failed()) {
        SetLastError(ppdev->pJobStream->WriteError());
        return FALSE;
    }
    return ok;
}

BOOL NoDocument() {
    // A page or document call without a started document writes nothing.
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
}

// Places logical page k (counted from 1 on every sheet) on the sheet being recorded.
void PlacePage(PDEV* ppdev, WORD k) {
    if (!ppdev->pBandList) return;
    WORD perSheet = PagesPerSheet(ppdev);
    PAGE_PLACEMENT placement{0, 0, 0};
    WORD cell = ppdev->wNupCode != 0 && k > 0 ? static_cast<WORD>((k - 1) % perSheet + 1) : 1;
    PlaceLogicalPage(ppdev, cell, &placement);
    ppdev->pBandList->SetPlacement(placement.wFlags, placement.x, placement.y);
}

// Starts a page: a new sheet, or the next cell of the sheet being recorded.
BOOL StartPageCore(PDEV* ppdev) {
    ResourceStore* store = ppdev->pResourceStore;
    JobStream* stream = ppdev->pJobStream;
    if (ppdev->wNupCode != 0) {
        WORD k = ++store->wLogicalPage;
        if (k % PagesPerSheet(ppdev) != 1 && store->dwSheetOpen) {
            PlacePage(ppdev, k);
            return TRUE;
        }
    }
    if (store->dwSheetOpen) EndSheet(ppdev);  // never two sheets open at once
    // A new sheet's first cell; also when the sheet a cell belonged to could not be started.
    if (ppdev->wNupCode != 0) store->wLogicalPage = 1;
    if (stream->Failed()) return Answer(ppdev, FALSE);
    ++ppdev->cPagesStarted;
    // The out-of-memory mark belongs to the sheet it happened in.
    ppdev->bOutOfMemory = 0;
    stream->ClearSheetError();
    SHEET_INFO sheet = SheetInfoOf(ppdev);
    BandList* list = BandList::Create(store, BandGeometryOf(sheet));
    if (!list) return FALSE;
    ppdev->pBandList = list;
    PlacePage(ppdev, ppdev->wNupCode != 0 ? store->wLogicalPage : 1);
    ppdev->dwState &= ~PDEV_RESET_CONTINUES;
    store->dwSheetOpen = 1;
    BOOL ok = stream->WritePageHeader(sheet) && stream->WritePageSetup(sheet) && stream->WritePageDataBegin();
    if (!ok) SetLastError(stream->WriteError());
    return ok;
}

void ResetSheetMarks(ResourceStore* store) {
    store->wLogicalPage = 0;
    store->dwSheetPending = 0;
    store->dwSheetComplete = 1;
}

}  // namespace

SHEET_INFO SheetInfoOf(const PDEV* ppdev) {
    const PAPER_GEOMETRY& paper = ppdev->outputPaper;
    SHEET_INFO s{};
    s.lPaperCode = paper.code;
    s.pszFormName = ppdev->szFormName;
    s.dwPaperSource = ppdev->dwDefaultSource;
    s.wResolution = static_cast<WORD>(ppdev->wResolution);
    s.bTonerDensity = static_cast<BYTE>(ppdev->wTonerDensity);
    s.bImageRefinement = static_cast<BYTE>(ppdev->wImageRefinement);
    s.dwTonerSaver = ppdev->dwTonerSaver;
    // The sheet lies upright in the printer whatever the page's orientation.
    const bool landscape = ppdev->bLandscape != 0;
    s.wLeft = static_cast<WORD>(landscape ? paper.topMargin : paper.leftMargin);
    s.wTop = static_cast<WORD>(landscape ? paper.leftMargin : paper.topMargin);
    s.wLineWidth = static_cast<WORD>(landscape ? paper.printableHeight : paper.printableWidth);
    s.wLineCount = static_cast<WORD>(landscape ? paper.printableWidth : paper.printableHeight);
    s.wPaperWidth = static_cast<WORD>(landscape ? paper.height : paper.width);
    s.wPaperHeight = static_cast<WORD>(landscape ? paper.width : paper.height);
    return s;
}

BAND_GEOMETRY BandGeometryOf(const SHEET_INFO& sheet) {
    return {sheet.wLineCount, static_cast<WORD>(GetBandHeight(static_cast<SHORT>(sheet.wResolution))),
            sheet.wLineWidth};
}

JOB_HEADER_INFO JobHeaderOf(const PDEV* ppdev) {
    JOB_HEADER_INFO job{};
    job.wCopies = ppdev->wCopies;
    job.dmCollate = static_cast<SHORT>(ppdev->dwCollate);
    job.wDuplex = ppdev->wDuplex;
    if (ppdev->dwPrinterNoCheck) job.dwFlags |= JHF_PRINTER_NO_CHECK;
    if (ppdev->dwNoPaperCheck) job.dwFlags |= JHF_NO_PAPER_CHECK;
    if (ppdev->bOverlay) job.dwFlags |= JHF_OVERLAY;
    if (ppdev->wNupCode) job.dwFlags |= JHF_NUP;
    return job;
}

BOOL EndSheet(PDEV* ppdev) {
    ResourceStore* store = ppdev->pResourceStore;
    JobStream* stream = ppdev->pJobStream;
    if (!store || !stream) return FALSE;
    BOOL ok = TRUE;
    DWORD error = 0;
    if (BandList* list = ppdev->pBandList) {
        if (!ppdev->bOutOfMemory) {
            ok = list->FlushSheet();
            if (!ok) error = GetLastError();
        } else {
            // Nothing of it is rendered; its lines still go out, white, and
            // the call that ends the sheet reports the loss: a blank sheet
            // must not pass for a printed one.
            list->CompleteSheet();
            ok = FALSE;
            error = ERROR_NOT_ENOUGH_MEMORY;
        }
        BandList::Destroy(list);
        ppdev->pBandList = nullptr;
    }
    if (store->dwSheetOpen) {
        // Once per sheet, after a failure too, so the stream stays whole.
        stream->WritePageDataEnd();
        stream->WritePageEnd(ppdev->bOutOfMemory != 0);
        store->dwSheetOpen = 0;
    }
    ResetSheetMarks(store);
    if (stream->Failed()) {
        SetLastError(stream->WriteError());
        return FALSE;
    }
    if (!ok) SetLastError(error);
    return ok;
}

void DiscardDocument(PDEV* ppdev) {
    if (ppdev->pBandList) BandList::Destroy(ppdev->pBandList);
    ppdev->pBandList = nullptr;
    if (ppdev->pResourceStore) ResourceStore::Destroy(ppdev->pResourceStore);
    ppdev->pResourceStore = nullptr;
    if (ppdev->pJobStream) JobStream::Destroy(ppdev->pJobStream);
    ppdev->pJobStream = nullptr;
}

RplBlock* PDEV::FindBandBlock(WORD band) { return pBandList ? pBandList->FindBandBlock(band) : nullptr; }

BOOL WriteJobHeader(PDEV* ppdev) {
    if (!ppdev->pJobStream) return FALSE;
    return ppdev->pJobStream->WriteJobHeader(JobHeaderOf(ppdev));
}

BOOL EndSheetForReset(PDEV* ppdevOld) { return EndSheet(ppdevOld); }

void MoveDocumentObjects(PDEV* ppdevOld, PDEV* ppdevNew) {
    // A sheet still open belongs to the old settings.
    if (ppdevOld->pBandList) EndSheet(ppdevOld);
    if (ResourceStore* store = ppdevOld->pResourceStore) {
        // The old instance is the host of every object made so far and goes
        // away after the reset: nothing of it may stay in the store.
        store->ReleaseResources(TRUE);
        store->SetOwner(ppdevNew);
    }
    ppdevNew->pResourceStore = ppdevOld->pResourceStore;
    ppdevNew->pJobStream = ppdevOld->pJobStream;
    ppdevOld->pResourceStore = nullptr;
    ppdevOld->pJobStream = nullptr;
}

BOOL WINAPI DrvStartDoc(SURFOBJ* pso, LPWSTR, DWORD) {
    PDEV* ppdev = PdevFromSurface(pso);
    if (!ppdev) return FALSE;
    ppdev->dwState |= PDEV_DOC_STARTED;
    if (ppdev->dwState & PDEV_RESET_CONTINUES) return TRUE;
    if (HasDocument(ppdev)) {
        // A second start without an end: the first document is ended properly.
        DrvEndDoc(pso, 0);
        ppdev->dwState |= PDEV_DOC_STARTED;
    }
    ppdev->cPagesStarted = 0;
    ppdev->dwState &= ~(PDEV_PAGE_OPEN | PDEV_OVERLAY_PAGE_STARTED);
    JobStream* stream = JobStream::Create(ppdev->hPrinter, RendererLock());
    if (!stream) return FALSE;
    ResourceStore* store = ResourceStore::Create(ppdev, stream, ppdev->wResolution == 600 ? 80 : 20);
    if (!store) {
        DWORD error = GetLastError();
        JobStream::Destroy(stream);
        SetLastError(error);
        return FALSE;
    }
    ppdev->pJobStream = stream;
    ppdev->pResourceStore = store;
    ppdev->wPagesPerSheet = PagesPerSheetFromCode(ppdev->wNupCode);
    return WriteJobHeader(ppdev);
}

BOOL WINAPI DrvStartPage(SURFOBJ* pso) {
    PDEV* ppdev = PdevFromSurface(pso);
    if (!ppdev) return FALSE;
    if (!HasDocument(ppdev)) return NoDocument();
    if (ppdev->bOverlay && (ppdev->dwState & PDEV_OVERLAY_PAGE_STARTED)) {
        // The overlay's document event started this page already.
        ppdev->dwState &= ~PDEV_OVERLAY_PAGE_STARTED;
        return Answer(ppdev, TRUE);
    }
    if (ppdev->dwState & PDEV_PAGE_OPEN) return Answer(ppdev, TRUE);
    ppdev->dwState |= PDEV_PAGE_OPEN | PDEV_OVERLAY_PAGE_STARTED;
    return Answer(ppdev, StartPageCore(ppdev));
}

BOOL WINAPI DrvSendPage(SURFOBJ* pso) {
    PDEV* ppdev = PdevFromSurface(pso);
    if (!ppdev) return FALSE;
    if (!HasDocument(ppdev)) return NoDocument();
    ResourceStore* store = ppdev->pResourceStore;
    if (!(ppdev->dwState & PDEV_PAGE_OPEN)) {
        // No start reached the driver: the page still counts, as an empty
        // cell of the open sheet or as a sheet of its own.
        if (ppdev->wNupCode != 0 && store->dwSheetOpen) {
            ++ppdev->cPagesStarted;
            PlacePage(ppdev, ++store->wLogicalPage);
        } else if (!StartPageCore(ppdev)) {
            return FALSE;
        }
    }
    ppdev->dwState &= ~PDEV_PAGE_OPEN;
    if (!store->dwSheetOpen) return Answer(ppdev, TRUE);
    if (ppdev->wNupCode != 0) {
        store->dwSheetPending = 1;
        if (store->wLogicalPage % PagesPerSheet(ppdev) != 0) {
            store->dwSheetComplete = 0;
            return Answer(ppdev, TRUE);  // the sheet waits for its next page
        }
    }
    store->dwSheetComplete = 1;
    return EndSheet(ppdev);
}

BOOL WINAPI DrvEndDoc(SURFOBJ* pso, FLONG) {
    PDEV* ppdev = PdevFromSurface(pso);
    if (!ppdev) return FALSE;
    if (!HasDocument(ppdev)) {
        DiscardDocument(ppdev);
        ppdev->dwState &= ~(PDEV_DOC_STARTED | PDEV_RESET_CONTINUES);
        return NoDocument();
    }
    BOOL ok = TRUE;
    DWORD error = 0;
    // A sheet with pages not yet written (pages per sheet), or a page
    // started and never sent.
    if (ppdev->pResourceStore->dwSheetOpen || ppdev->pBandList) {
        ok = EndSheet(ppdev);
        if (!ok) error = GetLastError();
    }
    ResetSheetMarks(ppdev->pResourceStore);
    ResourceStore::Destroy(ppdev->pResourceStore);
    ppdev->pResourceStore = nullptr;
    JobStream* stream = ppdev->pJobStream;
    ppdev->pJobStream = nullptr;
    stream->WriteJobEnd();
    // The stream always goes, with the renderer; a torn one answers FALSE.
    if (!JobStream::Destroy(stream)) {
        if (ok) error = GetLastError();
        ok = FALSE;
    }
    ppdev->dwState &= ~(PDEV_DOC_STARTED | PDEV_RESET_CONTINUES | PDEV_PAGE_OPEN);
    if (!ok) SetLastError(error);
    return ok;
}

// The job stream's bands: their queues and rasters, coding and rendering.
#include "job_stream.h"
#include "job_stream_internal.h"

// ---------------------------------------------------------------------------
// Bands

void JobStream::FreeQueue(Band& b) {
    for (DWORD i = 0; i < b.cQueued; ++i) KeepSpare(&b.pQueue[i]);
    b.cQueued = 0;
}

BYTE* JobStream::AllocFlat(DWORD size) {
    // The latest kept first: a band's queue comes back in the same order.
    for (DWORD i = cSpare; i-- > 0;) {
        if (pSpare[i].cbData != size) continue;
        BYTE* data = pSpare[i].pbData;
        pSpare[i] = pSpare[--cSpare];
        cbSpare -= size;
        return data;
    }
    return static_cast<BYTE*>(AllocFixedUncleared(size));
}

void JobStream::KeepSpare(JS_FLAT_BLOCK* block) {
    if (!block->pbData || block->cbData > kSpareBlockBytes || cbSpare + block->cbData > kSpareBytes) {
        FreeFlatBlock(block);
        return;
    }
    if (cSpare == cSpareCapacity) {
        const DWORD capacity = cSpareCapacity ? cSpareCapacity * 2 : 64;
        auto* grown = static_cast<JS_FLAT_BLOCK*>(AllocFixed(capacity * sizeof(JS_FLAT_BLOCK)));
        if (!grown) {
            FreeFlatBlock(block);
            return;
        }
        if (cSpare) std::memcpy(grown, pSpare, cSpare * sizeof(JS_FLAT_BLOCK));
        FreeFixed(pSpare);
        pSpare = grown;
        cSpareCapacity = capacity;
    }
    pSpare[cSpare++] = *block;
    cbSpare += block->cbData;
    *block = {};
}

void JobStream::FreeSpares() {
    for (DWORD i = 0; i < cSpare; ++i) FreeFlatBlock(&pSpare[i]);
    FreeFixed(pSpare);
    pSpare = nullptr;
    cSpare = cSpareCapacity = cbSpare = 0;
}

void JobStream::FreeRaster(Band& b) {
    GiveRaster(b.raster.bmBits, b.cbRaster);
    b.raster = {};
    b.cbRaster = 0;
}

void* JobStream::TakeRaster(DWORD bytes) {
    void* bits = nullptr;
    {
        std::lock_guard<std::mutex> hold(mxRasters);
        if (cSpareRasters && cbSpareRaster == bytes) bits = apSpareRaster[--cSpareRasters];
    }
    if (!bits) return AllocFixed(bytes);
    std::memset(bits, 0, bytes);
    return bits;
}

void JobStream::GiveRaster(void* bits, DWORD bytes) {
    if (!bits) return;
    {
        std::lock_guard<std::mutex> hold(mxRasters);
        if (cbSpareRaster != bytes && cSpareRasters == 0) cbSpareRaster = bytes;
        if (cbSpareRaster == bytes && cSpareRasters < kSpareRasters) {
            apSpareRaster[cSpareRasters++] = bits;
            return;
        }
    }
    FreeFixed(bits);
}

void JobStream::FreeSpareRasters() {
    std::lock_guard<std::mutex> hold(mxRasters);
    while (cSpareRasters) FreeFixed(apSpareRaster[--cSpareRasters]);
}

void JobStream::ClearBands(BOOL keepQueues) {
    StopWorker();
    for (Band& b : aBands) {
        FreeQueue(b);
        // A band's queue array grows to the resources a sheet selects; the
        // next sheet, likely alike, starts with it rather than growing one
        // again from nothing.
        JS_FLAT_BLOCK* queue = keepQueues ? b.pQueue : nullptr;
        const DWORD capacity = keepQueues ? b.cCapacity : 0;
        if (!keepQueues) FreeFixed(b.pQueue);
        FreeFlatBlock(&b.record);
        FreeRaster(b);
        b = {};
        b.pQueue = queue;
        b.cCapacity = capacity;
    }
}

ULONGLONG JobStream::WriteTimeSoFar() const {
    // The worker's bytes are written, and timed, by the drawing thread.
    return OnWorker() ? 0 : counters.nsWrite;
}

BOOL JobStream::CompressRows(const BYTE* rows, DWORD bytesPerRow, DWORD count) {
    if (Torn()) return FALSE;
    const ULONGLONG start = Now(), writing = WriteTimeSoFar();
    const BOOL ok = CompressBand(pCompression, rows, bytesPerRow, count);
    counters.nsCompress += Now() - start - (WriteTimeSoFar() - writing);
    counters.cbRaw += ULONGLONG(bytesPerRow) * count;
    return ok && !Torn();
}

BOOL JobStream::CodeBlank(DWORD bytesPerRow, DWORD rows) {
    // Counted as asked for: after a failed write the worker may not know yet.
    ++counters.cBlankBands;
    if (Torn()) return FALSE;
    const ULONGLONG start = Now(), writing = WriteTimeSoFar();
    const BOOL ok = ::WriteBlankBand(pCompression, bytesPerRow, rows);
    counters.nsCompress += Now() - start - (WriteTimeSoFar() - writing);
    counters.cbRaw += ULONGLONG(bytesPerRow) * rows;
    return ok && !Torn();
}

BOOL JobStream::QueueBlock(JS_FLAT_BLOCK* block, WORD band, WORD backgroundId, BOOL isRecordBlock, BOOL final) {
    if (band >= JS_MAX_BANDS || !block || !block->pbData) {
        if (block) FreeFlatBlock(block);
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    Band& b = aBands[band];
    if (!isRecordBlock) {
        if (b.cQueued == b.cCapacity) {
            // No fixed cap: a band's queue holds every resource its block may select.
            DWORD capacity = b.cCapacity ? b.cCapacity * 2 : 16;
            auto* grown = static_cast<JS_FLAT_BLOCK*>(AllocFixed(capacity * sizeof(JS_FLAT_BLOCK)));
            if (!grown) {
                FreeFlatBlock(block);
                SetLastError(ERROR_NOT_ENOUGH_MEMORY);
                return FALSE;
            }
            if (b.cQueued) std::memcpy(grown, b.pQueue, b.cQueued * sizeof(JS_FLAT_BLOCK));
            FreeFixed(b.pQueue);
            b.pQueue = grown;
            b.cCapacity = capacity;
        }
        b.pQueue[b.cQueued++] = *block;
        *block = {};
        return TRUE;
    }
    FreeFlatBlock(&b.record);
    b.record = *block;
    *block = {};
    return RenderBand(band, backgroundId, final);
}

BOOL JobStream::RenderBand(WORD band, WORD backgroundId, BOOL final) {
    // The rendering takes the band's queue and block; the band starts a new queue.
    Band& b = aBands[band];
    Task task{};
    task.bKind = kTaskRender;
    task.bFinal = final;
    task.wBand = band;
    task.wBackgroundId = backgroundId;
    task.pQueue = b.pQueue;
    task.cQueued = b.cQueued;
    task.cCapacity = b.cCapacity;
    task.record = b.record;
    b.pQueue = nullptr;
    b.cQueued = b.cCapacity = 0;
    b.record = {};
    if (final && !hWorker && bWorkerAllowed) StartWorker();
    if (hWorker && (final || !bEarlyToWorker)) return RenderHere(task);
    return Submit(task);
}

// A sheet's final renderings (and all of them when early ones stay here too)
// are made here, each while the worker codes the bands before it; the
// renderer is this thread's once the renderings handed over are done, so it
// sees them all in the order they were asked for.
BOOL JobStream::RenderHere(Task& task) {
    WaitDone(dwLastRender);
    Band& b = aBands[task.wBand];
    const BOOL rendered = ExecuteRender(task, FALSE);
    GiveQueueBack(task);
    if (!rendered || !task.bFinal) return rendered;  // a damaged block: nothing to code
    // Its last raster (an earlier one when this rendering failed), or white
    // rows so the sheet keeps its lines.
    Task code{};
    code.bKind = kTaskCode;
    code.wBand = task.wBand;
    code.raster = b.raster;
    code.cRows = b.wRows;
    code.cbRow = RasterRowBytes(static_cast<DWORD>(task.dwWidth));
    b.raster = {};
    b.cbRaster = 0;
    return Submit(code);
}

BOOL JobStream::ExecuteRender(Task& task, BOOL code) {
    Band& b = aBands[task.wBand];
    const BOOL final = task.bFinal;
    JS_PARSED_BLOCK block{};
    BOOL parsed = task.record.pbData && ParseFlatBlock(task.record, &block) && block.wKind == HRE_RPL;
    DWORD width = parsed ? block.dwWidth : 0, height = parsed ? block.dwHeight : 0;
    DWORD rowBytes = RasterRowBytes(width);
    if (parsed) {
        WORD first = GetBE16(block.aParts[0].pData + offsetof(RPL_HEADER, abFirstRow));
        WORD last = GetBE16(block.aParts[0].pData + offsetof(RPL_HEADER, abLastRow));
        b.wBackgroundId = task.wBackgroundId;
        b.wRows = last >= first ? static_cast<WORD>(last - first + 1) : 0;
        if (width == 0 || width > 0xFFFF || height == 0 || height > 0xFFFF || b.wRows > height) parsed = FALSE;
    }
    task.dwWidth = width;
    if (task.record.pbData && !parsed) {
        // Only a damaged block gets here; its band's lines are unknown, so
        // the sheet cannot be completed. Latched after the bytes before it.
        FreeFlatBlock(&task.record);
        // Taking work back, everything before it is done already.
        if (!OnWorker() && lRole.load() != kRoleDrawing) CatchUp();
        Latch(ERROR_INVALID_DATA);
        return FALSE;
    }

    // The raster is made before anything reaches the renderer, so that a
    // block it queues always executes while its bytes are alive. A band
    // rendered before is rendered again into its kept raster: the block
    // starts by copying that raster onto itself, so nothing changes until
    // the records after it, and the band is neither allocated nor cleared
    // again (a sheet of many early renderings cleared its rasters dozens of
    // times over).
    BITMAP raster{};
    DWORD cbRaster = 0;
    BOOL render = parsed && hRenderer && pfnHREWrite && pfnHREExecute;
    const BOOL inPlace = render && b.raster.bmBits && b.raster.bmWidth == static_cast<LONG>(width) &&
                         b.raster.bmHeight == static_cast<LONG>(height) &&
                         b.raster.bmWidthBytes == static_cast<LONG>(rowBytes) && b.cbRaster <= 0xFFFF;
    if (inPlace) {
        raster = b.raster;
        cbRaster = b.cbRaster;
    } else if (render) {
        cbRaster = rowBytes * height;
        raster = {0, static_cast<LONG>(width), static_cast<LONG>(height), static_cast<LONG>(rowBytes), 1, 1,
                  TakeRaster(cbRaster)};
        if (!raster.bmBits) {
            render = FALSE;
            dwSheetError = ERROR_NOT_ENOUGH_MEMORY;
        }
    } else if (parsed) {
        dwSheetError = ERROR_MOD_NOT_FOUND;
    }

    BOOL executed = FALSE, stale = FALSE;
    if (pRenderLock) EnterCriticalSection(pRenderLock);
    const ULONGLONG renderStart = Now();
    if (render) {
        ++(final ? counters.cFinalRenders : counters.cEarlyRenders);
        // Only what executes now: the queue is freed once this is done.
        for (DWORD i = 0; i < task.cQueued; ++i) {
            JS_PARSED_BLOCK resource{};
            if (ParseFlatBlock(task.pQueue[i], &resource) && resource.wKind != HRE_RPL) {
                pfnHREWrite(hRenderer, resource.aParts, resource.cParts);
                ++counters.cRendererWrites;
            }
        }
        RES_BITMAP_HEADER background{};
        HRE_PART backgroundParts[2] = {};
        BOOL backgroundOk = TRUE;
        if (b.raster.bmBits && b.cbRaster > 0xFFFF) {
            backgroundOk = FALSE;  // one part cannot carry it
        } else if (b.raster.bmBits) {
            PutBE32(background.abId, b.wBackgroundId);
            PutBE16(background.abType, HRE_RES_BITMAP);
            background.bMark = RES_BITMAP_MARK;
            background.bFirstBit = 0;
            PutBE16(background.abRows, static_cast<WORD>(b.raster.bmHeight));
            PutBE16(background.abWidth, static_cast<WORD>(b.raster.bmWidth));
            backgroundParts[0] = {0, sizeof background, reinterpret_cast<const BYTE*>(&background)};
            backgroundParts[1] = {0, static_cast<WORD>(b.cbRaster), static_cast<const BYTE*>(b.raster.bmBits)};
            backgroundOk = pfnHREWrite(hRenderer, backgroundParts, 2) == HRE_OK;
            ++counters.cRendererWrites;
        }
        if (backgroundOk) ++counters.cRendererWrites;
        if (backgroundOk && pfnHREWrite(hRenderer, block.aParts, block.cParts) == HRE_OK) {
            DWORD rect[4] = {};
            executed = pfnHREExecute(hRenderer, &raster, rect) == HRE_EXECUTED;
            stale = !executed;
        }
        if (!executed) dwSheetError = ERROR_INVALID_DATA;
    }
    counters.nsRender += Now() - renderStart;
    if (pRenderLock) LeaveCriticalSection(pRenderLock);
    if (stale) {
        // The renderer may still hold the block, whose bytes go now: a
        // fresh handle holds nothing.
        CloseRendererHandle();
        OpenRendererHandle();
    }

    FreeFlatBlock(&task.record);
    if (inPlace) {
        // Kept either way: a failed execution has latched the sheet's error.
    } else if (executed) {
        FreeRaster(b);
        b.raster = raster;
        b.cbRaster = cbRaster;
    } else {
        GiveRaster(raster.bmBits, cbRaster);
    }
    if (!final) return !Torn();
    if (!code) return TRUE;

    // The band is finished: its last raster goes out (an earlier one when
    // this rendering failed), or white rows so the sheet keeps its lines.
    BOOL ok;
    if (b.raster.bmBits)
        ok = CompressRows(static_cast<const BYTE*>(b.raster.bmBits), static_cast<DWORD>(b.raster.bmWidthBytes), b.wRows);
    else
        ok = CodeBlank(rowBytes, b.wRows);
    FreeRaster(b);
    return ok;
}

BOOL JobStream::WriteBlankBand(WORD band, DWORD lineWidthValue, DWORD rows) {
    Task task{};
    task.bKind = kTaskBlank;
    task.wBand = band;
    task.cbRow = JobLineBytes(lineWidthValue);
    task.cRows = rows;
    return Submit(task);
}

BOOL JobStream::RepeatBand(WORD band) {
    if (band >= JS_MAX_BANDS) return FALSE;
    Band& b = aBands[band];
    // The band's raster is the worker's until its last rendering is done.
    WaitDone(b.dwLastTask);
    if (!b.raster.bmBits) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    Task task{};
    task.bKind = kTaskRepeat;
    task.wBand = band;
    task.raster = b.raster;
    task.cRows = b.wRows;
    b.raster = {};
    b.cbRaster = 0;
    return Submit(task);
}

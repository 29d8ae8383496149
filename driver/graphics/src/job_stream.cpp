#include "job_stream.h"

#include "plat/handles.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <iterator>
#include <new>
#include <string>

namespace {

// Bytes of the first part of each kind of flattened block.
DWORD FirstPartLength(WORD kind) {
    switch (kind) {
    case HRE_RES_FONT: return sizeof(RES_FONT_HEADER);
    case HRE_RES_PATTERN: return sizeof(RES_PATTERN_HEADER);
    case HRE_RES_BITMAP: return sizeof(RES_BITMAP_HEADER);
    case HRE_RPL: return sizeof(RPL_HEADER);
    default: return 0;
    }
}

void* AllocFixed(SIZE_T bytes) { return reinterpret_cast<void*>(GlobalAlloc(GPTR, bytes)); }
void FreeFixed(void* p) {
    if (p) GlobalFree(reinterpret_cast<HGLOBAL>(p));
}

// Whole 32-bit words covering the pixels: the band raster's row length.
DWORD RasterRowBytes(DWORD width) { return (width + 31) / 32 * 4; }
DWORD RasterBytes(const BITMAP& raster) {
    return static_cast<DWORD>(raster.bmWidthBytes) * static_cast<DWORD>(raster.bmHeight);
}

}  // namespace

// ---------------------------------------------------------------------------
// Records

JOB_HEADER_RECORD MakeJobHeader(const JOB_HEADER_INFO& job) {
    JOB_HEADER_RECORD r{};
    r.hdr = {JSR_JOB_HEADER, sizeof r};
    r.dwMagic = JOB_HEADER_MAGIC;
    r.lCopies = job.wCopies;
    r.lCollate = job.dmCollate;
    r.dwDuplex = static_cast<DWORD>(static_cast<LONG>(job.wDuplex));
    r.dwFlags = job.dwFlags & (JHF_PRINTER_NO_CHECK | JHF_NO_PAPER_CHECK | JHF_OVERLAY | JHF_NUP);
    return r;
}

PAGE_HEADER_RECORD MakePageHeader(const SHEET_INFO& sheet) {
    PAGE_HEADER_RECORD r{};
    r.hdr = {JSR_PAGE_HEADER, sizeof r};
    r.lPaperCode = sheet.lPaperCode;
    if (sheet.pszFormName) {
        // At most 31 characters: the name always keeps its terminator.
        for (size_t i = 0; i + 1 < std::size(r.szPaperName) && sheet.pszFormName[i]; ++i)
            r.szPaperName[i] = sheet.pszFormName[i];
    }
    r.dwPaperSource = sheet.dwPaperSource;
    r.dwRepeatCount = 1;
    r.dwBlankMode = 0;
    return r;
}

PAGE_SETUP_PACKET MakePageSetup(const SHEET_INFO& sheet) {
    PAGE_SETUP_PACKET p{};
    p.hdr = {JSP_PAGE_SETUP, sizeof p};
    p.wModelValue = PSP_MODEL_VALUE;
    p.bTonerDensity = sheet.bTonerDensity;
    std::fill(std::begin(p.abFixed1F), std::end(p.abFixed1F), BYTE{0x1F});
    p.bResolution = sheet.wResolution == 600 ? PSP_RESOLUTION_600 : 0;
    p.bFixed3 = 3;
    std::fill(std::begin(p.abFixed1), std::end(p.abFixed1), BYTE{1});
    p.bImageRefinement = sheet.bImageRefinement == 2 ? PSP_REFINEMENT_ON : 0;
    p.bTonerSaver = sheet.dwTonerSaver ? 1 : 0;
    p.wLeft = sheet.wLeft;
    p.wTop = sheet.wTop;
    p.wBytesPerLine = static_cast<WORD>(JobLineBytes(sheet.wLineWidth));
    p.wLines = static_cast<WORD>(sheet.wLineCount + PSP_TAIL_LINES);
    p.wPaperWidth = sheet.wPaperWidth;
    p.wPaperHeight = sheet.wPaperHeight;
    return p;
}

// ---------------------------------------------------------------------------
// Flattened blocks

BOOL FlattenObject(DisplayListObject* object, DWORD width, DWORD height, JS_FLAT_BLOCK* out, BOOL* pOutOfMemory,
                   JobStream* stream) {
    *out = {};
    if (!object) return FALSE;
    HRE_PART parts[RPL_PART_COUNT] = {};
    DWORD total = object->Serialize(parts);
    DWORD count = object->wPartCount;
    WORD kind = object->GetType();
    if (total == 0 || count == 0 || count > RPL_PART_COUNT) return FALSE;
    if (parts[0].wLength != FirstPartLength(kind)) return FALSE;
    DWORD sum = 0, size = parts[0].wLength + sizeof(WORD);
    if (kind == HRE_RPL) size += 2 * sizeof(DWORD);
    for (DWORD i = 0; i < count; ++i) {
        if (parts[i].wLength && !parts[i].pData) return FALSE;
        sum += parts[i].wLength;
        if (i > 0) size += sizeof(WORD) + parts[i].wLength;
    }
    if (sum != total) return FALSE;
    // Every byte is written below, so spare bytes need no clearing.
    auto* data = stream ? stream->AllocFlat(size) : static_cast<BYTE*>(AllocFixed(size));
    if (!data) {
        if (pOutOfMemory) *pOutOfMemory = TRUE;
        return FALSE;
    }
    BYTE* p = data;
    std::memcpy(p, parts[0].pData, parts[0].wLength);
    p += parts[0].wLength;
    if (kind == HRE_RPL) {
        std::memcpy(p, &width, sizeof width);
        std::memcpy(p + sizeof width, &height, sizeof height);
        p += 2 * sizeof(DWORD);
    }
    WORD further = static_cast<WORD>(count - 1);
    std::memcpy(p, &further, sizeof further);
    p += sizeof further;
    for (DWORD i = 1; i < count; ++i) {
        std::memcpy(p, &parts[i].wLength, sizeof(WORD));
        p += sizeof(WORD);
        if (parts[i].wLength) std::memcpy(p, parts[i].pData, parts[i].wLength);
        p += parts[i].wLength;
    }
    out->pbData = data;
    out->cbData = size;
    return TRUE;
}

void FreeFlatBlock(JS_FLAT_BLOCK* block) {
    if (!block) return;
    FreeFixed(block->pbData);
    *block = {};
}

BOOL ParseFlatBlock(const JS_FLAT_BLOCK& block, JS_PARSED_BLOCK* out) {
    *out = {};
    const BYTE* p = block.pbData;
    DWORD left = block.cbData;
    if (!p || left < HRE_KIND_OFFSET + 2) return FALSE;
    WORD kind = GetBE16(p + HRE_KIND_OFFSET);
    DWORD first = FirstPartLength(kind);
    if (first == 0 || left < first) return FALSE;
    out->wKind = kind;
    out->aParts[0] = {0, static_cast<WORD>(first), p};
    p += first, left -= first;
    if (kind == HRE_RPL) {
        if (left < 2 * sizeof(DWORD)) return FALSE;
        std::memcpy(&out->dwWidth, p, sizeof(DWORD));
        std::memcpy(&out->dwHeight, p + sizeof(DWORD), sizeof(DWORD));
        p += 2 * sizeof(DWORD), left -= 2 * sizeof(DWORD);
    }
    WORD further = 0;
    if (left < sizeof further) return FALSE;
    std::memcpy(&further, p, sizeof further);
    p += sizeof further, left -= sizeof further;
    if (further + 1u > RPL_PART_COUNT) return FALSE;
    for (DWORD i = 1; i <= further; ++i) {
        WORD length = 0;
        if (left < sizeof length) return FALSE;
        std::memcpy(&length, p, sizeof length);
        p += sizeof length, left -= sizeof length;
        if (left < length) return FALSE;
        out->aParts[i] = {0, length, p};
        p += length, left -= length;
    }
    if (left != 0) return FALSE;
    out->cParts = further + 1u;
    return TRUE;
}

// ---------------------------------------------------------------------------
// Life of the stream

JobStream* JobStream::Create(HANDLE hPrinter, LPCRITICAL_SECTION pRenderLock, PFN_JOB_WRITE pfnWrite) {
    void* memory = AllocFixed(sizeof(JobStream));
    if (!memory) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    auto* s = new (memory) JobStream();
    s->pCompression = static_cast<BAND_COMPRESSION*>(AllocFixed(sizeof(BAND_COMPRESSION)));
    if (!s->pCompression) {
        s->~JobStream();
        FreeFixed(memory);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    InitBandCompression(s->pCompression, &JobStream::WritePayload, s);
    s->hPrinter = hPrinter;
    s->pRenderLock = pRenderLock;
    s->pfnOutput = pfnWrite ? pfnWrite : WritePrinter;
    SYSTEM_INFO system{};
    GetSystemInfo(&system);
    s->bWorkerAllowed = JS_WORKER_BY_DEFAULT && system.dwNumberOfProcessors > 1;
    s->LoadRenderer();
    s->OpenRendererHandle();
    return s;
}

BOOL JobStream::Destroy(JobStream* s) {
    if (!s) return FALSE;
    // The worker ends before anything it may touch goes.
    s->StopWorker();
    BOOL ok = s->FlushBuffer();
    ok = ok && !s->Torn();
    // Teardown always completes, torn stream or not.
    s->CloseRendererHandle();
    s->ClearBands(FALSE);
    for (Task& task : s->aTasks) FreeFixed(task.pEmptyQueue);
    s->FreeSpares();
    s->FreeSpareRasters();
    s->FreeRenderer();
    FreeFixed(s->pCompression);
    FreeFixed(s->pLog);
    FreeFixed(s->pLogOut);
    for (HANDLE event : {s->hWork, s->hDone, s->hLogRoom})
        if (event) CloseHandle(event);
    if (s->bLogLock) DeleteCriticalSection(&s->csLog);
    s->~JobStream();
    FreeFixed(s);
    return ok;
}

void JobStream::LoadRenderer() {
    WCHAR path[MAX_PATH] = {};
    DWORD needed = 0;
    if (!GetPrinterDriverDirectoryW(nullptr, nullptr, 1, reinterpret_cast<LPBYTE>(path), sizeof path, &needed))
        return;
    const WCHAR tail[] = u"\\3\\";
    size_t n = std::char_traits<WCHAR>::length(path);
    size_t nTail = std::char_traits<WCHAR>::length(tail), nFile = std::char_traits<WCHAR>::length(JS_RENDERER_FILE);
    if (n + nTail + nFile + 1 > std::size(path)) return;
    std::memcpy(path + n, tail, nTail * sizeof(WCHAR));
    std::memcpy(path + n + nTail, JS_RENDERER_FILE, (nFile + 1) * sizeof(WCHAR));
    hRendererModule = LoadLibraryW(path);
    if (!hRendererModule) return;
    pfnHREOpen = reinterpret_cast<PFN_hHREOpen>(GetProcAddress(hRendererModule, "hHREOpen"));
    pfnHREWrite = reinterpret_cast<PFN_uiHREWrite>(GetProcAddress(hRendererModule, "uiHREWrite"));
    pfnHREExecute = reinterpret_cast<PFN_uiHREExecute>(GetProcAddress(hRendererModule, "uiHREExecute"));
    pfnHREClose = reinterpret_cast<PFN_uiHREClose>(GetProcAddress(hRendererModule, "uiHREClose"));
}

void JobStream::FreeRenderer() {
    if (hRendererModule) FreeLibrary(hRendererModule);
    hRendererModule = nullptr;
    hRenderer = nullptr;
    pfnHREOpen = nullptr;
    pfnHREWrite = nullptr;
    pfnHREExecute = nullptr;
    pfnHREClose = nullptr;
}

void JobStream::OpenRendererHandle() {
    if (pfnHREOpen)
        hRenderer = pfnHREOpen(HRE_OPEN_FLAGS);
    else
        FreeRenderer();
}

void JobStream::CloseRendererHandle() {
    if (!hRenderer) return;
    if (pfnHREClose)
        pfnHREClose(hRenderer);
    else
        FreeRenderer();
    hRenderer = nullptr;
}

// ---------------------------------------------------------------------------
// Output

void JobStream::Latch(DWORD error) {
    if (!error) error = ERROR_WRITE_FAULT;
    if (OnWorker()) {
        // In order with the bytes before it: a write of those may fail first.
        LogWrite(nullptr, 0, error);
        bWorkerTorn = TRUE;
        return;
    }
    DWORD none = 0;
    dwWriteError.compare_exchange_strong(none, error);
    SetLastError(dwWriteError);
}

BOOL JobStream::WriteThrough(const BYTE* bytes, DWORD length) {
    if (length > 0 && OnWorker()) return !Torn() && LogWrite(bytes, length, 0);
    while (length > 0) {
        if (Torn()) return FALSE;
        DWORD piece = std::min(length, JS_BUFFER_SIZE), written = 0;
        const ULONGLONG start = Now();
        const BOOL ok = pfnOutput(hPrinter, const_cast<BYTE*>(bytes), piece, &written);
        counters.nsWrite += Now() - start;
        if (!ok) {
            Latch(GetLastError());
            return FALSE;
        }
        // A write that takes nothing would loop for ever: it is a failure.
        if (written == 0) {
            Latch(ERROR_WRITE_FAULT);
            return FALSE;
        }
        written = std::min(written, piece);
        counters.cbWritten += written;
        bytes += written;
        length -= written;
    }
    return TRUE;
}

BOOL JobStream::Flush() {
    CatchUp();
    return FlushBuffer();
}

BOOL JobStream::FlushBuffer() {
    if (Torn()) {
        cbUsed = 0;
        return FALSE;
    }
    if (cbUsed == 0) return TRUE;
    BOOL ok = WriteThrough(abBuffer, cbUsed);
    cbUsed = 0;
    return ok;
}

BOOL JobStream::Append(const void* bytes, DWORD length) {
    if (Torn()) return FALSE;
    if (length > JS_BUFFER_SIZE - cbUsed) {
        if (!FlushBuffer()) return FALSE;
        return WriteThrough(static_cast<const BYTE*>(bytes), length);
    }
    std::memcpy(abBuffer + cbUsed, bytes, length);
    cbUsed += length;
    return TRUE;
}

BOOL JobStream::WriteStreamRecord(const void* record, DWORD length) {
    if (!record || length < sizeof(STREAM_RECORD_HEADER) || length > 0xFFFF) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Records stand between sheets' band data: the worker's part is done.
    StopWorker();
    WORD op = 0;
    std::memcpy(&op, record, sizeof op);
    if (op == JSP_PAGE_DATA_BEGIN && !hRenderer) {
        ClearBands(TRUE);
        OpenRendererHandle();
    }
    if (op == JSP_PAGE_DATA_END) {
        WriteEndOfPageMark();
        CloseRendererHandle();
    }
    BOOL ok = Append(record, length);
    if (op == JSR_PAGE_END) ok = FlushBuffer() && ok;
    return ok && !Torn();
}

BOOL JobStream::WriteJobHeader(const JOB_HEADER_INFO& job) {
    JOB_HEADER_RECORD r = MakeJobHeader(job);
    return WriteStreamRecord(&r, sizeof r);
}

BOOL JobStream::WritePageHeader(const SHEET_INFO& sheet) {
    PAGE_HEADER_RECORD r = MakePageHeader(sheet);
    return WriteStreamRecord(&r, sizeof r);
}

BOOL JobStream::WritePageSetup(const SHEET_INFO& sheet) {
    PAGE_SETUP_PACKET p = MakePageSetup(sheet);
    return WriteStreamRecord(&p, sizeof p);
}

BOOL JobStream::WritePageDataBegin() {
    PAGE_DATA_PACKET p{JSP_PAGE_DATA_BEGIN, sizeof p};
    return WriteStreamRecord(&p, sizeof p);
}

BOOL JobStream::WritePageDataEnd() {
    PAGE_DATA_PACKET p{JSP_PAGE_DATA_END, sizeof p};
    return WriteStreamRecord(&p, sizeof p);
}

BOOL JobStream::WritePageEnd(BOOL outOfMemory) {
    PAGE_END_RECORD r{};
    r.hdr = {JSR_PAGE_END, sizeof r};
    r.bOutOfMemory = outOfMemory ? 1 : 0;
    return WriteStreamRecord(&r, sizeof r);
}

BOOL JobStream::WriteJobEnd() {
    JOB_END_RECORD r{JSR_JOB_END, sizeof r};
    return WriteStreamRecord(&r, sizeof r);
}

BOOL JobStream::WriteBandData(const BYTE* payload, DWORD length, BOOL flush) {
    CatchUp();
    return PutBandData(payload, length, flush);
}

BOOL JobStream::PutBandData(const BYTE* payload, DWORD length, BOOL flush) {
    if (length > 0xFFFF - sizeof(BAND_DATA_PACKET_HEAD)) {
        // The coder never makes such a payload; dropping it would tear the sheet.
        Latch(ERROR_INVALID_DATA);
        return FALSE;
    }
    BAND_DATA_PACKET_HEAD head{JSP_BAND_DATA, static_cast<WORD>(length + sizeof head)};
    BOOL ok = Append(&head, sizeof head) && Append(payload, length);
    if (flush) ok = FlushBuffer() && ok;
    return ok;
}

BOOL JobStream::WriteEndOfPageMark() {
    CatchUp();
    return PutBandData(BC_END_OF_PAGE_PAYLOAD, sizeof BC_END_OF_PAGE_PAYLOAD, TRUE);
}

BOOL JobStream::WritePayload(void* context, const BYTE* payload, DWORD length) {
    auto* stream = static_cast<JobStream*>(context);
    stream->counters.cbCoded += length;
    return stream->PutBandData(payload, length, FALSE);
}

ULONGLONG JobStream::Now() const {
    if (!bTimed) return 0;
    return static_cast<ULONGLONG>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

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
    return static_cast<BYTE*>(AllocFixed(size));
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

// ---------------------------------------------------------------------------
// The worker

BOOL JobStream::Execute(Task& task) {
    switch (task.bKind) {
    case kTaskRender: return ExecuteRender(task);
    case kTaskRepeat: {
        ++counters.cRepeatBands;
        const BOOL ok = CompressRows(static_cast<const BYTE*>(task.raster.bmBits),
                                     static_cast<DWORD>(task.raster.bmWidthBytes), task.cRows);
        GiveRaster(task.raster.bmBits, RasterBytes(task.raster));
        task.raster = {};
        return ok;
    }
    case kTaskCode: {
        BOOL ok;
        if (task.raster.bmBits)
            ok = CompressRows(static_cast<const BYTE*>(task.raster.bmBits),
                              static_cast<DWORD>(task.raster.bmWidthBytes), task.cRows);
        else
            ok = CodeBlank(task.cbRow, task.cRows);
        GiveRaster(task.raster.bmBits, RasterBytes(task.raster));
        task.raster = {};
        return ok;
    }
    case kTaskBlank: return CodeBlank(task.cbRow, task.cRows);
    default: return FALSE;
    }
}

// A rendering made on this thread: its resource blocks are kept for reuse
// and the band keeps its queue array, as it did before the rendering.
void JobStream::GiveQueueBack(Task& task) {
    Band& b = aBands[task.wBand];
    for (DWORD i = 0; i < task.cQueued; ++i) KeepSpare(&task.pQueue[i]);
    if (b.pQueue) {
        FreeFixed(task.pQueue);
    } else {
        b.pQueue = task.pQueue;
        b.cCapacity = task.cCapacity;
    }
    task.pQueue = nullptr;
    task.cQueued = task.cCapacity = 0;
}

// On the drawing thread, once the work is done: its resource blocks are
// kept for reuse and its queue array waits for the next band that needs one.
void JobStream::Retire(Task& task) {
    JS_FLAT_BLOCK* empty = task.pEmptyQueue;
    DWORD emptyCapacity = task.cEmptyCapacity;
    if (task.bKind == kTaskRender) {
        for (DWORD i = 0; i < task.cQueued; ++i) KeepSpare(&task.pQueue[i]);
        if (task.pQueue) {
            FreeFixed(empty);
            empty = task.pQueue;
            emptyCapacity = task.cCapacity;
        }
    }
    task = {};
    task.pEmptyQueue = empty;
    task.cEmptyCapacity = emptyCapacity;
}

BOOL JobStream::Submit(Task& task) {
    if (!hWorker && task.bKind == kTaskRender && bWorkerAllowed && bEarlyToWorker) StartWorker();
    if (!hWorker) {
        const BOOL ok = Execute(task);
        if (task.bKind == kTaskRender) GiveQueueBack(task);
        return ok;
    }
    const DWORD n = cSubmitted.load(std::memory_order_relaxed);
    // A full ring waits until half of it is free: one wake-up for many
    // bands; taking the work back, one piece frees a slot.
    if (n - cRetired >= kTaskSlots) WaitDone(bTakeBack ? n - kTaskSlots + 1 : n - kTaskSlots / 2 + 1);
    RetireDone();
    Task& slot = aTasks[n % kTaskSlots];
    JS_FLAT_BLOCK* empty = slot.pEmptyQueue;
    const DWORD emptyCapacity = slot.cEmptyCapacity;
    slot = task;
    slot.pEmptyQueue = nullptr;
    slot.cEmptyCapacity = 0;
    Band& b = aBands[task.wBand < JS_MAX_BANDS ? task.wBand : 0];
    if (task.bKind == kTaskRender && !b.pQueue) {
        b.pQueue = empty;
        b.cCapacity = emptyCapacity;
        b.cQueued = 0;
    } else {
        slot.pEmptyQueue = empty;
        slot.cEmptyCapacity = emptyCapacity;
    }
    if (task.wBand < JS_MAX_BANDS) b.dwLastTask = n + 1;
    if (task.bKind == kTaskRender) dwLastRender = n + 1;
    cSubmitted.store(n + 1, std::memory_order_release);
    SetEvent(hWork);
    // What the worker has made so far goes out now.
    PumpLog();
    return !Torn();
}

BOOL JobStream::StartWorker() {
    if (!pLog) {
        pLog = static_cast<BYTE*>(AllocFixed(kLogBytes));
        pLogOut = static_cast<BYTE*>(AllocFixed(kLogBytes));
        if (!pLog || !pLogOut) {
            FreeFixed(pLog);
            FreeFixed(pLogOut);
            pLog = pLogOut = nullptr;
            return FALSE;
        }
    }
    if (!hWork) hWork = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (!hDone) hDone = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (!hLogRoom) hLogRoom = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (!hWork || !hDone || !hLogRoom) return FALSE;
    if (!bLogLock) {
        InitializeCriticalSection(&csLog);
        bLogLock = TRUE;
    }
    bStop = FALSE;
    // Started held, so that it knows itself by the id stored here.
    DWORD id = 0;
    HANDLE thread = CreateThread(nullptr, 0, &JobStream::WorkerMain, this, CREATE_SUSPENDED, &id);
    if (!thread) return FALSE;
    hWorker = thread;
    dwWorkerId = id;
    // Held only where the drawing thread takes its work back.
    bWorkerHeld = bHoldWorker && bTakeBack;
    if (!bWorkerHeld) ResumeThread(thread);
    return TRUE;
}

void JobStream::StopWorker() {
    if (!hWorker) return;
    CatchUp();
    bStop = TRUE;
    SetEvent(hWork);
    if (bWorkerHeld) ResumeThread(hWorker);
    bWorkerHeld = FALSE;
    WaitForSingleObject(hWorker, INFINITE);
    CloseHandle(hWorker);
    hWorker = nullptr;
    dwWorkerId = 0;
    bStop = FALSE;
}

void JobStream::SetWorker(BOOL allowed, BOOL earlyRenderings, BOOL takeBack) {
    // Renderings already handed over stay before those made here.
    if (!allowed || !earlyRenderings || !takeBack) StopWorker();
    bWorkerAllowed = allowed;
    bEarlyToWorker = earlyRenderings;
    bTakeBack = takeBack;
}

BOOL JobStream::OnWorker() const { return dwWorkerId != 0 && GetCurrentThreadId() == dwWorkerId; }

DWORD WINAPI JobStream::WorkerMain(LPVOID self) {
    static_cast<JobStream*>(self)->WorkerLoop();
    return 0;
}

void JobStream::WorkerLoop() {
    for (;;) {
        DWORD next = cDone.load();
        if (cSubmitted.load() == next) {
            if (bStop) return;
            WaitForSingleObject(hWork, INFINITE);
            continue;
        }
        LONG free = kRoleFree;
        if (!lRole.compare_exchange_strong(free, kRoleWorker)) {
            // The drawing thread is doing the work itself; when it leaves
            // some, it says so.
            WaitForSingleObject(hWork, INFINITE);
            continue;
        }
        next = cDone.load();
        if (next != cSubmitted.load()) {
            const ULONGLONG start = Now();
            Execute(aTasks[next % kTaskSlots]);
            counters.nsWorker += Now() - start;
            ++counters.cWorkerTasks;
            cDone.store(++next);
        }
        lRole.store(kRoleFree);
        // Woken only when what it waits for is done (the stores and loads of
        // both counts are sequentially consistent, so one side sees the other).
        if (next >= cWanted.load()) SetEvent(hDone);
    }
}

// On the drawing thread: the work up to `count` done here, in order, when
// the worker is not in the middle of a piece. FALSE: it is.
BOOL JobStream::TakeBack(DWORD count) {
    if (!bTakeBack) return FALSE;
    LONG free = kRoleFree;
    if (!lRole.compare_exchange_strong(free, kRoleDrawing)) return FALSE;
    // What the worker made before comes first.
    PumpLog();
    for (DWORD next = cDone.load(); next < count; ++next) {
        Execute(aTasks[next % kTaskSlots]);
        ++counters.cTakenBack;
        cDone.store(next + 1);
    }
    lRole.store(kRoleFree);
    if (cDone.load() != cSubmitted.load(std::memory_order_relaxed)) SetEvent(hWork);
    return TRUE;
}

void JobStream::WaitDone(DWORD count) {
    if (!hWorker) return;
    // Done or not, the bytes of the work done so far go out now.
    const ULONGLONG start = Now();
    ULONGLONG working = 0;  // work taken back is counted as such, not as waiting
    while (cDone.load() < count) {
        // The worker may be waiting for room for its bytes.
        PumpLog();
        if (cDone.load() >= count) break;
        const ULONGLONG takeStart = Now();
        if (TakeBack(count)) {
            working = Now() - takeStart;
            break;
        }
        // Without take-back, asleep until all of it is done; with it, until
        // the piece under way is, then the rest is done here. Never beyond
        // `count`: that piece may be the last one there is.
        cWanted.store(bTakeBack ? std::min(cDone.load() + 1, count) : count);
        if (cDone.load() >= cWanted.load()) continue;
        WaitForSingleObject(hDone, INFINITE);
    }
    PumpLog();
    counters.nsWaited += Now() - start - working;
}

void JobStream::RetireDone() {
    const DWORD done = cDone.load(std::memory_order_acquire);
    while (cRetired != done) Retire(aTasks[cRetired++ % kTaskSlots]);
}

void JobStream::CatchUp() {
    if (!hWorker) return;
    WaitDone(cSubmitted.load(std::memory_order_relaxed));
    RetireDone();
}

BOOL JobStream::LogWrite(const BYTE* bytes, DWORD length, DWORD error) {
    const LogEntry head{length, error};
    const DWORD need = sizeof head + length;
    if (need > kLogBytes) {
        // No write the stream makes is this long.
        LogWrite(nullptr, 0, ERROR_INVALID_DATA);
        bWorkerTorn = TRUE;
        return FALSE;
    }
    for (;;) {
        EnterCriticalSection(&csLog);
        if (kLogBytes - cbLog >= need) {
            std::memcpy(pLog + cbLog, &head, sizeof head);
            if (length) std::memcpy(pLog + cbLog + sizeof head, bytes, length);
            cbLog += need;
            LeaveCriticalSection(&csLog);
            return TRUE;
        }
        LeaveCriticalSection(&csLog);
        SetEvent(hDone);
        WaitForSingleObject(hLogRoom, INFINITE);
    }
}

void JobStream::PumpLog() {
    if (!pLog || !bLogLock) return;
    EnterCriticalSection(&csLog);
    std::swap(pLog, pLogOut);
    const DWORD taken = cbLog;
    cbLog = 0;
    LeaveCriticalSection(&csLog);
    if (taken == 0) return;
    SetEvent(hLogRoom);
    for (DWORD at = 0; at < taken;) {
        LogEntry head{};
        std::memcpy(&head, pLogOut + at, sizeof head);
        at += sizeof head;
        if (head.cb == 0)
            Latch(head.dwError);
        else
            WriteThrough(pLogOut + at, head.cb);
        at += head.cb;
    }
}

// The job stream: the records a job is written as, flattened blocks, the
// stream's life and its output. Its bands are in job_stream_bands.cpp, its
// worker thread and log in job_stream_worker.cpp.
#include "job_stream.h"
#include "job_stream_internal.h"

// ---------------------------------------------------------------------------
// Records

JOB_HEADER_RECORD MakeJobHeader(const JOB_HEADER_INFO& job) {
    JOB_HEADER_RECORD r{};
    r.hdr = {JSR_JOB_HEADER, sizeof r};
    r.dwMagic = JOB_HEADER_MAGIC;
    r.lCopies = job.wCopies;
    r.lCollate = job.dmCollate;
    r.dwDuplex = static_cast<DWORD>(static_cast<LONG>(job.wDuplex));
    // Only these four flags reach the record; any others set in the driver instance are dropped
    // here.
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
    // Any resolution other than 600 is written as 0, just as any refinement setting other than 2
    // counts as off below.
    p.bResolution = sheet.wResolution == 600 ? PSP_RESOLUTION_600 : 0;
    p.bFixed3 = 3;
    std::fill(std::begin(p.abFixed1), std::end(p.abFixed1), BYTE{1});
    p.bImageRefinement = sheet.bImageRefinement == 2 ? PSP_REFINEMENT_ON : 0;
    p.bTonerSaver = sheet.dwTonerSaver ? 1 : 0;
    p.wLeft = sheet.wLeft;
    p.wTop = sheet.wTop;
    p.wBytesPerLine = static_cast<WORD>(JobLineBytes(sheet.wLineWidth));
    // The tail lines are counted on top of the sheet's own rows, so the sheet's band data has to
    // supply them too. The sum is cut to 16 bits.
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
    // Serialize fills the descriptors and returns the byte total; the part count is read from the
    // object only after that call. Both are checked before any part is used.
    DWORD total = object->Serialize(parts);
    DWORD count = object->wPartCount;
    WORD kind = object->GetType();
    if (total == 0 || count == 0 || count > RPL_PART_COUNT) return FALSE;
    // The block does not store the first part's length. ParseFlatBlock derives it from the kind,
    // so an object whose first part differs could not be read back.
    if (parts[0].wLength != FirstPartLength(kind)) return FALSE;
    // The size covers the first part, a u16 count, and a u16 length ahead of each further part; a
    // record block adds 8 bytes for width and height. With a first part of F bytes and one further
    // part of 100, a record block takes F + 2 + 8 + 2 + 100 bytes. It must match what is written
    // below byte for byte.
    DWORD sum = 0, size = parts[0].wLength + sizeof(WORD);
    if (kind == HRE_RPL) size += 2 * sizeof(DWORD);
    for (DWORD i = 0; i < count; ++i) {
        if (parts[i].wLength && !parts[i].pData) return FALSE;
        sum += parts[i].wLength;
        if (i > 0) size += sizeof(WORD) + parts[i].wLength;
    }
    if (sum != total) return FALSE;
    // Every byte is written below, so spare bytes need no clearing.
    auto* data = stream ? stream->AllocFlat(size) : static_cast<BYTE*>(AllocFixedUncleared(size));
    if (!data) {
        // Set only here, so the caller can tell lack of memory from an object that cannot be
        // flattened.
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
    // The count is at least 1 at this point, so this cannot wrap; 0 means the first part stands
    // alone.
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

// Clears the descriptor as well, so freeing the same block twice through it does not pass the old
// pointer on again.
void FreeFlatBlock(JS_FLAT_BLOCK* block) {
    if (!block) return;
    FreeFixed(block->pbData);
    *block = {};
}

// Reads back what FlattenObject wrote, checking the bytes left before each read. The parts point
// into the block, so it must outlive them. On FALSE some fields may already be filled, but cParts
// is still 0.
BOOL ParseFlatBlock(const JS_FLAT_BLOCK& block, JS_PARSED_BLOCK* out) {
    *out = {};
    const BYTE* p = block.pbData;
    DWORD left = block.cbData;
    // The kind lies inside the first part and is big-endian, unlike the lengths and counts, which
    // are in machine order. It has to be read first because it gives the first part's length.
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
    // The addition is done in unsigned int, so a count of 65535 becomes 65536 and is refused
    // instead of wrapping to 0. This keeps the index below inside aParts.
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
    // Bytes left over mean the lengths do not describe this block, so it is refused as a whole.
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
    // The object is built in memory from AllocFixed, so it must end with an explicit destructor
    // call and FreeFixed, never with delete.
    auto* s = new (memory) JobStream();
    s->pCompression = static_cast<BAND_COMPRESSION*>(AllocFixed(sizeof(BAND_COMPRESSION)));
    if (!s->pCompression) {
        s->~JobStream();
        FreeFixed(memory);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    // The coder hands each payload to WritePayload with the stream as its context, which turns it
    // into a band data packet.
    InitBandCompression(s->pCompression, &JobStream::WritePayload, s);
    s->hPrinter = hPrinter;
    s->pRenderLock = pRenderLock;
    s->pfnOutput = pfnWrite ? pfnWrite : WritePrinter;
    SYSTEM_INFO system{};
    GetSystemInfo(&system);
    // On a single processor the worker stays off whatever the default says; SetWorker can change
    // the choice later.
    s->bWorkerAllowed = JS_WORKER_BY_DEFAULT && system.dwNumberOfProcessors > 1;
    // Neither step reports failure: without the renderer the stream is still returned, and
    // HasRenderer tells the difference.
    s->LoadRenderer();
    s->OpenRendererHandle();
    return s;
}

BOOL JobStream::Destroy(JobStream* s) {
    if (!s) return FALSE;
    // The worker ends before anything it may touch goes.
    s->StopWorker();
    // The worker has ended, so its bytes are already ahead of whatever the buffer still holds. The
    // result is taken before teardown, which does not change it.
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
    // The counterpart of the placement new in Create; the events, the log lock and the buffers
    // have to be released before it.
    s->~JobStream();
    FreeFixed(s);
    return ok;
}

// Each early return leaves the module and its entry points null, which the rest of the stream
// takes as having no renderer.
void JobStream::LoadRenderer() {
    WCHAR path[MAX_PATH] = {};
    DWORD needed = 0;
    if (!GetPrinterDriverDirectoryW(nullptr, nullptr, 1, reinterpret_cast<LPBYTE>(path), sizeof path, &needed))
        return;
    const WCHAR tail[] = u"\\3\\";
    size_t n = std::char_traits<WCHAR>::length(path);
    size_t nTail = std::char_traits<WCHAR>::length(tail), nFile = std::char_traits<WCHAR>::length(JS_RENDERER_FILE);
    // The 1 is for the terminator, which the second copy below brings along from the file name.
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

// Without an open entry the library is of no use, so it is unloaded and every entry point cleared.
// That is harmless when nothing was loaded.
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
    // A null handle is what makes the next data begin record open a new one.
    hRenderer = nullptr;
}

// ---------------------------------------------------------------------------
// Output

void JobStream::Latch(DWORD error) {
    // Zero stands for no error in dwWriteError, so a failure that left no last error still needs a
    // nonzero code.
    if (!error) error = ERROR_WRITE_FAULT;
    if (OnWorker()) {
        // In order with the bytes before it: a write of those may fail first.
        LogWrite(nullptr, 0, error);
        bWorkerTorn = TRUE;
        return;
    }
    DWORD none = 0;
    // Only the first error is kept: if 29 is latched and a later failure brings 5, the value stays
    // 29 and the caller's last error is set to 29 as well.
    dwWriteError.compare_exchange_strong(none, error);
    SetLastError(dwWriteError);
}

BOOL JobStream::WriteThrough(const BYTE* bytes, DWORD length) {
    // On the worker nothing is written to the output function; the bytes go into the log, which
    // the drawing thread writes out.
    if (length > 0 && OnWorker()) return !Torn() && LogWrite(bytes, length, 0);
    while (length > 0) {
        if (Torn()) return FALSE;
        // The output function never gets more than one buffer's worth: 10000 bytes go as 4096,
        // 4096 and 1808. If it takes only part of a piece, the next turn goes on from there.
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
        // An output function that reports more than it was given would otherwise make length wrap
        // below zero and run past the bytes.
        written = std::min(written, piece);
        counters.cbWritten += written;
        bytes += written;
        length -= written;
    }
    return TRUE;
}

BOOL JobStream::Flush() {
    // The worker's bytes come before anything the caller wants flushed, so it has to be caught up
    // first.
    CatchUp();
    return FlushBuffer();
}

BOOL JobStream::FlushBuffer() {
    if (Torn()) {
        // Once torn, the buffered bytes are dropped, since writing them after a gap would only
        // produce a damaged stream.
        cbUsed = 0;
        return FALSE;
    }
    if (cbUsed == 0) return TRUE;
    BOOL ok = WriteThrough(abBuffer, cbUsed);
    // Emptied even when the write failed: the error is latched by then and the bytes are not tried
    // again.
    cbUsed = 0;
    return ok;
}

// Bytes that do not fit are not split. With 4000 bytes used, 200 more exceed the 96 left, so the
// buffer is flushed and the 200 are written directly, leaving it empty. Bytes that fit exactly
// stay buffered until a later call. cbUsed never exceeds the buffer size, so the subtraction
// cannot wrap.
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
    // A record's length has to fit the 16-bit size field of its header.
    if (!record || length < sizeof(STREAM_RECORD_HEADER) || length > 0xFFFF) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Records stand between sheets' band data: the worker's part is done.
    StopWorker();
    WORD op = 0;
    std::memcpy(&op, record, sizeof op);
    // Opens a handle only if none is open, so the one made by Create serves the first sheet. Bands
    // left from the sheet before are cleared first, but their queue arrays are kept.
    if (op == JSP_PAGE_DATA_BEGIN && !hRenderer) {
        ClearBands(TRUE);
        OpenRendererHandle();
    }
    if (op == JSP_PAGE_DATA_END) {
        // The mark has to precede the data end record, which is appended below. Its result is not
        // needed here: a failed write tears the stream, and Append then returns FALSE.
        WriteEndOfPageMark();
        CloseRendererHandle();
    }
    BOOL ok = Append(record, length);
    // The flush comes first in the expression so that it runs even when the append failed.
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

// The entry for callers on the drawing thread: it waits for the worker, so that this packet lands
// behind the band data already handed over.
BOOL JobStream::WriteBandData(const BYTE* payload, DWORD length, BOOL flush) {
    CatchUp();
    return PutBandData(payload, length, flush);
}

// Does not catch up itself, because the coder's payloads arrive here through WritePayload,
// possibly on the worker.
BOOL JobStream::PutBandData(const BYTE* payload, DWORD length, BOOL flush) {
    if (length > 0xFFFF - sizeof(BAND_DATA_PACKET_HEAD)) {
        // The coder never makes such a payload; dropping it would tear the sheet.
        Latch(ERROR_INVALID_DATA);
        return FALSE;
    }
    // The packet's length counts its own head, which is why the limit above is 0xFFFF less the
    // head's size.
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
    // Counts the payload alone, without the packet head, and before it is known whether the write
    // succeeds.
    stream->counters.cbCoded += length;
    return stream->PutBandData(payload, length, FALSE);
}

ULONGLONG JobStream::Now() const {
    // Every reading is 0 while timing is off, so the differences added to the counters are 0 and
    // the clock is not read.
    if (!bTimed) return 0;
    return static_cast<ULONGLONG>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

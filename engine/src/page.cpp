// The page parser, the page queue, page memory and the kept copies of the
// spooler's records. A page buffer is untrusted: every length is checked
// against what is left, geometry is validated before anything is sized
// from it, and size arithmetic is 64-bit.
#include "page.h"

#include <cstring>

#include <utility>

#include "model_table.h"
#include "protocol.h"

namespace {

// A page moves through this code in a fixed order: EmonCreatePage numbers it, EmonParsePageBuffer
// walks its records and rewrites the buffer in place, and EmonEnqueuePage appends it to the job's
// list. Numbers come from job.dwPagesWritten, which EmonEnqueuePage advances, so one page has to
// be enqueued before the next is created. Requests for page memory, page heap and work buffers
// share one waiting list ordered by page number. The front request alone tries to allocate, and
// releasing page or work memory pulses EMON_EV_MEMORY so that it tries again. Failures are
// reported through the thread's last error.
constexpr DWORD kPage = 4096;

BOOL Bad() {
    SetLastError(EMON_ERR_BAD_DATA);
    return FALSE;
}

// Rounds up to whole pages: 1 gives 4096, 4096 stays 4096, 4097 gives 8192 and 0 stays 0.
SIZE_T RoundPage(SIZE_T n) { return (n + kPage - 1) / kPage * kPage; }

// A cursor over [p, end): zero words are skipped before every record.
struct Cursor {
    // p moves forward and stays at or below end: a length is added to it only after Peek has
    // checked that length, so Left cannot wrap.
    LPBYTE p;
    LPBYTE end;
    // After a skip Peek never sees code 0. A single byte left at the end is not skipped, and Peek
    // then fails on it.
    void SkipZeros() {
        while (end - p >= 2 && EmonGet16(p) == 0) p += 2;
    }
    size_t Left() const { return size_t(end - p); }
    // The record or packet at the cursor: its code and length, checked
    // against the bytes left. False when there is none.
    bool Peek(WORD* code, DWORD* length) const {
        if (Left() < 4) return false;
        *code = EmonGet16(p);
        *length = EmonGet16(p + 2);
        // The length counts its own 4-byte head. A smaller value is refused, and a 0 would hold a
        // walking loop on the same record for good.
        return *length >= 4 && *length <= Left();
    }
    // On failure the cursor and *at are unchanged, but *length may already hold the length of the
    // record that did not match. `minimum` is what lets the caller read fixed offsets in the
    // record without checking again.
    bool Take(WORD code, DWORD minimum, LPBYTE* at, DWORD* length) {
        WORD c = 0;
        if (!Peek(&c, length) || c != code || *length < minimum) return false;
        *at = p;
        p += *length;
        return true;
    }
};

// The setup's raster must be usable before the engine sizes anything from it.
bool GeometryOk(const BYTE* setup) {
    const DWORD bpl = EmonGet16(setup + EMON_SETUP_BYTES_PER_LINE);
    const DWORD lines = EmonGet16(setup + EMON_SETUP_LINES);
    // 4096 bytes per line turn into 32768 lines, which still fit the setup's 16-bit field. The
    // line count has no upper limit here; EmonTurnSetup refuses too many when a page is turned.
    return bpl > 0 && bpl % 4 == 0 && bpl <= EMON_MAX_BYTES_PER_LINE && lines > 0;
}

// A square page counts as upright and is not turned.
bool Landscape(const BYTE* setup) {
    return EmonGet16(setup + EMON_SETUP_HEIGHT) < EmonGet16(setup + EMON_SETUP_WIDTH);
}

// The page keeps its own copy of these values, so this has to run again whenever the setup's paper
// changes, as BuildBlankPage does after turning.
void TakeGeometry(EMON_PAGE* page) {
    const EMON_PAGE_GEOMETRY g = EmonPageGeometry(page->pSetup);
    page->bPaperCode = BYTE(g.dwPaperCode);
    page->wWidth = WORD(g.dwWidth);
    page->wHeight = WORD(g.dwHeight);
}

// The white first line as runs of zero bytes, then 'A' for every further
// line, then the end-of-page code. Writes to `out` when given; returns the
// payload length.
DWORD BlankRaster(DWORD bytesPerLine, DWORD lines, BYTE* out) {
    // BuildBlankPage calls this twice, first without `out` for the size and then to write, so both
    // passes count alike. For 600 bytes by 1000 lines the first line is runs of 255, 255 and 90 at
    // 3 bytes each, then come 999 line bytes and the end code: 1009 bytes.
    DWORD n = 0;
    auto put = [&](BYTE b) {
        if (out) out[n] = b;
        ++n;
    };
    for (DWORD left = bytesPerLine; left;) {
        const DWORD d = left < 255 ? left : 255;
        // A run below 8 fits its count in one code byte. A longer one splits it into eights and a
        // rest: 90 is 11 * 8 + 2, giving 0xAB and 0x90. The cap of 255 keeps the eights at 31 or
        // less.
        if (d < 8) {
            put(BYTE(0x40 + 8 * d));
        } else {
            put(BYTE(0xA0 + d / 8));
            put(BYTE(0x80 + 8 * (d % 8)));
        }
        put(0);
        left -= d;
    }
    for (DWORD i = 1; i < lines; ++i) put(0x41);
    put(0x42);
    return n;
}

// Band packets of at most 0x7F00 payload bytes, each padded to even.
DWORD FramedSize(DWORD payload) {
    // This must agree with the writing loop in BuildBlankPage, because the buffer is sized from
    // it. A payload of 1009 takes 4 + 1009 + 1 = 1014 bytes; 40000 is split into 32512 and 7488
    // and takes 40008.
    constexpr DWORD kChunk = EMON_MERGE_LIMIT;
    DWORD size = 0;
    for (DWORD left = payload; left;) {
        const DWORD d = left < kChunk ? left : kChunk;
        size += 4 + d + (d & 1);
        left -= d;
    }
    return size;
}

}  // namespace

// Every new value is worked out before the first write, so a refusal leaves the setup untouched.
// Lines are rounded up to a multiple of 32 to keep whole 4-byte groups: 3300 lines become 416
// bytes per line, and 600 bytes per line become 4800 lines. The old top becomes the left margin,
// and the new top is what remained on the far side: width 4900 with left 50 gives 4900 - 4800 - 50
// = 50.
bool EmonTurnSetup(BYTE* s) {
    const DWORD w = EmonGet16(s + EMON_SETUP_WIDTH), h = EmonGet16(s + EMON_SETUP_HEIGHT);
    const DWORD bpl = EmonGet16(s + EMON_SETUP_BYTES_PER_LINE), lines = EmonGet16(s + EMON_SETUP_LINES);
    const DWORD left = EmonGet16(s + EMON_SETUP_LEFT), top = EmonGet16(s + EMON_SETUP_TOP);
    const DWORD newBpl = (lines + 31) / 32 * 4, newLines = bpl * 8;
    // 32768 lines give exactly 4096 bytes per line and pass; one line more needs 4100 and is
    // refused.
    if (newBpl > EMON_MAX_BYTES_PER_LINE || newLines > 0xFFFF) return false;
    // A raster wider than its paper would put the top above the edge: it starts at the edge.
    const LONG newTop = LONG(w) - LONG(newLines) - LONG(left);
    EmonPut16(s + EMON_SETUP_WIDTH, h);
    EmonPut16(s + EMON_SETUP_HEIGHT, w);
    EmonPut16(s + EMON_SETUP_BYTES_PER_LINE, newBpl);
    EmonPut16(s + EMON_SETUP_LINES, newLines);
    EmonPut16(s + EMON_SETUP_LEFT, top);
    EmonPut16(s + EMON_SETUP_TOP, DWORD(newTop > 0 ? newTop : 0));
    return true;
}

LPVOID EmonRequestPageMemoryUnlocked(EMON_ENGINE* engine, LPVOID address, SIZE_T size, DWORD type,
                                     DWORD protect, SIZE_T minimum, EMON_PAGE* owner, SIZE_T* obtained) {
    EmonLock(engine);
    LPVOID p = EmonRequestPageMemory(engine, address, size, type, protect, minimum, owner, obtained);
    // The error is read before the unlock and set again after it, so the caller sees the request's
    // own error whatever the unlock does to it.
    const DWORD error = GetLastError();
    EmonUnlock(engine);
    SetLastError(error);
    return p;
}

namespace {

}  // namespace

// Grows the page's committed memory to `size` bytes: in place inside its
// reservation, else into a new buffer (the pointers move with it).
BOOL EmonGrowPage(EMON_ENGINE* engine, EMON_PAGE* page, DWORD size) {
    if (size <= page->cbCommitted) return TRUE;
    // Committing again from the start of the buffer keeps the contents of pages already committed
    // and adds the missing ones. A page fresh from EmonCreatePage has cbReserved 0 and takes the
    // moving path below.
    if (page->cbReserved >= size) {
        // The minimum equals the size, so the request is met in full or fails, and `got` need not
        // be looked at.
        SIZE_T got = 0;
        if (!EmonRequestPageMemoryUnlocked(engine, page->pBuffer, RoundPage(size), MEM_COMMIT, PAGE_READWRITE,
                                   RoundPage(size), page, &got))
            return FALSE;
        page->cbCommitted = DWORD(RoundPage(size));
        return TRUE;
    }
    SIZE_T got = 0;
    auto* fresh = static_cast<LPBYTE>(EmonRequestPageMemoryUnlocked(engine, nullptr, RoundPage(size),
                                                            MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE,
                                                            RoundPage(size), page, &got));
    if (!fresh) return FALSE;
    std::memcpy(fresh, page->pBuffer, page->cbBuffer);
    // Offsets are taken against the old pBuffer, so these pointers must move before it is
    // replaced. Pointers not set yet stay null. Any pointer into the old buffer that a caller
    // still holds is dead after this function.
    auto move = [&](LPBYTE& p) {
        if (p) p = fresh + (p - page->pBuffer);
    };
    move(page->pHeader);
    move(page->pSetup);
    move(page->pDataStart);
    move(page->pDataEnd);
    EmonFreePageMemory(engine, page->pBuffer);
    page->pBuffer = fresh;
    page->cbCommitted = page->cbReserved = DWORD(RoundPage(size));
    return TRUE;
}

namespace {

// Everything from the data-end packet on is replaced by a data-begin packet, the white raster in
// band packets, and new data-end and page-end records. `dataEnd` is turned into the offset `head`
// before the buffer can move and is not used after that.
BOOL BuildBlankPage(EMON_ENGINE* engine, EMON_PAGE* page, LPBYTE dataEnd) {
    BYTE* s = page->pSetup;
    if (Landscape(s)) {
        // Nothing to turn on a white page: only the geometry turns.
        if (!EmonTurnSetup(s)) return Bad();
        TakeGeometry(page);
    }
    const DWORD bpl = EmonGet16(s + EMON_SETUP_BYTES_PER_LINE), lines = EmonGet16(s + EMON_SETUP_LINES);
    const DWORD payload = BlankRaster(bpl, lines, nullptr);
    const DWORD head = DWORD(dataEnd - page->pBuffer);
    // Beyond the head come 4 bytes of data-begin, the framed raster, 4 bytes of data-end and 6 of
    // page-end. A payload of 1009 therefore needs head + 1028.
    const uint64_t size = uint64_t(head) + 4 + FramedSize(payload) + 4 + 6;
    if (size > 0x7FFFFFFF) return Bad();
    // The raster goes to a scratch copy first: growing may move the buffer.
    auto* raster = static_cast<BYTE*>(EmonRequestPageHeapUnlocked(engine, payload ? payload : 1, 0));
    if (!raster) return FALSE;
    BlankRaster(bpl, lines, raster);
    // Lowering the used size first makes a moving EmonGrowPage copy only the header and setup
    // part, not the records about to be replaced.
    page->cbBuffer = head;
    if (!EmonGrowPage(engine, page, DWORD(size))) {
        const DWORD error = GetLastError();
        HeapFree(GetProcessHeap(), 0, raster);
        SetLastError(error);
        return FALSE;
    }
    LPBYTE w = page->pBuffer + head;
    EmonPut16(w, PAGE_DATA_BEGIN_PACKET);
    EmonPut16(w + 2, 4);
    w += 4;
    page->pDataStart = w;
    for (DWORD done = 0; done < payload;) {
        const DWORD d = payload - done < EMON_MERGE_LIMIT ? payload - done : EMON_MERGE_LIMIT;
        const DWORD padded = d + (d & 1);
        EmonPut16(w, EMON_BAND_DATA_CODE);
        EmonPut16(w + 2, 4 + padded);
        std::memcpy(w + 4, raster + done, d);
        // 0x7F00 is even, so only the last chunk can be odd and the pad byte lands after the
        // end-of-page code. The packet length includes it, so it also counts in dwBandPayload.
        if (d & 1) w[4 + d] = 0x40;
        w += 4 + padded;
        done += d;
    }
    HeapFree(GetProcessHeap(), 0, raster);
    page->pDataEnd = w;
    EmonPut16(w, PAGE_DATA_END_PACKET);
    EmonPut16(w + 2, 4);
    EmonPut16(w + 4, EMON_OP_PAGE_END);
    EmonPut16(w + 6, 6);
    w[8] = w[9] = 0;
    page->cbBuffer = DWORD(w + 10 - page->pBuffer);
    // The built page passes the same check as a received one, which also fills in dwBandPayload
    // and the setup's data size.
    return EmonCheckBandPackets(page);
}

}  // namespace

// The heap request may wait and let go of the engine lock, so the page number is read only after
// it returns. On failure the buffer is not freed and stays with the caller.
EMON_PAGE* EmonCreatePage(EMON_ENGINE* engine, LPBYTE buffer, DWORD size) {
    auto* page = static_cast<EMON_PAGE*>(EmonRequestPageHeap(engine, sizeof(EMON_PAGE), HEAP_ZERO_MEMORY));
    if (!page) return nullptr;
    page->dwSignature = EMON_PAGE_SIGNATURE;
    page->pIdentity = page;
    page->pBuffer = buffer;
    page->cbBuffer = size;
    page->cbCommitted = size;
    page->dwFirstPage = engine->job.dwPagesWritten + 1;
    return page;
}

void EmonFreePageObject(EMON_PAGE* page) {
    if (!page) return;
    page->dwSignature = 0;
    HeapFree(GetProcessHeap(), 0, page);
}

// Needs pDataStart, pSetup and cbBuffer to be set. It walks the band packets up to the data-end
// packet, requires a page-end record behind it, and records pDataEnd and the payload total on the
// way. A page with no band packets passes with a total of 0.
BOOL EmonCheckBandPackets(EMON_PAGE* page) {
    Cursor c{page->pDataStart, page->pBuffer + page->cbBuffer};
    uint64_t payload = 0;
    for (;;) {
        c.SkipZeros();
        WORD code = 0;
        DWORD length = 0;
        if (!c.Peek(&code, &length)) return Bad();
        if (code == EMON_BAND_DATA_CODE) {
            payload += length - 4;
            c.p += length;
            continue;
        }
        if (code != PAGE_DATA_END_PACKET) return Bad();
        page->pDataEnd = c.p;
        c.p += length;
        c.SkipZeros();
        LPBYTE end = nullptr;
        if (!c.Take(EMON_OP_PAGE_END, EMON_PAGE_END_MIN, &end, &length)) return Bad();
        page->dwBandPayload = DWORD(payload);
        // The setup holds the total in whole units of 32768, rounded down: 100000 bytes are stored
        // as 3.
        EmonPut16(page->pSetup + EMON_SETUP_DATA_SIZE, DWORD(payload / 32768));
        return TRUE;
    }
}

// Records must come as header, setup, data begin, band packets, data end, page end; a page marked
// blank goes from the setup straight to data end. After a failure the buffer may already be partly
// rewritten, and neither it nor the page object is freed here.
BOOL EmonParsePageBuffer(EMON_ENGINE* engine, EMON_PAGE* page) {
    if (!page->pBuffer || page->cbBuffer < 4) return Bad();
    Cursor c{page->pBuffer, page->pBuffer + page->cbBuffer};
    DWORD length = 0;
    c.SkipZeros();
    if (!c.Take(EMON_OP_PAGE_HEADER, EMON_PAGE_HEADER_MIN, &page->pHeader, &length)) return Bad();
    page->dwRepeat = EmonGet32(page->pHeader + EMON_HEADER_REPEAT);
    if (page->dwRepeat == 0) return Bad();  // a page of no copies would never leave the queue
    c.SkipZeros();
    if (!c.Take(PAGE_SETUP_PACKET, EMON_SETUP_MIN_SIZE, &page->pSetup, &length)) return Bad();
    BYTE* s = page->pSetup;
    if (!GeometryOk(s)) return Bad();
    page->bConversionCode = s[EMON_SETUP_RESOLUTION];
    s[EMON_SETUP_PAPER] = BYTE(EmonPrinterPaperCode(EmonGet32(page->pHeader + EMON_HEADER_PAPER)));
    s[EMON_SETUP_FLAGS] = 0;
    // Both row functions get the setup with its paper code in place and its flags cleared.
    // TakeGeometry comes after them so that the page's copy includes whatever they change.
    engine->pModelRow->pfnSource(engine, s);
    engine->pModelRow->pfnCompanion(engine, s);
    TakeGeometry(page);
    c.SkipZeros();

    const DWORD blank = EmonGet32(page->pHeader + EMON_HEADER_BLANK);
    if (blank >= 1 && blank <= 3) {
        LPBYTE dataEnd = nullptr, end = nullptr;
        if (!c.Take(PAGE_DATA_END_PACKET, 4, &dataEnd, &length)) return Bad();
        c.SkipZeros();
        if (!c.Take(EMON_OP_PAGE_END, EMON_PAGE_END_MIN, &end, &length)) return Bad();
        // The mark is cleared because the page carries real raster data from here on.
        EmonPut32(page->pHeader + EMON_HEADER_BLANK, 0);
        return BuildBlankPage(engine, page, dataEnd);
    }

    LPBYTE begin = nullptr;
    if (!c.Take(PAGE_DATA_BEGIN_PACKET, 4, &begin, &length)) return Bad();
    c.SkipZeros();
    page->pDataStart = c.p;
    LPBYTE w = c.p;

    // Band packets are merged in place: the merged data never overtakes the
    // packets still to be read, since every packet merged gave up its head.
    auto* merge = static_cast<BYTE*>(EmonRequestPageHeapUnlocked(engine, EMON_MERGE_BUFFER, 0));
    if (!merge) return FALSE;
    // The first 4 bytes are kept free for the head that flush writes, so a length of 4 means that
    // nothing is waiting.
    DWORD mergeLength = 4;
    auto flush = [&] {
        if (mergeLength == 4) return;  // an empty packet would grow the page past its buffer
        EmonPut16(merge, EMON_BAND_DATA_CODE);
        EmonPut16(merge + 2, mergeLength);
        std::memmove(w, merge, mergeLength);
        w += mergeLength;
        mergeLength = 4;
    };
    auto fail = [&] {
        HeapFree(GetProcessHeap(), 0, merge);
        return Bad();
    };
    for (;;) {
        c.SkipZeros();
        WORD code = 0;
        if (!c.Peek(&code, &length)) return fail();
        if (code == EMON_BAND_DATA_CODE) {
            // Both lengths include a head. With 20000 waiting, a packet of 12512 just reaches the
            // limit and is joined into one of 32508; a packet of 12513 causes a flush first.
            if (mergeLength + length > EMON_MERGE_LIMIT) flush();
            // A packet this long has already made the line above flush, so writing it directly
            // keeps the data in order.
            if (4 + length - 4 > EMON_MERGE_BUFFER) {
                // Longer than the merge packet can hold: it goes through as it is.
                std::memmove(w, c.p, length);
                w += length;
            } else {
                std::memcpy(merge + mergeLength, c.p + 4, length - 4);
                mergeLength += length - 4;
            }
            c.p += length;
            continue;
        }
        if (code != PAGE_DATA_END_PACKET) return fail();
        // The merged data ends at or before the data-end packet, so the
        // packet and the page-end record only move down.
        LPBYTE dataEnd = c.p;
        const DWORD dataEndLength = length;
        c.p += dataEndLength;
        c.SkipZeros();
        LPBYTE end = nullptr;
        DWORD endLength = 0;
        if (!c.Take(EMON_OP_PAGE_END, EMON_PAGE_END_MIN, &end, &endLength)) return fail();
        // The last merged packet must be in place before the closing records move up behind it.
        // Data-end goes first: its new place ends at or before the old page-end record, so it
        // cannot overwrite that record before it is moved.
        flush();
        HeapFree(GetProcessHeap(), 0, merge);
        std::memmove(w, dataEnd, dataEndLength);
        std::memmove(w + dataEndLength, end, endLength);
        page->pDataEnd = w;
        page->cbBuffer = DWORD(w + dataEndLength + endLength - page->pBuffer);
        break;
    }
    if (Landscape(page->pSetup)) return EmonQuarterTurn(engine, page);
    return EmonCheckBandPackets(page);
}

// All copies of the page count: after four pages, one with dwRepeat 3 covers numbers 5 to 7 and
// the next page created starts at 8. The current and next-to-send pointers change only when they
// are null, so pages already waiting there keep their turn.
void EmonEnqueuePage(EMON_ENGINE* engine, EMON_PAGE* page) {
    EMON_JOB& job = engine->job;
    job.dwPagesWritten += page->dwRepeat;
    page->pNext = nullptr;
    EMON_PAGE** link = &job.pQueueHead;
    while (*link) link = &(*link)->pNext;
    *link = page;
    if (!job.pCurrentPage) job.pCurrentPage = page;
    if (!job.pNextToSend) job.pNextToSend = page;
    ++job.dwQueued;
}

void EmonDropSpareWork(EMON_ENGINE* engine) {
    if (!engine->pSpareWork) return;
    VirtualFree(engine->pSpareWork, 0, MEM_RELEASE);
    engine->pSpareWork = nullptr;
    engine->cbSpareWork = 0;
}

// Both job pointers step on to the following page if they stood on this one. A page that is not in
// the queue is still freed, and dwQueued then stays as it is.
void EmonRemovePage(EMON_ENGINE* engine, EMON_PAGE* page) {
    EMON_JOB& job = engine->job;
    for (EMON_PAGE** link = &job.pQueueHead; *link; link = &(*link)->pNext) {
        if (*link != page) continue;
        *link = page->pNext;
        if (job.pCurrentPage == page) job.pCurrentPage = page->pNext;
        if (job.pNextToSend == page) job.pNextToSend = page->pNext;
        --job.dwQueued;
        break;
    }
    if (engine->pConversion == page) {
        // The converter works on it without the lock: it is freed when the
        // conversion ends (the WORK thread checks the queue).
        page->pNext = nullptr;
        page->dwSignature = 0;
        return;
    }
    EmonFreePageMemory(engine, page->pBuffer);
    EmonFreePageObject(page);
    if (!job.pQueueHead) EmonDropSpareWork(engine);  // kept only while pages wait
}

void EmonRemoveAllPages(EMON_ENGINE* engine) {
    while (engine->job.pQueueHead) EmonRemovePage(engine, engine->job.pQueueHead);
    // EmonRemovePage returns early for a page under conversion, before it would drop the spare
    // buffer, so the drop is repeated here.
    EmonDropSpareWork(engine);
}

// A page answers for dwRepeat numbers from dwFirstPage on: first 5 with 3 copies matches 5, 6 and
// 7. Subtracting after the first comparison avoids a sum that could wrap.
EMON_PAGE* EmonFindPage(EMON_ENGINE* engine, DWORD number) {
    for (EMON_PAGE* p = engine->job.pQueueHead; p; p = p->pNext)
        if (p->dwFirstPage <= number && number - p->dwFirstPage < p->dwRepeat) return p;
    return nullptr;
}

namespace {

// The allocation ladder over any way of trying one size.
template <typename Try>
LPVOID Ladder(SIZE_T size, SIZE_T minimum, SIZE_T ceiling, SIZE_T* obtained, Try tryAlloc) {
    // Counted in pages, 64 with a minimum of 4 is tried at 64, 48, 36, 27 and so on. With a
    // ceiling of 30 the first three are passed over without an attempt. Any error other than
    // ERROR_NOT_ENOUGH_MEMORY ends the search and is left set for the caller.
    size = RoundPage(size);
    minimum = RoundPage(minimum);
    if (minimum > size) minimum = size;
    for (;;) {
        LPVOID p = nullptr;
        if (ceiling && size > ceiling)
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        else
            p = tryAlloc(size);
        if (p) {
            if (obtained) *obtained = size;
            return p;
        }
        if (GetLastError() != ERROR_NOT_ENOUGH_MEMORY || size <= minimum) return nullptr;
        SIZE_T next = RoundPage(size / 4 * 3 + (size % 4 ? 1 : 0));
        // Rounding up can undo the cut: two pages give 6144 bytes, which round back to 8192.
        // Taking at least one page off makes every step smaller, so the loop ends.
        if (next > size - kPage) next = size - kPage;
        size = next < minimum ? minimum : next;
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    }
}

// A request through the ordered wait queue (engine lock held; waits release
// it); `allocate` makes one attempt with the ladder.
template <typename Allocate>
LPVOID Queued(EMON_ENGINE* engine, EMON_PAGE* owner, Allocate allocate, bool giveUp = false) {
    EMON_MEMORY_NODE& sentinel = engine->memoryQueue;
    if (!sentinel.pNext) {
        sentinel.pNext = sentinel.pPrev = &sentinel;
        sentinel.dwKey = 0xFFFFFFFF;
    }
    // The node lives on the waiting thread's stack while other threads link to it, so every way
    // out of the loop is a break that leads to the unlinking below.
    EMON_MEMORY_NODE node{};
    node.pOwner = owner;
    // Page requests sort by page number, and those without a page come behind them. Equal keys are
    // passed over on insertion, so they keep their order of arrival.
    node.dwKey = owner ? owner->dwFirstPage : 0xFFFFFFFE;
    EMON_MEMORY_NODE* before = sentinel.pNext;
    while (before != &sentinel && before->dwKey <= node.dwKey) before = before->pNext;
    node.pNext = before;
    node.pPrev = before->pPrev;
    before->pPrev->pNext = &node;
    before->pPrev = &node;
    ++engine->dwPendingRequests;

    LPVOID result = nullptr;
    DWORD error = ERROR_SUCCESS;
    int hopeless = 0;  // failed attempts while no queued page could give memory back
    for (;;) {
        // Tested before each attempt, the first included, so a request for an aborted or finished
        // job fails even when memory is there.
        if (engine->jobStatus & (EMON_JS_ABORT_REQUEST | EMON_JS_JOB_FINISHED)) {
            error = EMON_ERR_CANCELLED;
            break;
        }
        // Only the front request tries, so a small later one cannot take the memory an earlier
        // page is waiting for.
        if (sentinel.pNext == &node) {
            result = allocate();
            error = result ? ERROR_SUCCESS : GetLastError();
            if (result || error != ERROR_NOT_ENOUGH_MEMORY) break;
            EMON_PAGE* head = engine->job.pQueueHead;
            // The owner's own page at the head does not count, since it is the one waiting for
            // memory.
            if (head && head != owner) {
                engine->printerStatus &= ~EMON_PS_INSUFFICIENT_MEMORY;  // the head gives memory back when delivered
                hopeless = 0;
            } else {
                engine->printerStatus |= EMON_PS_INSUFFICIENT_MEMORY;
                // The first failure counts 1 and waits once more; a second in a row ends the
                // request with ERROR_NOT_ENOUGH_MEMORY. Without giveUp the wait goes on until
                // memory comes or the request is cancelled.
                if (giveUp && ++hopeless > 1) break;
            }
            PulseEvent(engine->hEvents[EMON_EV_ENGINE]);
        }
        if (!EmonWait(engine, EMON_EV_MEMORY, engine->dwPollMs)) {
            error = EMON_ERR_CANCELLED;
            break;
        }
    }
    node.pPrev->pNext = node.pNext;
    node.pNext->pPrev = node.pPrev;
    --engine->dwPendingRequests;
    // Leaving may bring another request to the front, and the pulse lets it try without waiting
    // out the poll time. When nobody is left, the shortage shown in printerStatus is over.
    if (engine->dwPendingRequests) {
        PulseEvent(engine->hEvents[EMON_EV_MEMORY]);
    } else if (engine->printerStatus & EMON_PS_INSUFFICIENT_MEMORY) {
        engine->printerStatus &= ~EMON_PS_INSUFFICIENT_MEMORY;
        PulseEvent(engine->hEvents[EMON_EV_ENGINE]);
    }
    SetLastError(error);
    return result;
}

}  // namespace

LPVOID EmonAllocShrinking(LPVOID address, SIZE_T size, DWORD type, DWORD protect, SIZE_T minimum, SIZE_T ceiling,
                          SIZE_T* obtained) {
    return Ladder(size, minimum, ceiling, obtained,
                  [&](SIZE_T s) { return VirtualAlloc(address, s, type, protect); });
}

LPVOID EmonRequestPageMemory(EMON_ENGINE* engine, LPVOID address, SIZE_T size, DWORD type, DWORD protect,
                             SIZE_T minimum, EMON_PAGE* owner, SIZE_T* obtained) {
    return Queued(engine, owner, [&] {
        // Only requests that may shrink are held to the work ceiling.
        const SIZE_T ceiling = minimum < size ? engine->cbWorkCeiling : 0;
        LPVOID p = EmonAllocShrinking(address, size, type, protect, minimum, ceiling, obtained);
        if (!p && GetLastError() == ERROR_NOT_ENOUGH_MEMORY && engine->pSpareWork) {
            // The kept work buffer is only a saving: memory short, it goes first.
            EmonDropSpareWork(engine);
            p = EmonAllocShrinking(address, size, type, protect, minimum, ceiling, obtained);
        }
        return p;
    });
}

LPVOID EmonRequestPageHeap(EMON_ENGINE* engine, SIZE_T bytes, DWORD flags) {
    return Queued(
        engine, nullptr,
        [&]() -> LPVOID {
            LPVOID p = HeapAlloc(GetProcessHeap(), flags, bytes);
            // HeapAlloc does not set the last error. Queued goes on waiting only for this code, so
            // a stale one would end the request at once.
            if (!p) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return p;
        },
        true);
}

LPVOID EmonRequestPageHeapUnlocked(EMON_ENGINE* engine, SIZE_T bytes, DWORD flags) {
    EmonLock(engine);
    LPVOID p = EmonRequestPageHeap(engine, bytes, flags);
    const DWORD error = GetLastError();
    EmonUnlock(engine);
    SetLastError(error);
    return p;
}

LPVOID EmonRequestWorkMemory(EMON_ENGINE* engine, EMON_PAGE* owner, SIZE_T size, SIZE_T* obtained,
                             SIZE_T* capacity) {
    if (size == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    EmonLock(engine);
    const SIZE_T minimum = size / 16;
    LPVOID p = Queued(engine, owner, [&] {
        return Ladder(size, minimum, minimum < size ? engine->cbWorkCeiling : 0, obtained, [&](SIZE_T s) -> LPVOID {
            // A larger kept buffer is lent whole: with 3 MB kept, a 2 MB request gets *obtained 2
            // MB and *capacity 3 MB. Its old contents are not cleared, so unlike fresh memory it
            // cannot be taken to hold zeros.
            if (engine->pSpareWork && engine->cbSpareWork >= s) {
                LPVOID kept = engine->pSpareWork;
                *capacity = engine->cbSpareWork;
                engine->pSpareWork = nullptr;
                engine->cbSpareWork = 0;
                return kept;
            }
            EmonDropSpareWork(engine);  // too small: nothing is allocated while it is held
            *capacity = s;
            return VirtualAlloc(nullptr, s, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
        });
    });
    const DWORD error = GetLastError();
    EmonUnlock(engine);
    SetLastError(error);
    return p;
}

// Of the kept buffer and the one handed back, the larger stays; at equal size the one handed back
// is freed. `capacity` has to be the value EmonRequestWorkMemory gave, since later requests are
// compared with it.
void EmonReleaseWorkMemory(EMON_ENGINE* engine, LPVOID address, SIZE_T capacity) {
    if (!address) return;
    EmonLock(engine);
    if (engine->pSpareWork && engine->cbSpareWork >= capacity) {
        VirtualFree(address, 0, MEM_RELEASE);
    } else {
        EmonDropSpareWork(engine);
        engine->pSpareWork = address;
        engine->cbSpareWork = capacity;
    }
    PulseEvent(engine->hEvents[EMON_EV_MEMORY]);
    EmonUnlock(engine);
}

void EmonFreePageMemory(EMON_ENGINE* engine, LPVOID address) {
    if (address) VirtualFree(address, 0, MEM_RELEASE);
    // Wakes the requests waiting in Queued so that the front one can try again with what was just
    // freed.
    PulseEvent(engine->hEvents[EMON_EV_MEMORY]);
}

// Document information: 5 fields, the strings duplicated.
namespace {
// The spooler's record is copied straight over this struct, so the order and types of its fields
// must stay those of DOC_INFO_2W.
struct KeptDocInfo {
    LPWSTR pDocName;
    LPWSTR pOutputFile;
    LPWSTR pDatatype;
    DWORD dwMode;
    DWORD JobId;
};
}  // namespace

LPBYTE EmonCopyDocInfo(DWORD level, const BYTE* docInfo) {
    if (!docInfo) return nullptr;
    KeptDocInfo in{};
    // A level 1 record ends after the three strings, and reading more would run past it. The mode
    // and job id then stay 0 in the copy.
    std::memcpy(&in, docInfo, level > 1 ? sizeof in : 3 * sizeof(LPWSTR));
    auto* copy = static_cast<KeptDocInfo*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(KeptDocInfo)));
    if (!copy) return nullptr;
    bool ok = true;
    for (auto [from, to] : {std::pair{in.pDocName, &copy->pDocName}, std::pair{in.pOutputFile, &copy->pOutputFile},
                            std::pair{in.pDatatype, &copy->pDatatype}})
        if (from && !(*to = EmonDupString(from))) ok = false;
    if (level > 1) {
        copy->dwMode = in.dwMode;
        copy->JobId = in.JobId;
    }
    // The copy was zeroed when allocated, so a half-filled one can go to the normal release
    // function: strings that were not made are null there.
    if (!ok) {
        EmonFreeDocInfo(reinterpret_cast<LPBYTE>(copy));
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    return reinterpret_cast<LPBYTE>(copy);
}

void EmonFreeDocInfo(LPBYTE p) {
    if (!p) return;
    auto* d = reinterpret_cast<KeptDocInfo*>(p);
    EmonFree(d->pDocName);
    EmonFree(d->pOutputFile);
    EmonFree(d->pDatatype);
    EmonFree(d);
}

LPBYTE EmonCopyJobInfo(const BYTE* jobInfo2) {
    if (!jobInfo2) return nullptr;
    JOB_INFO_2W in;
    std::memcpy(&in, jobInfo2, sizeof in);
    auto* copy = static_cast<JOB_INFO_2W*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(JOB_INFO_2W)));
    if (!copy) return nullptr;
    copy->JobId = in.JobId;
    // Everything from Status on is plain numbers and is copied in one piece. The pointers in
    // between that are not duplicated below stay null, so the copy never points into the spooler's
    // record.
    const size_t numbers = offsetof(JOB_INFO_2W, Status);
    std::memcpy(reinterpret_cast<BYTE*>(copy) + numbers, reinterpret_cast<const BYTE*>(&in) + numbers,
                sizeof in - numbers);
    bool ok = true;
    for (auto [from, to] : {std::pair{in.pPrinterName, &copy->pPrinterName},
                            std::pair{in.pMachineName, &copy->pMachineName}, std::pair{in.pUserName, &copy->pUserName},
                            std::pair{in.pDocument, &copy->pDocument}, std::pair{in.pNotifyName, &copy->pNotifyName}})
        if (from && !(*to = EmonDupString(from))) ok = false;
    if (!ok) {
        EmonFreeJobInfo(reinterpret_cast<LPBYTE>(copy));
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    return reinterpret_cast<LPBYTE>(copy);
}

// This list must match the strings EmonCopyJobInfo duplicates: one added there and not here would
// leak.
void EmonFreeJobInfo(LPBYTE p) {
    if (!p) return;
    auto* j = reinterpret_cast<JOB_INFO_2W*>(p);
    for (LPWSTR s : {j->pPrinterName, j->pMachineName, j->pUserName, j->pDocument, j->pNotifyName}) EmonFree(s);
    EmonFree(j);
}

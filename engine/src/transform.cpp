// Band decoding and encoding for the engine (through the shared band codec)
// and the page transforms: the quarter turn of a landscape page and the two
// fallbacks after a realtime fault. Transforms work in strips or chunks
// sized by the memory actually obtained.
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "bandcodec/band_compression.h"
#include "model_table.h"
#include "page.h"
#include "protocol.h"

namespace {

constexpr DWORD kPage = 4096;

SIZE_T RoundPage(uint64_t n) { return SIZE_T((n + kPage - 1) / kPage * kPage); }

BOOL Fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

struct SinkState {
    DWORD firstLine, endLine;
    BYTE* out;
    DWORD linesOut;
};

BOOL CopyLineBytes(void* context, DWORD line, const BYTE* bytes, DWORD n) {
    auto* s = static_cast<SinkState*>(context);
    if (line >= s->firstLine) {
        std::memcpy(s->out + size_t(s->linesOut) * n, bytes, n);
        ++s->linesOut;
    }
    return line + 1 < s->endLine;
}

// Where an old line's codes start: its packet (offset from the data start)
// and the offset in that packet's payload.
struct LineStart {
    DWORD packet, at;
};

// The band packet at or after p (zero words skipped); null at the end of
// the data or at anything that is not a well-formed band packet.
const BYTE* BandPacket(const BYTE* p, const BYTE* end) {
    while (end - p >= 2 && EmonGet16(p) == 0) p += 2;
    if (end - p < 4) return nullptr;
    const DWORD length = EmonGet16(p + 2);
    if (EmonGet16(p) != EMON_BAND_DATA_CODE || length < 4 || length > DWORD(end - p)) return nullptr;
    return p;
}

// Stops the decoder after every line, so that the reader knows where the
// next one starts; `more` keeps the real sink's answer.
struct Stepper {
    BC_LINE_SINK sink;
    void* context;
    BOOL more;
};
BOOL StepLine(void* context, DWORD line, const BYTE* bytes, DWORD n) {
    auto* s = static_cast<Stepper*>(context);
    s->more = s->sink(s->context, line, bytes, n);
    return FALSE;
}

// Decodes lines [0, endLine) of the band packets in [start, end), keeping
// bytes [firstByte, endByte) of each (a window inside the line), and hands
// every line to `sink`, which answers FALSE after line endLine - 1. Data
// that ends or fails before that is EMON_ERR_BAD_DATA.
// With `starts` (endLine entries), a first call notes where every line's
// codes start; later calls over the same data (`fromStarts`) read each line
// only up to the window's end and go straight to the next line's codes.
BOOL DecodeLines(DWORD bytesPerLine, const BYTE* start, const BYTE* end, DWORD firstByte, DWORD endByte,
                 DWORD endLine, BC_LINE_SINK sink, void* context, LineStart* starts = nullptr,
                 bool fromStarts = false) {
    auto* window = static_cast<BYTE*>(HeapAlloc(GetProcessHeap(), 0, endByte > firstByte ? endByte - firstByte : 1));
    if (!window) return Fail(ERROR_NOT_ENOUGH_MEMORY);
    BAND_DECODER decoder;
    InitBandWindowDecoder(&decoder, window, bytesPerLine, firstByte, endByte);
    decoder.fEndAtWindow = starts && fromStarts && endByte > firstByte;
    Stepper step{sink, context, TRUE};
    BOOL result = FALSE;  // data that ends before the end line
    const BYTE* p = BandPacket(start, end);
    DWORD at = 0;
    if (starts && fromStarts) {
        p = start + starts[0].packet;
        at = starts[0].at;
    } else if (starts && p) {
        starts[0] = {DWORD(p - start), 0};
    }
    while (p) {
        const DWORD length = EmonGet16(p + 2);
        DWORD used = 0;
        const BC_DECODE_STATUS status = DecodeBandData(&decoder, p + 4 + at, length - 4 - at, &used,
                                                       starts ? StepLine : sink, starts ? &step : context);
        if (status == BC_DECODE_NEED_DATA) {
            p = BandPacket(p + length, end);
            at = 0;
            continue;
        }
        if (status != BC_DECODE_STOPPED) break;  // end of page too early, or bad codes
        const DWORD line = decoder.cLines;
        if (!starts || !step.more) {
            result = line == endLine;
            break;
        }
        at += used;
        if (fromStarts) {
            p = start + starts[line].packet;
            at = starts[line].at;
        } else {
            starts[line] = {DWORD(p - start), at};
        }
    }
    HeapFree(GetProcessHeap(), 0, window);
    SetLastError(result ? ERROR_SUCCESS : EMON_ERR_BAD_DATA);
    return result;
}

// Appends band packets for the given lines behind the target page's data;
// `last` marks the page's final lines.
BOOL Encode(EMON_ENGINE* engine, EMON_PAGE* page, const BYTE* raster, DWORD bpl, DWORD lines, bool last) {
    DWORD line = 0;
    while (line < lines || (last && lines == 0)) {
        const uint64_t need = uint64_t(page->cbBuffer) + bpl + 32612;
        if (need > page->cbReserved) return Fail(ERROR_NOT_ENOUGH_MEMORY);
        if (!EmonGrowPage(engine, page, DWORD(RoundPage(need)))) return FALSE;
        BYTE* head = page->pBuffer + page->cbBuffer;
        BYTE* payload = head + 4;
        DWORD n = 0;
        // The first line of a call has no previous line; later lines are
        // coded against the line before, also across packets.
        const BYTE* previous = line > 0 ? raster + size_t(line - 1) * bpl : nullptr;
        for (; line < lines; ++line) {
            const BYTE* current = raster + size_t(line) * bpl;
            const DWORD coded = CompressLine(current, previous, bpl, payload + n, EMON_ENCODE_PAYLOAD - n);
            if (coded == 0) {
                if (n == 0) return Fail(EMON_ERR_BAD_DATA);  // cannot happen for lines below 16 KB
                break;
            }
            n += coded;
            previous = current;
        }
        if (line == lines && last) {
            if (n % 2 == 0) payload[n++] = BC_PAD;
            payload[n++] = BC_END_OF_PAGE;
        } else if (n % 2) {
            payload[n++] = BC_PAD;
        }
        EmonPut16(head, EMON_BAND_DATA_CODE);
        EmonPut16(head + 2, n + 4);
        page->cbBuffer += n + 4;
        if (lines == 0) break;
    }
    return TRUE;
}

BOOL WriteTail(EMON_PAGE* page) {
    // Room was left by the encoder's growth rule.
    BYTE* w = page->pBuffer + page->cbBuffer;
    if (uint64_t(page->cbBuffer) + 10 > page->cbCommitted) return Fail(ERROR_NOT_ENOUGH_MEMORY);
    EmonPut16(w, PAGE_DATA_END_PACKET);
    EmonPut16(w + 2, 4);
    EmonPut16(w + 4, EMON_OP_PAGE_END);
    EmonPut16(w + 6, 6);
    w[8] = w[9] = 0;
    page->cbBuffer += 10;
    return EmonCheckBandPackets(page);
}

// A copy of the page object with a new buffer holding the page's bytes up
// to its data start; new band data goes behind it. The reservation is sized
// from the page so that any coding of `lines` lines of `bpl` bytes fits.
EMON_PAGE* Clone(EMON_ENGINE* engine, EMON_PAGE* page, DWORD bpl, DWORD lines) {
    auto* clone = static_cast<EMON_PAGE*>(HeapAlloc(GetProcessHeap(), 0, sizeof(EMON_PAGE)));
    if (!clone) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    *clone = *page;
    const DWORD head = DWORD(page->pDataStart - page->pBuffer);
    const uint64_t coded = uint64_t(lines) * 2 * bpl;
    const uint64_t reserve = RoundPage(head + coded + (coded / 30000 + 2) * 8 + bpl + 32612 + 16);
    if (reserve > 0x7FFFFFFF) {
        HeapFree(GetProcessHeap(), 0, clone);
        SetLastError(EMON_ERR_BAD_DATA);
        return nullptr;
    }
    SIZE_T got = 0;
    auto* buffer = static_cast<LPBYTE>(EmonRequestPageMemoryUnlocked(engine, nullptr, SIZE_T(reserve), MEM_RESERVE,
                                                                     PAGE_READWRITE, SIZE_T(reserve), page, &got));
    if (buffer && !EmonRequestPageMemoryUnlocked(engine, buffer, RoundPage(head), MEM_COMMIT, PAGE_READWRITE,
                                                 RoundPage(head), page, &got)) {
        const DWORD error = GetLastError();
        EmonFreePageMemory(engine, buffer);
        SetLastError(error);
        buffer = nullptr;
    }
    if (!buffer) {
        const DWORD error = GetLastError();
        HeapFree(GetProcessHeap(), 0, clone);
        SetLastError(error);
        return nullptr;
    }
    std::memcpy(buffer, page->pBuffer, head);
    auto move = [&](LPBYTE p) { return buffer + (p - page->pBuffer); };
    clone->pHeader = move(page->pHeader);
    clone->pSetup = move(page->pSetup);
    clone->pDataStart = clone->pDataEnd = move(page->pDataStart);
    clone->pBuffer = buffer;
    clone->cbBuffer = head;
    clone->cbCommitted = DWORD(RoundPage(head));
    clone->cbReserved = DWORD(reserve);
    return clone;
}

void DropClone(EMON_ENGINE* engine, EMON_PAGE* clone) {
    const DWORD error = GetLastError();
    EmonFreePageMemory(engine, clone->pBuffer);
    HeapFree(GetProcessHeap(), 0, clone);
    SetLastError(error);
}

// Puts the clone in the page's place: the page keeps its queue link and
// numbers. A page removed from the queue meanwhile only loses the clone.
void Replace(EMON_ENGINE* engine, EMON_PAGE* page, EMON_PAGE* clone) {
    EmonLock(engine);
    if (page->dwSignature != EMON_PAGE_SIGNATURE) {
        EmonUnlock(engine);
        DropClone(engine, clone);
        return;
    }
    EmonFreePageMemory(engine, page->pBuffer);
    EMON_PAGE* next = page->pNext;
    const DWORD first = page->dwFirstPage, repeat = page->dwRepeat, copies = page->dwCopiesToImage;
    const LONG state = page->lConversionState;
    *page = *clone;
    page->pNext = next;
    page->dwFirstPage = first;
    page->dwRepeat = repeat;
    page->dwCopiesToImage = copies;
    page->lConversionState = state;
    page->pIdentity = page;
    EmonUnlock(engine);
    HeapFree(GetProcessHeap(), 0, clone);
}

// Turns one 8x8 block: in[j * inStride] is its row j; out[b * outStride]
// gets its byte b, the bits b of the eight rows, row 0 leftmost.
inline void Transpose8(const BYTE* in, size_t inStride, BYTE* out, ptrdiff_t outStride) {
    uint64_t x = 0;
    for (int j = 0; j < 8; ++j) x = (x << 8) | in[j * inStride];
    uint64_t t = (x ^ (x >> 7)) & 0x00AA00AA00AA00AAull;
    x = x ^ t ^ (t << 7);
    t = (x ^ (x >> 14)) & 0x0000CCCC0000CCCCull;
    x = x ^ t ^ (t << 14);
    t = (x ^ (x >> 28)) & 0x00000000F0F0F0F0ull;
    x = x ^ t ^ (t << 28);
    for (int b = 0; b < 8; ++b) out[b * outStride] = BYTE(x >> (56 - 8 * b));
}

// The quarter turn of one strip, fed by the decoder line by line: the
// strip's bytes of each old line go to a ring of `group` rows (at the start
// of the decoded half of the work buffer) and every full ring is transposed
// into the turned strip at once, so the decoded strip is never held whole.
struct TurnStrip {
    BYTE* ring;
    DWORD sb;      // bytes of a ring row: the strip's width / 8
    DWORD group;   // ring rows: 64, or 32 for a raster of 32 lines
    BYTE* turned;  // `width` new lines of L bytes
    DWORD width, L;
    DWORD lines;   // old lines
};

// Old lines [first, first + count) (count a multiple of 8, in the ring)
// become bytes first / 8 on of every new line: byte column i of the strip
// goes to new lines width - 1 - 8i down to width - 8 - 8i. Block by block.
void TransposeRingPlain(const TurnStrip& t, DWORD first, DWORD count, DWORD fromColumn) {
    const ptrdiff_t down = -ptrdiff_t(t.L);
    for (DWORD i = fromColumn; i < t.sb; ++i) {
        BYTE* out = t.turned + size_t(t.width - 1 - 8 * i) * t.L + first / 8;
        const BYTE* in = t.ring + i;
        for (DWORD k = 0; k < count / 8; ++k, in += size_t(8) * t.sb) Transpose8(in, t.sb, out + k, down);
    }
}

#if defined(__SSE2__)
// The same for 16 old lines by 16 strip bytes at once: four rounds of byte
// interleaving turn the 16 rows into 16 byte columns (lane j of column c =
// byte c of row j), and each column's top bits, gathered eight times, give
// two bytes of eight new lines. The rows are loaded in the order 7..0,
// 15..8, so that the gathered bits fall in place for a little-endian store.
void Transpose16x16(const BYTE* in, size_t inStride, BYTE* out, size_t outStride) {
    __m128i a[16], x[16];
    for (int j = 0; j < 8; ++j) {
        a[j] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + (7 - j) * inStride));
        a[8 + j] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + (15 - j) * inStride));
    }
    for (int round = 0; round < 4; ++round) {
        for (int i = 0; i < 8; ++i) {
            x[2 * i] = _mm_unpacklo_epi8(a[i], a[i + 8]);
            x[2 * i + 1] = _mm_unpackhi_epi8(a[i], a[i + 8]);
        }
        for (int i = 0; i < 16; ++i) a[i] = x[i];
    }
    for (int c = 0; c < 16; ++c) {
        __m128i v = a[c];
        for (int m = 0; m < 8; ++m, out -= outStride) {
            const uint16_t bits = uint16_t(_mm_movemask_epi8(v));
            std::memcpy(out, &bits, 2);
            v = _mm_add_epi8(v, v);
        }
    }
}

void TransposeRing(const TurnStrip& t, DWORD first, DWORD count) {
    // count is a multiple of 32 (groups of 64 or 32, the last one filled up).
    DWORD i = 0;
    for (; i + 16 <= t.sb; i += 16) {
        BYTE* out = t.turned + size_t(t.width - 1 - 8 * i) * t.L + first / 8;
        for (DWORD q = 0; q < count / 16; ++q)
            Transpose16x16(t.ring + size_t(16 * q) * t.sb + i, t.sb, out + 2 * q, t.L);
    }
    TransposeRingPlain(t, first, count, i);
}
#else
void TransposeRing(const TurnStrip& t, DWORD first, DWORD count) { TransposeRingPlain(t, first, count, 0); }
#endif

BOOL TurnLine(void* context, DWORD line, const BYTE* bytes, DWORD n) {
    auto* t = static_cast<TurnStrip*>(context);
    const DWORD row = line % t->group;
    std::memcpy(t->ring + size_t(row) * n, bytes, n);
    if (row == t->group - 1) TransposeRing(*t, line + 1 - t->group, t->group);
    return line + 1 < t->lines;
}

BYTE PairBits(BYTE v) {
    BYTE r = 0;
    for (int k = 0; k < 4; ++k)
        if (v & (3u << (2 * k))) r |= BYTE(1u << k);
    return r;
}

struct Geometry {
    DWORD bpl, lines;
};
Geometry PageRaster(const EMON_PAGE* page) {
    return {EmonGet16(page->pSetup + EMON_SETUP_BYTES_PER_LINE), EmonGet16(page->pSetup + EMON_SETUP_LINES)};
}

// A work buffer of `size` bytes, as little as a sixteenth of it; released
// with ReleaseWork.
struct Work {
    BYTE* bytes = nullptr;
    SIZE_T got = 0;       // what the request obtained: all the transform may use
    SIZE_T capacity = 0;  // the buffer's real size, handed back
};
Work WorkBuffer(EMON_ENGINE* engine, EMON_PAGE* page, uint64_t size) {
    Work w;
    if (size > (uint64_t(1) << 34)) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return w;
    }
    w.bytes = static_cast<BYTE*>(EmonRequestWorkMemory(engine, page, RoundPage(size), &w.got, &w.capacity));
    return w;
}
void ReleaseWork(EMON_ENGINE* engine, const Work& w) {
    const DWORD error = GetLastError();
    EmonReleaseWorkMemory(engine, w.bytes, w.capacity);
    SetLastError(error);
}

// Decodes the page chunk by chunk (an even number of lines each), lets
// `change` rewrite each chunk in place (returning its new line count) and
// encodes it into a clone. Null on failure (last error set).
template <typename Change>
EMON_PAGE* ByChunks(EMON_ENGINE* engine, EMON_PAGE* page, DWORD newBpl, DWORD newLines, Change change) {
    const Geometry g = PageRaster(page);
    const Work w = WorkBuffer(engine, page, uint64_t(g.lines) * g.bpl);
    if (!w.bytes) return nullptr;
    BYTE* work = w.bytes;
    DWORD chunk = DWORD(w.got / g.bpl) & ~1u;
    if (chunk > g.lines + 1) chunk = (g.lines + 1) & ~1u;
    if (chunk < 2) {
        ReleaseWork(engine, w);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    EMON_PAGE* clone = Clone(engine, page, newBpl, newLines);
    if (!clone) {
        ReleaseWork(engine, w);
        return nullptr;
    }
    // The page is decoded once; every full chunk (and the last) is changed
    // and encoded as the decoder hands over its lines.
    struct Chunks {
        EMON_ENGINE* engine;
        EMON_PAGE* clone;
        BYTE* work;
        DWORD bpl, newBpl, chunk, lines, filled;
        Change* change;
        BOOL encoded;  // FALSE once encoding failed (error kept)
        DWORD error;
        static BOOL Line(void* context, DWORD line, const BYTE* bytes, DWORD n) {
            auto* c = static_cast<Chunks*>(context);
            std::memcpy(c->work + size_t(c->filled++) * n, bytes, n);
            const bool last = line + 1 >= c->lines;
            if (c->filled == c->chunk || last) {
                c->encoded = Encode(c->engine, c->clone, c->work, c->newBpl, (*c->change)(c->work, c->filled), last);
                c->filled = 0;
                if (!c->encoded) {
                    c->error = GetLastError();
                    return FALSE;
                }
            }
            return !last;
        }
    } chunks{engine, clone, work, g.bpl, newBpl, chunk, g.lines, 0, &change, TRUE, ERROR_SUCCESS};
    BOOL ok = g.lines == 0 ||
              DecodeLines(g.bpl, page->pDataStart, page->pDataEnd, 0, g.bpl, g.lines, Chunks::Line, &chunks);
    if (!chunks.encoded) {
        ok = FALSE;
        SetLastError(chunks.error);
    }
    ReleaseWork(engine, w);
    if (!ok) {
        DropClone(engine, clone);
        return nullptr;
    }
    return clone;
}

// Sets the clone's geometry, writes its tail and puts it in the page's place.
BOOL Finish(EMON_ENGINE* engine, EMON_PAGE* page, EMON_PAGE* clone) {
    if (!WriteTail(clone)) {
        DropClone(engine, clone);
        return FALSE;
    }
    const EMON_PAGE_GEOMETRY g = EmonPageGeometry(clone->pSetup);
    clone->wWidth = WORD(g.dwWidth);
    clone->wHeight = WORD(g.dwHeight);
    Replace(engine, page, clone);
    return TRUE;
}

}  // namespace

BOOL EmonDecode(DWORD bytesPerLine, const BYTE* start, const BYTE* end, DWORD firstByte, DWORD endByte,
                DWORD firstLine, DWORD endLine, BYTE* out) {
    if (endLine == 0 || firstLine >= endLine) return TRUE;
    if (firstByte > endByte || endByte > bytesPerLine || !bytesPerLine) return Fail(EMON_ERR_BAD_DATA);
    SinkState sink{firstLine, endLine, out, 0};
    return DecodeLines(bytesPerLine, start, end, firstByte, endByte, endLine, CopyLineBytes, &sink);
}

BOOL EmonQuarterTurn(EMON_ENGINE* engine, EMON_PAGE* page) {
    BYTE* s = page->pSetup;
    const DWORD bpl = EmonGet16(s + EMON_SETUP_BYTES_PER_LINE), lines = EmonGet16(s + EMON_SETUP_LINES);
    const DWORD W = bpl * 8, D = (lines + 31) / 32 * 32, L = D / 8;
    if (W > 0xFFFF || L > EMON_MAX_BYTES_PER_LINE) return Fail(EMON_ERR_BAD_DATA);
    const Work w = WorkBuffer(engine, page, uint64_t(W) * 2 * L);
    if (!w.bytes) return FALSE;
    BYTE* work = w.bytes;
    DWORD S = DWORD((w.got / 2) / L);
    if (S > W) S = W;
    S &= ~7u;
    if (S < 8) {
        ReleaseWork(engine, w);
        return Fail(ERROR_NOT_ENOUGH_MEMORY);
    }
    EMON_PAGE* clone = Clone(engine, page, L, W);
    if (!clone) {
        ReleaseWork(engine, w);
        return FALSE;
    }
    TurnStrip t{work + w.got / 2, 0, D >= 64 ? 64u : 32u, work, 0, L, lines};
    // With several strips, the first (the right edge, decoded whole) notes
    // where each line's codes start, when the decoded half has room for it
    // behind the ring: the others then stop each line at their window's end.
    LineStart* starts = nullptr;
    const size_t ringBytes = (size_t(t.group) * (S / 8) + 7) & ~size_t(7);
    if (S < W && ringBytes + sizeof(LineStart) * lines <= w.got / 2)
        starts = reinterpret_cast<LineStart*>(t.ring + ringBytes);
    BOOL ok = TRUE;
    for (DWORD done = 0; ok && done < W;) {
        const DWORD width = W - done < S ? W - done : S;  // pixel columns of this strip
        const DWORD x0 = W - done - width;
        t.sb = width / 8;
        t.width = width;
        ok = DecodeLines(bpl, page->pDataStart, page->pDataEnd, x0 / 8, x0 / 8 + t.sb, lines, TurnLine, &t, starts,
                         done > 0);
        if (!ok) break;
        // The lines up to D are white: the ring's last group, filled up.
        const DWORD first = lines / t.group * t.group;
        std::memset(t.ring + size_t(lines - first) * t.sb, 0, size_t(D - lines) * t.sb);
        if (D > first) TransposeRing(t, first, D - first);
        done += width;
        ok = Encode(engine, clone, work, L, width, done == W);
    }
    ReleaseWork(engine, w);
    if (ok) {
        EmonTurnSetup(clone->pSetup);  // checked above: it fits
        return Finish(engine, page, clone);
    }
    DropClone(engine, clone);
    return FALSE;
}

BOOL EmonPairOr(EMON_ENGINE* engine, EMON_PAGE* page) {
    const Geometry g = PageRaster(page);
    EMON_PAGE* clone = ByChunks(engine, page, g.bpl, g.lines, [&](BYTE* rows, DWORD n) {
        // Lines are whole 32-bit words.
        for (DWORD i = 0; i + 1 < n; i += 2) {
            BYTE* a = rows + size_t(i) * g.bpl;
            BYTE* b = a + g.bpl;
            for (DWORD w = 0; w < g.bpl; w += 4) {
                DWORD x, y;
                std::memcpy(&x, a + w, 4);
                std::memcpy(&y, b + w, 4);
                x |= y;
                std::memcpy(a + w, &x, 4);
            }
            std::memcpy(b, a, g.bpl);
        }
        return n;
    });
    return clone ? Finish(engine, page, clone) : FALSE;
}

BOOL EmonReduce(EMON_ENGINE* engine, EMON_PAGE* page) {
    static BYTE pairs[256];
    static const bool ready = [] {
        for (int i = 0; i < 256; ++i) pairs[i] = PairBits(BYTE(i));
        return true;
    }();
    (void)ready;
    const Geometry g = PageRaster(page);
    const DWORD B = (g.bpl + 7) / 8 * 8, half = B / 2;
    EMON_PAGE* clone = ByChunks(engine, page, half, (g.lines + 1) / 2, [&](BYTE* rows, DWORD n) {
        // Output line i (half bytes) never passes the input lines 2i and 2i+1
        // still to be read, so the chunk is rewritten in place.
        DWORD out = 0;
        for (DWORD i = 0; i < n; i += 2, ++out) {
            const BYTE* a = rows + size_t(i) * g.bpl;
            const BYTE* b = i + 1 < n ? a + g.bpl : nullptr;
            BYTE* o = rows + size_t(out) * half;
            for (DWORD j = 0; j < B; j += 2) {
                const BYTE x0 = j < g.bpl ? BYTE(a[j] | (b ? b[j] : 0)) : 0;
                const BYTE x1 = j + 1 < g.bpl ? BYTE(a[j + 1] | (b ? b[j + 1] : 0)) : 0;
                o[j / 2] = BYTE((pairs[x0] << 4) | pairs[x1]);
            }
        }
        return out;
    });
    if (!clone) return FALSE;
    BYTE* c = clone->pSetup;
    c[EMON_SETUP_RESOLUTION] = BYTE(c[EMON_SETUP_RESOLUTION] - 0x11);
    for (size_t at : {EMON_SETUP_LEFT, EMON_SETUP_TOP, EMON_SETUP_WIDTH, EMON_SETUP_HEIGHT})
        EmonPut16(c + at, EmonGet16(c + at) / 2u);
    EmonPut16(c + EMON_SETUP_BYTES_PER_LINE, half);
    EmonPut16(c + EMON_SETUP_LINES, (g.lines + 1) / 2);
    return Finish(engine, page, clone);
}

BOOL EmonRequestConversion(EMON_ENGINE* engine, EMON_PAGE* page, DWORD request) {
    if (engine->pConversion) {
        page->lConversionState = 2;
        page->dwConversionResult = FALSE;
        page->dwConversionError = EMON_ERR_UNSUPPORTED;
        return Fail(EMON_ERR_UNSUPPORTED);
    }
    engine->pConversion = page;
    page->dwConversionRequest = request;
    page->lConversionState = 1;
    SetEvent(engine->hEvents[EMON_EV_WORK]);
    return TRUE;
}

void EmonRunWork(EMON_ENGINE* engine) {
    EmonLock(engine);
    EMON_PAGE* page = engine->pConversion;
    EmonUnlock(engine);
    if (!page) return;
    // The page stays queued; the page phase does not send a page whose
    // conversion is under way, and removal leaves it to us.
    BOOL ok = FALSE;
    DWORD error = EMON_ERR_UNSUPPORTED;
    if (page->dwConversionRequest == 1 && page->dwSignature == EMON_PAGE_SIGNATURE) {
        const BYTE code = page->bConversionCode;
        if (code == 0x11) {
            ok = EmonPairOr(engine, page);
            if (ok) page->bConversionCode = 1;
        } else if (code == 1) {
            ok = EmonReduce(engine, page);
            if (ok) page->bConversionCode = 0;
        } else {
            SetLastError(EMON_ERR_UNSUPPORTED);
        }
        error = ok ? ERROR_SUCCESS : GetLastError();
    }
    EmonLock(engine);
    engine->pConversion = nullptr;
    if (page->dwSignature != EMON_PAGE_SIGNATURE) {
        // Removed from the queue while we worked: ours to free now.
        EmonFreePageMemory(engine, page->pBuffer);
        EmonFreePageObject(page);
    } else {
        page->dwConversionResult = ok;
        page->dwConversionError = error;
        page->lConversionState = 2;
    }
    PulseEvent(engine->hEvents[EMON_EV_ENGINE]);
    EmonUnlock(engine);
}

// The graphics driver's display-list objects: one record block per band
// (RplBlock) and one object per resource (PatternResource, BitmapResource),
// each able to serialize itself into part descriptors for the renderer.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <utility>

#include "displaylist/rpl_format.h"
#include "win/types.h"

class RplBlock;

// What the display-list objects need of the driver instance that owns them.
// The driver instance implements it over its private heap and global memory.
class DisplayListHost {
public:
    virtual ~DisplayListHost() = default;
    // Zero-filled bytes from the instance's heap. On failure the instance is
    // marked out of memory and null is answered.
    virtual void* AllocZeroed(size_t bytes) = 0;
    // Heap bytes the caller writes before it reads them: not zeroed where
    // that costs (a growing stream is copied over and then appended to).
    // Fails as AllocZeroed does; freed with FreeHeap.
    virtual void* Alloc(size_t bytes) { return AllocZeroed(bytes); }
    virtual void FreeHeap(void* p) = 0;
    // Zero-filled global memory for the objects themselves; a failure marks
    // the instance out of memory too.
    virtual void* AllocGlobal(size_t bytes) = 0;
    virtual void FreeGlobal(void* p) = 0;
    virtual void SetOutOfMemory() = 0;
    virtual BOOL IsOutOfMemory() const = 0;
    // The instance's cPagesStarted: the sheet serial of objects made now.
    virtual WORD SheetSerial() const = 0;
    // The band's current record block, if any: bitmaps made for a band are
    // counted in it.
    virtual RplBlock* FindBandBlock(WORD band) { return nullptr; }
};

// A growable array of fixed-size items on the instance's heap. It never
// holds more than RPL_STREAM_LIMIT bytes; an append that does not fit is
// dropped whole and the instance is marked out of memory.
class GrowArray {
public:
    GrowArray(DisplayListHost* host, WORD itemSize, WORD growthStep, WORD initialCapacity);
    // Empty, with the allocation of `room` (of the same host and item size),
    // which is left without one; without `room`, as the constructor above.
    GrowArray(DisplayListHost* host, WORD itemSize, WORD growthStep, WORD initialCapacity, GrowArray* room);
    ~GrowArray();
    GrowArray(const GrowArray&) = delete;
    GrowArray& operator=(const GrowArray&) = delete;

    // Appends count items (zeroes when items is null). FALSE: nothing appended.
    BOOL Append(const void* items, DWORD count) {
        if (count == 0) return TRUE;
        if (!Fits(count)) return AppendGrowing(items, count);
        Put(items, count);
        return TRUE;
    }
    // Appends count items that the caller writes whole, through the answer
    // (nothing is written here). Null: nothing appended.
    BYTE* AppendRoom(DWORD count) {
        if (count == 0 || (!Fits(count) && !Grow(count))) return nullptr;
        BYTE* room = pbData + wWritePos;
        wUsed = static_cast<WORD>(wUsed + count);
        wWritePos = static_cast<WORD>(wWritePos + static_cast<size_t>(count) * wItemSize);
        return room;
    }
    // AppendRoom for items known to fit (HasRoomFor answered true).
    BYTE* AppendFitting(DWORD count) {
        BYTE* room = pbData + wWritePos;
        wUsed = static_cast<WORD>(wUsed + count);
        wWritePos = static_cast<WORD>(wWritePos + static_cast<size_t>(count) * wItemSize);
        return room;
    }
    // Makes room for count more items without appending them.
    BOOL Reserve(DWORD count) { return Fits(count) ? TRUE : Grow(count); }
    // Room for count more items without growing.
    bool HasRoomFor(DWORD count) const { return Fits(count); }
    // An empty array takes the other's allocation when it is the larger
    // one (the other is left empty, without one): a band's next block
    // starts with the room its last one grew to instead of growing again.
    void TakeRoomOf(GrowArray& other);

    WORD Count() const { return wUsed; }
    WORD Capacity() const { return wCapacity; }
    WORD ItemSize() const { return wItemSize; }
    WORD Bytes() const { return wWritePos; }
    WORD MaxItems() const { return wItemSize ? static_cast<WORD>(RPL_STREAM_LIMIT / wItemSize) : 0; }
    BYTE* Data() { return pbData; }
    const BYTE* Data() const { return pbData; }
    void* ItemAt(WORD index) { return index < wUsed ? pbData + static_cast<size_t>(index) * wItemSize : nullptr; }

private:
    // Room without growing; the common case of every append stays inline.
    bool Fits(DWORD count) const { return pOwner && wItemSize && static_cast<DWORD>(wUsed) + count <= wCapacity; }
    void Put(const void* items, DWORD count) {
        const size_t bytes = static_cast<size_t>(count) * wItemSize;
        if (items)
            std::memcpy(pbData + wWritePos, items, bytes);
        else
            std::memset(pbData + wWritePos, 0, bytes);
        wUsed = static_cast<WORD>(wUsed + count);
        wWritePos = static_cast<WORD>(wWritePos + bytes);
    }
    BOOL Grow(DWORD count);
    BOOL AppendGrowing(const void* items, DWORD count);

public:
    WORD wUsed = 0;         // items used
    WORD wGrowthStep = 0;
    WORD wItemSize = 0;
    WORD wCapacity = 0;     // items allocated
    WORD wWritePos = 0;     // bytes used
    BYTE* pbData = nullptr;
    DisplayListHost* pOwner = nullptr;
};

// Base of every display-list object. Objects live in zero-filled global
// memory from the host; make them with the derived Create functions and end
// them with Destroy.
class DisplayListObject {
public:
    // The five operations, in slot order. The base's do nothing and answer 0.
    virtual DWORD Serialize(HRE_PART* parts);  // parts: at least RPL_PART_COUNT
    virtual WORD GetType();
    virtual void SetType(WORD type);
    virtual void SetIdHigh(WORD word);
    virtual DWORD DataSize();

    virtual ~DisplayListObject() = default;
    static void Destroy(DisplayListObject* object);

    WORD wPartCount = 0;    // 2 for resources, 4 for a record block
    WORD wWritten = 0;      // set once the object was handed over
    WORD wSheetSerial = 0;  // cPagesStarted when the object was made
    WORD wDataSize = 0;
    DWORD dwId = 0;
    WORD wType = 0;

    DisplayListHost* Host() const { return pHost; }

protected:
    explicit DisplayListObject(DisplayListHost* host);
    DisplayListObject(const DisplayListObject&) = delete;
    DisplayListObject& operator=(const DisplayListObject&) = delete;

    template <class T, class... Args>
    static T* Make(DisplayListHost* host, Args&&... args) {
        if (!host) return nullptr;
        void* memory = host->AllocGlobal(sizeof(T));
        if (!memory) return nullptr;
        return new (memory) T(host, std::forward<Args>(args)...);
    }

    DisplayListHost* pHost;
};

// The common operations of the resources (kinds 1-3).
class ResourceObject : public DisplayListObject {
public:
    WORD GetType() override { return wType; }
    void SetType(WORD type) override { wType = type; }
    void SetIdHigh(WORD word) override { dwId = (dwId & 0xFFFFu) | (static_cast<DWORD>(word) << 16); }

protected:
    using DisplayListObject::DisplayListObject;
};

// A 32 x 32 brush pattern (kind 2), handed over as header and pattern.
class PatternResource : public ResourceObject {
public:
    static PatternResource* Create(DisplayListHost* host, const BYTE* pattern, WORD id);

    DWORD Serialize(HRE_PART* parts) override;
    DWORD DataSize() override { return sizeof(RES_PATTERN); }

    RES_PATTERN record{};  // header bytes filled at serialization

private:
    friend class DisplayListObject;
    PatternResource(DisplayListHost* host, const BYTE* pattern, WORD id);
};

// A 1-bit bitmap (kind 3), handed over as header and rows.
class BitmapResource : public ResourceObject {
public:
    // With zeroed rows on the instance's heap for the caller to fill. Null
    // when k is above 31, the bitmap is empty, or its rows would not fit one
    // part (more than 0xFFFF bytes). When the rows cannot be allocated the
    // object is still made, without rows (and the instance is out of memory).
    static BitmapResource* Create(DisplayListHost* host, BYTE k, WORD width, WORD rows, WORD band, WORD id);
    // Without rows, for rows attached later (AttachRows).
    static BitmapResource* CreateEmpty(DisplayListHost* host, BYTE k, WORD width, WORD rows, WORD band, WORD id);

    // Takes a block of DataBytes() bytes from the host's heap; the object frees it.
    void AttachRows(BYTE* rows);
    void FreeRows();
    BYTE* Rows() { return pbRows; }
    DWORD DataBytes() const { return dwRowBytes; }

    // Header and rows; 0 without rows or when the rows exceed one part.
    DWORD Serialize(HRE_PART* parts) override;
    DWORD DataSize() override;

    ~BitmapResource() override;

    BYTE bFirstBit = 0;
    WORD wRows = 0;
    WORD wWidth = 0;
    WORD wStride = 0;
    DWORD dwRowBytes = 0;   // rows x stride (32 bits: a wide band's background exceeds 16)
    WORD wBand = 0;
    DisplayListHost* pOwner = nullptr;
    BYTE* pbRows = nullptr;
    RES_BITMAP_HEADER header{};  // filled at serialization

private:
    friend class DisplayListObject;
    BitmapResource(DisplayListHost* host, BYTE k, WORD width, WORD rows, WORD band, WORD id, bool withRows);
};

// The streams of a record block.
enum RPL_STREAM : BYTE { RPL_STREAM32 = 0, RPL_STREAM16 = 1, RPL_STREAM8 = 2 };

// Placement of the current logical page on the sheet.
enum : WORD {
    RPL_PLACE_Y = 0x0001,  // add the y offset to every y
    RPL_PLACE_X = 0x0002,  // add the x offset to every x
};

// One band's record block (kind 4) and its encoder. Coordinates are page
// pixels; each operation compares against the writer's state and emits the
// shortest form. A record goes into all three streams or into none: an
// operation that cannot append anything (no room, no memory) leaves the
// block and the writer's state as they were, marks the instance out of
// memory and answers FALSE. Input that no record can carry (a coordinate
// outside 16 bits, an inverted rectangle, a slice record out of range)
// answers FALSE without a mark.
class RplBlock : public DisplayListObject {
public:
    static constexpr WORD kInitialItems = 100;
    static constexpr WORD kGrowthStep = 4000;

    // The block of a band: first row = band x band height; last row = the
    // next band's first row - 1, at most page height - 1. Null when the band
    // lies outside the page or memory runs out.
    static RplBlock* Create(DisplayListHost* host, WORD band, WORD bandHeight, WORD pageHeight);
    // What Create, TakeRoomOf(done) and Destroy(done) give, made in the
    // done block's place: its object and the room its streams grew to are
    // used again, so a band's next block costs no allocation. The done
    // block is gone either way (null as Create answers null).
    static RplBlock* Renew(RplBlock* done, WORD band, WORD bandHeight, WORD pageHeight);

    DWORD Serialize(HRE_PART* parts) override;
    WORD GetType() override { return wType; }
    void SetType(WORD type) override { wType = type; }
    void SetIdHigh(WORD word) override {}
    DWORD DataSize() override { return Size(); }

    BOOL SetRow(LONG y);
    BOOL SetRowColumn(LONG y, LONG x);
    BOOL SetRowColumns(LONG y, LONG x, LONG x2);
    BOOL SetRopAndPattern(BYTE rop, WORD id);
    BOOL SetStyle(BYTE style);
    // Inline for the common case of filled areas (no placement, a row at
    // most 127 below the writer's, columns within a byte's delta, room in
    // the opcode stream): the same bytes SpanRecord writes.
    BOOL Span(LONG y, LONG x, LONG x2) {
        const LONG dy = y - sY, dx = x - sX, dx2 = x2 - sX2;
        if (wPlaceFlags == 0 && !bTerminated && x2 > x && dy >= 0 && dy <= 127 && dx >= -128 && dx <= 127 &&
            dx2 >= -128 && dx2 <= 127 && x >= -32768 && x2 <= 32767 && y <= 32767 && RowInBand(y) &&
            s8.HasRoomFor(5 + kTrailerRoom)) {
            BYTE* out = s8.pbData + s8.wWritePos;
            DWORD n = 0;
            if (dy != 0) out[n++] = RPL_MOVE_Y, out[n++] = static_cast<BYTE>(dy);
            if (dx == 0 && dx2 == 0)
                out[n++] = RPL_SPAN;
            else
                out[n++] = RPL_SPAN_REL, out[n++] = static_cast<BYTE>(dx), out[n++] = static_cast<BYTE>(dx2);
            s8.wUsed = static_cast<WORD>(s8.wUsed + n);
            s8.wWritePos = static_cast<WORD>(s8.wWritePos + n);
            sX = static_cast<SHORT>(x), sX2 = static_cast<SHORT>(x2), sY = static_cast<SHORT>(y + 1);
            return TRUE;
        }
        return SpanRecord(y, x, x2);
    }
    // Any span, in its shortest form.
    BOOL SpanRecord(LONG y, LONG x, LONG x2);
    // Spans of the rows y, y + 1, ..., one a row, in the bytes Span writes
    // for each: next(x, x2) gives the next row's span and answers false for
    // a row without one. Stops after `rows` rows or once `spans` spans are
    // written (the rows taken go to *taken, the spans to the answer). The
    // writer's state stays in registers while the spans take the short
    // form; any other row goes through Span.
    //
    // `next` is copied in and back out: the copy's state stays in registers,
    // as stores into the streams cannot reach it.
    template <class Next>
    DWORD SpanRows(LONG y, LONG rows, DWORD spans, LONG* taken, Next& rowsOf) {
        Next next = rowsOf;
        LONG i = 0;
        DWORD written = 0;
        // Rows inside the block and within 16 bits are known so for the
        // whole run, or the run goes row by row through Span.
        const bool rowsIn = y >= FirstRow() && static_cast<long long>(y) + rows - 1 <= LastRow() &&
                            static_cast<long long>(y) + rows - 1 <= 32767;
        while (i < rows && written < spans) {
            // Room for the longest short form and the trailer, as Span asks.
            const DWORD room = s8.wCapacity;
            const DWORD pos0 = s8.wWritePos;
            if (rowsIn && wPlaceFlags == 0 && !bTerminated && s8.pbData && room >= 5 + kTrailerRoom &&
                pos0 <= room - (5 + kTrailerRoom)) {
                BYTE* const out = s8.pbData;
                // Rows this pass may take: no more than the spans left, nor
                // than the room holds at the longest form's five bytes each,
                // so the loop needs no other count.
                const DWORD fit = (room - (5 + kTrailerRoom) - pos0) / 5 + 1;
                DWORD n = static_cast<DWORD>(rows - i);
                if (n > spans - written) n = spans - written;
                if (n > fit) n = fit;
                DWORD pos = pos0, got = 0;
                LONG sx = sX, sx2 = sX2, sy = sY;
                LONG row = y + i;
                const LONG stop = row + static_cast<LONG>(n);
                bool other = false;
                LONG x = 0, x2 = 0;
                static_assert(RPL_SPAN_REL == RPL_SPAN + 1);
                // The span code and both deltas go in one store; the deltas
                // count only after RPL_SPAN_REL (the bytes past the code lie
                // in the room checked above).
                const auto put = [&](LONG dx, LONG dx2) {
                    const uint32_t same = (dx | dx2) == 0;
                    const uint32_t word = (RPL_SPAN_REL - same) | (static_cast<uint32_t>(dx) & 0xFFu) << 8 |
                                          static_cast<uint32_t>(dx2) << 16;
                    std::memcpy(out + pos, &word, sizeof word);
                    pos += 3 - 2 * same;
                };
                // A span within 16 bits and the block's columns: 0 <= x +
                // 32768 < x2 + 32768 <= 65535, two unsigned compares.
                const auto inColumns = [](LONG a, LONG b) {
                    const ULONG ua = static_cast<ULONG>(a) + 32768u, ub = static_cast<ULONG>(b) + 32768u;
                    return ua < ub && ub <= 65535u;
                };
                // Deltas within a signed byte, one unsigned compare.
                const auto nearBy = [](LONG dx, LONG dx2) {
                    return (static_cast<ULONG>(dx + 128) | static_cast<ULONG>(dx2 + 128)) < 256u;
                };
                while (row < stop) {
                    // A row after rows without spans (or the pass's first):
                    // the row moves first when it has to.
                    if (!next(x, x2)) {
                        ++row;
                        continue;
                    }
                    const LONG dy = row - sy;
                    if (!(nearBy(x - sx, x2 - sx2) && static_cast<ULONG>(dy) <= 127 && inColumns(x, x2))) {
                        other = true;
                        break;
                    }
                    if (dy != 0) out[pos] = RPL_MOVE_Y, out[pos + 1] = static_cast<BYTE>(dy), pos += 2;
                    put(x - sx, x2 - sx2);
                    sx = x, sx2 = x2, ++got, sy = ++row;
                    // Then each row the one after the last span, so no move.
                    while (row < stop) {
                        if (!next(x, x2)) {
                            ++row;  // without a span: the next row moves
                            break;
                        }
                        if (!(nearBy(x - sx, x2 - sx2) && inColumns(x, x2))) {
                            other = true;
                            break;
                        }
                        put(x - sx, x2 - sx2);
                        sx = x, sx2 = x2, ++got, sy = ++row;
                    }
                    if (other) break;
                }
                s8.wUsed = s8.wWritePos = static_cast<WORD>(pos);
                sX = static_cast<SHORT>(sx), sX2 = static_cast<SHORT>(sx2), sY = static_cast<SHORT>(sy);
                written += got;
                i = row - y;
                if (other) {
                    Span(row, x, x2);  // the row already given
                    ++written, ++i;
                }
                continue;
            }
            LONG x = 0, x2 = 0;
            if (next(x, x2)) Span(y + i, x, x2), ++written;
            ++i;
        }
        rowsOf = next;
        *taken = i;
        return written;
    }
    // Spans of the rows y, y + 1, ... where the writer stands (sY is y), each
    // row's span moving from the last by one of four column pairs (dx[k],
    // dx2[k]): source.Pick() gives the row's k, or a negative number for a
    // row it does not give (that row is not taken). The caller answers only
    // for spans that are not empty. The bytes are those Span writes row by
    // row; the pairs' codes are worked out once, so a row costs a table look
    // up and a store. Stops after `rows` rows or `spans` spans; answers the
    // rows taken (each a span). Takes none where the short forms cannot
    // carry the rows (placement, a move beyond a byte, rows outside the block
    // or 16 bits) or where the stream has no room left: the caller goes on
    // with Span or SpanRows.
    template <class Source>
    [[gnu::noinline]] DWORD SpanMoves(LONG y, LONG rows, DWORD spans, const LONG (&dx)[4], const LONG (&dx2)[4], Source& source) {
        if (wPlaceFlags != 0 || bTerminated || !s8.pbData || sY != y || rows <= 0 || spans == 0 ||
            y < FirstRow() || static_cast<long long>(y) + rows - 1 > LastRow() ||
            static_cast<long long>(y) + rows - 1 > 32767)
            return 0;
        // Per pair: the code with both deltas and, in the top byte, its
        // length; and both column moves in one sum (dx2 in the high half).
        struct Move {
            uint32_t code;
            long long columns;
        } moves[4];
        for (int k = 0; k < 4; ++k) {
            if (dx[k] < -128 || dx[k] > 127 || dx2[k] < -128 || dx2[k] > 127) return 0;
            const bool same = dx[k] == 0 && dx2[k] == 0;
            moves[k].code = (same ? RPL_SPAN : RPL_SPAN_REL) | (static_cast<uint32_t>(dx[k]) & 0xFFu) << 8 |
                            (static_cast<uint32_t>(dx2[k]) & 0xFFu) << 16 | (same ? 1u : 3u) << 24;
            moves[k].columns = static_cast<long long>(dx2[k]) * 0x100000000LL + dx[k];
        }
        Source next = source;
        DWORD pos = s8.wWritePos, taken = 0;
        long long columns = 0;
        for (;;) {
            // Rows this pass may take: no more than asked, than the spans
            // left, than the room holds at three bytes a row (the trailer
            // kept, as Span keeps it), nor than keep the columns within 16
            // bits at a byte's move a row.
            const DWORD room = s8.wCapacity;
            if (room < 3 + kTrailerRoom || pos > room - (3 + kTrailerRoom)) break;
            const long long sx = sX + static_cast<int32_t>(static_cast<uint32_t>(columns));
            const long long sx2 = sX2 + (columns - static_cast<int32_t>(static_cast<uint32_t>(columns))) / 0x100000000LL;
            long long n = std::min<long long>(rows - static_cast<LONG>(taken), spans - taken);
            n = std::min<long long>(n, (room - (3 + kTrailerRoom) - pos) / 3 + 1);
            n = std::min<long long>(n, std::min<long long>(sx + 32768, 32767 - sx2) / 128);
            if (n <= 0) break;
            BYTE* const out = s8.pbData;
            long long i = 0;
            for (; i < n; ++i) {
                const LONG k = next.Pick();
                if (k < 0) break;
                // The bytes past the code's length lie in the room above.
                std::memcpy(out + pos, &moves[k].code, 4);
                pos += moves[k].code >> 24;
                columns += moves[k].columns;
            }
            taken += static_cast<DWORD>(i);
            // Out of rows, spans or a row not given; out of room the
            // caller's next Span grows the stream.
            if (i < n) break;
        }
        const LONG movedX = static_cast<int32_t>(static_cast<uint32_t>(columns));
        const LONG movedX2 = static_cast<LONG>((columns - movedX) / 0x100000000LL);
        s8.wUsed = s8.wWritePos = static_cast<WORD>(pos);
        sX = static_cast<SHORT>(sX + movedX), sX2 = static_cast<SHORT>(sX2 + movedX2);
        sY = static_cast<SHORT>(y + static_cast<LONG>(taken));
        source = next;
        return taken;
    }
    BOOL Line(LONG x1, LONG y1, LONG x2, LONG y2);
    BOOL SliceLine(const RUN_SLICE_RECORD& record);
    BOOL Rect(LONG top, LONG left, LONG bottom, LONG right);
    // With rows given, they follow in the same record; without, the caller
    // appends rows x words items with AppendItems (room is kept for them).
    BOOL Bitmap(BYTE k, WORD w, WORD rows, LONG x, LONG y, const BYTE* rowData = nullptr);
    // Bitmap without rows followed by AppendItemRoom for its rows, in one
    // step, for at least one row of at least one dot: the rows' room,
    // written whole by the caller; null when either would fail. The same
    // bytes and writer's state as the two.
    BYTE* BitmapRows(BYTE k, WORD w, WORD rows, LONG x, LONG y);
    BOOL DrawBitmapResource(LONG x, LONG y, WORD id);
    BOOL BitmapColumn(BYTE k, WORD n, LONG x, LONG y, const BYTE* bytes);
    BOOL End();
    BOOL AppendItems(RPL_STREAM stream, const void* bytes, DWORD count);
    // As AppendItems, the items written whole by the caller through the
    // answer. Null: nothing appended.
    BYTE* AppendItemRoom(RPL_STREAM stream, DWORD count);

    // Asked for every record drawing adds: kept inline.
    DWORD Size() const { return sizeof(RPL_HEADER) + 4u * s32.Count() + 2u * s16.Count() + s8.Count(); }
    static BOOL IsFull(const RplBlock* block) { return IsFullFor(block, 0); }
    static BOOL IsFullFor(const RplBlock* block, DWORD extra) {
        return !block || block->Size() + RPL_FULL_MARGIN + extra > RPL_STREAM_LIMIT;
    }
    // The most bytes one Span adds (row, column and end column set
    // absolute, then the span code).
    static constexpr DWORD kMaxSpanBytes = 4 + 3 * 2;
    // How many spans can follow before IsFull may turn TRUE: a caller
    // writing only spans need not ask IsFull again before then.
    DWORD SpansBeforeFull() const {
        const DWORD size = Size();
        return size + RPL_FULL_MARGIN >= RPL_STREAM_LIMIT ? 0 : (RPL_STREAM_LIMIT - RPL_FULL_MARGIN - size) / kMaxSpanBytes;
    }

    void SetPlacement(WORD flags, SHORT xOffset, SHORT yOffset) {
        wPlaceFlags = flags;
        sXOffset = xOffset;
        sYOffset = yOffset;
    }
    // Before anything is recorded: takes the streams' room of a block that
    // is done with (GrowArray::TakeRoomOf).
    void TakeRoomOf(RplBlock* done);
    // Counts a resource that the block draws (see DrawBitmapResource).
    void CountResource(DWORD bytes);

    WORD FirstRow() const { return GetBE16(header.abFirstRow); }
    WORD LastRow() const { return GetBE16(header.abLastRow); }
    GrowArray& Stream(RPL_STREAM stream) { return stream == RPL_STREAM32 ? s32 : stream == RPL_STREAM16 ? s16 : s8; }

    RPL_HEADER header{};
    GrowArray s32;
    GrowArray s16;
    GrowArray s8;
    // Writer's state: what the reader holds after the records so far.
    SHORT sX = RPL_WRITER_START_POS;
    SHORT sY = RPL_WRITER_START_POS;
    SHORT sX2 = RPL_WRITER_START_POS;
    BYTE bRop = RPL_START_ROP;
    BYTE bStyle = 0;
    WORD wPattern = RPL_START_PATTERN;
    WORD wResourceCount = 0;
    DWORD dwResourceBytes = 0;
    WORD wPlaceFlags = 0;
    SHORT sXOffset = 0;
    SHORT sYOffset = 0;

private:
    friend class DisplayListObject;
    struct Pending;
    RplBlock(DisplayListHost* host, WORD firstRow, WORD lastRow);
    // With the room of each stream given (null: the initial room is made).
    RplBlock(DisplayListHost* host, WORD firstRow, WORD lastRow, GrowArray* const room[3]);

    BOOL Commit(const Pending& p);
    bool Place(LONG& x, LONG& y) const;
    // A bitmap record (placed position, rows to follow) written the short
    // way when it can be; false: nothing written.
    bool ShortBitmap(BYTE k, WORD w, WORD rows, LONG x, LONG y, DWORD bytes);
    bool RowInBand(LONG y) const { return y >= FirstRow() && y <= LastRow(); }

    bool bTerminated = false;  // pad and end code appended

public:
    // Room kept in the opcode stream for the pad and end codes of Serialize.
    static constexpr DWORD kTrailerRoom = 2;
};

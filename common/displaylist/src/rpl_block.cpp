#include <algorithm>
#include <cstring>
#include <new>

#include "displaylist/display_list.h"

namespace {

constexpr LONG kShortMin = -32768;
constexpr LONG kShortMax = 32767;

bool FitsShort(LONG v) { return v >= kShortMin && v <= kShortMax; }
bool FitsDelta(LONG d) { return d >= -128 && d <= 127; }

}  // namespace

// One record being built: its bytes for each stream and the writer's state
// after it. Nothing reaches the block until Commit has room for all of it.
struct RplBlock::Pending {
    BYTE b8[32];
    DWORD n8 = 0;
    BYTE b16[32];
    DWORD n16 = 0;  // bytes
    const BYTE* tail8 = nullptr;   // appended after b8
    DWORD nTail8 = 0;
    const BYTE* tail32 = nullptr;  // appended to the 32-bit stream
    DWORD nTail32 = 0;             // bytes
    DWORD reserve32 = 0;           // bytes of 32-bit items the caller appends next
    SHORT x, y, x2;
    BYTE rop, style;
    WORD pattern;

    explicit Pending(const RplBlock& b)
        : x(b.sX), y(b.sY), x2(b.sX2), rop(b.bRop), style(b.bStyle), pattern(b.wPattern) {}

    void Op(BYTE v) { b8[n8++] = v; }
    void Op(BYTE a, BYTE b) { Op(a), Op(b); }
    void Op(BYTE a, BYTE b, BYTE c) { Op(a), Op(b), Op(c); }
    void Word(LONG v) {
        PutBE16(b16 + n16, static_cast<WORD>(v));
        n16 += 2;
    }

    // The shortest move of one coordinate: nothing, the s8 delta or the
    // absolute BE16 value.
    void Coordinate(SHORT& tracked, LONG value, BYTE setCode, BYTE moveCode) {
        LONG d = value - tracked;
        if (d == 0) return;
        if (FitsDelta(d))
            Op(moveCode, static_cast<BYTE>(d));
        else
            Op(setCode), Word(value);
        tracked = static_cast<SHORT>(value);
    }
    void Row(LONG v) { Coordinate(y, v, RPL_SET_Y, RPL_MOVE_Y); }
    void RowColumn(LONG yv, LONG xv) { Row(yv), Coordinate(x, xv, RPL_SET_X, RPL_MOVE_X); }
    void RowColumns(LONG yv, LONG xv, LONG x2v) { RowColumn(yv, xv), Coordinate(x2, x2v, RPL_SET_X2, RPL_MOVE_X2); }
    void Select(WORD id) {
        if (id >= 256)
            Op(RPL_SELECT_ID16), Word(id);
        else
            Op(RPL_SELECT_ID8, static_cast<BYTE>(id));
    }
};

namespace {

// Each stream with the room a fresh block starts with.
GrowArray* const kFreshRoom[3] = {nullptr, nullptr, nullptr};

}  // namespace

RplBlock::RplBlock(DisplayListHost* host, WORD firstRow, WORD lastRow) : RplBlock(host, firstRow, lastRow, kFreshRoom) {}

RplBlock::RplBlock(DisplayListHost* host, WORD firstRow, WORD lastRow, GrowArray* const room[3])
    : DisplayListObject(host),
      s32(host, 4, kGrowthStep, kInitialItems, room[0]),
      s16(host, 2, kGrowthStep, kInitialItems, room[1]),
      s8(host, 1, kGrowthStep, kInitialItems, room[2]) {
    wPartCount = RPL_PART_COUNT;
    wType = HRE_RPL;
    dwId = RPL_BLOCK_ID;
    PutBE32(header.abId, RPL_BLOCK_ID);
    PutBE16(header.abType, HRE_RPL);
    PutBE16(header.abFirstRow, firstRow);
    PutBE16(header.abLastRow, lastRow);
}

RplBlock* RplBlock::Renew(RplBlock* done, WORD band, WORD bandHeight, WORD pageHeight) {
    if (!done) return nullptr;
    DisplayListHost* host = done->pHost;
    const DWORD first = static_cast<DWORD>(band) * bandHeight;
    if (!host || bandHeight == 0 || first >= pageHeight) {
        Destroy(done);
        return nullptr;
    }
    const DWORD last = std::min<DWORD>(first + bandHeight - 1, pageHeight - 1u);
    // TakeRoomOf takes a stream's room only when larger than a fresh one's;
    // the rest goes with the done block.
    RplBlock& d = *done;
    GrowArray kept[3] = {{host, 4, kGrowthStep, 0}, {host, 2, kGrowthStep, 0}, {host, 1, kGrowthStep, 0}};
    GrowArray* streams[3] = {&d.s32, &d.s16, &d.s8};
    GrowArray* room[3] = {};
    for (int i = 0; i < 3; ++i)
        if (streams[i]->wCapacity > kInitialItems) {
            kept[i].TakeRoomOf(*streams[i]);
            room[i] = &kept[i];
        }
    done->~RplBlock();
    // As fresh global memory is.
    std::memset(static_cast<void*>(done), 0, sizeof(RplBlock));
    return new (done) RplBlock(host, static_cast<WORD>(first), static_cast<WORD>(last), room);
}

RplBlock* RplBlock::Create(DisplayListHost* host, WORD band, WORD bandHeight, WORD pageHeight) {
    DWORD first = static_cast<DWORD>(band) * bandHeight;
    if (bandHeight == 0 || first >= pageHeight) return nullptr;
    DWORD last = std::min<DWORD>(first + bandHeight - 1, pageHeight - 1u);
    return Make<RplBlock>(host, static_cast<WORD>(first), static_cast<WORD>(last));
}

BOOL RplBlock::Commit(const Pending& p) {
    if (bTerminated) return FALSE;
    DWORD add8 = p.n8 + p.nTail8;
    DWORD add32 = p.nTail32 + p.reserve32;
    if (s8.Bytes() + add8 + kTrailerRoom > RPL_STREAM_LIMIT || s16.Bytes() + p.n16 > RPL_STREAM_LIMIT ||
        s32.Bytes() + add32 > RPL_STREAM_LIMIT) {
        pHost->SetOutOfMemory();
        return FALSE;
    }
    if (!s8.Reserve(add8 + kTrailerRoom) || !s16.Reserve(p.n16 / 2) || !s32.Reserve(add32 / 4)) return FALSE;
    s8.Append(p.b8, p.n8);
    s8.Append(p.tail8, p.nTail8);
    s16.Append(p.b16, p.n16 / 2);
    s32.Append(p.tail32, p.nTail32 / 4);
    sX = p.x, sY = p.y, sX2 = p.x2;
    bRop = p.rop, bStyle = p.style, wPattern = p.pattern;
    return TRUE;
}

bool RplBlock::Place(LONG& x, LONG& y) const {
    if (wPlaceFlags & RPL_PLACE_X) x += sXOffset;
    if (wPlaceFlags & RPL_PLACE_Y) y += sYOffset;
    return FitsShort(x) && FitsShort(y);
}

void RplBlock::TakeRoomOf(RplBlock* done) {
    if (!done || done == this) return;
    s32.TakeRoomOf(done->s32);
    s16.TakeRoomOf(done->s16);
    s8.TakeRoomOf(done->s8);
}

void RplBlock::CountResource(DWORD bytes) {
    ++wResourceCount;
    dwResourceBytes += bytes;
}

BOOL RplBlock::SetRow(LONG y) {
    if (!FitsShort(y)) return FALSE;
    Pending p(*this);
    p.Row(y);
    return p.n8 ? Commit(p) : TRUE;
}

BOOL RplBlock::SetRowColumn(LONG y, LONG x) {
    if (!FitsShort(y) || !FitsShort(x)) return FALSE;
    Pending p(*this);
    p.RowColumn(y, x);
    return p.n8 ? Commit(p) : TRUE;
}

BOOL RplBlock::SetRowColumns(LONG y, LONG x, LONG x2) {
    if (!FitsShort(y) || !FitsShort(x) || !FitsShort(x2)) return FALSE;
    Pending p(*this);
    p.RowColumns(y, x, x2);
    return p.n8 ? Commit(p) : TRUE;
}

BOOL RplBlock::SetRopAndPattern(BYTE rop, WORD id) {
    bool ropChanged = rop != bRop, idChanged = id != wPattern;
    if (!ropChanged && !idChanged) return TRUE;
    Pending p(*this);
    if (ropChanged && idChanged)
        p.Op(RPL_SET_ROP_SELECT_ID16, rop), p.Word(id);
    else if (ropChanged)
        p.Op(RPL_SET_ROP, rop);
    else if (idChanged)
        p.Select(id);
    else
        return TRUE;
    p.rop = rop;
    p.pattern = id;
    return Commit(p);
}

BOOL RplBlock::SetStyle(BYTE style) {
    if (style == bStyle) return TRUE;
    Pending p(*this);
    p.Op(RPL_SET_STYLE, style);
    p.style = style;
    return Commit(p);
}

BOOL RplBlock::SpanRecord(LONG y, LONG x, LONG x2) {
    if (wPlaceFlags & RPL_PLACE_X) x2 += sXOffset;
    if (!Place(x, y) || !FitsShort(x2)) return FALSE;
    // The reader neither draws nor steps down for an empty span or a row
    // outside its band; leaving such a span out keeps both sides in step.
    if (x2 <= x || !RowInBand(y)) return TRUE;
    LONG dx = x - sX, dx2 = x2 - sX2, dy = y - sY;
    if (FitsDelta(dx) && FitsDelta(dx2) && FitsDelta(dy) && !bTerminated) {
        // Nothing for the 16-bit stream: the bytes go straight to the
        // opcode stream when it has room for them and the trailer.
        BYTE b[5];
        DWORD n = 0;
        if (dy != 0) b[n++] = RPL_MOVE_Y, b[n++] = static_cast<BYTE>(dy);
        if (dx == 0 && dx2 == 0)
            b[n++] = RPL_SPAN;
        else
            b[n++] = RPL_SPAN_REL, b[n++] = static_cast<BYTE>(dx), b[n++] = static_cast<BYTE>(dx2);
        if (s8.HasRoomFor(n + kTrailerRoom)) {
            s8.Append(b, n);
            sX = static_cast<SHORT>(x), sX2 = static_cast<SHORT>(x2), sY = static_cast<SHORT>(y + 1);
            return TRUE;
        }
    }
    Pending p(*this);
    if (FitsDelta(dx) && FitsDelta(dx2)) {
        p.Row(y);
        if (dx == 0 && dx2 == 0)
            p.Op(RPL_SPAN);
        else
            p.Op(RPL_SPAN_REL, static_cast<BYTE>(dx), static_cast<BYTE>(dx2));
    } else {
        p.RowColumns(y, x, x2);
        p.Op(RPL_SPAN);
    }
    p.x = static_cast<SHORT>(x);
    p.x2 = static_cast<SHORT>(x2);
    p.y = static_cast<SHORT>(y + 1);
    return Commit(p);
}

BOOL RplBlock::Line(LONG x1, LONG y1, LONG x2, LONG y2) {
    if (!Place(x1, y1) || !Place(x2, y2)) return FALSE;
    // The reader ignores a line with an end outside its band and keeps its
    // position; so does the writer.
    if (!RowInBand(y1) || !RowInBand(y2)) return TRUE;
    Pending p(*this);
    p.RowColumn(y1, x1);
    LONG dy = y2 - y1, dx = x2 - x1;
    if (FitsDelta(dy) && FitsDelta(dx))
        p.Op(RPL_LINE_REL, static_cast<BYTE>(dy), static_cast<BYTE>(dx));
    else
        p.Op(RPL_LINE_TO), p.Word(y2), p.Word(x2);
    p.y = static_cast<SHORT>(y2);
    p.x = static_cast<SHORT>(x2);
    return Commit(p);
}

BOOL RplBlock::SliceLine(const RUN_SLICE_RECORD& r) {
    auto step = [](SHORT s) { return s >= -1 && s <= 1; };
    if (!step(r.xSliceStep) || !step(r.ySliceStep) || !step(r.xExtraStep) || !step(r.yExtraStep)) return FALSE;
    // The middle-run count travels as one byte; a longer record would be
    // drawn as a different line.
    if (r.sMiddleRuns < 0 || r.sMiddleRuns > 255) return FALSE;
    Pending p(*this);
    p.RowColumn(r.yStart, r.xStart);
    p.Op(RPL_SLICE_LINE, PackSliceDirections(r.xSliceStep, r.ySliceStep, r.xExtraStep, r.yExtraStep),
         static_cast<BYTE>(r.sMiddleRuns));
    p.Word(r.sErrorTerm), p.Word(r.sDownAdjust), p.Word(r.sUpAdjust);
    p.Word(r.sFirstRun), p.Word(r.sLastRun), p.Word(r.sWholeStep);
    return Commit(p);
}

BOOL RplBlock::Rect(LONG top, LONG left, LONG bottom, LONG right) {
    if (!Place(left, top) || !Place(right, bottom)) return FALSE;
    LONG h = bottom - top, w = right - left;
    if (h < 0 || w < 0) return FALSE;  // an unsigned size cannot carry it
    Pending p(*this);
    p.RowColumn(top, left);
    if (h <= 255 && w <= 255)
        p.Op(RPL_RECT8, static_cast<BYTE>(h), static_cast<BYTE>(w));
    else
        p.Op(RPL_RECT16), p.Word(h), p.Word(w);
    return Commit(p);
}

bool RplBlock::ShortBitmap(BYTE k, WORD w, WORD rows, LONG x, LONG y, DWORD bytes) {
    const LONG dy = y - sY, dx = x - sX;
    if (bTerminated || !FitsDelta(dy) || !FitsDelta(dx)) return false;
    // A glyph's record (rows to follow, near the last one): its bytes go
    // straight into the streams when each has room without growing, within
    // its limit, for the record and the rows. At most 7 opcode bytes; 8 are
    // stored at once.
    BYTE b[8] = {};
    DWORD n = 0;
    if (dy != 0) b[n++] = RPL_MOVE_Y, b[n++] = static_cast<BYTE>(dy);
    if (dx != 0) b[n++] = RPL_MOVE_X, b[n++] = static_cast<BYTE>(dx);
    b[n++] = RPL_BITMAP, b[n++] = 0, b[n++] = k;
    if (s8.Bytes() + n + kTrailerRoom > RPL_STREAM_LIMIT || s16.Bytes() + 4u > RPL_STREAM_LIMIT ||
        s32.Bytes() + bytes > RPL_STREAM_LIMIT || !s8.HasRoomFor(sizeof b + kTrailerRoom) || !s16.HasRoomFor(2) ||
        !s32.HasRoomFor(bytes / 4))
        return false;
    BYTE* ops = s8.AppendFitting(n);
    std::memcpy(ops, b, sizeof b);  // the bytes past n lie in the room checked above
    BYTE* words = s16.AppendFitting(2);
    PutBE16(words, rows), PutBE16(words + 2, w);
    sX = static_cast<SHORT>(x), sY = static_cast<SHORT>(y);
    return true;
}

BOOL RplBlock::Bitmap(BYTE k, WORD w, WORD rows, LONG x, LONG y, const BYTE* rowData) {
    if (!Place(x, y)) return FALSE;
    DWORD bytes = BitmapStride(k, w) * rows;
    if (!rowData && ShortBitmap(k, w, rows, x, y, bytes)) return TRUE;
    Pending p(*this);
    p.RowColumn(y, x);
    p.Op(RPL_BITMAP, 0, k);
    p.Word(rows), p.Word(w);
    if (rowData)
        p.tail32 = rowData, p.nTail32 = bytes;
    else
        p.reserve32 = bytes;
    return Commit(p);
}

BYTE* RplBlock::BitmapRows(BYTE k, WORD w, WORD rows, LONG x, LONG y) {
    const DWORD bytes = BitmapStride(k, w) * rows;
    LONG px = x, py = y;
    // The short way has checked the rows' room too.
    if (bytes && Place(px, py) && ShortBitmap(k, w, rows, px, py, bytes)) return s32.AppendFitting(bytes / 4);
    if (!Bitmap(k, w, rows, x, y)) return nullptr;
    return AppendItemRoom(RPL_STREAM32, bytes / 4);
}

BOOL RplBlock::DrawBitmapResource(LONG x, LONG y, WORD id) {
    // The band's own background is drawn before the band counts it, and
    // already lies in sheet coordinates.
    if (wResourceCount > 0) {
        if (!Place(x, y)) return FALSE;
    } else if (!FitsShort(x) || !FitsShort(y)) {
        return FALSE;
    }
    Pending p(*this);
    p.RowColumn(y, x);
    p.Select(id);
    p.Op(RPL_BITMAP_CUR);
    return Commit(p);
}

BOOL RplBlock::BitmapColumn(BYTE k, WORD n, LONG x, LONG y, const BYTE* bytes) {
    if (!Place(x, y)) return FALSE;
    DWORD count = (static_cast<DWORD>(k) + n + 7) / 8;
    if (count && !bytes) return FALSE;
    Pending p(*this);
    p.RowColumn(y, x);
    p.Op(RPL_BITMAP_ROWS, k);
    p.Word(n);
    p.tail8 = bytes, p.nTail8 = count;
    p.x = static_cast<SHORT>(x - 1);
    return Commit(p);
}

BOOL RplBlock::End() {
    Pending p(*this);
    p.Op(RPL_END);
    return Commit(p);
}

BOOL RplBlock::AppendItems(RPL_STREAM stream, const void* bytes, DWORD count) {
    if (bTerminated) return FALSE;
    GrowArray& s = Stream(stream);
    // Keep the trailer's room in the opcode stream.
    if (stream == RPL_STREAM8 && s.Bytes() + count + kTrailerRoom > RPL_STREAM_LIMIT) {
        pHost->SetOutOfMemory();
        return FALSE;
    }
    return s.Append(bytes, count);
}

BYTE* RplBlock::AppendItemRoom(RPL_STREAM stream, DWORD count) {
    if (bTerminated) return nullptr;
    GrowArray& s = Stream(stream);
    if (stream == RPL_STREAM8 && s.Bytes() + count + kTrailerRoom > RPL_STREAM_LIMIT) {
        pHost->SetOutOfMemory();
        return nullptr;
    }
    return s.AppendRoom(count);
}

DWORD RplBlock::Serialize(HRE_PART* parts) {
    if (!bTerminated) {
        // Every commit left room for these two bytes; only a block whose
        // first allocation failed can lack it.
        if (!s8.Reserve(kTrailerRoom)) return 0;
        if (s8.Count() % 2 == 0) {
            BYTE nop = RPL_NOP;
            s8.Append(&nop, 1);
        }
        BYTE end = RPL_END;
        s8.Append(&end, 1);
        bTerminated = true;
    }
    PutBE16(header.abCount32, s32.Count());
    PutBE16(header.abCount16, s16.Count());
    PutBE16(header.abCount8, s8.Count());
    parts[0] = {0, sizeof(RPL_HEADER), reinterpret_cast<const BYTE*>(&header)};
    parts[1] = {0, s32.Bytes(), s32.Data()};
    parts[2] = {0, s16.Bytes(), s16.Data()};
    parts[3] = {0, s8.Bytes(), s8.Data()};
    return Size();
}

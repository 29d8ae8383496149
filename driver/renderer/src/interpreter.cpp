// The record interpreter: runs one record block into the band bitmap.
// Every operand is read through a bounded stream; a block whose streams run
// out ends there, as does an unknown opcode or a failed selection.
#include "renderer_internal.h"

// The hollow brush draws nothing: each ROP becomes the one it is when the
// pattern leaves everything to the destination and source.
const BYTE aubRP_NullBrushRopTranslate[256] = {
    0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xAA,
    0x11, 0x11, 0x22, 0x11, 0x44, 0x11, 0xEE, 0x77, 0x88, 0x11, 0xEE, 0xBB, 0xEE, 0xDD, 0xEE, 0x11,
    0x22, 0x11, 0x22, 0x22, 0x44, 0xDD, 0x22, 0x77, 0x88, 0xDD, 0x22, 0xBB, 0x22, 0xDD, 0xEE, 0x22,
    0x33, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0x33,
    0x44, 0x11, 0x22, 0x44, 0x44, 0x44, 0x44, 0x77, 0x88, 0xBB, 0x44, 0xBB, 0x44, 0xDD, 0xEE, 0x44,
    0x55, 0x11, 0x22, 0x55, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0x55,
    0x66, 0x11, 0x22, 0x66, 0x44, 0x66, 0x66, 0x77, 0x88, 0x99, 0x66, 0xBB, 0x66, 0xDD, 0xEE, 0x66,
    0x77, 0x11, 0x22, 0x77, 0x44, 0x77, 0x77, 0x77, 0x88, 0x77, 0x77, 0xBB, 0x77, 0xDD, 0xEE, 0x77,
    0x88, 0x11, 0x22, 0x88, 0x44, 0x77, 0x88, 0x77, 0x88, 0x88, 0x88, 0xBB, 0x88, 0xDD, 0xEE, 0x88,
    0x99, 0x11, 0x22, 0x99, 0x44, 0x99, 0x66, 0x77, 0x88, 0x99, 0x99, 0xBB, 0x99, 0xDD, 0xEE, 0x99,
    0xAA, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xAA, 0xDD, 0xEE, 0xAA,
    0xBB, 0x11, 0x22, 0xBB, 0x44, 0xBB, 0x44, 0x77, 0x88, 0xBB, 0xBB, 0xBB, 0xBB, 0xDD, 0xEE, 0xBB,
    0xCC, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xCC, 0xBB, 0xCC, 0xDD, 0xEE, 0xCC,
    0xDD, 0x11, 0x22, 0xDD, 0x44, 0xDD, 0x22, 0x77, 0x88, 0xDD, 0xDD, 0xBB, 0xDD, 0xDD, 0xEE, 0xDD,
    0xEE, 0x11, 0x22, 0x11, 0x44, 0x11, 0xEE, 0x77, 0x88, 0xEE, 0xEE, 0xBB, 0xEE, 0xDD, 0xEE, 0xEE,
    0xAA, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF,
};

namespace {

// Built-in slots of the handle being executed.
const HRE_RESDIR_SLOT* gWhiteSlot = nullptr;
const HRE_RESDIR_SLOT* gHollowSlot = nullptr;

// A bounded stream of a block.
struct Stream {
    const BYTE* p = nullptr;
    const BYTE* end = nullptr;

    bool Take(size_t n, const BYTE*& out) {
        if (static_cast<size_t>(end - p) < n) return false;
        out = p;
        p += n;
        return true;
    }
};

class Reader {
public:
    Stream s32, s16, s8;
    // The end of the memory the 32-bit stream lies in: bitmap rows in the
    // stream may be read a word at a time up to it.
    const BYTE* limit32 = nullptr;
    bool ok = true;

    BYTE U8() {
        const BYTE* b;
        if (!ok || !s8.Take(1, b)) return Fail();
        return *b;
    }
    SHORT S8() { return static_cast<signed char>(U8()); }
    WORD U16() {
        const BYTE* b;
        if (!ok || !s16.Take(2, b)) return Fail();
        return GetBE16(b);
    }
    SHORT S16() { return static_cast<SHORT>(U16()); }
    DWORD U32() {
        const BYTE* b;
        if (!ok || !s32.Take(4, b)) return Fail();
        return GetBE32(b);
    }
    const BYTE* Bytes8(size_t n) {
        const BYTE* b = nullptr;
        if (!ok || !s8.Take(n, b)) Fail();
        return ok ? b : nullptr;
    }
    const BYTE* Words32(size_t n) {
        const BYTE* b = nullptr;
        if (!ok || n > SIZE_MAX / 4 || !s32.Take(n * 4, b)) Fail();
        return ok ? b : nullptr;
    }

private:
    BYTE Fail() {
        ok = false;
        return 0;
    }
};

SHORT Add16(SHORT a, LONG b) { return static_cast<SHORT>(static_cast<LONG>(a) + b); }

bool RowInBand(LONG y) { return y >= 0 && y < PRT_Max_Y; }

void Fill(LONG x, LONG y, LONG w, LONG h) {
    RP_BITMAP1TO1(0, y, x, 0, h, w, nullptr, lpgREState->abPattern, ubRP_Rop);
}

void DrawSliced(RP_SLICE* record) {
    HRE_RENDER_STATE* s = lpgREState;
    const BOOL penBlack = s->lpPatternSlot != gWhiteSlot;
    if (!StyleLineDraw(record, s->ubStyle, ubRP_RawRop, penBlack)) RP_LineEE_Draw(record);
}

// A line from the current position; drawn and followed only when both of
// its rows lie in the band.
void LineTo(LONG x, LONG y) {
    HRE_RENDER_STATE* s = lpgREState;
    if (!RowInBand(s->sY) || !RowInBand(static_cast<SHORT>(y))) return;
    RP_SliceLine(s->sX, s->sY, static_cast<SHORT>(x), static_cast<SHORT>(y), &RP_Slice, s->ubStyle);
    DrawSliced(&RP_Slice);
    s->sX = static_cast<SHORT>(x);
    s->sY = static_cast<SHORT>(y);
}

// A glyph record of the current font, or null when the code has none.
const BYTE* FindGlyph(const HRE_RESDIR_SLOT* font, DWORD code, WORD& rows, WORD& width, DWORD& cbRows) {
    const HRE_PART* parts = font->pParts;
    if (font->cParts == 1) {
        // One part: a BE16 offset table at byte 8 that ends where the glyph
        // of code 0 begins.
        const BYTE* base = parts[0].pData;
        const DWORD len = parts[0].wLength;
        if (len < sizeof(RES_FONT_HEADER) + 2) return nullptr;
        const DWORD first = GetBE16(base + sizeof(RES_FONT_HEADER));
        const DWORD count = first > sizeof(RES_FONT_HEADER) ? (first - sizeof(RES_FONT_HEADER)) / 2 : 0;
        if (code >= count) return nullptr;
        const DWORD entry = sizeof(RES_FONT_HEADER) + 2 * code;
        if (entry + 2 > len) return nullptr;
        const DWORD off = GetBE16(base + entry);
        if (off + sizeof(RES_GLYPH_HEADER) > len) return nullptr;
        rows = GetBE16(base + off);
        width = GetBE16(base + off + 2);
        cbRows = len - off - static_cast<DWORD>(sizeof(RES_GLYPH_HEADER));
        return base + off + sizeof(RES_GLYPH_HEADER);
    }
    // Several parts: 2c + 2 holds the glyph header, 2c + 3 its rows.
    const DWORD head = 2 * code + 2;
    if (head + 1 >= font->cParts) return nullptr;
    if (parts[head].wLength < sizeof(RES_GLYPH_HEADER) || !parts[head].pData) return nullptr;
    rows = GetBE16(parts[head].pData);
    width = GetBE16(parts[head].pData + 2);
    cbRows = parts[head + 1].wLength;
    return parts[head + 1].pData;
}

// FALSE ends the block (no current font).
bool DrawGlyph(DWORD code) {
    HRE_RENDER_STATE* s = lpgREState;
    if (!s->lpFont) return false;
    WORD rows = 0, width = 0;
    DWORD cbRows = 0;
    const BYTE* data = FindGlyph(s->lpFont, code, rows, width, cbRows);
    if (!data && code != 1) data = FindGlyph(s->lpFont, 1, rows, width, cbRows);
    if (!data) return true;
    const DWORD stride = BitmapStride(0, width);
    if (static_cast<uint64_t>(rows) * stride > cbRows) return true;  // rows cut short: nothing drawn
    RP_BITMAP1TO1(0, s->sY, s->sX, static_cast<LONG>(stride / 4), rows, width, data, s->abPattern, ubRP_Rop,
                  data + cbRows);
    return true;
}

// The streams of a block, bounded by its header and its parts.
void OpenStreams(const HRE_RPL_NODE* node, Reader& r) {
    const HRE_PART* parts = node->pParts;
    const auto* hdr = reinterpret_cast<const RPL_HEADER*>(parts[0].pData);
    const size_t c32 = static_cast<size_t>(GetBE16(hdr->abCount32)) * 4;
    const size_t c16 = static_cast<size_t>(GetBE16(hdr->abCount16)) * 2;
    auto bounded = [](const BYTE* p, size_t have, size_t want) {
        Stream s;
        s.p = p;
        s.end = p ? p + (want < have ? want : have) : p;
        return s;
    };
    if (node->cParts > 1) {
        r.s32 = bounded(parts[1].pData, parts[1].wLength, c32);
        r.limit32 = parts[1].pData ? parts[1].pData + parts[1].wLength : nullptr;
        r.s16 = bounded(parts[2].pData, parts[2].wLength, c16);
        r.s8 = bounded(parts[3].pData, parts[3].wLength, parts[3].wLength);
        return;
    }
    const BYTE* p = parts[0].pData + sizeof(RPL_HEADER);
    const BYTE* end = parts[0].pData + parts[0].wLength;
    size_t left = static_cast<size_t>(end - p);
    r.s32 = bounded(p, left, c32);
    r.limit32 = end;
    p = r.s32.end;
    left = static_cast<size_t>(end - p);
    r.s16 = bounded(p, left, c16);
    p = r.s16.end;
    // The opcode stream takes the rest of the part (nothing when the other
    // streams already reach its end).
    r.s8 = bounded(p, static_cast<size_t>(end - p), static_cast<size_t>(end - p));
}

// One opcode; FALSE ends the block.
bool Execute(BYTE op, Reader& r, const HRE_HANDLE* h, WORD firstRow) {
    HRE_RENDER_STATE* s = lpgREState;
    switch (op) {
    case RPL_SET_Y: s->sY = static_cast<SHORT>(r.U16() - firstRow); break;
    case RPL_MOVE_Y: s->sY = Add16(s->sY, r.S8()); break;
    case RPL_SET_X: s->sX = r.S16(); break;
    case RPL_MOVE_X: s->sX = Add16(s->sX, r.S8()); break;
    case RPL_SET_X2: s->sX2 = r.S16(); break;
    case RPL_MOVE_X2: s->sX2 = Add16(s->sX2, r.S8()); break;
    case RPL_SELECT_ID32:
    case RPL_SELECT_ID16:
    case RPL_SELECT_ID8: {
        const DWORD id = op == RPL_SELECT_ID32 ? r.U32() : op == RPL_SELECT_ID16 ? r.U16() : r.U8();
        if (!r.ok || !SelectResource(lprhMAPuid(h, id))) return false;
        break;
    }
    case RPL_NOP: break;
    case RPL_SET_ROP: {
        const BYTE rop = r.U8();
        if (r.ok) RP_NewRop(rop, s->lpPatternSlot);
        break;
    }
    case RPL_SET_STYLE: s->ubStyle = r.U8(); break;
    case RPL_SKIP: {
        r.U8();
        r.Bytes8(r.U8());
        break;
    }
    case RPL_SKIP16:
        r.U8();
        r.U16();
        break;
    case RPL_SET_ROP_SELECT_ID16: {
        // The byte is only stored; selecting a pattern prepares it.
        const BYTE rop = r.U8();
        const WORD id = r.U16();
        if (!r.ok) return false;
        ubRP_RawRop = rop;
        if (!SelectResource(lprhMAPuid(h, id))) return false;
        break;
    }
    case RPL_SET_PARAM: s->wStylePhase = r.U16(); break;
    case RPL_LINE_TO: {
        const WORD y = r.U16();
        const SHORT x = r.S16();
        if (r.ok) LineTo(x, static_cast<SHORT>(y - firstRow));
        break;
    }
    case RPL_LINE_REL: {
        const SHORT dy = r.S8(), dx = r.S8();
        if (r.ok) LineTo(Add16(s->sX, dx), Add16(s->sY, dy));
        break;
    }
    case RPL_POLYLINE: {
        for (int n = r.U8(); n > 0 && r.ok; --n) {
            const WORD y = r.U16();
            const SHORT x = r.S16();
            if (r.ok) LineTo(x, static_cast<SHORT>(y - firstRow));
        }
        break;
    }
    case RPL_POLYLINE_REL: {
        for (int n = r.U8(); n > 0 && r.ok; --n) {
            const SHORT dy = r.S8(), dx = r.S8();
            if (r.ok) LineTo(Add16(s->sX, dx), Add16(s->sY, dy));
        }
        break;
    }
    case RPL_SLICE_LINE: {
        const BYTE dirs = r.U8();
        const BYTE middle = r.U8();
        SHORT v[6];
        for (SHORT& x : v) x = r.S16();
        if (!r.ok) return false;
        // A field of 3 would be a step of 2: no line walks like that.
        for (int shift = 0; shift < 8; shift += 2)
            if (((dirs >> shift) & 3) == 3) return false;
        RP_SLICE& rec = RP_Slice;
        rec.xStart = rec.xEnd = s->sX;
        rec.yStart = rec.yEnd = s->sY;
        rec.xSliceStep = SliceStepFromField(dirs, 6);
        rec.ySliceStep = SliceStepFromField(dirs, 4);
        rec.xExtraStep = SliceStepFromField(dirs, 2);
        rec.yExtraStep = SliceStepFromField(dirs, 0);
        rec.lMiddleRuns = middle;
        rec.lErrorTerm = v[0];
        rec.lDownAdjust = v[1];
        rec.lUpAdjust = v[2];
        rec.lFirstRun = v[3];
        rec.lLastRun = v[4];
        rec.lWholeStep = v[5];
        // The record's length only moves a dash style's phase on; counting
        // it takes a pass over the middle runs.
        if (StyleHasCycle(s->ubStyle)) GetTotalPixels(&rec);
        DrawSliced(&rec);
        break;
    }
    case RPL_STYLE_POS: r.U16(); break;
    case RPL_SPAN:
    case RPL_SPAN_REL: {
        if (op == RPL_SPAN_REL) {
            const SHORT dx = r.S8(), dx2 = r.S8();
            if (!r.ok) return false;
            s->sX = Add16(s->sX, dx);
            s->sX2 = Add16(s->sX2, dx2);
        }
        const LONG width = static_cast<LONG>(s->sX2) - s->sX;
        if (RowInBand(s->sY) && width > 0) {
            RP_FillSpan(s->sX, s->sY, width);
            s->sY = Add16(s->sY, 1);
        }
        break;
    }
    case RPL_RECT8:
    case RPL_RECT16: {
        LONG hgt, wid;
        if (op == RPL_RECT8) {
            hgt = r.U8();
            wid = r.U8();
        } else {
            hgt = r.U16();
            wid = r.U16();
        }
        if (!r.ok) return false;
        const LONG y = s->sY;
        if (y >= 0 && y <= PRT_Max_Y && y + hgt >= 0 && y + hgt <= PRT_Max_Y && wid > 0) Fill(s->sX, y, wid, hgt);
        break;
    }
    case RPL_BITMAP: {
        r.U8();
        const LONG k = r.U8();
        const LONG rows = r.U16(), w = r.U16();
        const LONG words = (k + w + 31) / 32;
        const BYTE* data = r.Words32(static_cast<size_t>(rows) * words);
        if (!r.ok) return false;
        RP_BITMAP1TO1(k, s->sY, s->sX + k, words, rows, w, data, s->abPattern, ubRP_Rop, r.limit32);
        break;
    }
    case RPL_BITMAP_CUR: {
        if (!s->lpBitmapHeader) break;
        const auto* hdr = reinterpret_cast<const RES_BITMAP_HEADER*>(s->lpBitmapHeader);
        const LONG k = hdr->bFirstBit, rows = GetBE16(hdr->abRows), w = GetBE16(hdr->abWidth);
        const LONG words = static_cast<LONG>(BitmapStride(k, w) / 4);
        // A resource whose rows are the band itself is not drawn onto it.
        const BYTE* band = PRT_FrameStart;
        const BYTE* bandEnd = band + static_cast<size_t>(PRT_BytesPerScanLine) * PRT_Max_Y;
        const BYTE* rowsEnd = s->lpBitmapRows + s->cbBitmapRows;
        if (s->lpBitmapRows < bandEnd && rowsEnd > band) break;
        RP_BITMAP1TO1(k, s->sY, s->sX + k, words, rows, w, s->lpBitmapRows, s->abPattern, ubRP_Rop, rowsEnd);
        break;
    }
    case RPL_BITMAP_ROWS: {
        const LONG k = r.U8();
        const LONG n = r.U16();
        const BYTE* bytes = r.Bytes8(static_cast<size_t>((k + n + 7) / 8));
        if (!r.ok) return false;
        if (s->sY - n + 1 >= 0 && s->sY < PRT_Max_Y) RP_BITMAPV(s->sY, s->sX, k, n, bytes);
        s->sX = Add16(s->sX, -1);
        break;
    }
    case RPL_GLYPH8: {
        const BYTE code = r.U8();
        if (!r.ok || !DrawGlyph(code)) return false;
        break;
    }
    case RPL_GLYPH16: {
        const WORD code = r.U16();
        if (!r.ok || !DrawGlyph(code)) return false;
        break;
    }
    case RPL_GLYPH8_REL:
    case RPL_GLYPH16_REL: {
        const SHORT dy = r.S8(), dx = r.S8();
        const DWORD code = op == RPL_GLYPH8_REL ? r.U8() : r.U16();
        if (!r.ok) return false;
        s->sY = Add16(s->sY, dy);
        s->sX = Add16(s->sX, dx);
        if (!DrawGlyph(code)) return false;
        break;
    }
    case RPL_GLYPH_STRING: {
        for (int n = r.U8(); n > 0; --n) {
            const SHORT dy = r.S8(), dx = r.S8();
            const BYTE code = r.U8();
            if (!r.ok) return false;
            s->sY = Add16(s->sY, dy);
            s->sX = Add16(s->sX, dx);
            if (!DrawGlyph(code)) return false;
        }
        break;
    }
    case RPL_WEDGE:
    case RPL_WEDGE_SHORT: {
        LONG dx, dx2, hgt;
        if (op == RPL_WEDGE) {
            dx = r.S16();
            dx2 = r.S16();
            hgt = r.S16();
        } else {
            dx = r.S8();
            dx2 = r.S8();
            hgt = r.U8();
        }
        if (!r.ok) return false;
        if (RowInBand(s->sY) && s->sY + hgt >= 0 && s->sY + hgt <= PRT_Max_Y) {
            RP_FillWedge(dx, dx2, hgt, s->abPattern);
            s->sY = Add16(s->sY, hgt);
            s->sX = Add16(s->sX, dx);
            s->sX2 = Add16(s->sX2, dx2);
        }
        break;
    }
    default:
        return false;
    }
    return r.ok;
}

// The spans and row moves that follow a span of a pattern of one byte (a
// black or solid grey pen, most of what filled lines draw), with the
// position held in registers: the same rows, columns and bytes as the
// record loop of DoRPL and RP_SPAN_FILL::Fill give them, one record at a
// time. Stops at the first other record, or one whose operands the stream
// does not hold, and answers where it stopped.
//
// While three bytes of the stream remain, both span records are read
// alike without a branch between them (a span moves its columns by
// nothing), since the two alternate without a pattern a processor could
// learn.
// Kept out of DoRPL: inlined there it shared the record loop's registers
// and kept its own on the stack.
__attribute__((noinline)) const BYTE* SolidSpanRun(const RP_SPAN_FILL& fill, const BYTE* p, const BYTE* end,
                                                   HRE_RENDER_STATE* s) {
    static_assert(RPL_SPAN_REL == (RPL_SPAN | 1), "span records told apart by their low bit");
    SHORT x = s->sX, x2 = s->sX2, y = s->sY;
    BYTE* const frame = fill.pbFrame;
    const DWORD stride = fill.cbStride;
    const LONG maxX = fill.lMaxX, maxY = fill.lMaxY;
    const BYTE ink = fill.bSolidByte;
    auto paint = [&] {
        if (x2 <= x || y < 0 || y >= maxY) return;
        const LONG left = x > 0 ? x : 0, right = x2 < maxX ? x2 : maxX;
        if (right > left)
            RP_PaintSolidRow(frame + static_cast<size_t>(y) * stride, stride, left, right, ink);
        y = Add16(y, 1);
    };
    while (end - p >= 3) {
        const BYTE op = *p;
        if ((op & 0xFE) == RPL_SPAN) {
            const int rel = op & 1, keep = -rel;
            x = Add16(x, static_cast<signed char>(p[1]) & keep);
            x2 = Add16(x2, static_cast<signed char>(p[2]) & keep);
            p += 1 + 2 * rel;
            paint();
        } else if (op == RPL_MOVE_Y) {
            y = Add16(y, static_cast<signed char>(p[1]));
            p += 2;
        } else {
            break;
        }
    }
    // The stream's last two bytes hold plain spans or one row move at most.
    for (; p < end && (*p == RPL_SPAN || (*p == RPL_MOVE_Y && end - p >= 2)); p += *p == RPL_SPAN ? 1 : 2) {
        if (*p == RPL_SPAN)
            paint();
        else
            y = Add16(y, static_cast<signed char>(p[1]));
    }
    s->sX = x, s->sX2 = x2, s->sY = y;
    return p;
}

}  // namespace

BYTE RP_PrepareRop(BYTE rop) {
    BYTE reversed = 0;
    for (int i = 0; i < 8; ++i)
        if (rop & (1u << i)) reversed |= static_cast<BYTE>(0x80u >> i);
    return static_cast<BYTE>(~reversed);
}

void RP_NewRop(BYTE rop, const HRE_RESDIR_SLOT* pattern) {
    ubRP_RawRop = rop;
    if (pattern && pattern == gHollowSlot) rop = aubRP_NullBrushRopTranslate[rop];
    // The expanded pattern does not depend on the operation, so it stays.
    ubRP_Rop = RP_PrepareRop(rop);
}

void DoRPL(HRE_HANDLE* h, const HRE_RPL_NODE* node) {
    HRE_RENDER_STATE* s = lpgREState;
    const auto* hdr = reinterpret_cast<const RPL_HEADER*>(node->pParts[0].pData);
    const WORD firstRow = GetBE16(hdr->abFirstRow);
    Reader r;
    OpenStreams(node, r);

    gWhiteSlot = BuiltinSlot(h, RPL_PATTERN_WHITE);
    gHollowSlot = BuiltinSlot(h, RPL_PATTERN_HOLLOW);
    uiRP_PatternPhase = firstRow & 31;
    s->sX = 0;
    s->sY = static_cast<SHORT>(-static_cast<LONG>(firstRow));
    s->sX2 = 0;
    s->ubStyle = 0;
    s->wStylePhase = 0;
    s->lpBitmapHeader = nullptr;
    s->lpBitmapRows = nullptr;
    s->cbBitmapRows = 0;
    s->lpFont = nullptr;
    s->lpPatternSlot = nullptr;
    SelectResource(lprhMAPuid(h, RPL_PATTERN_BLACK));
    RP_NewRop(RPL_START_ROP, s->lpPatternSlot);

    // Spans, most of a filled area's records, and the row moves between
    // them are taken here without the dispatch; they do what Execute does
    // with them. A run of them shares one look-up of the operation,
    // pattern and band, made again after any other record.
    RP_SPAN_FILL fill;
    bool fillReady = false;
    while (r.s8.p < r.s8.end) {
        const BYTE op = *r.s8.p++;
        if (op == RPL_SPAN_REL && r.s8.end - r.s8.p >= 2) {
            s->sX = Add16(s->sX, static_cast<signed char>(r.s8.p[0]));
            s->sX2 = Add16(s->sX2, static_cast<signed char>(r.s8.p[1]));
            r.s8.p += 2;
        } else if (op == RPL_MOVE_Y && r.s8.end - r.s8.p >= 1) {
            s->sY = Add16(s->sY, static_cast<signed char>(*r.s8.p++));
            continue;
        } else if (op != RPL_SPAN) {
            fillReady = false;
            if (op == RPL_END || !Execute(op, r, h, firstRow)) break;
            continue;
        }
        const LONG width = static_cast<LONG>(s->sX2) - s->sX;
        if (RowInBand(s->sY) && width > 0) {
            if (!fillReady) RP_BeginSpans(&fill), fillReady = true;
            fill.Fill(s->sX, s->sY, width);
            s->sY = Add16(s->sY, 1);
            if (fill.bSolid) r.s8.p = SolidSpanRun(fill, r.s8.p, r.s8.end, s);
        }
    }

    s->adwBandRect[0] = 0;
    s->adwBandRect[1] = firstRow;
    s->adwBandRect[2] = PRT_Max_X;
    s->adwBandRect[3] = static_cast<DWORD>(firstRow) + PRT_Max_Y;
}

/*
 * Turns a serialized block back into a list of records with page coordinates. Disassemble checks
 * the parts and the header, finds the 32-bit, 16-bit and opcode streams and hands them to a
 * Reader. The Reader takes codes from the opcode stream, pulls their operands from the three
 * streams in order, and keeps a current x, y and x2 that later codes start from. It applies the
 * band checks that decide whether a drawing moves that position, so one wrong check would shift
 * the records after it. Reading stops at the first error, and the text form still shows the
 * records read up to it.
 */
#include <cstdio>
#include <sstream>

#include "displaylist/testing.h"

namespace dltest {

namespace {

// The digit count is a minimum: 0x102 with 4 digits prints as 0x0102, while a wider value prints
// in full. The prefix, at most 8 digits and the terminator fit the 16 bytes.
std::string Hex(DWORD v, int digits) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%0*X", digits, static_cast<unsigned>(v));
    return buf;
}

std::string OpName(BYTE op) {
    const char* name = RplOpcodeName(op);
    return name ? name : Hex(op, 2);
}

// One stream of a block, read strictly in order.
struct Stream {
    const BYTE* p = nullptr;
    size_t size = 0;
    // Stays at or below size, because reads check Left() first; otherwise the unsigned subtraction
    // there would wrap.
    size_t pos = 0;
    size_t Left() const { return size - pos; }
};

// Keeps y_ in rows counted from the top of the band, while x_ and x2_ are plain columns. The read
// helpers set the error and answer false when a stream runs out, and callers must pass that on at
// once.
class Reader {
public:
    Reader(Disassembly& out, WORD bandHeight) : out_(out), height_(bandHeight) {}

    void Run(Stream s32, Stream s16, Stream s8) {
        s32_ = s32, s16_ = s16, s8_ = s8;
        // The start is page row 0, not the top of the band: with firstRow 104, y_ begins at -104,
        // which Page() turns back into 0.
        y_ = static_cast<SHORT>(-static_cast<LONG>(out_.firstRow));
        while (true) {
            if (s8_.Left() == 0) {
                Fail("the opcode stream ends without RPL_END");
                return;
            }
            // Kept before the operands are read, so that messages name the byte of the code and
            // not that of the missing operand.
            opAt_ = s8_.pos;
            op_ = s8_.p[s8_.pos++];
            // Codes pass the shared operand table before Execute sees them, so the error after its
            // switch is reached only by a code the table knows and the switch lacks.
            if (!RplOperandShape(op_).bValid) {
                Fail("unknown opcode " + Hex(op_, 2) + " at byte " + std::to_string(opAt_));
                return;
            }
            if (!Execute()) return;  // failed: the message is set
            if (op_ == RPL_END) break;
        }
        // Leftovers mean that the codes took fewer operands than the streams hold, even though
        // each read succeeded. Just the first kind is reported: opcode bytes, then 16-bit, then
        // 32-bit items.
        if (s8_.Left())
            Fail(std::to_string(s8_.Left()) + " bytes after RPL_END");
        else if (s16_.Left())
            Fail("the 16-bit stream has " + std::to_string(s16_.Left() / 2) + " unread items");
        else if (s32_.Left())
            Fail("the 32-bit stream has " + std::to_string(s32_.Left() / 4) + " unread items");
        else
            out_.ok = true;
        // Reached only once RPL_END was read; after an earlier failure the final position stays 0.
        out_.finalX = x_, out_.finalY = Page(y_), out_.finalX2 = x2_;
    }

private:
    // The result is false in every case, so a method can report and stop in one return statement.
    bool Fail(const std::string& why) {
        out_.error = why;
        out_.ok = false;
        return false;
    }
    bool Short(const char* stream) {
        return Fail("opcode " + OpName(op_) + " at byte " + std::to_string(opAt_) + ": the " + stream +
                    " stream ends inside its operands");
    }
    bool U8(BYTE& v) {
        if (s8_.Left() < 1) return Short("opcode");
        v = s8_.p[s8_.pos++];
        return true;
    }
    // Widens with the sign: the byte 0xFF becomes -1, which lets relative moves go up or left.
    bool S8(LONG& v) {
        BYTE b = 0;
        if (!U8(b)) return false;
        v = static_cast<signed char>(b);
        return true;
    }
    // The length is checked before the copy, so a count from a damaged block fails with a message
    // and leaves the vector as it was.
    bool Bytes8(size_t n, std::vector<BYTE>& v) {
        if (s8_.Left() < n) return Short("opcode");
        v.assign(s8_.p + s8_.pos, s8_.p + s8_.pos + n);
        s8_.pos += n;
        return true;
    }
    bool W16(WORD& v) {
        if (s16_.Left() < 2) return Short("16-bit");
        v = GetBE16(s16_.p + s16_.pos);
        s16_.pos += 2;
        return true;
    }
    bool S16(LONG& v) {
        WORD w = 0;
        if (!W16(w)) return false;
        v = static_cast<SHORT>(w);
        return true;
    }
    bool D32(DWORD& v) {
        if (s32_.Left() < 4) return Short("32-bit");
        v = GetBE32(s32_.p + s32_.pos);
        s32_.pos += 4;
        return true;
    }
    bool Bytes32(size_t n, std::vector<BYTE>& v) {
        if (s32_.Left() < n) return Short("32-bit");
        v.assign(s32_.p + s32_.pos, s32_.p + s32_.pos + n);
        s32_.pos += n;
        return true;
    }

    // Takes a LONG so that sums such as y_ - w + 1 arrive without wrapping to 16 bits.
    bool RowIn(LONG bandRow) const { return bandRow >= 0 && bandRow < height_; }
    LONG Page(SHORT bandRow) const { return static_cast<LONG>(bandRow) + out_.firstRow; }

    // Copies the position as it is at the call, so codes with relative moves must move first, and
    // codes that advance afterwards must call this before they do. The test on kind leans on the
    // order of the enum: a new drawing kind belongs after Line.
    Record New(Record::Kind kind) {
        Record r;
        r.kind = kind;
        r.opcode = op_;
        if (kind >= Record::Line) {  // records that draw at the current position
            r.x = x_;
            r.y = Page(y_);
        }
        return r;
    }
    void Add(Record r) { out_.records.push_back(std::move(r)); }

    // Moves to the line's end only if both ends lie in the band. In rows 104..207, a line from row
    // 110 to 208 has bandY 104, which is not below the height of 104, so the next code still
    // starts at row 110.
    void LineTo(LONG x, SHORT bandY) {
        Record r = New(Record::Line);
        r.x2 = x;
        r.y2 = Page(bandY);
        if (RowIn(y_) && RowIn(bandY)) {
            x_ = static_cast<SHORT>(x);
            y_ = bandY;
        } else {
            r.outsideBand = true;
        }
        Add(std::move(r));
    }

    // Steps one row down after a drawn span, so successive spans fill successive rows without row
    // operands. An empty span, with x2_ not above x_, or one outside the band keeps its row.
    void SpanHere() {
        Record r = New(Record::Span);
        r.x2 = x2_;
        if (RowIn(y_) && x2_ - x_ > 0)
            y_ = static_cast<SHORT>(y_ + 1);
        else
            r.outsideBand = true;
        Add(std::move(r));
    }

    void Glyph(DWORD code) {
        Record r = New(Record::Glyph);
        r.id = code;
        Add(std::move(r));
    }

    // Ends on the row below the wedge with both edges shifted, ready for the next one. From
    // (37,115) with x2 20, movements 2 and -2 and height 3 lead to (39,118) with x2 18. The end
    // row is exclusive, hence y_ + h may equal height_; a wedge reaching further moves nothing.
    bool Wedge(LONG dx, LONG dx2, LONG h) {
        Record r = New(Record::Wedge);
        r.x2 = x2_, r.dx = dx, r.dx2 = dx2, r.h = h;
        if (RowIn(y_) && y_ + h >= 0 && y_ + h <= height_) {
            y_ = static_cast<SHORT>(y_ + h);
            x_ = static_cast<SHORT>(x_ + dx);
            x2_ = static_cast<SHORT>(x2_ + dx2);
        } else {
            r.outsideBand = true;
        }
        Add(std::move(r));
        return true;
    }

    // Takes the operands of the code in op_, updates the position and adds records. Codes that
    // just set or move the position add none; their effect shows in the coordinates of later
    // records.
    bool Execute() {
        LONG a = 0, b = 0, c = 0;
        WORD w = 0, w2 = 0;
        BYTE u = 0, u2 = 0;
        DWORD d = 0;
        switch (op_) {
        case RPL_SET_Y:
            if (!W16(w)) return false;
            // Rows arrive as page rows: 110 with firstRow 104 becomes band row 6.
            y_ = static_cast<SHORT>(w - out_.firstRow);
            return true;
        case RPL_MOVE_Y:
            if (!S8(a)) return false;
            y_ = static_cast<SHORT>(y_ + a);
            return true;
        case RPL_SET_X:
            if (!S16(a)) return false;
            x_ = static_cast<SHORT>(a);
            return true;
        case RPL_MOVE_X:
            if (!S8(a)) return false;
            x_ = static_cast<SHORT>(x_ + a);
            return true;
        case RPL_SET_X2:
            if (!S16(a)) return false;
            x2_ = static_cast<SHORT>(a);
            return true;
        case RPL_MOVE_X2:
            if (!S8(a)) return false;
            x2_ = static_cast<SHORT>(x2_ + a);
            return true;
        // The three widths give the same record apart from its opcode, so a comparison does not
        // depend on how the id was packed.
        case RPL_SELECT_ID32:
        case RPL_SELECT_ID16:
        case RPL_SELECT_ID8: {
            if (op_ == RPL_SELECT_ID32 && !D32(d)) return false;
            if (op_ == RPL_SELECT_ID16) {
                if (!W16(w)) return false;
                d = w;
            }
            if (op_ == RPL_SELECT_ID8) {
                if (!U8(u)) return false;
                d = u;
            }
            Record r = New(Record::Select);
            r.id = d;
            Add(std::move(r));
            return true;
        }
        case RPL_NOP:
            Add(New(Record::Nop));
            return true;
        case RPL_END:
            Add(New(Record::End));
            return true;
        case RPL_SET_ROP:
        case RPL_SET_STYLE: {
            if (!U8(u)) return false;
            Record r = New(op_ == RPL_SET_ROP ? Record::Rop : Record::Style);
            (op_ == RPL_SET_ROP ? r.rop : r.style) = u;
            Add(std::move(r));
            return true;
        }
        case RPL_SKIP: {
            Record r = New(Record::Skip);
            // The first byte is read and dropped, the second counts the bytes that follow: 0, 2,
            // 0xAA, 0xBB leaves two bytes in data.
            if (!U8(u) || !U8(u2) || !Bytes8(u2, r.data)) return false;
            Add(std::move(r));
            return true;
        }
        case RPL_SKIP16:
            // The item is consumed though not kept; left in the stream, it would be taken for the
            // next code's operand.
            if (!U8(u) || !W16(w)) return false;
            Add(New(Record::Skip));
            return true;
        case RPL_SET_ROP_SELECT_ID16: {
            if (!U8(u) || !W16(w)) return false;
            Record r = New(Record::RopSelect);
            r.rop = u, r.id = w;
            Add(std::move(r));
            return true;
        }
        case RPL_SET_PARAM:
        case RPL_STYLE_POS: {
            if (!W16(w)) return false;
            Record r = New(op_ == RPL_SET_PARAM ? Record::StylePhase : Record::StylePos);
            r.id = w;
            Add(std::move(r));
            return true;
        }
        case RPL_LINE_TO:
            // The row comes before the column, as in the relative forms; the row is unsigned, the
            // column signed.
            if (!W16(w) || !S16(b)) return false;
            LineTo(b, static_cast<SHORT>(w - out_.firstRow));
            return true;
        case RPL_POLYLINE:
            if (!U8(u)) return false;
            // Points become separate records. One outside the band leaves the position alone, so
            // the next line starts from the older point. A count of 0 adds no record.
            for (int i = 0; i < u; ++i) {
                if (!W16(w) || !S16(b)) return false;
                LineTo(b, static_cast<SHORT>(w - out_.firstRow));
            }
            return true;
        case RPL_LINE_REL:
            if (!S8(a) || !S8(b)) return false;
            LineTo(x_ + b, static_cast<SHORT>(y_ + a));
            return true;
        case RPL_POLYLINE_REL:
            if (!U8(u)) return false;
            // Offsets count from the position as it stands, which after a line outside the band is
            // not that line's end.
            for (int i = 0; i < u; ++i) {
                if (!S8(a) || !S8(b)) return false;
                LineTo(x_ + b, static_cast<SHORT>(y_ + a));
            }
            return true;
        case RPL_SLICE_LINE: {
            Record r = New(Record::SliceLine);
            if (!U8(r.directions) || !U8(r.middleRuns)) return false;
            for (SHORT& v : r.slice) {
                if (!W16(w)) return false;
                v = static_cast<SHORT>(w);
            }
            // The direction byte holds four 2-bit fields; 0xC0 has 3 in the topmost one and is
            // rejected.
            for (int shift = 0; shift < 8; shift += 2)
                if (((r.directions >> shift) & 3) == 3)
                    return Fail("opcode RPL_SLICE_LINE at byte " + std::to_string(opAt_) +
                                ": a step field of the direction byte is 3");
            Add(std::move(r));
            return true;
        }
        case RPL_SPAN:
            SpanHere();
            return true;
        case RPL_SPAN_REL:
            if (!S8(a) || !S8(b)) return false;
            // Both edges move before the span is recorded, so the record shows the moved columns.
            x_ = static_cast<SHORT>(x_ + a);
            x2_ = static_cast<SHORT>(x2_ + b);
            SpanHere();
            return true;
        case RPL_RECT8:
        case RPL_RECT16: {
            Record r = New(Record::Rect);
            if (op_ == RPL_RECT8) {
                if (!U8(u) || !U8(u2)) return false;
                r.h = u, r.w = u2;
            } else {
                if (!W16(w) || !W16(w2)) return false;
                r.h = w, r.w = w2;
            }
            // The end row is exclusive: 4 rows from band row 100 end at 104 and still fit a band
            // of 104. The position stays put either way.
            r.outsideBand = !(y_ >= 0 && y_ <= height_ && y_ + r.h >= 0 && y_ + r.h <= height_ && r.w > 0);
            Add(std::move(r));
            return true;
        }
        case RPL_BITMAP: {
            Record r = New(Record::Bitmap);
            if (!U8(u) || !U8(r.k) || !W16(w) || !W16(w2)) return false;
            r.h = w, r.w = w2;
            // The rows lie in the 32-bit stream, while their count and width come from the 16-bit
            // one. The product is formed as size_t, so large values reach the length check
            // unwrapped.
            if (!Bytes32(static_cast<size_t>(BitmapStride(r.k, w2)) * w, r.data)) return false;
            Add(std::move(r));
            return true;
        }
        case RPL_BITMAP_CUR:
            Add(New(Record::BitmapCur));
            return true;
        case RPL_BITMAP_ROWS: {
            Record r = New(Record::BitmapColumn);
            if (!U8(r.k) || !W16(w)) return false;
            r.h = w;
            // The value in k adds to the row count before rounding up to bytes: 3 and 20 rows need
            // (3 + 20 + 7) / 8 = 3 bytes.
            if (!Bytes8((static_cast<size_t>(r.k) + w + 7) / 8, r.data)) return false;
            // The column runs upward from y_: at band row 1, three rows reach up to -1, so nothing
            // is drawn.
            r.outsideBand = !(RowIn(y_) && RowIn(y_ - w + 1));
            // The step left happens even when the column is not drawn, unlike the moves of lines,
            // spans and wedges.
            x_ = static_cast<SHORT>(x_ - 1);
            Add(std::move(r));
            return true;
        }
        case RPL_GLYPH8:
            if (!U8(u)) return false;
            Glyph(u);
            return true;
        case RPL_GLYPH16:
            if (!W16(w)) return false;
            Glyph(w);
            return true;
        case RPL_GLYPH8_REL:
            if (!S8(a) || !S8(b) || !U8(u)) return false;
            y_ = static_cast<SHORT>(y_ + a), x_ = static_cast<SHORT>(x_ + b);
            Glyph(u);
            return true;
        case RPL_GLYPH16_REL:
            if (!S8(a) || !S8(b) || !W16(w)) return false;
            y_ = static_cast<SHORT>(y_ + a), x_ = static_cast<SHORT>(x_ + b);
            Glyph(w);
            return true;
        case RPL_GLYPH_STRING:
            if (!U8(u2)) return false;
            // Moves add up from glyph to glyph: two steps of 8 from column 21 draw at 29 and 37.
            for (int i = 0; i < u2; ++i) {
                if (!S8(a) || !S8(b) || !U8(u)) return false;
                y_ = static_cast<SHORT>(y_ + a), x_ = static_cast<SHORT>(x_ + b);
                Glyph(u);
            }
            return true;
        case RPL_WEDGE:
            if (!S16(a) || !S16(b) || !S16(c)) return false;
            return Wedge(a, b, c);
        case RPL_WEDGE_SHORT:
            if (!S8(a) || !S8(b) || !U8(u)) return false;
            // The height byte is unsigned, so 0xFF is 255 rows here, while the same byte as an
            // edge movement is -1.
            return Wedge(a, b, u);
        }
        return Fail("unknown opcode " + Hex(op_, 2));
    }

    Disassembly& out_;
    LONG height_;
    Stream s32_, s16_, s8_;
    SHORT x_ = 0, y_ = 0, x2_ = 0;
    BYTE op_ = 0;
    size_t opAt_ = 0;
};

}  // namespace

// Checks run from the outside in, because later ones read what earlier ones established. A failed
// check returns with ok still false, and header fields read by then stay filled in.
Disassembly Disassemble(const HRE_PART* parts, size_t count, WORD bandHeight) {
    Disassembly out;
    if (count != 1 && count != RPL_PART_COUNT) {
        out.error = "a block comes as 1 or 4 parts, not " + std::to_string(count);
        return out;
    }
    // A null pointer is fine for an empty part, since a stream without items has nothing to point
    // at.
    for (size_t i = 0; i < count; ++i)
        if (parts[i].wLength && !parts[i].pData) {
            out.error = "part " + std::to_string(i) + " has bytes but no data";
            return out;
        }
    const BYTE* h = parts[0].pData;
    if (parts[0].wLength < sizeof(RPL_HEADER)) {
        out.error = "the header part holds " + std::to_string(parts[0].wLength) + " bytes, not 16";
        return out;
    }
    WORD type = GetBE16(h + offsetof(RPL_HEADER, abType));
    if (type != HRE_RPL) {
        out.error = "the block's kind is " + std::to_string(type) + ", not 4";
        return out;
    }
    out.id = GetBE32(h);
    out.firstRow = GetBE16(h + offsetof(RPL_HEADER, abFirstRow));
    out.lastRow = GetBE16(h + offsetof(RPL_HEADER, abLastRow));
    out.count32 = GetBE16(h + offsetof(RPL_HEADER, abCount32));
    out.count16 = GetBE16(h + offsetof(RPL_HEADER, abCount16));
    out.count8 = GetBE16(h + offsetof(RPL_HEADER, abCount8));
    if (out.lastRow < out.firstRow) {
        out.error = "the last row " + std::to_string(out.lastRow) + " lies above the first row " +
                    std::to_string(out.firstRow);
        return out;
    }
    // The header counts items, not bytes, in the two wider streams: 16 items of 16 bits take 32
    // bytes.
    size_t n32 = 4u * out.count32, n16 = 2u * out.count16, n8 = out.count8;
    Stream s32, s16, s8;
    if (count == 1) {
        size_t want = sizeof(RPL_HEADER) + n32 + n16 + n8;
        if (parts[0].wLength != want) {
            out.error = "the block holds " + std::to_string(parts[0].wLength) + " bytes, its header counts " +
                        std::to_string(want);
            return out;
        }
        // In a single part the streams follow the header without gaps, widest items first.
        s32 = {h + sizeof(RPL_HEADER), n32};
        s16 = {s32.p + n32, n16};
        s8 = {s16.p + n16, n8};
    } else {
        if (parts[0].wLength != sizeof(RPL_HEADER)) {
            out.error = "the header part holds " + std::to_string(parts[0].wLength) + " bytes, not 16";
            return out;
        }
        const char* names[] = {"32-bit", "16-bit", "opcode"};
        size_t wants[] = {n32, n16, n8};
        for (int i = 0; i < 3; ++i)
            if (parts[i + 1].wLength != wants[i]) {
                out.error = std::string("the ") + names[i] + " stream part holds " +
                            std::to_string(parts[i + 1].wLength) + " bytes, the header counts " +
                            std::to_string(wants[i]);
                return out;
            }
        s32 = {parts[1].pData, n32};
        s16 = {parts[2].pData, n16};
        s8 = {parts[3].pData, n8};
    }
    for (size_t n : {n32, n16, n8})
        if (n > RPL_STREAM_LIMIT) {
            out.error = "a stream holds " + std::to_string(n) + " bytes, more than 0xFC00";
            return out;
        }
    // Rows 104..207 give a height of 104.
    Reader reader(out, bandHeight ? bandHeight : static_cast<WORD>(out.lastRow - out.firstRow + 1));
    reader.Run(s32, s16, s8);
    // The header and the two wider streams have even sizes, so the opcode stream decides; an
    // RPL_NOP before RPL_END evens it out. Tested last, so that a more telling error wins.
    if (out.ok && (n32 + n16 + n8) % 2) {
        out.ok = false;
        out.error = "the block has an odd length";
    }
    return out;
}

Disassembly Disassemble(const std::vector<BYTE>& onePart, WORD bandHeight) {
    // A part's length is a WORD: 65536 bytes would be cast to 0 and reported as a missing header.
    if (onePart.size() > 0xFFFF) {
        Disassembly out;
        out.error = "a single part holds at most 65535 bytes";
        return out;
    }
    HRE_PART part{0, static_cast<WORD>(onePart.size()), onePart.data()};
    return Disassemble(&part, 1, bandHeight);
}

// Leaves out opcode alone, so RPL_GLYPH8 and RPL_GLYPH8_REL drawing the same code at the same
// place compare equal. A field added to Record must be added here too, or differences in it go
// unnoticed.
bool Record::operator==(const Record& o) const {
    // The form a record took is not part of what it means.
    return kind == o.kind && x == o.x && y == o.y && x2 == o.x2 && y2 == o.y2 && h == o.h && w == o.w &&
           dx == o.dx && dx2 == o.dx2 && id == o.id && rop == o.rop && style == o.style && k == o.k &&
           directions == o.directions && middleRuns == o.middleRuns &&
           std::equal(std::begin(slice), std::end(slice), std::begin(o.slice)) && data == o.data &&
           outsideBand == o.outsideBand;
}

std::string Record::ToString() const {
    std::ostringstream s;
    s << OpName(opcode) << ' ';
    auto at = [&] { s << "at (" << x << "," << y << ")"; };
    switch (kind) {
    case Rop: s << "rop=" << Hex(rop, 2); break;
    case Select: s << "id=" << Hex(id, 4); break;
    case RopSelect: s << "rop=" << Hex(rop, 2) << " id=" << Hex(id, 4); break;
    case Style: s << "style=" << int(style); break;
    case StylePhase: s << "phase=" << id; break;
    case StylePos: s << "value=" << id; break;
    case Nop: case End: case Skip: break;
    case Line: s << "(" << x << "," << y << ")-(" << x2 << "," << y2 << ")"; break;
    case SliceLine:
        at();
        s << " dir=" << Hex(directions, 2) << " middle=" << int(middleRuns) << " err=" << slice[0]
          << " down=" << slice[1] << " up=" << slice[2] << " first=" << slice[3] << " last=" << slice[4]
          << " whole=" << slice[5];
        break;
    case Span: s << "y=" << y << " x=" << x << ".." << x2; break;
    case Rect: s << "top=" << y << " left=" << x << " h=" << h << " w=" << w; break;
    case Bitmap: at(); s << " k=" << int(k) << " rows=" << h << " w=" << w << " bytes=" << data.size(); break;
    case BitmapCur: at(); break;
    case BitmapColumn: at(); s << " k=" << int(k) << " n=" << h << " bytes=" << data.size(); break;
    case Glyph: at(); s << " code=" << id; break;
    case Wedge: at(); s << " x2=" << x2 << " dx=" << dx << " dx2=" << dx2 << " h=" << h; break;
    }
    if (outsideBand) s << " (not drawn)";
    std::string text = s.str();
    // Codes without values end in the separator; since it is written for every record, the text is
    // not empty here.
    if (text.back() == ' ') text.pop_back();
    return text;
}

std::string Disassembly::ToString() const {
    std::ostringstream s;
    s << "block id=" << Hex(id, 8) << " rows " << firstRow << ".." << lastRow << ", " << count32 << " x 32-bit, "
      << count16 << " x 16-bit, " << count8 << " opcode bytes\n";
    for (const Record& r : records) s << "  " << r.ToString() << "\n";
    if (!ok) s << "  error: " << error << "\n";
    return s.str();
}

}  // namespace dltest

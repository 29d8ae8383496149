// The software raster's raster operations, pixel access and blits.
#include "rop3.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

namespace gdi::raster {

namespace {

// Slot 0 is the fallback for codes outside 1 to 16; its value makes Rop3 return the destination
// unchanged.
constexpr BYTE kRop2ToRop3[17] = {0xAA, 0x00, 0x05, 0x0A, 0x0F, 0x50, 0x55, 0x5A, 0x5F,
                                  0xA0, 0xA5, 0xAA, 0xAF, 0xF0, 0xF5, 0xFA, 0xFF};

// Full width is handled apart because shifting a 32-bit value by 32 is undefined. For 4 bits the
// result is 15.
ULONG ValueMask(ULONG bits) { return bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1; }

// The row offset is computed at pointer width and signed, so a negative lDelta walks upwards
// through memory. No bounds are checked; callers test y first.
BYTE* Row(const SURFOBJ& so, LONG y) {
    return static_cast<BYTE*>(so.pvScan0) + ptrdiff_t(y) * so.lDelta;
}

// A translation of a narrow source as a table, so a blit looks each value
// up once instead of calling through the function per pixel.
class Lookup {
public:
    // Tabulates only sources of up to 8 bits, at most 256 entries. The function is held by
    // reference, so it must outlive this object.
    Lookup(const Translate& t, ULONG bits) : fn_(t) {
        if (!t || bits > 8) return;
        table_.resize(size_t(1) << bits);
        for (ULONG i = 0; i < table_.size(); ++i) table_[i] = t(i);
    }
    ULONG operator()(ULONG v) const {
        // The table size is a power of two, so the mask keeps any index in range. An empty table
        // means either a wide source, which calls the function, or no function, which passes the
        // value through.
        if (!table_.empty()) return table_[v & (table_.size() - 1)];
        return fn_ ? fn_(v) : v;
    }

private:
    const Translate& fn_;
    std::vector<ULONG> table_;
};

// The remainder takes the sign of a, so negative ones are lifted into [0, m): Mod(-1, 8) is 7.
// This keeps a pattern repeating evenly left of and above its origin. Needs m > 0.
LONG Mod(LONG a, LONG m) {
    LONG r = a % m;
    return r < 0 ? r + m : r;
}

// Rectangles that do not meet give an inverted result, which IsEmpty recognises; check it before
// using the size.
RECTL Intersect(const RECTL& a, const RECTL& b) {
    return {std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
            std::min(a.bottom, b.bottom)};
}

bool IsEmpty(const RECTL& r) { return r.left >= r.right || r.top >= r.bottom; }

RECTL Normalised(RECTL r) {
    if (r.left > r.right) std::swap(r.left, r.right);
    if (r.top > r.bottom) std::swap(r.top, r.bottom);
    return r;
}

}  // namespace

// Applies the operation to all 32 bits at once, so inverting codes also set bits above the pixel's
// depth, and the caller masks them off.
ULONG Rop3(BYTE rop3, ULONG p, ULONG s, ULONG d) {
    switch (rop3) {  // the codes drawing uses most, without the table walk
        case 0x00: return 0;
        case 0xFF: return 0xFFFFFFFFu;
        case 0xAA: return d;
        case 0xCC: return s;
        case 0xF0: return p;
        case 0x55: return ~d;
        case 0x33: return ~s;
        case 0x88: return s & d;
        case 0xEE: return s | d;
        case 0x66: return s ^ d;
        case 0x5A: return p ^ d;
        default: break;
    }
    ULONG out = 0;
    // Bit i of the code is the result for the inputs whose values spell i, with p as 4, s as 2 and
    // d as 1. Code 0xB8 has bits 3, 4, 5 and 7 set, which adds up to (p & ~s) | (s & d).
    for (int i = 0; i < 8; ++i)
        if (rop3 >> i & 1) out |= (i & 4 ? p : ~p) & (i & 2 ? s : ~s) & (i & 1 ? d : ~d);
    return out;
}

BYTE Rop2ToRop3(int rop2) { return kRop2ToRop3[rop2 >= 1 && rop2 <= 16 ? rop2 : 0]; }

// A two-operand mix involves only pattern and destination, so the source is passed as 0.
ULONG Rop2(int rop2, ULONG p, ULONG d) { return Rop3(Rop2ToRop3(rop2), p, 0, d); }

ULONG FormatBits(ULONG iFormat) {
    switch (iFormat) {
        case BMF_1BPP: return 1;
        case BMF_4BPP: return 4;
        case BMF_8BPP: return 8;
        case BMF_16BPP: return 16;
        case BMF_24BPP: return 24;
        case BMF_32BPP: return 32;
        default: return 0;
    }
}

// A format that FormatBits does not know has 0 bits and is refused here, along with missing bits
// and empty sizes.
bool Drawable(const SURFOBJ& so) {
    return so.pvScan0 && FormatBits(so.iBitmapFormat) && so.sizlBitmap.cx > 0 && so.sizlBitmap.cy > 0;
}

ULONG ReadPixel(const SURFOBJ& so, LONG x, LONG y) {
    // Anything outside the bitmap reads as 0. Blt and StretchBlt lean on this when a source or
    // mask rectangle runs past its surface.
    if (x < 0 || y < 0 || x >= so.sizlBitmap.cx || y >= so.sizlBitmap.cy || !so.pvScan0) return 0;
    const BYTE* row = Row(so, y);
    switch (so.iBitmapFormat) {
        // The leftmost pixel is the highest bit: x = 10 is in byte 1, shifted down by 5. At 4 bits
        // per pixel, even x is the high half of the byte.
        case BMF_1BPP: return row[x >> 3] >> (7 - (x & 7)) & 1;
        case BMF_4BPP: return x & 1 ? row[x >> 1] & 0x0F : row[x >> 1] >> 4;
        case BMF_8BPP: return row[x];
        case BMF_16BPP: return ULONG(row[2 * x]) | ULONG(row[2 * x + 1]) << 8;
        case BMF_24BPP: {
            const BYTE* p = row + 3 * size_t(x);
            return ULONG(p[0]) | ULONG(p[1]) << 8 | ULONG(p[2]) << 16;
        }
        case BMF_32BPP: {
            const BYTE* p = row + 4 * size_t(x);
            return ULONG(p[0]) | ULONG(p[1]) << 8 | ULONG(p[2]) << 16 | ULONG(p[3]) << 24;
        }
        default: return 0;
    }
}

void WritePixel(SURFOBJ& so, LONG x, LONG y, ULONG v) {
    // Writes outside the bitmap are dropped silently.
    if (x < 0 || y < 0 || x >= so.sizlBitmap.cx || y >= so.sizlBitmap.cy || !so.pvScan0) return;
    BYTE* row = Row(so, y);
    switch (so.iBitmapFormat) {
        case BMF_1BPP: {
            // Pixels narrower than a byte share it with neighbours, so the byte is read, changed
            // in place and stored back whole.
            BYTE bit = BYTE(0x80 >> (x & 7));
            row[x >> 3] = BYTE(v & 1 ? row[x >> 3] | bit : row[x >> 3] & ~bit);
            break;
        }
        case BMF_4BPP:
            row[x >> 1] = BYTE(x & 1 ? (row[x >> 1] & 0xF0) | (v & 0x0F) : (row[x >> 1] & 0x0F) | (v & 0x0F) << 4);
            break;
        case BMF_8BPP: row[x] = BYTE(v); break;
        case BMF_16BPP:
            // Wider formats are stored low byte first, matching ReadPixel, whatever the alignment
            // of the row.
            row[2 * x] = BYTE(v), row[2 * x + 1] = BYTE(v >> 8);
            break;
        case BMF_24BPP: {
            BYTE* p = row + 3 * size_t(x);
            p[0] = BYTE(v), p[1] = BYTE(v >> 8), p[2] = BYTE(v >> 16);
            break;
        }
        case BMF_32BPP: {
            BYTE* p = row + 4 * size_t(x);
            p[0] = BYTE(v), p[1] = BYTE(v >> 8), p[2] = BYTE(v >> 16), p[3] = BYTE(v >> 24);
            break;
        }
        default: break;
    }
}

bool Blt(SURFOBJ& dst, const RECTL& rect, std::span<const RECTL> clip, const Source* src, const Mask* mask,
         const Pattern* pat, ROP4 rop4) {
    if (!Drawable(dst)) return false;
    // The low byte of rop4 applies where the mask is set, the next byte where it is clear. When
    // they are equal the mask has no influence, so it is neither checked nor read.
    BYTE fore = BYTE(rop4), back = BYTE(rop4 >> 8);
    bool useMask = fore != back;
    bool readSrc = ReadsSource(fore) || ReadsSource(back);
    bool readPat = ReadsPattern(fore) || ReadsPattern(back);
    if (useMask && mask && mask->so && (!Drawable(*mask->so) || mask->so->iBitmapFormat != BMF_1BPP)) return false;
    if (readSrc && src && src->so && !Drawable(*src->so)) return false;
    if (readPat && pat && pat->so && !Drawable(*pat->so)) return false;

    RECTL whole = Intersect(Normalised(rect), {0, 0, dst.sizlBitmap.cx, dst.sizlBitmap.cy});
    if (IsEmpty(whole)) return true;
    // The unclipped rectangle stays the anchor for source and mask. If it starts at x = -5, whole
    // starts at 0 and the source is read from origin.x + 5, so clipping cuts the image instead of
    // shifting it.
    const RECTL base = Normalised(rect);
    // Rop3 may set high bits: ~3 is 0xFFFFFFFC, which this mask brings down to 0x0C for a 4-bit
    // destination.
    const ULONG dstMask = ValueMask(FormatBits(dst.iBitmapFormat));

    // The source as destination values over the whole rectangle, read
    // before anything is written, so a blit within one bitmap sees the
    // bits as they were.
    LONG w = whole.right - whole.left, h = whole.bottom - whole.top;
    std::vector<ULONG> source;
    if (readSrc && src && src->so) {
        source.resize(size_t(w) * size_t(h));
        Lookup lut(src->translate, FormatBits(src->so->iBitmapFormat));
        for (LONG y = 0; y < h; ++y)
            for (LONG x = 0; x < w; ++x)
                source[size_t(y) * w + x] = lut(ReadPixel(*src->so, src->origin.x + whole.left - base.left + x,
                                                          src->origin.y + whole.top - base.top + y));
    }
    std::optional<Lookup> patLut;
    if (readPat && pat && pat->so) patLut.emplace(pat->translate, FormatBits(pat->so->iBitmapFormat));

    std::vector<RECTL> parts;
    // An empty clip list means no clipping, while a list whose rectangles all miss leaves no parts
    // and draws nothing. Pixels shared by overlapping clip rectangles are drawn once per
    // rectangle, which shows when the operation reads the destination; an XOR would undo itself.
    if (clip.empty()) parts.push_back(whole);
    for (const RECTL& c : clip) {
        RECTL part = Intersect(whole, Normalised(c));
        if (!IsEmpty(part)) parts.push_back(part);
    }
    for (const RECTL& part : parts)
        for (LONG y = part.top; y < part.bottom; ++y)
            for (LONG x = part.left; x < part.right; ++x) {
                ULONG p = 0, s = 0;
                if (readPat && pat) {
                    if (pat->so) {
                        const SIZEL& sz = pat->so->sizlBitmap;
                        // The pattern is anchored at its own origin in destination coordinates,
                        // not at the rectangle, so adjoining blits line up.
                        ULONG raw = ReadPixel(*pat->so, Mod(x - pat->origin.x, sz.cx), Mod(y - pat->origin.y, sz.cy));
                        // The test is on the raw pattern value, before translation, and leaves the
                        // destination pixel untouched.
                        if (pat->zeroLeaves && raw == 0) continue;
                        p = (*patLut)(raw);
                    } else {
                        p = pat->solid;
                    }
                }
                // The buffer is laid out over whole, not over the current part. It is empty when
                // no source was read, and s then stays 0.
                if (!source.empty()) s = source[size_t(y - whole.top) * w + (x - whole.left)];
                BYTE rop3 = fore;
                if (useMask) {
                    bool m = mask && mask->so &&
                             ReadPixel(*mask->so, mask->origin.x + x - base.left, mask->origin.y + y - base.top);
                    rop3 = m ? fore : back;
                }
                // The destination is fetched only if the code chosen for this pixel depends on it.
                ULONG d = ReadsDest(rop3) ? ReadPixel(dst, x, y) : 0;
                WritePixel(dst, x, y, Rop3(rop3, p, s, d) & dstMask);
            }
    return true;
}

// Resamples the source and mask to destination size in temporary surfaces, then lets Blt do the
// clipping, pattern and raster operation. Unlike Blt, it fails when the operation needs a source
// and none is given.
bool StretchBlt(SURFOBJ& dst, const RECTL& dstRect, std::span<const RECTL> clip, const StretchSource& src,
                const Mask* mask, const Pattern* pat, ROP4 rop4, StretchMode mode) {
    if (!Drawable(dst)) return false;
    BYTE fore = BYTE(rop4), back = BYTE(rop4 >> 8);
    bool readSrc = ReadsSource(fore) || ReadsSource(back);
    bool useMask = fore != back && mask && mask->so;
    if (readSrc && (!src.so || !Drawable(*src.so))) return false;
    if (useMask && (!Drawable(*mask->so) || mask->so->iBitmapFormat != BMF_1BPP)) return false;
    LONG dw = dstRect.right - dstRect.left, dh = dstRect.bottom - dstRect.top;
    LONG sw = src.rect.right - src.rect.left, sh = src.rect.bottom - src.rect.top;
    if (dw == 0 || dh == 0) return true;
    if (readSrc && (sw == 0 || sh == 0)) return true;
    // Mirroring: a sign difference between the two rectangles flips that axis.
    bool flipX = (dw < 0) != (sw < 0), flipY = (dh < 0) != (sh < 0);
    RECTL out = Normalised(dstRect);
    RECTL in = Normalised(src.rect);
    LONG ow = out.right - out.left, oh = out.bottom - out.top;
    LONG iw = in.right - in.left, ih = in.bottom - in.top;
    // Only the part of the destination that can change is resampled, so a
    // stretch far beyond the bitmap costs what its visible part does.
    RECTL vis = Intersect(out, {0, 0, dst.sizlBitmap.cx, dst.sizlBitmap.cy});
    // The bounding box of the clip is enough to limit the resampling; Blt applies the exact
    // rectangles later.
    if (!clip.empty()) {
        RECTL bounds = clip.front();
        for (const RECTL& c : clip)
            bounds = {std::min(bounds.left, c.left), std::min(bounds.top, c.top), std::max(bounds.right, c.right),
                      std::max(bounds.bottom, c.bottom)};
        vis = Intersect(vis, bounds);
    }
    if (IsEmpty(vis)) return true;
    const LONG vw = vis.right - vis.left, vh = vis.bottom - vis.top;
    // Offset of the visible part within the full rectangle. It is added to each x and y below, so
    // scaling is worked out against the full size and does not change with clipping.
    const LONG dx0 = vis.left - out.left, dy0 = vis.top - out.top;
    // Caps the temporary surface at 2^28 pixels; the product is taken in 64 bits so that it cannot
    // wrap before the test.
    if (int64_t(vw) * vh > (int64_t(1) << 28)) return false;

    // The resampled source and mask, in destination format, covering `out`.
    SURFOBJ temp{}, tempMask{};
    // The temporary surfaces point into these buffers, so they must live until the final Blt
    // returns.
    std::vector<BYTE> tempBits, maskBits;
    auto makeTemp = [&](SURFOBJ& so, std::vector<BYTE>& bits, ULONG format) {
        ULONG bpp = FormatBits(format);
        // Rows are padded to whole 32-bit words: 5 pixels at 24 bits are 120 bits, which take 4
        // words or 16 bytes.
        LONG stride = LONG(((size_t(vw) * bpp + 31) / 32) * 4);
        bits.assign(size_t(stride) * size_t(vh), 0);
        so.iBitmapFormat = format;
        so.sizlBitmap = {vw, vh};
        so.pvScan0 = bits.data();
        so.pvBits = bits.data();
        so.lDelta = stride;
        so.cjBits = ULONG(bits.size());
        so.iType = STYPE_BITMAP;
    };
    // Source column/row of destination column/row i (0-based within out).
    auto srcIndex = [](LONG i, LONG outLen, LONG inLen, bool flip) {
        LONG k = flip ? outLen - 1 - i : i;
        // Samples at the centre of the output pixel. Stretching 2 pixels to 4 picks 0, 0, 1, 1;
        // shrinking 4 to 2 picks 1 and 3. The result stays below inLen because the centre lies
        // short of the far edge.
        return LONG((int64_t(2 * k + 1) * inLen) / (int64_t(2) * outLen));
    };
    auto srcRange = [](LONG i, LONG outLen, LONG inLen, bool flip, LONG& a, LONG& b) {
        LONG k = flip ? outLen - 1 - i : i;
        a = LONG(int64_t(k) * inLen / outLen);
        // Neighbouring ranges meet without gap or overlap when shrinking: 5 pixels to 2 gives
        // [0,2) and [2,5). When enlarging, the range could be empty, so it is widened to one
        // pixel.
        b = std::max(a + 1, LONG(int64_t(k + 1) * inLen / outLen));
    };

    Source resampled;
    if (readSrc) {
        makeTemp(temp, tempBits, dst.iBitmapFormat);
        Lookup lut(src.translate, FormatBits(src.so->iBitmapFormat));
        // Averaging needs both colour conversions; without them this mode falls through to picking
        // single pixels.
        bool average = mode == StretchMode::Average && src.toRgb && src.fromRgb;
        // And and Or merge pixels only if at least one axis shrinks; otherwise single-pixel
        // sampling is used.
        bool combine = (mode == StretchMode::And || mode == StretchMode::Or) && (iw > ow || ih > oh);
        for (LONG y = 0; y < vh; ++y)
            for (LONG x = 0; x < vw; ++x) {
                ULONG v;
                if (average || combine) {
                    LONG x0, x1, y0, y1;
                    srcRange(x + dx0, ow, iw, flipX, x0, x1);
                    srcRange(y + dy0, oh, ih, flipY, y0, y1);
                    uint64_t r = 0, g = 0, b = 0, n = 0;
                    // Starts from the value that leaves the first operand unchanged: all ones for
                    // And, zero for Or.
                    ULONG acc = mode == StretchMode::And ? 0xFFFFFFFFu : 0;
                    // The repeat count matters only to the average, since applying And or Or again
                    // with the same value changes nothing. Averaging sums colour channels, while
                    // the other modes merge translated values.
                    auto take = [&](ULONG raw, uint64_t times) {
                        if (average) {
                            ULONG rgb = src.toRgb(raw);
                            r += (rgb & 0xFF) * times, g += (rgb >> 8 & 0xFF) * times;
                            b += (rgb >> 16 & 0xFF) * times, n += times;
                        } else {
                            ULONG t = lut(raw);
                            acc = mode == StretchMode::And ? acc & t : acc | t;
                        }
                    };
                    // Pixels outside the source read as 0: taken once with
                    // their count, not one by one.
                    const LONG cx0 = std::max(x0, -in.left), cx1 = std::min(x1, src.so->sizlBitmap.cx - in.left);
                    const LONG cy0 = std::max(y0, -in.top), cy1 = std::min(y1, src.so->sizlBitmap.cy - in.top);
                    uint64_t inside = 0;
                    for (LONG sy = cy0; sy < cy1; ++sy)
                        for (LONG sx = cx0; sx < cx1; ++sx, ++inside)
                            take(ReadPixel(*src.so, in.left + sx, in.top + sy), 1);
                    const uint64_t all = uint64_t(x1 - x0) * uint64_t(y1 - y0);
                    if (all > inside) take(0, all - inside);
                    // Adding half of n rounds to nearest: a sum of 5 over 2 pixels gives 3. Each
                    // range holds at least one pixel, so n is not zero.
                    v = average ? src.fromRgb(ULONG((r + n / 2) / n) | ULONG((g + n / 2) / n) << 8 |
                                              ULONG((b + n / 2) / n) << 16)
                                : acc;
                } else {
                    v = lut(ReadPixel(*src.so, in.left + srcIndex(x + dx0, ow, iw, flipX),
                                      in.top + srcIndex(y + dy0, oh, ih, flipY)));
                }
                WritePixel(temp, x, y, v);
            }
        // The values were already translated when stored, so only the surface is set here.
        resampled.so = &temp;
    }
    Mask resampledMask;
    if (useMask) {
        makeTemp(tempMask, maskBits, BMF_1BPP);
        // The mask is sampled with the source rectangle's size and mirroring, so that it stays
        // aligned with the image. It always takes single pixels, whatever the stretch mode.
        for (LONG y = 0; y < vh; ++y)
            for (LONG x = 0; x < vw; ++x)
                WritePixel(tempMask, x, y,
                           ReadPixel(*mask->so, mask->origin.x + srcIndex(x + dx0, ow, iw, flipX),
                                     mask->origin.y + srcIndex(y + dy0, oh, ih, flipY)));
        resampledMask.so = &tempMask;
    }
    // Passes vis as the rectangle because the temporaries cover just that part. The pattern goes
    // through unchanged, as Blt anchors it in destination coordinates.
    return Blt(dst, vis, clip, readSrc ? &resampled : nullptr, useMask ? &resampledMask : nullptr, pat, rop4);
}

}  // namespace gdi::raster

// Windows metafiles: read from files or memory, checked record by record
// against the data, and played through the DC's own drawing functions, so
// they draw on printer and memory DCs alike.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "dc.h"
#include "dib_plain.h"
#include "plat/gdi.h"
#include "plat/handles.h"

namespace gdi {

namespace {

constexpr DWORD kPlaceableKey = 0x9AC6CDD7;
constexpr size_t kPlaceableSize = 22;
constexpr size_t kMaxMetafile = 256u << 20;

struct MetafileObject : GdiObject {
    MetafileObject() : GdiObject(OBJ_METAFILE) {}
    std::vector<BYTE> bits;  // header and records, as stored
};

WORD Word(const BYTE* p) { return WORD(p[0] | p[1] << 8); }
DWORD Dword(const BYTE* p) { return DWORD(Word(p)) | DWORD(Word(p + 2)) << 16; }

// A metafile's structure: an 18-byte header of 9 words, then records of at
// least 3 words each, each inside the data, up to META_EOF (function 0) or
// the size the header gives, which the data must hold. Anything else
// describes no metafile.
bool Structured(const std::vector<BYTE>& b) {
    if (b.size() < sizeof(METAHEADER)) return false;
    if (Word(b.data() + 2) != 9) return false;
    WORD type = Word(b.data());
    if (type != 1 && type != 2) return false;
    // The header's size must fit the data: a cut metafile is no metafile,
    // even when the cut falls between two records.
    size_t end = size_t(Dword(b.data() + 6)) * 2;
    if (end > b.size()) return false;
    size_t at = sizeof(METAHEADER);
    while (at + 6 <= end) {
        size_t size = size_t(Dword(b.data() + at)) * 2;
        if (size < 6 || size > end - at) return false;
        if (Word(b.data() + at + 4) == 0) return true;
        at += size;
    }
    return at == end;
}

// The parameters of one record, read only within their bounds.
struct Params {
    const BYTE* p;
    size_t bytes;
    size_t Words() const { return bytes / 2; }
    SHORT S(size_t i) const { return SHORT(Word(p + 2 * i)); }
    WORD W(size_t i) const { return Word(p + 2 * i); }
    DWORD D(size_t i) const { return Dword(p + 2 * i); }
};

// How much a packed DIB at `p` needs: header, colours and bits. 0 when it
// is no DIB or does not fit in `n` bytes.
size_t DibSize(const BYTE* p, size_t n) {
    if (n >= sizeof(BITMAPCOREHEADER) && gdi::NeedsPlainForm(p)) {
        // An old header's rows are whole; coded rows take what their size
        // says, or the rest of the record when it says nothing or more.
        const size_t head = gdi::DibHeadBytes(p, n);
        if (!head || head > n) return 0;
        if (Dword(p) == sizeof(BITMAPCOREHEADER)) {
            BITMAPCOREHEADER c;
            std::memcpy(&c, p, sizeof c);
            const size_t total = head + ((size_t(c.bcWidth) * c.bcBitCount + 31) / 32) * 4 * c.bcHeight;
            return total <= n ? total : 0;
        }
        const DWORD coded = Dword(p + offsetof(BITMAPINFOHEADER, biSizeImage));
        return head + (coded && coded < n - head ? coded : n - head);
    }
    if (n < sizeof(BITMAPINFOHEADER)) return 0;
    BITMAPINFOHEADER h;
    std::memcpy(&h, p, sizeof(h));
    if (h.biSize < sizeof(BITMAPINFOHEADER) || h.biSize > 4096 || h.biSize > n || h.biWidth <= 0 || h.biWidth > 0x10000 ||
        h.biHeight == 0 || h.biHeight < -0x10000 || h.biHeight > 0x10000 || h.biPlanes != 1)
        return 0;
    if (h.biBitCount != 1 && h.biBitCount != 4 && h.biBitCount != 8 && h.biBitCount != 16 && h.biBitCount != 24 &&
        h.biBitCount != 32)
        return 0;
    // Compressed bits are not drawn; bit fields only with 16 and 32 bits.
    bool fields = h.biCompression == BI_BITFIELDS && (h.biBitCount == 16 || h.biBitCount == 32);
    if (h.biCompression != BI_RGB && !fields) return 0;
    size_t colours = h.biBitCount <= 8 ? (h.biClrUsed ? size_t(h.biClrUsed) : size_t(1) << h.biBitCount) * 4
                     : h.biCompression == BI_BITFIELDS ? 12 : 0;
    if (h.biBitCount <= 8 && h.biClrUsed > (1u << h.biBitCount)) return 0;
    size_t stride = ((size_t(h.biWidth) * h.biBitCount + 31) / 32) * 4;
    size_t total = size_t(h.biSize) + colours + stride * size_t(std::abs(h.biHeight));
    return total <= n ? total : 0;
}

// Plays (or, dry, only checks) the records. The object table follows
// Windows: a new object takes the lowest free slot.
class Player {
public:
    // base: the DC's save level before the metafile plays.
    Player(HDC hdc, bool dry, int base = 0) : hdc_(hdc), dry_(dry), base_(base) {}
    ~Player() {
        for (HGDIOBJ h : objects_)
            if (h && h != kPlaceholder) DeleteObject(h);
    }

    bool Run(const std::vector<BYTE>& b) {
        size_t end = std::min<size_t>(size_t(Dword(b.data() + 6)) * 2, b.size());
        size_t at = sizeof(METAHEADER);
        while (at + 6 <= end) {
            size_t size = size_t(Dword(b.data() + at)) * 2;
            if (size < 6 || size > end - at) return false;
            WORD function = Word(b.data() + at + 4);
            if (function == 0) break;
            if (!Record(function, Params{b.data() + at + 6, size - 6})) return false;
            at += size;
        }
        return true;
    }

private:
    static inline const HGDIOBJ kPlaceholder = reinterpret_cast<HGDIOBJ>(~uintptr_t(0));

    void Add(HGDIOBJ h) {
        if (!h) h = kPlaceholder;  // the slot is taken even when the object could not be made
        auto free = std::find(objects_.begin(), objects_.end(), nullptr);
        if (free != objects_.end()) *free = h;
        else objects_.push_back(h);
    }
    HGDIOBJ Object(WORD i) const { return i < objects_.size() && objects_[i] != kPlaceholder ? objects_[i] : nullptr; }

    // Strings in the code page of the selected font's character set (face
    // names in the system's); a symbol font's bytes are its codes, which
    // Windows addresses at U+F000 on.
    std::u16string Text(const BYTE* s, size_t n, bool inFontsCharset = true) const {
        UINT codePage = inFontsCharset ? plat::gdi::CharsetCodePage(BYTE(GetTextCharset(hdc_))) : CP_ACP;
        std::u16string out(n, u'\0');
        if (codePage == CP_SYMBOL) {
            for (size_t i = 0; i < n; ++i) out[i] = char16_t(0xF000 + s[i]);
            return out;
        }
        if (!IsValidCodePage(codePage)) codePage = CP_ACP;
        int got = n ? MultiByteToWideChar(codePage, 0, reinterpret_cast<LPCSTR>(s), int(n), out.data(), int(n)) : 0;
        out.resize(size_t(std::max(got, 0)));
        return out;
    }

    // Points stored as x, y word pairs.
    std::vector<POINT> Points(const Params& q, size_t first, size_t count) const {
        std::vector<POINT> pts(count);
        for (size_t i = 0; i < count; ++i) pts[i] = {q.S(first + 2 * i), q.S(first + 2 * i + 1)};
        return pts;
    }

    // A record whose parameters are shorter than it needs makes the
    // metafile malformed.
    bool Record(WORD f, const Params& q) {
        const size_t n = q.Words();
        auto need = [&](size_t words) { return n >= words; };
        switch (f) {
            case META_SETBKCOLOR: if (!need(2)) return false; if (!dry_) SetBkColor(hdc_, q.D(0)); return true;
            case META_SETTEXTCOLOR: if (!need(2)) return false; if (!dry_) SetTextColor(hdc_, q.D(0)); return true;
            case META_SETBKMODE: if (!need(1)) return false; if (!dry_) SetBkMode(hdc_, q.S(0)); return true;
            case META_SETMAPMODE: if (!need(1)) return false; if (!dry_) SetMapMode(hdc_, q.S(0)); return true;
            case META_SETROP2: if (!need(1)) return false; if (!dry_) SetROP2(hdc_, q.S(0)); return true;
            case META_SETPOLYFILLMODE: if (!need(1)) return false; if (!dry_) SetPolyFillMode(hdc_, q.S(0)); return true;
            case META_SETSTRETCHBLTMODE: if (!need(1)) return false; if (!dry_) SetStretchBltMode(hdc_, q.S(0)); return true;
            case META_SETTEXTCHAREXTRA: if (!need(1)) return false; if (!dry_) SetTextCharacterExtra(hdc_, q.S(0)); return true;
            case META_SETTEXTALIGN: if (!need(1)) return false; if (!dry_) SetTextAlign(hdc_, q.W(0)); return true;
            case META_SETWINDOWORG: if (!need(2)) return false; if (!dry_) SetWindowOrgEx(hdc_, q.S(1), q.S(0), nullptr); return true;
            case META_SETWINDOWEXT: if (!need(2)) return false; if (!dry_) SetWindowExtEx(hdc_, q.S(1), q.S(0), nullptr); return true;
            case META_SETVIEWPORTORG: if (!need(2)) return false; if (!dry_) SetViewportOrgEx(hdc_, q.S(1), q.S(0), nullptr); return true;
            case META_SETVIEWPORTEXT: if (!need(2)) return false; if (!dry_) SetViewportExtEx(hdc_, q.S(1), q.S(0), nullptr); return true;
            case META_OFFSETWINDOWORG:
            case META_OFFSETVIEWPORTORG: {
                if (!need(2)) return false;
                if (dry_) return true;
                POINT o{};
                bool window = f == META_OFFSETWINDOWORG;
                window ? GetWindowOrgEx(hdc_, &o) : GetViewportOrgEx(hdc_, &o);
                window ? SetWindowOrgEx(hdc_, o.x + q.S(1), o.y + q.S(0), nullptr)
                       : SetViewportOrgEx(hdc_, o.x + q.S(1), o.y + q.S(0), nullptr);
                return true;
            }
            case META_SCALEWINDOWEXT:
            case META_SCALEVIEWPORTEXT: {
                // y denominator, y numerator, x denominator, x numerator.
                if (!need(4)) return false;
                if (q.S(0) == 0 || q.S(2) == 0) return true;
                if (dry_) return true;
                SIZE e{};
                bool window = f == META_SCALEWINDOWEXT;
                window ? GetWindowExtEx(hdc_, &e) : GetViewportExtEx(hdc_, &e);
                int x = Clamp(int64_t(e.cx) * q.S(3) / q.S(2)), y = Clamp(int64_t(e.cy) * q.S(1) / q.S(0));
                window ? SetWindowExtEx(hdc_, x, y, nullptr) : SetViewportExtEx(hdc_, x, y, nullptr);
                return true;
            }
            case META_MOVETO: if (!need(2)) return false; if (!dry_) MoveToEx(hdc_, q.S(1), q.S(0), nullptr); return true;
            case META_LINETO: if (!need(2)) return false; if (!dry_) LineTo(hdc_, q.S(1), q.S(0)); return true;
            case META_RECTANGLE:
            case META_ELLIPSE:
            case META_INTERSECTCLIPRECT:
            case META_EXCLUDECLIPRECT: {
                if (!need(4)) return false;  // bottom, right, top, left
                if (dry_) return true;
                int l = q.S(3), t = q.S(2), r = q.S(1), b = q.S(0);
                if (f == META_RECTANGLE) Rectangle(hdc_, l, t, r, b);
                else if (f == META_ELLIPSE) Ellipse(hdc_, l, t, r, b);
                else if (f == META_INTERSECTCLIPRECT) IntersectClipRect(hdc_, l, t, r, b);
                else ExcludeClipRect(hdc_, l, t, r, b);
                return true;
            }
            case META_ROUNDRECT:
                if (!need(6)) return false;  // corner height, width, bottom, right, top, left
                if (!dry_) RoundRect(hdc_, q.S(5), q.S(4), q.S(3), q.S(2), q.S(1), q.S(0));
                return true;
            case META_ARC:
            case META_PIE:
            case META_CHORD: {
                // end y, x, start y, x, bottom, right, top, left
                if (!need(8)) return false;
                if (dry_) return true;
                auto shape = f == META_ARC ? Arc : f == META_PIE ? Pie : Chord;
                shape(hdc_, q.S(7), q.S(6), q.S(5), q.S(4), q.S(3), q.S(2), q.S(1), q.S(0));
                return true;
            }
            case META_PATBLT:
                if (!need(6)) return false;  // rop, height, width, y, x
                if (!dry_) PatBlt(hdc_, q.S(5), q.S(4), q.S(3), q.S(2), q.D(0));
                return true;
            case META_SETPIXEL:
                if (!need(4)) return false;  // colour, y, x
                if (!dry_) SetPixel(hdc_, q.S(3), q.S(2), q.D(0));
                return true;
            case META_SAVEDC:
                if (!dry_ && SaveDC(hdc_)) ++saves_;
                return true;
            case META_RESTOREDC: {
                // Only the metafile's own saves: the caller's state below them stays.
                if (!need(1)) return false;
                int level = q.S(0), pops = level < 0 ? -level : saves_ - (level - base_ - 1);
                if (dry_ || level == 0 || pops <= 0 || pops > saves_) return true;
                if (RestoreDC(hdc_, -pops)) saves_ -= pops;
                return true;
            }
            case META_POLYGON:
            case META_POLYLINE: {
                if (!need(1)) return false;
                size_t count = q.W(0);
                if (n < 1 + 2 * count) return false;
                if (dry_ || count < 2) return true;
                auto pts = Points(q, 1, count);
                f == META_POLYGON ? Polygon(hdc_, pts.data(), int(count)) : Polyline(hdc_, pts.data(), int(count));
                return true;
            }
            case META_POLYPOLYGON: {
                if (!need(1)) return false;
                size_t polys = q.W(0), total = 0;
                if (n < 1 + polys) return false;
                std::vector<INT> counts(polys);
                for (size_t i = 0; i < polys; ++i) total += counts[i] = q.W(1 + i);
                if (n < 1 + polys + 2 * total) return false;
                if (dry_ || polys == 0) return true;
                if (std::any_of(counts.begin(), counts.end(), [](INT c) { return c < 2; })) return true;
                auto pts = Points(q, 1 + polys, total);
                PolyPolygon(hdc_, pts.data(), counts.data(), int(polys));
                return true;
            }
            case META_TEXTOUT: {
                if (!need(1)) return false;
                size_t len = q.W(0), padded = (len + 1) / 2;
                if (n < 1 + padded + 2) return false;  // string, y, x
                if (dry_) return true;
                auto text = Text(q.p + 2, len);
                TextOutW(hdc_, q.S(1 + padded + 1), q.S(1 + padded), text.data(), int(text.size()));
                return true;
            }
            case META_EXTTEXTOUT: {
                if (!need(4)) return false;  // y, x, length, options, [rectangle], string, [advances]
                size_t len = q.W(2);
                UINT options = q.W(3);
                size_t at = 4;
                RECT rc{};
                bool hasRect = options & (ETO_OPAQUE | ETO_CLIPPED);
                if (hasRect) {
                    if (n < at + 4) return false;
                    rc = {q.S(at), q.S(at + 1), q.S(at + 2), q.S(at + 3)};
                    at += 4;
                }
                size_t padded = (len + 1) / 2;
                if (n < at + padded) return false;
                const BYTE* str = q.p + 2 * at;
                at += padded;
                std::vector<INT> dx;
                if (n >= at + len)
                    for (size_t i = 0; i < len; ++i) dx.push_back(q.S(at + i));
                if (dry_) return true;
                auto text = Text(str, len);
                // Advances are per byte; they stay usable while the text is single-byte.
                bool useDx = dx.size() == text.size() && !dx.empty();
                ExtTextOutW(hdc_, q.S(1), q.S(0), options & (ETO_OPAQUE | ETO_CLIPPED), hasRect ? &rc : nullptr,
                            text.data(), UINT(text.size()), useDx ? dx.data() : nullptr);
                return true;
            }
            case META_CREATEPENINDIRECT: {
                if (!need(5)) return false;  // style, width x, width y, colour
                if (dry_) return Add(nullptr), true;
                LOGPEN lp{q.W(0), {q.S(1), 0}, q.D(3)};
                return Add(CreatePenIndirect(&lp)), true;
            }
            case META_CREATEBRUSHINDIRECT: {
                if (!need(4)) return false;  // style, colour, hatch
                if (dry_) return Add(nullptr), true;
                UINT style = q.W(0);
                // Pattern brushes need a bitmap a brush record cannot carry.
                if (style != BS_SOLID && style != BS_NULL && style != BS_HATCHED) return Add(nullptr), true;
                LOGBRUSH lb{style, q.D(1), q.W(3)};
                return Add(CreateBrushIndirect(&lb)), true;
            }
            case META_CREATEFONTINDIRECT: {
                if (!need(9)) return false;  // 5 words, 8 bytes, then up to 32 bytes of face
                if (dry_) return Add(nullptr), true;
                LOGFONTW lf{};
                lf.lfHeight = q.S(0);
                lf.lfWidth = q.S(1);
                lf.lfEscapement = q.S(2);
                lf.lfOrientation = q.S(3);
                lf.lfWeight = q.S(4);
                const BYTE* b = q.p + 10;
                lf.lfItalic = b[0], lf.lfUnderline = b[1], lf.lfStrikeOut = b[2], lf.lfCharSet = b[3];
                lf.lfOutPrecision = b[4], lf.lfClipPrecision = b[5], lf.lfQuality = b[6], lf.lfPitchAndFamily = b[7];
                const BYTE* face = q.p + 18;
                size_t room = std::min<size_t>(q.bytes - 18, LF_FACESIZE - 1), len = 0;
                while (len < room && face[len]) ++len;
                auto name = Text(face, len, false);
                std::copy_n(name.begin(), std::min<size_t>(name.size(), LF_FACESIZE - 1), lf.lfFaceName);
                return Add(CreateFontIndirectW(&lf)), true;
            }
            case META_DIBCREATEPATTERNBRUSH: {
                if (!need(2)) return false;  // style, colour use, packed DIB
                size_t dib = DibSize(q.p + 4, q.bytes - 4);
                if (dry_) return Add(nullptr), true;
                if (!dib || q.W(1) != DIB_RGB_COLORS) return Add(nullptr), true;
                auto copy = Aligned(q.p + 4, dib);
                return Add(CreateDIBPatternBrushPt(copy.data(), DIB_RGB_COLORS)), true;
            }
            case META_CREATEPALETTE:
            case META_CREATEPATTERNBRUSH:
            case META_CREATEREGION:
                // Objects drawing here does not use, holding their slot.
                return Add(nullptr), true;
            case META_SELECTOBJECT:
                if (!need(1)) return false;
                if (!dry_)
                    if (HGDIOBJ h = Object(q.W(0))) SelectObject(hdc_, h);
                return true;
            case META_DELETEOBJECT: {
                if (!need(1)) return false;
                WORD i = q.W(0);
                if (i < objects_.size() && objects_[i]) {
                    if (!dry_ && objects_[i] != kPlaceholder) DeleteObject(objects_[i]);
                    objects_[i] = nullptr;
                }
                return true;
            }
            case META_SELECTCLIPREGION:
                if (!need(1)) return false;
                // A region slot this engine could not fill leaves the clip as it is
                // rather than widening it to the whole surface.
                if (!dry_)
                    if (HGDIOBJ r = Object(q.W(0)); r && GetObjectType(r) == OBJ_REGION)
                        SelectClipRgn(hdc_, static_cast<HRGN>(r));
                return true;
            case META_FILLREGION:
                if (!need(2)) return false;  // region, brush
                if (!dry_)
                    if (HGDIOBJ r = Object(q.W(0)), b = Object(q.W(1)); r && b)
                        FillRgn(hdc_, static_cast<HRGN>(r), static_cast<HBRUSH>(b));
                return true;
            case META_PAINTREGION:
                if (!need(1)) return false;
                if (!dry_)
                    if (HGDIOBJ r = Object(q.W(0))) PaintRgn(hdc_, static_cast<HRGN>(r));
                return true;
            case META_STRETCHDIB: {
                // rop, usage, source h, w, y, x, destination h, w, y, x, DIB.
                if (!need(11)) return false;
                size_t dib = DibSize(q.p + 22, q.bytes - 22);
                if (!dib) return false;
                if (dry_) return true;
                Blit(q.p + 22, dib, q.S(10), q.S(9), q.S(8), q.S(7), q.S(6), q.S(5), q.S(4), q.S(3), q.D(0), q.W(2));
                return true;
            }
            case META_DIBSTRETCHBLT: {
                // rop, source h, w, y, x, [reserved], destination h, w, y, x, [DIB]
                if (!need(10)) return false;
                if (n == 11) {  // no source: a pattern blit
                    if (!dry_) PatBlt(hdc_, q.S(10), q.S(9), q.S(8), q.S(7), q.D(0));
                    return true;
                }
                size_t dib = DibSize(q.p + 20, q.bytes - 20);
                if (!dib) return false;
                if (!dry_) Blit(q.p + 20, dib, q.S(9), q.S(8), q.S(7), q.S(6), q.S(5), q.S(4), q.S(3), q.S(2), q.D(0), DIB_RGB_COLORS);
                return true;
            }
            case META_DIBBITBLT: {
                // rop, source y, x, [reserved], h, w, destination y, x, [DIB]
                if (!need(8)) return false;
                if (n == 9) {
                    if (!dry_) PatBlt(hdc_, q.S(8), q.S(7), q.S(6), q.S(5), q.D(0));
                    return true;
                }
                size_t dib = DibSize(q.p + 16, q.bytes - 16);
                if (!dib) return false;
                if (!dry_) {
                    SHORT h = q.S(4), w = q.S(5);
                    Blit(q.p + 16, dib, q.S(7), q.S(6), w, h, q.S(3), q.S(2), w, h, q.D(0), DIB_RGB_COLORS);
                }
                return true;
            }
            case META_SETDIBTODEV: {
                // usage, scan count, start scan, DIB y, x, h, w, destination y, x, DIB.
                if (!need(9)) return false;
                size_t dib = DibSize(q.p + 18, q.bytes - 18);
                if (!dib) return false;
                if (dry_) return true;
                auto copy = Aligned(q.p + 18, dib);
                auto* info = reinterpret_cast<const BITMAPINFO*>(copy.data());
                const BYTE* bits = reinterpret_cast<const BYTE*>(copy.data()) + (Bits(q.p + 18) - (q.p + 18));
                const UINT rows = Dword(q.p + 18) == sizeof(BITMAPCOREHEADER)
                                      ? reinterpret_cast<const BITMAPCOREHEADER*>(info)->bcHeight
                                      : UINT(std::abs(info->bmiHeader.biHeight));
                UINT lines = std::min<UINT>(q.W(1), rows);
                SetDIBitsToDevice(hdc_, q.S(8), q.S(7), q.W(6), q.W(5), q.S(4), q.S(3), q.W(2), lines, bits, info,
                                  q.W(0));
                return true;
            }
            case META_ESCAPE:  // printer escapes are the application's business, not a picture's
            default: return true;  // records this engine does not draw are skipped
        }
    }

    // The bits of a packed DIB that DibSize accepted.
    static const BYTE* Bits(const BYTE* dib) { return dib + gdi::DibHeadBytes(dib, SIZE_MAX); }

    // A packed DIB may lie at any even offset inside its record; the
    // engine reads it as structures, so it gets an aligned copy. Coded
    // rows are bounded by the bytes the record holds.
    static std::vector<DWORD> Aligned(const BYTE* dib, size_t size) {
        std::vector<DWORD> copy((size + 3) / 4);
        std::memcpy(copy.data(), dib, size);
        if (gdi::NeedsPlainForm(dib) && Dword(dib) != sizeof(BITMAPCOREHEADER)) {
            const DWORD coded = DWORD(size - gdi::DibHeadBytes(dib, size));
            std::memcpy(reinterpret_cast<BYTE*>(copy.data()) + offsetof(BITMAPINFOHEADER, biSizeImage), &coded,
                        sizeof coded);
        }
        return copy;
    }
    static int Clamp(int64_t v) { return int(std::clamp<int64_t>(v, -0x7FFFFFF, 0x7FFFFFF)); }

    void Blit(const BYTE* dib, size_t size, int xd, int yd, int wd, int hd, int xs, int ys, int ws, int hs, DWORD rop,
              UINT usage) {
        auto copy = Aligned(dib, size);
        auto* info = reinterpret_cast<const BITMAPINFO*>(copy.data());
        const BYTE* bits = reinterpret_cast<const BYTE*>(copy.data()) + (Bits(dib) - dib);
        StretchDIBits(hdc_, xd, yd, wd, hd, xs, ys, ws, hs, bits, info, usage, rop);
    }

    HDC hdc_;
    bool dry_;
    int base_;
    int saves_ = 0;  // SaveDC calls of the metafile not yet restored
    std::vector<HGDIOBJ> objects_;
};

HMETAFILE FromBytes(std::vector<BYTE> bytes) {
    // A placeable header in front is skipped: the picture follows it.
    if (bytes.size() >= kPlaceableSize && Dword(bytes.data()) == kPlaceableKey) {
        bytes.erase(bytes.begin(), bytes.begin() + kPlaceableSize);
        // Some writers count the placeable header in the metafile's size:
        // the picture is then 22 bytes shorter than it says, and it is
        // read as the bytes it really has.
        if (bytes.size() >= sizeof(METAHEADER)) {
            const size_t claim = size_t(Dword(bytes.data() + 6)) * 2;
            if (claim > bytes.size() && claim - kPlaceableSize <= bytes.size()) {
                const DWORD words = DWORD((claim - kPlaceableSize) / 2);
                std::memcpy(bytes.data() + 6, &words, sizeof words);
            }
        }
    }
    if (!Structured(bytes)) return SetLastError(ERROR_INVALID_DATA), nullptr;
    Player check(nullptr, true);
    if (!check.Run(bytes)) return SetLastError(ERROR_INVALID_DATA), nullptr;
    auto m = std::make_shared<MetafileObject>();
    m->bits = std::move(bytes);
    return static_cast<HMETAFILE>(InsertObject(m));
}

}  // namespace

}  // namespace gdi

using namespace gdi;

extern "C" {

HMETAFILE WINAPI GetMetaFileW(LPCWSTR name) {
    if (!name) return SetLastError(ERROR_INVALID_PARAMETER), nullptr;
    HANDLE file = CreateFileW(name, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return nullptr;
    LARGE_INTEGER size{};
    std::vector<BYTE> bytes;
    bool ok = GetFileSizeEx(file, &size) && size.QuadPart >= 0 && uint64_t(size.QuadPart) <= kMaxMetafile;
    if (ok) {
        bytes.resize(size_t(size.QuadPart));
        DWORD got = 0;
        ok = ReadFile(file, bytes.data(), DWORD(bytes.size()), &got, nullptr) && got == bytes.size();
    }
    CloseHandle(file);
    if (!ok) return SetLastError(ERROR_INVALID_DATA), nullptr;
    return FromBytes(std::move(bytes));
}

HMETAFILE WINAPI SetMetaFileBitsEx(UINT size, const BYTE* data) {
    if (!data || size == 0 || size > kMaxMetafile) return SetLastError(ERROR_INVALID_PARAMETER), nullptr;
    return FromBytes(std::vector<BYTE>(data, data + size));
}

UINT WINAPI GetMetaFileBitsEx(HMETAFILE hmf, UINT size, LPVOID data) {
    auto m = FindObjectAs<MetafileObject>(hmf, OBJ_METAFILE);
    if (!m) return SetLastError(ERROR_INVALID_HANDLE), 0;
    if (!data) return UINT(m->bits.size());
    if (size < m->bits.size()) return SetLastError(ERROR_INSUFFICIENT_BUFFER), 0;
    std::memcpy(data, m->bits.data(), m->bits.size());
    return UINT(m->bits.size());
}

// The DC's state and selected objects come back afterwards; objects the
// metafile made are deleted.
BOOL WINAPI PlayMetaFile(HDC hdc, HMETAFILE hmf) {
    auto m = FindObjectAs<MetafileObject>(hmf, OBJ_METAFILE);
    if (!m) return SetLastError(ERROR_INVALID_HANDLE), FALSE;
    int saved = SaveDC(hdc);
    if (!saved) return FALSE;
    BOOL ok;
    {
        Player player(hdc, false, saved);
        ok = player.Run(m->bits);
        RestoreDC(hdc, saved);
    }
    return ok;
}

BOOL WINAPI DeleteMetaFile(HMETAFILE hmf) {
    if (!FindObjectAs<MetafileObject>(hmf, OBJ_METAFILE)) return SetLastError(ERROR_INVALID_HANDLE), FALSE;
    return RemoveObject(hmf) ? TRUE : FALSE;
}

}  // extern "C"

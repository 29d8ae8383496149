// Text in printer DCs: fonts mapped to the DejaVu faces and rasterised by
// FreeType into 1-bit glyphs, strings handed to DrvTextOut as a STROBJ and
// a FONTOBJ, and the glyphs' pixels painted when the driver declines.
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "dc_draw.h"
#include "font_map.h"
#include "plat/gdi.h"
#include "pointer_registry.h"

namespace gdi {

namespace {

// FreeType's library and faces are used under one lock.
std::recursive_mutex g_textLock;

FT_Library Library() {
    static FT_Library library = [] {
        FT_Library l = nullptr;
        return FT_Init_FreeType(&l) == 0 ? l : nullptr;
    }();
    return library;
}

struct Glyph {
    std::vector<BYTE> bits;  // GLYPHBITS with its rows
    GLYPHDATA data{};
    GLYPHDEF def{};
    // The outline, made when first asked for.
    std::unique_ptr<eng::PathObj> outline;
    GLYPHDATA outlineData{};
    // What a driver gets for the bits of a glyph too large for them.
    GLYPHDATA bitless{};
};

// Fonts above this size (device pixels to the em) hand their glyphs to
// drivers as outlines only, as bitmaps that large are not made.
constexpr ULONG kLargestBitmapEm = 2048;

// A FreeType outline (26.6, y up) as a path in 28.4 device units, y down,
// relative to the glyph origin; every contour closed.
class OutlineWriter {
public:
    explicit OutlineWriter(eng::PathStore& store) : store_(store) {}
    bool Write(FT_Outline& outline) {
        FT_Outline_Funcs funcs{};
        funcs.move_to = [](const FT_Vector* to, void* self) { return static_cast<OutlineWriter*>(self)->Move(*to); };
        funcs.line_to = [](const FT_Vector* to, void* self) { return static_cast<OutlineWriter*>(self)->Line(*to); };
        funcs.conic_to = [](const FT_Vector* c, const FT_Vector* to, void* self) {
            return static_cast<OutlineWriter*>(self)->Conic(*c, *to);
        };
        funcs.cubic_to = [](const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* self) {
            return static_cast<OutlineWriter*>(self)->Cubic(*c1, *c2, *to);
        };
        if (FT_Outline_Decompose(&outline, &funcs, this)) return false;
        if (open_) store_.CloseFigure();
        return true;
    }

private:
    static POINTFIX Fix(const FT_Vector& v) { return {FIX(v.x / 4), FIX(-v.y / 4)}; }
    int Move(const FT_Vector& to) {
        if (open_) store_.CloseFigure();
        store_.MoveTo(Fix(to));
        at_ = to;
        open_ = true;
        return 0;
    }
    int Line(const FT_Vector& to) {
        store_.LineTo(Fix(to));
        at_ = to;
        return 0;
    }
    // A quadratic curve as the cubic that draws it.
    int Conic(const FT_Vector& c, const FT_Vector& to) {
        const FT_Vector c1{at_.x + 2 * (c.x - at_.x) / 3, at_.y + 2 * (c.y - at_.y) / 3};
        const FT_Vector c2{to.x + 2 * (c.x - to.x) / 3, to.y + 2 * (c.y - to.y) / 3};
        return Cubic(c1, c2, to);
    }
    int Cubic(const FT_Vector& c1, const FT_Vector& c2, const FT_Vector& to) {
        store_.BezierTo(Fix(c1), Fix(c2), Fix(to));
        at_ = to;
        return 0;
    }
    eng::PathStore& store_;
    FT_Vector at_{};
    bool open_ = false;
};

struct FontMetrics {
    LONG em = 0, lineHeight = 0, maxWidth = 0, averageWidth = 0;
    char16_t firstChar = 0, lastChar = 0, defaultChar = 0;
};

// One font at one pixel size: the FreeType face and the glyphs made so far.
class FontObj {
public:
    // A turned font (`angle` in tenths of a degree, counter-clockwise as
    // seen) makes its glyphs from the upright font of the same size.
    FontObj(FT_Face face, LONG em, ULONG dpi, int angle = 0, std::shared_ptr<FontObj> upright = nullptr)
        : face_(face), angle_(angle), upright_(std::move(upright)) {
        fo_.iUniq = eng::NewUniq();
        fo_.iFace = 1;
        fo_.flFontType = FO_TYPE_TRUETYPE;
        fo_.iTTUniq = fo_.iUniq;
        fo_.sizLogResPpi = {LONG(dpi), LONG(dpi)};
        fo_.ulStyleSize = ULONG(em);
        fo_.cxMax = ULONG(face->size->metrics.max_advance >> 6);
        ascent = LONG((face->size->metrics.ascender + 63) >> 6);
        descent = LONG((-face->size->metrics.descender + 63) >> 6);
        // Underline and strike-out in pixels from the baseline (down
        // positive), at least one pixel thick.
        const FT_Fixed scale = face->size->metrics.y_scale;
        underlineTop = LONG((-FT_MulFix(face->underline_position, scale) + 32) >> 6);
        underlineSize = std::max<LONG>(1, LONG((FT_MulFix(face->underline_thickness, scale) + 32) >> 6));
        strikeTop = -ascent / 3;
        strikeSize = underlineSize;
        if (auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2)); os2 && os2->yStrikeoutSize > 0) {
            strikeTop = -LONG((FT_MulFix(os2->yStrikeoutPosition, scale) + 32) >> 6);
            strikeSize = std::max<LONG>(1, LONG((FT_MulFix(os2->yStrikeoutSize, scale) + 32) >> 6));
        }
        Registry().Add(&fo_, this);
    }
    ~FontObj() {
        Registry().Remove(&fo_);
        FT_Done_Face(face_);
    }
    FontObj(const FontObj&) = delete;
    FontObj& operator=(const FontObj&) = delete;

    static eng::PointerRegistry<FONTOBJ, FontObj>& Registry() {
        static eng::PointerRegistry<FONTOBJ, FontObj> registry;
        return registry;
    }

    FONTOBJ* get() { return &fo_; }
    // The glyph of a character. Those of the first characters are kept: a
    // page asks once per character, and FreeType searches its map each time.
    HGLYPH Index(ULONG ch) {
        if (ch >= kKeptChars) return FT_Get_Char_Index(face_, ch);
        return CharGlyphOf(ch) ? charGlyphs_[ch].hg : FT_Get_Char_Index(face_, ch);
    }

    // A character's glyph with its handle and advance (whole pixels), kept
    // side by side for the first characters: laying out a line then reads
    // one small table instead of each glyph's record. Null for a character
    // past them or a glyph that cannot be made.
    struct CharGlyph {
        Glyph* glyph = nullptr;  // null: not asked yet
        HGLYPH hg = 0;
        LONG advance = 0;
    };
    const CharGlyph* CharGlyphOf(ULONG ch) {
        if (ch >= kKeptChars) return nullptr;
        if (charGlyphs_.empty()) charGlyphs_.resize(kKeptChars);
        CharGlyph& c = charGlyphs_[ch];
        if (!c.glyph) {
            Glyph* g = Render(FT_Get_Char_Index(face_, ch));
            if (!g) return nullptr;
            c.glyph = g;
            c.hg = g->data.hg;
            c.advance = (g->data.fxD + 8) >> 4;
        }
        return &c;
    }

    // What GetTextMetricsW tells beyond the ascent and descent, in pixels.
    FontMetrics Metrics() const {
        FontMetrics m;
        const FT_Size_Metrics& sm = face_->size->metrics;
        m.em = LONG(sm.y_ppem);
        m.lineHeight = LONG((sm.height + 32) >> 6);
        m.maxWidth = LONG((sm.max_advance + 32) >> 6);
        m.averageWidth = m.maxWidth / 2;
        if (auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(face_, FT_SFNT_OS2)); os2 && os2->xAvgCharWidth > 0)
            m.averageWidth = LONG((FT_MulFix(os2->xAvgCharWidth, sm.x_scale) + 32) >> 6);
        FT_UInt index = 0;
        FT_ULong c = FT_Get_First_Char(face_, &index), last = c;
        m.firstChar = char16_t(std::min<FT_ULong>(c, 0xFFFF));
        for (; index && c <= 0xFFFF; c = FT_Get_Next_Char(face_, c, &index)) last = c;
        m.lastChar = char16_t(std::min<FT_ULong>(last, 0xFFFF));
        m.defaultChar = FT_Get_Char_Index(face_, 0xFFFD) ? u'\uFFFD' : u'?';
        return m;
    }

    // The glyph as 1-bit rows, most significant bit leftmost, 1 = ink;
    // its origin is the offset of the top-left pixel from the pen position.
    Glyph* Render(HGLYPH hg) {
        if (hg < byIndex_.size() && byIndex_[hg]) return byIndex_[hg];
        auto it = glyphs_.find(hg);
        if (it != glyphs_.end()) return &it->second;
        if (angle_ % 900 == 0 && upright_) return Turn(hg);
        if (FT_Load_Glyph(face_, hg, FT_LOAD_TARGET_MONO) || FT_Render_Glyph(face_->glyph, FT_RENDER_MODE_MONO))
            return nullptr;
        const FT_GlyphSlot slot = face_->glyph;
        const FT_Bitmap& b = slot->bitmap;
        LONG w = LONG(b.width), h = LONG(b.rows);
        bool blank = w == 0 || h == 0;
        if (blank) w = h = 1;
        size_t row = size_t(w + 7) / 8;
        Glyph g;
        g.bits.assign(offsetof(GLYPHBITS, aj) + row * size_t(h) + 4, 0);
        auto* gb = reinterpret_cast<GLYPHBITS*>(g.bits.data());
        gb->ptlOrigin = {blank ? 0 : slot->bitmap_left, blank ? 0 : -slot->bitmap_top};
        gb->sizlBitmap = {w, h};
        if (!blank)
            for (LONG y = 0; y < h; ++y)
                std::memcpy(gb->aj + row * size_t(y), b.buffer + ptrdiff_t(y) * b.pitch, row);
        g.data.hg = hg;
        // The advance runs along the baseline: a turned glyph keeps the
        // upright one's.
        FIX advance = FIX(slot->advance.x >> 2);  // 26.6 to 28.4
        if (upright_) {
            Glyph* up = upright_->Render(hg);
            if (!up) return nullptr;
            advance = up->data.fxD;
        }
        return Store(hg, std::move(g), advance);
    }

    // The upright glyph turned by whole quarters: the same pixels, exactly.
    Glyph* Turn(HGLYPH hg) {
        Glyph* up = upright_->Render(hg);
        if (!up) return nullptr;
        const GLYPHBITS* src = up->def.pgb;
        const LONG w = src->sizlBitmap.cx, h = src->sizlBitmap.cy, ox = src->ptlOrigin.x, oy = src->ptlOrigin.y;
        const size_t srcRow = size_t(w + 7) / 8;
        auto ink = [&](LONG x, LONG y) { return (src->aj[srcRow * size_t(y) + size_t(x / 8)] & (0x80 >> (x & 7))) != 0; };
        const int quarters = angle_ / 900;
        const LONG tw = quarters == 2 ? w : h, th = quarters == 2 ? h : w;
        // A pixel (u, v) of the upright glyph lands, a quarter turn on, at
        // (v, -u - 1); half a turn, (-u - 1, -v - 1); three, (-v - 1, u).
        const POINTL origin = quarters == 1 ? POINTL{oy, -(ox + w)}
                              : quarters == 2 ? POINTL{-(ox + w), -(oy + h)}
                                              : POINTL{-(oy + h), ox};
        const size_t row = size_t(tw + 7) / 8;
        Glyph g;
        g.bits.assign(offsetof(GLYPHBITS, aj) + row * size_t(th) + 4, 0);
        auto* gb = reinterpret_cast<GLYPHBITS*>(g.bits.data());
        gb->ptlOrigin = origin;
        gb->sizlBitmap = {tw, th};
        for (LONG y = 0; y < th; ++y)
            for (LONG x = 0; x < tw; ++x) {
                const bool set = quarters == 1 ? ink(w - 1 - y, x) : quarters == 2 ? ink(w - 1 - x, h - 1 - y)
                                                                                  : ink(y, h - 1 - x);
                if (set) gb->aj[row * size_t(y) + size_t(x / 8)] |= BYTE(0x80 >> (x & 7));
            }
        g.data.hg = hg;
        return Store(hg, std::move(g), up->data.fxD);
    }

    Glyph* Store(HGLYPH hg, Glyph g, FIX advance) {
        auto* gb = reinterpret_cast<GLYPHBITS*>(g.bits.data());
        const LONG w = gb->sizlBitmap.cx, h = gb->sizlBitmap.cy;
        g.data.fxD = advance;
        g.data.fxA = gb->ptlOrigin.x * 16;
        g.data.fxAB = (gb->ptlOrigin.x + w) * 16;
        g.data.fxInkTop = -gb->ptlOrigin.y * 16;
        g.data.fxInkBottom = (-gb->ptlOrigin.y - h) * 16;
        g.data.rclInk = {gb->ptlOrigin.x, gb->ptlOrigin.y, gb->ptlOrigin.x + w, gb->ptlOrigin.y + h};
        auto& stored = glyphs_[hg] = std::move(g);
        stored.def.pgb = reinterpret_cast<GLYPHBITS*>(stored.bits.data());
        stored.data.gdf = stored.def;
        if (hg < kIndexedGlyphs) {
            if (hg >= byIndex_.size()) byIndex_.resize(std::max<size_t>(hg + 1, 2 * byIndex_.size()), nullptr);
            byIndex_[hg] = &stored;
        }
        return &stored;
    }

    // The glyph's outline as a path relative to its origin (the pen
    // position on the baseline).
    Glyph* Outline(HGLYPH hg) {
        Glyph* g = Render(hg);
        if (!g) return nullptr;
        if (g->outline) return g;
        if (upright_) return TurnOutline(hg, *g);
        if (FT_Load_Glyph(face_, hg, FT_LOAD_NO_BITMAP | FT_LOAD_TARGET_MONO) ||
            face_->glyph->format != FT_GLYPH_FORMAT_OUTLINE)
            return nullptr;
        eng::PathStore store;
        if (!OutlineWriter(store).Write(face_->glyph->outline)) return nullptr;
        g->outline = std::make_unique<eng::PathObj>(store, true);
        g->outlineData = g->data;
        g->outlineData.gdf.ppo = g->outline->get();
        return g;
    }

    LONG ascent = 0, descent = 0;
    LONG underlineTop = 0, underlineSize = 1, strikeTop = 0, strikeSize = 1;

private:
    // The upright outline turned about the glyph origin (28.4, y down).
    Glyph* TurnOutline(HGLYPH hg, Glyph& g) {
        Glyph* up = upright_->Outline(hg);
        if (!up) return nullptr;
        const double a = angle_ * M_PI / 1800.0, c = std::cos(a), sn = std::sin(a);
        auto turn = [&](POINTFIX p) {
            return POINTFIX{FIX(std::lround(p.x * c + p.y * sn)), FIX(std::lround(-p.x * sn + p.y * c))};
        };
        eng::PathStore store;
        for (const auto& f : up->outline->figures()) {
            if (f.points.empty()) continue;
            store.MoveTo(turn(f.points[0]));
            for (size_t i = 1; i < f.points.size(); ++i) store.LineTo(turn(f.points[i]));
            store.CloseFigure();
        }
        g.outline = std::make_unique<eng::PathObj>(store, true);
        g.outlineData = g.data;
        g.outlineData.gdf.ppo = g.outline->get();
        return &g;
    }

    FONTOBJ fo_{};
    FT_Face face_;
    int angle_ = 0;
    std::shared_ptr<FontObj> upright_;
    std::map<HGLYPH, Glyph> glyphs_;
    // The glyphs of the lower indices again, found without a search (a
    // page asks once per character); entries live as long as glyphs_,
    // which never drops one.
    static constexpr HGLYPH kIndexedGlyphs = 4096;
    std::vector<Glyph*> byIndex_;
    static constexpr ULONG kKeptChars = 0x800;
    std::vector<CharGlyph> charGlyphs_;  // by character
};

// Fonts already opened, by file, size and resolution. Opening a face reads
// and parses the whole font file and renders every glyph again, which costs
// more than laying out and drawing a line of text, so the last few fonts
// are kept (with their glyphs) for the next call. Never destroyed: the font
// objects outlive the process's other statics.
struct FontKey {
    std::string file;
    LONG height;
    bool cell;
    ULONG dpi;
    LONG width;  // average character width asked for, 0: the face's own
    int angle;   // glyph turn in tenths of a degree
    auto operator<=>(const FontKey&) const = default;
};
constexpr size_t kKeptFonts = 16;

// An angle in tenths of a degree brought to 0..3599.
int NormalAngle(LONG tenths) { return int(((tenths % 3600) + 3600) % 3600); }

// The font of the LOGFONTW at the DC's scale, its glyphs turned by `angle`
// (tenths of a degree, counter-clockwise as seen).
std::shared_ptr<FontObj> OpenFont(const Dc& dc, const LOGFONTW& lf, int angle = 0) {
    FT_Library library = Library();
    if (!library) return nullptr;
    angle = NormalAngle(angle);
    // A negative height is the em, a positive one the cell (ascent + descent).
    LONG h = std::abs(lf.lfHeight);
    if (dc.state.mapMode != MM_TEXT)
        h = LONG(std::lround(std::fabs(double(h) * dc.state.viewportExt.cy / dc.state.windowExt.cy)));
    if (h == 0) h = 16;
    LONG width = std::abs(lf.lfWidth);
    if (width && dc.state.mapMode != MM_TEXT)
        width = std::max<LONG>(1, LONG(std::lround(std::fabs(double(width) * dc.state.viewportExt.cx /
                                                                dc.state.windowExt.cx))));
    const ULONG dpi = dc.instance->device->gdiInfo.ulLogPixelsY;
    // The font asked for last, found again without mapping the face and
    // searching the kept fonts: a page asks for one font line after line.
    // The same LOGFONTW maps to the same face, so this is the font of the
    // same key (held here even when the kept fonts are dropped).
    struct LastFont {
        LOGFONTW lf{};
        LONG h = 0, width = 0;
        ULONG dpi = 0;
        int angle = 0;
        std::shared_ptr<FontObj> font;
        unsigned generation = 0;
    };
    static auto* last = new LastFont();
    const unsigned generation = FaceFilesGeneration();
    if (last->font && last->h == h && last->width == width && last->dpi == dpi && last->angle == angle &&
        last->generation == generation && std::memcmp(&last->lf, &lf, sizeof lf) == 0)
        return last->font;
    auto remember = [&](std::shared_ptr<FontObj> font) {
        *last = LastFont{lf, h, width, dpi, angle, font, generation};
        return font;
    };
    FontKey key{MapFace(lf).file, h, lf.lfHeight > 0, dpi, width, angle};
    static auto* kept = new std::map<FontKey, std::shared_ptr<FontObj>>();
    if (auto it = kept->find(key); it != kept->end()) return remember(it->second);
    std::shared_ptr<FontObj> upright;
    if (angle) {
        upright = OpenFont(dc, lf, 0);
        if (!upright) return nullptr;
    }

    FT_Face face = nullptr;
    if (FT_New_Face(library, key.file.c_str(), 0, &face)) return nullptr;
    LONG em = h;
    if (lf.lfHeight > 0 && face->ascender - face->descender > 0)
        em = std::max<LONG>(1, LONG(int64_t(h) * face->units_per_EM / (face->ascender - face->descender)));
    em = std::min<LONG>(em, 4096);
    if (FT_Set_Pixel_Sizes(face, 0, FT_UInt(em))) {
        FT_Done_Face(face);
        return nullptr;
    }
    if (width) {
        // The mapper stretches the face until its average character is as
        // wide as asked: the horizontal size scales by the ratio.
        auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
        const FT_Long natural = os2 && os2->xAvgCharWidth > 0 ? FT_MulFix(os2->xAvgCharWidth, face->size->metrics.x_scale)
                                                               : face->size->metrics.max_advance / 2;
        const FT_F26Dot6 xSize = natural > 0 ? FT_F26Dot6(std::clamp<int64_t>(int64_t(em) * 64 * 64 * width / natural,
                                                                                64, 4096 * 64))
                                             : FT_F26Dot6(em) * 64;
        if (FT_Set_Char_Size(face, xSize, FT_F26Dot6(em) * 64, 72, 72)) {
            FT_Done_Face(face);
            return nullptr;
        }
    }
    if (angle % 900) {
        // Turned glyphs at other angles are drawn turned by FreeType (y up).
        const double a = angle * M_PI / 1800.0;
        FT_Matrix m{FT_Fixed(std::lround(std::cos(a) * 65536)), FT_Fixed(std::lround(-std::sin(a) * 65536)),
                    FT_Fixed(std::lround(std::sin(a) * 65536)), FT_Fixed(std::lround(std::cos(a) * 65536))};
        FT_Set_Transform(face, &m, nullptr);
    }
    auto font = std::make_shared<FontObj>(face, em, dpi, angle, std::move(upright));
    if (kept->size() >= kKeptFonts) kept->clear();  // callers still hold theirs
    kept->emplace(std::move(key), font);
    return remember(font);
}

// The encoding the face of a LOGFONTW takes for its codes, the last answer
// kept (callers hold the text lock).
SymbolEncoding SymbolFace(const LOGFONTW& lf) {
    static auto* last = new std::pair<LOGFONTW, int>(LOGFONTW{}, -1);
    if (last->second < 0 || std::memcmp(&last->first, &lf, sizeof lf) != 0)
        *last = {lf, int(MapFace(lf).encoding)};
    return SymbolEncoding(last->second);
}

LOGFONTW DcFont(const Dc& dc) {
    return dc.state.font ? dc.state.font->logfont : LOGFONTW{};
}

// The string as glyphs with their pen positions (device pixels, on the
// baseline), from the reference point on.
struct Layout {
    std::vector<GLYPHPOS> positions;
    std::vector<Glyph*> glyphs;
    LONG width = 0;
};

bool Lay(const Dc& dc, FontObj& font, LPCWSTR text, UINT count, const INT* dx, Layout& out,
         SymbolEncoding symbol = SymbolEncoding::None) {
    LONG pen = 0;
    out.positions.reserve(out.positions.size() + count);
    out.glyphs.reserve(out.glyphs.size() + count);
    for (UINT i = 0; i < count; ++i) {
        ULONG ch = text[i];
        if (ch >= 0xD800 && ch < 0xDC00 && i + 1 < count && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
            ch = 0x10000 + ((ch - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        }
        ch = SymbolCharacter(ch, symbol);
        Glyph* g;
        HGLYPH hg;
        LONG own;  // the glyph's advance
        if (const auto* c = font.CharGlyphOf(ch)) {
            g = c->glyph, hg = c->hg, own = c->advance;
        } else {
            g = font.Render(font.Index(ch));
            if (!g) return false;
            hg = g->data.hg, own = (g->data.fxD + 8) >> 4;
        }
        GLYPHPOS pos{};
        pos.hg = hg;
        pos.pgdf = &g->def;
        pos.ptl = {pen, 0};
        out.positions.push_back(pos);
        out.glyphs.push_back(g);
        LONG advance = dx ? WidthToDevice(dc.state, dx[i]) : own;
        pen += advance + (dx ? 0 : WidthToDevice(dc.state, dc.state.charExtra));
    }
    out.width = pen;
    return true;
}

class StrObj {
public:
    explicit StrObj(std::vector<GLYPHPOS> positions, FLONG accel, const RECTL& background, LPWSTR text)
        : positions_(std::move(positions)) {
        so_.cGlyphs = ULONG(positions_.size());
        so_.flAccel = accel;
        so_.rclBkGround = background;
        so_.pgp = positions_.data();
        so_.pwszOrg = text;
        Registry().Add(&so_, this);
    }
    ~StrObj() { Registry().Remove(&so_); }
    StrObj(const StrObj&) = delete;
    StrObj& operator=(const StrObj&) = delete;
    static eng::PointerRegistry<STROBJ, StrObj>& Registry() {
        static eng::PointerRegistry<STROBJ, StrObj> registry;
        return registry;
    }
    STROBJ* get() { return &so_; }
    bool served = false;
    DWORD codePage = 0;  // of the font's character set
    std::vector<GLYPHPOS> positions_;

private:
    STROBJ so_{};
};

// The driver's glyph mode asks for outlines.
bool PathsWanted(const Dc& dc, FontObj& font) {
    auto mode = dc.Fn<PFN_DrvGetGlyphMode>(INDEX_DrvGetGlyphMode);
    return mode && (dc.Hooks() & HOOK_FILLPATH) && dc.instance && dc.instance->device &&
           mode(dc.instance->device->dhpdev, font.get()) == FO_PATHOBJ;
}

// Every glyph's outline at its pen position, filled by the driver.
bool FillGlyphOutlines(Dc& dc, FontObj& font, const Layout& layout, CLIPOBJ* pco, BRUSHOBJ* pbo, POINTL* org,
                       MIX mix) {
    auto fill = dc.Fn<PFN_DrvFillPath>(INDEX_DrvFillPath);
    if (!fill) return false;
    eng::PathStore store;
    for (const GLYPHPOS& p : layout.positions) {
        Glyph* g = font.Outline(p.hg);
        if (!g) return false;
        for (const auto& f : g->outline->figures()) {
            if (f.points.empty()) continue;
            store.MoveTo({f.points[0].x + p.ptl.x * 16, f.points[0].y + p.ptl.y * 16});
            for (size_t i = 1; i < f.points.size(); ++i)
                store.LineTo({f.points[i].x + p.ptl.x * 16, f.points[i].y + p.ptl.y * 16});
            store.CloseFigure();
        }
    }
    if (store.Empty()) return true;
    eng::PathObj path(store, true);
    return fill(dc.Surf(), path.get(), pco, pbo, org, mix, FP_WINDINGMODE);
}

// The glyphs' ink within what can be seen (`within`), so a giant glyph
// costs what its visible part does.
Region GlyphPixels(const Layout& layout, const RECTL& within) {
    std::vector<Region::Run> runs;
    for (size_t i = 0; i < layout.positions.size(); ++i) {
        const auto* gb = layout.glyphs[i]->def.pgb;
        size_t row = size_t(gb->sizlBitmap.cx + 7) / 8;
        auto set = [&](LONG x, LONG y) { return (gb->aj[row * size_t(y) + size_t(x / 8)] & (0x80 >> (x & 7))) != 0; };
        const LONG left = layout.positions[i].ptl.x + gb->ptlOrigin.x;
        const LONG top = layout.positions[i].ptl.y + gb->ptlOrigin.y;
        const LONG x0 = std::clamp<LONG>(within.left - left, 0, gb->sizlBitmap.cx);
        const LONG x1 = std::clamp<LONG>(within.right - left, 0, gb->sizlBitmap.cx);
        const LONG y0 = std::clamp<LONG>(within.top - top, 0, gb->sizlBitmap.cy);
        const LONG y1 = std::clamp<LONG>(within.bottom - top, 0, gb->sizlBitmap.cy);
        for (LONG y = y0; y < y1; ++y) {
            const LONG py = top + y;
            for (LONG x = x0; x < x1;) {
                if (!set(x, y)) {
                    ++x;
                    continue;
                }
                LONG end = x + 1;
                while (end < x1 && set(end, y)) ++end;
                runs.push_back({py, left + x, left + end});
                x = end;
            }
        }
    }
    return Region::FromRuns(std::move(runs));
}

}  // namespace

}  // namespace gdi

using namespace gdi;

extern "C" {

HFONT WINAPI CreateFontIndirectW(const LOGFONTW* lf) {
    if (!lf) return SetLastError(ERROR_INVALID_PARAMETER), nullptr;
    auto f = std::make_shared<FontObject>();
    f->logfont = *lf;
    f->logfont.lfFaceName[LF_FACESIZE - 1] = 0;
    return static_cast<HFONT>(InsertObject(f));
}

HFONT WINAPI CreateFontW(int cHeight, int cWidth, int cEscapement, int cOrientation, int cWeight, DWORD bItalic,
                         DWORD bUnderline, DWORD bStrikeOut, DWORD iCharSet, DWORD iOutPrecision,
                         DWORD iClipPrecision, DWORD iQuality, DWORD iPitchAndFamily, LPCWSTR face) {
    LOGFONTW lf{cHeight, cWidth, cEscapement, cOrientation, cWeight, BYTE(bItalic), BYTE(bUnderline),
                BYTE(bStrikeOut), BYTE(iCharSet), BYTE(iOutPrecision), BYTE(iClipPrecision), BYTE(iQuality),
                BYTE(iPitchAndFamily), {}};
    for (int i = 0; face && face[i] && i < LF_FACESIZE - 1; ++i) lf.lfFaceName[i] = face[i];
    return CreateFontIndirectW(&lf);
}

BOOL WINAPI GetTextExtentPoint32W(HDC hdc, LPCWSTR text, int c, LPSIZE size) {
    if (!size || c < 0 || (c && !text)) return SetLastError(ERROR_INVALID_PARAMETER), FALSE;
    return WithDc(hdc, BOOL(FALSE), [&](Dc& dc) -> BOOL {
        std::lock_guard guard(g_textLock);
        // Measured along the baseline, whatever way it runs.
        const LOGFONTW lf = DcFont(dc);
        auto font = OpenFont(dc, lf);
        Layout layout;
        if (!font || !Lay(dc, *font, text, UINT(c), nullptr, layout, SymbolFace(lf)))
            return SetLastError(ERROR_INVALID_PARAMETER), FALSE;
        *size = {layout.width, font->ascent + font->descent};
        return TRUE;
    });
}

// The font as the DC draws it, in logical units. Heights come from the
// font's ascent and descent at its pixel size; the internal leading is what
// they add to the em; the average width is the OS/2 table's.
BOOL WINAPI GetTextMetricsW(HDC hdc, LPTEXTMETRICW tm) {
    if (!tm) return SetLastError(ERROR_INVALID_PARAMETER), FALSE;
    return WithDc(hdc, BOOL(FALSE), [&](Dc& dc) -> BOOL {
        std::lock_guard guard(g_textLock);
        const LOGFONTW lf = DcFont(dc);
        auto font = OpenFont(dc, lf);
        if (!font) return SetLastError(ERROR_INVALID_PARAMETER), FALSE;
        const DcState& s = dc.state;
        // Device pixels to logical units, vertically and horizontally.
        auto ly = [&](LONG v) {
            return s.mapMode == MM_TEXT ? v : LONG(std::lround(std::fabs(double(v) * s.windowExt.cy / s.viewportExt.cy)));
        };
        auto lx = [&](LONG v) {
            return s.mapMode == MM_TEXT ? v : LONG(std::lround(std::fabs(double(v) * s.windowExt.cx / s.viewportExt.cx)));
        };
        FontMetrics m = font->Metrics();
        const FaceChoice face = MapFace(lf);
        *tm = {};
        tm->tmAscent = ly(font->ascent);
        tm->tmDescent = ly(font->descent);
        tm->tmHeight = tm->tmAscent + tm->tmDescent;
        tm->tmInternalLeading = std::max<LONG>(0, tm->tmHeight - ly(m.em));
        tm->tmExternalLeading = ly(std::max<LONG>(0, m.lineHeight - font->ascent - font->descent));
        tm->tmAveCharWidth = lx(m.averageWidth);
        tm->tmMaxCharWidth = lx(m.maxWidth);
        tm->tmWeight = lf.lfWeight ? lf.lfWeight : FW_NORMAL;
        tm->tmDigitizedAspectX = tm->tmDigitizedAspectY = LONG(dc.instance->device->gdiInfo.ulLogPixelsY);
        tm->tmFirstChar = m.firstChar;
        tm->tmLastChar = m.lastChar;
        tm->tmDefaultChar = m.defaultChar;
        tm->tmBreakChar = u' ';
        tm->tmItalic = lf.lfItalic ? 0xFF : 0;
        tm->tmUnderlined = lf.lfUnderline ? 0xFF : 0;
        tm->tmStruckOut = lf.lfStrikeOut ? 0xFF : 0;
        tm->tmPitchAndFamily = BYTE((face.fixedPitch ? 0 : TMPF_FIXED_PITCH) | TMPF_VECTOR | TMPF_TRUETYPE | face.family);
        tm->tmCharSet = face.symbol ? BYTE(SYMBOL_CHARSET) : lf.lfCharSet;
        return TRUE;
    });
}

BOOL WINAPI ExtTextOutW(HDC hdc, int x, int y, UINT options, const RECT* rect, LPCWSTR text, UINT c,
                        const INT* dx) {
    if ((c && !text) || c > 0x10000) return SetLastError(ERROR_INVALID_PARAMETER), FALSE;
    return WithDc(hdc, BOOL(FALSE), [&](Dc& dc) -> BOOL {
        if (dc.ic) return SetLastError(ERROR_INVALID_HANDLE), FALSE;
        std::lock_guard guard(g_textLock);
        DcState& s = dc.state;
        const LOGFONTW lf = DcFont(dc);
        auto font = OpenFont(dc, lf);
        Layout layout;
        if (!font || !Lay(dc, *font, text, c, dx, layout, SymbolFace(lf)))
            return SetLastError(ERROR_INVALID_PARAMETER), FALSE;

        // The baseline runs along the escapement; the glyphs turn with it,
        // or in the advanced graphics mode by the orientation. The layout
        // is made upright and turned glyph by glyph, so a turned string
        // measures what the upright one does.
        const int escapement = NormalAngle(lf.lfEscapement);
        const int glyphAngle = s.graphicsMode == GM_ADVANCED ? NormalAngle(lf.lfOrientation) : escapement;
        const bool plain = escapement == 0 && glyphAngle == 0;
        std::shared_ptr<FontObj> drawn = font;
        if (glyphAngle) {
            drawn = OpenFont(dc, lf, glyphAngle);
            if (!drawn) return SetLastError(ERROR_INVALID_PARAMETER), FALSE;
            for (size_t i = 0; i < layout.positions.size(); ++i) {
                Glyph* g = drawn->Render(layout.positions[i].hg);
                if (!g) return SetLastError(ERROR_INVALID_PARAMETER), FALSE;
                layout.glyphs[i] = g;
                layout.positions[i].pgdf = &g->def;
            }
        }

        POINT ref = ToDevicePixel(s, (s.textAlign & TA_UPDATECP) ? s.position.x : x,
                                  (s.textAlign & TA_UPDATECP) ? s.position.y : y);
        const double turn = escapement * M_PI / 1800.0;
        const double cs = escapement ? std::cos(turn) : 1.0, sn = escapement ? std::sin(turn) : 0.0;
        // A point u along the baseline and v below it (device pixels).
        auto at = [&](LONG u, LONG v) {
            if (!escapement) return POINT{ref.x + u, ref.y + v};  // what the rounding gives for 0 degrees
            return POINT{ref.x + LONG(std::lround(u * cs + v * sn)), ref.y + LONG(std::lround(-u * sn + v * cs))};
        };
        LONG start = 0;
        if ((s.textAlign & TA_CENTER) == TA_CENTER) start = -layout.width / 2;
        else if (s.textAlign & TA_RIGHT) start = -layout.width;
        const LONG across = (s.textAlign & TA_BASELINE) == TA_BASELINE ? 0
                            : (s.textAlign & TA_BOTTOM)                ? -font->descent
                                                                       : font->ascent;
        for (auto& p : layout.positions) {
            const POINT pen = at(start + p.ptl.x, across);
            p.ptl = {pen.x, pen.y};
        }
        const LONG left = ref.x + start, baseline = ref.y + across;  // of an upright string
        // A band along the baseline from u0 to u1, v0 to v1 below it.
        auto band = [&](LONG u0, LONG u1, LONG v0, LONG v1) {
            return std::array<POINT, 4>{at(u0, v0), at(u1, v0), at(u1, v1), at(u0, v1)};
        };
        auto boxOf = [](const std::array<POINT, 4>& q) {
            RECTL r{q[0].x, q[0].y, q[0].x, q[0].y};
            for (const POINT& p : q)
                r = {std::min(r.left, p.x), std::min(r.top, p.y), std::max(r.right, p.x), std::max(r.bottom, p.y)};
            return r;
        };
        auto unite = [](RECTL& a, const RECTL& b) {
            a = {std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
                 std::max(a.bottom, b.bottom)};
        };
        const auto backgroundBand = band(start, start + layout.width, across - font->ascent, across + font->descent);
        RECTL background = plain ? RECTL{left, baseline - font->ascent, left + layout.width, baseline + font->descent}
                                 : boxOf(backgroundBand);

        std::optional<RECTL> opaque;
        if ((options & ETO_OPAQUE) && rect) opaque = RectToDevice(s, rect->left, rect->top, rect->right, rect->bottom);
        else if (s.bkMode == OPAQUE && c && plain) opaque = background;
        const bool opaqueBand = !plain && !opaque && s.bkMode == OPAQUE && c;
        Region visible = VisibleRegion(dc);
        if ((options & ETO_CLIPPED) && rect)
            visible = Region::Combine(visible, Region::FromRect(RectToDevice(s, rect->left, rect->top, rect->right,
                                                                             rect->bottom)),
                                      RegionOp::And);
        // Underline and strike-out: the driver's extra rectangles, a list
        // that ends with an all-zero one; on a turned baseline, bands the
        // engine paints itself.
        RECTL extra[3] = {};
        size_t extras = 0;
        std::vector<std::array<POINT, 4>> turnedExtras;
        auto addLine = [&](LONG top, LONG size) {
            if (plain) extra[extras++] = {left, baseline + top, left + layout.width, baseline + top + size};
            else turnedExtras.push_back(band(start, start + layout.width, across + top, across + top + size));
        };
        if (lf.lfUnderline && layout.width > 0) addLine(font->underlineTop, font->underlineSize);
        if (lf.lfStrikeOut && layout.width > 0) addLine(font->strikeTop, font->strikeSize);
        RECTL bounds = background;
        for (size_t i = 0; i < extras; ++i) {
            bounds.top = std::min(bounds.top, extra[i].top);
            bounds.bottom = std::max(bounds.bottom, extra[i].bottom);
        }
        if (!plain) {
            for (const auto& q : turnedExtras) unite(bounds, boxOf(q));
            // Glyphs turned apart from their baseline may leave its band.
            for (size_t i = 0; i < layout.positions.size(); ++i) {
                const RECTL& ink = layout.glyphs[i]->data.rclInk;
                const POINTL& p = layout.positions[i].ptl;
                unite(bounds, {p.x + ink.left, p.y + ink.top, p.x + ink.right, p.y + ink.bottom});
            }
        }
        if (opaque) {
            bounds.left = std::min(bounds.left, opaque->left), bounds.top = std::min(bounds.top, opaque->top);
            bounds.right = std::max(bounds.right, opaque->right);
            bounds.bottom = std::max(bounds.bottom, opaque->bottom);
        }
        if (s.textAlign & TA_UPDATECP) {  // device and logical agree in MM_TEXT
            s.position.x += plain ? layout.width : LONG(std::lround(layout.width * cs));
            s.position.y -= plain ? 0 : LONG(std::lround(layout.width * sn));
        }
        dc.clipObj.Set(visible, bounds);
        CLIPOBJ* pco = dc.clipObj.get();
        if (pco->iDComplexity != DC_TRIVIAL && (pco->rclBounds.left >= pco->rclBounds.right ||
                                                pco->rclBounds.top >= pco->rclBounds.bottom))
            return TRUE;
        AccumulateBounds(dc, pco->rclBounds);

        auto foreBrush = eng::EngBrush::Solid(DeviceColorOf(dc, s.textColor));
        auto backBrush = eng::EngBrush::Solid(DeviceColorOf(dc, s.bkColor));
        eng::BrushObj fore(foreBrush, dc.Surf(), DeviceColorOf(dc, s.textColor), DeviceColorOf(dc, s.bkColor), false);
        eng::BrushObj back(backBrush, dc.Surf(), DeviceColorOf(dc, s.textColor), DeviceColorOf(dc, s.bkColor), false);
        std::u16string copy(text ? text : u"", c);
        // A turned string has no default placement: each glyph goes by its
        // own position and ink box.
        FLONG accel = SO_HORIZONTAL | (dx || s.charExtra ? 0 : SO_FLAG_DEFAULT_PLACEMENT);
        if (!plain)
            accel = escapement == 1800 ? SO_HORIZONTAL | SO_REVERSED
                    : escapement == 900 ? SO_VERTICAL | SO_REVERSED
                    : escapement == 2700 ? SO_VERTICAL
                    : escapement == 0    ? SO_HORIZONTAL
                                         : 0;
        StrObj str(layout.positions, accel, background, copy.data());
        str.codePage = plat::gdi::CharsetCodePage(EffectiveCharset(lf));
        POINTL org{s.brushOrg.x, s.brushOrg.y};
        MIX mix = R2_COPYPEN << 8 | R2_COPYPEN;
        RECTL* prclExtra = extras ? extra : nullptr;
        auto polygons = [&](const std::vector<std::array<POINT, 4>>& quads) {
            std::vector<POINT> points;
            std::vector<INT> counts;
            for (const auto& q : quads) points.insert(points.end(), q.begin(), q.end()), counts.push_back(4);
            const RECTL within = visible.Bounds();
            return Region::Combine(Region::FromPolygons(points.data(), counts.data(), quads.size(), kWinding, &within),
                                   visible, RegionOp::And);
        };
        // The turned background band first, the turned lines last.
        if (opaqueBand && !PaintArea(dc, polygons({backgroundBand}), backBrush, mix)) return FALSE;
        auto finish = [&] { return turnedExtras.empty() || PaintArea(dc, polygons(turnedExtras), foreBrush, mix); };
        if (dc.Hooks() & HOOK_TEXTOUT)
            if (auto out = dc.Fn<PFN_DrvTextOut>(INDEX_DrvTextOut)) {
                // A driver that wants the glyphs as paths gets them filled
                // through DrvFillPath; DrvTextOut then draws the rectangles.
                if (PathsWanted(dc, *drawn) && FillGlyphOutlines(dc, *drawn, layout, pco, fore.get(), &org, mix)) {
                    StrObj none({}, accel, background, copy.data());
                    none.codePage = str.codePage;
                    if (out(dc.Surf(), none.get(), drawn->get(), pco, prclExtra, opaque ? &*opaque : nullptr,
                            fore.get(), back.get(), &org, mix))
                        return finish();
                } else if (out(dc.Surf(), str.get(), drawn->get(), pco, prclExtra, opaque ? &*opaque : nullptr,
                               fore.get(), back.get(), &org, mix)) {
                    return finish();
                }
            }
        // Declined: the background, then the glyphs' pixels and the lines.
        bool ok = true;
        if (opaque) ok = PaintArea(dc, Region::Combine(Region::FromRect(*opaque), visible, RegionOp::And), backBrush, mix);
        Region ink = GlyphPixels(layout, visible.Bounds());
        for (size_t i = 0; i < extras; ++i) ink = Region::Combine(ink, Region::FromRect(extra[i]), RegionOp::Or);
        if (!turnedExtras.empty()) ink = Region::Combine(ink, polygons(turnedExtras), RegionOp::Or);
        ink = Region::Combine(ink, visible, RegionOp::And);
        return ok && (ink.Empty() || PaintArea(dc, ink, foreBrush, mix));
    });
}

BOOL WINAPI TextOutW(HDC hdc, int x, int y, LPCWSTR text, int c) {
    if (c < 0) return SetLastError(ERROR_INVALID_PARAMETER), FALSE;
    return ExtTextOutW(hdc, x, y, 0, nullptr, text, UINT(c), nullptr);
}

// One glyph at a time, as bits or as its outline (relative to the glyph
// origin); the data lives as long as the font object.
ULONG WINAPI FONTOBJ_cGetGlyphs(FONTOBJ* pfo, ULONG iMode, ULONG cGlyph, HGLYPH* phg, PVOID* ppvGlyph) {
    FontObj* font = FontObj::Registry().Find(pfo);
    if (!font || !phg || !ppvGlyph || cGlyph == 0) return SetLastError(ERROR_INVALID_PARAMETER), 0;
    if (iMode != FO_GLYPHBITS && iMode != FO_PATHOBJ) return SetLastError(ERROR_INVALID_PARAMETER), 0;
    std::lock_guard guard(g_textLock);
    Glyph* g = iMode == FO_PATHOBJ ? font->Outline(*phg) : font->Render(*phg);
    if (!g) return 0;
    if (iMode == FO_GLYPHBITS && pfo->ulStyleSize > kLargestBitmapEm) {
        g->bitless = g->data;
        g->bitless.gdf.pgb = nullptr;
        *ppvGlyph = &g->bitless;
        return 1;
    }
    *ppvGlyph = iMode == FO_PATHOBJ ? &g->outlineData : &g->data;
    return 1;
}

// The code page of the font's character set: the machine's ANSI code page
// for the default set.
DWORD WINAPI STROBJ_dwGetCodePage(STROBJ* pstro) {
    StrObj* s = StrObj::Registry().Find(pstro);
    if (!s) return SetLastError(ERROR_INVALID_PARAMETER), 0;
    return s->codePage ? s->codePage : GetACP();
}

// The character set the DC's font draws in.
int WINAPI GetTextCharset(HDC hdc) {
    return WithDc(hdc, int(DEFAULT_CHARSET), [](Dc& dc) { return int(EffectiveCharset(DcFont(dc))); });
}

void WINAPI STROBJ_vEnumStart(STROBJ* pstro) {
    if (StrObj* s = StrObj::Registry().Find(pstro)) s->served = false;
}

// Every position in one batch.
BOOL WINAPI STROBJ_bEnum(STROBJ* pstro, ULONG* pc, PGLYPHPOS* ppgpos) {
    StrObj* s = StrObj::Registry().Find(pstro);
    if (!s || !pc || !ppgpos) return SetLastError(ERROR_INVALID_PARAMETER), FALSE;
    *pc = s->served ? 0 : ULONG(s->positions_.size());
    *ppgpos = s->served ? nullptr : s->positions_.data();
    s->served = true;
    return FALSE;
}

}  // extern "C"

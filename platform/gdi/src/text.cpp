// Text in printer DCs: fonts mapped to the DejaVu faces and rasterised by
// FreeType into 1-bit glyphs, strings handed to DrvTextOut as a STROBJ and
// a FONTOBJ, and the glyphs' pixels painted when the driver declines.
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "dc_draw.h"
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

bool SameFace(const WCHAR* face, const char16_t* name) {
    for (; *face && *name; ++face, ++name) {
        char16_t a = *face >= u'a' && *face <= u'z' ? char16_t(*face - 32) : *face;
        char16_t b = *name >= u'a' && *name <= u'z' ? char16_t(*name - 32) : *name;
        if (a != b) return false;
    }
    return !*face && !*name;
}

// Face names become the DejaVu family that looks most alike.
std::string FontFile(const LOGFONTW& lf) {
    static const char16_t* mono[] = {u"Courier", u"Courier New", u"Fixedsys", u"Terminal", u"Lucida Console",
                                     u"DejaVu Sans Mono"};
    static const char16_t* serif[] = {u"Times", u"Times New Roman", u"Georgia", u"Serif", u"DejaVu Serif"};
    std::string family = "DejaVuSans";
    for (auto* f : mono)
        if (SameFace(lf.lfFaceName, f)) family = "DejaVuSansMono";
    for (auto* f : serif)
        if (SameFace(lf.lfFaceName, f)) family = "DejaVuSerif";
    bool bold = lf.lfWeight >= 600, italic = lf.lfItalic != 0;
    std::string style = bold ? "Bold" : "";
    if (italic) style += family == "DejaVuSerif" ? "Italic" : "Oblique";
    if (!style.empty()) style = "-" + style;
    return "/usr/share/fonts/truetype/dejavu/" + family + style + ".ttf";
}

struct Glyph {
    std::vector<BYTE> bits;  // GLYPHBITS with its rows
    GLYPHDATA data{};
    GLYPHDEF def{};
    // The outline, made when first asked for.
    std::unique_ptr<eng::PathObj> outline;
    GLYPHDATA outlineData{};
};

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
    FontObj(FT_Face face, LONG em, ULONG dpi) : face_(face) {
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
    HGLYPH Index(ULONG ch) { return FT_Get_Char_Index(face_, ch); }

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
        auto it = glyphs_.find(hg);
        if (it != glyphs_.end()) return &it->second;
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
        g.data.fxD = FIX(slot->advance.x >> 2);  // 26.6 to 28.4
        g.data.fxA = gb->ptlOrigin.x * 16;
        g.data.fxAB = (gb->ptlOrigin.x + w) * 16;
        g.data.fxInkTop = -gb->ptlOrigin.y * 16;
        g.data.fxInkBottom = (-gb->ptlOrigin.y - h) * 16;
        g.data.rclInk = {gb->ptlOrigin.x, gb->ptlOrigin.y, gb->ptlOrigin.x + w, gb->ptlOrigin.y + h};
        auto& stored = glyphs_[hg] = std::move(g);
        stored.def.pgb = reinterpret_cast<GLYPHBITS*>(stored.bits.data());
        stored.data.gdf = stored.def;
        return &stored;
    }

    // The glyph's outline as a path relative to its origin (the pen
    // position on the baseline).
    Glyph* Outline(HGLYPH hg) {
        Glyph* g = Render(hg);
        if (!g) return nullptr;
        if (g->outline) return g;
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
    FONTOBJ fo_{};
    FT_Face face_;
    std::map<HGLYPH, Glyph> glyphs_;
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
    auto operator<=>(const FontKey&) const = default;
};
constexpr size_t kKeptFonts = 16;

std::shared_ptr<FontObj> OpenFont(const Dc& dc, const LOGFONTW& lf) {
    FT_Library library = Library();
    if (!library) return nullptr;
    // A negative height is the em, a positive one the cell (ascent + descent).
    LONG h = std::abs(lf.lfHeight);
    if (dc.state.mapMode != MM_TEXT)
        h = LONG(std::lround(std::fabs(double(h) * dc.state.viewportExt.cy / dc.state.windowExt.cy)));
    if (h == 0) h = 16;
    const ULONG dpi = dc.instance->device->gdiInfo.ulLogPixelsY;
    FontKey key{FontFile(lf), h, lf.lfHeight > 0, dpi};
    static auto* kept = new std::map<FontKey, std::shared_ptr<FontObj>>();
    if (auto it = kept->find(key); it != kept->end()) return it->second;

    FT_Face face = nullptr;
    if (FT_New_Face(library, key.file.c_str(), 0, &face)) return nullptr;
    LONG em = h;
    if (lf.lfHeight > 0 && face->ascender - face->descender > 0)
        em = std::max<LONG>(1, LONG(int64_t(h) * face->units_per_EM / (face->ascender - face->descender)));
    if (FT_Set_Pixel_Sizes(face, 0, FT_UInt(std::min<LONG>(em, 4096)))) {
        FT_Done_Face(face);
        return nullptr;
    }
    auto font = std::make_shared<FontObj>(face, em, dpi);
    if (kept->size() >= kKeptFonts) kept->clear();  // callers still hold theirs
    kept->emplace(std::move(key), font);
    return font;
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

bool Lay(const Dc& dc, FontObj& font, LPCWSTR text, UINT count, const INT* dx, Layout& out) {
    LONG pen = 0;
    for (UINT i = 0; i < count; ++i) {
        ULONG ch = text[i];
        if (ch >= 0xD800 && ch < 0xDC00 && i + 1 < count && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
            ch = 0x10000 + ((ch - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        }
        Glyph* g = font.Render(font.Index(ch));
        if (!g) return false;
        GLYPHPOS pos{};
        pos.hg = g->data.hg;
        pos.pgdf = &g->def;
        pos.ptl = {pen, 0};
        out.positions.push_back(pos);
        out.glyphs.push_back(g);
        LONG advance = dx ? WidthToDevice(dc.state, dx[i]) : (g->data.fxD + 8) >> 4;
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
        auto font = OpenFont(dc, DcFont(dc));
        Layout layout;
        if (!font || !Lay(dc, *font, text, UINT(c), nullptr, layout)) return SetLastError(ERROR_INVALID_PARAMETER), FALSE;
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
        std::string file = FontFile(lf);
        bool mono = file.find("SansMono") != std::string::npos, serif = file.find("Serif") != std::string::npos;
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
        tm->tmPitchAndFamily = BYTE((mono ? 0 : TMPF_FIXED_PITCH) | TMPF_VECTOR | TMPF_TRUETYPE |
                                    (mono ? FF_MODERN : serif ? FF_ROMAN : FF_SWISS));
        tm->tmCharSet = lf.lfCharSet;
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
        auto font = OpenFont(dc, DcFont(dc));
        Layout layout;
        if (!font || !Lay(dc, *font, text, c, dx, layout)) return SetLastError(ERROR_INVALID_PARAMETER), FALSE;

        POINT ref = ToDevicePixel(s, (s.textAlign & TA_UPDATECP) ? s.position.x : x,
                                  (s.textAlign & TA_UPDATECP) ? s.position.y : y);
        LONG left = ref.x;
        if ((s.textAlign & TA_CENTER) == TA_CENTER) left -= layout.width / 2;
        else if (s.textAlign & TA_RIGHT) left -= layout.width;
        LONG baseline = (s.textAlign & TA_BASELINE) == TA_BASELINE ? ref.y
                        : (s.textAlign & TA_BOTTOM)                ? ref.y - font->descent
                                                                   : ref.y + font->ascent;
        for (auto& p : layout.positions) p.ptl = {p.ptl.x + left, baseline};
        RECTL background{left, baseline - font->ascent, left + layout.width, baseline + font->descent};

        std::optional<RECTL> opaque;
        if ((options & ETO_OPAQUE) && rect) opaque = RectToDevice(s, rect->left, rect->top, rect->right, rect->bottom);
        else if (s.bkMode == OPAQUE && c) opaque = background;
        Region visible = VisibleRegion(dc);
        if ((options & ETO_CLIPPED) && rect)
            visible = Region::Combine(visible, Region::FromRect(RectToDevice(s, rect->left, rect->top, rect->right,
                                                                             rect->bottom)),
                                      RegionOp::And);
        // Underline and strike-out: the driver's extra rectangles, a list
        // that ends with an all-zero one.
        const LOGFONTW lf = DcFont(dc);
        RECTL extra[3] = {};
        size_t extras = 0;
        if (lf.lfUnderline && layout.width > 0)
            extra[extras++] = {left, baseline + font->underlineTop, left + layout.width,
                               baseline + font->underlineTop + font->underlineSize};
        if (lf.lfStrikeOut && layout.width > 0)
            extra[extras++] = {left, baseline + font->strikeTop, left + layout.width,
                               baseline + font->strikeTop + font->strikeSize};
        RECTL bounds = background;
        for (size_t i = 0; i < extras; ++i) {
            bounds.top = std::min(bounds.top, extra[i].top);
            bounds.bottom = std::max(bounds.bottom, extra[i].bottom);
        }
        if (opaque) {
            bounds.left = std::min(bounds.left, opaque->left), bounds.top = std::min(bounds.top, opaque->top);
            bounds.right = std::max(bounds.right, opaque->right);
            bounds.bottom = std::max(bounds.bottom, opaque->bottom);
        }
        if (s.textAlign & TA_UPDATECP) s.position.x += layout.width;  // device and logical agree in MM_TEXT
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
        FLONG accel = SO_HORIZONTAL | (dx || s.charExtra ? 0 : SO_FLAG_DEFAULT_PLACEMENT);
        StrObj str(layout.positions, accel, background, copy.data());
        POINTL org{s.brushOrg.x, s.brushOrg.y};
        MIX mix = R2_COPYPEN << 8 | R2_COPYPEN;
        RECTL* prclExtra = extras ? extra : nullptr;
        if (dc.Hooks() & HOOK_TEXTOUT)
            if (auto out = dc.Fn<PFN_DrvTextOut>(INDEX_DrvTextOut)) {
                // A driver that wants the glyphs as paths gets them filled
                // through DrvFillPath; DrvTextOut then draws the rectangles.
                if (PathsWanted(dc, *font) && FillGlyphOutlines(dc, *font, layout, pco, fore.get(), &org, mix)) {
                    StrObj none({}, accel, background, copy.data());
                    if (out(dc.Surf(), none.get(), font->get(), pco, prclExtra, opaque ? &*opaque : nullptr,
                            fore.get(), back.get(), &org, mix))
                        return TRUE;
                } else if (out(dc.Surf(), str.get(), font->get(), pco, prclExtra, opaque ? &*opaque : nullptr,
                               fore.get(), back.get(), &org, mix)) {
                    return TRUE;
                }
            }
        // Declined: the background, then the glyphs' pixels and the lines.
        bool ok = true;
        if (opaque) ok = PaintArea(dc, Region::Combine(Region::FromRect(*opaque), visible, RegionOp::And), backBrush, mix);
        Region ink = GlyphPixels(layout, visible.Bounds());
        for (size_t i = 0; i < extras; ++i) ink = Region::Combine(ink, Region::FromRect(extra[i]), RegionOp::Or);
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
    *ppvGlyph = iMode == FO_PATHOBJ ? &g->outlineData : &g->data;
    return 1;
}

// Strings reach drivers as UTF-16 from the machine's ANSI code page.
DWORD WINAPI STROBJ_dwGetCodePage(STROBJ* pstro) {
    if (!StrObj::Registry().Find(pstro)) return SetLastError(ERROR_INVALID_PARAMETER), 0;
    return GetACP();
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

// The font mapper: face names a document names become the DejaVu face that
// looks most alike; names we do not know fall back by pitch and family.
// Symbol fonts draw their single-byte codes as the Unicode characters of
// the symbol encoding, which the DejaVu faces carry.
#include "font_map.h"

#include <array>
#include <utility>

#include "plat/gdi.h"

namespace gdi {

namespace {

enum class Look { Sans, SansCondensed, Serif, SerifCondensed, Mono, Symbol };

bool SameFace(const WCHAR* face, const char16_t* name) {
    for (; *face && *name; ++face, ++name) {
        char16_t a = *face >= u'a' && *face <= u'z' ? char16_t(*face - 32) : *face;
        char16_t b = *name >= u'a' && *name <= u'z' ? char16_t(*name - 32) : *name;
        if (a != b) return false;
    }
    return !*face && !*name;
}

// The substitutions, listed in docs/platform-text.md.
constexpr std::pair<const char16_t*, Look> kSubstitutes[] = {
    {u"Arial", Look::Sans},
    {u"Helvetica", Look::Sans},
    {u"Arial Unicode MS", Look::Sans},
    {u"Verdana", Look::Sans},
    {u"Tahoma", Look::Sans},
    {u"MS Sans Serif", Look::Sans},
    {u"Microsoft Sans Serif", Look::Sans},
    {u"MS Shell Dlg", Look::Sans},
    {u"MS Shell Dlg 2", Look::Sans},
    {u"Segoe UI", Look::Sans},
    {u"Calibri", Look::Sans},
    {u"Trebuchet MS", Look::Sans},
    {u"Century Gothic", Look::Sans},
    {u"Franklin Gothic Medium", Look::Sans},
    {u"Lucida Sans", Look::Sans},
    {u"Lucida Sans Unicode", Look::Sans},
    {u"Small Fonts", Look::Sans},
    {u"System", Look::Sans},
    {u"Sans", Look::Sans},
    {u"DejaVu Sans", Look::Sans},
    {u"Arial Narrow", Look::SansCondensed},
    {u"Helvetica Narrow", Look::SansCondensed},
    {u"DejaVu Sans Condensed", Look::SansCondensed},
    {u"Times New Roman", Look::Serif},
    {u"Times", Look::Serif},
    {u"Tms Rmn", Look::Serif},
    {u"Georgia", Look::Serif},
    {u"Cambria", Look::Serif},
    {u"Garamond", Look::Serif},
    {u"Book Antiqua", Look::Serif},
    {u"Palatino Linotype", Look::Serif},
    {u"Century Schoolbook", Look::Serif},
    {u"Bookman Old Style", Look::Serif},
    {u"MS Serif", Look::Serif},
    {u"Roman", Look::Serif},
    {u"Serif", Look::Serif},
    {u"DejaVu Serif", Look::Serif},
    {u"DejaVu Serif Condensed", Look::SerifCondensed},
    {u"Courier New", Look::Mono},
    {u"Courier", Look::Mono},
    {u"Consolas", Look::Mono},
    {u"Lucida Console", Look::Mono},
    {u"Fixedsys", Look::Mono},
    {u"Terminal", Look::Mono},
    {u"Monospace", Look::Mono},
    {u"DejaVu Sans Mono", Look::Mono},
    {u"Symbol", Look::Symbol},
    {u"Symbol MT", Look::Symbol},
    {u"MT Symbol", Look::Symbol},
};

// A name without a substitute: the pitch first, then the family.
Look Fallback(BYTE pitchAndFamily) {
    if ((pitchAndFamily & 0x03) == FIXED_PITCH) return Look::Mono;
    switch (pitchAndFamily & 0xF0) {
        case FF_MODERN: return Look::Mono;
        case FF_ROMAN:
        case FF_SCRIPT: return Look::Serif;
        default: return Look::Sans;
    }
}

// The symbol encoding from 0x20 on; 0 marks an empty code. Glyph pieces
// the faces have no character for are drawn by their nearest relative
// (the arrow extenders by box-drawing lines, the radical extender by the
// overline).
constexpr std::array<char16_t, 0xE0> kSymbol = {
    // 0x20
    u' ', u'!', u'\u2200', u'#', u'\u2203', u'%', u'&', u'\u220B', u'(', u')', u'\u2217', u'+', u',', u'\u2212', u'.', u'/',
    // 0x30
    u'0', u'1', u'2', u'3', u'4', u'5', u'6', u'7', u'8', u'9', u':', u';', u'<', u'=', u'>', u'?',
    // 0x40
    u'\u2245', u'\u0391', u'\u0392', u'\u03A7', u'\u0394', u'\u0395', u'\u03A6', u'\u0393', u'\u0397', u'\u0399',
    u'\u03D1', u'\u039A', u'\u039B', u'\u039C', u'\u039D', u'\u039F',
    // 0x50
    u'\u03A0', u'\u0398', u'\u03A1', u'\u03A3', u'\u03A4', u'\u03A5', u'\u03C2', u'\u03A9', u'\u039E', u'\u03A8',
    u'\u0396', u'[', u'\u2234', u']', u'\u22A5', u'_',
    // 0x60
    u'\u203E', u'\u03B1', u'\u03B2', u'\u03C7', u'\u03B4', u'\u03B5', u'\u03C6', u'\u03B3', u'\u03B7', u'\u03B9',
    u'\u03D5', u'\u03BA', u'\u03BB', u'\u03BC', u'\u03BD', u'\u03BF',
    // 0x70
    u'\u03C0', u'\u03B8', u'\u03C1', u'\u03C3', u'\u03C4', u'\u03C5', u'\u03D6', u'\u03C9', u'\u03BE', u'\u03C8',
    u'\u03B6', u'{', u'|', u'}', u'\u223C', 0,
    // 0x80, 0x90: empty
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    // 0xA0
    u'\u20AC', u'\u03D2', u'\u2032', u'\u2264', u'\u2044', u'\u221E', u'\u0192', u'\u2663', u'\u2666', u'\u2665',
    u'\u2660', u'\u2194', u'\u2190', u'\u2191', u'\u2192', u'\u2193',
    // 0xB0
    u'\u00B0', u'\u00B1', u'\u2033', u'\u2265', u'\u00D7', u'\u221D', u'\u2202', u'\u2022', u'\u00F7', u'\u2260',
    u'\u2261', u'\u2248', u'\u2026', u'\u2502', u'\u2500', u'\u21B5',
    // 0xC0
    u'\u2135', u'\u2111', u'\u211C', u'\u2118', u'\u2297', u'\u2295', u'\u2205', u'\u2229', u'\u222A', u'\u2283',
    u'\u2287', u'\u2284', u'\u2282', u'\u2286', u'\u2208', u'\u2209',
    // 0xD0
    u'\u2220', u'\u2207', u'\u00AE', u'\u00A9', u'\u2122', u'\u220F', u'\u221A', u'\u22C5', u'\u00AC', u'\u2227',
    u'\u2228', u'\u21D4', u'\u21D0', u'\u21D1', u'\u21D2', u'\u21D3',
    // 0xE0
    u'\u25CA', u'\u27E8', u'\u00AE', u'\u00A9', u'\u2122', u'\u2211', u'\u239B', u'\u239C', u'\u239D', u'\u23A1',
    u'\u23A2', u'\u23A3', u'\u23A7', u'\u23A8', u'\u23A9', u'\u23AA',
    // 0xF0
    0, u'\u27E9', u'\u222B', u'\u2320', u'\u23AE', u'\u2321', u'\u239E', u'\u239F', u'\u23A0', u'\u23A4',
    u'\u23A5', u'\u23A6', u'\u23AB', u'\u23AC', u'\u23AD', 0,
};

struct CharsetPage {
    BYTE charset;
    UINT codePage;
};
constexpr CharsetPage kCharsetPages[] = {
    {ANSI_CHARSET, 1252},       {EASTEUROPE_CHARSET, 1250}, {RUSSIAN_CHARSET, 1251},  {GREEK_CHARSET, 1253},
    {TURKISH_CHARSET, 1254},    {HEBREW_CHARSET, 1255},     {ARABIC_CHARSET, 1256},   {BALTIC_CHARSET, 1257},
    {VIETNAMESE_CHARSET, 1258}, {THAI_CHARSET, 874},        {SHIFTJIS_CHARSET, 932},  {GB2312_CHARSET, 936},
    {HANGUL_CHARSET, 949},      {CHINESEBIG5_CHARSET, 950}, {JOHAB_CHARSET, 1361},    {MAC_CHARSET, 10000},
};

bool IsSymbol(const LOGFONTW& lf, Look look) { return look == Look::Symbol || lf.lfCharSet == SYMBOL_CHARSET; }

Look LookOf(const LOGFONTW& lf) {
    for (const auto& [name, look] : kSubstitutes)
        if (SameFace(lf.lfFaceName, name)) return look;
    return Fallback(lf.lfPitchAndFamily);
}

}  // namespace

FaceChoice MapFace(const LOGFONTW& lf) {
    const Look look = LookOf(lf);
    FaceChoice c;
    c.symbol = IsSymbol(lf, look);
    std::string family;
    switch (look) {
        case Look::Mono: family = "DejaVuSansMono", c.family = FF_MODERN, c.fixedPitch = true; break;
        case Look::Serif: family = "DejaVuSerif", c.family = FF_ROMAN; break;
        case Look::SerifCondensed: family = "DejaVuSerifCondensed", c.family = FF_ROMAN; break;
        case Look::SansCondensed: family = "DejaVuSansCondensed", c.family = FF_SWISS; break;
        case Look::Symbol: family = "DejaVuSans", c.family = FF_DECORATIVE; break;
        case Look::Sans: family = "DejaVuSans", c.family = FF_SWISS; break;
    }
    // Symbol text in a face we map elsewhere is still drawn by the face
    // that carries the whole encoding.
    if (c.symbol && c.family != FF_DECORATIVE) family = "DejaVuSans", c.family = FF_DECORATIVE, c.fixedPitch = false;
    const bool bold = lf.lfWeight >= 600, italic = lf.lfItalic != 0;
    std::string style = bold ? "Bold" : "";
    if (italic) style += family.starts_with("DejaVuSerif") ? "Italic" : "Oblique";
    if (!style.empty()) style = "-" + style;
    c.file = "/usr/share/fonts/truetype/dejavu/" + family + style + ".ttf";
    return c;
}

ULONG SymbolCharacter(ULONG ch) {
    if ((ch >= 0x20 && ch <= 0xFF) || (ch >= 0xF020 && ch <= 0xF0FF))
        if (char16_t u = plat::gdi::SymbolToUnicode(BYTE(ch & 0xFF))) return u;
    return ch;
}

BYTE EffectiveCharset(const LOGFONTW& lf) {
    if (IsSymbol(lf, LookOf(lf))) return SYMBOL_CHARSET;
    if (lf.lfCharSet != DEFAULT_CHARSET) return lf.lfCharSet;
    const UINT acp = GetACP();
    for (const CharsetPage& p : kCharsetPages)
        if (p.codePage == acp) return p.charset;
    return DEFAULT_CHARSET;  // read in the system's code page all the same
}

}  // namespace gdi

namespace plat::gdi {

char16_t SymbolToUnicode(BYTE code) { return code >= 0x20 ? ::gdi::kSymbol[code - 0x20] : char16_t(0); }

BYTE UnicodeToSymbol(char16_t ch) {
    if (ch == 0) return 0;
    for (size_t i = 0; i < ::gdi::kSymbol.size(); ++i)
        if (::gdi::kSymbol[i] == ch) return BYTE(i + 0x20);
    return 0;
}

UINT CharsetCodePage(BYTE charset) {
    if (charset == SYMBOL_CHARSET) return CP_SYMBOL;
    if (charset == OEM_CHARSET) return GetOEMCP();
    for (const ::gdi::CharsetPage& p : ::gdi::kCharsetPages)
        if (p.charset == charset) return p.codePage;
    return GetACP();
}

}  // namespace plat::gdi

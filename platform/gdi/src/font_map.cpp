// The font mapper: face names a document names become the installed face
// that looks most alike: the three core faces their metric-compatible
// Liberation faces (so text laid out by the application keeps its widths),
// everything else a DejaVu face; names we do not know fall back by pitch
// and family. Symbol fonts draw their single-byte codes as the Unicode
// characters of their encoding: the symbol encoding, which the DejaVu faces
// carry, or the dingbats', drawn by Symbola.
#include "font_map.h"

#include <array>
#include <atomic>
#include <utility>

#include <unistd.h>

#include "plat/gdi.h"

namespace gdi {

namespace {

// The Metric looks have a metric-compatible face; Dingbats are the faces
// whose codes we have no characters for.
enum class Look { Sans, SansCondensed, Serif, SerifCondensed, Mono, Symbol, MetricSans, MetricSerif, MetricMono,
                  Wingdings, Dingbats };

// Both directory strings end in a slash because MapFace and LiberationInstalled append the file
// name directly.
constexpr const char* kDejaVuDir = "/usr/share/fonts/truetype/dejavu/";
constexpr const char* kLiberationDir = "/usr/share/fonts/truetype/liberation2/";
constexpr const char* kSymbolaFile = "/usr/share/fonts/truetype/ancient-scripts/Symbola_hint.ttf";

// Written by HideExtraFontFaces and read on every LiberationInstalled and SymbolaInstalled call,
// so while it is set both answer false even when the files exist.
std::atomic<bool> g_extraFacesHidden{false};
std::atomic<unsigned> g_faceGeneration{0};

// Whether the faces beyond DejaVu are installed, looked at once.
bool LiberationInstalled() {
    // The function-local static runs access() only on the first call, so a font added or removed
    // later is not noticed while the process runs. One file answers for the whole set: MapFace
    // takes a true result as covering the sans, serif and mono families in all four styles.
    static const bool there = access((std::string(kLiberationDir) + "LiberationSans-Regular.ttf").c_str(), R_OK) == 0;
    // The hidden flag stays outside the cached value; folded into the static, the first answer
    // would stick and hiding or showing the faces would have no effect.
    return there && !g_extraFacesHidden.load(std::memory_order_relaxed);
}
bool SymbolaInstalled() {
    static const bool there = access(kSymbolaFile, R_OK) == 0;
    return there && !g_extraFacesHidden.load(std::memory_order_relaxed);
}

// Compares without regard to ASCII case; letters beyond a to z must match exactly. The loop stops
// at the end of the shorter string, so the table name also bounds how far the face name is read.
bool SameFace(const WCHAR* face, const char16_t* name) {
    for (; *face && *name; ++face, ++name) {
        char16_t a = *face >= u'a' && *face <= u'z' ? char16_t(*face - 32) : *face;
        char16_t b = *name >= u'a' && *name <= u'z' ? char16_t(*name - 32) : *name;
        if (a != b) return false;
    }
    // Both strings must have ended, or a prefix would count as a match: "Arial" against "Arial
    // Narrow" leaves the loop with a space still pending in the second and yields false.
    return !*face && !*name;
}

// The substitutions, listed in docs/platform-text.md.
constexpr std::pair<const char16_t*, Look> kSubstitutes[] = {
    {u"Arial", Look::MetricSans},
    {u"Helvetica", Look::MetricSans},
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
    {u"Times New Roman", Look::MetricSerif},
    {u"Times", Look::MetricSerif},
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
    {u"Courier New", Look::MetricMono},
    {u"Courier", Look::MetricMono},
    {u"Consolas", Look::Mono},
    {u"Lucida Console", Look::Mono},
    {u"Fixedsys", Look::Mono},
    {u"Terminal", Look::Mono},
    {u"Monospace", Look::Mono},
    {u"DejaVu Sans Mono", Look::Mono},
    {u"Symbol", Look::Symbol},
    {u"Symbol MT", Look::Symbol},
    {u"MT Symbol", Look::Symbol},
    {u"Wingdings", Look::Wingdings},
    {u"Wingdings 2", Look::Dingbats},
    {u"Wingdings 3", Look::Dingbats},
    {u"Webdings", Look::Dingbats},
};

// A name without a substitute: the pitch first, then the family.
Look Fallback(BYTE pitchAndFamily) {
    // The low two bits hold the pitch and win over the family: FIXED_PITCH | FF_ROMAN is 0x11,
    // which gives Mono and not Serif.
    if ((pitchAndFamily & 0x03) == FIXED_PITCH) return Look::Mono;
    // The high four bits hold the family. FF_MODERN gives Mono even when the pitch is variable,
    // while FF_SWISS, FF_DECORATIVE and FF_DONTCARE all end in the default, Sans.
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

// Wingdings from 0x20 on, as the characters Unicode gives its glyphs; 0
// marks an empty code (7F and the system logo at FF).
constexpr std::array<char32_t, 0xE0> kWingdings = {
    0x00020, 0x1F589, 0x02702, 0x02701, 0x1F453, 0x1F56D, 0x1F56E, 0x1F56F,  // 20
    0x1F57F, 0x02706, 0x1F582, 0x1F583, 0x1F4EA, 0x1F4EB, 0x1F4EC, 0x1F4ED,  // 28
    0x1F4C1, 0x1F4C2, 0x1F4C4, 0x1F5CF, 0x1F5D0, 0x1F5C4, 0x0231B, 0x1F5AE,  // 30
    0x1F5B0, 0x1F5B2, 0x1F5B3, 0x1F5B4, 0x1F5AB, 0x1F5AC, 0x02707, 0x0270D,  // 38
    0x1F58E, 0x0270C, 0x1F44C, 0x1F44D, 0x1F44E, 0x0261C, 0x0261E, 0x0261D,  // 40
    0x0261F, 0x1F590, 0x0263A, 0x1F610, 0x02639, 0x1F4A3, 0x02620, 0x1F3F3,  // 48
    0x1F3F1, 0x02708, 0x0263C, 0x1F4A7, 0x02744, 0x1F546, 0x0271E, 0x1F548,  // 50
    0x02720, 0x02721, 0x0262A, 0x0262F, 0x00950, 0x02638, 0x02648, 0x02649,  // 58
    0x0264A, 0x0264B, 0x0264C, 0x0264D, 0x0264E, 0x0264F, 0x02650, 0x02651,  // 60
    0x02652, 0x02653, 0x1F670, 0x1F675, 0x025CF, 0x1F53E, 0x025A0, 0x025A1,  // 68
    0x1F790, 0x02751, 0x02752, 0x02B27, 0x029EB, 0x025C6, 0x02756, 0x02B25,  // 70
    0x02327, 0x02BB9, 0x02318, 0x1F3F5, 0x1F3F6, 0x1F676, 0x1F677, 0,  // 78
    0x024EA, 0x02460, 0x02461, 0x02462, 0x02463, 0x02464, 0x02465, 0x02466,  // 80
    0x02467, 0x02468, 0x02469, 0x024FF, 0x02776, 0x02777, 0x02778, 0x02779,  // 88
    0x0277A, 0x0277B, 0x0277C, 0x0277D, 0x0277E, 0x0277F, 0x1F662, 0x1F660,  // 90
    0x1F661, 0x1F663, 0x1F65E, 0x1F65C, 0x1F65D, 0x1F65F, 0x000B7, 0x02022,  // 98
    0x025AA, 0x026AA, 0x1F786, 0x1F788, 0x025C9, 0x025CE, 0x1F53F, 0x025AA,  // A0
    0x025FB, 0x1F7C2, 0x02726, 0x02605, 0x02736, 0x02734, 0x02739, 0x02735,  // A8
    0x02BD0, 0x02316, 0x027E1, 0x02311, 0x02BD1, 0x0272A, 0x02730, 0x1F550,  // B0
    0x1F551, 0x1F552, 0x1F553, 0x1F554, 0x1F555, 0x1F556, 0x1F557, 0x1F558,  // B8
    0x1F559, 0x1F55A, 0x1F55B, 0x02BB0, 0x02BB1, 0x02BB2, 0x02BB3, 0x02BB4,  // C0
    0x02BB5, 0x02BB6, 0x02BB7, 0x1F66A, 0x1F66B, 0x1F655, 0x1F654, 0x1F657,  // C8
    0x1F656, 0x1F650, 0x1F651, 0x1F652, 0x1F653, 0x0232B, 0x02326, 0x02B98,  // D0
    0x02B9A, 0x02B99, 0x02B9B, 0x02B88, 0x02B8A, 0x02B89, 0x02B8B, 0x1F868,  // D8
    0x1F86A, 0x1F869, 0x1F86B, 0x1F86C, 0x1F86D, 0x1F86F, 0x1F86E, 0x1F878,  // E0
    0x1F87A, 0x1F879, 0x1F87B, 0x1F87C, 0x1F87D, 0x1F87F, 0x1F87E, 0x021E6,  // E8
    0x021E8, 0x021E7, 0x021E9, 0x02B04, 0x021F3, 0x02B00, 0x02B01, 0x02B03,  // F0
    0x02B02, 0x1F8AC, 0x1F8AD, 0x1F5F6, 0x02714, 0x1F5F7, 0x1F5F9, 0,  // F8
};

// One pairing of a character set with its code page, searched in both directions: EffectiveCharset
// goes from page to set, CharsetCodePage from set to page.
struct CharsetPage {
    BYTE charset;
    UINT codePage;
};
// Each set and each page appears once, so a first match is the only one in either direction; a
// repeated page would make EffectiveCharset depend on the order. SYMBOL_CHARSET, OEM_CHARSET and
// DEFAULT_CHARSET are absent because the functions handle them outside the table.
constexpr CharsetPage kCharsetPages[] = {
    {ANSI_CHARSET, 1252},       {EASTEUROPE_CHARSET, 1250}, {RUSSIAN_CHARSET, 1251},  {GREEK_CHARSET, 1253},
    {TURKISH_CHARSET, 1254},    {HEBREW_CHARSET, 1255},     {ARABIC_CHARSET, 1256},   {BALTIC_CHARSET, 1257},
    {VIETNAMESE_CHARSET, 1258}, {THAI_CHARSET, 874},        {SHIFTJIS_CHARSET, 932},  {GB2312_CHARSET, 936},
    {HANGUL_CHARSET, 949},      {CHINESEBIG5_CHARSET, 950}, {JOHAB_CHARSET, 1361},    {MAC_CHARSET, 10000},
};

// Either the face or the requested character set is enough: "Arial" with SYMBOL_CHARSET counts as
// symbol text, and so does "Wingdings" with ANSI_CHARSET.
bool IsSymbol(const LOGFONTW& lf, Look look) {
    return look == Look::Symbol || look == Look::Wingdings || look == Look::Dingbats || lf.lfCharSet == SYMBOL_CHARSET;
}

// The first matching name wins. An empty face name equals no entry and so goes straight to the
// pitch and family.
Look LookOf(const LOGFONTW& lf) {
    for (const auto& [name, look] : kSubstitutes)
        if (SameFace(lf.lfFaceName, name)) return look;
    return Fallback(lf.lfPitchAndFamily);
}

}  // namespace

// Works in two passes. The first switch returns at once when a Liberation or Symbola file can
// serve; otherwise it rewrites the look to a DejaVu one, and the second switch and the style
// suffix build that file name.
FaceChoice MapFace(const LOGFONTW& lf) {
    Look look = LookOf(lf);
    FaceChoice c;
    // Taken from the look as requested, before the switch below replaces it.
    c.symbol = IsSymbol(lf, look);
    // Weights from 600 up select the bold file, so 500 and the unspecified weight 0 both draw
    // regular.
    const bool bold = lf.lfWeight >= 600, italic = lf.lfItalic != 0;
    switch (look) {
        case Look::MetricSans:
        case Look::MetricSerif:
        case Look::MetricMono:
            // Symbol text skips Liberation even for a metric face, and goes on to the DejaVu face
            // that carries the symbol encoding.
            if (!c.symbol && LiberationInstalled()) {
                const char* family = look == Look::MetricSans ? "LiberationSans"
                                     : look == Look::MetricSerif ? "LiberationSerif" : "LiberationMono";
                c.family = look == Look::MetricSans ? FF_SWISS : look == Look::MetricSerif ? FF_ROMAN : FF_MODERN;
                c.fixedPitch = look == Look::MetricMono;
                // Liberation names spell out the plain style too, unlike the DejaVu names below.
                // Times New Roman at weight 700 with italic becomes
                // LiberationSerif-BoldItalic.ttf.
                const char* style = bold && italic ? "-BoldItalic" : bold ? "-Bold" : italic ? "-Italic" : "-Regular";
                c.file = std::string(kLiberationDir) + family + style + ".ttf";
                return c;
            }
            // Without Liberation the request drops to the DejaVu look of the same kind, which the
            // second switch knows; a metric look left as it is would land in that switch's default
            // and draw every one as sans.
            look = look == Look::MetricSans ? Look::Sans : look == Look::MetricSerif ? Look::Serif : Look::Mono;
            break;
        case Look::Wingdings:
        case Look::Dingbats:
            // Set before the Symbola test so that it holds for either file: with the DejaVu
            // fallback, Wingdings codes still go through the Wingdings table.
            c.encoding = look == Look::Wingdings ? SymbolEncoding::Wingdings : SymbolEncoding::Unmapped;
            c.family = FF_DECORATIVE;
            if (SymbolaInstalled()) {
                // Symbola is a single file here, so bold and italic do not change the path.
                c.file = kSymbolaFile;
                return c;
            }
            look = Look::Symbol;  // the DejaVu face has some of the dingbats
            break;
        default: break;
    }
    // Only an encoding still unset becomes Symbol; without that test the fallback from Wingdings
    // or Dingbats would lose the choice made above.
    if (c.symbol && c.encoding == SymbolEncoding::None) c.encoding = SymbolEncoding::Symbol;
    std::string family;
    switch (look) {
        case Look::Mono: family = "DejaVuSansMono", c.family = FF_MODERN, c.fixedPitch = true; break;
        case Look::Serif: family = "DejaVuSerif", c.family = FF_ROMAN; break;
        case Look::SerifCondensed: family = "DejaVuSerifCondensed", c.family = FF_ROMAN; break;
        case Look::SansCondensed: family = "DejaVuSansCondensed", c.family = FF_SWISS; break;
        // FF_DECORATIVE also tells the check after this switch that the face already suits symbol
        // text.
        case Look::Symbol: family = "DejaVuSans", c.family = FF_DECORATIVE; break;
        default: family = "DejaVuSans", c.family = FF_SWISS; break;
    }
    // Symbol text in a face we map elsewhere is still drawn by the face
    // that carries the whole encoding.
    if (c.symbol && c.family != FF_DECORATIVE) family = "DejaVuSans", c.family = FF_DECORATIVE, c.fixedPitch = false;
    // The suffix is built only now because the slant's name depends on the final family: serif
    // files say Italic, the others Oblique. Verdana in bold italic gives
    // DejaVuSans-BoldOblique.ttf, Georgia in italic DejaVuSerif-Italic.ttf, but Georgia with
    // SYMBOL_CHARSET has become DejaVuSans by here and gives DejaVuSans-Oblique.ttf.
    std::string style = bold ? "Bold" : "";
    if (italic) style += family.starts_with("DejaVuSerif") ? "Italic" : "Oblique";
    // The plain style has no suffix at all: DejaVuSans.ttf.
    if (!style.empty()) style = "-" + style;
    c.file = kDejaVuDir + family + style + ".ttf";
    return c;
}

ULONG SymbolCharacter(ULONG ch, SymbolEncoding encoding) {
    if (encoding == SymbolEncoding::None) return ch;
    // Both ranges leave a low byte from 0x20 to 0xFF, which keeps code - 0x20 within the 0xE0
    // entries of the tables.
    if ((ch >= 0x20 && ch <= 0xFF) || (ch >= 0xF020 && ch <= 0xF0FF)) {
        // Folds the two ranges together: 0xF04A and 0x4A both become 0x4A, which is index 0x2A and
        // in Wingdings U+263A.
        const BYTE code = BYTE(ch & 0xFF);
        switch (encoding) {
            case SymbolEncoding::Wingdings:
                // An empty code draws the face's missing-glyph box.
                return kWingdings[code - 0x20] ? ULONG(kWingdings[code - 0x20]) : 0xFFFF;
            // Only the space survives, so words stay apart while every other code draws the
            // missing-glyph box.
            case SymbolEncoding::Unmapped: return code == 0x20 ? 0x20 : 0xFFFF;
            default:
                // An empty code in the symbol encoding falls through to the final return and stays
                // as it came, so 0x80 remains 0x80; an empty Wingdings code becomes 0xFFFF
                // instead.
                if (char16_t u = plat::gdi::SymbolToUnicode(code)) return u;
        }
    }
    return ch;
}

unsigned FaceFilesGeneration() { return g_faceGeneration.load(std::memory_order_relaxed); }

// The symbol test comes first, so a symbol face overrides even an explicitly requested character
// set.
BYTE EffectiveCharset(const LOGFONTW& lf) {
    if (IsSymbol(lf, LookOf(lf))) return SYMBOL_CHARSET;
    if (lf.lfCharSet != DEFAULT_CHARSET) return lf.lfCharSet;
    // Code page 1251 gives RUSSIAN_CHARSET. A page outside the table, such as 65001, leaves
    // DEFAULT_CHARSET, which CharsetCodePage resolves to GetACP() again.
    const UINT acp = GetACP();
    for (const CharsetPage& p : kCharsetPages)
        if (p.codePage == acp) return p.charset;
    return DEFAULT_CHARSET;  // read in the system's code page all the same
}

}  // namespace gdi

namespace plat::gdi {

// The result 0 means no character, both for codes below 0x20 and for empty entries. The leading ::
// is needed because a plain gdi in this namespace would name plat::gdi.
char16_t SymbolToUnicode(BYTE code) { return code >= 0x20 ? ::gdi::kSymbol[code - 0x20] : char16_t(0); }

BYTE UnicodeToSymbol(char16_t ch) {
    // Without this test 0 would match the first empty entry and come back as code 0x7F.
    if (ch == 0) return 0;
    // The search runs upward, so a character held twice returns its lower code: U+00AE sits at
    // 0xD2 and 0xE2 and gives 0xD2. Going from code to character and back can therefore change the
    // code.
    for (size_t i = 0; i < ::gdi::kSymbol.size(); ++i)
        if (::gdi::kSymbol[i] == ch) return BYTE(i + 0x20);
    return 0;
}

void HideExtraFontFaces(bool hidden) {
    ::gdi::g_extraFacesHidden.store(hidden);
    // Counts every call, even one that leaves the flag as it was.
    ++::gdi::g_faceGeneration;
}

// Symbol and OEM have no fixed entry in the table and are answered first; DEFAULT_CHARSET and
// unknown values reach the last line and get the system's ANSI page.
UINT CharsetCodePage(BYTE charset) {
    if (charset == SYMBOL_CHARSET) return CP_SYMBOL;
    if (charset == OEM_CHARSET) return GetOEMCP();
    for (const ::gdi::CharsetPage& p : ::gdi::kCharsetPages)
        if (p.charset == charset) return p.codePage;
    return GetACP();
}

}  // namespace plat::gdi

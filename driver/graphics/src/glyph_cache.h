// Glyphs of the fonts an instance drew lately, kept as the bands take their
// rows: the glyph's copy (MakeGlyphCopy; turned on a sheet used in
// landscape) with what placing it needs. A page of text draws a font's few
// dozen glyphs again and again; each is fetched from the engine and copied
// once, then drawn from here.
//
// Every block lies on the instance's heap, which owns them: nothing needs a
// destructor, and a block that cannot be had only leaves a glyph uncached
// (the instance is not marked out of memory for it).
#pragma once

#include "text.h"

// One kept glyph.
struct KeptGlyph {
    const GLYPHDEF* pgdf = nullptr;  // the engine's glyph it was made from
    HGLYPH hg = 0;
    LONG lWidth = 0;                 // the engine's glyph: width, origin and ink box
    POINTL ptlOrigin{};
    RECTL rclInk{};
    GlyphRows rows;                  // the copy; its bits follow this header
};

class GlyphCache {
public:
    static constexpr DWORD kFonts = 4;                // fonts kept at once
    static constexpr size_t kMaxBytes = 4u << 20;     // glyph bytes kept at most
    static constexpr DWORD kMaxGlyphBytes = 0x10000;  // a larger copy is not kept
    static constexpr HGLYPH kMaxIndex = 0x10000;      // glyph handles kept: below this

    // A cache on the heap; null when the heap has no room for it.
    static GlyphCache* Create(HANDLE heap);

    // Chooses the font the next Find and Add work on; FALSE (and none
    // chosen) for a font that cannot be told apart from others: no
    // uniqueness stamp. A font not kept yet takes the place of the one
    // used longest ago, whose glyphs are freed.
    BOOL Select(const FONTOBJ* pfo, BOOL turned);
    // The chosen font's glyph, when kept and made from the same engine
    // glyph (pgdf, as the string gives it; null never matches).
    const KeptGlyph* Find(HGLYPH hg, const GLYPHDEF* pgdf) const {
        if (!pCurrent || !pgdf || hg >= pCurrent->cTable) return nullptr;
        const KeptGlyph* g = pCurrent->ppTable[hg];
        return g && g->pgdf == pgdf ? g : nullptr;
    }
    // Keeps the glyph the engine gave (bits, not an outline) for the chosen
    // font; null when it is not kept (too large, no room, no font chosen).
    const KeptGlyph* Add(HGLYPH hg, const GLYPHDEF* pgdf, const GLYPHDATA& data);
    // Forgets every glyph of every font.
    void Clear();

    size_t Bytes() const { return cbKept; }

private:
    struct Font {
        ULONG uniq = 0;
        const FONTOBJ* pfo = nullptr;
        ULONG styleSize = 0;
        ULONG_PTR ttUniq = 0;
        SIZE res{};
        BOOL turned = FALSE;
        KeptGlyph** ppTable = nullptr;  // by glyph handle
        DWORD cTable = 0;
        DWORD lastUse = 0;
        size_t bytes = 0;
    };
    explicit GlyphCache(HANDLE heap) : hHeap(heap) {}
    void Drop(Font& font);

    HANDLE hHeap;
    Font aFonts[kFonts];
    Font* pCurrent = nullptr;
    size_t cbKept = 0;
    DWORD dwClock = 0;
};

// The instance's kept glyphs.
#include "glyph_cache.h"

#include <algorithm>
#include <new>

#include "windows.h"

namespace {

// Must give the same figure Add charges for a glyph, or the byte totals drift when one is
// replaced. An empty glyph costs its header only.
size_t SizeOf(const KeptGlyph& g) {
    return sizeof(KeptGlyph) + (g.rows.pBits ? size_t(g.rows.stride) * size_t(g.rows.cy) : 0);
}

}  // namespace

GlyphCache* GlyphCache::Create(HANDLE heap) {
    if (!heap) return nullptr;
    void* memory = HeapAlloc(heap, HEAP_ZERO_MEMORY, sizeof(GlyphCache));
    return memory ? new (memory) GlyphCache(heap) : nullptr;
}

BOOL GlyphCache::Select(const FONTOBJ* pfo, BOOL turned) {
    // Cleared first, so after a refused font Find and Add answer null and do not work on the
    // previous font.
    pCurrent = nullptr;
    if (!pfo || pfo->iUniq == 0) return FALSE;
    turned = turned ? TRUE : FALSE;
    // The clock moves before it is stamped, so a font in use has a higher stamp than the untouched
    // slots at 0, and those are taken first.
    ++dwClock;
    Font* oldest = &aFonts[0];
    for (Font& f : aFonts) {
        // The stamp alone could come round again after billions of objects:
        // the font object's address and size must agree too.
        if (f.uniq == pfo->iUniq && f.pfo == pfo && f.turned == turned && f.styleSize == pfo->ulStyleSize &&
            f.ttUniq == pfo->iTTUniq && f.res.cx == pfo->sizLogResPpi.cx && f.res.cy == pfo->sizLogResPpi.cy) {
            f.lastUse = dwClock;
            pCurrent = &f;
            return TRUE;
        }
        if (f.lastUse < oldest->lastUse) oldest = &f;
    }
    // Drop resets the whole slot, so it must run before the new key is filled in.
    Drop(*oldest);
    oldest->uniq = pfo->iUniq;
    oldest->pfo = pfo;
    oldest->styleSize = pfo->ulStyleSize;
    oldest->ttUniq = pfo->iTTUniq;
    oldest->res = pfo->sizLogResPpi;
    oldest->turned = turned;
    oldest->lastUse = dwClock;
    pCurrent = oldest;
    return TRUE;
}

// The answer points into the cache and is good only until the glyph is replaced or its font
// dropped, which a later Select, Add or Clear can do.
const KeptGlyph* GlyphCache::Add(HGLYPH hg, const GLYPHDEF* pgdf, const GLYPHDATA& data) {
    Font* font = pCurrent;
    const GLYPHBITS* bits = data.gdf.pgb;
    if (!font || !pgdf || !bits || hg >= kMaxIndex || !IsGlyphSizeValid(*bits)) return nullptr;
    const LONG w = bits->sizlBitmap.cx, h = bits->sizlBitmap.cy;
    const LONG cx = font->turned ? h : w, cy = font->turned ? w : h;
    const DWORD stride = BitmapStride(0, static_cast<DWORD>(cx));
    const size_t rowBytes = (cx > 0 && cy > 0) ? static_cast<size_t>(stride) * static_cast<size_t>(cy) : 0;
    if (rowBytes > kMaxGlyphBytes) return nullptr;
    const size_t size = sizeof(KeptGlyph) + rowBytes;
    // The limit covers glyph blocks, not the pointer tables. The chosen font is spared, so its
    // earlier glyphs stay even when the new one is refused.
    if (cbKept + size > kMaxBytes) {
        // Room goes to the fonts in use: the others are dropped first.
        for (Font& f : aFonts)
            if (&f != font) Drop(f);
        if (cbKept + size > kMaxBytes) return nullptr;
    }
    if (hg >= font->cTable) {
        // The table at least doubles, from 128 entries up: with 128 entries, handle 300 asks for
        // max(301, 256) = 301. The cap still covers hg, which is below kMaxIndex.
        const DWORD count = std::min<DWORD>(std::max<DWORD>(hg + 1, std::max<DWORD>(2 * font->cTable, 128)), kMaxIndex);
        const size_t tableBytes = static_cast<size_t>(count) * sizeof(KeptGlyph*);
        // Added entries must be zero, since null means not kept. If growing fails, the old table
        // is still valid and in place.
        void* grown = font->ppTable ? HeapReAlloc(hHeap, HEAP_ZERO_MEMORY, font->ppTable, tableBytes)
                                    : HeapAlloc(hHeap, HEAP_ZERO_MEMORY, tableBytes);
        if (!grown) return nullptr;
        font->ppTable = static_cast<KeptGlyph**>(grown);
        font->cTable = count;
    }
    // Header and rows share one block, so a single HeapFree releases both. The rows must start
    // zeroed, because turning a glyph skips its blank blocks.
    void* memory = HeapAlloc(hHeap, HEAP_ZERO_MEMORY, size);
    if (!memory) return nullptr;
    auto* g = new (memory) KeptGlyph();
    g->pgdf = pgdf;
    g->hg = hg;
    // The engine's width, even for a turned copy: GlyphPlacer steps by it in both directions.
    g->lWidth = w;
    g->ptlOrigin = bits->ptlOrigin;
    g->rclInk = data.rclInk;
    g->rows.cx = cx;
    g->rows.cy = cy;
    g->rows.stride = stride;
    if (rowBytes) {
        BYTE* rows = static_cast<BYTE*>(memory) + sizeof(KeptGlyph);
        FillGlyphCopy(*bits, font->turned, rows, stride);
        g->rows.pBits = rows;
    }
    if (KeptGlyph* old = font->ppTable[hg]) {
        // The engine's glyph changed place: the new one replaces it.
        font->bytes -= SizeOf(*old);
        cbKept -= SizeOf(*old);
        HeapFree(hHeap, 0, old);
    }
    font->ppTable[hg] = g;
    font->bytes += size;
    cbKept += size;
    return g;
}

void GlyphCache::Drop(Font& font) {
    for (DWORD i = 0; i < font.cTable; ++i)
        if (font.ppTable[i]) HeapFree(hHeap, 0, font.ppTable[i]);
    if (font.ppTable) HeapFree(hHeap, 0, font.ppTable);
    // The font's total is taken off before the slot is reset, which would lose it.
    cbKept -= font.bytes;
    if (pCurrent == &font) pCurrent = nullptr;
    font = Font{};
}

void GlyphCache::Clear() {
    for (Font& f : aFonts) Drop(f);
}

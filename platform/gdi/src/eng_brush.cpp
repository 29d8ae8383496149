// Brush objects and their realisation by the driver; colour translation.
#include <algorithm>
#include <cstring>

#include "engine.h"
#include "pointer_registry.h"
#include "rop3.h"

namespace gdi::eng {

namespace {

PointerRegistry<BRUSHOBJ, BrushObj>& Brushes() {
    static PointerRegistry<BRUSHOBJ, BrushObj> registry;
    return registry;
}
PointerRegistry<XLATEOBJ, XlateObj>& Xlates() {
    static PointerRegistry<XLATEOBJ, XlateObj> registry;
    return registry;
}

// 8x8 hatch cells, one byte a row, most significant bit leftmost; a 1 bit
// is the hatch line. The translation a driver gets for a hatch maps 1 to
// the hatch colour and 0 to the background.
constexpr BYTE kHatch[6][8] = {
    {0x00, 0x00, 0x00, 0x00, 0xFF, 0x00, 0x00, 0x00},  // horizontal
    {0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08},  // vertical
    {0x80, 0x40, 0x20, 0x10, 0x08, 0x04, 0x02, 0x01},  // forward diagonal
    {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80},  // backward diagonal
    {0x08, 0x08, 0x08, 0x08, 0xFF, 0x08, 0x08, 0x08},  // cross
    {0x81, 0x42, 0x24, 0x18, 0x18, 0x24, 0x42, 0x81},  // diagonal cross
};

std::shared_ptr<Surface> MakeBitmap(SIZEL size, ULONG format) {
    HBITMAP bitmap = EngCreateBitmap(size, 0, format, BMF_TOPDOWN, nullptr);
    if (!bitmap) return nullptr;
    auto surface = LookupSurface(reinterpret_cast<HSURF>(bitmap));
    // The brush owns the bitmap; it leaves the handle table at once.
    EngDeleteSurface(reinterpret_cast<HSURF>(bitmap));
    return surface;
}

// A colour pattern as the engine hands it to a device that dithers in
// 24 bits: every pixel already in the device's colours (stored blue, green,
// red), so that nothing is left to translate.
std::shared_ptr<Surface> DeviceColourPattern(const Surface& pattern, const Palette& palette) {
    auto out = MakeBitmap(pattern.so.sizlBitmap, BMF_24BPP);
    if (!out) return nullptr;
    for (LONG y = 0; y < pattern.so.sizlBitmap.cy; ++y) {
        auto* row = static_cast<BYTE*>(out->so.pvScan0) + static_cast<ptrdiff_t>(y) * out->so.lDelta;
        for (LONG x = 0; x < pattern.so.sizlBitmap.cx; ++x) {
            const ULONG rgb = PaletteToRgb(palette, raster::ReadPixel(pattern.so, x, y));
            row[x * 3] = BYTE(rgb >> 16);
            row[x * 3 + 1] = BYTE(rgb >> 8);
            row[x * 3 + 2] = BYTE(rgb);
        }
    }
    return out;
}

}  // namespace

std::shared_ptr<EngBrush> EngBrush::Solid(ULONG color) {
    auto brush = std::make_shared<EngBrush>();
    brush->kind = Kind::Solid;
    brush->color = color;
    return brush;
}

std::shared_ptr<EngBrush> EngBrush::Hatched(ULONG hatchStyle, ULONG color) {
    if (hatchStyle >= HS_DDI_MAX) return nullptr;
    auto brush = std::make_shared<EngBrush>();
    brush->kind = Kind::Hatch;
    brush->color = color;
    brush->hatch = hatchStyle;
    brush->pattern = MakeBitmap({8, 8}, BMF_1BPP);
    if (!brush->pattern) return nullptr;
    auto* bits = static_cast<BYTE*>(brush->pattern->so.pvScan0);
    for (int y = 0; y < 8; ++y) bits[y * brush->pattern->so.lDelta] = kHatch[hatchStyle][y];
    return brush;
}

std::shared_ptr<EngBrush> EngBrush::FromPattern(std::shared_ptr<Surface> pattern,
                                                std::shared_ptr<Palette> palette) {
    if (!pattern || pattern->so.iType != STYPE_BITMAP) return nullptr;
    auto brush = std::make_shared<EngBrush>();
    brush->kind = Kind::Pattern;
    brush->hatch = HS_DDI_MAX;
    brush->pattern = std::move(pattern);
    brush->patternPalette = std::move(palette);
    return brush;
}

BrushObj::BrushObj(std::shared_ptr<EngBrush> brush, SURFOBJ* target, ULONG fore, ULONG back,
                   bool opaque) {
    Set(std::move(brush), target, fore, back, opaque);
    Brushes().Add(&bo_, this);
}

BrushObj::BrushObj() : kept_(true) {
    Set(nullptr, nullptr, 0, 0, false);
    Brushes().Add(&bo_, this);
}

void BrushObj::GiveBack() {
    lent_ = false;
    brush_.reset();
    pending_.reset();
    pendingSize_ = 0;
    bo_.pvRbrush = nullptr;
}

void BrushObj::Set(std::shared_ptr<EngBrush> brush, SURFOBJ* target, ULONG fore, ULONG back, bool opaque) {
    brush_ = std::move(brush);
    target_ = target;
    realizing_ = false;
    pending_.reset();
    pendingSize_ = 0;
    bool solid = !brush_ || brush_->kind == EngBrush::Kind::Solid;
    bo_.iSolidColor = solid ? (brush_ ? brush_->color : 0) : 0xFFFFFFFF;
    bo_.pvRbrush = nullptr;
    bo_.flColorType = 0;
    // A hatch draws in its own colour over the background colour; a
    // monochrome pattern takes the text and background colours.
    if (brush_ && brush_->kind == EngBrush::Kind::Hatch) fore = brush_->color;
    key_ = {target ? target->hdev : nullptr, fore, opaque ? back : 0, opaque};
}

BrushObj::~BrushObj() { Brushes().Remove(&bo_); }

BrushObj* LookupBrush(const BRUSHOBJ* pbo) {
    BrushObj* brush = Brushes().Find(pbo);
    return brush && brush->Visible() ? brush : nullptr;
}

PVOID BrushObj::Alloc(ULONG size) {
    if (!brush_ || size == 0 || size > 0x1000000) return nullptr;
    pending_.reset(new (std::nothrow) BYTE[size]());
    pendingSize_ = pending_ ? size : 0;
    bo_.pvRbrush = pending_.get();
    return pending_.get();
}

PVOID BrushObj::Realize() {
    if (bo_.pvRbrush) return bo_.pvRbrush;
    if (!brush_ || brush_->kind == EngBrush::Kind::Solid || realizing_) return nullptr;
    {
        std::lock_guard guard(brush_->lock);
        for (auto& r : brush_->realizations)
            if (r.key == key_) return bo_.pvRbrush = r.bits.get();
    }
    auto device = LookupDevice(key_.hdev);
    auto realize = device ? device->Fn<PFN_DrvRealizeBrush>(INDEX_DrvRealizeBrush) : nullptr;
    if (!realize) return SetLastError(ERROR_INVALID_PARAMETER), nullptr;

    // A hatch's translation maps its lines (1) to the hatch colour and its
    // spaces (0) to the background; a monochrome pattern is translated by
    // the DC's colours, a monochrome one with a colour table by that table;
    // a colour pattern comes converted to the device's colours.
    std::unique_ptr<XlateObj> xlate;
    SURFOBJ* pattern = &brush_->pattern->so;
    std::shared_ptr<Surface> converted;
    if (brush_->kind == EngBrush::Kind::Hatch) {
        xlate = std::make_unique<XlateObj>(std::vector<ULONG>{key_.opaque ? key_.back : 0xFFFFFF, key_.fore});
    } else if (brush_->pattern->so.iBitmapFormat == BMF_1BPP && !brush_->patternPalette) {
        xlate = std::make_unique<XlateObj>(std::vector<ULONG>{key_.fore, key_.opaque ? key_.back : 0xFFFFFF});
    } else if (brush_->patternPalette && brush_->pattern->so.iBitmapFormat == BMF_1BPP) {
        auto rgb = std::make_shared<Palette>();
        rgb->mode = PAL_RGB;
        xlate = std::make_unique<XlateObj>(brush_->patternPalette, rgb);
    } else if (brush_->patternPalette) {
        converted = DeviceColourPattern(*brush_->pattern, *brush_->patternPalette);
        if (!converted) return SetLastError(ERROR_NOT_ENOUGH_MEMORY), nullptr;
        pattern = &converted->so;
        xlate = std::make_unique<XlateObj>();
    } else {
        xlate = std::make_unique<XlateObj>();
    }
    realizing_ = true;
    BOOL ok = realize(&bo_, target_, pattern, nullptr, xlate->get(), brush_->hatch);
    realizing_ = false;
    if (!ok || !pending_ || bo_.pvRbrush != pending_.get()) {
        pending_.reset();
        bo_.pvRbrush = nullptr;
        return nullptr;
    }
    std::lock_guard guard(brush_->lock);
    brush_->realizations.push_back({key_, std::move(pending_), pendingSize_});
    return bo_.pvRbrush;
}

XlateObj::XlateObj() {
    xo_.flXlate = XO_TRIVIAL;
    Register();
}

XlateObj::XlateObj(std::vector<ULONG> table) : table_(std::move(table)) {
    xo_.flXlate = XO_TABLE;
    xo_.iSrcType = PAL_INDEXED;
    Register();
}

XlateObj::XlateObj(std::shared_ptr<Palette> src, std::shared_ptr<Palette> dst)
    : src_(std::move(src)), dst_(std::move(dst)) {
    if (src_ && dst_) {
        xo_.iSrcType = USHORT(src_->mode);
        xo_.iDstType = USHORT(dst_->mode);
        if (src_->mode == PAL_INDEXED) {
            for (ULONG c : src_->colors) table_.push_back(RgbToPalette(*dst_, c & 0xFFFFFF));
            xo_.flXlate = XO_TABLE;
        } else if (src_->mode == dst_->mode && src_->red == dst_->red &&
                   src_->green == dst_->green && src_->blue == dst_->blue) {
            xo_.flXlate = XO_TRIVIAL;
        }
    } else {
        xo_.flXlate = XO_TRIVIAL;
    }
    Register();
}

void XlateObj::Register() {
    xo_.iUniq = NewUniq();
    xo_.cEntries = static_cast<ULONG>(table_.size());
    xo_.pulXlate = table_.empty() ? nullptr : table_.data();
    Xlates().Add(&xo_, this);
}

XlateObj::~XlateObj() { Xlates().Remove(&xo_); }

XlateObj* LookupXlate(const XLATEOBJ* pxlo) { return Xlates().Find(pxlo); }

ULONG XlateObj::Translate(ULONG color) const {
    if (xo_.flXlate & XO_TABLE) return color < table_.size() ? table_[color] : 0;
    if (xo_.flXlate & XO_TRIVIAL || !src_ || !dst_) return color;
    return RgbToPalette(*dst_, PaletteToRgb(*src_, color));
}

}  // namespace gdi::eng

using namespace gdi::eng;

extern "C" {

// The realisation memory belongs to the engine's brush and lives as long
// as the brush does.
PVOID WINAPI BRUSHOBJ_pvAllocRbrush(BRUSHOBJ* pbo, ULONG cj) {
    BrushObj* brush = LookupBrush(pbo);
    if (!brush) return SetLastError(ERROR_INVALID_PARAMETER), nullptr;
    PVOID p = brush->Alloc(cj);
    if (!p) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return p;
}

PVOID WINAPI BRUSHOBJ_pvGetRbrush(BRUSHOBJ* pbo) {
    BrushObj* brush = LookupBrush(pbo);
    if (!brush) return SetLastError(ERROR_INVALID_PARAMETER), nullptr;
    return brush->Realize();
}

ULONG WINAPI BRUSHOBJ_ulGetBrushColor(BRUSHOBJ* pbo) {
    return pbo ? pbo->iSolidColor : 0xFFFFFFFF;
}

ULONG* WINAPI XLATEOBJ_piVector(XLATEOBJ* pxlo) {
    XlateObj* xlate = LookupXlate(pxlo);
    return xlate ? pxlo->pulXlate : nullptr;
}

ULONG WINAPI XLATEOBJ_iXlate(XLATEOBJ* pxlo, ULONG iColor) {
    if (!pxlo) return iColor;  // no translation object: colours pass unchanged
    XlateObj* xlate = LookupXlate(pxlo);
    return xlate ? xlate->Translate(iColor) : 0xFFFFFFFF;
}

// The colours of an indexed palette, or the red, green and blue masks of a
// direct-colour one, of the translation's source or target. 0 when the
// palette has none of the kind asked for, or the room is short.
ULONG WINAPI XLATEOBJ_cGetPalette(XLATEOBJ* pxlo, ULONG iPal, ULONG cPal, ULONG* pPal) {
    XlateObj* xlate = LookupXlate(pxlo);
    if (!xlate) return SetLastError(ERROR_INVALID_PARAMETER), 0;
    const bool src = iPal == XO_SRCPALETTE || iPal == XO_SRCBITFIELDS;
    const Palette* pal = src ? xlate->Source() : xlate->Dest();
    if (!pal) return 0;
    if (iPal == XO_SRCBITFIELDS || iPal == XO_DESTBITFIELDS) {
        ULONG masks[3];
        switch (pal->mode) {
            case PAL_BITFIELDS: masks[0] = pal->red, masks[1] = pal->green, masks[2] = pal->blue; break;
            case PAL_RGB: masks[0] = 0xFF, masks[1] = 0xFF00, masks[2] = 0xFF0000; break;
            case PAL_BGR: masks[0] = 0xFF0000, masks[1] = 0xFF00, masks[2] = 0xFF; break;
            default: return 0;
        }
        if (!pPal) return 3;
        if (cPal < 3) return 0;
        std::copy(masks, masks + 3, pPal);
        return 3;
    }
    if (iPal != XO_SRCPALETTE && iPal != XO_DESTPALETTE) return SetLastError(ERROR_INVALID_PARAMETER), 0;
    if (pal->mode != PAL_INDEXED) return 0;
    const ULONG n = static_cast<ULONG>(pal->colors.size());
    if (!pPal) return n;
    const ULONG count = std::min(n, cPal);
    std::copy(pal->colors.begin(), pal->colors.begin() + count, pPal);
    return count;
}

}  // extern "C"

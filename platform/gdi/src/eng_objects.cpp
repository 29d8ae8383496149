// Handles, devices, surfaces and palettes of the graphics engine.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <unordered_map>

#include "engine.h"
#include "rop3.h"

namespace gdi::eng {

namespace {

// Keeps devices, surfaces and palettes in one table per kind, where shared ownership lets an
// object outlive its handle. Creation calls build the object, insert it and return its id cast to
// a handle type; lookups hand out a further reference, so deleting a handle drops only the table's
// own. Surfaces can also be held by a map of locks, through which a SURFOBJ pointer still resolves
// once its handle is gone. Colours convert between palettes by way of one common form, 0x00BBGGRR
// with red in the low byte.
std::atomic<ULONG> g_nextHandle{0x00E40000};
std::atomic<ULONG> g_nextUniq{1};

// Objects behind engine handles, by kind.
template <class T>
class Table {
public:
    ULONG Insert(std::shared_ptr<T> object) {
        ULONG id = NewHandleId();
        std::lock_guard guard(lock_);
        objects_[id] = std::move(object);
        return id;
    }
    // The result is a counted copy taken under the lock, so the object stays valid for the caller
    // even if another thread removes the id straight afterwards.
    std::shared_ptr<T> Find(ULONG id) {
        std::lock_guard guard(lock_);
        auto it = objects_.find(id);
        return it == objects_.end() ? nullptr : it->second;
    }
    // The reference is moved out and returned, so if it is the last one the object is destroyed in
    // the caller, after lock_ has been released.
    std::shared_ptr<T> Remove(ULONG id) {
        std::lock_guard guard(lock_);
        auto it = objects_.find(id);
        if (it == objects_.end()) return nullptr;
        auto object = std::move(it->second);
        objects_.erase(it);
        return object;
    }

private:
    std::mutex lock_;
    std::unordered_map<ULONG, std::shared_ptr<T>> objects_;
};

Table<Device>& Devices() {
    static Table<Device> table;
    return table;
}
Table<Surface>& Surfaces() {
    static Table<Surface> table;
    return table;
}
Table<Palette>& Palettes() {
    static Table<Palette> table;
    return table;
}

// Locked surfaces keep their object alive until unlocked, even when the
// handle is deleted meanwhile.
std::mutex g_lockedLock;
// One entry per lock, hence a multimap: a surface locked twice needs two unlocks. Hold
// g_lockedLock for every use.
std::multimap<const SURFOBJ*, std::shared_ptr<Surface>>& Locked() {
    static std::multimap<const SURFOBJ*, std::shared_ptr<Surface>> locked;
    return locked;
}

// Keeps the low 32 bits, which is all HandleOf ever put into a handle.
ULONG IdOf(const void* handle) { return static_cast<ULONG>(reinterpret_cast<uintptr_t>(handle)); }

template <class H>
H HandleOf(ULONG id) {
    return reinterpret_cast<H>(static_cast<uintptr_t>(id));
}

void InvalidParameter() { SetLastError(ERROR_INVALID_PARAMETER); }

}  // namespace

// One counter serves every kind of object, so a surface's id does not also name a palette or
// device until the counter wraps.
ULONG NewHandleId() { return g_nextHandle.fetch_add(4); }
// Skips 0 when the counter wraps, because a zero iUniq tells a driver not to cache anything for
// the object.
ULONG NewUniq() {
    ULONG u = g_nextUniq.fetch_add(1);
    return u ? u : g_nextUniq.fetch_add(1);
}

void Device::SetTable(const DRVENABLEDATA& data) {
    fn.fill(nullptr);
    if (!data.pdrvfn) return;
    // The driver's entries come in any order and are filed by iFunc. An index above INDEX_LAST is
    // dropped, as it would write past the array; if an index repeats, the later entry wins.
    for (ULONG i = 0; i < data.c; ++i)
        if (data.pdrvfn[i].iFunc <= INDEX_LAST) fn[data.pdrvfn[i].iFunc] = data.pdrvfn[i].pfn;
}

HDEV RegisterDevice(std::shared_ptr<Device> device) {
    return HandleOf<HDEV>(Devices().Insert(std::move(device)));
}
std::shared_ptr<Device> LookupDevice(HDEV hdev) { return Devices().Find(IdOf(hdev)); }
void UnregisterDevice(HDEV hdev) { Devices().Remove(IdOf(hdev)); }

std::shared_ptr<Surface> LookupSurface(HSURF hsurf) { return Surfaces().Find(IdOf(hsurf)); }

std::shared_ptr<Surface> SurfaceOf(const SURFOBJ* pso) {
    if (!pso) return nullptr;
    auto surface = Surfaces().Find(IdOf(pso->hsurf));
    // The address must match as well as the handle, so a copy of a SURFOBJ carrying the same hsurf
    // is not taken for the surface itself. A pointer whose handle was deleted fails here and is
    // sought among the locked surfaces. Since pso->hsurf is read first, pso must point at readable
    // memory.
    if (surface && &surface->so == pso) return surface;
    std::lock_guard guard(g_lockedLock);
    auto it = Locked().find(pso);
    return it == Locked().end() ? nullptr : it->second;
}

ULONG BitsPerPixel(ULONG iFormat) { return raster::FormatBits(iFormat); }

std::shared_ptr<Palette> LookupPalette(HPALETTE hpal) { return Palettes().Find(IdOf(hpal)); }

namespace {

int LowBit(FLONG mask) {
    // Without this the loop below would never end, as a zero mask has no set bit to reach.
    if (!mask) return 0;
    int n = 0;
    while (!(mask & 1)) mask >>= 1, ++n;
    return n;
}

// Channel value 0..255 from a bit-field, and back.
ULONG FromField(ULONG color, FLONG mask) {
    if (!mask) return 0;
    // The field's largest value, given a mask of adjacent bits: 0xF800 has its low bit at 11, so
    // max is 31. Colour 0x8000 then holds 16, which becomes 16 * 255 / 31 = 131.
    ULONG max = mask >> LowBit(mask);
    return ((color & mask) >> LowBit(mask)) * 255 / max;
}
ULONG ToField(ULONG value, FLONG mask) {
    if (!mask) return 0;
    ULONG max = mask >> LowBit(mask);
    // Adding 127 rounds to the nearest step, so a value from FromField finds its way back: 131
    // with mask 0xF800 gives (131 * 31 + 127) / 255 = 16, shifted to 0x8000. The shift binds
    // before the final mask.
    return ((value * max + 127) / 255) << LowBit(mask) & mask;
}

}  // namespace

ULONG PaletteToRgb(const Palette& pal, ULONG color) {
    switch (pal.mode) {
        // An index past the end reads as black, and the top byte of an entry is dropped.
        case PAL_INDEXED: return color < pal.colors.size() ? pal.colors[color] & 0xFFFFFF : 0;
        case PAL_RGB: return color & 0xFFFFFF;
        case PAL_BGR:
            return ((color & 0xFF) << 16) | (color & 0xFF00) | ((color >> 16) & 0xFF);
        case PAL_BITFIELDS:
            return FromField(color, pal.red) | FromField(color, pal.green) << 8 |
                   FromField(color, pal.blue) << 16;
        default: return color & 0xFFFFFF;
    }
}

ULONG RgbToPalette(const Palette& pal, ULONG rgb) {
    ULONG r = rgb & 0xFF, g = (rgb >> 8) & 0xFF, b = (rgb >> 16) & 0xFF;
    switch (pal.mode) {
        case PAL_INDEXED: {
            // Nearest entry by squared distance. With black and white entries, 0x808080 is 3 *
            // 128² = 49152 from black and 3 * 127² = 48387 from white, so index 1 wins. On a tie
            // the lower index stays, and an empty palette answers 0.
            ULONG best = 0, bestDistance = ~0u;
            for (ULONG i = 0; i < pal.colors.size(); ++i) {
                ULONG c = pal.colors[i];
                auto d = [](ULONG x, ULONG y) { return x > y ? x - y : y - x; };
                ULONG dr = d(c & 0xFF, r), dg = d((c >> 8) & 0xFF, g), db = d((c >> 16) & 0xFF, b);
                ULONG distance = dr * dr + dg * dg + db * db;
                if (distance < bestDistance) best = i, bestDistance = distance;
            }
            return best;
        }
        case PAL_RGB: return rgb & 0xFFFFFF;
        case PAL_BGR: return (r << 16) | (g << 8) | b;
        case PAL_BITFIELDS: return ToField(r, pal.red) | ToField(g, pal.green) | ToField(b, pal.blue);
        default: return rgb & 0xFFFFFF;
    }
}

}  // namespace gdi::eng

using namespace gdi::eng;

extern "C" {

// PAL_RGB here is Windows' meaning: a colour whose low byte is red (what
// an application's COLORREF holds); PAL_BGR has blue in the low byte.
HPALETTE WINAPI EngCreatePalette(ULONG iMode, ULONG cColors, ULONG* pulColors, FLONG flRed,
                                 FLONG flGreen, FLONG flBlue) {
    auto pal = std::make_shared<Palette>();
    pal->mode = iMode;
    switch (iMode) {
        case PAL_INDEXED:
            if (cColors == 0 || cColors > 65536) return InvalidParameter(), nullptr;
            pal->colors.assign(cColors, 0);
            // With no colours supplied the entries stay 0, so the palette has its full size but is
            // all black.
            if (pulColors) std::copy(pulColors, pulColors + cColors, pal->colors.begin());
            break;
        case PAL_BITFIELDS:
            if (!flRed || !flGreen || !flBlue) return InvalidParameter(), nullptr;
            pal->red = flRed, pal->green = flGreen, pal->blue = flBlue;
            break;
        case PAL_RGB:
        case PAL_BGR:
        case PAL_CMYK: break;
        default: return InvalidParameter(), nullptr;
    }
    return HandleOf<HPALETTE>(Palettes().Insert(std::move(pal)));
}

BOOL WINAPI EngDeletePalette(HPALETTE hpal) {
    // A translation built on this palette holds its own reference and goes on working.
    if (!Palettes().Remove(IdOf(hpal))) return InvalidParameter(), FALSE;
    return TRUE;
}

HSURF WINAPI EngCreateDeviceSurface(DHSURF dhsurf, SIZEL sizl, ULONG iFormatCompat) {
    if (sizl.cx <= 0 || sizl.cy <= 0 || BitsPerPixel(iFormatCompat) == 0)
        return InvalidParameter(), nullptr;
    auto surface = std::make_shared<Surface>();
    surface->so.dhsurf = dhsurf;
    surface->so.sizlBitmap = sizl;
    surface->so.iBitmapFormat = iFormatCompat;
    surface->so.iType = STYPE_DEVICE;
    surface->so.iUniq = NewUniq();
    // The id exists only after insertion, so hsurf is filled in last; Insert receives a copy of
    // the pointer and the surface is still usable here.
    surface->so.hsurf = HandleOf<HSURF>(Surfaces().Insert(surface));
    return surface->so.hsurf;
}

HBITMAP WINAPI EngCreateBitmap(SIZEL sizl, LONG lWidth, ULONG iFormat, FLONG fl, PVOID pvBits) {
    ULONG bpp = BitsPerPixel(iFormat);
    if (sizl.cx <= 0 || sizl.cy <= 0 || bpp == 0 || sizl.cx > 0x10000 || sizl.cy > 0x10000)
        return InvalidParameter(), nullptr;
    // Rows are whole 32-bit words unless the caller gives its own stride.
    uint64_t minStride = ((uint64_t(sizl.cx) * bpp + 31) / 32) * 4;
    // lWidth counts only together with the caller's own bits; otherwise the computed stride is
    // used.
    uint64_t stride = pvBits && lWidth > 0 ? uint64_t(lWidth) : minStride;
    // Only a caller's stride can fail this. Ten pixels at 24 bits need 30 bytes, so 30 is accepted
    // although the default would be 32, and 29 is refused.
    if (stride < (uint64_t(sizl.cx) * bpp + 7) / 8) return InvalidParameter(), nullptr;
    uint64_t size = stride * uint64_t(sizl.cy);
    // The product is taken in 64 bits because the largest permitted dimensions exceed 32. This cap
    // also keeps cjBits and the signed lDelta in range.
    if (size > 0x40000000) return SetLastError(ERROR_NOT_ENOUGH_MEMORY), nullptr;

    auto surface = std::make_shared<Surface>();
    BYTE* bits = static_cast<BYTE*>(pvBits);
    // Memory made here belongs to the surface and is zeroed whatever the flags say. Memory from
    // the caller is used in place, not copied, and must outlive the surface.
    if (!bits) {
        surface->storage.assign(size, 0);
        bits = surface->storage.data();
    }
    SURFOBJ& so = surface->so;
    so.sizlBitmap = sizl;
    so.cjBits = static_cast<ULONG>(size);
    so.pvBits = bits;
    so.iBitmapFormat = iFormat;
    so.iType = STYPE_BITMAP;
    so.iUniq = NewUniq();
    so.fjBitmap = static_cast<USHORT>(fl & (BMF_TOPDOWN | BMF_NOZEROINIT | BMF_USERMEM));
    if (fl & BMF_TOPDOWN) {
        so.pvScan0 = bits;
        so.lDelta = static_cast<LONG>(stride);
    } else {
        // Row 0 is the last in memory and lDelta is negative: with three rows of 8 bytes, pvScan0
        // is bits + 16 and row 2 lands on bits. Thus pvScan0 + y * lDelta finds a row in either
        // layout.
        so.pvScan0 = bits + stride * (sizl.cy - 1);
        so.lDelta = -static_cast<LONG>(stride);
    }
    ULONG id = Surfaces().Insert(surface);
    so.hsurf = HandleOf<HSURF>(id);
    return HandleOf<HBITMAP>(id);
}

BOOL WINAPI EngAssociateSurface(HSURF hsurf, HDEV hdev, FLONG flHooks) {
    auto surface = LookupSurface(hsurf);
    auto device = LookupDevice(hdev);
    // Everything is checked before the first write, so a refused call leaves the surface as it
    // was.
    if (!surface || !device || (flHooks & ~HOOK_FLAGS)) return InvalidParameter(), FALSE;
    surface->so.hdev = hdev;
    surface->so.dhpdev = device->dhpdev;
    surface->hooks = flHooks;
    return TRUE;
}

BOOL WINAPI EngDeleteSurface(HSURF hsurf) {
    // Pixels survive while someone holds a reference; MakeBitmap for brushes relies on this,
    // deleting the handle right after looking the surface up.
    if (!Surfaces().Remove(IdOf(hsurf))) return InvalidParameter(), FALSE;
    return TRUE;
}

SURFOBJ* WINAPI EngLockSurface(HSURF hsurf) {
    auto surface = LookupSurface(hsurf);
    if (!surface) return InvalidParameter(), nullptr;
    std::lock_guard guard(g_lockedLock);
    Locked().emplace(&surface->so, surface);
    return &surface->so;
}

void WINAPI EngUnlockSurface(SURFOBJ* pso) {
    std::lock_guard guard(g_lockedLock);
    // Releases a single lock, and a pointer that is not locked is ignored. If this was the last
    // reference, the surface is destroyed while g_lockedLock is held.
    auto it = Locked().find(pso);
    if (it != Locked().end()) Locked().erase(it);
}

BOOL WINAPI EngEraseSurface(SURFOBJ* pso, RECTL* prcl, ULONG iColor) {
    auto surface = SurfaceOf(pso);
    if (!surface || !prcl) return InvalidParameter(), FALSE;
    SURFOBJ& so = surface->so;
    ULONG bpp = BitsPerPixel(so.iBitmapFormat);
    if (so.iType != STYPE_BITMAP || !so.pvScan0 || bpp == 0) return InvalidParameter(), FALSE;
    // Cut to the bitmap, so an inverted or wholly outside rectangle leaves the loops nothing to do
    // and still succeeds. iColor is written as a raw pixel value of the surface's format, with no
    // translation.
    LONG left = std::max<LONG>(prcl->left, 0), top = std::max<LONG>(prcl->top, 0);
    LONG right = std::min<LONG>(prcl->right, so.sizlBitmap.cx);
    LONG bottom = std::min<LONG>(prcl->bottom, so.sizlBitmap.cy);
    for (LONG y = top; y < bottom; ++y) {
        BYTE* row = static_cast<BYTE*>(so.pvScan0) + ptrdiff_t(y) * so.lDelta;
        for (LONG x = left; x < right; ++x) {
            switch (bpp) {
                case 1: {
                    // The leftmost pixel is the top bit: x = 10 is bit 0x20 of byte 1.
                    BYTE bit = BYTE(0x80 >> (x & 7));
                    if (iColor & 1) row[x >> 3] |= bit; else row[x >> 3] &= BYTE(~bit);
                    break;
                }
                case 4: {
                    BYTE& b = row[x >> 1];
                    // Even pixels take the high half of the byte and odd ones the low half; the
                    // neighbour's half is preserved.
                    b = (x & 1) ? BYTE((b & 0xF0) | (iColor & 0x0F))
                                : BYTE((b & 0x0F) | ((iColor & 0x0F) << 4));
                    break;
                }
                default:
                    // Low byte first, so at 24 bits 0x112233 is stored as 33 22 11.
                    for (ULONG i = 0; i < bpp / 8; ++i)
                        row[size_t(x) * (bpp / 8) + i] = BYTE(iColor >> (8 * i));
            }
        }
    }
    return TRUE;
}

}  // extern "C"

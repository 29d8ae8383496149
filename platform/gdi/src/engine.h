// The graphics engine's own side of the driver objects. Every object that
// is handed to a driver (SURFOBJ, CLIPOBJ, PATHOBJ, BRUSHOBJ, XLATEOBJ) is
// registered, so a service called with a pointer the engine never made
// fails with ERROR_INVALID_PARAMETER instead of reading foreign memory.
#pragma once

#include <array>
#include <memory>
#include <mutex>
#include <vector>

#include "region.h"
#include "win/ddi.h"

namespace gdi::eng {

// Engine handles (HSURF, HPALETTE, HDEV) are 32-bit ids, never reused.
ULONG NewHandleId();
// Non-zero uniqueness stamps for iUniq fields.
ULONG NewUniq();

// ---- Devices ------------------------------------------------------------

// One enabled driver instance as the engine sees it: the driver's entry
// table and what it reported about the device.
struct Device {
    std::array<PFN, INDEX_LAST + 1> fn{};
    DHPDEV dhpdev = nullptr;
    GDIINFO gdiInfo{};
    DEVINFO devInfo{};

    void SetTable(const DRVENABLEDATA& data);
    template <class F>
    F Fn(ULONG index) const {
        // Through void(*)(): the table holds every entry under one shape.
        return index <= INDEX_LAST ? reinterpret_cast<F>(reinterpret_cast<void (*)()>(fn[index]))
                                   : nullptr;
    }
};

HDEV RegisterDevice(std::shared_ptr<Device> device);
std::shared_ptr<Device> LookupDevice(HDEV hdev);
void UnregisterDevice(HDEV hdev);

// ---- Surfaces -------------------------------------------------------------

struct Surface {
    SURFOBJ so{};
    FLONG hooks = 0;
    std::vector<BYTE> storage;  // bits the engine allocated
};

std::shared_ptr<Surface> LookupSurface(HSURF hsurf);
std::shared_ptr<Surface> SurfaceOf(const SURFOBJ* pso);
ULONG BitsPerPixel(ULONG iFormat);  // 0 for formats without a plain layout

// ---- Palettes ---------------------------------------------------------------

struct Palette {
    ULONG mode = 0;
    std::vector<ULONG> colors;  // PAL_INDEXED
    FLONG red = 0, green = 0, blue = 0;  // PAL_BITFIELDS
};

std::shared_ptr<Palette> LookupPalette(HPALETTE hpal);
// A colour of the palette's format as 0x00BBGGRR, and back.
ULONG PaletteToRgb(const Palette& pal, ULONG color);
ULONG RgbToPalette(const Palette& pal, ULONG rgb);

// ---- Clip objects ------------------------------------------------------------

class ClipObj {
public:
    ClipObj();
    ~ClipObj();
    ClipObj(const ClipObj&) = delete;
    ClipObj& operator=(const ClipObj&) = delete;

    // Clips a drawing whose bounds are drawBounds to the region. The
    // complexity is DC_TRIVIAL when the region covers the whole drawing,
    // DC_RECT when what is visible is one rectangle, else DC_COMPLEX.
    // iUniq changes exactly when what an enumeration gives changes.
    void Set(const Region& clip, const RECTL& drawBounds);
    // Set(Region::FromRect(clipRect), drawBounds), without building
    // regions for a drawing inside the rectangle.
    void SetInRect(const RECTL& clipRect, const RECTL& drawBounds);
    // No clipping at all: a trivial clip over the bounds.
    void SetTrivial(const RECTL& bounds);

    CLIPOBJ* get() { return &co_; }
    const Region& visible() const { return visible_; }

    // Enumeration state (CLIPOBJ_cEnumStart / CLIPOBJ_bEnum).
    std::vector<RECTL> enumRects;
    size_t enumNext = 0;

private:
    void Publish(Region visible, BYTE complexity, const RECTL& bounds);
    CLIPOBJ co_{};
    Region visible_;
};

ClipObj* LookupClip(const CLIPOBJ* pco);

// ---- Paths ------------------------------------------------------------------

// A path as the application built it, in 28.4 device coordinates.
class PathStore {
public:
    void MoveTo(POINTFIX p);
    void LineTo(POINTFIX p);
    void BezierTo(POINTFIX c1, POINTFIX c2, POINTFIX end);
    void CloseFigure();
    bool Empty() const { return figures_.empty(); }
    // Empty again, keeping the room of its lists for the next path.
    void Clear();
    // Room for n more segments of the figure begun last (a caller that
    // knows its figure's length saves the growth of the segment list).
    void ReserveSegments(size_t n) {
        if (!figures_.empty()) figures_.back().segments.reserve(figures_.back().segments.size() + n);
    }

    struct Figure {
        std::vector<POINTFIX> points;  // start point, then one per line end
        bool closed = false;
    };
    // Curves flattened to within a quarter of a device pixel.
    std::vector<Figure> Flatten() const;
    // The same into `out`, whose figures' room is reused.
    void FlattenInto(std::vector<Figure>& out) const;

private:
    struct Segment {
        bool bezier;
        POINTFIX c1, c2, end;
    };
    struct Raw {
        POINTFIX start;
        std::vector<Segment> segments;
        bool closed = false;
    };
    Raw& Current();
    void NewFigure(POINTFIX start);
    std::vector<Raw> figures_;
    std::vector<std::vector<Segment>> spare_;  // segment lists Clear kept
};

class PathObj {
public:
    // closeFigures: a fill, every figure is closed.
    PathObj(const PathStore& store, bool closeFigures);
    // An empty path kept to be lent to drawing calls one after another;
    // between calls drivers cannot look it up.
    PathObj();
    ~PathObj();
    PathObj(const PathObj&) = delete;
    PathObj& operator=(const PathObj&) = delete;

    PATHOBJ* get() { return &po_; }
    const std::vector<PathStore::Figure>& figures() const { return figures_; }
    // Takes the store's figures anew (a path a driver builds grows).
    void Assign(const PathStore& store, bool closeFigures);
    // A kept path lent to one call and given back after it.
    void Lend(const PathStore& store, bool closeFigures) {
        Assign(store, closeFigures);
        clip = ClipLineState{};
        lent_ = true;
    }
    void GiveBack() { lent_ = false; }
    bool Lent() const { return lent_; }
    bool Visible() const { return !kept_ || lent_; }

    // PATHOBJ_bEnum state.
    size_t enumFigure = 0;

    // PATHOBJ_bEnumClipLines state.
    struct ClipLineState {
        bool started = false;
        std::shared_ptr<const Region> visible;
        ULONG xStep = 1, yStep = 1, den = 1;
        ULONG styleLength = 0;  // in 1/den units, 0 for solid lines
        ULONG styleStart = 0;   // elStyleState as a position
        ULONG position = 0;     // style position at the current line's start
        size_t figure = 0, segment = 0;
        std::vector<RUN> runs;  // of the current line
        size_t nextRun = 0;
        POINTFIX a{}, b{};
        LONG lineState = 0;
        bool haveLine = false;
    } clip;

private:
    PATHOBJ po_{};
    std::vector<PathStore::Figure> figures_;
    bool kept_ = false, lent_ = false;
};

PathObj* LookupPath(const PATHOBJ* ppo);
// The paths drivers build through EngCreatePath and PATHOBJ_bMoveTo/...
PATHOBJ* CreateBuiltPath();
void DeleteBuiltPath(PATHOBJ* ppo);
BOOL AddToBuiltPath(PATHOBJ* ppo, const POINTFIX* points, ULONG count, bool move, bool close);

// ---- Colour translation -----------------------------------------------------

class XlateObj {
public:
    XlateObj();  // trivial
    explicit XlateObj(std::vector<ULONG> table);
    // From one palette to another; an indexed source gets a table.
    XlateObj(std::shared_ptr<Palette> src, std::shared_ptr<Palette> dst);
    ~XlateObj();
    XlateObj(const XlateObj&) = delete;
    XlateObj& operator=(const XlateObj&) = delete;

    XLATEOBJ* get() { return &xo_; }
    ULONG Translate(ULONG color) const;
    const Palette* Source() const { return src_.get(); }
    const Palette* Dest() const { return dst_.get(); }

private:
    void Register();
    XLATEOBJ xo_{};
    std::vector<ULONG> table_;
    std::shared_ptr<Palette> src_, dst_;
};

XlateObj* LookupXlate(const XLATEOBJ* pxlo);

// ---- Brushes -------------------------------------------------------------------

// The engine's brush: what a logical brush becomes once selected. It keeps
// the driver's realisations, one per (device, colours, background mix).
struct EngBrush {
    enum class Kind { Solid, Hatch, Pattern } kind = Kind::Solid;
    ULONG color = 0;  // solid colour, or the hatch's foreground
    ULONG hatch = 0;
    std::shared_ptr<Surface> pattern;  // hatch or pattern bitmap
    std::shared_ptr<Palette> patternPalette;  // colour patterns; null: 1bpp by colours

    struct Key {
        HDEV hdev;
        ULONG fore, back;
        bool opaque;
        bool operator==(const Key&) const = default;
    };
    struct Realization {
        Key key;
        std::unique_ptr<BYTE[]> bits;
        ULONG size = 0;
    };
    std::mutex lock;
    std::vector<Realization> realizations;

    static std::shared_ptr<EngBrush> Solid(ULONG color);
    static std::shared_ptr<EngBrush> Hatched(ULONG hatchStyle, ULONG color);
    static std::shared_ptr<EngBrush> FromPattern(std::shared_ptr<Surface> pattern,
                                                 std::shared_ptr<Palette> palette);
};

class BrushObj {
public:
    // fore/back: text and background colours of the DC, opaque: its
    // background mode. They decide which realisation is used.
    BrushObj(std::shared_ptr<EngBrush> brush, SURFOBJ* target, ULONG fore, ULONG back,
             bool opaque);
    // A brush object kept to be lent to drawing calls one after another;
    // between calls drivers cannot look it up.
    BrushObj();
    ~BrushObj();
    // Lent to one call as the constructor would have made it; given back,
    // it lets go of the brush and of a realisation left pending.
    void Lend(std::shared_ptr<EngBrush> brush, SURFOBJ* target, ULONG fore, ULONG back, bool opaque) {
        Set(std::move(brush), target, fore, back, opaque);
        lent_ = true;
    }
    void GiveBack();
    bool Lent() const { return lent_; }
    bool Visible() const { return !kept_ || lent_; }
    BrushObj(const BrushObj&) = delete;
    BrushObj& operator=(const BrushObj&) = delete;

    BRUSHOBJ* get() { return &bo_; }
    const std::shared_ptr<EngBrush>& brush() const { return brush_; }
    const EngBrush::Key& key() const { return key_; }
    PVOID Alloc(ULONG size);
    PVOID Realize();

private:
    void Set(std::shared_ptr<EngBrush> brush, SURFOBJ* target, ULONG fore, ULONG back, bool opaque);
    BRUSHOBJ bo_{};
    bool kept_ = false, lent_ = false;
    std::shared_ptr<EngBrush> brush_;
    SURFOBJ* target_ = nullptr;
    EngBrush::Key key_;
    bool realizing_ = false;
    std::unique_ptr<BYTE[]> pending_;
    ULONG pendingSize_ = 0;
};

BrushObj* LookupBrush(const BRUSHOBJ* pbo);

}  // namespace gdi::eng

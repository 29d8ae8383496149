// Clip objects: a region as the driver sees it, and its enumeration.
#include <algorithm>

#include "engine.h"
#include "pointer_registry.h"

namespace gdi::eng {

namespace {

PointerRegistry<CLIPOBJ, ClipObj>& Clips() {
    static PointerRegistry<CLIPOBJ, ClipObj> registry;
    return registry;
}

bool RectEmpty(const RECTL& r) { return r.left >= r.right || r.top >= r.bottom; }

}  // namespace

ClipObj::ClipObj() {
    co_.iMode = TC_RECTANGLES;
    co_.iDComplexity = DC_RECT;
    co_.iFComplexity = FC_RECT;
    co_.iUniq = NewUniq();
    Clips().Add(&co_, this);
}

ClipObj::~ClipObj() { Clips().Remove(&co_); }

ClipObj* LookupClip(const CLIPOBJ* pco) { return Clips().Find(pco); }

void ClipObj::Publish(Region visible, BYTE complexity, const RECTL& bounds) {
    bool same = visible == visible_ && complexity == co_.iDComplexity;
    visible_ = std::move(visible);
    co_.iDComplexity = complexity;
    co_.rclBounds = bounds;
    size_t n = visible_.RectCount();
    co_.iFComplexity = n <= 1 ? FC_RECT : n <= 4 ? FC_RECT4 : FC_COMPLEX;
    co_.iMode = TC_RECTANGLES;
    co_.fjOptions = 0;
    if (!same) co_.iUniq = NewUniq();
    enumRects.clear();
    enumNext = 0;
}

void ClipObj::Set(const Region& clip, const RECTL& drawBounds) {
    Region draw = Region::FromRect(drawBounds);
    // A drawing inside a one-rectangle clip (a page with no clip set, the
    // common case) is trivially clipped: no intersection to work out.
    if (!draw.Empty() && clip.bands().size() == 1 && clip.bands().front().spans.size() == 1) {
        // The drawing's region, not its bounds as given: an inverted
        // rectangle makes the same region as its ordered one.
        const Band& band = clip.bands().front();
        const Span& span = band.spans.front();
        const RECTL bounds = draw.Bounds();
        if (span.left <= bounds.left && bounds.right <= span.right && band.top <= bounds.top &&
            bounds.bottom <= band.bottom) {
            Publish(std::move(draw), DC_TRIVIAL, bounds);
            return;
        }
    }
    Region visible = Region::Combine(clip, draw, RegionOp::And);
    if (!draw.Empty() && visible == draw) {
        Publish(std::move(visible), DC_TRIVIAL, draw.Bounds());
    } else if (visible.RectCount() <= 1) {
        RECTL bounds = visible.Bounds();
        Publish(std::move(visible), DC_RECT, bounds);
    } else {
        RECTL bounds = visible.Bounds();
        Publish(std::move(visible), DC_COMPLEX, bounds);
    }
}

void ClipObj::SetInRect(const RECTL& clipRect, const RECTL& drawBounds) {
    const RECTL draw{std::min(drawBounds.left, drawBounds.right), std::min(drawBounds.top, drawBounds.bottom),
                     std::max(drawBounds.left, drawBounds.right), std::max(drawBounds.top, drawBounds.bottom)};
    const RECTL clip{std::min(clipRect.left, clipRect.right), std::min(clipRect.top, clipRect.bottom),
                     std::max(clipRect.left, clipRect.right), std::max(clipRect.top, clipRect.bottom)};
    if (RectEmpty(draw) || RectEmpty(clip) || draw.left < clip.left || draw.top < clip.top ||
        draw.right > clip.right || draw.bottom > clip.bottom)
        return Set(Region::FromRect(clipRect), drawBounds);
    // Inside: trivial, what is visible the drawing's rectangle, taken in
    // the room the last region left.
    const auto& bands = visible_.bands();
    bool same = co_.iDComplexity == DC_TRIVIAL && bands.size() == 1 && bands.front().spans.size() == 1 &&
                bands.front().top == draw.top && bands.front().bottom == draw.bottom &&
                bands.front().spans.front() == Span{draw.left, draw.right};
    visible_.SetRect(draw);
    co_.iDComplexity = DC_TRIVIAL;
    co_.rclBounds = draw;
    co_.iFComplexity = FC_RECT;
    co_.iMode = TC_RECTANGLES;
    co_.fjOptions = 0;
    if (!same) co_.iUniq = NewUniq();
    enumRects.clear();
    enumNext = 0;
}

void ClipObj::SetTrivial(const RECTL& bounds) {
    Region visible = Region::FromRect(bounds);
    RECTL b = visible.Bounds();
    Publish(std::move(visible), RectEmpty(b) ? DC_RECT : DC_TRIVIAL, b);
}

}  // namespace gdi::eng

using namespace gdi::eng;

extern "C" {

// Answers the number of rectangles, or 0xFFFFFFFF when there are more
// than cLimit (0: no limit). The order follows iDirection; CD_ANY is
// top-down, left to right.
ULONG WINAPI CLIPOBJ_cEnumStart(CLIPOBJ* pco, BOOL bAll, ULONG iType, ULONG iDirection,
                                ULONG cLimit) {
    ClipObj* clip = LookupClip(pco);
    if (!clip || iType != CT_RECTANGLES || iDirection > CD_ANY) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0xFFFFFFFF;
    }
    // A trivial clip enumerates its bounds; bAll adds nothing because the
    // visible part is already cut to the drawing's bounds.
    std::vector<RECTL> rects = clip->visible().Rects();
    bool leftward = iDirection == CD_LEFTDOWN || iDirection == CD_LEFTUP;
    bool upward = iDirection == CD_RIGHTUP || iDirection == CD_LEFTUP;
    if (leftward || upward) {
        // Keep bands in order (reversed when upward) and reverse within a band when leftward.
        std::vector<RECTL> ordered;
        ordered.reserve(rects.size());
        const auto& bands = clip->visible().bands();
        auto emit = [&](const gdi::Band& band) {
            if (leftward)
                for (auto it = band.spans.rbegin(); it != band.spans.rend(); ++it)
                    ordered.push_back({it->left, band.top, it->right, band.bottom});
            else
                for (const auto& s : band.spans) ordered.push_back({s.left, band.top, s.right, band.bottom});
        };
        if (upward)
            for (auto it = bands.rbegin(); it != bands.rend(); ++it) emit(*it);
        else
            for (const auto& band : bands) emit(band);
        rects = std::move(ordered);
    }
    clip->enumRects = std::move(rects);
    clip->enumNext = 0;
    ULONG count = static_cast<ULONG>(clip->enumRects.size());
    return cLimit != 0 && count > cLimit ? 0xFFFFFFFF : count;
}

// Fills an ENUMRECTS with as many rectangles as the buffer holds; TRUE
// while more follow.
BOOL WINAPI CLIPOBJ_bEnum(CLIPOBJ* pco, ULONG cj, ULONG* pul) {
    if (!pul || cj < sizeof(ULONG)) return SetLastError(ERROR_INVALID_PARAMETER), FALSE;
    auto* out = reinterpret_cast<ENUMRECTS*>(pul);
    out->c = 0;
    ClipObj* clip = LookupClip(pco);
    size_t room = (cj - offsetof(ENUMRECTS, arcl)) / sizeof(RECTL);
    if (!clip || room == 0) return SetLastError(ERROR_INVALID_PARAMETER), FALSE;
    size_t n = std::min(room, clip->enumRects.size() - clip->enumNext);
    auto* dst = reinterpret_cast<RECTL*>(reinterpret_cast<BYTE*>(pul) + offsetof(ENUMRECTS, arcl));
    std::copy_n(clip->enumRects.begin() + ptrdiff_t(clip->enumNext), n, dst);
    out->c = static_cast<ULONG>(n);
    clip->enumNext += n;
    return clip->enumNext < clip->enumRects.size();
}

}  // extern "C"

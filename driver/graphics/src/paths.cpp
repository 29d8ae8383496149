// Paint, fill, stroke and stroke-and-fill: paths into rectangles, lines
// and polygon spans of the sheet's bands.
#include "paths.h"

#include "drv_entries.h"
#include "korv/printer_data.h"
#include "lines.h"
#include "pdev.h"
#include "polygon.h"

namespace {

constexpr ULONG kEnumBufferBytes = 255;  // 15 rectangles a batch

// The low byte of a ROP4 is the foreground ROP3 and the next byte the background one. The cast
// keeps only the former: 0xAAF0 gives 0xF0.
BYTE Foreground(ULONG rop4) { return static_cast<BYTE>(rop4); }

// Without the winding bit every flag value, 0 included, means alternate, so FillPolygonSet gets
// one of just two modes.
ULONG FillMode(FLONG flOptions) { return (flOptions & FILL_WINDING) ? FILL_WINDING : FILL_ALTERNATE; }

}  // namespace

// A rectangular clip is painted with one call; a clip object of another readable kind, a trivial
// one included, is walked in batches of rectangles. The first rectangle that fails ends the walk
// with FALSE, after the earlier ones were already handed to FillRectAndFrame.
BOOL PaintClip(DRAW_CONTEXT& ctx, DRAW_STATE& state, CLIPOBJ* pco, BRUSHOBJ* pbo, MIX mix) {
    state.dwCurrentRop4 = MixToRop4(mix);
    ctx.bBackgroundRop = static_cast<BYTE>(state.dwCurrentRop4 >> 8);
    const BYTE rop = Foreground(state.dwCurrentRop4);
    RECTL bounds{};
    const int kind = ClassifyClip(pco, &bounds);
    if (kind == CLIP_OTHER) return FALSE;
    if (kind == CLIP_RECT) return FillRectAndFrame(ctx, bounds, nullptr, nullptr, pbo, rop);
    if (!pco) return TRUE;  // nothing says where to paint
    // Patterns are laid from the sheet origin: the brush origin plays no part.
    CLIPOBJ_cEnumStart(pco, FALSE, CT_RECTANGLES, CD_ANY, 0);
    // The bytes are read through an ENUMRECTS pointer, hence the alignment.
    alignas(ENUMRECTS) BYTE buffer[kEnumBufferBytes + 1];
    auto* rects = reinterpret_cast<ENUMRECTS*>(buffer);
    // (255 - 4) / 16 gives 15 whole rectangles; with the count they take 244 bytes and the rest of
    // the buffer stays unused.
    const ULONG room = (kEnumBufferBytes - sizeof(ULONG)) / sizeof(RECTL);
    BOOL more;
    do {
        // Cleared before each call, so a batch the engine leaves unwritten paints nothing instead
        // of repeating the one before.
        rects->c = 0;
        // TRUE means that more rectangles follow. The last batch arrives together with FALSE, so
        // it must be painted before the result is tested.
        more = CLIPOBJ_bEnum(pco, kEnumBufferBytes, reinterpret_cast<ULONG*>(buffer));
        // The cap keeps the loop inside the buffer whatever count comes back.
        const ULONG n = rects->c < room ? rects->c : room;
        for (ULONG i = 0; i < n; ++i)
            if (!FillRectAndFrame(ctx, rects->arcl[i], nullptr, nullptr, pbo, rop)) return FALSE;
    } while (more);
    return TRUE;
}

BOOL FillPathCall(DRAW_CONTEXT& ctx, DRAW_STATE& state, PATHOBJ* ppo, CLIPOBJ* pco, BRUSHOBJ* pbo, MIX mix,
                  FLONG flOptions) {
    state.dwCurrentRop4 = MixToRop4(mix);
    ctx.bBackgroundRop = static_cast<BYTE>(state.dwCurrentRop4 >> 8);
    const BYTE rop = Foreground(state.dwCurrentRop4);
    RECTL clip{};
    const int kind = ClassifyClip(pco, &clip);
    // This return comes before the fill history below is touched, so a fill under a complex clip
    // neither starts nor breaks an invert-and-copy pair.
    if (kind == CLIP_COMPLEX) return FALSE;  // the engine breaks the fill down itself

    // Some programs invert a pattern and then copy it over the same clip to
    // mean black.
    if (ctx.dwAppFlags & APPFLAG_PATCOPY_AFTER_PATINVERT_BLACK) {
        // No clip counts as clip 0, so two fills in a row without a clip object match.
        const ULONG clipId = pco ? pco->iUniq : 0;
        // Must be worked out before the next two lines overwrite the history. For ROPs 0x5A, 0xF0,
        // 0xF0 on one clip, the second call finds 0x5A stored and is marked black; the third finds
        // 0xF0 and is not. Only the clip is compared, not the path.
        state.bFillBlack = clipId == state.dwLastFillClip && state.bLastFillRop == 0x5A && rop == 0xF0;
        state.bLastFillRop = rop;
        state.dwLastFillClip = clipId;
    } else {
        state.bFillBlack = FALSE;
    }
    ctx.bFillBlack = state.bFillBlack;

    PolylineSet set(ctx.host);
    if (!FlattenPath(ctx, ppo, &set)) return FALSE;
    if (set.cPoints == 0) return TRUE;
    // Tested only after flattening, so an empty path succeeds even under this kind of clip.
    // StrokePathCall refuses it before it looks at the path.
    if (kind == CLIP_OTHER) return FALSE;
    const RECTL* clipRect = kind == CLIP_RECT ? &clip : nullptr;
    RECTL rect;
    // Rectangles leave here, ahead of the application flags, which therefore refuse only fills of
    // other shapes.
    if (IsAxisRectangle(set, &rect)) return FillRectAndFrame(ctx, rect, clipRect, nullptr, pbo, rop);
    if ((kind == CLIP_RECT && (ctx.dwAppFlags & APPFLAG_NO_FILL_RECT_CLIP)) ||
        (kind == CLIP_TRIVIAL && (ctx.dwAppFlags & APPFLAG_NO_FILL_UNCLIPPED)))
        return FALSE;
    return FillPolygonSet(ctx, &set, clipRect, pbo, rop, FillMode(flOptions));
}

BOOL StrokePathCall(DRAW_CONTEXT& ctx, DRAW_STATE& state, SURFOBJ* pso, PATHOBJ* ppo, CLIPOBJ* pco,
                    BRUSHOBJ* pbo, LINEATTRS* pla, MIX mix) {
    state.dwCurrentRop4 = MixToRop4(mix);
    const BYTE rop = Foreground(state.dwCurrentRop4);
    RECTL clip{};
    const int kind = ClassifyClip(pco, &clip);
    // A clip we cannot read is not ignored: the engine draws the line itself.
    if (kind == CLIP_OTHER) return FALSE;
    PolylineSet set(ctx.host);
    // Under a complex clip clipRect stays null below, so the clip reaches the drawing only through
    // FlattenClipLines.
    const BOOL flattened =
        kind == CLIP_COMPLEX ? FlattenClipLines(ctx, ppo, pco, pso, pla, &set) : FlattenPath(ctx, ppo, &set);
    if (!flattened) return FALSE;
    if (set.cPoints == 0) return TRUE;
    const RECTL* clipRect = kind == CLIP_RECT ? &clip : nullptr;
    const bool styled = pla && (pla->fl & LA_STYLED);
    if (!styled) {
        RECTL rect;
        // A stroke passes its brush in the frame position and no fill brush; the fills above do
        // the reverse.
        if (IsAxisRectangle(set, &rect)) return FillRectAndFrame(ctx, rect, clipRect, pbo, nullptr, rop);
        return StrokePolylines(ctx, &set, clipRect, pbo, rop);
    }
    PolylineSet dashes(ctx.host);
    if (!ApplyLineStyle(ctx, set, pla, kind == CLIP_COMPLEX, &dashes)) return FALSE;
    return StrokePolylines(ctx, &dashes, clipRect, pbo, rop);
}

// The fill is drawn first and the stroke over it, both with the foreground ROP of the one mix.
// Only an unstyled rectangle gets both in a single call.
BOOL StrokeAndFillPathCall(DRAW_CONTEXT& ctx, DRAW_STATE& state, SURFOBJ* pso, PATHOBJ* ppo, CLIPOBJ* pco,
                           BRUSHOBJ* pboStroke, LINEATTRS* pla, BRUSHOBJ* pboFill, MIX mix, FLONG flOptions) {
    state.dwCurrentRop4 = MixToRop4(mix);
    ctx.bBackgroundRop = static_cast<BYTE>(state.dwCurrentRop4 >> 8);
    // The fill-black mark belongs to the plain path fill that set it.
    ctx.bFillBlack = FALSE;
    const BYTE rop = Foreground(state.dwCurrentRop4);
    RECTL clip{};
    const int kind = ClassifyClip(pco, &clip);
    if (kind == CLIP_COMPLEX || kind == CLIP_OTHER) return FALSE;
    PolylineSet set(ctx.host);
    if (!FlattenPath(ctx, ppo, &set)) return FALSE;
    if (set.cPoints == 0) return TRUE;
    const RECTL* clipRect = kind == CLIP_RECT ? &clip : nullptr;
    RECTL rect;
    const bool isRect = IsAxisRectangle(set, &rect);
    const bool styled = pla && (pla->fl & LA_STYLED);
    if (!styled && isRect) return FillRectAndFrame(ctx, rect, clipRect, pboStroke, pboFill, rop);

    // The fill turns its own copy of the points (vertices and line points
    // turn differently on a landscape sheet).
    if (isRect) {
        if (!FillRectAndFrame(ctx, rect, clipRect, nullptr, pboFill, rop)) return FALSE;
    } else {
        PolylineSet copy(ctx.host);
        if (!copy.CopyFrom(set)) return FALSE;
        if (!FillPolygonSet(ctx, &copy, clipRect, pboFill, rop, FillMode(flOptions))) return FALSE;
    }
    if (!styled) return StrokePolylines(ctx, &set, clipRect, pboStroke, rop);
    PolylineSet dashes(ctx.host);
    // FALSE because complex clips were refused above: the lines here come from FlattenPath.
    if (!ApplyLineStyle(ctx, set, pla, FALSE, &dashes)) return FALSE;
    return StrokePolylines(ctx, &dashes, clipRect, pboStroke, rop);
}

// ---------------------------------------------------------------------------
// Engine entries.

namespace {

// Runs a path call on the surface's instance, keeping the call state in
// the instance. The call's ROP4 is stored before anything else, as brushes
// realized during the call read its background byte.
template <class F>
BOOL OnInstance(SURFOBJ* pso, MIX mix, F&& call) {
    PDEV* ppdev = PdevFromSurface(pso);
    if (!ppdev) return FALSE;
    ppdev->dwCurrentRop4 = MixToRop4(mix);
    DrawingSession session(ppdev);
    DRAW_STATE state;
    state.dwCurrentRop4 = ppdev->dwCurrentRop4;
    state.bFillBlack = ppdev->bFillBlack;
    state.bLastFillRop = ppdev->bLastFillRop;
    state.dwLastFillClip = ppdev->dwLastFillClip;
    const BOOL ok = call(session.ctx, state);
    // Copied back even when the call failed, so a fill that was refused after updating the history
    // still counts for the next one.
    ppdev->dwCurrentRop4 = state.dwCurrentRop4;
    ppdev->bFillBlack = state.bFillBlack;
    ppdev->bLastFillRop = state.bLastFillRop;
    ppdev->dwLastFillClip = state.dwLastFillClip;
    return ok;
}

}  // namespace

BOOL WINAPI DrvPaint(SURFOBJ* pso, CLIPOBJ* pco, BRUSHOBJ* pbo, POINTL*, MIX mix) {
    return OnInstance(pso, mix, [&](DRAW_CONTEXT& ctx, DRAW_STATE& state) {
        return PaintClip(ctx, state, pco, pbo, mix);
    });
}

BOOL WINAPI DrvFillPath(SURFOBJ* pso, PATHOBJ* ppo, CLIPOBJ* pco, BRUSHOBJ* pbo, POINTL*, MIX mix,
                        FLONG flOptions) {
    return OnInstance(pso, mix, [&](DRAW_CONTEXT& ctx, DRAW_STATE& state) {
        return FillPathCall(ctx, state, ppo, pco, pbo, mix, flOptions);
    });
}

// The transform and the brush origin are left unnamed: neither affects the stroke.
BOOL WINAPI DrvStrokePath(SURFOBJ* pso, PATHOBJ* ppo, CLIPOBJ* pco, XFORMOBJ*, BRUSHOBJ* pbo, POINTL*,
                          LINEATTRS* plineattrs, MIX mix) {
    return OnInstance(pso, mix, [&](DRAW_CONTEXT& ctx, DRAW_STATE& state) {
        return StrokePathCall(ctx, state, pso, ppo, pco, pbo, plineattrs, mix);
    });
}

BOOL WINAPI DrvStrokeAndFillPath(SURFOBJ* pso, PATHOBJ* ppo, CLIPOBJ* pco, XFORMOBJ*, BRUSHOBJ* pboStroke,
                                 LINEATTRS* plineattrs, BRUSHOBJ* pboFill, POINTL*, MIX mixFill,
                                 FLONG flOptions) {
    // The mix is used twice: OnInstance stores its ROP4 in the instance before the session is
    // built, and the body derives it again for the call state.
    return OnInstance(pso, mixFill, [&](DRAW_CONTEXT& ctx, DRAW_STATE& state) {
        return StrokeAndFillPathCall(ctx, state, pso, ppo, pco, pboStroke, plineattrs, pboFill, mixFill, flOptions);
    });
}

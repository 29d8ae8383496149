// The bodies of the path calls (paint, fill, stroke, stroke and fill) over
// a drawing context; the engine entry points check the instance, build the
// context and keep the state below in the instance between calls.
#pragma once

#include "draw_context.h"

// What the path calls keep in the driver instance.
struct DRAW_STATE {
    ULONG dwCurrentRop4 = 0;    // MixToRop4 of the call
    BOOL bFillBlack = FALSE;    // PATCOPY after PATINVERT on the same clip fills black
    BYTE bLastFillRop = 0xF0;
    ULONG dwLastFillClip = 0;
};

BOOL PaintClip(DRAW_CONTEXT& ctx, DRAW_STATE& state, CLIPOBJ* pco, BRUSHOBJ* pbo, MIX mix);
BOOL FillPathCall(DRAW_CONTEXT& ctx, DRAW_STATE& state, PATHOBJ* ppo, CLIPOBJ* pco, BRUSHOBJ* pbo, MIX mix,
                  FLONG flOptions);
BOOL StrokePathCall(DRAW_CONTEXT& ctx, DRAW_STATE& state, SURFOBJ* pso, PATHOBJ* ppo, CLIPOBJ* pco,
                    BRUSHOBJ* pbo, LINEATTRS* pla, MIX mix);
BOOL StrokeAndFillPathCall(DRAW_CONTEXT& ctx, DRAW_STATE& state, SURFOBJ* pso, PATHOBJ* ppo, CLIPOBJ* pco,
                           BRUSHOBJ* pboStroke, LINEATTRS* pla, BRUSHOBJ* pboFill, MIX mix, FLONG flOptions);

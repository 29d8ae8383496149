// Statics: text, icons, bitmaps, frames and rectangles, and their painting.
#include "controls_internal.h"

namespace plat::user_impl {

// ---- Statics ----

LRESULT CALLBACK StaticProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (LRESULT r; FontMessage(h, msg, wParam, lParam, r)) return r;
    DWORD style = StyleOf(h);
    switch (msg) {
        // This case ends in break, not in a return of 0, because a zero answer to WM_NCCREATE
        // would stop the window from being created.
        case WM_NCCREATE: {
            // An icon or bitmap static names its picture by resource id.
            auto* cs = reinterpret_cast<const CREATESTRUCTW*>(lParam);
            DWORD type = style & SS_TYPEMASK;
            // A name whose pointer value fits in 16 bits is a resource id and not a string, so it
            // must not be read as text.
            if (cs && cs->lpszName && IS_INTRESOURCE(cs->lpszName) && (type == SS_ICON || type == SS_BITMAP))
                Data<StaticData>(h)->resourceId = static_cast<WORD>(reinterpret_cast<ULONG_PTR>(cs->lpszName));
            // An icon static shows the icon its template names, from the
            // module that made it, and takes the icon's size.
            if (cs && cs->lpszName && type == SS_ICON) {
                auto d = Data<StaticData>(h);
                d->image = LoadIconW(cs->hInstance, cs->lpszName);
                d->imageType = IMAGE_ICON;
                // The control shrinks or grows to the icon only if the icon was loaded and no
                // style asks to keep the given size. SWP_NOMOVE makes the zero position ignored.
                if (d->image && !(style & (SS_CENTERIMAGE | SS_REALSIZECONTROL)))
                    SetWindowPos(h, nullptr, 0, 0, GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON),
                                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
            }
            break;
        }
        case WM_GETDLGCODE: return DLGC_STATIC;
        // Without SS_NOTIFY the mouse passes through to the window beneath, so a label doesn't
        // block clicks, and the button messages below normally come only to statics that report
        // them.
        case WM_NCHITTEST: return (style & SS_NOTIFY) ? HTCLIENT : HTTRANSPARENT;
        case STM_SETICON: {
            auto d = Data<StaticData>(h);
            // The old picture is handed back and not destroyed here, so a caller that made it
            // still has to free it.
            auto old = std::exchange(d->image, reinterpret_cast<HANDLE>(wParam));
            d->imageType = IMAGE_ICON;
            InvalidateRect(h, nullptr, TRUE);
            return reinterpret_cast<LRESULT>(old);
        }

        case STM_GETICON: return reinterpret_cast<LRESULT>(Data<StaticData>(h)->image);
        case STM_SETIMAGE: {
            // Other kinds are refused before anything changes, because PaintStatic uses imageType
            // to decide how to treat the handle.
            if (wParam != IMAGE_BITMAP && wParam != IMAGE_ICON) return 0;
            auto d = Data<StaticData>(h);
            auto old = std::exchange(d->image, reinterpret_cast<HANDLE>(lParam));
            d->imageType = UINT(wParam);
            InvalidateRect(h, nullptr, TRUE);
            return reinterpret_cast<LRESULT>(old);
        }
        case STM_GETIMAGE: return reinterpret_cast<LRESULT>(Data<StaticData>(h)->image);
        case WM_LBUTTONUP:
            if (style & SS_NOTIFY) Notify(h, STN_CLICKED);
            return 0;
        case WM_LBUTTONDBLCLK:
            if (style & SS_NOTIFY) Notify(h, STN_DBLCLK);
            return 0;
        case WM_ENABLE:
            if (style & SS_NOTIFY) Notify(h, wParam ? STN_ENABLE : STN_DISABLE);
            // Unlike the mouse cases, this one goes on to the default handling after telling the
            // parent.
            break;
    }
    return PaintedDefault(h, msg, wParam, lParam, PaintStatic);
}

using namespace classic;

// Each type paints itself in the switch, and the sunken edge is added at the end for all but the
// owner-drawn type, which returns early.
LRESULT PaintStatic(HWND h) {
    Painting p(h);
    if (!p.dc) return 0;
    DWORD style = StyleOf(h), type = style & SS_TYPEMASK;
    bool enabled = IsWindowEnabled(h);
    RECT r = p.rc;
    switch (type) {
        case SS_OWNERDRAW: {
            DRAWITEMSTRUCT di{};
            di.CtlType = ODT_STATIC;
            di.CtlID = IdOf(h);
            di.itemAction = ODA_DRAWENTIRE;
            di.itemState = enabled ? 0 : ODS_DISABLED;
            di.hwndItem = h;
            di.hDC = p.dc;
            di.rcItem = p.rc;
            SendMessageW(ParentOf(h), WM_DRAWITEM, di.CtlID, reinterpret_cast<LPARAM>(&di));
            // The owner has drawn everything, so neither a background nor the SS_SUNKEN edge is
            // added.
            return 0;
        }
        case SS_BLACKRECT: FillRect(p.dc, &r, SysBrush(COLOR_WINDOWFRAME)); break;
        case SS_GRAYRECT: FillRect(p.dc, &r, SysBrush(COLOR_BTNSHADOW)); break;
        case SS_WHITERECT: FillRect(p.dc, &r, SysBrush(COLOR_BTNHIGHLIGHT)); break;
        case SS_BLACKFRAME: FrameRect(p.dc, &r, SysBrush(COLOR_WINDOWFRAME)); break;
        case SS_GRAYFRAME: FrameRect(p.dc, &r, SysBrush(COLOR_BTNSHADOW)); break;
        case SS_WHITEFRAME: FrameRect(p.dc, &r, SysBrush(COLOR_BTNHIGHLIGHT)); break;
        case SS_ETCHEDHORZ:
            // The etched line is one shadow row with a highlight row below it, at the top of the
            // control; any height beyond 2 stays unpainted here.
            FillSolid(p.dc, RECT{r.left, r.top, r.right, r.top + 1}, GetSysColor(COLOR_BTNSHADOW));
            FillSolid(p.dc, RECT{r.left, r.top + 1, r.right, r.top + 2}, GetSysColor(COLOR_BTNHIGHLIGHT));
            break;
        case SS_ETCHEDVERT:
            FillSolid(p.dc, RECT{r.left, r.top, r.left + 1, r.bottom}, GetSysColor(COLOR_BTNSHADOW));
            FillSolid(p.dc, RECT{r.left + 1, r.top, r.left + 2, r.bottom}, GetSysColor(COLOR_BTNHIGHLIGHT));
            break;
        case SS_ETCHEDFRAME: DrawEdgeRect(p.dc, r, Edge::Etched); break;
        case SS_ICON:
        case SS_BITMAP: {
            HBRUSH bg = ControlBrush(h, p.dc, WM_CTLCOLORSTATIC);
            FillRect(p.dc, &r, bg);
            const auto d = Data<StaticData>(h);
            if (d->imageType == IMAGE_ICON) {
                // At its own size: top left, or centred with SS_CENTERIMAGE.
                ICONINFO ii{};
                // The system icon size is the fallback for centring when the icon's own size can't
                // be read.
                LONG cx = GetSystemMetrics(SM_CXICON), cy = GetSystemMetrics(SM_CYICON);
                if (d->image && GetIconInfo(static_cast<HICON>(d->image), &ii)) {
                    BITMAP bm{};
                    // An icon without a colour bitmap stacks its two masks in one bitmap of double
                    // height, so a height of 64 there means an icon 32 high.
                    if (GetObjectW(ii.hbmColor ? ii.hbmColor : ii.hbmMask, sizeof bm, &bm))
                        cx = bm.bmWidth, cy = ii.hbmColor ? bm.bmHeight : bm.bmHeight / 2;
                    // GetIconInfo creates new bitmaps for the caller; without these deletions each
                    // paint would leak them.
                    DeleteObject(ii.hbmMask);
                    if (ii.hbmColor) DeleteObject(ii.hbmColor);
                }
                LONG x = 0, y = 0;
                // A 32-wide icon in a control 100 wide starts at (100 - 32) / 2 = 34. An icon
                // larger than the control gets a negative start and is cut on both sides.
                if (style & SS_CENTERIMAGE) x = (r.right - cx) / 2, y = (r.bottom - cy) / 2;
                // Zero width and height without DI_DEFAULTSIZE draw the icon at its real size.
                if (d->image) DrawIconEx(p.dc, x, y, static_cast<HICON>(d->image), 0, 0, 0, nullptr, DI_NORMAL);
            } else {
                DrawBitmapCentred(p.dc, d->image, r);
            }
            break;
        }
        default: {
            // The brush is requested for SS_SIMPLE too, although it isn't filled with, because the
            // request also sets the DC's text colours.
            HBRUSH bg = ControlBrush(h, p.dc, WM_CTLCOLORSTATIC);
            if (type != SS_SIMPLE) FillRect(p.dc, &r, bg);
            UINT flags = 0;
            switch (type) {
                case SS_CENTER: flags = DT_CENTER | DT_WORDBREAK; break;
                case SS_RIGHT: flags = DT_RIGHT | DT_WORDBREAK; break;
                case SS_LEFTNOWORDWRAP:
                case SS_SIMPLE: flags = DT_LEFT | DT_SINGLELINE; break;
                default: flags = DT_LEFT | DT_WORDBREAK; break;
            }
            // DT_VCENTER works only on a single line, so centring gives up word wrap.
            if (style & SS_CENTERIMAGE) flags = (flags & ~static_cast<UINT>(DT_WORDBREAK)) | DT_SINGLELINE | DT_VCENTER;
            if (style & SS_NOPREFIX) flags |= DT_NOPREFIX;
            // This has to come after the SS_CENTERIMAGE step, which may have removed DT_WORDBREAK;
            // the edit control layout is only asked for when the text still wraps.
            if ((style & SS_EDITCONTROL) && (flags & DT_WORDBREAK)) flags |= DT_EDITCONTROL;
            std::u16string text = GetText(h);
            // The DC's colours are the parent's answer to WM_CTLCOLORSTATIC.
            int mode = GetBkMode(p.dc);
            if (enabled) {
                DrawTextW(p.dc, text.c_str(), static_cast<int>(text.size()), &r, flags);
            } else {
                DrawText2(p.dc, text, r, flags, false);
                SetBkMode(p.dc, mode);
            }
            break;
        }
    }
    // Drawn last and on p.rc, so that the background fill and the contents can't cover it.
    if (style & SS_SUNKEN) DrawEdgeRect(p.dc, p.rc, Edge::SunkenOuter);
    return 0;
}

}  // namespace plat::user_impl

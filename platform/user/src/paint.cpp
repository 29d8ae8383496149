// Invalidation and the paint cycle. Every top-level window owns a raster
// of its whole window; a window's DC draws into its part of that raster
// through the graphics engine. Windows collect what needs painting; the
// queue hands out WM_PAINT when it has nothing else, UpdateWindow sends it
// at once, and BeginPaint sends WM_NCPAINT and WM_ERASEBKGND as needed.
#include <algorithm>
#include <array>
#include <cstring>

#include "plat/gdi.h"
#include "user_internal.h"
#include "win/error.h"
#include "win/gdi.h"

using namespace plat::user_impl;

namespace {

// Rasters larger than this a side are cut: no screen here is larger.
constexpr LONG kMaxRaster = 4096;

// Right and bottom lie just outside, so equal edges hold no pixel; a rectangle turned inside out
// counts as empty too.
bool Empty(const RECT& r) { return r.right <= r.left || r.bottom <= r.top; }

RECT Intersect(const RECT& a, const RECT& b) {
    RECT r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
    return Empty(r) ? RECT{} : r;
}

// The bounding box, which may cover pixels neither has: 0,0,10,10 with 20,20,30,30 gives
// 0,0,30,30. An empty side is left out, or its corner would stretch the box.
RECT Union(const RECT& a, const RECT& b) {
    if (Empty(a)) return b;
    if (Empty(b)) return a;
    return RECT{std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
                std::max(a.bottom, b.bottom)};
}

RECT Offset(RECT r, LONG dx, LONG dy) { return RECT{r.left + dx, r.top + dy, r.right + dx, r.bottom + dy}; }

// A window counts as framed when its client area does not start at its own corner.
bool HasFrame(const Window& w) {
    POINT o = ClientOffsetOf(w);
    return o.x || o.y;
}

// Painting is not posted as a message: the owner is woken and finds the pending window through
// NextPaintLocked.
void NotifyOwnerLocked(const Window& w) {
    if (auto q = QueueLocked(w.tid)) q->cv.notify_all();
}

std::shared_ptr<Window> TopLocked(std::shared_ptr<Window> w) {
    while (w && w->parent) w = FindLocked(w->parent);
    return w;
}

// The window's rectangle on the screen.
RECT ScreenRectLocked(const Window& w) {
    // A child's rect is relative to its parent's client area, a top-level window's to the screen.
    POINT o = w.parent ? ClientOriginLocked(w.parent) : POINT{0, 0};
    return Offset(w.rect, o.x, o.y);
}

// Makes the top-level window's raster as large as the window, keeping what
// it showed.
std::shared_ptr<Raster> RasterLocked(Window& top) {
    LONG cx = std::clamp<LONG>(top.rect.right - top.rect.left, 0, kMaxRaster);
    LONG cy = std::clamp<LONG>(top.rect.bottom - top.rect.top, 0, kMaxRaster);
    // At the same size the raster stays, so DCs already handed out still draw into what is shown.
    // After a resize they keep the old raster alive, but their drawing no longer shows.
    if (top.raster && top.raster->width == cx && top.raster->height == cy) return top.raster;
    auto r = std::make_shared<Raster>();
    r->width = cx;
    r->height = cy;
    COLORREF face = GetSysColor(COLOR_BTNFACE);
    // COLORREF has red in the low byte, the raster has blue there: 0x112233 becomes 0x332211.
    uint32_t fill = (face & 0xFF) << 16 | (face & 0xFF00) | (face >> 16 & 0xFF);
    r->px.assign(static_cast<size_t>(cx) * static_cast<size_t>(cy), fill);
    // Copied row by row because the widths may differ. The part both sizes share stays at the top
    // left corner; what is new shows the fill.
    if (auto old = top.raster)
        for (LONG y = 0; y < std::min(cy, old->height); y++)
            std::memcpy(&r->px[static_cast<size_t>(y) * cx], &old->px[static_cast<size_t>(y) * old->width],
                        static_cast<size_t>(std::min(cx, old->width)) * 4);
    top.raster = r;
    return r;
}

// The windows of a tree, parents first; children from the bottom of the
// z-order up, so the top one paints last. Hidden children are left out.
void PaintOrderLocked(HWND h, std::vector<HWND>& out) {
    auto w = FindLocked(h);
    if (!w) return;
    // The root goes in whether visible or not; a hidden child takes its whole subtree out with it.
    out.push_back(h);
    for (auto it = w->children.rbegin(); it != w->children.rend(); ++it)
        if (auto c = FindLocked(*it); c && (c->style & WS_VISIBLE)) PaintOrderLocked(*it, out);
}

// Sends WM_PAINT to each window of the tree that needs it. A window whose
// procedure does not validate is validated here, so nothing loops.
void PaintTree(HWND root) {
    // A list made beforehand, since the handlers run without the lock and may create or destroy
    // windows. Each handle is looked up again before use.
    std::vector<HWND> order;
    {
        std::lock_guard lock(S().mu);
        PaintOrderLocked(root, order);
    }
    for (HWND h : order) {
        bool due;
        {
            std::lock_guard lock(S().mu);
            auto w = FindLocked(h);
            due = w && (w->dirty || w->frameDirty);
            // Cleared before the send so that it can serve as a sign afterwards: if it is set
            // again, the window was invalidated during WM_PAINT, and that new damage must not be
            // wiped below.
            if (w) w->paintPending = false;
        }
        if (!due) continue;
        SendMessageW(h, WM_PAINT, 0, 0);
        std::lock_guard lock(S().mu);
        if (auto w = FindLocked(h); w && !w->paintPending) {
            w->dirty = w->erase = w->frameDirty = false;
            w->dirtyRect = RECT{};
        }
    }
}

}  // namespace

namespace plat::user_impl {

// r is in client coordinates; null means the whole client area and the frame. A window's damage is
// one bounding rectangle, which grows until it is painted or validated.
void InvalidateLocked(Window& w, const RECT* r, bool erase) {
    RECT client = ClientRectOf(w);
    RECT x = r ? Intersect(*r, client) : client;
    if (!r && HasFrame(w)) w.frameDirty = true;
    if (!Empty(x)) {
        w.dirtyRect = w.dirty ? Union(w.dirtyRect, x) : x;
        w.dirty = true;
        // Once asked for, erasing stays asked for, even if a later call passes false.
        w.erase = w.erase || erase;
    }
    if (!w.dirty && !w.frameDirty) return;
    w.paintPending = true;
    NotifyOwnerLocked(w);
    // WindowDc keeps visible children out of such a window's client DC, so its painting does not
    // damage them.
    if (w.style & WS_CLIPCHILDREN) return;
    // Children under the area are drawn over by the parent: they paint again.
    for (HWND k : w.children) {
        auto c = FindLocked(k);
        if (!c) continue;
        RECT hit = Intersect(x, c->rect);
        if (Empty(hit)) continue;
        POINT o = ClientOffsetOf(*c);
        // Moves the overlap from this window's client coordinates into the child's. A child at
        // left 50 with a 2 pixel frame gets dx = -52, so a hit starting at 60 starts at 8.
        LONG dx = -(c->rect.left + o.x), dy = -(c->rect.top + o.y);
        RECT inKid = Offset(hit, dx, dy);
        bool whole = hit.left == c->rect.left && hit.top == c->rect.top && hit.right == c->rect.right &&
                     hit.bottom == c->rect.bottom;
        // Null brings in the frame of a child covered completely. A partly covered one repaints
        // its whole frame too; paintPending is set here because a hit on the frame alone makes the
        // inner call return early.
        if (whole) {
            InvalidateLocked(*c, nullptr, erase);
        } else {
            InvalidateLocked(*c, &inKid, erase);
            if (HasFrame(*c)) c->frameDirty = c->paintPending = true;
        }
    }
}

// Leaves the client area as it is: unless something else is dirty, the next BeginPaint sends
// WM_NCPAINT and has an empty rcPaint.
void InvalidateFrame(HWND hwnd) {
    std::lock_guard lock(S().mu);
    auto w = FindLocked(hwnd);
    if (!w || !HasFrame(*w)) return;
    w->frameDirty = true;
    w->paintPending = true;
    NotifyOwnerLocked(*w);
}

void InvalidateUnder(HWND parent, const RECT& area) {
    std::lock_guard lock(S().mu);
    if (auto p = FindLocked(parent)) InvalidateLocked(*p, &area, true);
}

// Parents come before their children, so a child is not painted over afterwards. A dirty window
// whose paintPending is clear was already handed out and is passed over until invalidated again.
// wanted runs under the lock and must not take it.
HWND NextPaintLocked(Queue& q, const std::function<bool(HWND)>& wanted) {
    for (HWND t : S().topLevel) {
        auto top = FindLocked(t);
        if (!top || top->tid != q.tid || !(top->style & WS_VISIBLE) || top->messageOnly) continue;
        std::vector<HWND> order;
        PaintOrderLocked(t, order);
        for (HWND h : order) {
            auto w = FindLocked(h);
            if (w->paintPending && (w->dirty || w->frameDirty) && wanted(h)) return h;
        }
    }
    return nullptr;
}

// The next DC or picture starts on a new raster in the face colour; DCs still open keep the old
// one.
void DropRasterLocked(Window& w) { w.raster.reset(); }

HDC WindowDc(HWND hwnd, bool client) {
    std::unique_lock lock(S().mu);
    auto w = FindLocked(hwnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    auto top = TopLocked(w);
    auto raster = RasterLocked(*top);
    RECT topScreen = ScreenRectLocked(*top);
    // The window's area in raster coordinates, and the origin of its DC.
    RECT own = ScreenRectLocked(*w);
    // Worked out in screen coordinates, where the window and its ancestors can be compared, then
    // moved into the raster. For a top-level window at 100,50 with its client area at 103,73 the
    // client origin ends as 3,23.
    POINT origin{own.left, own.top};
    RECT area = own;
    if (client) {
        POINT c = ClientOriginLocked(hwnd);
        origin = c;
        area = Offset(ClientRectOf(*w), c.x, c.y);
    }
    // Cut by the client area of each ancestor, so a child reaching past its parent cannot draw
    // outside it. The origin is not cut.
    for (auto p = w->parent ? FindLocked(w->parent) : nullptr; p; p = p->parent ? FindLocked(p->parent) : nullptr) {
        POINT c = ClientOriginLocked(p->hwnd);
        area = Intersect(area, Offset(ClientRectOf(*p), c.x, c.y));
    }
    area = Intersect(Offset(area, -topScreen.left, -topScreen.top), RECT{0, 0, raster->width, raster->height});
    origin.x -= topScreen.left;
    origin.y -= topScreen.top;
    std::vector<RECT> clipped;  // children a WS_CLIPCHILDREN window keeps out, client coordinates
    if (client && (w->style & WS_CLIPCHILDREN))
        for (HWND k : w->children)
            if (auto c = FindLocked(k); c && (c->style & WS_VISIBLE)) clipped.push_back(c->rect);
    lock.unlock();

    // The entry shares the raster, so the pixels outlive a resize or the window itself while the
    // DC is listed.
    State::WindowDc entry{hwnd, raster, nullptr};
    HDC dc;
    if (Empty(area)) {
        // Nothing of the window shows: drawing goes to a pixel of its own.
        entry.scratch = std::make_shared<std::vector<uint32_t>>(1);
        dc = plat::gdi::CreateRasterDC(entry.scratch->data(), 1, 1, 4);
        if (dc) IntersectClipRect(dc, 0, 0, 0, 0);
    } else {
        // The bitmap begins at the area's first pixel but steps by a full raster row, so the DC
        // draws straight into the shared picture.
        dc = plat::gdi::CreateRasterDC(&raster->px[static_cast<size_t>(area.top) * raster->width + area.left],
                                       area.right - area.left, area.bottom - area.top, raster->width * 4);
        // Where the left or top is cut off, the window's 0,0 lies outside the bitmap. With the
        // origin at -7 and the area from 3, the viewport starts at -10 and logical x 10 lands in
        // the first column. This comes before the exclusions, whose rectangles are in client
        // coordinates.
        if (dc && (origin.x != area.left || origin.y != area.top))
            SetViewportOrgEx(dc, origin.x - area.left, origin.y - area.top, nullptr);
        for (const RECT& r : clipped) ExcludeClipRect(dc, r.left, r.top, r.right, r.bottom);
    }
    if (!dc) return nullptr;
    lock.lock();
    S().dcs[dc] = std::move(entry);
    return dc;
}

HBRUSH SysBrush(int index) {
    // Stock brushes: a caller that deletes one (as many do) keeps it alive.
    static const auto brushes = [] {
        std::array<HBRUSH, 32> b{};
        // The colours are read at the first call and kept; a system colour changed later does not
        // reach these brushes.
        for (size_t i = 0; i < b.size(); ++i) b[i] = plat::gdi::CreateStockBrush(GetSysColor(int(i)));
        return b;
    }();
    if (index < 0 || index >= int(brushes.size())) return nullptr;
    return brushes[size_t(index)];
}

// The answer may be a colour index plus one instead of a handle, as in window classes: 6 gives
// SysBrush(5). Null, or a handle that is no brush, gives the fallback.
HBRUSH BrushOf(HBRUSH answered, int fallbackIndex) {
    auto v = reinterpret_cast<uintptr_t>(answered);
    if (v >= 1 && v <= 32) return SysBrush(static_cast<int>(v - 1));
    if (!answered || GetObjectType(answered) != OBJ_BRUSH) return SysBrush(fallbackIndex);
    return answered;
}

// Asks the window with a message, so it must run without the lock. An answer that is no font gives
// the default GUI font.
HFONT FontOf(HWND hwnd) {
    auto f = reinterpret_cast<HFONT>(SendMessageW(hwnd, WM_GETFONT, 0, 0));
    if (f && GetObjectType(f) == OBJ_FONT) return f;
    return static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
}

HBRUSH ControlBrush(HWND control, HDC dc, UINT msg) {
    bool window = msg == WM_CTLCOLOREDIT || msg == WM_CTLCOLORLISTBOX;
    // Set before the parent is asked, so that colours it sets in its handler win over these
    // defaults.
    SetTextColor(dc, GetSysColor(window ? COLOR_WINDOWTEXT : COLOR_BTNTEXT));
    SetBkColor(dc, GetSysColor(window ? COLOR_WINDOW : COLOR_BTNFACE));
    HWND parent = GetParent(control);
    // GetParent can also give the owner of a window that is no child; an owner is not asked.
    if (!(GetWindowLongPtrW(control, GWL_STYLE) & WS_CHILD)) parent = nullptr;
    HBRUSH answered = parent ? reinterpret_cast<HBRUSH>(SendMessageW(parent, msg, reinterpret_cast<WPARAM>(dc),
                                                                      reinterpret_cast<LPARAM>(control)))
                             : nullptr;
    return BrushOf(answered, window ? COLOR_WINDOW : COLOR_BTNFACE);
}

}  // namespace plat::user_impl

BOOL WINAPI InvalidateRect(HWND hwnd, const RECT* rect, BOOL erase) {
    std::lock_guard lock(S().mu);
    auto w = FindLocked(hwnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    InvalidateLocked(*w, rect, erase != FALSE);
    return TRUE;
}

BOOL WINAPI ValidateRect(HWND hwnd, const RECT* rect) {
    std::lock_guard lock(S().mu);
    auto w = FindLocked(hwnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    // A part validated leaves the rest of the bounding rectangle due.
    if (rect && w->dirty) {
        // The damage must stay one rectangle, so a strip comes off only if it spans the full width
        // and reaches the top or bottom edge. With 0,0,100,100 dirty, validating 0,0,100,40 leaves
        // 0,40,100,100; a strip from 30 to 60 changes nothing.
        RECT left = w->dirtyRect;
        if (rect->left <= left.left && rect->right >= left.right) {
            if (rect->top <= left.top && rect->bottom > left.top) left.top = std::min(rect->bottom, left.bottom);
            if (rect->bottom >= left.bottom && rect->top < left.bottom) left.bottom = std::max(rect->top, left.top);
        }
        if (!Empty(left)) {
            w->dirtyRect = left;
            return TRUE;
        }
    }
    // frameDirty stays, so a WM_PAINT can still come for the frame.
    w->dirty = false;
    w->erase = false;
    w->dirtyRect = RECT{};
    return TRUE;
}

BOOL WINAPI GetUpdateRect(HWND hwnd, LPRECT out, BOOL) {
    std::lock_guard lock(S().mu);
    auto w = FindLocked(hwnd);
    if (!w) return FALSE;
    if (out) *out = w->dirty ? w->dirtyRect : RECT{};
    return w->dirty;
}

BOOL WINAPI UpdateWindow(HWND hwnd) {
    if (!IsWindow(hwnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    // A hidden window is not painted and keeps its damage for later.
    if (IsWindowVisible(hwnd)) PaintTree(hwnd);
    return TRUE;
}

BOOL WINAPI RedrawWindow(HWND hwnd, const RECT* rect, HRGN rgn, UINT flags) {
    RECT box;
    // A region is reduced to its bounding box, so more than the region may be painted. A rectangle
    // passed along with it wins.
    if (rgn && !rect && GetRgnBox(rgn, &box) != 0) rect = &box;
    {
        std::lock_guard lock(S().mu);
        auto w = FindLocked(hwnd);
        if (!w) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        if (flags & RDW_INVALIDATE) {
            // InvalidateLocked decides about children by a style bit, so the style is changed for
            // that one call and put back under the same lock. With both flags given,
            // RDW_NOCHILDREN wins, as it comes second.
            DWORD style = w->style;
            // RDW_ALLCHILDREN reaches children a WS_CLIPCHILDREN window keeps out.
            if (flags & RDW_ALLCHILDREN) w->style &= ~static_cast<DWORD>(WS_CLIPCHILDREN);
            if (flags & RDW_NOCHILDREN) w->style |= WS_CLIPCHILDREN;
            InvalidateLocked(*w, rect, (flags & RDW_ERASE) != 0);
            w->style = style;
            if ((flags & RDW_FRAME) && HasFrame(*w)) w->frameDirty = w->paintPending = true;
        } else if (flags & RDW_VALIDATE) {
            w->dirty = w->erase = false;
            w->dirtyRect = RECT{};
            if (flags & RDW_NOFRAME) w->frameDirty = false;
        }
    }
    if (flags & (RDW_UPDATENOW | RDW_ERASENOW)) UpdateWindow(hwnd);
    return TRUE;
}

HDC WINAPI BeginPaint(HWND hwnd, LPPAINTSTRUCT ps) {
    if (!ps) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    *ps = PAINTSTRUCT{};
    bool frame, erase;
    {
        std::lock_guard lock(S().mu);
        auto w = FindLocked(hwnd);
        if (!w) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return nullptr;
        }
        // The damage is taken and cleared in one step, before a message goes out. What is
        // invalidated from here on, even by the WM_NCPAINT or WM_ERASEBKGND handlers, counts as
        // new and makes another WM_PAINT due.
        ps->rcPaint = w->dirty ? w->dirtyRect : RECT{};
        frame = w->frameDirty;
        erase = w->erase;
        w->dirty = w->erase = w->frameDirty = w->paintPending = false;
        w->dirtyRect = RECT{};
    }
    if (frame) SendMessageW(hwnd, WM_NCPAINT, 1, 0);
    HDC dc = WindowDc(hwnd, true);
    if (!dc) return nullptr;
    // If just the frame was due, rcPaint is empty and this DC draws nothing.
    IntersectClipRect(dc, ps->rcPaint.left, ps->rcPaint.top, ps->rcPaint.right, ps->rcPaint.bottom);
    ps->hdc = dc;
    ps->fErase = TRUE;
    // The handler draws through the same clipped DC. A nonzero answer means it erased the
    // background, so fErase becomes FALSE.
    if (erase && !Empty(ps->rcPaint))
        ps->fErase = SendMessageW(hwnd, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0) ? FALSE : TRUE;
    return dc;
}

BOOL WINAPI EndPaint(HWND hwnd, const PAINTSTRUCT* ps) {
    if (!ps) return FALSE;
    ReleaseDC(hwnd, ps->hdc);
    return TRUE;
}

HDC WINAPI GetDC(HWND hwnd) {
    if (hwnd) return WindowDc(hwnd, true);
    // The screen: a DC of the screen's format that shows nothing here.
    State::WindowDc entry{nullptr, nullptr, std::make_shared<std::vector<uint32_t>>(1)};
    HDC dc = plat::gdi::CreateRasterDC(entry.scratch->data(), 1, 1, 4);
    if (!dc) return nullptr;
    std::lock_guard lock(S().mu);
    S().dcs[dc] = std::move(entry);
    return dc;
}

HDC WINAPI GetWindowDC(HWND hwnd) {
    if (!hwnd) return GetDC(nullptr);
    return WindowDc(hwnd, false);
}

int WINAPI ReleaseDC(HWND, HDC dc) {
    // Declared outside the block so that it holds the raster or scratch pixel, into which the DC
    // draws, until DeleteDC is done. A DC that is not listed gives 0 and is not deleted.
    State::WindowDc entry;
    {
        std::lock_guard lock(S().mu);
        auto it = S().dcs.find(dc);
        if (it == S().dcs.end()) return 0;
        entry = std::move(it->second);
        S().dcs.erase(it);
    }
    DeleteDC(dc);
    return 1;
}

HBRUSH WINAPI GetSysColorBrush(int index) { return SysBrush(index); }

namespace plat::user_impl {

// The pair alone clears the damage and has the frame and background drawn if they are due; nothing
// else is painted.
LRESULT PaintControl(HWND control) {
    PAINTSTRUCT ps;
    BeginPaint(control, &ps);
    EndPaint(control, &ps);
    return 0;
}

}  // namespace plat::user_impl

// ---- Pictures ----

DWORD plat::user::Picture::At(LONG x, LONG y) const {
    // Outside the picture the answer is CLR_INVALID; inside, red and blue change places to make a
    // COLORREF.
    if (x < 0 || y < 0 || x >= width || y >= height) return 0xFFFFFFFF;
    uint32_t p = px[static_cast<size_t>(y) * width + x];
    return (p >> 16 & 0xFF) | (p & 0xFF00) | (p & 0xFF) << 16;
}

plat::user::Picture plat::user::Snapshot(HWND hwnd) {
    Picture out;
    std::lock_guard lock(S().mu);
    auto w = FindLocked(hwnd);
    if (!w) return out;
    auto top = TopLocked(w);
    auto raster = RasterLocked(*top);
    RECT topScreen = ScreenRectLocked(*top);
    RECT own = Offset(ScreenRectLocked(*w), -topScreen.left, -topScreen.top);
    out.width = std::max<LONG>(0, own.right - own.left);
    out.height = std::max<LONG>(0, own.bottom - own.top);
    // Pixels beyond the raster's edges stay 0. The rest is what was last painted there, including
    // other windows of the tree that lie over this one.
    out.px.assign(static_cast<size_t>(out.width) * out.height, 0);
    for (LONG y = 0; y < out.height; y++)
        for (LONG x = 0; x < out.width; x++) {
            LONG sx = own.left + x, sy = own.top + y;
            if (sx >= 0 && sy >= 0 && sx < raster->width && sy < raster->height)
                out.px[static_cast<size_t>(y) * out.width + x] = raster->px[static_cast<size_t>(sy) * raster->width + sx];
        }
    return out;
}

plat::user::Picture plat::user::Render(HWND hwnd) {
    {
        std::lock_guard lock(S().mu);
        auto w = FindLocked(hwnd);
        if (!w) return Picture{};
        InvalidateLocked(*w, nullptr, true);
        if (HasFrame(*w)) w->frameDirty = true;
        // Every visible child paints afresh, also under a WS_CLIPCHILDREN parent.
        std::vector<HWND> order;
        PaintOrderLocked(hwnd, order);
        for (HWND h : order)
            if (auto c = FindLocked(h)) {
                InvalidateLocked(*c, nullptr, true);
                if (HasFrame(*c)) c->frameDirty = true;
            }
    }
    // Called without the lock, which the handlers take. Unlike UpdateWindow this does not ask for
    // visibility, so a hidden window is painted too. If another thread owns it, this waits until
    // that thread serves the message.
    PaintTree(hwnd);
    return Snapshot(hwnd);
}

namespace {

// Runs `fn` with a DC over the window's fresh picture.
template <class F>
auto WithPictureDc(HWND hwnd, F fn) -> decltype(fn(HDC{})) {
    plat::user::Picture p = plat::user::Render(hwnd);
    // A missing window or one without area gives an empty value: false for SavePicture, an empty
    // vector for PictureBytes.
    if (p.px.empty()) return {};
    // The DC works on p's pixels, a copy of the raster, so p must live until DeleteDC and fn
    // cannot change what the window shows.
    HDC dc = plat::gdi::CreateRasterDC(p.px.data(), p.width, p.height, p.width * 4);
    if (!dc) return {};
    auto r = fn(dc);
    DeleteDC(dc);
    return r;
}

}  // namespace

bool plat::user::SavePicture(HWND hwnd, const std::string& hostPath) {
    return WithPictureDc(hwnd, [&](HDC dc) { return plat::gdi::WritePng(dc, hostPath) != FALSE; });
}

std::vector<uint8_t> plat::user::PictureBytes(HWND hwnd) {
    return WithPictureDc(hwnd, [](HDC dc) {
        auto bytes = plat::gdi::EncodePng(dc);
        return std::vector<uint8_t>(bytes.begin(), bytes.end());
    });
}

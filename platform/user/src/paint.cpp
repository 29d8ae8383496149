// Invalidation and the paint cycle. Windows collect what needs painting;
// UpdateWindow sends WM_PAINT, and BeginPaint/EndPaint validate.
#include <algorithm>

#include "user_internal.h"
#include "win/error.h"

using namespace plat::user_impl;

namespace {

RECT Union(const RECT& a, const RECT& b) {
    if (a.right <= a.left || a.bottom <= a.top) return b;
    return RECT{std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
                std::max(a.bottom, b.bottom)};
}

}  // namespace

BOOL WINAPI InvalidateRect(HWND hwnd, const RECT* rect, BOOL) {
    std::lock_guard lock(S().mu);
    auto w = FindLocked(hwnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    RECT r = rect ? *rect : ClientRectOf(*w);
    w->dirtyRect = w->dirty ? Union(w->dirtyRect, r) : r;
    w->dirty = true;
    return TRUE;
}

BOOL WINAPI ValidateRect(HWND hwnd, const RECT*) {
    std::lock_guard lock(S().mu);
    auto w = FindLocked(hwnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    w->dirty = false;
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
    std::vector<HWND> tree;
    {
        std::lock_guard lock(S().mu);
        auto w = FindLocked(hwnd);
        if (!w) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        tree.push_back(hwnd);
        for (size_t i = 0; i < tree.size(); i++)
            if (auto t = FindLocked(tree[i])) tree.insert(tree.end(), t->children.begin(), t->children.end());
    }
    for (HWND h : tree) {
        bool dirty;
        {
            std::lock_guard lock(S().mu);
            auto w = FindLocked(h);
            dirty = w && w->dirty;
        }
        if (dirty) SendMessageW(h, WM_PAINT, 0, 0);
    }
    return TRUE;
}

HDC WINAPI BeginPaint(HWND hwnd, LPPAINTSTRUCT ps) {
    if (!ps) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    *ps = PAINTSTRUCT{};
    std::lock_guard lock(S().mu);
    auto w = FindLocked(hwnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    ps->rcPaint = w->dirty ? w->dirtyRect : RECT{};
    ps->fErase = TRUE;
    w->dirty = false;
    w->dirtyRect = RECT{};
    return ps->hdc;
}

BOOL WINAPI EndPaint(HWND, const PAINTSTRUCT*) { return TRUE; }

HDC WINAPI GetDC(HWND) { return nullptr; }

int WINAPI ReleaseDC(HWND, HDC) { return 1; }

namespace plat::user_impl {

LRESULT PaintControl(HWND control) {
    PAINTSTRUCT ps;
    BeginPaint(control, &ps);
    EndPaint(control, &ps);
    return 0;
}

}  // namespace plat::user_impl

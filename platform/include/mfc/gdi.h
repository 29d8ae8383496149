// Drawing: rectangles, device contexts, painting.
#pragma once

#include "mfc/wnd.h"

class CRect : public RECT {
  public:
    CRect() : RECT{0, 0, 0, 0} {}
    CRect(int l, int t, int r, int b) : RECT{l, t, r, b} {}
    CRect(const RECT& r) : RECT(r) {}
    // Edges are subtracted as stored, without sorting them: CRect(10, 0, 4, 5) has width 4 - 10 =
    // -6.
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
    operator LPRECT() { return this; }
    operator const RECT*() const { return this; }
};

class CDC {
  public:
    // Held but not owned: CDC has no destructor, so whoever obtained the handle must release it.
    HDC m_hDC = nullptr;
    HDC GetSafeHdc() const { return m_hDC; }
    BOOL DrawIcon(int x, int y, HICON icon) { return ::DrawIcon(m_hDC, x, y, icon); }
    BOOL DrawIcon(POINT at, HICON icon) { return ::DrawIcon(m_hDC, at.x, at.y, icon); }
};

// BeginPaint for the window's WM_PAINT; EndPaint when it goes.
class CPaintDC : public CDC {
  public:
    explicit CPaintDC(CWnd* wnd) : hwnd_(wnd->m_hWnd) { m_hDC = ::BeginPaint(hwnd_, &m_ps); }
    ~CPaintDC() { ::EndPaint(hwnd_, &m_ps); }
    // A copy would call EndPaint a second time for a single BeginPaint.
    CPaintDC(const CPaintDC&) = delete;
    CPaintDC& operator=(const CPaintDC&) = delete;
    PAINTSTRUCT m_ps{};

  private:
    // Kept from construction so that EndPaint gets the window BeginPaint had, even if the CWnd's
    // m_hWnd changes meanwhile.
    HWND hwnd_;
};

// The demo's sample page as a benchmark sheet: the sample application's own
// drawing (outside/demo/src/sample_document.cpp: lines, shapes, text in
// several faces and sizes, dingbats, a monochrome bitmap, a picture, bitmaps
// with bit fields and coded in runs). Every sheet starts from the DC's
// attributes as they were before it, so each is drawn as the demo draws its
// one page on a fresh DC.
#pragma once

#include "sample_page.h"
#include "windows.h"

namespace korv::bench {

inline void SamplePage(HDC dc, int, int) {
    const int saved = SaveDC(dc);
    korv::demo::sample_page::Draw(dc);
    RestoreDC(dc, saved);
}

}  // namespace korv::bench

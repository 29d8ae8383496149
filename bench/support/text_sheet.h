// The text sheet every print benchmark measures against: 60 lines of 84
// characters (5040 glyphs) in a 10-point face; the size follows the page,
// so a pages-per-sheet page looks the same.
#pragma once

#include <string>

#include "windows.h"

namespace korv::bench {

inline void TextPage(HDC dc, int width, int height) {
    static const std::u16string kLine =
        u"The quick brown fox jumps over the lazy dog; 0123456789 sheets, bands and glyphs ok.";
    const int size = height / 76;
    HFONT font = CreateFontW(-size, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, 0, 0, 0, 0, 0, u"Arial");
    HGDIOBJ old = SelectObject(dc, font);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, 0);
    const int step = (height - 2 * size) / 60;
    for (int line = 0; line < 60; ++line)
        TextOutW(dc, width / 20, size + line * step, kLine.c_str(), static_cast<int>(kLine.size()));
    SelectObject(dc, old);
    DeleteObject(font);
}

}  // namespace korv::bench

// The graphics engine's own interfaces, beside the Windows functions of
// win/gdi.h: DCs over a caller's raster and pictures of bitmaps.
#pragma once

#include <string>
#include <vector>

#include "win/types.h"

namespace plat::gdi {

// A DC that draws with the engine's software raster into a raster the
// caller owns: `height` rows of `width` 32-bit pixels, top row first,
// `stride` bytes apart, each pixel blue | green << 8 | red << 16 (as a
// 32-bit DIB). The raster must outlive the DC; DeleteDC frees only the DC.
// No bitmap can be selected into it. Null with ERROR_INVALID_PARAMETER
// for no bits, an empty size or a stride below width * 4.
HDC CreateRasterDC(void* bits, LONG width, LONG height, LONG stride);

// A picture of a bitmap (HBITMAP) or of what a memory DC or a DC over a
// raster shows (its selected bitmap) as a PNG file: 8-bit RGB, top row
// first, no time or text chunks, fixed compression, so the same pixels
// always give the same bytes. Monochrome bitmaps are black (0) and white
// (1). Empty with ERROR_INVALID_HANDLE for any other handle.
std::vector<BYTE> EncodePng(HGDIOBJ bitmapOrDc);
// The same, written to a file of the host (not of the simulated machine).
// FALSE with ERROR_INVALID_HANDLE, or ERROR_WRITE_FAULT when the file
// cannot be written (nothing is left behind then).
BOOL WritePng(HGDIOBJ bitmapOrDc, const std::string& hostPath);

// A solid brush that lives as long as the process, as the stock objects
// do: DeleteObject answers TRUE and keeps it. The window system's
// system-colour brushes (GetSysColorBrush) are made this way.
HBRUSH CreateStockBrush(COLORREF color);

// The symbol encoding of symbol fonts: a single-byte code (0x20..0xFF)
// as the Unicode character whose glyph an installed face draws for it, 0
// for codes the encoding leaves empty. Codes that draw the same glyph as an
// earlier code (the sans-serif registered, copyright and trademark signs)
// give that code back from UnicodeToSymbol; every other code round-trips.
// UnicodeToSymbol answers 0 for characters the encoding has not.
char16_t SymbolToUnicode(BYTE code);
BYTE UnicodeToSymbol(char16_t ch);

// Treats the faces installed beyond DejaVu (the metric-compatible Liberation
// faces, the Symbola dingbats) as missing, as on a machine without them,
// or finds them again: for tests of the fallback.
void HideExtraFontFaces(bool hidden);

// The code page a character set's single-byte text is read in: the
// system's for DEFAULT_CHARSET (and any set the machine does not know),
// the OEM code page for OEM_CHARSET, CP_SYMBOL (42) for SYMBOL_CHARSET.
UINT CharsetCodePage(BYTE charset);

}  // namespace plat::gdi

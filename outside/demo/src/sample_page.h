// The sample application's page, which the sample document prints. The
// print benchmarks draw it as a sheet of their own and write it as
// PostScript for their peer from the same bitmaps (bench/peer).
#pragma once

#include <vector>

#include "windows.h"

namespace korv::demo::sample_page {

// Draws the page on a printer DC between StartPage and EndPage, laid out
// by the DC's printable area and resolution. It leaves the DC's text
// alignment, background mode and text colour as it set them.
void Draw(HDC dc);

// Its bitmaps, each bottom-up as the page hands it to StretchDIBits: a grey
// ramp with a darker diagonal (24 bits a pixel), 32 bits a pixel with 10-bit
// fields (the info block holds the header and the three masks), 8 bits a
// pixel coded in runs (the header and four colours), and 1 bit a pixel with a
// black and a white palette entry (the white entry follows `info`).
std::vector<BYTE> Picture(int size, BITMAPINFO& info);
std::vector<BYTE> FieldsBitmap(int width, int height, std::vector<DWORD>& info);
std::vector<BYTE> CodedBitmap(int width, int height, std::vector<DWORD>& info);
std::vector<BYTE> MonoBitmap(int size, BITMAPINFO& info, RGBQUAD& white);

}  // namespace korv::demo::sample_page

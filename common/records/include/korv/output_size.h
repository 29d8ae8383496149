// Output-size scaling: the percent by which a page of one paper is scaled
// to print on another. The user-interface library and the graphics driver
// both use it, so it lives here once.
#pragma once

#include "korv/driver_devmode.h"
#include "korv/paper_table.h"

namespace korv::output_size {

// Standard rows 0..9 of the paper table; 10..12 are the custom forms.
inline constexpr int kStandardRows = 10;
inline constexpr int kMinPercent = 10;
inline constexpr int kMaxPercent = 200;
// Percent by page row (first index) and output row (second index); the
// eleventh row and column are never read.
inline constexpr short kTable[11][11] = {
    {100, 100, 97, 82, 84, 48, 46, 73, 43, 31, 100},
    {77, 100, 83, 71, 74, 48, 46, 63, 43, 31, 100},
    {93, 102, 100, 85, 86, 50, 47, 75, 44, 32, 100},
    {109, 120, 116, 100, 101, 58, 55, 88, 52, 38, 100},
    {104, 118, 111, 96, 100, 57, 54, 85, 51, 37, 100},
    {128, 164, 136, 117, 122, 100, 94, 104, 85, 55, 100},
    {116, 149, 124, 106, 110, 90, 100, 94, 78, 50, 100},
    {123, 135, 131, 112, 114, 66, 62, 100, 58, 42, 100},
    {149, 191, 159, 136, 142, 112, 106, 121, 100, 64, 100},
    {200, 200, 200, 200, 200, 154, 145, 187, 137, 100, 100},
    {100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100},
};
// Sheet sizes of rows 0..9 in 0.1 mm.
inline constexpr short kSizeTenthsMm[kStandardRows][2] = {
    {2159, 2794}, {2159, 3556}, {2100, 2970}, {1820, 2570}, {1842, 2667},
    {1100, 2200}, {1048, 2413}, {1620, 2290}, {984, 1905},  {762, 1270},
};
// The margin assumed on every side of a standard sheet, 0.1 mm.
inline constexpr int kMarginTenthsMm = 50;

struct Area {
    long left, top, width, height;  // 0.1 mm
};

// A slot size or position in 0.1 mm (unit 1 is 1/1000 inch).
inline long SlotTenthsMm(long value, int unit) { return unit == 1 ? value * 254 / 1000 : value; }

// The printable area of a custom form slot in 0.1 mm. A slot whose area is
// empty or reversed prints its size less a 5 mm margin on every side.
inline Area SlotPrintableArea(const CUSTOM_FORM_SLOT& slot) {
    Area a{SlotTenthsMm(slot.left, slot.unit), SlotTenthsMm(slot.top, slot.unit),
           SlotTenthsMm(slot.right - slot.left, slot.unit),
           SlotTenthsMm(slot.bottom - slot.top, slot.unit)};
    if (slot.right <= slot.left || slot.bottom <= slot.top || slot.left < 0 || slot.top < 0) {
        a.left = a.top = kMarginTenthsMm;
        a.width = SlotTenthsMm(slot.cx, slot.unit) - 2 * kMarginTenthsMm;
        a.height = SlotTenthsMm(slot.cy, slot.unit) - 2 * kMarginTenthsMm;
    }
    return a;
}

// Percent for page row a printed on output row b (rows 0..12), held to
// 10..200. A computation that would divide by an empty area answers 100.
inline int ComputeOutputSizeScale(const DRIVER_DEVMODE& dm, int a, int b) {
    if (a == b) return 100;
    if (a < 0 || b < 0 || a >= PAPER_TABLE_ROWS || b >= PAPER_TABLE_ROWS) return 100;
    if (a < kStandardRows && b < kStandardRows) return kTable[a][b];
    auto measure = [&dm](int row, long& w, long& h) {
        if (row >= kStandardRows) {
            const Area area = SlotPrintableArea(dm.dmPrivate.aCustomForms[row - kStandardRows]);
            w = area.width;
            h = area.height;
        } else {
            w = kSizeTenthsMm[row][0] - 2 * kMarginTenthsMm;
            h = kSizeTenthsMm[row][1] - 2 * kMarginTenthsMm;
        }
    };
    long wa, ha, wb, hb;
    measure(a, wa, ha);
    measure(b, wb, hb);
    if (wa <= 0 || ha <= 0 || wb <= 0 || hb <= 0) return 100;
    const long x = wb * 100 / wa;
    const long y = hb * 100 / ha;
    long r = x < y ? x : y;
    if (r < kMinPercent) r = kMinPercent;
    if (r > kMaxPercent) r = kMaxPercent;
    return static_cast<int>(r);
}

}  // namespace korv::output_size

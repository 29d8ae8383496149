#include "metafile_input.h"

#include <vector>

#include "plat/gdi.h"
#include "windows.h"

namespace gdifuzz {

namespace {

constexpr int kSide = 32, kGuard = 4;
constexpr DWORD kGuardValue = 0xA5C3E1F0;

}  // namespace

// The DC sees only the middle rows of a DIB section; the rows above and
// below it are guards that no drawing may reach, since the memory DC's
// bitmap ends where they start.
Outcome PlayMetafileInput(const uint8_t* data, size_t size) {
    Outcome o;
    HMETAFILE mf = SetMetaFileBitsEx(UINT(size), data);
    if (!mf) return o;
    o.made = true;
    std::vector<DWORD> pixels(size_t(kSide) * (kSide + 2 * kGuard), kGuardValue);
    DWORD* picture = pixels.data() + size_t(kSide) * kGuard;
    HDC dc = plat::gdi::CreateRasterDC(picture, kSide, kSide, kSide * 4);
    if (dc) {
        // A mapping like a caller's: the metafile's units shrunk into the picture.
        SetMapMode(dc, MM_ANISOTROPIC);
        SetWindowExtEx(dc, 1000, 1000, nullptr);
        SetViewportExtEx(dc, kSide, kSide, nullptr);
        o.played = PlayMetaFile(dc, mf) != FALSE;
        DeleteDC(dc);
    }
    DeleteMetaFile(mf);
    for (int i = 0; i < kSide * kGuard; ++i)
        if (pixels[size_t(i)] != kGuardValue || pixels[pixels.size() - 1 - size_t(i)] != kGuardValue) o.intact = false;
    return o;
}

}  // namespace gdifuzz

// Overlay files: their kind, their natural size and their drawing. A file
// is the user's input: every size and offset in it is checked against the
// file before it is used, and products are formed in 64 bits.
#include <algorithm>
#include <cstring>
#include <vector>

#include "overlay.h"

namespace {

// Tells bitmaps, plain metafiles and placeable metafiles apart, measures them in 600ths of an inch
// and draws them on a device context. OpenOverlayFile hands out a size-limited handle,
// GetOverlayFileType reads the kind from the first bytes, and DrawOverlay picks the drawing
// function by it, between saving and restoring the context. The readers go through ReadAt, which
// seeks each time, so they can be called in any order on one handle. Failures come back as false,
// 0 or null, and the handle stays the caller's to close.
WORD Get16(const BYTE* p) { return WORD(p[0] | p[1] << 8); }
// Each byte is widened before its shift, so the top byte cannot run into the sign of an int.
// Bytewise reading also needs no alignment.
DWORD Get32(const BYTE* p) { return DWORD(p[0]) | DWORD(p[1]) << 8 | DWORD(p[2]) << 16 | DWORD(p[3]) << 24; }
SHORT GetS16(const BYTE* p) { return SHORT(Get16(p)); }
LONG GetS32(const BYTE* p) { return LONG(Get32(p)); }

// A failed query, a file over the limit and an empty file all answer 0, which the callers then
// refuse as too short.
DWORD FileBytes(HANDLE h) {
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(h, &size) || size.QuadPart < 0 || size.QuadPart > LONGLONG(OVERLAY_MAX_FILE_BYTES)) return 0;
    return DWORD(size.QuadPart);
}

// Reads exactly n bytes at an offset.
bool ReadAt(HANDLE h, DWORD offset, void* buffer, DWORD n) {
    // The offset goes in as a signed LONG without a high part, so it has to stay below 2 GB.
    if (SetFilePointer(h, LONG(offset), nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER) return false;
    DWORD got = 0;
    // A read cut short by the end of the file counts as a failure.
    return ReadFile(h, buffer, n, &got, nullptr) && got == n;
}

// Walks the records of a metafile whose header starts at `start` and
// answers the offset of the first META_SETWINDOWEXT record's parameters,
// or 0. Records shorter than 3 words, records leaving the file and the
// end record stop the walk.
DWORD FindWindowExtent(HANDLE h, DWORD start, DWORD fileBytes) {
    BYTE header[METAFILE_HEADER_BYTES];
    // The header states its own length in words: 9 words are 18 bytes.
    if (!ReadAt(h, start, header, sizeof header) || Get16(header + 2) != 9) return 0;
    ULONGLONG at = ULONGLONG(start) + METAFILE_HEADER_BYTES;
    // Each record starts with 6 bytes: its length in words as 32 bits, then its function as 16
    // bits.
    while (at + 6 <= fileBytes) {
        BYTE head[6];
        if (!ReadAt(h, DWORD(at), head, sizeof head)) return 0;
        const ULONGLONG words = Get32(head);
        const WORD function = Get16(head + 4);
        // A length of 0 would keep the walk on the same spot for ever, so anything shorter than
        // the record's own head ends it.
        if (words < 3 || at + words * 2 > fileBytes) return 0;
        // Two parameter words after the 3 words of the head make 5; the parameters start 6 bytes
        // into the record.
        if (function == 0x020C) return words >= 5 ? DWORD(at + 6) : 0;  // META_SETWINDOWEXT
        if (function == 0) return 0;  // META_EOF
        at += words * 2;
    }
    return 0;
}

// Rounds up, so 7 by 2 gives 4. The divisor must not be 0.
ULONGLONG CeilDiv(ULONGLONG a, ULONGLONG b) { return (a + b - 1) / b; }

}  // namespace

// Reads the whole file behind its file header into parts.block, checks it, and builds a plain
// 40-byte header with colour table in parts.info. A false answer can leave parts half filled.
bool LoadOverlayBitmap(HANDLE h, OverlayBitmapParts& parts) {
    const DWORD fileBytes = FileBytes(h);
    BYTE fileHeader[BITMAP_FILE_HEADER_BYTES];
    if (fileBytes < BITMAP_FILE_HEADER_BYTES + 40 || !ReadAt(h, 0, fileHeader, sizeof fileHeader)) return false;
    try {
        // A failed allocation becomes an ordinary refusal instead of an exception.
        parts.block.resize(fileBytes - BITMAP_FILE_HEADER_BYTES);
    } catch (...) {
        return false;
    }
    if (!ReadAt(h, BITMAP_FILE_HEADER_BYTES, parts.block.data(), DWORD(parts.block.size()))) return false;
    const BYTE* b = parts.block.data();
    const size_t n = parts.block.size();
    const DWORD headerSize = Get32(b);
    const LONG width = GetS32(b + 4), height = GetS32(b + 8);
    const WORD bitCount = Get16(b + 14);
    const DWORD compression = Get32(b + 16);
    DWORD used = Get32(b + 32);
    // A negative height marks a top-down picture. The smallest LONG is refused because it has no
    // positive counterpart.
    if (headerSize < 40 || headerSize > n || width <= 0 || height == 0 || height == LONG(0x80000000)) return false;
    // The size check below holds only for uncompressed rows.
    if (compression != BI_RGB) return false;
    if (bitCount != 1 && bitCount != 4 && bitCount != 8 && bitCount != 16 && bitCount != 24 && bitCount != 32)
        return false;
    if (bitCount <= 8) {
        const DWORD most = 1u << bitCount;
        // A count of 0 means the full table, 256 entries at 8 bits, and a larger count is cut to
        // that.
        if (used == 0 || used > most) used = most;
    } else {
        used = 0;
    }
    const ULONGLONG colourEnd = ULONGLONG(headerSize) + ULONGLONG(used) * 4;
    if (colourEnd > n) return false;
    // Rows are padded to 4 bytes: 10 pixels of 24 bits take 30 bytes, and (240 + 31) / 32 * 4
    // gives 32.
    const ULONGLONG stride = (ULONGLONG(width) * bitCount + 31) / 32 * 4;
    const ULONGLONG rows = ULONGLONG(height < 0 ? -LONGLONG(height) : height);
    // Cannot overflow: a row stays below 2^33 bytes and there are fewer than 2^31 rows.
    const ULONGLONG need = stride * rows;
    const DWORD offBits = Get32(fileHeader + 10);
    ULONGLONG bitsAt = colourEnd;
    // The stated offset counts from the start of the file and the block starts behind the file
    // header, hence the subtraction. It is used only if it lies past the colours and all rows fit;
    // otherwise the pixels are taken to follow the colours directly.
    if (offBits >= BITMAP_FILE_HEADER_BYTES && offBits - BITMAP_FILE_HEADER_BYTES >= colourEnd &&
        offBits - BITMAP_FILE_HEADER_BYTES + need <= n)
        bitsAt = offBits - BITMAP_FILE_HEADER_BYTES;
    if (bitsAt + need > n) return false;
    parts.info.assign(40 + size_t(used) * 4, 0);
    std::memcpy(parts.info.data(), b, 40);
    // A longer header is cut to its first 40 bytes, so its size field must say so, or the colours
    // would be looked for in the wrong place.
    reinterpret_cast<BITMAPINFOHEADER*>(parts.info.data())->biSize = 40;
    reinterpret_cast<BITMAPINFOHEADER*>(parts.info.data())->biClrUsed = used;
    std::memcpy(parts.info.data() + 40, b + headerSize, size_t(used) * 4);
    // Points into parts.block, so the block must not be resized or freed while the bits are in
    // use.
    parts.bits = b + bitsAt;
    parts.width = width;
    parts.height = height;
    return true;
}

// Answers a handle for the caller to close, or INVALID_HANDLE_VALUE with the reason in the last
// error.
HANDLE OpenOverlayFile(LPCWSTR pPath) {
    if (!pPath || !*pPath) return SetLastError(ERROR_FILE_NOT_FOUND), INVALID_HANDLE_VALUE;
    const DWORD attributes = GetFileAttributesW(pPath);
    if (attributes == INVALID_FILE_ATTRIBUTES) return INVALID_HANDLE_VALUE;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return SetLastError(ERROR_ACCESS_DENIED), INVALID_HANDLE_VALUE;
    // Others may read the file but not write to it while the handle is open, so checked sizes stay
    // valid.
    HANDLE h = CreateFileW(pPath, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return h;
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(h, &size) || size.QuadPart > LONGLONG(OVERLAY_MAX_FILE_BYTES)) {
        // Closed before the error is set, so that closing cannot replace the error code.
        CloseHandle(h);
        return SetLastError(ERROR_INVALID_DATA), INVALID_HANDLE_VALUE;
    }
    return h;
}

int GetOverlayFileType(HANDLE hFile) {
    const DWORD fileBytes = FileBytes(hFile);
    BYTE head[PLACEABLE_HEADER_BYTES];
    if (fileBytes < sizeof head || !ReadAt(hFile, 0, head, sizeof head)) return OVERLAY_FILE_NONE;
    // The two marked kinds are known by their first bytes; 0x4D42 is "BM" read low byte first. A
    // plain metafile has no such mark and counts as one only if its records hold a window extent.
    if (Get32(head) == PLACEABLE_METAFILE_KEY) return OVERLAY_FILE_PLACEABLE;
    if (Get16(head) == 0x4D42) return OVERLAY_FILE_BITMAP;
    return FindWindowExtent(hFile, 0, fileBytes) ? OVERLAY_FILE_METAFILE : OVERLAY_FILE_NONE;
}

BOOL GetBitmapNaturalSize(HANDLE hFile, PDWORD pWidth, PDWORD pHeight) {
    *pWidth = *pHeight = 600;
    BYTE h[BITMAP_FILE_HEADER_BYTES + 40];
    if (!ReadAt(hFile, 0, h, sizeof h)) return FALSE;
    const BYTE* info = h + BITMAP_FILE_HEADER_BYTES;
    const LONGLONG width = GetS32(info + 4), height = GetS32(info + 8);
    const LONGLONG xppm = GetS32(info + 24), yppm = GetS32(info + 28);
    auto measure = [](LONGLONG pixels, LONGLONG ppm) -> DWORD {
        if (pixels < 0) pixels = -pixels;  // a top-down picture
        // 23622 is 600 divided by 0.0254, which turns pixels per metre into 600ths of an inch.
        // 1000 pixels at 3937 per metre give 6000, or 10 inches. Without a resolution 96 pixels
        // count as an inch.
        const LONGLONG v = ppm > 0 ? pixels * 23622 / ppm : pixels * 600 / 96;
        return DWORD(std::min<LONGLONG>(v, 0x7FFFFFFF));
    };
    *pWidth = measure(width, xppm);
    *pHeight = measure(height, yppm);
    return TRUE;
}

BOOL GetMetafileNaturalSize(HANDLE hFile, PDWORD pWidth, PDWORD pHeight) {
    *pWidth = *pHeight = 600;
    const DWORD fileBytes = FileBytes(hFile);
    BYTE head[PLACEABLE_HEADER_BYTES];
    if (fileBytes < sizeof head || !ReadAt(hFile, 0, head, sizeof head)) return FALSE;
    if (Get32(head) == PLACEABLE_METAFILE_KEY) {
        LONGLONG inch = Get16(head + 14);
        // Avoids a division by zero; the bounds then count as 600ths of an inch.
        if (inch == 0) inch = 600;
        // The corners may be stored in either order. Bounds from 0 to 1440 with 1440 units to the
        // inch give 600.
        const LONGLONG w = std::abs(LONGLONG(GetS16(head + 10)) - GetS16(head + 6));
        const LONGLONG h = std::abs(LONGLONG(GetS16(head + 12)) - GetS16(head + 8));
        *pWidth = DWORD(w * 600 / inch);
        *pHeight = DWORD(h * 600 / inch);
        return TRUE;
    }
    // A plain metafile states no scale, so its window extent is taken unscaled.
    const DWORD at = FindWindowExtent(hFile, 0, fileBytes);
    BYTE extent[4];
    if (!at || !ReadAt(hFile, at, extent, sizeof extent)) return FALSE;
    *pHeight = DWORD(std::abs(LONG(GetS16(extent))));  // (y, x)
    *pWidth = DWORD(std::abs(LONG(GetS16(extent + 2))));
    return TRUE;
}

// Draws the picture in horizontal strips, 16 at first and one more after each failed pass, up to
// 32. Answers the number of strips that worked, or 0.
int DrawOverlayBitmap(HDC hdc, HANDLE hFile, const OVERLAY_PID_RECORD* pRecord) {
    OverlayBitmapParts parts;
    if (!LoadOverlayBitmap(hFile, parts)) return 0;
    const auto* bmi = reinterpret_cast<const BITMAPINFO*>(parts.info.data());
    const ULONGLONG rows = ULONGLONG(parts.height < 0 ? -LONGLONG(parts.height) : parts.height);
    const ULONGLONG cy = pRecord->cy;
    // The margins can exceed the position, so the difference is signed.
    const LONG left = LONG(pRecord->x) - pRecord->wLeftMargin;
    const LONG top = LONG(pRecord->y) - pRecord->wTopMargin;
    // When the picture shrinks, dropped rows and columns are ANDed into those kept, so thin dark
    // lines survive.
    SetStretchBltMode(hdc, BLACKONWHITE);
    for (ULONGLONG n = 16; n <= 32; ++n) {
        bool whole = true;
        for (ULONGLONG k = 1; k <= n && whole; ++k) {
            const ULONGLONG d0 = CeilDiv((k - 1) * cy, n), d1 = CeilDiv(k * cy, n);
            const ULONGLONG s0 = CeilDiv((k - 1) * rows, n), s1 = k == n ? rows : CeilDiv(k * rows, n);
            if (d1 == d0 || s1 == s0) continue;  // an empty strip draws nothing
            // Source rows count from the bottom of a bottom-up picture.
            const LONG ySrc = parts.height > 0 ? LONG(rows - s1) : LONG(s0);
            const int drawn = StretchDIBits(hdc, left, top + LONG(d0), pRecord->cx, LONG(d1 - d0), 0, ySrc,
                                            parts.width, LONG(s1 - s0), parts.bits, bmi, DIB_RGB_COLORS, SRCAND);
            // The answer is compared with the rows of the whole picture, not of the strip. Any
            // other count ends this pass.
            whole = ULONGLONG(drawn) == rows;
        }
        // Strips drawn twice do no harm: SRCAND only darkens.
        if (whole) return int(n);
    }
    return 0;
}

// Opens the metafile by its path, so it needs no handle. The caller sets the mapping beforehand.
BOOL DrawOverlayMetafile(HDC hdc, LPCWSTR pPath) {
    SetROP2(hdc, R2_COPYPEN);
    HMETAFILE mf = GetMetaFileW(pPath);
    if (!mf) return FALSE;
    const BOOL ok = PlayMetaFile(hdc, mf);
    DeleteMetaFile(mf);
    return ok;
}

// Builds a metafile in memory from the records behind the placeable header. The caller must delete
// it.
HMETAFILE ReadPlaceableMetafile(HANDLE hFile) {
    const DWORD fileBytes = FileBytes(hFile);
    BYTE header[METAFILE_HEADER_BYTES];
    if (!ReadAt(hFile, PLACEABLE_HEADER_BYTES, header, sizeof header)) return nullptr;
    ULONGLONG bytes = ULONGLONG(Get32(header + 6)) * 2;
    // Some writers count the placeable header in the metafile's size: the
    // records are then read as far as the file really holds them.
    const bool countsPlaceable = PLACEABLE_HEADER_BYTES + bytes > fileBytes && bytes <= fileBytes &&
                                 bytes >= METAFILE_HEADER_BYTES + PLACEABLE_HEADER_BYTES;
    // A file of 1022 bytes with a 22-byte placeable header may state 1022 bytes for the metafile;
    // 1000 are then read.
    if (countsPlaceable) bytes -= PLACEABLE_HEADER_BYTES;
    if (bytes < METAFILE_HEADER_BYTES || PLACEABLE_HEADER_BYTES + bytes > fileBytes) return nullptr;
    std::vector<BYTE> data;
    try {
        data.resize(size_t(bytes));
    } catch (...) {
        return nullptr;
    }
    if (!ReadAt(hFile, PLACEABLE_HEADER_BYTES, data.data(), DWORD(bytes))) return nullptr;
    if (countsPlaceable) {
        const DWORD words = DWORD(bytes / 2);
        // The size field in memory must match the bytes really read, here 500 words for 1000
        // bytes. The file itself is not changed.
        std::memcpy(data.data() + 6, &words, sizeof words);
    }
    return SetMetaFileBitsEx(UINT(bytes), data.data());
}

BOOL DrawOverlayPlaceableMetafile(HDC hdc, HANDLE hFile) {
    SetROP2(hdc, R2_COPYPEN);
    HMETAFILE mf = ReadPlaceableMetafile(hFile);
    if (!mf) return FALSE;
    const BOOL ok = PlayMetaFile(hdc, mf);
    DeleteMetaFile(mf);
    return ok;
}

// Reads what RestoreDcState puts back, so a field added to one belongs in the other. The clip
// region is not among them.
void SaveDcState(HDC hdc, SavedDcState& s) {
    s.rop2 = GetROP2(hdc);
    s.mapMode = GetMapMode(hdc);
    GetWindowExtEx(hdc, &s.windowExt);
    GetViewportExtEx(hdc, &s.viewportExt);
    GetWindowOrgEx(hdc, &s.windowOrg);
    GetViewportOrgEx(hdc, &s.viewportOrg);
    s.textAlign = GetTextAlign(hdc);
    s.bkMode = GetBkMode(hdc);
    s.textColor = GetTextColor(hdc);
    s.polyFillMode = GetPolyFillMode(hdc);
    s.stretchMode = GetStretchBltMode(hdc);
    s.charExtra = GetTextCharacterExtra(hdc);
    s.arcDirection = GetArcDirection(hdc);
    s.bkColor = GetBkColor(hdc);
    // The bounds' state comes from a set that changes nothing.
    s.boundsState = SetBoundsRect(hdc, nullptr, 0);
    GetBoundsRect(hdc, &s.bounds, 0);
    GetBrushOrgEx(hdc, &s.brushOrg);
    // The default limit stays in place if the query fails.
    s.miterLimit = 10.0f;
    GetMiterLimit(hdc, &s.miterLimit);
    GetCurrentPositionEx(hdc, &s.position);
}

namespace {

void RestoreDcState(HDC hdc, const SavedDcState& s) {
    // The bounds were read in device units: they go back while logical
    // and device units are the same.
    SetMapMode(hdc, MM_TEXT);
    SetWindowOrgEx(hdc, 0, 0, nullptr);
    SetViewportOrgEx(hdc, 0, 0, nullptr);
    const bool enabled = s.boundsState & DCB_ENABLE;
    if (enabled && (s.boundsState & DCB_SET))
        SetBoundsRect(hdc, &s.bounds, DCB_RESET | DCB_ACCUMULATE | DCB_ENABLE);
    else
        SetBoundsRect(hdc, nullptr, DCB_RESET | (enabled ? DCB_ENABLE : DCB_DISABLE));
    SetROP2(hdc, s.rop2);
    SetMapMode(hdc, s.mapMode);
    // Only these two modes have extents of their own. The window extent goes first, because in the
    // isotropic mode the viewport is fitted to it.
    if (s.mapMode == MM_ISOTROPIC || s.mapMode == MM_ANISOTROPIC) {
        SetWindowExtEx(hdc, s.windowExt.cx, s.windowExt.cy, nullptr);
        SetViewportExtEx(hdc, s.viewportExt.cx, s.viewportExt.cy, nullptr);
    }
    SetWindowOrgEx(hdc, s.windowOrg.x, s.windowOrg.y, nullptr);
    SetViewportOrgEx(hdc, s.viewportOrg.x, s.viewportOrg.y, nullptr);
    SetTextAlign(hdc, s.textAlign);
    SetBkMode(hdc, s.bkMode);
    SetTextColor(hdc, s.textColor);
    SetPolyFillMode(hdc, s.polyFillMode);
    SetStretchBltMode(hdc, s.stretchMode);
    SetTextCharacterExtra(hdc, s.charExtra);
    SetArcDirection(hdc, s.arcDirection);
    SetBkColor(hdc, s.bkColor);
    SetBrushOrgEx(hdc, s.brushOrg.x, s.brushOrg.y, nullptr);
    SetMiterLimit(hdc, s.miterLimit, nullptr);
    // The position is in logical units, so it can only go back once the mapping is restored.
    MoveToEx(hdc, s.position.x, s.position.y, nullptr);
}

}  // namespace

// Draws the overlay the record describes and leaves the context as it was, except that no clip
// region is selected afterwards. A file that cannot be opened draws nothing.
void DrawOverlay(HDC hdc, const OVERLAY_PID_RECORD* pRecord) {
    SavedDcState saved;
    SaveDcState(hdc, saved);
    WCHAR path[OVERLAY_PATH_CHARS];
    std::memcpy(path, pRecord->szFilePath, sizeof path);
    // The record's path need not be terminated, so the copy is.
    path[OVERLAY_PATH_CHARS - 1] = 0;
    HANDLE file = OpenOverlayFile(path);
    if (file == INVALID_HANDLE_VALUE) return;
    SelectClipRgn(hdc, nullptr);
    // Lets both extents be set freely, which scaling a metafile into its rectangle needs.
    SetMapMode(hdc, MM_ANISOTROPIC);
    const LONG x = LONG(pRecord->x) - pRecord->wLeftMargin, y = LONG(pRecord->y) - pRecord->wTopMargin;
    switch (GetOverlayFileType(file)) {
        case OVERLAY_FILE_PLACEABLE:
            if (pRecord->cx && pRecord->cy) {
                // The metafile's own window extent is stretched over this viewport of cx by cy,
                // whose origin is the overlay's corner.
                SetViewportExtEx(hdc, pRecord->cx, pRecord->cy, nullptr);
                SetViewportOrgEx(hdc, x, y, nullptr);
                DrawOverlayPlaceableMetafile(hdc, file);
            }
            break;
        case OVERLAY_FILE_METAFILE:
            // The metafile is opened again by path, so this handle is closed first and marked to
            // keep the close below from repeating it.
            CloseHandle(file);
            file = INVALID_HANDLE_VALUE;
            if (pRecord->cx && pRecord->cy) {
                SetViewportExtEx(hdc, pRecord->cx, pRecord->cy, nullptr);
                SetViewportOrgEx(hdc, x, y, nullptr);
                DrawOverlayMetafile(hdc, path);
            }
            break;
        case OVERLAY_FILE_BITMAP: {
            const LONG w = LONG(std::min<DWORD>(pRecord->dwPaperWidth, 0x7FFFFFFF));
            const LONG h = LONG(std::min<DWORD>(pRecord->dwPaperHeight, 0x7FFFFFFF));
            if (w && h) {
                // Equal extents and equal origins cancel out, so one logical unit is one device
                // unit: with a margin of 100, logical 0 becomes 0 + 100 - 100 = 0. The bitmap's
                // strips are therefore placed in device units.
                SetWindowExtEx(hdc, w, h, nullptr);
                SetViewportExtEx(hdc, w, h, nullptr);
                SetWindowOrgEx(hdc, -LONG(pRecord->wLeftMargin), -LONG(pRecord->wTopMargin), nullptr);
                SetViewportOrgEx(hdc, -LONG(pRecord->wLeftMargin), -LONG(pRecord->wTopMargin), nullptr);
                DrawOverlayBitmap(hdc, file, pRecord);
            }
            break;
        }
        default: break;
    }
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    RestoreDcState(hdc, saved);
    SelectClipRgn(hdc, nullptr);
}

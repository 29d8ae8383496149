// Icons: a 1-bit mask and a colour image, made from resources (RT_GROUP_ICON
// directories naming RT_ICON images), icon files, caller's bitmaps or drawn
// by us (the system icons), and drawn into any DC through the blit path.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "dc_draw.h"
#include "plat/handles.h"
#include "rop3.h"

namespace gdi {

namespace {

// Not one of the OBJ_* types: GetObjectType answers 0 for icons, as it does
// for every window-system object.
constexpr DWORD kObjIcon = 0x49434F4E;
constexpr LONG kDefaultIconSize = 32;  // SM_CXICON / SM_CYICON

struct IconObject : GdiObject {
    IconObject() : GdiObject(kObjIcon) {}
    BOOL isIcon = TRUE;
    DWORD hotX = 0, hotY = 0;
    // The mask (null palette: 0 black, 1 white) and the image; without an
    // image the mask is twice as high, its lower half the image.
    std::shared_ptr<eng::Surface> mask, color;
    std::shared_ptr<eng::Palette> colorPalette;
    LONG width = 0, height = 0;  // the size it is drawn at by default
    bool shared = false;         // LR_SHARED: DestroyIcon leaves it
};

std::shared_ptr<IconObject> FindIcon(HICON h) { return FindObjectAs<IconObject>(h, kObjIcon); }

LONG SourceHeight(const IconObject& icon) {
    return icon.color ? icon.mask->so.sizlBitmap.cy : icon.mask->so.sizlBitmap.cy / 2;
}

HICON Insert(std::shared_ptr<IconObject> icon) { return static_cast<HICON>(InsertObject(std::move(icon))); }

// A bitmap handed out by GetIconInfo: the caller owns and deletes it.
HBITMAP BitmapOf(const std::shared_ptr<eng::Surface>& surface, std::shared_ptr<eng::Palette> palette) {
    auto b = std::make_shared<BitmapObject>();
    b->surface = CopySurface(*surface);
    if (!b->surface) return nullptr;
    b->palette = std::move(palette);
    return static_cast<HBITMAP>(InsertObject(b));
}

// ---- Icon images in resources and files -----------------------------------

uint32_t U16(const BYTE* p) { return uint32_t(p[0] | p[1] << 8); }
uint32_t U32(const BYTE* p) { return U16(p) | U16(p + 2) << 16; }

// One icon image: a BITMAPINFOHEADER whose height counts the image and the
// mask, its colours, the image rows and the 1-bit mask rows, every part
// checked against the data before anything is read.
HICON IconFromImage(const BYTE* data, size_t size, int cx, int cy) {
    static const BYTE kPng[] = {0x89, 'P', 'N', 'G'};
    if (!data || size < sizeof(BITMAPINFOHEADER) || std::memcmp(data, kPng, 4) == 0)
        return SetLastError(ERROR_INVALID_DATA), nullptr;
    BITMAPINFOHEADER h;
    std::memcpy(&h, data, sizeof h);
    const LONG w = h.biWidth, rows = h.biHeight / 2;
    const WORD bpp = h.biBitCount;
    bool knownDepth = bpp == 1 || bpp == 4 || bpp == 8 || bpp == 24 || bpp == 32;
    if (h.biSize < sizeof h || h.biSize > size || h.biPlanes != 1 || !knownDepth || h.biCompression != BI_RGB ||
        w <= 0 || w > 256 || h.biHeight <= 0 || h.biHeight % 2 || rows > 256)
        return SetLastError(ERROR_INVALID_DATA), nullptr;
    const size_t colors = bpp <= 8 ? (h.biClrUsed ? h.biClrUsed : size_t(1) << bpp) : 0;
    if (colors > (size_t(1) << std::min<WORD>(bpp, 8))) return SetLastError(ERROR_INVALID_DATA), nullptr;
    const size_t imageStride = ((size_t(w) * bpp + 31) / 32) * 4, maskStride = ((size_t(w) + 31) / 32) * 4;
    const size_t need = h.biSize + colors * 4 + (imageStride + maskStride) * size_t(rows);
    if (need > size) return SetLastError(ERROR_INVALID_DATA), nullptr;

    // The image as a DIB of its own height.
    std::vector<BYTE> header(h.biSize + colors * 4);
    std::memcpy(header.data(), data, header.size());
    reinterpret_cast<BITMAPINFOHEADER*>(header.data())->biHeight = rows;
    const BYTE* imageBits = data + header.size();
    auto image = DibFromInfo(reinterpret_cast<const BITMAPINFO*>(header.data()), imageBits, DIB_RGB_COLORS);
    // The mask: 1-bit rows, bottom-up, 1 = keep the background.
    struct {
        BITMAPINFOHEADER h;
        RGBQUAD c[2];
    } mono{{sizeof(BITMAPINFOHEADER), w, rows, 1, 1, BI_RGB, 0, 0, 0, 2, 0}, {{0, 0, 0, 0}, {255, 255, 255, 0}}};
    auto mask = DibFromInfo(reinterpret_cast<const BITMAPINFO*>(&mono), imageBits + imageStride * size_t(rows),
                            DIB_RGB_COLORS);
    if (!image || !mask) return SetLastError(ERROR_INVALID_DATA), nullptr;
    auto icon = std::make_shared<IconObject>();
    icon->mask = mask->surface;
    icon->color = image->surface;
    icon->colorPalette = image->palette;
    icon->width = cx > 0 ? cx : w;
    icon->height = cy > 0 ? cy : rows;
    icon->hotX = DWORD(w / 2), icon->hotY = DWORD(rows / 2);
    return Insert(icon);
}

struct DirEntry {
    LONG width, height;
    WORD bits;
    uint32_t bytes;
    uint32_t idOrOffset;
};

// The entries of an icon directory: 6 bytes of header, then `entrySize`
// bytes each (14 in a resource, 16 in a file). Empty when malformed.
std::vector<DirEntry> Directory(const BYTE* p, size_t size, size_t entrySize) {
    if (!p || size < 6 || U16(p) != 0 || U16(p + 2) != 1) return {};
    const size_t count = U16(p + 4);
    if (count == 0 || size < 6 + count * entrySize) return {};
    std::vector<DirEntry> out;
    for (size_t i = 0; i < count; ++i) {
        const BYTE* e = p + 6 + i * entrySize;
        DirEntry d{e[0] ? e[0] : 256, e[1] ? e[1] : 256, WORD(U16(e + 6)), U32(e + 8),
                   entrySize == 14 ? U16(e + 12) : U32(e + 12)};
        out.push_back(d);
    }
    return out;
}

// The entry nearest the size asked for; among equals the deepest colours.
const DirEntry* Best(const std::vector<DirEntry>& entries, int cx, int cy) {
    const LONG w = cx > 0 ? cx : kDefaultIconSize, h = cy > 0 ? cy : kDefaultIconSize;
    const DirEntry* best = nullptr;
    for (const DirEntry& e : entries) {
        auto score = [&](const DirEntry& d) {
            return std::make_tuple(std::abs(d.width - w) + std::abs(d.height - h), -int(d.bits));
        };
        if (!best || score(e) < score(*best)) best = &e;
    }
    return best;
}

// ---- The system's icons, drawn by us ------------------------------------------

// Drawn over a key colour with the engine's own shapes and text; every
// pixel left in the key colour becomes transparent.
constexpr COLORREF kKey = RGB(255, 0, 255);

struct Pen {
    HDC dc;
    HGDIOBJ oldPen, oldBrush;
    Pen(HDC d, COLORREF line, COLORREF fill, int width = 1)
        : dc(d),
          oldPen(SelectObject(d, CreatePen(PS_SOLID, width, line))),
          oldBrush(SelectObject(d, CreateSolidBrush(fill))) {}
    ~Pen() {
        DeleteObject(SelectObject(dc, oldPen));
        DeleteObject(SelectObject(dc, oldBrush));
    }
};

void Symbol(HDC dc, LONG s, const char16_t* text, COLORREF color) {
    HFONT font = CreateFontW(-LONG(s * 0.7), 0, 0, 0, FW_BOLD, 0, 0, 0, 0, 0, 0, 0, 0, u"Times New Roman");
    HGDIOBJ old = SelectObject(dc, font);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, color);
    SetTextAlign(dc, TA_CENTER | TA_BASELINE);
    TextOutW(dc, s / 2, LONG(s * 0.76), text, int(std::char_traits<char16_t>::length(text)));
    DeleteObject(SelectObject(dc, old));
}

void DrawSystemIcon(HDC dc, WORD id, LONG s) {
    auto at = [s](double f) { return int(std::lround(f * s)); };
    switch (id) {
        case 32513: {  // error: a red disc with a white cross
            Pen p(dc, RGB(128, 0, 0), RGB(224, 32, 32));
            Ellipse(dc, at(0.03), at(0.03), at(0.97), at(0.97));
            Pen x(dc, RGB(255, 255, 255), RGB(255, 255, 255), std::max(2, at(0.12)));
            MoveToEx(dc, at(0.32), at(0.32), nullptr), LineTo(dc, at(0.68), at(0.68));
            MoveToEx(dc, at(0.68), at(0.32), nullptr), LineTo(dc, at(0.32), at(0.68));
            break;
        }
        case 32515: {  // warning: a yellow triangle with a black mark
            Pen p(dc, RGB(0, 0, 0), RGB(255, 224, 0));
            POINT tri[] = {{at(0.5), at(0.03)}, {at(0.97), at(0.94)}, {at(0.03), at(0.94)}};
            Polygon(dc, tri, 3);
            Symbol(dc, s, u"!", RGB(0, 0, 0));
            break;
        }
        case 32514:    // question: a white disc with a blue mark
        case 32516: {  // information: the same with an "i"
            Pen p(dc, RGB(0, 0, 160), RGB(255, 255, 255));
            Ellipse(dc, at(0.03), at(0.03), at(0.97), at(0.97));
            Symbol(dc, s, id == 32514 ? u"?" : u"i", RGB(0, 0, 200));
            break;
        }
        case 32517: {  // the system's logo: four coloured panes
            const COLORREF c[] = {RGB(224, 32, 32), RGB(32, 160, 32), RGB(32, 64, 224), RGB(240, 200, 0)};
            for (int i = 0; i < 4; ++i) {
                Pen p(dc, c[i], c[i]);
                int x = i % 2, y = i / 2;
                Rectangle(dc, at(0.08 + 0.44 * x), at(0.08 + 0.44 * y), at(0.48 + 0.44 * x), at(0.48 + 0.44 * y));
            }
            break;
        }
        default: {  // application: a window with a blue title bar
            Pen p(dc, RGB(0, 0, 0), RGB(255, 255, 255));
            Rectangle(dc, at(0.06), at(0.12), at(0.94), at(0.88));
            Pen bar(dc, RGB(10, 36, 106), RGB(10, 36, 106));
            Rectangle(dc, at(0.06), at(0.12), at(0.94), at(0.28));
            break;
        }
    }
}

HICON MakeSystemIcon(WORD id, LONG side) {
    BITMAPINFO bmi{{sizeof(BITMAPINFOHEADER), side, -side, 1, 32, BI_RGB, 0, 0, 0, 0, 0}, {}};
    void* bits = nullptr;
    HBITMAP hb = CreateDIBSection(nullptr, &bmi, DIB_RGB_COLORS, &bits, nullptr, 0);
    HDC dc = CreateCompatibleDC(nullptr);
    if (!hb || !dc) {
        if (hb) DeleteObject(hb);
        if (dc) DeleteDC(dc);
        return nullptr;
    }
    HGDIOBJ old = SelectObject(dc, hb);
    RECT all{0, 0, side, side};
    HBRUSH key = CreateSolidBrush(kKey);
    FillRect(dc, &all, key);
    DeleteObject(key);
    DrawSystemIcon(dc, id, side);
    SelectObject(dc, old);
    DeleteDC(dc);
    auto image = FindObjectAs<BitmapObject>(hb, OBJ_BITMAP);
    HBITMAP hm = EngCreateBitmap({side, side}, 0, BMF_1BPP, BMF_TOPDOWN, nullptr);
    auto mask = hm ? eng::LookupSurface(reinterpret_cast<HSURF>(hm)) : nullptr;
    if (hm) EngDeleteSurface(reinterpret_cast<HSURF>(hm));
    if (!image || !mask) return DeleteObject(hb), nullptr;
    auto* px = static_cast<DWORD*>(bits);
    const DWORD keyPixel = DWORD(GetBValue(kKey)) | DWORD(GetGValue(kKey)) << 8 | DWORD(GetRValue(kKey)) << 16;
    for (LONG y = 0; y < side; ++y)
        for (LONG x = 0; x < side; ++x) {
            DWORD& p = px[size_t(y) * size_t(side) + size_t(x)];
            if ((p & 0xFFFFFF) != keyPixel) continue;
            p = 0;  // transparent: black image, mask 1
            raster::WritePixel(mask->so, x, y, 1);
        }
    auto icon = std::make_shared<IconObject>();
    icon->mask = mask;
    icon->color = CopySurface(*image->surface);
    icon->colorPalette = image->palette;
    icon->width = icon->height = side;
    icon->hotX = icon->hotY = DWORD(side / 2);
    icon->shared = true;
    DeleteObject(hb);
    return icon->color ? Insert(icon) : nullptr;
}

bool IsSystemIcon(LPCWSTR name) {
    auto id = reinterpret_cast<ULONG_PTR>(name);
    return IS_INTRESOURCE(name) && id >= 32512 && id <= 32517;
}

// ---- Shared icons ------------------------------------------------------------

// LR_SHARED icons by module, name and size: the same handle every time.
struct SharedKey {
    HINSTANCE module;
    std::u16string name;  // "#id" for ids, upper case for names
    LONG cx, cy;
    auto operator<=>(const SharedKey&) const = default;
};
std::mutex g_sharedLock;
std::map<SharedKey, HICON>& Shared() {
    static auto* shared = new std::map<SharedKey, HICON>();
    return *shared;
}

std::u16string NameKey(LPCWSTR name) {
    if (IS_INTRESOURCE(name)) {
        std::u16string s = u"#";
        for (char c : std::to_string(reinterpret_cast<ULONG_PTR>(name))) s += char16_t(c);
        return s;
    }
    std::u16string s;
    for (; *name; ++name) s += (*name >= u'a' && *name <= u'z') ? char16_t(*name - 32) : *name;
    return s;
}

HICON IconFromModule(HINSTANCE module, LPCWSTR name, int cx, int cy) {
    HRSRC group = FindResourceW(module, name, RT_GROUP_ICON);
    if (!group) return nullptr;  // the resource functions' error stands
    const auto* dir = static_cast<const BYTE*>(LockResource(LoadResource(module, group)));
    auto entries = Directory(dir, SizeofResource(module, group), 14);
    const DirEntry* best = Best(entries, cx, cy);
    if (!best) return SetLastError(ERROR_INVALID_DATA), nullptr;
    HRSRC image = FindResourceW(module, MAKEINTRESOURCEW(best->idOrOffset), RT_ICON);
    if (!image) return SetLastError(ERROR_INVALID_DATA), nullptr;
    const auto* bits = static_cast<const BYTE*>(LockResource(LoadResource(module, image)));
    return IconFromImage(bits, SizeofResource(module, image), cx, cy);
}

HICON IconFromFile(LPCWSTR path, int cx, int cy) {
    HANDLE f = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE) return nullptr;
    std::vector<BYTE> data;
    DWORD size = GetFileSize(f, nullptr), got = 0;
    bool ok = size != INVALID_FILE_SIZE && size <= (1u << 24);
    if (ok) data.resize(size);
    ok = ok && ReadFile(f, data.data(), size, &got, nullptr) && got == size;
    CloseHandle(f);
    if (!ok) return SetLastError(ERROR_INVALID_DATA), nullptr;
    auto entries = Directory(data.data(), data.size(), 16);
    const DirEntry* best = Best(entries, cx, cy);
    if (!best || best->idOrOffset > data.size() || best->bytes > data.size() - best->idOrOffset)
        return SetLastError(ERROR_INVALID_DATA), nullptr;
    return IconFromImage(data.data() + best->idOrOffset, best->bytes, cx, cy);
}

}  // namespace

}  // namespace gdi

using namespace gdi;

extern "C" {

HICON WINAPI CreateIconIndirect(PICONINFO info) {
    if (!info) return SetLastError(ERROR_INVALID_PARAMETER), nullptr;
    auto mask = FindObjectAs<BitmapObject>(info->hbmMask, OBJ_BITMAP);
    auto color = info->hbmColor ? FindObjectAs<BitmapObject>(info->hbmColor, OBJ_BITMAP) : nullptr;
    if (!mask || (info->hbmColor && !color)) return SetLastError(ERROR_INVALID_PARAMETER), nullptr;
    auto icon = std::make_shared<IconObject>();
    // The icon keeps copies: the caller may delete or change its bitmaps.
    icon->mask = CopySurface(*mask->surface);
    if (color) {
        icon->color = CopySurface(*color->surface);
        icon->colorPalette = color->palette;
        if (!icon->color) return SetLastError(ERROR_INVALID_PARAMETER), nullptr;
    }
    if (!icon->mask) return SetLastError(ERROR_INVALID_PARAMETER), nullptr;
    const SIZEL m = icon->mask->so.sizlBitmap;
    icon->width = color ? icon->color->so.sizlBitmap.cx : m.cx;
    icon->height = color ? icon->color->so.sizlBitmap.cy : m.cy / 2;
    if (icon->width <= 0 || icon->height <= 0) return SetLastError(ERROR_INVALID_PARAMETER), nullptr;
    icon->isIcon = info->fIcon;
    icon->hotX = info->fIcon ? DWORD(icon->width / 2) : info->xHotspot;
    icon->hotY = info->fIcon ? DWORD(icon->height / 2) : info->yHotspot;
    return Insert(icon);
}

HICON WINAPI CopyIcon(HICON h) {
    auto from = FindIcon(h);
    if (!from) return SetLastError(ERROR_INVALID_CURSOR_HANDLE), nullptr;
    auto icon = std::make_shared<IconObject>(*from);  // the bitmaps never change: shared
    icon->shared = false;
    return Insert(icon);
}

BOOL WINAPI DestroyIcon(HICON h) {
    auto icon = FindIcon(h);
    if (!icon) return SetLastError(ERROR_INVALID_CURSOR_HANDLE), FALSE;
    if (icon->shared) return TRUE;
    RemoveObject(h);
    return TRUE;
}

BOOL WINAPI GetIconInfo(HICON h, PICONINFO info) {
    auto icon = FindIcon(h);
    if (!icon) return SetLastError(ERROR_INVALID_CURSOR_HANDLE), FALSE;
    if (!info) return SetLastError(ERROR_INVALID_PARAMETER), FALSE;
    *info = {};
    info->fIcon = icon->isIcon;
    info->xHotspot = icon->hotX;
    info->yHotspot = icon->hotY;
    info->hbmMask = BitmapOf(icon->mask, nullptr);
    if (icon->color) info->hbmColor = BitmapOf(icon->color, icon->colorPalette);
    if (!info->hbmMask || (icon->color && !info->hbmColor)) {
        if (info->hbmMask) DeleteObject(info->hbmMask);
        if (info->hbmColor) DeleteObject(info->hbmColor);
        *info = {};
        return SetLastError(ERROR_NOT_ENOUGH_MEMORY), FALSE;
    }
    return TRUE;
}

HICON WINAPI CreateIconFromResourceEx(PBYTE bits, DWORD size, BOOL fIcon, DWORD, int cx, int cy, UINT) {
    if (!fIcon) return SetLastError(ERROR_NOT_SUPPORTED), nullptr;  // cursors are not built
    return IconFromImage(bits, size, cx, cy);
}

// The directory's own size is not given: its count says how far it reaches.
int WINAPI LookupIconIdFromDirectoryEx(PBYTE bits, BOOL fIcon, int cx, int cy, UINT) {
    if (!bits || !fIcon) return SetLastError(ERROR_INVALID_PARAMETER), 0;
    auto entries = Directory(bits, 6 + 14 * size_t(U16(bits + 4)), 14);
    const DirEntry* best = Best(entries, cx, cy);
    if (!best) return SetLastError(ERROR_INVALID_DATA), 0;
    return int(best->idOrOffset);
}

HANDLE WINAPI LoadImageW(HINSTANCE module, LPCWSTR name, UINT type, int cx, int cy, UINT flags) {
    if (type != 1 /* IMAGE_ICON */) return SetLastError(ERROR_NOT_SUPPORTED), nullptr;
    if (!name || cx < 0 || cy < 0) return SetLastError(ERROR_INVALID_PARAMETER), nullptr;
    if ((flags & LR_DEFAULTSIZE) || IsSystemIcon(name)) {
        if (cx == 0) cx = kDefaultIconSize;
        if (cy == 0) cy = kDefaultIconSize;
    }
    if (flags & LR_LOADFROMFILE) return IconFromFile(name, cx, cy);
    if (!module && IsSystemIcon(name)) {
        // The system's icons are always shared, as Windows keeps them.
        SharedKey key{nullptr, NameKey(name), cx, cy};
        std::lock_guard lock(g_sharedLock);
        if (auto it = Shared().find(key); it != Shared().end() && FindIcon(it->second)) return it->second;
        HICON icon = MakeSystemIcon(WORD(reinterpret_cast<ULONG_PTR>(name)), std::max(cx, cy));
        if (icon) Shared()[key] = icon;
        return icon;
    }
    if (!(flags & LR_SHARED)) return IconFromModule(module, name, cx, cy);
    SharedKey key{module, NameKey(name), cx, cy};
    std::lock_guard lock(g_sharedLock);
    if (auto it = Shared().find(key); it != Shared().end() && FindIcon(it->second)) return it->second;
    HICON icon = IconFromModule(module, name, cx, cy);
    if (!icon) return nullptr;
    FindIcon(icon)->shared = true;
    Shared()[key] = icon;
    return icon;
}

HICON WINAPI LoadIconW(HINSTANCE module, LPCWSTR name) {
    return static_cast<HICON>(LoadImageW(module, name, 1, 0, 0, LR_DEFAULTSIZE | LR_SHARED));
}

// The mask ANDed onto the target, then the image XORed onto it (DI_NORMAL);
// DI_MASK or DI_IMAGE alone draw one part (the image alone is copied).
// Both parts reach the DC as blits, so printer DCs get the driver's blits.
BOOL WINAPI DrawIconEx(HDC hdc, int x, int y, HICON h, int cx, int cy, UINT, HBRUSH flickerFree, UINT flags) {
    auto icon = FindIcon(h);
    if (!icon) return SetLastError(ERROR_INVALID_CURSOR_HANDLE), FALSE;
    if (!(flags & DI_NORMAL)) return SetLastError(ERROR_INVALID_PARAMETER), FALSE;
    if (cx == 0) cx = (flags & DI_DEFAULTSIZE) ? kDefaultIconSize : icon->width;
    if (cy == 0) cy = (flags & DI_DEFAULTSIZE) ? kDefaultIconSize : icon->height;
    if (flickerFree) {
        RECT r{x, y, x + cx, y + cy};
        if (!FillRect(hdc, &r, flickerFree)) return FALSE;
    }
    return WithDc(hdc, BOOL(FALSE), [&](Dc& dc) -> BOOL {
        if (dc.ic) return SetLastError(ERROR_INVALID_HANDLE), FALSE;
        POINT a = ToDevicePixel(dc.state, x, y), b = ToDevicePixel(dc.state, x + cx, y + cy);
        const RECTL to{a.x, a.y, b.x, b.y};
        const LONG w = icon->mask->so.sizlBitmap.cx, hgt = SourceHeight(*icon);
        // The 1-bit parts are black (0) and white (1) whatever the DC's colours.
        const COLORREF text = dc.state.textColor, back = dc.state.bkColor;
        dc.state.textColor = 0, dc.state.bkColor = 0xFFFFFF;
        bool ok = true;
        auto blit = [&](const std::shared_ptr<eng::Surface>& s, std::shared_ptr<eng::Palette> pal, LONG top, BYTE rop) {
            BlitSource src{s, std::move(pal), 0xFFFFFF, DcState{}};
            ok = BlitInto(dc, to, &src, {0, top, w, top + hgt}, nullptr, {}, ROP4(rop) << 8 | rop) && ok;
        };
        if (flags & DI_MASK) blit(icon->mask, nullptr, 0, 0x88);  // SRCAND
        if (flags & DI_IMAGE) {
            BYTE rop = (flags & DI_MASK) ? 0x66 : 0xCC;  // SRCINVERT over the mask, else SRCCOPY
            if (icon->color) blit(icon->color, icon->colorPalette, 0, rop);
            else blit(icon->mask, nullptr, hgt, rop);
        }
        dc.state.textColor = text, dc.state.bkColor = back;
        return ok ? TRUE : FALSE;
    });
}

BOOL WINAPI DrawIcon(HDC hdc, int x, int y, HICON h) {
    return DrawIconEx(hdc, x, y, h, 0, 0, 0, nullptr, DI_NORMAL | DI_DEFAULTSIZE);
}

}  // extern "C"

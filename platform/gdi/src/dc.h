// Application side of the graphics engine: GDI objects behind handles and
// device contexts. A printer DC drives one enabled instance of a printer
// graphics driver through its entry table.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine.h"
#include "region.h"
#include "windows.h"

namespace gdi {

// ---- GDI objects ----------------------------------------------------------

struct GdiObject {
    explicit GdiObject(DWORD t) : type(t) {}
    virtual ~GdiObject() = default;
    DWORD type;
    bool stock = false;  // never deleted
};

struct PenObject : GdiObject {
    PenObject() : GdiObject(OBJ_PEN) {}
    DWORD style = PS_SOLID;  // full style word: kind, end cap, join, type
    LONG width = 0;          // device units for geometric pens, 0/1 for cosmetic
    COLORREF color = 0;
    std::vector<DWORD> userStyle;
    DWORD Kind() const { return style & PS_STYLE_MASK; }
    bool Geometric() const { return (style & PS_TYPE_MASK) == PS_GEOMETRIC; }
};

struct BitmapObject : GdiObject {
    BitmapObject() : GdiObject(OBJ_BITMAP) {}
    std::shared_ptr<eng::Surface> surface;
    std::shared_ptr<eng::Palette> palette;  // null: monochrome by the DC's colours
    bool dibSection = false;                // CreateDIBSection: the caller sees the bits
    BITMAPINFOHEADER dibHeader{};           // of a DIB section, as created
    HDC selectedInto = nullptr;             // a bitmap lives in one memory DC at a time
};

struct BrushObject : GdiObject {
    BrushObject() : GdiObject(OBJ_BRUSH) {}
    UINT style = BS_SOLID;
    COLORREF color = 0;
    ULONG hatch = 0;
    // Hatch and pattern brushes keep one engine brush, so the driver's
    // realisations are cached with the brush as long as it lives.
    std::shared_ptr<eng::EngBrush> eng;
};

struct RegionObject : GdiObject {
    RegionObject() : GdiObject(OBJ_REGION) {}
    Region region;
};

struct FontObject : GdiObject {
    FontObject() : GdiObject(OBJ_FONT) {}
    LOGFONTW logfont{};
};

HGDIOBJ InsertObject(std::shared_ptr<GdiObject> object);
std::shared_ptr<GdiObject> RemoveObject(HGDIOBJ h);
std::shared_ptr<GdiObject> FindObject(HGDIOBJ h);
template <class T>
std::shared_ptr<T> FindObjectAs(HGDIOBJ h, DWORD type) {
    auto o = FindObject(h);
    return o && o->type == type ? std::static_pointer_cast<T>(o) : nullptr;
}

// ---- Printer drivers --------------------------------------------------------

// A loaded graphics driver: its module and the table DrvEnableDriver
// filled. Shared by every DC of the driver; disabled and unloaded with the
// last one.
struct DriverModule {
    std::u16string path;
    HMODULE module = nullptr;
    DRVENABLEDATA data{};
    std::vector<DRVFN> table;
    ~DriverModule();
};

std::shared_ptr<DriverModule> LoadDriver(const std::u16string& path);

// ---- Device contexts ----------------------------------------------------------

struct DcState {
    int rop2 = R2_COPYPEN;
    int bkMode = OPAQUE;
    COLORREF bkColor = 0xFFFFFF;
    COLORREF textColor = 0;
    int polyFillMode = ALTERNATE;
    int stretchMode = BLACKONWHITE;
    UINT textAlign = 0;
    int charExtra = 0;
    int graphicsMode = GM_COMPATIBLE;
    int arcDirection = AD_COUNTERCLOCKWISE;
    FLOAT miterLimit = 10.0f;
    POINT brushOrg{0, 0};
    POINT position{0, 0};
    int mapMode = MM_TEXT;
    POINT windowOrg{0, 0}, viewportOrg{0, 0};
    SIZE windowExt{1, 1}, viewportExt{1, 1};
    std::shared_ptr<PenObject> pen;
    std::shared_ptr<BrushObject> brush;
    std::shared_ptr<FontObject> font;
    HGDIOBJ penHandle = nullptr, brushHandle = nullptr, fontHandle = nullptr;
    std::optional<Region> clip;  // device coordinates; none: the whole surface
    UINT boundsFlags = DCB_DISABLE;
    RECT bounds{0, 0, 0, 0};
};

// One enabled driver instance: what the engine holds between
// DrvEnablePDEV and DrvDisablePDEV.
struct Instance {
    std::shared_ptr<eng::Device> device;
    HDEV hdev = nullptr;
    HSURF hsurf = nullptr;
    std::shared_ptr<eng::Surface> surface;
    std::shared_ptr<eng::Palette> palette;
    std::vector<BYTE> devmode;  // the writable copy the driver got
};

struct Dc : GdiObject {
    Dc() : GdiObject(OBJ_DC) {}
    std::recursive_mutex lock;
    HDC handle = nullptr;
    bool ic = false;
    std::u16string printerName, driverName;
    HANDLE printer = nullptr;
    std::shared_ptr<DriverModule> driver;
    HMODULE uiModule = nullptr;
    PFN_DrvDocumentEvent documentEvent = nullptr;
    std::unique_ptr<Instance> instance;

    // Document state.
    bool docStarted = false;
    bool pageOpen = false;
    int inStartPageEvent = 0;
    DWORD jobId = 0;
    std::u16string docName;

    DcState state;
    std::vector<DcState> saved;

    // Memory DCs and DCs over a caller's raster: no driver, the engine's
    // software raster draws on the selected bitmap.
    bool raster = false;
    bool fixedSurface = false;  // over a caller's raster: no bitmap can be selected
    std::shared_ptr<BitmapObject> bitmap;
    HGDIOBJ bitmapHandle = nullptr;

    // Path bracket.
    bool pathOpen = false;
    bool pathDone = false;
    eng::PathStore path;
    std::optional<POINT> pathLast;  // logical end of the open figure

    // One clip object for the DC's life, so its iUniq stays while what it
    // shows stays.
    eng::ClipObj clipObj;
    // Path and brush objects lent to drawing calls in turn (a call holds a
    // few at once), kept so that no call makes and registers its own.
    std::vector<std::unique_ptr<eng::PathObj>> lentPaths;
    std::vector<std::unique_ptr<eng::BrushObj>> lentBrushes;
    // Path stores the drawing calls build their paths in, lent the same way.
    struct KeptStore {
        eng::PathStore store;
        std::vector<eng::PathStore::Figure> flat;
        bool lent = false;
    };
    std::vector<std::unique_ptr<KeptStore>> keptStores;

    template <class F>
    F Fn(ULONG index) const {
        return instance && instance->device ? instance->device->Fn<F>(index) : nullptr;
    }
    SURFOBJ* Surf() const { return instance && instance->surface ? &instance->surface->so : nullptr; }
    FLONG Hooks() const { return instance && instance->surface ? instance->surface->hooks : 0; }
    int DocumentEvent(int event, ULONG cbIn, PVOID pvIn, ULONG cbOut, PVOID pvOut);
};

std::shared_ptr<Dc> FindDc(HDC hdc);

// The printer lifecycle functions that drawing and escapes share.
int DoStartPage(Dc& dc);
// A new DC's state: stock pen, brush and font selected.
void SelectDefaults(DcState& s);

}  // namespace gdi

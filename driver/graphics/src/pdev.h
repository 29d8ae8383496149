// The graphics driver's instance: one per device context, allocated zeroed
// from its own private heap, which owns it and every heap block it uses.
// Drawing code receives it as the device handle of the surface.
#pragma once

#include <cstddef>

#include "displaylist/display_list.h"
#include "korv/driver_devmode.h"
#include "korv/models.h"
#include "korv/paper_table.h"
#include "korv/printer_data.h"
#include "windows.h"
#include "win/ddi.h"

#include "geometry.h"

// 'ZUDD' as one multi-character value.
#define PDEV_SIGNATURE 0x5A554444u

// dwState bits.
#define PDEV_DOC_STARTED 0x00000004u
#define PDEV_PAGE_OPEN 0x00008000u
#define PDEV_RESET_CONTINUES 0x00100000u
#define PDEV_OVERLAY_PAGE_STARTED 0x00400000u

#define PDEV_FORM_NAME_CHARS 32

// Brush and raster-operation defaults of the pending-blit and last-fill state.
#define PDEV_NO_PENDING_ROP3 0xCC
#define PDEV_NO_PENDING_BRUSH 0x8140
#define PDEV_FIRST_FILL_ROP 0xF0

// Band heights in rows.
#define BAND_HEIGHT_600 104
#define BAND_HEIGHT_OTHER 208

// Objects of the document and the sheet; made and owned by the document,
// page and band-store code.
class ResourceStore;
class BandList;
class JobStream;
class GlyphCache;

class PDEV final : public DisplayListHost {
public:
    // DisplayListHost over the instance's heap and global memory.
    void* AllocZeroed(size_t bytes) override;
    void* Alloc(size_t bytes) override;
    void FreeHeap(void* p) override;
    void* AllocGlobal(size_t bytes) override;
    void FreeGlobal(void* p) override;
    void SetOutOfMemory() override { bOutOfMemory = 1; }
    BOOL IsOutOfMemory() const override { return bOutOfMemory != 0; }
    WORD SheetSerial() const override { return static_cast<WORD>(cPagesStarted); }
    RplBlock* FindBandBlock(WORD band) override;

    DWORD dwSignature;
    HANDLE hHeap;
    HANDLE hPrinter;
    HMODULE hModule;
    HDEV hdev;
    DWORD dwState;
    DRIVER_DEVMODE dm;
    DWORD cPagesStarted;
    ULONG ulLogicalDpi;
    PAPER_GEOMETRY pagePaper;
    DWORD dwAppFlags;
    DWORD dwCollate;
    SHORT wModel;
    DWORD bLandscape;
    SHORT wResolution;
    SHORT wCopies;
    DWORD dwDefaultSource;
    DWORD dwSourceA;
    DWORD dwSourceB;
    SHORT wBandHeight;
    SHORT wHalftoning;
    BYTE* pHalftoneData;  // one entry of the halftone data file, heap
    SHORT wBrightness256;
    SHORT wContrast;
    SHORT wScale;
    SHORT wImageRefinement;
    DWORD dwTonerSaver;
    DWORD dwHalftone;
    SHORT wTonerDensity;
    DWORD dwStyleDenominator;
    HPALETTE hPalette;
    HSURF hSurface;
    ResourceStore* pResourceStore;  // global memory, DrvStartDoc .. DrvEndDoc
    BandList* pBandList;            // the sheet being recorded
    DWORD bOutOfMemory;
    BYTE bPendingRop3;
    WORD wPendingBrush;
    DWORD dwCurrentRop4;
    WCHAR szFormName[PDEV_FORM_NAME_CHARS];
    DWORD bFillBlack;
    BYTE bLastFillRop;
    DWORD dwLastFillClip;
    DWORD dwSignature2;
    SHORT wDuplex;
    DWORD dwEmfSpoolingOff;
    DWORD dwPrinterNoCheck;
    DWORD dwNoPaperCheck;
    BYTE bOverlay;
    PAPER_GEOMETRY outputPaper;
    SHORT wOutputLength;
    SHORT wNupCode;
    SHORT wNupOrder;
    SHORT wPagesPerSheet;
    DWORD bSheetLandscape;
    SHORT wOutputCx;
    SHORT wOutputCy;
    JobStream* pJobStream;

    // Beyond the documented fields.
    DWORD cbHalftoneData;    // bytes at pHalftoneData (whole 134-byte records)
    DWORD dwReservedOption;  // dwReservedOption of the settings copy
    GlyphCache* pGlyphCache; // glyphs drawn lately, heap (made on the first text)
};

typedef PDEV* PPDEV;

BOOL IsValidPdev(const PDEV* ppdev);
// The instance behind a surface handed to a drawing entry; null (and
// ERROR_INVALID_PARAMETER) when the surface or its instance is not valid.
PDEV* PdevFromSurface(SURFOBJ* pso);
PDEV* PdevFromHandle(DHPDEV dhpdev);

// ---- Process-wide state --------------------------------------------------

void ProcessAttach(HMODULE hModule);
void ProcessDetach();
void DriverEnabled();
void DriverDisabled();
HMODULE DriverModule();
// Held around every renderer call (band rendering).
CRITICAL_SECTION* RendererLock();
// Held while the halftone data file is mapped; null outside
// DrvEnableDriver .. DrvDisableDriver.
CRITICAL_SECTION* HalftoneFileLock();

// ---- Shared helpers -------------------------------------------------------

// Zeroed bytes from the heap; a failure marks the instance (when given) out
// of memory.
void* AllocZeroed(HANDLE hHeap, SIZE_T bytes, PDEV* ppdev);
// A read-only view of a whole file; the file and mapping handles are closed
// at once, the view stays until UnmapViewOfFile(*ppView). pcbSize may be null.
BOOL MapFileReadOnly(LPCWSTR pPath, void** ppView, const BYTE** ppBase, DWORD* pcbSize);

#define CUR_DEV_HT_INFO_SIZE 132
// "CurDevHTInfo" printer data, exactly 132 bytes.
BOOL ReadCurDevHTInfo(HANDLE hPrinter, BYTE* pBuffer);
ULONG DefaultHalftonePatternSize(ULONG xDpi, ULONG yDpi, BOOL bReduce);

// ---- Instance set-up ------------------------------------------------------

BOOL InitPdevFromDevmode(PDEV* ppdev, const DEVMODEW* pdmApp, LPCWSTR pDeviceName);
// Negative (DMRES_*) qualities of the source become 300 or 600 dpi in the target.
void NormalizeResolution(PDEVMODEW pdmTarget, const DEVMODEW* pdmSource);
BOOL FillDefaultDevmodeGd(HMODULE hModule, PDRIVER_DEVMODE pdm, LPCWSTR pDeviceName, BOOL bMetric);
BOOL MergeDevmodeGd(HMODULE hModule, PDRIVER_DEVMODE pdm, const DEVMODEW* pdmIn, BOOL bMetric);
BOOL FillGdiInfo(PDEV* ppdev, ULONG cjCaps, ULONG* pdevcaps);
BOOL FillDevInfo(PDEV* ppdev, ULONG cjDevInfo, DEVINFO* pdi);

// ---- Halftone data file ---------------------------------------------------

#define IDS_HALFTONE_FILE_GROUP1 101
#define IDS_HALFTONE_FILE_OTHER 102
#define HALFTONE_RECORD_SIZE 134
#define HALFTONE_RECORDS_600 264
#define HALFTONE_RECORDS_300 72

BOOL BuildDataFilePath(PDEV* ppdev, UINT stringId, LPCWSTR pSubPath, LPCWSTR pDataFile,
                       LPWSTR pOut);
BOOL LoadHalftoneData(PDEV* ppdev);
// Entry of the file for a resolution and halftoning mode (0..3).
DWORD HalftoneEntryIndex(SHORT resolution, SHORT halftoning);
// Validates a whole file image and answers its entry; FALSE for a damaged file.
BOOL FindHalftoneEntry(const BYTE* pFile, DWORD cbFile, DWORD index, DWORD minBytes,
                       DWORD* pOffset, DWORD* pSize);

// The model rows the engine serves, their hooks, and the translation
// between DEVMODE paper codes and the printer's own paper codes.
#pragma once

#include "korv/emon.h"
#include "windows.h"

struct EMON_ENGINE;
struct EMON_PAGE;

typedef void (*EMON_STATUS_HOOK)(EMON_ENGINE* engine);
typedef void (*EMON_PAGE_HOOK)(EMON_ENGINE* engine, const BYTE* setup);
typedef void (*EMON_SETUP_HOOK)(EMON_ENGINE* engine, BYTE* setup);
typedef BOOL (*EMON_SOURCES_HOOK)(EMON_ENGINE* engine, LPBYTE out, DWORD outSize, LPDWORD count);

struct EMON_MODEL_ROW {
    const char* pszModel1;  // device-ID model strings
    LPCWSTR pszDriver1;
    const char* pszModel2;
    LPCWSTR pszDriver2;
    WORD wSetupValue;  // what the graphics driver writes at offset 6 of the page setup; not read here
    EMON_STATUS_HOOK pfnStatus;
    EMON_PAGE_HOOK pfnPage;
    EMON_SETUP_HOOK pfnSource;
    EMON_SETUP_HOOK pfnCompanion;
    EMON_SOURCES_HOOK pfnSources;
};

struct EMON_PAPER_CODE {
    DWORD dwDevmodeCode;
    DWORD dwPrinterCode;
    LPCWSTR pszName;
};

// Ended by a row whose first model string is null.
extern const EMON_MODEL_ROW g_EmonModelRows[];
extern const EMON_PAPER_CODE g_EmonPaperCodes[];
extern const size_t g_EmonPaperCodeCount;

// The first row naming the driver (either driver name, any case), or null.
const EMON_MODEL_ROW* EmonFindModelRow(LPCWSTR driverName);
// True when the row's printers may use port types 5 and 6.
bool EmonRowTakesPortsFiveSix(const EMON_MODEL_ROW* row);

DWORD EmonPrinterPaperCode(DWORD devmodeCode);   // not found: the "User Defined" code
DWORD EmonDevmodePaperCode(DWORD printerCode);   // not found: 0
LPCWSTR EmonPaperName(DWORD printerCode);        // not found: "User Defined"

// Geometry of a page from its setup packet (300-dpi dots after the shifts).
struct EMON_PAGE_GEOMETRY {
    DWORD dwPaperCode;
    DWORD dwWidth;
    DWORD dwHeight;
};
EMON_PAGE_GEOMETRY EmonPageGeometry(const BYTE* setup);

// Setup packet offsets the hooks and the geometry read.
inline constexpr size_t EMON_SETUP_PAPER = 8;
inline constexpr size_t EMON_SETUP_SOURCE = 10;
inline constexpr size_t EMON_SETUP_COMPANION = 11;
inline constexpr size_t EMON_SETUP_RESOLUTION = 17;
inline constexpr size_t EMON_SETUP_WIDTH = 34;
inline constexpr size_t EMON_SETUP_HEIGHT = 36;
inline constexpr size_t EMON_SETUP_MIN_SIZE = 38;

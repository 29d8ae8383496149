// The driver's print-settings record: the public device mode followed by
// the driver's private part, 1452 bytes. Applications, the spooler, spool
// files and profiles carry it, so every offset here is a stored format.
#pragma once

#include <cstddef>

#include "win/gdi.h"

// Written and compared as one 32-bit multi-character value, so the four
// letters lie in memory as 'V', 'R', 'O', 'K'.
#define DEVMODE_PRIVATE_SIGNATURE 0x4B4F5256u  // 'KORV'

#define DRIVER_DEVMODE_SPEC_VERSION 0x0401
#define DRIVER_DEVMODE_DRIVER_VERSION 0x0500
#define DRIVER_DEVMODE_PUBLIC_SIZE 220
#define DRIVER_DEVMODE_PRIVATE_SIZE 1232
#define DRIVER_DEVMODE_SIZE (DRIVER_DEVMODE_PUBLIC_SIZE + DRIVER_DEVMODE_PRIVATE_SIZE)

// The older 3.51 form that DrvConvertDevMode can produce.
#define DEVMODE_351_SPEC_VERSION 0x0320
#define DEVMODE_351_PUBLIC_SIZE 188
#define DEVMODE_351_DRIVER_VERSION 0x0350
#define DEVMODE_351_PRIVATE_SIZE 112

// Paper codes of the three user-defined forms and the user paper.
#define PAPER_CODE_FORM1 580
#define PAPER_CODE_FORM2 581
#define PAPER_CODE_FORM3 582
#define PAPER_CODE_USER 256
#define PAPER_CODE_INDEX_CARD 570

#define CUSTOM_FORM_SLOTS 3
#define CUSTOM_FORM_NAME_CHARS 128

#pragma pack(push, 1)

typedef struct _CUSTOM_FORM_SLOT {
    WORD cx;
    WORD cy;
    WORD unit;  // 0 = 0.1 mm, 1 = 1/1000 inch
    WORD reserved;
    LONG left;  // imageable area, 0.1 mm
    LONG top;
    LONG right;
    LONG bottom;
    WCHAR name[CUSTOM_FORM_NAME_CHARS];
} CUSTOM_FORM_SLOT, *PCUSTOM_FORM_SLOT;

typedef struct _DEVMODE_PRIVATE {
    DWORD dwSignature;
    DWORD reserved4;
    COLORADJUSTMENT caColorAdjustment;
    SHORT wHalftoning;  // 0 Smooth, 1 Pattern 1, 2 Pattern 2
    SHORT wBrightness;  // 10..90, 50 neutral
    SHORT wContrast;
    SHORT wImageRefinement;  // 2 on, 1 off
    SHORT wModel;
    SHORT reserved42;
    DWORD dwBidi;
    DWORD reserved48;
    DWORD reserved52;
    DWORD dwTonerSaver;
    DWORD reserved60;
    DWORD dwHalftone;
    SHORT wTonerDensity;  // 0, 15, 31, 47, 63
    SHORT wOutputPaperIndex;
    SHORT wLastPaperSize;
    SHORT reserved74;
    CUSTOM_FORM_SLOT aCustomForms[CUSTOM_FORM_SLOTS];
    DWORD dwEmfSpoolingOff;
    DWORD dwFitToOutputSize;
    DWORD dwManualScaling;
    SHORT wPagesPerSheet;  // index 0..4 = 1, 2, 4, 8, 9 pages per sheet
    SHORT wOrder2Up;
    SHORT wOrder4Up;
    SHORT wOrder8Up;
    SHORT wOrder9Up;
    SHORT reserved938;
    DWORD dwReservedOption;
    DWORD dwPrinterNoCheck;
    DWORD dwNoPaperCheck;
    DWORD dwAppFlags;
    BYTE bOverlay;
    BYTE reserved957;
    BYTE reserved958;
    BYTE reserved959;
    SHORT reserved960;
    SHORT reserved962;
    SHORT reserved964;  // 600 in a default record
    SHORT reserved966;  // 600 in a default record
    BYTE reserved968;
    BYTE reserved969[256];
    BYTE reserved1225;
    SHORT wManualScale;
    SHORT wUserPaperCode;
    SHORT reserved1230;
} DEVMODE_PRIVATE, *PDEVMODE_PRIVATE;

typedef struct _DRIVER_DEVMODE {
    DEVMODEW dmPublic;
    DEVMODE_PRIVATE dmPrivate;
} DRIVER_DEVMODE, *PDRIVER_DEVMODE;

#pragma pack(pop)

static_assert(sizeof(CUSTOM_FORM_SLOT) == 280);
static_assert(offsetof(CUSTOM_FORM_SLOT, left) == 8);
static_assert(offsetof(CUSTOM_FORM_SLOT, name) == 24);

static_assert(sizeof(DEVMODE_PRIVATE) == DRIVER_DEVMODE_PRIVATE_SIZE);
static_assert(offsetof(DEVMODE_PRIVATE, caColorAdjustment) == 8);
static_assert(offsetof(DEVMODE_PRIVATE, wHalftoning) == 32);
static_assert(offsetof(DEVMODE_PRIVATE, wModel) == 40);
static_assert(offsetof(DEVMODE_PRIVATE, dwBidi) == 44);
static_assert(offsetof(DEVMODE_PRIVATE, dwTonerSaver) == 56);
static_assert(offsetof(DEVMODE_PRIVATE, dwHalftone) == 64);
static_assert(offsetof(DEVMODE_PRIVATE, wTonerDensity) == 68);
static_assert(offsetof(DEVMODE_PRIVATE, wLastPaperSize) == 72);
static_assert(offsetof(DEVMODE_PRIVATE, aCustomForms) == 76);
static_assert(offsetof(DEVMODE_PRIVATE, dwEmfSpoolingOff) == 916);
static_assert(offsetof(DEVMODE_PRIVATE, wPagesPerSheet) == 928);
static_assert(offsetof(DEVMODE_PRIVATE, wOrder9Up) == 936);
static_assert(offsetof(DEVMODE_PRIVATE, dwReservedOption) == 940);
static_assert(offsetof(DEVMODE_PRIVATE, dwAppFlags) == 952);
static_assert(offsetof(DEVMODE_PRIVATE, bOverlay) == 956);
static_assert(offsetof(DEVMODE_PRIVATE, reserved964) == 964);
static_assert(offsetof(DEVMODE_PRIVATE, reserved969) == 969);
static_assert(offsetof(DEVMODE_PRIVATE, reserved1225) == 1225);
static_assert(offsetof(DEVMODE_PRIVATE, wManualScale) == 1226);
static_assert(offsetof(DEVMODE_PRIVATE, wUserPaperCode) == 1228);
static_assert(sizeof(DRIVER_DEVMODE) == DRIVER_DEVMODE_SIZE);
static_assert(offsetof(DRIVER_DEVMODE, dmPrivate) == DRIVER_DEVMODE_PUBLIC_SIZE);

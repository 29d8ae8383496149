// The job stream that the graphics driver writes to the spooler and the
// engine reads page by page: records headed by a 16-bit operation and a
// 16-bit length (the whole record), every field little-endian. The band
// payloads inside BAND_DATA_PACKETs are bandcodec/band_compression.h.
//
// A document: JOB_HEADER_RECORD; per sheet PAGE_HEADER_RECORD,
// PAGE_SETUP_PACKET, PAGE_DATA_BEGIN_PACKET, the band data packets (every
// band, the 3-line tail, then "@B" alone), PAGE_DATA_END_PACKET,
// PAGE_END_RECORD; then JOB_END_RECORD. A settings reset inside a document
// adds a JOB_HEADER_RECORD between sheets.
#pragma once

#include <bit>
#include <cstddef>

#include "win/types.h"

static_assert(std::endian::native == std::endian::little, "job stream records are laid out little-endian");

// Record operations.
inline constexpr WORD JSR_JOB_HEADER = 1;
inline constexpr WORD JSR_PAGE_HEADER = 2;
inline constexpr WORD JSR_JOB_END = 3;
inline constexpr WORD JSR_PAGE_END = 4;
// Printer packets carried in the stream.
inline constexpr WORD JSP_PAGE_SETUP = 0xD0A0;
inline constexpr WORD JSP_PAGE_DATA_BEGIN = 0xD0A1;
inline constexpr WORD JSP_PAGE_DATA_END = 0xD0A2;
inline constexpr WORD JSP_BAND_DATA = 0xC0A0;

inline constexpr DWORD JOB_HEADER_MAGIC = 0xFADEDACE;  // kind marker; no reader checks it

// Job flags (JOB_HEADER_RECORD.dwFlags).
inline constexpr DWORD JHF_RESERVED0 = 1u << 0;  // always 0
inline constexpr DWORD JHF_PRINTER_NO_CHECK = 1u << 1;
inline constexpr DWORD JHF_NO_PAPER_CHECK = 1u << 2;
inline constexpr DWORD JHF_OVERLAY = 1u << 3;
inline constexpr DWORD JHF_NUP = 1u << 4;  // more than one page per sheet

// Fixed values of the page setup packet.
inline constexpr WORD PSP_MODEL_VALUE = 420;
inline constexpr BYTE PSP_RESOLUTION_600 = 0x11;  // width and height shifts of 1
inline constexpr BYTE PSP_REFINEMENT_ON = 2;
// The sheet's raster carries this many blank lines after its bands.
inline constexpr WORD PSP_TAIL_LINES = 3;

// The one length of a raster line everywhere in a sheet (setup packet,
// rendered bands, blank bands, tail), from the line-width value v (the
// printable width minus 1 as the sheet lies in the printer): whole 32-bit
// words, never wider than (v + 31) / 8 bytes.
inline constexpr DWORD JobLineBytes(DWORD lineWidthValue) { return ((lineWidthValue + 31) / 8) & ~3u; }
// Pixels of a line that may carry ink.
inline constexpr DWORD JobLinePixels(DWORD lineWidthValue) {
    return lineWidthValue + 1 < JobLineBytes(lineWidthValue) * 8 ? lineWidthValue + 1
                                                                  : JobLineBytes(lineWidthValue) * 8;
}

#pragma pack(push, 1)

typedef struct _STREAM_RECORD_HEADER {
    WORD wOperation;
    WORD wLength;  // the whole record, these 4 bytes included
} STREAM_RECORD_HEADER;

typedef struct _JOB_HEADER_RECORD {
    STREAM_RECORD_HEADER hdr;  // JSR_JOB_HEADER, 24
    DWORD dwMagic;             // JOB_HEADER_MAGIC
    LONG lCopies;
    LONG lCollate;
    DWORD dwDuplex;
    DWORD dwFlags;             // JHF_*
} JOB_HEADER_RECORD;

typedef struct _PAGE_HEADER_RECORD {
    STREAM_RECORD_HEADER hdr;  // JSR_PAGE_HEADER, 100
    LONG lPaperCode;           // DEVMODE numbering; user forms 580-582
    WCHAR szPaperName[32];     // zero-terminated
    DWORD dwReserved72;
    DWORD dwPaperSource;
    DWORD dwReserved80;
    DWORD dwRepeatCount;       // 1
    DWORD adwReserved88[2];
    DWORD dwBlankMode;         // 0: the driver always sends the raster
} PAGE_HEADER_RECORD;

typedef struct _PAGE_SETUP_PACKET {
    STREAM_RECORD_HEADER hdr;  // JSP_PAGE_SETUP, 38
    WORD wDataSize32K;         // 0; filled in by the engine
    WORD wModelValue;          // PSP_MODEL_VALUE
    BYTE bPrinterPaper;        // 0; filled in by the engine
    BYTE bPrinterFlags;        // 0; set by the engine
    BYTE abSource[2];          // 0; handled by the engine
    BYTE bTonerDensity;        // 0, 15, 31, 47 or 63
    BYTE abFixed1F[3];         // 0x1F each
    BYTE bReserved16;
    BYTE bResolution;          // PSP_RESOLUTION_600 or 0
    BYTE bFixed3;              // 3
    BYTE abFixed1[3];          // 1 each
    BYTE bImageRefinement;     // PSP_REFINEMENT_ON or 0
    BYTE bTonerSaver;          // 1 or 0
    BYTE bHold;                // 0; set by the engine for some ports
    BYTE bReserved25;
    WORD wLeft;                // raster offset from the paper's left edge
    WORD wTop;                 // and from its top edge
    WORD wBytesPerLine;        // JobLineBytes
    WORD wLines;               // band rows + PSP_TAIL_LINES
    WORD wPaperWidth;
    WORD wPaperHeight;
} PAGE_SETUP_PACKET;

typedef struct _PAGE_END_RECORD {
    STREAM_RECORD_HEADER hdr;  // JSR_PAGE_END, 6
    BYTE bOutOfMemory;         // 1: the sheet lost content
    BYTE bReserved;
} PAGE_END_RECORD;

// PAGE_DATA_BEGIN_PACKET, PAGE_DATA_END_PACKET and JOB_END_RECORD are a
// header alone; a BAND_DATA_PACKET is a header followed by its payload.
typedef STREAM_RECORD_HEADER PAGE_DATA_PACKET;
typedef STREAM_RECORD_HEADER JOB_END_RECORD;
typedef STREAM_RECORD_HEADER BAND_DATA_PACKET_HEAD;

#pragma pack(pop)

static_assert(sizeof(STREAM_RECORD_HEADER) == 4);
static_assert(offsetof(STREAM_RECORD_HEADER, wLength) == 2);

static_assert(sizeof(JOB_HEADER_RECORD) == 24);
static_assert(offsetof(JOB_HEADER_RECORD, dwMagic) == 4);
static_assert(offsetof(JOB_HEADER_RECORD, lCopies) == 8);
static_assert(offsetof(JOB_HEADER_RECORD, lCollate) == 12);
static_assert(offsetof(JOB_HEADER_RECORD, dwDuplex) == 16);
static_assert(offsetof(JOB_HEADER_RECORD, dwFlags) == 20);

static_assert(sizeof(PAGE_HEADER_RECORD) == 100);
static_assert(offsetof(PAGE_HEADER_RECORD, lPaperCode) == 4);
static_assert(offsetof(PAGE_HEADER_RECORD, szPaperName) == 8);
static_assert(offsetof(PAGE_HEADER_RECORD, dwReserved72) == 72);
static_assert(offsetof(PAGE_HEADER_RECORD, dwPaperSource) == 76);
static_assert(offsetof(PAGE_HEADER_RECORD, dwReserved80) == 80);
static_assert(offsetof(PAGE_HEADER_RECORD, dwRepeatCount) == 84);
static_assert(offsetof(PAGE_HEADER_RECORD, adwReserved88) == 88);
static_assert(offsetof(PAGE_HEADER_RECORD, dwBlankMode) == 96);

static_assert(sizeof(PAGE_SETUP_PACKET) == 38);
static_assert(offsetof(PAGE_SETUP_PACKET, wDataSize32K) == 4);
static_assert(offsetof(PAGE_SETUP_PACKET, wModelValue) == 6);
static_assert(offsetof(PAGE_SETUP_PACKET, bPrinterPaper) == 8);
static_assert(offsetof(PAGE_SETUP_PACKET, bPrinterFlags) == 9);
static_assert(offsetof(PAGE_SETUP_PACKET, abSource) == 10);
static_assert(offsetof(PAGE_SETUP_PACKET, bTonerDensity) == 12);
static_assert(offsetof(PAGE_SETUP_PACKET, abFixed1F) == 13);
static_assert(offsetof(PAGE_SETUP_PACKET, bReserved16) == 16);
static_assert(offsetof(PAGE_SETUP_PACKET, bResolution) == 17);
static_assert(offsetof(PAGE_SETUP_PACKET, bFixed3) == 18);
static_assert(offsetof(PAGE_SETUP_PACKET, abFixed1) == 19);
static_assert(offsetof(PAGE_SETUP_PACKET, bImageRefinement) == 22);
static_assert(offsetof(PAGE_SETUP_PACKET, bTonerSaver) == 23);
static_assert(offsetof(PAGE_SETUP_PACKET, bHold) == 24);
static_assert(offsetof(PAGE_SETUP_PACKET, bReserved25) == 25);
static_assert(offsetof(PAGE_SETUP_PACKET, wLeft) == 26);
static_assert(offsetof(PAGE_SETUP_PACKET, wTop) == 28);
static_assert(offsetof(PAGE_SETUP_PACKET, wBytesPerLine) == 30);
static_assert(offsetof(PAGE_SETUP_PACKET, wLines) == 32);
static_assert(offsetof(PAGE_SETUP_PACKET, wPaperWidth) == 34);
static_assert(offsetof(PAGE_SETUP_PACKET, wPaperHeight) == 36);

static_assert(sizeof(PAGE_END_RECORD) == 6);
static_assert(offsetof(PAGE_END_RECORD, bOutOfMemory) == 4);
static_assert(offsetof(PAGE_END_RECORD, bReserved) == 5);

static_assert(JobLineBytes(4863) == 608 && JobLinePixels(4863) == 4864);
static_assert(JobLineBytes(32) == 4 && JobLinePixels(32) == 32);  // v a multiple of 32: cut to the words

// BAND_COMPRESSION: the printer's coding of 1-bit raster lines.
//
// Every line (W bytes, bit 7 = leftmost pixel, 1 = ink) is coded against the
// line before it: bytes equal to the previous line are skipped, the rest go as
// runs of one value or as literal bytes, and the value 0x43 is sent without a
// data byte. The graphics driver encodes its bands with CompressBand and
// WriteBlankBand; the engine decodes pages with the BAND_DECODER and codes
// lines again with CompressLine. docs/formats-bandcodec.md describes the codes.
#pragma once

#include "win/types.h"

// Primary codes.
inline constexpr BYTE BC_PAD = 0x40;            // nothing; opens every driver payload
inline constexpr BYTE BC_SAME_LINE = 0x41;      // rest of the line as the previous line
inline constexpr BYTE BC_END_OF_PAGE = 0x42;    // end of the page's raster
inline constexpr BYTE BC_IMPLICIT_BYTE = 0x43;  // sent without a data byte

// Runs and literals are at most 255 bytes long.
inline constexpr DWORD BC_MAX_RUN = 255;
// The encoder's working buffer.
inline constexpr DWORD BC_BUFFER_SIZE = 32768;
// A payload is closed after the first line that brings it to this size.
inline constexpr DWORD BC_PAYLOAD_CLOSE = 31456;
// The largest payload a band packet may carry: the engine merges packets of
// up to 0x7F00 bytes including their 4-byte heads.
inline constexpr DWORD BC_MAX_PAYLOAD = 0x7F00 - 4;
// The payload that ends a page's raster: "@B".
inline constexpr BYTE BC_END_OF_PAGE_PAYLOAD[2] = {BC_PAD, BC_END_OF_PAGE};

// No code covers fewer than half its own bytes, so a line never codes to more
// than twice its length.
inline constexpr DWORD BcMaxCodedLine(DWORD cbLine) { return 2 * cbLine; }
// The longest line that always fits one payload with its leading and closing pad.
inline constexpr DWORD BC_MAX_LINE_BYTES = (BC_MAX_PAYLOAD - 2) / 2;

static_assert(BC_MAX_PAYLOAD <= BC_BUFFER_SIZE);
static_assert(BC_PAYLOAD_CLOSE < BC_MAX_PAYLOAD);
static_assert(sizeof(BC_END_OF_PAGE_PAYLOAD) == 2);

// Receives one finished payload: starts with BC_PAD, even length, whole lines
// only. FALSE stops the encoder, which then writes nothing more.
typedef BOOL (*BC_PAYLOAD_WRITER)(void* pContext, const BYTE* pPayload, DWORD cbPayload);

// The encoder's state: one open payload in a fixed buffer.
struct BAND_COMPRESSION {
    BC_PAYLOAD_WRITER pfnWritePayload;
    void* pWriterContext;
    DWORD cbPayload;  // bytes of the open payload
    BYTE abBuffer[BC_BUFFER_SIZE];
};

void InitBandCompression(BAND_COMPRESSION* pbc, BC_PAYLOAD_WRITER pfnWrite, void* pContext);

// Length of the literal that starts at position a of a line (at most cbMax
// bytes): it stops before a 0x43, before a run, and before bytes worth
// skipping against the previous line (none when pPrevious is null).
DWORD FindLiteralRun(const BYTE* pLine, const BYTE* pPrevious, DWORD cbLine, DWORD a, DWORD cbMax);

// Codes one line against pPrevious (null: the line has no previous line) into
// pOut. Returns the coded length, or 0 when it does not fit in cbOut bytes
// (nothing beyond pOut + cbOut is ever written; bytes past the coded length
// within cbOut may be). A line of 0 bytes codes to 0.
DWORD CompressLine(const BYTE* pLine, const BYTE* pPrevious, DWORD cbLine, BYTE* pOut, DWORD cbOut);

// Codes cRows rows of cbLine bytes (stored one after another) as payloads;
// the first row has no previous line. FALSE when the writer failed or a row
// is too long for any payload. Nothing is written when cbLine or cRows is 0.
BOOL CompressBand(BAND_COMPRESSION* pbc, const BYTE* pRows, DWORD cbLine, DWORD cRows);

// A band of cLines white lines of cbLine bytes as one payload (more when it
// is very tall). Nothing is written when cbLine or cLines is 0.
BOOL WriteBlankBand(BAND_COMPRESSION* pbc, DWORD cbLine, DWORD cLines);

// Decoder ------------------------------------------------------------------

enum BC_DECODE_STATUS {
    BC_DECODE_NEED_DATA = 0,  // every byte given was used; more may follow
    BC_DECODE_STOPPED,        // the line sink asked to stop
    BC_DECODE_END_OF_PAGE,    // BC_END_OF_PAGE was read
    BC_DECODE_BAD_DATA,       // a code reaches past the end of its line
};

// Receives every completed line (the decoder's line buffer, cbLine bytes, or
// the kept window of it).
// FALSE stops decoding after this line.
typedef BOOL (*BC_LINE_SINK)(void* pContext, DWORD dwLine, const BYTE* pLine, DWORD cbLine);

// Decoding state; data may arrive in pieces of any size (codes and lines may
// continue across packets).
struct BAND_DECODER {
    BYTE* pLine;        // caller's buffer: bytes [dwFirst, dwEnd) of the current line
    DWORD cbLine;
    DWORD dwFirst;      // the window of every line that is kept: all of it unless
    DWORD dwEnd;        // set by InitBandWindowDecoder
    DWORD dwPosition;   // next byte of the line that a code touches
    DWORD cLines;       // lines completed
    BYTE bState;        // what the next byte is (code, sub-code, run value, literal)
    BYTE fEndAtWindow;  // a line counts as complete once a code reaches dwEnd (the
                        // reader skips the rest of its codes itself); needs dwEnd > 0
    BYTE bReserved[2];
    DWORD cPrefix;      // N of a long prefix waiting for its sub-code
    DWORD cRun;         // run length waiting for its data byte
    DWORD cLiteral;     // literal bytes still to come
};

// Starts a page: the line buffer is cleared, so the first line is coded
// against white.
void InitBandDecoder(BAND_DECODER* pbd, BYTE* pLineBuffer, DWORD cbLine);

// As InitBandDecoder, but only the bytes [dwFirst, dwEnd) of every line are
// kept: pWindow holds dwEnd - dwFirst bytes, and the sink gets them (with
// that length) for every line. Codes are still checked against the whole
// line. Needs dwFirst <= dwEnd <= cbLine.
void InitBandWindowDecoder(BAND_DECODER* pbd, BYTE* pWindow, DWORD cbLine, DWORD dwFirst, DWORD dwEnd);

// Decodes cbData bytes. *pcbUsed (optional) gets the bytes used: all of them
// for BC_DECODE_NEED_DATA, up to and including the byte that stopped it
// otherwise. After BC_DECODE_BAD_DATA the decoder must not be fed again.
BC_DECODE_STATUS DecodeBandData(BAND_DECODER* pbd, const BYTE* pData, DWORD cbData, DWORD* pcbUsed,
                                BC_LINE_SINK pfnSink, void* pContext);

// TRUE when the decoder stands between lines with no code half read.
BOOL BandDecoderAtLineStart(const BAND_DECODER* pbd);

// Decodes the first cLines lines of band data (payloads laid end to end) into
// pOut (cLines x cbLine bytes). FALSE when the data is corrupt, ends early or
// ends the page early; pOut is then partly written but never overrun.
BOOL DecodeBand(const BYTE* pData, DWORD cbData, DWORD cbLine, DWORD cLines, BYTE* pOut);

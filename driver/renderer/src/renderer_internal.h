// The renderer's own records, process-wide drawing state and internal
// routines. Everything here is hidden inside ZUDRENN.DLL.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "renderer/zudrenn.h"
#include "win/memory.h"

// The expanded pattern and the aligned source row of a blit live in the
// work area; it grows with the widest band seen.
typedef struct _HRE_WORK_AREA {
    DWORD cbRow;       // bytes of one expanded pattern row (and of the source row)
    BOOL bPatternValid;  // the expanded rows hold the current pattern
    BYTE* pbPattern;   // 32 rows of cbRow bytes
    BYTE* pbSource;    // cbRow bytes
    LONG alFirst[32];  // bytes alFirst[r] .. alLast[r] of expanded row r hold the pattern
    LONG alLast[32];
    // Whether the current pattern is one byte everywhere (and which), once
    // a run of spans has asked; forgotten when the pattern changes.
    BOOL bSolidKnown;
    BOOL bSolid;
    BYTE bSolidByte;
} HRE_WORK_AREA;

typedef struct _HRE_RENDER_STATE {
    HRE_WORK_AREA* lpWork;
    const BYTE* lpBitmapHeader;  // current bitmap resource (12-byte header)
    const BYTE* lpBitmapRows;
    DWORD cbBitmapRows;          // bytes available at lpBitmapRows
    BYTE abPattern[PATTERN_BYTES];
    const HRE_RESDIR_SLOT* lpFont;
    SHORT sX, sY;
    BYTE* lpBand;
    DWORD adwBandRect[4];
    SHORT sX2;
    BYTE ubStyle;
    WORD wStylePhase;
    // Which pattern is current: the white and hollow built-ins change how
    // lines and raster operations behave.
    const HRE_RESDIR_SLOT* lpPatternSlot;
} HRE_RENDER_STATE;

typedef struct _HRE_HANDLE {
    HANDLE hSelf;  // a block that does not start with its own handle is refused
    WORD wFlags;
    WORD wResDirSize;
    HRE_RESDIR_SLOT* lpResDir;
    WORD wBuiltinDirSize;
    HRE_RESDIR_SLOT* lpBuiltinDir;
    HRE_RPL_NODE* lpQueueHead;
    HRE_RPL_NODE* lpQueueTail;
    HRE_RENDER_STATE* lpState;
    // The descriptors a resource written again gave up, kept for the next
    // one (a driver writes a sheet's resources again for every band).
    HRE_PART* lpSpareParts;
    DWORD cSpareParts;
} HRE_HANDLE;

static_assert(offsetof(HRE_HANDLE, hSelf) == 0);

// ---------------------------------------------------------------------------
// Renderer memory: moveable, zero-filled global memory, locked for its
// whole life and freed through its address.

void* REAlloc(size_t bytes);
void REFree(void* p);

// ---------------------------------------------------------------------------
// Process-wide drawing state of the execution in progress (one at a time).

extern HRE_RENDER_STATE* lpgREState;
extern WORD PRT_Max_X;              // band width in pixels
extern WORD PRT_Max_Y;              // band height in rows
extern DWORD PRT_BytesPerScanLine;
extern BYTE* PRT_FrameStart;
extern BYTE ubRP_RawRop;            // ROP3 byte as the records set it
extern BYTE ubRP_Rop;               // prepared operation, ink polarity
extern UINT uiRP_PatternPhase;      // first row of the block AND 31
extern const HRE_PART* lpgPatternTable;  // built-in grey table in use

// Built-in directory slots the drawing code recognises.
const HRE_RESDIR_SLOT* BuiltinSlot(const HRE_HANDLE* h, WORD id);

// ---------------------------------------------------------------------------
// Resources.

// Whether descriptors hold a well-formed resource of their kind (1-3):
// every byte the renderer will read lies inside a part.
BOOL IsValidResource(const HRE_PART* parts, DWORD count);
// Whether descriptors hold a record block the interpreter can read safely.
BOOL IsValidRecordBlock(const HRE_PART* parts, DWORD count);

const HRE_RESDIR_SLOT* lprhMAPuid(const HRE_HANDLE* h, DWORD id);
BOOL SelectResource(const HRE_RESDIR_SLOT* slot);

// ---------------------------------------------------------------------------
// Interpreter.

void DoRPL(HRE_HANDLE* h, const HRE_RPL_NODE* node);
void RP_NewRop(BYTE rop, const HRE_RESDIR_SLOT* pattern);
extern const BYTE aubRP_NullBrushRopTranslate[256];
// Prepared operation for a ROP3 byte: the same operation for ink bits.
BYTE RP_PrepareRop(BYTE rop);

// ---------------------------------------------------------------------------
// Blits.

// Masks of the pixels of a row word: the eight band bytes from a row's
// first drawn byte loaded as one host word (the first byte lowest), bit
// 0x80 of the first byte its first pixel. Head mask a keeps pixels a .. 63,
// tail mask b keeps pixels 0 .. b.
namespace rp_masks {
constexpr uint64_t HostOrder(uint64_t v) { return __builtin_bswap64(v); }
constexpr std::array<uint64_t, 8> MakeHeads() {
    std::array<uint64_t, 8> m{};
    for (unsigned a = 0; a < 8; ++a) m[a] = HostOrder(~uint64_t{0} >> a);
    return m;
}
constexpr std::array<uint64_t, 64> MakeTails() {
    std::array<uint64_t, 64> m{};
    for (unsigned b = 0; b < 64; ++b) m[b] = HostOrder(~uint64_t{0} << (63 - b));
    return m;
}
inline constexpr std::array<uint64_t, 8> kHead = MakeHeads();
inline constexpr std::array<uint64_t, 64> kTail = MakeTails();
}  // namespace rp_masks

// Pixels left .. right - 1 of a band row (0 <= left < right <= the band's
// width) set to ink, one byte repeated. When the pixels lie within the
// eight bytes from the first one drawn and the row holds those bytes (all
// but the widest spans and those at the row's right end), the bytes are
// read, masked and written as one word: no loop and no branch on how many
// bytes the span covers. Bytes of the word outside the span are written
// back as they were read.
inline void RP_PaintSolidRow(BYTE* row, DWORD stride, LONG left, LONG right, BYTE ink) {
    const LONG j0 = left >> 3, last = right - 1 - 8 * j0;  // the span's last pixel, from byte j0
    BYTE* d = row + j0;
    if (last < 64 && static_cast<DWORD>(j0) + 8 <= stride) {
        const uint64_t m = rp_masks::kHead[left & 7] & rp_masks::kTail[last];
        uint64_t v;
        std::memcpy(&v, d, sizeof v);
        v = (v & ~m) | (uint64_t{0x0101010101010101} * ink & m);
        std::memcpy(d, &v, sizeof v);
        return;
    }
    const BYTE m0 = static_cast<BYTE>(0xFF >> (left & 7)), m1 = static_cast<BYTE>(0xFF << (7 - ((right - 1) & 7)));
    const LONG n = last >> 3;  // the last byte, from byte j0
    if (n == 0) {
        const BYTE m = m0 & m1;
        d[0] = static_cast<BYTE>((d[0] & ~m) | (ink & m));
        return;
    }
    d[0] = static_cast<BYTE>((d[0] & ~m0) | (ink & m0));
    std::memset(d + 1, ink, static_cast<size_t>(n - 1));
    d[n] = static_cast<BYTE>((d[n] & ~m1) | (ink & m1));
}

// Paints width x rows at band (x, y): each pixel becomes bit (4P + 2S + D)
// of op. Source bit (k + px - x) of row (py - y) feeds pixel (px, py);
// source rows are words x 4 bytes. Clips to the band. Memory up to
// readable (when past the rows' end) may be read and ignored, so that
// narrow rows are read a word at a time to the last.
void RP_BITMAP1TO1(LONG k, LONG y, LONG x, LONG words, LONG rows, LONG width, const BYTE* source,
                   const BYTE* pattern, BYTE op, const BYTE* readable = nullptr);
// Copies bits k .. k + n - 1 of bytes to (x, y), (x, y - 1), ...; answers
// the bytes covered.
// One row of the current pattern under the prepared operation, as
// RP_BITMAP1TO1 fills it without a source.
void RP_FillSpan(LONG x, LONG y, LONG width);
// RP_FillSpan for a run of spans with no other record between them: the
// operation, pattern and band stay the same, so what they give is looked
// up once (RP_BeginSpans) and each span only clips and paints its row.
struct RP_SPAN_FILL {
    using RowFn = void (*)(BYTE* dst, const BYTE* pat, const BYTE* src, LONG last, BYTE m0, BYTE m1);
    BYTE* pbFrame;
    DWORD cbStride;
    LONG lMaxX, lMaxY;
    DWORD uiPhase;
    RowFn fn;
    HRE_WORK_AREA* work;
    const BYTE* pbPattern;  // the pattern expanded on demand; null when the operation uses none
    // A pattern copy of one byte everywhere (black, white, a solid grey
    // level): every row is that byte, stored without the row routine.
    bool bSolid;
    BYTE bSolidByte;

    void Fill(LONG x, LONG y, LONG width) const {
        if (y < 0 || y >= lMaxY) return;
        const LONG left = x > 0 ? x : 0, right = x + width < lMaxX ? x + width : lMaxX;
        if (right <= left) return;
        const LONG j0 = left >> 3, j1 = (right - 1) >> 3;
        if (bSolid) {
            RP_PaintSolidRow(pbFrame + static_cast<size_t>(y) * cbStride, cbStride, left, right, bSolidByte);
            return;
        }
        const DWORD row = (static_cast<DWORD>(y) + uiPhase) & 31;
        const BYTE* pat = work->pbPattern + row * work->cbRow;
        if (pbPattern && !(j0 >= work->alFirst[row] && j1 <= work->alLast[row]))
            pat = RP_ExpandPatternRow(work, pbPattern, row, j0, j1);
        fn(pbFrame + static_cast<size_t>(y) * cbStride + j0, pat + j0, work->pbSource + j0, j1 - j0,
           static_cast<BYTE>(0xFF >> (left & 7)), static_cast<BYTE>(0xFF << (7 - ((right - 1) & 7))));
    }
    static const BYTE* RP_ExpandPatternRow(HRE_WORK_AREA* work, const BYTE* pattern, DWORD row, LONG j0, LONG j1);
};
void RP_BeginSpans(RP_SPAN_FILL* fill);
DWORD RP_BITMAPV(LONG y, LONG x, LONG k, LONG n, const BYTE* bytes);
// Makes the work area fit the current band; FALSE when memory runs out.
BOOL RP_PrepareWorkArea(HRE_RENDER_STATE* state, DWORD bytesPerRow);
void RP_PatternChanged();

// ---------------------------------------------------------------------------
// Lines.

// Run-slice record of a line; LONG fields so that lines across the whole
// 16-bit coordinate range walk correctly.
typedef struct _RP_SLICE {
    LONG xStart, yStart, xEnd, yEnd;
    LONG xSliceStep, ySliceStep;
    LONG xExtraStep, yExtraStep;
    LONG lErrorTerm;
    LONG lDownAdjust;
    LONG lUpAdjust;
    LONG lFirstRun;
    LONG lLastRun;
    LONG lMiddleRuns;
    LONG lWholeStep;
} RP_SLICE;

extern RP_SLICE RP_Slice;

void RP_SliceLine(LONG x0, LONG y0, LONG x1, LONG y1, RP_SLICE* record, BYTE style);
void RP_LineEE_Draw(const RP_SLICE* record);
BOOL StyleLineDraw(const RP_SLICE* record, BYTE style, BYTE rawRop, BOOL penBlack);
LONG GetTotalPixels(RP_SLICE* record);
// Whether lines of a style carry a dash phase from one to the next (and
// so need their length).
bool StyleHasCycle(BYTE style);
void RP_FillWedge(LONG dx, LONG dx2, LONG h, const BYTE* pattern);

// Visits the pixels of a record in walk order.
class SliceWalker {
public:
    explicit SliceWalker(const RP_SLICE& r);
    // Next pixel; FALSE after the last.
    bool Next(LONG& x, LONG& y);

private:
    const RP_SLICE& rec;
    LONG x, y;
    LONG err;
    LONG runLeft;     // pixels left in the current run
    LONG middleLeft;  // middle runs not yet started
    int phase;        // 0 first run, 1 middle runs, 2 last run, 3 done
    bool StartNextRun();
};

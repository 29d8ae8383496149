// Pages: the engine's page object, the page parser, the page queue, the
// ordered page-memory queue, the band decoder and encoder and the page
// transforms (quarter turn, line-pair OR, 2x2 reduction).
#pragma once

#include <cstddef>

#include "engine.h"

inline constexpr DWORD EMON_PAGE_SIGNATURE = 0x45474150;  // "PAGE" in memory order

// Job-stream records and packets the engine reads.
inline constexpr WORD EMON_OP_JOB_HEADER = 1;
inline constexpr WORD EMON_OP_PAGE_HEADER = 2;
inline constexpr WORD EMON_OP_PAGE_END = 4;
inline constexpr WORD EMON_BAND_DATA_CODE = 0xC0A0;
inline constexpr DWORD EMON_PAGE_HEADER_MIN = 100;
inline constexpr DWORD EMON_PAGE_END_MIN = 6;
inline constexpr size_t EMON_HEADER_PAPER = 4;
inline constexpr size_t EMON_HEADER_PAPER_NAME = 8;  // 32 UTF-16 characters
inline constexpr size_t EMON_HEADER_REPEAT = 84;
inline constexpr size_t EMON_HEADER_BLANK = 96;
inline constexpr size_t EMON_SETUP_DATA_SIZE = 4;
inline constexpr size_t EMON_SETUP_FLAGS = 9;
inline constexpr size_t EMON_SETUP_HOLD = 24;
inline constexpr size_t EMON_SETUP_LEFT = 26;
inline constexpr size_t EMON_SETUP_TOP = 28;
inline constexpr size_t EMON_SETUP_BYTES_PER_LINE = 30;
inline constexpr size_t EMON_SETUP_LINES = 32;

// Band packets are merged up to this length (head included).
inline constexpr DWORD EMON_MERGE_LIMIT = 0x7F00;
inline constexpr DWORD EMON_MERGE_BUFFER = 32516;
// The engine's encoder closes a packet before a line that would bring its
// payload above this.
inline constexpr DWORD EMON_ENCODE_PAYLOAD = 32510;
// Raster limits of a page: the quarter turn must give 16-bit geometry again.
inline constexpr DWORD EMON_MAX_BYTES_PER_LINE = 4096;

// Job header flags.
inline constexpr DWORD JHF_PRINTER_NO_CHECK = 1u << 1;
inline constexpr DWORD JHF_NO_PAPER_CHECK = 1u << 2;
inline constexpr size_t EMON_JOB_HEADER_FLAGS = 20;
inline constexpr DWORD EMON_JOB_HEADER_KEPT = 24;

struct EMON_PAGE {
    DWORD dwSignature;
    EMON_PAGE* pNext;
    EMON_PAGE* pIdentity;
    DWORD dwFirstPage;
    LPBYTE pBuffer;
    DWORD cbBuffer;     // bytes in use
    DWORD cbCommitted;  // bytes committed at pBuffer
    DWORD cbReserved;   // bytes reserved at pBuffer (0: unknown, growth moves the buffer)
    DWORD dwRepeat;
    DWORD dwCopiesToImage;
    DWORD dwBandPayload;
    BYTE bPaperCode;
    WORD wWidth;
    WORD wHeight;
    LPBYTE pHeader;
    LPBYTE pSetup;
    LPBYTE pDataStart;
    LPBYTE pDataEnd;
    BYTE bConversionCode;
    volatile LONG lConversionState;  // 0 none, 1 requested, 2 done
    DWORD dwConversionRequest;
    DWORD dwConversionResult;
    DWORD dwConversionError;
    DWORD dwNeedsConversion;
};

inline WORD EmonGet16(const BYTE* p) { return WORD(p[0] | (p[1] << 8)); }
inline DWORD EmonGet32(const BYTE* p) { return DWORD(p[0] | (p[1] << 8) | (p[2] << 16)) | (DWORD(p[3]) << 24); }
inline void EmonPut16(BYTE* p, DWORD v) {
    p[0] = BYTE(v);
    p[1] = BYTE(v >> 8);
}
inline void EmonPut32(BYTE* p, DWORD v) {
    EmonPut16(p, v);
    EmonPut16(p + 2, v >> 16);
}

// Page objects. Create runs with the engine lock held; parse runs without it
// (the page is not visible yet); the queue operations need it.
EMON_PAGE* EmonCreatePage(EMON_ENGINE* engine, LPBYTE buffer, DWORD size);
void EmonFreePageObject(EMON_PAGE* page);  // the object only; the buffer stays
BOOL EmonParsePageBuffer(EMON_ENGINE* engine, EMON_PAGE* page);
BOOL EmonCheckBandPackets(EMON_PAGE* page);
void EmonEnqueuePage(EMON_ENGINE* engine, EMON_PAGE* page);
void EmonRemovePage(EMON_ENGINE* engine, EMON_PAGE* page);
void EmonRemoveAllPages(EMON_ENGINE* engine);
EMON_PAGE* EmonFindPage(EMON_ENGINE* engine, DWORD number);

// Page memory through the ordered wait queue (engine lock held; waits
// release it). `minimum` equal to `size` means no shrinking.
LPVOID EmonRequestPageMemory(EMON_ENGINE* engine, LPVOID address, SIZE_T size, DWORD type, DWORD protect,
                             SIZE_T minimum, EMON_PAGE* owner, SIZE_T* obtained);
void EmonFreePageMemory(EMON_ENGINE* engine, LPVOID address);
// Heap memory a page needs while it is taken in (its object, the merge
// packet, a blank page's raster), through the same queue (engine lock held):
// retried whenever memory may have come free, for as long as a queued page
// can still give memory back; when none can and a retry after one more wait
// fails too, it fails with ERROR_NOT_ENOUGH_MEMORY.
LPVOID EmonRequestPageHeap(EMON_ENGINE* engine, SIZE_T bytes, DWORD flags);
// The same for a thread that does not hold the engine lock.
LPVOID EmonRequestPageHeapUnlocked(EMON_ENGINE* engine, SIZE_T bytes, DWORD flags);
// Conversion work buffers (engine lock not held): requested through the
// queue at `size` with a minimum of a sixteenth, and *obtained is what the
// request got, as for any page memory. The last buffer released stays
// committed and is lent again to a later request it is large enough for
// (*capacity: its real size, to hand back), so a run of conversions does
// not map fresh memory each time. It goes back to the system when memory is
// short, when the page queue empties and when the engine closes.
LPVOID EmonRequestWorkMemory(EMON_ENGINE* engine, EMON_PAGE* owner, SIZE_T size, SIZE_T* obtained,
                             SIZE_T* capacity);
void EmonReleaseWorkMemory(EMON_ENGINE* engine, LPVOID address, SIZE_T capacity);
// Engine lock held: the kept work buffer goes back to the system.
void EmonDropSpareWork(EMON_ENGINE* engine);
// The same for a thread that does not hold the engine lock.
LPVOID EmonRequestPageMemoryUnlocked(EMON_ENGINE* engine, LPVOID address, SIZE_T size, DWORD type,
                                     DWORD protect, SIZE_T minimum, EMON_PAGE* owner, SIZE_T* obtained);
// Grows a page's committed memory (engine lock not held).
BOOL EmonGrowPage(EMON_ENGINE* engine, EMON_PAGE* page, DWORD size);
// The allocation ladder on its own: on ERROR_NOT_ENOUGH_MEMORY the size
// goes down to three quarters (at least 4096 less) until the minimum.
// Sizes above `ceiling` (0: none) count as out of memory.
LPVOID EmonAllocShrinking(LPVOID address, SIZE_T size, DWORD type, DWORD protect, SIZE_T minimum, SIZE_T ceiling,
                          SIZE_T* obtained);

// Kept copies of the spooler's records.
LPBYTE EmonCopyDocInfo(DWORD level, const BYTE* docInfo);
void EmonFreeDocInfo(LPBYTE copy);
LPBYTE EmonCopyJobInfo(const BYTE* jobInfo2);
void EmonFreeJobInfo(LPBYTE copy);

// Band decoding: lines [0, endLine) of the band packets in [start, end);
// for every line from firstLine on, bytes [firstByte, endByte) go to `out`.
BOOL EmonDecode(DWORD bytesPerLine, const BYTE* start, const BYTE* end, DWORD firstByte, DWORD endByte,
                DWORD firstLine, DWORD endLine, BYTE* out);

// Turns the setup's geometry a quarter (paper swapped, raster lines become
// columns); false when the turned raster would be out of bounds.
bool EmonTurnSetup(BYTE* setup);

// Page transforms; on success the page holds the new buffer and geometry.
BOOL EmonQuarterTurn(EMON_ENGINE* engine, EMON_PAGE* page);
BOOL EmonPairOr(EMON_ENGINE* engine, EMON_PAGE* page);
BOOL EmonReduce(EMON_ENGINE* engine, EMON_PAGE* page);
BOOL EmonRequestConversion(EMON_ENGINE* engine, EMON_PAGE* page, DWORD request);  // engine lock held
void EmonRunWork(EMON_ENGINE* engine);  // the WORK thread's step after a wake-up

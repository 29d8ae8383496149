// The driver's output: the job stream of job, page and printer-packet
// records written to the spooler through a 4096-byte buffer, and the
// driver's side of the renderer (loaded per document, one handle per page,
// each band's resources and record block executed into a band raster under
// the process-wide render lock, finished bands compressed into band data
// packets). Record layouts: korv/job_stream.h.
//
// When allowed (SetWorker), a sheet's band coding goes, in the order it is
// asked for, to one worker thread while the drawing thread renders on; the
// bytes it makes are written to the spooler by the drawing thread, in the
// same calls as without it. Whatever can be asked of the
// stream (its error, its bands, its renderer) is answered once the worker
// has caught up; the worker ends with the sheet's data and with the stream.
#pragma once

#include <atomic>
#include <mutex>

#include "bandcodec/band_compression.h"
#include "displaylist/display_list.h"
#include "korv/job_stream.h"
#include "renderer/zudrenn.h"
#include "windows.h"

// Whether a stream hands its band coding to a worker thread unless told
// (and then only with more than one processor). Off: the worker takes at
// most a tenth off a sheet's time on a quiet machine, and costs far more
// processor time than it moves (a thread each sheet, a wake-up each band,
// every raster read again on another processor's cache): a text sheet
// takes about one and a half times the processor time with it.
inline constexpr BOOL JS_WORKER_BY_DEFAULT = FALSE;

// Bands of a sheet: 80 at 600 dpi, 20 otherwise.
inline constexpr WORD JS_MAX_BANDS = 80;
inline constexpr DWORD JS_BUFFER_SIZE = 4096;
// The renderer's file, in the "3" folder of the printer driver directory.
inline constexpr const WCHAR* JS_RENDERER_FILE = u"ZUDRENN.DLL";

// What the job header takes from the driver instance.
struct JOB_HEADER_INFO {
    SHORT wCopies;
    SHORT dmCollate;
    SHORT wDuplex;
    DWORD dwFlags;  // JHF_*
};

// What a sheet's head records take from the driver instance, in the order
// the sheet lies in the printer (portrait whatever the page orientation).
struct SHEET_INFO {
    LONG lPaperCode;
    const WCHAR* pszFormName;  // may be null
    DWORD dwPaperSource;
    WORD wResolution;          // 300 or 600
    BYTE bTonerDensity;
    BYTE bImageRefinement;     // the settings value: 2 = on
    DWORD dwTonerSaver;
    WORD wLeft, wTop;          // margins in device dots
    WORD wLineWidth;           // printable width minus 1: the line-width value
    WORD wLineCount;           // printable height minus 1: the band rows
    WORD wPaperWidth, wPaperHeight;
};

PAGE_SETUP_PACKET MakePageSetup(const SHEET_INFO& sheet);
PAGE_HEADER_RECORD MakePageHeader(const SHEET_INFO& sheet);
JOB_HEADER_RECORD MakeJobHeader(const JOB_HEADER_INFO& job);

// Flattened display-list objects, as the band store hands them over: the
// first part's bytes; for a record block the band raster's width and height
// (u32 each); a u16 part count; every further part as a u16 length and its
// bytes (machine order). The first part's length follows from its kind.
struct JS_FLAT_BLOCK {
    DWORD cbData;
    BYTE* pbData;  // GlobalAlloc (fixed); owned by whoever holds the block
};

class JobStream;

// Serializes the object and copies it into one block. FALSE (nothing made)
// when the object serializes to nothing, its parts do not add up to its
// byte total, or memory runs out (*pOutOfMemory set then). With a stream,
// the block may reuse the bytes of one its bands are done with.
BOOL FlattenObject(DisplayListObject* object, DWORD width, DWORD height, JS_FLAT_BLOCK* out, BOOL* pOutOfMemory,
                   JobStream* stream = nullptr);
void FreeFlatBlock(JS_FLAT_BLOCK* block);

// A flattened block read back into part descriptors that point into it.
struct JS_PARSED_BLOCK {
    WORD wKind;
    DWORD cParts;
    HRE_PART aParts[RPL_PART_COUNT];
    DWORD dwWidth, dwHeight;  // record blocks only
};
BOOL ParseFlatBlock(const JS_FLAT_BLOCK& block, JS_PARSED_BLOCK* out);

// The output function; WritePrinter outside of tests.
typedef BOOL(WINAPI* PFN_JOB_WRITE)(HANDLE hPrinter, LPVOID pBuf, DWORD cbBuf, LPDWORD pcWritten);

// What a stream did since it was made, for the benchmarks and for anyone
// looking into a slow sheet. Counts are always kept; the times (steady
// clock, nanoseconds) only while bTimed is set. Coding time leaves out the
// writes the coder's packets cause, which count as writing. After a failed
// write the worker may code a band or two more before it learns of it
// (counted as coded; their bytes are never written).
struct JS_COUNTERS {
    DWORD cEarlyRenders;    // band renderings before the sheet's end
    DWORD cFinalRenders;    // renderings at the sheet's end
    DWORD cRepeatBands;     // kept rasters coded again
    DWORD cBlankBands;      // white bands and tails
    DWORD cRendererWrites;  // uiHREWrite calls
    ULONGLONG cbRaw;        // raster bytes handed to the coder
    ULONGLONG cbCoded;      // band payload bytes the coder made
    ULONGLONG cbWritten;    // bytes the output function took
    ULONGLONG nsRender, nsCompress, nsWrite;
    // Of the above, the band work done on the worker thread (renderings,
    // codings) and its time, and the time the drawing thread waited for it.
    DWORD cWorkerTasks;
    ULONGLONG nsWorker, nsWaited;
    // Work handed over that the drawing thread did itself, rather than
    // wait for a worker that had not got to it.
    DWORD cTakenBack;
};

class JobStream {
public:
    // Per band: resources queued for its next rendering, its record block,
    // and the raster of its last rendering.
    struct Band {
        JS_FLAT_BLOCK* pQueue;  // GlobalAlloc array, grows as needed
        DWORD cQueued;
        DWORD cCapacity;
        JS_FLAT_BLOCK record;
        BITMAP raster;          // bmBits null: none kept
        DWORD cbRaster;
        WORD wBackgroundId;
        WORD wRows;
        DWORD dwLastTask;       // number of the last work handed over for it
    };

    // Loads the renderer and opens the first renderer handle. Null when
    // memory runs out (last error set). A missing renderer still gives a
    // stream: its sheets come out blank and are reported as failed.
    static JobStream* Create(HANDLE hPrinter, LPCRITICAL_SECTION pRenderLock, PFN_JOB_WRITE pfnWrite = WritePrinter);
    // Flushes the buffer, closes an open renderer handle, frees the
    // renderer, every band and the object. FALSE when the stream is torn
    // (a write failed now or before).
    static BOOL Destroy(JobStream* stream);

    // Appends one record; data begin opens a renderer handle, data end
    // writes "@B" and closes it, page end flushes.
    BOOL WriteStreamRecord(const void* record, DWORD length);
    BOOL WriteJobHeader(const JOB_HEADER_INFO& job);
    BOOL WritePageHeader(const SHEET_INFO& sheet);
    BOOL WritePageSetup(const SHEET_INFO& sheet);
    BOOL WritePageDataBegin();
    BOOL WritePageDataEnd();
    BOOL WritePageEnd(BOOL outOfMemory);
    BOOL WriteJobEnd();
    BOOL WriteBandData(const BYTE* payload, DWORD length, BOOL flush);
    BOOL WriteEndOfPageMark();
    BOOL Flush();

    // Takes the block (the caller's copy is cleared). A resource joins the
    // band's queue; a record block renders the band at once, and when final
    // the band is compressed and written. FALSE: memory ran out or the
    // stream is torn.
    BOOL QueueBlock(JS_FLAT_BLOCK* block, WORD band, WORD backgroundId, BOOL isRecordBlock, BOOL final);
    // White lines for a band that nothing was drawn into, and for the tail.
    BOOL WriteBlankBand(WORD band, DWORD lineWidthValue, DWORD rows);
    // A band unchanged since its early rendering: its kept raster again.
    BOOL RepeatBand(WORD band);
    // Drops what the bands hold (queues, record blocks, kept rasters); the
    // queue arrays stay for the next sheet unless keepQueues is FALSE.
    void ClearBands(BOOL keepQueues = TRUE);
    // Bytes for a flat block of this size: those of a resource block a
    // band rendered with (every band's queue holds the same resources
    // again, so their sizes repeat), else fresh ones. Null: memory ran out.
    BYTE* AllocFlat(DWORD size);

    BOOL Failed() {
        CatchUp();
        return Torn();
    }
    DWORD WriteError() {
        CatchUp();
        return dwWriteError;
    }
    // Content of the current sheet that could not be rendered (no renderer,
    // no raster): the error, cleared by the caller once reported.
    DWORD SheetError() {
        CatchUp();
        return dwSheetError;
    }
    void ClearSheetError() {
        CatchUp();
        dwSheetError = 0;
    }
    BOOL HasRenderer() {
        CatchUp();
        return pfnHREWrite != nullptr && pfnHREExecute != nullptr;
    }
    HANDLE RendererHandle() {
        CatchUp();
        return hRenderer;
    }
    const Band& BandAt(WORD band) {
        CatchUp();
        return aBands[band];
    }
    // Whether band work may go to a worker thread (by default as
    // JS_WORKER_BY_DEFAULT says). Off, everything runs on the calling thread. On,
    // the coding goes there while the calling thread renders the next band;
    // with earlyRenderings the renderings made while drawing go there too
    // (drawing goes on meanwhile, but both threads then take the machine's
    // global memory lock for every resource, which costs more than it gains
    // on sheets of many resources).
    // With takeBack, the drawing thread, instead of waiting for work the
    // worker has not begun (a worker that no processor has run yet), does
    // it itself, in the same order; it waits only for a piece under way.
    void SetWorker(BOOL allowed, BOOL earlyRenderings = FALSE, BOOL takeBack = TRUE);
    // Waits until the worker has done everything handed to it and its bytes
    // are written.
    void CatchUp();

    JS_COUNTERS counters{};
    BOOL bTimed = FALSE;
    // Tests: the worker is made but never run (a thread no processor gets
    // to); with take-back the drawing thread then does all of its work.
    BOOL bHoldWorker = FALSE;
    // Where the bytes go from now on (null: WritePrinter); benchmarks and
    // tests watch them on their way.
    void SetOutput(PFN_JOB_WRITE pfn) {
        CatchUp();
        pfnOutput = pfn ? pfn : WritePrinter;
    }

    HANDLE hPrinter = nullptr;
    HMODULE hRendererModule = nullptr;
    HANDLE hRenderer = nullptr;
    PFN_hHREOpen pfnHREOpen = nullptr;
    PFN_uiHREClose pfnHREClose = nullptr;
    PFN_uiHREWrite pfnHREWrite = nullptr;
    PFN_uiHREExecute pfnHREExecute = nullptr;

private:
    JobStream() = default;
    ~JobStream() = default;

    // Resource blocks kept for AllocFlat, up to kSpareBytes all told.
    static constexpr DWORD kSpareBytes = 1u << 20;
    static constexpr DWORD kSpareBlockBytes = 4096;
    JS_FLAT_BLOCK* pSpare = nullptr;  // GlobalAlloc array, grows as needed
    DWORD cSpare = 0, cSpareCapacity = 0, cbSpare = 0;
    void KeepSpare(JS_FLAT_BLOCK* block);
    void FreeSpares();

    // Band rasters done with, kept for the next rendering of that size (the
    // worker gives them back as it codes them): a sheet's rasters are made
    // once a document, not once a band, so no sheet faults fresh memory in
    // for them.
    static constexpr DWORD kSpareRasters = 24;
    std::mutex mxRasters;
    void* apSpareRaster[kSpareRasters] = {};
    DWORD cSpareRasters = 0, cbSpareRaster = 0;
    void* TakeRaster(DWORD bytes);  // cleared
    void GiveRaster(void* bits, DWORD bytes);
    void FreeSpareRasters();

    // Band work: done at once, or handed to the worker in order.
    enum : BYTE { kTaskRender = 1, kTaskRepeat, kTaskCode, kTaskBlank };
    struct Task {
        BYTE bKind;
        BOOL bFinal;
        WORD wBand, wBackgroundId;
        DWORD cbRow, cRows;             // rows to code
        DWORD dwWidth;                  // of the band raster, once parsed
        JS_FLAT_BLOCK* pQueue;          // rendering: the band's resources...
        DWORD cQueued, cCapacity;
        JS_FLAT_BLOCK record;           // ...and record block
        BITMAP raster;                  // a raster to code (none: white rows)
        JS_FLAT_BLOCK* pEmptyQueue;     // an emptied queue array for a band
        DWORD cEmptyCapacity;
    };
    static constexpr DWORD kTaskSlots = 16;
    // The worker's bytes wait here for the drawing thread: whole writes as
    // a length and the bytes, or an error latched in order (length 0).
    static constexpr DWORD kLogBytes = 128 * 1024;
    struct LogEntry {
        DWORD cb;
        DWORD dwError;
    };

    BOOL Submit(Task& task);
    BOOL Execute(Task& task);
    BOOL ExecuteRender(Task& task, BOOL code = TRUE);
    BOOL RenderHere(Task& task);
    void Retire(Task& task);
    void GiveQueueBack(Task& task);
    BOOL StartWorker();
    void StopWorker();
    void WaitDone(DWORD count);
    void RetireDone();
    void PumpLog();
    BOOL OnWorker() const;
    BOOL LogWrite(const BYTE* bytes, DWORD length, DWORD error);
    void WorkerLoop();
    static DWORD WINAPI WorkerMain(LPVOID self);
    BOOL Torn() const { return dwWriteError != 0 || bWorkerTorn; }

    void LoadRenderer();
    void FreeRenderer();
    void OpenRendererHandle();
    void CloseRendererHandle();
    BOOL Append(const void* bytes, DWORD length);
    BOOL WriteThrough(const BYTE* bytes, DWORD length);
    BOOL FlushBuffer();
    BOOL PutBandData(const BYTE* payload, DWORD length, BOOL flush);
    ULONGLONG WriteTimeSoFar() const;
    void Latch(DWORD error);
    BOOL RenderBand(WORD band, WORD backgroundId, BOOL final);
    BOOL CompressRows(const BYTE* rows, DWORD bytesPerRow, DWORD count);
    BOOL CodeBlank(DWORD bytesPerRow, DWORD rows);
    ULONGLONG Now() const;
    void FreeQueue(Band& b);
    void FreeRaster(Band& b);
    static BOOL WritePayload(void* context, const BYTE* payload, DWORD length);

    PFN_JOB_WRITE pfnOutput = nullptr;
    LPCRITICAL_SECTION pRenderLock = nullptr;
    std::atomic<DWORD> dwWriteError{0};
    // The worker: its tasks (a ring: handed over, done, retired by the
    // drawing thread), its wake-ups and its bytes.
    BOOL bWorkerAllowed = FALSE;
    BOOL bEarlyToWorker = FALSE;
    BOOL bTakeBack = TRUE;
    BOOL bWorkerHeld = FALSE;
    // Who does the handed-over work now: one piece at a time, in order, by
    // whoever holds this (the worker, or the drawing thread taking it back).
    enum : LONG { kRoleFree = 0, kRoleWorker, kRoleDrawing };
    std::atomic<LONG> lRole{kRoleFree};
    BOOL TakeBack(DWORD count);
    HANDLE hWorker = nullptr;
    DWORD dwWorkerId = 0;
    HANDLE hWork = nullptr, hDone = nullptr, hLogRoom = nullptr;
    std::atomic<BOOL> bStop{FALSE};
    std::atomic<DWORD> cSubmitted{0}, cDone{0};
    std::atomic<DWORD> cWanted{0};  // the drawing thread sleeps until this much is done
    DWORD cRetired = 0;
    DWORD dwLastRender = 0;  // number of the last rendering handed over
    std::atomic<BOOL> bWorkerTorn{FALSE};  // the worker latched an error
    Task aTasks[kTaskSlots] = {};
    CRITICAL_SECTION csLog = {};
    BOOL bLogLock = FALSE;
    BYTE* pLog = nullptr;      // the worker fills it
    BYTE* pLogOut = nullptr;   // the drawing thread writes it out
    DWORD cbLog = 0;
    DWORD dwSheetError = 0;
    Band aBands[JS_MAX_BANDS] = {};
    BAND_COMPRESSION* pCompression = nullptr;  // the 32 KB coding buffer
    DWORD cbUsed = 0;
    BYTE abBuffer[JS_BUFFER_SIZE] = {};
};

// Band work on the job stream's worker thread against the same work done on
// the drawing thread alone: the same bytes in the same output calls, the
// same answers and the same latched error, whatever the sheet asks for
// (early renderings, bands rendered again, kept rasters coded again, white
// bands) and wherever a write fails. The worker is forced on, so these run
// threaded on one processor too; and with the drawing thread taking back
// work the worker has not begun, either as it happens or from a worker that
// never runs at all.
#include <gtest/gtest.h>

#include <functional>

#include "output_fixture.h"
#include "plat/faults.h"
#include "plat/memory.h"

namespace graphics_test {
namespace {

// Which thread called the output: the spooler's calls stay on the drawing thread.
DWORD g_drawingThread = 0;
bool g_writeOffThread = false;

BOOL WINAPI ThreadCheckedWrite(HANDLE printer, LPVOID buffer, DWORD size, LPDWORD written) {
    if (GetCurrentThreadId() != g_drawingThread) g_writeOffThread = true;
    return RecordWrite(printer, buffer, size, written);
}

// What a document's run shows from outside the stream.
struct Outcome {
    std::vector<BYTE> bytes;
    std::vector<DWORD> calls;
    std::vector<int> sheetResults;  // FlushSheet: 1, or 0 and the error it set
    std::vector<DWORD> sheetErrors;
    BOOL failed = FALSE;
    DWORD writeError = 0;
    BOOL destroyed = FALSE;
    JS_COUNTERS counters{};
};

class JobStreamWorkerTest : public OutputTest {
protected:
    using Draw = std::function<void(JobStreamWorkerTest&, int sheet)>;

    // How the band work is shared: none on the worker, only the coding, or
    // the early renderings too (each left to the worker); the same with the
    // drawing thread taking back what the worker has not begun; and a
    // worker that never runs, so that the drawing thread takes back all.
    enum Worker { kAlone, kCoding, kAll, kCodingTakeBack, kAllTakeBack, kStarved };
    static constexpr Worker kThreaded[] = {kCoding, kAll, kCodingTakeBack, kAllTakeBack, kStarved};
    static const char* Name(Worker worker) {
        switch (worker) {
        case kCoding: return "coding on the worker";
        case kAll: return "renderings and coding on the worker";
        case kCodingTakeBack: return "coding on the worker, taken back when it lags";
        case kAllTakeBack: return "renderings and coding on the worker, taken back when it lags";
        case kStarved: return "a worker that never runs: all taken back";
        default: return "the drawing thread alone";
        }
    }
    static bool Early(Worker worker) { return worker == kAll || worker == kAllTakeBack || worker == kStarved; }

    // A document of `sheets` sheets drawn by `draw`.
    Outcome Run(Worker worker, int sheets, const Draw& draw, bool endDocument = true) {
        recorder_.bytes.clear();
        recorder_.calls.clear();
        g_drawingThread = GetCurrentThreadId();
        g_writeOffThread = false;
        Outcome out;
        stream_ = JobStream::Create(reinterpret_cast<HANDLE>(0x1234), &lock_, ThreadCheckedWrite);
        EXPECT_NE(stream_, nullptr);
        if (!stream_) return out;
        stream_->bHoldWorker = worker == kStarved;
        stream_->SetWorker(worker != kAlone, Early(worker), worker >= kCodingTakeBack);
        store_ = ResourceStore::Create(pdev_.get(), stream_, sheet_.wResolution == 600 ? 80 : 20);
        EXPECT_NE(store_, nullptr);
        stream_->WriteJobHeader({1, 0, 1, 0});
        for (int s = 0; s < sheets; ++s) {
            stream_->WritePageHeader(sheet_);
            stream_->WritePageSetup(sheet_);
            stream_->WritePageDataBegin();
            list_ = BandList::Create(store_, GeometryOf(sheet_));
            EXPECT_NE(list_, nullptr);
            pdev_->pBandList = list_;
            draw(*this, s);
            if (!endDocument) break;  // the document goes with work still handed over
            SetLastError(0);
            const BOOL ok = list_->FlushSheet();
            out.sheetResults.push_back(ok ? 1 : 0);
            out.sheetErrors.push_back(ok ? 0 : GetLastError());
            BandList::Destroy(list_);
            list_ = nullptr;
            pdev_->pBandList = nullptr;
            stream_->WritePageDataEnd();
            stream_->WritePageEnd(FALSE);
        }
        if (endDocument) stream_->WriteJobEnd();
        out.failed = stream_->Failed();
        out.writeError = stream_->WriteError();
        if (list_) BandList::Destroy(list_);
        list_ = nullptr;
        pdev_->pBandList = nullptr;
        ResourceStore::Destroy(store_);
        store_ = nullptr;
        out.counters = stream_->counters;
        out.destroyed = JobStream::Destroy(stream_);
        stream_ = nullptr;
        out.bytes = recorder_.bytes;
        out.calls = recorder_.calls;
        EXPECT_FALSE(g_writeOffThread) << "an output call came from another thread";
        return out;
    }

    void FillRect(LONG top, LONG left, LONG bottom, LONG right, WORD pattern = RPL_PATTERN_BLACK) {
        FillBandRect(list_, top, left, bottom, right, pattern);
    }

    // Early renderings of bands 0 to 5, bands 1 and 2 drawn on again (rendered
    // again at the end), bands 0, 3, 4 and 5 left as rendered (their kept
    // rasters coded again), a grey pattern as a queued resource, ink far down
    // and white bands between.
    static void MixedSheet(JobStreamWorkerTest& t, int sheet) {
        BYTE grey[128];
        for (int i = 0; i < 128; ++i) grey[i] = static_cast<BYTE>((i / 4 + sheet) % 2 ? 0xAA : 0x55);
        const WORD id = t.store_->AddPattern(grey);
        t.FillRect(10, 10, 700, 900, id);
        for (WORD band = 0; band < 6; ++band) EXPECT_NE(t.list_->RenderBandBlock(band, FALSE), nullptr);
        t.FillRect(150, 300 + 40 * sheet, 300, 1200);
        EXPECT_NE(t.list_->RenderBandBlock(1, FALSE), nullptr);
        t.FillRect(200, 100, 260, 150);
        t.FillRect(3000, 20, 3600, 4000);
    }

    // Ink on every band of the sheet: every band is rendered and coded at the end.
    static void InkEverywhere(JobStreamWorkerTest& t, int sheet) {
        const LONG rows = t.sheet_.wLineCount;
        for (LONG y = 0; y < rows; y += 37) t.FillRect(y, (y * 7 + sheet) % 3000, std::min<LONG>(y + 29, rows), (y * 7 + sheet) % 3000 + 1500);
    }

    // Black bands on even sheets, a few marks on odd ones: a raster or a
    // coder's line kept from one band or sheet to the next would carry a
    // black sheet's ink into a light one.
    static void DarkThenLight(JobStreamWorkerTest& t, int sheet) {
        const LONG rows = t.sheet_.wLineCount;
        if (sheet % 2 == 0) {
            t.FillRect(0, 0, rows, 4800);
            for (WORD band = 0; band < 3; ++band) EXPECT_NE(t.list_->RenderBandBlock(band, FALSE), nullptr);
        } else {
            for (LONG y = 50; y < rows; y += 400) t.FillRect(y, 100 + y % 700, y + 3, 180 + y % 700);
        }
    }

    // A record block whose kind is none: the stream cannot know its lines.
    static void QueueDamaged(JobStreamWorkerTest& t, WORD band, BOOL final) {
        JS_FLAT_BLOCK block{16, static_cast<BYTE*>(reinterpret_cast<void*>(GlobalAlloc(GPTR, 16)))};
        ASSERT_NE(block.pbData, nullptr);
        const BOOL queued = t.stream_->QueueBlock(&block, band, 0, TRUE, final);
        if (final) {
            EXPECT_FALSE(queued);
        }
    }
    static void DamagedEarly(JobStreamWorkerTest& t, int sheet) {
        InkEverywhere(t, sheet);
        for (WORD band = 0; band < 6; ++band) EXPECT_NE(t.list_->RenderBandBlock(band, FALSE), nullptr);
        QueueDamaged(t, 7, FALSE);
    }
    static void DamagedFinal(JobStreamWorkerTest& t, int sheet) {
        InkEverywhere(t, sheet);
        for (WORD band = 0; band < 12; ++band) t.list_->RenderBandBlock(band, TRUE);
        QueueDamaged(t, 12, TRUE);
    }

    void ExpectSame(const Outcome& serial, const Outcome& threaded) {
        EXPECT_EQ(threaded.calls, serial.calls);
        EXPECT_TRUE(threaded.bytes == serial.bytes) << "the streams differ";
        EXPECT_EQ(threaded.sheetResults, serial.sheetResults);
        EXPECT_EQ(threaded.sheetErrors, serial.sheetErrors);
        EXPECT_EQ(threaded.failed, serial.failed);
        EXPECT_EQ(threaded.writeError, serial.writeError);
        EXPECT_EQ(threaded.destroyed, serial.destroyed);
        EXPECT_EQ(threaded.counters.cEarlyRenders, serial.counters.cEarlyRenders);
        EXPECT_EQ(threaded.counters.cFinalRenders, serial.counters.cFinalRenders);
        EXPECT_EQ(threaded.counters.cRepeatBands, serial.counters.cRepeatBands);
        EXPECT_EQ(threaded.counters.cBlankBands, serial.counters.cBlankBands);
        EXPECT_EQ(threaded.counters.cRendererWrites, serial.counters.cRendererWrites);
        EXPECT_EQ(threaded.counters.cbWritten, serial.counters.cbWritten);
        EXPECT_EQ(serial.counters.cWorkerTasks, 0u);
        EXPECT_EQ(serial.counters.cTakenBack, 0u);
    }

    SHEET_INFO sheet_ = SheetOf(kLetter, 600);
    TestPdev pdev_;
    JobStream* stream_ = nullptr;
    ResourceStore* store_ = nullptr;
    BandList* list_ = nullptr;
};

TEST_F(JobStreamWorkerTest, SheetsComeOutAsFromTheDrawingThreadAlone) {
    struct Case {
        const char* name;
        SHEET_INFO sheet;
        int sheets;
        Draw draw;
    } const cases[] = {
        {"early, again, repeated and white bands at 600 dpi", SheetOf(kLetter, 600), 2, MixedSheet},
        {"early, again, repeated and white bands at 300 dpi", SheetOf(kA4, 300, u"A4"), 2, MixedSheet},
        {"ink on every band at 600 dpi", SheetOf(kLetter, 600), 2, InkEverywhere},
        {"ink on every band at 300 dpi", SheetOf(kA4, 300, u"A4"), 1, InkEverywhere},
        {"nothing drawn", SheetOf(kLetter, 600), 2, [](JobStreamWorkerTest&, int) {}},
        {"black sheets between light ones at 600 dpi", SheetOf(kLetter, 600), 4, DarkThenLight},
        {"black sheets between light ones at 300 dpi", SheetOf(kA4, 300, u"A4"), 3, DarkThenLight},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sheet_ = c.sheet;
        const Outcome serial = Run(kAlone, c.sheets, c.draw);
        ASSERT_TRUE(serial.destroyed);
        auto report = Check(serial.bytes);
        ASSERT_TRUE(report.ok) << report.fault->Text();
        for (Worker worker : kThreaded) {
            SCOPED_TRACE(Name(worker));
            const Outcome threaded = Run(worker, c.sheets, c.draw);
            ExpectSame(serial, threaded);
            // Each rendering went there or gave it a band to code (a sheet
            // without any stays on the drawing thread), done by the worker
            // or taken back.
            const DWORD renders = serial.counters.cEarlyRenders + serial.counters.cFinalRenders;
            const DWORD handed = threaded.counters.cWorkerTasks + threaded.counters.cTakenBack;
            if (renders) {
                EXPECT_GE(handed, Early(worker) ? renders : serial.counters.cFinalRenders);
            } else {
                EXPECT_EQ(handed, 0u);
            }
            if (worker == kCoding || worker == kAll) {
                EXPECT_EQ(threaded.counters.cTakenBack, 0u);
            }
            if (worker == kStarved) {
                EXPECT_EQ(threaded.counters.cWorkerTasks, 0u);
            }
        }
    }
    EXPECT_GT(Run(kAll, 1, MixedSheet).counters.cRepeatBands, 0u);
}

// A write that fails, takes half, or takes nothing, at many points of the
// document: the bytes up to it, the calls, every answer and the latched
// error are those of the drawing thread alone. Each sweep runs some 160
// documents, so they are A4 at 300 dpi (17 bands, more than the worker's
// ring holds, each handed over): full sheets at 600 dpi add only rows to
// render and code, and the failing write at every call of such a sheet is
// swept by the damaged block's test below.
class FailedWriteSweep : public JobStreamWorkerTest {
protected:
    void Sweep(const Draw& draw) {
        sheet_ = SheetOf(kA4, 300, u"A4");
        const Outcome whole = Run(kAlone, 2, draw);
        const DWORD calls = static_cast<DWORD>(whole.calls.size());
        ASSERT_GT(calls, 8u);
        for (DWORD at : {1u, 2u, 3u, 4u, calls / 3, calls / 2, calls - 3, calls - 1, calls}) {
            struct Fault {
                const char* name;
                DWORD failAt, zeroAt, shortFrom;
            } const faults[] = {
                {"fails", at, 0, 0},
                {"takes nothing", 0, at, 0},
                {"takes half from here", 0, 0, at},
            };
            for (const Fault& f : faults) {
                SCOPED_TRACE(std::string(f.name) + " at call " + std::to_string(at) + " of " + std::to_string(calls));
                auto arm = [&] {
                    recorder_ = {};
                    recorder_.failAt = f.failAt;
                    recorder_.zeroAt = f.zeroAt;
                    recorder_.shortFrom = f.shortFrom;
                    recorder_.failError = ERROR_DISK_FULL;
                };
                arm();
                const Outcome serial = Run(kAlone, 2, draw);
                for (Worker worker : kThreaded) {
                    SCOPED_TRACE(Name(worker));
                    arm();
                    ExpectSame(serial, Run(worker, 2, draw));
                }
            }
        }
    }
};

TEST_F(FailedWriteSweep, EndsTheStreamAtTheSamePointOnAMixedSheet) { Sweep(MixedSheet); }

TEST_F(FailedWriteSweep, EndsTheStreamAtTheSamePointWithInkOnEveryBand) { Sweep(InkEverywhere); }

// A damaged record block among the bands (its lines unknown, the stream is
// torn with ERROR_INVALID_DATA): early, when the worker renders it, and
// final, after bands whose coded bytes may still wait to be written. With
// a write failing at any call, the error latched first in the stream's
// order wins, and the bytes before it are those of the drawing thread alone.
TEST_F(JobStreamWorkerTest, DamagedBlockLatchesInTheStreamsOrder) {
    const Draw draws[] = {DamagedEarly, DamagedFinal};
    for (const Draw& draw : draws) {
        recorder_ = {};
        const DWORD calls = static_cast<DWORD>(Run(kAlone, 1, draw).calls.size());
        for (DWORD at = 0; at <= calls + 1; ++at) {
            SCOPED_TRACE("write " + std::to_string(at) + " of " + std::to_string(calls) + " fails");
            recorder_ = {};
            recorder_.failAt = at;
            const Outcome serial = Run(kAlone, 1, draw);
            EXPECT_TRUE(serial.failed);
            for (Worker worker : kThreaded) {
                SCOPED_TRACE(Name(worker));
                recorder_ = {};
                recorder_.failAt = at;
                ExpectSame(serial, Run(worker, 1, draw));
            }
        }
    }
}

// The document goes while renderings are still handed over (a driver
// instance disabled without its document's end): the worker is joined,
// nothing of the stream is left in memory.
TEST_F(JobStreamWorkerTest, StreamDestroyedMidSheetJoinsTheWorkerAndFreesEverything) {
    for (Worker worker : {kAlone, kAll, kAllTakeBack, kStarved}) {
        SCOPED_TRACE(Name(worker));
        const size_t before = plat::memory::LiveGlobalBlocks();
        const Outcome out = Run(worker, 1, MixedSheet, false);
        if (worker == kAll) {
            EXPECT_GT(out.counters.cWorkerTasks, 0u);
        }
        EXPECT_EQ(plat::memory::LiveGlobalBlocks(), before);
    }
}

// No thread to be had: the band work stays on the drawing thread.
TEST_F(JobStreamWorkerTest, WithoutAThreadTheWorkStaysOnTheDrawingThread) {
    const Outcome serial = Run(kAlone, 2, MixedSheet);
    for (Worker worker : {kAll, kAllTakeBack}) {
        SCOPED_TRACE(Name(worker));
        plat::faults::Arm(plat::faults::Kind::Thread, 1, 1000);
        const Outcome refused = Run(worker, 2, MixedSheet);
        plat::faults::DisarmAll();
        ExpectSame(serial, refused);
        EXPECT_EQ(refused.counters.cWorkerTasks, 0u);
        EXPECT_EQ(refused.counters.cTakenBack, 0u);
    }
}

}  // namespace
}  // namespace graphics_test

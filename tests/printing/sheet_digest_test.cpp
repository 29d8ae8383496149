// The job stream of every benchmark sheet, byte for byte: speed work on the
// driver, the renderer or the band coder must leave each sheet's stream as
// it is. A digest (FNV-1a) of the second sheet's bytes per workload and
// setting, as bench_print_road shows it in its label.
#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "support/bench_document.h"
#include "support/sheets.h"

namespace {

using namespace korv::bench;

struct Sheet;

class SheetDigest : public ::testing::TestWithParam<Sheet> {
protected:
    static void SetUpTestSuite() {
        machine_ = new korv::testsupport::TestMachine;
        ASSERT_TRUE(MakeBenchMachine(*machine_, "sheet-digest"));
    }
    static void TearDownTestSuite() {
        machine_->TearDown(0);
        delete machine_;
        machine_ = nullptr;
    }

    // The digest of the second sheet of a document of the setup.
    static std::string SecondSheet(const korv::bench::Setup& setup, const Draw& draw) {
        Document doc;
        std::string error;
        if (!doc.Open(setup, &error)) return "no document: " + error;
        doc.Digest(true);
        const int pages = PagesPerSheet(setup.nupIndex);
        for (int sheet = 0; sheet < 2; ++sheet) {
            ResetStreamDigest();
            for (int p = 0; p < pages; ++p) {
                if (StartPage(doc.Dc()) <= 0) return "StartPage failed";
                draw(doc.Dc(), doc.Width(), doc.Height());
                if (EndPage(doc.Dc()) <= 0) return "EndPage failed";
            }
        }
        char text[24];
        std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(StreamDigest()));
        return text;
    }

    static korv::testsupport::TestMachine* machine_;
};

korv::testsupport::TestMachine* SheetDigest::machine_ = nullptr;

struct Sheet {
    const char* name;
    Draw draw;
    SHORT halftoning;
    SHORT nupIndex;
    const char* at600Letter;
    const char* at300A4;
};

void PrintTo(const Sheet& sheet, std::ostream* os) { *os << sheet.name; }

// The text sheets' Arial is drawn with Liberation Sans (its metrics), not
// DejaVu Sans as before: their digests changed with that, and only then.
const Sheet kSheets[] = {
    {"blank", BlankPage, 1, 0, "38be7058cfe163af", "bc15b740144039b6"},
    {"text", TextPage, 1, 0, "1ed99bed4c7b706a", "8601a7bd8ff45d71"},
    {"vector", VectorPage, 1, 0, "a0a5240cfdea54fc", "243d316590ada03c"},
    {"hatch_chart", HatchChart, 1, 0, "31e6c2f931f5f530", "f6bc1f54cf4adc3a"},
    {"photo_smooth", PhotoPage, 0, 0, "7863c7b4b3ffbe86", "8af9ff1d79a28fbf"},
    {"photo_pattern1", PhotoPage, 1, 0, "d0acda8bdd513bd5", "2571005af0a806cb"},
    {"photo_pattern2", PhotoPage, 2, 0, "50441fc84a887cff", "fa3a17e7b9524f66"},
    {"text_4up", TextPage, 1, 2, "119f36e9ec24b668", "b95a7b0cb1760f4c"},
};

TEST_P(SheetDigest, CodesAsBefore) {
    const Sheet& sheet = GetParam();
    {
        for (bool fine : {true, false}) {
            korv::bench::Setup setup;
            setup.dpi = fine ? 600 : 300;
            setup.paper = fine ? kLetter : kA4;
            setup.halftoning = sheet.halftoning;
            setup.nupIndex = sheet.nupIndex;
            EXPECT_EQ(SecondSheet(setup, sheet.draw), fine ? sheet.at600Letter : sheet.at300A4)
                << sheet.name << (fine ? " at 600 dpi on Letter" : " at 300 dpi on A4");
        }
    }
}

// The bytes of the second sheet of a document with the band work on the
// driver's worker thread or on the drawing thread alone, and how the work
// went: every write of the stream comes from the drawing thread.
struct SheetRun {
    std::vector<BYTE> bytes;
    JS_COUNTERS counters{};
    bool writesOffThread = false;
    std::string error;
};

std::vector<BYTE> g_collected;
DWORD g_drawingThread = 0;
bool g_writeOffThread = false;

BOOL WINAPI CollectingWrite(HANDLE printer, LPVOID data, DWORD size, LPDWORD written) {
    if (GetCurrentThreadId() != g_drawingThread) g_writeOffThread = true;
    const BYTE* p = static_cast<const BYTE*>(data);
    g_collected.insert(g_collected.end(), p, p + size);
    return WritePrinter(printer, data, size, written);
}

// worker: 0 none, 1 the coding, 2 the early renderings and the coding (each
// left to the worker), 3 the coding taken back by the drawing thread when
// the worker lags, 4 a worker that never runs (all of it taken back).
// first: what the first sheet draws (by default the same as the second).
SheetRun SecondSheetWith(const korv::bench::Setup& setup, const Draw& draw, int worker, const Draw* first = nullptr) {
    SheetRun run;
    Document doc;
    if (!doc.Open(setup, &run.error)) return run;
    doc.Stream()->bHoldWorker = worker == 4;
    doc.Stream()->SetWorker(worker > 0, worker == 2 || worker == 4, worker >= 3);
    g_drawingThread = GetCurrentThreadId();
    g_writeOffThread = false;
    const int pages = PagesPerSheet(setup.nupIndex);
    JS_COUNTERS before{};
    for (int sheet = 0; sheet < 2; ++sheet) {
        if (sheet == 1) {
            g_collected.clear();
            doc.Stream()->SetOutput(CollectingWrite);
            before = doc.Counters();
        }
        for (int p = 0; p < pages; ++p) {
            if (StartPage(doc.Dc()) <= 0) run.error = "StartPage failed";
            (sheet == 0 && first ? *first : draw)(doc.Dc(), doc.Width(), doc.Height());
            if (EndPage(doc.Dc()) <= 0) run.error = "EndPage failed";
        }
    }
    doc.Stream()->SetOutput(nullptr);
    run.bytes = g_collected;
    run.counters = doc.Counters();
    run.counters.cWorkerTasks -= before.cWorkerTasks;
    run.counters.cTakenBack -= before.cTakenBack;
    run.counters.cEarlyRenders -= before.cEarlyRenders;
    run.counters.cFinalRenders -= before.cFinalRenders;
    run.writesOffThread = g_writeOffThread;
    return run;
}

TEST_P(SheetDigest, WorkerThreadCodesAsTheDrawingThreadAlone) {
    const Sheet& sheet = GetParam();
    for (bool fine : {true, false}) {
        SCOPED_TRACE(fine ? "600 dpi on Letter" : "300 dpi on A4");
        korv::bench::Setup setup;
        setup.dpi = fine ? 600 : 300;
        setup.paper = fine ? kLetter : kA4;
        setup.halftoning = sheet.halftoning;
        setup.nupIndex = sheet.nupIndex;
        const SheetRun alone = SecondSheetWith(setup, sheet.draw, 0);
        ASSERT_EQ(alone.error, "");
        ASSERT_FALSE(alone.bytes.empty());
        EXPECT_EQ(alone.counters.cWorkerTasks, 0u);
        const DWORD renders = alone.counters.cEarlyRenders + alone.counters.cFinalRenders;
        for (int worker : {1, 2, 3, 4}) {
            SCOPED_TRACE(worker == 4   ? "a worker that never runs"
                         : worker == 3 ? "coding on the worker, taken back when it lags"
                         : worker == 2 ? "renderings and coding on the worker"
                                       : "coding on the worker");
            const SheetRun threaded = SecondSheetWith(setup, sheet.draw, worker);
            ASSERT_EQ(threaded.error, "");
            EXPECT_TRUE(threaded.bytes == alone.bytes) << "the streams differ";
            EXPECT_EQ(threaded.counters.cEarlyRenders + threaded.counters.cFinalRenders, renders);
            const DWORD wanted = worker == 2 || worker == 4 ? renders : alone.counters.cFinalRenders;
            if (worker <= 2) {
                EXPECT_GE(threaded.counters.cWorkerTasks, wanted);
            } else if (worker == 3) {
                EXPECT_GE(threaded.counters.cWorkerTasks + threaded.counters.cTakenBack, wanted);
            } else {
                EXPECT_EQ(threaded.counters.cWorkerTasks, 0u);
                EXPECT_GE(threaded.counters.cTakenBack, wanted);
            }
            EXPECT_FALSE(threaded.writesOffThread);
        }
    }
}

// A sheet's bands start white whatever the sheet before drew into the
// rasters its document keeps and reuses: after the vector sheet (dense, and
// rendered early band by band, each again into its kept raster) and after
// a black page, every sheet codes as it does after itself.
TEST_P(SheetDigest, CodesAsAfterItselfWhateverCameBefore) {
    const Sheet& sheet = GetParam();
    // Smooth continues the error row of the photograph drawn before it: the
    // sheet before is part of what it codes.
    if (sheet.halftoning == 0) GTEST_SKIP() << "Smooth carries its error row from the sheet before";
    const Draw black = [](HDC dc, int width, int height) { PatBlt(dc, 0, 0, width, height, BLACKNESS); };
    for (bool fine : {true, false}) {
        SCOPED_TRACE(fine ? "600 dpi on Letter" : "300 dpi on A4");
        korv::bench::Setup setup;
        setup.dpi = fine ? 600 : 300;
        setup.paper = fine ? kLetter : kA4;
        setup.halftoning = sheet.halftoning;
        setup.nupIndex = sheet.nupIndex;
        const SheetRun alone = SecondSheetWith(setup, sheet.draw, 0);
        ASSERT_EQ(alone.error, "");
        for (const Draw* before : {static_cast<const Draw*>(nullptr), &black}) {
            const Draw vector = VectorPage;
            const SheetRun after = SecondSheetWith(setup, sheet.draw, 0, before ? before : &vector);
            ASSERT_EQ(after.error, "");
            EXPECT_TRUE(after.bytes == alone.bytes) << "the streams differ after " << (before ? "a black page" : "the vector sheet");
        }
    }
}

// A document aborted in the middle of a page whose bands are being
// rendered on the worker: the abort comes back, and the next document's
// sheets are as ever.
TEST_P(SheetDigest, AbortMidPageLeavesTheNextDocumentWhole) {
    const Sheet& sheet = GetParam();
    korv::bench::Setup setup;
    setup.halftoning = sheet.halftoning;
    setup.nupIndex = sheet.nupIndex;
    {
        Document doc;
        std::string error;
        ASSERT_TRUE(doc.Open(setup, &error)) << error;
        doc.Stream()->SetWorker(TRUE, TRUE);
        ASSERT_GT(StartPage(doc.Dc()), 0);
        sheet.draw(doc.Dc(), doc.Width(), doc.Height());
        doc.Close();  // aborts the document
    }
    EXPECT_EQ(SecondSheet(setup, sheet.draw), sheet.at600Letter);
}

INSTANTIATE_TEST_SUITE_P(BenchmarkSheets, SheetDigest, ::testing::ValuesIn(kSheets),
                         [](const ::testing::TestParamInfo<Sheet>& info) { return std::string(info.param.name); });

}  // namespace

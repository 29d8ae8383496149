#include "langmon/language_monitor.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <random>

#include "testsupport/stream_builder.h"

using namespace korv::langmon;
using korv::testsupport::Bytes;
using korv::testsupport::Line;

namespace {

// An engine that records its calls and who owns each page buffer.
class RecordingEngine : public EngineCalls {
public:
    std::vector<std::string> calls;
    std::vector<Bytes> pages;      // as written
    Bytes header;
    uint32_t announced = 0;
    std::map<uint8_t*, std::unique_ptr<uint8_t[]>> live;  // allocated, not yet given back
    size_t ownedByEngine = 0;
    int refusePage = -1;  // 0-based write to refuse
    bool failAlloc = false;
    int writes = 0;

    bool StartDoc(uint32_t) override { return Note("StartDoc"); }
    bool JobInfo(uint32_t pagesAnnounced, const uint8_t* h, size_t n) override {
        announced = pagesAnnounced;
        header.assign(h, h + n);
        return Note("JobInfo");
    }
    uint8_t* AllocPageMemory(size_t n) override {
        Note("Alloc");
        if (failAlloc) return nullptr;
        auto block = std::make_unique<uint8_t[]>(n);
        uint8_t* p = block.get();
        live[p] = std::move(block);
        return p;
    }
    bool WritePage(uint8_t* buffer, size_t n) override {
        Note("WritePage");
        EXPECT_TRUE(live.count(buffer));
        if (writes++ == refusePage) return false;
        pages.emplace_back(buffer, buffer + n);
        live.erase(buffer);  // the engine's now; it frees it when the page is delivered
        ++ownedByEngine;
        return true;
    }
    bool FreePageMemory(uint8_t* buffer) override {
        Note("Free");
        EXPECT_EQ(live.erase(buffer), 1u);
        return true;
    }
    bool EndDoc() override { return Note("EndDoc"); }

private:
    bool Note(const char* what) {
        calls.push_back(what);
        return true;
    }
};

korv::testsupport::SetupSpec Spec() {
    korv::testsupport::SetupSpec s;
    s.bytesPerLine = 8;
    s.lines = 8;
    s.paperWidth = 64;
    return s;
}

// Three sheets, with a settings change before the third; the byte ranges
// of each page (page header to page end) are kept.
Bytes ThreeSheets(std::vector<std::pair<size_t, size_t>>& ranges) {
    korv::testsupport::StreamBuilder b;
    b.JobHeader();
    for (int i = 0; i < 3; ++i) {
        if (i == 2) b.JobHeader(2);
        size_t start = b.bytes.size();
        std::vector<Line> rows(5, Line(8, static_cast<uint8_t>(0x11 * (i + 1))));
        b.Sheet(256, Spec(), rows);
        ranges.emplace_back(start, b.bytes.size());
    }
    b.JobEnd();
    return b.bytes;
}

}  // namespace

// Pieces of any size give the same calls in the same order, and every
// page reaches the engine whole.
TEST(LanguageMonitor, CallOrderUnderRandomChunking) {
    std::vector<std::pair<size_t, size_t>> ranges;
    const Bytes stream = ThreeSheets(ranges);
    const std::vector<std::string> order = {"StartDoc", "JobInfo", "Alloc", "WritePage", "Alloc",
                                            "WritePage", "Alloc", "WritePage", "EndDoc"};
    std::mt19937 rng(11);
    for (int round = 0; round < 60; ++round) {
        RecordingEngine engine;
        LanguageMonitor monitor(engine);
        ASSERT_TRUE(monitor.StartDoc(7, 3));
        size_t maxPiece = round < 5 ? static_cast<size_t>(round + 1) : 1 + rng() % 600;
        for (size_t at = 0; at < stream.size();) {
            size_t n = std::min(stream.size() - at, 1 + rng() % maxPiece);
            ASSERT_TRUE(monitor.Write(stream.data() + at, n)) << monitor.Error();
            at += n;
        }
        ASSERT_TRUE(monitor.EndDoc());
        EXPECT_EQ(engine.calls, order) << round;
        EXPECT_EQ(engine.announced, 3u);
        EXPECT_EQ(engine.header, Bytes(stream.begin(), stream.begin() + 24));
        ASSERT_EQ(engine.pages.size(), 3u);
        for (size_t i = 0; i < 3; ++i)
            EXPECT_EQ(engine.pages[i], Bytes(stream.begin() + static_cast<long>(ranges[i].first),
                                             stream.begin() + static_cast<long>(ranges[i].second)));
        EXPECT_TRUE(engine.live.empty());
        EXPECT_EQ(monitor.Stats().headersSkipped, 1u);
    }
}

// A page the engine refuses is freed by the monitor, and the job goes on.
TEST(LanguageMonitor, RefusedPageIsFreedByTheMonitor) {
    std::vector<std::pair<size_t, size_t>> ranges;
    const Bytes stream = ThreeSheets(ranges);
    RecordingEngine engine;
    engine.refusePage = 1;
    LanguageMonitor monitor(engine);
    ASSERT_TRUE(monitor.StartDoc(1, 0));
    ASSERT_TRUE(monitor.Write(stream.data(), stream.size()));
    ASSERT_TRUE(monitor.EndDoc());
    const std::vector<std::string> order = {"StartDoc", "JobInfo", "Alloc", "WritePage", "Alloc", "WritePage",
                                            "Free", "Alloc", "WritePage", "EndDoc"};
    EXPECT_EQ(engine.calls, order);
    EXPECT_TRUE(engine.live.empty());
    EXPECT_EQ(engine.ownedByEngine, 2u);
    EXPECT_EQ(monitor.Stats().pagesRefused, 1u);
}

TEST(LanguageMonitor, MalformedStreamsStopTheJobClearly) {
    std::vector<std::pair<size_t, size_t>> ranges;
    const Bytes good = ThreeSheets(ranges);
    struct Case {
        const char* name;
        std::function<void(Bytes&)> breakIt;
        const char* message;
        size_t pagesBefore;
    } cases[] = {
        {"length below the header", [&](Bytes& b) { b[ranges[1].first + 2] = 2; b[ranges[1].first + 3] = 0; },
         "has length 2", 1},
        {"page header inside a page", [&](Bytes& b) { b[ranges[0].first + 100] = 2; b[ranges[0].first + 101] = 0; },
         "inside a page", 0},
        {"band packet outside a page", [&](Bytes& b) { b.insert(b.begin() + 24, {0xA0, 0xC0, 0x04, 0x00}); },
         "outside a page", 0},
    };
    for (const Case& c : cases) {
        Bytes b = good;
        c.breakIt(b);
        RecordingEngine engine;
        LanguageMonitor monitor(engine);
        ASSERT_TRUE(monitor.StartDoc(1, 0));
        EXPECT_FALSE(monitor.Write(b.data(), b.size())) << c.name;
        EXPECT_NE(monitor.Error().find(c.message), std::string::npos) << c.name << ": " << monitor.Error();
        EXPECT_FALSE(monitor.Write(b.data(), 4)) << c.name;  // the rest is swallowed
        EXPECT_TRUE(monitor.EndDoc());
        EXPECT_EQ(engine.pages.size(), c.pagesBefore) << c.name;
        EXPECT_EQ(engine.calls.back(), "EndDoc");
        EXPECT_TRUE(engine.live.empty()) << c.name;
    }

    // No page memory: the page is lost and the job stops; nothing leaks.
    RecordingEngine engine;
    engine.failAlloc = true;
    LanguageMonitor monitor(engine);
    ASSERT_TRUE(monitor.StartDoc(1, 0));
    EXPECT_FALSE(monitor.Write(good.data(), good.size()));
    EXPECT_TRUE(monitor.EndDoc());
    EXPECT_TRUE(engine.pages.empty());
}

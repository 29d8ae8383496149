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

// Copies come from the document's first job header: uncollated ones raise
// each page's repeat count, collated ones send the whole run again before
// the end of the document; the announced total counts every copy.
TEST(LanguageMonitor, CopiesFollowTheFirstJobHeader) {
    struct Case {
        int32_t copies;
        uint32_t collate;
        std::vector<int> order;      // sheets as written, by index
        uint32_t repeat;             // repeat count of every page written
        uint32_t announced;          // for 2 pages announced by the spooler
    } cases[] = {
        {1, 0, {0, 1}, 1, 2},
        {1, 1, {0, 1}, 1, 2},              // one collated copy is one run
        {3, 0, {0, 1}, 3, 6},
        {3, 1, {0, 1, 0, 1, 0, 1}, 1, 6},
        {0, 0, {0, 1}, 1, 2},              // below 1: one copy
        {-5, 1, {0, 1}, 1, 2},             // sign-extended, not 4 billion
        {5000, 0, {0, 1}, 999, 1998},      // at most 999
    };
    for (const Case& c : cases) {
        korv::testsupport::StreamBuilder b;
        b.JobHeader(c.copies);
        for (int i = 0; i < 4; ++i) b.bytes[12 + i] = uint8_t(c.collate >> (8 * i));
        std::vector<Bytes> written;
        for (int i = 0; i < 2; ++i) {
            const size_t start = b.bytes.size();
            b.Sheet(256, Spec(), std::vector<Line>(5, Line(8, static_cast<uint8_t>(0x11 * (i + 1)))));
            written.emplace_back(b.bytes.begin() + static_cast<long>(start), b.bytes.end());
        }
        b.JobHeader(7);  // a later settings change does not change the copies
        b.JobEnd();
        RecordingEngine engine;
        LanguageMonitor monitor(engine);
        ASSERT_TRUE(monitor.StartDoc(1, 2));
        ASSERT_TRUE(monitor.Write(b.bytes.data(), b.bytes.size())) << monitor.Error();
        ASSERT_TRUE(monitor.EndDoc());
        const std::string name = std::to_string(c.copies) + (c.collate ? " collated" : " uncollated");
        EXPECT_EQ(engine.announced, c.announced) << name;
        ASSERT_EQ(engine.pages.size(), c.order.size()) << name;
        for (size_t i = 0; i < c.order.size(); ++i) {
            Bytes expected = written[size_t(c.order[i])];
            for (int k = 0; k < 4; ++k) expected[84 + size_t(k)] = uint8_t(c.repeat >> (8 * k));
            EXPECT_EQ(engine.pages[i], expected) << name << ", page " << i;
        }
        EXPECT_EQ(engine.calls.back(), "EndDoc") << name;
        EXPECT_TRUE(engine.live.empty()) << name;
    }
}

// A stream that breaks after a collated run started is not repeated.
TEST(LanguageMonitor, BrokenCollatedJobIsNotRepeated) {
    korv::testsupport::StreamBuilder b;
    b.JobHeader(4);
    b.bytes[12] = 1;
    b.Sheet(256, Spec(), std::vector<Line>(5, Line(8, 0x11)));
    b.bytes.insert(b.bytes.end(), {0xA0, 0xC0, 0x04, 0x00});  // band packet outside a page
    RecordingEngine engine;
    LanguageMonitor monitor(engine);
    ASSERT_TRUE(monitor.StartDoc(1, 1));
    EXPECT_FALSE(monitor.Write(b.bytes.data(), b.bytes.size()));
    EXPECT_TRUE(monitor.EndDoc());
    EXPECT_EQ(engine.pages.size(), 1u);
}

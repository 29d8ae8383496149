// The scaled grey line of a colour bitmap: the run-by-run copy of an
// enlargement against the plain pixel-by-pixel rule, at every scale near
// the runs' limit of 8, mirrored and reduced lines (which take the plain
// rule), windows that start and end anywhere, and nothing written past
// the line.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bitmaps.h"

namespace {

TEST(ScaleLine, RunsGiveThePlainRuleAndStayInsideTheLine) {
    struct Case {
        LONG src, dst, first, end;
        BOOL mirror;
        bool runs;  // ScaleRuns finds runs
    };
    const Case cases[] = {
        {1200, 5100, 0, 5100, FALSE, true},   // the bench photograph across a 600-dpi sheet
        {1200, 5100, 37, 4999, FALSE, true},  // a window of it
        {100, 800, 0, 800, FALSE, true},      // runs of exactly 8
        {100, 801, 0, 801, FALSE, false},     // a run of 9
        {100, 799, 3, 797, FALSE, true},
        {64, 64, 0, 64, FALSE, true},         // 1:1, runs of 1
        {300, 301, 0, 301, FALSE, true},
        {7, 40, 0, 40, FALSE, true},
        {16, 100, 0, 17, FALSE, true},        // a window barely past the shortest with runs
        {16, 100, 0, 15, FALSE, false},       // too short for runs
        {1200, 5100, 0, 5100, TRUE, false},   // mirrored
        {5100, 1200, 0, 1200, FALSE, false},  // reduced
        {1000, 1999, 0, 1999, FALSE, true},
    };
    for (const Case& c : cases) {
        const std::string where = std::to_string(c.src) + " to " + std::to_string(c.dst) + " [" + std::to_string(c.first) +
                                  ", " + std::to_string(c.end) + ")" + (c.mirror ? " mirrored" : "");
        std::vector<LONG> columns;
        ASSERT_TRUE(BuildScaleMap(columns, c.src, c.dst, c.first, c.end, c.mirror)) << where;
        const LONG width = c.end - c.first;
        LONG lo = columns[0];
        for (LONG v : columns) lo = std::min(lo, v);
        std::vector<BYTE> grey(static_cast<size_t>(c.src));
        for (size_t i = 0; i < grey.size(); ++i) grey[i] = static_cast<BYTE>(i * 37 + 11);
        const std::vector<BYTE> sourceGrey(grey.begin() + lo, grey.end());

        const std::vector<LONG> runs = ScaleRuns(columns.data(), width);
        EXPECT_EQ(!runs.empty(), c.runs) << where;
        constexpr size_t kGuard = 16;
        std::vector<BYTE> fast(static_cast<size_t>(width) + 2 * kGuard, 0xEE);
        ScaleLine(fast.data() + kGuard, sourceGrey.data(), columns.data(), lo, width, runs);
        for (LONG j = 0; j < width; ++j)
            ASSERT_EQ(fast[kGuard + static_cast<size_t>(j)], grey[static_cast<size_t>(columns[static_cast<size_t>(j)])])
                << where << " pixel " << j;
        for (size_t g = 0; g < kGuard; ++g) {
            ASSERT_EQ(fast[g], 0xEE) << where << " before the line";
            ASSERT_EQ(fast[fast.size() - 1 - g], 0xEE) << where << " past the line";
        }
    }
}

}  // namespace

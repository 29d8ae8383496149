// The demo from end to end: it runs on a fresh machine, says what each step
// did, and leaves the pages of the road as far as this build goes.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "imaging/bitmap1.h"

namespace fs = std::filesystem;

namespace {

std::string Slurp(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool IsPng(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    char sig[8] = {};
    in.read(sig, 8);
    return in && std::string(sig, 8) == "\x89PNG\r\n\x1a\n";
}

// Ink between the page frame's top edge and the first rule under it, where
// the sample page has its title; -1 when the frame or the rule is missing.
// Frame edges and rules are the rows inked over more than half the width.
long TitleInk(const korv::imaging::Bitmap1& page) {
    auto isLong = [&](uint32_t y) {
        uint32_t n = 0;
        for (uint32_t x = 0; x < page.width; ++x) n += page.Get(x, y);
        return n > page.width / 2;
    };
    uint32_t y = 0;
    while (y < page.height && !isLong(y)) ++y;
    if (y == page.height) return -1;
    uint32_t left = 0, right = page.width - 1;
    while (left < page.width && !page.Get(left, y)) ++left;
    while (right > left && !page.Get(right, y)) --right;
    while (y < page.height && isLong(y)) ++y;
    const uint32_t top = y;
    while (y < page.height && !isLong(y)) ++y;
    if (y == page.height) return -1;
    long ink = 0;
    for (uint32_t r = top; r < y; ++r)
        for (uint32_t x = left + 50; x + 50 < right; ++x) ink += page.Get(x, r);
    return ink;
}

TEST(Demo, RunsOnAFreshMachineAndLeavesPagesAndAReport) {
    char folder[] = "/tmp/korv-demo-test-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const fs::path root = folder;
    const fs::path out = root / "out", machine = root / "machine";
    // A stale page from an earlier run must not survive.
    fs::create_directories(out);
    std::ofstream(out / "page-009.png") << "old";
    const std::string command = std::string(KORV_DEMO) + " " + out.string() + " --machine " + machine.string() +
                                " > " + (root / "log.txt").string() + " 2>&1";
    const int rc = std::system(command.c_str());
    const std::string report = Slurp(out / "report.txt");
    EXPECT_EQ(rc, 0) << Slurp(root / "log.txt");
    ASSERT_FALSE(report.empty());
    EXPECT_EQ(report.find("[FAILED]"), std::string::npos) << report;
    for (const char* step : {"[done]    machine", "[done]    language monitor", "[done]    port", "[done]    printer",
                             "[done]    job stream check"})
        EXPECT_NE(report.find(step), std::string::npos) << step << "\n" << report;
    EXPECT_FALSE(fs::exists(out / "page-009.png"));
    // The monitor reaches the engine through the installed status manager,
    // and the engine's status reaches "SMWindow", which hands it on.
    EXPECT_NE(report.find("[done]    status manager"), std::string::npos) << report;
    EXPECT_NE(report.find("[done]    engine status through the status manager"), std::string::npos) << report;
    // The status window's displays, drawn from the presentation library.
    EXPECT_NE(report.find("[done]    status window displays"), std::string::npos) << report;
    for (const char* picture : {"display-101.png", "display-200.png", "display-508.png", "display-sheet.png"})
        EXPECT_TRUE(IsPng(out / picture)) << picture;
    // The status window through real jobs' states, popping up and hiding.
    EXPECT_NE(report.find("[done]    status road in the window"), std::string::npos) << report;
    for (const char* picture : {"status-road-2-add-paper.png", "status-road-3-paper-jam.png", "status-road-4-paused.png",
                                "status-road-6-completed.png", "status-road-7-second-job-jam.png"})
        EXPECT_TRUE(IsPng(out / picture)) << picture;
    // The same road with the spooler service, the RPC server program and a
    // user's session window as processes: both windows at each state, the
    // console window's printed-job and waiting-job tabs.
    EXPECT_NE(report.find("[done]    status road through the spooler service, two sessions"), std::string::npos)
        << report;
    for (const char* state : {"service-road-1-ready", "service-road-2-first-page", "service-road-3-add-paper",
                              "service-road-4-paper-added", "service-road-5-paper-jam", "service-road-6-paused",
                              "service-road-7-resumed", "service-road-8-completed", "service-road-9-second-job-jam",
                              "service-road-10-jam-cleared", "service-road-12-cancelled"})
        for (const char* window : {"-a.png", "-b.png"})
            EXPECT_TRUE(IsPng(out / (std::string(state) + window))) << state << window;
    for (const char* tab : {"service-road-8-printed-jobs.png", "service-road-11-waiting-jobs.png"})
        EXPECT_TRUE(IsPng(out / tab)) << tab;
    EXPECT_NE(report.find("the printer delivered the 13 pages of jobs 1 and 2 once each"), std::string::npos) << report;
    // The sheet as the job stream carries it, always.
    EXPECT_TRUE(IsPng(out / "stream-page-001.png"));
    // The printer's page, once the road goes that far; then it equals the
    // stream's sheet.
    if (report.find("[done]    printed pages") != std::string::npos) {
        EXPECT_TRUE(IsPng(out / "page-001.png"));
        EXPECT_NE(report.find("1 equal to the job stream's sheets"), std::string::npos) << report;
        // The sample document's title text is on the printed page.
        std::ifstream in(out / "page-001.png", std::ios::binary);
        const std::vector<uint8_t> png((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        korv::imaging::Bitmap1 page;
        ASSERT_TRUE(korv::imaging::DecodePng(png.data(), png.size(), page));
        if (report.find("[done]    sample document through GDI") != std::string::npos) {
            EXPECT_GT(TitleInk(page), 5000);
        }
    } else {
        EXPECT_NE(report.find("[not yet] printed pages"), std::string::npos) << report;
    }
    // Installed as the setup does: the monitor in the system folder, the
    // driver files in the driver directory's "3" folder.
    const fs::path system32 = machine / "drive_c" / "WINDOWS" / "system32";
    EXPECT_TRUE(fs::exists(system32 / "ZUDMONK.DLL"));
    EXPECT_TRUE(fs::exists(system32 / "ZUDSMK.DLL"));
    bool engineInstalled = false;
    std::error_code ec;
    for (auto& e : fs::recursive_directory_iterator(system32 / "spool", ec))
        engineInstalled |= e.path().filename() == "ZUD1EMN.DLL" && e.path().parent_path().filename() == "3";
    EXPECT_TRUE(engineInstalled);
    fs::remove_all(root);
}

TEST(Demo, RefusesUnknownArguments) {
    const std::string command = std::string(KORV_DEMO) + " --no-such-option > /dev/null 2>&1";
    const int rc = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(rc));
    EXPECT_EQ(WEXITSTATUS(rc), 2);
}

}  // namespace

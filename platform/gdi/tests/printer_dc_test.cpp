// Printer DCs against the recording test driver: the order of the driver's
// calls through a document, settings resets, document events, escapes,
// capabilities and the failures of loading and enabling.
#include <atomic>
#include <thread>

#include "printer_fixture.h"

namespace gdi_test {
namespace {

// Drives real printing calls on a printer DC and compares the lines the recording driver logged
// with an exact expected sequence. Take() hands over the lines gathered since it was last called,
// so a test calls it once to discard the setup and again to read the step it is about. Failures
// are arranged beforehand through the shared settings in gdifake::Cfg(), and the tests then check
// the error, the undoing calls and that no driver instance stays alive. JobSize looks from the
// spooler's side, at the bytes that arrived in the job.
DOCINFOW Doc(const char16_t* name) {
    DOCINFOW d{};
    d.cbSize = sizeof(d);
    d.lpszDocName = name;
    return d;
}

// The job's bytes as the driver wrote them.
DWORD JobSize(DWORD job) {
    HANDLE h = nullptr;
    PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ACCESS_USE};
    if (!OpenPrinterW(const_cast<LPWSTR>(PrinterTest::kPrinter), &h, &defaults)) return 0;
    DWORD needed = 0;
    // Without a buffer this call only fills in needed: a JOB_INFO_2W is followed by strings of
    // varying length, so its size must be asked for first.
    GetJobW(h, job, 2, nullptr, 0, &needed);
    std::vector<BYTE> buffer(needed ? needed : 1);
    // Stays 0 when the job no longer exists, since needed is then 0 and the second GetJobW is
    // skipped. The abort test relies on that.
    DWORD size = 0;
    if (needed && GetJobW(h, job, 2, buffer.data(), needed, &needed))
        size = reinterpret_cast<JOB_INFO_2W*>(buffer.data())->Size;
    ClosePrinter(h);
    return size;
}

// Follows one DC through its whole life and reads the log twice: after creation, and after
// deletion, so that the document, its pages and the teardown are checked as one unbroken sequence.
TEST_F(PrinterTest, DocumentOfTwoPagesInTheDriversOrder) {
    // Paused, so that the job is still in the queue when its size is read
    // (a printed job leaves it, however soon).
    HANDLE admin = nullptr;
    // Pausing needs administrative access to the printer, which a handle opened for use does not
    // have.
    PRINTER_DEFAULTSW all{nullptr, nullptr, PRINTER_ALL_ACCESS};
    ASSERT_TRUE(OpenPrinterW(const_cast<LPWSTR>(kPrinter), &admin, &all));
    // With level 0 and no data the last argument is a command. The pause belongs to the printer,
    // so it outlasts this handle.
    ASSERT_TRUE(SetPrinterW(admin, 0, nullptr, PRINTER_CONTROL_PAUSE));
    ClosePrinter(admin);
    HDC dc = Create();
    ASSERT_NE(dc, nullptr) << GetLastError();
    // Events 1 and 2 bracket the enabling. The two structure sizes come from sizeof, so the
    // expected line suits both 32-bit and 64-bit builds.
    EXPECT_EQ(Take(), (Lines{"Event 1", "EnableDriver", "EnablePDEV Test Driver copies=0 size=" +
                                            std::to_string(sizeof(GDIINFO)) + "/" + std::to_string(sizeof(DEVINFO)),
                             "CompletePDEV", "EnableSurface", "Event 2"}));
    DOCINFOW doc = Doc(u"Letter");
    int job = StartDocW(dc, &doc);
    ASSERT_GT(job, 0);
    for (int page = 0; page < 2; ++page) {
        EXPECT_GT(StartPage(dc), 0);
        EXPECT_GT(EndPage(dc), 0);
    }
    EXPECT_GT(EndDoc(dc), 0);
    EXPECT_TRUE(DeleteDC(dc));
    // Events 5 and 13 surround StartDoc, 6 precedes each StartPage, 7 each SendPage, and 8 and 12
    // surround EndDoc. The teardown undoes the enabling in reverse: surface, instance, driver.
    EXPECT_EQ(Take(), (Lines{"Event 5", "StartDoc Letter job=yes", "Event 13", "Event 6", "StartPage", "Event 7",
                             "SendPage", "Event 6", "StartPage", "Event 7", "SendPage", "Event 8", "EndDoc 0",
                             "Event 12", "Event 10", "DisableSurface", "DisablePDEV", "DisableDriver"}));
    // What the driver wrote through its printer handle is the job.
    EXPECT_EQ(JobSize(DWORD(job)), 18u);  // DOC; PAGE; PAGE; END;
    EXPECT_EQ(gdifake::LivePdevs(), 0);
    EXPECT_FALSE(DriverLoaded());
    // The handle is dead now, so a second delete and a page call on it must both fail.
    EXPECT_FALSE(DeleteDC(dc));
    EXPECT_EQ(StartPage(dc), SP_ERROR);
}

TEST_F(PrinterTest, PageCallsOutsideADocumentFail) {
    HDC dc = Create();
    ASSERT_NE(dc, nullptr);
    // Drops the creation lines, so the empty log below proves that the four refused calls raised
    // no event and reached no driver function.
    Take();
    EXPECT_EQ(StartPage(dc), SP_ERROR);
    EXPECT_EQ(EndPage(dc), SP_ERROR);
    EXPECT_EQ(EndDoc(dc), SP_ERROR);
    EXPECT_EQ(AbortDoc(dc), SP_ERROR);
    EXPECT_TRUE(Take().empty());
    DOCINFOW doc = Doc(u"x");
    ASSERT_GT(StartDocW(dc, &doc), 0);
    EXPECT_EQ(StartDocW(dc, &doc), SP_ERROR);  // one document at a time
    EXPECT_TRUE(DeleteDC(dc));
}

// With this setting a page start is made from inside event 6. It must not raise event 6 again, or
// the two would call each other without end; hence one event line and two StartPage lines.
TEST_F(PrinterTest, LibraryStartingThePageInItsEventReachesTheDriverOnce) {
    gdifake::Cfg().startPageInEvent = true;
    HDC dc = Create();
    DOCINFOW doc = Doc(u"Overlay");
    ASSERT_GT(StartDocW(dc, &doc), 0);
    Take();
    EXPECT_GT(StartPage(dc), 0);
    // The library's own start goes to the driver without a second event;
    // the application's start follows it.
    EXPECT_EQ(Take(), (Lines{"Event 6", "StartPage", "StartPage"}));
    EXPECT_GT(EndPage(dc), 0);
    EXPECT_GT(EndDoc(dc), 0);
    DeleteDC(dc);
}

TEST_F(PrinterTest, ResetBetweenPagesReplacesTheInstance) {
    HDC dc = Create();
    DOCINFOW doc = Doc(u"Reset");
    ASSERT_GT(StartDocW(dc, &doc), 0);
    StartPage(dc);
    // Not while a page is open.
    DEVMODEW dm{};
    dm.dmSize = sizeof(dm);
    dm.dmFields = DM_COPIES;
    dm.dmCopies = 3;
    // A page is still open here, so the reset is refused with null. After EndPage the same call
    // succeeds and returns the same DC handle.
    EXPECT_EQ(ResetDCW(dc, &dm), nullptr);
    EndPage(dc);
    Take();
    EXPECT_EQ(ResetDCW(dc, &dm), dc);
    // The new instance is enabled and told of the old one by ResetPDEV while both exist; only then
    // are the old surface and instance disabled. The driver stays loaded, so there is no
    // DisableDriver, and StartDoc is repeated for the new instance within the same document.
    EXPECT_EQ(Take(), (Lines{"Event 3", "EnablePDEV Test Driver copies=3 size=" + std::to_string(sizeof(GDIINFO)) +
                                            "/" + std::to_string(sizeof(DEVINFO)),
                             "ResetPDEV", "CompletePDEV", "EnableSurface", "DisableSurface", "DisablePDEV",
                             "StartDoc Reset job=yes", "Event 4"}));
    EXPECT_EQ(dm.dmCopies, 3);  // the driver changed its own copy only
    EXPECT_EQ(gdifake::LivePdevs(), 1);

    // A driver that refuses the reset keeps the old instance working.
    gdifake::Cfg().failResetPDEV = true;
    EXPECT_EQ(ResetDCW(dc, &dm), nullptr);
    // Still one: the new instance that was refused is gone and the old one remains.
    EXPECT_EQ(gdifake::LivePdevs(), 1);
    Take();
    EXPECT_GT(StartPage(dc), 0);
    EXPECT_GT(EndPage(dc), 0);
    EXPECT_GT(EndDoc(dc), 0);
    // The document carries on in the old instance, with no second StartDoc.
    EXPECT_EQ(Take(), (Lines{"Event 6", "StartPage", "Event 7", "SendPage", "Event 8", "EndDoc 0", "Event 12"}));
    EXPECT_TRUE(DeleteDC(dc));
    EXPECT_EQ(gdifake::LivePdevs(), 0);
}

TEST_F(PrinterTest, SettingsReachTheDriverAsItsOwnCopy) {
    DEVMODEW dm{};
    dm.dmSize = sizeof(dm);
    dm.dmFields = DM_COPIES;
    dm.dmCopies = 5;
    HDC dc = Create(&dm);
    ASSERT_NE(dc, nullptr);
    EXPECT_EQ(Take()[2].substr(0, 31), "EnablePDEV Test Driver copies=5");
    EXPECT_EQ(dm.dmCopies, 5);
    DeleteDC(dc);
    Take();

    gdifake::Cfg().replaceDevmode = true;
    dc = Create(&dm);
    ASSERT_NE(dc, nullptr);
    // The application still asks for 5 copies, but the replaced settings are what reach
    // EnablePDEV.
    EXPECT_EQ(Take()[2].substr(0, 31), "EnablePDEV Test Driver copies=7");
    DeleteDC(dc);

    DEVMODEW bad = dm;
    // Twelve bytes end inside the device name, well short of the fields that follow it, so the
    // structure is refused.
    bad.dmSize = 12;
    EXPECT_EQ(Create(&bad), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
}

TEST_F(PrinterTest, FailuresLeaveNothingBehind) {
    struct Case {
        const char* what;
        void (*arrange)(gdifake::Config&);
        DWORD error;
        Lines calls;
    };
    // Each row fails one step later than the row before, and only the steps that succeeded are
    // undone: a failed EnablePDEV brings no DisablePDEV, a failed surface no DisableSurface. Event
    // 2 follows even a failed creation, unless event 1 itself was refused.
    const Case cases[] = {
        {"library refuses", [](gdifake::Config& c) { c.failEvent = DOCUMENTEVENT_CREATEDCPRE; }, ERROR_CANCELLED,
         {"Event 1"}},
        {"driver refuses", [](gdifake::Config& c) { c.failEnableDriver = true; }, ERROR_BAD_DRIVER_LEVEL,
         {"Event 1", "EnableDriver", "Event 2"}},
        {"instance fails", [](gdifake::Config& c) { c.failEnablePDEV = true; }, ERROR_NOT_ENOUGH_MEMORY,
         {"Event 1", "EnableDriver", "EnablePDEV", "Event 2", "DisableDriver"}},
        {"surface fails", [](gdifake::Config& c) { c.failEnableSurface = true; }, ERROR_INVALID_PARAMETER,
         {"Event 1", "EnableDriver", "EnablePDEV", "CompletePDEV", "EnableSurface", "DisablePDEV", "Event 2",
          "DisableDriver"}},
    };
    for (const Case& c : cases) {
        // Clears the previous row's failure, so that each row has exactly one.
        gdifake::Cfg() = {};
        c.arrange(gdifake::Cfg());
        SetLastError(0);
        EXPECT_EQ(Create(), nullptr) << c.what;
        EXPECT_EQ(GetLastError(), c.error) << c.what;
        Lines log = Take();
        // "EnablePDEV Test Driver copies=0" becomes "EnablePDEV". A line without a space stays
        // whole, because find then gives npos. Event lines keep their numbers.
        for (auto& line : log)
            if (line.rfind("Event", 0) != 0) line = line.substr(0, line.find(' '));  // drop the details
        EXPECT_EQ(log, c.calls) << c.what;
        EXPECT_EQ(gdifake::LivePdevs(), 0) << c.what;
        EXPECT_FALSE(DriverLoaded()) << c.what;
    }
    EXPECT_EQ(CreateDCW(nullptr, u"No Such Printer", nullptr, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PRINTER_NAME));
}

TEST_F(PrinterTest, MissingDriverFileFailsTheDc) {
    Install(u"NOTHERE.DLL", u"FAKEUI.DLL");  // reinstalls the driver with a file that does not exist
    // The missing file shows when the DC is created, as the loader's own error.
    EXPECT_EQ(Create(), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_MOD_NOT_FOUND));
}

TEST_F(PrinterTest, DocumentFailuresAndAbort) {
    HDC dc = Create();
    DOCINFOW doc = Doc(u"Fails");
    gdifake::Cfg().failStartDoc = true;
    EXPECT_EQ(StartDocW(dc, &doc), SP_ERROR);
    // The refused start left no document open on the DC, so the same call can now succeed.
    gdifake::Cfg().failStartDoc = false;
    int job = StartDocW(dc, &doc);
    ASSERT_GT(job, 0);
    StartPage(dc);
    Take();
    EXPECT_GT(AbortDoc(dc), 0);
    // The open page is dropped: neither event 7 nor SendPage appears before the abort.
    EXPECT_EQ(Take(), (Lines{"Event 9", "EndDoc abort"}));
    EXPECT_EQ(JobSize(DWORD(job)), 0u);  // the job is gone
    // A document left open when the DC goes is abandoned the same way.
    ASSERT_GT(StartDocW(dc, &doc), 0);
    Take();
    EXPECT_TRUE(DeleteDC(dc));
    // Event 9 is missing because the application did not call AbortDoc; the deletion's event 10
    // comes first instead.
    EXPECT_EQ(Take(), (Lines{"Event 10", "EndDoc abort", "DisableSurface", "DisablePDEV", "DisableDriver"}));
}

TEST_F(PrinterTest, InformationContextHasNoSurface) {
    HDC ic = CreateICW(nullptr, kPrinter, nullptr, nullptr);
    ASSERT_NE(ic, nullptr);
    Lines log = Take();
    // An information context still answers capabilities and escapes, but with no surface it can
    // neither draw nor start a document.
    EXPECT_EQ(std::count(log.begin(), log.end(), "EnableSurface"), 0);
    EXPECT_EQ(GetDeviceCaps(ic, HORZRES), 4800);
    DOCINFOW doc = Doc(u"x");
    EXPECT_EQ(StartDocW(ic, &doc), SP_ERROR);
    EXPECT_FALSE(Rectangle(ic, 0, 0, 10, 10));
    char tech[8] = {};
    EXPECT_EQ(ExtEscape(ic, GETTECHNOLOGY, 0, nullptr, sizeof(tech), tech), 1);
    EXPECT_STREQ(tech, "TEST");
    Take();
    EXPECT_TRUE(DeleteDC(ic));
    EXPECT_EQ(Take(), (Lines{"Event 10", "DisablePDEV", "DisableDriver"}));
}

TEST_F(PrinterTest, CapabilitiesComeFromTheDriversDescription) {
    HDC dc = Create();
    // The figures agree with each other: 4800 pixels at 600 per inch are 8 inches or 203 mm, 6600
    // are 11 inches or 279 mm, and the diagonal of 600 by 600 is 848. The unknown index 9999 gives
    // 0.
    const struct {
        int index;
        int value;
    } cases[] = {{TECHNOLOGY, DT_RASPRINTER}, {HORZSIZE, 203}, {VERTSIZE, 279}, {HORZRES, 4800},
                 {VERTRES, 6600},            {BITSPIXEL, 1},  {PLANES, 1},     {NUMCOLORS, 2},
                 {LOGPIXELSX, 600},          {LOGPIXELSY, 600}, {TEXTCAPS, 0x19F7}, {ASPECTXY, 848},
                 {PHYSICALWIDTH, 5100},      {PHYSICALHEIGHT, 6600}, {PHYSICALOFFSETX, 100},
                 {PHYSICALOFFSETY, 120},     {SCALINGFACTORX, 0}, {9999, 0}};
    for (const auto& c : cases) EXPECT_EQ(GetDeviceCaps(dc, c.index), c.value) << c.index;
    EXPECT_TRUE(GetDeviceCaps(dc, RASTERCAPS) & RC_STRETCHDIB);
    DeleteDC(dc);
    EXPECT_EQ(GetDeviceCaps(dc, HORZRES), 0);
}

TEST_F(PrinterTest, EscapesReachTheDriver) {
    HDC dc = Create();
    Take();
    char tech[8] = {};
    EXPECT_EQ(ExtEscape(dc, GETTECHNOLOGY, 0, nullptr, sizeof(tech), tech), 1);
    EXPECT_STREQ(tech, "TEST");
    WORD query = SETCOPYCOUNT;
    EXPECT_EQ(Escape(dc, QUERYESCSUPPORT, sizeof(query), reinterpret_cast<LPCSTR>(&query), nullptr), 1);
    // The old form has no output size.
    EXPECT_EQ(Escape(dc, GETTECHNOLOGY, 0, nullptr, tech), 0);
    EXPECT_EQ(ExtEscape(dc, 1000, -1, nullptr, 0, nullptr), -1);
    // Four calls with the old form included, but three escapes: the negative input size was
    // refused before any event. Each escape that does reach the driver has event 11 ahead of it.
    EXPECT_EQ(Take(), (Lines{"Event 11", "Escape 20 in=0 out=8", "Event 11", "Escape 8 in=2 out=0", "Event 11",
                             "Escape 20 in=0 out=0"}));
    DeleteDC(dc);
}

TEST_F(PrinterTest, DcsOnSeveralThreads) {
    // Counts the threads whose document ended well. A thread that fails just returns, and the
    // total below shows it.
    std::atomic<int> printed{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            HDC dc = Create();
            if (!dc) return;
            DOCINFOW doc = Doc(u"Thread");
            if (StartDocW(dc, &doc) > 0) {
                for (int p = 0; p < 3; ++p) {
                    StartPage(dc);
                    Rectangle(dc, 10, 10, 100, 100);
                    EndPage(dc);
                }
                if (EndDoc(dc) > 0) ++printed;
            }
            DeleteDC(dc);
        });
    // The counts may be read only after every thread has deleted its DC. The log is not compared,
    // because the threads' lines mix in no fixed order.
    for (auto& t : threads) t.join();
    EXPECT_EQ(printed, 4);
    EXPECT_EQ(gdifake::LivePdevs(), 0);
    EXPECT_FALSE(DriverLoaded());
}

}  // namespace
}  // namespace gdi_test

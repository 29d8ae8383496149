// The display record PSM_GetPSWDisplay fills for every display code, read
// back through the library's own resources: one golden row per code.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "display_code.h"
#include "pmn_library.h"

namespace {

using namespace pmn;
using pmn_test::LoadText;
using pmn_test::Pmn;
using pmn_test::Status;

// How each code is reached: a status head, a pseudo state or no record.
struct Input {
    // The -1 is this test's own marker: Fill turns it into a null record and never hands it to the
    // library as a kind.
    int kind;  // 0 status, 1 pseudo, -1 none
    // The first four feed a status record and `state` a pseudo record; the fields a kind does not
    // use are zero.
    DWORD printer, job, total, printed, state;
};
// `printed` defaults to 0, so a finished display built this way has no overlay unless a page count
// is given.
Input ByStatus(DWORD p, DWORD j, DWORD total = 0, DWORD printed = 0) { return {0, p, j, total, printed, 0}; }
Input ByState(DWORD state) { return {1, 0, 0, 0, 0, state}; }
constexpr Input kNoRecord = {-1, 0, 0, 0, 0, 0};

// The id and the text are checked separately, so both a wrong id in the table and a changed string
// in the resources are caught.
struct Text {
    DWORD id;
    const char16_t* text;
};

// Indexes into kMenu and kBar, so the order must match theirs. kMenu has only four entries: E and
// F are valid for the toolbar alone.
enum Table { A, B, C, D, E, F };
// Expected states of the commands 100, 101 and 103, in that order.
struct States {
    DWORD pause, resume, remove;
};
// The menu and the toolbar use different state values, hence two arrays. For code 200, index A
// expects 0, 1, 0 in the menu but 4, 5, 4 in the toolbar.
constexpr States kMenu[] = {{0, 1, 0}, {1, 0, 0}, {1, 1, 1}, {1, 1, 0}};
constexpr States kBar[] = {{4, 5, 4}, {5, 4, 4}, {0, 5, 0}, {0, 0, 0}, {0, 0, 4}, {0, 5, 4}};

// One expected display, written out in plain numbers instead of the library's constants, so that a
// changed constant fails here as surely as a changed row.
struct Golden {
    DWORD code;
    Input input;
    WORD icon;
    Table menu, bar;
    Text title;
    std::vector<Text> details;
    // 600, 601 and 602 are what the table's normal, attention and service backgrounds must come
    // out as.
    DWORD background;
    WORD picture;
    // 1 is expected wherever the table hides the progress; 0 and 2 stand in the rows as they are.
    DWORD progress;
    const char16_t* sound;  // with previous code 0
};

// Without this bit the same printer word leads to an idle display: PS_COVER_OPEN gives 405 with it
// and 503 without it.
constexpr DWORD PR = JS_PRINTING;

// Built on first use and never changed afterwards, so a test may keep pointers to its elements.
// The list has an entry for each code, not for each table row: 201 and 203 appear beside 200 and
// 202 although they share rows. The %s in some texts is expected literally, because the library
// delivers the strings unformatted.
const std::vector<Golden>& Goldens() {
    static const std::vector<Golden> g = {
        {100, ByStatus(PS_WRONG_PORT, 0), 403, C, D, {5301, u"Status Not Available"},
         {{5403, u"The printer is connected to a port of an unsupported type."}}, 601, 301, 1, u"CheckPrinter"},
        {101, kNoRecord, 400, C, D, {5316, u"Getting Status"}, {{5405, u"Please wait a moment."}}, 600, 301, 1, nullptr},
        {102, ByState(ServerNotReady), 403, C, D, {5317, u"Check Print Server"},
         {{5437, u"The print server is down or the server status window is not active."}}, 601, 301, 1, u"CheckServer"},
        {200, ByStatus(0, PR, 4, 1), 400, A, A, {5200, u"Printing"}, {}, 600, 301, 2, u"PrintStart"},
        {201, ByStatus(0, PR), 400, A, A, {5200, u"Printing"}, {}, 600, 301, 2, u"PrintStart"},
        {202, ByStatus(PS_PAUSE, PR, 4), 401, B, B, {5201, u"Printing Paused"}, {}, 600, 301, 2, u"PrintPause"},
        {203, ByStatus(PS_PAUSE, PR), 401, B, B, {5201, u"Printing Paused"}, {}, 600, 301, 2, u"PrintPause"},
        {204, ByStatus(0, PR | JS_ABORT_REQUEST, 4), 400, C, C, {5203, u"Stopping"}, {}, 600, 301, 2, nullptr},
        {206, ByStatus(PS_CLEANING, 0), 400, C, C, {5204, u"Cleaning"},
         {{5401, u"Now printing a cleaning page."}, {5402, u"Please wait a moment."}}, 600, 301, 1, u"Cleaning"},
        {300, ByStatus(0, 0), 400, C, C, {5300, u"Printer Ready"}, {}, 600, 301, 1, nullptr},
        {301, ByStatus(0, JS_COMPLETED, 2, 2), 400, C, C, {5202, u"Printing Completed"}, {}, 600, 301, 2, nullptr},
        {302, ByStatus(0, JS_ABORTED, 2, 1), 400, C, C, {5205, u"Printing Stopped"}, {}, 600, 301, 2, nullptr},
        {400, ByStatus(PS_PRINTER_COMM_ERROR, PR), 403, D, E, {5302, u"Check Printer/Cable"},
         {{5408, u"Check the following."},
          {5409, u"Is the printer switched on?"},
          {5410, u"Is the printer cable connected?"},
          {5411, u"Does the printer cable support bi-directional communication?"}},
         601, 307, 1, u"CheckPrinter"},
        {401, ByStatus(PS_SERVICE_ERROR, PR), 405, D, E, {5309, u"Service Error"},
         {{5413, u"Printer error."}, {5414, u"Contact the store where you bought the printer."}}, 602, 301, 1,
         u"PrinterError"},
        {402, ByStatus(PS_PAPER_JAM, PR), 402, D, E, {5206, u"Clear Paper Jam"},
         {{5415, u"1.Open cover"}, {5416, u"2.Remove toner cartridge"}, {5417, u"3.Remove jammed paper"}}, 601, 314, 2,
         u"PaperJam"},
        {403, ByStatus(PS_PAPER_JAM | PS_COVER_OPEN, PR), 402, D, E, {5206, u"Clear Paper Jam"},
         {{5418, u"4.Replace toner cartridge"}, {5419, u"5.Close cover"}}, 601, 315, 2, nullptr},
        {405, ByStatus(PS_COVER_OPEN, PR), 402, D, E, {5310, u"Close Printer Cover"}, {}, 601, 304, 2, u"CoverOpen"},
        {406, ByStatus(PS_PAPER_MISMATCH, PR), 402, B, B, {5311, u"Change paper \r\nto %s"},
         {{5420, u"Change paper to %s"}, {5421, u"or force to print on current paper."}}, 601, 302, 2, u"ChangePaper"},
        {407, ByStatus(PS_CHANGE_PAPER, PR), 402, B, B, {5311, u"Change paper \r\nto %s"},
         {{5422, u"Change paper to %s"}, {5423, u"or force to print on %s."}}, 601, 302, 2, u"ChangePaper"},
        {408, ByStatus(PS_ADD_PAPER, PR), 402, D, F, {5312, u"Add %s Paper"}, {{5424, u"No paper loaded in printer."}},
         601, 303, 0, u"AddPaper"},
        {409, ByStatus(PS_REALTIME_FAULT, PR), 402, B, B, {5313, u"Printing Failed"},
         {{5425, u"Data transfer to the printer was too late or a data transfer error occurred."},
          {5427, u"Perform the following:"},
          {5428, u"1.Discard last printed page."},
          {5429, u"2.Resume printing."}},
         601, 313, 2, u"PrintFail"},
        {410, ByStatus(PS_ADAPTER_COMM_ERROR, PR), 402, D, E, {5308, u"Network Adapter Error"},
         {{5436, u"The network adapter or the printer isn't turned on."}}, 601, 312, 0, u"CheckPrinter"},
        {411, ByStatus(PS_PRINTER_BUSY, PR), 402, D, E, {5304, u"Printer Busy"},
         {{5430, u"The printer is occupied by another port job."}}, 601, 301, 2, u"PrinterBusy"},
        {412, ByStatus(PS_PORT_BUSY, PR), 402, D, E, {5305, u"Port Busy"},
         {{5432, u"The port is being used by another device."}}, 601, 301, 2, u"PortBusy"},
        {413, ByStatus(PS_INSUFFICIENT_MEMORY, PR), 402, D, E, {5306, u"Insufficient Memory"},
         {{5433, u"Quit all unnecessary applications running on the machine to which the printer is connected."}}, 601,
         311, 2, u"LowMemory"},
        {414, ByStatus(PS_NO_CARTRIDGE, PR), 402, D, E, {5307, u"Check Toner Cartridge"}, {}, 601, 305, 2,
         u"NoCartridge"},
        {415, ByStatus(PS_INCOMPATIBLE_PRINTER, PR), 403, D, E, {5314, u"Incompatible Printer"},
         {{5435, u"The wrong printer is connected."}}, 601, 301, 1, nullptr},
        {500, ByStatus(PS_INCOMPATIBLE_PRINTER, 0), 403, C, D, {5314, u"Incompatible Printer"},
         {{5435, u"The wrong printer is connected."}}, 601, 301, 1, nullptr},
        {501, ByStatus(PS_PRINTER_COMM_ERROR, 0), 403, C, D, {5302, u"Check Printer/Cable"},
         {{5408, u"Check the following."},
          {5409, u"Is the printer switched on?"},
          {5410, u"Is the printer cable connected?"},
          {5411, u"Does the printer cable support bi-directional communication?"}},
         601, 307, 1, u"CheckPrinter"},
        {502, ByStatus(PS_SERVICE_ERROR, 0), 405, C, D, {5309, u"Service Error"},
         {{5413, u"Printer error."}, {5414, u"Contact the store where you bought the printer."}}, 602, 301, 1,
         u"PrinterError"},
        {503, ByStatus(PS_COVER_OPEN, 0), 402, C, D, {5310, u"Close Printer Cover"}, {}, 601, 304, 1, u"CoverOpen"},
        {504, ByStatus(PS_NO_PAPER, 0), 402, C, C, {5315, u"Add Paper"}, {{5424, u"No paper loaded in printer."}}, 601,
         303, 1, u"AddPaper"},
        {505, ByStatus(PS_ADAPTER_COMM_ERROR, 0), 402, C, D, {5308, u"Network Adapter Error"},
         {{5436, u"The network adapter or the printer isn't turned on."}}, 601, 312, 1, u"CheckPrinter"},
        {506, ByStatus(PS_PRINTER_BUSY, 0), 402, C, D, {5304, u"Printer Busy"},
         {{5430, u"The printer is occupied by another port job."}}, 601, 301, 1, u"PrinterBusy"},
        {507, ByState(CannotGetStatus), 402, C, D, {5305, u"Port Busy"},
         {{5432, u"The port is being used by another device."}}, 601, 301, 1, u"PortBusy"},
        {508, ByStatus(PS_NO_CARTRIDGE, 0), 402, C, D, {5307, u"Check Toner Cartridge"}, {}, 601, 305, 1,
         u"NoCartridge"},
    };
    return g;
}

// Both records are built, but only the one that `kind` selects is passed. They die when this
// returns, which is fine because the display takes only numbers from them and holds no pointer to
// either.
BOOL Fill(const Input& in, DWORD previous, PSW_DISPLAY& out) {
    EMON_STATUS_BLOB status = Status(in.printer, in.job, in.total, in.printed);
    SM_PSEUDO_STATUS pseudo{8, in.state};
    const void* record = in.kind == 0 ? static_cast<const void*>(&status)
                         : in.kind == 1 ? static_cast<const void*>(&pseudo)
                                        : nullptr;
    // Without a record the kind has no effect, so 0 is as good as any other.
    return Pmn().GetPSWDisplay(Pmn().module, previous, record, &out, in.kind < 0 ? 0 : in.kind);
}

// Makes a null visible in failure messages and distinct from an empty string. It also makes
// EXPECT_EQ compare characters; on the bare pointers it would compare addresses.
std::u16string Str(LPCWSTR s) { return s ? std::u16string(s) : u"(none)"; }

// The ASSERT leaves only this helper, not the test that called it. The first three entries are
// checked by position, so their command order is part of what is tested; further entries are not
// looked at.
void ExpectStates(const PSW_ENABLE_STATE* table, const States& want) {
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table[0].dwCommand, 100u);
    EXPECT_EQ(table[1].dwCommand, 101u);
    EXPECT_EQ(table[2].dwCommand, 103u);
    EXPECT_EQ(table[0].dwState, want.pause);
    EXPECT_EQ(table[1].dwState, want.resume);
    EXPECT_EQ(table[2].dwState, want.remove);
}

// A fatal failure in SetUp keeps the test body from running, so no test calls through a null
// function pointer.
class DisplayTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(Pmn().module, nullptr);
        ASSERT_NE(Pmn().GetPSWDisplay, nullptr);
    }
};

TEST_F(DisplayTest, EveryCodeFillsItsRow) {
    // 34 table rows plus the second codes 201 and 203 make 36. A new row in the library needs a
    // golden entry and a new number here.
    ASSERT_EQ(Goldens().size(), 36u);
    const HMODULE m = Pmn().module;
    for (const Golden& g : Goldens()) {
        SCOPED_TRACE(g.code);
        PSW_DISPLAY d;
        // The pattern makes fields that the library leaves alone recognisable; the two reserved
        // ones must still hold it after the call.
        std::memset(&d, 0xCD, sizeof d);
        // Has to be fatal: after a failed call the pointers below would still be 0xCD filler.
        ASSERT_TRUE(Fill(g.input, 0, d));
        EXPECT_EQ(d.dwCode, g.code);
        // LoadIconW returns the same shared handle for the same module and id, so comparing
        // handles works. The null check that follows is needed because two failed loads would
        // compare equal as well.
        EXPECT_EQ(d.hWindowIcon, LoadIconW(m, MAKEINTRESOURCEW(g.icon)));
        EXPECT_NE(d.hWindowIcon, nullptr);
        EXPECT_EQ(d.hBoxIcon, d.hWindowIcon);
        EXPECT_EQ(d.dwField4, 0u);
        EXPECT_EQ(d.dwField5, 4u);
        EXPECT_EQ(d.dwField7, 4u);
        EXPECT_EQ(d.dwField10, 5u);
        EXPECT_EQ(d.dwField11, 20u);
        EXPECT_EQ(d.dwReserved1, 0xCDCDCDCDu);  // never written
        EXPECT_EQ(d.dwReserved27, 0xCDCDCDCDu);
        ExpectStates(d.pMenuStates, kMenu[g.menu]);
        ExpectStates(d.pToolbarStates, kBar[g.bar]);
        EXPECT_EQ(d.fTimeEstimate, g.code == 200 ? 1u : 0u);

        // Count and pointer are asserted before the first title is read through them.
        ASSERT_EQ(d.cTitles, 1u);
        ASSERT_NE(d.pTitles, nullptr);
        const PSW_TEXT& t = d.pTitles[0];
        EXPECT_EQ(t.dwStringId, g.title.id);
        EXPECT_EQ(Str(t.pszText), g.title.text);
        EXPECT_EQ(t.lHeight, 15);
        EXPECT_EQ(t.lWeight, 400);
        EXPECT_EQ(t.x, 0);
        // Only the title that breaks over two lines, 5311, starts one pixel lower.
        EXPECT_EQ(t.y, g.title.id == 5311 ? 1 : 0);

        // Fatal because the loop below indexes the library's array by the expected size. For a
        // display without details the loop does not run and the null pointer is not touched.
        ASSERT_EQ(d.cDetails, g.details.size());
        for (size_t i = 0; i < g.details.size(); i++) {
            EXPECT_EQ(d.pDetails[i].dwStringId, g.details[i].id);
            EXPECT_EQ(Str(d.pDetails[i].pszText), g.details[i].text);
        }
        EXPECT_EQ(d.cExtra, 0u);
        EXPECT_EQ(d.pExtra, nullptr);

        EXPECT_EQ(d.dwBackground, g.background);
        ASSERT_NE(d.pPicture, nullptr);
        EXPECT_EQ(d.pPicture->wBitmapId, g.picture);
        // Searching again for the same resource yields the same handle. As with the icon, a null
        // check follows so that two misses do not pass as a match.
        EXPECT_EQ(d.pPicture->hResource, FindResourceW(m, MAKEINTRESOURCEW(g.picture), RT_BITMAP));
        EXPECT_NE(d.pPicture->hResource, nullptr);
        EXPECT_EQ(d.dwProgressMode, g.progress);
        EXPECT_EQ(Str(d.pszSound), Str(g.sound));

        // Repeats the library's list of animated codes on purpose, so a code added or dropped
        // there fails here.
        const bool animated = g.code == 200 || g.code == 201 || g.code == 204;
        EXPECT_EQ(d.dwAnimation, animated ? 1u : 0u);
        if (animated) {
            const struct {
                DWORD id;
                LONG x, y;
                DWORD ms;
            } frames[] = {{210, 55, 22, 2000}, {211, 48, 42, 2000}, {212, 30, 64, 2000}, {213, 30, 50, 2000},
                          {214, 32, 21, 3600}};
            // Stops the test before the loop could read past a shorter frame array.
            ASSERT_EQ(d.cFrames, 5u);
            for (size_t i = 0; i < 5; i++) {
                EXPECT_EQ(d.pFrames[i].dwBitmapId, frames[i].id);
                EXPECT_EQ(d.pFrames[i].x, frames[i].x);
                EXPECT_EQ(d.pFrames[i].y, frames[i].y);
                EXPECT_EQ(d.pFrames[i].dwDuration, frames[i].ms);
                EXPECT_EQ(d.pFrames[i].hResource, FindResourceW(m, MAKEINTRESOURCEW(frames[i].id), RT_BITMAP));
                EXPECT_NE(d.pFrames[i].hResource, nullptr);
            }
        } else {
            EXPECT_EQ(d.cFrames, 0u);
            EXPECT_EQ(d.pFrames, nullptr);
        }
        // The goldens for 301 and 302 were given 2 and 1 printed pages; zero pages are covered in
        // OverlayOnlyWhenPagesWerePrinted.
        const bool overlay = (g.code == 301 || g.code == 302);  // every golden of these printed pages
        ASSERT_EQ(d.cOverlays, overlay ? 1u : 0u);
        if (overlay) {
            EXPECT_EQ(d.pOverlays->wBitmapId, 215);
            EXPECT_EQ(d.pOverlays->x, 40);
            EXPECT_EQ(d.pOverlays->y, 21);
            EXPECT_EQ(d.pOverlays->hResource, FindResourceW(m, MAKEINTRESOURCEW(215), RT_BITMAP));
            EXPECT_NE(d.pOverlays->hResource, nullptr);
        } else {
            EXPECT_EQ(d.pOverlays, nullptr);
        }
    }
}

// The sound events that depend on the display shown before.
TEST_F(DisplayTest, SoundFollowsThePreviousCode) {
    // 199 and 205 sit just outside the range 200 to 204 and pin its two ends. Neither has a row,
    // which does not matter because the previous code is only compared and never looked up.
    const struct {
        DWORD code;
        std::vector<DWORD> previous;
        const char16_t* sound;
    } cases[] = {
        {200, {202, 203}, u"PrintResume"},
        {200, {0, 101, 200, 201, 204, 300, 408}, u"PrintStart"},
        {201, {202, 203}, u"PrintResume"},
        {201, {0, 200, 301, 409}, u"PrintStart"},
        {301, {200, 201, 202, 203, 204}, u"PrintComplete"},
        {301, {0, 101, 199, 205, 206, 300, 301, 302, 402}, nullptr},
        {302, {204}, u"PrintStop"},
        {302, {0, 200, 201, 202, 203, 205, 302}, nullptr},
        {202, {200, 0}, u"PrintPause"},
        {403, {402, 0}, nullptr},
    };
    for (const auto& c : cases) {
        // Borrows the golden's input to reach the code, so the way to each display is written down
        // only once.
        const Golden* g = nullptr;
        for (const Golden& x : Goldens())
            if (x.code == c.code) g = &x;
        ASSERT_NE(g, nullptr);
        for (DWORD previous : c.previous) {
            SCOPED_TRACE(testing::Message() << c.code << " after " << previous);
            PSW_DISPLAY d{};
            ASSERT_TRUE(Fill(g->input, previous, d));
            EXPECT_EQ(Str(d.pszSound), Str(c.sound));
        }
    }
}

// The overlay needs both a finished code and a printed page. The last two cases have pages but the
// wrong code: 200 with 2 pages and 300 with 3 must show none.
TEST_F(DisplayTest, OverlayOnlyWhenPagesWerePrinted) {
    const struct {
        const char* what;
        Input input;
        DWORD code, overlays;
    } cases[] = {
        {"completed, nothing printed", ByStatus(0, JS_COMPLETED, 3, 0), 301, 0},
        {"completed, pages printed", ByStatus(0, JS_COMPLETED, 3, 3), 301, 1},
        {"stopped, nothing printed", ByStatus(0, JS_ABORTED, 3, 0), 302, 0},
        {"stopped after a page", ByStatus(0, JS_ABORTED, 3, 1), 302, 1},
        {"printing with pages printed", ByStatus(0, PR, 3, 2), 200, 0},
        {"ready with a count left over", ByStatus(0, 0, 3, 3), 300, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PSW_DISPLAY d{};
        ASSERT_TRUE(Fill(c.input, 200, d));
        EXPECT_EQ(d.dwCode, c.code);
        EXPECT_EQ(d.cOverlays, c.overlays);
        // Count and pointer must agree, so that a reader may test either one.
        EXPECT_EQ(d.pOverlays != nullptr, c.overlays != 0);
    }
}

TEST_F(DisplayTest, RecordKinds) {
    // No record: "Getting Status" without sound, whatever the kind.
    for (int kind : {0, 1, 2, -1, 99}) {
        SCOPED_TRACE(kind);
        PSW_DISPLAY d{};
        // Called directly because Fill would replace a negative kind with 0. Even kind 99
        // succeeds, as the kind is examined only when there is a record.
        EXPECT_TRUE(Pmn().GetPSWDisplay(Pmn().module, 300, nullptr, &d, kind));
        EXPECT_EQ(d.dwCode, 101u);
        EXPECT_EQ(d.pszSound, nullptr);
    }
    // A record of an unknown kind: FALSE and nothing written.
    const EMON_STATUS_BLOB status = Status(0, PR, 2);
    for (int kind : {2, 3, -1}) {
        SCOPED_TRACE(kind);
        PSW_DISPLAY d;
        // Any filler would do as long as the count below looks for the same byte.
        std::memset(&d, 0x5A, sizeof d);
        EXPECT_FALSE(Pmn().GetPSWDisplay(Pmn().module, 0, &status, &d, kind));
        const auto* bytes = reinterpret_cast<const unsigned char*>(&d);
        // Compares the whole record, so a single byte written before the refusal would show.
        EXPECT_EQ(std::count(bytes, bytes + sizeof d, 0x5A), static_cast<long>(sizeof d));
    }
    // A pseudo record never gets the overlay, and the pseudo states map as the status manager means them.
    const struct {
        DWORD state, code;
    } pseudo[] = {{NoStatus, 100}, {GettingStatus, 101}, {CannotGetStatus, 507}, {ServerNotReady, 102}, {9, 100}};
    for (const auto& p : pseudo) {
        SCOPED_TRACE(p.state);
        SM_PSEUDO_STATUS s{8, p.state};
        PSW_DISPLAY d{};
        // The page count stays 0 for a pseudo record, and none of these states leads to a finished
        // display.
        EXPECT_TRUE(Pmn().GetPSWDisplay(Pmn().module, 0, &s, &d, 1));
        EXPECT_EQ(d.dwCode, p.code);
        EXPECT_EQ(d.cOverlays, 0u);
    }
    // A null display is refused before the record is examined, even though this record is valid.
    EXPECT_FALSE(Pmn().GetPSWDisplay(Pmn().module, 0, &status, nullptr, 0));
}

// The window keeps the previous record's pointers until the next call; a
// call rewrites them in place, so a shorter display leaves no old lines.
TEST_F(DisplayTest, LaterCallsRewriteTheSharedBuffers) {
    PSW_DISPLAY first{}, second{};
    ASSERT_TRUE(Fill(ByStatus(PS_PRINTER_COMM_ERROR, PR), 0, first));  // four details
    ASSERT_TRUE(Fill(ByStatus(0, 0), 400, second));                    // none
    EXPECT_EQ(second.cDetails, 0u);
    EXPECT_EQ(Str(second.pTitles[0].pszText), u"Printer Ready");
    // Both records now describe the second display: read through `first`, the title would also be
    // "Printer Ready".
    EXPECT_EQ(first.pTitles, second.pTitles);  // the same static table
    // Three details after the earlier four: the first three entries are rewritten and the count of
    // 3 hides the fourth, which still holds string 5411.
    ASSERT_TRUE(Fill(ByStatus(PS_PAPER_JAM, PR), 0, second));
    EXPECT_EQ(second.cDetails, 3u);
    EXPECT_EQ(Str(second.pDetails[2].pszText), u"3.Remove jammed paper");
}

// Strings and pictures come from the module the caller passes.
TEST_F(DisplayTest, ResourcesComeFromThePassedModule) {
    PSW_DISPLAY d{};
    EMON_STATUS_BLOB s = Status(0, PR, 3);
    // Passes the test program itself as the module, which Fill cannot do. The code depends only on
    // the record, so the call succeeds with 200 while the handles are null and the title is empty.
    ASSERT_TRUE(Pmn().GetPSWDisplay(GetModuleHandleW(nullptr), 0, &s, &d, 0));
    EXPECT_EQ(d.dwCode, 200u);
    EXPECT_EQ(d.pPicture->hResource, nullptr);
    EXPECT_EQ(d.pFrames[0].hResource, nullptr);
    EXPECT_EQ(Str(d.pTitles[0].pszText), u"");
    EXPECT_EQ(d.hWindowIcon, nullptr);
}

}  // namespace

// Which display a printer state gives: the printing rules in their order,
// the idle rules, the bits that only count while a job prints, and the
// status manager's own states.
#include <gtest/gtest.h>

#include "display_code.h"
#include "pmn_library.h"

namespace {

using namespace pmn;
using pmn_test::Status;

// `what` only labels a failure; the three numbers go into a status record and `code` is the
// display expected from it.
struct Case {
    const char* what;
    // The total matters only to tell 200 from 201 and 202 from 203: a paused job with total 3
    // gives 202, with total 0 it gives 203.
    DWORD printer, job, total;
    DWORD code;
};

// This bit chooses between the printing and the idle rules: PS_PORT_BUSY gives 412 with it and 507
// without it.
constexpr DWORD P = JS_PRINTING;
// Covers the named faults from port busy (bit 29) down to insufficient memory (bit 14). Bit 30 is
// set as well, though display_code.h names no such bit; cleaning (13) and pause (0) are clear.
constexpr DWORD kAllFaults = 0x7FEFC000;  // every printer bit a rule looks at, but the wrong port

// The single-rule rows would still pass if two rules changed places, so the precedence rows set
// the bits of several rules at once and the code names the winner. Mismatch, change paper and no
// paper together must give 406, not 407 or 408. A jam with the cover open shows why both groups
// are needed: it is 403 while printing but 503 when idle, where the jam bit is ignored. When a
// rule is added, give it a row of its own and one against each neighbour in the order.
const Case kCases[] = {
    // While printing, each rule on its own.
    {"wrong port", PS_WRONG_PORT, P, 3, 100},
    {"port busy", PS_PORT_BUSY, P, 3, 412},
    {"adapter comm error", PS_ADAPTER_COMM_ERROR, P, 3, 410},
    {"printer comm error", PS_PRINTER_COMM_ERROR, P, 3, 400},
    {"incompatible printer", PS_INCOMPATIBLE_PRINTER, P, 3, 415},
    {"printer busy", PS_PRINTER_BUSY, P, 3, 411},
    {"service error", PS_SERVICE_ERROR, P, 3, 401},
    {"paper jam", PS_PAPER_JAM, P, 3, 402},
    {"paper jam with the cover open", PS_PAPER_JAM | PS_COVER_OPEN, P, 3, 403},
    {"cover open", PS_COVER_OPEN, P, 3, 405},
    {"no cartridge", PS_NO_CARTRIDGE, P, 3, 414},
    {"paper mismatch", PS_PAPER_MISMATCH, P, 3, 406},
    {"change paper", PS_CHANGE_PAPER, P, 3, 407},
    {"no paper", PS_NO_PAPER, P, 3, 408},
    {"add paper", PS_ADD_PAPER, P, 3, 408},
    {"realtime fault", PS_REALTIME_FAULT, P, 3, 409},
    {"insufficient memory", PS_INSUFFICIENT_MEMORY, P, 3, 413},
    {"abort request", 0, P | JS_ABORT_REQUEST, 3, 204},
    {"paused with a total", PS_PAUSE, P, 3, 202},
    {"paused without a total", PS_PAUSE, P, 0, 203},
    {"printing with a total", 0, P, 3, 200},
    {"printing without a total", 0, P, 0, 201},
    // While printing, precedence between rules.
    {"wrong port before everything", 0xFFFFFFFF, P | JS_ABORT_REQUEST, 3, 100},
    {"port busy before the comm errors", kAllFaults, P, 3, 412},
    {"adapter before printer comm error", PS_ADAPTER_COMM_ERROR | PS_PRINTER_COMM_ERROR, P, 3, 410},
    {"service error before the jam", PS_SERVICE_ERROR | PS_PAPER_JAM | PS_COVER_OPEN, P, 3, 401},
    {"jam before the cartridge", PS_PAPER_JAM | PS_NO_CARTRIDGE, P, 3, 402},
    {"cover before the cartridge", PS_COVER_OPEN | PS_NO_CARTRIDGE, P, 3, 405},
    {"mismatch before change", PS_PAPER_MISMATCH | PS_CHANGE_PAPER | PS_NO_PAPER, P, 3, 406},
    {"change before no paper", PS_CHANGE_PAPER | PS_NO_PAPER, P, 3, 407},
    {"no paper before the realtime fault", PS_ADD_PAPER | PS_REALTIME_FAULT, P, 3, 408},
    {"realtime fault before memory", PS_REALTIME_FAULT | PS_INSUFFICIENT_MEMORY, P, 3, 409},
    {"memory before the abort", PS_INSUFFICIENT_MEMORY, P | JS_ABORT_REQUEST, 3, 413},
    {"abort before the pause", PS_PAUSE, P | JS_ABORT_REQUEST, 3, 204},
    {"cleaning does not count while printing", PS_CLEANING, P, 3, 200},
    {"finished words do not count while printing", 0, P | JS_COMPLETED | JS_ABORTED, 0, 201},
    // Idle, each rule on its own.
    {"idle wrong port", PS_WRONG_PORT, 0, 0, 100},
    {"idle port busy", PS_PORT_BUSY, 0, 0, 507},
    {"idle adapter comm error", PS_ADAPTER_COMM_ERROR, 0, 0, 505},
    {"idle printer comm error", PS_PRINTER_COMM_ERROR, 0, 0, 501},
    {"idle incompatible printer", PS_INCOMPATIBLE_PRINTER, 0, 0, 500},
    {"idle printer busy", PS_PRINTER_BUSY, 0, 0, 506},
    {"idle service error", PS_SERVICE_ERROR, 0, 0, 502},
    {"idle cover open", PS_COVER_OPEN, 0, 0, 503},
    {"idle cover open with a jam", PS_COVER_OPEN | PS_PAPER_JAM, 0, 0, 503},
    {"idle no cartridge", PS_NO_CARTRIDGE, 0, 0, 508},
    {"idle no paper", PS_NO_PAPER, 0, 0, 504},
    {"idle add paper", PS_ADD_PAPER, 0, 0, 504},
    {"idle cleaning", PS_CLEANING, 0, 0, 206},
    {"idle aborted", 0, JS_ABORTED, 0, 302},
    {"idle aborted and completed", 0, JS_ABORTED | JS_COMPLETED, 0, 302},
    {"idle completed", 0, JS_COMPLETED, 5, 301},
    {"idle ready", 0, 0, 0, 300},
    // Idle precedence.
    {"idle port busy before the comm errors", PS_PORT_BUSY | PS_ADAPTER_COMM_ERROR | PS_PRINTER_COMM_ERROR, 0, 0, 507},
    {"idle service before the cover", PS_SERVICE_ERROR | PS_COVER_OPEN, 0, 0, 502},
    {"idle cartridge before paper", PS_NO_CARTRIDGE | PS_NO_PAPER, 0, 0, 508},
    {"idle paper before cleaning", PS_ADD_PAPER | PS_CLEANING, 0, 0, 504},
    {"idle cleaning before the job words", PS_CLEANING, JS_ABORTED | JS_COMPLETED, 0, 206},
    // Idle: what only counts while a job prints.
    {"idle jam alone", PS_PAPER_JAM, 0, 0, 300},
    {"idle mismatch", PS_PAPER_MISMATCH, 0, 0, 300},
    {"idle change paper", PS_CHANGE_PAPER, JS_COMPLETED, 0, 301},
    {"idle realtime fault", PS_REALTIME_FAULT, 0, 0, 300},
    {"idle insufficient memory", PS_INSUFFICIENT_MEMORY, JS_ABORTED, 0, 302},
    {"idle abort request", 0, JS_ABORT_REQUEST, 0, 300},
    {"idle pause", PS_PAUSE, 0, 4, 300},
    {"idle all ignored bits", PS_PAPER_JAM | PS_PAPER_MISMATCH | PS_CHANGE_PAPER | PS_REALTIME_FAULT |
                                  PS_INSUFFICIENT_MEMORY | PS_PAUSE, JS_ABORT_REQUEST, 0, 300},
    // Job words a receiver ignores.
    {"engine-internal job bits", 0, 0x7FFF0000 | (1u << 12), 0, 300},
};

// Calls GetDisplayCode directly, so a failure here points at the rules and not at the table that
// turns codes into displays.
TEST(DisplayCodeTest, PrinterAndJobWordsGiveTheCode) {
    for (const Case& c : kCases) {
        // EXPECT_EQ does not stop the loop, so one run can report several wrong rows; the trace
        // tells them apart.
        SCOPED_TRACE(c.what);
        EXPECT_EQ(GetDisplayCode(Status(c.printer, c.job, c.total)), c.code);
    }
}

// CannotGetStatus shares 507 with an idle busy port. The last two entries are raw numbers that
// must fall back to 100, the code NoStatus gives, so an unexpected state still has a display.
TEST(DisplayCodeTest, PseudoStates) {
    const struct {
        DWORD state, code;
    } cases[] = {{NoStatus, 100}, {GettingStatus, 101}, {CannotGetStatus, 507}, {ServerNotReady, 102},
                 {4, 100},        {0xFFFFFFFF, 100}};
    for (const auto& c : cases) {
        // The state is the only label these cases have, so it is what a failure prints.
        SCOPED_TRACE(c.state);
        EXPECT_EQ(GetPseudoDisplayCode(c.state), c.code);
    }
}

}  // namespace

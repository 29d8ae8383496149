// The outside stand-ins together: a job stream goes through the language
// monitor to a small sender that speaks the printer protocol through the
// port monitor, and the printer's page images equal the checker's sheets.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "langmon/language_monitor.h"
#include "portmon/port_monitor.h"
#include "streamcheck/stream_check.h"
#include "testsupport/stream_builder.h"

using namespace korv;
using testsupport::Bytes;
using testsupport::Line;

namespace {

// Just enough of an engine to push pages: no queue, each page is sent as
// soon as it is written, waiting while the printer says to.
class Sender : public langmon::EngineCalls {
public:
    // Both are kept as references, so the port and the clock must outlive the sender.
    Sender(portmon::PortMonitor& port, uint64_t& clock) : port_(port), clock_(clock) {}

    // Owns the page buffers until the sender is destroyed. Growing the vector moves the pointers,
    // not the buffers, so addresses already handed out stay valid.
    std::vector<std::unique_ptr<uint8_t[]>> kept;
    int pages = 0;

    // Sends one request and takes its reply at once, so that it isn't left pending for the next
    // exchange. The length counts the 4-byte header: the start command's 8 parameter bytes give
    // 12. The buffer's 400 bytes exceed the longest reply in the command table, 349.
    Bytes Exchange(uint16_t code, const Bytes& params = {}) {
        Bytes req;
        testsupport::Put16(req, code);
        testsupport::Put16(req, static_cast<uint32_t>(4 + params.size()));
        req.insert(req.end(), params.begin(), params.end());
        Write(req.data(), req.size());
        uint8_t buf[400];
        DWORD got = 0;
        EXPECT_TRUE(F().pfnReadPort(port_.Handle(), buf, sizeof buf, &got));
        return Bytes(buf, buf + got);
    }
    // Expects the port to take everything in one call; there is no loop for the rest. It returns
    // void because the ASSERT macros need that.
    void Write(const uint8_t* p, size_t n) {
        DWORD written = 0;
        ASSERT_TRUE(F().pfnWritePort(port_.Handle(), const_cast<uint8_t*>(p), static_cast<DWORD>(n), &written));
        ASSERT_EQ(written, n);
    }
    // Polls the status byte at offset 4 until the given wait bits are clear. Each try moves the
    // simulated clock on by 200 ms, as the printer would otherwise see no time pass and never free
    // its buffer. It gives up after 1000 tries, or 200 simulated seconds.
    uint8_t StatusWhenClear(uint8_t bits) {
        for (int i = 0; i < 1000; ++i) {
            Bytes s = Exchange(printersim::kGetExtStatus);
            if (!(s[4] & bits)) return s[4];
            clock_ += 200;
        }
        ADD_FAILURE() << "the printer never took more data";
        return 0;
    }
    // Counter D, the delivered pages, little-endian at offsets 18 and 19 of the extended status.
    uint16_t Delivered() {
        Bytes s = Exchange(printersim::kGetExtStatus);
        return static_cast<uint16_t>(s[18] | s[19] << 8);
    }

    // The order matters: the printer must be reserved before it takes job commands. The start
    // parameters are the 4-byte guard, then zeros for no pages delivered yet. Bit 7 of the reply's
    // status means failure, hence the test against 0x80.
    bool StartDoc(uint32_t) override {
        WCHAR name[] = u"KORV";
        if (!F().pfnStartDocPort(port_.Handle(), name, 1, 1, nullptr)) return false;
        Exchange(printersim::kReserve);
        Exchange(printersim::kPrepareJob);
        Bytes start(8, 0);
        std::memcpy(start.data(), &printersim::kDefaultGuard, 4);
        return Exchange(printersim::kStartJob, start)[4] < 0x80;
    }
    bool JobInfo(uint32_t, const uint8_t*, size_t) override { return true; }
    uint8_t* AllocPageMemory(size_t n) override {
        kept.push_back(std::make_unique<uint8_t[]>(n));
        return kept.back().get();
    }
    bool WritePage(uint8_t* page, size_t n) override {
        size_t at = 100;  // past the page header
        // Walks records that each begin with a 16-bit code and a 16-bit length covering the whole
        // record. They are written without reading a reply.
        while (at + 4 <= n) {
            uint16_t code = static_cast<uint16_t>(page[at] | page[at + 1] << 8);
            uint16_t length = static_cast<uint16_t>(page[at + 2] | page[at + 3] << 8);
            if (code == 4) break;  // the page end record stays with us
            if (code == 0xD0A0) page[at + 8] = 2;  // the printer's code for A4
            // Band data and page commands wait on different status bits: 0x08 for the first, 0x04
            // for the others. Page setup, 0xD0A0, masks to 0xD080 and so counts as a page command.
            StatusWhenClear(printersim::IsBandData(code) ? 0x08 : 0x04);
            Write(page + at, length);
            at += length;
        }
        ++pages;
        return true;
    }
    // Nothing to do, as the buffers stay in the kept list.
    bool FreePageMemory(uint8_t*) override { return true; }
    bool EndDoc() override {
        // Moves the clock in steps of 500 ms until the printer has delivered each page written,
        // and releases the reservation after that.
        for (int i = 0; i < 1000 && Delivered() < pages; ++i) clock_ += 500;
        Exchange(printersim::kRelease);
        return F().pfnEndDocPort(port_.Handle());
    }

private:
    static const portmon::PortFunctions& F() { return portmon::PortMonitor::Functions(); }
    portmon::PortMonitor& port_;
    uint64_t& clock_;
};

}  // namespace

TEST(PrintRoad, PagesThroughMonitorPortAndPrinterMatchTheChecker) {
    // The one time source, shared by the printer's clock function and the sender that advances it.
    // No real waiting is needed for pages to be delivered.
    uint64_t clock = 0;
    printersim::PrinterOptions o;
    o.now = [&clock] { return clock; };
    o.bufferedPages = 1;  // make the sender wait for the printer between pages
    printersim::Printer printer(o);
    portmon::PortConfig pc;
    pc.type = 5;
    // Larger than a 16-bit record length can be, so type 5 doesn't split the sender's writes.
    pc.writePiece = 1 << 20;
    portmon::PortMonitor port(printer, pc);

    // A fixed seed gives the same stream on each run.
    std::mt19937 rng(5);
    testsupport::SetupSpec s;
    s.bytesPerLine = 16;
    s.lines = 40;
    s.paperWidth = 140;
    s.paperHeight = 60;
    s.left = 4;
    // Three sheets of 37 rows, against 40 lines in the setup. The first 12 bytes of a row are zero
    // about half the time and random otherwise; the last 4 stay blank.
    std::vector<std::vector<Line>> sheets(3, std::vector<Line>(37, Line(16, 0)));
    for (auto& sheet : sheets)
        for (auto& row : sheet)
            for (size_t x = 0; x < 12; ++x) row[x] = rng() % 2 ? static_cast<uint8_t>(rng()) : 0;
    Bytes stream = testsupport::OneJob(256, s, sheets);

    Sender sender(port, clock);
    langmon::LanguageMonitor monitor(sender);
    ASSERT_TRUE(monitor.StartDoc(1, 3));
    // Pieces of 333 bytes ignore the stream's own boundaries, so the monitor has to join what is
    // split between calls. The last piece is whatever remains.
    for (size_t at = 0; at < stream.size(); at += 333)
        ASSERT_TRUE(monitor.Write(stream.data() + at, std::min<size_t>(333, stream.size() - at))) << monitor.Error();
    ASSERT_TRUE(monitor.EndDoc());

    // The checker decodes the same stream on its own, without monitor, port or printer, and gives
    // the images to compare with.
    streamcheck::Report report = streamcheck::CheckStream(stream.data(), stream.size());
    ASSERT_TRUE(report.ok) << report.fault->Text();
    std::vector<printersim::PrintedPage> printed = printer.PrintedPages();
    ASSERT_EQ(printed.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(printed[i].raster.bits, report.sheets[i].raster.bits) << i;
        // Counter D after each delivery, so the pages must come out as 1, 2, 3.
        EXPECT_EQ(printed[i].jobPage, i + 1);
    }
    // The message is evaluated just when the check fails, so the first note is there to be read.
    EXPECT_TRUE(printer.ProtocolNotes().empty()) << printer.ProtocolNotes()[0];
    EXPECT_FALSE(port.DocOpen());
}

// Another computer prints through the same printer in the middle of a job:
// a six-page document goes the whole road (application, spooler, language
// monitor, engine, port monitor, printer simulator) while another host's
// job starts once each of its pages in turn is in the printer. The
// document ends (EndDoc and the spooler come back), and each of its pages
// reaches the paper exactly once.
#include "print_road_fixture.h"
#include "printersim/protocol.h"

namespace {

using print_road::kPrinter;

class OtherHostPrint : public print_road::PrintRoadTest {};

constexpr int kPages = 6;

TEST_F(OtherHostPrint, EveryPageOnceWhateverPageTheOtherJobStartsAfter) {
    for (uint32_t position = 1; position <= kPages; ++position) {
        SCOPED_TRACE("the other host's job starts after page " + std::to_string(position));
        const size_t before = printer_->PrintedPages().size();
        korv::printersim::Printer& printer = *printer_;
        printer.AtPacket(korv::printersim::kPageDataEnd, position, [&printer] {
            printer.StartOtherHostJob({u"\\\\OTHERPC", u"bob", u"Minutes", 2});
        });
        int dpi = 0;
        ASSERT_NO_FATAL_FAILURE(print_road::PrintBarPages(kPages, dpi));
        // The engine's end of the document returned: the spooler is idle.
        ASSERT_TRUE(plat::spooler::WaitIdle(600000));

        const auto printed = printer_->PrintedPages();
        ASSERT_EQ(printed.size() - before, size_t(kPages));
        for (size_t i = before; i < printed.size(); ++i) {
            const int page = static_cast<int>(i - before) + 1;
            EXPECT_EQ(printed[i].jobPage, uint32_t(page));
            EXPECT_EQ(print_road::BarOf(printed[i].OnPaper(), dpi, kPages), page) << "sheet " << page;
        }
        EXPECT_TRUE(printer_->ProtocolNotes().empty()) << printer_->ProtocolNotes().front();
    }
}

}  // namespace

#include "printersim/printer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <thread>

#include "streamcheck/stream_format.h"
#include "testsupport/stream_builder.h"

using namespace korv::printersim;
using korv::testsupport::Bytes;
using korv::testsupport::Line;

namespace {

// A printer on a hand-turned clock, and the host side of the wire.
struct Rig {
    uint64_t now = 1000;
    Printer printer;

    explicit Rig(PrinterOptions o = {}) : printer(WithClock(std::move(o), &now)) {}
    static PrinterOptions WithClock(PrinterOptions o, uint64_t* clock) {
        o.now = [clock] { return *clock; };
        return o;
    }

    Bytes Exchange(const Bytes& request) {
        EXPECT_TRUE(printer.Write(request.data(), request.size()));
        uint8_t buf[1024];
        size_t n = printer.Read(buf, sizeof buf, 0);
        return Bytes(buf, buf + n);
    }
    Bytes Command(uint16_t code) {
        Bytes r;
        korv::testsupport::Put16(r, code);
        korv::testsupport::Put16(r, 4);
        return Exchange(r);
    }
    Bytes Start(uint16_t code, uint32_t guard, uint8_t p0 = 0, uint8_t p1 = 0, uint8_t p2 = 0) {
        Bytes r;
        korv::testsupport::Put16(r, code);
        korv::testsupport::Put16(r, 12);
        korv::testsupport::Put32(r, guard);
        r.insert(r.end(), {p0, p1, p2, 0});
        return Exchange(r);
    }
    ExtStatusReply Ext() {
        Bytes r = Command(kGetExtStatus);
        ExtStatusReply s{};
        EXPECT_EQ(r.size(), sizeof s);
        std::memcpy(&s, r.data(), std::min(r.size(), sizeof s));
        return s;
    }
    void BeginJob(uint16_t delivered = 0) {
        ASSERT_LT(Command(kReserve)[4], 0x80);
        ASSERT_LT(Command(kPrepareJob)[4], 0x80);
        ASSERT_LT(Start(kStartJob, kDefaultGuard, static_cast<uint8_t>(delivered), 0)[4], 0x80);
    }
    void Send(const Bytes& packets) { ASSERT_TRUE(printer.Write(packets.data(), packets.size())); }
    // Polls the extended status every `step` ms until `done` holds (at most `limit` polls).
    ExtStatusReply PollUntil(const std::function<bool(const ExtStatusReply&)>& done, uint32_t step = 500, int limit = 200) {
        ExtStatusReply s = Ext();
        for (int i = 0; i < limit && !done(s); ++i) {
            now += step;
            s = Ext();
        }
        return s;
    }
};

// One page's packets: setup (printer paper code filled as the engine does),
// data begin, bands, tail, "@B", data end.
Bytes PagePackets(const std::vector<Line>& rows, uint8_t resolution = 0, uint8_t paperCode = 2, uint8_t hold = 0,
                  uint8_t flags = 0) {
    korv::testsupport::SetupSpec s;
    s.resolution = resolution;
    s.bytesPerLine = static_cast<uint16_t>(rows.empty() ? 4 : rows[0].size());
    s.lines = static_cast<uint16_t>(rows.size() + 3);
    s.paperWidth = static_cast<uint16_t>(s.bytesPerLine * 8 + 20);
    s.paperHeight = static_cast<uint16_t>(s.lines + 20);
    s.left = 10;
    s.top = 10;
    korv::testsupport::StreamBuilder b;
    b.PageSetup(s);
    b.bytes[8] = paperCode;
    b.bytes[9] = flags;
    b.bytes[24] = hold;
    b.SheetData(s, rows);
    return b.bytes;
}

std::vector<Line> Rows(uint8_t seed, size_t count = 5, size_t width = 8) {
    std::vector<Line> rows(count, Line(width, 0));
    for (size_t y = 0; y < count; ++y)
        for (size_t x = 0; x < width; ++x) rows[y][x] = static_cast<uint8_t>((seed + y * 7 + x * 13) & 0xF7);
    return rows;
}

}  // namespace

// Every command: its request length, its reply's code, length and status,
// and the guard of the two start commands.
TEST(PrinterProtocol, CommandTable) {
    Rig rig;
    ASSERT_EQ(rig.Command(kReserve)[4], 0x40);
    for (const CommandSpec& c : kCommands) {
        rig.Command(kReserve);  // the release among them gives it up
        Bytes req;
        korv::testsupport::Put16(req, c.code);
        if (c.code == kJobInfo) {
            korv::testsupport::Put16(req, 20 + 4 + 2 + 6);
            korv::testsupport::Put32(req, 0);
            korv::testsupport::Put32(req, 3);
            korv::testsupport::Put16(req, 4);
            korv::testsupport::Put16(req, 2);
            korv::testsupport::Put16(req, 6);
            korv::testsupport::Put16(req, 0);
            for (char16_t ch : std::u16string(u"PCUDoc")) korv::testsupport::Put16(req, ch);
        } else {
            korv::testsupport::Put16(req, c.request);
            if (c.request == 12) {
                korv::testsupport::Put32(req, kDefaultGuard);
                korv::testsupport::Put32(req, 0);
            }
        }
        if (c.code == kStartSpecial) rig.Command(kPrepareJob);
        Bytes r = rig.Exchange(req);
        ASSERT_GE(r.size(), 6u) << c.name;
        EXPECT_EQ(r[0] | r[1] << 8, c.code) << c.name;
        size_t length = static_cast<size_t>(r[2] | r[3] << 8);
        EXPECT_EQ(length, r.size()) << c.name;
        if (c.code == kGetDeviceId) {
            EXPECT_LE(length, c.reply);
            EXPECT_EQ(std::string(r.begin() + 6, r.end()), DeviceIdFor(Model::QmtA20));
        } else {
            EXPECT_EQ(length, c.reply) << c.name;
        }
        EXPECT_LT(r[4], 0x80) << c.name;

        // One byte more than the table's request length is refused.
        if (c.request) {
            Bytes longer = req;
            longer.push_back(0);
            korv::testsupport::Bytes fixed = longer;
            fixed[2] = static_cast<uint8_t>(longer.size());
            EXPECT_EQ(rig.Exchange(fixed)[4], kStatusBadRequest) << c.name;
        }
        if (c.code == kStartSpecial) rig.now += 20000;  // let the cleaning end
    }
    for (uint16_t code : {kStartJob, kStartSpecial}) EXPECT_EQ(rig.Start(code, kDefaultGuard + 1)[4], kStatusBadRequest);
    EXPECT_EQ(rig.Command(0xA9A9)[4], kStatusBadRequest);
    Bytes badInfo = {0xA0, 0xE1, 22, 0, 0, 0, 0, 0, 1, 0, 0, 0, 32, 0, 0, 0, 0, 0, 0, 0, 'x', 0};
    EXPECT_EQ(rig.Exchange(badInfo)[4], kStatusBadRequest);  // machine name over 30 bytes
}

TEST(PrinterProtocol, IdleStatusGoldenBytesAndDeviceIds) {
    Rig rig;
    const Bytes golden = {0xA0, 0xA0, 0x16, 0x00, 0x40, 0x00, 0x00, 0x00, 0x80, 0x00, 0x00,
                          0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    EXPECT_EQ(rig.Command(kGetExtStatus), golden);
    Bytes info = rig.Command(kGetPaperInfo);
    ASSERT_EQ(info.size(), 134u);
    const uint8_t tray[8] = {0x70, 0x00, 0x00, 0x02, 0xB0, 0x09, 0xB4, 0x0D};  // A4, 2480 x 3508
    EXPECT_EQ(0, std::memcmp(info.data() + 6, tray, sizeof tray));
    EXPECT_EQ(info[6 + 16], 0x40);  // manual feed: valid, empty, size unknown
    EXPECT_EQ(info[6 + 32], 0x00);

    const struct {
        Model model;
        const char* mdl;
    } ids[] = {{Model::QmtA10, "MDL:QMT-A10;"},
               {Model::TarnelQmtC40, "MDL:Tarnel QMT-C40;"},
               {Model::QmtA20, "MDL:QMT-A20;"},
               {Model::TarnelQmtB30, "MDL:Tarnel QMT-B30;"}};
    for (const auto& c : ids) {
        std::string id = DeviceIdFor(c.model);
        EXPECT_EQ(id.find("MFG:Velto;"), 0u);
        EXPECT_NE(id.find(c.mdl), std::string::npos) << c.mdl;
    }
}

// A page runs through accepted, imaged, fed and delivered; each counter
// steps by one between two extended reads, never more.
TEST(PrinterJob, CountersStepOneAtATimeAndPagesAreImaged) {
    PrinterOptions o;
    o.timing.pageIntervalMs = 100;
    Rig rig(o);
    rig.BeginJob();
    auto rows1 = Rows(1), rows2 = Rows(2);
    rig.Send(PagePackets(rows1));
    rig.Send(PagePackets(rows2));
    rig.now += 60000;  // much time passes between two reads
    uint16_t last[4] = {0, 0, 0, 0};
    for (int i = 0; i < 40; ++i) {
        ExtStatusReply s = rig.Ext();
        uint16_t cur[4] = {s.counterA, s.counterB, s.counterC, s.counterD};
        for (int k = 0; k < 4; ++k) EXPECT_LE(cur[k] - last[k], 1) << k;
        EXPECT_TRUE(s.counterD <= s.counterC && s.counterC <= s.counterB && s.counterB <= s.counterA);
        std::memcpy(last, cur, sizeof cur);
        rig.now += 10000;
    }
    EXPECT_EQ(last[3], 2);
    ExtStatusReply idle = rig.Ext();
    EXPECT_EQ(idle.state & 0x84, 0);  // neither printing nor working
    EXPECT_EQ(idle.status & 0x40, 0); // the job stays open until released
    std::vector<PrintedPage> pages = rig.printer.PrintedPages();
    ASSERT_EQ(pages.size(), 2u);
    for (size_t y = 0; y < rows2.size(); ++y)
        EXPECT_EQ(Line(pages[1].raster.Row(y), pages[1].raster.Row(y) + 8), rows2[y]);
    EXPECT_EQ(pages[0].jobPage, 1u);
    EXPECT_EQ(pages[0].linesDecoded, rows1.size() + 3);
    korv::imaging::Bitmap1 sheet = pages[0].OnPaper();
    EXPECT_EQ(sheet.width, 84u);
    EXPECT_TRUE(sheet.Get(10, 10) == pages[0].raster.Get(0, 0));
    rig.Command(kRelease);
    EXPECT_EQ(rig.Ext().status & 0x40, 0x40);
    EXPECT_TRUE(rig.printer.ProtocolNotes().empty()) << rig.printer.ProtocolNotes()[0];
}

// For long runs the printer keeps neither images nor its command log: each
// page goes to the sink as it is delivered, its raster complete, and is
// not held afterwards.
TEST(PrinterJob, PagesGoToTheSinkAndAreNotKept) {
    PrinterOptions o;
    o.timing.pageIntervalMs = 100;
    o.keepImages = false;
    o.keepCommandLog = false;
    std::vector<std::vector<Line>> seen;
    o.onDelivered = [&](const PrintedPage& page) {
        std::vector<Line> rows;
        for (uint32_t y = 0; y < page.raster.height; ++y) rows.emplace_back(page.raster.Row(y), page.raster.Row(y) + 8);
        seen.push_back(rows);
    };
    Rig rig(o);
    rig.BeginJob();
    auto rows1 = Rows(1), rows2 = Rows(2);
    rig.Send(PagePackets(rows1));
    rig.Send(PagePackets(rows2));
    for (int i = 0; i < 40 && rig.Ext().counterD < 2; ++i) rig.now += 10000;
    ASSERT_EQ(seen.size(), 2u);
    for (size_t y = 0; y < rows2.size(); ++y) EXPECT_EQ(seen[1][y], rows2[y]);
    const std::vector<PrintedPage> pages = rig.printer.PrintedPages();
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_TRUE(pages[0].raster.bits.empty() && pages[1].raster.bits.empty());
    EXPECT_EQ(pages[1].jobPage, 2u);
    EXPECT_TRUE(rig.printer.CommandLog().empty());
}

// A printer that keeps no record of its pages (a thousand-page run holds
// nothing per page) still numbers them over its life for the sink.
TEST(PrinterJob, PagesNotRecordedAreStillNumbered) {
    PrinterOptions o;
    o.timing.pageIntervalMs = 100;
    o.keepImages = false;
    o.keepPrintedPages = false;
    std::vector<uint32_t> numbers, jobPages;
    o.onDelivered = [&](const PrintedPage& page) {
        numbers.push_back(page.number);
        jobPages.push_back(page.jobPage);
    };
    Rig rig(o);
    rig.BeginJob();
    for (int i = 1; i <= 3; ++i) rig.Send(PagePackets(Rows(i)));
    for (int i = 0; i < 60 && rig.Ext().counterD < 3; ++i) rig.now += 10000;
    EXPECT_EQ(numbers, (std::vector<uint32_t>{1, 2, 3}));
    EXPECT_EQ(jobPages, (std::vector<uint32_t>{1, 2, 3}));
    EXPECT_TRUE(rig.printer.PrintedPages().empty());
}

// A printer whose pages nobody looks at (no images kept, none written, no
// sink) makes no page image at all, but still decodes every page and notes
// a broken one, as one that keeps them does.
TEST(PrinterJob, PagesWithoutImagesAreStillDecodedAndChecked) {
    Bytes broken = PagePackets(Rows(6));
    // Two lines fewer announced than the page carries.
    const size_t at = offsetof(korv::streamcheck::PageSetupPacket, lines);
    const uint16_t lines = static_cast<uint16_t>(broken[at] | broken[at + 1] << 8) - 2;
    broken[at] = static_cast<uint8_t>(lines);
    broken[at + 1] = static_cast<uint8_t>(lines >> 8);
    std::vector<std::string> notesWithImages;
    for (bool images : {true, false}) {
        SCOPED_TRACE(images ? "images kept" : "no images");
        PrinterOptions o;
        o.timing.pageIntervalMs = 100;
        o.keepImages = images;
        Rig rig(o);
        rig.BeginJob();
        rig.Send(PagePackets(Rows(5)));
        rig.Send(broken);
        for (int i = 0; i < 60 && rig.Ext().counterD < 2; ++i) rig.now += 10000;
        const std::vector<PrintedPage> pages = rig.printer.PrintedPages();
        ASSERT_EQ(pages.size(), 2u);
        EXPECT_EQ(pages[0].linesDecoded, Rows(5).size() + 3);
        EXPECT_EQ(pages[0].raster.bits.empty(), !images);
        if (images) {
            for (size_t y = 0; y < 5; ++y)
                EXPECT_EQ(Line(pages[0].raster.Row(y), pages[0].raster.Row(y) + 8), Rows(5)[y]);
            notesWithImages = rig.printer.ProtocolNotes();
            EXPECT_FALSE(notesWithImages.empty());
        } else {
            EXPECT_EQ(rig.printer.ProtocolNotes(), notesWithImages);
        }
    }
}

TEST(PrinterJob, ShortStatusSaysWhenTheExtendedOneChanged) {
    Rig rig;
    rig.BeginJob();
    rig.Ext();
    EXPECT_EQ(rig.Command(kGetStatus)[5], 0);
    rig.Send(PagePackets(Rows(3)));
    Bytes s = rig.Command(kGetStatus);  // the page is accepted but not yet read back
    EXPECT_EQ(s.size(), 6u);
    EXPECT_EQ(s[5], 1);
    EXPECT_EQ(rig.Ext().counterA, 1);
    EXPECT_EQ(rig.Command(kGetStatus)[5], 0);
}

// A held page counts as accepted once its raster is complete, but is not
// imaged before the host releases it.
TEST(PrinterJob, HeldPageWaitsForRelease) {
    Rig rig;
    rig.BeginJob();
    Bytes packets = PagePackets(Rows(4), 0, 2, 1);
    rig.Send(Bytes(packets.begin(), packets.end() - 4));  // all but the data end
    EXPECT_EQ(rig.Ext().counterA, 1);
    rig.Send(Bytes(packets.end() - 4, packets.end()));
    ExtStatusReply s = rig.PollUntil([](const ExtStatusReply& r) { return r.counterB > 0; }, 500, 10);
    EXPECT_EQ(s.counterB, 0);
    EXPECT_LT(rig.Command(kReleasePage)[4], 0x80);
    s = rig.PollUntil([](const ExtStatusReply& r) { return r.counterD == 1; });
    EXPECT_EQ(s.counterD, 1);
    EXPECT_TRUE(rig.printer.ProtocolNotes().empty());
}

// However long the host waits between two replies, a page shows accepted
// (A) in one reply and imaged (B) only in a later one.
TEST(PrinterJob, NoReplyShowsAPageAcceptedAndImagedAtOnce) {
    Rig rig;
    rig.BeginJob();
    rig.Ext();
    rig.Send(PagePackets(Rows(21)));
    rig.now += 60000;
    ExtStatusReply s = rig.Ext();
    EXPECT_EQ(s.counterA, 1);
    EXPECT_EQ(s.counterB, 0);
    s = rig.Ext();
    EXPECT_EQ(s.counterA, 1);
    EXPECT_EQ(s.counterB, 1);
}

// While the printer warms up it takes pages and counts them as accepted,
// but images none, however long the host waits; once warm, imaging starts
// no earlier than the warm-up's end plus the usual delay, and the pages
// come out as they went in. A warm-up during a job holds the next page.
TEST(PrinterJob, WarmingUpAcceptsPagesButImagesNoneUntilWarm) {
    PrinterOptions o;
    o.timing.pageIntervalMs = 100;
    o.bufferedPages = 3;
    Rig rig(o);
    rig.printer.SetWarmingUp(true);
    rig.BeginJob();
    const auto rows1 = Rows(11), rows2 = Rows(12), rows3 = Rows(13);
    rig.Send(PagePackets(rows1));
    rig.Send(PagePackets(rows2));
    ExtStatusReply s = rig.PollUntil([](const ExtStatusReply& r) { return r.counterB > 0; }, 10000, 20);
    EXPECT_EQ(s.counterA, 2);
    EXPECT_EQ(s.counterB, 0);
    EXPECT_EQ(s.state & 0x84, 0x04);  // pages held, nothing working
    EXPECT_EQ(s.condition, 0);

    rig.printer.SetWarmingUp(false);
    const uint64_t warm = rig.now;
    s = rig.PollUntil([](const ExtStatusReply& r) { return r.counterB > 0; }, 50, 20);
    EXPECT_EQ(s.counterB, 1);
    EXPECT_GE(rig.now, warm + o.timing.imageDelayMs);
    s = rig.PollUntil([](const ExtStatusReply& r) { return r.counterD == 2; });
    EXPECT_EQ(s.counterD, 2);

    rig.printer.SetWarmingUp(true);
    rig.Send(PagePackets(rows3));
    s = rig.PollUntil([](const ExtStatusReply& r) { return r.counterB > 2; }, 10000, 20);
    EXPECT_EQ(s.counterA, 3);
    EXPECT_EQ(s.counterB, 2);
    rig.printer.SetWarmingUp(false);
    s = rig.PollUntil([](const ExtStatusReply& r) { return r.counterD == 3; });
    EXPECT_EQ(s.counterD, 3);

    const std::vector<PrintedPage> pages = rig.printer.PrintedPages();
    ASSERT_EQ(pages.size(), 3u);
    const std::vector<Line>* sent[] = {&rows1, &rows2, &rows3};
    for (size_t i = 0; i < pages.size(); ++i)
        for (size_t y = 0; y < sent[i]->size(); ++y)
            EXPECT_EQ(Line(pages[i].raster.Row(y), pages[i].raster.Row(y) + 8), (*sent[i])[y]) << i;
    EXPECT_TRUE(rig.printer.ProtocolNotes().empty()) << rig.printer.ProtocolNotes()[0];
}

// Every fault shows in the status and has its way back; the job then
// starts again from the pages delivered.
TEST(PrinterFaults, EachFaultAndItsRecovery) {
    struct Case {
        const char* name;
        std::function<void(Rig&)> inject, recover;
        std::function<bool(const ExtStatusReply&, Rig&)> shows;
        bool ack;  // the host acknowledges before the restart
    };
    std::vector<Case> cases = {
        {"paper jam", [](Rig& r) { r.printer.SetPaperJam(true); }, [](Rig& r) { r.printer.SetPaperJam(false); },
         [](const ExtStatusReply& s, Rig&) { return (s.condition & 0x100) && (s.status & 0x30) == 0x30; }, false},
        {"cover open", [](Rig& r) { r.printer.SetCoverOpen(true); }, [](Rig& r) { r.printer.SetCoverOpen(false); },
         [](const ExtStatusReply& s, Rig&) { return (s.condition & 0x4000) != 0; }, false},
        {"no cartridge", [](Rig& r) { r.printer.SetCartridge(false); }, [](Rig& r) { r.printer.SetCartridge(true); },
         [](const ExtStatusReply& s, Rig&) { return (s.condition & 0x2000) != 0; }, false},
        {"service call", [](Rig& r) { r.printer.SetServiceCall(true, 0x1400); },
         [](Rig& r) { r.printer.SetServiceCall(false); },
         [](const ExtStatusReply& s, Rig& r) {
             Bytes o = r.Command(kGetOptions);
             return (s.condition & 0x2) && (o[6] | o[7] << 8) == 0x1400 && r.Command(kPrepareJob)[4] == kStatusServiceCall;
         },
         false},
        {"service fault", [](Rig& r) { r.printer.SetServiceFault(true); }, [](Rig& r) { r.printer.SetServiceFault(false); },
         [](const ExtStatusReply& s, Rig&) { return (s.fault & 0x10) != 0; }, false},
        {"job dropped", [](Rig& r) { r.printer.DropJob(); }, [](Rig&) {},
         [](const ExtStatusReply& s, Rig&) { return (s.status & 0x20) != 0; }, false},
        {"realtime fault", [](Rig& r) { r.printer.FailNextImaging(); }, [](Rig&) {},
         [](const ExtStatusReply& s, Rig&) { return (s.fault & 0x0F) && s.counterB == 1; }, true},
        {"paper mismatch", [](Rig& r) { PaperLoad l; l.printerCode = 13; l.sizeKnown = false; r.printer.LoadPaper(0, l); },
         [](Rig& r) { r.printer.LoadPaper(0, PaperLoad{}); },
         [](const ExtStatusReply& s, Rig& r) { return (s.condition & 0xC0) == 0xC0 && (r.Command(kGetErrorDetail)[7] & 4); },
         true},
    };
    for (const Case& c : cases) {
        PrinterOptions o;
        o.timing.pageIntervalMs = 100;
        Rig rig(o);
        rig.BeginJob();
        c.inject(rig);
        rig.Send(PagePackets(Rows(5)));
        ExtStatusReply s = rig.PollUntil([&](const ExtStatusReply& r) { return c.shows(r, rig); }, 500, 40);
        ASSERT_TRUE(c.shows(s, rig)) << c.name;
        EXPECT_EQ(s.state & 0x80, 0) << c.name;  // nothing printing while it lasts
        c.recover(rig);
        if (c.ack) {
            EXPECT_LT(rig.Command(kAckFault)[4], 0x80);
            EXPECT_LT(rig.Command(kAckDetail)[4], 0x80);
        }
        s = rig.Ext();
        EXPECT_EQ(s.fault, 0) << c.name;
        EXPECT_EQ(s.condition, 0) << c.name;
        // Start again from the delivered count and send the page again.
        rig.BeginJob(s.counterD);
        EXPECT_EQ(rig.Ext().status & 0x20, 0) << c.name;
        rig.Send(PagePackets(Rows(5)));
        s = rig.PollUntil([](const ExtStatusReply& r) { return r.counterD == 1; });
        EXPECT_EQ(s.counterD, 1) << c.name;
        EXPECT_EQ(rig.printer.PrintedPages().size(), 1u) << c.name;
    }
}

TEST(PrinterFaults, NoPaperPerSourceMakesThePageWait) {
    Rig rig;
    rig.printer.SetPaperPresent(0, false);
    EXPECT_EQ(rig.Ext().paper, 0x00);
    rig.BeginJob();
    rig.Send(PagePackets(Rows(6)));
    ExtStatusReply s = rig.PollUntil([](const ExtStatusReply& r) { return (r.condition & 0x200) != 0; }, 500, 10);
    EXPECT_TRUE(s.condition & 0x200);
    EXPECT_EQ(s.counterB, 0);
    PaperLoad manual;
    rig.printer.LoadPaper(1, manual);
    EXPECT_EQ(rig.Ext().paper, 0x40);  // the page's source is still empty
    rig.printer.SetPaperPresent(0, true);
    s = rig.PollUntil([](const ExtStatusReply& r) { return r.counterD == 1; });
    EXPECT_EQ(s.counterD, 1);
    EXPECT_EQ(s.condition, 0);
}

// A user changing the tray's paper: the host's next extended status shows
// the tray empty, the one after it the new paper.
TEST(PrinterFaults, ChangedPaperShowsTheTrayEmptyOnceThenTheNewPaper) {
    Rig rig;
    EXPECT_EQ(rig.Ext().paper, 0x80);
    PaperLoad letter;
    letter.printerCode = 13;
    letter.width = 2550;
    letter.height = 3300;
    rig.printer.ChangePaper(0, letter);
    EXPECT_EQ(rig.Ext().paper, 0x00);
    EXPECT_EQ(rig.Ext().paper, 0x80);
    const Bytes info = rig.Command(kGetPaperInfo);
    ASSERT_GE(info.size(), 6u + 8u);
    EXPECT_EQ(info[6 + 3], 13);  // source 0's entry: Letter
    EXPECT_EQ(info[6 + 4] | info[6 + 5] << 8, 2550);
}

TEST(PrinterFaults, RealtimeThresholdOnLargeHighResolutionPages) {
    PrinterOptions o;
    o.realtimeThreshold = 40;
    Rig rig(o);
    rig.BeginJob();
    rig.Send(PagePackets(Rows(7, 5, 16), 0x00));  // 300 dpi: never
    ExtStatusReply s = rig.PollUntil([](const ExtStatusReply& r) { return r.counterD == 1; });
    EXPECT_EQ(s.fault, 0);
    rig.Send(PagePackets(Rows(7, 5, 16), 0x11));
    s = rig.PollUntil([](const ExtStatusReply& r) { return r.fault != 0; });
    EXPECT_EQ(s.fault & 0x0F, 0x01);
    EXPECT_EQ(s.counterB, 2);  // the page that failed is the one B counts
    EXPECT_LT(rig.Command(kAckFault)[4], 0x80);
    EXPECT_EQ(rig.Ext().fault, 0);
}

TEST(PrinterHosts, BusyForAnotherHostAndItsJobReadBack) {
    Rig rig;
    rig.printer.SetBusyForOtherHost(true);
    EXPECT_EQ(rig.Ext().state & 0x02, 0x02);
    EXPECT_EQ(rig.Command(kReserve)[4], kStatusBusyOtherHost);
    rig.printer.SetBusyForOtherHost(false);
    EXPECT_EQ(rig.Command(kReserve)[4], 0x40);
    rig.Command(kRelease);

    OtherHostJob job{u"\\\\OTHERPC", u"someone", u"Report.txt", 2};
    rig.printer.StartOtherHostJob(job);
    ExtStatusReply s = rig.Ext();
    EXPECT_EQ(s.status & 0x40, 0);  // a job is in the printer
    EXPECT_EQ(s.state & 0x06, 0x06);
    Bytes info = rig.Command(kGetJobInfo);
    ASSERT_EQ(info.size(), 349u);
    EXPECT_EQ(info[8], 2);
    EXPECT_EQ(info[12], 18);  // 9 characters
    EXPECT_EQ(info[14], 14);
    EXPECT_EQ(info[16], 20);
    EXPECT_EQ(info[20], '\\');
    EXPECT_EQ(info[20 + 18], 's');
    s = rig.PollUntil([](const ExtStatusReply& r) { return (r.status & 0x40) != 0; }, 1000, 20);
    EXPECT_EQ(s.status & 0x40, 0x40);
    EXPECT_EQ(s.state & 0x06, 0);
    EXPECT_EQ(rig.Command(kReserve)[4], 0x40);
}

TEST(PrinterHosts, CleaningNeedsPaperAndTheReservation) {
    PrinterOptions o;
    o.timing.cleaningMs = 5000;
    Rig rig(o);
    EXPECT_EQ(rig.Start(kStartSpecial, kDefaultGuard)[4], kStatusNotReserved);
    rig.Command(kReserve);
    rig.printer.SetPaperPresent(0, false);
    EXPECT_EQ(rig.Start(kStartSpecial, kDefaultGuard)[4], kStatusEngaged);
    rig.printer.SetPaperPresent(0, true);
    EXPECT_LT(rig.Start(kStartSpecial, kDefaultGuard)[4], 0x80);
    ExtStatusReply s = rig.Ext();
    EXPECT_EQ(s.condition & 0x4, 0x4);
    EXPECT_EQ(s.state & 0x80, 0x80);
    EXPECT_EQ(rig.Command(kPrepareJob)[4], kStatusEngaged);
    rig.now += 5000;
    s = rig.Ext();
    EXPECT_EQ(s.condition, 0);
    EXPECT_EQ(s.state, 0);
    EXPECT_EQ(rig.printer.State().cleanings, 1u);
}

TEST(PrinterWire, InjectedRepliesTimeoutsAndWriteFailures) {
    Rig rig;
    // Error status on one command, then back to normal.
    rig.printer.InjectStatus(kReserve, 0xC8);
    Bytes r = rig.Command(kReserve);
    EXPECT_EQ(r.size(), 6u);
    EXPECT_EQ(r[4], 0xC8);
    EXPECT_EQ(rig.Command(kReserve)[4], 0x40);

    // A reply whose length field is 5, one cut short, one too long.
    ReplyShape five;
    five.lengthField = 5;
    rig.printer.InjectReplyShape(kGetStatus, five);
    r = rig.Command(kGetStatus);
    EXPECT_EQ(r[2], 5);
    ReplyShape cut;
    cut.truncateTo = 10;
    rig.printer.InjectReplyShape(kGetExtStatus, cut);
    r = rig.Command(kGetExtStatus);
    EXPECT_EQ(r.size(), 10u);
    EXPECT_EQ(r[2], 22);
    ReplyShape longer;
    longer.extraBytes = 6;
    rig.printer.InjectReplyShape(kGetErrorDetail, longer);
    uint8_t head[8];
    Bytes req = {0xA1, 0xA2, 4, 0};
    ASSERT_TRUE(rig.printer.Write(req.data(), req.size()));
    ASSERT_EQ(rig.printer.Read(head, 8, 0), 8u);  // the host reads only what it expects
    EXPECT_EQ(head[2], 14);
    EXPECT_EQ(rig.Command(kGetStatus).size(), 6u);  // the rest was dropped with the next command

    // A withheld reply times out; the next one comes.
    rig.printer.InjectReadTimeouts(1);
    EXPECT_TRUE(rig.Command(kGetStatus).empty());
    EXPECT_EQ(rig.Command(kGetStatus).size(), 6u);

    // A failed write takes nothing; a short one takes part of the packet,
    // and the rest completes it.
    rig.printer.InjectWriteFailures(1);
    size_t written = 99;
    EXPECT_FALSE(rig.printer.Write(req.data(), req.size(), &written));
    EXPECT_EQ(written, 0u);
    rig.printer.InjectWriteFailures(1, 3);
    EXPECT_TRUE(rig.printer.Write(req.data(), req.size(), &written));
    EXPECT_EQ(written, 3u);
    EXPECT_EQ(rig.printer.Read(head, 8, 0), 0u);
    EXPECT_TRUE(rig.printer.Write(req.data() + 3, 1, &written));
    EXPECT_EQ(rig.printer.Read(head, 8, 0), 8u);

    // The rest of a short write never comes: a port reset drops the
    // unfinished packet and the printer answers again.
    rig.printer.InjectWriteFailures(1, 2);
    EXPECT_TRUE(rig.printer.Write(req.data(), req.size(), &written));
    EXPECT_TRUE(rig.Command(kGetStatus).empty());
    rig.printer.ResetPort();
    EXPECT_EQ(rig.Command(kGetStatus).size(), 6u);
}

TEST(PrinterWire, PageDataOutOfTurnIsNotedNotCrashed) {
    Rig rig;
    rig.Send(PagePackets(Rows(8)));  // no job started
    rig.BeginJob();
    Bytes broken = PagePackets(Rows(8));
    broken[38 + 4 + 4 + 1] = 0x9F;  // a skip past the line end in the first band
    rig.Send(broken);
    Bytes half = PagePackets(Rows(9));
    rig.Send(Bytes(half.begin(), half.begin() + 38 + 4));  // a page cut off after its data begin
    rig.Send(PagePackets(Rows(9)));
    rig.now += 60000;
    ExtStatusReply s = rig.PollUntil([](const ExtStatusReply& r) { return r.counterD == 2; });
    EXPECT_EQ(s.counterD, 2);  // the broken page prints what it decoded; the cut one holds up nothing
    Bytes garbage = {0x01, 0x02, 0x02, 0x00};  // a length below the header
    rig.Send(garbage);
    std::vector<std::string> notes = rig.printer.ProtocolNotes();
    ASSERT_GE(notes.size(), 3u);
    EXPECT_NE(notes[0].find("without a started job"), std::string::npos);
    EXPECT_NE(notes[1].find("band data of page 1"), std::string::npos) << notes[1];
    auto noted = [&](const char* what) {
        return std::any_of(notes.begin(), notes.end(), [&](const std::string& n) { return n.find(what) != std::string::npos; });
    };
    EXPECT_TRUE(noted("ends without the end-of-page code"));
    EXPECT_TRUE(noted("before the data end of the page before"));
    EXPECT_NE(notes.back().find("unframed"), std::string::npos);
    EXPECT_EQ(rig.Command(kGetStatus).size(), 6u);  // and it still answers
}

TEST(PrinterWire, ReaderWaitsForTheReplyFromAnotherThread) {
    Printer printer;
    uint8_t buf[32];
    size_t got = 0;
    std::thread reader([&] { got = printer.Read(buf, sizeof buf, 5000); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    Bytes req = {0xA0, 0xA0, 4, 0};
    ASSERT_TRUE(printer.Write(req.data(), req.size()));
    reader.join();
    EXPECT_EQ(got, 22u);
}

// A counter steps again only once the host read it: a reply cut on its way
// shows the host nothing, so the next whole reply is one step on, not two.
TEST(PrinterCounters, StepAgainOnlyAfterAWholeReply) {
    PrinterOptions o;
    o.timing.pageIntervalMs = 10;
    Rig rig(o);
    rig.BeginJob();
    rig.Send(PagePackets(Rows(1)));
    rig.Send(PagePackets(Rows(2)));
    ExtStatusReply s = rig.PollUntil([](const ExtStatusReply& r) { return r.counterA == 2; }, 1, 5);
    ASSERT_EQ(s.counterA, 2);
    ASSERT_EQ(s.counterB, 0);
    for (int cut = 0; cut < 3; ++cut) {
        rig.printer.InjectReplyShape(kGetExtStatus, {.truncateTo = 10});
        rig.now += 5000;
        EXPECT_EQ(rig.Command(kGetExtStatus).size(), 10u);
    }
    s = rig.Ext();
    EXPECT_EQ(s.counterB, 1);  // one step past the last whole reply
    rig.now += 5000;
    EXPECT_EQ(rig.Ext().counterB, 2);
}

// A condition that drops the job in the middle of a page: the rest of that
// page, already on its way, is ignored quietly; page data sent after a
// status showed the drop is noted.
TEST(PrinterFaults, RestOfADroppedPageIsIgnoredQuietly) {
    Rig rig;
    rig.BeginJob();
    rig.printer.AtPacket(kPageDataBegin, 1, [&] { rig.printer.SetPaperJam(true); });
    rig.Send(PagePackets(Rows(3)));
    EXPECT_TRUE(rig.printer.ProtocolNotes().empty());
    EXPECT_EQ(rig.Ext().status & 0x30, 0x30);
    rig.Send(PagePackets(Rows(4)));
    ASSERT_EQ(rig.printer.ProtocolNotes().size(), 1u);
    EXPECT_NE(rig.printer.ProtocolNotes()[0].find("after a status showed the job dropped"), std::string::npos);
    EXPECT_EQ(rig.printer.State().pagesInPrinter, 0u);
}

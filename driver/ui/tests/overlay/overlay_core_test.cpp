// The overlay's files, its record at CreateDC, its drawing and its printer
// data, called directly on a machine with the package's printer.
#include <cstring>

#include "overlay_fixture.h"
#include "plat/faults.h"
#include "plat/memory.h"

using namespace overlaytest;

namespace {

// Exercises the overlay from recognising and measuring a picture file, through the record that
// CREATEDCPRE stores for the process, to drawing at page events and putting the DC's state back.
// Tests write pictures with PutFile and settings with StoreOverlay; CreateDcPre then sends the
// event and reads the stored record. That record is shared by the DCs of the process and counts
// them, so a successful CreateDcPre needs a matching DeleteDc, or the next count starts too high.
// Stored positions and sizes are in 1/600 inch, while the record holds dots at the print
// resolution.
class OverlayCore : public OverlayMachine {};

// The minimum keeps a cut longer than the data from growing it, since resize would pad the end
// with zeros.
std::vector<uint8_t> Cut(std::vector<uint8_t> b, size_t n) {
    b.resize(std::min(n, b.size()));
    return b;
}

// A plain metafile: window extent, then the given records, then the end.
std::vector<uint8_t> Metafile(std::initializer_list<std::vector<uint16_t>> records, bool withExtent = true) {
    // The nine header words take 18 bytes, so the first record starts at byte 18. Tests that
    // damage a record's size rely on that offset.
    std::vector<uint16_t> words = {1, 9, 0x300, 0, 0, 0, 0, 0, 0};
    auto add = [&](const std::vector<uint16_t>& r) {
        // A record's size is in words and includes the two words that hold it: {0x0214, 1, 1} is
        // stored with size 5, and the end record {0} with size 3.
        const uint32_t size = uint32_t(r.size() + 2);
        words.push_back(uint16_t(size));
        words.push_back(uint16_t(size >> 16));
        words.insert(words.end(), r.begin(), r.end());
    };
    // Metafile records hold their parameters in reverse, so this window is 200 wide and 100 high.
    if (withExtent) add({0x020C, 100, 200});  // (y, x)
    for (const auto& r : records) add(r);
    add({0});
    // The total can be filled in only once the records are in place. Only its low word is written,
    // which is enough below 65536 words; without records or extent it is 9 + 3 = 12.
    words[3] = uint16_t(words.size());
    std::vector<uint8_t> bytes;
    // Low byte first, as the file format wants, whatever the byte order of the machine running the
    // test.
    for (uint16_t w : words) bytes.insert(bytes.end(), {uint8_t(w), uint8_t(w >> 8)});
    return bytes;
}

TEST_F(OverlayCore, FileKindsAndNaturalSizes) {
    // Without a resolution the bitmap counts as 96 dpi: 300 * 600 / 96 = 1875, and 150 * 600 / 96
    // = 937.5 is cut to 937.
    const auto bmp = samples::FramedBitmap(1, 300, 150, 4);
    const auto wmf = samples::FramedMetafile(1000, 500, 20);
    // At 1440 units per inch this box is 1 by 0.5 inch, hence 600 x 300.
    const auto apm = samples::FramedMetafile(1440, 720, 20, 1440);
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        int type;
        DWORD width, height;
    } cases[] = {
        {"1-bit bitmap without a resolution", bmp, OVERLAY_FILE_BITMAP, 1875, 937},
        {"8-bit bitmap at 300 dpi", samples::FramedBitmap(8, 300, 150, 4, 11811), OVERLAY_FILE_BITMAP, 600, 300},
        {"24-bit bitmap", samples::FramedBitmap(24, 96, 48, 2), OVERLAY_FILE_BITMAP, 600, 300},
        {"plain metafile: its window extent", wmf, OVERLAY_FILE_METAFILE, 1000, 500},
        {"placeable metafile: its box in inches", apm, OVERLAY_FILE_PLACEABLE, 600, 300},
        {"placeable metafile of 0 units per inch", [&] {
             auto b = apm;
             // Bytes 14 and 15 hold the units per inch. With 0 there is nothing to divide by, and
             // the expected size is the box itself, 1440 x 720.
             b[14] = b[15] = 0;
             return b;
         }(), OVERLAY_FILE_PLACEABLE, 1440, 720},
        {"neither kind", samples::NotAnOverlay(), OVERLAY_FILE_NONE, 600, 600},
        {"metafile without a window extent", Metafile({{0x0214, 1, 1}}, false), OVERLAY_FILE_NONE, 600, 600},
        {"metafile cut inside its first record", Cut(wmf, 24), OVERLAY_FILE_NONE, 600, 600},
        {"metafile whose record is under 3 words", [] {
             auto b = Metafile({}, false);
             // Three words is the least a record can have: two for its size and one for its
             // function.
             b[18] = 2;  // the end record claims 2 words
             return b;
         }(), OVERLAY_FILE_NONE, 600, 600},
        {"metafile whose record runs past the end", [] {
             auto b = Metafile({{0x0214, 1, 1}}, false);
             // The file is 9 + 5 + 3 = 17 words long, so a first record claiming 255 words cannot
             // fit.
             b[18] = 0xFF;
             return b;
         }(), OVERLAY_FILE_NONE, 600, 600},
        {"shorter than a header", Cut(bmp, 21), OVERLAY_FILE_NONE, 600, 600},
        {"empty", {}, OVERLAY_FILE_NONE, 600, 600},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::u16string path = PutFile("kind.bin", c.bytes);
        HANDLE f = OpenOverlayFile(path.c_str());
        ASSERT_NE(f, INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetOverlayFileType(f), c.type);
        // Starting from zero shows that the 600 x 600 expected for unrecognised files is written
        // by the size function and not left over.
        DWORD w = 0, h = 0;
        // Unrecognised files take the metafile branch, so their 600 x 600 tests the fallback of
        // GetMetafileNaturalSize; the bitmap function's fallback is not tested here.
        if (c.type == OVERLAY_FILE_BITMAP)
            GetBitmapNaturalSize(f, &w, &h);
        else
            GetMetafileNaturalSize(f, &w, &h);
        EXPECT_EQ(w, c.width);
        EXPECT_EQ(h, c.height);
        // The next case writes the same file name, so the handle must not stay open across rounds.
        CloseHandle(f);
    }
    // A folder and a missing file do not open.
    EXPECT_EQ(OpenOverlayFile(u"C:\\OVERLAYS"), INVALID_HANDLE_VALUE);
    EXPECT_EQ(OpenOverlayFile(u"C:\\OVERLAYS\\missing.bmp"), INVALID_HANDLE_VALUE);
}

// Damaged files (headers changed, cut short) are read and drawn without
// reading past what the file holds; whatever is drawn stays on the page.
TEST_F(OverlayCore, DamagedFilesAreReadSafely) {
    const std::vector<uint8_t> originals[] = {samples::FramedBitmap(1, 40, 30, 2), samples::FramedBitmap(8, 40, 30, 2),
                                              samples::FramedBitmap(24, 40, 30, 2), samples::FramedMetafile(400, 300, 20),
                                              samples::FramedMetafile(400, 300, 20, 1440)};
    // A fixed seed gives the same damage on each run, so a failing round can be repeated.
    uint32_t seed = 12345;
    // The comma operator first advances the seed, which wraps modulo 2^32, and then yields 15 bits
    // from its upper half.
    auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7FFF; };
    int drawn = 0;
    for (const auto& original : originals) {
        for (int round = 0; round < 30; ++round) {
            std::vector<uint8_t> bytes = original;
            // Six bytes are overwritten, within the first 80, where the headers lie; hits further
            // on would mostly change picture data. The same byte may be hit twice.
            for (int i = 0; i < 6; ++i) bytes[next() % std::min<size_t>(bytes.size(), 80)] = uint8_t(next());
            // Every third round also cuts the file, to between 0 and size - 1 bytes, so an empty
            // file is possible.
            if (round % 3 == 0) bytes.resize(next() % bytes.size());
            const std::u16string path = PutFile("damaged.bin", bytes);
            HANDLE f = OpenOverlayFile(path.c_str());
            ASSERT_NE(f, INVALID_HANDLE_VALUE);
            const int type = GetOverlayFileType(f);
            DWORD w = 0, h = 0;
            // Both size functions run whatever the type, so each also has to cope with a file of
            // the other kind.
            GetBitmapNaturalSize(f, &w, &h);
            GetMetafileNaturalSize(f, &w, &h);
            CloseHandle(f);
            Canvas canvas(64, 64);
            OVERLAY_PID_RECORD record{};
            record.bOn = 1;
            record.x = record.y = 8;
            record.cx = record.cy = 32;
            record.dwPaperWidth = record.dwPaperHeight = 64;
            // The extra character carries the terminator along; the record holds the path as text
            // inside itself, not as a pointer.
            std::memcpy(record.szFilePath, path.c_str(), (path.size() + 1) * 2);
            DrawOverlay(canvas.dc, &record);
            // A metafile may change the mapping mode while it plays, so this shows that the DC
            // gets its own mode back even after a damaged one.
            EXPECT_EQ(GetMapMode(canvas.dc), MM_TEXT);
            // Counts the files still recognised after the damage, not successful drawings;
            // DrawOverlay runs in every round.
            drawn += type != OVERLAY_FILE_NONE;
        }
    }
    // If no file were recognised any more, the rounds above would pass without having tried the
    // drawing code.
    EXPECT_GT(drawn, 0);
}

// Some writers count the 22-byte placeable header in the metafile's own
// size: the records that are there are drawn; a size past even that is
// still a damaged file.
TEST_F(OverlayCore, PlaceableSizeCountingItsHeaderDrawsTheRecordsThatAreThere) {
    struct Case {
        const char* name;
        // Eleven words are the 22 bytes of the placeable header, the largest excess accepted;
        // twelve is one word more.
        uint32_t extraWords;
        bool drawn;
    } cases[] = {{"size as written", 0, true}, {"size counts the placeable header", 11, true},
                 {"size past the file", 12, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bytes = samples::FramedMetafile(400, 300, 20, 1440);
        uint32_t words;
        // The size in words lies 6 bytes into the metafile header, which itself follows the 22
        // placeable bytes.
        std::memcpy(&words, bytes.data() + 22 + 6, 4);
        words += c.extraWords;
        std::memcpy(bytes.data() + 22 + 6, &words, 4);
        const std::u16string path = PutFile("counted.wmf", bytes);
        Canvas canvas(64, 64);
        OVERLAY_PID_RECORD record{};
        record.bOn = 1;
        record.x = record.y = 8;
        // The box covers dots 8 to 47, as 8 + 40 - 1 = 47, which is where the frame's right edge
        // is looked for.
        record.cx = record.cy = 40;
        record.dwPaperWidth = record.dwPaperHeight = 64;
        std::memcpy(record.szFilePath, path.c_str(), (path.size() + 1) * 2);
        DrawOverlay(canvas.dc, &record);
        int ink = 0;
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x) ink += canvas.Ink(x, y);
        if (c.drawn) {
            EXPECT_TRUE(canvas.Ink(8, 20));   // the frame's left edge
            EXPECT_TRUE(canvas.Ink(47, 20));  // and its right edge
        } else {
            // Ink is summed over the whole canvas, so a file that is refused only after some
            // records were drawn fails too.
            EXPECT_EQ(ink, 0);
        }
    }
}

TEST_F(OverlayCore, StandardPlacementCentresTheCappedNaturalSize) {
    PAPER_TABLE table;
    ASSERT_TRUE(LoadPaperTable(UiModule(), &table));
    // The zeroed slots leave unit 0 in the second one, which makes its sizes count in 0.1 mm; the
    // third is not used by the cases.
    CUSTOM_FORM_SLOT slots[3] = {};
    slots[0].cx = 5000;  // 5 x 4 inches
    slots[0].cy = 4000;
    // Unit 1 means 1/1000 inch: 5000 x 4000 becomes 3000 x 2400 at 600 per inch, so the left edge
    // is (3000 - 1875) / 2 = 562.
    slots[0].unit = 1;
    slots[1].cx = 2100;  // A4 in 0.1 mm
    slots[1].cy = 2970;
    const auto bitmap = PutFile("place.bmp", samples::FramedBitmap(1, 300, 150, 4));
    // The width is capped at 16.54 * 600 = 9924 and the height follows as 9924 * 100 / 2400 = 413.
    // Letter is only 5100 wide, so the left edge is held at 0 instead of going negative.
    const auto wide = PutFile("wide.bmp", samples::FramedBitmap(1, 2400, 100, 4, 3780));  // 25.4 x 1.06 in
    const auto text = PutFile("place.txt", samples::NotAnOverlay());
    struct Case {
        const char* name;
        std::u16string path;
        SHORT paper;
        BOOL landscape;
        // 0 is returned for a placed picture and also when no file is chosen, 1 for a file that
        // does not open and 2 for one that is neither kind.
        int answer;
        // Left, top, width, height in 1/600 inch. On Letter, 5100 x 6600, the first case gives
        // (5100 - 1875) / 2 = 1612 and (6600 - 937) / 2 = 2831, with halves dropped.
        DWORD placement[4];
    } cases[] = {
        {"centred on Letter", bitmap, DMPAPER_LETTER, FALSE, 0, {1612, 2831, 1875, 937}},
        {"centred on landscape Letter", bitmap, DMPAPER_LETTER, TRUE, 0, {2362, 2081, 1875, 937}},
        {"on form 1 in 1/1000 inch", bitmap, PAPER_CODE_FORM1, FALSE, 0, {562, 731, 1875, 937}},
        {"on form 2 in 0.1 mm", bitmap, PAPER_CODE_FORM2, FALSE, 0, {1542, 3039, 1875, 937}},
        {"wider than 16.54 in: capped, kept in proportion", wide, DMPAPER_LETTER, FALSE, 0, {0, 3093, 9924, 413}},
        {"no file chosen", u"", DMPAPER_LETTER, FALSE, 0, {0, 0, 600, 600}},
        {"missing file", u"C:\\OVERLAYS\\gone.bmp", DMPAPER_LETTER, FALSE, 1, {0, 0, 600, 600}},
        {"neither kind", text, DMPAPER_LETTER, FALSE, 2, {0, 0, 600, 600}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The nines show that the defaults 0, 0, 600, 600 are written even when the answer is 1 or
        // 2.
        DWORD placement[4] = {9, 9, 9, 9};
        EXPECT_EQ(ComputeStandardPlacement(c.path.c_str(), table.rows, slots, c.paper, c.landscape, placement),
                  c.answer);
        EXPECT_EQ(std::vector<DWORD>(placement, placement + 4), std::vector<DWORD>(c.placement, c.placement + 4));
    }
}

// The text is rounded to the nearest hundredth: 899 / 600 = 1.498 shows as 1.50. The largest
// values survive the trip back: 9924 shows as 16.54 and 1654 * 6 = 9924 again, and 9921 shows as
// 42.00 cm, which converts back to 9921.
TEST_F(OverlayCore, UnitTextsInHundredths) {
    struct Case {
        DWORD value;
        BOOL cm;
        const char16_t* text;
    } shown[] = {{600, FALSE, u"1.00"}, {600, TRUE, u"2.54"},  {9924, FALSE, u"16.54"}, {9921, TRUE, u"42.00"},
                 {0, FALSE, u"0.00"},   {0, TRUE, u"0.00"},    {899, FALSE, u"1.50"},   {598, FALSE, u"1.00"}};
    for (const Case& c : shown) {
        WCHAR text[16];
        FormatOverlayValue(c.value, c.cm, text);
        EXPECT_EQ(std::u16string(text), c.text) << c.value << (c.cm ? " cm" : " in");
    }
    struct Parse {
        const char16_t* text;
        int hundredths;
    } parsed[] = {{u"16.54", 1654}, {u"20", 2000}, {u"1.5", 150}, {u".25", 25}, {u"2.", 200},
                  {u"1.x5", 105},   {u"", -1},     {u".", -1}};
    // Digits after the point count by place, so 1.5 is 150. A character that is no digit holds its
    // place as zero, which makes 1.x5 read as 1.05, and a text without a digit gives -1.
    for (const Parse& p : parsed) EXPECT_EQ(ParseOverlayHundredths(p.text), p.hundredths) << Narrow(p.text);
    EXPECT_EQ(HundredthsToOverlayValue(1654, FALSE), 9924u);
    EXPECT_EQ(HundredthsToOverlayValue(100, FALSE), 600u);
    EXPECT_EQ(HundredthsToOverlayValue(254, TRUE), 600u);
    EXPECT_EQ(HundredthsToOverlayValue(4200, TRUE), 9921u);
}

// CREATEDCPRE on a settings record: what it hands on and what it stores.
struct PreResult {
    int answer;
    // The pointer the event hands back: the caller's own record, a newly made one, or null when it
    // was given no settings.
    PDEVMODEW handed;
    OVERLAY_PID_RECORD record;
};

PreResult CreateDcPre(HANDLE printer, PDEVMODEW pdm) {
    // Zeroed first, so that a pointer the event leaves unwritten reads as null.
    PreResult r{};
    DOCEVENT_CREATEDCPRE pre{const_cast<PWSTR>(u"Velto QMT-A10"), const_cast<PWSTR>(kPrinter), pdm, FALSE};
    r.answer = DrvDocumentEvent(printer, nullptr, DOCUMENTEVENT_CREATEDCPRE, sizeof pre, &pre, sizeof r.handed,
                                &r.handed);
    // Read at once, because a later event of this process changes the same stored record.
    ReadOverlayProcessRecord(printer, &r.record, GetCurrentProcessId());
    return r;
}

// Lowers the process's use count by one; at the last DC the stored record is removed. It also has
// to come before the next table case, which expects to start from no record.
void DeleteDc(HANDLE printer) { DrvDocumentEvent(printer, nullptr, DOCUMENTEVENT_DELETEDC, 0, nullptr, 0, nullptr); }

TEST_F(OverlayCore, CreateDcPreTurnsTheOverlayIntoDotsOfThePage) {
    const std::u16string file = u"C:\\OVERLAYS\\frame.bmp";
    struct Case {
        const char* name;
        // The edit is applied to default settings with a Letter-sized sheet, so a case states only
        // what differs. The lambdas capture nothing, which lets them convert to this plain
        // function pointer.
        void (*edit)(DRIVER_DEVMODE&);
        bool on;
        // Dots at the print resolution, converted from 1/600 inch: at 300 dpi the stored 600, 600,
        // 4800, 300 become 300, 300, 2400, 150.
        WORD x, y, cx, cy;
        // The full sheet in dots, turned for landscape but not scaled: 2159 tenths of a millimetre
        // are 8.5 inches, or 5100 at 600 dpi.
        DWORD paperWidth, paperHeight;
        WORD left, top;
    } cases[] = {
        {"off", [](DRIVER_DEVMODE&) {}, false, 0, 0, 0, 0, 0, 0, 0, 0},
        {"300 dpi", [](DRIVER_DEVMODE& d) { d.dmPublic.dmPrintQuality = 300; }, true, 300, 300, 2400, 150, 2550,
         3300, 59, 60},
        {"600 dpi", [](DRIVER_DEVMODE& d) { d.dmPublic.dmPrintQuality = 600; }, true, 600, 600, 4800, 300, 5100,
         6600, 118, 120},
        {"DMRES_HIGH is 600 dpi", [](DRIVER_DEVMODE& d) { d.dmPublic.dmPrintQuality = DMRES_HIGH; }, true, 600, 600,
         4800, 300, 5100, 6600, 118, 120},
        {"4 up on A4 at 600 dpi", [](DRIVER_DEVMODE& d) {
             d.dmPublic.dmPrintQuality = 600;
             d.dmPublic.dmPaperSize = DMPAPER_A4;
             d.dmPublic.dmPaperWidth = 2100;
             d.dmPublic.dmPaperLength = 2970;
             // This layout shrinks the overlay to 47 percent: 600 becomes 282, 4800 becomes 2256
             // and 300 becomes 141. The margins shrink too, while the paper stays at full A4 size.
             d.dmPrivate.wPagesPerSheet = 2;
         }, true, 282, 282, 2256, 141, 4960, 7015, 52, 56},
        {"landscape margins exchanged", [](DRIVER_DEVMODE& d) {
             d.dmPublic.dmPrintQuality = 600;
             // The sheet's sides and the two margins trade places, but the overlay's own position
             // and size are not turned.
             d.dmPublic.dmOrientation = DMORIENT_LANDSCAPE;
         }, true, 600, 600, 4800, 300, 6600, 5100, 120, 118},
        {"paper size 0 taken from the paper code", [](DRIVER_DEVMODE& d) {
             d.dmPublic.dmPrintQuality = 300;
             d.dmPublic.dmPaperWidth = d.dmPublic.dmPaperLength = 0;
         }, true, 300, 300, 2400, 150, 2550, 3300, 59, 60},
        {"A4 fitted to Letter: 93 percent, the output paper's margins", [](DRIVER_DEVMODE& d) {
             d.dmPublic.dmPrintQuality = 600;
             d.dmPublic.dmPaperSize = DMPAPER_A4;
             d.dmPublic.dmPaperWidth = 2100;
             d.dmPublic.dmPaperLength = 2970;
             // The overlay shrinks from 600 to 558 and from 4800 to 4464. Letter's margins shrink
             // along with it, 118 to 109 and 120 to 111 with fractions dropped, but the paper size
             // is still that of A4.
             d.dmPrivate.dwFitToOutputSize = 1;
             d.dmPrivate.wOutputPaperIndex = 0;  // Letter
         }, true, 558, 558, 4464, 279, 4960, 7015, 109, 111},
        {"manual scale 50", [](DRIVER_DEVMODE& d) {
             d.dmPublic.dmPrintQuality = 600;
             d.dmPrivate.dwManualScaling = 1;
             // Half size turns 600 into 300 and the margin 118 into 59, the same as at 300 dpi;
             // only the unscaled paper, 5100 x 6600, tells the two cases apart.
             d.dmPrivate.wManualScale = 50;
         }, true, 300, 300, 2400, 150, 5100, 6600, 59, 60},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // When off, the position, size and file are still stored, so the zeros and the empty path
        // expected in the record come from the switch and not from missing data.
        StoreOverlay(c.on ? 1 : 0, 1, 600, 600, 4800, 300, file);
        DRIVER_DEVMODE dm = Defaults();
        dm.dmPublic.dmPaperWidth = 2159;
        dm.dmPublic.dmPaperLength = 2794;
        c.edit(dm);
        const PreResult r = CreateDcPre(printer_, &dm.dmPublic);
        EXPECT_EQ(r.answer, DOCUMENTEVENT_SUCCESS);
        EXPECT_EQ(r.handed, &dm.dmPublic);  // the same record, written in place
        EXPECT_EQ(dm.dmPrivate.bOverlay, c.on ? 1 : 0);
        EXPECT_EQ(r.record.bOn, c.on ? 1 : 0);
        // Order 1 is stored for every case, so the foreground mark must follow the switch as well.
        EXPECT_EQ(r.record.bForeground, c.on ? 1 : 0);
        EXPECT_EQ(r.record.x, c.x);
        EXPECT_EQ(r.record.y, c.y);
        EXPECT_EQ(r.record.cx, c.cx);
        EXPECT_EQ(r.record.cy, c.cy);
        EXPECT_EQ(r.record.dwPaperWidth, c.paperWidth);
        EXPECT_EQ(r.record.dwPaperHeight, c.paperHeight);
        EXPECT_EQ(r.record.wLeftMargin, c.left);
        EXPECT_EQ(r.record.wTopMargin, c.top);
        EXPECT_EQ(std::u16string(r.record.szFilePath), c.on ? file : u"");
        // The DC is counted even when the overlay is off.
        EXPECT_EQ(r.record.wUseCount, 1);
        DeleteDc(printer_);
    }
}

TEST_F(OverlayCore, CreateDcPreReplacesARecordWithoutThePrivatePart) {
    StoreOverlay(1, 0, 600, 600, 1200, 600, u"C:\\OVERLAYS\\frame.bmp");
    struct Case {
        const char* name;
        bool withRecord;
    } cases[] = {{"public part only", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DEVMODEW pub{};
        // dmDriverExtra stays 0, which marks a record with nothing after its public part.
        pub.dmSize = 156;
        pub.dmSpecVersion = DM_SPECVERSION;
        // Only the orientation and the resolution are marked as set, so the paper size must come
        // from the defaults.
        pub.dmFields = DM_ORIENTATION | DM_PRINTQUALITY;
        pub.dmOrientation = DMORIENT_LANDSCAPE;
        pub.dmPrintQuality = 300;
        // The count is compared before and after to see who owns the record that the event makes.
        const size_t before = plat::memory::LiveGlobalBlocks();
        const PreResult r = CreateDcPre(printer_, c.withRecord ? &pub : nullptr);
        EXPECT_EQ(r.answer, DOCUMENTEVENT_SUCCESS);
        ASSERT_NE(r.handed, nullptr);
        // The caller's record has no room for the private part, so a new one has to be handed
        // back.
        EXPECT_NE(r.handed, &pub);
        const auto* made = reinterpret_cast<const DRIVER_DEVMODE*>(r.handed);
        EXPECT_EQ(made->dmPublic.dmSize, DRIVER_DEVMODE_PUBLIC_SIZE);
        EXPECT_EQ(made->dmPrivate.dwSignature, DEVMODE_PRIVATE_SIGNATURE);
        EXPECT_EQ(made->dmPrivate.bOverlay, 1);
        // The caller's choices are merged into it; the rest are the
        // defaults the graphics driver gives such a record (its paper
        // table's default paper, A4).
        EXPECT_EQ(made->dmPublic.dmOrientation, c.withRecord ? DMORIENT_LANDSCAPE : DMORIENT_PORTRAIT);
        EXPECT_EQ(made->dmPublic.dmPaperSize, DMPAPER_A4);
        // The left edge of 600 becomes 300 only if the caller's 300 dpi was merged before the
        // overlay was converted.
        EXPECT_EQ(r.record.x, c.withRecord ? 300 : 600);
        // Exactly one block stays allocated: the new record, which must live until the DC has been
        // made.
        EXPECT_EQ(plat::memory::LiveGlobalBlocks(), before + 1);
        PDEVMODEW post = r.handed;
        // The POST event takes the address of the pointer that PRE handed back; without this call
        // the block would stay allocated.
        DrvDocumentEvent(printer_, nullptr, DOCUMENTEVENT_CREATEDCPOST, sizeof post, &post, 0, nullptr);
        EXPECT_EQ(plat::memory::LiveGlobalBlocks(), before);  // freed at CREATEDCPOST
        DeleteDc(printer_);
    }
    // Without settings the event does nothing: nothing handed back, no record.
    const size_t before = plat::memory::LiveGlobalBlocks();
    const PreResult none = CreateDcPre(printer_, nullptr);
    EXPECT_EQ(none.answer, DOCUMENTEVENT_SUCCESS);
    EXPECT_EQ(none.handed, nullptr);
    EXPECT_EQ(none.record.bOn, 0);
    EXPECT_EQ(none.record.wUseCount, 0);
    EXPECT_EQ(plat::memory::LiveGlobalBlocks(), before);
}

TEST_F(OverlayCore, AMissingValueRefusesTheDcAndStoresNothing) {
    for (const char16_t* missing : {u"OVER-Order", u"OVER-Left", u"OVER-Top", u"OVER-Width", u"OVER-Height",
                                    u"OVER-FileName1"}) {
        SCOPED_TRACE(Narrow(missing));
        // The full set is stored again in each round, so that only the value named by this round
        // is missing.
        StoreOverlay(1, 0, 600, 600, 1200, 600, u"C:\\OVERLAYS\\frame.bmp");
        DeletePrinterDataW(printer_, const_cast<LPWSTR>(missing));
        DRIVER_DEVMODE dm = Defaults();
        const size_t before = plat::memory::LiveGlobalBlocks();
        // These settings have their private part, so this call tests the refusal without a
        // replacement record being needed.
        const PreResult r = CreateDcPre(printer_, &dm.dmPublic);
        EXPECT_EQ(r.answer, DOCUMENTEVENT_FAILURE);
        EXPECT_EQ(r.record.wUseCount, 0);  // no record
        // Nor is a record made for a caller without its private part left behind.
        DEVMODEW pub{};
        pub.dmSize = 156;
        pub.dmSpecVersion = DM_SPECVERSION;
        const PreResult bare = CreateDcPre(printer_, &pub);
        EXPECT_EQ(bare.answer, DOCUMENTEVENT_FAILURE);
        // No CREATEDCPOST is sent after a refusal here, so the event itself must have freed the
        // record it made. No DeleteDc is needed either, because no use was counted.
        EXPECT_EQ(plat::memory::LiveGlobalBlocks(), before);
    }
}

TEST_F(OverlayCore, UseCountsFollowTheDcsOfTheProcess) {
    StoreOverlay(1, 0, 600, 600, 1200, 600, u"C:\\OVERLAYS\\frame.bmp");
    // A record left by a dead process of the same id is not counted.
    OVERLAY_PID_RECORD stale{};
    stale.bOn = 1;
    // A count that was carried over would make the first DC below number 6 instead of 1.
    stale.wUseCount = 5;
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, OVERLAY_PID_KEY, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // The value's name ends in the process id in decimal, so each process has its own record under
    // the shared key.
    const std::u16string name = u"OVER-PID" + Widen(std::to_string(GetCurrentProcessId()).c_str());
    ASSERT_EQ(RegSetValueExW(key, name.c_str(), 0, REG_BINARY, reinterpret_cast<const BYTE*>(&stale), sizeof stale),
              ERROR_SUCCESS);
    DRIVER_DEVMODE a = Defaults(), b = Defaults();
    EXPECT_EQ(CreateDcPre(printer_, &a.dmPublic).record.wUseCount, 1);
    // The second DC adds to the record the first one stored, where the stale one had been
    // replaced.
    EXPECT_EQ(CreateDcPre(printer_, &b.dmPublic).record.wUseCount, 2);
    // The stored value is exactly the 540-byte record.
    DWORD type = 0, size = 0;
    // Without a data buffer the query returns just the type and the size.
    ASSERT_EQ(RegQueryValueExW(key, name.c_str(), nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, DWORD(REG_BINARY));
    EXPECT_EQ(size, 540u);
    OVERLAY_PID_RECORD r;
    DeleteDc(printer_);
    ReadOverlayProcessRecord(printer_, &r, GetCurrentProcessId());
    // One DC is still open, so the record has to stay with its count lowered.
    EXPECT_EQ(r.wUseCount, 1);
    DeleteDc(printer_);
    // The last DC removes the value itself and does not leave a record with count 0.
    EXPECT_NE(RegQueryValueExW(key, name.c_str(), nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    RegCloseKey(key);
}

// A program flagged to keep its first overlay: later DCs only count.
TEST_F(OverlayCore, AFlaggedProgramKeepsItsFirstOverlay) {
    // Must come before the first CreateDcPre, since the flags are looked up for the program that
    // creates the DC.
    RunAsFlaggedApp(APPFLAG_KEEP_FIRST_OVERLAY);
    StoreOverlay(1, 0, 600, 600, 1200, 600, u"C:\\OVERLAYS\\first.bmp");
    DRIVER_DEVMODE a = Defaults(), b = Defaults();
    // At 600 dpi a dot is one stored unit, so the positions 600 and 1200 reach the record
    // unchanged and tell the two overlays apart.
    a.dmPublic.dmPrintQuality = b.dmPublic.dmPrintQuality = 600;
    const PreResult first = CreateDcPre(printer_, &a.dmPublic);
    EXPECT_EQ(a.dmPrivate.dwAppFlags, DWORD(APPFLAG_KEEP_FIRST_OVERLAY));  // handed on with the record
    // The printer's settings change while the first DC is still open, as when a user picks another
    // overlay between two jobs.
    StoreOverlay(1, 0, 1200, 1200, 2400, 1200, u"C:\\OVERLAYS\\second.bmp");
    const PreResult second = CreateDcPre(printer_, &b.dmPublic);
    EXPECT_EQ(first.record.x, 600);
    EXPECT_EQ(second.record.x, 600);
    EXPECT_EQ(std::u16string(second.record.szFilePath), u"C:\\OVERLAYS\\first.bmp");
    // The second DC is counted even though its overlay was ignored; otherwise deleting one of the
    // two would already remove the record.
    EXPECT_EQ(second.record.wUseCount, 2);
    DeleteDc(printer_);
    // Both DCs must be gone before the second half, which would otherwise continue with the kept
    // record.
    DeleteDc(printer_);
    // Without the flag the later DC's overlay is the one in force.
    RunAsFlaggedApp(0);
    DRIVER_DEVMODE c = Defaults(), d = Defaults();
    c.dmPublic.dmPrintQuality = d.dmPublic.dmPrintQuality = 600;
    CreateDcPre(printer_, &c.dmPublic);
    StoreOverlay(1, 0, 1200, 1200, 2400, 1200, u"C:\\OVERLAYS\\second.bmp");
    const PreResult later = CreateDcPre(printer_, &d.dmPublic);
    EXPECT_EQ(later.record.x, 1200);
    EXPECT_EQ(later.record.wUseCount, 2);
    DeleteDc(printer_);
    DeleteDc(printer_);
}

// Golden bytes of a record as stored.
TEST_F(OverlayCore, ProcessRecordBytes) {
    OVERLAY_PID_RECORD r{};
    r.bOn = 1;
    r.bForeground = 1;
    // The two bytes of each number differ, so a swapped byte order or exchanged fields would show.
    r.x = 0x0102;
    r.y = 0x0304;
    r.cx = 0x0506;
    r.cy = 0x0708;
    // 0x13EC is 5100 and 0x19C8 is 6600, the dots of a Letter sheet at 600 dpi.
    r.dwPaperWidth = 0x13EC;
    r.dwPaperHeight = 0x19C8;
    r.wLeftMargin = 118;
    r.wTopMargin = 120;
    r.szFilePath[0] = u'C';
    r.wUseCount = 2;
    const auto* b = reinterpret_cast<const BYTE*>(&r);
    // The two zeros after cy are padding that puts the paper width on a 4-byte boundary at offset
    // 12. The path starts at offset 24, right after the margins.
    const BYTE golden[26] = {1, 1, 2, 1, 4, 3, 6, 5, 8, 7, 0, 0, 0xEC, 0x13, 0, 0, 0xC8, 0x19, 0, 0, 118, 0, 120, 0,
                             'C', 0};
    EXPECT_EQ(std::memcmp(b, golden, sizeof golden), 0);
    // The path has room for 256 characters: 24 + 256 * 2 = 536 is where the use count begins. Two
    // more bytes of padding bring the record to 540.
    EXPECT_EQ(b[536], 2);
    EXPECT_EQ(b[537], 0);
}

TEST_F(OverlayCore, BitmapStripsAreRetriedWithOneMore) {
    const auto path = PutFile("strips.bmp", samples::FramedBitmap(1, 64, 64, 4));
    struct Case {
        const char* name;
        // Which StretchDIBits call is made to fail, counted from 1; 0 injects no failure.
        uint32_t failingCall;
        WORD cx;
        // The number of strips in the pass that succeeded. A failing strip, even the last of 16,
        // leads to a new pass with 17, and 0 means that nothing was drawn.
        int strips;
    } cases[] = {
        {"all strips drawn", 0, 64, 16},
        {"the fifth strip fails", 5, 64, 17},
        {"the last of 16 strips fails", 16, 64, 17},
        {"nothing can be drawn", 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Canvas canvas(80, 80);
        OVERLAY_PID_RECORD record{};
        record.x = 8;
        record.y = 8;
        record.cx = c.cx;
        record.cy = 64;
        HANDLE f = OpenOverlayFile(path.c_str());
        ASSERT_NE(f, INVALID_HANDLE_VALUE);
        // Armed only after the file is open, right before the drawing whose calls are to be
        // counted.
        if (c.failingCall) plat::faults::Arm(plat::faults::Kind::StretchDIBits, c.failingCall);
        EXPECT_EQ(DrawOverlayBitmap(canvas.dc, f, &record), c.strips);
        // A failure that was armed but not reached must not carry over into the next case.
        plat::faults::DisarmAll();
        CloseHandle(f);
        if (c.strips) {
            // The frame at the edges, the inside white: every strip landed.
            for (int y = 8; y < 72; ++y) {
                // The box covers rows 8 to 71. Its 64 rows do not divide evenly by 17, so a
                // rounding gap between strips would show here as a row without ink.
                EXPECT_TRUE(canvas.Ink(8, y)) << y;
                EXPECT_TRUE(canvas.Ink(71, y)) << y;
            }
            EXPECT_TRUE(canvas.Ink(40, 8));
            EXPECT_FALSE(canvas.Ink(20, 20));
            EXPECT_FALSE(canvas.Ink(7, 40));
        }
    }
}

// A metafile that inverts its whole window: drawn twice it leaves no ink.
std::vector<uint8_t> InvertingMetafile() {
    // The raster operation is stored as two words, low word first, followed by height, width, y
    // and x. The 200 x 100 area matches the window extent that Metafile writes.
    return Metafile({{0x061D, 0x0009, 0x0055, 100, 200, 0, 0}});  // META_PATBLT DSTINVERT
}

TEST_F(OverlayCore, PageEventsDrawOnceBehindOrOver) {
    const auto path = PutFile("invert.wmf", InvertingMetafile());
    struct Case {
        const char* name;
        // 0 puts the picture behind the page, drawn at STARTPAGE; 1 and 2 put it over the page,
        // drawn at ENDPAGE.
        DWORD order;
        bool inkAfterStart, inkAfterEnd;
        // Any position used here switches the overlay on. The default of 1 lets most cases leave
        // it out.
        DWORD filePos = 1;
    } cases[] = {{"background: at the start", 0, true, true},
                 {"foreground: at the end", 1, false, true},
                 // Drawn once by the order whatever switched it on: drawing at
                 // both events would leave this picture no ink at all.
                 {"file position 2, background", 0, true, true, 2},
                 {"file position 2, foreground", 1, false, true, 2},
                 {"order 2 is over the page", 2, false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StoreOverlay(c.filePos, c.order, 600, 600, 200, 100, path);
        DRIVER_DEVMODE dm = Defaults();
        // At 600 dpi the stored numbers are dots already, so the picture is 200 x 100 dots.
        dm.dmPublic.dmPrintQuality = 600;
        // The page events draw from the record stored here, so it has to exist before STARTPAGE.
        ASSERT_EQ(CreateDcPre(printer_, &dm.dmPublic).answer, DOCUMENTEVENT_SUCCESS);
        Canvas canvas(720, 620);
        // The DC's origin is the printable area's corner: the picture lies
        // at (600 - 118, 600 - 120).
        DrvDocumentEvent(printer_, canvas.dc, DOCUMENTEVENT_STARTPAGE, 0, nullptr, 0, nullptr);
        // The middle of the picture: 482 + 100 and 480 + 50.
        EXPECT_EQ(canvas.Ink(582, 530), c.inkAfterStart);
        DrvDocumentEvent(printer_, canvas.dc, DOCUMENTEVENT_ENDPAGE, 0, nullptr, 0, nullptr);
        EXPECT_EQ(canvas.Ink(582, 530), c.inkAfterEnd);
        // The first and last dots are checked together with those just outside: the picture ends
        // at 482 + 200 - 1 = 681 and 480 + 100 - 1 = 579.
        EXPECT_TRUE(canvas.Ink(482, 480));
        EXPECT_TRUE(canvas.Ink(681, 579));
        EXPECT_FALSE(canvas.Ink(481, 530));
        EXPECT_FALSE(canvas.Ink(682, 530));
        EXPECT_FALSE(canvas.Ink(582, 580));
        DeleteDc(printer_);
    }
}

TEST_F(OverlayCore, EverySavedDcValueIsRestored) {
    const auto path = PutFile("state.wmf", samples::FramedMetafile(400, 200, 10));
    Canvas canvas(200, 200);
    HDC dc = canvas.dc;
    // The values set from here on differ from what a new DC has, so an overlay that merely reset
    // the DC to its defaults would be caught.
    SetROP2(dc, R2_XORPEN);
    // The mode must be set before the extents, which GDI ignores in a fixed mode such as MM_TEXT.
    // In isotropic mode the window extent also has to precede the viewport extent, which GDI
    // adjusts to keep the proportions.
    SetMapMode(dc, MM_ISOTROPIC);
    SetWindowExtEx(dc, 300, 300, nullptr);
    SetViewportExtEx(dc, 150, 150, nullptr);
    SetWindowOrgEx(dc, 3, 4, nullptr);
    SetViewportOrgEx(dc, 5, 6, nullptr);
    SetTextAlign(dc, TA_BASELINE | TA_RIGHT);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, RGB(1, 2, 3));
    SetPolyFillMode(dc, WINDING);
    SetStretchBltMode(dc, COLORONCOLOR);
    SetTextCharacterExtra(dc, 7);
    SetArcDirection(dc, AD_CLOCKWISE);
    SetBkColor(dc, RGB(4, 5, 6));
    SetBoundsRect(dc, nullptr, DCB_ENABLE | DCB_RESET);
    RECT bounds{10, 10, 20, 20};
    // The previous call emptied the bounds and switched their collection on; this one adds a known
    // rectangle, which drawing the overlay would widen if it were not put back.
    SetBoundsRect(dc, &bounds, DCB_ACCUMULATE);
    SetBrushOrgEx(dc, 2, 3, nullptr);
    SetMiterLimit(dc, 4.0f, nullptr);
    // The metafile's own drawing may move the current position, so it needs a known value as well.
    MoveToEx(dc, 11, 12, nullptr);

    // Read as the overlay saves them; padding cleared so whole records compare.
    auto snap = [&] {
        SavedDcState s;
        // Padding bytes are not set by SaveDcState and could differ between two snapshots, which
        // would make the memcmp fail for equal states.
        std::memset(&s, 0, sizeof s);
        SaveDcState(dc, s);
        return s;
    };
    const SavedDcState before = snap();
    OVERLAY_PID_RECORD record{};
    record.bOn = 1;
    record.x = record.y = 20;
    record.cx = 100;
    record.cy = 50;
    std::memcpy(record.szFilePath, path.c_str(), (path.size() + 1) * 2);
    DrawOverlay(dc, &record);
    const SavedDcState after = snap();
    // Compares the whole record at once, so a field added to SavedDcState is covered without a new
    // line here.
    EXPECT_EQ(std::memcmp(&after, &before, sizeof after), 0);
    // Equal snapshots alone would not show that SaveDcState reads the right values, so some are
    // also compared with what was set above.
    EXPECT_EQ(after.mapMode, MM_ISOTROPIC);
    EXPECT_EQ(after.rop2, R2_XORPEN);
    EXPECT_EQ(after.position.x, 11);
    EXPECT_EQ(after.miterLimit, 4.0f);
    EXPECT_EQ(after.windowExt.cx, before.windowExt.cx);
    EXPECT_EQ(after.bounds.left, before.bounds.left);
}

TEST_F(OverlayCore, HistoryMovesTheChosenFileToTheFront) {
    struct Case {
        const char* name;
        std::vector<std::u16string> stored;
        std::u16string chosen;
        // While an overlay is on, the first entry is the file in use, so a new file goes second
        // and does not displace it.
        BOOL overlayOn;
        // The empty texts at the end check that the list stops there and that no entry was doubled
        // by the move.
        std::vector<std::u16string> expected;
    } cases[] = {
        {"third becomes first", {u"A", u"B", u"C", u"D"}, u"C", FALSE, {u"C", u"A", u"B", u"D", u"", u""}},
        {"found case-blind", {u"A", u"B", u"C"}, u"b", FALSE, {u"b", u"A", u"C", u""}},
        {"new file in front", {u"A", u"B"}, u"N", FALSE, {u"N", u"A", u"B", u""}},
        {"new file second while an overlay is on", {u"A", u"B"}, u"N", TRUE, {u"A", u"N", u"B", u""}},
        {"the ninth drops out", {u"1", u"2", u"3", u"4", u"5", u"6", u"7", u"8", u"9"}, u"N", FALSE,
         {u"N", u"1", u"2", u"3", u"4", u"5", u"6", u"7", u"8"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this, a longer list from an earlier case would leave entries behind the shorter
        // one.
        ClearOverlayData();
        // The stored names count from 1 while the vectors count from 0. There are nine places, so
        // a new file pushes out the old ninth.
        for (size_t i = 0; i < c.stored.size(); ++i) SetText(HistoryName(int(i) + 1), c.stored[i]);
        // The match ignores case, but the newly chosen spelling is stored: choosing b in A, B, C
        // gives b, A, C.
        EXPECT_TRUE(MoveOverlayHistory(printer_, c.chosen.c_str(), c.overlayOn));
        for (size_t i = 0; i < c.expected.size(); ++i) EXPECT_EQ(History(int(i) + 1), c.expected[i]) << i;
    }
    // Removing a file moves the later ones up.
    ClearOverlayData();
    // Stores A, B and C in places 1 to 3, so removing the first has to move two entries.
    for (int i = 0; i < 3; ++i) SetText(HistoryName(i + 1), std::u16string(1, char16_t(u'A' + i)));
    EXPECT_TRUE(RemoveFromOverlayHistory(printer_, u"A"));
    EXPECT_EQ(History(1), u"B");
    EXPECT_EQ(History(2), u"C");
    EXPECT_EQ(History(9), u"");
}

}  // namespace

/*
 * Checks a printer job stream record by record and stops at the first fault. Run frames each
 * record, Handle picks the handler that expect_ allows, and the handlers advance that state from
 * job header through page header, setup, band data and page end. A page header adds a sheet to the
 * report, and the later handlers work on the last one. Band payloads go through a BandDecoder that
 * fills the sheet's raster and calls OnLine for each full line; Band then judges how the lines
 * were packed, using the positions OnLine noted.
 */
#include "streamcheck/stream_check.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "streamcheck/band_decoder.h"

namespace korv::streamcheck {

const char* RecordName(uint16_t op) {
    switch (op) {
    case kOpJobHeader: return "JOB_HEADER_RECORD";
    case kOpPageHeader: return "PAGE_HEADER_RECORD";
    case kOpJobEnd: return "JOB_END_RECORD";
    case kOpPageEnd: return "PAGE_END_RECORD";
    case kCodePageSetup: return "PAGE_SETUP_PACKET";
    case kCodePageDataBegin: return "PAGE_DATA_BEGIN_PACKET";
    case kCodePageDataEnd: return "PAGE_DATA_END_PACKET";
    default: return IsBandDataCode(op) ? "BAND_DATA_PACKET" : "unknown record";
    }
}

// The name "stream" marks a fault that is not tied to a named record, so the record's own offset
// is left out. Otherwise the text starts like "byte 12, record 3 (PAGE_SETUP_PACKET at byte 10)".
std::string Fault::Text() const {
    std::string s = "byte " + std::to_string(offset) + ", record " + std::to_string(record) + " (" + recordName;
    if (recordName != "stream") s += " at byte " + std::to_string(recordOffset);
    return s + "): " + message;
}

namespace {

std::string Hex(uint32_t v, int digits = 4) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%0*X", digits, v);
    return buf;
}

std::string Describe(uint16_t op) {
    std::string name = RecordName(op);
    if (name == "unknown record" || IsBandDataCode(op)) name += " " + Hex(op);
    return name;
}

// The printer's paper table: size in its unit (1000 = 1/1000 inch,
// 254 = 0.1 mm), printable area and margins in 300-dpi dots.
struct PaperRow {
    int32_t code;
    uint32_t unit, width, height, printableWidth, printableHeight, left, top;
};

constexpr PaperRow kPaperTable[] = {
    {1, 1000, 8500, 11000, 2432, 3180, 59, 60},   {5, 1000, 8500, 14000, 2432, 4080, 59, 60},
    {9, 254, 2100, 2970, 2368, 3388, 56, 60},     {13, 254, 1820, 2570, 2016, 2915, 67, 60},
    {7, 1000, 7250, 10500, 2048, 3030, 63, 60},   {27, 254, 1100, 2200, 1184, 2478, 58, 60},
    {20, 1000, 4130, 9500, 1120, 2730, 60, 60},   {28, 254, 1620, 2290, 1792, 2585, 60, 60},
    {37, 1000, 3880, 7500, 1056, 2130, 54, 60},   {570, 1000, 3000, 5000, 768, 1380, 66, 60},
};

}  // namespace

// Works in whole dots with truncating division. Paper code 1 at 600 dpi, upright, gives 8500 * 600
// / 1000 = 5100 dots of paper width, 2432 * 600 / 300 = 4864 printable dots and a left margin of
// 59 * 600 / 300 = 118. A code outside the table gives nullopt, and Setup then has nothing to
// compare with.
std::optional<SheetGeometry> TableGeometry(int32_t paperCode, uint32_t dpi, bool landscape) {
    for (const PaperRow& row : kPaperTable) {
        if (row.code != paperCode) continue;
        PaperRow r = row;
        if (landscape) {
            std::swap(r.width, r.height);
            std::swap(r.printableWidth, r.printableHeight);
            std::swap(r.left, r.top);
        }
        uint32_t v = r.printableWidth * dpi / 300 - 1;   // the line-width value
        uint32_t h = r.printableHeight * dpi / 300 - 1;
        SheetGeometry g;
        g.left = static_cast<uint16_t>(r.left * dpi / 300);
        g.top = static_cast<uint16_t>(r.top * dpi / 300);
        // Rounds v up to a multiple of 32 dots, counted in bytes. With v = 4863, (4863 + 31) / 8 =
        // 611, and clearing the low two bits gives 608 bytes, or 4864 dots. The same paper in
        // landscape has v = 6359, hence 796 bytes, or 6368 dots for 6360 printable ones.
        g.bytesPerLine = static_cast<uint16_t>(((v + 31) / 8) & ~3u);
        g.lines = static_cast<uint16_t>(h + kTailLines);
        g.paperWidth = static_cast<uint16_t>(r.width * dpi / r.unit);
        g.paperHeight = static_cast<uint16_t>(r.height * dpi / r.unit);
        // The line can be wider than the printable area, as with 6368 dots for 6360, or one dot
        // narrower: v, not v + 1, was rounded up, so a printable width of 32k + 1 dots gets only
        // 32k.
        g.rasterWidth = std::min<uint32_t>(v + 1, g.bytesPerLine * 8u);
        return g;
    }
    return std::nullopt;
}

imaging::Bitmap1 Sheet::OnPaper() const {
    imaging::Bitmap1 paper = imaging::Bitmap1::Blank(setup.paperWidth, setup.paperHeight);
    imaging::Bitmap1 view = raster;
    // Cuts off the padding dots at the right of each raster line, so that only the raster width
    // reaches the paper.
    view.width = std::min(view.width, rasterWidth);
    imaging::Blit(paper, view, setup.left, setup.top);
    return paper;
}

namespace {

class Checker {
public:
    Checker(const uint8_t* data, size_t size, const CheckOptions& options, Report& report)
        : data_(data), size_(size), options_(options), report_(report) {}

    void Run();

private:
    // What the next record may be. A sheet runs through Setup, DataBegin, Bands and PageEnd and
    // returns to BetweenSheets, where another sheet, another job header or the job end is
    // accepted. Run reports success only from Done.
    enum class Expect { JobHeader, BetweenSheets, Setup, DataBegin, Bands, PageEnd, Done };

    bool Fail(size_t offset, const std::string& message) {
        return FailAt(recordNo_, recordName_, recordOffset_, offset, message);
    }
    // Sets a fault against a given record, which need not be the current one: line-count faults
    // are charged to the packet with the end-of-page code. The result is always false, so a
    // handler can fail with a single return.
    bool FailAt(uint32_t record, const std::string& name, size_t recordOffset, size_t offset,
                const std::string& message) {
        Fault f;
        f.record = record;
        f.recordName = name;
        f.recordOffset = recordOffset;
        f.offset = offset;
        f.message = message;
        report_.fault = f;
        return false;
    }

    bool Handle(uint16_t op, const uint8_t* p, uint16_t length);
    bool ExpectLength(uint16_t length, uint16_t want);
    bool JobHeader(const uint8_t* p, uint16_t length);
    bool PageHeader(const uint8_t* p, uint16_t length);
    bool Setup(const uint8_t* p, uint16_t length);
    bool DataBegin(const uint8_t* p, uint16_t length);
    bool CheckLineCountAhead(size_t pos);
    bool Band(uint16_t op, const uint8_t* p, uint16_t length);
    bool DataEnd(uint16_t length);
    bool PageEnd(uint16_t op, const uint8_t* p, uint16_t length);
    bool OnLine(uint32_t line, const uint8_t* bytes, size_t offset, bool usedPrevious, std::string& error);

    uint32_t BandRows() const { return sheet().setup.lines - kTailLines; }
    uint32_t BandCount() const { return (BandRows() + sheet().bandHeight - 1) / sheet().bandHeight; }
    uint32_t BandOf(uint32_t line) const {
        return line < BandRows() ? line / sheet().bandHeight : BandCount();
    }
    uint32_t BandEnd(uint32_t band) const {
        return band < BandCount() ? std::min(BandRows(), (band + 1) * sheet().bandHeight) : sheet().setup.lines;
    }
    Sheet& sheet() { return report_.sheets.back(); }
    const Sheet& sheet() const { return report_.sheets.back(); }

    const uint8_t* data_;
    size_t size_;
    CheckOptions options_;
    Report& report_;

    Expect expect_ = Expect::JobHeader;
    uint32_t recordNo_ = 0;
    size_t recordOffset_ = 0;
    std::string recordName_ = "stream";

    std::unique_ptr<BandDecoder> decoder_;
    bool endSeen_ = false;
    uint32_t endRecord_ = 0;
    size_t endRecordOffset_ = 0;
    size_t endOffset_ = 0;
    // True when the last payload with lines reached the size limit and its band's end at once;
    // Band then accepts one payload without lines.
    bool previousPayloadFull_ = false;
    size_t lastLineEnd_ = 0;  // within the payload being fed
    size_t previousLineEnd_ = 0;
    uint32_t payloadLines_ = 0;
};

// Checks the framing before a handler sees the record: the length covers its own 4-byte header and
// stays inside the stream, so a handler may read length bytes from p. The stream passes only if
// nothing follows the job end record.
void Checker::Run() {
    size_t pos = 0;
    if (size_ == 0) {
        Fail(0, "empty stream");
        return;
    }
    while (pos < size_) {
        if (expect_ == Expect::Done) {
            recordNo_++;
            recordName_ = "stream";
            Fail(pos, std::to_string(size_ - pos) + " bytes after the job end record");
            return;
        }
        recordNo_++;
        recordOffset_ = pos;
        if (size_ - pos < sizeof(RecordHeader)) {
            recordName_ = "stream";
            Fail(pos, "truncated record header: " + std::to_string(size_ - pos) + " bytes left");
            return;
        }
        RecordHeader head;
        std::memcpy(&head, data_ + pos, sizeof head);
        recordName_ = Describe(head.op);
        if (head.length < sizeof(RecordHeader)) {
            Fail(pos + 2, "length " + std::to_string(head.length) + " is below the 4-byte header");
            return;
        }
        if (head.length > size_ - pos) {
            Fail(pos + 2, "length " + std::to_string(head.length) + " runs past the end of the stream (" +
                              std::to_string(size_ - pos) + " bytes left)");
            return;
        }
        report_.records = recordNo_;
        if (!Handle(head.op, data_ + pos, head.length)) return;
        pos += head.length;
    }
    if (expect_ != Expect::Done) {
        recordNo_++;
        recordName_ = "stream";
        recordOffset_ = size_;
        const char* where = expect_ == Expect::JobHeader       ? "before the job header"
                            : expect_ == Expect::BetweenSheets ? "before the job end record"
                                                               : "inside a sheet";
        Fail(size_, std::string("stream ends ") + where);
        return;
    }
    report_.ok = true;
}

bool Checker::ExpectLength(uint16_t length, uint16_t want) {
    if (length == want) return true;
    return Fail(recordOffset_ + 2, "length " + std::to_string(length) + ", the record has " + std::to_string(want));
}

// Each state accepts a few codes and fails on the rest. The state moves on only after a record's
// own checks have passed, so a failure leaves expect_ as it was.
bool Checker::Handle(uint16_t op, const uint8_t* p, uint16_t length) {
    switch (expect_) {
    case Expect::JobHeader:
        if (op != kOpJobHeader) return Fail(recordOffset_, "a stream begins with JOB_HEADER_RECORD");
        return JobHeader(p, length);
    case Expect::BetweenSheets:
        if (op == kOpJobHeader) return JobHeader(p, length);
        if (op == kOpPageHeader) return PageHeader(p, length);
        if (op == kOpJobEnd) {
            if (!ExpectLength(length, 4)) return false;
            expect_ = Expect::Done;
            return true;
        }
        return Fail(recordOffset_, "between sheets only PAGE_HEADER_RECORD, JOB_HEADER_RECORD or JOB_END_RECORD may follow");
    case Expect::Setup:
        if (op != kCodePageSetup) return Fail(recordOffset_, "PAGE_SETUP_PACKET must follow the page header");
        return Setup(p, length);
    case Expect::DataBegin:
        if (op != kCodePageDataBegin) return Fail(recordOffset_, "PAGE_DATA_BEGIN_PACKET must follow the page setup");
        return DataBegin(p, length);
    case Expect::Bands:
        if (IsBandDataCode(op)) return Band(op, p, length);
        if (op == kCodePageDataEnd) return DataEnd(length);
        return Fail(recordOffset_, "only BAND_DATA_PACKET or PAGE_DATA_END_PACKET may follow the page data begin");
    case Expect::PageEnd:
        // The code is passed on unchecked, so that a wrong line count is reported before a wrong
        // record type.
        return PageEnd(op, p, length);
    case Expect::Done:
        break;
    }
    return Fail(recordOffset_, "record after the job end");
}

bool Checker::JobHeader(const uint8_t* p, uint16_t length) {
    if (!ExpectLength(length, sizeof(JobHeaderRecord))) return false;
    // Copied out because a record may start at any byte of the stream, where reading through a
    // cast pointer could be misaligned.
    JobHeaderRecord r;
    std::memcpy(&r, p, sizeof r);
    if (r.magic != kJobHeaderMagic)
        return Fail(recordOffset_ + 4, "kind marker " + Hex(r.magic, 8) + ", not " + Hex(kJobHeaderMagic, 8));
    if (r.flags & ~kJobFlagsKnown)
        return Fail(recordOffset_ + 20, "job flags " + Hex(r.flags, 8) + " set bits other than 1-4");
    report_.jobHeaders.push_back({recordOffset_, r.copies, r.collate, r.duplex, r.flags});
    expect_ = Expect::BetweenSheets;
    return true;
}

bool Checker::PageHeader(const uint8_t* p, uint16_t length) {
    if (report_.jobHeaders.empty()) return Fail(recordOffset_, "page header before any job header");
    if (!ExpectLength(length, sizeof(PageHeaderRecord))) return false;
    PageHeaderRecord r;
    std::memcpy(&r, p, sizeof r);
    size_t nameLength = 0;
    while (nameLength < 32 && r.paperName[nameLength] != 0) ++nameLength;
    if (nameLength == 32) return Fail(recordOffset_ + 8, "the paper name has no terminator within 32 characters");
    // Offsets count from the start of the record, header included, so a fault can point at the
    // exact field. The entries are tested in order and the first mismatch is reported.
    struct Fixed {
        size_t offset;
        uint32_t value, want;
        const char* what;
    };
    uint32_t zero88a, zero88b;
    std::memcpy(&zero88a, r.zero88, 4);
    std::memcpy(&zero88b, r.zero88 + 4, 4);
    const Fixed fixed[] = {{72, r.zero72, 0, "reserved word"},
                           {80, r.zero80, 0, "reserved word"},
                           {84, r.repeatCount, 1, "page repeat count"},
                           {88, zero88a, 0, "reserved word"},
                           {92, zero88b, 0, "reserved word"},
                           {96, r.blankMode, 0, "blank mode"}};
    for (const Fixed& f : fixed) {
        if (f.value != f.want)
            return Fail(recordOffset_ + f.offset, std::string(f.what) + " " + std::to_string(f.value) +
                                                      ", the driver writes " + std::to_string(f.want));
    }
    Sheet s;
    s.index = static_cast<uint32_t>(report_.sheets.size() + 1);
    s.offset = recordOffset_;
    s.paperCode = r.paperCode;
    s.paperName.assign(r.paperName, nameLength);
    s.paperSource = r.paperSource;
    // From here sheet() means this one. It stays in the report even if a later record of the sheet
    // fails.
    report_.sheets.push_back(std::move(s));
    expect_ = Expect::Setup;
    return true;
}

bool Checker::Setup(const uint8_t* p, uint16_t length) {
    if (!ExpectLength(length, sizeof(PageSetupPacket))) return false;
    PageSetupPacket& r = sheet().setup;
    std::memcpy(&r, p, sizeof r);
    // Passes a value found in the allowed list; otherwise it fails with the list spelled out, such
    // as "toner density 20, the driver writes 0, 15, 31, 47, 63".
    auto field = [&](size_t offset, uint32_t value, std::initializer_list<uint32_t> allowed, const char* what) {
        for (uint32_t a : allowed)
            if (value == a) return true;
        std::string list;
        for (uint32_t a : allowed) list += (list.empty() ? "" : ", ") + std::to_string(a);
        return Fail(recordOffset_ + offset,
                    std::string(what) + " " + std::to_string(value) + ", the driver writes " + list);
    };
    // The chain stops at the first field that fails, so a single fault is set. Fields that the
    // engine fills in must still be 0 in the stream.
    if (!field(4, r.dataSize32K, {0}, "data size (filled in by the engine)") ||
        !field(6, r.value420, {420}, "model value") ||
        !field(8, r.printerPaperCode, {0}, "printer paper code (filled in by the engine)") ||
        !field(9, r.printerFlags, {0}, "printer flags (set by the engine)") ||
        !field(10, r.source, {0}, "paper source byte") || !field(11, r.sourceParam, {0}, "paper source byte") ||
        !field(12, r.tonerDensity, {0, 15, 31, 47, 63}, "toner density") ||
        !field(13, r.fixed1F[0], {0x1F}, "fixed byte") || !field(14, r.fixed1F[1], {0x1F}, "fixed byte") ||
        !field(15, r.fixed1F[2], {0x1F}, "fixed byte") || !field(16, r.zero16, {0}, "fixed byte") ||
        !field(17, r.resolution, {0, kResolution600}, "resolution code") ||
        !field(18, r.fixed3, {3}, "fixed byte") || !field(19, r.fixed1[0], {1}, "fixed byte") ||
        !field(20, r.fixed1[1], {1}, "fixed byte") || !field(21, r.fixed1[2], {1}, "fixed byte") ||
        !field(22, r.refinement, {0, 2}, "image refinement") || !field(23, r.tonerSaver, {0, 1}, "toner saver") ||
        !field(24, r.hold, {0}, "page hold (set by the engine)") || !field(25, r.zero25, {0}, "fixed byte"))
        return false;
    if (r.bytesPerLine == 0 || r.bytesPerLine % 4)
        return Fail(recordOffset_ + 30, "bytes per line " + std::to_string(r.bytesPerLine) +
                                            " is not a positive multiple of 4");
    // A smaller count would wrap around in BandRows, which subtracts kTailLines unsigned, and an
    // equal one would leave no band rows.
    if (r.lines <= kTailLines)
        return Fail(recordOffset_ + 32, std::to_string(r.lines) + " lines leave no room for bands before the 3-line tail");
    if (r.paperWidth == 0 || r.paperHeight == 0)
        return Fail(recordOffset_ + 34, "paper size " + std::to_string(r.paperWidth) + " x " +
                                            std::to_string(r.paperHeight) + " is empty");
    // Multiplied in 64 bits and tested before a raster of that size is requested below.
    if (uint64_t(r.bytesPerLine) * r.lines > options_.maxRasterBytes)
        return Fail(recordOffset_ + 30, "a raster of " + std::to_string(r.bytesPerLine) + " x " +
                                            std::to_string(r.lines) + " bytes is larger than any paper");
    Sheet& s = sheet();
    s.dpi = r.resolution == kResolution600 ? 600 : 300;
    s.bandHeight = s.dpi == 600 ? 104 : 208;
    // Used when the paper table is not consulted: all dots of the line, less those that would fall
    // past the right paper edge. The comparison with the left margin keeps the subtraction from
    // going negative.
    s.rasterWidth = r.bytesPerLine * 8u;
    if (r.paperWidth > r.left) s.rasterWidth = std::min<uint32_t>(s.rasterWidth, r.paperWidth - r.left);
    std::optional<SheetGeometry> upright = TableGeometry(s.paperCode, s.dpi, false);
    if (options_.paperTable && upright) {
        // The code was found upright, and this lookup searches the same rows, so it has a value as
        // well.
        std::optional<SheetGeometry> turned = TableGeometry(s.paperCode, s.dpi, true);
        const SheetGeometry* g = nullptr;
        // The paper size alone decides the orientation; margins, line width and line count must
        // then match that same orientation.
        if (r.paperWidth == upright->paperWidth && r.paperHeight == upright->paperHeight) g = &*upright;
        if (r.paperWidth == turned->paperWidth && r.paperHeight == turned->paperHeight) g = &*turned;
        if (!g)
            return Fail(recordOffset_ + 34, "paper size " + std::to_string(r.paperWidth) + " x " +
                                                std::to_string(r.paperHeight) + " is not that of paper code " +
                                                std::to_string(s.paperCode) + " at " + std::to_string(s.dpi) +
                                                " dpi (" + std::to_string(upright->paperWidth) + " x " +
                                                std::to_string(upright->paperHeight) + ", either way round)");
        s.landscape = g == &*turned;
        const struct {
            size_t offset;
            uint16_t value, want;
            const char* what;
        } geometry[] = {{26, r.left, g->left, "left margin"},
                        {28, r.top, g->top, "top margin"},
                        {30, r.bytesPerLine, g->bytesPerLine, "bytes per line"},
                        {32, r.lines, g->lines, "line count"}};
        for (const auto& f : geometry) {
            if (f.value != f.want)
                return Fail(recordOffset_ + f.offset, std::string(f.what) + " " + std::to_string(f.value) + " on " +
                                                          (s.landscape ? "landscape" : "portrait") + " paper code " +
                                                          std::to_string(s.paperCode) + " at " +
                                                          std::to_string(s.dpi) + " dpi; the paper table gives " +
                                                          std::to_string(f.want));
        }
        s.rasterWidth = g->rasterWidth;
        s.geometryChecked = true;
    }
    s.raster = imaging::Bitmap1::Blank(r.bytesPerLine * 8u, r.lines, r.bytesPerLine);
    expect_ = Expect::DataBegin;
    return true;
}

// A sheet with missing or extra lines breaks the payload framing too; the
// line count is the clearer message, so the sheet's band data is counted
// first. Anything else the look-ahead meets is left to the main pass.
bool Checker::CheckLineCountAhead(size_t pos) {
    const Sheet& s = sheet();
    // A separate decoder without image or line hook, so counting leaves the sheet and the main
    // decoder untouched.
    BandDecoder counter(s.setup.bytesPerLine, s.setup.lines);
    size_t endAt = 0, endRecordOffset = 0;
    // Starts at the number of the page data begin and is raised for each record read, so a fault
    // carries the same number that Run would give.
    uint32_t record = recordNo_, endRecord = 0;
    while (size_ - pos >= 4) {
        RecordHeader h;
        std::memcpy(&h, data_ + pos, sizeof h);
        if (h.length < 4 || h.length > size_ - pos) return true;
        ++record;
        if (h.op == kCodePageDataEnd) {
            size_t next = pos + h.length;
            // Looks at the record after the data end, low bytes first, for a 6-byte page end with
            // flag 1. That excuses a short sheet here, and PageEnd turns it into a note.
            bool outOfMemory = size_ - next >= sizeof(PageEndRecord) && data_[next] == kOpPageEnd &&
                               data_[next + 1] == 0 && data_[next + 2] == 6 && data_[next + 3] == 0 &&
                               data_[next + 4] == 1;
            if (!counter.Ended() || counter.LinesDone() == s.setup.lines || outOfMemory) return true;
            return FailAt(endRecord, Describe(data_[endRecordOffset] | data_[endRecordOffset + 1] << 8),
                          endRecordOffset, endAt,
                          "sheet " + std::to_string(s.index) + " ends after " + std::to_string(counter.LinesDone()) +
                              " lines; the setup announced " + std::to_string(s.setup.lines) + " (" +
                              std::to_string(BandRows()) + " band rows and the 3-line tail)");
        }
        if (!IsBandDataCode(h.op)) return true;
        // A decoding error ends the count without a fault; Band feeds the same bytes again in the
        // main pass and can report the position.
        if (!counter.Feed(data_ + pos + 4, h.length - 4u)) return true;
        // endAt doubles as the found flag. A real offset is never 0, because other records precede
        // the band data.
        if (counter.Ended() && !endAt) {
            endAt = pos + 4 + counter.EndOffset();
            endRecordOffset = pos;
            endRecord = record;
        }
        pos += h.length;
    }
    return true;
}

bool Checker::DataBegin(const uint8_t* p, uint16_t length) {
    if (!ExpectLength(length, 4)) return false;
    if (!CheckLineCountAhead(static_cast<size_t>(p - data_) + length)) return false;
    Sheet& s = sheet();
    BandDecoder::Options o;
    o.strict = true;
    decoder_ = std::make_unique<BandDecoder>(s.setup.bytesPerLine, s.setup.lines, &s.raster, o);
    decoder_->SetLineHook([this](uint32_t line, const uint8_t* bytes, size_t offset, bool usedPrevious,
                                 std::string& error) { return OnLine(line, bytes, offset, usedPrevious, error); });
    endSeen_ = false;
    previousPayloadFull_ = false;
    expect_ = Expect::Bands;
    return true;
}

// Called by the decoder from inside Feed for each finished line; offset is where in the payload
// the line was completed. Returning false with error set makes the decoder fail at that offset,
// and Band turns this into the fault.
bool Checker::OnLine(uint32_t line, const uint8_t* bytes, size_t offset, bool usedPrevious, std::string& error) {
    const Sheet& s = sheet();
    uint32_t band = BandOf(line);
    bool tail = band == BandCount();
    // The tail begins at BandRows(), which need not be a multiple of the band height, so it has
    // its own test.
    bool first = tail ? line == BandRows() : line % s.bandHeight == 0;
    // usedPrevious is set by a same-line code as well as by skips, even if the skipped bytes are
    // blank. The first line of each band and of the tail must therefore be coded in full.
    if (first && usedPrevious) {
        error = "line " + std::to_string(line) + ", the first of " +
                (tail ? std::string("the tail") : "band " + std::to_string(band)) +
                ", is coded against the line before it";
        return false;
    }
    uint32_t bpl = s.setup.bytesPerLine;
    for (uint32_t i = s.rasterWidth / 8; i < bpl; ++i) {
        // Dots run from the high bit down, so the mask covers the low bits past the raster width.
        // For 3180 dots in 400 bytes, byte 397 is tested with 0x0F and bytes 398 and 399 whole.
        uint8_t mask = i == s.rasterWidth / 8 ? static_cast<uint8_t>(0xFF >> (s.rasterWidth % 8)) : 0xFF;
        if (bytes[i] & mask) {
            error = "line " + std::to_string(line) + " has ink beyond the raster width of " +
                    std::to_string(s.rasterWidth) + " pixels (line byte " + std::to_string(i) + ")";
            return false;
        }
    }
    if (tail) {
        for (uint32_t i = 0; i < bpl; ++i) {
            if (bytes[i]) {
                error = "line " + std::to_string(line) + " belongs to the 3-line tail but is not blank";
                return false;
            }
        }
    }
    previousLineEnd_ = lastLineEnd_;
    lastLineEnd_ = offset;
    ++payloadLines_;
    return true;
}

// The checks go from the outside inwards: code, size and leading pad, then decoding, then the way
// whole lines fill the payload. The size is tested early because p[4] exists only in a non-empty
// payload.
bool Checker::Band(uint16_t op, const uint8_t* p, uint16_t length) {
    Sheet& s = sheet();
    if (op != kCodeBandData) return Fail(recordOffset_, "band packet code " + Hex(op) + "; the driver writes 0xC0A0");
    if (endSeen_)
        return Fail(recordOffset_, "band data after the end-of-page code of record " + std::to_string(endRecord_));
    size_t payload = length - 4u;
    if (payload == 0) return Fail(recordOffset_ + 2, "band packet without payload");
    if (payload % 2) return Fail(recordOffset_ + 2, "payload length " + std::to_string(payload) + " is odd");
    if (payload > kEncoderBuffer)
        return Fail(recordOffset_ + 2, "payload of " + std::to_string(payload) + " bytes exceeds the encoder's 32768");
    if (p[4] != kPadCode)
        return Fail(recordOffset_ + 4, "payload starts with " + Hex(p[4], 2) + ", not the pad code 0x40");
    s.bandPackets++;
    s.payloadBytes += payload;
    uint32_t linesBefore = decoder_->LinesDone();
    payloadLines_ = 0;
    lastLineEnd_ = previousLineEnd_ = 0;
    if (!decoder_->Feed(p + 4, payload))
        return Fail(recordOffset_ + 4 + decoder_->ErrorOffset(),
                    "payload byte " + std::to_string(decoder_->ErrorOffset()) + ": " + decoder_->Error());
    if (decoder_->Ended()) {
        // A payload of exactly 2 bytes is the pad and the end code, which puts the code at byte 5
        // of the record, as endOffset_ has it below.
        if (payload != 2)
            return Fail(recordOffset_ + 4 + decoder_->EndOffset(),
                        "the end-of-page code shares its packet with other codes; it must stand alone as \"@B\"");
        endSeen_ = true;
        endRecord_ = recordNo_;
        endRecordOffset_ = recordOffset_;
        endOffset_ = recordOffset_ + 5;
        return true;
    }
    // The decoder itself could carry a line over into the next payload; the packet rules do not
    // allow it.
    if (!decoder_->AtLineStart())
        return Fail(recordOffset_ + 4 + payload - 1,
                    "payload ends inside line " + std::to_string(decoder_->LinesDone()) + "; payloads hold whole lines");
    // The payload finished no line. This passes once, after a payload that filled up just as its
    // band ended, and clearing the flag makes a second one in a row fail.
    if (payloadLines_ == 0) {
        if (!previousPayloadFull_) return Fail(recordOffset_ + 4, "payload carries no raster line");
        previousPayloadFull_ = false;
        return true;
    }
    uint32_t firstLine = linesBefore, lastLine = decoder_->LinesDone() - 1;
    uint32_t band = BandOf(lastLine);
    if (BandOf(firstLine) != band)
        return Fail(recordOffset_ + 4, "payload holds lines " + std::to_string(firstLine) + "-" +
                                           std::to_string(lastLine) + ", across the band boundary before line " +
                                           std::to_string(BandEnd(BandOf(firstLine))));
    // Offsets start at 0, so a last line ending at offset 100 uses 101 bytes. A payload of 102
    // then has one pad, while 104 would have three and fail.
    size_t used = lastLineEnd_ + 1;
    if (payload - used > 1)
        return Fail(recordOffset_ + 4 + used, std::to_string(payload - used) +
                                                  " pad bytes after the last line; one at most pads to even length");
    // A payload closes with the first line that brings it to kPayloadCloseAt bytes. If the line
    // before the last had already got there, the last line belongs in the next payload. With a
    // single line there is no earlier end to test.
    if (payloadLines_ >= 2 && previousLineEnd_ + 1 >= kPayloadCloseAt)
        return Fail(recordOffset_ + 4 + previousLineEnd_,
                    "payload had " + std::to_string(previousLineEnd_ + 1) +
                        " bytes before its last line; it should have been closed there");
    // Below the limit, a payload may close only where its band, or the tail, ends.
    bool endsBand = lastLine + 1 == BandEnd(band);
    if (!endsBand && used < kPayloadCloseAt)
        return Fail(recordOffset_ + 4 + lastLineEnd_,
                    "payload closed after " + std::to_string(used) + " bytes inside a band (after line " +
                        std::to_string(lastLine) + "); payloads close at 31456 bytes or at the band's end");
    previousPayloadFull_ = endsBand && used >= kPayloadCloseAt;
    return true;
}

bool Checker::DataEnd(uint16_t length) {
    if (!ExpectLength(length, 4)) return false;
    if (!endSeen_) return Fail(recordOffset_, "page data ends without the end-of-page code \"@B\"");
    // The count is judged in PageEnd, since the page end record tells whether memory ran out.
    sheet().linesDecoded = decoder_->LinesDone();
    expect_ = Expect::PageEnd;
    return true;
}

bool Checker::PageEnd(uint16_t op, const uint8_t* p, uint16_t length) {
    Sheet& s = sheet();
    // Code and length are tested first, so p[4] is read only from a record that has it. This comes
    // before the record's own checks because it decides whether a short sheet is a fault or a
    // note.
    bool outOfMemory = op == kOpPageEnd && length == sizeof(PageEndRecord) && p[4] == 1;
    if (s.linesDecoded != s.setup.lines) {
        std::string what = "sheet " + std::to_string(s.index) + " ends after " + std::to_string(s.linesDecoded) +
                           " lines; the setup announced " + std::to_string(s.setup.lines) + " (" +
                           std::to_string(BandRows()) + " band rows and the 3-line tail)";
        if (!outOfMemory) return FailAt(endRecord_, Describe(kCodeBandData), endRecordOffset_, endOffset_, what);
        report_.notes.push_back(what + ", cut short by the driver running out of memory");
    }
    if (op != kOpPageEnd) return Fail(recordOffset_, "PAGE_END_RECORD must follow the page data end");
    if (!ExpectLength(length, sizeof(PageEndRecord))) return false;
    if (p[4] > 1) return Fail(recordOffset_ + 4, "out-of-memory flag " + std::to_string(p[4]) + " is neither 0 nor 1");
    if (p[5] != 0) return Fail(recordOffset_ + 5, "reserved byte " + std::to_string(p[5]) + ", the driver writes 0");
    s.outOfMemory = outOfMemory;
    // The decoder points at this sheet's raster, so it is dropped before the next page header adds
    // a sheet, which may move the existing ones.
    decoder_.reset();
    expect_ = Expect::BetweenSheets;
    return true;
}

}  // namespace

// The Checker holds only a reference to the report, which outlives it. After a fault, the job
// headers and sheets read so far remain in the report, the last sheet possibly incomplete.
Report CheckStream(const uint8_t* data, size_t size, const CheckOptions& options) {
    Report report;
    Checker(data, size, options, report).Run();
    return report;
}

}  // namespace korv::streamcheck

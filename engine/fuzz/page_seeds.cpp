// Seeds: sheets portrait and landscape (turned a quarter by the parser),
// at 600 dpi for the fallback transforms, a blank page and a repeated one,
// and near misses (a cut page, a band packet past the end, no page end).
#include "korv/fuzz_seeds.h"
#include "testsupport/stream_builder.h"

namespace korv::fuzz {

std::vector<Seed> Seeds() {
    using testsupport::Line;
    using testsupport::SetupSpec;
    using testsupport::StreamBuilder;
    const auto spec = testsupport::SheetSpec;
    auto rows = [](size_t bpl, size_t n) {
        std::vector<Line> out(n, Line(bpl, 0));
        for (size_t y = 0; y < n; ++y)
            for (size_t x = 0; x < bpl; ++x) out[y][x] = uint8_t((x * 37 + y * 11) % 7 ? x + y : 0xFF);
        return out;
    };
    auto sheet = [](uint8_t control, const SetupSpec& s, const std::vector<Line>& r) {
        StreamBuilder b;
        b.Sheet(9, s, r);
        Bytes out{control};
        Append(out, b.bytes);
        return out;
    };
    const Bytes portrait = sheet(0x00, spec(8, 5, false, 0), rows(8, 5));
    StreamBuilder blank;
    blank.PageHeader(9, u"Blank");
    blank.bytes[96] = 2;  // blank mode
    blank.PageSetup(spec(8, 5, false, 0));
    blank.Packet(0xD0A1);
    blank.Packet(0xD0A2);
    blank.PageEnd();
    Bytes blankSeed{0x00};
    Append(blankSeed, blank.bytes);
    Bytes cut = portrait;
    cut.resize(cut.size() / 2);
    Bytes past = portrait;
    past[1 + 144] = 0xFF;
    past[1 + 145] = 0x7F;
    Bytes noEnd = portrait;
    noEnd.resize(noEnd.size() - 6);
    return {
        {"portrait", portrait},
        {"landscape-turned", sheet(0x04, spec(20, 29, true, 0), rows(20, 29))},
        {"600dpi-pair-or", sheet(0x01, spec(4, 2, false, 0x11), rows(4, 2))},
        {"600dpi-reduce", sheet(0x0A, spec(16, 61, false, 0x11), rows(16, 61))},
        {"600dpi-both", sheet(0x0F, spec(8, 9, false, 0x11), rows(8, 9))},
        {"blank", blankSeed},
        {"cut", cut},
        {"band-past-end", past},
        {"no-page-end", noEnd},
    };
}

}  // namespace korv::fuzz

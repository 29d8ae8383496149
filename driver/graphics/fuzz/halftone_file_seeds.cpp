// Seeds: the halftone data file as the generator makes it; the same cut
// after its 300 dpi entries (so the 600 dpi ones reach past the end); and
// that smaller file with an entry of too few records and one of size 0;
// a header cut short.
#include <cstring>

#include "halftone_data/halftone_data.h"
#include "korv/fuzz_seeds.h"

namespace korv::fuzz {

std::vector<Seed> Seeds() {
    namespace hd = outside::halftone_data;
    const Bytes whole = hd::Build(hd::Group::Group1);
    auto field = [](const Bytes& f, size_t at) {
        uint32_t v;
        std::memcpy(&v, f.data() + at, 4);
        return v;
    };
    auto setField = [](Bytes& f, size_t at, uint32_t v) { std::memcpy(f.data() + at, &v, 4); };
    // Entry k's offset at 4 + 8k, its size at 8 + 8k.
    const uint32_t end300 = field(whole, 12) + field(whole, 16);
    const Bytes cut(whole.begin(), whole.begin() + end300);
    Bytes fewRecords = cut;
    setField(fewRecords, 8, field(cut, 8) - 134);
    Bytes sizeZero = cut;
    setField(sizeZero, 16, 0);
    return {{"group1", whole},
            {"300-dpi-only", cut},
            {"too-few-records", fewRecords},
            {"size-zero", sizeZero},
            {"short-header", hd::Damaged(hd::Group::Other, hd::Damage::ShortHeader, 0)}};
}

}  // namespace korv::fuzz

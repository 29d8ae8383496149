// Seeds: the halftone data files as the generator makes them (both
// groups); the first cut after its 300 dpi entries (so the 600 dpi ones
// reach past the end); that smaller file with an entry of too few records
// and one of size 0; a header cut short; and the other file with a 600 dpi
// entry reaching past the end, too short or empty.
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
    std::vector<Seed> seeds = {{"group1", whole},
                               {"other-group", hd::Build(hd::Group::Other)},
                               {"300-dpi-only", cut},
                               {"too-few-records", fewRecords},
                               {"size-zero", sizeZero},
                               {"short-header", hd::Damaged(hd::Group::Other, hd::Damage::ShortHeader, 0)}};
    // The other file with a 600 dpi entry reaching past its end, one too
    // short and one empty, so those entries' roads start from a real file.
    seeds.push_back({"other-600-outside", hd::Damaged(hd::Group::Other, hd::Damage::EntryOutside, 2)});
    seeds.push_back({"other-600-few-records", hd::Damaged(hd::Group::Other, hd::Damage::TooFewRecords, 3)});
    seeds.push_back({"other-600-size-zero", hd::Damaged(hd::Group::Other, hd::Damage::SizeZero, 2)});
    return seeds;
}

}  // namespace korv::fuzz

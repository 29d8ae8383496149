// Seeds: archives of none, one and several files as the packer makes them,
// the most entries allowed, a 28-character name, and near misses (cut
// data, a trailing byte, a repeated name, a name with a path).
#include <cstring>

#include "korv/fuzz_seeds.h"
#include "setup/sound_archive.h"

namespace korv::fuzz {

std::vector<Seed> Seeds() {
    const Bytes wave = {'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'A', 'V', 'E'};
    const Bytes two = BuildSoundArchive({{"PAPEROUT.WAV", wave}, {"DONE.WAV", {1, 2, 3}}});
    std::vector<SoundArchiveInput> many;
    for (int i = 0; i < int(kMaxSoundArchiveEntries); ++i) many.push_back({"S" + std::to_string(i) + ".WAV", {uint8_t(i)}});
    const Bytes cut(two.begin(), two.begin() + std::ptrdiff_t(two.size() / 2));
    Bytes trailing = two;
    trailing.push_back(0);
    Bytes repeated = two;
    std::memcpy(repeated.data() + 16 + 32 + 4, "PAPEROUT.WAV\0\0", 14);
    Bytes path = two;
    std::memcpy(path.data() + 16 + 4, "..\\..\\X.WAV\0", 12);
    return {
        {"empty", BuildSoundArchive({})},
        {"one", BuildSoundArchive({{"JAM.WAV", wave}})},
        {"two", two},
        {"twenty", BuildSoundArchive(many)},
        {"long-name", BuildSoundArchive({{std::string(28, 'L'), {9}}})},
        {"cut", cut},
        {"trailing", trailing},
        {"repeated-name", repeated},
        {"path-name", path},
    };
}

}  // namespace korv::fuzz

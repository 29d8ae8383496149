// Seeds: the shipped setup data files as they are, and near misses made
// from them (no section end, a huge item count, items without their
// parts, a line cut in the middle, a file of one long line).
#include <filesystem>
#include <fstream>
#include <iterator>

#include "korv/fuzz_seeds.h"

namespace korv::fuzz {

std::vector<Seed> Seeds() {
    std::vector<Seed> seeds;
    for (const char* name : {"ZUD1INFK.DAT", "ZUD1AINK.DAT", "ZUD1APP.DAT", "ZUD1AAPP.DAT"}) {
        std::ifstream in(std::filesystem::path(KORV_SETUP_DATA_DIR) / name, std::ios::binary);
        seeds.push_back({std::string("shipped-") + name, Bytes(std::istreambuf_iterator<char>(in), {})});
    }
    seeds.push_back({"no-section-end", Text("[KORVFileConfig]\nZUD1K.DLL = 0,0,0,W32_3,W32_3,W32_3,0,00:00")});
    seeds.push_back({"many-items", Text("[KORV Groups]\nNumItems=99999\nKORVItem1=A.EXE,Link,@,@,0\n"
                                        "[KORV Sound]\nNumItems=2\nSoundTitle=OnlyOne\nKORVItem1=Event\n")});
    seeds.push_back({"bad-parts", Text("[DEFAPPFLAG]\nNumItems=3\nAppInfo=99;;01\nAppFlag1=APP-X-01,ZZZZ,0,0\n"
                                       "AppFlag2=APP-X-02,123456789,0,1\nAppFlag3=,,,\n"
                                       "[KORV Startup]\nNumItems=1\nKORVItem1=,Name,,7,9\n")});
    seeds.push_back({"one-long-line", Bytes(3000, 'A')});
    return seeds;
}

}  // namespace korv::fuzz

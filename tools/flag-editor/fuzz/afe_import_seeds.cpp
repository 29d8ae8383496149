// Seeds: flag files as the editor dumps them (one application, several
// with several versions, an empty table, names with double-byte bytes and
// the longest name) and near misses of each part: the size, APPINFO, the
// counts, the version lines and what follows them.
#include <string>

#include "afe.h"
#include "korv/fuzz_seeds.h"

namespace korv::fuzz {

namespace {

Bytes Dump(const std::vector<std::string>& names, const std::vector<EditorFlagEntry>& entries) {
    EditorFlagTable t;
    t.names = names;
    t.entries = entries;
    return Text(*BuildAfe(t));
}

}  // namespace

std::vector<Seed> Seeds() {
    const Bytes two = Dump({"APP.EXE", "OTHER.EXE"}, {{0, 0x00010000, 0, 0x00000008},
                                                      {1, 0x00050001, 0x00020003, 0x80000000},
                                                      {0, 0x00020000, 0, 0x80000008}});
    std::vector<EditorFlagEntry> many;
    for (DWORD v = 0; v < 12; ++v) many.push_back({WORD(v % 3), v << 16, v, 1u << v});
    const std::string text(two.begin(), two.end());
    auto edit = [&](size_t at, const std::string& with) {
        std::string s = text;
        s.replace(at, with.size(), with);
        return Text(s);
    };
    return {
        {"two-applications", two},
        {"three-applications-twelve-versions", Dump({"WORD.EXE", "EXCEL.EXE", "PP.EXE"}, many)},
        {"empty", Dump({}, {})},
        {"double-byte-name", Dump({"\x83\x65\x83\x58\x83\x67.EXE"}, {{0, 1, 2, 3}})},
        {"longest-name", Dump({std::string(80, 'N')}, {{0, 1, 2, 3}})},
        {"odd-size", edit(4, "5")},
        {"size-too-large", edit(0, "9")},
        {"lower-case-version", edit(text.find('\n', 6) + 1 + 23, "a")},
        {"count-zero", edit(6, "00")},
        {"no-closing-semicolon", Text(text.substr(0, 6) + "02APP.EXE;01OTHER.EXE,\n" + text.substr(29))},
        {"version-cut", Text(text.substr(0, text.size() - 3))},
        {"text-after", Text(text + "x")},
    };
}

}  // namespace korv::fuzz

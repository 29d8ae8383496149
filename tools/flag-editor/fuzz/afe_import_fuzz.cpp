// libFuzzer entry: any bytes as an application flag file (".afe") the
// editor imports, read from a file of the machine by the editor's own
// import. A refused file leaves the table as it was; a taken one is
// within every limit of the table and dumps again into a file that
// imports as the same table.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "afe.h"
#include "korv/fuzz_machine.h"

namespace {

void Require(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "flag file fuzz: %s\n", what);
    std::abort();
}

bool SameTable(const EditorFlagTable& a, const EditorFlagTable& b) {
    if (a.names != b.names || a.entries.size() != b.entries.size()) return false;
    for (size_t i = 0; i < a.entries.size(); ++i) {
        const EditorFlagEntry &x = a.entries[i], &y = b.entries[i];
        if (x.application != y.application || x.VersionMS != y.VersionMS || x.VersionLS != y.VersionLS ||
            x.flags != y.flags)
            return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string file = korv::fuzz::Machine::Get().Root() + "/drive_c/import.afe";
    std::ofstream(file, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data), std::streamsize(size));

    EditorFlagTable& t = Table();
    const EditorFlagTable before = t;
    if (!ImportAfe(nullptr, "C:\\import.afe")) {
        Require(SameTable(t, before), "a refused file changed the table");
        return 0;
    }
    Require(t.names.size() <= kMaxApplications && t.entries.size() <= kMaxEntries, "past the table's limits");
    for (size_t a = 0; a < t.names.size(); ++a) {
        Require(CheckName(t, t.names[a], a) == Refusal::None, "a name the editor would refuse");
        const size_t versions = VersionsOf(t, a).size();
        Require(versions >= 1 && versions <= kMaxVersionsPerApp, "an application's versions out of bounds");
    }
    for (const EditorFlagEntry& e : t.entries) Require(e.application < t.names.size(), "an entry of no application");
    const auto dump = BuildAfe(t);
    Require(dump.has_value(), "a taken file cannot be dumped again");
    EditorFlagTable back;
    std::string why;
    Require(ParseAfe(*dump, back, &why), "the dump of a taken file is refused");
    Require(SameTable(back, t), "the dump of a taken file reads as another table");
    (void)BuildIni(t);
    return 0;
}

// Entry points of the compiler and the blob writer.
#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include "plat/rsrc_format.h"
#include "rc_internal.h"

namespace korv::rc {

namespace {

// Directory order: named entries by their units, then ids ascending.
struct NameOrder {
    // Sorts names before ids, so "B", 10, "A", 2 comes out as "A", "B", 2, 10. Names compare by
    // unit, so case matters. Keys that are equal here become one entry in WriteBlob's maps.
    bool operator()(const ResName& a, const ResName& b) const {
        if (a.isId != b.isId) return !a.isId;
        if (a.isId) return a.id < b.id;
        return a.name < b.name;
    }
};

// Stores the low 16 bits, low byte first, and drops the rest. The vector must already reach past
// `at + 1`, since nothing grows here.
void Put16(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    Put16(b, at, v);
    Put16(b, at + 2, v >> 16);
}

// Turns exceptions from both stages into the error text of the result. The resources and
// dependencies are filled in only after parsing has succeeded.
Result Finish(const std::string& text, const std::string& path, const Options& options) {
    Result r;
    try {
        Preprocessed pp = Preprocess(text, path, options);
        std::vector<std::string> deps;
        try {
            r.resources = Parse(pp, options, deps);
        } catch (Error& e) {
            // Parse reports a file by its index, which means something only while `pp` exists, so
            // it becomes a path here. A negative index turns into a huge number in the cast and
            // falls back to the script's path.
            e.path = static_cast<size_t>(e.file) < pp.files.size() ? pp.files[static_cast<size_t>(e.file)] : path;
            // Rethrows the same object, caught by reference, so the outer handler sees the path
            // just set.
            throw;
        }
        r.dependencies = pp.files;
        r.dependencies.insert(r.dependencies.end(), deps.begin(), deps.end());
        r.ok = true;
    } catch (const Error& e) {
        r.error = (e.path.empty() ? path : e.path) + "(" + std::to_string(e.line) + "): error: " + e.what();
    } catch (const std::exception& e) {
        r.error = path + ": error: " + e.what();
    }
    return r;
}

}  // namespace

Result CompileText(const std::string& text, const std::string& path, const Options& options) {
    return Finish(text, path, options);
}

Result CompileFile(const std::string& path, const Options& options) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        Result r;
        r.error = path + ": error: cannot open the script";
        return r;
    }
    std::stringstream ss;
    ss << in.rdbuf();
    std::string text = ss.str();
    // Drops a UTF-8 byte order mark so it does not reach the preprocessor as text. CompileText
    // passes its text on unchanged.
    if (text.size() >= 3 && text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
    return Finish(text, path, options);
}

// Works in two passes: the first measures the areas, the second fills them through running
// offsets. The order is header, directories, data entries, names, data. Both passes must walk the
// same tree, or one area would run into the next.
std::vector<uint8_t> WriteBlob(const std::vector<Resource>& resources) {
    using namespace plat::rsrc;
    std::map<ResName, std::map<ResName, std::map<uint16_t, const Resource*>, NameOrder>, NameOrder> tree;
    // A later resource with the same type, name and language replaces the earlier one in the tree.
    // The tree holds pointers into `resources`, not copies.
    for (const auto& r : resources) tree[r.type][r.name][r.language] = &r;

    auto dirSize = [](size_t n) { return sizeof(DirHeader) + n * sizeof(DirEntry); };
    // Sizes of each area, then fill.
    size_t dirs = dirSize(tree.size());
    size_t namesBytes = 0, entries = 0;
    // A name is stored as a 16-bit count and its units without a NUL, so "AB" takes 6 bytes. Ids
    // sit in the entry itself and take none.
    auto nameBytes = [](const ResName& n) { return n.isId ? 0 : 2 + 2 * n.name.size(); };
    for (auto& [type, names] : tree) {
        dirs += dirSize(names.size());
        namesBytes += nameBytes(type);
        for (auto& [name, langs] : names) {
            dirs += dirSize(langs.size());
            namesBytes += nameBytes(name);
            entries += langs.size();
        }
    }
    size_t dirStart = sizeof(BlobHeader);
    size_t entryStart = dirStart + dirs;
    size_t nameStart = entryStart + entries * sizeof(DataEntry);
    // Rounds up to a multiple of 16, so 100 becomes 112.
    size_t dataStart = (nameStart + namesBytes + 15) & ~size_t(15);
    size_t total = dataStart;
    // Each block of data is padded to 4 bytes: 5 bytes take 8, and an empty one takes none.
    for (const auto& r : resources) total += (r.data.size() + 3) & ~size_t(3);

    std::vector<uint8_t> b(total, 0);
    Put32(b, 0, kMagic);
    Put16(b, 4, kVersion);
    Put16(b, 6, sizeof(BlobHeader));
    Put32(b, 8, static_cast<uint32_t>(total));
    Put32(b, 12, static_cast<uint32_t>(dirStart));

    size_t nextDir = dirStart, nextEntry = entryStart, nextName = nameStart, nextData = dataStart;
    // Writes a name as a side effect and moves `nextName` on, so it must be called exactly once
    // for each entry. The flag tells an offset from a plain id.
    auto key = [&](const ResName& n) -> uint32_t {
        if (n.isId) return n.id;
        size_t at = nextName;
        Put16(b, at, static_cast<uint32_t>(n.name.size()));
        for (size_t i = 0; i < n.name.size(); ++i) Put16(b, at + 2 + 2 * i, n.name[i]);
        nextName += 2 + 2 * n.name.size();
        return static_cast<uint32_t>(at) | kNameFlag;
    };
    // Stores only the two counts. A reader can tell names from ids by position because the map
    // puts all names first.
    auto header = [&](size_t at, const auto& map) {
        uint32_t named = 0;
        for (auto& [k, v] : map)
            if (!k.isId) ++named;
        Put16(b, at, named);
        Put16(b, at + 2, static_cast<uint32_t>(map.size() - named));
    };

    size_t typeDir = nextDir;
    nextDir += dirSize(tree.size());
    header(typeDir, tree);
    size_t ti = 0;
    for (auto& [type, names] : tree) {
        size_t nameDir = nextDir;
        // Space for the whole directory is reserved before its children are visited, so their
        // directories land behind it.
        nextDir += dirSize(names.size());
        Put32(b, typeDir + 8 + 8 * ti, key(type));
        Put32(b, typeDir + 8 + 8 * ti + 4, static_cast<uint32_t>(nameDir) | kSubdirFlag);
        ++ti;
        header(nameDir, names);
        size_t ni = 0;
        for (auto& [name, langs] : names) {
            size_t langDir = nextDir;
            nextDir += dirSize(langs.size());
            Put32(b, nameDir + 8 + 8 * ni, key(name));
            Put32(b, nameDir + 8 + 8 * ni + 4, static_cast<uint32_t>(langDir) | kSubdirFlag);
            ++ni;
            // Languages are always numbers, so this level has no named entries.
            Put16(b, langDir, 0);
            Put16(b, langDir + 2, static_cast<uint32_t>(langs.size()));
            size_t li = 0;
            for (auto& [lang, res] : langs) {
                size_t entry = nextEntry;
                nextEntry += sizeof(DataEntry);
                Put32(b, langDir + 8 + 8 * li, lang);
                // The offset has no subdirectory flag, which marks it as leading to a data entry
                // and not to another directory.
                Put32(b, langDir + 8 + 8 * li + 4, static_cast<uint32_t>(entry));
                ++li;
                Put32(b, entry, static_cast<uint32_t>(nextData));
                Put32(b, entry + 4, static_cast<uint32_t>(res->data.size()));
                // An empty resource at the very end leaves `nextData` equal to the blob's size,
                // where indexing would be out of range.
                if (!res->data.empty()) std::memcpy(&b[nextData], res->data.data(), res->data.size());
                // The padding skipped here is already zero from the vector's initial fill.
                nextData += (res->data.size() + 3) & ~size_t(3);
            }
        }
    }
    return b;
}

}  // namespace korv::rc

// Our resource compiler: reads a .rc script (with a small preprocessor for
// #include/#define/#if of numeric ids) and produces the resource blob laid
// out in plat/rsrc_format.h. Used by the korv_rc host program and by tests.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace korv::rc {

struct Options {
    std::vector<std::string> includeDirs;
    // Headers read for their #defines before the script (searched like
    // #include <...>); the default list brings the style constants.
    std::vector<std::string> preincludes = {"win/user_styles.h", "win/resource.h"};
    std::map<std::string, std::string> defines;  // -DNAME=value
};

// A resource type or name: a 16-bit id or an upper-case string.
struct ResName {
    bool isId = true;
    uint16_t id = 0;
    std::u16string name;

    bool operator==(const ResName&) const = default;
};

struct Resource {
    ResName type;
    ResName name;
    uint16_t language = 0;
    std::vector<uint8_t> data;
};

struct Result {
    bool ok = false;
    std::string error;  // "file(line): error: text" when !ok
    std::vector<Resource> resources;
    std::vector<std::string> dependencies;  // every file read, for the build's depfile
};

Result CompileFile(const std::string& path, const Options& options);
// Compiles script text as if it were the file `path` (relative #includes and
// data files are looked up beside it).
Result CompileText(const std::string& text, const std::string& path, const Options& options);

// Lays the resources out as a blob (type -> name -> language directories).
std::vector<uint8_t> WriteBlob(const std::vector<Resource>& resources);

}  // namespace korv::rc

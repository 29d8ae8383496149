// Computers taken off the network by tests: <folder>/down/<NAME>.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "plat/network.h"

namespace plat::network {

namespace {
// Keeps the set of switched-off computers as marker files, so the state lives on disk and not in
// memory. SetDown creates or removes a marker and IsDown looks for it, both through UpperName, so
// case makes no difference. A name that is empty, over 15 characters or holds other characters
// becomes empty, and both functions then answer false.
std::string UpperName(const std::u16string& name) {
    std::string out;
    for (char16_t c : name) {
        if (c >= u'a' && c <= u'z') c = char16_t(c - 32);
        if (!((c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'-' || c == u'_')) return {};
        out += char(c);
    }
    return out.size() > 15 ? std::string() : out;
}
}  // namespace

bool SetDown(const std::u16string& computerName, bool down) {
    std::string folder = FolderOf();
    std::string name = UpperName(computerName);
    if (folder.empty() || name.empty()) return false;
    std::error_code ec;
    std::filesystem::create_directories(folder + "/down", ec);
    std::string path = folder + "/down/" + name;
    if (down) {
        std::ofstream(path) << "down\n";
        return std::filesystem::exists(path, ec);
    }
    // Removing a marker that does not exist sets no error, so bringing up a computer that is
    // already up succeeds.
    std::filesystem::remove(path, ec);
    return !ec;
}

bool IsDown(const std::u16string& computerName) {
    std::string folder = FolderOf();
    std::string name = UpperName(computerName);
    if (folder.empty() || name.empty()) return false;
    struct stat st;
    return ::stat((folder + "/down/" + name).c_str(), &st) == 0;
}

}  // namespace plat::network

// The package's libraries and programs a benchmark loads live in its
// simulated machine, which goes when the program ends: perf would then find
// no file behind their addresses and name no function of them. KeptModules
// reads the machine's libraries and programs before it goes and puts them
// back at the same paths after, so that a profile of the run names their
// functions with no mapping by hand. It does
// so when the program runs under perf (its parent is perf) or when
// KORV_BENCH_KEEP_MODULES=1; =0 never.
#pragma once

#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace korv::bench {

class KeptModules {
public:
    // Reads the files mapped from under `root` now (call it before the
    // machine is torn down).
    explicit KeptModules(const std::string& root) {
        if (root.empty() || !Wanted()) return;
        std::error_code ec;
        for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
            std::string extension = it->path().extension().string();
            for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (!it->is_regular_file(ec) || (extension != ".dll" && extension != ".exe")) continue;
            std::ifstream in(it->path(), std::ios::binary);
            if (in) files_.emplace_back(it->path().string(), std::string(std::istreambuf_iterator<char>(in), {}));
        }
    }

    // Puts the files back (call it after the machine is torn down).
    void Restore() const {
        for (const auto& [path, bytes] : files_) {
            std::error_code ec;
            std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
            std::ofstream(path, std::ios::binary) << bytes;
        }
        if (!files_.empty())
            std::fprintf(stderr, "kept %zu module files for perf under %s\n", files_.size(),
                         std::filesystem::path(files_.front().first).parent_path().c_str());
    }

private:
    static bool Wanted() {
        if (const char* keep = std::getenv("KORV_BENCH_KEEP_MODULES"); keep && *keep) return keep[0] != '0';
        char name[64] = {};
        const std::string comm = "/proc/" + std::to_string(getppid()) + "/comm";
        if (std::FILE* f = std::fopen(comm.c_str(), "r")) {
            if (!std::fgets(name, sizeof name, f)) name[0] = 0;
            std::fclose(f);
        }
        return std::strncmp(name, "perf", 4) == 0;
    }

    std::vector<std::pair<std::string, std::string>> files_;
};

}  // namespace korv::bench

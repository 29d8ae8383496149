// Feeds every file of a fuzz target's corpus, and the seeds the target
// makes itself, to its libFuzzer entry, so the ordinary test run replays
// them without clang. A sanitizer report or an abort fails the test.
//   <target>_replay CORPUS_DIR...         replay
//   <target>_replay --write-seeds DIR     write the seeds as corpus files
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "korv/fuzz_seeds.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

namespace fs = std::filesystem;

bool ReadFile(const fs::path& path, korv::fuzz::Bytes& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

void Run(const korv::fuzz::Bytes& bytes) {
    // A copy of exactly the input's size, as libFuzzer hands it over, so
    // a read past the end lands outside the block.
    std::vector<uint8_t> copy(bytes);
    LLVMFuzzerTestOneInput(copy.empty() ? nullptr : copy.data(), copy.size());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--write-seeds") == 0) {
        const fs::path dir = argv[2];
        std::error_code ec;
        fs::create_directories(dir, ec);
        for (const auto& [name, bytes] : korv::fuzz::Seeds()) {
            std::ofstream out(dir / name, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
            if (!out) {
                std::fprintf(stderr, "cannot write %s\n", (dir / name).c_str());
                return 1;
            }
        }
        return 0;
    }
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s CORPUS_DIR... | --write-seeds DIR\n", argv[0]);
        return 2;
    }
    size_t seeds = 0;
    for (const auto& seed : korv::fuzz::Seeds()) {
        Run(seed.second);
        ++seeds;
    }
    size_t files = 0;
    for (int i = 1; i < argc; ++i) {
        std::vector<fs::path> paths;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(argv[i], ec))
            if (entry.is_regular_file()) paths.push_back(entry.path());
        if (ec) {
            std::fprintf(stderr, "cannot read the corpus %s: %s\n", argv[i], ec.message().c_str());
            return 1;
        }
        std::sort(paths.begin(), paths.end());
        for (const fs::path& p : paths) {
            korv::fuzz::Bytes bytes;
            if (!ReadFile(p, bytes)) {
                std::fprintf(stderr, "cannot read %s\n", p.c_str());
                return 1;
            }
            Run(bytes);
            ++files;
        }
    }
    // An empty corpus proves nothing: the folder was moved or never filled.
    if (files == 0) {
        std::fprintf(stderr, "no corpus files found\n");
        return 1;
    }
    std::printf("replayed %zu corpus files and %zu seeds\n", files, seeds);
    return 0;
}

// The simulated printer's pages, written out as they arrive instead of
// kept in memory (a page at 600 dpi is about 12 MB once on paper): each
// becomes <prefix><number>.png in the demo's output folder, and what the
// steps check of it later stays: the file and a digest of its raster.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "imaging/bitmap1.h"
#include "printersim/printer.h"

namespace korv::demo {

// FNV-1a of a raster's bytes, to compare a printed page with a sheet.
uint64_t RasterDigest(const imaging::Bitmap1& raster);

class PageSink {
public:
    explicit PageSink(std::filesystem::path out) : out_(std::move(out)) {}

    // Pages from now on are named prefix + their number counted from 1,
    // with at least `digits` digits.
    void Name(std::string prefix, int digits);
    // The printer's delivery: writes the page's PNG (on the printer's thread).
    void Take(const printersim::PrintedPage& page);

    struct Note {
        std::filesystem::path file;  // empty when it could not be written
        uint64_t digest = 0;         // of the page's raster
    };
    std::vector<Note> Notes() const;

private:
    mutable std::mutex lock_;
    std::filesystem::path out_;
    std::string prefix_ = "page-";
    int digits_ = 3;
    int count_ = 0;
    std::vector<Note> notes_;
};

}  // namespace korv::demo

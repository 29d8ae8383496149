/*
 * Turns each delivered page into a numbered PNG and a note with the digest of its raster;
 * deliveries come on the printer's thread, so the prefix, the counter and the notes are touched
 * only under the lock.
 */
#include "page_sink.h"

#include <cstdio>

namespace korv::demo {

uint64_t RasterDigest(const imaging::Bitmap1& raster) {
    uint64_t h = 14695981039346656037ull;
    for (uint8_t b : raster.bits) h = (h ^ b) * 1099511628211ull;
    return h;
}

void PageSink::Name(std::string prefix, int digits) {
    std::lock_guard<std::mutex> guard(lock_);
    prefix_ = std::move(prefix);
    digits_ = digits;
    count_ = 0;
}

void PageSink::Take(const printersim::PrintedPage& page) {
    std::string name;
    {
        std::lock_guard<std::mutex> guard(lock_);
        char number[16];
        std::snprintf(number, sizeof number, "%0*d", digits_, ++count_);
        name = prefix_ + number + ".png";
    }
    // Digest and PNG are made with the lock released, so Name and Notes need not wait for a page's
    // file.
    Note note;
    note.digest = RasterDigest(page.raster);
    const std::filesystem::path file = out_ / name;
    if (imaging::WritePng(page.OnPaper(), file.string())) note.file = file;
    std::lock_guard<std::mutex> guard(lock_);
    notes_.push_back(std::move(note));
}

std::vector<PageSink::Note> PageSink::Notes() const {
    std::lock_guard<std::mutex> guard(lock_);
    return notes_;
}

}  // namespace korv::demo

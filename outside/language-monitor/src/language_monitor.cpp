/*
 * Turns a job stream into engine calls and makes the copies the job header asks for. Write feeds
 * the splitter, which calls JobHeader and Page as records become whole. Uncollated copies are made
 * by multiplying each page's repeat count, collated ones by spilling the pages to a temporary file
 * that EndDoc plays back. StartDoc opens a document and EndDoc closes it, after which the object
 * can take the next.
 */
#include "langmon/language_monitor.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace korv::langmon {

namespace {

constexpr size_t kHeaderCopies = 8, kHeaderCollate = 12;
constexpr size_t kPageRepeat = 84;
constexpr uint32_t kMaxCopies = 999;

uint32_t Get32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void Put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

}  // namespace

// The callbacks hold this, so the object must stay where it was built.
LanguageMonitor::LanguageMonitor(EngineCalls& engine)
    : engine_(engine),
      splitter_(StreamSplitter::Sink{
          [this](const uint8_t* r, size_t n) { return JobHeader(r, n); },
          [this](const uint8_t* p, size_t n) { return Page(p, n); },
          nullptr,
      }) {}

bool LanguageMonitor::StartDoc(uint32_t jobId, uint32_t announcedPages) {
    if (docOpen_) return false;
    if (!engine_.StartDoc(jobId)) return false;
    // A fresh splitter, because one that failed ignores later pieces and one cut short still holds
    // bytes.
    splitter_ = StreamSplitter(StreamSplitter::Sink{
        [this](const uint8_t* r, size_t n) { return JobHeader(r, n); },
        [this](const uint8_t* p, size_t n) { return Page(p, n); },
        nullptr,
    });
    announced_ = announcedPages;
    docOpen_ = true;
    headerSent_ = false;
    stats_ = {};
    spill_.reset();
    return true;
}

bool LanguageMonitor::JobHeader(const uint8_t* record, size_t size) {
    // The engine keeps the document's first header; a settings change
    // inside the document does not concern it.
    if (headerSent_) {
        ++stats_.headersSkipped;
        return true;
    }
    headerSent_ = true;
    if (size >= kHeaderCollate + 4) {
        // Sign-extended counts: anything below 1 is one copy.
        const auto copies = static_cast<int32_t>(Get32(record + kHeaderCopies));
        // 0 and -1 both become 1, and 5000 becomes 999.
        stats_.copies = uint32_t(std::clamp<int32_t>(copies, 1, int32_t(kMaxCopies)));
        stats_.collate = Get32(record + kHeaderCollate) != 0 && stats_.copies > 1;
    }
    if (stats_.collate) {
        spill_.reset(std::tmpfile());
        if (!spill_) return false;
    }
    // 10 announced pages and 3 copies give 30; 64 bits and the cap keep a large product from
    // wrapping.
    const uint64_t announced = uint64_t(announced_) * stats_.copies;
    return engine_.JobInfo(uint32_t(std::min<uint64_t>(announced, UINT32_MAX)), record, size);
}

bool LanguageMonitor::Page(const uint8_t* page, size_t size) {
    // A page before the job header stops the stream, since the copy settings are not known yet.
    if (!headerSent_) return false;
    if (spill_) {
        // Kept as written: the engine rewrites its copy in place.
        const uint64_t length = size;
        if (std::fwrite(&length, sizeof length, 1, spill_.get()) != 1 ||
            std::fwrite(page, 1, size, spill_.get()) != size)
            return false;
    }
    return Send(page, size);
}

// Gives the engine its own copy of the page. True does not mean written: a refused page is counted
// and freed and the stream goes on, while a failed allocation gives false.
bool LanguageMonitor::Send(const uint8_t* page, size_t size) {
    uint8_t* buffer = engine_.AllocPageMemory(size);
    if (!buffer) return false;
    std::memcpy(buffer, page, size);
    if (stats_.copies > 1 && !stats_.collate && size >= kPageRepeat + 4) {
        // A repeat of 2 with 3 copies becomes 6.
        const uint64_t repeat = uint64_t(Get32(buffer + kPageRepeat)) * stats_.copies;
        Put32(buffer + kPageRepeat, uint32_t(std::min<uint64_t>(repeat, UINT32_MAX)));
    }
    if (engine_.WritePage(buffer, size)) {
        ++stats_.pagesWritten;
    } else {
        // Only a page the engine refused is still ours.
        engine_.FreePageMemory(buffer);
        ++stats_.pagesRefused;
    }
    return true;
}

bool LanguageMonitor::Write(const uint8_t* data, size_t size) {
    if (!docOpen_) return false;
    return splitter_.Feed(data, size);
}

bool LanguageMonitor::ReplayCollatedCopies() {
    std::FILE* f = spill_.get();
    std::vector<uint8_t> page;
    // Starts at 1 because Page already sent the first set: with 3 copies of pages A and B, this
    // sends A, B, A, B. The rewind also allows the switch from writing to reading, which a C
    // stream needs.
    for (uint32_t copy = 1; copy < stats_.copies; ++copy) {
        std::rewind(f);
        uint64_t length = 0;
        while (std::fread(&length, sizeof length, 1, f) == 1) {
            page.resize(length);
            if (std::fread(page.data(), 1, page.size(), f) != page.size()) return false;
            if (!Send(page.data(), page.size())) return false;
        }
    }
    return true;
}

bool LanguageMonitor::EndDoc() {
    if (!docOpen_) return false;
    docOpen_ = false;
    // A stream that failed part-way is not repeated: its copies would only
    // repeat the damage.
    bool replayed = true;
    // The extra copies belong to the same document, so they go out before the engine's EndDoc,
    // which is called even when the replay fails.
    if (spill_ && !splitter_.Failed()) replayed = ReplayCollatedCopies();
    spill_.reset();
    const bool ended = engine_.EndDoc();
    return ended && replayed;
}

}  // namespace korv::langmon

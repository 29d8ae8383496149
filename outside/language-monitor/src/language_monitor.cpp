#include "langmon/language_monitor.h"

#include <cstring>

namespace korv::langmon {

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
    splitter_ = StreamSplitter(StreamSplitter::Sink{
        [this](const uint8_t* r, size_t n) { return JobHeader(r, n); },
        [this](const uint8_t* p, size_t n) { return Page(p, n); },
        nullptr,
    });
    announced_ = announcedPages;
    docOpen_ = true;
    headerSent_ = false;
    stats_ = {};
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
    return engine_.JobInfo(announced_, record, size);
}

bool LanguageMonitor::Page(const uint8_t* page, size_t size) {
    if (!headerSent_) return false;
    uint8_t* buffer = engine_.AllocPageMemory(size);
    if (!buffer) return false;
    std::memcpy(buffer, page, size);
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

bool LanguageMonitor::EndDoc() {
    if (!docOpen_) return false;
    docOpen_ = false;
    return engine_.EndDoc();
}

}  // namespace korv::langmon

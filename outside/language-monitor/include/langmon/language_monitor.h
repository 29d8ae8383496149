// The language monitor stand-in: takes a job's stream from the spooler in
// pieces of any size and drives the engine in the order the engine
// expects: start of document, job information with the job header, for
// every page its memory from the engine, the page copied in and written
// (a page the engine refuses is freed again by us), end of document.
//
// Copies are made here, from the document's first job header: the driver
// writes every sheet once with a repeat count of 1, and neither the engine
// nor the printer repeats a page on its own. Uncollated copies raise each
// page's repeat count (the engine sends the page that many times);
// collated copies keep the document's pages in a spill file and send the
// whole run again before the end of the document.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "langmon/stream_splitter.h"

namespace korv::langmon {

// The engine entries the monitor calls; an adapter binds them to the
// engine's entry table.
class EngineCalls {
public:
    virtual ~EngineCalls() = default;
    virtual bool StartDoc(uint32_t jobId) = 0;
    virtual bool JobInfo(uint32_t announcedPages, const uint8_t* jobHeader, size_t size) = 0;
    virtual uint8_t* AllocPageMemory(size_t size) = 0;
    virtual bool WritePage(uint8_t* buffer, size_t size) = 0;  // true: the buffer is the engine's
    virtual bool FreePageMemory(uint8_t* buffer) = 0;
    virtual bool EndDoc() = 0;
};

struct MonitorStats {
    uint32_t pagesWritten = 0;
    uint32_t pagesRefused = 0;  // the engine's write failed; freed by us
    uint32_t headersSkipped = 0;  // job headers after the first (settings changes)
    uint32_t copies = 1;          // from the first job header, 1 to 999
    bool collate = false;
};

class LanguageMonitor {
public:
    explicit LanguageMonitor(EngineCalls& engine);

    bool StartDoc(uint32_t jobId, uint32_t announcedPages);
    // Takes the whole piece unless the stream is malformed or memory ran out;
    // then false, and the rest of the job is swallowed.
    bool Write(const uint8_t* data, size_t size);
    bool EndDoc();

    const MonitorStats& Stats() const { return stats_; }
    const std::string& Error() const { return splitter_.Error(); }

private:
    bool JobHeader(const uint8_t* record, size_t size);
    bool Page(const uint8_t* page, size_t size);
    // Hands one page to the engine in memory of its own; false only when
    // that memory could not be had.
    bool Send(const uint8_t* page, size_t size);
    bool ReplayCollatedCopies();

    struct FileCloser {
        void operator()(std::FILE* f) const { std::fclose(f); }
    };

    EngineCalls& engine_;
    StreamSplitter splitter_;
    uint32_t announced_ = 0;
    bool docOpen_ = false;
    bool headerSent_ = false;
    MonitorStats stats_;
    std::unique_ptr<std::FILE, FileCloser> spill_;  // the pages of a collated run
};

}  // namespace korv::langmon

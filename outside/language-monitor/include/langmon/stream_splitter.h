// Reassembles the job stream from the pieces the spooler hands over and
// cuts it into what the engine takes: job headers, and whole pages from
// the page header through the page end record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace korv::langmon {

class StreamSplitter {
public:
    struct Sink {
        std::function<bool(const uint8_t* record, size_t size)> jobHeader;
        std::function<bool(const uint8_t* page, size_t size)> page;
        std::function<void()> jobEnd;
    };

    explicit StreamSplitter(Sink sink) : sink_(std::move(sink)) {}

    // Takes the next piece. False once the stream is malformed (Error()
    // says where) or a sink refused; later pieces are then ignored.
    bool Feed(const uint8_t* data, size_t size);
    // True when the stream ended on a record boundary outside a page.
    bool Complete() const { return !failed_ && buffer_.empty() && !inPage_; }
    bool Failed() const { return failed_; }
    const std::string& Error() const { return error_; }
    uint64_t Consumed() const { return consumed_; }

private:
    bool Fail(std::string message);

    Sink sink_;
    std::vector<uint8_t> buffer_;  // unfinished record, or the page being gathered
    size_t recordStart_ = 0;       // start of the unfinished record within buffer_
    bool inPage_ = false;
    bool failed_ = false;
    std::string error_;
    uint64_t consumed_ = 0;  // stream bytes taken into whole records
};

}  // namespace korv::langmon

/*
 * Cuts a byte stream that arrives in pieces of any size into records, and hands job headers, whole
 * pages and job ends to the sink's callbacks in stream order. Unfinished input stays in the buffer
 * between Feed calls. recordStart_ marks the next unread record and is zero outside a page, so a
 * page begins at the buffer's front. The first failure is final.
 */
#include "langmon/stream_splitter.h"

namespace korv::langmon {

namespace {
constexpr uint16_t kOpJobHeader = 1, kOpPageHeader = 2, kOpJobEnd = 3, kOpPageEnd = 4;
}

bool StreamSplitter::Fail(std::string message) {
    failed_ = true;
    error_ = std::move(message);
    buffer_.clear();
    return false;
}

bool StreamSplitter::Feed(const uint8_t* data, size_t size) {
    if (failed_) return false;
    buffer_.insert(buffer_.end(), data, data + size);
    // Records are taken one by one; a page stays gathered in the buffer
    // until its end record, everything else leaves at once.
    while (buffer_.size() - recordStart_ >= 4) {
        const uint8_t* r = buffer_.data() + recordStart_;
        // Both fields are little-endian and the length counts its own four-byte header: 01 00 18
        // 00 is op 1, 24 bytes long.
        uint16_t op = static_cast<uint16_t>(r[0] | r[1] << 8);
        uint16_t length = static_cast<uint16_t>(r[2] | r[3] << 8);
        if (length < 4)
            return Fail("record at stream byte " + std::to_string(consumed_) + " has length " + std::to_string(length));
        if (buffer_.size() - recordStart_ < length) break;
        uint64_t at = consumed_;
        consumed_ += length;
        if (!inPage_) {
            if (op == kOpPageHeader) {
                inPage_ = true;
                recordStart_ += length;
                continue;
            }
            bool ok = true;
            if (op == kOpJobHeader) {
                if (sink_.jobHeader) ok = sink_.jobHeader(r, length);
            } else if (op == kOpJobEnd) {
                if (sink_.jobEnd) sink_.jobEnd();
            } else {
                return Fail("record " + std::to_string(op) + " at stream byte " + std::to_string(at) +
                            " outside a page");
            }
            // The callback's pointer reaches into the buffer, so the erase has to follow the call.
            buffer_.erase(buffer_.begin(), buffer_.begin() + length);
            if (!ok) return Fail("the engine refused the job header");
            continue;
        }
        if (op == kOpJobHeader || op == kOpPageHeader || op == kOpJobEnd)
            return Fail("record " + std::to_string(op) + " at stream byte " + std::to_string(at) + " inside a page");
        recordStart_ += length;
        if (op == kOpPageEnd) {
            // A missing page callback counts as acceptance. recordStart_ now equals the page's
            // full size, end record included.
            bool ok = !sink_.page || sink_.page(buffer_.data(), recordStart_);
            buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<long>(recordStart_));
            recordStart_ = 0;
            inPage_ = false;
            if (!ok) return Fail("the engine refused a page");
        }
    }
    return true;
}

}  // namespace korv::langmon

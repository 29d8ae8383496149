// libFuzzer entry: a job stream cut into pieces as the spooler might hand
// it over. The first byte picks the piece sizes and which sink call
// refuses; the rest is the stream. However the stream is cut, the splitter
// must hand out the same records and fail at the same place as when it
// gets the stream in one piece, and every page it hands out runs from a
// page header through a page end.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "langmon/stream_splitter.h"

namespace {

struct Event {
    int kind;  // 1 job header, 2 page, 3 job end
    std::vector<uint8_t> bytes;
    bool operator==(const Event&) const = default;
};

uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

struct Run {
    std::vector<Event> events;
    bool failed = false, complete = false;
    uint64_t consumed = 0;
};

Run Split(const uint8_t* data, size_t size, uint8_t control, bool pieces) {
    Run run;
    const unsigned refuseAt = control >> 4;  // 0: no sink refuses
    unsigned calls = 0;
    auto refuse = [&] { return refuseAt != 0 && ++calls == refuseAt; };
    korv::langmon::StreamSplitter splitter(
        {[&](const uint8_t* r, size_t n) {
             // A job header comes whole, as the record it is.
             if (n < 4 || Get16(r) != 1 || Get16(r + 2) != n) std::abort();
             run.events.push_back({1, {r, r + n}});
             return !refuse();
         },
         [&](const uint8_t* p, size_t n) {
             // A page: the header first, the end record last, records
             // laid end to end in between.
             if (n < 4 || Get16(p) != 2) std::abort();
             size_t at = 0, last = 0;
             while (at < n) {
                 if (n - at < 4 || Get16(p + at + 2) < 4 || Get16(p + at + 2) > n - at) std::abort();
                 last = at;
                 at += Get16(p + at + 2);
             }
             if (Get16(p + last) != 4) std::abort();
             run.events.push_back({2, {p, p + n}});
             return !refuse();
         },
         [&] { run.events.push_back({3, {}}); }});
    size_t at = 0;
    unsigned step = 0;
    while (at < size) {
        size_t n = size - at;
        if (pieces) {
            // Piece sizes from 1 byte up, in a cycle the control byte sets.
            const size_t piece = 1 + ((control & 0x0F) * 7 + step * 13) % 61;
            if (piece < n) n = piece;
            ++step;
        }
        const bool ok = splitter.Feed(data + at, n);
        if (ok == splitter.Failed()) std::abort();
        at += n;
    }
    run.failed = splitter.Failed();
    run.complete = splitter.Complete();
    run.consumed = splitter.Consumed();
    if (run.consumed > size) std::abort();
    return run;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t control = data[0];
    const Run whole = Split(data + 1, size - 1, control, false);
    const Run cut = Split(data + 1, size - 1, control, true);
    if (!(whole.events == cut.events) || whole.failed != cut.failed || whole.complete != cut.complete ||
        whole.consumed != cut.consumed)
        std::abort();
    return 0;
}

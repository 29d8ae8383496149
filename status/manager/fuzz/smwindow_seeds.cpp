// Seeds: each payload "SMWindow" takes, as status windows and the RPC
// server program build them, for the printer the manager has open and for
// one it does not know; and near misses (a string offset past the end, a
// string without its terminator, a head cut short, an odd length).
#include "korv/fuzz_seeds.h"
#include "korv/status_manager.h"

namespace korv::fuzz {

namespace {

Bytes Payload(uint8_t code, uint32_t a, uint32_t b, const std::u16string& first, const std::u16string& second) {
    Bytes out{code};
    Put32(out, a);
    Put32(out, b);
    Put32(out, SM_PAYLOAD_STRINGS);
    Put32(out, second.empty() ? 0 : uint32_t(SM_PAYLOAD_STRINGS + 2 * (first.size() + 1)));
    Append(out, Utf16(first));
    Put16(out, 0);
    if (!second.empty()) {
        Append(out, Utf16(second));
        Put16(out, 0);
    }
    return out;
}

}  // namespace

std::vector<Seed> Seeds() {
    const std::u16string printer = u"Velto QMT-A20";
    // Codes by the selector's index: 0 job request, 1 register, 2
    // unregister, 3 remote job request, 4 remote poll.
    Bytes unregister{2};
    Append(unregister, Utf16(printer));
    Put16(unregister, 0);
    Bytes pastEnd = Payload(0, 1, 0, printer, {});
    pastEnd[1 + 8] = 0xF0;
    Bytes unterminated = Payload(1, 0x1234, 0, printer, u"USB001");
    unterminated.resize(unterminated.size() - 2);
    Bytes odd = Payload(4, 0, 0, u"SHARE", u"DESK");
    odd.push_back(0x41);
    return {
        {"job-request", Payload(0, 1, 0, printer, {})},
        {"job-request-cleaning", Payload(0, 6, 1, printer, {})},
        {"register", Payload(1, 0x1234, 0, printer, u"USB001")},
        {"register-unknown", Payload(1, 0x1234, 1, u"Nobody", u"LPT9:")},
        {"unregister", unregister},
        {"remote-job-request", Payload(3, 2, 0, u"LASER", {})},
        {"remote-poll", Payload(4, 0, 1, u"LASER", u"DESK")},
        {"remote-poll-bad-computer", Payload(4, 0, 1, printer, u"NOT A NAME/")},
        {"offset-past-end", pastEnd},
        {"unterminated", unterminated},
        {"short-head", Bytes{0, 1, 0, 0, 0, 0, 0}},
        {"odd-length", odd},
    };
}

}  // namespace korv::fuzz

// Seeds: the replies of a ready printer to a full status round on each
// port type, a device ID, a printer with an error detail and options to
// read, a printer busy with another host's job, and replies cut short.
#include "korv/fuzz_seeds.h"

namespace korv::fuzz {

namespace {

// A reply: its command code, its length, a status byte and the body.
Bytes Reply(uint16_t code, size_t length, std::initializer_list<std::pair<size_t, uint8_t>> bytes = {}) {
    Bytes r(length, 0);
    r[0] = uint8_t(code);
    r[1] = uint8_t(code >> 8);
    r[2] = uint8_t(length);
    r[3] = uint8_t(length >> 8);
    r[4] = 0x80;
    for (const auto& [at, v] : bytes) r[at] = v;
    return r;
}

}  // namespace

std::vector<Seed> Seeds() {
    const Bytes ext = Reply(0xA0A0, 22, {{8, 3}});  // paper present
    const Bytes paper = Reply(0xA0A1, 134, {{6, 1}, {7, 9}});
    const Bytes ok6 = Reply(0xE0A0, 6);
    Bytes ready;
    Append(ready, ext);
    Append(ready, paper);
    Append(ready, ext);
    Append(ready, paper);
    auto seed = [](uint8_t control, std::initializer_list<Bytes> parts) {
        Bytes b{control};
        for (const Bytes& p : parts) Append(b, p);
        return b;
    };
    const Bytes deviceId = Text("MFG:Velto;CMD:KORV;MDL:QMT-A20;CLS:PRINTER;");
    Bytes deviceReply = Reply(0xA1A0, 262);
    std::copy(deviceId.begin(), deviceId.end(), deviceReply.begin() + 6);
    const Bytes fault = Reply(0xA0A0, 22, {{7, 0x11}, {10, 0xC2}, {11, 0x41}});
    const Bytes detail = Reply(0xA2A1, 8, {{7, 0x1C}});
    const Bytes options = Reply(0xA2A2, 8, {{7, 0x1C}});
    const Bytes otherHost = Reply(0xA0A0, 22, {{4, 0xC0}, {6, 0x02}, {12, 5}, {14, 5}});
    const Bytes jobInfo = Reply(0xA3A0, 349, {{6, 2}, {10, 1}});
    Bytes cut = ext;
    cut.resize(9);
    return {
        {"ready-port2", seed(0x00, {ready})},
        {"ready-port4", seed(0x02, {ready})},
        {"ready-port3-readback", seed(0x11, {ready, jobInfo})},
        {"reserved-short-status", seed(0x4A, {ok6, ok6, ready})},
        {"device-id-port3", seed(0x21, {deviceReply, ready})},
        {"device-id-port4", seed(0x22, {deviceId, ready})},
        {"fault-detail-options", seed(0x02, {fault, options, detail, paper})},
        {"other-host", seed(0x81, {otherHost, paper, otherHost, paper, jobInfo, ok6, ok6})},
        {"cut-reply", seed(0x03, {cut})},
    };
}

}  // namespace korv::fuzz

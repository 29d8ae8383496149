// Seeds: datagrams as the sender cuts status blocks (one part, several
// parts, two blocks in a row, a state between the parts of one), and the
// near misses the receiver meets: a part repeated, one missing, parts out
// of order, a part of a wrong size, a header cut short, a block whose check
// fails, and the forgetting of a restarted server or client.
#include <algorithm>
#include <cstring>

#include "korv/fuzz_seeds.h"
#include "korv/status_manager.h"

namespace korv::fuzz {

namespace {

// A status block of `size` bytes: the head and a device ID filling the rest.
Bytes Block(size_t size, char fill) {
    Bytes b(size, 0);
    auto put = [&b](size_t at, uint32_t v) { std::memcpy(b.data() + at, &v, 4); };
    put(0, EMON_STATUS_BLOB_HEAD);
    put(offsetof(EMON_STATUS_BLOB, pszDeviceId), EMON_STATUS_BLOB_HEAD);
    for (size_t i = EMON_STATUS_BLOB_HEAD; i + 2 < size; i += 2) b[i] = uint8_t(fill + (i / 2) % 20);
    return b;
}

// Part `part` of `block` as the sender writes it, with the record's control
// byte and length in front.
Bytes Part(const Bytes& block, uint16_t part, uint32_t base, uint8_t control = 0, int cut = 0) {
    const uint16_t parts = uint16_t((block.size() + SM_MAILSLOT_PAYLOAD - 1) / SM_MAILSLOT_PAYLOAD);
    const size_t from = size_t(part - 1) * SM_MAILSLOT_PAYLOAD;
    const size_t n = std::min<size_t>(SM_MAILSLOT_PAYLOAD, block.size() - from) - size_t(cut);
    Bytes d;
    Put16(d, part);
    Put16(d, parts);
    Put32(d, base + part);
    d.insert(d.end(), block.begin() + long(from), block.begin() + long(from + n));
    Bytes r{control};
    Put16(r, uint32_t(d.size()));
    Append(r, d);
    return r;
}

Bytes State(uint32_t state) {
    Bytes r{0};
    Put16(r, SM_STATE_DATAGRAM_SIZE);
    Put32(r, 0);
    Put32(r, 0);
    Put32(r, sizeof(SM_PSEUDO_STATUS));
    Put32(r, state);
    return r;
}

Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) Append(out, p);
    return out;
}

}  // namespace

std::vector<Seed> Seeds() {
    const Bytes small = Block(200, 'a'), large = Block(900, 'k');
    Bytes unchecked = Block(400, 'u');
    unchecked[0] = 0x7C + 2;  // cbSize is not the head's
    return {
        {"one-part", Part(small, 1, 10)},
        {"three-parts", Join({Part(large, 1, 20), Part(large, 2, 20), Part(large, 3, 20)})},
        {"two-blocks", Join({Part(small, 1, 30), Part(large, 1, 31), Part(large, 2, 31), Part(large, 3, 31)})},
        {"state-between-parts", Join({Part(large, 1, 40), State(3), Part(large, 2, 40), Part(large, 3, 40)})},
        {"repeated-part", Join({Part(large, 1, 50), Part(large, 1, 50), Part(large, 2, 50), Part(large, 3, 50)})},
        {"missing-part", Join({Part(large, 1, 60), Part(large, 3, 60), Part(small, 1, 64)})},
        {"out-of-order", Join({Part(large, 2, 70), Part(large, 1, 70), Part(large, 3, 70)})},
        {"short-part", Join({Part(large, 1, 80, 0, 2), Part(large, 2, 80), Part(large, 3, 80)})},
        {"cut-header", Bytes{0, 5, 0, 1, 0, 1, 0, 9}},
        {"block-failing-its-check", Join({Part(unchecked, 1, 90), Part(unchecked, 2, 90)})},
        {"server-restarted", Join({Part(small, 1, 100), Part(small, 1, 100, 1), Part(large, 1, 5, 2),
                                   Part(large, 2, 5, 2), Part(large, 3, 5)})},
    };
}

}  // namespace korv::fuzz

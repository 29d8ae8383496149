// Seeds: status blocks as the status manager flattens them (a job printing
// with its names, a paper fault with its sources and their paper names, a
// bare head) and states, each after a few display codes; and the blocks
// the check refuses (an offset past the end or into the head, an odd one,
// a string without its zero, too many sources, source arrays outside, a
// source index outside, a head cut short or of another size).
#include <cstring>
#include <string>

#include "korv/fuzz_seeds.h"
#include "korv/status_manager.h"

namespace korv::fuzz {

namespace {

// A block under construction: the head first, strings and arrays after it.
struct Block {
    Bytes b = Bytes(EMON_STATUS_BLOB_HEAD, 0);
    Block() { Set(0, EMON_STATUS_BLOB_HEAD); }
    void Set(size_t field, uint32_t v) { std::memcpy(b.data() + field, &v, 4); }
    uint32_t String(const std::u16string& s) {
        const uint32_t at = uint32_t(b.size());
        Append(b, Utf16(s));
        Put16(b, 0);
        return at;
    }
    void Name(size_t field, const std::u16string& s) { Set(field, String(s)); }
};

Bytes With(uint8_t control, const Bytes& message) {
    Bytes out{control};
    Append(out, message);
    return out;
}

Bytes Printing() {
    Block k;
    k.Set(offsetof(EMON_STATUS_BLOB, dwJobStatus), 1u << 3);
    k.Set(offsetof(EMON_STATUS_BLOB, dwTotalPages), 5);
    k.Set(offsetof(EMON_STATUS_BLOB, dwPagesStarted), 2);
    k.Set(offsetof(EMON_STATUS_BLOB, dwPagesPrinted), 1);
    k.Name(offsetof(EMON_STATUS_BLOB, pszUser), u"User");
    k.Name(offsetof(EMON_STATUS_BLOB, pszMachine), u"\\\\KORVPC");
    k.Name(offsetof(EMON_STATUS_BLOB, pszDocument), u"Report.doc");
    k.Name(offsetof(EMON_STATUS_BLOB, pszDeviceId), u"MFG:Velto;MDL:QMT-A20;");
    return k.b;
}

Bytes PaperFault() {
    Block k;
    k.Set(offsetof(EMON_STATUS_BLOB, dwPrinterStatus), 1u << 16);
    k.Name(offsetof(EMON_STATUS_BLOB, pszPaperName), u"A4");
    k.Set(offsetof(EMON_STATUS_BLOB, cSources), 3);
    k.Set(offsetof(EMON_STATUS_BLOB, dwSourceIndex), 1);
    const uint32_t papers = uint32_t(k.b.size());
    for (uint32_t paper : {9u, 1u, 11u}) Put32(k.b, paper);
    const uint32_t names = uint32_t(k.b.size());
    k.b.resize(k.b.size() + 12);
    k.Set(offsetof(EMON_STATUS_BLOB, pdwSourcePaper), papers);
    k.Set(offsetof(EMON_STATUS_BLOB, ppszSourcePaperName), names);
    k.Set(names, k.String(u"A4"));
    k.Set(names + 4, 0);  // a source without a name
    k.Set(names + 8, k.String(u"A5"));
    return k.b;
}

Bytes State(uint32_t state) {
    Bytes b;
    Put32(b, sizeof(SM_PSEUDO_STATUS));
    Put32(b, state);
    return b;
}

}  // namespace

std::vector<Seed> Seeds() {
    const Bytes printing = Printing(), paper = PaperFault();
    Bytes pastEnd = printing, intoHead = printing, odd = printing, unterminated = printing, many = paper,
          arraysOutside = paper, indexOutside = paper, otherSize = printing;
    std::memcpy(pastEnd.data() + offsetof(EMON_STATUS_BLOB, pszUser), "\xF0\x00\x01\x00", 4);
    std::memcpy(intoHead.data() + offsetof(EMON_STATUS_BLOB, pszDocument), "\x10\x00\x00\x00", 4);
    odd[offsetof(EMON_STATUS_BLOB, pszMachine)] |= 1;
    unterminated.resize(unterminated.size() - 2);
    many[offsetof(EMON_STATUS_BLOB, cSources)] = 9;
    arraysOutside[offsetof(EMON_STATUS_BLOB, ppszSourcePaperName)] = uint8_t(arraysOutside.size() - 4);
    indexOutside[offsetof(EMON_STATUS_BLOB, dwSourceIndex)] = 3;
    otherSize[0] = 120;
    const Bytes head = Block().b;
    return {
        {"printing", With(0, printing)},
        {"printing-after-101", With(2, printing)},
        {"paper-fault-with-sources", With(6, paper)},
        {"bare-head", With(0, head)},
        {"state-ready", With(1, State(0))},
        {"state-unavailable-after-206", With(9, State(5))},
        {"offset-past-end", With(0, pastEnd)},
        {"offset-into-head", With(0, intoHead)},
        {"odd-offset", With(0, odd)},
        {"unterminated", With(0, unterminated)},
        {"too-many-sources", With(0, many)},
        {"source-arrays-outside", With(0, arraysOutside)},
        {"source-index-outside", With(0, indexOutside)},
        {"short-head", With(0, Bytes(head.begin(), head.begin() + 100))},
        {"other-size", With(0, otherSize)},
        {"short-state", With(1, Bytes{8, 0, 0})},
    };
}

}  // namespace korv::fuzz

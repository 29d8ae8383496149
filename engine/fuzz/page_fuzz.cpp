// libFuzzer entry: any bytes as one page of the job stream, taken by the
// engine as the language monitor hands it over. The first byte chooses the
// fallback transforms that follow (line-pair OR, 2x2 reduction), the work
// memory the transforms get and which lines are decoded; the rest is the
// page. A page the parser takes must decode, transform and decode again
// inside its own buffers.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine_fuzz_port.h"
#include "page.h"

namespace {

// Decodes a window of the page's raster into a buffer of exactly its size.
void Decode(const EMON_PAGE* page, uint8_t selector) {
    const DWORD bpl = EmonGet16(page->pSetup + EMON_SETUP_BYTES_PER_LINE);
    const DWORD lines = EmonGet16(page->pSetup + EMON_SETUP_LINES);
    if (page->pDataStart > page->pDataEnd || page->pDataStart < page->pBuffer ||
        page->pDataEnd > page->pBuffer + page->cbBuffer)
        std::abort();
    if (!bpl || !lines) return;
    DWORD firstLine = 0, endLine = lines, firstByte = 0, endByte = bpl;
    if (size_t(bpl) * lines > (1u << 20)) {  // a large page: a band of it
        firstLine = lines / 16 * (selector & 15);
        endLine = firstLine + 64 < lines ? firstLine + 64 : lines;
        firstByte = (bpl / 4) * (selector >> 6);
        endByte = firstByte + 256 < bpl ? firstByte + 256 : bpl;
    }
    std::vector<BYTE> out(size_t(endByte - firstByte) * (endLine - firstLine));
    EmonDecode(bpl, page->pDataStart, page->pDataEnd, firstByte, endByte, firstLine, endLine, out.data());
}

// The least work memory a transform of a page of this setup asks for: a
// sixteenth of the quarter turn's (twice the raster, lines in groups of
// 32), with a page to spare.
SIZE_T LeastWorkFor(const BYTE* setup) {
    const uint64_t bpl = EmonGet16(setup + EMON_SETUP_BYTES_PER_LINE);
    const uint64_t lines = (EmonGet16(setup + EMON_SETUP_LINES) + 31u) / 32 * 32;
    return SIZE_T(((2 * bpl * lines + 4095) / 4096 * 4096) / 16 + 8192);
}

// The same for a page not yet parsed: the most any bytes that may be its
// setup packet could ask.
SIZE_T LeastWork(const uint8_t* page, size_t size) {
    SIZE_T most = 0;
    for (size_t at = 0; at + EMON_SETUP_LINES + 2 <= size; ++at)
        if (page[at] == 0xA0 && page[at + 1] == 0xD0) most = std::max(most, LeastWorkFor(page + at));
    return most;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    EMON_ENGINE* engine = efuzz::Engine();
    const uint8_t control = data[0];
    static const SIZE_T kCeilings[4] = {0, 4096, 8192, 3 * 4096};
    const SIZE_T ceiling = kCeilings[(control >> 2) & 3];
    // A request the ceiling can never grant waits for memory to free, as a
    // page does while others print; here nothing else runs, so the ceiling
    // never goes below the least the page's transforms take.
    engine->cbWorkCeiling = ceiling ? std::max(ceiling, LeastWork(data + 1, size - 1)) : 0;
    const DWORD bytes = DWORD(size - 1);
    auto* memory = static_cast<LPBYTE>(VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    if (!memory) return 0;
    std::memcpy(memory, data + 1, bytes);
    EMON_PAGE* page = EmonCreatePage(engine, memory, bytes);
    if (!page) {
        VirtualFree(memory, 0, MEM_RELEASE);
        return 0;
    }
    if (EmonParsePageBuffer(engine, page)) {
        Decode(page, control);
        if (ceiling) engine->cbWorkCeiling = std::max(ceiling, LeastWorkFor(page->pSetup));
        if ((control & 1) && EmonPairOr(engine, page)) Decode(page, control);
        if ((control & 2) && EmonReduce(engine, page)) Decode(page, control);
    }
    // The transforms may have given the page a new buffer.
    VirtualFree(page->pBuffer, 0, MEM_RELEASE);
    EmonFreePageObject(page);
    return 0;
}

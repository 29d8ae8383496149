// libFuzzer entry: any bytes as the halftone data file beside the graphics
// driver. For each resolution and halftoning the driver looks up its entry
// with the file's own offsets and sizes, keeps the whole records (as the
// driver's loader does) and reads patterns out of them for every grey and
// brush: nothing may be read outside the file or the kept records.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "brush.h"
#include "draw_context.h"
#include "pdev.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The file exactly as large as it is, so a read past it is seen.
    const std::vector<uint8_t> file(data, data + size);
    for (const SHORT resolution : {SHORT(300), SHORT(600)}) {
        for (const SHORT halftoning : {SHORT(1), SHORT(2)}) {
            const DWORD records = resolution == 600 ? HALFTONE_RECORDS_600 : HALFTONE_RECORDS_300;
            DWORD offset = 0, bytes = 0;
            if (!FindHalftoneEntry(file.data(), DWORD(file.size()), HalftoneEntryIndex(resolution, halftoning),
                                   records * HALFTONE_RECORD_SIZE, &offset, &bytes))
                continue;
            if (offset > file.size() || bytes > file.size() - offset || bytes < records * HALFTONE_RECORD_SIZE)
                std::abort();
            const DWORD keep = bytes / HALFTONE_RECORD_SIZE * HALFTONE_RECORD_SIZE;
            const std::vector<BYTE> entry(file.begin() + offset, file.begin() + offset + keep);
            DRAW_CONTEXT ctx;
            ctx.pHalftone = entry.data();
            ctx.cbHalftone = DWORD(entry.size());
            ctx.wResolution = WORD(resolution);
            unsigned ink = 0;
            auto read = [&](const BYTE* pattern) {
                if (!pattern) return;
                for (int i = 0; i < 128; ++i) ink += pattern[i];
            };
            for (LONG grey = -1; grey <= 257; ++grey) read(HalftonePattern(ctx, PatternGreyRecord(ctx, grey)));
            for (DWORD id = 0x8000; id <= 0x8400; ++id) read(HalftonePattern(ctx, HalftoneRecordIndex(WORD(id))));
            for (DWORD record = 0; record < records + 2; ++record) read(HalftonePattern(ctx, record));
            if (ink == 0xFFFFFFFFu) std::abort();  // keeps the reads
        }
    }
    return 0;
}

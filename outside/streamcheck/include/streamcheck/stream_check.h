// Checks a job stream as the graphics driver writes it: record order and
// lengths, the fixed fields, the band payload framing and the raster, and
// decodes every sheet into a 1-bit image. Stops at the first fault and
// names its record and byte offset.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "imaging/bitmap1.h"
#include "streamcheck/stream_format.h"

namespace korv::streamcheck {

struct CheckOptions {
    bool paperTable = true;  // compare the setup with the printer's paper table
    uint64_t maxRasterBytes = 64ull << 20;  // refuse larger rasters as malformed
};

struct Fault {
    uint32_t record = 0;      // 1-based number of the record at fault
    std::string recordName;   // its name, or "stream" outside any record
    size_t recordOffset = 0;  // where the record starts
    size_t offset = 0;        // the byte at fault
    std::string message;
    std::string Text() const;  // one line naming all of the above
};

struct JobSettings {
    size_t offset = 0;
    int32_t copies = 0;
    int32_t collate = 0;
    uint32_t duplex = 0;
    uint32_t flags = 0;
};

struct Sheet {
    uint32_t index = 0;        // 1-based
    size_t offset = 0;         // of its page header
    int32_t paperCode = 0;     // DEVMODE numbering
    std::u16string paperName;
    uint32_t paperSource = 0;
    PageSetupPacket setup{};
    uint32_t dpi = 300;
    bool landscape = false;    // known only when the paper table matched
    bool geometryChecked = false;
    uint32_t rasterWidth = 0;  // pixels that may carry ink
    uint32_t bandHeight = 0;
    uint32_t bandPackets = 0;
    uint64_t payloadBytes = 0;
    uint32_t linesDecoded = 0;
    bool outOfMemory = false;
    imaging::Bitmap1 raster;   // bytesPerLine * 8 wide, lines high

    // The raster placed on a white sheet of the paper's size at its margins.
    imaging::Bitmap1 OnPaper() const;
};

struct Report {
    bool ok = false;
    std::optional<Fault> fault;
    uint32_t records = 0;
    std::vector<JobSettings> jobHeaders;
    std::vector<Sheet> sheets;
    std::vector<std::string> notes;  // remarks that are not faults
};

Report CheckStream(const uint8_t* data, size_t size, const CheckOptions& options = {});

// Expected geometry of a sheet on a paper of the printer's table, in the
// setup packet's terms; nullopt for codes outside the table (user forms).
struct SheetGeometry {
    uint16_t left, top, bytesPerLine, lines, paperWidth, paperHeight;
    uint32_t rasterWidth;
};
std::optional<SheetGeometry> TableGeometry(int32_t paperCode, uint32_t dpi, bool landscape);

}  // namespace korv::streamcheck

// A tiny job-stream writer for tests: every record is written byte by byte
// from the record tables, so it does not share layout code with the checker
// it feeds. The line coder is deliberately simple (runs, literals, skips,
// 'A') but keeps the writer's rules: whole lines per payload, payloads
// closed at 31456 bytes or at a band's end, 0x43 never as run data or at a
// literal's start.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace korv::testsupport {

using Bytes = std::vector<uint8_t>;
using Line = std::vector<uint8_t>;

inline void Put8(Bytes& b, uint32_t v) { b.push_back(static_cast<uint8_t>(v)); }
inline void Put16(Bytes& b, uint32_t v) {
    Put8(b, v);
    Put8(b, v >> 8);
}
inline void Put32(Bytes& b, uint32_t v) {
    Put16(b, v);
    Put16(b, v >> 16);
}

// Codes one line; `previous` null codes it without reference to the line before.
inline void CodeLine(Bytes& out, const Line& line, const Line* previous) {
    size_t w = line.size(), p = 0;
    if (previous && *previous == line) {
        out.push_back(0x41);
        return;
    }
    while (p < w) {
        if (previous) {
            size_t b = 0;
            while (p + b < w && line[p + b] == (*previous)[p + b]) ++b;
            if (p + b == w) {
                out.push_back(0x41);
                return;
            }
            p += b;
            while (b >= 8) {
                size_t k = std::min<size_t>(b / 8, 31);
                out.push_back(static_cast<uint8_t>(0x80 + k));
                b -= 8 * k;
            }
            if (b) out.push_back(static_cast<uint8_t>(b));  // skip b, no literal
        }
        if (p + 1 < w && line[p] == line[p + 1]) {
            size_t j = 2;
            while (p + j < w && j < 255 && line[p + j] == line[p]) ++j;
            uint8_t v = line[p];
            if (v == 0x43) {
                if (j < 8) {
                    out.push_back(static_cast<uint8_t>(0xC0 + 8 * j));
                } else {
                    out.push_back(static_cast<uint8_t>(0xA0 + j / 8));
                    out.push_back(static_cast<uint8_t>(8 * (j & 7)));
                }
            } else if (j < 8) {
                out.push_back(static_cast<uint8_t>(0x40 + 8 * j));
                out.push_back(v);
            } else {
                out.push_back(static_cast<uint8_t>(0xA0 + j / 8));
                out.push_back(static_cast<uint8_t>(0x80 + 8 * (j & 7)));
                out.push_back(v);
            }
            p += j;
            continue;
        }
        if (line[p] == 0x43) {
            out.push_back(0xC8);  // one implicit 0x43
            ++p;
            continue;
        }
        size_t l = 0;
        while (p + l < w && l < 255 && line[p + l] != 0x43 &&
               !(p + l + 1 < w && line[p + l] == line[p + l + 1]))
            ++l;
        if (l < 8) {
            out.push_back(static_cast<uint8_t>(8 * l));
        } else {
            out.push_back(static_cast<uint8_t>(0xA0 + l / 8));
            out.push_back(static_cast<uint8_t>(0xC0 + 8 * (l & 7)));
        }
        out.insert(out.end(), line.begin() + static_cast<long>(p), line.begin() + static_cast<long>(p + l));
        p += l;
    }
}

// Payloads of one band: first line without reference, closed at 31456.
inline std::vector<Bytes> CodeBand(const std::vector<Line>& rows, size_t first, size_t count) {
    std::vector<Bytes> payloads;
    Bytes cur{0x40};
    for (size_t i = 0; i < count; ++i) {
        CodeLine(cur, rows[first + i], i ? &rows[first + i - 1] : nullptr);
        if (cur.size() >= 31456) {
            if (cur.size() % 2) cur.push_back(0x40);
            payloads.push_back(cur);
            cur = {0x40};
        }
    }
    if (cur.size() % 2) cur.push_back(0x40);
    payloads.push_back(cur);
    return payloads;
}

struct SetupSpec {
    uint8_t resolution = 0;  // 0x11 at 600 dpi
    uint8_t toner = 31;
    uint16_t left = 0, top = 0, bytesPerLine = 4, lines = 6, paperWidth = 32, paperHeight = 8;
};

// The setup of a sheet of `rows` raster lines (and the three blank ones a
// sheet ends with), `bpl` bytes wide, left and top margins 8 and 4; a
// landscape sheet's paper is shorter than it is wide, as the engine turns.
inline SetupSpec SheetSpec(uint16_t bpl, uint16_t rows, bool landscape = false, uint8_t resolution = 0) {
    SetupSpec s;
    s.resolution = resolution;
    s.bytesPerLine = bpl;
    s.lines = uint16_t(rows + 3);
    s.paperWidth = uint16_t(bpl * 8 + 16);
    s.paperHeight = landscape ? uint16_t(bpl * 4) : uint16_t(rows + 100);
    s.left = 8;
    s.top = 4;
    return s;
}

class StreamBuilder {
public:
    Bytes bytes;

    void JobHeader(int32_t copies = 1, uint32_t flags = 0) {
        Put16(bytes, 1);
        Put16(bytes, 24);
        Put32(bytes, 0xFADEDACE);
        Put32(bytes, static_cast<uint32_t>(copies));
        Put32(bytes, 0);  // collate
        Put32(bytes, 1);  // duplex
        Put32(bytes, flags);
    }
    void PageHeader(int32_t paperCode, const std::u16string& name) {
        Put16(bytes, 2);
        Put16(bytes, 100);
        Put32(bytes, static_cast<uint32_t>(paperCode));
        for (size_t i = 0; i < 32; ++i) Put16(bytes, i < name.size() ? name[i] : 0);
        Put32(bytes, 0);
        Put32(bytes, 7);  // paper source
        Put32(bytes, 0);
        Put32(bytes, 1);  // repeat count
        Put32(bytes, 0);
        Put32(bytes, 0);
        Put32(bytes, 0);  // blank mode
    }
    void PageSetup(const SetupSpec& s) {
        Put16(bytes, 0xD0A0);
        Put16(bytes, 38);
        Put16(bytes, 0);
        Put16(bytes, 420);
        for (int i = 0; i < 4; ++i) Put8(bytes, 0);
        Put8(bytes, s.toner);
        for (int i = 0; i < 3; ++i) Put8(bytes, 0x1F);
        Put8(bytes, 0);
        Put8(bytes, s.resolution);
        Put8(bytes, 3);
        for (int i = 0; i < 3; ++i) Put8(bytes, 1);
        for (int i = 0; i < 4; ++i) Put8(bytes, 0);  // refinement, saver, hold, 0
        Put16(bytes, s.left);
        Put16(bytes, s.top);
        Put16(bytes, s.bytesPerLine);
        Put16(bytes, s.lines);
        Put16(bytes, s.paperWidth);
        Put16(bytes, s.paperHeight);
    }
    void Packet(uint16_t code) {
        Put16(bytes, code);
        Put16(bytes, 4);
    }
    void Band(const Bytes& payload, uint16_t code = 0xC0A0) {
        Put16(bytes, code);
        Put16(bytes, static_cast<uint32_t>(payload.size() + 4));
        bytes.insert(bytes.end(), payload.begin(), payload.end());
    }
    void PageEnd(uint8_t outOfMemory = 0) {
        Put16(bytes, 4);
        Put16(bytes, 6);
        Put8(bytes, outOfMemory);
        Put8(bytes, 0);
    }
    void JobEnd() { Packet(3); }

    // The sheet's raster rows (lines - 3 of them) in bands, the blank tail,
    // "@B", data begin and end around them.
    void SheetData(const SetupSpec& s, const std::vector<Line>& rows) {
        uint32_t bandHeight = s.resolution == 0x11 ? 104 : 208;
        Packet(0xD0A1);
        for (size_t first = 0; first < rows.size(); first += bandHeight) {
            size_t count = std::min<size_t>(bandHeight, rows.size() - first);
            for (const Bytes& p : CodeBand(rows, first, count)) Band(p);
        }
        std::vector<Line> tail(3, Line(s.bytesPerLine, 0));
        for (const Bytes& p : CodeBand(tail, 0, 3)) Band(p);
        Band({0x40, 0x42});
        Packet(0xD0A2);
    }

    void Sheet(int32_t paperCode, const SetupSpec& s, const std::vector<Line>& rows) {
        PageHeader(paperCode, u"Test");
        PageSetup(s);
        SheetData(s, rows);
        PageEnd();
    }
};

// A whole one-job stream of the given sheets on one setup.
inline Bytes OneJob(int32_t paperCode, const SetupSpec& s, const std::vector<std::vector<Line>>& sheets) {
    StreamBuilder b;
    b.JobHeader();
    for (const auto& rows : sheets) b.Sheet(paperCode, s, rows);
    b.JobEnd();
    return b.bytes;
}

}  // namespace korv::testsupport

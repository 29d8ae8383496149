// Helpers shared by the band codec tests: collecting payloads and decoding
// them back.
#pragma once

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "bandcodec/band_compression.h"

namespace bandtest {

using Bytes = std::vector<BYTE>;

// An encoder whose payloads are kept in order.
struct Collector {
    std::unique_ptr<BAND_COMPRESSION> bc = std::make_unique<BAND_COMPRESSION>();
    std::vector<Bytes> payloads;
    int failAtCall = 0;  // 1-based call that fails; 0: none
    int calls = 0;

    // The encoder is given this object's address as its callback context, so a Collector must stay
    // where it was built while the encoder is in use.
    Collector() { InitBandCompression(bc.get(), &Write, this); }

    static BOOL Write(void* context, const BYTE* payload, DWORD length) {
        auto* self = static_cast<Collector*>(context);
        ++self->calls;
        // The refused call is counted but its payload is not kept, and later calls succeed again:
        // with failAtCall 2, payloads 1 and 3 are stored.
        if (self->calls == self->failAtCall) return FALSE;
        self->payloads.emplace_back(payload, payload + length);
        return TRUE;
    }

    Bytes All() const {
        Bytes all;
        for (const Bytes& p : payloads) all.insert(all.end(), p.begin(), p.end());
        return all;
    }
};

inline Bytes Encode(const Bytes& rows, DWORD cbLine) {
    Collector c;
    // cbLine must not be zero; a partial last row is dropped, so 10 bytes at cbLine 4 encode as 2
    // lines.
    EXPECT_TRUE(CompressBand(c.bc.get(), rows.data(), cbLine, static_cast<DWORD>(rows.size() / cbLine)));
    return c.All();
}

inline Bytes CodeLine(const Bytes& line, const Bytes* previous = nullptr) {
    Bytes out(BcMaxCodedLine(static_cast<DWORD>(line.size())) + 1);
    // Only the current line's length is passed, so previous must hold at least that many bytes.
    const DWORD n = CompressLine(line.data(), previous ? previous->data() : nullptr,
                                 static_cast<DWORD>(line.size()), out.data(), static_cast<DWORD>(out.size()));
    out.resize(n);
    return out;
}

// Decodes every line the data holds (stopping at an end-of-page code).
struct Decoded {
    BC_DECODE_STATUS status;
    // Rows lie back to back: row i starts at i x cbLine.
    Bytes lines;
    bool atLineStart;
};

inline BOOL AppendLine(void* context, DWORD, const BYTE* line, DWORD cbLine) {
    auto* out = static_cast<Bytes*>(context);
    // Copied out because DecodeAll's buffer has room for one line only.
    out->insert(out->end(), line, line + cbLine);
    return TRUE;
}

inline Decoded DecodeAll(const Bytes& data, DWORD cbLine) {
    Bytes buffer(cbLine);
    BAND_DECODER decoder;
    InitBandDecoder(&decoder, buffer.data(), cbLine);
    Decoded d;
    d.status = DecodeBandData(&decoder, data.data(), static_cast<DWORD>(data.size()), nullptr, AppendLine, &d.lines);
    // Asked after decoding, as the answer depends on where the data ended.
    d.atLineStart = BandDecoderAtLineStart(&decoder) != FALSE;
    return d;
}

}  // namespace bandtest

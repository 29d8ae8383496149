// One fuzzing input for the renderer: a band size, then a script of
// resource and block writes, deletes and executions, run against a fresh
// renderer handle. Shared by the libFuzzer target and the corpus replay test.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace rfuzz {

// Script chunks: a tag byte, a big-endian 16-bit length, then that many
// bytes (fewer when the input ends first).
enum ChunkKind : uint8_t {
    kWriteOnePart = 0,   // the bytes as one part
    kWriteParts = 1,     // 1 + (tag >> 2) % 4 parts; leading 16-bit lengths cut them
    kDelete = 2,         // a 32-bit resource id
    kExecute = 3,        // run the queue; tag bit 2 runs the bytes through a caller's empty directory instead
};

struct Outcome {
    bool bandIntact = true;  // nothing outside the band's pixels changed
    unsigned executions = 0;
};

// Runs one input. Never fails for any bytes; a broken band is reported.
Outcome RunRendererInput(const uint8_t* data, size_t size);

// Builds an input from chunks (for seeds and tests).
class InputBuilder {
public:
    InputBuilder(uint8_t widthMinusOne, uint8_t heightSelector);
    InputBuilder& Chunk(uint8_t tag, const std::vector<uint8_t>& bytes);
    const std::vector<uint8_t>& Bytes() const { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
};

}  // namespace rfuzz

// Decoder of the printer's band coding: lines of a fixed number of bytes,
// each coded against the line before it. Streaming: payloads may be fed in
// pieces of any size, codes and lines may continue across pieces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "imaging/bitmap1.h"

namespace korv::streamcheck {

inline constexpr uint8_t kPadCode = 0x40;       // '@': nothing
inline constexpr uint8_t kSameLineCode = 0x41;  // 'A': rest of the line as before
inline constexpr uint8_t kEndOfPageCode = 0x42; // 'B': end of the page's raster
inline constexpr uint8_t kImplicitByte = 0x43;  // 'C': sent without a data byte

class BandDecoder {
public:
    struct Options {
        // Writer rules on top of the format: 0x43 never as run data nor as
        // the first byte of a literal.
        bool strict = false;
    };

    // Called when a line is complete. `offset` is the index, within the
    // piece being fed, of the byte that completed it; `usedPrevious` says
    // that a skip or 'A' kept bytes of the line before. Returning false
    // stops decoding with `error` as the message.
    using LineHook = std::function<bool(uint32_t line, const uint8_t* bytes, size_t offset,
                                        bool usedPrevious, std::string& error)>;

    // `image`, when given, receives line i as row i; it must be at least
    // bytesPerLine wide and `lines` high.
    BandDecoder(uint32_t bytesPerLine, uint32_t lines, imaging::Bitmap1* image, Options options);
    BandDecoder(uint32_t bytesPerLine, uint32_t lines, imaging::Bitmap1* image = nullptr)
        : BandDecoder(bytesPerLine, lines, image, Options{}) {}

    void SetLineHook(LineHook hook) { hook_ = std::move(hook); }

    // Decodes the next piece. False at the first error; ErrorOffset() is
    // then the index within this piece of the byte at fault. After an error
    // every further call fails.
    bool Feed(const uint8_t* data, size_t size);

    bool Failed() const { return phase_ == Phase::Failed; }
    bool Ended() const { return phase_ == Phase::Ended; }
    // Index, within the piece that held it, of the end-of-page code.
    size_t EndOffset() const { return endOffset_; }
    // No line and no code half done.
    bool AtLineStart() const { return phase_ == Phase::Code && pos_ == 0; }
    uint32_t LinesDone() const { return linesDone_; }
    uint32_t Lines() const { return lines_; }
    const std::string& Error() const { return error_; }
    size_t ErrorOffset() const { return errorOffset_; }

private:
    enum class Phase { Code, SubCode, RunByte, Literal, Ended, Failed };
    struct Action;

    static Action Decode(uint8_t s, uint32_t n);
    bool Fail(size_t offset, std::string message);
    bool StartAction(size_t offset, uint8_t code, uint8_t sub, const Action& a);
    bool FinishAction(size_t offset);
    bool CompleteLine(size_t offset);

    uint32_t width_;
    uint32_t lines_;
    imaging::Bitmap1* image_;
    Options options_;
    LineHook hook_;
    std::vector<uint8_t> line_;
    uint32_t pos_ = 0;
    uint32_t linesDone_ = 0;
    bool usedPrevious_ = false;

    Phase phase_ = Phase::Code;
    uint8_t prefix_ = 0;       // the long prefix code while a sub-code is awaited
    uint32_t runCount_ = 0;    // bytes the awaited data byte is written
    uint32_t literalLeft_ = 0; // literal bytes still to come
    bool literalFirst_ = false;

    std::string error_;
    size_t errorOffset_ = 0;
    size_t endOffset_ = 0;
};

}  // namespace korv::streamcheck

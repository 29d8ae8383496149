/*
 * Decodes a compressed stream of raster lines, byte by byte, into a single line buffer. Feed keeps
 * its place in phase_, so a code, its run byte and its literals may be split between calls. Decode
 * turns a code into an Action, StartAction applies the skip and the implicit bytes, later phases
 * take the data bytes, and FinishAction passes a full line to CompleteLine, which copies it to the
 * image, if there is one, and calls the hook. The buffer is not cleared between lines, so a
 * skipped byte keeps its value from the line above. The first error sticks.
 */
#include "streamcheck/band_decoder.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace korv::streamcheck {

namespace {

std::string Hex(uint32_t v, int digits = 2) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%0*X", digits, v);
    return buf;
}

}  // namespace

// What one code does: skip, implicit 0x43 bytes, a run of one data byte,
// then literal bytes, in that order.
struct BandDecoder::Action {
    uint32_t skip = 0;
    uint32_t implicit = 0;
    bool runByte = false;
    uint32_t run = 0;
    uint32_t literal = 0;
};

// Splits s into h, bits 3-5, and l, bits 0-2; n is the extra count from a prefix byte, 0 without
// one. Code 0x1A gives h = 3 and l = 2, so 2 bytes are skipped and 3 literals follow. The
// 0x80-0xBF range is reached only through a sub-code, since Feed handles plain codes in that range
// itself.
BandDecoder::Action BandDecoder::Decode(uint8_t s, uint32_t n) {
    uint32_t h = (s >> 3) & 7, l = s & 7;
    Action a;
    if (s < 0x40) {
        a.skip = l;
        a.literal = h + n;
    } else if (s < 0x80) {
        a.skip = l;
        a.runByte = true;
        a.run = h + n;
    } else if (s < 0xC0) {
        // With a nonzero n, h = 1 means one implicit byte instead of a run, so no run byte is read
        // from the stream.
        if (n != 0 && h == 1) {
            a.implicit = 1;
            a.literal = l + n;
        } else {
            a.runByte = true;
            a.run = h;
            a.literal = l + n;
        }
    } else {
        uint32_t big = h + n;
        if (n == 0 && big == 0) {
            a.skip = l;
        } else if (n == 0 && big == 1 && l != 0) {
            a.implicit = 1;
            a.literal = l;
        } else if (l == 0) {
            a.implicit = big;
        } else {
            a.runByte = true;
            a.run = big;
            a.literal = l;
        }
    }
    return a;
}

BandDecoder::BandDecoder(uint32_t bytesPerLine, uint32_t lines, imaging::Bitmap1* image, Options options)
    : width_(bytesPerLine), lines_(lines), image_(image), options_(options), line_(bytesPerLine, 0) {
    // With a width of 0, pos_ would equal width_ after each action and every code would complete a
    // line.
    if (width_ == 0) Fail(0, "a line of 0 bytes cannot be decoded");
}

bool BandDecoder::Fail(size_t offset, std::string message) {
    if (phase_ != Phase::Failed) {
        phase_ = Phase::Failed;
        errorOffset_ = offset;
        error_ = std::move(message);
    }
    return false;
}

bool BandDecoder::CompleteLine(size_t offset) {
    uint32_t index = linesDone_;
    if (image_ && index < image_->height)
        std::memcpy(image_->Row(index), line_.data(), std::min<size_t>(width_, image_->stride));
    ++linesDone_;
    pos_ = 0;
    bool used = usedPrevious_;
    usedPrevious_ = false;
    // The line counter and pos_ have already moved on here, so the hook gets the saved index and
    // flag.
    if (hook_) {
        std::string message;
        if (!hook_(index, line_.data(), offset, used, message)) return Fail(offset, message);
    }
    return true;
}

bool BandDecoder::StartAction(size_t offset, uint8_t code, uint8_t s, const Action& a) {
    if (linesDone_ >= lines_)
        return Fail(offset, "code " + Hex(code) + " after the last of the " + std::to_string(lines_) +
                                " announced lines");
    // Summed in 64 bits and checked before anything is written, so the fills and literal writes
    // that follow stay within line_.
    uint64_t total = uint64_t(pos_) + a.skip + a.implicit + a.run + a.literal;
    if (total > width_) {
        return Fail(offset, "code " + Hex(code) + (prefix_ ? " (sub-code " + Hex(s) + ")" : std::string()) +
                                " covers " + std::to_string(total - pos_) + " bytes from position " +
                                std::to_string(pos_) + " of line " + std::to_string(linesDone_) +
                                ", past its end at " + std::to_string(width_));
    }
    if (a.skip) usedPrevious_ = true;
    pos_ += a.skip;
    std::fill_n(line_.begin() + pos_, a.implicit, kImplicitByte);
    pos_ += a.implicit;
    runCount_ = a.run;
    literalLeft_ = a.literal;
    literalFirst_ = true;
    // The run byte is read even when the run count is 0.
    if (a.runByte) {
        phase_ = Phase::RunByte;
        return true;
    }
    if (literalLeft_) {
        phase_ = Phase::Literal;
        return true;
    }
    return FinishAction(offset);
}

bool BandDecoder::FinishAction(size_t offset) {
    // Set before CompleteLine, because a refusing hook moves the phase on to Failed and that must
    // not be overwritten.
    phase_ = Phase::Code;
    prefix_ = 0;
    if (pos_ == width_) return CompleteLine(offset);
    return true;
}

bool BandDecoder::Feed(const uint8_t* data, size_t size) {
    for (size_t i = 0; i < size; ++i) {
        uint8_t b = data[i];
        switch (phase_) {
        case Phase::Failed:
            return false;
        case Phase::Ended:
            return Fail(i, "byte " + Hex(b) + " after the end-of-page code");
        case Phase::Code:
            // Pads are accepted between codes, also in mid-line, but not after the end-of-page
            // code.
            if (b == kPadCode) break;
            if (b == kSameLineCode) {
                if (linesDone_ >= lines_)
                    return Fail(i, "'A' after the last of the " + std::to_string(lines_) + " announced lines");
                usedPrevious_ = true;
                pos_ = width_;
                if (!CompleteLine(i)) return false;
                break;
            }
            if (b == kEndOfPageCode) {
                if (pos_ != 0)
                    return Fail(i, "end-of-page code at position " + std::to_string(pos_) + " of line " +
                                       std::to_string(linesDone_));
                phase_ = Phase::Ended;
                endOffset_ = i;
                break;
            }
            if (b >= 0x80 && b <= 0x9F) {
                prefix_ = 0;
                Action skip;
                skip.skip = 8u * (b & 0x1F);
                if (!StartAction(i, b, 0, skip)) return false;
                break;
            }
            if (b >= 0xA0 && b <= 0xBF) {
                prefix_ = b;
                phase_ = Phase::SubCode;
                break;
            }
            prefix_ = 0;
            if (!StartAction(i, b, 0, Decode(b, 0))) return false;
            break;
        case Phase::SubCode: {
            // Sub-codes arrive with their top two bits inverted. After prefix 0xA2, n is 16, and
            // byte 0xCB becomes 0x0B: skip 3, then 1 + 16 = 17 literals.
            uint8_t s = static_cast<uint8_t>(b ^ 0xC0);
            if (!StartAction(i, prefix_, s, Decode(s, 8u * (prefix_ & 0x1F)))) return false;
        }
            break;
        case Phase::RunByte:
            if (options_.strict && b == kImplicitByte)
                return Fail(i, "0x43 sent as run data at position " + std::to_string(pos_) + " of line " +
                                   std::to_string(linesDone_));
            std::fill_n(line_.begin() + pos_, runCount_, b);
            pos_ += runCount_;
            if (literalLeft_) {
                phase_ = Phase::Literal;
            } else if (!FinishAction(i)) {
                return false;
            }
            break;
        case Phase::Literal:
            // Only the first literal is tested; 0x43 later in the same literal passes.
            if (options_.strict && literalFirst_ && b == kImplicitByte)
                return Fail(i, "literal starting with 0x43 at position " + std::to_string(pos_) + " of line " +
                                   std::to_string(linesDone_));
            literalFirst_ = false;
            line_[pos_++] = b;
            if (--literalLeft_ == 0 && !FinishAction(i)) return false;
            break;
        }
    }
    return phase_ != Phase::Failed;
}

}  // namespace korv::streamcheck

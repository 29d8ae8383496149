/*
 * Turns arbitrary bytes into a sequence of renderer calls and reports whether drawing stayed
 * inside the band. The first two bytes size a guarded bitmap; the rest is read as chunks that
 * write, delete or execute on one handle. Results of the renderer calls are ignored, since
 * refusing bad input is a valid outcome. After each execution the guard bytes and row padding are
 * compared with their known pattern, and one mismatch marks the whole run. InputBuilder writes the
 * same layout that RunRendererInput reads.
 */
#include "renderer_input.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "renderer/zudrenn.h"

namespace rfuzz {
namespace {

// A band with guard bytes around it and fixed bits in each row's padding.
class GuardedBand {
public:
    static constexpr size_t kGuard = 32;
    static constexpr uint8_t kGuardByte = 0x5A;

    GuardedBand(LONG width, LONG height) : w_(width), h_(height) {
        // Rows are rounded up to whole 16-bit words: width 9 gives 2 bytes, width 17 gives 3 and
        // so 4.
        stride_ = ((width + 7) / 8 + 1) & ~1;
        mem_.assign(2 * kGuard + static_cast<size_t>(stride_) * height, kGuardByte);
        // Clears the pixels and puts the pattern in the padding; a width that is a multiple of 16
        // has no padding, only the guards.
        for (LONG y = 0; y < h_; ++y)
            for (LONG x = 0; x < stride_ * 8; ++x) Put(x, y, x >= w_ && PadBit(x, y));
        bm_.bmWidth = w_;
        bm_.bmHeight = h_;
        bm_.bmWidthBytes = stride_;
        bm_.bmPlanes = 1;
        bm_.bmBitsPixel = 1;
        // Points into mem_, so mem_ must not be resized, nor the object copied, after this.
        bm_.bmBits = mem_.data() + kGuard;
    }
    const BITMAP* Bitmap() const { return &bm_; }

    bool Intact() const {
        for (size_t i = 0; i < kGuard; ++i)
            if (mem_[i] != kGuardByte || mem_[mem_.size() - 1 - i] != kGuardByte) return false;
        for (LONG y = 0; y < h_; ++y)
            for (LONG x = w_; x < stride_ * 8; ++x)
                if (Get(x, y) != PadBit(x, y)) return false;
        return true;
    }

private:
    // A checkerboard: stray bits set or cleared across a stretch of padding both show, and
    // neighbouring rows differ.
    static bool PadBit(LONG x, LONG y) { return ((x ^ y) & 1) != 0; }
    size_t Index(LONG x, LONG y) const { return kGuard + static_cast<size_t>(y) * stride_ + (x >> 3); }
    bool Get(LONG x, LONG y) const { return (mem_[Index(x, y)] >> (7 - (x & 7))) & 1; }
    void Put(LONG x, LONG y, bool v) {
        uint8_t& b = mem_[Index(x, y)];
        const uint8_t m = static_cast<uint8_t>(0x80 >> (x & 7));
        b = v ? (b | m) : (b & ~m);
    }

    LONG w_, h_, stride_;
    std::vector<uint8_t> mem_;
    BITMAP bm_{};
};

struct HandleCloser {
    void operator()(void* h) const { uiHREClose(h); }
};

uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

}  // namespace

Outcome RunRendererInput(const uint8_t* data, size_t size) {
    Outcome out;
    if (size < 2) return out;
    // Width 1 to 256, height 1 to 64; a second byte of 64 wraps to height 1.
    GuardedBand band(1 + data[0], 1 + data[1] % 64);
    std::unique_ptr<void, HandleCloser> handle(hHREOpen(HRE_OPEN_FLAGS));
    if (!handle) return out;

    // Every written part keeps its bytes alive until the handle closes:
    // the renderer queues blocks by reference.
    std::vector<std::vector<uint8_t>> kept;
    auto execute = [&] {
        DWORD rect[4];
        uiHREExecute(handle.get(), band.Bitmap(), rect);
        ++out.executions;
        out.bandIntact = out.bandIntact && band.Intact();
    };

    size_t pos = 2;
    while (pos < size) {
        const uint8_t tag = data[pos++];
        size_t length = 0;
        // With fewer than two bytes left there is no length: the chunk is empty, but its tag still
        // runs, so a lone last byte 3 executes.
        if (pos + 2 <= size) length = Be16(data + pos), pos += 2;
        else pos = size;
        length = std::min(length, size - pos);
        // When kept grows, the inner vectors are moved and their buffers stay put, so pointers
        // from earlier chunks hold.
        const std::vector<uint8_t>& chunk = kept.emplace_back(data + pos, data + pos + length);
        pos += length;

        switch (tag % 4) {
            case kWriteOnePart: {
                HRE_PART part{0, static_cast<WORD>(chunk.size()), const_cast<uint8_t*>(chunk.data())};
                uiHREWrite(handle.get(), &part, 1);
                break;
            }
            case kWriteParts: {
                // Tag 9 gives 3 parts. With 10 bytes starting 00 02 00 03, the data begins at 4
                // and is cut into 2, 3 and the remaining 1 byte.
                const size_t count = 1 + (tag >> 2) % 4;
                HRE_PART parts[4] = {};
                size_t at = 2 * (count - 1), lenAt = 0;
                for (size_t i = 0; i < count; ++i) {
                    // at can lie past the end of a short chunk; the min keeps the subtraction from
                    // wrapping, and such parts become null with length 0.
                    size_t len = chunk.size() - std::min(at, chunk.size());
                    if (i + 1 < count && lenAt + 2 <= chunk.size()) len = std::min<size_t>(len, Be16(&chunk[lenAt]));
                    lenAt += 2;
                    const uint8_t* p = at < chunk.size() ? chunk.data() + at : nullptr;
                    parts[i] = {0, static_cast<WORD>(p ? len : 0), const_cast<uint8_t*>(p)};
                    at += p ? len : 0;
                }
                uiHREWrite(handle.get(), parts, static_cast<DWORD>(count));
                break;
            }
            case kDelete: {
                DWORD id = 0;
                // Big-endian; a short chunk gives a smaller number, an empty one id 0.
                for (size_t i = 0; i < std::min<size_t>(4, chunk.size()); ++i) id = id << 8 | chunk[i];
                uiHREDelete(handle.get(), id);
                break;
            }
            case kExecute:
                if (tag & 4) {
                    // The caller's directory replaces the handle's for this run.
                    auto* dir = new HRE_RESDIR_SLOT[HRE_RESOURCE_SLOTS]();
                    HRE_PART part{0, static_cast<WORD>(chunk.size()), const_cast<uint8_t*>(chunk.data())};
                    HRE_RPL_NODE node{nullptr, &part, 1};
                    uiHREExecuteRPL(handle.get(), dir, &node, band.Bitmap());
                    delete[] dir;
                    ++out.executions;
                    out.bandIntact = out.bandIntact && band.Intact();
                } else {
                    execute();
                }
                break;
        }
    }
    // Runs blocks written after the last execute chunk, so once the handle is open there is at
    // least one execution.
    execute();
    return out;
}

InputBuilder::InputBuilder(uint8_t widthMinusOne, uint8_t heightSelector) : bytes_{widthMinusOne, heightSelector} {}

// bytes may hold at most 65535 entries, as the length field keeps only 16 bits while the whole
// vector is appended.
InputBuilder& InputBuilder::Chunk(uint8_t tag, const std::vector<uint8_t>& bytes) {
    bytes_.push_back(tag);
    bytes_.push_back(static_cast<uint8_t>(bytes.size() >> 8));
    bytes_.push_back(static_cast<uint8_t>(bytes.size()));
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    return *this;
}

}  // namespace rfuzz

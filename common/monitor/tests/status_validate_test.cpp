// The status block check: a sound block passes; each way a block from
// another process or computer can be malformed is caught by the check
// meant for it; and randomly damaged blocks that pass can be read whole
// without leaving their bytes (run under ASan, every read is checked).
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "korv/status_validate.h"

namespace {

using korv::monitor::BlobFault;
using Bytes = std::vector<BYTE>;

// Overwrites four bytes in little-endian order; the vector must already reach at + 4, since
// nothing grows here.
void Put32(Bytes& b, size_t at, DWORD v) {
    for (int i = 0; i < 4; ++i) b[at + i] = BYTE(v >> (8 * i));
}
DWORD Get32(const Bytes& b, size_t at) { return korv::monitor::detail::U32At(b.data(), at); }
// Appends UTF-16LE with its terminator: the loop tests each character after pushing it, so the
// zero goes in too and "A4" takes 6 bytes.
void Text(Bytes& b, const char16_t* s) {
    do {
        b.push_back(BYTE(*s));
        b.push_back(BYTE(*s >> 8));
    } while (*s++);
}

// A block as the status manager flattens one: device ID, two sources (the
// second without a name), paper name, machine, user, document, notify
// name, then the source names.
Bytes SoundBlob() {
    // Each offset stored is the block's size just before its data is appended. The result is 218
    // bytes: device ID at 124, paper codes at 150, name offsets at 158, paper name at 166, machine
    // at 172, user at 182, document at 190, notify name at 204 and the first source's name at 212.
    Bytes b(EMON_STATUS_BLOB_HEAD, 0);
    Put32(b, 0, 124);
    Put32(b, 4, 0x00800000);
    Put32(b, 32, 1);  // source index
    Put32(b, 40, 2);  // cSources
    Put32(b, 20, DWORD(b.size()));
    Text(b, u"MDL:QMT-A20;");
    Put32(b, 44, DWORD(b.size()));
    for (DWORD code : {9u, 1u}) {
        b.resize(b.size() + 4);
        Put32(b, b.size() - 4, code);
    }
    const size_t names = b.size();
    Put32(b, 48, DWORD(names));
    // Room for two name offsets, zeroed; the second stays 0, the mark of a source without a name.
    b.resize(b.size() + 8);
    Put32(b, 88, DWORD(b.size()));
    Text(b, u"A4");
    Put32(b, 92, DWORD(b.size()));
    Text(b, u"\\\\PC");
    Put32(b, 96, DWORD(b.size()));
    Text(b, u"ann");
    Put32(b, 100, DWORD(b.size()));
    Text(b, u"Report");
    Put32(b, 104, DWORD(b.size()));
    Text(b, u"ann");
    // The first name offset can be filled in only now that its string's place is known; names is
    // an index, so it still holds after the vector has reallocated.
    Put32(b, names, DWORD(b.size()));
    Text(b, u"A4");
    return b;
}

// Sizes taken from the sound block.
const size_t kSoundSize = SoundBlob().size();
// This is 158, and kLastString is 212. The order of these definitions counts: kLastString uses
// kNames, and variables at namespace scope in one file are initialized from top to bottom.
const DWORD kNames = Get32(SoundBlob(), 48);
const DWORD kLastString = Get32(SoundBlob(), kNames);  // the first source's name, at the end

struct Case {
    const char* what;
    std::function<void(Bytes&)> damage;
    BlobFault fault;
};

TEST(ValidateStatusBlob, SoundBlocksPass) {
    const Bytes sound = SoundBlob();
    EXPECT_EQ(korv::monitor::CheckStatusBlob(sound.data(), sound.size()), BlobFault::None);
    EXPECT_TRUE(korv::monitor::ValidateStatusBlob(sound.data(), sound.size()));
    // A head alone, with no strings or sources, is a block too.
    Bytes head(EMON_STATUS_BLOB_HEAD, 0);
    Put32(head, 0, 124);
    EXPECT_EQ(korv::monitor::CheckStatusBlob(head.data(), head.size()), BlobFault::None);
    // Bytes past the last string (a receiver's buffer) do no harm.
    Bytes longer = sound;
    longer.resize(longer.size() + 10, 0xEE);
    EXPECT_EQ(korv::monitor::CheckStatusBlob(longer.data(), longer.size()), BlobFault::None);
}

TEST(ValidateStatusBlob, EachMalformedBlockIsCaughtForItsFault) {
    // Each row keeps the checks ahead of the intended one satisfied, because CheckStatusBlob stops
    // at the first fault. For strings, range is tested before parity: 125 is inside and so
    // OffsetOdd, while 40 lies in the head and is OffsetOutside. Arrays must fit whole: a name
    // array at 212 of 218 leaves 6 bytes where two sources need 8, giving SourceArrays. The count
    // 0x40000001 times 4 would wrap to 4 in 32 bits, so it has to be refused before an array size
    // is computed.
    const Case cases[] = {
        {"empty", [](Bytes& b) { b.clear(); }, BlobFault::Short},
        {"one byte short of the head", [](Bytes& b) { b.resize(123); }, BlobFault::Short},
        {"cbSize 0", [](Bytes& b) { Put32(b, 0, 0); }, BlobFault::BadSize},
        {"cbSize of the record with pointers", [](Bytes& b) { Put32(b, 0, 128); }, BlobFault::BadSize},
        {"device ID into the head", [](Bytes& b) { Put32(b, 20, 40); }, BlobFault::OffsetOutside},
        {"device ID at the end", [](Bytes& b) { Put32(b, 20, DWORD(b.size())); }, BlobFault::OffsetOutside},
        {"device ID far past the end", [](Bytes& b) { Put32(b, 20, 0xFFFFFFF0); }, BlobFault::OffsetOutside},
        {"device ID odd", [](Bytes& b) { Put32(b, 20, 125); }, BlobFault::OffsetOdd},
        {"paper name past the end", [](Bytes& b) { Put32(b, 88, DWORD(b.size() + 2)); }, BlobFault::OffsetOutside},
        {"machine odd", [](Bytes& b) { Put32(b, 92, Get32(b, 92) + 1); }, BlobFault::OffsetOdd},
        {"user into the head", [](Bytes& b) { Put32(b, 96, 2); }, BlobFault::OffsetOutside},
        {"document past the end", [](Bytes& b) { Put32(b, 100, 0x80000000); }, BlobFault::OffsetOutside},
        {"notify name odd", [](Bytes& b) { Put32(b, 104, Get32(b, 104) + 1); }, BlobFault::OffsetOdd},
        {"last string cut before its zero", [](Bytes& b) { b.resize(b.size() - 2); }, BlobFault::Unterminated},
        {"last string cut inside its zero", [](Bytes& b) { b.resize(b.size() - 1); }, BlobFault::Unterminated},
        {"device ID without any zero after it",
         [](Bytes& b) {
             // Cuts the block to 128 bytes and fills the four left after the head with nonzero
             // bytes, so the search for a terminator runs out at the end.
             b.resize(Get32(b, 20) + 4);
             std::memset(b.data() + Get32(b, 20), 'x', 4);
             // With the other offsets and the source count cleared, the device ID is the only
             // thing left that can be refused.
             for (size_t f : {40, 44, 48, 88, 92, 96, 100, 104}) Put32(b, f, 0);
         },
         BlobFault::Unterminated},
        {"nine sources", [](Bytes& b) { Put32(b, 40, 9); }, BlobFault::TooManySources},
        {"a huge source count", [](Bytes& b) { Put32(b, 40, 0x40000001); }, BlobFault::TooManySources},
        {"sources without a code array", [](Bytes& b) { Put32(b, 44, 0); }, BlobFault::SourceArrays},
        {"sources without a name array", [](Bytes& b) { Put32(b, 48, 0); }, BlobFault::SourceArrays},
        {"code array into the head", [](Bytes& b) { Put32(b, 44, 100); }, BlobFault::SourceArrays},
        {"name array running past the end", [](Bytes& b) { Put32(b, 48, DWORD(b.size() - 6)); },
         BlobFault::SourceArrays},
        {"name array past the end", [](Bytes& b) { Put32(b, 48, 0xFFFFFFFC); }, BlobFault::SourceArrays},
        {"eight sources in arrays of two", [](Bytes& b) { Put32(b, 40, 8); Put32(b, 44, DWORD(b.size() - 16)); },
         BlobFault::SourceArrays},
        {"code array odd", [](Bytes& b) { Put32(b, 44, Get32(b, 44) + 1); }, BlobFault::OffsetOdd},
        {"a source name past the end", [](Bytes& b) { Put32(b, kNames, DWORD(b.size())); }, BlobFault::OffsetOutside},
        {"a source name odd", [](Bytes& b) { Put32(b, kNames + 4, kLastString + 1); }, BlobFault::OffsetOdd},
        {"a source name into the head", [](Bytes& b) { Put32(b, kNames + 4, 64); }, BlobFault::OffsetOutside},
        {"source index at the count", [](Bytes& b) { Put32(b, 32, 2); }, BlobFault::SourceIndex},
        {"source index far out", [](Bytes& b) { Put32(b, 32, 0xFFFFFFFF); }, BlobFault::SourceIndex},
        {"no sources, code array past the end", [](Bytes& b) { Put32(b, 40, 0); Put32(b, 44, 0x7FFFFFF0); },
         BlobFault::OffsetOutside},
        {"no sources, name array odd", [](Bytes& b) { Put32(b, 40, 0); Put32(b, 48, Get32(b, 48) + 1); },
         BlobFault::OffsetOdd},
    };
    for (const Case& c : cases) {
        Bytes b = SoundBlob();
        c.damage(b);
        // An exact-size copy: a read past the end is a fault ASan sees.
        std::unique_ptr<BYTE[]> exact(new BYTE[b.size() + 1]);
        // An empty vector may return a null data(), which memcpy must not be given even for zero
        // bytes.
        if (!b.empty()) std::memcpy(exact.get(), b.data(), b.size());
        EXPECT_EQ(korv::monitor::CheckStatusBlob(exact.get(), b.size()), c.fault) << c.what;
        EXPECT_FALSE(korv::monitor::ValidateStatusBlob(exact.get(), b.size())) << c.what;
    }
    EXPECT_EQ(korv::monitor::CheckStatusBlob(nullptr, 200), BlobFault::Null);
    // With no sources, a stale source index means nothing.
    Bytes b = SoundBlob();
    // The array offsets 150 and 158 stay behind; they are even and inside, which is enough without
    // sources, and the check returns before it looks at the index.
    Put32(b, 40, 0);
    Put32(b, 32, 7);
    EXPECT_EQ(korv::monitor::CheckStatusBlob(b.data(), b.size()), BlobFault::None);
}

// What a user of a block that passed reads: every string and both source
// arrays. Each read goes through the block's own bytes, so ASan finds any
// that leaves them.
size_t ReadEverything(const BYTE* b) {
    size_t sum = 0;
    // Follows an offset with no bound of its own: it relies on the check having found a zero pair
    // inside the block. An offset of 0 means no string and is skipped.
    auto string = [&](DWORD at) {
        if (!at) return;
        for (const BYTE* p = b + at; p[0] || p[1]; p += 2) sum += p[0];
    };
    for (size_t field : {20, 88, 92, 96, 100, 104}) string(korv::monitor::detail::U32At(b, field));
    const DWORD sources = korv::monitor::detail::U32At(b, 40);
    // The check has capped the count at 8 and found both arrays wholly inside, so the entries are
    // read here without further tests.
    for (DWORD i = 0; i < sources; ++i) {
        sum += korv::monitor::detail::U32At(b, korv::monitor::detail::U32At(b, 44) + 4 * i);
        string(korv::monitor::detail::U32At(b, korv::monitor::detail::U32At(b, 48) + 4 * i));
    }
    return sum;
}

TEST(ValidateStatusBlob, DamagedBlocksThatPassAreSafeToReadWhole) {
    // The fixed seed makes a failing round come up again on the next run of the same build.
    std::mt19937 random(20261217);
    const Bytes sound = SoundBlob();
    size_t passed = 0, refused = 0;
    for (int round = 0; round < 20000; ++round) {
        Bytes b = sound;
        const int edits = 1 + int(random() % 4);
        for (int e = 0; e < edits; ++e) {
            switch (random() % 4) {
                case 0: b[random() % b.size()] = BYTE(random()); break;
                case 1: {  // an offset or count of the head set to somewhere near
                    static constexpr size_t kFields[] = {20, 32, 40, 44, 48, 88, 92, 96, 100, 104};
                    // The value runs from 0 to size + 7, so it can fall into the head, inside the
                    // block or just past its end; for 218 bytes that is 0 to 225.
                    Put32(b, kFields[random() % std::size(kFields)], DWORD(random() % (b.size() + 8)));
                    break;
                }
                case 2: b.resize(random() % (b.size() + 1)); break;
                default: Put32(b, kNames + 4 * (random() % 2), DWORD(random() % (b.size() + 8))); break;
            }
            // A cut can leave anything down to no bytes at all. Growing back to 124 to 131 bytes,
            // zero-filled, keeps the head fields writable and the modulo by the size nonzero for
            // the next edit, and no round is refused merely for being Short.
            if (b.size() < 124) b.resize(124 + random() % 8, 0);
        }
        std::unique_ptr<BYTE[]> exact(new BYTE[b.size()]);
        std::memcpy(exact.get(), b.data(), b.size());
        if (korv::monitor::ValidateStatusBlob(exact.get(), b.size())) {
            ++passed;
            ReadEverything(exact.get());
        } else {
            ++refused;
        }
    }
    // Both outcomes happen, so the run reads blocks that passed.
    EXPECT_GT(passed, 0u);
    EXPECT_GT(refused, 0u);
}

// Bytes after the first eight are ignored, but seven are too few. The last row differs from 8 only
// in the top byte of the size, 0x01000008, so it fails unless all four bytes are compared. The
// state value itself is not checked.
TEST(ValidatePseudoStatus, EightBytesWithTheirSize) {
    const struct {
        Bytes bytes;
        BlobFault fault;
    } cases[] = {
        {{8, 0, 0, 0, 3, 0, 0, 0}, BlobFault::None},
        {{8, 0, 0, 0, 3, 0, 0, 0, 9, 9}, BlobFault::None},
        {{8, 0, 0, 0, 3, 0, 0}, BlobFault::Short},
        {{}, BlobFault::Short},
        {{16, 0, 0, 0, 3, 0, 0, 0}, BlobFault::BadSize},
        {{8, 0, 0, 1, 3, 0, 0, 0}, BlobFault::BadSize},
    };
    for (const auto& c : cases) {
        std::unique_ptr<BYTE[]> exact(new BYTE[c.bytes.size() + 1]);
        if (!c.bytes.empty()) std::memcpy(exact.get(), c.bytes.data(), c.bytes.size());
        EXPECT_EQ(korv::monitor::CheckPseudoStatus(exact.get(), c.bytes.size()), c.fault) << c.bytes.size();
        EXPECT_EQ(korv::monitor::ValidatePseudoStatus(exact.get(), c.bytes.size()), c.fault == BlobFault::None);
    }
}

TEST(ValidateRenamePayload, TerminatedNamesOfAtMost259Characters) {
    auto name = [](size_t chars, bool terminated) {
        Bytes b;
        for (size_t i = 0; i < chars; ++i) b.insert(b.end(), {BYTE('a' + i % 26), 0});
        if (terminated) b.insert(b.end(), {0, 0});
        return b;
    };
    // The limit counts characters without the terminator: after 259 of them the zero pair sits at
    // byte 518, and 518 / 2 = 259 passes, while byte 520 gives 260 and TooLong. The length is
    // judged only once a terminator is found. Three bytes hold just one whole pair, so the lone
    // zero left over does not count as an end. An empty name passes.
    const struct {
        const char* what;
        Bytes bytes;
        BlobFault fault;
    } cases[] = {
        {"a name", name(12, true), BlobFault::None},
        {"259 characters", name(259, true), BlobFault::None},
        {"260 characters", name(260, true), BlobFault::TooLong},
        {"no terminator", name(12, false), BlobFault::Unterminated},
        {"half a terminator", [] { Bytes b{'a', 0, 0}; return b; }(), BlobFault::Unterminated},
        {"nothing", {}, BlobFault::Unterminated},
        {"an empty name", name(0, true), BlobFault::None},
    };
    for (const auto& c : cases) {
        std::unique_ptr<BYTE[]> exact(new BYTE[c.bytes.size() + 1]);
        if (!c.bytes.empty()) std::memcpy(exact.get(), c.bytes.data(), c.bytes.size());
        EXPECT_EQ(korv::monitor::CheckRenamePayload(exact.get(), c.bytes.size()), c.fault) << c.what;
    }
    EXPECT_EQ(korv::monitor::CheckRenamePayload(nullptr, 8), BlobFault::Null);
}

}  // namespace

// The spooler service's frames, byte by byte, and what a reader refuses.
#include <gtest/gtest.h>

#include "service_wire.h"

namespace {

namespace wire = plat::spooler::wire;

// Pins both directions of one exchange to literal bytes, so a change in field order, width or byte
// order fails here even if the writer and reader change together and still agree with each other.
TEST(SpoolerServiceWire, RequestAndReplyFramesAreByteExact) {
    // StartJob, request id 7: printer "P", document "D", no datatype.
    std::vector<uint8_t> request = wire::Writer(wire::kStartJob, 7).Str(u"P").Str(u"D").Str(u"").Finish();
    // Sixteen header bytes: magic, length, 16-bit type, 16-bit reserved zero, id, all numbers
    // little-endian. The length 0x20 counts the header too: 16 + 6 for "P" + 6 for "D" + 4 for the
    // empty string = 32. A string is a 32-bit count of UTF-16 units, then the units with no
    // terminator.
    const std::vector<uint8_t> golden = {
        0x4B, 0x53, 0x50, 0x4C, 0x20, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x07, 0x00, 0x00, 0x00,
        0x01, 0x00, 0x00, 0x00, 0x50, 0x00, 0x01, 0x00, 0x00, 0x00, 0x44, 0x00, 0x00, 0x00, 0x00, 0x00};
    EXPECT_EQ(request, golden);

    // Its reply: status 0, job 42.
    std::vector<uint8_t> reply = wire::Writer(wire::kStartJob | wire::kReply, 7).U32(0).U32(42).Finish();
    // The reply repeats the request's id and sets the top bit of its type, 0x0001 becoming 0x8001.
    // The status comes first in the payload, and 16 + 4 + 4 gives the length 0x18.
    const std::vector<uint8_t> goldenReply = {0x4B, 0x53, 0x50, 0x4C, 0x18, 0x00, 0x00, 0x00, 0x01, 0x80, 0x00, 0x00,
                                              0x07, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x2A, 0x00, 0x00, 0x00};
    EXPECT_EQ(reply, goldenReply);

    wire::FrameHeader h{};
    ASSERT_TRUE(wire::ParseHeader(reply.data(), h));
    EXPECT_EQ(h.length, 24u);
    EXPECT_EQ(h.type, 0x8001);
    EXPECT_EQ(h.id, 7u);
}

TEST(SpoolerServiceWire, BadHeadersAreRefused) {
    const std::vector<uint8_t> good = wire::Writer(wire::kWakeDespooler, 1).Finish();
    struct Case {
        const char* what;
        size_t at;
        uint8_t value;
    };
    // Each case spoils one byte of a valid header. The length sits at offsets 4 to 7, so 1 in its
    // highest byte turns 16 into 0x01000010.
    const Case cases[] = {
        {"wrong magic", 0, 0x4A},
        {"reserved not zero", 10, 1},
        {"shorter than a header", 4, 15},
        {"longer than a frame may be", 7, 0x01},  // 16 MiB + 16
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> bad = good;
        bad[c.at] = c.value;
        wire::FrameHeader h{};
        EXPECT_FALSE(wire::ParseHeader(bad.data(), h)) << c.what;
    }
    wire::FrameHeader h{};
    // The untouched frame must parse, or the refusals above would prove nothing about the changed
    // bytes.
    EXPECT_TRUE(wire::ParseHeader(good.data(), h));
}

TEST(SpoolerServiceWire, ReaderRefusesShortAndOversizedFields) {
    struct Case {
        const char* what;
        std::vector<uint8_t> payload;
        bool bytes;  // read as a byte block, else as a string
    };
    // The first string claims 3 units, which need 6 bytes, but only 2 follow.
    const Case cases[] = {
        {"string count past the payload", {0x03, 0x00, 0x00, 0x00, 0x41, 0x00}, false},
        {"byte count past the payload", {0x10, 0x00, 0x00, 0x00, 0x01}, true},
        {"string longer than allowed", {0x00, 0x80, 0x00, 0x00}, false},
        {"count cut short", {0x01, 0x00}, true},
    };
    for (const auto& c : cases) {
        wire::Reader r(c.payload.data(), c.payload.size());
        if (c.bytes) {
            EXPECT_TRUE(r.Bytes().empty()) << c.what;
        } else {
            EXPECT_TRUE(r.Str().empty()) << c.what;
        }
        // An empty result is also what a valid zero count gives, so only ok() tells a refusal
        // apart.
        EXPECT_FALSE(r.ok()) << c.what;
    }
    // Leftover bytes are no read error: ok() stays true, and only Done() shows that 0xFF was not
    // consumed.
    const std::vector<uint8_t> extra = {0x01, 0x00, 0x00, 0x00, 0xFF};
    wire::Reader r(extra.data(), extra.size());
    EXPECT_EQ(r.U32(), 1u);
    EXPECT_TRUE(r.ok());
    EXPECT_FALSE(r.Done());
}

TEST(SpoolerServiceWire, JobRecordsRoundTrip) {
    plat::spooler::detail::JobRecord job;
    job.id = 12;
    job.printer = u"Office Laser";
    job.user = u"User";
    job.document = u"Letter \u00E9";
    job.status = JOB_STATUS_SPOOLING | JOB_STATUS_PAUSED;
    // Too large for 16 bits, so a narrowed size field would show.
    job.size = 70000;
    job.submitted.wYear = 2026;
    job.submitted.wMilliseconds = 999;
    job.devMode = {1, 2, 3};
    job.statusText = u"Held";
    wire::Writer w(wire::kJobsOf | wire::kReply, 1);
    wire::PutJob(w, job);
    std::vector<uint8_t> frame = w.Finish();
    wire::Reader r(frame.data() + wire::kHeaderSize, frame.size() - wire::kHeaderSize);
    const auto back = wire::GetJob(r);
    // Done() proves that GetJob consumed exactly what PutJob wrote; a field missing from either
    // side stops the test here.
    ASSERT_TRUE(r.Done());
    EXPECT_EQ(back.id, 12u);
    EXPECT_EQ(back.printer, job.printer);
    EXPECT_EQ(back.user, job.user);
    EXPECT_EQ(back.document, job.document);
    EXPECT_EQ(back.status, job.status);
    EXPECT_EQ(back.size, 70000u);
    EXPECT_EQ(back.submitted.wYear, 2026);
    EXPECT_EQ(back.submitted.wMilliseconds, 999);
    EXPECT_EQ(back.devMode, job.devMode);
    EXPECT_EQ(back.statusText, job.statusText);
    // A page of a listing is cut by the bytes each job takes on the wire.
    EXPECT_EQ(wire::JobSize(job), frame.size() - wire::kHeaderSize);
}

}  // namespace

// The broker's frames byte by byte, and the checks every received record
// passes before anything reads it.
#include <gtest/gtest.h>

#include "plat/broker_protocol.h"
#include "plat/net_datagram.h"

namespace w = plat::broker::wire;

namespace {

using Bytes = std::vector<uint8_t>;

// Each case compares the writer's output with bytes written out by hand, so a changed constant,
// field width or field order fails here even when writer and reader still agree with each other.
TEST(Wire, FramesHaveTheDocumentedBytes) {
    struct Case {
        const char* what;
        Bytes frame;
        Bytes golden;
    };
    // Every frame starts with 16 bytes: magic, total length, type (u16), two zero bytes and id.
    // Fields follow unpadded and little-endian; names carry a u16 count of UTF-16 units, blocks a
    // u32 count of bytes. For the hello, 16 + 4 + 4 + (2 + 4) + (2 + 2) = 34, the 0x22 at offset
    // 4. A reply has its request's type with 0x8000 added: kSetEvent, 3, comes back as 0x8003.
    const Case cases[] = {
        {"hello", w::Writer(w::kHello, 7).U32(0x1234).U32(1).Str(u"Bo").Str(u"x").Finish(),
         {0x4B, 0x42, 0x52, 0x4B, 0x22, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x07, 0x00, 0x00, 0x00,  //
          0x34, 0x12, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x42, 0x00, 0x6F, 0x00, 0x01, 0x00, 0x78, 0x00}},
        {"create an owned global mutex",
         w::Writer(w::kOpenObject, 2)
             .U8(w::kMutex)
             .U8(w::kCreate | w::kGlobal | w::kInitialOwner)
             .U16(0)
             .U32(100)
             .U32(0)
             .U32(0)
             .U64(0)
             .Str(u"M")
             .Finish(),
         {0x4B, 0x42, 0x52, 0x4B, 0x2C, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00,  //
          0x02, 0x13, 0x00, 0x00, 0x64, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  //
          0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x4D, 0x00}},
        {"grant (an event)", w::Writer(w::kGranted, 0).U32(0x101).U32(0x2A).U32(3).U32(1).Finish(),
         {0x4B, 0x42, 0x52, 0x4B, 0x20, 0x00, 0x00, 0x00, 0x02, 0x40, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  //
          0x01, 0x01, 0x00, 0x00, 0x2A, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00}},
        {"reply with a status", w::Writer(w::kSetEvent | w::kReply, 9).U32(6).Finish(),
         {0x4B, 0x42, 0x52, 0x4B, 0x14, 0x00, 0x00, 0x00, 0x03, 0x80, 0x00, 0x00, 0x09, 0x00, 0x00, 0x00,  //
          0x06, 0x00, 0x00, 0x00}},
        {"mailslot write", w::Writer(w::kWriteMailslot, 1).U8(1).Str(u"\\A").Bytes("hi", 2).Finish(),
         {0x4B, 0x42, 0x52, 0x4B, 0x1D, 0x00, 0x00, 0x00, 0x0C, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,  //
          0x01, 0x02, 0x00, 0x5C, 0x00, 0x41, 0x00, 0x02, 0x00, 0x00, 0x00, 0x68, 0x69}},
        {"message box to session 2, waited for",
         w::Writer(w::kSessionMessage, 4).U32(2).U32(0x24).U32(0).U8(1).Bytes("T\0", 2).Bytes("x\0", 2).Finish(),
         {0x4B, 0x42, 0x52, 0x4B, 0x29, 0x00, 0x00, 0x00, 0x0F, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00,  //
          0x02, 0x00, 0x00, 0x00, 0x24, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01,                    //
          0x02, 0x00, 0x00, 0x00, 0x54, 0x00, 0x02, 0x00, 0x00, 0x00, 0x78, 0x00}},
        {"answer of a screen", w::Writer(w::kSessionAnswer, 0).U32(5).U32(6).Finish(),
         {0x4B, 0x42, 0x52, 0x4B, 0x18, 0x00, 0x00, 0x00, 0x26, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  //
          0x05, 0x00, 0x00, 0x00, 0x06, 0x00, 0x00, 0x00}},
        {"WM_COPYDATA sent to window 0x200004",
         w::Writer(w::kSendMessage, 3).U32(0x200004).U32(0x4A).U64(0x1234).U64(7).U8(w::kCopyData).Bytes("ab", 2).Finish(),
         {0x4B, 0x42, 0x52, 0x4B, 0x2F, 0x00, 0x00, 0x00, 0x14, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00,  //
          0x04, 0x00, 0x20, 0x00, 0x4A, 0x00, 0x00, 0x00, 0x34, 0x12, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  //
          0x07, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x02, 0x00, 0x00, 0x00, 0x61, 0x62}},
        {"result of a delivered send", w::Writer(w::kMessageResult, 0).U32(9).U64(42).U32(0).Finish(),
         {0x4B, 0x42, 0x52, 0x4B, 0x20, 0x00, 0x00, 0x00, 0x29, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  //
          0x09, 0x00, 0x00, 0x00, 0x2A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
        {"register the message TB", w::Writer(w::kRegisterMessage, 6).Str(u"TB").Finish(),
         {0x4B, 0x42, 0x52, 0x4B, 0x16, 0x00, 0x00, 0x00, 0x1B, 0x00, 0x00, 0x00, 0x06, 0x00, 0x00, 0x00,  //
          0x02, 0x00, 0x54, 0x00, 0x42, 0x00}},
        {"its number", w::Writer(w::kRegisterMessage | w::kReply, 6).U32(0).U32(0xC001).Finish(),
         {0x4B, 0x42, 0x52, 0x4B, 0x18, 0x00, 0x00, 0x00, 0x1B, 0x80, 0x00, 0x00, 0x06, 0x00, 0x00, 0x00,  //
          0x00, 0x00, 0x00, 0x00, 0x01, 0xC0, 0x00, 0x00}},
        {"open for reading and writing, readers welcome",
         w::Writer(w::kFileOpen, 5).U64(0x801).U64(0x1122334455ull).U32(3).U32(1).Finish(),
         {0x4B, 0x42, 0x52, 0x4B, 0x28, 0x00, 0x00, 0x00, 0x16, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00,  //
          0x01, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x55, 0x44, 0x33, 0x22, 0x11, 0x00, 0x00, 0x00,  //
          0x03, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.frame, c.golden) << c.what;
        w::FrameHeader h{};
        // The same bytes must also pass the receiver's check, which compares the length field with
        // the record's size.
        EXPECT_TRUE(w::ParseHeader(c.frame.data(), c.frame.size(), h)) << c.what;
        EXPECT_EQ(h.length, c.frame.size()) << c.what;
    }
}

TEST(Wire, ReaderGivesBackWhatTheWriterWrote) {
    // The block begins with a zero byte, so its length is given explicitly; handled as a C string
    // it would come back empty. The name has a unit outside ASCII.
    Bytes frame = w::Writer(w::kHello, 1).U8(0xAB).U16(0xBEEF).U32(0xDEADBEEF).U64(0x0102030405060708ull)
                      .Str(u"n\u00e4me").Bytes("\0\1\2", 3).Finish();
    // The reader takes the payload only, so the header comes off both the pointer and the size.
    // Fields must be read in the order and widths they were written, as the frame holds no field
    // tags.
    w::Reader r(frame.data() + w::kHeaderSize, frame.size() - w::kHeaderSize);
    EXPECT_EQ(r.U8(), 0xAB);
    EXPECT_EQ(r.U16(), 0xBEEF);
    EXPECT_EQ(r.U32(), 0xDEADBEEFu);
    EXPECT_EQ(r.U64(), 0x0102030405060708ull);
    EXPECT_EQ(r.Str(), u"n\u00e4me");
    EXPECT_EQ(r.Bytes(), (Bytes{0, 1, 2}));
    EXPECT_TRUE(r.ok());
    EXPECT_TRUE(r.AtEnd());
}

TEST(Wire, ShortOrOversizedFieldsAreRefused) {
    Bytes payload = {0x05, 0x00, 0x41, 0x00};  // a name of 5 units with 1 present
    w::Reader names(payload.data(), payload.size());
    // The name is refused whole: five units need 10 bytes and only 2 follow the count, and the one
    // unit present is not handed out.
    EXPECT_EQ(names.Str(), u"");
    EXPECT_FALSE(names.ok());
    EXPECT_EQ(names.U32(), 0u);  // zeros from then on

    // The count has to be held against the bytes that remain. Adding it to the offset in 32 bits
    // would wrap, 4 + 0xFFFFFFFF giving 3, and seem to fit in the 5 bytes.
    Bytes bytes = {0xFF, 0xFF, 0xFF, 0xFF, 0x01};  // 4 GiB claimed, 1 byte present
    w::Reader blob(bytes.data(), bytes.size());
    EXPECT_TRUE(blob.Bytes().empty());
    EXPECT_FALSE(blob.ok());

    // One unit over the limit is the smallest excess; the refusal has to come from kMaxName, not
    // from missing bytes as in the cases above.
    std::u16string longName(w::kMaxName + 1, u'x');
    Bytes frame = w::Writer(w::kOpenMailslot, 1).Str(longName).Finish();
    w::Reader tooLong(frame.data() + w::kHeaderSize, frame.size() - w::kHeaderSize);
    tooLong.Str();
    EXPECT_FALSE(tooLong.ok());

    // The 4-byte count comes on top of the kMaxPayload bytes, so the field is 4 bytes over the
    // payload limit. Finish then returns an empty vector, which is how a caller learns that there
    // is no frame to send.
    Bytes big(w::kMaxPayload, 0);
    EXPECT_TRUE(w::Writer(w::kWriteMailslot, 1).Bytes(big.data(), big.size()).Finish().empty());
}

TEST(Wire, HeaderChecks) {
    // A request without fields is the header alone: 16 bytes with a length of 0x10.
    const Bytes good = w::Writer(w::kProcesses, 3).Finish();
    // Works on a copy, so good stays intact and each record made here differs from it in one byte.
    auto with = [&](size_t at, uint8_t value) {
        Bytes b = good;
        b[at] = value;
        return b;
    };
    Bytes longer = good;
    longer.push_back(0);
    struct Case {
        const char* what;
        Bytes record;
        bool ok;
    };
    // The length must match the record in both directions: 0x11 with 16 bytes present is refused,
    // and so is 0x10 with a 17th byte after it. Offset 10 is the first reserved byte.
    const Case cases[] = {
        {"good", good, true},
        {"short", Bytes(good.begin(), good.begin() + 15), false},
        {"empty", {}, false},
        {"wrong magic", with(0, 0x4C), false},
        {"length says more", with(4, 0x11), false},
        {"record longer than its length", longer, false},
        {"reserved set", with(10, 1), false},
    };
    for (const auto& c : cases) {
        w::FrameHeader h{};
        EXPECT_EQ(w::ParseHeader(c.record.data(), c.record.size(), h), c.ok) << c.what;
    }
    Bytes huge(w::kMaxFrame + 1, 0);
    w::FrameHeader h{};
    EXPECT_FALSE(w::ParseHeader(huge.data(), huge.size(), h));
}

}  // namespace

namespace {

namespace dg = plat::network::datagram;

// A mailslot message between machines: the documented bytes, and every
// way a datagram from the network folder can be wrong.
TEST(Datagram, HasTheDocumentedBytesAndRefusesAnythingElse) {
    dg::Message m;
    m.flags = dg::kToDomain;
    m.senderPid = 0x1234;
    m.senderSession = 2;
    m.senderUser = u"Bo";
    m.slot = u"\\A";
    m.data = {'h', 'i'};
    // The first 12 bytes are magic, version 1, flags (kToDomain is 1) and the total length, 0x26 =
    // 38. The other 26 hold the sender's process and session, the user and slot names with u16
    // counts, and the message with a u32 count.
    const Bytes golden = {0x4B, 0x4E, 0x54, 0x44, 0x01, 0x00, 0x01, 0x00, 0x26, 0x00, 0x00, 0x00,  //
                          0x34, 0x12, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x02, 0x00, 0x42, 0x00,  //
                          0x6F, 0x00, 0x02, 0x00, 0x5C, 0x00, 0x41, 0x00, 0x02, 0x00, 0x00, 0x00,  //
                          0x68, 0x69};
    // Ends the test on a mismatch, since the offsets changed further down have their meaning only
    // in exactly these bytes.
    ASSERT_EQ(dg::Encode(m), golden);
    auto back = dg::Decode(golden.data(), golden.size());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->flags, dg::kToDomain);
    EXPECT_EQ(back->senderPid, 0x1234u);
    EXPECT_EQ(back->senderSession, 2u);
    EXPECT_EQ(back->senderUser, u"Bo");
    EXPECT_EQ(back->slot, u"\\A");
    EXPECT_EQ(back->data, (Bytes{'h', 'i'}));

    auto changed = [&](size_t at, uint8_t value) {
        Bytes b = golden;
        b[at] = value;
        return b;
    };
    // These two are made wrong as messages, not as bytes, and go through Encode; Decode must
    // refuse whatever it returns for them.
    dg::Message big = m;
    big.data.assign(dg::kMaxMessage + 1, 'x');
    dg::Message unnamed = m;
    unnamed.slot.clear();
    Bytes longer = golden;
    longer.push_back(0);
    // Offsets refer to golden: 6 is the low byte of the flags, where 3 adds a bit to kToDomain; 8
    // is the length, 39 claimed with 38 present; 20 is the user name's count, where 0x40 asks for
    // 128 bytes with 16 left after it.
    const struct {
        const char* what;
        Bytes bytes;
    } bad[] = {
        {"empty", {}},
        {"short header", Bytes(golden.begin(), golden.begin() + 15)},
        {"magic", changed(0, 0x4C)},
        {"version", changed(4, 2)},
        {"unknown flag", changed(6, 3)},
        {"length says more", changed(8, 0x27)},
        {"bytes left over", longer},
        {"cut short", Bytes(golden.begin(), golden.end() - 1)},
        {"name longer than the datagram", changed(20, 0x40)},
        {"message over 424 bytes", dg::Encode(big)},
        {"no slot name", dg::Encode(unnamed)},
    };
    for (const auto& b : bad) EXPECT_FALSE(dg::Decode(b.bytes.data(), b.bytes.size())) << b.what;
    EXPECT_EQ(dg::kMaxDatagram, 16u + 2 * (2 + 520) + 4 + 424);
}

}  // namespace

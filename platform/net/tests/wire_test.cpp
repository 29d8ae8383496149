// The RPC wire byte by byte: PDUs (golden bytes), fragments, identity
// tickets, the NDR primitives and what they refuse.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "plat/rpc.h"

namespace {

using namespace plat::rpc;
using Bytes = std::vector<uint8_t>;

// The first three GUID fields go on the wire low byte first and the last eight bytes in order, so
// 0x84387360 becomes 60 73 38 84. The version 1.0 follows as two 16-bit numbers, which makes a
// syntax id 20 bytes long.
const SyntaxId kSmRpc{{0x84387360, 0x8D05, 0x11D1, {0x80, 0xED, 0x00, 0x00, 0x1B, 0x4A, 0xC1, 0x3D}}, 1, 0};

const Bytes kSmRpcSyntax = {0x60, 0x73, 0x38, 0x84, 0x05, 0x8D, 0xD1, 0x11, 0x80, 0xED,
                            0x00, 0x00, 0x1B, 0x4A, 0xC1, 0x3D, 0x01, 0x00, 0x00, 0x00};
const Bytes kNdrSyntax = {0x04, 0x5D, 0x88, 0x8A, 0xEB, 0x1C, 0xC9, 0x11, 0x9F, 0xE8,
                          0x08, 0x00, 0x2B, 0x10, 0x48, 0x60, 0x02, 0x00, 0x00, 0x00};

// Joins the parts in order, so an expected PDU can be written as header, body and syntaxes on
// lines of their own.
Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST(RpcWire, BindWithAndWithoutTicket) {
    wire::Bind bind;
    bind.callId = 1;
    bind.abstract = kSmRpc;
    bind.transfer = kNdr20;
    // The length at offset 8 is 0x48 = 72: 16 bytes of common header, 16 up to the end of the
    // context's own header, and two syntaxes of 20 each. B8 10 is the fragment limit of 4280, sent
    // once for each direction.
    Bytes plain = Cat({{0x05, 0x00, 0x0B, 0x03, 0x10, 0x00, 0x00, 0x00, 0x48, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00},
                       {0xB8, 0x10, 0xB8, 0x10, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00},
                       kSmRpcSyntax,
                       kNdrSyntax});
    EXPECT_EQ(wire::Encode(bind), plain);

    wire::Ticket t;
    for (int i = 0; i < 16; ++i) t.id[i] = uint8_t(i);
    t.computer = u"AB";
    // The ticket takes 24 bytes: version and name count (4), the id (16) and two UTF-16 units (4).
    // The count is in units and no NUL is sent.
    bind.auth = wire::Auth{RPC_C_AUTHN_WINNT, RPC_C_AUTHN_LEVEL_CONNECT, wire::EncodeTicket(t)};
    Bytes authed = plain;
    authed[8] = 0x68;   // 72 + 8 + 24
    // The auth length covers the value alone, while the fragment length also includes the 8-byte
    // trailer in front of it.
    authed[10] = 0x18;  // auth value of 24 bytes
    // The trailer holds type, level and a pad count. That count is 0 here because the body already
    // ends at 72, a multiple of 4.
    authed = Cat({authed,
                  {0x0A, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
                  {0x01, 0x00, 0x02, 0x00, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0x41, 0x00, 0x42, 0x00}});
    EXPECT_EQ(wire::Encode(bind), authed);

    auto back = wire::DecodeBind(authed);
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->abstract == kSmRpc);
    EXPECT_TRUE(back->transfer == kNdr20);
    ASSERT_TRUE(back->auth);
    EXPECT_EQ(back->auth->level, RPC_C_AUTHN_LEVEL_CONNECT);
    auto ticket = wire::DecodeTicket(back->auth->value);
    ASSERT_TRUE(ticket);
    EXPECT_EQ(ticket->computer, u"AB");
    EXPECT_EQ(ticket->id[15], 15);
    // An auth length of zero must decode to no auth at all, not to an empty value.
    auto none = wire::DecodeBind(plain);
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->auth);
}

TEST(RpcWire, AckNakFaultRequestResponse) {
    wire::BindAck ack;
    ack.callId = 1;
    ack.assocGroup = 0x12345;
    // The address is sent with its NUL, so its length is 5. It ends at offset 31, and one pad byte
    // brings the result list to the 4-byte boundary at 32.
    ack.secondaryAddress = "1000";
    ack.transfer = kNdr20;
    EXPECT_EQ(wire::Encode(ack),
              Cat({{0x05, 0x00, 0x0C, 0x03, 0x10, 0x00, 0x00, 0x00, 0x3C, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00},
                   {0xB8, 0x10, 0xB8, 0x10, 0x45, 0x23, 0x01, 0x00, 0x05, 0x00, '1', '0', '0', '0', 0x00, 0x00},
                   {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
                   kNdrSyntax}));
    auto ackBack = wire::DecodeBindAck(wire::Encode(ack));
    ASSERT_TRUE(ackBack);
    EXPECT_EQ(ackBack->secondaryAddress, "1000");

    // The encoder adds the supported protocol version itself: one entry, 5.0. With the 2-byte
    // reason that makes 16 + 2 + 1 + 2 = 21 bytes, 0x15.
    EXPECT_EQ(wire::Encode(wire::BindNak{3, 0}),
              (Bytes{0x05, 0x00, 0x0D, 0x03, 0x10, 0x00, 0x00, 0x00, 0x15, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00,
                     0x00, 0x00, 0x01, 0x05, 0x00}));

    struct FaultCase {
        RPC_STATUS status;
        Bytes wire;
    };
    // Some statuses travel as they are (1783 is F7 06 00 00), others as a protocol code such as
    // 0x1C010002. StatusOfFault has to undo both kinds, which the round trip below checks.
    for (const auto& c : {FaultCase{RPC_X_BAD_STUB_DATA, {0xF7, 0x06, 0x00, 0x00}},
                          FaultCase{RPC_S_PROCNUM_OUT_OF_RANGE, {0x02, 0x00, 0x01, 0x1C}},
                          FaultCase{RPC_S_UNKNOWN_IF, {0x03, 0x00, 0x01, 0x1C}},
                          FaultCase{RPC_S_ACCESS_DENIED, {0x05, 0x00, 0x00, 0x00}}}) {
        wire::Fault f{2, 0, wire::FaultStatus(c.status)};
        Bytes bytes = Cat({{0x05, 0x00, 0x03, 0x03, 0x10, 0x00, 0x00, 0x00, 0x20, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00},
                           {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
                           c.wire,
                           {0x00, 0x00, 0x00, 0x00}});
        EXPECT_EQ(wire::Encode(f), bytes) << c.status;
        auto back = wire::DecodeFault(bytes);
        ASSERT_TRUE(back);
        EXPECT_EQ(wire::StatusOfFault(back->status), c.status);
    }

    wire::Request request{2, 0, 1, {0xAA, 0xBB, 0xCC, 0xDD}};
    auto frags = wire::Encode(request);
    ASSERT_EQ(frags.size(), 1u);
    // The stub starts after 24 bytes of header, so the length is 24 + 4 = 0x1C. Flags 0x03 mark a
    // fragment that is both first and last.
    EXPECT_EQ(frags[0], (Bytes{0x05, 0x00, 0x00, 0x03, 0x10, 0x00, 0x00, 0x00, 0x1C, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00,
                               0x00, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0xAA, 0xBB, 0xCC, 0xDD}));
    wire::Response response{2, 0, {0x01}};
    auto rfrags = wire::Encode(response);
    ASSERT_EQ(rfrags.size(), 1u);
    EXPECT_EQ(rfrags[0], (Bytes{0x05, 0x00, 0x02, 0x03, 0x10, 0x00, 0x00, 0x00, 0x19, 0x00, 0x00, 0x00, 0x02, 0x00,
                                0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01}));
}

TEST(RpcWire, LongStubDataTravelsInFragments) {
    wire::Request request{7, 0, 1, Bytes(5000)};
    // Neighbouring bytes differ, and the pattern repeats after 256 bytes. The cut at 4256 is no
    // multiple of 256, so fragments joined in the wrong order would not compare equal.
    for (size_t i = 0; i < request.stub.size(); ++i) request.stub[i] = uint8_t(i * 7);
    auto frags = wire::Encode(request);
    ASSERT_EQ(frags.size(), 2u);
    // A full fragment is the 4280 bytes announced in the bind; less the 24-byte header it carries
    // 4256 bytes of stub. The other 744 go into the second one.
    EXPECT_EQ(frags[0].size(), 4280u);
    EXPECT_EQ(frags[0][3], wire::kFirstFrag);
    EXPECT_EQ(frags[1].size(), 24u + 5000 - 4256);
    EXPECT_EQ(frags[1][3], wire::kLastFrag);
    // alloc_hint: what is left from this fragment on
    EXPECT_EQ(frags[0][16] | (frags[0][17] << 8), 5000);
    EXPECT_EQ(frags[1][16] | (frags[1][17] << 8), 744);
    Bytes joined;
    for (const auto& f : frags) {
        auto part = wire::DecodeRequestFragment(f);
        ASSERT_TRUE(part);
        // The operation number is repeated in both fragments, so either can be decoded without the
        // other.
        EXPECT_EQ(part->opnum, 1);
        joined.insert(joined.end(), part->stub.begin(), part->stub.end());
    }
    EXPECT_EQ(joined, request.stub);
}

TEST(RpcWire, MalformedPdusAreRefused) {
    wire::Bind bind;
    bind.abstract = kSmRpc;
    bind.transfer = kNdr20;
    Bytes good = wire::Encode(bind);
    struct Case {
        const char* what;
        size_t at;
        uint8_t value;
    };
    // Each case changes one byte of a valid 72-byte bind, so a refusal can only come from that
    // field. The length is tried one above and one below 0x48, since it has to match the bytes
    // given exactly, and 0x60 claims 96 auth bytes in a PDU of 72.
    for (const auto& c : {Case{"version 4", 0, 4}, Case{"minor 1", 1, 1}, Case{"big-endian data", 4, 0x00},
                          Case{"length too long", 8, 0x49}, Case{"length too short", 8, 0x47},
                          Case{"two contexts", 24, 2}, Case{"no transfer syntax", 30, 0},
                          Case{"auth longer than the PDU", 10, 0x60}}) {
        Bytes bad = good;
        bad[c.at] = c.value;
        EXPECT_FALSE(wire::DecodeBind(bad)) << c.what;
    }
    // The cut at 20 leaves the 16-byte header whole but ends inside the body.
    EXPECT_FALSE(wire::DecodeBind(Bytes(good.begin(), good.begin() + 20)));
    EXPECT_FALSE(wire::DecodeFault(good));  // of another type

    struct TicketCase {
        const char* what;
        Bytes value;
    };
    // The smallest good ticket: version 1, one unit of name, an id of zeros and "A". The variants
    // below each break one thing in it.
    Bytes ticket = {0x01, 0x00, 0x01, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x41, 0x00};
    EXPECT_TRUE(wire::DecodeTicket(ticket));
    Bytes v2 = ticket, noName = ticket, longName = ticket, shortBytes(ticket.begin(), ticket.end() - 1);
    v2[0] = 2;
    noName[2] = 0;
    // Sixteen units would need 32 bytes where only 2 follow the id.
    longName[2] = 16;
    for (const auto& c : {TicketCase{"version 2", v2}, TicketCase{"no computer", noName},
                          TicketCase{"count past the end", longName}, TicketCase{"short", shortBytes}})
        EXPECT_FALSE(wire::DecodeTicket(c.value)) << c.what;
}

TEST(RpcNdr, ArgumentsOfAJobRequest) {
    NdrWriter w;
    w.Long(2048);
    w.Long(7);
    w.WideString(u"AB");
    w.WideString(u"PC");
    // A string is three longs (maximum, offset, actual count) and then its units, with the NUL
    // counted, so "AB" counts 3. Padding is written before the next long, not after the string:
    // the first string is followed by two zero bytes, the last one by none.
    EXPECT_EQ(w.Bytes(), (Bytes{0x00, 0x08, 0x00, 0x00, 0x07, 0x00, 0x00, 0x00,                          // longs
                                0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00,  // counts
                                'A', 0x00, 'B', 0x00, 0x00, 0x00, 0x00, 0x00,  // units, 2 bytes to align
                                0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00,  //
                                'P', 0x00, 'C', 0x00, 0x00, 0x00}));
    NdrReader r(w.Bytes().data(), w.Bytes().size());
    LONG a = 0, b = 0;
    WCHAR *s1 = nullptr, *s2 = nullptr;
    // The reads must follow the order of the writes, and && stops at the first failure. The
    // strings come from the allocator passed in, here malloc, so the caller releases them with
    // free.
    ASSERT_TRUE(r.Long(a) && r.Long(b) && r.WideString(std::malloc, s1) && r.WideString(std::malloc, s2));
    EXPECT_TRUE(r.AtEnd());
    EXPECT_EQ(a, 2048);
    EXPECT_EQ(b, 7);
    EXPECT_EQ(std::u16string(s1), u"AB");
    EXPECT_EQ(std::u16string(s2), u"PC");
    std::free(s1);
    std::free(s2);

    NdrWriter empty;
    empty.WideString(u"");
    // An empty string still sends its NUL, so both counts are 1 rather than 0.
    EXPECT_EQ(empty.Bytes(), (Bytes{1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0}));
}

// A string's counts followed by its units.
Bytes StringBytes(uint32_t max, uint32_t offset, uint32_t actual, const std::u16string& units) {
    // Writes the counts by hand rather than through WideString, so they can disagree with the
    // units. Twelve bytes of counts leave the units aligned without padding.
    NdrWriter w;
    w.Long(LONG(max));
    w.Long(LONG(offset));
    w.Long(LONG(actual));
    Bytes b = w.Take();
    for (char16_t c : units) {
        b.push_back(uint8_t(c));
        b.push_back(uint8_t(c >> 8));
    }
    return b;
}

TEST(RpcNdr, BadStringsAreRefused) {
    // The limit includes the NUL, so the longest text has one unit less.
    std::u16string longest(kMaxWideString - 1, u'x');
    struct Case {
        const char* what;
        Bytes bytes;
        bool ok;
    };
    // Strings with a NUL in them are built with an explicit length, because a bare literal would
    // stop at the first NUL.
    const Case cases[] = {
        {"plain", StringBytes(3, 0, 3, std::u16string(u"ab\0", 3)), true},
        {"longest", StringBytes(kMaxWideString, 0, kMaxWideString, longest + u'\0'), true},
        {"over the limit", StringBytes(kMaxWideString + 1, 0, kMaxWideString + 1, longest + u"x" + u'\0'), false},
        {"offset", StringBytes(3, 1, 2, std::u16string(u"b\0", 2)), false},
        {"actual over max", StringBytes(2, 0, 3, std::u16string(u"ab\0", 3)), false},
        {"no units", StringBytes(0, 0, 0, u""), false},
        {"unterminated", StringBytes(2, 0, 2, u"ab"), false},
        {"NUL inside", StringBytes(3, 0, 3, std::u16string(u"a\0\0", 3)), false},
        {"count past the end", StringBytes(5, 0, 5, std::u16string(u"ab\0", 3)), false},
        {"cut in the counts", Bytes{3, 0, 0, 0, 0, 0}, false},
    };
    for (const auto& c : cases) {
        NdrReader r(c.bytes.data(), c.bytes.size());
        WCHAR* s = nullptr;
        EXPECT_EQ(r.WideString(std::malloc, s), c.ok) << c.what;
        EXPECT_EQ(r.ok(), c.ok) << c.what;
        // A refused string must leave the pointer null, so callers have nothing to release; free
        // accepts null.
        EXPECT_EQ(s != nullptr, c.ok) << c.what;
        std::free(s);
    }
    // Reads past the end fail and stay failed.
    Bytes three = {1, 2, 3};
    NdrReader r(three.data(), three.size());
    LONG v = 0;
    BYTE b = 0;
    // A long needs four bytes and only three are there. The single byte read next would fit, but
    // the reader has already failed and must go on refusing.
    EXPECT_FALSE(r.Long(v));
    EXPECT_FALSE(r.Byte(b));
}

}  // namespace

// Connection-oriented PDUs, version 5.0, little-endian data only.
#include <cstring>

#include "plat/rpc.h"

namespace plat::rpc {

// Converts between the PDU structs and their bytes, without any socket work. Each Encode builds
// its PDUs with Out, which writes the 16-byte header first and fills in the lengths at the end.
// The PDU decoders have Header check type and length, then read the fields through In and return
// nothing when one is missing. Requests and responses may span several PDUs: Encode cuts the stub
// up, while the decoders return a single fragment and leave the joining to the caller. Tickets use
// a small format of their own, without a PDU header.
const SyntaxId kNdr20{{0x8A885D04, 0x1CEB, 0x11C9, {0x9F, 0xE8, 0x08, 0x00, 0x2B, 0x10, 0x48, 0x60}}, 2, 0};

bool operator==(const SyntaxId& a, const SyntaxId& b) {
    return std::memcmp(&a.uuid, &b.uuid, sizeof(GUID)) == 0 && a.major == b.major && a.minor == b.minor;
}

namespace wire {
namespace {

class Out {
public:
    Out(uint8_t type, uint8_t flags, uint32_t callId) {
        // Bytes 8 to 11, the fragment and auth lengths, stay zero until Finish knows them. 0x10
        // announces little-endian integers, which is how U16 and U32 write: U16(0x1234) appends 34
        // 12.
        U8(5).U8(0).U8(type).U8(flags).U8(0x10).U8(0).U8(0).U8(0).U16(0).U16(0).U32(callId);
    }
    Out& U8(uint8_t v) {
        b_.push_back(v);
        return *this;
    }
    Out& U16(uint16_t v) { return U8(uint8_t(v)).U8(uint8_t(v >> 8)); }
    Out& U32(uint32_t v) { return U16(uint16_t(v)).U16(uint16_t(v >> 16)); }
    Out& Uuid(const GUID& g) {
        U32(g.Data1).U16(g.Data2).U16(g.Data3);
        for (BYTE x : g.Data4) U8(x);
        return *this;
    }
    Out& Syntax(const SyntaxId& s) { return Uuid(s.uuid).U16(s.major).U16(s.minor); }
    Out& Raw(const uint8_t* p, size_t n) {
        b_.insert(b_.end(), p, p + n);
        return *this;
    }
    Out& Align(size_t n) {
        while (b_.size() % n) b_.push_back(0);
        return *this;
    }
    size_t size() const { return b_.size(); }
    // Moves the buffer out, so the object is spent afterwards. The total must fit the 16-bit
    // length field.
    std::vector<uint8_t> Finish(uint16_t authLength = 0) {
        b_[8] = uint8_t(b_.size());
        b_[9] = uint8_t(b_.size() >> 8);
        b_[10] = uint8_t(authLength);
        b_[11] = uint8_t(authLength >> 8);
        return std::move(b_);
    }

private:
    std::vector<uint8_t> b_;
};

// Once a read runs past the end, ok() stays false and later reads give zeros or nothing, so a
// decoder can read a run of fields and check once. It keeps a reference, so the vector must
// outlive it.
class In {
public:
    explicit In(const std::vector<uint8_t>& b) : b_(b) {}
    bool ok() const { return ok_; }
    size_t at() const { return at_; }
    void Seek(size_t at) {
        if (at > b_.size()) ok_ = false;
        else at_ = at;
    }
    uint8_t U8() { return Need(1) ? b_[at_++] : 0; }
    uint16_t U16() {
        uint16_t lo = U8();
        return uint16_t(lo | (U8() << 8));
    }
    uint32_t U32() {
        uint32_t lo = U16();
        return lo | (uint32_t(U16()) << 16);
    }
    GUID Uuid() {
        GUID g{};
        g.Data1 = U32();
        g.Data2 = U16();
        g.Data3 = U16();
        for (BYTE& x : g.Data4) x = U8();
        return g;
    }
    SyntaxId Syntax() {
        SyntaxId s;
        s.uuid = Uuid();
        s.major = U16();
        s.minor = U16();
        return s;
    }
    std::vector<uint8_t> Bytes(size_t n) {
        if (!Need(n)) return {};
        std::vector<uint8_t> v(b_.begin() + long(at_), b_.begin() + long(at_ + n));
        at_ += n;
        return v;
    }
    void Align(size_t n) {
        while (ok_ && at_ % n) {
            if (at_ >= b_.size()) ok_ = false;
            else ++at_;
        }
    }

private:
    bool Need(size_t n) {
        // at_ stays at or below the size, so this can't wrap, whereas at_ + n could for a huge n.
        if (!ok_ || b_.size() - at_ < n) {
            ok_ = false;
            return false;
        }
        return true;
    }
    const std::vector<uint8_t>& b_;
    size_t at_ = 0;
    bool ok_ = true;
};

// A PDU's header when it is of `type` and its lengths agree with the bytes.
bool Header(const std::vector<uint8_t>& pdu, uint8_t type, CommonHeader& h) {
    if (!ParseHeader(pdu.data(), pdu.size(), h) || h.type != type) return false;
    return h.fragLength == pdu.size();
}

// Where the auth trailer starts, or the end of the body without one.
size_t BodyEnd(const CommonHeader& h) {
    if (h.authLength == 0) return h.fragLength;
    // 0 tells the caller that the auth length can't fit; a real end is at least the header size. A
    // 120-byte bind with a 40-byte auth value and 8 trailer bytes gives 120 - 40 - 8 = 72.
    if (size_t(h.authLength) + kSecTrailerSize + kHeaderSize > h.fragLength) return 0;
    return h.fragLength - h.authLength - kSecTrailerSize;
}

template <typename Pdu>
std::vector<std::vector<uint8_t>> Fragments(uint8_t type, const Pdu& pdu, uint16_t opnum, uint16_t maxFrag) {
    const size_t head = kHeaderSize + 8;
    // Leaves space for at least 8 stub bytes in a PDU, so `room` can't wrap or be zero and the
    // loop moves on.
    if (maxFrag < head + 8) maxFrag = uint16_t(head + 8);
    const size_t room = maxFrag - head;
    std::vector<std::vector<uint8_t>> out;
    size_t at = 0;
    // A do loop, so that an empty stub still sends one PDU, flagged both first and last.
    do {
        // With maxFrag 64 the head takes 24 and room is 40: a 100-byte stub goes out as 40, 40 and
        // 20 bytes, announcing 100, 60 and 20 bytes left, the PDU's own included.
        size_t n = std::min(room, pdu.stub.size() - at);
        uint8_t flags = uint8_t((at == 0 ? kFirstFrag : 0) | (at + n == pdu.stub.size() ? kLastFrag : 0));
        Out o(type, flags, pdu.callId);
        o.U32(uint32_t(pdu.stub.size() - at)).U16(pdu.contextId);
        if (type == kRequest) o.U16(opnum);
        else o.U8(0).U8(0);  // cancel count, reserved
        o.Raw(pdu.stub.data() + at, n);
        out.push_back(o.Finish());
        at += n;
    } while (at < pdu.stub.size());
    return out;
}

}  // namespace

// Doesn't compare fragLength with `size`, because ReadFragment calls it before the body has
// arrived; Header adds that check. `out` is filled even when the version or byte order is refused.
bool ParseHeader(const uint8_t* data, size_t size, CommonHeader& out) {
    if (size < kHeaderSize) return false;
    out.version = data[0];
    out.minor = data[1];
    out.type = data[2];
    out.flags = data[3];
    std::memcpy(out.drep, data + 4, 4);
    out.fragLength = uint16_t(data[8] | (data[9] << 8));
    out.authLength = uint16_t(data[10] | (data[11] << 8));
    out.callId = uint32_t(data[12] | (data[13] << 8) | (data[14] << 16) | (uint32_t(data[15]) << 24));
    return out.version == 5 && out.minor == 0 && (out.drep[0] & 0xF0) == 0x10 && out.drep[0] == 0x10 &&
           out.fragLength >= kHeaderSize;
}

std::vector<uint8_t> Encode(const Bind& pdu) {
    Out o(kBind, kFirstFrag | kLastFrag, pdu.callId);
    o.U16(pdu.maxXmit).U16(pdu.maxRecv).U32(pdu.assocGroup);
    o.U8(1).U8(0).U16(0);                       // one presentation context
    o.U16(pdu.contextId).U8(1).U8(0);           // with one transfer syntax
    o.Syntax(pdu.abstract).Syntax(pdu.transfer);
    if (!pdu.auth) return o.Finish();
    // Taken before Align, which would leave nothing to measure. The outer % 4 turns a 4 into 0, as
    // it does for the 72 bytes written so far.
    uint8_t pad = uint8_t((4 - o.size() % 4) % 4);
    o.Align(4);
    o.U8(pdu.auth->type).U8(pdu.auth->level).U8(pad).U8(0).U32(0);
    o.Raw(pdu.auth->value.data(), pdu.auth->value.size());
    return o.Finish(uint16_t(pdu.auth->value.size()));
}

std::vector<uint8_t> Encode(const BindAck& pdu) {
    Out o(kBindAck, kFirstFrag | kLastFrag, pdu.callId);
    o.U16(pdu.maxXmit).U16(pdu.maxRecv).U32(pdu.assocGroup);
    // The length includes the terminating zero, which DecodeBindAck insists on. "135" fills
    // offsets 26 to 29, so two bytes of padding follow.
    o.U16(uint16_t(pdu.secondaryAddress.size() + 1));
    o.Raw(reinterpret_cast<const uint8_t*>(pdu.secondaryAddress.c_str()), pdu.secondaryAddress.size() + 1);
    o.Align(4);
    o.U8(1).U8(0).U16(0);
    o.U16(pdu.result).U16(pdu.reason).Syntax(pdu.transfer);
    return o.Finish();
}

std::vector<uint8_t> Encode(const BindNak& pdu) {
    Out o(kBindNak, kFirstFrag | kLastFrag, pdu.callId);
    o.U16(pdu.reason).U8(1).U8(5).U8(0);  // the one protocol version we speak: 5.0
    return o.Finish();
}

std::vector<uint8_t> Encode(const Fault& pdu) {
    Out o(kFault, kFirstFrag | kLastFrag, pdu.callId);
    o.U32(0).U16(pdu.contextId).U8(0).U8(0).U32(pdu.status).U32(0);
    return o.Finish();
}

std::vector<std::vector<uint8_t>> Encode(const Request& pdu, uint16_t maxFrag) {
    return Fragments(kRequest, pdu, pdu.opnum, maxFrag);
}

std::vector<std::vector<uint8_t>> Encode(const Response& pdu, uint16_t maxFrag) {
    return Fragments(kResponse, pdu, 0, maxFrag);
}

std::optional<Bind> DecodeBind(const std::vector<uint8_t>& pdu) {
    CommonHeader h;
    if (!Header(pdu, kBind, h) || (h.flags & (kFirstFrag | kLastFrag)) != (kFirstFrag | kLastFrag)) return {};
    size_t end = BodyEnd(h);
    if (!end) return {};
    In in(pdu);
    in.Seek(kHeaderSize);
    Bind b;
    b.callId = h.callId;
    b.maxXmit = in.U16();
    b.maxRecv = in.U16();
    b.assocGroup = in.U32();
    uint8_t contexts = in.U8();
    in.U8();
    in.U16();
    if (contexts != 1) return {};  // we offer and take one context
    b.contextId = in.U16();
    uint8_t transfers = in.U8();
    in.U8();
    b.abstract = in.Syntax();
    if (transfers < 1) return {};
    b.transfer = in.Syntax();
    for (uint8_t i = 1; i < transfers; ++i) in.Syntax();  // others we do not speak
    // The context list may end before the trailer, as padding can lie between, but may not run
    // into it.
    if (!in.ok() || in.at() > end) return {};
    if (h.authLength) {
        in.Seek(end);
        Auth a;
        a.type = in.U8();
        a.level = in.U8();
        uint8_t pad = in.U8();
        in.U8();
        in.U32();
        a.value = in.Bytes(h.authLength);
        if (!in.ok() || pad > 3) return {};
        b.auth = std::move(a);
    } else if (end != pdu.size()) {
        return {};
    }
    return b;
}

std::optional<BindAck> DecodeBindAck(const std::vector<uint8_t>& pdu) {
    CommonHeader h;
    if (!Header(pdu, kBindAck, h)) return {};
    In in(pdu);
    in.Seek(kHeaderSize);
    BindAck a;
    a.callId = h.callId;
    a.maxXmit = in.U16();
    a.maxRecv = in.U16();
    a.assocGroup = in.U32();
    uint16_t n = in.U16();
    auto addr = in.Bytes(n);
    // ok() comes first because a failed Bytes returns an empty vector, on which back() is
    // undefined. A length of 0 passes as no address.
    if (!in.ok() || (n && addr.back() != 0)) return {};
    if (n) a.secondaryAddress.assign(addr.begin(), addr.end() - 1);
    in.Align(4);
    uint8_t results = in.U8();
    in.U8();
    in.U16();
    if (results != 1) return {};
    a.result = in.U16();
    a.reason = in.U16();
    a.transfer = in.Syntax();
    if (!in.ok() || in.at() != BodyEnd(h)) return {};
    return a;
}

std::optional<BindNak> DecodeBindNak(const std::vector<uint8_t>& pdu) {
    CommonHeader h;
    if (!Header(pdu, kBindNak, h)) return {};
    In in(pdu);
    in.Seek(kHeaderSize);
    BindNak n;
    n.callId = h.callId;
    n.reason = in.U16();
    if (!in.ok()) return {};
    return n;
}

std::optional<Fault> DecodeFault(const std::vector<uint8_t>& pdu) {
    CommonHeader h;
    if (!Header(pdu, kFault, h)) return {};
    In in(pdu);
    in.Seek(kHeaderSize);
    Fault f;
    f.callId = h.callId;
    in.U32();
    f.contextId = in.U16();
    in.U8();
    in.U8();
    f.status = in.U32();
    in.U32();
    if (!in.ok()) return {};
    return f;
}

std::optional<Request> DecodeRequestFragment(const std::vector<uint8_t>& pdu) {
    CommonHeader h;
    // The stub is taken up to the end of the PDU, so an auth trailer would pass for stub data; a
    // PDU with one is refused. The first and last flags aren't returned, so joining fragments
    // needs them from ParseHeader.
    if (!Header(pdu, kRequest, h) || h.authLength) return {};
    In in(pdu);
    in.Seek(kHeaderSize);
    Request r;
    r.callId = h.callId;
    uint32_t hint = in.U32();
    (void)hint;
    r.contextId = in.U16();
    r.opnum = in.U16();
    if (!in.ok()) return {};
    r.stub.assign(pdu.begin() + long(in.at()), pdu.end());
    return r;
}

std::optional<Response> DecodeResponseFragment(const std::vector<uint8_t>& pdu) {
    CommonHeader h;
    if (!Header(pdu, kResponse, h) || h.authLength) return {};
    In in(pdu);
    in.Seek(kHeaderSize);
    Response r;
    r.callId = h.callId;
    in.U32();
    r.contextId = in.U16();
    in.U8();
    in.U8();
    if (!in.ok()) return {};
    r.stub.assign(pdu.begin() + long(in.at()), pdu.end());
    return r;
}

// Two statuses have fault codes of their own on the wire; the others travel as their plain number.
// StatusOfFault holds the reverse table, so a new case belongs in both.
uint32_t FaultStatus(RPC_STATUS status) {
    switch (status) {
        case RPC_S_PROCNUM_OUT_OF_RANGE: return 0x1C010002u;
        case RPC_S_UNKNOWN_IF: return 0x1C010003u;
        default: return uint32_t(status);
    }
}

RPC_STATUS StatusOfFault(uint32_t wire) {
    switch (wire) {
        case 0x1C010002u: return RPC_S_PROCNUM_OUT_OF_RANGE;
        case 0x1C010003u: return RPC_S_UNKNOWN_IF;
        default: return RPC_STATUS(wire);
    }
}

// Writes the fixed bytes 1 and 0, the name's length in 16-bit units, the 16 id bytes, then the
// name, low byte first. A 10-character name gives 20 + 2 * 10 = 40 bytes. DecodeTicket takes only
// names of 1 to 15 characters.
std::vector<uint8_t> EncodeTicket(const Ticket& t) {
    std::vector<uint8_t> v{1, 0, uint8_t(t.computer.size()), uint8_t(t.computer.size() >> 8)};
    v.insert(v.end(), t.id, t.id + 16);
    for (char16_t c : t.computer) {
        v.push_back(uint8_t(c));
        v.push_back(uint8_t(c >> 8));
    }
    return v;
}

std::optional<Ticket> DecodeTicket(const std::vector<uint8_t>& value) {
    if (value.size() < 20 || value[0] != 1 || value[1] != 0) return {};
    size_t n = size_t(value[2] | (value[3] << 8));
    // The exact size match keeps the loop below inside the vector: n of 15 needs 50 bytes, and the
    // last read is at index 49.
    if (n == 0 || n > 15 || value.size() != 20 + 2 * n) return {};
    Ticket t;
    std::memcpy(t.id, value.data() + 4, 16);
    for (size_t i = 0; i < n; ++i) t.computer += char16_t(value[20 + 2 * i] | (value[21 + 2 * i] << 8));
    return t;
}

}  // namespace wire
}  // namespace plat::rpc

// The RPC runtime as stubs and tests see it: the interface record a stub
// hands the runtime, the bounds-checked NDR primitives the hand-written
// stubs marshal with, the connection-oriented PDUs of the wire, and who is
// calling. docs/platform-rpc.md lists every PDU byte by byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "win/rpc.h"

namespace plat::rpc {

// An interface or transfer syntax: UUID and version.
struct SyntaxId {
    GUID uuid{};
    WORD major = 0;
    WORD minor = 0;
};
bool operator==(const SyntaxId& a, const SyntaxId& b);

// NDR transfer syntax 2.0.
extern const SyntaxId kNdr20;

// ---- NDR (little-endian data representation)

// Marshals a call's stub data. Every primitive aligns as NDR wants
// (long: 4, byte: 1, strings: 4), padding with zeros.
class NdrWriter {
public:
    void Long(LONG v);
    void Byte(BYTE v);
    // A top-level [in, string] wide string: maximum count, offset 0 and
    // actual count (units with the terminator), then the units.
    void WideString(const WCHAR* s);
    const std::vector<uint8_t>& Bytes() const { return bytes_; }
    std::vector<uint8_t> Take() { return std::move(bytes_); }

private:
    void Align(size_t n);
    std::vector<uint8_t> bytes_;
};

// The longest wide string the runtime takes, in units with the terminator.
constexpr uint32_t kMaxWideString = 4096;

// Unmarshals stub data. Every read checks its bounds; the first failure
// makes ok() false and the stub answers RPC_X_BAD_STUB_DATA.
class NdrReader {
public:
    NdrReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool Long(LONG& v);
    bool Byte(BYTE& v);
    // A conformant varying wide string into a block of `allocate` (the
    // interface's allocator): refused when its counts disagree, its offset
    // is not 0, it is over kMaxWideString units, it is not terminated where
    // its count says, or it holds a NUL before its end.
    bool WideString(void* (*allocate)(size_t), WCHAR*& out);
    bool ok() const { return ok_; }
    bool AtEnd() const { return at_ == size_; }

private:
    bool Align(size_t n);
    bool Need(size_t n);
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
    bool ok_ = true;
};

// ---- interfaces

// A server routine of a hand-written stub: unmarshals `in`, runs the
// manager routine, marshals the results into `out`. RPC_S_OK, or the
// status the client's call raises (RPC_X_BAD_STUB_DATA for bad input,
// the code of an exception the manager raised). It never throws.
using ServerRoutine = RPC_STATUS (*)(RPC_BINDING_HANDLE call, const struct Interface& iface, NdrReader& in,
                                     NdrWriter& out);

// What an IDL compiler would have generated: the interface's identity, its
// transfer syntax, the dispatch table by operation number, and the
// program's allocator pair for blocks the runtime hands the stubs. An
// RPC_IF_HANDLE points at one.
struct Interface {
    SyntaxId id;
    SyntaxId transfer;
    const ServerRoutine* routines = nullptr;  // null on the client side
    unsigned routineCount = 0;
    void* (*allocate)(size_t) = nullptr;
    void (*free)(void*) = nullptr;
};

// Sends one call over a binding: RPC_S_OK and the response's stub data,
// or the status the stub raises (the connection failing, a fault the
// server sent, the callback refusing). Never throws.
RPC_STATUS Call(RPC_BINDING_HANDLE binding, const Interface& iface, WORD opnum, const std::vector<uint8_t>& in,
                std::vector<uint8_t>& out);

// ---- who is calling (inside a server routine or the security callback)

struct Identity {
    std::u16string computer;  // the caller's computer
    std::u16string user;      // the caller's user on that computer
    DWORD session = 0;
    DWORD process = 0;
    // The user of this machine the caller counts as: the same-named user,
    // else "Guest"; and whether that one is an administrator here.
    std::u16string localUser;
    bool administrator = false;
    ULONG authnLevel = RPC_C_AUTHN_LEVEL_NONE;
};
// RPC_S_OK; RPC_S_BINDING_HAS_NO_AUTH when the call carried no redeemed
// ticket; RPC_S_INVALID_BINDING when the handle is no server call (null:
// the call the thread serves).
RPC_STATUS CallerIdentity(RPC_BINDING_HANDLE call, Identity& out);

// Calls of this process's server waiting for their turn (beyond the
// allowed number at once), for tests that must know a caller waits.
unsigned WaitingCalls();

// The protocol sequences the machine at `root` (empty: the process's)
// supports: machine.ini [Network] Protseqs=, a comma list, default all three.
std::vector<std::u16string> SupportedProtseqs(const std::string& root = {});

// ---- the wire: DCE connection-oriented PDUs, version 5.0

namespace wire {

enum PduType : uint8_t {
    kRequest = 0,
    kResponse = 2,
    kFault = 3,
    kBind = 11,
    kBindAck = 12,
    kBindNak = 13,
};

enum PfcFlags : uint8_t {
    kFirstFrag = 0x01,
    kLastFrag = 0x02,
};

constexpr size_t kHeaderSize = 16;
constexpr uint16_t kMaxFrag = 4280;          // what we send and take per fragment
constexpr size_t kMaxCallBytes = 1u << 20;  // stub data of one call, all fragments
constexpr size_t kSecTrailerSize = 8;

// The common header of every PDU.
struct CommonHeader {
    uint8_t version;      // 5
    uint8_t minor;        // 0
    uint8_t type;         // PduType
    uint8_t flags;        // PfcFlags
    uint8_t drep[4];      // 10 00 00 00: little-endian, ASCII, IEEE
    uint16_t fragLength;  // the whole fragment
    uint16_t authLength;  // the auth value's bytes
    uint32_t callId;
};
static_assert(sizeof(CommonHeader) == kHeaderSize);
static_assert(offsetof(CommonHeader, type) == 2 && offsetof(CommonHeader, drep) == 4);
static_assert(offsetof(CommonHeader, fragLength) == 8 && offsetof(CommonHeader, authLength) == 10);
static_assert(offsetof(CommonHeader, callId) == 12);

// A syntax id on the wire: the UUID (fields little-endian) and a u32
// version, major in the low half.
constexpr size_t kSyntaxSize = 20;
// A presentation context of a bind with one transfer syntax.
constexpr size_t kContextSize = 4 + 2 * kSyntaxSize;

// Authentication carried by a bind: the security trailer (type, level,
// pad length, reserved, context id) and the auth value, here an identity
// ticket (see Ticket).
struct Auth {
    uint8_t type = RPC_C_AUTHN_WINNT;
    uint8_t level = RPC_C_AUTHN_LEVEL_CONNECT;
    std::vector<uint8_t> value;
};

struct Bind {
    uint32_t callId = 0;
    uint16_t maxXmit = kMaxFrag;
    uint16_t maxRecv = kMaxFrag;
    uint32_t assocGroup = 0;
    uint16_t contextId = 0;
    SyntaxId abstract;
    SyntaxId transfer;
    std::optional<Auth> auth;
};

// Results of a presentation context in a bind_ack.
enum ContextResult : uint16_t { kAcceptance = 0, kUserRejection = 1, kProviderRejection = 2 };
enum RejectReason : uint16_t {
    kNotSpecified = 0,
    kAbstractSyntaxNotSupported = 1,
    kTransferSyntaxesNotSupported = 2,
};

struct BindAck {
    uint32_t callId = 0;
    uint16_t maxXmit = kMaxFrag;
    uint16_t maxRecv = kMaxFrag;
    uint32_t assocGroup = 0;
    std::string secondaryAddress;  // the endpoint, as text
    uint16_t result = kAcceptance;
    uint16_t reason = kNotSpecified;
    SyntaxId transfer;
};

struct BindNak {
    uint32_t callId = 0;
    uint16_t reason = 0;  // provider reject reason
};

// A request or a response, possibly in several fragments.
struct Request {
    uint32_t callId = 0;
    uint16_t contextId = 0;
    uint16_t opnum = 0;
    std::vector<uint8_t> stub;
};
struct Response {
    uint32_t callId = 0;
    uint16_t contextId = 0;
    std::vector<uint8_t> stub;
};
struct Fault {
    uint32_t callId = 0;
    uint16_t contextId = 0;
    uint32_t status = 0;  // on the wire (see FaultStatus)
};

std::vector<uint8_t> Encode(const Bind& pdu);
std::vector<uint8_t> Encode(const BindAck& pdu);
std::vector<uint8_t> Encode(const BindNak& pdu);
std::vector<uint8_t> Encode(const Fault& pdu);
// Requests and responses: one fragment per kMaxFrag (or maxFrag) bytes.
std::vector<std::vector<uint8_t>> Encode(const Request& pdu, uint16_t maxFrag = kMaxFrag);
std::vector<std::vector<uint8_t>> Encode(const Response& pdu, uint16_t maxFrag = kMaxFrag);

// Reads a header: false unless version 5.0, little-endian data, a fragment
// length of at least the header, the size given when not 0.
bool ParseHeader(const uint8_t* data, size_t size, CommonHeader& out);

// Decoders of one whole PDU (header included); nullopt when malformed.
std::optional<Bind> DecodeBind(const std::vector<uint8_t>& pdu);
std::optional<BindAck> DecodeBindAck(const std::vector<uint8_t>& pdu);
std::optional<BindNak> DecodeBindNak(const std::vector<uint8_t>& pdu);
std::optional<Fault> DecodeFault(const std::vector<uint8_t>& pdu);
// One fragment of a request or response: its fields and this fragment's
// stub bytes (joined by the caller in order).
std::optional<Request> DecodeRequestFragment(const std::vector<uint8_t>& pdu);
std::optional<Response> DecodeResponseFragment(const std::vector<uint8_t>& pdu);

// Fault statuses: the two that have protocol numbers travel as such
// (operation out of range 0x1C010002, unknown interface 0x1C010003); every
// other status travels as its own number.
uint32_t FaultStatus(RPC_STATUS status);
RPC_STATUS StatusOfFault(uint32_t wire);

// The identity ticket of a bind's auth value: version 1, a reserved byte,
// the u16 count of the computer name's UTF-16 units, the 16-byte ticket,
// then the name.
struct Ticket {
    uint8_t id[16]{};
    std::u16string computer;
};
std::vector<uint8_t> EncodeTicket(const Ticket& t);
std::optional<Ticket> DecodeTicket(const std::vector<uint8_t>& value);

}  // namespace wire

// ---- identity tickets (the broker's)

struct TicketHolder {
    DWORD process = 0;
    DWORD session = 0;
    std::u16string user;
    std::u16string computer;
};
// A new single-use ticket from this process's broker, naming this process.
bool IssueTicket(wire::Ticket& out);
// Redeems a ticket at the broker of the machine at `machineRoot`: its
// holder, once; false for a ticket that broker never issued, one redeemed
// already, or one whose process has ended.
bool RedeemTicket(const std::string& machineRoot, const uint8_t id[16], TicketHolder& out);

}  // namespace plat::rpc

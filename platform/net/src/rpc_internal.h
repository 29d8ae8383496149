// What the runtime's parts share: protocol sequences, endpoints as files
// and sockets of a machine's run folder, fragment I/O on a stream socket,
// and finding the machine behind a network address.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "plat/rpc.h"

namespace plat::rpc::detail {

enum class Protseq { Tcp, Np, Nb };

// The three names, compared without case; nullopt for any other.
std::optional<Protseq> ParseProtseq(const std::u16string& name);
const char16_t* ProtseqName(Protseq p);
const char* ProtseqFolder(Protseq p);  // "tcp", "np", "nb"
bool Supported(Protseq p, const std::string& root = {});

// The file name an endpoint takes in <root>/run/rpc/<folder>/:
// tcp "1" to "65535", nb "0" to "255", np "\pipe\NAME" (NAME of letters,
// digits, '_', '-', '.', '\' upper-cased, '\' as '#'). RPC_S_OK or
// RPC_S_INVALID_ENDPOINT_FORMAT.
RPC_STATUS EndpointFile(Protseq p, const std::u16string& endpoint, std::string& file);

// The machine a network address names: "", "localhost", "." or the own
// computer name give the process's machine; another computer's name its
// machine when both are on one network and neither is down.
// RPC_S_SERVER_UNAVAILABLE when there is no such computer to reach.
RPC_STATUS LocateServer(const std::u16string& address, std::string& root);

// Connects to an endpoint of the machine at `root`: the socket, or
// RPC_S_SERVER_UNAVAILABLE when nobody holds it (no entry, a dead process's
// entry, a refused connection).
RPC_STATUS ConnectEndpoint(const std::string& root, Protseq p, const std::string& file, int& fd);

// Makes this process the holder of an endpoint and answers its listening
// socket: RPC_S_DUPLICATE_ENDPOINT when a live process of the machine holds
// it, RPC_S_CANT_CREATE_ENDPOINT when it cannot be made.
RPC_STATUS CreateEndpoint(const std::string& root, Protseq p, const std::string& file, int& fd);

// Whole-fragment I/O. ReadFragment gives false at the end of the stream,
// on an error or on a header that is not ours.
bool SendAll(int fd, const std::vector<uint8_t>& bytes);
bool ReadFragment(int fd, std::vector<uint8_t>& out);

// The management interface every server answers (is it listening?).
extern const SyntaxId kMgmtInterface;
constexpr uint16_t kMgmtIsServerListening = 2;

// A client's binding handle.
constexpr uint32_t kClientMagic = 0x4342524Bu;  // "KRBC"
struct ClientBinding {
    uint32_t magic = kClientMagic;
    std::u16string objectUuid, protseqName, address, endpoint, options;
    Protseq protseq = Protseq::Tcp;
    ULONG authnLevel = RPC_C_AUTHN_LEVEL_NONE;
    ULONG authnService = RPC_C_AUTHN_NONE;
};
ClientBinding* AsClient(RPC_BINDING_HANDLE h);

// The server's handle of one call: who is calling.
constexpr uint32_t kCallMagic = 0x5342524Bu;  // "KRBS"
struct CallBinding {
    uint32_t magic = kCallMagic;
    bool authenticated = false;
    Identity identity;
    std::u16string privs;  // "COMPUTER\user"
};
CallBinding* AsCall(RPC_BINDING_HANDLE h);
// The call the calling thread serves (null outside a server routine).
CallBinding* CurrentCall();

}  // namespace plat::rpc::detail

// The server half: unmarshals the four arguments (strings in blocks of the
// program's allocator), runs the program's manager routine and marshals
// its byte. Bad stub data never reaches the manager; an exception the
// manager raises becomes the call's fault.
#include "smrpc/smrpc.h"
#include "smrpc_ids.h"

namespace {

using Manager = BYTE (*)(handle_t, LONG, LONG, WCHAR*, WCHAR*);

RPC_STATUS Dispatch(Manager manager, RPC_BINDING_HANDLE call, const plat::rpc::Interface& iface,
                    plat::rpc::NdrReader& in, plat::rpc::NdrWriter& out) {
    LONG first = 0, second = 0;
    WCHAR* share = nullptr;
    WCHAR* computer = nullptr;
    RPC_STATUS status = RPC_S_OK;
    if (!in.Long(first) || !in.Long(second) || !in.WideString(iface.allocate, share) ||
        !in.WideString(iface.allocate, computer) || !in.AtEnd()) {
        status = RPC_X_BAD_STUB_DATA;
    } else {
        try {
            out.Byte(manager(call, first, second, share, computer));
        } catch (const KorvRpcException& e) {
            status = RPC_STATUS(e.code);
        } catch (...) {
            status = RPC_S_CALL_FAILED;  // nothing leaves the stub
        }
    }
    if (share) iface.free(share);
    if (computer) iface.free(computer);
    return status;
}

RPC_STATUS JobRequestStub(RPC_BINDING_HANDLE call, const plat::rpc::Interface& iface, plat::rpc::NdrReader& in,
                          plat::rpc::NdrWriter& out) {
    return Dispatch(SmRpc_JobRequest, call, iface, in, out);
}

RPC_STATUS PollStatusStub(RPC_BINDING_HANDLE call, const plat::rpc::Interface& iface, plat::rpc::NdrReader& in,
                          plat::rpc::NdrWriter& out) {
    return Dispatch(SmRpc_PollStatus, call, iface, in, out);
}

void* Allocate(size_t n) { return midl_user_allocate(n); }
void Free(void* p) { midl_user_free(p); }

const plat::rpc::ServerRoutine kRoutines[] = {JobRequestStub, PollStatusStub};
const plat::rpc::Interface kServer{smrpc::kSmRpcId, plat::rpc::kNdr20, kRoutines, 2, Allocate, Free};

}  // namespace

RPC_IF_HANDLE SmRpc_v1_0_s_ifspec = const_cast<plat::rpc::Interface*>(&kServer);

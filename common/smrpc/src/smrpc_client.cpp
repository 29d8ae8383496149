// The client half: marshals the four arguments, sends the call and
// answers the result byte. A failed call, or a reply that is not one byte,
// raises the status as an RPC exception in the caller's frame.
#include "smrpc/smrpc.h"
#include "smrpc_ids.h"

namespace {

void* Allocate(size_t n) { return midl_user_allocate(n); }
void Free(void* p) { midl_user_free(p); }

const plat::rpc::Interface kClient{smrpc::kSmRpcId, plat::rpc::kNdr20, nullptr, 0, Allocate, Free};

BYTE Invoke(handle_t binding, WORD opnum, LONG first, LONG second, const WCHAR* share, const WCHAR* computer) {
    if (!share || !computer) RpcRaiseException(RPC_X_NULL_REF_POINTER);
    plat::rpc::NdrWriter in;
    in.Long(first);
    in.Long(second);
    in.WideString(share);
    in.WideString(computer);
    std::vector<uint8_t> out;
    RPC_STATUS status = plat::rpc::Call(binding, kClient, opnum, in.Bytes(), out);
    if (status != RPC_S_OK) RpcRaiseException(status);
    plat::rpc::NdrReader reply(out.data(), out.size());
    BYTE result = 0;
    if (!reply.Byte(result) || !reply.AtEnd()) RpcRaiseException(RPC_X_BAD_STUB_DATA);
    return result;
}

}  // namespace

RPC_IF_HANDLE SmRpc_v1_0_c_ifspec = const_cast<plat::rpc::Interface*>(&kClient);

BYTE SmRpc_JobRequest(handle_t IDL_handle, LONG requestCode, LONG value, WCHAR* shareName, WCHAR* clientComputer) {
    return Invoke(IDL_handle, smrpc::kJobRequest, requestCode, value, shareName, clientComputer);
}

BYTE SmRpc_PollStatus(handle_t IDL_handle, LONG lastSequence, LONG sessionId, WCHAR* shareName,
                      WCHAR* clientComputer) {
    return Invoke(IDL_handle, smrpc::kPollStatus, lastSequence, sessionId, shareName, clientComputer);
}

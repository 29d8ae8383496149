// The SmRpc interface between status windows and the print server's RPC
// server program: UUID 84387360-8d05-11d1-80ed-00001b4ac13d, version 1.0,
// NDR 2.0, two procedures with an explicit binding handle and a one-byte
// result (1 done, 0 failed). Stubs written by hand: the client half
// (korv_smrpc_client, for the status manager) raises a failed call as an
// RPC exception, as generated stubs do; the server half (korv_smrpc_server,
// for the server program) calls the manager routines the program defines.
// The program that links either half defines midl_user_allocate and
// midl_user_free: the runtime's blocks for the stubs come from them.
#pragma once

#include "windows.h"
#include "win/rpc.h"

void* __RPC_USER midl_user_allocate(size_t size);
void __RPC_USER midl_user_free(void* block);

// opnum 0 and opnum 1. On the client these are the stubs; on the server
// the program's manager routines of the same names.
BYTE SmRpc_JobRequest(handle_t IDL_handle, LONG requestCode, LONG value, WCHAR* shareName, WCHAR* clientComputer);
BYTE SmRpc_PollStatus(handle_t IDL_handle, LONG lastSequence, LONG sessionId, WCHAR* shareName,
                      WCHAR* clientComputer);

// The interface handles of the two halves.
extern RPC_IF_HANDLE SmRpc_v1_0_c_ifspec;
extern RPC_IF_HANDLE SmRpc_v1_0_s_ifspec;

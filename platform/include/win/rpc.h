// The RPC runtime (net): string bindings, binding handles, the server's
// endpoints, interfaces and listening, management calls and the exception
// frame the stubs raise through. docs/platform-rpc.md describes the wire,
// the transports and the server's states.
#pragma once

#include "win/types.h"
#include "win/error.h"

#define RPC_ENTRY
#define __RPC_FAR
#define __RPC_USER
#define __RPC_STUB

typedef LONG RPC_STATUS;
typedef void* RPC_BINDING_HANDLE;
typedef RPC_BINDING_HANDLE handle_t;
typedef WCHAR* RPC_WSTR;
typedef const WCHAR* RPC_CWSTR;
typedef void* RPC_IF_HANDLE;
typedef void* RPC_AUTH_IDENTITY_HANDLE;
typedef void* RPC_AUTHZ_HANDLE;
typedef void* RPC_MGR_EPV;
typedef GUID UUID;

// Status codes. The common Windows errors keep their numbers.
#define RPC_S_OK 0
#define RPC_S_ACCESS_DENIED 5
#define RPC_S_OUT_OF_MEMORY 14
#define RPC_S_INVALID_ARG 87
#define RPC_S_INVALID_STRING_BINDING 1700
#define RPC_S_WRONG_KIND_OF_BINDING 1701
#define RPC_S_INVALID_BINDING 1702
#define RPC_S_PROTSEQ_NOT_SUPPORTED 1703
#define RPC_S_INVALID_RPC_PROTSEQ 1704
#define RPC_S_INVALID_STRING_UUID 1705
#define RPC_S_INVALID_ENDPOINT_FORMAT 1706
#define RPC_S_INVALID_NET_ADDR 1707
#define RPC_S_NO_ENDPOINT_FOUND 1708
#define RPC_S_ALREADY_REGISTERED 1711
#define RPC_S_TYPE_ALREADY_REGISTERED 1712
#define RPC_S_ALREADY_LISTENING 1713
#define RPC_S_NO_PROTSEQS_REGISTERED 1714
#define RPC_S_NOT_LISTENING 1715
#define RPC_S_UNKNOWN_IF 1717
#define RPC_S_CANT_CREATE_ENDPOINT 1720
#define RPC_S_OUT_OF_RESOURCES 1721
#ifndef RPC_S_SERVER_UNAVAILABLE
#define RPC_S_SERVER_UNAVAILABLE 1722
#endif
#define RPC_S_SERVER_TOO_BUSY 1723
#define RPC_S_NO_CALL_ACTIVE 1725
#ifndef RPC_S_CALL_FAILED
#define RPC_S_CALL_FAILED 1726
#endif
#define RPC_S_CALL_FAILED_DNE 1727
#define RPC_S_PROTOCOL_ERROR 1728
#define RPC_S_UNSUPPORTED_TRANS_SYN 1730
#define RPC_S_DUPLICATE_ENDPOINT 1740
#define RPC_S_UNKNOWN_AUTHN_TYPE 1741
#define RPC_S_MAX_CALLS_TOO_SMALL 1742
#define RPC_S_PROCNUM_OUT_OF_RANGE 1745
#define RPC_S_BINDING_HAS_NO_AUTH 1746
#define RPC_S_UNKNOWN_AUTHN_SERVICE 1747
#define RPC_S_UNKNOWN_AUTHN_LEVEL 1748
#define RPC_S_UNKNOWN_AUTHZ_SERVICE 1750
#define RPC_X_NULL_REF_POINTER 1780
#define RPC_X_BAD_STUB_DATA 1783

// Authentication.
#define RPC_C_AUTHN_LEVEL_DEFAULT 0
#define RPC_C_AUTHN_LEVEL_NONE 1
#define RPC_C_AUTHN_LEVEL_CONNECT 2
#define RPC_C_AUTHN_LEVEL_CALL 3
#define RPC_C_AUTHN_LEVEL_PKT 4
#define RPC_C_AUTHN_LEVEL_PKT_INTEGRITY 5
#define RPC_C_AUTHN_LEVEL_PKT_PRIVACY 6
#define RPC_C_AUTHN_NONE 0
#define RPC_C_AUTHN_WINNT 10
#define RPC_C_AUTHN_DEFAULT 0xFFFFFFFFL
#define RPC_C_AUTHZ_NONE 0

// Listening.
#define RPC_C_LISTEN_MAX_CALLS_DEFAULT 1234
#define RPC_C_PROTSEQ_MAX_REQS_DEFAULT 10
#define RPC_IF_AUTOLISTEN 0x0001
#define RPC_IF_ALLOW_SECURE_ONLY 0x0008

// Called before every call of an interface registered with it; a status
// other than RPC_S_OK refuses the call (the client sees it as the call's
// exception). `Context` is the call's server binding handle.
typedef RPC_STATUS RPC_ENTRY RPC_IF_CALLBACK_FN(RPC_IF_HANDLE InterfaceUuid, void* Context);

// ---- client
RPC_STATUS RPC_ENTRY RpcStringBindingComposeW(RPC_WSTR ObjUuid, RPC_WSTR ProtSeq, RPC_WSTR NetworkAddr,
                                              RPC_WSTR Endpoint, RPC_WSTR Options, RPC_WSTR* StringBinding);
RPC_STATUS RPC_ENTRY RpcStringFreeW(RPC_WSTR* String);
RPC_STATUS RPC_ENTRY RpcBindingFromStringBindingW(RPC_WSTR StringBinding, RPC_BINDING_HANDLE* Binding);
RPC_STATUS RPC_ENTRY RpcBindingFree(RPC_BINDING_HANDLE* Binding);
RPC_STATUS RPC_ENTRY RpcNetworkIsProtseqValidW(RPC_WSTR Protseq);
RPC_STATUS RPC_ENTRY RpcBindingSetAuthInfoW(RPC_BINDING_HANDLE Binding, RPC_WSTR ServerPrincName, ULONG AuthnLevel,
                                            ULONG AuthnSvc, RPC_AUTH_IDENTITY_HANDLE AuthIdentity, ULONG AuthzSvc);
RPC_STATUS RPC_ENTRY RpcMgmtIsServerListening(RPC_BINDING_HANDLE Binding);

// ---- server
RPC_STATUS RPC_ENTRY RpcServerUseProtseqEpW(RPC_WSTR Protseq, unsigned int MaxCalls, RPC_WSTR Endpoint,
                                            void* SecurityDescriptor);
RPC_STATUS RPC_ENTRY RpcServerRegisterIf(RPC_IF_HANDLE IfSpec, UUID* MgrTypeUuid, RPC_MGR_EPV* MgrEpv);
RPC_STATUS RPC_ENTRY RpcServerRegisterIfEx(RPC_IF_HANDLE IfSpec, UUID* MgrTypeUuid, RPC_MGR_EPV* MgrEpv,
                                           unsigned int Flags, unsigned int MaxCalls,
                                           RPC_IF_CALLBACK_FN* IfCallback);
RPC_STATUS RPC_ENTRY RpcServerUnregisterIf(RPC_IF_HANDLE IfSpec, UUID* MgrTypeUuid,
                                           unsigned int WaitForCallsToComplete);
RPC_STATUS RPC_ENTRY RpcServerListen(unsigned int MinimumCallThreads, unsigned int MaxCalls, unsigned int DontWait);
RPC_STATUS RPC_ENTRY RpcMgmtStopServerListening(RPC_BINDING_HANDLE Binding);
RPC_STATUS RPC_ENTRY RpcMgmtWaitServerListen(void);
RPC_STATUS RPC_ENTRY RpcBindingInqAuthClientW(RPC_BINDING_HANDLE ClientBinding, RPC_AUTHZ_HANDLE* Privs,
                                              RPC_WSTR* ServerPrincName, ULONG* AuthnLevel, ULONG* AuthnSvc,
                                              ULONG* AuthzSvc);

// ---- exceptions
//
// The runtime raises a call's failure as an exception the stub throws in
// the caller's own code; RpcTryExcept frames catch it. The filter may use
// RpcExceptionCode(); a filter of 0 passes the exception on.
struct __attribute__((visibility("default"))) KorvRpcException {
    ULONG code;
};

[[noreturn]] inline void RpcRaiseException(RPC_STATUS exception) {
    throw KorvRpcException{static_cast<ULONG>(exception)};
}

#define RpcTryExcept try {
#define RpcExcept(filter)                                          \
    }                                                              \
    catch (const KorvRpcException& korv_rpc_exception_) {          \
        const ULONG korv_rpc_code_ = korv_rpc_exception_.code;     \
        (void)korv_rpc_code_;                                      \
        if (!(filter)) throw;
#define RpcEndExcept }
#define RpcExceptionCode() (korv_rpc_code_)

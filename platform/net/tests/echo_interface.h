// A small interface for the runtime's tests, stubs written by hand as the
// package's are. Opnum 0 Echo([in] long, [in, string] wide) -> long: the
// number plus the string's length. Opnum 1 Hold([in] long) -> byte: the
// manager decides (tests block in it). The manager routines are the
// test's; the server stub counts each call it lets through to them.
#pragma once

#include <atomic>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>

#include "plat/rpc.h"

namespace echo {

inline const plat::rpc::SyntaxId kId{
    {0x5D2F1A36, 0x0C7E, 0x4B51, {0x9A, 0x43, 0x6C, 0x1E, 0x2F, 0x3B, 0x7A, 0x10}}, 1, 0};

// The managers (set by the test or the peer before listening).
inline std::function<LONG(LONG, const std::u16string&)> onEcho;
inline std::function<BYTE(LONG)> onHold;
inline std::atomic<int> managerCalls{0};

inline RPC_STATUS EchoStub(RPC_BINDING_HANDLE, const plat::rpc::Interface& iface, plat::rpc::NdrReader& in,
                           plat::rpc::NdrWriter& out) {
    LONG n = 0;
    WCHAR* s = nullptr;
    if (!in.Long(n) || !in.WideString(iface.allocate, s) || !in.AtEnd()) {
        iface.free(s);
        return RPC_X_BAD_STUB_DATA;
    }
    ++managerCalls;
    std::u16string text(s);
    LONG r = onEcho ? onEcho(n, text) : LONG(n + LONG(text.size()));
    iface.free(s);
    out.Long(r);
    return RPC_S_OK;
}

inline RPC_STATUS HoldStub(RPC_BINDING_HANDLE, const plat::rpc::Interface&, plat::rpc::NdrReader& in,
                           plat::rpc::NdrWriter& out) {
    LONG n = 0;
    if (!in.Long(n) || !in.AtEnd()) return RPC_X_BAD_STUB_DATA;
    ++managerCalls;
    out.Byte(onHold ? onHold(n) : 1);
    return RPC_S_OK;
}

inline const plat::rpc::ServerRoutine kRoutines[] = {EchoStub, HoldStub};
inline const plat::rpc::Interface kServer{kId, plat::rpc::kNdr20, kRoutines, 2, std::malloc, std::free};
inline const plat::rpc::Interface kClient{kId, plat::rpc::kNdr20, nullptr, 0, std::malloc, std::free};

// Client stubs: the result, or the status the call raised.
inline RPC_STATUS Echo(RPC_BINDING_HANDLE b, LONG n, const char16_t* s, LONG& result) {
    plat::rpc::NdrWriter w;
    w.Long(n);
    w.WideString(s);
    std::vector<uint8_t> out;
    RPC_STATUS st = plat::rpc::Call(b, kClient, 0, w.Bytes(), out);
    if (st != RPC_S_OK) return st;
    plat::rpc::NdrReader r(out.data(), out.size());
    return r.Long(result) && r.AtEnd() ? RPC_S_OK : RPC_X_BAD_STUB_DATA;
}

inline RPC_STATUS Hold(RPC_BINDING_HANDLE b, LONG n, BYTE& result) {
    plat::rpc::NdrWriter w;
    w.Long(n);
    std::vector<uint8_t> out;
    RPC_STATUS st = plat::rpc::Call(b, kClient, 1, w.Bytes(), out);
    if (st != RPC_S_OK) return st;
    plat::rpc::NdrReader r(out.data(), out.size());
    return r.Byte(result) && r.AtEnd() ? RPC_S_OK : RPC_X_BAD_STUB_DATA;
}

// The security callback of the tests: authenticated callers only, and
// the identity of the last one it let through.
inline std::mutex seenLock;
inline plat::rpc::Identity lastSeen;
inline std::u16string lastPrivs;
inline RPC_STATUS RPC_ENTRY Callback(RPC_IF_HANDLE, void* context) {
    RPC_AUTHZ_HANDLE privs = nullptr;
    ULONG level = 0, service = 0;
    if (RpcBindingInqAuthClientW(context, &privs, nullptr, &level, &service, nullptr) != RPC_S_OK ||
        level < RPC_C_AUTHN_LEVEL_CONNECT || service != RPC_C_AUTHN_WINNT)
        return RPC_S_ACCESS_DENIED;
    plat::rpc::Identity who;
    if (plat::rpc::CallerIdentity(context, who) != RPC_S_OK) return RPC_S_ACCESS_DENIED;
    std::lock_guard lock(seenLock);
    lastSeen = who;
    lastPrivs = static_cast<const char16_t*>(privs);
    return RPC_S_OK;
}

// A binding from its parts, with the process's identity when `auth`.
inline RPC_STATUS Bind(const char16_t* protseq, const char16_t* address, const char16_t* endpoint, bool auth,
                       RPC_BINDING_HANDLE& out) {
    RPC_WSTR text = nullptr;
    RPC_STATUS st = RpcStringBindingComposeW(nullptr, const_cast<RPC_WSTR>(protseq), const_cast<RPC_WSTR>(address),
                                             const_cast<RPC_WSTR>(endpoint), nullptr, &text);
    if (st != RPC_S_OK) return st;
    st = RpcBindingFromStringBindingW(text, &out);
    RpcStringFreeW(&text);
    if (st == RPC_S_OK && auth)
        st = RpcBindingSetAuthInfoW(out, nullptr, RPC_C_AUTHN_LEVEL_CONNECT, RPC_C_AUTHN_WINNT, nullptr,
                                    RPC_C_AUTHZ_NONE);
    return st;
}

}  // namespace echo

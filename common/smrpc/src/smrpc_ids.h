// The interface's identity, shared by both halves.
#pragma once

#include "plat/rpc.h"

namespace smrpc {

inline const plat::rpc::SyntaxId kSmRpcId{
    {0x84387360, 0x8D05, 0x11D1, {0x80, 0xED, 0x00, 0x00, 0x1B, 0x4A, 0xC1, 0x3D}}, 1, 0};

enum Opnum : WORD { kJobRequest = 0, kPollStatus = 1 };

}  // namespace smrpc

// WM_COPYDATA payloads for "SMWindow" as status windows and the RPC server
// program build them: a 16-byte head of two values and two string offsets,
// then the strings (UTF-16LE, each with its terminator).
#pragma once

#include <string>
#include <vector>

#include "korv/status_manager.h"

namespace sm_test {

inline std::vector<BYTE> Payload(DWORD a, DWORD b, const std::u16string& first, const std::u16string& second) {
    std::vector<BYTE> out;
    auto u32 = [&](DWORD v) {
        for (int i = 0; i < 4; ++i) out.push_back(BYTE(v >> (8 * i)));
    };
    auto text = [&](const std::u16string& s) {
        for (char16_t c : s) out.push_back(BYTE(c)), out.push_back(BYTE(c >> 8));
        out.push_back(0), out.push_back(0);
    };
    u32(a);
    u32(b);
    u32(SM_PAYLOAD_STRINGS);
    u32(second.empty() ? 0 : DWORD(SM_PAYLOAD_STRINGS + 2 * (first.size() + 1)));
    text(first);
    if (!second.empty()) text(second);
    return out;
}

}  // namespace sm_test

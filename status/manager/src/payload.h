// The WM_COPYDATA payloads for "SMWindow": a 16-byte head of two values and
// two string offsets, then the strings (UTF-16LE, each with its terminator).
#pragma once

#include <string>
#include <vector>

#include "korv/status_manager.h"

namespace korv::sm {

inline void PutLe32(std::vector<BYTE>& out, DWORD v) {
    for (int i = 0; i < 4; ++i) out.push_back(BYTE(v >> (8 * i)));
}

inline void PutText(std::vector<BYTE>& out, const std::u16string& s) {
    for (char16_t c : s) out.push_back(BYTE(c)), out.push_back(BYTE(c >> 8));
    out.push_back(0), out.push_back(0);
}

// SM_JOB_REQUEST (one name, offset 12 is 0), SM_REGISTER_PSW and
// SM_REMOTE_POLL (two strings).
inline std::vector<BYTE> RecordPayload(DWORD first, DWORD second, const std::u16string& name) {
    std::vector<BYTE> out;
    PutLe32(out, first);
    PutLe32(out, second);
    PutLe32(out, SM_PAYLOAD_STRINGS);
    PutLe32(out, 0);
    PutText(out, name);
    return out;
}

inline std::vector<BYTE> RecordPayload(DWORD first, DWORD second, const std::u16string& name,
                                       const std::u16string& other) {
    std::vector<BYTE> out;
    PutLe32(out, first);
    PutLe32(out, second);
    PutLe32(out, SM_PAYLOAD_STRINGS);
    PutLe32(out, DWORD(SM_PAYLOAD_STRINGS + 2 * (name.size() + 1)));
    PutText(out, name);
    PutText(out, other);
    return out;
}

// A name alone (SMCD_UNREGISTER_PSW).
inline std::vector<BYTE> NamePayload(const std::u16string& name) {
    std::vector<BYTE> out;
    PutText(out, name);
    return out;
}

// "LP Window handle" under the monitor's key: the handle of "SMWindow", or
// null when it cannot be read.
inline HWND ReadManagerWindow() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, SM_MONITOR_KEY, 0, KEY_READ, &key) != ERROR_SUCCESS) return nullptr;
    DWORD value = 0, type = 0, size = sizeof value;
    const LONG rc = RegQueryValueExW(key, SM_WINDOW_HANDLE_VALUE, nullptr, &type, reinterpret_cast<LPBYTE>(&value),
                                     &size);
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS || size != sizeof value || !value) return nullptr;
    return reinterpret_cast<HWND>(static_cast<uintptr_t>(value));
}

// What "SMWindow" answers to a remote request or poll it took: this bit
// with the share's result (SM_SHARE_*) in the low bits. 0: refused, not taken.
inline constexpr LRESULT SM_SHARE_ANSWERED = 0x100;

// What "SMWindow" answers to a job request of a process of this machine
// whose user may not make it (nothing was carried out); other requests
// answer 0.
inline constexpr LRESULT SM_REQUEST_REFUSED = ERROR_ACCESS_DENIED;

}  // namespace korv::sm

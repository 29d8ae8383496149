// The engine of a fuzz target: opened once per process on a machine of
// its own, in front of a port that plays back the fuzz input as the
// printer's replies. The port answers only the thread that runs the input;
// the engine's own threads find it busy, so they never take bytes meant for
// the input or change what it sees.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "engine.h"
#include "korv/fuzz_machine.h"
#include "windows.h"

extern "C" BOOL WINAPI EMON_Init(LPCWSTR, EMON_FUNCTIONS* functions);

namespace efuzz {

struct ScriptedPort {
    std::thread::id owner;
    const uint8_t* replies = nullptr;
    size_t left = 0;
    DWORD type = 4;
    bool opens = false;

    bool Mine() const { return std::this_thread::get_id() == owner; }
    // The next n bytes of the replies, fewer at their end.
    DWORD Take(BYTE* out, DWORD n) {
        const DWORD got = n < left ? n : DWORD(left);
        if (got) std::memcpy(out, replies, got);
        replies += got;
        left -= got;
        return got;
    }
};

inline ScriptedPort& Port() {
    static ScriptedPort port;
    return port;
}

namespace detail {

inline BOOL Busy() {
    SetLastError(ERROR_BUSY);
    return FALSE;
}
inline BOOL WINAPI StartDocPort(HANDLE, LPWSTR, DWORD, DWORD, LPBYTE) {
    return Port().Mine() && Port().opens ? TRUE : Busy();
}
inline BOOL WINAPI EndDocPort(HANDLE) { return TRUE; }
inline BOOL WINAPI WritePort(HANDLE, LPBYTE, DWORD size, LPDWORD written) {
    if (!Port().Mine()) return Busy();
    *written = size;
    return TRUE;
}
inline BOOL WINAPI ReadPort(HANDLE, LPBYTE buffer, DWORD size, LPDWORD read) {
    *read = 0;
    if (!Port().Mine() || Port().left == 0) {
        SetLastError(ERROR_TIMEOUT);
        return FALSE;
    }
    *read = Port().Take(buffer, size);
    return TRUE;
}
inline BOOL WINAPI Control(HANDLE, DWORD id, LPWSTR, LPWSTR, DWORD, LPWSTR out, DWORD outSize, LPDWORD returned) {
    *returned = 0;
    if (id == PORTCTL_GET_PORT_TYPE) {
        if (!out || outSize < sizeof(DWORD)) return FALSE;
        std::memcpy(out, &Port().type, sizeof(DWORD));
        *returned = sizeof(DWORD);
        return TRUE;
    }
    if (!Port().Mine()) return Busy();
    // Anything the port itself reads from the printer (the device ID) comes
    // from the replies too.
    if (out && outSize) *returned = Port().Take(reinterpret_cast<BYTE*>(out), outSize);
    return TRUE;
}

}  // namespace detail

// The engine, opened on first use.
inline EMON_ENGINE* Engine() {
    static EMON_ENGINE* engine = [] {
        korv::fuzz::Machine::Get();
        const char16_t driver[] = u"Velto QMT-A20";
        HKEY key = nullptr;
        if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"System\\CurrentControlSet\\control\\Print\\Printers\\KORV Fuzz",
                            0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) != ERROR_SUCCESS ||
            RegSetValueExW(key, u"Printer Driver", 0, REG_SZ, reinterpret_cast<const BYTE*>(driver), sizeof driver) !=
                ERROR_SUCCESS)
            std::abort();
        RegCloseKey(key);
        static MONITOR monitor{};
        monitor.pfnStartDocPort = detail::StartDocPort;
        monitor.pfnEndDocPort = detail::EndDocPort;
        monitor.pfnWritePort = detail::WritePort;
        monitor.pfnReadPort = detail::ReadPort;
        monitor.pfnGetPrinterDataFromPort = detail::Control;
        static EMON_FUNCTIONS functions{};
        HANDLE handle = nullptr;
        Port().owner = std::this_thread::get_id();
        if (!EMON_Init(nullptr, &functions) ||
            !functions.pfnOpen(u"USB001", reinterpret_cast<HANDLE>(1), &monitor, &handle, 1, nullptr, u"KORV Fuzz"))
            std::abort();
        return static_cast<EMON_ENGINE*>(handle);
    }();
    Port().owner = std::this_thread::get_id();
    return engine;
}

}  // namespace efuzz

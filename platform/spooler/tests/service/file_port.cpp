// FILEPORT.DLL, a monitor for the service tests: each document goes to
// <machine root>/printed-<job>.bin; printer data "Pid" answers the process
// the monitor runs in (so a test can tell it ran inside the service).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "plat/export.h"
#include "win/spool.h"

namespace {

// State of one opened port: OpenPort allocates it and ClosePort frees it. The file is set from
// StartDocPort to EndDocPort and null outside a document.
struct Port {
    FILE* file = nullptr;
};

BOOL WINAPI OpenPort(LPWSTR, PHANDLE handle) {
    *handle = new Port;
    return TRUE;
}
BOOL WINAPI OpenPortEx(LPWSTR port, LPWSTR, PHANDLE handle, MONITOR*) { return OpenPort(port, handle); }
// Job 7 goes to printed-7.bin, replacing a file of that name. Fails when KORV_MACHINE is unset or
// the file cannot be opened.
BOOL WINAPI StartDocPort(HANDLE handle, LPWSTR, DWORD job, DWORD, LPBYTE) {
    const char* root = std::getenv("KORV_MACHINE");
    if (!root) return FALSE;
    auto* port = static_cast<Port*>(handle);
    port->file = std::fopen((std::string(root) + "/printed-" + std::to_string(job) + ".bin").c_str(), "wb");
    return port->file != nullptr;
}
// Needs a successful StartDocPort first. The caller must go on from the count in written: 2500
// bytes take three calls, of 1000, 1000 and 500. A call that writes nothing, even for size 0,
// returns FALSE.
BOOL WINAPI WritePort(HANDLE handle, LPBYTE data, DWORD size, LPDWORD written) {
    auto* port = static_cast<Port*>(handle);
    // Takes at most 1000 bytes per call, as slow ports do.
    *written = static_cast<DWORD>(std::fwrite(data, 1, size > 1000 ? 1000 : size, port->file));
    return *written != 0;
}
BOOL WINAPI EndDocPort(HANDLE handle) {
    auto* port = static_cast<Port*>(handle);
    // fclose flushes buffered bytes, so a late write error shows up here. The pointer is then
    // cleared, and a second call returns FALSE instead of closing twice.
    const bool ok = port->file && std::fclose(port->file) == 0;
    port->file = nullptr;
    return ok;
}
BOOL WINAPI ClosePort(HANDLE handle) {
    delete static_cast<Port*>(handle);
    return TRUE;
}
BOOL WINAPI GetPrinterDataFromPort(HANDLE, DWORD control, LPWSTR name, LPWSTR, DWORD, LPWSTR out, DWORD size,
                                   LPDWORD returned) {
    if (control != 0 || !name || std::u16string(name) != u"Pid") return FALSE;
    *returned = sizeof(DWORD);
    // The size is in bytes although the buffer is typed as text. With a null or short buffer only
    // the needed size is reported, and the call still succeeds.
    if (size >= sizeof(DWORD) && out) *reinterpret_cast<DWORD*>(out) = static_cast<DWORD>(::getpid());
    return TRUE;
}

}  // namespace

KORV_EXPORT LPMONITOREX WINAPI InitializePrintMonitor(LPWSTR) {
    // Static because the caller receives a pointer to it; it is filled once, on the first call,
    // and entries not set below stay null.
    static MONITOREX table = [] {
        MONITOREX t{};
        t.dwMonitorSize = sizeof(MONITOR);
        t.Monitor.pfnOpenPort = OpenPort;
        t.Monitor.pfnOpenPortEx = OpenPortEx;
        t.Monitor.pfnStartDocPort = StartDocPort;
        t.Monitor.pfnWritePort = WritePort;
        t.Monitor.pfnEndDocPort = EndDocPort;
        t.Monitor.pfnClosePort = ClosePort;
        t.Monitor.pfnGetPrinterDataFromPort = GetPrinterDataFromPort;
        return t;
    }();
    return &table;
}

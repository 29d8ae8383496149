// EVENTUI.DLL, a driver user-interface library for the connection tests:
// each printer event becomes a line of <machine root>/events.log, with
// what the driver read back through the spooler from inside the event
// (the printer's "Tray" value through the name it was given) and whether
// it ran inside the spooler service.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "plat/export.h"
#include "plat/spooler.h"
#include "windows.h"

KORV_EXPORT BOOL WINAPI DrvPrinterEvent(LPWSTR printer, INT event, DWORD flags, LPARAM) {
    std::string line = "event " + std::to_string(event) + " ";
    for (const char16_t* p = printer; p && *p; ++p) line += static_cast<char>(*p);
    HANDLE h = nullptr;
    if (OpenPrinterW(printer, &h, nullptr)) {
        DWORD type = 0, tray = 0, needed = 0;
        const DWORD rc =
            GetPrinterDataW(h, const_cast<LPWSTR>(u"Tray"), &type, reinterpret_cast<LPBYTE>(&tray), 4, &needed);
        line += rc == ERROR_SUCCESS ? " tray " + std::to_string(tray) : " no tray " + std::to_string(rc);
        ClosePrinter(h);
    } else {
        line += " open failed " + std::to_string(GetLastError());
    }
    if (flags & PRINTER_EVENT_FLAG_NO_UI) line += " quiet";
    if (plat::spooler::IsSpoolerProcess()) line += " in the spooler";
    const char* root = std::getenv("KORV_MACHINE");
    if (!root) return FALSE;
    FILE* log = std::fopen((std::string(root) + "/events.log").c_str(), "a");
    if (!log) return FALSE;
    std::fprintf(log, "%s\n", line.c_str());
    std::fclose(log);
    return TRUE;
}

// The command line, the product test and the launcher.
#include <cstdio>
#include <cwchar>

#include "psw.h"
#include "setup/maintenance.h"

namespace {

constexpr const char16_t* kProductModels[] = {u"Velto Tarnel QMT-C40", u"Velto Tarnel QMT-B30", u"Velto QMT-A20",
                                              u"Velto QMT-A10"};
constexpr const char16_t* kSecondModelGroup[] = {u"Velto Tarnel QMT-B30", u"Velto QMT-A20"};


// Copies [from, to) into out (cap characters at most, then the terminator).
void CopyName(LPCWSTR from, LPCWSTR to, LPWSTR out, size_t cap) {
    // `out` needs room for cap + 1 characters, which is why the callers pass the PSW_..._CCH
    // constants less one. A longer name is cut without notice.
    size_t n = 0;
    for (LPCWSTR p = from; p < to && n < cap; ++p) out[n++] = *p;
    out[n] = 0;
}

}  // namespace

// Skips to the first blank, then takes the '!' switches from left to right. !D and !P each read a
// name up to the next '!' and the scan goes on; any other letter decides the mode at once.
// "psw.exe !DLab A !PLPT1:" gives printer "Lab A", port "LPT1:" and the printer window. Letters
// are case-sensitive, and a line that fits nothing falls back to the launcher.
PswStartMode ParsePswCommandLine(LPCWSTR commandLine, LPWSTR printer, LPWSTR port) {
    printer[0] = 0;
    port[0] = 0;
    if (!commandLine || !*commandLine) return PSW_MODE_LAUNCHER;
    LPCWSTR p = commandLine;
    while (*p && *p != u' ') p = CharNextW(p);
    if (!*p) return PSW_MODE_LAUNCHER;
    bool sawPrinter = false, sawPort = false;
    for (;;) {
        if (!*p) {
            // A port without a printer is not enough for a window.
            if (!sawPrinter) return PSW_MODE_LAUNCHER;
            // The result is not checked: when the lookup fails, the port stays empty and the
            // window mode is still returned.
            if (!sawPort) GetPrinterPortIfProduct(printer, port);
            return PSW_MODE_PRINTER_WINDOW;
        }
        if (*p != u'!') {
            p = CharNextW(p);
            continue;
        }
        p = CharNextW(p);
        const char16_t letter = *p;
        if (!letter) return PSW_MODE_LAUNCHER;
        if (letter == u'D' || letter == u'P') {
            p = CharNextW(p);
            while (*p == u' ') p = CharNextW(p);
            if (!*p) return PSW_MODE_LAUNCHER;
            LPCWSTR start = p;
            while (*p && *p != u'!') p = CharNextW(p);
            LPCWSTR end = p;
            if (letter == u'D') {
                // Trailing blanks go, but never the name's first character.
                while (end - start > 1 && end[-1] == u' ') --end;
                CopyName(start, end, printer, PSW_PRINTER_CCH - 1);
                sawPrinter = true;
            } else {
                CopyName(start, end, port, PSW_PORT_CCH - 1);
                sawPort = true;
            }
            continue;  // at the '!' that ended the name, or at the end
        }
        switch (letter) {
        case u'L': return PSW_MODE_TRAY;
        case u'S': return PSW_MODE_SPOOLER_START;
        case u'N': return IsVistaOrLater() ? PSW_MODE_LAUNCHER : PSW_MODE_CONNECTION_RESTART;
        default: return PSW_MODE_LAUNCHER;
        }
    }
}

// The driver's monitor name decides when there is one. The model list is asked only for a driver
// without a monitor, so a listed model that uses another monitor is not accepted.
BOOL IsProductPrinter(HANDLE printer) {
    DWORD needed = 0;
    // Called without a buffer to learn the size; a size still at zero means that there is nothing
    // to read.
    GetPrinterDriverW(printer, nullptr, 3, nullptr, 0, &needed);
    if (!needed) return FALSE;
    std::vector<BYTE> buffer(needed, 0);
    if (!GetPrinterDriverW(printer, nullptr, 3, buffer.data(), needed, &needed)) return FALSE;
    const auto* info = reinterpret_cast<const DRIVER_INFO_3W*>(buffer.data());
    if (info->pMonitorName) return lstrcmpW(info->pMonitorName, PSW_MONITOR_NAME) == 0;
    if (!info->pName) return FALSE;
    for (const char16_t* model : kProductModels)
        if (lstrcmpW(info->pName, model) == 0) return TRUE;
    return FALSE;
}

BOOL IsSecondModelGroupDriver(LPCWSTR driverName) {
    if (!driverName) return FALSE;
    for (const char16_t* model : kSecondModelGroup)
        if (lstrcmpW(driverName, model) == 0) return TRUE;
    return FALSE;
}

// Empties `port` first, so each failure leaves it a valid empty string. TRUE says that the printer
// is a product printer; its port can still be empty when the spooler gives no port name.
BOOL GetPrinterPortIfProduct(LPCWSTR printerName, LPWSTR port) {
    port[0] = 0;
    std::u16string name = printerName ? printerName : u"";
    HANDLE h = nullptr;
    if (!OpenPrinterW(name.data(), &h, nullptr)) return FALSE;
    BOOL ok = FALSE;
    DWORD needed = 0;
    GetPrinterW(h, 2, nullptr, 0, &needed);
    std::vector<BYTE> buffer(needed ? needed : 1, 0);
    if (needed && GetPrinterW(h, 2, buffer.data(), needed, &needed) && IsProductPrinter(h)) {
        const auto* info = reinterpret_cast<const PRINTER_INFO_2W*>(buffer.data());
        if (info->pPortName) {
            const size_t n = std::char_traits<char16_t>::length(info->pPortName);
            CopyName(info->pPortName, info->pPortName + n, port, PSW_PORT_CCH - 1);
        }
        ok = TRUE;
    }
    ClosePrinter(h);
    return ok;
}

// ParsePswCommandLine ends a name at '!'. A printer "Lab!2" would be read back as "Lab" followed
// by the unknown switch '2', and the new process would become a launcher instead of a window.
bool NameFitsCommandLine(const std::u16string& name) { return name.find(u'!') == std::u16string::npos; }

// Starts this same program again: kind 0 with both names asks for a printer window, anything else
// for the tray. TRUE says that the process was created, not that its window is up.
BOOL StartPswProcess(int kind, LPCWSTR printer, LPCWSTR port) {
    std::vector<WCHAR> path(260);
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, path.data(), DWORD(path.size()));
        if (n == 0) return FALSE;
        // A path that fills the buffer may have been cut, so the buffer is doubled and the call
        // repeated: 260, 520, 1040 characters.
        if (n < path.size() - 1) break;
        path.assign(path.size() * 2, 0);
    }
    std::u16string line = path.data();
    if (kind == 0 && printer && port) {
        // The blank before !P is read as part of the printer's name and trimmed there by the
        // parser.
        line += u" !D";
        line += printer;
        line += u" !P";
        line += port;
    } else {
        line += u" !L";
    }
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, FALSE};
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESHOWWINDOW;
    si.wShowWindow = SW_SHOWNORMAL;
    PROCESS_INFORMATION pi{};
    // CreateProcessW may write into the command line, so it gets the string's own buffer and not a
    // constant.
    const BOOL ok = CreateProcessW(nullptr, line.data(), &sa, &sa, FALSE, CREATE_NEW_PROCESS_GROUP, nullptr, nullptr,
                                   &si, &pi);
    if (ok) {
        // Closing the handles does not end the new process; kept open, they would leak with each
        // start.
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
    }
    return ok;
}

namespace {

// EnumPrintersW level 2 with the size query; empty when nothing came.
std::vector<BYTE> EnumLevel2(DWORD flags, DWORD& count) {
    count = 0;
    DWORD needed = 0;
    if (!EnumPrintersW(flags, nullptr, 2, nullptr, 0, &needed, &count)) {
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER && !needed) return {};
    }
    if (!needed) return {};
    std::vector<BYTE> buffer(needed, 0);
    if (!EnumPrintersW(flags, nullptr, 2, buffer.data(), needed, &needed, &count)) {
        count = 0;
        return {};
    }
    return buffer;
}

}  // namespace

std::vector<ProductPrinter> EnumProductPrinters(DWORD flags) {
    std::vector<ProductPrinter> out;
    DWORD count = 0;
    // The entries' strings lie inside this buffer, so it has to live until the loop is done. The
    // result holds copies.
    const std::vector<BYTE> buffer = EnumLevel2(flags, count);
    const auto* infos = reinterpret_cast<const PRINTER_INFO_2W*>(buffer.data());
    for (DWORD i = 0; i < count; ++i) {
        if (!infos[i].pPrinterName) continue;
        std::u16string name = infos[i].pPrinterName;
        HANDLE h = nullptr;
        // A printer that cannot be opened is passed over and the others still count.
        if (!OpenPrinterW(name.data(), &h, nullptr)) continue;
        if (IsProductPrinter(h)) out.push_back({name, infos[i].pPortName ? infos[i].pPortName : u""});
        ClosePrinter(h);
    }
    return out;
}

// The launcher starts the tray and then a window process for each local and connected product
// printer. A connection restart also starts the tray, but tells the local printers' open windows
// to restart and starts processes for the connections alone. Other modes start just the windows.
void LaunchPrinterWindows(PswStartMode mode) {
    DWORD flags = PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS;
    if (mode == PSW_MODE_LAUNCHER || mode == PSW_MODE_CONNECTION_RESTART) StartPswProcess(1, nullptr, nullptr);
    if (mode == PSW_MODE_CONNECTION_RESTART) {
        RestartLocalPrinterWindows();
        flags = PRINTER_ENUM_CONNECTIONS;
    }
    for (const ProductPrinter& p : EnumProductPrinters(flags)) {
        if (!NameFitsCommandLine(p.name) || !NameFitsCommandLine(p.port)) {
            PswTrace(u"no window for \"" + p.name + u"\": its name or port holds '!'");
            continue;
        }
        StartPswProcess(0, p.name.c_str(), p.port.c_str());
    }
}

// Finds a window by its class and its title, which is the printer's name. A printer without a
// window is passed over and gets none here. SendMessageW returns once the window has handled the
// message, so the restarts run one after another.
void RestartLocalPrinterWindows() {
    for (const ProductPrinter& p : EnumProductPrinters(PRINTER_ENUM_LOCAL))
        if (HWND w = FindWindowW(PSW_WINDOW_CLASS, p.name.c_str())) SendMessageW(w, WM_PSW_RESTART, 0, 0);
}

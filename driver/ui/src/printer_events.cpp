// The spooler's printer events and the driver upgrade: a printer set up or
// a connection added runs the setup library, a deletion starts the setup
// program's uninstall, and the printer-wide record is brought up to the
// current version.
#include <cstring>
#include <string>

#include "korv/settings_spooler.h"
#include "plat/export.h"
#include "plat/handles.h"
#include "printer_events.h"
#include "setup/maintenance.h"

namespace {

// Two exports take the spooler's calls. DrvPrinterEvent opens the printer on initialize and cache
// refresh to check the user-mode driver's name, then hands the event to DispatchPrinterEvent,
// which loads the setup library or starts the setup program; both are found through DriverFile.
// DrvUpgradePrinter goes straight to UpgradePrinterData, which an initialize event reaches only
// when the driver's name had to be written.
constexpr LPCWSTR kUserModeDriverValue = u"SPLUserModePrinterDriver";
constexpr WCHAR kUserModeDriver[] = u"ZUD1UMN.dll";
constexpr LPCWSTR kSetupFailedFormat =
    u"An unexpected error occured while setting up the printer.\nThis setup failed. (ErrorCode: U%u,%uL)";
constexpr LPCWSTR kSetupFailedTitle = u"XSN System Installation";

// The spooler's driver directory with "\3\" and a file name; empty when the
// directory cannot be read (the last error says why).
std::u16string DriverFile(LPCWSTR fileName) {
    // The buffer is zeroed and one character longer than the size passed below, so the text stays
    // terminated.
    WCHAR directory[MAX_PATH + 1] = {};
    DWORD needed = 0;
    if (!GetPrinterDriverDirectoryW(nullptr, nullptr, 1, reinterpret_cast<LPBYTE>(directory),
                                    sizeof(directory) - sizeof(WCHAR), &needed))
        return {};
    return std::u16string(directory) + u"\\3\\" + fileName;
}

// "SPLUserModePrinterDriver" names the user-mode driver library; TRUE when
// it had to be written.
bool NameUserModeDriver(HANDLE printer) {
    // The read is offered 38 bytes and the expected name needs 24 with its zero. A longer stored
    // name fails the read and is replaced like a wrong one.
    WCHAR current[20] = {};  // 40 bytes
    DWORD type = 0, needed = 0;
    const DWORD rc = GetPrinterDataW(printer, const_cast<LPWSTR>(kUserModeDriverValue), &type,
                                     reinterpret_cast<LPBYTE>(current), sizeof(current) - sizeof(WCHAR), &needed);
    // A missing value, another type or another name leads to a write; a difference in case alone
    // does not.
    if (rc == ERROR_SUCCESS && type == REG_SZ && lstrcmpiW(current, kUserModeDriver) == 0) return false;
    SetPrinterDataW(printer, const_cast<LPWSTR>(kUserModeDriverValue), REG_SZ,
                    reinterpret_cast<LPBYTE>(const_cast<WCHAR*>(kUserModeDriver)), sizeof(kUserModeDriver));
    return true;
}

void ShowSetupFailure(UINT step, DWORD error, DWORD flags) {
    WCHAR text[512] = {};
    // The fixed text and two numbers of at most ten digits each stay far below 512 characters.
    // Step 3 with error 126 reads "U3,126L".
    wsprintfW(text, kSetupFailedFormat, step, error);
    // Inside the spooler nobody sees a system-modal box: the message takes
    // the setup's route to the user's screen.
    if (flags & PRINTER_EVENT_FLAG_NO_UI)
        ShowSetupMessage(GetFocus(), text, kSetupFailedTitle, MB_ICONHAND | MB_SETFOREGROUND | MB_TOPMOST);
    else
        MessageBoxW(GetFocus(), text, kSetupFailedTitle, MB_SYSTEMMODAL | MB_ICONHAND);
}

}  // namespace

// The result becomes the result of the whole event for an added printer or connection. A library
// without the DoSetup export gives FALSE with no message.
BOOL RunSetupLibrary(LPCWSTR printerName, BOOL initialize, DWORD flags) {
    const std::u16string path = DriverFile(u"ZUD1SETK.DLL");
    if (path.empty()) {
        ShowSetupFailure(1, GetLastError(), flags);
        return FALSE;
    }
    HMODULE library = LoadLibraryW(path.c_str());
    if (!library) {
        // The error code is read as an argument, before the message functions can overwrite it.
        ShowSetupFailure(3, GetLastError(), flags);
        return FALSE;
    }
    auto doSetup = reinterpret_cast<PFN_DoSetup>(GetProcAddress(library, "DoSetup"));
    const BOOL result = doSetup && doSetup(printerName, initialize) ? TRUE : FALSE;
    // The library goes only after DoSetup has returned, because the function pointer is dead once
    // it is unloaded.
    FreeLibrary(library);
    return result;
}

BOOL StartSetupUninstall(LPCWSTR printerName, BOOL local) {
    const std::u16string program = DriverFile(u"ZUD1SETN.EXE");
    if (program.empty()) return FALSE;
    // The quotes keep a driver directory with spaces together as the first argument.
    std::u16string commandLine = u"\"" + program + u"\" /UNINSTALL /ADDPRINTER";
    if (!local) commandLine += u" /CLIENT";
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_SHOWNORMAL;
    PROCESS_INFORMATION process{};
    // CreateProcessW may write into the command line, so it gets the string's own buffer and not a
    // literal.
    if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process))
        return FALSE;
    // Closing the two handles does not end the program; it only gives up this process's hold on
    // it.
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return TRUE;
}

// A deletion reports TRUE even when the uninstall program could not be started, while an addition
// reports what the setup library returned.
BOOL DispatchPrinterEvent(LPCWSTR printerName, INT event, DWORD flags) {
    switch (event) {
    case PRINTER_EVENT_ADD_CONNECTION:
        return RunSetupLibrary(printerName, FALSE, flags);
    case PRINTER_EVENT_DELETE_CONNECTION:
        StartSetupUninstall(printerName, FALSE);
        return TRUE;
    case PRINTER_EVENT_INITIALIZE:
        return RunSetupLibrary(printerName, TRUE, flags);
    case PRINTER_EVENT_DELETE:
        StartSetupUninstall(printerName, TRUE);
        return TRUE;
    default:
        return TRUE;
    }
}

BOOL UpgradePrinterData(HANDLE printer) {
    DWORD size = 0;
    LPBYTE stored = ReadPrinterDataBlock(printer, &size, PRINTER_DATA_PAIR_PRINTER_DATA);
    PPRINTER_DATA_RECORD record = nullptr;
    const auto* old = reinterpret_cast<const PRINTER_DATA_RECORD*>(stored);
    // A block too short for its version and size words is no record.
    if (stored && size >= 2 * sizeof(WORD) && old->wVersion <= PRINTER_DATA_VERSION) {
        // The zeroed block leaves the fields an older, shorter record did not have at 0.
        record = static_cast<PPRINTER_DATA_RECORD>(LocalAlloc(LPTR, sizeof(PRINTER_DATA_RECORD)));
        if (record) {
            // Only what was stored and read is carried over.
            DWORD carried = old->wVersion < PRINTER_DATA_VERSION ? old->wSize : sizeof(PRINTER_DATA_RECORD);
            // The stored size word is not taken at face value: a record that claims 200 bytes when
            // 120 were read carries over 120.
            if (carried > size) carried = size;
            if (carried > sizeof(PRINTER_DATA_RECORD)) carried = sizeof(PRINTER_DATA_RECORD);
            std::memcpy(record, stored, carried);
            // Version and size are set after the copy, which brings the old values along.
            record->wVersion = PRINTER_DATA_VERSION;
            record->wSize = sizeof(PRINTER_DATA_RECORD);
        }
    }
    if (stored) LocalFree(stored);
    // Defaults cover four cases: nothing stored, a block too short, a newer version, and no memory
    // for the copy.
    if (!record) record = CreateDefaultPrinterData(printer);
    if (!record) return FALSE;
    SavePrinterData(printer, record, sizeof(PRINTER_DATA_RECORD));
    LocalFree(record);
    return TRUE;
}

KORV_EXPORT BOOL WINAPI DrvPrinterEvent(LPWSTR pPrinterName, INT DriverEvent, DWORD Flags, LPARAM) {
    const bool initialize = DriverEvent == PRINTER_EVENT_INITIALIZE;
    const bool refresh = DriverEvent == PRINTER_EVENT_CACHE_REFRESH;
    if (initialize || refresh) {
        HMODULE spoolss = nullptr;
        PFN_ImpersonatePrinterClient impersonate = nullptr;
        HANDLE token = nullptr;
        // Initialize asks for full access to the printer; refresh names no particular right and
        // relies on the identity switched to below.
        PRINTER_DEFAULTSW defaults{nullptr, nullptr, initialize ? ACCESS_MASK(PRINTER_ALL_ACCESS) : ACCESS_MASK(0)};
        if (refresh) {
            // The spooler's own rights, to write the printer's data.
            spoolss = LoadLibraryW(u"spoolss.dll");
            auto revert = spoolss ? reinterpret_cast<PFN_RevertToPrinterSelf>(GetProcAddress(spoolss, "RevertToPrinterSelf"))
                                  : nullptr;
            impersonate = spoolss ? reinterpret_cast<PFN_ImpersonatePrinterClient>(
                                        GetProcAddress(spoolss, "ImpersonatePrinterClient"))
                                  : nullptr;
            // Both functions must be there before the identity changes, since without the second
            // there would be no way back to the client's.
            if (!revert || !impersonate) {
                if (spoolss) FreeLibrary(spoolss);
                return FALSE;
            }
            // The returned token stands for the client's identity and is needed to take it up
            // again.
            token = revert();
        }
        HANDLE printer = nullptr;
        if (OpenPrinterW(pPrinterName, &printer, &defaults)) {
            // The name is checked on both events, so it stands first. An initialize that finds the
            // right name already stored leaves the printer-wide record alone.
            if (NameUserModeDriver(printer) && initialize) UpgradePrinterData(printer);
            ClosePrinter(printer);
        }
        // The client's identity is restored before the event is dispatched, also when the printer
        // could not be opened.
        if (refresh) {
            if (token) impersonate(token);
            FreeLibrary(spoolss);
        }
    }
    return DispatchPrinterEvent(pPrinterName, DriverEvent, Flags) ? TRUE : FALSE;
}

KORV_EXPORT BOOL WINAPI DrvUpgradePrinter(DWORD dwLevel, LPBYTE pDriverUpgradeInfo) {
    const auto* info = reinterpret_cast<const DRIVER_UPGRADE_INFO_1*>(pDriverUpgradeInfo);
    HANDLE printer = nullptr;
    PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ALL_ACCESS};
    // The tests run from left to right: the level is checked before the structure is read, and the
    // printer is opened last, so a failure here leaves no handle to close. A failed open is
    // reported as an invalid parameter too.
    if (dwLevel != 1 || !info || !info->pPrinterName || !OpenPrinterW(info->pPrinterName, &printer, &defaults)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const BOOL result = UpgradePrinterData(printer);
    ClosePrinter(printer);
    return result;
}

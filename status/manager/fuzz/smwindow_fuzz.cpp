// libFuzzer entry: any bytes as a WM_COPYDATA payload sent to "SMWindow".
// The first byte picks the payload's code (the five the window takes, or
// one it does not know); the rest is the payload, in a buffer of exactly
// its size. The manager runs as the language monitor starts it, with a
// printer whose engine stands in front of a simulated printer, so requests
// that name it reach the engine.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

#include "korv/fuzz_machine.h"
#include "plat/clock.h"
#include "plat/machine.h"
#include "portmon/port_monitor.h"
#include "printersim/printer.h"
#include "sm_state.h"
#include "windows.h"

namespace {

void SetValue(const std::u16string& path, const char16_t* name, DWORD type, const void* data, DWORD size) {
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
            ERROR_SUCCESS ||
        RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), size) != ERROR_SUCCESS)
        std::abort();
    RegCloseKey(key);
}
void SetText(const std::u16string& path, const char16_t* name, const std::u16string& text) {
    SetValue(path, name, REG_SZ, text.c_str(), DWORD((text.size() + 1) * sizeof(WCHAR)));
}

// "SMWindow" of a manager with the printer "Velto QMT-A20" open on USB001.
HWND Manager() {
    static HWND window = [] {
        korv::fuzz::Machine::Get();
        const std::u16string printer = u"Velto QMT-A20", driver = u"Velto QMT-A20";
        const std::u16string key = u"System\\CurrentControlSet\\control\\Print\\Printers\\" + printer;
        const std::u16string drivers =
            u"System\\CurrentControlSet\\control\\Print\\Environments\\Windows NT x86\\Drivers\\Version-3\\" + driver;
        SetText(key, u"Name", printer);
        SetText(key, u"Port", u"USB001");
        SetText(key, u"Printer Driver", driver);
        const DWORD zero = 0, local = PRINTER_ATTRIBUTE_LOCAL;
        SetValue(key, u"Status", REG_DWORD, &zero, 4);
        SetValue(key, u"Attributes", REG_DWORD, &local, 4);
        SetText(drivers, u"Monitor", u"KORV Monitor");
        SetText(drivers, u"Driver", u"ZUD1K.DLL");
        const auto folder = plat::machine::MapPath(u"C:\\WINDOWS\\system32\\spool\\drivers\\w32x86\\3");
        if (!folder) std::abort();
        std::filesystem::create_directories(*folder);
        std::filesystem::copy_file(ZUD1EMN_PATH, *folder + "/ZUD1EMN.DLL",
                                   std::filesystem::copy_options::overwrite_existing);
        plat::clock::SetScale(50.0);
        static const SM_SPL_CALLBACKS callbacks = {[](DWORD) -> BOOL { return TRUE; },
                                                   [](LPCWSTR) -> BOOL { return TRUE; },
                                                   [](LPCWSTR, LPCWSTR) -> BOOL { return TRUE; }};
        if (!SmSpl_Init(&callbacks)) std::abort();
        static korv::printersim::Printer simulated{korv::printersim::PrinterOptions{}};
        korv::portmon::PortConfig config;
        config.type = 4;
        static korv::portmon::PortMonitor port(simulated, config);
        SM_ENGINE_NODE* node = nullptr;
        if (!SmSpl_OpenPrinter(printer.c_str(), u"USB001", port.Handle(), &korv::portmon::PortMonitor::Functions(),
                               &node))
            std::abort();
        HWND h = FindWindowW(SM_WINDOW_CLASS, SM_WINDOW_NAME);
        if (!h) std::abort();
        return h;
    }();
    return window;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    static const ULONG_PTR kCodes[8] = {SMCD_JOB_REQUEST,        SMCD_REGISTER_PSW, SMCD_UNREGISTER_PSW,
                                        SMCD_REMOTE_JOB_REQUEST, SMCD_REMOTE_POLL,  0,
                                        2,                       0xFFFFFFFF};
    HWND manager = Manager();
    std::vector<BYTE> payload(data + 1, data + size);
    COPYDATASTRUCT cds{kCodes[data[0] & 7], DWORD(payload.size()), payload.empty() ? nullptr : payload.data()};
    SendMessageW(manager, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds));
    return 0;
}

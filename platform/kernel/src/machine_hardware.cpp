// The machine's hardware in the registry: the parallel port driver and the
// device map of the parallel ports, which Windows builds anew at each start
// (a volatile key).
#include <string>

#include "plat/machine.h"
#include "plat/registry.h"
#include "service_internal.h"
#include "win/file.h"
#include "win/registry.h"

namespace plat::machine {
namespace {

constexpr const char16_t* kDeviceMap = u"HARDWARE\\DEVICEMAP\\PARALLEL PORTS";

LONG SetText(HKEY key, const char16_t* name, const std::u16string& text, DWORD type = REG_SZ) {
    return RegSetValueExW(key, name, 0, type, reinterpret_cast<const BYTE*>(text.c_str()),
                          static_cast<DWORD>((text.size() + 1) * 2));
}

// The driver's key, unless the machine has it already (an administrator
// may have changed it; that stays).
LONG InstallParport() {
    HKEY key = nullptr;
    DWORD disposition = 0;
    LONG rc = RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"System\\CurrentControlSet\\Services\\Parport",
                              0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, &disposition);
    if (rc != ERROR_SUCCESS) return rc;
    if (disposition == REG_CREATED_NEW_KEY) {
        const DWORD type = 1, start = 3, errorControl = 1;  // kernel driver, demand start, normal
        RegSetValueExW(key, u"Type", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&type),
                       sizeof type);
        RegSetValueExW(key, u"Start", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&start),
                       sizeof start);
        RegSetValueExW(key, u"ErrorControl", 0, REG_DWORD,
                       reinterpret_cast<const BYTE*>(&errorControl), sizeof errorControl);
        SetText(key, u"ImagePath", u"system32\\DRIVERS\\parport.sys", REG_EXPAND_SZ);
        SetText(key, u"Group", u"Parallel arbitrator");
        rc = SetText(key, u"DisplayName", u"Parallel port driver");
    }
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS) return rc;
    // Its image, so that it can start.
    const std::u16string image = SystemDirectory() + u"\\drivers\\parport.sys";
    if (GetFileAttributesW(image.c_str()) == INVALID_FILE_ATTRIBUTES) {
        HANDLE file = CreateFileW(image.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) return static_cast<LONG>(GetLastError());
        static const char kImage[] = "parallel port driver image of the simulated machine\n";
        DWORD written = 0;
        WriteFile(file, kImage, sizeof kImage - 1, &written, nullptr);
        CloseHandle(file);
    }
    return ERROR_SUCCESS;
}

LONG BuildDeviceMap() {
    plat::scm::DeleteTree(HKEY_LOCAL_MACHINE, kDeviceMap);
    HKEY key = nullptr;
    LONG rc = RegCreateKeyExW(HKEY_LOCAL_MACHINE, kDeviceMap, 0, nullptr, REG_OPTION_VOLATILE,
                              KEY_ALL_ACCESS, nullptr, &key, nullptr);
    if (rc != ERROR_SUCCESS) return rc;
    for (DWORD i = 0; i < Current().parallelPorts && rc == ERROR_SUCCESS; ++i) {
        const std::u16string device = u"\\Device\\Parallel" + std::u16string(1, char16_t(u'0' + i));
        rc = SetText(key, device.c_str(),
                     u"\\DosDevices\\LPT" + std::u16string(1, char16_t(u'1' + i)));
    }
    RegCloseKey(key);
    return rc;
}

}  // namespace

// Keys that Windows has from its installation on: programs open them
// without creating them first.
static LONG EnsureStartKeys() {
    for (const char16_t* path : {u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run",
                                 u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnce"}) {
        HKEY key = nullptr;
        LONG rc = RegCreateKeyExW(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
        if (rc != ERROR_SUCCESS) return rc;
        RegCloseKey(key);
    }
    return ERROR_SUCCESS;
}

DWORD PrepareHardware() {
    plat::registry::SystemScope system;
    LONG rc = EnsureStartKeys();
    if (rc == ERROR_SUCCESS) rc = InstallParport();
    if (rc == ERROR_SUCCESS) rc = BuildDeviceMap();
    return static_cast<DWORD>(rc);
}

}  // namespace plat::machine

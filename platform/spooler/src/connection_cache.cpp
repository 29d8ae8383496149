// What a connection keeps of its server printer's data on this computer,
// where Windows' network print provider keeps it:
// HKLM\...\LanMan Print Services\Servers\<server>\Printers\<printer>\PrinterDriverData,
// <printer> being the connection name's last part. Written when the
// connection is added and whenever the server's printer changed, removed
// with the connection.
#include "plat/registry.h"
#include "spooler_internal.h"

namespace plat::spooler::detail {
namespace {

constexpr const char16_t* kServersKey =
    u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Print\\Providers\\LanMan Print "
    u"Services\\Servers";

// The cache's printer key for a connection name ("\\server\printer").
std::optional<std::u16string> CacheKey(const std::u16string& connection) {
    auto parts = SplitRemoteName(connection);
    if (!parts || parts->first.empty() || parts->second.empty()) return std::nullopt;
    return std::u16string(kServersKey) + u"\\" + parts->first + u"\\Printers\\" + parts->second;
}

}  // namespace

void CacheConnectionData(const std::u16string& connection, const ServerPrinter& where) {
    const auto key = CacheKey(connection);
    if (!key) return;
    // Written for whoever connects, as the provider does.
    plat::registry::SystemScope system;
    const std::u16string dataKey = *key + u"\\PrinterDriverData";
    DeleteTree(HKEY_LOCAL_MACHINE, dataKey);
    HKEY data = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, dataKey.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                        &data, nullptr) != ERROR_SUCCESS)
        return;
    for (const auto& name : ServerPrinterDataNames(where)) {
        DWORD type = 0;
        if (auto bytes = ServerPrinterData(where, name, &type))
            RegSetValueExW(data, name.c_str(), 0, type, bytes->data(),
                           static_cast<DWORD>(bytes->size()));
    }
    RegCloseKey(data);
}

void ForgetConnectionData(const std::u16string& connection) {
    const auto key = CacheKey(connection);
    if (!key) return;
    plat::registry::SystemScope system;
    DeleteTree(HKEY_LOCAL_MACHINE, *key);
}

}  // namespace plat::spooler::detail

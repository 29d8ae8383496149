// Settings that travel between a server's printer and a connection go
// through the driver of this computer (DrvConvertDevMode): the server's
// driver may be another version, and only the driver knows its private
// part. The connection keeps the converted global settings beside its copy
// of the printer data; the user's own settings live in the user's hive.
#include <cstddef>

#include "plat/registry.h"
#include "spooler_internal.h"

namespace plat::spooler::detail {
namespace {

constexpr const char16_t* kServersKey =
    u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Print\\Providers\\LanMan Print "
    u"Services\\Servers";
constexpr const char16_t* kPerUserKey = u"Printers\\DevModePerUser";
constexpr const char16_t* kSettingsValue = u"Default DevMode";
constexpr LONG kMaxSettings = 64 * 1024;

std::optional<std::u16string> CacheKey(const std::u16string& connection) {
    auto parts = SplitRemoteName(connection);
    if (!parts || parts->first.empty() || parts->second.empty()) return std::nullopt;
    return std::u16string(kServersKey) + u"\\" + parts->first + u"\\Printers\\" + parts->second;
}

// A record the driver may read: its header complete and its parts inside
// the bytes (padded to a whole public part, as a short old record would be).
std::optional<Bytes> Readable(const Bytes& in) {
    if (in.size() < offsetof(DEVMODEW, dmFields) + sizeof(DWORD)) return std::nullopt;
    DEVMODEW head{};
    std::memcpy(&head, in.data(), std::min(in.size(), sizeof head));
    if (head.dmSize < offsetof(DEVMODEW, dmFields) + sizeof(DWORD) ||
        size_t(head.dmSize) + head.dmDriverExtra > in.size())
        return std::nullopt;
    Bytes copy = in;
    if (copy.size() < sizeof(DEVMODEW)) copy.resize(sizeof(DEVMODEW));
    return copy;
}

}  // namespace

std::optional<Bytes> ConvertSettings(const std::u16string& printer, const std::u16string& driver, const Bytes& in) {
    auto input = Readable(in);
    if (!input) return std::nullopt;
    DriverEntries entries;
    if (!LoadDriverEntries(driver, entries)) return std::nullopt;
    if (!entries.convertDevMode) return in;
    std::u16string name = printer;
    LONG needed = 0;
    entries.convertDevMode(name.data(), nullptr, nullptr, &needed, CDM_DRIVER_DEFAULT);
    if (needed < LONG(sizeof(DEVMODEW)) || needed > kMaxSettings) return std::nullopt;
    Bytes out(size_t(needed), 0);
    LONG size = needed;
    if (!entries.convertDevMode(name.data(), nullptr, reinterpret_cast<DEVMODEW*>(out.data()), &size,
                                CDM_DRIVER_DEFAULT))
        return std::nullopt;
    size = needed;
    if (!entries.convertDevMode(name.data(), reinterpret_cast<DEVMODEW*>(input->data()),
                                reinterpret_cast<DEVMODEW*>(out.data()), &size, CDM_CONVERT))
        return std::nullopt;
    if (size <= 0 || size > needed) return std::nullopt;
    out.resize(size_t(size));
    return out;
}

void CacheConnectionSettings(const std::u16string& connection, const ServerPrinter& where) {
    const auto key = CacheKey(connection);
    if (!key) return;
    PrinterRecord record;
    if (LoadServerPrinter(where, record) != ERROR_SUCCESS || record.devMode.empty()) return;
    auto converted = ConvertSettings(connection, record.driver, record.devMode);
    if (!converted) return;  // the driver said no: keep what was kept
    plat::registry::SystemScope system;
    Key k;
    if (CreateKey(HKEY_LOCAL_MACHINE, *key, k) != ERROR_SUCCESS) return;
    WriteValue(k.h, kSettingsValue, REG_BINARY, converted->data(), static_cast<DWORD>(converted->size()));
}

std::optional<Bytes> ConnectionSettings(const std::u16string& connection) {
    const auto key = CacheKey(connection);
    if (!key) return std::nullopt;
    plat::registry::SystemScope system;
    Key k;
    if (OpenKey(HKEY_LOCAL_MACHINE, *key, k) != ERROR_SUCCESS) return std::nullopt;
    DWORD type = 0;
    auto bytes = ReadValue(k.h, kSettingsValue, &type);
    if (!bytes || type != REG_BINARY) return std::nullopt;
    return bytes;
}

std::optional<Bytes> PerUserSettings(const std::u16string& printer) {
    Key k;
    if (OpenKey(HKEY_CURRENT_USER, kPerUserKey, k) != ERROR_SUCCESS) return std::nullopt;
    DWORD type = 0;
    auto bytes = ReadValue(k.h, printer, &type);
    if (!bytes || type != REG_BINARY) return std::nullopt;
    return bytes;
}

DWORD SetPerUserSettings(const std::u16string& printer, const Bytes& devMode) {
    Key k;
    if (DWORD rc = CreateKey(HKEY_CURRENT_USER, kPerUserKey, k)) return rc;
    return WriteValue(k.h, printer, REG_BINARY, devMode.data(), static_cast<DWORD>(devMode.size()));
}

void ForgetPerUserSettings(const std::u16string& printer) {
    Key k;
    if (OpenKey(HKEY_CURRENT_USER, kPerUserKey, k) == ERROR_SUCCESS) RegDeleteValueW(k.h, printer.c_str());
}

}  // namespace plat::spooler::detail

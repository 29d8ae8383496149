// The logon clean-up. Each key goes only when it opens with full access, so
// a user without write rights on HKLM keeps the locks and loses only the
// own overlay records.
#include "zudon.h"

#include <string>
#include <vector>

namespace {

// The product's drivers; printers of any other driver keep their keys.
constexpr const char* kProductModels[] = {"Velto QMT-A10", "Velto QMT-A20", "Velto Tarnel QMT-B30",
                                          "Velto Tarnel QMT-C40"};

char FoldAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualNoCase(const char* a, const char* b) {
    for (; *a && *b; ++a, ++b)
        if (FoldAscii(*a) != FoldAscii(*b)) return false;
    return *a == *b;
}

bool IsProductModel(const char* driver) {
    if (!driver) return false;
    for (const char* model : kProductModels)
        if (EqualNoCase(driver, model)) return true;
    return false;
}

// Deletes a key without subkeys when it opens with full access.
void DeleteWhenWritable(HKEY root, const std::string& path) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(root, path.c_str(), 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return;
    RegFlushKey(key);
    RegCloseKey(key);
    RegDeleteKeyA(root, path.c_str());
}

}  // namespace

int RunLogonCleanUp() {
    DeleteWhenWritable(HKEY_CURRENT_USER, "Software\\Velto\\KORV\\OverPID");

    const DWORD flags = PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS;
    DWORD needed = 0, count = 0;
    EnumPrintersA(flags, nullptr, 2, nullptr, 0, &needed, &count);
    if (needed == 0) return 0;
    std::vector<BYTE> buffer(needed);
    if (!EnumPrintersA(flags, nullptr, 2, buffer.data(), needed, &needed, &count)) return 0;
    const auto* printers = reinterpret_cast<const PRINTER_INFO_2A*>(buffer.data());
    for (DWORD i = 0; i < count; ++i) {
        if (!printers[i].pPrinterName || !IsProductModel(printers[i].pDriverName)) continue;
        std::string keyName = printers[i].pPrinterName;
        for (char& c : keyName)
            if (c == '\\') c = ',';
        DeleteWhenWritable(HKEY_LOCAL_MACHINE, "SOFTWARE\\VELTO\\KORV\\" + keyName + "\\PROFILE\\PRESET_PERMISSION");
    }
    return 0;
}

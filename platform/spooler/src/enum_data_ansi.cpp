// EnumPrinterDataA: the wide enumeration with names and string data
// converted to the system code page. Sizes are those of the converted
// bytes, so a caller's size query gives buffers that fit.
#include <algorithm>

#include "spooler_internal.h"
#include "win/spool_ansi.h"

using namespace plat::spooler::detail;

namespace {

bool IsText(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ; }

// String data in the code page, each terminator kept where it stood.
std::vector<BYTE> TextToAnsi(const std::vector<BYTE>& wide) {
    std::u16string text(wide.size() / 2, u'\0');
    if (!text.empty()) std::memcpy(text.data(), wide.data(), text.size() * 2);
    std::string out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find(u'\0', start);
        out += ToAnsi(text.substr(start, end == std::u16string::npos ? std::u16string::npos : end - start));
        if (end == std::u16string::npos) break;
        out += '\0';
        start = end + 1;
    }
    return std::vector<BYTE>(out.begin(), out.end());
}

struct AnsiValue {
    std::string name;  // without its terminator
    DWORD type = 0;
    std::vector<BYTE> data;
};

// Value `index` converted; ERROR_NO_MORE_ITEMS past the last.
DWORD ReadValue(HANDLE printer, DWORD index, DWORD maxName, DWORD maxData, AnsiValue& out) {
    for (int tries = 0; tries < 4; ++tries) {
        std::vector<BYTE> name(std::max<DWORD>(maxName, 2) + 2, 0), data(std::max<DWORD>(maxData, 1));
        DWORD nameBytes = 0, dataBytes = 0, type = 0;
        DWORD rc = EnumPrinterDataW(printer, index, reinterpret_cast<LPWSTR>(name.data()),
                                    static_cast<DWORD>(name.size()), &nameBytes, &type, data.data(),
                                    static_cast<DWORD>(data.size()), &dataBytes);
        if (rc == ERROR_MORE_DATA) {  // the data grew since the size query
            maxName = std::max(maxName, nameBytes);
            maxData = std::max(maxData, dataBytes);
            continue;
        }
        if (rc != ERROR_SUCCESS) return rc;
        data.resize(std::min<size_t>(dataBytes, data.size()));
        std::u16string wideName(reinterpret_cast<const char16_t*>(name.data()));
        out.name = ToAnsi(wideName);
        out.type = type;
        out.data = IsText(type) ? TextToAnsi(data) : data;
        return ERROR_SUCCESS;
    }
    return ERROR_MORE_DATA;
}

}  // namespace

DWORD WINAPI EnumPrinterDataA(HANDLE hPrinter, DWORD dwIndex, LPSTR pValueName, DWORD cbValueName,
                              LPDWORD pcbValueName, LPDWORD pType, LPBYTE pData, DWORD cbData, LPDWORD pcbData) {
    if (!pcbValueName || !pcbData) return ERROR_INVALID_PARAMETER;
    DWORD maxName = 0, maxData = 0;
    DWORD rc = EnumPrinterDataW(hPrinter, 0, nullptr, 0, &maxName, nullptr, nullptr, 0, &maxData);
    if (rc != ERROR_MORE_DATA) return rc;  // no values: ERROR_NO_MORE_ITEMS; a bad handle as it is
    if (dwIndex == 0 && cbValueName == 0 && cbData == 0) {
        // The largest converted name (with its terminator) and data.
        DWORD bigName = 0, bigData = 0;
        AnsiValue v;
        for (DWORD i = 0; (rc = ReadValue(hPrinter, i, maxName, maxData, v)) == ERROR_SUCCESS; ++i) {
            bigName = std::max<DWORD>(bigName, static_cast<DWORD>(v.name.size() + 1));
            bigData = std::max<DWORD>(bigData, static_cast<DWORD>(v.data.size()));
        }
        if (rc != ERROR_NO_MORE_ITEMS) return rc;
        *pcbValueName = bigName;
        *pcbData = bigData;
        return ERROR_MORE_DATA;
    }
    AnsiValue v;
    rc = ReadValue(hPrinter, dwIndex, maxName, maxData, v);
    if (rc != ERROR_SUCCESS) return rc;
    *pcbValueName = static_cast<DWORD>(v.name.size() + 1);
    *pcbData = static_cast<DWORD>(v.data.size());
    if (pType) *pType = v.type;
    if (!pValueName || cbValueName < v.name.size() + 1 || (!pData && !v.data.empty()) || cbData < v.data.size())
        return ERROR_MORE_DATA;
    std::memcpy(pValueName, v.name.c_str(), v.name.size() + 1);
    if (!v.data.empty()) std::memcpy(pData, v.data.data(), v.data.size());
    return ERROR_SUCCESS;
}

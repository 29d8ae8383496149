// libFuzzer entry: any bytes as the printer data the driver keeps in the
// spooler: the printer-wide record with its size value, the application
// flag text "APPINFO" with its size value and the flag records it names.
// The input is a list of values, each a name, a type and bytes, stored
// with SetPrinterDataW (so sizes, types and names say whatever the input
// says); then the driver reads them as it does: the record blocks, the
// printer-wide record, the flag table and its match, and the settings the
// document properties make from all of it. The values go again after each
// input.
//   value: name length (1), name (8-bit), type (1), data length (2, LE), data
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "korv/driver_devmode.h"
#include "korv/settings.h"
#include "korv/settings_spooler.h"
#include "ui_fuzz_machine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    HANDLE printer = uifuzz::Printer();
    std::vector<std::u16string> names;
    size_t at = 0;
    while (at < size && names.size() < 64) {
        const size_t nameLength = data[at++];
        if (nameLength == 0 || size - at < nameLength + 3) break;
        std::u16string name(data + at, data + at + nameLength);
        at += nameLength;
        const DWORD type = data[at];
        const size_t length = size_t(data[at + 1]) | size_t(data[at + 2]) << 8;
        at += 3;
        if (size - at < length) break;
        // The value's bytes in a buffer of exactly their size.
        std::vector<BYTE> bytes(data + at, data + at + length);
        at += length;
        if (SetPrinterDataW(printer, name.data(), type, bytes.empty() ? nullptr : bytes.data(), DWORD(length)) ==
            ERROR_SUCCESS)
            names.push_back(name);
    }

    for (int pair = 0; pair < 3; ++pair) {
        DWORD got = 0;
        if (LPBYTE block = ReadPrinterDataBlock(printer, &got, pair)) {
            volatile BYTE last = got ? block[got - 1] : 0;
            (void)last;
            LocalFree(block);
        }
    }
    if (PPRINTER_DATA_RECORD record = GetPrinterDataRecord(printer)) {
        if (record->wVersion != PRINTER_DATA_VERSION) std::abort();
        LocalFree(record);
    }
    APP_FLAG_TABLE table{};
    LoadAppFlagTable(printer, &table);
    for (DWORD i = 0; i < table.dwCount; ++i) {
        const APP_FLAG_ENTRY& e = table.pEntries[i];
        // Names stay terminated within their slot.
        if (std::char_traits<char16_t>::length(e.szName) > APP_FLAG_NAME_CHARS) std::abort();
        MatchApplicationFlags(&table, e.szName, e.dwVersionHigh, e.dwVersionLow);
    }
    MatchApplicationFlags(&table, u"WINWORD.EXE", 0x000A0000, 0);
    FreeAppFlagTable(&table);

    DRIVER_DEVMODE out{};
    if (DocumentPropertiesW(nullptr, printer, const_cast<LPWSTR>(uifuzz::kPrinter), &out.dmPublic, nullptr,
                            DM_OUT_BUFFER) == IDOK &&
        (out.dmPublic.dmSize != DRIVER_DEVMODE_PUBLIC_SIZE || out.dmPrivate.dwSignature != DEVMODE_PRIVATE_SIGNATURE))
        std::abort();

    for (std::u16string& name : names) DeletePrinterDataW(printer, name.data());
    return 0;
}

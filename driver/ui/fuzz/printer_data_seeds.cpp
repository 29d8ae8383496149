// Seeds: a printer-wide record as the driver stores it, an application
// flag table of two programs as the setup stores it, and near misses (a
// size value larger than its data, a record of the wrong version, flag
// text with counts that name missing records or run past the text, a
// name longer than a file name may be, values of the wrong type).
#include <cstring>

#include "korv/fuzz_seeds.h"
#include "korv/printer_data.h"

namespace korv::fuzz {

namespace {

constexpr uint8_t kSz = 1, kBinary = 3, kDword = 4;

void Value(Bytes& b, const std::string& name, uint8_t type, const Bytes& data) {
    b.push_back(uint8_t(name.size()));
    Append(b, Text(name));
    b.push_back(type);
    Put16(b, uint32_t(data.size()));
    Append(b, data);
}

Bytes Dword(uint32_t v) {
    Bytes b;
    Put32(b, v);
    return b;
}

Bytes Sz(const std::u16string& s) {
    Bytes b = Utf16(s);
    Put16(b, 0);
    return b;
}

Bytes Flag(uint32_t high, uint32_t low, uint32_t flags) {
    Bytes b;
    Put32(b, high);
    Put32(b, low);
    Put32(b, flags);
    return b;
}

}  // namespace

std::vector<Seed> Seeds() {
    PRINTER_DATA_RECORD record{};
    record.wVersion = PRINTER_DATA_VERSION;
    record.wSize = sizeof record;
    record.dwFlags = PRINTER_DATA_FLAG_METRIC;
    Bytes recordBytes(sizeof record);
    std::memcpy(recordBytes.data(), &record, sizeof record);

    Bytes stored;
    Value(stored, "PrinterDataSize", kDword, Dword(uint32_t(recordBytes.size())));
    Value(stored, "PrinterData", kBinary, recordBytes);

    const std::u16string text = u"02WINWORD.EXE;01EXCEL.EXE;";
    Bytes flags;
    Value(flags, "APPINFO-SIZE", kDword, Dword(uint32_t(text.size() * 2 + 2)));
    Value(flags, "APPINFO", kSz, Sz(text));
    Value(flags, "APP-WINWORD.EXE-01", kBinary, Flag(0x000A0000, 0, 0x400));
    Value(flags, "APP-WINWORD.EXE-02", kBinary, Flag(0x000B0000, 0, 0x400));
    Value(flags, "APP-EXCEL.EXE-01", kBinary, Flag(0x00090000, 0, 0x80));

    Bytes lying;
    Value(lying, "PrinterDataSize", kDword, Dword(4220));
    Value(lying, "PrinterData", kBinary, Bytes(recordBytes.begin(), recordBytes.begin() + 4));
    Value(lying, "APPINFO-SIZE", kDword, Dword(60000));
    Value(lying, "APPINFO", kBinary, Utf16(u"99A.EXE;0"));

    Bytes wrong = stored;
    wrong[wrong.size() - recordBytes.size()] ^= 0xFF;  // the version
    Value(wrong, "APPINFO-SIZE", kSz, Sz(u"12"));
    Value(wrong, "APPINFO", kSz, Sz(u"01" + std::u16string(200, u'N') + u";05B.EXE;;;07"));
    Value(wrong, "APP-B.EXE-01", kDword, Dword(1));
    return {{"printer-data", stored}, {"app-flags", flags}, {"lying-sizes", lying}, {"wrong-types", wrong}};
}

}  // namespace korv::fuzz

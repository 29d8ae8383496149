// libFuzzer entry: any bytes as a settings record (a device mode and its
// private part) handed to the user-interface library, its size fields
// saying whatever they say. The first byte chooses the roads: merged as
// the caller's record by the document properties without a sheet,
// converted by the conversion entry into a buffer of a chosen size, and
// stored as the printer's default and merged from there. As for any
// caller, the record's buffer holds the bytes its size fields claim (the
// input, filled up with zeros where it is shorter). Every record handed
// back must be whole and the library's, and nothing may be read or written
// outside the buffers.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "korv/driver_devmode.h"
#include "korv/settings.h"
#include "ui_fuzz_machine.h"

namespace {

// Stops the run with what went wrong.
void Require(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "settings fuzz: %s\n", what);
    std::abort();
}

using ConvertFn = BOOL(WINAPI*)(LPWSTR, PDEVMODEW, PDEVMODEW, PLONG, DWORD);

ConvertFn Convert() {
    static ConvertFn convert = [] {
        HMODULE library = LoadLibraryW(u"ZUD1UIK.DLL");
        if (!library) {
            WCHAR path[MAX_PATH] = {};
            GetPrinterDriverDirectoryW(nullptr, nullptr, 1, reinterpret_cast<LPBYTE>(path), sizeof path, nullptr);
            library = LoadLibraryW((std::u16string(path) + u"\\3\\ZUD1UIK.DLL").c_str());
        }
        auto fn = library ? reinterpret_cast<ConvertFn>(GetProcAddress(library, "DrvConvertDevMode")) : nullptr;
        Require(fn != nullptr, "no DrvConvertDevMode in the installed library");
        return fn;
    }();
    return convert;
}

// A record the library hands out on its own: its own sizes and mark.
void CheckWhole(const DRIVER_DEVMODE& dm) {
    Require(dm.dmPublic.dmSize == DRIVER_DEVMODE_PUBLIC_SIZE && dm.dmPublic.dmDriverExtra == DRIVER_DEVMODE_PRIVATE_SIZE &&
                dm.dmPrivate.dwSignature == DEVMODE_PRIVATE_SIGNATURE,
            "a record handed back is not whole");
}

LONG Properties(HANDLE printer, DRIVER_DEVMODE* out, const DEVMODEW* in) {
    return DocumentPropertiesW(nullptr, printer, const_cast<LPWSTR>(uifuzz::kPrinter), &out->dmPublic,
                               const_cast<PDEVMODEW>(in), DM_OUT_BUFFER | (in ? DM_IN_BUFFER : 0));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 + offsetof(DEVMODEW, dmDriverExtra) + sizeof(WORD)) return 0;  // up to dmDriverExtra
    const uint8_t control = data[0];
    HANDLE printer = uifuzz::Printer();
    // The record as the caller's buffer holds it.
    WORD dmSize = 0, dmExtra = 0;
    std::memcpy(&dmSize, data + 1 + offsetof(DEVMODEW, dmSize), 2);
    std::memcpy(&dmExtra, data + 1 + offsetof(DEVMODEW, dmDriverExtra), 2);
    std::vector<uint8_t> record(std::max<size_t>(size - 1, size_t(dmSize) + dmExtra), 0);
    std::memcpy(record.data(), data + 1, size - 1);
    auto* in = reinterpret_cast<PDEVMODEW>(record.data());

    DRIVER_DEVMODE out{};
    // Handed back in the caller's own sizes where they are smaller.
    if (Properties(printer, &out, in) == IDOK)
        Require(out.dmPublic.dmSize >= DEVMODE_MIN_PUBLIC_SIZE && out.dmPublic.dmSize <= DRIVER_DEVMODE_PUBLIC_SIZE &&
                    out.dmPublic.dmDriverExtra <= DRIVER_DEVMODE_PRIVATE_SIZE,
                "a record handed back is larger than the library's");

    if (control & 0x06) {
        // The conversion entry into a buffer of the size it is told.
        static const LONG kSizes[4] = {0, DEVMODE_351_PUBLIC_SIZE + DEVMODE_351_PRIVATE_SIZE, DRIVER_DEVMODE_SIZE,
                                       DEVMODE_MIN_PUBLIC_SIZE};
        const DWORD mode = (control & 0x06) == 0x02 ? CDM_CONVERT : (control & 0x06) == 0x04 ? CDM_CONVERT351
                                                                                              : CDM_DRIVER_DEFAULT;
        const LONG room = kSizes[(control >> 3) & 3];
        std::vector<uint8_t> target(size_t(room), 0);
        auto* pdmOut = room ? reinterpret_cast<PDEVMODEW>(target.data()) : nullptr;
        if (mode == CDM_CONVERT && room >= LONG(DEVMODE_MIN_PUBLIC_SIZE)) {
            // The target says what it is: a record of its buffer's size.
            const WORD pub = WORD(std::min<LONG>(room, DRIVER_DEVMODE_PUBLIC_SIZE));
            pdmOut->dmSize = pub;
            pdmOut->dmSpecVersion = DRIVER_DEVMODE_SPEC_VERSION;
            pdmOut->dmDriverExtra = WORD(room - pub);
        }
        LONG needed = room;
        if (Convert()(const_cast<LPWSTR>(uifuzz::kPrinter), in, pdmOut, &needed, mode)) {
            Require(needed <= room, "the conversion claims more than the buffer");
            if (mode == CDM_DRIVER_DEFAULT) CheckWhole(*reinterpret_cast<const DRIVER_DEVMODE*>(pdmOut));
        }
    }

    if (control & 0x20) {
        // Stored as the printer's default, then merged from there; the
        // driver's own defaults are stored again afterwards.
        static const DRIVER_DEVMODE pristine = [printer] {
            DRIVER_DEVMODE dm{};
            Require(Properties(printer, &dm, nullptr) == IDOK, "no default record");
            return dm;
        }();
        DWORD needed = 0;
        GetPrinterW(printer, 2, nullptr, 0, &needed);
        std::vector<uint8_t> info(needed);
        Require(needed && GetPrinterW(printer, 2, info.data(), needed, &needed), "GetPrinterW level 2");
        auto* p2 = reinterpret_cast<PRINTER_INFO_2W*>(info.data());
        p2->pSecurityDescriptor = nullptr;
        p2->pDevMode = in;
        if (SetPrinterW(printer, 2, info.data(), 0)) {
            DRIVER_DEVMODE merged{};
            if (Properties(printer, &merged, nullptr) == IDOK) CheckWhole(merged);
            p2->pDevMode = const_cast<PDEVMODEW>(&pristine.dmPublic);
            Require(SetPrinterW(printer, 2, info.data(), 0), "the default record cannot be stored again");
        }
    }
    return 0;
}

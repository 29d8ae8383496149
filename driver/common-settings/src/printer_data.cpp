// The printer-wide record and the application flag table in printer data.
#include <cstring>

#include "korv/settings_spooler.h"
#include "plat/spooler.h"
#include "windows.h"

namespace {

// Keeps the printer-wide record and the per-application flags in the spooler's printer data, and
// fetches printer and driver information blocks. Larger values are stored as a pair, a size value
// and a data value, and reads take the smaller of the declared and the stored size. For
// application flags, the running program's file name and version are matched against a table built
// from an index string and one value per entry. Blocks returned from here come from LocalAlloc and
// belong to the caller.
LPWSTR W(const WCHAR* s) { return const_cast<LPWSTR>(s); }

struct DataPair {
    const WCHAR* size;
    const WCHAR* data;
};
// The position is the pair number taken by the read and write functions, so reordering these rows
// would send data to other values.
constexpr DataPair kPairs[3] = {{u"TTFontSubTableSize", u"TTFontSubTable"},
                                {u"TrayFormSize", u"TrayFormTable"},
                                {u"PrinterDataSize", u"PrinterData"}};

// Checks the length but not the registry type, which lets it read PrinterHT although
// SavePrinterData stores that as REG_BINARY. A return of false does not promise that value is
// zero.
bool ReadDword(HANDLE hPrinter, const WCHAR* name, DWORD& value) {
    DWORD type = 0, needed = 0;
    value = 0;
    return GetPrinterDataW(hPrinter, W(name), &type, reinterpret_cast<LPBYTE>(&value), sizeof(value),
                           &needed) == ERROR_SUCCESS &&
           needed == sizeof(value);
}

// The size a value really has in the spooler, 0 when it is missing.
DWORD StoredSize(HANDLE hPrinter, const WCHAR* name) {
    DWORD type = 0, needed = 0;
    const DWORD rc = GetPrinterDataW(hPrinter, W(name), &type, nullptr, 0, &needed);
    return (rc == ERROR_SUCCESS || rc == ERROR_MORE_DATA) ? needed : 0;
}

}  // namespace

// If the size value says 500 but the data holds 300 bytes, 300 are allocated and read. Null comes
// with a size of 0, whether the value is missing, empty or unreadable.
LPBYTE ReadPrinterDataBlock(HANDLE hPrinter, PDWORD pcbSize, int pair) {
    *pcbSize = 0;
    if (pair < 0 || pair > 2) return nullptr;
    DWORD declared = 0;
    if (!ReadDword(hPrinter, kPairs[pair].size, declared) || declared == 0) return nullptr;
    // The size value is only a claim: never allocate or report more than
    // the data value holds.
    const DWORD stored = StoredSize(hPrinter, kPairs[pair].data);
    const DWORD size = declared < stored ? declared : stored;
    if (size == 0) return nullptr;
    auto* block = static_cast<LPBYTE>(LocalAlloc(LPTR, size));
    if (!block) return nullptr;
    DWORD type = 0, needed = 0;
    if (GetPrinterDataW(hPrinter, W(kPairs[pair].data), &type, block, size, &needed) !=
        ERROR_SUCCESS) {
        LocalFree(block);
        return nullptr;
    }
    *pcbSize = needed < size ? needed : size;
    return block;
}

BOOL WritePrinterDataBlock(HANDLE hPrinter, const void* pData, DWORD cbSize, int pair) {
    if (pair < 0 || pair > 2) return FALSE;
    // The size goes first. If the data write then fails, the new size stands beside the old data,
    // and ReadPrinterDataBlock copes by taking the smaller of the two.
    if (SetPrinterDataW(hPrinter, W(kPairs[pair].size), REG_DWORD, reinterpret_cast<LPBYTE>(&cbSize),
                        sizeof(cbSize)) != ERROR_SUCCESS)
        return FALSE;
    return SetPrinterDataW(hPrinter, W(kPairs[pair].data), REG_BINARY,
                           static_cast<LPBYTE>(const_cast<void*>(pData)), cbSize) == ERROR_SUCCESS;
}

// The block comes zeroed, so just the version, the size and the flags that apply are set. An
// unreadable PrinterHT leaves its flag off.
PPRINTER_DATA_RECORD CreateDefaultPrinterData(HANDLE hPrinter) {
    auto* record = static_cast<PPRINTER_DATA_RECORD>(LocalAlloc(LPTR, sizeof(PRINTER_DATA_RECORD)));
    if (!record) return nullptr;
    record->wVersion = PRINTER_DATA_VERSION;
    record->wSize = sizeof(PRINTER_DATA_RECORD);
    DWORD ht = 0;
    if (ReadDword(hPrinter, u"PrinterHT", ht) && ht != 0) record->dwFlags |= PRINTER_DATA_FLAG_PRINTER_HT;
    if (IsMetricLocale()) record->dwFlags |= PRINTER_DATA_FLAG_METRIC;
    return record;
}

// Falls back on a new default record when the stored one is missing, too short or of another
// version, so null means that the default could not be allocated. The default is not written back
// to the spooler.
PPRINTER_DATA_RECORD GetPrinterDataRecord(HANDLE hPrinter) {
    DWORD size = 0;
    LPBYTE block = ReadPrinterDataBlock(hPrinter, &size, PRINTER_DATA_PAIR_PRINTER_DATA);
    // A record shorter than its fixed layout is as good as none.
    if (block && size >= sizeof(PRINTER_DATA_RECORD) &&
        reinterpret_cast<PPRINTER_DATA_RECORD>(block)->wVersion == PRINTER_DATA_VERSION)
        return reinterpret_cast<PPRINTER_DATA_RECORD>(block);
    if (block) LocalFree(block);
    return CreateDefaultPrinterData(hPrinter);
}

// Stops at the first failed write, leaving the values before it already changed. PrinterHT repeats
// a flag of the record so that CreateDefaultPrinterData can recover it when the record itself is
// unusable.
BOOL SavePrinterData(HANDLE hPrinter, const PRINTER_DATA_RECORD* pRecord, DWORD cbSize) {
    DWORD freeMem = 0;  // nothing reads it
    if (SetPrinterDataW(hPrinter, W(u"FreeMem"), REG_DWORD, reinterpret_cast<LPBYTE>(&freeMem),
                        sizeof(freeMem)) != ERROR_SUCCESS)
        return FALSE;
    DWORD ht = (pRecord->dwFlags & PRINTER_DATA_FLAG_PRINTER_HT) ? 1 : 0;
    if (SetPrinterDataW(hPrinter, W(u"PrinterHT"), REG_BINARY, reinterpret_cast<LPBYTE>(&ht),
                        sizeof(ht)) != ERROR_SUCCESS)
        return FALSE;
    return WritePrinterDataBlock(hPrinter, pRecord, cbSize, PRINTER_DATA_PAIR_PRINTER_DATA);
}

namespace {

// The sizing call is expected to fail with ERROR_INSUFFICIENT_BUFFER; another outcome gives null.
// The size may grow between the two calls, in which case the second fails and the block is freed.
template <typename Call>
LPBYTE AllocBySizeQuery(Call call) {
    DWORD needed = 0;
    if (call(nullptr, 0, &needed) || GetLastError() != ERROR_INSUFFICIENT_BUFFER || needed == 0)
        return nullptr;
    auto* block = static_cast<LPBYTE>(LocalAlloc(LPTR, needed));
    if (!block) return nullptr;
    if (!call(block, needed, &needed)) {
        LocalFree(block);
        return nullptr;
    }
    return block;
}

}  // namespace

LPBYTE AllocPrinterInfo(HANDLE hPrinter, DWORD level) {
    return AllocBySizeQuery([&](LPBYTE buf, DWORD cb, LPDWORD needed) {
        return GetPrinterW(hPrinter, level, buf, cb, needed);
    });
}

// The block must come from LocalAlloc, because LocalSize supplies its end. The settings pointer is
// accepted when it lies inside the block and the record fits in the bytes left. The result points
// into the block and must not outlive it.
const DEVMODEW* StoredDevmode(const BYTE* pPrinterInfo2) {
    if (!pPrinterInfo2) return nullptr;
    const auto* info = reinterpret_cast<const PRINTER_INFO_2W*>(pPrinterInfo2);
    const auto* record = reinterpret_cast<const BYTE*>(info->pDevMode);
    const BYTE* end = pPrinterInfo2 + LocalSize(const_cast<BYTE*>(pPrinterInfo2));
    if (!record || record < pPrinterInfo2 || record >= end) return nullptr;
    return DevmodeTrustedSize(record, size_t(end - record)) ? info->pDevMode : nullptr;
}

LPBYTE AllocPrinterDriverInfo(HANDLE hPrinter, DWORD level) {
    return AllocBySizeQuery([&](LPBYTE buf, DWORD cb, LPDWORD needed) {
        return GetPrinterDriverW(hPrinter, nullptr, level, buf, cb, needed);
    });
}

// Reads an index such as "02a.exe;01b.exe": two digits give the number of entries, then the name
// runs to the semicolon. Here a.exe has the values APP-a.exe-01 and APP-a.exe-02. Missing or
// unreadable index data counts as an empty table and returns TRUE; FALSE means that memory for the
// text or an added entry failed.
BOOL LoadAppFlagTable(HANDLE hPrinter, PAPP_FLAG_TABLE pTable) {
    FreeAppFlagTable(pTable);
    DWORD declared = 0;
    if (!ReadDword(hPrinter, u"APPINFO-SIZE", declared)) return TRUE;
    const DWORD stored = StoredSize(hPrinter, u"APPINFO");
    const DWORD size = declared < stored ? declared : stored;
    auto* text = static_cast<LPWSTR>(LocalAlloc(LPTR, size_t(size) + 4));
    if (!text) return FALSE;
    DWORD type = 0, needed = 0;
    if (size == 0 || GetPrinterDataW(hPrinter, W(u"APPINFO"), &type, reinterpret_cast<LPBYTE>(text),
                                     size, &needed) != ERROR_SUCCESS) {
        LocalFree(text);
        return TRUE;
    }
    // The walk never passes the characters actually read.
    const DWORD length = (needed < size ? needed : size) / sizeof(WCHAR);
    // Positions past the end read as 0, which ends both scanning loops without a stored
    // terminator.
    auto at = [&](DWORD i) -> WCHAR { return i < length ? text[i] : 0; };
    BOOL ok = TRUE;
    DWORD pos = 0;
    while (ok && at(pos)) {
        if (at(pos) == u';') ++pos;
        const WCHAR d1 = at(pos), d2 = d1 ? at(pos + 1) : 0;
        if (d1 < u'0' || d1 > u'9' || d2 < u'0' || d2 > u'9') break;  // malformed: stop here
        const int count = (d1 - u'0') * 10 + (d2 - u'0');
        pos += 2;
        const DWORD nameStart = pos;
        while (at(pos) && at(pos) != u';') ++pos;
        const DWORD nameLength = pos - nameStart;
        // The position is already at the next semicolon or at the end, so skipping this name
        // cannot stall the walk.
        if (nameLength == 0 || nameLength > APP_FLAG_NAME_CHARS) continue;  // cannot be a file name
        WCHAR name[APP_FLAG_NAME_CHARS + 1] = {};
        std::memcpy(name, text + nameStart, nameLength * sizeof(WCHAR));
        for (int i = 1; i <= count && ok; ++i) {
            WCHAR valueName[APP_FLAG_NAME_CHARS + 16];
            // The spare 16 characters cover "APP-", the dash, the two digits and the terminator
            // around the longest allowed name.
            wsprintfW(valueName, u"APP-%s-%02d", name, i);
            APP_FLAG_RECORD record{};
            DWORD got = 0;
            if (GetPrinterDataW(hPrinter, valueName, &type, reinterpret_cast<LPBYTE>(&record),
                                sizeof(record), &got) != ERROR_SUCCESS ||
                got != sizeof(record))
                continue;
            // A failed add ends both loops, while an entry that is missing or of the wrong length
            // is passed over.
            ok = AddAppFlagEntry(pTable, name, &record);
        }
    }
    LocalFree(text);
    return ok;
}

namespace {

// The file version of a program as its high and low halves; false when the
// file has no version resource.
bool ReadFileVersion(LPCWSTR path, DWORD& high, DWORD& low) {
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeW(path, &handle);
    if (size == 0) return false;
    void* block = LocalAlloc(LPTR, size);
    if (!block) return false;
    bool found = false;
    if (GetFileVersionInfoW(path, 0, size, block)) {
        VS_FIXEDFILEINFO* info = nullptr;
        UINT length = 0;
        if (VerQueryValueW(block, u"\\", reinterpret_cast<LPVOID*>(&info), &length)) {
            found = true;
            // Present but empty counts as 0.0.
            high = info && length >= sizeof(VS_FIXEDFILEINFO) ? info->dwFileVersionMS : 0;
            low = info && length >= sizeof(VS_FIXEDFILEINFO) ? info->dwFileVersionLS : 0;
        }
    }
    // VerQueryValueW returns a pointer into this block, so both halves are copied out before it is
    // freed.
    LocalFree(block);
    return found;
}

}  // namespace

// Sets dwAppFlags for the program this code runs in. FALSE means that the table could not be
// loaded in full; the flags then come from the entries that were added.
BOOL GetApplicationFlags(HANDLE hPrinter, PDRIVER_DEVMODE pdm) {
    WCHAR path[MAX_PATH + 1] = {};
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    // Inside the spooler nothing is matched: the settings keep their flags.
    if (length == 0 || length >= MAX_PATH || plat::spooler::IsSpoolerProcess()) return TRUE;
    const WCHAR* name = path;
    // Keeps the part after the last backslash, since the table lists programs by file name without
    // a folder.
    for (const WCHAR* p = path; *p; ++p)
        if (*p == u'\\') name = p + 1;

    // Cleared before the version is read, so a program without a version resource ends with no
    // flags instead of those left by another program.
    pdm->dmPrivate.dwAppFlags = 0;
    DWORD high = 0, low = 0;
    if (!ReadFileVersion(path, high, low)) return TRUE;

    // Must start out empty, because LoadAppFlagTable frees the table's old content before filling
    // it.
    APP_FLAG_TABLE table{};
    const BOOL loaded = LoadAppFlagTable(hPrinter, &table);
    pdm->dmPrivate.dwAppFlags = MatchApplicationFlags(&table, name, high, low);
    FreeAppFlagTable(&table);
    return loaded;
}

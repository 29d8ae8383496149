// The 8-bit forms the package's 8-bit programs use. Texts go through the
// system code page; string printer data is stored as UTF-16 as the wide
// functions store it, so both kinds of caller read the same values.
#include <algorithm>

#include "spooler_internal.h"

using namespace plat::spooler::detail;

namespace {

// Picks the registry types that GetPrinterDataA and SetPrinterDataA convert between code pages.
// Values of other types pass through both as raw bytes, so a type missing here would hand its
// UTF-16 bytes to 8-bit callers unchanged.
bool IsText(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ; }

}  // namespace

// Widens the name, datatype and access rights, then lets OpenPrinterW do the work. The widened
// strings are locals that the wide structure points into, so they have to live until that call
// returns.
BOOL WINAPI OpenPrinterA(LPSTR pPrinterName, LPHANDLE phPrinter, LPPRINTER_DEFAULTSA pDefault) {
    std::u16string name = FromAnsi(pPrinterName);
    std::u16string datatype = FromAnsi(pDefault ? pDefault->pDatatype : nullptr);
    PRINTER_DEFAULTSW wide{};
    if (pDefault) {
        wide.pDatatype = pDefault->pDatatype ? datatype.data() : nullptr;
        wide.DesiredAccess = pDefault->DesiredAccess;
    }
    // FromAnsi turns null into an empty string, so the original pointers are tested again here: a
    // null name or null defaults must reach OpenPrinterW as null, not as empty text.
    return OpenPrinterW(pPrinterName ? name.data() : nullptr, phPrinter, pDefault ? &wide : nullptr);
}

namespace {

// Runs a wide query into a scratch buffer, then repacks the records as
// 8-bit ones with the same size protocol.
template <class WRec, class ARec, class Query, class Convert>
BOOL Repack(Query query, Convert convert, LPBYTE buffer, DWORD cbBuf, LPDWORD pcbNeeded, LPDWORD pcReturned) {
    DWORD needed = 0, count = 0;
    // The first call only asks for the size. ERROR_INSUFFICIENT_BUFFER is the expected answer;
    // success here means there was nothing to store, and other errors go back to the caller with
    // the last error untouched.
    if (!query(nullptr, 0, &needed, &count) && GetLastError() != ERROR_INSUFFICIENT_BUFFER) return FALSE;
    // At least one byte, so that the next query gets a real pointer even when nothing is needed.
    std::vector<BYTE> scratch(std::max<DWORD>(needed, 1));
    // The list can grow between the sizing call and the read, so a buffer that has become too
    // small is resized to the newly reported need and the query is run again.
    for (int tries = 0; tries < 4; ++tries) {
        if (query(scratch.data(), static_cast<DWORD>(scratch.size()), &needed, &count)) break;
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) return FALSE;
        scratch.resize(needed);
    }
    // The records are copied out as typed structures, but their string pointers still lead into
    // scratch, which therefore has to outlive the packing below.
    std::vector<WRec> wide(count);
    if (count) std::memcpy(wide.data(), scratch.data(), count * sizeof(WRec));
    // The size the caller sees is worked out from the 8-bit records, not from the wide query,
    // whose byte count differs.
    return PackArray<ARec>(wide, convert, buffer, cbBuf, pcbNeeded, pcReturned);
}

void ToAnsi1(PRINTER_INFO_1A& r, const PRINTER_INFO_1W& w, Packer& pk) {
    // A null text is packed as an empty string at this level, whereas ToAnsi2 keeps null as null.
    auto s = [](LPCWSTR p) { return p ? std::u16string(p) : std::u16string(); };
    r.Flags = w.Flags;
    r.pDescription = pk.Ansi(s(w.pDescription));
    r.pName = pk.Ansi(s(w.pName));
    r.pComment = pk.Ansi(s(w.pComment));
}

void ToAnsi2(PRINTER_INFO_2A& r, const PRINTER_INFO_2W& w, Packer& pk) {
    // Keeps null fields null, so a caller can still tell an absent text from an empty one.
    auto s = [&pk](LPCWSTR p) { return p ? pk.Ansi(p) : nullptr; };
    r.pServerName = s(w.pServerName);
    r.pPrinterName = s(w.pPrinterName);
    r.pShareName = s(w.pShareName);
    r.pPortName = s(w.pPortName);
    r.pDriverName = s(w.pDriverName);
    r.pComment = s(w.pComment);
    r.pLocation = s(w.pLocation);
    r.pDevMode = nullptr;
    r.pSepFile = s(w.pSepFile);
    r.pPrintProcessor = s(w.pPrintProcessor);
    r.pDatatype = s(w.pDatatype);
    r.pParameters = s(w.pParameters);
    r.pSecurityDescriptor = nullptr;
    r.Attributes = w.Attributes;
    r.Priority = w.Priority;
    r.DefaultPriority = w.DefaultPriority;
    r.StartTime = w.StartTime;
    r.UntilTime = w.UntilTime;
    r.Status = w.Status;
    r.cJobs = w.cJobs;
    r.AveragePPM = w.AveragePPM;
}

}  // namespace

BOOL WINAPI GetPrinterA(HANDLE hPrinter, DWORD Level, LPBYTE pPrinter, DWORD cbBuf, LPDWORD pcbNeeded) {
    if (!pcbNeeded) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    auto query = [&](LPBYTE b, DWORD cb, LPDWORD need, LPDWORD count) {
        *count = 1;
        return GetPrinterW(hPrinter, Level, b, cb, need);
    };
    // The level selects both structure types at compile time; the wide query is run with the same
    // level, so record type and level have to stay paired.
    if (Level == 1) return Repack<PRINTER_INFO_1W, PRINTER_INFO_1A>(query, ToAnsi1, pPrinter, cbBuf, pcbNeeded, nullptr);
    if (Level == 2) return Repack<PRINTER_INFO_2W, PRINTER_INFO_2A>(query, ToAnsi2, pPrinter, cbBuf, pcbNeeded, nullptr);
    SetLastError(ERROR_INVALID_LEVEL);
    return FALSE;
}

BOOL WINAPI EnumPrintersA(DWORD Flags, LPSTR Name, DWORD Level, LPBYTE pPrinterEnum, DWORD cbBuf, LPDWORD pcbNeeded,
                          LPDWORD pcReturned) {
    if (!pcbNeeded || !pcReturned) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::u16string name = FromAnsi(Name);
    auto query = [&](LPBYTE b, DWORD cb, LPDWORD need, LPDWORD count) {
        return EnumPrintersW(Flags, Name ? name.data() : nullptr, Level, b, cb, need, count);
    };
    if (Level == 1)
        return Repack<PRINTER_INFO_1W, PRINTER_INFO_1A>(query, ToAnsi1, pPrinterEnum, cbBuf, pcbNeeded, pcReturned);
    if (Level == 2)
        return Repack<PRINTER_INFO_2W, PRINTER_INFO_2A>(query, ToAnsi2, pPrinterEnum, cbBuf, pcbNeeded, pcReturned);
    SetLastError(ERROR_INVALID_LEVEL);
    return FALSE;
}

DWORD WINAPI GetPrinterDataA(HANDLE hPrinter, LPSTR pValueName, LPDWORD pType, LPBYTE pData, DWORD nSize,
                             LPDWORD pcbNeeded) {
    if (!pcbNeeded) return ERROR_INVALID_PARAMETER;
    std::u16string name = FromAnsi(pValueName);
    DWORD type = 0, needed = 0;
    // Asks for type and size first. Both ERROR_MORE_DATA and ERROR_SUCCESS carry on, the latter
    // covering a value with no data.
    DWORD rc = GetPrinterDataW(hPrinter, name.data(), &type, nullptr, 0, &needed);
    if (rc != ERROR_MORE_DATA && rc != ERROR_SUCCESS) return rc;
    std::vector<BYTE> wide(needed);
    rc = GetPrinterDataW(hPrinter, name.data(), &type, wide.data(), needed, &needed);
    if (rc != ERROR_SUCCESS) return rc;
    wide.resize(needed);
    // Set before the size check below, so a caller that only asks for the size learns the type
    // too.
    if (pType) *pType = type;
    std::vector<BYTE> out = wide;
    if (IsText(type)) {
        // Strings come back in the system code page, with what terminators
        // the stored value had.
        std::u16string text(wide.size() / 2, u'\0');
        if (!text.empty()) std::memcpy(text.data(), wide.data(), text.size() * 2);
        std::string ansi;
        size_t start = 0;
        // Converts piece by piece between zeros and puts each zero back. For the units a, 0, b, 0
        // the pieces are "a", "b" and an empty rest, giving 4 bytes from 8. The bound is inclusive
        // because start equals the size after a final zero.
        while (start <= text.size()) {
            size_t end = text.find(u'\0', start);
            ansi += ToAnsi(text.substr(start, end == std::u16string::npos ? std::u16string::npos : end - start));
            if (end == std::u16string::npos) break;
            ansi += '\0';
            start = end + 1;
        }
        out.assign(ansi.begin(), ansi.end());
    }
    *pcbNeeded = static_cast<DWORD>(out.size());
    // The needed size is already stored, in 8-bit bytes, so the caller can retry with it. A null
    // buffer gets this answer whatever the size.
    if (!pData || nSize < out.size()) return ERROR_MORE_DATA;
    if (!out.empty()) std::memcpy(pData, out.data(), out.size());
    return ERROR_SUCCESS;
}

DWORD WINAPI SetPrinterDataA(HANDLE hPrinter, LPSTR pValueName, DWORD Type, LPBYTE pData, DWORD cbData) {
    if (!pData && cbData) return ERROR_INVALID_PARAMETER;
    std::u16string name = FromAnsi(pValueName);
    if (!IsText(Type)) return SetPrinterDataW(hPrinter, name.data(), Type, pData, cbData);
    // Each code-page character becomes one or two UTF-16 units; embedded
    // and trailing zeros are kept where they were.
    std::u16string text;
    const char* bytes = reinterpret_cast<const char*>(pData);
    size_t start = 0;
    while (start <= cbData) {
        // After a final zero start equals cbData, and the test keeps memchr from looking past the
        // data. The bytes a, 0, b become three units, stored as 6 bytes, with no terminator added.
        const void* zero = start < cbData ? std::memchr(bytes + start, 0, cbData - start) : nullptr;
        size_t end = zero ? static_cast<const char*>(zero) - bytes : cbData;
        text += FromAnsi(bytes + start, end - start);
        if (!zero) break;
        text += u'\0';
        start = end + 1;
    }
    return SetPrinterDataW(hPrinter, name.data(), Type, reinterpret_cast<LPBYTE>(text.data()),
                           static_cast<DWORD>(text.size() * sizeof(WCHAR)));
}

DWORD WINAPI DeletePrinterDataA(HANDLE hPrinter, LPSTR pValueName) {
    std::u16string name = FromAnsi(pValueName);
    return DeletePrinterDataW(hPrinter, name.data());
}

DWORD WINAPI StartDocPrinterA(HANDLE hPrinter, DWORD Level, LPBYTE pDocInfo) {
    // A wrong level or missing record is passed on with a null document, so StartDocPrinterW picks
    // the error in its own order: handle, then level, then parameter.
    if (Level != 1 || !pDocInfo) return StartDocPrinterW(hPrinter, Level, nullptr);
    const auto* in = reinterpret_cast<const DOC_INFO_1A*>(pDocInfo);
    std::u16string doc = FromAnsi(in->pDocName), out = FromAnsi(in->pOutputFile), type = FromAnsi(in->pDatatype);
    DOC_INFO_1W wide{in->pDocName ? doc.data() : nullptr, in->pOutputFile ? out.data() : nullptr,
                     in->pDatatype ? type.data() : nullptr};
    return StartDocPrinterW(hPrinter, 1, reinterpret_cast<LPBYTE>(&wide));
}

// The spooler's W functions for printer data: the values of a printer
// (or of the print server, or of a connection's printer on its computer)
// read, written, listed and deleted.
#include "api_internal.h"
#include "plat/registry.h"
#include "spooler_internal.h"

using namespace plat::spooler::detail;
using namespace plat::spooler::api;

// ---- printer data ---------------------------------------------------------------------
// Values of Printers\<name>\PrinterDriverData, typed and byte for byte as
// given. A name without a stored value goes to the printer's language
// monitor when there is one.

DWORD WINAPI GetPrinterDataW(HANDLE hPrinter, LPWSTR pValueName, LPDWORD pType, LPBYTE pData, DWORD nSize,
                             LPDWORD pcbNeeded) {
    // The printer data functions return the error code itself, so callers read the result and not
    // GetLastError.
    Handle handle;
    if (!GetHandle(hPrinter, handle)) return ERROR_INVALID_HANDLE;
    if (handle.connection && handle.serverRoot.empty()) return ERROR_INVALID_HANDLE;  // its computer is out of reach
    if (!pcbNeeded) return ERROR_INVALID_PARAMETER;
    const std::u16string name = Str(pValueName);
    DWORD type = 0;
    std::optional<Bytes> data;
    if (handle.server) {
        // The machine's own values (spool folder, versions).
        Bytes value;
        // An unknown server value returns here with its own code, so a server handle never gets as
        // far as the language monitor below.
        if (DWORD rc = ServerValue(handle.serverRoot, name, &type, value)) return rc;
        data = std::move(value);
    } else if (handle.connection) {
        data = ServerPrinterData(WhereOf(handle), name, &type);
    } else {
        data = ReadPrinterData(handle.printer, name, &type);
    }
    // Nothing is stored under this name, so the language monitor is asked. No monitor answer at
    // all means ERROR_FILE_NOT_FOUND.
    if (!data) {
        DWORD needed = 0;
        // Buffer and size go in as a pair: a null pData makes the size 0, and a zero nSize makes
        // the pointer null.
        auto answer = AskLanguageMonitor(handle.QueueName(), name, nSize ? pData : nullptr, pData ? nSize : 0,
                                         &needed, handle.serverRoot);
        if (!answer) return ERROR_FILE_NOT_FOUND;
        // These two answers carry a size worth reporting. The monitor gives no registry type, so
        // its data is labelled REG_BINARY. On other codes the caller's outputs stay untouched.
        if (*answer == ERROR_SUCCESS || *answer == ERROR_MORE_DATA) {
            *pcbNeeded = needed;
            if (pType) *pType = REG_BINARY;
        }
        return *answer;
    }
    if (pType) *pType = type;
    *pcbNeeded = static_cast<DWORD>(data->size());
    // Type and size are already written, which makes a size query work: a 12-byte value asked for
    // with nSize 0 gives ERROR_MORE_DATA and 12 in *pcbNeeded. An empty value succeeds even with a
    // null pData.
    if (nSize < data->size() || (!pData && !data->empty())) return ERROR_MORE_DATA;
    if (!data->empty()) std::memcpy(pData, data->data(), data->size());
    return ERROR_SUCCESS;
}

// Writes only to a printer of this machine. The right to do so was settled when the handle was
// opened and is read from handle.access. The data key is created when the printer has none yet,
// and the change is announced only after the value has been written.
DWORD WINAPI SetPrinterDataW(HANDLE hPrinter, LPWSTR pValueName, DWORD Type, LPBYTE pData, DWORD cbData) {
    Handle handle;
    if (!GetHandle(hPrinter, handle)) return ERROR_INVALID_HANDLE;
    if (handle.server || handle.connection) return ERROR_INVALID_HANDLE;
    if (!(handle.access & PRINTER_ACCESS_ADMINISTER)) return ERROR_ACCESS_DENIED;
    if (!pData && cbData) return ERROR_INVALID_PARAMETER;
    Key key;
    LONG rc = CreateKey(HKEY_LOCAL_MACHINE, PrinterDataKey(handle.printer), key);
    if (rc != ERROR_SUCCESS) return static_cast<DWORD>(rc);
    rc = WriteValue(key.h, Str(pValueName), Type, pData, cbData);
    if (rc == ERROR_SUCCESS) RaiseChange(handle.printer, PRINTER_CHANGE_SET_PRINTER);
    return static_cast<DWORD>(rc);
}

// Names are listed afresh on each call and dwIndex points into that list, so deleting values
// between calls can shift the ones that follow. A caller that deletes while listing should collect
// the names first.
DWORD WINAPI EnumPrinterDataW(HANDLE hPrinter, DWORD dwIndex, LPWSTR pValueName, DWORD cbValueName,
                              LPDWORD pcbValueName, LPDWORD pType, LPBYTE pData, DWORD cbData, LPDWORD pcbData) {
    Handle handle;
    if (!GetHandle(hPrinter, handle)) return ERROR_INVALID_HANDLE;
    if (handle.server || (handle.connection && handle.serverRoot.empty())) return ERROR_INVALID_HANDLE;
    if (!pcbValueName || !pcbData) return ERROR_INVALID_PARAMETER;
    Key key;
    std::vector<std::u16string> names;
    const ServerPrinter where = WhereOf(handle);
    if (handle.connection) {
        names = ServerPrinterDataNames(where);
    } else {
        // A printer without a data key simply has no values, so the listing ends at once and is
        // not reported as a failure.
        if (OpenKey(HKEY_LOCAL_MACHINE, PrinterDataKey(handle.printer), key) != ERROR_SUCCESS)
            return ERROR_NO_MORE_ITEMS;
        names = ValueNames(key.h);
    }
    // Reads a value from the same place its name came from. It refers to key and where by
    // reference, so both must outlive it.
    auto read = [&](const std::u16string& value, DWORD* type) {
        return handle.connection ? ServerPrinterData(where, value, type) : ReadValue(key.h, value, type);
    };
    // Index 0 with no buffers asks for the largest name and data.
    if (dwIndex == 0 && cbValueName == 0 && cbData == 0) {
        if (names.empty()) return ERROR_NO_MORE_ITEMS;
        DWORD maxName = 0, maxData = 0;
        for (const auto& n : names) {
            // Sizes are in bytes and include the terminator: a name of 4 characters needs (4 + 1)
            // * 2 = 10. The largest name and the largest data may belong to different values.
            maxName = std::max<DWORD>(maxName, static_cast<DWORD>((n.size() + 1) * sizeof(WCHAR)));
            if (auto d = read(n, nullptr)) maxData = std::max<DWORD>(maxData, static_cast<DWORD>(d->size()));
        }
        *pcbValueName = maxName;
        *pcbData = maxData;
        return ERROR_MORE_DATA;
    }
    if (dwIndex >= names.size()) return ERROR_NO_MORE_ITEMS;
    const auto& name = names[dwIndex];
    DWORD type = 0;
    auto data = read(name, &type);
    if (!data) return ERROR_NO_MORE_ITEMS;
    const DWORD nameBytes = static_cast<DWORD>((name.size() + 1) * sizeof(WCHAR));
    *pcbValueName = nameBytes;
    *pcbData = static_cast<DWORD>(data->size());
    if (pType) *pType = type;
    // Both buffers must be large enough before either is filled, so a caller never gets a name
    // without its data. The needed sizes were stored above for the retry.
    if (!pValueName || cbValueName < nameBytes || (!pData && !data->empty()) || cbData < data->size())
        return ERROR_MORE_DATA;
    std::memcpy(pValueName, name.c_str(), nameBytes);
    if (!data->empty()) std::memcpy(pData, data->data(), data->size());
    return ERROR_SUCCESS;
}

// Follows the same handle and access rules as SetPrinterDataW. A printer with no data key answers
// as a missing value does, with ERROR_FILE_NOT_FOUND.
DWORD WINAPI DeletePrinterDataW(HANDLE hPrinter, LPWSTR pValueName) {
    Handle handle;
    if (!GetHandle(hPrinter, handle)) return ERROR_INVALID_HANDLE;
    if (handle.server || handle.connection) return ERROR_INVALID_HANDLE;
    if (!(handle.access & PRINTER_ACCESS_ADMINISTER)) return ERROR_ACCESS_DENIED;
    Key key;
    if (OpenKey(HKEY_LOCAL_MACHINE, PrinterDataKey(handle.printer), key) != ERROR_SUCCESS) return ERROR_FILE_NOT_FOUND;
    plat::registry::SystemScope system;
    const LONG rc = RegDeleteValueW(key.h, pValueName ? pValueName : u"");
    if (rc == ERROR_SUCCESS) RaiseChange(handle.printer, PRINTER_CHANGE_SET_PRINTER);
    return static_cast<DWORD>(rc);
}

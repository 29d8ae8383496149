// What the spooler's W functions share between their files (api.cpp,
// api_printers.cpp, api_drivers.cpp, api_forms.cpp, api_printer_data.cpp,
// api_jobs.cpp): the answer of a failed call, and a handle's printer as the
// caller sees it.
#pragma once

#include <string>

#include "spooler_internal.h"

namespace plat::spooler::api {

inline std::u16string Str(LPCWSTR text) { return text ? std::u16string(text) : std::u16string(); }

inline BOOL Fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

inline BOOL Done(DWORD error) {
    if (error != ERROR_SUCCESS) return Fail(error);
    return TRUE;
}

// Where a connection handle's printer is.
detail::ServerPrinter WhereOf(const detail::Handle& handle);
// A printer of a computer as a connection shows it (*error when its queue
// cannot be counted).
detail::PrinterRecord ConnectionView(const detail::ServerPrinter& where, detail::PrinterRecord record,
                                     DWORD* error = nullptr);
// The handle's printer record: a local printer's from the registry, a
// connection's from its computer's registry.
DWORD RecordOf(const detail::Handle& handle, detail::PrinterRecord& out);
// A device mode given by a caller, checked as the driver checks a caller's
// record; false when it fails.
bool CopyDevMode(const DEVMODEW* dm, detail::Bytes& out);

}  // namespace plat::spooler::api

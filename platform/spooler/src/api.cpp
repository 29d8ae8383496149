// The spooler's W functions: argument checks, rights against the calling
// user, and the size-query marshalling around the core operations. This
// file holds the packer those answers are written with, the ANSI
// conversions, and what the W functions share (api_internal.h); the
// functions themselves are in api_printers.cpp, api_drivers.cpp,
// api_forms.cpp, api_printer_data.cpp and api_jobs.cpp.
#include "api_internal.h"
#include "plat/devmode_bounds.h"
#include "spooler_internal.h"
#include "win/string.h"

using namespace plat::spooler::detail;

namespace plat::spooler::detail {

BYTE* Packer::Reserve(size_t size, size_t align) {
    pos_ = (pos_ + align - 1) / align * align;
    BYTE* at = buffer_ ? buffer_ + pos_ : nullptr;
    pos_ += size;
    return at;
}

LPWSTR Packer::Str(const std::u16string& text) {
    const size_t bytes = (text.size() + 1) * sizeof(WCHAR);
    BYTE* at = Reserve(bytes, alignof(WCHAR));
    if (at) std::memcpy(at, text.c_str(), bytes);
    return reinterpret_cast<LPWSTR>(at);
}

LPSTR Packer::Ansi(const std::u16string& text) {
    const std::string converted = ToAnsi(text);
    BYTE* at = Reserve(converted.size() + 1, 1);
    if (at) std::memcpy(at, converted.c_str(), converted.size() + 1);
    return reinterpret_cast<LPSTR>(at);
}

LPWSTR Packer::MultiSz(const std::vector<std::u16string>& items) {
    std::u16string text;
    for (const auto& item : items) text += item + u'\0';
    if (text.empty()) text += u'\0';
    BYTE* at = Reserve((text.size() + 1) * sizeof(WCHAR), alignof(WCHAR));
    if (at) std::memcpy(at, text.c_str(), (text.size() + 1) * sizeof(WCHAR));
    return reinterpret_cast<LPWSTR>(at);
}

BYTE* Packer::Blob(const Bytes& data) {
    if (data.empty()) return nullptr;
    BYTE* at = Reserve(data.size(), 8);
    if (at) std::memcpy(at, data.data(), data.size());
    return at;
}

std::string ToAnsi(const std::u16string& text) {
    if (text.empty()) return {};
    int n = WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(n > 0 ? n : 0, '\0');
    if (n > 0)
        WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
    return out;
}

std::u16string FromAnsi(const char* text, size_t length) {
    if (!text || !length) return {};
    int n = MultiByteToWideChar(CP_ACP, 0, text, static_cast<int>(length), nullptr, 0);
    std::u16string out(n > 0 ? n : 0, u'\0');
    if (n > 0) MultiByteToWideChar(CP_ACP, 0, text, static_cast<int>(length), out.data(), n);
    return out;
}

std::u16string FromAnsi(const char* text) { return text ? FromAnsi(text, std::strlen(text)) : std::u16string(); }

}  // namespace plat::spooler::detail

namespace plat::spooler::api {

// Where a connection handle's printer is.
ServerPrinter WhereOf(const Handle& handle) {
    ServerPrinter where;
    where.root = handle.serverRoot;
    where.printer = handle.serverPrinter;
    if (auto parts = SplitRemoteName(handle.printer)) where.computer = parts->first;
    return where;
}

// A printer of a computer as a connection shows it: named
// "\\computer\printer", a network printer, with its queue's job count
// (*error when the queue cannot be counted).
PrinterRecord ConnectionView(const ServerPrinter& where, PrinterRecord record, DWORD* error) {
    const DWORD counted = CountJobs(record.name, record.jobs, where.root);
    if (error) *error = counted;
    record.name = u"\\\\" + where.computer + u"\\" + record.name;
    record.server = u"\\\\" + where.computer;
    record.attributes = (record.attributes & ~PRINTER_ATTRIBUTE_LOCAL) | PRINTER_ATTRIBUTE_NETWORK;
    record.connection = true;
    return record;
}

// The handle's printer record: a local printer's from the registry, a
// connection's from its computer's registry.
DWORD RecordOf(const Handle& handle, PrinterRecord& out) {
    if (handle.server) return ERROR_INVALID_HANDLE;
    if (handle.connection) {
        if (handle.serverRoot.empty()) {  // its computer was out of reach when opened
            if (!FindConnection(handle.printer)) return ERROR_INVALID_PRINTER_NAME;
            out = ConnectionRecord(handle.printer);
            return ERROR_SUCCESS;
        }
        const ServerPrinter where = WhereOf(handle);
        PrinterRecord record;
        if (LoadServerPrinter(where, record) != ERROR_SUCCESS) return ERROR_INVALID_PRINTER_NAME;
        DWORD counted = ERROR_SUCCESS;
        out = ConnectionView(where, record, &counted);
        return counted;
    }
    DWORD rc = LoadPrinter(handle.printer, out);
    // A count that cannot be made fails the call rather than answer too few.
    if (rc == ERROR_SUCCESS) rc = CountJobs(out.name, out.jobs);
    return rc == ERROR_INVALID_PRINTER_NAME ? DWORD(ERROR_INVALID_HANDLE) : rc;
}

// A device mode given by a caller: its public and private parts, checked
// as the driver checks a caller's record. One that fails is refused, so
// the record stored before stays.
bool CopyDevMode(const DEVMODEW* dm, Bytes& out) {
    if (!dm) return true;
    const size_t size = DevmodeTrustedSize(dm);
    if (!size || dm->dmSize > sizeof(DEVMODEW)) return false;
    const BYTE* bytes = reinterpret_cast<const BYTE*>(dm);
    out.assign(bytes, bytes + size);
    return true;
}

}  // namespace plat::spooler::api

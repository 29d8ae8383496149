/*
 * Puts simulated printers behind the function table a spooler expects of a port monitor. A handle
 * is the address of a PortMonitor: the table's entries look it up in a process-wide set of live
 * objects and forward to the object's method, while OpenPort goes by name through a map that
 * Attach fills. One lock guards both registries, and each port guards its own state with its own
 * mutex. A port call first meets the injected failures, then the checks of port type and document
 * state, then the printer, and leaves through Finish, which records it. WritePort and ReadPort
 * refuse until StartDocPort has opened a document.
 */
#include "portmon/port_monitor.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <set>

namespace korv::portmon {

namespace {

// Guards both Live() and Named(). The statics are built on first use, so a port constructed during
// static initialisation finds them ready.
std::mutex& LiveLock() {
    static std::mutex m;
    return m;
}
std::set<PortMonitor*>& Live() {
    static std::set<PortMonitor*> s;
    return s;
}

// The handle is only compared with the known addresses, not dereferenced, so a stale or foreign
// value fails cleanly. The lock is released on return: the port must stay alive for the length of
// the call that follows.
PortMonitor* Find(HANDLE h) {
    std::lock_guard lock(LiveLock());
    auto* p = static_cast<PortMonitor*>(h);
    if (!Live().count(p)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return p;
}

// Port names fold to upper case: the spooler's port names ignore case.
std::u16string Fold(const std::u16string& name) {
    // Only a to z change: "usb001" becomes "USB001".
    std::u16string folded = name;
    for (auto& c : folded)
        if (c >= u'a' && c <= u'z') c = char16_t(c - 32);
    return folded;
}
// The pointers are borrowed; the port's destructor removes its entries.
std::map<std::u16string, PortMonitor*>& Named() {
    static std::map<std::u16string, PortMonitor*> m;
    return m;
}

// A null name counts as an unknown port. Opening a port twice gives the same handle, and no opens
// are counted.
BOOL OpenNamed(LPWSTR name, PHANDLE handle) {
    if (!handle) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard lock(LiveLock());
    auto it = name ? Named().find(Fold(name)) : Named().end();
    if (it == Named().end()) {
        SetLastError(ERROR_UNKNOWN_PORT);
        return FALSE;
    }
    *handle = it->second->Handle();
    return TRUE;
}

// Decides three things: whether ReadPort waits, whether reading nothing is a success, and in which
// form the device ID is returned.
bool Polled(DWORD type) { return type >= 4 && type <= 6; }

// Stands in for the table entries this port monitor does not offer, whatever their parameters.
BOOL NotHere(...) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
}

}  // namespace

// Joining Live() is what makes Handle() valid for the table.
PortMonitor::PortMonitor(printersim::Printer& printer, PortConfig config) : printer_(printer), config_(config) {
    record_.dwModes = config.modes;
    record_.dwMode = config.mode;
    std::lock_guard lock(LiveLock());
    Live().insert(this);
}

PortMonitor::~PortMonitor() {
    std::lock_guard lock(LiveLock());
    Live().erase(this);
    // Removes every name that leads here, so that OpenPort cannot give out a dead port.
    std::erase_if(Named(), [this](const auto& entry) { return entry.second == this; });
}

void PortMonitor::Attach(const std::u16string& portName, PortMonitor& port) {
    std::lock_guard lock(LiveLock());
    // Attaching a second port under the same folded name replaces the first.
    Named()[Fold(portName)] = &port;
}

void PortMonitor::Detach(const std::u16string& portName) {
    std::lock_guard lock(LiveLock());
    // The port stays in Live(), so handles already open go on working; an unknown name is ignored.
    Named().erase(Fold(portName));
}

const PortFunctions& PortMonitor::Functions() {
    // The entries fill MONITOR by position, so they must keep the order of its members. WritePort
    // and ReadPort have the same signature: swapping them would still compile.
    static const PortFunctions table = {
        [](LPWSTR, DWORD, LPBYTE, DWORD, LPDWORD, LPDWORD) -> BOOL { return NotHere(); },
        [](LPWSTR name, PHANDLE handle) -> BOOL { return OpenNamed(name, handle); },
        [](LPWSTR, LPWSTR, PHANDLE, MONITOR*) -> BOOL { return NotHere(); },
        [](HANDLE h, LPWSTR printer, DWORD job, DWORD level, LPBYTE info) -> BOOL {
            PortMonitor* p = Find(h);
            return p ? p->StartDocPort(printer, job, level, info) : FALSE;
        },
        [](HANDLE h, LPBYTE b, DWORD n, LPDWORD w) -> BOOL {
            PortMonitor* p = Find(h);
            return p ? p->WritePort(b, n, w) : FALSE;
        },
        [](HANDLE h, LPBYTE b, DWORD n, LPDWORD r) -> BOOL {
            PortMonitor* p = Find(h);
            return p ? p->ReadPort(b, n, r) : FALSE;
        },
        [](HANDLE h) -> BOOL {
            PortMonitor* p = Find(h);
            return p ? p->EndDocPort() : FALSE;
        },
        [](HANDLE h) -> BOOL { return Find(h) ? TRUE : FALSE; },
        [](LPWSTR, HWND, LPWSTR) -> BOOL { return NotHere(); },
        [](LPWSTR, DWORD, LPBYTE, LPWSTR) -> BOOL { return NotHere(); },
        [](LPWSTR, HWND, LPWSTR) -> BOOL { return NotHere(); },
        [](LPWSTR, HWND, LPWSTR) -> BOOL { return NotHere(); },
        [](HANDLE h, DWORD id, LPWSTR name, LPWSTR in, DWORD inSize, LPWSTR out, DWORD outSize, LPDWORD ret) -> BOOL {
            PortMonitor* p = Find(h);
            return p ? p->GetPrinterDataFromPort(id, name, in, inSize, out, outSize, ret) : FALSE;
        },
        [](HANDLE h, struct _COMMTIMEOUTS*, DWORD) -> BOOL { return Find(h) ? TRUE : FALSE; },
    };
    return table;
}

// The caller holds mutex_. The oldest matching failure is used first, and it is erased once its
// count runs out: with times 2, two calls fail and the third goes through.
bool PortMonitor::Injected(Call call, DWORD controlId) {
    for (auto it = failures_.begin(); it != failures_.end(); ++it) {
        if (it->call != call || (it->controlId && it->controlId != controlId)) continue;
        SetLastError(it->error);
        if (--it->times == 0) failures_.erase(it);
        return true;
    }
    return false;
}

// The caller holds mutex_ and, for a failure, has already set the last error, which is copied into
// the record here.
BOOL PortMonitor::Finish(CallRecord r) {
    if (!r.result) r.error = GetLastError();
    if (config_.keepCalls) calls_.push_back(r);
    return r.result;
}

BOOL PortMonitor::StartDocPort(LPWSTR, DWORD, DWORD, LPBYTE) {
    std::lock_guard lock(mutex_);
    CallRecord r{Call::StartDocPort};
    if (Injected(Call::StartDocPort, 0)) return Finish(r);
    if (config_.type == 3 && !adapterReachable_) {
        SetLastError(kAdapterUnreachable);
        return Finish(r);
    }
    docOpen_ = true;
    r.result = TRUE;
    return Finish(r);
}

BOOL PortMonitor::EndDocPort() {
    std::lock_guard lock(mutex_);
    CallRecord r{Call::EndDocPort};
    // An injected failure leaves the document open and the connection as it was.
    if (Injected(Call::EndDocPort, 0)) return Finish(r);
    docOpen_ = false;
    connected_ = false;
    r.result = TRUE;
    return Finish(r);
}

BOOL PortMonitor::WritePort(LPBYTE buffer, DWORD size, LPDWORD written) {
    std::lock_guard lock(mutex_);
    CallRecord r{Call::WritePort, 0, size};
    // Cleared first, so that every failure reports nothing written.
    if (written) *written = 0;
    if (Injected(Call::WritePort, 0)) return Finish(r);
    if (!docOpen_ || !buffer) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return Finish(r);
    }
    // With the default piece of 4096, a write of 10000 bytes takes three calls: 4096, 4096 and
    // 1808. The caller has to continue from the count returned.
    DWORD take = (config_.type == 5 || config_.type == 6) ? std::min(size, config_.writePiece) : size;
    size_t moved = 0;
    if (!printer_.Write(buffer, take, &moved)) {
        SetLastError(ERROR_WRITE_FAULT);
        return Finish(r);
    }
    r.done = static_cast<DWORD>(moved);
    if (written) *written = r.done;
    r.result = TRUE;
    return Finish(r);
}

BOOL PortMonitor::ReadPort(LPBYTE buffer, DWORD size, LPDWORD read) {
    uint32_t wait = Polled(config_.type) ? 0 : config_.readTimeoutMs;
    {
        // This block checks the call and then gives up the lock, so that other threads can write
        // or query the port while the read waits. A call refused here is recorded here; any other
        // is recorded once, after the read.
        std::lock_guard lock(mutex_);
        if (read) *read = 0;
        CallRecord r{Call::ReadPort, 0, size};
        if (Injected(Call::ReadPort, 0)) return Finish(r);
        if (!docOpen_ || !buffer) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return Finish(r);
        }
    }
    // The wait for the printer happens outside the port's lock.
    size_t n = printer_.Read(buffer, size, wait);
    std::lock_guard lock(mutex_);
    CallRecord r{Call::ReadPort, 0, size, static_cast<DWORD>(n)};
    if (read) *read = r.done;
    // No data is a success with 0 bytes on a polled port, but a timeout on the others.
    if (n == 0 && !Polled(config_.type)) {
        SetLastError(ERROR_TIMEOUT);
        return Finish(r);
    }
    r.result = TRUE;
    return Finish(r);
}

BOOL PortMonitor::GetPrinterDataFromPort(DWORD id, LPWSTR valueName, LPWSTR in, DWORD inSize, LPWSTR out,
                                         DWORD outSize, LPDWORD returned) {
    std::lock_guard lock(mutex_);
    CallRecord r{Call::GetPrinterDataFromPort, id, inSize};
    if (returned) *returned = 0;
    if (Injected(Call::GetPrinterDataFromPort, id)) return Finish(r);
    auto* input = reinterpret_cast<const uint8_t*>(in);
    auto* output = reinterpret_cast<uint8_t*>(out);
    // The size needed is returned even when the buffer is missing or too small, so the caller can
    // allocate and ask again.
    auto answer = [&](const void* data, DWORD bytes) {
        if (returned) *returned = bytes;
        r.done = bytes;
        if (!output || outSize < bytes) {
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return Finish(r);
        }
        std::memcpy(output, data, bytes);
        r.result = TRUE;
        return Finish(r);
    };
    auto ok = [&] {
        r.result = TRUE;
        return Finish(r);
    };
    auto refuse = [&](DWORD error) {
        SetLastError(error);
        return Finish(r);
    };
    // Only control ids are served; a null or empty value name lets the call through.
    if (valueName && *valueName) return refuse(ERROR_NOT_SUPPORTED);
    switch (id) {
    case PORTCTL_RESET:
        printer_.ResetPort();
        return ok();
    case PORTCTL_DEVICE_ID: {
        std::string text = printer_.DeviceId();
        // Polled ports return the text as single bytes without a terminator, the others as 16-bit
        // characters with one: an ID of 10 characters takes 10 bytes or 22.
        if (Polled(config_.type)) return answer(text.data(), static_cast<DWORD>(text.size()));
        std::u16string wide(text.begin(), text.end());
        wide.push_back(0);
        return answer(wide.data(), static_cast<DWORD>(wide.size() * sizeof(char16_t)));
    }
    case PORTCTL_WRITE_DATA: {
        if (config_.type != 2) return refuse(ERROR_NOT_SUPPORTED);
        if (!docOpen_ || !input) return refuse(ERROR_INVALID_PARAMETER);
        size_t moved = 0;
        // All or nothing, unlike WritePort: a partial write counts as a fault.
        if (!printer_.Write(input, inSize, &moved) || moved != inSize) return refuse(ERROR_WRITE_FAULT);
        r.done = inSize;
        return ok();
    }
    case PORTCTL_SET_PARAM: {
        PORT_PARAM_INPUT p;
        // The size must match exactly here, while the port record below may come in a larger
        // buffer.
        if (!input || inSize != sizeof p) return refuse(ERROR_INVALID_PARAMETER);
        std::memcpy(&p, input, sizeof p);
        if (p.bMarker != kParamMarker) return refuse(ERROR_INVALID_PARAMETER);
        dataParameter_ = p.dwValue;
        return ok();
    }
    case PORTCTL_GET_PORT_RECORD:
        return answer(&record_, sizeof record_);
    case PORTCTL_SET_PORT_RECORD: {
        PORT_RECORD rec;
        if (!input || inSize < sizeof rec) return refuse(ERROR_INVALID_PARAMETER);
        std::memcpy(&rec, input, sizeof rec);
        // The mode must be non-zero and within the supported bits: with modes 0x7, 0x5 passes and
        // 0x8 is refused. Only the mode is taken over; the caller cannot change dwModes.
        if (rec.dwMode == 0 || (rec.dwMode & ~record_.dwModes)) return refuse(ERROR_INVALID_PARAMETER);
        record_.dwMode = rec.dwMode;
        return ok();
    }
    case PORTCTL_GET_PORT_TYPE:
        return answer(&config_.type, sizeof config_.type);
    case PORTCTL_CONNECT:
    case PORTCTL_DISCONNECT:
        if (config_.type != 3) return refuse(ERROR_NOT_SUPPORTED);
        // Disconnecting works even when the adapter is unreachable.
        if (id == PORTCTL_CONNECT && !adapterReachable_) return refuse(kAdapterUnreachable);
        connected_ = id == PORTCTL_CONNECT;
        return ok();
    default:
        return refuse(ERROR_NOT_SUPPORTED);
    }
}

void PortMonitor::FailNext(Call call, DWORD error, uint32_t times, DWORD controlId) {
    std::lock_guard lock(mutex_);
    // A count of 0 is dropped, because Injected decrements before it compares and would wrap
    // round.
    if (times) failures_.push_back({call, controlId, error, times});
}

void PortMonitor::SetAdapterReachable(bool reachable) {
    std::lock_guard lock(mutex_);
    // Affects later calls only; an existing connection stays marked as connected.
    adapterReachable_ = reachable;
}

std::vector<CallRecord> PortMonitor::Calls() const {
    std::lock_guard lock(mutex_);
    // Returns a copy taken under the lock; it is empty when keepCalls is off.
    return calls_;
}

bool PortMonitor::DocOpen() const {
    std::lock_guard lock(mutex_);
    return docOpen_;
}

bool PortMonitor::Connected() const {
    std::lock_guard lock(mutex_);
    return connected_;
}

DWORD PortMonitor::DataParameter() const {
    std::lock_guard lock(mutex_);
    return dataParameter_;
}

}  // namespace korv::portmon

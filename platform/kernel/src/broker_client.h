// The kernel's side of the machine broker: the connection (made, and the
// broker started, on first need) and the hooks the rest of the kernel calls.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "plat/broker_protocol.h"
#include "plat/sync.h"

namespace plat::broker_client {

// The machine's namespace for object names, or null when the process runs
// outside a machine, KORV_BROKER is "off", or the broker cannot be reached
// (then names stay the process's own, and a warning says so once).
ObjectNamespace* Namespace();

// Gives up the broker mutexes the ending thread still owns.
void AbandonMutexesOf(DWORD threadId);

// A named mapping: a file of the broker's that every process maps.
struct SharedMapping {
    int fd = -1;                   // opened read-write, close-on-exec
    uint64_t size = 0;
    bool existed = false;
    std::shared_ptr<void> handle;  // the broker's handle; released with the last copy
};
// ERROR_SUCCESS, or the Windows error (ERROR_NOT_SUPPORTED without a broker).
DWORD OpenMapping(const ObjectName& name, bool create, uint64_t size, SharedMapping& out);

// Mailslots: paths of the form \\.\mailslot\..., \\<computer>\mailslot\...
// and \\*\mailslot\....
bool IsMailslotPath(LPCWSTR path);
HANDLE OpenMailslotClient(LPCWSTR path);
// The mailslot end behind a handle, or null (no error set) for other handles.
class MailslotEnd;
std::shared_ptr<MailslotEnd> LookupMailslot(HANDLE handle);
BOOL ReadMailslot(MailslotEnd& slot, LPVOID buffer, DWORD count, LPDWORD read);
BOOL WriteMailslot(MailslotEnd& slot, LPCVOID buffer, DWORD count, LPDWORD written);

// One connection to the broker.
class Connection;
std::shared_ptr<Connection> Current();
// Sends a request (its fields written by `fill`) and waits for the reply:
// `status` receives the reply's Windows error, the result the rest of its
// payload. nullopt when the broker is gone (status ERROR_BROKEN_PIPE).
// With `serve`, the wait calls it every few milliseconds. At `deadline`
// the caller stops waiting (status ERROR_TIMEOUT); a reply that comes later
// is dropped.
std::optional<std::vector<uint8_t>> Call(
    Connection& c, uint16_t type, const std::function<void(broker::wire::Writer&)>& fill, uint32_t& status,
    const std::function<void()>& serve = nullptr,
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max());
// Called (on the connecting thread, no lock held) each time the process
// makes a new connection to a broker, so that what it did before reaches
// the broker too.
void OnConnected(std::function<void(const std::shared_ptr<Connection>&)> hook);
// Sends a note (no reply). Safe under WaitLock().
void Note(Connection& c, const std::vector<uint8_t>& frame);

}  // namespace plat::broker_client

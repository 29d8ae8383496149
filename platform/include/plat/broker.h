// The machine broker as the rest of the platform and tests see it. The
// broker serves what the machine's processes share (named events, mutexes,
// semaphores and mappings, mailslots, the process table); the kernel
// connects to it, starting it when needed, the first time a process uses a
// name. docs/platform-broker.md describes the protocol.
#pragma once

#include <string>
#include <vector>

#include "win/types.h"

namespace plat::broker {

// Whether this process is connected to its machine's broker (connecting,
// and starting the broker, if it is not yet).
bool Connect();

// The broker's process id (0 when not connected).
DWORD BrokerProcessId();

struct ProcessInfo {
    DWORD processId = 0;
    DWORD sessionId = 0;
    std::u16string user;
    std::u16string program;
};
// The processes of the machine that are connected to the broker.
bool Processes(std::vector<ProcessInfo>& out);

// Who sent a mailslot message: the broker takes the process id from the
// socket, so a receiver can trust it.
struct Sender {
    DWORD processId = 0;
    DWORD sessionId = 0;
    std::u16string user;
};
// The sender of the message last read through a mailslot handle; false
// when nothing was read yet or the handle is no mailslot.
bool LastMailslotSender(HANDLE mailslot, Sender& out);

// What the broker knows of a named object behind a handle (for tests that
// must know a waiter is queued before they signal).
struct ObjectState {
    DWORD queuedWaiters = 0;
    DWORD handles = 0;        // over every process
    DWORD ownerProcess = 0;   // mutexes
};
bool QueryObject(HANDLE handle, ObjectState& out);

}  // namespace plat::broker

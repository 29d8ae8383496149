// ZUDRPCSK.EXE: the print server's RPC server program. The spooler-side
// status manager starts it and steers it by three named events; once
// started it listens on the SmRpc endpoints and hands every call to
// "SMWindow" as a WM_COPYDATA message.
#pragma once

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>

#include "plat/handles.h"
#include "win/rpc.h"
#include "windows.h"

namespace korv::rpcsrv {

// What the program tells on its standard output, one word a line, as its
// state changes: "started", "starting", "listening", "stopped", "ended".
void Tell(const char* what);

// The listening side: START begins it (after 5 s unless STOP or TERMINATE
// comes first), STOP ends it. Only the program's main thread calls these.
class Listener {
public:
    enum class State { Idle, Starting, Listening };
    Listener();
    ~Listener();
    // START: unless starting or listening, the listening thread begins.
    void Start();
    // STOP and TERMINATE: a start in its delay is cancelled, listening
    // ends; returns once the listening thread has ended.
    void Stop();
    State Current() const { return state_.load(); }

private:
    static DWORD WINAPI Thread(LPVOID self);
    void Run();

    std::mutex lock_;  // between the state's changes and a stop
    std::atomic<State> state_{State::Idle};
    HANDLE cancel_ = nullptr;  // manual reset: set by Stop
    HANDLE thread_ = nullptr;
};

// The security callback: only calls with Windows NT authentication at
// connect level or above pass.
RPC_STATUS RPC_ENTRY SecurityCallback(RPC_IF_HANDLE iface, void* call);

// The program: events, loop, end. The answer is the exit code.
int Run();

}  // namespace korv::rpcsrv

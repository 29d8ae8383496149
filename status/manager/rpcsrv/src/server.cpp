// The RPC server program's event loop and its listening thread.
#include "server.h"

#include <cstdlib>
#include <vector>

#include "plat/rpc.h"
#include "smrpc/smrpc.h"

// Turns three named events into starts and stops of an RPC server. The free Run() opens the events
// and drives one Listener from the main thread; the Listener's own thread waits out a delay,
// registers endpoints and interface, then blocks until listening ends. The two threads meet
// through cancel_, state_ and lock_, so a stop takes effect in the delay, during registration or
// while listening. Endpoints and interface stay registered after a stop, and a later start builds
// on them.
void* __RPC_USER midl_user_allocate(size_t size) { return std::malloc(size); }
void __RPC_USER midl_user_free(void* block) { std::free(block); }

namespace korv::rpcsrv {

namespace {

constexpr DWORD kListenDelayMs = 5000;
constexpr unsigned kMaxCalls = 1;

constexpr char16_t kEventStart[] = u"ZUDSM_EVENT_RPC_START";
constexpr char16_t kEventStop[] = u"ZUDSM_EVENT_RPC_STOP";
constexpr char16_t kEventTerminate[] = u"ZUDSM_EVENT_RPC_TERMINATE";

struct Endpoint {
    const char16_t* protseq;
    const char16_t* endpoint;
};
constexpr Endpoint kEndpoints[] = {
    {u"ncacn_nb_nb", u"100"},
    {u"ncacn_ip_tcp", u"1000"},
    {u"ncacn_np", u"\\pipe\\ZUD1"},
};

RPC_WSTR W(const char16_t* s) { return const_cast<RPC_WSTR>(reinterpret_cast<const WCHAR*>(s)); }

}  // namespace

// Flushed at once, because output into a pipe is block-buffered and a reader would otherwise not
// see the word until the process ends.
void Tell(const char* what) {
    std::printf("%s\n", what);
    std::fflush(stdout);
}

// A call without authentication makes the inquiry itself fail, so it is denied by the same test as
// a wrong service or a low level.
RPC_STATUS RPC_ENTRY SecurityCallback(RPC_IF_HANDLE, void* call) {
    ULONG level = 0, service = 0;
    if (RpcBindingInqAuthClientW(call, nullptr, nullptr, &level, &service, nullptr) != RPC_S_OK ||
        service != RPC_C_AUTHN_WINNT || level < RPC_C_AUTHN_LEVEL_CONNECT)
        return RPC_S_ACCESS_DENIED;
    return RPC_S_OK;
}

Listener::Listener() { cancel_ = CreateEventW(nullptr, TRUE, FALSE, nullptr); }

Listener::~Listener() {
    Stop();
    if (cancel_) CloseHandle(cancel_);
}

void Listener::Start() {
    if (thread_) {
        // Listening ended on its own (no endpoint could be held): the
        // thread is over and a new one may begin.
        if (WaitForSingleObject(thread_, 0) != WAIT_OBJECT_0) return;
        CloseHandle(thread_);
        thread_ = nullptr;
    }
    if (!cancel_) return;
    // The event is manual reset and still set from the last Stop; left so, the new thread would
    // cancel itself at once.
    ResetEvent(cancel_);
    state_ = State::Starting;
    Tell("starting");
    DWORD id = 0;
    thread_ = CreateThread(nullptr, 0, Thread, this, 0, &id);
    if (!thread_) state_ = State::Idle;
}

void Listener::Stop() {
    if (!thread_) return;
    {
        // Setting the event and reading the state are one step against the same lock in
        // Listener::Run: either that thread sees the cancel before it listens, or this one sees
        // Listening and ends it.
        std::lock_guard guard(lock_);
        SetEvent(cancel_);
        if (state_ == State::Listening) RpcMgmtStopServerListening(nullptr);
    }
    // Waits with the lock released, since the thread may still need it to finish.
    WaitForSingleObject(thread_, INFINITE);
    CloseHandle(thread_);
    thread_ = nullptr;
}

DWORD WINAPI Listener::Thread(LPVOID self) {
    static_cast<Listener*>(self)->Run();
    return 0;
}

void Listener::Run() {
    // The delay gives way to STOP and TERMINATE.
    if (WaitForSingleObject(cancel_, kListenDelayMs) == WAIT_OBJECT_0) {
        state_ = State::Idle;
        Tell("stopped");
        return;
    }
    for (const Endpoint& e : kEndpoints)
        if (RpcNetworkIsProtseqValidW(W(e.protseq)) == RPC_S_OK)
            RpcServerUseProtseqEpW(W(e.protseq), kMaxCalls, W(e.endpoint), nullptr);
    RPC_STATUS status = RpcServerRegisterIfEx(SmRpc_v1_0_s_ifspec, nullptr, nullptr, 0, kMaxCalls, SecurityCallback);
    if (status == RPC_S_TYPE_ALREADY_REGISTERED) status = RPC_S_OK;
    {
        std::lock_guard guard(lock_);
        // A stop that came during the registrations wins.
        if (status == RPC_S_OK && WaitForSingleObject(cancel_, 0) != WAIT_OBJECT_0) {
            // TRUE makes the call return at once, so the lock is free again while calls are
            // served; the waiting is done below.
            status = RpcServerListen(1, kMaxCalls, TRUE);
            if (status == RPC_S_OK) state_ = State::Listening;
        } else if (status == RPC_S_OK) {
            status = RPC_S_NOT_LISTENING;
        }
    }
    if (status == RPC_S_OK) {
        Tell("listening");
        RpcMgmtWaitServerListen();
    }
    state_ = State::Idle;
    Tell("stopped");
}

int Run() {
    HANDLE events[3] = {};
    const char16_t* names[3] = {kEventStart, kEventStop, kEventTerminate};
    for (int i = 0; i < 3; ++i) {
        events[i] = OpenEventW(SYNCHRONIZE | EVENT_MODIFY_STATE, FALSE, reinterpret_cast<LPCWSTR>(names[i]));
        if (!events[i]) {
            for (HANDLE e : events)
                if (e) CloseHandle(e);
            Tell("ended");
            return 0;
        }
    }
    Tell("started");
    {
        // The inner scope ends the listener, and with it its thread, before the events are closed
        // and "ended" is told.
        Listener listener;
        for (bool running = true; running;) {
            switch (WaitForMultipleObjects(3, events, FALSE, INFINITE)) {
                case WAIT_OBJECT_0:
                    listener.Start();
                    break;
                case WAIT_OBJECT_0 + 1:
                    listener.Stop();
                    break;
                case WAIT_OBJECT_0 + 2:
                default:  // TERMINATE, or a wait that failed
                    listener.Stop();
                    running = false;
                    break;
            }
        }
    }
    for (HANDLE e : events) CloseHandle(e);
    Tell("ended");
    return 0;
}

}  // namespace korv::rpcsrv

// The machine broker as the rest of the platform and tests see it. The
// broker serves what the machine's processes share (named events, mutexes,
// semaphores and mappings, mailslots, the process table); the kernel
// connects to it, starting it when needed, the first time a process uses a
// name. docs/platform-broker.md describes the protocol.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "win/types.h"

namespace plat::broker {

// The user the broker takes a process for that has no identity of its own
// (no valid launch ticket): a guest with no rights.
inline constexpr char16_t kGuestUser[] = u"ANONYMOUS LOGON";

// Whether this process is connected to its machine's broker (connecting,
// and starting the broker, if it is not yet).
bool Connect();

// A single-use launch ticket for a program this process starts: the child
// presents it when it greets the broker and is given this process's user
// and session. False (with a Windows error in *error) when there is no
// broker to ask.
bool LaunchTicketForChild(std::array<uint8_t, 16>& ticket, DWORD* error = nullptr);
// A launch ticket for a program started as `user` in `session`: for
// services and administrators starting a program as a user.
// ERROR_ACCESS_DENIED for anyone else, ERROR_NO_SUCH_USER for a user the
// machine does not have.
bool LaunchTicketAs(const std::u16string& user, DWORD session, std::array<uint8_t, 16>& ticket,
                    DWORD* error = nullptr);
// A launch ticket for a service's program: the broker gives the process
// that runs the service's program the account the service is configured
// with, in session 0. ERROR_SERVICE_DOES_NOT_EXIST, ERROR_SERVICE_DISABLED,
// ERROR_SERVICE_LOGON_FAILED (an account the machine does not have).
bool LaunchTicketForService(const std::u16string& service, std::array<uint8_t, 16>& ticket, DWORD* error = nullptr);
// A user's token, issued by the broker to this process (services and
// administrators only: ERROR_PRIVILEGE_NOT_HELD for anyone else,
// ERROR_NO_SUCH_USER for a user the machine does not have); closed when the
// process is done with it. A launch ticket for the token's user and session
// is given only to the process the token was issued to, while it is open:
// ERROR_INVALID_HANDLE for a token that is unknown, closed or another's.
bool IssueToken(const std::u16string& user, DWORD session, std::array<uint8_t, 16>& token, DWORD* error = nullptr);
void CloseToken(const std::array<uint8_t, 16>& token);
bool LaunchTicketForToken(const std::array<uint8_t, 16>& token, std::array<uint8_t, 16>& ticket,
                          DWORD* error = nullptr);
// Who the broker takes a process of this machine for, whether or not it
// is connected: its session and user (kGuestUser when it has no identity).
bool IdentifyProcess(DWORD pid, DWORD& session, std::u16string& user);
// Who the broker of another machine (its root folder) takes one of its
// processes for: what a server of this machine asks about a caller from
// that computer, instead of anything the caller says.
bool IdentifyOnMachine(const std::string& root, DWORD pid, DWORD& session, std::u16string& user);
// The environment entry that hands a ticket to the program started with it.
std::string LaunchTicketEntry(const std::array<uint8_t, 16>& ticket);
inline constexpr char kLaunchTicketVariable[] = "KORV_LAUNCH_TICKET";
// The door from outside, as the machine tool's start command uses it: a
// program outside the machine (the tool, a test's helpers) starting a
// process of a machine with extra environment entries puts a launch ticket
// for the user and session the entries name (KORV_USER, KORV_SESSION; else
// this process's) into that machine (KORV_MACHINE; else ours) and its entry
// first. Only what owns the machine's folder can do this.
void AddLaunchTicket(std::vector<std::string>& entries);
bool WriteDoorTicket(const std::string& root, const std::u16string& user, DWORD session,
                     std::array<uint8_t, 16>& ticket);
// The door for a program from outside that owns the machines it works in
// (the machine tool, the demo, test programs, benchmarks; they link
// korv_door, which opens it at start): from then on, each time this process
// greets a machine's broker without a launch ticket of its own, it writes
// one into that machine's folder for its current user and session
// (KORV_USER, KORV_SESSION) and shows it. Programs of a machine never open
// it: to the broker a process without a ticket is a guest, whatever its
// greeting claims.
void OpenDoor();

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
    DWORD processId = 0;  // on the sending computer
    DWORD sessionId = 0;
    std::u16string user;
    std::u16string computer;  // the sending machine's computer name (mailslots)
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

// A message box sent to this process's session (WTSSendMessageW).
struct SessionMessage {
    DWORD senderProcess = 0;
    DWORD senderSession = 0;
    std::u16string title;
    std::u16string text;
    DWORD style = 0;
    DWORD timeoutSeconds = 0;  // 0: no limit
};
// Makes this process the screen of its session: every message sent to the
// session is handed to `answer` (on a thread of its own, one call per
// message), whose result (IDOK, IDYES, ..., IDTIMEOUT) the sender receives.
// The window system's scripted user installs one; null stops answering.
// False when the machine has no broker.
using SessionMessageAnswer = std::function<DWORD(const SessionMessage&)>;
bool AnswerSessionMessages(SessionMessageAnswer answer);

// ---- the machine's window table (the window system's router uses it) ----

struct WindowRecord {
    HWND hwnd = nullptr;
    DWORD processId = 0;
    DWORD threadId = 0;
    DWORD sessionId = 0;
    LONG_PTR userData = 0;  // GWLP_USERDATA as last told
    std::u16string className;
    std::u16string title;
};

// A machine-wide handle for a new window of this process (null without a
// broker: the window system numbers it itself).
HWND RegisterWindow(DWORD threadId, const std::u16string& className, bool topLevel);
// Tells the broker a window's title and user data (what other processes
// may look up), and that a window is gone. Never blocks.
void UpdateWindow(HWND hwnd, const std::u16string& title, LONG_PTR userData);
void UnregisterWindow(HWND hwnd);
// The next top-level window of the session after `after` whose class
// (without case) and title match; null arguments match anything.
bool FindWindowRecord(const std::u16string* className, const std::u16string* title, HWND after, WindowRecord& out);
// A window of another process of the session.
bool DescribeWindow(HWND hwnd, WindowRecord& out);

// Delivery of messages from other processes: called on a thread of its own
// per message, with the parameters fixed up (WM_COPYDATA's block and the
// text of string messages are copies valid during the call) and the sender
// as the broker knows it. Answers the result for a send.
using WindowMessageSink =
    std::function<LRESULT(HWND, UINT, WPARAM, LPARAM, bool posted, const std::shared_ptr<const Sender>& from)>;
void SetWindowMessageSink(WindowMessageSink sink);

// Sends to a window of another process and waits for its result, calling
// `serve` now and then meanwhile so that the waiting thread keeps serving
// messages sent to its own windows. False (with the last error) when the
// window is not one of the session's, or its process went away.
// With a time-out (ms of the platform clock; INFINITE: none) the sender
// stops waiting then: false with ERROR_TIMEOUT, and the late result is
// dropped.
bool SendToWindow(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result,
                  const std::function<void()>& serve, DWORD timeout = 0xFFFFFFFFu /* INFINITE */);
bool PostToWindow(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

// PostThreadMessageW to a thread of another process of the session; false
// with ERROR_INVALID_THREAD_ID when no such thread is known. The owning
// process hands it to the thread through `sink` (set by the window system).
bool PostToThread(DWORD threadId, UINT msg, WPARAM wParam, LPARAM lParam);
using ThreadMessageSink =
    std::function<void(DWORD threadId, UINT, WPARAM, LPARAM, const std::shared_ptr<const Sender>& from)>;
void SetThreadMessageSink(ThreadMessageSink sink);

// RegisterWindowMessageW across the machine: the number of the session's
// message called `name` (case ignored), 0xC000-0xFFFF. ERROR_NOT_SUPPORTED
// when the process has no broker (the window system numbers it then);
// ERROR_INVALID_PARAMETER for an empty name or one over 255 characters;
// ERROR_NOT_ENOUGH_MEMORY when the session's numbers are used up.
DWORD RegisterMessageName(const std::u16string& name, UINT& out);

// Who sent the message the calling thread is handling when it came from
// another process (the broker vouches for it: the process id from the
// socket, session and user from the connection's greeting, never from the
// message); false for a message of this process or none. Sent messages
// answer during the call; posted and thread messages once the thread has
// taken them from its queue (GetMessageW, PeekMessageW with PM_REMOVE)
// until it takes the next one; broadcasts as the send or post they are.
bool CurrentMessageSender(Sender& out);

// The window system tells the kernel which message a thread handles: a
// scope around each sent message it serves (null: one of this process),
// and the sender of the message the thread last took from its queue.
class MessageSenderScope {
public:
    explicit MessageSenderScope(std::shared_ptr<const Sender> from);
    ~MessageSenderScope();
    MessageSenderScope(const MessageSenderScope&) = delete;
    MessageSenderScope& operator=(const MessageSenderScope&) = delete;
};
void SetTakenMessageSender(std::shared_ptr<const Sender> from);

}  // namespace plat::broker

// The machine broker with real processes: the test process and peers
// (broker_peer) started as other processes of the same machine.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "plat/broker.h"
#include "plat/broker_protocol.h"
#include "plat/clock.h"
#include "plat/handles.h"
#include "plat/machine.h"
#include "plat/sync.h"
#include "windows.h"

#include "broker_fixture.h"

namespace {

using namespace std::chrono_literals;
using namespace broker_test;
namespace w = plat::broker::wire;

// ---- events, mutexes, semaphores ------------------------------------------------

TEST_F(BrokerTest, NamedEventSetInOneProcessWakesAWaiterInAnother) {
    // Auto-reset and initially unset, so one SetEvent releases one wait and the signal is then
    // used up. The zero-length waits further down read the state left behind by this rule.
    HANDLE e = CreateEventW(nullptr, FALSE, FALSE, u"Ready");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);

    Peer waiter = Peer::Start({"wait-event", "Ready"});
    EXPECT_EQ(waiter.Line(), "waiting 0");
    // The peer's line shows no more than that it was printed. The waiter count from the broker
    // shows that the wait is registered, so SetEvent meets a queued waiter instead of leaving a
    // signal for one that comes later.
    WaitForQueued(e, 1);
    ASSERT_TRUE(SetEvent(e));
    EXPECT_EQ(waiter.Line(), "wait 0");
    EXPECT_EQ(waiter.Exit(), 0);
    // The other process took the auto-reset signal.
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);

    // And the other way round: the peer opens the same event and sets it.
    Peer setter = Peer::Start({"set-event", "Ready"});
    EXPECT_EQ(setter.Line(), "existed 1");
    EXPECT_EQ(setter.Exit(), 0);
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0);

    // A wait nobody satisfies times out on the peer's clock.
    Peer late = Peer::Start({"wait-event", "Ready", "2000"}, {kFast});
    EXPECT_EQ(late.Line(), "waiting 0");
    // 258 is WAIT_TIMEOUT. The 2000 ms are simulated: at 20 times the speed the peer gives up
    // after about 100 ms of real time.
    EXPECT_EQ(late.Line(), "wait 258");
    EXPECT_EQ(late.Exit(), 1);
    CloseHandle(e);
}

// Each peer reports whether its create found an existing object. "existed 1" means the name led to
// the event held here by a session 0 process; "existed 0" means the peer's session resolved it to
// a name of its own and made a new event.
TEST_F(BrokerTest, NamesAreSessionLocalUnlessGlobal) {
    // Session 0 has one namespace; other sessions have their own for
    // unprefixed and Local\ names.
    HANDLE e = CreateEventW(nullptr, TRUE, FALSE, u"Shared");
    ASSERT_NE(e, nullptr);
    struct Case {
        const char* name;
        const char* session;
        const char* expect;
    };
    // The three session 0 rows show that plain, Global and Local forms meet in one namespace. In
    // session 1 the Global form still finds our event while the plain name does not, so the prefix
    // makes the difference and not the session alone.
    const Case cases[] = {
        {"Shared", "0", "existed 1"},
        {"Global\\Shared", "0", "existed 1"},
        {"Local\\Shared", "0", "existed 1"},
        {"Global\\Shared", "1", "existed 1"},
        {"Shared", "1", "existed 0"},
        {"Local\\Shared", "2", "existed 0"},
    };
    for (const auto& c : cases) {
        Peer p = Peer::Start({"set-event", c.name}, {std::string("KORV_SESSION=") + c.session});
        EXPECT_EQ(p.Line(), c.expect) << c.name << " in session " << c.session;
        EXPECT_EQ(p.Exit(), 0);
    }
    // The handle has to stay open through the loop: a name goes with its last handle, and without
    // ours the "existed 1" rows would have nothing to find.
    CloseHandle(e);
}

TEST_F(BrokerTest, MutexOfADeadProcessIsAbandoned) {
    // Created unowned (FALSE), so that the peer can become the owner. Our handle keeps the mutex
    // alive after the peer's death; otherwise there would be nothing left to find abandoned.
    HANDLE m = CreateMutexW(nullptr, FALSE, u"Global\\Spool");
    ASSERT_NE(m, nullptr);
    Peer holder = Peer::Start({"hold-mutex", "Global\\Spool"});
    // The owner the peer prints is compared with the pid from posix_spawn, so owners are known by
    // the system's process ids.
    EXPECT_EQ(holder.Line(), "owner " + std::to_string(holder.pid));
    EXPECT_EQ(holder.Exit(), 0);  // died owning it

    // The broker may learn of the death a little after waitpid returns, so this wait has a
    // time-out instead of 0. WAIT_ABANDONED still grants ownership, which the owner query and the
    // ReleaseMutex below depend on.
    EXPECT_EQ(WaitForSingleObject(m, 5000), WAIT_ABANDONED);
    plat::broker::ObjectState s;
    ASSERT_TRUE(plat::broker::QueryObject(m, s));
    EXPECT_EQ(s.ownerProcess, static_cast<DWORD>(::getpid()));
    EXPECT_TRUE(ReleaseMutex(m));
    // This wait also takes the mutex again, and the next peer's time-out depends on that
    // ownership.
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);  // abandoned only once

    // While we own it, another process cannot take it.
    Peer other = Peer::Start({"take-mutex", "Global\\Spool", "2000"}, {kFast});
    EXPECT_EQ(other.Line(), "wait 258");
    EXPECT_EQ(other.Exit(), 0);
    // Released, it can.
    EXPECT_TRUE(ReleaseMutex(m));
    // No fast clock here: this wait should succeed, and at 20 times the speed its 5000 ms would
    // shrink to 250 ms of real time.
    Peer third = Peer::Start({"take-mutex", "Global\\Spool", "5000"});
    EXPECT_EQ(third.Line(), "wait 0");
    EXPECT_EQ(third.Exit(), 0);
    CloseHandle(m);
}

TEST_F(BrokerTest, MutexOfAnEndedThreadIsAbandoned) {
    HANDLE m = CreateMutexW(nullptr, FALSE, u"Worker");
    ASSERT_NE(m, nullptr);
    // The thread returns while it owns the mutex, and join makes sure it has ended before we wait.
    // The process lives on, so abandonment has to follow the owning thread and not just the
    // process.
    std::thread([&] { ASSERT_EQ(WaitForSingleObject(m, 5000), WAIT_OBJECT_0); }).join();
    EXPECT_EQ(WaitForSingleObject(m, 5000), WAIT_ABANDONED);
    EXPECT_TRUE(ReleaseMutex(m));
    CloseHandle(m);
}

TEST_F(BrokerTest, ObjectsKeepTheirRulesWhenServedByTheBroker) {
    // Creation, opening and kinds.
    HANDLE m = CreateMutexW(nullptr, TRUE, u"Rules");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    // Asking for initial ownership has no effect when the mutex already exists. The creating
    // thread therefore still owns it once, not twice, and the releases below count on that.
    HANDLE again = CreateMutexW(nullptr, TRUE, u"Rules");
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    // Names are shared between kinds of objects: an event cannot take a mutex's name, and the call
    // fails with ERROR_INVALID_HANDLE instead of opening what is there.
    EXPECT_EQ(CreateEventW(nullptr, FALSE, FALSE, u"Rules"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(OpenEventW(SYNCHRONIZE, FALSE, u"Missing"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

    // Recursive ownership by the creating thread; another thread cannot
    // release or take it.
    EXPECT_EQ(WaitForSingleObject(again, 0), WAIT_OBJECT_0);
    // Ownership belongs to a thread, so this has to run on another one; the same wait on the
    // creating thread would succeed as a recursive one. GetLastError is per thread too and is read
    // inside the lambda for that reason.
    std::thread([&] {
        EXPECT_FALSE(ReleaseMutex(m));
        EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);
        EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_TIMEOUT);
    }).join();
    EXPECT_TRUE(ReleaseMutex(m));
    EXPECT_TRUE(ReleaseMutex(again));
    // The ownership count went 1 at the create, 2 at the wait through the second handle, then 1
    // and 0 with the two releases. A third release finds no owner and fails, whichever handle is
    // used.
    EXPECT_FALSE(ReleaseMutex(m));
    std::thread([&] {
        EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
        EXPECT_TRUE(ReleaseMutex(m));
    }).join();

    // Semaphore counts and limits.
    HANDLE s = CreateSemaphoreW(nullptr, 1, 2, u"Slots");
    ASSERT_NE(s, nullptr);
    LONG previous = -1;
    // The count starts at 1 with a limit of 2. This release makes it 2 and reports the 1 it found;
    // the next would make it 3 and is refused without changing the count, so exactly two waits
    // succeed and the third times out.
    EXPECT_TRUE(ReleaseSemaphore(s, 1, &previous));
    EXPECT_EQ(previous, 1);
    EXPECT_FALSE(ReleaseSemaphore(s, 1, &previous));
    EXPECT_EQ(GetLastError(), ERROR_TOO_MANY_POSTS);
    EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_TIMEOUT);

    // A wait on a local and a named object at once.
    HANDLE local = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE named = CreateEventW(nullptr, TRUE, FALSE, u"Mixed");
    // The order decides the results below: local is index 0, named 1 and the semaphore 2, and a
    // wait for any one of them returns WAIT_OBJECT_0 plus the index.
    HANDLE both[] = {local, named, s};
    EXPECT_EQ(WaitForMultipleObjects(3, both, FALSE, 0), WAIT_TIMEOUT);
    std::thread setter([&] {
        // Setting the event before the wait is queued would let the main thread find it already
        // signalled. Waiting for the queued waiter makes the broker's signal end a wait that is
        // really blocked on both kinds of object.
        WaitForQueued(named, 1);
        SetEvent(named);
    });
    EXPECT_EQ(WaitForMultipleObjects(3, both, FALSE, 10000), WAIT_OBJECT_0 + 1);
    setter.join();
    // The semaphore's unit that the wait was not given back stays there.
    EXPECT_TRUE(ReleaseSemaphore(s, 1, &previous));
    // A previous count of 0 shows that the mixed wait left no stray unit behind and took none. The
    // count is now 1.
    EXPECT_EQ(previous, 0);
    // Now the manual-reset event and the semaphore are both signalled. The lower index wins, so
    // the result is 1 and the semaphore keeps its unit; after ResetEvent the same wait returns 2
    // and uses that unit up.
    EXPECT_EQ(WaitForMultipleObjects(3, both, FALSE, 0), WAIT_OBJECT_0 + 1);
    ResetEvent(named);
    EXPECT_EQ(WaitForMultipleObjects(3, both, FALSE, 0), WAIT_OBJECT_0 + 2);
    EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_TIMEOUT);

    // Both m and again refer to the mutex named Rules, so both have to be closed before its name
    // can disappear.
    for (HANDLE h : {m, again, s, local, named}) CloseHandle(h);
    // The names went with the last handles.
    EXPECT_EQ(OpenMutexW(SYNCHRONIZE, FALSE, u"Rules"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

// A manual-reset event that is pulsed releases the waiters present and is reset at once. Two
// threads check that both get through, and the zero wait afterwards that nothing remains for a
// latecomer.
TEST_F(BrokerTest, PulseReachesExactlyTheWaitersOfThatMoment) {
    HANDLE e = CreateEventW(nullptr, TRUE, FALSE, u"Pulse");
    // WAIT_OBJECT_0 is 0, so the slots start with another value; a thread that stored nothing
    // could otherwise pass for a successful wait.
    std::vector<DWORD> results(2, 0xDEAD);
    std::vector<std::thread> threads;
    // The index is captured by value because the loop goes on changing it. Each thread writes its
    // own element, and the results are read after the joins.
    for (int i = 0; i < 2; ++i) threads.emplace_back([&, i] { results[i] = WaitForSingleObject(e, 10000); });
    // Both waits must be queued before the pulse. One that arrived later would miss it and run
    // into its 10-second time-out.
    WaitForQueued(e, 2);
    EXPECT_TRUE(PulseEvent(e));
    for (auto& t : threads) t.join();
    EXPECT_EQ(results, (std::vector<DWORD>{WAIT_OBJECT_0, WAIT_OBJECT_0}));
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);  // left reset
    CloseHandle(e);
}

// ---- a broker for the whole machine ----------------------------------------------

TEST_F(BrokerTest, ProcessesStartingAtOnceShareOneBroker) {
    std::vector<Peer> peers;
    // The peers are started without waiting for one another, and this process has not yet used the
    // broker, so they compete both to bring it up and to create the event.
    for (int i = 0; i < 4; ++i) peers.push_back(Peer::Start({"race", "Gate"}));
    std::set<std::string> brokers;
    int created = 0;
    for (auto& p : peers) {
        std::string line = p.Line();
        ASSERT_EQ(line.rfind("broker ", 0), 0u) << line;
        // The process id starts at offset 7, after "broker ", and ends at the next space. In a
        // line beginning "broker 1234 " that space is at 11, so 11 - 7 = 4 characters are taken.
        // The set then holds one entry if the peers agree.
        brokers.insert(line.substr(7, line.find(' ', 7) - 7));
        // The line's last character tells whether this peer created the event; the comparison adds
        // 1 or 0. Of four racing creates exactly one may report it.
        created += line.back() == '1';
    }
    EXPECT_EQ(brokers.size(), 1u);
    EXPECT_EQ(created, 1);
    HANDLE gate = OpenEventW(EVENT_MODIFY_STATE, FALSE, u"Gate");
    ASSERT_NE(gate, nullptr);
    EXPECT_EQ(std::to_string(plat::broker::BrokerProcessId()), *brokers.begin());
    // The gate has to be set before the exits are collected, since Exit blocks in waitpid until
    // the peer has ended.
    SetEvent(gate);
    for (auto& p : peers) EXPECT_EQ(p.Exit(), 0);
    CloseHandle(gate);
}

TEST_F(BrokerTest, TheBrokerEndsWithItsLastClient) {
    // This process makes no broker call in this test, because a connection of its own would count
    // as a client and keep the broker running.
    Peer p = Peer::Start({"set-event", "Once"});
    EXPECT_EQ(p.Line(), "existed 0");
    EXPECT_EQ(p.Exit(), 0);
    // The socket goes with the broker; the next process starts a new one.
    WaitUntil([&] { return !std::filesystem::exists(root_ + "/run/broker.sock"); });
    Peer q = Peer::Start({"set-event", "Once"});
    // The same name is new again: named objects live in the broker and do not carry over to the
    // next one.
    EXPECT_EQ(q.Line(), "existed 0");
    EXPECT_EQ(q.Exit(), 0);
}

TEST_F(BrokerTest, SessionsAndTheProcessTable) {
    // The Global prefix is needed because the peer runs in session 3, where a plain name would
    // lead to a different event.
    HANDLE gate = CreateEventW(nullptr, TRUE, FALSE, u"Global\\Hold");
    ASSERT_NE(gate, nullptr);
    Peer p = Peer::Start({"wait-event", "Global\\Hold"}, {"KORV_SESSION=3", "KORV_USER=User"});
    EXPECT_EQ(p.Line(), "waiting 0");

    // 99 is neither of the expected sessions, so a call that succeeds without writing its result
    // is noticed.
    DWORD session = 99;
    EXPECT_TRUE(ProcessIdToSessionId(static_cast<DWORD>(p.pid), &session));
    EXPECT_EQ(session, 3u);
    EXPECT_TRUE(ProcessIdToSessionId(GetCurrentProcessId(), &session));
    EXPECT_EQ(session, 0u);
    std::vector<plat::broker::ProcessInfo> list;
    ASSERT_TRUE(plat::broker::Processes(list));
    bool seen = false;
    // The table covers the machine's processes, this one included, so the peer is looked up by its
    // id. The flag makes a missing entry a failure; without it the loop would pass having checked
    // nothing.
    for (auto& info : list)
        if (info.processId == static_cast<DWORD>(p.pid)) {
            seen = true;
            EXPECT_EQ(info.sessionId, 3u);
            EXPECT_EQ(info.user, u"User");
            EXPECT_EQ(info.program, u"broker_peer");
        }
    EXPECT_TRUE(seen);

    // The peer asks about us.
    Peer asker = Peer::Start({"session-of", std::to_string(::getpid())}, {"KORV_SESSION=3"});
    EXPECT_EQ(asker.Line(), "session 0");
    EXPECT_EQ(asker.Exit(), 0);

    SetEvent(gate);
    EXPECT_EQ(p.Line(), "wait 0");
    pid_t gone = p.pid;
    EXPECT_EQ(p.Exit(), 0);
    EXPECT_FALSE(ProcessIdToSessionId(static_cast<DWORD>(gone), &session));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(ProcessIdToSessionId(GetCurrentProcessId(), nullptr));
    CloseHandle(gate);
}

// ---- mappings ----------------------------------------------------------------------

TEST_F(BrokerTest, NamedMappingWrittenInOneProcessIsReadInAnother) {
    // INVALID_HANDLE_VALUE asks for shared memory with no file of the caller's behind it; the two
    // numbers are the high and low halves of the size, here 4096 bytes.
    HANDLE m = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, u"Global\\Board");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    char* view = static_cast<char*>(MapViewOfFile(m, FILE_MAP_WRITE, 0, 0, 0));
    ASSERT_NE(view, nullptr);

    Peer writer = Peer::Start({"write-mapping", "Global\\Board", "from the peer"});
    // Waiting for the exit orders the two processes: the peer has finished writing before the
    // shared view is read.
    EXPECT_EQ(writer.Exit(), 0);
    EXPECT_STREQ(view, "from the peer");

    std::strcpy(view, "from the test");
    Peer reader = Peer::Start({"read-mapping", "Global\\Board"});
    EXPECT_EQ(reader.Line(), "from the test");
    EXPECT_EQ(reader.Exit(), 0);

    // A second create opens the same memory at its first size.
    HANDLE same = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 65536, u"Global\\Board");
    ASSERT_NE(same, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    // The second create asked for 65536 bytes but got the existing 4096, so a view of 8192 bytes
    // does not fit and is refused.
    EXPECT_EQ(MapViewOfFile(same, FILE_MAP_READ, 0, 0, 8192), nullptr);
    EXPECT_EQ(CreateEventW(nullptr, FALSE, FALSE, u"Global\\Board"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);

    CloseHandle(same);
    CloseHandle(m);
    EXPECT_STREQ(view, "from the test");  // the view outlives the handles
    UnmapViewOfFile(view);
    // The peers' handles go when the broker sees them leave, which may come
    // a moment after their exit status.
    WaitUntil([] {
        // Each probe that still finds the mapping closes its handle again, or the probe itself
        // would keep the name alive and the loop would not end.
        HANDLE h = OpenFileMappingW(FILE_MAP_READ, FALSE, u"Global\\Board");
        if (h) CloseHandle(h);
        return h == nullptr;
    });
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

// ---- mailslots -------------------------------------------------------------------------

TEST_F(BrokerTest, MailslotMessagesCarryTheirSender) {
    // Messages reach the reading process a moment after WriteFile returns
    // in the writer, so the reads here wait for them.
    HANDLE slot = CreateMailslotW(u"\\\\.\\mailslot\\korv\\status", 0, MAILSLOT_WAIT_FOREVER, nullptr);
    // Mailslot creation reports failure with INVALID_HANDLE_VALUE, not with null as the event and
    // mutex calls do.
    ASSERT_NE(slot, INVALID_HANDLE_VALUE);
    HANDLE twice = CreateMailslotW(u"\\\\.\\MAILSLOT\\KORV\\STATUS", 0, 0, nullptr);
    EXPECT_EQ(twice, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);

    struct Case {
        const char* path;
        const char* text;
    };
    // The same slot is reached in four ways: the local dot form in other letter case, the
    // computer's name, the star and the domain's name. The writers run in session 2 and the slot
    // belongs to session 0, so mailslot names are not kept apart by session.
    const Case cases[] = {
        {"\\\\.\\mailslot\\KORV\\Status", "local"},
        {"\\\\korvpc\\mailslot\\korv\\status", "by computer name"},
        {"\\\\*\\mailslot\\korv\\status", "to the domain"},
        {"\\\\WORKGROUP\\mailslot\\korv\\status", "to the workgroup"},
    };
    for (const auto& c : cases) {
        Peer p = Peer::Start({"mailslot-write", c.path, c.text}, {"KORV_SESSION=2", "KORV_USER=User"});
        EXPECT_EQ(p.Line(), "pid " + std::to_string(p.pid)) << c.path;
        EXPECT_EQ(p.Exit(), 0);
        char buf[64] = {};
        DWORD read = 0;
        ASSERT_TRUE(ReadFile(slot, buf, sizeof buf, &read, nullptr)) << c.path;
        // The message arrives without a terminator, so the string is built from the byte count
        // that ReadFile returned.
        EXPECT_EQ(std::string(buf, read), c.text);
        plat::broker::Sender from;
        // The sender belongs to the message last read from the slot, so it is asked for after each
        // read and before the next.
        ASSERT_TRUE(plat::broker::LastMailslotSender(slot, from));
        EXPECT_EQ(from.processId, static_cast<DWORD>(p.pid));
        EXPECT_EQ(from.sessionId, 2u);
        EXPECT_EQ(from.user, u"User");
    }
    CloseHandle(slot);
}

TEST_F(BrokerTest, AMessageWrittenWhileItsSlotIsBeingMadeIsKept) {
    // A writer that opens the slot as soon as the broker knows it: its
    // message may come to this process before CreateMailslotW has returned.
    // The write succeeded, so the message must be there to read.
    for (int round = 0; round < 300; ++round) {
        // Two letters give every round a slot name of its own: round 27 ends in "bb", and round
        // 299 in "nl" (299 = 11 * 26 + 13). A slot still going away from an earlier round can then
        // not be mistaken for the new one.
        const std::u16string name = u"\\\\.\\mailslot\\race\\" + std::u16string(1, char16_t(u'a' + round % 26)) +
                                    std::u16string(1, char16_t(u'a' + round / 26));
        std::atomic<bool> wrote{false}, stop{false};
        std::thread writer([&] {
            // The loop retries without a pause, to hit the short time between the broker learning
            // of the slot and CreateMailslotW returning. An open that fails just means the slot is
            // not known yet.
            while (!stop) {
                HANDLE h = CreateFileW(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
                if (h == INVALID_HANDLE_VALUE) continue;
                DWORD written = 0;
                wrote = WriteFile(h, "hello", 5, &written, nullptr) && written == 5;
                CloseHandle(h);
                return;
            }
        });
        HANDLE slot = CreateMailslotW(name.c_str(), 0, 0, nullptr);
        // Without a slot the writer's open would go on failing, and join would wait for it without
        // end.
        if (slot == INVALID_HANDLE_VALUE) stop = true;
        // The join comes before the assertions because ASSERT returns from the test, and
        // destroying a std::thread that is still joinable terminates the program.
        writer.join();
        ASSERT_NE(slot, INVALID_HANDLE_VALUE);
        ASSERT_TRUE(wrote) << "round " << round;
        char buf[8];
        DWORD read = 0;
        // The broker handed the message on before it answered the write.
        DWORD count = 0;
        // The slot's read time-out is 0, so a read before the message has arrived would fail at
        // once. Polling the count keeps a short delay in delivery apart from a lost message.
        WaitUntil([&] { return GetMailslotInfo(slot, nullptr, nullptr, &count, nullptr) && count == 1; });
        ASSERT_TRUE(ReadFile(slot, buf, sizeof buf, &read, nullptr)) << "round " << round;
        EXPECT_EQ(std::string(buf, read), "hello");
        CloseHandle(slot);
    }
}

TEST_F(BrokerTest, MailslotReadsSizesAndErrors) {
    // Messages of at most 8 bytes, and a read that waits 1000 ms; the cases below sit on either
    // side of both limits.
    HANDLE slot = CreateMailslotW(u"\\\\.\\mailslot\\small", 8, 1000, nullptr);
    ASSERT_NE(slot, INVALID_HANDLE_VALUE);
    DWORD max = 0, next = 0, count = 0, timeout = 0;
    ASSERT_TRUE(GetMailslotInfo(slot, &max, &next, &count, &timeout));
    EXPECT_EQ(max, 8u);
    // An empty slot reports MAILSLOT_NO_MESSAGE and not 0, because a message of zero bytes is a
    // real message, as the second write below shows.
    EXPECT_EQ(next, MAILSLOT_NO_MESSAGE);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(timeout, 1000u);

    HANDLE client = CreateFileW(u"\\\\.\\mailslot\\small", GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                                nullptr);
    ASSERT_NE(client, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    EXPECT_TRUE(WriteFile(client, "first", 5, &written, nullptr));
    EXPECT_EQ(written, 5u);
    EXPECT_TRUE(WriteFile(client, "", 0, &written, nullptr));
    EXPECT_FALSE(WriteFile(client, "too long!", 9, &written, nullptr));  // over the slot's limit
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

    // Two messages are expected, of 5 and 0 bytes; the refused one of 9 bytes must not be counted.
    WaitUntil([&] { return GetMailslotInfo(slot, nullptr, nullptr, &count, nullptr) && count == 2; });
    ASSERT_TRUE(GetMailslotInfo(slot, nullptr, &next, nullptr, nullptr));
    EXPECT_EQ(next, 5u);
    char buf[8];
    DWORD read = 0;
    // Four bytes cannot take the 5-byte message. The read fails as a whole and leaves the message
    // in the slot, so the next read with a larger buffer still gets all of "first".
    EXPECT_FALSE(ReadFile(slot, buf, 4, &read, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_TRUE(ReadFile(slot, buf, sizeof buf, &read, nullptr));
    EXPECT_EQ(std::string(buf, read), "first");
    EXPECT_TRUE(ReadFile(slot, buf, sizeof buf, &read, nullptr));
    EXPECT_EQ(read, 0u);

    // At 50 times the speed the slot's 1000 ms pass in about 20 ms. The scale is put back to 1
    // below, after the time-out has been changed to 0.
    plat::clock::SetScale(50);
    EXPECT_FALSE(ReadFile(slot, buf, sizeof buf, &read, nullptr));  // 1000 ms of simulated time
    EXPECT_EQ(GetLastError(), ERROR_SEM_TIMEOUT);
    EXPECT_TRUE(SetMailslotInfo(slot, 0));
    plat::clock::SetScale(1);
    EXPECT_FALSE(ReadFile(slot, buf, sizeof buf, &read, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_SEM_TIMEOUT);

    // The ends do only their own half; other paths fail clearly.
    EXPECT_FALSE(ReadFile(client, buf, sizeof buf, &read, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_FALSE(WriteFile(slot, "x", 1, &written, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_FALSE(GetMailslotInfo(client, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    struct Bad {
        const char16_t* path;
        DWORD error;
    };
    const Bad opens[] = {
        {u"\\\\.\\mailslot\\nobody", ERROR_FILE_NOT_FOUND},
        {u"\\\\OTHERPC\\mailslot\\small", ERROR_BAD_NETPATH},
    };
    for (const auto& b : opens) {
        EXPECT_EQ(CreateFileW(b.path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr),
                  INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), b.error);
    }
    // The star form is for writing to a domain; a slot can be made on the own machine only, so
    // creating one there is an invalid name.
    EXPECT_EQ(CreateMailslotW(u"\\\\*\\mailslot\\x", 0, 0, nullptr), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);
    HANDLE domain = CreateFileW(u"\\\\*\\mailslot\\nobody", GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                                nullptr);
    ASSERT_NE(domain, INVALID_HANDLE_VALUE);  // nobody need listen to a domain
    // One buffer serves both sides of the limit for domain messages: 424 bytes are accepted, 425
    // are refused.
    std::string big(425, 'x');
    EXPECT_TRUE(WriteFile(domain, big.data(), 424, &written, nullptr));
    EXPECT_FALSE(WriteFile(domain, big.data(), 425, &written, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_BAD_NETPATH);

    // A slot that is gone takes no more messages.
    CloseHandle(slot);
    // A write may still succeed for a moment after the slot is closed, so it is repeated until one
    // fails. The error checked next is the one that failing write left.
    WaitUntil([&] { return !WriteFile(client, "late", 4, &written, nullptr); });
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    CloseHandle(client);
    CloseHandle(domain);
}

// ---- clients that die or misbehave ----------------------------------------------------

TEST_F(BrokerTest, AClientKilledWhileWaitingLosesNothing) {
    HANDLE e = CreateEventW(nullptr, FALSE, FALSE, u"Job");
    Peer victim = Peer::Start({"wait-event", "Job"});
    EXPECT_EQ(victim.Line(), "waiting 0");
    WaitForQueued(e, 1);
    ::kill(victim.pid, SIGKILL);
    // Exit gives -1 for a process that a signal ended, which confirms that the peer had no chance
    // to withdraw its wait itself.
    EXPECT_EQ(victim.Exit(), -1);
    // The broker must have dropped the dead waiter before the event is set. This is an auto-reset
    // event, and a signal given to the queued entry would be gone.
    WaitForQueued(e, 0);
    SetEvent(e);
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0);  // not handed to the dead process
    CloseHandle(e);
}

// A raw connection to the broker, speaking frames by hand.
struct RawClient {
    int fd = -1;
    explicit RawClient(const std::string& root) {
        // A SEQPACKET socket keeps record boundaries: one send is one frame, and one recv returns
        // one frame, so no reassembly is needed here. The constructor connects to a broker that is
        // already running and does not start one.
        fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::string path = root + "/run/broker.sock";
        // The path and its terminator have to fit into sun_path. The fixture's root has 23
        // characters and the suffix 16, so 40 bytes are copied.
        std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    }
    ~RawClient() { ::close(fd); }
    void Send(const std::vector<uint8_t>& frame) {
        // MSG_NOSIGNAL turns a connection closed by the broker into a failed send, where SIGPIPE
        // would end the whole test program.
        ASSERT_EQ(::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL), static_cast<ssize_t>(frame.size()));
    }
    // The status of the next reply; -1 when the broker closed the connection.
    int64_t Status(uint16_t type, uint32_t id) {
        std::vector<uint8_t> buf(w::kMaxFrame);
        pollfd p{fd, POLLIN, 0};
        // Statuses are unsigned 32-bit numbers, so the wider signed return type leaves the
        // negative values free: -2 when nothing came within 20 seconds, -1 when the connection
        // ended.
        if (::poll(&p, 1, 20000) <= 0) return -2;
        ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
        if (n <= 0) return -1;
        w::FrameHeader h{};
        EXPECT_TRUE(w::ParseHeader(buf.data(), static_cast<size_t>(n), h));
        // A reply repeats the request's type with the reply bit set, and its id. Checking both
        // catches an answer that belongs to another request or to a note.
        EXPECT_EQ(h.type, type | w::kReply);
        EXPECT_EQ(h.id, id);
        w::Reader r(buf.data() + w::kHeaderSize, static_cast<size_t>(n) - w::kHeaderSize);
        return r.U32();
    }
};

TEST_F(BrokerTest, BadFramesAreRefusedAndTheBrokerServesOn) {
    // This process's own connection makes sure that a broker is running before the raw client
    // connects, and its event is the state that must survive the bad frames.
    ASSERT_TRUE(plat::broker::Connect());
    HANDLE e = CreateEventW(nullptr, TRUE, FALSE, u"Mine");
    ASSERT_NE(e, nullptr);

    RawClient raw(root_);
    // A request before the greeting is answered with an error but does not end the connection: the
    // greeting that follows goes over the same socket.
    raw.Send(w::Writer(w::kSetEvent, 1).U32(1).Finish());
    EXPECT_EQ(raw.Status(w::kSetEvent, 1), ERROR_NOT_READY);  // nothing before the greeting
    raw.Send(w::Writer(w::kHello, 2).U32(1).U32(0).Str(u"raw").Str(u"raw").Finish());
    EXPECT_EQ(raw.Status(w::kHello, 2), ERROR_SUCCESS);

    auto open = [](uint32_t id, uint8_t kind, uint8_t flags, int32_t initial, int32_t maximum, uint64_t size,
                   const std::u16string& name) {
        return w::Writer(w::kOpenObject, id)
            .U8(kind)
            .U8(flags)
            .U16(0)
            .U32(1)
            .U32(static_cast<uint32_t>(initial))
            .U32(static_cast<uint32_t>(maximum))
            .U64(size)
            .Str(name)
            .Finish();
    };
    struct Case {
        const char* what;
        std::vector<uint8_t> frame;
        uint16_t type;
        uint32_t status;
    };
    std::vector<uint8_t> truncated = open(12, w::kEvent, w::kCreate, 0, 0, 0, u"T");
    // The frame loses its last two bytes, the size of the name's one character, and byte 4 of the
    // header is set to the new length. Without that correction the header itself would disagree
    // with the record, which is a different case from a body that ends too early.
    truncated.resize(truncated.size() - 2);
    truncated[4] = static_cast<uint8_t>(truncated.size());
    // Each frame has its own id, so an answer can be matched to its case. Posted text shows the
    // order of checks: its kind is a valid one, so the first check lets it through, and a post
    // with data is then refused before the broadcast handle 0xFFFF is looked at. Cases 16 and 17
    // name the same object, but the extra byte makes the second fail as bad data before the object
    // matters.
    const Case cases[] = {
        {"unknown type", w::Writer(0x0777, 10).Finish(), 0x0777, ERROR_INVALID_FUNCTION},
        {"unknown kind", open(11, 9, w::kCreate, 0, 0, 0, u"K"), w::kOpenObject, ERROR_INVALID_PARAMETER},
        {"truncated name", truncated, w::kOpenObject, ERROR_INVALID_DATA},
        {"semaphore without room", open(13, w::kSemaphore, w::kCreate, 0, 0, 0, u"S"), w::kOpenObject,
         ERROR_INVALID_PARAMETER},
        {"name with a backslash", open(14, w::kEvent, w::kCreate, 0, 0, 0, u"a\\b"), w::kOpenObject,
         ERROR_INVALID_PARAMETER},
        {"empty mapping", open(15, w::kMapping, w::kCreate, 0, 0, 0, u"M"), w::kOpenObject, ERROR_INVALID_PARAMETER},
        {"someone else's object", w::Writer(w::kSetEvent, 16).U32(0x100).Finish(), w::kSetEvent, ERROR_INVALID_HANDLE},
        {"trailing bytes", w::Writer(w::kSetEvent, 17).U32(0x100).U8(0).Finish(), w::kSetEvent, ERROR_INVALID_DATA},
        {"release of no semaphore", w::Writer(w::kReleaseSemaphore, 18).U32(0xFFFF).U32(1).Finish(),
         w::kReleaseSemaphore, ERROR_INVALID_HANDLE},
        {"mailslot write with a lying size", w::Writer(w::kWriteMailslot, 19).U8(0).Str(u"\\X").U32(1000).Finish(),
         w::kWriteMailslot, ERROR_INVALID_DATA},
        {"message name too long for an atom", w::Writer(w::kRegisterMessage, 21).Str(std::u16string(256, u'n')).Finish(),
         w::kRegisterMessage, ERROR_INVALID_PARAMETER},
        {"empty message name", w::Writer(w::kRegisterMessage, 22).Str(u"").Finish(), w::kRegisterMessage,
         ERROR_INVALID_PARAMETER},
        {"deletion mark on an open that is not ours",
         w::Writer(w::kFileMarkDelete, 23).U64(1).U64(2).U64(1).Bytes("/x", 2).Finish(), w::kFileMarkDelete,
         ERROR_INVALID_HANDLE},
        {"deletion mark with a relative path",
         w::Writer(w::kFileMarkDelete, 24).U64(1).U64(2).U64(1).Bytes("x", 1).Finish(), w::kFileMarkDelete,
         ERROR_INVALID_DATA},
        {"carried open with unknown rights", w::Writer(w::kFileCarry, 25).U64(1).U64(2).U32(8).U32(0).Finish(),
         w::kFileCarry, ERROR_INVALID_DATA},
        {"posted text",
         w::Writer(w::kPostMessage, 26).U32(0xFFFF).U32(WM_SETTEXT).U64(0).U64(0).U8(w::kText).Bytes("a\0", 2).Finish(),
         w::kPostMessage, ERROR_INVALID_PARAMETER},
    };
    for (const auto& c : cases) {
        // A note of garbage in between gets no answer and changes nothing.
        raw.Send(w::Writer(w::kWait, 0).U32(0x100).Finish());
        raw.Send(c.frame);
        w::FrameHeader h{};
        // The id is read back from the frame just sent. It also proves that every case, the
        // truncated one included, has a valid header, so what is refused is the content.
        ASSERT_TRUE(w::ParseHeader(c.frame.data(), c.frame.size(), h)) << c.what;
        EXPECT_EQ(raw.Status(c.type, h.id), c.status) << c.what;
    }

    // A record whose header is broken ends that connection only.
    auto broken = w::Writer(w::kProcesses, 20).Finish();
    // A damaged first byte makes the header unreadable, so there is no request to answer: the
    // broker closes the connection, and Status returns -1 in place of an error code.
    broken[0] = 0;
    raw.Send(broken);
    EXPECT_EQ(raw.Status(w::kProcesses, 20), -1);

    // A client that asks and leaves before the answer.
    {
        // The inner block ends the client's life right after its second send, so the socket may be
        // closed before the broker writes its replies.
        RawClient hasty(root_);
        hasty.Send(w::Writer(w::kHello, 1).U32(1).U32(0).Str(u"hasty").Str(u"hasty").Finish());
        hasty.Send(w::Writer(w::kProcesses, 2).Finish());
    }

    // The rest of the machine does not notice.
    EXPECT_TRUE(SetEvent(e));
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0);
    Peer p = Peer::Start({"set-event", "Mine"});
    // The peer still finds the event by name, so the same broker is serving with its objects
    // intact; a new one would have answered "existed 0".
    EXPECT_EQ(p.Line(), "existed 1");
    EXPECT_EQ(p.Exit(), 0);
    CloseHandle(e);
}

}  // namespace

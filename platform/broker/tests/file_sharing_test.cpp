// Share modes between the machine's processes: a file another process holds
// refuses what its share mode refuses, until that process ends.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "broker_fixture.h"
#include "plat/handles.h"
#include "windows.h"

namespace {

using namespace broker_test;

DWORD OpenError(DWORD access, DWORD share, const char16_t* path = u"C:\\data.txt") {
    HANDLE h = CreateFileW(path, access, share, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return GetLastError();
    CloseHandle(h);
    return ERROR_SUCCESS;
}

TEST_F(BrokerTest, ShareModesHoldBetweenProcesses) {
    ASSERT_TRUE(plat::broker::Connect());
    struct Case {
        const char* what;
        DWORD peerShare;
        DWORD access;
        DWORD share;
        DWORD error;
    };
    const Case cases[] = {
        {"exclusive holder refuses reading", 0, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
         ERROR_SHARING_VIOLATION},
        {"readers welcome, a reader comes", FILE_SHARE_READ, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
         ERROR_SUCCESS},
        {"readers welcome, a writer comes", FILE_SHARE_READ, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
         ERROR_SHARING_VIOLATION},
        {"the newcomer refuses the holder's writing", FILE_SHARE_READ | FILE_SHARE_WRITE, GENERIC_READ,
         FILE_SHARE_READ, ERROR_SHARING_VIOLATION},
        {"attributes only take no part", 0, 0, 0, ERROR_SUCCESS},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Peer holder = Peer::Start({"hold-file", "C:\\data.txt", std::to_string(c.peerShare)});
        ASSERT_EQ(holder.Line(), "holding 0");
        EXPECT_EQ(OpenError(c.access, c.share), c.error);
        // A file in use elsewhere cannot be deleted.
        EXPECT_FALSE(DeleteFileW(u"C:\\data.txt"));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
        ::kill(holder.pid, SIGKILL);
        holder.Exit();
        // Its handles went with it.
        WaitUntil([] { return OpenError(GENERIC_READ | GENERIC_WRITE, 0) == ERROR_SUCCESS; });
    }
    EXPECT_TRUE(DeleteFileW(u"C:\\data.txt"));
}

bool Exists(const char16_t* path) { return GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES; }

const std::string kDeleteOnClose = std::to_string(FILE_FLAG_DELETE_ON_CLOSE);
const std::string kShareAll = std::to_string(FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);

// A process that opened files before it first spoke to the broker tells
// the broker of them when it connects: other processes see them in use,
// and a file it marked for deletion goes when it dies.
TEST_F(BrokerTest, OpensMadeBeforeConnectingReachTheBroker) {
    // No broker runs yet: this process has not spoken to one.
    Peer doomed = Peer::Start({"hold-early", "C:\\doomed.tmp", kShareAll, kDeleteOnClose});
    ASSERT_EQ(doomed.Line(), "holding 0");
    EXPECT_TRUE(Exists(u"C:\\doomed.tmp"));
    ::kill(doomed.pid, SIGKILL);
    doomed.Exit();
    WaitUntil([] { return !Exists(u"C:\\doomed.tmp"); });

    Peer holder = Peer::Start({"hold-early", "C:\\early.txt", "0"});
    ASSERT_EQ(holder.Line(), "holding 0");
    EXPECT_EQ(OpenError(GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, u"C:\\early.txt"),
              static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    EXPECT_FALSE(DeleteFileW(u"C:\\early.txt"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    ::kill(holder.pid, SIGKILL);
    holder.Exit();
    WaitUntil([] { return OpenError(GENERIC_READ | GENERIC_WRITE, 0, u"C:\\early.txt") == ERROR_SUCCESS; });
    EXPECT_TRUE(DeleteFileW(u"C:\\early.txt"));
}

// A file opened to be deleted on close goes when its last holder closes
// it or dies, whichever process that is.
TEST_F(BrokerTest, ADeleteOnCloseFileGoesWithItsLastHolderEvenOneKilled) {
    ASSERT_TRUE(plat::broker::Connect());
    const char16_t* path = u"C:\\doomed.tmp";
    // Killed while another process still holds the file: it stays until
    // that one closes it.
    Peer holder = Peer::Start({"hold-file", "C:\\doomed.tmp", kShareAll, kDeleteOnClose});
    ASSERT_EQ(holder.Line(), "holding 0");
    HANDLE mine = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(mine, INVALID_HANDLE_VALUE);
    ::kill(holder.pid, SIGKILL);
    holder.Exit();
    // The holder's writing handle is gone once a writer that refuses other
    // writers gets in.
    WaitUntil([&] { return OpenError(GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, path) == ERROR_SUCCESS; });
    EXPECT_TRUE(Exists(path));
    CloseHandle(mine);
    EXPECT_FALSE(Exists(path));

    // Killed as the only holder: the broker deletes the file.
    Peer alone = Peer::Start({"hold-file", "C:\\doomed.tmp", kShareAll, kDeleteOnClose});
    ASSERT_EQ(alone.Line(), "holding 0");
    EXPECT_TRUE(Exists(path));
    ::kill(alone.pid, SIGKILL);
    alone.Exit();
    WaitUntil([&] { return !Exists(path); });
}

// Such an open makes its process speak to the broker even when nothing
// else would (and no broker ran): the file goes if the process is killed.
TEST_F(BrokerTest, ADeleteOnCloseOpenBringsItsProcessToTheBroker) {
    Peer quiet = Peer::Start({"hold-quiet", "C:\\quiet.tmp", kShareAll, kDeleteOnClose});
    ASSERT_EQ(quiet.Line(), "holding 0");
    EXPECT_TRUE(Exists(u"C:\\quiet.tmp"));
    ::kill(quiet.pid, SIGKILL);
    quiet.Exit();
    WaitUntil([] { return !Exists(u"C:\\quiet.tmp"); });
}

// A file of the same name made after the marked one went is not touched
// when the dead holder is noticed late: the broker deletes only the file
// it was told of.
TEST_F(BrokerTest, ADeadHoldersMarkDoesNotDeleteAFileMadeAfterIt) {
    ASSERT_TRUE(plat::broker::Connect());
    const char16_t* path = u"C:\\replaced.tmp";
    Peer holder = Peer::Start({"hold-file", "C:\\replaced.tmp", kShareAll, kDeleteOnClose});
    ASSERT_EQ(holder.Line(), "holding 0");
    // Another file takes the name while the holder still has the old one.
    ASSERT_TRUE(MoveFileW(path, u"C:\\moved.tmp"));
    HANDLE fresh = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(fresh, INVALID_HANDLE_VALUE);
    CloseHandle(fresh);
    ::kill(holder.pid, SIGKILL);
    holder.Exit();
    WaitUntil([] { return OpenError(GENERIC_READ | GENERIC_WRITE, 0, u"C:\\moved.tmp") == ERROR_SUCCESS; });
    EXPECT_TRUE(Exists(path));
    EXPECT_TRUE(DeleteFileW(path));
    DeleteFileW(u"C:\\moved.tmp");
}

}  // namespace

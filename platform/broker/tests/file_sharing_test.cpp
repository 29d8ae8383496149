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

DWORD OpenError(DWORD access, DWORD share) {
    HANDLE h = CreateFileW(u"C:\\data.txt", access, share, nullptr, OPEN_EXISTING, 0, nullptr);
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

}  // namespace

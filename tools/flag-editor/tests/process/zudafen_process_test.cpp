// ZUDAFEN.EXE as a program of the machine: started as a process of its
// own, it registers "APPEDIT", shows its titled window (no product printer
// on this machine, so it says so and waits), and ends when its window is
// closed.
#include <gtest/gtest.h>

#include "broker_fixture.h"

namespace {

using namespace broker_test;

class ZudafenProcess : public BrokerTest {};

TEST_F(ZudafenProcess, StartsShowsItsWindowAndEndsWhenClosed) {
    Peer editor = Peer::Start({});
    HWND window = nullptr;
    // Found by its class and its title from the string table.
    WaitUntil([&] {
        return (window = FindWindowW(u"APPEDIT", u"Application Flag Editor for Windows NT4.0/2000/XP")) != nullptr;
    });
    ASSERT_NE(window, nullptr);
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    EXPECT_EQ(static_cast<pid_t>(pid), editor.pid);
    // Nothing was changed, so closing asks nothing.
    ASSERT_TRUE(PostMessageW(window, WM_CLOSE, 0, 0));
    EXPECT_EQ(editor.Exit(), 0);
    // The broker forgets an ended process's windows when it sees its
    // connection close, which may come just after the exit.
    WaitUntil([] { return FindWindowW(u"APPEDIT", nullptr) == nullptr; });
}

}  // namespace

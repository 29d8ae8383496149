// The tray across processes: a peer program adds its icon, the scripted
// user (this process) clicks it and the callback reaches the peer's
// window; a shell restart asks the peer to add its icon again.
#include <gtest/gtest.h>

#include <string>

#include "broker_fixture.h"
#include "plat/scripted_user.h"
#include "win/shell.h"

namespace {

using namespace broker_test;
namespace script = plat::user::script;

constexpr UINT kPeerIcon = 7;

class TrayProcessTest : public BrokerTest {};

TEST_F(TrayProcessTest, AnotherProcesssIconIsClickedAndComesBackAfterAShellRestart) {
    Peer peer = Peer::Start({"tray"});
    std::string line = peer.Line();
    ASSERT_EQ(line.rfind("window ", 0), 0u) << line;
    HWND window = reinterpret_cast<HWND>(static_cast<uintptr_t>(std::stoul(line.substr(7))));

    auto icons = script::TrayIcons();
    ASSERT_EQ(icons.size(), 1u);
    EXPECT_EQ(icons[0].window, window);
    EXPECT_EQ(icons[0].id, kPeerIcon);
    EXPECT_EQ(icons[0].tip, u"Peer Status");
    EXPECT_EQ(static_cast<pid_t>(icons[0].processId), peer.pid);

    ASSERT_TRUE(script::ClickTrayIcon(window, kPeerIcon));
    EXPECT_EQ(peer.Line(), "callback 7 " + std::to_string(WM_LBUTTONDOWN));
    EXPECT_EQ(peer.Line(), "callback 7 " + std::to_string(WM_LBUTTONUP));

    // The restarted shell has no icons until their owners add them again.
    script::RestartShell();
    EXPECT_EQ(peer.Line(), "readded 1");
    icons = script::TrayIcons();
    ASSERT_EQ(icons.size(), 1u);
    EXPECT_EQ(icons[0].window, window);
    ASSERT_TRUE(script::ClickTrayIcon(window, kPeerIcon, script::TrayButton::Right));
    EXPECT_EQ(peer.Line(), "callback 7 " + std::to_string(WM_RBUTTONDOWN));
    EXPECT_EQ(peer.Line(), "callback 7 " + std::to_string(WM_RBUTTONUP));

    // Closed, the peer takes its icon away.
    ASSERT_TRUE(PostMessageW(window, WM_CLOSE, 0, 0));
    EXPECT_EQ(peer.Exit(), 0);
    EXPECT_TRUE(script::TrayIcons().empty());
    EXPECT_FALSE(script::ClickTrayIcon(window, kPeerIcon));
}

}  // namespace

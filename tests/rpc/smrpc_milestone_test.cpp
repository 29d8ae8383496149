// SERVER serves SmRpc on all three protocol sequences; a client on CLIENT
// and one in SERVER's session 2 call both procedures on each. The server
// sees who called from where; an unknown share answers 0.
#include <gtest/gtest.h>

#include "plat/testing/network.h"

namespace {

TEST(SmRpcMilestone, ClientsOnAnotherComputerAndInAnotherSessionCallBothProceduresOnEachTransport) {
    plat::testing::Network net;
    ASSERT_TRUE(net.AddComputer(u"SERVER")) << net.Error();
    ASSERT_TRUE(net.AddComputer(u"CLIENT")) << net.Error();
    auto server = net.Start(u"SERVER", SMRPC_SERVER, {}, u"Administrator", 0);
    ASSERT_EQ(server->Line(), "ready 0");

    struct Caller {
        std::u16string computer;
        DWORD session;
        const char* address;
        const char* name;  // as the server sees it
    };
    const Caller callers[] = {
        {u"CLIENT", 0, "SERVER", "CLIENT\\User session 0"},
        {u"SERVER", 2, "", "SERVER\\User session 2"},
    };
    const std::pair<const char*, const char*> transports[] = {
        {"ncacn_ip_tcp", "1000"}, {"ncacn_np", "\\pipe\\ZUD1"}, {"ncacn_nb_nb", "100"}};
    for (const auto& caller : callers)
        for (const auto& [protseq, endpoint] : transports) {
            std::string what = std::string(caller.name) + " over " + protseq;
            std::string computer(caller.computer.begin(), caller.computer.end());
            auto client = net.Start(caller.computer, SMRPC_CLIENT, {protseq, caller.address, endpoint, "Office"},
                                    u"User", caller.session);
            // The listening query is not a call: the server sees no line for it.
            EXPECT_EQ(client->Line(), "listening 0") << what;
            EXPECT_EQ(client->Line(), "job 1") << what;
            EXPECT_EQ(server->Line(), "job 2049 0 Office " + computer + " by " + caller.name) << what;
            EXPECT_EQ(client->Line(), "poll 1") << what;
            EXPECT_EQ(server->Line(), "poll 3 " + std::to_string(caller.session) + " Office " + computer + " by " +
                                          caller.name)
                << what;
            EXPECT_EQ(client->Exit(), 0) << what;
        }

    auto unknown = net.Start(u"CLIENT", SMRPC_CLIENT, {"ncacn_np", "SERVER", "\\pipe\\ZUD1", "Nobody"}, u"User", 0);
    EXPECT_EQ(unknown->Line(), "listening 0");
    EXPECT_EQ(unknown->Line(), "job 0");
    EXPECT_EQ(unknown->Line(), "poll 0");
    EXPECT_EQ(server->Exit(), 0);
}

}  // namespace

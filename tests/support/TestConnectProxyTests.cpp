/*
 * Checks the proxy through real curl runs: a working tunnel, a refused plain request and a target
 * that cannot be reached. Each test compares what curl reports with what the proxy logged.
 */
#include "support/TestConnectProxy.hpp"

#include <gtest/gtest.h>

#include "support/SupportTestClients.hpp"
#include "support/TemporaryDirectory.hpp"
#include "support/TestHttpsServer.hpp"

namespace pivora::test {
namespace {

class TestConnectProxyTest : public ::testing::Test {
  protected:
    TestConnectProxyTest() { writeFile(files_ / "m.json", "{}\n"); }

    TemporaryDirectory files_;
};

TEST_F(TestConnectProxyTest, TunnelsToTheTargetAndLogsIt) {
    TestHttpsServer server({files_.path()});
    // curl is never told about the second proxy, so its log must stay empty; this shows that a log
    // tells which proxy was picked.
    TestConnectProxy used, unused;
    auto result = curl({"--proxy", used.url(), server.url("/m.json")});
    ASSERT_EQ(result.exitStatus, 0) << result.error;
    EXPECT_EQ(result.status, 200);
    EXPECT_EQ(result.body, "{}\n");

    const std::vector<std::string> expected{"127.0.0.1:" + std::to_string(server.port())};
    EXPECT_EQ(used.connectTargets(), expected);
    EXPECT_TRUE(unused.connectTargets().empty());
    // The TLS session runs end to end: the server saw the request itself.
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].target, "/m.json");
    EXPECT_EQ(used.url(), "http://127.0.0.1:" + std::to_string(used.port()));
}

TEST_F(TestConnectProxyTest, RefusesPlainRequestsAndLogsThem) {
    TestConnectProxy proxy;
    // Nothing has to listen on port 9, since the proxy answers 405 itself instead of forwarding.
    auto result = curl({"--proxy", proxy.url(), "http://127.0.0.1:9/plain?x=1"});
    EXPECT_EQ(result.status, 405);
    EXPECT_EQ(result.header("Allow"), "CONNECT");
    auto requests = proxy.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    // A plain request sent through a proxy carries the whole URL as its target, not just the path.
    EXPECT_EQ(requests[0].target, "http://127.0.0.1:9/plain?x=1");
    EXPECT_TRUE(requests[0].header("Host").has_value());
    EXPECT_TRUE(proxy.connectTargets().empty());
}

TEST_F(TestConnectProxyTest, AnswersBadGatewayForAnUnreachableTarget) {
    TestConnectProxy proxy;
    std::uint16_t closedPort;
    {
        // Leaving this block stops the server, which frees a port the system had just handed out.
        TestHttpsServer gone({files_.path()});
        closedPort = gone.port();
    }
    auto result = curl(
        {"--proxy", proxy.url(), "https://127.0.0.1:" + std::to_string(closedPort) + "/m.json"});
    EXPECT_NE(result.exitStatus, 0);
    // The refusal comes before any tunnel exists, so the code is looked for in curl's error text.
    EXPECT_NE(result.error.find("502"), std::string::npos) << result.error;
    const std::vector<std::string> expected{"127.0.0.1:" + std::to_string(closedPort)};
    // The attempt is logged even though the target was not reached.
    EXPECT_EQ(proxy.connectTargets(), expected);
}

}  // namespace
}  // namespace pivora::test

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "PivoraPlatform/HttpSession.hpp"
#include "support/TemporaryDirectory.hpp"
#include "support/TestHttpsServer.hpp"

namespace pivora::platform {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

class HttpSessionTest : public ::testing::Test {
  protected:
    HttpPost post(const std::string& path) const {
        HttpPost request;
        request.url = server_.url(path);
        request.headers = {{"Content-Type", "application/json"}};
        request.body = R"({"a":1})";
        request.additionalRootCertificates = test::TestHttpsServer::rootCertificate();
        return request;
    }

    struct Outcome {
        HttpResult result;
        std::thread::id thread;
    };
    static Outcome perform(HttpPost request) {
        std::promise<Outcome> done;
        postEphemeral(std::move(request), [&](HttpResult result) {
            done.set_value({std::move(result), std::this_thread::get_id()});
        });
        return done.get_future().get();
    }

    test::TemporaryDirectory root_;
    test::TestHttpsServer server_{{root_.path()}};
};

TEST(HttpSessionUrl, NeedsAnAbsoluteUrlWithAHost) {
    for (const char* url : {"https://example.com/x", "https://127.0.0.1:8443/", "http://a.b"})
        EXPECT_TRUE(isValidUrl(url)) << url;
    for (const char* url : {"", "https://", "example.com/x", "https://exa mple.com/", "::"})
        EXPECT_FALSE(isValidUrl(url)) << url;
}

TEST_F(HttpSessionTest, PostsOnAThreadOfItsOwnWithOnlyTheGivenHeaders) {
    const auto outcome = perform(post("/in"));
    EXPECT_EQ(outcome.result.status, 200);
    EXPECT_EQ(outcome.result.error, "");
    EXPECT_NE(outcome.thread, std::this_thread::get_id());
    const auto requests = server_.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/in");
    EXPECT_EQ(requests[0].body, R"({"a":1})");
    std::vector<std::string> names;
    for (const auto& header : requests[0].headers)
        names.push_back(header.first);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Content-Length", "Content-Type", "Host"}));
}

TEST_F(HttpSessionTest, TrustsOnlyTheSystemRootsUnlessATestRootIsAdded) {
    HttpPost request = post("/in");
    request.additionalRootCertificates.clear();
    const auto untrusted = perform(request);
    EXPECT_EQ(untrusted.result.status, 0);
    EXPECT_NE(untrusted.result.error, "");

    test::TestHttpsServer other({root_.path(), true, true});
    request = post("/in");
    request.url = other.url("/in");
    EXPECT_EQ(perform(request).result.status, 0);  // a certificate of an unrelated root
    EXPECT_TRUE(other.requests().empty());
}

TEST_F(HttpSessionTest, FollowsRedirectsToHttpsOnlyAndNeverSendsCredentials) {
    server_.setRules(json::array({
        {{"path", "/keep"}, {"redirect", server_.url("/final")}, {"status", 307}},
        {{"path", "/plain"},
         {"redirect", "http://127.0.0.1:" + std::to_string(server_.port()) + "/final"}},
        {{"path", "/login"},
         {"redirect", "https://user:secret@127.0.0.1:" + std::to_string(server_.port()) + "/final"},
         {"status", 307}},
    }));
    EXPECT_EQ(perform(post("/keep")).result.status, 200);
    const auto followed = server_.requests();
    ASSERT_EQ(followed.size(), 2u);
    EXPECT_EQ(followed[1].method, "POST");
    EXPECT_EQ(followed[1].target, "/final");
    EXPECT_EQ(followed[1].body, R"({"a":1})");

    server_.clearRequests();
    const auto plain = perform(post("/plain"));
    EXPECT_EQ(plain.result.status, 0);
    EXPECT_NE(plain.result.error, "");
    EXPECT_EQ(server_.requests().size(), 1u);

    server_.clearRequests();
    HttpPost withUser = post("/login");
    withUser.url = "https://me:pw@127.0.0.1:" + std::to_string(server_.port()) + "/login";
    perform(withUser);
    const auto requests = server_.requests();
    ASSERT_EQ(requests.size(), 2u);
    for (const auto& request : requests)
        EXPECT_FALSE(request.header("Authorization")) << request.target;
}

TEST_F(HttpSessionTest, StopsWhenNoDataMovesForTheIdleLimit) {
    server_.setRules(json::array({{{"path", "/slow"}, {"stall_seconds", 3}}}));
    HttpPost request = post("/slow");
    request.idleTimeout = 1s;
    const auto outcome = perform(request);
    EXPECT_EQ(outcome.result.status, 0);
    EXPECT_NE(outcome.result.error.find("timed out"), std::string::npos) << outcome.result.error;
}

TEST_F(HttpSessionTest, HeaderBytesCountAsDataForTheIdleLimit) {
    // One header byte every 0.3 s for 3 s, then a complete 200: never idle for 1 s.
    server_.setRules(json::array({{{"path", "/drip"},
                                   {"status", 200},
                                   {"body", "accepted"},
                                   {"drip_header_bytes", 11},
                                   {"drip_seconds", 0.3}}}));
    const struct {
        std::chrono::milliseconds total;
        int status;
    } cases[] = {{5s, 200}, {1500ms, 0}};
    for (const auto& c : cases) {
        HttpPost request = post("/drip");
        request.idleTimeout = 1s;
        request.totalTimeout = c.total;
        const auto outcome = perform(request);
        EXPECT_EQ(outcome.result.status, c.status) << outcome.result.error;
        EXPECT_EQ(outcome.result.error.empty(), c.status != 0) << outcome.result.error;
    }
}

TEST_F(HttpSessionTest, StopsAtTheLimitForTheWholeExchange) {
    // Headers come at once and the body trickles: only the total limit ends this.
    server_.setRules(json::array(
        {{{"path", "/trickle"}, {"status", 200}, {"body", "late"}, {"stall_body_seconds", 3}}}));
    HttpPost request = post("/trickle");
    request.totalTimeout = 1s;
    const auto outcome = perform(request);
    EXPECT_EQ(outcome.result.status, 0);
    EXPECT_NE(outcome.result.error, "");
}

TEST_F(HttpSessionTest, AConnectionClosedWithoutAnAnswerIsAnError) {
    server_.setRules(json::array({{{"close_without_response", true}}}));
    const auto outcome = perform(post("/in"));
    EXPECT_EQ(outcome.result.status, 0);
    EXPECT_NE(outcome.result.error, "");
}

}  // namespace
}  // namespace pivora::platform

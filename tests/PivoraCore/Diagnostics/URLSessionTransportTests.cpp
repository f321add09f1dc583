/*
 * Sends requests through the transport and looks at both ends: the yes or no that its completion
 * gets, and the requests that a local HTTPS server has logged. The answer arrives by callback, so
 * the transport tests turn it into a promise and block on its future. The server plays back rules
 * given as JSON, and a transport needs the test root before it accepts that server. The last test
 * puts the diagnostics center on top and follows one record into the saved store.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <thread>

#include "CenterFixture.hpp"
#include "PivoraCore/Diagnostics/DiagnosticsCenter.hpp"
#include "PivoraCore/Diagnostics/URLSessionTransport.hpp"
#include "support/TestHttpsServer.hpp"

namespace pivora {
namespace {

using nlohmann::json;

TEST(URLSessionTransport, OnlyLowerCaseHttpsUrlsMakeATransport) {
    struct Case {
        const char* endpoint;
        bool made;
    };
    const Case cases[] = {
        {"https://diag.example.com/diag/v1/report", true},
        {"https://127.0.0.1:8443/diag/v1/report", true},
        {"http://diag.example.com/diag/v1/report", false},
        {"HTTPS://diag.example.com/diag/v1/report", false},
        {"Https://diag.example.com/diag/v1/report", false},
        {"", false},
        {"https://", false},
        {"https://exa mple.com/diag/v1/report", false},
        {"diag.example.com/diag/v1/report", false},
    };
    // A refused URL shows as a null pointer, so url() is read only for those made; it must give
    // the text back unchanged.
    for (const auto& c : cases) {
        auto transport = URLSessionTransport::make(c.endpoint);
        EXPECT_EQ(transport != nullptr, c.made) << c.endpoint;
        if (transport) {
            EXPECT_EQ(transport->url(), c.endpoint);
        }
    }
    EXPECT_TRUE(URLSessionTransport::make(DiagnosticsCenter::defaultEndpoint));
}

TEST(URLSessionTransport, AClosedPortIsRefusedAtOnce) {
    auto transport = URLSessionTransport::make("https://127.0.0.1:1/diag/v1/report");
    ASSERT_TRUE(transport);
    std::promise<bool> answer;
    transport->send("{}", [&](bool accepted) { answer.set_value(accepted); });
    EXPECT_FALSE(answer.get_future().get());
}

class URLSessionTransportTest : public ::testing::Test {
  protected:
    URLSessionTransportTest() {
        transport_->setAdditionalRootCertificatesForTesting(
            test::TestHttpsServer::rootCertificate());
    }

    // The lambda holds the local promise by reference, which works because get() blocks until the
    // completion has run. A completion that never came would hang here, and a second one would
    // make set_value throw.
    bool send(const std::string& body) {
        std::promise<bool> answer;
        transport_->send(body, [&](bool accepted) { answer.set_value(accepted); });
        return answer.get_future().get();
    }

    // The order of these members matters: the server needs the directory's path and the transport
    // needs the server's URL. The constructor body runs after all three, so transport_ is already
    // set there.
    test::TemporaryDirectory root_;
    test::TestHttpsServer server_{{root_.path()}};
    std::unique_ptr<URLSessionTransport> transport_ =
        URLSessionTransport::make(server_.url("/diag/v1/report"));
};

TEST_F(URLSessionTransportTest, AnyTwoHundredIsAcceptedAndEverythingElseRefused) {
    struct Case {
        json rule;
        bool accepted;
    };
    // 299 and 300 lie on either side of the accepted range. The last rule shows that a good status
    // is not enough: it breaks off after 2 bytes of the body, and the send counts as refused.
    const Case cases[] = {
        {{{"status", 200}}, true},
        {{{"status", 201}}, true},
        {{{"status", 204}}, true},
        {{{"status", 299}}, true},
        {{{"status", 300}}, false},
        {{{"status", 400}}, false},
        {{{"status", 404}}, false},
        {{{"status", 500}}, false},
        {{{"close_without_response", true}}, false},
        {{{"status", 200}, {"body", "accepted"}, {"drop_after_bytes", 2}}, false},
    };
    for (const auto& c : cases) {
        server_.setRules(json::array({c.rule}));
        EXPECT_EQ(send("{}"), c.accepted) << c.rule.dump();
    }
}

TEST_F(URLSessionTransportTest, PostsTheBodyWithExactlyItsTwoHeadersAndNoCookie) {
    // The first answer sets a cookie, so a transport that stored cookies would show a Cookie
    // header in the second request.
    server_.setRules(json::array({{{"status", 200}, {"headers", {{"Set-Cookie", "session=1"}}}}}));
    const std::string body = R"({"schema":1,"app":"pivora","code":"crash","count":1})";
    ASSERT_TRUE(send(body));
    ASSERT_TRUE(send(body));
    const auto requests = server_.requests();
    ASSERT_EQ(requests.size(), 2u);
    for (const auto& request : requests) {
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.target, "/diag/v1/report");
        EXPECT_EQ(request.body, body);
        EXPECT_EQ(request.header("Content-Type"), "application/json");
        EXPECT_EQ(request.header("User-Agent"), "Pivora-Diag/1");
        EXPECT_EQ(request.header("Content-Length"), std::to_string(body.size()));
        std::vector<std::string> names;
        for (const auto& header : request.headers)
            names.push_back(header.first);
        // Sorted because only the set of names counts, not their order on the wire.
        std::sort(names.begin(), names.end());
        // Host and Content-Length come with HTTP itself; nothing else is sent.
        EXPECT_EQ(names, (std::vector<std::string>{"Content-Length", "Content-Type", "Host",
                                                   "User-Agent"}));
    }
}

TEST_F(URLSessionTransportTest, WithoutTheTestRootTheServerIsNotTrusted) {
    auto systemOnly = URLSessionTransport::make(server_.url("/diag/v1/report"));
    std::promise<bool> answer;
    systemOnly->send("{}", [&](bool accepted) { answer.set_value(accepted); });
    EXPECT_FALSE(answer.get_future().get());
    // The connection fails before any request is made, so the report's body does not reach a
    // server without a trusted certificate.
    EXPECT_TRUE(server_.requests().empty());
}

class CenterOverHttpsTest : public test::CenterFixture {
  protected:
    test::TemporaryDirectory root_;
    test::TestHttpsServer server_{{root_.path()}};
};

TEST_F(CenterOverHttpsTest, OneRecordIsOnePostAndEmptiesTheQueue) {
    auto transport = URLSessionTransport::make(server_.url("/diag/v1/report"));
    // The root has to go in before the next line hands the transport over to the center.
    transport->setAdditionalRootCertificatesForTesting(test::TestHttpsServer::rootCertificate());
    makeCenter(std::move(transport));
    optIn();
    record(DiagCode::hidOpenFailed, "open returned -536870174");
    // The answer comes back on the transport's thread; wait for the center to take it in.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Polls the saved store until the count leaves 0. The deadline lets a lost answer end in
    // failed expectations instead of a hang.
    while (saved().sentToday == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const DiagStore store = saved();
    EXPECT_EQ(store.sentToday, 1);
    EXPECT_TRUE(store.entries.empty());
    EXPECT_TRUE(store.lastSent.count("hid_open_failed|open returned -536870174"));
    const auto requests = server_.requests();
    ASSERT_EQ(requests.size(), 1u);
    const json report = json::parse(requests[0].body);
    EXPECT_EQ(report["code"], "hid_open_failed");
    EXPECT_EQ(report["count"], 1);
    // dump() writes compact JSON with the keys sorted, so this pins the exact bytes sent and not
    // just their meaning.
    EXPECT_EQ(requests[0].body, report.dump());
}

}  // namespace
}  // namespace pivora

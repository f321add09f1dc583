/*
 * Each test gives a fresh HTTPS server a list of JSON rules and checks how its answers change.
 * curl() serves where the status, headers, body or exit status matter; tlsExchange(), directly or
 * through rawGet(), shows the bytes as received where the framing itself is under test. A request
 * that no rule matches gets the ordinary file answer, which several tests use as a control. Each
 * setRules() call replaces the earlier list, so a test can go through several set-ups on one
 * server.
 */
#include <gtest/gtest.h>

#include "support/SupportTestClients.hpp"
#include "support/TemporaryDirectory.hpp"
#include "support/TestHttpsServer.hpp"

namespace pivora::test {
namespace {

using nlohmann::json;

class ServerRulesTest : public ::testing::Test {
  protected:
    // The members are initialised before this body runs, so both texts exist when they are
    // written, and the files are in place before the server starts.
    ServerRulesTest() {
        writeFile(files_ / "m.json", manifest_);
        writeFile(files_ / "other.json", other_);
        server_ = std::make_unique<TestHttpsServer>(TestHttpsServer::Options{files_.path()});
    }

    // "Connection: close" asks the server to end the connection after this one answer. The result
    // is the head and the body together, for splitHead() to part.
    std::string rawGet(const std::string& path) {
        return tlsExchange(server_->port(), "GET " + path +
                                                " HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                                "Connection: close\r\n\r\n")
            .received;
    }

    TemporaryDirectory files_;
    // One repeated character compresses well, which the gzip test needs; the lengths 2000, 2005
    // and 100 expected further down are measured against this text.
    const std::string manifest_ = std::string(2000, 'm');
    const std::string other_ = "{\"other\": true}\n";
    // Declared after the directory and so destroyed before it: the server is gone when its files
    // are removed.
    std::unique_ptr<TestHttpsServer> server_;
};

TEST_F(ServerRulesTest, StatusRuleAnswersExactlyWhatItSays) {
    server_->setRules(json::array({{{"path", "/m.json"},
                                    {"status", 503},
                                    {"body", "busy"},
                                    {"headers", {{"Retry-After", "7"}}}}}));
    // The query is not part of the match: the rule names /m.json and still applies to /m.json?v=1.
    auto result = curl({server_->url("/m.json?v=1")});
    EXPECT_EQ(result.status, 503);
    EXPECT_EQ(result.body, "busy");
    EXPECT_EQ(result.header("Retry-After"), "7");
    EXPECT_EQ(result.header("ETag"), std::nullopt);
    EXPECT_EQ(curl({server_->url("/other.json")}).status, 200);
}

TEST_F(ServerRulesTest, MatchesByMethodPathAndPrefixInOrder) {
    // A GET of /m.json passes over the POST rule and stops at 500, so the 502 rule is not reached.
    server_->setRules(json::array({
        {{"method", "POST"}, {"path", "/m.json"}, {"status", 201}},
        {{"path_prefix", "/files/"}, {"status", 403}},
        {{"path", "/m.json"}, {"status", 500}},
        {{"path", "/m.json"}, {"status", 502}},
    }));
    struct Case {
        std::vector<std::string> arguments;
        int status;
    };
    // /filesystem lacks the slash of the prefix "/files/", so it falls through to a plain 404, and
    // the POST to /other.json matches no rule and gets the file.
    const Case cases[] = {
        {{"-X", "POST", "-d", "x", server_->url("/m.json")}, 201},
        {{server_->url("/m.json")}, 500},  // the first matching rule wins
        {{server_->url("/files/pivora/1.0.0/a.zip")}, 403},
        {{server_->url("/filesystem")}, 404},
        {{"-X", "POST", "-d", "x", server_->url("/other.json")}, 200},
    };
    for (const auto& c : cases) {
        // The URL is the last argument in each case, so it names the case that failed.
        SCOPED_TRACE(c.arguments.back());
        EXPECT_EQ(curl(c.arguments).status, c.status);
    }
}

TEST_F(ServerRulesTest, TimesLimitsUsesUntilTheRulesAreReplaced) {
    // The two uses are spent by the first and third requests, so the fourth gets the file again.
    json rules = json::array({{{"path", "/m.json"}, {"status", 500}, {"times", 2}}});
    server_->setRules(rules);
    EXPECT_EQ(curl({server_->url("/m.json")}).status, 500);
    EXPECT_EQ(curl({server_->url("/other.json")}).status, 200);  // not a use
    EXPECT_EQ(curl({server_->url("/m.json")}).status, 500);
    EXPECT_EQ(curl({server_->url("/m.json")}).status, 200);
    // Sending the same rules again starts the count afresh, although the earlier two uses were
    // spent.
    server_->setRules(rules);
    EXPECT_EQ(curl({server_->url("/m.json")}).status, 500);
    server_->setRules(json::array());
    EXPECT_EQ(curl({server_->url("/m.json")}).status, 200);
}

TEST_F(ServerRulesTest, ServeAnswersWithAnotherFileAndItsEtag) {
    // Read before any rule is set, so it is the tag that other.json has under its own path.
    auto otherEtag = *curl({server_->url("/other.json")}).header("ETag");
    // "../m.json" leads out of the served directory, and the answer expected for it is 404.
    server_->setRules(json::array({{{"path", "/m.json"}, {"serve", "other.json"}},
                                   {{"path", "/escape"}, {"serve", "../m.json"}}}));
    auto served = curl({server_->url("/m.json")});
    EXPECT_EQ(served.status, 200);
    EXPECT_EQ(served.body, other_);
    EXPECT_EQ(served.header("ETag"), otherEtag);
    // Conditional and range requests are judged against the substituted file: its tag gives 304,
    // and bytes=3- gives its text without the first three bytes.
    auto notModified = curl({"-H", "If-None-Match: " + otherEtag, server_->url("/m.json")});
    EXPECT_EQ(notModified.status, 304);
    auto range = curl({"-H", "Range: bytes=3-", server_->url("/m.json")});
    EXPECT_EQ(range.status, 206);
    EXPECT_EQ(range.body, other_.substr(3));
    EXPECT_EQ(curl({server_->url("/escape")}).status, 404);
}

TEST_F(ServerRulesTest, EtagRuleReplacesOrRemovesTheEtag) {
    auto realEtag = *curl({server_->url("/m.json")}).header("ETag");

    // A null etag removes the header, while a string, as further down, replaces it.
    server_->setRules(json::array({{{"path", "/m.json"}, {"etag", nullptr}}}));
    auto none = curl({"-H", "If-None-Match: " + realEtag, server_->url("/m.json")});
    EXPECT_EQ(none.status, 200);  // nothing to match without an ETag
    EXPECT_EQ(none.header("ETag"), std::nullopt);
    EXPECT_EQ(none.body, manifest_);

    // The tag holds quotes and a tab, so it must come through the JSON rule, the response header
    // and the If-None-Match comparison unchanged.
    server_->setRules(json::array({{{"path", "/m.json"}, {"etag", "W/\"weak\tv1\""}}}));
    auto weak = curl({server_->url("/m.json")});
    EXPECT_EQ(weak.header("ETag"), "W/\"weak\tv1\"");
    EXPECT_EQ(curl({"-H", "If-None-Match: W/\"weak\tv1\"", server_->url("/m.json")}).status, 304);
}

TEST_F(ServerRulesTest, GzipRuleForcesOrForbidsCompression) {
    server_->setRules(json::array(
        {{{"path", "/m.json"}, {"gzip", true}}, {{"path", "/other.json"}, {"gzip", false}}}));
    auto forced = curl({server_->url("/m.json")});  // no Accept-Encoding at all
    EXPECT_EQ(forced.header("Content-Encoding"), "gzip");
    // Without --compressed curl leaves the body encoded, so its size can be compared with
    // Content-Length, which counts the compressed bytes.
    EXPECT_EQ(forced.header("Content-Length"), std::to_string(forced.body.size()));
    EXPECT_LT(forced.body.size(), manifest_.size());
    // Here curl decodes the body, which shows that the compressed bytes hold the whole file.
    EXPECT_EQ(curl({"--compressed", server_->url("/m.json")}).body, manifest_);

    auto forbidden = curl({"-H", "Accept-Encoding: gzip", server_->url("/other.json")});
    EXPECT_EQ(forbidden.header("Content-Encoding"), std::nullopt);
    EXPECT_EQ(forbidden.body, other_);
}

TEST_F(ServerRulesTest, RedirectPointsElsewhere) {
    server_->setRules(
        json::array({{{"path", "/old"}, {"redirect", "/m.json"}},
                     {{"path", "/moved"}, {"redirect", "/other.json"}, {"status", 301}}}));
    // Without -L curl reports the redirect itself. The status is 302 unless the rule names
    // another, as /moved does with 301.
    auto plain = curl({server_->url("/old")});
    EXPECT_EQ(plain.status, 302);
    EXPECT_EQ(plain.header("Location"), "/m.json");
    EXPECT_EQ(curl({server_->url("/moved")}).status, 301);
    auto followed = curl({"-L", server_->url("/old")});
    EXPECT_EQ(followed.status, 200);
    EXPECT_EQ(followed.body, manifest_);
}

// The stalls are seen through a client time-out far shorter than the stall.
TEST_F(ServerRulesTest, StallsBeforeTheAnswerOrBeforeTheBody) {
    server_->setRules(json::array({{{"path", "/m.json"}, {"stall_seconds", 20}},
                                   {{"path", "/other.json"}, {"stall_body_seconds", 20}}}));
    // 28 is curl's exit status for a time-out; status 0 means that no status line arrived within
    // the second.
    auto beforeStatus = curl({"--max-time", "1", server_->url("/m.json")});
    EXPECT_EQ(beforeStatus.exitStatus, 28);
    EXPECT_EQ(beforeStatus.status, 0);

    // With the body stall the head arrives in full, so the status and the length are known
    // although no byte of the body is.
    auto beforeBody = curl({"--max-time", "1", server_->url("/other.json")});
    EXPECT_EQ(beforeBody.exitStatus, 28);
    EXPECT_EQ(beforeBody.status, 200);
    EXPECT_EQ(beforeBody.header("Content-Length"), std::to_string(other_.size()));
    EXPECT_EQ(beforeBody.body, "");
    EXPECT_EQ(server_->requests().size(), 2u);  // logged before the stall
}

TEST_F(ServerRulesTest, DripHeaderSendsOneHeaderLineSlowlyAfterTheStatusLine) {
    // The 12 bytes are the whole line "X-Drip: dd\r\n": 8 for the name, colon and space, 2 of
    // filling and 2 for the line end.
    server_->setRules(json::array({{{"path", "/m.json"},
                                    {"status", 200},
                                    {"body", "late"},
                                    {"drip_header_bytes", 12},
                                    {"drip_seconds", 0.2}}}));
    auto [head, body] = splitHead(rawGet("/m.json"));
    EXPECT_EQ(head.rfind("HTTP/1.1 200 ", 0), 0u) << head;
    EXPECT_NE(head.find("\r\nX-Drip: dd\r\n"), std::string::npos) << head;
    EXPECT_EQ(body, "late");

    // 11 pauses of 0.2 s: a client allowing 1 s in all never sees the end of the head.
    auto cut = curl({"--max-time", "1", server_->url("/m.json")});
    EXPECT_EQ(cut.exitStatus, 28);
    EXPECT_EQ(cut.body, "");
}

TEST_F(ServerRulesTest, DropAfterBytesCutsTheConnectionMidBody) {
    server_->setRules(json::array({{{"path", "/m.json"}, {"drop_after_bytes", 100}}}));
    // No "Connection: close" is needed here, because the drop itself ends the exchange.
    auto exchange = tlsExchange(server_->port(), "GET /m.json HTTP/1.1\r\nHost: x\r\n\r\n");
    auto [head, body] = splitHead(exchange.received);
    // The head still promises all 2000 bytes; only the shortfall and the unclean close tell the
    // client that the body was cut.
    EXPECT_NE(head.find("\r\nContent-Length: 2000"), std::string::npos) << head;
    EXPECT_EQ(body, manifest_.substr(0, 100));
    EXPECT_FALSE(exchange.closedCleanly);

    auto result = curl({server_->url("/m.json")});
    // Any failure will do, since the exact curl error depends on how it sees the connection end.
    EXPECT_NE(result.exitStatus, 0);
    EXPECT_EQ(result.body, manifest_.substr(0, 100));
}

TEST_F(ServerRulesTest, ExtraBytesAndLengthOverrideMisstateTheBody) {
    server_->setRules(json::array({{{"path", "/m.json"}, {"extra_bytes", 5}},
                                   {{"path", "/other.json"}, {"length_override", 4}}}));
    // Read raw because curl stops at Content-Length and would not show the 5 bytes after the 2000.
    auto [extraHead, extraBody] = splitHead(rawGet("/m.json"));
    EXPECT_NE(extraHead.find("\r\nContent-Length: 2000"), std::string::npos) << extraHead;
    ASSERT_EQ(extraBody.size(), 2005u);
    EXPECT_EQ(extraBody.substr(0, 2000), manifest_);

    auto [overrideHead, overrideBody] = splitHead(rawGet("/other.json"));
    // The added line end lets the pattern match even if this is the last header, and the pattern's
    // own line end keeps a value such as 40 from passing for 4. The body is still sent whole, 16
    // bytes against the 4 announced.
    EXPECT_NE((overrideHead + "\r\n").find("\r\nContent-Length: 4\r\n"), std::string::npos)
        << overrideHead;
    EXPECT_EQ(overrideBody, other_);
}

TEST_F(ServerRulesTest, CloseWithoutResponseSendsNothing) {
    server_->setRules(json::array({{{"path", "/m.json"}, {"close_without_response", true}}}));
    EXPECT_EQ(rawGet("/m.json"), "");
    auto result = curl({server_->url("/m.json")});
    EXPECT_EQ(result.exitStatus, 52) << result.error;  // empty reply from server
    auto requests = server_->requests();
    // One request from rawGet() and one from curl: both are logged although neither was answered.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].target, "/m.json");
    // Other paths on the same server keep working.
    EXPECT_EQ(curl({server_->url("/other.json")}).body, other_);
}

}  // namespace
}  // namespace pivora::test

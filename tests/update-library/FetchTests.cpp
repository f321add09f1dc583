#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/ScopedEnvironment.hpp"
#include "support/TemporaryDirectory.hpp"
#include "support/TestConnectProxy.hpp"
#include "support/TestHttpsServer.hpp"
#include "support/TestNginx.hpp"
#include "update-library/Fetch.hpp"
#include "update-library/ResultSupport.hpp"

namespace brivane::update {
namespace {

using nlohmann::json;
using pivora::test::readFile;
using pivora::test::ScopedEnvironment;
using pivora::test::TemporaryDirectory;
using pivora::test::TestConnectProxy;
using pivora::test::TestHttpsServer;
using pivora::test::writeFile;

const char* const kProxyVariables[] = {"ALL_PROXY",  "all_proxy",  "HTTPS_PROXY", "https_proxy",
                                       "HTTP_PROXY", "http_proxy", "NO_PROXY",    "no_proxy"};

// Nothing of the machine's own proxy settings may leak into a test.
class NoProxyEnvironment {
  public:
    NoProxyEnvironment() {
        for (const char* name : kProxyVariables)
            environment_.unset(name);
    }
    ScopedEnvironment& environment() { return environment_; }

  private:
    ScopedEnvironment environment_;
};

HttpsClient client_trusting(const std::filesystem::path& root,
                            HttpsClient::Limits limits = HttpsClient::Limits{}) {
    return HttpsClient({readFile(root), limits});
}

std::string pattern(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>('a' + (i * 7 + i / 13) % 26);
    return bytes;
}

class Fetch : public ::testing::Test {
  protected:
    Fetch() {
        writeFile(root_ / "manifest.json", pattern(5000));
        writeFile(root_ / "big.bin", pattern(300'000));
        writeFile(root_ / "exact", pattern(4096));
        writeFile(root_ / "over", pattern(4097));
        // Highly compressible bodies that decode past the limits below.
        writeFile(root_ / "decodes-900000", std::string(900'000, 'x'));
        writeFile(root_ / "decodes-1100000", std::string(1'100'000, 'x'));
    }

    Result<FetchResponse> get(const std::string& path,
                              const std::optional<std::string>& if_none_match = std::nullopt,
                              std::optional<std::uint64_t> range = std::nullopt) {
        return http_get(client_, server_.url(path), if_none_match, range);
    }
    Result<std::string> body_of(const std::string& path, std::uint64_t limit = 10'000'000) {
        auto response = get(path);
        if (!response) return tl::unexpected(response.error());
        return read_body_limited(std::move(response->body), limit);
    }

    NoProxyEnvironment environment_;
    TemporaryDirectory root_;
    TestHttpsServer server_{TestHttpsServer::Options{root_.path()}};
    HttpsClient client_ = client_trusting(TestHttpsServer::rootCertificate());
};

TEST_F(Fetch, EveryStatusIsAResponse) {
    server_.setRules(json::array({
        {{"path", "/error"}, {"status", 500}, {"body", "broken"}},
        {{"path", "/denied"}, {"status", 403}, {"body", ""}},
    }));
    const struct {
        const char* path;
        std::uint16_t status;
        const char* body;
    } cases[] = {{"/missing", 404, nullptr}, {"/error", 500, "broken"}, {"/denied", 403, ""}};
    for (const auto& c : cases) {
        auto response = get(c.path);
        ASSERT_TRUE(response) << c.path << ": " << response.error().display();
        EXPECT_EQ(response->status, c.status) << c.path;
        auto body = read_body_limited(std::move(response->body), 4096);
        ASSERT_TRUE(body) << c.path;
        if (c.body) {
            EXPECT_EQ(*body, c.body) << c.path;
        }
    }
}

TEST_F(Fetch, ConditionalRequestsAndRanges) {
    auto first = get("/manifest.json");
    ASSERT_TRUE(first) << first.error().display();
    EXPECT_EQ(first->status, 200);
    ASSERT_TRUE(first->etag);
    EXPECT_EQ(read_body_limited(std::move(first->body), 1'048'576), pattern(5000));

    auto again = get("/manifest.json", first->etag);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 304);
    EXPECT_EQ(again->etag, first->etag);
    EXPECT_EQ(read_body_limited(std::move(again->body), 10), "");

    auto ranged = get("/big.bin", std::nullopt, 4096);
    ASSERT_TRUE(ranged);
    EXPECT_EQ(ranged->status, 206);
    EXPECT_EQ(read_body_limited(std::move(ranged->body), 1'000'000), pattern(300'000).substr(4096));

    const auto requests = server_.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, "/manifest.json");
    EXPECT_FALSE(requests[0].header("If-None-Match"));
    EXPECT_FALSE(requests[0].header("Range"));
    EXPECT_EQ(requests[0].header("User-Agent"), "BrivaneUpdate/1");
    EXPECT_EQ(requests[0].header("Accept-Encoding"), "gzip");
    EXPECT_EQ(requests[1].header("If-None-Match"), *first->etag);
    EXPECT_FALSE(requests[1].header("Range"));
    EXPECT_EQ(requests[2].header("Range"), "bytes=4096-");
    EXPECT_FALSE(requests[2].header("If-None-Match"));
    // A range is asked for uncompressed, since servers drop Range when they compress.
    EXPECT_FALSE(requests[2].header("Accept-Encoding"));
}

TEST_F(Fetch, EntityTagsMustBePrintableAscii) {
    const struct {
        json sent;
        std::optional<std::string> kept;
    } cases[] = {
        {"W/\"weak\"", "W/\"weak\""},      {"\"with\ttab and blank\"", "\"with\ttab and blank\""},
        {"\"caf\xC3\xA9\"", std::nullopt}, {"\"del\x7f\"", std::nullopt},
        {nullptr, std::nullopt},
    };
    for (const auto& c : cases) {
        server_.setRules(
            json::array({{{"path", "/tagged"}, {"status", 200}, {"body", "x"}, {"etag", c.sent}}}));
        auto response = get("/tagged");
        ASSERT_TRUE(response) << c.sent;
        EXPECT_EQ(response->etag, c.kept) << c.sent;
    }
}

TEST_F(Fetch, LimitsCountDecodedBytes) {
    EXPECT_EQ(body_of("/exact", 4096), pattern(4096));
    auto over = body_of("/over", 4096);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().display(), "invalid release manifest: response too large");

    EXPECT_EQ(body_of("/decodes-900000", 1'048'576)->size(), 900'000u);
    auto bomb = body_of("/decodes-1100000", 1'048'576);
    ASSERT_FALSE(bomb);
    EXPECT_EQ(bomb.error(), UpdateError(UpdateError::InvalidManifest{"response too large"}));
    for (const auto& request : server_.requests())
        EXPECT_EQ(request.header("Accept-Encoding"), "gzip");
}

TEST_F(Fetch, BodyStreamsInPiecesAndCanBeDroppedEarly) {
    auto response = get("/big.bin");
    ASSERT_TRUE(response);
    std::string received;
    char buffer[1000];
    while (received.size() < 10'000) {
        auto n = response->body.read(buffer, sizeof buffer);
        ASSERT_TRUE(n && *n > 0 && *n <= sizeof buffer);
        received.append(buffer, *n);
    }
    EXPECT_EQ(received, pattern(300'000).substr(0, received.size()));
    response->body = ResponseBody();  // released mid-transfer
    EXPECT_EQ(body_of("/manifest.json"), pattern(5000));
}

TEST_F(Fetch, TransportFailuresAreUnreachable) {
    server_.setRules(json::array({
        {{"path", "/dropped"}, {"serve", "/big.bin"}, {"gzip", false}, {"drop_after_bytes", 1000}},
        {{"path", "/silent"}, {"close_without_response", true}},
        {{"path", "/to-http"}, {"status", 302}, {"redirect", "http://127.0.0.1:1/x"}},
        {{"path", "/to-https"}, {"status", 302}, {"redirect", server_.url("/manifest.json")}},
    }));
    auto dropped = body_of("/dropped", 1'048'576);
    ASSERT_FALSE(dropped);
    EXPECT_TRUE(dropped.error().is<UpdateError::Unreachable>()) << dropped.error().display();

    EXPECT_TRUE(failure(get("/silent")).is<UpdateError::Unreachable>());
    auto redirected = get("/to-http");
    ASSERT_FALSE(redirected);
    EXPECT_EQ(redirected.error().display(),
              "update server unreachable (Protocol \"http\" not supported or disabled in libcurl)");
    EXPECT_EQ(body_of("/to-https"), pattern(5000));

    auto plain = http_get(client_, "http://127.0.0.1:" + std::to_string(server_.port()) + "/",
                          std::nullopt, std::nullopt);
    ASSERT_FALSE(plain);
    EXPECT_EQ(plain.error(), UpdateError(UpdateError::Unreachable{
                                 "Protocol \"http\" not supported or disabled in libcurl"}));

    auto refused =
        http_get(client_, "https://127.0.0.1:1/manifest.json", std::nullopt, std::nullopt);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display().rfind("update server unreachable (Failed to connect", 0),
              0u)
        << refused.error().display();

    EXPECT_TRUE(failure(http_get(client_, "not a url", std::nullopt, std::nullopt))
                    .is<UpdateError::Unreachable>());

    // A header value that would smuggle another header is refused before anything is sent.
    const auto before = server_.requests().size();
    auto injected = get("/manifest.json", std::string("\"x\"\r\nX-Evil: 1"));
    ASSERT_FALSE(injected);
    EXPECT_TRUE(injected.error().is<UpdateError::Unreachable>());
    EXPECT_EQ(server_.requests().size(), before);
}

TEST_F(Fetch, TimeLimits) {
    server_.setRules(json::array({
        {{"path", "/slow-head"}, {"stall_seconds", 10}, {"body", "late"}},
        {{"path", "/slow-body"}, {"serve", "/big.bin"}, {"stall_body_seconds", 10}},
        {{"path", "/no-body"},
         {"status", 503},
         {"etag", "\"e\""},
         {"length_override", 64},
         {"stall_body_seconds", 30}},
    }));
    HttpsClient::Limits limits;
    limits.headers = std::chrono::milliseconds(1000);
    limits.body = std::chrono::milliseconds(1000);
    const auto client = client_trusting(TestHttpsServer::rootCertificate(), limits);

    auto head = http_get(client, server_.url("/slow-head"), std::nullopt, std::nullopt);
    ASSERT_FALSE(head);
    EXPECT_EQ(head.error(),
              UpdateError(UpdateError::Unreachable{"no response headers within 1 second"}));

    // The headers are in, the body never comes; the caller waits for its first byte.
    auto response = http_get(client, server_.url("/slow-body"), std::nullopt, std::nullopt);
    auto body = response ? read_body_limited(std::move(response->body), 1'000'000)
                         : Result<std::string>(tl::unexpected(response.error()));
    ASSERT_FALSE(body);
    EXPECT_EQ(body.error(),
              UpdateError(UpdateError::Unreachable{"response body not received within 1 second"}));

    // The headers alone make the response: a status whose body never comes is handed back at
    // once, and a body nobody reads is never waited for.
    auto unread = http_get(client, server_.url("/no-body"), std::nullopt, std::nullopt);
    ASSERT_TRUE(unread) << unread.error().display();
    EXPECT_EQ(unread->status, 503);
    EXPECT_EQ(unread->etag, "\"e\"");
    unread->body = ResponseBody();

    auto waited = http_get(client, server_.url("/no-body"), std::nullopt, std::nullopt);
    ASSERT_TRUE(waited) << waited.error().display();
    auto missing = read_body_limited(std::move(waited->body), 100);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(),
              UpdateError(UpdateError::Unreachable{"response body not received within 1 second"}));
}

TEST(FetchTrust, OnlyTheGivenRootsAreTrusted) {
    NoProxyEnvironment environment;
    TemporaryDirectory root;
    writeFile(root / "f", "x");
    TestHttpsServer other({root.path(), true, /*otherRoot=*/true});
    const auto client = client_trusting(TestHttpsServer::rootCertificate());
    auto refused = http_get(client, other.url("/f"), std::nullopt, std::nullopt);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().is<UpdateError::Unreachable>());
    EXPECT_NE(refused.error().display().find("certificate"), std::string::npos)
        << refused.error().display();

    // Pointing OpenSSL's default locations at the right root changes nothing.
    TestHttpsServer server({root.path()});
    environment.environment()
        .set("SSL_CERT_FILE", TestHttpsServer::rootCertificate().string())
        .set("SSL_CERT_DIR", TestHttpsServer::rootCertificate().parent_path().string());
    const auto wrong = client_trusting(TestHttpsServer::otherRootCertificate());
    EXPECT_TRUE(failure(http_get(wrong, server.url("/f"), std::nullopt, std::nullopt))
                    .is<UpdateError::Unreachable>());
    EXPECT_TRUE(http_get(client, server.url("/f"), std::nullopt, std::nullopt));
}

TEST(FetchProxy, VariablesAreReadInTheirOrder) {
    TemporaryDirectory root;
    writeFile(root / "f", "x");
    TestHttpsServer server({root.path()});
    TestConnectProxy proxy;
    const std::string dead = "http://127.0.0.1:1";  // would fail if it were chosen
    const std::string target = "127.0.0.1:" + std::to_string(server.port());

    const struct {
        std::vector<std::pair<std::string, std::string>> variables;
        bool through_proxy;
    } cases[] = {
        {{}, false},
        {{{"ALL_PROXY", proxy.url()}, {"all_proxy", dead}, {"HTTPS_PROXY", dead}}, true},
        {{{"all_proxy", proxy.url()}, {"HTTPS_PROXY", dead}}, true},
        {{{"HTTPS_PROXY", proxy.url()}, {"https_proxy", dead}, {"HTTP_PROXY", dead}}, true},
        {{{"https_proxy", proxy.url()}, {"HTTP_PROXY", dead}}, true},
        {{{"HTTP_PROXY", proxy.url()}, {"http_proxy", dead}}, true},
        {{{"http_proxy", proxy.url()}}, true},
        {{{"ALL_PROXY", ""}, {"https_proxy", proxy.url()}}, true},
        {{{"ALL_PROXY", "not a proxy"}, {"HTTPS_PROXY", proxy.url()}}, true},
        {{{"ALL_PROXY", "not a proxy"}}, false},
        {{{"all_proxy", "ftp://127.0.0.1:1"}, {"http_proxy", proxy.url()}}, true},
        {{{"HTTPS_PROXY", "http://127.0.0.1:99999"}, {"https_proxy", proxy.url()}}, true},
        {{{"HTTPS_PROXY", dead}, {"NO_PROXY", "127.0.0.1"}}, false},
        {{{"HTTPS_PROXY", dead}, {"no_proxy", "localhost,127.0.0.1"}}, false},
        {{{"HTTPS_PROXY", proxy.url()},
          {"NO_PROXY", "elsewhere.example"},
          {"no_proxy", "127.0.0.1"}},
         true},
    };
    for (const auto& c : cases) {
        NoProxyEnvironment environment;
        for (const auto& [name, value] : c.variables)
            environment.environment().set(name, value);
        const auto before = proxy.connectTargets().size();
        const auto client = client_trusting(TestHttpsServer::rootCertificate());
        auto response = http_get(client, server.url("/f"), std::nullopt, std::nullopt);
        ASSERT_TRUE(response) << c.variables.size() << ": " << response.error().display();
        EXPECT_EQ(read_body_limited(std::move(response->body), 10), "x");
        const auto targets = proxy.connectTargets();
        if (c.through_proxy) {
            ASSERT_EQ(targets.size(), before + 1) << c.variables.front().first;
            EXPECT_EQ(targets.back(), target);
        } else {
            EXPECT_EQ(targets.size(), before);
        }
    }
}

TEST(FetchProxy, OnlyAUsableAddressIsTaken) {
    const struct {
        const char* value;
        bool usable;
    } cases[] = {
        {"http://127.0.0.1:3128", true},
        {"127.0.0.1:3128", true},
        {"proxy.example", true},
        {"http://proxy.example:8080/", true},
        {"HTTPS://proxy.example", true},
        {"socks://proxy.example", true},
        {"socks4://proxy.example:1080", true},
        {"socks4a://proxy.example", true},
        {"socks5://user:secret@proxy.example", true},
        {"socks5h://[::1]:1080", true},
        {"not a proxy", false},
        {"ftp://proxy.example", false},
        {"socks6://proxy.example", false},
        {"http://", false},
        {"http://:3128", false},
        {"http://proxy.example:99999", false},
        {"http://proxy.example:port", false},
        {"://proxy.example", false},
        {"http://proxy example", false},
    };
    for (const auto& c : cases) {
        NoProxyEnvironment environment;
        environment.environment().set("HTTPS_PROXY", c.value);
        const HttpsClient client({"", {}});
        EXPECT_EQ(client.proxy(), c.usable ? c.value : "") << c.value;
    }
}

TEST(FetchNginx, GzipEntityTagsAndRangesFromARealServer) {
    NoProxyEnvironment environment;
    TemporaryDirectory root;
    writeFile(root / "manifest.json", std::string(200'000, '{'));
    writeFile(root / "package.zip", pattern(100'000));
    pivora::test::TestNginx nginx({root.path()});
    const auto client = client_trusting(TestHttpsServer::rootCertificate());

    auto manifest = http_get(client, nginx.url("/manifest.json"), std::nullopt, std::nullopt);
    ASSERT_TRUE(manifest) << manifest.error().display();
    EXPECT_EQ(manifest->status, 200);
    ASSERT_TRUE(manifest->etag);
    EXPECT_EQ(read_body_limited(std::move(manifest->body), 200'000), std::string(200'000, '{'));

    auto revalidated = http_get(client, nginx.url("/manifest.json"), manifest->etag, std::nullopt);
    ASSERT_TRUE(revalidated);
    EXPECT_EQ(revalidated->status, 304);

    auto part = http_get(client, nginx.url("/package.zip"), std::nullopt, 99'000);
    ASSERT_TRUE(part);
    EXPECT_EQ(part->status, 206);
    EXPECT_EQ(read_body_limited(std::move(part->body), 1000), pattern(100'000).substr(99'000));
}

}  // namespace
}  // namespace brivane::update

/*
 * Checks the HTTPS peer with real requests, so that other tests can rely on how it serves,
 * compresses, identifies itself and records. Most tests start their own server over the files the
 * fixture writes, send requests with curl and compare the answers or the recorded log with known
 * content. tlsExchange() is used where the raw bytes matter. The later tests run the scripts
 * through ServerProcess directly, to see a failed start, a port already held and the exit status.
 */
#include "support/TestHttpsServer.hpp"

#include <gtest/gtest.h>

#include "support/RunProgram.hpp"
#include "support/SupportTestClients.hpp"
#include "support/TemporaryDirectory.hpp"

namespace pivora::test {
namespace {

// The i / 251 term keeps the bytes from repeating every 256 positions: byte 0 is 0, while byte 256
// is (1792 + 1) & 0xFF = 1. A range served from a wrong offset therefore shows up as different
// content.
std::string pattern(std::size_t size) {
    std::string bytes;
    for (std::size_t i = 0; i < size; ++i)
        bytes.push_back(static_cast<char>((i * 7 + i / 251) & 0xFF));
    return bytes;
}

class TestHttpsServerTest : public ::testing::Test {
  protected:
    TestHttpsServerTest() {
        writeFile(files_ / "root/m.json", manifest_);
        writeFile(files_ / "root/blob.bin", blob_);
        writeFile(files_ / "root/dir/nested.txt", "nested\n");
        // The secret lies beside the served root, within reach of a ".." path and of the link made
        // next.
        writeFile(files_ / "outside/secret", "secret\n");
        std::filesystem::create_symlink(files_ / "outside/secret", files_ / "root/escape");
    }

    std::filesystem::path root() const { return files_ / "root"; }

    TemporaryDirectory files_;
    // The run of 300 spaces makes the text compress well, which the gzip test needs when it
    // expects a smaller body.
    const std::string manifest_ = std::string(R"({"releases": [)") + std::string(300, ' ') + "]}";
    // The size of 5000 is repeated in the expected range and length headers below, so they must
    // change together.
    const std::string blob_ = pattern(5000);
};

TEST_F(TestHttpsServerTest, ServesFilesWithAStrongEtagPerContent) {
    TestHttpsServer server({root()});
    // The query must not affect which file is served; the same path without it is expected to give
    // the same tag further down.
    auto first = curl({server.url("/m.json?v=1.0.0&os=14")});
    ASSERT_EQ(first.exitStatus, 0) << first.error;
    EXPECT_EQ(first.status, 200);
    EXPECT_EQ(first.body, manifest_);
    EXPECT_EQ(first.header("Content-Length"), std::to_string(manifest_.size()));
    auto etag = first.header("ETag").value_or("");
    EXPECT_EQ(etag.size(), 34u);
    // The search starts after the opening quote, and the first character that is no hex digit must
    // be the closing quote at index 33. That leaves 32 digits in a tag of 34 characters.
    EXPECT_EQ(etag.find_first_not_of("0123456789abcdef", 1), 33u) << etag;
    EXPECT_EQ(etag.front(), '"');
    EXPECT_EQ(etag.back(), '"');

    EXPECT_EQ(curl({server.url("/m.json")}).header("ETag"), etag);
    EXPECT_NE(curl({server.url("/blob.bin")}).header("ETag"), etag);
    EXPECT_EQ(curl({server.url("/dir/nested.txt")}).body, "nested\n");

    // Sent raw so that body bytes wrongly following a HEAD answer would be seen. "Connection:
    // close" makes the server end the connection, which is what ends the read loop.
    auto head = tlsExchange(server.port(),
                            "HEAD /blob.bin HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    auto [headers, body] = splitHead(head.received);
    // rfind with position 0 looks only at the very start of the text.
    EXPECT_EQ(headers.rfind("HTTP/1.1 200 ", 0), 0u) << headers;
    EXPECT_NE(headers.find("\r\nContent-Length: 5000"), std::string::npos) << headers;
    EXPECT_EQ(body, "");
}

TEST_F(TestHttpsServerTest, NeverServesAnythingOutsideTheRoot) {
    TestHttpsServer server({root()});
    // The list covers a missing file, parent steps written plainly, percent-encoded and after a
    // real directory, the link that leads outside, and two directories.
    for (const char* path : {"/missing.json", "/../outside/secret", "/%2e%2e/outside/secret",
                             "/dir/../../outside/secret", "/escape", "/dir", "/"}) {
        SCOPED_TRACE(path);
        // Without --path-as-is curl would resolve the ".." steps itself, and the server would
        // never see them.
        auto result = curl({"--path-as-is", server.url(path)});
        EXPECT_EQ(result.exitStatus, 0) << result.error;
        EXPECT_EQ(result.status, 404);
        // This also fails if the error page repeats the requested path, as several of the paths
        // contain the word.
        EXPECT_EQ(result.body.find("secret"), std::string::npos);
    }
}

TEST_F(TestHttpsServerTest, AnswersIfNoneMatchWithNotModified) {
    TestHttpsServer server({root()});
    auto etag = *curl({server.url("/m.json")}).header("ETag");

    // The tag is sent back with its quotes, just as it was received.
    auto same = curl({"-H", "If-None-Match: " + etag, server.url("/m.json")});
    EXPECT_EQ(same.status, 304);
    EXPECT_EQ(same.header("ETag"), etag);
    EXPECT_EQ(same.body, "");

    auto other = curl({"-H", "If-None-Match: \"other\"", server.url("/m.json")});
    EXPECT_EQ(other.status, 200);
    EXPECT_EQ(other.body, manifest_);
}

TEST_F(TestHttpsServerTest, AnswersRangesFromAnOffset) {
    struct Case {
        const char* range;
        int status;
        const char* contentRange;
        std::string body;
    };
    // Positions count from 0 and both ends are included, so 10-19 is ten bytes. The last byte is
    // 4999: a range from there gives one byte, while 5000 is the first offset past the end and
    // gives 416 with only the total size.
    const Case cases[] = {
        {"bytes=1000-", 206, "bytes 1000-4999/5000", blob_.substr(1000)},
        {"bytes=4999-", 206, "bytes 4999-4999/5000", blob_.substr(4999)},
        {"bytes=0-", 206, "bytes 0-4999/5000", blob_},
        {"bytes=10-19", 206, "bytes 10-19/5000", blob_.substr(10, 10)},
        {"bytes=5000-", 416, "bytes */5000", ""},
        {"bytes=9999-", 416, "bytes */5000", ""},
    };
    TestHttpsServer server({root()});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.range);
        // Offering gzip must not change a range answer.
        auto result = curl({"-H", std::string("Range: ") + c.range, "-H", "Accept-Encoding: gzip",
                            server.url("/blob.bin")});
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.header("Content-Range"), c.contentRange);
        EXPECT_EQ(result.header("Content-Encoding"), std::nullopt);
        EXPECT_EQ(result.body, c.body);
    }
}

TEST_F(TestHttpsServerTest, GzipsOnlyWhenTheClientAsksAndItIsEnabled) {
    TestHttpsServer server({root()});
    // Setting the header by hand asks for gzip without having curl decode it, so the body here is
    // still compressed.
    auto raw = curl({"-H", "Accept-Encoding: gzip", server.url("/m.json")});
    EXPECT_EQ(raw.header("Content-Encoding"), "gzip");
    EXPECT_EQ(raw.header("Content-Length"), std::to_string(raw.body.size()));
    EXPECT_LT(raw.body.size(), manifest_.size());
    ASSERT_GE(raw.body.size(), 2u);
    // Every gzip stream starts with these two bytes.
    EXPECT_EQ(raw.body.substr(0, 2), "\x1f\x8b");

    // Here curl both asks and decodes, yet the header still shows how the body travelled.
    auto decoded = curl({"--compressed", server.url("/m.json")});
    EXPECT_EQ(decoded.header("Content-Encoding"), "gzip");
    EXPECT_EQ(decoded.body, manifest_);

    // "gzip;q=0" names gzip only to refuse it, so a server that merely searched for the word would
    // fail this case.
    for (const char* refused : {"identity", "gzip;q=0", "br"}) {
        SCOPED_TRACE(refused);
        auto plain =
            curl({"-H", std::string("Accept-Encoding: ") + refused, server.url("/m.json")});
        EXPECT_EQ(plain.header("Content-Encoding"), std::nullopt);
        EXPECT_EQ(plain.body, manifest_);
    }

    // Options are filled by position: the second value is gzip, the third otherRoot.
    TestHttpsServer withoutGzip({root(), false});
    auto plain = curl({"-H", "Accept-Encoding: gzip", withoutGzip.url("/m.json")});
    EXPECT_EQ(plain.header("Content-Encoding"), std::nullopt);
    EXPECT_EQ(plain.body, manifest_);
}

TEST_F(TestHttpsServerTest, CertificateVerifiesOnlyAgainstItsOwnRoot) {
    TestHttpsServer server({root()});
    // Gzip is left on; the second true selects the certificate issued by the other root.
    TestHttpsServer other({root(), true, true});
    struct Case {
        const TestHttpsServer* server;
        std::filesystem::path ca;
        bool accepted;
    };
    const Case cases[] = {
        {&server, TestHttpsServer::rootCertificate(), true},
        {&server, TestHttpsServer::otherRootCertificate(), false},
        {&other, TestHttpsServer::otherRootCertificate(), true},
        {&other, TestHttpsServer::rootCertificate(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.server->url("") + " with " + c.ca.filename().string());
        // The certificate has to be valid for the address and for the name, since clients may use
        // either.
        for (const auto& host : {std::string("127.0.0.1"), std::string("localhost")}) {
            auto url = "https://" + host + ":" + std::to_string(c.server->port()) + "/m.json";
            auto result = curl({url}, c.ca);
            // 60 is curl's status for a certificate it cannot verify, so a refused connection or a
            // time-out does not pass as a rejection.
            EXPECT_EQ(result.exitStatus, c.accepted ? 0 : 60) << result.error;
            if (c.accepted) {
                EXPECT_EQ(result.body, manifest_);
            }
        }
    }
}

TEST_F(TestHttpsServerTest, RecordsRequestsWithExactHeadersAndBody) {
    TestHttpsServer server({root()});
    // The length is given because the text holds a zero byte, where construction from a plain
    // literal would stop. The literal has 22 characters and 23 takes in its closing zero too, so
    // the body ends with a zero byte; a change to the text must change the number.
    std::string body = std::string("{\"code\":\"crash\"}\n\0\x01\x7f\x80\xff", 23);
    writeFile(files_ / "body.bin", body);
    // The body goes through a file because a program argument cannot hold a zero byte, and
    // --data-binary sends it without dropping line breaks. The single byte E9 in X-Latin is not
    // valid UTF-8, so it tests the way back from the log's latin-1 text.
    auto result = curl({"-X", "POST", "-H", "Content-Type: application/json", "-H",
                        "User-Agent: Pivora-Diag/1", "-H", "x-Lower-Case: Two  spaces", "-H",
                        "X-Latin: caf\xe9", "--data-binary", "@" + (files_ / "body.bin").string(),
                        server.url("/diag/v1/report?x=1")});
    ASSERT_EQ(result.exitStatus, 0) << result.error;
    EXPECT_EQ(result.status, 200);
    EXPECT_FALSE(result.body.empty());
    // A second request shows that the log keeps the order and that a request without a body gives
    // an empty one.
    curl({server.url("/m.json")});

    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    const auto& post = requests[0];
    EXPECT_EQ(post.method, "POST");
    EXPECT_EQ(post.target, "/diag/v1/report?x=1");
    EXPECT_EQ(post.body, body);
    EXPECT_EQ(post.header("content-type"), "application/json");
    EXPECT_EQ(post.header("USER-AGENT"), "Pivora-Diag/1");
    EXPECT_EQ(post.header("X-Latin"), "caf\xe9");
    EXPECT_EQ(post.header("Cookie"), std::nullopt);
    // The headers given to curl, in the order given and with their names as written.
    std::vector<std::string> names;
    // curl adds headers of its own, such as Host, so only the four given above are compared.
    for (const auto& [name, value] : post.headers)
        if (name == "Content-Type" || name == "User-Agent" || name == "x-Lower-Case" ||
            name == "X-Latin")
            names.push_back(name);
    const std::vector<std::string> expected{"Content-Type", "User-Agent", "x-Lower-Case",
                                            "X-Latin"};
    EXPECT_EQ(names, expected);
    EXPECT_EQ(post.header("Content-Length"), std::to_string(body.size()));
    // The name is looked up in another case than it was sent, and the two inner spaces must
    // survive.
    EXPECT_EQ(post.header("x-lower-case"), "Two  spaces");
    EXPECT_EQ(requests[1].method, "GET");
    EXPECT_EQ(requests[1].target, "/m.json");
    EXPECT_EQ(requests[1].body, "");

    server.clearRequests();
    EXPECT_TRUE(server.requests().empty());
    // -I makes curl send HEAD; this must be the only request visible after the clearing.
    curl({"-I", server.url("/blob.bin")});
    requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "HEAD");
}

TEST_F(TestHttpsServerTest, RefusesAMissingRootAndReportsAFailedStart) {
    // Both roots are refused by the constructor's own check, before a process is started.
    EXPECT_THROW(TestHttpsServer({files_ / "absent"}), std::runtime_error);
    EXPECT_THROW(TestHttpsServer({""}), std::runtime_error);

    TemporaryDirectory state;
    // Started without the wrapper, because its options offer no way to name a certificate that
    // does not exist.
    ServerProcess process(PIVORA_TEST_PYTHON3,
                          {PIVORA_TEST_SERVERS_DIR "/test_https_server.py", "--root",
                           root().string(), "--cert", (files_ / "no.pem").string(), "--key",
                           (files_ / "no.key").string(), "--state-dir", state.path().string()},
                          state / "server.log");
    try {
        process.waitForPortFile(state / "port");
        FAIL() << "a server without its certificate started";
    } catch (const std::runtime_error& error) {
        // The exception must name the missing file, so that a failed start can be understood from
        // the test output alone.
        EXPECT_NE(std::string(error.what()).find("no.pem"), std::string::npos) << error.what();
    }
}

// test-update-server, as the demo and the benchmarks run it: each takes a free port of its own
// and prints its URL, and a port given that another program holds is named, with what to do.
TEST_F(TestHttpsServerTest, TheScriptsServerTakesAFreePortOrNamesTheOneHeld) {
    const std::string prefix = "https://127.0.0.1:";
    TemporaryDirectory logs;
    ServerProcess python(PIVORA_TEST_UPDATE_SERVER, {"--root", root().string()}, logs / "python");
    ServerProcess nginx(PIVORA_TEST_UPDATE_SERVER, {"--root", root().string(), "--nginx"},
                        logs / "nginx");
    std::vector<std::string> ports;
    for (auto* server : {&python, &nginx}) {
        std::string line;
        // Each poll copies the log into line and ends only at a line break, so a half-written URL
        // is never parsed.
        server->waitUntil([&] { return (line = server->log()).ends_with("\n"); }, "its URL");
        ASSERT_TRUE(line.starts_with(prefix)) << line;
        ports.push_back(line.substr(prefix.size(), line.size() - prefix.size() - 1));
    }
    EXPECT_NE(ports[0], ports[1]);

    // Each entry pairs the extra arguments of one server kind with the advice its message must
    // contain.
    const std::pair<std::vector<std::string>, std::string> servers[] = {
        {{}, "leave out --port to listen on a free port"},
        {{"--nginx"}, "another program holds it: stop it, or leave the port to be chosen"}};
    for (const auto& [extra, advice] : servers) {
        // The first server is still running and holds ports[0], so both kinds must fail to listen
        // on it.
        std::vector<std::string> arguments{"--root", root().string(), "--port", ports[0]};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        const auto taken = runProgram(PIVORA_TEST_UPDATE_SERVER, arguments);
        EXPECT_EQ(taken.exitStatus, 1) << taken.standardError;
        // Nothing may be printed here, since a caller would take a line on standard output for the
        // URL of a running server.
        EXPECT_EQ(taken.standardOutput, "");
        EXPECT_NE(taken.standardError.find("cannot listen on 127.0.0.1:" + ports[0]),
                  std::string::npos)
            << taken.standardError;
        EXPECT_NE(taken.standardError.find(advice), std::string::npos) << taken.standardError;
    }
}

TEST(TestServerProcesses, ExitCleanlyOnSigterm) {
    TemporaryDirectory files, httpsState, proxyState;
    const auto tls = std::filesystem::path(PIVORA_TEST_FIXTURES_DIR) / "tls";
    ServerProcess https(PIVORA_TEST_PYTHON3,
                        {PIVORA_TEST_SERVERS_DIR "/test_https_server.py", "--root",
                         files.path().string(), "--cert", (tls / "server.pem").string(), "--key",
                         (tls / "server.key").string(), "--state-dir", httpsState.path().string()},
                        httpsState / "server.log");
    ServerProcess proxy(
        PIVORA_TEST_PYTHON3,
        {PIVORA_TEST_SERVERS_DIR "/connect_proxy.py", "--state-dir", proxyState.path().string()},
        proxyState / "server.log");
    // Both servers must be up before they are stopped; otherwise the signal could arrive while a
    // script is still starting, and the exit status would say nothing about a running server.
    auto port = https.waitForPortFile(httpsState / "port");
    proxy.waitForPortFile(proxyState / "port");
    // A connection kept open must not hold the server up.
    auto open = curl(
        {"-H", "Connection: keep-alive", "https://127.0.0.1:" + std::to_string(port) + "/missing"});
    EXPECT_EQ(open.status, 404);
    // The server's log is added to the failure message, as the exit status alone would not tell
    // why it ended badly.
    EXPECT_EQ(https.stop(), 0) << https.log();
    EXPECT_EQ(proxy.stop(), 0) << proxy.log();
    EXPECT_FALSE(https.running());
}

}  // namespace
}  // namespace pivora::test

// The HTTPS test peer (tests/servers/test_https_server.py) on a loopback port: serves the files
// of a directory, answers by rules the test sets, and records every request it receives.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/ServerProcess.hpp"
#include "support/TemporaryDirectory.hpp"

namespace pivora::test {

struct RecordedRequest {
    std::string method;
    std::string target;                                        // path with query
    std::vector<std::pair<std::string, std::string>> headers;  // in arrival order, names as sent
    std::string body;                                          // the exact bytes
    std::optional<std::string> header(std::string_view name) const;  // first match, any case
};

class TestHttpsServer {
  public:
    struct Options {
        std::filesystem::path root;  // documents served; required
        bool gzip = true;
        bool otherRoot = false;  // present the certificate of the unrelated root
        std::uint16_t port = 0;  // 0: one the system chooses
    };

    // Starts it and waits until it listens; throws std::runtime_error when it cannot.
    explicit TestHttpsServer(Options options);
    ~TestHttpsServer();  // stops it (SIGTERM, then SIGKILL) and waits
    TestHttpsServer(const TestHttpsServer&) = delete;
    TestHttpsServer& operator=(const TestHttpsServer&) = delete;

    std::uint16_t port() const { return port_; }
    std::string url(std::string_view path) const;         // "https://127.0.0.1:<port>" + path
    static std::filesystem::path rootCertificate();       // tests/fixtures/tls/root-ca.pem
    static std::filesystem::path otherRootCertificate();  // tests/fixtures/tls/other-root-ca.pem

    // Replaces the rules (a JSON array, see the server script) atomically; throws on failure.
    void setRules(const nlohmann::json& rules);
    // All requests so far (since clearRequests), in order; throws on an unreadable log.
    std::vector<RecordedRequest> requests() const;
    void clearRequests();

  private:
    TemporaryDirectory state_;
    std::unique_ptr<ServerProcess> process_;
    std::uint16_t port_ = 0;
    std::uintmax_t logOffset_ = 0;
};

// The environment variable from which the test builds of pv-updater take their server's port:
// whoever starts the server sets it for them.
inline constexpr const char* kTestUpdatePortVariable = "PIVORA_TEST_UPDATE_PORT";

// Turns one logged request (a line of requests.jsonl) back into bytes; used by the proxy too.
RecordedRequest recordedRequestFromJson(const nlohmann::json& entry);

}  // namespace pivora::test

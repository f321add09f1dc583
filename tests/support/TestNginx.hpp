// nginx as a real HTTPS peer on a loopback port: serves a directory with the test server
// certificate, ETags, ranges, and gzip for JSON and octet streams (.json files are JSON, .txt and
// .minisig plain text, everything else, packages included, an octet stream).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "support/ServerProcess.hpp"
#include "support/TemporaryDirectory.hpp"

namespace pivora::test {

class TestNginx {
  public:
    struct Options {
        std::filesystem::path root;  // documents served; required
        bool gzip = true;
        std::uint16_t port = 0;  // 0: a free one
    };

    // Starts nginx in the foreground and waits until it listens; throws std::runtime_error,
    // with nginx's log, when it cannot (a fixed port that is taken included).
    explicit TestNginx(Options options);
    ~TestNginx();  // stops it and waits
    TestNginx(const TestNginx&) = delete;
    TestNginx& operator=(const TestNginx&) = delete;

    std::uint16_t port() const { return port_; }
    std::string url(std::string_view path) const;  // "https://127.0.0.1:<port>" + path

  private:
    bool start(const Options& options);

    TemporaryDirectory prefix_;
    std::unique_ptr<ServerProcess> process_;
    std::uint16_t port_ = 0;
};

}  // namespace pivora::test

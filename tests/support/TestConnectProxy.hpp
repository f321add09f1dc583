// The CONNECT proxy (tests/servers/connect_proxy.py) on a loopback port: tunnels to any target
// and logs every request, so a test can tell which proxy a client picked.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "support/ServerProcess.hpp"
#include "support/TemporaryDirectory.hpp"
#include "support/TestHttpsServer.hpp"

namespace pivora::test {

class TestConnectProxy {
  public:
    TestConnectProxy();  // starts it and waits until it listens; throws std::runtime_error
    ~TestConnectProxy();
    TestConnectProxy(const TestConnectProxy&) = delete;
    TestConnectProxy& operator=(const TestConnectProxy&) = delete;

    std::uint16_t port() const { return port_; }
    std::string url() const;  // "http://127.0.0.1:<port>"
    // The "host:port" of every CONNECT so far, in order; throws on an unreadable log.
    std::vector<std::string> connectTargets() const;
    // Every request head so far (CONNECT or not), without bodies.
    std::vector<RecordedRequest> requests() const;

  private:
    TemporaryDirectory state_;
    std::unique_ptr<ServerProcess> process_;
    std::uint16_t port_ = 0;
};

}  // namespace pivora::test

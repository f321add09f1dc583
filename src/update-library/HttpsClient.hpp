// The one HTTPS client of a pv-updater run: its trusted roots, time limits and the proxy taken
// from the environment when it is built. Requests go through http_get (Fetch.hpp).
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace brivane::update {

inline constexpr std::string_view kUserAgent = "BrivaneUpdate/1";

class HttpsClient {
  public:
    struct Limits {
        std::chrono::milliseconds connect{15'000};  // resolution, TCP, proxy and TLS
        std::chrono::milliseconds headers{30'000};  // request sent until the headers are in
        std::chrono::milliseconds body{1'800'000};  // headers in until the body has ended
    };
    struct Options {
        std::string
            root_certificates;  // PEM; the only authorities trusted, for servers and proxies
        Limits limits;
    };

    // Reads the proxy variables now: the first of ALL_PROXY, all_proxy, HTTPS_PROXY,
    // https_proxy, HTTP_PROXY, http_proxy that holds a usable proxy address (scheme http, https,
    // socks, socks4, socks4a, socks5, socks5h or none; a host; a port in range), and the hosts
    // of NO_PROXY or no_proxy. Never fails; with no usable address requests go direct.
    explicit HttpsClient(Options options);

    const std::string& root_certificates() const { return options_.root_certificates; }
    const Limits& limits() const { return options_.limits; }
    const std::string& proxy() const { return proxy_; }        // empty: direct
    const std::string& no_proxy() const { return no_proxy_; }  // comma-separated hosts

  private:
    Options options_;
    std::string proxy_;
    std::string no_proxy_;
};

}  // namespace brivane::update

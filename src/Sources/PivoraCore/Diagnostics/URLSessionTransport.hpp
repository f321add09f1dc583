// Sends each problem report as one HTTPS POST in a session of its own: no cookies, no
// credentials, no connection kept, the system's roots as trust.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "PivoraCore/Diagnostics/DiagTransport.hpp"

namespace pivora {

class URLSessionTransport final : public DiagTransport {
  public:
    // Nothing unless `endpoint` begins with exactly "https://" and parses as a URL.
    static std::unique_ptr<URLSessionTransport> make(std::string_view endpoint);

    const std::string& url() const { return url_; }

    // POSTs `body` with "Content-Type: application/json" and "User-Agent: Pivora-Diag/1";
    // true for a 2xx answer within 10 s without data and 20 s in all, false for anything else.
    void send(std::string body, std::function<void(bool)> completion) override;

    // For tests only: trusts the roots in this PEM file besides the system's.
    void setAdditionalRootCertificatesForTesting(std::filesystem::path file);

  private:
    explicit URLSessionTransport(std::string url) : url_(std::move(url)) {}

    std::string url_;
    std::filesystem::path additionalRoots_;
};

}  // namespace pivora

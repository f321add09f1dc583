/*
 * Sends a report body as an HTTPS POST and reduces the outcome to true or false. The factory
 * checks the address once, so send can use the stored URL without checking again.
 */
#include "PivoraCore/Diagnostics/URLSessionTransport.hpp"

#include <chrono>

#include "PivoraPlatform/HttpSession.hpp"

namespace pivora {

std::unique_ptr<URLSessionTransport> URLSessionTransport::make(std::string_view endpoint) {
    if (!endpoint.starts_with("https://") || !platform::isValidUrl(endpoint)) return nullptr;
    // The constructor is private, which std::make_unique can't reach, hence the plain new.
    return std::unique_ptr<URLSessionTransport>(new URLSessionTransport(std::string(endpoint)));
}

void URLSessionTransport::send(std::string body, std::function<void(bool)> completion) {
    using namespace std::chrono_literals;
    platform::HttpPost request;
    request.url = url_;
    request.headers = {{"Content-Type", "application/json"}, {"User-Agent", "Pivora-Diag/1"}};
    request.body = std::move(body);
    request.idleTimeout = 10s;
    request.totalTimeout = 20s;
    request.additionalRootCertificates = additionalRoots_;
    platform::postEphemeral(std::move(request), [completion = std::move(completion)](
                                                    const platform::HttpResult& result) {
        // Both conditions are needed, as a request can end without an error and still be refused:
        // 204 gives true, 301 or 500 false.
        completion(result.error.empty() && result.status >= 200 && result.status <= 299);
    });
}

void URLSessionTransport::setAdditionalRootCertificatesForTesting(std::filesystem::path file) {
    additionalRoots_ = std::move(file);
}

}  // namespace pivora

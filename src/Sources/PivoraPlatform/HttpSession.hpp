// One HTTPS exchange in a session of its own: no cookie or credential store, no connection kept
// after it, the system's root certificates as trust.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pivora::platform {

struct HttpPost {
    std::string url;  // https only, and so is every redirect that is followed
    // The only headers the request sets itself (Host and Content-Length come with the protocol).
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::chrono::milliseconds idleTimeout{10'000};   // no data moving for this long ends it
    std::chrono::milliseconds totalTimeout{20'000};  // the whole exchange, redirects included
    // For tests: one PEM file of roots trusted besides the system's; empty for none.
    std::filesystem::path additionalRootCertificates;
};

struct HttpResult {
    int status = 0;     // status code of the final response; 0 when none came
    std::string error;  // empty when a whole response came; else what went wrong, in one line
};

// Whether the session's URL parser accepts `url` as an absolute URL with a host.
bool isValidUrl(std::string_view url);

// Starts the POST on a thread of its own and returns at once. `completion` runs exactly once,
// on that thread, with the final response's status or an error (refused, time-out, TLS, ...).
void postEphemeral(HttpPost request, std::function<void(HttpResult)> completion);

}  // namespace pivora::platform

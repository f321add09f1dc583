#include "update-library/HttpsClient.hpp"

#include <curl/curl.h>

#include <cstdlib>
#include <initializer_list>

namespace brivane::update {

namespace {

std::string first_set(std::initializer_list<const char*> names) {
    for (const char* name : names) {
        const char* value = std::getenv(name);
        if (value && *value) return value;
    }
    return {};
}

// libcurl must be initialised once, before any transfer thread exists; the client is built on
// the program's one thread before its first request.
void initialise_curl_once() {
    static const bool initialised = [] {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        return true;
    }();
    (void)initialised;
}

}  // namespace

HttpsClient::HttpsClient(Options options)
    : options_(std::move(options)),
      // Our own order: libcurl's would ignore HTTP_PROXY and prefer lower case.
      proxy_(first_set(
          {"ALL_PROXY", "all_proxy", "HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy"})),
      no_proxy_(first_set({"NO_PROXY", "no_proxy"})) {
    initialise_curl_once();
}

}  // namespace brivane::update

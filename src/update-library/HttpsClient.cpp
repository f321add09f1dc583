#include "update-library/HttpsClient.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <string_view>

namespace brivane::update {

namespace {

constexpr std::string_view kProxySchemes[] = {"http",    "https",  "socks",  "socks4",
                                              "socks4a", "socks5", "socks5h"};

std::string first_set(std::initializer_list<const char*> names,
                      bool (*usable)(const char*) = nullptr) {
    for (const char* name : names) {
        const char* value = std::getenv(name);
        if (value && *value && (!usable || usable(value))) return value;
    }
    return {};
}

struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// What libcurl itself accepts as a proxy: its URL syntax with the scheme guessed when missing,
// one of the proxy schemes it knows, a host and a port in range.
bool usable_proxy(const char* address) {
    std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
    if (!url || curl_url_set(url.get(), CURLUPART_URL, address,
                             CURLU_NON_SUPPORT_SCHEME | CURLU_GUESS_SCHEME) != CURLUE_OK)
        return false;
    char* scheme = nullptr;
    char* host = nullptr;
    const bool parts = curl_url_get(url.get(), CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
                       curl_url_get(url.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK;
    std::string lower = parts ? scheme : "";
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const bool usable = parts && *host != '\0' &&
                        std::find(std::begin(kProxySchemes), std::end(kProxySchemes), lower) !=
                            std::end(kProxySchemes);
    curl_free(scheme);
    curl_free(host);
    return usable;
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
      // Our own order: libcurl's would ignore HTTP_PROXY and prefer lower case. A value libcurl
      // could not use is passed over rather than failing every request.
      proxy_(first_set(
          {"ALL_PROXY", "all_proxy", "HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy"},
          usable_proxy)),
      no_proxy_(first_set({"NO_PROXY", "no_proxy"})) {
    initialise_curl_once();
}

}  // namespace brivane::update

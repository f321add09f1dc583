// The base URL of the test builds of pv-updater: the loopback test server, on the port that
// PIVORA_TEST_UPDATE_PORT names. Whoever starts the server (a test, the demo, a benchmark) lets it
// take a free port and passes that on, so no two runs on one machine need the same port. The rest
// of the URL is the build variant's own: PV_UPDATER_TEST_URL with "{port}" where the port goes.
// The product's pv-updater never links this file; its URL is fixed when it is built.
#include "update-library/BuiltinConfiguration.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace brivane::update::builtin {

namespace {

constexpr std::string_view kVariable = "PIVORA_TEST_UPDATE_PORT";
constexpr std::string_view kPortMark = "{port}";

bool is_port(const std::string& text) {
    if (text.empty() || text.size() > 5 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const int port = std::stoi(text);
    return port > 0 && port <= 65535;
}

std::string loopback_url() {
    const char* value = std::getenv(kVariable.data());
    const std::string port = value ? value : "";
    if (!is_port(port)) {
        std::fprintf(stderr,
                     "pv-updater (test build): %s must hold the port of the loopback test update "
                     "server (1-65535), not \"%s\"; the test-update-server program prints its URL "
                     "once it listens\n",
                     kVariable.data(), port.c_str());
        std::exit(2);
    }
    std::string url = PV_UPDATER_TEST_URL;
    url.replace(url.find(kPortMark), kPortMark.size(), port);
    return url;
}

}  // namespace

std::string_view base_url() {
    static const std::string url = loopback_url();
    return url;
}

}  // namespace brivane::update::builtin

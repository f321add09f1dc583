// pivora-session [--pid N] CMD [JSON members]: sends one request to a running application's
// headless session and prints its reply. Exit status 0 when the reply is ok, 1 when the
// application answered an error, 2 when no answer could be had.
#include <cstdio>
#include <exception>
#include <optional>
#include <string>

#include "PivoraPlatform/HeadlessSession.hpp"
#include "pivora-session/SessionClient.hpp"

namespace {

constexpr const char* kUsage =
    "usage: pivora-session [--pid N] CMD [JSON members]\n"
    "  e.g. pivora-session hid.value '\"ref\": 1, \"page\": 1, \"usage\": 56, \"value\": -1'\n"
    "       pivora-session menu.click '\"path\": [\"Diagnostics\", \"Open log folder\"]'\n";

int usage() {
    std::fputs(kUsage, stderr);
    return 2;
}

std::optional<int> parsePid(const std::string& text) {
    if (text.empty() || text.size() > 9 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    const int pid = std::stoi(text);
    return pid > 0 ? std::optional(pid) : std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
    int next = 1;
    std::optional<int> pid;
    if (next < argc && std::string(argv[next]) == "--pid") {
        if (next + 1 >= argc || !(pid = parsePid(argv[next + 1]))) return usage();
        next += 2;
    }
    if (next >= argc || argv[next][0] == '-') return usage();
    const std::string cmd = argv[next++];
    std::string members;
    for (; next < argc; ++next)
        members += std::string(members.empty() ? "" : " ") + argv[next];

    try {
        const auto request = pivora::tools::buildRequest(cmd, members);
        const auto socket =
            pivora::tools::chooseSocket(pivora::platform::HeadlessSession::directory(), pid);
        pivora::tools::ControlConnection connection(socket);
        const auto reply = connection.request(request.dump());
        std::printf("%s\n", reply.c_str());
        const auto parsed = nlohmann::json::parse(reply, nullptr, /*allow_exceptions=*/false);
        return parsed.is_object() && parsed.contains("ok") && parsed["ok"] == true ? 0 : 1;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "pivora-session: %s\n", error.what());
        return 2;
    }
}

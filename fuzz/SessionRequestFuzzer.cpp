// Arbitrary request lines through the headless session's command handling, as its control socket
// hands them over.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "PivoraPlatform/HeadlessSession.hpp"

namespace {

pivora::platform::HeadlessSession& fuzzedSession() {
    static auto* session = [] {
        static char pattern[] = "/tmp/pivora-fuzz-XXXXXX";
        const char* dir = mkdtemp(pattern);
        if (!dir) abort();
        setenv("HOME", dir, 1);
        setenv("PIVORA_SESSION_DIR", (std::string(dir) + "/session").c_str(), 1);
        return &pivora::platform::HeadlessSession::start();
    }();
    return *session;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto& session = fuzzedSession();
    session.performLine(std::string_view(reinterpret_cast<const char*>(data), size));
    // Devices would pile up over a long run.
    const auto state = session.state();
    for (const auto& device : state["devices"])
        session.removeDevice(device["ref"].get<std::int64_t>());
    return 0;
}

// Arbitrary request lines through the headless session's command handling, as its control socket
// hands them over: the line's nesting and JSON checks, then the request checks of each command.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "PivoraPlatform/HeadlessSession.hpp"

namespace {

std::string* sessionRoot = nullptr;  // removed at exit; leaked so that it outlives the session

pivora::platform::HeadlessSession& fuzzedSession() {
    static auto* session = [] {
        sessionRoot = new std::string(
            (std::filesystem::temp_directory_path() / "pivora-fuzz-XXXXXX").string());
        if (!mkdtemp(sessionRoot->data())) abort();
        setenv("HOME", sessionRoot->c_str(), 1);
        setenv("PIVORA_SESSION_DIR", (*sessionRoot + "/session").c_str(), 1);
        auto* started = &pivora::platform::HeadlessSession::start();
        atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(*sessionRoot, ignored);
        });
        return started;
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

// The session's system state as the services read and write it. While the session serves a
// request the file is read once and what was read (or written since) answers the rest of that
// request: opening the menu asks for both permissions and the login item. Between requests every
// read goes to the file, which other processes change.
#pragma once

#include <filesystem>
#include <optional>
#include <system_error>

#include "PivoraPlatform/linux/session/SystemState.hpp"

namespace pivora::platform {

class SessionSystemState {
  public:
    // The state in `directory`, or the one kept for the request being served.
    SystemState load(const std::filesystem::path& directory);
    // Writes the state; kept for the rest of the request when written, dropped when not, so that
    // the next read goes to the file as it stands.
    [[nodiscard]] std::error_code save(const std::filesystem::path& directory,
                                       const SystemState& state);

    // Around each request the session serves; requests served within one nest.
    void beginRequest() { ++requests_; }
    void endRequest();

  private:
    std::optional<SystemState> kept_;
    int requests_ = 0;
};

}  // namespace pivora::platform

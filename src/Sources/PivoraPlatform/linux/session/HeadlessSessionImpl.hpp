// The session's parts, for the platform services that stand on it.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "PivoraPlatform/HeadlessSession.hpp"
#include "PivoraPlatform/linux/session/ControlSocket.hpp"
#include "PivoraPlatform/linux/session/SessionAppServices.hpp"
#include "PivoraPlatform/linux/session/SessionHID.hpp"
#include "PivoraPlatform/linux/session/SessionIdle.hpp"
#include "PivoraPlatform/linux/session/SessionSystemState.hpp"
#include "PivoraPlatform/linux/session/SessionTaps.hpp"

namespace pivora::platform {

struct HeadlessSession::Impl {
    explicit Impl(std::filesystem::path dir)
        : directory(std::move(dir)), idle(RunLoop::main().now()) {}

    std::filesystem::path directory;
    std::filesystem::path socketPath;
    std::filesystem::path executableLink;
    SessionTaps taps;
    SessionHID hid;
    SessionIdle idle;
    SessionAppServices app;
    // Shared with the request being served, which outlives a session that a command ends.
    std::shared_ptr<SessionSystemState> system = std::make_shared<SessionSystemState>();
    std::map<std::string, CommandHandler> provided;  // menu, menu.click, quit, ...
    std::unique_ptr<ControlSocket> socket;
};

}  // namespace pivora::platform

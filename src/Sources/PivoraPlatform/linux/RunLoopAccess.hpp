// The event loop under a RunLoop, for the platform services that live on it (sockets, signals).
#pragma once

#include <asio/io_context.hpp>

#include "PivoraPlatform/RunLoop.hpp"

namespace pivora::platform {

struct RunLoopAccess {
    static asio::io_context& context(RunLoop& loop);
};

}  // namespace pivora::platform

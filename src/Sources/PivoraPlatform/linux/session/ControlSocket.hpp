// A Unix stream socket that answers one line with one line, for every client, on the main run
// loop: each connection reads a request, waits for the answer to be written, then reads the next.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace asio {
class io_context;
}

namespace pivora::platform {

class ControlSocket {
  public:
    // The reply to one request line (without line feeds).
    using Handler = std::function<std::string(std::string_view line)>;
    // The reply to a line longer than the limit, after which the connection is closed.
    using TooLong = std::function<std::string()>;

    // Listens at `path` (replacing a stale socket file there), mode 0600. Throws
    // std::system_error when the socket cannot be set up.
    ControlSocket(asio::io_context& io, std::filesystem::path path, std::size_t maxLine,
                  Handler handler, TooLong tooLong);
    // Closes the listener and every connection and removes the socket file.
    ~ControlSocket();
    ControlSocket(const ControlSocket&) = delete;
    ControlSocket& operator=(const ControlSocket&) = delete;

    struct Server;

  private:
    std::shared_ptr<Server> server_;  // connections hold it weakly
};

}  // namespace pivora::platform

// The client side of the headless session's control socket: finding a running application's
// socket, building a request from the command line, and one line out, one line back.
#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace pivora::tools {

// No application answers (yet): none runs in the directory, or the one asked for has ended. A
// caller that waits for an application tries again after this one.
class NoApplication : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// One connection to a control socket.
class ControlConnection {
  public:
    // Throws NoApplication when nothing listens on the socket (or it is gone), saying whether its
    // process has ended; std::runtime_error naming the socket for any other failure.
    explicit ControlConnection(const std::filesystem::path& socket);
    ~ControlConnection();
    ControlConnection(const ControlConnection&) = delete;
    ControlConnection& operator=(const ControlConnection&) = delete;

    // Sends `line` and a line feed and returns the reply line without its line feed. Throws
    // std::runtime_error when the connection fails or closes before a whole reply.
    std::string request(std::string_view line);
    // The raw halves of request(), same failures.
    void send(std::string_view bytes);
    std::string readLine();
    // No more requests; the server sees the end of the stream.
    void shutdownWriting();

  private:
    int fd_ = -1;
    std::string pending_;  // read beyond the last line
};

struct RunningApplication {
    int pid;
    std::filesystem::path socket;
};

// The applications with a control socket in `directory` whose process is alive, by pid; sockets
// left behind by ended processes are passed over.
std::vector<RunningApplication> runningApplications(const std::filesystem::path& directory);

// The socket of `pid`, or of the only running application when `pid` is absent. Throws
// NoApplication saying why when there is no such socket or none runs (telling an application that
// has ended from one that never ran there), std::runtime_error when several run.
std::filesystem::path chooseSocket(const std::filesystem::path& directory, std::optional<int> pid);

// {"cmd": cmd} with the members written as JSON text: either members ("ref": 1, "page": 1) or a
// whole object ({"ref": 1}); empty text adds none. Throws std::runtime_error for anything else.
nlohmann::json buildRequest(const std::string& cmd, const std::string& members);

}  // namespace pivora::tools

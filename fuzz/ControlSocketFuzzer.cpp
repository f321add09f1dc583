// The control socket's framing: a client writes bytes in pieces and reads what comes back. The
// first byte sets the line limit (0 to 63), the rest is what the client sends, a 0xFF byte
// marking where one write ends and the next begins. Whatever the pieces, the handler must get
// exactly the lines of the stream, each without its line feed and one carriage return before
// it, in order, and the client their replies; the first line past the limit gets the too-long
// reply and the connection is closed; a last line without a line feed is never handled.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <asio.hpp>

#include "PivoraPlatform/linux/session/ControlSocket.hpp"
#include "ScratchFiles.hpp"

using pivora::platform::ControlSocket;
using Socket = asio::local::stream_protocol::socket;

namespace {

constexpr const char* kTooLong = "too long";

std::string replyTo(std::size_t index, std::string_view line) {
    return "#" + std::to_string(index) + " " + std::to_string(line.size());
}

struct Server {
    asio::io_context io;
    std::string directory;
    std::size_t maxLine = 0;
    std::vector<std::string> lines;
    std::unique_ptr<ControlSocket> socket;

    Server() { directory = pivora::fuzz::makeScratchFolder("pivora-socket").string(); }

    // One socket for each line limit, made when first needed.
    void listen(std::size_t limit) {
        if (socket && maxLine == limit) return;
        socket.reset();
        maxLine = limit;
        socket = std::make_unique<ControlSocket>(
            io, path(), limit,
            [this](std::string_view line) {
                lines.emplace_back(line);
                return replyTo(lines.size() - 1, line);
            },
            [] { return std::string(kTooLong); });
    }
    std::filesystem::path path() const { return std::filesystem::path(directory) / "c.sock"; }

    // Runs whatever is ready, until nothing is.
    void settle() {
        while (io.poll() > 0) {
        }
    }

    static Server& server() {
        static auto* made = new Server();  // leaked: inputs use it until the process ends
        return *made;
    }
};

// What the server must make of the stream.
void expected(std::string_view stream, std::size_t maxLine, std::vector<std::string>& lines,
              std::string& replies) {
    for (;;) {
        const auto end = stream.find('\n');
        // The reader holds one byte more than the limit, for the line feed.
        if (end == std::string_view::npos || end > maxLine) {
            if (stream.size() > maxLine) replies += std::string(kTooLong) + "\n";
            return;
        }
        auto line = stream.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        replies += replyTo(lines.size(), line) + "\n";
        lines.emplace_back(line);
        stream.remove_prefix(end + 1);
    }
}

// Reads what has arrived; true once the server has closed the connection.
bool readReplies(Socket& client, std::string& replies) {
    char buffer[4096];
    for (;;) {
        asio::error_code error;
        const auto n = client.read_some(asio::buffer(buffer), error);
        replies.append(buffer, n);
        if (error == asio::error::would_block) return false;
        if (error) return true;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    auto& server = Server::server();
    server.listen(data[0] % 64);
    server.lines.clear();

    std::vector<std::string> pieces(1);
    for (std::size_t i = 1; i < size; ++i) {
        if (data[i] == 0xFF) {
            pieces.emplace_back();
        } else {
            pieces.back() += static_cast<char>(data[i]);
        }
    }

    Socket client(server.io);
    client.connect(asio::local::stream_protocol::endpoint(server.path().string()));
    client.non_blocking(true);
    std::string replies;
    bool closed = false;
    std::string stream;
    for (const auto& piece : pieces) {
        stream += piece;
        std::string_view left = piece;
        while (!left.empty() && !closed) {
            asio::error_code error;
            const auto n = client.write_some(asio::buffer(left.data(), left.size()), error);
            left.remove_prefix(n);
            if (error && error != asio::error::would_block) closed = true;
            server.settle();
            closed = readReplies(client, replies) || closed;
        }
        server.settle();
    }
    asio::error_code ignored;
    client.shutdown(Socket::shutdown_send, ignored);
    while (!closed) {
        server.settle();
        closed = readReplies(client, replies);
    }

    std::vector<std::string> lines;
    std::string wanted;
    expected(stream, server.maxLine, lines, wanted);
    if (server.lines != lines || replies != wanted) std::abort();
    return 0;
}

#include "PivoraPlatform/linux/session/ControlSocket.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <set>
#include <system_error>
#include <utility>

#include <asio.hpp>

namespace pivora::platform {

using Socket = asio::local::stream_protocol::socket;

struct ControlSocket::Server : std::enable_shared_from_this<ControlSocket::Server> {
    struct Connection;

    Server(asio::io_context& io, std::filesystem::path path, std::size_t maxLine, Handler handler,
           TooLong tooLong)
        : acceptor(io),
          retry(io),
          path(std::move(path)),
          maxLine(maxLine),
          handler(std::move(handler)),
          tooLong(std::move(tooLong)) {}

    void listen();
    void accept();
    void close();

    asio::local::stream_protocol::acceptor acceptor;
    asio::steady_timer retry;
    std::filesystem::path path;
    std::size_t maxLine;
    Handler handler;
    TooLong tooLong;
    std::set<std::shared_ptr<Connection>> connections;
    bool closed = false;
};

struct ControlSocket::Server::Connection : std::enable_shared_from_this<Connection> {
    Connection(Socket socket, const std::shared_ptr<Server>& server)
        : socket(std::move(socket)), server(server) {}

    void readNext() {
        auto owner = server.lock();
        if (!owner) return;
        // One byte beyond the limit for the line feed itself.
        asio::async_read_until(
            socket, asio::dynamic_buffer(input, owner->maxLine + 1), '\n',
            [self = shared_from_this()](const asio::error_code& error, std::size_t length) {
                self->received(error, length);
            });
    }

    void received(const asio::error_code& error, std::size_t length) {
        auto owner = server.lock();
        if (!owner || owner->closed) return;
        if (error == asio::error::not_found) {
            answer(owner->tooLong(), /*thenClose=*/true);
            return;
        }
        // A client that leaves mid-request, or any read failure, is forgotten with its bytes.
        if (error) return forget();
        std::string line = input.substr(0, length - 1);
        input.erase(0, length);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::string reply = owner->handler(line);
        // The handler may have ended the session, and with it the server.
        if (owner->closed) return;
        answer(std::move(reply), /*thenClose=*/false);
    }

    void answer(std::string reply, bool thenClose) {
        output = std::move(reply);
        output += '\n';
        asio::async_write(
            socket, asio::buffer(output),
            [self = shared_from_this(), thenClose](const asio::error_code& error, std::size_t) {
                if (error || thenClose) return self->forget();
                self->readNext();
            });
    }

    void forget() {
        asio::error_code ignored;
        socket.close(ignored);
        if (auto owner = server.lock()) owner->connections.erase(shared_from_this());
    }

    Socket socket;
    std::weak_ptr<Server> server;
    std::string input;
    std::string output;
};

void ControlSocket::Server::listen() {
    // Bound and listening under a hidden name first, then renamed into place: a client that sees
    // the socket's name can always connect.
    const auto staging = path.parent_path() / ("." + path.filename().string());
    ::unlink(staging.c_str());
    asio::local::stream_protocol::endpoint endpoint(staging.string());
    acceptor.open(endpoint.protocol());
    acceptor.bind(endpoint);
    const auto fail = [&](const char* what, const std::filesystem::path& about) {
        const int code = errno;
        ::unlink(staging.c_str());
        throw std::system_error(code, std::generic_category(), what + about.string());
    };
    // The directory is the user's own, so the socket is never reachable before this.
    if (::chmod(staging.c_str(), 0600) != 0) fail("chmod ", staging);
    acceptor.listen();
    // Replaces a socket left by an earlier process with this id.
    if (::rename(staging.c_str(), path.c_str()) != 0) fail("rename ", path);
    accept();
}

void ControlSocket::Server::accept() {
    acceptor.async_accept([weak = weak_from_this()](const asio::error_code& error, Socket socket) {
        auto self = weak.lock();
        if (!self || error == asio::error::operation_aborted) return;
        if (error) {
            // Out of descriptors, say: try again shortly rather than spin.
            self->retry.expires_after(std::chrono::milliseconds(100));
            self->retry.async_wait([weak](const asio::error_code& waited) {
                if (auto again = weak.lock(); again && !waited) again->accept();
            });
            return;
        }
        auto connection = std::make_shared<Connection>(std::move(socket), self);
        self->connections.insert(connection);
        connection->readNext();
        self->accept();
    });
}

void ControlSocket::Server::close() {
    closed = true;
    asio::error_code ignored;
    acceptor.close(ignored);
    retry.cancel();
    for (const auto& connection : connections)
        connection->socket.close(ignored);
    connections.clear();
    ::unlink(path.c_str());
}

ControlSocket::ControlSocket(asio::io_context& io, std::filesystem::path path, std::size_t maxLine,
                             Handler handler, TooLong tooLong)
    : server_(std::make_shared<Server>(io, std::move(path), maxLine, std::move(handler),
                                       std::move(tooLong))) {
    try {
        server_->listen();
    } catch (const std::system_error&) {
        server_->close();
        throw;
    }
}

ControlSocket::~ControlSocket() {
    // Cancelling the retry timer can throw; nothing could be done about it at this point.
    try {
        server_->close();
    } catch (const std::exception&) {
    }
}

}  // namespace pivora::platform

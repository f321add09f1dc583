/*
 * Finds the control socket of a running application and exchanges newline-terminated lines with
 * it. A caller first gets a path from chooseSocket, which pairs the pid in each socket's file name
 * with a check that the process still exists, then opens a ControlConnection on it and sends the
 * text of a request made by buildRequest. Replies pass through a buffer kept by the connection, so
 * bytes read past one line serve the next. Failures that waiting may cure are thrown as
 * NoApplication, the others as plain runtime errors, and callers rely on that difference.
 */
#include "pivora-session/SessionClient.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>

#include "PivoraPlatform/HeadlessSession.hpp"

namespace pivora::tools {

namespace {

// Reads errno, so call it before anything else can overwrite the failing call's code.
std::runtime_error systemFailure(const std::string& what) {
    return std::runtime_error(what + ": " + std::strerror(errno));
}

// Signal 0 delivers nothing and only tests whether the pid exists. EPERM means that it does, but
// that this user may not signal it.
bool isAlive(int pid) {
    return ::kill(pid, 0) == 0 || errno == EPERM;
}

// The pids whose sockets in `directory` were left by processes that have ended.
std::vector<int> endedApplications(const std::filesystem::path& directory) {
    std::vector<int> ended;
    std::error_code error;
    // With the error_code overload, a directory that cannot be opened gives an empty list instead
    // of an exception.
    for (const auto& entry : std::filesystem::directory_iterator(directory, error)) {
        const auto pid = platform::HeadlessSession::socketOwner(entry.path().filename().string());
        if (pid && !isAlive(*pid)) ended.push_back(*pid);
    }
    std::sort(ended.begin(), ended.end());
    return ended;
}

// For example, 12 and 40 become "12, 40".
std::string pidList(const std::vector<int>& pids) {
    std::string text;
    for (const int pid : pids)
        text += (text.empty() ? "" : ", ") + std::to_string(pid);
    return text;
}

// Why nothing listens on `socket`, a control socket whose file name gives its process.
std::string unanswered(const std::filesystem::path& socket) {
    const auto pid = platform::HeadlessSession::socketOwner(socket.filename().string());
    const auto where = socket.parent_path().string();
    if (!pid) return "nothing answers on " + socket.string();
    // Existence is tested before liveness, so a pid without a socket here is not reported as an
    // application that left one behind.
    if (!std::filesystem::exists(socket))
        return "no application with pid " + std::to_string(*pid) + " has a control socket in " +
               where;
    if (!isAlive(*pid))
        return "the application with pid " + std::to_string(*pid) +
               " has ended; its control socket was left behind in " + where;
    return "nothing answers on " + socket.string() +
           ": the application that made it has ended, and pid " + std::to_string(*pid) +
           " now belongs to another process";
}

}  // namespace

ControlConnection::ControlConnection(const std::filesystem::path& socket) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const auto path = socket.string();
    // The >= keeps one byte for the terminating NUL, which the memcpy below copies along with the
    // path.
    if (path.size() >= sizeof address.sun_path)
        throw std::runtime_error("socket path too long: " + path);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) throw systemFailure("socket");
    if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        // close() may change errno, so the code is saved first. The descriptor is closed here
        // because the destructor does not run when a constructor throws.
        const int code = errno;
        ::close(fd_);
        if (code == ECONNREFUSED || code == ENOENT) throw NoApplication(unanswered(socket));
        errno = code;
        throw systemFailure("cannot connect to " + path);
    }
}

ControlConnection::~ControlConnection() {
    ::close(fd_);
}

// The line must hold no line feed of its own, or the server would see two requests.
std::string ControlConnection::request(std::string_view line) {
    std::string bytes(line);
    bytes += '\n';
    send(bytes);
    return readLine();
}

void ControlConnection::send(std::string_view bytes) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL: a server that went away is an error here, not a SIGPIPE.
        const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw systemFailure("cannot send the request");
        }
        // A stream socket may accept only part of the bytes, so the loop goes on with the rest.
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

std::string ControlConnection::readLine() {
    for (;;) {
        // The buffer is searched before reading, because an earlier read may already have brought
        // this line; reading first could block for data that never comes.
        if (auto end = pending_.find('\n'); end != std::string::npos) {
            auto line = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            return line;
        }
        char buffer[65536];
        const ssize_t n = ::read(fd_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw systemFailure("cannot read the reply");
        // The stream ended before a line feed, so a partial line in pending_ counts as no reply.
        if (n == 0)
            throw std::runtime_error("the application closed the connection without a reply");
        pending_.append(buffer, static_cast<std::size_t>(n));
    }
}

// Only the sending half closes, so replies can still be read afterwards.
void ControlConnection::shutdownWriting() {
    ::shutdown(fd_, SHUT_WR);
}

std::vector<RunningApplication> runningApplications(const std::filesystem::path& directory) {
    std::vector<RunningApplication> running;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(directory, error)) {
        const auto pid = platform::HeadlessSession::socketOwner(entry.path().filename().string());
        if (pid && isAlive(*pid)) running.push_back({*pid, entry.path()});
    }
    // Directory iteration has no defined order.
    std::sort(running.begin(), running.end(),
              [](const auto& a, const auto& b) { return a.pid < b.pid; });
    return running;
}

std::filesystem::path chooseSocket(const std::filesystem::path& directory, std::optional<int> pid) {
    if (pid) {
        auto socket = directory / platform::HeadlessSession::socketName(*pid);
        // A socket file outlives a process that did not remove it, so both the file and its
        // process are checked.
        if (!std::filesystem::exists(socket) || !isAlive(*pid))
            throw NoApplication(unanswered(socket));
        return socket;
    }
    const auto running = runningApplications(directory);
    if (running.empty()) {
        const auto ended = endedApplications(directory);
        if (ended.empty())
            throw NoApplication("no application is running in " + directory.string());
        throw NoApplication("no application is running in " + directory.string() + ": " +
                            (ended.size() == 1 ? "pid " : "pids ") + pidList(ended) +
                            (ended.size() == 1 ? " has" : " have") +
                            " ended and left a control socket behind");
    }
    // Not a NoApplication: waiting would not settle which one is meant, so the caller stops at
    // once.
    if (running.size() > 1) {
        std::vector<int> pids;
        pids.reserve(running.size());
        for (const auto& application : running)
            pids.push_back(application.pid);
        throw std::runtime_error("several applications are running (pids " + pidList(pids) +
                                 "); choose one with --pid");
    }
    return running.front().socket;
}

nlohmann::json buildRequest(const std::string& cmd, const std::string& members) {
    const auto start = members.find_first_not_of(" \t\r\n");
    nlohmann::json request = nlohmann::json::object();
    if (start != std::string::npos) {
        // Bare members get braces: "ref": 1 becomes {"ref": 1}. Text that already starts with a
        // brace is parsed as it stands.
        const auto text = members[start] == '{' ? members : "{" + members + "}";
        request = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
        // With exceptions off, a failed parse yields a discarded value, which is not an object, so
        // this one test covers bad syntax too.
        if (!request.is_object()) throw std::runtime_error("the members are not JSON: " + members);
    }
    // Without this check the assignment below would silently replace a cmd given among the
    // members.
    if (request.contains("cmd")) throw std::runtime_error("give the command only once");
    request["cmd"] = cmd;
    return request;
}

}  // namespace pivora::tools

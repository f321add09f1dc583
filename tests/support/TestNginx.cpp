#include "support/TestNginx.hpp"

#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

#include "support/TemporaryDirectory.hpp"

namespace pivora::test {

namespace {

const std::filesystem::path kTlsDir = std::filesystem::path(PIVORA_TEST_FIXTURES_DIR) / "tls";

// A port that was free a moment ago; nginx may still lose it to another process, which start()
// notices and retries.
std::uint16_t freeLoopbackPort() {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("TestNginx: socket failed");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        close(fd);
        throw std::runtime_error("TestNginx: cannot find a free port");
    }
    close(fd);
    return ntohs(address.sin_port);
}

// Run as root, nginx would hand its workers to "nobody", who cannot read the private temporary
// directories; they keep the invoking user instead.
std::string userDirective() {
    if (geteuid() != 0) return {};
    const passwd* user = getpwuid(geteuid());
    const group* primary = user ? getgrgid(user->pw_gid) : nullptr;
    if (!user || !primary) return {};
    return "user " + std::string(user->pw_name) + " " + primary->gr_name + ";\n";
}

std::string configuration(const std::filesystem::path& prefix, const std::filesystem::path& root,
                          std::uint16_t port, bool gzip) {
    auto p = [&](const char* name) { return (prefix / name).string(); };
    return userDirective() +
           "worker_processes 1;\n"
           "pid " +
           p("nginx.pid") +
           ";\n"
           "error_log " +
           p("error.log") +
           " info;\n"
           "events { worker_connections 64; }\n"
           "http {\n"
           "    access_log " +
           p("access.log") +
           ";\n"
           "    client_body_temp_path " +
           p("client_body") +
           ";\n"
           "    proxy_temp_path " +
           p("proxy") +
           ";\n"
           "    fastcgi_temp_path " +
           p("fastcgi") +
           ";\n"
           "    uwsgi_temp_path " +
           p("uwsgi") +
           ";\n"
           "    scgi_temp_path " +
           p("scgi") +
           ";\n"
           "    types {\n"
           "        application/json json;\n"
           "        text/plain txt minisig;\n"
           "    }\n"
           "    default_type application/octet-stream;\n"
           "    etag on;\n"
           "    gzip " +
           (gzip ? "on" : "off") +
           ";\n"
           "    gzip_types application/json application/octet-stream;\n"
           "    gzip_min_length 16;\n"
           "    gzip_vary on;\n"
           "    server {\n"
           "        listen 127.0.0.1:" +
           std::to_string(port) +
           " ssl;\n"
           "        ssl_certificate " +
           (kTlsDir / "server.pem").string() +
           ";\n"
           "        ssl_certificate_key " +
           (kTlsDir / "server.key").string() +
           ";\n"
           "        root " +
           root.string() +
           ";\n"
           "        location / { }\n"
           "    }\n"
           "}\n";
}

}  // namespace

TestNginx::TestNginx(Options options) {
    if (options.root.empty() || !std::filesystem::is_directory(options.root))
        throw std::runtime_error("TestNginx: root is not a directory: " + options.root.string());
    options.root = std::filesystem::absolute(options.root);
    // Only a port chosen here can be exchanged for another when it turns out to be taken.
    const int attempts = options.port == 0 ? 5 : 1;
    for (int attempt = 0; attempt < attempts; ++attempt)
        if (start(options)) return;
    const auto advice = options.port != 0
                            ? "another program holds it: stop it, or leave the port to be chosen"
                            : "after " + std::to_string(attempts) + " attempts";
    throw std::runtime_error("TestNginx: cannot listen on 127.0.0.1:" + std::to_string(port_) +
                             ": " + advice + "; its log:\n" + process_->log());
}

TestNginx::~TestNginx() = default;

bool TestNginx::start(const Options& options) {
    process_.reset();
    std::filesystem::remove(prefix_ / "nginx.pid");
    std::filesystem::remove(prefix_ / "error.log");
    port_ = options.port != 0 ? options.port : freeLoopbackPort();
    writeFile(prefix_ / "nginx.conf",
              configuration(prefix_.path(), options.root, port_, options.gzip));
    process_ = std::make_unique<ServerProcess>(
        PIVORA_TEST_NGINX,
        std::vector<std::string>{"-p", prefix_.path().string() + "/", "-c",
                                 (prefix_ / "nginx.conf").string(), "-e",
                                 (prefix_ / "error.log").string(), "-g", "daemon off;"},
        prefix_ / "server.log");
    // nginx writes its pid file only once its sockets are listening.
    auto pidFile = prefix_ / "nginx.pid";
    std::string expected = std::to_string(process_->pid());
    try {
        process_->waitUntil(
            [&] {
                try {
                    auto text = readFile(pidFile);
                    return text.substr(0, text.find('\n')) == expected;
                } catch (const std::exception&) {
                    return false;
                }
            },
            "nginx");
    } catch (const std::runtime_error&) {
        std::string errors;
        try {
            errors = readFile(prefix_ / "error.log");
        } catch (const std::exception&) {
        }
        if (errors.find("Address already in use") != std::string::npos) return false;
        throw std::runtime_error("TestNginx: nginx did not start; its log:\n" + process_->log() +
                                 errors);
    }
    return true;
}

std::string TestNginx::url(std::string_view path) const {
    return "https://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

}  // namespace pivora::test

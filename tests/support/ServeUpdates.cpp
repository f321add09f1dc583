// test-update-server: the test update server on loopback, for scripts (the demo, benchmarks).
//
//     test-update-server --root DIR [--port N] [--nginx] [--no-gzip]
//
// Serves DIR with the test certificate through TestHttpsServer (or nginx with --nginx) on
// 127.0.0.1, port N (default: a free one), prints the server's URL on a line of its own once it
// listens, and runs until SIGTERM or SIGINT. The test builds of pv-updater ask the server whose
// port they find in PIVORA_TEST_UPDATE_PORT.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>

#include "support/TestHttpsServer.hpp"
#include "support/TestNginx.hpp"

namespace {

int usage(const std::string& problem) {
    std::fprintf(stderr,
                 "test-update-server: %s\n"
                 "usage: test-update-server --root DIR [--port N] [--nginx] [--no-gzip]\n",
                 problem.c_str());
    return 64;
}

}  // namespace

int main(int argc, char** argv) {
    std::filesystem::path root;
    unsigned long port = 0;
    bool nginx = false;
    bool gzip = true;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--root" && i + 1 < argc) {
            root = argv[++i];
        } else if (arg == "--port" && i + 1 < argc) {
            const std::string text = argv[++i];
            port = text.find_first_not_of("0123456789") == std::string::npos && text.size() <= 5
                       ? std::strtoul(text.c_str(), nullptr, 10)
                       : 0;
            if (port == 0 || port > 65535)
                return usage("--port must be a number from 1 to 65535, not \"" + text + "\"");
        } else if (arg == "--nginx") {
            nginx = true;
        } else if (arg == "--no-gzip") {
            gzip = false;
        } else {
            return usage("unknown or incomplete argument \"" + arg + "\"");
        }
    }
    if (root.empty()) return usage("--root DIR is required");

    // Blocked before the server starts, so the signal ends the wait below; the server's own
    // process starts with every signal unblocked.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);

    try {
        const auto chosen = static_cast<std::uint16_t>(port);
        std::unique_ptr<pivora::test::TestHttpsServer> https;
        std::unique_ptr<pivora::test::TestNginx> server;
        std::string url;
        if (nginx) {
            server = std::make_unique<pivora::test::TestNginx>(
                pivora::test::TestNginx::Options{root, gzip, chosen});
            url = server->url("");
        } else {
            https = std::make_unique<pivora::test::TestHttpsServer>(
                pivora::test::TestHttpsServer::Options{root, gzip, false, chosen});
            url = https->url("");
        }
        std::printf("%s\n", url.c_str());
        std::fflush(stdout);
        int received = 0;
        sigwait(&stop, &received);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "test-update-server: %s\n", error.what());
        return 1;
    }
    return 0;
}

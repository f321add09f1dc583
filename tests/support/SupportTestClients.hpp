// Clients for the tests of the test peers: the curl program, a raw TLS exchange that shows the
// bytes exactly as sent, and the digests the fixtures claim.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/TestHttpsServer.hpp"

namespace pivora::test {

struct CurlResult {
    int exitStatus = -1;  // curl's own: 0, 28 (time-out), 52 (empty reply), 60 (certificate) ...
    int status = 0;       // HTTP status of the last response, 0 when none arrived
    std::vector<std::pair<std::string, std::string>> headers;  // of the last response
    std::string body;
    std::string error;  // curl's standard error
    std::optional<std::string> header(std::string_view name) const;
};

// Runs curl with `arguments` (the URL among them), trusting only `caFile`.
CurlResult curl(const std::vector<std::string>& arguments,
                const std::filesystem::path& caFile = TestHttpsServer::rootCertificate());

struct TlsExchange {
    std::string received;        // every byte until the peer stopped
    bool closedCleanly = false;  // the peer ended with a TLS close_notify
};

// Sends `request` verbatim over TLS to 127.0.0.1:`port` (verified against the test root) and
// reads until the connection ends; throws when the handshake fails.
TlsExchange tlsExchange(std::uint16_t port, std::string_view request);

// The head and body of a raw HTTP answer, split at the first blank line.
std::pair<std::string, std::string> splitHead(const std::string& answer);

std::string sha256Hex(std::string_view bytes);
// The two signature-algorithm bytes of a .minisig text ("ED" or "Ed"); empty when unreadable.
std::string signatureAlgorithm(const std::string& minisig);

}  // namespace pivora::test

/*
 * Gives the tests two separate ways to talk to a server, and small decoders for judging what comes
 * back. curl() runs the external program with headers and body sent to files in a scratch
 * directory, then gathers them into one result, so a failed transfer comes back as data to check.
 * tlsExchange() goes through OpenSSL directly and keeps the raw bytes, which splitHead() can cut
 * into head and body. The functions share no state, and each call sets up and releases what it
 * needs.
 */
#include "support/SupportTestClients.hpp"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <sstream>
#include <stdexcept>

#include "support/RunProgram.hpp"
#include "support/TemporaryDirectory.hpp"

namespace pivora::test {

namespace {

bool equalIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               // The casts matter because tolower accepts only unsigned char values and EOF; a
               // byte such as 0xE9 is negative where char is signed.
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// The header block of the last response in a curl -D dump (redirects, 100 Continue and proxy
// CONNECT replies come before it).
std::vector<std::pair<std::string, std::string>> lastHeaderBlock(const std::string& dump) {
    std::vector<std::pair<std::string, std::string>> headers;
    std::istringstream lines(dump);
    std::string line;
    while (std::getline(lines, line)) {
        // getline removes only the "\n" of each CRLF, so the "\r" would otherwise stay at the end
        // of the value.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind("HTTP/", 0) == 0) {
            // Each status line starts a new response, so a proxy's "HTTP/1.1 200" block is dropped
            // once the server's own status line follows.
            headers.clear();
        } else if (auto colon = line.find(':'); colon != std::string::npos) {
            auto value = line.substr(colon + 1);
            // For a value of nothing but spaces the search gives npos, and erase then empties the
            // string.
            value.erase(0, value.find_first_not_of(' '));
            headers.emplace_back(line.substr(0, colon), value);
        }
    }
    return headers;
}

}  // namespace

std::optional<std::string> CurlResult::header(std::string_view name) const {
    for (const auto& [key, value] : headers)
        if (equalIgnoringCase(key, name)) return value;
    return std::nullopt;
}

CurlResult curl(const std::vector<std::string>& arguments, const std::filesystem::path& caFile) {
    TemporaryDirectory scratch;
    // With headers and body going to files, standard output holds only the status code written by
    // -w. -sS hides the progress meter but keeps error messages.
    std::vector<std::string> all{"-sS",
                                 "--cacert",
                                 caFile.string(),
                                 "-D",
                                 (scratch / "headers").string(),
                                 "-o",
                                 (scratch / "body").string(),
                                 "-w",
                                 "%{http_code}"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    auto run = runProgram(PIVORA_TEST_CURL, all);
    CurlResult result;
    result.exitStatus = run.exitStatus;
    // curl writes 000 when no response arrived, which becomes 0.
    result.status = std::atoi(run.standardOutput.c_str());
    result.error = run.standardError;
    // A run that fails early may leave either file uncreated; the matching field then stays empty.
    if (std::filesystem::exists(scratch / "headers"))
        result.headers = lastHeaderBlock(readFile(scratch / "headers"));
    if (std::filesystem::exists(scratch / "body")) result.body = readFile(scratch / "body");
    return result;
}

TlsExchange tlsExchange(std::uint16_t port, std::string_view request) {
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context(SSL_CTX_new(TLS_client_method()),
                                                              SSL_CTX_free);
    if (!context || SSL_CTX_load_verify_locations(
                        context.get(), TestHttpsServer::rootCertificate().c_str(), nullptr) != 1)
        throw std::runtime_error("tlsExchange: cannot set up TLS");
    // A client context does not verify by default, so without this the handshake would succeed
    // with any certificate.
    SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER, nullptr);

    std::unique_ptr<BIO, decltype(&BIO_free_all)> bio(BIO_new_ssl_connect(context.get()),
                                                      BIO_free_all);
    // The SSL object belongs to the BIO chain and is freed with it; it must not be freed here.
    SSL* ssl = nullptr;
    BIO_get_ssl(bio.get(), &ssl);
    // Server name indication does not allow IP addresses, so it carries "localhost", while the
    // certificate is checked against the address actually dialled.
    SSL_set_tlsext_host_name(ssl, "localhost");
    SSL_set1_host(ssl, "127.0.0.1");
    std::string address = "127.0.0.1:" + std::to_string(port);
    BIO_set_conn_hostname(bio.get(), address.c_str());
    if (BIO_do_connect(bio.get()) <= 0 || BIO_do_handshake(bio.get()) <= 0)
        throw std::runtime_error("tlsExchange: cannot connect to " + address);
    // A stalled peer must not hang the test run.
    timeval limit{30, 0};
    // The socket exists only once the connection is made, so the limit is set here and governs the
    // reads below.
    setsockopt(SSL_get_fd(ssl), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);

    if (BIO_write(bio.get(), request.data(), static_cast<int>(request.size())) !=
        static_cast<int>(request.size()))
        throw std::runtime_error("tlsExchange: cannot send the request");

    TlsExchange exchange;
    char buffer[16384];
    for (;;) {
        int n = SSL_read(ssl, buffer, sizeof buffer);
        if (n > 0) {
            exchange.received.append(buffer, static_cast<std::size_t>(n));
            continue;
        }
        // Only a close_notify counts as a clean end. A reset, a bare disconnect or the time-out
        // leaves this false, and the bytes received so far are still returned.
        exchange.closedCleanly = SSL_get_error(ssl, n) == SSL_ERROR_ZERO_RETURN;
        break;
    }
    return exchange;
}

std::pair<std::string, std::string> splitHead(const std::string& answer) {
    auto end = answer.find("\r\n\r\n");
    // Without a blank line the whole answer counts as head. Otherwise the four separator bytes
    // belong to neither part: "A\r\n\r\nB" gives "A" and "B".
    if (end == std::string::npos) return {answer, {}};
    return {answer.substr(0, end), answer.substr(end + 4)};
}

std::string sha256Hex(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    static const char* hex = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        // High half first: the byte 0x1f becomes "1" then "f", so the 32-byte digest gives 64
        // characters.
        text.push_back(hex[digest[i] >> 4]);
        text.push_back(hex[digest[i] & 0xF]);
    }
    return text;
}

std::string signatureAlgorithm(const std::string& minisig) {
    std::istringstream lines(minisig);
    std::string comment, encoded;
    if (!std::getline(lines, comment) || !std::getline(lines, encoded)) return {};
    if (!encoded.empty() && encoded.back() == '\r') encoded.pop_back();
    std::string decoded(encoded.size(), '\0');
    int length = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(decoded.data()),
                                 reinterpret_cast<const unsigned char*>(encoded.data()),
                                 static_cast<int>(encoded.size()));
    if (length < 2) return {};
    return decoded.substr(0, 2);
}

}  // namespace pivora::test

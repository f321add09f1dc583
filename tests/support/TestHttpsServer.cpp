/*
 * Starts the HTTPS server script as a child process and exchanges files with it in a private state
 * directory: the port file and request log come from the script, and the rules file goes to it.
 * The constructor returns only once the port is known, so url() is usable from then on. requests()
 * reads the log from logOffset_ onwards and turns each entry back into bytes, while
 * clearRequests() moves that offset and leaves the log as it is.
 */
#include "support/TestHttpsServer.hpp"

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace pivora::test {

namespace {

const std::filesystem::path kTlsDir = std::filesystem::path(PIVORA_TEST_FIXTURES_DIR) / "tls";

bool equalIgnoringCase(std::string_view a, std::string_view b) {
    // The size check must come first, because this form of std::equal reads as many characters
    // from b as a has.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// The log holds bytes as latin-1 text: each code point below 256 is one byte.
std::string bytesFromLatin1(const std::string& utf8) {
    std::string bytes;
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        auto c = static_cast<unsigned char>(utf8[i]);
        if (c < 0x80) {
            bytes.push_back(static_cast<char>(c));
        } else if ((c & 0xE0) == 0xC0 && i + 1 < utf8.size()) {
            // Joins the low five bits of the first byte with the low six of the second: C3 A9
            // gives (3 << 6) | 0x29 = 0xE9.
            unsigned value = ((c & 0x1Fu) << 6) | (static_cast<unsigned char>(utf8[++i]) & 0x3Fu);
            // Two-byte sequences reach up to 0x7FF, so C4 80, which is 0x100, is refused here.
            if (value > 0xFF) throw std::runtime_error("request log: not latin-1 text");
            bytes.push_back(static_cast<char>(value));
        } else {
            // Reached for longer sequences, for a continuation byte without its lead and for a
            // sequence cut off by the end.
            throw std::runtime_error("request log: not latin-1 text");
        }
    }
    return bytes;
}

// The server re-reads its rules on every request, so it must never see half a file.
void writeFileAtomically(const std::filesystem::path& path, std::string_view bytes) {
    auto temporary = path;
    // The temporary file sits in the same directory, so the rename stays within one file system
    // and replaces the old rules in one step.
    temporary += ".tmp";
    writeFile(temporary, bytes);
    std::filesystem::rename(temporary, path);
}

}  // namespace

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
    for (const auto& [key, value] : headers)
        if (equalIgnoringCase(key, name)) return value;
    return std::nullopt;
}

RecordedRequest recordedRequestFromJson(const nlohmann::json& entry) {
    RecordedRequest request;
    // at() throws when a key is absent, so an incomplete entry fails the test; only the body may
    // be left out, and it is then empty.
    request.method = entry.at("method").get<std::string>();
    request.target = entry.at("target").get<std::string>();
    for (const auto& pair : entry.at("headers"))
        request.headers.emplace_back(bytesFromLatin1(pair.at(0).get<std::string>()),
                                     bytesFromLatin1(pair.at(1).get<std::string>()));
    if (entry.contains("body")) request.body = bytesFromLatin1(entry["body"].get<std::string>());
    return request;
}

TestHttpsServer::TestHttpsServer(Options options) {
    if (options.root.empty() || !std::filesystem::is_directory(options.root))
        throw std::runtime_error("TestHttpsServer: root is not a directory: " +
                                 options.root.string());
    // Selects the key pair as a whole, since certificate and key must match: "server.pem" with
    // "server.key", or both with "other-" in front.
    std::string prefix = options.otherRoot ? "other-" : "";
    std::vector<std::string> arguments{
        PIVORA_TEST_SERVERS_DIR "/test_https_server.py",
        "--root",
        options.root.string(),
        "--cert",
        (kTlsDir / (prefix + "server.pem")).string(),
        "--key",
        (kTlsDir / (prefix + "server.key")).string(),
        "--state-dir",
        state_.path().string(),
    };
    if (!options.gzip) arguments.push_back("--no-gzip");
    // With 0 no --port is passed, which leaves the choice to the script.
    if (options.port != 0) {
        arguments.push_back("--port");
        arguments.push_back(std::to_string(options.port));
    }
    process_ =
        std::make_unique<ServerProcess>(PIVORA_TEST_PYTHON3, arguments, state_ / "server.log");
    port_ = process_->waitForPortFile(state_ / "port");
}

// Members are destroyed in reverse order of declaration, so process_ goes before the state
// directory it uses.
TestHttpsServer::~TestHttpsServer() = default;

std::string TestHttpsServer::url(std::string_view path) const {
    return "https://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

std::filesystem::path TestHttpsServer::rootCertificate() {
    return kTlsDir / "root-ca.pem";
}

std::filesystem::path TestHttpsServer::otherRootCertificate() {
    return kTlsDir / "other-root-ca.pem";
}

void TestHttpsServer::setRules(const nlohmann::json& rules) {
    if (!rules.is_array()) throw std::invalid_argument("TestHttpsServer: rules must be an array");
    writeFileAtomically(state_ / "rules.json", rules.dump());
}

std::vector<RecordedRequest> TestHttpsServer::requests() const {
    std::vector<RecordedRequest> requests;
    for (const auto& entry : readJsonLines(state_ / "requests.jsonl", logOffset_))
        requests.push_back(recordedRequestFromJson(entry));
    return requests;
}

void TestHttpsServer::clearRequests() {
    logOffset_ = completeLinesSize(state_ / "requests.jsonl");
}

}  // namespace pivora::test

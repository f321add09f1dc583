/*
 * Each test gets its own temporary folder, an HTTPS server over the root folder inside it, and an
 * environment that leads the program to that server. publish() writes releases where the server
 * finds them, check() and download() start the program through run(), and answer() parses what it
 * printed. Both commands and the two state methods share one state folder, so a state stored
 * before a run is the one the program is given.
 */
#include "main/UpdaterHarness.hpp"

#include <stdexcept>

#include "support/Minisign.hpp"
#include "support/ReleaseFixture.hpp"

namespace brivane::update::test {

namespace fs = std::filesystem;

fs::path program(const std::string& variant) {
    return fs::path(PV_UPDATER_TEST_DIR) / variant;
}

// The two paths are built from dir_, which works because dir_ is declared before them in the
// class.
UpdaterHarness::UpdaterHarness() : root_(dir_ / "root"), stateDir_(dir_ / "state") {
    // Loopback must never go through a proxy of the machine running the tests.
    for (const char* name : {"ALL_PROXY", "all_proxy", "HTTPS_PROXY", "https_proxy", "HTTP_PROXY",
                             "http_proxy", "NO_PROXY", "no_proxy"})
        environment_.unset(name);
    fs::create_directories(root_);
    server_.emplace(pivora::test::TestHttpsServer::Options{root_});
    // The port is known only once the server runs, so this must follow emplace().
    useServerPort(server_->port());
}

void UpdaterHarness::useServerPort(std::uint16_t port) {
    environment_.set(pivora::test::kTestUpdatePortVariable, std::to_string(port));
}

pivora::test::TestHttpsServer& UpdaterHarness::server() {
    // requestsFor() also comes through here, so read the requests before stopServer().
    if (!server_) throw std::logic_error("the test server was stopped");
    return *server_;
}

json UpdaterHarness::publish(const json& description) {
    return pivora::test::makeRelease(root_, pivora::test::testKey(), description);
}

json UpdaterHarness::oneRelease(const std::string& version, const json& release) {
    json entry = {{"version", version}, {"artifacts", {{{"size", 1000}}}}};
    // The merge is shallow: a release with its own "artifacts" replaces the whole default array,
    // and its "version" would win over the argument.
    entry.update(release);
    return {{"releases", {entry}}};
}

ProgramResult UpdaterHarness::run(const std::vector<std::string>& args,
                                  const fs::path& workingDirectory, const std::string& variant) {
    auto result = pivora::test::runProgram(program(variant), args, workingDirectory);
    EXPECT_EQ(result.standardError, "");
    return result;
}

ProgramResult UpdaterHarness::check(const std::string& version, std::vector<std::string> extra) {
    std::vector<std::string> args{"check", "--version", version, "--state-dir", stateDir_};
    args.insert(args.end(), extra.begin(), extra.end());
    return run(args);
}

ProgramResult UpdaterHarness::download(const std::string& version, std::vector<std::string> extra) {
    std::vector<std::string> args{"download", "--version", version, "--state-dir", stateDir_};
    args.insert(args.end(), extra.begin(), extra.end());
    return run(args);
}

json UpdaterHarness::answer(const ProgramResult& result) {
    const auto& out = result.standardOutput;
    // Exactly one newline, at the very end: "{}\n" passes, while "{}" and "{}\n{}\n" are
    // discarded.
    if (out.empty() || out.back() != '\n' || out.find('\n') != out.size() - 1)
        return json(json::value_t::discarded);
    return json::parse(out, nullptr, false);
}

State UpdaterHarness::storedState() const {
    const auto parsed = parse_state(pivora::test::readFile(stateDir_ / "state.json"));
    EXPECT_TRUE(parsed) << "state.json is unparsable";
    return parsed.value_or(State{});
}

void UpdaterHarness::storeState(const State& state) const {
    fs::create_directories(stateDir_);
    pivora::test::writeFile(stateDir_ / "state.json", render_state(state));
}

std::vector<RecordedRequest> UpdaterHarness::requestsFor(const std::string& path) {
    std::vector<RecordedRequest> matching;
    for (auto& request : server().requests())
        if (request.target.substr(0, request.target.find('?')) == path)
            matching.push_back(std::move(request));
    return matching;
}

std::string packageBytes(const fs::path& root, const std::string& version,
                         const std::string& file) {
    // Joining a path with an absolute one would drop root, hence the cut first character.
    return pivora::test::readFile(root / pivora::test::packagePath(version, file).substr(1));
}

}  // namespace brivane::update::test

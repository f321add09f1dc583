// Runs the test build of pv-updater as a real process against the test update server, on a port
// of the system's choice that the program learns from its environment.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/RunProgram.hpp"
#include "support/ScopedEnvironment.hpp"
#include "support/TemporaryDirectory.hpp"
#include "support/TestHttpsServer.hpp"
#include "update-library/State.hpp"

namespace brivane::update::test {

using nlohmann::json;
using pivora::test::ProgramResult;
using pivora::test::RecordedRequest;

// Paths of the builds of the program (see tests/main/CMakeLists.txt).
std::filesystem::path program(const std::string& variant = "pv-updater-test");

class UpdaterHarness : public ::testing::Test {
  protected:
    UpdaterHarness();

    // The test server, serving root(); running from the start of each test until stopServer().
    // The program asks it (or, once stopped, its port, where nothing listens).
    pivora::test::TestHttpsServer& server();
    void stopServer() { server_.reset(); }
    // Points the program at another server on loopback.
    void useServerPort(std::uint16_t port);

    // Writes a signed release tree (make-release.py) under root(); returns the manifest.
    json publish(const json& description);
    // A description with one release of `version` and one 1,000-byte package for this system.
    static json oneRelease(const std::string& version, const json& release = json::object());

    // Runs the program (default: the test build) and expects nothing on standard error.
    ProgramResult run(const std::vector<std::string>& args,
                      const std::filesystem::path& workingDirectory = {},
                      const std::string& variant = "pv-updater-test");
    ProgramResult check(const std::string& version = "1.0.0", std::vector<std::string> extra = {});
    ProgramResult download(const std::string& version = "1.0.0",
                           std::vector<std::string> extra = {});

    // The answer on standard output, parsed; a discarded value when it is not one JSON line.
    static json answer(const ProgramResult& result);

    // The state file as pv-updater left it; fails the test when it is missing or unparsable.
    State storedState() const;
    void storeState(const State& state) const;

    // The requests the server received whose path (without query) is `path`.
    std::vector<RecordedRequest> requestsFor(const std::string& path);

    const std::filesystem::path& root() const { return root_; }
    const std::filesystem::path& stateDir() const { return stateDir_; }
    std::filesystem::path downloads() const { return stateDir_ / "downloads"; }

    pivora::test::TemporaryDirectory dir_;

  private:
    pivora::test::ScopedEnvironment environment_;
    std::filesystem::path root_;
    std::filesystem::path stateDir_;
    std::optional<pivora::test::TestHttpsServer> server_;
};

// The package bytes make-release.py wrote for an artifact.
std::string packageBytes(const std::filesystem::path& root, const std::string& version,
                         const std::string& file);

}  // namespace brivane::update::test

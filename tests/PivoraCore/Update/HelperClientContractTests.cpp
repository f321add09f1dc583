// The contract between the two programs: the real pv-updater (its test build) answers, run
// through HelperClient::run against the test update server, and the client turns the answers
// into the outcomes it promises.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "PivoraCore/Update/HelperClient.hpp"
#include "UpdateOutcomePrinting.hpp"
#include "support/Minisign.hpp"
#include "support/ReleaseFixture.hpp"
#include "support/ScopedEnvironment.hpp"
#include "support/TemporaryDirectory.hpp"
#include "support/TestHttpsServer.hpp"

namespace pivora {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Outcome = UpdateOutcome;

class HelperContract : public ::testing::Test {
  protected:
    HelperContract() {
        for (const char* name : {"ALL_PROXY", "all_proxy", "HTTPS_PROXY", "https_proxy",
                                 "HTTP_PROXY", "http_proxy", "NO_PROXY", "no_proxy"})
            environment_.unset(name);
        fs::create_directories(root_);
        server_.emplace(test::TestHttpsServer::Options{root_});
        environment_.set(test::kTestUpdatePortVariable, std::to_string(server_->port()));
    }

    // Publishes `version` with one package for this system and returns the offer it makes.
    UpdateOffer publish(const std::string& version, const json& release = json::object()) {
        json entry = {{"version", version},
                      {"notes", "Notes of " + version},
                      {"artifacts", {{{"size", 2000}}}}};
        entry.update(release);
        const auto manifest = test::makeRelease(root_, test::testKey(), {{"releases", {entry}}});
        const auto& artifact = manifest["releases"][0]["artifacts"][0];
        return {version,          entry["notes"],     "zip", artifact["file"],
                artifact["size"], artifact["sha256"], false};
    }

    Outcome run(const std::string& command, const std::string& installed = "1.0.0") {
        return HelperClient::run(PV_UPDATER_TEST, command, installed, stateDir_.string(), {},
                                 command == "check" ? 60 : 900);
    }

    test::TemporaryDirectory dir_;
    test::ScopedEnvironment environment_;
    fs::path root_ = dir_ / "root";
    fs::path stateDir_ = dir_ / "state";
    std::optional<test::TestHttpsServer> server_;
};

// `message` with every "after N ms" taken out.
std::string withoutTimes(std::string message) {
    for (auto at = message.find(" after "); at != std::string::npos;
         at = message.find(" after ", at + 1)) {
        auto end = at + 7;
        while (end < message.size() && std::isdigit(static_cast<unsigned char>(message[end])))
            ++end;
        if (end > at + 7 && message.compare(end, 3, " ms") == 0) message.erase(at, end + 3 - at);
    }
    return message;
}

TEST_F(HelperContract, AvailableThenDownloaded) {
    const auto offer = publish("1.1.0");
    EXPECT_EQ(run("check"), Outcome::available(offer));
    const auto path = stateDir_ / "downloads" / "Pivora-1.1.0.zip";
    EXPECT_EQ(run("download"), Outcome::downloaded(offer, path.string()));
    EXPECT_TRUE(fs::is_regular_file(path));
}

TEST_F(HelperContract, UnreachableServer) {
    const auto offer = publish("1.1.0");
    EXPECT_EQ(run("check"), Outcome::available(offer));
    server_.reset();
    const auto checked = run("check");
    ASSERT_TRUE(std::holds_alternative<Outcome::Offline>(checked.value))
        << testing::PrintToString(checked);
    const auto& reason = std::get<Outcome::Offline>(checked.value).message;
    EXPECT_NE(reason, "");
    // The download of the offer remembered from the last check answers with a failure
    // object, passed through with its code. libcurl's message names the time the attempt took,
    // which differs between the two runs.
    const auto downloaded = run("download");
    ASSERT_TRUE(std::holds_alternative<Outcome::Failed>(downloaded.value))
        << testing::PrintToString(downloaded);
    const auto& failure = std::get<Outcome::Failed>(downloaded.value);
    EXPECT_EQ(failure.code, "offline");
    EXPECT_EQ(withoutTimes(failure.message), withoutTimes(reason));
}

TEST_F(HelperContract, UpToDate) {
    // Nothing published yet: pv-updater's failure wording counts as up to date.
    server_->setRules(
        json::array({{{"path", test::manifestPath()}, {"status", 404}, {"body", "not found"}}}));
    EXPECT_EQ(run("check"), Outcome::upToDate());
    server_->setRules(json::array());

    publish("1.0.0");
    EXPECT_EQ(run("check"), Outcome::upToDate());
    EXPECT_EQ(run("download"), Outcome::upToDate());

    // The replacement of a withdrawn installed version is a downgrade, never taken up.
    test::makeRelease(root_, test::testKey(),
                      {{"releases",
                        {{{"version", "2.0.0"},
                          {"withdrawn", {{"reason", "broken"}, {"supersede_with", "1.9.0"}}},
                          {"artifacts", {{{"size", 10}}}}},
                         {{"version", "1.9.0"}, {"artifacts", {{{"size", 10}}}}}}}});
    EXPECT_EQ(run("check", "2.0.0"), Outcome::upToDate());
}

TEST_F(HelperContract, FailuresPassThrough) {
    publish("1.1.0");
    server_->setRules(json::array({{{"path", test::manifestPath()}, {"status", 500}}}));
    EXPECT_EQ(run("check"), Outcome::failed("check_failed", "update server error: HTTP 500"));
}

}  // namespace
}  // namespace pivora

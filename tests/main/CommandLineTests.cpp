// The command line and the answers of the real program, compared byte for byte.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "main/UpdaterHarness.hpp"
#include "support/ReleaseFixture.hpp"
#include "support/RunProgram.hpp"
#include "support/ScopedEnvironment.hpp"
#include "support/TemporaryDirectory.hpp"

namespace brivane::update::test {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

// Tests append "?v=...&os=..." or ".minisig" to this and compare the result with the whole
// recorded request target.
const std::string kManifestPath = pivora::test::manifestPath();

// The text is pasted in without JSON escaping, so code and message must hold no quotes,
// backslashes or control characters. The keys stand in the order the program prints them, and the
// closing newline is part of the comparison.
std::string failureLine(const std::string& code, const std::string& message) {
    return R"({"error":")" + code + R"(","message":")" + message + R"(","ok":false})" + "\n";
}

class CommandLine : public UpdaterHarness {
  protected:
    // The system's major version as the stand-in sw_vers reports it.
    static std::string osMajor() {
        const auto out = pivora::test::runProgram(fs::path(PIVORA_SYSTEM_ROOT) / "usr/bin/sw_vers",
                                                  {"-productVersion"})
                             .standardOutput;
        // Cuts at the first dot or newline, so "14.5\n" gives "14" and "14\n" gives the same. With
        // neither in the text the position is npos and substr keeps everything.
        const auto major = out.substr(0, out.find_first_of(".\n"));
        // Judged by length alone: one or two characters pass, while an empty text or a longer one
        // becomes "unknown", the word then expected in the query's "os" value.
        return major.size() <= 2 && !major.empty() ? major : "unknown";
    }

    std::string stateDirText() const { return stateDir().string(); }
};

// The test builds take their server's port from the environment, and say so when it is not there;
// the product's pv-updater has no such way in.
TEST_F(CommandLine, OnlyTheTestBuildsTakeTheServerPortFromTheEnvironment) {
    // The null pointer stands for a variable that is not set. It is cast because the elements of a
    // braced list must all deduce to one type. "0" and "65536" lie just outside 1-65535, and "8o"
    // ends in a letter, so a parser that stopped at the first non-digit would wrongly accept it as
    // 8.
    for (const char* value : {static_cast<const char*>(nullptr), "", "0", "65536", "8o"}) {
        pivora::test::ScopedEnvironment environment;
        if (value) {
            environment.set(pivora::test::kTestUpdatePortVariable, value);
        } else {
            environment.unset(pivora::test::kTestUpdatePortVariable);
        }
        const auto result = pivora::test::runProgram(
            program(), {"check", "--version", "1.0.0", "--state-dir", stateDirText()});
        // GoogleTest prints a null char pointer as "(null)", so the round without a variable can
        // be streamed like the others.
        EXPECT_EQ(result.exitStatus, 2) << value;
        EXPECT_EQ(result.standardOutput, "");
        // A variable that is not set and one that is empty give the same text, with nothing
        // between the quotes. The message goes to standard error and standard output stays empty,
        // so a caller that parses the answer finds no half-written JSON.
        EXPECT_EQ(result.standardError,
                  "pv-updater (test build): PIVORA_TEST_UPDATE_PORT must hold the port of the "
                  "loopback test update server (1-65535), not \"" +
                      std::string(value ? value : "") +
                      "\"; the test-update-server program prints its URL once it listens\n");
    }
    EXPECT_TRUE(server().requests().empty());

    const auto text = [](const fs::path& program) { return pivora::test::readFile(program); };
    // This guards the next check: finding the name in the test build shows that the literal
    // survives in a binary in searchable form, so its absence from the product means something.
    EXPECT_NE(text(program()).find("PIVORA_TEST_UPDATE_PORT"), std::string::npos);
    EXPECT_EQ(text(PV_UPDATER_PRODUCT).find("PIVORA_TEST_UPDATE_PORT"), std::string::npos);
}

// The table also fixes the order of the checks. A bare "check" lacks both flags but hears only of
// --version, and the insecure variant without a version reports the version too. Once both flags
// are there, the URL is refused even for "bogus", so that happens before the command word is
// judged. A flag at the end of the line with no value after it counts as missing.
TEST_F(CommandLine, MissingFlagsFailBeforeAnythingElse) {
    publish(oneRelease("1.1.0"));
    server();
    const std::string s = stateDirText();
    const struct {
        Args args;
        std::string variant;
        std::string out;
    } cases[] = {
        {{}, "pv-updater-test", failureLine("usage", "--version required")},
        {{"check"}, "pv-updater-test", failureLine("usage", "--version required")},
        {{"check", "--state-dir", s},
         "pv-updater-test",
         failureLine("usage", "--version required")},
        {{"check", "--state-dir", s, "--version"},
         "pv-updater-test",
         failureLine("usage", "--version required")},
        {{"download", "--version", "1.0.0"},
         "pv-updater-test",
         failureLine("usage", "--state-dir required")},
        {{"check", "--version", "1.0.0", "--state-dir"},
         "pv-updater-test",
         failureLine("usage", "--state-dir required")},
        {{"check", "--version", "1.0.0", "--state-dir", s},
         "pv-updater-test-insecure",
         failureLine("insecure_url", "update URL must be HTTPS")},
        {{"bogus", "--version", "1.0.0", "--state-dir", s},
         "pv-updater-test-insecure",
         failureLine("insecure_url", "update URL must be HTTPS")},
        {{"check", "--state-dir", s},
         "pv-updater-test-insecure",
         failureLine("usage", "--version required")},
    };
    for (const auto& c : cases) {
        std::string joined;
        for (const auto& a : c.args)
            joined += a + " ";
        SCOPED_TRACE(c.variant + " " + joined);
        const auto result = run(c.args, {}, c.variant);
        EXPECT_EQ(result.standardOutput, c.out);
        EXPECT_EQ(result.exitStatus, 2);
        // A refused command line must leave no trace on disk, even in the cases that do name the
        // state directory.
        EXPECT_FALSE(fs::exists(stateDir()));
    }
    EXPECT_TRUE(server().requests().empty());
}

TEST_F(CommandLine, CheckWithNothingToOffer) {
    publish({{"releases", json::array()}});
    const auto result = check("1.0.0");
    EXPECT_EQ(result.exitStatus, 0);
    // The time of the check is the one part of the answer that cannot be known beforehand, so it
    // is read back from the saved state. That also ties the printed time to the stored one.
    const auto checkedAt = storedState().last_check;
    EXPECT_EQ(result.standardOutput,
              R"({"checked_at":)" + std::to_string(checkedAt) +
                  R"(,"from_cache":false,"installed_withdrawn":null,"offline":null,"ok":true,)"
                  R"("update":null})"
                  "\n");
    // Sent with the check query, which only "check" carries.
    const auto requests = server().requests();
    // An assertion that ends the test, because the lines below index into the list. The manifest
    // comes first and its signature second, and the signature request carries no query.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].target, kManifestPath + "?v=1.0.0&os=" + osMajor());
    EXPECT_EQ(requests[1].target, kManifestPath + ".minisig");
}

TEST_F(CommandLine, CheckAnswerWithAnOffer) {
    publish(oneRelease("1.1.0", {{"notes", "Größer \"und\" \\ besser\n\ttab"},
                                 {"notes_url", "https://pivora.example/notes/1.1.0"}}));
    const auto result = check("1.0.0 (beta)");
    EXPECT_EQ(result.exitStatus, 0);
    const auto state = storedState();
    ASSERT_TRUE(state.available);
    EXPECT_EQ(result.standardOutput,
              R"({"checked_at":)" + std::to_string(state.last_check) +
                  R"(,"from_cache":false,"installed_withdrawn":null,"offline":null,"ok":true,)"
                  R"("update":{"file":"Pivora-1.1.0.zip","is_downgrade":false,"kind":"zip",)"
                  R"("notes":"Größer \"und\" \\ besser\n\ttab",)"
                  R"("notes_url":"https://pivora.example/notes/1.1.0","reason":null,"sha256":")" +
                  state.available->sha256 +
                  R"(","size":1000,"version":"1.1.0"}})"
                  "\n");
    // The space and the parentheses of "1.0.0 (beta)" are dropped from the query value, not
    // percent-encoded.
    EXPECT_EQ(server().requests().at(0).target, kManifestPath + "?v=1.0.0beta&os=" + osMajor());
}

// The published version equals the installed one, so there is no offer, and that is a success with
// exit status 0. This answer has just two members, without the time and cache details that "check"
// prints.
TEST_F(CommandLine, DownloadWithNothingToOfferSendsNoQuery) {
    publish(oneRelease("1.0.0"));
    const auto result = download("1.0.0");
    EXPECT_EQ(result.standardOutput, "{\"ok\":true,\"update\":null}\n");
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(server().requests().at(0).target, kManifestPath);
}

TEST_F(CommandLine, AnUnknownOrMissingCommandWordChecksFirst) {
    publish(oneRelease("1.1.0"));
    const std::string s = stateDirText();
    // Three ways to have no valid command: an unknown word, a flag where the word should be, and
    // an empty argument.
    for (const Args& args : {Args{"frobnicate", "--version", "1.0.0", "--state-dir", s},
                             Args{"--version", "1.0.0", "--state-dir", s},
                             Args{"", "--version", "1.0.0", "--state-dir", s}}) {
        SCOPED_TRACE(args[0]);
        // State and recorded requests are cleared in each round, so that the two requests and the
        // saved offer below can only come from this run and not from the one before.
        fs::remove_all(stateDir());
        server().clearRequests();
        const auto result = run(args);
        EXPECT_EQ(result.standardOutput, failureLine("usage", "check|download"));
        EXPECT_EQ(result.exitStatus, 2);
        // A full check without a query ran and saved its state.
        const auto requests = server().requests();
        ASSERT_EQ(requests.size(), 2u);
        EXPECT_EQ(requests[0].target, kManifestPath);
        const auto state = storedState();
        // Equal times mean that the check itself succeeded, although the command as a whole ends
        // with status 2.
        EXPECT_EQ(state.last_ok, state.last_check);
        ASSERT_TRUE(state.available);
        EXPECT_EQ(state.available->version, "1.1.0");
    }
}

TEST_F(CommandLine, FlagsTakeTheFirstOccurrenceAndAnyValue) {
    publish(oneRelease("1.1.0", {{"channels", {"beta"}}}));
    // "--state-dir" takes the text "--version" as its value, a path relative to the working
    // directory, and "--version" takes 1.0.0.
    const auto cwd = dir_ / "cwd";
    fs::create_directories(cwd);
    auto result = run({"check", "--state-dir", "--version", "1.0.0", "--channel", "beta"}, cwd);
    EXPECT_EQ(result.exitStatus, 0) << result.standardOutput;
    EXPECT_TRUE(fs::exists(cwd / "--version" / "state.json"));
    EXPECT_EQ(server().requests().at(0).target, kManifestPath + "?v=1.0.0&os=" + osMajor());

    server().clearRequests();
    const auto other = dir_ / "other";
    // Each repeated flag has a second value that would show. Version 2.0.0 is above the published
    // 1.1.0 and would get no offer, "stable" would not see a release that is only on "beta", and
    // the second directory would come into being.
    result =
        run({"check", "--version", "1.0.0", "--state-dir", stateDirText(), "--version", "2.0.0",
             "--state-dir", other.string(), "--channel", "beta", "--channel", "stable"});
    EXPECT_EQ(answer(result)["update"]["version"], "1.1.0");  // as 1.0.0 on "beta"
    EXPECT_EQ(server().requests().at(0).target, kManifestPath + "?v=1.0.0&os=" + osMajor());
    EXPECT_TRUE(fs::exists(stateDir() / "state.json"));
    EXPECT_FALSE(fs::exists(other));
}

// An empty state directory is the working directory, and the package path stays relative
// rather than turning into one at the root of the file system.
TEST_F(CommandLine, AnEmptyStateDirectoryIsTheWorkingDirectory) {
    publish(oneRelease("1.1.0"));
    const auto cwd = dir_ / "cwd";
    fs::create_directories(cwd);
    const auto result = run({"download", "--version", "1.0.0", "--state-dir", ""}, cwd);
    EXPECT_EQ(answer(result)["path"], "downloads/Pivora-1.1.0.zip") << result.standardOutput;
    EXPECT_TRUE(fs::is_regular_file(cwd / "downloads/Pivora-1.1.0.zip"));
    EXPECT_TRUE(fs::is_regular_file(cwd / "state.json"));
}

TEST_F(CommandLine, ChannelIsStableUnlessGiven) {
    publish(oneRelease("1.1.0", {{"channels", {"beta"}}}));
    // The release is on "beta" alone, so a null offer here and an offer in the next line differ
    // only by the flag.
    EXPECT_TRUE(answer(check("1.0.0"))["update"].is_null());
    EXPECT_EQ(answer(check("1.0.0", {"--channel", "beta"}))["update"]["version"], "1.1.0");
}

TEST_F(CommandLine, TrailingSlashesOfTheBaseUrlAreDropped) {
    publish(oneRelease("1.1.0"));
    const auto result = run({"download", "--version", "1.0.0", "--state-dir", stateDirText()}, {},
                            "pv-updater-test-slashes");
    EXPECT_EQ(answer(result)["path"], (downloads() / "Pivora-1.1.0.zip").string());
    std::vector<std::string> targets;
    for (const auto& request : server().requests())
        targets.push_back(request.target);
    // The whole list is compared because the base URL goes into each of the three requests, so a
    // slash left over in the manifest, signature or package address would show here.
    EXPECT_EQ(targets,
              (std::vector<std::string>{kManifestPath, kManifestPath + ".minisig",
                                        pivora::test::packagePath("1.1.0", "Pivora-1.1.0.zip")}));
}

}  // namespace
}  // namespace brivane::update::test

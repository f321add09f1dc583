/*
 * Creates a signed update directory by running make-release.py, and gives the paths under which
 * its files are served. makeRelease passes the description to the script as a JSON file, then
 * finds the manifest through manifestPath, so the path functions and the script's layout must
 * agree. The same server paths, less their leading slash, name the files on disk.
 */
#include "support/ReleaseFixture.hpp"

#include <stdexcept>
#include <vector>

#include "support/RunProgram.hpp"
#include "support/TemporaryDirectory.hpp"

namespace pivora::test {

std::string manifestPath(std::string_view app) {
    return std::string(kUpdateBasePath) + "/" + std::string(app) + "/manifest.json";
}

std::string packagePath(std::string_view version, std::string_view file, std::string_view app) {
    return std::string(kUpdateBasePath) + "/files/" + std::string(app) + "/" +
           std::string(version) + "/" + std::string(file);
}

nlohmann::json makeRelease(const std::filesystem::path& out, const MinisignKey& key,
                           const nlohmann::json& description, const SignOptions& options) {
    TemporaryDirectory scratch;
    writeFile(scratch / "description.json", description.dump());
    std::vector<std::string> arguments{PIVORA_TEST_FIXTURES_DIR "/make-release.py",
                                       "--out",
                                       out.string(),
                                       "--key",
                                       key.secretKeyFile.string(),
                                       "--description",
                                       (scratch / "description.json").string(),
                                       "--minisign",
                                       PIVORA_TEST_MINISIGN};
    if (options.legacy) arguments.push_back("--legacy");
    if (!options.trustedComment.empty()) {
        arguments.push_back("--trusted-comment");
        arguments.push_back(options.trustedComment);
    }
    auto result = runProgram(PIVORA_TEST_PYTHON3, arguments);
    if (result.exitStatus != 0)
        throw std::runtime_error("make-release.py failed (status " +
                                 std::to_string(result.exitStatus) + "): " + result.standardError);
    // This default has to match the script's own, or the manifest would be looked for under
    // another application.
    std::string app = description.value("app", std::string("pivora"));
    // Joining a path that starts with a slash would replace `out` altogether, so the slash is cut
    // off.
    auto text = readFile(out / manifestPath(app).substr(1));
    // The last argument turns parse exceptions off, so tests can write manifests that are not
    // JSON.
    return nlohmann::json::parse(text, nullptr, false);
}

}  // namespace pivora::test

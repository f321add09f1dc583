/*
 * Drives the minisign program to make key pairs, sign files and check signatures. Making and
 * signing go through runMinisign, which turns a non-zero exit status into an exception; checking
 * calls runProgram itself, because there a refusal is an answer. Signature text passes through a
 * file in a scratch directory of each call.
 */
#include "support/Minisign.hpp"

#include <stdexcept>
#include <vector>

#include "support/RunProgram.hpp"
#include "support/TemporaryDirectory.hpp"

namespace pivora::test {

namespace {

const std::filesystem::path kKeyDir = std::filesystem::path(PIVORA_TEST_FIXTURES_DIR) / "minisign";

// runProgram gives minisign /dev/null as stdin, so a key with a password fails instead of
// waiting for one.
ProgramResult runMinisign(const std::vector<std::string>& arguments, const char* what) {
    auto result = runProgram(PIVORA_TEST_MINISIGN, arguments);
    if (result.exitStatus != 0)
        throw std::runtime_error(std::string("minisign ") + what + " failed (status " +
                                 std::to_string(result.exitStatus) + "): " + result.standardError +
                                 result.standardOutput);
    return result;
}

}  // namespace

std::string MinisignKey::publicKeyText() const {
    return readFile(publicKeyFile);
}

MinisignKey testKey() {
    return {kKeyDir / "test.pub", kKeyDir / "test.key"};
}

MinisignKey otherTestKey() {
    return {kKeyDir / "other.pub", kKeyDir / "other.key"};
}

MinisignKey generateKey(const std::filesystem::path& dir) {
    std::filesystem::create_directories(dir);
    MinisignKey key{dir / "minisign.pub", dir / "minisign.key"};
    // -W makes the secret key without a password. signFile has no way to supply one, so it could
    // not sign with a protected key.
    runMinisign({"-G", "-W", "-p", key.publicKeyFile.string(), "-s", key.secretKeyFile.string()},
                "-G");
    return key;
}

std::string signFile(const MinisignKey& key, const std::filesystem::path& file,
                     const SignOptions& options) {
    TemporaryDirectory scratch;
    // Without -x minisign would write the signature beside the signed file, and so change the
    // directory under test.
    auto signature = scratch / "signature.minisig";
    std::vector<std::string> arguments{"-S",          "-s", key.secretKeyFile.string(), "-m",
                                       file.string(), "-x", signature.string()};
    if (options.legacy) arguments.push_back("-l");
    if (!options.trustedComment.empty()) {
        arguments.push_back("-t");
        arguments.push_back(options.trustedComment);
    }
    runMinisign(arguments, "-S");
    return readFile(signature);
}

bool verifyWithMinisign(const std::filesystem::path& publicKeyFile,
                        const std::filesystem::path& file, const std::string& signature) {
    TemporaryDirectory scratch;
    writeFile(scratch / "signature.minisig", signature);
    auto result = runProgram(PIVORA_TEST_MINISIGN,
                             {"-V", "-q", "-p", publicKeyFile.string(), "-m", file.string(), "-x",
                              (scratch / "signature.minisig").string()});
    // Any non-zero status gives false, so an unreadable key or file looks the same as a signature
    // that does not match. A test that expects false should also show that the same inputs can
    // give true.
    return result.exitStatus == 0;
}

}  // namespace pivora::test

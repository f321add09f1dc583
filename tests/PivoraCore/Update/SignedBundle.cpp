/*
 * Builds application bundles for tests and signs them by running the signing program with key and
 * certificate files from the fixtures folder. makeSignedBundle lays out the bundle, writes its
 * Info.plist and then calls codesign for the framework and the bundle; codesign picks the files
 * through leafName.
 */
#include "PivoraCore/Update/SignedBundle.hpp"

#include <stdexcept>
#include <vector>

#include "BundleFixture.hpp"
#include "support/RunProgram.hpp"
#include "support/TemporaryDirectory.hpp"

namespace pivora::test {

namespace fs = std::filesystem;

namespace {

// Gives the stem of the fixture files' names. Null stands for ad hoc signing, which needs no
// certificate, and codesign branches on it.
const char* leafName(Signer signer) {
    switch (signer) {
        case Signer::developerID:
        case Signer::developerIDLeafAlone:
            return "developer-id";
        case Signer::development:
            return "development";
        case Signer::otherTeam:
            return "other-team";
        case Signer::untrusted:
            return "untrusted";
        case Signer::adHoc:
            break;
    }
    return nullptr;
}

}  // namespace

std::string infoPlist(const std::string& identifier, const std::string& version) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>\n"
           "<key>CFBundleIdentifier</key><string>" +
           identifier + "</string>\n<key>CFBundleShortVersionString</key><string>" + version +
           "</string>\n<key>CFBundleExecutable</key><string>Pivora</string>\n</dict></plist>\n";
}

void codesign(const fs::path& bundle, Signer signer) {
    std::vector<std::string> arguments{"sign", "--identifier"};
    arguments.push_back(bundle.extension() == ".framework" ? "com.brivane.Kit"
                                                           : "com.brivane.Pivora");
    // For developerID this gives developer-id-chain.pem and developer-id.key; developerIDLeafAlone
    // uses the same key with developer-id.pem.
    if (const char* leaf = leafName(signer)) {
        const fs::path fixtures = PIVORA_TEST_FIXTURES_DIR "/codesign";
        // The leaf's own file holds the leaf alone.
        const auto chain =
            std::string(leaf) + (signer == Signer::developerIDLeafAlone ? ".pem" : "-chain.pem");
        arguments.insert(arguments.end(), {"--chain", (fixtures / chain).string(), "--key",
                                           (fixtures / (std::string(leaf) + ".key")).string()});
    } else {
        arguments.push_back("--ad-hoc");
    }
    arguments.push_back(bundle.string());
    auto result = runProgram(PIVORA_CODESIGN_PROGRAM, arguments);
    if (result.exitStatus != 0)
        throw std::runtime_error("pivora-codesign failed: " + result.standardError);
}

void makeSignedBundle(const fs::path& path, const std::string& version, Signer signer,
                      const std::string& identifier) {
    makeBundle(path, version);
    // Info.plist has to be final before signing, because the signature covers it.
    writeFile(path / "Contents/Info.plist", infoPlist(identifier, version));
    // Inside first: the outer signature seals the framework as signed, so signing the framework
    // afterwards would break the bundle's seal.
    codesign(path / "Contents/Frameworks/Kit.framework", signer);
    codesign(path, signer);
}

}  // namespace pivora::test

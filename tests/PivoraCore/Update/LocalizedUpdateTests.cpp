#include <gtest/gtest.h>

#include <set>
#include <string>

#include "PivoraCore/Update/BundleFixture.hpp"
#include "PivoraCore/Update/SignedBundle.hpp"
#include "PivoraCore/Update/UpdateVerifier.hpp"
#include "support/RunProgram.hpp"
#include "support/ScopedEnvironment.hpp"
#include "support/SessionFixture.hpp"
#include "support/TemporaryDirectory.hpp"

namespace pivora {
namespace {

namespace fs = std::filesystem;
using test::Signer;

constexpr const char* kIdentifier = "com.brivane.Pivora";

std::set<std::string> paths(const test::TreeSnapshot& tree) {
    std::set<std::string> out;
    for (const auto& [path, item] : tree)
        out.insert(path);
    return out;
}

// A signed running copy, and a newer release whose resources carry names in several scripts,
// signed and zipped as a release is; in a session of their own, so that spctl reads this test's
// system state.
class LocalizedUpdateTest : public platform::SessionTest {
  protected:
    const test::TemporaryDirectory& dir = home;
    fs::path running = dir / "Applications/Pivora.app";
    fs::path release = dir / "build/Pivora.app";
    fs::path package = dir / "Pivora-1.1.0.zip";
    fs::path staging = dir / "updates/staging";
};

TEST_F(LocalizedUpdateTest, AnUpdateWithLocalizedNamesUnpacksAndVerifiesInTheCLocale) {
    test::makeSignedBundle(running, "1.0.0", Signer::developerID);

    test::makeBundle(release, "1.1.0");
    const auto resources = release / "Contents/Resources";
    const std::string decomposed = "cafe\xCC\x81.txt";
    for (const std::string name :
         {"Crème brûlée.txt", "caf\xC3\xA9.txt", decomposed.c_str(), "Ελληνικά.txt", "العربية.txt",
          "中文 日本語.txt", "हिन्दी.txt", "\xF0\x9F\x98\x80.txt"})
        test::writeFile(resources / name, "resource " + name);
    test::writeFile(resources / "Русский.lproj/Localizable.strings", "\"Scroll\" = \"Прокрутка\";");
    test::writeFile(resources / "עברית.lproj/Localizable.strings", "\"Scroll\" = \"גלילה\";");
    fs::create_symlink(decomposed, resources / "Ελληνικά.lnk");
    test::codesign(release / "Contents/Frameworks/Kit.framework", Signer::developerID);
    test::codesign(release, Signer::developerID);
    const auto zipped = test::runProgram(
        PIVORA_TEST_PYTHON3,
        {PIVORA_TEST_FIXTURES_DIR "/zip-tree.py", release.string(), package.string()});
    ASSERT_EQ(zipped.exitStatus, 0) << zipped.standardError;

    // ditto in the C locale, where a process without any locale setting runs too.
    test::ScopedEnvironment env;
    env.unset("LC_CTYPE").set("LANG", "C").set("LC_ALL", "C");
    fs::path app;
    ASSERT_NO_THROW(app = UpdateVerifier::unzip(package, staging));
    const auto unpacked = test::snapshot(app), built = test::snapshot(release);
    EXPECT_EQ(paths(unpacked), paths(built));
    EXPECT_TRUE(unpacked == built) << "the same kinds, modes, contents and link targets";
    try {
        UpdateVerifier::verify(app, running, kIdentifier, "1.0.0");
    } catch (const VerifyError& e) {
        ADD_FAILURE() << "refused: " << e.what();
    }

    // The decomposed name is sealed by its bytes: its file changed, the update is refused.
    test::writeFile(app / "Contents/Resources" / decomposed, "changed");
    EXPECT_THROW(UpdateVerifier::verify(app, running, kIdentifier, "1.0.0"), VerifyError);
}

}  // namespace
}  // namespace pivora

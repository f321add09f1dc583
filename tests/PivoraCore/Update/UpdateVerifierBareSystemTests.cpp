// The verifier on a system without ditto and spctl.
#include <gtest/gtest.h>

#include <system_error>

#include "PivoraCore/Update/SignedBundle.hpp"
#include "PivoraCore/Update/UpdateVerifier.hpp"
#include "support/ScopedEnvironment.hpp"
#include "support/TemporaryDirectory.hpp"

namespace pivora {
namespace {

using test::Signer;

// The running copy is Developer ID signed, so leaving the choice open asks for an assessment. The
// missing program then becomes a refusal, not a pass.
TEST(UpdateVerifierWithoutSystemPrograms, AMissingSpctlIsAnUnavailableAssessment) {
    test::TemporaryDirectory dir;
    test::ScopedEnvironment env;
    env.set("PIVORA_SESSION_DIR", (dir / "session").string());
    test::makeSignedBundle(dir / "Applications/Pivora.app", "1.0.0", Signer::developerID);
    test::makeSignedBundle(dir / "staging/Pivora.app", "1.1.0", Signer::developerID);
    auto verify = [&](std::optional<bool> assess) {
        UpdateVerifier::verify(dir / "staging/Pivora.app", dir / "Applications/Pivora.app",
                               "com.brivane.Pivora", "1.0.0", assess);
    };
    try {
        verify(std::nullopt);
        // Without this, a verify that throws nothing would let the test succeed.
        ADD_FAILURE() << "verified without spctl";
    } catch (const VerifyError& e) {
        EXPECT_EQ(e, VerifyError::gatekeeperRejected("spctl unavailable"));
    }
    // The same pair passes once the assessment is declined, so spctl was the only obstacle.
    EXPECT_NO_THROW(verify(false));
}

// A program that cannot be started is a system_error, not a VerifyError. The staging directory is
// there afterwards because unzip makes it before the launch.
TEST(UpdateVerifierWithoutSystemPrograms, AMissingDittoIsTheLaunchError) {
    test::TemporaryDirectory dir;
    test::writeFile(dir / "package.zip", "PK");
    EXPECT_THROW(UpdateVerifier::unzip(dir / "package.zip", dir / "staging"), std::system_error);
    EXPECT_TRUE(std::filesystem::is_directory(dir / "staging"));
}

}  // namespace
}  // namespace pivora

// Application bundles signed by the signing tool with the test certificates.
#pragma once

#include <filesystem>
#include <string>

namespace pivora::test {

// Who signs: the test leaves of tests/fixtures/codesign, or ad hoc (no certificate).
// developerIDLeafAlone is the Developer ID leaf with no issuer in its chain.
enum class Signer { developerID, development, otherTeam, untrusted, adHoc, developerIDLeafAlone };

// Runs pivora-codesign on `bundle` alone (nested bundles keep their signatures). Throws when
// the tool fails.
void codesign(const std::filesystem::path& bundle, Signer signer);

// makeBundle() with `identifier` in its Info.plist, then signs its framework and the bundle.
void makeSignedBundle(const std::filesystem::path& path, const std::string& version, Signer signer,
                      const std::string& identifier = "com.brivane.Pivora");

// Info.plist text with these two values.
std::string infoPlist(const std::string& identifier, const std::string& version);

}  // namespace pivora::test

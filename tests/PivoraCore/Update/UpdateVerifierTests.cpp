/*
 * Builds a signed running copy and a signed download on disk, spoils one or both, and checks which
 * VerifyError the verifier gives. The refusals show the order of its steps: bundle layout,
 * identifier, version, the running copy's team, the download's signature, then Gatekeeper. The
 * running copy sets the terms, since its signature supplies the team and decides whether Developer
 * ID and an assessment are required. The fixture keeps both paths and turns a thrown error into a
 * value. Gatekeeper's answer belongs to the session, so once rejection is switched on it holds for
 * the rest of that test.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "PivoraCore/Update/SignedBundle.hpp"
#include "PivoraCore/Update/UpdateVerifier.hpp"
#include "support/PropertyListFiles.hpp"
#include "support/SessionFixture.hpp"
#include "support/TemporaryDirectory.hpp"

namespace pivora {
namespace {

namespace fs = std::filesystem;
using test::Signer;

constexpr const char* kIdentifier = "com.brivane.Pivora";

// A running copy and a newer download, both signed, in a session of their own so that spctl
// reads this test's system state.
class UpdateVerifierTest : public platform::SessionTest {
  protected:
    void makeRunning(Signer signer) { test::makeSignedBundle(running, "1.0.0", signer); }
    void makeNew(Signer signer, const std::string& version = "1.1.0") {
        test::makeSignedBundle(newApp, version, signer);
    }
    // Through the session's own command, as a test driving the system would.
    void gatekeeperRejectsEverything() {
        // A failed ASSERT returns from this helper only, not from the test that called it.
        auto reply = perform({{"cmd", "system"}, {"gatekeeperRejects", true}});
        ASSERT_EQ(reply["ok"], true) << reply;
        ASSERT_EQ(reply["gatekeeperRejects"], true) << reply;
    }

    // No value means the download passed. Leaving assessGatekeeper empty lets the running copy's
    // signature decide about the assessment. Exceptions other than VerifyError pass through and
    // fail the test.
    std::optional<VerifyError> verifyError(std::optional<bool> assessGatekeeper = std::nullopt,
                                           const std::string& installed = "1.0.0") {
        try {
            UpdateVerifier::verify(newApp, running, kIdentifier, installed, assessGatekeeper);
        } catch (const VerifyError& e) {
            return e;
        }
        return std::nullopt;
    }

    // Has to be declared before the two paths, because members are initialised in the order of
    // declaration and both paths are built from it.
    const test::TemporaryDirectory& dir = home;
    fs::path running = dir / "Applications/Pivora.app";
    fs::path newApp = dir / "staging/Pivora.app";
};

TEST_F(UpdateVerifierTest, AGoodDeveloperIDUpdatePassesAndItsSignatureChecksAfterwards) {
    makeRunning(Signer::developerID);
    makeNew(Signer::developerID);
    EXPECT_EQ(verifyError(), std::nullopt);
    auto identity = UpdateVerifier::identity(running);
    // The next line dereferences the identity, so the test has to stop here if there is none.
    ASSERT_TRUE(identity);
    // The signature check can be repeated on its own, with the team taken from the running copy as
    // the requirement for the download.
    EXPECT_NO_THROW(UpdateVerifier::checkSignature(newApp, kIdentifier, *identity->team, true));
}

// Each row departs from a good update in one respect, so the error shows which step caught it.
// Faults in the layout, identifier or version are named as such even where the edit has also
// broken the signature, because those steps come first.
TEST_F(UpdateVerifierTest, RefusesEachFaultAtItsStep) {
    struct Case {
        const char* name;
        Signer runningSigner;
        std::function<void(const fs::path& newApp)> prepare;  // makes the download
        VerifyError expected;
        // Rows that leave this out compare against 1.0.0. The row that sets it to 1.0, which does
        // not parse, still expects the error to name the download's version, 1.1.0.
        std::string installed = "1.0.0";
    };
    auto signedNew = [](Signer signer, std::string version = "1.1.0",
                        std::string identifier = kIdentifier) {
        // Captured by copy, since the function runs long after these parameters are gone.
        return
            [=](const fs::path& app) { test::makeSignedBundle(app, version, signer, identifier); };
    };
    // Signs first and changes afterwards, so the signature still describes the bundle as it was
    // before the change.
    auto thenChange = [](std::function<void(const fs::path&)> change) {
        return [=](const fs::path& app) {
            test::makeSignedBundle(app, "1.1.0", Signer::developerID);
            change(app);
        };
    };
    const auto status = [](int s) {
        return VerifyError::signatureInvalid("status " + std::to_string(s));
    };
    // A signed download whose Info.plist dictionary then holds only `entries`.
    auto infoWith = [](std::string entries) {
        // The rewritten Info.plist no longer matches the signature, yet the rows using this expect
        // wrongIdentifier or notNewer. A missing entry and one that is not text are both reported
        // as an empty string.
        return [=](const fs::path& app) {
            test::makeSignedBundle(app, "1.1.0", Signer::developerID);
            test::writeFile(app / "Contents/Info.plist",
                            "<plist version=\"1.0\"><dict>" + entries + "</dict></plist>");
        };
    };
    const Case cases[] = {
        {"identifier differing only in case", Signer::developerID,
         signedNew(Signer::developerID, "1.1.0", "com.brivane.pivora"),
         VerifyError::wrongIdentifier("com.brivane.pivora")},
        {"equal version", Signer::developerID, signedNew(Signer::developerID, "1.0.0"),
         VerifyError::notNewer("1.0.0")},
        {"older version", Signer::developerID, signedNew(Signer::developerID, "0.9.9"),
         VerifyError::notNewer("0.9.9")},
        {"unparsable new version", Signer::developerID, signedNew(Signer::developerID, "1.1"),
         VerifyError::notNewer("1.1")},
        {"unparsable installed version", Signer::developerID, signedNew(Signer::developerID),
         VerifyError::notNewer("1.1.0"), "1.0"},
        {"ad-hoc running copy", Signer::adHoc, signedNew(Signer::developerID),
         VerifyError::unsignedRunningApp()},
        {"another team", Signer::developerID, signedNew(Signer::otherTeam), status(-67050)},
        {"same team without the Developer ID chain", Signer::developerID,
         signedNew(Signer::development), status(-67050)},
        {"a chain ending in an untrusted root", Signer::developerID, signedNew(Signer::untrusted),
         status(-67050)},
        {"ad-hoc download", Signer::developerID, signedNew(Signer::adHoc), status(-67050)},
        {"unsigned download", Signer::developerID,
         [](const fs::path& app) {
             // A bundle with no signature at all gives -67062, while an ad-hoc signature is read
             // and then fails the requirement with -67050.
             test::makeSignedBundle(app, "1.1.0", Signer::developerID);
             fs::remove_all(app / "Contents/_CodeSignature");
         },
         status(-67062)},
        {"a changed byte", Signer::developerID, thenChange([](const fs::path& app) {
             // The file keeps its name and place, so only its content can give the change away.
             test::writeFile(app / "Contents/Resources/r1.txt", "1.1.0 resource 2");
         }),
         status(-67054)},
        {"an added file", Signer::developerID,
         thenChange([](const fs::path& app) { test::writeFile(app / "Contents/extra", "x"); }),
         status(-67054)},
        {"an added file in the signature directory", Signer::developerID,
         thenChange([](const fs::path& app) {
             // The signature directory is not exempt: a stray file beside the signature is refused
             // like one elsewhere in the bundle.
             test::writeFile(app / "Contents/_CodeSignature/extra", "x");
         }),
         status(-67054)},
        {"a removed file", Signer::developerID,
         thenChange([](const fs::path& app) { fs::remove(app / "Contents/Resources/r0.txt"); }),
         status(-67054)},
        {"a file turned into a link", Signer::developerID, thenChange([](const fs::path& app) {
             // The name has to be free before the link is made, as create_symlink fails on an
             // existing path. The link points to a neighbouring file, so the refusal does not
             // depend on a dangling target.
             fs::remove(app / "Contents/Resources/r0.txt");
             fs::create_symlink("r1.txt", app / "Contents/Resources/r0.txt");
         }),
         status(-67054)},
        {"a link retargeted", Signer::developerID, thenChange([](const fs::path& app) {
             const auto link = app / "Contents/Frameworks/Kit.framework/Versions/Current";
             // Removes the link itself, not the directory it points to. The new link keeps the
             // name and leads out of the bundle, so the target of a link has to be part of what is
             // checked.
             fs::remove(link);
             fs::create_directory_symlink("/", link);
         }),
         status(-67054)},
        {"a changed nested bundle", Signer::developerID, thenChange([](const fs::path& app) {
             // Only the nested code changes here, and the outer signature, left as it was, reports
             // it as -67054.
             test::writeFile(app / "Contents/Frameworks/Kit.framework/Versions/A/Kit", "evil");
         }),
         status(-67054)},
        {"a nested bundle changed and the outer one signed again", Signer::developerID,
         thenChange([](const fs::path& app) {
             test::writeFile(app / "Contents/Frameworks/Kit.framework/Versions/A/Kit", "evil");
             // Signing the outer bundle again makes it agree with the changed file. What remains
             // is the nested bundle's own stale signature, hence -67021 and not the -67054 of the
             // row before.
             test::codesign(app, Signer::developerID);
         }),
         status(-67021)},
        {"a listing changed after signing", Signer::developerID,
         thenChange([](const fs::path& app) {
             const auto listing = app / "Contents/_CodeSignature/CodeListing";
             auto text = test::readFile(listing);
             // Both team names have ten characters, so the listing keeps its length. If the name
             // were not found, replace would throw out_of_range and the test would fail instead of
             // passing on an unchanged listing.
             text.replace(text.find("TEAMTEST01"), 10, "TEAMOTHER2");
             test::writeFile(listing, text);
         }),
         status(-67061)},
        {"no Info.plist", Signer::developerID,
         thenChange([](const fs::path& app) { fs::remove(app / "Contents/Info.plist"); }),
         VerifyError::notABundle()},
        {"an Info.plist that is not a dictionary", Signer::developerID,
         thenChange([](const fs::path& app) {
             // A well-formed property list is not enough: the root must be a dictionary, or the
             // download does not count as a bundle.
             test::writeFile(app / "Contents/Info.plist",
                             "<plist version=\"1.0\"><array><string>x</string></array></plist>");
         }),
         VerifyError::notABundle()},
        {"an Info.plist of shared arrays 22 levels deep", Signer::developerID,
         thenChange([](const fs::path& app) {
             test::writeFile(app / "Contents/Info.plist", test::sharedArraysList(22));
         }),
         VerifyError::notABundle()},
        {"no Contents/MacOS", Signer::developerID,
         thenChange([](const fs::path& app) { fs::remove_all(app / "Contents/MacOS"); }),
         VerifyError::notABundle()},
        {"no identifier", Signer::developerID,
         infoWith("<key>CFBundleShortVersionString</key><string>1.1.0</string>"),
         VerifyError::wrongIdentifier("")},
        {"an identifier that is not text", Signer::developerID,
         infoWith("<key>CFBundleIdentifier</key><integer>5</integer>"
                  "<key>CFBundleShortVersionString</key><string>1.1.0</string>"),
         VerifyError::wrongIdentifier("")},
        {"no version", Signer::developerID,
         infoWith("<key>CFBundleIdentifier</key><string>com.brivane.Pivora</string>"),
         VerifyError::notNewer("")},
        {"a version that is not text", Signer::developerID,
         infoWith("<key>CFBundleIdentifier</key><string>com.brivane.Pivora</string>"
                  "<key>CFBundleShortVersionString</key><integer>2</integer>"),
         VerifyError::notNewer("")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both copies are made afresh for every row. A file left by an earlier row, such as
        // Contents/extra, would otherwise still be there and could break the next signature.
        fs::remove_all(running);
        fs::remove_all(newApp);
        makeRunning(c.runningSigner);
        c.prepare(newApp);
        auto error = verifyError(std::nullopt, c.installed);
        EXPECT_EQ(error, c.expected) << "got " << (error ? error->what() : "no error");
    }
}

// A download with two faults is refused for the one an earlier step finds.
TEST_F(UpdateVerifierTest, ReportsTheEarlierOfTwoFaults) {
    // Unlike the table above, version and identifier are signed into the bundle and change runs
    // afterwards. A row can so combine two faults, the second of which must stay unreported.
    struct Case {
        const char* name;
        Signer runningSigner;  // ad hoc: a running copy without a team
        Signer newSigner;
        std::string version;
        std::string identifier;
        std::function<void(const fs::path& newApp)> change;
        VerifyError expected;
    };
    const auto noMacOS = [](const fs::path& app) { fs::remove_all(app / "Contents/MacOS"); };
    const auto nothing = [](const fs::path&) {};
    // Stands for a Developer ID signature on either copy.
    const auto good = Signer::developerID;
    const std::string other = "com.brivane.Other";
    const Case cases[] = {
        {"no Info.plist dictionary and no Contents/MacOS", good, good, "1.1.0", kIdentifier,
         [](const fs::path& app) {
             test::writeFile(app / "Contents/Info.plist",
                             "<plist version=\"1.0\"><array/></plist>");
             fs::remove_all(app / "Contents/MacOS");
         },
         VerifyError::notABundle()},
        {"no Contents/MacOS and a wrong identifier", good, good, "1.1.0", other, noMacOS,
         VerifyError::notABundle()},
        {"no Contents/MacOS and not newer", good, good, "1.0.0", kIdentifier, noMacOS,
         VerifyError::notABundle()},
        {"no Contents/MacOS and an unsigned running copy", Signer::adHoc, good, "1.1.0",
         kIdentifier, noMacOS, VerifyError::notABundle()},
        {"a wrong identifier and not newer", good, good, "1.0.0", other, nothing,
         VerifyError::wrongIdentifier(other)},
        {"a wrong identifier and an unsigned running copy", Signer::adHoc, good, "1.1.0", other,
         nothing, VerifyError::wrongIdentifier(other)},
        {"a wrong identifier and a bad signature", good, Signer::adHoc, "1.1.0", other, nothing,
         VerifyError::wrongIdentifier(other)},
        {"not newer and an unsigned running copy", Signer::adHoc, good, "1.0.0", kIdentifier,
         nothing, VerifyError::notNewer("1.0.0")},
        {"not newer and a bad signature", good, Signer::adHoc, "1.0.0", kIdentifier, nothing,
         VerifyError::notNewer("1.0.0")},
        {"an unsigned running copy and a bad signature", Signer::adHoc, Signer::adHoc, "1.1.0",
         kIdentifier, nothing, VerifyError::unsignedRunningApp()},
        {"a bad signature and a Gatekeeper rejection", good, Signer::adHoc, "1.1.0", kIdentifier,
         nothing, VerifyError::signatureInvalid("status -67050")},
    };
    // Applies to the whole table, so Gatekeeper would turn down every download here. No row may
    // report that, as each has a fault in an earlier step. The last row depends on it for its
    // second fault.
    gatekeeperRejectsEverything();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(running);
        fs::remove_all(newApp);
        makeRunning(c.runningSigner);
        test::makeSignedBundle(newApp, c.version, c.newSigner, c.identifier);
        // Has to follow the signing, which needs the complete bundle and would otherwise put back
        // what was taken away.
        c.change(newApp);
        auto error = verifyError();
        EXPECT_EQ(error, c.expected) << "got " << (error ? error->what() : "no error");
    }
}

// Here the running copy has no signature at all, where the tables use an ad-hoc one. Both lead to
// unsignedRunningApp, and both only once the version has been accepted.
TEST_F(UpdateVerifierTest, AnUnsignedRunningCopyIsRefusedOnlyAfterTheEarlierChecks) {
    test::makeSignedBundle(running, "1.0.0", Signer::developerID);
    fs::remove_all(running / "Contents/_CodeSignature");
    // Equal to the installed version, so the download is refused before the running copy's
    // signature matters.
    makeNew(Signer::developerID, "1.0.0");
    EXPECT_EQ(verifyError(), VerifyError::notNewer("1.0.0"));
    fs::remove_all(newApp);
    // With the version now newer, the same running copy is what stops the update.
    makeNew(Signer::developerID);
    EXPECT_EQ(verifyError(), VerifyError::unsignedRunningApp());
}

TEST_F(UpdateVerifierTest, ARunningCopyWithoutDeveloperIDNeedsNoDeveloperIDAndNoAssessment) {
    makeRunning(Signer::development);
    makeNew(Signer::development);
    // With every assessment bound to fail, passing with the choice left open proves that none was
    // asked for.
    gatekeeperRejectsEverything();
    EXPECT_EQ(verifyError(), std::nullopt);
    // An explicit true asks for the assessment even though the running copy would not call for
    // one. The number in the text is the exit status of spctl.
    EXPECT_EQ(verifyError(true), VerifyError::gatekeeperRejected("spctl status 3"));
}

// Developer ID needs the leaf's issuer in the chain too: a leaf alone asks for no Developer ID
// chain of the download and no assessment.
TEST_F(UpdateVerifierTest, ADeveloperIDLeafWithoutItsIssuerIsNoDeveloperIDSignature) {
    // The download has no Developer ID chain, so it can pass only if this running copy is not
    // taken for a Developer ID one.
    makeRunning(Signer::developerIDLeafAlone);
    makeNew(Signer::development);
    gatekeeperRejectsEverything();
    EXPECT_EQ(verifyError(), std::nullopt);
}

TEST_F(UpdateVerifierTest, TheGatekeeperChoiceDecidesAloneWhenGiven) {
    makeRunning(Signer::developerID);
    makeNew(Signer::developerID);
    // Passes while Gatekeeper still accepts, so the refusals below come from the switch and not
    // from the bundles.
    EXPECT_EQ(verifyError(true), std::nullopt);
    gatekeeperRejectsEverything();
    // With the choice left open, the running copy's Developer ID signature brings in the
    // assessment.
    EXPECT_EQ(verifyError(), VerifyError::gatekeeperRejected("spctl status 3"));
    EXPECT_EQ(verifyError(true), VerifyError::gatekeeperRejected("spctl status 3"));
    // Rejection is still switched on, so passing means that spctl's answer was not taken into
    // account.
    EXPECT_EQ(verifyError(false), std::nullopt);
}

TEST_F(UpdateVerifierTest, GatekeeperRejectsWhatIsNotDeveloperIDSigned) {
    // The running copy's team signed both, but without the Developer ID chain.
    makeRunning(Signer::development);
    // Rejection is not switched on in this test: the refusal follows from the signature of the
    // download itself.
    makeNew(Signer::development);
    EXPECT_EQ(verifyError(true), VerifyError::gatekeeperRejected("spctl status 3"));
}

// The expected values are the team, whether the signature has the full Developer ID chain, and the
// identifier. An ad-hoc signature has an identifier but no team, and the leaf without its issuer
// has a team but does not count as Developer ID.
TEST_F(UpdateVerifierTest, ReadsTheSigningIdentityOfEachKindOfSignature) {
    using Identity = UpdateVerifier::SigningIdentity;
    struct Case {
        Signer signer;
        Identity expected;
    };
    const Case cases[] = {
        {Signer::developerID, {"TEAMTEST01", true, kIdentifier}},
        {Signer::development, {"TEAMTEST01", false, kIdentifier}},
        {Signer::otherTeam, {"TEAMOTHER2", true, kIdentifier}},
        {Signer::adHoc, {std::nullopt, false, kIdentifier}},
        {Signer::developerIDLeafAlone, {"TEAMTEST01", false, kIdentifier}},
    };
    for (const auto& c : cases) {
        fs::remove_all(running);
        makeRunning(c.signer);
        EXPECT_EQ(UpdateVerifier::identity(running), c.expected) << static_cast<int>(c.signer);
    }
    // An existing bundle without a signature yields an identity with nothing in it, while a
    // missing bundle yields no identity at all. Callers therefore have to test the team as well as
    // the result.
    fs::remove_all(running / "Contents/_CodeSignature");
    EXPECT_EQ(UpdateVerifier::identity(running), (Identity{}));
    EXPECT_EQ(UpdateVerifier::identity(dir / "missing.app"), std::nullopt);
}

TEST_F(UpdateVerifierTest, CheckSignatureTellsWhyItCannotCheck) {
    makeNew(Signer::developerID);
    // Returns the error as text, so that a pass and a refusal can be compared in the same way.
    auto thrown = [&](const fs::path& bundle, const std::string& identifier) -> std::string {
        try {
            UpdateVerifier::checkSignature(bundle, identifier, "TEAMTEST01", true);
        } catch (const VerifyError& e) {
            return e.what();
        }
        return "passed";
    };
    EXPECT_EQ(thrown(newApp, kIdentifier), "passed");
    // A bundle that cannot be opened is reported as an invalid signature with a reason in words,
    // not as a status number or another kind of error.
    EXPECT_EQ(thrown(dir / "missing.app", kIdentifier), "signatureInvalid(\"cannot open\")");
    // The requirement text is not escaped, so a quote in the identifier breaks it.
    EXPECT_EQ(thrown(newApp, "com.brivane\" or \"x"), "signatureInvalid(\"bad requirement\")");
    // The signature itself is intact, as the first call shows. Only the demanded identifier
    // differs, and that gives the same status as a wrong team.
    EXPECT_EQ(thrown(newApp, "com.brivane.Other"), "signatureInvalid(\"status -67050\")");
}

// The two texts differ only in the last clause. Certificate 1 is the issuer of the leaf, so that
// clause asks for the Developer ID mark one step above the signing certificate.
TEST(UpdateVerifierRequirement, IsTheExactText) {
    EXPECT_EQ(UpdateVerifier::requirement("com.brivane.Pivora", "TEAMTEST01", false),
              "identifier \"com.brivane.Pivora\" and anchor apple generic and certificate "
              "leaf[subject.OU] = \"TEAMTEST01\"");
    EXPECT_EQ(UpdateVerifier::requirement("com.brivane.Pivora", "TEAMTEST01", true),
              "identifier \"com.brivane.Pivora\" and anchor apple generic and certificate "
              "leaf[subject.OU] = \"TEAMTEST01\" and certificate "
              "1[field.1.2.840.113635.100.6.2.6] exists");
}

TEST(VerifyErrorText, NamesTheCaseAndQuotesItsText) {
    // Cases that carry text show it in quotes even when it is empty, and the others show the bare
    // name. Quotes, backslashes and line ends are escaped, so a message stays on one line.
    const std::pair<VerifyError, const char*> cases[] = {
        {VerifyError::wrongIdentifier(""), "wrongIdentifier(\"\")"},
        {VerifyError::notNewer("1.0.0"), "notNewer(\"1.0.0\")"},
        {VerifyError::signatureInvalid("status -67050"), "signatureInvalid(\"status -67050\")"},
        {VerifyError::gatekeeperRejected("spctl unavailable"),
         "gatekeeperRejected(\"spctl unavailable\")"},
        {VerifyError::wrongIdentifier("a\"b\\c\n"), "wrongIdentifier(\"a\\\"b\\\\c\\n\")"},
        {VerifyError::notABundle(), "notABundle"},
        {VerifyError::unsignedRunningApp(), "unsignedRunningApp"},
        {VerifyError::unzipFailed(), "unzipFailed"},
    };
    for (const auto& [error, text] : cases)
        EXPECT_STREQ(error.what(), text);
    // Equality has to cover both the kind of error and its text. If either were ignored, the
    // comparisons in the tables above would accept a wrong refusal.
    EXPECT_NE(VerifyError::notNewer("1"), VerifyError::notNewer("2"));
    EXPECT_NE(VerifyError::notNewer("1"), VerifyError::wrongIdentifier("1"));
}

}  // namespace
}  // namespace pivora

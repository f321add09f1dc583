/*
 * Signs temporary bundles and checks which status verification gives after each kind of change. A
 * signature consists of a listing, which seals the bundle's items by digest or link target, and
 * for signing with a certificate a CMS signature over that listing. The tests start with the
 * requirement and listing texts on their own, then go on to whole bundles, nested code and the
 * stand-alone ditto and spctl programs. Order matters throughout: a change made before a bundle is
 * signed becomes part of its seal, while one made afterwards breaks it.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "PivoraPlatform/CodeSigning.hpp"
#include "PivoraPlatform/SystemProgram.hpp"
#include "PivoraPlatform/linux/CodeListing.hpp"
#include "support/FileOpens.hpp"
#include "support/RunProgram.hpp"
#include "support/ScopedEnvironment.hpp"
#include "support/TemporaryDirectory.hpp"

namespace pivora::platform {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::writeFile;

// Strict checking includes nested code. Several tests compare it with the default flags to tell a
// broken nested bundle from a broken outer seal.
constexpr SecCSFlags kStrict =
    kSecCSCheckAllArchitectures | kSecCSCheckNestedCode | kSecCSStrictValidate;
const fs::path kFixtures = PIVORA_TEST_FIXTURES_DIR "/codesign";

// Makes an unsigned bundle whose contents are awkward on purpose: a file name with a space and a
// percent sign, which the listing has to escape, and a symbolic link, which is sealed by its
// target. It can run only once per directory, because creating a link that already exists throws.
void makeBundle(const fs::path& app) {
    writeFile(app / "Contents/Info.plist", "<plist version=\"1.0\"><dict/></plist>");
    writeFile(app / "Contents/MacOS/Probe", "#!/bin/sh\n");
    writeFile(app / "Contents/Resources/odd name %.txt", "odd");
    fs::create_symlink("../MacOS/Probe", app / "Contents/Resources/link");
}

// Opens the bundle anew on each call, so it sees the files as they are now. A failure to open is
// returned as it is, since success is zero; otherwise the result is that of the check without a
// requirement.
OSStatus validity(const fs::path& app, SecCSFlags flags = kStrict) {
    std::optional<StaticCode> code;
    if (OSStatus status = StaticCode::createWithPath(app, kSecCSDefaultFlags, code)) return status;
    return code->checkValidity(flags, nullptr);
}

TEST(Requirement, CompilesTheClausesTheVerifierJoins) {
    const char* accepted[] = {
        "identifier \"com.brivane.Pivora\" and anchor apple generic and certificate "
        "leaf[subject.OU] = \"TEAMTEST01\"",
        "identifier \"com.brivane.Pivora\" and anchor apple generic and certificate "
        "leaf[subject.OU] = \"TEAMTEST01\" and certificate 1[field.1.2.840.113635.100.6.2.6] "
        "exists",
        "anchor apple generic",
        "identifier \"\"",
    };
    for (const char* text : accepted) {
        std::optional<Requirement> requirement;
        EXPECT_EQ(Requirement::createWithString(text, kSecCSDefaultFlags, requirement),
                  errSecSuccess)
            << text;
        EXPECT_TRUE(requirement) << text;
    }
    std::optional<Requirement> full;
    // The second text is the one that contains each supported clause, so all four parsed fields
    // can be checked on it.
    ASSERT_EQ(Requirement::createWithString(accepted[1], kSecCSDefaultFlags, full), errSecSuccess);
    EXPECT_EQ(full->identifier, "com.brivane.Pivora");
    EXPECT_TRUE(full->anchorAppleGeneric);
    EXPECT_EQ(full->leafOrganizationalUnit, "TEAMTEST01");
    EXPECT_TRUE(full->developerIDIntermediate);
}

// The accepted grammar is exact: extra spaces, repeated clauses, "or", brackets, other certificate
// fields and unquoted or escaped identifiers are refused as a whole, even where one clause would
// be valid on its own.
TEST(Requirement, RefusesEveryOtherText) {
    const char* refused[] = {
        "",
        "anchor apple",
        "anchor apple generic ",
        " anchor apple generic",
        "anchor apple generic and",
        "anchor apple generic  and identifier \"x\"",
        "anchor apple generic or identifier \"x\"",
        "anchor apple generic and anchor apple generic",
        "identifier com.brivane.Pivora",
        "identifier \"com.brivane.Pivora",
        "identifier \"a\\\"b\"",
        "identifier \"com.brivane\" or \"x\"",
        "certificate leaf[subject.CN] = \"TEAMTEST01\"",
        "certificate 2[field.1.2.840.113635.100.6.2.6] exists",
        "(anchor apple generic)",
    };
    for (const char* text : refused) {
        // Declared inside the loop so that a result left over from an earlier text cannot hide one
        // that was not set.
        std::optional<Requirement> requirement;
        EXPECT_EQ(Requirement::createWithString(text, kSecCSDefaultFlags, requirement),
                  errSecCSReqInvalid)
            << text;
        EXPECT_FALSE(requirement) << text;
    }
}

// Space, line feed and percent sign would break a format of lines and fields unless escaped, and
// the second path adds bytes beyond ASCII. Besides equal fields, the text written again must be
// identical, so one listing has one spelling.
TEST(CodeListing, ReadsBackWhatItWritesWhateverTheNames) {
    CodeListing listing;
    listing.identifier = "com.example.Odd Name%";
    listing.team = "TEAM";
    listing.items["Contents/a b\nc%d"] = {SealedItem::Kind::file, std::string(64, 'a')};
    listing.items["Contents/Resources/caf\xc3\xa9"] = {SealedItem::Kind::link, "../x y"};
    const auto text = listing.text();
    auto read = CodeListing::parse(text);
    ASSERT_TRUE(read) << text;
    EXPECT_EQ(read->identifier, listing.identifier);
    EXPECT_EQ(read->team, listing.team);
    EXPECT_EQ(read->items, listing.items);
    EXPECT_EQ(read->text(), text);
}

TEST(CodeListing, RefusesAnythingButAWellFormedListing) {
    const std::string head = "pivora-code-listing 1\nidentifier com.x\n";
    // A digest of the right length and alphabet, so that each row using it fails for the reason it
    // names and not because of the digest.
    const std::string digest(64, '0');
    // Paths are judged after unescaping: "%2E%2E" is refused just like "..". Entries must come in
    // ascending order without repeats, so "b" before "a" fails, and so does a link with the same
    // path as a file.
    const std::pair<const char*, std::string> refused[] = {
        {"no header", "identifier com.x\n"},
        {"no final line feed", "pivora-code-listing 1\nidentifier com.x"},
        {"other version", "pivora-code-listing 2\nidentifier com.x\n"},
        {"a parent reference", head + "file ../outside " + digest + "\n"},
        {"a nested parent reference", head + "file Contents/../../outside " + digest + "\n"},
        {"an absolute path", head + "file /etc/passwd " + digest + "\n"},
        {"an empty component", head + "file Contents//x " + digest + "\n"},
        {"a dot component", head + "file ./x " + digest + "\n"},
        {"the signature directory", head + "file Contents/_CodeSignature/x " + digest + "\n"},
        {"an escaped parent reference", head + "file %2E%2E/x " + digest + "\n"},
        {"an escaped slash start", head + "file %2Fetc " + digest + "\n"},
        {"a short digest", head + "file x " + std::string(63, '0') + "\n"},
        {"an upper-case digest", head + "file x " + std::string(64, 'A') + "\n"},
        {"an unknown kind", head + "dir x y\n"},
        {"an empty link target", head + "link x \n"},
        {"a raw tab", head + "file a\tb " + digest + "\n"},
        {"a lower-case escape", head + "file a%2f " + digest + "\n"},
        {"a cut escape", head + "file a%2 " + digest + "\n"},
        {"a NUL", head + "file a%00 " + digest + "\n"},
        {"out of order", head + "file b " + digest + "\nfile a " + digest + "\n"},
        {"twice", head + "file a " + digest + "\nlink a b\n"},
        {"an extra field", head + "file a " + digest + " more\n"},
        {"team after entries", head + "file a " + digest + "\nteam T\n"},
    };
    for (const auto& [name, text] : refused)
        EXPECT_FALSE(CodeListing::parse(text)) << name;
    // The counterpart to the refusals: the same head and digest are accepted when well formed. A
    // link's target may contain "..", while the path of an entry may not.
    EXPECT_TRUE(CodeListing::parse(head + "file a " + digest + "\nlink b ../c\n"));
}

// Follows one bundle through its states: absent, unsigned, signed, signed under another name, and
// changed after signing.
TEST(StaticCode, AdHocSignaturesSealEveryItem) {
    test::TemporaryDirectory dir;
    const auto app = dir / "Probe.app";
    EXPECT_EQ(validity(app), errSecCSStaticCodeNotFound);
    makeBundle(app);
    EXPECT_EQ(validity(app), errSecCSUnsigned);
    // Created before the bundle is signed and used again afterwards: signing information is read
    // from the disk on each call, so this object reports the later signatures too.
    std::optional<StaticCode> code;
    ASSERT_EQ(StaticCode::createWithPath(app, kSecCSDefaultFlags, code), errSecSuccess);
    std::optional<SigningInformation> information;
    // Asking an unsigned bundle for its signing information succeeds; the missing identifier is
    // what tells that it is unsigned.
    ASSERT_EQ(code->copySigningInformation(kSecCSSigningInformation, information), errSecSuccess);
    EXPECT_FALSE(information->identifier);

    // signBundle returns an error text, with the empty string for success. Without certificates
    // and key the signature is ad hoc, so there is neither a team nor a certificate to report.
    ASSERT_EQ(signBundle(app, "com.example.Probe", {}, {}), "");
    EXPECT_EQ(validity(app), errSecSuccess);
    ASSERT_EQ(code->copySigningInformation(kSecCSSigningInformation, information), errSecSuccess);
    EXPECT_EQ(information->identifier, "com.example.Probe");
    EXPECT_FALSE(information->teamIdentifier);
    EXPECT_TRUE(information->certificates.empty());
    // Signing again replaces the old signature.
    ASSERT_EQ(signBundle(app, "com.example.Other", {}, {}), "");
    ASSERT_EQ(code->copySigningInformation(kSecCSSigningInformation, information), errSecSuccess);
    EXPECT_EQ(information->identifier, "com.example.Other");

    // Written after signing, so the digest in the listing no longer matches.
    writeFile(app / "Contents/MacOS/Probe", "#!/bin/sh\nexit 1\n");
    EXPECT_EQ(validity(app), errSecCSBadResource);
}

TEST(StaticCode, NestedBundlesAreCheckedOnlyWhenAsked) {
    test::TemporaryDirectory dir;
    const auto app = dir / "Probe.app";
    const auto helper = app / "Contents/Helpers/Helper.app";
    makeBundle(app);
    makeBundle(helper);
    ASSERT_EQ(signBundle(helper, "com.example.Helper", {}, {}), "");
    // Changed between the two signings: the helper's own seal is broken, while the outer bundle is
    // signed over the changed file and matches it. The default flags therefore pass and only the
    // nested check fails.
    writeFile(helper / "Contents/MacOS/Probe", "changed after the helper was signed");
    ASSERT_EQ(signBundle(app, "com.example.Probe", {}, {}), "");
    EXPECT_EQ(validity(app, kSecCSDefaultFlags), errSecSuccess);
    EXPECT_EQ(validity(app), errSecCSBadNestedCode);
    fs::remove_all(helper / "Contents/_CodeSignature");
    // Signed again after the removal so that the outer seal fits the present files, which leaves
    // the missing nested signature as the cause of the failure.
    ASSERT_EQ(signBundle(app, "com.example.Probe", {}, {}), "");
    EXPECT_EQ(validity(app), errSecCSBadNestedCode) << "an unsigned nested bundle";
}

// A bundle with code nested two deep, signed from the inside out: two frameworks whose files
// share their paths inside their own bundles but not their contents, the second holding a
// helper of its own.
TEST(StaticCode, NestedCodeIsCheckedWithEachFileReadOnce) {
    test::TemporaryDirectory dir;
    const auto app = dir / "Probe.app";
    const auto first = app / "Contents/Frameworks/First.framework";
    const auto second = app / "Contents/Frameworks/Second.framework";
    const auto helper = second / "Contents/Helpers/Helper.app";
    for (const auto& bundle : {app, first, second, helper}) {
        makeBundle(bundle);
        // The relative path is the same in each bundle but the contents differ, so a digest
        // remembered under the inner path alone would be compared with the wrong file.
        writeFile(bundle / "Contents/MacOS/Probe", "code of " + bundle.filename().string());
    }
    // An inner bundle has to be finished before the one around it is signed, because the outer
    // listing seals the inner files as they are at that moment.
    ASSERT_EQ(signBundle(helper, "com.example.Helper", {}, {}), "");
    ASSERT_EQ(signBundle(first, "com.example.First", {}, {}), "");
    ASSERT_EQ(signBundle(second, "com.example.Second", {}, {}), "");
    ASSERT_EQ(signBundle(app, "com.example.Probe", {}, {}), "");

    std::vector<fs::path> folders;
    for (const auto& bundle : {app, first, second, helper})
        folders.push_back(bundle / "Contents/MacOS");
    // Counting begins after signing, so the reads that signing needs are left out and only those
    // of the one check below are seen.
    test::FileOpens counter(folders);
    ASSERT_TRUE(counter.watching());
    EXPECT_EQ(validity(app), errSecSuccess);
    const auto opens = counter.take();
    for (const auto& folder : folders) {
        const auto found = opens.find(folder / "Probe");
        // The helper's program lies within three sealed bundles, its own, the second framework and
        // the application, and must still be opened only once. A file that was not opened counts
        // as 0 and fails too.
        EXPECT_EQ(found == opens.end() ? 0 : found->second, 1) << folder;
    }

    // The innermost helper changed and everything around it signed again: only the helper's
    // own listing still tells the old contents.
    writeFile(helper / "Contents/MacOS/Probe", "changed");
    // The helper is deliberately left out, and the first framework needs no new signature because
    // nothing in it changed.
    ASSERT_EQ(signBundle(second, "com.example.Second", {}, {}), "");
    ASSERT_EQ(signBundle(app, "com.example.Probe", {}, {}), "");
    EXPECT_EQ(validity(app), errSecCSBadNestedCode);
    EXPECT_EQ(validity(app, kSecCSDefaultFlags), errSecSuccess);
    // Changed again without signing anything: the outermost listing is the first to differ.
    writeFile(helper / "Contents/MacOS/Probe", "changed again");
    // The status differs from the one before because now the application's own listing disagrees
    // as well, and that is reported ahead of the nested code.
    EXPECT_EQ(validity(app), errSecCSBadResource);
}

// Shows that a valid signature is not enough: the listing it covers must also be acceptable. The
// file named outside the bundle really exists, so its absence cannot be the cause of the failure.
TEST(StaticCode, ASignedListingWithAnEntryOutsideTheBundleFails) {
    test::TemporaryDirectory dir;
    const auto app = dir / "Probe.app";
    makeBundle(app);
    writeFile(dir / "outside", "outside");
    ASSERT_EQ(signBundle(app, "com.example.Probe", readFile(kFixtures / "developer-id-chain.pem"),
                         readFile(kFixtures / "developer-id.key")),
              "");
    EXPECT_EQ(validity(app), errSecSuccess);

    // The listing names a file beside the bundle, and is signed again as it stands.
    const auto signature = app / "Contents/_CodeSignature";
    auto listing = readFile(signature / "CodeListing");
    listing +=
        "file ../outside "
        "31207a2065f46a5b948fce6fe5c13e85abaf5631e2f894b47dcd4fce14f6c57b\n";
    writeFile(signature / "CodeListing", listing);
    // The issuing certificates go into the CMS message next to the signer's own, so the chain up
    // to the anchor travels with the signature.
    writeFile(dir / "issuers.pem",
              readFile(kFixtures / "developer-id-ca.pem") + readFile(kFixtures / "anchor.pem"));
    auto signedAgain = test::runProgram(
        PIVORA_TEST_OPENSSL,
        {"cms", "-sign", "-binary", "-nosmimecap", "-in", (signature / "CodeListing").string(),
         "-signer", (kFixtures / "developer-id.pem").string(), "-inkey",
         (kFixtures / "developer-id.key").string(), "-certfile", (dir / "issuers.pem").string(),
         "-outform", "DER", "-out", (signature / "CodeSignature").string()});
    ASSERT_EQ(signedAgain.exitStatus, 0) << signedAgain.standardError;
    // A bad resource and not a failed signature: the signature fits the extended listing, and it
    // is the entry that is refused.
    EXPECT_EQ(validity(app), errSecCSBadResource);
}

TEST(StaticCode, TheSignatureCoversTheListingAndTheTeam) {
    test::TemporaryDirectory dir;
    const auto app = dir / "Probe.app";
    makeBundle(app);
    ASSERT_EQ(signBundle(app, "com.example.Probe", readFile(kFixtures / "developer-id-chain.pem"),
                         readFile(kFixtures / "developer-id.key")),
              "");
    std::optional<StaticCode> code;
    ASSERT_EQ(StaticCode::createWithPath(app, kSecCSDefaultFlags, code), errSecSuccess);
    std::optional<SigningInformation> information;
    ASSERT_EQ(code->copySigningInformation(kSecCSSigningInformation, information), errSecSuccess);
    // The team was not passed to signBundle; it comes from the certificates, whose leaf carries it
    // as organizational unit.
    EXPECT_EQ(information->teamIdentifier, "TEAMTEST01");
    // The chain is ordered from the signer's certificate at index 0 to the anchor at index 2.
    ASSERT_EQ(information->certificates.size(), 3u);
    EXPECT_EQ(information->certificates[0].subjectSummary(),
              "Developer ID Application: Pivora Test (TEAMTEST01)");
    EXPECT_EQ(information->certificates[2].subjectSummary(), "Pivora Test Code Signing Anchor");

    // Nothing is trusted by this build, so the anchor clause fails while the rest holds.
    std::optional<Requirement> requirement;
    ASSERT_EQ(Requirement::createWithString(
                  "identifier \"com.example.Probe\" and certificate leaf[subject.OU] = "
                  "\"TEAMTEST01\" and certificate 1[field.1.2.840.113635.100.6.2.6] exists",
                  kSecCSDefaultFlags, requirement),
              errSecSuccess);
    // The same code object and flags are used for both requirements, so the different results come
    // from the clauses alone.
    EXPECT_EQ(code->checkValidity(kStrict, &*requirement), errSecSuccess);
    ASSERT_EQ(
        Requirement::createWithString("anchor apple generic", kSecCSDefaultFlags, requirement),
        errSecSuccess);
    EXPECT_EQ(code->checkValidity(kStrict, &*requirement), errSecCSReqFailed);

    const auto listing = app / "Contents/_CodeSignature/CodeListing";
    auto text = readFile(listing);
    // Turns "com.example.Probe" into "org.example.Probe". The listing stays well formed and the
    // sealed files are untouched, so only the signature can notice the change.
    writeFile(listing, text.replace(text.find("com.example.Probe"), 3, "org"));
    EXPECT_EQ(validity(app), errSecCSSignatureFailed);
    // Bytes that are not a CMS message give the same status as a signature that does not match.
    writeFile(app / "Contents/_CodeSignature/CodeSignature", "not CMS");
    EXPECT_EQ(validity(app), errSecCSSignatureFailed);
}

TEST(StaticCode, SigningRefusesWhatCannotBeSealedOrSigned) {
    test::TemporaryDirectory dir;
    const auto app = dir / "Probe.app";
    makeBundle(app);
    // The key belongs to another certificate than the first of the chain, so the pair cannot
    // produce a usable signature.
    EXPECT_NE(signBundle(app, "x", readFile(kFixtures / "developer-id-chain.pem"),
                         readFile(kFixtures / "other-team.key")),
              "");
    EXPECT_NE(signBundle(app, "x", "not PEM", readFile(kFixtures / "developer-id.key")), "");
    // A named pipe is neither a regular file nor a link, the two kinds a listing can hold. The ad
    // hoc signing below needs no key, so the pipe is the only thing left to refuse.
    ASSERT_EQ(::mkfifo((app / "Contents/fifo").c_str(), 0600), 0);
    EXPECT_NE(signBundle(app, "x", {}, {}), "");
}

TEST(SystemPrograms, DittoAndSpctlAnswerOnlyTheirOneUse) {
    const auto ditto = systemProgram("/usr/bin/ditto");
    const auto spctl = systemProgram("/usr/sbin/spctl");
    // Only "-x -k archive directory" is a use that ditto takes. The rows each miss it by an option
    // or by the number of arguments, and end with status 1.
    for (const std::vector<std::string>& arguments : {std::vector<std::string>{},
                                                      {"-x", "a.zip", "dir"},
                                                      {"-c", "-k", "a", "b.zip"},
                                                      {"-x", "-k", "a.zip"},
                                                      {"-x", "-k", "a.zip", "dir", "more"}})
        EXPECT_EQ(test::runProgram(ditto, arguments).exitStatus, 1);
    // For spctl a wrong use is status 2, which keeps it apart from the 3 given below for a bundle
    // that was assessed and rejected.
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{},
          {"--assess", "x.app"},
          {"--assess", "--type", "install", "x"},
          {"--status"},
          {"--assess", "--type", "execute", "x.app", "more"}})
        EXPECT_EQ(test::runProgram(spctl, arguments).exitStatus, 2);
    // This build trusts no anchor, so its spctl accepts nothing.
    test::TemporaryDirectory dir;
    test::ScopedEnvironment env;
    // The program runs as a child and inherits this, which keeps its session directory inside the
    // temporary one.
    env.set("PIVORA_SESSION_DIR", (dir / "session").string());
    makeBundle(dir / "Probe.app");
    // Signed with the full certificate chain, so the rejection below is not due to a missing
    // signature.
    ASSERT_EQ(signBundle(dir / "Probe.app", "com.example.Probe",
                         readFile(kFixtures / "developer-id-chain.pem"),
                         readFile(kFixtures / "developer-id.key")),
              "");
    EXPECT_EQ(
        test::runProgram(spctl, {"--assess", "--type", "execute", (dir / "Probe.app").string()})
            .exitStatus,
        3);
}

}  // namespace
}  // namespace pivora::platform

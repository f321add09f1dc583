/*
 * Checks that makeRelease writes what its description says: manifest, packages, signature and
 * defaults, and also manifests made invalid on purpose. The fixture holds an output directory and
 * a sample description, and its helpers turn server paths into files and verify the signature
 * beside a manifest. Most checks compare the returned manifest with the files on disk, so a
 * mistake in either one shows. The last test fetches the same files through TestHttpsServer.
 */
#include "support/ReleaseFixture.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "support/SupportTestClients.hpp"
#include "support/TemporaryDirectory.hpp"
#include "support/TestHttpsServer.hpp"

namespace pivora::test {
namespace {

using nlohmann::json;

// Whole seconds since the epoch, rounded down, the unit of the manifest's times.
std::uint64_t secondsNow() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                          std::chrono::system_clock::now().time_since_epoch())
                                          .count());
}

class ReleaseFixtureTest : public ::testing::Test {
  protected:
    // Takes a path as manifestPath or packagePath returns it. The leading slash must go, or the
    // join would drop out_ and point at the root of the file system.
    std::filesystem::path file(const std::string& serverPath) const {
        return out_ / serverPath.substr(1);
    }
    // Reads the signature from the file beside the manifest, so it covers what is on disk and not
    // the value makeRelease returned.
    bool manifestVerifies(const MinisignKey& key, const std::string& app = "pivora") const {
        auto manifest = file(manifestPath(app));
        return verifyWithMinisign(key.publicKeyFile, manifest,
                                  readFile(manifest.string() + ".minisig"));
    }

    // GoogleTest builds a new fixture object for each test, so no test sees another's release.
    TemporaryDirectory out_;
    // The first release fills in the optional fields, while the second leaves out channels and
    // notes so that their defaults can be checked. Its artifacts cover both ways to describe a
    // package: by size, with content made up by the script, or by literal content.
    const json description_ = {
        {"seq", 7},
        {"issued", "-60"},
        {"expires", "+3600"},
        {"releases",
         {{{"version", "1.2.0"},
           {"channels", {"stable", "beta"}},
           {"notes", "Fixes"},
           {"staged_percent", 50},
           {"min_from", "1.0.0"},
           {"artifacts", {{{"file", "Pivora-1.2.0.zip"}, {"size", 70000}}}}},
          {{"version", "1.1.0"},
           {"withdrawn", {{"reason", "crashes"}, {"supersede_with", "1.2.0"}}},
           {"published", 1700000000},
           {"artifacts",
            {{{"file", "Pivora-1.1.0.zip"}, {"content", "tiny package"}},
             {{"os", "linux"},
              {"arch", "x86_64"},
              {"kind", "deb"},
              {"file", "p.deb"},
              {"size", 1}}}}}}}};
};

TEST_F(ReleaseFixtureTest, WritesASignedManifestWhosePackagesMatchIt) {
    // The script reads the clock itself, so its time is only known to lie between these two
    // readings.
    auto before = secondsNow();
    auto manifest = makeRelease(out_.path(), testKey(), description_);
    auto after = secondsNow();

    EXPECT_TRUE(manifestVerifies(testKey()));
    EXPECT_FALSE(manifestVerifies(otherTestKey()));
    EXPECT_EQ(signatureAlgorithm(readFile(file(manifestPath()).string() + ".minisig")), "ED");
    EXPECT_EQ(json::parse(readFile(file(manifestPath()))), manifest);

    EXPECT_EQ(manifest["schema"], 1);
    EXPECT_EQ(manifest["app"], "pivora");
    EXPECT_EQ(manifest["seq"], 7);
    auto issued = manifest["issued"].get<std::uint64_t>();
    // "-60" means a minute before the script's time, so both bounds move back by 60 as well.
    EXPECT_GE(issued, before - 60);
    EXPECT_LE(issued, after - 60);
    // Both offsets count from the same moment. With that moment at 1000, issued is 940 and expires
    // is 4600, which is 940 + 60 + 3600.
    EXPECT_EQ(manifest["expires"].get<std::uint64_t>(), issued + 60 + 3600);

    const auto& releases = manifest["releases"];
    // Fatal, because the checks below index both releases.
    ASSERT_EQ(releases.size(), 2u);
    EXPECT_EQ(releases[0]["version"], "1.2.0");  // order as described
    // No publishing time was described for this release, so it takes the time of issue.
    EXPECT_EQ(releases[0]["published"], issued);
    EXPECT_EQ(releases[0]["staged_percent"], 50);
    EXPECT_EQ(releases[0]["min_from"], "1.0.0");
    EXPECT_FALSE(releases[0].contains("withdrawn"));
    EXPECT_FALSE(releases[0].contains("notes_url"));
    EXPECT_EQ(releases[1]["channels"], json({"stable"}));
    EXPECT_EQ(releases[1]["notes"], "");
    EXPECT_EQ(releases[1]["published"], 1700000000);
    EXPECT_EQ(releases[1]["withdrawn"]["supersede_with"], "1.2.0");

    int artifacts = 0;
    for (const auto& release : releases) {
        for (const auto& artifact : release["artifacts"]) {
            SCOPED_TRACE(artifact.dump());
            ++artifacts;
            // The path is built from the manifest's own version and file name, so this also shows
            // that a client following the manifest finds the package.
            auto bytes = readFile(file(packagePath(release["version"].get<std::string>(),
                                                   artifact["file"].get<std::string>())));
            EXPECT_EQ(artifact["size"], bytes.size());
            EXPECT_EQ(artifact["sha256"], sha256Hex(bytes));
        }
    }
    // One artifact in the first release and two in the second. Without this count the loop would
    // also pass on empty lists.
    EXPECT_EQ(artifacts, 3);
    EXPECT_EQ(releases[0]["artifacts"][0]["size"], 70000);
    // The described artifact names only a file and a size; these three values are the script's
    // defaults.
    EXPECT_EQ(releases[0]["artifacts"][0]["os"], "macos");
    EXPECT_EQ(releases[0]["artifacts"][0]["arch"], "universal");
    EXPECT_EQ(releases[0]["artifacts"][0]["kind"], "zip");
    EXPECT_EQ(readFile(file(packagePath("1.1.0", "Pivora-1.1.0.zip"))), "tiny package");
}

TEST_F(ReleaseFixtureTest, PackageContentIsDeterministic) {
    TemporaryDirectory again;
    makeRelease(out_.path(), testKey(), description_);
    // Another key and another directory, so neither may influence the package bytes.
    makeRelease(again.path(), otherTestKey(), description_);
    auto path = packagePath("1.2.0", "Pivora-1.2.0.zip").substr(1);
    auto bytes = readFile(out_ / path);
    EXPECT_EQ(bytes, readFile(again / path));
    // Made-up content must not be one byte repeated, or a reader that mixes up parts of the file
    // would go unnoticed.
    EXPECT_NE(bytes, std::string(bytes.size(), bytes[0]));
}

TEST_F(ReleaseFixtureTest, LegacySignatureAndOtherApplication) {
    // An empty release list is allowed and still gives a signed manifest.
    json description = {{"app", "other-app"}, {"releases", json::array()}};
    auto manifest = makeRelease(out_.path(), testKey(), description, {true, "made by a test"});
    EXPECT_EQ(manifest["app"], "other-app");
    EXPECT_EQ(manifest["releases"], json::array());
    // The application's name is part of the path, so the default manifestPath() would not find
    // this file.
    auto signature = readFile(file(manifestPath("other-app")).string() + ".minisig");
    EXPECT_EQ(signatureAlgorithm(signature), "Ed");
    EXPECT_NE(signature.find("trusted comment: made by a test\n"), std::string::npos);
    EXPECT_TRUE(manifestVerifies(testKey(), "other-app"));
}

TEST_F(ReleaseFixtureTest, OverridesAndOmissionsProduceInvalidManifests) {
    json description = description_;
    // "override" replaces fields or adds new ones, and "omit" leaves fields out without their
    // defaults coming back. Both take effect before signing, so the signature still verifies and a
    // reader gets as far as the bad content.
    description["override"] = {{"schema", 2}, {"extra", "kept"}};
    description["releases"][0]["omit"] = {"notes", "channels"};
    description["releases"][0]["artifacts"][0]["override"] = {{"sha256", std::string(64, '0')},
                                                              {"size", 0}};
    auto manifest = makeRelease(out_.path(), testKey(), description);
    EXPECT_TRUE(manifestVerifies(testKey()));
    EXPECT_EQ(manifest["schema"], 2);
    EXPECT_EQ(manifest["extra"], "kept");
    EXPECT_FALSE(manifest["releases"][0].contains("notes"));
    EXPECT_FALSE(manifest["releases"][0].contains("channels"));
    const auto& artifact = manifest["releases"][0]["artifacts"][0];
    EXPECT_EQ(artifact["sha256"], std::string(64, '0'));
    EXPECT_EQ(artifact["size"], 0);
    // The package itself is still the described one.
    EXPECT_EQ(readFile(file(packagePath("1.2.0", "Pivora-1.2.0.zip"))).size(), 70000u);

    // "manifest_text" is written byte for byte. A repeated key cannot be expressed in a json
    // value, so only raw text can carry it.
    const std::string text = "{\"schema\": 1, \"schema\": 1}";
    auto verbatim = makeRelease(out_.path(), testKey(), {{"manifest_text", text}});
    // How the parser treats the repeated key is left open here; what counts is the text on disk.
    EXPECT_TRUE(verbatim.is_discarded() || verbatim.is_object());
    EXPECT_EQ(readFile(file(manifestPath())), text);
    EXPECT_TRUE(manifestVerifies(testKey()));
}

TEST_F(ReleaseFixtureTest, RefusesDescriptionsItCannotWrite) {
    // The later cases hold a version and a file name that would climb out of their folders, and an
    // expiry that is neither a number nor an offset.
    const json cases[] = {
        {{"releases", {{{"artifacts", json::array()}}}}},                            // no version
        {{"releases", {{{"version", "1.0.0"}, {"artifacts", {{{"file", "a"}}}}}}}},  // no size
        {{"releases", {{{"version", "../x"}}}}},
        {{"releases", {{{"version", "1.0.0"}, {"artifacts", {{{"file", "../a"}, {"size", 1}}}}}}}},
        {{"expires", "tomorrow"}},
    };
    for (const auto& description : cases) {
        SCOPED_TRACE(description.dump());
        EXPECT_THROW(makeRelease(out_.path(), testKey(), description), std::runtime_error);
    }
    EXPECT_FALSE(std::filesystem::exists(out_ / "u/production/v1/files/pivora/x"));
}

TEST_F(ReleaseFixtureTest, TheTestServerServesTheReleaseDirectory) {
    makeRelease(out_.path(), testKey(), description_);
    TestHttpsServer server({out_.path()});
    // The query must not affect which file is served: the body has to equal the manifest on disk.
    auto manifest = curl({server.url(manifestPath() + "?v=1.0.0&os=14")});
    EXPECT_EQ(manifest.status, 200);
    EXPECT_EQ(manifest.body, readFile(file(manifestPath())));
    auto signature = curl({server.url(manifestPath() + ".minisig")});
    EXPECT_EQ(signature.body, readFile(file(manifestPath()).string() + ".minisig"));
    // This package has literal content in the description, so the body can be compared with a
    // constant.
    auto package = curl({server.url(packagePath("1.1.0", "Pivora-1.1.0.zip"))});
    EXPECT_EQ(package.body, "tiny package");
}

}  // namespace
}  // namespace pivora::test

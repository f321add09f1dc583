#include <gtest/gtest.h>

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "PivoraCore/Update/UpdateVerifier.hpp"
#include "support/RunProgram.hpp"
#include "support/TemporaryDirectory.hpp"

namespace pivora {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Zips made with Python's zipfile, entries exactly as listed.
class UnzipTest : public ::testing::Test {
  protected:
    fs::path zip(const std::vector<json>& entries) {
        const auto spec = dir / ("spec" + std::to_string(++made) + ".json");
        const auto out = dir / ("package" + std::to_string(made) + ".zip");
        test::writeFile(spec, json(entries).dump());
        auto result = test::runProgram(
            PIVORA_TEST_PYTHON3,
            {PIVORA_TEST_FIXTURES_DIR "/make-zip.py", out.string(), spec.string()});
        EXPECT_EQ(result.exitStatus, 0) << result.standardError;
        return out;
    }
    static json file(const std::string& name, const std::string& data = "x", int mode = 0644) {
        return {{"name", name}, {"type", "file"}, {"data", data}, {"mode", mode}};
    }
    static json link(const std::string& name, const std::string& target) {
        return {{"name", name}, {"type", "link"}, {"target", target}};
    }
    static json folder(const std::string& name) { return {{"name", name}, {"type", "dir"}}; }

    std::optional<VerifyError> unzipError(const fs::path& package) {
        try {
            UpdateVerifier::unzip(package, staging);
        } catch (const VerifyError& e) {
            return e;
        }
        return std::nullopt;
    }

    test::TemporaryDirectory dir;
    fs::path staging = dir / "updates/staging";
    int made = 0;
};

TEST_F(UnzipTest, ReturnsTheOneTopLevelBundleWithLinksResolved) {
    auto package = zip({folder("Pivora.app/"), folder("Pivora.app/Contents/"),
                        file("Pivora.app/Contents/MacOS/Pivora", "#!/bin/sh\n", 06755),
                        file("Pivora.app/Contents/Info.plist", "<plist/>"),
                        link("Pivora.app/Contents/Current", "MacOS/Pivora")});
    // Whatever the directory held goes first.
    test::writeFile(staging / "Old.app/Contents/Info.plist", "old");
    auto app = UpdateVerifier::unzip(package, staging);
    EXPECT_EQ(app, fs::canonical(staging / "Pivora.app"));
    EXPECT_FALSE(fs::exists(staging / "Old.app"));

    EXPECT_EQ(fs::read_symlink(app / "Contents/Current"), "MacOS/Pivora");
    struct stat info {};
    ASSERT_EQ(::stat((app / "Contents/MacOS/Pivora").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0111, 0111u) << "executable bits are kept";
    EXPECT_EQ(info.st_mode & (S_ISUID | S_ISGID), 0u) << "set-ID bits are dropped";

    // A link on the way to the directory is resolved too.
    fs::create_directories(dir / "real");
    fs::create_directory_symlink(dir / "real", dir / "via");
    auto viaLink = UpdateVerifier::unzip(package, dir / "via/staging");
    EXPECT_EQ(viaLink, fs::canonical(dir / "real/staging/Pivora.app"));
    EXPECT_EQ(viaLink.string().find("/via/"), std::string::npos);
}

TEST_F(UnzipTest, RefusesAnythingButOneBundleInside) {
    struct Case {
        const char* name;
        std::vector<json> entries;
    };
    const Case cases[] = {
        {"two bundles", {file("A.app/Contents/Info.plist"), file("B.app/Contents/Info.plist")}},
        {"a bundle inside a folder", {file("Release/Pivora.app/Contents/Info.plist")}},
        {"no bundle", {file("readme.txt")}},
        {"a top-level bundle link pointing outside", {link("Pivora.app", dir.path().string())}},
        {"a top-level bundle link leading nowhere", {link("Pivora.app", "missing")}},
        {"a name that only looks like one", {file("Pivora.APP/Contents/Info.plist")}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(unzipError(zip(c.entries)), VerifyError::notABundle()) << c.name;
}

// An archive that would write outside the directory is refused before any such write.
TEST_F(UnzipTest, RefusesHostileArchivesAndWritesNothingOutside) {
    const auto outside = dir / "outside";
    fs::create_directories(outside);
    struct Case {
        const char* name;
        std::vector<json> entries;
        fs::path written;  // must not exist afterwards
    };
    const Case cases[] = {
        {"a parent reference",
         {file("Pivora.app/Contents/Info.plist"), file("../escaped")},
         dir / "updates/escaped"},
        {"a deep parent reference", {file("Pivora.app/../../../outside/deep")}, outside / "deep"},
        {"an absolute entry", {file((outside / "absolute").string())}, outside / "absolute"},
        {"a write through a link",
         {link("Pivora.app/home", outside.string()), file("Pivora.app/home/.profile")},
         outside / ".profile"},
        {"a write through a top-level link",
         {link("Pivora.app", outside.string()), file("Pivora.app/Contents/Info.plist")},
         outside / "Contents"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(unzipError(zip(c.entries)), VerifyError::unzipFailed()) << c.name;
        EXPECT_FALSE(fs::exists(fs::symlink_status(c.written))) << c.name;
    }
}

TEST_F(UnzipTest, APackageThatIsNotAZipFailsToUnpack) {
    test::writeFile(dir / "package.zip", "not a zip at all");
    EXPECT_EQ(unzipError(dir / "package.zip"), VerifyError::unzipFailed());
    EXPECT_EQ(unzipError(dir / "missing.zip"), VerifyError::unzipFailed());
}

TEST_F(UnzipTest, ADirectoryThatCannotBeCreatedIsTheFileSystemsError) {
    test::writeFile(dir / "file", "in the way");
    auto package = zip({file("Pivora.app/Contents/Info.plist")});
    EXPECT_THROW(UpdateVerifier::unzip(package, dir / "file/staging"), fs::filesystem_error);
}

}  // namespace
}  // namespace pivora

/*
 * Checks how a release becomes the update offered to one installation: which artifact fits its
 * system, what is copied from the release and how the download address is put together. The two
 * helpers fill in everything the tests do not vary, so each case shows only the values that matter
 * to it.
 */
#include <gtest/gtest.h>

#include "update-library/UpdateInfo.hpp"

namespace brivane::update {
namespace {

// Only the system and architecture vary. The application name and the base address are fixed here
// and reappear in the expected package address below, so they have to change together.
Updater updater_for(std::string os, std::string arch) {
    return Updater{
        "pivora",     "1.0.0",        "stable",      "https://updates.example/u/production/v1",
        {},           "/state",       std::move(os), std::move(arch),
        std::nullopt, HttpsClient({})};
}

// The kind "zip" and the size 100 are fixed and show up in the expected UpdateInfo.
Artifact artifact(std::string os, std::string arch, std::string file,
                  std::string sha256 = std::string(64, 'a')) {
    return {std::move(os), std::move(arch), "zip", std::move(file), 100, std::move(sha256)};
}

// The system must match exactly, including letter case. The architecture must be equal too, with
// one exception: on macos a universal artifact also serves an x86_64 updater. The reverse does not
// hold, and linux has no such exception.
TEST(UpdateInfo, ArtifactMatching) {
    const struct {
        const char* updater_os;
        const char* updater_arch;
        const char* os;
        const char* arch;
        bool matches;
    } cases[] = {
        {"macos", "universal", "macos", "universal", true},
        {"macos", "universal", "macos", "aarch64", false},
        {"macos", "universal", "linux", "universal", false},
        {"macos", "x86_64", "macos", "universal", true},
        {"macos", "x86_64", "macos", "x86_64", true},
        {"macos", "x86_64", "linux", "universal", false},
        {"linux", "x86_64", "linux", "universal", false},
        {"macos", "universal", "MacOS", "universal", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(artifact_matches(updater_for(c.updater_os, c.updater_arch),
                                   artifact(c.os, c.arch, "f.zip")),
                  c.matches)
            << c.updater_os << "/" << c.updater_arch << " " << c.os << "/" << c.arch;
}

TEST(UpdateInfo, BuildsFromTheFirstMatchingArtifact) {
    const auto updater = updater_for("macos", "universal");
    Release release;
    release.version = "1.4.0-beta.2";
    release.published = 1700000000;
    release.notes = "Notes";
    release.notes_url = "https://example/notes";
    // The first two entries fail on system and architecture. The third and fourth both match, so
    // the result shows that list order decides. The third has its digest in capitals, and the
    // expected info has it in lower case.
    release.artifacts = {artifact("linux", "universal", "a.deb"),
                         artifact("macos", "aarch64", "b.zip"),
                         artifact("macos", "universal", "app-1.4.0.zip", std::string(64, 'F')),
                         artifact("macos", "universal", "d.zip")};

    auto info = build_update_info(updater, release, true, "why");
    ASSERT_TRUE(info);
    EXPECT_EQ(*info, (UpdateInfo{"1.4.0-beta.2", "Notes", "https://example/notes", 1700000000,
                                 "zip", "app-1.4.0.zip", 100, std::string(64, 'f'),
                                 "https://updates.example/u/production/v1/files/pivora/"
                                 "1.4.0-beta.2/app-1.4.0.zip",
                                 true, "why"}));
    // Index 2 is the artifact that was chosen; the address in the info must equal the one
    // package_url builds directly.
    EXPECT_EQ(package_url(updater, release, release.artifacts[2]), info->url);
}

// An empty artifact list and a list without a match both give no info, and a reason passed in does
// not change that.
TEST(UpdateInfo, NothingWithoutAMatchingArtifact) {
    const auto updater = updater_for("macos", "universal");
    Release release;
    release.version = "2.0.0";
    EXPECT_FALSE(build_update_info(updater, release, false, "dropped"));
    release.artifacts = {artifact("macos", "aarch64", "b.zip")};
    EXPECT_FALSE(build_update_info(updater, release, false, std::nullopt));
}

}  // namespace
}  // namespace brivane::update

/*
 * Checks which release an installation is offered by calling choose_offer directly on release
 * lists built in memory. Each case starts from plain releases that suit the installation and bends
 * one or two of their properties through small functions that edit a release in place. The
 * installed version, channel and rollout bucket complete the input, and one loop compares the
 * offer with the expected one. A second test covers the lookup of a release by its version text.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "main/Selection.hpp"

namespace brivane::update {
namespace {

// The default release is one that updater() can take: on "stable", with a single zip for macos and
// universal. The tweak runs last, so it can override anything set before, and an empty one is
// skipped.
Release release(std::string version, const std::function<void(Release&)>& tweak = {}) {
    Release r;
    r.version = std::move(version);
    r.channels = {"stable"};
    r.artifacts = {
        {"macos", "universal", "zip", "Pivora-" + r.version + ".zip", 1000, std::string(64, 'a')}};
    if (tweak) tweak(r);
    return r;
}

std::function<void(Release&)> withdrawn(std::string reason,
                                        std::optional<std::string> supersede = std::nullopt) {
    // Captures by copy, because the function is called after the parameters of withdrawn() are
    // gone.
    return [=](Release& r) { r.withdrawn = Withdrawn{reason, supersede}; };
}

// Only the installed version and the channel vary. The system and architecture must stay the same
// as in release(), or no case would find an artifact.
Updater updater(const std::string& installed, const std::string& channel) {
    return {"pivora",     installed,      channel, "https://u.example/u/production/v1",
            {},           "/state",       "macos", "universal",
            std::nullopt, HttpsClient({})};
}

// The defaults describe "no offer", so a case names just the leading members it needs, and {}
// expects nothing at all. Without a version, installed_withdrawn is the only other member that is
// compared.
struct Expected {
    std::optional<std::string> version{};  // nothing: no offer
    bool is_downgrade = false;
    std::optional<std::string> reason{};
    std::optional<std::string> installed_withdrawn{};
    std::string notes{};
};

// Bucket and channel come last so that most cases can leave them out; one that names a channel
// must give a bucket too. Bucket 0 is inside any staged share of one percent or more.
struct Case {
    const char* name;
    std::string installed;
    std::vector<Release> releases;
    Expected expected;
    std::uint8_t bucket = 0;
    std::string channel = "stable";
};

TEST(Selection, ChoosesTheOfferForThisInstallation) {
    const auto beta = [](Release& r) { r.channels = {"beta"}; };
    // A bucket gets the release when it is below the percentage: with 10, bucket 9 is offered it
    // and bucket 10 is not.
    const auto staged = [](std::uint8_t percent) {
        return [=](Release& r) { r.staged_percent = percent; };
    };
    const auto min_from = [](std::string version) {
        return [=](Release& r) { r.min_from = version; };
    };
    const auto notes = [](std::string text) { return [=](Release& r) { r.notes = text; }; };
    const auto linux_only = [](Release& r) { r.artifacts[0].os = "linux"; };
    // Expected only where the replacement is really taken. When selection falls back to the normal
    // rules the offer has no reason, although installed_withdrawn is still filled in.
    const std::string reason = "version 2.0.0 was withdrawn: corrupts settings";

    // In the last case "2.0.0+build" does not match the text "2.0.0", so the withdrawal goes
    // unnoticed and its replacement is not followed. The normal rules then find nothing, as 2.0.0
    // is withdrawn and 1.9.5 is lower.
    const Case cases[] = {
        {"a newer release", "1.0.0", {release("1.1.0")}, {"1.1.0"}},
        {"none newer", "1.0.0", {release("1.0.0"), release("0.9.0")}, {}},
        {"the highest of several",
         "1.0.0",
         {release("1.3.0"), release("1.5.0"), release("1.4.0")},
         {"1.5.0"}},
        {"equal versions: the later wins",
         "1.0.0",
         {release("2.0.0", notes("first")), release("2.0.0", notes("second"))},
         {"2.0.0", false, {}, {}, "second"}},
        {"a release above its pre-release",
         "1.0.0",
         {release("1.9.0-rc.1"), release("1.9.0"), release("1.9.0-rc.2")},
         {"1.9.0"}},
        {"a pre-release when it is the newest",
         "1.0.0",
         {release("1.1.0-beta.1")},
         {"1.1.0-beta.1"}},
        {"another channel", "1.0.0", {release("1.1.0", beta)}, {}},
        {"the channel asked for", "1.0.0", {release("1.1.0", beta)}, {"1.1.0"}, 0, "beta"},
        {"bucket below the staged share", "1.0.0", {release("1.1.0", staged(10))}, {"1.1.0"}, 9},
        {"bucket at the staged share", "1.0.0", {release("1.1.0", staged(10))}, {}, 10},
        {"one percent reaches bucket 0 only", "1.0.0", {release("1.1.0", staged(1))}, {"1.1.0"}},
        {"bucket 99 and a full rollout", "1.0.0", {release("1.1.0")}, {"1.1.0"}, 99},
        {"min_from met exactly", "1.0.0", {release("1.1.0", min_from("1.0.0"))}, {"1.1.0"}},
        {"min_from above the installed", "1.0.0", {release("1.1.0", min_from("1.0.1"))}, {}},
        {"a withdrawn release is skipped",
         "1.0.0",
         {release("1.2.0", withdrawn("broken")), release("1.1.0")},
         {"1.1.0"}},
        {"no artifact for this system", "1.0.0", {release("1.1.0", linux_only)}, {}},
        {"an installed text that is no version counts as 0.0.0",
         "1.2",
         {release("0.0.1")},
         {"0.0.1"}},
        {"... and then misses every min_from", "1.2", {release("0.0.2", min_from("0.0.1"))}, {}},
        {"withdrawn installed version moves to its replacement",
         "2.0.0",
         {release("2.0.0", withdrawn("corrupts settings", "1.9.5")),
          release("1.9.5",
                  [&](Release& r) {
                      // Being on "beta" and at one percent would each rule this release out for a
                      // stable installation in bucket 50. It is offered all the same, ahead of the
                      // newer 2.1.0, because a replacement skips the channel and rollout rules.
                      beta(r);
                      r.staged_percent = 1;
                  }),
          release("2.1.0")},
         {"1.9.5", true, reason, "corrupts settings"},
         50},
        {"a replacement that is newer is no downgrade",
         "2.0.0",
         {release("2.0.0", withdrawn("corrupts settings", "2.0.1")), release("2.0.1")},
         {"2.0.1", false, reason, "corrupts settings"}},
        {"a withdrawn replacement: normal selection",
         "2.0.0",
         {release("2.0.0", withdrawn("corrupts settings", "1.9.5")),
          release("1.9.5", withdrawn("also bad")), release("2.1.0")},
         {"2.1.0", false, {}, "corrupts settings"}},
        {"a missing replacement: normal selection",
         "2.0.0",
         {release("2.0.0", withdrawn("corrupts settings", "1.9.5"))},
         {{}, false, {}, "corrupts settings"}},
        {"a replacement without an artifact: normal selection",
         "2.0.0",
         {release("2.0.0", withdrawn("corrupts settings", "1.9.5")), release("1.9.5", linux_only)},
         {{}, false, {}, "corrupts settings"}},
        {"withdrawn without a replacement",
         "2.0.0",
         {release("2.0.0", withdrawn("corrupts settings")), release("2.0.1")},
         {"2.0.1", false, {}, "corrupts settings"}},
        {"the installed version is looked up by its exact text",
         "2.0.0+build",
         {release("2.0.0", withdrawn("corrupts settings", "1.9.5")), release("1.9.5")},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto u = updater(c.installed, c.channel);
        const Offer offer = choose_offer(u, c.releases, c.bucket);
        EXPECT_EQ(offer.installed_withdrawn, c.expected.installed_withdrawn);
        // A mismatch here ends the whole test and not just the case, since the lines below read
        // both optionals. Cases that rightly have no offer stop at the next line, after
        // installed_withdrawn has been compared.
        ASSERT_EQ(offer.update.has_value(), c.expected.version.has_value());
        if (!offer.update) continue;
        EXPECT_EQ(offer.update->version, *c.expected.version);
        EXPECT_EQ(offer.update->is_downgrade, c.expected.is_downgrade);
        EXPECT_EQ(offer.update->reason, c.expected.reason);
        EXPECT_EQ(offer.update->notes, c.expected.notes);
    }
}

TEST(Selection, FindReleaseComparesTextsOnly) {
    const std::vector<Release> releases = {release("1.0.0"), release("1.0.0+b"), release("1.0.0")};
    // Comparing addresses shows that the result points into the list itself and that the first of
    // two equal texts wins.
    EXPECT_EQ(find_release(releases, "1.0.0"), &releases[0]);
    EXPECT_EQ(find_release(releases, "1.0.0+b"), &releases[1]);
    EXPECT_EQ(find_release(releases, "1.0"), nullptr);
}

}  // namespace
}  // namespace brivane::update

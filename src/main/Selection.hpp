// Which release a check offers: the replacement of a withdrawn installed version, or the newest
// release meant for this installation.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "update-library/Manifest.hpp"
#include "update-library/UpdateInfo.hpp"
#include "update-library/Updater.hpp"
#include "update-library/Version.hpp"

namespace brivane::update {

// The first release whose version text equals `version` byte for byte; nullptr when none. Pure.
const Release* find_release(const std::vector<Release>& releases, std::string_view version);

// Of the releases that are not withdrawn, are on the updater's channel, are newer than
// `current`, reach `bucket`, allow `current` by their min_from and have a matching artifact, the
// one with the highest version, the last of equals; nullptr when none. Pure.
const Release* select_release(const std::vector<Release>& releases, const Version& current,
                              const Updater& updater, std::uint8_t bucket);

struct Offer {
    std::optional<UpdateInfo> update;
    std::optional<std::string> installed_withdrawn;  // the withdrawal reason of the installed one
};

// The offer for the updater's installed version in rollout bucket `bucket` (0-99). Pure.
Offer choose_offer(const Updater& updater, const std::vector<Release>& releases,
                   std::uint8_t bucket);

}  // namespace brivane::update

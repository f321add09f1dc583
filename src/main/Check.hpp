// The check every run makes before its command: state, signed manifest (fresh, revalidated or
// cached), rollout bucket, withdrawal and selection, and the state saved for the next run.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "update-library/State.hpp"
#include "update-library/UpdateError.hpp"
#include "update-library/UpdateInfo.hpp"
#include "update-library/Updater.hpp"

namespace brivane::update {

struct CheckResult {
    std::optional<UpdateInfo> update;    // the offer
    std::optional<std::string> offline;  // why the server could not be reached
    bool from_cache = false;  // the answer rests on the cached manifest or the last stored offer
    std::optional<std::string> installed_withdrawn;
    std::uint64_t checked_at = 0;
};

// Runs the check and saves "state.json" on every path (a failed save is ignored). An
// unreachable server is no failure: the result then rests on the cache or the last offer.
// Every other failure is returned as its UpdateError, after the state was saved.
[[nodiscard]] Result<CheckResult> run_check(const Updater& updater);

// The bucket the check uses: the stored one (above 99 counting as 99), or one drawn now and
// stored in `state`. Never fails.
std::uint8_t rollout_bucket(State& state);

}  // namespace brivane::update

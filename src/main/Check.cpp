/*
 * Decides what a run can offer and records the outcome. run_check loads the state, has
 * fetch_manifest obtain a verified manifest, picks the bucket and the offer, and saves. The one
 * `state` object goes through all of it: the fetch takes the last sequence number and the etag
 * condition from it, so loading comes first, and saving comes after the last change. An
 * Unreachable error leads to the cache; other errors end the check.
 */
#include "main/Check.hpp"

#include <algorithm>

#include "main/Selection.hpp"
#include "main/SystemServices.hpp"
#include "update-library/Clock.hpp"
#include "update-library/Fetch.hpp"
#include "update-library/ManifestCache.hpp"
#include "update-library/Text.hpp"

namespace brivane::update {

namespace {

constexpr std::uint64_t kManifestLimit = 1'048'576;
constexpr std::uint64_t kSignatureLimit = 4'096;
// Buckets run from 0 to 99, so a release staged at 100 percent reaches all of them and one at 0
// reaches none.
constexpr std::uint8_t kHighestBucket = 99;

std::string status_text(std::uint16_t status) {
    return std::to_string(status);
}

// A server's refusal as the fetch's outcome, made in one place: built inline at each status,
// g++ 12 takes the variant's string for uninitialised (it is not) and warns.
Result<FetchedManifest> server_error(std::string text) {
    return tl::unexpected(UpdateError::Server{std::move(text)});
}

// A transport failure turns to the cached copy; every other failure stands.
Result<FetchedManifest> unless_unreachable(const Updater& updater, const State& state,
                                           const UpdateError& error) {
    if (const auto* unreachable = error.get_if<UpdateError::Unreachable>())
        return offline_fallback(updater, state.last_seq, unreachable->text);
    return tl::unexpected(error);
}

// The signature text; a body that cannot be read whole is an empty text, which verification
// then refuses.
Result<std::string> fetch_signature(const Updater& updater, const std::string& url) {
    // No etag is sent, so the signature is requested in full.
    auto response = http_get(updater.client, url, std::nullopt, std::nullopt);
    // Passed on unchanged, so that fetch_manifest can still turn to the cache when the connection
    // fails between the two requests. A status other than 200 is a Signature error instead and
    // fails the check.
    if (!response) return tl::unexpected(response.error());
    if (response->status != 200)
        return tl::unexpected(UpdateError::Signature{"signature file unavailable (HTTP " +
                                                     status_text(response->status) + ")"});
    auto body = read_body_limited(std::move(response->body), kSignatureLimit);
    std::string text = body ? std::move(*body) : std::string();
    if (!is_valid_utf8(text)) return tl::unexpected(UpdateError::Signature{"signature not text"});
    return text;
}

Result<FetchedManifest> fetch_manifest(const Updater& updater, State& state) {
    // Kept free of the query, because the signature's address is formed from it below by appending
    // ".minisig".
    const std::string url = updater.base_url + "/" + updater.app_id + "/manifest.json";
    auto response =
        http_get(updater.client, updater.check_query ? url + "?" + *updater.check_query : url,
                 conditional_etag(updater, state), std::nullopt);
    if (!response) return unless_unreachable(updater, state, response.error());

    // A refusal proves that the server was reached, so the statuses that return an error here, a
    // 500 included, do not fall back to the cache.
    switch (response->status) {
        case 200:
            break;
        case 304:
            // A 304 brings no body: the cached copy stands in, and no signature is requested here.
            return revalidated_manifest(updater, state.last_seq);
        case 401:
        case 403:
            return server_error("access denied (HTTP " + status_text(response->status) + ")");
        case 404:
            return server_error("no releases are published for this application yet");
        default:
            return server_error("HTTP " + status_text(response->status));
    }

    auto etag = std::move(response->etag);
    auto bytes = read_body_limited(std::move(response->body), kManifestLimit);
    if (!bytes) return unless_unreachable(updater, state, bytes.error());
    auto signature = fetch_signature(updater, url + ".minisig");
    if (!signature) return unless_unreachable(updater, state, signature.error());
    // The manifest keeps the bytes it was read from; they are stored from there.
    auto manifest = verify_manifest(std::move(*bytes), *signature, updater.trusted_keys,
                                    updater.app_id, state.last_seq, unix_now());
    // A manifest that fails verification ends the check, without trying the cached copy in its
    // place.
    if (!manifest) return tl::unexpected(manifest.error());
    // A view, not a copy: it is valid only while the bytes held through `texts` live, and the
    // manifest itself is moved in the same call below.
    const std::string_view verified = manifest->texts->document;
    return store_manifest(updater, state, verified, *signature, std::move(etag),
                          std::move(*manifest));
}

}  // namespace

std::uint8_t rollout_bucket(State& state) {
    // Drawn once and then kept, so an installation stays on the same side of a staged release from
    // run to run, and is reached once the percentage rises above its bucket.
    if (!state.bucket) state.bucket = static_cast<std::uint8_t>(system_random() % 100);
    // The limit applies to the returned value only: a stored 250 counts as 99 but stays 250 in the
    // state.
    return std::min(*state.bucket, kHighestBucket);
}

Result<CheckResult> run_check(const Updater& updater) {
    State state = load_state(updater.state_dir);
    // One reading serves last_check, last_ok and checked_at, so they agree within a run.
    const std::uint64_t now = unix_now();
    state.last_check = now;

    auto fetched = fetch_manifest(updater, state);
    if (!fetched) {
        const auto* unreachable = fetched.error().get_if<UpdateError::Unreachable>();
        if (!unreachable) {
            state.last_error = fetched.error().display();
            (void)save_state(updater.state_dir, state);
            return tl::unexpected(fetched.error());
        }
        // Neither the server nor a usable cache: repeat what the last check offered.
        state.last_error = unreachable->text;
        (void)save_state(updater.state_dir, state);
        // `available` was not touched on this path, so the same offer survives repeated
        // unreachable runs.
        return CheckResult{state.available, unreachable->text, true, std::nullopt, now};
    }

    if (!fetched->offline) {
        state.last_ok = now;
        state.last_error.reset();
    } else {
        // The manifest came from the cache: last_ok keeps the time of the last check that reached
        // the server.
        state.last_error = fetched->offline;
    }
    const std::uint8_t bucket = rollout_bucket(state);
    Offer offer = choose_offer(updater, fetched->manifest.releases, bucket);
    // Copied, since the result below takes the original. When nothing is offered, this also clears
    // the offer of an earlier run.
    state.available = offer.update;
    (void)save_state(updater.state_dir, state);
    return CheckResult{std::move(offer.update), std::move(fetched->offline), fetched->from_cache,
                       std::move(offer.installed_withdrawn), now};
}

}  // namespace brivane::update

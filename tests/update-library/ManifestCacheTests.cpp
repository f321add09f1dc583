/*
 * Plants or stores a signed manifest in a temporary state directory and checks what the cache
 * functions return for it. Signing uses the test key that the updater trusts, and the validity
 * times follow the real clock, so a freshly made pair passes verification. A cached manifest and
 * its signature count only as a pair; the tests remove, mix up or spoil one of them to show the
 * outcome. The same expired or replayed copy is an error of its own when revalidated or loaded,
 * but is hidden behind the network failure in the offline case.
 */
#include <gtest/gtest.h>

#include "update-library/Clock.hpp"
#include "update-library/ManifestCache.hpp"
#include "update-library/ManifestTestSupport.hpp"
#include "update-library/ResultSupport.hpp"
#include "update-library/Text.hpp"

namespace brivane::update {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using pivora::test::readFile;
using pivora::test::testKey;
using pivora::test::writeFile;

// True only for a successful result that holds nothing. A cache that was read but refused is an
// error, and this returns false for it.
bool no_usable_cache(const Result<std::optional<Manifest>>& loaded) {
    return loaded && !*loaded;
}

// Gives each test its own directory, removed with the fixture, and an updater whose state lives
// under it.
class ManifestCacheTest : public ::testing::Test {
  protected:
    ManifestCacheTest()
        : updater_{"pivora",
                   "1.0.0",
                   "stable",
                   "https://127.0.0.1:9/u/test/v1",
                   {testKey().publicKeyText()},
                   dir_ / "state",
                   "macos",
                   "universal",
                   std::nullopt,
                   HttpsClient({})} {}

    // A manifest valid right now, with its signature.
    std::pair<std::string, std::string> signed_manifest(std::uint64_t seq = 10,
                                                        std::int64_t expires_in = 3600) {
        // The defaults give sequence number 10 and an hour of validity.
        const auto now = unix_now();
        json document = test::valid_manifest();
        document["seq"] = seq;
        // Issued two hours back, so that `expires_in` = -1 still leaves expiry after issue. Such a
        // manifest fails as expired and not as one that expires before it was issued.
        document["issued"] = now - 7200;
        // The sum is made in signed numbers because `expires_in` may be negative.
        document["expires"] =
            static_cast<std::uint64_t>(static_cast<std::int64_t>(now) + expires_in);
        // The signature covers these exact bytes, so the same string is returned and must be
        // written unchanged; dumping the document again with another indent would break it.
        const std::string bytes = document.dump(1);
        return {bytes, test::sign_bytes(dir_, bytes)};
    }

    // Writes the files directly, without verification, so that tests can plant pairs that
    // `store_manifest` would not be given.
    void put_cache(const std::pair<std::string, std::string>& files) {
        writeFile(updater_.state_dir / "manifest.json", files.first);
        writeFile(updater_.state_dir / "manifest.json.minisig", files.second);
    }

    // Must be declared before `updater_`, whose initializer uses it.
    pivora::test::TemporaryDirectory dir_;
    Updater updater_;
};

TEST_F(ManifestCacheTest, PathsAndTheConditionalRequest) {
    const auto paths = cache_paths("/s");
    EXPECT_EQ(paths.manifest, "/s/manifest.json");
    EXPECT_EQ(paths.signature, "/s/manifest.json.minisig");

    State state;
    put_cache(signed_manifest());
    EXPECT_FALSE(conditional_etag(updater_, state));  // no entity tag stored
    state.etag = "\"v1\"";
    EXPECT_EQ(conditional_etag(updater_, state), "\"v1\"");
    // With half of the pair gone no entity tag is offered, even though the state has one. A 304
    // answer would then leave nothing to verify.
    fs::remove(updater_.state_dir / "manifest.json.minisig");
    EXPECT_FALSE(conditional_etag(updater_, state));
}

TEST_F(ManifestCacheTest, StoringWritesBothFilesAndUpdatesTheState) {
    const auto [bytes, signature] = signed_manifest(12);
    auto manifest =
        verify_manifest(bytes, signature, updater_.trusted_keys, "pivora", 0, unix_now());
    ASSERT_TRUE(manifest);
    // Neither of the two directories exists; storing has to create both.
    updater_.state_dir = dir_ / "new/deeper";

    State state;
    state.last_seq = 11;
    state.etag = "\"old\"";
    auto stored = store_manifest(updater_, state, bytes, signature, "W/\"new\"", *manifest);
    ASSERT_TRUE(stored) << stored.error().display();
    EXPECT_EQ(stored->manifest, *manifest);
    EXPECT_FALSE(stored->from_cache);
    EXPECT_FALSE(stored->offline);
    EXPECT_EQ(readFile(updater_.state_dir / "manifest.json"), bytes);
    EXPECT_EQ(readFile(updater_.state_dir / "manifest.json.minisig"), signature);
    // Raised from 11 to the sequence number of the stored manifest.
    EXPECT_EQ(state.last_seq, 12u);
    EXPECT_EQ(state.etag, "W/\"new\"");

    // A response without an entity tag clears it; a higher last_seq stays.
    state.last_seq = 50;
    ASSERT_TRUE(store_manifest(updater_, state, bytes, signature, std::nullopt, *manifest));
    EXPECT_FALSE(state.etag);
    EXPECT_EQ(state.last_seq, 50u);
}

TEST_F(ManifestCacheTest, StoringFailuresLeaveTheStateAlone) {
    const auto [bytes, signature] = signed_manifest();
    auto manifest =
        verify_manifest(bytes, signature, updater_.trusted_keys, "pivora", 0, unix_now());
    ASSERT_TRUE(manifest);
    State state;
    state.etag = "\"kept\"";

    // A plain file where the directory should be makes the first step fail, before anything is
    // written.
    writeFile(dir_ / "file", "x");
    updater_.state_dir = dir_ / "file";
    auto not_a_directory = store_manifest(updater_, state, bytes, signature, "\"e\"", *manifest);
    ASSERT_FALSE(not_a_directory);
    EXPECT_EQ(not_a_directory.error(), UpdateError(io_error(EEXIST)));

    updater_.state_dir = dir_ / "s";
    // A directory with content at the signature's path lets the manifest be written and makes only
    // the second write fail.
    fs::create_directories(updater_.state_dir / "manifest.json.minisig/x");
    auto second_file = store_manifest(updater_, state, bytes, signature, "\"e\"", *manifest);
    ASSERT_FALSE(second_file);
    EXPECT_EQ(second_file.error().display(), "i/o error: Is a directory (os error 21)");
    EXPECT_EQ(readFile(updater_.state_dir / "manifest.json"), bytes);  // written in place
    EXPECT_EQ(state.etag, "\"kept\"");
    // Still the default, although the manifest carries 10: state changes only after both files are
    // written.
    EXPECT_EQ(state.last_seq, 0u);
}

TEST_F(ManifestCacheTest, LoadingReverifiesTheCachedCopy) {
    EXPECT_TRUE(no_usable_cache(load_cached_manifest(updater_, 0)));  // nothing cached

    const auto files = signed_manifest(10);
    put_cache(files);
    // An equal sequence number is accepted, since it is the same manifest seen before; only a
    // lower one is a rollback.
    auto cached = load_cached_manifest(updater_, 10);
    ASSERT_TRUE(cached && *cached);
    EXPECT_EQ((*cached)->seq, 10u);

    auto replayed = load_cached_manifest(updater_, 11);
    ASSERT_FALSE(replayed);
    // The error holds the last number seen, then the one offered.
    EXPECT_EQ(replayed.error(), UpdateError(UpdateError::Rollback{11, 10}));

    // 0xFF occurs in no UTF-8 text, so the signature cannot be read as text at all. That counts as
    // no cache and not as a failed signature.
    writeFile(updater_.state_dir / "manifest.json.minisig", files.second + "\xFF");
    EXPECT_TRUE(no_usable_cache(load_cached_manifest(updater_, 0)));  // not UTF-8

    // A manifest beside another manifest's signature: the pair is refused.
    writeFile(updater_.state_dir / "manifest.json.minisig", signed_manifest(11).second);
    auto torn = load_cached_manifest(updater_, 0);
    ASSERT_FALSE(torn);
    EXPECT_TRUE(torn.error().is<UpdateError::Signature>());

    fs::remove(updater_.state_dir / "manifest.json");
    EXPECT_TRUE(no_usable_cache(load_cached_manifest(updater_, 0)));
}

TEST_F(ManifestCacheTest, NotModified) {
    auto missing = revalidated_manifest(updater_, 0);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().display(), "update server error: 304 without cached manifest");

    put_cache(signed_manifest());
    auto valid = revalidated_manifest(updater_, 10);
    ASSERT_TRUE(valid) << valid.error().display();
    // The server has just confirmed this copy, so it is reported as current although its bytes
    // come from disk.
    EXPECT_FALSE(valid->from_cache);
    EXPECT_FALSE(valid->offline);

    // Expired one second ago. A 304 does not extend the validity of a manifest.
    put_cache(signed_manifest(10, -1));
    auto expired = revalidated_manifest(updater_, 0);
    ASSERT_FALSE(expired);
    EXPECT_EQ(expired.error(), UpdateError(UpdateError::Expired{}));
}

TEST_F(ManifestCacheTest, OfflineFallback) {
    const std::string failure = "Could not resolve host: updates.example";
    auto nothing = offline_fallback(updater_, 0, failure);
    ASSERT_FALSE(nothing);
    EXPECT_EQ(nothing.error(), UpdateError(UpdateError::Unreachable{failure}));

    put_cache(signed_manifest());
    auto cached = offline_fallback(updater_, 10, failure);
    ASSERT_TRUE(cached) << cached.error().display();
    EXPECT_TRUE(cached->from_cache);
    // The caller gets the manifest together with the reason for using the stored copy.
    EXPECT_EQ(cached->offline, failure);
    EXPECT_EQ(cached->manifest.releases.size(), 2u);

    // A cache that fails verification gives way to the network failure.
    auto replayed = offline_fallback(updater_, 11, failure);
    // Loading this copy with 11 directly gives a rollback error; here that detail gives way to the
    // reason why the network was tried in vain.
    ASSERT_FALSE(replayed);
    EXPECT_EQ(replayed.error(), UpdateError(UpdateError::Unreachable{failure}));
    put_cache(signed_manifest(10, -1));
    // The function is named in full because the local string `failure` hides it.
    EXPECT_EQ(brivane::update::failure(offline_fallback(updater_, 0, failure)),
              UpdateError(UpdateError::Unreachable{failure}));
}

}  // namespace
}  // namespace brivane::update

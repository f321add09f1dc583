// What a real check run answers and leaves in "state.json", for each way the server answers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "main/UpdaterHarness.hpp"
#include "support/Minisign.hpp"
#include "support/ReleaseFixture.hpp"
#include "update-library/Clock.hpp"

namespace brivane::update::test {
namespace {

namespace fs = std::filesystem;
using pivora::test::readFile;
using pivora::test::writeFile;

// Both paths start with a slash, as request paths do. Wherever a test joins one to a directory it
// first drops the slash with substr(1), because joining an absolute path would discard the
// directory.
const std::string kManifestPath = pivora::test::manifestPath();
const std::string kSignaturePath = kManifestPath + ".minisig";

// An offer as an earlier check would have stored it.
UpdateInfo storedOffer() {
    // The initialisers go by position, so they must follow the field order of UpdateInfo. Tests
    // that store this offer publish no 1.0.5 themselves, so seeing it afterwards shows that the
    // stored copy survived.
    return {"1.0.5",
            "Earlier notes",
            std::nullopt,
            1700000000,
            "zip",
            "Pivora-1.0.5.zip",
            1000,
            std::string(64, 'b'),
            "https://127.0.0.1/u/production/v1/files/pivora/1.0.5/x.zip",
            false,
            std::nullopt};
}

// Consecutive check() calls in a test share one state directory, so each run starts from what the
// one before left there. Tests seed it through storeState() or cacheManifest() and read it back
// through storedState() and cached().
class CheckFlow : public UpdaterHarness {
  protected:
    // Puts a manifest signed with the test key into the cache files of the state directory.
    void cacheManifest(const json& description) {
        // The release is built in a scratch directory, so the server's own root stays as it was
        // and only the cache receives this manifest. Manifest and signature are copied together
        // because a manifest without its signature does not count as a cache.
        const auto scratch = dir_ / "scratch";
        pivora::test::makeRelease(scratch, pivora::test::testKey(), description);
        fs::create_directories(stateDir());
        fs::copy_file(scratch / kManifestPath.substr(1), stateDir() / "manifest.json",
                      fs::copy_options::overwrite_existing);
        fs::copy_file(scratch / kSignaturePath.substr(1), stateDir() / "manifest.json.minisig",
                      fs::copy_options::overwrite_existing);
    }

    std::string cached(const char* name) const { return readFile(stateDir() / name); }
};

TEST_F(CheckFlow, NewManifestThenNotModified) {
    publish(json{{"seq", 7}, {"releases", oneRelease("1.1.0")["releases"]}});
    // Clock readings on both sides of the run bound checked_at without the test having to know the
    // exact time.
    const auto before = unix_now();
    auto first = answer(check());
    const auto after = unix_now();
    ASSERT_TRUE(first.is_object());
    const std::uint64_t checkedAt = first["checked_at"];
    EXPECT_GE(checkedAt, before);
    EXPECT_LE(checkedAt, after);
    EXPECT_EQ(first["from_cache"], false);
    EXPECT_TRUE(first["offline"].is_null());
    EXPECT_EQ(first["update"]["version"], "1.1.0");

    const auto state = storedState();
    // One successful run stamps last_check and last_ok with the same time it reports as
    // checked_at; they drift apart only when a later check does not succeed.
    EXPECT_EQ(state.last_check, checkedAt);
    EXPECT_EQ(state.last_ok, checkedAt);
    EXPECT_EQ(state.last_error, std::nullopt);
    EXPECT_EQ(state.last_seq, 7u);
    ASSERT_TRUE(state.bucket);
    // The bucket is drawn at the first check that has a manifest and lies in 0 to 99.
    EXPECT_LT(*state.bucket, 100);
    ASSERT_TRUE(state.available);
    // The stored address is absolute and carries the port of the running server, so it can be used
    // without the manifest.
    EXPECT_EQ(state.available->url, "https://127.0.0.1:" + std::to_string(server().port()) +
                                        "/u/production/v1/files/pivora/1.1.0/Pivora-1.1.0.zip");
    ASSERT_TRUE(state.etag);
    // The cache holds the exact bytes served. A signature covers bytes, so a reformatted copy
    // would no longer verify.
    EXPECT_EQ(cached("manifest.json"), readFile(root() / kManifestPath.substr(1)));
    EXPECT_EQ(cached("manifest.json.minisig"), readFile(root() / kSignaturePath.substr(1)));

    // The stored entity tag revalidates: 304, the cached copy is used and nothing else changes.
    server().clearRequests();
    auto second = answer(check());
    // A 304 counts as a fresh answer although the manifest is read from disk, so from_cache stays
    // false; it turns true only when the server could not be reached or the transfer broke.
    EXPECT_EQ(second["from_cache"], false);
    EXPECT_TRUE(second["offline"].is_null());
    EXPECT_EQ(second["update"], first["update"]);
    const auto requests = server().requests();
    ASSERT_EQ(requests.size(), 1u);  // no signature request after a 304
    EXPECT_EQ(requests[0].header("If-None-Match"), state.etag);
    const auto revalidated = storedState();
    // A 304 also moves last_ok forward, so both times match again.
    EXPECT_EQ(revalidated.last_ok, revalidated.last_check);
    EXPECT_EQ(revalidated.etag, state.etag);
    EXPECT_EQ(revalidated.last_seq, 7u);
    // The bucket is kept, not drawn again; otherwise a copy could move in and out of a staged
    // release from one check to the next.
    EXPECT_EQ(revalidated.bucket, state.bucket);
}

TEST_F(CheckFlow, AnAnswerWithoutEntityTagDropsTheStoredOne) {
    publish(oneRelease("1.1.0"));
    check();
    ASSERT_TRUE(storedState().etag);
    // A null etag makes the server leave the header out. The body is then accepted as usual, and
    // the tag from the first check must go, since it no longer belongs to the cached manifest.
    server().setRules(json::array({{{"path", kManifestPath}, {"etag", nullptr}}}));
    EXPECT_EQ(answer(check())["update"]["version"], "1.1.0");
    EXPECT_EQ(storedState().etag, std::nullopt);
    server().clearRequests();
    check();
    EXPECT_FALSE(server().requests().at(0).header("If-None-Match"));
}

TEST_F(CheckFlow, FailuresKeepWhatTheLastGoodCheckStored) {
    // The bytes FF and FE never occur in valid UTF-8, and 5000 bytes exceed the 4096 limit, so
    // each file fails at a different point before any key is used.
    writeFile(root() / "not-text.minisig", "untrusted comment: \xFF\xFE\n");
    writeFile(root() / "long.minisig", std::string(5000, 'a'));
    // Both offsets are negative, so the expiry has already passed when the check runs, while the
    // signature is still good.
    const json expired = {
        {"issued", "-7200"}, {"expires", "-60"}, {"releases", oneRelease("1.1.0")["releases"]}};
    // A case states only what differs: by default it publishes a valid 1.1.0 with no earlier
    // sequence. The rollback case stores sequence 9 and publishes 3, and 3 < 9 is refused. In the
    // cases with a stalled body the status alone must settle the message.
    const struct {
        const char* name;
        json rules;
        std::string message;
        json description = oneRelease("1.1.0");
        std::uint64_t lastSeq = 0;
    } cases[] = {
        {"401", json::array({{{"path", kManifestPath}, {"status", 401}}}),
         "update server error: access denied (HTTP 401)"},
        {"403", json::array({{{"path", kManifestPath}, {"status", 403}}}),
         "update server error: access denied (HTTP 403)"},
        {"404", json::array({{{"path", kManifestPath}, {"status", 404}}}),
         "update server error: no releases are published for this application yet"},
        {"500", json::array({{{"path", kManifestPath}, {"status", 500}, {"body", "oops"}}}),
         "update server error: HTTP 500"},
        {"503 whose body never comes",
         json::array({{{"path", kManifestPath},
                       {"status", 503},
                       {"length_override", 64},
                       {"stall_body_seconds", 60}}}),
         "update server error: HTTP 503"},
        {"signature 404 whose body never comes",
         json::array({{{"path", kSignaturePath},
                       {"status", 404},
                       {"length_override", 64},
                       {"stall_body_seconds", 60}}}),
         "signature check failed: signature file unavailable (HTTP 404)"},
        {"signature missing", json::array({{{"path", kSignaturePath}, {"status", 404}}}),
         "signature check failed: signature file unavailable (HTTP 404)"},
        {"signature not UTF-8",
         json::array({{{"path", kSignaturePath}, {"serve", "/not-text.minisig"}}}),
         "signature check failed: signature not text"},
        {"signature over 4096 bytes",
         json::array({{{"path", kSignaturePath}, {"serve", "/long.minisig"}}}),
         "signature check failed: unreadable signature: Invalid encoding in minisign data"},
        {"rollback",
         json::array(),
         "release manifest is older than one already seen (sequence 3 < 9)",
         {{"seq", 3}, {"releases", json::array()}},
         9},
        {"expired", json::array(), "release manifest has expired", expired},
    };
    // Each case starts from an emptied state directory and its own rules; an empty rule array
    // clears those of the case before.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(stateDir());
        publish(c.description);
        server().setRules(c.rules);
        State earlier;
        // No real clock gives 5, so finding it afterwards proves that last_ok was not rewritten.
        earlier.last_ok = 5;
        earlier.etag = "\"kept\"";
        earlier.last_seq = c.lastSeq;
        earlier.available = storedOffer();
        storeState(earlier);

        const auto before = unix_now();
        const auto result = check();
        // The whole line is compared, so key order and the final newline are part of what callers
        // can rely on.
        EXPECT_EQ(result.standardOutput, R"({"error":"check_failed","message":")" + c.message +
                                             R"(","ok":false})"
                                             "\n");
        EXPECT_EQ(result.exitStatus, 2);
        const auto state = storedState();
        // A failed check still records when it ran and why it failed; everything learned from the
        // last good one stays.
        EXPECT_GE(state.last_check, before);
        EXPECT_EQ(state.last_error, c.message);
        EXPECT_EQ(state.last_ok, 5u);
        EXPECT_EQ(state.etag, "\"kept\"");
        EXPECT_EQ(state.last_seq, c.lastSeq);
        EXPECT_EQ(state.bucket, std::nullopt);
        EXPECT_EQ(state.available, storedOffer());
        // Nothing is cached before all tests have passed, even when the manifest itself arrived
        // whole and only its signature was refused.
        EXPECT_FALSE(fs::exists(stateDir() / "manifest.json"));
    }
}

TEST_F(CheckFlow, NotModifiedNeedsAUsableCache) {
    // The server answers 304 whether or not the request carried a tag, so the outcome depends on
    // the cache alone.
    server().setRules(json::array({{{"path", kManifestPath}, {"status", 304}}}));
    State earlier;
    earlier.etag = "\"e1\"";
    earlier.last_ok = 5;

    // An expired copy is refused even though the server says it is current.
    cacheManifest({{"issued", "-7200"}, {"expires", "-60"}});
    storeState(earlier);
    auto result = check();
    EXPECT_EQ(answer(result)["message"], "release manifest has expired");
    // The stored tag is sent because manifest and signature are both on disk; expiry is found only
    // afterwards, when the cached copy is judged.
    EXPECT_EQ(server().requests().at(0).header("If-None-Match"), "\"e1\"");
    EXPECT_EQ(storedState().last_ok, 5u);

    // Without its signature the copy is no cache: no If-None-Match, and the 304 is a fault.
    fs::remove(stateDir() / "manifest.json.minisig");
    server().clearRequests();
    result = check();
    EXPECT_EQ(answer(result)["message"], "update server error: 304 without cached manifest");
    EXPECT_EQ(result.exitStatus, 2);
    EXPECT_FALSE(server().requests().at(0).header("If-None-Match"));
    EXPECT_EQ(storedState().last_error, "update server error: 304 without cached manifest");
}

TEST_F(CheckFlow, UnreachableServerWithAUsableCache) {
    publish(oneRelease("1.1.0"));
    // This run fills the cache and gives the offer that the offline run has to repeat.
    auto earlier = answer(check());
    const auto lastOk = storedState().last_ok;
    stopServer();

    auto offline = answer(check());
    EXPECT_EQ(offline["from_cache"], true);
    ASSERT_TRUE(offline["offline"].is_string());
    // The reason names the host that could not be reached.
    EXPECT_NE(offline["offline"].get<std::string>().find("127.0.0.1"), std::string::npos)
        << offline["offline"];
    EXPECT_EQ(offline["update"], earlier["update"]);
    EXPECT_TRUE(offline["installed_withdrawn"].is_null());
    const auto state = storedState();
    // The run succeeds for the caller, yet the reason is stored as last_error. last_check advances
    // and last_ok stays, which tells an offline answer from a confirmed one.
    EXPECT_EQ(state.last_error, offline["offline"].get<std::string>());
    EXPECT_EQ(state.last_ok, lastOk);
    EXPECT_EQ(state.last_check, offline["checked_at"].get<std::uint64_t>());
    ASSERT_TRUE(state.available);
    EXPECT_EQ(state.available->version, "1.1.0");
}

// With no manifest to evaluate, the offer comes straight from the stored state, so the sequence,
// bucket and offer must come out unchanged.
TEST_F(CheckFlow, UnreachableServerWithoutCacheRepeatsTheLastOffer) {
    stopServer();
    State earlier;
    earlier.last_ok = 5;
    earlier.last_seq = 4;
    earlier.available = storedOffer();
    storeState(earlier);
    const auto result = check("1.0.0");
    EXPECT_EQ(result.exitStatus, 0);
    auto a = answer(result);
    EXPECT_EQ(a["from_cache"], true);
    EXPECT_TRUE(a["installed_withdrawn"].is_null());
    ASSERT_TRUE(a["offline"].is_string());
    // The download address is part of the stored offer but not of the answer.
    EXPECT_EQ(a["update"], json({{"file", "Pivora-1.0.5.zip"},
                                 {"is_downgrade", false},
                                 {"kind", "zip"},
                                 {"notes", "Earlier notes"},
                                 {"notes_url", nullptr},
                                 {"reason", nullptr},
                                 {"sha256", std::string(64, 'b')},
                                 {"size", 1000},
                                 {"version", "1.0.5"}}));
    const auto state = storedState();
    EXPECT_EQ(state.bucket, std::nullopt);  // not drawn without a manifest
    EXPECT_EQ(state.last_error, a["offline"].get<std::string>());
    EXPECT_EQ(state.last_ok, 5u);
    EXPECT_EQ(state.last_seq, 4u);
    EXPECT_EQ(state.available, storedOffer());
}

TEST_F(CheckFlow, ATransferCutShortFallsBackToThePreviousCache) {
    publish(oneRelease("1.1.0"));
    check();
    const auto manifest = cached("manifest.json");
    const auto signature = cached("manifest.json.minisig");
    publish({{"seq", 2}, {"releases", oneRelease("1.2.0")["releases"]}});
    // The first cut breaks the manifest itself. The second lets the new manifest through and loses
    // its signature, where saving too early would pair the new manifest with the old signature.
    const json cuts[] = {
        json::array({{{"path", kManifestPath}, {"gzip", false}, {"drop_after_bytes", 100}}}),
        json::array({{{"path", kSignaturePath}, {"close_without_response", true}}}),
    };
    for (const auto& rules : cuts) {
        SCOPED_TRACE(rules.dump());
        server().setRules(rules);
        auto a = answer(check());
        EXPECT_EQ(a["from_cache"], true);
        EXPECT_TRUE(a["offline"].is_string());
        EXPECT_EQ(a["update"]["version"], "1.1.0");
        EXPECT_EQ(cached("manifest.json"), manifest);
        EXPECT_EQ(cached("manifest.json.minisig"), signature);
        // The first manifest had sequence 1 and the interrupted one has 2. Storing 2 here would
        // make the cached manifest look like a rollback.
        EXPECT_EQ(storedState().last_seq, 1u);
    }
}

// A release at 99 percent reaches buckets 0 to 98. The stored 150 acts as 99, so 1.1.0 is withheld
// and 1.0.5, at 100 percent, is offered. The file keeps 150.
TEST_F(CheckFlow, AStoredBucketAbove99ActsAs99AndIsKept) {
    publish({{"releases",
              {{{"version", "1.1.0"}, {"staged_percent", 99}, {"artifacts", {{{"size", 10}}}}},
               {{"version", "1.0.5"}, {"staged_percent", 100}, {"artifacts", {{{"size", 10}}}}}}}});
    State earlier;
    earlier.bucket = 150;
    storeState(earlier);
    EXPECT_EQ(answer(check())["update"]["version"], "1.0.5");
    EXPECT_EQ(storedState().bucket, 150);
}

TEST_F(CheckFlow, AWithdrawnInstalledVersionIsNamedInTheAnswer) {
    publish({{"releases",
              {{{"version", "2.0.0"},
                {"withdrawn", {{"reason", "corrupts settings"}, {"supersede_with", "1.9.5"}}},
                {"artifacts", {{{"size", 10}}}}},
               {{"version", "1.9.5"}, {"channels", {"beta"}}, {"artifacts", {{{"size", 10}}}}}}}});
    // The installed 2.0.0 is itself withdrawn, so its named replacement 1.9.5 is offered although
    // it is older and listed only under beta. The reason is built from the installed version and
    // the manifest's text.
    auto a = answer(check("2.0.0"));
    EXPECT_EQ(a["installed_withdrawn"], "corrupts settings");
    EXPECT_EQ(a["update"]["version"], "1.9.5");
    EXPECT_EQ(a["update"]["is_downgrade"], true);
    EXPECT_EQ(a["update"]["reason"], "version 2.0.0 was withdrawn: corrupts settings");
}

TEST_F(CheckFlow, ACacheThatCannotBeWrittenFailsTheCheck) {
    publish(oneRelease("1.1.0"));
    writeFile(dir_ / "plain-file", "x");
    // The state directory would lie beneath a regular file, so it cannot be created, and error 20
    // is the system's answer to that. It is passed through run() to replace the harness's own
    // directory.
    const auto result =
        run({"check", "--version", "1.0.0", "--state-dir", (dir_ / "plain-file" / "s").string()});
    EXPECT_EQ(answer(result)["error"], "check_failed");
    EXPECT_EQ(answer(result)["message"], "i/o error: Not a directory (os error 20)");
}

}  // namespace
}  // namespace brivane::update::test

/*
 * Changes a known valid manifest in one or two places, signs the result with the test key and
 * compares the outcome of `verify_manifest`. Because each altered text is signed afresh, a refusal
 * comes from its content and not from the signature. The tests fix the bounds of each check and
 * also the order of checks, since a manifest with two faults must report a certain one. The rest
 * cover JSON faults with their positions, records written as arrays, and the lifetime of the texts
 * that a manifest refers to. The clock is the constant `kNow`, so the results do not depend on the
 * day.
 */
#include <gtest/gtest.h>

#include <functional>

#include "update-library/Manifest.hpp"
#include "update-library/ManifestTestSupport.hpp"
#include "update-library/ResultSupport.hpp"

namespace brivane::update {
namespace {

using nlohmann::json;
using pivora::test::testKey;
using test::kNow;

// Both overloads of `verify` end in one call that signs the given bytes, so a test only states the
// document, the last sequence number and the time.
class ManifestChecks : public ::testing::Test {
  protected:
    // The default of 10 equals the sequence number in `valid_manifest`, so an unchanged document
    // sits exactly on the rollback bound and passes.
    Result<Manifest> verify(const std::string& bytes, std::uint64_t last_seq = 10,
                            std::uint64_t now = kNow) const {
        return verify_manifest(bytes, test::sign_bytes(dir_, bytes), {testKey().publicKeyText()},
                               "pivora", last_seq, now);
    }
    // Writes the document without white space and with its keys in sorted order, which fixes the
    // positions in fault messages. Tests that need another order pass text.
    Result<Manifest> verify(const json& document, std::uint64_t last_seq = 10,
                            std::uint64_t now = kNow) const {
        return verify(document.dump(), last_seq, now);
    }

    pivora::test::TemporaryDirectory dir_;
};

// Builds the expected error from its bare text, without the prefix that `display` adds.
UpdateError invalid(std::string text) {
    return UpdateError::InvalidManifest{std::move(text)};
}

// Returns a reference into the document, so assigning through it changes `m` itself.
json& artifact(json& m) {
    return m["releases"][0]["artifacts"][0];
}

TEST_F(ManifestChecks, AValidManifestIsReadWhole) {
    json document = test::valid_manifest();
    document["releases"][1]["notes_url"] = "https://example/notes";
    document["releases"][1]["staged_percent"] = 25;
    document["releases"][1]["min_from"] = "1.0.0";
    // A braced list of pairs that each begin with a string becomes a JSON object here, while a
    // plain list of strings becomes an array.
    document["releases"][1]["withdrawn"] = {{"reason", "broken"}, {"supersede_with", "1.2.0"}};
    document["releases"][1]["channels"] = json::array();
    // Members that no record knows are skipped at the top level and, below, inside a release. The
    // nested value makes sure that skipping passes over whole containers.
    document["unknown"] = {{"deep", {1, 2, {{"x", nullptr}}}}};
    document["releases"][0]["later"] = "ignored";
    // Upper-case hex digits are accepted, and the text is kept as written, not folded to lower
    // case.
    artifact(document)["sha256"] = std::string(64, 'F');

    auto manifest = verify(document);
    ASSERT_TRUE(manifest) << manifest.error().display();
    EXPECT_EQ(manifest->schema, 1u);
    EXPECT_EQ(manifest->app, "pivora");
    EXPECT_EQ(manifest->issued, kNow - 100);
    const Release& first = manifest->releases[0];
    EXPECT_EQ(first.version, "1.2.0");
    EXPECT_EQ(first.notes, "Fixes.");
    EXPECT_EQ(first.staged_percent, 100);
    EXPECT_FALSE(first.notes_url);
    EXPECT_FALSE(first.min_from);
    EXPECT_FALSE(first.withdrawn);
    EXPECT_EQ(first.channels, (std::vector<std::string>{"stable", "beta"}));
    EXPECT_EQ(first.artifacts.at(0), (Artifact{"macos", "universal", "zip", "Pivora-1.2.0.zip",
                                               1234, std::string(64, 'F')}));
    const Release& second = manifest->releases[1];
    EXPECT_EQ(second.notes_url, "https://example/notes");
    EXPECT_EQ(second.staged_percent, 25);
    EXPECT_EQ(second.min_from, "1.0.0");
    EXPECT_EQ(second.withdrawn, (Withdrawn{"broken", "1.2.0"}));
    EXPECT_TRUE(second.channels.empty());

    // Without the optional members: empty notes and the whole rollout.
    json bare = test::valid_manifest();
    // Taken out and not set to null: `notes` is a plain string, for which null is a type fault,
    // whereas the next three members are optional and take null as absent.
    bare["releases"][0].erase("notes");
    bare["releases"][0]["notes_url"] = nullptr;
    bare["releases"][0]["min_from"] = nullptr;
    bare["releases"][0]["withdrawn"] = nullptr;
    // A release without artifacts is valid, and so is a manifest without releases, as the last
    // case shows.
    bare["releases"][1]["artifacts"] = json::array();
    auto plain = verify(bare);
    ASSERT_TRUE(plain) << plain.error().display();
    EXPECT_EQ(plain->releases[0].notes, "");
    EXPECT_EQ(plain->releases[0].staged_percent, 100);
    EXPECT_TRUE(plain->releases[1].artifacts.empty());

    json empty = test::valid_manifest();
    empty["releases"] = json::array();
    EXPECT_TRUE(verify(empty));
}

// Each case stands at a bound or one step past it. Issue times may lie up to 86,400 seconds ahead,
// and 86,401 is refused. Sizes run from 1 to 2^31 inclusive, percentages from 1 to 100, app ids up
// to 48 bytes and file names up to 128. Expiry is exclusive: at `now` equal to `expires` the
// manifest has already expired, one second earlier it has not.
TEST_F(ManifestChecks, EveryCheckAndItsBound) {
    using Change = std::function<void(json&)>;
    // The inner lambdas copy `key` and `value`, because they run in the loop below, long after
    // these parameters are gone.
    const auto set = [](std::string key, json value) -> Change {
        return [=](json& m) { m[key] = value; };
    };
    const auto release = [](std::string key, json value) -> Change {
        return [=](json& m) { m["releases"][0][key] = value; };
    };
    const auto in_artifact = [](std::string key, json value) -> Change {
        return [=](json& m) { artifact(m)[key] = value; };
    };
    // Must equal the expiry in `valid_manifest`, seven days after `kNow`, since two cases move the
    // clock to it without touching the document.
    const std::uint64_t expires = kNow + 7 * 86'400;
    // Five special characters and letters, 122 times `z` and a `9` make 128 bytes. It starts with
    // a letter because a leading dot is refused by a rule of its own.
    const std::string safe_128 = "A+-._" + std::string(122, 'z') + "9";

    const struct {
        const char* name;
        // Left empty where only the clock or the last sequence number varies.
        Change change;
        std::uint64_t last_seq;
        std::uint64_t now;
        // Empty when the manifest must be accepted.
        std::optional<UpdateError> error;
    } cases[] = {
        {"schema 2", set("schema", 2), 10, kNow, invalid("unsupported schema 2")},
        {"schema 0", set("schema", 0), 10, kNow, invalid("unsupported schema 0")},
        {"app upper case", set("app", "Pivora"), 10, kNow, invalid("bad app id")},
        {"app empty", set("app", ""), 10, kNow, invalid("bad app id")},
        {"app 49 bytes", set("app", std::string(49, 'a')), 10, kNow, invalid("bad app id")},
        {"another app", set("app", "other-app"), 10, kNow,
         invalid("manifest is for other-app, not pivora")},
        {"another app with a bad release",
         [](json& m) {
             // Both the app and a release are wrong, and the release fault is expected: the
             // comparison with the wanted app comes after the release checks. The case of an
             // expired manifest for another app shows that expiry comes later still.
             m["app"] = "other-app";
             m["releases"][1]["version"] = "2";
         },
         10, kNow, invalid("bad version 2")},
        {"issued equal to expires", set("issued", expires), 10, kNow,
         invalid("expires before issued")},
        {"expires before issued", set("expires", kNow - 200), 10, kNow,
         invalid("expires before issued")},
        {"now equal to expires", {}, 10, expires, UpdateError::Expired{}},
        {"now one before expiry", {}, 10, expires - 1, std::nullopt},
        {"expired and for another app", set("app", "x"), 10, expires,
         invalid("manifest is for x, not pivora")},
        {"issued a day ahead", set("issued", kNow + 86'400), 10, kNow, std::nullopt},
        {"issued a day and a second ahead", set("issued", kNow + 86'401), 10, kNow,
         invalid("issued in the future (check the system clock)")},
        {"seq equal to last_seq", {}, 10, kNow, std::nullopt},
        {"seq one lower", {}, 11, kNow, UpdateError::Rollback{11, 10}},
        {"seq at the top", set("seq", UINT64_MAX), UINT64_MAX, kNow, std::nullopt},
        {"staged_percent 0", release("staged_percent", 0), 10, kNow,
         invalid("staged_percent out of range")},
        {"staged_percent 1", release("staged_percent", 1), 10, kNow, std::nullopt},
        {"staged_percent 100", release("staged_percent", 100), 10, kNow, std::nullopt},
        {"staged_percent 101", release("staged_percent", 101), 10, kNow,
         invalid("staged_percent out of range")},
        {"bad version", release("version", "v1.2.0"), 10, kNow, invalid("bad version v1.2.0")},
        {"bad min_from", release("min_from", "1.0"), 10, kNow, invalid("bad min_from")},
        {"bad supersede_with", release("withdrawn", {{"reason", "r"}, {"supersede_with", "x"}}), 10,
         kNow, invalid("bad supersede_with")},
        {"withdrawn without supersede_with", release("withdrawn", {{"reason", "r"}}), 10, kNow,
         std::nullopt},
        {"channel with upper case", release("channels", {"stable", "Beta"}), 10, kNow,
         invalid("bad channel")},
        {"empty channel", release("channels", {""}), 10, kNow, invalid("bad channel")},
        {"release checks in order",
         [](json& m) {
             // Within a release the percentage is checked before the channels, whatever the order
             // of the keys in the text.
             m["releases"][0]["channels"] = {"Bad"};
             m["releases"][0]["staged_percent"] = 0;
         },
         10, kNow, invalid("staged_percent out of range")},
        {"size 0", in_artifact("size", 0), 10, kNow, invalid("bad size")},
        {"size 2^31", in_artifact("size", 2'147'483'648u), 10, kNow, std::nullopt},
        {"size 2^31 + 1", in_artifact("size", 2'147'483'649u), 10, kNow, invalid("bad size")},
        {"name with a dot first", in_artifact("file", ".Pivora.zip"), 10, kNow,
         invalid("unsafe file name .Pivora.zip")},
        {"name with a blank", in_artifact("file", "Pivora 1.zip"), 10, kNow,
         invalid("unsafe file name Pivora 1.zip")},
        {"name with a slash", in_artifact("file", "../x.zip"), 10, kNow,
         invalid("unsafe file name ../x.zip")},
        {"name of 129 bytes", in_artifact("file", safe_128 + "x"), 10, kNow,
         invalid("unsafe file name " + safe_128 + "x")},
        {"name of 128 bytes", in_artifact("file", safe_128), 10, kNow, std::nullopt},
        {"empty name", in_artifact("file", ""), 10, kNow, invalid("unsafe file name ")},
        {"bad os", in_artifact("os", "MacOS"), 10, kNow, invalid("bad os")},
        {"bad arch", in_artifact("arch", "arm64"), 10, kNow, invalid("bad arch")},
        {"bad kind", in_artifact("kind", "dmg"), 10, kNow, invalid("bad kind")},
        {"windows pkg for x86_64",
         [](json& m) {
             // Accepted as it stands, so the refused values in the cases before it fail for being
             // unknown and not because the three fields are fixed to one combination.
             artifact(m)["os"] = "windows";
             artifact(m)["arch"] = "x86_64";
             artifact(m)["kind"] = "pkg";
         },
         10, kNow, std::nullopt},
        {"sha256 of 63", in_artifact("sha256", std::string(63, 'a')), 10, kNow,
         invalid("bad sha256")},
        {"sha256 not hex", in_artifact("sha256", std::string(63, 'a') + "g"), 10, kNow,
         invalid("bad sha256")},
        {"artifact checks in order",
         [](json& m) {
             // Within an artifact the file name is checked before the system, so the name is the
             // fault reported.
             artifact(m)["os"] = "beos";
             artifact(m)["file"] = "a b";
         },
         10, kNow, invalid("unsafe file name a b")},
    };
    for (const auto& c : cases) {
        // Built anew for each case, so that no change carries over into the next.
        json document = test::valid_manifest();
        // Calling an empty std::function would throw.
        if (c.change) c.change(document);
        auto result = verify(document, c.last_seq, c.now);
        if (!c.error) {
            // The message is put together only when the expectation fails, so `error()` is not
            // called on a result that holds a manifest.
            EXPECT_TRUE(result) << c.name << ": " << result.error().display();
        } else {
            // A fatal check, because the next line reads the error, which a successful result does
            // not have.
            ASSERT_FALSE(result) << c.name;
            EXPECT_EQ(result.error(), *c.error) << c.name;
        }
    }
}

TEST_F(ManifestChecks, SizeLimitIsTheWholeDocument) {
    const std::string text = test::valid_manifest().dump();
    // White space after the document is allowed, so blanks can fill it up to exactly the limit
    // without changing its meaning.
    const std::string exact = text + std::string(kMaxManifestSize - text.size(), ' ');
    EXPECT_TRUE(verify(exact));
    // One byte more is refused as too large even with no signature and no keys, so the size is
    // checked before the signature.
    auto over = verify_manifest(exact + " ", "", {}, "pivora", 0, kNow);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error(), invalid("manifest too large"));
}

// Positions are counted in the signed text. A missing field is placed at the closing brace of the
// record that lacks it: for `seq` that is column 64, the end of the text, while for `reason` it is
// column 147, where the inner object closes.
TEST_F(ManifestChecks, JsonFaultsNameTheFieldAndPosition) {
    const std::string release = test::release_json("1.0.0").dump();
    const json artifact_array = {"macos", "universal", "zip", "a.zip", 1, std::string(64, 'a')};
    // Numbers too large for their type fail while being read, before any range check: 256 does not
    // fit u8, so the message names the type and not the range from 1 to 100. Likewise 4294967296
    // is 2^32, one past u32, and is not reported as an unsupported schema. An array may leave out
    // only optional elements at its end. `releases` and `artifacts` come last and are required, so
    // five of six and eight of nine elements are too few.
    const struct {
        const char* name;
        std::string text;
        // Left empty when only the kind of error matters and not its text.
        std::string fault;
    } cases[] = {
        {"missing seq", R"({"schema":1,"app":"pivora","issued":1,"expires":2,"releases":[]})",
         "missing field `seq` at line 1 column 64"},
        {"missing artifact sha256",
         R"({"schema":1,"app":"pivora","seq":10,"issued":1,"expires":2,"releases":[{"version":"1.0.0","published":1,"channels":[],"artifacts":[{"os":"macos","arch":"universal","kind":"zip","file":"a","size":1}]}]})",
         "missing field `sha256` at line 1 column 197"},
        {"missing withdrawal reason",
         R"({"schema":1,"app":"pivora","seq":10,"issued":1,"expires":2,"releases":[{"version":"1.0.0","published":1,"channels":[],"artifacts":[],"withdrawn":{}}]})",
         "missing field `reason` at line 1 column 147"},
        {"repeated seq",
         "{\"schema\":1,\"app\":\"pivora\",\"seq\":10,\n\"seq\":11,\"issued\":1,\"expires\":2,"
         "\"releases\":[]}",
         "duplicate field `seq` at line 2 column 5"},
        {"schema past 32 bits",
         R"({"schema":4294967296,"app":"pivora","seq":10,"issued":1,"expires":2,"releases":[]})",
         "invalid value: integer `4294967296`, expected u32 at line 1 column 20"},
        {"staged_percent 256",
         R"({"schema":1,"app":"pivora","seq":10,"issued":1,"expires":2,"releases":[{"version":"1.0.0","published":1,"channels":[],"staged_percent":256,"artifacts":[]}]})",
         "invalid value: integer `256`, expected u8 at line 1 column 138"},
        {"negative seq",
         R"({"schema":1,"app":"pivora","seq":-1,"issued":1,"expires":2,"releases":[]})",
         "invalid type: integer `-1`, expected u64 at line 1 column 35"},
        {"fractional expiry",
         R"({"schema":1,"app":"pivora","seq":1,"issued":1,"expires":2.5,"releases":[]})",
         "invalid type: floating point `2.5`, expected u64 at line 1 column 59"},
        {"releases as an object",
         R"({"schema":1,"app":"pivora","seq":1,"issued":1,"expires":2,"releases":{}})",
         "invalid type: map, expected a sequence at line 1 column 70"},
        {"manifest as a string", R"("manifest")",
         "invalid type: string, expected struct Manifest at line 1 column 10"},
        {"artifact as a string",
         R"({"schema":1,"app":"pivora","seq":1,"issued":1,"expires":2,"releases":[{"version":"1.0.0","published":1,"channels":[],"artifacts":["a.zip"]}]})",
         "invalid type: string, expected struct Artifact at line 1 column 137"},
        {"withdrawn as a string",
         R"({"schema":1,"app":"pivora","seq":1,"issued":1,"expires":2,"releases":[{"version":"1.0.0","published":1,"channels":[],"artifacts":[],"withdrawn":"yes"}]})",
         "invalid type: string, expected struct Withdrawn at line 1 column 149"},
        {"null notes",
         R"({"schema":1,"app":"pivora","seq":1,"issued":1,"expires":2,"releases":[{"version":"1.0.0","published":1,"channels":[],"notes":null,"artifacts":[]}]})",
         "invalid type: null, expected a string at line 1 column 129"},
        {"short positional manifest", R"([1,"pivora",10,1,2])",
         "invalid length 5, expected struct Manifest with 6 elements at line 1 column 19"},
        {"short positional release",
         R"([1,"pivora",10,1,2,[["1.0.0",1,[],"",null,100,null,null]]])",
         "invalid length 8, expected struct Release with 9 elements at line 1 column 56"},
        {"long positional withdrawal",
         R"([1,"pivora",10,1,2,[["1.0.0",1,[],"",null,100,null,["r",null,3],[]]]])",
         "invalid length 3, expected struct Withdrawn with 2 elements at line 1 column 63"},
        {"text after the document", test::valid_manifest().dump() + "\n}",
         "trailing characters at line 2 column 1"},
        {"unterminated document", release, ""},
    };
    for (const auto& c : cases) {
        auto result = verify(c.text);
        ASSERT_FALSE(result) << c.name;
        if (c.fault.empty()) {
            EXPECT_TRUE(result.error().is<UpdateError::InvalidManifest>()) << c.name;
            continue;
        }
        EXPECT_EQ(result.error(), invalid(c.fault)) << c.name;
    }
}

TEST_F(ManifestChecks, PositionalRecordsAreAccepted) {
    // The braces give arrays here and not objects, because none of the lists consists only of
    // pairs that start with a string. The elements follow the field order of each record: a
    // release has its version, publishing time, channels, notes, notes link, percentage,
    // `min_from`, withdrawal and artifacts.
    const json document = {
        1,
        "pivora",
        10,
        kNow - 100,
        kNow + 100,
        {{"1.0.0",
          5,
          {"stable"},
          "n",
          nullptr,
          50,
          "0.9.0",
          {"gone"},
          {{"macos", "universal", "zip", "a.zip", 1, std::string(64, 'b')}}}},
    };
    auto manifest = verify(document);
    ASSERT_TRUE(manifest) << manifest.error().display();
    const Release& release = manifest->releases.at(0);
    EXPECT_EQ(release.staged_percent, 50);
    EXPECT_EQ(release.min_from, "0.9.0");
    // The withdrawal was written with one element; `supersede_with` may be left out at the end of
    // the array.
    EXPECT_EQ(release.withdrawn, (Withdrawn{"gone", std::nullopt}));
    EXPECT_EQ(release.artifacts.at(0).file, "a.zip");
}

// The releases are checked as they are read; a failing one must still come after every fault of
// the document and of the manifest's own members, wherever they stand. Keys are written in
// key order, so schema and seq follow the releases.
TEST_F(ManifestChecks, ReleaseFailuresComeAfterTheDocumentAndTheManifestMembers) {
    // Spoils the first release. The cases add a second fault elsewhere and state which of the two
    // must be reported.
    const auto bad_version = [](json& m) { m["releases"][0]["version"] = "one"; };
    const struct {
        const char* name;
        std::function<void(json&)> change;
        std::string error;
    } cases[] = {
        {"a type fault after the releases",
         [&](json& m) {
             bad_version(m);
             // In the sorted text `seq` stands after `releases`, so the bad version has already
             // been read when this fault turns up. The version error must therefore be held back
             // until the whole document has been read.
             m["seq"] = -1;
         },
         "invalid release manifest: invalid type: integer `-1`, expected u64 at line 1 column "},
        {"an unsupported schema after the releases",
         [&](json& m) {
             bad_version(m);
             // A valid number of the right type, so it is no JSON fault; it shows that the checks
             // of the manifest's own members also go before a held-back release error.
             m["schema"] = 2;
         },
         "invalid release manifest: unsupported schema 2"},
        {"expiry before issue",
         [&](json& m) {
             bad_version(m);
             // Equal times are enough to be refused.
             m["expires"] = m["issued"];
         },
         "invalid release manifest: expires before issued"},
        {"two failing releases: the first",
         [&](json& m) {
             // The second release is changed first, to show that the order in the document
             // decides. The two faults also belong to different checks, so a pass that checked all
             // versions and then all percentages, or the reverse, is not what is being asked for.
             m["releases"][1]["staged_percent"] = 0;
             bad_version(m);
         },
         "invalid release manifest: bad version one"},
        {"a failing second release", [](json& m) { m["releases"][1]["channels"] = {"Beta"}; },
         "invalid release manifest: bad channel"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        json document = test::valid_manifest();
        c.change(document);
        auto manifest = verify(document);
        ASSERT_FALSE(manifest);
        // Compares only as much as the case states, so the first one can end at the word "column"
        // without depending on the length of the document.
        EXPECT_EQ(manifest.error().display().substr(0, c.error.size()), c.error);
    }
}

// A manifest's texts point into bytes it keeps: they outlive the caller's bytes, follow the
// manifest through copies, moves and assignments, and read the same whichever way the bytes
// came in.
TEST_F(ManifestChecks, ReleasesOutliveTheBytesTheyWereReadFrom) {
    json document = test::valid_manifest();
    // The quotes and the line feed are escaped in the JSON, so this text has to be decoded and
    // cannot simply be a range of the document. The other texts contain no escapes, which covers
    // both ways of keeping them.
    document["releases"][0]["notes"] = "Fixes \"quoted\" things, caf\u00e9 and\nmore.";
    document["releases"][1]["withdrawn"] = {{"reason", "broken"}, {"supersede_with", "1.2.0"}};
    document["releases"][1]["channels"] = {"stable", "be-ta"};
    std::string bytes = document.dump();
    // Copied now, because `bytes` is overwritten below and the second call needs the same content
    // for the signature to match.
    const std::string original = bytes;
    const auto signature = test::sign_bytes(dir_, bytes);
    const std::vector<std::string> keys = {testKey().publicKeyText()};

    auto copied = verify_manifest(bytes, signature, keys, "pivora", 10, kNow);
    ASSERT_TRUE(copied) << copied.error().display();
    // A text that still pointed into the caller's buffer would now read as a row of x.
    std::fill(bytes.begin(), bytes.end(), 'x');  // the caller's bytes, no longer the document
    auto handed = verify_manifest(std::string(original), signature, keys, "pivora", 10, kNow);
    ASSERT_TRUE(handed) << handed.error().display();
    // Equality has to compare the contents, as the two manifests were made from different buffers.
    EXPECT_EQ(*copied, *handed);
    EXPECT_EQ(handed->texts->document, original);

    // Called after each change of ownership. Its fatal checks leave only this lambda, not the
    // test, and keep the indexing below them within bounds.
    const auto expect_read_whole = [](const Manifest& m) {
        ASSERT_EQ(m.releases.size(), 2u);
        EXPECT_EQ(m.releases[0].version, "1.2.0");
        EXPECT_EQ(m.releases[0].notes, "Fixes \"quoted\" things, caf\xC3\xA9 and\nmore.");
        EXPECT_EQ(m.releases[1].channels, (std::vector<std::string>{"stable", "be-ta"}));
        EXPECT_EQ(m.releases[1].withdrawn, (Withdrawn{"broken", "1.2.0"}));
        ASSERT_EQ(m.releases[1].artifacts.size(), 1u);
        EXPECT_EQ(m.releases[1].artifacts[0].os, "macos");
    };
    expect_read_whole(*copied);

    // A copy outlives its original; assignments replace one manifest's releases by another's.
    std::optional<Manifest> copy(*copied);
    // Putting an error in place of the manifest destroys it, so the copy must keep the bytes alive
    // by itself.
    copied = tl::unexpected(UpdateError(UpdateError::Expired{}));
    expect_read_whole(*copy);
    Manifest assigned = *handed;
    // The target already holds the releases of another manifest; both those and the bytes behind
    // them have to be replaced together.
    assigned = *copy;
    // Destroys the source of the assignment before the target is read.
    copy.reset();
    expect_read_whole(assigned);
    Manifest moved = std::move(*handed);
    // Ends the moved-from manifest too, so `moved` cannot lean on anything left in it.
    handed = tl::unexpected(UpdateError(UpdateError::Expired{}));
    // Move assignment over a manifest in use, the last of the four ways in which texts and
    // releases must travel together.
    assigned = std::move(moved);
    expect_read_whole(assigned);

    // Faults are the same either way too.
    const std::string large(kMaxManifestSize + 1, ' ');
    // Calls the function once with a string it may take over and once with a view. Both texts are
    // one byte past the limit and must give equal errors.
    EXPECT_EQ(verify_manifest(std::string(large), "", {}, "pivora", 0, kNow).error(),
              verify_manifest(std::string_view(large), "", {}, "pivora", 0, kNow).error());
}

// Tests the two name rules directly, without a manifest around them. Identifiers take lower-case
// letters and hyphens, and `beta-2` shows that digits pass too; file names also take capitals,
// dots, plus signs and underscores.
TEST(ManifestNames, IdentifiersAndSafeFileNames) {
    EXPECT_TRUE(is_identifier("pivora"));
    EXPECT_TRUE(is_identifier("beta-2"));
    // 48 bytes is the longest identifier; 49 is refused below.
    EXPECT_TRUE(is_identifier(std::string(48, 'a')));
    for (const char* bad : {"", "Beta", "be_ta", "be ta", "b\xC3\xA9"})
        EXPECT_FALSE(is_identifier(bad)) << bad;
    EXPECT_FALSE(is_identifier(std::string(49, 'a')));

    EXPECT_TRUE(is_safe_file_name("Pivora-1.4.0+b_2.zip"));
    EXPECT_TRUE(is_safe_file_name(std::string(128, 'a')));
    // Covers a leading dot, which also rules out `.` and `..`, the separators of both path styles,
    // the colon and a letter outside ASCII.
    for (const char* bad : {"", ".", "..", ".zip", "a/b", "a\\b", "a b", "a:b", "\xC3\xA9.zip"})
        EXPECT_FALSE(is_safe_file_name(bad)) << bad;
    EXPECT_FALSE(is_safe_file_name(std::string(129, 'a')));
}

}  // namespace
}  // namespace brivane::update

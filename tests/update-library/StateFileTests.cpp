/*
 * Pins down how the updater's State is kept as JSON: the exact text written, the input the reader
 * takes or refuses, and what is left on disk after a failure. A save writes state.json.tmp and
 * renames it to state.json; a load that cannot parse the file moves it to state.json.bad and
 * returns the default state. record_download combines the two, loading the state, replacing the
 * download record and saving again. full_state() and kFullText are two forms of the same state and
 * have to change together.
 */
#include <gtest/gtest.h>

#include "support/TemporaryDirectory.hpp"
#include "update-library/ResultSupport.hpp"
#include "update-library/State.hpp"

namespace brivane::update {
namespace {

namespace fs = std::filesystem;
using pivora::test::readFile;
using pivora::test::TemporaryDirectory;
using pivora::test::writeFile;

// Sets all ten top-level fields, so that one lost in writing or reading shows up in a comparison.
// The optional members backup_dir, notes_url and reason stay empty on purpose, to cover null
// inside a record.
State full_state() {
    State state;
    state.last_check = 1700000000;
    state.last_ok = 1699999000;
    state.etag = "W/\"abc\"";
    // The largest unsigned 64-bit value. A reader or writer that went through a double would round
    // it to 18446744073709551616 and fail the round trip.
    state.last_seq = 18446744073709551615u;
    state.bucket = 7;
    state.downloaded = Downloaded{"1.4.0", "Pivora-1.4.0.zip", std::string(64, 'a'), 1234,
                                  "/tmp/s/downloads/Pivora-1.4.0.zip"};
    state.previous = Previous{"1.3.0", std::nullopt, 5};
    state.pending_install = PendingInstall{"1.3.0", "1.4.0", 6};
    state.last_error = "tab\t\"q\" back\\slash \x01\x1f\b\f\n\r /\xC3\xA9\x7f";
    state.available = UpdateInfo{"1.4.0",
                                 "Notes",
                                 std::nullopt,
                                 1699990000,
                                 "zip",
                                 "Pivora-1.4.0.zip",
                                 1234,
                                 std::string(64, 'a'),
                                 "https://u.example/files/pivora/1.4.0/Pivora-1.4.0.zip",
                                 false,
                                 std::nullopt};
    return state;
}

// The raw literal is interrupted once because a raw string has no escape for the byte 0x7f; the
// compiler joins the three pieces. The text ends at the closing brace, without a newline.
constexpr const char* kFullText = R"({
  "last_check": 1700000000,
  "last_ok": 1699999000,
  "etag": "W/\"abc\"",
  "last_seq": 18446744073709551615,
  "bucket": 7,
  "downloaded": {
    "version": "1.4.0",
    "file": "Pivora-1.4.0.zip",
    "sha256": "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
    "size": 1234,
    "path": "/tmp/s/downloads/Pivora-1.4.0.zip"
  },
  "previous": {
    "version": "1.3.0",
    "backup_dir": null,
    "at": 5
  },
  "pending_install": {
    "from": "1.3.0",
    "to": "1.4.0",
    "at": 6
  },
  "last_error": "tab\t\"q\" back\\slash \u0001\u001f\b\f\n\r /é)"
                                  "\x7f"
                                  R"(",
  "available": {
    "version": "1.4.0",
    "notes": "Notes",
    "notes_url": null,
    "published": 1699990000,
    "kind": "zip",
    "file": "Pivora-1.4.0.zip",
    "size": 1234,
    "sha256": "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
    "url": "https://u.example/files/pivora/1.4.0/Pivora-1.4.0.zip",
    "is_downgrade": false,
    "reason": null
  }
})";

// Numbers that are always present default to 0, while optional values are written as null instead
// of being left out. The failed rename test also compares the temporary file with this text.
constexpr const char* kDefaultText = R"({
  "last_check": 0,
  "last_ok": 0,
  "etag": null,
  "last_seq": 0,
  "bucket": null,
  "downloaded": null,
  "previous": null,
  "pending_install": null,
  "last_error": null,
  "available": null
})";

TEST(StateFile, RendersTheLayoutByteForByte) {
    EXPECT_EQ(render_state(full_state()), kFullText);
    EXPECT_EQ(render_state(State{}), kDefaultText);
}

TEST(StateFile, SavesAndLoadsRoundTrip) {
    TemporaryDirectory dir;
    const auto state_dir = dir / "a/b/updates";  // created with its parents
    ASSERT_TRUE(save_state(state_dir, full_state()));
    EXPECT_EQ(readFile(state_dir / "state.json"), kFullText);
    // The rename has used up the temporary file, so none may be left after a successful save.
    EXPECT_FALSE(fs::exists(state_dir / "state.json.tmp"));
    EXPECT_EQ(load_state(state_dir), full_state());

    // Saving the default over a full state shows that the file is replaced as a whole: no old
    // record may show through.
    ASSERT_TRUE(save_state(state_dir, State{}));
    EXPECT_EQ(load_state(state_dir), State{});
}

// A file that cannot be read is treated differently from one that cannot be parsed: it stays where
// it is and no .bad file appears. Loading from a missing directory does not create it either.
TEST(StateFile, MissingOrUnreadableGivesTheDefaultAndTouchesNothing) {
    TemporaryDirectory dir;
    EXPECT_EQ(load_state(dir / "nowhere"), State{});
    EXPECT_FALSE(fs::exists(dir / "nowhere"));
    fs::create_directory(dir / "state.json");  // a directory cannot be read as the file
    EXPECT_EQ(load_state(dir.path()), State{});
    EXPECT_TRUE(fs::is_directory(dir / "state.json"));
    EXPECT_FALSE(fs::exists(dir / "state.json.bad"));
}

TEST(StateFile, UnparsableFilesAreMovedAside) {
    // Among the refused texts are a byte order mark, anything after the first value, repeated
    // keys, comments and invalid UTF-8. Numbers must be written as integers that fit: bucket 300
    // is too large, 1e3 is refused although it is whole, and 18446744073709551616 is one above the
    // 64-bit limit. A nested record needs its required members, and as an array it needs all of
    // them: ["1.0", 3] for previous lacks the backup_dir that the object form may omit. An
    // eleventh element in the outer array is refused too.
    const std::string unparsable[] = {
        "",
        "null",
        "[1, 2",
        "{} x",
        "{}{}",
        "\xEF\xBB\xBF{}",
        R"({"bucket": 300})",
        R"({"bucket": -1})",
        R"({"last_seq": null})",
        R"({"last_check": -1})",
        R"({"last_seq": 1.5})",
        R"({"last_seq": 1e3})",
        R"({"last_seq": "1"})",
        R"({"last_seq": 18446744073709551616})",
        R"({"etag": 5})",
        R"({"last_ok": 1, "last_ok": 2})",
        R"({"downloaded": {}})",
        R"({"downloaded": ["1.0", "f", "s", 1]})",
        R"({"previous": {"version": "1.0"}})",
        R"({"previous": ["1.0", 3]})",
        R"({"pending_install": {"from": "1", "to": "2", "at": null}})",
        R"({"available": {"version": "1", "notes": "", "published": 0, "kind": "zip",
            "file": "f", "size": 1, "sha256": "s", "is_downgrade": false}})",
        R"({"available": {"version": "1", "notes": "", "published": 0, "kind": "zip",
            "file": "f", "size": 1, "sha256": "s", "url": "u", "is_downgrade": 0}})",
        R"({"available": ["1", "", null, 0, "zip", "f", 1, "s", "u", false]})",
        R"([0, 0, null, 0, null, null, null, null, null, null, "eleventh"])",
        "{\"last_error\": \"\xFF\"}",
        R"({"etag": "x" /* comment */})",
    };
    for (const auto& text : unparsable) {
        TemporaryDirectory dir;
        writeFile(dir / "state.json", text);
        // An older .bad file is already there, so the check below shows that the newest unparsable
        // text replaces it.
        writeFile(dir / "state.json.bad", "earlier");
        EXPECT_EQ(load_state(dir.path()), State{}) << text;
        EXPECT_FALSE(fs::exists(dir / "state.json")) << text;
        EXPECT_EQ(readFile(dir / "state.json.bad"), text);
    }
}

// The state and its records may be objects or arrays in field order. The outer array may be short,
// so [5, 6] sets last_check and last_ok and leaves the rest at their defaults. Unknown keys are
// skipped whatever they contain, and names are case-sensitive: "Last_seq" counts as unknown and
// last_seq stays 0.
TEST(StateFile, ReaderRules) {
    const struct {
        std::string text;
        State expected;
    } cases[] = {
        {"{}", State{}},
        {" \t\r\n[] \n", State{}},
        {"[5, 6]",
         [] {
             State s;
             s.last_check = 5;
             s.last_ok = 6;
             return s;
         }()},
        {R"({"bucket": 150, "last_seq": 18446744073709551615})",
         [] {
             State s;
             s.bucket = 150;
             s.last_seq = 18446744073709551615u;
             return s;
         }()},
        {R"({"future": [{"a": [1, {"b": null}]}, "x"], "etag": null, "Last_seq": 9})", State{}},
        {R"({"previous": {"at": 3, "version": "1.0"}})",
         [] {
             State s;
             s.previous = Previous{"1.0", std::nullopt, 3};
             return s;
         }()},
        {R"({"previous": ["1.0", "/b", 3], "pending_install": ["1", "2", 4]})",
         [] {
             State s;
             s.previous = Previous{"1.0", "/b", 3};
             s.pending_install = PendingInstall{"1", "2", 4};
             return s;
         }()},
        {R"({"available": ["1", "", null, 0, "zip", "f", 1, "s", "u", true, null],
             "downloaded": null})",
         [] {
             State s;
             s.available =
                 UpdateInfo{"1", "", std::nullopt, 0, "zip", "f", 1, "s", "u", true, std::nullopt};
             return s;
         }()},
    };
    for (const auto& c : cases) {
        // parse_state works on the text alone, so these cases need no directory and cannot be
        // confused with the default that load_state returns on failure.
        auto state = parse_state(c.text);
        ASSERT_TRUE(state) << c.text;
        EXPECT_EQ(*state, c.expected) << c.text;
    }
}

TEST(StateFile, UnknownKeysAreDroppedAndCarriedRecordsKept) {
    TemporaryDirectory dir;
    writeFile(dir / "state.json", R"({"unknown": [{"x": 1}], "previous": {"version": "0.9",
        "at": 12, "note": "x"}, "pending_install": {"from": "0.9", "to": "1.0", "at": 13},
        "available": {"version": "1", "notes": "", "published": 0, "kind": "zip", "file": "f",
        "size": 1, "sha256": "s", "url": "u", "is_downgrade": false}})");
    State state = load_state(dir.path());
    // The input leaves out notes_url and reason; they load as empty and are written back as null
    // further down.
    EXPECT_FALSE(state.available->notes_url);
    EXPECT_FALSE(state.available->reason);
    state.last_check = 99;
    ASSERT_TRUE(save_state(dir.path(), state));
    const auto text = readFile(dir / "state.json");
    EXPECT_EQ(text.find("unknown"), std::string::npos);
    // The closing quote in the search text matters: without it the search would also find the
    // legitimate key "notes".
    EXPECT_EQ(text.find("note\""), std::string::npos);
    // The input gave version, at and an unknown note. The output has the writer's own order and
    // adds the missing backup_dir as null, so the key order does not depend on the file that was
    // read.
    EXPECT_NE(text.find("\"previous\": {\n    \"version\": \"0.9\",\n    \"backup_dir\": null,\n"
                        "    \"at\": 12\n  },\n  \"pending_install\": {\n    \"from\": \"0.9\",\n"
                        "    \"to\": \"1.0\",\n    \"at\": 13\n  },"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("\"notes_url\": null"), std::string::npos);
    EXPECT_NE(text.find("\"reason\": null"), std::string::npos);
    EXPECT_EQ(text.back(), '}');
}

TEST(StateFile, SaveFailuresAreIoErrorsAndKeepTheOldFile) {
    TemporaryDirectory dir;
    writeFile(dir / "file", "x");
    // Here the state directory's own path is a regular file, which gives EEXIST. One level further
    // down a parent is the file, which gives ENOTDIR.
    auto into_file = save_state(dir / "file", State{});
    ASSERT_FALSE(into_file);
    EXPECT_EQ(into_file.error(), UpdateError(io_error(EEXIST)));
    auto below_file = save_state(dir / "file/sub", State{});
    ASSERT_FALSE(below_file);
    EXPECT_EQ(below_file.error(), UpdateError(io_error(ENOTDIR)));

    // The temporary file cannot be written: the old state stays.
    writeFile(dir / "s/state.json", "{\"last_seq\": 4}");
    // A directory with something in it takes the temporary file's name, so that file cannot be
    // opened for writing and the save stops before it reaches state.json.
    fs::create_directories(dir / "s/state.json.tmp/x");
    auto blocked = save_state(dir / "s", State{});
    ASSERT_FALSE(blocked);
    EXPECT_TRUE(blocked.error().is<UpdateError::Io>());
    EXPECT_EQ(readFile(dir / "s/state.json"), "{\"last_seq\": 4}");

    // The rename cannot replace a non-empty directory: the temporary file stays.
    fs::create_directories(dir / "r/state.json/x");
    auto unrenamed = save_state(dir / "r", State{});
    ASSERT_FALSE(unrenamed);
    EXPECT_TRUE(unrenamed.error().is<UpdateError::Io>());
    // The temporary file holds the complete new text, which shows that the write was finished
    // before the rename was tried.
    EXPECT_EQ(readFile(dir / "r/state.json.tmp"), kDefaultText);
}

TEST(StateFile, RecordDownloadChangesOnlyTheDownload) {
    TemporaryDirectory dir;
    State before = full_state();
    ASSERT_TRUE(save_state(dir.path(), before));

    UpdateInfo info = *before.available;
    info.version = "2.0.0";
    info.file = "Pivora-2.0.0.zip";
    info.size = 99;
    info.sha256 = std::string(64, 'b');
    // The byte 0xFF can stand in a POSIX file name but is not valid UTF-8, so it cannot go into
    // the JSON unchanged.
    const fs::path package = std::string("/state/downloads/bad\xFFname.zip");
    auto recorded = record_download(dir.path(), info, package);
    ASSERT_TRUE(recorded);
    // The caller gets back the path with its original bytes; only the text in the state file has
    // the byte replaced by U+FFFD, the bytes EF BF BD.
    EXPECT_EQ(*recorded, package);

    State after = load_state(dir.path());
    EXPECT_EQ(after.downloaded, (Downloaded{"2.0.0", "Pivora-2.0.0.zip", std::string(64, 'b'), 99,
                                            "/state/downloads/bad\xEF\xBF\xBDname.zip"}));
    // Putting the old download back lets one comparison cover all other fields, including
    // available, which must still describe 1.4.0 and not the info passed in.
    after.downloaded = before.downloaded;
    EXPECT_EQ(after, before);
}

TEST(StateFile, RecordDownloadStartsFromDefaultsAndReportsSaveFailures) {
    TemporaryDirectory dir;
    writeFile(dir / "state.json", "garbage");
    UpdateInfo info{"1.0.0", "",    std::nullopt, 0, "zip", "p.zip", 3, std::string(64, 'c'),
                    "u",     false, std::nullopt};
    // Recording goes through the normal load, so the garbage is moved to state.json.bad and the
    // download is added to a default state.
    ASSERT_TRUE(record_download(dir.path(), info, dir / "downloads/p.zip"));
    State expected;
    expected.downloaded =
        Downloaded{"1.0.0", "p.zip", std::string(64, 'c'), 3, (dir / "downloads/p.zip").string()};
    EXPECT_EQ(load_state(dir.path()), expected);
    EXPECT_EQ(readFile(dir / "state.json.bad"), "garbage");

    writeFile(dir / "file", "x");
    auto failed = record_download(dir / "file", info, "p.zip");
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().is<UpdateError::Io>());
}

}  // namespace
}  // namespace brivane::update

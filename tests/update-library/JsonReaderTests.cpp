/*
 * Decodes short JSON texts through a table of fields and checks either the filled struct or the
 * exact fault text. Each table entry pairs a key with a lambda that reads one value into one
 * struct member, so the same table serves objects, matched by key, and arrays, matched by
 * position. The key-matching test builds its own table; the others share one with four fields.
 * Both outcomes come from `decode`, whose result holds either the struct or an error string.
 */
#include <gtest/gtest.h>

#include "update-library/JsonReader.hpp"

namespace brivane::update::json {
namespace {

struct Toy {
    std::string name;
    std::uint64_t count = 0;
    std::optional<std::string> note;
    std::vector<std::uint64_t> sizes;
};

// Gives `read_list` a plain function to call for each element; the type of `out` picks the 64-bit
// overload of `read`.
Status read_u64(JsonReader& reader, std::uint64_t& out) {
    return reader.read(out);
}

// The order of the entries is also the order of the elements in a positional array, so moving an
// entry changes which arrays are accepted. The flag marks a field that an object must have. The
// closing 2 is the shortest array allowed: `["n", 0]` decodes and `["a"]` is refused.
const Record<Toy, 4> kToy{
    "Toy",
    {{
        {"name", true, [](JsonReader& r, Toy& t) { return r.read(t.name); }},
        {"count", true, [](JsonReader& r, Toy& t) { return r.read(t.count); }},
        {"note", false, [](JsonReader& r, Toy& t) { return r.read(t.note); }},
        {"sizes", false, [](JsonReader& r, Toy& t) { return r.read_list(t.sizes, read_u64); }},
    }},
    2,
};

TEST(JsonReader, ReadsObjectsAndPositionalArrays) {
    // A null leaves the optional empty, and the unknown `extra` has to be skipped with all its
    // nested containers before `name` can be read.
    auto object =
        decode(R"( {"note": null, "count": 3, "extra": [{"a": [1, {}]}], "name": "n"} )", kToy);
    ASSERT_TRUE(object) << object.error();
    EXPECT_EQ(object->name, "n");
    EXPECT_EQ(object->count, 3u);
    EXPECT_FALSE(object->note);

    // 18446744073709551615 is 2^64 - 1, the largest count that fits; one more is a fault, as a
    // later test shows.
    auto positional = decode(R"(["n", 18446744073709551615, "x", [1, 2]])", kToy);
    ASSERT_TRUE(positional) << positional.error();
    EXPECT_EQ(positional->count, UINT64_MAX);
    EXPECT_EQ(positional->note, "x");
    EXPECT_EQ(positional->sizes, (std::vector<std::uint64_t>{1, 2}));

    // The two elements are the two required fields; `note` and `sizes` keep the defaults of the
    // struct.
    auto shortest = decode(R"(["n", 0])", kToy);
    ASSERT_TRUE(shortest) << shortest.error();
    EXPECT_TRUE(shortest->sizes.empty());
}

TEST(JsonReader, MembersMatchInAnyOrder) {
    // Declaration order, key order (as maps write them), neither, with unknown keys between.
    for (const char* text : {
             R"({"name": "n", "count": 3, "note": "x", "sizes": [7]})",
             R"({"count": 3, "name": "n", "note": "x", "sizes": [7]})",
             R"({"sizes": [7], "note": "x", "name": "n", "count": 3})",
             R"({"a": 1, "count": 3, "m": {}, "name": "n", "nz": 2, "note": "x", "sizes": [7]})",
         }) {
        auto toy = decode(text, kToy);
        ASSERT_TRUE(toy) << text << ": " << toy.error();
        EXPECT_EQ(toy->name, "n") << text;
        EXPECT_EQ(toy->count, 3u) << text;
        EXPECT_EQ(toy->note, "x") << text;
        EXPECT_EQ(toy->sizes, (std::vector<std::uint64_t>{7})) << text;
    }
    // The fault stands at the closing quote of the second `name` key, which fills columns 27 to
    // 32, so it is raised before the value "b" is read.
    auto repeated = decode(R"({"count": 1, "name": "a", "name": "b"})", kToy);
    ASSERT_FALSE(repeated);
    EXPECT_EQ(repeated.error(), "duplicate field `name` at line 1 column 32");
}

// Keys are compared a word at a time: every byte of a key of any length must take part.
TEST(JsonReader, KeysMatchOnlyWhole) {
    struct Keys {
        std::uint64_t seen = 0;
    };
    using K = Keys;
    // All six readers write the same member, so `seen` tells only whether some key matched. The
    // keys are 1, 4, 7, 8, 16 and 17 bytes long, to fall on both sides of the 8-byte and 16-byte
    // boundaries. No field is required, so an object with only unknown keys still decodes and
    // leaves `seen` at 0.
    const Record<Keys, 6> record{
        "Keys",
        {{
            {"a", false, [](JsonReader& r, K& k) { return r.read(k.seen); }},
            {"four", false, [](JsonReader& r, K& k) { return r.read(k.seen); }},
            {"seven77", false, [](JsonReader& r, K& k) { return r.read(k.seen); }},
            {"eight888", false, [](JsonReader& r, K& k) { return r.read(k.seen); }},
            {"sixteen-sixteen1", false, [](JsonReader& r, K& k) { return r.read(k.seen); }},
            {"seventeen-seventy", false, [](JsonReader& r, K& k) { return r.read(k.seen); }},
        }},
        0,
    };
    for (const std::string key :
         {"a", "four", "seven77", "eight888", "sixteen-sixteen1", "seventeen-seventy"}) {
        SCOPED_TRACE(key);
        auto whole = decode("{\"" + key + "\": 1}", record);
        ASSERT_TRUE(whole) << whole.error();
        EXPECT_EQ(whole->seen, 1u);
        // Changes the first, middle and last byte in turn; for "a" all three are index 0. None of
        // the keys contains an underscore, so each change makes an unknown key.
        for (const std::size_t at : {std::size_t{0}, key.size() / 2, key.size() - 1}) {
            std::string other = key;
            other[at] = '_';
            auto unknown = decode("{\"" + other + "\": 1}", record);
            ASSERT_TRUE(unknown) << unknown.error();
            EXPECT_EQ(unknown->seen, 0u) << other;
        }
        // One byte more must not match either, or a comparison that stops at the end of the known
        // key would pass.
        auto longer = decode("{\"" + key + "x\": 1}", record);
        ASSERT_TRUE(longer) << longer.error();
        EXPECT_EQ(longer->seen, 0u);
    }
}

TEST(JsonReader, FaultsNameTheRecordAndThePosition) {
    // Columns count from 1 and point at the last byte of the offending token: in the 2^64 case the
    // 20 digits fill columns 24 to 43. A missing field or a wrong length is placed at the closing
    // bracket, since only there is it known. An integer too large for u64 is an invalid value,
    // while `1e2` is an invalid type even though it equals 100.
    const struct {
        const char* text;
        const char* fault;
    } cases[] = {
        {R"({"count": 1})", "missing field `name` at line 1 column 12"},
        {R"({"name": "a", "count": 1, "name": "b"})", "duplicate field `name` at line 1 column 32"},
        {R"(["a"])", "invalid length 1, expected struct Toy with 4 elements at line 1 column 5"},
        {R"(["a", 1, null, [], 5])",
         "invalid length 5, expected struct Toy with 4 elements at line 1 column 21"},
        {R"("toy")", "invalid type: string, expected struct Toy at line 1 column 5"},
        {R"({"name": 5, "count": 1})",
         "invalid type: integer `5`, expected a string at line 1 column 10"},
        {R"({"name": "a", "count": -1})",
         "invalid type: integer `-1`, expected u64 at line 1 column 25"},
        {R"({"name": "a", "count": 1.5})",
         "invalid type: floating point `1.5`, expected u64 at line 1 column 26"},
        {R"({"name": "a", "count": 1e2})",
         "invalid type: floating point `1e2`, expected u64 at line 1 column 26"},
        {R"({"name": "a", "count": 18446744073709551616})",
         "invalid value: integer `18446744073709551616`, expected u64 at line 1 column 43"},
        {R"({"name": "a", "count": 1, "sizes": {}})",
         "invalid type: map, expected a sequence at line 1 column 36"},
        {"{\"name\": \"a\",\n \"count\": true}",
         "invalid type: boolean `true`, expected u64 at line 2 column 14"},
    };
    for (const auto& c : cases) {
        auto result = decode(c.text, kToy);
        ASSERT_FALSE(result) << c.text;
        EXPECT_EQ(result.error(), c.fault) << c.text;
    }
}

TEST(JsonReader, SyntaxFaultsComeInDocumentOrder) {
    // A fault before the broken text is the one reported.
    auto early = decode(R"({"name": 1, "count": )", kToy);
    ASSERT_FALSE(early);
    EXPECT_EQ(early.error(), "invalid type: integer `1`, expected a string at line 1 column 10");

    // `text` is a std::string here because one case holds a NUL byte, at which a C string would
    // end. Input that breaks off is reported at its last byte, or at column 1 when there is none.
    const struct {
        std::string text;
        const char* fault;
    } cases[] = {
        {"", "syntax error - unexpected end of input, expected a value at line 1 column 1"},
        {R"({"name": "a", "count": 1} x)", "trailing characters at line 1 column 27"},
        {R"({"name": "a", "count": 1}])", "trailing characters at line 1 column 26"},
        {std::string(R"({"name": "a", "count": 1})") + '\0' + "x",
         "trailing characters at line 1 column 26"},
        {R"({"name": "a", "count": 1)",
         "syntax error - unexpected end of input, expected `,` or `}` at line 1 column 24"},
        {R"({"name": "a", "count": 1, "extra": [{"b": [1, 2]}, 3)",
         "syntax error - unexpected end of input, expected `,` or `]` at line 1 column 52"},
        {"{\"name\": \"\xFF\", \"count\": 1}",
         "syntax error - invalid UTF-8 in a string at line 1 column 11"},
        {"\xEF\xBB\xBF{\"name\": \"a\", \"count\": 1}",
         "syntax error - unexpected byte order mark at line 1 column 1"},
        {R"({"name": "a", /* c */ "count": 1})",
         "syntax error - unexpected character, expected a string key at line 1 column 15"},
    };
    for (const auto& c : cases) {
        auto result = decode(c.text, kToy);
        ASSERT_FALSE(result) << c.text;
        EXPECT_EQ(result.error(), c.fault) << c.text;
    }
}

}  // namespace
}  // namespace brivane::update::json

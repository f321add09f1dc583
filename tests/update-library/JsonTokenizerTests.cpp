/*
 * Splits JSON documents into flat token lists and compares them, written out as one line, with the
 * expected list. Faults are checked through `JsonReader` instead, because it turns an error into
 * the message with line and column. `Tokens` keeps the document, the token list and the decoded
 * texts together, since a token's text is only a range in one of the two strings. Further tests
 * cover token offsets, the links from a container to its end, and the nesting limit.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "update-library/JsonReader.hpp"
#include "update-library/JsonTokenizer.hpp"

namespace brivane::update::json {
namespace {

// Owns both strings that tokens refer to. A token copied out of here has no readable text without
// the `Tokens` it came from.
struct Tokens {
    std::string document;
    std::vector<Token> tokens;
    std::string texts;

    explicit Tokens(std::string text) : document(std::move(text)) {
        // Reads the member, not the parameter `text`, which has been moved from by now.
        tokenize(document, tokens, texts);
    }
    // `decoded` chooses the string that the range applies to; using the wrong one would give
    // unrelated bytes. The view is valid only while this object lives.
    std::string_view text(const Token& token) const {
        return std::string_view(token.decoded ? texts : document)
            .substr(token.text_start(), token.text_size());
    }
};

// A token list as one line: texts in quotes, with quotes, backslashes and bytes outside printable
// ASCII as \xNN.
std::string render(const std::string& document) {
    const Tokens list(document);
    std::string out;
    const auto quoted = [&](std::string_view text) {
        std::string q = "\"";
        for (const char c : text) {
            // Without the cast a byte such as 0xC3 would be negative where char is signed, and
            // would print as a sign-extended number instead of two hex digits.
            const auto byte = static_cast<unsigned char>(c);
            if (byte >= 0x20 && byte < 0x7F && c != '"' && c != '\\') {
                q += c;
            } else {
                // Holds exactly a backslash, an x, two digits and the closing NUL.
                char hex[5];
                std::snprintf(hex, sizeof hex, "\\x%02X", byte);
                q += hex;
            }
        }
        return q + "\"";
    };
    // Indexed by kind; the kinds that carry a value are written below.
    constexpr const char* kSymbols[] = {"null", "true", "false", "",  "",  "",    "",
                                        "",     "{",    "}",     "[", "]", "end", "error"};
    // Writes one letter before each kind that carries a value, so that the number 1, the string
    // "1" and the key "1" stay distinct: `u1`, `s"1"` and `k"1"`.
    for (const Token& token : list.tokens) {
        if (!out.empty()) out += ' ';
        switch (token.kind) {
            case TokenKind::Unsigned:
                out += "u" + std::to_string(token.value);
                break;
            case TokenKind::Negative:
                // A negative number is kept as its two's complement bits in an unsigned value; -1
                // is stored as 18446744073709551615 and the cast turns it back.
                out += "i" + std::to_string(static_cast<std::int64_t>(token.value));
                break;
            case TokenKind::Float:
                // Prints the raw text, which shows that nothing was rounded or rewritten: `1E+2`
                // stays `1E+2`.
                out += "f" + std::string(list.text(token));
                break;
            case TokenKind::String:
                out += "s" + quoted(list.text(token));
                break;
            case TokenKind::Key:
                out += "k" + quoted(list.text(token));
                break;
            default:
                // Indexes by the numeric value of the kind, so the table must follow the order of
                // the `TokenKind` enumerators. A kind inserted among them needs an entry at the
                // same place, or later symbols shift. The five empty entries belong to the five
                // cases above.
                out += kSymbols[static_cast<int>(token.kind)];
                break;
        }
    }
    return out;
}

// The first fault as the record reader reports it, or "" for a whole, valid document.
std::string first_fault(const std::string& document) {
    // `skip` passes over one whole value, and `finish` then checks that nothing follows it.
    // `finish` runs only after a successful `skip`, so an earlier fault is never replaced by one
    // about trailing characters.
    JsonReader reader(document);
    auto status = reader.skip();
    if (status) status = reader.finish();
    return status ? "" : reader.describe(status.error());
}

TEST(JsonTokenizer, ReadsValuesAsTheRecordReaderExpects) {
    const struct {
        std::string document;
        const char* tokens;
    } cases[] = {
        {" \t\r\n[ ] \n", "[ ] end"},
        {R"({"a": {}, "b": [true, false, null]})", R"({ k"a" { } k"b" [ true false null ] } end)"},
        {R"({"a":1,"a":2})", R"({ k"a" u1 k"a" u2 } end)"},  // repeats are the reader's to judge
        // Integers within 64 bits are numbers; "-0" is zero; the rest keep their raw text.
        {"[0, -0, 7, 18446744073709551615, -1, -9223372036854775808]",
         "[ u0 u0 u7 u18446744073709551615 i-1 i-9223372036854775808 ] end"},
        {"[18446744073709551616, -9223372036854775809, 123456789012345678901234567890]",
         "[ f18446744073709551616 f-9223372036854775809 f123456789012345678901234567890 ] end"},
        {"[1.5, -0.0, 1e2, 1E+2, 2e-3, 0.1e1, 1e-400, 1.7976931348623157e308]",
         "[ f1.5 f-0.0 f1e2 f1E+2 f2e-3 f0.1e1 f1e-400 f1.7976931348623157e308 ] end"},
        {R"("plain text")", R"(s"plain text" end)"},
        {R"(["\"\\\/\b\f\n\r\t", "a\u0000b", "caf\u00e9", "\u20AC"])",
         R"([ s"\x22\x5C/\x08\x0C\x0A\x0D\x09" s"a\x00b" s"caf\xC3\xA9" s"\xE2\x82\xAC" ] end)"},
        {R"(["\ud83d\ude00", "\uDBFF\uDFFF", "\uD800\uDC00"])",
         R"([ s"\xF0\x9F\x98\x80" s"\xF4\x8F\xBF\xBF" s"\xF0\x90\x80\x80" ] end)"},
        // Well-formed UTF-8 passes unchanged, DEL included, up to U+10FFFF.
        {"\"\xC2\x80\xDF\xBF\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xF0\x90\x80\x80\xF4\x8F\xBF\xBF"
         "\x7F\"",
         R"(s"\xC2\x80\xDF\xBF\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xF0\x90\x80\x80\xF4\x8F\xBF\xBF\x7F" end)"},
        {R"(["a long string of plain text, longer than sixteen bytes", "x\ny\u0041z"])",
         R"([ s"a long string of plain text, longer than sixteen bytes" s"x\x0AyAz" ] end)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(render(c.document), c.tokens) << c.document;
}

// Indented documents put a line feed and blanks before most tokens; any white space may follow
// the blanks, and a line feed may be the last byte.
TEST(JsonTokenizer, WhiteSpaceAfterALineFeed) {
    // The case with tabs and carriage returns mixes them with blanks, and another has a long run
    // of blanks. `[` with a line feed as its last byte must stop at the end of the input, and its
    // list then closes with an error token instead of `end`.
    const struct {
        std::string document;
        const char* tokens;
    } cases[] = {
        {"{\n \"a\": [\n  1,\n  2\n ]\n}\n", R"({ k"a" [ u1 u2 ] } end)"},
        {"[1,\n  \t2,\n\n3,\n \r\n 4,\n\t5]", "[ u1 u2 u3 u4 u5 ] end"},
        {"[1,\n                                    2]", "[ u1 u2 ] end"},
        {"[\n", "[ error"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(render(c.document), c.tokens) << c.document;
}

TEST(JsonTokenizer, StringsStayInTheDocumentUnlessEscaped) {
    const Tokens list(R"(["plain", "caf\u00e9", "d\u00e9j\u00e0 vu"])");
    // The six are the opening bracket, three strings, the closing bracket and the end token.
    ASSERT_EQ(list.tokens.size(), 6u);
    EXPECT_FALSE(list.tokens[1].decoded);
    // Index 2 is just past the bracket and the quote, so the range leaves out the quotes.
    EXPECT_EQ(list.tokens[1].text_start(), 2u);
    EXPECT_TRUE(list.tokens[2].decoded);
    EXPECT_TRUE(list.tokens[3].decoded);
    // The decoded strings share one buffer; reading the second of them shows that its start counts
    // from the start of that buffer and not from its own first byte.
    EXPECT_EQ(list.text(list.tokens[3]), "d\xC3\xA9j\xC3\xA0 vu");
}

TEST(JsonTokenizer, TokensKnowWhereTheyEnd) {
    // Offsets stand just past each token's last byte; a fault points at its own column.
    const Tokens list("{\n \"a\": [1, -2.5e3, \"x\"],\n \"b\": null\n}");
    // `-2.5e3` begins at byte 12 and has six bytes, so its offset is 18. The colon and comma make
    // no token. The last two entries are both 38, because the end token has no bytes of its own
    // after the closing brace.
    std::vector<std::size_t> offsets;
    for (const Token& token : list.tokens)
        offsets.push_back(token.offset);
    EXPECT_EQ(offsets, (std::vector<std::size_t>{1, 6, 9, 10, 18, 23, 24, 30, 36, 38, 38}));

    // Containers know their end token and the number of their members.
    const Tokens nested(R"([1, [2, 3], {"a": [], "b": {}}, []])");
    const auto& t = nested.tokens;
    // The end token comes after the outermost closing bracket, so that bracket is second from
    // last: index 16 of 18 tokens.
    EXPECT_EQ(t[0].end_index(), t.size() - 2);
    EXPECT_EQ(t[0].members(), 4u);
    EXPECT_EQ(t[2].members(), 2u);
    EXPECT_EQ(t[t[2].end_index()].kind, TokenKind::EndArray);
    EXPECT_EQ(t[6].kind, TokenKind::BeginObject);
    // An object counts pairs, not tokens: `a` and `b` make 2, although keys and values take six
    // tokens between the braces.
    EXPECT_EQ(t[6].members(), 2u);
    EXPECT_EQ(t[8].members(), 0u);
    // An empty container still has its own closing token, directly after the opening one.
    EXPECT_EQ(t[8].end_index(), 9u);
}

TEST(JsonTokenizer, RefusesWhatTheGrammarDoesNot) {
    const struct {
        // Cases with a NUL byte pass an explicit length, since a std::string made from a bare
        // literal would end at it.
        std::string document;
        const char* fault;
    } cases[] = {
        {"", "syntax error - unexpected end of input, expected a value at line 1 column 1"},
        {" \n ", "syntax error - unexpected end of input, expected a value at line 2 column 1"},
        {"\xEF\xBB\xBF{}", "syntax error - unexpected byte order mark at line 1 column 1"},
        {"[1] // note", "trailing characters at line 1 column 5"},
        {"[1, /* note */ 2]",
         "syntax error - unexpected character, expected a value at line 1 column 5"},
        {"[1, 2,]", "syntax error - unexpected character, expected a value at line 1 column 7"},
        {R"({"a": 1,})",
         "syntax error - unexpected character, expected a string key at line 1 column 9"},
        {"{'a': 1}",
         "syntax error - unexpected character, expected a string key at line 1 column 2"},
        {"{1: 2}", "syntax error - unexpected character, expected a string key at line 1 column 2"},
        {R"({"a" 1})", "syntax error - unexpected character, expected `:` at line 1 column 6"},
        {"[1 2]", "syntax error - unexpected character, expected `,` or `]` at line 1 column 4"},
        {R"({"a": 1 "b": 2})",
         "syntax error - unexpected character, expected `,` or `}` at line 1 column 9"},
        {"[1, 2", "syntax error - unexpected end of input, expected `,` or `]` at line 1 column 5"},
        {R"({"a": )",
         "syntax error - unexpected end of input, expected a value at line 1 column 6"},
        // Numbers: no leading zeros, no "+", no bare point or exponent, nothing a double
        // cannot hold.
        {"[01]", "syntax error - unexpected character, expected `,` or `]` at line 1 column 3"},
        {"-01", "trailing characters at line 1 column 3"},
        {"+1", "syntax error - unexpected character, expected a value at line 1 column 1"},
        {"[.5]", "syntax error - unexpected character, expected a value at line 1 column 2"},
        {"[1.]", "syntax error - invalid number at line 1 column 4"},
        {"[1.e5]", "syntax error - invalid number at line 1 column 4"},
        {"[1e]", "syntax error - invalid number at line 1 column 4"},
        {"[1e+]", "syntax error - invalid number at line 1 column 5"},
        {"[-]", "syntax error - invalid number at line 1 column 3"},
        {"-", "syntax error - unexpected end of input in a number at line 1 column 1"},
        {"[0x10]", "syntax error - unexpected character, expected `,` or `]` at line 1 column 3"},
        {"[1e400]", "syntax error - number out of range at line 1 column 6"},
        {"[-1e400]", "syntax error - number out of range at line 1 column 7"},
        {"[" + std::string(400, '9') + "]",
         "syntax error - number out of range at line 1 column 401"},
        {"[NaN]", "syntax error - unexpected character, expected a value at line 1 column 2"},
        {"[Infinity]", "syntax error - unexpected character, expected a value at line 1 column 2"},
        {"[-Infinity]", "syntax error - invalid number at line 1 column 3"},
        {"[tru]", "syntax error - invalid literal at line 1 column 5"},
        {"[True]", "syntax error - unexpected character, expected a value at line 1 column 2"},
        {"nul", "syntax error - unexpected end of input in a literal at line 1 column 3"},
        // Strings: control characters escaped, known escapes only, surrogates in pairs.
        {"[\"a\tb\"]", "syntax error - control character in a string at line 1 column 4"},
        {"\"a\nb\"", "syntax error - control character in a string at line 1 column 3"},
        {"[1,\n", "syntax error - unexpected end of input, expected a value at line 1 column 4"},
        {R"(["\x41"])", "syntax error - invalid escape in a string at line 1 column 4"},
        {R"(["\U0041"])", "syntax error - invalid escape in a string at line 1 column 4"},
        {R"(["\u12G4"])", "syntax error - invalid \\u escape in a string at line 1 column 7"},
        {R"(["\ud800"])", "syntax error - unpaired surrogate in a \\u escape at line 1 column 9"},
        {R"(["\ud800\u0041"])",
         "syntax error - unpaired surrogate in a \\u escape at line 1 column 14"},
        {R"(["\udc00\ud800"])",
         "syntax error - unpaired surrogate in a \\u escape at line 1 column 8"},
        {R"(["abc)", "syntax error - unexpected end of input in a string at line 1 column 5"},
        {R"("\u00)", "syntax error - unexpected end of input in a string at line 1 column 5"},
        // UTF-8: no stray or missing continuation bytes, overlong forms, surrogates or code
        // points past U+10FFFF; nothing but white space outside strings.
        {"\"\x80\"", "syntax error - invalid UTF-8 in a string at line 1 column 2"},
        {"\"\xC3\"", "syntax error - invalid UTF-8 in a string at line 1 column 3"},
        {"\"\xC0\xAF\"", "syntax error - invalid UTF-8 in a string at line 1 column 2"},
        {"\"\xE0\x80\xAF\"", "syntax error - invalid UTF-8 in a string at line 1 column 3"},
        {"\"\xED\xA0\x80\"", "syntax error - invalid UTF-8 in a string at line 1 column 3"},
        {"\"\xF0\x8F\xBF\xBF\"", "syntax error - invalid UTF-8 in a string at line 1 column 3"},
        {"\"\xF4\x90\x80\x80\"", "syntax error - invalid UTF-8 in a string at line 1 column 3"},
        {"\"\xF5\x80\x80\x80\"", "syntax error - invalid UTF-8 in a string at line 1 column 2"},
        {"\"\xE2\x82", "syntax error - unexpected end of input in a string at line 1 column 3"},
        {"[\xC3\xA9]", "syntax error - unexpected character, expected a value at line 1 column 2"},
        // After a whole document only white space may follow, a NUL byte no more than others.
        {"{} x", "trailing characters at line 1 column 4"},
        {"1 2", "trailing characters at line 1 column 3"},
        {R"("a""b")", "trailing characters at line 1 column 4"},
        {std::string("{}\0x", 4), "trailing characters at line 1 column 3"},
        {std::string("[1,\0]", 5),
         "syntax error - unexpected character, expected a value at line 1 column 4"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(first_fault(c.document), c.fault) << c.document;
        // Tokenizes the same text again without the reader, to look at the list itself.
        const Tokens list(c.document);
        // Text after a whole document must also close the list with an error token and not with
        // `end`, so a reader of the list meets the fault before it runs out of tokens.
        ASSERT_EQ(list.tokens.back().kind, TokenKind::Error) << c.document;
    }
}

TEST(JsonTokenizer, NestingIsBounded) {
    // Puts `depth` openings before a single 0 and as many closings after it, so the text is well
    // formed at every depth and only the limit can refuse it.
    const auto nested = [](std::size_t depth, const std::string& open, const std::string& close) {
        std::string text;
        for (std::size_t i = 0; i < depth; ++i)
            text += open;
        text += "0";
        for (std::size_t i = 0; i < depth; ++i)
            text += close;
        return text;
    };
    EXPECT_EQ(first_fault(nested(kMaxNesting, "[", "]")), "");
    EXPECT_EQ(first_fault(nested(kMaxNesting, R"({"a":)", "}")), "");
    // Each repetition opens an array and an object, so half as many reach the same depth. Both
    // kinds count against one limit.
    EXPECT_EQ(first_fault(nested(kMaxNesting / 2, R"([{"a":)", "}]")), "");
    // The first 128 brackets are accepted; the fault is at the 129th, which stands at column 129.
    EXPECT_EQ(first_fault(nested(kMaxNesting + 1, "[", "]")),
              "syntax error - nesting deeper than 128 levels at line 1 column 129");
    // Each opening takes five bytes, so the 129th brace is at column 128 * 5 + 1 = 641.
    EXPECT_EQ(first_fault(nested(kMaxNesting + 1, R"({"a":)", "}")),
              "syntax error - nesting deeper than 128 levels at line 1 column 641");
    // Deep input fails once, at the limit, whatever its length.
    const Tokens deep(std::string(1 << 20, '['));
    // Of the 1,048,576 brackets, 128 become tokens and the next one becomes the error token. Work
    // and memory therefore stay bounded by the limit.
    EXPECT_EQ(deep.tokens.size(), kMaxNesting + 1);
}

}  // namespace
}  // namespace brivane::update::json

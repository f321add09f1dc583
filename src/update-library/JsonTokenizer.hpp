// The strict JSON tokenizer under the record decoder: one pass over the whole text, turning it
// into a flat token list with every token's place in the text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace brivane::update::json {

enum class TokenKind : std::uint8_t {
    Null,
    True,
    False,
    Unsigned,
    Negative,
    Float,  // a fraction, an exponent, or an integer past 64 bits: its raw text
    String,
    Key,
    BeginObject,
    EndObject,
    BeginArray,
    EndArray,
    End,
    Error,  // a syntax fault: its description, nothing follows
};

// Sixteen bytes, since a full-size manifest makes a hundred thousand of them.
struct Token {
    TokenKind kind = TokenKind::End;
    bool decoded = false;      // the text sits in the decoded texts, not in the document
    std::uint32_t offset = 0;  // just past the token's last byte; for Error, past the faulty one
    // Unsigned: the number; Negative: its two's complement. String and Key (unescaped), Float
    // (raw) and Error (description): where the text starts and its size, in the document or,
    // when decoded, in the decoded texts. BeginObject and BeginArray: the index of the matching
    // end token and the number of members.
    std::uint64_t value = 0;

    std::size_t text_start() const { return static_cast<std::size_t>(value >> 32); }
    std::size_t text_size() const { return static_cast<std::size_t>(value & 0xFFFF'FFFF); }
    std::size_t end_index() const { return text_start(); }
    std::size_t members() const { return text_size(); }
};

inline std::uint64_t pack(std::size_t high, std::size_t low) {
    return static_cast<std::uint64_t>(high) << 32 | static_cast<std::uint64_t>(low);
}

// Offsets and sizes are 32 bits wide; a larger document is refused as a whole.
inline constexpr std::size_t kMaxDocumentSize = std::size_t{1} << 31;

// Deeper nesting is a syntax fault, so a hostile document costs no more than its own size.
inline constexpr std::size_t kMaxNesting = 128;

// Appends the tokens of `text` to `tokens`, ending with End, or with Error at the first
// syntax fault; escaped strings and fault descriptions are appended to `texts`.
void tokenize(std::string_view text, std::vector<Token>& tokens, std::string& texts);

}  // namespace brivane::update::json

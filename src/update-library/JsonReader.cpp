/*
 * Turns a JSON text into typed values by walking tokens that the constructors produce up front. A
 * scalar reader checks the kind of the token at the shared cursor, stores its value and steps past
 * it; a mismatch becomes a Fault holding that token's index. A syntax error is itself the last
 * token, so it surfaces only when decoding gets that far, and an earlier type fault wins. Line and
 * column are worked out only when describe() is asked for them.
 */
#include "update-library/JsonReader.hpp"

#include <algorithm>
#include <limits>

namespace brivane::update::json {

namespace {

// Raw number texts can be long; faults quote only their start.
std::string quote_raw(std::string_view raw) {
    // The raw text is a number and so plain ASCII; cutting it at 40 bytes cannot split a
    // character.
    constexpr std::size_t kLimit = 40;
    if (raw.size() <= kLimit) return "`" + std::string(raw) + "`";
    return "`" + std::string(raw.substr(0, kLimit)) + "...`";
}

}  // namespace

JsonReader::JsonReader(std::string_view text) : text_(text), texts_(&own_texts_) {
    tokenize(text, tokens_, *texts_);
}

// All appending to `texts` happens during this call. Decoding only reads it afterwards, so views
// handed out stay valid as long as the caller leaves the string alone.
JsonReader::JsonReader(std::string_view text, std::string& texts) : text_(text), texts_(&texts) {
    tokenize(text, tokens_, *texts_);
}

// Words the fault for the token at `index` without moving the cursor.
Fault JsonReader::unexpected(std::size_t index, std::string_view expected) const {
    const Token& token = tokens_[index];
    std::string found;
    switch (token.kind) {
        case Kind::Null:
            found = "null";
            break;
        case Kind::True:
            found = "boolean `true`";
            break;
        case Kind::False:
            found = "boolean `false`";
            break;
        case Kind::Unsigned:
            found = "integer `" + std::to_string(token.value) + "`";
            break;
        case Kind::Negative:
            // The tokenizer stores a negative number as its 64-bit two's complement: -5 is held as
            // 2^64 - 5, and the cast brings -5 back.
            found = "integer `" + std::to_string(static_cast<std::int64_t>(token.value)) + "`";
            break;
        case Kind::Float: {
            const auto raw = text(token);
            const bool integral = raw.find_first_of(".eE") == std::string_view::npos;
            // Integers past 64 bits arrive as floating point; they are out of range.
            if (integral)
                return {"invalid value: integer " + quote_raw(raw) + ", expected " +
                            std::string(expected),
                        index};
            found = "floating point " + quote_raw(raw);
            break;
        }
        case Kind::String:
            found = "string";
            break;
        case Kind::BeginObject:
            found = "map";
            break;
        case Kind::BeginArray:
            found = "sequence";
            break;
        // The token's text is already the tokenizer's full message, so `expected` is dropped and
        // the syntax error is what gets reported.
        case Kind::Error:
            return {std::string(text(token)), index};
        default:
            found = "end of value";
            break;
    }
    return {"invalid type: " + found + ", expected " + std::string(expected), index};
}

Fault JsonReader::syntax_fault() const {
    return {std::string(text(peek())), cursor_};
}

Status JsonReader::read(std::optional<std::string>& out) {
    if (null_here()) {
        out.reset();
        return {};
    }
    // The value is emplaced before it is read, so a fault leaves `out` holding an empty string,
    // not nullopt.
    return read(out.emplace());
}

Status JsonReader::read(std::optional<std::string_view>& out) {
    if (null_here()) {
        out.reset();
        return {};
    }
    return read(out.emplace());
}

// Takes only Unsigned tokens, so 1.0 is refused by type and 300 for a u8 by value. On a fault
// neither `out` nor the cursor changes.
Status JsonReader::unsigned_value(std::uint64_t& out, std::uint64_t max,
                                  std::string_view expected) {
    const Token& token = peek();
    if (token.kind != Kind::Unsigned) return tl::unexpected(unexpected(cursor_, expected));
    if (token.value > max)
        return tl::unexpected(Fault{"invalid value: integer `" + std::to_string(token.value) +
                                        "`, expected " + std::string(expected),
                                    cursor_});
    out = token.value;
    advance();
    return {};
}

Status JsonReader::read(std::uint32_t& out) {
    std::uint64_t value = 0;
    auto status = unsigned_value(value, std::numeric_limits<std::uint32_t>::max(), "u32");
    if (status) out = static_cast<std::uint32_t>(value);
    return status;
}

Status JsonReader::read(std::uint8_t& out) {
    std::uint64_t value = 0;
    auto status = unsigned_value(value, std::numeric_limits<std::uint8_t>::max(), "u8");
    if (status) out = static_cast<std::uint8_t>(value);
    return status;
}

Status JsonReader::read(std::optional<std::uint8_t>& out) {
    if (null_here()) {
        out.reset();
        return {};
    }
    return read(out.emplace());
}

Status JsonReader::read(bool& out) {
    const Kind kind = peek().kind;
    if (kind != Kind::True && kind != Kind::False)
        return tl::unexpected(unexpected(cursor_, "a boolean"));
    out = kind == Kind::True;
    advance();
    return {};
}

Status JsonReader::skip() {
    // A container that closed holds no fault: step over it at once.
    const Token& first = peek();
    // The end index is filled in when a container closes. The closing token is never token 0, so 0
    // means that a syntax error left the container open.
    if ((first.kind == Kind::BeginObject || first.kind == Kind::BeginArray) &&
        first.end_index() != 0) {
        cursor_ = first.end_index();
        advance();
        return {};
    }
    // A scalar passes through once and leaves at depth 0. An unclosed container is walked token by
    // token until its Error token is met.
    std::size_t depth = 0;
    do {
        switch (peek().kind) {
            case Kind::Error:
                return syntax_if_error();
            case Kind::End:
            case Kind::EndObject:
            case Kind::EndArray:
                // A closing token or the end at depth 0 belongs to an enclosing container or the
                // document: there is no value here to skip.
                if (depth == 0) return tl::unexpected(unexpected(cursor_, "a value"));
                --depth;
                break;
            case Kind::BeginObject:
            case Kind::BeginArray:
                ++depth;
                break;
            default:
                break;
        }
        advance();
    } while (depth > 0);
    return {};
}

Status JsonReader::finish() {
    // Checked first, so that a syntax error keeps its own message instead of becoming "trailing
    // characters".
    if (auto error = syntax_if_error(); !error) return error;
    if (peek().kind != Kind::End) return tl::unexpected(Fault{"trailing characters", cursor_});
    return {};
}

// `members` is the full member count, even for a record that accepts fewer elements.
Fault JsonReader::invalid_length(std::size_t count, std::string_view name, std::size_t members,
                                 std::size_t token) {
    return {"invalid length " + std::to_string(count) + ", expected struct " + std::string(name) +
                " with " + std::to_string(members) + " elements",
            token};
}

Fault JsonReader::field_fault(std::string_view what, std::string_view key, std::size_t token) {
    return {std::string(what) + " field `" + std::string(key) + "`", token};
}

std::string JsonReader::describe(const Fault& fault) const {
    // A token index out of range falls back to the end of the text.
    std::size_t offset = text_.size();
    if (fault.token < tokens_.size())
        offset = std::min<std::size_t>(tokens_[fault.token].offset, offset);
    // The place of the token's last byte, so that a fault at a line feed stays on its line.
    const std::size_t last = offset > 0 ? offset - 1 : 0;
    const auto before = text_.substr(0, last);
    const auto line = 1 + std::count(before.begin(), before.end(), '\n');
    const auto line_feed = before.rfind('\n');
    const std::size_t column = last - (line_feed == std::string_view::npos ? 0 : line_feed + 1) + 1;
    return fault.description + " at line " + std::to_string(line) + " column " +
           std::to_string(column);
}

}  // namespace brivane::update::json

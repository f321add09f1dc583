#include "update-library/JsonReader.hpp"

#include <algorithm>
#include <iterator>
#include <limits>

#include <nlohmann/json.hpp>

namespace brivane::update::json {

namespace {

// Raw number texts can be long; faults quote only their start.
std::string quote_raw(std::string_view raw) {
    constexpr std::size_t kLimit = 40;
    if (raw.size() <= kLimit) return "`" + std::string(raw) + "`";
    return "`" + std::string(raw.substr(0, kLimit)) + "...`";
}

// A character iterator that tells the tokenizer how far the parser has read, since SAX events
// carry no position.
class TrackingIterator {
  public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    TrackingIterator(const char* position, const char** mark) : position_(position), mark_(mark) {}
    reference operator*() const { return *position_; }
    TrackingIterator& operator++() {
        *mark_ = ++position_;
        return *this;
    }
    TrackingIterator operator++(int) {
        TrackingIterator before = *this;
        ++*this;
        return before;
    }
    friend bool operator==(const TrackingIterator& a, const TrackingIterator& b) {
        return a.position_ == b.position_;
    }

  private:
    const char* position_;
    const char** mark_;
};

// nlohmann's syntax messages end with the raw bytes last read, which may be anything; keep only
// the fixed wording before them.
std::string syntax_description(const nlohmann::json::exception& error) {
    std::string_view what = error.what();
    auto start = what.find("syntax error ");
    if (start == std::string_view::npos) {
        start = what.find("] ");
        start = start == std::string_view::npos ? 0 : start + 2;
    }
    what.remove_prefix(start);
    what = what.substr(0, what.find("; last read: '"));
    return std::string(what);
}

}  // namespace

class JsonReader::Tokenizer {
  public:
    Tokenizer(std::string_view text, std::vector<Token>& tokens, std::string& texts)
        : begin_(text.data()), mark_(text.data()), tokens_(tokens), texts_(texts) {}

    bool null() { return scalar(Kind::Null); }
    bool boolean(bool value) { return scalar(value ? Kind::True : Kind::False); }
    bool number_integer(std::int64_t value) {
        // Only negative integers (and "-0") arrive here.
        if (value >= 0) return number(Kind::Unsigned, static_cast<std::uint64_t>(value));
        return number(Kind::Negative, static_cast<std::uint64_t>(value));
    }
    bool number_unsigned(std::uint64_t value) { return number(Kind::Unsigned, value); }
    bool number_float(double, const std::string& raw) { return number(Kind::Float, 0, raw); }
    bool string(std::string& value) { return scalar(Kind::String, 0, value); }
    bool binary(nlohmann::json::binary_t&) { return true; }
    bool start_object(std::size_t) {
        ++depth_;
        return push(Kind::BeginObject, offset());
    }
    bool key(std::string& value) { return push(Kind::Key, offset(), 0, value); }
    bool end_object() { return close(Kind::EndObject); }
    bool start_array(std::size_t) {
        ++depth_;
        return push(Kind::BeginArray, offset());
    }
    bool end_array() { return close(Kind::EndArray); }
    bool parse_error(std::size_t position, const std::string&,
                     const nlohmann::json::exception& error) {
        // Whatever follows a complete document is only "trailing", however it lexes.
        return fail(position, complete_ ? "trailing characters" : syntax_description(error));
    }
    bool fail(std::size_t position, std::string_view description) {
        push(Kind::Error, position, 0, description);
        return false;
    }

    bool parse(std::size_t size, bool track_positions) {
        constexpr auto kJson = nlohmann::json::input_format_t::json;
        if (!track_positions)
            return nlohmann::json::sax_parse(begin_, begin_ + size, this, kJson, /*strict=*/true);
        return nlohmann::json::sax_parse(TrackingIterator(begin_, &mark_),
                                         TrackingIterator(begin_ + size, &mark_), this, kJson,
                                         /*strict=*/true);
    }

  private:
    std::size_t offset() const { return static_cast<std::size_t>(mark_ - begin_); }
    bool scalar(Kind kind, std::uint64_t value = 0, std::string_view text = {}) {
        complete_ = depth_ == 0;
        return push(kind, offset(), value, text);
    }
    // The lexer has read one character past a number unless the input ended there; faults
    // point at the number's last character.
    bool number(Kind kind, std::uint64_t value, std::string_view raw = {}) {
        const bool looked_ahead = mark_ > begin_ && !is_number_char(mark_[-1]);
        complete_ = depth_ == 0;
        return push(kind, offset() - (looked_ahead ? 1 : 0), value, raw);
    }
    static bool is_number_char(char c) {
        return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
    }
    bool close(Kind kind) {
        complete_ = --depth_ == 0;
        return push(kind, offset());
    }
    bool push(Kind kind, std::size_t at, std::uint64_t value = 0, std::string_view text = {}) {
        tokens_.push_back({kind, at, value, texts_.size(), text.size()});
        texts_.append(text);
        return true;
    }

    const char* begin_;
    const char* mark_;
    std::vector<Token>& tokens_;
    std::string& texts_;
    std::size_t depth_ = 0;
    bool complete_ = false;
};

void JsonReader::tokenize(std::string_view text, std::vector<Token>& tokens, std::string& texts,
                          bool track_positions) {
    // A rough guess from typical documents, to spare most regrowth.
    tokens.reserve(text.size() / 16);
    texts.reserve(text.size() / 2);
    Tokenizer tokenizer(text, tokens, texts);
    // A byte order mark is not white space; nlohmann would skip it silently.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") {
        tokenizer.fail(1, "syntax error - unexpected byte order mark");
        return;
    }
    if (tokenizer.parse(text.size(), track_positions)) tokens.push_back({Kind::End, text.size()});
}

JsonReader::JsonReader(std::string_view text) : text_(text) {
    tokenize(text, tokens_, texts_, /*track_positions=*/false);
}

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
            found = "integer `" + std::to_string(token.number) + "`";
            break;
        case Kind::Negative:
            found = "integer `" + std::to_string(static_cast<std::int64_t>(token.number)) + "`";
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
        case Kind::Error:
            return {std::string(text(token)), index};
        default:
            found = "end of value";
            break;
    }
    return {"invalid type: " + found + ", expected " + std::string(expected), index};
}

Status JsonReader::syntax_if_error() const {
    if (peek().kind == Kind::Error)
        return tl::unexpected(Fault{std::string(text(peek())), cursor_});
    return {};
}

bool JsonReader::null_here() {
    if (peek().kind != Kind::Null) return false;
    advance();
    return true;
}

Status JsonReader::begin(Kind kind, std::string_view expected) {
    if (peek().kind != kind) return tl::unexpected(unexpected(cursor_, expected));
    advance();
    return {};
}

bool JsonReader::at_end(Kind kind) {
    if (peek().kind != kind) return false;
    advance();
    return true;
}

Status JsonReader::read(std::string& out) {
    if (peek().kind != Kind::String) return tl::unexpected(unexpected(cursor_, "a string"));
    out.assign(text(peek()));
    advance();
    return {};
}

Status JsonReader::read(std::optional<std::string>& out) {
    if (null_here()) {
        out.reset();
        return {};
    }
    return read(out.emplace());
}

Status JsonReader::unsigned_value(std::uint64_t& out, std::uint64_t max,
                                  std::string_view expected) {
    const Token& token = peek();
    if (token.kind != Kind::Unsigned) return tl::unexpected(unexpected(cursor_, expected));
    if (token.number > max)
        return tl::unexpected(Fault{"invalid value: integer `" + std::to_string(token.number) +
                                        "`, expected " + std::string(expected),
                                    cursor_});
    out = token.number;
    advance();
    return {};
}

Status JsonReader::read(std::uint64_t& out) {
    return unsigned_value(out, std::numeric_limits<std::uint64_t>::max(), "u64");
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
    std::size_t depth = 0;
    do {
        switch (peek().kind) {
            case Kind::Error:
                return syntax_if_error();
            case Kind::End:
            case Kind::EndObject:
            case Kind::EndArray:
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
    if (auto error = syntax_if_error(); !error) return error;
    if (peek().kind != Kind::End) return tl::unexpected(Fault{"trailing characters", cursor_});
    return {};
}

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
    // Syntax errors know their place; other faults find it in a second, tracking pass, which
    // yields the same tokens.
    std::size_t offset = text_.size();
    if (fault.token < tokens_.size() && tokens_[fault.token].kind == Kind::Error) {
        offset = tokens_[fault.token].offset;
    } else {
        std::vector<Token> tracked;
        std::string texts;
        tokenize(text_, tracked, texts, /*track_positions=*/true);
        if (fault.token < tracked.size()) offset = tracked[fault.token].offset;
    }
    offset = std::min(offset, text_.size());
    const auto before = text_.substr(0, offset);
    const auto line = 1 + std::count(before.begin(), before.end(), '\n');
    const auto line_start = before.rfind('\n');
    const std::size_t column =
        line_start == std::string_view::npos ? offset : offset - line_start - 1;
    return fault.description + " at line " + std::to_string(line) + " column " +
           std::to_string(std::max<std::size_t>(column, 1));
}

}  // namespace brivane::update::json

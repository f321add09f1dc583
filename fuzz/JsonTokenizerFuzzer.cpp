// The strict JSON tokenizer against nlohmann-json on arbitrary bytes: both must accept the same
// documents, and up to the first fault both must see the same tokens (kinds, decoded strings,
// integers, raw number texts) at the same places. The documented differences are refusals of the
// tokenizer: a byte order mark, nesting deeper than its limit, and a NUL byte after a complete
// document, where nlohmann stops reading as if the input had ended.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "update-library/JsonTokenizer.hpp"

using namespace brivane::update::json;

namespace {

struct Seen {
    TokenKind kind;
    std::string text;
    std::uint64_t number = 0;
    std::size_t offset = 0;
};

// A character iterator that tells the recorder how far nlohmann has read.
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

bool is_number_char(char c) {
    return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

// What nlohmann's SAX parser reports, with the place it had read up to.
struct Recorder {
    const char* begin;
    const char* mark;
    std::vector<Seen> seen;
    std::size_t depth = 0;
    std::size_t deepest = 0;

    std::size_t offset() const { return static_cast<std::size_t>(mark - begin); }
    bool push(TokenKind kind, std::string text = {}, std::uint64_t number = 0) {
        seen.push_back({kind, std::move(text), number, offset()});
        return true;
    }
    // The lexer has read one character past a number unless the input ended there.
    bool number(TokenKind kind, std::uint64_t value, std::string raw = {}) {
        const bool looked_ahead = mark > begin && !is_number_char(mark[-1]);
        push(kind, std::move(raw), value);
        seen.back().offset -= looked_ahead ? 1 : 0;
        return true;
    }
    bool null() { return push(TokenKind::Null); }
    bool boolean(bool value) { return push(value ? TokenKind::True : TokenKind::False); }
    bool number_integer(std::int64_t value) {
        if (value >= 0) return number(TokenKind::Unsigned, static_cast<std::uint64_t>(value));
        return number(TokenKind::Negative, static_cast<std::uint64_t>(value));
    }
    bool number_unsigned(std::uint64_t value) { return number(TokenKind::Unsigned, value); }
    bool number_float(double, const std::string& raw) { return number(TokenKind::Float, 0, raw); }
    bool string(std::string& value) { return push(TokenKind::String, value); }
    bool binary(nlohmann::json::binary_t&) { std::abort(); }
    bool start_object(std::size_t) { return open(TokenKind::BeginObject); }
    bool key(std::string& value) { return push(TokenKind::Key, value); }
    bool end_object() { return close(TokenKind::EndObject); }
    bool start_array(std::size_t) { return open(TokenKind::BeginArray); }
    bool end_array() { return close(TokenKind::EndArray); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::json::exception&) {
        return false;
    }
    bool open(TokenKind kind) {
        deepest = std::max(deepest, ++depth);
        return push(kind);
    }
    bool close(TokenKind kind) {
        --depth;
        return push(kind);
    }
};

std::string_view text_of(const Token& token, std::string_view document, std::string_view texts) {
    return (token.decoded ? texts : document).substr(token.text_start(), token.text_size());
}

// Every container knows its end token and how many members it has, which the reader relies on
// to step over values and to size lists.
void check_containers(const std::vector<Token>& tokens) {
    struct Open {
        std::size_t index;
        std::size_t members;
    };
    std::vector<Open> open;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const TokenKind kind = tokens[i].kind;
        const bool value = kind != TokenKind::Key && kind != TokenKind::EndObject &&
                           kind != TokenKind::EndArray && kind != TokenKind::End;
        if (value && !open.empty()) ++open.back().members;
        if (kind == TokenKind::BeginObject || kind == TokenKind::BeginArray) {
            open.push_back({i, 0});
        } else if (kind == TokenKind::EndObject || kind == TokenKind::EndArray) {
            const Token& begin = tokens[open.back().index];
            if (begin.end_index() != i || begin.members() != open.back().members) std::abort();
            open.pop_back();
        }
    }
    if (!open.empty()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view document(reinterpret_cast<const char*>(data), size);

    std::vector<Token> tokens;
    std::string texts;
    tokenize(document, tokens, texts);
    const Token& last = tokens.back();
    if (last.kind != TokenKind::End && last.kind != TokenKind::Error) std::abort();
    const bool accepted = last.kind == TokenKind::End;

    Recorder recorder{document.data(), document.data(), {}};
    const bool reference =
        nlohmann::json::sax_parse(TrackingIterator(document.data(), &recorder.mark),
                                  TrackingIterator(document.data() + size, &recorder.mark),
                                  &recorder, nlohmann::json::input_format_t::json, /*strict=*/true);
    if (reference != !nlohmann::json::parse(document, nullptr, false).is_discarded()) std::abort();

    // Fault descriptions never quote the document, so they are always plain ASCII.
    if (!accepted) {
        for (char c : text_of(last, document, texts))
            if (c < 0x20 || c > 0x7E) std::abort();
        if (last.offset > size) std::abort();
    }
    const bool bom = document.substr(0, 3) == "\xEF\xBB\xBF";
    if (bom) {
        if (accepted) std::abort();
        return 0;
    }
    const std::string_view fault = accepted ? "" : text_of(last, document, texts);
    const bool too_deep = fault.find("nesting deeper") != std::string_view::npos;
    // nlohmann takes a NUL byte outside a string for the end of the input and ignores the rest.
    const bool nul_after = fault == "trailing characters" && document[last.offset - 1] == '\0';
    if (too_deep) {
        if (recorder.deepest <= kMaxNesting) std::abort();
    } else if (nul_after) {
        if (!reference) std::abort();
    } else if (accepted != reference) {
        std::abort();
    }

    // Both lists up to the first fault (all of them when both accept).
    const std::size_t mine = tokens.size() - 1;
    if (mine > recorder.seen.size() || ((accepted || nul_after) && mine != recorder.seen.size()))
        std::abort();
    for (std::size_t i = 0; i < mine; ++i) {
        const Token& token = tokens[i];
        const Seen& expected = recorder.seen[i];
        if (token.kind != expected.kind) std::abort();
        switch (token.kind) {
            case TokenKind::Unsigned:
            case TokenKind::Negative:
                if (token.value != expected.number) std::abort();
                break;
            case TokenKind::Float:
            case TokenKind::String:
            case TokenKind::Key:
                if (text_of(token, document, texts) != expected.text) std::abort();
                break;
            default:
                break;
        }
        // nlohmann stood one character too far after a number followed at once by another
        // number character, which only happens in a document that fails right there.
        const bool number = token.kind == TokenKind::Unsigned ||
                            token.kind == TokenKind::Negative || token.kind == TokenKind::Float;
        const bool quirk = number && !accepted && token.offset < size &&
                           is_number_char(document[token.offset]) &&
                           expected.offset == token.offset + 1;
        if (token.offset != expected.offset && !quirk) std::abort();
    }
    if (accepted) check_containers(tokens);
    return 0;
}

// The strict JSON record decoder behind the manifest and the state file: keys match exactly,
// unknown keys are skipped with their values, a known key given twice is refused, and a record
// may also be written as an array of its members in declaration order. Faults carry the
// position where they were noticed.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "update-library/JsonTokenizer.hpp"

namespace brivane::update::json {

struct Fault {
    std::string description;
    std::size_t token = 0;  // the token at which it was noticed; describe() finds its place
};

using Status = tl::expected<void, Fault>;

class JsonReader;

// One member of a record: its key, whether it must be present, and how its value is read.
template <class T>
struct Field {
    std::string_view key;
    bool required = false;
    Status (*read)(JsonReader&, T&) = nullptr;
};

// A record type: the name faults use ("Release" gives "struct Release"), its members in
// declaration order and how many array elements its positional form needs at least.
template <class T, std::size_t N>
struct Record {
    static_assert(N > 0 && N <= 32, "records have a few members");

    constexpr Record(std::string_view record_name, std::array<Field<T>, N> members,
                     std::size_t least_elements = N)
        : name(record_name), fields(members), min_elements(least_elements) {
        for (std::size_t i = 0; i < N; ++i) {
            std::size_t at = i;
            for (; at > 0 && fields[by_key[at - 1]].key > fields[i].key; --at)
                by_key[at] = by_key[at - 1];
            by_key[at] = static_cast<std::uint8_t>(i);
        }
        for (std::size_t at = 0; at < N; ++at)
            rank[by_key[at]] = static_cast<std::uint8_t>(at);
    }

    // The member named `key`, or N. Documents list members in declaration order or sorted by
    // key, as maps write them: the successor of member `after` (N: none yet) in either order
    // is tried before the others.
    std::size_t find(std::string_view key, std::size_t after) const {
        const std::size_t declared = after == N ? 0 : after + 1;
        if (declared < N && same(fields[declared].key, key)) return declared;
        const std::size_t sorted = after == N ? 0 : rank[after] + std::size_t{1};
        if (sorted < N && same(fields[by_key[sorted]].key, key)) return by_key[sorted];
        for (std::size_t i = 0; i < N; ++i)
            if (same(fields[i].key, key)) return i;
        return N;
    }

    // Keys are a few letters long: compared a word at a time in place (two words that may
    // overlap cover up to sixteen bytes) rather than through a call to memcmp, which took a
    // tenth of the time of reading a release.
    static bool same(std::string_view a, std::string_view b) {
        const std::size_t n = a.size();
        if (n != b.size()) return false;
        const char* x = a.data();
        const char* y = b.data();
        if (n >= 8 && n <= 16)
            return word<std::uint64_t>(x) == word<std::uint64_t>(y) &&
                   word<std::uint64_t>(x + n - 8) == word<std::uint64_t>(y + n - 8);
        if (n >= 4 && n < 8)
            return word<std::uint32_t>(x) == word<std::uint32_t>(y) &&
                   word<std::uint32_t>(x + n - 4) == word<std::uint32_t>(y + n - 4);
        return a == b;
    }
    template <class Word>
    static Word word(const char* p) {
        Word w;
        std::memcpy(&w, p, sizeof w);
        return w;
    }

    std::string_view name;
    std::array<Field<T>, N> fields;
    std::size_t min_elements = N;
    std::array<std::uint8_t, N> by_key{};  // member indices in key order
    std::array<std::uint8_t, N> rank{};    // each member's place in by_key
};

class JsonReader {
  public:
    // Reads the whole text at once; a syntax error is reported when decoding reaches it.
    explicit JsonReader(std::string_view text);
    // The same, with the strings decoded from escapes appended to `texts`, which must outlive
    // the reader (and the views it gives, below).
    JsonReader(std::string_view text, std::string& texts);
    // The reader points into its own texts.
    JsonReader(const JsonReader&) = delete;
    JsonReader& operator=(const JsonReader&) = delete;

    // Each reads one whole value at the cursor or returns the first fault.
    Status read(std::string& out);
    Status read(std::optional<std::string>& out);  // a string or null
    // A string as a view into the text or the decoded texts, valid while both are.
    Status read(std::string_view& out);
    Status read(std::optional<std::string_view>& out);  // a string or null
    Status read(std::uint64_t& out);
    Status read(std::uint32_t& out);
    Status read(std::uint8_t& out);
    Status read(std::optional<std::uint8_t>& out);  // an integer 0-255 or null
    Status read(bool& out);
    Status skip();

    // Each element is made from `element_args` and then read by `read_element`.
    template <class T, class Allocator, class ReadElement, class... ElementArgs>
    Status read_list(std::vector<T, Allocator>& out, ReadElement read_element,
                     ElementArgs... element_args);
    template <class T, std::size_t N>
    Status read_record(const Record<T, N>& record, T& out);
    template <class T, std::size_t N>
    Status read_record(const Record<T, N>& record, std::optional<T>& out);  // or null

    // After the top-level value: fails unless only white space follows.
    Status finish();

    // The fault as one line: its description, then " at line L column C".
    std::string describe(const Fault& fault) const;

  private:
    using Kind = TokenKind;

    const Token& peek() const { return tokens_[cursor_]; }
    std::string_view text(const Token& token) const {
        const char* base = token.decoded ? texts_->data() : text_.data();
        return {base + token.text_start(), token.text_size()};
    }
    void advance() {
        if (cursor_ + 1 < tokens_.size()) ++cursor_;
    }
    // Steps over the token when it is of that kind.
    bool at_end(Kind kind) {
        if (peek().kind != kind) return false;
        advance();
        return true;
    }
    bool null_here() { return at_end(Kind::Null); }
    Status syntax_if_error() const {
        if (peek().kind == Kind::Error) return tl::unexpected(syntax_fault());
        return {};
    }
    Fault syntax_fault() const;
    Fault unexpected(std::size_t index, std::string_view expected) const;
    Status unsigned_value(std::uint64_t& out, std::uint64_t max, std::string_view expected);
    static Fault invalid_length(std::size_t count, std::string_view name, std::size_t members,
                                std::size_t token);
    static Fault field_fault(std::string_view what, std::string_view key, std::size_t token);
    // The token just stepped over.
    std::size_t consumed() const { return cursor_ > 0 ? cursor_ - 1 : 0; }

    std::string_view text_;
    std::vector<Token> tokens_;
    std::string own_texts_;
    std::string* texts_;  // decoded strings and fault texts, back to back
    std::size_t cursor_ = 0;
};

// The two readers behind most fields, here so that the field functions can inline them.
inline Status JsonReader::read(std::string& out) {
    const Token& token = peek();
    if (token.kind != Kind::String) return tl::unexpected(unexpected(cursor_, "a string"));
    // A new string beats assign(), whose general path is most of the cost here.
    out = std::string(text(token));
    advance();
    return {};
}

inline Status JsonReader::read(std::string_view& out) {
    const Token& token = peek();
    if (token.kind != Kind::String) return tl::unexpected(unexpected(cursor_, "a string"));
    out = text(token);
    advance();
    return {};
}

inline Status JsonReader::read(std::uint64_t& out) {
    const Token& token = peek();
    if (token.kind != Kind::Unsigned) return tl::unexpected(unexpected(cursor_, "u64"));
    out = token.value;
    advance();
    return {};
}

template <class T, class Allocator, class ReadElement, class... ElementArgs>
Status JsonReader::read_list(std::vector<T, Allocator>& out, ReadElement read_element,
                             ElementArgs... element_args) {
    if (peek().kind != Kind::BeginArray) return tl::unexpected(unexpected(cursor_, "a sequence"));
    // Room for every element at once, but never more than a mebibyte on a count alone.
    constexpr std::size_t kMaxReserved = (std::size_t{1} << 20) / sizeof(T);
    out.clear();
    out.reserve(std::min(peek().members(), kMaxReserved));
    advance();
    while (!at_end(Kind::EndArray)) {
        if (peek().kind == Kind::Error) return tl::unexpected(syntax_fault());
        if (auto element = read_element(*this, out.emplace_back(element_args...)); !element)
            return element;
    }
    return {};
}

template <class T, std::size_t N>
Status JsonReader::read_record(const Record<T, N>& record, T& out) {
    const Token& first = peek();
    if (first.kind == Kind::BeginArray) {
        advance();
        std::size_t count = 0;
        while (!at_end(Kind::EndArray)) {
            if (peek().kind == Kind::Error) return tl::unexpected(syntax_fault());
            auto element = count < N ? record.fields[count].read(*this, out) : skip();
            if (!element) return element;
            ++count;
        }
        if (count < record.min_elements || count > N)
            return tl::unexpected(invalid_length(count, record.name, N, consumed()));
        return {};
    }
    if (first.kind != Kind::BeginObject)
        return tl::unexpected(unexpected(cursor_, "struct " + std::string(record.name)));
    advance();
    std::uint32_t seen = 0;
    std::size_t last = N;  // the member read last
    while (!at_end(Kind::EndObject)) {
        if (peek().kind == Kind::Error) return tl::unexpected(syntax_fault());
        const std::size_t index = record.find(text(peek()), last);
        const std::size_t key_index = cursor_;
        advance();
        if (index == N) {
            if (auto skipped = skip(); !skipped) return skipped;
            continue;
        }
        last = index;
        if (seen & (1u << index))
            return tl::unexpected(field_fault("duplicate", record.fields[index].key, key_index));
        seen |= 1u << index;
        if (auto value = record.fields[index].read(*this, out); !value) return value;
    }
    // Missing members are reported at the closing brace.
    const std::size_t end_index = consumed();
    for (std::size_t i = 0; i < N; ++i)
        if (record.fields[i].required && !(seen & (1u << i)))
            return tl::unexpected(field_fault("missing", record.fields[i].key, end_index));
    return {};
}

template <class T, std::size_t N>
Status JsonReader::read_record(const Record<T, N>& record, std::optional<T>& out) {
    if (null_here()) {
        out.reset();
        return {};
    }
    return read_record(record, out.emplace());
}

// Decodes a whole document holding one record, the strings decoded from escapes in `texts`,
// where the record's string views may point; the fault as one line on failure.
template <class T, std::size_t N>
[[nodiscard]] tl::expected<T, std::string> decode(std::string_view text, const Record<T, N>& record,
                                                  std::string& texts) {
    JsonReader reader(text, texts);
    T value{};
    auto status = reader.read_record(record, value);
    if (status) status = reader.finish();
    if (!status) return tl::unexpected(reader.describe(status.error()));
    return value;
}

// The same, for records that hold no views.
template <class T, std::size_t N>
[[nodiscard]] tl::expected<T, std::string> decode(std::string_view text,
                                                  const Record<T, N>& record) {
    std::string texts;
    return decode(text, record, texts);
}

}  // namespace brivane::update::json

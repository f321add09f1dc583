// Written by hand: nlohmann's lexer alone took several times as long as the whole signature check
// on a full-size manifest, and no library lexer says where each token stands without a second,
// slower pass. This one reads RFC 8259 and nothing more, in one pass, and knows every token's
// place as it goes.
#include "update-library/JsonTokenizer.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <system_error>

namespace brivane::update::json {

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

bool is_space(char c) {
    constexpr std::uint64_t kSpaces = 1ull << ' ' | 1ull << '\n' | 1ull << '\r' | 1ull << '\t';
    const auto byte = static_cast<unsigned char>(c);
    return byte <= ' ' && (kSpaces >> byte & 1) != 0;
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool is_plain(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 0x20 && byte < 0x80 && c != '"' && c != '\\';
}

// Strings and white space are nine tenths of a manifest, so both are scanned sixteen bytes at a
// time with the compilers' vector types (SSE2, NEON). Finding the first flagged byte assumes
// little-endian order; other machines go byte by byte.
using Bytes = std::int8_t __attribute__((vector_size(16)));
constexpr bool kVectors = std::endian::native == std::endian::little;

// The position of the first byte flagged (all ones) in `flags`, or nullptr when none is.
[[gnu::always_inline]] inline const char* first_flagged(const char* p, const Bytes& flags) {
    std::uint64_t halves[2];
    std::memcpy(halves, &flags, sizeof halves);
    if (halves[0] != 0) return p + (std::countr_zero(halves[0]) >> 3);
    if (halves[1] != 0) return p + 8 + (std::countr_zero(halves[1]) >> 3);
    return nullptr;
}

[[gnu::always_inline]] inline Bytes load(const char* p) {
    Bytes bytes;
    std::memcpy(&bytes, p, sizeof bytes);
    return bytes;
}

// The first byte at or after `p` that a string cannot take over as it stands: a quote, a
// backslash, a control character or any byte of a multi-byte character.
[[gnu::always_inline]] inline const char* skip_plain(const char* p, const char* end) {
    if constexpr (kVectors) {
        for (; end - p >= 16; p += 16) {
            const Bytes bytes = load(p);
            // Signed, so bytes from 0x80 up count as below 0x20 too.
            if (const char* found =
                    first_flagged(p, (bytes == '"') | (bytes == '\\') | (bytes < 0x20)))
                return found;
        }
    }
    while (p != end && is_plain(*p))
        ++p;
    return p;
}

const char* skip_more_space(const char* p, const char* end) {
    if constexpr (kVectors) {
        for (; end - p >= 16; p += 16) {
            const Bytes bytes = load(p);
            const Bytes space =
                (bytes == ' ') | (bytes == '\n') | (bytes == '\r') | (bytes == '\t');
            if (const char* found = first_flagged(p, ~space)) return found;
        }
    }
    while (p != end && is_space(*p))
        ++p;
    return p;
}

// Mostly there is none, one blank after a colon, or a line feed and the indentation.
[[gnu::always_inline]] inline const char* skip_space(const char* p, const char* end) {
    if (p == end || static_cast<unsigned char>(*p) > ' ') return p;
    if (*p == ' ' && end - p > 1 && static_cast<unsigned char>(p[1]) > ' ') return p + 1;
    if (*p == '\n') {
        const char* q = p + 1;
        while (q != end && *q == ' ')
            ++q;
        if (q == end || static_cast<unsigned char>(*q) > ' ') return q;
        p = q;
    }
    return skip_more_space(p, end);
}

// The length of the well-formed UTF-8 sequence at `p` (no overlong forms, no surrogates, nothing
// past U+10FFFF), or 0 with `bad` at the byte that breaks it (`end` when the text stops first).
std::size_t utf8_length(const char* p, const char* end, const char*& bad) {
    const auto lead = static_cast<unsigned char>(*p);
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    std::size_t length = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        bad = p;
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        if (p + i == end) {
            bad = end;
            return 0;
        }
        const auto byte = static_cast<unsigned char>(p[i]);
        if (byte < low || byte > high) {
            bad = p + i;
            return 0;
        }
        low = 0x80;
        high = 0xBF;
    }
    return length;
}

// A number that a double cannot hold is either too large or too close to zero; the two lie
// hundreds of decimal places apart, so the place of its first significant digit tells them.
bool too_large(std::string_view raw) {
    std::size_t i = raw.front() == '-' ? 1 : 0;
    const std::size_t integer_start = i;
    while (i < raw.size() && is_digit(raw[i]))
        ++i;
    long long place = 0;
    bool significant = raw[integer_start] != '0';
    if (significant) place = static_cast<long long>(i - integer_start);
    if (i < raw.size() && raw[i] == '.') {
        ++i;
        long long zeros = 0;
        for (; i < raw.size() && raw[i] == '0'; ++i)
            ++zeros;
        if (!significant && i < raw.size() && is_digit(raw[i])) {
            significant = true;
            place = -zeros;
        }
        while (i < raw.size() && is_digit(raw[i]))
            ++i;
    }
    if (!significant) return false;
    long long exponent = 0;
    if (i < raw.size()) {
        ++i;  // the "e"
        const bool negative = raw[i] == '-';
        if (raw[i] == '-' || raw[i] == '+') ++i;
        constexpr long long kCap = 1'000'000'000'000;
        for (; i < raw.size(); ++i)
            exponent = std::min(exponent * 10 + (raw[i] - '0'), kCap);
        if (negative) exponent = -exponent;
    }
    return place + exponent > 0;
}

// A number too large for a double is refused, as it always was; one too close to zero is fine.
bool fits_double(std::string_view raw) {
    double value = 0;
    const auto [end, error] = std::from_chars(raw.data(), raw.data() + raw.size(), value);
    if (error == std::errc::result_out_of_range) return !too_large(raw);
    return error == std::errc() && std::isfinite(value);
}

void append_utf8(std::string& out, std::uint32_t code) {
    if (code < 0x80) {
        out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (code >> 6)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (code >> 12)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (code >> 18)));
        out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
}

// Hot paths keep the cursor in a local and hand it along: as a member it would be reloaded
// after every token written.
class Tokenizer {
  public:
    Tokenizer(std::string_view text, std::vector<Token>& tokens, std::string& texts)
        : begin_(text.data()), end_(text.data() + text.size()), tokens_(tokens), texts_(texts) {}

    void run();

  private:
    std::size_t at(const char* p) const { return static_cast<std::size_t>(p - begin_); }
    // `after` is just past the token's last byte.
    [[gnu::always_inline]] void push(TokenKind kind, const char* after, std::uint64_t value = 0,
                                     bool decoded = false) {
        tokens_.push_back({kind, decoded, static_cast<std::uint32_t>(after - begin_), value});
    }

    // Each reads one token at `p` and returns the position after it, or nullptr once the fault
    // is recorded.
    const char* scalar(const char* p);
    [[gnu::always_inline]] const char* string(const char* p, TokenKind kind);
    const char* decode_string(const char* start, const char* p, TokenKind kind);
    const char* escape(const char* p);
    const char* unicode_escape(const char* p);
    const char* hex4(const char* p, std::uint32_t& code);
    const char* number(const char* p);
    const char* digits(const char* p);
    const char* literal(const char* p, std::string_view word, TokenKind kind);

    // A fault at the byte `faulty`, or at the end of the text when it is `end_`. Descriptions
    // never quote the text, so they stay plain ASCII whatever the document holds.
    std::nullptr_t fail(const char* faulty, std::string_view description);
    std::nullptr_t invalid(const char* faulty, std::string_view what) {
        return fail(faulty, "syntax error - " + std::string(what));
    }
    std::nullptr_t expected(const char* faulty, std::string_view what) {
        return invalid(faulty, (faulty == end_ ? "unexpected end of input, expected "
                                               : "unexpected character, expected ") +
                                   std::string(what));
    }
    std::nullptr_t truncated(std::string_view inside) {
        return invalid(end_, "unexpected end of input in " + std::string(inside));
    }

    const char* const begin_;
    const char* const end_;
    std::vector<Token>& tokens_;
    std::string& texts_;
};

std::nullptr_t Tokenizer::fail(const char* faulty, std::string_view description) {
    const std::size_t offset = faulty == end_ ? at(end_) : at(faulty) + 1;
    tokens_.push_back({TokenKind::Error, true, static_cast<std::uint32_t>(offset),
                       pack(texts_.size(), description.size())});
    texts_.append(description);
    return nullptr;
}

void Tokenizer::run() {
    if (at(end_) > kMaxDocumentSize) {
        fail(begin_, "syntax error - document larger than 2 GiB");
        return;
    }
    // A byte order mark is not white space; it gets words of its own, being the likeliest lead-in.
    if (std::string_view(begin_, at(end_)).substr(0, kBom.size()) == kBom) {
        fail(begin_, "syntax error - unexpected byte order mark");
        return;
    }
    // The open containers; the fixed bound keeps this off the heap.
    struct Open {
        std::size_t begin;  // its token
        std::size_t members;
        bool object;
    };
    std::array<Open, kMaxNesting> open;
    std::size_t depth = 0;
    enum class Next { Value, Key, AfterValue } next = Next::Value;
    const char* p = skip_space(begin_, end_);
    for (;;) {
        switch (next) {
            case Next::Value: {
                if (p == end_) return void(expected(p, "a value"));
                const char c = *p;
                if (c != '{' && c != '[') {
                    if (!(p = scalar(p))) return;
                    next = Next::AfterValue;
                    break;
                }
                const bool object = c == '{';
                if (depth == kMaxNesting)
                    return void(invalid(
                        p, "nesting deeper than " + std::to_string(kMaxNesting) + " levels"));
                open[depth++] = {tokens_.size(), 0, object};
                ++p;
                push(object ? TokenKind::BeginObject : TokenKind::BeginArray, p);
                p = skip_space(p, end_);
                if (p == end_ || *p != (object ? '}' : ']')) {
                    next = object ? Next::Key : Next::Value;
                    break;
                }
                next = Next::AfterValue;
                [[fallthrough]];
            }
            case Next::AfterValue: {
                p = skip_space(p, end_);
                // Whatever follows a complete document is only "trailing", however it reads.
                if (depth == 0) {
                    if (p != end_) return void(fail(p, "trailing characters"));
                    push(TokenKind::End, p);
                    return;
                }
                Open& inner = open[depth - 1];
                if (p != end_ && *p == ',') {
                    ++inner.members;
                    p = skip_space(p + 1, end_);
                    next = inner.object ? Next::Key : Next::Value;
                } else if (p != end_ && *p == (inner.object ? '}' : ']')) {
                    // An empty container has no member before its end.
                    if (tokens_.size() != inner.begin + 1) ++inner.members;
                    tokens_[inner.begin].value = pack(tokens_.size(), inner.members);
                    ++p;
                    push(inner.object ? TokenKind::EndObject : TokenKind::EndArray, p);
                    --depth;
                } else {
                    return void(expected(p, inner.object ? "`,` or `}`" : "`,` or `]`"));
                }
                break;
            }
            case Next::Key:
                if (p == end_ || *p != '"') return void(expected(p, "a string key"));
                // The key goes in before its colon is checked: faults come in document order,
                // so a repeated key is the one reported even when its colon is missing.
                if (!(p = string(p, TokenKind::Key))) return;
                p = skip_space(p, end_);
                if (p == end_ || *p != ':') return void(expected(p, "`:`"));
                p = skip_space(p + 1, end_);
                next = Next::Value;
                break;
        }
    }
}

const char* Tokenizer::scalar(const char* p) {
    switch (*p) {
        case '"':
            return string(p, TokenKind::String);
        case 't':
            return literal(p, "true", TokenKind::True);
        case 'f':
            return literal(p, "false", TokenKind::False);
        case 'n':
            return literal(p, "null", TokenKind::Null);
        case '-':
        case '0':
        case '1':
        case '2':
        case '3':
        case '4':
        case '5':
        case '6':
        case '7':
        case '8':
        case '9':
            return number(p);
        default:
            return expected(p, "a value");
    }
}

const char* Tokenizer::literal(const char* p, std::string_view word, TokenKind kind) {
    for (const char c : word) {
        if (p == end_) return truncated("a literal");
        if (*p != c) return invalid(p, "invalid literal");
        ++p;
    }
    push(kind, p);
    return p;
}

// Most strings hold nothing but printable ASCII: they stay where they are in the document.
inline const char* Tokenizer::string(const char* p, TokenKind kind) {
    const char* const start = p + 1;
    p = skip_plain(start, end_);
    if (p == end_ || *p != '"') return decode_string(start, p, kind);
    ++p;
    push(kind, p, pack(at(start), static_cast<std::size_t>(p - 1 - start)));
    return p;
}

// The rest of a string from `p` on, where it holds an escape, a multi-byte character or a fault.
const char* Tokenizer::decode_string(const char* start, const char* p, TokenKind kind) {
    const std::size_t decoded_start = texts_.size();
    // Text before the first escape stays in the document; from there on it is decoded.
    const char* pending = start;
    bool decoded = false;
    for (;; p = skip_plain(p, end_)) {
        if (p == end_) return truncated("a string");
        const auto byte = static_cast<unsigned char>(*p);
        if (byte == '"') break;
        if (byte == '\\') {
            texts_.append(pending, p);
            decoded = true;
            if (!(p = escape(p))) return nullptr;
            pending = p;
        } else if (byte < 0x20) {
            return invalid(p, "control character in a string");
        } else {
            const char* bad = nullptr;
            const std::size_t length = utf8_length(p, end_, bad);
            if (length == 0)
                return bad == end_ ? truncated("a string")
                                   : invalid(bad, "invalid UTF-8 in a string");
            p += length;
        }
    }
    std::uint64_t text = pack(at(start), at(p) - at(start));
    if (decoded) {
        texts_.append(pending, p);
        text = pack(decoded_start, texts_.size() - decoded_start);
    }
    ++p;
    push(kind, p, text, decoded);
    return p;
}

const char* Tokenizer::escape(const char* p) {
    const char* const q = p + 1;
    if (q == end_) return truncated("a string");
    char c = 0;
    switch (*q) {
        case '"':
        case '\\':
        case '/':
            c = *q;
            break;
        case 'b':
            c = '\b';
            break;
        case 'f':
            c = '\f';
            break;
        case 'n':
            c = '\n';
            break;
        case 'r':
            c = '\r';
            break;
        case 't':
            c = '\t';
            break;
        case 'u':
            return unicode_escape(p);
        default:
            return invalid(q, "invalid escape in a string");
    }
    texts_.push_back(c);
    return q + 1;
}

// A UTF-16 surrogate is only half a character: it must come as a pair of escapes.
const char* Tokenizer::unicode_escape(const char* p) {
    std::uint32_t code = 0;
    if (!(p = hex4(p + 2, code))) return nullptr;
    if (code >= 0xDC00 && code <= 0xDFFF)
        return invalid(p - 1, "unpaired surrogate in a \\u escape");
    if (code >= 0xD800 && code <= 0xDBFF) {
        for (const char c : std::string_view("\\u")) {
            if (p == end_) return truncated("a string");
            if (*p != c) return invalid(p, "unpaired surrogate in a \\u escape");
            ++p;
        }
        std::uint32_t low = 0;
        if (!(p = hex4(p, low))) return nullptr;
        if (low < 0xDC00 || low > 0xDFFF)
            return invalid(p - 1, "unpaired surrogate in a \\u escape");
        code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
    }
    append_utf8(texts_, code);
    return p;
}

const char* Tokenizer::hex4(const char* p, std::uint32_t& code) {
    for (int i = 0; i < 4; ++i, ++p) {
        if (p == end_) return truncated("a string");
        const int digit = hex_value(*p);
        if (digit < 0) return invalid(p, "invalid \\u escape in a string");
        code = code * 16 + static_cast<std::uint32_t>(digit);
    }
    return p;
}

const char* Tokenizer::digits(const char* p) {
    if (p == end_) return truncated("a number");
    if (!is_digit(*p)) return invalid(p, "invalid number");
    while (p != end_ && is_digit(*p))
        ++p;
    return p;
}

const char* Tokenizer::number(const char* p) {
    const char* const start = p;
    const bool negative = *p == '-';
    if (negative) ++p;
    const char* const integer = p;
    if (p == end_) return truncated("a number");
    if (*p == '0')
        ++p;
    else if (!(p = digits(p)))
        return nullptr;
    const char* const integer_end = p;
    bool integral = true;
    if (p != end_ && *p == '.') {
        integral = false;
        if (!(p = digits(p + 1))) return nullptr;
    }
    if (p != end_ && (*p == 'e' || *p == 'E')) {
        integral = false;
        ++p;
        if (p != end_ && (*p == '+' || *p == '-')) ++p;
        if (!(p = digits(p))) return nullptr;
    }
    if (integral) {
        std::uint64_t value = 0;
        if (const auto count = integer_end - integer; count <= 19) {
            // Nineteen digits cannot overflow.
            for (const char* d = integer; d != integer_end; ++d)
                value = value * 10 + static_cast<std::uint64_t>(*d - '0');
        } else if (std::from_chars(integer, integer_end, value).ec != std::errc()) {
            integral = false;
        }
        constexpr std::uint64_t kMostNegative = std::uint64_t{1} << 63;
        if (integral && (!negative || value == 0)) {
            push(TokenKind::Unsigned, p, value);  // "-0" is plain zero
            return p;
        }
        if (integral && value <= kMostNegative) {
            push(TokenKind::Negative, p, 0 - value);
            return p;
        }
    }
    // Fractions, exponents and integers past 64 bits keep their raw text for the reader.
    const std::string_view raw(start, static_cast<std::size_t>(p - start));
    if (!fits_double(raw)) return invalid(p - 1, "number out of range");
    push(TokenKind::Float, p, pack(at(start), raw.size()));
    return p;
}

}  // namespace

void tokenize(std::string_view text, std::vector<Token>& tokens, std::string& texts) {
    // Even a compact manifest spends more than eight bytes on a token, so this rarely grows.
    tokens.reserve(tokens.size() + text.size() / 8 + 2);
    Tokenizer(text, tokens, texts).run();
}

}  // namespace brivane::update::json

/*
 * Parses a semantic version by cutting it from the right: build metadata first, then the
 * pre-release, then the three numbers, which must use up what is left. The helpers return nothing
 * at the first broken rule and parse_version passes that on, so a partly filled Version never gets
 * out.
 */
#include "update-library/Version.hpp"

#include <limits>

namespace brivane::update {

namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

bool is_identifier_char(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// True for empty text too, so callers check for that themselves.
bool all_digits(std::string_view text) {
    for (char c : text)
        if (!is_digit(c)) return false;
    return true;
}

std::optional<std::uint64_t> numeric(std::string_view text) {
    if (text.empty() || !all_digits(text) || (text.size() > 1 && text[0] == '0'))
        return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tested before multiplying, since unsigned arithmetic would wrap. After
        // 1844674407370955161 a digit 5 still fits, giving 2^64-1, while a 6 lowers the limit to
        // 1844674407370955160 and is refused.
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

// Dot-separated, non-empty identifiers; pre-release numbers may not have leading zeros.
std::optional<std::vector<std::string>> identifiers(std::string_view text, bool pre_release) {
    std::vector<std::string> parts;
    for (;;) {
        const auto dot = text.find('.');
        const auto part = text.substr(0, dot);
        // Catches empty text, a dot at either end and two dots in a row.
        if (part.empty()) return std::nullopt;
        for (char c : part)
            if (!is_identifier_char(c)) return std::nullopt;
        if (pre_release && all_digits(part) && part.size() > 1 && part[0] == '0')
            return std::nullopt;
        parts.emplace_back(part);
        if (dot == std::string_view::npos) return parts;
        text.remove_prefix(dot + 1);
    }
}

}  // namespace

std::optional<Version> parse_version(std::string_view text) {
    Version version;
    // One pass for the first "+" and the first "-" before it: versions are short, and every
    // release of a manifest has one or more.
    std::size_t plus = std::string_view::npos, minus = std::string_view::npos;
    // Stopping at the "+" keeps a hyphen in the build metadata from counting: "1.2.3+b-5" has no
    // pre-release.
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            plus = i;
            break;
        }
        if (text[i] == '-' && minus == std::string_view::npos) minus = i;
    }
    if (plus != std::string_view::npos) {
        const auto build = text.substr(plus + 1);
        if (!identifiers(build, false)) return std::nullopt;
        version.build = std::string(build);
        text = text.substr(0, plus);
    }
    if (minus != std::string_view::npos) {
        auto pre = identifiers(text.substr(minus + 1), true);
        if (!pre) return std::nullopt;
        version.pre = std::move(*pre);
        text = text.substr(0, minus);
    }
    std::uint64_t* numbers[] = {&version.major, &version.minor, &version.patch};
    for (std::size_t i = 0; i < 3; ++i) {
        const auto dot = text.find('.');
        if ((i < 2) == (dot == std::string_view::npos)) return std::nullopt;
        auto number = numeric(text.substr(0, dot));
        if (!number) return std::nullopt;
        *numbers[i] = *number;
        text = i < 2 ? text.substr(dot + 1) : std::string_view();
    }
    return version;
}

}  // namespace brivane::update

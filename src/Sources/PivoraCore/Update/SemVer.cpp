/*
 * Parses version text into a SemVer, prints it back and orders two versions by precedence. parse
 * trims blanks, cuts off build metadata, splits the core from the pre-release part and checks each
 * piece, giving nothing at the first bad one. Pre-release identifiers are stored as text and read
 * as numbers only when operator< compares them.
 */
#include "PivoraCore/Update/SemVer.hpp"

#include <unicode/uchar.h>

#include <charconv>

#include "PivoraCore/Support/UnicodeText.hpp"

namespace pivora {

namespace {

// The sign test comes first because trimmedWhere passes an invalid sequence as a negative value,
// which is not a character to classify.
bool isBlank(UChar32 c) {
    return c == '\t' || (c >= 0 && u_charType(c) == U_SPACE_SEPARATOR);
}

// Tabs and Unicode space separators; line feeds and other controls stay and spoil the version.
std::string_view trimBlanks(std::string_view text) {
    return text::trimmedWhere(text, isBlank);
}

// Empty pieces are kept, so "1..2" gives "1", "" and "2", and callers can refuse them. The views
// point into the caller's text.
std::vector<std::string_view> splitAtDots(std::string_view text) {
    std::vector<std::string_view> pieces;
    for (;;) {
        auto dot = text.find('.');
        pieces.push_back(text.substr(0, dot));
        if (dot == std::string_view::npos) return pieces;
        text.remove_prefix(dot + 1);
    }
}

bool isDigits(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

// Whole text as a base-10 64-bit integer; from_chars refuses what overflows.
std::optional<std::int64_t> readInteger(std::string_view text) {
    std::int64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Both tests are needed: from_chars also succeeds when it stops early at a character that is
    // not a digit.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<std::int64_t> coreNumber(std::string_view piece) {
    // Rules out "-1", which from_chars alone would accept; leading zeros pass, so "01" reads as 1.
    if (!isDigits(piece)) return std::nullopt;
    return readInteger(piece);
}

// Digits with an optional leading "-", within 64 bits.
std::optional<std::int64_t> numericIdentifier(std::string_view identifier) {
    // The sign is skipped only for the digit check, so "-5" reads as -5. Digits too large for 64
    // bits give nothing and are then compared as text.
    auto digits = identifier.substr(identifier.starts_with('-') ? 1 : 0);
    if (!isDigits(digits)) return std::nullopt;
    return readInteger(identifier);
}

}  // namespace

std::optional<SemVer> SemVer::parse(std::string_view text) {
    text = trimBlanks(text);
    // Build metadata goes before the search for a dash, as it may contain one: "1.0.0+a-b" has no
    // pre-release part.
    text = text.substr(0, text.find('+'));

    std::string_view core = text;
    std::optional<std::string_view> preText;
    // Only the first dash separates; "1.0.0-rc-1" has the single identifier "rc-1".
    if (auto dash = text.find('-'); dash != std::string_view::npos) {
        core = text.substr(0, dash);
        preText = text.substr(dash + 1);
        if (preText->empty()) return std::nullopt;
    }

    auto numbers = splitAtDots(core);
    if (numbers.size() != 3) return std::nullopt;
    SemVer version;
    std::int64_t* fields[] = {&version.major, &version.minor, &version.patch};
    for (std::size_t i = 0; i < 3; ++i) {
        auto value = coreNumber(numbers[i]);
        if (!value) return std::nullopt;
        *fields[i] = *value;
    }

    if (preText) {
        for (auto identifier : splitAtDots(*preText)) {
            if (identifier.empty()) return std::nullopt;
            version.pre.emplace_back(identifier);
        }
    }
    return version;
}

std::string SemVer::description() const {
    std::string text =
        std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
    for (std::size_t i = 0; i < pre.size(); ++i) {
        text += i == 0 ? "-" : ".";
        text += pre[i];
    }
    return text;
}

bool operator<(const SemVer& a, const SemVer& b) {
    if (a.major != b.major) return a.major < b.major;
    if (a.minor != b.minor) return a.minor < b.minor;
    if (a.patch != b.patch) return a.patch < b.patch;
    // A release ranks above its own pre-releases: "1.0.0-rc.1" is lower than "1.0.0". Two releases
    // with equal numbers give false.
    if (a.pre.empty() || b.pre.empty()) return !a.pre.empty() && b.pre.empty();

    for (std::size_t i = 0; i < a.pre.size() && i < b.pre.size(); ++i) {
        const auto& x = a.pre[i];
        const auto& y = b.pre[i];
        if (x == y) continue;
        auto xNumber = numericIdentifier(x);
        auto yNumber = numericIdentifier(y);
        // "01" and "1" differ as text but tie as numbers, which ends the comparison with false
        // whatever identifiers follow.
        if (xNumber && yNumber) return *xNumber < *yNumber;
        // A numeric identifier ranks below a textual one, so "1.0.0-1" is lower than
        // "1.0.0-alpha".
        if (xNumber || yNumber) return xNumber.has_value();
        // Byte order of UTF-8 is code-point order.
        return x < y;
    }
    // With all shared identifiers equal, the shorter list is lower: "1.0.0-alpha" comes before
    // "1.0.0-alpha.1".
    return a.pre.size() < b.pre.size();
}

}  // namespace pivora
